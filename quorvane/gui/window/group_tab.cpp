// The group tab: the three panes (search, group list and edit history; the
// map's place; the selection heading over the ui_.inspector with the operations
// tab), the list's fill, search and selection summary, the enable rule of
// every operation, and the list commands: select all, copy, paste,
// duplicate, the bulk frequency change, the group rename and the context
// menus by mouse and keyboard.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QStyle>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/group_operations.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::gui {

using detail::coloured_label;
using detail::WARNING_NOTE_COLOUR;
using detail::from_text;
using detail::qs;
using group_list::Control;

namespace {

constexpr std::string_view NOTE_COLOUR = "#506579";

// The lines the operations card keeps for the notes that follow the
// selection: every note of its own fits at the window's usual size; a reason
// read from the mission may be longer and is cut.
constexpr int CURRENT_NOTE_LINES = 1;
constexpr int RADIO_NOTE_LINES = 2;
constexpr int CLONE_NOTE_LINES = 3;
constexpr int BESIDE_NOTE_LINES = 4;

// The list pane's first width when its columns need less.
constexpr int LIST_FIRST_WIDTH = 340;

constexpr int name_column() {
    for (std::size_t at = 0; at < group_list::COLUMN_COUNT; ++at)
        if (group_list::COLUMNS[at].column == group_list::Column::name) return static_cast<int>(at);
    return 0;
}
constexpr int NAME_COLUMN = name_column();
constexpr int NAME_WIDTH = group_list::COLUMNS[static_cast<std::size_t>(NAME_COLUMN)].width;

// The width of the shown columns other than the name.
int other_columns_width(const QTreeWidget* tree) {
    int others = 0;
    for (int column = 0; column < tree->columnCount(); ++column)
        if (column != NAME_COLUMN && !tree->isColumnHidden(column)) others += tree->columnWidth(column);
    return others;
}

// The name column fills what the other shown columns leave of the list's
// width, never narrower than its own width.
void fit_name_column(QTreeWidget* tree) {
    const int wanted = std::max(NAME_WIDTH, tree->viewport()->width() - other_columns_width(tree));
    if (tree->columnWidth(NAME_COLUMN) != wanted) tree->setColumnWidth(NAME_COLUMN, wanted);
}

// The map's place: it keeps the start panel centred over itself.
class MapArea : public QFrame {
public:
    explicit MapArea(QWidget* parent) : QFrame(parent) {}
    std::function<void()> on_resize;
    QSize sizeHint() const override { return {240, 260}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        if (on_resize) on_resize();
    }
};

// A wrapping note of the operations card. Its height follows the width it
// is shown at: a grid asks for the height at the width of the cells the note
// spans, which the note's maximum width may narrow.
class NoteLabel : public QLabel {
public:
    NoteLabel(const QString& text, std::string_view colour, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setStyleSheet(QStringLiteral("color: %1;").arg(qs(colour)));
        setWordWrap(true);
    }
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

int char_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 12;
}

// A single-line entry and a text variable that show the same text.
void follow_entry(QLineEdit* entry, widgets::TextVariable* variable) {
    entry->setText(variable->value());
    QObject::connect(entry, &QLineEdit::textChanged, variable, [variable](const QString& text) {
        if (variable->value() != text) variable->set(text);
    });
    QObject::connect(variable, &widgets::TextVariable::written, entry, [entry](const QString& text) {
        if (entry->text() != text) entry->setText(text);
    });
}

// A read-only combo box over fixed choices and its text variable.
QComboBox* choice_box(const QStringList& choices, widgets::TextVariable* variable, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItems(choices);
    box->setEditable(false);
    box->setCurrentText(variable->value());
    box->setFixedWidth(char_width(box, 5) + 24);
    QObject::connect(box, &QComboBox::currentTextChanged, variable, [variable](const QString& text) {
        if (variable->value() != text) variable->set(text);
    });
    QObject::connect(variable, &widgets::TextVariable::written, box, [box](const QString& text) {
        if (box->currentText() != text) box->setCurrentText(text);
    });
    return box;
}

Text to_text(const QString& text) { return text.toStdU32String(); }

std::vector<editor::GroupRef> refs_of(const std::vector<editor::Selector>& selectors) {
    return {selectors.begin(), selectors.end()};
}

}  // namespace

GroupTab::GroupTab(WindowHost& host) : host_(host), operations_(std::make_unique<GroupOperations>(host)) {}

GroupTab::~GroupTab() = default;

// ---------------------------------------------------------------------------
// Building the tab

void GroupTab::_build_groups(QWidget* page, std::function<void()> map_resized) {
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 8);
    ui_.group_panes = new QSplitter(Qt::Horizontal, page);
    ui_.group_panes->setChildrenCollapsible(false);
    layout->addWidget(ui_.group_panes);

    // Left: search, the group-add button, the list over the edit history.
    auto* left = new QWidget(ui_.group_panes);
    left->setMinimumWidth(250);
    auto* left_column = new QVBoxLayout(left);
    left_column->setContentsMargins(0, 0, 10, 0);
    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("検索"), left));
    ui_.search_var = new widgets::TextVariable(this);
    ui_.search_entry = new QLineEdit(left);
    ui_.search_entry->setMinimumWidth(char_width(ui_.search_entry, 12));
    follow_entry(ui_.search_entry, ui_.search_var);
    connect(ui_.search_var, &widgets::TextVariable::written, this, [this] { refresh_table(); });
    host_.add_tooltip(ui_.search_entry, [] { return QStringLiteral("グループ名・国・陣営・種別・ID で絞り込みます"); });
    auto* clear = new QPushButton(QStringLiteral("クリア"), left);
    clear->setAutoDefault(false);
    connect(clear, &QPushButton::clicked, this, [this] { ui_.search_var->set(QString()); });
    search_row->addWidget(ui_.search_entry, 1);
    search_row->addWidget(clear);
    left_column->addLayout(search_row);

    ui_.group_add_button =
        host_.button(left, QStringLiteral("グループを追加…"), [this] { _run_command(GroupControl::group_add); });
    auto* add_row = new QHBoxLayout;
    add_row->addWidget(ui_.group_add_button);
    add_row->addStretch(1);
    left_column->addLayout(add_row);

    auto* list_panes = new QSplitter(Qt::Vertical, left);
    list_panes->setChildrenCollapsible(false);
    ui_.group_tree = new QTreeWidget(list_panes);
    ui_.group_tree->setRootIsDecorated(false);
    ui_.group_tree->setUniformRowHeights(true);
    ui_.group_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui_.group_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui_.group_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.group_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.group_tree->setContextMenuPolicy(Qt::DefaultContextMenu);
    QStringList headings;
    for (const group_list::ListColumn& info : group_list::COLUMNS) headings << qs(info.heading);
    ui_.group_tree->setHeaderLabels(headings);
    QHeaderView* header = ui_.group_tree->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(group_list::COLUMN_MIN_WIDTH);
    for (int column = 0; column < static_cast<int>(group_list::COLUMN_COUNT); ++column) {
        const group_list::ListColumn& info = group_list::COLUMNS[static_cast<std::size_t>(column)];
        int width = info.width;
        // The category column holds the longest category name whole.
        if (info.column == group_list::Column::category)
            for (const std::string_view category : catalog::GROUP_CATEGORIES)
                width = std::max(width, ui_.group_tree->fontMetrics().horizontalAdvance(qs(category)) + 16);
        ui_.group_tree->setColumnWidth(column, width);
        ui_.group_tree->setColumnHidden(column, !info.shown);
        const bool name = info.column == group_list::Column::name;
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        ui_.group_tree->headerItem()->setTextAlignment(column, name ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
    // Only the name stretches: it takes the list's spare width but keeps at
    // least its own 116 pixels, so a list narrower than its columns (the
    // window's smallest size gives the map its room first) scrolls sideways
    // and still shows whole names.
    widgets::bind_callback(ui_.group_tree->viewport(), widgets::Sequence::of_event(QEvent::Resize),
                           [tree = ui_.group_tree](QWidget*, QEvent*) {
                               fit_name_column(tree);
                               return false;
                           });
    connect(header, &QHeaderView::sectionResized, this, [tree = ui_.group_tree](int column) {
        if (column != NAME_COLUMN) fit_name_column(tree);
    });
    ui_.list_empty_label = widgets::plain_label(ui_.group_tree);
    ui_.list_empty_label->setWordWrap(true);
    ui_.list_empty_label->setAlignment(Qt::AlignCenter);
    ui_.list_empty_label->setFont(theme::font(10));
    ui_.list_empty_label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; }").arg(qs(theme::SURFACE), qs(NOTE_COLOUR)));
    ui_.list_empty_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    widgets::bind_callback(ui_.group_tree, widgets::Sequence::of_event(QEvent::Resize), [this](QWidget*, QEvent*) {
        _show_list_empty();
        return false;
    });
    connect(ui_.group_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_changed(); });

    auto* history = new QWidget(list_panes);
    auto* history_column = new QVBoxLayout(history);
    history_column->setContentsMargins(0, 8, 0, 0);
    auto* history_heading = new QLabel(QStringLiteral("編集履歴"), history);
    QFont heading_font = theme::font(9);
    heading_font.setBold(true);
    history_heading->setFont(heading_font);
    history_column->addWidget(history_heading);
    ui_.history_list = new QListWidget(history);
    ui_.history_list->setFont(theme::font(9));
    ui_.history_list->setFrameShape(QFrame::NoFrame);
    ui_.history_list->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; color: #263b50; }").arg(qs(theme::SURFACE)));
    ui_.history_list->setFixedHeight(ui_.history_list->fontMetrics().height() * 4 + 10);
    history_column->addWidget(ui_.history_list);
    list_panes->addWidget(ui_.group_tree);
    list_panes->addWidget(history);
    list_panes->setStretchFactor(0, 4);
    list_panes->setStretchFactor(1, 1);
    left_column->addWidget(list_panes, 1);

    // Centre: the map's options over the map's place.
    QWidget* centre = _build_map_pane(ui_.group_panes, std::move(map_resized));

    // Right: the selection heading over the ui_.inspector.
    auto* side = new QWidget(ui_.group_panes);
    auto* side_column = new QVBoxLayout(side);
    side_column->setContentsMargins(6, 0, 0, 0);
    ui_.selection_var = new widgets::TextVariable(this);
    ui_.selection_label = widgets::plain_label(side);
    QFont selection_font = theme::font(12);
    selection_font.setBold(true);
    ui_.selection_label->setFont(selection_font);
    // The heading keeps the height of two lines whatever is selected (one
    // group takes two, nothing or several one), and a line wider than the
    // heading is cut with "…" (the whole heading on hover): choosing a group
    // moves nothing under the pointer.
    widgets::follow_variable_in_lines(ui_.selection_label, ui_.selection_var, 2, false);
    ui_.selection_label->setMaximumWidth(340);
    side_column->addWidget(ui_.selection_label);
    widgets::bind_callback(side, widgets::Sequence::of_event(QEvent::Resize), [this, side](QWidget* target, QEvent*) {
        if (target == side) ui_.selection_label->setMaximumWidth(std::max(200, side->width() - 16));
        return false;
    });
    ui_.inspector = new QTabWidget(side);
    auto* operations = new QWidget(ui_.inspector);
    _build_operations(operations);
    ui_.inspector->addTab(operations, QStringLiteral("操作"));
    ui_.inspector->addTab(detail::placeholder_page(QStringLiteral("航路の編集"), ui_.inspector), QStringLiteral("航路"));
    ui_.inspector->addTab(detail::placeholder_page(QStringLiteral("基本設定の編集"), ui_.inspector), QStringLiteral("基本設定"));
    ui_.inspector->addTab(detail::placeholder_page(QStringLiteral("数値での移動・回転"), ui_.inspector),
                      QStringLiteral("移動・回転"));
    widgets::keep_keyboard_on_tab_row(ui_.inspector);
    side_column->addWidget(ui_.inspector, 1);

    ui_.group_panes->addWidget(left);
    ui_.group_panes->addWidget(centre);
    ui_.group_panes->addWidget(side);
    ui_.group_panes->setStretchFactor(0, 0);
    ui_.group_panes->setStretchFactor(1, 1);
    ui_.group_panes->setStretchFactor(2, 0);
    ui_.group_panes->setSizes({LIST_FIRST_WIDTH, 420, 380});
    // Shown the first time, once the window has its size, the panes take
    // their first widths: the list the room for every shown column at its
    // width and the scroll bar, the operations their own, the map the rest
    // (the map's width keeper then takes what the map lacks from the list).
    widgets::bind_callback(
        ui_.group_panes, widgets::Sequence::of_event(QEvent::Show),
        [panes = ui_.group_panes, tree = ui_.group_tree, first = true](QWidget* target, QEvent*) mutable {
            if (target != panes || !first) return false;
            first = false;
            QTimer::singleShot(0, panes, [panes, tree] {
                if (panes->count() < 3) return;
                const int columns = NAME_WIDTH + other_columns_width(tree);
                // The pane's padding, the list's frame and its scroll bar.
                const QMargins padding = panes->widget(0)->layout()->contentsMargins();
                const int scroll_bar = std::max(tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree),
                                                tree->verticalScrollBar()->sizeHint().width());
                const int chrome = padding.left() + padding.right() + 2 * tree->frameWidth() + scroll_bar + 1;
                const int side = std::max(380, panes->widget(2)->minimumSizeHint().width());
                const int list = std::max(LIST_FIRST_WIDTH, columns + chrome);
                const int room = panes->width() - (panes->count() - 1) * panes->handleWidth();
                panes->setSizes({list, std::max(0, room - list - side), side});
            });
            return false;
        });

    _bind_group_keys();
    operations_->attach(*this);
    _mark_not_offered();

    // Keyboard order: search, the list and its history, the map's options,
    // then the operations from the radio card down.
    const std::vector<QWidget*> order = {ui_.search_entry,     clear,          ui_.group_add_button,   ui_.group_tree,
                                         ui_.history_list,     ui_.inspector,      ui_.frequency_entry,    ui_.unit_box,
                                         ui_.modulation_box,   ui_.apply_button,   ui_.radio_preset_button, ui_.rename_button,
                                         ui_.duplicate_button, ui_.copy_button,    ui_.paste_button};
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

QWidget* GroupTab::_build_map_pane(QWidget* parent, std::function<void()> map_resized) {
    auto* centre = new QWidget(parent);
    // The map gives way to the list at the window's smallest sizes.
    centre->setMinimumWidth(240);
    auto* centre_column = new QVBoxLayout(centre);
    centre_column->setContentsMargins(0, 0, 6, 0);
    auto* options = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* fit = new QPushButton(QStringLiteral("全体表示"), centre);
    fit->setAutoDefault(false);
    auto* online = new QCheckBox(QStringLiteral("OpenStreetMap の地図を表示"), centre);
    ui_.map_fit_button = fit;
    ui_.online_check = online;
    ui_.map_status_var = new widgets::TextVariable(this);
    auto* map_status = coloured_label(QString(), NOTE_COLOUR, centre);
    map_status->setWordWrap(true);
    map_status->setMinimumWidth(1);
    widgets::follow_variable(map_status, ui_.map_status_var);
    options->addWidget(fit, 0, Qt::AlignLeft);
    options->addWidget(online, 0, Qt::AlignLeft);
    options->addWidget(map_status, 1);
    centre_column->addLayout(options);
    // A pane too narrow for the button and the check box side by side
    // stacks the row: the check box's text is never cut.
    widgets::bind_callback(centre, widgets::Sequence::of_event(QEvent::Resize),
                           [centre, options, fit, online](QWidget* target, QEvent*) {
                               if (target != centre) return false;
                               const QMargins margins = centre->layout()->contentsMargins();
                               const int room = centre->width() - margins.left() - margins.right();
                               const int wanted = fit->sizeHint().width() + options->spacing() + online->sizeHint().width();
                               options->setDirection(room < wanted ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
                               return false;
                           });
    host_._mark_unavailable(fit, QStringLiteral("地図の全体表示"));
    host_._mark_unavailable(online, QStringLiteral("オンライン地図"));
    auto* map = new MapArea(centre);
    map->setFrameShape(QFrame::StyledPanel);
    theme::set_look(map, theme::Look::Panel);
    ui_.map_area = map;
    auto* map_column = new QVBoxLayout(map);
    auto* map_note =
        detail::note(detail::unavailable_text(QStringLiteral("地図の表示")), map);
    map_note->setAlignment(Qt::AlignCenter);
    map_column->addWidget(map_note);
    map_note_ = map_note;
    centre_column->addWidget(map, 1);
    map_resized_ = map_resized;
    map->on_resize = std::move(map_resized);
    return centre;
}

void GroupTab::_build_operations(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    ui_.operations_area = new QScrollArea(parent);
    ui_.operations_area->setWidgetResizable(true);
    ui_.operations_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.operations_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.operations_area->setFrameShape(QFrame::NoFrame);
    ui_.operations_area->setFocusPolicy(Qt::NoFocus);
    ui_.operations_area->setMinimumWidth(360 + ui_.operations_area->verticalScrollBar()->sizeHint().width());
    column->addWidget(ui_.operations_area);
    auto* body = new QWidget(ui_.operations_area);
    body->setAutoFillBackground(false);
    auto* cards = new QVBoxLayout(body);
    cards->setContentsMargins(8, 8, 4, 8);
    cards->setSpacing(8);

    const auto card = [body, cards](const QString& title) {
        auto* box = new QGroupBox(title, body);
        theme::set_look(box, theme::Look::Card);
        auto* grid = new QGridLayout(box);
        grid->setColumnStretch(1, 1);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(6);
        cards->addWidget(box);
        return std::pair{box, grid};
    };
    // A note that follows its variable in the height of `lines` lines
    // whatever it says (a longer one is cut with "…", the whole note on
    // hover), so a new selection moves no button; `beside` puts it in
    // column 1. In its room, the note a job's start and end write lays out
    // nothing around it.
    const auto reason_note = [this](widgets::TextVariable* variable, QWidget* owner, bool beside, int lines,
                                    std::string_view colour = NOTE_COLOUR) {
        auto* label = new NoteLabel(QString(), colour, owner);
        widgets::follow_variable_in_lines(label, variable, lines, true);
        operation_notes_.emplace_back(label, beside);
        return new widgets::NoteRoom(label, owner);
    };
    const auto variable = [this](const QString& initial = {}) { return new widgets::TextVariable(this, initial); };

    // 1. Radio.
    {
        auto [box, grid] = card(QStringLiteral("無線（周波数をまとめて変更）"));
        ui_.frequency_var = variable(QStringLiteral("251.000"));
        ui_.unit_var = variable(QStringLiteral("MHz"));
        ui_.modulation_var = variable(QStringLiteral("AM"));
        ui_.frequency_current_var = variable();
        ui_.radio_reason_var = variable();
        // Rows inside a card's grid get no spacing of their own otherwise
        // (the grid's two spacings differ).
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        ui_.frequency_entry = new QLineEdit(box);
        ui_.frequency_entry->setMinimumWidth(char_width(ui_.frequency_entry, 8));
        follow_entry(ui_.frequency_entry, ui_.frequency_var);
        ui_.unit_box = choice_box({QStringLiteral("MHz"), QStringLiteral("kHz")}, ui_.unit_var, box);
        ui_.modulation_box = choice_box({QStringLiteral("AM"), QStringLiteral("FM")}, ui_.modulation_var, box);
        row->addWidget(ui_.frequency_entry, 1);
        row->addWidget(ui_.unit_box);
        row->addWidget(new QLabel(QStringLiteral("変調"), box));
        row->addWidget(ui_.modulation_box);
        grid->addLayout(row, 0, 0, 1, 2);
        // The current frequency, empty while nothing is chosen.
        grid->addWidget(reason_note(ui_.frequency_current_var, box, false, CURRENT_NOTE_LINES), 1, 0, 1, 2);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        ui_.apply_button = host_.button(box, QStringLiteral("選択グループに適用"), [this] { apply_frequency(); }, true);
        ui_.radio_preset_button = host_.button(box, QStringLiteral("無線プリセット…"),
                                               [this] { _run_command(GroupControl::radio_preset); });
        buttons->addWidget(ui_.apply_button);
        buttons->addWidget(ui_.radio_preset_button);
        buttons->addStretch(1);
        grid->addLayout(buttons, 2, 0, 1, 2);
        auto* band = new NoteLabel(
            widgets::wrap_text(QStringLiteral("25 kHz 間隔。アプリ対応帯域（MHz）:\nFM 30–87.975、AM 118–136.975 と 225–399.975")),
            NOTE_COLOUR, box);
        operation_notes_.emplace_back(band, false);
        grid->addWidget(band, 3, 0, 1, 2);
        grid->addWidget(reason_note(ui_.radio_reason_var, box, false, RADIO_NOTE_LINES, WARNING_NOTE_COLOUR), 4, 0, 1, 2);
    }
    // 2. Group.
    {
        auto [box, grid] = card(QStringLiteral("グループ"));
        ui_.dx_var = variable(QStringLiteral("100"));
        ui_.dy_var = variable(QStringLiteral("0"));
        ui_.clone_reason_var = variable();
        ui_.delete_reason_var = variable();
        ui_.rename_button = host_.button(box, QStringLiteral("名前を変更…"), [this] { operations_->rename(); });
        grid->addWidget(ui_.rename_button, 0, 0, Qt::AlignLeft);
        auto* clones = new QHBoxLayout;
        clones->setSpacing(6);
        ui_.duplicate_button = host_.button(box, QStringLiteral("複製"), [this] { duplicate(); });
        ui_.copy_button = host_.button(box, QStringLiteral("コピー"), [this] { copy(); });
        ui_.paste_button = host_.button(box, QStringLiteral("貼り付け"), [this] { paste(); });
        clones->addWidget(ui_.duplicate_button);
        clones->addWidget(ui_.copy_button);
        clones->addWidget(ui_.paste_button);
        clones->addStretch(1);
        grid->addLayout(clones, 1, 0, 1, 2);
        auto* offsets = new QHBoxLayout;
        offsets->setSpacing(6);
        offsets->addWidget(new QLabel(QStringLiteral("複製・貼り付けのずらし"), box));
        offsets->addWidget(new QLabel(QStringLiteral("X"), box));
        auto* dx_entry = new QLineEdit(box);
        dx_entry->setFixedWidth(char_width(dx_entry, 7));
        follow_entry(dx_entry, ui_.dx_var);
        offsets->addWidget(dx_entry);
        offsets->addWidget(new QLabel(QStringLiteral("Y"), box));
        auto* dy_entry = new QLineEdit(box);
        dy_entry->setFixedWidth(char_width(dy_entry, 7));
        follow_entry(dy_entry, ui_.dy_var);
        offsets->addWidget(dy_entry);
        offsets->addWidget(new QLabel(QStringLiteral("m"), box));
        offsets->addStretch(1);
        grid->addLayout(offsets, 2, 0, 1, 2);
        grid->addWidget(reason_note(ui_.clone_reason_var, box, false, CLONE_NOTE_LINES), 3, 0, 1, 2);
        ui_.delete_button =
            host_.button(box, QStringLiteral("グループを削除…"), [this] { _run_command(GroupControl::delete_); });
        grid->addWidget(ui_.delete_button, 4, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(reason_note(ui_.delete_reason_var, box, true, BESIDE_NOTE_LINES), 4, 1);
        QWidget::setTabOrder(ui_.paste_button, dx_entry);
        QWidget::setTabOrder(dx_entry, dy_entry);
        QWidget::setTabOrder(dy_entry, ui_.delete_button);
    }
    // 3. Start and units.
    {
        auto [box, grid] = card(QStringLiteral("開始位置・ユニット"));
        ui_.start_reason_var = variable();
        ui_.unit_reason_var = variable();
        ui_.unit_add_reason_var = variable();
        ui_.unit_remove_reason_var = variable();
        ui_.start_button =
            host_.button(box, QStringLiteral("開始位置の移動…"), [this] { _run_command(GroupControl::start); });
        ui_.unit_rename_button = host_.button(box, QStringLiteral("ユニット名を変更…"),
                                              [this] { _run_command(GroupControl::unit_rename); });
        ui_.unit_add_button =
            host_.button(box, QStringLiteral("ユニットを追加…"), [this] { _run_command(GroupControl::unit_add); });
        ui_.unit_remove_button = host_.button(box, QStringLiteral("ユニットを削除…"),
                                              [this] { _run_command(GroupControl::unit_remove); });
        const std::pair<QPushButton*, widgets::TextVariable*> rows[] = {{ui_.start_button, ui_.start_reason_var},
                                                                         {ui_.unit_rename_button, ui_.unit_reason_var},
                                                                         {ui_.unit_add_button, ui_.unit_add_reason_var},
                                                                         {ui_.unit_remove_button, ui_.unit_remove_reason_var}};
        int at = 0;
        for (const auto& [made, reason] : rows) {
            grid->addWidget(made, at, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(reason_note(reason, box, true, BESIDE_NOTE_LINES), at, 1);
            ++at;
        }
    }
    // 4. Route-point AI tasks.
    {
        auto [box, grid] = card(QStringLiteral("経路点の AI タスク"));
        ui_.ai_task_reason_var = variable();
        ui_.ai_task_button = host_.button(box, QStringLiteral("AI タスク（経路点）…"),
                                          [this] { _run_command(GroupControl::ai_task); });
        grid->addWidget(ui_.ai_task_button, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(reason_note(ui_.ai_task_reason_var, box, true, BESIDE_NOTE_LINES), 0, 1);
    }
    cards->addStretch(1);
    ui_.operations_area->setWidget(body);
    new widgets::FormScroller(ui_.operations_area);
    widgets::bind_callback(ui_.operations_area, widgets::Sequence::of_event(QEvent::Resize),
                           [this](QWidget* target, QEvent*) {
                               if (target == ui_.operations_area) _wrap_operation_notes();
                               return false;
                           });
    _wrap_operation_notes();
}

void GroupTab::_wrap_operation_notes() {
    if (ui_.operations_area == nullptr) return;
    const int width = ui_.operations_area->viewport()->width();
    for (const auto& [label, beside] : operation_notes_)
        label->setMaximumWidth(std::max(140, width - (beside ? 190 : 40)));
}

namespace {

// The enable-rule control of a group control with a button.
std::optional<Control> rule_control(GroupControl control) {
    switch (control) {
        case GroupControl::radio_preset: return Control::radio_preset;
        case GroupControl::start: return Control::start;
        case GroupControl::unit_rename: return Control::unit_rename;
        case GroupControl::delete_: return Control::delete_;
        case GroupControl::unit_add: return Control::unit_add;
        case GroupControl::unit_remove: return Control::unit_remove;
        case GroupControl::ai_task: return Control::ai_task;
        case GroupControl::group_add: return Control::group_add;
        case GroupControl::show_on_map:
        case GroupControl::move_numeric:
        case GroupControl::route_table: return std::nullopt;
    }
    return std::nullopt;
}

constexpr GroupControl BUTTON_CONTROLS[] = {
    GroupControl::radio_preset, GroupControl::start,       GroupControl::unit_rename, GroupControl::delete_,
    GroupControl::unit_add,     GroupControl::unit_remove, GroupControl::ai_task,     GroupControl::group_add,
};

}  // namespace

QPushButton* GroupTab::_button_of(GroupControl control) const {
    switch (control) {
        case GroupControl::radio_preset: return ui_.radio_preset_button;
        case GroupControl::start: return ui_.start_button;
        case GroupControl::unit_rename: return ui_.unit_rename_button;
        case GroupControl::delete_: return ui_.delete_button;
        case GroupControl::unit_add: return ui_.unit_add_button;
        case GroupControl::unit_remove: return ui_.unit_remove_button;
        case GroupControl::ai_task: return ui_.ai_task_button;
        case GroupControl::group_add: return ui_.group_add_button;
        case GroupControl::show_on_map:
        case GroupControl::move_numeric:
        case GroupControl::route_table: return nullptr;
    }
    return nullptr;
}

widgets::TextVariable* GroupTab::_note_of(GroupControl control) const {
    switch (control) {
        case GroupControl::start: return ui_.start_reason_var;
        case GroupControl::unit_rename: return ui_.unit_reason_var;
        case GroupControl::delete_: return ui_.delete_reason_var;
        case GroupControl::unit_add: return ui_.unit_add_reason_var;
        case GroupControl::unit_remove: return ui_.unit_remove_reason_var;
        case GroupControl::ai_task: return ui_.ai_task_reason_var;
        default: return nullptr;
    }
}

const Text& GroupTab::shown_name(const editor::GroupInfo& group) { return _list_names().shown.shown(group); }

void GroupTab::_mark_not_offered() {
    for (const GroupControl control : BUTTON_CONTROLS)
        if (!has_command(control))
            host_._mark_unavailable(_button_of(control), qs(group_list::operation_name(*rule_control(control))));
}

group_list::ControlState GroupTab::_control_state(const std::vector<editor::GroupInfo>& groups) const {
    group_list::ControlState state;
    state.document = host_.editor() != nullptr;
    state.busy = host_.busy();
    state.groups = groups;
    state.clipboard = state.document && !state.busy && host_.editor()->clipboard_count() > 0;
    return state;
}

bool GroupTab::_command_enabled(GroupControl control, const GroupCommand& command,
                                const group_list::ControlState& state) const {
    if (command.enabled) return command.enabled(state);
    const std::optional<Control> rule = rule_control(control);
    return !rule || group_list::enabled(*rule, state);
}

bool GroupTab::command_enabled(GroupControl control) const {
    const auto found = commands_.find(control);
    if (found == commands_.end() || !found->second.run || host_.closed()) return false;
    // The state refers to the groups: they outlive it.
    const std::vector<editor::GroupInfo> groups = selected_groups();
    const group_list::ControlState state = _control_state(groups);
    return state.document && !state.busy && _command_enabled(control, found->second, state);
}

void GroupTab::_run_command(GroupControl control) {
    const auto found = commands_.find(control);
    if (found == commands_.end() || !found->second.run || host_.closed()) return;
    const std::vector<editor::GroupInfo> groups = selected_groups();
    const group_list::ControlState state = _control_state(groups);
    if (!state.document || state.busy || !_command_enabled(control, found->second, state)) return;
    // A copy: the command may replace itself.
    const std::function<void()> run = found->second.run;
    run();
}

void GroupTab::set_command(GroupControl control, GroupCommand command) {
    const bool first = !has_command(control);
    commands_[control] = std::move(command);
    if (QPushButton* made = _button_of(control); made != nullptr && first) host_._mark_available(made);
    update_controls();
}

void GroupTab::add_inspector_page(const QString& title, QWidget* page) {
    if (ui_.inspector == nullptr || page == nullptr) return;
    for (int at = 0; at < ui_.inspector->count(); ++at) {
        if (ui_.inspector->tabText(at) != title) continue;
        QWidget* placeholder = ui_.inspector->widget(at);
        ui_.inspector->removeTab(at);
        placeholder->deleteLater();
        ui_.inspector->insertTab(at, page, title);
        return;
    }
    ui_.inspector->addTab(page, title);
}

void GroupTab::fill_map(QWidget* map) {
    if (ui_.map_area == nullptr || map == nullptr) return;
    if (map_note_ != nullptr) {
        map_note_->hide();
        map_note_->deleteLater();
        map_note_ = nullptr;
    }
    map->setParent(ui_.map_area);
    ui_.map_area->layout()->addWidget(map);
    map->show();
    // The start panel goes back over the map.
    if (map_resized_) map_resized_();
}

MapPoint map_point(double x, double y) {
    const auto whole = [](double value) -> std::int64_t {
        if (std::isnan(value)) return 0;
        // Rounds halves to even in the default rounding mode.
        const double rounded = std::nearbyint(value);
        constexpr double limit = 9.2e18;
        if (rounded >= limit) return static_cast<std::int64_t>(limit);
        if (rounded <= -limit) return -static_cast<std::int64_t>(limit);
        return static_cast<std::int64_t>(rounded);
    };
    return MapPoint{whole(x), whole(y)};
}

void GroupTab::add_map_menu_entries(MapMenuEntries entries) {
    if (entries) map_menu_entries_.push_back(std::move(entries));
}

void GroupTab::fill_map_menu(QMenu& menu, const MapPoint& point) const {
    for (const MapMenuEntries& entries : map_menu_entries_) entries(menu, point);
}

void GroupTab::_bind_group_keys() {
    using widgets::Sequence;
    const auto bind = [this](QKeyCombination key, std::function<bool()> handler) {
        widgets::bind_callback(ui_.group_tree, Sequence::of_key(key),
                               [handler = std::move(handler)](QWidget*, QEvent*) { return handler(); });
    };
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_A), [this] { return host_.shortcut([this] { select_all(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_C), [this] { return host_.shortcut([this] { copy(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_V), [this] { return host_.shortcut([this] { paste(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_D), [this] { return host_.shortcut([this] { duplicate(); }); });
    // The group delete, once a host gave it a command; the key is consumed
    // either way.
    bind(QKeyCombination(Qt::Key_Delete),
         [this] { return host_.shortcut([this] { _run_command(GroupControl::delete_); }); });
    bind(QKeyCombination(Qt::Key_F2), [this] { return host_.shortcut([this] { operations_->rename(); }); });
    bind(QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), [this] { return _list_context_key(); });
    bind(QKeyCombination(Qt::Key_Menu), [this] { return _list_context_key(); });
    // A context-menu event comes to the rows' viewport from the mouse and to
    // the list itself from the keyboard (where the platform makes one).
    const auto context = [this](QWidget*, QEvent* event) {
        auto* menu_event = static_cast<QContextMenuEvent*>(event);
        if (menu_event->reason() == QContextMenuEvent::Mouse) return _list_context(menu_event);
        return _list_context_key();
    };
    widgets::bind_callback(ui_.group_tree->viewport(), Sequence::of_event(QEvent::ContextMenu), context);
    widgets::bind_callback(ui_.group_tree, Sequence::of_event(QEvent::ContextMenu), context);
    widgets::bind_callback(ui_.group_tree->viewport(), Sequence::of_event(QEvent::MouseButtonDblClick),
                           [this](QWidget*, QEvent* event) {
                               return _list_double_click(static_cast<QMouseEvent*>(event));
                           });
}

// ---------------------------------------------------------------------------
// The list

namespace {

// A list row's item texts, hover texts and alignment.
void show_row(QTreeWidgetItem* item, const group_list::Row& row) {
    for (int column = 0; column < static_cast<int>(group_list::COLUMN_COUNT); ++column) {
        const QString value = qs(row.values[static_cast<std::size_t>(column)]);
        item->setText(column, value);
        // A name shown from the dictionary tells its key on hover; the name
        // column shows the whole name (a cut one included) first.
        const bool name = group_list::COLUMNS[static_cast<std::size_t>(column)].column == group_list::Column::name;
        QString hover = name ? value : QString();
        if (!row.name_key.empty())
            hover += (hover.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("辞書キー: ") + qs(row.name_key);
        item->setToolTip(column, hover.isEmpty() ? QString() : widgets::literal_hover(hover));
        if (!name) item->setTextAlignment(column, Qt::AlignCenter);
    }
}

bool same_row(const group_list::Row& a, const group_list::Row& b) {
    return a.index == b.index && a.values == b.values && a.name_key == b.name_key;
}

}  // namespace

void GroupTab::refresh_table(std::optional<std::vector<editor::Selector>> selection) {
    // While a job runs its worker owns the editor: the refresh that follows
    // the job fills the list.
    if (ui_.group_tree == nullptr || host_.busy()) return;
    const std::vector<editor::Selector> wanted = selection ? std::move(*selection) : selected();
    const std::unordered_set<editor::Selector, editor::SelectorHash> keep(wanted.begin(), wanted.end());
    bool unchanged_selection = false;
    {
        const QSignalBlocker quiet(ui_.group_tree->selectionModel());
        std::vector<group_list::Row> rows;
        std::map<int, editor::GroupInfo> records;
        // Whether each row was taken over from the shown ones (moved out of
        // `shown_rows_`, which keeps its index).
        std::vector<bool> reused;
        const std::shared_ptr<editor::Editor>& open = host_.editor();
        // What the list showed, to be read again only where it changed.
        const bool same_document = open != nullptr && open.get() == rows_editor_ && host_.document_epoch() == rows_epoch_;
        const std::shared_ptr<const ListNames> shown_names = std::exchange(rows_names_, nullptr);
        if (open != nullptr) {
            const ListNames& names = _list_names();
            const std::vector<editor::GroupInfo>& groups = open->groups();
            const Text query = group_list::fold_query(to_text(ui_.search_var->value()));
            auto kept = shown_rows_.begin();
            for (std::size_t index = 0; index < groups.size(); ++index) {
                if (!names.search.matches(TextView(query), index)) continue;
                const editor::GroupInfo& group = groups[index];
                const int at = static_cast<int>(index);
                while (kept != shown_rows_.end() && kept->index < index) ++kept;
                // The same record at the same place with the same shown name
                // and key: its row and record stay as they are.
                auto record = same_document && shown_names != nullptr && kept != shown_rows_.end() &&
                                      kept->index == index
                                  ? _rows.find(at)
                                  : _rows.end();
                if (record != _rows.end() && record->second == group &&
                    shown_names->shown.shown(group) == names.shown.shown(group) &&
                    shown_names->shown.key(group) == names.shown.key(group)) {
                    rows.push_back(std::move(*kept));
                    reused.push_back(true);
                    records.insert(records.end(), _rows.extract(record));
                } else {
                    rows.push_back(group_list::row(group, index, names.shown));
                    reused.push_back(false);
                    records.emplace_hint(records.end(), at, group);
                }
            }
            rows_names_ = list_names_;
        }
        _rows = std::move(records);
        // The same groups in the same order in the same document: only the
        // rows whose texts changed are written, the others stay as they are
        // (and the list where it was scrolled).
        const bool in_place = open != nullptr && open.get() == rows_editor_ &&
                              host_.document_epoch() == rows_epoch_ && rows.size() == shown_rows_.size() &&
                              static_cast<std::size_t>(ui_.group_tree->topLevelItemCount()) == rows.size() &&
                              std::equal(rows.begin(), rows.end(), shown_rows_.begin(),
                                         [](const group_list::Row& a, const group_list::Row& b) { return a.index == b.index; });
        if (!in_place) ui_.group_tree->clear();
        std::vector<int> chosen;
        if (open != nullptr) {
            const std::vector<editor::GroupInfo>& groups = open->groups();
            QList<QTreeWidgetItem*> items;
            if (!in_place) items.reserve(static_cast<qsizetype>(rows.size()));
            for (std::size_t at = 0; at < rows.size(); ++at) {
                const group_list::Row& row = rows[at];
                const int index = static_cast<int>(row.index);
                if (in_place) {
                    if (!reused[at] && !same_row(row, shown_rows_[at])) show_row(ui_.group_tree->topLevelItem(static_cast<int>(at)), row);
                } else {
                    auto* item = new QTreeWidgetItem;
                    item->setData(0, Qt::UserRole, index);
                    show_row(item, row);
                    items.push_back(item);
                }
                if (!keep.empty() && keep.contains(groups[row.index].selector)) chosen.push_back(static_cast<int>(at));
            }
            if (!in_place) ui_.group_tree->addTopLevelItems(items);
        }
        // Another document's list starts at its top left, not where the
        // last one was scrolled.
        if (!same_document) {
            ui_.group_tree->verticalScrollBar()->setValue(0);
            ui_.group_tree->horizontalScrollBar()->setValue(0);
        }
        // In place with the same rows chosen and the first of them current:
        // the selection stays as it is, and so do the rows as painted.
        QItemSelectionModel* picks = ui_.group_tree->selectionModel();
        bool same_selection = false;
        if (in_place) {
            std::vector<int> before;
            for (const QModelIndex& index : picks->selectedRows()) before.push_back(index.row());
            std::sort(before.begin(), before.end());
            const QModelIndex current = picks->currentIndex();
            same_selection = before == chosen && (chosen.empty() ? !current.isValid()
                                                                 : current.row() == chosen.front() && current.column() == 0);
            // Only whole rows are chosen here.
            if (same_selection)
                for (const QItemSelectionRange& range : picks->selection())
                    if (range.left() != 0 || range.right() != ui_.group_tree->model()->columnCount() - 1)
                        same_selection = false;
        }
        if (in_place && !same_selection) picks->clear();
        if (!chosen.empty() && !same_selection) {
            QItemSelection picked;
            QAbstractItemModel* model = ui_.group_tree->model();
            const int last = model->columnCount() - 1;
            for (const int at : chosen) picked.select(model->index(at, 0), model->index(at, last));
            ui_.group_tree->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
            // The first selected row takes the focus: a list without a
            // current row makes its first row current on focus-in, which
            // the menu key would then select alone.
            ui_.group_tree->selectionModel()->setCurrentIndex(model->index(chosen.front(), 0),
                                                          QItemSelectionModel::NoUpdate);
        }
        unchanged_selection = same_selection;
        shown_rows_ = std::move(rows);
        rows_editor_ = open.get();
        rows_epoch_ = host_.document_epoch();
    }
    // The view missed the blocked selection signals.
    if (!unchanged_selection) ui_.group_tree->viewport()->update();
    _show_list_empty();
    selection_changed();
}

std::vector<editor::GroupInfo> GroupTab::selected_groups() const {
    std::vector<editor::GroupInfo> groups;
    if (ui_.group_tree == nullptr) return groups;
    // In list order, whatever order the rows were selected in.
    QModelIndexList picked = ui_.group_tree->selectionModel()->selectedRows();
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : picked) {
        const auto found = _rows.find(index.data(Qt::UserRole).toInt());
        if (found != _rows.end()) groups.push_back(found->second);
    }
    return groups;
}

std::vector<editor::Selector> GroupTab::selected() const {
    std::vector<editor::Selector> selectors;
    for (const editor::GroupInfo& group : selected_groups()) selectors.push_back(group.selector);
    return selectors;
}

void GroupTab::refresh(std::optional<std::vector<editor::Selector>> selection) {
    if (host_.busy()) return;
    refresh_table(std::move(selection));
    _fill_history();
}

void GroupTab::_fill_history() {
    const auto& open = host_.editor();
    if (open == nullptr) {
        ui_.history_list->clear();
        return;
    }
    const std::vector<std::string> labels = open->history();
    const std::size_t first = labels.size() > HISTORY_SHOWN ? labels.size() - HISTORY_SHOWN : 0;
    QStringList wanted;
    wanted.reserve(static_cast<qsizetype>(labels.size() - first));
    for (std::size_t i = first; i < labels.size(); ++i) wanted.push_back(qs(labels[i]));
    // The rows shown are kept as far as the new labels go on from them (a
    // step added or undone, the oldest shown ones gone): only the rows that
    // differ are taken out or added, so the list is not laid out anew after
    // each edit. Whatever was shown, the list ends as exactly `wanted`.
    QListWidget* list = ui_.history_list;
    int from = 0;
    while (from < list->count() && (wanted.isEmpty() || list->item(from)->text() != wanted.front())) ++from;
    int same = 0;
    while (from + same < list->count() && same < wanted.size() && list->item(from + same)->text() == wanted[same])
        ++same;
    const bool rows_changed = from > 0 || list->count() > from + same || same < wanted.size();
    while (list->count() > from + same) delete list->takeItem(list->count() - 1);
    for (int at = 0; at < from; ++at) delete list->takeItem(0);
    if (same < wanted.size()) {
        list->addItems(wanted.mid(same));
        // Each new row keeps the size the view gives it, so that laying the
        // list out again measures only the rows it has not measured.
        list->ensurePolished();
        for (int row = from + same; row < list->count(); ++row)
            list->item(row)->setSizeHint(list->sizeHintForIndex(list->model()->index(row, 0)));
    }
    // As a list filled anew: no row chosen or current.
    if (list->selectionModel()->hasSelection() || list->currentIndex().isValid()) list->selectionModel()->clear();
    // The same rows stay where they were scrolled (scrolling lays the list
    // out at once).
    if (rows_changed) ui_.history_list->scrollToBottom();
}

void GroupTab::clear_search() {
    if (ui_.search_var != nullptr && !ui_.search_var->value().isEmpty()) ui_.search_var->set(QString());
}

void GroupTab::_show_list_empty() {
    if (ui_.list_empty_label == nullptr) return;
    if (ui_.group_tree->topLevelItemCount() > 0) {
        ui_.list_empty_label->hide();
        return;
    }
    ui_.list_empty_label->setText(
        widgets::wrap_text(qs(group_list::empty_note(host_.editor() != nullptr, to_text(ui_.search_var->value())))));
    // At most 360 pixels and the list's width; a sentence that must wrap
    // uses that width without leaving its last characters alone.
    const int room = std::max(40, std::min(360, ui_.group_tree->width() - 16));
    const int width =
        std::min(room, widgets::even_wrap_width(ui_.list_empty_label->text(), ui_.list_empty_label->font(), room));
    ui_.list_empty_label->setFixedWidth(width);
    ui_.list_empty_label->setFixedHeight(ui_.list_empty_label->heightForWidth(width));
    const int x = ui_.group_tree->width() / 2 - width / 2;
    const int y = ui_.group_tree->height() * 45 / 100 - ui_.list_empty_label->height() / 2;
    ui_.list_empty_label->move(std::max(0, x), std::max(0, y));
    ui_.list_empty_label->show();
    ui_.list_empty_label->raise();
}

const GroupTab::ListNames& GroupTab::_list_names() {
    static const ListNames none;
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    if (open == nullptr) return none;
    if (host_.busy())
        return names_state_ && names_state_->first == host_.document_epoch() && list_names_ ? *list_names_ : none;
    const std::pair<std::uint64_t, std::uint64_t> state{host_.document_epoch(), open->revision()};
    if (names_state_ != state || !list_names_) {
        list_names_ = group_list::list_names(*open);
        names_state_ = state;
    }
    return *list_names_;
}

void GroupTab::selection_changed() {
    if (ui_.selection_var == nullptr || host_.closed()) return;
    const std::vector<editor::GroupInfo> groups = selected_groups();
    ui_.selection_var->set(qs(group_list::selection_heading(groups, _list_names().shown)));
    ui_.frequency_current_var->set(qs(group_list::frequency_current(groups)));
    // The core's reasons in the window's Japanese readings.
    ui_.radio_reason_var->set(qs(group_list::radio_note(groups, group_reason_text)));
    ui_.clone_reason_var->set(qs(group_list::clone_note(groups, group_reason_text)));
    // The tab's own controls follow the selection here; the parts hear of
    // it from the frame.
    _update_group_controls(groups);
    host_.changed(Changes{.selection = true});
}

void GroupTab::update_controls() {
    if (ui_.apply_button == nullptr) return;
    _update_group_controls(selected_groups());
}

void GroupTab::_update_group_controls(const std::vector<editor::GroupInfo>& groups) {
    if (ui_.apply_button == nullptr || host_.closed()) return;
    const group_list::ControlState state = _control_state(groups);
    // The operations this build does not offer stay as `_mark_not_offered`
    // left them.
    const std::pair<Control, QPushButton*> controls[] = {
        {Control::apply, ui_.apply_button},         {Control::copy, ui_.copy_button},
        {Control::duplicate, ui_.duplicate_button}, {Control::paste, ui_.paste_button},
        {Control::rename, ui_.rename_button},
    };
    for (const auto& [control, made] : controls) made->setEnabled(group_list::enabled(control, state));

    // The controls another host gave a command are on with a document, no
    // job and the host's rule, and their notes are the host's; the notes of
    // the operations not offered say so.
    for (const GroupControl control : BUTTON_CONTROLS) {
        const auto found = commands_.find(control);
        const Control rule = *rule_control(control);
        if (found != commands_.end()) {
            const GroupCommand& command = found->second;
            // The group add follows the window's extension rule.
            const bool open = control == GroupControl::group_add ? host_.extension_controls().available()
                                                                 : state.document && !state.busy;
            _button_of(control)->setEnabled(open && _command_enabled(control, command, state));
        }
        widgets::TextVariable* variable = _note_of(control);
        if (variable == nullptr) continue;
        QString text;
        if (found != commands_.end() && found->second.note)
            text = found->second.note(state);
        else if (state.busy && group_list::busy_note(rule))
            text = qs(group_list::BUSY_NOTE);
        else if (found == commands_.end())
            text = detail::unavailable_text(qs(group_list::operation_name(rule)));
        if (variable->value() != text) variable->set(text);
    }
}

// ---------------------------------------------------------------------------
// List commands

void GroupTab::apply_frequency() {
    const std::vector<editor::Selector> selectors = selected();
    if (host_.editor() == nullptr || host_.busy() || host_.closed() || selectors.empty()) return;
    const Text value = to_text(ui_.frequency_var->value());
    const std::string unit = ui_.unit_var->value().toStdString();
    const Text modulation = to_text(ui_.modulation_var->value());
    const auto count = static_cast<qulonglong>(selectors.size());
    host_.edit(
        [origin = host_.editor(), selectors, value, unit, modulation] {
            const std::vector<editor::GroupRef> refs = refs_of(selectors);
            return std::any(editor::set_frequency(*origin, refs, editor::Value(value), unit, editor::Value(modulation)));
        },
        QStringLiteral("%1 グループの周波数を変更しました。").arg(count));
}

void GroupTab::copy() {
    const std::vector<editor::Selector> selectors = selected();
    if (host_.editor() == nullptr || host_.busy() || host_.closed() || selectors.empty()) return;
    std::size_t count = 0;
    try {
        const std::vector<editor::GroupRef> refs = refs_of(selectors);
        count = editor::copy_groups(*host_.editor(), refs);
    } catch (const std::exception& refused) {
        host_.show_error(QStringLiteral("コピーできません"), cut_text(QString::fromUtf8(refused.what()), ERROR_TEXT_LIMIT));
        return;
    }
    host_.status_line().set(QStringLiteral("%1 グループをコピーしました。同一ミッション内で貼り付けできます。")
                        .arg(static_cast<qulonglong>(count)));
    host_.update_controls();
}

void GroupTab::paste() {
    if (host_.editor() == nullptr || host_.busy() || host_.closed() || host_.editor()->clipboard_count() == 0) return;
    const Text dx = to_text(ui_.dx_var->value());
    const Text dy = to_text(ui_.dy_var->value());
    host_.edit([origin = host_.editor(), dx, dy] { return std::any(editor::paste_groups(*origin, editor::Value(dx), editor::Value(dy))); },
         QStringLiteral("グループを貼り付けました。"), true);
}

void GroupTab::duplicate() {
    const std::vector<editor::Selector> selectors = selected();
    if (host_.editor() == nullptr || host_.busy() || host_.closed() || selectors.empty()) return;
    const Text dx = to_text(ui_.dx_var->value());
    const Text dy = to_text(ui_.dy_var->value());
    host_.edit(
        [origin = host_.editor(), selectors, dx, dy] {
            const std::vector<editor::GroupRef> refs = refs_of(selectors);
            return std::any(editor::duplicate_groups(*origin, refs, editor::Value(dx), editor::Value(dy)));
        },
        QStringLiteral("新しい ID で複製しました。"), true);
}

void GroupTab::select_all() {
    if (host_.busy() || ui_.group_tree == nullptr) return;
    ui_.group_tree->selectAll();
}

// ---------------------------------------------------------------------------
// Context menus

QMenu* GroupTab::_menu() {
    auto* menu = new QMenu(host_.root());
    menu->setTearOffEnabled(false);
    menu->setFont(theme::font(10));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

QAction* GroupTab::_menu_from(QMenu* menu, QPushButton* source, const QString& label, const QString& accelerator) {
    const QString text = label.isEmpty() ? source->text() : label;
    QAction* action = menu->addAction(accelerator.isEmpty() ? text : text + QLatin1Char('\t') + accelerator);
    action->setEnabled(source->isEnabled());
    QPointer<QPushButton> target(source);
    connect(action, &QAction::triggered, this, [target] {
        if (!target.isNull() && target->isEnabled()) target->click();
    });
    return action;
}

void GroupTab::_fill_group_menu(QMenu* menu) {
    const std::vector<editor::GroupInfo> groups = selected_groups();
    if (groups.empty()) return;
    QAction* title = menu->addAction(qs(group_list::menu_title(groups, _list_names().shown)));
    title->setEnabled(false);
    menu->addSeparator();
    // The map and the numeric move are on once a host gave them a command.
    const auto host_entry = [this](QMenu* into, const QString& text, GroupControl control) {
        QAction* action = into->addAction(text);
        const auto found = commands_.find(control);
        if (found == commands_.end()) {
            action->setEnabled(false);
            return;
        }
        const std::vector<editor::GroupInfo> groups = selected_groups();
        const group_list::ControlState state = _control_state(groups);
        action->setEnabled(state.document && !state.busy && (!found->second.enabled || found->second.enabled(state)));
        connect(action, &QAction::triggered, this, [this, control] { _run_command(control); });
    };
    host_entry(menu, QStringLiteral("地図で表示"), GroupControl::show_on_map);
    _menu_from(menu, ui_.rename_button, QStringLiteral("名前を変更…"), QStringLiteral("F2"));
    _menu_from(menu, ui_.duplicate_button, QStringLiteral("複製"), QStringLiteral("Ctrl+D"));
    _menu_from(menu, ui_.copy_button, QStringLiteral("コピー"), QStringLiteral("Ctrl+C"));
    _menu_from(menu, ui_.paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    menu->addSeparator();
    if (has_command(GroupControl::route_table))
        host_entry(menu, QStringLiteral("航路を編集（経路表）…"), GroupControl::route_table);
    _menu_from(menu, ui_.start_button);
    _menu_from(menu, ui_.radio_preset_button);
    _menu_from(menu, ui_.ai_task_button);
    QMenu* units = menu->addMenu(QStringLiteral("ユニット"));
    units->setFont(theme::font(10));
    _menu_from(units, ui_.unit_rename_button);
    _menu_from(units, ui_.unit_add_button);
    _menu_from(units, ui_.unit_remove_button);
    host_entry(menu, QStringLiteral("数値で移動・回転…"), GroupControl::move_numeric);
    menu->addSeparator();
    _menu_from(menu, ui_.delete_button, QStringLiteral("グループを削除…"), QStringLiteral("Delete"));
}

void GroupTab::_popup(QMenu* menu, QPoint screen) {
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    _context_menu = menu;
    menu->popup(screen);
}

// Asked of the selection model: an item's own flag misses the selection a
// fill restores with the model's signals blocked.
bool GroupTab::_row_selected(QTreeWidgetItem* item) const {
    return ui_.group_tree->selectionModel()->isRowSelected(ui_.group_tree->indexOfTopLevelItem(item), QModelIndex());
}

void GroupTab::_open_list_menu(QPoint screen) {
    QMenu* menu = _menu();
    if (!selected_groups().empty()) {
        _fill_group_menu(menu);
    } else if (host_.editor() != nullptr) {
        _menu_from(menu, ui_.group_add_button);
        _menu_from(menu, ui_.paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    }
    _popup(menu, screen);
}

bool GroupTab::_list_context(QContextMenuEvent* event) {
    if (host_.blocked()) return true;
    if (QTreeWidgetItem* item = ui_.group_tree->itemAt(event->pos()); item != nullptr && !_row_selected(item)) {
        ui_.group_tree->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ui_.group_tree->setFocus(Qt::MouseFocusReason);
    }
    _open_list_menu(event->globalPos());
    return true;
}

bool GroupTab::_list_context_key() {
    if (host_.blocked()) return true;
    QTreeWidgetItem* row = ui_.group_tree->currentItem();
    if (row == nullptr) {
        const QList<QTreeWidgetItem*> chosen = ui_.group_tree->selectedItems();
        if (!chosen.isEmpty()) {
            // The first selected row in list order.
            row = *std::min_element(chosen.begin(), chosen.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                return ui_.group_tree->indexOfTopLevelItem(a) < ui_.group_tree->indexOfTopLevelItem(b);
            });
        }
    }
    if (row != nullptr && !_row_selected(row))
        ui_.group_tree->setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QPoint at = ui_.group_tree->mapToGlobal(QPoint(24, 24));
    if (row != nullptr) {
        const QRect shown = ui_.group_tree->visualItemRect(row);
        if (!shown.isEmpty() && ui_.group_tree->viewport()->rect().intersects(shown))
            at = ui_.group_tree->viewport()->mapToGlobal(QPoint(shown.left() + 24, shown.bottom() + 1));
    }
    _open_list_menu(at);
    return true;
}

bool GroupTab::_list_double_click(QMouseEvent* event) {
    // The first click of the two has already made the row the selection;
    // the map's command has its own rule (a document, no job, a selection).
    if (ui_.group_tree->itemAt(event->position().toPoint()) != nullptr) _run_command(GroupControl::show_on_map);
    return true;
}

void GroupTab::reveal(QWidget* widget) {
    for (QWidget* page = widget; page != nullptr; page = page->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
        auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs != nullptr && tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
    }
}

}  // namespace quorvane::gui
