// The window stays put under the user: each notebook keeps the keyboard on
// its tab row when a tab is clicked, the weather panel keeps its scroll
// position and the field that had the keyboard across an apply and an undo,
// and what the user points at does not move when a selection, a preview or a
// job's result changes the texts around it.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/dialogs/weather_panel.hpp"
#include "quorvane/gui/dialogs/zone_dialogs.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/trigger_tab.hpp"
#include "quorvane/gui/window/weather_host.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_steady_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace weather = quorvane::weather;
namespace fs = std::filesystem;
using gui::Quorvane;
using quorvane::detail_forms::FormMode;
using quorvane::weather_panel::WeatherPanel;
namespace flow_dialog = quorvane::flow_dialog;
using quorvane_test::click;
using quorvane_test::click_group_row;
using quorvane_test::click_tab;
using quorvane_test::open_flow;
using quorvane_test::focus_description;
using quorvane_test::press;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::type;
using quorvane_test::u8q;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

// Where the widget is in its window.
QPoint place_in_window(const QWidget* widget) { return widget->mapTo(widget->window(), QPoint(0, 0)); }

// The mission of `name` in the shared test data, or an empty path when the
// data is not beside the repository (the test is then skipped).
fs::path real_mission(const char* name) {
    const fs::path path = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
    return fs::exists(path) ? path : fs::path();
}

// The window, shown active at `size` (a small screen's at first), with the
// mission of `name` from the shared test data open.
void open_real(Quorvane& window, const char* name, QSize size = QSize(1280, 800)) {
    window.root()->resize(size);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    const fs::path path = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
    ASSERT_TRUE(fs::exists(path)) << path;
    window.set_editor(std::make_shared<editor::Editor>(editor::Editor::open(path)));
    ASSERT_TRUE(wait_idle(window));
    settle();
}

// The window shown active with the demo mission open.
void open_demo_shown(Quorvane& window) {
    window.root()->resize(1280, 800);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    quorvane_test::open_demo(window);
    settle();
}

// The texts of the line inputs of a page.
std::vector<QString> entry_texts(const QWidget* page) {
    std::vector<QString> texts;
    for (const QLineEdit* entry : page->findChildren<QLineEdit*>()) texts.push_back(entry->text());
    return texts;
}

// The first shown line input of the page.
QLineEdit* first_entry(const QWidget* page) {
    for (QLineEdit* entry : page->findChildren<QLineEdit*>())
        if (entry->isVisible() && entry->isEnabled()) return entry;
    return nullptr;
}

// Waits until the flow dialog's job has ended and the dialog is gone; the
// window manager then gives the main window the keyboard again.
void await_flow_end(Quorvane& window) {
    ASSERT_TRUE(wait_until([&] { return window.flow_dialog() == nullptr && !window.busy(); }, 20000));
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    settle();
}

// Red ground, chosen, gets two units more through the unit add dialog, so
// that its units can go and the removal stays on.
void add_two_units(Quorvane& window) {
    click_group_row(window, QStringLiteral("Red ground"));
    QPushButton* button = window.group_tab().ui().unit_add_button;
    quorvane_test::bring_into_view(button);
    click(button);
    auto* add = open_flow<flow_dialog::UnitAddDialog>(window);
    ASSERT_NE(add, nullptr);
    add->count()->setValue(2);
    click(add->apply_button());
    ASSERT_NO_FATAL_FAILURE(await_flow_end(window));
}

// ---------------------------------------------------------------------------
// The notebooks' tab rows

// ---------------------------------------------------------------------------
// The weather panel

// A value of the field that differs from the stored one and passes its
// check: its minimum, else its maximum.
QString other_value(const weather::WeatherField& field) {
    for (const auto& bound : {field.minimum, field.maximum}) {
        if (!bound) continue;
        const QString text = QString::fromStdString(bound->to_sci_string());
        if (text != QString::fromStdString(field.value)) return text;
    }
    return {};
}

// Where the top of the row of `path` is in the panel's view (negative above
// it): the row's input is asked each time, as the panel may build it anew.
int row_offset(const WeatherPanel& panel, const weather::FieldPath& path) {
    const QWidget* input = panel.entry(path);
    if (input == nullptr) input = panel.combo(path);
    if (input == nullptr) {
        ADD_FAILURE() << "the row has no input";
        return 0;
    }
    return input->mapTo(panel.ui().canvas->viewport(), QPoint(0, 0)).y();
}

// Whether the row's input lies wholly in the panel's view.
bool row_in_view(const WeatherPanel& panel, const weather::FieldPath& path) {
    const QLineEdit* input = panel.entry(path);
    const int top = row_offset(panel, path);
    return top >= 0 && top + input->height() <= panel.ui().canvas->viewport()->height();
}

// Turns the wheel over the panel's label column, one notch at a time, until
// `done` holds; false when the panel stops scrolling first.
bool wheel_panel(const WeatherPanel& panel, int delta, const std::function<bool()>& done) {
    QWidget* viewport = panel.ui().canvas->viewport();
    for (int notch = 0; notch < 100 && !done(); ++notch) {
        const int before = panel.ui().scrollbar->value();
        quorvane_test::wheel(viewport, delta, QPoint(20, viewport->height() / 2));
        if (panel.ui().scrollbar->value() == before) return done();
    }
    return done();
}

}  // namespace

// A real mission's weather panel, in a window of a small and of a middle
// screen's size, scrolled down with the wheel; the ground turbulence typed
// over and the apply button clicked with the pointer, then Ctrl+Z and
// Ctrl+Y pressed with the keyboard where the click left it (on the button).
// After each, the rows stand where they stood: the typed row keeps its place
// in the view, whether it was in view or scrolled out of it when the button
// was clicked.
TEST(WeatherPanelPlaceRealData, AClickedApplyKeepsTheRowsWhereTheyStood) {
    const char* name = "ret-sinai-quasar.miz";
    if (real_mission(name).empty()) GTEST_SKIP() << "the shared test data lacks the mission";
    struct Case {
        QSize size;
        // The typed row is scrolled out of view before the click.
        bool row_out_of_view;
    };
    const Case cases[] = {
        {QSize(1200, 700), false},
        {QSize(1200, 700), true},
        {QSize(1440, 880), false},
        {QSize(1440, 880), true},
    };
    for (const Case& c : cases) {
        const QString shot = QStringLiteral("weather_clicked_apply_%1x%2%3")
                                 .arg(c.size.width())
                                 .arg(c.size.height())
                                 .arg(c.row_out_of_view ? QStringLiteral("_row_out_of_view") : QString());
        SCOPED_TRACE(shot.toStdString());
        Quorvane window;
        const auto answers = script_hooks(window);
        ASSERT_NO_FATAL_FAILURE(open_real(window, name, c.size));
        ASSERT_EQ(window.root()->size(), c.size);
        click_tab(window.ui().notebook, u8q("日時・静的気象"));
        WeatherPanel* panel = window.part<gui::WeatherHost>().weather_panel();
        ASSERT_NE(panel, nullptr);
        const weather::FieldPath path = weather::P_TURBULENCE;
        ASSERT_NE(panel->model().field(path), nullptr);
        // A copy: each refresh gives the panel new fields.
        const weather::WeatherField field = *panel->model().field(path);
        ASSERT_NE(panel->entry(path), nullptr) << "the ground turbulence cannot be typed";
        const QString typed = other_value(field);
        ASSERT_FALSE(typed.isEmpty());

        // Down with the wheel until the row is in view, then a notch more.
        QScrollBar* bar = panel->ui().scrollbar;
        ASSERT_GT(bar->maximum(), 0) << "the panel does not scroll";
        ASSERT_TRUE(wheel_panel(*panel, -120, [&] { return row_in_view(*panel, path); }));
        wheel_panel(*panel, -120, [&, notches = 0]() mutable { return notches++ == 1 || !row_in_view(*panel, path); });
        if (!row_in_view(*panel, path)) {
            ASSERT_TRUE(wheel_panel(*panel, 120, [&] { return row_in_view(*panel, path); }));
        }
        ASSERT_GT(bar->value(), 0);
        QLineEdit* entry = panel->entry(path);
        click(entry);
        ASSERT_EQ(QApplication::focusWidget(), entry) << focus_description();
        press(Qt::Key_A, Qt::ControlModifier);
        type(typed);
        ASSERT_EQ(panel->model().pending_count(), 1U);
        if (c.row_out_of_view) {
            // Further down, else back up, until the row is out of view.
            const auto out = [&] {
                const int top = row_offset(*panel, path);
                return top + panel->entry(path)->height() < 0 || top > panel->ui().canvas->viewport()->height();
            };
            if (!wheel_panel(*panel, -120, out)) {
                ASSERT_TRUE(wheel_panel(*panel, 120, out));
            }
        }
        const int offset = row_offset(*panel, path);
        const int scrolled = bar->value();
        quorvane_test::save_screenshot(window.root(), shot + QStringLiteral("_before"));

        // The button clicked with the pointer (the keyboard goes to it), then
        // Ctrl+Z and Ctrl+Y pressed with the keyboard where the click left it.
        struct Step {
            const char* name;
            std::function<void()> act;
            unsigned revision;
            QString text;
        };
        const Step steps[] = {
            {"applied", [&] { click(panel->ui().apply_button); }, 1, typed},
            {"undone", [] { press(Qt::Key_Z, Qt::ControlModifier); }, 2, QString::fromStdString(field.value)},
            {"redone", [] { press(Qt::Key_Y, Qt::ControlModifier); }, 3, typed},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            ASSERT_TRUE(wait_idle(window));
            settle();
            ASSERT_EQ(window.editor()->revision(), step.revision);
            EXPECT_EQ(panel->model().pending_count(), 0U);
            EXPECT_EQ(panel->entry(path)->text(), step.text);
            EXPECT_EQ(QApplication::focusWidget(), panel->ui().apply_button) << focus_description();
            EXPECT_EQ(row_offset(*panel, path), offset);
            EXPECT_EQ(bar->value(), scrolled);
            quorvane_test::save_screenshot(window.root(), shot + QLatin1Char('_') + QLatin1String(step.name));
        }
        EXPECT_EQ(answers->count("error"), 0U);
    }
}

// On two real missions whose weather panel scrolls: the last field with a
// range is typed over, applied with the button and undone with Ctrl+Z; the
// panel keeps its scroll position and the keyboard stays where the user put
// it. Then, with the keyboard in a field, an undo from the menu leaves it in
// that field. The panel is shot before and after the apply.
TEST(WeatherPanelPlaceRealData, ApplyAndUndoKeepTheScrollAndTheKeyboard) {
    if (real_mission("ret-sinai-quasar.miz").empty() || real_mission("jtf-afg-day-weather.miz").empty())
        GTEST_SKIP() << "the shared test data lacks the missions";
    for (const char* name : {"ret-sinai-quasar.miz", "jtf-afg-day-weather.miz"}) {
        SCOPED_TRACE(name);
        Quorvane window;
        const auto answers = script_hooks(window);
        ASSERT_NO_FATAL_FAILURE(open_real(window, name));
        click_tab(window.ui().notebook, QStringLiteral("日時・静的気象"));
        WeatherPanel* panel = window.part<gui::WeatherHost>().weather_panel();
        ASSERT_NE(panel, nullptr);
        // The last entry whose field has a range: far down the panel.
        std::optional<weather::WeatherField> chosen;
        for (const auto& path : panel->model().order()) {
            const weather::WeatherField* field = panel->model().field(path);
            if (field != nullptr && panel->entry(path) != nullptr && !other_value(*field).isEmpty()) chosen = *field;
        }
        ASSERT_TRUE(chosen.has_value());
        QLineEdit* entry = panel->entry(chosen->path);
        quorvane_test::bring_into_view(entry);
        QScrollBar* bar = panel->ui().scrollbar;
        ASSERT_GT(bar->value(), 0) << "the panel does not scroll";
        click(entry);
        ASSERT_EQ(QApplication::focusWidget(), entry);
        press(Qt::Key_A, Qt::ControlModifier);
        type(other_value(*chosen));
        ASSERT_EQ(panel->model().pending_count(), 1U);
        const int scrolled = bar->value();
        const QPoint at = place_in_window(entry);
        quorvane_test::save_screenshot(window.root(), QStringLiteral("weather_panel_before_apply_") + QString::fromLatin1(name).section('.', 0, 0));

        // Applied with the button, which keeps the keyboard.
        click(panel->ui().apply_button);
        ASSERT_TRUE(wait_idle(window));
        settle();
        ASSERT_EQ(window.editor()->revision(), 1U);
        EXPECT_EQ(panel->model().pending_count(), 0U);
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(QApplication::focusWidget(), panel->ui().apply_button) << focus_description();
        ASSERT_NE(panel->entry(chosen->path), nullptr);
        EXPECT_EQ(place_in_window(panel->entry(chosen->path)), at);
        quorvane_test::save_screenshot(window.root(), QStringLiteral("weather_panel_after_apply_") + QString::fromLatin1(name).section('.', 0, 0));

        // Undone with the keyboard.
        press(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(wait_idle(window));
        settle();
        EXPECT_EQ(window.editor()->revision(), 2U);
        EXPECT_FALSE(window.editor()->can_undo());
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(QApplication::focusWidget(), panel->ui().apply_button) << focus_description();
        EXPECT_EQ(panel->entry(chosen->path)->text(), QString::fromStdString(chosen->value));

        // Redone from the menu while the keyboard is in the field: the field
        // keeps it, with its cursor, and the panel does not scroll.
        QLineEdit* field = panel->entry(chosen->path);
        click(field);
        press(Qt::Key_End);
        const int scrolled_again = bar->value();
        window.ui().redo_entry->trigger();
        ASSERT_TRUE(wait_idle(window));
        settle();
        EXPECT_EQ(window.editor()->revision(), 3U);
        EXPECT_EQ(bar->value(), scrolled_again);
        QLineEdit* now = panel->entry(chosen->path);
        EXPECT_EQ(QApplication::focusWidget(), now) << focus_description();
        EXPECT_EQ(now->text(), other_value(*chosen));
        EXPECT_EQ(now->cursorPosition(), now->text().size());
        EXPECT_EQ(answers->count("error"), 0U);
    }
}

// A notebook of the window or of a dialog, where the keyboard is in a text
// input of the page shown, and the tab the user clicks then: a page the
// keyboard never was on.
struct TabCase {
    const char* name;
    // Puts the keyboard into a text input of the shown page; answers the
    // notebook.
    std::function<QTabWidget*(Quorvane&)> before;
    QString tab;
    // The keyboard goes to the page itself (a scrolled page that takes it
    // before its inputs), not to the tab row.
    bool to_page = false;
};

// Each notebook, a tab clicked while the keyboard is in a text input: the
// keyboard stays on the tab row (the new-mission dialog's pages, scrolled
// areas, take it themselves), so a key typed then changes no input of the
// page.
TEST(TabRowKeyboard, EachNotebookKeepsTheKeyboardOnItsTabRow) {
    Quorvane window;
    const auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_demo_shown(window));
    QPointer<quorvane::new_mission_dialog::NewMissionDialog> dialog;
    const TabCase cases[] = {
        {"the main notebook, from the group search to the zones",
         [](Quorvane& w) {
             click(w.group_tab().ui().search_entry);
             return w.ui().notebook;
         },
         u8q("ゾーン")},
        {"the group tab's own notebook, from a property chosen with the keyboard to the operations",
         [](Quorvane& w) -> QTabWidget* {
             click_group_row(w, QStringLiteral("Blue training flight"));
             QTabWidget* inspector = w.group_tab().ui().inspector;
             click_tab(inspector, u8q("基本設定"));
             // The page's first choice, changed with the keyboard.
             QComboBox* choice = nullptr;
             for (QComboBox* box : inspector->currentWidget()->findChildren<QComboBox*>())
                 if (choice == nullptr && box->isVisible() && box->isEnabled()) choice = box;
             if (choice == nullptr) {
                 ADD_FAILURE() << "no property choice";
                 return inspector;
             }
             click(choice);
             press(Qt::Key_Escape);
             press(Qt::Key_Down);
             EXPECT_EQ(w.consent()._unapplied_draft_count(), 1U);
             return inspector;
         },
         u8q("操作")},
        {"the group tab's own notebook, from a typed route value to the operations",
         [](Quorvane& w) -> QTabWidget* {
             QTabWidget* inspector = w.group_tab().ui().inspector;
             click_tab(inspector, u8q("航路"));
             QLineEdit* entry = first_entry(inspector->currentWidget());
             if (entry == nullptr) {
                 ADD_FAILURE() << "no route entry";
                 return inspector;
             }
             click(entry);
             press(Qt::Key_End);
             type(QStringLiteral("1"));
             return inspector;
         },
         u8q("操作")},
        {"the group tab's own notebook, from the operations to the move page",
         [](Quorvane& w) -> QTabWidget* {
             QTabWidget* inspector = w.group_tab().ui().inspector;
             click(w.group_tab().ui().frequency_entry);
             return inspector;
         },
         u8q("移動・回転")},
        {"the trigger view's notebook, from the name filter to the references",
         [](Quorvane& w) -> QTabWidget* {
             click_tab(w.ui().notebook, u8q("トリガー"));
             EXPECT_TRUE(wait_idle(w));
             settle();
             const auto& view = w.part<gui::TriggerTab>().ui().view->ui();
             click(view.filter);
             return view.notebook;
         },
         u8q("参照")},
        {"the new-mission dialog's notebook, from the theatre to the weather",
         [&dialog](Quorvane&) -> QTabWidget* {
             dialog = new quorvane::new_mission_dialog::NewMissionDialog(nullptr, "ja");
             EXPECT_TRUE(quorvane_test::show_active(dialog));
             settle();
             EXPECT_TRUE(quorvane::widgets::takes_text(QApplication::focusWidget())) << focus_description();
             return dialog->ui().notebook.data();
         },
         u8q("天候（静的）"), true},
    };
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTabWidget* notebook = c.before(window);
        ASSERT_NE(notebook, nullptr);
        ASSERT_TRUE(quorvane::widgets::takes_text(QApplication::focusWidget())) << focus_description();
        ASSERT_TRUE(notebook->currentWidget()->isAncestorOf(QApplication::focusWidget()));
        const std::size_t drafts = window.consent()._unapplied_draft_count();
        click_tab(notebook, c.tab);
        ASSERT_EQ(notebook->tabText(notebook->currentIndex()), c.tab);
        EXPECT_EQ(QApplication::focusWidget(), c.to_page ? notebook->currentWidget() : notebook->tabBar())
            << focus_description();
        // A stray key changes nothing on the page.
        const std::vector<QString> texts = entry_texts(notebook->currentWidget());
        type(QStringLiteral("7"));
        settle();
        EXPECT_EQ(entry_texts(notebook->currentWidget()), texts);
        EXPECT_EQ(window.consent()._unapplied_draft_count(), drafts);
    }
    if (dialog) dialog->cancel();
    settle();
    delete dialog.data();
    EXPECT_EQ(answers->count("error"), 0U);
}

// A unit removed through its dialog, then the move page chosen with the
// mouse: the keyboard, back on the operations page after the job, stays on
// the tab row instead of going into the move's X, and Ctrl+Z undoes the
// removal.
TEST(TabRowKeyboard, AfterADialogsJobCtrlZUndoesOnTheNextPage) {
    Quorvane window;
    const auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_demo_shown(window));
    ASSERT_NO_FATAL_FAILURE(add_two_units(window));
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    const quorvane::CompactText before = window.editor()->text();

    quorvane_test::bring_into_view(ui.unit_remove_button);
    click(ui.unit_remove_button);
    auto* remove = open_flow<flow_dialog::UnitRemoveDialog>(window);
    ASSERT_NE(remove, nullptr);
    QListWidget* list = remove->list();
    ASSERT_EQ(list->count(), 3);
    click(list->viewport(), list->visualItemRect(list->item(2)).center());
    ASSERT_TRUE(remove->apply_button()->isEnabled());
    click(remove->apply_button());
    ASSERT_NO_FATAL_FAILURE(await_flow_end(window));
    ASSERT_FALSE(window.editor()->text() == before);
    ASSERT_EQ(QApplication::focusWidget(), ui.unit_remove_button) << focus_description();

    click_tab(ui.inspector, u8q("移動・回転"));
    EXPECT_EQ(QApplication::focusWidget(), ui.inspector->tabBar()) << focus_description();
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_TRUE(window.editor()->text() == before);
    EXPECT_EQ(window.ui().status_var->value(), u8q("直前の編集を元に戻しました。"));
    EXPECT_EQ(answers->count("error"), 0U);
}

// ---------------------------------------------------------------------------
// Layout that stays under the pointer

namespace {

// Where each widget is in its window, and its size.
std::vector<QRect> places(const std::vector<QWidget*>& widgets) {
    std::vector<QRect> out;
    for (const QWidget* widget : widgets)
        out.push_back(widget == nullptr ? QRect() : QRect(place_in_window(widget), widget->size()));
    return out;
}

std::string describe(const std::vector<QRect>& rects) {
    std::string out;
    for (const QRect& rect : rects)
        out += "(" + std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
               "x" + std::to_string(rect.height()) + ") ";
    return out;
}

// What the user points at, and an action that changes the texts around it.
struct StillCase {
    const char* name;
    // Brings the user where the case starts.
    std::function<void(Quorvane&)> before = nullptr;
    // The widgets under the pointer (asked before and after the action: a
    // form may build its rows anew).
    std::function<std::vector<QWidget*>(Quorvane&)> watched = nullptr;
    // What the user does.
    std::function<void(Quorvane&)> act = nullptr;
    // Closes what the case opened, if anything.
    std::function<void(Quorvane&)> after = nullptr;
    // A screenshot of the watched widgets' window after the action.
    const char* shot = nullptr;
};

// The shown buttons of the operations page.
std::vector<QWidget*> operation_buttons(Quorvane& window) {
    std::vector<QWidget*> out;
    for (QPushButton* button : window.group_tab().ui().operations_area->widget()->findChildren<QPushButton*>())
        if (button->isVisible()) out.push_back(button);
    return out;
}

// The last note of a form (its closing note) and its buttons.
std::vector<QWidget*> form_end(Quorvane& window, FormMode mode) {
    const auto& form = window.part<gui::DetailForms>().form(mode);
    if (form.notes.empty() || !form.notes.back()) return {nullptr, form.apply, form.revert};
    return {form.notes.back().data(), form.apply, form.revert};
}

// Types into the first number entry of the form whose field has a bound a
// value other than the stored one: the bound.
void type_a_bound(Quorvane& window, FormMode mode) {
    const auto& form = window.part<gui::DetailForms>().form(mode);
    for (const auto& spec : form.specs) {
        const auto input = form.inputs.find(spec.path);
        auto* entry = input == form.inputs.end() ? nullptr : qobject_cast<QLineEdit*>(input->second);
        // A plain number (not the start time's clock).
        if (entry == nullptr || entry->text().contains(QLatin1Char(':'))) continue;
        for (const std::optional<double> bound : {spec.minimum, spec.maximum}) {
            if (!bound) continue;
            const QString text = QString::number(*bound);
            if (text == entry->text()) continue;
            quorvane_test::bring_into_view(entry);
            click(entry);
            press(Qt::Key_A, Qt::ControlModifier);
            type(text);
            return;
        }
    }
    ADD_FAILURE() << "no entry with a bound";
}

// Runs each case in the one window and checks that the watched widgets kept
// their place and size in their window.
template <std::size_t N>
void hold_still(Quorvane& window, const StillCase (&cases)[N]) {
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before(window));
        }
        settle();
        const std::vector<QWidget*> watched = c.watched(window);
        ASSERT_FALSE(watched.empty());
        for (const QWidget* widget : watched) {
            ASSERT_NE(widget, nullptr);
            ASSERT_TRUE(widget->isVisible());
        }
        const std::vector<QRect> before = places(watched);
        ASSERT_NO_FATAL_FAILURE(c.act(window));
        settle();
        const std::vector<QWidget*> now = c.watched(window);
        EXPECT_EQ(places(now), before) << "before " << describe(before) << "\nafter  " << describe(places(now));
        if (c.shot != nullptr && !now.empty() && now.front() != nullptr)
            quorvane_test::save_screenshot(now.front()->window(), QString::fromUtf8(c.shot));
        if (c.after) c.after(window);
        settle();
    }
}

}  // namespace

// Each place the user points at while the window answers an action with new
// texts around it: nothing watched moves.
TEST(SteadyLayout, WhatThePointerIsOnStaysWhereItIs) {
    Quorvane window;
    const auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_demo_shown(window));
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    ASSERT_NO_FATAL_FAILURE(add_two_units(window));

    const auto unit_remove = [](Quorvane& w) { return open_flow<flow_dialog::UnitRemoveDialog>(w); };
    const auto click_unit = [unit_remove](Quorvane& w, int row) {
        flow_dialog::UnitRemoveDialog* dialog = unit_remove(w);
        ASSERT_NE(dialog, nullptr);
        QListWidget* list = dialog->list();
        click(list->viewport(), list->visualItemRect(list->item(row)).center());
    };
    // A zone add dialog over the window whose add the core refuses or makes
    // on an editor of its own.
    quorvane::editor::Editor zone_editor = quorvane_test::make_editor(
        "mission = { triggers = { zones = { [1] = { zoneId = 1, name = \"A\", x = 0, y = 0, radius = 100 } } } }");
    QPointer<quorvane::zone_form::ZoneAddDialog> zone_add;
    // The removal dialog's buttons, and its close.
    const auto remove_buttons = [unit_remove](Quorvane& w) -> std::vector<QWidget*> {
        flow_dialog::UnitRemoveDialog* dialog = unit_remove(w);
        if (dialog == nullptr) return {};
        return {dialog->apply_button(), dialog->close_button()};
    };
    const auto close_remove = [unit_remove](Quorvane& w) {
        if (flow_dialog::UnitRemoveDialog* dialog = unit_remove(w)) dialog->finish();
    };
    const StillCase cases[] = {
        {"the unit removal's buttons when a unit is chosen",
         [&ui](Quorvane&) {
             quorvane_test::bring_into_view(ui.unit_remove_button);
             click(ui.unit_remove_button);
         },
         remove_buttons,
         [click_unit](Quorvane& w) {
             // The lead: the group's position follows the next unit.
             click_unit(w, 0);
             flow_dialog::UnitRemoveDialog* dialog = open_flow<flow_dialog::UnitRemoveDialog>(w);
             ASSERT_TRUE(dialog != nullptr && dialog->current_preview().has_value());
             EXPECT_TRUE(dialog->current_preview()->moves_group_position);
         },
         close_remove,
         "steady_unit_remove_chosen"},
        {"the unit removal's buttons when another unit is chosen",
         [&ui](Quorvane&) { click(ui.unit_remove_button); },
         remove_buttons,
         [click_unit](Quorvane& w) {
             click_unit(w, 0);
             click_unit(w, 2);
         },
         close_remove},
        {"the operations page when the unit removal's job ends", nullptr,
         [&ui](Quorvane&) -> std::vector<QWidget*> { return {ui.unit_remove_button}; },
         [&ui, click_unit](Quorvane& w) {
             click(ui.unit_remove_button);
             click_unit(w, 2);
             flow_dialog::UnitRemoveDialog* dialog = open_flow<flow_dialog::UnitRemoveDialog>(w);
             ASSERT_NE(dialog, nullptr);
             click(dialog->apply_button());
             ASSERT_NO_FATAL_FAILURE(await_flow_end(w));
             EXPECT_EQ(QApplication::focusWidget(), ui.unit_remove_button) << focus_description();
         },
         nullptr, "steady_operations_after_unit_removal"},
        {"the operations' buttons when another group is chosen",
         [&ui](Quorvane&) { ui.operations_area->verticalScrollBar()->setValue(0); }, operation_buttons,
         [](Quorvane& w) { click_group_row(w, QStringLiteral("Blue training flight")); }},
        {"the operations' buttons when a rotary group is chosen", nullptr, operation_buttons,
         [](Quorvane& w) { click_group_row(w, QStringLiteral("Blue rotary")); }},
        {"the operations' buttons when several groups are chosen", nullptr, operation_buttons,
         [](Quorvane& w) { quorvane_test::select_rows(w, {0, 1, 2}); }},
        {"the operations' buttons when no group is chosen", nullptr, operation_buttons,
         [](Quorvane& w) { quorvane_test::select_rows(w, {}); }},
        {"the route form's end after its first apply",
         [&ui](Quorvane& w) {
             click_group_row(w, QStringLiteral("Blue training flight"));
             click_tab(ui.inspector, u8q("航路"));
             type_a_bound(w, FormMode::route);
         },
         [](Quorvane& w) { return form_end(w, FormMode::route); },
         [](Quorvane& w) {
             click(w.part<gui::DetailForms>().form(FormMode::route).apply);
             ASSERT_TRUE(wait_idle(w));
             EXPECT_EQ(w.consent()._unapplied_draft_count(), 0U);
         },
         nullptr, "steady_route_form_after_apply"},
        {"the mission form's end after its first apply",
         [](Quorvane& w) {
             click_tab(w.ui().notebook, u8q("日時・静的気象"));
             type_a_bound(w, FormMode::mission);
             // Scrolled to the form's end, where the pointer goes to apply.
             quorvane_test::bring_into_view(form_end(w, FormMode::mission).front());
         },
         [](Quorvane& w) { return form_end(w, FormMode::mission); },
         [](Quorvane& w) {
             click(w.part<gui::DetailForms>().form(FormMode::mission).apply);
             ASSERT_TRUE(wait_idle(w));
             EXPECT_EQ(w.consent()._unapplied_draft_count(), 0U);
         },
         nullptr, "steady_mission_form_after_apply"},
        {"the zone add's buttons when the core refuses the radius",
         [&zone_add, &zone_editor](Quorvane& w) {
             quorvane::zone_form::AddSubmit submit = [&zone_editor](const quorvane::zone_form::ZoneAddArguments& made) -> std::any {
                 return quorvane::zones::add_circle_zone(zone_editor, made.name, *made.x, *made.y, *made.radius);
             };
             zone_add = new quorvane::zone_form::ZoneAddDialog(w.root(), submit, {}, "ja");
             ASSERT_TRUE(quorvane_test::show_active(zone_add));
         },
         [&zone_add](Quorvane&) -> std::vector<QWidget*> {
             if (zone_add.isNull()) return {};
             return {zone_add->ui().apply, zone_add->ui().cancel};
         },
         [&zone_add](Quorvane&) {
             click(zone_add->entries.at(QStringLiteral("radius")));
             press(Qt::Key_A, Qt::ControlModifier);
             type(QStringLiteral("4"));
             press(Qt::Key_Return);
             EXPECT_FALSE(zone_add->ui().message->text().isEmpty());
         },
         [&zone_add](Quorvane&) {
             if (!zone_add.isNull()) zone_add->cancel();
         },
         "steady_zone_add_refused"},
    };
    hold_still(window, cases);
    EXPECT_EQ(answers->count("error"), 0U);
}

// The group list and the weather panel scrolled down on one mission: the
// next mission opened shows both from their top.
TEST(SteadyLayoutRealData, AnotherMissionStartsAtTheTop) {
    if (real_mission("ret-sinai-quasar.miz").empty() || real_mission("jtf-afg-day-weather.miz").empty())
        GTEST_SKIP() << "the shared test data lacks the missions";
    Quorvane window;
    const auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_real(window, "ret-sinai-quasar.miz"));
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    ASSERT_GT(tree->verticalScrollBar()->maximum(), 0);
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
    click_tab(window.ui().notebook, u8q("日時・静的気象"));
    WeatherPanel* panel = window.part<gui::WeatherHost>().weather_panel();
    ASSERT_NE(panel, nullptr);
    QScrollBar* bar = panel->ui().scrollbar;
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    settle();
    ASSERT_GT(tree->verticalScrollBar()->value(), 0);
    ASSERT_GT(bar->value(), 0);

    const fs::path next = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "jtf-afg-day-weather.miz";
    window.flows().open_path(next);
    ASSERT_TRUE(wait_idle(window));
    settle();
    ASSERT_NE(window.editor(), nullptr);
    const std::optional<fs::path> opened = window.editor()->status().source_path;
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->filename(), next.filename());
    EXPECT_EQ(bar->value(), 0);
    click_tab(window.ui().notebook, u8q("グループ編集"));
    EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
    EXPECT_EQ(tree->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(answers->count("error"), 0U);
}

// At start a recovery copy is found, then the saved installation is read:
// the status line holds both lines.
TEST(SteadyLayout, AtStartTheRecoveryNoticeStaysBesideTheInstallationRead) {
    quorvane_test::TempDir dir("quorvane-steady-start-");
    const fs::path install = dir.path() / "DCS";
    fs::create_directories(install);
    auto settings_store = std::make_shared<quorvane::settings::SettingsStore>(dir.path() / "data");
    quorvane::settings::UserSettings saved;
    saved.install_path = install;
    settings_store->save(saved);
    // A copy an earlier session left.
    const fs::path mission = dir.path() / "missions" / "first.miz";
    quorvane_test::write_file(mission, quorvane::archive::build_miz_bytes(quorvane_test::T(
                                           quorvane_test::plane_groups_mission({{"Alpha", "Alpha-1"}}))));
    auto earlier = editor::Editor::open(mission);
    ASSERT_TRUE(editor::rename_group(earlier, std::int64_t{1}, quorvane_test::T("Recovered")));
    const fs::path folder = dir.path() / "data" / "recovery";
    auto recovery_store = std::make_shared<const quorvane::recovery::RecoveryStore>(folder);
    quorvane::recovery::RecoveryDocument document(mission);
    document.capture(earlier);
    ASSERT_TRUE(recovery_store->write(document).has_value());

    Quorvane window(settings_store, Quorvane::standard_parts(), recovery_store);
    const auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    settle();
    const int footer_before = window.ui().status_label->height();
    window.startup_checks();
    ASSERT_TRUE(wait_until([&] { return window.install_path().has_value() && !window.busy(); }, 20000));
    settle();
    const QString status = window.ui().status_var->value();
    EXPECT_TRUE(status.startsWith(u8q("復旧ファイルが 1 件あります。"))) << status.toStdString();
    EXPECT_TRUE(status.contains(u8q("インストール先を読み取りました（国 "))) << status.toStdString();
    // Both are shown whole on the status line.
    QLabel* line = window.ui().status_label;
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_GE(line->height(), footer_before);
    quorvane_test::save_screenshot(window.root(), QStringLiteral("steady_start_notices"));
    EXPECT_EQ(answers->count("error"), 0U);
}

// The trigger tab on a real mission: each trigger and each of its calls
// chosen in turn moves neither the two buttons nor the lists, whatever the
// message text shown beside the buttons.
TEST(SteadyLayoutRealData, TheTriggerTabsButtonsStayForEveryTrigger) {
    if (real_mission("uh60-cau-night-flight.miz").empty()) GTEST_SKIP() << "the shared test data lacks the mission";
    Quorvane window;
    const auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_real(window, "uh60-cau-night-flight.miz"));
    click_tab(window.ui().notebook, u8q("トリガー"));
    const gui::TriggerTab& tab = window.part<gui::TriggerTab>();
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() >= 1 && !window.busy() && !tab.scheduled(); }, 30000));
    settle();
    const auto& view = tab.ui().view->ui();
    QTreeWidget* triggers = view.triggers;
    const int count = std::min(triggers->topLevelItemCount(), 40);
    ASSERT_GE(count, 3);
    const std::vector<QWidget*> watched{view.rules_button, view.text_button, view.triggers, view.calls};
    std::vector<QRect> first;
    int texts = 0;
    // Each trigger, then each of its calls (a message action shows its text
    // in the two lines beside the buttons).
    const auto check = [&](const std::string& where) {
        settle();
        if (first.empty()) first = places(watched);
        EXPECT_EQ(places(watched), first) << where << "\nfirst " << describe(first) << "\nnow   " << describe(places(watched));
    };
    for (int row = 0; row < count; ++row) {
        triggers->scrollToItem(triggers->topLevelItem(row));
        click(triggers->viewport(), triggers->visualItemRect(triggers->topLevelItem(row)).center());
        check("trigger " + std::to_string(row));
        for (int part = 0; part < view.calls->topLevelItemCount(); ++part) {
            QTreeWidgetItem* slot = view.calls->topLevelItem(part);
            for (int call = 0; call < slot->childCount(); ++call) {
                view.calls->scrollToItem(slot->child(call));
                click(view.calls->viewport(), view.calls->visualItemRect(slot->child(call)).center());
                if (view.text_button->isEnabled()) ++texts;
                check("trigger " + std::to_string(row) + " call " + std::to_string(call));
            }
        }
    }
    EXPECT_GT(texts, 0);
    quorvane_test::save_screenshot(window.root(), QStringLiteral("steady_trigger_tab"));
    EXPECT_EQ(answers->count("error"), 0U);
}

// Counts the layout requests the widgets of one window that have a layout
// are sent (those that lay something out), and names the widgets.
class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget* root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
    ~LayoutRequests() override { QCoreApplication::instance()->removeEventFilter(this); }
    LayoutRequests(const LayoutRequests&) = delete;
    LayoutRequests& operator=(const LayoutRequests&) = delete;
    std::vector<std::string> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::LayoutRequest || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != root_ || widget->layout() == nullptr) return false;
        std::string path;
        for (QObject* at = widget; at != nullptr && at != root_; at = at->parent())
            path = std::string(at->metaObject()->className()) + "/" + path;
        seen.push_back(path);
        return false;
    }

private:
    QWidget* root_;
};

// The place of every widget of the window.
std::vector<std::pair<QWidget*, QRect>> every_place(QWidget* root) {
    std::vector<std::pair<QWidget*, QRect>> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) found.emplace_back(widget, widget->geometry());
    return found;
}

// The widgets whose place differs between two reads of `every_place`, named
// by their classes from the window down.
std::string moved(const std::vector<std::pair<QWidget*, QRect>>& before,
                  const std::vector<std::pair<QWidget*, QRect>>& after) {
    std::string found;
    const auto rect = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    for (std::size_t at = 0; at < std::min(before.size(), after.size()); ++at) {
        if (before[at] == after[at]) continue;
        std::string path;
        for (QObject* object = after[at].first; object != nullptr; object = object->parent())
            path = std::string(object->metaObject()->className()) + "/" + path;
        found += "\n  " + path + " " + rect(before[at].second) + " -> " + rect(after[at].second);
    }
    if (before.size() != after.size()) found += "\n  another number of widgets";
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return all;
}

// A job starts and ends while a group is chosen: every control shows that
// it runs (the notes beside the buttons say so, the status line shows the
// job's label), yet no layout is asked for and no widget moves, neither at
// its start nor at its end, whatever the job's kind.
TEST(SteadyLayout, AJobsStartAndEndLayOutNothing) {
    struct Case {
        const char* what;
        gui::JobKind kind;
        const char* label;
    };
    const Case cases[] = {
        {"an edit", gui::JobKind::edit, "変更を検証しています…"},
        {"a read", gui::JobKind::inspect, "IDと参照を読み取り検査しています…"},
        {"a save", gui::JobKind::save, "検証して別名保存しています…"},
    };
    Quorvane window;
    const auto answers = script_hooks(window);
    window.root()->resize(1200, 700);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    quorvane_test::open_demo(window);
    click_group_row(window, QStringLiteral("Blue training flight"));
    settle();
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    ASSERT_TRUE(ui.delete_button->isVisible());
    // What the first jobs' ends do once (the trigger tab's first read, the
    // weather panel's first layout) is done before the cases.
    for (const gui::JobKind kind : {gui::JobKind::inspect, gui::JobKind::edit}) {
        gui::Job<> first;
        first.kind = kind;
        first.operation = [] {};
        ASSERT_TRUE(window.jobs().run_job(std::move(first)));
        ASSERT_TRUE(wait_idle(window));
    }
    for (const Case& made : cases) {
        SCOPED_TRACE(made.what);
        settle();
        const std::vector<std::pair<QWidget*, QRect>> before = every_place(window.root());
        const QString idle_status = window.ui().status_var->value();
        const QString idle_note = ui.delete_reason_var->value();
        std::atomic<bool> go{false};
        gui::Job<> job;
        job.label = u8q(made.label);
        job.kind = made.kind;
        job.operation = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        std::optional<LayoutRequests> requests(std::in_place, window.root());
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
        settle();
        // It shows that it runs.
        EXPECT_EQ(window.ui().status_var->value(), u8q(made.label));
        EXPECT_FALSE(ui.delete_button->isEnabled());
        EXPECT_NE(ui.delete_reason_var->value(), idle_note);
        EXPECT_FALSE(ui.delete_reason_var->value().isEmpty());
        EXPECT_TRUE(every_place(window.root()) == before) << "at the start:" << moved(before, every_place(window.root()));
        EXPECT_TRUE(requests->seen.empty()) << "at the start:" << joined(requests->seen);
        requests->seen.clear();
        go = true;
        ASSERT_TRUE(wait_idle(window));
        settle();
        EXPECT_EQ(window.ui().status_var->value(), idle_status);
        EXPECT_TRUE(ui.delete_button->isEnabled());
        EXPECT_TRUE(every_place(window.root()) == before) << "at the end:" << moved(before, every_place(window.root()));
        EXPECT_TRUE(requests->seen.empty()) << "at the end:" << joined(requests->seen);
    }
    // How the window looks while a job runs (a picture lays out the pages not
    // shown yet, so it is taken after the counts).
    {
        // The notes beside the delete and unit buttons in view.
        quorvane_test::bring_into_view(ui.unit_remove_button);
        std::atomic<bool> go{false};
        gui::Job<> job;
        job.label = u8q("変更を検証しています…");
        job.operation = [&go] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
        settle();
        quorvane_test::save_screenshot(window.root(), QStringLiteral("steady_job_running"));
        go = true;
        ASSERT_TRUE(wait_idle(window));
    }
    EXPECT_EQ(answers->count("error"), 0U);
}

}  // namespace gui_steady_test
