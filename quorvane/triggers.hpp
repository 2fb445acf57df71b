// The vocabulary of the mission's trigger rules, and what the simulator's
// editor finds when it saves.
//
// Every condition, action and goal condition of a mission is a rule table
// whose `predicate` names a predicate of the simulator's mission editor and
// whose other keys hold its arguments. `SCHEMA` is that vocabulary as a fixed
// table: for every modelled predicate the ordered argument list (`Field`),
// each argument's kind, reference namespace and default. A predicate that
// `SCHEMA` does not hold is never guessed.
//
// `SaveIndex` is what the simulator's editor's existence tests would find
// when it saves (unit, group and zone IDs, group tasks, map-resource keys),
// read from the mission text without executing anything.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/archive.hpp"
#include "quorvane/errors.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::triggers {

// ---------------------------------------------------------------------------
// Field kinds

inline constexpr std::string_view K_RAW = "raw";
inline constexpr std::string_view K_DICT = "dict";
inline constexpr std::string_view K_RES = "res";
inline constexpr std::string_view K_SCRIPT = "script";
inline constexpr std::string_view K_FREQ = "freq";
inline constexpr std::string_view K_PAIR = "pair";
inline constexpr std::string_view K_OPAQUE = "opaque";

// ---------------------------------------------------------------------------
// Reference namespaces: what an argument's value refers to.

inline constexpr std::string_view NS_ZONE = "zone";
inline constexpr std::string_view NS_GROUP = "group";
inline constexpr std::string_view NS_UNIT = "unit";
inline constexpr std::string_view NS_FLAG = "flag";
inline constexpr std::string_view NS_NUMBER = "number";
inline constexpr std::string_view NS_SECONDS = "seconds";
inline constexpr std::string_view NS_PERCENT = "percent";
inline constexpr std::string_view NS_ALTITUDE = "altitude";
inline constexpr std::string_view NS_SPEED = "speed";
inline constexpr std::string_view NS_VALUE = "value";
inline constexpr std::string_view NS_LABEL = "label";
inline constexpr std::string_view NS_BOOL = "bool";
inline constexpr std::string_view NS_DICT = "dict_key";
inline constexpr std::string_view NS_DICT_SCRIPT = "dict_key_script";
inline constexpr std::string_view NS_RES = "res_key";
inline constexpr std::string_view NS_SCRIPT = "script";
inline constexpr std::string_view NS_COALITION = "coalition";
inline constexpr std::string_view NS_COUNTRY = "country";
inline constexpr std::string_view NS_WINNER = "winner";
inline constexpr std::string_view NS_AI_GROUP = "ai_task_group";
inline constexpr std::string_view NS_FREQUENCY = "frequency";
inline constexpr std::string_view NS_RADIO_MOD = "radio_modulation";
inline constexpr std::string_view NS_ON_OFF = "on_off";
inline constexpr std::string_view NS_OPAQUE = "opaque";
// Never used by SCHEMA: given to an integer of a stored call that cannot be
// typed.
inline constexpr std::string_view NS_UNKNOWN = "unknown";

// The namespaces that the trigger reference index records.
inline constexpr std::array<std::string_view, 12> INDEXED_NAMESPACES = {
    NS_ZONE,   NS_GROUP,  NS_UNIT,      NS_FLAG,    NS_DICT,   NS_DICT_SCRIPT,
    NS_RES,    NS_SCRIPT, NS_COALITION, NS_COUNTRY, NS_WINNER, NS_AI_GROUP};

// ---------------------------------------------------------------------------
// Slots, group categories, trigger kinds

inline constexpr std::string_view SLOT_RULES = "rules";
inline constexpr std::string_view SLOT_ACTIONS = "actions";
inline constexpr std::string_view SLOT_GOAL = "goal";
inline constexpr std::string_view SLOT_TRIGGER = "trigger";

// The group categories under which a country keeps its groups, in order.
namespace detail {
inline constexpr std::array<std::string_view, 6> GROUP_TYPES = {"plane",   "helicopter", "ship",
                                                                 "vehicle", "static",     "complex"};
}  // namespace detail

// The trigger kinds, in order ("Continious" is the simulator's spelling).
inline constexpr std::array<std::u32string_view, 4> TRIGGER_KINDS = {U"triggerOnce", U"triggerContinious",
                                                                    U"triggerStart", U"triggerFront"};

// ---------------------------------------------------------------------------
// Schema records

// A default that is a pair of two texts (AI task pairs only).
using TextPair = std::pair<Text, Text>;

// The value that stands for an argument that is absent, nil or false: no
// value (the simulator's default is nil), a text, an integer, a fraction, a
// boolean or a pair of texts. Its type matters: the text "1" and the number 1
// generate different strings.
using Default = std::variant<std::monostate, Text, std::int64_t, double, bool, TextPair>;

// One ordered argument of a predicate.
struct Field {
    Text key;                // the key under which the rule table stores it
    std::string kind;        // one of the K_* texts
    std::string namespace_;  // one of the NS_* texts
    Default default_;
    std::string reason;  // opaque kind only: why its serialization is not reproduced

    bool operator==(const Field&) const = default;
};

// One entry of SCHEMA.
struct PredicateSpec {
    Text name;         // exactly as the mission stores it
    std::string slot;  // "rules", "actions", "goal" or "trigger"
    std::vector<Field> fields;
    bool pseudo = false;               // true only for `or`
    bool script_bearing_dict = false;  // true only for `c_predicate`

    bool operator==(const PredicateSpec&) const = default;
};

// Field declaration shorthands.
Field _raw(TextView key, std::string_view namespace_, Default default_ = {});
Field _dict(TextView key = U"text", std::string_view namespace_ = NS_DICT, Default default_ = Text());
Field _res(TextView key = U"file", Default default_ = Text());
Field _flag(TextView key = U"flag", Default default_ = Text(U"1"));
Field _opaque(TextView key, std::string_view reason);

// The key of SCHEMA: (slot, predicate name).
struct SchemaKey {
    std::string slot;
    Text name;
    auto operator<=>(const SchemaKey&) const = default;
    bool operator==(const SchemaKey&) const = default;
};

namespace detail {
struct SchemaKeyLess {
    using is_transparent = void;
    using View = std::pair<std::string_view, TextView>;
    static View view(const SchemaKey& k) { return {k.slot, k.name}; }
    static const View& view(const View& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return view(a) < view(b);
    }
};
}  // namespace detail

using Schema = std::map<SchemaKey, PredicateSpec, detail::SchemaKeyLess>;
using SlotsByName = std::map<Text, std::vector<std::string>, std::less<>>;

// The table itself, built once on first use; never changed.
const Schema& schema();
// The slots under which SCHEMA holds each predicate name.
const SlotsByName& slots_by_name();

// SCHEMA as a constant. Initialized before any later namespace-scope object
// of a file that includes this header.
inline const Schema& SCHEMA = schema();

// The entry of (slot, name), or nullptr.
const PredicateSpec* schema_lookup(std::string_view slot, TextView name);
// The slots of a name; empty for a name that SCHEMA lacks.
const std::vector<std::string>& slots_of(TextView name);

// ---------------------------------------------------------------------------
// Errors

// The error of the trigger model: a trigger or goal list cannot be compiled
// as the simulator's editor would read it. A value error, like EditorError
// and the Lua layer's LuaError.
class TriggerError : public quorvane::ValueError {
public:
    using quorvane::ValueError::ValueError;
};

// A generated string depends on something that is not reproduced. The
// message is "unreproducible: {reason}".
class Unreproducible : public TriggerError {
public:
    explicit Unreproducible(std::string reason_, Text predicate_ = {})
        : TriggerError("unreproducible: " + reason_), reason(std::move(reason_)), predicate(std::move(predicate_)) {}
    std::string reason;  // a fixed label
    Text predicate;      // the predicate's name; may be empty
};

// ---------------------------------------------------------------------------
// Save-time existence index

// The existence kinds that `SaveIndex::ids` answers.
inline constexpr std::string_view X_UNIT = "unit";
inline constexpr std::string_view X_GROUP = "group";
inline constexpr std::string_view X_ZONE = "zone";

// An ID: the value of a number literal (integral unless the mission stores a
// fraction). Every Lua number is a double, so the double is the ID exactly.
using Id = double;

// What the simulator's editor finds when it saves.
struct SaveIndex {
    std::set<Id> units;
    std::set<Id> groups;
    std::set<Id> zones;
    // (group ID, task key) for every non-nil entry of a found group's `tasks`.
    std::set<std::pair<Id, lua::LuaKey>> tasks;
    // (existence kind, ID) for every ID found more than once within its kind.
    std::set<std::pair<std::string, Id>> ambiguous;
    // Keys of the "DEFAULT" locale's mapResource.
    std::set<Text> resources;
    // Keys found only in the mapResource of some other locale.
    std::set<Text> locale_resources;

    // `units`, `groups` or `zones` for "unit", "group" or "zone". Another kind
    // is a programming error: throws std::invalid_argument.
    const std::set<Id>& ids(std::string_view kind) const;

    bool operator==(const SaveIndex&) const = default;
};

// The current text of a member by name; may throw a value error for a member
// that cannot be given as text. `scratch` holds the text when the view
// makes it anew rather than keeping it.
using MemberTextFn = std::function<const Text&(TextView name, Text& scratch)>;

// The index of a mission: the root of its parsed `mission` member, the
// members of its archive and their current texts. Never raises a value error.
SaveIndex _save_index(const lua::LuaTable& mission_root, std::span<const archive::ArchiveMember> members,
                      const MemberTextFn& member_text);

// The index of a mission view (the Editor, or a candidate view of a planned
// mission text): reads its `document()`, `archive()` and `member_text(name)`.
template <class View>
    requires requires(const View& v, TextView n) {
        (*v.document()).root();
        v.archive().members();
        v.member_text(n);
    }
SaveIndex _save_index(const View& view) {
    MemberTextFn text = [&view](TextView name, Text& scratch) -> const Text& {
        if constexpr (std::is_lvalue_reference_v<decltype(view.member_text(name))>) {
            return view.member_text(name);
        } else {
            scratch = view.member_text(name);
            return scratch;
        }
    };
    const auto& members = view.archive().members();
    return _save_index((*view.document()).root(), std::span<const archive::ArchiveMember>(members), text);
}

}  // namespace quorvane::triggers
