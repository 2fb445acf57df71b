// Compilation of the trig and result strings: the frames of each section,
// the refusals of the whole list, the save-time prune detection, and the
// goal strings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_compile_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::make_editor;
using quorvane_test::T;

// Turns compact text into bytes, so the expectations can compare it with ordinary string literals
// and print it on failure.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// A unit 11 in group 1 with task key 1, a unit 21 twice, zone 3.
const std::string WORLD = R"(["coalition"] = { ["blue"] = { ["country"] = { [1] = {
    ["plane"] = { ["group"] = {
        [1] = { ["groupId"] = 1, ["units"] = { [1] = { ["unitId"] = 11 } }, ["tasks"] = { [1] = {} } },
        [2] = { ["groupId"] = 2, ["units"] = { [1] = { ["unitId"] = 21 }, [2] = { ["unitId"] = 21 } } } } } } } } },
    ["triggers"] = { ["zones"] = { [1] = { ["zoneId"] = 3 } } },)";

// Builds the whole mission around a `trigrules` value given as Lua source. `version` is pasted
// without quotes and so becomes a Lua number, and a null pointer leaves the field out. WORLD ends
// in a comma, which is why `trigrules` can follow it directly.
std::string mission_of(const std::string& trigrules, const char* version = "21") {
    return std::string("mission = { ") + (version ? std::string("[\"version\"] = ") + version + ", " : "") + WORLD +
           " [\"trigrules\"] = " + trigrules + " }";
}

// Runs the full path from mission source through the editor and `describe_triggers` to
// `compile_trig`. The temporary editor lives until the return expression is finished, so it is
// still there while the description is compiled. With `strict` false, problems are collected in
// `unsupported`; with true, the first one is thrown.
TrigStrings compile(const std::string& trigrules, bool strict = false, const char* version = "21") {
    return compile_trig(describe_triggers(make_editor(mission_of(trigrules, version))), Quoting::lua51, strict);
}

std::string text_at(const IndexedPieces& section, std::int64_t key) {
    auto it = section.find(key);
    return it == section.end() ? "<none>" : U8(TrigStrings::text(it->second));
}

std::string reason_at(const TrigStrings& s, const std::string& section, std::int64_t key, Text event = {}) {
    auto it = s.unsupported.find(StringKey{section, std::move(event), key});
    return it == s.unsupported.end() ? "<none>" : it->second;
}

// An action without any reference to a unit, zone or resource, so the prune checks leave it alone.
// The flag is a Lua string, hence the quotes in the expected `a_set_flag("2")`.
const char* const SET_FLAG = R"({ ["predicate"] = "a_set_flag", ["flag"] = "2" })";
const char* const FLAG_TRUE = R"({ ["predicate"] = "c_flag_is_true", ["flag"] = "1" })";

// `rules` and `actions` are the inside of their tables, such as `[1] = {...}`, and may be empty.
// `extra` is appended as it stands and must begin with a comma.
std::string trigger(const std::string& kind, const std::string& rules, const std::string& actions,
                    const std::string& extra = "") {
    return "{ [\"predicate\"] = \"" + kind + "\", [\"rules\"] = { " + rules + " }, [\"actions\"] = { " + actions +
           " }" + extra + " }";
}

// A `triggerOnce` removes its own frame at the end of its action string, so that text must name
// the place where the frame is stored. Without an event this is `func[1]`; with the event `dead`
// the frame moves to `events["dead"][1]` and the removal moves with it.
TEST(TriggerCompile, OneTriggerOnce) {
    const TrigStrings s = compile("{ [1] = " + trigger("triggerOnce", std::string("[1] = ") + FLAG_TRUE,
                                                       std::string("[1] = ") + SET_FLAG) + " }");
    EXPECT_TRUE(s.unsupported.empty());
    EXPECT_EQ(text_at(s.conditions, 1), R"(return(c_flag_is_true("1") ))");
    EXPECT_EQ(text_at(s.actions, 1), R"(a_set_flag("2"); mission.trig.func[1]=nil;)");
    EXPECT_EQ(text_at(s.func, 1), "if mission.trig.conditions[1]() then mission.trig.actions[1]() end");
    EXPECT_TRUE(s.func_startup.empty());
    EXPECT_TRUE(s.events.empty());

    const TrigStrings e = compile("{ [1] = " + trigger("triggerOnce", std::string("[1] = ") + FLAG_TRUE,
                                                       std::string("[1] = ") + SET_FLAG, ", [\"eventlist\"] = \"dead\"") +
                                  " }");
    EXPECT_EQ(text_at(e.actions, 1), R"(a_set_flag("2"); mission.trig.events["dead"][1]=nil;)");
    EXPECT_EQ(text_at(e.events.at(U"dead"), 1), "if mission.trig.conditions[1]() then mission.trig.actions[1]() end");
    EXPECT_TRUE(e.func.empty());

    const TrigStrings t = compile("{ [1] = " + trigger("triggerOnce", std::string("[1] = ") + FLAG_TRUE,
                                                       std::string("[1] = ") + SET_FLAG, ", [\"eventlist\"] = true") +
                                  " }");
    // An event list that is not a string supplies no event name for the removal, and the reason is
    // recorded on the action string.
    EXPECT_EQ(reason_at(t, "actions", 1), "unknown_value");
}

// The kind decides where the frame goes and what it looks like, while the key stays the trigger's
// number in the list. The start trigger is in `func_startup`, so `func` has no entry 1 and begins
// at 2.
TEST(TriggerCompile, KindsAndFrames) {
    const std::string action = std::string("[1] = ") + SET_FLAG;
    const TrigStrings s = compile(
        "{ [1] = " + trigger("triggerStart", "", action) + ", [2] = " + trigger("triggerContinious", "", action) +
        ", [3] = " + trigger("triggerFront", "", action) + " }");
    EXPECT_TRUE(s.unsupported.empty());
    EXPECT_EQ(text_at(s.func_startup, 1), "if mission.trig.conditions[1]() then mission.trig.actions[1]() end");
    EXPECT_EQ(text_at(s.func, 1), "<none>");
    // A continuous trigger has no removal after its action, because its frame has to remain for
    // the next pass.
    EXPECT_EQ(text_at(s.actions, 2), R"(a_set_flag("2");)");
    EXPECT_EQ(text_at(s.conditions, 2), "return(true)");
    // The front trigger acts when its condition turns true and not while it stays true. For true,
    // true, false, true the actions run on the first and fourth pass: the flag set on the first
    // blocks the second, and the third clears it.
    EXPECT_EQ(text_at(s.func, 3),
              "if mission.trig.conditions[3]() then if not mission.trig.flag[3] then mission.trig.actions[3](); "
              "mission.trig.flag[3] = true;end; else mission.trig.flag[3] = false; end;");

    struct Case {
        std::string rules;
        std::string expected;
    };
    const std::string A = FLAG_TRUE;
    const std::string B = R"({ ["predicate"] = "c_flag_is_false", ["flag"] = "1" })";
    const std::string OR = R"({ ["predicate"] = "or" })";
    // Rules are joined with `and`, and an `or` entry replaces the `and` at its place. A leading
    // `or` is dropped and repeated ones count once: A, or, or, B gives `A or B`. With no condition
    // left the text is `return(true)`, the same as for an empty rule list.
    const std::vector<Case> cases = {
        {"[1] = " + A + ", [2] = " + B, R"(return(c_flag_is_true("1") and c_flag_is_false("1") ))"},
        {"[1] = " + A + ", [2] = " + OR + ", [3] = " + B, R"(return(c_flag_is_true("1") or c_flag_is_false("1") ))"},
        {"[1] = " + OR + ", [2] = " + A, R"(return(c_flag_is_true("1") ))"},
        {"[1] = " + A + ", [2] = " + OR + ", [3] = " + OR + ", [4] = " + B,
         R"(return(c_flag_is_true("1") or c_flag_is_false("1") ))"},
        {"[1] = " + OR, "return(true)"},
    };
    for (const Case& c : cases) {
        const TrigStrings t = compile("{ [1] = " + trigger("triggerOnce", c.rules, action) + " }");
        EXPECT_EQ(text_at(t.conditions, 1), c.expected) << c.rules;
        EXPECT_TRUE(t.unsupported.empty()) << c.rules;
    }
    // A trailing `or` is dropped on save: written, but unsupported.
    const TrigStrings t = compile("{ [1] = " + trigger("triggerOnce", "[1] = " + A + ", [2] = " + OR, action) + " }");
    EXPECT_EQ(reason_at(t, "conditions", 1), "pruned_trailing_or");
}

TEST(TriggerCompile, Refusals) {
    auto refusal = [](const std::string& trigrules, const char* version = "21") {
        try {
            compile(trigrules, false, version);
        } catch (const TriggerError& e) {
            return std::string(e.what());
        }
        return std::string("<none>");
    };
    const std::string ok = trigger("triggerOnce", "", std::string("[1] = ") + SET_FLAG);
    // Keys 1 and 3 leave a gap at 2, which refuses the whole list. A value that is not a table,
    // the number 5 below, gets the same message.
    EXPECT_EQ(refusal("{ [1] = " + ok + ", [3] = " + ok + " }"),
              "trigrules is not a contiguous array; ME iterates with ipairs and stops at the gap");
    EXPECT_EQ(refusal("5"), "trigrules is not a contiguous array; ME iterates with ipairs and stops at the gap");
    EXPECT_EQ(refusal("{ [1] = " + ok + " }", nullptr),
              "mission.version is missing or not an integer; the ME loader compares it (me_trigrules.lua:3976)");
    EXPECT_EQ(refusal("{ [1] = " + ok + ", [2] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = 1 } }"),
              "trigrules item 2 has rules_not_table; the ME loader calls ipairs on it (me_trigrules.lua:3970, 3984)");
    // The version matters once there is a trigger to load; an empty list compiles to empty
    // sections without it.
    EXPECT_EQ(refusal("{}", nullptr), "<none>");
    EXPECT_TRUE(compile("{}", false, nullptr).conditions.empty());
    // Strict mode raises the first unsupported string.
    try {
        compile("{ [1] = " + trigger("triggerOnce2", "", std::string("[1] = ") + SET_FLAG) + " }", true);
        // Reached just when nothing was thrown. Without it the test would pass in that case, as
        // the checks sit in the handler.
        ADD_FAILURE() << "no refusal";
    } catch (const Unreproducible& e) {
        EXPECT_EQ(e.reason, "unknown_trigger_kind");
        // The trigger's kind is at fault and no rule or action, so the predicate stays empty.
        EXPECT_EQ(e.predicate, U"");
    }
}

// Checks references against WORLD: a target found once is fine, a missing target means the entry
// is dropped on save, and a doubtful one is reported as unverified.
TEST(TriggerCompile, PruneDetection) {
    const std::string action = std::string("[1] = ") + SET_FLAG;
    // Wraps one rule in a trigger with a sound action. The action matters: without it the trigger
    // itself could be removed, and the reason would no longer be about the rule.
    auto conditions_reason = [&](const std::string& rule) {
        return reason_at(compile("{ [1] = " + trigger("triggerOnce", "[1] = " + rule, action) + " }"), "conditions", 1);
    };
    // Unit 11 exists once and passes, 12 does not exist, and 21 exists twice, so its outcome stays
    // open. A rule without the field is treated like one with a missing unit.
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_alive", ["unit"] = 11 })"), "<none>");
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_alive", ["unit"] = 12 })"), "pruned_on_save");
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_alive", ["unit"] = 21 })"), "prune_unverified");
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_alive" })"), "pruned_on_save");
    // One missing target is enough: unit 11 exists, but zone 4 does not. With zone 3 the same rule
    // passes.
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_in_zone", ["unit"] = 11, ["zone"] = 4 })"),
              "pruned_on_save");
    EXPECT_EQ(conditions_reason(R"({ ["predicate"] = "c_unit_in_zone", ["unit"] = 11, ["zone"] = 3 })"), "<none>");

    // Tests one action at position 1. The flag action at position 2 keeps the list from becoming
    // empty when the first is dropped; otherwise the reason would be `pruned_trigger`, as in the
    // last case of RemovedTriggers.
    auto actions_reason = [&](const std::string& a, const std::vector<std::pair<std::string, std::string>>& members = {}) {
        const editor::Editor ed = make_editor(
            mission_of("{ [1] = " + trigger("triggerOnce", "", "[1] = " + a + ", [2] = " + SET_FLAG) + " }"), members);
        return reason_at(compile_trig(describe_triggers(ed)), "actions", 1);
    };
    // `ResKey_1` is in the default map resource and `ResKey_2` just in the RU one, which separates
    // a key that is found, one found in another locale, and one found nowhere.
    const std::vector<std::pair<std::string, std::string>> resources = {
        {"l10n/DEFAULT/mapResource", R"(mapResource = { ["ResKey_1"] = "a.ogg" })"},
        {"l10n/RU/mapResource", R"(mapResource = { ["ResKey_2"] = "b.ogg" })"}};
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_sound", ["file"] = "ResKey_1" })", resources), "<none>");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_sound", ["file"] = "ResKey_2" })", resources),
              "prune_unverified");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_sound", ["file"] = "ResKey_3" })", resources),
              "pruned_on_save");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_sound" })", resources), "pruned_on_save");
    // This action gives no `file` and still has no reason, while `a_out_sound` without one is
    // reported as pruned: the two predicates are not tested alike.
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_sound_u", ["unit"] = 11 })", resources), "<none>");
    // The pair is a group id and a task key. Group 1 has task 1 but no task 2, so `{ 1, 2 }` is
    // pruned, and so is a task key that is not a number. A missing pair is unverified instead.
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { 1, 1 } })"), "<none>");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { 1, 2 } })"), "pruned_on_save");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { 1, "x" } })"), "pruned_on_save");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_ai_task" })"), "prune_unverified");
    // The template name `Default` passes although WORLD defines no template; another name cannot
    // be settled and is unverified.
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_fall_in_template", ["group"] = 1, ["template"] = "Default" })"),
              "<none>");
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_fall_in_template", ["group"] = 1, ["template"] = "T" })"),
              "prune_unverified");
    // The group of a group message is not tested.
    EXPECT_EQ(actions_reason(R"({ ["predicate"] = "a_out_text_delay_g", ["group"] = 99, ["text"] = "K" })"), "<none>");
}

TEST(TriggerCompile, RemovedTriggers) {
    const std::string action = std::string("[1] = ") + SET_FLAG;
    // An empty action list may be removed: it and every later trigger move.
    const TrigStrings s = compile("{ [1] = " + trigger("triggerOnce", "", action) + ", [2] = " +
                                  trigger("triggerOnce", "", "") + ", [3] = " + trigger("triggerOnce", "", action) + " }");
    // Trigger 1 stands before the one that may go, so its number and its strings are unaffected.
    // Trigger 3 is sound in itself, but would become number 2, and its strings contain that
    // number.
    EXPECT_EQ(text_at(s.conditions, 1), "return(true)");
    EXPECT_EQ(reason_at(s, "conditions", 2), "pruned_trigger");
    EXPECT_EQ(reason_at(s, "actions", 3), "pruned_trigger");
    EXPECT_EQ(reason_at(s, "func", 3), "pruned_trigger");
    // A first entry that is not a table: the second trigger's lists are keyed
    // 1, its func 2, and all are moved.
    const TrigStrings t = compile("{ [1] = \"x\", [2] = " + trigger("triggerOnce", "", action) + " }");
    EXPECT_EQ(reason_at(t, "conditions", 1), "pruned_trigger");
    EXPECT_EQ(reason_at(t, "actions", 1), "pruned_trigger");
    EXPECT_EQ(reason_at(t, "func", 2), "pruned_trigger");
    // The entry that is not a table still takes position 1 in `func`, with a reason of its own,
    // while the second trigger's frame stays at 2.
    EXPECT_EQ(reason_at(t, "func", 1), "unknown_trigger_kind");
    // A trigger whose only action would be dropped may be removed.
    const TrigStrings u = compile("{ [1] = " + trigger("triggerOnce", "", R"([1] = { ["predicate"] = "a_unit_off", ["unit"] = 99 })") + " }");
    EXPECT_EQ(reason_at(u, "conditions", 1), "pruned_trigger");
}

// The counterpart of `compile` for the goal list. No version is written, as the goals here compile
// without one.
GoalStrings goals(const std::string& list, bool strict = false) {
    return compile_goals(describe_goals(make_editor("mission = { " + WORLD + " [\"goals\"] = " + list + " }")),
                         Quoting::lua51, strict);
}

// Strings are grouped by side, but their key is the goal's number in the whole list: the blue goal
// is the second entry and so has key 2.
TEST(TriggerCompile, Goals) {
    const std::string A = FLAG_TRUE;
    const GoalStrings g = goals("{ [1] = { [\"side\"] = \"RED\", [\"rules\"] = {} }, [2] = { [\"side\"] = \"BLUE\", "
                                "[\"score\"] = 50, [\"rules\"] = { [1] = " + A + ", [2] = { [\"predicate\"] = \"or\" }, "
                                "[3] = " + A + " } }, [3] = { [\"side\"] = \"OFFLINE\", [\"rules\"] = { [1] = " + A +
                                " } }, [4] = { [\"side\"] = \"NEUTRALS\", [\"rules\"] = { [1] = " + A + " } } }");
    EXPECT_TRUE(g.unsupported.empty());
    EXPECT_EQ(g.sides.size(), 3u);
    const auto& blue = g.sides.at("BLUE");
    // In goals an `or` entry is joined with `and` like another rule, unlike in triggers, where it
    // replaces the `and`. The expected text pins this difference.
    EXPECT_EQ(U8(blue.at("conditions").at(2)), R"(return(c_flag_is_true("1") and or and c_flag_is_true("1") ))");
    EXPECT_EQ(U8(blue.at("actions").at(2)), "a_set_mission_result(50)");
    // The side is the upper-case `BLUE` as a key of `sides` but lower-case in the Lua path.
    EXPECT_EQ(U8(blue.at("func").at(2)),
              "if mission.result.blue.conditions[2]() then mission.result.blue.actions[2]() end");
    // This goal has no score, and 100 is written in its place; the blue goal keeps its own 50.
    EXPECT_EQ(U8(g.sides.at("OFFLINE").at("actions").at(3)), "a_set_mission_result(100)");
    // The red goal has no rules and yields no strings, yet its side is present in the result, so
    // `at` does not throw.
    EXPECT_TRUE(g.sides.at("RED").at("conditions").empty());
    // A side without compiled strings is listed apart from `unsupported`, which stays empty here.
    EXPECT_EQ(g.not_compiled, (std::map<std::int64_t, std::string>{{4, "side_not_compiled"}}));

    const GoalStrings bad = goals("{ [1] = { [\"side\"] = \"RED\", [\"score\"] = \"x\", [\"rules\"] = { [1] = " + A +
                                  " } }, [2] = { [\"side\"] = \"RED\", [\"rules\"] = { [1] = { [\"predicate\"] = "
                                  "\"c_predicate\", [\"KeyDict_text\"] = \"K\" } } }, [3] = { [\"side\"] = \"RED\", "
                                  "[\"rules\"] = { [1] = " + A + ", [2] = { [\"predicate\"] = \"or\" } } } }");
    EXPECT_EQ(bad.unsupported.at({"RED", 1}), "unknown_value");
    // The bad score spoils the goal but not its condition, which is still written. The frame is
    // left out, as the next check shows.
    EXPECT_EQ(U8(bad.sides.at("RED").at("conditions").at(1)), R"(return(c_flag_is_true("1") ))");
    EXPECT_FALSE(bad.sides.at("RED").at("func").contains(1));
    EXPECT_EQ(bad.unsupported.at({"RED", 2}), "goal_dict_unverified");
    EXPECT_EQ(bad.unsupported.at({"RED", 3}), "pruned_trailing_or");
    try {
        goals("{ [1] = { [\"side\"] = \"RED\", [\"score\"] = \"x\", [\"rules\"] = { [1] = " + A + " } } }", true);
        ADD_FAILURE() << "no refusal";
    } catch (const Unreproducible& e) {
        EXPECT_EQ(e.reason, "unknown_value");
        // The field at fault, `score`, is reported through `predicate`, since no rule is involved.
        EXPECT_EQ(e.predicate, U"score");
    }
    try {
        // The list starts at key 2, so it is not contiguous and is refused as a whole, even
        // without strict mode.
        goals("{ [2] = { [\"rules\"] = {} } }");
        ADD_FAILURE() << "no refusal";
    } catch (const TriggerError& e) {
        EXPECT_STREQ(e.what(), "goals is not a contiguous array");
    }
}

}  // namespace

}  // namespace triggers_compile_test
