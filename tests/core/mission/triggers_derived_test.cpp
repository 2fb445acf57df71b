// The derived verdict of the stored trig and result strings: spelling,
// blank entries, extra and missing strings, not-table values, coverage and
// the fail-closed boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_derived_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::make_editor;
using quorvane_test::T;

// A body fragment, not a whole mission: it ends in a comma so that other fragments can follow it
// inside the braces that verdict() adds. The flags "1" and "2" here must agree with the strings in
// GOOD and trig(); changing one alone turns the matching case into a mismatch.
const std::string RULES = R"~(["version"] = 21, ["trigrules"] = { [1] = { ["predicate"] = "triggerOnce",
    ["rules"] = { [1] = { ["predicate"] = "c_flag_is_true", ["flag"] = "1" } },
    ["actions"] = { [1] = { ["predicate"] = "a_set_flag", ["flag"] = "2" } } } },)~";

// The stored trig of RULES, with `conditions` as its conditions entry.
std::string trig(const std::string& conditions, const std::string& more = "") {
    // The argument is spliced in as raw Lua source, so it must bring its own quotes and may carry
    // further entries: GOOD + ", [2] = 5" yields a conditions table with two entries. The custom
    // and flag entries hold arbitrary content on purpose, since the matching case expects no
    // problem from them.
    return R"~(["trig"] = { ["conditions"] = { [1] = )~" + conditions +
           R"~( }, ["actions"] = { [1] = "a_set_flag(\"2\"); mission.trig.func[1]=nil;" },
        ["func"] = { [1] = "if mission.trig.conditions[1]() then mission.trig.actions[1]() end" },
        ["funcStartup"] = {}, ["events"] = {}, ["custom"] = { [1] = "anything" }, ["flag"] = { [1] = true }, )~" +
           more + " },";
}

// Lua source of the literal, with its double quotes and backslashes, not just its value. Problems
// shows that the same value written in single quotes is reported as "spelling", so the escapes and
// the blank before the last bracket both count.
const std::string GOOD = R"~("return(c_flag_is_true(\"1\") )")~";

// Wraps the fragment as the inside of the mission table; an empty body gives a mission with no
// keys.
DerivedStatus verdict(const std::string& body) { return derived_trig_status(make_editor("mission = { " + body + " }")); }

// A mission with neither rules nor stored strings counts as derived, just like one whose strings
// match its rules.
TEST(TriggerDerived, EmptyAndMatching) {
    const DerivedStatus empty = verdict("");
    EXPECT_TRUE(empty.derived());
    EXPECT_TRUE(empty.reasons.empty());
    const DerivedStatus good = verdict(RULES + trig(GOOD));
    EXPECT_TRUE(good.derived()) << good.reasons.size();
    EXPECT_TRUE(good.reasons.empty());
}

TEST(TriggerDerived, Problems) {
    // One mission fragment and every problem it must yield, as pairs of scope and label. The pairs
    // may be listed in any order, as the loop sorts them.
    struct Case {
        std::string body;
        std::vector<Problem> reasons;
    };
    // Near pairs mark the borders. The escape \049 is the character 1, so the value is right and
    // only the spelling differs. An empty "" counts as missing, while an empty '' is a mismatch
    // and a spelling problem. The key ["1"] is a string and not the index 1, hence extra. A trig
    // of 0 is not_table, but a trig of "" reports its three missing groups.
    const std::vector<Case> cases = {
        {RULES,
         {{"trig.actions", "missing"}, {"trig.conditions", "missing"}, {"trig.func", "missing"}}},
        {RULES + trig(R"~('return(c_flag_is_true("1") )')~"), {{"trig.conditions", "spelling"}}},
        {RULES + trig(R"~("return(c_flag_is_true(\"\049\") )")~"), {{"trig.conditions", "spelling"}}},
        {RULES + trig(R"~("return(c_flag_is_true(\"2\") )")~"), {{"trig.conditions", "mismatch"}}},
        {RULES + trig(R"~("")~"), {{"trig.conditions", "missing"}}},
        {RULES + trig(R"~('')~"), {{"trig.conditions", "mismatch"}, {"trig.conditions", "spelling"}}},
        {R"~(["trig"] = { ["events"] = 1 },)~", {{"trig.events", "not_table"}}},
        {RULES + trig(GOOD + R"~(, ["1"] = "x")~"), {{"trig.conditions", "extra"}}},
        {RULES + trig(GOOD + ", [2] = 5"), {{"trig.conditions", "nonstring"}}},
        {RULES + "[\"trig\"] = 0,", {{"trig", "not_table"}}},
        {RULES + "[\"trig\"] = \"\",", {{"trig.actions", "missing"}, {"trig.conditions", "missing"}, {"trig.func", "missing"}}},
        {R"~(["version"] = 21, ["trigrules"] = { [2] = {} },)~", {{"trigrules", "refused"}}},
        {R"~(["trig"] = { ["events"] = { ["dead"] = { [1] = "x" } } },)~", {{"trig.events", "extra"}}},
        {R"~(["trig"] = { ["events"] = { [1] = { [1] = "x" } } },)~", {{"trig.events", "extra"}}},
        {R"~(["result"] = 1,)~", {{"result", "not_table"}}},
        {R"~(["result"] = { ["blue"] = 1, ["total"] = 5, ["neutrals"] = 3 },)~", {{"result.blue", "not_table"}}},
        {R"~(["result"] = { ["red"] = { ["actions"] = { [1] = "a_set_mission_result(100)" } } },)~",
         {{"result.red.actions", "extra"}}},
        {R"~(["goals"] = { [1] = { ["side"] = "NEUTRALS", ["rules"] = { [1] = { ["predicate"] = "c_flag_is_true" } } } },)~",
         {}},
        {R"~(["goals"] = { [1] = { ["side"] = "BLUE", ["rules"] = { [1] = { ["predicate"] = "c_expression" } } } },)~",
         {{"result.blue", "unsupported:unmodeled_predicate"}}},
        {R"~(["goals"] = { [1] = 5 },)~", {{"goals", "shape_issues"}}},
    };
    for (const Case& c : cases) {
        const DerivedStatus status = verdict(c.body);
        std::vector<Problem> expected = c.reasons;
        // The comparison below is exact, order included, so the status has to deliver its reasons
        // in this same sorted order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(status.reasons, expected) << c.body;
        // Both flags follow from the expected scopes: "result", "result.blue" or "goals" clears
        // the result side, anything else the trig side. For {"trigrules", "refused"} trig must be
        // false and result still true, so each row also checks that a problem does not spill over
        // to the other side.
        bool trig_ok = true;
        bool result_ok = true;
        for (const auto& [scope, label] : expected) {
            const bool goal_side = scope.starts_with("result") || scope == "goals";
            (goal_side ? result_ok : trig_ok) = false;
        }
        EXPECT_EQ(status.trig, trig_ok) << c.body;
        EXPECT_EQ(status.result, result_ok) << c.body;
    }
}

// The score of 50 has to come back as a_set_mission_result(50), and the red side, which has no
// goal, matches with empty tables.
TEST(TriggerDerived, GoalsMatching) {
    const std::string body = R"~(["goals"] = { [1] = { ["side"] = "BLUE", ["score"] = 50,
        ["rules"] = { [1] = { ["predicate"] = "c_flag_is_true", ["flag"] = "1" } } } },
        ["result"] = { ["total"] = 0, ["blue"] = {
            ["conditions"] = { [1] = "return(c_flag_is_true(\"1\") )" },
            ["actions"] = { [1] = "a_set_mission_result(50)" },
            ["func"] = { [1] = "if mission.result.blue.conditions[1]() then mission.result.blue.actions[1]() end" } },
        ["red"] = { ["conditions"] = {}, ["actions"] = {}, ["func"] = {} } },)~";
    const DerivedStatus status = verdict(body);
    EXPECT_TRUE(status.derived());
    EXPECT_TRUE(status.reasons.empty());
}

TEST(TriggerDerived, Covers) {
    // The flags are set by hand, so this tests the path rules alone, without an editor or a
    // mission.
    DerivedStatus status;
    status.trig = true;
    status.result = true;
    using Path = std::vector<lua::LuaKey>;
    EXPECT_TRUE(status.covers(Path{U"trig", U"events", U"dead", 1}));
    EXPECT_TRUE(status.covers(Path{U"trig", U"funcStartup"}));
    EXPECT_FALSE(status.covers(Path{U"trig", U"custom", 1}));
    EXPECT_FALSE(status.covers(Path{U"trig", U"customStartup", 1}));
    // A path must reach into a derived group: the trig table as a whole is not covered because it
    // also holds entries such as custom. The same goes for result and result.blue below.
    EXPECT_FALSE(status.covers(Path{U"trig"}));
    EXPECT_TRUE(status.covers(Path{U"result", U"blue", U"func", 1}));
    EXPECT_FALSE(status.covers(Path{U"result", U"total"}));
    EXPECT_FALSE(status.covers(Path{U"result", U"neutrals", U"func"}));
    EXPECT_FALSE(status.covers(Path{U"result", U"blue"}));
    EXPECT_FALSE(status.covers(Path{U"goals", U"blue", U"func"}));
    // Clearing one flag withdraws that side's paths only.
    status.trig = false;
    EXPECT_FALSE(status.covers(Path{U"trig", U"conditions", 1}));
    EXPECT_TRUE(status.covers(Path{U"result", U"red", U"conditions"}));
}

// A failure inside one check fails that side closed and leaves the other.
struct FailingView {
    // Held by reference, so the editor must outlive the view.
    const editor::Editor& ed;
    const quorvane::CompactText& text() const { return ed.text(); }
    const std::shared_ptr<const lua::LuaDocument>& document() const { return ed.document(); }
    const archive::MissionArchive& archive() const { return ed.archive(); }
    // The other accessors forward to the real editor, so the check runs normally until it asks for
    // a member's text.
    Text member_text(TextView) const { throw std::logic_error("unexpected"); }
};

TEST(TriggerDerived, FailsClosed) {
    // The index build of the goal read reaches member_text through a
    // mapResource member; the trigger read has no items and builds none.
    const editor::Editor ed = make_editor(R"~(mission = { ["goals"] = { [1] = { ["side"] = "BLUE", ["rules"] = {} } } })~",
                                          {{"l10n/DEFAULT/mapResource", "mapResource = {}"}});
    const DerivedStatus status = derived_trig_status(FailingView{ed});
    EXPECT_TRUE(status.trig);
    EXPECT_FALSE(status.result);
    // The exception ends up as a single reason for the whole result side, without a colour in its
    // scope and without the exception's own text.
    EXPECT_EQ(status.reasons, (std::vector<Problem>{{"result", "verifier_error"}}));
}

}  // namespace

}  // namespace triggers_derived_test
