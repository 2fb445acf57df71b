// The zone tab's actions through the window: the reasons each button is off
// for, the add, rename and vertex dialogs run on the main thread with one
// history step each (and refused while a job runs), the delete flow with the
// chooser keeping the deleted zone's place, its draft question and its
// refusal; a screenshot of the tab on a real mission, and two real missions
// edited through the window, saved and read again.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/zone_dialogs.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_zone_tab_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace zones = quorvane::zones;
using gui::Quorvane;
using gui::ZoneTab;
using quorvane_test::make_archive;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// The length is passed on explicitly, so the view needs no terminating null. The bytes are read as
// UTF-8, which the Japanese literals in the expectations depend on.
QString qq(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Builds one entry of the zones table. The index serves as table key, zoneId and, times 1000, as
// x, so circle(2, "B") sits at x = 2000 and no two indexes share a centre. The extra text goes in
// unchanged after the radius, so it has to bring its own leading comma, as in ", linkUnit = 5".
std::string circle(int index, const std::string& name, const std::string& extra = {}) {
    return "        [" + std::to_string(index) + "] = { zoneId = " + std::to_string(index) + ", name = \"" + name +
           "\", x = " + std::to_string(index * 1000) + ", y = 0, radius = 100" + extra + " },\n";
}

// The type 2 counterpart of circle(): a square from (0, 0) to (100, 100) around the centre (50,
// 50). Its first corner has x = 0, the value the vertex edit below turns into -20.
std::string quad(int index, const std::string& name) {
    return "        [" + std::to_string(index) + "] = { zoneId = " + std::to_string(index) + ", name = \"" + name +
           "\", type = 2, x = 50, y = 50, radius = 80, verticies = { [1] = { x = 0, y = 0 }, [2] = { x = 100, y = 0 "
           "}, [3] = { x = 100, y = 100 }, [4] = { x = 0, y = 100 } } },\n";
}

// The zones go inside the triggers table; the rest lands behind it, still inside the mission
// table. The undo check rebuilds its expected bytes with this function, so the layout has to come
// out the same for the same arguments.
std::string zone_mission(const std::string& zones, const std::string& rest = {}) {
    return "mission = {\n    triggers = {\n    zones = {\n" + zones + "    },\n    },\n" + rest + "}\n";
}

// The wait lets a test look at the tab right after this call. The ASSERT leaves only this helper:
// on a timeout the test is marked failed but goes on with its next line.
void open_text(Quorvane& window, const std::string& mission) {
    window.set_editor(std::make_shared<editor::Editor>(make_archive(mission)));
    ASSERT_TRUE(wait_idle(window));
}

gui::ZoneChooser& chooser(Quorvane& window) { return *window.zone_chooser(); }

// Picks a row the way a user does. Qt sends activated only for a user's choice, not for
// setCurrentIndex, so the signal is emitted by hand, and settle() then lets the window follow
// before anything is checked.
void choose(Quorvane& window, int index) {
    QComboBox* box = chooser(window).chooser();
    box->setCurrentIndex(index);
    emit box->activated(index);
    settle();
}

// Gives the states in the order of ZoneTab::ACTIONS, which the expected vectors rely on: add,
// rename, vertex, delete. So {true, true, false, true} means that only the vertex button is off.
std::vector<bool> enabled(ZoneTab& tab) {
    std::vector<bool> out;
    for (const std::string_view action : ZoneTab::ACTIONS) out.push_back(tab.ui().zone_buttons.at(std::string(action))->isEnabled());
    return out;
}

QString reason_line(ZoneTab& tab) { return tab.ui().zone_reason_var->value(); }

// Counts the rows of the history list on the group tab, so the tests check the steps the window
// shows and not a count kept in the editor.
std::size_t history_size(Quorvane& window) {
    return static_cast<std::size_t>(window.group_tab().ui().history_list->count());
}

// Runs `step` on the modal dialog of type Dialog that the next action opens.
template <class Dialog>
void on_modal(std::function<void(Dialog*)> step) {
    // The click that follows does not return until its dialog has closed, so the step has to be
    // queued first. The zero timer fires once the dialog's own event loop runs. Steps may capture
    // the test's locals by reference, because the test is still waiting in that click.
    QTimer::singleShot(0, [step] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // The cast gives null both when no modal dialog is open and when the open one has another
        // type.
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog";
            return;
        }
        step(dialog);
    });
}

// The key has to name a field that is a line edit, as the result of the cast is used without a
// check.
void type_into(quorvane::form_dialog::FormDialog* dialog, const QString& key, const QString& text) {
    qobject_cast<QLineEdit*>(dialog->entries.at(key).data())->setText(text);
}

// A job that waits until the gate opens.
struct Gate {
    // Atomic because the test's thread sets it while the job reads it from another thread.
    std::atomic<bool> open{false};
    // Returns as soon as the job is accepted, leaving the window busy until the test sets open.
    // The test has to set it before it waits for idle, or the wait cannot succeed.
    void run(Quorvane& window) {
        quorvane::gui::Job<> job;
        // The job holds a pointer to this gate, so the gate has to outlive it. The tests see to
        // that by opening the gate and waiting for idle before it goes out of scope.
        job.operation = [this] {
            while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    }
};

}  // namespace

TEST(ZoneTab, EachButtonSaysWhyItIsOff) {
    Quorvane window;
    // The hooks record the questions and error boxes the window would put up, so a test can count
    // them by kind and script replies in advance.
    auto answers = script_hooks(window);
    window.root()->show();
    settle();
    ZoneTab& tab = window.part<ZoneTab>();
    ASSERT_EQ(tab.ui().zone_buttons.size(), 4u);
    EXPECT_EQ(tab.ui().zone_buttons.at("add")->text(), qq("ゾーンを追加…"));
    EXPECT_EQ(tab.ui().zone_buttons.at("delete")->text(), qq("ゾーンを削除…"));
    // No mission: every button off, the reason once.
    EXPECT_EQ(enabled(tab), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(reason_line(tab), qq("ミッションを開いてから操作してください。"));

    // No zones: only the add.
    open_text(window, "mission = {\n    version = 23\n}\n");
    EXPECT_EQ(enabled(tab), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(reason_line(tab), qq("ゾーンを選んでください。"));

    // A circle: no vertex; a zone with a link key: no delete; a quad: all.
    open_text(window, zone_mission(circle(1, "Round") + circle(2, "Linked", ", linkUnit = 5") + quad(3, "Square")));
    // Nothing has been chosen yet: the states are those of the first zone, the circle, which the
    // chooser shows after opening.
    EXPECT_EQ(enabled(tab), (std::vector<bool>{true, true, false, true}));
    EXPECT_FALSE(reason_line(tab).isEmpty());
    // The separator stands between two reasons. The plain circle has one, for the vertex button,
    // so it is absent here; the linked circle adds one for the delete button, so it appears below.
    EXPECT_FALSE(reason_line(tab).contains(qq(" ／ ")));
    choose(window, 1);
    // Index 3 is the delete button.
    EXPECT_FALSE(enabled(tab)[3]);
    EXPECT_TRUE(reason_line(tab).contains(qq(" ／ "))) << reason_line(tab).toStdString();
    gui::GroupTab::reveal(chooser(window).chooser());
    settle();
    quorvane_test::save_screenshot(window.root(), "zone_tab_reason_line");
    // The two readings take three lines at the line's 900 px: none is cut.
    QLabel* line = tab.ui().zone_reason_label;
    // The height needed is measured by wrapping the same text at the label's real inner width in a
    // rectangle too tall to limit it. A label lower than that would cut off the last line.
    const int width = line->contentsRect().width();
    EXPECT_LE(line->width(), 900);
    EXPECT_GE(line->contentsRect().height(),
              line->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, line->text()).height());
    choose(window, 2);
    EXPECT_EQ(enabled(tab), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(reason_line(tab), QString());

    // A job: every button off, the busy line; nothing read meanwhile.
    Gate gate;
    gate.run(window);
    // Checked without a settle(), so the buttons have to go off as part of starting the job and
    // not at some later event.
    EXPECT_EQ(enabled(tab), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(reason_line(tab), qq("別の処理が終わってから操作してください。"));
    gate.open = true;
    ASSERT_TRUE(wait_idle(window));
    // The quadrilateral is still the chosen zone after the job, so all four buttons come back
    // without a new choice.
    EXPECT_EQ(enabled(tab), (std::vector<bool>{true, true, true, true}));

    // A zone table that cannot be read: every button off with its reading.
    open_text(window, "mission = {\n    triggers = { zones = 5 },\n}\n");
    // Unlike a mission without zones, where adding stays possible, an unreadable table turns off
    // the add as well.
    EXPECT_EQ(enabled(tab), (std::vector<bool>{false, false, false, false}));
    EXPECT_FALSE(chooser(window).zones_error().empty());
    // The expected text goes through the same function that words the reasons, so this checks that
    // the chooser's error reaches the line, not how it is worded.
    EXPECT_EQ(reason_line(tab).toStdString(), quorvane::gui::_zone_reason_text(chooser(window).zones_error()));
    // Every refusal in this test is told by the buttons and the reason line; none may open an
    // error box.
    EXPECT_EQ(answers->count("error"), 0u);
}

TEST(ZoneTab, AddRenameAndMoveRunOnTheMainThreadOneStepEach) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_text(window, zone_mission(circle(1, "Zone") + quad(2, "Square")));
    ZoneTab& tab = window.part<ZoneTab>();

    // The add: the suggested name, one step, the new zone shown.
    QString suggested;
    // The suggestion has to be read before the dialog is applied and closed. The name field is
    // left alone, so the suggested name is the one the zone gets.
    on_modal<quorvane::zone_form::ZoneAddDialog>([&](auto* d) {
        suggested = qobject_cast<QLineEdit*>(d->entries.at("name").data())->text();
        type_into(d, "radius", "250");
        d->apply();
    });
    tab.ui().zone_buttons.at("add")->click();
    EXPECT_EQ(suggested, "Zone-1");
    EXPECT_EQ(history_size(window), 1u);
    EXPECT_EQ(window.ui().status_var->value(), qq("ゾーン「Zone-1」を追加しました（1 回の履歴）。"));
    ASSERT_EQ(chooser(window).chooser_zones().size(), 3u);
    // The mission had two zones, so index 2 is the place after them: the added zone goes last and
    // becomes the chosen one.
    EXPECT_EQ(chooser(window).chooser()->currentIndex(), 2);
    EXPECT_EQ(tab._selected_zone()->name, U"Zone-1");

    // A cancel changes nothing.
    on_modal<quorvane::zone_form::ZoneRenameDialog>([](auto* d) { d->cancel(); });
    // The history still holds one step afterwards, the one from the add.
    tab.ui().zone_buttons.at("rename")->click();
    EXPECT_EQ(history_size(window), 1u);

    // The rename of the chosen zone.
    on_modal<quorvane::zone_form::ZoneRenameDialog>([](auto* d) {
        d->ui().new_name->setText("Renamed");
        d->apply();
    });
    tab.ui().zone_buttons.at("rename")->click();
    EXPECT_EQ(history_size(window), 2u);
    EXPECT_EQ(window.ui().status_var->value(),
              qq("ゾーン名を変更しました（1 回の履歴）。参照先のスクリプトは変更していません。"));
    EXPECT_EQ(tab._selected_zone()->name, U"Renamed");
    // The renamed zone keeps its place in the list and stays chosen.
    EXPECT_EQ(chooser(window).chooser()->currentIndex(), 2);

    // The unchanged name records nothing and the status line claims no step.
    const QString before = window.ui().status_var->value();
    on_modal<quorvane::zone_form::ZoneRenameDialog>([](auto* d) { d->apply(); });
    tab.ui().zone_buttons.at("rename")->click();
    EXPECT_EQ(history_size(window), 2u);
    EXPECT_EQ(window.ui().status_var->value(), before);

    // A vertex of the quadrilateral.
    choose(window, 1);
    on_modal<quorvane::zone_form::ZoneVertexDialog>([](auto* d) {
        // Only x is typed, for the corner the dialog shows at first; it goes from 0 to -20.
        d->ui().vertex_x->setText("-20");
        d->apply();
    });
    tab.ui().zone_buttons.at("vertex")->click();
    EXPECT_EQ(history_size(window), 3u);
    EXPECT_EQ(window.ui().status_var->value(), qq("頂点を変更しました（1 回の履歴）。"));
    EXPECT_EQ(chooser(window).chooser()->currentIndex(), 1);
    // Coordinates are kept as text, so the comparison is with the string "-20" and not with a
    // number.
    EXPECT_EQ(tab._selected_zone()->vertices.at(0).first, "-20");

    // The vertex button of a circle says why on the status line.
    choose(window, 0);
    // The button is off for a circle and a click on it would do nothing, so the action is called
    // directly. No step is queued for a dialog, as the refusal comes before one opens.
    tab.open_zone_vertex_dialog();
    EXPECT_TRUE(window.ui().status_var->value().startsWith(qq("頂点の編集できません: "))) << window.ui().status_var->value().toStdString();

    // Each step undoes exactly.
    const quorvane::CompactText edited = window.editor()->text();
    // Three steps were recorded: add, rename and vertex. They are undone in reverse, and each undo
    // has to finish before the next starts, since actions are refused while a job runs.
    for (int step = 0; step < 3; ++step) {
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
    }
    // Compared as bytes, so even a change of spacing left behind by an edit or its undo would
    // show.
    EXPECT_EQ(window.editor()->text().to_bytes(), zone_mission(circle(1, "Zone") + quad(2, "Square")));
    EXPECT_EQ(answers->count("error"), 0u);
    (void)edited;
}

TEST(ZoneTab, ASubmitWhileAJobRunsIsRefusedInTheDialog) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_text(window, zone_mission(circle(1, "Zone")));
    ZoneTab& tab = window.part<ZoneTab>();
    Gate gate;
    QString busy;
    QString kept;
    on_modal<quorvane::zone_form::ZoneAddDialog>([&](auto* d) {
        type_into(d, "name", "Later");
        // The job starts only once the dialog is open, because the add button would be off if it
        // ran earlier. This is the case where the window turns busy behind an open dialog.
        gate.run(window);
        d->apply();
        // The message and the typed name are read before the cancel, while the dialog still shows
        // them. Together they prove that a refused apply keeps the dialog and the user's input.
        busy = d->ui().message->text();
        kept = qobject_cast<QLineEdit*>(d->entries.at("name").data())->text();
        // Opened before the dialog closes, so that the wait after it can end.
        gate.open = true;
        d->cancel();
    });
    tab.open_zone_add_dialog();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(busy, qq("この操作は拒否されました。原文を確認してください。 原文: 別の処理が終わってから操作してください。"));
    EXPECT_EQ(kept, "Later");
    EXPECT_EQ(history_size(window), 0u);
    EXPECT_EQ(chooser(window).chooser_zones().size(), 1u);
}

TEST(ZoneTab, DeleteKeepsTheChoosersPlaceAndHandlesItsRefusals) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_text(window, zone_mission(circle(1, "A") + circle(2, "B") + circle(3, "C") + circle(4, "D")));
    ZoneTab& tab = window.part<ZoneTab>();
    // The delete dialog is reached through the window after the click has returned, so on_modal is
    // not needed here. The result is true only if the dialog opened, the delete job finished and
    // the dialog closed itself.
    const auto delete_chosen = [&] {
        tab.ui().zone_buttons.at("delete")->click();
        auto* dialog = qobject_cast<quorvane::flow_dialog::DeleteZonesDialog*>(window.flow_dialog());
        if (dialog == nullptr) return false;
        dialog->apply();
        return wait_idle(window) && window.flow_dialog() == nullptr;
    };
    // The last: the new last is shown.
    choose(window, 3);
    // Row 3 of A, B, C, D is gone, so the chooser falls back to row 2, which is C.
    ASSERT_TRUE(delete_chosen());
    EXPECT_EQ(window.ui().status_var->value(), qq("1 件のゾーンを削除しました（1 回の履歴）。"));
    EXPECT_EQ(chooser(window).chooser_zones().size(), 3u);
    EXPECT_EQ(tab._selected_zone()->name, U"C");
    // The first: the zone now first.
    choose(window, 0);
    // Of A, B, C the first is deleted; row 0 stays chosen and now holds B.
    ASSERT_TRUE(delete_chosen());
    EXPECT_EQ(tab._selected_zone()->name, U"B");
    EXPECT_EQ(history_size(window), 2u);

    // An unapplied zone draft: declining the question keeps the dialog open
    // and not pending, with nothing changed.
    const quorvane::gui::DetailForms::Form& form = window.part<quorvane::gui::DetailForms>().form(
        quorvane::detail_forms::FormMode::zones);
    QLineEdit* radius = nullptr;
    // The form keys its inputs by their path in the mission, and the last part of the path is the
    // field's name. A path may also end in a number, so is_text() has to be asked before text().
    for (const auto& [path, input] : form.inputs)
        if (path.back().is_text() && path.back().text() == U"radius") radius = qobject_cast<QLineEdit*>(input);
    ASSERT_NE(radius, nullptr);
    radius->setText("321");
    settle();
    tab.ui().zone_buttons.at("delete")->click();
    auto* dialog = qobject_cast<quorvane::flow_dialog::DeleteZonesDialog*>(window.flow_dialog());
    ASSERT_NE(dialog, nullptr);
    settle();
    EXPECT_EQ(quorvane_test::plain(dialog->lines_label()->text()), qq("削除できます。"));
    quorvane_test::save_screenshot(dialog, "flow_delete_zones");
    // The reply has to be queued before apply(), which asks its question and takes the answer at
    // once. False stands for declining.
    answers->ok_cancel.push_back(false);
    dialog->apply();
    EXPECT_EQ(answers->count("ok_cancel"), 1u);
    EXPECT_EQ(window.flow_dialog(), dialog);
    EXPECT_FALSE(dialog->pending());
    EXPECT_EQ(history_size(window), 2u);

    // Accepting it deletes (the zone drafts go with the layout).
    answers->ok_cancel.push_back(true);
    // The same dialog is applied a second time, which works only because the declined question
    // left it not pending.
    dialog->apply();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(history_size(window), 3u);
    EXPECT_EQ(answers->count("error"), 0u);
}

// The zone delete's questions open over its dialog: the zone-draft question
// on apply and the discard question on Escape after the box was ticked.
TEST(ZoneTab, DeleteQuestionsOpenOverTheDialog) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    // This test uses real mouse and key events, and key presses reach only the active window.
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    // A script names zone B: its delete asks for the acknowledgement.
    window.set_editor(std::make_shared<editor::Editor>(
        make_archive(zone_mission(circle(1, "A") + circle(2, "B")),
                     {{"l10n/DEFAULT/check.lua", "local z = trigger.misc.getZone('B')\n"}})));
    ASSERT_TRUE(wait_idle(window));
    ZoneTab& tab = window.part<ZoneTab>();
    choose(window, 1);
    // A radius typed into the zone form.
    const quorvane::gui::DetailForms::Form& form = window.part<quorvane::gui::DetailForms>().form(
        quorvane::detail_forms::FormMode::zones);
    QLineEdit* radius = nullptr;
    for (const auto& [path, input] : form.inputs)
        if (path.back().is_text() && path.back().text() == U"radius") radius = qobject_cast<QLineEdit*>(input);
    ASSERT_NE(radius, nullptr);
    // The field is scrolled into view first, as a mouse click has to land on a visible widget.
    quorvane::gui::GroupTab::reveal(radius);
    settle();
    quorvane_test::click(radius);
    // End puts the cursor behind the present value, so the 5 is added to the radius and makes it
    // differ from the stored one.
    quorvane_test::press(Qt::Key_End);
    quorvane_test::type(QStringLiteral("5"));
    // Exactly one draft, the radius, has to be open. Without it the apply below would have nothing
    // to ask about.
    ASSERT_EQ(window.consent()._unapplied_draft_count(), 1u);

    quorvane_test::click(tab.ui().zone_buttons.at("delete"));
    auto* dialog = qobject_cast<quorvane::flow_dialog::DeleteZonesDialog*>(window.flow_dialog());
    ASSERT_NE(dialog, nullptr);
    // The Escape further down goes to the active window, so the dialog has to be active before the
    // test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    settle();
    ASSERT_TRUE(dialog->acknowledgement()->isVisible());
    // Ticking the box does two things here: it lets the apply button be used, and it gives the
    // dialog a state of its own that Escape would throw away.
    quorvane_test::click(dialog->acknowledgement());
    ASSERT_TRUE(dialog->apply_button()->isEnabled());
    quorvane_test::click(dialog->apply_button());
    ASSERT_EQ(answers->count("ok_cancel"), 1u);
    EXPECT_EQ(answers->last("ok_cancel")->title, qq("未適用の入力"));
    // The question has to belong to the dialog; with the main window as its parent it could open
    // behind the dialog it is about.
    EXPECT_EQ(answers->last("ok_cancel")->over, dialog);
    EXPECT_EQ(window.flow_dialog(), dialog);
    EXPECT_FALSE(dialog->pending());
    quorvane_test::press(Qt::Key_Escape);
    ASSERT_EQ(answers->count("ok_cancel"), 2u);
    // A second question with its own title: the first was about the zone form's draft, this one is
    // about the ticked box. The dialog stays open after both.
    EXPECT_EQ(answers->last("ok_cancel")->title, qq("未適用の入力を破棄しますか"));
    EXPECT_EQ(answers->last("ok_cancel")->over, dialog);
    EXPECT_EQ(window.flow_dialog(), dialog);
    dialog->finish();
    settle();
}

TEST(ZoneTab, ADeleteWhoseMissionMovedOnIsRefusedInTheDialogNotInABox) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    open_text(window, zone_mission(circle(1, "A") + circle(2, "B")));
    ZoneTab& tab = window.part<ZoneTab>();
    choose(window, 0);
    tab.ui().zone_buttons.at("delete")->click();
    auto* dialog = qobject_cast<quorvane::flow_dialog::DeleteZonesDialog*>(window.flow_dialog());
    ASSERT_NE(dialog, nullptr);
    // Another edit moves the mission on while the dialog is open.
    window.edit([document = window.editor()] {
        return std::any(zones::rename_zone(*document, zones::Selector{quorvane::lua::LuaKey(U"triggers"),
                                                                        quorvane::lua::LuaKey(U"zones"), 2},
                                           U"B2"));
    }, QStringLiteral("done"));
    ASSERT_TRUE(wait_idle(window));
    dialog->apply();
    // Read straight after apply() without a wait: the refusal comes before any job is started.
    EXPECT_EQ(dialog->error_text(), qq("ミッションが開いてから変わったため適用しません。閉じてから開き直してください。"));
    EXPECT_EQ(window.ui().status_var->value(), dialog->error_text());
    EXPECT_FALSE(dialog->pending());
    EXPECT_EQ(answers->count("error"), 0u);
    EXPECT_EQ(chooser(window).chooser_zones().size(), 2u);
}

// ---------------------------------------------------------------------------
// Real missions

std::vector<std::filesystem::path> zone_missions() {
    std::vector<std::filesystem::path> found;
    for (const auto& file : quorvane_test::real_mission_files()) {
        const auto name = file.filename().string();
        if (name == "ret-mar-velvet-thunder.miz" || name == "uh60-syr-north-tour.miz") found.push_back(file);
    }
    return found;
}

// The first zone that `works` accepts on a copy of the mission.
template <class Works>
std::optional<std::size_t> first_zone(const std::filesystem::path& file, Works works) {
    auto copy = editor::Editor::open(file);
    const std::vector<zones::ZoneInfo> listed = zones::describe_zones(copy);
    for (std::size_t at = 0; at < listed.size(); ++at) {
        try {
            if (works(copy, listed[at])) return at;
        } catch (const editor::EditorError&) {
        }
    }
    return std::nullopt;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Their quadrilaterals store coordinates with eight to ten decimals: the
// vertex moves along X only, and its Y keeps its bytes.
TEST(ZoneTabRealData, TwoMissionsEditedThroughTheWindowSavedAndReadAgain) {
    const auto files = zone_missions();
    if (files.size() < 2) GTEST_SKIP() << "the shared test data lacks the missions with quadrilateral zones";
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Zones the edits may take: one nothing names, one quadrilateral,
        // one free to delete (read on copies).
        const auto free_name = first_zone(file, [](editor::Editor& ed, const zones::ZoneInfo& zone) {
            return zone.rename_reason.empty() && zones::rename_zone(ed, zone.selector, zone.name + U" renamed");
        });
        const auto movable = first_zone(file, [](editor::Editor&, const zones::ZoneInfo& zone) {
            return zone.vertex_edit_reason.empty() && zone.vertices.size() == 4;
        });
        // Zones that need an acknowledgement are left out, because the delete below applies the
        // dialog without ticking anything.
        const auto deletable = first_zone(file, [](editor::Editor& ed, const zones::ZoneInfo& zone) {
            const std::vector<quorvane::crud::ZoneRef> refs = {zone.selector};
            const auto preview = quorvane::crud::describe_delete_zones(ed, refs);
            return zones::zone_delete_reason(ed, zone.selector).empty() && preview.deletable() &&
                   !preview.needs_acknowledgement();
        });
        ASSERT_TRUE(free_name && movable && deletable);

        Quorvane window;
        auto answers = script_hooks(window);
        window.root()->show();
        // The test keeps its own pointer to the opened mission, as the members read from it are
        // compared with the saved file at the end.
        auto opened = std::make_shared<editor::Editor>(editor::Editor::open(file));
        const quorvane::CompactText original_text = opened->text();
        window.set_editor(opened);
        ASSERT_TRUE(wait_idle(window));
        gui::GroupTab::reveal(chooser(window).chooser());
        settle();
        quorvane_test::save_screenshot(window.root(),
                                       QStringLiteral("zone_tab_real_") + QString::fromStdString(file.stem().string()));
        ZoneTab& tab = window.part<ZoneTab>();
        // Starts with the text before the first edit and grows after the add, the rename and the
        // move, but not after the delete. Entry n is therefore the text before step n + 1.
        std::vector<quorvane::CompactText> texts = {window.editor()->text()};

        on_modal<quorvane::zone_form::ZoneAddDialog>([](auto* d) {
            type_into(d, "name", "Quorvane circle");
            type_into(d, "x", "12.5");
            d->apply();
        });
        tab.open_zone_add_dialog();
        ASSERT_EQ(history_size(window), 1u) << window.ui().status_var->value().toStdString();
        EXPECT_EQ(window.ui().status_var->value(), qq("ゾーン「Quorvane circle」を追加しました（1 回の履歴）。"));
        texts.push_back(window.editor()->text());

        // The rows were found before the add. They still fit because a new zone goes behind the
        // others and a rename moves nothing.
        choose(window, static_cast<int>(*free_name));
        on_modal<quorvane::zone_form::ZoneRenameDialog>([](auto* d) {
            d->ui().new_name->setText(d->ui().new_name->text() + " renamed");
            d->apply();
        });
        tab.open_zone_rename_dialog();
        ASSERT_EQ(history_size(window), 2u) << window.ui().status_var->value().toStdString();
        texts.push_back(window.editor()->text());

        choose(window, static_cast<int>(*movable));
        // A copy, so the values from before the move remain at hand once the edit has changed the
        // chosen zone.
        const zones::ZoneInfo quad = *tab._selected_zone();
        const std::string stored_y = quad.vertices.at(0).second;
        // The difference counts the point and the digits after it: "-12.12345678" gives 12 - 3 =
        // 9. More than 7 means at least seven decimals, enough for a rewrite through a rounded
        // number to show.
        ASSERT_GT(stored_y.size() - stored_y.find('.'), 7u) << stored_y;
        // Counted over the whole mission text, so that the same literal being rewritten anywhere
        // else would show as well.
        const std::size_t y_literals = occurrences(window.editor()->text().to_bytes(), stored_y);
        QString refused;
        on_modal<quorvane::zone_form::ZoneVertexDialog>([&refused](auto* d) {
            // The new x has one decimal, so 1000.12 becomes 1001.6. Rounding moves it by 0.05 at
            // most, far less than the 1.5 added, so the value always changes.
            d->ui().vertex_x->setText(QString::number(d->ui().vertex_x->text().toDouble() + 1.5, 'f', 1));
            d->apply();
            refused = d->ui().message->text();
        });
        tab.open_zone_vertex_dialog();
        ASSERT_EQ(history_size(window), 3u) << refused.toStdString();
        EXPECT_EQ(tab._selected_zone()->vertices.at(0).second, stored_y);
        EXPECT_EQ(occurrences(window.editor()->text().to_bytes(), stored_y), y_literals);
        texts.push_back(window.editor()->text());

        choose(window, static_cast<int>(*deletable));
        tab.open_zone_delete_dialog();
        auto* dialog = qobject_cast<quorvane::flow_dialog::DeleteZonesDialog*>(window.flow_dialog());
        ASSERT_NE(dialog, nullptr);
        dialog->apply();
        // The add, rename and vertex edits were complete when their dialogs closed; the delete
        // runs as a job and has to be waited for before its step is counted.
        ASSERT_TRUE(wait_idle(window));
        ASSERT_EQ(history_size(window), 4u) << window.ui().status_var->value().toStdString();
        EXPECT_EQ(answers->count("error"), 0u);

        // Saved and read again: the mission as edited, every other member as
        // it was.
        quorvane_test::TempDir folder;
        const auto saved_path = window.editor()->save_as(folder.path() / "saved.miz");
        auto saved = editor::Editor::open(saved_path);
        EXPECT_TRUE(saved.text() == window.editor()->text());
        EXPECT_EQ(zones::describe_zones(saved), zones::describe_zones(*window.editor()));
        // These members are compared by name and raw data, so a save that drops or alters one of
        // them fails here.
        for (const quorvane::archive::ArchiveMember* member : opened->archive().opaque_members()) {
            const quorvane::archive::ArchiveMember* again = saved.archive().member(member->name);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->data, member->data) << quorvane::text::u8(member->name);
        }

        // Each undo gives the text before its step exactly (the texts before
        // the add, the rename, the move and the delete).
        for (std::size_t step = texts.size(); step-- > 0;) {
            window.flows().undo();
            ASSERT_TRUE(wait_idle(window));
            EXPECT_TRUE(window.editor()->text() == texts[step]) << step;
        }
        EXPECT_TRUE(window.editor()->text() == original_text);
        EXPECT_EQ(answers->count("error"), 0u);
    }
}

}  // namespace gui_zone_tab_test
