/*
 * Builds three modal forms, to add a zone, rename one or move one of its vertices, and passes what
 * the user typed to a callable given by the opener. On apply, a form that is closed or disabled
 * does nothing; otherwise the typed text is parsed into arguments, and a FormError from that step
 * is shown while the form stays open. The callable then runs inside a try block, and the form
 * finishes only when nothing was thrown. The rename form also keeps a state in `flow_`, so that a
 * name refused because of references can be acknowledged and sent again. Messages go through one
 * helper that also enlarges the window, so the widgets must exist before anything is shown.
 */
#include "quorvane/gui/dialogs/zone_dialogs.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::zone_form {

namespace {

using form_dialog::HINT_COLOUR;

QString qstr(const std::string& utf8) { return QString::fromStdString(utf8); }
QString qtext(TextView value) { return QString::fromStdString(text::to_utf8(value)); }

// A label of the dialog: plain text, in `colour` when given, wrapping at
// `wrap` pixels when above 0.
QLabel* zone_label(QWidget* parent, const QString& text, std::string_view colour = {}, int wrap = 0) {
    return widgets::tinted_label(parent, text, colour, wrap);
}

// A zone's name as a label wrapping at `wrap` pixels. A name holding a run
// that cannot wrap (a long name without spaces) would be cut at the label's
// edge: such a name is shown on one line cut with "…", the whole name on
// hover.
QLabel* zone_name_label(QWidget* parent, const QString& name, int wrap) {
    QLabel* label = zone_label(parent, name, {}, wrap);
    const QFontMetrics metrics = label->fontMetrics();
    // The rectangle is so tall that only the width matters. Wrapping breaks at word boundaries, so
    // a run without spaces widens the result: with `wrap` 420, a 600 pixel run measures 600 and
    // the name is cut, while a long name of short words stays within 420 and keeps its wrapped
    // form.
    if (metrics.boundingRect(QRect(0, 0, wrap, 1 << 20), Qt::TextWordWrap, name).width() <= wrap) return label;
    label->setWordWrap(false);
    label->setText(metrics.elidedText(name, Qt::ElideRight, wrap));
    label->setToolTip(widgets::literal_hover(name));
    return label;
}

// The line of a dialog's messages (a refusal, a done text), wrapping at
// 520 pixels. It keeps from the start the room of the two lines a refusal
// and its original text take, so the dialog neither grows nor moves its
// buttons when one appears; a longer message still grows the dialog.
QLabel* message_label(QWidget* dialog) {
    QLabel* label = zone_label(dialog, {}, {}, 520);
    constexpr int narrowest = 420;
    label->setMinimumWidth(narrowest);
    const QFontMetrics metrics = label->fontMetrics();
    // The sample mixes a capital, a descender and full-width characters, so the measured height
    // also counts a fallback font whose glyphs are taller than those of the label's own font.
    const QString two_lines = QStringLiteral("Ag\u73FE\uFF08\nAg\u73FE\uFF08");
    // The larger of the two heights wins: twice the line spacing is the floor, and the measured
    // sample raises it when mixed fonts need more.
    label->setMinimumHeight(std::max(metrics.lineSpacing() * 2,
                                     metrics.boundingRect(QRect(0, 0, narrowest, 1 << 16),
                                                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, two_lines)
                                         .height()));
    return label;
}

// The buttons row, right-aligned.
QHBoxLayout* button_row(const std::vector<QPushButton*>& buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (std::size_t at = 0; at < buttons.size(); ++at) {
        if (at > 0) row->addSpacing(8);
        row->addWidget(buttons[at]);
    }
    return row;
}

// The unexpected-failure line: the text `unknown`, the kind of the failure
// being handled, ": " and its text cut to 300 characters.
QString unknown_failure(std::string_view language) {
    // Takes no exception argument because it describes the one being handled, so call it from
    // inside a catch block, as both callers do.
    return qstr(text("unknown", language) + form_dialog::_current_error_text(300));
}

// The window grows (never shrinks) to what its layout now asks: a message
// of several lines or the references shown never overlap the rows below.
void grow_to_fit(QWidget* dialog) {
    // The layout is activated first so that the size hint counts text or widgets changed just
    // before. `expandedTo` takes the larger value in each direction: a 500x300 window with a
    // 480x340 hint becomes 500x340.
    if (dialog->layout() != nullptr) dialog->layout()->activate();
    dialog->resize(dialog->size().expandedTo(dialog->sizeHint()));
}

// The text is set before the window is fitted, since the size hint depends on it. Pass `error` as
// false for a notice or a done text.
void show_text(form_dialog::FormDialog* dialog, QLabel* label, const QString& message, bool error = true) {
    dialog->_show_text(label, message, error);
    grow_to_fit(dialog);
}

// Runs a dialog's submit: a refusal of the core or an unexpected failure is
// shown on `message` and answers false.
template <class Submit>
bool submitted(form_dialog::FormDialog* dialog, QLabel* message, std::string_view language, Submit&& submit) {
    // An EditorError has its own handler ahead of the catch-all, so a refusal gets its worded
    // message and not the unexpected-failure line. No exception leaves this function; a caller
    // that gets false must return without finishing, so that the user can correct the input and
    // try again.
    try {
        submit();
        return true;
    } catch (const editor::EditorError& refused) {
        show_text(dialog, message, qstr(refusal_message(refused.what(), language)));
    } catch (...) {
        show_text(dialog, message, unknown_failure(language));
    }
    return false;
}

void bind_return(form_dialog::FormDialog* dialog, std::function<bool(QWidget*)> handler) {
    dialog->_bind_owned(dialog, widgets::Sequence::of_key(QKeyCombination(Qt::Key_Return)),
                        [handler = std::move(handler)](QWidget* target, QEvent*) { return handler(target); });
}

}  // namespace

// ---------------------------------------------------------------------------
// What the dialogs share

ZoneDialog::ZoneDialog(QWidget* parent, std::string_view language, std::string_view title_key)
    : FormDialog(parent, language, qstr(zone_form::text(title_key, language))) {}

QString ZoneDialog::say(std::string_view key, const TextParams& params) const {
    return qstr(zone_form::text(key, language(), params));
}

// Passing `this` installs the layout on the dialog, and a Qt widget takes only one, so call this
// once per dialog and before adding rows.
QVBoxLayout* ZoneDialog::_open_layout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    // Keeps the user from shrinking the window below what the layout needs, also after a message
    // or the references have made that need larger.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    return outer;
}

// The grid joins `outer` while still empty, so its place among the rows is set by when this is
// called, not by when it is filled. Column `stretch` takes the spare width.
QGridLayout* ZoneDialog::_rows(QVBoxLayout* outer, int stretch) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setColumnStretch(stretch, 1);
    outer->addLayout(grid);
    return grid;
}

// ---------------------------------------------------------------------------
// The add dialog

ZoneAddDialog::ZoneAddDialog(QWidget* parent, AddSubmit submit, const SuggestName& suggest_name,
                             std::string_view language, std::string add_reason)
    : ZoneDialog(parent, language, "title.add"),
      submit_(std::move(submit)),
      add_reason_(std::move(add_reason)) {
    // The suggestion is fetched before any widget is built, because `_build` fills the name entry
    // from it.
    _build(_suggested(suggest_name, text::from_utf8(DEFAULT_BASE_NAME)));
}

void ZoneAddDialog::_build(const Text& name) {
    // Looking up a key that has no starting value yields an empty string here, so such an entry
    // simply opens blank.
    std::map<std::string, QString> start;
    for (const auto& [key, value] : add_starting_values(text::to_utf8(name))) start[key] = qstr(value);

    QVBoxLayout* outer = _open_layout();
    QGridLayout* grid = _rows(outer, 1);

    grid->addWidget(zone_label(this, say("shape")), 0, 0);
    auto* shapes = new QHBoxLayout;
    ui_.circle = new QRadioButton(say("shape.circle"), this);
    ui_.quad = new QRadioButton(say("shape.quad"), this);
    // The group is exclusive by default: checking one button unchecks the other. `_shape_changed`
    // relies on this.
    auto* group = new QButtonGroup(this);
    group->addButton(ui_.circle);
    group->addButton(ui_.quad);
    ui_.circle->setChecked(true);
    shapes->addWidget(ui_.circle);
    shapes->addSpacing(8);
    shapes->addWidget(ui_.quad);
    shapes->addStretch(1);
    grid->addLayout(shapes, 0, 1);
    // `clicked` comes from a click and not from `setChecked`, so when `_shape_changed` sets the
    // buttons it does not call back into `set_shape`.
    connect(ui_.circle, &QRadioButton::clicked, this, [this] { set_shape("circle"); });
    connect(ui_.quad, &QRadioButton::clicked, this, [this] { set_shape("quad"); });

    grid->addWidget(zone_label(this, say("name")), 1, 0);
    grid->addWidget(_entry(this, QStringLiteral("name"), start["name"], 40), 1, 1);

    // The two shape frames share one place; only the chosen one is shown.
    auto* area = new QStackedWidget(this);
    ui_.circle_frame = new QWidget(area);
    auto* circle = new QGridLayout(ui_.circle_frame);
    circle->setContentsMargins(0, 6, 0, 6);
    circle->setHorizontalSpacing(8);
    int row = 0;
    for (const char* key : {"x", "y", "radius"}) {
        // Entry keys and label ids differ for the centre: key `x` is labelled by `center_x` and
        // `y` by `center_y`, while `radius` serves as both. The keys must stay as they are, since
        // `apply` passes them on with the texts.
        const std::string label = std::string(key) == "x" ? "center_x" : std::string(key) == "y" ? "center_y" : "radius";
        circle->addWidget(zone_label(ui_.circle_frame, say(label)), row, 0);
        circle->addWidget(_entry(ui_.circle_frame, QString::fromLatin1(key), start[key], 24), row, 1, Qt::AlignLeft);
        ++row;
    }
    // After the loop `row` is 3, the first free line, and the hint spans the label and entry
    // columns.
    circle->addWidget(zone_label(ui_.circle_frame,
                                 say("range.radius", {{"minimum", std::to_string(MIN_RADIUS)},
                                                      {"maximum", std::to_string(MAX_RADIUS)}}),
                                 HINT_COLOUR, 420),
                      row, 0, 1, 2);
    // Column 2 holds nothing; giving it the stretch keeps the labels and entries together at the
    // left.
    circle->setColumnStretch(2, 1);

    ui_.quad_frame = new QWidget(area);
    auto* quad = new QGridLayout(ui_.quad_frame);
    quad->setContentsMargins(0, 6, 0, 6);
    quad->setHorizontalSpacing(8);
    for (int vertex = 1; vertex <= POLYGON_VERTEX_COUNT; ++vertex) {
        int column = 0;
        for (const char axis : {'x', 'y'}) {
            const std::string key = "v" + std::to_string(vertex) + axis;
            quad->addWidget(zone_label(ui_.quad_frame, qstr(field_label(key, language()))), vertex - 1, column++);
            quad->addWidget(_entry(ui_.quad_frame, qstr(key), start[key], 12), vertex - 1, column++, Qt::AlignLeft);
        }
    }
    // Vertex lines end at POLYGON_VERTEX_COUNT - 1, so the count itself is the first free line for
    // the hint.
    quad->addWidget(zone_label(ui_.quad_frame, say("range.quad"), HINT_COLOUR, 420), static_cast<int>(POLYGON_VERTEX_COUNT), 0, 1, 4);
    quad->setColumnStretch(4, 1);
    area->addWidget(ui_.circle_frame);
    area->addWidget(ui_.quad_frame);
    grid->addWidget(area, 2, 0, 1, 2);

    ui_.reason = zone_label(this, {}, HINT_COLOUR, 520);
    // A non-empty `add_reason_` means that adding is not possible: the form still opens, but it
    // shows the reason and its apply button is off.
    if (!add_reason_.empty()) ui_.reason->setText(say("disabled.add", {{"reason", add_reason_}}));
    outer->addWidget(ui_.reason);
    ui_.message = message_label(this);
    outer->addWidget(ui_.message);

    ui_.apply = new QPushButton(say("apply.add"), this);
    ui_.cancel = new QPushButton(say("cancel"), this);
    outer->addLayout(button_row({ui_.apply, ui_.cancel}));
    connect(ui_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(ui_.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    bind_return(this, [this](QWidget* focus) { return _return_key(focus); });
    if (!add_reason_.empty()) ui_.apply->setEnabled(false);
    // Must follow the creation of both frames and both radio buttons, as it sets all four to match
    // `shape_`.
    _shape_changed();
    _focus_field(QStringLiteral("name"));
}

void ZoneAddDialog::set_shape(std::string_view shape) {
    // A repeated choice changes nothing, so clicking the button that is already checked leaves the
    // page alone.
    if (closed() || shape == shape_) return;
    shape_ = std::string(shape);
    _shape_changed();
}

// Brings the buttons and the visible page in line with `shape_`. Any value other than "quad" shows
// the circle page.
void ZoneAddDialog::_shape_changed() {
    const bool quad = shape_ == "quad";
    // The radio buttons follow a shape set from outside them.
    ui_.quad->setChecked(quad);
    // Qt refuses to uncheck the checked button of an exclusive group. Going back to the circle,
    // the call above therefore has no effect, and it is this one that unchecks the quad; going to
    // the quad, the call above has already unchecked the circle.
    ui_.circle->setChecked(!quad);
    // The stack is a local of `_build`, so it is reached as the parent of its page. The cast holds
    // only while `circle_frame` is a direct page of a QStackedWidget.
    auto* area = static_cast<QStackedWidget*>(ui_.circle_frame->parentWidget());
    area->setCurrentWidget(quad ? ui_.quad_frame : ui_.circle_frame);
}

bool ZoneAddDialog::_return_key(QWidget* focus) { return _return_action(focus, [this] { apply(); }); }

void ZoneAddDialog::apply() {
    // The reason is tested here as well as on the button, because the Return key can lead here
    // without the button.
    if (closed() || !add_reason_.empty()) return;
    std::map<std::string, std::string> texts;
    // Entries are copied without filtering by shape; the chosen shape travels beside them as its
    // own argument.
    for (const auto& [key, value] : values()) texts[key.toStdString()] = value.toStdString();
    ZoneAddArguments arguments;
    try {
        arguments = add_zone_arguments(shape_, texts);
    } catch (const FormError& error) {
        show_text(this, ui_.message, qstr(error.message(language())));
        // The error names the entry at fault by the key it was built with, so the keyboard can go
        // straight to it.
        _focus_field(qstr(error.field()));
        return;
    }
    std::any result;
    // `result` is filled only when the callable returns normally; after a refusal or failure the
    // form stays open with its entries as typed.
    if (!submitted(this, ui_.message, language(), [&] { result = submit_(arguments); })) return;
    show_text(this, ui_.message, say("added"), false);
    _finish(std::move(result));
}

// ---------------------------------------------------------------------------
// The rename dialog

ZoneRenameDialog::ZoneRenameDialog(QWidget* parent, Text current_name, RenameSubmit submit,
                                   std::string_view language, std::string rename_reason)
    : ZoneDialog(parent, language, "title.rename"),
      submit_(std::move(submit)),
      current_name_(current_name),
      rename_reason_(std::move(rename_reason)),
      flow_(std::move(current_name)) {
    // `current_name_` copies the parameter and `flow_` then moves from it. Members are initialised
    // in the order the class declares them, so `current_name_` has to be declared before `flow_`.
    _build();
}

void ZoneRenameDialog::_build() {
    QVBoxLayout* outer = _open_layout();
    QGridLayout* grid = _rows(outer, 1);
    grid->addWidget(zone_label(this, say("current_name")), 0, 0);
    ui_.current_name = zone_name_label(this, qtext(current_name_), 420);
    grid->addWidget(ui_.current_name, 0, 1);
    grid->addWidget(zone_label(this, say("new_name")), 1, 0);
    ui_.new_name = _entry(this, QStringLiteral("new_name"), qtext(current_name_), 40);
    grid->addWidget(ui_.new_name, 1, 1);

    ui_.reason = zone_label(this, {}, HINT_COLOUR, 520);
    if (!rename_reason_.empty()) ui_.reason->setText(say("disabled.rename", {{"reason", rename_reason_}}));
    outer->addWidget(ui_.reason);

    ui_.references_frame = new QWidget(this);
    auto* frame = new QVBoxLayout(ui_.references_frame);
    frame->setContentsMargins(0, 0, 0, 0);
    ui_.references = new QPlainTextEdit(ui_.references_frame);
    ui_.references->setReadOnly(true);
    ui_.references->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    ui_.references->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The list takes no focus, so neither a click nor Tab moves the keyboard there from the entry
    // and the buttons.
    ui_.references->setFocusPolicy(Qt::NoFocus);
    const QFontMetrics metrics = ui_.references->fontMetrics();
    // The height is fixed at six lines plus 12 pixels, for example 108 with a line spacing of 16.
    // A longer list scrolls inside the box instead of growing the window.
    ui_.references->setFixedHeight(metrics.lineSpacing() * 6 + 12);
    ui_.references->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 60 + 16);
    frame->addWidget(ui_.references);
    // The list and the acknowledge button both start hidden; `_render_refusal` shows and hides
    // them together.
    ui_.references_frame->hide();
    outer->addWidget(ui_.references_frame);

    ui_.message = message_label(this);
    outer->addWidget(ui_.message);

    ui_.acknowledge = new QPushButton(say("acknowledge"), this);
    ui_.apply = new QPushButton(say("apply.rename"), this);
    ui_.cancel = new QPushButton(say("cancel"), this);
    ui_.acknowledge->hide();
    outer->addLayout(button_row({ui_.acknowledge, ui_.apply, ui_.cancel}));
    connect(ui_.acknowledge, &QPushButton::clicked, this, [this] { acknowledge(); });
    connect(ui_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(ui_.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    // Connected after the entry got its first text, so that filling it does not count as typing.
    // `textChanged` also fires when code changes the text.
    connect(ui_.new_name, &QLineEdit::textChanged, this, [this] { _name_typed(); });
    bind_return(this, [this](QWidget* focus) { return _return_key(focus); });
    if (!rename_reason_.empty()) ui_.apply->setEnabled(false);
    _focus_field(QStringLiteral("new_name"));
}

// An offered acknowledgement belongs to the one name that was refused. If "Gate" was refused and
// the user types "Gates", the offer and the list go away, and typing "Gate" again does not bring
// them back: apply has to be refused anew.
void ZoneRenameDialog::_name_typed() {
    // This test must come before the next one, which dereferences the refused name, a value that
    // is there to read while an acknowledgement is awaited.
    if (closed() || !flow_.awaiting_acknowledgement()) return;
    if (text::from_utf8(ui_.new_name->text().toStdString()) == *flow_.refused_name()) return;
    flow_.clear();
    _render_refusal();
}

// Draws the list from `flow_` alone, so call it after each change of `flow_`; the same call serves
// to show a refusal and to take it away.
void ZoneRenameDialog::_render_refusal() {
    ui_.references->setReadOnly(false);
    ui_.references->clear();
    if (flow_.awaiting_acknowledgement()) {
        QStringList lines = {say("refs.intro"), say("refs.blocked")};
        // One line per reference row. A scope other than "old" is worded as the new one.
        for (const ReferenceRow& row : flow_.rows())
            lines << say("refs.row", {{"scope", zone_form::text(row.scope == "old" ? "refs.scope.old" : "refs.scope.new",
                                                                 language())},
                                      {"kind", kind_label(row.kind, language())},
                                      {"where", zone_form::text(row.blocking ? "refs.where.blocking" : "refs.where.plain",
                                                                language())},
                                      {"count", std::to_string(row.count)}});
        // Tells the user that the list is incomplete; a count of 0 adds no line.
        if (flow_.unscanned() != 0) lines << say("refs.unscanned", {{"n", std::to_string(flow_.unscanned())}});
        ui_.references->setPlainText(lines.join(QLatin1Char('\n')));
        ui_.references_frame->show();
        ui_.acknowledge->show();
    } else {
        ui_.references_frame->hide();
        ui_.acknowledge->hide();
    }
    ui_.references->setReadOnly(true);
    // Hiding the list does not shrink the window again, since fitting only enlarges it.
    grow_to_fit(this);
}

bool ZoneRenameDialog::_return_key(QWidget* focus) {
    if (closed()) return false;
    // While the acknowledgement is offered, Return in the entry never
    // renames: it cancels.
    if (flow_.awaiting_acknowledgement() && focus == ui_.new_name) {
        cancel();
        return true;
    }
    // Reached when no acknowledgement is offered or the focus is not in the name entry, so Return
    // on a button still goes the usual way during an offer.
    return _return_action(focus, [this] { apply(); });
}

void ZoneRenameDialog::apply() {
    if (closed() || !rename_reason_.empty()) return;
    RenameArguments arguments;
    try {
        arguments = flow_.request(ui_.new_name->text().toStdString());
    } catch (const FormError& error) {
        show_text(this, ui_.message, qstr(error.message(language())));
        _focus_field(qstr(error.field()));
        return;
    }
    // Brings the list and the acknowledge button in line with what `flow_` holds after the
    // request, before the callable can refuse again.
    _render_refusal();
    _submit(arguments);
}

// Sends the name once more through the flow's own acknowledge step, which can still reject the
// entry's present text with a FormError. The list is not redrawn first, so it stays in view while
// the callable runs.
void ZoneRenameDialog::acknowledge() {
    if (closed() || !rename_reason_.empty()) return;
    RenameArguments arguments;
    try {
        arguments = flow_.acknowledge(ui_.new_name->text().toStdString());
    } catch (const FormError& error) {
        show_text(this, ui_.message, qstr(error.message(language())));
        return;
    }
    _submit(arguments);
}

void ZoneRenameDialog::_submit(const RenameArguments& arguments) {
    // Handlers are tried in order, so the refusal over references comes first: it alone opens the
    // way to an acknowledgement. Each handler returns, which keeps the dialog open.
    try {
        submit_(arguments);
    } catch (const editor::NameReferenceError& held) {
        // Stores the name that was sent, not the entry's text; `_name_typed` later compares the
        // entry with it. The list is drawn only after this, since it reads the scans from `flow_`.
        flow_.refuse(arguments.new_name, held.scans);
        _render_refusal();
        show_text(this, ui_.message, say("refs.blocked"));
        return;
    } catch (const editor::EditorError& refused) {
        // A refusal for another reason cannot be acknowledged, so an earlier offer is withdrawn
        // together with its list.
        flow_.clear();
        _render_refusal();
        show_text(this, ui_.message, qstr(refusal_message(refused.what(), language())));
        return;
    } catch (...) {
        // `flow_` is left alone here, so an offer that was showing stays and can be used for
        // another try.
        show_text(this, ui_.message, unknown_failure(language()));
        return;
    }
    show_text(this, ui_.message, say("renamed"), false);
    _finish(std::any());
}

// ---------------------------------------------------------------------------
// The vertex dialog

ZoneVertexDialog::ZoneVertexDialog(QWidget* parent, zones::ZoneInfo zone, VertexSubmit submit,
                                   std::string_view language)
    : ZoneDialog(parent, language, "title.vertex"),
      zone_(std::move(zone)),
      submit_(std::move(submit)),
      rows_(vertex_rows(zone_.vertices)),
      actions_(vertex_actions(zone_)) {
    // Moving needs both the exact vertex count and an empty reason in `actions_.move`. This is set
    // before `_build`, whose last step reads it. The initialisers above read `zone_`, so it must
    // be declared ahead of `rows_` and `actions_`.
    can_move_ = rows_.size() == static_cast<std::size_t>(POLYGON_VERTEX_COUNT) && actions_.move.empty();
    _build();
}

void ZoneVertexDialog::_build() {
    QVBoxLayout* outer = _open_layout();
    ui_.name = zone_name_label(this, qtext(zone_.name), 520);
    outer->addWidget(ui_.name);
    QGridLayout* grid = _rows(outer, 2);

    grid->addWidget(zone_label(this, say("vertex_index")), 0, 0);
    ui_.vertex_index = new QComboBox(this);
    ui_.vertex_index->setEditable(false);
    for (int number = 1; number <= POLYGON_VERTEX_COUNT; ++number) ui_.vertex_index->addItem(QString::number(number));
    ui_.vertex_index->setCurrentIndex(0);
    ui_.vertex_index->setMinimumWidth(ui_.vertex_index->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6 + 32);
    grid->addWidget(ui_.vertex_index, 0, 1, Qt::AlignLeft);
    // `activated` reports a choice by the user and not `setCurrentIndex`. `_index_selected` can
    // thus put the old index back without calling itself, and `choose_vertex` has to call it
    // directly.
    connect(ui_.vertex_index, &QComboBox::activated, this, [this] { _index_selected(); });
    // The wheel never changes the vertex under the pointer.
    _bind_owned(ui_.vertex_index, widgets::Sequence::of_event(QEvent::Wheel), [](QWidget*, QEvent* event) {
        // An ignored wheel event can travel on to the parent widget, while the answer true marks
        // it as dealt with for the combo box.
        event->ignore();
        return true;
    });

    // A zone may yield no rows, and `front()` on an empty vector is undefined. The entries then
    // open blank; otherwise they show the first vertex, matching index 0 chosen above.
    const QString first_x = rows_.empty() ? QString() : qstr(rows_.front().x);
    const QString first_y = rows_.empty() ? QString() : qstr(rows_.front().y);
    grid->addWidget(zone_label(this, say("vertex_x")), 1, 0);
    ui_.vertex_x = _entry(this, QStringLiteral("vertex_x"), first_x, 16);
    grid->addWidget(ui_.vertex_x, 1, 1, Qt::AlignLeft);
    grid->addWidget(zone_label(this, say("vertex_y")), 2, 0);
    ui_.vertex_y = _entry(this, QStringLiteral("vertex_y"), first_y, 16);
    grid->addWidget(ui_.vertex_y, 2, 1, Qt::AlignLeft);

    // The stored vertices, for reference.
    auto* table = new QVBoxLayout;
    table->setContentsMargins(0, 4, 0, 4);
    // Gives lines such as "2: (10, -4)". Both coordinates go in through a single `arg` call, so
    // the text of x is not searched for the marker of y.
    for (const VertexRow& row : rows_)
        table->addWidget(zone_label(this, QStringLiteral("%1: (%2, %3)")
                                              .arg(row.number)
                                              .arg(qstr(row.x), qstr(row.y))));
    outer->addLayout(table);

    // Stays empty while the vertex can be moved; `_lock_vertex_controls` fills it.
    ui_.move_reason = zone_label(this, {}, HINT_COLOUR, 520);
    outer->addWidget(ui_.move_reason);
    ui_.insert_reason = zone_label(this, say("disabled.insert", {{"reason", actions_.insert}}), HINT_COLOUR, 520);
    outer->addWidget(ui_.insert_reason);
    ui_.message = message_label(this);
    outer->addWidget(ui_.message);

    ui_.insert_vertex = new QPushButton(say("insert_vertex"), this);
    ui_.delete_vertex = new QPushButton(say("delete_vertex"), this);
    // Both buttons are shown disabled, and the label above them gives the reason for inserting.
    ui_.insert_vertex->setEnabled(false);
    ui_.delete_vertex->setEnabled(false);
    ui_.apply = new QPushButton(say("apply.vertex"), this);
    ui_.cancel = new QPushButton(say("cancel"), this);
    outer->addLayout(button_row({ui_.insert_vertex, ui_.delete_vertex, ui_.apply, ui_.cancel}));
    connect(ui_.apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(ui_.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    bind_return(this, [this](QWidget* focus) { return _return_key(focus); });
    if (can_move_)
        _focus_field(QStringLiteral("vertex_x"));
    else
        _lock_vertex_controls();
}

void ZoneVertexDialog::_lock_vertex_controls() {
    // `actions_.move` can be empty here when the row count alone rules out moving; the general
    // "unavailable" text then stands in, so a reason is shown in both cases.
    const std::string reason = actions_.move.empty() ? zone_form::text("vertex.unavailable", language()) : actions_.move;
    show_text(this, ui_.move_reason, say("disabled.vertex", {{"reason", reason}}), false);
    ui_.apply->setEnabled(false);
    ui_.vertex_index->setEnabled(false);
    ui_.vertex_x->setEnabled(false);
    ui_.vertex_y->setEnabled(false);
    // With the entries and the combo box disabled, cancel is the control left to take the
    // keyboard.
    ui_.cancel->setFocus();
}

// Compares text, not numbers: spaces around a value do not count, but "10.0" against a stored "10"
// does. `edited_` counts from 1 and `at` throws outside the rows, so callers check `can_move_`
// first.
bool ZoneVertexDialog::_current_edited() const {
    const VertexRow& row = rows_.at(edited_ - 1);
    return ui_.vertex_x->text().trimmed() != qstr(row.x) || ui_.vertex_y->text().trimmed() != qstr(row.y);
}

// `number` counts from 1, as in the list; 0 or a number above the item count is ignored.
void ZoneVertexDialog::choose_vertex(std::size_t number) {
    if (number < 1 || number > static_cast<std::size_t>(ui_.vertex_index->count())) return;
    ui_.vertex_index->setCurrentIndex(static_cast<int>(number) - 1);
    _index_selected();
}

void ZoneVertexDialog::_index_selected() {
    if (closed() || !can_move_) return;
    const std::size_t chosen = static_cast<std::size_t>(ui_.vertex_index->currentIndex()) + 1;
    if (chosen == edited_) return;
    // Typed coordinates belong to `edited_`. If vertex 1 was changed and 3 is chosen, the box
    // returns to index 0 with a message, so the values typed for 1 are never applied to 3.
    if (_current_edited()) {
        ui_.vertex_index->setCurrentIndex(static_cast<int>(edited_) - 1);
        show_text(this, ui_.message, say("vertex.pending"));
        return;
    }
    // With nothing typed, choosing 3 sets `edited_` to 3 and loads `rows_.at(2)`.
    edited_ = chosen;
    const VertexRow& row = rows_.at(edited_ - 1);
    ui_.vertex_x->setText(qstr(row.x));
    ui_.vertex_y->setText(qstr(row.y));
    // Removes a message that concerned the vertex shown before.
    ui_.message->clear();
}

bool ZoneVertexDialog::_return_key(QWidget* focus) { return _return_action(focus, [this] { apply(); }); }

void ZoneVertexDialog::apply() {
    if (closed() || !can_move_) return;
    VertexArguments arguments;
    try {
        // The number is read from the combo box, which agrees with `edited_` because
        // `_index_selected` puts the box back when it refuses a change.
        arguments = vertex_arguments(ui_.vertex_index->currentText().toStdString(), ui_.vertex_x->text().toStdString(),
                                     ui_.vertex_y->text().toStdString(), rows_);
    } catch (const FormError& error) {
        show_text(this, ui_.message, qstr(error.message(language())));
        _focus_field(qstr(error.field()));
        return;
    }
    if (!submitted(this, ui_.message, language(), [&] { submit_(arguments); })) return;
    show_text(this, ui_.message, say("moved"), false);
    _finish(std::any());
}

// ---------------------------------------------------------------------------
// Openers

form_dialog::DialogOutcome show_zone_add_dialog(QWidget* parent, AddSubmit submit, SuggestName suggest_name,
                                                std::string_view language, std::string add_reason) {
    // `suggest_name` is needed only while the constructor runs, so it is passed by reference and
    // not moved into the dialog.
    return form_dialog::_run_modal(
        new ZoneAddDialog(parent, std::move(submit), suggest_name, language, std::move(add_reason)));
}

// A non-empty `rename_reason` does not stop the dialog from opening; it opens with the reason
// shown and renaming off.
form_dialog::DialogOutcome show_zone_rename_dialog(QWidget* parent, Text current_name, RenameSubmit submit,
                                                   std::string_view language, std::string rename_reason) {
    return form_dialog::_run_modal(
        new ZoneRenameDialog(parent, std::move(current_name), std::move(submit), language, std::move(rename_reason)));
}

// A zone whose vertices cannot be moved still opens, locked, with its stored vertices listed for
// reading.
form_dialog::DialogOutcome show_zone_vertex_dialog(QWidget* parent, zones::ZoneInfo zone, VertexSubmit submit,
                                                   std::string_view language) {
    return form_dialog::_run_modal(new ZoneVertexDialog(parent, std::move(zone), std::move(submit), language));
}

}  // namespace quorvane::zone_form
