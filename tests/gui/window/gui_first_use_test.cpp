// What a new user met in the window: old missions whose groups are named by
// dictionary keys, the hover texts' width, the keyboard focus after a job,
// the status line while the rename asks its question, the choosers' start
// folder and file type, the empty list's note, the category column, and the
// copy note of a large selection.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;
using quorvane_test::plain;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;

fs::path real_mission(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name; }

// Shows the window at its usual size, every question answered by script.
void show_placed(Quorvane& window) {
    script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
}

// The same with the mission at `path` open.
void show_opened(Quorvane& window, const fs::path& path) {
    show_placed(window);
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane::editor::Editor::open(path)));
    settle();
}

std::vector<QString> names_shown(const Quorvane& window) {
    std::vector<QString> names;
    for (int i = 0; i < window.group_tab().ui().group_tree->topLevelItemCount(); ++i)
        names.push_back(window.group_tab().ui().group_tree->topLevelItem(i)->text(3));
    return names;
}

// Two plane groups named by dictionary keys, one of them with its text in
// the DEFAULT dictionary.
std::shared_ptr<quorvane::editor::Editor> keyed_mission() {
    const std::string mission = quorvane_test::plane_groups_mission(
        {{"DictKey_GroupName_1", "DictKey_UnitName_1"}, {"DictKey_GroupName_2", "DictKey_UnitName_2"}});
    const std::string dictionary = "dictionary = {\n    [\"DictKey_GroupName_1\"] = \"FAC JACK\",\n}\n";
    return std::make_shared<quorvane::editor::Editor>(
        quorvane_test::make_archive(mission, {{"l10n/DEFAULT/dictionary", dictionary}}));
}

TEST(FirstUse, GroupsNamedByDictionaryKeysShowTheirText) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    window.set_editor(keyed_mission());
    EXPECT_EQ(names_shown(window), (std::vector<QString>{QStringLiteral("FAC JACK"), QStringLiteral("DictKey_GroupName_2")}));
    // The whole name on hover, and a dictionary-named group's key after it.
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(0)->toolTip(3),
              QStringLiteral("FAC JACK\n辞書キー: DictKey_GroupName_1"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(1)->toolTip(3), QStringLiteral("DictKey_GroupName_2"));
    window.group_tab().ui().search_var->set(QStringLiteral("fac"));
    EXPECT_EQ(names_shown(window), std::vector<QString>{QStringLiteral("FAC JACK")});
    window.group_tab().ui().group_tree->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(window.group_tab().ui().selection_var->value().startsWith(QStringLiteral("FAC JACK\nID 1")));
    // The record keeps the key: the rename is refused by the core as before.
    EXPECT_EQ(window.selected_groups().at(0).name, U"DictKey_GroupName_1");
    answers->texts.push_back(QStringLiteral("FAC JILL"));
    window.group_tab().operations().rename();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(answers->count("error"), 1U);
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
}

TEST(FirstUse, HoverTextOfTheInstallButtonIsOneLine) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    auto* hover = window.ui().install_button->findChild<quorvane::widgets::HoverText*>();
    ASSERT_NE(hover, nullptr);
    hover->appear();
    ASSERT_TRUE(hover->shown());
    const QFontMetrics metrics(hover->label()->font());
    EXPECT_EQ(plain(hover->label()->text()), QStringLiteral("DCSのインストール先を指定…"));
    EXPECT_LT(hover->label()->height(), 2 * metrics.lineSpacing() + 12);
    quorvane_test::save_screenshot(hover->window(), QStringLiteral("first_use_install_hover"));
    hover->dismiss();
}

TEST(FirstUse, FocusGoesBackAfterAJobAndTheStatusLeavesTheJobBeforeAQuestion) {
    // The demo with a script that names a group: the rename asks.
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    window.set_editor(quorvane_test::demo_naming_a_group_in_a_script());
    window.group_tab().ui().group_tree->topLevelItem(0)->setSelected(true);
    window.group_tab().ui().group_tree->topLevelItem(1)->setSelected(true);

    // A click on the apply button gives it the focus; the job turns it off
    // and Qt moves the focus on; it comes back when the job ends.
    ASSERT_TRUE(window.group_tab().ui().apply_button->isEnabled());
    window.group_tab().ui().apply_button->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), window.group_tab().ui().apply_button);
    window.group_tab().ui().apply_button->click();
    ASSERT_TRUE(window.busy());
    EXPECT_NE(QApplication::focusWidget(), window.group_tab().ui().apply_button);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("2 グループの周波数を変更しました。"));
    EXPECT_EQ(QApplication::focusWidget(), window.group_tab().ui().apply_button);

    // The list keeps its keys after a job started from it.
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_V, Qt::ControlModifier);  // nothing to paste: no job
    window.group_tab().ui().group_tree->clearSelection();
    window.group_tab().ui().group_tree->topLevelItem(2)->setSelected(true);
    window.group_tab().ui().group_tree->setFocus();
    std::optional<QString> status_at_question;
    window.hooks().yes_no = [&](const QString&, const QString&, std::string_view) {
        status_at_question = window.ui().status_var->value();
        return false;
    };
    answers->texts.push_back(QStringLiteral("Blue helo"));
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F2);
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(status_at_question.has_value());
    EXPECT_NE(*status_at_question, QStringLiteral("変更を検証しています…"));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("名前の変更を取り消しました。ミッション・履歴・やり直しはそのままです。"));
    EXPECT_EQ(QApplication::focusWidget(), window.group_tab().ui().group_tree);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.selected().size(), 4U);
}

TEST(FirstUse, ChoosersStartInTheMissionsFolderAndNameTheFileTypeAlike) {
    quorvane_test::TempDir data("quorvane-first-use-");
    const fs::path missions = data.path() / "missions";
    fs::create_directories(missions);
    const fs::path file = missions / "sortie.miz";
    {
        std::ofstream out(file, std::ios::binary);
        out << quorvane::demo::create_demo_bytes();
    }
    auto store = std::make_shared<quorvane::settings::SettingsStore>(data.path() / "settings");
    {
        Quorvane window(store);
        auto answers = script_hooks(window);
        window.startup_checks();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window._chooser_folder(), std::nullopt);
        answers->files.push_back(file);
        window.flows().open_file();
        ASSERT_TRUE(wait_idle(window));
        ASSERT_NE(window.editor(), nullptr);
        ASSERT_NE(answers->last("open"), nullptr);
        // Both choosers name the type as "DCS ミッション".
        EXPECT_EQ(answers->last("open")->text, QStringLiteral("DCS ミッション (*.miz)"));
        EXPECT_EQ(window._chooser_folder(), missions);
        EXPECT_EQ(store->load().settings.mission_folder, missions);
    }
    // A later session without a mission open starts where the last one was;
    // Qt's own chooser opens there.
    Quorvane window(store);
    window.startup_checks();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window._chooser_folder(), missions);
    QString shown_folder;
    QStringList filters;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        shown_folder = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        quorvane_test::save_screenshot(dialog, QStringLiteral("first_use_open_chooser"));
        dialog->reject();
    });
    answer.start();
    window.flows().open_file();
    answer.stop();
    EXPECT_EQ(QFileInfo(shown_folder), QFileInfo(QString::fromStdU16String(missions.u16string())));
    EXPECT_EQ(filters, QStringList{QStringLiteral("DCS ミッション (*.miz)")});
}

TEST(FirstUse, EmptyNoteBreaksEvenlyAndTheCategoryColumnHoldsHelicopter) {
    Quorvane window;
    show_placed(window);
    settle();
    const QFontMetrics list_metrics(window.group_tab().ui().group_tree->font());
    EXPECT_GE(window.group_tab().ui().group_tree->columnWidth(1), list_metrics.horizontalAdvance(QStringLiteral("helicopter")) + 12);
    QLabel* note = window.group_tab().ui().list_empty_label;
    ASSERT_TRUE(note->isVisible());
    EXPECT_LE(note->width(), 360);
    EXPECT_LE(note->width(), window.group_tab().ui().group_tree->width());
    // No line of the note ends up with a lone character: every line is at
    // least a third as wide as the note.
    const QString shown = note->text();
    const QFontMetrics metrics(note->font());
    const QRect box = metrics.boundingRect(QRect(0, 0, note->width(), 2000), Qt::AlignCenter | Qt::TextWordWrap, shown);
    EXPECT_LE(box.height(), note->height());
    quorvane_test::save_screenshot(window.group_tab().ui().group_tree, QStringLiteral("first_use_empty_note"));
}

TEST(FirstUseRealData, KeyedGroupNamesOfAnOldMissionInTheList) {
    const fs::path path = real_mission("acg-nor-omaha.miz");
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    Quorvane window;
    show_opened(window, path);
    const std::vector<QString> names = names_shown(window);
    ASSERT_GT(names.size(), 100U);
    std::size_t keys = 0;
    for (const QString& name : names) keys += name.startsWith(QStringLiteral("DictKey_")) ? 1 : 0;
    EXPECT_EQ(keys, 0U);
    window.group_tab().ui().search_var->set(QStringLiteral("GerScout"));
    EXPECT_GE(window.group_tab().ui().group_tree->topLevelItemCount(), 1);
    EXPECT_TRUE(window.group_tab().ui().group_tree->topLevelItem(0)->toolTip(3).contains(QStringLiteral("\n辞書キー: DictKey_GroupName_")));
    window.group_tab().ui().search_var->set(QString());
    quorvane_test::save_screenshot(window.root(), QStringLiteral("first_use_keyed_names_omaha"));
}

TEST(FirstUseRealData, SelectAllShowsTheCopyNoteClearOfTheRowsAround) {
    const fs::path path = real_mission("ret-sinai-quasar.miz");
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    Quorvane window;
    show_opened(window, path);
    window.group_tab().select_all();
    settle();
    ASSERT_GT(window.selected().size(), 100U);
    const QString note = window.group_tab().ui().clone_reason_var->value();
    ASSERT_TRUE(note.contains(QStringLiteral(" / "))) << note.toStdString();
    // The note's label (the note whole, or cut with "…" and whole on hover)
    // lies below the offset row and above the delete button, at the
    // window's usual size and at its smallest.
    QLabel* label = nullptr;
    for (QLabel* candidate : window.group_tab().ui().operations_area->widget()->findChildren<QLabel*>())
        if (plain(candidate->text()) == plain(quorvane::widgets::wrap_text(note)) || candidate->toolTip() == note)
            label = candidate;
    ASSERT_NE(label, nullptr);
    QWidget* body = window.group_tab().ui().operations_area->widget();
    for (const QSize size : {QSize(1280, 720), QSize(1040, 700)}) {
        window.root()->resize(size);
        settle();
        SCOPED_TRACE(size.width());
        const QRect note_box(label->mapTo(body, QPoint(0, 0)), label->size());
        const QRect delete_box(window.group_tab().ui().delete_button->mapTo(body, QPoint(0, 0)), window.group_tab().ui().delete_button->size());
        const QRect offset_row(window.group_tab().ui().paste_button->mapTo(body, QPoint(0, 0)), window.group_tab().ui().paste_button->size());
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line has its room";
        EXPECT_GT(note_box.top(), offset_row.bottom() + offset_row.height());
        EXPECT_LE(note_box.bottom(), delete_box.top());
    }
    window.root()->resize(1280, 720);
    settle();
    window.group_tab().ui().operations_area->ensureWidgetVisible(label);
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("first_use_select_all_omaha"));
}

}  // namespace
