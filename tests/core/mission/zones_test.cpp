// Trigger zones: the container checks, the per-zone reasons of the read
// model, polygon validation, the field edits with their history step, and
// the structural deletion reasons; plus a sweep over the real missions.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/testdata.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace zones_test {

namespace {

using namespace quorvane;
using namespace quorvane::zones;
namespace fs = std::filesystem;

using quorvane_test::refusal;
using quorvane_test::T;

// The optional is dereferenced unchecked, so `s` has to be a valid decimal.
decimal::Decimal D(std::string_view s) { return *decimal::Decimal::parse(s); }

editor::Editor make_editor(std::string_view mission) { return editor::Editor(quorvane_test::make_archive(mission)); }

// The `version` field after the zones gives the exact text comparisons something to protect behind
// the edited table. The edit tests build their expected text with this same helper, so they
// compare the whole mission and not just the zone.
std::string with_zones(std::string_view zones) {
    return "mission = {\n    [\"triggers\"] = {\n        [\"zones\"] = {\n" + std::string(zones) +
           "\n        },\n    },\n    [\"version\"] = 23,\n}";
}

// Coordinates and radius are pasted in as raw Lua text. That keeps spellings such as `15.0` or
// `-2e3` and lets a case pass a quoted string where a number belongs. `extra` has to start with
// its own comma.
std::string circle(int index, int id, std::string_view name, std::string_view x = "100", std::string_view y = "200",
                   std::string_view radius = "50", std::string_view extra = "") {
    return "[" + std::to_string(index) + "] = { [\"zoneId\"] = " + std::to_string(id) + ", [\"name\"] = \"" +
           std::string(name) + "\", [\"x\"] = " + std::string(x) + ", [\"y\"] = " + std::string(y) +
           ", [\"radius\"] = " + std::string(radius) + ", [\"color\"] = { 1, 0, 0, 0.15 }" + std::string(extra) +
           " },\n";
}

// The default centre (5, 5) is the mean of `SQUARE`. Vertices are raw Lua text as well, in any
// number, so the same helper makes valid polygons and broken ones. The radius stays 300 whatever
// the vertices are.
std::string polygon(int index, int id, std::string_view name, const std::vector<std::pair<std::string, std::string>>& v,
                    std::string_view x = "5", std::string_view y = "5") {
    std::string s = "[" + std::to_string(index) + "] = { [\"zoneId\"] = " + std::to_string(id) + ", [\"name\"] = \"" +
                    std::string(name) + "\", [\"type\"] = 2, [\"x\"] = " + std::string(x) +
                    ", [\"y\"] = " + std::string(y) + ", [\"radius\"] = 300, [\"verticies\"] = { ";
    for (std::size_t i = 0; i < v.size(); ++i) {
        s += "[" + std::to_string(i + 1) + "] = { [\"x\"] = " + v[i].first + ", [\"y\"] = " + v[i].second + " }, ";
    }
    return s + "}, [\"heading\"] = 0 },\n";
}

const std::vector<std::pair<std::string, std::string>> SQUARE = {{"0", "0"}, {"10", "0"}, {"10", "10"}, {"0", "10"}};

// The path has four parts: the two containers, the 1-based zone index and the field.
// `apply_zone_fields` takes paths of this form, and the field entries of the read model carry
// them.
fields::FieldPath fpath(int index, const char32_t* key) {
    return {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index, lua::LuaKey(key)};
}

TEST(ZoneTable, Containers) {
    // A mission without `triggers`, or with `triggers` but no `zones`, has no zones and is not an
    // error. The refusals below are for containers that exist in the wrong form.
    EXPECT_TRUE(describe_zones(make_editor("mission = { [\"version\"] = 23 }")).empty());
    EXPECT_TRUE(describe_zones(make_editor("mission = { [\"triggers\"] = {} }")).empty());
    // Index 0 already breaks the rule of positive indices. Indices 1 and 3 are each valid, but the
    // gap between them gets the separate message about consecutive numbering.
    const struct {
        std::string mission;
        std::string reason;
    } cases[] = {
        {"mission = { [\"triggers\"] = 5 }", "Existing triggers field must be a table"},
        {"mission = { [\"triggers\"] = { [\"zones\"] = \"x\" } }",
         "Existing triggers.zones must be a table with positive integer indices"},
        {"mission = { [\"triggers\"] = { [\"zones\"] = { [0] = {} } } }",
         "Existing triggers.zones must be a table with positive integer indices"},
        {with_zones(circle(1, 1, "a") + circle(3, 2, "b")), "Trigger-zone indices must be consecutive from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mission);
        const editor::Editor ed = make_editor(c.mission);
        EXPECT_EQ(refusal([&] { describe_zones(ed); }), c.reason);
        // The kept read refuses alike, every time it is read.
        for (int time = 0; time < 2; ++time) EXPECT_EQ(refusal([&] { read_zones(ed)->described(); }), c.reason);
        // Asking the kept read why no zone can be added does not throw, even though `described()`
        // does. It has to match `zone_add_reason`, whatever the answer is for the mission at hand.
        EXPECT_EQ(read_zones(ed)->add(), zone_add_reason(ed));
    }
    // A malformed container is a deletion reason, not a refusal.
    const editor::Editor gap = make_editor(with_zones(circle(1, 1, "a") + circle(3, 2, "b")));
    EXPECT_EQ(zone_delete_reason(gap, {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 1}),
              "Trigger-zone indices must be consecutive from 1");
    // A selector that cannot name a zone, with index 0 or with the index left out, is a caller's
    // error and throws. A damaged table is a property of the mission and comes back as a reason.
    EXPECT_EQ(refusal([&] { zone_delete_reason(gap, {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 0}); }),
              "Zone selector must be a (triggers, zones, index) path");
    EXPECT_EQ(refusal([&] { zone_delete_reason(gap, {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones")}); }),
              "Zone selector must be a (triggers, zones, index) path");
}

TEST(DescribeZones, ReadableCircleAndPolygon) {
    // The spellings `15.0` and `-2e3` are chosen to show how values are presented: the trailing
    // zero is kept, while the exponent form is normalised to `-2E+3`.
    const editor::Editor ed = make_editor(with_zones(circle(1, 7, "Alpha", "15.0", "-2e3", "50") +
                                                     polygon(2, 8, "Quad", SQUARE)));
    const auto zones = describe_zones(ed);
    ASSERT_EQ(zones.size(), 2u);
    const ZoneInfo& c = zones[0];
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.name, U"Alpha");
    EXPECT_EQ(to_text(c.shape), "circle");
    EXPECT_TRUE(c.editable());
    EXPECT_TRUE(c.can_rename());
    EXPECT_FALSE(c.can_edit_vertices());
    // A circle carries a reason in both vertex members although it is otherwise editable, so
    // `editable()` says nothing about vertices.
    EXPECT_EQ(c.vertex_edit_reason, "Circle zones have no vertices");
    EXPECT_EQ(c.vertex_count_reason, "Circle zones have no vertices");
    ASSERT_EQ(c.fields.size(), 3u);
    EXPECT_EQ(c.fields[0].path, fpath(1, U"x"));
    EXPECT_EQ(c.fields[0].label, "Center X (m)");
    EXPECT_EQ(c.fields[0].value, "15.0");
    EXPECT_EQ(c.fields[1].value, "-2E+3");
    EXPECT_EQ(c.fields[2].label, "Radius (m)");
    // The limits are part of the field itself, so a form can check the radius before it sends an
    // edit. `apply_zone_fields` enforces the same range.
    EXPECT_EQ(c.fields[2].minimum, D("5"));
    EXPECT_EQ(c.fields[2].maximum, D("1000000"));
    const std::string note =
        "Metres in DCS local terrain coordinates. Application limits only; terrain coverage is not checked.";
    EXPECT_EQ(c.fields[0].help, note + " Only the existing circle geometry changes.");
    EXPECT_EQ(c.fields[2].help, note);

    const ZoneInfo& p = zones[1];
    EXPECT_EQ(to_text(p.shape), "polygon");
    EXPECT_TRUE(p.editable());
    EXPECT_TRUE(p.can_edit_vertices());
    EXPECT_EQ(p.vertex_count_reason, VERTEX_COUNT_REASON);
    // A polygon offers its centre but no radius. An edit of its radius path is refused in
    // `ApplyZoneFields`, so the field list and the edit rules agree.
    ASSERT_EQ(p.fields.size(), 2u);
    EXPECT_EQ(p.fields[0].help, note +
                                    " Changing the center translates every vertex by the same offset; shape and "
                                    "vertex count stay unchanged.");
    ASSERT_EQ(p.vertices.size(), 4u);
    EXPECT_EQ(p.vertices[1], (std::pair<std::string, std::string>{"10", "0"}));
}

// One zone (or a pair) that must come out read-only with the given reason.
// The zone read kept per revision: what `describe_zones` and
// `zone_add_reason` answer for the current state, made once per state and
// never an answer of an earlier one (undo included).
TEST(DescribeZones, TheKeptReadIsThatOfTheCurrentState) {
    // The second zone is linked to a unit and therefore read-only. This way the kept read has to
    // carry a reason next to an editable zone, and the last check can see that the reason survives
    // the edit and the undo.
    editor::Editor ed = make_editor(with_zones(circle(1, 1, "a") + circle(2, 2, "b", "100", "200", "50", ", [\"linkUnit\"] = 4")));
    // The counter belongs to the thread and may already have been raised by other tests, so what
    // counts is the difference from this starting value.
    const std::uint64_t made = detail::zone_reads_on_this_thread();
    EXPECT_EQ(read_zones(ed)->described(), describe_zones(ed));
    EXPECT_EQ(read_zones(ed)->add(), zone_add_reason(ed));
    // Comparing the pointers shows that the same object is handed out while the text stays the
    // same, and not an equal copy.
    EXPECT_EQ(read_zones(ed).get(), read_zones(ed).get());
    // All the calls so far, direct ones and those through `read_zones`, may add up to one read of
    // the zones.
    EXPECT_EQ(detail::zone_reads_on_this_thread(), made + 1);
    const std::vector<std::pair<fields::FieldPath, std::string>> radius{
        {fpath(1, U"radius"), "75"}};
    // The edit changes the text, so the kept read no longer applies. For a circle the radius is
    // the last field, which is why `back()` shows the new value 75.
    ASSERT_TRUE(apply_zone_fields(ed, radius));
    EXPECT_EQ(read_zones(ed)->described(), describe_zones(ed));
    EXPECT_EQ(read_zones(ed)->described().front().fields.back().value, "75");
    // One more read for the new state, and no more than that, even with the edit itself and the
    // comparison calls in between.
    EXPECT_EQ(detail::zone_reads_on_this_thread(), made + 2);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(read_zones(ed)->described(), describe_zones(ed));
    // After the undo the radius must read 50 again. An answer left over from the edited state
    // would still show 75.
    EXPECT_EQ(read_zones(ed)->described().front().fields.back().value, "50");
    EXPECT_FALSE(read_zones(ed)->described()[1].read_only_reason.empty());
}

TEST(DescribeZones, ReadOnlyReasons) {
    const std::string dup_id = "Zone ID is missing, invalid or duplicated";
    const std::string dup_name = "Zone name is missing, empty or duplicated";
    const std::string tri_polygon = polygon(1, 1, "P", {{"0", "0"}, {"10", "0"}, {"0", "10"}});
    // The centre 9999990 is within the limit of 10000000, but adding the radius 20 reaches
    // 10000010, so it is the circle's rim that breaks the rule.
    std::string far = circle(1, 1, "a", "9999990", "0", "20");
    std::string many;
    {
        std::vector<std::pair<std::string, std::string>> v;
        // 129 vertices are one more than allowed. They lie on the parabola y = x * x, so they are
        // distinct and their edges do not cross, which leaves the count as the thing to refuse.
        for (int i = 0; i < 129; ++i) v.emplace_back(std::to_string(i), std::to_string(i * i));
        many = polygon(1, 1, "P", v);
    }
    // Where a row has two zones, both must carry the reason; a duplicate marks the earlier zone
    // too. The two crossing polygons differ in one vertex: ending at (0, 10) the signed area is
    // zero and the area rule answers first, while ending at (0, 20) the area is 50 and the
    // crossing is reported. Type 1 reaches the radius check, whereas the string "2" is not taken
    // for a shape.
    const struct {
        std::string zones;
        std::string reason;
    } cases[] = {
        {circle(1, 4, "a") + circle(2, 4, "b"), dup_id},
        {circle(1, 4, "a") + circle(2, 5, "a"), dup_name},
        {circle(1, 0, "a"), dup_id},
        {"[1] = { [\"zoneId\"] = 2147483648, [\"name\"] = \"a\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },",
         dup_id},
        {"[1] = { [\"zoneId\"] = 3.5, [\"name\"] = \"a\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },", dup_id},
        {"[1] = { [\"zoneId\"] = \"3\", [\"name\"] = \"a\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },", dup_id},
        {circle(1, 1, "  "), dup_name},
        {"[1] = { [\"zoneId\"] = 1, [\"name\"] = 5, [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },", dup_name},
        {circle(1, 1, "a", "0", "0", "4.9"), "Zone radius must be within 5 to 1000000 m"},
        {circle(1, 1, "a", "0", "0", "1000000.5"), "Zone radius must be within 5 to 1000000 m"},
        {far, "The entire circle must remain within the application coordinate bounds"},
        {circle(1, 1, "a", "0", "0", "10", ", [\"verticies\"] = {}"), "Circle with polygon geometry is an unknown schema"},
        {circle(1, 1, "a", "0", "0", "10", ", [\"linkUnit\"] = 3"),
         "Linked or relative-coordinate trigger zones are read-only"},
        {circle(1, 1, "a", "0", "0", "10", ", [\"LocalCoords\"] = true"),
         "Linked or relative-coordinate trigger zones are read-only"},
        {circle(1, 1, "a", "\"1\""), "Zone x: an existing numeric field is required"},
        {circle(1, 1, "a", "1.23456789012345678901234567890123"),
         "Zone x: source numeric precision or exponent is unsupported"},
        {circle(1, 1, "a", "1e-21"), "Zone x: source numeric precision or exponent is unsupported"},
        {circle(1, 1, "a", "1e11"), "Zone x: source numeric precision or exponent is unsupported"},
        {circle(1, 1, "a", "0", "10000001"), "Zone Y: coordinates must be within +/-10000000 m"},
        {"[1] = { [\"zoneId\"] = 1, [\"name\"] = \"a\", [\"type\"] = 1, [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 4 },",
         "Zone radius must be within 5 to 1000000 m"},
        {"[1] = { [\"zoneId\"] = 1, [\"name\"] = \"a\", [\"type\"] = \"2\", [\"x\"] = 0, [\"y\"] = 0, "
         "[\"radius\"] = 40 },",
         "Unknown trigger-zone shape is read-only"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10", "0"}}), "Polygon requires 3 to 128 consecutive vertices"},
        {many, "Polygon requires 3 to 128 consecutive vertices"},
        {"[1] = { [\"zoneId\"] = 1, [\"name\"] = \"a\", [\"type\"] = 2, [\"x\"] = 0, [\"y\"] = 0, "
         "[\"radius\"] = 40 },",
         "Polygon requires existing numeric-indexed verticies"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10", "10"}, {"10", "0"}, {"0", "20"}}),
         "Polygon edges must not cross, overlap or touch nonadjacent edges"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10", "10"}, {"10", "0"}, {"0", "10"}}),
         "Polygon area must be at least 1 square metre"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10", "0"}, {"10", "10"}, {"0", "0"}}),
         "Polygon vertices must be distinct; do not repeat the first vertex"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10", "0"}, {"10", "10"}, {"5", "0"}}),
         "Polygon adjacent edges must not reverse or overlap"},
        {polygon(1, 1, "P", {{"0", "0"}, {"10000001", "0"}, {"0", "10"}}),
         "Polygon vertex X: coordinates must be within +/-10000000 m"},
        {polygon(1, 1, "P", {{"0", "0"}, {"\"1\"", "0"}, {"0", "10"}}), "Vertex X: an existing numeric field is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zones);
        const auto zones = describe_zones(make_editor(with_zones(c.zones)));
        // Without this check an empty result would skip the inner loop and the case would pass
        // without testing anything.
        ASSERT_FALSE(zones.empty());
        for (const ZoneInfo& z : zones) {
            EXPECT_EQ(z.read_only_reason, c.reason);
            EXPECT_EQ(z.vertex_edit_reason, c.reason);
            EXPECT_FALSE(z.editable());
            // A read-only zone shows no fields and no vertices at all, even where some of its
            // numbers could be read. Callers must look at the reason before they index into either
            // list.
            EXPECT_TRUE(z.fields.empty());
            EXPECT_TRUE(z.vertices.empty());
        }
    }
    // Duplicates stay renamable; a non-text name does not.
    const auto dup = describe_zones(make_editor(with_zones(circle(1, 4, "a") + circle(2, 4, "b"))));
    // Being read-only and being renamable are separate answers: a duplicated ID blocks the
    // geometry but not the name.
    EXPECT_TRUE(dup[0].can_rename());
    const auto unnamed = describe_zones(make_editor(
        with_zones("[1] = { [\"zoneId\"] = 1, [\"name\"] = 5, [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },")));
    EXPECT_EQ(unnamed[0].name, U"(unnamed zone)");
    EXPECT_EQ(unnamed[0].rename_reason, "Zone name must be a string to rename");
    // A triangle is readable, keeps its vertex-limit reason; 5.0 reads as ID 5.
    const auto tri = describe_zones(make_editor(with_zones(tri_polygon)));
    // Three vertices are enough for reading and for moving the centre, but moving single vertices
    // needs exactly four. The zone is therefore editable and still has a reason against vertex
    // edits.
    EXPECT_TRUE(tri[0].editable());
    EXPECT_EQ(tri[0].vertex_edit_reason, VERTEX_LIMIT_REASON);
    const auto five = describe_zones(make_editor(
        with_zones("[1] = { [\"zoneId\"] = 5.0, [\"name\"] = \"a\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },")));
    // An ID is judged by its numeric value, so 5.0 is the integer 5, while 3.5 and the string "3"
    // in the table above are refused.
    EXPECT_EQ(five[0].id, 5);
    EXPECT_TRUE(five[0].editable());
    // A vertex in the middle of a straight edge is fine.
    const auto mid = describe_zones(
        make_editor(with_zones(polygon(1, 1, "P", {{"0", "0"}, {"5", "0"}, {"10", "0"}, {"10", "10"}}))));
    // From (0, 0) through (5, 0) to (10, 0) the edges go on in the same direction. The refused
    // neighbour in the table turns back on itself, from (5, 0) to (0, 0) and then out to (10, 0).
    EXPECT_TRUE(mid[0].editable()) << mid[0].read_only_reason;
    // An entry that is no table.
    const auto bad = describe_zones(make_editor(with_zones("[1] = 5,")));
    // The placeholder carries the table index, so entries that are no tables can still be told
    // apart.
    EXPECT_EQ(bad[0].name, U"(invalid zone 1)");
    EXPECT_EQ(to_text(bad[0].shape), "unsupported");
    EXPECT_EQ(bad[0].rename_reason, "Zone must be a table");
    EXPECT_EQ(bad[0].vertex_count_reason, "Zone must be a table");
}

TEST(ApplyZoneFields, Refusals) {
    const std::string two = circle(1, 1, "Alpha") + polygon(2, 2, "Quad", SQUARE);
    const fields::FieldPath bad_key = {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 1, lua::LuaKey(U"name")};
    // The second row pairs a valid change with an invalid path, and the whole batch is refused.
    // 1e11 already fails the input rule, while 1e10 passes it and fails the range. Moving the
    // polygon's centre to 9999999 shifts it by 9999994, which puts the vertices at x = 10 on
    // 10000004 although the centre is within range. In the last row the stored radius 4 blocks an
    // edit of x.
    const struct {
        std::string zones;
        std::vector<std::pair<fields::FieldPath, std::string>> changes;
        std::string reason;
    } cases[] = {
        {two, {{bad_key, "1"}}, "Only existing zone center and circle radius paths may be edited"},
        {two, {{fpath(1, U"x"), "1"}, {fpath(0, U"x"), "1"}},
         "Only existing zone center and circle radius paths may be edited"},
        {two, {{fpath(3, U"x"), "1"}}, "Selected zone no longer exists"},
        {two, {{fpath(2, U"radius"), "10"}},
         "Only circle radius or zone center fields are editable; polygon shape stays unchanged"},
        {two, {{fpath(1, U"radius"), "4"}}, "Radius (m): application range is 5 to 1000000 m"},
        {two, {{fpath(1, U"x"), "abc"}}, "Center X (m): enter a finite decimal number"},
        {two, {{fpath(1, U"x"), std::string(129, '1')}}, "Center X (m): enter a finite decimal number"},
        {two, {{fpath(1, U"x"), "1.0000001"}}, "Center X (m): use a finite value with at most 6 decimal places"},
        {two, {{fpath(1, U"x"), "1e11"}}, "Center X (m): use a finite value with at most 6 decimal places"},
        {two, {{fpath(1, U"x"), "1e10"}}, "Center X (m): application range is -10000000 to 10000000 m"},
        {two, {{fpath(1, U"x"), "9999990"}, {fpath(1, U"radius"), "20"}},
         "The entire circle must remain within the application coordinate bounds"},
        {two, {{fpath(2, U"x"), "9999999"}}, "Polygon vertex X: coordinates must be within +/-10000000 m"},
        {circle(1, 1, "A", "0", "0", "4"), {{fpath(1, U"x"), "1"}}, "A: Zone radius must be within 5 to 1000000 m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each row gets its own editor, so a step left behind by one case cannot hide in another.
        editor::Editor ed = make_editor(with_zones(c.zones));
        const Text before = ed.text().to_text();
        EXPECT_EQ(refusal([&] { apply_zone_fields(ed, c.changes); }), c.reason);
        // A batch is applied as a whole or not at all: neither the text nor the history may show a
        // trace of the changes that were valid on their own.
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
    }
}

TEST(ApplyZoneFields, Edits) {
    // Circle: x and radius together; 0e10 reads as zero.
    {
        // The new x and radius add up to 9999000 + 1000 = 10000000, exactly on the bound, which is
        // still allowed. The input also has spaces around a number and lists the radius before y,
        // so neither may matter.
        editor::Editor ed = make_editor(with_zones(circle(1, 1, "Alpha", "100", "200", "50")));
        apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{
                                  {fpath(1, U"x"), " 9999000 "}, {fpath(1, U"radius"), "1000"}, {fpath(1, U"y"), "0e10"}});
        EXPECT_EQ(ed.text(), T(with_zones(circle(1, 1, "Alpha", "9999000", "0", "1000"))));
        // Three fields changed together make one history step. The label counts zones, not fields.
        EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit geometry of 1 trigger zone(s)"});
    }
    // Polygon moved by (10, -5): every vertex and both centre literals, radius kept.
    {
        // The centre goes from (5, 5) to (15, 0), so the offset is (10, -5) and the vertex (10,
        // 10) becomes (20, 5). The circle gets 100.0 for a stored 100, which is the same value, so
        // its literal has to stay `100`.
        editor::Editor ed = make_editor(with_zones(circle(1, 1, "Alpha") + polygon(2, 2, "Quad", SQUARE)));
        apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{
                                  {fpath(2, U"x"), "15"}, {fpath(2, U"y"), "0"}, {fpath(1, U"x"), "100.0"}});
        EXPECT_EQ(ed.text(), T(with_zones(circle(1, 1, "Alpha") +
                                          polygon(2, 2, "Quad", {{"10", "-5"}, {"20", "-5"}, {"20", "5"}, {"10", "5"}},
                                                  "15", "0"))));
        // The label says 2 although the circle's text did not change: the count covers the zones
        // named in the batch.
        EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit geometry of 2 trigger zone(s)"});
        const auto zones = describe_zones(ed);
        EXPECT_EQ(zones[1].vertices.size(), 4u);
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), T(with_zones(circle(1, 1, "Alpha") + polygon(2, 2, "Quad", SQUARE))));
    }
    // Stored values sent back: no step; an empty batch: nothing.
    {
        // 1e2 equals 100 and 50.000 equals 50. The comparison is by value, so another spelling of
        // a stored number neither rewrites the literal nor creates an undo step.
        editor::Editor ed = make_editor(with_zones(circle(1, 1, "Alpha", "100", "200", "50")));
        apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{
                                  {fpath(1, U"x"), "1e2"}, {fpath(1, U"radius"), "50.000"}});
        apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{});
        EXPECT_FALSE(ed.can_undo());
    }
}

TEST(ZoneDeleteReason, Table) {
    // Deletion has its own rules, looser than those for editing. Zone 7 lies far outside the
    // coordinate bounds and zone 9 uses relative coordinates, yet both may be deleted. Zone 6 is
    // blocked by its link, with the key spelled `LinkUnit` here and `linkUnit` in the read-only
    // table, so both spellings count.
    const std::string zones =
        circle(1, 1, "ok") + circle(2, 2, "dup") + circle(3, 2, "dup2") +
        "[4] = { [\"zoneId\"] = 4, [\"name\"] = 4, [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },\n"
        "[5] = { [\"zoneId\"] = 5, [\"name\"] = \"u\", [\"type\"] = 3, [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 10 },\n" +
        circle(6, 6, "linked", "0", "0", "10", ", [\"LinkUnit\"] = 1") +
        circle(7, 7, "far", "99999999", "0", "1") + "[8] = 5,\n" +
        circle(9, 9, "rel", "0", "0", "10", ", [\"localCoords\"] = true");
    const editor::Editor ed = make_editor(with_zones(zones));
    // Zones 2 and 3 share ID 2. A reference to that ID could mean either of them, so both are
    // refused. Index 10 is one past the end of the table.
    const std::map<int, std::string> expected = {
        {1, ""},
        {2, "Zone ID is missing, invalid or duplicated, so its references cannot be checked"},
        {3, "Zone ID is missing, invalid or duplicated, so its references cannot be checked"},
        {4, "Zone name must be a string"},
        {5, "Unknown trigger-zone shape; deletion is refused"},
        {6, std::string(LINKED_REASON)},
        {7, ""},
        {8, "Zone must be a table"},
        {9, ""},
        {10, "Selected zone no longer exists"},
    };
    for (const auto& [index, reason] : expected) {
        SCOPED_TRACE(index);
        EXPECT_EQ(zone_delete_reason(ed, {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index}), reason);
    }
    // A missing `zones` table gives the same answer as a missing entry, and not an error about the
    // container.
    EXPECT_EQ(zone_delete_reason(make_editor("mission = { [\"triggers\"] = {} }"),
                                 {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 1}),
              "Selected zone no longer exists");
}

// The circle/quad counts of a mission in the test data's source table.
std::map<std::string, std::pair<int, int>> listed_zone_counts() {
    // If the file cannot be opened, the first `getline` fails and the map stays empty.
    // `EveryZoneReadsAndCountsMatch` then has nothing to compare and fails on its final check when
    // mission files are present.
    std::ifstream in(fs::path(QUORVANE_TESTDATA_DIR) / "SOURCES.md");
    std::map<std::string, std::pair<int, int>> out;
    std::string line;
    // Table rows: | file | size | theatre | mission | groups | triggers | c/q | ...
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        std::string cell;
        // Each row starts with a bar, so the first cell is empty and the numbering is shifted by
        // one: the file name is cell 1 and the circle/quad pair is cell 7.
        while (std::getline(row, cell, '|')) {
            const auto from = cell.find_first_not_of(' ');
            const auto to = cell.find_last_not_of(' ');
            cells.push_back(from == std::string::npos ? std::string() : cell.substr(from, to - from + 1));
        }
        // The size check has to come first, because it protects the access to cell 7 below. The
        // heading and the separator row drop out since their first column does not end in `.miz`.
        if (cells.size() < 8 || !cells[1].ends_with(".miz")) continue;
        const auto slash = cells[7].find('/');
        if (slash == std::string::npos) continue;
        // A cell `12/3` becomes the pair {12, 3}. `std::stoi` throws when no number is found, so
        // both sides of the slash must start with one.
        out[cells[1]] = {std::stoi(cells[7].substr(0, slash)), std::stoi(cells[7].substr(slash + 1))};
    }
    return out;
}

TEST(ZonesRealData, EveryZoneReadsAndCountsMatch) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data at " << QUORVANE_TESTDATA_DIR;
    const auto listed = listed_zone_counts();
    std::size_t checked = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        std::optional<editor::Editor> ed;
        try {
            ed.emplace(editor::Editor::open(file));
        } catch (const std::exception&) {
            // A file that cannot be opened is passed over here, because this test is about reading
            // zones and not about opening archives.
            continue;
        }
        std::vector<ZoneInfo> zones;
        // From here on nothing may be refused: a mission that opens must have zones that can be
        // described, even if single zones come out as read-only.
        ASSERT_NO_THROW(zones = describe_zones(*ed));
        int circles = 0;
        int quads = 0;
        for (const ZoneInfo& z : zones) {
            // Zones of an unsupported shape are in neither count, so they do not disturb the
            // comparison with the listed pair.
            if (z.shape == ZoneShape::circle) ++circles;
            if (z.shape == ZoneShape::polygon) ++quads;
            // The reason may well be non-empty; what matters is that a selector taken from the
            // read model is accepted without an exception.
            EXPECT_NO_THROW(zone_delete_reason(*ed, z.selector));
        }
        const auto it = listed.find(name);
        // A mission missing from the table has still had its zones read above; just the comparison
        // of counts is left out.
        if (it == listed.end()) continue;
        EXPECT_EQ(circles, it->second.first);
        EXPECT_EQ(quads, it->second.second);
        ++checked;
    }
    // Guards against a pass without any comparison, for example when the table's columns change or
    // no listed file can be opened.
    EXPECT_GT(checked, 0u);
}

}  // namespace

}  // namespace zones_test
