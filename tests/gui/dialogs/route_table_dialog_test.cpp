// The route table window over a real route session of a small mission,
// driven through its widgets, its keys and its operations.
#include "quorvane/gui/dialogs/route_table_dialog.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_table_dialog_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_table;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::settle;
using quorvane_test::routes::mission;
using quorvane_test::routes::points;

// Drives the route table window over a generated mission and checks the texts, colours, selection,
// drafts and commits that come out. The tests build an editor, open a session on the plane group
// at GROUP and mostly act through open_table; the last test runs the blocking show_route_dialog
// instead and gets the commit result back from it. Rows are addressed by the key in the first
// column's user role: fixed1 and fixed2 for the locked head, o3 onward for points present at
// opening, n1 for an added one. The editor is declared before its window, so it outlives the
// session that commits into it.
QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The text steps are table keys and the 1s are indexes, so this leads to plane group 1 of blue
// country 1. The missions used here must have a group there.
const editor::Selector GROUP = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};
// A piece of mission table text with exactly one script action, which is what the script question
// later counts as × 1. The trailing comma lets further entries follow it.
const std::string SCRIPT = R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script" } } } },)~";

// Scans the rows for the key and gives nullptr when no row has it. Callers use the result
// directly, so the key must be in the table at that moment. They look the row up again after an
// edit, so nothing depends on an item surviving a redraw.
QTreeWidgetItem* row_of(const RouteTableDialog& dialog, const std::string& key) {
    QTreeWidget* table = dialog.ui().table;
    for (int at = 0; at < table->topLevelItemCount(); ++at)
        if (table->topLevelItem(at)->data(0, Qt::UserRole).toString() == q(key)) return table->topLevelItem(at);
    return nullptr;
}

// Reads the keys from top to bottom, fixed rows included, so one comparison checks both which rows
// exist and their order.
std::vector<std::string> table_keys(const RouteTableDialog& dialog) {
    std::vector<std::string> keys;
    QTreeWidget* table = dialog.ui().table;
    for (int at = 0; at < table->topLevelItemCount(); ++at)
        keys.push_back(table->topLevelItem(at)->data(0, Qt::UserRole).toString().toStdString());
    return keys;
}

// A window over a session of `editor`'s plane group, shown.
std::unique_ptr<RouteTableDialog> open_table(editor::Editor& editor, std::string_view language = "ja") {
    theme::apply();
    auto dialog = std::make_unique<RouteTableDialog>(nullptr, make_session(editor, GROUP, "Edited"), language);
    dialog->show();
    settle();
    return dialog;
}

// Five points make two fixed rows and a tail of three. The generated x values rise by 1000 a
// point: o4 shows 3000 and o5 shows 4000.
TEST(RouteTableDialog, RowsEditorStatesAndChangedRows) {
    editor::Editor ed = make_editor(mission(points(5)));
    auto dialog = open_table(ed);
    EXPECT_EQ(dialog->windowTitle(), q("経路表 — Edited"));
    EXPECT_EQ(table_keys(*dialog), (std::vector<std::string>{"fixed1", "fixed2", "o3", "o4", "o5"}));
    EXPECT_EQ(dialog->ui().count_label->text(), q("経路点: 5 / 最大 500（固定 2 + 末尾 3）"));
    // Fixed rows are grey and read-only; the first tail row is number 3.
    QTreeWidgetItem* fixed = row_of(*dialog, "fixed1");
    EXPECT_EQ(fixed->text(7), q("固定（読み取り専用）"));
    EXPECT_EQ(fixed->background(0).color(), QColor("#ececec"));
    EXPECT_EQ(fixed->foreground(0).color(), QColor("#6b6b6b"));
    EXPECT_EQ(row_of(*dialog, "o3")->text(0), QStringLiteral("3"));
    EXPECT_EQ(row_of(*dialog, "o3")->text(7), q("既存"));

    // One selection with the state line and the editability of the number entries that must follow
    // from it.
    struct Case {
        std::vector<std::string> keys;
        std::string state;  // the editor's state line
        bool editable;
    };
    // Of nothing, a fixed row, two tail rows and a single tail row, just the last opens the
    // entries. That case stands last on purpose: it leaves o4 selected for the checks after the
    // loop.
    for (const Case& c : std::vector<Case>{{{}, "3 行目以降を 1 行選ぶと数値を編集できます。", false},
                                           {{"fixed2"}, "行 1–2 は読み取り専用です。", false},
                                           {{"o3", "o4"}, "複数行を選択中: 削除・移動のみできます。", false},
                                           {{"o4"}, "", true}}) {
        dialog->select_rows(c.keys);
        EXPECT_EQ(dialog->ui().editor_state->text(), q(c.state));
        for (const auto& entry : dialog->ui().row_entries) EXPECT_EQ(entry->isEnabled(), c.editable);
    }
    EXPECT_EQ(dialog->shown_key(), "o4");
    EXPECT_EQ(dialog->ui().row_entries[0]->text(), QStringLiteral("3000"));
    EXPECT_EQ(dialog->ui().alt_type_value->text(), QStringLiteral("BARO"));

    // Typing marks the row at once; typing the original back clears it.
    QLineEdit* x = dialog->ui().row_entries[0];
    // QLineEdit::setText emits textChanged but not textEdited, so the row has to follow changes
    // made by code as well as typed ones.
    x->setText(QStringLiteral("3500"));
    QTreeWidgetItem* edited = row_of(*dialog, "o4");
    EXPECT_EQ(edited->text(2), QStringLiteral("3500"));
    EXPECT_EQ(edited->text(7), q("● 変更"));
    EXPECT_EQ(edited->foreground(0).color(), QColor("#8a4c19"));
    x->setText(QStringLiteral("3000"));
    EXPECT_EQ(row_of(*dialog, "o4")->text(7), q("既存"));
    // A number written differently counts as changed.
    x->setText(QStringLiteral("3000.0"));
    EXPECT_EQ(row_of(*dialog, "o4")->text(7), q("● 変更"));
    // Undo in the editor never reaches into another row.
    dialog->select_rows({"o5"});
    // The same entry widget serves whichever row is selected, so x now holds o5's 4000. An undo
    // that crossed over would bring o4's 3000.0 back here and so into the wrong row's draft.
    QTest::keyClick(x, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(x->text(), QStringLiteral("4000"));
    dialog->select_rows({"o4"});
    // The draft of o4 outlives the switch to another row and back, with its text kept exactly as
    // written.
    EXPECT_EQ(x->text(), QStringLiteral("3000.0"));
    // The changed row in its colour, with another row selected.
    dialog->select_rows({"o5"});
    settle();
    quorvane_test::save_screenshot(dialog.get(), QStringLiteral("route_table_changed_row"));
}

// Six points give a tail of four, o3 to o6. The steps build on each other: every block starts from
// the row order the one before it left.
TEST(RouteTableDialog, RowActionsAndTheirRefusals) {
    editor::Editor ed = make_editor(mission(points(6)));
    auto dialog = open_table(ed);
    // Delete with a fixed row selected, or nothing selected: shown in both
    // languages, nothing deleted.
    dialog->select_rows({"fixed2", "o3"});
    // A mixed selection is refused as a whole: o3 could be deleted alone, but it stays because
    // fixed2 is selected with it.
    QTest::keyClick(dialog->ui().table, Qt::Key_Delete);
    EXPECT_EQ(dialog->error_text(), q("行 1–2 は固定です。選択から外してから削除・移動してください。\n"
                                      "Rows 1–2 are fixed. Deselect them before deleting or moving."));
    EXPECT_TRUE(dialog->ui().error_pane->isVisible());
    // The draft holds tail rows only, so six points less the two fixed ones leave 4.
    EXPECT_EQ(dialog->draft().rows.size(), 4u);
    dialog->select_rows({});
    // The result is empty on a refusal and otherwise the number of rows deleted, as the deletion
    // of o6 further down shows with 1.
    EXPECT_FALSE(dialog->delete_selected());
    EXPECT_EQ(dialog->error_text(), q("3 行目以降の行を選択してください。\nSelect rows from row 3 on."));

    // Alt+Up on the first tail row leaves it in place (and clears the error).
    dialog->select_rows({"o3"});
    dialog->ui().table->setFocus();
    QTest::keyClick(dialog->ui().table, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(table_keys(*dialog), (std::vector<std::string>{"fixed1", "fixed2", "o3", "o4", "o5", "o6"}));
    // Positions count from zero within the tail, so o3 is 0 although the table numbers it 3.
    EXPECT_EQ(dialog->selected_positions(), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(dialog->error_text().isEmpty());
    EXPECT_FALSE(dialog->ui().error_pane->isVisible());
    // A block of adjacent rows moves together and stays selected.
    dialog->select_rows({"o4", "o5"});
    QTest::keyClick(dialog->ui().table, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(table_keys(*dialog), (std::vector<std::string>{"fixed1", "fixed2", "o4", "o5", "o3", "o6"}));
    // From o4, o5, o3, o6 the first press gives o3, o4, o5, o6 and the second o3, o6, o4, o5. The
    // block then stands at tail positions 2 and 3, the end of the list.
    QTest::keyClick(dialog->ui().table, Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(dialog->ui().table, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(table_keys(*dialog), (std::vector<std::string>{"fixed1", "fixed2", "o3", "o6", "o4", "o5"}));
    EXPECT_EQ(dialog->selected_positions(), (std::vector<std::int64_t>{2, 3}));
    // The last rows cannot go further down.
    QTest::keyClick(dialog->ui().table, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(dialog->selected_positions(), (std::vector<std::int64_t>{2, 3}));
    dialog->select_rows({"o6"});
    EXPECT_EQ(dialog->delete_selected(), std::optional<std::size_t>(1));
    // The deleted row was the selected one, and no neighbour takes its place in the editor.
    EXPECT_EQ(dialog->shown_key(), "");

    // Adding: every field and the altitude reference explicitly.
    const auto& fresh = dialog->ui().new_entries;
    fresh[0]->setText(QStringLiteral("9000"));
    fresh[1]->setText(QStringLiteral("10"));
    // Spaces alone count as no input, so the refusal names alt even though the field is not
    // strictly empty.
    fresh[2]->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->add_point());
    EXPECT_TRUE(dialog->error_text().startsWith(q("新しい点の alt を明示的に入力してください（既定値はありません）。")));
    fresh[2]->setText(QStringLiteral("1500"));
    fresh[3]->setText(QStringLiteral("180"));
    // With four numbers present, the altitude reference is the one thing left to refuse. It has no
    // preset choice, so a point cannot get BARO merely because nobody chose.
    EXPECT_FALSE(dialog->add_point());
    EXPECT_TRUE(dialog->error_text().startsWith(q("新しい点の高度基準は BARO か RADIO を明示的に選んでください。")));
    dialog->ui().new_alt_type->setCurrentIndex(1);
    ASSERT_TRUE(dialog->add_point());
    EXPECT_EQ(dialog->shown_key(), "n1");
    // Two fixed rows and the three remaining old ones come first, so the new point is number 6.
    // Its key counts separately, from n1.
    EXPECT_EQ(row_of(*dialog, "n1")->text(0), QStringLiteral("6"));
    EXPECT_EQ(row_of(*dialog, "n1")->text(1), q("—"));
    EXPECT_EQ(row_of(*dialog, "n1")->text(5), QStringLiteral("RADIO"));
    EXPECT_EQ(row_of(*dialog, "n1")->text(7), q("＋ 新規"));
    EXPECT_EQ(row_of(*dialog, "n1")->foreground(0).color(), QColor("#185dae"));
    EXPECT_EQ(dialog->ui().row_entries[0]->text(), QStringLiteral("9000"));
    EXPECT_EQ(fresh[0]->text(), QStringLiteral("9000"));  // the inputs keep their texts

    // A route of 500 points takes no more.
    editor::Editor full = make_editor(mission(points(500)));
    auto limit = open_table(full);
    // The inputs are complete and valid here, so that the limit of 500 is the only reason left for
    // the refusal.
    for (std::size_t i = 0; i < 4; ++i) limit->ui().new_entries[i]->setText(QStringLiteral("1"));
    limit->ui().new_alt_type->setCurrentIndex(0);
    EXPECT_FALSE(limit->add_point());
    EXPECT_TRUE(limit->error_text().startsWith(q("経路点は最大 500 点です。")));
}

// The script-risk question is a warning box with No as its default answer.
TEST(RouteTableDialog, ScriptRiskAsksWithNoAsDefault) {
    editor::Editor ed = make_editor(mission(points(4), "", SCRIPT));
    // The full mission text is kept, to prove that a declined question changes nothing and that
    // one undo restores it exactly.
    const Text before = ed.text().to_text();
    auto dialog = open_table(ed);
    // An untouched table would end as a no-op, so o4 is first moved above o3 to give apply
    // something to commit.
    dialog->select_rows({"o4"});
    QTest::keyClick(dialog->ui().table, Qt::Key_Up, Qt::AltModifier);

    int asked = 0;
    // Must be called before the apply it answers. The message box blocks apply in its own event
    // loop, and the zero timer fires inside that loop. The choice is captured by value because the
    // timer runs after this call has returned.
    const auto answer = [&](bool yes) {
        QTimer::singleShot(0, [&, yes] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                // Other top-level widgets, the route window among them, and hidden boxes are
                // passed over, so asked counts just the questions really on screen.
                if (box == nullptr || !box->isVisible()) continue;
                ++asked;
                EXPECT_EQ(box->windowTitle(), q("スクリプトを含むミッション"));
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                // Return presses the default button, so this check is what makes the key press
                // below mean No.
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                EXPECT_TRUE(box->text().contains(q("・トリガーの DO SCRIPT / DO SCRIPT FILE × 1")));
                if (yes)
                    box->button(QMessageBox::Yes)->click();
                else
                    QTest::keyClick(box, Qt::Key_Return);  // the default answer
            }
        });
    };
    answer(false);
    dialog->apply();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(dialog->closed());
    EXPECT_EQ(dialog->error_text(),
              q("スクリプトを含むため、適用を取りやめました。下書きとミッションは保持されています。\n"
                "Not applied because the mission contains scripts. Drafts and the mission are kept."));
    EXPECT_EQ(ed.text().to_text(), before);
    // The moved order is still in the table after the refusal, so the second apply commits the
    // same draft without any new edit.
    EXPECT_EQ(table_keys(*dialog), (std::vector<std::string>{"fixed1", "fixed2", "o4", "o3"}));

    // Taken before the second apply and read after the window has closed: it refers to the place
    // where the result is put, which is still empty at this point.
    const auto outcome = dialog->outcome();
    answer(true);
    QTest::keyClick(dialog->ui().table, Qt::Key_Return, Qt::ControlModifier);
    // The question comes again on the second apply; the earlier No is not remembered.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(dialog->closed());
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->status, CommitStatus::applied);
    // One history step, undone exactly.
    EXPECT_EQ(ed.history().size(), 1u);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text().to_text(), before);
}

// A refusal from the core is shown in three lines: the window's language, the other language, then
// the original English message. The switch has to reorder the first two and relabel the third
// without a new apply.
TEST(RouteTableDialog, RejectionsAndTheLanguageSwitch) {
    editor::Editor ed = make_editor(mission(points(4)));
    auto dialog = open_table(ed);
    dialog->select_rows({"o3"});
    // Kept as a draft while it is typed; that it is not a number comes out only on apply.
    dialog->ui().row_entries[1]->setText(QStringLiteral("abc"));
    dialog->apply();
    EXPECT_FALSE(dialog->closed());
    const QStringList lines = dialog->error_text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(q("数値を確認してください — ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Check the number — ")));
    EXPECT_TRUE(lines[2].startsWith(q("元のメッセージ（英語）: Point 3: ")));
    EXPECT_EQ(dialog->error_kind(), ErrorKind::core);

    // English first now; drafts and the selection are kept.
    dialog->ui().language_box->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which QComboBox reserves for a choice by the user,
    // so the test sends the signal itself.
    emit dialog->ui().language_box->activated(1);
    EXPECT_EQ(dialog->language(), "en");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Route table — Edited"));
    EXPECT_EQ(dialog->ui().apply_button->text(), QStringLiteral("Apply (Ctrl+Enter)"));
    EXPECT_EQ(dialog->ui().table->headerItem()->text(7), QStringLiteral("State"));
    EXPECT_EQ(dialog->ui().notice->text(), QStringLiteral("Native DCS compatibility and playability are unverified."));
    const QStringList english = dialog->error_text().split(QLatin1Char('\n'));
    ASSERT_EQ(english.size(), 3);
    EXPECT_EQ(english[0], lines[1]);
    EXPECT_EQ(english[1], lines[0]);
    EXPECT_TRUE(english[2].startsWith(QStringLiteral("Original message: Point 3: ")));
    EXPECT_EQ(dialog->shown_key(), "o3");
    EXPECT_EQ(dialog->ui().row_entries[1]->text(), QStringLiteral("abc"));
    EXPECT_EQ(row_of(*dialog, "o3")->text(7), QStringLiteral("● changed"));
    settle();
    quorvane_test::save_screenshot(dialog.get(), QStringLiteral("route_table_refusal_en"));

    // Return in an entry does nothing; the mission is as it was.
    QTest::keyClick(dialog->ui().row_entries[1], Qt::Key_Return);
    QTest::keyClick(dialog->ui().new_entries[0], Qt::Key_Return);
    EXPECT_FALSE(dialog->closed());
    EXPECT_FALSE(ed.can_undo());

    // A stale session says so and keeps the drafts.
    editor::Editor other = make_editor(mission(points(4)));
    auto stale = open_table(other, "en");
    const CompactText opened = other.text();
    // Swaps points 3 and 4 in the editor behind the open window. The text no longer equals the one
    // the session started from, so the session must refuse even though its own table was not
    // touched.
    ASSERT_TRUE(route_edit::edit_route_points(other, GROUP, {std::int64_t{4}, std::int64_t{3}}, std::nullopt, opened));
    stale->apply();
    // The whole text is compared, so this also shows that no line with an original message follows
    // the two languages.
    EXPECT_EQ(stale->error_text(),
              QStringLiteral("The mission text changed after this route table was opened. Nothing was applied; close "
                             "and reopen it.\n") +
                  q("ミッションのテキストが経路表を開いた後に変わりました。適用していません。閉じて開き直してください。"));
    EXPECT_FALSE(stale->closed());
}

TEST(RouteTableDialog, NoopEscapeAndLanguageRefusal) {
    // The language is checked while the window is being constructed, so the error comes before
    // anything is shown.
    EXPECT_EQ(refusal<ValueError>([] {
                  editor::Editor ed = make_editor(mission(points(3)));
                  RouteTableDialog dialog(nullptr, make_session(ed, GROUP, "Edited"), "de");
              }),
              "language must be one of ('ja', 'en')");

    editor::Editor ed = make_editor(mission(points(3)));
    // Escape cancels: nothing comes back and the session is revoked.
    const RouteSession session = make_session(ed, GROUP, "Edited");
    std::optional<RouteCommitResult> cancelled = show_route_dialog(nullptr, session, "ja", [](RouteTableDialog& d) {
        // The callback gets the window before the blocking loop runs; the zero timer lets the key
        // arrive once it does. With the dialog as its context, the timer is dropped if the dialog
        // dies first.
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.ui().table, Qt::Key_Escape); });
    });
    EXPECT_FALSE(cancelled);
    // A revoked session answers a commit with the status closed instead of applying it or
    // throwing.
    EXPECT_EQ(session.commit({std::int64_t{3}}, {}).status, CommitStatus::closed);

    // Applying an untouched table is a no-op that closes the window.
    std::optional<RouteCommitResult> noop =
        show_route_dialog(nullptr, make_session(ed, GROUP, "Edited"), "en", [](RouteTableDialog& d) {
            QTimer::singleShot(0, &d, [&d] { d.ui().apply_button->click(); });
        });
    ASSERT_TRUE(noop);
    // Unlike Escape, which gives no result at all, this gives a result whose status says that
    // nothing had to change.
    EXPECT_EQ(noop->status, CommitStatus::noop);
    EXPECT_FALSE(ed.can_undo());
}

}  // namespace

}  // namespace route_table_dialog_test
