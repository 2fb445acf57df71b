// The window's read-only tabs: the reference check as an inspect job on the
// demo and on a real mission, the structure tree with its pages of 250 rows
// and its detail box, the guide, keyboard use, and screenshots of each tab.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QHeaderView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/references.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_tabs_test {

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::open_demo;
using quorvane_test::wait_idle;

// Positions in the notebook, not identifiers. KeyboardOnly depends on them as well: it presses
// Right REFERENCE_TAB times from tab 0, and it needs STRUCTURE_TAB to be the next tab for
// Ctrl+Tab. Moving a tab means changing these numbers.
constexpr int REFERENCE_TAB = 5;
constexpr int STRUCTURE_TAB = 6;
constexpr int GUIDE_TAB = 7;

// The length is passed along, so the view need not end in a null character.
QString u8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The "more" row is recognised by this text in column 0 and by nothing else, here and in the two
// helpers below.
const QString MORE = u8(quorvane::gui::MORE_ROW);
const QString STALE = u8(quorvane::gui::REFERENCE_STALE);

// Gives the window a fixed size before showing it, then selects the tab. Tests that click by
// position, follow the focus or take a screenshot need the window shown; tests that only read
// items can leave this out.
void show_tab(Quorvane& window, int index) {
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    window.ui().notebook->setCurrentIndex(index);
    quorvane_test::settle();
}

// The rows the core finds, counted by severity.
struct Counts {
    // Every issue is counted here, whatever its severity, so rows can be larger than errors and
    // warnings together.
    std::size_t rows = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
};
Counts core_counts(const quorvane::editor::Editor& editor) {
    Counts counts;
    // Runs the core's check directly on the editor, apart from the window's job, so the expected
    // numbers do not come from the table under test.
    for (const auto& issue : quorvane::references::inspect_references(editor)) {
        ++counts.rows;
        if (issue.severity == quorvane::references::Severity::error) ++counts.errors;
        if (issue.severity == quorvane::references::Severity::warning) ++counts.warnings;
    }
    return counts;
}

// After a check the table holds the core's rows and the labels say so.
void expect_checked(Quorvane& window) {
    // Call this only once the check job has ended and before any edit: the core runs again on the
    // editor as it is now, and the rows must match that state.
    const Counts counts = core_counts(*window.editor());
    // Without at least one row the loop below would compare nothing and still pass. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_GT(counts.rows, 0U);
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->topLevelItemCount(), static_cast<int>(counts.rows));
    EXPECT_EQ(window.read_only_tabs().ui().reference_status->value(), u8(quorvane::gui::reference_summary(counts.errors, counts.warnings)));
    EXPECT_EQ(window.ui().status_var->value(), u8(quorvane::gui::REFERENCE_DONE));
    const auto issues = quorvane::references::inspect_references(*window.editor());
    // Rows and issues are paired by index, so the order of the table is checked too: row 0 must be
    // the core's first issue.
    for (int at = 0; at < window.read_only_tabs().ui().reference_tree->topLevelItemCount(); ++at) {
        const QTreeWidgetItem* row = window.read_only_tabs().ui().reference_tree->topLevelItem(at);
        const auto& issue = issues[static_cast<std::size_t>(at)];
        // An ASSERT, so a table in the wrong order stops at the first bad severity and prints its
        // index, instead of reporting every row after it.
        ASSERT_EQ(row->text(0), u8(quorvane::gui::severity_label(issue.severity))) << at;
        // The expected message goes through the same cut as the shown one, so a message longer
        // than ISSUE_MESSAGE_CHARS still matches.
        EXPECT_EQ(row->text(1), quorvane::gui::cut_text(u8(issue.message), quorvane::gui::ISSUE_MESSAGE_CHARS));
        EXPECT_EQ(row->text(2), QString::fromStdU32String(quorvane::gui::format_field_path(issue.path)));
    }
}

// The node rows under a structure row, and whether the last child is the
// "more" row.
int node_rows(const QTreeWidgetItem* row) {
    // A full first page has 251 children, 250 nodes and the "more" row, and gives 250. Expand the
    // row first: a closed table has one placeholder child, which is no node.
    int count = row->childCount();
    if (count > 0 && row->child(count - 1)->text(0) == MORE) --count;
    return count;
}
bool has_more(const QTreeWidgetItem* row) {
    // Only the last child is looked at, since new pages go in at the end and the "more" row
    // follows them. The childCount test keeps child(-1) from being asked for on an empty table.
    return row->childCount() > 0 && row->child(row->childCount() - 1)->text(0) == MORE;
}

// Looks at direct children only and returns the first match, or null. It sees just the rows built
// so far, so the parent must be expanded, and a key on a later page is not found until that page
// is loaded.
QTreeWidgetItem* child_named(QTreeWidgetItem* row, const QString& key) {
    for (int at = 0; at < row->childCount(); ++at)
        if (row->child(at)->text(0) == key) return row->child(at);
    return nullptr;
}

TEST(ReferenceTab, ListsTheCoresRowsAfterTheCheck) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_tab(window, REFERENCE_TAB);
    EXPECT_EQ(window.read_only_tabs().ui().reference_status->value(), QStringLiteral("未検査"));
    EXPECT_FALSE(window.read_only_tabs().ui().reference_button->isEnabled());  // no document
    // Called directly because the button is disabled without a document. The call must then start
    // no job.
    window.read_only_tabs().check_references();
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->headerItem()->text(0), QStringLiteral("区分"));
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->headerItem()->text(1), QStringLiteral("結果"));
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->headerItem()->text(2), QStringLiteral("フィールド"));
    // Three columns and the last one stretches: no empty, untitled column after it.
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->columnCount(), 3);
    // The stretch acts on the last section, so it is the field path column that takes the spare
    // width.
    EXPECT_TRUE(window.read_only_tabs().ui().reference_tree->header()->stretchLastSection());

    open_demo(window);
    // Opening a document already moves the label from its first text to the stale note, although
    // no check has run yet.
    EXPECT_EQ(window.read_only_tabs().ui().reference_status->value(), STALE);
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->topLevelItemCount(), 0);
    ASSERT_TRUE(window.read_only_tabs().ui().reference_button->isEnabled());
    QTest::mouseClick(window.read_only_tabs().ui().reference_button, Qt::LeftButton);
    // These checks describe the running job, so they stand between the click and wait_idle.
    // mouseClick delivers its events before it returns, so the job must have started by now.
    EXPECT_TRUE(window.busy());
    EXPECT_EQ(window.jobs().busy_kind(), "inspect");
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("IDと参照を読み取り検査しています…"));
    EXPECT_FALSE(window.read_only_tabs().ui().reference_button->isEnabled());  // while the job runs
    ASSERT_TRUE(wait_idle(window));
    expect_checked(window);
    EXPECT_TRUE(window.read_only_tabs().ui().reference_button->isEnabled());
    // Read-only: no history, nothing unsaved, no box.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
    // The check goes through the job system like an edit does, so it is worth proving that it
    // leaves the document unmarked.
    EXPECT_FALSE(window.editor()->dirty());
    EXPECT_EQ(answers->shown.size(), 0U);
    quorvane_test::settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("tab_references"));

    // An edit makes the results stale.
    auto editor = window.editor();
    // The operation holds its own copy of the editor pointer. The edit runs as a job, so the
    // history and the tab are looked at only after wait_idle.
    window.edit(
        [editor] {
            // One field is set, under the one-key path start_time, and its value is passed as
            // text. The empty std::any returned afterwards carries no result.
            quorvane::details::apply_fields(*editor, {{{quorvane::Text(U"start_time")}, std::string("3600")}});
            return std::any();
        },
        QStringLiteral("適用しました。"));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
    // The old rows must go together with the label: rows left under the stale note would still
    // describe the document before the edit.
    EXPECT_EQ(window.read_only_tabs().ui().reference_tree->topLevelItemCount(), 0);
    EXPECT_EQ(window.read_only_tabs().ui().reference_status->value(), STALE);
}

// The unit IDs 1 and 2 and all the names differ, so groupId 7 is the one ID that the two groups
// share.
TEST(ReferenceTab, RowsOfErrorsAndWarningsAreColoured) {
    // Two groups share one group ID: an error row.
    const std::string mission = R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA",
        ["id"] = 2, ["vehicle"] = { ["group"] = {
            [1] = { ["groupId"] = 7, ["name"] = "A", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "A-1" } } },
            [2] = { ["groupId"] = 7, ["name"] = "B", ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "B-1" } } },
        } } } } } } })";
    Quorvane window;
    script_hooks(window);
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane_test::make_archive(mission)));
    window.read_only_tabs().check_references();
    ASSERT_TRUE(wait_idle(window));
    expect_checked(window);
    // Set by the first error row. Without it the loop would also pass on a table that has no error
    // in it, and the error colour would go unchecked.
    bool error_seen = false;
    for (int at = 0; at < window.read_only_tabs().ui().reference_tree->topLevelItemCount(); ++at) {
        const QTreeWidgetItem* row = window.read_only_tabs().ui().reference_tree->topLevelItem(at);
        // Column 1 holds the message, and its brush is the one compared.
        const QColor colour = row->foreground(1).color();
        if (row->text(0) == QStringLiteral("エラー")) {
            error_seen = true;
            EXPECT_EQ(colour, QColor(QStringLiteral("#a52020")));
        } else if (row->text(0) == QStringLiteral("未確認")) {
            EXPECT_EQ(colour, QColor(QStringLiteral("#895215")));
        } else {
            // A cell with no colour of its own returns a default brush. Its style is NoBrush,
            // while its colour would read as black, so the style is what tells "not set" apart.
            EXPECT_EQ(row->foreground(1).style(), Qt::NoBrush);
        }
    }
    EXPECT_TRUE(error_seen);
}

TEST(StructureTab, ShowsTheMissionTablesAndTheirSources) {
    Quorvane window;
    script_hooks(window);
    EXPECT_EQ(window.read_only_tabs().ui().structure_tree->topLevelItemCount(), 0);  // no document
    open_demo(window);
    show_tab(window, STRUCTURE_TAB);
    // This refers into the document the window holds, so it is used only before the refresh at the
    // end of the test.
    const auto& root_table = window.editor()->document()->root();
    ASSERT_EQ(window.read_only_tabs().ui().structure_tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("mission"));
    EXPECT_EQ(root->text(1), QStringLiteral("table (%1 fields)").arg(root_table.size()));
    // Closed: one placeholder row until it is opened.
    ASSERT_EQ(root->childCount(), 1);
    // The child is there so that Qt draws the expander: by default an item without children has
    // none and could not be opened with the mouse.
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("…"));

    root->setExpanded(true);
    // The rows are built during setExpanded itself, with no event loop in between. The plain count
    // holds only while the demo's root fits on one page; above 250 entries there would be 251
    // children.
    ASSERT_EQ(root->childCount(), static_cast<int>(root_table.size()));
    for (std::size_t at = 0; at < root_table.size(); ++at) {
        // Rows are compared by index with the table's entries, so the tree has to keep the
        // document's own order and not sort the keys.
        EXPECT_EQ(root->child(static_cast<int>(at))->text(0),
                  QString::fromStdU32String(quorvane::gui::structure_key(root_table.entries[at].key)));
        EXPECT_EQ(root->child(static_cast<int>(at))->text(1),
                  QString::fromStdU32String(quorvane::gui::structure_value(*root_table.entries[at].value)));
    }
    QTreeWidgetItem* coalition = child_named(root, QStringLiteral("coalition"));
    // Stops the test here on a missing row, because the next line uses the pointer.
    ASSERT_NE(coalition, nullptr);
    coalition->setExpanded(true);
    EXPECT_NE(child_named(coalition, QStringLiteral("blue")), nullptr);
    EXPECT_NE(child_named(coalition, QStringLiteral("red")), nullptr);

    // Selecting a row shows its exact source.
    QTreeWidgetItem* theatre = child_named(root, QStringLiteral("theatre"));
    ASSERT_NE(theatre, nullptr);
    window.read_only_tabs().ui().structure_tree->setCurrentItem(theatre);
    // Looked up in the document and not taken from the tree row, so the detail box is compared
    // with the source of the right node.
    const auto* node = root_table.value(U"theatre");
    EXPECT_EQ(window.read_only_tabs().ui().structure_detail->toPlainText(),
              QString::fromStdU32String(window.editor()->document()->source(node)));
    EXPECT_TRUE(window.read_only_tabs().ui().structure_detail->isReadOnly());
    window.read_only_tabs().ui().structure_tree->setCurrentItem(coalition);
    quorvane_test::settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("tab_structure"));

    // A refresh rebuilds the tree closed.
    window.refresh();
    // The row is fetched from the tree again. Pointers such as root and coalition belong to the
    // tree before the refresh and must not be used after it.
    ASSERT_EQ(window.read_only_tabs().ui().structure_tree->topLevelItemCount(), 1);
    // One child again means the placeholder: the demo's root has more than one entry, as the
    // lookups above show.
    EXPECT_EQ(window.read_only_tabs().ui().structure_tree->topLevelItem(0)->childCount(), 1);
    EXPECT_TRUE(window.read_only_tabs().ui().structure_detail->toPlainText().isEmpty());
}

// A mission with one table of 600 entries whose whole source passes 12000
// characters.
std::shared_ptr<quorvane::editor::Editor> big_table_editor() {
    std::string mission = R"(mission = { ["big"] = { )";
    // The entries have no written keys, so Lua numbers them 1 to 600. Each takes 34 characters
    // plus its digits, 20400 + 1692 = 22092 in all, well past the 12000 limit. The comma after the
    // last entry is valid in Lua.
    for (int at = 1; at <= 600; ++at) mission += "\"value number " + std::to_string(at) + " of the big table\", ";
    mission += "}, [\"small\"] = 1 }";
    return std::make_shared<quorvane::editor::Editor>(quorvane_test::make_archive(mission));
}

TEST(StructureTab, TablesOpenIn250RowPages) {
    Quorvane window;
    script_hooks(window);
    window.set_editor(big_table_editor());
    show_tab(window, STRUCTURE_TAB);
    QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    root->setExpanded(true);
    QTreeWidgetItem* big = child_named(root, QStringLiteral("big"));
    ASSERT_NE(big, nullptr);
    // The row gives the size of the whole table, although none of its entries has been loaded yet.
    EXPECT_EQ(big->text(1), QStringLiteral("table (600 fields)"));
    big->setExpanded(true);
    EXPECT_EQ(node_rows(big), 250);
    // The "more" row is now child 250, just behind the nodes at 0 to 249. The click below counts
    // on that index.
    EXPECT_TRUE(has_more(big));
    EXPECT_EQ(big->child(0)->text(0), QStringLiteral("1"));
    EXPECT_EQ(big->child(249)->text(0), QStringLiteral("250"));

    // Clicking "more" adds the next 250 at the end of the same parent.
    window.read_only_tabs().ui().structure_tree->scrollToItem(big->child(250));
    quorvane_test::settle();
    // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not to
    // the tree widget, whose origin also covers the header.
    const QRect more = window.read_only_tabs().ui().structure_tree->visualItemRect(big->child(250));
    // A row scrolled out of view still has a rectangle, but a click there would not reach it.
    ASSERT_TRUE(window.read_only_tabs().ui().structure_tree->viewport()->rect().contains(more.center()));
    QTest::mouseClick(window.read_only_tabs().ui().structure_tree->viewport(), Qt::LeftButton, {}, more.center());
    quorvane_test::settle();
    EXPECT_EQ(node_rows(big), 500);
    EXPECT_TRUE(has_more(big));
    // Index 250 was the "more" row before the click. Entry 251 has taken its place, and a new
    // "more" row stands at index 500.
    EXPECT_EQ(big->child(250)->text(0), QStringLiteral("251"));
    EXPECT_EQ(big->child(250)->text(1), QStringLiteral("'value number 251 of the big table'"));
    // The keyboard goes on from the first new row.
    EXPECT_EQ(window.read_only_tabs().ui().structure_tree->currentItem(), big->child(250));

    // The last 100, with no further row, reached by the keyboard alone.
    window.read_only_tabs().ui().structure_tree->setCurrentItem(big->child(499));
    // The current row is child 499, the last node loaded. One Down moves to the "more" row behind
    // it, and becoming current is enough to load the page: 250 + 250 + 100 = 600.
    window.read_only_tabs().ui().structure_tree->setFocus();
    QTest::keyClick(window.read_only_tabs().ui().structure_tree, Qt::Key_Down);
    EXPECT_EQ(node_rows(big), 600);
    EXPECT_FALSE(has_more(big));
    EXPECT_EQ(big->child(599)->text(0), QStringLiteral("600"));

    // The root's source is cut at 12000 characters with the note.
    window.read_only_tabs().ui().structure_tree->setCurrentItem(root);
    const QString shown = window.read_only_tabs().ui().structure_detail->toPlainText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n") + u8(quorvane::gui::SOURCE_OMITTED)));
    // The root's source starts after "mission = ", which is 10 characters, hence the offset. The
    // mission is plain ASCII, so 12000 characters of the QString and of the 32-bit text are the
    // same stretch.
    EXPECT_EQ(shown.left(12000), QString::fromStdU32String(window.editor()->text().substr(10, 12000)));
}

TEST(StructureTab, EmptyAndDeepestMissions) {
    // An empty mission table: one row that cannot open, its source on selection.
    {
        // The block ends this window's life before the second one is made.
        Quorvane window;
        script_hooks(window);
        window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane_test::make_archive("mission = { }")));
        ASSERT_EQ(window.read_only_tabs().ui().structure_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
        EXPECT_EQ(root->text(1), QStringLiteral("table (0 fields)"));
        // No placeholder here, unlike a closed table with entries: there is nothing to open, and
        // expanding must not add a row.
        EXPECT_EQ(root->childCount(), 0);
        root->setExpanded(true);
        EXPECT_EQ(root->childCount(), 0);
        window.read_only_tabs().ui().structure_tree->setCurrentItem(root);
        EXPECT_EQ(window.read_only_tabs().ui().structure_detail->toPlainText(), QStringLiteral("{ }"));
        // The check must also finish on a mission with no groups. expect_checked is not used
        // because it demands at least one row.
        window.read_only_tabs().check_references();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.ui().status_var->value(), u8(quorvane::gui::REFERENCE_DONE));
    }
    // Tables nested as deep as the parser takes open one level at a time.
    std::string mission = "mission = ";
    // Adds MAX_DEPTH - 1 tables around the innermost one, so the nesting is exactly MAX_DEPTH.
    // With a limit of 3 the text would be mission = { ["k"] = { ["k"] = { 1 } } }.
    for (std::size_t at = 1; at < quorvane::lua::MAX_DEPTH; ++at) mission += "{ [\"k\"] = ";
    mission += "{ 1 }";
    for (std::size_t at = 1; at < quorvane::lua::MAX_DEPTH; ++at) mission += " }";
    Quorvane window;
    script_hooks(window);
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane_test::make_archive(mission)));
    QTreeWidgetItem* row = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    // Takes the same MAX_DEPTH - 1 steps down, so row ends on the innermost table. Each level has
    // to be opened before its child exists.
    for (std::size_t at = 1; at < quorvane::lua::MAX_DEPTH; ++at) {
        row->setExpanded(true);
        ASSERT_EQ(row->childCount(), 1);
        row = row->child(0);
        ASSERT_EQ(row->text(0), QStringLiteral("k"));
    }
    // The bare 1 has no written key but still counts as one field.
    EXPECT_EQ(row->text(1), QStringLiteral("table (1 fields)"));
    window.read_only_tabs().ui().structure_tree->setCurrentItem(row);
    EXPECT_EQ(window.read_only_tabs().ui().structure_detail->toPlainText(), QStringLiteral("{ 1 }"));
}

TEST(StructureTab, SelectingWhileAJobRunsReadsTheShownDocument) {
    Quorvane window;
    script_hooks(window);
    window.set_editor(big_table_editor());
    // Holds the job open for as long as the test needs. It is atomic because the job's operation
    // reads it while the test thread sets it.
    std::atomic<bool> open{false};
    quorvane::gui::Job<> job;
    job.label = QStringLiteral("テスト中…");
    job.operation = [&open] {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // run_job returns while the operation is still waiting on the flag, so everything up to the
    // release below happens with a job running.
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    root->setExpanded(true);
    // Opening the root and selecting a row are both done during the job: the tree has to answer
    // from the document already shown, without waiting.
    window.read_only_tabs().ui().structure_tree->setCurrentItem(child_named(root, QStringLiteral("small")));
    EXPECT_EQ(window.read_only_tabs().ui().structure_detail->toPlainText(), QStringLiteral("1"));
    // The release must come before wait_idle, or the job could never end.
    open = true;
    ASSERT_TRUE(wait_idle(window));
}

TEST(GuideTab, FirstLineCarriesTheVersion) {
    Quorvane window;
    script_hooks(window);
    show_tab(window, GUIDE_TAB);
    const QString text = window.read_only_tabs().ui().scope_text->toPlainText();
    // Section 0 to 0 is the first line alone. The text is written out here because the comparison
    // with SCOPE below would pass whatever that constant says, so a new version means changing
    // this line too.
    EXPECT_EQ(text.section(QLatin1Char('\n'), 0, 0), QStringLiteral("開発プレビュー 0.4.0a6（アルファ版）— 検証候補"));
    EXPECT_EQ(text, u8(quorvane::gui::SCOPE));
    EXPECT_TRUE(window.read_only_tabs().ui().scope_text->isReadOnly());
    // True only when the window is shown and the guide is the current tab, which show_tab has seen
    // to.
    EXPECT_TRUE(window.read_only_tabs().ui().scope_text->isVisible());
    quorvane_test::save_screenshot(window.root(), QStringLiteral("tab_guide"));
}

TEST(ReadOnlyTabs, KeyboardOnly) {
    Quorvane window;
    script_hooks(window);
    open_demo(window);
    show_tab(window, 0);
    // QApplication::focusWidget() reports the focus of the active window, so the focus checks
    // below need this window to be active.
    window.root()->activateWindow();
    QTabBar* bar = window.ui().notebook->tabBar();
    bar->setFocus();
    for (int at = 0; at < REFERENCE_TAB; ++at) QTest::keyClick(bar, Qt::Key_Right);
    // An ASSERT, because every key after this is meant for the reference tab.
    ASSERT_EQ(window.ui().notebook->currentIndex(), REFERENCE_TAB);

    // Tab reaches the button, Space runs the check, Tab reaches the table.
    QTest::keyClick(bar, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.read_only_tabs().ui().reference_button);
    QTest::keyClick(window.read_only_tabs().ui().reference_button, Qt::Key_Space);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_GT(window.read_only_tabs().ui().reference_tree->topLevelItemCount(), 0);
    // The button is off while the job runs, so the focus may have moved on
    // to the table already.
    if (QApplication::focusWidget() == window.read_only_tabs().ui().reference_button)
        QTest::keyClick(window.read_only_tabs().ui().reference_button, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.read_only_tabs().ui().reference_tree);

    // Ctrl+Tab goes on to the structure tab; the tree opens and selects by
    // the keys.
    QTest::keyClick(window.read_only_tabs().ui().reference_tree, Qt::Key_Tab, Qt::ControlModifier);
    // The key was sent to the table, which must let Ctrl+Tab through to the notebook instead of
    // taking it as a move between cells.
    ASSERT_EQ(window.ui().notebook->currentIndex(), STRUCTURE_TAB);
    window.read_only_tabs().ui().structure_tree->setFocus();
    QTest::keyClick(window.read_only_tabs().ui().structure_tree, Qt::Key_Down);
    QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    // Nothing was current before, so the first Down lands on the root.
    ASSERT_EQ(window.read_only_tabs().ui().structure_tree->currentItem(), root);
    QTest::keyClick(window.read_only_tabs().ui().structure_tree, Qt::Key_Right);
    EXPECT_TRUE(root->isExpanded());
    // As with the demo elsewhere, this needs a root that fits on one page without a "more" row.
    EXPECT_EQ(root->childCount(), static_cast<int>(window.editor()->document()->root().size()));
    QTest::keyClick(window.read_only_tabs().ui().structure_tree, Qt::Key_Down);
    // With the root open, Down goes into its children and not past them, and the new current row
    // fills the detail box with no further key.
    EXPECT_EQ(window.read_only_tabs().ui().structure_tree->currentItem(), root->child(0));
    EXPECT_FALSE(window.read_only_tabs().ui().structure_detail->toPlainText().isEmpty());
    QTest::keyClick(window.read_only_tabs().ui().structure_tree, Qt::Key_Tab);
    // Tab must leave the tree for the detail box and not step through the rows.
    EXPECT_EQ(QApplication::focusWidget(), window.read_only_tabs().ui().structure_detail);

    // The guide takes the focus and scrolls by the keys.
    window.ui().notebook->setCurrentIndex(GUIDE_TAB);
    window.read_only_tabs().ui().scope_text->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), window.read_only_tabs().ui().scope_text);
    QTest::keyClick(window.read_only_tabs().ui().scope_text, Qt::Key_End, Qt::ControlModifier);
    // Checks the text cursor and not the scroll bar, so the read-only guide has to accept cursor
    // keys too.
    EXPECT_TRUE(window.read_only_tabs().ui().scope_text->textCursor().atEnd());
}

TEST(ReadOnlyTabsRealMissions, ReferenceCheckFillsTheTab) {
    const fs::path mission = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "a4e-nev-free-flight.miz";
    // The mission file is optional test data. Without it the test is reported as skipped, not as
    // passed.
    if (!fs::exists(mission)) GTEST_SKIP() << "no real mission at " << mission;
    Quorvane window;
    auto answers = script_hooks(window);
    // Queued before open_file, which takes its file from these scripted answers instead of a
    // person at a dialog.
    answers->files.push_back(mission);
    window.flows().open_file();
    ASSERT_TRUE(wait_idle(window));
    // wait_idle says only that no job is left. The editor tells whether the mission was really
    // loaded.
    ASSERT_NE(window.editor(), nullptr);
    window.read_only_tabs().check_references();
    EXPECT_EQ(window.jobs().busy_kind(), "inspect");
    ASSERT_TRUE(wait_idle(window));
    expect_checked(window);
    EXPECT_EQ(answers->count("error"), 0U);
    // The window is shown only now, so the check above also proves that the table is filled while
    // its tab is not on screen.
    show_tab(window, REFERENCE_TAB);
    quorvane_test::save_screenshot(window.root(), QStringLiteral("tab_references_real"));

    // The structure tree opens the real mission's tables.
    QTreeWidgetItem* root = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    root->setExpanded(true);
    // Holds for a root of any size: 40 entries give 40 rows, while 300 give 250, with the "more"
    // row left out of the count.
    EXPECT_EQ(node_rows(root), static_cast<int>(std::min<std::size_t>(window.editor()->document()->root().size(), 250)));
    EXPECT_NE(child_named(root, QStringLiteral("coalition")), nullptr);
}

}  // namespace

namespace {

// Opens the tree along a key path, choosing "more" rows until each key shows.
QTreeWidgetItem* open_path(Quorvane& window, const std::vector<quorvane::lua::LuaKey>& path) {
    // Starts at the mission row, which the path does not name; an empty path therefore returns
    // that row.
    QTreeWidgetItem* row = window.read_only_tabs().ui().structure_tree->topLevelItem(0);
    for (const quorvane::lua::LuaKey& key : path) {
        row->setExpanded(true);
        // The key is turned into text by the same function that the tree's rows are compared with
        // above, so number and string keys are both found by their shown form.
        const QString name = QString::fromStdU32String(quorvane::gui::structure_key(key.ref()));
        QTreeWidgetItem* found = child_named(row, name);
        // Each pass makes the last row current, which loads the next page in its place, and then
        // searches again. It ends when the key shows or no "more" row is left: the 600th of 600
        // entries takes two passes.
        while (found == nullptr && has_more(row)) {
            window.read_only_tabs().ui().structure_tree->setCurrentItem(row->child(row->childCount() - 1));
            found = child_named(row, name);
        }
        // The key is not in this table even with all its pages loaded.
        if (found == nullptr) return nullptr;
        row = found;
    }
    return row;
}

}  // namespace

TEST(ReadOnlyTabsRealMissions, LargeMissionChecksAndPages) {
    const fs::path mission = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "jtf-kola-statics.miz";
    if (!fs::exists(mission)) GTEST_SKIP() << "no real mission at " << mission;
    Quorvane window;
    auto answers = script_hooks(window);
    answers->files.push_back(mission);
    window.flows().open_file();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor(), nullptr);
    window.read_only_tabs().check_references();
    ASSERT_TRUE(wait_idle(window));
    expect_checked(window);

    // The first table of more than 500 entries opens page by page.
    std::vector<quorvane::lua::LuaKey> path;
    std::size_t size = 0;
    // Keeps the first match only: every path given here has at least one key, so an empty path
    // means nothing has been found yet. The path is copied because it is needed after the walk.
    quorvane::lua::walk_table(window.editor()->document()->root(),
                              [&](const std::vector<quorvane::lua::LuaKey>& at, const quorvane::lua::TableEntry& entry) {
                                  // Null for a value that is not a table, hence the test before
                                  // size() is called.
                                  const auto* table = entry.value->as<quorvane::lua::LuaTable>();
                                  if (path.empty() && table != nullptr && table->size() > 500) {
                                      path = at;
                                      size = table->size();
                                  }
                              });
    // Has to stop the test: with an empty path open_path would return the root, and the counts
    // below would be about the wrong table.
    ASSERT_FALSE(path.empty()) << "no table of more than 500 entries";
    QTreeWidgetItem* table = open_path(window, path);
    ASSERT_NE(table, nullptr);
    table->setExpanded(true);
    // More than 500 entries make at least three pages, so the loop below must choose "more" at
    // least twice. For 501 entries the count goes 250, 500, 501.
    EXPECT_EQ(node_rows(table), 250);
    while (has_more(table)) window.read_only_tabs().ui().structure_tree->setCurrentItem(table->child(table->childCount() - 1));
    EXPECT_EQ(node_rows(table), static_cast<int>(size));
    // With all pages loaded there is no "more" row, so the last node is at size - 1.
    window.read_only_tabs().ui().structure_tree->setCurrentItem(table->child(static_cast<int>(size) - 1));
    EXPECT_FALSE(window.read_only_tabs().ui().structure_detail->toPlainText().isEmpty());
    EXPECT_EQ(answers->count("error"), 0U);
}

}  // namespace gui_tabs_test
