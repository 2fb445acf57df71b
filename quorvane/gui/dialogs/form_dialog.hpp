// The base of the modal form dialogs and their modal run.
//
// A form dialog never holds the Editor: the window hands it a read model and
// a `submit` callable; the dialog converts what the user typed, calls submit
// once per press of its action, and shows what came back. The base owns the
// dialog's lifetime:
// - the language is checked before any window exists ("ja" or "en");
// - every key binding (`_bind_owned`), entry history (`_entry`) and timer
//   (`after`) the dialog installs is released exactly once, when the dialog
//   closes, is destroyed, or its parent goes first; other callbacks bound to
//   the same widgets stay;
// - Escape and the window's close button cancel; Return follows the focused
//   widget (`_return_action`): a button is pressed, an entry or spin box runs
//   the dialog's action, a combo box or multi-line text keeps the key, and
//   anything else (check boxes, radio buttons, trees) does nothing. No button
//   is ever an automatic default.
// - the outcome (`applied`, `result`) lives outside the widget, so
//   `_run_modal` reads it after the dialog is gone.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QLabel;
class QLineEdit;
class QTimer;

namespace quorvane::form_dialog {

// Message colours of the form dialogs.
inline constexpr std::string_view ERROR_COLOUR = "#a00000";
inline constexpr std::string_view SUCCESS_COLOUR = "#1b5e20";
inline constexpr std::string_view HINT_COLOUR = "#555555";

// The base every form dialog derives from.
class FormDialog : public QDialog {
    Q_OBJECT
public:
    // Refuses a language other than "ja" or "en" with ValueError "language
    // must be one of ('ja', 'en')" before the window is created.
    FormDialog(QWidget* parent, std::string_view language, const QString& title);
    ~FormDialog() override;

    const std::string& language() const { return language_; }
    bool closed() const { return closed_; }
    bool applied() const { return outcome_->applied; }
    const std::any& result() const { return outcome_->result; }
    void set_applied(std::any result);
    // The outcome record, shared so that it outlives the dialog.
    std::shared_ptr<const DialogOutcome> outcome() const { return outcome_; }

    // Adds the callback to the widget's bindings for the sequence and records
    // it, so that destroying the dialog removes exactly this one.
    widgets::BindingId _bind_owned(QWidget* widget, widgets::Sequence sequence, widgets::Handler handler);
    // A single-line entry holding `value`, about `width` characters wide, in
    // `parent`, registered under `key` with its own undo history; returned
    // unplaced.
    QLineEdit* _entry(QWidget* parent, const QString& key, const QString& value, int width = 24);
    // Every key of `vars` with its entry's current text, in the order added.
    virtual std::vector<std::pair<QString, QString>> values() const;
    // Shows the message on the label in the error or the success colour.
    void _show_text(QLabel* label, const QString& message, bool error = true);
    bool _escape_key();
    // The one rule for Return (see the header comment); true ends the key.
    bool _return_action(QWidget* widget, const std::function<void()>& action);
    virtual void _focus_field(const QString& key);
    // Stores the result, marks the dialog applied and closes it.
    std::any _finish(std::any result);
    virtual void cancel();
    void _close();
    // Runs once, however often it is called: releases everything the dialog
    // installed and destroys the window (deferred, so a callback of the
    // dialog may call it).
    virtual void destroy();

    // Runs `callback` once after `ms` milliseconds unless the dialog is
    // released first; returns the timer's token.
    int after(int ms, std::function<void()> callback);
    void cancel_after(int token);

    // Form key to the entry that holds its text, and to the widget to focus.
    std::vector<std::pair<QString, QPointer<QLineEdit>>> vars;
    std::map<QString, QPointer<QWidget>> entries;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;
    // accept() and done() from a subclass or a button box: a rejection is a
    // cancel, anything else closes keeping what was applied; either way the
    // dialog is destroyed, so a modal run returns.
    void done(int result) override;

private:
    void release();

    std::string language_;
    std::shared_ptr<DialogOutcome> outcome_;
    bool closed_ = false;
    bool destroyed_ = false;
    widgets::OwnedBindings owned_bindings_;
    std::vector<std::unique_ptr<entry_history::EntryHistory>> histories_;
    std::map<int, QPointer<QTimer>> pending_after_;
    int last_token_ = 0;
};

// Called within a catch block: the kind and the text of the error being
// handled ("runtime_error: disk full"); a `limit` above 0 cuts the text to
// that many characters on one line (0 keeps it whole). An error of a type that is not a std::exception has neither and is
// "unknown: an error of an unknown type". A callback of a Qt signal uses it so
// that no error escapes into the event loop.
std::string _current_error_text(std::size_t limit = 300);

// Shows the dialog over its parent, modal only when the parent is shown
// (a hidden parent's dialog stays unmapped and takes no grab), and waits
// until the dialog is destroyed. A dialog that is `closed` already is not
// shown. Also the modal run of dialogs that are not built on the base.
void show_and_wait(QDialog* dialog, bool closed);

// show_and_wait for a form dialog; returns its outcome.
DialogOutcome _run_modal(FormDialog* dialog);

}  // namespace quorvane::form_dialog
