/*
 * Shows a form for placing a group, turns its fields into arguments for a submit callback, and
 * reports the result in the same window. The constructor builds the widgets, then settles the
 * fields that depend on the category, then probes the preview callback to learn which aircraft
 * categories can be offered. Later edits run through the same refresh methods, which share the
 * shown category, the set of available aircraft categories and the key of the last probe. Placing
 * validates the form, calls the callback and locks the inputs once that call has returned, so one
 * dialog places at most one group.
 */
#include "quorvane/gui/dialogs/placement_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::placement_dialog {

namespace {

using detail::is_aircraft;
using form_dialog::ERROR_COLOUR;
using form_dialog::HINT_COLOUR;
using form_dialog::SUCCESS_COLOUR;
using widgets::Sequence;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string u8(const QString& value) { return value.toStdString(); }

// Strips through Text rather than QString::trimmed, so what counts as blank is decided by the same
// unicode helpers that _type_changed uses.
std::string trimmed(const QString& value) {
    const Text typed = text::from_utf8(u8(value));
    return text::to_utf8(unicode::strip(typed));
}

// A separator is written only once the output holds something: "A" and "B" with ", " give "A, B",
// and an empty list gives an empty string.
std::string joined(const std::vector<Text>& values, std::string_view separator) {
    std::string out;
    for (const Text& value : values) {
        if (!out.empty()) out += separator;
        out += text::to_utf8(value);
    }
    return out;
}

// Sets two palette roles because labels paint with WindowText while text entries paint with Text,
// so one helper serves both kinds of widget.
void set_colour(QWidget* widget, std::string_view colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor(q(colour)));
    palette.setColor(QPalette::Text, QColor(q(colour)));
    widget->setPalette(palette);
}

// The width of `chars` average characters of the widget's font, as the
// toolkit sizes its entries and boxes.
int char_width(const QWidget* widget, int chars) {
    // The digit zero stands for the average character, and 24 pixels are added on top. With a zero
    // 8 pixels wide, 34 characters give 34 * 8 + 24 = 296.
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 24;
}

// A position's coordinate rounded to the nearest integer, halves to even.
// Beyond the range of a 64-bit integer it is written from the double itself.
QString rounded(double value) {
    // nearbyint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double nearest = std::nearbyint(value);
    // NaN and the infinities have no integer form, and casting them below would be undefined, so
    // they become "0".
    if (!std::isfinite(nearest)) return QStringLiteral("0");
    // The limit sits a little under the largest 64-bit integer, about 9.22e18, so the cast in the
    // next step cannot overflow.
    if (std::fabs(nearest) >= 9.0e18) return QString::number(nearest, 'f', 0);
    // Going through an integer also drops a negative zero: -0.4 rounds to -0.0 and is shown as
    // "0".
    return QString::number(static_cast<long long>(nearest));
}

}  // namespace

// args.types is moved into types_, so the country list is built from the members and not from
// args. Members are initialised in the order the class declares them, so types_ and catalog_ must
// stay declared before countries_.
GroupAddDialog::GroupAddDialog(QWidget* parent, GroupDialogArgs args)
    : FormDialog(parent, args.language, q(text("title", args.language))),
      types_(std::move(args.types)),
      type_catalog_(args.type_catalog),
      submit_(std::move(args.submit)),
      preview_(std::move(args.preview)),
      catalog_(args.catalog),
      countries_(country_choices(types_, catalog_)),
      category_codes_(ALL_CATEGORY_CODES.begin(), ALL_CATEGORY_CODES.end()),
      position_(args.position) {
    // The order matters. build() creates the widgets the other two calls write to,
    // _category_changed() hides or shows the aircraft rows and fills the type list, and
    // _refresh_air_support() then relabels the categories and records the one on show.
    build();
    _category_changed();
    _refresh_air_support();
    // Hiding rows and changing notes only posts layout requests. They are delivered now so that
    // the size hints read below describe the form as it will appear.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ui_.form->adjustSize();
    const int scroll = ui_.area->verticalScrollBar()->sizeHint().width();
    // Horizontal scrolling is off, so the area itself must be wide enough for the form and its
    // scroll bar. A form hint of 600 with a 15 pixel bar gives 617, and wide translations stop at
    // 900.
    ui_.area->setMinimumWidth(std::min(ui_.form->sizeHint().width() + scroll + 2, 900));
    ui_.side->setFocus();
}

std::string GroupAddDialog::tr_text(std::string_view key, const TextParams& params) const {
    return text(key, language(), params);
}

// Word wrap needs an upper width to wrap against, hence the maximum; callers pass a larger one for
// notes on their own row than for notes beside a field.
QLabel* GroupAddDialog::note_label(QWidget* parent, int wrap) {
    auto* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    set_colour(label, HINT_COLOUR);
    return label;
}

// Text and colour are set together because the same label may show a hint, an error or a success
// in turn, and an old colour would otherwise stay.
void GroupAddDialog::show_note(QLabel* label, const std::string& message, std::string_view colour) {
    label->setText(widgets::wrap_text(message));
    set_colour(label, colour);
}

void GroupAddDialog::build() {
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setColumnStretch(0, 1);
    outer->setRowStretch(0, 1);

    // Row 0: the scrolled form.
    auto* frame = new QFrame(this);
    auto* frame_layout = new QHBoxLayout(frame);
    frame_layout->setContentsMargins(8, 8, 8, 8);
    ui_.area = new QScrollArea(frame);
    ui_.area->setFrameShape(QFrame::NoFrame);
    ui_.area->setWidgetResizable(true);
    ui_.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.area->setMinimumHeight(340);
    ui_.area->setMaximumHeight(340);
    frame_layout->addWidget(ui_.area);
    outer->addWidget(frame, 0, 0);

    // The form starts without a parent; setWidget near the end of the form section hands it to the
    // scroll area, which then owns it.
    QWidget* form = ui_.form = new QWidget;
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 4, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Puts a label in column 0 of the current row. The row counter is captured by reference and is
    // not advanced here, so the caller must add one after both the label and its field are placed.
    const auto label_for = [&](std::string_view key) {
        auto* label = new QLabel(q(tr_text(key)), form);
        label->setContentsMargins(0, 2, 6, 2);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    // Wraps the widget in a holder in column 1. Without stretch, an empty stretch after the widget
    // lets it keep its own width. The holder is returned so that a caller can hide the margins
    // along with the widget.
    const auto field = [&](QWidget* widget, bool stretch) {
        auto* holder = new QWidget(form);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->addWidget(widget, stretch ? 1 : 0);
        if (!stretch) layout->addStretch(1);
        grid->addWidget(holder, row, 1);
        return holder;
    };
    const auto combo = [&](bool editable) {
        auto* box = new QComboBox(form);
        box->setEditable(editable);
        box->setMinimumWidth(char_width(box, 34));
        // Ties the width to a minimum content length, so a long type name added later does not
        // widen the form.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(20);
        box->setMaxVisibleItems(16);
        // Without this, pressing Return in an editable box would add the typed text to its list.
        if (editable) box->setInsertPolicy(QComboBox::NoInsert);
        return box;
    };

    // Side.
    label_for("side");
    ui_.side = combo(false);
    for (const std::string_view code : SIDE_CODES) ui_.side->addItem(q(tr_text("side." + std::string(code))));
    ui_.side->setCurrentIndex(0);
    field(ui_.side, true);
    ++row;
    // Country.
    label_for("country");
    ui_.country = combo(true);
    for (const CountryChoice& choice : countries_) ui_.country->addItem(q(choice.label(language())));
    if (!countries_.empty())
        ui_.country->setCurrentIndex(0);
    else
        ui_.country->setEditText(QString());
    field(ui_.country, true);
    ++row;
    // Category and its note.
    label_for("category");
    ui_.category = combo(false);
    // Items go in the order of category_codes_, because _category() turns the selected index back
    // into a code by position. _set_category_offer must refill the box in that same order.
    for (const std::string& code : category_codes_) ui_.category->addItem(q(_category_label(code)));
    ui_.category->setCurrentIndex(0);
    field(ui_.category, true);
    ++row;
    ui_.category_note = note_label(form, 400);
    ui_.category_note->setContentsMargins(0, 0, 0, 4);
    grid->addWidget(ui_.category_note, row++, 1);
    // Unit type and its note.
    label_for("unit_type");
    ui_.unit_type = combo(true);
    ui_.unit_type->setEditText(QString());
    field(ui_.unit_type, true);
    ++row;
    ui_.type_note = note_label(form, 400);
    ui_.type_note->setContentsMargins(0, 0, 0, 4);
    grid->addWidget(ui_.type_note, row++, 1);
    // Count, position, heading, name.
    label_for("count");
    ui_.count = _entry(form, "count", "1", 8);
    field(ui_.count, false);
    ui_.count_note = note_label(form, 300);
    // This note shares the row of its field, in column 2, so the row advances here and not after
    // the field. The category and type notes take a row of their own instead.
    grid->addWidget(ui_.count_note, row++, 2);
    label_for("x");
    // Without a given position both coordinates start at 0; otherwise they start at the rounded
    // values.
    ui_.x = _entry(form, "x", position_ ? rounded(position_->first) : QStringLiteral("0"), 16);
    field(ui_.x, false);
    ++row;
    label_for("y");
    ui_.y = _entry(form, "y", position_ ? rounded(position_->second) : QStringLiteral("0"), 16);
    field(ui_.y, false);
    ++row;
    label_for("heading");
    ui_.heading = _entry(form, "heading", "0", 10);
    field(ui_.heading, false);
    ++row;
    label_for("name");
    ui_.name = _entry(form, "name", "", 34);
    field(ui_.name, false);
    ++row;
    // Skill.
    label_for("skill");
    ui_.skill = combo(false);
    for (const std::string_view skill : placement::GROUND_SKILLS) ui_.skill->addItem(q(skill));
    ui_.skill->setCurrentIndex(0);
    field(ui_.skill, true);
    ui_.skill_note = note_label(form, 300);
    grid->addWidget(ui_.skill_note, row++, 2);
    // The aircraft rows.
    air_widgets_.push_back(label_for("altitude"));
    ui_.altitude = _entry(form, "altitude", q(AIR_PROBE_ALTITUDE), 16);
    air_widgets_.push_back(field(ui_.altitude, false));
    ++row;
    air_widgets_.push_back(label_for("alt_type"));
    ui_.alt_type = new QComboBox(form);
    for (const std::string_view alt_type : placement::AIR_ALT_TYPES) ui_.alt_type->addItem(q(alt_type));
    ui_.alt_type->setMinimumWidth(char_width(ui_.alt_type, 10));
    air_widgets_.push_back(field(ui_.alt_type, false));
    ++row;
    air_widgets_.push_back(label_for("speed"));
    ui_.speed = _entry(form, "speed", q(AIR_PROBE_SPEED), 12);
    air_widgets_.push_back(field(ui_.speed, false));
    ++row;
    ui_.air_preview = widgets::plain_label(form);
    ui_.air_preview->setWordWrap(true);
    ui_.air_preview->setMaximumWidth(460);
    ui_.air_preview->setContentsMargins(0, 2, 0, 4);
    set_colour(ui_.air_preview, SUCCESS_COLOUR);
    grid->addWidget(ui_.air_preview, row++, 0, 1, 3);
    air_widgets_.push_back(ui_.air_preview);
    // The unverified box.
    ui_.unverified = new QCheckBox(q(tr_text("unverified")), form);
    ui_.unverified->setContentsMargins(0, 6, 0, 2);
    grid->addWidget(ui_.unverified, row++, 0, 1, 3);
    // Static category.
    label_for("static_category");
    ui_.static_category = _entry(form, "static_category", "", 24);
    field(ui_.static_category, false);
    ui_.static_note = note_label(form, 300);
    grid->addWidget(ui_.static_note, row++, 2);
    // The empty row after the last one takes the spare height, which keeps the fields packed at
    // the top.
    grid->setRowStretch(row, 1);
    ui_.area->setWidget(form);
    new widgets::FormScroller(ui_.area);

    // Row 1: the message; row 2: the result text; row 3: the buttons.
    ui_.message = widgets::plain_label(this);
    ui_.message->setWordWrap(true);
    ui_.message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui_.message->setMaximumWidth(520 + 16);
    ui_.message->setContentsMargins(8, 0, 8, 0);
    outer->addWidget(ui_.message, 1, 0);
    ui_.result_text = new QPlainTextEdit(this);
    ui_.result_text->setReadOnly(true);
    // Keeps the result box out of the tab order and stops a click from moving the focus into it.
    ui_.result_text->setFocusPolicy(Qt::NoFocus);
    ui_.result_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.result_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetrics metrics = ui_.result_text->fontMetrics();
    // Nine lines of Japanese text, whose glyphs may come from a taller font.
    const int line = std::max(metrics.lineSpacing(), metrics.boundingRect(QStringLiteral("国g")).height() + 2);
    // Nine lines plus both frame edges and 8 pixels: a line height of 18 with a frame of 1 gives
    // 162 + 2 + 8 = 172.
    ui_.result_text->setFixedHeight(line * 9 + 2 * ui_.result_text->frameWidth() + 8);
    ui_.result_text->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 60 + 12);
    ui_.result_text->hide();
    auto* result_holder = new QWidget(this);
    auto* result_layout = new QHBoxLayout(result_holder);
    result_layout->setContentsMargins(8, 0, 8, 0);
    result_layout->addWidget(ui_.result_text);
    outer->addWidget(result_holder, 2, 0);
    auto* footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(8, 4, 8, 4);
    buttons->addStretch(1);
    ui_.apply = new QPushButton(q(tr_text("apply")), footer);
    ui_.cancel = new QPushButton(q(tr_text("cancel")), footer);
    buttons->addWidget(ui_.apply);
    buttons->addSpacing(4);
    buttons->addWidget(ui_.cancel);
    outer->addWidget(footer, 3, 0);

    // Everything listed here is disabled by _lock_inputs after a placement. An input left out
    // would stay editable once the group has been placed.
    inputs_ = {ui_.side,     ui_.country,  ui_.category, ui_.unit_type,  ui_.count,
               ui_.x,        ui_.y,        ui_.heading,  ui_.name,       ui_.skill,
               ui_.altitude, ui_.alt_type, ui_.speed,    ui_.unverified, ui_.static_category};
    // Registers the boxes under their field names; the line edits were given theirs through
    // _entry.
    for (const auto& [key, widget] : {std::pair<const char*, QWidget*>{"side", ui_.side},
                                      {"country", ui_.country},
                                      {"category", ui_.category},
                                      {"unit_type", ui_.unit_type},
                                      {"skill", ui_.skill},
                                      {"alt_type", ui_.alt_type},
                                      {"unverified", ui_.unverified}})
        entries[QString::fromLatin1(key)] = widget;

    // Events.
    connect(ui_.side, &QComboBox::activated, this, [this] { _air_inputs_changed(); });
    // activated fires when the user picks an item and not when code sets the index, so refilling a
    // box does not start a new probe.
    connect(ui_.country, &QComboBox::activated, this, [this] { _air_inputs_changed(); });
    connect(ui_.category, &QComboBox::activated, this, [this] { _category_selected(); });
    // This signal also fires on each keystroke, so it leads just to the note and tick box update.
    // The probe, which may call the preview many times, waits for a pick or for the focus to
    // leave.
    connect(ui_.unit_type, &QComboBox::editTextChanged, this, [this] { _type_changed(); });
    connect(ui_.unit_type, &QComboBox::activated, this, [this] { _air_inputs_changed(); });
    connect(ui_.alt_type, &QComboBox::activated, this, [this] { _refresh_air_preview(); });
    connect(ui_.unverified, &QCheckBox::toggled, this, [this] { _type_changed(); });
    connect(ui_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(ui_.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    const Sequence focus_out = Sequence::of_event(QEvent::FocusOut);
    const auto left = [](QEvent* event) {
        // Opening a box's list moves the focus to the list; that is no leaving.
        return static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason;
    };
    for (QComboBox* box : {ui_.country, ui_.unit_type})
        _bind_owned(box, focus_out, [this, left](QWidget*, QEvent* event) {
            if (left(event)) _air_inputs_changed();
            return false;
        });
    // These fields are not part of the probe key, so leaving one refreshes the preview alone and
    // leaves the category offer as it was.
    for (QLineEdit* entry : {ui_.count, ui_.x, ui_.y, ui_.heading, ui_.name, ui_.altitude, ui_.speed})
        _bind_owned(entry, focus_out, [this, left](QWidget*, QEvent* event) {
            if (left(event)) _refresh_air_preview();
            return false;
        });
    _bind_owned(this, Sequence::of_key(QKeyCombination(Qt::Key_Return)),
                [this](QWidget* target, QEvent*) { return _return_action(target, [this] { apply(); }); });
}

// ---------------------------------------------------------------------------
// Form values

FormValues GroupAddDialog::form_values() const {
    // Takes the text as typed, without trimming or checking; group_arguments does the validation.
    // A line edit that no longer exists counts as empty.
    FormValues values;
    for (const auto& [key, entry] : vars) values.set(u8(key), entry.isNull() ? std::string() : u8(entry->text()));
    const int side = ui_.side->currentIndex();
    // Side and category are passed as codes and not as the translated labels on screen. No
    // selection gives an empty string.
    values.set("side", side >= 0 && side < static_cast<int>(SIDE_CODES.size()) ? SIDE_CODES[side] : "");
    values.set("category", _category());
    values.set("country", u8(ui_.country->currentText()));
    values.set("unit_type", u8(ui_.unit_type->currentText()));
    values.set("skill", u8(ui_.skill->currentText()));
    values.set("alt_type", u8(ui_.alt_type->currentText()));
    values.unverified = ui_.unverified->isChecked();
    return values;
}

std::vector<std::pair<QString, QString>> GroupAddDialog::values() const {
    const FormValues form = form_values();
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [key, value] : form.texts) out.emplace_back(q(key), q(value));
    // The tick box is flattened to text as well, "1" when ticked and an empty string when not, so
    // the whole form can be held as pairs of strings.
    out.emplace_back(QStringLiteral("unverified"), form.unverified ? QStringLiteral("1") : QString());
    return out;
}

// Returns an empty string when nothing is selected, which the callers treat as no category.
std::string GroupAddDialog::_category() const {
    const int index = ui_.category->currentIndex();
    if (index < 0 || index >= static_cast<int>(category_codes_.size())) return {};
    return category_codes_[static_cast<std::size_t>(index)];
}

// True once the dialog is closed, while submit_ is running, and after a placement has locked the
// form. Probes and previews check it so that they do not call preview_ in those states.
bool GroupAddDialog::_frozen() const { return closed() || locked_ || submitting_; }

// ---------------------------------------------------------------------------
// Category and type

void GroupAddDialog::_category_changed() {
    const std::string category = _category();
    const bool aircraft = is_aircraft(category);
    const bool is_static = category == "static";
    {
        // Clearing the list also clears the edit text, so what the user typed is kept and put
        // back. Signals are blocked meanwhile, since _type_changed would otherwise judge the
        // half-filled states; it is called once at the end instead.
        const QString typed = ui_.unit_type->currentText();
        const QSignalBlocker block(ui_.unit_type);
        ui_.unit_type->clear();
        for (const Text& name : offered_type_names(types_, category, type_catalog_))
            ui_.unit_type->addItem(q(text::to_utf8(name)));
        // A box selects the first item added to an empty list. Dropping that selection keeps the
        // user's text from being replaced by a type that was not chosen.
        ui_.unit_type->setCurrentIndex(-1);
        ui_.unit_type->setEditText(typed);
    }
    ui_.count->setEnabled(!is_static);
    // A static group always has one unit, so an earlier count such as 4 is overwritten and the
    // field, disabled above, cannot change it back.
    if (is_static) ui_.count->setText(QStringLiteral("1"));
    show_note(ui_.count_note,
              is_static  ? tr_text("count.static")
              : aircraft ? tr_text("count.air")
                         : std::string(),
              HINT_COLOUR);
    ui_.skill->setEnabled(!is_static);
    show_note(ui_.skill_note, is_static ? tr_text("skill.static") : std::string(), HINT_COLOUR);
    for (const QPointer<QWidget>& widget : air_widgets_)
        if (!widget.isNull()) widget->setVisible(aircraft);
    _type_changed();
    _refresh_air_preview();
}

void GroupAddDialog::_type_changed() {
    const std::string category = _category();
    const bool aircraft = is_aircraft(category);
    const Text typed = text::from_utf8(u8(ui_.unit_type->currentText()));
    // Blank is tested first, so an empty field gets the hint to enter a type and is not reported
    // as unobserved.
    const bool blank = unicode::is_blank(typed);
    const bool observed = !blank && type_is_observed(types_, category, typed);
    if (blank)
        show_note(ui_.type_note, tr_text("type.empty"), HINT_COLOUR);
    else if (observed)
        show_note(ui_.type_note, tr_text("type.observed"), HINT_COLOUR);
    else
        show_note(ui_.type_note, tr_text(aircraft ? "type.aircraft_unobserved" : "type.unobserved"), HINT_COLOUR);
    // Confirmation is asked for only when a type has been typed, is not among the observed ones
    // and the category is not aircraft. An unobserved type under "static" enables the box; the
    // same text under an aircraft category leaves it off.
    const bool needed = !blank && !observed && !aircraft;
    {
        // setChecked emits toggled, which is connected to this very method, so the signal is
        // blocked to avoid running it again from inside itself.
        const QSignalBlocker block(ui_.unverified);
        if (needed) {
            ui_.unverified->setEnabled(true);
            ui_.unverified->setText(q(tr_text("unverified")));
        } else {
            ui_.unverified->setEnabled(false);
            // Unticks as well as disables, so a confirmation given for one type is not carried
            // over to the next. In the other branch the tick is left alone, since ticking the box
            // also runs this method.
            ui_.unverified->setChecked(false);
            ui_.unverified->setText(q(tr_text(aircraft   ? "unverified.aircraft"
                                              : observed ? "unverified.disabled"
                                                         : "unverified")));
        }
    }
    // The static category applies just to an unobserved type under "static"; in all other cases
    // the field is off and the note says so.
    const bool static_needed = needed && category == "static";
    ui_.static_category->setEnabled(static_needed);
    show_note(ui_.static_note, static_needed ? std::string() : tr_text("static_category.disabled"), HINT_COLOUR);
}

void GroupAddDialog::_category_selected() {
    const std::string code = _category();
    // The box still lists unavailable aircraft categories, so picking one has to be undone here.
    // The selection returns to the last accepted category, and the note puts the reasons from the
    // last probe after the message. Setting the index does not emit activated, so this does not
    // call itself.
    if (is_aircraft(code) && !available_air_.contains(code)) {
        const auto shown = std::find(category_codes_.begin(), category_codes_.end(), shown_category_);
        ui_.category->setCurrentIndex(static_cast<int>(shown - category_codes_.begin()));
        show_note(ui_.category_note, tr_text("category.undone") + "  " + category_note_text_, HINT_COLOUR);
        return;
    }
    // Recorded only after the check above, so that a refused pick has an accepted category to
    // return to.
    shown_category_ = code;
    _category_changed();
}

std::string GroupAddDialog::_category_label(std::string_view code) const {
    const std::string label = tr_text("category." + std::string(code));
    if (is_aircraft(code) && !available_air_.contains(std::string(code)))
        return tr_text("category.unavailable", {{"label", label}});
    return label;
}

// ---------------------------------------------------------------------------
// The aircraft support probe and preview

void GroupAddDialog::_air_inputs_changed() {
    // Support comes first because it may refill the category box that the preview reads. The
    // preview is refreshed even when the probe finds its key unchanged, since other fields may
    // have changed.
    _refresh_air_support();
    _refresh_air_preview();
}

void GroupAddDialog::_refresh_air_support() {
    if (_frozen()) return;
    const int side = ui_.side->currentIndex();
    // The probe depends on side, country and type, so these form the key. The two texts are
    // trimmed, so a trailing space does not count as a change.
    std::tuple<std::string, std::string, std::string> key{
        side >= 0 && side < static_cast<int>(SIDE_CODES.size()) ? std::string(SIDE_CODES[side]) : std::string(),
        trimmed(ui_.country->currentText()), trimmed(ui_.unit_type->currentText())};
    // Leaving a field without changing it ends here, which spares up to AIR_PROBE_LIMIT preview
    // calls for each aircraft category.
    if (air_key_ == key) return;
    air_key_ = std::move(key);
    available_air_.clear();
    std::vector<std::string> notes;
    for (const std::string_view category : AIRCRAFT_CODES) {
        const std::optional<std::string> note = _category_support(category);
        if (note)
            notes.push_back(*note);
        else
            available_air_.insert(std::string(category));
    }
    _set_category_offer(notes);
}

// Returns nothing when the category can be offered, and otherwise the sentence that explains the
// refusal. It tries observed types one after another through the preview until one is accepted.
std::optional<std::string> GroupAddDialog::_category_support(std::string_view category) {
    const std::string label = tr_text("category." + std::string(category));
    const auto refused = [&](const std::string& reason) {
        return std::optional<std::string>(tr_text("category.refused", {{"label", label}, {"reason", reason}}));
    };
    if (!preview_) return refused(tr_text("air.no_preview"));
    if (trimmed(ui_.country->currentText()).empty()) return refused(tr_text("air.need_input"));
    std::vector<Text> candidates = observed_type_names(types_, category);
    const Text typed = text::from_utf8(trimmed(ui_.unit_type->currentText()));
    const auto typed_at = std::find(candidates.begin(), candidates.end(), typed);
    // Moves the typed name to the front and keeps the order of the rest: A, B, C with C typed
    // becomes C, A, B. The user's own type is thus tried before the limit is reached, and its
    // refusal is the one quoted.
    if (typed_at != candidates.end()) std::rotate(candidates.begin(), typed_at, typed_at + 1);
    if (candidates.empty()) return refused(tr_text("air.none_observed"));
    const FormValues form = form_values();
    std::string first_reason;
    std::size_t tried = 0;
    for (const Text& candidate : candidates) {
        if (tried == AIR_PROBE_LIMIT) break;
        ++tried;
        GroupArguments args;
        try {
            args = group_arguments(air_probe_values(form, category, text::to_utf8(candidate)), types_);
        } catch (const FormError&) {
            return refused(tr_text("air.need_input"));
        }
        const CheckAnswer answer = _core_check(args);
        if (std::holds_alternative<std::monostate>(answer)) return refused(tr_text("air.check_unavailable"));
        if (const auto* failure = std::get_if<detail::CheckFailure>(&answer))
            return refused(tr_text("air.check_error", {{"detail", failure->detail}}));
        const auto& preview = std::get<placement::PlacementPreview>(answer);
        // One accepted type is enough to offer the category; the remaining candidates are not
        // tried.
        if (preview.ok()) return std::nullopt;
        const std::string sentence = refusal_sentence(*preview.refusal, language());
        // A refusal in this set is about the country and not the type, so further candidates would
        // meet the same answer.
        if (detail::COUNTRY_LEVEL_KEYS.contains(refusal_key(*preview.refusal))) return refused(sentence);
        if (first_reason.empty()) first_reason = sentence;
    }
    // Tells a search cut short by the limit from a complete one. With 12 candidates and a limit of
    // 5, the text would give a count of 5 and a total of 12.
    if (tried < candidates.size())
        return refused(tr_text("air.checked_partial", {{"count", std::to_string(tried)},
                                                       {"total", std::to_string(candidates.size())},
                                                       {"reason", first_reason}}));
    return refused(tr_text("air.checked", {{"count", std::to_string(tried)}, {"reason", first_reason}}));
}

// Reduces the preview call to three outcomes: an answer, a failure with its text, or monostate
// when there is no callback, the dialog is frozen or the callback gave no answer. Exceptions stop
// here, so the callers need no handler of their own.
GroupAddDialog::CheckAnswer GroupAddDialog::_core_check(const GroupArguments& args) {
    if (!preview_ || _frozen()) return std::monostate{};
    try {
        std::optional<placement::PlacementPreview> answer = preview_(args);
        if (!answer) return std::monostate{};
        return std::move(*answer);
    } catch (...) {
        return detail::CheckFailure{form_dialog::_current_error_text(300)};
    }
}

void GroupAddDialog::_set_category_offer(const std::vector<std::string>& notes) {
    const std::string current = _category();
    // Falls back to the last accepted category when nothing is selected. The current choice is
    // kept even if the probe has just found it unavailable; the note then gives the reason.
    const std::string keep = current.empty() ? shown_category_ : current;
    {
        // The labels depend on available_air_, so the whole list is rebuilt after a probe.
        // Blocking signals hides the short time in which the box is empty.
        const QSignalBlocker block(ui_.category);
        ui_.category->clear();
        for (const std::string& code : category_codes_) ui_.category->addItem(q(_category_label(code)));
        const auto at = std::find(category_codes_.begin(), category_codes_.end(), keep);
        ui_.category->setCurrentIndex(static_cast<int>(at - category_codes_.begin()));
    }
    shown_category_ = keep;
    category_note_text_.clear();
    for (const std::string& note : notes) category_note_text_ += (category_note_text_.empty() ? "" : "  ") + note;
    show_note(ui_.category_note, category_note_text_, HINT_COLOUR);
}

void GroupAddDialog::_refresh_air_preview() {
    if (!is_aircraft(_category()) || _frozen()) {
        // Clears the text so that a preview made for an earlier category or state does not linger.
        ui_.air_preview->clear();
        return;
    }
    GroupArguments args;
    try {
        args = group_arguments(form_values(), types_);
    } catch (const FormError&) {
        // An incomplete form is normal while the user is still typing, so the preview just goes
        // blank. The error itself is shown when apply() validates the same values.
        ui_.air_preview->clear();
        return;
    }
    if (!preview_) {
        show_note(ui_.air_preview, tr_text("air.no_preview"), HINT_COLOUR);
        return;
    }
    const CheckAnswer answer = _core_check(args);
    if (std::holds_alternative<std::monostate>(answer)) {
        show_note(ui_.air_preview, tr_text("air.check_unavailable"), HINT_COLOUR);
        return;
    }
    if (const auto* failure = std::get_if<detail::CheckFailure>(&answer)) {
        show_note(ui_.air_preview, tr_text("air.check_error", {{"detail", failure->detail}}), ERROR_COLOUR);
        return;
    }
    const auto& preview = std::get<placement::PlacementPreview>(answer);
    if (!preview.ok()) {
        show_note(ui_.air_preview,
                  tr_text("air.preview_refused", {{"reason", refusal_sentence(*preview.refusal, language())}}),
                  ERROR_COLOUR);
        return;
    }
    const std::string lines = tr_text("air.preview", {{"callsigns", joined(preview.callsigns, ", ")},
                                                      {"onboard", joined(preview.onboard_nums, ", ")},
                                                      {"count", std::to_string(preview.unit_ids.size())}}) +
                              "\n" + provenance_text(preview.type_provenance, language()) + "\n" +
                              tr_text("air.copied");
    show_note(ui_.air_preview, lines, SUCCESS_COLOUR);
}

// ---------------------------------------------------------------------------
// Placing

void GroupAddDialog::focus_form_field(const std::string& field) {
    // The tick box is focused directly; other names go through _focus_field.
    if (field == "unverified") {
        ui_.unverified->setFocus();
        return;
    }
    _focus_field(q(field));
}

std::any GroupAddDialog::apply() {
    if (closed() || locked_ || submitting_) return {};
    GroupArguments args;
    try {
        args = group_arguments(form_values(), types_);
    } catch (const FormError& error) {
        // Nothing has been submitted at this point. The form stays open with the focus on the
        // field at fault.
        show_message(error.message(language()), true);
        focus_form_field(error.field());
        return {};
    }
    // submit_ may lead to this dialog being destroyed. The guarded pointer turns null in that case
    // and is checked before any member is touched, in both handlers and after a normal return.
    QPointer<GroupAddDialog> alive(this);
    std::any value;
    // While this is set, a second apply() and cancel() return at once and no preview is started,
    // even if submit_ lets events be handled.
    submitting_ = true;
    try {
        value = submit_(args);
    } catch (const editor::EditorError& error) {
        if (alive.isNull()) return {};
        // A refusal releases the flag without locking, so the user can correct the form and try
        // again.
        submitting_ = false;
        show_message(explain_group_refusal(error.what(), language()), true);
        return {};
    } catch (...) {
        if (alive.isNull()) return {};
        submitting_ = false;
        show_message(tr_text("unknown") + form_dialog::_current_error_text(300), true);
        return {};
    }
    // The dialog is gone but the placement went through, so its result still reaches the caller.
    if (alive.isNull()) return value;
    submitting_ = false;
    // A normal return locks the form whatever the result holds, so the same group cannot be
    // submitted twice from this dialog.
    locked_ = true;
    set_applied(value);
    // The pointer form of any_cast gives null for another type instead of throwing, which leads to
    // the message about an unknown result.
    if (const auto* placed = std::any_cast<placement::PlacedGroup>(&value)) {
        placed_ = *placed;
        _show_placed();
    } else {
        _show_unknown_result();
    }
    return value;
}

void GroupAddDialog::_lock_inputs() {
    for (const QPointer<QWidget>& widget : inputs_)
        if (!widget.isNull()) widget->setEnabled(false);
    ui_.apply->setEnabled(false);
    // With the placement done there is nothing left to cancel, so the button is relabelled;
    // cancel() then simply closes the window.
    ui_.cancel->setText(q(tr_text("done")));
}

void GroupAddDialog::show_message(const std::string& message, bool error) {
    _show_text(ui_.message, widgets::wrap_text(message), error);
    // A wrapped label asks its height for its width only when the window is
    // laid out again; the message's height is fixed for the widest it gets.
    ui_.message->setMinimumHeight(ui_.message->heightForWidth(ui_.message->maximumWidth()));
}

void GroupAddDialog::show_result_lines(const QString& lines) {
    ui_.result_text->setReadOnly(false);
    ui_.result_text->clear();
    ui_.result_text->setPlainText(lines);
    ui_.result_text->setReadOnly(true);
    ui_.result_text->show();
}

void GroupAddDialog::_show_placed() {
    _lock_inputs();
    // Reads placed_, so apply() must store the result before calling this.
    const placement::PlacedGroup& placed = *placed_;
    std::vector<std::string> lines;
    lines.push_back(tr_text("placed", {{"name", text::to_utf8(placed.group_name)},
                                       {"group_id", std::to_string(placed.group_id)},
                                       {"count", std::to_string(placed.unit_ids.size())}}));
    lines.push_back(provenance_text(placed.type_provenance, language()));
    // Callsigns decide whether the aircraft line appears; without them the text goes straight on
    // to the assumptions.
    if (!placed.callsigns.empty())
        lines.push_back(tr_text("placed.air", {{"callsigns", joined(placed.callsigns, ", ")},
                                               {"onboard", joined(placed.onboard_nums, ", ")}}));
    const std::vector<std::string> readings = explain_assumptions(placed.assumptions, language());
    if (!readings.empty()) {
        lines.push_back(tr_text("assumptions"));
        for (const std::string& reading : readings) lines.push_back("- " + reading);
    }
    lines.push_back(tr_text("locked"));
    QStringList shown;
    for (const std::string& line : lines) shown << q(line);
    show_result_lines(shown.join(QLatin1Char('\n')));
    // The first line, which names the group, its id and the unit count, is repeated as the short
    // message above the full text.
    show_message(lines.front(), false);
}

void GroupAddDialog::_show_unknown_result() {
    _lock_inputs();
    show_message(tr_text("result.unknown"), true);
    show_result_lines(q(tr_text("result.unknown") + "\n" + tr_text("locked")));
}

void GroupAddDialog::cancel() {
    // Closing is refused while submit_ is running, since apply() still has to record the outcome.
    if (closed() || submitting_) return;
    // After a placement the window closes directly and skips the cancel handling of the base
    // class, which is kept for a form that has not been applied.
    if (locked_) {
        _close();
        return;
    }
    FormDialog::cancel();
}

form_dialog::DialogOutcome show_group_dialog(QWidget* parent, GroupDialogArgs args) {
    return form_dialog::_run_modal(new GroupAddDialog(parent, std::move(args)));
}

}  // namespace quorvane::placement_dialog
