// The widgets of the window: toolbar, document row, tabs, footer, menus, the
// root keys, the start panel and the hover texts.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/core/models/theme_model.hpp"

namespace quorvane::gui {

using detail::qs;

namespace detail {

// The style sheet is a bare declaration with no selector, so the colour also reaches child widgets
// of the label. The parent owns the result, and the caller has nothing to delete.
QLabel* coloured_label(const QString& text, std::string_view colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(qs(colour)));
    return label;
}

// Top-left alignment matters when a layout gives the label more height than its text needs: the
// text then stays at the top instead of floating in the middle.
QLabel* note(const QString& text, QWidget* parent) {
    auto* label = coloured_label(widgets::wrap_text(text), theme::TEXT_2, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The sentence is put together from `what`, the particle は and the shared suffix, so `what` has to
// be a noun phrase that reads as a topic. The stretch below the note keeps it at the top of the
// page.
QWidget* placeholder_page(const QString& what, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(note(what + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX), page));
    layout->addStretch(1);
    return page;
}

}  // namespace detail

using detail::coloured_label;
using detail::note;
using detail::placeholder_page;

// Makes a push button and records it in `_mutating_buttons`. A button that must stay out of that
// list, such as the cancel button in the footer, is made with QPushButton directly. An empty
// command leaves the button without a click handler; those callers mark it unavailable or leave
// its state to the group controls.
QPushButton* Quorvane::button(QWidget* parent, const QString& text, std::function<void()> command, bool accent) {
    auto* made = new QPushButton(text, parent);
    made->setAutoDefault(false);
    if (accent) theme::set_look(made, theme::Look::Accent);
    // Using `this` as the context ends the connection when the window goes. The wrapper takes no
    // argument, so the checked flag of `clicked` is dropped.
    if (command) connect(made, &QPushButton::clicked, this, [command = std::move(command)] { command(); });
    _mutating_buttons.push_back(made);
    return made;
}

// Disables the widget, remembers it in `unavailable_` and explains the state on hover. The hover
// text comes from an event filter on the widget, so it does not depend on the widget being
// enabled.
void Quorvane::_mark_unavailable(QWidget* widget, const QString& what) {
    widget->setEnabled(false);
    unavailable_.insert(widget);
    // The text is built here and copied into the callback, because `what` is a reference that is
    // gone by the time the pointer rests on the widget.
    const QString text = what + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX);
    tooltips_.emplace_back(new detail::Tooltip(widget, [text] { return text; }));
}

// An action is not a widget and cannot carry a detail::Tooltip, so the text goes into its own tool
// tip. A QMenu shows that text only after setToolTipsVisible(true), which a menu with such entries
// needs to set.
void Quorvane::_mark_unavailable(QAction* action, const QString& what) {
    action->setEnabled(false);
    unavailable_.insert(action);
    action->setToolTip(what + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX));
}

// Builds the window from the outside in. The central widget must have its column layout before the
// toolbar, document row, tabs and footer are built, because those methods append themselves
// through `parent->layout()`. The order of the calls is therefore the order from top to bottom.
void Quorvane::_build() {
    theme::apply();
    root->setWindowTitle(qs(APP_NAME));
    // The window's own screen is preferred, then the primary one. With no screen at all, placement
    // works from an assumed 1920 by 1080.
    const QScreen* screen = root->screen() != nullptr ? root->screen() : QApplication::primaryScreen();
    _place(screen != nullptr ? screen->geometry().size() : QSize(1920, 1080));

    auto* central = new QWidget(root);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    root->setCentralWidget(central);

    _build_toolbar(central);
    _build_document_row(central);
    _build_tabs(central);
    // The footer is laid out last but keeps its room: the tabs stretch, the
    // footer never shrinks below its own height.
    _build_footer(central);
    _bind_keys();
    _build_menubar();
}

void Quorvane::_build_toolbar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 8, 18, 6);
    row->setSpacing(7);
    // The command is an empty shortcut, and the button is disabled further down by
    // `_mark_unavailable`, so it keeps its place in the row without starting anything.
    new_button = button(bar, QStringLiteral("新規 / New"), [this] { shortcut([] {}); });
    open_button = button(bar, QStringLiteral("ミッションを開く"), [this] { open_file(); });
    save_button = button(bar, QStringLiteral("別名保存"), [this] { save_as(); }, true);
    auto* separator = new QFrame(bar);
    separator->setFrameShape(QFrame::VLine);
    separator->setStyleSheet(QStringLiteral("color: %1;").arg(qs(theme::BORDER)));
    undo_button = button(bar, QStringLiteral("元に戻す"), [this] { undo(); });
    redo_button = button(bar, QStringLiteral("やり直す"), [this] { redo(); });
    // The casts give the initializer list one element type; without them the mix of QPushButton
    // and QFrame pointers would not compile. The list order is the order on screen.
    for (QWidget* widget : {static_cast<QWidget*>(new_button), static_cast<QWidget*>(open_button),
                            static_cast<QWidget*>(save_button), static_cast<QWidget*>(separator),
                            static_cast<QWidget*>(undo_button), static_cast<QWidget*>(redo_button)})
        row->addWidget(widget);
    row->addStretch(1);
    row->addWidget(coloured_label(QStringLiteral("開発プレビュー · 実 DCS 読込は未検証"), "#8a5a00", bar));
    _mark_unavailable(new_button, QStringLiteral("新規ミッション"));
    // The text is asked for at hover time, so it describes the undo step of that moment and not
    // the one present when the toolbar was built.
    tooltips_.emplace_back(new detail::Tooltip(undo_button, [this] { return _undo_tip_text(); }));
    parent->layout()->addWidget(bar);
}

// Column 0 takes the spare width, which pushes the state label to the right edge. The drafts label
// has a second row across both columns and starts hidden, so an empty label takes no height.
void Quorvane::_build_document_row(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(18, 0, 18, 6);
    grid->setHorizontalSpacing(0);
    origin_label = new QLabel(box);
    origin_label->setWordWrap(true);
    origin_label->setFont(theme::semibold(11));
    state_label = new QLabel(box);
    state_label->setContentsMargins(12, 0, 12, 0);
    drafts_label = coloured_label(QString(), "#8a4c19", box);
    drafts_label->setWordWrap(true);
    drafts_label->hide();
    grid->addWidget(origin_label, 0, 0);
    grid->addWidget(state_label, 0, 1, Qt::AlignRight);
    grid->addWidget(drafts_label, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    parent->layout()->addWidget(box);
}

// The order of the addTab calls is the order of the tabs. Placeholder pages get a phrase for their
// sentence that differs from the tab title: the tab ゾーン, for example, is given ゾーンの編集.
void Quorvane::_build_tabs(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(18, 0, 18, 10);
    notebook = new QTabWidget(holder);
    layout->addWidget(notebook);

    auto* groups = new QWidget(notebook);
    _build_groups(groups);
    notebook->addTab(groups, QStringLiteral("グループ編集"));
    notebook->addTab(placeholder_page(QStringLiteral("日時・気温・風と雲・霧の編集"), notebook),
                     QStringLiteral("日時・静的気象"));
    notebook->addTab(placeholder_page(QStringLiteral("ゾーンの編集"), notebook), QStringLiteral("ゾーン"));
    notebook->addTab(placeholder_page(QStringLiteral("ブリーフィングの編集"), notebook),
                     QStringLiteral("ブリーフィング"));
    notebook->addTab(placeholder_page(QStringLiteral("トリガーの表示と編集"), notebook), QStringLiteral("トリガー"));
    auto* references = new QWidget(notebook);
    _build_references(references);
    notebook->addTab(references, QStringLiteral("参照検査"));
    auto* structure = new QWidget(notebook);
    _build_structure(structure);
    notebook->addTab(structure, QStringLiteral("ミッション構造"));
    auto* guide = new QWidget(notebook);
    (new QVBoxLayout(guide))->setContentsMargins(12, 12, 12, 12);
    scope_text = readonly_text(guide, qs(SCOPE));
    notebook->addTab(guide, QStringLiteral("対応範囲・ガイド"));
    // A stretch factor needs the box layout's addWidget, hence the cast. It is unchecked, so the
    // parent must have the QVBoxLayout that `_build` gives it. With factor 1 the tabs take the
    // height the other rows leave over.
    static_cast<QVBoxLayout*>(parent->layout())->addWidget(holder, 1);
}

// The panel is a child of the map but is put into no layout. It floats over the map, and
// `_place_start_panel` gives it its size and position.
void Quorvane::_build_start_panel(QWidget* map) {
    start_panel = new QFrame(map);
    // The object name limits the style rule to this one frame. QLabel derives from QFrame, so a
    // plain QFrame rule would also draw the border round the labels inside the panel.
    start_panel->setObjectName(QStringLiteral("startPanel"));
    start_panel->setStyleSheet(QStringLiteral("QFrame#startPanel { background: %1; border: 1px solid %2; }")
                                   .arg(qs(theme::SURFACE), qs(theme::BORDER)));
    auto* panel = new QVBoxLayout(start_panel);
    panel->setContentsMargins(28, 22, 28, 22);
    panel->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("ミッションを始める"), start_panel);
    QFont heading_font = theme::font(14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    panel->addWidget(heading);
    auto* lead = coloured_label(
        widgets::wrap_text(QStringLiteral("既存の .miz を開くか、新しく作ります。開いた原本は上書きしません（保存は別名で）。")),
        "#506579", start_panel);
    lead->setWordWrap(true);
    // A word-wrapped label has no height until its width is known. Fixing the width keeps the
    // panel's size hint stable, which `_place_start_panel` relies on.
    lead->setFixedWidth(340);
    panel->addWidget(lead);
    // Adds one line with a button and, if `key` is not empty, the key text beside it. The button
    // is returned so that the caller can go on to mark it unavailable.
    const auto add_row = [&](const QString& text, const QString& key, std::function<void()> command, bool accent) {
        auto* row = new QHBoxLayout;
        QPushButton* made = button(start_panel, text, std::move(command), accent);
        // 22 characters as the toolkit counts them: the width of "0".
        made->setMinimumWidth(made->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 22 + 24);
        row->addWidget(made);
        if (!key.isEmpty()) row->addWidget(coloured_label(key, "#6b7f90", start_panel));
        row->addStretch(1);
        panel->addLayout(row);
        return made;
    };
    add_row(QStringLiteral("ミッションを開く…"), QStringLiteral("Ctrl+O"), [this] { open_file(); }, true);
    QPushButton* fresh = add_row(QStringLiteral("新規ミッション…"), QStringLiteral("Ctrl+N"), {}, false);
    _mark_unavailable(fresh, QStringLiteral("新規ミッション"));
    add_row(QStringLiteral("合成デモで試す"), QString(), [this] { open_demo(); }, false);
}

// Centres the panel horizontally and puts its middle 42 percent down the map. For a map of 800 by
// 600 and a panel of 400 by 300, x is 400 - 200 = 200 and y is 252 - 150 = 102. The size hint is
// read again on each call, so a changed font or text is picked up.
void Quorvane::_place_start_panel() {
    if (start_panel == nullptr || map_area_ == nullptr) return;
    const QSize size = start_panel->sizeHint();
    start_panel->resize(size);
    const int x = map_area_->width() / 2 - size.width() / 2;
    const int y = map_area_->height() * 42 / 100 - size.height() / 2;
    // On a map smaller than the panel the centred position would be negative. Clamping to 0 keeps
    // the panel's top-left corner in view and lets the right and bottom be cut off.
    start_panel->move(std::max(0, x), std::max(0, y));
    start_panel->raise();
}

// Row 0 holds the status text, the settings buttons, the progress bar and the cancel button; row 1
// is the notice across all four columns. Just the status column stretches, so long messages wrap
// there and leave the controls in place.
void Quorvane::_build_footer(QWidget* parent) {
    auto* footer = new QWidget(parent);
    auto* grid = new QGridLayout(footer);
    grid->setContentsMargins(20, 4, 20, 8);
    grid->setHorizontalSpacing(8);
    status_var = new widgets::TextVariable(this, qs(INITIAL_STATUS));
    status_label = new QLabel(footer);
    status_label->setWordWrap(true);
    widgets::follow_variable(status_label, status_var);

    settings_frame = new QWidget(footer);
    auto* settings_row = new QHBoxLayout(settings_frame);
    settings_row->setContentsMargins(0, 0, 0, 0);
    settings_row->setSpacing(7);
    install_button = button(settings_frame, _install_text, [this] { choose_install_path(); });
    harvest_button = button(settings_frame, _harvest_text, [this] { harvest_unit_types(); });
    for (QPushButton* made : {install_button, harvest_button}) {
        theme::set_look(made, theme::Look::Status);
        settings_row->addWidget(made);
    }
    tooltips_.emplace_back(new detail::Tooltip(install_button, [] { return QStringLiteral("DCSのインストール先を指定…"); }));
    tooltips_.emplace_back(new detail::Tooltip(harvest_button, [] { return QStringLiteral("型を収集…"); }));

    progress = new QProgressBar(footer);
    progress->setFixedWidth(120);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    theme::set_look(progress, theme::Look::Idle);
    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(PROGRESS_STEP_MS);
    // The bar shows activity, not a measured share of the work: the value runs from 0 to 100 and
    // then (100 + 1) % 101 starts it at 0 again. The timer belongs to the window while the bar
    // belongs to the footer, hence the null check.
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        if (progress != nullptr) progress->setValue((progress->value() + 1) % 101);
    });

    // Made without `button()`, so it does not join `_mutating_buttons`: this is the button that
    // has to work while a load is running. It starts disabled and hidden.
    cancel_button = new QPushButton(QStringLiteral("読込を取り消す"), footer);
    cancel_button->setAutoDefault(false);
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_load(); });
    cancel_button->setEnabled(false);
    // The column keeps the button's width even while it is hidden.
    grid->setColumnMinimumWidth(3, cancel_button->sizeHint().width() + 8);
    cancel_button->hide();

    grid->addWidget(status_label, 0, 0);
    grid->addWidget(settings_frame, 0, 1);
    grid->addWidget(progress, 0, 2);
    grid->addWidget(cancel_button, 0, 3);
    grid->setColumnStretch(0, 1);
    notice_var = new widgets::TextVariable(this);
    notice_label = coloured_label(QString(), "#8a5a00", footer);
    notice_label->setWordWrap(true);
    widgets::follow_variable(notice_label, notice_var);
    // Hidden, the notice takes no height in row 1, and the footer stays one row high until there
    // is something to show.
    notice_label->hide();
    grid->addWidget(notice_label, 1, 0, 1, 4);
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    parent->layout()->addWidget(footer);
}

void Quorvane::_build_menubar() {
    QMenuBar* bar = root->menuBar();
    // The accelerator is appended after a tab, which a menu draws in its shortcut column. It is
    // text and registers no shortcut; the keys themselves are bound in `_bind_keys` and
    // `_bind_group_keys`. Changing a key means changing both places.
    const auto entry = [this](QMenu* menu, const QString& text, const QString& accelerator, std::function<void()> command) {
        QAction* action = menu->addAction(accelerator.isEmpty() ? text : text + QLatin1Char('\t') + accelerator);
        if (command) connect(action, &QAction::triggered, this, [command = std::move(command)] { command(); });
        return action;
    };
    file_menu = bar->addMenu(QStringLiteral("ファイル"));
    file_menu->setToolTipsVisible(true);
    file_entries["new"] = entry(file_menu, QStringLiteral("新規 / New"), QStringLiteral("Ctrl+N"), {});
    file_entries["open"] = entry(file_menu, QStringLiteral("ミッションを開く"), QStringLiteral("Ctrl+O"),
                                 [this] { open_file(); });
    file_entries["demo"] = entry(file_menu, QStringLiteral("合成デモ"), {}, [this] { open_demo(); });
    file_entries["save_as"] = entry(file_menu, QStringLiteral("別名保存"), QStringLiteral("Ctrl+Shift+S"),
                                    [this] { save_as(); });
    file_menu->addSeparator();
    file_entries["recovery"] = entry(file_menu, QStringLiteral("復旧ファイル…"), {}, {});
    file_entries["export"] = entry(file_menu, QStringLiteral("地図データを書き出す（KML / GeoJSON）…"), {}, {});
    file_menu->addSeparator();
    file_entries["close"] = entry(file_menu, QStringLiteral("終了"), {}, [this] { close(); });
    _mark_unavailable(file_entries["new"], QStringLiteral("新規ミッション"));
    _mark_unavailable(file_entries["recovery"], QStringLiteral("復旧ファイル"));
    _mark_unavailable(file_entries["export"], QStringLiteral("地図データの書き出し"));

    edit_menu = bar->addMenu(QStringLiteral("編集"));
    undo_entry = entry(edit_menu, QStringLiteral("元に戻す"), QStringLiteral("Ctrl+Z"), [this] { undo(); });
    redo_entry = entry(edit_menu, QStringLiteral("やり直す"), QStringLiteral("Ctrl+Y"), [this] { redo(); });

    settings_menu = bar->addMenu(QStringLiteral("設定"));
    settings_menu->setToolTipsVisible(true);
    install_entry = entry(settings_menu, QStringLiteral("DCSのインストール先を指定…"), {},
                          [this] { choose_install_path(); });
    harvest_entry = entry(settings_menu, QStringLiteral("型を収集…"), {}, [this] { harvest_unit_types(); });
    settings_menu->addSeparator();
    QAction* online = entry(settings_menu, QStringLiteral("オンライン地図（OpenStreetMap）を表示"), {}, {});
    online->setCheckable(true);
    _mark_unavailable(online, QStringLiteral("オンライン地図"));
    QAction* check_updates = entry(settings_menu, QStringLiteral("起動時に更新を確認する"), {}, {});
    check_updates->setCheckable(true);
    _mark_unavailable(check_updates, QStringLiteral("更新の確認"));

    help_menu = bar->addMenu(QStringLiteral("ヘルプ"));
    help_menu->setToolTipsVisible(true);
    _mark_unavailable(entry(help_menu, QStringLiteral("更新を確認..."), {}, {}), QStringLiteral("更新の確認"));
}

// These keys are bound on the main window, while the keys that act on the group list are bound on
// the list itself. The handler's result goes back to bind_callback unchanged.
void Quorvane::_bind_keys() {
    using widgets::Sequence;
    const auto bind = [this](QKeyCombination key, std::function<bool()> handler) {
        widgets::bind_callback(root, Sequence::of_key(key),
                               [handler = std::move(handler)](QWidget*, QEvent*) { return handler(); });
    };
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_N), [this] { return _new_key(); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_O), [this] { return shortcut([this] { open_file(); }); });
    bind(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S),
         [this] { return shortcut([this] { save_as(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_Z), [this] { return _undo_key(); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_Y), [this] { return _redo_key(); });
}

// ---------------------------------------------------------------------------
// Hover texts

namespace detail {

// The tooltip is a child of the widget it watches and is destroyed with it. The timer is
// single-shot, so one enter shows at most one label, and the precise type avoids the rounding Qt
// allows for coarse timers.
Tooltip::Tooltip(QWidget* widget, std::function<QString()> text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    timer_.setSingleShot(true);
    timer_.setInterval(TOOLTIP_DELAY_MS);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { appear(); });
    widget->installEventFilter(this);
}

// The label's parent is the window, not this object, so it would outlive the tooltip if it were
// not deleted here. Deleting a null pointer does nothing.
Tooltip::~Tooltip() { delete label_.data(); }

// Watches without taking part: the result is false on each path, so the widget still handles its
// own events. Entering starts the delay, while leaving, pressing a button or hiding the widget
// ends it.
bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_.data()) return false;
    switch (event->type()) {
        case QEvent::Enter:
            timer_.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            dismiss();
            break;
        default:
            break;
    }
    return false;
}

// The timer is stopped as well as the label removed; otherwise a pointer that left before the
// delay ran out would still bring the label up.
void Tooltip::dismiss() {
    timer_.stop();
    delete label_.data();
}

// Asks for the text at the last moment. An empty text shows nothing, so a caller can switch its
// hover text off by returning an empty string.
void Tooltip::appear() {
    if (widget_.isNull() || shown()) return;
    const QString text = text_ ? text_() : QString();
    if (text.isEmpty()) return;
    // The ToolTip flag makes the label a window of its own, so it is not clipped by the widget or
    // the main window. The parent still gives it an owner.
    auto* label = new QLabel(widgets::wrap_text(text), widget_->window(), Qt::ToolTip | Qt::FramelessWindowHint);
    label->setWordWrap(true);
    label->setMaximumWidth(360);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFont(theme::font(9));
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; padding: 5px 8px; }")
                             .arg(qs(theme::SURFACE), qs(theme::TEXT), qs(theme::BORDER)));
    label->adjustSize();
    // A separate window is placed in screen coordinates. The label starts 4 pixels under the
    // widget's lower left corner: for a widget 30 pixels high the offset is 34.
    label->move(widget_->mapToGlobal(QPoint(0, widget_->height() + 4)));
    label->show();
    label_ = label;
}

}  // namespace detail

}  // namespace quorvane::gui
