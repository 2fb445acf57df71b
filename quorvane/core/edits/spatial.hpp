// Moving the selected groups by an offset, or rotating them about a pivot,
// as one rigid formation in one history step.
//
// A move writes what the simulator's own editor writes: the group position,
// every unit position, every route point position, the route's span table
// and, for a rotation, the unit headings and an existing group heading.
// Everything else stays byte for byte. Every selected group is checked under
// one conservative profile before any text changes, and one ineligible
// group refuses the whole batch. Coordinates are exact decimals; a
// translation and a quarter turn are exact, any other angle rounds each
// coordinate to 1e-9 m. Headings are radians in double precision, reduced
// into [0, 2*pi).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/zones.hpp"

namespace quorvane::spatial {

// The profile's name, reported in every summary and put before every
// copy-rule reason.
inline constexpr std::string_view PROFILE = "Limited geometry profile";
// Largest offset per axis (and start-move displacement), metres.
inline constexpr std::int64_t MAX_OFFSET = 100000;
// Largest rotation magnitude, degrees.
inline constexpr std::int64_t MAX_ROTATION_DEGREES = 360;
// Largest magnitude of any coordinate read or written and of the pivot.
inline constexpr std::int64_t MAX_COORDINATE = 1000000000000;

// A typed number: a decimal text, an exact decimal, an integer or a double
// (read by its shortest round-trip spelling); a boolean is no number.
using Number = zones::Number;

// The eligibility of one selected group.
struct TransformInfo {
    editor::Selector selector;
    std::optional<std::int64_t> group_id;
    Text name;
    std::string category;
    std::int64_t unit_count = 0;
    std::int64_t point_count = 0;  // route points that move; 0 when it cannot be translated
    std::string translate_reason;  // empty when eligible
    std::string rotate_reason;

    const editor::Selector& path() const { return selector; }
    bool translatable() const { return translate_reason.empty(); }
    bool rotatable() const { return rotate_reason.empty(); }
    bool operator==(const TransformInfo&) const = default;
};

struct TransformSummary {
    std::string profile{PROFILE};
    std::vector<TransformInfo> groups;  // in selection order

    // At least one group, and every group eligible.
    bool translatable() const;
    bool rotatable() const;
    // "{group name}: {reason}" for each group with a reason, in order.
    std::vector<std::string> translate_reasons() const;
    std::vector<std::string> rotate_reasons() const;
    bool operator==(const TransformSummary&) const = default;
};

// The summary of the selected groups; refuses only a selection that cannot
// be resolved.
TransformSummary describe_transform(const editor::Editor& editor, std::span<const editor::GroupRef> selectors);

// Moves the groups by (dx, dy) metres in one step ("Translate {count}
// group(s) by {dx}, {dy} m"); false, with nothing recorded, for a zero
// offset.
bool translate_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors, const Number& dx,
                      const Number& dy);

// Rotates the groups by `degrees` about the pivot in one step ("Rotate
// {count} group(s) by {degrees} deg about {pivot x}, {pivot y}"); a positive
// angle turns from the x axis toward the y axis. False for a whole turn.
bool rotate_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors, const Number& degrees,
                   const Number& pivot_x, const Number& pivot_y);

}  // namespace quorvane::spatial
