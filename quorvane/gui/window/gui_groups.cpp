// The group tab: the three panes (search, group list and edit history; the
// map's place; the selection heading over the inspector with the operations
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
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::gui {

using detail::coloured_label;
using detail::from_text;
using detail::qs;
using group_list::Control;

namespace {

constexpr std::string_view NOTE_COLOUR = "#506579";
// Used for the radio reason, which stands out from the other notes of the cards in NOTE_COLOUR.
constexpr std::string_view WARNING_COLOUR = "#8a4c19";

// The texts of the group rename.
constexpr std::string_view RENAME_GROUP_DONE = "グループ名を変更しました。";
// Shown in place of the run's own done text when the rename went through on the second,
// acknowledged attempt.
constexpr std::string_view RENAME_ACKNOWLEDGED =
    "名前を変更しました。スクリプトやファイル内の参照は更新していません（1 回の履歴）。";
// Goes to the status line when the user declines the question; RENAME_KEPT goes to the failure
// callback for the same answer.
constexpr std::string_view RENAME_CANCELLED = "名前の変更を取り消しました。ミッション・履歴・やり直しはそのままです。";
constexpr std::string_view RENAME_KEPT = "参照が残るため名前は変更していません。ミッション・履歴はそのままです。";
constexpr std::string_view RENAME_BUSY = "別の処理が終わってから操作してください。";
constexpr std::string_view RENAME_UNCHANGED = "名前は変更されていません。ミッション・履歴はそのままです。";
// Used when the document or its revision no longer matches what the rename captured, before or
// after the question.
constexpr std::string_view RENAME_MOVED =
    "ミッションが開いてから変わったため、名前の変更を中止しました。内容を確認してからやり直してください。";
constexpr std::string_view RENAME_CONFIRM_TITLE = "参照が残る名前の変更";

// The map's place: it keeps the start panel centred over itself.
class MapArea : public QFrame {
public:
    explicit MapArea(QWidget* parent) : QFrame(parent) {}
    std::function<void()> on_resize;
    QSize sizeHint() const override { return {240, 260}; }

protected:
    // The base class handles the event first, so the frame already has its new size when the
    // callback places the start panel. The callback is empty until `_build_map_pane` sets it,
    // hence the test.
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        if (on_resize) on_resize();
    }
};

// Width for a number of digits in the widget's own font plus 12 pixels for the frame: with a "0"
// of 8 pixels, 12 characters give 8 * 12 + 12 = 108. Call it after the font is set.
int char_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 12;
}

// A single-line entry and a text variable that show the same text.
void follow_entry(QLineEdit* entry, widgets::TextVariable* variable) {
    // The variable wins at the start: its value goes into the entry before the connections exist,
    // so this first copy does not write back.
    entry->setText(variable->value());
    // Both directions compare before they write. That stops the two from calling each other
    // without end, and it spares the entry a setText that would move the cursor while the user
    // types.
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
    // On a box that cannot be edited, setCurrentText selects a matching choice and otherwise
    // changes nothing. The variable's initial value should therefore be one of the choices.
    box->setCurrentText(variable->value());
    // Room for five digits plus 24 pixels for the arrow: with a "0" of 8 pixels this is 40 + 12 +
    // 24 = 76.
    box->setFixedWidth(char_width(box, 5) + 24);
    QObject::connect(box, &QComboBox::currentTextChanged, variable, [variable](const QString& text) {
        if (variable->value() != text) variable->set(text);
    });
    // A value written to the variable that is not among the choices leaves the box as it was, so
    // the two then differ.
    QObject::connect(variable, &widgets::TextVariable::written, box, [box](const QString& text) {
        if (box->currentText() != text) box->setCurrentText(text);
    });
    return box;
}

// UTF-32 holds one code point per element, so a character outside the basic plane is one element
// here, though it is two in a QString.
Text to_text(const QString& text) { return text.toStdU32String(); }

// Keeps the order of the selectors. The jobs capture the selectors by value and convert them
// inside the job, so the references are made from data the job owns.
std::vector<editor::GroupRef> refs_of(const std::vector<editor::Selector>& selectors) {
    return {selectors.begin(), selectors.end()};
}

// One group rename in flight: what the first job captured, shared by its
// failure handler and the acknowledged retry.
struct RenameRun {
    // Shared ownership keeps the document alive while the question is open, even if the window has
    // moved on to another one.
    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    // The revision at the start. An edit made in between changes it, and the rename is then
    // abandoned even though the document is the same.
    std::uint64_t revision = 0;
    // Takes the acknowledge flag: false on the first attempt, true once the user has accepted that
    // references to the old name stay behind.
    std::function<bool(bool)> attempt;
    Text old_name;
    Text new_name;
    QString done_text;
    std::function<void()> on_success;
    // May be empty. In that case errors other than a name reference are left to the window's own
    // error handling.
    std::function<void(const QString&)> on_failure;
};

// Three things must still match: the document, its epoch and its revision. The revision is read
// from the run's own pointer, which stays valid even when the window holds another document.
bool rename_current(const Quorvane& window, const RenameRun& run) {
    return window._document_current(run.origin.get(), run.epoch) && run.origin->revision() == run.revision;
}

// Says the same thing twice on purpose: in the status line for the user and, if there is one, to
// the caller's failure callback.
void rename_abandoned(Quorvane& window, const RenameRun& run) {
    window.status_var->set(qs(RENAME_MOVED));
    if (run.on_failure) run.on_failure(qs(RENAME_MOVED));
}

// Runs the rename as an edit. If it is refused because references would remain, the handler asks
// the user and starts the same run again with the flag set. The handler returns true when it has
// dealt with the error and false to pass it on.
void start_rename(Quorvane& window, const std::shared_ptr<const RenameRun>& run, bool acknowledge) {
    const auto handle = [&window, run](std::exception_ptr error) -> bool {
        try {
            // Rethrowing is the way to tell the error types apart from an exception_ptr. The
            // handlers are tried in order, so the reference error has to stand before the general
            // one.
            std::rethrow_exception(error);
        } catch (const editor::NameReferenceError& refused) {
            // Tested before the question, so that the user is not asked about a rename that can no
            // longer be made.
            if (!rename_current(window, *run)) {
                rename_abandoned(window, *run);
                return true;
            }
            const bool go_on = window.ask_yes_no(qs(RENAME_CONFIRM_TITLE),
                                                 qs(_reference_question(refused, run->old_name, run->new_name)));
            if (!go_on) {
                window.status_var->set(qs(RENAME_CANCELLED));
                if (run->on_failure) run->on_failure(qs(RENAME_KEPT));
                return true;
            }
            // The dialog lets the window live on, so both conditions may have changed while it was
            // open: another job may be running, or the mission may have moved on.
            if (window.busy || !rename_current(window, *run)) {
                rename_abandoned(window, *run);
                return true;
            }
            // The same run is passed on, so the retry is still measured against the revision
            // captured at the first attempt.
            start_rename(window, run, true);
            return true;
        } catch (const std::exception& other) {
            // Without a failure callback nobody here could show the error, so false hands it back
            // to the edit.
            if (!run->on_failure) return false;
            run->on_failure(qs(_refusal_text(other)));
            return true;
        } catch (...) {
            return false;
        }
    };
    // The job copies the attempt and the flag, and the handler holds the run, so nothing in it
    // refers to locals of this function. The captured window has to outlive the job.
    window.edit([attempt = run->attempt, acknowledge] { return std::any(attempt(acknowledge)); },
                acknowledge ? qs(RENAME_ACKNOWLEDGED) : run->done_text, false, run->on_success, handle);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building the tab

void Quorvane::_build_groups(QWidget* page) {
    // Builds the three panes of the tab. The widgets are connected as they are made, and the keys
    // and the tab order come last because they refer to widgets from several panes.
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 8);
    _group_panes = new QSplitter(Qt::Horizontal, page);
    // Without this a pane could be dragged down to nothing, and the user would have to find the
    // handle to get it back.
    _group_panes->setChildrenCollapsible(false);
    layout->addWidget(_group_panes);

    // Left: search, the group-add button, the list over the edit history.
    auto* left = new QWidget(_group_panes);
    left->setMinimumWidth(250);
    auto* left_column = new QVBoxLayout(left);
    left_column->setContentsMargins(0, 0, 10, 0);
    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("検索"), left));
    search_var = new widgets::TextVariable(this);
    search_entry = new QLineEdit(left);
    search_entry->setMinimumWidth(char_width(search_entry, 12));
    follow_entry(search_entry, search_var);
    // The list is refilled on each write to the variable, whether it comes from typing or from the
    // clear button.
    connect(search_var, &widgets::TextVariable::written, this, [this] { refresh_table(); });
    tooltips_.emplace_back(new detail::Tooltip(
        search_entry, [] { return QStringLiteral("グループ名・国・陣営・種別・ID で絞り込みます"); }));
    auto* clear = new QPushButton(QStringLiteral("クリア"), left);
    clear->setAutoDefault(false);
    // Writes the variable and not the entry. The entry follows it, and the list is refilled
    // through the connection above.
    connect(clear, &QPushButton::clicked, this, [this] { search_var->set(QString()); });
    search_row->addWidget(search_entry, 1);
    search_row->addWidget(clear);
    left_column->addLayout(search_row);

    group_add_reason_var = new widgets::TextVariable(this);
    // No command is connected. Its enabled state comes from `_update_group_controls`, which also
    // writes the reason shown by the hover text below.
    group_add_button = button(left, QStringLiteral("グループを追加…"), {});
    tooltips_.emplace_back(new detail::Tooltip(group_add_button, [this] { return group_add_reason_var->value(); }));
    auto* add_row = new QHBoxLayout;
    add_row->addWidget(group_add_button);
    add_row->addStretch(1);
    left_column->addLayout(add_row);

    auto* list_panes = new QSplitter(Qt::Vertical, left);
    list_panes->setChildrenCollapsible(false);
    group_tree = new QTreeWidget(list_panes);
    // The tree is used as a flat list, so there are no expand arrows. Uniform heights spare the
    // view from measuring each row, which counts in a long list; rows must then all be equally
    // high.
    group_tree->setRootIsDecorated(false);
    group_tree->setUniformRowHeights(true);
    group_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    group_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    group_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    group_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the default policy a context-menu request arrives as an event, which `_bind_group_keys`
    // picks up. Another policy would keep those events from coming.
    group_tree->setContextMenuPolicy(Qt::DefaultContextMenu);
    QStringList headings;
    // The headings follow the order of COLUMNS. The fill in `refresh_table` sets values by
    // position and depends on the same order.
    for (const group_list::ListColumn& info : group_list::COLUMNS) headings << qs(info.heading);
    group_tree->setHeaderLabels(headings);
    QHeaderView* header = group_tree->header();
    // The name column takes the spare width instead of the last one.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(group_list::COLUMN_MIN_WIDTH);
    for (int column = 0; column < static_cast<int>(group_list::COLUMN_COUNT); ++column) {
        const group_list::ListColumn& info = group_list::COLUMNS[static_cast<std::size_t>(column)];
        group_tree->setColumnWidth(column, info.width);
        // A hidden column keeps its index, so the positions in a row's values do not shift when a
        // column is not shown.
        group_tree->setColumnHidden(column, !info.shown);
        const bool name = info.column == group_list::Column::name;
        header->setSectionResizeMode(column, name ? QHeaderView::Stretch : QHeaderView::Interactive);
        group_tree->headerItem()->setTextAlignment(column, name ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
    // The label is a child of the tree without a layout and floats over the empty list.
    // `_show_list_empty` sizes and places it.
    list_empty_label = new QLabel(group_tree);
    list_empty_label->setWordWrap(true);
    list_empty_label->setAlignment(Qt::AlignCenter);
    list_empty_label->setFont(theme::font(10));
    list_empty_label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; }").arg(qs(theme::SURFACE), qs(NOTE_COLOUR)));
    // Clicks pass through the label to the list underneath, so the context menu still opens on an
    // empty list.
    list_empty_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Recentres the empty note when the list changes size. Returning false leaves the resize to
    // the tree as well.
    widgets::bind_callback(group_tree, widgets::Sequence::of_event(QEvent::Resize), [this](QWidget*, QEvent*) {
        _show_list_empty();
        return false;
    });
    // Fires for the user's selections. A fill blocks the model's signals and calls
    // `selection_changed` itself once at the end.
    connect(group_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_changed(); });

    auto* history = new QWidget(list_panes);
    auto* history_column = new QVBoxLayout(history);
    history_column->setContentsMargins(0, 8, 0, 0);
    auto* history_heading = new QLabel(QStringLiteral("編集履歴"), history);
    QFont heading_font = theme::font(9);
    heading_font.setBold(true);
    history_heading->setFont(heading_font);
    history_column->addWidget(history_heading);
    history_list = new QListWidget(history);
    history_list->setFont(theme::font(9));
    history_list->setFrameShape(QFrame::NoFrame);
    history_list->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; color: #263b50; }").arg(qs(theme::SURFACE)));
    // Shows about four lines: with a line height of 16 pixels this is 16 * 4 + 10 = 74. Longer
    // histories scroll.
    history_list->setFixedHeight(history_list->fontMetrics().height() * 4 + 10);
    history_column->addWidget(history_list);
    list_panes->addWidget(group_tree);
    list_panes->addWidget(history);
    // Extra height is shared 4 to 1 between the list and the history.
    list_panes->setStretchFactor(0, 4);
    list_panes->setStretchFactor(1, 1);
    left_column->addWidget(list_panes, 1);

    // Centre: the map's options over the map's place.
    QWidget* centre = _build_map_pane(_group_panes);

    // Right: the selection heading over the inspector.
    auto* side = new QWidget(_group_panes);
    auto* side_column = new QVBoxLayout(side);
    side_column->setContentsMargins(6, 0, 0, 0);
    selection_var = new widgets::TextVariable(this);
    selection_label = new QLabel(side);
    QFont selection_font = theme::font(12);
    selection_font.setBold(true);
    selection_label->setFont(selection_font);
    selection_label->setWordWrap(true);
    selection_label->setMaximumWidth(340);
    widgets::follow_variable(selection_label, selection_var);
    side_column->addWidget(selection_label);
    // Keeps the heading's wrap width in step with the pane: at 380 pixels the limit is 364, and it
    // does not go below 200. Without a limit a long group name could press the pane wider.
    widgets::bind_callback(side, widgets::Sequence::of_event(QEvent::Resize), [this, side](QWidget* target, QEvent*) {
        if (target == side) selection_label->setMaximumWidth(std::max(200, side->width() - 16));
        return false;
    });
    inspector = new QTabWidget(side);
    auto* operations = new QWidget(inspector);
    _build_operations(operations);
    inspector->addTab(operations, QStringLiteral("操作"));
    inspector->addTab(detail::placeholder_page(QStringLiteral("航路の編集"), inspector), QStringLiteral("航路"));
    inspector->addTab(detail::placeholder_page(QStringLiteral("基本設定の編集"), inspector), QStringLiteral("基本設定"));
    inspector->addTab(detail::placeholder_page(QStringLiteral("数値での移動・回転"), inspector),
                      QStringLiteral("移動・回転"));
    side_column->addWidget(inspector, 1);

    _group_panes->addWidget(left);
    _group_panes->addWidget(centre);
    _group_panes->addWidget(side);
    // Just the map pane has a stretch factor above 0, so a wider window gives its extra room to
    // the map while the side panes keep their width.
    _group_panes->setStretchFactor(0, 0);
    _group_panes->setStretchFactor(1, 1);
    _group_panes->setStretchFactor(2, 0);
    _group_panes->setSizes({340, 420, 380});

    _bind_group_keys();

    // Keyboard order: search, the list and its history, the map's options,
    // then the operations from the radio card down.
    const std::vector<QWidget*> order = {search_entry,     clear,          group_add_button,   group_tree,
                                         history_list,     inspector,      frequency_entry,    unit_box,
                                         modulation_box,   apply_button,   radio_preset_button, rename_button,
                                         duplicate_button, copy_button,    paste_button};
    // setTabOrder places the second widget directly behind the first, so walking the list in pairs
    // links it into one chain. The pointers must exist by now, which is why this follows the
    // building of the operations.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// Builds the options row and the map's place with the start panel over it. The two controls of the
// row are marked unavailable and start nothing.
QWidget* Quorvane::_build_map_pane(QWidget* parent) {
    auto* centre = new QWidget(parent);
    centre->setMinimumWidth(320);
    auto* centre_column = new QVBoxLayout(centre);
    centre_column->setContentsMargins(0, 0, 6, 0);
    auto* options = new QHBoxLayout;
    auto* fit = new QPushButton(QStringLiteral("全体表示"), centre);
    fit->setAutoDefault(false);
    auto* online = new QCheckBox(QStringLiteral("OpenStreetMap の地図を表示"), centre);
    map_status_var = new widgets::TextVariable(this);
    auto* map_status = coloured_label(QString(), NOTE_COLOUR, centre);
    widgets::follow_variable(map_status, map_status_var);
    options->addWidget(fit);
    options->addWidget(online);
    options->addWidget(map_status, 1);
    centre_column->addLayout(options);
    _mark_unavailable(fit, QStringLiteral("地図の全体表示"));
    _mark_unavailable(online, QStringLiteral("オンライン地図"));
    auto* map = new MapArea(centre);
    map->setFrameShape(QFrame::StyledPanel);
    theme::set_look(map, theme::Look::Panel);
    // Set before the resize callback is attached, because `_place_start_panel` reads both this
    // pointer and the start panel and returns early if one is null.
    map_area_ = map;
    auto* map_column = new QVBoxLayout(map);
    auto* map_note =
        detail::note(QStringLiteral("地図の表示") + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX), map);
    map_note->setAlignment(Qt::AlignCenter);
    map_column->addWidget(map_note);
    centre_column->addWidget(map, 1);
    // Built after the note, and outside `map_column`, so it can lie over the note without pushing
    // it aside.
    _build_start_panel(map);
    map->on_resize = [this] { _place_start_panel(); };
    return centre;
}

// Fills the scroll area with one card per topic. The buttons get their enabled state and the notes
// their texts later, from `selection_changed` and `_update_group_controls`.
void Quorvane::_build_operations(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(0, 0, 0, 0);
    operations_area = new QScrollArea(parent);
    // The body follows the width of the viewport. As there is no horizontal scroll bar, whatever
    // is wider would be cut off, so the notes are limited in `_wrap_operation_notes`.
    operations_area->setWidgetResizable(true);
    operations_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, which would wrap the notes anew
    // and change the height again.
    operations_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    operations_area->setFrameShape(QFrame::NoFrame);
    operations_area->setFocusPolicy(Qt::NoFocus);
    // The bar's width is added on top, so the cards keep 360 pixels for themselves: with a bar of
    // 16 pixels the minimum is 376.
    operations_area->setMinimumWidth(360 + operations_area->verticalScrollBar()->sizeHint().width());
    column->addWidget(operations_area);
    auto* body = new QWidget(operations_area);
    body->setAutoFillBackground(false);
    auto* cards = new QVBoxLayout(body);
    cards->setContentsMargins(8, 8, 4, 8);
    cards->setSpacing(8);

    // Makes an empty card and returns its box and grid. Column 1 takes the spare width, which
    // leaves column 0 as narrow as its buttons.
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
    // A note that follows its variable; `beside` puts it in column 1.
    const auto reason_note = [this](widgets::TextVariable* variable, QWidget* owner, bool beside,
                                    std::string_view colour = NOTE_COLOUR) {
        auto* label = coloured_label(QString(), colour, owner);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        widgets::follow_variable(label, variable);
        // Registers the label for `_wrap_operation_notes`. The flag records whether a button
        // stands to its left, because the note then has less room.
        operation_notes_.emplace_back(label, beside);
        return label;
    };
    const auto variable = [this](const QString& initial = {}) { return new widgets::TextVariable(this, initial); };

    // 1. Radio.
    {
        auto [box, grid] = card(QStringLiteral("無線（周波数をまとめて変更）"));
        // The starting values are set here, before the entry and the boxes are made, because those
        // copy the variable's value when they are connected.
        frequency_var = variable(QStringLiteral("251.000"));
        unit_var = variable(QStringLiteral("MHz"));
        modulation_var = variable(QStringLiteral("AM"));
        frequency_current_var = variable();
        radio_reason_var = variable();
        // Rows inside a card's grid get no spacing of their own otherwise
        // (the grid's two spacings differ).
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        frequency_entry = new QLineEdit(box);
        frequency_entry->setMinimumWidth(char_width(frequency_entry, 8));
        follow_entry(frequency_entry, frequency_var);
        unit_box = choice_box({QStringLiteral("MHz"), QStringLiteral("kHz")}, unit_var, box);
        modulation_box = choice_box({QStringLiteral("AM"), QStringLiteral("FM")}, modulation_var, box);
        row->addWidget(frequency_entry, 1);
        row->addWidget(unit_box);
        row->addWidget(new QLabel(QStringLiteral("変調"), box));
        row->addWidget(modulation_box);
        grid->addLayout(row, 0, 0, 1, 2);
        grid->addWidget(reason_note(frequency_current_var, box, false), 1, 0, 1, 2);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        // Made with the accent look, the one button in these cards that has it.
        apply_button = button(box, QStringLiteral("選択グループに適用"), [this] { apply_frequency(); }, true);
        radio_preset_button = button(box, QStringLiteral("無線プリセット…"), {});
        buttons->addWidget(apply_button);
        buttons->addWidget(radio_preset_button);
        buttons->addStretch(1);
        grid->addLayout(buttons, 2, 0, 1, 2);
        auto* band = detail::coloured_label(
            widgets::wrap_text(QStringLiteral("25 kHz 間隔。アプリ対応帯域（MHz）:\nFM 30–87.975、AM 118–136.975 と 225–399.975")),
            NOTE_COLOUR, box);
        band->setWordWrap(true);
        // This text is fixed and follows no variable, so it does not go through `reason_note`. It
        // still has to be registered by hand to be wrapped with the others.
        operation_notes_.emplace_back(band, false);
        grid->addWidget(band, 3, 0, 1, 2);
        grid->addWidget(reason_note(radio_reason_var, box, false, WARNING_COLOUR), 4, 0, 1, 2);
        _mark_unavailable(radio_preset_button, QStringLiteral("無線プリセットの編集"));
    }
    // 2. Group.
    {
        auto [box, grid] = card(QStringLiteral("グループ"));
        // One pair of offsets serves both duplicate and paste. The default of 100 and 0 keeps a
        // copy from landing exactly on its original.
        dx_var = variable(QStringLiteral("100"));
        dy_var = variable(QStringLiteral("0"));
        clone_reason_var = variable();
        delete_reason_var = variable();
        rename_button = button(box, QStringLiteral("名前を変更…"), [this] { rename(); });
        grid->addWidget(rename_button, 0, 0, Qt::AlignLeft);
        auto* clones = new QHBoxLayout;
        clones->setSpacing(6);
        duplicate_button = button(box, QStringLiteral("複製"), [this] { duplicate(); });
        copy_button = button(box, QStringLiteral("コピー"), [this] { copy(); });
        paste_button = button(box, QStringLiteral("貼り付け"), [this] { paste(); });
        clones->addWidget(duplicate_button);
        clones->addWidget(copy_button);
        clones->addWidget(paste_button);
        clones->addStretch(1);
        grid->addLayout(clones, 1, 0, 1, 2);
        auto* offsets = new QHBoxLayout;
        offsets->setSpacing(6);
        offsets->addWidget(new QLabel(QStringLiteral("複製・貼り付けのずらし"), box));
        offsets->addWidget(new QLabel(QStringLiteral("X"), box));
        auto* dx_entry = new QLineEdit(box);
        dx_entry->setFixedWidth(char_width(dx_entry, 7));
        follow_entry(dx_entry, dx_var);
        offsets->addWidget(dx_entry);
        offsets->addWidget(new QLabel(QStringLiteral("Y"), box));
        auto* dy_entry = new QLineEdit(box);
        dy_entry->setFixedWidth(char_width(dy_entry, 7));
        follow_entry(dy_entry, dy_var);
        offsets->addWidget(dy_entry);
        offsets->addWidget(new QLabel(QStringLiteral("m"), box));
        offsets->addStretch(1);
        grid->addLayout(offsets, 2, 0, 1, 2);
        grid->addWidget(reason_note(clone_reason_var, box, false), 3, 0, 1, 2);
        // No command is connected; the Delete key in `_bind_group_keys` likewise starts nothing.
        // The note to its right carries the reason.
        delete_button = button(box, QStringLiteral("グループを削除…"), {});
        grid->addWidget(delete_button, 4, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(reason_note(delete_reason_var, box, true), 4, 1);
        // Puts the two offset entries, which are local to this block, between paste and delete in
        // the keyboard order.
        QWidget::setTabOrder(paste_button, dx_entry);
        QWidget::setTabOrder(dx_entry, dy_entry);
        QWidget::setTabOrder(dy_entry, delete_button);
    }
    // 3. Start and units.
    {
        auto [box, grid] = card(QStringLiteral("開始位置・ユニット"));
        start_reason_var = variable();
        unit_reason_var = variable();
        unit_add_reason_var = variable();
        unit_remove_reason_var = variable();
        start_button = button(box, QStringLiteral("開始位置の移動…"), {});
        unit_rename_button = button(box, QStringLiteral("ユニット名を変更…"), {});
        unit_add_button = button(box, QStringLiteral("ユニットを追加…"), {});
        unit_remove_button = button(box, QStringLiteral("ユニットを削除…"), {});
        // One grid row per pair, with the button in column 0 and its reason beside it. The order
        // of the pairs is the order on screen.
        const std::pair<QPushButton*, widgets::TextVariable*> rows[] = {{start_button, start_reason_var},
                                                                         {unit_rename_button, unit_reason_var},
                                                                         {unit_add_button, unit_add_reason_var},
                                                                         {unit_remove_button, unit_remove_reason_var}};
        int at = 0;
        for (const auto& [made, reason] : rows) {
            grid->addWidget(made, at, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(reason_note(reason, box, true), at, 1);
            ++at;
        }
    }
    // 4. Route-point AI tasks.
    {
        auto [box, grid] = card(QStringLiteral("経路点の AI タスク"));
        ai_task_reason_var = variable();
        ai_task_button = button(box, QStringLiteral("AI タスク（経路点）…"), {});
        grid->addWidget(ai_task_button, 0, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(reason_note(ai_task_reason_var, box, true), 0, 1);
    }
    // Keeps the cards together at the top when the area is higher than they are.
    cards->addStretch(1);
    operations_area->setWidget(body);
    new widgets::FormScroller(operations_area);
    // A new width needs new limits for the notes. The target is compared so that an event from
    // another widget does not set them.
    widgets::bind_callback(operations_area, widgets::Sequence::of_event(QEvent::Resize),
                           [this](QWidget* target, QEvent*) {
                               if (target == operations_area) _wrap_operation_notes();
                               return false;
                           });
    // Sets the limits once without waiting for the first resize.
    _wrap_operation_notes();
}

// Gives each note the viewport's width less what stands beside it. With a viewport of 360 pixels a
// note next to a button gets 170 and one across the card gets 320. At 300 the first would be 110
// and is held at 140.
void Quorvane::_wrap_operation_notes() {
    if (operations_area == nullptr) return;
    const int width = operations_area->viewport()->width();
    for (const auto& [label, beside] : operation_notes_)
        label->setMaximumWidth(std::max(140, width - (beside ? 190 : 40)));
}

// The keys are bound to the list and not to the window, so Ctrl+C or Ctrl+A in the search entry
// still works on its text.
void Quorvane::_bind_group_keys() {
    using widgets::Sequence;
    const auto bind = [this](QKeyCombination key, std::function<bool()> handler) {
        widgets::bind_callback(group_tree, Sequence::of_key(key),
                               [handler = std::move(handler)](QWidget*, QEvent*) { return handler(); });
    };
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_A), [this] { return shortcut([this] { select_all(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_C), [this] { return shortcut([this] { copy(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_V), [this] { return shortcut([this] { paste(); }); });
    bind(QKeyCombination(Qt::ControlModifier, Qt::Key_D), [this] { return shortcut([this] { duplicate(); }); });
    // The group delete flow is not offered: the key is consumed.
    bind(QKeyCombination(Qt::Key_Delete), [this] { return shortcut([] {}); });
    bind(QKeyCombination(Qt::Key_F2), [this] { return shortcut([this] { rename(); }); });
    bind(QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), [this] { return _list_context_key(); });
    bind(QKeyCombination(Qt::Key_Menu), [this] { return _list_context_key(); });
    // A context-menu event comes to the rows' viewport from the mouse and to
    // the list itself from the keyboard (where the platform makes one).
    const auto context = [this](QWidget*, QEvent* event) {
        // The cast is sound because this callback is bound to ContextMenu events alone, in the two
        // calls below.
        auto* menu_event = static_cast<QContextMenuEvent*>(event);
        // A mouse request has a position that picks a row. A keyboard request has none of use, so
        // the menu is placed by the current row instead.
        if (menu_event->reason() == QContextMenuEvent::Mouse) return _list_context(menu_event);
        return _list_context_key();
    };
    widgets::bind_callback(group_tree->viewport(), Sequence::of_event(QEvent::ContextMenu), context);
    widgets::bind_callback(group_tree, Sequence::of_event(QEvent::ContextMenu), context);
}

// ---------------------------------------------------------------------------
// The list

void Quorvane::refresh_table(std::optional<std::vector<editor::Selector>> selection) {
    // While a job runs its worker owns the editor: the refresh that follows
    // the job fills the list.
    if (group_tree == nullptr || busy) return;
    // The selection is read before the tree is cleared, since it would be lost afterwards. A
    // caller that passes its own selection, even an empty one, replaces it.
    const std::vector<editor::Selector> wanted = selection ? std::move(*selection) : selected();
    // A set, so that the test for each row does not walk the whole selection.
    const std::unordered_set<editor::Selector, editor::SelectorHash> keep(wanted.begin(), wanted.end());
    {
        // Clearing and selecting would each report a change, and `selection_changed` would then
        // work on a half-filled list. The block ends with this scope, before the explicit calls
        // below.
        const QSignalBlocker quiet(group_tree->selectionModel());
        group_tree->clear();
        // Cleared together with the tree, because its keys are the indexes stored in the rows.
        _rows.clear();
        if (editor != nullptr) {
            const std::vector<editor::GroupInfo>& groups = editor->groups();
            const std::vector<group_list::Row> rows = group_list::rows(groups, to_text(search_var->value()));
            QList<QTreeWidgetItem*> items;
            items.reserve(static_cast<qsizetype>(rows.size()));
            std::vector<int> chosen;
            for (const group_list::Row& row : rows) {
                QStringList values;
                for (const std::string& value : row.values) values << qs(value);
                auto* item = new QTreeWidgetItem(values);
                const int index = static_cast<int>(row.index);
                // Stores the group's index in the document, which differs from the row's position
                // once a search is active. If a search leaves groups 2 and 5, rows 0 and 1 carry 2
                // and 5.
                item->setData(0, Qt::UserRole, index);
                for (int column = 0; column < static_cast<int>(group_list::COLUMN_COUNT); ++column)
                    if (group_list::COLUMNS[static_cast<std::size_t>(column)].column != group_list::Column::name)
                        item->setTextAlignment(column, Qt::AlignCenter);
                const editor::GroupInfo& group = groups[row.index];
                // The item is appended further down, so the present size is the position this row
                // is about to get. A wanted group that the search leaves out finds no row and
                // drops out of the selection.
                if (keep.contains(group.selector)) chosen.push_back(static_cast<int>(items.size()));
                _rows.emplace(index, group);
                items.push_back(item);
            }
            // Adds the rows in one step, which costs the view one insertion instead of one per
            // row. The tree then owns the items.
            group_tree->addTopLevelItems(items);
            if (!chosen.empty()) {
                QItemSelection picked;
                QAbstractItemModel* model = group_tree->model();
                const int last = model->columnCount() - 1;
                // Each range runs from the first to the last column, so whole rows are selected.
                // Collecting them first makes it a single change of the selection.
                for (const int at : chosen) picked.select(model->index(at, 0), model->index(at, last));
                group_tree->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
                // The first selected row takes the focus: a list without a
                // current row makes its first row current on focus-in, which
                // the menu key would then select alone.
                group_tree->selectionModel()->setCurrentIndex(model->index(chosen.front(), 0),
                                                              QItemSelectionModel::NoUpdate);
            }
        }
    }
    // The view missed the blocked selection signals.
    group_tree->viewport()->update();
    // Both calls run for an empty list and for no document as well, so the note, the heading and
    // the buttons do not keep an earlier state.
    _show_list_empty();
    selection_changed();
}

// Shows the reason for an empty list over the tree, or hides it once there are rows. The text
// depends on whether a document is open and on the search.
void Quorvane::_show_list_empty() {
    if (list_empty_label == nullptr) return;
    if (group_tree->topLevelItemCount() > 0) {
        list_empty_label->hide();
        return;
    }
    list_empty_label->setText(
        widgets::wrap_text(qs(group_list::empty_note(editor != nullptr, to_text(search_var->value())))));
    // The width is the tree's less 16 pixels, between 40 and 360: a tree of 340 gives 324. It has
    // to be fixed before heightForWidth can say how high the wrapped text is.
    const int width = std::max(40, std::min(360, group_tree->width() - 16));
    list_empty_label->setFixedWidth(width);
    list_empty_label->setFixedHeight(list_empty_label->heightForWidth(width));
    const int x = group_tree->width() / 2 - width / 2;
    const int y = group_tree->height() * 45 / 100 - list_empty_label->height() / 2;
    // As with the start panel, a list smaller than the note would give a negative position, so the
    // note stays at the edge.
    list_empty_label->move(std::max(0, x), std::max(0, y));
    list_empty_label->show();
    list_empty_label->raise();
}

// Brings the heading, the notes and the buttons in line with the selection. The groups are fetched
// once, so these texts describe the same selection. The null test covers calls made before the
// heading exists.
void Quorvane::selection_changed() {
    if (selection_var == nullptr || closed) return;
    const std::vector<editor::GroupInfo> groups = selected_groups();
    selection_var->set(qs(group_list::selection_heading(groups)));
    frequency_current_var->set(_frequency_current(groups));
    radio_reason_var->set(qs(group_list::radio_note(groups)));
    clone_reason_var->set(qs(group_list::clone_note(groups)));
    update_controls();
}

QString Quorvane::_frequency_current(std::span<const editor::GroupInfo> groups) const {
    return qs(group_list::frequency_current(groups));
}

// Collects the facts about the document and the selection in one state and lets
// `group_list::enabled` decide per button. A new operation needs an entry in the table below and,
// if it has a reason text, in the notes too.
void Quorvane::_update_group_controls() {
    if (apply_button == nullptr) return;
    const std::vector<editor::GroupInfo> groups = selected_groups();
    group_list::ControlState state;
    state.document = editor != nullptr;
    state.busy = busy;
    state.selected = groups.size();
    // While a job runs its worker owns the editor, so neither the groups nor the clipboard are
    // asked then; the flags keep their defaults.
    if (!busy && editor != nullptr) {
        // all_of is true for an empty selection. The flag means something just together with
        // `state.selected`, which is passed along for that reason.
        state.radios_editable = std::all_of(groups.begin(), groups.end(),
                                            [](const editor::GroupInfo& group) { return group.radio_editable(); });
        // One blocked group is enough to set the flag for the whole selection.
        state.clone_blocked = std::any_of(groups.begin(), groups.end(), [](const editor::GroupInfo& group) {
            return !group.clone_block_reason().empty();
        });
        state.clipboard = editor->clipboard_count() > 0;
    }
    const std::pair<Control, QPushButton*> controls[] = {
        {Control::apply, apply_button},         {Control::radio_preset, radio_preset_button},
        {Control::copy, copy_button},           {Control::duplicate, duplicate_button},
        {Control::paste, paste_button},         {Control::rename, rename_button},
        {Control::start, start_button},         {Control::unit_rename, unit_rename_button},
        {Control::delete_, delete_button},      {Control::unit_add, unit_add_button},
        {Control::unit_remove, unit_remove_button}, {Control::ai_task, ai_task_button},
        {Control::group_add, group_add_button},
    };
    for (const auto& [control, made] : controls) enable(made, group_list::enabled(control, state));

    // The notes of the operations this build does not offer.
    const std::pair<Control, widgets::TextVariable*> notes[] = {
        {Control::start, start_reason_var},         {Control::unit_rename, unit_reason_var},
        {Control::delete_, delete_reason_var},      {Control::unit_add, unit_add_reason_var},
        {Control::unit_remove, unit_remove_reason_var}, {Control::ai_task, ai_task_reason_var},
        {Control::group_add, group_add_reason_var},
    };
    for (const auto& [control, variable] : notes) {
        // Offered operations are skipped, so a reason written elsewhere is not overwritten.
        if (group_list::offered(control)) continue;
        // During a job the busy note takes precedence for the operations that have one; otherwise
        // the text is the operation's name with the shared suffix.
        const QString text = busy && group_list::busy_note(control)
                                 ? qs(group_list::BUSY_NOTE)
                                 : qs(group_list::operation_name(control)) + QStringLiteral("は") + qs(UNAVAILABLE_SUFFIX);
        // An unchanged text is not written again, which spares the labels that follow the variable
        // an update on each refresh.
        if (variable->value() != text) variable->set(text);
    }
}

// ---------------------------------------------------------------------------
// List commands

void Quorvane::apply_frequency() {
    // The entries and the selection are read here and copied into the job, because widgets may be
    // used from the GUI thread alone. The texts go to the editor as typed and are not checked
    // here.
    const std::vector<editor::Selector> selectors = selected();
    if (editor == nullptr || busy || closed || selectors.empty()) return;
    const Text value = to_text(frequency_var->value());
    const std::string unit = unit_var->value().toStdString();
    const Text modulation = to_text(modulation_var->value());
    const auto count = static_cast<qulonglong>(selectors.size());
    edit(
        [origin = editor, selectors, value, unit, modulation] {
            const std::vector<editor::GroupRef> refs = refs_of(selectors);
            return std::any(editor::set_frequency(*origin, refs, editor::Value(value), unit, editor::Value(modulation)));
        },
        QStringLiteral("%1 グループの周波数を変更しました。").arg(count));
}

// Calls the editor directly instead of starting an edit job, so errors have to be caught here. On
// a refusal the message is cut to a limit, and the status line and buttons stay as they are.
void Quorvane::copy() {
    const std::vector<editor::Selector> selectors = selected();
    if (editor == nullptr || busy || closed || selectors.empty()) return;
    std::size_t count = 0;
    try {
        const std::vector<editor::GroupRef> refs = refs_of(selectors);
        count = editor::copy_groups(*editor, refs);
    } catch (const std::exception& refused) {
        show_error(QStringLiteral("コピーできません"), cut_text(QString::fromUtf8(refused.what()), ERROR_TEXT_LIMIT));
        return;
    }
    status_var->set(QStringLiteral("%1 グループをコピーしました。同一ミッション内で貼り付けできます。")
                        .arg(static_cast<qulonglong>(count)));
    // The clipboard count decides whether paste is enabled, so the buttons need another look after
    // a copy.
    update_controls();
}

// Needs a filled clipboard but no selection. The offsets are the same two entries that duplicate
// uses.
void Quorvane::paste() {
    if (editor == nullptr || busy || closed || editor->clipboard_count() == 0) return;
    const Text dx = to_text(dx_var->value());
    const Text dy = to_text(dy_var->value());
    edit([origin = editor, dx, dy] { return std::any(editor::paste_groups(*origin, editor::Value(dx), editor::Value(dy))); },
         QStringLiteral("グループを貼り付けました。"), true);
}

// Works on the selected groups and does not ask for a filled clipboard, unlike paste. The
// selectors and offsets are copied so that the job does not read the widgets.
void Quorvane::duplicate() {
    const std::vector<editor::Selector> selectors = selected();
    if (editor == nullptr || busy || closed || selectors.empty()) return;
    const Text dx = to_text(dx_var->value());
    const Text dy = to_text(dy_var->value());
    edit(
        [origin = editor, selectors, dx, dy] {
            const std::vector<editor::GroupRef> refs = refs_of(selectors);
            return std::any(editor::duplicate_groups(*origin, refs, editor::Value(dx), editor::Value(dy)));
        },
        QStringLiteral("新しい ID で複製しました。"), true);
}

// Selects the rows in the list, which under a search are just the matching groups. The buttons
// follow through the selection signal.
void Quorvane::select_all() {
    if (busy || group_tree == nullptr) return;
    group_tree->selectAll();
}

// Works for exactly one selected group. A cancelled prompt ends without a message, and an
// unchanged name says so without adding to the history.
void Quorvane::rename() {
    if (busy || closed || editor == nullptr) return;
    const std::vector<editor::GroupInfo> groups = selected_groups();
    if (groups.size() != 1) return;
    const editor::GroupInfo& group = groups.front();
    const QString current = from_text(group.name);
    const std::optional<QString> answer = _modal_call(
        [&] { return hooks.ask_text(QStringLiteral("グループ名"), QStringLiteral("新しい名前"), current); });
    if (!answer) return;
    // Compared as shown, so a name the prompt cannot show exactly still
    // counts as unchanged when it comes back untouched.
    if (*answer == current) {
        status_var->set(qs(RENAME_UNCHANGED));
        return;
    }
    const Text name = to_text(*answer);
    // The callback is called once or twice: first with false and, if the user accepts the
    // remaining references, again with true. It owns copies of the selector and the name for that
    // reason.
    _rename([origin = editor, selector = group.selector, name](
                bool acknowledge) { return editor::rename_group(*origin, selector, name, acknowledge); },
            group.name, name, qs(RENAME_GROUP_DONE));
}

// Takes a snapshot of document, epoch and revision and starts the first attempt. `attempt` does
// the actual renaming, so the question about references and the retry do not depend on what is
// renamed.
void Quorvane::_rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name, const Text& new_name,
                       const QString& done_text, std::function<void()> on_success,
                       std::function<void(const QString&)> on_failure) {
    if (busy || editor == nullptr) {
        status_var->set(qs(RENAME_BUSY));
        if (on_failure) on_failure(qs(RENAME_BUSY));
        return;
    }
    // Shared because the run is still needed after this method returns: by the edit's failure
    // handler and by the retry it may start.
    auto run = std::make_shared<RenameRun>();
    run->origin = editor;
    run->epoch = _document_epoch;
    run->revision = editor->revision();
    run->attempt = std::move(attempt);
    run->old_name = old_name;
    run->new_name = new_name;
    run->done_text = done_text;
    run->on_success = std::move(on_success);
    run->on_failure = std::move(on_failure);
    start_rename(*this, run, false);
}

// ---------------------------------------------------------------------------
// Context menus

QMenu* Quorvane::_menu() {
    // The menu deletes itself when it closes. One that is not shown would not close either, so
    // `_popup` deletes an empty menu itself.
    auto* menu = new QMenu(root);
    menu->setTearOffEnabled(false);
    menu->setFont(theme::font(10));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

// Makes a menu entry that stands for a button: it takes the button's enabled state and, without a
// label, its text. Choosing it clicks the button, so both ways run the same command.
QAction* Quorvane::_menu_from(QMenu* menu, QPushButton* source, const QString& label, const QString& accelerator) {
    const QString text = label.isEmpty() ? source->text() : label;
    QAction* action = menu->addAction(accelerator.isEmpty() ? text : text + QLatin1Char('\t') + accelerator);
    action->setEnabled(source->isEnabled());
    // The menu may stay open while things change. The guarded pointer and the second test of the
    // enabled state keep a late choice from acting on a button that is gone or has been switched
    // off.
    QPointer<QPushButton> target(source);
    connect(action, &QAction::triggered, this, [target] {
        if (!target.isNull() && target->isEnabled()) target->click();
    });
    return action;
}

// Fills nothing when no group is selected. The entries copy the state of the buttons at this
// moment, so the selection must be settled before the call.
void Quorvane::_fill_group_menu(QMenu* menu) {
    const std::vector<editor::GroupInfo> groups = selected_groups();
    if (groups.empty()) return;
    QAction* title = menu->addAction(qs(group_list::menu_title(groups)));
    // The title is a disabled action, which shows the text without being selectable.
    title->setEnabled(false);
    menu->addSeparator();
    // The map and the numeric move are not offered: their entries stay off.
    menu->addAction(QStringLiteral("地図で表示"))->setEnabled(false);
    _menu_from(menu, rename_button, QStringLiteral("名前を変更…"), QStringLiteral("F2"));
    _menu_from(menu, duplicate_button, QStringLiteral("複製"), QStringLiteral("Ctrl+D"));
    _menu_from(menu, copy_button, QStringLiteral("コピー"), QStringLiteral("Ctrl+C"));
    _menu_from(menu, paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    menu->addSeparator();
    _menu_from(menu, start_button);
    _menu_from(menu, radio_preset_button);
    _menu_from(menu, ai_task_button);
    QMenu* units = menu->addMenu(QStringLiteral("ユニット"));
    units->setFont(theme::font(10));
    _menu_from(units, unit_rename_button);
    _menu_from(units, unit_add_button);
    _menu_from(units, unit_remove_button);
    menu->addAction(QStringLiteral("数値で移動・回転…"))->setEnabled(false);
    menu->addSeparator();
    _menu_from(menu, delete_button, QStringLiteral("グループを削除…"), QStringLiteral("Delete"));
}

// `popup` returns at once, while the menu is still open, so code after it must not rely on a
// choice having been made. An empty menu is dropped without being shown.
void Quorvane::_popup(QMenu* menu, QPoint screen) {
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    _context_menu = menu;
    menu->popup(screen);
}

// Asked of the selection model: an item's own flag misses the selection a
// fill restores with the model's signals blocked.
bool Quorvane::_row_selected(QTreeWidgetItem* item) const {
    // The rows are top-level items, so their parent is the empty index.
    return group_tree->selectionModel()->isRowSelected(group_tree->indexOfTopLevelItem(item), QModelIndex());
}

// Returns true even when no menu is shown, so the request is used up while a job, a flow or a
// dialog is active.
bool Quorvane::_list_context(QContextMenuEvent* event) {
    if (busy || closed || !_flow.isNull() || _modal > 0) return true;
    // A row outside the selection is selected alone first, so the menu applies to what was
    // clicked. A row inside it leaves a multiple selection as it is, and so does a click on the
    // empty area.
    if (QTreeWidgetItem* item = group_tree->itemAt(event->pos()); item != nullptr && !_row_selected(item)) {
        group_tree->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        group_tree->setFocus(Qt::MouseFocusReason);
    }
    // With no selection the menu offers what needs none: adding a group and pasting. Without a
    // document it stays empty, and `_popup` discards it.
    QMenu* menu = _menu();
    if (!selected_groups().empty()) {
        _fill_group_menu(menu);
    } else if (editor != nullptr) {
        _menu_from(menu, group_add_button);
        _menu_from(menu, paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    }
    _popup(menu, event->globalPos());
    return true;
}

// The keyboard counterpart of `_list_context`. The row is the current one or, if there is none,
// the first selected row; the menu opens below it.
bool Quorvane::_list_context_key() {
    if (busy || closed || !_flow.isNull() || _modal > 0) return true;
    QTreeWidgetItem* row = group_tree->currentItem();
    if (row == nullptr) {
        const QList<QTreeWidgetItem*> chosen = group_tree->selectedItems();
        if (!chosen.isEmpty()) {
            // The first selected row in list order.
            row = *std::min_element(chosen.begin(), chosen.end(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) {
                return group_tree->indexOfTopLevelItem(a) < group_tree->indexOfTopLevelItem(b);
            });
        }
    }
    // The current row can lie outside the selection, since the two are separate in the view. It is
    // then selected alone, so that the menu applies to the row it opens at.
    if (row != nullptr && !_row_selected(row))
        group_tree->setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The fallback when no row is in view: 24 pixels in from the list's top left corner.
    QPoint at = group_tree->mapToGlobal(QPoint(24, 24));
    if (row != nullptr) {
        // If the row is scrolled into view, the menu goes directly under it. A row at top 40 with
        // height 20 has its bottom at 59, so the menu starts at 60 and leaves the row readable.
        const QRect shown = group_tree->visualItemRect(row);
        if (!shown.isEmpty() && group_tree->viewport()->rect().intersects(shown))
            at = group_tree->viewport()->mapToGlobal(QPoint(shown.left() + 24, shown.bottom() + 1));
    }
    QMenu* menu = _menu();
    if (!selected_groups().empty()) {
        _fill_group_menu(menu);
    } else if (editor != nullptr) {
        _menu_from(menu, group_add_button);
        _menu_from(menu, paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    }
    _popup(menu, at);
    return true;
}

// Climbs from the widget to the window and brings each tab page on the way to the front, so nested
// tabs work: for a button among the operations, both the inspector and the main notebook are
// switched. A null widget does nothing.
void Quorvane::reveal(QWidget* widget) {
    for (QWidget* page = widget; page != nullptr; page = page->parentWidget()) {
        // QTabWidget keeps its pages in an inner stacked widget, so a page's parent is the stack
        // and its grandparent the tab widget. Other levels, such as the scroll area, fail these
        // casts and are passed over.
        auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
        auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs != nullptr && tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
    }
}

}  // namespace quorvane::gui
