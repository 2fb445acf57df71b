/*
 * Provides the shared life of application-modal form windows, and two delete confirmations built
 * on it. A subclass fills `grid_`, places the footer and calls `_opened`, which records the
 * starting entries; `present` then shows the window. In the delete dialogs `apply` passes the
 * request to a callback, and `set_pending`, `fail` and `finish` carry its progress back. Escape,
 * the close button and the window's own close go through `request_close`, which refuses while
 * pending and asks before dropping changed entries. `pending_` and `closed_` guard these paths.
 */
#include "quorvane/gui/dialogs/flow_dialog.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::flow_dialog {

namespace {

QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The wrap length a wrapping label of the body was made with.
constexpr const char* WRAP_PROPERTY = "flow_wrap";

// The focused widget or a composite it is part of is of the kind.
template <class Kind>
bool inside(const QWidget* widget, const QWidget* dialog) {
    // Stops before the dialog itself. Focus in the line edit of an editable combo box, for
    // example, reaches the combo box one parent up. A null widget gives false.
    for (const QWidget* w = widget; w != nullptr && w != dialog; w = w->parentWidget())
        if (qobject_cast<const Kind*>(w)) return true;
    return false;
}

}  // namespace

// `window.parent` is read for the base class before `window` is moved into the member, an order
// the language fixes because bases are initialised first.
FlowDialog::FlowDialog(FlowWindow window, FlowOrigin origin, const QString& title, const QString& apply_text)
    : QDialog(window.parent), window_(std::move(window)), origin_(std::move(origin)) {
    setWindowTitle(title);
    // Closing must not delete the object, because `finish` does that itself with `deleteLater`.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette ground = palette();
    setAutoFillBackground(true);
    setPalette(ground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    body_ = new QWidget(this);
    outer->addWidget(body_);
    grid_ = new QGridLayout(body_);
    grid_->setContentsMargins(18, 18, 18, 18);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // Wrapped lines use the whole width the labels are given.
    body_->setMinimumWidth(440 + 36);
    apply_button_ = new QPushButton(apply_text, this);
    theme::set_look(apply_button_, theme::Look::Accent);
    close_button_ = new QPushButton(QStringLiteral("閉じる"), this);
    for (QPushButton* button : {apply_button_, close_button_}) {
        // QDialog would otherwise let Return click a button by itself; the key is meant to reach
        // `_return_key` through the binding below.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(apply_button_, &QPushButton::clicked, this, [this] { apply(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { request_close(); });
    _bind(this, widgets::Sequence::of_key(QKeyCombination(Qt::Key_Escape)), [this](QWidget*, QEvent*) {
        request_close();
        return true;
    });
    _bind(this, widgets::Sequence::of_key(QKeyCombination(Qt::Key_Return)),
          [this](QWidget* target, QEvent*) { return _return_key(target); });
}

FlowDialog::~FlowDialog() {
    // Gone with its parent: the window's slot (a guarded pointer) clears
    // itself, and the window may be half gone already.
    if (!closed_) {
        closed_ = true;
        bindings_.release();
    }
}

// The label is null until `_place_footer` has run; until then the text is empty.
QString FlowDialog::error_text() const {
    return error_label_ ? error_label_->text().replace(widgets::NO_BREAK_SPACE, QLatin1Char(' ')) : QString();
}

// Every later change of a label's text should come through here, since setting it directly would
// leave the old maximum width and a stale window size.
void FlowDialog::_set_text(QLabel* label, const QString& text) {
    label->setText(widgets::wrap_text(text));
    // A wrapping label takes the width its new text wraps at best within its
    // wrap length, whatever text it was made with.
    const int wrap = label->property(WRAP_PROPERTY).toInt();
    if (wrap > 0)
        label->setMaximumWidth(label->text().isEmpty() ? wrap
                                                       : widgets::even_wrap_width(label->text(), label->font(), wrap));
    // The dialog keeps its size fixed to its contents: lay it out again now,
    // so that it never shows the new lines over its other widgets.
    if (QWidget* window = label->window(); window != nullptr && window->layout() != nullptr) {
        // The inner layout goes first, so that the window's layout computes the fixed size from
        // the label's new height.
        if (QLayout* inner = label->parentWidget() != nullptr ? label->parentWidget()->layout() : nullptr)
            inner->activate();
        window->layout()->activate();
    }
}

// `show` returns at once, unlike `exec`, so the caller goes on while the dialog blocks input to
// the application's other windows.
void FlowDialog::present() {
    if (closed_) return;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

// The flag is set first because `_refresh_apply` reads it. While it is set both buttons are
// disabled, and `request_close` refuses too, so Escape cannot end the dialog in the middle of a
// request.
void FlowDialog::set_pending(bool flag) {
    pending_ = flag;
    _refresh_apply();
    close_button_->setEnabled(!flag);
    _pending_changed(flag);
}

// Ends the pending state but keeps the window and its entries, so the user can correct them and
// try again. The message goes to the dialog's label and, if given, the status callback; a result
// that arrives after closing is dropped.
void FlowDialog::fail(const QString& message) {
    if (closed_) return;
    set_pending(false);
    if (error_label_ != nullptr) _set_text(error_label_, message);
    if (window_.status) window_.status(message);
}

void FlowDialog::finish() {
    if (closed_) return;
    // Set before the callback runs, so a call back into `finish` or `request_close` from there
    // returns at once.
    closed_ = true;
    pending_ = false;
    bindings_.release();
    if (window_.finished) window_.finished(this);
    hide();
    // Deferred, because this may run inside a handler of the dialog or of one of its own buttons,
    // which must not be destroyed under it.
    deleteLater();
}

// Unchanged entries close without a question. With changed ones, an empty `ask_discard` counts as
// a no, and the dialog stays open.
void FlowDialog::request_close() {
    if (pending_ || closed_) return;
    if (_entered() != opened_with_) {
        const bool discard =
            window_.ask_discard && window_.ask_discard(this, qtext(text_of(DIALOG_TEXT, "discard_title")),
                                                       qtext(text_of(DIALOG_TEXT, "discard")));
        // `closed_` is tested again because the dialog may have been finished while the question
        // was open.
        if (!discard || closed_) return;
    }
    finish();
}

// Takes two grid rows: with row 4 the error label is in row 4 and the buttons in row 5, so the
// caller must leave both free.
void FlowDialog::_place_footer(int row) {
    error_label_ = _label(QString(), WARN_COLOUR);
    error_label_->setContentsMargins(0, 10, 0, 0);
    grid_->addWidget(error_label_, row, 0, 1, 2);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 14, 0, 0);
    footer->addStretch(1);
    footer->addWidget(apply_button_);
    footer->addSpacing(8);
    footer->addWidget(close_button_);
    grid_->addLayout(footer, row + 1, 0, 1, 2);
}

// Must come last in the constructor of the class that overrides `_entered` and `_ready`. Both are
// called from here, and during construction a virtual call goes no further than the class being
// built, whose controls must already exist.
void FlowDialog::_opened() {
    opened_with_ = _entered();
    _refresh_apply();
}

bool FlowDialog::_return_key(QWidget* focus) {
    if (closed_) return true;
    // False leaves the key to the combo box, so Return can accept its entry without applying the
    // form.
    if (inside<QComboBox>(focus, this)) return false;
    if (focus == close_button_)
        request_close();
    else
        apply();
    return true;
}

void FlowDialog::_refresh_apply() { apply_button_->setEnabled(!pending_ && !closed_ && _ready()); }

// A positive `wrap` is stored on the label, so that `_set_text` can work out a new width when the
// text changes; an empty text gets the full wrap length for now.
QLabel* FlowDialog::_label(const QString& text, std::string_view colour, bool bold, int wrap) {
    QLabel* label = widgets::plain_label(body_, wrap > 0 ? widgets::wrap_text(text) : text);
    if (!colour.empty()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme::colour(colour));
        label->setPalette(palette);
    }
    if (bold) {
        QFont font = theme::font(11);
        font.setBold(true);
        label->setFont(font);
    }
    if (wrap > 0) {
        label->setWordWrap(true);
        label->setProperty(WRAP_PROPERTY, wrap);
        // A fixed text wraps without leaving a word or two on its last line.
        label->setMaximumWidth(text.isEmpty() ? wrap : widgets::even_wrap_width(label->text(), label->font(), wrap));
    }
    return label;
}

void FlowDialog::_ignore_wheel(QWidget* widget) {
    // This policy accepts focus by Tab and click but not by the wheel, so scrolling past the
    // widget does not move the focus to it.
    widget->setFocusPolicy(Qt::StrongFocus);
    _bind(widget, widgets::Sequence::of_event(QEvent::Wheel), [](QWidget*, QEvent* event) {
        event->ignore();
        return true;
    });
}

widgets::BindingId FlowDialog::_bind(QWidget* widget, widgets::Sequence sequence, widgets::Handler handler) {
    return bindings_.bind(widget, sequence, std::move(handler));
}

void FlowDialog::closeEvent(QCloseEvent* event) {
    // Ignored in every case: the window goes away only through `finish`, which hides it, so a
    // refused close leaves it on screen.
    event->ignore();
    request_close();
}

void FlowDialog::keyPressEvent(QKeyEvent* event) {
    if (!widgets::leave_dialog_keys_to_bindings(event)) QDialog::keyPressEvent(event);
}

// QDialog's own version would hide the window at once, without the pending check, the discard
// question or the `finished` callback.
void FlowDialog::reject() { request_close(); }

// ---------------------------------------------------------------------------
// Group and zone delete

namespace {

QString lines_text(const crud::DeletePreview& preview, std::string_view ok_line) {
    return qtext(joined_lines(preview_lines(preview, ok_line)));
}

}  // namespace

// Shows the heading, the names and the preview's lines, with a tick box only where the deletion is
// possible but needs an acknowledgement. The footer and focus come before `_opened`, which reads
// the tick box for its snapshot.
DeleteDialog::DeleteDialog(FlowWindow window, FlowOrigin origin, const QString& title, const QString& apply_text,
                           const QString& heading, const std::vector<std::string>& names, crud::DeletePreview preview,
                           std::string_view ok_line)
    : FlowDialog(std::move(window), std::move(origin), title, apply_text), preview_(std::move(preview)) {
    grid_->addWidget(_label(heading, {}, true), 0, 0, 1, 2);
    grid_->addWidget(_label(qtext(delete_names(names)), NOTE_COLOUR), 1, 0, 1, 2);
    lines_ = _label(lines_text(preview_, ok_line), WARN_COLOUR);
    lines_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid_->addWidget(lines_, 2, 0, 1, 2);
    ack_ = new QCheckBox(qtext(text_of(CRUD_TEXT, "name_ack")), body());
    grid_->addWidget(ack_, 3, 0, 1, 2);
    ack_->setVisible(preview_.deletable() && preview_.needs_acknowledgement());
    connect(ack_, &QCheckBox::toggled, this, [this] { _refresh_apply(); });
    _place_footer(4);
    // The focus starts on the close button, so a stray Space press does not start a deletion.
    close_button()->setFocus();
    _opened();
}

// The tick counts as an entry, so closing with the box ticked asks the discard question first.
QString DeleteDialog::_entered() const { return ack_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); }

// Return closes here wherever the focus is, so a deletion takes a deliberate press of the apply
// button.
bool DeleteDialog::_return_key(QWidget*) {
    request_close();
    return true;
}

// A preview that cannot be deleted keeps the button disabled even with the box ticked; one that
// needs no acknowledgement is ready from the start.
bool DeleteDialog::_ready() const {
    return preview_.deletable() && (!preview_.needs_acknowledgement() || ack_->isChecked());
}

void DeleteDialog::apply() {
    if (pending() || closed() || !_ready()) return;
    // True only when an acknowledgement was both needed and given, so the receiver never gets one
    // for a preview that did not call for it.
    _send(preview_.needs_acknowledgement() && ack_->isChecked());
}

// `preview` is passed on as a copy, not moved, because the heading reads its counts in the same
// argument list and the order of evaluation there is not fixed.
DeleteGroupsDialog::DeleteGroupsDialog(FlowWindow window, FlowOrigin origin, std::vector<editor::Selector> selectors,
                                       const std::vector<std::string>& names, crud::DeletePreview preview, Apply apply)
    : DeleteDialog(std::move(window), std::move(origin), qtext(text_of(CRUD_TEXT, "delete_title")),
                   qtext(text_of(CRUD_TEXT, "delete_apply")),
                   qtext(text_of(CRUD_TEXT, "delete_heading",
                                 {{"groups", std::to_string(preview.group_count)},
                                  {"units", std::to_string(preview.unit_count)}})),
                   names, preview, text_of(CRUD_TEXT, "ok")),
      selectors_(std::move(selectors)),
      apply_(std::move(apply)) {}

// The callback gets the dialog itself, since nothing here marks it pending or closes it; that is
// left to the receiver.
void DeleteGroupsDialog::_send(bool acknowledge) { apply_(*this, acknowledge); }

// Differs from the group dialog in its texts and selector type; `preview` is again copied so that
// the zone count can be read beside it.
DeleteZonesDialog::DeleteZonesDialog(FlowWindow window, FlowOrigin origin, std::vector<zones::Selector> selectors,
                                     const std::vector<std::string>& names, crud::DeletePreview preview, Apply apply)
    : DeleteDialog(std::move(window), std::move(origin), qtext(text_of(ZONE_TEXT, "delete_title")),
                   qtext(text_of(ZONE_TEXT, "delete_apply")),
                   qtext(text_of(ZONE_TEXT, "delete_heading", {{"count", std::to_string(preview.zone_count)}})), names,
                   preview, text_of(ZONE_TEXT, "delete_ok")),
      selectors_(std::move(selectors)),
      apply_(std::move(apply)) {}

void DeleteZonesDialog::_send(bool acknowledge) { apply_(*this, acknowledge); }

}  // namespace quorvane::flow_dialog
