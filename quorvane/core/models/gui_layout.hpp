// What the window decides around an edit that may renumber the dense arrays
// of groups, units and trigger zones: the layouts it compares before and
// after the edit, the selection it keeps by group ID, which history steps
// renumber when undone or redone, and the two questions it asks before
// unapplied inputs are dropped. No toolkit here: the window asks the
// questions and owns the drafts.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::gui {

// The group layout of a document: each group's selector with its group ID
// (none without a valid ID), and each (group selector, unit key) of the
// group's `units` table with that unit's `unitId` (none when the unit entry
// is not a table or its `unitId` is not a number).
struct GroupLayout {
    std::map<editor::Selector, std::optional<std::int64_t>> groups;
    std::map<std::pair<editor::Selector, lua::LuaKey>, std::optional<double>> units;

    bool operator==(const GroupLayout&) const = default;
};

// A literal value as the zone layout compares it: none, a number, a text, a
// boolean, or the source text of anything else (a table).
struct LiteralSource {
    Text text;
    bool operator==(const LiteralSource&) const = default;
};
using LiteralValue = std::variant<std::monostate, double, Text, bool, LiteralSource>;

// A zone's identity: its `zoneId` value when the zone is a table that has
// one, else its `name` value (none when it has none).
struct ZoneIdentity {
    bool by_id = false;
    LiteralValue value;
    bool operator==(const ZoneIdentity&) const = default;
};

// Zone selectors (triggers, zones, key) with their identities; an empty map
// when `triggers` or its `zones` is not a table. No value when the trigger
// table cannot be read at all.
using ZoneLayout = std::optional<std::map<editor::Selector, ZoneIdentity>>;

GroupLayout _layout(const editor::Editor& editor);

// True when a key of `before` now maps to another value (a key that is gone
// maps to none). Keys only the new layout has are ignored, so appends and
// renames never count as moves.
bool _layout_moved(const GroupLayout& before, const editor::Editor& editor);
bool _layout_moved(const GroupLayout& before, const GroupLayout& after);

ZoneLayout _zone_layout(const editor::Editor& editor);

// True when either layout could not be read, or a zone selector of `before`
// now has another identity (a vanished one counting as none).
bool _zone_layout_moved(const ZoneLayout& before, const editor::Editor& editor);
bool _zone_layout_moved(const ZoneLayout& before, const ZoneLayout& after);

// What an edit notes of the state before it so that it can tell afterwards
// whether the layouts moved without reading every group, unit and zone of
// both states: the mission document, and each group's selector, ID and
// table. Tables are never changed once read, so a group whose table after
// the edit is the very table noted holds the same ID and units, and a
// `zones` table that is the very same holds the same zones; only the others
// are read.
struct LayoutMark {
    struct Group {
        editor::Selector selector;
        std::optional<std::int64_t> group_id;
        std::shared_ptr<const lua::LuaTable> node;
    };
    std::shared_ptr<const lua::LuaDocument> document;
    std::vector<Group> groups;
};

LayoutMark _layout_mark(const editor::Editor& editor);

// The answers of `_layout_moved(_layout(state before), editor)` and
// `_zone_layout_moved(_zone_layout(state before), editor)`, where `before`
// was taken of that state.
bool _layout_moved(const LayoutMark& before, const editor::Editor& editor);
bool _zone_layout_moved(const LayoutMark& before, const editor::Editor& editor);

// The selectors of the same groups in `editor`'s document, matched by group
// ID in the order of `groups`: a group without an ID, or whose ID is now
// carried by no group or by more than one, is left out. Without an editor:
// empty.
std::vector<editor::Selector> _remapped_selection(std::span<const editor::GroupInfo> groups,
                                                  const editor::Editor* editor);

// Whether an undo or redo may run: a zone step asks `confirm_zone_drafts`
// when the zone form holds drafts; a group renumbering step asks
// `confirm_layout_change`; every other step runs.
bool _step_may_proceed(std::string_view label, bool redo, bool zone_drafts,
                       const std::function<bool()>& confirm_zone_drafts,
                       const std::function<bool()>& confirm_layout_change);

// The questions before unapplied inputs are dropped (OK and Cancel, Cancel
// the default).
inline constexpr std::string_view DRAFTS_TITLE = "未適用の入力";
std::string layout_change_question(std::size_t count);
std::string zone_drafts_question(std::size_t count);

}  // namespace quorvane::gui
