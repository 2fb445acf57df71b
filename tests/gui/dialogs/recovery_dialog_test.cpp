// The recovery dialog: its rows, the buttons and note that follow the
// selection and the busy state, the discard question, forgetting an entry,
// closing once; and its screenshot with two copies, one of them damaged.
#include "quorvane/gui/dialogs/recovery_dialog.hpp"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <ctime>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "support/scoped_env.hpp"

namespace recovery_dialog_test {

using quorvane::recovery::RecoveryEntry;
using quorvane::recovery_dialog::Actions;
using quorvane::recovery_dialog::RecoveryDialog;

// Each call builds equal entries afresh, so the tests can compare against a new copy instead of
// keeping the one they gave to the dialog.
std::vector<RecoveryEntry> two_entries() {
    RecoveryEntry good;
    good.folder = "/data/Quorvane/recovery";
    good.path = good.folder / (std::string(64, 'a') + "-" + std::string(32, 'b') + ".qvnrecovery");
    // UTF-8 bytes of the name expected in the first row. A hex escape runs on through any
    // following hex digit, so the space and the dot also serve to end the ones before them.
    good.source_path = "/missions/\xE4\xBD\x9C\xE6\x88\xA6 \xE5\x8C\x97.miz";
    good.source_sha256 = std::string(64, 'c');
    good.source_size = 1234;
    good.created_utc = "2026-01-31T00:05:09Z";
    good.member_count = 2;
    good.session = std::string(32, 'b');
    RecoveryEntry damaged;
    damaged.folder = good.folder;
    damaged.path = good.folder / "broken.qvnrecovery";
    // The damaged entry has only its folder, path and problem set; the source, time and session
    // stay at their defaults, and the row has to cope with that.
    damaged.problem = "The recovery file is damaged or unreadable.";
    return {good, damaged};
}

// Carries traffic both ways: the test sets answer and busy, and the callbacks fill in the rest.
// The callbacks keep a reference to it, so it is declared before the dialog in each test and
// outlives it.
struct Recorded {
    std::vector<RecoveryEntry> restored;
    std::vector<RecoveryEntry> discarded;
    int asked = 0;
    bool answer = false;
    bool busy = false;
    int closed = 0;
};

Actions actions_of(Recorded& recorded) {
    Actions actions;
    actions.restore = [&recorded](const RecoveryEntry& e) { recorded.restored.push_back(e); };
    actions.discard = [&recorded](const RecoveryEntry& e) { recorded.discarded.push_back(e); };
    // Stands in for the question box. The wording is checked on every call, so any discard that
    // asks something else fails here.
    actions.ask = [&recorded](QWidget*, const QString& title, const QString& text) {
        ++recorded.asked;
        EXPECT_EQ(title, QStringLiteral("復旧ファイルを破棄"));
        EXPECT_EQ(text, QStringLiteral("選んだ復旧ファイルを完全に削除します。元に戻せません。\n破棄しますか？（既定は「いいえ」）"));
        return recorded.answer;
    };
    actions.busy = [&recorded] { return recorded.busy; };
    actions.closed = [&recorded] { ++recorded.closed; };
    return actions;
}

TEST(RecoveryDialog, RowsButtonsAndNoteFollowTheSelection) {
    // POSIX reverses the sign, so JST-9 means nine hours ahead of UTC. The entry made at 00:05:09
    // UTC must then be listed as 09:05; tzset makes the C library pick up the new zone.
    quorvane_test::ScopedVariable tz("TZ", "JST-9");
    ::tzset();
    quorvane::theme::apply();
    Recorded recorded;
    QWidget parent;
    QPointer<RecoveryDialog> dialog = new RecoveryDialog(&parent, two_entries(), actions_of(recorded));
    // Refers to widgets owned by the dialog, so it may be used only until the last settle, which
    // deletes them.
    const RecoveryDialog::Widgets& ui = dialog->ui();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("復旧ファイル"));
    // Having a parent ties its lifetime to that widget, yet it must still open as a window of its
    // own.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(ui.tree->headerItem()->text(0), QStringLiteral("元のファイル"));
    EXPECT_EQ(ui.tree->headerItem()->text(3), QStringLiteral("状態"));
    ASSERT_EQ(ui.tree->topLevelItemCount(), 2);
    const QTreeWidgetItem* first = ui.tree->topLevelItem(0);
    // The row's key is built from its position in the list, e0 and then e1, and is stored as user
    // data on the first column.
    EXPECT_EQ(first->data(0, Qt::UserRole).toString(), QStringLiteral("e0"));
    // Only the file name is shown; the directory part of the source path is dropped.
    EXPECT_EQ(first->text(0), QStringLiteral("作戦 北.miz"));
    EXPECT_EQ(first->text(1), QStringLiteral("2026-01-31 09:05"));
    EXPECT_EQ(first->text(2), QStringLiteral("2"));
    EXPECT_EQ(first->text(3), QStringLiteral("復旧できます"));
    const QTreeWidgetItem* second = ui.tree->topLevelItem(1);
    EXPECT_EQ(second->data(0, Qt::UserRole).toString(), QStringLiteral("e1"));
    // A dash stands in for the source and the time that the damaged entry lacks.
    EXPECT_EQ(second->text(0), QStringLiteral("—"));
    EXPECT_EQ(second->text(1), QStringLiteral("—"));
    EXPECT_EQ(second->text(3), QStringLiteral("利用できません"));

    // The first row is selected: restorable.
    EXPECT_TRUE(ui.restore->isEnabled());
    EXPECT_TRUE(ui.discard->isEnabled());
    EXPECT_TRUE(ui.note->text().isEmpty());
    dialog->show();
    quorvane_test::settle();
    quorvane_test::save_screenshot(dialog, QStringLiteral("recovery_dialog_two_copies"));

    // The damaged row: only discard, with the reading of its problem.
    ui.tree->setCurrentItem(ui.tree->topLevelItem(1));
    // The problem text closes restore but leaves discard open, so a broken copy can still be
    // removed.
    EXPECT_FALSE(ui.restore->isEnabled());
    EXPECT_TRUE(ui.discard->isEnabled());
    EXPECT_EQ(ui.note->text(), QStringLiteral("この復旧ファイルは利用できません: 復旧ファイルが壊れているか、読み取れません"
                                              "（原文: The recovery file is damaged or unreadable.）"));
    quorvane_test::settle();
    // Measured after events have run, because the wrapped height depends on the final width. A
    // smaller height would cut off the long message.
    EXPECT_GE(ui.note->height(), ui.note->heightForWidth(ui.note->width()));
    quorvane_test::save_screenshot(dialog, QStringLiteral("recovery_dialog_damaged_selected"));
    // Called directly to get past the disabled button: the method must refuse a damaged entry by
    // itself.
    dialog->restore();
    EXPECT_TRUE(recorded.restored.empty());
    ui.discard->click();  // answered No
    EXPECT_EQ(recorded.asked, 1);
    EXPECT_TRUE(recorded.discarded.empty());
    recorded.answer = true;
    // The same click now goes through because the answer is read at the moment of asking. Only a
    // yes reaches the discard callback.
    ui.discard->click();
    ASSERT_EQ(recorded.discarded.size(), 1U);
    EXPECT_EQ(recorded.discarded[0].path, two_entries()[1].path);

    // Forgetting an entry removes its row; the rest keep their order.
    dialog->forget(two_entries()[1].path);
    // The entry is matched by its path, taken here from a fresh copy and not from the dialog's own
    // list.
    ASSERT_EQ(ui.tree->topLevelItemCount(), 1);
    ui.tree->setCurrentItem(ui.tree->topLevelItem(0));
    EXPECT_TRUE(ui.note->text().isEmpty());
    ui.restore->click();
    ASSERT_EQ(recorded.restored.size(), 1U);
    // Compares the whole entry, so restore must hand over every field unchanged and not just the
    // path.
    EXPECT_EQ(recorded.restored[0], two_entries()[0]);

    // While a job runs neither button is offered.
    recorded.busy = true;
    // The flag was changed outside the dialog, so the buttons follow only once they are told to
    // ask the busy callback again.
    dialog->update_buttons();
    EXPECT_FALSE(ui.restore->isEnabled());
    EXPECT_FALSE(ui.discard->isEnabled());

    // The close button acts as "後で": closed once, then deleted.
    dialog->close();
    // A second way of closing right after the first must not report again, so the counter stays at
    // 1.
    dialog->later();
    EXPECT_EQ(recorded.closed, 1);
    quorvane_test::settle();
    EXPECT_TRUE(dialog.isNull());
}

// Starts empty, so it also covers a dialog with no selection, where both buttons must be off.
TEST(RecoveryDialog, NewEntriesReplaceTheRows) {
    Recorded recorded;
    QWidget parent;
    // On the stack this time, as the test never closes it. Declared after the parent, it is
    // destroyed first and removes itself from the parent's children, so it is not deleted twice.
    RecoveryDialog dialog(&parent, {}, actions_of(recorded));
    EXPECT_EQ(dialog.ui().tree->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.ui().restore->isEnabled());
    EXPECT_FALSE(dialog.ui().discard->isEnabled());
    std::vector<RecoveryEntry> entries = two_entries();
    // Puts the damaged entry first, so the checks below can tell which entry the dialog selects.
    std::swap(entries[0], entries[1]);
    dialog.set_entries(entries);
    ASSERT_EQ(dialog.ui().tree->topLevelItemCount(), 2);
    // The new first row is selected without any click, and the note and buttons already follow it:
    // restore is off and the problem is explained.
    EXPECT_EQ(dialog.selected()->path, entries[0].path);
    EXPECT_FALSE(dialog.ui().restore->isEnabled());
    EXPECT_FALSE(dialog.ui().note->text().isEmpty());
}

}  // namespace recovery_dialog_test
