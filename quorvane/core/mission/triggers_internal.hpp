// Helpers shared by the files of the triggers module; not for other modules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::triggers::detail {

// The prefix under which a rule table may keep a dictionary argument's key.
inline constexpr TextView KEY_DICT_PREFIX = U"KeyDict_";

// Absent or nil: what Lua cannot tell apart.
bool lua_absent(const lua::Node* node);

// The integer-keyed entries of a table in ascending key order, and whether
// the table's keys are exactly 1..N with nothing else.
struct IntKeys {
    std::vector<const lua::TableEntry*> entries;
    bool contiguous = true;
};
IntKeys _int_keys(const lua::LuaTable& table);

// The entry's integer key when it lies within 64 bits.
std::optional<std::int64_t> int64_key(const lua::TableEntry& entry);

// Whether a trigger's kind is one of TRIGGER_KINDS.
inline bool is_trigger_kind(TextView kind) {
    return std::find(TRIGGER_KINDS.begin(), TRIGGER_KINDS.end(), kind) != TRIGGER_KINDS.end();
}

// The joined text of each generated string, by index.
using TextMap = std::map<std::int64_t, Text>;
inline TextMap texts_of(const IndexedPieces& pieces) {
    TextMap out;
    for (const auto& [key, value] : pieces) out.emplace_hint(out.end(), key, join_pieces(value));
    return out;
}

}  // namespace quorvane::triggers::detail

// Steps of the trigger model, generator, verdict and scans that only the
// module's own files and its tests call.
namespace quorvane::triggers {

// Field declaration shorthands.
Field _raw(TextView key, Namespace namespace_, Default default_ = {});

Field _dict(TextView key = U"text", Namespace namespace_ = NS_DICT, Default default_ = Text());

Field _res(TextView key = U"file", Default default_ = Text());

Field _flag(TextView key = U"flag", Default default_ = Text(U"1"));

Field _opaque(TextView key, std::string_view reason);

// The index of a mission: the root of its parsed `mission` member, the
// members of its archive and their current texts. Never raises a value error.
SaveIndex _save_index(const lua::LuaTable& mission_root, std::span<const archive::ArchiveMember> members,
                      const MemberTextFn& member_text);

// The index of a mission view (the Editor, or a view of a planned mission
// text).
SaveIndex _save_index(const MissionView& view);

// The mission root's `version` when it holds an integral number within 64
// bits; otherwise nothing (a version beyond that range is as good as none:
// every version test then fails closed).
std::optional<std::int64_t> _version_of(const lua::LuaTable& mission_root);

// The pieces of one call.
Pieces _render_pieces(const PredicateCall& call, Quoting quoting, std::optional<std::int64_t> version);

// The pieces of a call's arguments.
Pieces _argument_pieces(const PredicateCall& call, const PredicateSpec& spec, Quoting quoting,
                        std::optional<std::int64_t> version);

// Lua falsiness of a plain value.
bool _is_falsy(const Value& value);

// Lua truth of a scalar read.
bool _truthy(const Value& value, ValueClass value_class);

// The version is below `bound`; raises Unreproducible("unknown_version") for
// an absent version.
bool _version_lt(std::optional<std::int64_t> version, std::int64_t bound);

// T_BOOL for a boolean, T_STRING for a text, T_NUMBER otherwise.
PieceTag _tag_of(const Value& value);

// "true"/"false", the quoted text, the number text, or the empty text for a
// missing value; raises Unreproducible("unknown_value") for anything else.
Text _value_to_string(const Value& value, Quoting quoting = Quoting::lua51);

// The values written with ", " between them, up to the first missing one.
Text _add_values(std::span<const Value> values, Quoting quoting = Quoting::lua51);

// The prune label of one call (empty when the simulator's save keeps it).
std::string _rule_prune(const PredicateCall& call, const SaveIndex* index);

// The prune label of a list; `emptied_unchanged` when a list of `or` calls
// alone renders the same before and after the pruning.
std::string _list_prune(const Calls& calls, const SaveIndex* index, bool emptied_unchanged);

// Whether the simulator's save may remove the trigger.
bool _may_remove_trigger(const TriggerItem& item, const SaveIndex* index);

// Whether a string node's source is exactly trig_quote of its value.
bool _spelled_canonically(const lua::LuaString& node, const lua::LuaDocument& member);

// Whether a value is recorded: present (a text, number or boolean) and not
// the empty text, except in the namespace "flag", where the empty text is a
// real flag name (in the ID namespaces it is the simulator's "no selection").
bool _indexable(Namespace ns, const Value& value);

std::optional<ParenPairs> _paren_pairs(TextView code);

// The value of a whole numeral with an optional leading "-": an Integer when
// hexadecimal, plain digits, or a point or exponent form whose double is
// integral; a double otherwise. Nothing when the text is not such a numeral.
std::optional<Value> _number_value(TextView text);

ScanContext _context(std::span<const lua::LuaKey> path);

}  // namespace quorvane::triggers
