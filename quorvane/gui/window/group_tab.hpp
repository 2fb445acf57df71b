// The group tab: the three panes (search, group list and edit history; the
// map's place; the selection heading over the inspector with the operations
// card), the list's fill, search and selection summary, the enable rule of
// every operation, the list commands (select all, copy, paste, duplicate,
// the bulk frequency change) and the context menus by mouse and keyboard.
// The rename is the group operations host it owns.
//
// Its attach points are for the other hosts: a command for each operation
// button it shows but does not run itself (`set_command`), the inspector's
// pages (`add_inspector_page`) and the map's place (`fill_map`). It knows
// nothing of the hosts that attach.
#pragma once

#include <QObject>
#include <QPoint>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/core/models/group_list_names.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QAction;
class QCheckBox;
class QComboBox;
class QContextMenuEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMouseEvent;

class QPushButton;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvane::gui {

class GroupOperations;
class WindowHost;

// The group tab's controls whose command another host gives.
enum class GroupControl {
    // The buttons of the operations card and the group-add button.
    radio_preset,
    start,
    unit_rename,
    delete_,
    unit_add,
    unit_remove,
    ai_task,
    group_add,
    // Entries of the group menu without a button: "地図で表示" and
    // "数値で移動・回転…".
    show_on_map,
    move_numeric,
    // "航路を編集（経路表）…" of the group menu; another part's button may run
    // the same command (`run_command`, `command_enabled`).
    route_table,
};

// What a host attaches to a control of the group tab.
struct GroupCommand {
    std::function<void()> run;
    // Whether the control is on, asked with a document open and no job
    // running (it is off otherwise); by default the group list's own rule
    // for the control (`group_list::enabled`), and always for a menu entry
    // without a button.
    std::function<bool(const group_list::ControlState&)> enabled;
    // The note beside the control's button (start, the unit buttons, delete
    // and the AI tasks have one); by default none, or the busy note while a
    // job runs where the control shows one.
    std::function<QString(const group_list::ControlState&)> note;
};

// A point of the map in whole metres (x north, y east).
struct MapPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;

    bool operator==(const MapPoint&) const = default;
};

// A mission point rounded to whole metres, halves to the even neighbour
// ((2.5, -3.5) is (2, -4)); a coordinate beyond the integer range is clamped.
MapPoint map_point(double x, double y);

// Entries a host adds to the map's menu for a point of the map (right click
// on empty space or on a zone): it adds its actions to `menu`, enabled as its
// own controls are at that moment.
using MapMenuEntries = std::function<void(QMenu& menu, const MapPoint& point)>;

class GroupTab : public QObject {
public:
    // The tab's widgets that other parts and the tests reach.
    struct Widgets {
        QTreeWidget* group_tree = nullptr;
        QListWidget* history_list = nullptr;
        QLineEdit* search_entry = nullptr;
        widgets::TextVariable* search_var = nullptr;
        QLabel* list_empty_label = nullptr;
        widgets::TextVariable* selection_var = nullptr;
        QLabel* selection_label = nullptr;
        QTabWidget* inspector = nullptr;
        QSplitter* group_panes = nullptr;
        QScrollArea* operations_area = nullptr;
        QWidget* map_area = nullptr;
        widgets::TextVariable* map_status_var = nullptr;
        // The map's options, off until the map's host takes them
        // (`WindowHost::_mark_available`).
        QPushButton* map_fit_button = nullptr;
        QCheckBox* online_check = nullptr;
        // The radio card.
        widgets::TextVariable* frequency_var = nullptr;
        QLineEdit* frequency_entry = nullptr;
        widgets::TextVariable* unit_var = nullptr;
        widgets::TextVariable* modulation_var = nullptr;
        QComboBox* unit_box = nullptr;
        QComboBox* modulation_box = nullptr;
        widgets::TextVariable* frequency_current_var = nullptr;
        widgets::TextVariable* radio_reason_var = nullptr;
        QPushButton* apply_button = nullptr;
        QPushButton* radio_preset_button = nullptr;
        // The group card.
        widgets::TextVariable* dx_var = nullptr;
        widgets::TextVariable* dy_var = nullptr;
        widgets::TextVariable* clone_reason_var = nullptr;
        widgets::TextVariable* delete_reason_var = nullptr;
        QPushButton* rename_button = nullptr;
        QPushButton* duplicate_button = nullptr;
        QPushButton* copy_button = nullptr;
        QPushButton* paste_button = nullptr;
        QPushButton* delete_button = nullptr;
        // The start and units card, the route-point AI tasks, the group add.
        widgets::TextVariable* start_reason_var = nullptr;
        widgets::TextVariable* unit_reason_var = nullptr;
        widgets::TextVariable* unit_add_reason_var = nullptr;
        widgets::TextVariable* unit_remove_reason_var = nullptr;
        widgets::TextVariable* ai_task_reason_var = nullptr;
        QPushButton* start_button = nullptr;
        QPushButton* unit_rename_button = nullptr;
        QPushButton* unit_add_button = nullptr;
        QPushButton* unit_remove_button = nullptr;
        QPushButton* ai_task_button = nullptr;
        QPushButton* group_add_button = nullptr;
    };

    explicit GroupTab(WindowHost& host);
    ~GroupTab() override;

    // Builds the tab on `page`, once; `map_resized` runs whenever the map's
    // place changes its size.
    void _build_groups(QWidget* page, std::function<void()> map_resized);
    const Widgets& ui() const { return ui_; }
    GroupOperations& operations() { return *operations_; }

    // Group list rows shown: the group's position among all groups of the
    // editor (the row id is "g" followed by it) to its record.
    const std::map<int, editor::GroupInfo>& rows() const { return _rows; }
    // The last pop-up menu shown.
    QPointer<QMenu> context_menu() const { return _context_menu; }

    // The selected rows' records (selectors), in list order.
    std::vector<editor::GroupInfo> selected_groups() const;
    std::vector<editor::Selector> selected() const;

    // Fills the list and the edit history from the open editor (nothing
    // while a job runs); the list selects the rows of `selection` (by
    // default the current selection).
    void refresh(std::optional<std::vector<editor::Selector>> selection);
    // Fills the list from the open editor and the search text and selects
    // the rows of `selection` (by default the current selection).
    void refresh_table(std::optional<std::vector<editor::Selector>> selection = std::nullopt);
    // Another document starts with the whole list.
    void clear_search();
    void selection_changed();
    // The enable rule and reason notes of every operation of the tab.
    void update_controls();

    void apply_frequency();
    void copy();
    void paste();
    void duplicate();
    void select_all();

    // Selects, in every notebook holding the widget, the tab holding it,
    // innermost first.
    static void reveal(QWidget* widget);

    // --- attach points -----------------------------------------------------
    // Gives a control its command: its button (or menu entry) leaves the
    // not-offered state and follows `command.enabled`; its note shows
    // `command.note`. Setting it again replaces the command.
    void set_command(GroupControl control, GroupCommand command);
    void set_command(GroupControl control, std::function<void()> run) {
        set_command(control, GroupCommand{std::move(run), {}, {}});
    }
    // The name the list shows for a group (a dictionary-named group's text);
    // read only while no job runs.
    const Text& shown_name(const editor::GroupInfo& group);
    // Whether a host gave the control a command.
    bool has_command(GroupControl control) const { return commands_.contains(control); }
    // Runs the control's command when it has one and its rule allows it now
    // (a button of another part that stands for the control).
    void run_command(GroupControl control) { _run_command(control); }
    // Whether the control's command may run now: it has one, a document is
    // open, no job runs and its rule allows it.
    bool command_enabled(GroupControl control) const;
    // Puts a page in the inspector under `title`: in the place of the
    // placeholder of that title ("航路", "基本設定", "移動・回転"), else after
    // the pages there are.
    void add_inspector_page(const QString& title, QWidget* page);
    // Fills the map's place with the map's widget (in place of the note that
    // the map is not offered); the start panel stays over it.
    void fill_map(QWidget* map);
    // Lets a host add entries to the map's menu of a point (in the order
    // added); the map's host calls `fill_map_menu` where they go.
    void add_map_menu_entries(MapMenuEntries entries);
    void fill_map_menu(QMenu& menu, const MapPoint& point) const;
    // A pop-up menu in the look of the tab's menus (deleted when closed),
    // and showing one at a screen position (an empty one is dropped); the
    // shown one is `context_menu()`.
    QMenu* new_menu() { return _menu(); }
    void popup(QMenu* menu, QPoint screen) { _popup(menu, screen); }
    // The group menu of the selection at a screen position (the list's menu
    // when nothing is selected).
    void open_group_menu(QPoint screen) { _open_list_menu(screen); }
    // An entry that clicks `source` and is enabled exactly while it is.
    QAction* menu_entry(QMenu* menu, QPushButton* source, const QString& label = {},
                        const QString& accelerator = {}) {
        return _menu_from(menu, source, label, accelerator);
    }

private:
    QWidget* _build_map_pane(QWidget* parent, std::function<void()> map_resized);
    void _build_operations(QWidget* parent);
    void _bind_group_keys();
    void _wrap_operation_notes();
    void _show_list_empty();
    // Marks the buttons of the operations this build does not offer as
    // unavailable (once, when the tab is built).
    void _mark_not_offered();
    // What the list shows and searches of the groups.
    using ListNames = group_list::ListNames;
    // The list's names and search keys, made once per document state (by the
    // edit job that made it, else here); made only while no job runs.
    const ListNames& _list_names();
    void _update_group_controls(const std::vector<editor::GroupInfo>& groups);
    // The edit history list from the open editor.
    void _fill_history();
    QMenu* _menu();
    // An entry that clicks `source` and is enabled exactly while it is.
    QAction* _menu_from(QMenu* menu, QPushButton* source, const QString& label = {}, const QString& accelerator = {});
    // The group menu for the current selection.
    void _fill_group_menu(QMenu* menu);
    // Shows a non-empty menu at a screen position; an empty one is dropped.
    void _popup(QMenu* menu, QPoint screen);
    // The list's menu for the selection (or the list itself) at a screen
    // position.
    void _open_list_menu(QPoint screen);
    bool _list_context(QContextMenuEvent* event);
    bool _list_context_key();
    // A double click on a row centres the map on the selection; the event
    // goes no further either way.
    bool _list_double_click(QMouseEvent* event);
    bool _row_selected(QTreeWidgetItem* item) const;
    // The button and the note of a control (none for a menu entry, or
    // before the tab is built).
    QPushButton* _button_of(GroupControl control) const;
    widgets::TextVariable* _note_of(GroupControl control) const;
    // Runs the control's command when it has one and its rule allows it now.
    void _run_command(GroupControl control);
    // The command's rule, or the default one, in that state.
    bool _command_enabled(GroupControl control, const GroupCommand& command,
                          const group_list::ControlState& state) const;
    group_list::ControlState _control_state(const std::vector<editor::GroupInfo>& groups) const;

    WindowHost& host_;
    Widgets ui_;
    std::unique_ptr<GroupOperations> operations_;
    std::map<int, editor::GroupInfo> _rows;
    QPointer<QMenu> _context_menu;
    // What `_list_names` made, and the document state it was made from.
    std::shared_ptr<const ListNames> list_names_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> names_state_;
    // The rows the list shows, in its order (what `refresh_table` compares a
    // new reading with to change only the rows that differ).
    std::vector<group_list::Row> shown_rows_;
    // The names those rows show.
    std::shared_ptr<const ListNames> rows_names_;
    const editor::Editor* rows_editor_ = nullptr;
    std::uint64_t rows_epoch_ = 0;
    // Reason notes of the operations card: the label and whether it stands
    // beside a button (column 1).
    std::vector<std::pair<QLabel*, bool>> operation_notes_;
    std::map<GroupControl, GroupCommand> commands_;
    // The map's place's note that the map is not offered.
    QWidget* map_note_ = nullptr;
    std::function<void()> map_resized_;
    std::vector<MapMenuEntries> map_menu_entries_;
};

}  // namespace quorvane::gui
