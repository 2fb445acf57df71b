// Typed edits of a few existing fields of one group: its visibility flags,
// its late activation (with the route's `routeRelativeTOT` in the same
// step), its uncontrolled cold start, and per unit the AI skill and the
// initial heading.
//
// `describe_properties` lists the fields of one group that can be changed
// safely; `apply_properties` checks every requested entry against specs made
// afresh from the current document and writes all changes in one history
// step. A field the group does not already hold is never offered and never
// created; aircraft altitude, speed and heading follow from the route and
// are not offered; Client and Player skills stay read-only.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::properties {

// The group's 7-key selector and the flag's key (8 keys), or the selector,
// "units", the unit's key and "skill" or "heading" (10 keys).
using PropertyPath = std::vector<lua::LuaKey>;

// How a value is entered.
enum class PropertyKind { boolean, enumeration, number };
// "boolean", "enum" or "number".
std::string_view to_text(PropertyKind kind);

// One offered field.
struct PropertySpec {
    PropertyPath path;
    std::string label;  // English; also leads the refusals about it
    std::string value;  // "true"/"false", the skill, or the heading in degrees
    PropertyKind kind = PropertyKind::boolean;
    std::vector<std::string> choices;  // booleans and enums; empty for a number
    std::optional<double> minimum;     // numbers only
    std::optional<double> maximum;
    std::string help;
    std::string units;  // "degrees" for the heading

    bool operator==(const PropertySpec&) const = default;
};

// Skills offered for ground units and ships, and for aircraft.
inline constexpr std::array<std::string_view, 5> AI_COMMON = {"Average", "Good", "High", "Excellent", "Random"};
inline constexpr std::array<std::string_view, 6> AI_AIR = {"Cadet", "Average", "Good", "High", "Excellent", "Random"};

// The specs of one group, in form order: the flags, then per unit (by key)
// its skill and heading. Refuses (EditorError) only through the selection.
std::vector<PropertySpec> describe_properties(const editor::Editor& editor, const editor::GroupRef& selector);

// The requested texts by path, in request order; a path given twice keeps
// its first place and its last text.
using PropertyChanges = std::vector<std::pair<PropertyPath, std::string>>;

// Writes every change in one step ("Edit {n} group/unit property" or
// "... properties", n counting every entry of the request). True when a
// step was recorded; false for an empty request or one that changes
// nothing. Refuses the whole request (EditorError) at its first bad entry.
bool apply_properties(editor::Editor& editor, const PropertyChanges& changes);

}  // namespace quorvane::properties
