// Moving the start of one airborne aircraft or helicopter group (its route
// point 1) to an absolute position, as the simulator's editor does when the
// user drags route point 1.
//
// The group's `x` and `y`, unit 1's and route point 1's are set to the
// target; every other unit moves by the same displacement; when every unit's
// `heading` and `psi` match the old first-leg bearing, both are rewritten to
// the new bearing. On request the altitude of route point 1 and of every
// unit is set too, but only when all of them are equal now. Times, tasks,
// names and route points 2 and later stay byte for byte. Everything the
// move would not write and that could carry position or orientation is
// refused with a reason the description reports before the user tries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/edits/spatial.hpp"

namespace quorvane::start_point {

// Largest magnitude of the target x and y, metres.
inline constexpr std::int64_t START_LIMIT = 10000000;
// Largest start altitude, metres; the smallest is 0.
inline constexpr std::int64_t ALT_LIMIT = 30000;
inline constexpr std::string_view ETA_NOTE =
    "ETA values, ETA locks and start_time are not recalculated; later route points keep their stored ETA values, "
    "as the Mission Editor drag path also does.";
inline constexpr std::string_view NOT_DERIVED_WARNING =
    "Heading and psi match neither the old nor the new first-leg bearing, so the start move leaves them unchanged "
    "and they may disagree with the route";

// How the unit orientation follows a move.
enum class HeadingState { refused, single_point, derived, not_derived };
// "refused", "single_point", "derived" or "not_derived".
std::string_view to_text(HeadingState state);

// One group's start as the start panel shows it.
struct StartInfo {
    editor::Selector selector;
    std::optional<std::int64_t> group_id;
    Text name;
    std::string category;
    std::optional<decimal::Decimal> x;
    std::optional<decimal::Decimal> y;
    std::optional<decimal::Decimal> alt;  // route point 1's numeric `alt`
    std::optional<Text> alt_type;         // route point 1's `alt_type` string
    std::int64_t point_count = 0;
    bool alt_coupled = false;  // every unit's `alt` equals route point 1's
    HeadingState heading_state = HeadingState::refused;
    bool movable = false;
    std::string reason;   // empty when movable
    std::string warning;  // NOT_DERIVED_WARNING in the state not_derived
    std::string eta_note{ETA_NOTE};

    bool operator==(const StartInfo&) const = default;
};

// The description of one group's start; refuses only a selector that cannot
// be resolved.
StartInfo describe_start(const editor::Editor& editor, const editor::GroupRef& selector);

// Moves the start to (x, y) and, when `alt` is given, sets the start
// altitude, in one step ("Move start point of {group name}"); false when
// nothing changes. `expected_text` is the mission text the plan was read
// from.
bool move_start(editor::Editor& editor, const editor::GroupRef& selector, const spatial::Number& x,
                const spatial::Number& y, const std::optional<spatial::Number>& alt, TextRef expected_text);

}  // namespace quorvane::start_point
