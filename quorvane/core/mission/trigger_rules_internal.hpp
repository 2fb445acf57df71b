// Pieces shared by the argument and structure edits of trigger_rules; only
// the module's own sources (and its tests) include this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::trigger_rules::detail {

// The joined text of each generated string, by index.
using triggers::detail::TextMap;
using triggers::detail::texts_of;

// The item of a set with the given index; nullptr when there is none.
inline const triggers::TriggerItem* find_item(const triggers::TriggerSet& set, std::int64_t index) {
    for (const triggers::TriggerItem& item : set.items) {
        if (item.index == index) return &item;
    }
    return nullptr;
}

// Raises RuleEditError with the code and, when given, its own message.
[[noreturn]] void refuse(std::string_view code, std::string message = {});

// A read-only view that answers like the Editor with the mission text
// replaced by a planned one, so that the trigger model, the generator, the
// verdict and the index scan read the plan before it is committed. The
// text is parsed when the view is built (a text that does not parse raises
// the Lua layer's error there). It refers to the editor, which must outlive
// it and stay unchanged meanwhile.
class Candidate {
public:
    Candidate(const editor::Editor& editor, CompactText text);

    const CompactText& text() const { return document_->text(); }
    const std::shared_ptr<const lua::LuaDocument>& document() const { return document_; }
    const archive::MissionArchive& archive() const { return editor_->archive(); }
    // The candidate text for the mission member, the editor's current text
    // of any other member.
    const CompactText& member_text(TextView name) const;

private:
    const editor::Editor* editor_;
    std::shared_ptr<const lua::LuaDocument> document_;
};

static_assert(triggers::MissionSurface<Candidate>);
static_assert(triggers::MissionSurface<editor::Editor>);

// A candidate view of `text`; a text that does not parse refuses with
// `code` and `message`.
Candidate _candidate(const editor::Editor& editor, CompactText text, std::string_view code, std::string message = {});

// Refuses with `stale` unless `expected_text` is the editor's mission text.
void _check_stale(const editor::Editor& editor, TextRef expected_text);

// The strict generator output over the candidate's trigger model:
// `compile` (with the generator's reason label) or `shape` when it refuses.
triggers::TrigStrings _strict_compile(const Candidate& candidate);

// Refuses with `derived_after` unless the verdict over `text` finds `trig`
// derived and `result` equal to `result_before`; a text that does not parse
// refuses with `parse_code` and `parse_message`. Returns the parse of `text`,
// which the edit hands to its commit.
std::shared_ptr<const lua::LuaDocument> _check_after(const editor::Editor& editor, CompactText text,
                                                     bool result_before, std::string_view parse_code,
                                                     std::string parse_message = {});

// The value patches that rewrite the candidate's generated `trig` strings to
// the generator output, for an edit that leaves every trigger in its place:
// no key is created, moved or removed. Refuses with `trig_structure` when the
// stored sections do not have exactly the generator's keys.
std::vector<lua::Patch> _trig_patches(const Candidate& candidate, const triggers::TrigStrings& strings);

// Patches over `text` equivalent to `first` (over `text`) followed by
// `second` (over the text `first` gives).
std::vector<lua::Patch> compose_patches(const CompactText& text, std::vector<lua::Patch> first,
                                        std::span<const lua::Patch> second);

// ---------------------------------------------------------------------------
// What may depend on trigger numbers (trigger_rules_scan.cpp). The answers
// read the mission table and the archive members without running any Lua,
// fail closed, never raise for any mission content and change nothing.

// True when one text may reach the trigger table: a trigger-table reference
// anywhere in it (comments and strings included) or, for code, the mission
// name, an environment, debug or loader word, or a misused `env` in the code
// left after blanking comments and strings.
bool _refuses(TextView text, bool code);

// The code with every comment, short string and long string replaced by one
// space each (unterminated long forms run to the end, an unterminated short
// string to its line break).
Text _lua_code(TextView code);

// Exactly a legacy loader line, which compiles a whole condition or action
// table and names no trigger position.
bool _is_legacy_loader(TextView text);

// True when a string of the mission table outside `trig`, or an archive
// member, may reach the trigger table. The view is the Editor or a
// candidate of a planned mission text.
bool _outside_references(const triggers::MissionView& view);

// True when `trig.custom` or `trig.customStartup` holds a string that may
// reach the trigger indices.
bool _custom_refusal(const triggers::MissionView& view);

}  // namespace quorvane::trigger_rules::detail
