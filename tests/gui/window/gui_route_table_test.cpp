// The route table and the new mission through the window: the route form's
// button and the group menu open the table for one aircraft or helicopter
// group, its commit is one step, a script risk acknowledged for a file is not
// asked again; File > 新規 / New builds a mission that opens unsaved.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/route_table_dialog.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_route_table_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using gui::Quorvane;
using quorvane_test::routes::mission;
using quorvane_test::routes::other_group;
using quorvane_test::routes::points;
using quorvane_test::script_hooks;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::u8q;
using quorvane_test::wait_idle;
using route_table::RouteTableDialog;

const std::string SCRIPT = R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script" } } } },)~";

// A mission file in `dir` opened in the window (it has a fingerprint).
std::shared_ptr<editor::Editor> open_mission_file(Quorvane& window, const quorvane_test::TempDir& dir,
                                                  const std::string& text) {
    const fs::path path = dir.path() / "route.miz";
    quorvane_test::write_file(path, archive::build_miz_bytes(quorvane_test::T(text), {}));
    auto opened = std::make_shared<editor::Editor>(editor::Editor::open(path));
    window.set_editor(opened);
    settle();
    return opened;
}

QPushButton* route_button(Quorvane& window) {
    return window.part<gui::DetailForms>().form(gui::DetailForms::FormMode::route).route_table;
}

// Runs `act` on the route table as soon as it is open.
void when_table_open(std::function<void(RouteTableDialog&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<RouteTableDialog*>(top); dialog != nullptr && !dialog->closed()) {
                act(*dialog);
                return;
            }
        ADD_FAILURE() << "no route table open";
    });
}

// Answers the next script-risk question; counts the questions.
void answer_script_box(bool yes, int& asked) {
    QTimer::singleShot(0, [yes, &asked] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) continue;
            ++asked;
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    });
}

// Moves the last point up one row and applies.
void swap_last_two(RouteTableDialog& table) {
    table.select_rows({table.draft().rows.back().key});
    table.move_selected(-1);
    table.apply();
}

QAction* menu_entry(const QPointer<QMenu>& menu, const QString& text) {
    if (menu.isNull()) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

TEST(RouteTableHost, OneStepFromTheRouteFormAndTheAcknowledgementIsRemembered) {
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane_test::TempDir dir;
    const auto opened = open_mission_file(window, dir, mission(points(5), "", SCRIPT));
    const Text original = opened->text().to_text();
    QPushButton* button = route_button(window);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), u8q("経路表（追加・削除・並べ替え）…"));
    EXPECT_FALSE(button->isEnabled());  // nothing selected
    select_rows(window, {0});
    EXPECT_TRUE(button->isEnabled());

    // The group menu offers the same command.
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    const QRect row = tree->visualItemRect(tree->topLevelItem(0));
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), tree->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(tree->viewport(), &click);
    QAction* entry = menu_entry(window.group_tab().context_menu(), u8q("航路を編集（経路表）…"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    window.group_tab().context_menu()->close();

    int asked = 0;
    bool seen = false;
    when_table_open([&](RouteTableDialog& table) {
        seen = true;
        EXPECT_TRUE(window.flows().route_table_open());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(table.language(), "ja");
        answer_script_box(true, asked);
        swap_last_two(table);
    });
    button->click();
    ASSERT_TRUE(seen);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.flows().route_table_open());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("経路表を適用しました（Edited: 5 → 5 点、1 回の履歴）。DCS 本体での読込は未検証です。"));
    EXPECT_EQ(opened->history().size(), 1u);
    EXPECT_TRUE(window.ui().undo_button->isEnabled());

    // The same risk on the same file: applied without a question.
    when_table_open([&](RouteTableDialog& table) { swap_last_two(table); });
    window.group_tab().run_command(gui::GroupControl::route_table);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(opened->history().size(), 2u);

    // Each step undoes exactly.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(opened->text().to_text(), original);

    // Another document forgets the acknowledgement: asked again.
    const auto reopened = open_mission_file(window, dir, mission(points(5), "", SCRIPT));
    select_rows(window, {0});
    when_table_open([&](RouteTableDialog& table) {
        answer_script_box(false, asked);
        swap_last_two(table);
        EXPECT_FALSE(table.closed());
        table.cancel();
    });
    route_button(window)->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("経路表を閉じました。下書きは破棄され、ミッションは変更されていません。"));
    EXPECT_FALSE(reopened->can_undo());
}

TEST(RouteTableHost, RefusalsBeforeTheTableAndItsOutcomes) {
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane_test::TempDir dir;
    const std::string single = other_group(2, 2, "");
    const auto opened = open_mission_file(window, dir, mission(points(4), "", "", single));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 2);

    // Two groups: the table says what it needs.
    select_rows(window, {0, 1});
    EXPECT_FALSE(route_button(window)->isEnabled());
    window.flows().edit_route_table();
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("経路表は、左の一覧で航空機・ヘリコプターのグループを 1 つだけ選んでから開いてください。"));

    // A route of one point is outside what the table edits.
    select_rows(window, {1});
    window.flows().edit_route_table();
    EXPECT_TRUE(window.ui().status_var->value().startsWith(u8q("この経路は構造編集の対象外です: ")));
    EXPECT_FALSE(window.flows().route_table_open());

    // Unapplied inputs of the route form for this group come first.
    select_rows(window, {0});
    const auto& form = window.part<gui::DetailForms>().form(gui::DetailForms::FormMode::route);
    ASSERT_FALSE(form.values.empty());
    widgets::TextVariable* input = form.values.begin()->second;
    const QString typed_against = input->value();
    input->set(QStringLiteral("1234"));
    window.flows().edit_route_table();
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("このグループの航路に未適用の入力があります。先に適用するか「入力を戻す」で破棄してから経路表を開いてください。"));
    input->set(typed_against);

    // An untouched table applied: nothing changes.
    when_table_open([](RouteTableDialog& table) { table.apply(); });
    route_button(window)->click();
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("経路表に変更はありませんでした。ミッション・履歴・やり直しはそのままです。"));
    EXPECT_FALSE(opened->can_undo());

    // A point added at the end: the counts before and after.
    when_table_open([](RouteTableDialog& table) {
        const auto& fresh = table.ui().new_entries;
        fresh[0]->setText(QStringLiteral("5000"));
        fresh[1]->setText(QStringLiteral("100"));
        fresh[2]->setText(QStringLiteral("2500"));
        fresh[3]->setText(QStringLiteral("190"));
        table.ui().new_alt_type->setCurrentIndex(0);
        ASSERT_TRUE(table.add_point());
        table.apply();
    });
    route_button(window)->click();
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("経路表を適用しました（Edited: 4 → 5 点、1 回の履歴）。DCS 本体での読込は未検証です。"));
    EXPECT_EQ(opened->history().size(), 1u);
}

TEST(NewMissionFlow, FromTheFileMenuTheCandidateOpensUnsaved) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    settle();
    // Cancelled: the status says so and nothing opens.
    bool seen = false;
    const auto when_dialog = [&](std::function<void(new_mission_dialog::NewMissionDialog&)> act) {
        QTimer::singleShot(0, [&seen, act = std::move(act)] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = dynamic_cast<new_mission_dialog::NewMissionDialog*>(top);
                    dialog != nullptr && !dialog->closed()) {
                    seen = true;
                    act(*dialog);
                    return;
                }
            ADD_FAILURE() << "no new-mission dialog open";
        });
    };
    when_dialog([&](new_mission_dialog::NewMissionDialog& dialog) {
        // A second request meanwhile does nothing.
        EXPECT_TRUE(window.flows().new_mission_open());
        window.flows().new_mission();
        dialog.cancel();
    });
    window.ui().file_entries.at("new")->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(window.ui().status_var->value(),
              u8q("新規作成を取り消しました。開いているミッションは変更されていません。"));
    EXPECT_EQ(window.editor(), nullptr);
    EXPECT_FALSE(window.flows().new_mission_open());

    seen = false;
    when_dialog([](new_mission_dialog::NewMissionDialog& dialog) {
        quorvane_test::save_screenshot(&dialog, QStringLiteral("new_mission_from_file_menu"));
        dialog.set_value("theatre_id", QStringLiteral("Caucasus"));
        dialog.set_value("year", QStringLiteral("2024"));
        dialog.set_value("month", QStringLiteral("6"));
        dialog.set_value("day", QStringLiteral("1"));
        dialog.apply_language("en");
        dialog.create();
        EXPECT_TRUE(dialog.closed()) << dialog.error_text().toStdString();
    });
    window.ui().new_button->click();
    EXPECT_TRUE(seen);
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_TRUE(window.is_generated(window.editor().get()));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("New mission created. It has not been saved yet."));
    EXPECT_EQ(window.flows()._proposed_name(), QStringLiteral("new-mission.miz"));
    EXPECT_FALSE(window.flows().new_mission_open());
}

// A candidate that cannot be opened for editing: the box keeps its sentence
// whole and cuts only the error under it to 2,000 characters; the open
// mission stays and the flow ends.
TEST(NewMissionFlow, AFailedOpeningCutsOnlyTheErrorInItsBox) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    settle();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    const std::shared_ptr<editor::Editor> before = window.editor();
    ASSERT_NE(before, nullptr);
    // The sentence of the box alone is longer than a line, and the error
    // runs far past the limit.
    const std::string error = "候補を開けません: " + std::string(2600, 'x') + " (end)";
    window.flows().open_candidate = [&error](const new_mission::NewMissionCandidate&) -> std::shared_ptr<editor::Editor> {
        throw std::runtime_error(error);
    };
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<new_mission_dialog::NewMissionDialog*>(top);
                dialog != nullptr && !dialog->closed()) {
                seen = true;
                dialog->set_value("theatre_id", QStringLiteral("Caucasus"));
                dialog->set_value("year", QStringLiteral("2024"));
                dialog->set_value("month", QStringLiteral("6"));
                dialog->set_value("day", QStringLiteral("1"));
                dialog->create();
                EXPECT_TRUE(dialog->closed()) << dialog->error_text().toStdString();
                return;
            }
        ADD_FAILURE() << "no new-mission dialog open";
    });
    window.flows().new_mission();
    ASSERT_TRUE(seen);
    const QString failed = u8q("候補を編集用に開けませんでした。開いているミッションは変更されていません。");
    EXPECT_EQ(window.ui().status_var->value(), failed);
    ASSERT_EQ(answers->count("error"), 1U);
    const quorvane_test::Shown* box = answers->last("error");
    EXPECT_EQ(box->title, u8q("新規ミッションを開けませんでした"));
    ASSERT_TRUE(box->text.startsWith(failed + QLatin1Char('\n'))) << box->text.left(200).toStdString();
    const QString shown_error = box->text.mid(failed.size() + 1);
    EXPECT_EQ(shown_error.size(), 2000);
    EXPECT_TRUE(shown_error.contains(u8q("候補を開けません: xxx")));
    EXPECT_FALSE(shown_error.contains(QStringLiteral("(end)")));
    EXPECT_EQ(window.editor(), before);
    EXPECT_FALSE(window.flows().new_mission_open());
}

}  // namespace

}  // namespace gui_route_table_test
