// The group operations host in the main window, driven headless: the group
// delete, unit add, remove and rename and start move flows through their
// dialogs and jobs, the unit-add count rule, the pending state, the radio
// preset and AI task dialogs through the window's synchronous submit, and a
// real-mission run of every operation with save, reopen and undo.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/editor_save.hpp"
#include "quorvane/gui/dialogs/ai_task_dialog.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/radio_dialog.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

namespace gui_group_operations_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::gui::Quorvane;
using quorvane_test::open_demo;
using quorvane_test::open_flow;
using quorvane_test::script_hooks;
using quorvane_test::select_named;
using quorvane_test::settle;
using quorvane_test::u8q;
using quorvane_test::wait_idle;

std::string undo_label(const Quorvane& window) { return window.editor()->status().undo_label; }

}  // namespace

TEST(GroupOperationsHost, DeleteTwoGroupsIsOneStep) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    select_named(window, {QStringLiteral("Blue support flight"), QStringLiteral("Red ground")});
    ASSERT_EQ(window.selected().size(), 2U);
    ASSERT_TRUE(window.group_tab().ui().delete_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().delete_reason_var->value(),
              u8q("削除前に参照を検査します。ID で参照されているグループは削除できません。"));
    window.group_tab().ui().delete_button->click();
    auto* dialog = open_flow<flow_dialog::DeleteGroupsDialog>(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(window.blocked());
    quorvane_test::save_screenshot(dialog, QStringLiteral("group_delete_dialog_demo"));
    if (dialog->acknowledgement()->isVisible()) dialog->acknowledgement()->setChecked(true);
    ASSERT_TRUE(dialog->apply_button()->isEnabled());
    const std::size_t groups_before = window.editor()->groups().size();
    dialog->apply_button()->click();
    // Pending: Escape and the close request do nothing.
    EXPECT_TRUE(dialog->pending());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->request_close();
    EXPECT_EQ(window.flow_dialog(), dialog);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(window.editor()->groups().size(), groups_before - 2);
    EXPECT_EQ(undo_label(window), "Delete 2 groups");
    EXPECT_EQ(window.ui().status_var->value(), u8q("2 件のグループを削除しました（1 回の履歴）。"));
    EXPECT_FALSE(window.blocked());
}

TEST(GroupOperationsHost, UnitAddCountRuleThenThreeUnits) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    select_named(window, {QStringLiteral("Red ground")});
    ASSERT_TRUE(window.group_tab().ui().unit_add_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().unit_add_reason_var->value(),
              u8q("最後のユニットを複製し、新しい ID・名前・既定の位置を割り当てます（1 回の履歴）。"));
    window.group_tab().ui().unit_add_button->click();
    auto* dialog = open_flow<flow_dialog::UnitAddDialog>(window);
    ASSERT_NE(dialog, nullptr);
    quorvane_test::save_screenshot(dialog, QStringLiteral("unit_add_dialog_demo"));
    const editor::Selector selector = window.selected().front();
    const std::int64_t units_before = window.selected_groups().front().unit_count;
    for (const char* text : {"17", "0", "abc", ""}) {
        window.group_tab().operations()._apply_unit_add(*dialog, selector, QString::fromUtf8(text));
        EXPECT_EQ(dialog->error_text(), u8q("1〜16 の整数を入力してください。")) << text;
        EXPECT_FALSE(dialog->pending());
        EXPECT_FALSE(window.busy());
    }
    window.group_tab().operations()._apply_unit_add(*dialog, selector, QStringLiteral(" 3 "));
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(window.ui().status_var->value(), u8q("3 件のユニットを追加しました（1 回の履歴）。"));
    select_named(window, {QStringLiteral("Red ground")});
    EXPECT_EQ(window.selected_groups().front().unit_count, units_before + 3);
}

TEST(GroupOperationsHost, UnitRemoveRenameAndStartMove) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    // Add a unit first, so that one can be removed.
    select_named(window, {QStringLiteral("Red ground")});
    window.group_tab().ui().unit_add_button->click();
    open_flow<flow_dialog::UnitAddDialog>(window)->apply_button()->click();
    ASSERT_TRUE(wait_idle(window));
    settle();
    select_named(window, {QStringLiteral("Red ground")});
    ASSERT_TRUE(window.group_tab().ui().unit_remove_button->isEnabled());
    window.group_tab().ui().unit_remove_button->click();
    auto* remove = open_flow<flow_dialog::UnitRemoveDialog>(window);
    ASSERT_NE(remove, nullptr);
    remove->list()->item(remove->list()->count() - 1)->setSelected(true);
    if (remove->acknowledgement()->isVisible()) remove->acknowledgement()->setChecked(true);
    quorvane_test::save_screenshot(remove, QStringLiteral("unit_remove_dialog_demo"));
    ASSERT_TRUE(remove->apply_button()->isEnabled());
    remove->apply_button()->click();
    EXPECT_FALSE(remove->list()->isEnabled());
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.ui().status_var->value(), u8q("1 件のユニットを削除しました（1 回の履歴）。"));

    // The unit rename: unchanged is refused in the dialog; a new name is one step.
    select_named(window, {QStringLiteral("Red ground")});
    window.group_tab().ui().unit_rename_button->click();
    auto* rename = open_flow<flow_dialog::UnitRenameDialog>(window);
    ASSERT_NE(rename, nullptr);
    rename->apply_button()->click();
    EXPECT_EQ(rename->error_text(), u8q("名前は変更されていません。ミッション・履歴はそのままです。"));
    rename->name_entry()->setText(QStringLiteral("Red ground first"));
    rename->apply_button()->click();
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(window.ui().status_var->value(), u8q("ユニット名を変更しました。"));

    // The demo's plane cannot move its start: the hint says why and the
    // button is off.
    select_named(window, {QStringLiteral("Blue training flight")});
    EXPECT_TRUE(window.group_tab().ui().start_reason_var->value().startsWith(u8q("開始位置は移動できません: ")));
    EXPECT_FALSE(window.group_tab().ui().start_button->isEnabled());
    select_named(window, {QStringLiteral("Red ground")});
    EXPECT_EQ(window.group_tab().ui().start_reason_var->value(),
              u8q("開始位置の移動は航空機・ヘリコプターのグループだけに対応しています。"));
}

TEST(GroupOperationsHost, AFlowDialogBlocksTheWindowsOpeners) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    select_named(window, {QStringLiteral("Red ground")});
    window.group_tab().ui().unit_add_button->click();
    auto* dialog = open_flow<flow_dialog::UnitAddDialog>(window);
    ASSERT_NE(dialog, nullptr);
    // Another opener does nothing while the flow is open.
    window.group_tab().operations().open_delete_dialog();
    EXPECT_EQ(window.flow_dialog(), dialog);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Delete);
    EXPECT_EQ(window.flow_dialog(), dialog);
    dialog->request_close();
    settle();
    EXPECT_EQ(window.flow_dialog(), nullptr);
    // The Delete key opens the delete dialog now.
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Delete);
    EXPECT_NE(open_flow<flow_dialog::DeleteGroupsDialog>(window), nullptr);
    window.flow_dialog()->close();
    settle();
}

TEST(GroupOperationsHost, RadioPresetsThroughTheSynchronousSubmit) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    select_named(window, {QStringLiteral("Blue training flight")});
    ASSERT_TRUE(window.group_tab().ui().radio_preset_button->isEnabled());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<radio_dialog::RadioDialog*>(top);
            if (dialog == nullptr || dialog->closed()) continue;
            seen = true;
            quorvane_test::save_screenshot(dialog, QStringLiteral("radio_dialog_demo"));
            dialog->apply();  // nothing typed
            EXPECT_EQ(dialog->error_text(), u8q("変更された値はありません。"));
            dialog->cancel();
        }
    });
    window.group_tab().ui().radio_preset_button->click();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(window.blocked());
    // The AI task note of a static-free selection and of a vehicle group.
    select_named(window, {QStringLiteral("Red ground")});
    EXPECT_EQ(window.group_tab().ui().ai_task_reason_var->value(),
              u8q("既存のオプションの値と有効/無効だけを変更します（タスクの追加・削除は未対応）。"));
    EXPECT_TRUE(window.group_tab().ui().ai_task_button->isEnabled());
}

// A plane group named by a dictionary key whose start can move and whose
// units have radios, and a group whose name looks like markup.
std::shared_ptr<editor::Editor> keyed_plane_mission() {
    const std::string radio = R"~(["Radio"] = { [1] = { ["channels"] = { [1] = 124, [2] = 130 },
        ["modulations"] = { [1] = 0, [2] = 0 } } })~";
    const std::string mission = R"~(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
["plane"] = { ["group"] = {
  [1] = { ["groupId"] = 1, ["name"] = "DictKey_GroupName_7", ["x"] = 0, ["y"] = 0,
    ["units"] = {
      [1] = { ["unitId"] = 1, ["name"] = "P-1", ["type"] = "F-16C_50", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0, )~" + radio + R"~( },
      [2] = { ["unitId"] = 2, ["name"] = "P-2", ["type"] = "F-16C_50", ["x"] = 40, ["y"] = -30, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0, )~" + radio + R"~( } },
    ["route"] = { ["points"] = {
      [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO", ["ETA"] = 0 },
      [2] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 1000, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO" } } } },
  [2] = { ["groupId"] = 2, ["name"] = "<b>x</b>", ["units"] = {
      [1] = { ["unitId"] = 3, ["name"] = "X-1", ["type"] = "F-16C_50" } } } } } } } } } }
)~";
    const std::string dictionary = "dictionary = {\n    [\"DictKey_GroupName_7\"] = \"FAC JACK\",\n}\n";
    return std::make_shared<editor::Editor>(
        quorvane_test::make_archive(mission, {{"l10n/DEFAULT/dictionary", dictionary}}));
}

// Every text the window composes names a dictionary-named group by the
// list's text; the key shows only on hover.
TEST(GroupOperationsHost, DialogsNameAKeyedGroupByItsText) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(keyed_plane_mission());
    ASSERT_TRUE(wait_idle(window));
    select_named(window, {QStringLiteral("FAC JACK")});
    ASSERT_EQ(window.selected().size(), 1U);
    // The radio preset dialog's heading.
    QString radio_heading;
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<radio_dialog::RadioDialog*>(top);
            if (dialog == nullptr || dialog->closed()) continue;
            radio_heading = dialog->ui().heading->text();
            dialog->cancel();
        }
    });
    window.group_tab().ui().radio_preset_button->click();
    EXPECT_EQ(radio_heading, u8q("FAC JACK · P-1 (F-16C_50)"));
    // The start-move dialog's heading and the done text.
    ASSERT_TRUE(window.group_tab().ui().start_button->isEnabled())
        << window.group_tab().ui().start_reason_var->value().toStdString();
    window.group_tab().ui().start_button->click();
    auto* start = open_flow<flow_dialog::StartMoveDialog>(window);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->name(), U"FAC JACK");
    QStringList labels;
    for (const QLabel* label : start->findChildren<QLabel*>()) labels << quorvane_test::plain(label->text());
    EXPECT_TRUE(labels.contains(u8q("FAC JACK（plane）"))) << labels.join(QLatin1Char('|')).toStdString();
    for (const QString& label : labels) EXPECT_FALSE(label.contains(QStringLiteral("DictKey"))) << label.toStdString();
    start->y_entry()->setText(QStringLiteral("-1000"));
    start->apply_button()->click();
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.ui().status_var->value(), u8q("開始位置を移動しました（FAC JACK、1 回の履歴）。"));
}

// A group name that looks like markup shows on hover as written.
TEST(GroupOperationsHost, HoverTextsShowMarkupLiterally) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(keyed_plane_mission());
    ASSERT_TRUE(wait_idle(window));
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    const auto shown = [](const QString& tip) {
        // As a tool tip shows it: rich text when it looks like markup.
        QTextDocument document;
        if (Qt::mightBeRichText(tip)) document.setHtml(tip);
        else document.setPlainText(tip);
        return document.toPlainText();
    };
    bool seen = false;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        if (item->text(3) == QStringLiteral("<b>x</b>")) {
            seen = true;
            EXPECT_EQ(shown(item->toolTip(3)), QStringLiteral("<b>x</b>"));
        } else {
            // A dictionary-named group: its text, then its key.
            EXPECT_EQ(shown(item->toolTip(3)), u8q("FAC JACK\n辞書キー: DictKey_GroupName_7"));
        }
    }
    EXPECT_TRUE(seen);
}

// A plane group with radios and a movable start whose first unit a script
// names, a helicopter group without units, a static group and a vehicle
// group of one unit with an AI option on its second route point.
std::shared_ptr<editor::Editor> edge_mission() {
    const std::string radio = R"~(["Radio"] = { [1] = { ["channels"] = { [1] = 124, [2] = 130 },
        ["modulations"] = { [1] = 0, [2] = 0 } } })~";
    const std::string option = R"~({ ["id"] = "WrappedAction", ["number"] = 1, ["enabled"] = true, ["auto"] = false,
        ["params"] = { ["action"] = { ["id"] = "Option", ["params"] = { ["name"] = 0, ["value"] = 3 } } } })~";
    const std::string mission = R"~(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
["plane"] = { ["group"] = {
  [1] = { ["groupId"] = 1, ["name"] = "Viper", ["x"] = 0, ["y"] = 0,
    ["units"] = {
      [1] = { ["unitId"] = 1, ["name"] = "P-1", ["type"] = "F-16C_50", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0, )~" + radio + R"~( },
      [2] = { ["unitId"] = 2, ["name"] = "P-2", ["type"] = "F-16C_50", ["x"] = 40, ["y"] = -30, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0, )~" + radio + R"~( } },
    ["route"] = { ["points"] = {
      [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO", ["ETA"] = 0 },
      [2] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 1000, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO" } } } } } },
["helicopter"] = { ["group"] = { [1] = { ["groupId"] = 2, ["name"] = "Empty rotary", ["units"] = {} } } },
["static"] = { ["group"] = { [1] = { ["groupId"] = 3, ["name"] = "Depot",
    ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "Depot-1", ["type"] = "Hangar A" } } } } },
["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 4, ["name"] = "Armor",
    ["units"] = { [1] = { ["unitId"] = 6, ["name"] = "Armor-1", ["type"] = "T-72B", ["x"] = 5, ["y"] = 5 } },
    ["route"] = { ["points"] = {
      [1] = { ["x"] = 5, ["y"] = 5, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } },
      [2] = { ["x"] = 50, ["y"] = 5, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = { [1] = )~" +
                                option + R"~( } } } } } } } } } } } } } }
)~";
    return std::make_shared<editor::Editor>(
        quorvane_test::make_archive(mission, {{"l10n/DEFAULT/check.lua", "local u = Unit.getByName('P-1')\n"}}));
}

// Runs `inside` on the first open dialog of the kind once the window has
// shown it, then closes it unless `inside` did.
template <class Dialog>
void when_shown(const std::function<void(Dialog&)>& inside) {
    QTimer::singleShot(0, [inside] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<Dialog*>(top);
            if (dialog == nullptr || dialog->closed()) continue;
            QPointer<Dialog> alive(dialog);
            inside(*dialog);
            if (alive && !alive->closed()) alive->cancel();
            return;
        }
        ADD_FAILURE() << "no dialog";
    });
}

// The radio preset and AI task dialogs submit through the window: each
// apply is one undo step that restores the exact text, and the views follow.
TEST(GroupOperationsHost, RadioAndAiTaskDialogsApplyThroughTheWindow) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(edge_mission());
    ASSERT_TRUE(wait_idle(window));
    struct Case {
        const char* name;
        QString group;
        QPushButton* button;
        std::function<void()> arm;
        const char* status;
        const char* undo;
    };
    const auto& ui = window.group_tab().ui();
    const Case cases[] = {
        {"radio", QStringLiteral("Viper"), ui.radio_preset_button,
         [] {
             when_shown<radio_dialog::RadioDialog>([](radio_dialog::RadioDialog& dialog) {
                 dialog.cell(lua::LuaKey(1), lua::LuaKey(1))->setText(QStringLiteral("126"));
                 dialog.apply();
                 EXPECT_TRUE(dialog.applied()) << dialog.error_text().toStdString();
             });
         },
         "無線プリセットを 1 件変更しました。", "Set radio presets on Viper unit 1: 1 channel(s)"},
        {"AI task", QStringLiteral("Armor"), ui.ai_task_button,
         [] {
             when_shown<ai_task_dialog::AiTaskDialog>([](ai_task_dialog::AiTaskDialog& dialog) {
                 ASSERT_EQ(dialog.shown_point(), 1);
                 dialog.controls(1, 0).choice->setCurrentIndex(2);
                 dialog.apply();
                 EXPECT_TRUE(dialog.applied()) << dialog.message_text().toStdString();
             });
         },
         "AI タスクを 1 件変更しました。", "Set AI task options on Armor: 1 change(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select_named(window, {c.group});
        ASSERT_TRUE(c.button->isEnabled());
        const CompactText before = window.editor()->text();
        const std::size_t steps = window.editor()->history().size();
        const int listed = ui.history_list->count();
        c.arm();
        c.button->click();
        settle();
        EXPECT_FALSE(window.blocked());
        EXPECT_FALSE(window.busy());
        EXPECT_EQ(window.ui().status_var->value(), u8q(c.status));
        ASSERT_EQ(window.editor()->history().size(), steps + 1);
        EXPECT_EQ(undo_label(window), c.undo);
        // The views were refreshed: the history list shows the step, the
        // selection stays.
        EXPECT_EQ(ui.history_list->count(), listed + 1);
        EXPECT_EQ(ui.history_list->item(ui.history_list->count() - 1)->text(), QString::fromStdString(undo_label(window)));
        EXPECT_EQ(window.selected_groups().size(), 1U);
        window.jobs().settle_follow_ups(true);  // the test undoes on the editor itself
        window.editor()->undo();
        EXPECT_TRUE(window.editor()->text() == before);
        window.refresh(std::nullopt);
        settle();
    }
}

// The texts of the group operations' edge cases, each on a fresh window over
// the same mission: (what is done, where the text is read, the text).
TEST(GroupOperationsHost, EdgeTexts) {
    struct Case {
        const char* name;
        QString group;
        // Does the case's action; answers the text it observed.
        std::function<QString(Quorvane&, quorvane_test::Answers&)> act;
        const char* expected;
    };
    const auto status = [](Quorvane& window) { return window.ui().status_var->value(); };
    const Case cases[] = {
        {"static group: AI task note, button off", QStringLiteral("Depot"),
         [](Quorvane& window, quorvane_test::Answers&) {
             EXPECT_FALSE(window.group_tab().ui().ai_task_button->isEnabled());
             return window.group_tab().ui().ai_task_reason_var->value();
         },
         "静的グループには AI タスクがありません。"},
        {"helicopter without units: radio button on, no dialog", QStringLiteral("Empty rotary"),
         [status](Quorvane& window, quorvane_test::Answers&) {
             EXPECT_TRUE(window.group_tab().ui().radio_preset_button->isEnabled());
             bool opened = false;
             QTimer::singleShot(0, [&] {
                 for (QWidget* top : QApplication::topLevelWidgets())
                     if (auto* dialog = dynamic_cast<radio_dialog::RadioDialog*>(top); dialog && !dialog->closed()) {
                         opened = true;
                         dialog->cancel();
                     }
             });
             window.group_tab().ui().radio_preset_button->click();
             settle();
             EXPECT_FALSE(opened);
             return status(window);
         },
         "このグループにはユニットがありません。"},
        {"radio apply after the mission changed: stale, no job", QStringLiteral("Viper"),
         [](Quorvane& window, quorvane_test::Answers&) {
             QString shown;
             const editor::Selector armor = [&] {
                 for (const editor::GroupInfo& group : window.editor()->groups())
                     if (group.name == U"Armor") return group.selector;
                 return editor::Selector{};
             }();
             const std::size_t steps = window.editor()->history().size();
             when_shown<radio_dialog::RadioDialog>([&](radio_dialog::RadioDialog& dialog) {
                 dialog.cell(lua::LuaKey(1), lua::LuaKey(1))->setText(QStringLiteral("126"));
                 window.jobs().settle_follow_ups(true);  // the test edits the editor itself
                 editor::rename_group(*window.editor(), armor, U"Armor 2");
                 dialog.apply();
                 EXPECT_FALSE(window.busy());
                 EXPECT_FALSE(dialog.closed());
                 EXPECT_EQ(dialog.cell(lua::LuaKey(1), lua::LuaKey(1))->text(), QStringLiteral("126"));
                 shown = dialog.error_text();
             });
             window.group_tab().ui().radio_preset_button->click();
             EXPECT_EQ(window.editor()->history().size(), steps + 1);
             return shown;
         },
         "ミッションが変更されました。ダイアログを開き直してください。"},
        {"unit rename to a group's name: read in the dialog", QStringLiteral("Armor"),
         [](Quorvane& window, quorvane_test::Answers&) {
             window.group_tab().ui().unit_rename_button->click();
             auto* dialog = open_flow<flow_dialog::UnitRenameDialog>(window);
             if (dialog == nullptr) return QStringLiteral("no dialog");
             dialog->name_entry()->setText(QStringLiteral("Viper"));
             dialog->apply_button()->click();
             EXPECT_TRUE(wait_idle(window));
             settle();
             EXPECT_EQ(window.flow_dialog(), dialog);
             return quorvane_test::plain(dialog->error_text());
         },
         "同じ名前のグループが既にあります（原文: Name is already used by a group）"},
        {"unit rename answered No: kept, in the dialog", QStringLiteral("Viper"),
         [](Quorvane& window, quorvane_test::Answers& answers) {
             window.group_tab().ui().unit_rename_button->click();
             auto* dialog = open_flow<flow_dialog::UnitRenameDialog>(window);
             if (dialog == nullptr) return QStringLiteral("no dialog");
             const CompactText before = window.editor()->text();
             dialog->name_entry()->setText(QStringLiteral("P-9"));
             dialog->apply_button()->click();
             EXPECT_TRUE(wait_idle(window));
             settle();
             EXPECT_EQ(answers.count("yes_no"), 1U);
             EXPECT_EQ(window.flow_dialog(), dialog);
             EXPECT_TRUE(window.editor()->text() == before);
             return dialog->error_text();
         },
         "参照が残るため名前は変更していません。ミッション・履歴はそのままです。"},
        {"unit remove of one unit: status, no dialog, button off", QStringLiteral("Armor"),
         [status](Quorvane& window, quorvane_test::Answers&) {
             EXPECT_FALSE(window.group_tab().ui().unit_remove_button->isEnabled());
             window.group_tab().operations().open_unit_remove_dialog();
             EXPECT_EQ(window.flow_dialog(), nullptr);
             return status(window);
         },
         "このグループはユニットが 1 つだけのため、削除できません。"},
        {"start move to where it is: no step, closed", QStringLiteral("Viper"),
         [status](Quorvane& window, quorvane_test::Answers&) {
             const std::size_t steps = window.editor()->history().size();
             window.group_tab().ui().start_button->click();
             auto* dialog = open_flow<flow_dialog::StartMoveDialog>(window);
             if (dialog == nullptr) return QStringLiteral("no dialog");
             dialog->apply_button()->click();
             EXPECT_TRUE(wait_idle(window));
             settle();
             EXPECT_EQ(window.flow_dialog(), nullptr);
             EXPECT_EQ(window.editor()->history().size(), steps);
             return status(window);
         },
         "開始位置に変更はありませんでした。ミッション・履歴・やり直しはそのままです。"},
        {"flow apply while a job runs: busy, idle, values kept", QStringLiteral("Armor"),
         [](Quorvane& window, quorvane_test::Answers&) {
             window.group_tab().ui().unit_rename_button->click();
             auto* dialog = open_flow<flow_dialog::UnitRenameDialog>(window);
             if (dialog == nullptr) return QStringLiteral("no dialog");
             dialog->name_entry()->setText(QStringLiteral("Armor-9"));
             window.edit(
                 [] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                     return std::any();
                 },
                 QString());
             EXPECT_TRUE(window.busy());
             dialog->apply_button()->click();
             EXPECT_FALSE(dialog->pending());
             EXPECT_EQ(dialog->name_entry()->text(), QStringLiteral("Armor-9"));
             const QString shown = dialog->error_text();
             EXPECT_TRUE(wait_idle(window));
             dialog->finish();
             settle();
             return shown;
         },
         "別の処理が終わってから操作してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quorvane window;
        auto answers = script_hooks(window);
        window.set_editor(edge_mission());
        ASSERT_TRUE(wait_idle(window));
        select_named(window, {c.group});
        ASSERT_EQ(window.selected().size(), 1U);
        EXPECT_EQ(c.act(window, *answers), u8q(c.expected));
    }
}

// A flow dialog opened before an undo does not apply what it gathered to the
// mission the undo left: the unit its key named may be another one by then.
// Nothing changes and the dialog says why; an undo and its redo bring back
// the mission the dialog showed, and it applies. After the undo of a unit
// removal, the key the dialog showed names the unit removed before: the
// rename must not reach it.
TEST(GroupOperationsHost, FlowDialogsOpenedBeforeAnUndoApplyOnlyToTheSameMission) {
    struct Case {
        const char* name;
        QString group;
        // The unit renamed before the dialog opens, and its new name.
        std::int64_t unit;
        const char* renamed;
        // The dialog: the unit rename, else the start move.
        bool unit_dialog;
        // Fills the open dialog and applies it.
        std::function<void(flow_dialog::FlowDialog&)> submit;
        bool redo;
        // The dialog's error line when nothing applies, else the status line.
        const char* expected;
        // When not 0, the unit removed before the dialog opens instead of
        // the rename.
        std::int64_t removed = 0;
    };
    const auto rename_first = [](flow_dialog::FlowDialog& dialog) {
        auto& rename = dynamic_cast<flow_dialog::UnitRenameDialog&>(dialog);
        EXPECT_EQ(rename.name_entry()->text(), QStringLiteral("Armor-A"));
        rename.name_entry()->setText(QStringLiteral("Armor-B"));
        rename.apply();
    };
    const auto rename_remaining = [](flow_dialog::FlowDialog& dialog) {
        auto& rename = dynamic_cast<flow_dialog::UnitRenameDialog&>(dialog);
        EXPECT_EQ(rename.unit_box()->count(), 1);
        EXPECT_EQ(rename.name_entry()->text(), QStringLiteral("P-2"));
        rename.name_entry()->setText(QStringLiteral("P-9"));
        rename.apply();
    };
    const auto move_east = [](flow_dialog::FlowDialog& dialog) {
        auto& move = dynamic_cast<flow_dialog::StartMoveDialog&>(dialog);
        move.x_entry()->setText(QStringLiteral("100"));
        move.apply();
    };
    const Case cases[] = {
        {"unit rename after an undo", QStringLiteral("Armor"), 1, "Armor-A", true, rename_first, false,
         "ミッションが開いてから変わったため、名前の変更を中止しました。内容を確認してからやり直してください。"},
        {"unit rename after an undo and its redo", QStringLiteral("Armor"), 1, "Armor-A", true, rename_first, true,
         "ユニット名を変更しました。"},
        {"unit rename after the undo of a unit removal", QStringLiteral("Viper"), 0, "", true, rename_remaining,
         false, "ミッションが開いてから変わったため、名前の変更を中止しました。内容を確認してからやり直してください。",
         1},
        {"start move after an undo", QStringLiteral("Viper"), 2, "P-2A", false, move_east, false,
         "ミッションが開いてから変わったため適用しません。入力値は保持しています。閉じてから開き直してください。"},
        {"start move after an undo and its redo", QStringLiteral("Viper"), 2, "P-2A", false, move_east, true,
         "開始位置を移動しました（Viper、1 回の履歴）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quorvane window;
        auto answers = script_hooks(window);
        window.set_editor(edge_mission());
        ASSERT_TRUE(wait_idle(window));
        select_named(window, {c.group});
        ASSERT_EQ(window.selected().size(), 1U);
        const editor::Selector selector = window.selected().front();
        if (c.removed != 0) {
            window.edit(
                [editor = window.editor(), selector, unit = c.removed] {
                    return std::any(crud::remove_units(*editor, selector, std::span(&unit, 1), true, editor->text()));
                },
                QString());
        } else {
            window.edit(
                [editor = window.editor(), selector, unit = c.unit, name = text::from_utf8(c.renamed)] {
                    return std::any(editor::rename_unit(*editor, selector, lua::LuaKey(unit), name));
                },
                QString());
        }
        ASSERT_TRUE(wait_idle(window));
        settle();
        select_named(window, {c.group});
        (c.unit_dialog ? window.group_tab().ui().unit_rename_button : window.group_tab().ui().start_button)->click();
        QPointer<flow_dialog::FlowDialog> dialog = dynamic_cast<flow_dialog::FlowDialog*>(window.flow_dialog());
        ASSERT_NE(dialog, nullptr);
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        if (c.redo) {
            window.flows().redo();
            ASSERT_TRUE(wait_idle(window));
        }
        const CompactText before = window.editor()->text();
        const std::size_t steps = window.editor()->history().size();
        c.submit(*dialog);
        ASSERT_TRUE(wait_idle(window));
        settle();
        if (c.redo) {
            EXPECT_EQ(window.flow_dialog(), nullptr);
            EXPECT_EQ(window.editor()->history().size(), steps + 1);
            EXPECT_EQ(window.ui().status_var->value(), u8q(c.expected));
            continue;
        }
        ASSERT_FALSE(dialog.isNull());
        EXPECT_EQ(window.flow_dialog(), dialog);
        EXPECT_FALSE(dialog->pending());
        EXPECT_EQ(dialog->error_text(), u8q(c.expected));
        EXPECT_TRUE(window.editor()->text() == before);
        EXPECT_EQ(window.editor()->history().size(), steps);
        dialog->finish();
        settle();
    }
}

// Opening from the File menu (a menu, a chooser or a question had the focus
// as the job started) leaves the keyboard on the group list, not on the tab
// bar, where the Right key would switch tabs.
TEST(GroupOperationsHost, FocusComesBackToTheGroupListAfterAJob) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    window.ui().notebook->tabBar()->setFocus();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), window.group_tab().ui().group_tree);
    // A widget that had the focus gets it back.
    window.group_tab().ui().search_entry->setFocus();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), window.group_tab().ui().search_entry);
}

namespace {

using quorvane_test::click;
using quorvane_test::click_group_row;
using quorvane_test::focus_description;
using quorvane_test::press;
using quorvane_test::show_active;
using quorvane_test::type;

// After a dialog closed: a window manager gives the keyboard back to the
// main window (the offscreen platform leaves no window active).
void back_to_the_main_window(Quorvane& window) {
    settle();
    ASSERT_TRUE(show_active(window.root()));
}

// The flow dialog open now, once it holds the keyboard.
template <class Dialog>
Dialog* active_flow(Quorvane& window) {
    auto* dialog = dynamic_cast<Dialog*>(window.flow_dialog());
    if (dialog != nullptr && !QTest::qWaitForWindowActive(dialog)) return nullptr;
    settle();
    return dialog;
}

// Types one more character at the end of the mission form's first entry:
// one unapplied input. Leaves the group tab shown again.
void type_a_draft(Quorvane& window) {
    const gui::DetailForms::Form& form = window.part<gui::DetailForms>().form(quorvane::detail_forms::FormMode::mission);
    QLineEdit* entry = nullptr;
    for (const auto& [path, input] : form.inputs)
        if (auto* found = qobject_cast<QLineEdit*>(input); found != nullptr && entry == nullptr) entry = found;
    ASSERT_NE(entry, nullptr);
    gui::GroupTab::reveal(entry);
    settle();
    click(entry);
    press(Qt::Key_End);
    type(QStringLiteral("1"));
    ASSERT_EQ(window.consent()._unapplied_draft_count(), 1U);
    gui::GroupTab::reveal(window.group_tab().ui().group_tree);
    settle();
}

}  // namespace

// After a dialog's job the keyboard is where it was before the dialog (the
// group list the user chose the group in), not in a box of the group tab:
// Ctrl+Z right after the deletion undoes it.
TEST(GroupOperationsHost, AfterADialogsJobTheKeyboardIsBackWhereItWas) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(show_active(window.root()));
    open_demo(window);
    settle();
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    const std::size_t groups = window.editor()->groups().size();
    const QString frequency = window.group_tab().ui().frequency_var->value();

    // Chosen in the list, deleted with the Delete key and the dialog's button.
    click_group_row(window, QStringLiteral("Red ground"));
    ASSERT_EQ(QApplication::focusWidget(), tree);
    press(Qt::Key_Delete);
    auto* dialog = active_flow<flow_dialog::DeleteGroupsDialog>(window);
    ASSERT_NE(dialog, nullptr);
    if (dialog->acknowledgement()->isVisible()) click(dialog->acknowledgement());
    click(dialog->apply_button());
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(window.flow_dialog(), nullptr);
    back_to_the_main_window(window);
    ASSERT_EQ(window.editor()->groups().size(), groups - 1);
    EXPECT_EQ(QApplication::focusWidget(), tree) << focus_description();
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.editor()->groups().size(), groups);
    EXPECT_EQ(window.group_tab().ui().frequency_var->value(), frequency);

    // Opened with the delete button: the button is off after the deletion,
    // so the keyboard goes to the group list.
    click_group_row(window, QStringLiteral("Red ground"));
    click(window.group_tab().ui().delete_button);
    dialog = active_flow<flow_dialog::DeleteGroupsDialog>(window);
    ASSERT_NE(dialog, nullptr);
    if (dialog->acknowledgement()->isVisible()) click(dialog->acknowledgement());
    click(dialog->apply_button());
    ASSERT_TRUE(wait_idle(window));
    back_to_the_main_window(window);
    ASSERT_EQ(window.editor()->groups().size(), groups - 1);
    EXPECT_FALSE(window.group_tab().ui().delete_button->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), tree) << focus_description();
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.editor()->groups().size(), groups);
    EXPECT_EQ(answers->count("error"), 0U);
}

// The unit removal with an unapplied input: its question and the discard
// question open over the dialog; a job that started while the question was
// open leaves the dialog idle with the busy refusal (never pending with both
// buttons off), and Escape closes it again.
TEST(GroupOperationsHost, UnitRemoveQuestionsOverTheDialogAndNeverStuck) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(show_active(window.root()));
    open_demo(window);
    settle();
    // A group of two units: one added through its dialog.
    click_group_row(window, QStringLiteral("Red ground"));
    click(window.group_tab().ui().unit_add_button);
    auto* add = active_flow<flow_dialog::UnitAddDialog>(window);
    ASSERT_NE(add, nullptr);
    click(add->apply_button());
    ASSERT_TRUE(wait_idle(window));
    back_to_the_main_window(window);
    type_a_draft(window);

    // The question starts another job before the user answers OK. The job
    // waits on a flag it shares, opened at the latest when the test ends
    // (before the window, which waits for its worker).
    const auto open = std::make_shared<std::atomic<bool>>(false);
    const auto release = qScopeGuard([open] { *open = true; });
    std::vector<QWidget*> asked_over;
    bool start_a_job = true;
    window.hooks().ok_cancel = [&](const QString& title, const QString&, std::string_view) {
        asked_over.push_back(window.question_parent());
        answers->shown.push_back({"ok_cancel", title, QString(), window.question_parent()});
        if (start_a_job) {
            start_a_job = false;
            gui::Job<> gated;
            gated.label = QStringLiteral("テスト中…");
            gated.operation = [open] {
                while (!open->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            EXPECT_TRUE(window.jobs().run_job(std::move(gated)));
        }
        return true;
    };
    click_group_row(window, QStringLiteral("Red ground"));
    click(window.group_tab().ui().unit_remove_button);
    auto* remove = active_flow<flow_dialog::UnitRemoveDialog>(window);
    ASSERT_NE(remove, nullptr);
    QPointer<flow_dialog::FlowDialog> alive(remove);
    QListWidget* units = remove->list();
    click(units->viewport(), units->visualItemRect(units->item(units->count() - 1)).center());
    if (remove->acknowledgement()->isVisible()) click(remove->acknowledgement());
    ASSERT_TRUE(remove->apply_button()->isEnabled());
    const std::size_t steps = window.editor()->history().size();
    click(remove->apply_button());
    ASSERT_EQ(answers->count("ok_cancel"), 1U);
    EXPECT_EQ(answers->last("ok_cancel")->title, u8q("未適用の入力"));
    EXPECT_EQ(asked_over.back(), remove);
    ASSERT_TRUE(window.busy());
    ASSERT_TRUE(alive);
    EXPECT_FALSE(remove->pending());
    EXPECT_TRUE(remove->apply_button()->isEnabled());
    EXPECT_TRUE(remove->close_button()->isEnabled());
    EXPECT_EQ(remove->error_text(), u8q("別の処理が終わってから操作してください。"));
    *open = true;
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.editor()->history().size(), steps);

    // Escape: the discard question, over the dialog; OK closes it.
    press(Qt::Key_Escape);
    ASSERT_EQ(answers->count("ok_cancel"), 2U);
    EXPECT_EQ(answers->last("ok_cancel")->title, u8q("未適用の入力を破棄しますか"));
    EXPECT_EQ(asked_over.back(), remove);
    settle();
    EXPECT_FALSE(alive);
    EXPECT_EQ(window.flow_dialog(), nullptr);
}

// A channel of the first unit of a radio group and a frequency it takes:
// another editable channel's of the same radio.
struct RadioEdit {
    editor::GroupInfo group;
    lua::LuaKey radio{0};
    lua::LuaKey channel{0};
    QString mhz;
};

std::optional<RadioEdit> radio_edit(const editor::Editor& document, const editor::GroupInfo& group) {
    if (group.category != "plane" && group.category != "helicopter") return std::nullopt;
    const auto units = radio_presets::group_units(document, group.selector);
    if (units.empty()) return std::nullopt;
    const auto presets = radio_presets::describe_radio_presets(document, group.selector, units.front().key);
    if (!presets.editable) return std::nullopt;
    for (const radio_presets::RadioSet& set : presets.radios) {
        if (!set.editable) continue;
        for (const radio_presets::RadioChannel& target : set.channels) {
            if (!target.editable || !target.mhz) continue;
            for (const radio_presets::RadioChannel& other : set.channels) {
                if (!other.mhz || *other.mhz == *target.mhz) continue;
                const std::string text = other.mhz->to_plain();
                if (!radio_presets::cell_reason(set, target, text::from_utf8(text)).empty()) continue;
                return RadioEdit{group, set.radio, target.channel, QString::fromStdString(text)};
            }
        }
    }
    return std::nullopt;
}

bool has_choice_option(const editor::Editor& document, const editor::GroupInfo& group) {
    if (group.category == "static") return false;
    for (const ai_tasks::RoutePointTasks& point : ai_tasks::describe_point_tasks(document, group.selector))
        for (const ai_tasks::TaskView& task : point.tasks)
            if (task.option && task.option->editable && task.option->kind == "enum" && task.option->allowed.size() >= 2)
                return true;
    return false;
}

// Every operation of the host through the window's jobs and dialogs on real
// missions (units added and renamed, a start moved, a radio channel and an AI
// option changed, a group deleted): each one undo step that restores the
// exact text; saved and reopened, the changes are there and every other
// member is byte for byte the same.
TEST(GroupOperationsRealData, EveryOperationSavedAndReopened) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    int missions = 0;
    for (const fs::path& file : files) {
        if (missions == 3) break;
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        auto document = std::make_shared<editor::Editor>(std::move(*opened));
        // A vehicle group that takes two more units, and a free group to delete.
        std::optional<editor::GroupInfo> vehicle;
        std::optional<editor::GroupInfo> plane;
        for (const editor::GroupInfo& group : document->groups()) {
            if (!vehicle && group.category == "vehicle" && crud::describe_add_units(*document, group.selector).eligible)
                vehicle = group;
            if (!plane && group.category == "plane" && start_point::describe_start(*document, group.selector).movable)
                plane = group;
        }
        if (!vehicle || !plane) continue;
        // A radio group whose first unit takes another channel's frequency on
        // one channel, a group with an option of several choices, and a free
        // group to delete (not the vehicle group, whose selector is checked
        // after the reopen).
        std::optional<RadioEdit> radio;
        std::optional<editor::GroupInfo> ai;
        std::optional<editor::GroupInfo> free;
        for (const editor::GroupInfo& group : document->groups()) {
            if (!radio) radio = radio_edit(*document, group);
            if (!ai && has_choice_option(*document, group)) ai = group;
        }
        if (!radio || !ai) continue;
        for (const editor::GroupInfo& group : document->groups()) {
            const bool used = group.selector == vehicle->selector || group.selector == plane->selector ||
                              group.selector == radio->group.selector || group.selector == ai->selector;
            if (!free && !used && group.category != "vehicle" && !group.name.starts_with(U"DictKey_")) {
                const crud::DeletePreview preview = crud::describe_delete(
                    *document, std::vector<editor::GroupRef>{editor::GroupRef(group.selector)});
                if (preview.deletable() && !preview.needs_acknowledgement()) free = group;
            }
        }
        if (!free) continue;
        ++missions;
        SCOPED_TRACE(file.string());
        Quorvane window;
        auto answers = script_hooks(window);
        window.set_editor(document);
        ASSERT_TRUE(wait_idle(window));
        std::vector<CompactText> texts = {window.editor()->text()};
        const auto step = [&] {
            ASSERT_TRUE(wait_idle(window));
            settle();
            EXPECT_EQ(window.flow_dialog(), nullptr);
            texts.push_back(window.editor()->text());
        };
        const auto select_group = [&](const editor::GroupInfo& group) {
            window.refresh(std::vector<editor::Selector>{group.selector});
            settle();
        };
        // Two units added to the vehicle group.
        select_group(*vehicle);
        window.group_tab().operations().open_unit_add_dialog();
        auto* add = open_flow<flow_dialog::UnitAddDialog>(window);
        ASSERT_NE(add, nullptr);
        add->count()->setValue(2);
        add->apply_button()->click();
        step();
        // Its first unit renamed.
        select_group(*vehicle);
        window.group_tab().operations().open_unit_dialog();
        auto* rename = open_flow<flow_dialog::UnitRenameDialog>(window);
        ASSERT_NE(rename, nullptr);
        rename->name_entry()->setText(QStringLiteral("Quorvane renamed unit"));
        rename->apply_button()->click();
        ASSERT_TRUE(wait_idle(window));
        settle();
        if (window.flow_dialog() != nullptr) {
            // Referenced elsewhere: the question was answered No.
            window.flow_dialog()->close();
            settle();
            if (window.flow_dialog() != nullptr) static_cast<flow_dialog::FlowDialog*>(window.flow_dialog())->finish();
        } else {
            texts.push_back(window.editor()->text());
        }
        // The plane's start moved by 50 m.
        select_group(*plane);
        window.group_tab().operations().open_start_dialog();
        auto* start = open_flow<flow_dialog::StartMoveDialog>(window);
        ASSERT_NE(start, nullptr);
        if (missions == 1) quorvane_test::save_screenshot(start, QStringLiteral("start_move_dialog_real_mission"));
        const decimal::Decimal x = *decimal::Decimal::parse(start->x_entry()->text().toStdString());
        start->x_entry()->setText(QString::fromStdString((x + decimal::Decimal(50)).to_plain()));
        start->apply_button()->click();
        step();
        EXPECT_EQ(window.editor()->status().undo_label.rfind("Move start point of ", 0), 0U);
        // One radio channel of the radio group's first unit.
        select_group(radio->group);
        when_shown<radio_dialog::RadioDialog>([&](radio_dialog::RadioDialog& dialog) {
            QLineEdit* cell = dialog.cell(radio->radio, radio->channel);
            ASSERT_NE(cell, nullptr);
            cell->setText(radio->mhz);
            dialog.apply();
            EXPECT_TRUE(dialog.applied()) << dialog.error_text().toStdString();
        });
        window.group_tab().operations().open_radio_dialog();
        step();
        EXPECT_EQ(window.editor()->status().undo_label.rfind("Set radio presets on ", 0), 0U);
        // One AI task option: the next of its choices.
        select_group(*ai);
        when_shown<ai_task_dialog::AiTaskDialog>([&](ai_task_dialog::AiTaskDialog& dialog) {
            for (int point = 0; point < dialog.ui().points->count(); ++point) {
                dialog.show_point(point);
                for (std::size_t row = 0; row < 64; ++row) {
                    QComboBox* choice = dialog.controls(static_cast<std::size_t>(point), row).choice;
                    if (choice == nullptr || choice->count() < 2) continue;
                    choice->setCurrentIndex((std::max(choice->currentIndex(), 0) + 1) % choice->count());
                    dialog.apply();
                    EXPECT_TRUE(dialog.applied()) << dialog.message_text().toStdString();
                    return;
                }
            }
            ADD_FAILURE() << "no option with a choice";
        });
        window.group_tab().operations().open_ai_task_dialog();
        step();
        EXPECT_EQ(window.editor()->status().undo_label.rfind("Set AI task options on ", 0), 0U);
        // The free group deleted; the list shows one row less.
        select_group(*free);
        const int rows = window.group_tab().ui().group_tree->topLevelItemCount();
        window.group_tab().operations().open_delete_dialog();
        auto* remove = open_flow<flow_dialog::DeleteGroupsDialog>(window);
        ASSERT_NE(remove, nullptr);
        ASSERT_TRUE(remove->apply_button()->isEnabled());
        remove->apply_button()->click();
        step();
        EXPECT_EQ(undo_label(window), "Delete group " + text::to_utf8(free->name));
        EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), rows - 1);

        // Save, reopen, compare.
        quorvane_test::TempDir dir;
        const fs::path saved = dir.path() / "saved.miz";
        answers->files.push_back(saved);
        window.flows().save_as();
        ASSERT_TRUE(wait_idle(window));
        const auto original = archive::MissionArchive::load(file);
        const auto reopened = archive::MissionArchive::load(saved);
        ASSERT_NO_FATAL_FAILURE(quorvane_test::expect_only_member_changed(*original, *reopened, U"mission",
                                                                          window.editor()->text().to_bytes()));
        const editor::Editor again(reopened);
        const auto vehicle_after = again.select_group(vehicle->selector);
        EXPECT_EQ(vehicle_after.unit_count, vehicle->unit_count + 2);

        // Undo restores each former text exactly.
        for (std::size_t i = texts.size() - 1; i > 0; --i) {
            ASSERT_TRUE(window.editor()->status().undo_label.size() > 0);
            window.jobs().settle_follow_ups(true);  // the test undoes on the editor itself
            window.editor()->undo();
            EXPECT_TRUE(window.editor()->text() == texts[i - 1]) << i;
        }
    }
    EXPECT_EQ(missions, 3);
}

}  // namespace gui_group_operations_test
