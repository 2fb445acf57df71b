// The detail forms and the briefing tab through their widgets: the start
// time, a zone's radius, a unit's skill, drafts kept per group and refused
// when their base moved, the briefing's drafts per locale applied as one
// step, the resource list's cut, and two real multi-locale missions edited,
// saved and read again.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_forms_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace fields = quorvane::fields;
using gui::BriefingTab;
using gui::DetailForms;
using gui::Quorvane;
using quorvane::detail_forms::FormMode;
using quorvane_test::make_archive;
using quorvane_test::T;
using quorvane_test::open_demo;
using quorvane_test::script_hooks;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// Lays `tail` over the last keys of the path and compares them pair by pair. An empty key stands
// for a key of whatever kind, so {units, "", skill} fits the skill of a unit whatever its index.
// An empty tail fits every path.
bool ends_with(const fields::FieldPath& path, std::initializer_list<std::u32string_view> tail) {
    // Checked before the iterator is stepped back: a path shorter than the tail would put `at`
    // before its begin.
    if (path.size() < tail.size()) return false;
    auto at = path.end() - static_cast<std::ptrdiff_t>(tail.size());
    for (const std::u32string_view key : tail) {
        // A named key wants a text key of the same spelling. A key that is not text fails here
        // before its text is asked for.
        if (!key.empty() && (!at->is_text() || at->text() != key)) return false;
        ++at;
    }
    return true;
}

// The input of the first shown field whose path ends with `tail` (an empty
// key matches any).
template <class Input>
Input* input_of(const DetailForms::Form& form, std::initializer_list<std::u32string_view> tail) {
    // The first path that fits settles the answer. If its widget is not an `Input` the cast gives
    // null and later fits are not tried, so null means either no such field or a field of another
    // kind. With several units in a group, {units, "", skill} gives the one that `inputs` lists
    // first.
    for (const auto& [path, input] : form.inputs)
        if (ends_with(path, tail)) return dynamic_cast<Input*>(input);
    return nullptr;
}

// Counts the rows of the history list as the window shows them, not the editor's own steps, so the
// callers wait for the window to be idle before they read it.
std::size_t history_size(Quorvane& window) {
    return static_cast<std::size_t>(window.group_tab().ui().history_list->count());
}

// Takes one field through its whole life: unchanged, refused for its format, applied, then applied
// again as the same value written otherwise. The core holds the time as seconds, the form shows it
// as HH:MM:SS, and the test checks both sides.
TEST(DetailForms, StartTimeTypedCheckedAndApplied) {
    Quorvane window;
    auto answers = script_hooks(window);
    DetailForms& forms = window.part<DetailForms>();
    // The form can be asked for before a mission is open; it then has a line of explanation in
    // place of fields.
    EXPECT_EQ(forms.form(FormMode::mission).description->value(),
              QStringLiteral("ミッションを開くと対応する既存項目を表示します。"));
    open_demo(window);
    const DetailForms::Form& form = forms.form(FormMode::mission);
    auto* start = input_of<QLineEdit>(form, {U"start_time"});
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("12:00:00"));
    EXPECT_TRUE(form.apply->isEnabled());

    // Apply is enabled without a draft too, so pressing it with nothing typed has to be answered.
    // The answer is there when the call returns, as no job is started for it.
    forms.apply_details(FormMode::mission);
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("変更する値がありません。"));

    // One second past the last time accepted, 23:59:59. The text counts as a draft although it
    // can't be applied: drafts are counted as typed and checked at apply.
    start->setText(QStringLiteral("24:00:00"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);
    // The window has not been shown yet, so isVisible() would be false for whatever is in it.
    // isVisibleTo() asks whether the label would show along with the root.
    EXPECT_TRUE(window.ui().drafts_label->isVisibleTo(window.root()));
    EXPECT_EQ(quorvane_test::plain(window.ui().drafts_label->text()),
              QStringLiteral("未適用の入力: 1 項目（各画面で適用すると保存に含まれます）"));
    forms.apply_details(FormMode::mission);
    // The form refuses the text itself before a job begins, so the error can be read at once,
    // without waiting.
    EXPECT_FALSE(window.busy());
    ASSERT_NE(answers->last("error"), nullptr);
    EXPECT_EQ(answers->last("error")->title, QStringLiteral("時刻を確認してください"));
    EXPECT_EQ(answers->last("error")->text, QStringLiteral("開始時刻は00:00:00～23:59:59の形式で入力してください。"));

    // A single digit for the hour is accepted: 1:00:00 is stored as 3600 and shown as 01:00:00.
    start->setText(QStringLiteral("1:00:00"));
    forms.apply_details(FormMode::mission);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("1 項目をまとめて変更しました。"));
    EXPECT_EQ(history_size(window), 1U);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    EXPECT_FALSE(window.ui().drafts_label->isVisibleTo(window.root()));
    // Looked up again rather than reused: a form whose committed value changed builds its rows
    // anew, and the old pointer may then lead to a deleted widget.
    start = input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"});
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("01:00:00"));
    // Read from the editor, past the form: the value is the number of seconds as text, 1 * 3600.
    // The start time is the first field described.
    const auto specs = quorvane::details::describe_mission(*window.editor());
    EXPECT_EQ(specs.front().value, "3600");

    // The same time written otherwise is sent; the core records no step.
    start->setText(QStringLiteral("1:00:00"));
    forms.apply_details(FormMode::mission);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("1 項目をまとめて変更しました。"));
    // Still the one step from before, although the status line reports an applied field: 1:00:00
    // and 01:00:00 are both 3600.
    EXPECT_EQ(history_size(window), 1U);
    // The form shows the committed value again and still takes input.
    start = input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"});
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("01:00:00"));
    // A further draft is counted, which shows that the input now in the form is wired up like the
    // first one.
    start->setText(QStringLiteral("2:00:00"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);

    // The page has to be the current one before the picture is taken; up to here the test worked
    // on a window that was not shown.
    gui::GroupTab::reveal(forms.form(FormMode::mission).page);
    window.root()->show();
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("forms_mission"));
}

// A draft remembers the value it was typed over. Here it is typed over 12:00:00, the committed
// value then becomes 7200 seconds, and apply must refuse it rather than write over a change the
// user has not seen.
TEST(DetailForms, DraftWhoseBaseMovedIsRefusedUntilReverted) {
    Quorvane window;
    auto answers = script_hooks(window);
    DetailForms& forms = window.part<DetailForms>();
    open_demo(window);
    input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"})->setText(QStringLiteral("1:00:00"));
    // The committed value changes underneath (another edit, here the core).
    ASSERT_TRUE(quorvane::details::apply_fields(*window.editor(), {{{T("start_time")}, "7200"}}));
    // The core was edited directly and not through window.edit(), so the window has to be told
    // before its forms look at the mission again.
    window.changed(gui::Changes{false, true});
    // The refresh keeps the typed text in the box, although the committed value is now 02:00:00.
    auto* start = input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"});
    EXPECT_EQ(start->text(), QStringLiteral("1:00:00"));
    forms.apply_details(FormMode::mission);
    // Refused without starting a job, so the committed 7200 stays as it is.
    EXPECT_FALSE(window.busy());
    ASSERT_NE(answers->last("error"), nullptr);
    EXPECT_EQ(answers->last("error")->title, QStringLiteral("元の値が変更されています"));
    // Revert asks with the count; OK drops the draft and shows the value.
    answers->ok_cancel.push_back(true);
    // The question is asked and answered inside this call, which is why the OK had to be queued
    // before it.
    forms.reload_details(FormMode::mission);
    ASSERT_NE(answers->last("ok_cancel"), nullptr);
    EXPECT_EQ(answers->last("ok_cancel")->title, QStringLiteral("未適用の入力を戻しますか"));
    EXPECT_EQ(answers->last("ok_cancel")->text,
              QStringLiteral("この欄の未適用入力 1 項目を破棄し、適用済みの値を表示します。別のグループの入力も対象です。"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    // The value set underneath, 7200 seconds, and not the 12:00:00 the draft began from.
    EXPECT_EQ(input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"})->text(), QStringLiteral("02:00:00"));
}

// An edit elsewhere in the mission leaves the forms it did not touch as
// they were: the zone form keeps its rows and what was typed into them (not
// applied yet); the mission form, whose value changed, is built again and
// shows the new value.
TEST(DetailForms, AnEditElsewhereKeepsTheRowsOfTheFormsItDidNotTouch) {
    Quorvane window;
    auto answers = script_hooks(window);
    DetailForms& forms = window.part<DetailForms>();
    open_demo(window);
    window.root()->resize(1280, 860);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    // A QPointer turns null when its widget is deleted, so it can tell later whether the zone form
    // kept this row or made a new one.
    const QPointer<QLineEdit> radius = input_of<QLineEdit>(forms.form(FormMode::zones), {U"radius"});
    ASSERT_FALSE(radius.isNull());
    quorvane_test::click(radius.data());
    // Ctrl+A selects the old text so that the typing replaces it; without it the digits would be
    // added to the radius already there.
    quorvane_test::press(Qt::Key_A, Qt::ControlModifier);
    quorvane_test::type(QStringLiteral("1234"));
    EXPECT_EQ(radius->text(), QStringLiteral("1234"));
    // Read after the typing, so that the difference further down counts what the mission edit
    // alone causes.
    const int built = forms.rows_built();

    auto* start = input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"});
    ASSERT_NE(start, nullptr);
    quorvane_test::click(start);
    quorvane_test::press(Qt::Key_A, Qt::ControlModifier);
    quorvane_test::type(QStringLiteral("1:00:00"));
    quorvane_test::click(forms.form(FormMode::mission).apply);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("1 項目をまとめて変更しました。"));

    // One build, that of the mission form. A zone form built again as well would make it two.
    EXPECT_EQ(forms.rows_built(), built + 1);
    ASSERT_FALSE(radius.isNull());
    // The same widget object, not merely one with the same text: a rebuilt row could show 1234
    // again from its draft and still have lost its cursor and focus.
    EXPECT_EQ(input_of<QLineEdit>(forms.form(FormMode::zones), {U"radius"}), radius.data());
    EXPECT_EQ(radius->text(), QStringLiteral("1234"));
    // The radius is the draft that is left; the start time's went when it was applied.
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);
    start = input_of<QLineEdit>(forms.form(FormMode::mission), {U"start_time"});
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("01:00:00"));
    // The kept zone form still applies what was typed.
    quorvane_test::click(forms.form(FormMode::zones).apply);
    ASSERT_TRUE(wait_idle(window));
    const auto zones = quorvane::zones::describe_zones(*window.editor());
    ASSERT_FALSE(zones.empty());
    const auto field = std::find_if(zones.front().fields.begin(), zones.front().fields.end(),
                                    [](const fields::FieldSpec& spec) { return ends_with(spec.path, {U"radius"}); });
    ASSERT_NE(field, zones.front().fields.end());
    // Compared as a number, so it does not matter how the decimal is written in the mission, 1234
    // or 1234.0.
    EXPECT_EQ(quorvane::decimal::Decimal::parse(field->value)->to_double(), 1234.0);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
}

// What a form's rows show: each widget of its grid with its place, kind and
// text, in grid order.
std::vector<std::string> shown_rows(const DetailForms::Form& form) {
    std::vector<std::string> rows;
    // A form without a grid gives an empty list, so two forms that show no rows compare as equal.
    if (form.grid == nullptr) return rows;
    for (int at = 0; at < form.grid->count(); ++at) {
        int row = 0, column = 0, row_span = 0, column_span = 0;
        form.grid->getItemPosition(at, &row, &column, &row_span, &column_span);
        QWidget* widget = form.grid->itemAt(at)->widget();
        // Layout items that hold no widget, such as spacers, are left out of the list.
        if (widget == nullptr) continue;
        QString text;
        // Picks the text by the kind of widget. A combo box adds its number of entries ("Good /
        // 5"), so boxes with the same choice but lists of different length differ. A widget of
        // another kind has an empty text and is still told apart by its place and class.
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* entry = qobject_cast<QLineEdit*>(widget))
            text = entry->text();
        else if (auto* box = qobject_cast<QComboBox*>(widget))
            text = box->currentText() + QStringLiteral(" / ") + QString::number(box->count());
        else if (auto* check = qobject_cast<QCheckBox*>(widget))
            text = check->text() + (check->isChecked() ? QStringLiteral(" on") : QStringLiteral(" off"));
        // One line for a widget: row, column, row span and column span, then class and text. A
        // plain QLineEdit in row 2, column 1 that shows 251 gives "2,1,1,1 QLineEdit 251". A
        // failed comparison therefore prints which row differs and how.
        rows.push_back(std::to_string(row) + "," + std::to_string(column) + "," + std::to_string(row_span) + "," +
                       std::to_string(column_span) + " " + widget->metaObject()->className() + " " + text.toStdString());
    }
    return rows;
}

// The index of the inspector's page titled `title`.
int inspector_page(Quorvane& window, const QString& title) {
    // Found by its title, so the tests do not depend on the order of the inspector's pages.
    QTabWidget* inspector = window.group_tab().ui().inspector;
    for (int at = 0; at < inspector->count(); ++at)
        if (inspector->tabText(at) == title) return at;
    // No page has this title.
    return -1;
}

// Shows the inspector's page `index` as a click on its tab does.
void click_tab(Quorvane& window, int index) {
    // Sends a real mouse click to the middle of the tab, so the page change runs through the tab
    // bar as it does for the user, then lets the events it causes be worked off.
    QTabBar* bar = window.group_tab().ui().inspector->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    settle();
}

// The route and properties forms, whose pages are hidden while the inspector
// shows another, build no rows at a selection change or an edit; shown
// later, each shows what a window that showed it all along shows.
TEST(FormsRealData, AHiddenGroupFormShownLaterShowsWhatAShownOneShows) {
    // The largest real mission the benchmarks click through, and the demo,
    // whose planes' route forms show fields.
    int routes = 0;
    // Two windows share one editor. `window` changes its selection while the two pages are hidden
    // and shows them afterwards; `fresh` has the page open first and then selects the group. What
    // the forms hold and show must be the same both ways.
    for (const char* name : {"ret-sinai-quasar.miz", "demo"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<editor::Editor> opened;
        if (std::string_view(name) == "demo") {
            opened = std::make_shared<editor::Editor>(
                quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
        } else {
            const std::filesystem::path path = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
            // Without the real mission the round is passed over. The demo needs no file, so the
            // test still has a mission to compare.
            if (!std::filesystem::exists(path)) continue;
            opened = std::make_shared<editor::Editor>(editor::Editor::open(path));
        }
        Quorvane window;
        auto answers = script_hooks(window);
        window.root()->resize(1440, 880);
        window.root()->show();
        window.set_editor(opened);
        settle();
        // The window to compare with. It has the same editor but does not hear of edits made
        // through the other window, so it is told of them below.
        Quorvane fresh;
        script_hooks(fresh);
        fresh.root()->resize(1440, 880);
        fresh.root()->show();
        fresh.set_editor(opened);
        settle();
        const DetailForms& forms = window.part<DetailForms>();
        const DetailForms& shown_forms = fresh.part<DetailForms>();
        const int rows = window.group_tab().ui().group_tree->topLevelItemCount();
        ASSERT_GE(rows, 4);
        const std::vector<std::pair<FormMode, QString>> pages = {{FormMode::route, QStringLiteral("航路")},
                                                                 {FormMode::properties, QStringLiteral("基本設定")}};
        // The first group whose route form shows fields, if any.
        int route = -1;
        for (int row = 0; row < rows && route < 0; ++row) {
            // A row of the tree is not taken as an index into rows(): the item carries that index
            // in its user data, and the group is looked up through it.
            const int index = window.group_tab().ui().group_tree->topLevelItem(row)->data(0, Qt::UserRole).toInt();
            // Describing the route of some groups may throw. Such a group counts as one without
            // route fields, and the search goes on.
            try {
                if (!quorvane::details::describe_route(*opened, window.group_tab().rows().at(index).selector, true).empty())
                    route = row;
            } catch (const std::exception&) {
            }
        }
        // Counted over both missions and checked at the end.
        if (route >= 0) ++routes;
        // Row 5, or the last one in a short list. With 20 rows the loop visits 5, 10, 19, the
        // route row and 5 again; with 4 rows it visits 3, 2, 3, the route row and 3. Without a
        // route form, route is -1 and std::max makes it row 1.
        const int first = std::min(5, rows - 1);
        // A renamed group, groups far apart, one with a route form and the
        // first group again.
        for (const int row : {first, rows / 2, rows - 1, std::max(route, 1), first}) {
            SCOPED_TRACE(row);
            // Back to the first page, so that both pages under test are hidden while the selection
            // changes. The round before left one of them open.
            click_tab(window, 0);
            // Taken once the page is switched, so the later comparison sees what the selection and
            // the edit build and not what the tab change did.
            const int built = forms.rows_built();
            select_rows(window, {row});
            // The first row comes up twice in the loop; the empty history limits the rename to its
            // first visit, so the mission gets one step in all.
            if (row == first && opened->history().empty()) {
                // An edit while the pages are hidden.
                const editor::Selector group = window.selected().front();
                // The rename runs as the window's own edit job and not straight in the core, so
                // the window's refresh after an edit is part of what is tested. The lambda holds
                // its own copies of the editor pointer and the selector.
                window.edit(
                    [opened, group] { return std::any(editor::rename_group(*opened, group, U"Shown later", true)); },
                    QString());
                ASSERT_TRUE(wait_idle(window));
                ASSERT_EQ(opened->history().size(), 1U);
                // The other window follows the same editor's new state.
                fresh.changed(gui::Changes{.mission = true});
                settle();
            }
            // Neither the selection nor the rename built a row while the pages were hidden.
            EXPECT_EQ(forms.rows_built(), built);
            for (const auto& [mode, title] : pages) {
                SCOPED_TRACE(title.toStdString());
                // The form notes that it owes its rows. This is asked before the page is shown and
                // before form() is called, as either would fill it.
                EXPECT_TRUE(forms.due(mode));
                click_tab(window, inspector_page(window, title));
                EXPECT_FALSE(forms.due(mode));
                // The other window shows the page first, then the group.
                click_tab(fresh, inspector_page(fresh, title));
                // The selection is emptied first. On the second page of this loop the row is
                // selected already, and selecting it again might change nothing and so test
                // nothing.
                select_rows(fresh, {});
                select_rows(fresh, {row});
                EXPECT_FALSE(shown_forms.due(mode));
                // Asking for the form fills it if it is due. That is harmless here because due()
                // was just seen to be false: what is compared is what showing the page built.
                const DetailForms::Form& late = forms.form(mode);
                const DetailForms::Form& made = shown_forms.form(mode);
                // First the state the forms hold, then the widgets they show. Equal fields alone
                // would not reveal a row left over or put in another place.
                EXPECT_EQ(late.context, made.context);
                EXPECT_EQ(late.selection, made.selection);
                EXPECT_TRUE(late.specs == made.specs);
                EXPECT_TRUE(late.readonly == made.readonly);
                EXPECT_EQ(late.readonly_note, made.readonly_note);
                EXPECT_EQ(late.total, made.total);
                EXPECT_EQ(late.description->value(), made.description->value());
                EXPECT_EQ(late.apply->isEnabled(), made.apply->isEnabled());
                EXPECT_EQ(shown_rows(late), shown_rows(made));
                // Two empty forms would compare as equal, so for the group known to have a route
                // form the fields must really be there.
                if (row == route && mode == FormMode::route) {
                    EXPECT_FALSE(late.specs.empty());
                }
            }
        }
        if (route >= 0) {
            // A route page shown after the selection moved to its group.
            click_tab(window, 0);
            select_rows(window, {route});
            click_tab(window, inspector_page(window, QStringLiteral("航路")));
            ASSERT_FALSE(forms.due(FormMode::route));
            quorvane_test::save_screenshot(window.root(), QStringLiteral("forms_route_shown_later"));
        }
        EXPECT_EQ(answers->count("error"), 0U);
    }
    // At least one mission had a group with route fields. Otherwise the route comparisons above
    // would have passed on empty forms alone.
    EXPECT_GT(routes, 0);
}

// A page shown during a job can't be filled then and has to catch up by itself once the job ends.
// The test holds a job open with a gate, shows the page, opens the gate and compares the result
// with a second window that never had to wait.
TEST(DetailForms, AGroupPageShownWhileAJobRunsIsFilledAsTheJobEnds) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1440, 880);
    window.root()->show();
    open_demo(window);
    const DetailForms& forms = window.part<DetailForms>();
    const int page = inspector_page(window, QStringLiteral("基本設定"));
    click_tab(window, page);
    select_rows(window, {0});
    // Kept to tell later whether the form moved on to the second group or still describes this
    // one.
    const QString first = forms.form(FormMode::properties).description->value();
    // Another group chosen while the page is hidden.
    click_tab(window, 0);
    select_rows(window, {1});
    // The form still holds the first group and owes the second, which is the state the job below
    // must meet.
    ASSERT_TRUE(forms.due(FormMode::properties));
    // A job that leaves the mission as it is (as a save does) holds the
    // window while the page is shown again.
    std::atomic<bool> open_gate{false};
    quorvane::gui::Job<> job;
    // The operation waits on a thread of its own, so the test can go on clicking while the window
    // is held. The flag is atomic because the two threads share it.
    job.operation = [&open_gate] {
        while (!open_gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    click_tab(window, page);
    // The page is in view and still owes its rows: showing it during the job does not fill it.
    EXPECT_TRUE(forms.due(FormMode::properties));
    open_gate = true;
    ASSERT_TRUE(wait_idle(window));
    // Read without `form()`, which would fill it.
    EXPECT_FALSE(forms.due(FormMode::properties));
    // A second window on the same editor, with the page open before the group is chosen, gives the
    // text the form ought to show.
    Quorvane fresh;
    script_hooks(fresh);
    fresh.root()->resize(1440, 880);
    fresh.root()->show();
    fresh.set_editor(window.editor());
    settle();
    click_tab(fresh, inspector_page(fresh, QStringLiteral("基本設定")));
    select_rows(fresh, {1});
    const QString second = fresh.part<DetailForms>().form(FormMode::properties).description->value();
    // The two groups must have different descriptions; if they did not, a form left on the first
    // group would pass the next check.
    EXPECT_NE(second, first);
    EXPECT_EQ(forms.form(FormMode::properties).description->value(), second);
    EXPECT_EQ(answers->count("error"), 0U);
}

// Changes a zone's radius and checks that its id stays, then goes through the ways show_zone()
// settles on the zone to show.
TEST(DetailForms, ZoneRadiusKeepsItsId) {
    Quorvane window;
    auto answers = script_hooks(window);
    DetailForms& forms = window.part<DetailForms>();
    open_demo(window);
    const DetailForms::Form& form = forms.form(FormMode::zones);
    // Two zones are needed, as the steps below switch to the second one and back.
    ASSERT_GE(form.chooser->count(), 2);
    EXPECT_EQ(form.chooser->itemText(0), QStringLiteral("1 · Synthetic circle · circle"));
    auto* radius = input_of<QLineEdit>(form, {U"radius"});
    ASSERT_NE(radius, nullptr);
    radius->setText(QStringLiteral("1250"));
    forms.apply_details(FormMode::zones);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("1 項目をまとめて変更しました。"));
    // Read from the mission again: the zone must come back under the id 1 with which its entry in
    // the chooser began.
    const auto zones = quorvane::zones::describe_zones(*window.editor());
    ASSERT_FALSE(zones.empty());
    EXPECT_EQ(zones.front().id, 1);
    const auto field = std::find_if(zones.front().fields.begin(), zones.front().fields.end(),
                                    [](const fields::FieldSpec& spec) { return ends_with(spec.path, {U"radius"}); });
    ASSERT_NE(field, zones.front().fields.end());
    EXPECT_EQ(quorvane::decimal::Decimal::parse(field->value)->to_double(), 1250.0);
    // A pending choice: its zone, else the fallback index (capped), else the
    // zone shown before.
    forms.show_zone(zones[1].selector);
    EXPECT_EQ(forms.form(FormMode::zones).chooser->currentIndex(), 1);
    // No selector is given, so index 0 is not taken either and the form stays on the second zone.
    forms.show_zone(std::nullopt, 0);
    EXPECT_EQ(forms.form(FormMode::zones).chooser->currentIndex(), 1);
    // A selector that fits no zone falls back on the index, cut to the last zone: with two zones,
    // 9 becomes 1.
    forms.show_zone(editor::Selector{T("nowhere")}, 9);
    EXPECT_EQ(forms.form(FormMode::zones).chooser->currentIndex(), static_cast<int>(zones.size()) - 1);
    // Back to the circle, whose form has the radius field that the next line looks for.
    forms.show_zone(zones[0].selector);
    EXPECT_NE(input_of<QLineEdit>(forms.form(FormMode::zones), {U"radius"}), nullptr);
    gui::GroupTab::reveal(forms.form(FormMode::zones).page);
    window.root()->show();
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("forms_zone"));
}

// Drafts belong to the group they were typed for. A skill changed in one group has to stay counted
// while another group is shown, must not appear in that group, and must be back when the first is
// selected again.
TEST(DetailForms, SkillThroughThePropertiesFormAndDraftsPerGroup) {
    Quorvane window;
    auto answers = script_hooks(window);
    DetailForms& forms = window.part<DetailForms>();
    open_demo(window);
    // The form serves a single group: with two selected it asks for one and can't be applied.
    select_rows(window, {0, 1});
    EXPECT_EQ(forms.form(FormMode::properties).description->value(),
              QStringLiteral("左の一覧で、対象グループを 1 つ選択してください。"));
    EXPECT_FALSE(forms.form(FormMode::properties).apply->isEnabled());

    select_rows(window, {0});
    // Kept so that the result can be read from the mission by the group itself, whichever row is
    // selected by then.
    const editor::Selector group_a = window.selected().front();
    auto* skill = input_of<QComboBox>(forms.form(FormMode::properties), {U"units", U"", U"skill"});
    ASSERT_NE(skill, nullptr);
    skill->setCurrentText(QStringLiteral("Excellent"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);

    select_rows(window, {1});
    EXPECT_NE(window.selected().front(), group_a);
    // The draft counts on although its group is no longer the one shown.
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);
    auto* other = input_of<QComboBox>(forms.form(FormMode::properties), {U"units", U"", U"skill"});
    ASSERT_NE(other, nullptr);
    // The second group shows its own skill; a draft carried over with the widget would show
    // Excellent here.
    EXPECT_NE(other->currentText(), QStringLiteral("Excellent"));

    select_rows(window, {0});
    // Selecting a group may give the form new rows, so the box is looked up again after each
    // change of selection.
    skill = input_of<QComboBox>(forms.form(FormMode::properties), {U"units", U"", U"skill"});
    EXPECT_EQ(skill->currentText(), QStringLiteral("Excellent"));
    gui::GroupTab::reveal(forms.form(FormMode::properties).page);
    window.root()->show();
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("forms_properties"));

    forms.apply_details(FormMode::properties);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("1 項目をまとめて変更しました。"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    // Asked of the core with the group's selector: the value in the mission itself, not the text
    // the form shows.
    const auto specs = quorvane::properties::describe_properties(*window.editor(), group_a);
    const auto found = std::find_if(specs.begin(), specs.end(), [](const auto& spec) {
        return ends_with(spec.path, {U"units", U"", U"skill"});
    });
    ASSERT_NE(found, specs.end());
    EXPECT_EQ(found->value, "Excellent");
}

// The first unapplied input shows the document row's line in room kept for
// it: no form field moves, so the user's next click lands in the field aimed
// at, and the last one going moves nothing either.
TEST(DetailForms, TheFirstDraftMovesNoField) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    // The test clicks by position and asks for the focus, which takes a window that is shown and
    // active.
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    open_demo(window);
    const DetailForms::Form& form = window.part<DetailForms>().form(FormMode::mission);
    gui::GroupTab::reveal(form.page);
    settle();
    // The entries as the user sees them, top to bottom.
    std::vector<QLineEdit*> entries;
    // Entries that are not visible are left out: they have no place on the screen to compare or to
    // click.
    for (const auto& [path, input] : form.inputs)
        if (auto* entry = qobject_cast<QLineEdit*>(input); entry != nullptr && entry->isVisible()) entries.push_back(entry);
    // Places are taken in the root's coordinates, so a shift of whatever holds the entry counts as
    // well as a shift of the entry itself.
    const auto place = [&window](const QWidget* widget) { return widget->mapTo(window.root(), QPoint(0, 0)); };
    // The order of `inputs` need not be that of the screen. Sorted by height, the first two are
    // the uppermost entries.
    std::sort(entries.begin(), entries.end(), [&](QLineEdit* a, QLineEdit* b) { return place(a).y() < place(b).y(); });
    ASSERT_GE(entries.size(), 2U);
    QLineEdit* upper = entries[0];
    QLineEdit* lower = entries[1];
    std::vector<QPoint> places;
    for (const QLineEdit* entry : entries) places.push_back(place(entry));
    // Fixed before the first draft appears: the later click goes to where the entry was then, as
    // the hand of a user who had already aimed would.
    const QPoint lower_centre = lower->mapTo(window.root(), lower->rect().center());
    const QString upper_text = upper->text();
    const QString lower_text = lower->text();
    QLabel* line = window.ui().drafts_label;
    EXPECT_FALSE(line->isVisibleTo(window.root()));
    quorvane_test::save_screenshot(window.root(), QStringLiteral("drafts_row_before_the_first_draft"));

    // A digit typed at the end of the upper entry: the first draft.
    quorvane_test::click(upper);
    quorvane_test::press(Qt::Key_End);
    quorvane_test::type(QStringLiteral("5"));
    ASSERT_EQ(window.consent()._unapplied_draft_count(), 1U);
    EXPECT_TRUE(line->isVisibleTo(window.root()));
    EXPECT_EQ(quorvane_test::plain(line->text()), QStringLiteral("未適用の入力: 1 項目（各画面で適用すると保存に含まれます）"));
    // The room kept must hold the whole text when it wraps at this width; otherwise the line would
    // be cut or would have to push the form down.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    for (std::size_t at = 0; at < entries.size(); ++at) EXPECT_EQ(place(entries[at]), places[at]) << at;
    quorvane_test::save_screenshot(window.root(), QStringLiteral("drafts_row_after_the_first_draft"));

    // The next click, where the lower entry was, lands in it.
    quorvane_test::click_at(window.root(), lower_centre);
    // If the fields had moved by a row, this click would have ended up in another entry or beside
    // them.
    EXPECT_EQ(QApplication::focusWidget(), lower);
    quorvane_test::press(Qt::Key_End);
    quorvane_test::type(QStringLiteral("7"));
    EXPECT_EQ(upper->text(), upper_text + QStringLiteral("5"));
    EXPECT_EQ(lower->text(), lower_text + QStringLiteral("7"));

    // Both typed back away: the line hides and nothing moves.
    quorvane_test::press(Qt::Key_Backspace);
    quorvane_test::click(upper);
    quorvane_test::press(Qt::Key_End);
    quorvane_test::press(Qt::Key_Backspace);
    // A text typed back to the committed value is no draft, so the count falls to zero without
    // revert or apply.
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    EXPECT_FALSE(line->isVisibleTo(window.root()));
    for (std::size_t at = 0; at < entries.size(); ++at) EXPECT_EQ(place(entries[at]), places[at]) << at;
}

// ---------------------------------------------------------------------------
// The briefing tab

QTreeWidgetItem* field_row(BriefingTab& tab, const QString& key) {
    // Found by the key kept in the row's user data and not by the title shown, which is in the
    // language of the window.
    for (int at = 0; at < tab.ui().field_list->topLevelItemCount(); ++at)
        if (tab.ui().field_list->topLevelItem(at)->data(0, Qt::UserRole).toString() == key)
            return tab.ui().field_list->topLevelItem(at);
    return nullptr;
}

// Makes the row current as the user's choice would and lets the tab react, so the text box has the
// new field before the caller reads or types.
void choose_field(BriefingTab& tab, const QString& key) {
    tab.ui().field_list->setCurrentItem(field_row(tab, key));
    settle();
}

// Two fields of one locale are drafted and applied together. They must make a single history step,
// so that one undo takes back both and one redo brings both again.
TEST(BriefingTab, SortieAndDescriptionInOneStepWithUndoAndRedo) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    open_demo(window);
    EXPECT_EQ(tab.field(), "sortie");
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("Synthetic training sortie"));

    // Return in the one-line title inserts nothing.
    tab.ui().text->moveCursor(QTextCursor::End);
    QTest::keyClick(tab.ui().text, Qt::Key_Return);
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("Synthetic training sortie"));
    tab.ui().text->setPlainText(QStringLiteral("新しいソーティ"));
    // The second column tells the state of the field, so a draft can be seen in the list while
    // another field is in the box.
    EXPECT_EQ(field_row(tab, QStringLiteral("sortie"))->text(1), QStringLiteral("● 下書き"));

    choose_field(tab, QStringLiteral("descriptionText"));
    EXPECT_EQ(tab.field(), "descriptionText");
    const QString old_description = tab.ui().text->toPlainText();
    tab.ui().text->moveCursor(QTextCursor::End);
    QTest::keyClick(tab.ui().text, Qt::Key_Return);
    // The description has several lines, so here Return does insert a line end, unlike in the
    // title.
    EXPECT_EQ(tab.ui().text->toPlainText(), old_description + QStringLiteral("\n"));
    tab.ui().text->setPlainText(QStringLiteral("新しい概要"));
    EXPECT_EQ(tab.drafts().size(), 2U);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 2U);
    EXPECT_EQ(tab.ui().drafts_var->value(),
              QStringLiteral("● 未適用の下書き: 2 件 — 全言語: 状況・概要、DEFAULT: ミッション名。適用するまで別名保存には含まれません。"));
    // The tab with both drafts marked in the field list.
    gui::GroupTab::reveal(tab.ui().text);
    window.root()->show();
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("forms_briefing"));

    tab.apply_briefing();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("ブリーフィング（DEFAULT）の 2 項目を 1 回の履歴として適用しました。"));
    EXPECT_TRUE(tab.drafts().empty());
    // Two fields, one step.
    EXPECT_EQ(history_size(window), 1U);
    EXPECT_EQ(tab.ui().drafts_var->value(), QStringLiteral("未適用の下書き: なし"));

    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    // The box still shows the description, so undo is checked on that field; the title is checked
    // after the redo.
    EXPECT_EQ(tab.ui().text->toPlainText(), old_description);
    window.flows().redo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("新しい概要"));
    choose_field(tab, QStringLiteral("sortie"));
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("新しいソーティ"));

    // A field typed back to its text is no draft; revert and discard.
    tab.ui().text->setPlainText(QStringLiteral("x"));
    // Set to the committed text again. The draft made by the x one line earlier goes with it.
    tab.ui().text->setPlainText(QStringLiteral("新しいソーティ"));
    EXPECT_TRUE(tab.drafts().empty());
    tab.revert_briefing_field();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("この項目に未適用の下書きはありません。"));
    tab.discard_briefing_drafts();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("未適用の下書きはありません。適用済みの内容を再読込しました。"));
    // With no draft to lose, neither revert nor discard put a question to the user.
    EXPECT_EQ(answers->count("yes_no"), 0U);
}

// A refresh after an edit of something else leaves the briefing box as the
// user left it (its text, cursor and undo steps); an edit of the shown
// field shows its new text.
TEST(BriefingTab, AnEditElsewhereLeavesTheBoxAsItWas) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    open_demo(window);
    window.root()->show();
    gui::GroupTab::reveal(tab.ui().text);
    settle();
    ASSERT_EQ(tab.field(), "sortie");
    const QString shown = tab.ui().text->toPlainText();
    quorvane_test::click(tab.ui().text);
    QTest::keyClick(tab.ui().text, Qt::Key_End);
    const int end = tab.ui().text->textCursor().position();
    // A cursor put back to the start would be at 0, so the end must lie elsewhere for the check
    // further down to tell the two apart.
    ASSERT_GT(end, 0);
    // The document carries the cursor and the undo steps. The same object afterwards shows that
    // the box was not given another one.
    QTextDocument* box = tab.ui().text->document();
    window.edit(
        [open = window.editor()] {
            // An edit of the mission's start time, which has nothing to do with the briefing field
            // in the box.
            quorvane::details::apply_fields(*open, {{{quorvane::Text(U"start_time")}, "3600"}});
            return std::any(1);
        },
        QString());
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(history_size(window), 1U);
    EXPECT_EQ(tab.ui().text->document(), box);
    EXPECT_EQ(tab.ui().text->toPlainText(), shown);
    EXPECT_EQ(tab.ui().text->textCursor().position(), end);
    EXPECT_TRUE(tab.drafts().empty());
    // The shown field's own edit: the box shows the new text from its start.
    window.edit(
        [open = window.editor()] {
            // Written straight into the mission and not typed in the tab, so the new text reaches
            // the box as a committed one and leaves no draft.
            quorvane::localization::apply_briefing(*open, {{"sortie", U"別のソーティ"}});
            return std::any(1);
        },
        QString());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("別のソーティ"));
    EXPECT_EQ(tab.ui().text->textCursor().position(), 0);
    EXPECT_TRUE(tab.drafts().empty());
    EXPECT_EQ(answers->count("error"), 0U);
}

// The box's ground tells whether it may be edited: the field ground while
// it may, the window's ground without a mission and while a job runs.
TEST(BriefingTab, TheBoxGroundFollowsWhetherItMayBeEdited) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    window.root()->show();
    gui::GroupTab::reveal(tab.ui().text);
    settle();
    QPlainTextEdit* box = tab.ui().text;
    // Takes a fresh picture of the box and reads one pixel near its upper left corner, so it sees
    // what is painted and not what a style sheet says.
    const auto ground = [box] { return box->grab().toImage().pixelColor(3, 3); };
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(ground(), quorvane::theme::colour(quorvane::theme::BG));
    open_demo(window);
    gui::GroupTab::reveal(box);
    settle();
    ASSERT_TRUE(box->isEnabled());
    EXPECT_EQ(ground(), quorvane::theme::colour(quorvane::theme::SURFACE));
    // A job's start and end give the box no new style to work out: a new
    // style sheet each time made every edit pay for parsing and polishing.
    const QString sheet = box->styleSheet();
    // Counts the style changes that reach the box and lets every event pass on to it.
    struct StyleChanges : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::StyleChange) ++count;
            return false;
        }
    } changes;
    // Put in after the mission was opened, so the count covers the job's start and end and nothing
    // before them.
    box->installEventFilter(&changes);

    // Shared by the test and the job's operation, so the flag lives as long as the longer of the
    // two.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    // However the test ends, the job's operation is let go.
    const std::shared_ptr<void> let_go(nullptr, [release](void*) { *release = true; });
    window.edit(
        [open = window.editor(), release] {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            quorvane::details::apply_fields(*open, {{{quorvane::Text(U"start_time")}, "3600"}});
            return std::any(1);
        },
        QString());
    ASSERT_TRUE(window.busy());
    settle();
    EXPECT_FALSE(box->isEnabled());
    // Closed in both ways while the job runs, and both must be taken back when it ends.
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(ground(), quorvane::theme::colour(quorvane::theme::BG));
    *release = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isReadOnly());
    EXPECT_EQ(ground(), quorvane::theme::colour(quorvane::theme::SURFACE));
    box->removeEventFilter(&changes);
    // Both checks are needed: a sheet changed for the job and put back afterwards would leave the
    // same text here but be counted as style changes.
    EXPECT_EQ(box->styleSheet(), sheet);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(answers->count("error"), 0U);
}

// The box keeps an undo history of its own, apart from the mission's steps. It holds 200 levels,
// moves the draft along with the text and starts again when another field is shown.
TEST(BriefingTab, TextBoxIsEightLinesWithTwoHundredUndoLevels) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    open_demo(window);
    QPlainTextEdit* box = tab.ui().text;
    // The box asks for eight lines and may be pressed down to no fewer than four, measured in the
    // font it uses.
    EXPECT_GE(box->sizeHint().height(), box->fontMetrics().lineSpacing() * 8);
    EXPECT_GE(box->minimumHeight(), box->fontMetrics().lineSpacing() * 4);
    const QString committed = box->toPlainText();
    ASSERT_NE(tab.history(), nullptr);
    EXPECT_EQ(tab.history()->undo_count(), 0U);

    // Ctrl+Z takes the text back, and the draft follows it.
    box->setPlainText(QStringLiteral("一時的な題"));
    // QPlainTextEdit drops its own undo steps at setPlainText, so the Ctrl+Z below depends on the
    // tab's history.
    EXPECT_EQ(tab.drafts().size(), 1U);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->toPlainText(), committed);
    EXPECT_TRUE(tab.drafts().empty());
    EXPECT_EQ(field_row(tab, QStringLiteral("sortie"))->text(1), QStringLiteral("編集可"));
    // Redo brings the draft back as well as the text.
    QTest::keyClick(box, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("一時的な題"));
    EXPECT_EQ(tab.drafts().size(), 1U);

    // At most 200 levels are kept.
    for (int at = 0; at < 205; ++at) box->setPlainText(QStringLiteral("題 %1").arg(at));
    // Before this loop there were the committed title and one draft; the 205 texts bring the steps
    // to 206. The oldest six are dropped: those two and the texts 0 to 3.
    EXPECT_EQ(tab.history()->undo_count(), 200U);
    // More presses than there are levels. The ten left over find nothing to undo and must leave
    // the text alone.
    for (int at = 0; at < 210; ++at) QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("題 4"));
    // None of this typing and undoing reached the mission.
    EXPECT_EQ(history_size(window), 0U);

    // Another field begins its own history.
    choose_field(tab, QStringLiteral("descriptionText"));
    EXPECT_EQ(tab.history()->undo_count(), 0U);
    // With an empty history Ctrl+Z does nothing here. The one draft is that of the title, which
    // must not be undone from another field.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(tab.drafts().size(), 1U);
}

// A committed text with a Windows line end and a no-break space: showing it
// makes no draft, and a typed change keeps the no-break space.
TEST(BriefingTab, ShownTextIsNoDraftAndKeepsItsCharacters) {
    std::string text(quorvane::demo::DEMO_TEXT);
    // The text is looked for in the demo mission and swapped. The ASSERT stops the test if the
    // demo no longer has it, instead of letting it run on an unchanged mission.
    const std::string old_text = "\"Synthetic Quorvane demo; validate in DCS before use.\"";
    const std::size_t at = text.find(old_text);
    ASSERT_NE(at, std::string::npos);
    // The doubled backslashes leave \r\n as escapes in the mission's Lua text, which become the
    // line end when it is read. The two bytes C2 A0 are the no-break space in UTF-8.
    text.replace(at, old_text.size(), "\"Line one\\r\\nLine\xC2\xA0two\"");
    std::vector<std::pair<std::string, std::string>> members;
    // The mission member is left out of the list because make_archive() gets its text, the changed
    // one, as an argument of its own.
    for (const auto& member : quorvane::demo::DEMO_MEMBERS)
        if (member.name != "mission") members.emplace_back(std::string(member.name), std::string(member.data));
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(std::make_shared<editor::Editor>(make_archive(text, members)));
    ASSERT_TRUE(wait_idle(window));
    BriefingTab& tab = window.part<BriefingTab>();
    choose_field(tab, QStringLiteral("descriptionText"));
    ASSERT_EQ(tab.field(), "descriptionText");
    // The line end is now a plain \n and the no-break space is still there. toPlainText() would
    // not do for this check, as Qt turns no-break spaces into ordinary ones in it.
    EXPECT_EQ(tab._briefing_text(), quorvane::Text(U"Line one\nLine\u00A0two"));
    EXPECT_EQ(tab._briefing_draft_count(), 0U);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    tab.ui().text->moveCursor(QTextCursor::End);
    QTest::keyClicks(tab.ui().text, QStringLiteral("!"));
    ASSERT_EQ(tab.drafts().size(), 1U);
    // The draft differs from the shown text by the typed mark alone. The space next to it must not
    // have become an ordinary one on the way.
    EXPECT_EQ(tab.drafts().begin()->second, quorvane::Text(U"Line one\nLine\u00A0two!"));
}

// A draft belongs to the locale it was typed in: apply takes those of the shown locale and leaves
// the others, while discard covers all locales and asks first.
TEST(BriefingTab, LocaleDraftsStayPerLocale) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    open_demo(window);
    ASSERT_EQ(tab.locales(), (std::vector<std::string>{"DEFAULT", "JP"}));
    tab.ui().locale_box->setCurrentText(QStringLiteral("JP"));
    // The box is set from code here, so the tab's handler is called by hand to make it follow.
    tab._briefing_locale_changed();
    EXPECT_EQ(tab.locale(), "JP");
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("言語 JP のブリーフィングを表示しています。下書きは言語ごとに保持されます。"));
    EXPECT_EQ(tab.ui().text->toPlainText(), QStringLiteral("合成訓練ソーティ"));
    tab.ui().text->setPlainText(QStringLiteral("日本語の題"));
    tab.ui().locale_box->setCurrentText(QStringLiteral("DEFAULT"));
    tab._briefing_locale_changed();
    // DEFAULT has no draft of its own. The one typed for JP must not be applied in its place, only
    // reported as still pending.
    tab.apply_briefing();
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("言語 DEFAULT に適用する下書きがありません。項目を編集してから適用してください。"));
    EXPECT_NE(tab.ui().drafts_var->value().indexOf(QStringLiteral("JP: ミッション名")), -1);
    // Revert and discard: the question, No keeps, Yes drops.
    tab.discard_briefing_drafts();
    // No answer was queued for this question, and the hook's reply without one counts as No, so
    // the draft is kept.
    ASSERT_NE(answers->last("yes_no"), nullptr);
    EXPECT_EQ(answers->last("yes_no")->title, QStringLiteral("下書きを破棄しますか"));
    EXPECT_EQ(answers->last("yes_no")->text,
              QStringLiteral("未適用のブリーフィング下書き 1 件をすべて破棄し、適用済みの内容を再読込します。\n適用済みの変更と編集履歴はそのまま残ります。"));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("下書きを保持しました。"));
    answers->yes_no.push_back(true);
    tab.discard_briefing_drafts();
    EXPECT_TRUE(tab.drafts().empty());
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("下書き 1 件を破棄し、適用済みの内容を再読込しました。"));
}

// The field list takes the keyboard when the field is shown to the user:
// the tab made current, a field chosen. A refresh in the background (after
// an edit, with another tab or the text box in use) leaves it where it is,
// and a tab bar walked with the keyboard keeps it.
TEST(BriefingTab, FieldListTakesTheFocusOnlyWhenTheFieldIsShown) {
    Quorvane window;
    auto answers = script_hooks(window);
    BriefingTab& tab = window.part<BriefingTab>();
    window.root()->show();
    window.root()->activateWindow();
    // A widget gets the keyboard focus only in an active window, so the checks below mean nothing
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    open_demo(window);
    settle();
    QTabWidget* notebook = window.ui().notebook;
    // The page in use at the start, kept so that the walk over the tab bar can begin from it.
    QWidget* page = notebook->widget(notebook->currentIndex());
    QLineEdit* search = window.group_tab().ui().search_entry;

    // Another tab in use: refreshes after an edit and a changed field list
    // selection do not pull the keyboard away.
    search->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), search);
    window.changed(gui::Changes{false, true});
    window.group_tab().ui().frequency_var->set(QStringLiteral("251"));
    select_rows(window, {0});
    // The selection may have moved the focus, so it is set again right before the edit whose
    // refresh is under test.
    search->setFocus();
    // click() triggers the button without a mouse press, so the button does not take the focus
    // itself.
    window.group_tab().ui().apply_button->click();
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), search);

    // The tab made current: the field list.
    gui::GroupTab::reveal(tab.ui().field_list);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), tab.ui().field_list);

    // Typing in the text box, then a refresh: the text box keeps it.
    tab.ui().text->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), tab.ui().text);
    window.changed(gui::Changes{false, true, true});
    settle();
    EXPECT_EQ(QApplication::focusWidget(), tab.ui().text);

    // A field chosen (as the smoke self-check does): the field list.
    choose_field(tab, QStringLiteral("descriptionText"));
    // Called by hand as well, as a caller that chooses a field from code does; here the list
    // should take the keyboard.
    tab._briefing_field_changed();
    EXPECT_EQ(tab.field(), "descriptionText");
    EXPECT_EQ(QApplication::focusWidget(), tab.ui().field_list);

    // Walking the tabs with the keyboard: the tab bar keeps it.
    notebook->setCurrentWidget(page);
    notebook->tabBar()->setFocus();
    settle();
    QTest::keyClick(notebook->tabBar(), Qt::Key_Right);
    QTest::keyClick(notebook->tabBar(), Qt::Key_Right);
    QTest::keyClick(notebook->tabBar(), Qt::Key_Right);
    settle();
    // Three steps to the right lead to the briefing tab. This is checked first, as otherwise the
    // focus check below would be made on another page.
    ASSERT_TRUE(notebook->currentWidget()->isAncestorOf(tab.ui().field_list));
    EXPECT_EQ(QApplication::focusWidget(), notebook->tabBar());
}

// The resource list is cut at 500 entries and says so in a row of its own. The mission made here
// has 501, one more than fits.
TEST(BriefingTab, ResourceListShowsTheFirst500) {
    std::string resources = "mapResource = {\n";
    for (int at = 0; at < 501; ++at)
        resources += "    [\"ResKey_" + std::to_string(at) + "\"] = \"file" + std::to_string(at) + ".ogg\",\n";
    resources += "}\n";
    std::vector<std::pair<std::string, std::string>> members;
    // The demo's members are taken over as they are, except for the DEFAULT resource map, which is
    // replaced by the long one.
    for (const auto& member : quorvane::demo::DEMO_MEMBERS)
        members.emplace_back(std::string(member.name),
                             member.name == "l10n/DEFAULT/mapResource" ? resources : std::string(member.data));
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(std::make_shared<editor::Editor>(make_archive(quorvane::demo::DEMO_TEXT, members)));
    ASSERT_TRUE(wait_idle(window));
    BriefingTab& tab = window.part<BriefingTab>();
    // 500 entries and the row with the note. That this equals the number of resources, 501, is
    // chance; the next check tells the note from an entry.
    ASSERT_EQ(tab.ui().resources->topLevelItemCount(), 501);
    EXPECT_EQ(tab.ui().resources->topLevelItem(500)->text(2),
              QStringLiteral("先頭 500 件のみ表示（全 501 件）。データは保持されます。"));
    EXPECT_EQ(tab.ui().resources->topLevelItem(0)->text(0), QStringLiteral("ResKey_0"));
}

// ---------------------------------------------------------------------------
// Real missions

std::vector<std::filesystem::path> multi_locale_missions() {
    // Picks the two missions by file name from whatever test data is there. The list is shorter
    // when they are missing, and the caller has to check its size.
    std::vector<std::filesystem::path> found;
    for (const auto& file : quorvane_test::real_mission_files()) {
        const auto name = file.filename().string();
        if (name == "uh60-cau-carrier-cold.miz" || name == "uh60-cau-night-flight.miz") found.push_back(file);
    }
    return found;
}

// Edits a title, a text of another locale, an altitude and a skill through the widgets of a real
// mission, then checks the saved file member by member. At the end the steps are undone, and the
// mission must be what was read.
TEST(FormsRealData, TwoMultiLocaleMissionsEditedSavedAndReadAgain) {
    const auto files = multi_locale_missions();
    if (files.size() < 2) GTEST_SKIP() << "the shared test data lacks the multi-locale missions";
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        Quorvane window;
        auto answers = script_hooks(window);
        auto opened = std::make_shared<editor::Editor>(editor::Editor::open(file));
        // The archive as it was opened. The edits do not change it, so it can serve as the measure
        // both for the saved file and for the undo at the end.
        const quorvane::archive::MissionArchive& original = opened->archive();
        window.set_editor(opened);
        ASSERT_TRUE(wait_idle(window));
        BriefingTab& tab = window.part<BriefingTab>();
        ASSERT_GE(tab.locales().size(), 2U);

        // The DEFAULT title.
        choose_field(tab, QStringLiteral("sortie"));
        ASSERT_FALSE(tab.ui().text->isReadOnly());
        tab.ui().text->setPlainText(QStringLiteral("実データの題 DEFAULT"));
        tab.apply_briefing();
        ASSERT_TRUE(wait_idle(window));
        // On a failure the status line is printed, as it tells why the apply did not go through.
        ASSERT_EQ(history_size(window), 1U) << window.ui().status_var->value().toStdString();
        // Another locale's description.
        const std::string other = tab.locales()[1];
        tab.ui().locale_box->setCurrentText(QString::fromStdString(other));
        tab._briefing_locale_changed();
        choose_field(tab, QStringLiteral("descriptionText"));
        // This field may be read-only in a real mission. It is then left alone, and the history
        // stays at one step.
        if (!tab.ui().text->isReadOnly()) {
            tab.ui().text->setPlainText(QStringLiteral("別の言語の概要"));
            tab.apply_briefing();
            ASSERT_TRUE(wait_idle(window));
            EXPECT_EQ(history_size(window), 2U) << window.ui().status_var->value().toStdString();
        }
        gui::GroupTab::reveal(tab.ui().text);
        window.root()->show();
        settle();
        quorvane_test::save_screenshot(window.root(),
                                       QStringLiteral("forms_briefing_real_") + QString::fromStdString(file.stem().string()));

        // One route point's altitude and one group's skill.
        DetailForms& forms = window.part<DetailForms>();
        bool route_done = false, skill_done = false;
        // Goes down the groups until one has given an altitude and one a skill; few groups need to
        // have both.
        for (int row = 0; row < window.group_tab().ui().group_tree->topLevelItemCount() && !(route_done && skill_done);
             ++row) {
            select_rows(window, {row});
            if (!route_done) {
                if (auto* alt = input_of<QLineEdit>(forms.form(FormMode::route), {U"alt"})) {
                    gui::GroupTab::reveal(forms.form(FormMode::route).page);
                    window.root()->show();
                    settle();
                    quorvane_test::save_screenshot(
                        window.root(), QStringLiteral("forms_route_real_") + QString::fromStdString(file.stem().string()));
                    alt->setText(QStringLiteral("1234"));
                    forms.apply_details(FormMode::route);
                    ASSERT_TRUE(wait_idle(window));
                    route_done = true;
                    // On to the next group: the skill is looked for from there and not in the
                    // group whose route was just applied.
                    continue;
                }
            }
            if (!skill_done) {
                auto* skill = input_of<QComboBox>(forms.form(FormMode::properties), {U"units", U"", U"skill"});
                if (skill == nullptr) continue;
                const int index = skill->findText(QStringLiteral("Excellent"));
                // The box must offer Excellent, as the next step chooses between it and Good.
                if (index < 0) continue;
                // Takes the one of the two that is not shown, so that the apply has a change to
                // make whatever the group had before.
                skill->setCurrentText(skill->currentText() == QStringLiteral("Excellent") ? QStringLiteral("Good")
                                                                                         : QStringLiteral("Excellent"));
                forms.apply_details(FormMode::properties);
                ASSERT_TRUE(wait_idle(window));
                skill_done = true;
            }
        }
        EXPECT_TRUE(route_done);
        EXPECT_TRUE(skill_done);
        EXPECT_EQ(answers->count("error"), 0U);

        // Saved and read again: the edited texts, every other member as it was.
        quorvane_test::TempDir folder;
        const auto saved_path = window.editor()->save_as(folder.path() / "saved.miz");
        auto saved = editor::Editor::open(saved_path);
        // The mission text read back from the saved file is the one in the editor.
        EXPECT_EQ(saved.text(), window.editor()->text());
        const auto edited = window.editor()->edited_members();
        for (const quorvane::archive::ArchiveMember* member : original.opaque_members()) {
            const quorvane::archive::ArchiveMember* again = saved.archive().member(member->name);
            ASSERT_NE(again, nullptr);
            // A member the edits touched is compared with the editor's text of it; the others must
            // be the same byte for byte.
            if (std::find(edited.begin(), edited.end(), member->name) != edited.end()) {
                EXPECT_EQ(saved.member_text(member->name), window.editor()->member_text(member->name));
                continue;
            }
            EXPECT_EQ(again->data, member->data) << quorvane::text::u8(member->name);
        }
        // Every step undone gives the texts read.
        while (window.editor()->can_undo()) window.editor()->undo();
        // Undo has to lead back to the text read, not merely to one with the same meaning. The
        // edited members are compared as bytes below for the same reason.
        EXPECT_EQ(window.editor()->text(), original.mission_text());
        for (const quorvane::Text& name : edited)
            EXPECT_EQ(window.editor()->member_text(name).to_bytes(), original.member(name)->data)
                << quorvane::text::u8(name);
    }
}

}  // namespace

}  // namespace gui_forms_test
