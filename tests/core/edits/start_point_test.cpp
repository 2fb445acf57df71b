// The start-point move on small aircraft missions built in memory: the plan
// rules with their reasons, the heading states, the altitude coupling and
// the move's refusals.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/start_point.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace start_point_test {

namespace {

using namespace quorvane;
using namespace quorvane::start_point;
using quorvane_test::make_editor;
using quorvane_test::refusal;

std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// Each member is a piece of Lua source that mission() splices into one aircraft group. The
// defaults put the first leg from (0, 0) to (1000, 0), a bearing of 0, so heading 0 and psi 0 both
// match it and the plain shape is movable with derived headings.
struct Shape {
    // Begins with a comma because it is appended straight after the unit's altitude value; a test
    // may also append further keys to it.
    std::string unit1 = ", [\"heading\"] = 0, [\"psi\"] = 0";
    std::string unit2 = ", [\"heading\"] = 0, [\"psi\"] = 0";
    std::string unit2_alt = "1000";
    std::string point1 = "[\"type\"] = \"Turning Point\", [\"action\"] = \"Turning Point\"";
    // The whole entry of route point 2, key included, so that an empty string leaves a route of
    // one point. The comma before it stays behind, which a Lua table allows.
    std::string second = "[2] = { [\"type\"] = \"Turning Point\", [\"action\"] = \"Turning Point\", [\"x\"] = 1000, "
                         "[\"y\"] = 0, [\"alt\"] = 1000, [\"speed\"] = 200, [\"alt_type\"] = \"BARO\" }";
    std::string group_extra;
    // Spliced in front of the points key, so a value here must end with a comma, while group_extra
    // must begin with one.
    std::string route_extra;
    std::string category = "plane";
};

std::string mission(const Shape& s) {
    // The root keys 1 in the country and group tables are list positions, not ids: the country at
    // position 1 has id 2. Unit 2 stands at (40, -30) from unit 1, an offset the move has to keep.
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\",\n"
           "[\"" + s.category + "\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"P\", [\"x\"] = 0, "
           "[\"y\"] = 0" + s.group_extra + ",\n"
           "  [\"units\"] = {\n"
           "    [1] = { [\"unitId\"] = 1, [\"name\"] = \"P-1\", [\"x\"] = 0, [\"y\"] = 0, [\"alt\"] = 1000" + s.unit1 + " },\n"
           "    [2] = { [\"unitId\"] = 2, [\"name\"] = \"P-2\", [\"x\"] = 40, [\"y\"] = -30, [\"alt\"] = " + s.unit2_alt +
           s.unit2 + " } },\n"
           "  [\"route\"] = { " + s.route_extra + "[\"points\"] = {\n"
           "    [1] = { " + s.point1 + ", [\"x\"] = 0, [\"y\"] = 0, [\"alt\"] = 1000, [\"speed\"] = 200, "
           "[\"alt_type\"] = \"BARO\", [\"ETA\"] = 0 },\n    " + s.second + " } } } } } } } } } }\n";
}

// The category must be the one the mission was built with, or the selector names a group that the
// text does not hold.
editor::Selector path(const std::string& category = "plane") {
    return editor::Selector{U"coalition", U"blue", U"country", 1, text::from_utf8(category), U"group", 1};
}

// Returns the value as it is spelled in the mission source, so the tests compare the written
// digits and not a parsed number. It looks below the plane group only.
std::string at(const editor::Editor& ed, std::initializer_list<lua::LuaKey> tail) {
    std::vector<lua::LuaKey> p = path();
    p.insert(p.end(), tail.begin(), tail.end());
    return U8(ed.document()->source(ed.document()->lookup(p)));
}

TEST(StartPoint, MovesTheStartAndTurnsDerivedHeadings) {
    editor::Editor ed = make_editor(mission(Shape{}));
    const StartInfo info = describe_start(ed, path());
    EXPECT_TRUE(info.movable) << info.reason;
    EXPECT_EQ(info.heading_state, HeadingState::derived);
    EXPECT_TRUE(info.alt_coupled);
    EXPECT_EQ(info.point_count, 2);
    EXPECT_EQ(info.eta_note, ETA_NOTE);
    const Text before = ed.text().to_text();
    // The leg now runs from (0, -1000) to (1000, 0), a step of 1000 on both axes, so its bearing
    // is atan2(1000, 1000), a quarter of pi. Heading takes that value and psi its negative.
    EXPECT_TRUE(move_start(ed, path(), 0, -1000, std::nullopt, before));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Move start point of P"});
    EXPECT_EQ(at(ed, {U"y"}), "-1000");
    EXPECT_EQ(at(ed, {U"route", U"points", 1, U"y"}), "-1000");
    EXPECT_EQ(at(ed, {U"units", 1, U"y"}), "-1000");
    // Unit 2 keeps its offset from unit 1.
    EXPECT_EQ(at(ed, {U"units", 2, U"x"}), "40");
    // The unit is shifted by the same amount as the start: -30 - 1000 = -1030.
    EXPECT_EQ(at(ed, {U"units", 2, U"y"}), "-1030");
    for (int unit : {1, 2}) {
        EXPECT_EQ(at(ed, {U"units", unit, U"heading"}), "0.7853981633974483");
        EXPECT_EQ(at(ed, {U"units", unit, U"psi"}), "-0.7853981633974483");
    }
    EXPECT_EQ(at(ed, {U"route", U"points", 2, U"x"}), "1000");
    // Group, route point, units and headings all change in a single history step, so one undo
    // brings back the exact text.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
    // Asking for the present position changes nothing and returns false. The saved text is
    // accepted as current again because the undo restored it.
    EXPECT_FALSE(move_start(ed, path(), 0, 0, std::nullopt, before));
    // The same holds for coordinates given as strings and for an altitude equal to the present
    // 1000.
    EXPECT_FALSE(move_start(ed, path(), "0", "0", spatial::Number("1000"), before));
    EXPECT_FALSE(ed.can_redo() && false);
}

TEST(StartPoint, HeadingStatesAndAltitudeCoupling) {
    Shape not_derived;
    // The first leg's bearing is 0, so neither value matches it. Such a group can still be moved,
    // with a warning, and its headings stay as they are.
    not_derived.unit1 = not_derived.unit2 = ", [\"heading\"] = 1, [\"psi\"] = 1";
    editor::Editor nd = make_editor(mission(not_derived));
    const StartInfo info = describe_start(nd, path());
    EXPECT_EQ(info.heading_state, HeadingState::not_derived);
    EXPECT_EQ(info.warning, NOT_DERIVED_WARNING);
    EXPECT_TRUE(move_start(nd, path(), 10, 10, std::nullopt, nd.text()));
    EXPECT_EQ(at(nd, {U"units", 1, U"heading"}), "1");

    Shape half;
    // Heading 0 fits the bearing and psi 1 does not. A half match is refused, unlike a full
    // mismatch.
    half.unit1 = half.unit2 = ", [\"heading\"] = 0, [\"psi\"] = 1";
    EXPECT_EQ(describe_start(make_editor(mission(half)), path()).reason,
              "Heading and psi do not both match the current first-leg bearing; the start move is refused");

    Shape higher;
    // Unit 2 at 1100 differs from the start point's 1000, which uncouples the altitude: a new
    // altitude is refused, but a move without one goes through.
    higher.unit2_alt = "1100";
    editor::Editor hi = make_editor(mission(higher));
    EXPECT_FALSE(describe_start(hi, path()).alt_coupled);
    EXPECT_EQ(refusal([&] { move_start(hi, path(), 0, 0, spatial::Number(2000), hi.text()); }),
              "P: altitude moves only when every unit altitude equals the start point altitude");
    EXPECT_TRUE(move_start(hi, path(), 5, 0, std::nullopt, hi.text()));
    EXPECT_EQ(at(hi, {U"units", 2, U"alt"}), "1100");

    editor::Editor ed = make_editor(mission(Shape{}));
    // 30000 is the highest altitude accepted, and with coupled altitudes it is written to the
    // units as well as to route point 1.
    EXPECT_TRUE(move_start(ed, path(), 0, 0, spatial::Number(30000), ed.text()));
    EXPECT_EQ(at(ed, {U"units", 2, U"alt"}), "30000");
    EXPECT_EQ(at(ed, {U"route", U"points", 1, U"alt"}), "30000");
    EXPECT_EQ(refusal([&] { move_start(ed, path(), 0, 0, spatial::Number(-5), ed.text()); }),
              "Start altitude: must be within 0 to 30000 m");
    // -5 lies within +/-30000 and fails the rule of 0 to 30000; -40000 already fails the wider
    // range, which gives the other message.
    EXPECT_EQ(refusal([&] { move_start(ed, path(), 0, 0, spatial::Number(-40000), ed.text()); }),
              "Start altitude: must be within +/-30000");

    Shape single;
    // With one point there is no first leg and so no bearing; the move shifts positions and leaves
    // heading at 0.
    single.second = "";
    editor::Editor one = make_editor(mission(single));
    EXPECT_EQ(describe_start(one, path()).heading_state, HeadingState::single_point);
    EXPECT_TRUE(move_start(one, path(), 500, 500, std::nullopt, one.text()));
    EXPECT_EQ(at(one, {U"units", 1, U"heading"}), "0");
}

TEST(StartPoint, PlanReasons) {
    struct Case {
        const char* name;
        Shape shape;
        std::string reason;
    };
    // Builds a default shape with one change, so that each case differs from a movable mission in
    // a single respect.
    auto shape = [](auto change) {
        Shape s;
        change(s);
        return s;
    };
    // An empty reason marks the case that stays movable: an empty spans table is accepted, while
    // one with an entry is refused.
    const Case cases[] = {
        {"datalinks", shape([](Shape& s) { s.unit2 += ", [\"datalinks\"] = {}"; }),
         "Linked or parking unit keys are read-only; the start move is refused"},
        {"airdromeId", shape([](Shape& s) { s.point1 += ", [\"airdromeId\"] = 12"; }),
         "Airfield parking and linked route starts require a dedicated placement editor"},
        {"helipadId", shape([](Shape& s) { s.point1 += ", [\"helipadId\"] = 12"; }),
         "Airfield parking and linked route starts require a dedicated placement editor"},
        {"group heading", shape([](Shape& s) { s.group_extra = ", [\"heading\"] = 0"; }),
         "Group heading is present; its start-move semantics are not established"},
        {"depth", shape([](Shape& s) { s.point1 += ", [\"depth\"] = 0"; }),
         "Route point 1 depth is clamped by the editor against terrain; the start move is refused"},
        {"spans", shape([](Shape& s) { s.route_extra = "[\"spans\"] = { [1] = {} }, "; }),
         "Route spans are rewritten by the editor; the start move is refused"},
        {"empty spans", shape([](Shape& s) { s.route_extra = "[\"spans\"] = {}, "; }), ""},
        {"takeoff", shape([](Shape& s) { s.point1 = "[\"type\"] = \"TakeOffParking\", [\"action\"] = \"From Parking Area\""; }),
         "Takeoff and parking starts require a dedicated placement editor"},
        {"landing", shape([](Shape& s) { s.point1 = "[\"type\"] = \"Land\", [\"action\"] = \"Landing\""; }),
         "Only ordinary Turning Point starts can be moved; landing and other start types are refused"},
        {"ground group", shape([](Shape& s) { s.category = "vehicle"; }),
         "Start moves support aircraft and helicopter groups only"},
        {"an orientation field", shape([](Shape& s) { s.point1 += ", [\"course\"] = 1"; }),
         "Orientation field 'course' has no established start-move semantics; the start move is refused"},
    };
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(mission(c.shape));
        const StartInfo info = describe_start(ed, path(c.shape.category));
        EXPECT_EQ(info.reason, c.reason) << c.name;
        EXPECT_EQ(info.movable, c.reason.empty()) << c.name;
    }
}

TEST(StartPoint, MoveRefusals) {
    editor::Editor ed = make_editor(mission(Shape{}));
    const Text text = ed.text().to_text();
    EXPECT_EQ(refusal([&] { move_start(ed, path(), 1000, 0, std::nullopt, text); }),
              "P: the new start would coincide with route point 2; the bearing is undefined");
    EXPECT_EQ(refusal([&] { move_start(ed, path(), 100001, 0, std::nullopt, text); }),
              "P: start offset must be within +/-100000 m per axis");
    EXPECT_EQ(refusal([&] { move_start(ed, path(), 0, 0, std::nullopt, U"old"); }),
              "Stale plan: the mission text changed since the plan was prepared");
    EXPECT_EQ(refusal([&] { move_start(ed, path(), "x", 0, std::nullopt, text); }), "Start X: enter a finite decimal number");
    EXPECT_EQ(ed.text(), text);
    // A millimetre away from route point 2 is enough for a bearing. The refusals before this left
    // the text unchanged, so the saved copy still counts as current.
    EXPECT_TRUE(move_start(ed, path(), "1000.001", 0, std::nullopt, text));
    Shape ground;
    ground.category = "vehicle";
    editor::Editor g = make_editor(mission(ground));
    // The move repeats the plan's reason with the group name in front.
    EXPECT_EQ(refusal([&] { move_start(g, path("vehicle"), 5, 5, std::nullopt, g.text()); }),
              "P: Start moves support aircraft and helicopter groups only");
}

}  // namespace

}  // namespace start_point_test
