// The trigger view over models of small missions: the language check, the
// name filter, the locked note, activation of rows and buttons, a model that
// replaces another, the capped reference list, the text panel, clearing, and
// screenshots on the real mission with the most triggers.
#include "quorvane/gui/dialogs/trigger_view.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"
#include "support/trigger_missions.hpp"

namespace trigger_view_test {

using namespace quorvane;
using namespace quorvane::trigger_view;
using quorvane_test::TriggerFixture;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
// Label texts go through quorvane_test::plain before they are compared, so the expectations below
// can be written as ordinary UTF-8 literals.
std::string shown(const QLabel* label) { return quorvane_test::plain(label->text()).toStdString(); }

// One message action as its Lua fields. The text field holds a dictionary key, not the words.
// fixture_editor stores the words under the same key, and the tests expect that key in
// Calls::texts, so a changed spelling has to change in all three places.
const std::string MESSAGE =
    "[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_1\", [\"seconds\"] = 10, "
    "[\"clearview\"] = false, [\"start_delay\"] = 0";

// Trigger 1: a unit condition, a flag condition, a message and a flag
// action; triggers 2 to 31 "Patrol N" with one flag action each.
std::vector<TriggerFixture> fixture_triggers() {
    // Tests address these calls by slot and 1-based position: rules 1 is the unit and rules 2 the
    // flag, actions 1 is the message and actions 2 the flag. Reordering them breaks those checks.
    std::vector<TriggerFixture> list = {{"triggerOnce",
                                         "Start",
                                         {"[\"predicate\"] = \"c_unit_alive\", [\"unit\"] = 1",
                                          "[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = \"7\""},
                                         {MESSAGE, "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"}}};
    // Odd numbers get a lower-case name and even ones a capital, so i = 3 gives "patrol 3" and i =
    // 30 gives "Patrol 30". The name filter test needs this mix to show that case is ignored.
    for (int i = 2; i <= 31; ++i)
        list.push_back({"triggerOnce", i % 2 ? "patrol " + std::to_string(i) : "Patrol " + std::to_string(i), {},
                        {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = " + std::to_string(i)}});
    return list;
}

// With derived false the mission's stored trig strings do not match its triggers, which locks the
// view. The message is put into the dictionary as written, so the default holds a backslash and an
// n, not a real line break.
editor::Editor fixture_editor(bool derived = true, const std::string& message = "Hello\\nthere",
                              const std::vector<TriggerFixture>& list = fixture_triggers()) {
    return quorvane_test::make_editor(
        quorvane_test::trigger_mission(list, derived),
        {{"l10n/DEFAULT/dictionary", quorvane_test::trigger_fixture_dictionary({{"DictKey_ActionText_1", message}})}});
}

// Records what the view asked its host to do. make_view captures it by reference, so it has to
// outlive the view; the tests declare it first for that reason.
struct Calls {
    std::vector<std::string> texts;
    std::vector<std::string> rules;
};

std::unique_ptr<TriggerView> make_view(Calls& calls, std::string_view language = "ja") {
    // The view gets no parent, so the returned unique_ptr is its sole owner.
    auto view = std::make_unique<TriggerView>(
        nullptr, language, std::nullopt, [&calls](const TriggerText& record) { calls.texts.push_back(text::to_utf8(record.key)); },
        [&calls](std::int64_t key, const std::optional<std::string>& slot, const std::optional<std::int64_t>& position) {
            // Written as key:slot:position with "-" for an absent part. Condition 2 of trigger 1
            // gives "1:rules:2", and a request for the whole trigger gives "1:-:-".
            calls.rules.push_back(std::to_string(key) + ":" + slot.value_or("-") + ":" +
                                  (position ? std::to_string(*position) : "-"));
        });
    view->resize(1100, 640);
    return view;
}

// Which mouse gesture activates a row depends on the platform's style, so the signal is emitted
// directly. The row is made current first, as it would be for a user, because the text label and
// the buttons follow the current row.
void activate(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->setCurrentItem(item);
    emit tree->itemActivated(item, 0);
}

TEST(TriggerView, RefusesAModelOfAnotherLanguage) {
    // An unsupported language is refused by the constructor itself, before there is a model to
    // compare with.
    EXPECT_THROW(TriggerView(nullptr, "de"), ValueError);
    Calls calls;
    auto view = make_view(calls);
    const editor::Editor ed = fixture_editor();
    view->set_model(build_trigger_view_model(ed, "ja"));
    // The inner catch checks the wording and throws again; without that second throw EXPECT_THROW
    // would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                view->set_model(build_trigger_view_model(ed, "en"));
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "build the trigger view model with the same language as the view");
                throw;
            }
        },
        ValueError);
    // The refused model must leave the earlier one in place, together with its 31 rows.
    EXPECT_EQ(view->model()->language(), "ja");
    EXPECT_EQ(view->ui().triggers->topLevelItemCount(), 31);
}

TEST(TriggerView, NameFilter) {
    Calls calls;
    auto view = make_view(calls);
    const editor::Editor ed = fixture_editor();
    view->set_model(build_trigger_view_model(ed));
    EXPECT_EQ(shown(view->ui().filter_count), "31 / 31 件");
    // A digit matches anywhere in the name, so "3" finds 13, 23 and 30 as well as 3 and 31. The
    // rows stay in mission order.
    view->ui().filter->setText("3");
    std::vector<std::string> listed;
    for (int i = 0; i < view->ui().triggers->topLevelItemCount(); ++i)
        listed.push_back(view->ui().triggers->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"3. patrol 3", "13. patrol 13", "23. patrol 23", "30. Patrol 30",
                                                "31. patrol 31"}));
    // Case is ignored, so both spellings match. "Patrol 12" stays out because its 2 does not
    // directly follow the space.
    view->ui().filter->setText("PATROL 2");
    EXPECT_EQ(view->ui().triggers->topLevelItemCount(), 11);  // 2, 20 to 29
    // Something has to be shown first, so that the next filter can prove that it takes the shown
    // trigger away.
    ASSERT_TRUE(view->select_trigger(2));
    // The blanks around the input are trimmed, as the quoted filter in the message below shows;
    // those between the words stay.
    view->ui().filter->setText("  nothing like it ");
    EXPECT_EQ(view->shown_trigger(), std::nullopt);
    EXPECT_EQ(shown(view->ui().detail_text),
              "「nothing like it」に一致するトリガーはありません。「クリア」で全件に戻します。");
    EXPECT_EQ(shown(view->ui().filter_count), "0 / 31 件");
    // With no trigger shown neither button has a target, so both must be off.
    EXPECT_FALSE(view->ui().rules_button->isEnabled());
    EXPECT_FALSE(view->ui().text_button->isEnabled());
    view->ui().filter_clear->click();
    EXPECT_EQ(view->ui().triggers->topLevelItemCount(), 31);
}

TEST(TriggerView, ActivationCallsTheHost) {
    Calls calls;
    auto view = make_view(calls);
    const editor::Editor ed = fixture_editor();
    view->set_model(build_trigger_view_model(ed));
    // The view is not on screen in this test, so isVisible would be false in either case. isHidden
    // reports whether the note itself was hidden.
    EXPECT_TRUE(view->ui().locked->isHidden());
    ASSERT_TRUE(view->select_trigger(1));
    EXPECT_EQ(shown(view->ui().detail_title), "1. Start");
    EXPECT_EQ(shown(view->ui().detail_text), "種類: 1 回（ONCE）: 条件が真になったとき、1 回だけ実行");
    QTreeWidget* tree = view->ui().calls;
    // The tree has one group row for the conditions and one for the actions, with the calls as
    // their children. Child 0 of row 1 is therefore action 1.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "条件 (2)");
    // The rule stores just the number 1; the view adds the name of the unit with that id.
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(1).toStdString(), "ユニット = 1（Alpha-1）");
    activate(tree, tree->topLevelItem(0)->child(1));  // a condition
    activate(tree, tree->topLevelItem(1));           // a group row
    activate(tree, tree->topLevelItem(1)->child(0));  // the editable message
    // The line break inside the message is shown as " / ", which keeps the label on one line.
    EXPECT_EQ(shown(view->ui().text_label), "文言（DEFAULT）: Hello / there");
    EXPECT_TRUE(view->ui().text_button->isEnabled());
    view->ui().text_button->click();
    activate(view->ui().triggers, view->ui().triggers->topLevelItem(0));
    view->ui().rules_button->click();
    // The key arrives twice: once from activating the message row and once from the text button.
    EXPECT_EQ(calls.texts, (std::vector<std::string>{"DictKey_ActionText_1", "DictKey_ActionText_1"}));
    // In order: the condition row, the group row, the trigger row and the rules button. Only the
    // condition names a slot and a position. The message row is missing here because it went to
    // the text callback instead.
    EXPECT_EQ(calls.rules, (std::vector<std::string>{"1:rules:2", "1:-:-", "1:-:-", "1:-:-"}));
    ASSERT_TRUE(view->select_item("trigger:1:actions:2"));
    EXPECT_EQ(view->rules_target(), (RulesTarget{1, "actions", 2}));
    // Trigger 1 has two actions, so position 9 does not exist and the selection is refused.
    EXPECT_FALSE(view->select_item("trigger:1:actions:9"));
    EXPECT_FALSE(view->select_item("ref:0"));
}

TEST(TriggerView, LockedMissionStillEditsMessageTexts) {
    Calls calls;
    auto view = make_view(calls);
    // The mission's trig strings are not the generator's output.
    const editor::Editor ed = fixture_editor(false);
    view->set_model(build_trigger_view_model(ed));
    EXPECT_FALSE(view->ui().locked->isHidden());
    // substr counts bytes, and each of these characters takes three, so the comparison covers the
    // first ten characters of the note on both sides.
    EXPECT_EQ(shown(view->ui().locked).substr(0, 30), std::string("このミッションは、保存されているトリガーのコード（trig）が ME").substr(0, 30));
    // A locked mission can still be browsed: selecting a condition works, but the rules button
    // stays off.
    ASSERT_TRUE(view->select_call(1, "rules", 1));
    EXPECT_FALSE(view->ui().rules_button->isEnabled());
    QTreeWidget* tree = view->ui().calls;
    // Activating a condition must not get round the disabled button, so no rules call may be
    // recorded.
    activate(tree, tree->topLevelItem(0)->child(0));
    EXPECT_TRUE(calls.rules.empty());
    // The message's words live in the dictionary, not in the trigger code, so the lock does not
    // cover them.
    activate(tree, tree->topLevelItem(1)->child(0));
    EXPECT_EQ(calls.texts, std::vector<std::string>{"DictKey_ActionText_1"});
}

TEST(TriggerView, MessageThatCannotBeEditedOpensTheRules) {
    Calls calls;
    auto view = make_view(calls);
    auto list = fixture_triggers();
    // Actions 1 and 3 now share one dictionary entry, so a new text for one would also change the
    // other. The list has to be extended before the editor is built from it.
    list[0].actions.push_back(MESSAGE);  // the key is now used twice
    const editor::Editor ed = fixture_editor(true, "Hi", list);
    view->set_model(build_trigger_view_model(ed));
    ASSERT_TRUE(view->select_call(1, "actions", 1));
    EXPECT_FALSE(view->ui().text_button->isEnabled());
    // The reason follows on a second line of the label. Only its fixed opening is checked, not the
    // reason itself.
    EXPECT_NE(shown(view->ui().text_label).find("\n文言は編集できません: "), std::string::npos);
    // Activating a message whose text is locked falls back to the rules callback, with the
    // action's own slot and position.
    activate(view->ui().calls, view->ui().calls->topLevelItem(1)->child(0));
    EXPECT_TRUE(calls.texts.empty());
    EXPECT_EQ(calls.rules, std::vector<std::string>{"1:actions:1"});
}

TEST(TriggerView, ANewModelKeepsWhatStillExists) {
    Calls calls;
    auto view = make_view(calls);
    editor::Editor ed = fixture_editor();
    view->set_model(build_trigger_view_model(ed));
    view->ui().filter->setText("patrol");
    ASSERT_TRUE(view->select_call(3, "actions", 1));
    // A second model of the unchanged mission must keep the filter, the shown trigger and the
    // selected call.
    view->set_model(build_trigger_view_model(ed));
    EXPECT_EQ(view->ui().filter->text().toStdString(), "patrol");
    EXPECT_EQ(view->shown_trigger(), 3);
    EXPECT_EQ(view->rules_target(), (RulesTarget{3, "actions", 1}));
    // Trigger 3 deleted: the right side is empty again.
    trigger_rules::apply_structure_edit(
        ed, {trigger_rules::StructureKind::delete_, trigger_rules::StructureScope::trigger, 31, 0, 0}, ed.text());
    // The edit above removes trigger 31 from the mission, but the view still holds the model built
    // before it. The old row can therefore still be found and selected here.
    view->ui().filter->setText("31");
    ASSERT_TRUE(view->select_trigger(31));
    // The deletion reaches the view with this call. None of the remaining names contains "31", so
    // the list is empty and the message quotes the filter.
    view->set_model(build_trigger_view_model(ed));
    EXPECT_EQ(view->shown_trigger(), std::nullopt);
    EXPECT_EQ(shown(view->ui().detail_text), "「31」に一致するトリガーはありません。「クリア」で全件に戻します。");
    // Emptying the filter brings the rows back but selects none, so the general prompt replaces
    // the message about the filter.
    view->ui().filter->clear();
    EXPECT_EQ(shown(view->ui().detail_text), "左の一覧からトリガーを選ぶと、条件とアクションを表示します。");
    EXPECT_FALSE(view->ui().rules_button->isEnabled());
    EXPECT_FALSE(view->ui().text_button->isEnabled());
}

TEST(TriggerView, ReferenceListIsCapped) {
    std::vector<TriggerFixture> list;
    // Each trigger refers to four flags and one unit: three flag conditions, a unit condition and
    // a flag action. 300 triggers give 1500 references, which is 500 above the cap.
    for (int i = 1; i <= 300; ++i) {
        TriggerFixture t;
        // Trigger 1 uses flags 3 to 5 and trigger 300 uses 900 to 902, so no flag condition
        // repeats another's number.
        for (int f = 0; f < 3; ++f)
            t.rules.push_back("[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = " + std::to_string(i * 3 + f));
        t.rules.push_back("[\"predicate\"] = \"c_unit_alive\", [\"unit\"] = 1");
        t.actions.push_back("[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 1");
        list.push_back(t);
    }
    const editor::Editor ed = quorvane_test::make_editor(quorvane_test::trigger_mission(list));
    Calls calls;
    auto view = make_view(calls);
    view->set_model(build_trigger_view_model(ed));
    EXPECT_EQ(view->ui().references->topLevelItemCount(), 1000);
    // The label gives the full total beside the capped number, so a user can tell that rows are
    // left out.
    EXPECT_EQ(shown(view->ui().refs_count), "表示 1000 / 全 1500 件（上限 1000 件）");
    ASSERT_EQ(view->ui().kind_filter->count(), 3);
    EXPECT_EQ(view->ui().kind_filter->itemText(2).toStdString(), "ユニット");
    view->ui().kind_filter->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it.
    emit view->ui().kind_filter->activated(2);
    // The kind is applied before the cap. Cutting the 1500 references to 1000 first, in trigger
    // order, would leave 200 triggers and so just 200 units.
    EXPECT_EQ(view->ui().references->topLevelItemCount(), 300);
    EXPECT_EQ(shown(view->ui().refs_count), "表示 300 / 全 300 件（上限 1000 件）");
    // Unlike the name filter, the chosen kind does not survive a new model; it goes back to the
    // entry for all kinds.
    view->set_model(build_trigger_view_model(ed));
    EXPECT_EQ(view->ui().kind_filter->currentIndex(), 0);
    EXPECT_EQ(view->ui().kind_filter->currentText().toStdString(), "すべて");
}

TEST(TriggerView, LongMessageIsCut) {
    Calls calls;
    auto view = make_view(calls);
    const editor::Editor ed = fixture_editor(true, std::string(300, 'm'));
    view->set_model(build_trigger_view_model(ed));
    ASSERT_TRUE(view->select_call(1, "actions", 1));
    // The cut text is 200 characters long including the "…", so 199 of the 300 remain. The heading
    // before it does not count.
    EXPECT_EQ(shown(view->ui().text_label), "文言（DEFAULT）: " + std::string(199, 'm') + "…");
}

TEST(TriggerView, ClearForgetsEverything) {
    Calls calls;
    auto view = make_view(calls);
    const editor::Editor ed = fixture_editor();
    view->set_model(build_trigger_view_model(ed));
    ASSERT_TRUE(view->select_call(1, "actions", 1));
    view->clear();
    EXPECT_EQ(view->ui().triggers->topLevelItemCount(), 0);
    EXPECT_EQ(view->ui().calls->topLevelItemCount(), 0);
    EXPECT_EQ(view->ui().references->topLevelItemCount(), 0);
    EXPECT_EQ(shown(view->ui().detail_text), "左の一覧からトリガーを選ぶと、条件とアクションを表示します。");
    EXPECT_FALSE(view->ui().rules_button->isEnabled());
    EXPECT_TRUE(view->ui().summary->text().isEmpty());
    EXPECT_EQ(view->ui().kind_filter->count(), 0);
    // Typing into the filter with no model must be harmless: the list stays empty and the count
    // stays blank instead of showing zeros.
    view->ui().filter->setText("3");
    EXPECT_EQ(view->ui().triggers->topLevelItemCount(), 0);
    EXPECT_EQ(view->ui().filter_count->text(), QString());
    EXPECT_FALSE(view->select_trigger(1));
}

// The real mission of the shared test data with the most triggers.
std::optional<editor::Editor> most_triggers() {
    std::optional<editor::Editor> best;
    std::size_t count = 0;
    for (const auto& file : quorvane_test::real_mission_files()) {
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        // A file that does not open within the limits is passed over, so one of them cannot fail
        // the whole test.
        if (!ed) continue;
        const std::size_t n = triggers::describe_triggers(*ed).items.size();
        // The strict comparison keeps the first of several equal missions and never picks one
        // without triggers, since count starts at 0.
        if (n > count) {
            count = n;
            best.emplace(std::move(*ed));
        }
    }
    return best;
}

TEST(TriggerView, ScreenshotsOfARealMission) {
    const std::optional<editor::Editor> ed = most_triggers();
    if (!ed) GTEST_SKIP() << "no real test data";
    Calls calls;
    auto view = make_view(calls);
    view->set_model(build_trigger_view_model(*ed));
    view->show();
    quorvane_test::settle();
    quorvane_test::save_screenshot(view.get(), "trigger_view_list");
    const auto& rows = view->model()->triggers();
    // most_triggers returns no mission without triggers, so there is a first row to start from.
    std::int64_t busiest = rows.front().index;
    std::size_t most = 0;
    for (const TriggerRow& row : rows) {
        // A missing count is taken as zero.
        const std::size_t n = row.rule_count.value_or(0) + row.action_count.value_or(0);
        if (n > most) {
            most = n;
            busiest = row.index;
        }
    }
    // The first trigger whose action 1 has a text record takes precedence over the one with the
    // most calls, so the screenshot can show the text panel filled. Without such a trigger the
    // busiest one stays.
    for (const TriggerRow& row : rows) {
        if (view->model()->text_record(row.index, 1)) {
            busiest = row.index;
            break;
        }
    }
    ASSERT_TRUE(view->select_trigger(busiest));
    // The result is left unchecked because the busiest trigger may have no actions at all.
    view->select_call(busiest, "actions", 1);
    quorvane_test::settle();
    quorvane_test::save_screenshot(view.get(), "trigger_view_trigger_shown");
    view->ui().notebook->setCurrentIndex(1);
    quorvane_test::settle();
    quorvane_test::save_screenshot(view.get(), "trigger_view_references");
}

}  // namespace trigger_view_test
