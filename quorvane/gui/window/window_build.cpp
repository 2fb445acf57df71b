// The widgets of the window: toolbar, document row, tabs, footer, menus, the
// root_ keys, the start panel and the hover texts.
#include <algorithm>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "quorvane/gui/window/window.hpp"
#include "quorvane/gui/window/document_flows.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/core/models/theme_model.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {
// The start panel's lead line and sides at full width, and the narrowest the
// lead wraps to when the map is narrower than the panel.
constexpr int START_LEAD_WIDTH = 340;
// The lead's lower bound wins over the map's width: a lead asked to be 114 wide is still laid out
// at 160, which is what _place_start_panel's clamp does on a very narrow map.
constexpr int START_LEAD_MIN_WIDTH = 160;
constexpr int START_PANEL_SIDE = 28;

// The document row's line on the detail forms' unapplied inputs.
QString drafts_line(std::size_t count) {
    // The count is cast to one fixed integer type so that QString::arg picks the same overload
    // whatever std::size_t is on the platform.
    return QStringLiteral("未適用の入力: %1 項目（各画面で適用すると保存に含まれます）").arg(static_cast<qulonglong>(count));
}

}  // namespace

namespace detail {

QLabel* coloured_label(const QString& text, std::string_view colour, QWidget* parent) {
    auto* label = widgets::plain_label(parent, text);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(qs(colour)));
    return label;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = coloured_label(widgets::wrap_text(text), theme::TEXT_2, parent);
    // Word wrap makes the label's height depend on its width. The top alignment keeps the text at
    // the upper edge when a layout gives the label more height than it needs.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QString unavailable_text(const QString& what) { return what + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX); }

// Stands in a tab until place_tab finds the same tab title and swaps the real page in. The stretch
// below the note takes the spare height, so the text stays at the top of the page.
QWidget* placeholder_page(const QString& what, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(note(unavailable_text(what), page));
    layout->addStretch(1);
    return page;
}

}  // namespace detail

using detail::coloured_label;
using detail::note;
using detail::placeholder_page;

// Makes a push button, connects its click and records it in _mutating_buttons. An empty command
// leaves the click unconnected, since calling an empty std::function would throw. The connection
// has the window as its context, so Qt drops it when the window is destroyed. A button that must
// stay out of _mutating_buttons has to be made directly, as the footer's cancel button is.
QPushButton* Quorvane::button(QWidget* parent, const QString& text, std::function<void()> command, bool accent) {
    auto* made = new QPushButton(text, parent);
    made->setAutoDefault(false);
    if (accent) theme::set_look(made, theme::Look::Accent);
    if (command) connect(made, &QPushButton::clicked, this, [command = std::move(command)] { command(); });
    _mutating_buttons.push_back(made);
    return made;
}

// The text is passed as a function, so a caller can hand in wording that depends on the current
// state, as the undo button does. tooltips_ holds QPointers, which turn null when a hover text is
// destroyed elsewhere; _mark_available clears such entries out.
void Quorvane::add_tooltip(QWidget* widget, std::function<QString()> text) {
    tooltips_.emplace_back(new widgets::HoverText(widget, std::move(text)));
}

// Disables the widget, remembers it in unavailable_ and explains why on hover. The entry in
// unavailable_ is what lets _mark_available undo this later, so disabling a widget by hand is not
// equivalent.
void Quorvane::_mark_unavailable(QWidget* widget, const QString& what) {
    widget->setEnabled(false);
    unavailable_.insert(widget);
    add_tooltip(widget, [text = detail::unavailable_text(what)] { return text; });
}

void Quorvane::_mark_unavailable(QAction* action, const QString& what) {
    action->setEnabled(false);
    unavailable_.insert(action);
    action->setToolTip(detail::unavailable_text(what));
}

// Undoes _mark_unavailable. A widget that is not in unavailable_, or was already released, is left
// untouched, so a second call does nothing.
void Quorvane::_mark_available(QWidget* widget) {
    if (widget == nullptr || !unavailable_.erase(widget)) return;
    // Every hover text whose parent is this widget goes, not just the one giving the reason. A
    // text that should remain on the widget must therefore be added after this call. The object is
    // deleted inside the predicate, and returning true then drops its pointer from the list.
    std::erase_if(tooltips_, [widget](const QPointer<QObject>& tip) {
        if (tip.isNull()) return true;
        if (tip->parent() != widget) return false;
        delete tip.data();
        return true;
    });
    // While a job runs the widget stays disabled, even though it no longer counts as unavailable.
    widget->setEnabled(!busy());
}

// ---------------------------------------------------------------------------
// Attach points

void Quorvane::place_tab(const QString& title, QWidget* page) {
    // Puts a page into the tab row by title. The first tab with exactly this title gives up its
    // place and its old page; without a match the page is appended as a new tab. The titles used
    // in _build_tabs are therefore keys: changing one there without changing it at the caller
    // produces an additional tab instead of a replacement.
    if (ui_.notebook == nullptr || page == nullptr) return;
    for (int at = 0; at < ui_.notebook->count(); ++at) {
        if (ui_.notebook->tabText(at) != title) continue;
        QWidget* placeholder = ui_.notebook->widget(at);
        // removeTab takes the page out of the row but does not delete it, hence the deleteLater.
        // Inserting at the same index keeps the order of the tabs. The loop ends here, so the
        // changed count does no harm.
        ui_.notebook->removeTab(at);
        placeholder->deleteLater();
        ui_.notebook->insertTab(at, page, title);
        return;
    }
    ui_.notebook->addTab(page, title);
}

void Quorvane::add_panel_place(const QString& title, QWidget* placeholder) {
    // A place and its panel may arrive in either order. If the panel came first it sits in
    // waiting, and registering the place now puts it in. If the place comes first, place_panel
    // finds current set and swaps at once.
    if (placeholder == nullptr) return;
    PanelPlace& place = panel_places_[title];
    place.current = placeholder;
    if (QWidget* waiting = place.waiting.data()) {
        // Cleared before the call because place_panel does not touch waiting when a current widget
        // exists; the panel would otherwise be recorded as both shown and waiting.
        place.waiting = nullptr;
        place_panel(title, waiting);
    }
}

void Quorvane::place_panel(const QString& title, QWidget* panel) {
    // Three cases follow: the panel is already in its place and nothing happens, no place is
    // registered yet and the panel is parked, or the widget now shown is replaced. After a
    // replacement the new panel becomes current, so a later call with the same title replaces it
    // in turn.
    if (panel == nullptr) return;
    PanelPlace& place = panel_places_[title];
    QWidget* shown = place.current.data();
    if (shown == panel) return;
    if (shown == nullptr) {
        // Kept hidden under the window until its place is registered.
        if (QWidget* earlier = place.waiting.data(); earlier != nullptr && earlier != panel) earlier->deleteLater();
        // One panel can wait for each title. An earlier one that never got its place is deleted
        // just above, so the latest caller wins.
        place.waiting = panel;
        // An explicit hide matters here: Qt shows a child along with its parent unless the child
        // was hidden explicitly, and the parked panel would appear over the window's content when
        // root_ is shown.
        panel->hide();
        panel->setParent(root_);
        panel->hide();
        return;
    }
    QWidget* parent = shown->parentWidget();
    panel->setParent(parent);
    // replaceWidget hands back the layout item of the widget taken out, and the caller owns it, so
    // it is deleted. It returns null when the widget is not in that layout, and deleting null is
    // harmless. Without a layout the panel just changes parent.
    if (QLayout* layout = parent != nullptr ? parent->layout() : nullptr) delete layout->replaceWidget(shown, panel);
    shown->hide();
    shown->deleteLater();
    place.current = panel;
    // Needed because changing a widget's parent hides it, and a panel that waited was hidden
    // explicitly as well.
    panel->show();
}

// Collects the controls that stand for one command. Calls for the same command add up: new_mission
// gets its menu entry from _build_menubar, then the toolbar button, then the start panel's button.
// Register widgets before the first set_command for that command, because that call is what
// releases them. Only the menu entry is connected here; the buttons passed in bring their own
// click command.
void Quorvane::_frame_command(FrameCommand command, QAction* entry, std::vector<QWidget*> widgets) {
    FrameEntry& made = frame_commands_[command];
    if (entry != nullptr) {
        made.entry = entry;
        connect(entry, &QAction::triggered, this, [this, command] { _run_frame_command(command); });
    }
    made.widgets.insert(made.widgets.end(), widgets.begin(), widgets.end());
}

QAction* Quorvane::set_command(FrameCommand command, std::function<void()> run) {
    FrameEntry& made = frame_commands_[command];
    // The first function given to a command releases its entry and widgets. Later calls just swap
    // the function and leave the enabled state alone, so replacing a command during a job does not
    // switch its controls on.
    const bool first = !made.run;
    made.run = std::move(run);
    if (first) {
        for (QWidget* widget : made.widgets) _mark_available(widget);
        if (made.entry != nullptr) {
            // Menu entries are released here by hand, since _mark_available handles widgets.
            // Clearing the tooltip removes the reason for being unavailable; Qt then falls back to
            // the action's own text. Commands that on_during_jobs allows are enabled even while a
            // job runs.
            unavailable_.erase(made.entry);
            made.entry->setToolTip(QString());
            made.entry->setEnabled(on_during_jobs(command) || !busy());
        }
    }
    return made.entry;
}

void Quorvane::_run_frame_command(FrameCommand command) {
    const auto found = frame_commands_.find(command);
    // A command without a function yet, or one called after the window closed, is ignored
    // silently. The job check that follows repeats the rule used for the menu entry, so a call
    // from elsewhere obeys it too.
    if (found == frame_commands_.end() || !found->second.run || closed_) return;
    if (busy() && !on_during_jobs(command)) return;
    // A copy: the command may set another.
    const std::function<void()> run = found->second.run;
    run();
}

void Quorvane::add_startup_step(StartupStep step) { _startup_steps.push_back(std::move(step)); }

void Quorvane::_build() {
    theme::apply();
    root_->setWindowTitle(qs(APP_NAME));
    // Both lookups can give null when no screen is known; the placement then works with a size of
    // 1920 by 1080.
    const QScreen* screen = root_->screen() != nullptr ? root_->screen() : QApplication::primaryScreen();
    detail::_place(root_, screen != nullptr ? screen->geometry().size() : QSize(1920, 1080));

    auto* central = new QWidget(root_);
    // The layout must exist before the builders run, because each adds its row through
    // parent->layout(). The order of the calls below is thus the order from top to bottom:
    // toolbar, document row, tabs, footer.
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    root_->setCentralWidget(central);

    // The status and notice lines exist before anything that may write them.
    ui_.status_var = new widgets::TextVariable(this, qs(INITIAL_STATUS));
    ui_.notice_var = new widgets::TextVariable(this);
    // The menus first: the parts, built with the tabs, take their entries.
    _build_menubar();
    _build_toolbar(central);
    _build_document_row(central);
    _build_tabs(central);
    // The footer is laid out last but keeps its room: the tabs stretch, the
    // footer never shrinks below its own height.
    _build_footer(central);
    _bind_keys();
}

void Quorvane::_build_toolbar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 8, 18, 6);
    row->setSpacing(7);
    ui_.new_button =
        button(bar, QStringLiteral("新規 / New"), [this] { _run_frame_command(FrameCommand::new_mission); });
    ui_.open_button = button(bar, QStringLiteral("ミッションを開く"), [this] { flows_->open_file(); });
    ui_.save_button = button(bar, QStringLiteral("別名保存"), [this] { flows_->save_as(); }, true);
    auto* separator = new QFrame(bar);
    separator->setFrameShape(QFrame::VLine);
    separator->setStyleSheet(QStringLiteral("color: %1;").arg(qs(theme::BORDER)));
    ui_.undo_button = button(bar, QStringLiteral("元に戻す"), [this] { flows_->undo(); });
    ui_.redo_button = button(bar, QStringLiteral("やり直す"), [this] { flows_->redo(); });
    for (QWidget* widget : {static_cast<QWidget*>(ui_.new_button), static_cast<QWidget*>(ui_.open_button),
                            static_cast<QWidget*>(ui_.save_button), static_cast<QWidget*>(separator),
                            static_cast<QWidget*>(ui_.undo_button), static_cast<QWidget*>(ui_.redo_button)})
        row->addWidget(widget);
    row->addStretch(1);
    row->addWidget(coloured_label(QStringLiteral("開発プレビュー · 実 DCS 読込は未検証"), "#8a5a00", bar));
    // Marked unavailable first and registered second. Both steps are needed: registration lets
    // set_command find the button, and the mark gives _mark_available something to undo.
    _mark_unavailable(ui_.new_button, QStringLiteral("新規ミッション"));
    _frame_command(FrameCommand::new_mission, nullptr, {ui_.new_button});
    add_tooltip(ui_.undo_button, [this] { return _undo_tip_text(); });
    parent->layout()->addWidget(bar);
}

void Quorvane::_build_document_row(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(18, 0, 18, 6);
    grid->setHorizontalSpacing(0);
    ui_.origin_label = widgets::plain_label(box);
    ui_.origin_label->setWordWrap(true);
    ui_.origin_label->setFont(theme::semibold(11));
    ui_.state_label = widgets::plain_label(box);
    ui_.state_label->setContentsMargins(12, 0, 12, 0);
    ui_.drafts_label = coloured_label(QString(), detail::WARNING_NOTE_COLOUR, box);
    ui_.drafts_label->setWordWrap(true);
    // The line keeps its room while it is hidden: the tabs below never move
    // under the pointer when the first unapplied input appears or the last
    // one goes.
    QSizePolicy reserved = ui_.drafts_label->sizePolicy();
    reserved.setRetainSizeWhenHidden(true);
    ui_.drafts_label->setSizePolicy(reserved);
    // The room kept for the hidden line comes from the label's size hint, so it needs real text
    // already. The wording for zero is not seen, since the label is hidden at that count.
    ui_.drafts_label->setText(widgets::wrap_text(drafts_line(0)));
    ui_.drafts_label->hide();
    grid->addWidget(ui_.origin_label, 0, 0);
    grid->addWidget(ui_.state_label, 0, 1, Qt::AlignRight);
    grid->addWidget(ui_.drafts_label, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    parent->layout()->addWidget(box);
    // The unapplied inputs of the detail forms, shown only while there are any.
    consent_->on_detail_drafts([label = ui_.drafts_label](std::size_t count) {
        // The callback holds a plain pointer to the label, so it must not be called after the
        // document row is destroyed.
        label->setText(widgets::wrap_text(drafts_line(count)));
        label->setVisible(count > 0);
    });
}

void Quorvane::_build_tabs(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(18, 0, 18, 10);
    ui_.notebook = new QTabWidget(holder);
    layout->addWidget(ui_.notebook);

    auto* groups = new QWidget(ui_.notebook);
    // The group tab receives the placing function before the start panel is built, which is why
    // _place_start_panel checks for a missing panel. The map area is read from the group tab
    // afterwards, as the parent of the panel.
    group_tab_->_build_groups(groups, [this] { _place_start_panel(); });
    jobs_->set_focus_fallback([this]() -> QWidget* { return group_tab_->ui().group_tree; });
    _build_start_panel(group_tab_->ui().map_area);
    ui_.notebook->addTab(groups, QStringLiteral("グループ編集"));
    ui_.notebook->addTab(placeholder_page(QStringLiteral("日時・気温・風と雲・霧の編集"), ui_.notebook),
                     QStringLiteral("日時・静的気象"));
    ui_.notebook->addTab(placeholder_page(QStringLiteral("ゾーンの編集"), ui_.notebook), QStringLiteral("ゾーン"));
    ui_.notebook->addTab(placeholder_page(QStringLiteral("ブリーフィングの編集"), ui_.notebook),
                     QStringLiteral("ブリーフィング"));
    ui_.notebook->addTab(placeholder_page(QStringLiteral("トリガーの表示と編集"), ui_.notebook), QStringLiteral("トリガー"));
    // The flows' commands first: the parts' widgets that stand for them
    // find them. The parts build here, so that their widgets come in the
    // keyboard order where their tabs are: every attach point exists by now.
    flows_->attach();
    for (const std::unique_ptr<WindowPart>& part : parts_) part->build();
    widgets::keep_keyboard_on_tab_row(ui_.notebook);
    // The cast gives access to the stretch argument, which QLayout::addWidget lacks. It is valid
    // because _build gives the central widget a QVBoxLayout; a different layout there would break
    // this line. The stretch of 1 lets the tabs take the spare height.
    static_cast<QVBoxLayout*>(parent->layout())->addWidget(holder, 1);
}

void Quorvane::_build_start_panel(QWidget* map) {
    // The panel is a child of the map but is in none of its layouts here, so its size and position
    // come from _place_start_panel.
    ui_.start_panel = new QFrame(map);
    ui_.start_panel->setObjectName(QStringLiteral("startPanel"));
    // The selector names the object because QLabel derives from QFrame: a plain QFrame rule would
    // draw the border around each label in the panel as well.
    ui_.start_panel->setStyleSheet(QStringLiteral("QFrame#startPanel { background: %1; border: 1px solid %2; }")
                                   .arg(qs(theme::SURFACE), qs(theme::BORDER)));
    auto* panel = new QVBoxLayout(ui_.start_panel);
    panel->setContentsMargins(START_PANEL_SIDE, 22, START_PANEL_SIDE, 22);
    panel->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("ミッションを始める"), ui_.start_panel);
    QFont heading_font = theme::font(14);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    panel->addWidget(heading);
    auto* lead = coloured_label(
        widgets::wrap_text(QStringLiteral("既存の .miz を開くか、新しく作ります。開いた原本は上書きしません（保存は別名で）。")),
        "#506579", ui_.start_panel);
    lead->setObjectName(QStringLiteral("startLead"));
    lead->setWordWrap(true);
    lead->setFixedWidth(START_LEAD_WIDTH);
    panel->addWidget(lead);
    ui_.start_lead = lead;
    const auto add_row = [&](const QString& text, const QString& key, std::function<void()> command, bool accent) {
        auto* row = new QHBoxLayout;
        QPushButton* made = button(ui_.start_panel, text, std::move(command), accent);
        // 22 characters as the toolkit counts them: the width of "0".
        made->setMinimumWidth(made->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 22 + 24);
        row->addWidget(made);
        if (!key.isEmpty()) row->addWidget(coloured_label(key, "#6b7f90", ui_.start_panel));
        row->addStretch(1);
        panel->addLayout(row);
        return made;
    };
    add_row(QStringLiteral("ミッションを開く…"), QStringLiteral("Ctrl+O"), [this] { flows_->open_file(); }, true);
    QPushButton* fresh = add_row(QStringLiteral("新規ミッション…"), QStringLiteral("Ctrl+N"),
                                 [this] { _run_frame_command(FrameCommand::new_mission); }, false);
    _mark_unavailable(fresh, QStringLiteral("新規ミッション"));
    _frame_command(FrameCommand::new_mission, nullptr, {fresh});
    add_row(QStringLiteral("合成デモで試す"), QString(), [this] { flows_->open_demo(); }, false);
}

void Quorvane::_place_start_panel() {
    const QWidget* map = group_tab_->ui().map_area;
    if (ui_.start_panel == nullptr || map == nullptr) return;
    // A map narrower than the panel narrows it: the sides come in and the
    // lead wraps to the room left, so no line runs past the panel's edge.
    if (map->width() > 0) {
        // The panel leaves 8 pixels of the map's width free. Full sides need a room of 340 + 2 *
        // 28 = 396, so a map of 404 keeps them and one of 403 gets sides of 14. On a map of 300
        // the room is 292 and the lead becomes 292 - 28 = 264. On a map of 150 the lead would be
        // 114 and is held at 160.
        const int room = map->width() - 8;
        const bool narrow = room < START_LEAD_WIDTH + 2 * START_PANEL_SIDE;
        const int side = narrow ? START_PANEL_SIDE / 2 : START_PANEL_SIDE;
        ui_.start_panel->layout()->setContentsMargins(side, 22, side, 22);
        ui_.start_lead->setFixedWidth(std::clamp(room - 2 * side, START_LEAD_MIN_WIDTH, START_LEAD_WIDTH));
        // Makes the layout take in the new margins and lead width now, so that the size hint read
        // next reflects them instead of the previous map width.
        ui_.start_panel->layout()->activate();
    }
    QSize size = ui_.start_panel->sizeHint();
    // The buttons can still ask for more than the room, so the width is capped here, but not below
    // 200. Narrower text wraps into more lines, so the height may grow and does not shrink below
    // the hint.
    if (map->width() > 0 && size.width() > map->width() - 8) {
        size.setWidth(std::max(200, map->width() - 8));
        if (ui_.start_panel->hasHeightForWidth())
            size.setHeight(std::max(size.height(), ui_.start_panel->heightForWidth(size.width())));
    }
    ui_.start_panel->resize(size);
    const int x = map->width() / 2 - size.width() / 2;
    // Centres the panel slightly above the middle, at 42 percent of the map's height: a map 600
    // high and a panel 200 high give 252 - 100 = 152. Multiplying before dividing keeps the
    // integer result exact to the pixel. A negative position becomes 0, so the panel's top left
    // corner stays on the map.
    const int y = map->height() * 42 / 100 - size.height() / 2;
    ui_.start_panel->move(std::max(0, x), std::max(0, y));
    ui_.start_panel->raise();
}

void Quorvane::_build_footer(QWidget* parent) {
    auto* footer = new QWidget(parent);
    auto* grid = new QGridLayout(footer);
    grid->setContentsMargins(20, 4, 20, 8);
    grid->setHorizontalSpacing(8);
    ui_.status_label = new QLabel(footer);
    ui_.status_label->setWordWrap(true);
    widgets::follow_variable(ui_.status_label, ui_.status_var);

    ui_.settings_frame = new QWidget(footer);
    auto* settings_row = new QHBoxLayout(ui_.settings_frame);
    settings_row->setContentsMargins(0, 0, 0, 0);
    settings_row->setSpacing(7);
    ui_.install_button = button(ui_.settings_frame, _install_text, [this] { choose_install_path(); });
    ui_.harvest_button = button(ui_.settings_frame, _harvest_text, [this] { harvest_unit_types(); });
    for (QPushButton* made : {ui_.install_button, ui_.harvest_button}) {
        theme::set_look(made, theme::Look::Status);
        settings_row->addWidget(made);
    }
    add_tooltip(ui_.install_button, [] { return QStringLiteral("DCSのインストール先を指定…"); });
    add_tooltip(ui_.harvest_button, [] { return QStringLiteral("型を収集…"); });

    ui_.progress = new QProgressBar(footer);
    ui_.progress->setFixedWidth(120);
    ui_.progress->setRange(0, 100);
    ui_.progress->setValue(0);
    ui_.progress->setTextVisible(false);
    theme::set_look(ui_.progress, theme::Look::Idle);
    // Created here but not started. Each tick moves the bar by one and wraps from 100 to 0, so the
    // bar shows activity and not a measured share of the work.
    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(PROGRESS_STEP_MS);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        if (ui_.progress != nullptr) ui_.progress->setValue((ui_.progress->value() + 1) % 101);
    });

    // Made without button(), so it is not listed in _mutating_buttons. It starts disabled and
    // hidden, and its click goes to jobs_->cancel_load().
    ui_.cancel_button = new QPushButton(QStringLiteral("読込を取り消す"), footer);
    ui_.cancel_button->setAutoDefault(false);
    connect(ui_.cancel_button, &QPushButton::clicked, this, [this] { jobs_->cancel_load(); });
    ui_.cancel_button->setEnabled(false);
    // The column keeps the button's width even while it is hidden.
    grid->setColumnMinimumWidth(3, ui_.cancel_button->sizeHint().width() + 8);
    ui_.cancel_button->hide();

    // In its room, the status line's new texts (a job's label, and the text
    // from before the job again) lay out nothing but a new number of lines.
    grid->addWidget(new widgets::NoteRoom(ui_.status_label, footer), 0, 0);
    grid->addWidget(ui_.settings_frame, 0, 1);
    grid->addWidget(ui_.progress, 0, 2);
    grid->addWidget(ui_.cancel_button, 0, 3);
    grid->setColumnStretch(0, 1);
    ui_.notice_label = coloured_label(QString(), "#8a5a00", footer);
    ui_.notice_label->setWordWrap(true);
    widgets::follow_variable(ui_.notice_label, ui_.notice_var);
    ui_.notice_label->hide();
    grid->addWidget(ui_.notice_label, 1, 0, 1, 4);
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    parent->layout()->addWidget(footer);
}

void Quorvane::_build_menubar() {
    QMenuBar* bar = root_->menuBar();
    const auto entry = [this](QMenu* menu, const QString& text, const QString& accelerator, std::function<void()> command) {
        // Qt shows the text after a tab character in the menu's shortcut column without binding a
        // key. The keys themselves are bound in _bind_keys, so a changed key has to be changed in
        // both places.
        QAction* action = menu->addAction(accelerator.isEmpty() ? text : text + QLatin1Char('\t') + accelerator);
        if (command) connect(action, &QAction::triggered, this, [command = std::move(command)] { command(); });
        return action;
    };
    ui_.file_menu = bar->addMenu(QStringLiteral("ファイル"));
    // Qt menus do not show the tooltips of their actions by default, and an unavailable entry
    // explains itself through its tooltip.
    ui_.file_menu->setToolTipsVisible(true);
    ui_.file_entries["new"] = entry(ui_.file_menu, QStringLiteral("新規 / New"), QStringLiteral("Ctrl+N"), {});
    ui_.file_entries["open"] = entry(ui_.file_menu, QStringLiteral("ミッションを開く"), QStringLiteral("Ctrl+O"),
                                 [this] { flows_->open_file(); });
    ui_.file_entries["demo"] = entry(ui_.file_menu, QStringLiteral("合成デモ"), {}, [this] { flows_->open_demo(); });
    ui_.file_entries["save_as"] = entry(ui_.file_menu, QStringLiteral("別名保存"), QStringLiteral("Ctrl+Shift+S"),
                                    [this] { flows_->save_as(); });
    ui_.file_menu->addSeparator();
    ui_.file_entries["recovery"] = entry(ui_.file_menu, QStringLiteral("復旧ファイル…"), {}, {});
    ui_.file_entries["export"] = entry(ui_.file_menu, QStringLiteral("地図データを書き出す（KML / GeoJSON）…"), {}, {});
    ui_.file_menu->addSeparator();
    ui_.file_entries["close"] = entry(ui_.file_menu, QStringLiteral("終了"), {}, [this] { close(); });
    _mark_unavailable(ui_.file_entries["new"], QStringLiteral("新規ミッション"));
    _mark_unavailable(ui_.file_entries["recovery"], QStringLiteral("復旧ファイル"));
    _mark_unavailable(ui_.file_entries["export"], QStringLiteral("地図データの書き出し"));
    // These entries were made with an empty command, so this connection is their only one. Giving
    // them a command above as well would run two handlers for one click.
    _frame_command(FrameCommand::new_mission, ui_.file_entries["new"]);
    _frame_command(FrameCommand::recovery, ui_.file_entries["recovery"]);
    _frame_command(FrameCommand::export_map, ui_.file_entries["export"]);

    ui_.edit_menu = bar->addMenu(QStringLiteral("編集"));
    ui_.undo_entry = entry(ui_.edit_menu, QStringLiteral("元に戻す"), QStringLiteral("Ctrl+Z"), [this] { flows_->undo(); });
    ui_.redo_entry = entry(ui_.edit_menu, QStringLiteral("やり直す"), QStringLiteral("Ctrl+Y"), [this] { flows_->redo(); });

    ui_.settings_menu = bar->addMenu(QStringLiteral("設定"));
    ui_.settings_menu->setToolTipsVisible(true);
    ui_.install_entry = entry(ui_.settings_menu, QStringLiteral("DCSのインストール先を指定…"), {},
                          [this] { choose_install_path(); });
    ui_.harvest_entry = entry(ui_.settings_menu, QStringLiteral("型を収集…"), {}, [this] { harvest_unit_types(); });
    ui_.settings_menu->addSeparator();
    QAction* online = entry(ui_.settings_menu, QStringLiteral("オンライン地図（OpenStreetMap）を表示"), {}, {});
    // Qt flips the check mark before it emits triggered, so a command run from this entry already
    // finds the new state. set_command returns the action, which lets its caller read or set the
    // mark.
    online->setCheckable(true);
    _mark_unavailable(online, QStringLiteral("オンライン地図"));
    _frame_command(FrameCommand::online_map, online);
    QAction* check_updates = entry(ui_.settings_menu, QStringLiteral("起動時に更新を確認する"), {}, {});
    check_updates->setCheckable(true);
    _mark_unavailable(check_updates, QStringLiteral("更新の確認"));
    _frame_command(FrameCommand::check_at_start, check_updates);

    ui_.help_menu = bar->addMenu(QStringLiteral("ヘルプ"));
    ui_.help_menu->setToolTipsVisible(true);
    QAction* check_now = entry(ui_.help_menu, QStringLiteral("更新を確認..."), {}, {});
    _mark_unavailable(check_now, QStringLiteral("更新の確認"));
    _frame_command(FrameCommand::check_updates, check_now);
}

void Quorvane::_bind_keys() {
    using widgets::Sequence;
    // The handler's result is passed on as the result of the callback on root_, so every handler
    // bound here must return a bool. Open and save as reach their flows through shortcut(); new,
    // undo and redo have key methods of their own.
    const auto bind = [this](QKeyCombination key, std::function<bool()> handler) {
        widgets::bind_callback(root_, Sequence::of_key(key),
                               [handler = std::move(handler)](QWidget*, QEvent*) { return handler(); });
    };
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_N), [this] { return _new_key(); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_O), [this] { return shortcut([this] { flows_->open_file(); }); });
    bind(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S),
         [this] { return shortcut([this] { flows_->save_as(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_Z), [this] { return _undo_key(); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_Y), [this] { return _redo_key(); });
}



}  // namespace quorvane::gui
