// The weather card and the group placement through the window: the weather
// drafts applied as one job and one history step, refusals before the job
// (busy, a mission that moved, a failed read), drafts counted by the leave
// flow and dropped for another document; the placement dialog opened from
// the group-add button after its types job, its submit selecting the new
// group, its busy refusal and its preview; and two real missions edited
// through the window, saved and read again.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <any>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/gui/dialogs/placement_dialog.hpp"
#include "quorvane/gui/dialogs/weather_panel.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/placement_host.hpp"
#include "quorvane/gui/window/weather_host.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_weather_placement_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace weather = quorvane::weather;
namespace fs = std::filesystem;
using gui::PlacementHost;
using gui::Quorvane;
using gui::WeatherHost;
using quorvane::placement_dialog::GroupAddDialog;
using quorvane::weather_panel::WeatherPanel;
using quorvane_test::open_demo;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// A function that returns a reference cannot use ASSERT_NE, which needs a void return, so the
// expectation just reports a missing panel by name. Callers may use it before a mission is open:
// the panel exists as soon as the window does.
WeatherPanel& panel_of(Quorvane& window) {
    WeatherPanel* panel = window.part<WeatherHost>().weather_panel();
    EXPECT_NE(panel, nullptr);
    return *panel;
}

// Every shown note of the panel lies whole inside its row and the row inside
// the rows' frame: a note taller than its row is cut off on screen.
void expect_notes_inside(const WeatherPanel& panel) {
    for (QLabel* note : panel.notes()) {
        // isVisibleTo asks whether the note would show if the inner frame were shown, so the check
        // also works when the window itself is not on screen. Hidden notes are skipped because
        // their geometry may be stale.
        if (!note->isVisibleTo(panel.ui().inner)) continue;
        const QWidget* row = note->parentWidget();
        ASSERT_NE(row, nullptr);
        // A widget's geometry is in its parent's coordinates, and the parent's rect starts at 0,
        // so the two edges compare directly. In a row 40 high the last line is 39: a note at y 4
        // with height 36 ends at 39 and fits, with height 37 it ends at 40 and fails.
        EXPECT_LE(note->geometry().bottom(), row->rect().bottom())
            << note->text().toStdString() << " note " << note->height() << " row " << row->height();
        EXPECT_LE(note->geometry().right(), row->rect().right()) << note->text().toStdString();
        const QWidget* rows = row->parentWidget();
        ASSERT_NE(rows, nullptr);
        // The same test one level up: a note can fit its row while the row itself runs past the
        // frame that holds the rows.
        EXPECT_LE(row->geometry().bottom(), rows->rect().bottom()) << note->text().toStdString();
        EXPECT_LE(row->geometry().right(), rows->rect().right()) << note->text().toStdString();
    }
}

// A job that holds the window busy until the gate opens.
struct Gate {
    // Atomic because the test's thread sets it while the job's operation polls it from another
    // thread.
    std::atomic<bool> open{false};
};

// Returns with the job still running; the caller must open the gate and then wait for idle, or the
// operation never ends.
void hold_busy(Quorvane& window, const std::shared_ptr<Gate>& gate) {
    gui::Job<int> job;
    job.label = QStringLiteral("hold");
    job.kind = gui::JobKind::inspect;
    // The gate is captured by value as a shared pointer, so it stays alive for the operation even
    // if the test leaves its scope early on a failed assertion.
    job.operation = [gate] {
        while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;
    };
    // A failed ASSERT in a helper leaves the helper alone; the calling test goes on, and its own
    // checks of the busy state then fail too.
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
}

TEST(WeatherHost, DraftsAppliedAsOneJobAndOneStep) {
    Quorvane window;
    const auto answers = script_hooks(window);
    window.root()->show();
    open_demo(window);
    WeatherPanel& panel = panel_of(window);
    // The panel fills the weather card, the placeholder went.
    settle();
    // The placeholder card must be gone, not just covered, so the detail forms hand out null for
    // it once the panel is in place.
    EXPECT_EQ(window.part<gui::DetailForms>().weather_card(), nullptr);
    ASSERT_NE(panel.entry(weather::P_CLOUD_BASE), nullptr);
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("2000"));
    EXPECT_TRUE(panel.ui().apply_button->isEnabled());
    // Kept as the exact text, so that the undo further down is compared character for character
    // and not by field values.
    const quorvane::CompactText before = window.editor()->text();

    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("2500"));
    panel.entry(weather::P_CLOUD_THICKNESS)->setText(QStringLiteral("800"));
    EXPECT_EQ(window.part<WeatherHost>()._weather_draft_count(), 2u);
    // The consent part asks the hosts for their drafts; with nothing else edited its total equals
    // the weather count, and both must drop back to 0 after the apply.
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 2u);

    panel.ui().apply_button->click();
    // Checked straight after the click, with no event processing between, so the job's end cannot
    // have been handled yet and the locked state can be seen.
    ASSERT_TRUE(window.busy());
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("気象を適用しています…（完了まで気象欄の入力はできません）"));
    EXPECT_TRUE(panel.busy());
    EXPECT_FALSE(panel.entry(weather::P_CLOUD_BASE)->isEnabled());
    EXPECT_FALSE(panel.ui().apply_button->isEnabled());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("気象を適用しました（2 項目、1 回の履歴）。"));
    EXPECT_FALSE(panel.busy());
    // A successful apply clears the drafts, and the field then shows the stored value read back
    // from the mission, here 2500.
    EXPECT_EQ(panel.model().pending_count(), 0u);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0u);
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("2500"));
    EXPECT_TRUE(panel.ui().apply_button->isEnabled());
    EXPECT_EQ(answers->count("error"), 0u);
    // One step, undone exactly.
    const auto* clouds = window.editor()->document()->lookup({U"weather", U"clouds", U"thickness"});
    // Proves that the edited mission holds the thickness. The node is not used after the undo,
    // which changes the document it points into.
    ASSERT_NE(clouds, nullptr);
    // Two fields were applied, yet a single undo must bring back the whole text and leave nothing
    // more to undo. Two separate steps would leave the base or the thickness changed here.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->text(), before);
    EXPECT_FALSE(window.editor()->can_undo());
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("2000"));

    // A batch that only repeats the stored value records no step, and the
    // status line does not say it did.
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("2000.0"));
    ASSERT_TRUE(panel.apply_now());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("変更した項目はありません。"));
    EXPECT_FALSE(window.editor()->can_undo());
    EXPECT_EQ(panel.model().pending_count(), 0u);

    // The card is brought into view first, and settle then runs the pending layout work; without
    // that the geometry measured below could be from before the notes changed. The outcome of this
    // apply is not asserted, since the layout is what is looked at.
    gui::GroupTab::reveal(panel.ui().canvas);
    panel.entry(weather::P_CLOUD_DENSITY)->setText(QStringLiteral("11"));
    panel.apply_now();
    settle();
    expect_notes_inside(panel);
    quorvane_test::save_screenshot(window.root(), QStringLiteral("weather_card_demo"));
}

// Checks the rule in two ways: handed in directly with made-up states, then through the window's
// own state as it goes from no mission to a mission to a running job.
TEST(WeatherHost, ItsButtonsFollowTheWindowsRuleForPlacedControls) {
    Quorvane window;
    const auto answers = script_hooks(window);
    WeatherHost& host = window.part<WeatherHost>();
    WeatherPanel& panel = panel_of(window);
    // Reads both buttons as one pair, apply first and revert second, so one comparison shows that
    // they change together.
    const auto on = [&panel] {
        return std::make_pair(panel.ui().apply_button->isEnabled(), panel.ui().revert_button->isEnabled());
    };
    // The rule alone decides, whatever the window's state.
    struct Case {
        gui::ExtensionControls rule;
        bool enabled;
    };
    // The four combinations of document and busy. The buttons are on for exactly one of them, a
    // document and no job.
    for (const Case& c : {Case{{false, false}, false}, Case{{true, false}, true}, Case{{true, true}, false},
                          Case{{false, true}, false}}) {
        SCOPED_TRACE(testing::Message() << "document " << c.rule.document << " busy " << c.rule.busy);
        // No mission is open here, yet the second case expects enabled buttons: the host must use
        // the state it is given and not look at the window.
        host._update_extension_controls(c.rule);
        EXPECT_EQ(on(), std::make_pair(c.enabled, c.enabled));
    }
    // The window hands its own state: no mission, a mission, a job.
    window.update_controls();
    EXPECT_EQ(on(), std::make_pair(false, false));
    open_demo(window);
    EXPECT_EQ(on(), std::make_pair(true, true));
    auto gate = std::make_shared<Gate>();
    hold_busy(window, gate);
    // No events are processed after the job starts, so the window must pass on the busy state
    // while the job is being started.
    EXPECT_EQ(on(), std::make_pair(false, false));
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(on(), std::make_pair(true, true));
}

TEST(WeatherHost, RefusalsBeforeTheJobKeepTheDrafts) {
    Quorvane window;
    const auto answers = script_hooks(window);
    open_demo(window);
    WeatherPanel& panel = panel_of(window);
    WeatherHost& host = window.part<WeatherHost>();
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("2600"));

    // Another job runs.
    auto gate = std::make_shared<Gate>();
    hold_busy(window, gate);
    EXPECT_FALSE(panel.ui().apply_button->isEnabled());
    // The button is disabled, so the apply is called directly to reach the refusal behind it. No
    // value means that no job was started.
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message(), QStringLiteral("拒否されました。入力は保持されています。 原文: "
                                              "別の処理が終わってから適用してください。"));
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    // The refused value is still a draft after the other job ended, so the user need not type it
    // again.
    EXPECT_EQ(panel.model().pending_count(), 1u);

    // The mission moved without a refresh of the panel: the fields are read
    // again and the apply refused. (The test edits the editor itself, so the
    // background analyses end first.)
    window.jobs().settle_follow_ups(true);
    // Renaming through the editor and not through a window flow changes the mission without
    // telling the panel, whose snapshot is then out of date. The rename touches no weather field,
    // and the apply must be refused all the same.
    editor::rename_group(*window.editor(), window.editor()->groups().front().selector, U"Moved meanwhile");
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message(), QStringLiteral("拒否されました。入力は保持されています。 原文: "
                                              "ミッションが変わったため適用しません。気象欄を読み直しました。入力を確認してください。"));
    EXPECT_EQ(panel.model().pending_count(), 1u);
    // The refusal has already read a fresh snapshot, which is why the second apply needs no
    // refresh in between.
    EXPECT_TRUE(host.has_snapshot());
    // Read again, the same apply goes through.
    ASSERT_TRUE(panel.apply_now());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(panel.model().pending_count(), 0u);
    EXPECT_EQ(answers->count("error"), 0u);
}

TEST(WeatherHost, TheLeaveFlowCountsTheDraftsAndAnotherDocumentDropsThem) {
    Quorvane window;
    const auto answers = script_hooks(window);
    open_demo(window);
    WeatherPanel& panel = panel_of(window);
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("2600"));
    panel.entry(weather::P_CLOUD_DENSITY)->setText(QStringLiteral("3"));

    // Cancel keeps them.
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    // The script records each question it answers; null would mean that the flow never asked, so
    // this is asserted before the text is read.
    const quorvane_test::Shown* asked = answers->last("ok_cancel");
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->text.startsWith(QStringLiteral("各画面に未適用の入力が 2 件あります。"))) << asked->text.toStdString();
    EXPECT_EQ(panel.model().pending_count(), 2u);

    // OK: another document, the drafts go with a message naming them.
    answers->ok_cancel.push_back(true);
    answers->yes_no_cancel.push_back(false);
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(panel.model().pending_count(), 0u);
    // The message gives the number of dropped drafts and their field labels, cloud base and then
    // cloud density, the order in which they were typed above.
    EXPECT_EQ(panel.message(), QStringLiteral("文書が変わったため、未適用の入力 2 件を取り消しました: 雲底、雲量"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0u);
}

// ---------------------------------------------------------------------------
// Placement

GroupAddDialog* open_dialog() { return qobject_cast<GroupAddDialog*>(QApplication::activeModalWidget()); }

// The click, the types job, the modal dialog and the submit form one chain. The test drives the
// dialog from timers, since the code after the click cannot be relied on to run while the dialog
// is open.
TEST(PlacementHost, TheButtonOpensTheDialogAndTheNewGroupIsSelected) {
    Quorvane window;
    const auto answers = script_hooks(window);
    window.root()->show();
    PlacementHost& host = window.part<PlacementHost>();
    const auto& ui = window.group_tab().ui();
    // Without a mission the button is off and its tooltip gives the reason; both must change when
    // the demo opens.
    EXPECT_FALSE(ui.group_add_button->isEnabled());
    EXPECT_EQ(host.group_add_tooltip(), QStringLiteral("ミッションを開いてから追加してください。"));
    open_demo(window);
    EXPECT_TRUE(ui.group_add_button->isEnabled());
    EXPECT_TRUE(host.group_add_tooltip().startsWith(QStringLiteral("指定した座標に、ミッション内の既存の型・国を使って")));
    const std::size_t groups = window.editor()->groups().size();

    bool checked = false;
    QTimer::singleShot(0, [&] {
        // The types are read first: the dialog opens from the job's end.
        EXPECT_TRUE(window.busy());
        EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("既存の型と国を読んでいます…"));
    });
    // Looks for the dialog every 20 ms until the types job has ended and it is open. The function
    // captures itself and the locals by reference, so the test must not leave this scope before
    // the dialog was driven; the wait below sees to that.
    const std::function<void()> drive = [&] {
        GroupAddDialog* dialog = open_dialog();
        if (dialog == nullptr) {
            QTimer::singleShot(20, drive);
            return;
        }
        // The dialog opens after its job is finished, not during it; a window still busy would
        // refuse the submit.
        EXPECT_FALSE(window.busy());
        dialog->ui().x->setText(QStringLiteral("1500"));
        dialog->ui().y->setText(QStringLiteral("2500"));
        dialog->ui().name->setText(QStringLiteral("配置の試し"));
        // Country and type are editable boxes, so they are typed as text: the country by its ID,
        // the type by its name.
        dialog->ui().country->setEditText(QStringLiteral("2"));
        dialog->ui().unit_type->setEditText(QStringLiteral("T-72B"));
        settle();
        quorvane_test::save_screenshot(dialog, QStringLiteral("placement_dialog_from_button"));
        ASSERT_TRUE(dialog->apply().has_value()) << dialog->ui().message->text().toStdString();
        // A successful apply leaves the dialog open but locked, so the same group cannot be placed
        // twice. The cancel button then just closes it, and the group stays.
        EXPECT_TRUE(dialog->locked());
        checked = true;
        dialog->ui().cancel->click();
    };
    // Queued before the click, because the click may not return until the dialog is closed.
    QTimer::singleShot(0, drive);
    ui.group_add_button->click();
    // Both conditions are needed: before the dialog opens there is no modal widget either, so that
    // condition alone would end the wait too early.
    ASSERT_TRUE(quorvane_test::wait_until([&] { return checked && QApplication::activeModalWidget() == nullptr; }));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->groups().size(), groups + 1);
    const std::vector<editor::GroupInfo> selected = window.selected_groups();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].name, U"配置の試し");
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループ「配置の試し」を追加しました（1 回の履歴）。"));
    EXPECT_EQ(answers->count("error"), 0u);
}

// The placement entry of the map's menu of a point.
QAction* map_placement_entry(Quorvane& window, quorvane::map_view::Point world) {
    // The entry's coordinates come from the world point. The pixel point is fixed and has no
    // bearing on where the group goes.
    window.part<gui::MapHost>().map_context(nullptr, QPoint(20, 20), world);
    QMenu* menu = window.group_tab().context_menu();
    if (menu == nullptr) return nullptr;
    // Matched by its beginning, since the text ends with the coordinates of the point and differs
    // from call to call.
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QStringLiteral("ここにグループを追加…"))) return action;
    return nullptr;
}

// Fills the placement dialog once it is open, applies, closes and says
// whether it placed; `fill` sets the inputs.
bool place_through_dialog(Quorvane& window, QAction* entry, const std::function<void(GroupAddDialog&)>& fill,
                          const QString& screenshot = {}) {
    bool placed = false;
    // Kept apart from the result: a refused placement must also end the wait below, as a dialog
    // that was seen but placed nothing.
    bool seen = false;
    std::function<void()> drive = [&] {
        GroupAddDialog* dialog = open_dialog();
        if (dialog == nullptr) {
            QTimer::singleShot(20, drive);
            return;
        }
        seen = true;
        fill(*dialog);
        settle();
        if (!screenshot.isEmpty()) quorvane_test::save_screenshot(dialog, screenshot);
        placed = dialog->apply().has_value();
        // An expectation and not an assertion, so that a refusal is reported with its message,
        // type and category and the dialog is still closed afterwards. Left open, it would hold up
        // the wait.
        EXPECT_TRUE(placed) << dialog->ui().message->text().toStdString() << " [type "
                            << dialog->ui().unit_type->currentText().toStdString() << ", category "
                            << dialog->_category() << "]";
        dialog->ui().cancel->click();
    };
    QTimer::singleShot(0, drive);
    entry->trigger();
    // Triggering an action from code does not close the menu it belongs to, as a click by the user
    // would, so the menu is closed here.
    if (QMenu* menu = window.group_tab().context_menu()) menu->close();
    EXPECT_TRUE(quorvane_test::wait_until([&] { return seen && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(wait_idle(window));
    return placed;
}

TEST(PlacementHost, TheMapMenuPlacesAtTheClickedPointAndSelectsTheNewGroup) {
    Quorvane window;
    const auto answers = script_hooks(window);
    window.root()->resize(1040, 700);
    window.root()->show();
    open_demo(window);
    settle();
    // The map pane at this window size: its notes wrap within it.
    quorvane_test::save_screenshot(window.root(), QStringLiteral("map-host-narrow-demo"));
    const std::size_t groups = window.editor()->groups().size();
    QAction* entry = map_placement_entry(window, {1234.5, -2500.5});
    ASSERT_NE(entry, nullptr);
    // Halves go to the even whole metre: 1234.5 becomes 1,234 and -2500.5 becomes -2,500. Rounding
    // away from zero would give 1,235 and -2,501.
    EXPECT_EQ(entry->text(), QStringLiteral("ここにグループを追加…（X 1,234 / Y -2,500 m）"));
    ASSERT_TRUE(entry->isEnabled());

    QString x;
    QString y;
    ASSERT_TRUE(place_through_dialog(
        window, entry,
        [&](GroupAddDialog& dialog) {
            // The dialog starts at the clicked point in whole metres.
            x = dialog.ui().x->text();
            y = dialog.ui().y->text();
            dialog.ui().name->setText(QStringLiteral("地図から配置"));
            dialog.ui().country->setEditText(QStringLiteral("2"));
            dialog.ui().unit_type->setEditText(QStringLiteral("T-72B"));
        },
        QStringLiteral("placement_dialog_from_map")));
    EXPECT_EQ(x, QStringLiteral("1234"));
    EXPECT_EQ(y, QStringLiteral("-2500"));
    EXPECT_EQ(window.editor()->groups().size(), groups + 1);
    const std::vector<editor::GroupInfo> selected = window.selected_groups();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].name, U"地図から配置");
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("グループ「地図から配置」を追加しました（1 回の履歴）。"));
    EXPECT_EQ(answers->count("error"), 0u);
}

// Calls the host's submit and preview directly with a hand-made origin. In the same two situations
// they behave differently: the submit throws an error with a reason, the preview returns nothing.
TEST(PlacementHost, SubmitRefusedWhileBusyAndPreviewSilentOnceTheMissionMoved) {
    Quorvane window;
    const auto answers = script_hooks(window);
    open_demo(window);
    PlacementHost& host = window.part<PlacementHost>();
    const std::shared_ptr<editor::Editor> document = window.editor();
    // The origin fixes the mission as it was when a dialog would open: the editor, the document
    // epoch, the revision and the text. It is deliberately not renewed below, so that the later
    // rename makes it out of date.
    const PlacementHost::Origin origin{document, window.document_epoch(), document->revision(), document->text()};
    quorvane::placement_dialog::FormValues values;
    values.set("side", "blue");
    values.set("country", "2");
    values.set("category", "vehicle");
    values.set("unit_type", "M-1 Abrams");
    values.set("x", "100");
    values.set("y", "200");
    values.set("count", "1");
    values.set("heading", "0");
    values.set("skill", "Average");
    // Allows a type that the mission itself does not show, so the request does not depend on what
    // the demo contains.
    values.unverified = true;
    const auto request = quorvane::placement_dialog::group_arguments(values, quorvane::catalog::mission_types(*document));

    const auto preview = host._preview_group_add(origin, request);
    // Two levels: the outer value says that a preview was made, the inner refusal says why the
    // group could not be placed. The refusal is dereferenced for the message just when the
    // expectation fails, which is when it is set.
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->refusal) << *preview->refusal;

    auto gate = std::make_shared<Gate>();
    hold_busy(window, gate);
    EXPECT_EQ(host._preview_group_add(origin, request), std::nullopt);
    try {
        host._submit_group_add(origin, request);
        // Reached when the submit did not throw. Without it a placement that went through would
        // pass the test unnoticed.
        ADD_FAILURE() << "placed while busy";
    } catch (const editor::EditorError& e) {
        EXPECT_STREQ(e.what(), "別の処理が終わってから操作してください。");
    }
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));

    // The mission moved since the dialog opened.
    editor::rename_group(*document, document->groups().front().selector, U"Moved meanwhile");
    // The window is idle again, so the changed mission is now the one reason left for the silence.
    EXPECT_EQ(host._preview_group_add(origin, request), std::nullopt);
    try {
        host._submit_group_add(origin, request);
        ADD_FAILURE() << "placed on a moved mission";
    } catch (const editor::EditorError& e) {
        EXPECT_STREQ(e.what(), "ミッションが開いてから変わったため適用しません。閉じてから開き直してください。");
    }
    EXPECT_EQ(answers->count("error"), 0u);
}

// ---------------------------------------------------------------------------
// Real missions

std::vector<fs::path> cloud_preset_missions() {
    std::vector<fs::path> found;
    for (const auto& file : quorvane_test::real_mission_files()) {
        const auto name = file.filename().string();
        // Picked by file name from the shared test data, so the list may be shorter than two; the
        // test checks its size and skips.
        if (name == "uh60-cau-carrier-cold.miz" || name == "uh60-cau-night-flight.miz") found.push_back(file);
    }
    return found;
}

// Chooses another entry of a choice row and records it; false without one.
bool choose_other(WeatherPanel& panel, const quorvane::fields::FieldPath& path, const QString& avoid = {}) {
    QComboBox* box = panel.combo(path);
    if (box == nullptr || !box->isEnabled()) return false;
    for (int at = 0; at < box->count(); ++at) {
        // Passes over the entry already chosen, which would be no change, and the one the caller
        // wants to avoid.
        if (at == box->currentIndex() || box->itemText(at) == avoid) continue;
        box->setCurrentIndex(at);
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user. It is sent by hand so that the panel records the choice as a draft.
        emit box->activated(at);
        return true;
    }
    return false;
}

// A vehicle placement's form on the mission: a vehicle type it shows (else
// an unverified one) for its first country with an ID.
quorvane::placement_dialog::FormValues vehicle_values(const editor::Editor& document) {
    const quorvane::catalog::MissionTypes types = quorvane::catalog::mission_types(document);
    quorvane::placement_dialog::FormValues values;
    for (const auto& country : types.countries) {
        // Countries without an ID are passed over, because the form names the country by its
        // number. The side is taken from the same country so that the two belong together.
        if (!country.country_id) continue;
        values.set("side", quorvane::text::u8(country.side));
        values.set("country", std::to_string(*country.country_id));
        break;
    }
    values.set("category", "vehicle");
    values.set("unit_type", "M-1 Abrams");
    // The fallback until the loop finds a vehicle type in the mission that is not a carrier; a
    // type found there needs no such mark.
    values.unverified = true;
    for (const auto& type : types.types)
        if (type.category == "vehicle" && !type.carrier) {
            values.set("unit_type", quorvane::text::u8(type.type_name));
            values.unverified = false;
            break;
        }
    // Needed for a complete form, but the dialog filler does not type X and Y. The placed group
    // therefore gets the clicked point, with Y -6790 and not the -6789 given here.
    values.set("x", "12345");
    values.set("y", "-6789");
    values.set("count", "2");
    values.set("heading", "90");
    values.set("skill", "Average");
    return values;
}

// Types the form into the placement dialog (its X and Y kept as opened).
void fill_dialog(GroupAddDialog& dialog, const quorvane::placement_dialog::FormValues& values) {
    const auto text = [&values](const char* key) { return QString::fromStdString(values.get(key)); };
    const auto& codes = quorvane::placement_dialog::SIDE_CODES;
    const auto side = std::find(codes.begin(), codes.end(), values.get("side"));
    ASSERT_NE(side, codes.end());
    // The position in the list of side codes is used as the index in the box, so both must keep
    // the same order.
    dialog.ui().side->setCurrentIndex(static_cast<int>(side - codes.begin()));
    emit dialog.ui().side->activated(dialog.ui().side->currentIndex());
    for (int at = 0; at < dialog.ui().category->count(); ++at) {
        // The category code is not the text shown in the box, so each entry is selected in turn
        // and the dialog asked for its code. Without a match the last entry stays selected, which
        // the assertion after the loop catches.
        dialog.ui().category->setCurrentIndex(at);
        if (dialog._category() == values.get("category")) break;
    }
    ASSERT_EQ(dialog._category(), values.get("category"));
    emit dialog.ui().category->activated(dialog.ui().category->currentIndex());
    dialog.ui().country->setEditText(text("country"));
    dialog.ui().unit_type->setEditText(text("unit_type"));
    dialog.ui().unverified->setChecked(values.unverified);
    dialog.ui().count->setText(text("count"));
    dialog.ui().heading->setText(text("heading"));
}

TEST(WeatherPlacementRealData, CloudPresetFogAndAVehicleGroupSavedAndReadAgain) {
    const auto files = cloud_preset_missions();
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    if (files.size() < 2 || !fs::exists(install)) GTEST_SKIP() << "the shared test data lacks the missions or the installation";
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        Quorvane window;
        const auto answers = script_hooks(window);
        auto opened = std::make_shared<editor::Editor>(editor::Editor::open(file));
        // A reference into the opened editor's archive, so that editor must live to the end of the
        // loop. The archive serves as the state before the edits for the member and undo checks
        // below.
        const quorvane::archive::MissionArchive& original = opened->archive();
        window.set_editor(opened);
        ASSERT_TRUE(wait_idle(window));
        // The folder is queued first, because choosing the installation asks for it at once.
        answers->folders.push_back(install);
        window.choose_install_path();
        ASSERT_TRUE(wait_idle(window));
        ASSERT_EQ(window.install_path(), install);
        WeatherPanel& panel = panel_of(window);
        ASSERT_NE(panel.combo(weather::P_CLOUD_PRESET), nullptr);
        // More than two entries guarantee a choice: with three, leaving out the current one and
        // "none" still leaves at least one.
        ASSERT_GT(panel.combo(weather::P_CLOUD_PRESET)->count(), 2);

        gui::GroupTab::reveal(panel.ui().canvas);
        window.root()->show();
        settle();
        expect_notes_inside(panel);
        quorvane_test::save_screenshot(window.root(),
                                       QStringLiteral("weather_card_real_") + QString::fromStdString(file.stem().string()));

        // The cloud preset and the fog, one step.
        ASSERT_TRUE(choose_other(panel, weather::P_CLOUD_PRESET, QStringLiteral("none")));
        // Missions differ in the fog controls they offer. The mode box is tried first; if it is
        // missing, disabled or has no other entry, the loop below looks for another fog field.
        bool fog = choose_other(panel, weather::P_FOG_MODE);
        if (!fog) {
            for (const auto& path : panel.model().order()) {
                const auto* field = panel.model().field(path);
                // The path's length and the kind of its second part are checked before that part
                // is read as text on the next line.
                if (field == nullptr || !field->editable || path.size() < 2 || !path[1].is_text()) continue;
                if (!quorvane::text::u8(path[1].text()).starts_with("fog") && path != weather::P_ENABLE_FOG) continue;
                // The comma expression types the value and yields true, so a text field counts as
                // changed; a field without one is tried as a choice row. The first success ends
                // the search.
                fog = panel.entry(path) != nullptr ? (panel.entry(path)->setText(QStringLiteral("1000")), true)
                                                   : choose_other(panel, path);
                if (fog) break;
            }
        }
        EXPECT_TRUE(fog);
        // Read before the apply, which clears the drafts. The number depends on the mission, so
        // the status line is checked against this count and not a fixed one.
        const std::size_t sent = panel.model().pending_count();
        ASSERT_TRUE(panel.apply_now());
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.ui().status_var->value(),
                  QStringLiteral("気象を適用しました（%1 項目、1 回の履歴）。").arg(sent));
        EXPECT_EQ(panel.model().pending_count(), 0u);

        // A vehicle group placed from the map's menu at a point; it is selected.
        const std::shared_ptr<editor::Editor> document = window.editor();
        const quorvane::placement_dialog::FormValues values = vehicle_values(*document);
        const std::size_t groups = document->groups().size();
        QAction* entry = map_placement_entry(window, {12345.4, -6789.5});
        ASSERT_NE(entry, nullptr);
        // The same rounding on other numbers: 12345.4 goes to 12,345, and the half in -6789.5 goes
        // to the even -6,790. Cutting off the fraction would give -6,789.
        EXPECT_EQ(entry->text(), QStringLiteral("ここにグループを追加…（X 12,345 / Y -6,790 m）"));
        ASSERT_TRUE(place_through_dialog(window, entry, [&](GroupAddDialog& dialog) { fill_dialog(dialog, values); }));
        ASSERT_EQ(document->groups().size(), groups + 1);
        ASSERT_EQ(window.selected_groups().size(), 1u);
        const editor::GroupInfo placed = window.selected_groups()[0];
        EXPECT_EQ(placed.unit_count, 2);
        // Looks the key up under the group's own selector and returns the number as it is written
        // in the mission text. A value such as 12345.0 would therefore fail, and a missing key
        // gives an empty string.
        const auto coordinate = [&](const char32_t* key) {
            editor::Selector path = placed.selector;
            path.emplace_back(key);
            const auto* node = document->document()->lookup(path);
            return node != nullptr ? quorvane::text::u8(document->document()->source(node)) : std::string();
        };
        EXPECT_EQ(coordinate(U"x"), "12345");
        EXPECT_EQ(coordinate(U"y"), "-6790");
        EXPECT_EQ(answers->count("error"), 0u);

        // Saved and read again: the mission as edited, every other member as it was.
        quorvane_test::TempDir folder;
        const auto saved_path = window.editor()->save_as(folder.path() / "saved.miz");
        auto saved = editor::Editor::open(saved_path);
        EXPECT_EQ(saved.text(), window.editor()->text());
        EXPECT_EQ(saved.groups().size(), opened->groups().size());
        // Members that the editor does not interpret must come through the save byte for byte. The
        // list is taken from the archive as opened, so a member lost in saving is noticed.
        for (const quorvane::archive::ArchiveMember* member : original.opaque_members()) {
            const quorvane::archive::ArchiveMember* again = saved.archive().member(member->name);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->data, member->data) << quorvane::text::u8(member->name);
        }
        // After the save no member counts as edited any more, while the history stays and can
        // still be undone.
        EXPECT_TRUE(window.editor()->edited_members().empty());
        // Both steps undone give the text read.
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_FALSE(window.editor()->can_undo());
        EXPECT_EQ(window.editor()->text(), original.mission_text());
    }
}

}  // namespace

}  // namespace gui_weather_placement_test
