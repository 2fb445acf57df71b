/*
 * Shows one trigger rule's arguments as a grid of inputs and offers delete, move up and move down
 * for the whole trigger or one of its calls. load_model builds the rows and the target list from a
 * RulesModel; raw_inputs reads the widgets back for comparison with that model. refresh_structure
 * plans the three edits, asks probe_ which are allowed and enables the buttons, while apply and
 * structure_action send work out through submit_ and structure_. These callbacks may run events,
 * so busy_ and probing_ block re-entry, and a QPointer tells whether the dialog survived the call.
 */
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>

#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::trigger_rules_dialog {

namespace {

using widgets::Sequence;

constexpr std::string_view NOTE_COLOUR = "#506579";
constexpr std::string_view REASON_COLOUR = "#8a4c19";
// This order decides the order in which edits are probed and in which button labels and reasons
// appear in the structure note.
constexpr StructureButton KINDS[] = {StructureButton::delete_, StructureButton::up, StructureButton::down};

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

void set_colour(QWidget* widget, std::string_view colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor(q(colour)));
    widget->setPalette(palette);
}

// The maximum width makes long text wrap at `wrap` pixels even when the dialog is wider.
QLabel* wrapping(QWidget* parent, std::string_view colour, int wrap) {
    QLabel* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMaximumWidth(wrap);
    set_colour(label, colour);
    return label;
}

QFont bold_font(int points) {
    QFont font = theme::font(points);
    font.setBold(true);
    return font;
}

// The width of `chars` digits plus 24 pixels for the frame and arrow: with a 7 pixel digit, 12
// characters give 108.
int char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 24;
}

// Joins the four parts of a row's identity with slashes: rule 2, slot text S, position 1 and key K
// give "2/S/1/K". Leaving out a part could make two rows share a key in `entries`.
QString form_key(const RowIdent& ident) {
    return q(std::to_string(ident.rule_index) + "/" + std::string(triggers::slot_text(ident.slot)) + "/" +
             std::to_string(ident.position) + "/" + text::to_utf8(ident.key));
}

// The slot alone decides the scope: SLOT_RULES gives a rule, every other slot an action. The
// result is compared with a preselected target, so both must be formed the same way.
Target target_of(const CallRef& call) {
    return {call.slot == triggers::SLOT_RULES ? StructureScope::rule : StructureScope::action, call.slot,
            call.position};
}

}  // namespace

TriggerRulesDialog::TriggerRulesDialog(QWidget* parent, RulesDialogArgs args)
    : FormDialog(parent, args.language, q(text("title"))),
      submit_(std::move(args.submit)),
      structure_(std::move(args.structure)),
      probe_(std::move(args.probe)) {
    // build has to come first: load_model fills the grid, the target list and the labels that
    // build creates.
    build();
    load_model(args.model, args.preselect);
    // No structure edit before the first probe has answered.
    update_controls();
    _bind_owned(this, Sequence::of_key(QKeyCombination(Qt::Key_Return)),
                [this](QWidget* target, QEvent*) { return _return_action(target, [this] { apply(); }); });
}

void TriggerRulesDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);
    ui_.heading = widgets::plain_label(this);
    ui_.heading->setFont(bold_font(11));
    outer->addWidget(ui_.heading);
    ui_.note = wrapping(this, NOTE_COLOUR, 820);
    ui_.note->setText(widgets::wrap_text(text("note")));
    ui_.note->setContentsMargins(0, 4, 0, 6);
    outer->addWidget(ui_.note);

    ui_.area = new QScrollArea(this);
    ui_.area->setWidgetResizable(true);
    ui_.area->setMinimumSize(860, 300);
    ui_.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.area->setFocusPolicy(Qt::NoFocus);
    // No parent is given because setWidget takes ownership, and the layout is in place before that
    // call so that the content shows.
    ui_.body = new QWidget;
    auto* grid = new QGridLayout(ui_.body);
    grid->setContentsMargins(0, 0, 4, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    // Column 0 holds the labels, column 1 the inputs or read-only values, column 2 the hints or
    // reasons. Only the last one grows, so the inputs stay next to their labels.
    grid->setColumnStretch(2, 1);
    ui_.area->setWidget(ui_.body);
    new widgets::FormScroller(ui_.area);
    outer->addWidget(ui_.area, 1);

    auto* frame = new QGroupBox(q(text("structure")), this);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(8, 8, 8, 8);
    frame_layout->setSpacing(6);
    ui_.targets = new QComboBox(frame);
    ui_.targets->setEditable(false);
    ui_.targets->setFixedWidth(char_width(ui_.targets, 60));
    frame_layout->addWidget(ui_.targets, 0, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    ui_.delete_ = new QPushButton(q(text("delete")), frame);
    ui_.up = new QPushButton(q(text("up")), frame);
    ui_.down = new QPushButton(q(text("down")), frame);
    buttons->addWidget(ui_.delete_);
    buttons->addWidget(ui_.up);
    buttons->addWidget(ui_.down);
    buttons->addStretch(1);
    frame_layout->addLayout(buttons);
    ui_.structure_note = wrapping(frame, REASON_COLOUR, 820);
    frame_layout->addWidget(ui_.structure_note);
    outer->addSpacing(8);
    outer->addWidget(frame);

    ui_.error = wrapping(this, REASON_COLOUR, 820);
    outer->addSpacing(10);
    outer->addWidget(ui_.error);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    ui_.apply = new QPushButton(q(text("apply")), this);
    theme::set_look(ui_.apply, theme::Look::Accent);
    ui_.close = new QPushButton(q(text("close")), this);
    footer->addWidget(ui_.apply);
    footer->addSpacing(8);
    footer->addWidget(ui_.close);
    outer->addSpacing(12);
    outer->addLayout(footer);

    const Sequence wheel = Sequence::of_event(QEvent::Wheel);
    _bind_owned(ui_.targets, wheel, [](QWidget*, QEvent*) { return true; });
    // `activated` reports a choice by the user, not a change made by code, so refilling the list
    // in load_model starts no probe. The old error is cleared because it belonged to the former
    // target.
    connect(ui_.targets, &QComboBox::activated, this, [this] {
        show_error({});
        refresh_structure();
    });
    connect(ui_.delete_, &QPushButton::clicked, this, [this] { structure_action(StructureButton::delete_); });
    connect(ui_.up, &QPushButton::clicked, this, [this] { structure_action(StructureButton::up); });
    connect(ui_.down, &QPushButton::clicked, this, [this] { structure_action(StructureButton::down); });
    connect(ui_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(ui_.close, &QPushButton::clicked, this, [this] { cancel(); });
}

// Replaces everything shown with `model`, so values typed but not applied are lost. It deletes the
// row widgets directly and therefore must not be called from a signal of one of them; its callers
// are the constructor and structure_action, whose buttons lie outside the body.
void TriggerRulesDialog::load_model(const RulesModel& model, std::optional<Target> select) {
    // Release the old rows.
    dispose_histories();
    // The pointers to the old entries are dropped before the widgets behind them are deleted
    // below.
    vars.clear();
    entries.clear();
    inputs_.clear();
    // Immediate deletion takes the widgets out of the grid before new ones go into the same cells;
    // a deferred one would let both show for a while.
    for (const QPointer<QWidget>& widget : body_widgets_)
        if (!widget.isNull()) delete widget.data();
    body_widgets_.clear();

    model_ = model;
    ui_.heading->setText(q(model_.comment.empty()
                               ? text("heading.plain", {{"index", std::to_string(model_.rule_index)}})
                               : text("heading", {{"index", std::to_string(model_.rule_index)},
                                                  {"comment", text::to_utf8(model_.comment)}})));

    auto* grid = static_cast<QGridLayout*>(ui_.body->layout());
    QWidget* body = ui_.body;
    int line = 0;
    // Every widget put into the grid has to pass through keep, or it would survive the next load
    // and lie under the new rows.
    const auto keep = [&](QWidget* widget) {
        body_widgets_.emplace_back(widget);
        return widget;
    };
    const auto& rows = model_.rows;
    // A reason is shown once above the rows when there are at least two rows, none is editable and
    // all give the same reason. One editable row or one differing reason puts the reasons back
    // beside their own rows.
    bool shared = rows.size() > 1;
    for (const RuleRow& row : rows) {
        if (row.editable || row.reason != rows.front().reason) {
            shared = false;
            break;
        }
    }
    if (shared) {
        QLabel* reason = wrapping(body, REASON_COLOUR, 820);
        reason->setText(widgets::wrap_text(rows.front().reason));
        grid->addWidget(keep(reason), line++, 0, 1, 3);
    }
    const RuleRow* previous = nullptr;
    for (const RuleRow& row : rows) {
        // A new title starts when slot or position changes, so the rows of one call must be
        // adjacent. Positions 0, 0, 1 in one slot give two titles; 0, 1, 0 would give three.
        // `previous` points into model_.rows, which must not change during the loop.
        if (!previous || previous->slot != row.slot || previous->position != row.position) {
            // Without a matching call in the model the title falls back to the row's predicate.
            const CallRef* call = model_.call(row.slot, row.position);
            QLabel* title = widgets::plain_label(body, q(call ? call->label : text::to_utf8(row.predicate)));
            title->setFont(bold_font(10));
            title->setContentsMargins(0, line == 0 ? 0 : 8, 0, 0);
            grid->addWidget(keep(title), line++, 0, 1, 3);
        }
        previous = &row;
        QLabel* label = widgets::plain_label(body, q(row.label));
        label->setContentsMargins(14, 0, 10, 0);
        grid->addWidget(keep(label), line, 0);
        if (!row.editable) {
            grid->addWidget(keep(widgets::plain_label(body, q(row.shown))), line, 1, Qt::AlignLeft);
            // With a shared reason already at the top, repeating it here would only add noise.
            if (!shared) {
                QLabel* reason = wrapping(body, REASON_COLOUR, 520);
                reason->setText(widgets::wrap_text(row.reason));
                reason->setContentsMargins(8, 0, 0, 0);
                grid->addWidget(keep(reason), line, 2);
            }
            ++line;
            continue;
        }
        QWidget* input = nullptr;
        std::string hint;
        if (row.kind == trigger_rules::K_BOOL) {
            auto* box = new QCheckBox(body);
            // The initial value is set before the signal is connected, so building the row does
            // not start a refresh. The combo box and the entry below follow the same order.
            box->setChecked(std::get<bool>(row.initial));
            connect(box, &QCheckBox::toggled, this, [this] {
                if (!closed()) refresh_structure();
            });
            input = box;
        } else if (has_choices(row.kind)) {
            auto* box = new QComboBox(body);
            box->setEditable(false);
            int longest = 0;
            for (const auto& [display, value] : row.choices) {
                box->addItem(q(display));
                longest = std::max(longest, static_cast<int>(QString::fromStdString(display).size()));
            }
            // Two characters of slack are added and the result is held between 12 and 40: a
            // longest choice of 5 gives 12, one of 30 gives 32, one of 50 gives 40.
            box->setFixedWidth(char_width(box, std::clamp(longest + 2, 12, 40)));
            const int index = box->findText(q(std::get<std::string>(row.initial)));
            box->setCurrentIndex(index);
            // The handler swallows the wheel, so that scrolling through the rows cannot change a
            // value the pointer happens to pass over.
            _bind_owned(box, Sequence::of_event(QEvent::Wheel), [](QWidget*, QEvent*) { return true; });
            connect(box, &QComboBox::currentTextChanged, this, [this] {
                if (!closed()) refresh_structure();
            });
            input = box;
        } else {
            const QString key = form_key(row.ident());
            auto* entry = new QLineEdit(q(std::get<std::string>(row.initial)), body);
            entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 16 + 16);
            vars.emplace_back(key, entry);
            entries[key] = entry;
            // The history is tied to this entry and has to be disposed before the entry is
            // deleted, which is why load_model and destroy call dispose_histories first.
            entry_histories_.push_back(std::make_unique<entry_history::EntryHistory>(entry));
            connect(entry, &QLineEdit::textChanged, this, [this] {
                if (!closed()) refresh_structure();
            });
            const std::string range = range_text(row.low, row.high);
            // Kinds other than these three leave the hint empty and get no label in column 2.
            if (row.kind == trigger_rules::K_INT) hint = text("hint.int", {{"range", range}});
            if (row.kind == trigger_rules::K_DECIMAL)
                hint = text("hint.decimal", {{"range", range}, {"places", std::to_string(row.places)}});
            if (row.kind == trigger_rules::K_FLAG) hint = text("hint.flag");
            input = entry;
        }
        grid->addWidget(keep(input), line, 1, Qt::AlignLeft);
        if (!hint.empty()) {
            QLabel* hint_label = widgets::plain_label(body, q(hint));
            set_colour(hint_label, NOTE_COLOUR);
            hint_label->setContentsMargins(8, 0, 0, 0);
            grid->addWidget(keep(hint_label), line, 2);
        }
        // Only editable rows get here, as read-only ones have already continued. What raw_inputs
        // returns is therefore limited to values the user can change. The row is copied, the
        // widget merely referred to.
        inputs_[row.ident()] = Input{row, input};
        ++line;
    }
    if (rows.empty()) {
        QLabel* empty = widgets::plain_label(body, q(text("empty")));
        set_colour(empty, NOTE_COLOUR);
        grid->addWidget(keep(empty), line++, 0, 1, 3);
    }
    // A spacer row takes what is left, so the rows stay at the top.
    auto* spacer = new QWidget(body);
    grid->addWidget(keep(spacer), line, 0, 1, 3);
    // A grid layout never gives up rows, so the stretch of an earlier spacer stays behind. If the
    // last model ended at row 12 and this one ends at row 8, row 12 would still take half the free
    // height without this reset.
    for (int r = 0; r < grid->rowCount(); ++r) grid->setRowStretch(r, 0);
    grid->setRowStretch(line, 1);
    ui_.area->verticalScrollBar()->setValue(0);

    // targets_ runs parallel to the combo box: index 0 is the whole trigger and index i the call i
    // - 1. selected_target relies on this, so both lists must be filled together.
    targets_.assign(1, WHOLE_TRIGGER);
    {
        const QSignalBlocker block(ui_.targets);
        ui_.targets->clear();
        ui_.targets->addItem(q(text("whole")));
        for (const CallRef& call : model_.calls) {
            targets_.push_back(target_of(call));
            ui_.targets->addItem(q(call.label));
        }
        // A target that is absent from the new model, or no target at all, selects the whole
        // trigger.
        const auto found = select ? std::find(targets_.begin(), targets_.end(), *select) : targets_.end();
        ui_.targets->setCurrentIndex(found == targets_.end() ? 0 : static_cast<int>(found - targets_.begin()));
    }
    show_error({});
}

// Gives null for a read-only or unknown row, and also when the widget has been deleted.
QWidget* TriggerRulesDialog::input(const RowIdent& ident) const {
    const auto found = inputs_.find(ident);
    return found == inputs_.end() ? nullptr : found->second.widget.data();
}

// Empty when nothing is selected or the index lies outside targets_; refresh_structure then leaves
// all three structure buttons off.
std::optional<Target> TriggerRulesDialog::selected_target() const {
    const int index = ui_.targets->currentIndex();
    if (index < 0 || index >= static_cast<int>(targets_.size())) return std::nullopt;
    return targets_[static_cast<std::size_t>(index)];
}

// The widget's type decides the form of the value: a bool for a check box, the displayed text for
// a choice, the raw text for an entry. A deleted widget fails every cast and its row is left out.
RawInputs TriggerRulesDialog::raw_inputs() const {
    RawInputs out;
    for (const auto& [ident, input] : inputs_) {
        QWidget* widget = input.widget.data();
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            out.emplace(ident, box->isChecked());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            out.emplace(ident, combo->currentText().toStdString());
        } else if (auto* entry = qobject_cast<QLineEdit*>(widget)) {
            out.emplace(ident, entry->text().toStdString());
        }
    }
    return out;
}

bool TriggerRulesDialog::inputs_changed() const { return !changed_idents(model_, raw_inputs()).empty(); }

void TriggerRulesDialog::show_error(const std::string& message) { ui_.error->setText(widgets::wrap_text(message)); }

void TriggerRulesDialog::set_structure_note(const std::string& message) {
    ui_.structure_note->setText(widgets::wrap_text(message));
}

void TriggerRulesDialog::showEvent(QShowEvent* event) {
    FormDialog::showEvent(event);
    // Later shows must neither take the focus away from an input nor schedule another first probe.
    if (first_probe_) return;
    first_probe_ = true;
    // No input takes the focus when the dialog opens: the dialog itself
    // holds it (by click only, so Tab never stops on it).
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    // The short delay lets the window appear before the probe, which may block or run events,
    // begins.
    after(30, [this] { refresh_structure(); });
}

// Works out which structure buttons may be used for the selected target. It runs on every input
// change, so it has to be cheap: pending values end it before any probe, and answers already in
// the cache are not asked for again.
void TriggerRulesDialog::refresh_structure() {
    if (closed()) return;
    // A request made during a probe is only noted. However many arrive, they lead to one more run
    // afterwards, and plans_ stays unchanged while the probe is out.
    if (probing_) {
        again_ = true;
        return;
    }
    // Cached answers hold for one state of the rule, identified by expected_text; once that text
    // differs, all of them are dropped.
    if (!cache_text_ || !(*cache_text_ == model_.expected_text)) {
        cache_.clear();
        cache_text_ = model_.expected_text;
    }
    const std::optional<Target> target = selected_target();
    plans_.clear();
    enabled_.clear();
    if (!target) {
        update_controls();
        return;
    }
    for (const StructureButton kind : KINDS) {
        plans_[kind] = structure_edit(model_, target->scope, target->slot, target->position, kind);
        // Each button starts as off and is turned on only by an empty code from the probe, so an
        // early return leaves it disabled.
        enabled_[kind] = false;
    }
    // A structure edit would reload the rows and discard the typed values, so it has to wait until
    // they are applied or put back.
    if (inputs_changed()) {
        set_structure_note(text("pending_values"));
        update_controls();
        return;
    }
    std::vector<StructureButton> missing;
    for (const StructureButton kind : KINDS)
        if (plans_[kind].first && !cache_.contains({*target, kind})) missing.push_back(kind);
    if (!missing.empty()) {
        const QPointer<TriggerRulesDialog> self(this);
        const auto codes = probe_kinds(*target, missing);
        if (self.isNull() || closed()) return;
        // The selection or an input changed during the probe, so these answers may be for the
        // wrong target. The flag is cleared before the new run, or that run would repeat itself.
        if (again_) {
            again_ = false;
            refresh_structure();
            return;
        }
        // A busy or failed probe has already set its own note or retry; going on would overwrite
        // that note with an empty one.
        if (!codes) {
            update_controls();
            return;
        }
    }
    // Buttons refused with the same code share a line. If delete gets code A and both moves get
    // code B, the note has two lines: the delete label with A's reason, then the two move labels
    // joined by "・" with B's reason.
    std::vector<std::pair<std::string, std::string>> refused;  // code, labels
    for (const StructureButton kind : KINDS) {
        if (!plans_[kind].first) continue;
        const auto found = cache_.find({*target, kind});
        if (found == cache_.end()) continue;
        // An empty code means that the edit is allowed.
        if (found->second.empty()) {
            enabled_[kind] = true;
            continue;
        }
        const std::string label = text(to_text(kind));
        auto line = std::find_if(refused.begin(), refused.end(), [&](const auto& r) { return r.first == found->second; });
        if (line == refused.end()) {
            refused.emplace_back(found->second, label);
        } else {
            line->second += "・" + label;
        }
    }
    std::string note;
    for (const auto& [code, labels] : refused) {
        if (!note.empty()) note += "\n";
        note += labels + ": " + reason_text(code);
    }
    set_structure_note(note);
    update_controls();
}

// Asks probe_ about the given kinds and caches the answers under the target. An empty result means
// there is nothing to use: the dialog is gone or closed, the host was busy, or the probe failed.
// Each kind must have a planned edit in plans_, which the caller ensures when it collects them.
std::optional<std::vector<std::string>> TriggerRulesDialog::probe_kinds(const Target& target,
                                                                        const std::vector<StructureButton>& kinds) {
    set_structure_note(text("probing"));
    // Set before the controls are updated, because update_controls reads it to turn them off for
    // the wait.
    probing_ = true;
    update_controls();
    std::vector<StructureEdit> edits;
    for (const StructureButton kind : kinds) edits.push_back(*plans_[kind].first);
    enum class Outcome { codes, busy, failed } outcome = Outcome::codes;
    std::vector<std::string> codes;
    std::string failure;
    const QPointer<TriggerRulesDialog> self(this);
    try {
        codes = probe_(edits, model_.expected_text);
    } catch (const HostBusyError&) {
        outcome = Outcome::busy;
    } catch (const std::exception& e) {
        outcome = Outcome::failed;
        failure = refusal_text(e);
    }
    // This check precedes the first use of a member; the outcome and the codes are locals and
    // outlive the dialog.
    if (self.isNull()) return std::nullopt;
    probing_ = false;
    if (closed()) return std::nullopt;
    // Codes are matched to kinds by index, so a different count cannot be assigned to buttons and
    // is treated as a failure.
    if (outcome == Outcome::codes && codes.size() != edits.size()) {
        outcome = Outcome::failed;
        failure = text("probe_failed");
    }
    if (outcome == Outcome::busy) {
        // A busy host is asked again after RETRY_MS, at most RETRY_LIMIT times in a row. The count
        // returns to zero only when a probe succeeds, so a host that stays busy ends in the
        // failure note instead of endless retries.
        if (retry_count_ < RETRY_LIMIT) {
            ++retry_count_;
            after(RETRY_MS, [this] { refresh_structure(); });
        } else {
            set_structure_note(text("probe_failed"));
        }
        update_controls();
        return std::nullopt;
    }
    if (outcome == Outcome::failed) {
        set_structure_note(failure);
        update_controls();
        return std::nullopt;
    }
    retry_count_ = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) cache_[{target, kinds[i]}] = codes[i];
    return codes;
}

// Brings all six controls in line with busy_, probing_ and the inputs. Each change of those flags
// has to be followed by a call, unless the dialog is closing.
void TriggerRulesDialog::update_controls() {
    if (closed()) return;
    const bool waiting = busy_ || probing_;
    // A control a wait turns off would hand the keyboard on to the next input
    // of the dialog (the first argument entry, its text selected, where the
    // next key or Return would land): while it waits the dialog itself holds
    // the keyboard, and gives it back when the wait ends.
    if (waiting) {
        QWidget* focused = focusWidget();
        // Exactly the controls disabled below; an argument entry is not among them, so the user
        // can go on typing during a probe.
        const std::array<QWidget*, 6> waiting_controls{ui_.apply, ui_.targets, ui_.close,
                                                       ui_.delete_, ui_.up, ui_.down};
        if (focused != nullptr && focused != this &&
            std::find(waiting_controls.begin(), waiting_controls.end(), focused) != waiting_controls.end()) {
            held_focus_ = focused;
            setFocus(Qt::OtherFocusReason);
        }
    }
    ui_.apply->setEnabled(!waiting);
    ui_.targets->setEnabled(!waiting);
    ui_.close->setEnabled(!waiting);
    // Read afresh here, so that the structure buttons also go off when values are edited after
    // their probe was answered.
    const bool pending = inputs_changed();
    const auto enabled = [&](StructureButton kind) {
        const auto found = enabled_.find(kind);
        return !waiting && !pending && found != enabled_.end() && found->second;
    };
    ui_.delete_->setEnabled(enabled(StructureButton::delete_));
    ui_.up->setEnabled(enabled(StructureButton::up));
    ui_.down->setEnabled(enabled(StructureButton::down));
    if (waiting || held_focus_.isNull()) return;
    // Back where it was, unless the user put it elsewhere meanwhile; a
    // structure button the new place of its call turned off (the last call
    // moved down) hands it to the structure choice.
    const QPointer<QWidget> back = held_focus_;
    held_focus_.clear();
    // Focus on an input means that the user moved there during the wait, and it stays there.
    if (focusWidget() != this && focusWidget() != nullptr) return;
    if (back->isEnabled() && back->isVisibleTo(this)) {
        back->setFocus(Qt::OtherFocusReason);
    } else if (ui_.targets->isEnabled()) {
        ui_.targets->setFocus(Qt::OtherFocusReason);
    }
}

// Runs one allowed structure edit. The guards repeat what the button states express, so a call
// that does not come from an enabled button has no effect either.
void TriggerRulesDialog::structure_action(StructureButton kind) {
    if (closed() || busy_ || probing_ || inputs_changed()) return;
    const auto allowed = enabled_.find(kind);
    if (allowed == enabled_.end() || !allowed->second) return;
    // A copy, because refresh_structure checks probing_ but not busy_ and could rebuild plans_
    // while structure_ runs.
    const auto plan = plans_[kind];
    if (!plan.first) return;
    busy_ = true;
    update_controls();
    std::optional<RulesModel> next;
    bool refused = false;
    const QPointer<TriggerRulesDialog> self(this);
    try {
        next = structure_(*plan.first, model_.expected_text, plan.second);
    } catch (const std::exception& e) {
        refused = true;
        // The text is shown inside the handler while the exception is alive, but only if the
        // dialog still exists and is open.
        if (!self.isNull() && !closed()) show_error(refusal_text(e));
    }
    if (self.isNull()) return;
    busy_ = false;
    if (closed()) return;
    if (refused) {
        update_controls();
        refresh_structure();
        return;
    }
    // The second part of the plan tells whether the dialog stays open on a new model. When it is
    // false there is nothing left to show and the dialog finishes.
    if (!plan.second) {
        _finish(true);
        return;
    }
    if (!next) {
        show_error(text("failed"));
        update_controls();
        return;
    }
    const StructureEdit& edit = *plan.first;
    // The whole trigger is selected after an edit unless a single call was moved. In that case the
    // selection follows the call: one moved from position 2 to 1 is selected at position 1 of the
    // same slot.
    std::optional<Target> select = WHOLE_TRIGGER;
    if (edit.kind == trigger_rules::StructureKind::move && edit.scope != StructureScope::trigger) {
        // The list still shows the old place, since load_model has not run yet, and it was
        // disabled during the edit, so the selection is the call that was moved.
        const Target current = *selected_target();
        select = Target{current.scope, current.slot, edit.target};
    }
    load_model(*next, select);
    // Comes after load_model, which clears the error line, and before the refresh, which writes to
    // the structure note instead.
    show_error(text("structure_applied"));
    refresh_structure();
}

// Checks all inputs and submits only the changed values. It is refused during a probe as well, so
// Return in an entry does nothing until the answer is there.
void TriggerRulesDialog::apply() {
    if (closed() || busy_ || probing_) return;
    const auto [changes, errors] = changes_for(model_, raw_inputs());
    if (!errors.empty()) {
        // Only the first error is reported, and its input takes the focus; the rest come up one at
        // a time on later attempts.
        const auto& [ident, message] = errors.front();
        const RuleRow* row = model_.row(ident);
        const CallRef* call = row ? model_.call(row->slot, row->position) : nullptr;
        // The place is named by the call's label, by the predicate when there is no such call, and
        // left empty when the row itself is unknown.
        const std::string where = call ? call->label : row ? text::to_utf8(row->predicate) : std::string();
        show_error(where + " の " + (row ? row->label : std::string()) + ": " + message);
        if (QWidget* widget = input(ident)) widget->setFocus();
        return;
    }
    if (changes.empty()) {
        show_error(text("no_change"));
        return;
    }
    // Set before submit_ runs, so that events handled during the call cannot start a second apply
    // or close the dialog through cancel.
    busy_ = true;
    update_controls();
    std::optional<std::size_t> count;
    bool refused = false;
    const QPointer<TriggerRulesDialog> self(this);
    try {
        count = submit_(changes, model_.expected_text);
    } catch (const std::exception& e) {
        refused = true;
        if (!self.isNull() && !closed()) show_error(refusal_text(e));
    }
    if (self.isNull()) return;
    busy_ = false;
    if (closed()) return;
    // After a refusal the inputs keep their values, so the user can correct them and apply again.
    if (refused) {
        update_controls();
        return;
    }
    // No count and a count of zero are treated alike: nothing was written, and the dialog stays
    // open.
    if (!count || *count == 0) {
        show_error(text("no_change"));
        update_controls();
        return;
    }
    _finish(*count);
}

void TriggerRulesDialog::dispose_histories() {
    for (auto& history : entry_histories_) history->dispose();
    entry_histories_.clear();
}

// While a callback is running the request is dropped, not remembered; the user has to close again
// afterwards.
void TriggerRulesDialog::cancel() {
    if (busy_ || probing_) return;
    FormDialog::cancel();
}

void TriggerRulesDialog::destroy() {
    // The inputs and histories are released before the base class teardown, while the entries they
    // refer to can still exist.
    inputs_.clear();
    dispose_histories();
    FormDialog::destroy();
}

form_dialog::DialogOutcome show_trigger_rules_dialog(QWidget* parent, RulesDialogArgs args) {
    auto* dialog = new TriggerRulesDialog(parent, std::move(args));
    return form_dialog::_run_modal(dialog);
}

}  // namespace quorvane::trigger_rules_dialog
