/*
 * Carries a form dialog from its first entry to its deletion. Entries, key bindings and timers are
 * registered as they are made, so that one release step can drop them together. Cancelling,
 * finishing, reject and done lead through _close to destroy, which releases, hides and defers the
 * deletion; closed_ and destroyed_ turn repeated calls into no-ops. The outcome sits in a shared
 * record that _run_modal takes hold of before waiting and reads once the widget is gone.
 */
#include "quorvane/gui/dialogs/form_dialog.hpp"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <exception>

#include "quorvane/core/models/placement_dialog_model.hpp"

namespace quorvane::form_dialog {

namespace {

// Checked before QDialog's constructor runs, so a refused language leaves no
// window behind.
QWidget* checked_parent(QWidget* parent, std::string_view language) {
    // Called for its throw alone; the index it returns is dropped.
    language_index(language);
    return parent;
}

// The widget or the composite it is part of (the line edit inside an
// editable combo box or a spin box counts as that box), up to the dialog.
template <class Kind>
bool within(const QWidget* widget, const QWidget* dialog) {
    // Neither a null widget nor the dialog itself counts; a widget from outside the dialog is
    // followed up to its own top window.
    for (const QWidget* w = widget; w != nullptr && w != dialog; w = w->parentWidget())
        if (qobject_cast<const Kind*>(w)) return true;
    return false;
}

}  // namespace

FormDialog::FormDialog(QWidget* parent, std::string_view language, const QString& title)
    : QDialog(checked_parent(parent, language)), language_(language), outcome_(std::make_shared<DialogOutcome>()) {
    setWindowTitle(title);
    _bind_owned(this, widgets::Sequence::of_key(QKeyCombination(Qt::Key_Escape)),
                [this](QWidget*, QEvent*) { return _escape_key(); });
}

FormDialog::~FormDialog() {
    // The parent went first, or the dialog was deleted directly: release here,
    // while the dialog's widgets still exist.
    if (!destroyed_) {
        // release is called rather than destroy, as hiding and deferred deletion have no place in
        // an object already being destructed.
        destroyed_ = true;
        closed_ = true;
        release();
    }
}

void FormDialog::set_applied(std::any result) {
    outcome_->applied = true;
    outcome_->result = std::move(result);
}

widgets::BindingId FormDialog::_bind_owned(QWidget* widget, widgets::Sequence sequence, widgets::Handler handler) {
    return owned_bindings_.bind(widget, sequence, std::move(handler));
}

QLineEdit* FormDialog::_entry(QWidget* parent, const QString& key, const QString& value, int width) {
    auto* entry = new QLineEdit(value, parent);
    // Room for `width` zeros plus 16 pixels: with the default 24 and a digit 8 pixels wide that is
    // 24 * 8 + 16 = 208.
    entry->setMinimumWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * width + 16);
    vars.emplace_back(key, entry);
    entries[key] = entry;
    histories_.push_back(std::make_unique<entry_history::EntryHistory>(entry));
    return entry;
}

std::vector<std::pair<QString, QString>> FormDialog::values() const {
    std::vector<std::pair<QString, QString>> out;
    // A deleted entry still yields its key, with an empty text; after release the list itself is
    // empty.
    for (const auto& [key, entry] : vars) out.emplace_back(key, entry.isNull() ? QString() : entry->text());
    return out;
}

void FormDialog::_show_text(QLabel* label, const QString& message, bool error) {
    // Plain text keeps a message that holds markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(message);
    QPalette palette = label->palette();
    const std::string_view colour = error ? ERROR_COLOUR : SUCCESS_COLOUR;
    palette.setColor(QPalette::WindowText, QColor(QLatin1String(colour.data(), static_cast<qsizetype>(colour.size()))));
    label->setPalette(palette);
}

bool FormDialog::_escape_key() {
    cancel();
    return true;
}

bool FormDialog::_return_action(QWidget* widget, const std::function<void()>& action) {
    if (closed_ || widget == nullptr) return false;
    // Combo boxes come first: an editable one holds a line edit.
    if (within<QComboBox>(widget, this) || within<QTextEdit>(widget, this) || within<QPlainTextEdit>(widget, this))
        return false;
    if (qobject_cast<QPushButton*>(widget) || qobject_cast<QToolButton*>(widget)) {
        // click() runs the button's own slots; on a disabled button it does nothing, yet the key
        // still ends here.
        static_cast<QAbstractButton*>(widget)->click();
        return true;
    }
    if (qobject_cast<QLineEdit*>(widget) || within<QAbstractSpinBox>(widget, this)) {
        action();
        return true;
    }
    return false;
}

void FormDialog::_focus_field(const QString& key) {
    const auto it = entries.find(key);
    if (it != entries.end() && !it->second.isNull()) it->second->setFocus();
}

std::any FormDialog::_finish(std::any result) {
    set_applied(result);
    _close();
    return result;
}

void FormDialog::cancel() {
    if (closed_) return;
    // `applied` is left alone, so something applied earlier is still reported after a cancel.
    outcome_->result.reset();
    _close();
}

void FormDialog::_close() {
    if (closed_) return;
    closed_ = true;
    destroy();
}

void FormDialog::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    closed_ = true;
    release();
    hide();
    deleteLater();
}

void FormDialog::release() {
    // Histories first, while their entries can still drop their own bindings.
    for (auto& history : histories_) history->dispose();
    histories_.clear();
    for (auto& [token, timer] : pending_after_)
        if (!timer.isNull()) timer->stop();
    // The stopped timers remain children of the dialog and go with it.
    pending_after_.clear();
    owned_bindings_.release();
    vars.clear();
    entries.clear();
}

int FormDialog::after(int ms, std::function<void()> callback) {
    const int token = ++last_token_;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The token goes before the callback runs, so cancel_after on it from inside does nothing.
    // Deleting the timer is deferred because this lambda, callback included, belongs to its
    // connection.
    connect(timer, &QTimer::timeout, this, [this, token, timer, callback = std::move(callback)] {
        pending_after_.erase(token);
        timer->deleteLater();
        if (!destroyed_) callback();
    });
    pending_after_[token] = timer;
    timer->start(ms);
    return token;
}

void FormDialog::cancel_after(int token) {
    const auto it = pending_after_.find(token);
    if (it == pending_after_.end()) return;
    if (!it->second.isNull()) {
        it->second->stop();
        it->second->deleteLater();
    }
    pending_after_.erase(it);
}

void FormDialog::closeEvent(QCloseEvent* event) {
    // The window's close button is a cancel; the dialog goes through destroy.
    event->ignore();
    cancel();
}

void FormDialog::keyPressEvent(QKeyEvent* event) {
    // Return belongs to the focused widget and Escape to the binding.
    if (!widgets::leave_dialog_keys_to_bindings(event)) QDialog::keyPressEvent(event);
}

void FormDialog::showEvent(QShowEvent* event) {
    // Qt makes push buttons inside a dialog automatic defaults; clearing this at each show also
    // covers buttons that subclasses add after this constructor.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    QDialog::showEvent(event);
}

// QDialog::reject would only hide the window, while the modal run waits for its destruction.
void FormDialog::reject() { cancel(); }

void FormDialog::done(int result) {
    // QDialog::done is not called, so finished, accepted and rejected are not emitted from here.
    setResult(result);
    if (result == QDialog::Rejected)
        cancel();
    else
        _close();
}

std::string _current_error_text(std::size_t limit) {
    try {
        // Rethrows the error being handled to sort it by type; with none in flight this ends the
        // program.
        throw;
    } catch (const std::exception& error) {
        return placement_dialog::error_type_name(error) + ": " +
               (limit > 0 ? _bounded(error.what(), limit) : std::string(error.what()));
    } catch (...) {
        return "unknown: an error of an unknown type";
    }
}

void show_and_wait(QDialog* dialog, bool closed) {
    // The posted layout events and show() can run code that deletes the dialog, hence the guarded
    // pointer.
    QPointer<QDialog> alive(dialog);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (closed || alive.isNull()) return;
    const QWidget* parent = dialog->parentWidget();
    if (parent == nullptr || parent->isVisible()) {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
    if (!alive.isNull()) {
        QEventLoop loop;
        // Only destruction ends the wait; a dialog that is merely hidden keeps the loop running.
        QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

DialogOutcome _run_modal(FormDialog* dialog) {
    const std::shared_ptr<const DialogOutcome> outcome = dialog->outcome();
    show_and_wait(dialog, dialog->closed());
    return *outcome;
}

}  // namespace quorvane::form_dialog
