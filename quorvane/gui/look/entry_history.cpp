#include "quorvane/gui/look/entry_history.hpp"

#include <QLineEdit>

namespace quorvane::entry_history {

EntryHistory::EntryHistory(QLineEdit* entry) : entry_(entry), last_(entry->text()) {
    trace_ = QObject::connect(entry, &QLineEdit::textChanged, entry, [this](const QString& text) { written(text); });
    const auto bind = [this, entry](QKeyCombination key, bool (EntryHistory::*step_method)()) {
        const auto sequence = widgets::Sequence::of_key(key);
        const auto id = widgets::bind_callback(entry, sequence,
                                               [this, step_method](QWidget*, QEvent*) { return (this->*step_method)(); });
        bindings_.emplace_back(sequence, id);
    };
    bind(Qt::CTRL | Qt::Key_Z, &EntryHistory::do_undo);
    bind(Qt::CTRL | Qt::Key_Y, &EntryHistory::do_redo);
}

EntryHistory::~EntryHistory() { dispose(); }

void EntryHistory::written(const QString& text) {
    if (disposed_ || replaying_ || text == last_) return;
    undo_.push_back(last_);
    while (undo_.size() > HISTORY_LIMIT) undo_.pop_front();
    redo_.clear();
    last_ = text;
}

bool EntryHistory::step(std::deque<QString>& from, std::deque<QString>& to) {
    if (disposed_ || from.empty() || entry_.isNull()) return true;
    to.push_back(entry_->text());
    QString text = std::move(from.back());
    from.pop_back();
    last_ = text;
    replaying_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{replaying_};
    entry_->setText(text);
    return true;
}

bool EntryHistory::do_undo() { return step(undo_, redo_); }
bool EntryHistory::do_redo() { return step(redo_, undo_); }

void EntryHistory::dispose() {
    if (disposed_) return;
    disposed_ = true;
    QObject::disconnect(trace_);
    if (!entry_.isNull())
        for (const auto& [sequence, id] : bindings_) widgets::unbind_callback(entry_, sequence, id);
    bindings_.clear();
    entry_.clear();
    undo_.clear();
    redo_.clear();
    last_.clear();
}

}  // namespace quorvane::entry_history
