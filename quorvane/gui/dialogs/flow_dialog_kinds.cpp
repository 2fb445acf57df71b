// The unit remove, unit add, unit rename, start move and trigger message
// text dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextOption>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::flow_dialog {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString utf8_text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Code points above U+FFFF become surrogate pairs, so the QString can be longer than the Text.
QString from_mission(const Text& text) { return QString::fromStdU32String(text); }

// Tries text, then a whole number, then the plain number. A text key "1" and the integer key 1
// both read 1, so the label is for display and for comparing entries; edits are handed the LuaKey
// itself.
QString key_label(const lua::LuaKey& key) {
    if (key.is_text()) return from_mission(key.text());
    if (const auto integer = key.as_int64()) return QString::number(*integer);
    return QString::number(key.number());
}

// About `chars` average characters of the widget's font.
int char_width(const QWidget* widget, int chars) {
    // Measured on the digit 0: with a 7 pixel digit, 46 characters give 7 * 46 + 16 = 338 pixels.
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 16;
}

// Walks up from the widget through its parents and stops at the dialog, which is not tested
// itself. This way a child of a Kind widget, such as its viewport, counts as inside. A null focus
// gives false.
template <class Kind>
bool focus_inside(const QWidget* widget, const QWidget* dialog) {
    for (const QWidget* w = widget; w != nullptr && w != dialog; w = w->parentWidget())
        if (qobject_cast<const Kind*>(w)) return true;
    return false;
}

// The lines the unit removal's preview keeps room for.
constexpr int UNIT_REMOVE_PREVIEW_LINES = 3;

// Joins the labels in the order given, so keys 1 and 3 give "1,3"; no keys give an empty string.
QString key_list(const std::vector<lua::LuaKey>& keys) {
    QStringList parts;
    for (const lua::LuaKey& key : keys) parts << key_label(key);
    return parts.join(QLatin1Char(','));
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit remove

UnitRemoveDialog::UnitRemoveDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector,
                                   const QString& group_name, std::vector<UnitChoice> choices, Preview preview,
                                   Apply apply)
    : FlowDialog(std::move(window), std::move(origin), utf8_text(text_of(CRUD_TEXT, "unit_remove_title")),
                 utf8_text(text_of(CRUD_TEXT, "unit_remove_apply"))),
      selector_(std::move(selector)),
      choices_(std::move(choices)),
      read_preview_(std::move(preview)),
      apply_(std::move(apply)) {
    const QString pick = utf8_text(text_of(CRUD_TEXT, "unit_remove_pick"));
    grid_->addWidget(_label(group_name + QStringLiteral(" — ") + pick, {}, true), 0, 0, 1, 2);
    list_ = new QListWidget(body());
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items are added in the order of choices_, so a row number is also an index into it. chosen()
    // relies on that; sorting or filtering the list would remove the wrong units.
    for (const UnitChoice& choice : choices_)
        list_->addItem(key_label(choice.key) + QStringLiteral(" · ") +
                       (choice.name ? from_mission(*choice.name) : QStringLiteral("（名前なし）")) +
                       QStringLiteral(" · ") + (choice.type ? from_mission(*choice.type) : QStringLiteral("—")));
    // Two units still get 3 rows, seven get 7, and forty get 10 with the rest reached by
    // scrolling.
    const int rows = std::clamp(static_cast<int>(choices_.size()), 3, 10);
    list_->setFixedWidth(char_width(list_, 46));
    // With a font 16 pixels high and 3 rows this is 16 * 3 + 4 * 3 + 8 = 68 pixels.
    list_->setFixedHeight(list_->fontMetrics().height() * rows + 4 * rows + 8);
    grid_->addWidget(list_, 1, 0, 1, 2);
    detail_ = _label(pick, WARN_COLOUR);
    // The preview keeps from the start the room of the lines a chosen unit
    // brings (the count, and the group's position following the new first
    // unit), and the acknowledgement its room while hidden, so choosing a
    // unit moves no button under the pointer; a longer preview still grows
    // the dialog.
    detail_->setMinimumHeight(widgets::lines_height(*detail_, UNIT_REMOVE_PREVIEW_LINES));
    grid_->addWidget(detail_, 2, 0, 1, 2);
    ack_ = new QCheckBox(utf8_text(text_of(CRUD_TEXT, "name_ack")), body());
    QSizePolicy kept = ack_->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    ack_->setSizePolicy(kept);
    ack_->setVisible(false);
    grid_->addWidget(ack_, 3, 0, 1, 2);
    // The tick is part of what _ready tests, so the apply button has to be judged again on each
    // toggle.
    connect(ack_, &QCheckBox::toggled, this, [this] { _refresh_apply(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { selection_changed(); });
    _place_footer(4);
    list_->setFocus();
    // Nothing is selected or ticked yet, so the recorded state is "|0". This has to run in the
    // kind's constructor: a virtual call from the base constructor would not reach this class's
    // _entered.
    _opened();
}

// Goes by row rather than by the order of clicking: choosing the third unit and then the first
// gives the first unit's key first.
std::vector<lua::LuaKey> UnitRemoveDialog::chosen() const {
    std::vector<lua::LuaKey> keys;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected()) keys.push_back(choices_.at(static_cast<std::size_t>(row)).key);
    return keys;
}

// Rebuilds the preview for the current selection, then the text, the acknowledgement box and the
// apply button from it. The last two depend on preview_, so they are updated at the end on every
// path, refusal included.
void UnitRemoveDialog::selection_changed() {
    // The list is off while the removal runs: the editor belongs to the job.
    if (closed() || pending()) return;
    // Cleared before the new one is read: if read_preview_ throws, preview_ stays empty and _ready
    // is false, instead of the previous selection's preview still allowing apply.
    preview_.reset();
    const std::vector<lua::LuaKey> keys = chosen();
    if (keys.empty()) {
        _set_text(detail_, utf8_text(text_of(CRUD_TEXT, "unit_remove_pick")));
    } else {
        try {
            preview_ = read_preview_(keys);
            // The count comes first, then what refuses the removal, then the references, then what
            // follows from it; the last three groups may add nothing.
            std::vector<std::string> lines = {
                text_of(CRUD_TEXT, "unit_remove_count", {{"count", std::to_string(preview_->unit_count)}})};
            for (std::string& line : refusal_lines(*preview_)) lines.push_back(std::move(line));
            for (std::string& line : reference_lines(*preview_)) lines.push_back(std::move(line));
            for (std::string& line : follow_lines(*preview_)) lines.push_back(std::move(line));
            _set_text(detail_, utf8_text(joined_lines(lines)));
        } catch (const editor::EditorError& refused) {
            // A refusal by the core is an ordinary outcome here: it is shown in place of the
            // preview and the user can go on selecting.
            _set_text(detail_, utf8_text(text_of(
                CRUD_TEXT, "unit_remove_refused", {{"reason", form_dialog::_bounded(gui::_crud_refusal_text(refused), 400)}})));
        }
    }
    // The box shows only when ticking it can make a difference, that is when the removal is
    // possible and waits for the acknowledgement.
    ack_->setVisible(preview_ && preview_->deletable() && preview_->needs_acknowledgement());
    _refresh_apply();
}

// Units 1 and 3 with the box ticked give "1,3|1". A change of either part makes closing ask the
// discard question.
QString UnitRemoveDialog::_entered() const {
    return key_list(chosen()) + (ack_->isChecked() ? QStringLiteral("|1") : QStringLiteral("|0"));
}

// Return closes instead of applying, wherever the focus is, so a stray key press does not start a
// removal. With units selected, request_close still asks first.
bool UnitRemoveDialog::_return_key(QWidget*) {
    request_close();
    return true;
}

// The first test also guards the others: preview_ is empty with no selection and after a refusal.
// The tick counts only when the preview asks for it.
bool UnitRemoveDialog::_ready() const {
    return preview_ && preview_->deletable() && (!preview_->needs_acknowledgement() || ack_->isChecked());
}

// Keeps the selection as it was sent while the job runs, so after a failure the user finds the
// same units chosen.
void UnitRemoveDialog::_pending_changed(bool pending) { list_->setEnabled(!pending); }

void UnitRemoveDialog::apply() {
    if (pending() || closed()) return;
    const std::vector<lua::LuaKey> keys = chosen();
    if (keys.empty()) {
        // Checked before _ready, which is also false for an empty selection, so that a call with
        // nothing chosen gets an answer instead of silence.
        fail(utf8_text(text_of(CRUD_TEXT, "unit_remove_pick")));
        return;
    }
    if (!_ready()) return;
    // _ready has just shown that preview_ holds a value. The tick is passed on only if this
    // preview asks for it, so one left from an earlier selection does not count as an
    // acknowledgement. The dialog stays open; the host ends it through finish or fail.
    apply_(*this, selector_, keys, preview_->needs_acknowledgement() && ack_->isChecked());
}

// ---------------------------------------------------------------------------
// Unit add

UnitAddDialog::UnitAddDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector,
                             const QString& group_name, crud::UnitAddPreview preview, Apply apply)
    : FlowDialog(std::move(window), std::move(origin), utf8_text(text_of(CRUD_TEXT, "unit_add_title")),
                 utf8_text(text_of(CRUD_TEXT, "unit_add_apply"))),
      selector_(std::move(selector)),
      preview_(std::move(preview)),
      apply_(std::move(apply)) {
    grid_->addWidget(_label(group_name, {}, true), 0, 0, 1, 2);
    // A group that cannot take units still gets the dialog, with the reason where the hint would
    // stand and apply held off by _ready.
    const QString hint =
        preview_.eligible
            ? utf8_text(text_of(CRUD_TEXT, "unit_add_hint"))
            : utf8_text(text_of(CRUD_TEXT, "unit_add_refused",
                                {{"reason", form_dialog::_bounded(gui::_crud_refusal_text(preview_.reason), 400)}}));
    grid_->addWidget(_label(hint, NOTE_COLOUR), 1, 0, 1, 2);
    auto* row = new QHBoxLayout();
    row->addWidget(
        _label(utf8_text(text_of(CRUD_TEXT, "unit_add_count", {{"max", std::to_string(crud::MAX_ADDED_UNITS)}})), {},
               false, 0));
    count_ = new QSpinBox(body());
    // The spin box keeps the count within 1 and MAX_ADDED_UNITS, the same limit its label names.
    count_->setRange(1, static_cast<int>(crud::MAX_ADDED_UNITS));
    count_->setValue(1);
    count_->setFixedWidth(char_width(count_, 6) + 20);
    _ignore_wheel(count_);
    row->addSpacing(8);
    row->addWidget(count_);
    row->addStretch(1);
    grid_->addLayout(row, 2, 0, 1, 2);
    _place_footer(3);
    count_->setFocus();
    _opened();
}

// The count is handed over as the text shown in the box, not as a number; the host has to read it.
QString UnitAddDialog::count_text() const { return count_->text(); }

QString UnitAddDialog::_entered() const { return count_text(); }

// Settled at opening: the eligibility does not depend on the count, so nothing here has to refresh
// the button when the count changes.
bool UnitAddDialog::_ready() const { return preview_.eligible; }

void UnitAddDialog::apply() {
    if (pending() || closed() || !preview_.eligible) return;
    apply_(*this, selector_, count_text());
}

// ---------------------------------------------------------------------------
// Unit rename

UnitRenameDialog::UnitRenameDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector,
                                   const QString& group_name, std::vector<UnitChoice> choices, Apply apply)
    : FlowDialog(std::move(window), std::move(origin), utf8_text(text_of(UNIT_TEXT, "title")),
                 utf8_text(text_of(UNIT_TEXT, "apply"))),
      selector_(std::move(selector)),
      choices_(std::move(choices)),
      apply_(std::move(apply)) {
    grid_->addWidget(_label(group_name + utf8_text(text_of(UNIT_TEXT, "heading")), {}, true), 0, 0, 1, 2);
    grid_->addWidget(_label(utf8_text(text_of(UNIT_TEXT, "unit_label"))), 1, 0, 1, 2);
    units_ = new QComboBox(body());
    units_->setEditable(false);
    // As in the removal list, the box index is the index into choices_, and choice_changed and
    // apply look the unit up by it.
    for (const UnitChoice& choice : choices_)
        units_->addItem(key_label(choice.key) + QStringLiteral(" · ") +
                        (choice.name ? from_mission(*choice.name) : utf8_text(text_of(UNIT_TEXT, "unnamed"))));
    units_->setFixedWidth(char_width(units_, 38));
    _ignore_wheel(units_);
    grid_->addWidget(units_, 2, 0, 1, 2, Qt::AlignLeft);
    grid_->addWidget(_label(utf8_text(text_of(UNIT_TEXT, "name_label")), {}, false, 0), 3, 0);
    // remembered_ is the name the dialog itself last put into the entry. Comparing the entry with
    // it tells whether the user has typed something else.
    remembered_ = !choices_.empty() && choices_.front().name ? from_mission(*choices_.front().name) : QString();
    name_ = new QLineEdit(remembered_, body());
    name_->setFixedWidth(char_width(name_, 30));
    grid_->addWidget(name_, 3, 1, Qt::AlignLeft);
    grid_->addWidget(_label(utf8_text(text_of(UNIT_TEXT, "note")), NOTE_COLOUR), 4, 0, 1, 2);
    if (!choices_.empty()) units_->setCurrentIndex(0);
    // Connected only after the box is filled and its first unit chosen, so those index changes do
    // not run choice_changed.
    connect(units_, &QComboBox::currentIndexChanged, this, [this] { choice_changed(); });
    _place_footer(5);
    units_->setFocus();
    _opened();
}

// Lets the name entry follow the chosen unit until the user edits it. With units A1 and A2,
// switching to A2 replaces an untouched "A1" by "A2", but a typed "Lead" stays and is then meant
// for A2.
void UnitRenameDialog::choice_changed() {
    const int position = units_->currentIndex();
    if (position >= 0 && position < static_cast<int>(choices_.size()) && name_->text() == remembered_) {
        const UnitChoice& choice = choices_.at(static_cast<std::size_t>(position));
        // Updated together with the entry, and only then. After typing "Lead" over "A1",
        // remembered_ is still "A1", so typing "A1" again makes the entry follow the choice once
        // more.
        remembered_ = choice.name ? from_mission(*choice.name) : QString();
        name_->setText(remembered_);
    }
    // A message about the previous choice would mislead once another unit is chosen.
    if (error_label() != nullptr) error_label()->clear();
}

// The index is included so that choosing another unit counts as a change even when both units have
// the same name.
QString UnitRenameDialog::_entered() const {
    return QString::number(units_->currentIndex()) + QLatin1Char('|') + name_->text();
}

void UnitRenameDialog::apply() {
    if (pending() || closed()) return;
    const int position = units_->currentIndex();
    // The index is -1 when the group has no units to list.
    if (position < 0 || position >= static_cast<int>(choices_.size())) {
        fail(utf8_text(text_of(UNIT_TEXT, "pick")));
        return;
    }
    const UnitChoice& choice = choices_.at(static_cast<std::size_t>(position));
    // Passes the name the unit had at opening beside the new one; an unnamed unit gives nullopt,
    // which differs from an empty name. The new name goes out as typed, without trimming.
    apply_(*this, selector_, choice.key, choice.name, name_->text().toStdU32String());
}

// ---------------------------------------------------------------------------
// Start move

StartMoveDialog::StartMoveDialog(FlowWindow window, FlowOrigin origin, start_point::StartInfo info, Apply apply,
                                 std::optional<Text> group_name)
    : FlowDialog(std::move(window), std::move(origin), utf8_text(text_of(START_TEXT, "title")),
                 utf8_text(text_of(START_TEXT, "apply"))),
      info_(std::move(info)),
      apply_(std::move(apply)),
      name_(group_name ? std::move(*group_name) : info_.name) {
    // Rows are counted because two notes are optional. Without them the ETA note is in row 5 and
    // the footer starts at 6; with both, the footer starts at 8.
    int row = 0;
    grid_->addWidget(_label(from_mission(name_) + QStringLiteral("（") + utf8_text(info_.category) +
                                QStringLiteral("）"),
                            {}, true),
                     row++, 0, 1, 2);
    grid_->addWidget(_label(utf8_text(text_of(START_TEXT, "hint")), NOTE_COLOUR), row++, 0, 1, 2);
    // Captures row by reference, so each call moves the outer count on. Label and entry share a
    // row, hence the increment only at the second addWidget.
    const auto entry = [&](std::string_view label_key, const std::optional<decimal::Decimal>& value) {
        grid_->addWidget(_label(utf8_text(text_of(START_TEXT, label_key)), {}, false, 0), row, 0);
        auto* line = new QLineEdit(utf8_text(_plain(value)), body());
        line->setFixedWidth(char_width(line, 20));
        grid_->addWidget(line, row++, 1, Qt::AlignLeft);
        return line;
    };
    x_ = entry("x", info_.x);
    y_ = entry("y", info_.y);
    alt_ = entry("alt", info_.alt);
    // The altitude remains visible for reading but cannot be edited, and apply leaves it out.
    if (!info_.alt_coupled) {
        alt_->setEnabled(false);
        grid_->addWidget(_label(utf8_text(text_of(START_TEXT, "alt_locked")), WARN_COLOUR), row++, 0, 1, 2);
    }
    // The warning only decides whether the line appears; the text shown is the fixed one from
    // START_TEXT.
    if (!info_.warning.empty())
        grid_->addWidget(_label(utf8_text(text_of(START_TEXT, "warning")), WARN_COLOUR), row++, 0, 1, 2);
    grid_->addWidget(_label(utf8_text(text_of(START_TEXT, "eta")), NOTE_COLOUR), row++, 0, 1, 2);
    _place_footer(row);
    x_->setFocus();
    _opened();
}

// The three raw texts are compared, so rewriting 100 as 100.0 counts as a change.
QString StartMoveDialog::_entered() const {
    return x_->text() + QLatin1Char('|') + y_->text() + QLatin1Char('|') + alt_->text();
}

// Hands the coordinates over as typed, so the host has to parse them and report bad input through
// fail.
void StartMoveDialog::apply() {
    if (pending() || closed()) return;
    std::optional<QString> alt;
    const QString trimmed = alt_->text().trimmed();
    // nullopt means no altitude was given: the field is locked or blank. An entry of " 500 " is
    // sent as "500", and one of spaces only is sent as nullopt.
    if (info_.alt_coupled && !trimmed.isEmpty()) alt = trimmed;
    apply_(*this, x_->text(), y_->text(), alt);
}

// ---------------------------------------------------------------------------
// Trigger message text

TriggerTextDialog::TriggerTextDialog(FlowWindow window, FlowOrigin origin, trigger_edit::TriggerText record,
                                     Apply apply)
    : FlowDialog(std::move(window), std::move(origin), utf8_text(text_of(TRIGGER_TEXT, "edit_title")),
                 utf8_text(text_of(TRIGGER_TEXT, "edit_apply"))),
      record_(std::move(record)),
      apply_(std::move(apply)) {
    grid_->addWidget(_label(utf8_text(text_of(TRIGGER_TEXT, "edit_heading",
                                              {{"locale", record_.locale},
                                               {"rule", std::to_string(record_.rule_index)},
                                               {"action", std::to_string(record_.action_index)},
                                               {"predicate", text::to_utf8(record_.predicate)}})),
                            {}, true),
                     0, 0, 1, 2);
    grid_->addWidget(_label(utf8_text(text_of(TRIGGER_TEXT, "edit_hint")), NOTE_COLOUR), 1, 0, 1, 2);
    box_ = new QPlainTextEdit(body());
    // Set before the size below, which is measured from the box's own font.
    box_->setFont(theme::font(10));
    box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A record without text opens as an empty box, and from then on the two look alike.
    box_->setPlainText(record_.text ? from_mission(*record_.text) : QString());
    // Room for about eight lines: with a line spacing of 15 pixels the height is 15 * 8 + 12 =
    // 132.
    box_->setFixedSize(char_width(box_, 56), box_->fontMetrics().lineSpacing() * 8 + 12);
    grid_->addWidget(box_, 2, 0, 1, 2);
    // Plain Return belongs to the text here, so Ctrl+Return is the way to apply from inside the
    // box.
    _bind(box_, widgets::Sequence::of_key(QKeyCombination(Qt::ControlModifier, Qt::Key_Return)),
          [this](QWidget*, QEvent*) {
              this->apply();
              return true;
          });
    _place_footer(3);
    box_->setFocus();
    _opened();
}

// The opening value is read back from the box too, so anything the widget does to line ends on
// loading is not taken for an edit.
QString TriggerTextDialog::_entered() const { return box_->toPlainText(); }

// Returning false leaves the key to the text box, which starts a new line. The test covers the
// box's children as well; with the focus elsewhere the base class decides.
bool TriggerTextDialog::_return_key(QWidget* focus) {
    if (focus_inside<QPlainTextEdit>(focus, this)) return false;
    return FlowDialog::_return_key(focus);
}

void TriggerTextDialog::apply() {
    if (pending() || closed()) return;
    // The whole text is sent untrimmed, and an empty box is sent as an empty string instead of
    // being refused here.
    apply_(*this, box_->toPlainText());
}

}  // namespace quorvane::flow_dialog
