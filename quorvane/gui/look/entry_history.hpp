// Undo and redo of the whole text of one single-line entry.
//
// A QLineEdit keeps its own undo only for typed keystrokes and loses it on
// every setText; an EntryHistory instead records every change of the entry's
// text, typed or set by the program, as one step (no merging of keystrokes),
// keeps at most HISTORY_LIMIT steps, and answers Ctrl+Z, and Ctrl+Y or
// Ctrl+Shift+Z, on the entry, which then go no further even when there is
// nothing to undo or redo. A write that leaves the text as it was records
// nothing; a new change empties the redo steps. The entry's context menu is
// its own, with Undo and Redo running the history and enabled when it has a
// step to go to.
//
// Each entry has its own history. `dispose` (also run by the destructor)
// releases the text notification, the key bindings and the context menu
// once, leaving other callbacks bound to the same keys on the entry in place;
// an entry that is already gone is tolerated.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "quorvane/gui/look/widgets.hpp"

class QAction;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPoint;

namespace quorvane::entry_history {

// The most undo steps one history keeps (also the undo depth of multi-line
// text boxes).
inline constexpr std::size_t HISTORY_LIMIT = 200;

namespace detail {

// Which of a widget's standard menu entries an entry is.
enum class MenuRole { other, undo, redo };

// The context menu of a history's widget: the widget's own standard menu,
// with its Undo and Redo running the history instead of the widget's own
// undo. At most one is open; a new one closes the last.
class HistoryMenu {
public:
    HistoryMenu() = default;
    ~HistoryMenu();
    HistoryMenu(const HistoryMenu&) = delete;
    HistoryMenu& operator=(const HistoryMenu&) = delete;

    // Pops up `menu` (which it takes) at `global`. `take` tells each entry's
    // role, and detaches an Undo or Redo from the widget's own handling;
    // those then run `step` (true: undo) and are enabled as `can_undo` and
    // `can_redo` say. `extras` (when given) adds entries before it shows.
    void open(QMenu* menu, const QPoint& global, const std::function<MenuRole(QAction*)>& take,
              std::function<void(bool undo)> step, bool can_undo, bool can_redo,
              const std::function<void(QMenu*)>& extras = {});
    // The menu while it is open, else nullptr.
    QMenu* menu() const;
    // Closes an open menu and drops its connections.
    void close();

private:
    QPointer<QMenu> menu_;
    std::vector<QMetaObject::Connection> traces_;  // its Undo and Redo
};

}  // namespace detail

class EntryHistory {
public:
    explicit EntryHistory(QLineEdit* entry);
    ~EntryHistory();
    EntryHistory(const EntryHistory&) = delete;
    EntryHistory& operator=(const EntryHistory&) = delete;

    // One step back or forward; both answer true ("break"), also when there
    // is nothing to do.
    bool do_undo();
    bool do_redo();
    // Forgets every step: the entry's text now is where the history starts
    // (an entry that shows another subject's text from now on).
    void reset();
    void dispose();

    // Opens the entry's context menu at `global`; false once disposed. A
    // widget that holds the entry (a combo or spin box) hands its own menu
    // requests here.
    bool open_menu(const QPoint& global);
    // A widget that holds the entry and takes its keys before it (a combo or
    // spin box): its Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z and context menu requests
    // come to this history too, for as long as the history lives.
    void hand_over(QWidget* holder);
    // Adds entries of the holding widget to every menu before it shows (a
    // spin box's steps).
    void set_menu_extras(std::function<void(QMenu*)> extras) { menu_extras_ = std::move(extras); }

    bool disposed() const { return disposed_; }
    std::size_t undo_count() const { return undo_.size(); }
    std::size_t redo_count() const { return redo_.size(); }
    // Whether an undo or a redo would change the entry now.
    bool can_undo() const { return !disposed_ && !undo_.empty(); }
    bool can_redo() const { return !disposed_ && !redo_.empty(); }
    // The context menu while it is open, else nullptr.
    QMenu* menu() const { return menu_.menu(); }

private:
    void written(const QString& text);
    bool step(std::deque<QString>& from, std::deque<QString>& to);

    QPointer<QLineEdit> entry_;
    std::deque<QString> undo_;
    std::deque<QString> redo_;
    QString last_;
    bool replaying_ = false;
    bool disposed_ = false;
    QMetaObject::Connection trace_;
    detail::HistoryMenu menu_;
    std::function<void(QMenu*)> menu_extras_;
    widgets::OwnedBindings keys_;  // Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z and the context menu
};

// Undo and redo of one multi-line text box, at most HISTORY_LIMIT levels.
//
// Qt's own undo of a text document has no depth limit, so the box's document
// undo is switched off and this history keeps the levels: each level is the
// whole text (and the cursor) before it. Typing merges as a text box's own
// undo does: typed characters that continue one another, or deletions of one
// character at one place (Delete) or running back from it (Backspace), are
// one level, and a typed line break closes its level. Any other change starts
// a new one: a switch between deleting and typing, a paste (more than one
// character at once), a deleted or replaced selection, a change after a
// cursor move, an undo or redo, a text set by the program (one level; setting
// the text the box holds records nothing). A new level empties the redo
// levels; when more than HISTORY_LIMIT are kept, the oldest goes. Ctrl+Z, and
// Ctrl+Y or Ctrl+Shift+Z, on the box run undo and redo and go no further, also
// when there is nothing to do. The box's context menu is its own, with Undo
// and Redo running the history and enabled when it has a level to go to.
//
// `dispose` (also run by the destructor) releases the box's notifications,
// the key bindings and the context menu once; a box that is already gone is
// tolerated.
class TextHistory {
public:
    explicit TextHistory(QPlainTextEdit* box);
    ~TextHistory();
    TextHistory(const TextHistory&) = delete;
    TextHistory& operator=(const TextHistory&) = delete;

    // One level back or forward; both answer true ("break").
    bool do_undo();
    bool do_redo();
    void dispose();

    bool disposed() const { return disposed_; }
    std::size_t undo_count() const { return undo_.size(); }
    std::size_t redo_count() const { return redo_.size(); }
    // Whether an undo or a redo would change the box now.
    bool can_undo() const;
    bool can_redo() const;
    // The context menu while it is open, else nullptr.
    QMenu* menu() const { return menu_.menu(); }
    // Opens the box's context menu at `global`; false once disposed.
    bool open_menu(const QPoint& global);

private:
    struct State {
        QString text;
        int cursor = 0;
    };
    // The kind of the typing run that a following change may continue.
    enum class Run { none, insert, remove };

    void changed(int position, int removed, int added);
    void cursor_moved();
    // Closes a text set by the program: one level when it changed the text.
    void end_set();
    bool step(std::deque<State>& from, std::deque<State>& to);
    State current() const;
    // A text set by the program is being written and changes the text.
    bool set_pending() const;

    QPointer<QPlainTextEdit> box_;
    std::deque<State> undo_;
    std::deque<State> redo_;
    State last_;
    Run run_ = Run::none;
    int run_at_ = 0;        // where a change continues the run
    bool setting_ = false;  // a text set by the program is being written
    State set_from_;        // the state before that write
    bool replaying_ = false;
    bool disposed_ = false;
    std::vector<QMetaObject::Connection> traces_;
    detail::HistoryMenu menu_;
    widgets::OwnedBindings keys_;  // Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z and the context menu
};

}  // namespace quorvane::entry_history
