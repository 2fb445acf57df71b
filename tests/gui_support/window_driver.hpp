// Drives the main window headless through its hooks: every question gets a
// scripted answer and every box is recorded instead of shown.
#pragma once

#include <QPoint>
#include <QString>

class QTabWidget;

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/window/gui.hpp"

namespace quorvane_test {

struct Shown {
    std::string kind;  // "error", "information", "warning", "yes_no_cancel", "ok_cancel", "yes_no", "open", "folder", "save", "text"
    QString title;
    QString text;
    // The window a question opened over (none for a chooser).
    QWidget* over = nullptr;
};

// What the hooks answer and what they were asked.
struct Answers {
    std::vector<Shown> shown;
    std::deque<std::optional<bool>> yes_no_cancel;  // empty: Cancel
    std::deque<bool> ok_cancel;                     // empty: Cancel
    std::deque<bool> yes_no;                        // empty: No
    std::deque<std::optional<std::filesystem::path>> files;    // open and save choosers; empty: none
    std::deque<std::optional<std::filesystem::path>> folders;  // empty: none
    std::deque<std::optional<QString>> texts;                  // text prompts; empty: Cancel

    std::size_t count(const std::string& kind) const;
    const Shown* last(const std::string& kind) const;
};

// Replaces every hook of the window with one that records and answers.
std::shared_ptr<Answers> script_hooks(quorvane::gui::Quorvane& window);

// Processes events until the predicate holds or the time runs out; answers
// the predicate.
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 60000);

// Waits until no job runs.
bool wait_idle(quorvane::gui::Quorvane& window, int timeout_ms = 120000);

// Opens the demo mission and waits until it is open (a failed check ends
// the calling test's helper, as an assertion in any helper does).
void open_demo(quorvane::gui::Quorvane& window);

// Each selection below selects exactly those rows of the group list and
// lets the window take the selection (its pending events run).
// The rows at these positions.
void select_rows(quorvane::gui::Quorvane& window, const std::vector<int>& rows);
// The rows whose name column shows one of these names.
void select_named(quorvane::gui::Quorvane& window, const std::vector<QString>& names);
// The rows of these groups.
void select_keys(quorvane::gui::Quorvane& window, const std::vector<quorvane::editor::Selector>& keys);

// Input as a user gives it: each key goes to the window that has the
// keyboard and from there through the application's routing (shortcuts,
// the focused widget, its parents); each click goes to the top-level window
// at a point and reaches whatever widget lies there now. Nothing is sent
// straight to a widget.
// Types the text, one key press per character.
void type(const QString& text);
// Presses and releases one key.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Clicks with the left button at `at` in the top-level window `window`.
void click_at(QWidget* window, QPoint at);
// Turns the wheel by `delta` (120 a notch, negative towards the user) with
// the pointer at the middle of `widget` (or at `at` in its own
// coordinates): the turn reaches whatever widget of its window lies there
// now, as one from the window system does. Nothing is scrolled into view
// first.
void wheel(QWidget* widget, int delta, std::optional<QPoint> at = std::nullopt);
// Goes where the widget is, as the user does before using it: the tabs
// holding it made current, every scroll area holding it scrolled to it.
void bring_into_view(QWidget* widget);
// Clicks at the middle of `widget` (or at `at` in its own coordinates),
// once brought into view, where its window shows it then.
void click(QWidget* widget, std::optional<QPoint> at = std::nullopt);
// Clicks the tab of that title on the notebook's tab row; a failure when
// the notebook has none.
void click_tab(QTabWidget* notebook, const QString& title);
// Shows the top-level window, makes it the active one and waits until it
// is; false when it never became active.
bool show_active(QWidget* window);
// Clicks the group list's row of the group of that name, scrolled to it, as
// the user does; a failure when there is none.
void click_group_row(quorvane::gui::Quorvane& window, const QString& name);
// What has the keyboard, for a failure message: its class and, for a button
// or an entry, its text.
std::string focus_description();

// An editor on the demo mission with a script attachment
// (l10n/DEFAULT/check.lua) that names the group "Blue rotary": a rename of
// that group asks about the reference.
std::shared_ptr<quorvane::editor::Editor> demo_naming_a_group_in_a_script();

// A QString of UTF-8 bytes (the tests' Japanese texts).
inline QString u8q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The flow dialog the window shows now, as `Dialog` (null when it shows
// none or another kind).
template <class Dialog>
Dialog* open_flow(quorvane::gui::Quorvane& window) {
    return dynamic_cast<Dialog*>(window.flow_dialog());
}

}  // namespace quorvane_test
