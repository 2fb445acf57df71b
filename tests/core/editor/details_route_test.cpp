// Route contracts, route field specs, the point-two status and the first-leg
// heading rule of the batch apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/details_internal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace details_route_test {

namespace {

using namespace quorvane;
using namespace quorvane::details;
using quorvane_test::refusal;
using quorvane_test::T;

// Bearings here are radians from atan2(dy, dx). The usual leg runs from (0, 0) to (0, 1000), so
// its bearing is atan2(1000, 0) = PI / 2, and units that face it have heading PI / 2 and psi -PI /
// 2. Many expected texts below depend on this pair.
constexpr double PI = 3.14159265358979323846;

// An ordinary turning point with the given position, altitude reference
// (left out when empty) and extra fields.
std::string point(long x, long y, std::string_view extra = "", std::string_view alt_type = "'BARO'") {
    // The speed of 150.5 and the altitude of 2000 are read back by the spec tests, so a change
    // here also changes expected values there.
    std::string out = "{ type = 'Turning Point', action = 'Turning Point', x = " + std::to_string(x) +
                      ", y = " + std::to_string(y) + ", alt = 2000, speed = 150.5, ";
    // alt_type carries its own Lua quotes, as in 'BARO'. An empty argument drops the key
    // altogether, which is how a point with an unspecified altitude reference is built.
    if (!alt_type.empty()) out += "alt_type = " + std::string(alt_type) + ", ";
    // extra goes last, after a comma. When it is empty the table ends in a trailing comma, which
    // Lua accepts.
    return out + std::string(extra) + " }";
}

// An air start at (0, 0): the first leg points along +y.
std::string air_start(std::string_view extra = "") { return point(0, 0, extra); }

// A blue plane group (key 1 of country 1) with the given route body and
// units, and a vehicle group beside it.
std::string mission(std::string_view route, std::string_view units = "", std::string_view group_extra = "") {
    // route is the body of the route table and not the point list, so a case can add linkUnit or
    // spans beside points or leave points out. group_extra is pasted in front of units and must
    // bring its own trailing comma, as in "heading = 0,". The plane group has ID 1 and the vehicle
    // group ID 2; the selectors and the lookups by ID rely on both.
    return "mission = {\n  coalition = { blue = { country = { [1] = { name = 'USA',\n"
           "    plane = { group = { [1] = { groupId = 1, name = 'Flight', " +
           std::string(group_extra) + "\n      units = { " + std::string(units) + " },\n      route = { " +
           std::string(route) +
           " } } } },\n"
           "    vehicle = { group = { [1] = { groupId = 2, name = 'Tanks', units = {}, route = { points = { " +
           point(0, 0) + " } } } } },\n  } } } },\n}";
}

// Two units that face a leg of bearing (heading, psi).
std::string units_facing(double heading, double psi) {
    // heading and psi are passed separately so that a case can make one match the leg and the
    // other not. format_number writes them as Lua literals, the same function the patch test
    // expects for a rewritten heading.
    const std::string h = text::to_utf8(lua::format_number(heading));
    const std::string p = text::to_utf8(lua::format_number(psi));
    // Both units get the same values. Two are needed to show that a rewrite goes past the first
    // one.
    return "[1] = { name = 'A', heading = " + h + ", psi = " + p + " }, [2] = { name = 'B', heading = " + h +
           ", psi = " + p + " }";
}

editor::Editor make_editor(const std::string& text) { return editor::Editor(quorvane_test::make_archive(text)); }

// The path has to follow the nesting that mission() writes. Text keys are UTF-32 and the country
// and group keys are integers, so 1 here is the Lua key [1].
const editor::Selector PLANE{U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};
const editor::Selector VEHICLE{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1};

// Builds the full path of one route field of the plane group. index is the Lua key of the point,
// counted from 1: route_path(2, U"x") ends in 'route', 'points', 2, 'x'.
FieldPath route_path(long index, const char32_t* field) {
    FieldPath path(PLANE.begin(), PLANE.end());
    path.insert(path.end(), {U"route", U"points", index, field});
    return path;
}

std::vector<std::string> labels_of(const std::vector<FieldSpec>& specs) {
    std::vector<std::string> out;
    for (const FieldSpec& spec : specs) out.push_back(spec.label);
    return out;
}

// Held as a std::string so that the expected help texts can be put together with +.
const std::string LIMIT(fields::detail::LIMIT_NOTE);
const std::string EDITABLE_NOTE =
    "Only this route value changes; Group/unit initial positions, ETA, locks and tasks are retained.";
// This note ends in a space and the expectations add another before LIMIT, so the help text has
// two spaces there. READ_ONLY_NOTE does the same, while EDITABLE_NOTE has no space at its end.
// Trimming one of them breaks the exact comparisons.
const std::string POINT_ONE_NOTE =
    "Read-only here: change the start with quorvane.start_point.move_start, which moves the group, units and "
    "route point 1 together. ";
const std::string READ_ONLY_NOTE =
    "Read-only here: this point is linked, a takeoff or landing, or otherwise nonordinary, so the details screen "
    "never changes it. ";

// Each route goes through the strict contract, the partial one and describe_route, whose default
// has to give the strict answer. After the table, an ordinary route shows what the two contracts
// return when they accept.
TEST(RouteContracts, StrictAndPartialRefusals) {
    const std::string p1 = air_start();
    const std::string p2 = point(0, 1000);
    const std::string takeoff = "{ type = 'TakeOffParking', action = 'From Parking Area', airdromeId = 12, x = 0, "
                                "y = 0, alt = 0, speed = 0 }";
    // The two expectations are separate because neither contract contains the other: some routes
    // are refused only by the strict one, and a route with spans only by the partial one.
    struct Case {
        std::string name;
        std::string route;
        std::string strict;   // refusal, or "" when accepted
        std::string partial;  // refusal, or "" when accepted
    };
    // Damage to the route itself, such as a linkUnit on the route, a text or zero key or a gap in
    // the keys, is refused by both contracts. A single linked, takeoff or fly-over point stops
    // only the strict one. Bad numbers depend on the place: text as the altitude of point 2 is
    // refused by both, but a start with x = 'a' passes the partial contract, which does not offer
    // point 1 for editing. An empty spans table counts as no spans.
    const std::vector<Case> cases = {
        {"no points", "", "An existing route.points table is required", "An existing route.points table is required"},
        {"points not a table", "points = 5", "An existing route.points table is required",
         "An existing route.points table is required"},
        {"linked route", "linkUnit = 3, points = { " + p1 + " }",
         "Linked routes or unknown point indices are read-only",
         "Linked routes or unknown point indices are read-only"},
        {"text point key", "points = { [1] = " + p1 + ", first = " + p2 + " }",
         "Linked routes or unknown point indices are read-only",
         "Linked routes or unknown point indices are read-only"},
        {"zero point key", "points = { [0] = " + p1 + " }", "Linked routes or unknown point indices are read-only",
         "Linked routes or unknown point indices are read-only"},
        {"keys 1, 2 and 4", "points = { [1] = " + p1 + ", [2] = " + p2 + ", [4] = " + p2 + " }",
         "Route point indices must be consecutive from 1", "Route point indices must be consecutive from 1"},
        {"point not a table", "points = { " + p1 + ", 7 }", "Linked or unknown route points are read-only",
         "Linked or unknown route points are read-only"},
        {"linked point", "points = { " + p1 + ", " + point(0, 1000, "linkUnit = 4") + " }",
         "Linked or unknown route points are read-only", ""},
        {"takeoff start", "points = { " + takeoff + ", " + p2 + " }", "Linked or unknown route points are read-only",
         ""},
        {"fly-over point",
         "points = { " + p1 + ", { type = 'Turning Point', action = 'Fly Over Point', x = 1, y = 2, alt = 3, "
                              "speed = 4 } }",
         "Only routes consisting of ordinary Turning Point points can be edited; takeoff and landing are read-only",
         ""},
        {"altitude text",
         "points = { " + p1 + ", { type = 'Turning Point', action = 'Turning Point', x = 1, y = 2, alt = '3', "
                              "speed = 4 } }",
         "Every route point requires existing numeric x, y, alt and speed",
         "Every route point requires existing numeric x, y, alt and speed"},
        {"unknown altitude reference",
         "points = { " + p1 + ", { type = 'Turning Point', action = 'Turning Point', x = 1, y = 2, alt = 3, "
                              "speed = 4, alt_type = 'AGL' } }",
         "Unknown route altitude reference is read-only", "Unknown route altitude reference is read-only"},
        {"non-numeric start under the partial contract",
         "points = { { type = 'Turning Point', action = 'Turning Point', x = 'a' }, " + p2 + " }",
         "Every route point requires existing numeric x, y, alt and speed", ""},
        {"spans", "spans = { { 1, 2 } }, points = { " + p1 + ", " + p2 + " }", "",
         "Route spans are rewritten by the editor; this route is read-only here"},
        {"empty spans", "spans = {}, points = { " + p1 + ", " + p2 + " }", "", ""},
        {"empty points", "points = {}", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editor::Editor ed = make_editor(mission(c.route));
        // One selector goes in, so front() is the plane group. The contracts take this record,
        // while describe_route takes the selector itself.
        const editor::GroupInfo group = ed.select_groups(std::vector<editor::GroupRef>{PLANE}).front();
        // refusal() gives the message of the refusal, or "<no refusal>" when the call goes
        // through, so an empty expectation in the table is turned into that text.
        EXPECT_EQ(refusal([&] { detail::_strict_route_points(ed, group); }),
                  c.strict.empty() ? "<no refusal>" : c.strict);
        EXPECT_EQ(refusal([&] { detail::_layered_route_points(ed, group); }),
                  c.partial.empty() ? "<no refusal>" : c.partial);
        // Without its third argument describe_route works under the strict contract, so it has to
        // repeat the strict message word for word.
        EXPECT_EQ(refusal([&] { describe_route(ed, PLANE); }), c.strict.empty() ? "<no refusal>" : c.strict);
    }

    const editor::Editor ed = make_editor(mission("points = { " + p1 + ", " + p2 + " }"));
    // The vehicle group has a plain route of its own, so it is the kind of group that is refused
    // and not the route. The partial flag and the read-outs make no exception.
    const std::string aircraft_only = "Route details support aircraft and helicopter groups only";
    EXPECT_EQ(refusal([&] { describe_route(ed, VEHICLE); }), aircraft_only);
    EXPECT_EQ(refusal([&] { describe_route(ed, VEHICLE, true); }), aircraft_only);
    EXPECT_EQ(refusal([&] { route_point_readouts(ed, VEHICLE); }), aircraft_only);
    // The mission has only the group IDs 1 and 2, so 77 finds nothing. The same message covers an
    // ID that occurs more than once.
    EXPECT_EQ(refusal([&] { describe_route(ed, 77); }), "Group ID is missing or ambiguous; select by path");

    const editor::GroupInfo group = ed.select_groups(std::vector<editor::GroupRef>{PLANE}).front();
    const detail::RoutePoints strict = detail::_strict_route_points(ed, group);
    FieldPath route(PLANE.begin(), PLANE.end());
    route.emplace_back(U"route");
    EXPECT_EQ(strict.route, route);
    ASSERT_EQ(strict.points.size(), 2u);
    // index is the Lua key and not the place in the vector: points[1] holds route point 2.
    EXPECT_EQ(strict.points[1].index, 2);
    // The strict contract marks point 1 as editable, although describe_route offers no fields for
    // it. The partial contract differs on this flag.
    EXPECT_TRUE(strict.points[0].editable);
    const detail::RoutePoints layered = detail::_layered_route_points(ed, group);
    ASSERT_EQ(layered.points.size(), 2u);
    EXPECT_FALSE(layered.points[0].editable);  // route point 1 never is
    EXPECT_TRUE(layered.points[1].editable);
    // _xy gives an optional pair of exact decimals, x first and y second. The ASSERT has to come
    // before the value is read.
    const auto xy = detail::_xy(ed, *layered.points[1].table);
    ASSERT_TRUE(xy.has_value());
    EXPECT_EQ(xy->second, decimal::Decimal(1000));
}

// Point 2 ends the first leg, point 3 is an ordinary later point without an altitude reference,
// and the units face the leg. That brings out the different help texts for coordinates that can
// turn the units and for those that cannot.
TEST(RouteSpecs, LabelsRangesAndHelpOfEveryField) {
    const editor::Editor ed = make_editor(mission("points = { " + air_start() + ", " + point(0, 1000) + ", " +
                                                      point(500, 1000, "", "") + " }",
                                                  units_facing(PI / 2, -PI / 2)));
    const std::vector<FieldSpec> specs = describe_route(ed, PLANE);
    // Point 1 gives no specs. The other points give four each in the order x, y, altitude, speed,
    // so field f of point p stands at (p - 2) * 4 + f; the altitude of point 3 is at 1 * 4 + 2 =
    // 6.
    EXPECT_EQ(labels_of(specs),
              (std::vector<std::string>{"Point 2: X (m)", "Point 2: Y (m)", "Point 2: Altitude (m)",
                                        "Point 2: Speed (m/s)", "Point 3: X (m)", "Point 3: Y (m)",
                                        "Point 3: Altitude (m)", "Point 3: Speed (m/s)"}));
    // Only x and y of point 2 carry this text, because they change the bearing of the first leg.
    // Its altitude and speed keep the plain note.
    const std::string derived =
        "Group/unit initial positions, ETA, locks and tasks are retained. Unit heading and psi follow the first leg "
        "(point 1 to point 2) when this edit changes it.";
    const FieldSpec& x2 = specs[0];
    EXPECT_EQ(x2.path, route_path(2, U"x"));
    EXPECT_EQ(x2.value, "0");
    EXPECT_EQ(to_text(x2.kind), "number");
    EXPECT_EQ(x2.minimum, decimal::Decimal(-10000000));
    EXPECT_EQ(x2.maximum, decimal::Decimal(10000000));
    EXPECT_EQ(x2.help, "DCS local terrain X coordinate in metres. " + derived + " " + LIMIT);
    EXPECT_EQ(specs[1].help, "DCS local terrain Y coordinate in metres. " + derived + " " + LIMIT);
    EXPECT_EQ(specs[2].help, "Existing altitude reference (BARO) is retained; terrain clearance is not checked. " +
                                 EDITABLE_NOTE + " " + LIMIT);
    EXPECT_EQ(specs[2].minimum, decimal::Decimal(0));
    EXPECT_EQ(specs[2].maximum, decimal::Decimal(30000));
    EXPECT_EQ(specs[3].help,
              "Metres per second; no airframe performance, ETA or fuel calculation. " + EDITABLE_NOTE + " " + LIMIT);
    EXPECT_EQ(specs[3].value, "150.5");
    // The bound is parsed from text to be exactly 0.1. A binary double can only come close to that
    // value.
    EXPECT_EQ(specs[3].minimum, *decimal::Decimal::parse(std::string_view("0.1")));
    EXPECT_EQ(specs[3].maximum, decimal::Decimal(1000));
    // Point 3 is not part of the first leg, so its x has the plain note and says nothing about
    // heading or psi.
    EXPECT_EQ(specs[4].help, "DCS local terrain X coordinate in metres. " + EDITABLE_NOTE + " " + LIMIT);
    // Point 3 was written without alt_type, and the help says so instead of naming a default
    // reference.
    EXPECT_EQ(specs[6].help,
              "Existing altitude reference (existing/unspecified) is retained; terrain clearance is not checked. " +
                  EDITABLE_NOTE + " " + LIMIT);
    // The partial contract offers the same fields for this ordinary route.
    EXPECT_EQ(describe_route(ed, PLANE, true), specs);
    // Selection by record and by group ID gives the same spec paths.
    EXPECT_EQ(describe_route(ed, 1), specs);
}

// The start and the end of this route are not ordinary points, so the strict contract refuses it.
// The partial one offers point 2 alone, and the read-outs show all three points with a note on why
// each can or cannot be changed.
TEST(RouteSpecs, TakeoffStartLandingEndAndReadouts) {
    const std::string takeoff = "{ type = 'TakeOffParking', action = 'From Parking Area', airdromeId = 12, x = 0, "
                                "y = 0, alt = 10, alt_type = 'BARO', speed = 0 }";
    // RADIO differs from the BARO of the other points, so the read-out of point 3 shows that the
    // reference is taken from each point separately.
    const std::string landing = "{ type = 'Land', action = 'Landing', airdromeId = 12, x = 9, y = 9, alt = 10, "
                                "alt_type = 'RADIO', speed = 70 }";
    // The units do not face the first leg; the start keeps them anyway.
    const editor::Editor ed = make_editor(mission(
        "points = { " + takeoff + ", " + point(0, 1000) + ", " + landing + " }", units_facing(1, 2)));
    EXPECT_EQ(refusal([&] { describe_route(ed, PLANE); }), "Linked or unknown route points are read-only");
    const std::vector<FieldSpec> specs = describe_route(ed, PLANE, true);
    EXPECT_EQ(labels_of(specs), (std::vector<std::string>{"Point 2: X (m)", "Point 2: Y (m)", "Point 2: Altitude (m)",
                                                           "Point 2: Speed (m/s)"}));
    // The units have heading 1 and psi 2 while the leg has bearing PI / 2. With an airdrome start
    // that comparison does not matter: x and y stay on offer and the note says that heading and
    // psi are kept.
    EXPECT_EQ(specs[0].help,
              "DCS local terrain X coordinate in metres. Group/unit initial positions, ETA, locks and tasks are "
              "retained. Route point 1 is an airdrome or ground-area start, so unit heading and psi are kept. " +
                  LIMIT);

    const std::vector<FieldSpec> readouts = route_point_readouts(ed, PLANE);
    // Three points with four numeric fields each make 12. Point 1 is included here, so field f of
    // point p stands at (p - 1) * 4 + f, and the altitude of point 3 is at 2 * 4 + 2 = 10.
    ASSERT_EQ(readouts.size(), 12u);
    EXPECT_EQ(readouts[0].label, "Point 1: X (m)");
    EXPECT_EQ(readouts[0].help, "DCS local terrain X coordinate in metres. " + POINT_ONE_NOTE + " " + LIMIT);
    EXPECT_EQ(readouts[3].help,
              "Metres per second; no airframe performance, ETA or fuel calculation. " + POINT_ONE_NOTE + " " + LIMIT);
    // Read-outs skip the point-two status: point 2 carries the plain note.
    EXPECT_EQ(readouts[4].help, "DCS local terrain X coordinate in metres. " + EDITABLE_NOTE + " " + LIMIT);
    EXPECT_EQ(readouts[10].label, "Point 3: Altitude (m)");
    EXPECT_EQ(readouts[10].help, "Existing altitude reference (RADIO) is retained; terrain clearance is not checked. " +
                                     READ_ONLY_NOTE + " " + LIMIT);

    // A field that is no number literal is left out of both.
    const editor::Editor odd = make_editor(
        mission("points = { " + takeoff + ", " + point(0, 1000) + ", { type = 'Land', action = 'Landing', x = 'a' } }",
                units_facing(1, 2)));
    // The landing point has text for x and no y, alt or speed, so it adds nothing. The other two
    // points give 2 * 4 = 8.
    EXPECT_EQ(route_point_readouts(odd, PLANE).size(), 8u);
    // A route with an empty points table is accepted and gives an empty list, not a refusal.
    EXPECT_TRUE(describe_route(make_editor(mission("points = {}")), PLANE).empty());
}

// The status decides whether x and y of point 2 are offered and which note goes with them. The
// cases cover each kind of start, a leg without a bearing, and units that match in full, in part
// or not at all.
TEST(PointTwoStatus, EveryStatusAndItsNote) {
    const std::string p2 = point(0, 1000);
    const std::string facing = units_facing(PI / 2, -PI / 2);
    struct Case {
        std::string name;
        std::string route;
        std::string units;
        std::string group_extra;
        bool offered;
        std::string note;
    };
    // Units that match in neither value are still offered, since the edit leaves them alone; a
    // half match is withheld. Angles are compared modulo a whole turn: PI / 2 - 2 * PI is about
    // -4.71 and still matches 1.57. A group without units counts as matching. A missing point 2 is
    // offered with an empty note, as there is nothing to withhold.
    const std::vector<Case> cases = {
        {"point 2 missing", "points = { " + air_start() + " }", facing, "", true, ""},
        {"ground-area start", "points = { { type = 'TakeOffGround', action = 'From Ground Area', x = 0, y = 0 }, " +
                                  p2 + " }",
         facing, "", true, "Route point 1 is an airdrome or ground-area start, so unit heading and psi are kept."},
        {"helipad start",
         "points = { { type = 'TakeOffGround', action = 'From Ground Area', helipadId = 3, x = 0, y = 0 }, " + p2 +
             " }",
         facing, "", false,
         "Read-only: route point 1 has link keys, is a helipad start, or is a takeoff or landing without "
         "airdromeId, so the first-leg heading rule is not established."},
        {"group heading", "points = { " + air_start() + ", " + p2 + " }", facing, "heading = 0,", false,
         "Read-only: the group heading is present, so the first-leg heading rule is not established."},
        {"point 1 without y", "points = { { type = 'Turning Point', action = 'Turning Point', x = 0 }, " + p2 + " }",
         facing, "", false, "Read-only: route points 1 and 2 require numeric x and y."},
        {"zero-length leg", "points = { " + air_start() + ", " + point(0, 0) + " }", facing, "", false,
         "Read-only: the first route leg has zero length, so its bearing is undefined."},
        {"only heading matches", "points = { " + air_start() + ", " + p2 + " }", units_facing(PI / 2, 3), "", false,
         "Read-only: unit heading and psi do not both match the first-leg bearing."},
        {"neither matches", "points = { " + air_start() + ", " + p2 + " }", units_facing(0, 3), "", true,
         "Unit heading and psi match neither first-leg bearing, so this edit leaves them unchanged."},
        {"both match", "points = { " + air_start() + ", " + p2 + " }", facing, "", true,
         "Unit heading and psi follow the first leg (point 1 to point 2) when this edit changes it."},
        {"a whole turn off still matches", "points = { " + air_start() + ", " + p2 + " }",
         units_facing(PI / 2 - 2 * PI, -PI / 2 + 2 * PI), "", true,
         "Unit heading and psi follow the first leg (point 1 to point 2) when this edit changes it."},
        {"no units", "points = { " + air_start() + ", " + p2 + " }", "", "", true,
         "Unit heading and psi follow the first leg (point 1 to point 2) when this edit changes it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editor::Editor ed = make_editor(mission(c.route, c.units, c.group_extra));
        const editor::GroupInfo group = ed.select_groups(std::vector<editor::GroupRef>{PLANE}).front();
        const detail::PointTwoStatus status = detail::_point_two_status(ed, group);
        EXPECT_EQ(status.offered, c.offered);
        EXPECT_EQ(status.note, c.note);
        // This is the text for a path that no spec covers. It gives the reason only when the
        // status withholds point 2; otherwise it falls back to the general message with the path
        // in it.
        const std::string unavailable = detail::_unavailable_field_text(ed, route_path(2, U"y"));
        if (c.offered) {
            EXPECT_EQ(unavailable, "Unsupported, missing or read-only field: ('coalition', 'blue', 'country', 1, "
                                   "'plane', 'group', 1, 'route', 'points', 2, 'y')");
        } else {
            // The note is appended unchanged, so the user gets the same reason here as in the
            // status. The specs are then taken under the partial contract, because the strict one
            // would refuse some of these routes, such as the helipad start.
            EXPECT_EQ(unavailable, "Route point 2 is read-only here. " + c.note);
            // Altitude and speed of point 2 stay editable.
            const auto labels = labels_of(describe_route(ed, PLANE, true));
            EXPECT_EQ(std::count(labels.begin(), labels.end(), "Point 2: X (m)"), 0);
            EXPECT_EQ(std::count(labels.begin(), labels.end(), "Point 2: Speed (m/s)"), 1);
        }
    }
}

// An edit of point 2 turns the units only if they faced the old leg and the leg really changes.
// The turn belongs to the same undo step as the typed values.
TEST(FirstLegRule, MovingPointTwoTurnsUnitsThatFacedTheOldLeg) {
    struct Case {
        std::string name;
        std::string units;
        FieldChanges changes;
        std::string label;
        bool turned;
    };
    // The number in the label counts the typed fields and not the rewritten literals: x and
    // altitude make 2, although heading and psi of two units change as well. "1e3" equals the
    // stored 1000, so that batch commits nothing, which the empty label stands for.
    const std::vector<Case> cases = {
        {"both match: rewritten in the same step", units_facing(PI / 2, -PI / 2),
         {{route_path(2, U"x"), "1000"}, {route_path(2, U"alt"), "3000"}},
         "Edit 2 mission/route field(s) and first-leg heading/psi", true},
        {"neither matches: left alone", units_facing(0, 3), {{route_path(2, U"x"), "1000"}},
         "Edit 1 mission/route field(s)", false},
        {"point 2 not moved: no heading work", units_facing(PI / 2, -PI / 2), {{route_path(2, U"speed"), "100"}},
         "Edit 1 mission/route field(s)", false},
        {"same point in another spelling", units_facing(PI / 2, -PI / 2), {{route_path(2, U"y"), "1e3"}}, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = mission("points = { " + air_start() + ", " + point(0, 1000) + " }", c.units);
        editor::Editor ed = make_editor(text);
        apply_fields(ed, c.changes);
        if (c.label.empty()) {
            // No step was recorded, so there is nothing to read back or undo.
            EXPECT_FALSE(ed.can_undo());
            continue;
        }
        // Exactly one entry: the field edits and the turn of the units are committed together.
        EXPECT_EQ(ed.history(), std::vector<std::string>{c.label});
        // Unit 2 is read on purpose. A rewrite that stopped after the first unit would fail here.
        const lua::LuaTable& unit = *ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group",
                                                           1, U"units", 2})
                                         ->as<lua::LuaTable>();
        // The numbers are copied out of the nodes, so the checks do not depend on the document
        // staying as it is after the undo.
        const double heading = unit.value(U"heading")->as<lua::LuaNumber>()->value;
        const double psi = unit.value(U"psi")->as<lua::LuaNumber>()->value;
        if (c.turned) {
            // Moving x to 1000 makes the leg run from (0, 0) to (1000, 1000), so the heading is
            // atan2(1000, 1000) = PI / 4 and psi is its negative. The comparison is exact, so the
            // written literal has to read back as the same double.
            EXPECT_EQ(heading, std::atan2(1000.0, 1000.0));
            EXPECT_EQ(psi, std::atan2(-1000.0, 1000.0));
        } else {
            // Units left alone have heading 0 or, in the speed case, PI / 2. Neither equals PI /
            // 4.
            EXPECT_NE(heading, std::atan2(1000.0, 1000.0));
        }
        // A single undo has to restore the whole text, including heading and psi.
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), T(text));
    }
}

// One refused field stops the whole batch, even when the other fields in it are fine.
TEST(FirstLegRule, RefusalsOfTheBatch) {
    const std::string facing = units_facing(PI / 2, -PI / 2);
    const std::string p2 = point(0, 1000);
    struct Case {
        std::string name;
        std::string route;
        std::string units;
        FieldChanges changes;
        std::string refusal;
    };
    // Setting y to 0 puts point 2 on (0, 0), where a leg has no bearing. The withheld case lists a
    // permitted altitude before the refused x, so an implementation that wrote as it went would
    // leave a trace. With spans even an altitude is refused. The vehicle path asks for a point 2
    // that its route does not have, yet the kind of group is reported first.
    const std::vector<Case> cases = {
        {"new point 2 on point 1", "points = { " + air_start() + ", " + p2 + " }", facing,
         {{route_path(2, U"y"), "0"}},
         "The new route point 2 would coincide with route point 1; the bearing is undefined"},
        {"withheld point 2", "points = { " + air_start() + ", " + p2 + " }", units_facing(PI / 2, 3),
         {{route_path(2, U"alt"), "100"}, {route_path(2, U"x"), "5"}},
         "Route point 2 is read-only here. Read-only: unit heading and psi do not both match the first-leg "
         "bearing."},
        {"landing point", "points = { " + air_start() + ", " + p2 + ", { type = 'Land', action = 'Landing', x = 1 } }",
         facing, {{route_path(3, U"x"), "5"}},
         "Unsupported, missing or read-only field: ('coalition', 'blue', 'country', 1, 'plane', 'group', 1, "
         "'route', 'points', 3, 'x')"},
        {"spans refuse the batch", "spans = { 1 }, points = { " + air_start() + ", " + p2 + " }", facing,
         {{route_path(2, U"alt"), "100"}}, "Route spans are rewritten by the editor; this route is read-only here"},
        {"vehicle group", "points = {}", facing,
         {{FieldPath{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"route", U"points", 2, U"x"},
           "5"}},
         "Route details support aircraft and helicopter groups only"},
        {"speed below its range", "points = { " + air_start() + ", " + p2 + " }", facing,
         {{route_path(2, U"speed"), "0.05"}}, "Point 2: Speed (m/s): application range is 0.1 to 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(mission(c.route, c.units));
        // Taken before the call, so the text afterwards can be compared in full.
        const Text before = ed.text().to_text();
        EXPECT_EQ(refusal([&] { apply_fields(ed, c.changes); }), c.refusal);
        // After a refusal the text is the same to the character and there is no undo step.
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
    }
}

// Calls the patch builder directly with a parsed value, so its own checks have to hold without the
// field specs in front of it. Its messages are worded differently from the notes of the status.
TEST(FirstLegRule, PointTwoPatchesRefuseWhatTheFormWithholds) {
    const std::string facing = units_facing(PI / 2, -PI / 2);
    const std::string p2 = point(0, 1000);
    const decimal::Decimal moved(5);
    struct Case {
        std::string name;
        std::string route;
        std::string units;
        std::string group_extra;
        std::string refusal;  // "" when no patches and no refusal
    };
    // The airdrome start has no x or y and is still not refused, so the kind of start is looked at
    // before the coordinates. In the zero-length case x = 5 would give a valid new leg, but the
    // old one has no bearing to compare the units with. The half match has psi right and heading
    // wrong, the reverse of the status case.
    const std::vector<Case> cases = {
        {"point 2 missing", "points = { " + air_start() + " }", facing, "",
         "Route points 1 and 2 are required for a point 2 edit"},
        {"airdrome start", "points = { { airdromeId = 1, type = 'TakeOffParking' }, " + p2 + " }", facing, "", ""},
        {"point 1 without x", "points = { { type = 'Turning Point', action = 'Turning Point', y = 0 }, " + p2 + " }",
         facing, "", "Route points 1 and 2 require numeric x and y for a point 2 edit"},
        {"takeoff without airdrome", "points = { { type = 'TakeOff', action = 'From Runway', x = 0, y = 0 }, " + p2 +
                                         " }",
         facing, "", "The first-leg heading rule is not established for this route; point 2 x/y is refused"},
        {"group heading", "points = { " + air_start() + ", " + p2 + " }", facing, "heading = 1,",
         "The first-leg heading rule is not established for this route; point 2 x/y is refused"},
        {"zero-length leg", "points = { " + air_start() + ", " + point(0, 0) + " }", facing, "",
         "The first route leg has zero length, so its bearing is undefined; point 2 x/y is refused"},
        {"half match", "points = { " + air_start() + ", " + p2 + " }", units_facing(3, -PI / 2), "",
         "Heading and psi do not both match the current first-leg bearing; point 2 x/y is refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editor::Editor ed = make_editor(mission(c.route, c.units, c.group_extra));
        // Only x is given. The y of point 2 has to come from the document, so the new leg ends at
        // (5, 1000).
        const detail::FieldValues values{{route_path(2, U"x"), moved}};
        if (c.refusal.empty()) {
            // An empty result means that the edit may go ahead without any heading work.
            EXPECT_TRUE(detail::_point_two_patches(ed, values).empty());
        } else {
            EXPECT_EQ(refusal([&] { detail::_point_two_patches(ed, values); }), c.refusal);
        }
    }
    // Only literals that differ from the target are patched.
    const editor::Editor ed = make_editor(mission("points = { " + air_start() + ", " + p2 + " }",
                                                  "[1] = { heading = 1.5707963267948966, psi = -1.5707963267948966 }, "
                                                  "[2] = { heading = 1.5707966, psi = -1.5707966 }"));
    // Moving y from 1000 to 2000 lengthens the leg but keeps its bearing at PI / 2. Unit 1 already
    // holds that value and gets no patch. Unit 2 is about 0.0000003 off, which still counts as
    // facing the leg, so its heading and psi are both brought to the target.
    const auto patches = detail::_point_two_patches(ed, {{route_path(2, U"y"), decimal::Decimal(2000)}});
    ASSERT_EQ(patches.size(), 2u);
    // The heading patch comes before the psi patch of the same unit.
    EXPECT_EQ(patches[0].replacement, lua::format_number(PI / 2));
}

}  // namespace

}  // namespace details_route_test
