// Zone add, rename and vertex edits: the new zone's text and container,
// the next free zone ID, name suggestions, the six-places input rule, the
// polygon centre and enclosing radius, the rename's reference refusal and
// labels, vertex moves and the always-refused vertex count edits; plus a
// sweep over the real missions with undo restoring the exact text.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/testdata.hpp"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/mission/zones_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace zones_edit_test {

namespace {

using namespace quorvane;
using namespace quorvane::zones;
namespace fs = std::filesystem;

using quorvane_test::refusal;
using quorvane_test::T;

// Builds the editor over an archive made from the given mission text and optional extra members,
// so these tests need no file on disk. The rename test uses `members` to put a dictionary next to
// the mission.
editor::Editor make_editor(std::string_view mission, const std::vector<std::pair<std::string, std::string>>& members = {}) {
    return editor::Editor(quorvane_test::make_archive(mission, members));
}

std::string u8(const quorvane::CompactText& t) { return t.to_bytes(); }

// The index is the Lua table key, so the first zone is `sel(1)`, while the same zone is element 0
// of what `describe_zones` returns.
Selector sel(int index) { return Selector{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index}; }

using Pairs = std::vector<std::pair<Number, Number>>;

// The side is text so that the zone code sees an exact decimal and not a binary double. The ring
// is left open: the last corner does not repeat the first, because a repeated vertex is refused as
// not distinct.
Pairs square(const char* side) { return {{"0", "0"}, {side, "0"}, {side, side}, {"0", side}}; }

// `zones` and `rest` are pasted in unchanged, so each entry must bring its own trailing comma and
// newline. `rest` lands in the mission root as a sibling of `triggers`, which is where the
// reference and coalition cases need it.
std::string zones_mission(const std::string& zones, const std::string& rest = "") {
    return "mission = {\n    triggers = {\n        zones = {\n" + zones + "        },\n    },\n" + rest + "}";
}

// The name goes between the quotes without escaping, so it must hold no quote or backslash.
std::string circle(int index, int id, const std::string& name) {
    return "            [" + std::to_string(index) + "] = { zoneId = " + std::to_string(id) + ", name = \"" + name +
           "\", x = 0, y = 0, radius = 100 },\n";
}

// The default four vertices are the square from (0, 0) to (100, 100), whose mean is the stored
// centre (50, 50). `vertices` may be at most 5, the length of the two coordinate arrays. The fifth
// point (-50, 50) gives a readable polygon that is over the four-vertex editing limit.
std::string quad(int index, int id, const std::string& name, int vertices = 4) {
    const char* xs[] = {"0", "100", "100", "0", "-50"};
    const char* ys[] = {"0", "0", "100", "100", "50"};
    std::string v;
    for (int i = 0; i < vertices; ++i) {
        v += "[" + std::to_string(i + 1) + "] = { x = " + xs[i] + ", y = " + ys[i] + " }, ";
    }
    return "            [" + std::to_string(index) + "] = { zoneId = " + std::to_string(id) + ", name = \"" + name +
           "\", type = 2, x = 50, y = 50, radius = 80, verticies = { " + v + "} },\n";
}

TEST(AddZone, FirstCircleCreatesTheContainersAtTheEndOfTheRoot) {
    // The root's last field has no trailing comma. The insert therefore has to add one after `23`
    // before the new `triggers` field, or the result would not be valid Lua; the expected text
    // below pins that comma.
    editor::Editor ed = make_editor("mission = {\n    version = 23\n}");
    const std::string before = u8(ed.text());
    // The arguments mix text and integers on purpose: both turn into the same plain decimal
    // spelling, `x = 10.5, y = 20`, in the inserted entry.
    EXPECT_EQ(add_circle_zone(ed, U"Alpha", "10.5", 20, 50), sel(1));
    EXPECT_EQ(u8(ed.text()),
              "mission = {\n    version = 23,\n\ntriggers = { zones = { [1] = { zoneId = 1, name = \"Alpha\", radius = 50, "
              "color = { 1, 1, 1, 0.15 }, x = 10.5, y = 20, hidden = false, properties = {}, type = 0, heading = 0 } "
              "} },\n}");
    EXPECT_EQ(ed.undo_label(), "Add circle trigger zone Alpha");
    // Creating both containers and the zone is a single history step, so one undo is enough to get
    // back the original bytes, including the missing comma.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(u8(ed.text()), before);

    // `triggers` without `zones`, and a container key that holds nil.
    editor::Editor ed2 = make_editor("mission = { triggers = { }, }");
    EXPECT_EQ(add_circle_zone(ed2, U"A", 0, 0, 5), sel(1));
    EXPECT_EQ(u8(ed2.text()),
              "mission = { triggers = { \nzones = { [1] = { zoneId = 1, name = \"A\", radius = 5, color = { 1, 1, 1, "
              "0.15 }, x = 0, y = 0, hidden = false, properties = {}, type = 0, heading = 0 } },\n}, }");
    editor::Editor ed3 = make_editor("mission = { triggers = nil }");
    add_circle_zone(ed3, U"A", 0, 0, 5);
    // Lua treats a key holding nil as absent, so the add has to succeed here as well. The check is
    // on the zone that can be read back, not on the exact text that replaces the nil.
    EXPECT_EQ(describe_zones(ed3).size(), 1u);
}

TEST(AddZone, PolygonCentreRadiusAndText) {
    editor::Editor ed = make_editor(zones_mission(circle(1, 4, "Old")));
    // The new index is 2, one past the existing entry, and the ID is 5, one past the existing ID
    // 4. Index and ID are counted separately.
    EXPECT_EQ(add_polygon_zone(ed, U"Sq", square("10")), sel(2));
    const std::vector<ZoneInfo> zones = describe_zones(ed);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[1].id, 5);
    EXPECT_EQ(to_text(zones[1].shape), "polygon");
    EXPECT_EQ(zones[1].read_only_reason, "");
    // The centre is the mean of the vertices: (0 + 10 + 10 + 0) / 4 = 5 on both axes.
    EXPECT_EQ(zones[1].fields[0].value, "5");
    EXPECT_EQ(zones[1].fields[1].value, "5");
    // The radius is the distance from the centre (5, 5) to a corner, sqrt(50) = 7.0710678...,
    // written with six places as 7.071068. Rounding it down would leave the corners just outside
    // the circle.
    EXPECT_NE(u8(ed.text()).find("\n[2] = { zoneId = 5, name = \"Sq\", radius = 7.071068, color = { 1, 1, 1, 0.15 }, "
                                 "x = 5, y = 5, hidden = false, properties = {}, type = 2, heading = 0, verticies = { "
                                 "[1] = { x = 0, y = 0 }, [2] = { x = 10, y = 0 }, [3] = { x = 10, y = 10 }, [4] = { "
                                 "x = 0, y = 10 } } },\n}"),
              std::string::npos);
    EXPECT_EQ(ed.undo_label(), "Add polygon trigger zone Sq");

    // A square with side 7 has its corners 7 / 2 * sqrt(2) = 4.95 m from the centre, just under
    // the 5 m minimum. Side 7.1 gives 5.02 m, which is the figure the message quotes.
    EXPECT_EQ(refusal([&] { add_polygon_zone(ed, U"Small", square("7")); }),
              "Polygon radius limit: the farthest vertex must be at least 5 m and at most 1000000 m from the "
              "vertex-mean center (a square needs sides of about 7.1 m or more)");
}

TEST(AddZone, CentreAndRadiusArithmetic) {
    using decimal::Decimal;
    // The parse result is dereferenced without a check, so the literals passed in must be valid
    // decimals.
    const auto D = [](const char* s) { return *Decimal::parse(std::string_view(s)); };
    const std::vector<detail::Point> tiny = {
        {D("0"), D("0")}, {D("0.000002"), D("0")}, {D("0"), D("0")}, {D("0"), D("0")}};
    // Means of 0.0000005 and 0.0000015 round half to even.
    EXPECT_EQ(detail::_vertex_center(tiny).first, D("0"));
    // Here the x sum 0.000006 over 4 lies midway between 0.000001 and 0.000002, and the even digit
    // wins. Rounding half up would break the first case (0.000001 instead of 0), while cutting off
    // would break this one (0.000001), so both cases are needed.
    const std::vector<detail::Point> tiny3 = {
        {D("0"), D("0")}, {D("0.000006"), D("0")}, {D("0"), D("0")}, {D("0"), D("0")}};
    EXPECT_EQ(detail::_vertex_center(tiny3).first, D("0.000002"));
    // A root that is exact stays; an inexact one rounds up.
    EXPECT_EQ(lua::format_decimal(
                  detail::_enclosing_radius({D("0"), D("0")}, std::vector<detail::Point>{{D("3"), D("4")}})),
              U"5");
    EXPECT_EQ(lua::format_decimal(
                  detail::_enclosing_radius({D("5"), D("5")}, std::vector<detail::Point>{{D("0"), D("0")}})),
              U"7.071068");
    // The second argument is the precision in significant digits: ten digits of 1.41421356237...
    // give 1.414213562. With 128 digits the exact root of 0.01 still prints as 0.1, without
    // padding zeros.
    EXPECT_EQ(lua::format_decimal(Decimal::sqrt(D("2"), 10)), U"1.414213562");
    EXPECT_EQ(lua::format_decimal(Decimal::sqrt(D("0.01"), 128)), U"0.1");
}

TEST(AddZone, InputRule) {
    // The double 0.1 must be read by its short decimal form, since its full binary expansion has
    // far more than six places. Zeros past the sixth place do no harm, as in `1.0000000`.
    // Exponents of twenty digits do not fit in 64 bits, yet they must end in the ordinary refusal,
    // or in 0 when the digits are zero.
    const struct {
        Number value;
        std::string expected;  // plain text, or the refusal
    } cases[] = {
        {0.1, "0.1"},
        {1e-07, "Zone X: use a finite value with at most 6 decimal places"},
        {"0.0000001", "Zone X: use a finite value with at most 6 decimal places"},
        {"1.0000000", "1"},
        {" -2.5 ", "-2.5"},
        {"0e500", "0"},
        {"1e-999999999", "Zone X: use a finite value with at most 6 decimal places"},
        {"1e200", "Zone X: use a finite value with at most 6 decimal places"},
        {"1e99999999999999999999", "Zone X: use a finite value with at most 6 decimal places"},
        {"-2.5E-99999999999999999999", "Zone X: use a finite value with at most 6 decimal places"},
        {"0e99999999999999999999", "0"},
        {"1e+9x", "Zone X: enter a finite decimal number"},
        {"abc", "Zone X: enter a finite decimal number"},
        {"1e", "Zone X: enter a finite decimal number"},
        {std::string(129, '1').c_str(), "Zone X: enter a finite decimal number"},
        {mpz_class("123"), "123"},
        {std::nan(""), "Zone X: enter a finite decimal number"},
    };
    // Accepted values and refusals are folded into one string, so a single table covers both. Only
    // `EditorError` is caught; another exception type escapes the loop and fails the test.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = u8(lua::format_decimal(detail::_decimal_input(c.value, "Zone X")));
        } catch (const editor::EditorError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
    // The result is held at six places, as 1.500000, even when fewer were typed. The table above
    // does not show this because the formatted text drops trailing zeros.
    EXPECT_EQ(detail::_decimal_input("1.5", "L").exponent(), -6);
}

TEST(AddZone, Refusals) {
    editor::Editor ed = make_editor(zones_mission(circle(1, 1, "Alpha")));
    const std::string stale = "Stale plan: the mission text changed since the plan was prepared";
    // The calls share one editor, so each refusal has to leave the text alone for the next to mean
    // anything. In the bounds case x + radius = 9999995 + 10 = 10000005 passes the limit although
    // the centre itself is inside it. The crossing polygon ends at (0, 20) because with (0, 10)
    // its signed area would cancel to zero and a different message would come first.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { add_circle_zone(ed, U"B", 0, 0, 10, TextView(U"mission = {}")); }, stale},
        {[&] { add_circle_zone(ed, U"", 0, 0, 10); }, "Name must be 1\u2013120 characters without control characters"},
        {[&] { add_circle_zone(ed, U"Alpha", 0, 0, 10); }, "Zone name is already in use; choose another name"},
        {[&] { add_circle_zone(ed, U"B", "10000001", 0, 10); }, "Zone X: coordinates must be within +/-10000000 m"},
        {[&] { add_circle_zone(ed, U"B", 0, 0, "4.999999"); }, "Zone radius must be within 5 to 1000000 m"},
        {[&] { add_circle_zone(ed, U"B", 9999995, 0, 10); },
         "The entire circle must remain within the application coordinate bounds"},
        {[&] { add_polygon_zone(ed, U"B", Pairs{{0, 0}, {10, 0}, {10, 10}}); },
         "Polygon zones must have exactly 4 vertices. " + std::string(VERTEX_LIMIT_REASON)},
        {[&] { add_polygon_zone(ed, U"B", Pairs{{0, 0}, {10, 0}, {10, 10}, {0, 0}}); },
         "Polygon vertices must be distinct; do not repeat the first vertex"},
        {[&] { add_polygon_zone(ed, U"B", Pairs{{0, 0}, {10, 10}, {10, 0}, {0, 20}}); },
         "Polygon edges must not cross, overlap or touch nonadjacent edges"},
        {[&] { add_polygon_zone(ed, U"B", Pairs{{0, 0}, {"-10000001", 0}, {10, 10}, {0, 10}}); },
         "Polygon vertex X: coordinates must be within +/-10000000 m"},
    };
    const std::string before = u8(ed.text());
    for (const auto& c : cases) EXPECT_EQ(refusal(c.call), c.message);
    EXPECT_EQ(u8(ed.text()), before);
    // Equal text alone would not rule out an edit that was made and then reverted, so the history
    // is checked as well.
    EXPECT_FALSE(ed.can_undo());
    // An absent guard is skipped; a current one passes.
    add_circle_zone(ed, U"B", 0, 0, 10, ed.text());
    EXPECT_TRUE(ed.can_undo());
}

TEST(NextZoneId, PastZonesNavPointsAndReferences) {
    // The candidates are zone IDs up to 9, a navigation point with ID 20 and a rule naming zone
    // 31. In the `linkChildrenTZone` list the fraction 3.5 and the string "40" are not counted as
    // IDs; counting the string would make the next ID 41.
    const std::string rest =
        "    coalition = { blue = { nav_points = { [1] = { id = 20 } } }, red = { } },\n"
        "    trigrules = { [1] = { rules = { [1] = { zone = 31, predicate = \"c_unit_in_zone\" } } } },\n"
        "    other = { linkChildrenTZone = { 7, 3.5, \"40\" } },\n";
    editor::Editor ed = make_editor(zones_mission(circle(1, 5, "a") + circle(2, 9, "b") + circle(3, 2, "c"), rest));
    // 31 + 1 = 32. The unused numbers below the highest one, such as 1 or 3, are not handed out,
    // because the search goes past the maximum and does not fill gaps.
    EXPECT_EQ(detail::_next_zone_id(ed), 32);
    EXPECT_EQ(zone_add_reason(ed), "");
    add_circle_zone(ed, U"d", 0, 0, 10);
    EXPECT_EQ(describe_zones(ed).back().id, 32);

    // These are states in which no ID can be chosen with certainty, so adding is refused before
    // anything is written. 2147483647 is the largest signed 32-bit value; whether a zone or just a
    // stray `zoneId` elsewhere holds it, there is no next number.
    const struct {
        std::string mission;
        std::string reason;
    } cases[] = {
        {zones_mission("            [1] = { name = \"x\" },\n"),
         "Existing trigger zones need positive integer zoneId values before a zone can be added"},
        {zones_mission("", "    coalition = 5,\n"), "Existing coalition field must be a table"},
        {zones_mission("", "    coalition = { blue = 5 },\n"), "Existing coalition sides must be tables"},
        {zones_mission("", "    coalition = { blue = { nav_points = { a = {} } } },\n"),
         "Existing nav_points must be a table with positive integer indices"},
        {zones_mission("", "    coalition = { blue = { nav_points = { [1] = { id = 0 } } } },\n"),
         "Existing navigation points need positive integer id values before a zone can be added"},
        {zones_mission(circle(1, 2147483647, "a")), "No free zoneId remains"},
        {zones_mission("", "    t = { zoneId = 2147483647 },\n"), "No free zoneId remains"},
        {"mission = { triggers = 5 }", "Existing triggers field must be a table"},
    };
    for (const auto& c : cases) {
        editor::Editor e = make_editor(c.mission);
        // The reason query and the add itself must agree. A caller can then ask `zone_add_reason`
        // first and show the same text that the refusal would carry.
        EXPECT_EQ(zone_add_reason(e), c.reason) << c.mission;
        EXPECT_EQ(refusal([&] { add_circle_zone(e, U"new", 0, 0, 10); }), c.reason);
    }
}

TEST(SuggestZoneName, EditorSpelling) {
    // The names are picked so that each suggestion below takes another path: a free name, a taken
    // name whose first suffix is taken too, a taken name that already ends in a number, and a
    // taken name at the length limit.
    editor::Editor ed = make_editor(zones_mission(circle(1, 1, "Alpha") + circle(2, 2, "Alpha-1") +
                                                  circle(3, 3, "Bravo-7") + circle(4, 4, std::string(120, 'Z'))));
    EXPECT_EQ(suggest_unique_zone_name(ed, U"Charlie"), U"Charlie");
    EXPECT_EQ(suggest_unique_zone_name(ed, U"Alpha"), U"Alpha-2");
    // The existing `-7` is cut off and counting restarts at 1 on the stem, so the answer is
    // neither `Bravo-7-1` nor `Bravo-8`.
    EXPECT_EQ(suggest_unique_zone_name(ed, U"Bravo-7"), U"Bravo-1");
    const Text long_name = suggest_unique_zone_name(ed, Text(120, U'Z'));
    // 120 characters plus `-1` make 122. The suggestion is not shortened to fit, so the add that
    // follows refuses it; callers have to expect that a suggested name can be too long.
    EXPECT_EQ(long_name.size(), 122u);
    EXPECT_EQ(refusal([&] { add_circle_zone(ed, long_name, 0, 0, 10); }),
              "Name must be 1\u2013120 characters without control characters");
    EXPECT_EQ(refusal([&] { suggest_unique_zone_name(ed, U"a\nb"); }),
              "Name must be 1\u2013120 characters without control characters");
}

// ZoneA occurs three times outside its declaration: in two message texts, which count as plain
// text, and in one compiled condition, which counts as script. The doubled escapes leave `\"` in
// the Lua source, so the condition string itself contains quotes around the name.
std::string rename_fixture() {
    return zones_mission(circle(1, 1, "ZoneA") + circle(2, 2, "ZoneB"),
                         "    trigrules = { [1] = { actions = { [1] = { predicate = \"a_out_text_delay\", text = "
                         "\"go to ZoneA now\" }, [2] = { predicate = \"a_out_text_delay\", text = \"leave ZoneA "
                         "soon\" } } } },\n"
                         "    trig = { conditions = { [1] = \"return(c_unit_in_zone(\\\"ZoneA\\\"))\" } },\n");
}

TEST(RenameZone, ReferenceRefusalAndLabels) {
    editor::Editor ed = make_editor(rename_fixture());
    // The exception is caught by hand because the test also looks at its `scans`, which hold one
    // result for the old name and one for the new.
    try {
        rename_zone(ed, sel(1), U"ZoneC");
        FAIL() << "no refusal";
    } catch (const ZoneNameReferenceError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Zone rename refused: the current name occurs outside its declaration (trigger (plain text): 2, "
                  "trigger_script (blocking): 1). Scripts and other members are never rewritten automatically; pass "
                  "acknowledge_references=True to rename while leaving those references unchanged.");
        EXPECT_TRUE(e.scans.contains("old"));
        EXPECT_TRUE(e.scans.contains("new"));
    }
    EXPECT_FALSE(ed.can_undo());
    // With the acknowledgement the same rename goes through and changes the declaration alone. The
    // label mentions script references because one of the hits is in a script; with text hits
    // only, it says text references, as the `Gate` case below shows.
    rename_zone(ed, sel(1), U"ZoneC", true);
    EXPECT_EQ(ed.undo_label(), "Rename trigger zone ZoneA \u2192 ZoneC (script references not updated)");
    EXPECT_EQ(describe_zones(ed)[0].name, U"ZoneC");
    const std::string renamed = u8(ed.text());
    EXPECT_NE(renamed.find("name = \"ZoneC\""), std::string::npos);
    EXPECT_NE(renamed.find("go to ZoneA now"), std::string::npos);

    // Only plain-text hits.
    editor::Editor plain = make_editor(zones_mission(
        circle(1, 1, "Gate"), "    trigrules = { [1] = { actions = { [1] = { predicate = \"a_out_text_delay\", text = "
                              "\"the Gate opens\" } } } },\n"));
    EXPECT_EQ(refusal<ZoneNameReferenceError>([&] { rename_zone(plain, sel(1), U"Door"); }),
              "Zone rename refused: the current name occurs outside its declaration (trigger (plain text): 1). "
              "Scripts and other members are never rewritten automatically; pass acknowledge_references=True to "
              "rename while leaving those references unchanged.");
    // Plain-text hits need the acknowledgement just as script hits do; what differs is the wording
    // of the undo label.
    rename_zone(plain, sel(1), U"Door", true);
    EXPECT_EQ(plain.undo_label(), "Rename trigger zone Gate \u2192 Door (text references not updated)");

    // A name found only in the simulator's dictionary copies of names.
    editor::Editor mirror =
        make_editor(zones_mission(circle(1, 1, "Echo")),
                    {{"l10n/DEFAULT/dictionary", "dictionary = { [\"DictKey_GroupName_5\"] = \"Echo\" }"}});
    // No acknowledgement is passed, yet the rename succeeds and its label has no suffix. The equal
    // string under the `DictKey_GroupName_5` key is therefore not counted as a reference to the
    // zone.
    rename_zone(mirror, sel(1), U"Fox");
    EXPECT_EQ(mirror.undo_label(), "Rename trigger zone Echo \u2192 Fox");
}

TEST(RenameZone, Refusals) {
    editor::Editor ed = make_editor(zones_mission(circle(1, 1, "ZoneA") + circle(2, 2, "ZoneB") +
                                                  "            [3] = { zoneId = 3, name = 5, x = 0, y = 0, radius = 10 },\n"));
    // Renaming a zone to the name it already has is accepted and records no step. It must not run
    // into the check for names in use by finding the zone itself.
    rename_zone(ed, sel(1), U"ZoneA");
    EXPECT_FALSE(ed.can_undo());
    // Zone 3 has the number 5 as its name, which can be read but not renamed. The selector case
    // lacks the `zones` part of the path, and index 4 is one past the last zone.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { rename_zone(ed, sel(1), U"Z", false, TextView(U"x")); },
         "Stale plan: the mission text changed since the plan was prepared"},
        {[&] { rename_zone(ed, Selector{lua::LuaKey(U"triggers"), 1}, U"Z"); },
         "Zone selector must be a (triggers, zones, index) path"},
        {[&] { rename_zone(ed, sel(4), U"Z"); }, "Selected zone no longer exists"},
        {[&] { rename_zone(ed, sel(3), U"Z"); }, "Existing zone name must be a string"},
        {[&] { rename_zone(ed, sel(1), Text(121, U'a')); },
         "Name must be 1\u2013120 characters without control characters"},
        // Refused before any scan would find ZoneB's own declaration.
        {[&] { rename_zone(ed, sel(1), U"ZoneB"); }, "Zone name is already in use; choose another name"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.call), c.message);
    EXPECT_FALSE(ed.can_undo());
}

TEST(VertexEdits, MoveRecentresAndKeepsTheRadius) {
    editor::Editor ed = make_editor(zones_mission(quad(1, 1, "Q")));
    const std::string before = u8(ed.text());
    // Vertex 3 is already at (100, 100), so this call changes nothing and must not leave an empty
    // undo step.
    move_polygon_vertex(ed, sel(1), 3, 100, 100);
    EXPECT_FALSE(ed.can_undo());
    move_polygon_vertex(ed, sel(1), 3, "120", "100.5", ed.text());
    EXPECT_EQ(ed.undo_label(), "Move vertex 3 of Q");
    const std::string after = u8(ed.text());
    EXPECT_NE(after.find("[3] = { x = 120, y = 100.5 }"), std::string::npos);
    // The stored centre follows the new mean: x = (0 + 100 + 120 + 0) / 4 = 55 and y = (0 + 0 +
    // 100.5 + 100) / 4 = 50.125. The radius stays at 80 even though the moved vertex is now about
    // 82.2 m from that centre.
    EXPECT_NE(after.find("x = 55, y = 50.125, radius = 80"), std::string::npos);
    // The undo also puts vertex 3 back, so the crossing case below starts from the plain square.
    // With vertex 3 at (50, -10), the edge from there to (0, 100) cuts the bottom edge near x =
    // 45.5.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(u8(ed.text()), before);
    // A move that makes the polygon cross itself.
    EXPECT_EQ(refusal([&] { move_polygon_vertex(ed, sel(1), 3, 50, -10); }),
              "Polygon edges must not cross, overlap or touch nonadjacent edges");
}

// Missions written elsewhere store coordinates with ten or more decimals. A
// coordinate handed back as stored keeps its literal byte for byte, so a
// move along one axis is not refused for the other; a changed coordinate
// still follows the six-places rule.
TEST(VertexEdits, ACoordinateGivenBackAsStoredKeepsItsLiteral) {
    const std::string fine_y = "100.123456789012";
    const std::string mission = zones_mission(
        "            [1] = { zoneId = 1, name = \"Q\", type = 2, x = 50, y = 50, radius = 80, verticies = { "
        "[1] = { x = 0, y = 0 }, [2] = { x = 100, y = 0 }, [3] = { x = 100.000000000000, y = " +
        fine_y + " }, [4] = { x = 0, y = 100 } } },\n");
    // What counts as "given back as stored" is decided by value and not by spelling: the second
    // row adds spaces and a thirteenth decimal, a zero, and the third passes decimals in place of
    // text. In all three rows the literal in the file has to survive.
    const struct {
        const char* what;
        Number x;
        Number y;
    } kept[] = {
        {"texts", Number("120"), Number(fine_y)},
        {"text with spaces and a trailing zero", Number("120"), Number(" " + fine_y + "0 ")},
        {"decimals", Number(*decimal::Decimal::parse(std::string_view("120"))),
         Number(*decimal::Decimal::parse(std::string_view(fine_y)))},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.what);
        editor::Editor ed = make_editor(mission);
        ASSERT_TRUE(move_polygon_vertex(ed, sel(1), 3, c.x, c.y, ed.text()));
        const std::string after = u8(ed.text());
        EXPECT_NE(after.find("[3] = { x = 120, y = " + fine_y + " }"), std::string::npos) << after;
        // The centre is computed and so does get rounded to six places: (0 + 0 + 100.123456789012
        // + 100) / 4 = 50.030864197..., written as 50.030864.
        EXPECT_NE(after.find("x = 55, y = 50.030864, radius = 80"), std::string::npos) << after;
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(u8(ed.text()), mission);
    }
    editor::Editor ed = make_editor(mission);
    // Both coordinates as stored: nothing moves, nothing is recorded (the
    // x literal keeps its twelve zeros).
    EXPECT_FALSE(move_polygon_vertex(ed, sel(1), 3, "100", Number(fine_y)));
    EXPECT_FALSE(ed.can_undo());
    EXPECT_EQ(u8(ed.text()), mission);
    // A changed coordinate is held to the rule, also next to a kept one.
    EXPECT_EQ(refusal([&] { move_polygon_vertex(ed, sel(1), 3, "120", "100.1234567"); }),
              "Vertex Y: use a finite value with at most 6 decimal places");
    EXPECT_EQ(refusal([&] { move_polygon_vertex(ed, sel(1), 3, "100.1234567", Number(fine_y)); }),
              "Vertex X: use a finite value with at most 6 decimal places");
    // The stored value of another vertex is no pass.
    EXPECT_EQ(refusal([&] { move_polygon_vertex(ed, sel(1), 4, "0", Number(fine_y)); }),
              "Vertex Y: use a finite value with at most 6 decimal places");
    EXPECT_FALSE(ed.can_undo());
}

TEST(VertexEdits, Refusals) {
    // Each zone stands for one obstacle: `Q` is valid, `Five` is over the vertex limit, `C` is a
    // circle, and `Bow` crosses itself already as stored. For `Bow` the refusal starts with the
    // zone's name, since the fault lies in the stored shape and not in the new coordinates.
    editor::Editor ed = make_editor(zones_mission(
        quad(1, 1, "Q") + quad(2, 2, "Five", 5) + circle(3, 3, "C") +
        "            [4] = { zoneId = 4, name = \"Bow\", type = 2, x = 5, y = 5, radius = 80, verticies = { [1] = { x "
        "= 0, y = 0 }, [2] = { x = 10, y = 10 }, [3] = { x = 10, y = 0 }, [4] = { x = 0, y = 20 } } },\n"));
    const std::string count_reason(VERTEX_COUNT_REASON);
    // An empty guard text is still a guard and is refused as stale, unlike a guard that is left
    // out. For deletion the stale check comes before the count refusal. Vertex numbers run from 1
    // to 4 here, so both 0 and 5 are outside.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { move_polygon_vertex(ed, sel(1), 1, 1, 1, TextView(U"")); },
         "Stale plan: the mission text changed since the plan was prepared"},
        {[&] { move_polygon_vertex(ed, sel(9), 1, 1, 1); }, "Selected zone no longer exists"},
        {[&] { move_polygon_vertex(ed, sel(2), 1, 1, 1); }, "Five: " + std::string(VERTEX_LIMIT_REASON)},
        {[&] { move_polygon_vertex(ed, sel(3), 1, 1, 1); }, "C: only polygon zones have vertices"},
        {[&] { move_polygon_vertex(ed, sel(4), 1, 1, 1); },
         "Bow: Polygon edges must not cross, overlap or touch nonadjacent edges"},
        {[&] { move_polygon_vertex(ed, sel(1), 5, 1, 1); }, "Vertex index must be an existing 1-based vertex number"},
        {[&] { move_polygon_vertex(ed, sel(1), 0, 1, 1); }, "Vertex index must be an existing 1-based vertex number"},
        {[&] { move_polygon_vertex(ed, sel(1), 1, "0.0000001", 1); },
         "Vertex X: use a finite value with at most 6 decimal places"},
        {[&] { move_polygon_vertex(ed, sel(1), 1, 1, "y"); }, "Vertex Y: enter a finite decimal number"},
        {[&] { move_polygon_vertex(ed, sel(1), 1, "-10000001", 0); },
         "Polygon vertex X: coordinates must be within +/-10000000 m"},
        {[&] { insert_polygon_vertex(ed, sel(3), 1, 0, 0); }, "C: only polygon zones have vertices"},
        {[&] { insert_polygon_vertex(ed, sel(1), 1, 0, 0); }, "Q: " + count_reason},
        {[&] { delete_polygon_vertex(ed, sel(2), 1); }, "Five: " + count_reason},
        {[&] { delete_polygon_vertex(ed, sel(1), 1, TextView(U"")); },
         "Stale plan: the mission text changed since the plan was prepared"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.call), c.message);
    EXPECT_FALSE(ed.can_undo());
}

// Every quad zone of the real missions: a vertex move is one step and its
// undo restores the exact text. Every mission: a new circle gets the next
// free zone ID past the zones, navigation points and zone references, and
// undo restores the exact text. One test per mission, so they run side by
// side.
class ZonesEditRealData : public testing::TestWithParam<fs::path> {};

TEST_P(ZonesEditRealData, VertexMovesAndAddUndoExactly) {
    // The editor is created inside the `try` but used after it, hence the optional. A mission that
    // cannot be opened skips this test and does not fail it.
    std::optional<editor::Editor> ed;
    try {
        ed.emplace(editor::Editor::open(GetParam()));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "not opened: " << e.what();
    }
    // This is a separate copy of the text, because the comparisons below need the state from
    // before the edits.
    const Text original = ed->text().to_text();
    const std::vector<ZoneInfo> zones = describe_zones(*ed);
    for (const ZoneInfo& zone : zones) {
        if (zone.shape != ZoneShape::polygon || !zone.can_edit_vertices()) continue;
        SCOPED_TRACE(u8(zone.name));
        // Move vertex 1 one metre along x (inputs carry at most six places);
        // a refused move (the shape would become invalid) changes nothing.
        const auto six = [](const std::string& v) { return decimal::Decimal::parse(v)->quantize(-6); };
        // The metre is added after the cut to six places, so x passes the input rule. y is cut as
        // well, which means a stored y with more decimals may change slightly in the same move.
        const Number x(six(zone.vertices[0].first) + decimal::Decimal(1));
        const Number y(six(zone.vertices[0].second));
        try {
            move_polygon_vertex(*ed, zone.selector, 1, x, y, ed->text());
        } catch (const editor::EditorError&) {
            // A refusal must be free of side effects. The loop then goes on with the next zone,
            // which relies on the text being the original again at the start of each round.
            ASSERT_EQ(ed->text(), original);
            continue;
        }
        ASSERT_EQ(ed->undo_label(), "Move vertex 1 of " + u8(zone.name));
        ASSERT_TRUE(ed->undo());
        ASSERT_EQ(ed->text(), original);
    }
    // This comes after the vertex loop, so a mission that takes no new zones has still had its
    // vertex moves checked before the test is marked as skipped.
    const std::string reason = zone_add_reason(*ed);
    if (!reason.empty()) GTEST_SKIP() << "zones cannot be added: " << reason;
    const std::int64_t id = detail::_next_zone_id(*ed);
    // A zone without a readable ID counts as 0 here, and any positive new ID passes against it.
    for (const ZoneInfo& zone : zones) EXPECT_GT(id, zone.id.value_or(0));
    const Text name = suggest_unique_zone_name(*ed, U"Quorvane test zone");
    const Selector added = add_circle_zone(*ed, name, "1234.5", -2000, 500, ed->text());
    const std::vector<ZoneInfo> after = describe_zones(*ed);
    ASSERT_EQ(after.size(), zones.size() + 1);
    // The new zone takes the next index, so it has to be the last one described, and the selector
    // returned by the add must point at that same entry.
    EXPECT_EQ(after.back().selector, added);
    EXPECT_EQ(after.back().id, id);
    EXPECT_EQ(after.back().name, name);
    EXPECT_EQ(after.back().read_only_reason, "");
    ASSERT_TRUE(ed->undo());
    ASSERT_EQ(ed->text(), original);
}

std::string mission_name(const testing::TestParamInfo<fs::path>& info) {
    return quorvane_test::mission_case_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Missions, ZonesEditRealData, testing::ValuesIn(quorvane_test::real_mission_files()),
                         mission_name);
// Without mission files the parameter list is empty, and GoogleTest would report the suite as a
// failure of its own. This line lets a checkout without the real missions pass.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ZonesEditRealData);

}  // namespace

}  // namespace zones_edit_test
