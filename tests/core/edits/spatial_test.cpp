// Group translation and rotation on small missions built in memory: exact
// decimal results, the headings, the span plan, the profile's refusals and
// the typed-number rule.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace spatial_test {

namespace {

using namespace quorvane;
using namespace quorvane::spatial;
using quorvane_test::make_editor;
using quorvane_test::refusal;

// Gives the bytes of a source text, so a comparison with it checks the exact spelling of a number
// and not just its value: 100.50 and 100.5 differ here.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// One vehicle group "V" at (x, y) with its unit there; `points` and `extra`
// are inserted into its route table and group table; `unit` into the unit.
std::string group_text(int key, int id, const std::string& name, const std::string& x, const std::string& y,
                       const std::string& route, const std::string& unit = ", [\"heading\"] = 0",
                       const std::string& extra = "", const std::string& category = "vehicle") {
    (void)category;
    // `key` is the group's index in its list, while `id` is written both as groupId and as unitId.
    // The coordinates come in as strings so that a test chooses the literal in the source. `unit`
    // and `extra` follow a value directly, so each must begin with a comma or be empty; passing an
    // empty `unit` leaves the unit without a heading.
    return "[" + std::to_string(key) + "] = { [\"groupId\"] = " + std::to_string(id) + ", [\"name\"] = \"" + name +
           "\", [\"x\"] = " + x + ", [\"y\"] = " + y + extra + ",\n    [\"units\"] = { [1] = { [\"unitId\"] = " +
           std::to_string(id) + ", [\"name\"] = \"" + name + "-1\", [\"type\"] = \"M-1\", [\"x\"] = " + x +
           ", [\"y\"] = " + y + unit + " } },\n    [\"route\"] = { " + route + " } },\n";
}

// Both arguments are runs of `group_text` entries. Each entry ends with a comma, so entries can be
// joined with + and an empty string gives an empty group list.
std::string mission(const std::string& vehicles, const std::string& statics = "") {
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\",\n"
           "[\"vehicle\"] = { [\"group\"] = {\n" +
           vehicles + "} },\n[\"static\"] = { [\"group\"] = {\n" + statics + "} } } } } } }\n";
}

// The default action, together with the Turning Point type, is geometry that the transforms
// accept. Another action, such as On Road, makes the group refuse them.
std::string point(const std::string& x, const std::string& y, const std::string& action = "Off Road") {
    return "{ [\"type\"] = \"Turning Point\", [\"action\"] = \"" + action + "\", [\"x\"] = " + x + ", [\"y\"] = " + y +
           " }";
}

// The path of a group by its index in the list, not by its groupId: a static written with key 1
// and id 5 is found at `vpath(1, U"static")`.
editor::Selector vpath(int key, const char32_t* category = U"vehicle") {
    return editor::Selector{U"coalition", U"blue", U"country", 1, category, U"group", key};
}

// The first point lies where the tests put the group. The second has y written as 100.50, with a
// trailing zero, so a test that compares the whole text notices if an axis that did not move is
// written anew.
std::string two_points = "[\"points\"] = { [1] = " + point("10", "0") + ", [2] = " + point("110", "100.50") + " }";

TEST(Spatial, TranslationChangesOnlyTheMovedAxis) {
    editor::Editor ed = make_editor(mission(group_text(1, 1, "V", "10", "0", two_points)));
    const Text before = ed.text().to_text();
    const editor::GroupRef v = vpath(1);
    // A move by nothing returns false and records no change, so there is nothing to undo. The
    // zeros are given once as a number and once as text, since an offset may be either.
    EXPECT_FALSE(translate_groups(ed, std::span(&v, 1), 0, "0"));
    EXPECT_FALSE(ed.can_undo());
    EXPECT_TRUE(translate_groups(ed, std::span(&v, 1), "10", 0));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Translate 1 group(s) by 10, 0 m"});
    // Builds the expected text by hand: the x of the group, its unit and the first point go from
    // 10 to 20, and the second point's goes from 110 to 120. Every other byte stays as it was. The
    // three changed tens get a capital X as a mark for the time being.
    std::string expected = U8(before);
    for (const std::string from : {"[\"x\"] = 10,", "[\"x\"] = 10,", "[\"x\"] = 10,", "[\"x\"] = 110,"}) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, from.size(), from == "[\"x\"] = 110," ? "[\"x\"] = 120," : "[\"X\"] = 20,");
    }
    // Turns the marks back into lower case. Both spellings are five characters long, and each pass
    // removes one mark, so the loop ends once none is left.
    for (std::size_t at; (at = expected.find("[\"X\"]")) != std::string::npos;) expected.replace(at, 5, "[\"x\"]");
    EXPECT_EQ(U8(ed.text()), expected);
    // The way back must restore the text byte for byte, which also shows that the 100.50 was not
    // respelled on either move.
    EXPECT_TRUE(translate_groups(ed, std::span(&v, 1), "-10", "0"));
    EXPECT_EQ(ed.text(), before);
}

TEST(Spatial, QuarterAndGeneralTurns) {
    // The literals expected after turning a group at (10, 0) with heading 0 about the origin.
    struct Case {
        const char* degrees;
        std::string x, y;
        std::string heading;
    };
    // Quarter turns must give whole coordinates, with no tiny remainder of a sine or cosine. At 45
    // degrees, 10 * 0.70710678118... is rounded to nine decimal places, 7.071067812. Headings are
    // radians brought into one positive turn, so -90 degrees is written as 3/2 pi,
    // 4.71238898038469, and not as a negative number.
    const Case cases[] = {
        {"90", "0", "10", "1.5707963267948966"},
        {"-90", "0", "-10", "4.71238898038469"},
        {"180", "-10", "0", "3.141592653589793"},
        {"45", "7.071067812", "7.071067812", "0.7853981633974483"},
    };
    for (const Case& c : cases) {
        editor::Editor ed = make_editor(mission(group_text(1, 1, "V", "10", "0", "")));
        const editor::GroupRef v = vpath(1);
        EXPECT_TRUE(rotate_groups(ed, std::span(&v, 1), c.degrees, 0, 0)) << c.degrees;
        // Taken after the rotation, so the lookups below read the turned document.
        const lua::LuaDocument& doc = *ed.document();
        const editor::Selector unit = {U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"units", 1};
        // Extends the unit's path by `tail` and gives the literal found there as it is spelled in
        // the source.
        auto at = [&](std::initializer_list<lua::LuaKey> tail) {
            std::vector<lua::LuaKey> path = unit;
            path.insert(path.end(), tail.begin(), tail.end());
            return U8(ed.document()->source(doc.lookup(path)));
        };
        EXPECT_EQ(at({U"x"}), c.x) << c.degrees;
        EXPECT_EQ(at({U"y"}), c.y) << c.degrees;
        EXPECT_EQ(at({U"heading"}), c.heading) << c.degrees;
        // The group's own position must turn along with its first unit's, because a group whose
        // position differs from that of its first unit is refused by later transforms.
        EXPECT_EQ(U8(ed.document()->source(
                      doc.lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"x"}))),
                  c.x);
    }
    // The same turn from (1, 0): 0.70710678118... rounds down to 0.707106781, where ten times that
    // value rounded up in the table above.
    editor::Editor unit = make_editor(mission(group_text(1, 1, "V", "1", "0", "")));
    const editor::GroupRef v = vpath(1);
    EXPECT_TRUE(rotate_groups(unit, std::span(&v, 1), 45, "0", "0"));
    EXPECT_NE(U8(unit.text()).find("[\"x\"] = 0.707106781, [\"y\"] = 0.707106781"), std::string::npos);
    EXPECT_EQ(unit.history(), std::vector<std::string>{"Rotate 1 group(s) by 45 deg about 0, 0"});
    // Whole turns in either direction count as no change, just as 0 does, and return false.
    for (const char* whole : {"360", "-360", "0"}) EXPECT_FALSE(rotate_groups(unit, std::span(&v, 1), whole, 0, 0));
}

// A turned heading is one the next rotation reads back: the double remainder
// of 5.7595865315813 + 30 degrees is 1.3322676295501878e-14, whose literal the
// source reader refuses; within the coordinate quantum of 0 or 2pi it is 0, a
// value that needs more decimal places than a source number may have is
// rounded to the quantum, any other keeps its shortest round-trip form.
TEST(Spatial, TurnedHeadingsReadBack) {
    struct Case {
        const char* heading;
        const char* written;
    };
    // 30 degrees is 0.5235987755982988. The first heading ends just past a full turn and the
    // second about 2e-10 short of one, so both are written as 0. The third ends about 1e-6 past
    // it, which is more than the quantum, and is kept as 0.000001. The fourth is the first with an
    // exponent in its source. The last is far from a full turn and keeps all its digits.
    const Case cases[] = {
        {"5.7595865315813", "0"},
        {"5.7595865313813", "0"},
        {"5.7595875315813", "0.000001"},
        {"5.7595865315813e0", "0"},
        {"1", "1.5235987755982987"},
    };
    const editor::Selector unit = {U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"units", 1, U"heading"};
    for (const Case& c : cases) {
        editor::Editor ed =
            make_editor(mission(group_text(1, 1, "V", "10", "0", "", std::string(", [\"heading\"] = ") + c.heading)));
        const editor::GroupRef v = vpath(1);
        ASSERT_TRUE(rotate_groups(ed, std::span(&v, 1), 30, 0, 0)) << c.heading;
        EXPECT_EQ(U8(ed.document()->source(ed.document()->lookup(unit))), c.written) << c.heading;
        EXPECT_TRUE(describe_transform(ed, std::span(&v, 1)).rotatable()) << c.heading;
        // Turning once more makes the editor compute with the literal it has just written, beyond
        // describing it as rotatable.
        EXPECT_TRUE(rotate_groups(ed, std::span(&v, 1), 30, 0, 0)) << c.heading;
    }
}

TEST(Spatial, EligibilityOfEachShape) {
    // The reasons expected for one group. An empty reason means the transform is allowed, "same"
    // in `rotate` means the translation's reason is repeated, and "linked" in `translate` asks
    // only that there is some reason.
    struct Case {
        const char* name;
        std::string group;
        std::string translate;
        std::string rotate;
    };
    const std::string ordinary = "[\"points\"] = { [1] = " + point("10", "0") + " }";
    // The psi and the missing heading block rotation alone, since a translation leaves orientation
    // as it is; the other refusals block both. For linkOffset the value decides, not the presence
    // of the key. `group_text` gives group and unit the same position, so the case with a unit
    // away from its group overwrites 17 characters, from the unit's type to its x, to make that x
    // 11.
    const Case cases[] = {
        {"a unit psi", group_text(1, 1, "V", "10", "0", ordinary, ", [\"heading\"] = 0, [\"psi\"] = 0"), "",
         "Orientation field 'psi' has no established rotation semantics; rotation is refused"},
        {"no unit heading", group_text(1, 1, "V", "10", "0", ordinary, ""), "",
         "Unit 1: an existing numeric heading is required for rotation; none is invented"},
        {"an On Road point", group_text(1, 1, "V", "10", "0", "[\"points\"] = { [1] = " + point("10", "0", "On Road") + " }"),
         "Only ordinary Turning Point geometry is supported; landing, roads and unknown actions are refused", "same"},
        {"linkOffset false", group_text(1, 1, "V", "10", "0", ordinary, ", [\"heading\"] = 0", ", [\"linkOffset\"] = false"),
         "", ""},
        {"linkOffset true", group_text(1, 1, "V", "10", "0", ordinary, ", [\"heading\"] = 0", ", [\"linkOffset\"] = true"),
         "linked", "same"},
        {"a unit away from the group", group_text(1, 1, "V", "10", "0", ordinary).replace(
                                           group_text(1, 1, "V", "10", "0", ordinary).find("\"M-1\", [\"x\"] = 10"), 17,
                                           "\"M-1\", [\"x\"] = 11"),
         "Group position and first unit position differ; initial placement must be reconciled first", "same"},
        {"an unknown position key", group_text(1, 1, "V", "10", "0", ordinary, ", [\"heading\"] = 0", ", [\"myOffset\"] = 1"),
         "Unknown geometry key 'myOffset' has no established transform semantics", "same"},
        {"a z axis", group_text(1, 1, "V", "10", "0", ordinary, ", [\"heading\"] = 0, [\"z\"] = 1"),
         "Unknown axis field has no established transform semantics", "same"},
    };
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(mission(c.group));
        const editor::GroupRef v = vpath(1);
        const TransformSummary summary = describe_transform(ed, std::span(&v, 1));
        ASSERT_EQ(summary.groups.size(), 1u);
        const TransformInfo& info = summary.groups[0];
        if (c.translate == "linked") {
            EXPECT_NE(info.translate_reason, "") << c.name;
        } else {
            EXPECT_EQ(info.translate_reason, c.translate) << c.name;
        }
        // What refuses a translation refuses a rotation with the same words, so a "same" case
        // compares the two reasons with each other.
        EXPECT_EQ(info.rotate_reason, c.rotate == "same" ? info.translate_reason : c.rotate) << c.name;
        EXPECT_EQ(summary.profile, "Limited geometry profile");
    }
}

TEST(Spatial, StaticPlaceholderMovesWithItsGroup) {
    // A static's route point with empty type and action is no Turning Point, yet it is accepted as
    // long as it is the only point of the route.
    const std::string placeholder = "{ [\"type\"] = \"\", [\"action\"] = \"\", [\"formation_template\"] = \"\", "
                                    "[\"x\"] = 10, [\"y\"] = 0 }";
    const std::string alone = group_text(1, 5, "S", "10", "0", "[\"points\"] = { [1] = " + placeholder + " }");
    editor::Editor ed = make_editor(mission("", alone));
    const editor::GroupRef s = vpath(1, U"static");
    EXPECT_TRUE(translate_groups(ed, std::span(&s, 1), 5, 5));
    EXPECT_EQ(U8(ed.document()->source(ed.document()->lookup(
                  {U"coalition", U"blue", U"country", 1, U"static", U"group", 1, U"route", U"points", 1, U"x"}))),
              "15");
    // With two such points the exception no longer holds, and the description gives a reason
    // instead of throwing.
    const std::string beside = group_text(1, 5, "S", "10", "0",
                                          "[\"points\"] = { [1] = " + placeholder + ", [2] = " + placeholder + " }");
    const editor::Editor two = make_editor(mission("", beside));
    EXPECT_EQ(describe_transform(two, std::span(&s, 1)).groups[0].translate_reason,
              "Static placeholder route point must be the only route point; other points are refused");
}

TEST(Spatial, SpanTablesAreRegeneratedRewrittenOrExtended) {
    const std::string pts = "[\"points\"] = { [1] = " + point("0", "0") + ", [2] = " + point("100", "0") + ", [3] = " +
                            point("100", "100") + " }";
    // The first leg before the move. The cases also use it for the later entries, where it does
    // not match the route. The expected spans can therefore only come from the moved points, not
    // from shifting the old span values.
    const std::string span_ok = "{{x = 0, y = 0}, {x = 100, y = 0}}";
    struct Case {
        const char* name;
        std::string spans;
        std::string expected;
    };
    // Span k runs from point k to point k + 1, and the last one from the last point to itself.
    // After the move by 10 in y, span 2 is (100, 10) to (100, 110) and span 3 is (100, 110) twice.
    // A malformed entry has the whole table written anew. With four entries, the three that belong
    // to points are rewritten in place and the fourth keeps its old text. With two, the third is
    // added at the end.
    const Case cases[] = {
        {"span 1 lacks x", "{ [1] = { [1] = {}, [2] = {} } }",
         "{[1] = {{x = 0, y = 10}, {x = 100, y = 10}}, [2] = {{x = 100, y = 10}, {x = 100, y = 110}}, [3] = {{x = "
         "100, y = 110}, {x = 100, y = 110}}}"},
        {"four entries", "{ [1] = " + span_ok + ", [2] = " + span_ok + ", [3] = " + span_ok + ", [4] = " + span_ok + " }",
         "{ [1] = {{x = 0, y = 10}, {x = 100, y = 10}}, [2] = {{x = 100, y = 10}, {x = 100, y = 110}}, [3] = {{x = "
         "100, y = 110}, {x = 100, y = 110}}, [4] = " + span_ok + " }"},
        {"two entries", "{ [1] = " + span_ok + ", [2] = " + span_ok + " }",
         "{ [1] = {{x = 0, y = 10}, {x = 100, y = 10}}, [2] = {{x = 100, y = 10}, {x = 100, y = 110}}, \n[3] = {{x = "
         "100, y = 110}, {x = 100, y = 110}},\n}"},
    };
    for (const Case& c : cases) {
        editor::Editor ed = make_editor(mission(group_text(1, 1, "V", "0", "0", pts + ", [\"spans\"] = " + c.spans)));
        const editor::GroupRef v = vpath(1);
        ASSERT_TRUE(translate_groups(ed, std::span(&v, 1), 0, 10)) << c.name;
        const lua::Node* spans =
            ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"route", U"spans"});
        // Compares the exact text, so the spacing and line breaks of the three ways of writing
        // count as well.
        EXPECT_EQ(U8(ed.document()->source(spans)), c.expected) << c.name;
    }
}

TEST(Spatial, LinksAndDuplicatesRefuseTheBatch) {
    const std::string linked_point = "[\"points\"] = { [1] = { [\"type\"] = \"Turning Point\", [\"action\"] = \"Off Road\", "
                                     "[\"x\"] = 50, [\"y\"] = 0, [\"linkUnit\"] = 1 } }";
    // The route point of B names unit 1, which belongs to A. Selecting both groups does not lift
    // the refusal, and the message starts with the name of the group concerned.
    editor::Editor ed = make_editor(mission(group_text(1, 1, "A", "10", "0", "") + group_text(2, 2, "B", "50", "0", linked_point)));
    const std::vector<editor::GroupRef> both{vpath(1), vpath(2)};
    EXPECT_EQ(refusal([&] { translate_groups(ed, both, 1, 1); }),
              "A: A linked object refers to a selected unit; coordinated geometry editing is required");
    // The checks run before the offsets are found to be zero, so a move by nothing refuses here
    // instead of returning false.
    EXPECT_EQ(refusal([&] { translate_groups(ed, both, 0, 0); }),
              "A: A linked object refers to a selected unit; coordinated geometry editing is required");
    // Both groups have groupId 1 but different list keys. The path still finds exactly one group,
    // but a reference by ID could mean either, so even the description throws rather than listing
    // a reason.
    const editor::Editor dup = make_editor(mission(group_text(1, 1, "A", "10", "0", "") + group_text(2, 1, "B", "50", "0", "")));
    const editor::GroupRef a = vpath(1);
    EXPECT_EQ(refusal([&] { describe_transform(dup, std::span(&a, 1)); }),
              "Selected group ID is duplicated; a path cannot resolve its external references");
}

TEST(Spatial, TypedNumbersAndBounds) {
    editor::Editor ed = make_editor(mission(group_text(1, 1, "V", "10", "0", "")));
    const editor::GroupRef v = vpath(1);
    EXPECT_EQ(refusal([&] { translate_groups(ed, std::span(&v, 1), "100000.5", 0); }),
              "X offset: must be within +/-100000");
    EXPECT_EQ(refusal([&] { translate_groups(ed, std::span(&v, 1), 0, "0.0000000001"); }),
              "Y offset: use at most 9 decimal places and a bounded exponent");
    // The places are counted as written: one after the point and nine from the exponent make ten,
    // although the value itself would fit in nine.
    EXPECT_EQ(refusal([&] { translate_groups(ed, std::span(&v, 1), "1.0e-9", 0); }),
              "X offset: use at most 9 decimal places and a bounded exponent");
    EXPECT_EQ(refusal([&] { translate_groups(ed, std::span(&v, 1), "ten", 0); }), "X offset: enter a finite decimal number");
    EXPECT_EQ(refusal([&] { rotate_groups(ed, std::span(&v, 1), 400, 0, 0); }), "Rotation: must be within +/-360");
    // The bound itself is allowed, and the history label spells the exponent form out as 100000.
    EXPECT_TRUE(translate_groups(ed, std::span(&v, 1), "1e5", 0.5));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Translate 1 group(s) by 100000, 0.5 m"});
    // A general turn that would leave the bound refuses with the coordinate.
    editor::Editor far = make_editor(mission(group_text(1, 1, "V", "999999999999", "0", "")));
    const Text before = far.text().to_text();
    // Seen from the centre, the group is about 2e12 away in x and 1e12 in y. Turned by 45 degrees,
    // x becomes about -0.29e12, which is within the bound, but y becomes 0.7071 * 3e12 - 1e12,
    // about 1.12e12. Hence the message names y.
    EXPECT_EQ(refusal([&] { rotate_groups(far, std::span(&v, 1), 45, "-999999999999", "-999999999999"); }),
              "V Group y: coordinate is outside the +/-1e12 application bound");
    // The refusal comes before anything is written, so the text is unchanged.
    EXPECT_EQ(far.text(), before);
}

// The move page's reading of a state: the summary `describe_transform`
// gives, kept per revision (one walk of the mission per state, whichever
// selection asks), never an answer of an earlier state, and the same
// refusals.
TEST(Spatial, TheKeptSummaryIsTheDescriptionOfTheCurrentState) {
    // The unit of L links to unit 1, the unit of V. That makes V immovable, while W, which nothing
    // refers to, stays free.
    const std::string linked = group_text(2, 2, "L", "50", "50", two_points, ", [\"heading\"] = 0, [\"linkUnit\"] = 1");
    editor::Editor ed = make_editor(mission(group_text(1, 1, "V", "10", "0", two_points) + linked +
                                            group_text(3, 3, "W", "10", "0", two_points)));
    const std::vector<editor::Selector> first{vpath(1)};
    const std::vector<editor::Selector> other{vpath(3)};
    const auto described = [&](const std::vector<editor::Selector>& selection) {
        const std::vector<editor::GroupRef> refs(selection.begin(), selection.end());
        return describe_transform(ed, refs);
    };
    // The counter belongs to the thread, so only differences from this starting value mean
    // anything.
    const std::uint64_t walks = detail::transform_walks_on_this_thread();
    EXPECT_EQ(transform_summary(ed, first), described(first));
    EXPECT_FALSE(transform_summary(ed, first).translatable());  // a unit of it is linked
    EXPECT_EQ(transform_summary(ed, other), described(other));
    EXPECT_TRUE(transform_summary(ed, other).translatable());
    // Four summaries of two selections have added a single walk, so the kept analysis serves the
    // whole state and not one selection.
    EXPECT_EQ(detail::transform_walks_on_this_thread(), walks + 1);
    // The link goes: the next state's summary follows at once.
    const std::size_t at = ed.text().to_bytes().find(", [\"linkUnit\"] = 1");
    ASSERT_NE(at, std::string::npos);
    // The range includes the leading comma, so the table stays well formed once the field is cut
    // out.
    const lua::Patch patch{at, at + std::string(", [\"linkUnit\"] = 1").size(), Text()};
    ASSERT_TRUE(ed.commit_patches(std::span(&patch, 1), "Unlink"));
    EXPECT_TRUE(transform_summary(ed, first).translatable());
    EXPECT_EQ(transform_summary(ed, first), described(first));
    // The new state costs one more walk, shared again by both summaries asked of it.
    EXPECT_EQ(detail::transform_walks_on_this_thread(), walks + 2);
    ed.undo();
    // After the undo V is linked to again, so an answer left over from the unlinked state would
    // show here.
    EXPECT_EQ(transform_summary(ed, first), described(first));
    EXPECT_FALSE(transform_summary(ed, first).translatable());
    // A refusal is the description's, every time it is asked.
    const std::vector<editor::Selector> missing{vpath(9)};
    // Asked twice, so that a first refusal cannot leave behind something that the second call
    // returns as an answer.
    for (int time = 0; time < 2; ++time)
        EXPECT_EQ(refusal([&] { transform_summary(ed, missing); }), refusal([&] { described(missing); }));
}

}  // namespace

}  // namespace spatial_test
