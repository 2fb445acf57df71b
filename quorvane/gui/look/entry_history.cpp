#include "quorvane/gui/look/entry_history.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quorvane::entry_history {

namespace {

// Ctrl+Z and Ctrl+Y on the widget run the history's undo and redo, which end
// the key.
template <class History>
void bind_undo_keys(widgets::OwnedBindings& keys, QWidget* widget, History* history) {
    keys.bind(widget, widgets::Sequence::of_key(Qt::CTRL | Qt::Key_Z),
              [history](QWidget*, QEvent*) { return history->do_undo(); });
    keys.bind(widget, widgets::Sequence::of_key(Qt::CTRL | Qt::Key_Y),
              [history](QWidget*, QEvent*) { return history->do_redo(); });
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

EntryHistory::EntryHistory(QLineEdit* entry) : entry_(entry), last_(entry->text()) {
    trace_ = QObject::connect(entry, &QLineEdit::textChanged, entry, [this](const QString& text) { written(text); });
    bind_undo_keys(keys_, entry, this);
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

void EntryHistory::dispose() {
    if (disposed_) return;
    disposed_ = true;
    QObject::disconnect(trace_);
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
    bind_undo_keys(keys_, box, this);
    keys_.bind(box, widgets::Sequence::of_key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
               [this](QWidget*, QEvent*) { return do_redo(); });
    // A right click comes to the box's viewport, the menu key to the box.
    const auto context = [this](QWidget*, QEvent* event) {
        return open_menu(*static_cast<QContextMenuEvent*>(event));
    };
    keys_.bind(box->viewport(), widgets::Sequence::of_event(QEvent::ContextMenu), context);
    keys_.bind(box, widgets::Sequence::of_event(QEvent::ContextMenu), context);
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

QMenu* TextHistory::menu() const { return menu_.data(); }

// The box's own menu (its texts and its other entries), whose Undo and Redo
// would ask the document's undo, which is off: they run the history instead.
bool TextHistory::open_menu(const QContextMenuEvent& event) {
    if (disposed_ || box_.isNull()) return false;
    if (!menu_.isNull()) menu_->close();
    for (const QMetaObject::Connection& trace : menu_traces_) QObject::disconnect(trace);
    menu_traces_.clear();
    QMenu* menu = box_->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* action : menu->actions()) {
        const bool undo = action->objectName() == QLatin1String("edit-undo");
        if (!undo && action->objectName() != QLatin1String("edit-redo")) continue;
        // Only the box's text control (a child of the box) answered them. The
        // menu is a child of the box too: its own connections (its hovered
        // and triggered notices) stay.
        for (QObject* child : box_->children()) {
            if (child != menu) QObject::disconnect(action, nullptr, child, nullptr);
        }
        menu_traces_.push_back(QObject::connect(action, &QAction::triggered, action, [this, undo] {
            if (undo) {
                do_undo();
            } else {
                do_redo();
            }
        }));
        action->setEnabled(undo ? can_undo() : can_redo());
    }
    menu_ = menu;
    menu->popup(event.globalPos());
    return true;
}

void TextHistory::end_set() {
    if (!setting_) return;
    setting_ = false;
    if (last_.text == set_from_.text) return;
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
    for (const QMetaObject::Connection& trace : menu_traces_) QObject::disconnect(trace);
    menu_traces_.clear();
    if (!menu_.isNull()) menu_->close();
    menu_.clear();
    keys_.release();
    box_.clear();
    undo_.clear();
    redo_.clear();
    last_ = {};
    set_from_ = {};
    setting_ = false;
}

}  // namespace quorvane::entry_history
