/*
 * Shows a route as a table in a modal window and lets the user change, delete, move and add
 * points. All edits go into `draft_`: typing writes straight into the draft row named by
 * `shown_key_`, while the row actions change the draft's list and then rebuild the table from it.
 * The session sees nothing of this until apply() turns the draft into a request and commits it.
 * The outcome leaves through the shared `result_`, which stays empty after a cancel. Closing runs
 * through teardown(), and `closed_` makes callbacks that arrive later do nothing.
 */
#include "quorvane/gui/dialogs/route_table_dialog.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <set>

#include "quorvane/core/models/new_mission_dialog_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::route_table {

namespace {

using widgets::Sequence;

// The length comes from the view, so the text needs no terminating zero and may be a part of a
// longer string.
QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Checked before QDialog's constructor runs, so a refused language leaves no
// window behind.
QWidget* checked_route_parent(QWidget* parent, std::string_view language) {
    // The returned index is not used; the call stands here for its refusal of an unknown language.
    form_dialog::language_index(language);
    return parent;
}

// Anything but "ja" gives "ja", so the error pane can show each message in the current language
// and in the other one.
std::string_view other_language(std::string_view language) { return language == "ja" ? "en" : "ja"; }

// Changes one colour in a copy of the label's own palette, so its other colours stay as they were.
void paint_label(QLabel* label, std::string_view colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::colour(colour));
    label->setPalette(palette);
}

// The minimum width of 1 lets a layout squeeze the label below the width its text would ask for,
// so that it wraps instead of holding the window wide. The maximum is a starting value that
// _dialog_resized() replaces.
QLabel* wrapped_label(QWidget* parent, int wrap) {
    auto* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    label->setMinimumWidth(1);
    return label;
}

// Row keys of the fixed points, taken by their position in `draft_.fixed`, which must therefore
// hold no more points than there are keys here.
constexpr std::string_view FIXED_KEYS[] = {"fixed1", "fixed2"};
// Rows that fit into the table at its minimum height, not counting the heading.
constexpr int TABLE_ROWS = 7;
// The entries stretch; on a narrow window they give way down to this.
constexpr int ENTRY_MIN_CHARS = 6;
// Matches the narrowest window: a width of 560 less WRAP_MARGIN is 520.
constexpr int INSTRUCTIONS_WRAP = 520;
constexpr int LINE_WRAP = 500;
// What _dialog_resized() leaves free beside a wrapped text for margins and frames.
constexpr int WRAP_MARGIN = 40;

// The four numbers are right-aligned, the other columns centred.
Qt::Alignment column_alignment(int column) {
    // Decided by the column's key and not by its number, so the alignment follows a column that
    // moves within COLUMNS. The number must be a valid index, since nothing checks it here.
    const std::string_view key = COLUMNS[static_cast<std::size_t>(column)].key;
    const bool number = key == "x" || key == "y" || key == "alt" || key == "speed";
    return number ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment(Qt::AlignCenter);
}

// Fixed rows are told apart by key alone, so a draft row must not use one of these keys: it would
// be shown as not editable.
bool is_fixed_key(std::string_view key) { return key == FIXED_KEYS[0] || key == FIXED_KEYS[1]; }

// The equality test is needed because isAncestorOf() is false for the widget itself. Null on
// either side gives false.
bool inside(const QWidget* widget, const QWidget* ancestor) {
    return widget != nullptr && ancestor != nullptr && (widget == ancestor || ancestor->isAncestorOf(widget));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

RouteTableDialog::RouteTableDialog(QWidget* parent, RouteSession session, std::string_view language)
    : QDialog(checked_route_parent(parent, language)),
      session_(std::move(session)),
      language_(language),
      draft_(session_.points()),
      result_(std::make_shared<std::optional<RouteCommitResult>>()) {
    // Escape and the box's close button count as No, as does Return on the default button, so only
    // a deliberate Yes confirms.
    question_ = [](QWidget* owner, const QString& title, const QString& body) {
        QMessageBox box(QMessageBox::Warning, title, body, QMessageBox::Yes | QMessageBox::No, owner);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    // The same figures are the lower bounds in _place_initially(); change them together.
    setMinimumSize(560, 420);
    // The order matters. _build() creates the widgets and undo histories that the later steps use
    // without checking, and the rows must stand in the table before the editor is set from the
    // selection. apply_language() then fills in the texts, which _build() leaves empty, and draws
    // the rows again.
    _build();
    _render_rows(false);
    _show_selected_row();
    _update_editor_state();
    _bind_owned();
    apply_language(language_);
    _place_initially(parent);
    ui_.table->setFocus();
}

RouteTableDialog::~RouteTableDialog() {
    // Covers a window that is deleted without _close(), for example by its parent. The child
    // widgets still exist at this point, because Qt deletes them in the base class destructor, so
    // teardown() can still reach them. After a normal close `destroyed_` is set and only the
    // repeated revoke() runs.
    session_.revoke();
    if (!destroyed_) {
        closed_ = true;
        teardown();
    }
}

// A handler returns true when it has used the event and false to let it go on to the widget. The
// bindings are held in `owned_bindings_`, so teardown() can release them together.
void RouteTableDialog::_bind_owned() {
    owned_bindings_.bind(this, Sequence::of_key(QKeyCombination(Qt::Key_Escape)),
                         [this](QWidget*, QEvent*) { return _escape_key(); });
    owned_bindings_.bind(this, Sequence::of_key(QKeyCombination(Qt::ControlModifier, Qt::Key_Return)),
                         [this](QWidget*, QEvent*) { return _apply_key(); });
    owned_bindings_.bind(this, Sequence::of_event(QEvent::Wheel),
                         [this](QWidget* target, QEvent* event) { return _wheel(target, event); });
    owned_bindings_.bind(this, Sequence::of_event(QEvent::FocusIn),
                         [this](QWidget* target, QEvent*) { return _focus_input(target); });
    // Delete and Alt+Up/Down are bound to the table and not to the dialog, so that Delete in a
    // text field still erases a character there instead of removing rows.
    QTreeWidget* table = ui_.table;
    owned_bindings_.bind(table, Sequence::of_key(QKeyCombination(Qt::Key_Delete)),
                         [this](QWidget*, QEvent*) { return _delete_key(); });
    owned_bindings_.bind(table, Sequence::of_key(QKeyCombination(Qt::AltModifier, Qt::Key_Up)),
                         [this](QWidget*, QEvent*) { return _move_key(-1); });
    owned_bindings_.bind(table, Sequence::of_key(QKeyCombination(Qt::AltModifier, Qt::Key_Down)),
                         [this](QWidget*, QEvent*) { return _move_key(1); });
    // The form's view changes size: a focused field stays in view.
    owned_bindings_.bind(ui_.canvas->viewport(), Sequence::of_event(QEvent::Resize), [this](QWidget*, QEvent*) {
        _canvas_changed();
        return false;
    });
}

// Stacks three parts: the scrolling form, the error pane and the footer. Only the form scrolls, so
// an error and the Apply and Cancel buttons stay in view wherever the form stands. Connections are
// kept in `traces_` for teardown() to cut.
void RouteTableDialog::_build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->setSpacing(6);

    // The scrolling form.
    ui_.canvas = new QScrollArea(this);
    ui_.canvas->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the view. As there is no horizontal bar, whatever cannot shrink
    // to that width would be cut off, which is why the labels and entries have small minimum
    // widths.
    ui_.canvas->setWidgetResizable(true);
    ui_.canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent, because setWidget() below hands it to the scroll area, which then
    // owns it.
    ui_.body = new QWidget;
    auto* body = new QVBoxLayout(ui_.body);
    body->setContentsMargins(8, 8, 8, 8);
    body->setSpacing(6);
    ui_.canvas->setWidget(ui_.body);
    outer->addWidget(ui_.canvas, 1);
    QWidget* form = ui_.body;

    // The top line.
    auto* top = new QHBoxLayout;
    ui_.language_label = new QLabel(form);
    ui_.language_box = new QComboBox(form);
    // The order must be that of LANGUAGES: _language_selected() uses the box's index to pick from
    // it, and apply_language() sets the box by language_index().
    ui_.language_box->addItems({QStringLiteral("日本語"), QStringLiteral("English")});
    ui_.language_box->setMinimumContentsLength(10);
    ui_.language_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui_.count_label = widgets::plain_label(form);
    top->addWidget(ui_.language_label);
    top->addWidget(ui_.language_box);
    top->addStretch(1);
    top->addWidget(ui_.count_label);
    body->addLayout(top);
    // `activated` fires for a choice by the user and not for setCurrentIndex(), so
    // apply_language() can set the box without being called again by it.
    traces_.push_back(
        connect(ui_.language_box, &QComboBox::activated, this, [this](int index) { _language_selected(index); }));

    ui_.instructions = wrapped_label(form, INSTRUCTIONS_WRAP);
    body->addWidget(ui_.instructions);

    // The table.
    ui_.table = new QTreeWidget(form);
    ui_.table->setColumnCount(static_cast<int>(COLUMNS.size()));
    ui_.table->setRootIsDecorated(false);
    ui_.table->setUniformRowHeights(true);
    ui_.table->setItemsExpandable(false);
    ui_.table->setAllColumnsShowFocus(true);
    // Several rows may be selected at once; delete and move act on all of them, while the row
    // editor needs exactly one.
    ui_.table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui_.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui_.table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = ui_.table->header();
    header->setMinimumSectionSize(MIN_COLUMN_WIDTH);
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) ui_.table->setColumnWidth(static_cast<int>(i), COLUMNS[i].width);
    {
        const QFontMetrics metrics(ui_.table->font());
        const int row = metrics.height() + 6;
        // Leaves room for the heading and TABLE_ROWS rows. With a font height of 15 a row is 21,
        // so 8 rows give 168, and a frame of 1 on both sides plus 4 makes 174.
        ui_.table->setMinimumHeight(row * (TABLE_ROWS + 1) + 2 * ui_.table->frameWidth() + 4);
    }
    body->addWidget(ui_.table, 1);
    // This reports selections made by the user. Code that rebuilds or selects rows blocks the
    // table's signals and calls _selection_changed() itself when the editor has to follow.
    traces_.push_back(connect(ui_.table, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!closed_) _selection_changed();
    }));

    // The row actions.
    auto* actions = new QHBoxLayout;
    ui_.delete_button = new QPushButton(form);
    ui_.up_button = new QPushButton(form);
    ui_.down_button = new QPushButton(form);
    for (QPushButton* button : {ui_.delete_button.data(), ui_.up_button.data(), ui_.down_button.data()}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Return in a text field
        // would then press one of them.
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    body->addLayout(actions);
    traces_.push_back(connect(ui_.delete_button, &QPushButton::clicked, this, [this] { delete_selected(); }));
    traces_.push_back(connect(ui_.up_button, &QPushButton::clicked, this, [this] { move_selected(-1); }));
    traces_.push_back(connect(ui_.down_button, &QPushButton::clicked, this, [this] { move_selected(1); }));

    // The row editor.
    ui_.editor_group = new QGroupBox(form);
    auto* editor = new QVBoxLayout(ui_.editor_group);
    editor->setContentsMargins(8, 4, 8, 8);
    ui_.editor_state = wrapped_label(ui_.editor_group, LINE_WRAP);
    editor->addWidget(ui_.editor_state);
    auto* row_fields = new QGridLayout;
    // Field i has its label in column 2i and its entry in column 2i + 1, so field 2 uses columns 4
    // and 5. Only the entry columns stretch; the labels keep their natural width.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        ui_.row_labels[i] = new QLabel(ui_.editor_group);
        ui_.row_entries[i] = new QLineEdit(ui_.editor_group);
        ui_.row_entries[i]->setMinimumWidth(ui_.row_entries[i]->fontMetrics().averageCharWidth() * ENTRY_MIN_CHARS);
        row_fields->addWidget(ui_.row_labels[i], 0, static_cast<int>(2 * i));
        row_fields->addWidget(ui_.row_entries[i], 0, static_cast<int>(2 * i + 1));
        row_fields->setColumnStretch(static_cast<int>(2 * i + 1), 1);
        // `textChanged` also fires when the program sets the text, which _field_edited() tells
        // apart by `loading_`. The index is captured by value because the loop variable is gone
        // when the signal arrives.
        traces_.push_back(connect(ui_.row_entries[i], &QLineEdit::textChanged, this, [this, i] {
            if (!closed_) _field_edited(i);
        }));
    }
    editor->addLayout(row_fields);
    auto* alt_line = new QHBoxLayout;
    ui_.alt_type_label = new QLabel(ui_.editor_group);
    ui_.alt_type_value = widgets::plain_label(ui_.editor_group);
    alt_line->addWidget(ui_.alt_type_label);
    alt_line->addWidget(ui_.alt_type_value);
    alt_line->addStretch(1);
    editor->addLayout(alt_line);
    ui_.ranges = wrapped_label(ui_.editor_group, LINE_WRAP);
    paint_label(ui_.ranges, RANGES_FOREGROUND);
    editor->addWidget(ui_.ranges);
    body->addWidget(ui_.editor_group);

    // The new point.
    ui_.new_group = new QGroupBox(form);
    auto* fresh = new QGridLayout(ui_.new_group);
    fresh->setContentsMargins(8, 4, 8, 8);
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        ui_.new_labels[i] = new QLabel(ui_.new_group);
        ui_.new_entries[i] = new QLineEdit(ui_.new_group);
        ui_.new_entries[i]->setMinimumWidth(ui_.new_entries[i]->fontMetrics().averageCharWidth() * ENTRY_MIN_CHARS);
        fresh->addWidget(ui_.new_labels[i], 0, static_cast<int>(2 * i));
        fresh->addWidget(ui_.new_entries[i], 0, static_cast<int>(2 * i + 1));
        fresh->setColumnStretch(static_cast<int>(2 * i + 1), 1);
    }
    auto* new_line = new QHBoxLayout;
    ui_.new_alt_type_label = new QLabel(ui_.new_group);
    ui_.new_alt_type = new QComboBox(ui_.new_group);
    for (std::string_view type : ALT_TYPES) ui_.new_alt_type->addItem(qs(type));
    // Starts with no altitude type chosen. add_point() passes this on as an absent type instead of
    // quietly taking the first one in the list.
    ui_.new_alt_type->setCurrentIndex(-1);
    ui_.new_alt_type->setMinimumContentsLength(8);
    ui_.new_alt_type->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui_.add_button = new QPushButton(ui_.new_group);
    ui_.add_button->setAutoDefault(false);
    new_line->addWidget(ui_.new_alt_type_label);
    new_line->addWidget(ui_.new_alt_type);
    new_line->addStretch(1);
    new_line->addWidget(ui_.add_button);
    // Spans all label and entry columns of the row above; four fields make eight columns.
    fresh->addLayout(new_line, 1, 0, 1, static_cast<int>(2 * FIELDS.size()));
    body->addWidget(ui_.new_group);
    traces_.push_back(connect(ui_.add_button, &QPushButton::clicked, this, [this] { add_point(); }));

    // The error pane, outside the scrolling form.
    ui_.error_pane = new QPlainTextEdit(this);
    ui_.error_pane->setReadOnly(true);
    // Read-only, but still reachable with Tab, so a long message can be scrolled and copied from
    // the keyboard.
    ui_.error_pane->setFocusPolicy(Qt::StrongFocus);
    ui_.error_pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.error_pane->setFrameShape(QFrame::NoFrame);
    ui_.error_pane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    {
        QPalette palette = ui_.error_pane->palette();
        palette.setColor(QPalette::Text, theme::colour(form_dialog::ERROR_COLOUR));
        ui_.error_pane->setPalette(palette);
        const QFontMetrics metrics(ui_.error_pane->font());
        // Four lines and a little padding. The height is fixed, so a longer message scrolls within
        // the pane and does not take more room from the form.
        ui_.error_pane->setFixedHeight(metrics.lineSpacing() * 4 + 2 * ui_.error_pane->frameWidth() + 8);
    }
    ui_.error_pane->hide();
    auto* pane = new QHBoxLayout;
    pane->setContentsMargins(8, 0, 8, 0);
    pane->addWidget(ui_.error_pane);
    outer->addLayout(pane);

    // The footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    ui_.notice = wrapped_label(this, INSTRUCTIONS_WRAP);
    paint_label(ui_.notice, form_dialog::HINT_COLOUR);
    ui_.apply_button = new QPushButton(this);
    ui_.cancel_button = new QPushButton(this);
    theme::set_look(ui_.apply_button, theme::Look::Accent);
    for (QPushButton* button : {ui_.apply_button.data(), ui_.cancel_button.data()}) {
        // With no default button, plain Return does not apply the draft; the key for that is
        // Ctrl+Return from _bind_owned().
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    footer->addWidget(ui_.notice, 1);
    footer->addWidget(ui_.apply_button, 0, Qt::AlignBottom);
    footer->addWidget(ui_.cancel_button, 0, Qt::AlignBottom);
    outer->addLayout(footer);
    traces_.push_back(connect(ui_.apply_button, &QPushButton::clicked, this, [this] { apply(); }));
    traces_.push_back(connect(ui_.cancel_button, &QPushButton::clicked, this, [this] { cancel(); }));

    // The entry histories, the row editor's four first.
    for (const QPointer<QLineEdit>& entry : ui_.row_entries)
        histories_.push_back(std::make_unique<entry_history::EntryHistory>(entry));
    // These must come after the row editor's histories, because _show_selected_row() resets the
    // first FIELDS.size() entries of `histories_` by index.
    for (const QPointer<QLineEdit>& entry : ui_.new_entries)
        histories_.push_back(std::make_unique<entry_history::EntryHistory>(entry));

    // The widgets that _focus_input() scrolls into view. Focus on an inner part of one of them
    // counts as focus on the whole widget.
    focus_targets_ = {ui_.language_box.data(), ui_.table.data(), ui_.delete_button.data(), ui_.up_button.data(),
                      ui_.down_button.data()};
    for (const QPointer<QLineEdit>& entry : ui_.row_entries) focus_targets_.emplace_back(entry.data());
    for (const QPointer<QLineEdit>& entry : ui_.new_entries) focus_targets_.emplace_back(entry.data());
    for (QWidget* widget : {static_cast<QWidget*>(ui_.new_alt_type.data()), static_cast<QWidget*>(ui_.add_button.data()),
                            static_cast<QWidget*>(ui_.apply_button.data()),
                            static_cast<QWidget*>(ui_.cancel_button.data())})
        focus_targets_.emplace_back(widget);
}

// Centres the window on the parent's screen, or on the primary screen without a parent. If no
// screen is known at all, an area of 1280 by 720 is assumed.
void RouteTableDialog::_place_initially(QWidget* parent) {
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1280, 720);
    // On an area of 1920 by 1080 both upper limits hold, which gives 900 by 680 at (510, 200). On
    // 800 by 600 the screen decides: 768 by 520 at (16, 40).
    const int width = std::min(900, std::max(560, area.width() - 32));
    const int height = std::min(680, std::max(420, area.height() - 80));
    int x = area.x() + (area.width() - width) / 2;
    int y = area.y() + (area.height() - height) / 2;
    // The lower bound wins on a screen too small for both.
    x = std::max(area.x() + 16, std::min(x, area.x() + area.width() - width - 16));
    // For a screen 400 high the height is 420 and the centred y is -10. The inner min() gives -60
    // and the outer max() gives 40, so the title bar stays reachable and the bottom runs off the
    // screen.
    y = std::max(area.y() + 40, std::min(y, area.y() + area.height() - height - 40));
    resize(width, height);
    move(x, y);
}

// Within the class this member hides the free function of the same name, so the call has to name
// its namespace.
QString RouteTableDialog::text(std::string_view key, const form_dialog::TextParams& params) const {
    return qs(route_table::text(key, language_, params));
}

// ---------------------------------------------------------------------------
// Keys, wheel and focus

bool RouteTableDialog::_wheel(QWidget* target, QEvent* event) {
    if (closed_ || target == nullptr) return false;
    // The table and the error pane scroll themselves.
    if (inside(target, ui_.table) || inside(target, ui_.error_pane)) return false;
    // The cast holds because _bind_owned() binds this handler to QEvent::Wheel alone.
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    // A purely horizontal turn has a vertical delta of 0: it moves nothing, yet it still counts as
    // used below.
    if (delta != 0) {
        QScrollBar* bar = ui_.canvas->verticalScrollBar();
        bar->setValue(bar->value() + widgets::wheel_steps(delta) * bar->singleStep());
    }
    // Taken even when the form did not move, so a turn of the wheel over a combo box scrolls the
    // form and does not change the chosen value.
    return true;
}

bool RouteTableDialog::_focus_input(QWidget* target) {
    if (closed_ || target == nullptr || !inside(target, ui_.body)) return false;
    // The first target that contains the focused widget is brought into view. This waits until the
    // event loop is idle, so that the positions are read after pending layout work; the QPointer
    // covers a widget deleted in between.
    for (const QPointer<QWidget>& widget : focus_targets_) {
        if (widget.isNull() || !inside(target, widget)) continue;
        QPointer<QWidget> shown = widget;
        after_idle([this, shown] { _see_widget(shown); });
        break;
    }
    // False in every case: the widget must still get its focus event.
    return false;
}

void RouteTableDialog::_canvas_changed() {
    // The scroll area stretches the body to the view; a focused field that
    // the new size hid is brought back into view.
    if (closed_) return;
    // The focus may be in another window of the program, and that must not scroll this form.
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && focused->window() == this) _focus_input(focused);
}

bool RouteTableDialog::_escape_key() {
    cancel();
    return true;
}

bool RouteTableDialog::_apply_key() {
    if (!closed_) apply();
    return true;
}

bool RouteTableDialog::_delete_key() {
    delete_selected();
    return true;
}

bool RouteTableDialog::_move_key(int delta) {
    move_selected(delta);
    return true;
}

void RouteTableDialog::_language_selected(int index) {
    // The index is checked because it is used directly to pick from LANGUAGES; a box without a
    // choice reports -1.
    if (!closed_ && index >= 0 && index < static_cast<int>(LANGUAGES.size()))
        apply_language(LANGUAGES[static_cast<std::size_t>(index)]);
}

void RouteTableDialog::_see_widget(QPointer<QWidget> widget) {
    if (closed_ || widget.isNull() || !inside(widget, ui_.body)) return;
    // Positions are measured in the body, the same scale as the scroll bar's value, so the two can
    // be compared directly.
    const int top = widget->mapTo(ui_.body, QPoint(0, 0)).y();
    const int bottom = top + widget->height();
    QScrollBar* bar = ui_.canvas->verticalScrollBar();
    const int view_top = bar->value();
    const int view_height = ui_.canvas->viewport()->height();
    // Scrolls no further than needed and leaves 2 pixels of space. With a view 300 high at 0, an
    // entry from 340 to 364 sets the bar to 364 - 300 + 2 = 66, so the view then covers 66 to 366.
    // A widget that is fully visible moves nothing.
    if (top < view_top)
        bar->setValue(std::max(0, top - 2));
    else if (bottom > view_top + view_height)
        bar->setValue(std::max(0, bottom - view_height + 2));
}

// Runs the callback once from the event loop, after the events already waiting. The timer is kept
// in `pending_` so that teardown() can stop it, and a callback whose window closed in the meantime
// is dropped.
void RouteTableDialog::after_idle(std::function<void()> callback) {
    if (closed_) return;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    pending_.push_back(timer);
    connect(timer, &QTimer::timeout, this, [this, timer, callback = std::move(callback)] {
        // Taken off the list before the callback runs, since the callback may close the window and
        // teardown() goes through that list.
        std::erase(pending_, QPointer<QTimer>(timer));
        // The timer is still sending its signal here, so it must not be deleted at once.
        timer->deleteLater();
        if (!closed_) callback();
    });
    timer->start(0);
}

// Ignoring the event stops Qt from closing the window by itself; hiding and deleting are left to
// _close(), which cancel() calls.
void RouteTableDialog::closeEvent(QCloseEvent* event) {
    // The window's close button is a cancel.
    event->ignore();
    cancel();
}

// QDialog's own handling rejects on Escape and presses a default button on Return. It gets just
// the keys that the helper does not leave to the bindings.
void RouteTableDialog::keyPressEvent(QKeyEvent* event) {
    if (!widgets::leave_dialog_keys_to_bindings(event)) QDialog::keyPressEvent(event);
}

// QDialog's version would only hide the window. Going through cancel() also revokes the session,
// empties the result and deletes the window.
void RouteTableDialog::reject() { cancel(); }

void RouteTableDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    _dialog_resized(event->size().width());
}

void RouteTableDialog::_dialog_resized(int width) {
    if (closed_) return;
    // A window 700 wide lets the texts grow to 660 before they wrap. The lower bound of 1 keeps
    // the width positive for a very narrow window.
    const int wrap = std::max(1, width - WRAP_MARGIN);
    for (QLabel* label : {ui_.instructions.data(), ui_.notice.data(), ui_.editor_state.data(), ui_.ranges.data()})
        if (label != nullptr) label->setMaximumWidth(wrap);
}

// ---------------------------------------------------------------------------
// Language

void RouteTableDialog::apply_language(std::string_view language) {
    // Called first so that a refused language leaves `language_` and the shown texts as they were.
    form_dialog::language_index(language);
    language_ = std::string(language);
    // After closing, the language is still noted, but the widgets are no longer touched.
    if (closed_) return;
    ui_.language_box->setCurrentIndex(static_cast<int>(form_dialog::language_index(language_)));
    // The group name is cut to TITLE_NAME_CHARS, so a long name cannot fill the title bar.
    setWindowTitle(text("title", {{"name", form_dialog::_bounded(session_.group_name(), TITLE_NAME_CHARS)}}));
    ui_.language_label->setText(text("language"));
    ui_.instructions->setText(text("instructions"));
    QStringList headings;
    for (const Column& column : COLUMNS) headings << text("col." + std::string(column.key));
    ui_.table->setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(COLUMNS.size()); ++i)
        ui_.table->headerItem()->setTextAlignment(i, column_alignment(i));
    ui_.delete_button->setText(text("delete"));
    ui_.up_button->setText(text("up"));
    ui_.down_button->setText(text("down"));
    ui_.editor_group->setTitle(text("editor.title"));
    ui_.new_group->setTitle(text("new.title"));
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        const QString label = text("field." + std::string(FIELDS[i]));
        ui_.row_labels[i]->setText(label);
        ui_.new_labels[i]->setText(label);
    }
    ui_.alt_type_label->setText(text("editor.alt_type_existing"));
    ui_.new_alt_type_label->setText(text("new.alt_type"));
    ui_.ranges->setText(text("ranges"));
    ui_.add_button->setText(text("add"));
    ui_.apply_button->setText(text("apply"));
    ui_.cancel_button->setText(text("cancel"));
    ui_.notice->setText(qs(new_mission_dialog::notice_text(language_)));
    // The rows hold translated state words and must be drawn anew. The selection is kept and the
    // table's signals are blocked meanwhile, so the row editor is not reloaded and its undo
    // history survives a change of language.
    _render_rows(true);
    _update_editor_state();
    _render_error();
}

// ---------------------------------------------------------------------------
// Rows

std::vector<QString> RouteTableDialog::_row_values(const DraftRow& row, std::size_t position) const {
    // at() throws for a missing field, so a draft row must carry a value, even an empty one, for
    // each field shown here.
    const auto value = [&](std::string_view field) { return qs(row.values.at(std::string(field))); };
    QString state;
    // A new row counts as new however much it is edited; only a row that is not new can be kept or
    // changed.
    if (row.is_new())
        state = text("state.new");
    else
        state = row.changed_fields().empty() ? text("state.kept") : text("state.changed");
    // The cells must stand in the order of COLUMNS. The first is the point's present place in the
    // route, counted from 1 after the fixed points: with two of them, position 0 shows as 3. The
    // second is the row's origin, or a dash when it has none, so a moved row shows two different
    // numbers.
    return {QString::number(static_cast<qlonglong>(FIXED_POINTS + static_cast<std::int64_t>(position) + 1)),
            row.origin ? QString::number(static_cast<qlonglong>(*row.origin)) : QStringLiteral("—"),
            value("x"),
            value("y"),
            value("alt"),
            row.alt_type ? qs(*row.alt_type) : QStringLiteral("—"),
            value("speed"),
            state};
}

namespace {

// Both colours are cleared first because _refresh_row() uses an existing item again: a changed row
// whose value is typed back to the old one must lose its colour. "kept" has no branch and so keeps
// the table's normal colours.
void style_row(QTreeWidgetItem* item, std::string_view tag) {
    for (int i = 0; i < static_cast<int>(COLUMNS.size()); ++i) {
        item->setTextAlignment(i, column_alignment(i));
        item->setData(i, Qt::ForegroundRole, QVariant());
        item->setData(i, Qt::BackgroundRole, QVariant());
        if (tag == "fixed") {
            item->setForeground(i, theme::colour(FIXED_FOREGROUND));
            item->setBackground(i, theme::colour(FIXED_BACKGROUND));
        } else if (tag == "changed") {
            item->setForeground(i, theme::colour(CHANGED_FOREGROUND));
        } else if (tag == "new") {
            item->setForeground(i, theme::colour(NEW_FOREGROUND));
        }
    }
    // The tag has a role of its own next to the row key, which is stored under Qt::UserRole.
    item->setData(0, Qt::UserRole + 1, qs(tag));
}

// Follows the same cases as the state text in _row_values(), so that colour and word agree.
std::string_view row_tag(const DraftRow& row) {
    if (row.is_new()) return "new";
    return row.changed_fields().empty() ? "kept" : "changed";
}

QString row_key(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString(); }

}  // namespace

// The keys come in the order of the selection model, which need not be the order of the table.
std::vector<std::string> RouteTableDialog::selected_keys() const {
    std::vector<std::string> keys;
    if (ui_.table == nullptr) return keys;
    for (const QModelIndex& index : ui_.table->selectionModel()->selectedRows()) {
        const QTreeWidgetItem* item = ui_.table->topLevelItem(index.row());
        if (item != nullptr) keys.push_back(row_key(item).toStdString());
    }
    return keys;
}

// Rebuilds the table from the draft. Without `keep_selection` nothing is selected afterwards, and
// since no signal tells the editor, the caller must go on to select_rows() or
// _selection_changed().
void RouteTableDialog::_render_rows(bool keep_selection) {
    QTreeWidget* table = ui_.table;
    std::set<std::string> noted;
    if (keep_selection)
        for (const std::string& key : selected_keys()) noted.insert(key);
    const QTreeWidgetItem* current = table->currentItem();
    // Selection and focus are noted by key before clear(), which deletes the items; a key still
    // finds its row when its position has changed.
    const std::string focus = current != nullptr ? row_key(current).toStdString() : std::string();
    // Without the blocker, clear() and each setSelected() would report a selection in a half-built
    // table, and the row editor would be emptied under the user's hands.
    const QSignalBlocker blocker(table);
    table->clear();
    for (std::size_t i = 0; i < draft_.fixed.size(); ++i) {
        const RoutePointInfo& point = draft_.fixed[i];
        const QString index = QString::number(static_cast<qlonglong>(point.index));
        auto* item = new QTreeWidgetItem(QStringList{index, index, qs(point.x), qs(point.y), qs(point.alt),
                                                     point.alt_type ? qs(*point.alt_type) : QStringLiteral("—"),
                                                     qs(point.speed), text("state.fixed")});
        item->setData(0, Qt::UserRole, qs(FIXED_KEYS[i]));
        style_row(item, "fixed");
        table->addTopLevelItem(item);
    }
    for (std::size_t i = 0; i < draft_.rows.size(); ++i) {
        const DraftRow& row = draft_.rows[i];
        const std::vector<QString> cells = _row_values(row, i);
        auto* item = new QTreeWidgetItem(QStringList(cells.begin(), cells.end()));
        item->setData(0, Qt::UserRole, qs(row.key));
        style_row(item, row_tag(row));
        table->addTopLevelItem(item);
    }
    QTreeWidgetItem* first = nullptr;
    for (int at = 0; at < table->topLevelItemCount(); ++at) {
        QTreeWidgetItem* item = table->topLevelItem(at);
        const std::string key = row_key(item).toStdString();
        if (!noted.contains(key)) continue;
        item->setSelected(true);
        if (first == nullptr) first = item;
        // NoUpdate moves the current item without touching the selection, which the default would
        // reduce to this one row. Only a row that was also selected gets the focus back.
        if (key == focus) table->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    if (first != nullptr) table->scrollToItem(first);
    renew_count();
}

// Rewrites one row in place. A full rebuild at each keystroke would also have to restore selection
// and scroll position. A key that is no longer in the draft is ignored.
void RouteTableDialog::_refresh_row(const std::string& key) {
    const auto found = draft_.row_by_key(key);
    if (!found) return;
    for (int at = 0; at < ui_.table->topLevelItemCount(); ++at) {
        QTreeWidgetItem* item = ui_.table->topLevelItem(at);
        if (row_key(item).toStdString() != key) continue;
        const std::vector<QString> cells = _row_values(*found->second, found->first);
        const QSignalBlocker blocker(ui_.table);
        for (std::size_t i = 0; i < cells.size(); ++i) item->setText(static_cast<int>(i), cells[i]);
        style_row(item, row_tag(*found->second));
        return;
    }
}

void RouteTableDialog::renew_count() {
    ui_.count_label->setText(text("count", {{"total", std::to_string(draft_.total())},
                                            {"maximum", std::to_string(MAX_POINTS)},
                                            {"tail", std::to_string(draft_.rows.size())}}));
}

// ---------------------------------------------------------------------------
// Selection and the row editor

void RouteTableDialog::select_rows(const std::vector<std::string>& keys) {
    if (closed_) return;
    QTreeWidget* table = ui_.table;
    const std::set<std::string> wanted(keys.begin(), keys.end());
    {
        // Blocked so that the steps below lead to a single update, made by the call after this
        // block.
        const QSignalBlocker blocker(table);
        table->clearSelection();
        QTreeWidgetItem* first = nullptr;
        for (int at = 0; at < table->topLevelItemCount(); ++at) {
            QTreeWidgetItem* item = table->topLevelItem(at);
            if (!wanted.contains(row_key(item).toStdString())) continue;
            item->setSelected(true);
            if (first == nullptr) first = item;
        }
        if (first != nullptr) {
            table->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
            table->scrollToItem(first);
        }
    }
    _selection_changed();
}

// A fixed row is passed on as -1 and not left out, so the draft can tell that the selection held
// one: the second fixed row and the first draft row selected together give -1 and 0.
std::vector<std::int64_t> RouteTableDialog::selected_positions() const {
    std::vector<std::int64_t> positions;
    for (const std::string& key : selected_keys()) {
        if (is_fixed_key(key)) {
            positions.push_back(-1);
            continue;
        }
        for (std::size_t i = 0; i < draft_.rows.size(); ++i)
            if (draft_.rows[i].key == key) positions.push_back(static_cast<std::int64_t>(i));
    }
    return positions;
}

// The order counts: the first call sets `shown_key_`, from which the second decides whether the
// entries are enabled.
void RouteTableDialog::_selection_changed() {
    _show_selected_row();
    _update_editor_state();
}

void RouteTableDialog::_show_selected_row() {
    const std::vector<std::string> keys = selected_keys();
    // Emptied first, so it names a row only when exactly one is selected, it is not fixed and the
    // draft knows it. Otherwise the entries are cleared below.
    shown_key_.clear();
    if (keys.size() == 1 && !is_fixed_key(keys.front()) && draft_.row_by_key(keys.front())) shown_key_ = keys.front();
    // Points into the draft's rows, so it must not be kept past a change of the draft.
    const DraftRow* row = shown_key_.empty() ? nullptr : draft_.row_by_key(shown_key_)->second;
    // setText() fires `textChanged`; the flag keeps _field_edited() from treating the loaded texts
    // as typing.
    loading_ = true;
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        ui_.row_entries[i]->setText(row != nullptr ? qs(row->values.at(std::string(FIELDS[i]))) : QString());
    ui_.alt_type_value->setText(row == nullptr ? QString()
                                : row->alt_type ? qs(*row->alt_type)
                                                : QStringLiteral("—"));
    loading_ = false;
    // Undo never reaches into another row's texts.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) histories_[i]->reset();
}

// Enables the entries for an editable row, or else says why there is none. With no shown key, a
// single selected row is taken to be a fixed one. The line is hidden when it has nothing to say.
void RouteTableDialog::_update_editor_state() {
    const bool shown = !shown_key_.empty();
    for (const QPointer<QLineEdit>& entry : ui_.row_entries) entry->setEnabled(shown);
    QString state;
    if (!shown) {
        const std::vector<std::string> keys = selected_keys();
        if (keys.empty())
            state = text("editor.none");
        else if (keys.size() == 1)
            state = text("editor.fixed");
        else
            state = text("editor.multi");
    }
    ui_.editor_state->setText(state);
    ui_.editor_state->setVisible(!state.isEmpty());
}

void RouteTableDialog::_field_edited(std::size_t field) {
    // Ignores texts being loaded by _show_selected_row() and entries that belong to no row.
    if (loading_ || shown_key_.empty()) return;
    const auto found = draft_.row_by_key(shown_key_);
    if (!found) return;
    // As typed: whether the text is a change of the number is the core's to say.
    found->second->values[std::string(FIELDS[field])] = ui_.row_entries[field]->text().toStdString();
    // Only the state word, the colour and the cells of this row can have changed, so the rest of
    // the table stays as it is.
    _refresh_row(shown_key_);
}

// ---------------------------------------------------------------------------
// Row actions

template <class Action>
auto RouteTableDialog::_guarded(Action&& action) -> std::optional<decltype(action())> {
    // Runs one row action. A DraftError is shown in the pane and turned into an empty result, so a
    // caller can tell a refusal from a result; any other exception passes through.
    if (closed_) return std::nullopt;
    try {
        return action();
    } catch (const DraftError& error) {
        _show_error(ErrorSource{ErrorKind::draft, error, {}});
        return std::nullopt;
    }
}

std::optional<std::size_t> RouteTableDialog::delete_selected() {
    return _guarded([this] {
        // Comes first, so that a refusal leaves the table, the selection and the earlier error in
        // place until _guarded() shows the new one.
        const std::size_t deleted = draft_.delete_(selected_positions());
        // The shown row may be among the deleted ones, so the editor must let go of it before the
        // table is rebuilt.
        shown_key_.clear();
        _show_error(std::nullopt);
        _render_rows(false);
        // _render_rows() blocks the table's signals, so the editor has to be told here that the
        // selection is empty.
        _selection_changed();
        return deleted;
    });
}

std::optional<std::vector<std::int64_t>> RouteTableDialog::move_selected(int delta) {
    return _guarded([this, delta] {
        // Returns the positions after the move. They are turned back into keys below, so the same
        // rows stay selected and pressing Alt+Down again moves them one step further.
        std::vector<std::int64_t> moved = draft_.move(selected_positions(), delta);
        _show_error(std::nullopt);
        _render_rows(false);
        std::vector<std::string> keys;
        for (const std::int64_t position : moved)
            if (position >= 0 && position < static_cast<std::int64_t>(draft_.rows.size()))
                keys.push_back(draft_.rows[static_cast<std::size_t>(position)].key);
        select_rows(keys);
        return moved;
    });
}

// Passes the texts on as typed; what makes a valid point is decided by the draft. The new row is
// selected, so it can be corrected at once in the row editor. The entries keep their texts, which
// helps when the next point is similar. A refused point or a closed window gives false.
bool RouteTableDialog::add_point() {
    return _guarded([this] {
               std::map<std::string, std::string> values;
               for (std::size_t i = 0; i < FIELDS.size(); ++i)
                   values[std::string(FIELDS[i])] = ui_.new_entries[i]->text().toStdString();
               std::optional<std::string> alt_type;
               if (ui_.new_alt_type->currentIndex() >= 0) alt_type = ui_.new_alt_type->currentText().toStdString();
               const std::string key = draft_.add(values, std::move(alt_type)).key;
               _show_error(std::nullopt);
               _render_rows(false);
               select_rows({key});
               return true;
           })
        .value_or(false);
}

// ---------------------------------------------------------------------------
// The error pane

std::optional<ErrorKind> RouteTableDialog::error_kind() const {
    if (!error_) return std::nullopt;
    return error_->kind;
}

// Keeps the cause and not the finished text, so that apply_language() can show the same error in
// the new language. An empty source clears and hides the pane.
void RouteTableDialog::_show_error(std::optional<ErrorSource> source) {
    error_ = std::move(source);
    _render_error();
}

void RouteTableDialog::_render_error() {
    if (closed_) return;
    // Each message stands in the window's language first and in the other one second. For `core`
    // and `unknown` the original text follows as a third line, cut to MAX_DETAIL_CHARS.
    std::vector<std::string> lines;
    if (error_) {
        const std::string_view first = language_;
        const std::string_view second = other_language(language_);
        switch (error_->kind) {
            case ErrorKind::draft:
                // Reads the stored DraftError, so a source of this kind must carry one; the other
                // kinds use `text` instead.
                lines = {error_->draft->message(first), error_->draft->message(second)};
                break;
            case ErrorKind::session:
                lines = {route_table::text("session." + error_->text, first),
                         route_table::text("session." + error_->text, second)};
                break;
            case ErrorKind::core:
                lines = {explain_rejection(error_->text, first).second, explain_rejection(error_->text, second).second,
                         route_table::text("original", first) + form_dialog::_bounded(error_->text, MAX_DETAIL_CHARS)};
                break;
            case ErrorKind::unknown:
                lines = {route_table::text("session.unknown", first), route_table::text("session.unknown", second),
                         route_table::text("original", first) + form_dialog::_bounded(error_->text, MAX_DETAIL_CHARS)};
                break;
        }
    }
    QString message;
    for (const std::string& line : lines) {
        if (!message.isEmpty()) message += QLatin1Char('\n');
        message += qs(line);
    }
    error_text_ = message;
    ui_.error_pane->setReadOnly(false);
    ui_.error_pane->setPlainText(message);
    ui_.error_pane->setReadOnly(true);
    // Back to the top, so that a new message does not open at the place where an earlier one was
    // scrolled to.
    ui_.error_pane->verticalScrollBar()->setValue(0);
    ui_.error_pane->setVisible(!message.isEmpty());
}

// ---------------------------------------------------------------------------
// Apply

bool RouteTableDialog::_confirm_scripts(const route_risk::RouteRisk& risk) {
    const auto lines = [this](const std::vector<route_risk::KindCount>& pairs) {
        std::string out;
        for (const route_risk::KindCount& pair : pairs) {
            if (!out.empty()) out += '\n';
            out += risk_line(pair, language_);
        }
        return out;
    };
    // Without references the placeholder is filled with nothing, which drops that whole part of
    // the question and its heading.
    const std::string references =
        risk.references.empty() ? std::string() : route_table::text("ack.references", language_,
                                                                     {{"lines", lines(risk.references)}});
    const std::string body =
        route_table::text("ack.body", language_, {{"items", lines(risk.scripts)}, {"references", references}});
    // Without a function to ask, the answer is No, so scripts are not acknowledged unseen.
    return question_ && question_(this, text("ack.title"), qs(body));
}

// Commits in up to two rounds. The first goes without an acknowledgement; if the session asks for
// one, the user is questioned and the same request is sent again with it. A success closes the
// window, and anything else is shown in the error pane with the draft untouched.
void RouteTableDialog::apply() {
    if (closed_ || applying_) return;
    // Resets the flag on every way out. The flag is needed because the question runs an event loop
    // of its own, in which apply() could be called a second time.
    struct Holding {
        bool& flag;
        explicit Holding(bool& f) : flag(f) { flag = true; }
        ~Holding() { flag = false; }
    } holding(applying_);
    std::pair<route_edit::Order, route_edit::Changes> request;
    try {
        // Built once and used for both rounds, so what is committed after the question is what the
        // question was about.
        request = draft_.to_request();
    } catch (const DraftError& error) {
        _show_error(ErrorSource{ErrorKind::draft, error, {}});
        return;
    }
    // Any failure of the commit is shown; the window stays open.
    const auto commit = [&](bool acknowledge) -> std::optional<RouteCommitResult> {
        try {
            return session_.commit(request.first, request.second, acknowledge);
        } catch (...) {
            // Reads the exception being handled, so it must be called inside the catch block.
            const std::string failure = form_dialog::_current_error_text(0);
            if (!closed_) _show_error(ErrorSource{ErrorKind::unknown, std::nullopt, failure});
            return std::nullopt;
        }
    };
    std::optional<RouteCommitResult> result = commit(false);
    // The window may have been closed during the call, so `closed_` is checked again after each
    // step that could allow it. An empty result has already been shown by `commit`.
    if (!result || closed_) return;
    if (result->status == CommitStatus::needs_acknowledge) {
        // A missing risk counts as declined, since there would be nothing to ask about.
        const bool confirmed = result->risk && _confirm_scripts(*result->risk);
        if (closed_) return;
        if (!confirmed) {
            _show_error(ErrorSource{ErrorKind::session, std::nullopt, "ack_declined"});
            return;
        }
        result = commit(true);
        if (!result || closed_) return;
    }
    // A commit that changed nothing also ends the dialog and is handed to the caller like an
    // applied one. The result is stored before _close(), because the waiting caller reads it once
    // the window is closed.
    switch (result->status) {
        case CommitStatus::applied:
        case CommitStatus::noop:
            *result_ = *result;
            _close();
            return;
        case CommitStatus::rejected: _show_error(ErrorSource{ErrorKind::core, std::nullopt, result->detail}); return;
        case CommitStatus::stale:
        case CommitStatus::closed:
        case CommitStatus::busy:
            // The status name completes a text key in _render_error(), so each of these needs a
            // "session." text under its name.
            _show_error(ErrorSource{ErrorKind::session, std::nullopt, std::string(to_text(result->status))});
            return;
        // Also reached when the second round asks for an acknowledgement again; the user is not
        // questioned twice.
        default: _show_error(ErrorSource{ErrorKind::session, std::nullopt, "unknown"}); return;
    }
}

// ---------------------------------------------------------------------------
// Closing

void RouteTableDialog::cancel() {
    // Revoked before the check, so the session ends even when the window is already closed. An
    // applied result is still kept, because the return below comes before the reset.
    session_.revoke();
    if (closed_) return;
    result_->reset();
    _close();
}

void RouteTableDialog::_close() {
    session_.revoke();
    if (closed_) return;
    // Set before the steps below, so that any event they cause finds the window closed and does
    // nothing.
    closed_ = true;
    teardown();
    hide();
    // Deleted later and not at once, because apply() or a button's signal may still be running in
    // this object further up the stack.
    deleteLater();
}

// Runs its body once, whether reached from _close() or from the destructor. It cuts what could
// still call into the dialog: timers, connections, undo histories and key bindings.
void RouteTableDialog::teardown() {
    session_.revoke();
    if (destroyed_) return;
    destroyed_ = true;
    closed_ = true;
    // Goes through a copy, so a change to `pending_` during the loop cannot upset it. The stopped
    // timers are children of the dialog and are deleted with it.
    for (const QPointer<QTimer>& timer : std::vector<QPointer<QTimer>>(pending_))
        if (!timer.isNull()) timer->stop();
    pending_.clear();
    for (const QMetaObject::Connection& trace : traces_) disconnect(trace);
    traces_.clear();
    for (auto& history : histories_) history->dispose();
    histories_.clear();
    owned_bindings_.release();
}

// ---------------------------------------------------------------------------
// The modal run

std::optional<RouteCommitResult> show_route_dialog(QWidget* parent, RouteSession session, std::string_view language,
                                                   const std::function<void(RouteTableDialog&)>& prepare) {
    // Not deleted here: the dialog deletes itself through _close().
    auto* dialog = new RouteTableDialog(parent, std::move(session), language);
    if (parent != nullptr) dialog->setWindowFlag(Qt::Dialog, true);
    // Runs before the window is shown, so the caller can still adjust it.
    if (prepare) prepare(*dialog);
    // Taken before the wait, since the dialog may be gone when it returns; the shared pointer
    // keeps the result alive. It is empty unless a commit was applied or had nothing to change.
    const std::shared_ptr<const std::optional<RouteCommitResult>> outcome = dialog->outcome();
    form_dialog::show_and_wait(dialog, dialog->closed());
    return *outcome;
}

}  // namespace quorvane::route_table
