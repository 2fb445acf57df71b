// Group and unit properties on a small mission built in memory: which rows
// are offered, how headings are shown, the input rule, the refusals and the
// one-step apply with its label.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/properties.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace properties_test {

namespace {

using namespace quorvane;
using namespace quorvane::properties;
using quorvane_test::make_editor;
using quorvane_test::refusal;

// Exercises describe_properties, which lists the editable rows of a group, and apply_properties,
// which writes requested values back as one undo step. The tests build an editor from the text of
// mission(), address groups by ID or by a path from path(), and extend that path to a field with
// prop(). Rows are compared as label=value strings, and written values by their exact source text.
// Refused requests must leave the text as it was.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// The groups differ in what decides which rows appear: a plane group with a Client unit and a
// parking start, a vehicle group with an empty route and one with two points, and statics that are
// plain, a FARP, or have unequal headings. The extra text lands among the fields of the second
// vehicle group, so it must end with its own comma.
std::string mission(const std::string& vehicle_two_extra = "") {
    return R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
    ["plane"] = { ["group"] = { [1] = { ["groupId"] = 1, ["name"] = "P", ["hidden"] = false, ["uncontrolled"] = false,
        ["route"] = { ["points"] = { [1] = { ["type"] = "TakeOffParking", ["action"] = "From Parking Area" } } },
        ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "P-1", ["skill"] = "High", ["heading"] = 0 },
                      [2] = { ["unitId"] = 2, ["name"] = "P-2", ["skill"] = "Client", ["heading"] = 0 } } } } },
    ["vehicle"] = { ["group"] = {
        [1] = { ["groupId"] = 2, ["name"] = "V", ["hidden"] = true, ["hiddenOnPlanner"] = false, ["hiddenOnMFD"] = false,
            ["lateActivation"] = false, ["route"] = { ["routeRelativeTOT"] = false, ["points"] = {} },
            ["units"] = { [1] = { ["unitId"] = 3, ["name"] = "V-1", ["skill"] = "Average", ["heading"] = -1.5707963267948966 },
                          [2] = { ["unitId"] = 4, ["name"] = "V-2", ["skill"] = "Good", ["heading"] = 0 } } },
        [2] = { ["groupId"] = 3, ["name"] = "W", )" +
           vehicle_two_extra + R"(["route"] = { ["points"] = {
                [1] = { ["type"] = "Turning Point", ["action"] = "Off Road" },
                [2] = { ["type"] = "Turning Point", ["action"] = "On Road" } } },
            ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "W-1", ["skill"] = "Random", ["heading"] = 0 } } } } },
    ["ship"] = { ["group"] = { [1] = { ["groupId"] = 6, ["name"] = "S",
            ["units"] = { [1] = { ["unitId"] = 8, ["name"] = "S-1", ["skill"] = "High", ["heading"] = 0 } } } } },
    ["static"] = { ["group"] = {
        [1] = { ["groupId"] = 4, ["name"] = "B", ["heading"] = 0,
            ["units"] = { [1] = { ["unitId"] = 6, ["name"] = "B-1", ["type"] = "Bunker", ["heading"] = 0 } } },
        [2] = { ["groupId"] = 5, ["name"] = "F", ["heading"] = 0,
            ["units"] = { [1] = { ["unitId"] = 7, ["name"] = "F-1", ["type"] = "FARP", ["heading"] = 0 } } },
        [3] = { ["groupId"] = 7, ["name"] = "D", ["heading"] = 0.5,
            ["units"] = { [1] = { ["unitId"] = 9, ["name"] = "D-1", ["type"] = "Bunker", ["heading"] = 0 } } } } },
} } } } }
)";
}

// The key is the position in the group table, not the group ID: vehicle key 2 is the group with
// groupId 3.
editor::Selector path(const char32_t* category, int key) {
    return editor::Selector{U"coalition", U"blue", U"country", 1, category, U"group", key};
}

// Adds the keys below the group to its path, so a tail of units, 1, heading gives a ten-key path
// to one unit field.
PropertyPath prop(const char32_t* category, int key, std::initializer_list<lua::LuaKey> tail) {
    PropertyPath out = path(category, key);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Joins label and value so that one comparison covers which rows are offered, their order and what
// they show.
std::vector<std::string> labels(const std::vector<PropertySpec>& specs) {
    std::vector<std::string> out;
    for (const PropertySpec& spec : specs) out.push_back(spec.label + "=" + spec.value);
    return out;
}

TEST(Properties, OffersOnlyFieldsTheGroupHolds) {
    const editor::Editor ed = make_editor(mission());
    // The Client unit gets no skill row and stops `uncontrolled`.
    EXPECT_EQ(labels(describe_properties(ed, 1)),
              (std::vector<std::string>{"Hidden on mission map=false", "Unit 1: AI skill=High"}));
    const std::vector<PropertySpec> plane = describe_properties(ed, 1);
    // Aircraft may be Cadet. The list for ground units lacks it, which is why Cadet is refused for
    // a vehicle further down.
    EXPECT_EQ(plane[1].choices, (std::vector<std::string>{"Cadet", "Average", "Good", "High", "Excellent", "Random"}));
    // Group rows come before unit rows. The late activation row appears because this group's
    // points table is empty, and the stored heading of -pi/2 is -90 degrees, shown as 270.
    EXPECT_EQ(labels(describe_properties(ed, path(U"vehicle", 1))),
              (std::vector<std::string>{"Hidden on mission map=true", "Hidden on planner=false", "Hidden on MFD=false",
                                        "Late activation (empty route)=false", "Unit 1: AI skill=Average",
                                        "Unit 1: Heading (degrees)=270", "Unit 2: AI skill=Good",
                                        "Unit 2: Heading (degrees)=0"}));
    // Two points: a heading only with manualHeading true.
    EXPECT_EQ(labels(describe_properties(ed, path(U"vehicle", 2))), (std::vector<std::string>{"Unit 1: AI skill=Random"}));
    const editor::Editor manual = make_editor(mission("[\"manualHeading\"] = true, "));
    EXPECT_EQ(labels(describe_properties(manual, path(U"vehicle", 2))),
              (std::vector<std::string>{"Unit 1: AI skill=Random", "Unit 1: Heading (degrees)=0"}));
    // The ship unit does hold a heading, but no row is offered for it. The group has no hidden
    // field, so that row is absent too.
    EXPECT_EQ(labels(describe_properties(ed, path(U"ship", 1))), (std::vector<std::string>{"Unit 1: AI skill=High"}));
    EXPECT_EQ(labels(describe_properties(ed, path(U"static", 1))),
              (std::vector<std::string>{"Unit 1: Heading (degrees)=0"}));
    EXPECT_TRUE(describe_properties(ed, path(U"static", 2)).empty());  // a FARP
    // The group says 0.5 and its unit 0. One row could not show both values, so the heading is not
    // offered.
    EXPECT_TRUE(describe_properties(ed, path(U"static", 3)).empty());  // headings differ
}

TEST(Properties, UncontrolledNeedsAllAiAndAColdStart) {
    std::string text = mission();
    // The 8 counts the word with its two quotes. It is the only Client in the mission, so the
    // plane group now has AI units only.
    text.replace(text.find("\"Client\""), 8, "\"Cadet\"");
    const editor::Editor ed = make_editor(text);
    // The row sits at index 1 because it is a group row and comes before the units' skill rows.
    EXPECT_EQ(labels(describe_properties(ed, 1))[1], "Uncontrolled cold AI start=false");
}

TEST(Properties, LateActivationWritesBothFlagsInOneStep) {
    editor::Editor ed = make_editor(mission());
    const Text before = ed.text().to_text();
    EXPECT_TRUE(apply_properties(ed, {{prop(U"vehicle", 1, {U"lateActivation"}), "true"}}));
    // The label says 1 although two fields are written, because it counts the requested entries
    // and not the writes.
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit 1 group/unit property"});
    const lua::LuaDocument& doc = *ed.document();
    EXPECT_EQ(ed.document()->source(doc.lookup(prop(U"vehicle", 1, {U"lateActivation"}))), U"true");
    // This flag was not in the request. Late activation on an empty route sets it as well.
    EXPECT_EQ(ed.document()->source(doc.lookup(prop(U"vehicle", 1, {U"route", U"routeRelativeTOT"}))), U"true");
    // One undo must take back both flags, which the comparison with the whole earlier text proves.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

TEST(Properties, HeadingsAreShownAndWrittenInDegrees) {
    editor::Editor ed = make_editor(mission());
    // A stored -pi/2 shows as 270; sending it back changes nothing.
    EXPECT_FALSE(apply_properties(ed, {{prop(U"vehicle", 1, {U"units", 1, U"heading"}), "270"}}));
    EXPECT_FALSE(ed.can_undo());
    // A static's heading goes into the unit and the group.
    EXPECT_TRUE(apply_properties(ed, {{prop(U"static", 1, {U"units", 1, U"heading"}), "90"}}));
    const lua::LuaDocument& doc = *ed.document();
    // 90 degrees is pi / 2, written with the digits of a double.
    EXPECT_EQ(U8(ed.document()->source(doc.lookup(prop(U"static", 1, {U"units", 1, U"heading"})))),
              "1.5707963267948966");
    // If only the unit were written, the two headings would differ and the row would no longer be
    // offered, as for the third static.
    EXPECT_EQ(U8(ed.document()->source(doc.lookup(prop(U"static", 1, {U"heading"})))), "1.5707963267948966");

    struct Case {
        const char* input;
        std::string outcome;  // the written text, or the refusal
    };
    const std::string label = "Unit 2: Heading (degrees)";
    // White space around the number, a leading sign, a bare leading or trailing point and a small
    // exponent are all accepted: 12e1 is 120 degrees, written as 2.0943951023931953. Seven
    // decimals are refused, and 1E10 is refused for its exponent and not for its range. Minus zero
    // equals the stored 0, so nothing is written.
    const Case cases[] = {
        {" 45 ", "0.7853981633974483"},
        {"45.", "0.7853981633974483"},
        {".5", "0.008726646259971648"},
        {"+45", "0.7853981633974483"},
        {"-0", "<unchanged>"},
        {"360", label + ": enter degrees from 0 inclusive to 360 exclusive"},
        {"-1", label + ": enter degrees from 0 inclusive to 360 exclusive"},
        {"1.2345678", label + ": use at most six decimal places and a bounded exponent"},
        {"1E10", label + ": use at most six decimal places and a bounded exponent"},
        {"12e1", "2.0943951023931953"},
        {"abc", label + ": enter a finite decimal number"},
    };
    for (const Case& c : cases) {
        // A fresh editor puts the heading back to 0 for each input, so <unchanged> can only mean
        // that the input itself equals 0.
        editor::Editor e = make_editor(mission());
        const PropertyPath heading = prop(U"vehicle", 1, {U"units", 2, U"heading"});
        std::string outcome;
        try {
            // A return of false means nothing was written. That is kept apart from a refusal,
            // which arrives as an exception and whose message becomes the outcome.
            outcome = apply_properties(e, {{heading, c.input}})
                          ? U8(e.document()->source(e.document()->lookup(heading)))
                          : "<unchanged>";
        } catch (const editor::EditorError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.input;
    }
}

TEST(Properties, RequestsAreCheckedWholeAndLabelledByTheirSize) {
    editor::Editor ed = make_editor(mission());
    // Hidden is already true and the first unit is already Average, so only the second unit's
    // skill really changes. The history label still says 3, since it counts the entries sent.
    const PropertyChanges three = {{prop(U"vehicle", 1, {U"hidden"}), "true"},
                                   {prop(U"vehicle", 1, {U"units", 1, U"skill"}), "Average"},
                                   {prop(U"vehicle", 1, {U"units", 2, U"skill"}), "Excellent"}};
    EXPECT_TRUE(apply_properties(ed, three));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit 3 group/unit properties"});
    EXPECT_EQ(U8(ed.document()->source(ed.document()->lookup(prop(U"vehicle", 1, {U"units", 2, U"skill"})))),
              "\"Excellent\"");

    // Taken after the successful edit, this is the text that the refusals below must leave
    // untouched.
    const Text text = ed.text().to_text();
    // Choices are matched by exact case, so True is not true.
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{prop(U"vehicle", 1, {U"hidden"}), "True"}}); }),
              "Hidden on mission map: choose one of false, true");
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{prop(U"vehicle", 1, {U"units", 1, U"skill"}), "Cadet"}}); }),
              "Unit 1: AI skill: choose one of Average, Good, High, Excellent, Random");
    // Nine keys end at the unit itself. Group fields have eight keys and unit fields ten, so this
    // path names no field.
    PropertyPath nine = prop(U"vehicle", 1, {U"units", 1});
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{nine, "x"}}); }),
              "Unsupported property path: ('coalition', 'blue', 'country', 1, 'vehicle', 'group', 1, 'units', 1)");
    PropertyPath other = prop(U"vehicle", 1, {U"hidden"});
    // The length fits a group field here, but the path has to start at coalition.
    other[0] = U"mission";
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{other, "x"}}); }),
              "Unsupported property path: ('mission', 'blue', 'country', 1, 'vehicle', 'group', 1, 'hidden')");
    // This path has a valid shape, but the group holds no such field. The message therefore
    // differs from the one for an unsupported path.
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{prop(U"vehicle", 1, {U"visible"}), "true"}}); }),
              "Missing, unsupported or read-only property: ('coalition', 'blue', 'country', 1, 'vehicle', 'group', 1, "
              "'visible')");
    PropertyPath fraction = prop(U"vehicle", 1, {U"hidden"});
    // The kind of each key is also checked: a fractional country index gets its own message and is
    // not rounded to 1.
    fraction[3] = 1.5;
    EXPECT_EQ(refusal([&] { apply_properties(ed, {{fraction, "true"}}); }),
              "Property paths must be tuples of string/integer keys; boolean keys are not permitted");
    // A bad entry after a good one refuses the whole request.
    EXPECT_EQ(refusal([&] {
                  // Alone, this first entry would turn hidden from true to false. The text
                  // comparison below shows that it was not written before the second entry failed.
                  apply_properties(ed, {{prop(U"vehicle", 1, {U"hidden"}), "false"},
                                        {prop(U"vehicle", 1, {U"hiddenOnMFD"}), "yes"}});
              }),
              "Hidden on MFD: choose one of false, true");
    EXPECT_EQ(ed.text(), text);
    // An empty request is not an error; it reports that nothing changed.
    EXPECT_FALSE(apply_properties(ed, {}));
}

}  // namespace

}  // namespace properties_test
