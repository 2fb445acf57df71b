/*
 * Shows one unit's channel frequencies as a grid of text entries and sends the edited ones to a
 * callback. The unit on screen is the one in presets_; the unit box may point elsewhere for a
 * moment, or at an extra entry that stands for all units. Choosing another unit stores the typed
 * text as drafts under the old unit's key, asks describe_ for the new presets and rebuilds the
 * grid, which puts drafts back over the presets' own text. Applying gathers the cells on screen,
 * lets the model work out the changes and passes a request to submit_. Cell widgets are held by
 * QPointer, since a rebuild deletes the old ones later.
 */
#include "quorvane/gui/dialogs/radio_dialog.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::radio_dialog {

namespace {

QString qstr(const std::string& utf8) { return QString::fromStdString(utf8); }

using table_dialog::bold_font;
using table_dialog::NOTE_COLOUR;
using table_dialog::WARN_COLOUR;

QLabel* coloured(QWidget* parent, const QString& text, std::string_view colour, int wrap) {
    return table_dialog::coloured_label(parent, text, colour, wrap);
}

}  // namespace

RadioDialog::RadioDialog(QWidget* parent, radio_presets::RadioPresets presets,
                         std::vector<radio_presets::UnitSummary> units, Describe describe, Submit submit,
                         std::string_view language, std::optional<Text> group_name)
    : TableDialog(parent, language, QString::fromStdString(radio_dialog::text("title", language))),
      presets_(std::move(presets)),
      units_(std::move(units)),
      describe_(std::move(describe)),
      submit_(std::move(submit)),
      group_name_(std::move(group_name)) {
    table_dialog::FrameLayout layout;
    layout.chooser_label = qstr(tr_text("unit"));
    layout.note_wrap = 640;
    layout.message_wrap = 640;
    layout.area_minimum = QSize(760, 320);
    layout.horizontal_scroll = false;
    layout.apply_text = qstr(tr_text("apply"));
    layout.close_text = qstr(tr_text("close"));
    const table_dialog::Frame& frame = _build_frame(layout);
    // This fills Widgets by position, so the order must match the struct's fields: the frame's
    // chooser becomes units and its message label becomes error.
    ui_ = {frame.heading, frame.chooser, frame.note, frame.area, frame.frame, frame.message, frame.apply, frame.close};
    const UnitChoices choices = unit_choices(units_, this->language());
    for (const std::string& label : choices.labels) ui_.units->addItem(qstr(label));
    offers_all_ = choices.all_units;

    // If the presets' unit is not in the list, the box falls back to the first entry, or to no
    // choice when it is empty. In that state apply() refuses, because the box and presets_ name
    // different units.
    const int shown = unit_index(presets_.unit_key);
    ui_.units->setCurrentIndex(shown >= 0 ? shown : (ui_.units->count() > 0 ? 0 : -1));
    // Connected only after the box is filled and positioned, so that setup does not run
    // switch_unit() and its describe_ call.
    connect(ui_.units, &QComboBox::currentIndexChanged, this, [this] { switch_unit(); });
    // Needs ui_ and offers_all_ in place, because the note and the cell hints ask whether all
    // units are selected.
    build_grid();
    // Not resizable in width, resizable in height.
    const int width = sizeHint().width();
    // Equal minimum and maximum fix the width at what the first unit's grid asks for, so this has
    // to follow build_grid().
    setMinimumWidth(width);
    setMaximumWidth(width);
    // Focus goes to the first cell that can be edited, or to the unit box when there is none.
    QWidget* first = nullptr;
    for (const CellWidgets& cell : cells_)
        if (!cell.entry.isNull() && cell.entry->isEnabled()) {
            first = cell.entry;
            break;
        }
    (first != nullptr ? first : ui_.units)->setFocus();
}

std::string RadioDialog::tr_text(std::string_view key, const TextParams& params) const {
    return radio_dialog::text(key, language(), params);
}

// The extra entry sits right after the units: with 3 units, indexes 0 to 2 are units and index 3
// means all of them. Check this before using the index on units_, where 3 would be out of range.
bool RadioDialog::all_units_selected() const {
    return offers_all_ && ui_.units->currentIndex() == static_cast<int>(units_.size());
}

int RadioDialog::unit_index(const lua::LuaKey& key) const {
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i].key == key) return static_cast<int>(i);
    return -1;
}

QLineEdit* RadioDialog::cell(const lua::LuaKey& radio, const lua::LuaKey& channel) const {
    for (const CellWidgets& c : cells_)
        if (c.radio == radio && c.channel == channel) return c.entry;
    return nullptr;
}

QLabel* RadioDialog::hint(const lua::LuaKey& radio, const lua::LuaKey& channel) const {
    for (const CellWidgets& c : cells_)
        if (c.radio == radio && c.channel == channel) return c.hint;
    return nullptr;
}

QString RadioDialog::error_text() const {
    // Turns the no-break spaces of the wrapped label text back into plain ones, so callers can
    // compare it with an ordinary message.
    return ui_.error->text().replace(widgets::NO_BREAK_SPACE, QLatin1Char(' '));
}

void RadioDialog::show_error(const std::string& text) { ui_.error->setText(widgets::wrap_text(qstr(text))); }

void RadioDialog::set_note() {
    ui_.note->setText(widgets::wrap_text(qstr(tr_text(all_units_selected() ? "all_note" : "note"))));
}

// Rebuilds everything that depends on presets_: heading, rows, hints, note, message and the Apply
// button. Callers set presets_ first and store any drafts they want kept, as the old entries are
// dropped here.
void RadioDialog::build_grid() {
    cells_.clear();
    if (!content_.isNull()) {
        // Deletion waits for the event loop, so the old grid is hidden at once to keep it from
        // showing beside the new one.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(ui_.frame);
    static_cast<QVBoxLayout*>(ui_.frame->layout())->insertWidget(0, content_);
    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    ui_.heading->setText(qstr(heading(presets_, language(), group_name_)));
    const char* columns[] = {"col_radio", "col_channel", "col_name", "col_mhz", "col_modulation", "col_observed",
                             "col_status"};
    for (int c = 0; c < 7; ++c) {
        QLabel* head = widgets::plain_label(content_, qstr(tr_text(columns[c])));
        head->setFont(bold_font(9));
        grid->addWidget(head, 0, c);
    }
    const std::vector<ChannelRow> rows = channel_rows(presets_, language());
    // Row 0 holds the column heads. Later rows take the next free number, so with no channels the
    // notice gets row 1 and the first radio reason row 2.
    int row = 1;
    if (rows.empty()) grid->addWidget(coloured(content_, qstr(tr_text("no_channel")), WARN_COLOUR, 0), row++, 0, 1, 7);
    // A unit shown for the first time gets an empty draft map here, and its cells then start from
    // the presets' text.
    const auto& drafts = drafts_[presets_.unit_key];
    for (const ChannelRow& line : rows) {
        const auto key = std::make_pair(line.radio, line.channel);
        grid->addWidget(widgets::plain_label(content_, QString::number(line.radio.number())), row, 0);
        grid->addWidget(widgets::plain_label(content_, QString::number(line.channel.number())), row, 1);
        grid->addWidget(widgets::plain_label(content_, qstr(line.name)), row, 2);
        const auto draft = drafts.find(key);
        auto* entry = new QLineEdit(draft != drafts.end() ? draft->second : qstr(line.text), content_);
        // Room for twelve digits plus 12 pixels: with a digit 7 pixels wide, 7 * 12 + 12 = 96.
        entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12 + 12);
        entry->setEnabled(line.editable);
        grid->addWidget(entry, row, 3);
        grid->addWidget(widgets::plain_label(content_, qstr(line.modulation)), row, 4);
        grid->addWidget(widgets::plain_label(content_, qstr(line.observed)), row, 5);
        QLabel* hint = coloured(content_, {}, WARN_COLOUR, 300);
        grid->addWidget(hint, row, 6);
        cells_.push_back({line.radio, line.channel, entry, hint});
        // Run once by hand, because the signal is connected afterwards; a restored draft thus
        // shows its hint straight away.
        refresh_hint(cells_.back());
        // Captures the radio and channel instead of a reference into cells_, because the vector
        // may move its elements as later rows are added.
        connect(entry, &QLineEdit::textChanged, this, [this, key] {
            for (const CellWidgets& c : cells_)
                if (c.radio == key.first && c.channel == key.second) refresh_hint(c);
        });
        ++row;
    }
    for (const auto& [radio, reason] : radio_reason_rows(presets_, language()))
        grid->addWidget(coloured(content_, qstr(tr_text("col_radio") + " " + radio + ": " + reason), WARN_COLOUR, 640), row++,
                        0, 1, 7);
    grid->setColumnStretch(6, 1);
    set_note();
    // Also clears an older message when the new presets carry no reason.
    show_error(presets_.reason.empty() ? std::string() : explain(presets_.reason, language()));
    ui_.area->verticalScrollBar()->setValue(0);
    ui_.apply->setEnabled(!rows.empty() && presets_.editable);
}

void RadioDialog::refresh_hint(const CellWidgets& cell) {
    if (cell.entry.isNull() || cell.hint.isNull()) return;
    cell.hint->setText(widgets::wrap_text(qstr(cell_hint(presets_, cell.radio, cell.channel,
                                                         cell.entry->text().toStdU32String(), all_units_selected(),
                                                         language()))));
}

// Files the text under the unit on screen, not the one the box now shows. Every live cell is
// stored, edited or not, and replaces that unit's earlier drafts.
void RadioDialog::store_drafts() {
    auto& drafts = drafts_[presets_.unit_key];
    drafts.clear();
    for (const CellWidgets& c : cells_)
        if (!c.entry.isNull()) drafts[{c.radio, c.channel}] = c.entry->text();
}

void RadioDialog::switch_unit() {
    if (closed()) return;
    show_error({});
    const int index = ui_.units->currentIndex();
    if (index < 0) {
        show_error(tr_text("unit_missing"));
        return;
    }
    // Choosing all units keeps the displayed unit's cells as the values to send. Only the note and
    // the hints change, since a hint depends on whether all units are selected.
    if (all_units_selected()) {
        set_note();
        for (const CellWidgets& c : cells_) refresh_hint(c);
        return;
    }
    // Must come before presets_ is replaced, because the drafts are filed under presets_.unit_key.
    store_drafts();
    const lua::LuaKey chosen = units_.at(static_cast<std::size_t>(index)).key;
    // The answer goes into a local first, so a refusal leaves presets_ and the grid as they were
    // and still matching each other.
    radio_presets::RadioPresets next;
    try {
        next = describe_(chosen);
    } catch (const editor::EditorError& refused) {
        // Without the blocker, moving the box back would run switch_unit() again from inside this
        // handler.
        const QSignalBlocker block(ui_.units);
        ui_.units->setCurrentIndex(unit_index(presets_.unit_key));
        show_error(explain(refused.what(), language()));
        return;
    }
    presets_ = std::move(next);
    build_grid();
}

void RadioDialog::apply() {
    if (closed() || submitting()) return;
    const int index = ui_.units->currentIndex();
    const bool every = all_units_selected();
    // A single-unit request goes out only when the box and the grid agree on the unit, so one
    // unit's values are not sent under another's choice.
    if (index < 0 || (!every && units_.at(static_cast<std::size_t>(index)).key != presets_.unit_key)) {
        show_error(tr_text("unit_missing"));
        return;
    }
    std::vector<Cell> typed;
    for (const CellWidgets& c : cells_)
        if (!c.entry.isNull()) typed.push_back({c.radio, c.channel, c.entry->text().toStdU32String()});
    // Puts the cells in ascending order of radio, then channel, before the model reads them: radio
    // 1 channel 2 comes before radio 2 channel 1.
    std::sort(typed.begin(), typed.end(), [](const Cell& a, const Cell& b) {
        return std::tie(a.radio, a.channel) < std::tie(b.radio, b.channel);
    });
    Collected collected = collect_changes(presets_, typed, every);
    if (collected.refused_cell) {
        // The refused cell may be scrolled out of view, so it is focused and brought into sight;
        // the typed text stays as it is.
        if (QLineEdit* entry = cell(collected.refused_cell->first, collected.refused_cell->second)) {
            entry->setFocus();
            ui_.area->ensureWidgetVisible(entry);
        }
        show_error(explain(collected.reason, language()));
        return;
    }
    // An empty change list ends here only for a single unit; with all units selected the request
    // still goes to submit_.
    if (!every && collected.changes.empty()) {
        show_error(tr_text("no_change"));
        return;
    }
    RadioRequest request;
    // The key stays unset when the request is for all units.
    if (!every) request.unit_key = presets_.unit_key;
    request.changes = std::move(collected.changes);
    // The first callable holds request by reference, so it must not be run after apply() returns.
    _submit_count([this, &request] { return submit_(request); },
                  [this](const std::string& refusal) { show_error(explain(refusal, language())); },
                  [this] { show_error(tr_text("no_change")); });
}

form_dialog::DialogOutcome show_radio_dialog(QWidget* parent, radio_presets::RadioPresets presets,
                                             std::vector<radio_presets::UnitSummary> units, Describe describe,
                                             Submit submit, std::string_view language,
                                             std::optional<Text> group_name) {
    auto* dialog = new RadioDialog(parent, std::move(presets), std::move(units), std::move(describe),
                                   std::move(submit), language, std::move(group_name));
    return form_dialog::_run_modal(dialog);
}

}  // namespace quorvane::radio_dialog
