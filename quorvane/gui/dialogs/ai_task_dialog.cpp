/*
 * Builds a window of task tables, one per route point, and turns the user's edits into one
 * request. Each control writes its change into `drafts_` under the keys of the point and the row,
 * while `model_` keeps the values it was given; `apply` compares the two and hands the differences
 * to the `submit` callable. `model_`, `pages_` and the chooser share one index per point. Number
 * boxes also maintain `invalid_`, whose first entry supplies the message and stops `apply`.
 * `show_point` builds a page before its rows or controls are used.
 */
#include "quorvane/gui/dialogs/ai_task_dialog.hpp"

#include <QCheckBox>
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
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::ai_task_dialog {

namespace {

using new_mission_dialog::FreeSpinBox;

QString qs_text(const std::string& utf8) { return QString::fromStdString(utf8); }

using table_dialog::NOTE_COLOUR;
using table_dialog::WARN_COLOUR;

QLabel* note_label(QWidget* parent, const QString& text, std::string_view colour, int wrap) {
    return table_dialog::coloured_label(parent, text, colour, wrap);
}

QFont heading_font(int points) { return table_dialog::bold_font(points); }

}  // namespace

AiTaskDialog::AiTaskDialog(QWidget* parent, const Text& group_name, const std::string& group_type,
                           std::vector<ai_tasks::RoutePointTasks> model, Submit submit, std::string_view language)
    : TableDialog(parent, language, QString::fromStdString(ai_task_dialog::text("title", language))),
      model_(std::move(model)),
      submit_(std::move(submit)) {
    // One empty page per model entry, so the same index addresses both vectors; the widgets come
    // later, in `build_page`.
    pages_.resize(model_.size());
    const std::string type = this->language() == "ja" ? group_type_label(group_type) : group_type;
    table_dialog::FrameLayout layout;
    layout.heading = qs_text(tr_text("heading", {{"group", text::to_utf8(group_name)}, {"type", type}}));
    layout.chooser_label = qs_text(tr_text("point"));
    layout.note = qs_text(tr_text("note"));
    layout.note_wrap = 820;
    layout.message_wrap = 820;
    layout.area_minimum = QSize(860, 340);
    layout.apply_text = qs_text(tr_text("apply"));
    layout.close_text = qs_text(tr_text("close"));
    const table_dialog::Frame& frame = _build_frame(layout);
    ui_ = {frame.heading, frame.chooser, frame.note, frame.area, frame.frame, frame.message, frame.apply, frame.close};
    for (const auto& [key, label] : point_choices(model_, this->language())) ui_.points->addItem(qs_text(label));

    if (model_.empty()) {
        show_message(tr_text("no_points"));
        ui_.apply->setEnabled(false);
    } else {
        // Opens on the first point that has tasks: with task counts 0, 0, 3 that is index 2. If no
        // point has any, index 0 stays.
        int first = 0;
        for (std::size_t i = 0; i < model_.size(); ++i)
            if (!model_[i].tasks.empty()) {
                first = static_cast<int>(i);
                break;
            }
        ui_.points->setCurrentIndex(first);
        // Called directly because the chooser's signal is not connected yet, and because setting
        // the index it already has would emit nothing.
        show_point(first);
    }
    connect(ui_.points, &QComboBox::currentIndexChanged, this, [this](int index) { show_point(index); });
    ui_.points->setFocus();
}

std::string AiTaskDialog::tr_text(std::string_view key, const TextParams& params) const {
    return ai_task_dialog::text(key, language(), params);
}

// A page that was not built has an empty `controls` vector, so it fails the same range check as a
// bad row and yields null pointers.
AiTaskDialog::RowControls AiTaskDialog::controls(std::size_t point, std::size_t row) const {
    if (point >= pages_.size() || row >= pages_[point].controls.size()) return {};
    return pages_[point].controls[row];
}

// Gives back every no-break space as a plain one, so callers can compare the text without knowing
// how the label was wrapped.
QString AiTaskDialog::message_text() const {
    return ui_.message->text().replace(widgets::NO_BREAK_SPACE, QLatin1Char(' '));
}

void AiTaskDialog::show_message(const std::string& text) { ui_.message->setText(widgets::wrap_text(qs_text(text))); }

// Builds the page on its first showing, then makes it the only visible one. Hidden pages keep
// their widgets, so what was typed there survives a change of point. An index of -1, which an
// empty chooser reports, is ignored.
void AiTaskDialog::show_point(int index) {
    if (closed() || index < 0 || index >= static_cast<int>(model_.size())) return;
    const auto point = static_cast<std::size_t>(index);
    if (pages_[point].widget.isNull()) build_page(point);
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (!pages_[i].widget.isNull()) pages_[i].widget->setVisible(i == point);
    shown_ = index;
    if (ui_.points->currentIndex() != index) {
        // Without the blocker the chooser's signal would call `show_point` again from inside
        // itself.
        const QSignalBlocker block(ui_.points);
        ui_.points->setCurrentIndex(index);
    }
    ui_.area->verticalScrollBar()->setValue(0);
    // Replaces whatever message stood there: a refusal or "no change" notice goes away, and a
    // number box that is still invalid on any page is reported again.
    show_invalid();
}

void AiTaskDialog::build_page(std::size_t point) {
    const ai_tasks::RoutePointTasks& tasks = model_[point];
    Page& page = pages_[point];
    page.rows = task_rows(tasks, language());
    // One entry per row, even for rows that get no control, so that later lookups by row index
    // stay in range.
    page.controls.assign(page.rows.size(), {});
    auto* widget = new QWidget(ui_.frame);
    // Before the closing stretch; only the shown page is visible.
    auto* pages = static_cast<QVBoxLayout*>(ui_.frame->layout());
    pages->insertWidget(pages->count() - 1, widget);
    page.widget = widget;
    auto* grid = new QGridLayout(widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    // With no rows the page holds a single line: the reason the tasks could not be read as rows if
    // the model gives one, else the plain "no tasks" text.
    if (page.rows.empty()) {
        const std::string line = tasks.shape_reason.empty() ? tr_text("no_tasks") : explain(tasks.shape_reason, language());
        grid->addWidget(note_label(widget, qs_text(line), WARN_COLOUR, 800), 0, 0);
        grid->setColumnStretch(0, 1);
        return;
    }
    const char* columns[] = {"col_number", "col_task", "col_detail", "col_value", "col_enabled", "col_status"};
    for (int c = 0; c < 6; ++c) {
        QLabel* head = widgets::plain_label(widget, qs_text(tr_text(columns[c])));
        head->setFont(heading_font(9));
        grid->addWidget(head, 0, c);
    }
    const int char_width = widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const TaskRow& row = page.rows[r];
        const int line = static_cast<int>(r) + 1;
        // Drafts go by the model's keys rather than by indexes, because `collect_changes` matches
        // them without knowing the pages. The handlers below capture a copy, as this local ends
        // with the loop step.
        const auto draft_key = std::make_pair(tasks.key, row.key);
        RowControls& made = page.controls[r];
        grid->addWidget(widgets::plain_label(widget, QString::number(row.position)), line, 0);
        grid->addWidget(widgets::plain_label(widget, qs_text(row.task)), line, 1);
        grid->addWidget(widgets::plain_label(widget, qs_text(row.detail)), line, 2);
        if (row.kind == "enum") {
            auto* box = new QComboBox(widget);
            int longest = 0;
            // Stays -1 when the stored value is missing or equals none of the choices; the box
            // then shows no selection, and no draft exists until the user picks something.
            int current = -1;
            for (std::size_t i = 0; i < row.choices.size(); ++i) {
                const QString label = qs_text(row.choices[i].first);
                box->addItem(label);
                longest = std::max(longest, box->fontMetrics().horizontalAdvance(label));
                if (row.value && *row.value == row.choices[i].second) current = static_cast<int>(i);
            }
            box->setCurrentIndex(current);
            // As wide as the longest label and two characters, within 16 to 40
            // characters.
            const int width = std::clamp(longest + 2 * char_width, 16 * char_width, 40 * char_width);
            // The 24 pixels are added after the clamp. With a longest label of 200 and characters
            // 8 wide, 200 + 16 = 216 lies within 128 to 320, so the box is 240 wide.
            box->setFixedWidth(width + 24);
            _ignore_wheel(box);
            connect(box, &QComboBox::currentIndexChanged, this, [this, point, r, draft_key](int index) {
                const TaskRow& shown_row = pages_[point].rows[r];
                if (index < 0 || index >= static_cast<int>(shown_row.choices.size())) return;
                drafts_[draft_key].value = shown_row.choices[static_cast<std::size_t>(index)].second;
            });
            grid->addWidget(box, line, 3);
            made.choice = box;
        } else if (row.kind == "number") {
            auto* holder = new QWidget(widget);
            auto* layout = new QHBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* spin = new FreeSpinBox(holder, row.minimum.value_or(0), row.maximum.value_or(0), false);
            // A missing value leaves the box empty. This does not count as invalid at first, since
            // `number_changed` runs only when the text changes.
            spin->set_text_value(row.value ? QString::fromStdString(text::to_utf8(ai_tasks::written(*row.value)))
                                           : QString());
            spin->setFixedWidth(char_width * 10 + 28);
            _ignore_wheel(spin);
            connect(spin->line_edit(), &QLineEdit::textChanged, this, [this, point, r] { number_changed(point, r); });
            layout->addWidget(spin);
            if (!row.suffix.empty()) layout->addWidget(widgets::plain_label(holder, qs_text(row.suffix)));
            layout->addStretch(1);
            grid->addWidget(holder, line, 3);
            made.number = spin;
        } else if (row.kind == "flag") {
            auto* box = new QCheckBox(widget);
            // A missing value, or one that is not a bool, shows as unchecked and is not drafted
            // unless the user toggles the box.
            const bool* stored = row.value ? std::get_if<bool>(&*row.value) : nullptr;
            box->setChecked(stored != nullptr && *stored);
            connect(box, &QCheckBox::toggled, this,
                    [this, draft_key](bool on) { drafts_[draft_key].value = ai_tasks::TypedValue(on); });
            grid->addWidget(box, line, 3);
            made.flag = box;
        } else {
            grid->addWidget(widgets::plain_label(widget, qs_text(row.value_text)), line, 3);
        }
        // An absent `enabled` means there is no flag to show, so a dash stands in its place; a
        // present flag that may not be edited still shows its state in a disabled box.
        if (!row.enabled) {
            grid->addWidget(widgets::plain_label(widget, QStringLiteral("—")), line, 4);
        } else {
            auto* box = new QCheckBox(widget);
            box->setChecked(*row.enabled);
            box->setEnabled(row.enabled_editable);
            // Writes only the `enabled` field, so a drafted value of the same row, held in the
            // same entry, is kept.
            connect(box, &QCheckBox::toggled, this, [this, draft_key](bool on) { drafts_[draft_key].enabled = on; });
            grid->addWidget(box, line, 4);
            made.enabled = box;
        }
        grid->addWidget(note_label(widget, qs_text(row.reason), WARN_COLOUR, 300), line, 5);
    }
    grid->setColumnStretch(5, 1);
}

// Runs on every change of the text and keeps `drafts_` and `invalid_` in step: accepted text
// stores a value and clears the complaint, other text does the reverse.
void AiTaskDialog::number_changed(std::size_t point, std::size_t r) {
    const Page& page = pages_[point];
    const TaskRow& row = page.rows[r];
    const RowControls& made = page.controls[r];
    if (made.number.isNull()) return;
    const auto draft_key = std::make_pair(model_[point].key, row.key);
    // The same fallbacks as `build_page` gives the spin box, so the box and this check use one
    // range.
    const std::int64_t low = row.minimum.value_or(0);
    const std::int64_t high = row.maximum.value_or(0);
    if (const auto value = parse_whole_number(made.number->text_value().toStdString(), low, high)) {
        drafts_[draft_key].value = ai_tasks::TypedValue(mpz_class(static_cast<long>(*value)));
        invalid_.erase({point, r});
    } else {
        // Drops just the value, so that an earlier valid number is not submitted in place of the
        // text now shown; a drafted `enabled` flag stays.
        drafts_[draft_key].value.reset();
        invalid_[{point, r}] = tr_text("number_range", {{"low", std::to_string(low)}, {"high", std::to_string(high)}});
    }
    show_invalid();
}

// The map is ordered by point, then row, so with complaints at (2, 0) and (0, 3) the one at (0, 3)
// is shown. Its page is certain to be built, as only a number box on a built page can add an
// entry. With no complaint the message is cleared.
void AiTaskDialog::show_invalid() {
    if (invalid_.empty()) {
        show_message({});
        return;
    }
    const auto& [where, message] = *invalid_.begin();
    const TaskRow& row = pages_[where.first].rows[where.second];
    show_message(tr_text("invalid_where", {{"point", std::to_string(model_[where.first].position)},
                                           {"option", row.detail},
                                           {"task", std::to_string(row.position)},
                                           {"message", message}}));
}

// Invalid boxes come first: the dialog jumps to the point of the first one and puts the focus
// there, even if another point is shown. Only then are the changes collected and submitted.
void AiTaskDialog::apply() {
    if (closed() || submitting()) return;
    if (!invalid_.empty()) {
        const auto where = invalid_.begin()->first;
        show_point(static_cast<int>(where.first));
        const RowControls& made = pages_[where.first].controls[where.second];
        if (!made.number.isNull()) {
            made.number->setFocus();
            ui_.area->ensureWidgetVisible(made.number);
        }
        show_invalid();
        return;
    }
    const std::vector<ai_tasks::TaskChange> changes = collect_changes(model_, drafts_);
    // Drafts that match the model again, such as a box ticked and unticked, may leave nothing to
    // send, so `submit_` is not called for an empty list.
    if (changes.empty()) {
        show_message(tr_text("no_change"));
        return;
    }
    // `changes` is captured by reference, so the callable must run before `apply` returns. The
    // refusal handler sets only the message and leaves `drafts_` alone, so the user can correct
    // and apply again.
    _submit_count([this, &changes] { return submit_(AiTaskRequest{changes}); },
                  [this](const std::string& refusal) { show_message(explain(refusal, language())); },
                  [this] { show_message(tr_text("no_change")); });
}

form_dialog::DialogOutcome show_ai_task_dialog(QWidget* parent, const Text& group_name, const std::string& group_type,
                                               std::vector<ai_tasks::RoutePointTasks> model, Submit submit,
                                               std::string_view language) {
    auto* dialog = new AiTaskDialog(parent, group_name, group_type, std::move(model), std::move(submit), language);
    return form_dialog::_run_modal(dialog);
}

}  // namespace quorvane::ai_task_dialog
