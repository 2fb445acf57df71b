// The radio preset and AI task dialogs over fake submits: drafts that survive
// unit switches, cell hints, the no-change and refusal paths, the number box
// that blocks apply and moves to its route point, and screenshots of both
// dialogs on a real mission.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/gui/dialogs/ai_task_dialog.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/radio_dialog.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

namespace radio_ai_dialog_test {

using namespace quorvane;
using quorvane_test::make_editor;

// The length is passed explicitly, so the view needs no terminating zero; the cast turns its
// unsigned size into the signed type that fromUtf8 takes.
QString qq(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Two F-16s: radio 1 AM 124-130, radio 2 FM.
const char* RADIO_MISSION = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Viper", ["units"] = {
                [1] = { ["name"] = "Viper-1", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 130 }, ["modulations"] = { [1] = 0, [2] = 0 } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } },
                [2] = { ["name"] = "Viper-2", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 130 }, ["modulations"] = { [1] = 0, [2] = 0 } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } } } } } },
    } } } },
}
)~";

// Walks one dialog through every outcome of apply in turn: no change, invalid text, refusal, a
// count of 0, and a count above 0. Each step relies on the text left in the cells by the step
// before, so the blocks cannot be reordered.
TEST(RadioDialogView, DraftsSurviveUnitSwitchesAndApply) {
    QWidget parent;
    const editor::Editor ed = make_editor(RADIO_MISSION);
    std::vector<radio_dialog::RadioRequest> sent;
    // The submit below reads both of these by reference, so the test changes its outcome between
    // two applies without building a new dialog.
    int answer = 0;
    bool refuse = false;
    // Allocated with new because the dialog deletes itself once it has closed, as the QPointer
    // check at the end shows; a stack object would be destroyed twice.
    auto* dialog = new radio_dialog::RadioDialog(
        &parent, radio_presets::describe_radio_presets(ed, 1, lua::LuaKey(1)), radio_presets::group_units(ed, 1),
        [&](const lua::LuaKey& key) { return radio_presets::describe_radio_presets(ed, 1, key); },
        [&](const radio_dialog::RadioRequest& request) {
            // Recorded before the throw, so a refused request counts as well. That is why the
            // sizes checked below run 1 (refused), 2 (answered 0) and 3 (all units).
            sent.push_back(request);
            // The text is fixed and names unit 3, which the mission does not have. The dialog can
            // only get the place it reports from the message itself, not from its own selection.
            if (refuse)
                throw editor::EditorError(std::string("Unit 3 radio 1 channel 2: ") +
                                          std::string(radio_presets::MSG_OUTSIDE_OBSERVED) + " (124-130 MHz)");
            return answer;
        });
    QPointer<radio_dialog::RadioDialog> alive(dialog);
    const lua::LuaKey r1(1), c1(1), c2(2);
    ASSERT_NE(dialog->cell(r1, c1), nullptr);
    // Focus depends on whether the platform activates the window, so having no focus widget is
    // accepted; if there is one, it must be the first cell.
    EXPECT_EQ(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == dialog->cell(r1, c1), true);
    // No edit: nothing is sent.
    dialog->apply();
    EXPECT_EQ(dialog->error_text(), qq("変更された値はありません。"));
    EXPECT_TRUE(sent.empty());
    // Off-step text: the hint; apply focuses that cell.
    dialog->cell(r1, c2)->setText(QStringLiteral("124.01"));
    // 124.01 lies inside 124-130 but is 10 kHz above 124, so it misses the 25 kHz grid. The hint
    // appears on typing, before any apply.
    EXPECT_EQ(quorvane_test::plain(dialog->hint(r1, c2)->text()), qq("25 kHz（0.025 MHz）刻みで入力してください"));
    dialog->cell(r1, c1)->setText(QStringLiteral("126"));
    // Text typed for unit 1 survives a switch to unit 2 and back.
    dialog->ui().units->setCurrentIndex(1);
    EXPECT_EQ(dialog->shown_key(), lua::LuaKey(2));
    // Unit 2 shows its own mission value 125, not the 126 just typed for unit 1: drafts are kept
    // per unit.
    EXPECT_EQ(dialog->cell(r1, c1)->text(), QStringLiteral("125"));
    dialog->cell(r1, c1)->setText(QStringLiteral("127"));
    dialog->ui().units->setCurrentIndex(0);
    // The cell is looked up again after each switch, so the test does not depend on whether the
    // line edits are reused or rebuilt.
    EXPECT_EQ(dialog->cell(r1, c1)->text(), QStringLiteral("126"));
    EXPECT_EQ(dialog->cell(r1, c2)->text(), QStringLiteral("124.01"));
    dialog->ui().units->setCurrentIndex(1);
    EXPECT_EQ(dialog->cell(r1, c1)->text(), QStringLiteral("127"));
    dialog->ui().units->setCurrentIndex(0);
    // One invalid cell holds back the whole request: the valid 126 in channel 1 is not sent
    // either.
    dialog->apply();
    EXPECT_EQ(dialog->error_text(), qq("25 kHz（0.025 MHz）刻みで入力してください"));
    EXPECT_TRUE(sent.empty());
    // 130 is the value the mission already holds, so this cell stops being a change as well as
    // becoming valid.
    dialog->cell(r1, c2)->setText(QStringLiteral("130"));
    // A refusal is read and keeps every typed value.
    refuse = true;
    dialog->apply();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].unit_key, lua::LuaKey(1));
    // Only channel 1 of radio 1 (124 to 126) is left. Channel 2 is back at its mission value, and
    // the 127 drafted for unit 2 stays out because the request covers the shown unit only.
    ASSERT_EQ(sent[0].changes.size(), 1u);
    // The place and the known reason are translated, while the range in brackets is carried over
    // as it came.
    EXPECT_EQ(dialog->error_text(),
              qq("ユニット 3 / 無線 1 / チャンネル 2: ミッション内で観測された範囲の外です (124-130 MHz)"));
    EXPECT_EQ(dialog->cell(r1, c1)->text(), QStringLiteral("126"));
    // A count of 0 keeps the dialog open; a count closes it applied.
    refuse = false;
    // The submit does run this time and returns 0. The user reads the same text as when nothing
    // was edited, but here the request was sent.
    dialog->apply();
    EXPECT_EQ(dialog->error_text(), qq("変更された値はありません。"));
    EXPECT_FALSE(dialog->closed());
    // The all-units choice sends every editable cell without a unit key.
    dialog->ui().units->setCurrentIndex(2);
    // Entries 0 and 1 are the two units, so the all-units choice comes at index 2.
    EXPECT_NE(dialog->ui().note->text().indexOf(qq("同じ機種の全ユニット")), -1);
    answer = 4;
    dialog->apply();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[2].unit_key);
    // Two radios with two channels each give 2 x 2 = 4 changes, whether or not a cell was edited.
    EXPECT_EQ(sent[2].changes.size(), 4u);
    EXPECT_TRUE(dialog->applied());
    // The any_cast needs the stored type to be exactly int; a count stored as another integer type
    // would throw here.
    EXPECT_EQ(std::any_cast<int>(dialog->result()), 4);
    // The closed dialog can still be read above because its deletion waits for the event loop.
    // Once events have run, the pointer must be null.
    quorvane_test::settle();
    EXPECT_FALSE(alive);
}

// The value is pasted in as Lua source, so a caller passing 3 gets a number; a string value would
// have to bring its own quotes.
std::string option_entry(int number, std::string_view value) {
    return "{ [\"id\"] = \"WrappedAction\", [\"number\"] = 1, [\"enabled\"] = true, [\"auto\"] = false, "
           "[\"params\"] = { [\"action\"] = { [\"id\"] = \"Option\", [\"params\"] = { [\"name\"] = " +
           std::to_string(number) + ", [\"value\"] = " + std::string(value) + " } } } }";
}

// Four route points, of which only the second and fourth hold an entry: option 0 with value 3 and
// option 30 with value 40. Lua counts them from 1 and the dialog from 0, so the tests below
// address them as points 1 and 3, each with its entry at index 0.
std::string ai_mission() {
    // An empty argument still yields a ComboTask with an empty task table, so such a point exists
    // on the route but has nothing to edit.
    const auto point = [](const std::string& tasks) {
        return "{ [\"task\"] = { [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = { " + tasks + " } } } }";
    };
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"vehicle\"] = { "
           "[\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"Armor\", [\"route\"] = { [\"points\"] = { "
           "[1] = " + point("") + ", [2] = " + point("[1] = " + option_entry(0, "3")) +
           ", [3] = " + point("") + ", [4] = " + point("[1] = " + option_entry(30, "40")) +
           " } } } } } } } } } }\n";
}

// Checks that number text is validated across all points, not just the shown one, and that a
// refused submit loses nothing. The submit always throws, so this dialog can never end up applied.
TEST(AiTaskDialogView, InvalidNumberBlocksAndMovesToItsPoint) {
    QWidget parent;
    const editor::Editor ed = make_editor(ai_mission());
    std::vector<ai_task_dialog::AiTaskRequest> sent;
    auto* dialog = new ai_task_dialog::AiTaskDialog(
        &parent, quorvane_test::T("Armor"), "vehicle", ai_tasks::describe_point_tasks(ed, 1),
        [&](const ai_task_dialog::AiTaskRequest& request) {
            sent.push_back(request);
            throw editor::EditorError("Route point 3, task 2: ME does not offer this option for ship groups");
            // Never reached, but it makes the lambda's deduced return type int; with the throw
            // alone it would be void.
            return 0;
        });
    // The first point with entries is shown.
    EXPECT_EQ(dialog->shown_point(), 1);
    // Point 0 has an empty task list, which is why index 1 was shown first. Nothing has been
    // edited yet, so this apply must not reach the throwing submit.
    dialog->apply();
    EXPECT_EQ(dialog->message_text(), qq("変更された値はありません。"));
    dialog->show_point(3);
    auto spin = dialog->controls(3, 0).number;
    ASSERT_TRUE(spin);
    // As a number +5 would fit 0 to 100, so it is the typed text that is judged, not the value it
    // converts to.
    spin->set_text_value(QStringLiteral("+5"));
    dialog->show_point(1);
    // The message stays although another point is now shown. It counts from 1 for the reader:
    // point index 3 and task index 0 become 4 and 1.
    const QString where = qq("経路点 4 · 隊列間隔（タスク 1）: 値は 0 から 100 までの整数で入力してください。この項目を直すまで適用できません。");
    EXPECT_EQ(dialog->message_text(), where);
    dialog->apply();
    // Apply brings the user back to the offending box instead of sending, and the point list has
    // to follow so that list and page agree.
    EXPECT_EQ(dialog->shown_point(), 3);
    EXPECT_EQ(dialog->ui().points->currentIndex(), 3);
    EXPECT_TRUE(sent.empty());
    // Surrounding spaces are accepted, and the message clears on the edit itself without another
    // apply.
    spin->set_text_value(QStringLiteral(" 12 "));
    EXPECT_EQ(dialog->message_text(), QString());
    // A choice on another point survives and is sent with the number.
    dialog->show_point(1);
    dialog->controls(1, 0).choice->setCurrentIndex(2);
    dialog->apply();
    ASSERT_EQ(sent.size(), 1u);
    // The number on point 3 (40 to 12) and the choice on point 1 travel in one request, whichever
    // point is shown when apply runs.
    EXPECT_EQ(sent[0].changes.size(), 2u);
    // As in the radio test, the fixed message names a place that was not edited here, so the
    // translation has to come from its text.
    EXPECT_EQ(dialog->message_text(), qq("経路点 3 / タスク 2: ME は艦船のグループにこのオプションを提供していません"));
    // The raw text is kept, spaces included; neither parsing the number nor the refusal rewrites
    // what the user typed.
    EXPECT_EQ(spin->text_value(), QStringLiteral(" 12 "));
    dialog->cancel();
    EXPECT_FALSE(dialog->applied());
}

// An empty model must still build a dialog that can be opened and cancelled, with apply disabled
// because there is no point to change.
TEST(AiTaskDialogView, NoRoutePoints) {
    QWidget parent;
    auto* dialog = new ai_task_dialog::AiTaskDialog(&parent, quorvane_test::T("G"), "plane", {},
                                                    [](const ai_task_dialog::AiTaskRequest&) { return 1; });
    EXPECT_EQ(dialog->ui().points->count(), 0);
    EXPECT_FALSE(dialog->ui().apply->isEnabled());
    EXPECT_EQ(dialog->message_text(), qq("このグループには経路点がありません。"));
    dialog->cancel();
}

// The submit waits for its job in a nested event loop, where the user may
// close the dialog or its window may go: a close is refused while the submit
// runs, and a dialog destroyed under it is not touched afterwards.
TEST(RadioAiDialogView, CloseOrDestroyWhileTheSubmitRuns) {
    const editor::Editor radio_ed = make_editor(RADIO_MISSION);
    const editor::Editor ai_ed = make_editor(ai_mission());
    // Both events happen inside the submit call, while the dialog's own apply is still on the
    // stack.
    enum class During { close_request, destroy };
    struct Case {
        const char* name;
        bool radio;
        During during;
    };
    const Case cases[] = {{"radio, close", true, During::close_request},
                          {"radio, destroyed", true, During::destroy},
                          {"AI tasks, close", false, During::close_request},
                          {"AI tasks, destroyed", false, During::destroy}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        // Captured by reference in the lambda below and assigned only after construction; that is
        // early enough because the lambda first runs during apply.
        form_dialog::FormDialog* dialog = nullptr;
        bool still_submitting = false;
        bool open_after_close = false;
        const auto during = [&] {
            // Returns at once, since everything after this branch reads the dialog that was just
            // deleted.
            if (c.during == During::destroy) {
                delete dialog;
                return;
            }
            // Three ways out are tried: the window's close, the Escape key and cancel. The flag is
            // read after all of them, so a single one getting through fails the test.
            dialog->close();
            QTest::keyClick(dialog, Qt::Key_Escape);
            dialog->cancel();
            open_after_close = !dialog->closed();
            // Asked through the concrete classes; the cast is valid because c.radio also decides
            // which of the two is built.
            still_submitting = c.radio ? static_cast<radio_dialog::RadioDialog*>(dialog)->submitting()
                                       : static_cast<ai_task_dialog::AiTaskDialog*>(dialog)->submitting();
        };
        radio_dialog::RadioDialog* radio = nullptr;
        ai_task_dialog::AiTaskDialog* ai = nullptr;
        if (c.radio) {
            radio = new radio_dialog::RadioDialog(
                &parent, radio_presets::describe_radio_presets(radio_ed, 1, lua::LuaKey(1)),
                radio_presets::group_units(radio_ed, 1),
                [&](const lua::LuaKey& key) { return radio_presets::describe_radio_presets(radio_ed, 1, key); },
                [&](const radio_dialog::RadioRequest&) {
                    during();
                    // The count is returned even when the dialog was just destroyed, so apply
                    // resumes with a success it must not store in the dead object.
                    return 1;
                });
            dialog = radio;
            // An edit is required: without one apply stops at the no-change message and the submit
            // never runs.
            radio->cell(lua::LuaKey(1), lua::LuaKey(1))->setText(QStringLiteral("126"));
        } else {
            ai = new ai_task_dialog::AiTaskDialog(&parent, quorvane_test::T("Armor"), "vehicle",
                                                  ai_tasks::describe_point_tasks(ai_ed, 1),
                                                  [&](const ai_task_dialog::AiTaskRequest&) {
                                                      during();
                                                      return 1;
                                                  });
            dialog = ai;
            // Serves the same purpose as the radio edit above: a changed choice makes apply reach
            // the submit.
            ai->controls(1, 0).choice->setCurrentIndex(2);
        }
        // The raw pointer dangles after the delete, while this one turns null and can still be
        // tested.
        QPointer<form_dialog::FormDialog> alive(dialog);
        dialog->show();
        if (radio != nullptr) radio->apply();
        else ai->apply();
        // Leaves the loop body here because the checks below dereference the dialog.
        if (c.during == During::destroy) {
            EXPECT_TRUE(alive.isNull());
            continue;
        }
        EXPECT_TRUE(open_after_close);
        EXPECT_TRUE(still_submitting);
        // The submit's count came back: applied and closed.
        ASSERT_FALSE(alive.isNull());
        // The close requests made during the submit are dropped, not remembered: the dialog ends
        // as applied, not as cancelled.
        EXPECT_TRUE(dialog->applied());
        EXPECT_TRUE(dialog->closed());
        quorvane_test::settle();
        EXPECT_TRUE(alive.isNull());
    }
}

// Screenshots on a real mission: the first plane or helicopter group with
// an editable radio channel, and the first group with an editable option.
TEST(RadioAiDialogRealData, ScreensOnARealMission) {
    // The flags live outside the file loop, so the two pictures may come from different groups or
    // missions.
    bool radio_shot = false;
    bool ai_shot = false;
    const auto files = quorvane_test::real_mission_files();
    // Having no missions skips the test, but missions without a suitable group fail it at the
    // final checks.
    if (files.empty()) GTEST_SKIP() << "no real test data";
    for (const auto& file : files) {
        if (radio_shot && ai_shot) break;
        auto opened = quorvane_test::open_within_limits(file);
        // A mission that could not be opened within the limits is passed over and does not fail
        // the test.
        if (!opened) continue;
        const editor::Editor& ed = *opened;
        for (const editor::GroupInfo& group : ed.groups()) {
            if (!radio_shot && (group.category == "plane" || group.category == "helicopter")) {
                const auto units = radio_presets::group_units(ed, group.selector);
                // Asks for more than one unit, so the picture shows a real choice of units; it
                // also guarantees that front() below has an element.
                if (units.size() < 2) continue;
                const auto presets = radio_presets::describe_radio_presets(ed, group.selector, units.front().key);
                if (!presets.editable) continue;
                QWidget parent;
                auto* dialog = new radio_dialog::RadioDialog(
                    &parent, presets, units,
                    [&](const lua::LuaKey& key) { return radio_presets::describe_radio_presets(ed, group.selector, key); },
                    [](const radio_dialog::RadioRequest&) { return 0; });
                dialog->show();
                // Lets pending layout and paint events run, so the picture shows the finished
                // dialog.
                quorvane_test::settle();
                quorvane_test::save_screenshot(dialog, "radio_dialog_real_mission");
                dialog->cancel();
                quorvane_test::settle();
                radio_shot = true;
            }
            if (!ai_shot && group.category != "static") {
                const auto model = ai_tasks::describe_point_tasks(ed, group.selector);
                // Stricter than one editable option: a single route point must hold at least
                // three. Two points with two each do not qualify.
                const bool editable = std::any_of(model.begin(), model.end(), [](const ai_tasks::RoutePointTasks& p) {
                    return std::count_if(p.tasks.begin(), p.tasks.end(), [](const ai_tasks::TaskView& t) {
                               return t.option && t.option->editable;
                           }) >= 3;
                });
                if (!editable) continue;
                QWidget parent;
                auto* dialog = new ai_task_dialog::AiTaskDialog(&parent, group.name, group.category, model,
                                                                [](const ai_task_dialog::AiTaskRequest&) { return 0; });
                dialog->show();
                quorvane_test::settle();
                quorvane_test::save_screenshot(dialog, "ai_task_dialog_real_mission");
                dialog->cancel();
                quorvane_test::settle();
                ai_shot = true;
            }
        }
    }
    EXPECT_TRUE(radio_shot);
    EXPECT_TRUE(ai_shot);
}

}  // namespace radio_ai_dialog_test
