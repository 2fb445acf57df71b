#include "quorvane/gui/look/entry_history.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <initializer_list>

namespace quorvane::entry_history {

namespace {

// Ctrl+Z, and Ctrl+Y or Ctrl+Shift+Z, on the widget run the history's undo
// and redo, which end the key; a context menu asked of any of `menu_targets`
// opens the history's menu.
template <class History>
void bind_history(widgets::OwnedBindings& keys, QWidget* widget, History* history,
                  std::initializer_list<QWidget*> menu_targets) {
    keys.bind(widget, widgets::Sequence::of_key(Qt::CTRL | Qt::Key_Z),
              [history](QWidget*, QEvent*) { return history->do_undo(); });
    for (const QKeyCombination redo : {Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}) {
        keys.bind(widget, widgets::Sequence::of_key(redo), [history](QWidget*, QEvent*) { return history->do_redo(); });
    }
    for (QWidget* target : menu_targets) {
        keys.bind(target, widgets::Sequence::of_event(QEvent::ContextMenu), [history](QWidget*, QEvent* event) {
            return history->open_menu(static_cast<QContextMenuEvent*>(event)->globalPos());
        });
    }
}

// The menu's Undo and Redo of a history.
template <class History>
std::function<void(bool undo)> steps(History* history) {
    return [history](bool undo) {
        if (undo) {
            history->do_undo();
        } else {
            history->do_redo();
        }
    };
}

// Takes the entry's `member` (named `slot`) off a menu entry that ran it, and
// answers whether it did; the menu's own connections stay. Qt connects them
// by name or by member, depending on its version.
bool detach(QAction* action, QLineEdit* entry, void (QLineEdit::*member)(), const char* slot) {
    const bool by_member = QObject::disconnect(action, &QAction::triggered, entry, member);
    const bool by_name = QObject::disconnect(action, SIGNAL(triggered()), entry, slot);
    return by_member || by_name;
}

// A new level: the oldest go beyond HISTORY_LIMIT.
template <class State>
void push_level(std::deque<State>& undo, State state) {
    undo.push_back(std::move(state));
    while (undo.size() > HISTORY_LIMIT) undo.pop_front();
}

// Holds the replaying flag while an undo or redo writes the widget, also
// when the write fails.
struct Replaying {
    explicit Replaying(bool& flag) : flag_(flag) { flag_ = true; }
    ~Replaying() { flag_ = false; }
    Replaying(const Replaying&) = delete;
    Replaying& operator=(const Replaying&) = delete;

private:
    bool& flag_;
};

}  // namespace

namespace detail {

HistoryMenu::~HistoryMenu() { close(); }

QMenu* HistoryMenu::menu() const { return menu_.data(); }

void HistoryMenu::close() {
    for (const QMetaObject::Connection& trace : traces_) QObject::disconnect(trace);
    traces_.clear();
    if (!menu_.isNull()) menu_->close();
    menu_.clear();
}

void HistoryMenu::open(QMenu* menu, const QPoint& global, const std::function<MenuRole(QAction*)>& take,
                       std::function<void(bool undo)> step, bool can_undo, bool can_redo,
                       const std::function<void(QMenu*)>& extras) {
    close();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* action : menu->actions()) {
        const MenuRole role = take(action);
        if (role == MenuRole::other) continue;
        const bool undo = role == MenuRole::undo;
        traces_.push_back(QObject::connect(action, &QAction::triggered, action, [step, undo] { step(undo); }));
        action->setEnabled(undo ? can_undo : can_redo);
    }
    if (extras) extras(menu);
    menu_ = menu;
    menu->popup(global);
}

}  // namespace detail

EntryHistory::EntryHistory(QLineEdit* entry) : entry_(entry), last_(entry->text()) {
    trace_ = QObject::connect(entry, &QLineEdit::textChanged, entry, [this](const QString& text) { written(text); });
    bind_history(keys_, entry, this, {entry});
}

// The entry's own menu, whose Undo and Redo would run the entry's own undo
// (which knows only typed keys): they run the history instead.
bool EntryHistory::open_menu(const QPoint& global) {
    if (disposed_ || entry_.isNull()) return false;
    QLineEdit* entry = entry_.data();
    const auto take = [entry](QAction* action) {
        if (detach(action, entry, &QLineEdit::undo, SLOT(undo()))) return detail::MenuRole::undo;
        if (detach(action, entry, &QLineEdit::redo, SLOT(redo()))) return detail::MenuRole::redo;
        return detail::MenuRole::other;
    };
    menu_.open(entry->createStandardContextMenu(), global, take, steps(this), can_undo(), can_redo(), menu_extras_);
    return true;
}

void EntryHistory::hand_over(QWidget* holder) {
    if (!disposed_) bind_history(keys_, holder, this, {holder});
}

EntryHistory::~EntryHistory() { dispose(); }

void EntryHistory::written(const QString& text) {
    if (disposed_ || replaying_ || text == last_) return;
    push_level(undo_, last_);
    redo_.clear();
    last_ = text;
}

bool EntryHistory::step(std::deque<QString>& from, std::deque<QString>& to) {
    if (disposed_ || from.empty() || entry_.isNull()) return true;
    to.push_back(entry_->text());
    QString text = std::move(from.back());
    from.pop_back();
    last_ = text;
    const Replaying replaying(replaying_);
    entry_->setText(text);
    return true;
}

bool EntryHistory::do_undo() { return step(undo_, redo_); }
bool EntryHistory::do_redo() { return step(redo_, undo_); }

void EntryHistory::reset() {
    if (disposed_) return;
    undo_.clear();
    redo_.clear();
    last_ = entry_.isNull() ? QString() : entry_->text();
}

void EntryHistory::dispose() {
    if (disposed_) return;
    disposed_ = true;
    QObject::disconnect(trace_);
    menu_.close();
    menu_extras_ = nullptr;
    keys_.release();
    entry_.clear();
    undo_.clear();
    redo_.clear();
    last_.clear();
}

TextHistory::TextHistory(QPlainTextEdit* box) : box_(box) {
    box->setUndoRedoEnabled(false);
    last_ = current();
    traces_.push_back(QObject::connect(box->document(), &QTextDocument::contentsChange, box,
                                       [this](int position, int removed, int added) {
                                           changed(position, removed, added);
                                       }));
    traces_.push_back(
        QObject::connect(box, &QPlainTextEdit::cursorPositionChanged, box, [this] { cursor_moved(); }));
    // A right click comes to the box's viewport, the menu key to the box.
    bind_history(keys_, box, this, {box->viewport(), box});
}

TextHistory::~TextHistory() { dispose(); }

TextHistory::State TextHistory::current() const {
    return State{box_->toPlainText(), box_->textCursor().position()};
}

void TextHistory::changed(int position, int removed, int added) {
    if (disposed_ || replaying_ || box_.isNull()) return;
    QString text = box_->toPlainText();
    // Only a text set as a whole (or cleared) takes the document's last
    // separator, which no typing reaches: its removal of the old text and its
    // insertion of the new one come as two changes, and make one level once
    // the write is over.
    if (position == 0 && (removed > last_.text.size() || added > text.size())) {
        if (!setting_) {
            setting_ = true;
            set_from_ = last_;
        }
        run_ = Run::none;
        last_.text = std::move(text);
        return;
    }
    end_set();
    if (text == last_.text) return;
    Run kind = removed == 0 && added == 1 ? Run::insert : added == 0 && removed == 1 ? Run::remove : Run::none;
    const bool continues = kind != Run::none && kind == run_ &&
                           (kind == Run::insert ? position == run_at_
                                                : position == run_at_ || position + removed == run_at_);
    if (!continues) push_level(undo_, last_);
    redo_.clear();
    // A line break ends its run: what is typed after it is a new level.
    if (kind == Run::insert && position < text.size() && text.at(position) == u'\n') kind = Run::none;
    run_ = kind;
    run_at_ = kind == Run::insert ? position + added : position;
    // The cursor follows when the box reports its move.
    last_.text = std::move(text);
}

bool TextHistory::set_pending() const { return setting_ && last_.text != set_from_.text; }

bool TextHistory::can_undo() const { return !disposed_ && (!undo_.empty() || set_pending()); }

bool TextHistory::can_redo() const { return !disposed_ && !redo_.empty() && !set_pending(); }

// The box's own menu (its texts and its other entries), whose Undo and Redo
// would ask the document's undo, which is off: they run the history instead.
bool TextHistory::open_menu(const QPoint& global) {
    if (disposed_ || box_.isNull()) return false;
    QPlainTextEdit* box = box_.data();
    QMenu* menu = box->createStandardContextMenu();
    const auto take = [box, menu](QAction* action) {
        const bool undo = action->objectName() == QLatin1String("edit-undo");
        if (!undo && action->objectName() != QLatin1String("edit-redo")) return detail::MenuRole::other;
        // Only the box's text control (a child of the box) answered them. The
        // menu is a child of the box too: its own connections (its hovered
        // and triggered notices) stay.
        for (QObject* child : box->children()) {
            if (child != menu) QObject::disconnect(action, nullptr, child, nullptr);
        }
        return undo ? detail::MenuRole::undo : detail::MenuRole::redo;
    };
    menu_.open(menu, global, take, steps(this), can_undo(), can_redo());
    return true;
}

void TextHistory::end_set() {
    const bool pending = set_pending();
    setting_ = false;
    if (!pending) return;
    push_level(undo_, std::move(set_from_));
    redo_.clear();
}

void TextHistory::cursor_moved() {
    if (disposed_ || replaying_ || box_.isNull()) return;
    end_set();
    const int at = box_->textCursor().position();
    if (at != run_at_) run_ = Run::none;
    last_.cursor = at;
}

bool TextHistory::step(std::deque<State>& from, std::deque<State>& to) {
    if (disposed_ || box_.isNull()) return true;
    end_set();
    if (from.empty()) return true;
    // The box holds what was last recorded: the text of its last change and
    // the cursor of its last move.
    to.push_back(last_);
    State state = std::move(from.back());
    from.pop_back();
    last_ = state;
    run_ = Run::none;
    const Replaying replaying(replaying_);
    box_->setPlainText(state.text);
    QTextCursor cursor = box_->textCursor();
    cursor.setPosition(std::clamp(state.cursor, 0, static_cast<int>(box_->document()->characterCount()) - 1));
    box_->setTextCursor(cursor);
    box_->ensureCursorVisible();
    return true;
}

bool TextHistory::do_undo() { return step(undo_, redo_); }
bool TextHistory::do_redo() { return step(redo_, undo_); }

void TextHistory::dispose() {
    if (disposed_) return;
    disposed_ = true;
    for (const QMetaObject::Connection& trace : traces_) QObject::disconnect(trace);
    traces_.clear();
    menu_.close();
    keys_.release();
    box_.clear();
    undo_.clear();
    redo_.clear();
    last_ = {};
    set_from_ = {};
    setting_ = false;
}

}  // namespace quorvane::entry_history
