// The trigger rules form model: the typed-input parser (full-width digits,
// leading zeros, digit counts, places, ranges, choices), changed inputs and
// the argument requests, the structure buttons, the readings of refusals,
// and one trigger read from a derived mission.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/models/trigger_rules_dialog_model.hpp"
#include "support/fixtures.hpp"
#include "support/trigger_missions.hpp"

namespace trigger_rules_dialog_model_test {

using namespace quorvane;
using namespace quorvane::trigger_rules_dialog;
using quorvane_test::D;
using quorvane_test::T;
using quorvane_test::TriggerFixture;
using quorvane_test::refusal;

// Builds an editable row without a model behind it. Despite the name it also serves the enum, unit
// and boolean tests, which pass another kind and fill in the choices afterwards. An absent bound
// leaves that side open, and places limits the decimals.
RuleRow number_row(DomainKind kind, std::optional<std::int64_t> low = std::nullopt,
                   std::optional<std::int64_t> high = std::nullopt, int places = 0) {
    RuleRow row;
    row.rule_index = 1;
    row.key = U"value";
    row.kind = kind;
    row.editable = true;
    row.low = low;
    row.high = high;
    row.places = places;
    return row;
}

// The parsed value's text ("12", "1.50", "true", "red"), or the refusal's message.
std::string parsed(const RuleRow& row, const RawInput& raw) {
    // The prefix makes the value's type part of the expectation, so "decimal 7" and "int 7" are
    // different results. Only RuleInputError becomes text here; another exception escapes and
    // fails the test.
    try {
        const RuleValue value = parse_value(row, raw);
        if (const auto* i = std::get_if<mpz_class>(&value)) return "int " + i->get_str();
        if (const auto* d = std::get_if<decimal::Decimal>(&value)) return "decimal " + d->to_sci_string();
        if (const auto* b = std::get_if<bool>(&value)) return *b ? "bool true" : "bool false";
        if (const auto* t = std::get_if<Text>(&value)) return "text " + quorvane_test::U8(*t);
        return "other";
    } catch (const RuleInputError& e) {
        return e.message;
    }
}

const std::string ERR_INT = "整数で入力してください（例: 12、-3）。";
const std::string ERR_FLAG = "0 以上の整数で入力してください（先頭に 0 は付けず、9 桁まで）。";

TEST(TriggerRulesForm, ParsesTypedNumbers) {
    const RuleRow open_int = number_row(trigger_rules::K_INT);
    const RuleRow flag = number_row(trigger_rules::K_FLAG);
    // One decimal place within 0 to 100, so a typed number can fail on its form, on its places or
    // on its range, each with its own message.
    const RuleRow one_place = number_row(trigger_rules::K_DECIMAL, 0, 100, 1);
    const RuleRow bounded = number_row(trigger_rules::K_INT, 1, 1000000000);
    const std::string err_decimal = "数値で入力してください（小数点以下 1 桁まで）。";
    // The rows are held by pointer, so they must outlive the table. The cases pin several limits:
    // a plain integer may have 12 digits but not 13, a flag 9 but not 10. Leading zeros are
    // refused for both yet accepted for a decimal. Full-width digits, point and minus are read
    // like ASCII ones, whereas the circled ① is not, and a full-width space is dropped at the ends
    // but not between digits. With one place allowed, "1.50" passes and keeps its zero, "1.55"
    // gets the places message, and "1.5000000" is refused as a malformed number.
    const std::vector<std::tuple<const RuleRow*, std::string, std::string>> cases = {
        {&open_int, "１２", "int 12"},
        {&open_int, "\u3000１２\u3000", "int 12"},
        {&open_int, "１\u3000２", ERR_INT},
        {&open_int, "①", ERR_INT},
        {&open_int, "-0", "int 0"},
        {&open_int, "－３", "int -3"},
        {&open_int, "007", ERR_INT},
        {&open_int, "+5", ERR_INT},
        {&open_int, "1.0", ERR_INT},
        {&open_int, "1e3", ERR_INT},
        {&open_int, "999999999999", "int 999999999999"},
        {&open_int, "1234567890123", ERR_INT},
        {&flag, "007", ERR_FLAG},
        {&flag, "0", "int 0"},
        {&flag, "999999999", "int 999999999"},
        {&flag, "1234567890", ERR_FLAG},
        {&flag, "-1", ERR_FLAG},
        {&one_place, "007", "decimal 7"},
        {&one_place, "1.50", "decimal 1.50"},
        {&one_place, "1.55", "小数点以下は 1 桁までです。"},
        {&one_place, "1.", err_decimal},
        {&one_place, ".5", err_decimal},
        {&one_place, "１．５", "decimal 1.5"},
        {&one_place, "1.5000000", err_decimal},
        {&one_place, "100.1", "0 〜 100 の範囲で入力してください。"},
        {&bounded, "0", "1 〜 1000000000 の範囲で入力してください。"},
        {&bounded, "1000000000", "int 1000000000"},
    };
    for (const auto& [row, input, expected] : cases) EXPECT_EQ(parsed(*row, input), expected) << input;
    // A raw input can hold a bool as well as a string; for a number row the bool gets the ordinary
    // form message instead of counting as 1.
    EXPECT_EQ(parsed(open_int, true), ERR_INT);
}

TEST(TriggerRulesForm, ParsesChoicesAndBooleans) {
    RuleRow enum_row = number_row(trigger_rules::K_ENUM);
    // Each choice pairs the displayed text with the stored value. Input is matched against the
    // display, so "赤" yields red while typing the stored "red" is refused.
    enum_row.choices = {{"赤", Text(U"red")}, {"purple", Text(U"purple")}};
    RuleRow unit_row = number_row(trigger_rules::K_UNIT);
    // Unit choices store a 64-bit integer, but the parser hands back an mpz_class, the same type
    // as a typed integer, which is why the result reads "int 1".
    unit_row.choices = {{"1: Alpha-1", std::int64_t{1}}, {"3", std::int64_t{3}}};
    const RuleRow bool_row = number_row(trigger_rules::K_BOOL);
    EXPECT_EQ(parsed(enum_row, std::string("赤")), "text red");
    EXPECT_EQ(parsed(enum_row, std::string("purple")), "text purple");
    EXPECT_EQ(parsed(enum_row, std::string("red")), "一覧から選んでください。");
    EXPECT_EQ(parsed(unit_row, std::string("1: Alpha-1")), "int 1");
    EXPECT_EQ(parsed(unit_row, std::string("1")), "一覧から選んでください。");
    EXPECT_EQ(parsed(bool_row, true), "bool true");
    // A boolean row takes the bool alternative alone; the word "true" as a string is not
    // converted.
    EXPECT_EQ(parsed(bool_row, std::string("true")), "一覧から選んでください。");
    EXPECT_EQ(range_text(std::nullopt, std::nullopt), "制限なし");
    // With one bound given the open side is shown as a dash, whereas two missing bounds get a
    // phrase of their own.
    EXPECT_EQ(range_text(0, std::nullopt), "0 〜 —");
}

// A derived mission: trigger 1 with two conditions and three actions,
// triggers 2 and 3 with one action each.
std::vector<TriggerFixture> three_triggers() {
    // Each string is the inside of a Lua table for one predicate. The other tests address these by
    // trigger, slot and one-based position, so reordering them breaks those lookups. The flag is
    // written as a string in the condition and as a number in the action, which covers both stored
    // forms.
    return {
        {"triggerOnce",
         "Start",
         {"[\"predicate\"] = \"c_unit_in_zone\", [\"unit\"] = 1, [\"zone\"] = 2",
          "[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = \"7\""},
         {"[\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = 7, [\"value\"] = 5",
          "[\"predicate\"] = \"a_end_mission\", [\"winner\"] = \"blue\", [\"text\"] = \"\", [\"start_delay\"] = 0.1",
          "[\"predicate\"] = \"a_activate_group\", [\"group\"] = 2"}},
        {"triggerOnce", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"}},
        {"triggerContinious", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 4"}},
    };
}

// Looks up a row within the model's own trigger and throws when there is none, so a wrong identity
// fails the test instead of dereferencing null. The reference comes from the pointer that
// model.row returns, so keep the model in a local while using it.
const RuleRow& row_of(const RulesModel& model, triggers::Slot slot, std::int64_t position, const char32_t* key) {
    const RuleRow* row = model.row({model.rule_index, slot, position, key});
    if (!row) throw std::runtime_error("no row");
    return *row;
}

TEST(TriggerRulesForm, ReadsOneTrigger) {
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(three_triggers()));
    const RulesModel model = build_rules_model(ed, 1);
    EXPECT_EQ(model.comment, U"Start");
    EXPECT_EQ(model.trigger_count, 3u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both complete mission texts.
    EXPECT_TRUE(model.expected_text == ed.text());
    // The five calls are two conditions followed by three actions. Index 3 is therefore the second
    // action, and ASSERT guards the indexing below.
    ASSERT_EQ(model.calls.size(), 5u);
    EXPECT_EQ(model.calls[1].label, "条件 2: c_flag_is_true");
    EXPECT_EQ(model.calls[3].label, "アクション 2: a_end_mission");

    const RuleRow& unit = row_of(model, triggers::SLOT_RULES, 1, U"unit");
    ASSERT_TRUE(unit.editable) << unit.reason;
    EXPECT_EQ(unit.label, "ユニット");
    EXPECT_EQ(std::get<std::string>(unit.initial), "1: Alpha-1");
    std::vector<std::string> displays;
    for (const auto& [display, value] : unit.choices) displays.push_back(display);
    // Unit 3 has no name to show, so its display is the bare number, while the named units carry
    // number and name.
    EXPECT_EQ(displays, (std::vector<std::string>{"1: Alpha-1", "2: Bravo-1", "3"}));
    EXPECT_EQ(std::get<std::string>(row_of(model, triggers::SLOT_RULES, 1, U"zone").initial), "2: South");
    // The stored value is the string "7", yet the field starts with the digit alone, without
    // quotes.
    EXPECT_EQ(std::get<std::string>(row_of(model, triggers::SLOT_RULES, 2, U"flag").initial), "7");
    EXPECT_EQ(std::get<std::string>(row_of(model, triggers::SLOT_ACTIONS, 1, U"value").initial), "5");
    const RuleRow& winner = row_of(model, triggers::SLOT_ACTIONS, 2, U"winner");
    // The starting input is the choice's display, not the stored "blue", because that is the text
    // the parser accepts back.
    EXPECT_EQ(std::get<std::string>(winner.initial), "青");
    ASSERT_EQ(winner.choices.size(), 4u);
    EXPECT_EQ(winner.choices[0].first, "未指定");
    EXPECT_EQ(std::get<std::string>(row_of(model, triggers::SLOT_ACTIONS, 2, U"start_delay").initial), "0.1");

    // Trigger 9 does not exist among the three; the builder throws, and refusal turns the
    // exception into its message.
    EXPECT_EQ(refusal([&] { build_rules_model(ed, 9); }), "このトリガーは見つかりません。トリガーを選び直してください。");
}

TEST(TriggerRulesForm, ReadOnlyRowsOfAMissionThatIsNotDerived) {
    // The false argument gives a mission whose trig strings do not match the generated ones, which
    // locks the rows of the model.
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(three_triggers(), false));
    const RulesModel model = build_rules_model(ed, 1);
    // Without this check an empty model would let the loop below pass without testing a row.
    ASSERT_FALSE(model.rows.empty());
    for (const RuleRow& row : model.rows) {
        EXPECT_FALSE(row.editable);
        EXPECT_EQ(row.reason,
                  "ミッション全体の trig 文字列が ME の生成結果と一致していないため、このミッションのトリガーは編集できません。");
        EXPECT_EQ(std::get<std::string>(row.initial), "");
    }
    // The locked row still presents its value through shown, although its initial input is blank.
    EXPECT_EQ(row_of(model, triggers::SLOT_RULES, 2, U"flag").shown, "7");
}

TEST(TriggerRulesForm, ChangedInputsAndRequests) {
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(three_triggers()));
    const RulesModel model = build_rules_model(ed, 1);
    // An identity is trigger, slot, one-based position within the slot, and argument key.
    const RowIdent flag{1, triggers::SLOT_RULES, 2, U"flag"};
    const RowIdent value{1, triggers::SLOT_ACTIONS, 1, U"value"};
    const RowIdent delay{1, triggers::SLOT_ACTIONS, 2, U"start_delay"};
    const RowIdent winner{1, triggers::SLOT_ACTIONS, 2, U"winner"};
    const RowIdent unit{1, triggers::SLOT_RULES, 1, U"unit"};

    // Typed back to the start, nothing changed.
    EXPECT_TRUE(changed_idents(model, {{flag, std::string("7")}, {winner, std::string("青")}}).empty());
    // Changed input whose value equals the stored one: no request.
    const RawInputs same = {{flag, std::string("７")}, {value, std::string(" 5")}, {delay, std::string("0.10")}};
    // Change is detected on the text: "７", " 5" and "0.10" all differ from the initial inputs.
    // changes_for then compares parsed values, finds 7, 5 and 0.1 unchanged, and asks for nothing.
    EXPECT_EQ(changed_idents(model, same), (std::vector<RowIdent>{flag, value, delay}));
    const auto [none, no_errors] = changes_for(model, same);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(no_errors.empty());

    // Two of the five inputs are bad: "abc" is no number and "1.55" has more decimals than the
    // delay allows. The inputs are listed out of form order on purpose of the ordering checks
    // below.
    const RawInputs typed = {{value, std::string("abc")},
                             {flag, std::string("8")},
                             {delay, std::string("1.55")},
                             {winner, std::string("赤")},
                             {unit, std::string("2: Bravo-1")}};
    const auto [changes, errors] = changes_for(model, typed);
    // Bad inputs do not hold back the good ones; errors and changes are returned side by side.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].first, value);
    EXPECT_EQ(errors[0].second, "整数で入力してください（例: 12、-3）。");
    EXPECT_EQ(errors[1].first, delay);
    ASSERT_EQ(changes.size(), 3u);
    // Changes follow the form and not the order of typing: condition 1, condition 2, then action
    // 2, even though the flag was listed before the unit.
    EXPECT_EQ(changes[0].key, U"unit");
    EXPECT_EQ(std::get<mpz_class>(changes[0].value), 2);
    EXPECT_EQ(changes[1].key, U"flag");
    EXPECT_EQ(std::get<mpz_class>(changes[1].value), 8);
    EXPECT_EQ(std::get<Text>(changes[2].value), U"red");

    // The requests are what the core's argument edit takes.
    editor::Editor editable = quorvane_test::make_editor(quorvane_test::trigger_mission(three_triggers()));
    // A fresh editor is used because the edit modifies it, while ed is const. Its text comes from
    // the same fixture, so model.expected_text still matches, and the result 3 is the number of
    // requests applied.
    EXPECT_EQ(trigger_rules::apply_rule_arguments(editable, changes, model.expected_text), 3u);
}

TEST(TriggerRulesForm, StructureButtons) {
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(three_triggers()));
    const RulesModel first = build_rules_model(ed, 1);
    const RulesModel second = build_rules_model(ed, 2);
    using B = StructureButton;
    using S = StructureScope;
    // The result is a pair: the edit to make, empty when the button has nothing to do, and the
    // position that goes with it afterwards.
    const auto plan = [](const RulesModel& m, S scope, triggers::Slot slot, std::int64_t position, B kind) {
        return structure_edit(m, scope, slot, position, kind);
    };
    // Moves past either end give no edit: the first condition up, the last of three actions down,
    // the first trigger up.
    EXPECT_EQ(plan(first, S::rule, triggers::SLOT_RULES, 1, B::up).first, std::nullopt);
    EXPECT_EQ(plan(first, S::action, triggers::SLOT_ACTIONS, 3, B::down).first, std::nullopt);
    EXPECT_EQ(plan(first, S::trigger, triggers::SLOT_RULES, 0, B::up).first, std::nullopt);
    const auto up = plan(first, S::rule, triggers::SLOT_RULES, 2, B::up);
    // The fields are kind, scope, trigger, position and target. Moving condition 2 up gives target
    // 1, and the second half of the pair is that same position.
    EXPECT_EQ(up.first, (StructureEdit{trigger_rules::StructureKind::move, S::rule, 1, 2, 1}));
    EXPECT_EQ(up.second, 1);
    const auto whole = plan(first, S::trigger, triggers::SLOT_RULES, 0, B::delete_);
    // Position 0 stands for the trigger as a whole, and a delete leaves the target at 0. No
    // position follows, unlike the deletion of action 2 below, which answers 1.
    EXPECT_EQ(whole.first, (StructureEdit{trigger_rules::StructureKind::delete_, S::trigger, 1, 0, 0}));
    EXPECT_EQ(whole.second, std::nullopt);
    const auto action = plan(first, S::action, triggers::SLOT_ACTIONS, 2, B::delete_);
    EXPECT_EQ(action.first, (StructureEdit{trigger_rules::StructureKind::delete_, S::action, 1, 2, 0}));
    EXPECT_EQ(action.second, 1);
    const auto down = plan(second, S::trigger, triggers::SLOT_RULES, 0, B::down);
    // For a trigger the target is a trigger number: trigger 2 of 3 moves down to 3, and the
    // position returned is 3 as well.
    EXPECT_EQ(down.first, (StructureEdit{trigger_rules::StructureKind::move, S::trigger, 2, 0, 3}));
    EXPECT_EQ(down.second, 3);
    EXPECT_EQ(structure_button("up"), B::up);
    EXPECT_THROW(structure_button("sideways"), ValueError);
}

TEST(TriggerRulesForm, Readings) {
    EXPECT_EQ(reason_text(""), "");
    EXPECT_EQ(reason_text("trig_section"), "trig の一部のセクションがないため、保存形式を再現できません。");
    // An unknown code is not an error; it is shown behind a general prefix so that the reader
    // still sees it.
    EXPECT_EQ(reason_text("odd"), "理由: odd");
    // Equal sizes together with the lookup of each code show that the Japanese table has no
    // missing and no surplus entries.
    EXPECT_EQ(REASON_JA().size(), trigger_rules::REASONS.size());
    for (const auto& [code, english] : trigger_rules::REASONS) EXPECT_TRUE(REASON_JA().contains(code)) << code;
    EXPECT_EQ(refusal_text(trigger_rules::RuleEditError("compile")),
              "編集後の内容から trig を生成できないため、変更していません。");
    const std::string long_message(450, 'x');
    // A message without a reading of its own is passed through, cut to 400 characters; here 50 of
    // the 450 are dropped.
    EXPECT_EQ(refusal_text(editor::EditorError(long_message)), std::string(400, 'x'));
    EXPECT_EQ(refusal_text(HostBusyError()), "別の処理が終わるまで待ってください。");
    EXPECT_EQ(std::string(HostBusyError().what()), "別の処理が終わるまで待ってください。");
}

}  // namespace trigger_rules_dialog_model_test
