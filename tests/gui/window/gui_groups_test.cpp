// The group tab of the main window, driven headless through its hooks: the
// list, its search and summaries, the list commands, the rename with its
// name-reference question, the context menus by mouse and keyboard, the
// keyboard order, and the large real missions.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/core/models/group_list_names.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_groups_test {

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::open_demo;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// Labels show their text with no-break spaces and break hints.
QString plain(QString text) { return quorvane_test::plain(std::move(text)).remove(QChar(0x200B)); }

// The entries of a menu as shown: text, or "-" for a separator, with "(off)"
// for a disabled entry.
std::vector<QString> entries(const QMenu* menu) {
    std::vector<QString> out;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out.push_back(QStringLiteral("-"));
            continue;
        }
        // The mark goes after the whole text, so it also follows a shortcut hint that stands
        // behind a tab: a disabled paste reads "貼り付け\tCtrl+V (off)". The expected strings in the
        // menu tests are written in that form.
        out.push_back(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return out;
}

// Finds an entry by the start of its text, because the shown text may go on with a tab and a
// shortcut, as in "複製\tCtrl+D". Where several entries share the prefix, the first in menu order is
// returned. The result is null when none matches, so a caller that follows the pointer relies on
// the entry being there.
QAction* entry(const QMenu* menu, const QString& starts) {
    for (QAction* action : menu->actions())
        if (action->text().startsWith(starts)) return action;
    return nullptr;
}

// Closes the context menu if one is open and lets the pending events run. Later steps read
// context_menu().isNull() as "no menu was opened", and a menu left over from the step before would
// spoil that reading. Calling it with no menu open does no harm.
void close_menu(Quorvane& window) {
    if (!window.group_tab().context_menu().isNull()) window.group_tab().context_menu()->close();
    settle();
}

// Only builds the path. The mission files may be absent, so the tests that use this check
// fs::exists first and then skip.
fs::path real_mission(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name; }

// Checks the tab before a mission is open, then the widths of its panes at a small and a larger
// window size. The starting size is fixed because the pixel widths below are measured against it.
TEST(GroupTab, ColumnsPanesAndTheEmptyState) {
    Quorvane window;
    script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    settle();
    ASSERT_EQ(window.group_tab().ui().group_tree->columnCount(), 7);
    // Collects the headers of the columns in view, from left to right. Seven columns exist and
    // five are shown. The hidden ones still carry text: the demo test reads the modulation from
    // column 6, which is not in this list.
    std::vector<QString> shown;
    for (int column = 0; column < 7; ++column)
        if (!window.group_tab().ui().group_tree->isColumnHidden(column)) shown.push_back(window.group_tab().ui().group_tree->headerItem()->text(column));
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("陣営"), QStringLiteral("種別"), QStringLiteral("グループ名"),
                                           QStringLiteral("機数"), QStringLiteral("MHz")}));
    EXPECT_EQ(window.group_tab().ui().group_tree->header()->minimumSectionSize(), 40);
    // Only the name stretches: it fills the list's spare width.
    {
        QTreeWidget* tree = window.group_tab().ui().group_tree;
        int shown_width = 0;
        for (int column = 0; column < 7; ++column)
            if (!tree->isColumnHidden(column)) shown_width += tree->columnWidth(column);
        // 116 is the least width the name column keeps in a small window. Being strictly wider
        // here shows that it took up spare room and does not just stand at its floor.
        EXPECT_GT(tree->columnWidth(3), 116);
        // Equal widths mean two things at once: no empty strip is left to the right of the last
        // column, and the list does not need to scroll sideways at this size.
        EXPECT_EQ(shown_width, tree->viewport()->width());
        EXPECT_EQ(tree->columnWidth(0), 44);
        EXPECT_EQ(tree->columnWidth(4), 40);
    }
    EXPECT_EQ(window.group_tab().ui().inspector->count(), 4);
    // The operations card is tab 0 of the inspector. Later tests pick it by that index, for the
    // screenshot and in the check of reveal(), so moving the tab breaks them too.
    EXPECT_EQ(window.group_tab().ui().inspector->tabText(0), QStringLiteral("操作"));
    EXPECT_EQ(window.group_tab().ui().inspector->tabText(3), QStringLiteral("移動・回転"));

    // No mission: the note points to the start panel; every operation is off.
    EXPECT_TRUE(window.group_tab().ui().list_empty_label->isVisible());
    EXPECT_EQ(plain(window.group_tab().ui().list_empty_label->text()),
              QStringLiteral("ミッションを開くと、ここにグループが並びます。\n右の地図の「ミッションを始める」から始められます。"));
    const QRect note = window.group_tab().ui().list_empty_label->geometry();
    // The note is centred across the list but sits a little above its middle. For a list 400
    // pixels high the expected centre is y = 180. The tolerance of 2 takes up the rounding of the
    // divisions and of QRect::center().
    EXPECT_NEAR(note.center().y(), window.group_tab().ui().group_tree->height() * 45 / 100, 2);
    EXPECT_NEAR(note.center().x(), window.group_tab().ui().group_tree->width() / 2, 2);
    // Printing the button's text with a failure tells which one of the list was left on.
    for (QPushButton* made : {window.group_tab().ui().apply_button, window.group_tab().ui().radio_preset_button, window.group_tab().ui().rename_button, window.group_tab().ui().duplicate_button,
                              window.group_tab().ui().copy_button, window.group_tab().ui().paste_button, window.group_tab().ui().delete_button, window.group_tab().ui().start_button,
                              window.group_tab().ui().unit_rename_button, window.group_tab().ui().unit_add_button, window.group_tab().ui().unit_remove_button,
                              window.group_tab().ui().ai_task_button, window.group_tab().ui().group_add_button})
        EXPECT_FALSE(made->isEnabled()) << made->text().toStdString();
    // The inputs hold usable values before any mission is open, while the two text lines that
    // depend on a selection ask for one. The tests that follow rely on these starting values where
    // they do not set an input themselves.
    EXPECT_EQ(window.group_tab().ui().selection_var->value(), QStringLiteral("グループを選択してください"));
    EXPECT_EQ(window.group_tab().ui().frequency_var->value(), QStringLiteral("251.000"));
    EXPECT_EQ(window.group_tab().ui().unit_var->value(), QStringLiteral("MHz"));
    EXPECT_EQ(window.group_tab().ui().modulation_var->value(), QStringLiteral("AM"));
    EXPECT_EQ(window.group_tab().ui().dx_var->value(), QStringLiteral("100"));
    EXPECT_EQ(window.group_tab().ui().dy_var->value(), QStringLiteral("0"));
    EXPECT_EQ(window.group_tab().ui().delete_reason_var->value(), QStringLiteral("グループを選んでください。"));
    quorvane_test::save_screenshot(window.root(), QStringLiteral("group_tab_empty"));

    // The panes keep their minimum widths when the window is at its smallest.
    window.root()->resize(1040, 700);
    settle();
    const QList<int> sizes = window.group_tab().ui().group_panes->sizes();
    ASSERT_EQ(sizes.size(), 3);
    // The list gives the map its 320 pixels but not below 250 of its own;
    // its names stay whole (at least 116 pixels), the list scrolling
    // sideways instead.
    EXPECT_GE(sizes[0], 250);
    // With the 360 pixels asked of the operations below, the three minimums add up to 930 (250 +
    // 320 + 360). Of the 1040 pixels, 110 are left for margins, handles and scroll bars, so
    // raising a minimum by more than that cannot fit.
    EXPECT_GE(sizes[1], 320);
    EXPECT_GE(window.group_tab().ui().group_tree->columnWidth(3), 116);
    // The viewport is measured and not the scroll area itself, so a vertical scroll bar does not
    // count towards the 360 pixels the operations need.
    EXPECT_GE(window.group_tab().ui().operations_area->viewport()->width(), 360);
    // Growing the window again after the shrink checks that the floor of the name column also
    // holds on the way back, not only for a window that started wide.
    window.root()->resize(1440, 880);
    settle();
    EXPECT_GE(window.group_tab().ui().group_tree->columnWidth(3), 116);
}

// Follows one selection after another on the demo and checks how the heading, the current
// frequency, the reasons and the buttons answer. Two edits run in between, one accepted and one
// refused, and the history count shows which of them left a step.
TEST(GroupTab, DemoListSummariesAndFrequency) {
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    open_demo(window);
    settle();
    // The tests address the demo's four groups by position: 0 and 1 are planes, 2 is "Blue rotary"
    // and 3 is "Red ground". A change to the demo or to the list order shifts what those numbers
    // mean in the whole file.
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    EXPECT_FALSE(window.group_tab().ui().list_empty_label->isVisible());
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(0)->text(5), QStringLiteral("251.000"));
    // Column 5 holds the frequency and column 6 the modulation. A group without a frequency shows
    // a dash and not an empty cell.
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(3)->text(5), QStringLiteral("—"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(2)->text(6), QStringLiteral("FM"));
    // An open mission is not enough for the paste. Nothing has been copied yet, so the button is
    // still off.
    EXPECT_TRUE(window.group_tab().ui().paste_button->isEnabled() == false);

    // One group: its heading, its frequency; the rename is on.
    select_rows(window, {0});
    // The record comes from the tab's own rows, so the ID in the expected heading is the demo's
    // real one and not a number written here. The reference points into those rows, so it is used
    // before the first edit changes the mission.
    const auto& first = window.group_tab().rows().at(0);
    EXPECT_EQ(window.group_tab().ui().selection_var->value(),
              QStringLiteral("Blue training flight\nID %1 · USA · plane").arg(*first.group_id));
    EXPECT_EQ(window.group_tab().ui().frequency_current_var->value(), QStringLiteral("現在: 251.000 MHz · AM"));
    EXPECT_TRUE(window.group_tab().ui().rename_button->isEnabled());
    EXPECT_TRUE(window.group_tab().ui().apply_button->isEnabled());
    // With nothing standing in the way, the two notes say what the operation keeps or does. The
    // same lines show the reason when an operation is blocked, as the ground group shows further
    // down.
    EXPECT_EQ(window.group_tab().ui().radio_reason_var->value(), QStringLiteral("機体プリセットとタスクは保持します。"));
    EXPECT_EQ(window.group_tab().ui().clone_reason_var->value(), QStringLiteral("同一ミッション内に新しい ID で複製。"));

    // Two planes on 251 and 252: different values; set both to 251.000 AM.
    select_rows(window, {0, 1});
    EXPECT_EQ(window.group_tab().ui().selection_var->value(), QStringLiteral("2 グループを選択"));
    EXPECT_EQ(window.group_tab().ui().frequency_current_var->value(), QStringLiteral("現在: 2 グループで値が異なります"));
    // A rename takes one group, so it goes off with the second one selected, while the frequency
    // can be set for both together.
    EXPECT_FALSE(window.group_tab().ui().rename_button->isEnabled());
    // A short form is accepted: "251" is typed and the list then shows 251.000. The entry itself
    // is not rewritten, which is checked after the job.
    window.group_tab().ui().frequency_var->set(QStringLiteral("251"));
    window.group_tab().ui().apply_button->click();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("2 グループの周波数を変更しました。"));
    // The edit refills the list from the changed mission, and the two groups have to be selected
    // again afterwards. Without that the user would lose the selection with each edit.
    EXPECT_EQ(window.selected().size(), 2U);
    EXPECT_EQ(window.group_tab().ui().frequency_current_var->value(), QStringLiteral("現在: すべて 251.000 MHz · AM"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(1)->text(5), QStringLiteral("251.000"));
    // Both groups are changed in one step, so a single undo would take back the change of the
    // pair.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
    EXPECT_EQ(window.group_tab().ui().frequency_var->value(), QStringLiteral("251"));  // inputs keep their text

    // A refused frequency is a failed job: the error box with the core's text.
    window.group_tab().ui().frequency_var->set(QStringLiteral("251.01"));
    // The button stays on for this value, because the entry's text is not judged while it is
    // typed. The refusal comes from the job, which is why the error is looked for only after
    // wait_idle().
    window.group_tab().ui().apply_button->click();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));
    ASSERT_NE(answers->last("error"), nullptr);
    // A refused edit leaves no step behind: the one entry is still that of the accepted change.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);

    // The ground group's radio cannot be set: apply is off, the reason shows.
    select_rows(window, {0, 3});
    // One group whose radio cannot be set is enough to switch the button off for the whole
    // selection, though group 0 could be changed by itself.
    EXPECT_FALSE(window.group_tab().ui().apply_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().radio_reason_var->value().toStdString(),
              quorvane::gui::group_reason_text(window.group_tab().rows().at(3).radio_reason));
    // Having no frequency counts as a value of its own here: 251.000 next to none is reported as
    // two different values.
    EXPECT_EQ(window.group_tab().ui().frequency_current_var->value(), QStringLiteral("現在: 2 グループで値が異なります"));
    select_rows(window, {3});
    EXPECT_EQ(window.group_tab().ui().frequency_current_var->value(), QStringLiteral("現在: 周波数なし"));

    select_rows(window, {1});
    // Inputs keep their text, so the refused 251.01 would still stand in the entry. A good value
    // is put back before the picture is taken.
    window.group_tab().ui().frequency_var->set(QStringLiteral("251.000"));
    quorvane::gui::detail::_place(window.root(), {1920, 1080});
    window.group_tab().ui().inspector->setCurrentIndex(0);
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("group_tab_demo"));
}

// Counts the rows through a chain of steps: 4 groups, 6 and 8 after two pastes, 6 after the undo,
// 8 after the redo and 9 after the duplicate. The last step, which fails, has to leave the 9 as
// they are.
TEST(GroupTab, CopyPasteDuplicateUndoRedo) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_demo(window);
    EXPECT_FALSE(window.group_tab().ui().paste_button->isEnabled());
    select_rows(window, {0, 1});
    window.group_tab().copy();
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("2 グループをコピーしました。同一ミッション内で貼り付けできます。"));
    EXPECT_TRUE(window.group_tab().ui().paste_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);  // copying records no step

    window.group_tab().ui().dx_var->set(QStringLiteral("250"));
    window.group_tab().paste();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループを貼り付けました。"));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 6);
    // The new groups are selected.
    const auto pasted = window.selected_groups();
    ASSERT_EQ(pasted.size(), 2U);
    for (const auto& group : pasted) EXPECT_NE(group.group_id, window.group_tab().rows().at(0).group_id);

    // Paste again: two more, selected in place of the first two.
    window.group_tab().paste();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 8);
    const auto again = window.selected_groups();
    ASSERT_EQ(again.size(), 2U);
    // Compares each group of the second paste with both of the first. The clipboard holds the same
    // two groups, so a paste that used their IDs again would show up here.
    for (const auto& group : again)
        for (const auto& earlier : pasted) EXPECT_NE(group.group_id, earlier.group_id);
    // One step for a paste, however many groups it brings in: two pastes of two groups give 2 and
    // not 4. The undo below takes back two rows for the same reason.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 2);

    // Undo asks nothing without drafts, and removes the last two.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 6);
    // No confirmation was asked. The recorded answers show which dialogs came up, so a count of 0
    // proves that the undo went straight through.
    EXPECT_EQ(answers->count("ok_cancel"), 0U);
    window.flows().redo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 8);

    // Duplicate through its key (the pasted planes now stand before the
    // ground group).
    int ground = -1;
    // The loop runs to the end, so the last row with the name would win. There is one at this
    // point, since the ground group has not been duplicated yet. Starting from -1 lets the next
    // check catch a list without it.
    for (int i = 0; i < window.group_tab().ui().group_tree->topLevelItemCount(); ++i)
        if (window.group_tab().ui().group_tree->topLevelItem(i)->text(3) == QStringLiteral("Red ground")) ground = i;
    ASSERT_GE(ground, 0);
    select_rows(window, {ground});
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("新しい ID で複製しました。"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 9);
    ASSERT_EQ(window.selected_groups().size(), 1U);
    // The selection moved to the new group. Its category shows that the ground group was
    // duplicated and not one of the planes above it.
    EXPECT_EQ(window.selected_groups()[0].category, "vehicle");

    // An offset beyond the core's range is a failed job; nothing changes.
    window.group_tab().ui().dx_var->set(QStringLiteral("100001"));
    // The offset is not checked in the entry. duplicate() starts a job as usual and that job
    // fails, so the outcome is read after wait_idle() like any other.
    window.group_tab().duplicate();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 9);
}

TEST(GroupTab, SearchFiltersByTextAndIdAndKeepsSelectionBySelector) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    open_demo(window);
    select_rows(window, {0, 3});
    // Copied out as a number, because the searches below refill the rows and position 3 is not in
    // them while it is filtered out.
    const auto red_id = *window.group_tab().rows().at(3).group_id;

    // Spaces around the text are dropped and case is ignored, while the space between the two
    // words still counts. One of the four names fits.
    window.group_tab().ui().search_var->set(QStringLiteral("  bLUE ROTary "));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 1);
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(0)->text(3), QStringLiteral("Blue rotary"));
    EXPECT_EQ(window.group_tab().rows().begin()->first, 2);  // the row id keeps the position: g2
    // Groups 0 and 3 were selected and neither is shown now. A hidden group does not stay selected
    // out of sight, where a command could still reach it.
    EXPECT_TRUE(window.selected().empty());

    window.group_tab().ui().search_var->set(QString::number(red_id));
    // At least one row and not exactly one, because the digits of the ID may also occur in what
    // the search reads of another group. The next check makes sure that the wanted group is among
    // the rows.
    ASSERT_GE(window.group_tab().ui().group_tree->topLevelItemCount(), 1);
    EXPECT_TRUE(window.group_tab().rows().contains(3));

    window.group_tab().ui().search_var->set(QStringLiteral("ZZZ"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 0);
    EXPECT_TRUE(window.group_tab().ui().list_empty_label->isVisible());
    EXPECT_EQ(plain(window.group_tab().ui().list_empty_label->text()),
              QStringLiteral("「ZZZ」に一致するグループはありません。\n「クリア」で全件に戻ります。"));

    // Clearing shows every row; the hidden ones come back unselected.
    window.group_tab().ui().search_var->set(QStringLiteral("red"));
    EXPECT_EQ(window.selected().size(), 0U);
    // Under the filter the red group is the first row, and in the full list it stands at position
    // 3. That it is still selected after the search is cleared shows that the selection follows
    // the group and not the row number.
    window.group_tab().ui().group_tree->topLevelItem(0)->setSelected(true);
    window.group_tab().ui().search_var->set(QString());
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    ASSERT_EQ(window.selected_groups().size(), 1U);
    EXPECT_EQ(window.selected_groups()[0].group_id, red_id);

    // The search entry and the variable are one text; opening another
    // document clears it.
    window.group_tab().ui().search_entry->setText(QStringLiteral("plane"));
    EXPECT_EQ(window.group_tab().ui().search_var->value(), QStringLiteral("plane"));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 2);
    // The search for "plane" is still on when the second document opens. If it stayed, the new
    // mission would come up with two of its four groups and look incomplete.
    open_demo(window);
    EXPECT_EQ(window.group_tab().ui().search_var->value(), QString());
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
}

// Opens the demo with a player in its ground group (the fourth row), which
// cannot be copied.
void open_player_demo(Quorvane& window) {
    // Changes the demo's mission text and packs it into a new archive, which the editor then reads
    // like any other mission. The check in here ends only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    const auto demo = quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes());
    std::string mission = quorvane::text::to_utf8(demo->mission_text());
    // Searches from the end, because the ground group is the last one in the mission text and its
    // unit is the one to change. A group added behind it in the demo would be changed in its
    // place.
    const std::size_t skill = mission.rfind("skill = \"High\"");
    ASSERT_NE(skill, std::string::npos);
    // 14 is the length of the text searched for: 8 characters up to the opening quote and 6 for
    // "High" with its quotes. It has to change together with that text, or part of the old value
    // stays behind.
    mission.replace(skill, 14, "skill = \"Player\"");
    window.set_editor(std::make_shared<quorvane::editor::Editor>(
        quorvane::archive::MissionArchive::from_bytes(quorvane::archive::build_miz_bytes(quorvane_test::T(mission)))));
}

// The label of the operations card that shows `note`.
QLabel* note_label(Quorvane& window, const QString& note) {
    // The label holds the note after wrap_text() has prepared it for line breaks. The note goes
    // through the same function, and plain() then takes the spacing marks out of both sides before
    // they are compared. Null means that no label shows the note; the caller checks for it.
    for (QLabel* candidate : window.group_tab().ui().operations_area->widget()->findChildren<QLabel*>())
        if (plain(candidate->text()) == plain(quorvane::widgets::wrap_text(note))) return candidate;
    return nullptr;
}

TEST(GroupTab, OperationCardReadsTheCoresReasonsInJapanese) {
    // The ground group with a player: its radio cannot be set and it cannot
    // be copied, for reasons the core gives in English.
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    ASSERT_NO_FATAL_FAILURE(open_player_demo(window));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    select_rows(window, {3});
    settle();
    const QString radio = window.group_tab().ui().radio_reason_var->value();
    const QString clone = window.group_tab().ui().clone_reason_var->value();
    // The shown text is the Japanese sentence with the core's English reason after "原文". The
    // literal therefore pins both, and a change of wording in the core shows up here.
    EXPECT_EQ(radio, QStringLiteral("無線の変更は航空機のグループだけに対応しています（原文: Radio editing supports "
                                    "aircraft groups only）"));
    EXPECT_EQ(clone, QStringLiteral("航空機以外のプレイヤー設定があるため複製できません（原文: Player skill outside "
                                    "aircraft cannot be cloned safely）"));

    // Both notes have room for every line, between the rows around them, at
    // the window's usual size and at its smallest.
    QLabel* radio_label = note_label(window, radio);
    QLabel* clone_label = note_label(window, clone);
    ASSERT_NE(radio_label, nullptr);
    ASSERT_NE(clone_label, nullptr);
    QWidget* body = window.group_tab().ui().operations_area->widget();
    // Gives a widget's rectangle in the coordinates of the card's body. Widgets may sit in
    // different containers inside the card, so their own positions could not be compared with each
    // other.
    const auto box = [body](QWidget* widget) { return QRect(widget->mapTo(body, QPoint(0, 0)), widget->size()); };
    // The smaller size matters because a narrower card can break a note into more lines. The
    // labels have to grow with them and push the rows below down.
    for (const QSize size : {QSize(1280, 720), QSize(1040, 700)}) {
        window.root()->resize(size);
        settle();
        SCOPED_TRACE(size.width());
        for (QLabel* label : {radio_label, clone_label}) {
            // heightForWidth() tells how high the wrapped text needs to be at the label's present
            // width. A label lower than that would cut off its last line.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line has its room";
            EXPECT_LE(box(label).right(), body->width()) << "nothing is cut at the right";
        }
        // The card reads from top to bottom as apply button, radio note, rename button, and
        // further down paste button, clone note, delete button. Checking both edges of a note
        // shows that it overlaps neither the row above nor the row below.
        EXPECT_GT(box(radio_label).top(), box(window.group_tab().ui().apply_button).bottom());
        EXPECT_LE(box(radio_label).bottom(), box(window.group_tab().ui().rename_button).top());
        EXPECT_GT(box(clone_label).top(), box(window.group_tab().ui().paste_button).bottom());
        EXPECT_LE(box(clone_label).bottom(), box(window.group_tab().ui().delete_button).top());
    }
    window.root()->resize(1280, 720);
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("group_tab_operation_reasons"));
    quorvane_test::save_screenshot(body, QStringLiteral("group_tab_operation_reasons_card"));
}

// Tries the refused copy twice, first with an empty clipboard and then with one group on it. The
// count before and after shows that a refusal changes nothing in either case.
TEST(GroupTab, CopyOfABlockedGroupIsRefusedAndKeepsTheClipboard) {
    // The demo with a player in the ground group, which cannot be copied.
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    ASSERT_NO_FATAL_FAILURE(open_player_demo(window));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    // Taken from the group's record, so the test compares with the reason the core gives and does
    // not repeat its wording. It must not be empty, or the comparison of the note below would
    // prove nothing.
    const std::string reason = window.group_tab().rows().at(3).clone_block_reason();
    ASSERT_FALSE(reason.empty());

    // The blocked group: copy stays on, duplicate goes off, the note says why.
    select_rows(window, {3});
    EXPECT_TRUE(window.group_tab().ui().copy_button->isEnabled());
    EXPECT_FALSE(window.group_tab().ui().duplicate_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().clone_reason_var->value().toStdString(), quorvane::gui::group_reason_text(reason));

    // Refused with nothing copied: the paste stays off.
    window.group_tab().copy();
    // Stops the test unless one error was shown, because the next line follows the pointer that
    // last() returns.
    ASSERT_EQ(answers->count("error"), 1U);
    EXPECT_EQ(answers->last("error")->title, QStringLiteral("コピーできません"));
    EXPECT_EQ(window.editor()->clipboard_count(), 0U);
    EXPECT_FALSE(window.group_tab().ui().paste_button->isEnabled());

    // Refused after a copy: the clipboard keeps what it held.
    select_rows(window, {0});
    window.group_tab().copy();
    ASSERT_EQ(window.editor()->clipboard_count(), 1U);
    const QString copied = window.ui().status_var->value();
    // Group 1 could be copied alone. Together with the blocked group 3 the whole copy is refused,
    // and the clipboard still counts the one group from before.
    select_rows(window, {1, 3});
    window.group_tab().copy();
    ASSERT_EQ(answers->count("error"), 2U);
    EXPECT_EQ(window.editor()->clipboard_count(), 1U);
    EXPECT_TRUE(window.group_tab().ui().paste_button->isEnabled());
    EXPECT_EQ(window.ui().status_var->value(), copied);
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
}

// Sends the list's keys while a dialog is open and again while a job runs. Nothing may come of
// them, neither through the tab's commands nor through what the tree widget does with a key by
// itself.
TEST(GroupTab, ListKeysDoNothingWhileBlockedAndAreConsumed) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    open_demo(window);
    window.group_tab().ui().group_tree->setFocus();
    select_rows(window, {0});
    // Read before the blockers start, and also used as the job's label. The status line then has
    // the same text while the job runs, so any other text means that a key did something.
    const QString status = window.ui().status_var->value();
    // Each blocker runs the key presses while it holds.
    struct Blocker {
        const char* what;
        // Gets the key presses as a function and calls it while the block holds. The same presses
        // and checks can so run under both kinds of block, although one is a nested call and the
        // other a worker job.
        std::function<void(const std::function<void()>&)> around;
    };
    const Blocker blockers[] = {
        {"modal dialog", [&](const std::function<void()>& body) { window._modal_call([&] { body(); }); }},
        {"job",
         [&](const std::function<void()>& body) {
             // The gate keeps the job running until the key presses are done. The worker reads it
             // by reference, so it must live until the job has ended.
             std::atomic<bool> open{false};
             quorvane::gui::Job<> job;
             job.label = status;  // the status line keeps its text
             job.operation = [&open] {
                 while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
             };
             ASSERT_TRUE(window.jobs().run_job(std::move(job)));
             body();
             // The order counts: the presses come first, then the gate opens, and then the window
             // is waited for. Returning before the job has ended would destroy the gate while the
             // worker still reads it.
             open = true;
             ASSERT_TRUE(wait_idle(window));
         }},
    };
    for (const Blocker& blocker : blockers) {
        SCOPED_TRACE(blocker.what);
        blocker.around([&] {
            // The list's own Ctrl+A would select every row.
            for (const QKeyCombination key : {QKeyCombination(Qt::ControlModifier, Qt::Key_A),
                                              QKeyCombination(Qt::ControlModifier, Qt::Key_C),
                                              QKeyCombination(Qt::ControlModifier, Qt::Key_V),
                                              QKeyCombination(Qt::ControlModifier, Qt::Key_D),
                                              QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::Key_F2)}) {
                QTest::keyClick(window.group_tab().ui().group_tree, key.key(), key.keyboardModifiers());
            }
            // Ctrl+A would have made this 4, and Ctrl+C would have raised the clipboard count
            // below to 1.
            EXPECT_EQ(window.selected().size(), 1U);
            EXPECT_EQ(window.editor()->clipboard_count(), 0U);
            EXPECT_EQ(window.ui().status_var->value(), status);
            EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
        });
    }
    EXPECT_FALSE(window.busy());
}

// Goes through the outcomes of a rename in turn: cancelled, unchanged, refused at the question,
// acknowledged, name taken, and plain. The scripted answers are queued before each call, since the
// prompt takes them as it opens.
TEST(GroupTab, RenameAsksAboutNameReferences) {
    // The demo's mission with a script attachment that names a group.
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    window.set_editor(quorvane_test::demo_naming_a_group_in_a_script());
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);

    // Cancel in the prompt: nothing; the same name: said so, no job.
    select_rows(window, {2});
    // No text has been queued, so the prompt is answered with Cancel. The checks below still find
    // the prompt recorded, with its title and the current name on the second line.
    window.group_tab().operations().rename();
    ASSERT_NE(answers->last("text"), nullptr);
    EXPECT_EQ(answers->last("text")->title, QStringLiteral("グループ名"));
    EXPECT_EQ(answers->last("text")->text, QStringLiteral("新しい名前\nBlue rotary"));
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
    answers->texts.push_back(QStringLiteral("Blue rotary"));
    window.group_tab().operations().rename();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("名前は変更されていません。ミッション・履歴はそのままです。"));
    // The unchanged name is noticed before a job is started, so there is nothing to wait for and
    // the status can be read at once.
    EXPECT_FALSE(window.busy());

    // A script names the group: the question; No keeps everything.
    answers->texts.push_back(QStringLiteral("Blue helo"));
    answers->yes_no.push_back(false);
    window.group_tab().operations().rename();
    // The references are looked for in a job, and the question comes up when it has finished.
    // Without the wait, last("yes_no") could still be null.
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(answers->last("yes_no"), nullptr);
    EXPECT_EQ(answers->last("yes_no")->title, QStringLiteral("参照が残る名前の変更"));
    EXPECT_TRUE(answers->last("yes_no")->text.contains(QStringLiteral("スクリプトファイル（.lua）: 1 件")))
        << answers->last("yes_no")->text.toStdString();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("名前の変更を取り消しました。ミッション・履歴・やり直しはそのままです。"));
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);

    // Yes runs the acknowledged rename as a second job.
    answers->texts.push_back(QStringLiteral("Blue helo"));
    answers->yes_no.push_back(true);
    // The key takes the same path as the direct calls above, with the same prompt and the same
    // question.
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F2);
    // The first wait covers the job that finds the references, the second the acknowledged rename
    // that the answer starts. With one wait the status and the list could be read too early.
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("名前を変更しました。スクリプトやファイル内の参照は更新していません（1 回の履歴）。"));
    ASSERT_EQ(window.group_tab().ui().history_list->count(), 1);
    // The history keeps a note that the scripts were left alone, so the step can be told apart
    // from a plain rename later on.
    EXPECT_TRUE(window.group_tab().ui().history_list->item(0)->text().endsWith(QStringLiteral("(script references not updated)")));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItem(2)->text(3), QStringLiteral("Blue helo"));
    EXPECT_EQ(window.selected().size(), 1U);

    // A name another group has: the general failure path with the English text.
    const std::size_t errors = answers->count("error");
    answers->texts.push_back(QStringLiteral("Red ground"));
    window.group_tab().operations().rename();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(answers->count("error"), errors + 1);
    EXPECT_TRUE(answers->last("error")->text.contains(QStringLiteral("Group name is already in use")));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));

    // A plain rename.
    select_rows(window, {0});
    answers->texts.push_back(QStringLiteral("Blue trainer"));
    window.group_tab().operations().rename();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループ名を変更しました。"));
    // Two steps in all: the acknowledged rename and this one. The cancelled, unchanged, declined
    // and refused attempts left none.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 2);
}

// Opens the menu in the ways a user can and checks two things each time: which groups are selected
// afterwards and what the menu offers. The menu is closed between the cases, because a non-null
// context_menu() stands for "a menu was opened".
TEST(GroupTab, ContextMenusByMouseAndKeyboard) {
    Quorvane window;
    script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();

    // No mission: a right click shows no menu.
    const QPoint inside(20, 20);
    {
        // A scroll area gets its context menu events through the viewport, so the event is sent
        // there and not to the tree. It needs the position twice, in viewport coordinates and on
        // the screen.
        QContextMenuEvent click(QContextMenuEvent::Mouse, inside, window.group_tab().ui().group_tree->viewport()->mapToGlobal(inside));
        QApplication::sendEvent(window.group_tab().ui().group_tree->viewport(), &click);
    }
    EXPECT_TRUE(window.group_tab().context_menu().isNull());

    open_demo(window);
    settle();
    // Empty space with nothing selected: the group-add and paste entries.
    const QPoint below(20, window.group_tab().ui().group_tree->viewport()->height() - 5);
    {
        QContextMenuEvent click(QContextMenuEvent::Mouse, below, window.group_tab().ui().group_tree->viewport()->mapToGlobal(below));
        QApplication::sendEvent(window.group_tab().ui().group_tree->viewport(), &click);
    }
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    EXPECT_EQ(entries(window.group_tab().context_menu()),
              (std::vector<QString>{QStringLiteral("グループを追加…"), QStringLiteral("貼り付け\tCtrl+V (off)")}));
    close_menu(window);

    // Three selected; a right click on one of them keeps the three.
    select_rows(window, {0, 1, 2});
    // visualItemRect() gives the rectangle in viewport coordinates, so its centre can go into the
    // event as it is and be mapped to the screen from the viewport.
    const QRect second = window.group_tab().ui().group_tree->visualItemRect(window.group_tab().ui().group_tree->topLevelItem(1));
    {
        QContextMenuEvent click(QContextMenuEvent::Mouse, second.center(),
                                window.group_tab().ui().group_tree->viewport()->mapToGlobal(second.center()));
        QApplication::sendEvent(window.group_tab().ui().group_tree->viewport(), &click);
    }
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    EXPECT_EQ(window.selected().size(), 3U);
    const std::vector<QString> group_menu = entries(window.group_tab().context_menu());
    ASSERT_GE(group_menu.size(), 3U);
    // The first entry is a title and not a command. It is disabled and tells how many groups the
    // menu is about; for a single group it shows the name.
    EXPECT_EQ(group_menu[0], QStringLiteral("3 グループ (off)"));
    EXPECT_EQ(group_menu[1], QStringLiteral("-"));
    EXPECT_EQ(group_menu[2], QStringLiteral("地図で表示"));
    // The further entries are looked up by their text and not by their place, so new entries
    // between them do not break the test. The rename is listed but off, as three groups are
    // selected.
    EXPECT_NE(std::find(group_menu.begin(), group_menu.end(), QStringLiteral("複製\tCtrl+D")), group_menu.end());
    EXPECT_NE(std::find(group_menu.begin(), group_menu.end(), QStringLiteral("名前を変更…\tF2 (off)")), group_menu.end());
    EXPECT_NE(std::find(group_menu.begin(), group_menu.end(), QStringLiteral("グループを削除…\tDelete")),
              group_menu.end());
    ASSERT_NE(entry(window.group_tab().context_menu(), QStringLiteral("ユニット")), nullptr);
    EXPECT_NE(entry(window.group_tab().context_menu(), QStringLiteral("ユニット"))->menu(), nullptr);
    // An entry does what its button does.
    entry(window.group_tab().context_menu(), QStringLiteral("コピー"))->trigger();
    // The text is the one the copy command writes, now with a count of three, so the entry worked
    // on the whole selection and not just on the row that was clicked.
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("3 グループをコピーしました。同一ミッション内で貼り付けできます。"));
    close_menu(window);

    // On an unselected row: it becomes the only selection.
    const QRect last = window.group_tab().ui().group_tree->visualItemRect(window.group_tab().ui().group_tree->topLevelItem(3));
    {
        QContextMenuEvent click(QContextMenuEvent::Mouse, last.center(),
                                window.group_tab().ui().group_tree->viewport()->mapToGlobal(last.center()));
        QApplication::sendEvent(window.group_tab().ui().group_tree->viewport(), &click);
    }
    ASSERT_EQ(window.selected_groups().size(), 1U);
    EXPECT_EQ(window.selected_groups()[0].name, U"Red ground");
    EXPECT_EQ(entries(window.group_tab().context_menu())[0], QStringLiteral("Red ground (off)"));
    close_menu(window);

    // Shift+F10 on the focused selected row: the same selection, the menu
    // below that row, 24 pixels in.
    select_rows(window, {0, 1});
    // NoUpdate moves the current row without touching the selection. A plain setCurrentItem()
    // would select row 1 alone, and the case of two selected rows could not be tested.
    window.group_tab().ui().group_tree->setCurrentItem(window.group_tab().ui().group_tree->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    EXPECT_EQ(window.selected().size(), 2U);
    EXPECT_EQ(entries(window.group_tab().context_menu())[0], QStringLiteral("2 グループ (off)"));
    const QRect row = window.group_tab().ui().group_tree->visualItemRect(window.group_tab().ui().group_tree->topLevelItem(1));
    // QRect::bottom() is the last pixel inside the row, so one more gives the first pixel below
    // it. A row that starts at 40 and is 20 high has its bottom at 59, and the menu belongs at 60.
    const QPoint expected = window.group_tab().ui().group_tree->viewport()->mapToGlobal(QPoint(row.left() + 24, row.bottom() + 1));
    // Allows two pixels in x and y together, so a small shift in how the platform places the popup
    // does not fail the test.
    EXPECT_LE((window.group_tab().context_menu()->pos() - expected).manhattanLength(), 2)
        << window.group_tab().context_menu()->pos().x() << "," << window.group_tab().context_menu()->pos().y();
    close_menu(window);

    // The menu key on a focused row that is not selected selects it alone.
    window.group_tab().ui().group_tree->setCurrentItem(window.group_tab().ui().group_tree->topLevelItem(2), 0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Menu);
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    ASSERT_EQ(window.selected_groups().size(), 1U);
    EXPECT_EQ(window.selected_groups()[0].name, U"Blue rotary");
    close_menu(window);

    // While a modal dialog is open nothing happens, and the key is consumed.
    window._modal_call([&] {
        QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_TRUE(window.group_tab().context_menu().isNull());
    });
}

// A paste selects two groups that the user never clicked. Reaching the list by Tab and opening the
// menu by key or mouse must not shrink that pair to the current row.
TEST(GroupTab, MenusAfterAPasteKeepThePastedGroups) {
    Quorvane window;
    script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    window.root()->activateWindow();
    // Tab moves the focus only in an active window, and QApplication::focusWidget() is null
    // without one. Activation may come later than the request, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    open_demo(window);
    select_rows(window, {0, 1});
    window.group_tab().copy();
    window.group_tab().paste();
    ASSERT_TRUE(wait_idle(window));
    // The selectors are copied, so the later comparisons are with the pair as it was right after
    // the paste. Comparing just the count would not notice two other groups.
    const std::vector<quorvane::editor::Selector> pasted = window.selected();
    ASSERT_EQ(pasted.size(), 2U);

    // Into the list by Tab, then Shift+F10: the pasted pair stays selected.
    window.group_tab().ui().search_entry->setFocus();
    settle();
    // Search, クリア, the group-add button, the list.
    QTest::keyClick(window.group_tab().ui().search_entry, Qt::Key_Tab);
    // Each further key goes to the widget that has the focus now, as it would from a real
    // keyboard. Sending it to the search entry again would not walk any further.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.group_tab().ui().group_tree);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    EXPECT_EQ(window.selected(), pasted);
    EXPECT_EQ(entries(window.group_tab().context_menu())[0], QStringLiteral("2 グループ (off)"));
    close_menu(window);

    // A right click on the second of the pair keeps both.
    const int second = window.group_tab().ui().group_tree->indexOfTopLevelItem(window.group_tab().ui().group_tree->currentItem()) + 1;
    const QRect row = window.group_tab().ui().group_tree->visualItemRect(window.group_tab().ui().group_tree->topLevelItem(second));
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(),
                            window.group_tab().ui().group_tree->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(window.group_tab().ui().group_tree->viewport(), &click);
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    EXPECT_EQ(window.selected(), pasted);
    close_menu(window);
}

// Does the work of the tab without the mouse: reaching the list, selecting, copying, pasting, and
// renaming through the menu. Last come the operations, which also have to be reachable by Tab.
TEST(GroupTab, KeyboardOnlyUse) {
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    open_demo(window);

    // Tab walks the group tab in order; disabled buttons are skipped.
    window.group_tab().ui().search_entry->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), window.group_tab().ui().search_entry);
    // Keeps the starting widget too, so four presses of Tab give five entries and visited[1] is
    // where the first press led.
    std::vector<QWidget*> visited = {QApplication::focusWidget()};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(QApplication::focusWidget(), nullptr) << i;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(visited[0], window.group_tab().ui().search_entry);
    // The clear button is told by its text, while the other stops are compared with the widgets
    // the tab exposes.
    EXPECT_EQ(qobject_cast<QPushButton*>(visited[1])->text(), QStringLiteral("クリア"));
    EXPECT_EQ(visited[2], window.group_tab().ui().group_add_button);
    EXPECT_EQ(visited[3], window.group_tab().ui().group_tree);
    EXPECT_EQ(visited[4], window.group_tab().ui().history_list);

    // In the list: arrows select, Ctrl+A selects every row shown, Ctrl+C
    // copies, Ctrl+V pastes.
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Down);
    EXPECT_EQ(window.selected().size(), 1U);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.selected().size(), 4U);
    // Moving with a plain arrow drops the four selected rows for a single one. That is why the
    // copy below reports one group and the paste raises the list from 4 to 5.
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Down);
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(window.ui().status_var->value().startsWith(QStringLiteral("1 グループをコピーしました。")));
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 5);

    // Shift+F10, then the keyboard in the menu: Down to the first enabled
    // entry after the title ("地図で表示"), Down again to the rename, Return
    // triggers it.
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    QMenu* menu = window.group_tab().context_menu();
    EXPECT_TRUE(menu->isVisible());
    // The prompt opens while Return is being handled, so the answer has to be queued before the
    // keys are sent. Otherwise the rename would count as cancelled.
    answers->texts.push_back(QStringLiteral("Pasted by keys"));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループ名を変更しました。"));
    // The pasted group was the selected one when the menu opened. Its new name shows that the menu
    // acted on it and that it is still selected after the edit.
    EXPECT_EQ(window.selected_groups().at(0).name, U"Pasted by keys");

    // The operations are reached by Tab as well.
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    // The order is checked from here on: unit, modulation, apply, presets. All four have to be
    // enabled for it to hold, since Tab passes over a disabled widget.
    window.group_tab().ui().frequency_entry->setFocus();
    std::vector<QWidget*> operations = {QApplication::focusWidget()};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(QApplication::focusWidget(), nullptr) << i;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        operations.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(operations[1], window.group_tab().ui().unit_box);
    EXPECT_EQ(operations[2], window.group_tab().ui().modulation_box);
    EXPECT_EQ(operations[3], window.group_tab().ui().apply_button);
    EXPECT_EQ(operations[4], window.group_tab().ui().radio_preset_button);  // a plane group: the presets are on
}

// A second way to block a copy, through a field in the group instead of a player. It checks the
// mixed selection and goes through the button, where the player test calls copy() directly.
TEST(GroupTab, AGroupThatCannotBeClonedIsRefusedWithItsReason) {
    // The demo with a script field in the ground group.
    const auto demo = quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes());
    std::string mission = quorvane::text::to_utf8(demo->mission_text());
    const std::string name = "name = \"Red ground\",";
    const auto at = mission.find(name);
    ASSERT_NE(at, std::string::npos);
    // The searched text ends with the comma, so the new field lands between two fields of the same
    // table: name = "Red ground", script = "x", and then what followed. The mission stays readable
    // as Lua.
    mission.insert(at + name.size(), " script = \"x\",");
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane_test::make_editor(mission)));
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    const std::string reason = window.group_tab().rows().at(3).clone_block_reason();
    ASSERT_FALSE(reason.empty());

    // Something on the clipboard first: the refusal keeps it.
    select_rows(window, {0});
    window.group_tab().copy();
    ASSERT_TRUE(window.group_tab().ui().paste_button->isEnabled());

    // The blocked group with another whose reason is empty: the note shows
    // the one reason, duplicate is off, copy is on and refused.
    select_rows(window, {0, 3});
    // Group 0 gives no reason and group 3 gives one. The note shows that one by itself, with
    // nothing added for the group that could be cloned.
    EXPECT_EQ(window.group_tab().ui().clone_reason_var->value().toStdString(), quorvane::gui::group_reason_text(reason));
    EXPECT_FALSE(window.group_tab().ui().duplicate_button->isEnabled());
    EXPECT_TRUE(window.group_tab().ui().copy_button->isEnabled());
    // Read before the refused copy, so the comparison shows that the message of the earlier,
    // successful copy is left standing.
    const QString status = window.ui().status_var->value();
    window.group_tab().ui().copy_button->click();
    ASSERT_NE(answers->last("error"), nullptr);
    EXPECT_EQ(answers->last("error")->title, QStringLiteral("コピーできません"));
    EXPECT_FALSE(answers->last("error")->text.isEmpty());
    EXPECT_EQ(window.ui().status_var->value(), status);
    EXPECT_EQ(window.editor()->clipboard_count(), 1U);
    EXPECT_TRUE(window.group_tab().ui().paste_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
}

// Holds a job open and checks the tab during and after it. In contrast to the test of the list
// keys, it also looks at the buttons, at the keys that open the menu, and at whether the tab comes
// back afterwards.
TEST(GroupTab, KeysAndMenusDoNothingWhileAJobRuns) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_demo(window);
    select_rows(window, {0});
    // Declared before the job and opened by hand below, so the checks run while the worker is
    // certainly still busy. It has to outlive the job, which the wait after opening it ensures.
    std::atomic<bool> open_gate{false};
    quorvane::gui::Job<> job;
    job.operation = [&open_gate] {
        while (!open_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    for (QPushButton* made : {window.group_tab().ui().apply_button, window.group_tab().ui().copy_button, window.group_tab().ui().duplicate_button, window.group_tab().ui().rename_button})
        EXPECT_FALSE(made->isEnabled()) << made->text().toStdString();
    // While a job runs, the note by the delete button gives the job as the reason, although a
    // group is selected. The usual note is back after the job, as the last check shows.
    EXPECT_EQ(window.group_tab().ui().delete_reason_var->value(), QStringLiteral("別の処理が終わってから操作してください。"));
    const QString status = window.ui().status_var->value();
    window.group_tab().ui().group_tree->setFocus();
    for (const auto& [key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_C, Qt::ControlModifier},
             {Qt::Key_V, Qt::ControlModifier},
             {Qt::Key_D, Qt::ControlModifier},
             {Qt::Key_A, Qt::ControlModifier},
             {Qt::Key_F2, Qt::NoModifier},
             {Qt::Key_F10, Qt::ShiftModifier},
             {Qt::Key_Menu, Qt::NoModifier}})
        QTest::keyClick(window.group_tab().ui().group_tree, key, modifiers);
    EXPECT_EQ(window.ui().status_var->value(), status);
    EXPECT_EQ(window.selected().size(), 1U);
    EXPECT_TRUE(window.group_tab().context_menu().isNull());
    // No dialog at all came up, not even the rename prompt that F2 opens when the window is idle.
    EXPECT_TRUE(answers->shown.empty());
    open_gate = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(window.group_tab().ui().copy_button->isEnabled());
    EXPECT_EQ(window.group_tab().ui().delete_reason_var->value(),
              QStringLiteral("削除前に参照を検査します。ID で参照されているグループは削除できません。"));
}

TEST(GroupTab, RevealSelectsTheTabsThatHoldAWidget) {
    Quorvane window;
    script_hooks(window);
    // Both levels start on a different tab, so the test fails if reveal() switches just one of
    // them. The window is never shown, so the call must work on hidden widgets as well.
    window.ui().notebook->setCurrentIndex(3);
    window.group_tab().ui().inspector->setCurrentIndex(2);
    window.group_tab().reveal(window.group_tab().ui().copy_button);
    EXPECT_EQ(window.ui().notebook->currentIndex(), 0);
    EXPECT_EQ(window.group_tab().ui().inspector->currentIndex(), 0);
}

// What the list, its records, the edit history and the map show is what
// views filled anew from the editor's state show.
void expect_shows_the_state(Quorvane& window) {
    namespace group_list = quorvane::group_list;
    namespace map_view = quorvane::map_view;
    const quorvane::editor::Editor& open = *window.editor();
    const std::vector<quorvane::editor::GroupInfo>& groups = open.groups();
    // The names as the list shows them and as the search reads them. The list rows and the map
    // labels below both use them, so the two views are compared on the same basis.
    const auto names = group_list::list_names(open);
    // Built with the search text that is set at the moment, so the comparison also holds while a
    // filter hides rows.
    const std::vector<group_list::Row> rows = group_list::rows(
        groups, window.group_tab().ui().search_var->value().toStdU32String(), names->shown, names->search);
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    ASSERT_EQ(static_cast<std::size_t>(tree->topLevelItemCount()), rows.size());
    const auto& records = window.group_tab().rows();
    ASSERT_EQ(records.size(), rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        SCOPED_TRACE(at);
        const QTreeWidgetItem* item = tree->topLevelItem(static_cast<int>(at));
        // Column 0 carries the group's position in the editor under UserRole, and that number is
        // also the key of the tab's rows. A row kept from before a delete could show the right
        // text and still point at the wrong group.
        EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), static_cast<int>(rows[at].index));
        for (std::size_t column = 0; column < group_list::COLUMN_COUNT; ++column) {
            EXPECT_EQ(item->text(static_cast<int>(column)), QString::fromStdString(rows[at].values[column]));
            if (!rows[at].name_key.empty()) {
                EXPECT_TRUE(item->toolTip(static_cast<int>(column)).contains(QString::fromStdString(rows[at].name_key)));
            }
        }
        const auto record = records.find(static_cast<int>(rows[at].index));
        ASSERT_NE(record, records.end());
        // The whole record is compared with the editor's group and not just the columns, because
        // the commands work from the records. A stale copy would not be visible in the list.
        EXPECT_TRUE(record->second == groups[rows[at].index]);
    }
    const std::vector<std::string> labels = open.history();
    // The history list shows the last 100 steps. With 130 labels first is 30, so its row 0 is
    // compared with label 30; with up to 100 labels first is 0 and they are all compared.
    const std::size_t first = labels.size() > 100 ? labels.size() - 100 : 0;
    QListWidget* history = window.group_tab().ui().history_list;
    ASSERT_EQ(static_cast<std::size_t>(history->count()), labels.size() - first);
    for (std::size_t at = first; at < labels.size(); ++at)
        EXPECT_EQ(history->item(static_cast<int>(at - first))->text(), QString::fromStdString(labels[at]));
    EXPECT_FALSE(history->selectionModel()->hasSelection());

    map_view::SceneOptions options;
    // The scene has to be built with the window's selection and shown names, or it would differ
    // from the map's own for that reason alone.
    options.selected = window.selected();
    options.group_name = [&](const quorvane::editor::GroupInfo& group) { return names->shown.shown(group); };
    const map_view::Scene built = map_view::build_scene(open, options);
    const map_view::Scene& scene = window.part<quorvane::gui::MapHost>().ui().map_view->scene();
    EXPECT_EQ(scene.hidden, built.hidden);
    EXPECT_EQ(scene.bounds, built.bounds);
    EXPECT_EQ(scene.zone_note, built.zone_note);
    ASSERT_EQ(scene.items.size(), built.items.size());
    for (std::size_t at = 0; at < built.items.size(); ++at) {
        const map_view::MapItem& shown = scene.items[at];
        const map_view::MapItem& made = built.items[at];
        // Compared field by field in one condition, with the index printed on failure. A field
        // that is added to MapItem has to be added here as well, or a stale value in it goes
        // unnoticed.
        EXPECT_TRUE(shown.kind == made.kind && shown.key == made.key && shown.x == made.x && shown.y == made.y &&
                    shown.label == made.label && shown.name_key == made.name_key && shown.coalition == made.coalition &&
                    shown.category == made.category && shown.units == made.units && shown.route == made.route &&
                    shown.radius == made.radius && shown.vertices == made.vertices && shown.box == made.box)
            << at;
    }
}

// Edits of every kind through the window on a real mission (a rename, a
// move, a country's name changed, a group deleted, a rename while a search
// hides rows), then undone and redone: after each the list, its records, the
// history and the map show what views filled anew show, though the window
// takes over what each change left alone.
TEST(GroupTabRealMissions, AfterEveryEditTheViewsShowWhatViewsFilledAnewShow) {
    namespace editor = quorvane::editor;
    const fs::path path = real_mission("ret-sinai-quasar.miz");
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1440, 900});
    window.root()->show();
    auto opened = std::make_shared<editor::Editor>(editor::Editor::open(path));
    window.set_editor(opened);
    settle();
    // The steps below use groups by position, up to 90. The check keeps those numbers in range.
    ASSERT_GE(opened->groups().size(), 100U);
    ASSERT_NO_FATAL_FAILURE(expect_shows_the_state(window));
    // Looks the selector up when it is called, so a position means the group that stands there in
    // the present state, after the edits and undos so far.
    const auto group_at = [&](std::size_t at) { return editor::GroupRef(opened->groups()[at].selector); };
    // Runs one change as a job of the window, the same way its own commands do, and waits for it.
    // Because it waits, a step may pass a change that refers to its own local variables.
    const auto edit = [&](std::function<void(editor::Editor&)> change) {
        window.edit(
            [opened, change] {
                change(*opened);
                return std::any(1);
            },
            QString());
        ASSERT_TRUE(wait_idle(window));
        // The text after << is evaluated only when the check fails. That matters here, because
        // last("error") is null as long as no error has been shown.
        ASSERT_EQ(answers->count("error"), 0U) << answers->last("error")->text.toStdString();
    };
    // The country of a group, renamed wherever the mission names it.
    const std::string country = quorvane::text::to_utf8(opened->groups()[40].country);
    const auto rename_country = [country](editor::Editor& document) {
        std::string text = document.text().to_bytes();
        const std::string from = "[\"name\"] = \"" + country + "\"";
        const std::string to = "[\"name\"] = \"" + country + " renamed\"";
        std::size_t replaced = 0;
        // The search goes on behind the text just put in, and the closing quote in the searched
        // text keeps it from matching "... renamed". Both together make sure that a place is
        // changed once and that the loop ends.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
            ++replaced;
        }
        // The exception makes the job fail, and edit() then stops the test on the counted error.
        // Without it the step would pass without having changed anything.
        if (replaced == 0) throw std::runtime_error("no country name to change");
        // The new text is committed as one step with its own label, so the undo treats this change
        // like the other edits.
        document.commit_members({{quorvane::Text(U"mission"), quorvane::text::from_utf8(text)}}, "Rename country");
    };
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The order matters. The edits are undone and redone partly with the search on and partly
    // without it, and the last edit comes while one undone step is still waiting to be redone.
    const std::vector<Step> steps = {
        {"rename the selected group",
         [&] {
             select_rows(window, {5});
             edit([&](editor::Editor& document) { editor::rename_group(document, group_at(5), U"Renamed far", true); });
         }},
        {"move a group",
         [&] {
             const std::vector<editor::GroupRef> moved{group_at(90)};
             edit([&](editor::Editor& document) {
                 quorvane::spatial::translate_groups(document, moved, mpz_class(500), mpz_class(-300));
             });
         }},
        {"rename a country", [&] { edit(rename_country); }},
        {"delete a group",
         [&] {
             // Position 60 lies before the group that was moved, so the groups behind it shift
             // down by one. Rows that are kept have to get their new positions.
             const std::vector<editor::GroupRef> gone{group_at(60)};
             edit([&](editor::Editor& document) {
                 quorvane::crud::delete_groups(document, gone, true, document.text());
             });
         }},
        {"rename while a search hides rows",
         [&] {
             // The country is now called by its old name with " renamed" behind it, which still
             // contains the old name. The search therefore finds rows, and the check on the next
             // line makes sure of it.
             window.group_tab().ui().search_var->set(QString::fromStdString(country));
             ASSERT_GT(window.group_tab().ui().group_tree->topLevelItemCount(), 0);
             // The rows are ordered by position, so the first key is the smallest one shown. It is
             // a position in the full list and can be used for group_at() although the other rows
             // are hidden.
             const int shown = window.group_tab().rows().begin()->first;
             edit([&](editor::Editor& document) {
                 editor::rename_group(document, group_at(static_cast<std::size_t>(shown)), U"Found by search", true);
             });
         }},
        {"undo", [&] { window.flows().undo(); ASSERT_TRUE(wait_idle(window)); }},
        {"undo again", [&] { window.flows().undo(); ASSERT_TRUE(wait_idle(window)); }},
        {"clear the search", [&] { window.group_tab().ui().search_var->set(QString()); }},
        {"undo a third time", [&] { window.flows().undo(); ASSERT_TRUE(wait_idle(window)); }},
        {"redo", [&] { window.flows().redo(); ASSERT_TRUE(wait_idle(window)); }},
        {"redo again", [&] { window.flows().redo(); ASSERT_TRUE(wait_idle(window)); }},
        {"rename the group renamed first",
         [&] {
             // Position 5 lies before the deleted group and still means the group of the first
             // step. The edit replaces the step that had been undone and not redone.
             select_rows(window, {5});
             edit([&](editor::Editor& document) { editor::rename_group(document, group_at(5), U"Renamed twice", true); });
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.run());
        settle();
        ASSERT_NO_FATAL_FAILURE(expect_shows_the_state(window));
    }
    // Five edits, three undos and two redos leave 4 steps, and the last rename makes it 5. The
    // undone rename under the search is not counted, because a new edit drops what could still be
    // redone.
    EXPECT_EQ(opened->history().size(), 5U);
}

// The largest real missions: the list fills, search finds by ID and by a
// mixed-case name, copy and paste of two groups adds two rows, undo removes
// them. Prints the time from the loaded editor to the list shown.
TEST(GroupTabRealMissions, ListSearchCopyPasteUndo) {
    for (const char* name : {"jtf-kola-statics.miz", "ret-sinai-quasar.miz"}) {
        SCOPED_TRACE(name);
        const fs::path path = real_mission(name);
        // Goes on with the next mission where GTEST_SKIP would leave the test, so one absent file
        // does not keep the other from being tested.
        if (!fs::exists(path)) {
            std::cout << "skipped: no " << path << "\n";
            continue;
        }
        Quorvane window;
        auto answers = script_hooks(window);
        quorvane::gui::detail::_place(window.root(), {1920, 1080});
        window.root()->show();
        settle();
        // The mission is read before the clock starts. The printed time covers set_editor() and
        // the events after it, that is filling the views but not loading the file.
        auto opened = std::make_shared<quorvane::editor::Editor>(quorvane::editor::Editor::open(path));
        QElapsedTimer clock;
        clock.start();
        window.set_editor(opened);
        settle();
        const qint64 shown_ms = clock.elapsed();
        const int count = static_cast<int>(opened->groups().size());
        std::cout << name << ": " << count << " groups listed " << shown_ms << " ms after the load\n";
        ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), count);
        ASSERT_GE(count, 3);

        // A group with an ID, searched by it; a name searched in swapped case.
        const quorvane::editor::GroupInfo& probe = opened->groups()[static_cast<std::size_t>(count / 2)];
        ASSERT_TRUE(probe.group_id.has_value());
        window.group_tab().ui().search_var->set(QString::number(*probe.group_id));
        bool by_id = false;
        // Looks through the rows for the group's selector and does not expect a single hit,
        // because in a large mission the digits of an ID can match other groups too.
        for (const auto& [index, group] : window.group_tab().rows()) by_id = by_id || group.selector == probe.selector;
        EXPECT_TRUE(by_id);
        QString swapped;
        // Characters without case, such as digits and hyphens, come out as they were, so "Alpha-1"
        // turns into "aLPHA-1". The search must still find the group.
        for (const QChar c : QString::fromStdU32String(probe.name))
            swapped += c.isUpper() ? c.toLower() : c.toUpper();
        window.group_tab().ui().search_var->set(swapped);
        bool by_name = false;
        for (const auto& [index, group] : window.group_tab().rows()) by_name = by_name || group.selector == probe.selector;
        EXPECT_TRUE(by_name) << swapped.toStdString();
        // The search is cleared before the copy. The loop below reads rows().at(i) for positions
        // counted from 0, and at() throws for a group that is filtered out.
        window.group_tab().ui().search_var->set(QString());
        ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), count);

        if (std::string(name) == "jtf-kola-statics.miz")
            quorvane_test::save_screenshot(window.root(), QStringLiteral("group_tab_kola"));

        // Two groups that can be copied.
        std::vector<int> rows;
        // Takes the first two groups that give no reason against cloning and stops there. A real
        // mission may hold blocked ones, and a single one of those would have the whole copy
        // refused.
        for (int i = 0; i < count && rows.size() < 2; ++i)
            if (window.group_tab().rows().at(i).clone_block_reason().empty()) rows.push_back(i);
        ASSERT_EQ(rows.size(), 2U);
        select_rows(window, rows);
        window.group_tab().copy();
        ASSERT_EQ(answers->count("error"), 0U) << answers->last("error")->text.toStdString();
        window.group_tab().paste();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループを貼り付けました。"));
        EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), count + 2);
        EXPECT_EQ(window.selected().size(), 2U);
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), count);
        // The paste was the only step, so after the undo the history is empty again and the list
        // is back at the mission's own count.
        EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
    }
}

}  // namespace

}  // namespace gui_groups_test
