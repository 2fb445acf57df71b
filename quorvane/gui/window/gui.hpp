// The main window `Quorvane`: one top-level window over at most one open
// mission.
//
// The window is a frame (toolbar, document row, eight tabs, footer, menus,
// key routing, hover texts, the start panel), a job runner and the document
// flows that open, replace and save the mission.
//
// Jobs. Every change of the open mission, every file or folder read and every
// save runs as one job on its own worker thread named "mission-operation";
// one job runs at a time (`busy`). The worker writes its outcome into a
// one-slot, mutex-guarded result that a 30 ms timer on the main thread polls;
// a job token makes a superseded poll retire silently. The worker thread is
// joined when its result is taken, and by the destructor: it is never
// detached, so a running save completes before the process ends.
//
// Threads. Only the main thread touches Qt objects and the window's fields.
// While a job runs, the job's worker owns the open `Editor`: the main thread
// then reads only the `EditorStatus` captured when the last job ended (or
// when the document was opened), never the editor itself.
//
// Questions, error boxes and file choosers go through `hooks`, which tests
// and the self-checks replace; each runs with the modal count raised.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QAction;
class QComboBox;
class QContextMenuEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvane::gui {

inline constexpr std::string_view APP_NAME = "Quorvane";
inline constexpr int MIN_WIDTH = 1040;
inline constexpr int MIN_HEIGHT = 700;
// Milliseconds between the pointer entering a widget and its hover text.
inline constexpr int TOOLTIP_DELAY_MS = 500;
// Wait before the next start-up step while a job runs.
inline constexpr int STARTUP_RETRY_MS = 200;
inline constexpr int POLL_MS = 30;
inline constexpr int PROGRESS_STEP_MS = 12;
// Error boxes show at most this many characters of an error's text.
inline constexpr std::size_t ERROR_TEXT_LIMIT = 2000;
// The edit history list shows this many of the newest step labels.
inline constexpr std::size_t HISTORY_SHOWN = 100;
inline constexpr std::string_view THREAD_NAME = "mission-operation";

inline constexpr std::string_view UNAVAILABLE_SUFFIX = "この版ではまだ使えません。";
inline constexpr std::string_view HISTORY_TRIMMED_TEXT =
    "古い取り消し履歴を一部破棄しました。最初の状態まで戻せない場合があります";
inline constexpr std::string_view INITIAL_STATUS =
    "地図の「ミッションを始める」から、開く・新規・合成デモを選べます。";

// ---------------------------------------------------------------------------
// Start-up dispatch

enum class LaunchMode { window, apply_update, self_test, update_self_test };

// The mode of a command line (the program's own name left out): the update
// helper when the first argument is "--apply-update"; a self-check for
// exactly "--self-test" or "--update-self-test" and one report path; else
// the window.
LaunchMode launch_mode(const std::vector<std::string>& arguments);

// Creates the application, the window and the event loop; returns the exit
// code (0 when the window closes).
int main(int argc, char** argv);

// ---------------------------------------------------------------------------
// Texts

// The flow texts, one row per key, Japanese and English.
struct FlowText {
    std::string_view key;
    std::string_view ja;
    std::string_view en;
};
extern const std::array<FlowText, 22> FLOW_TEXT;

// "ja" or "en"; any other code reads as "ja".
std::string resolve_language(std::string_view code);
// The flow text of `key` in the language (resolved); refuses an unknown key
// with std::out_of_range.
QString flow_text(std::string_view key, std::string_view language = "ja");

// The first `limit` characters (code points) of a text; a surrogate pair is
// never split.
QString cut_text(const QString& text, std::size_t limit);

// The window size for a screen: width = max(1040, min(1440, screen − 80)),
// height = max(700, min(880, screen − 120)).
QSize _initial_geometry(QSize screen);

// ---------------------------------------------------------------------------
// Jobs

enum class JobKind { edit, load, save, inspect };
std::string_view to_text(JobKind kind);

// One job of the runner. `operation` runs on the worker thread and touches
// nothing but what it captured; its return value is the result and a thrown
// error the failure. Everything else runs on the main thread.
struct Job {
    std::function<std::any()> operation;
    std::function<void(std::any&)> on_success;
    QString label;
    JobKind kind = JobKind::edit;
    // Runs exactly once however the job ends, also when it is refused.
    std::function<void()> on_finished;
    std::string language = "ja";
    // Whether the job may still start and its result still applies.
    std::function<bool()> is_current;
    // Answers true when it handled the failure.
    std::function<bool(std::exception_ptr)> on_error;
};

// The status line text after a successful edit: fixed, or made from the
// operation's result.
using SuccessText = std::variant<QString, std::function<QString(const std::any&)>>;

// What a host of a modal dialog gives its synchronous submit.
struct SubmitHost {
    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    Text expected_text;
    QString busy_text;
    QString stale_text;
    // Raised (as EditorError) for an error that is not an EditorError.
    QString failure_text;
    SuccessText success_text;
    // The status line text for a refused edit (EditorError).
    std::function<QString(const std::exception&)> rejection_text;
    // Whether errors other than EditorError are handled by the submit (no
    // error box) rather than by the runner's failure path.
    bool handle_other_errors = true;
};

// ---------------------------------------------------------------------------
// Replaceable questions and choosers

struct Hooks {
    std::function<void(const QString& title, const QString& text)> error;
    std::function<void(const QString& title, const QString& text)> information;
    // true Yes, false No, no value Cancel.
    std::function<std::optional<bool>(const QString& title, const QString& text)> yes_no_cancel;
    // Cancel is the default.
    std::function<bool(const QString& title, const QString& text)> ok_cancel;
    std::function<bool(const QString& title, const QString& text)> yes_no;
    std::function<std::optional<std::filesystem::path>(const QString& title, const QString& filter)> open_file;
    std::function<std::optional<std::filesystem::path>(const QString& title,
                                                       const std::optional<std::filesystem::path>& start)>
        choose_folder;
    // The chooser's own replace question is off; ".miz" is the default
    // ending.
    std::function<std::optional<std::filesystem::path>(const QString& title, const QString& proposed,
                                                       const QString& filter)>
        save_file;
    // A one-line text prompt with OK and Cancel, prefilled; no value on
    // Cancel.
    std::function<std::optional<QString>(const QString& title, const QString& prompt, const QString& initial)>
        ask_text;
};

// The message boxes and file dialogs of Qt, parented on `parent`.
Hooks default_hooks(QWidget* parent);

// ---------------------------------------------------------------------------
// The structure tree's rows

// A "more" row: the next page of `table`'s entries, from `next`, goes under
// `parent`.
struct StructureMore {
    QTreeWidgetItem* parent = nullptr;
    const lua::LuaTable* table = nullptr;
    std::size_t next = 0;
};

// What the structure tree shows: the document read at the last refresh (it
// keeps the nodes alive and its text is what a selected row's source is read
// from, so no read meets a running job) and what each row stands for.
struct StructureState {
    std::shared_ptr<const lua::LuaDocument> document;
    std::map<const QTreeWidgetItem*, std::variant<const lua::Node*, StructureMore>> rows;
};

// ---------------------------------------------------------------------------
// Unapplied inputs of the detail forms

// A typed text and the committed text it was typed against.
struct DetailDraft {
    QString base;
    QString value;

    bool operator==(const DetailDraft&) const = default;
};

// The drafts of one detail form: per subject (the empty path for the
// mission, a zone or group selector) the typed fields by path, and the
// document they were typed in (none once they were dropped). The form keeps
// its widgets beside these.
struct DetailForm {
    std::map<editor::Selector, std::map<fields::FieldPath, DetailDraft>> drafts;
    std::weak_ptr<const editor::Editor> editor;
};

namespace detail {
struct Worker;
struct RunningJob;
class Tooltip;
}  // namespace detail

// ---------------------------------------------------------------------------
// The window

class Quorvane : public QObject {
    Q_OBJECT
public:
    // Without a settings store the window reads and writes no settings.
    explicit Quorvane(std::shared_ptr<const settings::SettingsStore> settings_store = nullptr);
    ~Quorvane() override;
    Quorvane(const Quorvane&) = delete;
    Quorvane& operator=(const Quorvane&) = delete;

    // --- fields other parts build on ------------------------------------
    // The top-level window; deleted with this object.
    QMainWindow* root = nullptr;
    std::shared_ptr<editor::Editor> editor;
    bool busy = false;
    std::string busy_kind;  // "edit", "load", "save", "inspect"; empty when idle
    bool cancel_requested = false;
    bool closed = false;
    const editor::Editor* _generated_editor = nullptr;
    std::string _generated_language = "ja";
    std::uint64_t _document_epoch = 0;
    std::optional<std::uint64_t> _new_flow_token;
    std::optional<std::uint64_t> _route_flow_token;
    QPointer<QWidget> _flow;
    std::optional<std::uint64_t> _job_token;
    // Group list rows shown: the group's position among all groups of the
    // editor (the row id is "g" followed by it) to its record.
    std::map<int, editor::GroupInfo> _rows;
    StructureState _structure;
    std::vector<QWidget*> _mutating_buttons;
    std::optional<std::uint64_t> _truncation_epoch;
    std::optional<std::filesystem::path> install_path;
    std::optional<catalog::InstallCatalog> install_catalog;
    std::optional<catalog::TypeCatalog> type_catalog;
    QString _install_text = QStringLiteral("DCS: 未指定");
    QString _harvest_text = QStringLiteral("型: 未収集");
    int _modal = 0;
    std::vector<QString> _startup_notices;
    std::shared_ptr<const settings::SettingsStore> _settings;
    settings::UserSettings _user_settings;
    settings::RouteAcknowledgements _route_acks;
    // The detail forms by mode: mission, zones, route, properties.
    std::map<std::string, DetailForm> _detail_forms;

    Hooks hooks;
    // Runs (queued) after the window was destroyed; `main` quits there.
    std::function<void()> on_destroyed;

    // --- widgets reached by name ------------------------------------------
    widgets::TextVariable* status_var = nullptr;
    widgets::TextVariable* notice_var = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* open_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QPushButton* install_button = nullptr;
    QPushButton* harvest_button = nullptr;
    QMenu* file_menu = nullptr;
    QMenu* edit_menu = nullptr;
    QMenu* settings_menu = nullptr;
    QMenu* help_menu = nullptr;
    QTabWidget* notebook = nullptr;
    QTreeWidget* group_tree = nullptr;
    QListWidget* history_list = nullptr;
    // The group tab (gui_groups.cpp).
    QLineEdit* search_entry = nullptr;
    widgets::TextVariable* search_var = nullptr;
    QLabel* list_empty_label = nullptr;
    widgets::TextVariable* selection_var = nullptr;
    QLabel* selection_label = nullptr;
    QTabWidget* inspector = nullptr;
    QSplitter* _group_panes = nullptr;
    QScrollArea* operations_area = nullptr;
    widgets::TextVariable* map_status_var = nullptr;
    widgets::TextVariable* frequency_var = nullptr;
    QLineEdit* frequency_entry = nullptr;
    widgets::TextVariable* unit_var = nullptr;
    widgets::TextVariable* modulation_var = nullptr;
    QComboBox* unit_box = nullptr;
    QComboBox* modulation_box = nullptr;
    widgets::TextVariable* frequency_current_var = nullptr;
    widgets::TextVariable* radio_reason_var = nullptr;
    widgets::TextVariable* dx_var = nullptr;
    widgets::TextVariable* dy_var = nullptr;
    widgets::TextVariable* clone_reason_var = nullptr;
    widgets::TextVariable* delete_reason_var = nullptr;
    widgets::TextVariable* start_reason_var = nullptr;
    widgets::TextVariable* unit_reason_var = nullptr;
    widgets::TextVariable* unit_add_reason_var = nullptr;
    widgets::TextVariable* unit_remove_reason_var = nullptr;
    widgets::TextVariable* ai_task_reason_var = nullptr;
    widgets::TextVariable* group_add_reason_var = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* radio_preset_button = nullptr;
    QPushButton* rename_button = nullptr;
    QPushButton* duplicate_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* paste_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* unit_rename_button = nullptr;
    QPushButton* unit_add_button = nullptr;
    QPushButton* unit_remove_button = nullptr;
    QPushButton* ai_task_button = nullptr;
    QPushButton* group_add_button = nullptr;
    // The last pop-up menu shown (tests look at it).
    QPointer<QMenu> _context_menu;
    QFrame* start_panel = nullptr;
    // The read-only tabs.
    QPushButton* reference_button = nullptr;
    widgets::TextVariable* reference_status = nullptr;
    QTreeWidget* reference_tree = nullptr;
    QTreeWidget* structure_tree = nullptr;
    QPlainTextEdit* structure_detail = nullptr;
    QPlainTextEdit* scope_text = nullptr;
    QLabel* origin_label = nullptr;
    QLabel* state_label = nullptr;
    QLabel* drafts_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* notice_label = nullptr;
    QWidget* settings_frame = nullptr;
    // File menu entries by key: new, open, demo, save_as, recovery, export, close.
    std::map<std::string, QAction*> file_entries;
    QAction* undo_entry = nullptr;
    QAction* redo_entry = nullptr;
    QAction* install_entry = nullptr;
    QAction* harvest_entry = nullptr;

    // --- frame --------------------------------------------------------------
    // A button appended to the mutating buttons (enabled exactly while no job
    // runs, unless a rule of its own narrows that).
    QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command, bool accent = false);
    static void enable(QWidget* widget, bool enabled);
    void update_controls();
    // Runs the command only with no job, no flow dialog and no modal dialog;
    // the key is consumed either way.
    bool shortcut(const std::function<void()>& command);
    bool _is_text_focus() const;
    bool _new_key();
    bool _undo_key();
    bool _redo_key();
    // Sizes the window for a screen of that size.
    void _place(QSize screen);
    void _wrap_document_labels();
    // True when this call made the announcement.
    bool _announce_history();
    QString _document_name() const;
    QString _document_state() const;
    QString _document_notes() const;
    QString _undo_tip_text() const;

    void choose_install_path();
    void harvest_unit_types();
    void _install_set(const std::filesystem::path& path, catalog::InstallCatalog catalog);
    // Changes the session's settings and saves them; without a store
    // nothing is kept.
    void _remember_settings(const std::function<void(settings::UserSettings&)>& change);
    void _harvest_set(catalog::TypeCatalog result);
    void startup_checks();
    void close();
    bool close_for_update(const std::function<bool()>& start_helper);
    void _destroy_window();

    // --- questions through the hooks -----------------------------------------
    void show_error(const QString& title, const QString& text);
    void show_information(const QString& title, const QString& text);
    std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text);
    bool ask_ok_cancel(const QString& title, const QString& text);
    bool ask_yes_no(const QString& title, const QString& text);

    // --- jobs and the document ---------------------------------------------
    bool run_job(Job job);
    void cancel_load();
    void edit(std::function<std::any()> operation, SuccessText success_text, bool select_result = false,
              std::function<void()> on_success = {}, std::function<bool(std::exception_ptr)> on_error = {},
              bool structural = false);
    void set_editor(std::shared_ptr<editor::Editor> next, bool generated = false,
                    std::optional<std::string> language = std::nullopt);
    void refresh(std::optional<std::vector<editor::Selector>> selection = std::nullopt);
    std::vector<editor::Selector> selected() const;
    std::vector<editor::GroupInfo> selected_groups() const;
    bool effective_unsaved(const editor::Editor* document) const;
    bool _document_current(const editor::Editor* document, std::uint64_t epoch) const;
    std::string _language(std::optional<std::string_view> code = std::nullopt) const;
    template <class Call>
    auto _modal_call(Call&& call) -> decltype(call());
    // Refuses with EditorError: the busy text while a job runs, the stale
    // text when the document moved on or its mission text changed.
    void _check_current(const editor::Editor* origin, std::uint64_t epoch, const Text& expected_text,
                        const QString& busy_text, const QString& stale_text) const;
    // A modal dialog's submit: runs the operation as an edit job and waits
    // for it in a nested event loop; returns its result or raises.
    std::any _submit(const SubmitHost& host, std::function<std::any()> operation);
    // The status of the open document as last captured (none without one).
    const std::optional<editor::EditorStatus>& document_status() const { return status_; }
    // --- unapplied inputs and the renumbering consent --------------------------
    // The number of unapplied inputs across the tabs (the leave and save
    // flows warn about these).
    std::size_t _unapplied_draft_count();
    // Drafts of the detail forms (of the zone form) that belong to the open
    // document.
    std::size_t _detail_draft_count();
    std::size_t _zone_draft_count();
    void _forget_detail_drafts();
    void _forget_zone_drafts();
    // Whether an edit that renumbers may go on: true without drafts, else the
    // answer to the question.
    bool _confirm_layout_change();
    bool _confirm_zone_drafts();
    // Whether the undo (redo) of the step with this history label may run.
    bool _step_may_proceed(std::string_view label, bool redo);

    // --- read-only tabs (reference check, structure tree, guide) -----------
    // Runs the reference inspection as an inspect job; nothing without a
    // document or while a job runs.
    void check_references();
    // Empties the reference results: every refresh makes them stale.
    void _clear_references();
    // Rebuilds the tree, closed, over the open document.
    void refresh_structure();
    QTreeWidgetItem* _add_structure(QTreeWidgetItem* parent, const Text& key, const lua::Node& node);
    // Opening a table row replaces its placeholder by the first page.
    void expand_structure(QTreeWidgetItem* item);
    void _add_structure_page(QTreeWidgetItem* parent, const lua::LuaTable& table, std::size_t start);
    // A "more" row adds the next page; a node row shows its source.
    void select_structure();
    // A read-only, word-wrapped text box filling `parent`.
    QPlainTextEdit* readonly_text(QWidget* parent, const QString& content);

    // --- document flows ------------------------------------------------------
    bool confirm_leave(std::function<void()> continuation, std::function<void()> on_finished = {},
                       std::optional<std::string> language = std::nullopt,
                       std::function<bool()> is_current = {});
    void open_file();
    // Opens a chosen path through the leave flow and a load job.
    void open_path(const std::filesystem::path& path);
    void open_demo();
    bool save_as(std::function<void()> after = {}, bool warn_drafts = true, std::function<void()> on_finished = {},
                 std::optional<std::string> language = std::nullopt, std::function<bool()> is_current = {});
    QString _proposed_name() const;
    void undo();
    void redo();

    // --- group tab (gui_groups.cpp) ------------------------------------------
    // Fills the list from the open editor and the search text and selects
    // the rows of `selection` (by default the current selection).
    void refresh_table(std::optional<std::vector<editor::Selector>> selection = std::nullopt);
    void _show_list_empty();
    void selection_changed();
    QString _frequency_current(std::span<const editor::GroupInfo> groups) const;
    void apply_frequency();
    void copy();
    void paste();
    void duplicate();
    void select_all();
    void rename();
    // Runs a rename as one edit; a refusal by name references asks whether
    // to rename anyway and runs the acknowledged attempt as a second job.
    // `attempt` (acknowledge) runs on the worker.
    void _rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name, const Text& new_name,
                 const QString& done_text, std::function<void()> on_success = {},
                 std::function<void(const QString&)> on_failure = {});
    QMenu* _menu();
    QAction* _menu_from(QMenu* menu, QPushButton* source, const QString& label = {}, const QString& accelerator = {});
    void _fill_group_menu(QMenu* menu);
    // Shows a non-empty menu at a screen position; an empty one is dropped.
    void _popup(QMenu* menu, QPoint screen);
    bool _list_context(QContextMenuEvent* event);
    bool _list_context_key();
    bool _row_selected(QTreeWidgetItem* item) const;
    // Selects, in every notebook holding the widget, the tab holding it,
    // innermost first.
    void reveal(QWidget* widget);

    // Worker threads not joined yet (tests look).
    std::size_t pending_workers() const;

signals:
    void window_destroyed();

private:
    void _build();
    void _build_toolbar(QWidget* parent);
    void _build_document_row(QWidget* parent);
    void _build_tabs(QWidget* parent);
    void _build_groups(QWidget* page);
    QWidget* _build_map_pane(QWidget* parent);
    void _build_start_panel(QWidget* map);
    void _build_operations(QWidget* parent);
    void _bind_group_keys();
    void _update_group_controls();
    void _wrap_operation_notes();
    void _build_references(QWidget* parent);
    void _build_structure(QWidget* parent);
    void _build_footer(QWidget* parent);
    void _build_menubar();
    void _bind_keys();
    void _place_start_panel();
    void _mark_unavailable(QWidget* widget, const QString& what);
    void _mark_unavailable(QAction* action, const QString& what);
    void _fill_history();
    void _capture_status();
    void _poll(std::shared_ptr<detail::RunningJob> job);
    void _retire(const detail::RunningJob& job);
    void _stop_progress();
    void _join_worker(std::uint64_t token);
    void _run_startup(std::vector<std::function<void(std::function<void()>)>> steps, std::size_t index);

    std::uint64_t next_token_ = 0;
    std::optional<editor::EditorStatus> status_;
    QTimer* progress_timer_ = nullptr;
    QWidget* map_area_ = nullptr;
    // Reason notes of the operations tab: the label and whether it stands
    // beside a button (column 1).
    std::vector<std::pair<QLabel*, bool>> operation_notes_;
    std::set<QObject*> unavailable_;
    std::vector<std::unique_ptr<detail::Worker>> workers_;
    // The hover texts (each a child of its widget).
    std::vector<QPointer<QObject>> tooltips_;
    bool built_ = false;
    bool startup_done_ = false;
};

// The modal count is raised for the call and lowered however it ends.
template <class Call>
auto Quorvane::_modal_call(Call&& call) -> decltype(call()) {
    struct Raised {
        int& count;
        explicit Raised(int& c) : count(c) { ++count; }
        ~Raised() { --count; }
    } raised(_modal);
    return call();
}

}  // namespace quorvane::gui
