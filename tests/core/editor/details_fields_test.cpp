// Mission field descriptions and the one batch apply of the details form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/details_internal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace details_fields_test {

namespace {

using namespace quorvane;
using namespace quorvane::details;
using quorvane_test::refusal;
using quorvane_test::T;

// A mission with a start time, a date and the given weather body.
std::string mission(std::string_view weather, std::string_view date = "[\"Year\"] = 2024, [\"Month\"] = 2, "
                                                                      "[\"Day\"] = 10,") {
    // Both bodies are pasted verbatim between the braces, so a case can drop, retype or respell a
    // key just by passing other text. The start time stays at 43200, and the default date is 10
    // February 2024, a leap year, which the calendar cases build on.
    return "mission = {\n    [\"start_time\"] = 43200,\n    [\"date\"] = { " + std::string(date) +
           " },\n    [\"weather\"] = {\n" + std::string(weather) + "\n    },\n}";
}

// Static weather with every field present.
constexpr std::string_view STATIC_WEATHER = R"(        ["atmosphere_type"] = 0.0,
        ["qnh"] = 760,
        ["season"] = { ["temperature"] = 15.0 },
        ["visibility"] = { ["distance"] = 80000 },
        ["clouds"] = { ["density"] = 6, ["iprecptns"] = 1 },
        ["wind"] = {
            ["atGround"] = { ["speed"] = 0, ["dir"] = 0 },
            ["at2000"] = { ["speed"] = 5.5, ["dir"] = 90 },
            ["at8000"] = { ["speed"] = 12, ["dir"] = 270 },
        },)";

// Gives the caller a fresh editor with its own text and undo history, so one table case cannot
// leak a step into the next.
editor::Editor make_editor(std::string_view text) { return editor::Editor(quorvane_test::make_archive(text)); }

// Turns the specs into printable paths in their given order, so a failed comparison shows readable
// names such as ('date', 'Year') and also catches a wrong order.
std::vector<std::string> paths_of(const std::vector<FieldSpec>& specs) {
    std::vector<std::string> out;
    for (const FieldSpec& spec : specs) out.push_back(path_notation(spec.path));
    return out;
}

// Keys shared by the batches below; the same constant serves as the change to send and as the path
// to look up afterwards.
const FieldPath YEAR{U"date", U"Year"};
const FieldPath MONTH{U"date", U"Month"};
const FieldPath DAY{U"date", U"Day"};
const FieldPath TEMP{U"weather", U"season", U"temperature"};
const FieldPath QNH{U"weather", U"qnh"};

// A route-field path of the group selector used by the route tests.
FieldPath route_path(long index, const char32_t* field) {
    // The index is the Lua position of the route point, counted from 1. The missions built in
    // these tests hold no coalition table, so the path names a group that does not exist: point 1
    // is refused before that matters, while point 2 gets as far as the failed group lookup.
    return {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"route", U"points", index, field};
}

// The static weather also holds atmosphere_type and both cloud values; their absence from the
// expected list shows that being stored as a number does not by itself make a value an editable
// field.
TEST(DescribeMission, FieldsInFormOrderWithLabelsRangesAndHelp) {
    const editor::Editor ed = make_editor(mission(STATIC_WEATHER));
    const std::vector<FieldSpec> specs = describe_mission(ed);
    EXPECT_EQ(paths_of(specs),
              (std::vector<std::string>{"('start_time',)", "('date', 'Year')", "('date', 'Month')", "('date', 'Day')",
                                        "('weather', 'qnh')", "('weather', 'season', 'temperature')",
                                        "('weather', 'visibility', 'distance')",
                                        "('weather', 'wind', 'atGround', 'speed')",
                                        "('weather', 'wind', 'atGround', 'dir')",
                                        "('weather', 'wind', 'at2000', 'speed')",
                                        "('weather', 'wind', 'at2000', 'dir')",
                                        "('weather', 'wind', 'at8000', 'speed')",
                                        "('weather', 'wind', 'at8000', 'dir')"}));
    // Stops the test here on a wrong count, because the checks below index up to 12 and would
    // otherwise read past the end. The count is 1 start time, 3 calendar fields, 3 single weather
    // values and 3 wind levels with 2 fields apiece.
    ASSERT_EQ(specs.size(), 13u);
    EXPECT_EQ(specs[0].label, "Start time (seconds after midnight)");
    EXPECT_EQ(to_text(specs[0].kind), "integer");
    // The last second of a day: 24 * 3600 - 1 = 86399.
    EXPECT_EQ(specs[0].maximum, decimal::Decimal(86399));
    EXPECT_EQ(specs[0].help, "Local mission time, whole seconds in the same calendar day. " + std::string(fields::detail::LIMIT_NOTE));
    EXPECT_EQ(specs[5].label, "Temperature (C)");
    // The value keeps the spelling stored in the mission, so it is 15.0 and not a normalised 15.
    EXPECT_EQ(specs[5].value, "15.0");
    EXPECT_EQ(specs[5].minimum, decimal::Decimal(-50));
    // Wind fields start at index 7 with speed before direction at each level, so 9 is the speed at
    // 2000 m and 12 the direction at 8000 m.
    EXPECT_EQ(specs[9].label, "Wind at 2000 m: speed (m/s)");
    EXPECT_EQ(specs[12].label, "Wind at 8000 m: direction (degrees)");
    EXPECT_EQ(to_text(specs[12].kind), "integer");
    EXPECT_EQ(specs[12].help,
              "Stored DCS wind direction, whole degrees; no direction conversion is applied. " +
                  std::string(fields::detail::LIMIT_NOTE));
}

// Two gates are checked by field count alone: weather needs a numeric mode equal to zero, and the
// calendar needs year, month and day to be numbers together.
TEST(DescribeMission, WeatherOnlyForStaticModeCalendarOnlyWhenComplete) {
    struct Case {
        std::string name;
        std::string text;
        std::size_t count;
    };
    // A count of 4 is the start time plus the calendar, with qnh hidden by the mode; a numeric 0
    // mode adds qnh and gives 5, while the text '0' does not. Without a day the two remaining
    // calendar numbers disappear as well, which leaves start time and qnh, so 2.
    const std::vector<Case> cases = {
        {"dynamic weather", mission("[\"atmosphere_type\"] = 1, [\"qnh\"] = 760,"), 4},
        {"mode a text", mission("[\"atmosphere_type\"] = '0', [\"qnh\"] = 760,"), 4},
        {"mode missing", mission("[\"qnh\"] = 760,"), 4},
        {"integer zero mode", mission("[\"atmosphere_type\"] = 0, [\"qnh\"] = 760,"), 5},
        {"two calendar numbers", mission("[\"atmosphere_type\"] = 0, [\"qnh\"] = 760,", "Year = 2024, Month = 2,"),
         2},
        {"day is a text", mission("", "Year = 2024, Month = 2, Day = '1'"), 1},
        {"no fields at all", "mission = { }", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_mission(make_editor(c.text)).size(), c.count);
    }
}

// Pins the exact message of a refused batch and that a refusal is atomic: valid changes sent
// beside the bad one must not reach the text or the history.
TEST(ApplyFields, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::string text;
        FieldChanges changes;
        std::string refusal;
    };
    // The same wording covers a path that is unknown and a value that is stored but not offered,
    // as with qnh under dynamic weather or a year in an incomplete calendar.
    const std::string unsupported_qnh = "Unsupported, missing or read-only field: ('weather', 'qnh')";
    const std::string calendar = "Year, month and day must form a valid Gregorian calendar date";
    const std::string start_x =
        "Route point 1 (start point) x is not editable here: change the start with "
        "quorvane.start_point.move_start, which moves the group, units and route point 1 together; describe_start "
        "reports whether the group is eligible and why not";
    // Speed at point 1 has its own message, since the advice to use move_start that x and alt give
    // does not apply to it.
    const std::string start_speed =
        "Route point 1 speed is read-only: the start speed is copied to every unit on save and has no synchronised "
        "editor yet";
    const std::string shape = "Field paths must be nonempty tuples of string/integer keys";
    const std::string w(STATIC_WEATHER);
    // The cases fix the order of checks. Path shape comes first across the whole batch, then
    // start-point fields, then values, so an out-of-range QNH of 5000 listed first is not what
    // gets reported. Among bad values the batch order decides: TEMP is named before YEAR although
    // the form lists YEAR earlier. Dates are judged with the stored parts filled in: 2023 sent
    // alone fails against a stored 29 February, while a stored day of 40 fails its own range
    // before the calendar is tried.
    const std::vector<Case> cases = {
        {"empty path", mission(w), {{FieldPath{}, "1"}}, shape},
        {"non-integral key", mission(w), {{FieldPath{U"date", 1.5}, "1"}}, shape},
        {"shape before anything else", mission(w), {{QNH, "5000"}, {route_path(1, U"x"), "1"}, {FieldPath{}, "1"}},
         shape},
        {"start point before fields", mission(w), {{QNH, "5000"}, {route_path(1, U"x"), "1"}}, start_x},
        {"start point alt", mission(w), {{route_path(1, U"alt"), "1"}},
         "Route point 1 (start point) alt is not editable here: change the start with "
         "quorvane.start_point.move_start, which moves the group, units and route point 1 together; "
         "describe_start reports whether the group is eligible and why not"},
        {"start point speed", mission(w), {{route_path(1, U"speed"), "1"}}, start_speed},
        {"unknown path", mission(w), {{FieldPath{U"version"}, "1"}}, "Unsupported, missing or read-only field: ('version',)"},
        {"dynamic weather", mission("[\"atmosphere_type\"] = 2, [\"qnh\"] = 760,"), {{QNH, "750"}}, unsupported_qnh},
        {"weather mode missing", mission("[\"qnh\"] = 760,"), {{QNH, "750"}}, unsupported_qnh},
        {"incomplete calendar", mission(w, "Year = 2024, Day = 3,"), {{YEAR, "2023"}},
         "Unsupported, missing or read-only field: ('date', 'Year')"},
        {"first failing path named", mission(w), {{QNH, "750"}, {TEMP, "abc"}, {YEAR, "x"}},
         "Temperature (C): enter a finite decimal number"},
        {"range", mission(w), {{QNH, "901"}}, "QNH (mmHg): application range is 600 to 900"},
        {"fractional year", mission(w), {{YEAR, "2024.5"}}, "Year: enter a whole number"},
        {"29 February 1900", mission(w), {{YEAR, "1900"}, {DAY, "29"}}, calendar},
        {"31 April", mission(w), {{MONTH, "4"}, {DAY, "31"}}, calendar},
        {"year alone re-checks stored day", mission(w, "Year = 2024, Month = 2, Day = 29,"), {{YEAR, "2023"}},
         calendar},
        {"stored day out of its range", mission(w, "Year = 2024, Month = 2, Day = 40,"), {{YEAR, "2023"}},
         "Day: application range is 1 to 31"},
        {"temperature two decimals", mission(w), {{TEMP, "15.25"}},
         "Temperature: enter at most one decimal place (0.1 degree steps)"},
        {"one valid, one invalid", mission(w), {{FieldPath{U"start_time"}, "3600"}, {QNH, "1e2"}},
         "QNH (mmHg): application range is 600 to 900"},
        {"precipitation refusal refuses batch", mission("[\"atmosphere_type\"] = 0, [\"season\"] = { temperature = 20 }, "
                                                        "[\"clouds\"] = { [\"iprecptns\"] = 1 },"),
         {{TEMP, "-5"}},
         "Cloud density is missing or not a number, so the precipitation rule cannot be checked for this "
         "temperature change"},
        {"route field of a group that is not there", mission(w), {{QNH, "750"}, {route_path(2, U"x"), "1"}},
         "Selection no longer exists; select a group again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(c.text);
        // Captured before the call, as the text the refused batch must leave behind.
        const Text before = ed.text().to_text();
        EXPECT_EQ(refusal([&] { apply_fields(ed, c.changes); }), c.refusal);
        // Text and history are checked separately: a batch that was applied and then rolled back
        // could restore the text and still leave a step to undo.
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
    }
}

// Covers what an accepted batch writes, how its step is labelled, and that a single undo takes
// back the whole batch, including a precipitation reset that was not asked for.
TEST(ApplyFields, AcceptedBatchesAreOneStep) {
    struct Case {
        std::string name;
        std::string text;
        FieldChanges changes;
        // Expected (path, written literal) after the step.
        std::vector<std::pair<FieldPath, std::string>> written;
        std::string label;  // empty: no step
    };
    const std::string w(STATIC_WEATHER);
    // Values are compared as numbers, so sending 15 over a stored 15.0 keeps the old literal and
    // records no step. New values are written plain: 7.5e2 becomes 750 and 15.50 becomes 15.5. The
    // label counts distinct requested fields, so a repeated QNH counts once, and the reset of
    // iprecptns from 1 to 0 at -5 degrees is named apart from the 2 edits. The year 2000 accepts
    // 29 February because it divides by 400, unlike 1900 above.
    const std::vector<Case> cases = {
        {"empty batch", mission(w), {}, {}, ""},
        {"equal in another spelling", mission(w), {{TEMP, "15"}, {YEAR, "2024.0"}}, {{TEMP, "15.0"}, {YEAR, "2024"}},
         ""},
        {"two fields", mission(w), {{QNH, "7e2 "}, {FieldPath{U"start_time"}, " 3600"}},
         {{QNH, "700"}, {FieldPath{U"start_time"}, "3600"}}, "Edit 2 mission/route field(s)"},
        {"exponent written plain", mission(w), {{QNH, "7.5e2"}}, {{QNH, "750"}}, "Edit 1 mission/route field(s)"},
        {"trailing zeros cut", mission(w), {{FieldPath{U"weather", U"wind", U"at2000", U"speed"}, "15.50"}},
         {{FieldPath{U"weather", U"wind", U"at2000", U"speed"}, "15.5"}}, "Edit 1 mission/route field(s)"},
        {"leap day 2000", mission(w), {{YEAR, "2000"}, {DAY, "29"}}, {{YEAR, "2000"}, {DAY, "29"}},
         "Edit 2 mission/route field(s)"},
        {"temperature in tenths, rain still allowed", mission(w), {{TEMP, "15.20"}}, {{TEMP, "15.2"}},
         "Edit 1 mission/route field(s)"},
        {"temperature resets precipitation", mission(w), {{TEMP, "-5"}, {QNH, "750"}},
         {{TEMP, "-5"}, {QNH, "750"}, {FieldPath{U"weather", U"clouds", U"iprecptns"}, "0"}},
         "Edit 2 mission/route field(s) and reset precipitation to none"},
        {"repeated path keeps the last text", mission(w), {{QNH, "700"}, {QNH, "710"}}, {{QNH, "710"}},
         "Edit 1 mission/route field(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(c.text);
        apply_fields(ed, c.changes);
        for (const auto& [path, literal] : c.written) {
            // Looked up after the apply, so the node and its source text come from the edited
            // document.
            const lua::Node* node = ed.document()->lookup(path);
            // Ends the test on a missing path, because the next check needs the node.
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(text::to_utf8(Text(ed.document()->source(node))), literal) << path_notation(path);
        }
        // An empty label marks a batch that must leave no step, either because it held no changes
        // or because its values equal the stored ones.
        if (c.label.empty()) {
            EXPECT_FALSE(ed.can_undo());
        } else {
            // Comparing the entire history with a single entry proves that several fields make one
            // step, not one step per field.
            EXPECT_EQ(ed.history(), std::vector<std::string>{c.label});
            // Taken before the undo, which puts the loaded text back; the last check uses it to
            // show that the step had really changed something.
            const std::string after = text::to_utf8(ed.text());
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(ed.text(), T(c.text));
            EXPECT_NE(after, c.text);
        }
    }
}

}  // namespace

namespace {

using namespace quorvane;
using namespace quorvane::details;

// The route-point cases write a point's keys straight into the mission table, so the root itself
// serves as the point. The result refers into the document, which the caller has to keep alive
// while using it.
const lua::LuaTable& point_of(const std::shared_ptr<const lua::LuaDocument>& doc) {
    return doc->root();
}

// Checks three separate judgements on one point: whether it is an ordinary turning point, whether
// it carries a link to something else, and what a move of point 2 may do to the units'
// orientation.
TEST(RoutePoints, OrdinaryLinkAndFirstLegGate) {
    struct Case {
        std::string point;
        bool ordinary;
        bool linked;
        std::string gate;
    };
    // The judgements do not follow from one another. A turning point with linkUnit is still
    // ordinary, yet its gate is refuse. A link does not settle the gate either: airdromeId on a
    // parking start gives none, while helipadId on a ground start gives refuse. Ordinary needs
    // both type and action to be Turning Point, but the gate still says rederive for a fly-over
    // point or an odd type with that action.
    const std::vector<Case> cases = {
        {"type = 'Turning Point', action = 'Turning Point', x = 1", true, false, "rederive"},
        {"type = 'Turning Point', action = 'Fly Over Point'", false, false, "rederive"},
        {"type = 'TakeOffParking', action = 'From Parking Area', airdromeId = 12", false, true, "none"},
        {"type = 'TakeOffGround', action = 'From Ground Area'", false, false, "none"},
        {"type = 'TakeOffGround', action = 'From Ground Area', helipadId = 3", false, true, "refuse"},
        {"type = 'Turning Point', action = 'Turning Point', linkUnit = 4", true, true, "refuse"},
        {"type = 'Turning Point', action = 'Turning Point', ['RUNWAY_x'] = 4", true, true, "refuse"},
        {"type = 'Land', action = 'Landing'", false, false, "refuse"},
        {"type = 5, action = 'From Somewhere'", false, false, "refuse"},
        {"type = 'take off', action = 'Turning Point'", false, false, "rederive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const auto doc = lua::parse_document(quorvane_test::T("mission = { " + c.point + " }"));
        const lua::LuaTable& point = point_of(doc);
        EXPECT_EQ(detail::_is_ordinary(point), c.ordinary);
        EXPECT_EQ(detail::_has_link_marker(point), c.linked);
        EXPECT_EQ(to_text(first_leg_gate(point)), c.gate);
    }
}

// Fixes the angle conventions that the first-leg check relies on: bearing takes the x and y
// differences and returns heading and psi, with psi the negated heading except when the leg points
// straight back.
TEST(RoutePoints, BearingAndAngleMatching) {
    constexpr double pi = 3.14159265358979323846;
    // Dereferences the parse result without a check, so the literals passed in must be valid
    // decimals.
    const auto D = [](const char* s) { return *decimal::Decimal::parse(std::string_view(s)); };
    EXPECT_EQ(bearing(D("10"), D("0")), std::make_pair(0.0, 0.0));
    // Needed beside the equality above, because -0.0 == 0.0 is true and a negative zero in psi
    // would slip through.
    EXPECT_FALSE(std::signbit(bearing(D("10"), D("0")).second));
    // Straight back along x gives pi for both values; a plain negation would have made psi -pi.
    EXPECT_EQ(bearing(D("-10"), D("0")), std::make_pair(pi, pi));
    EXPECT_EQ(bearing(D("0"), D("5")), std::make_pair(pi / 2, -pi / 2));
    // Wrapped angles lie from -pi up to but not including pi, so both ends of the turn come out as
    // -pi.
    EXPECT_EQ(wrap_angle(pi), -pi);
    EXPECT_EQ(wrap_angle(-pi), -pi);
    // 3 pi / 2 less a full turn is -pi / 2; the comparison allows for the rounding of that
    // subtraction.
    EXPECT_DOUBLE_EQ(wrap_angle(3 * pi / 2), -pi / 2);

    const editor::Editor ed(quorvane_test::make_archive(
        "mission = { a = 6.2831858, b = 7, c = '0', d = -6.283185307179586, e = 0.0000005 }"));
    const lua::LuaTable& root = ed.document()->root();
    EXPECT_TRUE(angle_matches(ed, root.value(U"a"), 0.0));  // 2 pi + 5e-7
    // 7 and 7 - 2 pi are the same direction, yet they do not match: a stored angle may overshoot a
    // full turn by a tiny amount, as a does, but not by this much.
    EXPECT_FALSE(angle_matches(ed, root.value(U"b"), 7.0 - 2 * pi));
    // A quoted number is a text and does not match, and neither does a missing value in the check
    // that follows.
    EXPECT_FALSE(angle_matches(ed, root.value(U"c"), 0.0));
    EXPECT_FALSE(angle_matches(ed, nullptr, 0.0));
    EXPECT_TRUE(angle_matches(ed, root.value(U"d"), 0.0));
    EXPECT_TRUE(angle_matches(ed, root.value(U"e"), 0.0));
    // Together with the line before, this brackets the tolerance: a difference of 5e-7 passes and
    // one of about 0.01 does not.
    EXPECT_FALSE(angle_matches(ed, root.value(U"e"), 0.01));
}

}  // namespace

namespace {

using namespace quorvane;
using namespace quorvane::details;

// Checks the verdict on whether units face a given leg together with the rewrite that turns them,
// here towards heading 0 and psi 0.
TEST(RoutePoints, UnitOrientationStateAndPatches) {
    struct Case {
        std::string units;
        std::string state;
        std::string patched;  // the units table after the patches towards (0, 0)
    };
    // A unit matching in both values counts as facing the leg, one matching in neither does not,
    // and one matching in just heading or just psi gives refused. Patches replace numbers that
    // differ from the target: 0.0 keeps its spelling, while 6.2831858 becomes 0 although it
    // already matches as an angle. A missing psi is not added and a quoted heading stays. The text
    // 'x' and the table under name are not units, and an empty list counts as derived.
    const std::vector<Case> cases = {
        {"[2] = { heading = 1, psi = -1 }, [1] = { heading = 0.0, psi = 0 }", "not_derived",
         "[2] = { heading = 0, psi = 0 }, [1] = { heading = 0.0, psi = 0 }"},
        {"{ heading = 0, psi = 6.2831858 }, 'x', name = { heading = 3 }", "derived",
         "{ heading = 0, psi = 0 }, 'x', name = { heading = 3 }"},
        {"{ heading = 0, psi = 2 }", "refused", "{ heading = 0, psi = 0 }"},
        {"{ heading = 0 }", "refused", "{ heading = 0 }"},
        {"{ heading = '0', psi = 0.5 }", "not_derived", "{ heading = '0', psi = 0 }"},
        {"", "derived", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const editor::Editor ed(quorvane_test::make_archive("mission = { units = { " + c.units + " } }"));
        const auto units = unit_tables(ed.document()->root());
        EXPECT_EQ(to_text(orientation_state(ed, units, 0.0, 0.0)), c.state);
        // Patches are produced whatever the state is, even for refused, so a caller has to consult
        // orientation_state before applying them.
        const auto patches = orientation_patches(ed, units, 0.0, 0.0);
        // Compares the complete text, so a patch that touched anything outside the intended
        // literals would show.
        EXPECT_EQ(lua::apply_patches(ed.text(), patches), quorvane_test::T("mission = { units = { " + c.patched + " } }"));
    }
    // A units entry that is not a table yields an empty list instead of an error.
    const editor::Editor none(quorvane_test::make_archive("mission = { units = 5 }"));
    EXPECT_TRUE(unit_tables(none.document()->root()).empty());
}

}  // namespace

}  // namespace details_fields_test
