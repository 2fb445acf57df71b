/*
 * Shows a document's weather fields as rows of inputs, keeps what the user types as drafts in the
 * form model, and hands the changed values to the owner's callback. record() passes input to the
 * model; refresh(), apply_now() and revert() change the model first and then let sync_rows() or
 * rebuild() bring the rows in line with it. Rows are found by field path in several maps, which
 * add_row() fills and take_row() empties together. When the callback answers with ApplyPending,
 * busy_ and in_flight_ hold the batch and the inputs stay disabled until apply_finished(),
 * apply_failed() or apply_settled() ends the wait.
 */
#include "quorvane/gui/dialogs/weather_panel.hpp"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::weather_panel {

namespace {

constexpr std::string_view ERROR_COLOUR = "#a00000";
// Taken by whatever show_message() gets as no error, so the word that an apply is still running
// has this colour too.
constexpr std::string_view SUCCESS_COLOUR = "#1b5e20";
constexpr std::string_view HINT_COLOUR = "#555555";
// The status and message labels' wrap width until the canvas has one.
constexpr int LINE_WRAP = 560;

QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Changes the text role in a copy of the label's own palette, so its other colours stay as they
// were.
void paint(QLabel* label, std::string_view colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(qs(colour)));
    label->setPalette(palette);
}

// Room for that many digits in the widget's font plus 12 pixels: with a digit 8 pixels wide, 16
// characters give 8 * 16 + 12 = 140.
int char_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 12;
}

}  // namespace

// The comma expression runs _lang_index() on the language before storing it and discards the
// result; an exception from it would end the construction before build() makes any input.
WeatherPanel::WeatherPanel(QWidget* parent, Apply apply, DocumentToken document, std::vector<WeatherField> fields,
                           std::string_view language)
    : QWidget(parent),
      language_((static_cast<void>(_lang_index(language)), std::string(language))),
      apply_(std::move(apply)),
      model_(std::move(fields), document) {
    build();
}

// The inputs are child widgets, which the QWidget destructor deletes after this body has run, so
// the entries still exist while their histories are disposed of.
WeatherPanel::~WeatherPanel() {
    // The histories first: each lets go of its entry while the entry lives.
    for (auto& [path, history] : histories_) history->dispose();
    histories_.clear();
}

std::string WeatherPanel::tr_text(std::string_view id, const TextParams& params) const {
    return text(id, language_, params);
}

// ---------------------------------------------------------------------------
// Building

void WeatherPanel::build() {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Row 1 holds the canvas and takes the spare height; the status line above it and the message
    // and buttons below keep their own.
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);

    ui_.status_label = widgets::plain_label(this);
    ui_.status_label->setWordWrap(true);
    ui_.status_label->setMaximumWidth(LINE_WRAP);
    paint(ui_.status_label, HINT_COLOUR);
    ui_.status_label->setContentsMargins(8, 6, 8, 0);
    layout->addWidget(ui_.status_label, 0, 0);

    ui_.canvas = new QScrollArea(this);
    ui_.canvas->setFrameShape(QFrame::NoFrame);
    ui_.canvas->setWidgetResizable(true);
    ui_.canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.canvas->setMinimumHeight(260);
    ui_.scrollbar = ui_.canvas->verticalScrollBar();
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    ui_.inner = new QWidget;
    // An explicit minimum overrides the one the layout would ask for, so the frame can shrink to
    // the viewport's width. With the horizontal bar switched off, anything wider would be out of
    // reach.
    ui_.inner->setMinimumWidth(1);
    auto* column = new QVBoxLayout(ui_.inner);
    column->setContentsMargins(0, 0, 0, 0);
    auto* rows = new QWidget(ui_.inner);
    grid_ = new QGridLayout(rows);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(0);
    grid_->setColumnStretch(1, 1);
    column->addWidget(rows);
    // With few rows the stretch takes the height left over, so the rows stay together at the top.
    column->addStretch(1);
    ui_.canvas->setWidget(ui_.inner);
    // The viewport is watched, not the panel: its width is what remains for the rows once the
    // vertical scroll bar has taken its part.
    ui_.canvas->viewport()->installEventFilter(this);
    layout->addWidget(ui_.canvas, 1, 0);
    new widgets::FormScroller(ui_.canvas);

    ui_.message_label = widgets::plain_label(this);
    ui_.message_label->setWordWrap(true);
    ui_.message_label->setMaximumWidth(LINE_WRAP);
    ui_.message_label->setContentsMargins(8, 4, 8, 0);
    layout->addWidget(ui_.message_label, 2, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    ui_.apply_button = new QPushButton(qs(tr_text("apply")), this);
    // Inside a QDialog an auto-default button answers the Enter key, so Enter in an entry could
    // apply the form.
    ui_.apply_button->setAutoDefault(false);
    theme::set_look(ui_.apply_button, theme::Look::Accent);
    ui_.revert_button = new QPushButton(qs(tr_text("revert")), this);
    ui_.revert_button->setAutoDefault(false);
    buttons->addWidget(ui_.apply_button);
    buttons->addSpacing(8);
    buttons->addWidget(ui_.revert_button);
    buttons->addSpacing(4);
    layout->addLayout(buttons, 3, 0);
    connect(ui_.apply_button, &QPushButton::clicked, this, [this] { apply_now(); });
    connect(ui_.revert_button, &QPushButton::clicked, this, [this] { revert(); });

    // Passing true makes this a fresh start: no scroll position or keyboard to carry over. It also
    // fills the status line, so the labels and the canvas must exist by now.
    rebuild(true);
}

// Only looks at the viewport's resize and passes the event on, so the scroll area still handles
// it. The width comes from the event, which carries the new size.
bool WeatherPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && ui_.canvas != nullptr && watched == ui_.canvas->viewport())
        rewrap(static_cast<QResizeEvent*>(event)->size().width());
    return QWidget::eventFilter(watched, event);
}

void WeatherPanel::rewrap(int width) {
    // Notes get the width less 174 pixels, but at least 96; the status and message lines get the
    // whole width, but at least 160. A width of 560 gives 386 and 560; a width of 200 gives 96 and
    // 200.
    note_wrap_ = std::max(96, width - 174);
    const int lines = std::max(160, width);
    ui_.status_label->setMaximumWidth(lines);
    ui_.message_label->setMaximumWidth(lines);
    // The notes' heights changed inside the canvas' own resize: lay the rows
    // out again now, each once, from each row up to the frame in the canvas,
    // and let the canvas size that frame anew, so no row keeps the height of
    // the old wrap and cuts its note off.
    std::vector<QLayout*> rows;
    for (const QPointer<QLabel>& note : notes_) {
        // The pointer turns null when a note's widget is deleted, so notes of dropped rows are
        // passed over.
        if (!note) continue;
        widgets::fit_wrapped(note, note_wrap_);
        QLayout* row = note->parentWidget() != nullptr ? note->parentWidget()->layout() : nullptr;
        // A row can hold several notes, such as a range and a stale mark, which share one cell
        // layout; it is listed once.
        if (row != nullptr && std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    }
    // From the inside out: the grid can measure a row properly only after the cell's layout has
    // taken in the new note heights, and the frame only after the grid.
    for (QLayout* row : rows) row->activate();
    grid_->activate();
    if (ui_.inner->layout() != nullptr) ui_.inner->layout()->activate();
    // Posted, not sent, so the canvas handles it after the resize now under way. The event queue
    // owns and deletes the event.
    QCoreApplication::postEvent(ui_.canvas, new QEvent(QEvent::LayoutRequest));
}

// Finds the row whose cell contains the focused widget, so its replacement can get the keyboard
// back. Empty when the focus is nowhere or outside the rows, for example on the apply button; a
// combo box yields its path without a cursor.
std::optional<WeatherPanel::KeyboardRow> WeatherPanel::keyboard_row() const {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return std::nullopt;
    for (const auto& [path, row] : rows_) {
        if (!row.cell || !row.cell->isAncestorOf(focus)) continue;
        KeyboardRow held{path, std::nullopt, false};
        if (const auto* typed = qobject_cast<const QLineEdit*>(focus)) {
            held.cursor = typed->cursorPosition();
            // Kept apart from the position because the new text may differ in length: with the
            // cursor at the end of "12" and a new text "1013", it should land after the 3, not
            // after the 0.
            held.at_end = typed->cursorPosition() == typed->text().size();
        }
        return held;
    }
    return std::nullopt;
}

// Looks the input up by path in the maps, so the new row must already be added. A field that has
// become read-only has no input there, and nothing happens.
void WeatherPanel::give_keyboard(const KeyboardRow& row) {
    // Laid out first: the scroller brings a focused input into view by its
    // place, which a widget not laid out yet does not have.
    grid_->activate();
    if (ui_.inner->layout() != nullptr) ui_.inner->layout()->activate();
    if (QLineEdit* typed = entry(row.path)) {
        typed->setFocus(Qt::OtherFocusReason);
        if (row.at_end)
            typed->end(false);
        else if (row.cursor)
            typed->setCursorPosition(*row.cursor);
    } else if (QComboBox* box = combo(row.path)) {
        box->setFocus(Qt::OtherFocusReason);
    }
}

// Removes the row from the grid and from each map but leaves its widgets alive and visible. The
// caller owns the next step: add the new row, move the keyboard, then call drop_widgets(). An
// unknown path gives an empty Row.
WeatherPanel::Row WeatherPanel::take_row(const FieldPath& path) {
    const auto found = rows_.find(path);
    if (found == rows_.end()) return {};
    Row row = std::move(found->second);
    // The path argument must not refer to this row's own key: the key is destroyed here while the
    // path is still used below.
    rows_.erase(found);
    // The history lets go of its entry while the entry lives.
    if (const auto history = histories_.find(path); history != histories_.end()) {
        history->second->dispose();
        histories_.erase(history);
    }
    entries_.erase(path);
    combos_.erase(path);
    stale_marks_.erase(path);
    // Notes inside the cell go with the row, or rewrap() would go on fitting them; notes already
    // deleted are cleared out on the way.
    std::erase_if(notes_, [&row](const QPointer<QLabel>& note) {
        return !note || (row.cell && row.cell->isAncestorOf(note));
    });
    // Taking a widget out of the grid neither hides nor deletes it.
    for (QWidget* widget : {row.title.data(), row.cell.data()})
        if (widget != nullptr) grid_->removeWidget(widget);
    return row;
}

// Hides at once, so old and new widgets are not seen over each other, but deletes from the event
// loop, so a handler of such a widget that is still running can finish.
void WeatherPanel::drop_widgets(const Row& row) {
    for (QWidget* widget : {row.title.data(), row.cell.data()}) {
        if (widget == nullptr) continue;
        widget->hide();
        widget->deleteLater();
    }
}

// Replaces all rows by the model's present order. For the same document the scroll position and
// the keyboard are read first, since taking the rows away would lose both; another document starts
// at the top without them.
void WeatherPanel::rebuild(bool another_document) {
    rows_built_ = true;
    const int scrolled = another_document ? 0 : ui_.scrollbar->value();
    const std::optional<KeyboardRow> keyboard = another_document ? std::nullopt : keyboard_row();
    std::vector<Row> old;
    while (!rows_.empty()) {
        const FieldPath path = rows_.begin()->first;  // a copy: the row's key goes with it
        old.push_back(take_row(path));
    }
    int row = 0;
    // The row number is the path's place in the model's order, which sync_rows() later compares.
    for (const FieldPath& path : model_.order()) add_row(path, row++);
    // The keyboard goes to the new row before the old one hides, so Qt hands
    // it to no other input on the way.
    if (keyboard) give_keyboard(*keyboard);
    for (const Row& each : old) drop_widgets(each);
    keep_view(scrolled);
    update_status();
    // New inputs start enabled, so a rebuild during a pending apply must turn them off again.
    set_inputs_enabled(!busy_);
}

// A scroll bar cuts a value to its range, so the frame must have its new height first: restoring
// 300 while the range still ends at 120 would leave the view at 120.
void WeatherPanel::keep_view(int scrolled) {
    grid_->activate();
    if (ui_.inner->layout() != nullptr) ui_.inner->layout()->activate();
    ui_.inner->adjustSize();
    ui_.scrollbar->setValue(scrolled);
}

// Tells whether the row can stay as it is. It may also update the row's stored field, when a
// changed value is already what the input shows.
bool WeatherPanel::row_current(const FieldPath& path) {
    const auto found = rows_.find(path);
    const WeatherField* field = model_.field(path);
    if (found == rows_.end() || field == nullptr) return false;
    Row& row = found->second;
    // A stale mark has to appear or go, so the row is made anew.
    if (row.stale != model_.is_stale(path)) return false;
    const QString text = qs(model_.text_for(path));
    const QLineEdit* typed = entry(path);
    const QComboBox* box = combo(path);
    if ((typed != nullptr && typed->text() != text) || (box != nullptr && box->currentText() != text)) return false;
    if (row.field == *field) return true;
    // An input that already shows the new value (the one just applied, or
    // typed again) stays with what the user typed: only the value moved.
    WeatherField moved = row.field;
    moved.value = field->value;
    // Only an input can already show a moved value; a read-only row shows it in a label and must
    // be rebuilt. For example, a row made for 5 whose entry reads 7 stays when the field's value
    // becomes 7, but not when its unit or note changed too.
    if ((typed == nullptr && box == nullptr) || !(moved == *field)) return false;
    row.field = *field;
    return true;
}

// Replaces just the rows that no longer match the model, which keeps the cursor and undo history
// of the others. If the fields' number or order changed, the grid places are wrong and everything
// is rebuilt.
void WeatherPanel::sync_rows() {
    const std::vector<FieldPath>& order = model_.order();
    bool same_order = rows_built_ && rows_.size() == order.size();
    for (std::size_t at = 0; same_order && at < order.size(); ++at) {
        const auto found = rows_.find(order[at]);
        same_order = found != rows_.end() && found->second.at == static_cast<int>(at);
    }
    if (!same_order) {
        rebuild(false);
        return;
    }
    const int scrolled = ui_.scrollbar->value();
    const std::optional<KeyboardRow> keyboard = keyboard_row();
    bool rebuilt = false;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const FieldPath& path = order[at];
        if (row_current(path)) continue;
        const Row old = take_row(path);
        add_row(path, static_cast<int>(at));
        // Before drop_widgets(), as in rebuild(): hiding a focused input first would send the
        // keyboard elsewhere.
        if (keyboard && keyboard->path == path) give_keyboard(*keyboard);
        drop_widgets(old);
        rebuilt = true;
    }
    if (rebuilt) keep_view(scrolled);
    update_status();
    set_inputs_enabled(!busy_);
}

// Makes a note at the current wrap width and lists it for rewrap(). The parent widget owns the
// label; the list merely watches it, and the caller puts it into a layout.
QLabel* WeatherPanel::add_note(QWidget* parent, const QString& text, std::string_view colour) {
    QLabel* label = widgets::plain_label(parent, widgets::wrap_text(text));
    paint(label, colour);
    widgets::fit_wrapped(label, note_wrap_);
    notes_.emplace_back(label);
    return label;
}

// Builds a title and a cell for one field: a combo box for an editable choice, an entry for other
// editable fields, plain text for the rest. A row already listed under this path must go through
// take_row() first, or its widgets would stay in the grid with no way to reach them.
void WeatherPanel::add_row(const FieldPath& path, int row) {
    const WeatherField* field = model_.field(path);
    if (field == nullptr) return;
    QWidget* rows = grid_->parentWidget();
    Row& made = rows_[path];
    // A copy of what the row was made from, which row_current() compares with the model's field
    // later.
    made.field = *field;
    made.stale = model_.is_stale(path);
    made.at = row;

    QLabel* title = widgets::plain_label(rows, widgets::wrap_text(field_label(*field, language_)));
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setContentsMargins(6, 6, 6, 6);
    // Every label takes the column's width, so the inputs line up.
    title->setWordWrap(true);
    title->setFixedWidth(LABEL_WRAP + 12);
    // The height is worked out for the fixed width just set, so a title that wraps to several
    // lines is not cut off.
    title->setMinimumHeight(title->heightForWidth(LABEL_WRAP + 12));
    grid_->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignTop);
    made.title = title;

    auto* cell = new QWidget(rows);
    auto* lines = new QVBoxLayout(cell);
    lines->setContentsMargins(6, 6, 6, 6);
    lines->setSpacing(2);
    const QString current = qs(model_.text_for(path));
    if (field->editable && field->kind == weather::FieldKind::choice) {
        auto* box = new QComboBox(cell);
        box->setEditable(false);
        for (const std::string& choice : field->choices) box->addItem(qs(choice));
        // A value outside the choices is added as an item of its own: with "rain" and "snow"
        // offered and "fog" current, the box lists all three and shows "fog" instead of
        // misreporting the first choice.
        if (box->findText(current) < 0) box->addItem(current);
        box->setCurrentIndex(box->findText(current));
        box->setMinimumContentsLength(24);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // The activated signal comes from the user's choice, not from setCurrentIndex(), and also
        // when the same item is picked again, so a stale value can be confirmed by choosing it
        // once more.
        connect(box, &QComboBox::activated, this, [this, path, box] { record(path, box->currentText()); });
        combos_[path] = box;
        lines->addWidget(box, 0, Qt::AlignLeft);
    } else if (field->editable) {
        auto* entry_row = new QHBoxLayout;
        entry_row->setSpacing(4);
        auto* entry = new QLineEdit(current, cell);
        entry->setFixedWidth(char_width(entry, 16));
        entry_row->addWidget(entry);
        if (!field->unit.empty()) {
            // Room after the unit, so it never meets the card's edge.
            QLabel* unit = widgets::plain_label(cell, qs(field->unit));
            unit->setContentsMargins(0, 0, 8, 0);
            entry_row->addWidget(unit);
        }
        entry_row->addStretch(1);
        lines->addLayout(entry_row);
        // This signal also reports text set by code. The entry was given its text before the
        // connection, so filling it records no draft.
        connect(entry, &QLineEdit::textChanged, this, [this, path](const QString& typed) { record(path, typed); });
        histories_[path] = std::make_unique<entry_history::EntryHistory>(entry);
        entries_[path] = entry;
        if (const std::string span = _range_span(*field, language_); !span.empty())
            lines->addWidget(add_note(cell, qs(span), HINT_COLOUR));
    } else {
        // An empty value shows as a dash without its unit; otherwise the unit follows after a
        // space, as in "12 km".
        QString value = field->value.empty() ? QStringLiteral("—") : qs(shown_value(*field, language_));
        if (!field->unit.empty() && !field->value.empty()) value += QLatin1Char(' ') + qs(field->unit);
        lines->addWidget(widgets::plain_label(cell, value));
        if (const std::string reason = core_text(field->reason, language_); !reason.empty()) {
            const QString lead = language_ == "ja" ? QStringLiteral("読み取り専用：") : QStringLiteral("read-only: ");
            lines->addWidget(add_note(cell, lead + qs(reason), HINT_COLOUR));
        }
    }
    if (const std::string note = core_text(field->note, language_); !note.empty())
        lines->addWidget(add_note(cell, qs(note), HINT_COLOUR));
    if (model_.is_stale(path)) {
        QLabel* mark = add_note(cell, qs(tr_text("stale_mark")), ERROR_COLOUR);
        // Remembered by path so record() can hide the mark without rebuilding the row under the
        // user's cursor.
        stale_marks_[path] = mark;
        lines->addWidget(mark);
    }
    grid_->addWidget(cell, row, 1);
    made.cell = cell;
    // Shown now, not when the event loop comes round: the keyboard may go to
    // its input at once.
    if (rows->isVisible()) {
        title->show();
        cell->show();
    }
}

// ---------------------------------------------------------------------------
// Typing, messages and enabling

void WeatherPanel::record(const FieldPath& path, const QString& typed) {
    // Asked before set_text(), so the end of the method can tell a first draft from further
    // typing. Errors and other messages stay; just the two notices named there are cleared.
    const bool drafted = model_.draft(path) != nullptr;
    try {
        model_.set_text(path, typed.toStdString());
    } catch (const FormError& e) {
        show_message(qs(e.message(language_)), true);
        return;
    } catch (const WeatherDraftError&) {
        return;
    }
    // Entered again against the value now shown: no longer stale.
    if (const auto mark = stale_marks_.find(path); mark != stale_marks_.end() && !model_.is_stale(path)) {
        if (mark->second) mark->second->hide();
        stale_marks_.erase(mark);
        // Keeps the row's flag in step with the model; otherwise row_current() would see a
        // difference and the next sync_rows() would replace an input that is already right.
        if (const auto row = rows_.find(path); row != rows_.end()) row->second.stale = false;
    }
    // A new draft: the word that nothing was changed, or that the inputs
    // were put back, no longer holds.
    if (!drafted && model_.draft(path) != nullptr && !message_error_ &&
        (message() == qs(tr_text("no_change")) || message() == qs(tr_text("reverted"))))
        clear_message();
    update_status();
}

void WeatherPanel::update_status() {
    const std::size_t pending = model_.pending_count();
    ui_.status_label->setText(pending > 0 ? qs(tr_text("pending", {{"n", std::to_string(pending)}}))
                                          : qs(tr_text("none")));
}

void WeatherPanel::show_message(const QString& text, bool error) {
    ui_.message_label->setText(text);
    paint(ui_.message_label, error ? ERROR_COLOUR : SUCCESS_COLOUR);
    // record() reads this to leave an error standing while the user types on.
    message_error_ = error;
}

void WeatherPanel::clear_message() {
    ui_.message_label->clear();
    message_error_ = false;
}

QString WeatherPanel::message() const { return ui_.message_label->text(); }

void WeatherPanel::set_inputs_enabled(bool enabled) {
    // Qt hands the keyboard of an input turned off to the next input, and
    // the canvas scrolls to that one: the view stays where the user left it.
    const int scrolled = ui_.scrollbar->value();
    if (ui_.apply_button != nullptr) ui_.apply_button->setEnabled(enabled);
    if (ui_.revert_button != nullptr) ui_.revert_button->setEnabled(enabled);
    for (const auto& [path, entry] : entries_)
        if (entry) entry->setEnabled(enabled);
    for (const auto& [path, box] : combos_)
        if (box) box->setEnabled(enabled);
    ui_.scrollbar->setValue(scrolled);
}

// Ends the wait for a pending apply, whatever its outcome. It forgets the batch, so a caller that
// still needs it must copy it first.
void WeatherPanel::release() {
    busy_ = false;
    in_flight_.reset();
    set_inputs_enabled(true);
}

QString WeatherPanel::labels_of(const std::vector<FieldPath>& paths) const {
    QStringList labels;
    for (const FieldPath& path : paths) {
        const WeatherField* field = model_.field(path);
        // A dropped field is no longer in the model, so its label is made from the path alone.
        labels << qs(field != nullptr ? field_label(*field, language_) : _path_label(path, language_));
    }
    return labels.join(QStringLiteral("、"));
}

QLineEdit* WeatherPanel::entry(const FieldPath& path) const {
    const auto found = entries_.find(path);
    return found == entries_.end() ? nullptr : found->second.data();
}

QComboBox* WeatherPanel::combo(const FieldPath& path) const {
    const auto found = combos_.find(path);
    return found == combos_.end() ? nullptr : found->second.data();
}

std::vector<QLabel*> WeatherPanel::notes() const {
    std::vector<QLabel*> out;
    for (const QPointer<QLabel>& note : notes_)
        if (note) out.push_back(note);
    return out;
}

// ---------------------------------------------------------------------------
// Refresh, apply and revert

RefreshReport WeatherPanel::refresh(std::vector<WeatherField> fields, DocumentToken document) {
    // The fields of the same document that stay as shown keep their rows
    // (and what was typed into them).
    const bool another_document = !rows_built_ || document != model_.document();
    // The tokens are compared above, before this call gives the model the new one.
    RefreshReport report = model_.refresh(std::move(fields), document);
    if (another_document)
        rebuild(true);
    else
        sync_rows();
    const auto labels = [&](const std::vector<FieldPath>& paths) { return labels_of(paths).toStdString(); };
    // One message is shown, the gravest first: if a refresh drops one draft and makes two stale,
    // the message names the dropped one, while the returned report carries both lists.
    if (report.document_changed && !report.dropped.empty()) {
        show_message(qs(tr_text("document_changed", {{"n", std::to_string(report.dropped.size())},
                                                     {"labels", labels(report.dropped)}})),
                     true);
    } else if (report.document_changed) {
        clear_message();
    } else if (!report.dropped.empty()) {
        show_message(qs(tr_text("dropped", {{"labels", labels(report.dropped)}})), true);
    } else if (!report.stale.empty()) {
        show_message(qs(tr_text("stale_list", {{"labels", labels(report.stale)}})), true);
    } else if (!report.kept.empty()) {
        show_message(qs(tr_text("kept", {{"n", std::to_string(report.kept.size())}})), false);
    } else {
        clear_message();
    }
    // Comes last and replaces the message chosen above, since an apply is still running.
    if (busy_) show_message(qs(tr_text("applying")), false);
    return report;
}

// Returns the batch both when it was applied at once and when it is still pending; busy_ tells the
// two apart. Empty means nothing was handed over or the callback threw, and the drafts are kept.
std::optional<WeatherChanges> WeatherPanel::apply_now() {
    if (busy_) {
        show_message(qs(tr_text("applying")), false);
        return std::nullopt;
    }
    WeatherChanges batch;
    try {
        batch = model_.changes(language_);
    } catch (const WeatherDraftError&) {
        show_message(qs(tr_text("stale_list", {{"labels", labels_of(model_.stale_paths()).toStdString()}})), true);
        return std::nullopt;
    } catch (const FormError& e) {
        show_message(qs(e.message(language_)), true);
        // The error names its field, so the keyboard goes to the input that has to be corrected.
        if (QLineEdit* input = entry(e.field()))
            input->setFocus();
        else if (QComboBox* box = combo(e.field()))
            box->setFocus();
        return std::nullopt;
    }
    if (batch.empty()) {
        show_message(qs(tr_text("no_change")), false);
        return std::nullopt;
    }
    std::any result;
    try {
        // The callback gets a copy, because the batch is needed afterwards for the model or for
        // in_flight_. Without a callback the changes count as applied at once.
        result = apply_ ? apply_(WeatherChanges(batch)) : std::any();
    } catch (const std::exception& e) {
        show_message(qs(_failure_message(e, language_)), true);
        return std::nullopt;
    }
    // The pointer form of any_cast gives null for another type instead of throwing. busy_ is set
    // only here, after the callback has returned, so the methods that end an apply must be called
    // later than that: before it they find nothing in flight.
    if (std::any_cast<ApplyPending>(&result) != nullptr) {
        busy_ = true;
        in_flight_ = batch;
        set_inputs_enabled(false);
        show_message(qs(tr_text("applying")), false);
        return batch;
    }
    // The model learns of the applied batch first, so sync_rows() compares the rows with its new
    // state.
    model_.applied(batch);
    sync_rows();
    show_message(qs(tr_text("applied", {{"n", std::to_string(batch.size())}})), false);
    return batch;
}

// Ends a pending apply that went through. The batch is settled in the model even when nothing
// changed in the document; the flag merely picks the message. Without a pending apply it does
// nothing.
void WeatherPanel::apply_finished(bool changed) {
    if (!busy_) return;
    // A copy, since release() clears in_flight_.
    const WeatherChanges batch = *in_flight_;
    release();
    model_.applied(batch);
    sync_rows();
    show_message(changed ? qs(tr_text("applied", {{"n", std::to_string(batch.size())}})) : qs(tr_text("no_change")),
                 false);
}

// Ends a pending apply with the error's message. The model is not touched, so the drafts remain
// and can be applied again. The result is true whether or not an apply was pending.
bool WeatherPanel::apply_failed(const std::exception& error) {
    if (busy_) {
        release();
        show_message(qs(_failure_message(error, language_)), true);
    }
    return true;
}

// Closes an apply that ended without a result, keeping the drafts. Returns true only if one was
// still pending, so a call after apply_finished() or apply_failed() changes nothing.
bool WeatherPanel::apply_settled() {
    if (!busy_) return false;
    release();
    show_message(qs(tr_text("not_applied")), true);
    return true;
}

void WeatherPanel::revert() {
    // The batch in flight was made from these drafts, so they are not thrown away until its
    // outcome is known.
    if (busy_) return;
    model_.revert();
    sync_rows();
    show_message(qs(tr_text("reverted")), false);
}

}  // namespace quorvane::weather_panel
