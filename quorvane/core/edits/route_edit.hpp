// The structural route edit: deletes, reorders and adds route points from
// point 3 on of one ordinary aircraft route, and changes x, y, alt and speed
// of the points that stay, in one history step.
//
// Points 1 and 2 are never moved, deleted or rebuilt (the simulator's editor
// derives the group's initial position, speed, altitude and heading from
// them); inside them only waypoint numbers of references and, on a timed
// route, their ETA and speed literals can change. The edit runs every check
// of the route risk assessment on the current document, renumbers the typed
// waypoint references it found, keeps a timed route consistent with the ETA
// rule, refuses script-bearing missions unless the caller acknowledges them,
// and then replaces only the text of the `points` table after point 2's
// line. Retained points are copied from the current text with only the
// requested substitutions, so comments, key order and the written form of
// untouched numbers stay byte for byte. A refusal changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/editor/editor.hpp"

namespace quorvane::route_edit {

// The fewest and most points of the final route; a longer route is
// read-only.
inline constexpr std::int64_t MIN_POINTS = 2;
inline constexpr std::int64_t MAX_POINTS = 500;
// The editable fields of a point, in this order.
inline constexpr std::array<std::string_view, 4> EDITABLE_FIELDS = {"x", "y", "alt", "speed"};

// A new ordinary Turning Point, every field given as typed text (metres and
// metres per second; alt_type "BARO" or "RADIO"). No field has a default.
struct NewPoint {
    std::string x;
    std::string y;
    std::string alt;
    std::string speed;
    std::string alt_type;

    bool operator==(const NewPoint&) const = default;
};

// One item of the final tail: the number of an existing tail point (3 to n)
// or a new point.
using OrderItem = std::variant<std::int64_t, NewPoint>;
using Order = std::vector<OrderItem>;
// Value changes of retained tail points: original point number -> field
// name -> typed text.
using Changes = std::map<std::int64_t, std::map<std::string, std::string>>;

// Restructures the tail of one route as `order` says (existing tail points
// left out are deleted) with `changes` applied, as one history step, on the
// mission text `expected_text` the request was prepared from. True when a
// step was recorded; false when the request changes nothing. Refuses with
// EditorError, or with RouteAcknowledgementRequired when script findings
// exist and `acknowledge_script_risk` is false.
bool edit_route_points(editor::Editor& editor, const route_risk::RouteSelector& selector, const Order& order,
                       const std::optional<Changes>& changes, TextRef expected_text,
                       bool acknowledge_script_risk = false);

}  // namespace quorvane::route_edit
