/*
 * Builds a tabbed form from the FORM_FIELDS table and, on Create, turns its texts into a mission
 * candidate returned with the chosen language. Widgets are kept in ui_ under their field key,
 * through which language changes, errors, focus and scrolling find them. The map and the X and Y
 * entries feed each other: a click writes the entries, and their text changes renew the markers.
 * The result lives in a shared optional, filled by create and emptied by cancel; both end in
 * close_once, which tears down once and defers the deletion that ends the modal run.
 */
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvane/core/base/unicode.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/map/map_widget.hpp"

namespace quorvane::new_mission_dialog {

namespace {

using widgets::Sequence;

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
QString qs(TextView text) { return QString::fromStdU32String(std::u32string(text)); }
Text to_text(const QString& text) { return text.toStdU32String(); }

// Checked before QDialog's constructor runs, so a refused language leaves no
// window behind.
QWidget* checked_parent(QWidget* parent, std::string_view language) {
    // Only the throw for an unknown language matters here; the index is dropped.
    form_dialog::language_index(language);
    return parent;
}

void colour_label(QLabel* label, std::string_view colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::colour(colour));
    label->setPalette(palette);
}

// Shows `wrap_text` of the text on a word-wrapping label that wraps at
// `max_width` pixels: the label asks for the width its lines need (up to
// that, in lines of even length) and the height they take there, so a grid
// row never overlaps the next.
void set_wrapped(QLabel* label, const QString& text, int max_width, bool fixed = false) {
    const QString shown = widgets::wrap_text(text);
    label->setText(shown);
    if (shown.isEmpty()) {
        // Lifts the minimum size an earlier, longer text left behind, so an empty label takes no
        // room from the grid.
        label->setMinimumSize(0, 0);
        if (fixed) label->setMaximumWidth(max_width);
        return;
    }
    const int width = widgets::even_wrap_width(shown, label->font(), max_width);
    label->setMinimumWidth(width);
    // With `fixed` the label can be neither narrower nor wider than its wrapped lines; the empty
    // case above widens the cap again to max_width.
    if (fixed) label->setMaximumWidth(width);
    label->setMinimumHeight(label->heightForWidth(width));
}

// A width of 0 sets no cap, for labels whose width the layout or resizeEvent decides; an empty
// colour keeps the palette's own.
QLabel* wrapping_label(QWidget* parent, int width, std::string_view colour = {}) {
    auto* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    if (width > 0) label->setMaximumWidth(width);
    if (!colour.empty()) colour_label(label, colour);
    return label;
}

// Wrap widths of the labels, in pixels.
constexpr int LABEL_WRAP = 160;
constexpr int UNIT_WRAP = 110;
// The two hints wrap here until the dialog is first resized; then at its
// width minus 60, but never below 200.
constexpr int HINT_WRAP = 480;
constexpr int HINT_MARGIN = 60;
constexpr int HINT_WRAP_MIN = 200;
// The facts line and the notice wrap at the dialog's width minus this.
constexpr int LINE_MARGIN = 20;
constexpr int NAMES_WRAP = 360;

using detail::MAP_TARGETS;
using detail::MapTarget;

// The target of a key; an unknown key counts as the last, the map centre.
const MapTarget& target_of(std::string_view key) {
    for (const MapTarget& target : MAP_TARGETS)
        if (target.key == key) return target;
    return MAP_TARGETS.back();
}

// The coalition of a target's marker; empty for the map centre.
std::string_view side_of(std::string_view key) {
    for (const auto& [target, side] : detail::TARGET_SIDES)
        if (target == key) return side;
    return {};
}

// Empty parts are left out, so keys differ in length. Items, the selection and on_map_select must
// all build their key here, or a marker would no longer be matched to its target.
map_view::Key marker_key(const MapTarget& target) {
    map_view::Key key;
    for (const std::string_view part : target.marker)
        if (!part.empty()) key.emplace_back(text::from_utf8(part));
    return key;
}

// A text read as a finite floating-point number, surrounding white space
// allowed.
std::optional<double> finite_number(const QString& text) {
    const Text trimmed(unicode::strip(to_text(text)));
    if (trimmed.empty()) return std::nullopt;
    bool ok = false;
    const double value = QString::fromStdU32String(trimmed).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Whole metres, halves to the even neighbour, as decimal text.
QString whole_metres(double value) {
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. The cast to an integer further
    // down also turns -0.4, rounded to minus zero, into "0" rather than "-0".
    const double rounded = std::nearbyint(value);
    // A qint64 ends a little above 9.2e18, so larger values are formatted as floating point
    // instead of being cast out of range.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.0e18) return QString::number(rounded, 'f', 0);
    return QString::number(static_cast<qint64>(rounded));
}

template <class Kind>
bool within(const QWidget* widget, const QWidget* top) {
    // `top` itself is not tested, and a null widget gives false.
    for (const QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget())
        if (qobject_cast<const Kind*>(w) != nullptr) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The free spin box

FreeSpinBox::FreeSpinBox(QWidget* parent, std::int64_t low, std::int64_t high, bool wrap)
    : QAbstractSpinBox(parent), low_(low), high_(high), wrap_(wrap) {
    // These are only the base's settings. QAbstractSpinBox offers no range of its own, so stepBy
    // applies low_, high_ and wrap_ to the text.
    setWrapping(wrap);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(false);
}

QString FreeSpinBox::text_value() const { return lineEdit()->text(); }

void FreeSpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

// Any text is acceptable and fixup changes nothing, so what the user types stays as typed. The
// range only governs stepping; a bad value comes to light when create() converts the form.
QValidator::State FreeSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void FreeSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const {
    // Both directions stay enabled even at the ends of the range, where stepBy wraps or stays put,
    // and for text that is not a number, where it restarts at low_.
    return QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
}

void FreeSpinBox::add_steps(QMenu* menu) {
    // Both steps are always allowed (see stepEnabled); the connections go
    // with the box.
    menu->addSeparator();
    // Translated in QAbstractSpinBox's context, so the entries can use Qt's own translations of
    // these words.
    connect(menu->addAction(QAbstractSpinBox::tr("&Step up")), &QAction::triggered, this, &QAbstractSpinBox::stepUp);
    connect(menu->addAction(QAbstractSpinBox::tr("Step &down")), &QAction::triggered, this,
            &QAbstractSpinBox::stepDown);
}

void FreeSpinBox::stepBy(int steps) {
    bool ok = false;
    // The parse fails on empty text, on anything but a decimal integer and on numbers beyond 64
    // bits; a step in either direction then gives low_.
    const qint64 current = QString::fromStdU32String(Text(unicode::strip(to_text(text_value())))).toLongLong(&ok);
    std::int64_t next;
    if (!ok) {
        next = low_;
    } else {
        // Far outside the range counts as just outside it (no overflow).
        const std::int64_t span = high_ - low_ + 1;
        // For a range of 1 to 12, the text 99 first counts as 13, so one step down lands on 12
        // rather than 98. Limiting the steps as well keeps the sum small.
        next = std::clamp<std::int64_t>(current, low_ - 1, high_ + 1) + std::clamp(steps, -1000, 1000);
        if (wrap_ && (next < low_ || next > high_)) {
            // Adding span before the second remainder is needed because C++ gives a negative
            // remainder for a negative number. With 1 to 12 the span is 12: one step up from 12
            // gives 13, then 1 + 12 % 12 = 1; one step down from 1 gives 0, then 1 + (-1 + 12) %
            // 12 = 12.
            next = low_ + ((next - low_) % span + span) % span;
        } else {
            // Without wrapping the value stops at the nearer end.
            next = std::clamp<std::int64_t>(next, low_, high_);
        }
    }
    set_text_value(QString::number(next));
}

// ---------------------------------------------------------------------------
// Construction

NewMissionDialog::NewMissionDialog(QWidget* parent, std::string_view language, std::vector<Text> theatres,
                                   std::shared_ptr<const catalog::InstallCatalog> catalog, TerrainLookup terrain)
    : QDialog(checked_parent(parent, language)),
      language_(language),
      theatres_(std::move(theatres)),
      catalog_(std::move(catalog)),
      terrain_(std::move(terrain)),
      result_(std::make_shared<std::optional<NewMissionDialogResult>>()) {
    hooks_.build = [](const new_mission::NewMissionSpec& spec) { return new_mission::build_new_mission(spec); };
    // The archive is made only to learn whether that throws; its content is dropped.
    hooks_.open_candidate = [](const new_mission::NewMissionCandidate& candidate) { candidate.to_archive(); };
    // The same minimum that place_window uses as the floor for its size; keep the two in step.
    setMinimumSize(560, 420);
    owned_bindings_.bind(this, Sequence::of_key(QKeyCombination(Qt::Key_Escape)), [this](QWidget*, QEvent*) { return on_escape(); });
    owned_bindings_.bind(this, Sequence::of_key(QKeyCombination(Qt::Key_Return)),
         [this](QWidget* target, QEvent*) { return on_return(target); });
    owned_bindings_.bind(this, Sequence::of_event(QEvent::Wheel),
         [this](QWidget* target, QEvent* event) { return on_wheel(target, event); });
    owned_bindings_.bind(this, Sequence::of_event(QEvent::FocusIn), [this](QWidget* target, QEvent*) { return on_focus(target); });
    // build() creates the widgets mostly without texts, and apply_language then fills them in
    // through ui_, so it can't run first. The focus comes last, when the theatre field exists and
    // has its place.
    build();
    apply_language(language_);
    place_window(parent);
    if (QWidget* theatre = widget_for("theatre_id")) theatre->setFocus();
}

NewMissionDialog::~NewMissionDialog() {
    if (!destroyed_) {
        // teardown is called without close_once, which would hide and schedule for deletion an
        // object already being destructed.
        closed_ = true;
        teardown();
    }
}

void NewMissionDialog::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    // The body: the language strip, the facts line, the notebook.
    auto* strip = new QHBoxLayout;
    ui_.language_label = new QLabel(this);
    ui_.language_box = new QComboBox(this);
    // The order of the items must match LANGUAGES and language_index: the slot below goes from
    // index to language, apply_language from language to index.
    ui_.language_box->addItems({QStringLiteral("日本語"), QStringLiteral("English")});
    ui_.language_box->setMinimumContentsLength(10);
    ui_.language_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    strip->addWidget(ui_.language_label);
    strip->addWidget(ui_.language_box);
    strip->addStretch(1);
    layout->addLayout(strip);
    ui_.facts_label = wrapping_label(this, 0, form_dialog::HINT_COLOUR);
    layout->addWidget(ui_.facts_label);
    // `activated` is sent for a choice by the user only, so apply_language can set the index
    // without calling itself through this slot.
    traces_.push_back(connect(ui_.language_box, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(LANGUAGES.size()) && !closed_)
            apply_language(LANGUAGES[static_cast<std::size_t>(index)]);
    }));

    ui_.target_var = new widgets::TextVariable(this, qs(MAP_TARGETS.front().key));
    traces_.push_back(connect(ui_.target_var, &widgets::TextVariable::written, this, [this](const QString& key) {
        const std::string_view known = target_of(key.toStdString()).key;
        if (key != qs(known)) {
            // Setting the known key signals this slot again, and that call does the following,
            // hence the return.
            ui_.target_var->set(qs(known));  // an unknown key counts as the map centre
            return;
        }
        if (!closed_) follow_target();
    }));
    // Both variables must exist before the tabs are built: build_map_block reads the target and
    // add_field ties the check box to this one.
    ui_.dust_var = new widgets::BooleanVariable(this, FORM_STARTING_ENABLE_DUST);

    ui_.notebook = new QTabWidget(this);
    layout->addWidget(ui_.notebook, 1);
    // Tabs are added in the order of TABS, which apply_language relies on when it sets each title
    // by index.
    for (const Tab tab : TABS) build_tab(tab);
    widgets::keep_keyboard_on_tab_row(ui_.notebook);
    // Connected after the tabs are in, since adding the first one already changes the current tab,
    // at a time when the dialog is half built.
    traces_.push_back(connect(ui_.notebook, &QTabWidget::currentChanged, this, [this](int index) {
        if (closed_) return;
        // The theatre entry has no callback of its own to the map, so showing this tab is what
        // picks up a theatre typed in the meantime.
        if (index >= 0 && ui_.notebook->widget(index) == ui_.tab_frames[Tab::positions].data()) refresh_map();
    }));

    // The error area.
    ui_.error_label = new QPlainTextEdit(this);
    ui_.error_label->setReadOnly(true);
    // Reachable by Tab as well as by mouse, so a long message can be scrolled and copied from the
    // keyboard.
    ui_.error_label->setFocusPolicy(Qt::StrongFocus);
    ui_.error_label->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.error_label->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        QPalette palette = ui_.error_label->palette();
        palette.setColor(QPalette::Text, theme::colour(form_dialog::ERROR_COLOUR));
        ui_.error_label->setPalette(palette);
        const QFontMetrics metrics(ui_.error_label->font());
        // Three lines, the frame on both sides and 8 pixels to spare: with a line spacing of 16
        // and a frame of 1 that is 48 + 2 + 8 = 58. A longer message scrolls instead of pushing
        // the form about.
        ui_.error_label->setFixedHeight(metrics.lineSpacing() * 3 + 2 * ui_.error_label->frameWidth() + 8);
    }
    ui_.error_label->hide();
    layout->addWidget(ui_.error_label);

    // The footer.
    auto* footer = new QHBoxLayout;
    ui_.notice_label = wrapping_label(this, 0, form_dialog::HINT_COLOUR);
    footer->addWidget(ui_.notice_label, 1);
    ui_.create_button = new QPushButton(this);
    ui_.cancel_button = new QPushButton(this);
    theme::set_look(ui_.create_button, theme::Look::Accent);
    // Without automatic defaults Return does not press a button by itself; on_return decides what
    // it does.
    for (QPushButton* button : {ui_.create_button.data(), ui_.cancel_button.data()}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    footer->addWidget(ui_.create_button, 0, Qt::AlignBottom);
    footer->addWidget(ui_.cancel_button, 0, Qt::AlignBottom);
    layout->addLayout(footer);
    traces_.push_back(connect(ui_.create_button, &QPushButton::clicked, this, [this] { create(); }));
    traces_.push_back(connect(ui_.cancel_button, &QPushButton::clicked, this, [this] { cancel(); }));
}

void NewMissionDialog::build_tab(Tab tab) {
    auto* area = new QScrollArea(ui_.notebook);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept visible at all times, so the width left for the form does not change with the height of
    // its content.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* form = new QWidget(area);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(8, 8, 8, 8);
    ui_.tab_frames[tab] = area;
    ui_.form_frames[tab] = form;

    // This hint appears only when neither a theatre list nor a catalog was given; otherwise
    // install_hint stays null, which is why its users test it.
    if (tab == Tab::general && theatres_.empty() && catalog_ == nullptr) {
        ui_.install_hint = wrapping_label(form, 0, form_dialog::HINT_COLOUR);
        column->addWidget(ui_.install_hint);
    }
    if (tab == Tab::positions) build_map_block(form, column);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(8);
    column->addLayout(grid);
    // Shared with add_field by reference, because one field can take more than one grid row.
    int row = 0;
    for (const FormField& field : FORM_FIELDS)
        if (field.tab == tab) add_field(field, grid, row, form);
    column->addStretch(1);
    area->setWidget(form);
    ui_.notebook->addTab(area, QString());

    // When the visible part changes size, the focused field of this tab is
    // brought into view again.
    QWidget* viewport = area->viewport();
    // The handler returns false on every path, so the viewport still handles its own resize.
    owned_bindings_.bind(viewport, Sequence::of_event(QEvent::Resize), [this, tab](QWidget*, QEvent*) {
        if (closed_ || ui_.notebook->currentWidget() != ui_.tab_frames[tab].data()) return false;
        const std::optional<std::string> key = field_of(QApplication::focusWidget());
        // The dust switch has no entry in FIELD_TABS, and at() would throw for it, so its tab is
        // named by hand here and wherever else a key is turned into a tab.
        if (key && (*key == ENABLE_DUST ? tab == Tab::weather : FIELD_TABS.at(*key) == tab)) {
            const std::string field = *key;
            // Put off until the event loop is reached, as the form's layout has not yet followed
            // the new size.
            after_idle([this, field] { scroll_into_view(field); });
        }
        return false;
    });
}

void NewMissionDialog::build_map_block(QWidget* form, QVBoxLayout* column) {
    ui_.positions_hint = wrapping_label(form, 0, form_dialog::HINT_COLOUR);
    column->addWidget(ui_.positions_hint);
    // Without a terrain lookup the tab shows the hint alone. target_line, target_label and
    // position_map then stay null, and the code that touches them must allow for it.
    if (!terrain_) return;

    ui_.target_line = new QWidget(form);
    auto* line = new QHBoxLayout(ui_.target_line);
    line->setContentsMargins(0, 0, 0, 0);
    ui_.target_label = new QLabel(ui_.target_line);
    line->addWidget(ui_.target_label);
    // The group makes the radio buttons exclusive; target_var, not the group, records which target
    // is chosen.
    target_group_ = new QButtonGroup(this);
    for (const MapTarget& target : MAP_TARGETS) {
        auto* button = new QRadioButton(ui_.target_line);
        ui_.target_buttons[std::string(target.key)] = button;
        target_group_->addButton(button);
        line->addWidget(button);
        const std::string key(target.key);
        traces_.push_back(connect(button, &QRadioButton::toggled, this, [this, key](bool on) {
            // toggled is also sent when follow_target checks a button from code. Comparing with
            // the variable first stops the two from calling each other without end.
            if (on && !closed_ && ui_.target_var->value() != qs(key)) ui_.target_var->set(qs(key));
        }));
    }
    line->addStretch(1);
    column->addWidget(ui_.target_line);

    map_view::MapViewOptions options;
    options.on_select = [this](const map_view::MapItem* item, bool) { on_map_select(item); };
    options.on_point = [this](double x, double y) { place_point(x, y); };
    options.hint = false;
    // Targets placed at one airfield list their names one above another.
    options.stack_names = true;
    options.height = detail::MAP_HEIGHT;
    ui_.position_map = new map_view::MapView(form, std::move(options));
    column->addWidget(ui_.position_map);
    // Both stay hidden until refresh_map has found usable geography for the typed theatre.
    ui_.target_line->hide();
    ui_.position_map->hide();
    // Checks the button and selects the marker of the starting target, since no write to
    // target_var has happened yet to do so.
    follow_target();
}

// Fills one grid row with label, input and unit, then adds a row below it for each extra the field
// has: country names, the defaults button or the dust switch. `row` leaves pointing at the next
// free row.
void NewMissionDialog::add_field(const FormField& field, QGridLayout* grid, int& row, QWidget* form) {
    const std::string key(field.key);
    auto* label = wrapping_label(form, 0);
    ui_.labels[key] = label;
    const Qt::Alignment beside = field.kind == FieldKind::multiline ? Qt::AlignTop : Qt::AlignVCenter;
    grid->addWidget(label, row, 0, Qt::AlignLeft | beside);
    auto* unit = wrapping_label(form, 0);
    ui_.unit_labels[key] = unit;

    if (field.kind == FieldKind::multiline) {
        auto* frame = new QWidget(form);
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QPlainTextEdit(frame);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Tab moves on to the next field instead of being typed into the text.
        edit->setTabChangesFocus(true);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        const QFontMetrics metrics(edit->font());
        edit->setFixedHeight(metrics.lineSpacing() * 3 + 2 * edit->frameWidth() + 8);
        box->addWidget(edit);
        ui_.texts[key] = edit;
        // The frame, not the edit, is what on_wheel leaves alone and scroll_into_view brings into
        // sight.
        multiline_frames_[key] = frame;
        // Its own undo and redo of at most 200 levels on Control-z, and
        // Control-y or Control-Shift-z, and in its context menu; nothing to
        // undo is no error.
        text_histories_.push_back(std::make_unique<entry_history::TextHistory>(edit));
        grid->addWidget(frame, row, 1);
    } else {
        // This call also registers the line edit in ui_.vars, which the connections further down
        // read, so it has to come before them.
        grid->addWidget(single_line_widget(field, form), row, 1);
    }
    grid->addWidget(unit, row, 2, Qt::AlignLeft | beside);
    ++row;

    if (field.kind == FieldKind::ids) {
        auto* names = wrapping_label(form, NAMES_WRAP, form_dialog::HINT_COLOUR);
        ui_.country_names[key] = names;
        grid->addWidget(names, row++, 1);
        // Each keystroke renews the names; the handler copes with a half-typed list by showing
        // nothing.
        traces_.push_back(connect(ui_.vars[key].data(), &QLineEdit::textChanged, this, [this, key] {
            if (!closed_) update_country_names(key);
        }));
    }
    if (key == "start_seconds") {
        ui_.defaults_button = new QPushButton(form);
        ui_.defaults_button->setAutoDefault(false);
        // fill_coalition_defaults tests the same condition again, so it can also be called without
        // the button.
        ui_.defaults_button->setEnabled(catalog_ != nullptr && !catalog_->coalition_defaults.empty());
        grid->addWidget(ui_.defaults_button, row++, 1, Qt::AlignLeft);
        traces_.push_back(
            connect(ui_.defaults_button, &QPushButton::clicked, this, [this] { fill_coalition_defaults(); }));
    }
    if (key == "ground_turbulence") {
        ui_.dust_check = new QCheckBox(form);
        // The check box only mirrors dust_var; create() and set_value go through the variable.
        widgets::follow_variable(ui_.dust_check, ui_.dust_var);
        grid->addWidget(ui_.dust_check, row++, 1, Qt::AlignLeft);
    }
    // The X and Y of a click target move its marker.
    for (const MapTarget& target : MAP_TARGETS) {
        // A target's coordinates are the fields named after its key plus "_x" and "_y".
        // place_point and markers() build the same names, so the field table and MAP_TARGETS must
        // agree on them.
        const std::string prefix(target.key);
        if (key != prefix + "_x" && key != prefix + "_y") continue;
        traces_.push_back(connect(ui_.vars[key].data(), &QLineEdit::textChanged, this, [this] {
            if (!closed_) renew_markers();
        }));
    }
}

// Chooses an editable combo box for the theatre when a list was given, a spin box for a key found
// in DATE_RANGES, and a plain entry for anything else. Whatever the kind, its line edit gets an
// undo history and is registered for reading and writing.
QWidget* NewMissionDialog::single_line_widget(const FormField& field, QWidget* form) {
    const std::string key(field.key);
    const QString start = qs(field.start);
    QWidget* widget = nullptr;
    QLineEdit* edit = nullptr;
    FreeSpinBox* spin = nullptr;
    const int char_width = form->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const auto date = std::find_if(detail::DATE_RANGES.begin(), detail::DATE_RANGES.end(),
                                   [&](const detail::DateRange& range) { return range.key == field.key; });
    if (key == "theatre_id" && !theatres_.empty()) {
        auto* box = new QComboBox(form);
        // Editable, so a theatre missing from the list can still be typed; NoInsert keeps such a
        // text from joining the list.
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        for (const Text& theatre : theatres_) box->addItem(qs(theatre));
        // Adding items selects the first one, which would pass for a choice by the user. Clearing
        // the index also clears the text, so the start text has to follow.
        box->setCurrentIndex(-1);
        box->setEditText(start);
        box->setMinimumWidth(char_width * 30 + 40);
        edit = box->lineEdit();
        widget = box;
    } else if (date != detail::DATE_RANGES.end()) {
        // The year stops at its ends; the other date parts run round from the last value to the
        // first.
        spin = new FreeSpinBox(form, date->low, date->high, key != "year");
        spin->set_text_value(start);
        spin->setMinimumWidth(char_width * 30 + 40);
        edit = spin->line_edit();
        widget = spin;
    } else {
        edit = new QLineEdit(start, form);
        edit->setMinimumWidth(char_width * 32 + 16);
        widget = edit;
    }
    // vars holds the line edit that carries the text, entries the outer widget that takes focus
    // and is scrolled to. For a plain entry both are the same object.
    ui_.vars[key] = edit;
    ui_.entries[key] = widget;
    histories_.push_back(std::make_unique<entry_history::EntryHistory>(edit));
    if (widget != edit) {
        // A combo or spin box hands its keys to its line edit itself, past the
        // bindings: its own Control-z, and Control-y or Control-Shift-z, go to
        // the history. Its context menu (the menu key, a right click on a spin
        // box's buttons) is the history's too, with a spin box's steps.
        entry_history::EntryHistory* history = histories_.back().get();
        history->hand_over(widget);
        // The history opens no menu once the box's own line edit is gone.
        if (spin != nullptr) history->set_menu_extras([spin](QMenu* menu) { spin->add_steps(menu); });
    }
    return widget;
}

void NewMissionDialog::place_window(QWidget* parent) {
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // Stands in when no screen is known, so the sums below still have something to work on.
    const QRect available = screen != nullptr ? screen->geometry() : QRect(0, 0, 1280, 720);
    const int screen_width = available.width();
    const int screen_height = available.height();
    // At most 760 by 640, and never under 560 by 420 even if the screen is smaller. A 1024 by 600
    // screen gives 760 by 520; at 800 by 480 the height would be 400, so the floor makes it 420.
    const int width = std::min(760, std::max(560, screen_width - 32));
    const int height = std::min(640, std::max(420, screen_height - 80));
    // Over the parent when it is shown, else over the screen; 16 pixels
    // from the screen's sides and 40 from its top and bottom.
    const QRect over = parent != nullptr && parent->isVisible() ? parent->frameGeometry() : available;
    resize(width, height);
    move(widgets::centred_place(over, QSize(width, height), available, QMargins(16, 40, 16, 40)));
}

// ---------------------------------------------------------------------------
// Values

FormValues NewMissionDialog::values() const {
    // Collects the raw texts without judging them. Each key of FORM_FIELDS is present, with an
    // empty text if its widget is missing or gone; the dust switch is handed over separately by
    // create().
    FormValues out;
    for (const FormField& field : FORM_FIELDS) {
        const std::string key(field.key);
        if (field.kind == FieldKind::multiline) {
            const auto found = ui_.texts.find(key);
            out[key] =
                found == ui_.texts.end() || found->second.isNull() ? Text() : to_text(found->second->toPlainText());
        } else {
            const auto found = ui_.vars.find(key);
            out[key] = found == ui_.vars.end() || found->second.isNull() ? Text() : to_text(found->second->text());
        }
    }
    return out;
}

void NewMissionDialog::set_value(std::string_view key, const QString& text) {
    if (key == ENABLE_DUST) {
        // "1" and "true" in any letter case switch it on; any other text switches it off.
        ui_.dust_var->set(text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
        return;
    }
    if (const auto found = ui_.texts.find(key); found != ui_.texts.end() && !found->second.isNull()) {
        found->second->setPlainText(text);
        return;
    }
    // Writing through the line edit sends textChanged, so country names and markers follow a value
    // set from code just as they follow typing. An unknown key changes nothing.
    if (const auto found = ui_.vars.find(key); found != ui_.vars.end() && !found->second.isNull())
        found->second->setText(text);
}

QWidget* NewMissionDialog::widget_for(std::string_view key) const {
    // Returns the widget to focus, so for a combo or spin box the whole box; null for an unknown
    // key or a deleted widget.
    if (key == ENABLE_DUST) return ui_.dust_check.data();
    if (const auto found = ui_.texts.find(key); found != ui_.texts.end()) return found->second.data();
    if (const auto found = ui_.entries.find(key); found != ui_.entries.end()) return found->second.data();
    return nullptr;
}

QString NewMissionDialog::text(std::string_view key, const form_dialog::TextParams& params) const {
    return qs(label_text(key, language_, params));
}

std::optional<ErrorSource> NewMissionDialog::error_source() const { return error_source_; }

// ---------------------------------------------------------------------------
// Language

void NewMissionDialog::apply_language(std::string_view language) {
    // Throws for an unknown language before anything has been changed, leaving the dialog in its
    // previous one.
    const std::size_t index = form_dialog::language_index(language);
    language_ = std::string(language);
    if (!ui_.language_box.isNull() && ui_.language_box->currentIndex() != static_cast<int>(index))
        ui_.language_box->setCurrentIndex(static_cast<int>(index));

    setWindowTitle(text("title"));
    ui_.language_label->setText(text("language"));
    ui_.facts_label->setText(
        widgets::wrap_text(label_text("facts", language_,
                                      {{"schema", text::to_utf8(new_mission::SCHEMA_PROFILE)},
                                       {"policy", text::to_utf8(new_mission::WAREHOUSE_POLICY_EMPTY)}})));
    for (std::size_t i = 0; i < TABS.size(); ++i)
        ui_.notebook->setTabText(static_cast<int>(i), text("tab." + std::string(to_text(TABS[i]))));
    for (const FormField& field : FORM_FIELDS) {
        const std::string key(field.key);
        set_wrapped(ui_.labels[key], qs(label_text(key, language_)), LABEL_WRAP);
        set_wrapped(ui_.unit_labels[key], qs(unit_text(field.unit, language_)), UNIT_WRAP);
    }
    ui_.dust_check->setText(text(ENABLE_DUST));
    ui_.defaults_button->setText(text("coalition_defaults"));
    if (!ui_.install_hint.isNull()) set_wrapped(ui_.install_hint, text("hint.no_install"), hint_wrap_);
    // The sentence around the names is translated too, so it is composed anew from the current
    // ids.
    for (const auto& [key, side] : detail::ID_SIDES) update_country_names(std::string(key));
    if (!ui_.target_label.isNull()) ui_.target_label->setText(text("target"));
    for (const auto& [key, button] : ui_.target_buttons) button->setText(text("target." + key));

    // This sentence was composed in the previous language and its parts are not kept, so it is
    // dropped rather than translated.
    placement_text_.clear();
    const bool positions_showing = ui_.notebook->currentWidget() == ui_.tab_frames[Tab::positions].data();
    // Otherwise the refresh waits until the positions tab is opened, which spares a terrain lookup
    // nobody has asked to see. Once a theatre is drawn, the refresh also gives the markers their
    // new names.
    if (!terrain_ || drawn_theatre_ || positions_showing) refresh_map();

    ui_.create_button->setText(text("create"));
    ui_.cancel_button->setText(text("cancel"));
    ui_.notice_label->setText(widgets::wrap_text(notice_text(language_)));
    // Composes the stored error again in the new language; for a form error this also moves back
    // to the tab and field concerned.
    if (error_source_) show_error();
}

// ---------------------------------------------------------------------------
// Country names

void NewMissionDialog::update_country_names(const std::string& key) {
    const auto found = ui_.country_names.find(key);
    if (found == ui_.country_names.end() || found->second.isNull()) return;
    QLabel* label = found->second;
    // Without known countries there is nothing to name, so the line stays blank instead of calling
    // each id unknown.
    if (catalog_ == nullptr || catalog_->countries.empty()) {
        set_wrapped(label, QString(), NAMES_WRAP, true);
        return;
    }
    std::vector<new_mission::Integer> ids;
    try {
        // A list that can't be read yet, as happens in the middle of typing, blanks the line
        // without raising an error; create() reports it if it is still wrong then.
        ids = detail::_parse_ids(key, to_text(ui_.vars[key]->text()));
    } catch (const FormError&) {
        set_wrapped(label, QString(), NAMES_WRAP, true);
        return;
    }
    if (ids.empty()) {
        set_wrapped(label, QString(), NAMES_WRAP, true);
        return;
    }
    std::vector<std::string> names;
    for (const new_mission::Integer& id : ids) {
        // Ids have no size limit here, so one too large for a long is not looked up but shown as
        // an unknown country.
        const catalog::CountryRecord* country = id.fits_slong_p() ? catalog_->country(id.get_si()) : nullptr;
        names.push_back(country != nullptr ? text::to_utf8(country->name)
                                           : form_dialog::fill_text(detail::UNKNOWN_COUNTRY, {{"country", id.get_str()}}));
    }
    std::string shown;
    for (std::size_t i = 0; i < std::min(names.size(), detail::NAMES_SHOWN); ++i)
        shown += (i == 0 ? "" : ", ") + names[i];
    // Only the first NAMES_SHOWN names are spelled out. Two names beyond that make `rest` 2, while
    // the count in the final sentence still covers them all.
    if (names.size() > detail::NAMES_SHOWN)
        shown = label_text("countries.more", language_,
                           {{"names", shown}, {"rest", std::to_string(names.size() - detail::NAMES_SHOWN)}});
    set_wrapped(
        label, qs(label_text("countries.some", language_, {{"count", std::to_string(names.size())}, {"names", shown}})),
        NAMES_WRAP, true);
}

void NewMissionDialog::fill_coalition_defaults() {
    if (closed_ || catalog_ == nullptr || catalog_->coalition_defaults.empty()) return;
    for (const auto& [key, side] : detail::ID_SIDES) {
        // A side without defaults in the catalog leaves this list empty, and its entry is then
        // cleared, replacing what was typed. Ids 2 and 4 are written as "2, 4".
        QStringList ids;
        if (const auto found = catalog_->coalition_defaults.find(std::string(side));
            found != catalog_->coalition_defaults.end())
            for (const std::int64_t id : found->second) ids << QString::number(id);
        ui_.vars[std::string(key)]->setText(ids.join(QStringLiteral(", ")));
    }
}

// ---------------------------------------------------------------------------
// The map

const TerrainLayers& NewMissionDialog::lookup(const Text& theatre) {
    // Each theatre is looked up once in the dialog's life; lookups_ counts the real calls.
    auto found = lookup_cache_.find(theatre);
    if (found == lookup_cache_.end()) {
        ++lookups_;
        TerrainLayers layers;
        try {
            layers = terrain_(theatre);
        } catch (...) {
            // A lookup that fails leaves the map unavailable for the theatre
            // (layers without geography): the slot that asked goes on.
        }
        // Stored after a failure too, so a theatre that failed is not tried again while this
        // dialog lives.
        found = lookup_cache_.emplace(theatre, std::move(layers)).first;
    }
    return found->second;
}

// Brings the positions tab in line with the typed theatre: it composes the hint, then hides the
// map, draws a new theatre or only renews the markers. It can be called at any time, and does
// nothing once the dialog is closed.
void NewMissionDialog::refresh_map() {
    if (closed_) return;
    const Text theatre(unicode::strip(to_text(ui_.vars["theatre_id"]->text())));
    QString hint;
    const TerrainLayers* layers = nullptr;
    if (!terrain_) {
        hint = text("map.no_install");
    } else if (theatre.empty()) {
        hint = text("map.no_theatre");
    } else {
        layers = &lookup(theatre);
        if (layers->geo != nullptr && layers->geo->available()) {
            hint = text("map.ready");
            if (!placement_text_.isEmpty()) hint += QLatin1Char('\n') + placement_text_;
        } else {
            // Shown when the lookup gave no geography object that could name a reason, as after a
            // failed lookup.
            std::string reason = "-";
            if (layers->geo != nullptr)
                reason = language_ == "ja" ? map_view::geo_reason_ja(layers->geo->reason) : layers->geo->reason;
            hint = text("map.unavailable", {{"theatre", text::to_utf8(theatre)}, {"reason", reason}});
            // From here on a null `layers` means that there is no map to show, whichever branch
            // led to it.
            layers = nullptr;
        }
    }
    // Kept so that resizeEvent can wrap the same text at a new width without working it out again.
    positions_hint_text_ = hint;
    set_wrapped(ui_.positions_hint, hint, hint_wrap_);
    if (ui_.position_map.isNull()) return;
    if (layers == nullptr) {
        // Forgetting the theatre makes a later return to it count as new, with a fresh scene and
        // fit.
        drawn_theatre_.reset();
        airfields_.clear();
        ui_.target_line->hide();
        ui_.position_map->hide();
        return;
    }
    ui_.target_line->show();
    ui_.position_map->show();
    // Only a different theatre rebuilds the scene and fits the view. For the same one the other
    // branch swaps the markers, so the part of the map the user has moved to stays in view.
    if (drawn_theatre_ != theatre) {
        drawn_theatre_ = theatre;
        airfields_.clear();
        for (const geo::Place& place : layers->geo->places)
            if (place.kind == geo::PlaceKind::airfield) airfields_.push_back(place);
        scene_ = map_view::terrain_scene(layers->geo.get(), layers->lines.get(), markers());
        // Two airfields are the least that can span an area; with fewer the bounds from
        // terrain_scene stay. Airfields at (0, 10) and (50, -20) give x from 0 to 50 and y from
        // -20 to 10.
        if (airfields_.size() >= 2) {
            map_view::Box box{airfields_.front().x, airfields_.front().y, airfields_.front().x, airfields_.front().y};
            for (const geo::Place& place : airfields_) {
                box.min_x = std::min(box.min_x, place.x);
                box.min_y = std::min(box.min_y, place.y);
                box.max_x = std::max(box.max_x, place.x);
                box.max_y = std::max(box.max_y, place.y);
            }
            scene_.bounds = box;
        }
        // The map has just been shown: let it take its size before the fit,
        // and fit once more when the window has settled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ui_.position_map->set_scene(scene_, true);
        const Text drawn = theatre;
        // The theatre may change again before the timer fires, so its name is compared first and
        // an outdated fit is skipped.
        after_idle([this, drawn] {
            if (drawn_theatre_ == drawn && !ui_.position_map.isNull()) ui_.position_map->fit_view();
        });
    } else {
        renew_markers();
    }
}

std::vector<map_view::MapItem> NewMissionDialog::markers() const {
    std::vector<map_view::MapItem> items;
    for (const MapTarget& target : MAP_TARGETS) {
        const std::string prefix(target.key);
        const auto x_entry = ui_.vars.find(prefix + "_x");
        const auto y_entry = ui_.vars.find(prefix + "_y");
        if (x_entry == ui_.vars.end() || y_entry == ui_.vars.end() || x_entry->second.isNull() ||
            y_entry->second.isNull())
            continue;
        const std::optional<double> x = finite_number(x_entry->second->text());
        const std::optional<double> y = finite_number(y_entry->second->text());
        // A target with an empty or unreadable coordinate gets no marker, rather than one at zero.
        if (!x || !y) continue;
        map_view::MapItem item;
        item.kind = target.marker[0] == "bullseye" ? map_view::ItemKind::bullseye : map_view::ItemKind::mark;
        item.key = marker_key(target);
        item.x = *x;
        item.y = *y;
        item.label = text::from_utf8(label_text("target." + prefix, language_));
        item.coalition = std::string(side_of(target.key));
        // A marker is a point, so its box has no extent.
        item.box = map_view::Box{*x, *y, *x, *y};
        items.push_back(std::move(item));
    }
    return items;
}

void NewMissionDialog::renew_markers() {
    // Before a theatre is drawn there is no scene to update; the next refresh_map reads the
    // entries anyway.
    if (closed_ || !drawn_theatre_ || ui_.position_map.isNull()) return;
    // Terrain and bounds are kept; only the items are replaced.
    scene_.items = markers();
    ui_.position_map->set_scene(scene_, false);
}

// Makes the radio buttons and the map selection follow target_var, the one place that records the
// target. Checking a button sends toggled, whose handler finds the variable already equal and
// stops.
void NewMissionDialog::follow_target() {
    const MapTarget& target = target_of(ui_.target_var->value().toStdString());
    if (const auto found = ui_.target_buttons.find(target.key);
        found != ui_.target_buttons.end() && !found->second.isNull())
        if (!found->second->isChecked()) found->second->setChecked(true);
    if (!ui_.position_map.isNull()) ui_.position_map->set_selection({marker_key(target)});
}

void NewMissionDialog::on_map_select(const map_view::MapItem* item) {
    if (closed_ || item == nullptr) return;
    // Selecting an item that is no target marker leaves the target as it is.
    for (const MapTarget& target : MAP_TARGETS)
        if (item->key == marker_key(target)) {
            ui_.target_var->set(qs(target.key));
            return;
        }
}

// Writes a clicked point into the entries of the current target, taking over an airfield's exact
// position if one is close enough on screen, and then moves on to the next target, so that
// successive clicks place them one after another.
void NewMissionDialog::place_point(double x, double y) {
    if (closed_ || !drawn_theatre_) return;
    std::optional<Text> airfield;
    if (!airfields_.empty() && !ui_.position_map.isNull()) {
        const geo::Place* nearest = nullptr;
        double best = std::numeric_limits<double>::infinity();
        for (const geo::Place& place : airfields_) {
            const double distance = std::hypot(place.x - x, place.y - y);
            // The strict comparison lets the first of two equally distant airfields win.
            if (distance < best) {
                best = distance;
                nearest = &place;
            }
        }
        // The distance is turned into screen pixels, so the snapping range looks the same at any
        // zoom: 500 metres at a scale of 0.02 are 10 pixels, at 0.1 they are 50.
        if (nearest != nullptr && best * ui_.position_map->view().scale <= detail::SNAP_PX) {
            x = nearest->x;
            y = nearest->y;
            airfield = nearest->name;
        }
    }
    // Copied before target_var moves on, as the texts below still speak of the target just placed.
    const std::string key(target_of(ui_.target_var->value().toStdString()).key);
    const QString x_text = whole_metres(x);
    const QString y_text = whole_metres(y);
    // Each setText renews the markers by way of textChanged, so the marker passes through the new
    // X with the old Y before it arrives.
    ui_.vars[key + "_x"]->setText(x_text);
    ui_.vars[key + "_y"]->setText(y_text);
    const std::string where = airfield
                                  ? text::to_utf8(*airfield)
                                  : form_dialog::fill_text(detail::PLACE_XY, {{"x", x_text.toStdString()}, {"y", y_text.toStdString()}});
    // Set before refresh_map, which adds it below the ready hint.
    placement_text_ = text("map.placed", {{"target", label_text("target." + key, language_)}, {"where", where}});
    // Starts as the current key, so the last target keeps its place. Comparing with `key` and not
    // with `next` moves exactly one step.
    std::string_view next = key;
    for (std::size_t i = 0; i + 1 < MAP_TARGETS.size(); ++i)
        if (MAP_TARGETS[i].key == key) next = MAP_TARGETS[i + 1].key;
    ui_.target_var->set(qs(next));
    refresh_map();
}

// ---------------------------------------------------------------------------
// Keys, wheel and focus

bool NewMissionDialog::on_return(QWidget* target) {
    // Swallows the key, so Return can't start anything in a dialog that is on its way out.
    if (closed_) return true;
    if (target != nullptr &&
        (within<QPlainTextEdit>(target, this) || within<QTextEdit>(target, this) || within<QComboBox>(target, this)))
        return false;
    if (target == ui_.cancel_button.data() && ui_.cancel_button->hasFocus()) {
        cancel();
        return true;
    }
    // Return counts as Create anywhere else in the dialog, including on check boxes and radio
    // buttons, which differs from FormDialog::_return_action.
    create();
    return true;
}

bool NewMissionDialog::on_escape() {
    // A drag on the map ends by itself: Escape then belongs to the map.
    if (!ui_.position_map.isNull() && ui_.position_map->drag_mode().has_value()) return false;
    // Returning true afterwards ends the key here, so Escape is not handled a second time.
    cancel();
    return true;
}

bool NewMissionDialog::on_wheel(QWidget* target, QEvent* event) {
    if (closed_ || target == nullptr) return false;
    // Multi-line texts scroll by themselves; the loop below extends this to the frame around them.
    if (within<QPlainTextEdit>(target, this) || within<QTextEdit>(target, this)) return false;
    for (const auto& [key, frame] : multiline_frames_)
        if (!frame.isNull() && (frame == target || frame->isAncestorOf(target))) return false;
    if (!ui_.position_map.isNull() && (ui_.position_map == target || ui_.position_map->isAncestorOf(target)))
        return false;
    // Any other wheel turn inside a tab scrolls its form and ends here. A spin or combo box under
    // the pointer therefore keeps its value while the user scrolls past it.
    for (const QWidget* w = target; w != nullptr && w != this; w = w->parentWidget()) {
        for (const auto& [tab, area] : ui_.tab_frames) {
            if (area.data() != w) continue;
            // The cast holds because this handler is bound to QEvent::Wheel alone.
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            // A purely sideways turn has no vertical part; it is still used up, so no field reacts
            // to it.
            if (delta == 0) return true;
            const int lines = widgets::wheel_steps(delta);
            QScrollBar* bar = area->verticalScrollBar();
            // The scroll bar limits the value to its own range, so no check is needed at the ends.
            bar->setValue(bar->value() + lines * bar->singleStep());
            return true;
        }
    }
    return false;
}

std::optional<std::string> NewMissionDialog::field_of(const QWidget* widget) const {
    // Climbs from the inner widget, such as the line edit of a spin box, to the one registered
    // under a key; a null widget or one outside the fields gives no key.
    for (const QWidget* w = widget; w != nullptr && w != this; w = w->parentWidget()) {
        if (w == ui_.dust_check.data()) return std::string(ENABLE_DUST);
        for (const auto& [key, entry] : ui_.entries)
            if (entry.data() == w) return key;
        for (const auto& [key, edit] : ui_.texts)
            if (edit.data() == w) return key;
    }
    return std::nullopt;
}

bool NewMissionDialog::on_focus(QWidget* target) {
    if (closed_) return false;
    const std::optional<std::string> key = field_of(target);
    if (!key) return false;
    const Tab tab = *key == ENABLE_DUST ? Tab::weather : FIELD_TABS.at(*key);
    // Focus can reach a field on a hidden tab when it is set from code, so its tab is brought to
    // the front.
    if (ui_.notebook->currentWidget() != ui_.tab_frames[tab].data())
        ui_.notebook->setCurrentWidget(ui_.tab_frames[tab]);
    const std::string field = *key;
    // The scrolling waits for the tab switch to be laid out; the false below lets the widget take
    // its focus as usual.
    after_idle([this, field] { scroll_into_view(field); });
    return false;
}

void NewMissionDialog::scroll_into_view(const std::string& key) {
    if (closed_) return;
    QWidget* widget = widget_for(key);
    if (widget == nullptr) return;
    // For a multi-line text the surrounding frame is the part to bring into sight.
    if (const auto frame = multiline_frames_.find(key); frame != multiline_frames_.end() && !frame->second.isNull())
        widget = frame->second;
    const Tab tab = key == ENABLE_DUST ? Tab::weather : FIELD_TABS.at(key);
    QScrollArea* area = ui_.tab_frames[tab];
    QWidget* form = ui_.form_frames[tab];
    // mapTo needs the form to be an ancestor of the widget, so anything else ends here.
    if (area == nullptr || form == nullptr || !form->isAncestorOf(widget)) return;
    // Measured from the top of the form, which is also what the scroll bar's value counts, so the
    // two can be compared directly.
    const int top = widget->mapTo(form, QPoint(0, 0)).y();
    const int bottom = top + widget->height();
    QScrollBar* bar = area->verticalScrollBar();
    const int visible = area->viewport()->height();
    // Moves no further than needed, with 2 pixels to spare. With 200 visible pixels at value 0, a
    // field from 300 to 324 gives 324 - 200 + 2 = 126; one starting at 50 while the bar is at 100
    // gives 48.
    if (top < bar->value())
        bar->setValue(std::max(0, top - 2));
    else if (bottom > bar->value() + visible)
        bar->setValue(std::max(0, bottom - visible + 2));
}

// Runs the callback on the next pass through the event loop, once the current handler is done. The
// timers are kept in pending_ so that teardown can stop them; closed_ is tested again on firing,
// as the dialog may close in between.
void NewMissionDialog::after_idle(std::function<void()> callback) {
    if (closed_) return;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    pending_.push_back(timer);
    connect(timer, &QTimer::timeout, this, [this, timer, callback = std::move(callback)] {
        timer->deleteLater();
        if (!closed_) callback();
    });
    timer->start(0);
}

// ---------------------------------------------------------------------------
// Errors and Create

void NewMissionDialog::set_error(std::optional<ErrorSource> source, std::optional<FormError> form_error,
                                 QString detail) {
    // All three parts are replaced together, so no detail of an earlier error survives. They are
    // stored rather than shown directly so that apply_language can compose the message again.
    error_source_ = source;
    form_error_ = std::move(form_error);
    error_detail_ = std::move(detail);
    show_error();
}

void NewMissionDialog::show_error() {
    QString message;
    if (error_source_ == ErrorSource::form && form_error_) {
        message = qs(form_error_->message(language_));
    } else if (error_source_ == ErrorSource::core) {
        message = text("intro.core") + error_detail_;
    } else if (error_source_ == ErrorSource::archive) {
        message = text("intro.archive") + error_detail_;
    }
    // Without a source the message is empty, and the error area is hidden below.
    error_text_ = message;
    ui_.error_label->setPlainText(message);
    // A long message starts at its first line, even if the previous one had been scrolled.
    ui_.error_label->verticalScrollBar()->setValue(0);
    ui_.error_label->setVisible(!message.isEmpty());
    if (error_source_ == ErrorSource::form && form_error_) {
        const std::string key = form_error_->field();
        const Tab tab = key == ENABLE_DUST ? Tab::weather : FIELD_TABS.at(key);
        // The tab has to come first, since a widget on a hidden page can't take the focus at once.
        ui_.notebook->setCurrentWidget(ui_.tab_frames[tab]);
        if (QWidget* widget = widget_for(key)) widget->setFocus(Qt::OtherFocusReason);
        after_idle([this, key] { scroll_into_view(key); });
    }
}

// Works in three steps: convert the texts, build the candidate, open it as an archive. A failure
// at any of them shows its error and leaves the dialog open with what was typed; only when all
// three succeed is the result stored and the dialog closed.
void NewMissionDialog::create() {
    if (closed_) return;
    new_mission::NewMissionSpec spec;
    try {
        spec = form_values_to_spec(values(), ui_.dust_var->value());
    } catch (const FormError& error) {
        // Names the field at fault, which show_error uses to lead the user to it.
        set_error(ErrorSource::form, error, {});
        return;
    }
    std::optional<new_mission::NewMissionCandidate> candidate;
    try {
        candidate = hooks_.build(spec);
    } catch (const ValueError& error) {
        // The builder's refusals (NewMissionError), in English.
        set_error(ErrorSource::core, std::nullopt, QString::fromUtf8(error.what()));
        return;
    } catch (...) {
        // Anything else is a fault of the builder: shown, never let out of
        // the Create button's slot.
        set_error(ErrorSource::core, std::nullopt, QString::fromStdString(form_dialog::_current_error_text(0)));
        return;
    }
    try {
        // Done while the form is still open, so a candidate that can't be made into an archive is
        // reported here and never returned.
        hooks_.open_candidate(*candidate);
    } catch (...) {
        set_error(ErrorSource::archive, std::nullopt, QString::fromStdString(form_dialog::_current_error_text(0)));
        return;
    }
    *result_ = NewMissionDialogResult{std::move(*candidate), language_};
    // The result is stored before this call, because closing ends the modal run that reads it.
    close_once();
}

void NewMissionDialog::cancel() {
    // Once create() has closed the dialog, a late cancel stops here and leaves the result in
    // place.
    if (closed_) return;
    result_->reset();
    close_once();
}

void NewMissionDialog::close_once() {
    if (closed_) return;
    // Set before anything is taken apart, so callbacks that arrive meanwhile see a closed dialog
    // and return.
    closed_ = true;
    teardown();
    hide();
    // Deferred because this is often reached from a slot of one of the dialog's own buttons, which
    // must outlive the call.
    deleteLater();
}

void NewMissionDialog::teardown() {
    if (destroyed_) return;
    destroyed_ = true;
    closed_ = true;
    // The histories go first, while the edits they are attached to still exist.
    for (auto& history : histories_) history->dispose();
    histories_.clear();
    for (auto& history : text_histories_) history->dispose();
    text_histories_.clear();
    // Child widgets can still send signals while they are being destroyed, such as a tab change;
    // cutting the connections keeps those from reaching this object.
    for (const QMetaObject::Connection& trace : traces_) disconnect(trace);
    traces_.clear();
    // Timers that have already fired and been deleted have left null pointers here.
    for (const QPointer<QTimer>& timer : pending_)
        if (!timer.isNull()) timer->stop();
    pending_.clear();
    owned_bindings_.release();
}

void NewMissionDialog::closeEvent(QCloseEvent* event) {
    // The window's close button is a cancel.
    event->ignore();
    cancel();
}

void NewMissionDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (closed_) return;
    const int width = event->size().width();
    // The 20 pixels are the two side margins of 10 that build() gives the layout; max keeps the
    // width positive.
    ui_.facts_label->setMaximumWidth(std::max(1, width - LINE_MARGIN));
    ui_.notice_label->setMaximumWidth(std::max(1, width - LINE_MARGIN));
    // A width of 760 wraps the hints at 700, and 560 at 500; anything under 260 would be held at
    // 200.
    const int wrap = std::max(HINT_WRAP_MIN, width - HINT_MARGIN);
    // An unchanged wrap width, as when only the height changes, needs no new layout of the hints.
    if (wrap == hint_wrap_) return;
    hint_wrap_ = wrap;
    if (!ui_.install_hint.isNull()) set_wrapped(ui_.install_hint, text("hint.no_install"), hint_wrap_);
    if (!ui_.positions_hint.isNull()) set_wrapped(ui_.positions_hint, positions_hint_text_, hint_wrap_);
}

void NewMissionDialog::keyPressEvent(QKeyEvent* event) {
    // Return and Escape are left to the bindings made in the constructor; QDialog would otherwise
    // act on them as well.
    if (!widgets::leave_dialog_keys_to_bindings(event)) QDialog::keyPressEvent(event);
}

// QDialog::reject would merely hide the window and leave show_and_wait waiting for a destruction
// that never comes.
void NewMissionDialog::reject() { cancel(); }

// ---------------------------------------------------------------------------
// The modal run

std::optional<NewMissionDialogResult> show_new_mission_dialog(QWidget* parent, std::string_view language,
                                                              std::vector<Text> theatres,
                                                              std::shared_ptr<const catalog::InstallCatalog> catalog,
                                                              TerrainLookup terrain,
                                                              const std::function<void(NewMissionDialog&)>& prepare) {
    // The dialog deletes itself when it closes, so there is no delete here and the pointer must
    // not be used after the wait.
    auto* dialog = new NewMissionDialog(parent, language, std::move(theatres), std::move(catalog), std::move(terrain));
    if (parent != nullptr) dialog->setWindowFlag(Qt::Dialog, true);
    // Runs before the dialog is shown and may already create or cancel, which is why closed() is
    // read only afterwards.
    if (prepare) prepare(*dialog);
    // Keeps the shared result alive past the dialog; it is still empty on return if the user
    // cancelled.
    const std::shared_ptr<const std::optional<NewMissionDialogResult>> outcome = dialog->outcome();
    form_dialog::show_and_wait(dialog, dialog->closed());
    return *outcome;
}

}  // namespace quorvane::new_mission_dialog
