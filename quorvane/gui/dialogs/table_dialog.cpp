/*
 * Builds the common frame of the table dialogs and runs their submits. A derived dialog lays out
 * its FrameLayout through _build_frame, which wires the Apply button and Return to the derived
 * apply and the Close button to cancel. The derived apply is expected to go through _submit_count,
 * which turns a count into a close, an "unchanged" callback or a "refused" callback. The
 * submitting_ flag links the two halves: while it is set, cancel and a second submit return at
 * once.
 */
#include "quorvane/gui/dialogs/table_dialog.hpp"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::table_dialog {

QLabel* coloured_label(QWidget* parent, const QString& text, std::string_view colour, int wrap) {
    return widgets::tinted_label(parent, widgets::wrap_text(text), colour, wrap);
}

QFont bold_font(int points) {
    QFont font = theme::font(points);
    font.setBold(true);
    return font;
}

TableDialog::TableDialog(QWidget* parent, std::string_view language, const QString& title)
    : FormDialog(parent, language, title) {}

const Frame& TableDialog::_build_frame(const FrameLayout& layout) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(8);
    frame_.heading = widgets::plain_label(this, layout.heading);
    frame_.heading->setFont(bold_font(11));
    outer->addWidget(frame_.heading);
    auto* chooser_row = new QHBoxLayout();
    chooser_row->addWidget(widgets::plain_label(this, layout.chooser_label));
    frame_.chooser = new QComboBox(this);
    frame_.chooser->setEditable(false);
    // Room for 56 digits plus 24 pixels for the arrow and margins: with a digit 7 pixels wide that
    // is 416. Fixing the width keeps long entries from stretching the dialog.
    frame_.chooser->setFixedWidth(frame_.chooser->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 56 + 24);
    _ignore_wheel(frame_.chooser);
    chooser_row->addWidget(frame_.chooser);
    chooser_row->addStretch(1);
    outer->addLayout(chooser_row);
    frame_.note = coloured_label(this, layout.note, NOTE_COLOUR, layout.note_wrap);
    outer->addWidget(frame_.note);
    frame_.area = new QScrollArea(this);
    frame_.area->setFrameShape(QFrame::NoFrame);
    frame_.area->setWidgetResizable(true);
    frame_.area->setMinimumSize(layout.area_minimum);
    if (!layout.horizontal_scroll) frame_.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget below takes ownership. Its layout is set first,
    // since a layout added after setWidget would leave the content invisible.
    frame_.frame = new QWidget();
    auto* column = new QVBoxLayout(frame_.frame);
    column->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: rows have to be inserted before it, or they drift to the bottom of
    // the area.
    column->addStretch(1);
    frame_.area->setWidget(frame_.frame);
    new widgets::FormScroller(frame_.area);
    outer->addWidget(frame_.area, 1);
    frame_.message = coloured_label(this, {}, WARN_COLOUR, layout.message_wrap);
    outer->addWidget(frame_.message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    frame_.apply = new QPushButton(layout.apply_text, this);
    theme::set_look(frame_.apply, theme::Look::Accent);
    frame_.close = new QPushButton(layout.close_text, this);
    buttons->addWidget(frame_.apply);
    buttons->addSpacing(8);
    buttons->addWidget(frame_.close);
    outer->addLayout(buttons);
    // apply is pure virtual here, so it is called from a lambda at click time, when the derived
    // dialog is complete.
    connect(frame_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(frame_.close, &QPushButton::clicked, this, [this] { cancel(); });
    _bind_owned(this, widgets::Sequence::of_key(QKeyCombination(Qt::Key_Return)),
                [this](QWidget* target, QEvent*) { return _return_action(target, [this] { apply(); }); });
    return frame_;
}

void TableDialog::_ignore_wheel(QWidget* widget) {
    // StrongFocus covers click and Tab but leaves out the wheel, which a combo box would otherwise
    // accept as a way to take the focus.
    widget->setFocusPolicy(Qt::StrongFocus);
    _bind_owned(widget, widgets::Sequence::of_event(QEvent::Wheel), [](QWidget*, QEvent* event) {
        event->ignore();
        return true;
    });
}

void TableDialog::cancel() {
    if (submitting_) return;
    FormDialog::cancel();
}

void TableDialog::_submit_count(const std::function<int()>& submit,
                                const std::function<void(const std::string&)>& refused,
                                const std::function<void()>& unchanged) {
    if (closed() || submitting_) return;
    // The submit can run an event loop in which this dialog is deleted, so after it members may be
    // touched only once `alive` has been checked.
    QPointer<TableDialog> alive(this);
    submitting_ = true;
    int count = 0;
    try {
        count = submit();
    } catch (const editor::EditorError& refusal) {
        if (alive.isNull()) return;
        // Cleared before the callback, so that the callback may close the dialog or start another
        // submit.
        submitting_ = false;
        if (!closed()) refused(refusal.what());
        return;
    } catch (...) {
        // The flag is reset even for an error passed on; left set, it would block cancel and later
        // submits for good.
        if (!alive.isNull()) submitting_ = false;
        throw;
    }
    if (alive.isNull()) return;
    submitting_ = false;
    if (closed()) return;
    if (count == 0) {
        unchanged();
        return;
    }
    _finish(count);
}

}  // namespace quorvane::table_dialog
