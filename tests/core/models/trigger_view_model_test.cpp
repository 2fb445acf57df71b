// The trigger view model: trigger rows, issues split between triggers and
// the whole list, condition and action rows formed on demand (values of
// unmodelled predicates never shown, message texts and stored names in
// their place), the capped reference rows and the readings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/models/trigger_view_model.hpp"
#include "support/fixtures.hpp"
#include "support/trigger_missions.hpp"

namespace trigger_view_model_test {

using namespace quorvane;
using namespace quorvane::trigger_view;
using quorvane_test::TriggerFixture;

TEST(TriggerViewModel, MissionWithoutTriggers) {
    // The mission has no trigrules table at all, so the model must build without it and answer
    // each query with something empty.
    const editor::Editor ed = quorvane_test::make_editor("mission = { [\"version\"] = 21 }");
    const TriggerViewModel model = build_trigger_view_model(ed);
    EXPECT_FALSE(model.present());
    EXPECT_TRUE(model.triggers().empty());
    EXPECT_TRUE(model.names().empty());
    // Asking for the conditions of a trigger that does not exist gives an empty list and does not
    // throw.
    EXPECT_TRUE(model.predicates(1, "rules").empty());
    EXPECT_EQ(model.reference_rows().second, 0u);
    // A language other than the supported ones is refused when the model is built, before a label
    // is looked up.
    EXPECT_THROW(build_trigger_view_model(ed, "de"), ValueError);
}

TEST(TriggerViewModel, RowsOfConditionsAndActions) {
    const std::string long_text(100, 'a');
    // Unit 1 has a name in the fixture mission and unit 3 has none. c_my_own is a predicate the
    // model does not know, and its flag text is the value that must not leak into a row.
    const std::vector<TriggerFixture> list = {
        {"triggerOnce",
         "First",
         {"[\"predicate\"] = \"c_unit_alive\", [\"unit\"] = 1", "[\"predicate\"] = \"c_unit_alive\", [\"unit\"] = 3",
          "[\"predicate\"] = \"c_my_own\", [\"flag\"] = \"Secret flag\""},
         {"[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_1\", [\"seconds\"] = 10, "
          "[\"clearview\"] = false, [\"start_delay\"] = 0",
          "[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_Missing\", [\"seconds\"] = 10",
          "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = \"two\\nlines\""}},
    };
    // The dictionary holds just the first message key, so DictKey_Missing has nothing to resolve
    // to. The false argument again yields trig strings that do not match, hence the model that is
    // not editable.
    const editor::Editor ed = quorvane_test::make_editor(
        quorvane_test::trigger_mission(list, false),
        {{"l10n/DEFAULT/dictionary", quorvane_test::trigger_fixture_dictionary({{"DictKey_ActionText_1", long_text}})}});
    const TriggerViewModel model = build_trigger_view_model(ed);
    ASSERT_EQ(model.triggers().size(), 1u);
    EXPECT_FALSE(model.rules_editable());
    // One unknown predicate is enough to make the reference list incomplete, since its arguments
    // may refer to things the model cannot recognise.
    EXPECT_FALSE(model.complete());
    EXPECT_EQ(incomplete_warning(model.references(), "ja"),
              "参照一覧は未対応の述語を含むため不完全です。ID の改名・削除の判断には使わないでください");
    EXPECT_EQ(model.unmodeled_predicates(), std::vector<Text>{U"c_my_own"});

    const auto rules = model.predicates(1, "rules");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].detail, "ユニット = 1（Alpha-1）");
    EXPECT_EQ(rules[0].note, "");
    EXPECT_EQ(rules[1].detail, "ユニット = 3");
    EXPECT_EQ(rules[2].name, "c_my_own");
    // For the unknown predicate the row gives the argument's key and its type, str, in place of
    // the value.
    EXPECT_EQ(rules[2].params, "flag: 値（str）");
    EXPECT_EQ(rules[2].detail, "flag: 値（str）");
    EXPECT_EQ(rules[2].note, "未対応の述語（値は表示しません）");
    // Checks each condition row, so the hidden value cannot turn up in a neighbouring one either.
    for (const auto& row : rules) EXPECT_EQ(row.detail.find("Secret"), std::string::npos);

    const auto actions = model.predicates(1, "actions");
    ASSERT_EQ(actions.size(), 3u);
    // The detail joins its arguments with commas and the text comes first, so cutting at the first
    // comma isolates it. The 100 letters shrink to 59 plus the ellipsis, 60 characters in all.
    EXPECT_EQ(actions[0].detail.substr(0, actions[0].detail.find(',')),
              "文言 = 「" + std::string(59, 'a') + "…」");
    // A key without a dictionary entry is shown as it is and without quotes, which sets it apart
    // from a resolved message.
    EXPECT_EQ(actions[1].detail.substr(0, actions[1].detail.find(',')), "文言 = DictKey_Missing");
    // The stored flag contains a line break; it becomes a space so that the row stays on one line.
    EXPECT_EQ(actions[2].detail, "フラグ = two lines");
    // The arguments are the trigger and the one-based action. Action 3 sets a flag and carries no
    // message, so it has no record.
    ASSERT_NE(model.text_record(1, 1), nullptr);
    EXPECT_EQ(model.text_record(1, 3), nullptr);

    // In English the keys stand for themselves, and the message keeps its quotes.
    const TriggerViewModel english = build_trigger_view_model(ed, "en");
    EXPECT_EQ(english.predicates(1, "rules")[2].detail, "flag: value (str)");
    EXPECT_EQ(english.predicates(1, "rules")[0].detail, "unit = 1 (Alpha-1)");
    EXPECT_EQ(english.predicates(1, "actions")[0].detail.substr(0, 8), "text = \"");
}

TEST(TriggerViewModel, IssuesOfTriggersAndOfTheWholeList) {
    // Each trigger after the first is odd in its own way: an unknown kind with a boolean event,
    // missing rules, a missing kind. Key 4 and goal 2 are left out to create the gaps. Inside the
    // raw literal, \n stays a Lua escape and becomes a line break only when the mission is read.
    const std::string mission = R"~(mission = {
    ["version"] = 21,
    ["trigrules"] = {
        [1] = { ["predicate"] = "triggerOnce", ["rules"] = {}, ["actions"] = {}, ["comment"] = "one", ["eventlist"] = "" },
        [2] = { ["predicate"] = "triggerMystery", ["rules"] = {}, ["actions"] = {}, ["eventlist"] = true },
        [3] = { ["predicate"] = "triggerOnce", ["actions"] = {}, ["comment"] = "line\nbreak" },
        [5] = { ["rules"] = {}, ["actions"] = {} },
    },
    ["goals"] = { [1] = { ["side"] = "OFFLINE", ["rules"] = {} }, [3] = "bad" },
})~";
    const editor::Editor ed = quorvane_test::make_editor(mission);
    const TriggerViewModel model = build_trigger_view_model(ed);
    // The gap does not end the list: keys 1, 2, 3 and 5 give four rows, so index 3 is the trigger
    // stored under key 5.
    ASSERT_EQ(model.triggers().size(), 4u);
    const TriggerRow& second = model.triggers()[1];
    EXPECT_EQ(kind_label(second.kind, "ja"), "triggerMystery");
    // An event that is not a string is represented by its type in parentheses.
    EXPECT_EQ(second.event, "(bool)");
    const TriggerRow& third = model.triggers()[2];
    EXPECT_EQ(third.issues, std::vector<std::string>{"rules_absent"});
    EXPECT_FALSE(third.shape_ok);
    EXPECT_EQ(third.comment, "line break");
    // A missing table has no count, whereas the present but empty actions table counts 0.
    EXPECT_EQ(third.rule_count, std::nullopt);
    EXPECT_EQ(third.action_count, 0u);
    EXPECT_EQ(kind_label(model.triggers()[3].kind, "ja"), "—");
    EXPECT_EQ(kind_label("triggerOnce", "ja", true), "1 回（ONCE）: 条件が真になったとき、1 回だけ実行");
    // The whole-list notes: the trigger list's, then the goal list's own.
    EXPECT_NE(std::find(model.issues().begin(), model.issues().end(), "trigrules_non_contiguous"),
              model.issues().end());
    EXPECT_EQ(model.issues().back(), "goals_non_contiguous");
    // A malformed goal 3 does not mark trigger 3 with a goal issue.
    for (const std::string& issue : third.issues) EXPECT_EQ(issue.find("goal"), std::string::npos);
    // Goal 3 is a string and not a table, yet it is counted along with goal 1.
    EXPECT_EQ(model.goal_count(), 2u);
}

TEST(TriggerViewModel, ReferenceRowsAreCapped) {
    // 300 triggers, each with three flag conditions, one unit condition and
    // one action that sets a flag: 1500 references, 1200 of them flags.
    std::vector<TriggerFixture> list;
    // The flag numbers are i * 4 + f: trigger 1 uses 4, 5 and 6, trigger 2 uses 8, 9 and 10, so no
    // two conditions share one.
    for (int i = 1; i <= 300; ++i) {
        TriggerFixture t;
        for (int f = 0; f < 3; ++f)
            t.rules.push_back("[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = " + std::to_string(i * 4 + f));
        t.rules.push_back("[\"predicate\"] = \"c_unit_alive\", [\"unit\"] = 1");
        t.actions.push_back("[\"predicate\"] = \"a_set_flag\", [\"flag\"] = \"" + std::to_string(i) + "\"");
        list.push_back(t);
    }
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(list));
    const TriggerViewModel model = build_trigger_view_model(ed);
    EXPECT_TRUE(model.rules_editable());
    // The pair holds the rows up to the cap and the full count before it, which the "shown of
    // total" text needs.
    const auto [all, total] = model.reference_rows();
    EXPECT_EQ(all.size(), MAX_REFERENCE_ROWS);
    EXPECT_EQ(total, 1500u);
    EXPECT_EQ(trigger_view::text("refs.count", "ja", {{"shown", "1000"}, {"total", "1500"}, {"limit", "1000"}}),
              "表示 1000 / 全 1500 件（上限 1000 件）");
    // The filter works before the cap. Capping first would leave about 800 flags among the first
    // 1000 references, since four in five are flags.
    const auto [flags, flag_total] = model.reference_rows(std::string("flag"));
    EXPECT_EQ(flags.size(), 1000u);
    EXPECT_EQ(flag_total, 1200u);
    EXPECT_EQ(flags[0].value, "4");
    EXPECT_EQ(flags[0].where, "トリガー 1 / rules 1 / c_flag_is_true.flag");
    EXPECT_EQ(flags[0].origin, "項目");
    EXPECT_EQ(namespace_label(flags[0].namespace_, "ja"), "フラグ");
    // A negative limit yields no rows instead of wrapping round to a huge unsigned size.
    EXPECT_EQ(model.reference_rows(std::string("unit"), -5).first.size(), 0u);
    // Each namespace is listed once, however many references use it.
    EXPECT_EQ(model.namespaces(), (std::vector<std::string>{"flag", "unit"}));
}

TEST(TriggerViewModel, Readings) {
    const std::vector<std::tuple<std::string, std::string>> reasons = {
        {"", ""},
        {"eventlist_bool", "イベント指定の型が想定と違います"},
        {"rules_absent", "条件（rules）がありません"},
        {"odd", "理由: odd"},
    };
    for (const auto& [code, reading] : reasons) EXPECT_EQ(reason_text(code, "ja"), reading) << code;
    // The limit applies to the code and not to the prefix: 119 letters and the ellipsis make 120
    // characters.
    EXPECT_EQ(reason_text(std::string(200, 'z'), "en"), "reason: " + std::string(119, 'z') + "…");
    EXPECT_EQ(text_reason("stale"), "辞書が変更されたため、開き直してください");
    EXPECT_EQ(text_reason("odd", "en"), "reason: odd");
    EXPECT_EQ(TEXT_REASONS().size(), trigger_edit::REASONS.size());
    EXPECT_EQ(status_label(triggers::CallStatus::opaque, "ja"), "読み取りのみ（内部シリアライズ）");
    // A namespace without a label of its own is returned unchanged.
    EXPECT_EQ(namespace_label("number", "ja"), "number");
    EXPECT_EQ(trigger_view::text("filter.none", "en", {{"query", "x"}}), "No trigger matches \"x\". Clear the filter to list them all.");
    EXPECT_THROW(trigger_view::text("tab.triggers", "de"), ValueError);
    // Exactly 80 characters pass untouched. At 81 the text is cut to 79 so that the ellipsis
    // brings it back to 80; it counts as one character although it takes three bytes in UTF-8.
    EXPECT_EQ(_bounded(std::string(80, 'b')), std::string(80, 'b'));
    EXPECT_EQ(_bounded(std::string(81, 'b')), std::string(79, 'b') + "…");
    EXPECT_EQ(display_text(triggers::Value(triggers::Missing{})), "—");

    // A target needs the word trigger and a number. Slot and position count only as a pair, so
    // "trigger:7:rules" falls back to the whole trigger 7. An unknown slot such as goal, a number
    // that is not numeric or a surplus part gives no target at all.
    const std::vector<std::tuple<std::string, std::optional<RulesTarget>>> targets = {
        {"trigger:7:actions:2", RulesTarget{7, "actions", 2}},
        {"trigger:7", RulesTarget{7, std::nullopt, std::nullopt}},
        {"trigger:7:rules", RulesTarget{7, std::nullopt, std::nullopt}},
        {"ref:3", std::nullopt},
        {"trigger:x", std::nullopt},
        {"trigger:7:goal:1", std::nullopt},
        {"trigger:7:rules:1:2", std::nullopt},
    };
    for (const auto& [identifier, expected] : targets) EXPECT_EQ(rules_target(identifier), expected) << identifier;
}

}  // namespace trigger_view_model_test
