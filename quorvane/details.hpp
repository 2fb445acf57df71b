// The mission and route fields: which number literals of the `mission`
// table the details form shows, and the batch edit that applies typed values
// as one history step. The field records and the number-input rule are
// `fields`'.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/decimal.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/fields.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::details {

// The field records and the number-input rule live in `fields`; the
// mission form names them here too.
using fields::FieldPath;
using fields::FieldSpec;
using fields::path_notation;

// The mission fields that exist now, in form order: start time, the calendar
// (only when year, month and day are all numbers) and, for static weather
// only, pressure, temperature, visibility and the three wind layers.
std::vector<FieldSpec> describe_mission(const editor::Editor& editor);

// One batch of typed texts (UTF-8), keyed by path, in the form's order. A
// path given twice keeps its first place and its last text.
using FieldChanges = std::vector<std::pair<FieldPath, std::string>>;

// For a path naming x, y, alt or speed of route point 1, the refusal that
// sends the user to the start-point move; otherwise the empty text.
std::string _start_point_refusal(const FieldPath& path);

// Validates the whole batch against the current document and commits it as
// one history step ("Edit {n} mission/route field(s)", with " and reset
// precipitation to none" when a temperature change clears a precipitation it
// no longer allows, then " and first-leg heading/psi" when moving route point
// 2 turned the units to the new first leg). Mission fields are those of
// describe_mission; route fields those of describe_route(partial = true) for
// each group the batch names. Refuses with EditorError and changes nothing on
// the first invalid change. Values equal to the stored numbers record no
// step.
bool apply_fields(editor::Editor& editor, const FieldChanges& changes);

// --- route points: shape tests and the first-leg geometry ---------------------

// Angles that differ by at most this many radians are the same orientation.
inline constexpr double ANGLE_TOLERANCE = 1e-06;

// A turning point in both its `type` and its `action` text.
bool _is_ordinary(const lua::LuaTable& point);
// Any text key that, case-folded, names a link, airdrome, helipad, heliport,
// runway, parking, carrier, takeoff or landing.
bool _has_link_marker(const lua::LuaTable& table);
// What route point 1 says about the first-leg heading rule.
enum class FirstLegGate {
    none,      // the start keeps unit heading and psi
    rederive,  // an air start: the heading follows the first leg
    refuse,    // no rule is established
};
// "none", "rederive" or "refuse".
std::string_view to_text(FirstLegGate gate);
FirstLegGate first_leg_gate(const lua::LuaTable& point);
// The (heading, psi) of a first leg of exact extent (dx, dy).
std::pair<double, double> bearing(const decimal::Decimal& dx, const decimal::Decimal& dy);
// The angle brought into [-pi, pi).
double wrap_angle(double angle);
// True when `node` is a number literal within a whole turn (plus tolerance)
// of zero that names the same orientation as `expected`.
bool angle_matches(const editor::Editor& editor, const lua::Node* node, double expected);

// The group's unit tables: the table values of its `units` table under
// integer keys, in key order.
std::vector<const lua::LuaTable*> unit_tables(const lua::LuaTable& group);
// How the units face a first leg: every unit's `heading` and `psi` match it
// (also with no units), neither set does, or only one set does.
enum class OrientationState { derived, not_derived, refused };
// "derived", "not_derived" or "refused".
std::string_view to_text(OrientationState state);
OrientationState orientation_state(const editor::Editor& editor, const std::vector<const lua::LuaTable*>& units,
                              double heading, double psi);
// Patches that write the targets over every unit's `heading`, then `psi`,
// where it is a number literal whose value differs; other nodes are left
// alone.
std::vector<lua::Patch> orientation_patches(const editor::Editor& editor,
                                            const std::vector<const lua::LuaTable*>& units, double heading,
                                            double psi);

// --- route points: contracts, field specs and the point-two rule --------------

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

// The editable field specs (x, y, altitude, speed) of route points 2 and
// later of one aircraft group, under the strict contract unless `partial`.
// Point 2 x and y are left out while the first-leg rule withholds them.
std::vector<FieldSpec> describe_route(const editor::Editor& editor, const editor::GroupRef& selector,
                                      bool partial = false);
// Read-only specs of every point from point 1 under the partial contract, for
// display only; never the source of an edit.
std::vector<FieldSpec> route_point_readouts(const editor::Editor& editor, const editor::GroupRef& selector);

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

}  // namespace quorvane::details
