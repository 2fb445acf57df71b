// The AI task dialog's window-free half: the reading of the core's reasons
// and refusals, the number box rule, the rows and point labels of a read
// model, and the changes the drafts give.
#include "quorvane/core/models/ai_task_dialog_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace ai_task_dialog_model_test {

using namespace quorvane;
using namespace quorvane::ai_task_dialog;
using quorvane_test::make_editor;

// Builds the Lua text of one option task. `value` and `enabled` are pasted in unquoted, so the
// caller picks the Lua type: "3" reads as an integer, "30.48" as a decimal, "true" as a boolean.
// `number` becomes the option's `name` inside the action, while the outer `number` field stays 1
// for every entry.
std::string option_entry(int number, std::string_view value, std::string_view enabled = "true") {
    return "{ [\"id\"] = \"WrappedAction\", [\"number\"] = 1, [\"auto\"] = false, [\"enabled\"] = " +
           std::string(enabled) +
           ", [\"params\"] = { [\"action\"] = { [\"id\"] = \"Option\", [\"params\"] = { [\"name\"] = " +
           std::to_string(number) + ", [\"value\"] = " + std::string(value) + " } } } }";
}

// One group of `category` whose point 1 holds `first`, point 2 `second`.
std::string two_point_mission(std::string_view category, const std::vector<std::string>& first,
                              const std::vector<std::string>& second = {}) {
    // Keys start at 1 because Lua arrays do: the first task becomes "[1] = ...". The separator
    // left after the last entry is legal in a Lua table, so no trimming is needed.
    const auto list = [](const std::vector<std::string>& tasks) {
        std::string out;
        for (std::size_t i = 0; i < tasks.size(); ++i) out += "[" + std::to_string(i + 1) + "] = " + tasks[i] + ", ";
        return out;
    };
    // An empty list still gives a ComboTask with an empty `tasks` table, so a point without tasks
    // exists in the mission instead of being absent.
    const auto point = [&](const std::vector<std::string>& tasks) {
        return "{ [\"task\"] = { [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = { " + list(tasks) +
               "} } } }";
    };
    // The group gets `groupId` 1, the id the tests below pass to describe_point_tasks; change both
    // together.
    return std::string("mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"") +
           std::string(category) +
           "\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"G\", [\"route\"] = { [\"points\"] = { "
           "[1] = " + point(first) + ", [2] = " + point(second) + " } } } } } } } } } }\n";
}

TEST(AiTaskExplain, ReadsTheCoreTexts) {
    struct Case {
        std::string reason;
        std::string ja;
    };
    // The location prefix and the sentence behind it are translated separately, so a reason is
    // covered with and without "Route point N, task M: ". Text that fits no known pattern must
    // come back unchanged: a bound of "a" is no integer, so that whole sentence stays English. An
    // unknown group kind such as "tank" is kept as the raw word inside the translated sentence.
    // The two stale plan cases end differently after "Stale plan" yet give the same message.
    const Case cases[] = {
        {"Route point 3, task 2: the value must be a whole number from 0 to 100 for this option",
         "経路点 3 / タスク 2: 値は 0 から 100 までの整数で入力してください"},
        {"Route point 3, task 2: ME does not offer this option for ship groups",
         "経路点 3 / タスク 2: ME は艦船のグループにこのオプションを提供していません"},
        {"Route point 1, task 4: the value is not in the ME list for this option on a vehicle group",
         "経路点 1 / タスク 4: この値は、このグループ種別の ME の選択肢にありません"},
        {"the value must be a whole number from -5 to 7 for this option", "値は -5 から 7 までの整数で入力してください"},
        {"the value must be a whole number from a to 7 for this option",
         "the value must be a whole number from a to 7 for this option"},
        {"ME does not offer this option for tank groups", "ME はtankのグループにこのオプションを提供していません"},
        {"unknown option name", "不明なオプション番号のため変更できません"},
        {std::string(ai_tasks::AA_REASON_MAX),
         "このオプションは AA_flak の対空砲を含むグループが必要です（ME の判定、me_action_db.lua:3395-3415）。このツールは部隊の属性を読まないため、読み取り専用です"},
        {"Stale plan: the mission text changed since the plan was read", "ミッションが変更されました。ダイアログを開き直してください。"},
        {"Route point 2, task 1: Stale plan", "経路点 2 / タスク 1: ミッションが変更されました。ダイアログを開き直してください。"},
        // The selection refusals and the window's own texts pass through.
        {"Group not found", "Group not found"},
        {"別の処理が実行中です。完了後にもう一度適用してください。", "別の処理が実行中です。完了後にもう一度適用してください。"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(explain(c.reason, "ja"), c.ja);
        // English is the language of the reasons themselves, so each case must come back
        // untouched, including the Japanese and empty ones.
        EXPECT_EQ(explain(c.reason, "en"), c.reason);
    }
}

TEST(AiTaskLabels, OptionValueUnitAndCaption) {
    EXPECT_EQ(option_label("ROE"), "交戦規則 (ROE)");
    EXPECT_EQ(option_label("NOPE"), "不明なオプション");
    EXPECT_EQ(value_label("ROE", "int", mpz_class(3), "enum"), "反撃のみ");
    // A boolean can have a label in an enum option when the option lists it, unlike the ROE case
    // below.
    EXPECT_EQ(value_label("RTB_ON_BINGO", "bool", false, "enum"), "RTBしない");
    EXPECT_EQ(value_label("SILENCE", "bool", true, "flag"), "オン");
    EXPECT_EQ(value_label("SILENCE", "bool", false, "flag"), "オフ");
    // A boolean stored in an enum option has no label of its own.
    EXPECT_EQ(value_label("ROE", "bool", true, "enum"), "不明な値");
    EXPECT_EQ(value_label("ROE", "int", mpz_class(9), "enum"), "不明な値");
    EXPECT_EQ(number_suffix("DISPERSE_ON_ATTACK", "s", "ja"), "秒");
    EXPECT_EQ(number_suffix("OPTION_SET_COLUMN_INTERVAL", "m", "en"), "m (stored)");
    // This option has no unit, so the caption comes from the option name. An unlisted name such as
    // "X" falls back to the unit as given.
    EXPECT_EQ(number_suffix("DISENGAGE_AND_RTB", "", "ja"), "損失機数");
    EXPECT_EQ(number_suffix("DISENGAGE_AND_RTB", "", "en"), "losses");
    EXPECT_EQ(number_suffix("X", "km", "ja"), "km");
}

TEST(AiTaskNumber, WholeNumbersOnly) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // Outer blanks and leading zeros are accepted, and both bounds are inclusive: 0 and 100 pass,
    // 101 does not. A sign is refused even when the number would fit, as "+5" shows. Full-width
    // digits, inner blanks and a decimal point are refused too, and a number too long for 64 bits
    // must give no value instead of wrapping into the range.
    const Case cases[] = {
        {" 12 ", 12}, {"007", 7}, {"0", 0}, {"100", 100}, {"101", std::nullopt}, {"+5", std::nullopt},
        {"-1", std::nullopt}, {"12.0", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {"１２", std::nullopt}, {"1 2", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_whole_number(c.text, 0, 100), c.value);
    }
}

TEST(AiTaskRows, ColumnsControlsAndReasons) {
    // The six tasks of point 1 each reach a different row outcome: an enum, a decimal that can't
    // be edited, a whole number, a flag, an option nested in a ControlledTask, and an unknown
    // option number. Point 2 stays empty for the point labels at the end.
    const editor::Editor ed = make_editor(two_point_mission(
        "vehicle",
        {option_entry(0, "3"), option_entry(30, "30.48"), option_entry(30, "40"), option_entry(31, "true"),
         "{ [\"id\"] = \"ControlledTask\", [\"enabled\"] = true, [\"params\"] = { [\"task\"] = { [\"id\"] = "
         "\"WrappedAction\", [\"params\"] = { [\"action\"] = { [\"id\"] = \"Option\", [\"params\"] = { [\"name\"] = 0, "
         "[\"value\"] = 4 } } } } } }",
         option_entry(77, "1")}));
    const auto model = ai_tasks::describe_point_tasks(ed, 1);
    const std::vector<TaskRow> rows = task_rows(model.at(0), "ja");
    // Stops the test here on a wrong count, since the indexing below would otherwise read past the
    // end of the vector.
    ASSERT_EQ(rows.size(), 6u);
    // ROE on a vehicle group: the ground list, labelled with the literal.
    EXPECT_EQ(rows[0].task, "WrappedAction · Option");
    EXPECT_EQ(rows[0].detail, "交戦規則 (ROE)");
    EXPECT_EQ(rows[0].kind, "enum");
    ASSERT_EQ(rows[0].choices.size(), 3u);
    EXPECT_EQ(rows[0].choices[0].first, "兵器自由（0）");
    EXPECT_EQ(rows[0].choices[2].first, "交戦禁止（4）");
    EXPECT_EQ(rows[0].value_text, "反撃のみ（3）");
    // A decimal column interval: its text, no control, both notes.
    EXPECT_EQ(rows[1].kind, "");
    EXPECT_EQ(rows[1].value_text, "30.48");
    EXPECT_NE(rows[1].reason.find("保存値が小数のため"), std::string::npos);
    EXPECT_NE(rows[1].reason.find("フィート"), std::string::npos);
    // The first and last match being the same position means the note is not joined on twice.
    EXPECT_EQ(rows[1].reason.find(" / 保存値が小数のため"), rows[1].reason.rfind(" / 保存値が小数のため"));
    // A whole column interval: a spin box of 0 to 100 with its unit.
    EXPECT_EQ(rows[2].kind, "number");
    EXPECT_EQ(rows[2].minimum, 0);
    EXPECT_EQ(rows[2].maximum, 100);
    EXPECT_EQ(rows[2].suffix, "m（保存値）");
    EXPECT_EQ(rows[2].detail, "隊列間隔");
    EXPECT_EQ(rows[3].kind, "flag");
    EXPECT_EQ(rows[3].value_text, "オン（true）");
    // A nested option: its value and label, no control.
    EXPECT_EQ(rows[4].task, "ControlledTask · WrappedAction");
    EXPECT_EQ(rows[4].kind, "");
    EXPECT_EQ(rows[4].value_text, "交戦禁止（4）");
    EXPECT_NE(rows[4].reason.find("条件付きタスク"), std::string::npos);
    // The number is added to the generic label so that an unknown option can still be told apart:
    // 77 gives "(77)".
    EXPECT_EQ(rows[5].detail, "不明なオプション (77)");
    EXPECT_EQ(task_rows(model.at(0), "en")[5].detail, "Unknown option (77)");
    // In English the choice shows the literal name in place of a translation, with the stored
    // number still in full-width brackets.
    EXPECT_EQ(task_rows(model.at(0), "en")[0].choices[0].first, "WEAPON_FREE（0）");

    const auto choices = point_choices(model, "ja");
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].second, "経路点 1 · タスク 6 件");
    // A point without tasks still gets an entry, with its own wording instead of a count of 0.
    EXPECT_EQ(choices[1].second, "経路点 2 · タスクなし");
}

TEST(AiTaskChanges, OnlyOfferedValuesThatDiffer) {
    // Stored state the drafts are compared with: point 1 holds ROE 3 and interval 40, both
    // enabled; point 2 holds a flag that is true but disabled.
    const editor::Editor ed = make_editor(
        two_point_mission("vehicle", {option_entry(0, "3"), option_entry(30, "40")}, {option_entry(31, "true", "false")}));
    const auto model = ai_tasks::describe_point_tasks(ed, 1);
    const lua::LuaKey p1(1), p2(2), t1(1), t2(2);
    // Drafts are keyed by point and task. The value and the enabled state are separately optional,
    // and an empty one means that part was not touched.
    Drafts drafts;
    // Equal to the stored values, or not offered: nothing to send.
    drafts[{p1, t1}] = Draft{ai_tasks::TypedValue(mpz_class(3)), true};
    // 101 lies above the maximum of 100. It is dropped, not clamped to 100, so this draft gives no
    // change although it differs from the stored 40.
    drafts[{p1, t2}] = Draft{ai_tasks::TypedValue(mpz_class(101)), std::nullopt};
    drafts[{p2, t1}] = Draft{ai_tasks::TypedValue(true), false};
    EXPECT_TRUE(collect_changes(model, drafts).empty());
    // ROE 1 is not on the ground list; 4 is. A false flag is a value.
    drafts[{p1, t1}] = Draft{ai_tasks::TypedValue(mpz_class(1)), false};
    EXPECT_EQ(collect_changes(model, drafts).size(), 1u);  // only enabled
    drafts[{p1, t1}] = Draft{ai_tasks::TypedValue(mpz_class(4)), std::nullopt};
    drafts[{p1, t2}] = Draft{ai_tasks::TypedValue(mpz_class(70)), std::nullopt};
    drafts[{p2, t1}] = Draft{ai_tasks::TypedValue(false), true};
    const auto changes = collect_changes(model, drafts);
    // Changes come out by point and then task: ROE, interval, then the flag on point 2. The
    // indexes below rely on that order.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(std::get<std::int64_t>(changes[0].point), 1);
    EXPECT_EQ(std::get<mpz_class>(*changes[0].value), 4);
    // The draft left the enabled state unset, so the change must not carry one either.
    EXPECT_FALSE(changes[0].enabled);
    EXPECT_EQ(std::get<mpz_class>(*changes[1].value), 70);
    EXPECT_EQ(std::get<std::int64_t>(changes[2].point), 2);
    // Dereferencing needs a value to be present, so a drafted false must travel as a real value
    // and not be mistaken for "no value".
    EXPECT_EQ(std::get<bool>(*changes[2].value), false);
    EXPECT_EQ(changes[2].enabled, true);
}

TEST(AiTaskTexts, Table) {
    // One filled text is passed in as an argument of another: the inner call puts 0 and 100 into
    // the range sentence, and the outer one places the result after the location and adds its own
    // closing sentence.
    EXPECT_EQ(ai_task_dialog::text("invalid_where", "ja",
                   {{"point", "4"}, {"option", "隊列間隔"}, {"task", "1"}, {"message", ai_task_dialog::text("number_range", "ja", {{"low", "0"}, {"high", "100"}})}}),
              "経路点 4 · 隊列間隔（タスク 1）: 値は 0 から 100 までの整数で入力してください。この項目を直すまで適用できません。");
    EXPECT_EQ(ai_task_dialog::text("applied", "ja", {{"count", "3"}}), "AI タスクを 3 件変更しました。");
    EXPECT_EQ(group_type_label("ship"), "艦船");
}

}  // namespace ai_task_dialog_model_test
