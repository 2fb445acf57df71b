// Helpers shared by the mission fields (details.cpp) and the route fields
// (details_route.cpp), and their tests: the start-point refusal, the route
// point tests, the route contracts and the point-two rule. Not for callers
// outside the module.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::details::detail {

// A text key equal to `text`.
inline bool is_text_key(const lua::LuaKey& key, std::u32string_view text) {
    return key.is_text() && key.text() == text;
}

// For a path naming x, y, alt or speed of route point 1, the refusal that
// sends the user to the start-point move; otherwise the empty text.
std::string _start_point_refusal(const FieldPath& path);

// A turning point in both its `type` and its `action` text.
bool _is_ordinary(const lua::LuaTable& point);
// Any text key that, case-folded, names a link, airdrome, helipad, heliport,
// runway, parking, carrier, takeoff or landing.
bool _has_link_marker(const lua::LuaTable& table);

// One point of a route in key order. `table` shares ownership of the document
// it was read from. Only editable points may be patched.
struct RoutePoint {
    std::int64_t index = 0;
    std::shared_ptr<const lua::LuaTable> table;
    bool editable = false;
};

struct RoutePoints {
    FieldPath route;  // the group's selector followed by "route"
    std::vector<RoutePoint> points;
};

// The strict contract: an aircraft group whose route holds only ordinary,
// unlinked turning points under the keys 1 to n, each with numeric x, y, alt
// and speed and a known altitude reference. Every point is editable. Refuses
// with EditorError naming the first fault.
RoutePoints _strict_route_points(const editor::Editor& editor, const editor::GroupInfo& group);
// The partial contract: the route may hold takeoffs, landings and linked
// points (never editable, never checked further) and must have no `spans`
// beyond an empty table; ordinary unlinked points from 2 on are editable and
// checked as under the strict contract.
RoutePoints _layered_route_points(const editor::Editor& editor, const editor::GroupInfo& group);

// The exact (x, y) of a point, or nothing when either is not a number literal.
std::optional<std::pair<decimal::Decimal, decimal::Decimal>> _xy(const editor::Editor& editor,
                                                                 const lua::LuaTable& point);

// Whether route point 2 x and y are offered, and the note the form shows.
struct PointTwoStatus {
    bool offered = true;
    std::string note;
};
PointTwoStatus _point_two_status(const editor::Editor& editor, const editor::GroupInfo& group);

// Parsed values of a batch, in the batch's order.
using FieldValues = std::vector<std::pair<FieldPath, decimal::Decimal>>;

// The unit heading and psi patches for every group whose route point 2 x or
// y is in `values` (groups in first-appearance order), or a refusal when the
// first-leg rule is not established for a moved point 2.
std::vector<lua::Patch> _point_two_patches(const editor::Editor& editor, const FieldValues& values);

// Why a route or mission path has no spec: "Route point 2 is read-only here.
// {note}" when the first-leg rule withholds point 2 x or y, else
// "Unsupported, missing or read-only field: {path}".
std::string _unavailable_field_text(const editor::Editor& editor, const FieldPath& path);

}  // namespace quorvane::details::detail
