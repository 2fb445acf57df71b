// The main window: start-up dispatch, frame, key routing, hover texts,
// document flows on the demo and on every real mission, and screenshots.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/look/theme.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_test {

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;
using quorvane_test::plain;
using quorvane_test::script_hooks;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

// The length is passed on because a string_view need not end in a null byte; fromUtf8 with the
// pointer alone would read to the next zero.
QString u8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }


// The number is part of the text, so a change in how many groups the demo holds breaks this
// constant as well as the counts of 4 in DemoLoadsAndShows.
const QString LOADED_DEMO = QStringLiteral("4 グループを読み込みました。原本は変更されません。");

// Opens the demo through the window's own flow and waits for the load.
void open_demo(Quorvane& window) {
    // The flow starts a job and returns, so the editor can be checked once wait_idle has seen that
    // job finish. A failed ASSERT in here returns from this helper alone; the calling test goes
    // on.
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor(), nullptr);
}

// One recorded edit of the open document, through the window's edit job.
void edit_start_time(Quorvane& window, const std::string& value) {
    auto editor = window.editor();
    // The job captures its own copies of the editor handle and the value, so neither depends on
    // this function's locals. Going through window.edit rather than calling apply_fields directly
    // is what makes the window set the status text and refresh its title, state label and history.
    window.edit(
        [editor, value] {
            // The outer braces are the list of changes, the inner ones a single path and value.
            // The path has one step, the top-level key start_time, and the value is handed over as
            // text, such as "3600".
            quorvane::details::apply_fields(*editor, {{{quorvane::Text(U"start_time")}, value}});
            return std::any();
        },
        QStringLiteral("適用しました。"));
    ASSERT_TRUE(wait_idle(window));
}

// A switch counts only as the first argument: "x --apply-update" opens the window. The two
// self-test switches need a report path after them and fall back to the window without one; a
// third argument after --self-test does the same. --apply-update takes further arguments and keeps
// its mode.
TEST(Launch, ModesFollowTheCommandLine) {
    using quorvane::gui::LaunchMode;
    struct Case {
        std::vector<std::string> arguments;
        LaunchMode mode;
    };
    const Case cases[] = {
        {{}, LaunchMode::window},
        {{"--apply-update"}, LaunchMode::apply_update},
        {{"--apply-update", "--target", "x"}, LaunchMode::apply_update},
        {{"x", "--apply-update"}, LaunchMode::window},
        {{"--self-test", "report.json"}, LaunchMode::self_test},
        {{"--self-test"}, LaunchMode::window},
        {{"--self-test", "report.json", "more"}, LaunchMode::window},
        {{"--update-self-test", "report.json"}, LaunchMode::update_self_test},
        {{"--update-self-test"}, LaunchMode::window},
        {{"mission.miz"}, LaunchMode::window},
    };
    // A failing row prints its argument count, not the arguments, so rows of equal length have to
    // be told apart by the modes in the message.
    for (const Case& c : cases) EXPECT_EQ(quorvane::gui::launch_mode(c.arguments), c.mode) << c.arguments.size();
}

// The size is held between 1040x700 and 1440x880. A 1280x720 screen gives a width of 1200, between
// the two limits, and the least height of 700. An 800x600 screen still gets 1040x700, larger than
// the screen itself, and 3840x2160 gets no more than 1920x1080 does.
TEST(WindowFrame, GeometryFollowsTheScreen) {
    EXPECT_EQ(quorvane::gui::detail::_initial_geometry({1920, 1080}), QSize(1440, 880));
    EXPECT_EQ(quorvane::gui::detail::_initial_geometry({1280, 720}), QSize(1200, 700));
    EXPECT_EQ(quorvane::gui::detail::_initial_geometry({800, 600}), QSize(1040, 700));
    EXPECT_EQ(quorvane::gui::detail::_initial_geometry({3840, 2160}), QSize(1440, 880));

    Quorvane window;
    // The screen size is passed in, so the result does not depend on the display the test runs on.
    // Placing also sets the minimum size, which stays 1040x700 whatever size was chosen.
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    EXPECT_EQ(window.root()->size(), QSize(1200, 700));
    EXPECT_EQ(window.root()->minimumSize(), QSize(1040, 700));
}

TEST(WindowFrame, FlowTextsHaveBothLanguages) {
    std::set<std::string_view> keys;
    for (const auto& row : quorvane::gui::FLOW_TEXT) {
        // insert reports false in second when the key is already there, so a duplicate key fails
        // here by name. A lookup by key could not show that one of two rows is hidden.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(row.ja.empty()) << row.key;
        EXPECT_FALSE(row.en.empty()) << row.key;
    }
    EXPECT_EQ(quorvane::gui::flow_text("failed", "en"), QStringLiteral("The operation failed. Your edits have been kept."));
    // A language without texts of its own falls back to Japanese rather than failing.
    EXPECT_EQ(quorvane::gui::flow_text("failed", "fr"), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));
    // An unknown key is a programming error and throws, unlike an unknown language.
    EXPECT_THROW(quorvane::gui::flow_text("nothing"), std::out_of_range);
}

TEST(WindowFrame, EmptyWindowScreenshot) {
    Quorvane window;
    script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    // The window has to be shown before the checks below: isVisible is false for every child of a
    // hidden window, so the start panel would fail and the hidden-label checks would prove
    // nothing.
    window.root()->show();
    quorvane_test::settle();
    EXPECT_EQ(window.root()->windowTitle(), QStringLiteral("Quorvane"));
    EXPECT_EQ(window.root()->size(), QSize(1200, 700));
    EXPECT_TRUE(window.ui().start_panel->isVisible());
    std::vector<QString> panel_buttons;
    for (auto* made : window.ui().start_panel->findChildren<QPushButton*>()) panel_buttons.push_back(made->text());
    // The comparison covers order and number as well as text, so a button added to the panel or
    // moved within it fails here too.
    EXPECT_EQ(panel_buttons, (std::vector<QString>{QStringLiteral("ミッションを開く…"), QStringLiteral("新規ミッション…"),
                                                   QStringLiteral("合成デモで試す")}));
    EXPECT_EQ(window.ui().status_var->value(), u8(quorvane::gui::INITIAL_STATUS));
    EXPECT_EQ(window.ui().origin_label->text(), QStringLiteral("原本を保持するミッション編集"));
    // The tab count and the positions of the first and last tab are fixed here. Other tests reach
    // tabs by index, 0 for the groups and 1 for a page that takes extra fields, so a new tab order
    // affects them as well.
    EXPECT_EQ(window.ui().notebook->count(), 8);
    EXPECT_EQ(window.ui().notebook->tabText(0), QStringLiteral("グループ編集"));
    EXPECT_EQ(window.ui().notebook->tabText(7), QStringLiteral("対応範囲・ガイド"));
    // Without a document only the commands that need none are enabled.
    EXPECT_TRUE(window.ui().open_button->isEnabled());
    EXPECT_FALSE(window.ui().save_button->isEnabled());
    EXPECT_FALSE(window.ui().undo_button->isEnabled());
    EXPECT_TRUE(window.ui().new_button->isEnabled());
    EXPECT_TRUE(window.ui().file_entries.at("new")->isEnabled());
    EXPECT_TRUE(window.ui().file_entries.at("open")->isEnabled());
    EXPECT_TRUE(window.ui().file_entries.at("demo")->isEnabled());
    EXPECT_FALSE(window.ui().file_entries.at("save_as")->isEnabled());
    EXPECT_FALSE(window.ui().file_entries.at("recovery")->isEnabled());
    EXPECT_TRUE(window.ui().file_entries.at("close")->isEnabled());
    // A disabled entry explains itself through its tooltip, which has to end with the shared
    // suffix.
    EXPECT_TRUE(window.ui().file_entries.at("recovery")->toolTip().endsWith(u8(quorvane::gui::UNAVAILABLE_SUFFIX)));
    EXPECT_FALSE(window.ui().cancel_button->isVisible());
    EXPECT_FALSE(window.ui().notice_label->isVisible());
    // The start panel lies inside the map, whole.
    const QRect panel = window.ui().start_panel->geometry();
    // The panel's geometry is in its parent's coordinates, so it is compared with the parent's
    // rect, which starts at 0,0, and not with the parent's own geometry.
    const QRect map = window.ui().start_panel->parentWidget()->rect();
    EXPECT_TRUE(map.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height()
                                     << " in " << map.width() << "x" << map.height();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("window_empty"));
}

TEST(WindowFrame, TheStartPanelLiesWholeInsideTheMapAtEverySize) {
    // At the window's smallest size the map is narrower than the panel: its
    // sides come in and the lead wraps, so nothing runs past the panel's edge.
    for (const QSize size : {QSize(1440, 900), QSize(1040, 700)}) {
        // Each size gets a new window, so no layout state is carried over from the size before.
        Quorvane window;
        script_hooks(window);
        quorvane::gui::detail::_place(window.root(), {1440, 900});
        // Placing comes first because it sets the minimum size and an initial size; the resize
        // then replaces the latter. 1040x700 equals that minimum, so it is reached exactly and not
        // enlarged.
        window.root()->resize(size);
        window.root()->show();
        quorvane_test::settle();
        const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const QWidget* panel = window.ui().start_panel;
        ASSERT_TRUE(panel->isVisible()) << at.toStdString();
        const QRect map = panel->parentWidget()->rect();
        EXPECT_TRUE(map.contains(panel->geometry())) << at.toStdString();
        // Only direct children are looked at, since a child's geometry is relative to its own
        // parent; a deeper widget's numbers could not be compared with the panel's rect.
        for (const QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A hidden child is not laid out, so its geometry says nothing about what the user
            // sees.
            if (!child->isVisible()) continue;
            EXPECT_TRUE(panel->rect().contains(child->geometry()))
                << at.toStdString() << " " << child->metaObject()->className() << " "
                << child->geometry().x() << "," << child->geometry().y() << " " << child->width() << "x"
                << child->height() << " in " << panel->width() << "x" << panel->height();
        }
        // The label is found by its object name, so renaming it in the window code needs the same
        // change here.
        const auto* lead = panel->findChild<QLabel*>(QStringLiteral("startLead"));
        ASSERT_NE(lead, nullptr);
        // heightForWidth gives the height the wrapped text needs at the label's present width. A
        // smaller label would still lie inside the panel and pass the loop above, yet cut off its
        // last line.
        EXPECT_GE(lead->height(), lead->heightForWidth(lead->width())) << at.toStdString();
        quorvane_test::save_screenshot(window.root(), QStringLiteral("window_empty_") + at);
    }
}

TEST(WindowFrame, DemoLoadsAndShows) {
    Quorvane window;
    auto answers = script_hooks(window);
    quorvane::gui::detail::_place(window.root(), {1280, 720});
    window.root()->show();
    // The epoch is read before the load so that the test can tell a new document, which raises it
    // by one, from edits, undo and redo, which must leave it alone.
    const auto epoch = window.document_epoch();
    open_demo(window);
    quorvane_test::settle();
    EXPECT_EQ(window.ui().status_var->value(), LOADED_DEMO);
    EXPECT_EQ(window.document_epoch(), epoch + 1);
    // The tree's items and the tab's own rows are kept in step, so both are checked against the
    // four groups of the demo.
    EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 4);
    EXPECT_EQ(window.group_tab().rows().size(), 4U);
    EXPECT_FALSE(window.ui().start_panel->isVisible());
    EXPECT_EQ(window.root()->windowTitle(), QStringLiteral("Quorvane — 合成デモ"));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("変更なし"));
    EXPECT_TRUE(window.ui().save_button->isEnabled());
    EXPECT_TRUE(window.ui().file_entries.at("save_as")->isEnabled());
    EXPECT_EQ(answers->shown.size(), 0U);  // an unchanged document asks nothing
    quorvane_test::save_screenshot(window.root(), QStringLiteral("window_demo"));

    // An edit marks the document unsaved and fills the history; undo and redo
    // keep the document epoch.
    window.group_tab().ui().group_tree->topLevelItem(1)->setSelected(true);
    edit_start_time(window, "3600");
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("適用しました。"));
    EXPECT_EQ(window.root()->windowTitle(), QStringLiteral("* Quorvane — 合成デモ"));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("● 未保存"));
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
    EXPECT_EQ(window.selected().size(), 1U);  // the selection survives the edit
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("直前の編集を元に戻しました。"));
    // Undo takes the step out of the shown history, so the list goes from 1 back to 0 while the
    // redo that follows is still possible.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 0);
    window.flows().redo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("編集をやり直しました。"));
    // After a load, an edit, an undo and a redo the epoch is still one above its first value: the
    // load alone counted.
    EXPECT_EQ(window.document_epoch(), epoch + 1);
}

TEST(WindowFrame, ShortcutsAreLeftToTextFields) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_demo(window);
    edit_start_time(window, "3600");
    // With nothing to undo, the checks below could not tell an ignored Ctrl+Z from one that ran on
    // an empty history.
    ASSERT_TRUE(window.editor()->can_undo());

    // Fields of every kind that keeps Ctrl+Z for itself.
    auto* page = window.ui().notebook->widget(1);
    // The fields belong to the page, which deletes them with the window. They are also added to
    // its layout so that they get a place and a size.
    auto* entry = new QLineEdit(page);
    auto* combo = new QComboBox(page);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    auto* spin = new QSpinBox(page);
    page->layout()->addWidget(entry);
    page->layout()->addWidget(combo);
    page->layout()->addWidget(spin);
    // The page must be the current tab before the focus is set, because a widget on a hidden tab
    // cannot take the keyboard focus.
    window.ui().notebook->setCurrentIndex(1);
    quorvane_test::settle();
    // The list type is spelled out because the three pointers have different types, from which a
    // plain braced list could not be deduced.
    for (QWidget* field : std::initializer_list<QWidget*>{entry, combo, spin}) {
        field->setFocus();
        quorvane_test::settle();
        // This guards the test itself: if the field had not taken the focus, the key checks below
        // would not be testing a text field.
        ASSERT_TRUE(quorvane::gui::detail::_is_text_focus());
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Y, Qt::ControlModifier);
        // An undo runs as a job, so the window would be busy right after the keys if one had
        // slipped through. The wait and can_undo then confirm that the single edit is still in the
        // history.
        EXPECT_FALSE(window.busy());
        ASSERT_TRUE(wait_idle(window));
        EXPECT_TRUE(window.editor()->can_undo());
    }
    // Ctrl+O is the window's even in an entry.
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_O, Qt::ControlModifier);
    // The scripted open dialog has no file queued, so it counts as dismissed. The demo stays open,
    // and its one edit is still there to be undone below.
    EXPECT_EQ(answers->count("open"), 1U);

    // Elsewhere Ctrl+Z undoes.
    window.ui().notebook->setCurrentIndex(0);
    window.group_tab().ui().group_tree->setFocus();
    quorvane_test::settle();
    ASSERT_FALSE(quorvane::gui::detail::_is_text_focus());
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    // There was exactly one edit, so a single undo empties the history.
    EXPECT_FALSE(window.editor()->can_undo());
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("直前の編集を元に戻しました。"));

    // While a modal dialog is open every shortcut is refused, yet consumed.
    window._modal_call([&] {
        QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_O, Qt::ControlModifier);
        return 0;
    });
    // The count is still the 1 left by Ctrl+O in the text field; a second dialog would have raised
    // it to 2.
    EXPECT_EQ(answers->count("open"), 1U);
}

TEST(WindowFrame, CancelledLoadKeepsTheOpenDocument) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    // The handle is kept so that the check after the cancel compares identity: the very same
    // document must be open, not an equal one loaded again.
    const auto document = window.editor();
    const auto epoch = window.document_epoch();
    window.flows().open_demo();
    ASSERT_TRUE(window.busy());
    EXPECT_EQ(window.jobs().busy_kind(), "load");
    EXPECT_TRUE(window.ui().cancel_button->isEnabled());
    // Cancelling is a request. The read under way runs to its end, so the window stays busy with
    // the button off and an interim status; the final text comes once the job is done.
    window.jobs().cancel_load();
    EXPECT_FALSE(window.ui().cancel_button->isEnabled());
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("読込の取消を受け付けました。現在の読取が終わるまでお待ちください。"));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor(), document);
    // An unchanged epoch shows that the cancelled load did not count as a new document, even for a
    // moment.
    EXPECT_EQ(window.document_epoch(), epoch);
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("読込を取り消しました。開いているミッションは変更されていません。"));
    EXPECT_FALSE(window.ui().cancel_button->isVisible());
    // A cancel the user asked for is reported in the status line, not in an error box.
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(WindowFrame, HoverTextsAppearAfterTheDelay) {
    Quorvane window;
    window.root()->show();
    quorvane_test::settle();
    QEvent enter(QEvent::Enter);
    // A tip is taken to be a visible top-level label with the tooltip window type. Qt::ToolTip is
    // made of several bits that other window types share in part, so the masked flags are compared
    // with the whole value; a test for non-zero would match ordinary windows.
    const auto tip_visible = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* label = qobject_cast<QLabel*>(top); label != nullptr && label->isVisible() &&
                                                           (label->windowFlags() & Qt::ToolTip) == Qt::ToolTip)
                return label->text();
        return QString();
    };
    QElapsedTimer clock;
    // The clock starts before the enter event, so the measured time cannot be shorter than the
    // real delay. The 10 ms taken off below leave room for a timer that fires a little early.
    clock.start();
    QCoreApplication::sendEvent(window.ui().install_button, &enter);
    ASSERT_TRUE(wait_until([&] { return !tip_visible().isEmpty(); }, 5000));
    EXPECT_GE(clock.elapsed(), quorvane::gui::TOOLTIP_DELAY_MS - 10);
    EXPECT_EQ(tip_visible(), QStringLiteral("DCSのインストール先を指定…"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window.ui().install_button, &leave);
    // The tip has to be gone as soon as the leave event returns, so there is no wait here.
    EXPECT_TRUE(tip_visible().isEmpty());

    // A command this build does not offer says so; the undo button says
    // nothing while the history is whole.
    auto* later = new QPushButton(QStringLiteral("later"), window.ui().settings_frame);
    window._mark_unavailable(later, QStringLiteral("later"));
    QCoreApplication::sendEvent(later, &enter);
    ASSERT_TRUE(wait_until([&] { return !tip_visible().isEmpty(); }, 5000));
    EXPECT_TRUE(tip_visible().endsWith(u8(quorvane::gui::UNAVAILABLE_SUFFIX))) << tip_visible().toStdString();
    QCoreApplication::sendEvent(later, &leave);
    QCoreApplication::sendEvent(window.ui().undo_button, &enter);
    // The wait has to stay longer than TOOLTIP_DELAY_MS, or the check would pass before a tip had
    // the time to appear. qWait keeps handling events, so a wrongly started tip would show up.
    QTest::qWait(700);
    EXPECT_TRUE(tip_visible().isEmpty());
}

TEST(WindowFrame, HistoryTrimIsAnnouncedOncePerDocument) {
    Quorvane window;
    script_hooks(window);
    open_demo(window);
    // More steps than the history keeps, committed on the main thread while
    // no job runs.
    for (std::size_t i = 0; i <= quorvane::editor::MAX_HISTORY_STEPS; ++i)
        quorvane::details::apply_fields(*window.editor(), {{{quorvane::Text(U"start_time")}, std::to_string(100 + i)}});
    // The loop runs from 0 up to and including MAX_HISTORY_STEPS, one edit more than the limit,
    // which is the smallest number that forces a trim. The values rise from 100, so each edit
    // changes the document and none repeats the one before.
    ASSERT_TRUE(window.editor()->history_truncated());
    // The edits went straight to the core and not through window.edit, so the window learns of
    // them, and of the trim, through this call.
    window.refresh();
    const QString trimmed = u8(quorvane::gui::HISTORY_TRIMMED_TEXT);
    EXPECT_EQ(window.ui().status_var->value(), trimmed);
    EXPECT_TRUE(window.ui().undo_entry->text().startsWith(QStringLiteral("元に戻す（古い履歴を一部破棄）")));
    EXPECT_TRUE(window.ui().notice_var->value().contains(trimmed));
    // The list shows the number of steps in HISTORY_SHOWN, not the whole history the editor holds.
    // The cast matches the int that count returns.
    EXPECT_EQ(window.group_tab().ui().history_list->count(), static_cast<int>(quorvane::gui::HISTORY_SHOWN));
    // A marker text replaces the announcement. If a later refresh announced the trim again, it
    // would overwrite the marker; the permanent notice and the undo entry still tell of it.
    window.ui().status_var->set(QStringLiteral("other"));
    window.update_controls();
    window.refresh();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("other"));
}

TEST(WindowFlows, LeaveAndCloseAskAboutUnsavedWork) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    edit_start_time(window, "3600");
    // Cancel keeps the window and the document.
    window.close();
    EXPECT_FALSE(window.closed());
    ASSERT_NE(answers->last("yes_no_cancel"), nullptr);
    EXPECT_EQ(answers->last("yes_no_cancel")->title, QStringLiteral("変更を保存しますか"));
    // Yes, then no file chosen: the document stays open.
    answers->yes_no_cancel.push_back(true);
    // The result is true although the continuation never runs, so it does not say that the
    // document was left. A busy window returns false instead, as
    // ARunningJobRefusesCommandsAndShortcuts shows.
    EXPECT_TRUE(window.flows().confirm_leave([&] { FAIL() << "continued without saving"; }));
    EXPECT_FALSE(window.closed());
    EXPECT_EQ(answers->last("save")->text, QStringLiteral("synthetic-demo-edited.miz"));
    // No drops the changes and closes.
    answers->yes_no_cancel.push_back(false);
    bool destroyed = false;
    // The signal is connected before the close because the close itself emits it; the flag then
    // shows that it came.
    QObject::connect(&window, &Quorvane::window_destroyed, [&destroyed] { destroyed = true; });
    window.close();
    EXPECT_TRUE(window.closed());
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(window.root()->isVisible());
}

TEST(WindowFlows, SaveAsProposesANameAndAsksBeforeReplacing) {
    // The process id keeps parallel runs apart, and clearing the folder first removes what an
    // earlier run with the same id may have left. The test needs out.miz not to exist at the first
    // save.
    const fs::path folder = fs::temp_directory_path() / ("quorvane-gui-save-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    edit_start_time(window, "3600");
    const fs::path target = folder / "out.miz";
    // Queued paths are the answers of the file dialogs, used up one per dialog, so every save
    // below queues its own.
    answers->files.push_back(target);
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    // The proposed name is recorded when the dialog opens, so it is the default and not the name
    // the test then chose.
    EXPECT_EQ(answers->last("save")->text, QStringLiteral("synthetic-demo-edited.miz"));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("保存しました: out.miz — DCS エディターで読込確認してください。"));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("変更なし"));
    EXPECT_EQ(answers->count("yes_no"), 0U);

    // An existing file: the window's own question; No saves nothing.
    edit_start_time(window, "7200");
    answers->files.push_back(target);
    // The yes_no queue is empty, which counts as No. save_as then returns false without starting a
    // job, so there is nothing to wait for.
    EXPECT_FALSE(window.flows().save_as());
    ASSERT_NE(answers->last("yes_no"), nullptr);
    EXPECT_EQ(answers->last("yes_no")->title, QStringLiteral("既存出力を置き換えますか"));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("● 未保存"));
    // Yes replaces it, keeping a backup.
    answers->files.push_back(target);
    answers->yes_no.push_back(true);
    // True means that the save job was started; whether it worked shows after the wait.
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("変更なし"));
    EXPECT_EQ(answers->count("error"), 0U);
    fs::remove_all(folder);
}

// Every real mission opened through the window's own open job: it loads with
// its group count, or the core's refusal is shown, and the window stays
// usable either way.
TEST(WindowRealMissions, EachMissionLoadsOrShowsTheCoresRefusal) {
    const fs::path folder = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no real missions at " << folder;
    std::vector<fs::path> missions;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".miz") missions.push_back(entry.path());
    // A directory is listed in no fixed order, so sorting gives each run the same sequence. This
    // matters because one window opens all the missions in turn.
    std::sort(missions.begin(), missions.end());
    ASSERT_FALSE(missions.empty());
    // The refusals are compared as a whole set at the end. A mission that starts to be refused
    // fails the test, and so does one on this list that starts to load, as does a listed file that
    // is absent.
    const std::set<std::string> refused_expected = {"pretense-syr-nonme", "rsr-cau-crlf", "rsr-syria"};

    // A single window serves the whole loop, so each mission also tests that the window still
    // works after the load or refusal before it.
    Quorvane window;
    auto answers = script_hooks(window);
    // The pattern is tied to the start but not to the end, so the status may go on after this
    // sentence. The captured number is compared with the editor's group count.
    const QRegularExpression loaded(QStringLiteral("^(\\d+) グループを読み込みました。原本は変更されません。"));
    std::set<std::string> refused;
    for (const fs::path& mission : missions) {
        SCOPED_TRACE(mission.filename().string());
        // Recorded dialogs add up over the whole loop, so the count before the load is kept and
        // the checks look at the difference.
        const std::size_t errors_before = answers->count("error");
        answers->files.push_back(mission);
        window.flows().open_file();
        ASSERT_TRUE(wait_idle(window));
        ASSERT_TRUE(wait_until([&] { return !window.busy(); }));
        const auto match = loaded.match(window.ui().status_var->value());
        if (match.hasMatch()) {
            ASSERT_NE(window.editor(), nullptr);
            EXPECT_EQ(match.captured(1).toULongLong(), window.editor()->groups().size());
            EXPECT_EQ(window.editor()->source_path(), quorvane::platform::absolute_path(mission));
            EXPECT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), static_cast<int>(window.editor()->groups().size()));
            EXPECT_EQ(answers->count("error"), errors_before);
        } else {
            refused.insert(mission.stem().string());
            // This is an ASSERT because the next checks read the last recorded error; without a
            // new one they would compare with that of an earlier mission.
            ASSERT_EQ(answers->count("error"), errors_before + 1) << window.ui().status_var->value().toStdString();
            std::string core_text;
            try {
                // The same file is opened directly through the core to get its message. The test
                // thus keeps no copy of the wording and expects the window to show it unchanged,
                // apart from the cut to ERROR_TEXT_LIMIT.
                quorvane::editor::Editor::open(mission);
            } catch (const std::exception& error) {
                core_text = error.what();
            }
            // An empty text means that the core opened the file after all, so the refusal came
            // from the window.
            ASSERT_FALSE(core_text.empty());
            EXPECT_EQ(answers->last("error")->text,
                      quorvane::gui::cut_text(QString::fromStdString(core_text), quorvane::gui::ERROR_TEXT_LIMIT));
            EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));
        }
        EXPECT_FALSE(window.busy());
        EXPECT_TRUE(window.ui().open_button->isEnabled());
        EXPECT_TRUE(window.ui().file_entries.at("open")->isEnabled());
    }
    EXPECT_EQ(refused, refused_expected);
}

TEST(WindowFrame, ARunningJobRefusesCommandsAndShortcuts) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_demo(window);
    // The gate is atomic because the main thread sets it while the job's thread reads it. It keeps
    // the window busy for as long as the checks need, without depending on timing.
    std::atomic<bool> open_gate{false};
    quorvane::gui::Job<> job;
    job.operation = [&open_gate] {
        while (!open_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // From here until the gate is opened the checks are EXPECT and not ASSERT. An early return
    // would leave the job spinning on open_gate, a local that no longer exists.
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    EXPECT_FALSE(window.ui().open_button->isEnabled());
    EXPECT_FALSE(window.ui().save_button->isEnabled());
    EXPECT_FALSE(window.ui().install_button->isEnabled());
    EXPECT_FALSE(window.ui().file_entries.at("open")->isEnabled());
    EXPECT_FALSE(window.ui().file_entries.at("demo")->isEnabled());
    EXPECT_FALSE(window.ui().install_entry->isEnabled());
    // Closing is still offered while a job runs, unlike the commands that would start another one.
    EXPECT_TRUE(window.ui().file_entries.at("close")->isEnabled());
    EXPECT_FALSE(window.ui().cancel_button->isVisible());  // only loads can be cancelled
    window.group_tab().ui().group_tree->setFocus();
    // The shortcut goes to the group tree, where Ctrl+O is not taken by a text field, so a refusal
    // can come only from the running job.
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_O, Qt::ControlModifier);
    window.flows().open_file();
    window.choose_install_path();
    window.harvest_unit_types();
    EXPECT_FALSE(window.flows().confirm_leave([] { FAIL() << "left while busy"; }));
    EXPECT_FALSE(window.flows().save_as());
    // None of the calls above may reach a dialog. The check covers dialogs of every kind, which is
    // why the test never counts a single one.
    EXPECT_EQ(answers->shown.size(), 0U);
    open_gate = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(window.ui().open_button->isEnabled());
}

TEST(WindowFrame, WrapWidthsFollowTheWindow) {
    Quorvane window;
    quorvane::gui::detail::_place(window.root(), {1920, 1080});
    window.root()->show();
    quorvane_test::settle();
    const int width = window.root()->width();
    // The widths below depend on the window's real size, so the test stops here if the window did
    // not get the expected 1440.
    ASSERT_EQ(width, 1440);
    EXPECT_EQ(window.ui().notice_label->maximumWidth(), width - 40);
    // The status line shares its row with the settings frame: 1440 - 40 - 128 leaves 1272, less
    // the width the frame asks for. The notice and the drafts have a row of their own and get 1440
    // - 40 = 1400.
    EXPECT_EQ(window.ui().status_label->maximumWidth(), width - 40 - 128 - window.ui().settings_frame->sizeHint().width());
    EXPECT_EQ(window.ui().drafts_label->maximumWidth(), width - 40);
}

TEST(WindowFrame, StartupChecksWithoutStoresShowNothing) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.startup_checks();
    ASSERT_TRUE(wait_idle(window));
    // The extra 50 ms of event handling give a late notice the chance to appear; right after the
    // wait a delayed one could be missed.
    QTest::qWait(50);
    EXPECT_EQ(window.ui().status_var->value(), u8(quorvane::gui::INITIAL_STATUS));
    EXPECT_EQ(answers->shown.size(), 0U);
}

TEST(WindowFlows, GeneratedDocumentLabelsAndSave) {
    const fs::path folder = fs::temp_directory_path() / ("quorvane-gui-gen-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    Quorvane window;
    auto answers = script_hooks(window);
    // The document is built from the demo's bytes in memory, so it has no file behind it, and is
    // handed to the window without a load job.
    auto document = std::make_shared<quorvane::editor::Editor>(
        quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
    // The second argument marks the document as generated: it counts as unsaved without any edit
    // and brings its own labels. The third sets the language of the window's texts for this
    // document, here English.
    window.set_editor(document, true, "en");
    EXPECT_EQ(plain(window.ui().origin_label->text()), QStringLiteral("New mission (structural candidate)"));
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("● Unsaved"));
    EXPECT_EQ(window.root()->windowTitle(), QStringLiteral("* Quorvane — New mission (structural candidate)"));
    EXPECT_EQ(window.ui().notice_var->value(), QStringLiteral("Native DCS compatibility and playability are unverified."));
    EXPECT_TRUE(window.effective_unsaved(document.get()));
    // A generated document is offered a fixed name, while an opened one gets its own name with
    // "-edited" added.
    EXPECT_EQ(window.flows()._proposed_name(), QStringLiteral("new-mission.miz"));
    // The leave question speaks the document's language.
    window.close();
    ASSERT_NE(answers->last("yes_no_cancel"), nullptr);
    EXPECT_EQ(answers->last("yes_no_cancel")->title, QStringLiteral("Save changes?"));
    // The chosen name has no extension; the save adds .miz, as the check for built.miz shows.
    answers->files.push_back(folder / "built");
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(fs::exists(folder / "built.miz"));
    // A generated document reads "Saved" after a save, where an opened one goes back to the label
    // for no changes.
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("Saved"));
    EXPECT_EQ(plain(window.ui().origin_label->text()), QStringLiteral("New mission (structural candidate) — built.miz"));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("Saved: built.miz — check that it opens in the DCS editor."));
    EXPECT_FALSE(window.effective_unsaved(document.get()));
    fs::remove_all(folder);
}

TEST(WindowFlows, SavingOntoTheOpenedFileShowsTheCoresRefusal) {
    const fs::path source = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "a4e-nev-free-flight.miz";
    if (!fs::exists(source)) GTEST_SKIP() << "no real mission";
    const fs::path folder = fs::temp_directory_path() / ("quorvane-gui-self-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path copy = folder / "mission.miz";
    // The test saves onto the file it opened, so it works on a copy and the test data is never the
    // target.
    fs::copy_file(source, copy);
    Quorvane window;
    auto answers = script_hooks(window);
    window.flows().open_path(copy);
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_EQ(window.flows()._proposed_name(), QStringLiteral("mission-edited.miz"));
    edit_start_time(window, "3600");
    answers->files.push_back(copy);
    // The target exists, so the window first asks about replacing it. The Yes gets the request
    // past that question and on to the core, whose refusal is what is tested.
    answers->yes_no.push_back(true);
    // save_as still returns true, because the job did start; the refusal comes from inside the job
    // and shows as an error box after the wait.
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(answers->last("error"), nullptr);
    EXPECT_TRUE(answers->last("error")->text.contains(QStringLiteral("original mission is immutable")))
        << answers->last("error")->text.toStdString();
    // A refused save leaves the document marked as unsaved, so the edit is not taken for written.
    EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("● 未保存"));
    fs::remove_all(folder);
}

TEST(WindowFlows, CloseForUpdateStartsTheHelperOnlyAfterLeaving) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    edit_start_time(window, "3600");
    int started = 0;
    // The queue is empty, so this is Cancel: the call returns false and the helper is not started.
    // The counter would show a start even if the result were ignored.
    EXPECT_FALSE(window.close_for_update([&] { return ++started > 0; }));  // Cancel
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(window.closed());
    answers->yes_no_cancel.push_back(false);
    // The result is true even though the helper reports failure and the window stays open. Whether
    // the window really closed has to be read from closed().
    EXPECT_TRUE(window.close_for_update([&] { ++started; return false; }));  // the helper did not start
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(window.closed());
    answers->yes_no_cancel.push_back(false);
    EXPECT_TRUE(window.close_for_update([&] { ++started; return true; }));
    EXPECT_EQ(started, 2);
    EXPECT_TRUE(window.closed());
    // A window that is already closed refuses, although this helper would report success.
    EXPECT_FALSE(window.close_for_update([] { return true; }));
}

// The two Settings commands on the real installation files and missions.
TEST(WindowRealMissions, InstallationAndHarvest) {
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    const fs::path missions = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    if (!fs::is_directory(install) || !fs::is_directory(missions)) GTEST_SKIP() << "no real data";
    Quorvane window;
    auto answers = script_hooks(window);
    // Folder dialogs have a queue of their own, apart from the one for files.
    answers->folders.push_back(install);
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(window.install_catalog().has_value());
    // The button shows the last part of the path, which is "dcs" for this folder.
    EXPECT_EQ(window.ui().install_button->text(), QStringLiteral("DCS: dcs"));
    // Only the beginning is compared, since the counts that follow depend on the installation
    // files.
    EXPECT_TRUE(window.ui().status_var->value().startsWith(QStringLiteral("インストール先を読み取りました（国 ")))
        << window.ui().status_var->value().toStdString();
    EXPECT_EQ(answers->last("folder")->title, QStringLiteral("DCS のインストール先フォルダー"));

    answers->folders.push_back(missions);
    window.harvest_unit_types();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(window.type_catalog().has_value());
    EXPECT_TRUE(window.ui().harvest_button->text().startsWith(QStringLiteral("型: ")));
    EXPECT_TRUE(window.ui().status_var->value().startsWith(QStringLiteral("型を収集しました: 型 ")))
        << window.ui().status_var->value().toStdString();
    EXPECT_EQ(answers->count("error"), 0U);

    // A folder that is not an installation: the failure path, the old
    // installation stays.
    answers->folders.push_back(install / "no-such-folder");
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(answers->count("error"), 1U);
    EXPECT_EQ(window.ui().install_button->text(), QStringLiteral("DCS: dcs"));
}

// A settings store in a fresh temporary folder, removed afterwards.
struct SettingsFolder {
    fs::path folder;
    std::shared_ptr<quorvane::settings::SettingsStore> store;
    // The store is given a subfolder that is not created here; it comes into being with the first
    // save, so tests that write into it directly must make it first.
    explicit SettingsFolder(const std::string& name) {
        folder = fs::temp_directory_path() / ("quorvane-gui-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        store = std::make_shared<quorvane::settings::SettingsStore>(folder / "data");
    }
    // Locals are destroyed in reverse order, so a test has to declare its SettingsFolder before
    // the window. The folder is then removed after the window has gone.
    ~SettingsFolder() { fs::remove_all(folder); }
};

TEST(WindowSettings, TheChosenInstallationIsReadAgainAtStart) {
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    if (!fs::is_directory(install)) GTEST_SKIP() << "no installation files";
    SettingsFolder data("install");
    {
        // The first window lives in a scope of its own and is gone before the second is made, so
        // the installation can reach the second through the saved settings alone.
        Quorvane window(data.store);
        auto answers = script_hooks(window);
        window.startup_checks();
        answers->folders.push_back(install);
        window.choose_install_path();
        ASSERT_TRUE(wait_idle(window));
        ASSERT_TRUE(window.install_catalog().has_value());
    }
    // The settings are loaded afresh from the store, which shows that the choice was written and
    // not just held by the window.
    EXPECT_EQ(data.store->load().settings.install_path, install);
    Quorvane window(data.store);
    auto answers = script_hooks(window);
    window.startup_checks();
    // This waits for the catalog itself as well as for an idle window, so it does not matter
    // whether the read has already begun when startup_checks returns.
    ASSERT_TRUE(wait_until([&] { return window.install_catalog().has_value() && !window.busy(); }));
    EXPECT_EQ(window.ui().install_button->text(), QStringLiteral("DCS: dcs"));
    EXPECT_TRUE(window.ui().status_var->value().startsWith(QStringLiteral("インストール先を読み取りました")));
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(WindowSettings, AMissingSavedInstallationIsNamedWithoutAnErrorBox) {
    SettingsFolder data("gone");
    // The path lies inside the temporary folder and is never created, so it is missing on every
    // machine.
    const fs::path gone = data.folder / "dcs-gone";
    quorvane::settings::UserSettings saved;
    saved.install_path = gone;
    data.store->save(saved);
    Quorvane window(data.store);
    auto answers = script_hooks(window);
    window.startup_checks();
    ASSERT_TRUE(wait_until([&] {
        return window.ui().status_var->value().startsWith(QStringLiteral("保存済みの DCS インストール先を読めませんでした"));
    }));
    ASSERT_TRUE(wait_idle(window));
    // A failed read at start is told in the status line alone, whereas a folder the user has just
    // chosen brings an error box, as InstallationAndHarvest expects.
    EXPECT_EQ(answers->count("error"), 0U);
    EXPECT_FALSE(window.install_catalog().has_value());
    EXPECT_EQ(data.store->load().settings.install_path, gone);  // the setting stays
    EXPECT_TRUE(window.ui().install_entry->isEnabled());
}

TEST(WindowSettings, AnUnusableSettingsFileIsAStartupNotice) {
    SettingsFolder data("broken");
    // The store has saved nothing yet, so its folder may not exist, and an ofstream does not
    // create folders.
    fs::create_directories(data.store->folder());
    {
        // The stream has its own scope so that the text is flushed and the file closed before the
        // window reads it.
        std::ofstream out(data.store->path(), std::ios::binary);
        out << "{ not json";
    }
    Quorvane window(data.store);
    script_hooks(window);
    window.startup_checks();
    ASSERT_TRUE(wait_until([&] {
        return window.ui().status_var->value().startsWith(QStringLiteral("設定ファイルを無視しました: "));
    }));
}

TEST(WindowSettings, HarvestUsesTheCacheUnlessTheFolderHoldsIt) {
    const fs::path missions = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    if (!fs::is_directory(missions)) GTEST_SKIP() << "no real missions";
    SettingsFolder data("harvest");
    // The data folder exists once the settings were saved.
    data.store->save({});
    Quorvane window(data.store);
    auto answers = script_hooks(window);
    window.startup_checks();
    answers->folders.push_back(missions);
    window.harvest_unit_types();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(window.type_catalog().has_value());
    EXPECT_TRUE(window.type_catalog()->cache_written);
    EXPECT_TRUE(fs::exists(data.store->harvest_cache_path()));
    // The folder is checked twice, in the window's current settings and in the stored ones, since
    // either could be updated without the other.
    EXPECT_EQ(window.user_settings().harvest_folder, missions);
    EXPECT_EQ(data.store->load().settings.harvest_folder, missions);

    // The data folder itself holds the cache: harvested without one.
    answers->folders.push_back(data.store->folder());
    window.harvest_unit_types();
    ASSERT_TRUE(wait_idle(window));
    // Writing the cache into the folder being harvested would change the very folder that is read,
    // so the harvest runs with the cache disabled and still succeeds.
    EXPECT_EQ(window.type_catalog()->cache, quorvane::catalog::CacheStatus::disabled);
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(WindowSettings, WithoutAStoreNothingIsKept) {
    Quorvane window;
    // The function edits a proposed next state, not the current one. Without a store to write it
    // to, the window does not take it over, so online_map stays false.
    window._remember_settings([](quorvane::settings::UserSettings& next) { next.online_map = true; });
    EXPECT_FALSE(window.user_settings().online_map);
}

}  // namespace

namespace quorvane_prompt_test {

// The real text prompt of the window: a Japanese prompt gets a Japanese
// cancel button and is wide enough for a long group name.
TEST(WindowPrompts, TextPromptSpeaksJapaneseAndFitsLongNames) {
    Quorvane window;
    window.root()->show();
    // These are the hooks that open real dialogs, in place of the scripted answers used by the
    // other tests.
    const quorvane::gui::Hooks real = quorvane::gui::default_hooks(window.root());
    const QString long_name = QStringLiteral("Blue support flight copy 1 (北方面)");
    QStringList labels;
    bool fits = false;
    // ask_text blocks in the dialog's own event loop until it is closed, so the answer must come
    // from inside that loop. The timer is set up beforehand and looks for the dialog every 20 ms.
    auto* timer = new QTimer(window.root());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, window.root(), [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // The timer may fire before the dialog is up. It then returns and tries again at the next
        // tick.
        if (dialog == nullptr || !dialog->isVisible()) return;
        // Stopping first keeps the handler from being entered a second time while it works on the
        // dialog. It also ends the use of the locals it captures by reference.
        timer->stop();
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) labels << button->text();
        auto* field = dialog->findChild<QLineEdit*>();
        // The advance is the width of the name in the field's own font, so the check holds for
        // whatever font is in use. A missing field counts as not fitting.
        fits = field != nullptr && field->fontMetrics().horizontalAdvance(long_name) < field->width();
        quorvane_test::save_screenshot(dialog, QStringLiteral("rename_prompt"));
        // The new text replaces the long name the prompt was opened with, so the answer proves
        // that the field's content is returned and not the preset.
        dialog->setTextValue(QStringLiteral("Escort 2"));
        dialog->accept();
    });
    timer->start();
    const auto answer = real.ask_text(QStringLiteral("グループ名"), QStringLiteral("新しい名前"), long_name, "ja");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, QStringLiteral("Escort 2"));
    EXPECT_TRUE(labels.contains(QStringLiteral("キャンセル"))) << labels.join(u',').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("OK")));
    EXPECT_TRUE(fits);
}

}  // namespace quorvane_prompt_test

}  // namespace gui_test
