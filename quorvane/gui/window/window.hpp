// The main window `Quorvane`: one top-level window over at most one open
// mission.
//
// The window is a frame (toolbar, document row, eight tabs, footer, menus,
// key routing, hover texts, the start panel) that owns the job runner
// (job_runner.hpp), the document flows, the renumbering consent, the group
// tab and the list of window parts (window_parts.cpp). Hosts reach the frame
// only through `WindowHost` (window_host.hpp); no host includes this header.
//
// Threads. Only the main thread touches Qt objects and the window's state.
// While a job runs, the job's worker owns the open `Editor`: the main thread
// then reads only the `EditorStatus` captured when the last job ended (or
// when the document was opened), never the editor itself.
//
// Questions, error boxes and file choosers go through `hooks()`, which tests
// and the self-checks replace; each runs with the modal count raised.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/job_runner.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_texts.hpp"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace quorvane::gui {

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

// The message boxes and file dialogs of Qt, parented on `parent`; a question
// opens over what `question_parent` answers instead, when it answers a
// window. The file choosers start in the folder `start_folder` names, when it
// names one.
Hooks default_hooks(QWidget* parent, std::function<std::optional<std::filesystem::path>()> start_folder = {},
                    std::function<QWidget*()> question_parent = {});

class DocumentFlows;
class GroupTab;
class ReadOnlyTabs;
class RenumberConsent;
class WindowPart;

namespace detail {
class RootWindow;
}  // namespace detail

// ---------------------------------------------------------------------------
// The window

class Quorvane : public QObject, public WindowHost {
    Q_OBJECT
public:
    // Without a settings store the window reads and writes no settings;
    // without a recovery store it keeps no recovery copies.
    // `parts` are the window's parts, made in that order (by default the
    // standard ones; a test may add its own).
    explicit Quorvane(std::shared_ptr<const settings::SettingsStore> settings_store = nullptr,
                      std::vector<PartMaker> parts = standard_parts(),
                      std::shared_ptr<const recovery::RecoveryStore> recovery_store = nullptr);
    // The window's parts: the one list of hosts (window_parts.cpp).
    static std::vector<PartMaker> standard_parts();
    ~Quorvane() override;
    Quorvane(const Quorvane&) = delete;
    Quorvane& operator=(const Quorvane&) = delete;

    // The frame's widgets that other parts and the tests reach.
    struct Widgets {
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
        QFrame* start_panel = nullptr;
        // The start panel's lead text, narrowed with a narrow map.
        QLabel* start_lead = nullptr;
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
    };
    const Widgets& ui() const { return ui_; }

    // --- the hosts ---------------------------------------------------------------
    JobRunner& jobs() override { return *jobs_; }
    const JobRunner& jobs() const override { return *jobs_; }
    DocumentFlows& flows() { return *flows_; }
    RenumberConsent& consent() override { return *consent_; }
    GroupTab& group_tab() override { return *group_tab_; }
    const GroupTab& group_tab() const { return *group_tab_; }
    ReadOnlyTabs& read_only_tabs();
    // The window part of that class (the first one made); refuses with
    // std::out_of_range when there is none.
    template <class Part>
    Part& part() {
        for (const std::unique_ptr<WindowPart>& made : parts_)
            if (auto* found = dynamic_cast<Part*>(made.get())) return *found;
        throw std::out_of_range("no such window part");
    }

    // --- the window host -------------------------------------------------------------
    const std::shared_ptr<editor::Editor>& editor() const override { return editor_; }
    std::uint64_t document_epoch() const override { return _document_epoch; }
    bool _document_current(const editor::Editor* document, std::uint64_t epoch) const override;
    const std::optional<editor::EditorStatus>& document_status() const override { return status_; }
    void remember_mission_folder(const std::filesystem::path& file) override;
    // Where the open and save choosers start: the folder of the open
    // mission's file (the one it was last saved to, else the one it was read
    // from), else the remembered folder of the mission last opened or saved.
    std::optional<std::filesystem::path> _chooser_folder() const;
    bool effective_unsaved(const editor::Editor* document) const override;
    bool is_generated(const editor::Editor* document) const override {
        return document != nullptr && document == _generated_editor;
    }
    void set_editor(std::shared_ptr<editor::Editor> next, bool generated = false,
                    std::optional<std::string> language = std::nullopt) override;
    bool closed() const override { return closed_; }
    std::vector<editor::Selector> selected() const override;
    std::vector<editor::GroupInfo> selected_groups() const override;
    Hooks& hooks() override { return hooks_; }
    widgets::TextVariable& status_line() override { return *ui_.status_var; }
    widgets::TextVariable& notice_line() override { return *ui_.notice_var; }
    QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command,
                        bool accent = false) override;
    void _mark_unavailable(QWidget* widget, const QString& what) override;
    void update_controls() override;
    bool shortcut(const std::function<void()>& command) override;
    bool blocked() const override;
    void add_tooltip(QWidget* widget, std::function<QString()> text) override;
    // The top-level window; deleted with this object.
    QMainWindow* root() const override { return root_; }
    void _mark_available(QWidget* widget) override;
    QWidget* flow_dialog() const override { return _flow.data(); }
    void set_flow_dialog(QWidget* dialog) override { _flow = dialog; }
    ZoneChooser* zone_chooser() const override { return zone_chooser_; }
    void set_zone_chooser(ZoneChooser* chooser) override { zone_chooser_ = chooser; }
    void place_tab(const QString& title, QWidget* page) override;
    void add_panel_place(const QString& title, QWidget* placeholder) override;
    void place_panel(const QString& title, QWidget* panel) override;
    QAction* set_command(FrameCommand command, std::function<void()> run) override;
    void add_startup_step(StartupStep step) override;
    void add_startup_action(std::function<void()> action) override { _startup_actions.push_back(std::move(action)); }
    void add_startup_notice(const QString& notice) override { _startup_notices.push_back(notice); }
    std::shared_ptr<const recovery::RecoveryStore> recovery_store() const override { return _recovery; }
    bool confirm_leave(std::function<void()> continuation) override;
    void changed(const Changes& changes) override;

    // --- a modal dialog's synchronous submit -----------------------------------
    void _check_current(const editor::Editor* origin, std::uint64_t epoch, const CompactText& expected_text,
                        const QString& busy_text, const QString& stale_text) const override;
    std::any _submit(const SubmitHost& host, std::function<std::any()> operation) override;

    // --- settings, start-up and closing -------------------------------------------
    void choose_install_path();
    void harvest_unit_types();
    void _remember_settings(const std::function<void(settings::UserSettings&)>& change) override;
    const settings::UserSettings& user_settings() const override { return _user_settings; }
    const settings::SettingsStore* settings_store() const override { return _settings.get(); }
    const std::optional<std::filesystem::path>& install_path() const override { return install_path_; }
    const std::optional<catalog::InstallCatalog>& install_catalog() const override { return install_catalog_; }
    std::uint64_t install_reads() const override { return install_reads_; }
    const std::optional<catalog::TypeCatalog>& type_catalog() const override { return type_catalog_; }
    settings::RouteAcknowledgements& route_acknowledgements() override { return _route_acks; }
    TerrainSource terrain_source() const override;
    void set_terrain_source(TerrainSource source) override { terrain_source_ = std::move(source); }
    void startup_checks();
    void close();
    bool close_for_update(const std::function<bool()>& start_helper) override;
    void _destroy_window();
    // Runs (queued) after the window was destroyed; `main` quits there.
    void set_on_destroyed(std::function<void()> callback) { on_destroyed_ = std::move(callback); }

signals:
    void window_destroyed();

protected:
    int& modal_count() override { return _modal; }
    std::string language_of(std::optional<std::string_view> code) const override;
    void run_edit(EditRequest request) override;
    void refresh_views(std::optional<std::vector<editor::Selector>> selection) override;

private:
    friend class detail::RootWindow;

    void _build();
    void _build_toolbar(QWidget* parent);
    void _build_document_row(QWidget* parent);
    void _build_tabs(QWidget* parent);
    void _build_start_panel(QWidget* map);
    void _place_start_panel();
    void _build_footer(QWidget* parent);
    void _build_menubar();
    void _bind_keys();
    void _mark_unavailable(QAction* action, const QString& what);
    bool _new_key();
    bool _undo_key();
    bool _redo_key();
    void _wrap_document_labels();
    // True when this call made the announcement.
    bool _announce_history();
    QString _document_name() const;
    QString _document_state() const;
    QString _document_notes() const;
    QString _undo_tip_text() const;
    void _capture_status();
    void _job_running(bool running);
    // The read of an installation folder; `remember` saves the path as the
    // one to read at the next start.
    Job<catalog::InstallCatalog> _install_job(const std::filesystem::path& path, bool remember);
    void _install_set(const std::filesystem::path& path, catalog::InstallCatalog catalog);
    void _harvest_set(catalog::TypeCatalog result);
    // Runs the start-up steps from `index` on; `said` holds what the steps
    // before it put on the status line.
    void _run_startup(std::vector<StartupStep> steps, std::size_t index, QStringList said);
    // Refreshes the group tab when the document's state changed or a
    // selection is asked for, then every part with what changed, the start
    // panel and the controls.
    void _refresh(Changes changes, std::optional<std::vector<editor::Selector>> selection);
    // What an edit compares when it ends: the document, its mission text and
    // the texts of its other members.
    struct StateMark {
        const editor::Editor* editor = nullptr;
        std::uint64_t revision = 0;
        std::shared_ptr<const lua::LuaDocument> mission;
        // The other members' texts as they were (copies share the text).
        std::vector<std::pair<Text, CompactText>> members;
    };
    StateMark _state_mark() const;
    Changes _changes_since(const StateMark& before) const;
    // Runs a frame command a part set (nothing while a job runs).
    void _run_frame_command(FrameCommand command);
    // The frame command's widgets and menu entry, at build time.
    void _frame_command(FrameCommand command, QAction* entry, std::vector<QWidget*> widgets = {});

    QMainWindow* root_ = nullptr;
    Hooks hooks_;
    Widgets ui_;
    std::shared_ptr<editor::Editor> editor_;
    std::optional<editor::EditorStatus> status_;
    bool closed_ = false;
    const editor::Editor* _generated_editor = nullptr;
    std::string _generated_language = "ja";
    std::uint64_t _document_epoch = 0;
    // The one open flow dialog.
    QPointer<QWidget> _flow;
    ZoneChooser* zone_chooser_ = nullptr;
    int _modal = 0;
    std::optional<std::uint64_t> _truncation_epoch;
    std::shared_ptr<const settings::SettingsStore> _settings;
    std::shared_ptr<const recovery::RecoveryStore> _recovery;
    settings::UserSettings _user_settings;
    settings::RouteAcknowledgements _route_acks;
    std::vector<QString> _startup_notices;
    std::optional<std::filesystem::path> install_path_;
    std::optional<catalog::InstallCatalog> install_catalog_;
    std::uint64_t install_reads_ = 0;
    std::optional<catalog::TypeCatalog> type_catalog_;
    TerrainSource terrain_source_;
    QString _install_text = QStringLiteral("DCS: 未指定");
    QString _harvest_text = QStringLiteral("型: 未収集");
    // A button goes with its page when a part takes that page's place.
    std::vector<QPointer<QWidget>> _mutating_buttons;
    std::set<QObject*> unavailable_;
    // The hover texts (each a child of its widget).
    std::vector<QPointer<QObject>> tooltips_;
    QTimer* progress_timer_ = nullptr;
    std::function<void()> on_destroyed_;
    bool built_ = false;
    bool startup_done_ = false;

    // The hosts, made in this order after the runner (the group tab's
    // operations need the consent, the flows both).
    std::unique_ptr<JobRunner> jobs_;
    std::unique_ptr<RenumberConsent> consent_;
    std::unique_ptr<GroupTab> group_tab_;
    std::unique_ptr<DocumentFlows> flows_;
    std::vector<std::unique_ptr<WindowPart>> parts_;
    // The panel places parts registered: what fills each now, and a panel
    // given before its place was registered.
    struct PanelPlace {
        QPointer<QWidget> current;
        QPointer<QWidget> waiting;
    };
    std::map<QString, PanelPlace> panel_places_;
    // The frame commands' widgets and menu entries, and the command a part set.
    struct FrameEntry {
        QAction* entry = nullptr;
        std::vector<QWidget*> widgets;
        std::function<void()> run;
    };
    std::map<FrameCommand, FrameEntry> frame_commands_;
    std::vector<StartupStep> _startup_steps;
    std::vector<std::function<void()>> _startup_actions;
    // Set while `_refresh` runs: a change told meanwhile joins `pending_`, a
    // selection asked for meanwhile is `pending_selection_` (the last one
    // wins); both make another pass. What a few passes leave waits in
    // `deferred_` for a refresh from the event loop.
    static constexpr int REFRESH_PASSES = 3;
    bool refreshing_ = false;
    Changes pending_;
    std::optional<std::vector<editor::Selector>> pending_selection_;
    Changes deferred_;
    std::optional<std::vector<editor::Selector>> deferred_selection_;
    bool deferred_posted_ = false;
    // One pass of `_refresh`; returns the changes it leaves.
    Changes _refresh_pass(Changes changes, std::optional<std::vector<editor::Selector>> selection);
};

}  // namespace quorvane::gui
