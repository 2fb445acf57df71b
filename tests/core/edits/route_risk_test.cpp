// The route risk assessment: script and reference findings, the schema
// checks of the route, the edited group, other groups and the root, the key
// scan and the verdict on generated strings.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_risk_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_risk;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::routes::mission;
using quorvane_test::routes::other_group;
using quorvane_test::routes::point;
using quorvane_test::routes::points;

// The edited group of the cases below unless another path is given: the first plane group of the
// first blue country, which is also the group with ID 1.
const editor::Selector PATH = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};

// Keeps the order of the list, so the expected strings fix that order as well. An empty list gives
// an empty string, and a mission with no findings therefore reads " | " in assess.
std::string pairs(const std::vector<KindCount>& list) {
    std::string out;
    for (const auto& [kind, count] : list) out += (out.empty() ? "" : ", ") + std::string(to_text(kind)) + " x" + std::to_string(count);
    return out;
}

// "scripts | references", or the refusal's message.
std::string assess(const std::string& text) {
    // Each case that is not refused also passes two general rules: acknowledgement is needed
    // exactly when a script is found, not for references alone, and choosing the group by its ID 1
    // gives the same risk as by its path.
    const editor::Editor ed = make_editor(text);
    try {
        const RouteRisk risk = describe_route_risk(ed, PATH);
        EXPECT_EQ(risk.needs_acknowledgement, !risk.scripts.empty());
        EXPECT_EQ(describe_route_risk(ed, std::int64_t{1}), risk);
        return pairs(risk.scripts) + " | " + pairs(risk.references);
    } catch (const editor::EditorError& e) {
        return e.what();
    }
}

// One trigger rule whose action runs a script, for a single trigger-script finding. The trailing
// comma lets it stand among the root's other fields.
const std::string TRIGGER = R"~(["trigrules"] = { [1] = { ["predicate"] = "triggerOnce", ["rules"] = {}, ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "x" } } } },)~";

std::string combo(const std::string& tasks) {
    return "{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = { " + tasks + " } } }";
}
// The entry has the fixed key [1], so one such task fits in a task list. The action goes in as
// written, complete or malformed, which lets a case vary the action alone.
std::string wrapped(const std::string& action) {
    return "[1] = { [\"id\"] = \"WrappedAction\", [\"number\"] = 1, [\"auto\"] = false, [\"enabled\"] = true, "
           "[\"params\"] = { [\"action\"] = " + action + " } }";
}
std::string switch_wp(const std::string& params) {
    return wrapped("{ [\"id\"] = \"SwitchWaypoint\", [\"params\"] = { " + params + " } }");
}
// Five points with the task under test on point 3. No separator is put after points(2), whose text
// already ends with one.
std::string with_task(const std::string& task) { return points(2) + point(3, "2000", "", task) + ", " + point(4, "3000") + ", " + point(5, "4000"); }

TEST(RouteRisk, PlainMissionAndScriptKinds) {
    EXPECT_EQ(assess(mission(points(5))), " | ");
    EXPECT_EQ(assess(mission(points(5), "", TRIGGER)), "trigger-script x1 | ");
    const RouteRisk risk = describe_route_risk(make_editor(mission(points(3), "", TRIGGER)), PATH);
    EXPECT_TRUE(risk.needs_acknowledgement);
    EXPECT_STREQ(RouteAcknowledgementRequired(risk).what(),
                 "Script-bearing content requires acknowledge_script_risk=True (trigger-script x1)");
    // Built by hand with two kinds, since the message must list them in the order given, joined by
    // a comma, and the exception must carry the whole risk unchanged.
    const RouteRisk two{{{RiskKind::init_script, 1}, {RiskKind::trigger_script, 2}}, {}, true};
    EXPECT_STREQ(RouteAcknowledgementRequired(two).what(),
                 "Script-bearing content requires acknowledge_script_risk=True (init-script x1, trigger-script x2)");
    EXPECT_EQ(RouteAcknowledgementRequired(two).risk, two);

    // Close pairs of rows mark the limits. An events entry of four nested tables is reported and
    // one of three is not; a route-gate action on unit 11 is refused and the same on unit 12
    // passes; two goals with a total of 3 are refused because the numbers must agree. Stored
    // strings count as without source when there are no rules or goals to derive them from, and as
    // unverified when there are some that do not account for them.
    const std::vector<std::pair<std::string, std::string>> roots = {
        {"[\"ext_loader\"] = false,", " | "},
        {"[\"ext_loader\"] = nil,", " | "},
        {"[\"ext_loader\"] = true,", "ext-loader x1 | "},
        {"[\"ext_loader\"] = \"x\",", "ext-loader x1 | "},
        {"[\"initScript\"] = \"\",", " | "},
        {"[\"initScript\"] = '',", "init-script x1 | "},
        {"[\"initScript\"] = 5,", "initScript: unsupported initialization-script value"},
        {"[\"initScriptFile\"] = \"a.lua\", [\"initScript\"] = \"x\",", "init-script x2 | "},
        {"[\"trig\"] = { [\"customStartup\"] = \"x\", [\"flag\"] = { 1 } },", "custom-startup x1 | "},
        {"[\"trig\"] = { [\"custom\"] = \"x\" },", "trig.custom: unsupported custom trigger payload"},
        {"[\"trig\"] = { [\"conditions\"] = { [1] = \"x\" } },", "derived-without-source x1 | "},
        {"[\"trigrules\"] = {}, [\"trig\"] = { [\"events\"] = { [\"dead\"] = { [1] = \"x\" } } },", "derived-without-source x1 | "},
        {"[\"trig\"] = { [\"events\"] = { [\"dead\"] = { [1] = { { { {} } } } } } },", "derived-without-source x1 | "},
        {"[\"trig\"] = { [\"events\"] = { [\"dead\"] = { [1] = { { {} } } } } },", " | "},
        {"[\"result\"] = { [\"red\"] = { [\"conditions\"] = { [1] = \"x\" } }, [\"blue\"] = { [\"func\"] = \"f\" } },",
         "derived-without-source x2 | "},
        {"[\"goals\"] = { [1] = { [\"predicate\"] = \"score\", [\"side\"] = \"BLUE\", [\"score\"] = 100, "
         "[\"rules\"] = { [1] = { [\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = 1 } } } }, "
         "[\"result\"] = { [\"total\"] = 1, [\"red\"] = { [\"conditions\"] = { [1] = \"x\" }, [\"actions\"] = { [1] = \"y\" }, "
         "[\"func\"] = \"f\" } },",
         "derived-unverified x3 | "},
        {"[\"goals\"] = { {}, {} }, [\"result\"] = { [\"total\"] = 3 },",
         "goals: unknown trigger predicate None; structural route editing is refused"},
        {"[\"goals\"] = { { [\"predicate\"] = \"score\" }, { [\"predicate\"] = \"score\" } }, [\"result\"] = { [\"total\"] = 3 },",
         "result.total: must equal the goal count (the editor writes #goals)"},
        {"[\"triggers\"] = { [\"zones\"] = nil },", "triggers.zones: unsupported passive-zone structure"},
        {"[\"triggers\"] = { [\"zones\"] = {}, [\"x\"] = 1 },", "Unrecognized triggers structure; structural route editing is refused"},
        {"[\"trig\"] = { [\"x\"] = 1 },", "Active or unrecognized trigger structure trig.x; structural route editing is refused"},
        {"[\"trig\"] = 1,", "Unrecognized trig structure"},
        {"[\"result\"] = { [\"blue\"] = { [\"x\"] = {} } },", "result.blue: unrecognized slot 'x'"},
        {"[\"result\"] = { [\"blue\"] = 1 },", "result.blue: expected an empty result table"},
        {"[\"result\"] = { [\"other\"] = 1 },", "result: unrecognized field 'other'"},
        {"[\"sortie\"] = 5,", "Briefing sortie: expected text or an existing dictionary-reference string"},
        {"[\"trigrules\"] = { [1] = { [\"predicate\"] = 5 } },", "trigrules: trigger type must be a string"},
        {"[\"trigrules\"] = { [1] = { [\"what\"] = 5 } },", "trigrules: unrecognized field 'what'; structural route editing is refused"},
        {"[\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = \"c_lua\" } } } },",
         "trigrules: rules: unknown trigger predicate 'c_lua'; structural route editing is refused"},
        {"[\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"c_predicate\" }, "
         "[2] = { [\"predicate\"] = \"a_do_script_file\" } } } },",
         "trigger-lua-predicate x1, trigger-script x1 | "},
        {"[\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"a_route_gates_set_current_point\", [\"unit\"] = 11 } } } },",
         "Route-gate reference to a waypoint of the edited group is unsupported; structural route editing is refused"},
        {"[\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"a_route_gates_set_current_point\", [\"unit\"] = 12 } } } },",
         " | "},
        {"[\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"a_set_flag\", [\"wptNext\"] = 1 } } } },",
         "Unverified waypoint/index-like reference field 'wptNext'; structural route editing is refused"},
        {"[\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"a_set_flag\", [\"initScript\"] = \"x\" } } } },",
         "initScript: unrecognized initialization-slot location"},
        {"[\"trigrules\"] = { [1] = { [\"initScript\"] = \"x\" } },",
         "trigrules: unrecognized field 'initScript'; structural route editing is refused"},
        {"[\"x\"] = { [\"linkToFP\"] = 1 },", "linkToFP: unsupported linked flight-plan synchronization"},
        {"[\"x\"] = { [\"İndex\"] = 1 },", "Unverified waypoint/index-like reference field 'İndex'; structural route editing is refused"},
    };
    // Three plain points keep the route itself free of findings, so what a row reports comes from
    // its root fields. EXPECT lets the remaining rows run after a mismatch, and the root text
    // names the row that failed.
    for (const auto& [root, expected] : roots) EXPECT_EQ(assess(mission(points(3), "", root)), expected) << root;
}

TEST(RouteRisk, StoredTriggerStringsAreVerifiedOrNot) {
    // The source side of the comparison: one rule with one condition and one action. The stored
    // strings in trig are held against what these fields generate.
    const std::string rules = R"~(["version"] = 21, ["trigrules"] = { [1] = { ["predicate"] = "triggerOnce",
        ["rules"] = { [1] = { ["predicate"] = "c_flag_is_true", ["flag"] = "1" } },
        ["actions"] = { [1] = { ["predicate"] = "a_set_flag", ["flag"] = "2" } } } },)~";
    // Only the condition string varies; the action, func and flag entries stay the same, so a
    // change in the verdict between the first two checks is due to the condition.
    const auto trig = [](const std::string& conditions) {
        return R"~(["trig"] = { ["conditions"] = { [1] = )~" + conditions +
               R"~( }, ["actions"] = { [1] = "a_set_flag(\"2\"); mission.trig.func[1]=nil;" },
        ["func"] = { [1] = "if mission.trig.conditions[1]() then mission.trig.actions[1]() end" },
        ["funcStartup"] = {}, ["events"] = {}, ["flag"] = { [1] = true } },)~";
    };
    // Spelled just as generated, including the space before the last bracket, so nothing is
    // reported.
    EXPECT_EQ(assess(mission(points(3), "", rules + trig(R"~("return(c_flag_is_true(\"1\") )")~"))), " | ");
    // The same Lua string written in single quotes. It is reported once, so the comparison goes by
    // how the literal is written and not only by its value.
    EXPECT_EQ(assess(mission(points(3), "", rules + trig(R"~('return(c_flag_is_true("1") )')~"))), "derived-unverified x1 | ");
    // With an empty trigrules table there is nothing to compare with. The three stored strings
    // give one finding together, not one each.
    EXPECT_EQ(assess(mission(points(3), "", "[\"trigrules\"] = {}, " + trig("\"x\""))), "derived-without-source x1 | ");
}

// Assessed inside background work that is asked to stop, the verdict on
// the stored strings lets the stop through instead of reading it as a
// failed verdict; assessed again, the route is clean as before.
TEST(RouteRisk, AStopDuringTheStringVerdictIsNoVerdict) {
    // Four hundred rules and their condition, action and func strings are built side by side from
    // the same number n. Each stored text has to match its rule exactly, as one difference would
    // already show in the first assessment.
    std::string rules = "[\"version\"] = 21, [\"trigrules\"] = {";
    std::string conditions;
    std::string actions;
    std::string funcs;
    for (int i = 1; i <= 400; ++i) {
        const std::string n = std::to_string(i);
        rules += "[" + n + "] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = { [1] = { [\"predicate\"] = "
                 "\"c_flag_is_true\", [\"flag\"] = \"" + n + "\" } }, [\"actions\"] = { [1] = { [\"predicate\"] = "
                 "\"a_set_flag\", [\"flag\"] = \"" + n + "\" } } },\n";
        conditions += "[" + n + "] = \"return(c_flag_is_true(\\\"" + n + "\\\") )\",\n";
        actions += "[" + n + "] = \"a_set_flag(\\\"" + n + "\\\"); mission.trig.func[" + n + "]=nil;\",\n";
        funcs += "[" + n + "] = \"if mission.trig.conditions[" + n + "]() then mission.trig.actions[" + n + "]() end\",\n";
    }
    rules += "},\n[\"trig\"] = { [\"conditions\"] = {\n" + conditions + "}, [\"actions\"] = {\n" + actions +
             "}, [\"func\"] = {\n" + funcs + "}, [\"funcStartup\"] = {}, [\"events\"] = {} },";
    const std::string text = mission(points(3), "", rules);
    ASSERT_EQ(assess(text), " | ");
    // A second editor, as assess keeps its own to itself. The groups are listed on the next line,
    // before any stop is requested, so the stop meets the assessment and not that listing.
    const editor::Editor ed = make_editor(text);
    (void)ed.groups();
    std::stop_source source;
    source.request_stop();
    {
        // The stop was requested before the scope begins, so the outcome does not depend on
        // timing. The braces end the scope, and the assessment after them runs without a stop.
        const stopping::StopScope scope(source.get_token());
        EXPECT_THROW(static_cast<void>(describe_route_risk(ed, PATH)), stopping::Stopped);
    }
    // The same editor again: if the stopped run had left a failed verdict with this document, a
    // finding would turn up here.
    const RouteRisk risk = describe_route_risk(ed, PATH);
    EXPECT_TRUE(risk.scripts.empty()) << pairs(risk.scripts);
}

TEST(RouteRisk, PointAndGroupTasks) {
    struct Case {
        std::string task;   // route point 3's task
        std::string group;  // the edited group's extra fields
        std::string expected;
    };
    // Two index fields in one SwitchWaypoint are counted separately, so a task with both gives x2.
    const std::string both = "[\"fromWaypointIndex\"] = 3, [\"goToWaypointIndex\"] = 5";
    // The same content is judged by where it stands. On a point, SwitchWaypoint needs both
    // indexes, while in the group's tasks goToWaypointIndex alone is accepted and gives x1. An
    // index may be written 3.0 but not 3.5. A ControlledTask is looked into: its two conditions
    // count under kinds of their own and the action inside under a nested kind, but one
    // ControlledTask inside another is refused.
    const std::vector<Case> cases = {
        {combo(switch_wp(both)), "", " | point-switch-waypoint x2"},
        {combo(switch_wp("[\"goToWaypointIndex\"] = 5")), "",
         "routepoint.task: unsupported SwitchWaypoint parameters; structural route editing is refused"},
        {combo(switch_wp("[\"fromWaypointIndex\"] = 3.0, [\"goToWaypointIndex\"] = 5")), "", " | point-switch-waypoint x2"},
        {combo(switch_wp("[\"fromWaypointIndex\"] = 3.5, [\"goToWaypointIndex\"] = 5")), "",
         "routepoint.task: SwitchWaypoint index must be an integer"},
        {combo("[1] = { [\"id\"] = \"ControlledTask\", [\"params\"] = { [\"task\"] = { [\"id\"] = \"WrappedAction\", "
               "[\"params\"] = { [\"action\"] = { [\"id\"] = \"SwitchWaypoint\", [\"params\"] = { " + both + " } } } }, "
               "[\"stopCondition\"] = { [\"lastWaypoint\"] = 4, [\"condition\"] = \"return true\" }, "
               "[\"condition\"] = { [\"condition\"] = \"return x\", [\"probability\"] = 100 } } }"),
         "", "start-condition-script x1, stop-condition-script x1 | point-stop-last-waypoint x1, point-switch-waypoint-nested x2"},
        {combo("[1] = { [\"id\"] = \"ControlledTask\", [\"params\"] = { [\"task\"] = { [\"id\"] = \"ControlledTask\", "
               "[\"params\"] = { [\"task\"] = {} } } } }"),
         "", "routepoint.task: nested ControlledTask is unsupported"},
        {combo(wrapped("{ [\"id\"] = \"Script\", [\"params\"] = { [\"command\"] = \"x\" } }")), "", "point-script x1 | "},
        {combo(wrapped("{ [\"id\"] = \"ScriptFile\", [\"params\"] = { [\"file\"] = \"x\" } }")), "", "point-script-file x1 | "},
        {combo(wrapped("{ [\"id\"] = \"Script\", [\"params\"] = { [\"command\"] = 1 } }")), "",
         "routepoint.task: script action shape is unsupported"},
        {combo(wrapped("{ [\"id\"] = \"Option\", [\"params\"] = { [\"anything\"] = 1 } }")), "", " | "},
        {combo(wrapped("{ [\"id\"] = \"Land\", [\"params\"] = {} }")), "",
         "routepoint.task: unsupported action 'Land'; structural route editing is refused"},
        {combo("[1] = { [\"id\"] = \"Orbit\", [\"params\"] = {} }"), "",
         "routepoint.task: unsupported task 'Orbit'; structural route editing is refused"},
        {combo("[1] = { [\"params\"] = {} }"), "", "routepoint.task: unsupported task None; structural route editing is refused"},
        {combo("[1] = { [\"id\"] = \"X\" }"), "", "routepoint.task: task 'X' needs a params table"},
        {combo("[1] = { [\"id\"] = \"X\", [\"odd\"] = 1 }"), "",
         "routepoint.task: unknown task field 'odd'; structural route editing is refused"},
        {"{ [\"id\"] = \"NoTask\" }", "", " | "},
        {"{ [\"id\"] = \"NoTask\", [\"params\"] = { 1 } }", "", "routepoint.task: only an exact NoTask form is accepted"},
        {"{ [\"id\"] = \"Mission\" }", "",
         "routepoint.task: only absent/empty or strict NoTask/ComboTask forms are supported"},
        {"{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = {} }, [\"x\"] = 1 }", "",
         "routepoint.task: ComboTask must hold exactly id and params"},
        {"{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = { [\"a\"] = 1 } } }", "",
         "routepoint.task: ComboTask entries must be integer-keyed"},
        {combo(""), "[\"tasks\"] = { " + switch_wp("[\"goToWaypointIndex\"] = 5") + " },", " | group-switch-waypoint x1"},
        {combo(""), "[\"tasks\"] = { " + wrapped("{ [\"id\"] = \"Script\", [\"params\"] = { [\"command\"] = \"x\" } }") + " },",
         "group-script x1 | "},
        {combo(""), "[\"task\"] = 5,", "group.task: unrecognized role string or invalid type"},
        {combo(""), "[\"DTC\"] = { 1 },", "group.DTC synchronization: only an absent or empty table is supported"},
        {combo(""), "[\"DTC\"] = {},", " | "},
        {combo(""), "[\"initScript\"] = \"x\",", "init-script x1 | "},
        {combo(""), "[\"wpt\"] = 1,", "Unverified waypoint/index-like reference field 'wpt'; structural route editing is refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assess(mission(with_task(c.task), c.group)), c.expected) << c.task << c.group;
    }
}

TEST(RouteRisk, RouteShape) {
    struct Case {
        std::string points;
        std::string expected;
    };
    // The first three rows break the numbering: an extra entry after the last point, points out of
    // order, and a first point without its key, since substr(6) cuts the six characters of "[1] =
    // ". Most of the others put one wrong field or type into point 3 and expect its number in the
    // message.
    const std::vector<Case> cases = {
        {points(3) + " [\"spans\"] = 1", "Route points must appear in source order 1..n"},
        {point(2, "0") + ", " + point(1, "0"), "Route points must appear in source order 1..n"},
        {point(1, "0").substr(6) + ", " + point(2, "0"), "Route point keys must be explicit numeric [n] keys"},
        {points(2) + "[3] = 5", "Point 3: point must be a table"},
        {points(2) + point(3, "0", "[\"odd\"] = 1"),
         "Point 3: unknown field 'odd' is read-only; structural editing is refused"},
        {points(2) + point(3, "0", "[\"ETA_locked\"] = 1"), "Point 3: ETA_locked must be a boolean"},
        {points(2) + point(3, "0", "[\"ETA\"] = '1'"), "Point 3: ETA must be a number"},
        {points(2) + point(3, "0", "[\"name\"] = 1"), "Point 3: name must be a string"},
        {points(2) + point(3, "0", "[\"formation_template\"] = true"), "Point 3: formation_template must be a string or number"},
        {points(2) + point(3, "0", "[\"properties\"] = { [\"addopt\"] = { 1 } }"), "Point 3: properties.addopt must be an empty table"},
        {points(2) + point(3, "0", "[\"properties\"] = { [\"vnav\"] = {} }"), "Point 3: properties.vnav must be a scalar"},
        {points(2) + point(3, "0", "[\"properties\"] = { [\"x\"] = 1 }"),
         "Point 3: unknown properties field 'x' is read-only; structural editing is refused"},
        {points(2) + point(3, "0", "[\"properties\"] = 1"), "Point 3: properties must be a table"},
    };
    for (const Case& c : cases) EXPECT_EQ(assess(mission(c.points)), c.expected) << c.points;
    // Route fields.
    EXPECT_EQ(assess(mission(points(2) + "}, [\"odd\"] = { ")),
              "Unknown route field 'odd' is read-only; structural editing is refused");
    // A route whose tail lacks speed_locked still gets its risk.
    EXPECT_EQ(assess(mission(points(2) + "[3] = { [\"x\"] = 1 }")), " | ");
}

TEST(RouteRisk, OtherGroups) {
    // Follow with lastWptIndex is a reference the assessment knows, so when it names group 1, the
    // edited one, it is recorded as a finding and not refused.
    const std::string follow = "[1] = { [\"id\"] = \"Follow\", [\"params\"] = { [\"groupId\"] = 1, [\"lastWptIndex\"] = 4, "
                               "[\"lastWptIndexFlag\"] = true } }";
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, follow))), " | cross-group-last-waypoint x1");
    // Here the index field belongs to a task the assessment does not know in this role. Because
    // the task names the edited group, the index may mean a point of its route, and the assessment
    // refuses where it cannot tell.
    const std::string named = "[1] = { [\"id\"] = \"Attack\", [\"params\"] = { [\"groupId\"] = 1, [\"wptIndex\"] = 4 } }";
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, named))),
              "Unverified waypoint/index-like field of a task naming the edited group ('Attack'); structural route "
              "editing is refused");
    // The same tasks naming a third group record nothing.
    const std::string third = "[1] = { [\"id\"] = \"Follow\", [\"params\"] = { [\"groupId\"] = 3, [\"lastWptIndex\"] = 4 } }";
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, third))), " | ");
    const std::string third_named = "[1] = { [\"id\"] = \"Attack\", [\"params\"] = { [\"groupId\"] = 3, [\"wptIndex\"] = 4 } }";
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, third_named))), " | ");
    // Scripts anywhere in another group count.
    const std::string script = wrapped("{ [\"id\"] = \"Script\", [\"params\"] = { [\"command\"] = \"x\" } }");
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, script))), "group-script x1 | ");
    // A known kind of reference still needs a whole number, since an edit could not renumber the
    // text 'x'.
    const std::string follow_bad = "[1] = { [\"id\"] = \"Follow\", [\"params\"] = { [\"groupId\"] = 1, [\"lastWptIndex\"] = 'x' } }";
    EXPECT_EQ(assess(mission(points(5), "", "", other_group(2, 2, follow_bad))),
              "Follow: lastWptIndex must be an integer; structural route editing is refused");
}

TEST(RouteRisk, SelectorsAndSelection) {
    const editor::Editor ed = make_editor(mission(points(3)));
    // A selector is either a group ID or a path of seven components. Malformed or unsupported ones
    // get a message about the selector; well-formed ones that find no group get a message about
    // the selection or the ID.
    const auto refused = [&](const RouteSelector& s) { return refusal([&] { describe_route_risk(ed, s); }); };
    EXPECT_EQ(refused(std::int64_t{0}), "selector: group ID must be a positive exact int");
    EXPECT_EQ(refused(editor::Selector{U"coalition"}), "selector: use an exact int ID or exact tuple/list of seven path components");
    // Components are numbered from 0, so component 3 is the country's key. The text "1" is not
    // taken for the number 1: the two are different keys in a Lua table.
    EXPECT_EQ(refused(editor::Selector{U"coalition", U"blue", U"country", U"1", U"plane", U"group", 1}),
              "selector: component 3 must be an exact int");
    EXPECT_EQ(refused(editor::Selector{1, U"blue", U"country", 1, U"plane", U"group", 1}),
              "selector: component 0 must be an exact str");
    EXPECT_EQ(refused(editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1}),
              "selector: unsupported aircraft/helicopter group path");
    EXPECT_EQ(refused(editor::Selector{U"coalition", U"blue", U"country", 1, U"plane", U"group", 2}),
              "Selection no longer exists; select a group again");
    EXPECT_EQ(refused(std::int64_t{7}), "Group ID is missing or ambiguous; select by path");
    std::string fractional = mission(points(3));
    // The 16 characters replaced are exactly the field with its comma. The group is then chosen by
    // path, so that the assessment reaches the ID and refuses 1.5 itself.
    fractional.replace(fractional.find("[\"groupId\"] = 1,"), 16, "[\"groupId\"] = 1.5,");
    EXPECT_EQ(refusal([&] { describe_route_risk(make_editor(fractional), PATH); }),
              "group.groupId must be an integer; structural route editing is refused");
    // The position is found in a second copy of the same generated text. The shorter name is
    // padded with two spaces to the same nine characters; with no field called route, the group
    // has no points to assess.
    EXPECT_EQ(refusal([] { describe_route_risk(make_editor(mission(points(2)).replace(
                                                   mission(points(2)).find("[\"route\"]"), 9, "[\"rte\"]  ")),
                                               PATH); }),
              "An existing route.points table is required");
}

// "scripts | references" of one group, or the refusal's message.
std::string risk_of(const editor::Editor& ed, const editor::Selector& path) {
    // Unlike assess, this works on an editor the caller keeps and asks only once, so the counters
    // read around it are not moved by a second assessment or a new document.
    try {
        const RouteRisk risk = describe_route_risk(ed, path);
        return pairs(risk.scripts) + " | " + pairs(risk.references);
    } catch (const editor::EditorError& e) {
        return e.what();
    }
}

editor::Selector blue_plane(int key) { return {U"coalition", U"blue", U"country", 1, U"plane", U"group", key}; }

// A patch inserting `text` just inside the closing brace of the table at
// `path` (a separator added where needed).
bool insert_into(editor::Editor& ed, const std::vector<lua::LuaKey>& path, const std::string& text) {
    // An empty path leaves the root itself, which is how the trigger is added at the root. Each
    // key on the way must lead to a table.
    const lua::LuaTable* table = &ed.document()->root();
    for (const lua::LuaKey& key : path) table = table->value(key)->as<lua::LuaTable>();
    std::vector<lua::Patch> patches;
    if (auto comma = lua::separator_patch(*ed.document(), *table)) patches.push_back(*comma);
    // Start and end are equal, so this inserts and replaces nothing. Positions belong to the
    // current document, so they are taken afresh on each call and used before the commit renews
    // it.
    patches.push_back(lua::Patch{ed.document()->close_start(table), ed.document()->close_start(table),
                                 text::from_utf8(" " + text + " ")});
    // One commit, so one undo in the steps below takes back the separator and the text together.
    return ed.commit_patches(patches, "Insert");
}

// What the assessments of one document share is read once for that document
// and taken over by the next as far as its changes allow; every result equals
// a whole reading of the mission, and no document is ever served another's
// reads.
TEST(RouteRisk, SharedReadsAreForTheirDocumentAndEqualWholeReads) {
    // The follower names point 2, which the insert does not renumber.
    const std::string follow = "[1] = { [\"id\"] = \"Follow\", [\"params\"] = { [\"groupId\"] = 1, [\"lastWptIndex\"] = 2 } }";
    const std::string script = wrapped("{ [\"id\"] = \"Script\", [\"params\"] = { [\"command\"] = \"x\" } }");
    const std::string init = "[\"initScript\"] = \"a()\", ";
    // Four groups with one role each: group 1 is edited, group 2 follows it, group 3 holds a
    // script, and group 4 starts plain and receives insertions. The findings of groups 2 and 3
    // show in the risk of group 1 from the first step.
    editor::Editor ed = make_editor(mission(points(5), "", "",
                                            other_group(2, 2, follow) + other_group(3, 3, script) +
                                                other_group(4, 4, "")));
    const std::vector<editor::Selector> paths = {blue_plane(1), blue_plane(2), blue_plane(3), blue_plane(4)};
    const std::vector<lua::LuaKey> group4 = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 4};
    // Puts a new point between points 3 and 4, making six of five. Points 1 to 3 keep their
    // numbers, so group 2, which names point 2, is unchanged and need not be read again.
    route_edit::Order insert = {std::int64_t{3}, route_edit::NewPoint{"2500", "0", "2000", "200", "BARO"},
                                std::int64_t{4}, std::int64_t{5}};
    // Each step, what the next assessment reads anew: group tables, and
    // whether the mission outside the groups is read again.
    struct Step {
        std::string name;
        // Changes the one shared editor in place, so the steps build on one another and must run
        // in the listed order.
        std::function<void()> change;
        std::int64_t read;
        bool outside_read;
        std::string edited_risk;  // group 1's
    };
    // A change costs a new reading only where it falls. A rename or an insertion in one group
    // rereads that group and leaves the outside alone; the trigger at the root rereads the outside
    // and none of the groups. Undo and redo go by the same measure: the first undo takes the key
    // out of group 4 and reads 1 group, the second takes out the trigger and reads 0 groups and
    // the outside.
    const std::vector<Step> steps = {
        {"opened", [] {}, 4, true, "group-script x1 | cross-group-last-waypoint x1"},
        {"route insert in group 1", [&] { ASSERT_TRUE(route_edit::edit_route_points(ed, PATH, insert, std::nullopt, ed.text(), true)); },
         1, false, "group-script x1 | cross-group-last-waypoint x1"},
        {"rename of group 4", [&] { ASSERT_TRUE(editor::rename_group(ed, blue_plane(4), U"Renamed")); }, 1, false,
         "group-script x1 | cross-group-last-waypoint x1"},
        {"renames of groups 2 and 4 with no read between",
         [&] {
             // Two commits before the next assessment, so the last document that was read lies two
             // changes back, and both groups, not just the latest one, have to be read anew.
             ASSERT_TRUE(editor::rename_group(ed, blue_plane(2), U"Two"));
             ASSERT_TRUE(editor::rename_group(ed, blue_plane(4), U"Four"));
         },
         2, false, "group-script x1 | cross-group-last-waypoint x1"},
        {"init script in group 4", [&] { ASSERT_TRUE(insert_into(ed, group4, init)); }, 1, false,
         "group-script x1, init-script x1 | cross-group-last-waypoint x1"},
        {"trigger at the root", [&] { ASSERT_TRUE(insert_into(ed, {}, TRIGGER)); }, 0, true,
         "group-script x1, init-script x1, trigger-script x1 | cross-group-last-waypoint x1"},
        {"waypoint key in group 4", [&] { ASSERT_TRUE(insert_into(ed, group4, "[\"wptIndex\"] = 2,")); }, 1, false,
         "Unverified waypoint/index-like reference field 'wptIndex'; structural route editing is refused"},
        {"undo", [&] { ASSERT_TRUE(ed.undo()); }, 1, false,
         "group-script x1, init-script x1, trigger-script x1 | cross-group-last-waypoint x1"},
        {"undo", [&] { ASSERT_TRUE(ed.undo()); }, 0, true,
         "group-script x1, init-script x1 | cross-group-last-waypoint x1"},
        {"redo", [&] { ASSERT_TRUE(ed.redo()); }, 0, true,
         "group-script x1, init-script x1, trigger-script x1 | cross-group-last-waypoint x1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // An ASSERT inside the change returns from the lambda only, so the checks below still run
        // after a failed change and report under this step's name.
        step.change();
        // The counters are running totals that other assessments also move, so only the
        // differences across the four calls are compared.
        const detail::SummaryCounts before = detail::summary_counts();
        std::vector<std::string> shared;
        for (const editor::Selector& path : paths) shared.push_back(risk_of(ed, path));
        const detail::SummaryCounts after = detail::summary_counts();
        // One read for this document, made by its first assessment.
        EXPECT_EQ(after.made - before.made, 1u);
        EXPECT_EQ(after.groups_read - before.groups_read, static_cast<std::uint64_t>(step.read));
        // The groups not read must have been taken over from the previous document. At the opened
        // step that is 4 - 4 = 0, although earlier tests have assessed other documents.
        EXPECT_EQ(after.groups_taken - before.groups_taken, static_cast<std::uint64_t>(4 - step.read));
        EXPECT_EQ(after.outsides_taken - before.outsides_taken, step.outside_read ? 0u : 1u);
        // Checked against a written-out result as well, since shared and whole readings could
        // agree on the same wrong one.
        EXPECT_EQ(shared[0], step.edited_risk);
        // The same as reading everything, here and in a fresh editor.
        const editor::Editor fresh = make_editor(ed.text().to_bytes());
        // Whole readings are made for both editors: one for the document that grew through the
        // steps and one for the same text parsed afresh. The switch is shared state, so it is
        // turned off before shared reads are tested again.
        detail::set_whole_reads(true);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(shared[i], risk_of(ed, paths[i])) << i;
            EXPECT_EQ(shared[i], risk_of(fresh, paths[i])) << i;
        }
        detail::set_whole_reads(false);
        // Now with shared reads for the fresh document: results could differ here if it were
        // served reads that belong to another one.
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(shared[i], risk_of(fresh, paths[i])) << i;
        // Asked again, the document's reads are reused.
        const std::uint64_t made = detail::summary_counts().made;
        EXPECT_EQ(risk_of(ed, paths[0]), shared[0]);
        EXPECT_EQ(detail::summary_counts().made, made);
    }
}

}  // namespace

}  // namespace route_risk_test
