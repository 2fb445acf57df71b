// Group copy, paste and duplicate (`copy_groups`, `paste_groups`,
// `duplicate_groups`) and the pieces the paste is built from.
//
// A pasted group is the copied group's source text with exactly the fields
// rewritten that the simulator's mission editor rewrites when it copies a
// group: IDs, names, coordinates, route spans, the task IDs that name the
// group's own units or its EPLRS network, aircraft identities and a few
// copy-time resets. Every other character is carried over. Everything is
// planned first; the mission changes only in the final commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "quorvane/decimal.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/editor_base.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::editor {

// ---------------------------------------------------------------------------
// The edits. Offsets are metres, given as numbers or decimal texts, each
// within ±100000. A paste or duplicate always records exactly one undo step
// when it returns (it adds at least one group); it returns the selectors of
// the new groups in order. A refusal changes nothing.

// Captures the selected groups on the editor's clipboard (replacing what was
// there; a refusal keeps it) and returns their count. Records no step.
std::size_t copy_groups(Editor& editor, std::span<const GroupRef> selectors);

// Pastes the clipboard's groups; refuses with "Copy one or more supported
// groups first" when it is empty.
std::vector<Selector> paste_groups(Editor& editor, const Value& dx = Value(mpz_class(100)),
                                   const Value& dy = Value(mpz_class(0)));

// Copies and pastes the selected groups in one step, leaving the clipboard
// as it was.
std::vector<Selector> duplicate_groups(Editor& editor, std::span<const GroupRef> selectors,
                                       const Value& dx = Value(mpz_class(100)), const Value& dy = Value(mpz_class(0)));

// ---------------------------------------------------------------------------
// The pieces

// The clipboard records of the selected groups, after the clone checks.
std::vector<detail::Copied> _capture(const Editor& editor, std::span<const GroupRef> selectors);

// Pastes clipboard records under `label` ("Paste", "Duplicate").
std::vector<Selector> _paste(Editor& editor, std::span<const detail::Copied> copied, const Value& dx, const Value& dy,
                             std::string_view label);

// The EPLRS network IDs in use: one pool for plane groups, one shared by
// every other category.
struct EplrsPools {
    std::set<std::int64_t> plane;
    std::set<std::int64_t> other;
};

// The EPLRS IDs of the waypoint-level "WrappedAction" tasks of the groups.
EplrsPools _eplrs_pools(std::span<const GroupInfo> groups);

// The smallest of 1..99 not in the pool; refuses when none is free.
std::int64_t _allocate_eplrs(const std::set<std::int64_t>& pool);

// A new ID of one ID space: the largest reserved ID plus 1 (1 when none),
// else the smallest free ID from 1 upward; reserved at once. Refuses when no
// ID up to `max_id` is free.
std::int64_t _allocate_id(std::set<std::int64_t>& reserved, std::int64_t max_id = MAX_ID);

// Moves one coordinate value (nullptr: the key is missing, nothing to do) of
// a text `raw` by `offset`, adds its patch and returns the new value.
std::optional<decimal::Decimal> _shift_coordinate(const lua::Node* node, TextView raw, const decimal::Decimal& offset,
                                                  std::vector<lua::Patch>& patches);

// The route spans text for points (x, y): span i runs from point i to point
// i+1, the last one from the last point to itself. One line.
Text _span_text(std::span<const std::pair<decimal::Decimal, decimal::Decimal>> points);

// Renumbers the western callsign tables of a copied aircraft group (flight
// and name), adding the new names to `used`; no patches when the group's
// callsigns cannot all be read and renumbered.
std::vector<lua::Patch> _western_copy_patches(const lua::LuaTable& root, std::set<Text>& used);

// Inserts `key = value` fields before the table's closing brace, with a
// comma after its last entry first when that entry has none.
std::vector<lua::Patch> _insert_fields(const lua::LuaTable& table, std::span<const std::pair<Text, Text>> fields);

// The copy-time resets of a group and, for a plane or helicopter group, the
// onboard numbers (taken from and added to `taken`) and an eastern callsign.
std::vector<lua::Patch> _profile_patches(const lua::LuaTable& root, std::string_view category, std::set<Text>& taken,
                                         const std::optional<mpz_class>& callsign);

}  // namespace quorvane::editor
