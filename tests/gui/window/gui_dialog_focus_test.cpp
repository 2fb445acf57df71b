// Where the keyboard is after a dialog that a button opened closes, as a
// user drives it: the button clicked (or pressed with Space where the
// keyboard already is), the dialog's entry typed into, Return or Escape.
// Applied or cancelled, the keyboard is back on the button that opened the
// dialog, so Space opens it again; when the edit turned that button off, it
// is on the group list. Never on a far away control (the map's fit button)
// that Qt handed it to while the edit's job had the buttons off.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/recovery_dialog.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/recovery_host.hpp"
#include "quorvane/gui/window/zone_tab.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_dialog_focus_test {

namespace {

namespace gui = quorvane::gui;
using gui::Quorvane;
using quorvane_test::click;
using quorvane_test::click_group_row;
using quorvane_test::focus_description;
using quorvane_test::press;
using quorvane_test::settle;
using quorvane_test::show_active;
using quorvane_test::type;
using quorvane_test::u8q;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

// Runs `keys` once a dialog (a window other than the main one) has the
// keyboard; from a timer, as a modal dialog runs its own loop meanwhile.
void when_dialog_active(QWidget* root, std::function<void()> keys, bool& seen) {
    auto* timer = new QTimer(root);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, root, keys = std::move(keys), &seen] {
        QWidget* active = QApplication::activeWindow();
        if (active == nullptr || active == root || qobject_cast<QDialog*>(active) == nullptr) return;
        // Stopped, not deleted: the keys run events, which would delete it
        // under this very call. The main window owns it.
        timer->stop();
        settle();
        seen = true;
        const QPointer<QWidget> dialog(active);
        keys();
        // A dialog the keys left open fails the case instead of waiting.
        QTimer::singleShot(10000, root, [dialog] {
            if (dialog.isNull() || !dialog->isVisible()) return;
            quorvane_test::save_screenshot(dialog, QStringLiteral("dialog_focus_left_open"));
            ADD_FAILURE() << "the dialog stayed open";
            dialog->close();
        });
    });
    timer->start();
}

// Selects the whole text of the entry that has the keyboard and types over it.
void type_over(const QString& text) {
    press(Qt::Key_A, Qt::ControlModifier);
    type(text);
}

enum class Open { click, space };

struct Case {
    const char* name;
    // Where the user is before the dialog: a group chosen, a tab shown.
    std::function<void(Quorvane&)> before;
    // The button that opens the dialog.
    std::function<QPushButton*(Quorvane&)> button;
    // Clicked, or Space pressed where the keyboard is (the last case left it
    // on the button).
    Open open;
    // What the user types in the dialog, Return or Escape included.
    std::function<void()> keys;
    // Checks the edit landed (or nothing changed), once the job's result
    // was applied.
    std::function<void(Quorvane&)> landed;
    // Where the keyboard is afterwards: the button itself when null.
    std::function<QWidget*(Quorvane&)> focus;
    // The name of a screenshot of the window then, if any.
    const char* shot = nullptr;
};

QPushButton* zone_button(Quorvane& window, const char* action) {
    return window.part<gui::ZoneTab>().ui().zone_buttons.at(action).data();
}

void show_tab(Quorvane& window, const QString& title) {
    QTabWidget* notebook = window.ui().notebook;
    for (int at = 0; at < notebook->count(); ++at)
        if (notebook->tabText(at) == title)
            click(notebook->tabBar(), notebook->tabBar()->tabRect(at).center());
    settle();
    ASSERT_EQ(notebook->tabText(notebook->currentIndex()), title);
}

std::size_t steps(Quorvane& window) { return window.editor()->history().size(); }

// Opens each case's dialog, types its keys and checks where the keyboard is
// once the edit's job (if any) has ended and its result has been applied.
template <std::size_t N>
void walk(Quorvane& window, const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.before(window));
        settle();
        QPushButton* button = c.button(window);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        bool seen = false;
        when_dialog_active(window.root(), c.keys, seen);
        if (c.open == Open::click) {
            click(button);
        } else {
            ASSERT_EQ(QApplication::focusWidget(), button) << focus_description();
            press(Qt::Key_Space);
        }
        ASSERT_TRUE(wait_until([&] {
            return seen && QApplication::activeModalWidget() == nullptr && window.flow_dialog() == nullptr &&
                   !window.busy();
        }, 20000));
        settle();
        // The window manager gives the main window the keyboard again (the
        // offscreen platform leaves no window active).
        ASSERT_TRUE(show_active(window.root()));
        c.landed(window);
        QWidget* expected = c.focus ? c.focus(window) : button;
        EXPECT_EQ(QApplication::focusWidget(), expected) << focus_description();
        if (c.shot != nullptr) quorvane_test::save_screenshot(window.root(), QString::fromUtf8(c.shot));
    }
}

}  // namespace

TEST(DialogFocus, TheKeyboardComesBackToTheButtonThatOpenedTheDialog) {
    Quorvane window;
    auto answers = quorvane_test::script_hooks(window);
    // The real text prompt, typed into.
    window.hooks().ask_text = gui::default_hooks(window.root()).ask_text;
    window.root()->resize(1400, 900);
    ASSERT_TRUE(show_active(window.root()));
    quorvane_test::open_demo(window);
    settle();
    std::size_t recorded = steps(window);
    const auto one_more_step = [&recorded](Quorvane& w) {
        EXPECT_EQ(steps(w), recorded + 1);
        recorded = steps(w);
    };
    const auto no_step = [&recorded](Quorvane& w) { EXPECT_EQ(steps(w), recorded); };
    const auto group_names = [](Quorvane& w) {
        std::vector<QString> names;
        for (const auto& group : w.editor()->groups()) names.push_back(QString::fromStdU32String(group.name));
        return names;
    };
    const auto has_group = [group_names](Quorvane& w, const QString& name) {
        const std::vector<QString> names = group_names(w);
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto choose_group = [](const char* name) {
        return [name](Quorvane& w) { click_group_row(w, QString::fromUtf8(name)); };
    };
    const auto nothing = [](Quorvane&) {};

    const Case cases[] = {
        {"group rename typed, Return", choose_group("Red ground"), [](Quorvane& w) { return w.group_tab().ui().rename_button; },
         Open::click, [] { type_over(QStringLiteral("Red armour")); press(Qt::Key_Return); },
         [&](Quorvane& w) {
             one_more_step(w);
             EXPECT_TRUE(has_group(w, QStringLiteral("Red armour")));
             EXPECT_EQ(w.group_tab().ui().group_tree->currentItem()->text(3), QStringLiteral("Red armour"));
         },
         nullptr, "dialog_focus_after_group_rename"},
        {"group rename opened again with Space, Escape", nothing,
         [](Quorvane& w) { return w.group_tab().ui().rename_button; }, Open::space,
         [] { type(QStringLiteral("x")); press(Qt::Key_Escape); }, no_step, nullptr},
        {"unit rename typed, Return", choose_group("Blue rotary"),
         [](Quorvane& w) { return w.group_tab().ui().unit_rename_button; }, Open::click,
         [] {
             // From the unit choice to the name.
             press(Qt::Key_Tab);
             type_over(QStringLiteral("Rotary one"));
             press(Qt::Key_Return);
         },
         one_more_step, nullptr},
        {"unit rename opened again with Space, Escape", nothing,
         [](Quorvane& w) { return w.group_tab().ui().unit_rename_button; }, Open::space,
         [] { press(Qt::Key_Escape); }, no_step, nullptr},
        {"group delete applied: the button is off, the list has the keyboard", choose_group("Blue rotary"),
         [](Quorvane& w) { return w.group_tab().ui().delete_button; }, Open::click,
         [&window] {
             auto* dialog = dynamic_cast<quorvane::flow_dialog::DeleteGroupsDialog*>(window.flow_dialog());
             ASSERT_NE(dialog, nullptr);
             if (dialog->acknowledgement()->isVisible()) click(dialog->acknowledgement());
             click(dialog->apply_button());
         },
         [&](Quorvane& w) {
             one_more_step(w);
             EXPECT_FALSE(has_group(w, QStringLiteral("Blue rotary")));
             EXPECT_FALSE(w.group_tab().ui().delete_button->isEnabled());
         },
         [](Quorvane& w) -> QWidget* { return w.group_tab().ui().group_tree; }},
        {"zone add, Return", [](Quorvane& w) { show_tab(w, u8q("ゾーン")); },
         [](Quorvane& w) { return zone_button(w, "add"); }, Open::click, [] { press(Qt::Key_Return); },
         one_more_step, nullptr},
        {"zone rename typed, Return", nothing, [](Quorvane& w) { return zone_button(w, "rename"); }, Open::click,
         [] { type_over(QStringLiteral("Renamed zone")); press(Qt::Key_Return); }, one_more_step, nullptr},
        {"zone rename opened again with Space, Escape", nothing, [](Quorvane& w) { return zone_button(w, "rename"); },
         Open::space, [] { press(Qt::Key_Escape); }, no_step, nullptr},
    };
    walk(window, cases);
    EXPECT_EQ(answers->count("error"), 0U);
}

// The radio presets' edit runs as a job while its dialog is open (the
// buttons of the main window are off meanwhile), and the dialog closes
// after its success.
TEST(DialogFocus, AfterAnEditRunWhileItsDialogWasOpen) {
    Quorvane window;
    auto answers = quorvane_test::script_hooks(window);
    window.root()->resize(1400, 900);
    ASSERT_TRUE(show_active(window.root()));
    const std::string radio = R"~(["Radio"] = { [1] = { ["channels"] = { [1] = 124, [2] = 130 },
        ["modulations"] = { [1] = 0, [2] = 0 } } })~";
    const std::string mission = R"~(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2,
["name"] = "USA", ["plane"] = { ["group"] = {
  [1] = { ["groupId"] = 1, ["name"] = "Viper", ["x"] = 0, ["y"] = 0, ["units"] = {
      [1] = { ["unitId"] = 1, ["name"] = "P-1", ["type"] = "F-16C_50", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0, )~" + radio + R"~( } } } } } } } } } }
)~";
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane_test::make_archive(mission)));
    ASSERT_TRUE(wait_idle(window));
    settle();
    std::size_t recorded = steps(window);
    const Case cases[] = {
        {"radio presets typed, Return: the edit runs while the dialog is open", [](Quorvane& w) { click_group_row(w, QStringLiteral("Viper")); },
         [](Quorvane& w) { return w.group_tab().ui().radio_preset_button; }, Open::click,
         [] { type_over(QStringLiteral("126")); press(Qt::Key_Return); }, [&recorded](Quorvane& w) { EXPECT_EQ(steps(w), ++recorded); }, nullptr},
        {"radio presets opened again with Space, Escape", [](Quorvane&) {},
         [](Quorvane& w) { return w.group_tab().ui().radio_preset_button; }, Open::space,
         [] { press(Qt::Key_Escape); }, [&recorded](Quorvane& w) { EXPECT_EQ(steps(w), recorded); }, nullptr},
    };
    walk(window, cases);
    EXPECT_EQ(answers->count("error"), 0U);
}

// The recovery dialog stays open beside the main window (it is not modal):
// while the restore it started runs, the user may go on in the main window,
// or close the dialog first ("Later") and then do so. Where the user put the
// keyboard in the main window meanwhile stays when the restore ends (which
// closes the dialog); a user who did nothing finds it where it was.
TEST(DialogFocus, AUserWhoMovedTheKeyboardInTheMainWindowDuringARestoreFromTheRecoveryDialogKeepsIt) {
    namespace fs = std::filesystem;
    namespace recovery = quorvane::recovery;
    enum class Meanwhile { nothing, main_window, later_then_main_window };
    struct Step {
        const char* name;
        Meanwhile meanwhile;
    };
    const Step steps[] = {
        {"the user clicks the search field while the dialog is open", Meanwhile::main_window},
        {"the user closes the dialog with Later, then clicks the search field", Meanwhile::later_then_main_window},
        {"the user does nothing", Meanwhile::nothing},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        quorvane_test::TempDir dir("quorvane-dialog-focus-");
        const fs::path folder = dir.path() / "data" / "recovery";
        const fs::path mission = dir.path() / "missions" / "first.miz";
        quorvane_test::write_file(mission, quorvane::archive::build_miz_bytes(quorvane_test::T(
                                               quorvane_test::plane_groups_mission({{"Alpha", "Alpha-1"}}))));
        {
            // A copy of unsaved edits left by an earlier session.
            auto earlier = quorvane::editor::Editor::open(mission);
            ASSERT_TRUE(quorvane::editor::rename_group(earlier, std::int64_t{1}, quorvane_test::T("Recovered")));
            recovery::RecoveryDocument document(mission);
            document.capture(earlier);
            ASSERT_TRUE(recovery::RecoveryStore(folder).write(document));
        }
        Quorvane window(nullptr, Quorvane::standard_parts(), std::make_shared<const recovery::RecoveryStore>(folder));
        auto answers = quorvane_test::script_hooks(window);
        window.root()->resize(1400, 900);
        ASSERT_TRUE(show_active(window.root()));
        quorvane_test::open_demo(window);
        settle();
        QTreeWidget* list = window.group_tab().ui().group_tree;
        QLineEdit* search = window.group_tab().ui().search_entry;
        click_group_row(window, QStringLiteral("Red ground"));
        ASSERT_EQ(QApplication::focusWidget(), list) << focus_description();

        // The dialog, from the menu entry's command, takes the keyboard.
        window.part<gui::RecoveryHost>().open_recovery_dialog();
        ASSERT_TRUE(wait_until([&] { return window.part<gui::RecoveryHost>().dialog() != nullptr && !window.busy(); }));
        const QPointer<QWidget> dialog = window.part<gui::RecoveryHost>().dialog();
        ASSERT_TRUE(show_active(dialog));
        // The restore's load waits for this gate (a reader of the state
        // before it runs first), so the user has time to act. The click
        // waits for the gate's thread to be inside it: a reader that is
        // asked to stop before it began is skipped, and the load would not
        // wait.
        auto open = std::make_shared<std::atomic<bool>>(false);
        auto started = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(window.jobs().start_follow_up([open, started](std::stop_token) {
            started->store(true);
            while (!open->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
        ASSERT_TRUE(wait_until([started] { return started->load(); }));
        // A failed check below returns with the gate shut: it opens on the
        // way out, so the window's end does not wait for it for ever.
        struct Opener {
            std::shared_ptr<std::atomic<bool>> open;
            ~Opener() { open->store(true); }
        } const opener{open};
        click(window.part<gui::RecoveryHost>().dialog()->ui().restore);
        ASSERT_TRUE(window.busy());
        if (step.meanwhile == Meanwhile::later_then_main_window) {
            click(window.part<gui::RecoveryHost>().dialog()->ui().later);
            settle();
            ASSERT_TRUE(dialog.isNull() || !dialog->isVisible());
        }
        if (step.meanwhile != Meanwhile::nothing) {
            // The window manager gives the main window the keyboard as it is
            // clicked (the offscreen platform leaves that to the test).
            ASSERT_TRUE(show_active(window.root()));
            click(search);
            ASSERT_EQ(QApplication::focusWidget(), search) << focus_description();
        }
        open->store(true);
        ASSERT_TRUE(wait_idle(window));
        settle();
        ASSERT_NE(window.editor(), nullptr);
        EXPECT_EQ(window.editor()->groups().front().name, U"Recovered");
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
        ASSERT_TRUE(show_active(window.root()));
        QWidget* expected = step.meanwhile == Meanwhile::nothing ? static_cast<QWidget*>(list) : search;
        EXPECT_EQ(QApplication::focusWidget(), expected) << focus_description();
        EXPECT_EQ(answers->count("error"), 0U);
    }
}

}  // namespace gui_dialog_focus_test
