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

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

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

// --- route points: the first-leg geometry -------------------------------------

// Angles that differ by at most this many radians are the same orientation.
inline constexpr double ANGLE_TOLERANCE = 1e-06;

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

// True when a text key of the table, case-folded, names a link, airdrome,
// helipad, heliport, runway, parking, carrier, takeoff or landing.
bool link_marker(const lua::LuaTable& table);
// The refusal of the partial route contract for an aircraft group's route
// (the texts of describe_route's partial contract), or empty.
std::string layered_route_refusal(const editor::Editor& editor, const editor::GroupInfo& group);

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

// --- route points: field specs -------------------------------------------------

// The editable field specs (x, y, altitude, speed) of route points 2 and
// later of one aircraft group, under the strict contract unless `partial`.
// Point 2 x and y are left out while the first-leg rule withholds them.
std::vector<FieldSpec> describe_route(const editor::Editor& editor, const editor::GroupRef& selector,
                                      bool partial = false);
// Read-only specs of every point from point 1 under the partial contract, for
// display only; never the source of an edit.
std::vector<FieldSpec> route_point_readouts(const editor::Editor& editor, const editor::GroupRef& selector);

}  // namespace quorvane::details
