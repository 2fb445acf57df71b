// What a host of the main window may use of it: the one narrow interface
// between the frame and the objects that own a tab, a flow or a consent.
//
// A host is handed a `WindowHost&` when the frame makes it; it reaches the
// open document, the job runner, the edit job, the refresh, the selection,
// the questions, the status and notice lines, the frame's controls, the
// settings, the installation's catalogs, a modal dialog's submit and the
// attach points (the frame's tabs and commands, the group tab's) only through
// here, never through another host's members. The frame `Quorvane`
// implements it.
//
// A host of a window part derives from `WindowPart` and is made by one line
// in the frame's list of parts (window_parts.cpp); the frame builds it once,
// refreshes it with what changed, and updates its controls.
//
// Threads: everything here runs on the main thread. While a job runs its
// worker owns the open `Editor`: a host then reads only `document_status()`.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/job_runner.hpp"

class QAction;
class QComboBox;
class QPushButton;
class QWidget;

namespace quorvane::geo {
struct TerrainGeo;
}
namespace quorvane::geo_lines {
struct TerrainLines;
}
namespace quorvane::flow_dialog {
struct FlowOrigin;
}

namespace quorvane::gui {

// The replaceable questions and choosers. Each question takes the language
// of the flow that asks ("ja" or "en"), which names its buttons.
struct Hooks {
    std::function<void(const QString& title, const QString& text)> error;
    std::function<void(const QString& title, const QString& text)> information;
    std::function<void(const QString& title, const QString& text)> warning;
    // true Yes, false No, no value Cancel.
    std::function<std::optional<bool>(const QString& title, const QString& text, std::string_view language)>
        yes_no_cancel;
    // Cancel is the default.
    std::function<bool(const QString& title, const QString& text, std::string_view language)> ok_cancel;
    std::function<bool(const QString& title, const QString& text, std::string_view language)> yes_no;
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
    std::function<std::optional<QString>(const QString& title, const QString& prompt, const QString& initial,
                                         std::string_view language)>
        ask_text;
};

// The status line text after a successful edit: fixed, or made from the
// operation's result.
using SuccessText = std::variant<QString, std::function<QString(const std::any&)>>;

// One core edit run as an edit job (see `WindowHost::edit`).
struct EditRequest {
    std::function<std::any()> operation;
    SuccessText success_text;
    // Selects the selectors the operation returned (a paste, a duplicate).
    bool select_result = false;
    std::function<void()> on_success;
    std::function<bool(std::exception_ptr)> on_error;
    // The edit renumbers whatever its result: the drafts keyed by paths go.
    bool structural = false;
};

// Whether `document` still holds the mission a host read at `revision` as
// `text`: the same revision (the text then is the same too), or steps that
// came back to the same text (an edit and its undo).
inline bool same_mission(const editor::Editor& document, std::uint64_t revision, const CompactText& text) {
    return document.revision() == revision || document.text() == text;
}

class WindowHost;

// Whether a flow dialog opened on `origin` still edits what it showed: its
// document is the open one in the same epoch and holds the same mission
// (`same_mission`).
bool dialog_current(const WindowHost& host, const flow_dialog::FlowOrigin& origin);

// What a host of a modal dialog gives its synchronous submit.
struct SubmitHost {
    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    CompactText expected_text;
    // The origin's revision when `expected_text` was read: while it is
    // unchanged the text is too, and the submit does not compare it.
    std::optional<std::uint64_t> expected_revision;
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
    // Raise every error of the edit again unchanged (`failure_text` is not
    // used).
    bool raise_unchanged = false;
    // The operation returns the selectors the list selects after its
    // refresh (a placed group).
    bool select_result = false;
};

// What changed since the views were last refreshed. The end of a job says
// what it changed; a part refreshes only what depends on a change.
struct Changes {
    // Another document (or none) is open, or everything is refreshed.
    bool document = false;
    // The mission text's revision moved (an edit, an undo, a redo).
    bool mission = false;
    // The text of another member (the dictionary, the map resources, a
    // locale's texts) changed.
    bool members = false;
    // The group list's selection.
    bool selection = false;
    // The user's settings.
    bool settings = false;
    // The installation folder read or the unit types harvested.
    bool installation = false;

    static Changes everything() { return {true, true, true, true, true, true}; }
    // The open document's state: another document, its mission or another
    // member (what the history list and every view of the mission follow).
    bool state() const { return document || mission || members; }
    bool any() const { return state() || selection || settings || installation; }
    Changes& operator|=(const Changes& other) {
        document = document || other.document;
        mission = mission || other.mission;
        members = members || other.members;
        selection = selection || other.selection;
        settings = settings || other.settings;
        installation = installation || other.installation;
        return *this;
    }
    bool operator==(const Changes&) const = default;
};

class WindowHost;

// The zone form's chooser as the hosts that act on the chosen zone reach it.
// The part that shows the zone form offers it (`WindowHost::set_zone_chooser`);
// the zone hosts read which zone is chosen and leave the zone the form shows
// after their edit.
class ZoneChooser {
public:
    // The zones the chooser lists, in its order (none without a mission or
    // while the zone table cannot be read).
    virtual const std::vector<zones::ZoneInfo>& chooser_zones() const = 0;
    // The English refusal that kept the zone table from being read; empty
    // when it was read.
    virtual const std::string& zones_error() const = 0;
    // The chooser; its current index is the chosen zone. Its `activated`
    // signal reaches the form first.
    virtual QComboBox* chooser() const = 0;
    // The place under the chooser row for the zone actions: an empty widget
    // with a vertical layout.
    virtual QWidget* actions_place() const = 0;
    // The zone the form shows at its next refresh: the zone of `selector`
    // when it is still there, else the zone at `fallback` (capped at the
    // last). Taken and cleared by that refresh; none clears it.
    virtual void set_zone_pending(std::optional<editor::Selector> selector, std::optional<std::size_t> fallback) = 0;
    virtual void clear_zone_pending() = 0;

protected:
    ~ZoneChooser() = default;
};

// The one enable rule of the controls that other hosts place on their own
// tabs and panels: the zone buttons, the group-add button, the weather
// panel's apply and revert, and the trigger tab's note. Every host that owns
// one of them asks `WindowHost::extension_controls()` in its
// `update_controls()` and applies its share, so the rule is decided here
// once.
struct ExtensionControls {
    // An `Editor` is open.
    bool document = false;
    // A job runs.
    bool busy = false;

    // The zone buttons (with their own reasons), the group-add button and
    // the weather panel's buttons may be on.
    bool available() const { return document && !busy; }
    // What the group-add button's hover text says.
    enum class Hint { busy, ready, no_editor };
    Hint hint() const { return busy ? Hint::busy : document ? Hint::ready : Hint::no_editor; }
    // The trigger tab shows its no-mission note and an empty view.
    bool trigger_empty() const { return !document; }
    bool operator==(const ExtensionControls&) const = default;
};

// A host of a window part: a tab, a panel, an inspector page, a command. The
// frame makes every part with the `WindowHost&` (one line in its list),
// then, in that order, calls `build` once after its own widgets and the group
// tab exist, `refresh` after every change, and `update_controls` whenever
// the controls follow the state (a job starting or ending).
class WindowPart {
public:
    WindowPart() = default;
    WindowPart(const WindowPart&) = delete;
    WindowPart& operator=(const WindowPart&) = delete;
    virtual ~WindowPart() = default;

    // Builds the part's widgets and attaches them (`WindowHost::place_tab`,
    // `set_command`, the group tab's attach points).
    virtual void build() {}
    // Refreshes what depends on `changes` (never called with none). While a
    // job runs the worker owns the editor: a part reads nothing of it then.
    virtual void refresh(const Changes& changes) { (void)changes; }
    // The enable rule of the part's controls.
    virtual void update_controls() {}
    // What the part's refresh after an edit reads of the new state, made by
    // the edit job's worker once the edit is done and before its result
    // comes back (none: nothing). Asked on the main thread when the job
    // starts; what it returns captures all it needs (the document, the
    // part's choices at that moment) and reads only the document. A part
    // keeps what it made where its refresh finds it by the new state, and
    // makes it itself when that state is not the one made for.
    virtual JobRunner::Preparation edit_preparation() { return {}; }
    // The part's sentence for the document row's notice line (empty: none);
    // read after its `update_controls`.
    virtual QString document_note() const { return {}; }
    // The window is closing (`closed()` is already true): stop timers and
    // threads, close own windows.
    virtual void shutdown() {}
};

// Makes one window part on the frame's interface: one line of the frame's
// list (`Quorvane::standard_parts`, window_parts.cpp) is `make_part<Host>`.
using PartMaker = std::function<std::unique_ptr<WindowPart>(WindowHost&)>;
template <class Part>
std::unique_ptr<WindowPart> make_part(WindowHost& host) {
    return std::make_unique<Part>(host);
}

// One theatre's terrain layer and its coastline and border lines (either may
// be none).
struct TerrainLayer {
    std::shared_ptr<const geo::TerrainGeo> geo;
    std::shared_ptr<const geo_lines::TerrainLines> lines;
};

// The terrains of the installation folder read last: the theatre names its
// terrains declare (none without a folder) and one theatre's layer. The
// new-mission dialog offers and draws them.
struct TerrainSource {
    std::function<std::vector<Text>()> theatres;
    std::function<TerrainLayer(const Text& theatre)> layer;
};

// The frame's commands that a part takes over. Until a part sets one, its
// widgets stay off with the hover text that this build does not offer it.
enum class FrameCommand {
    // The toolbar's "新規 / New", the start panel's "新規ミッション…", the
    // file menu's "新規 / New" and Ctrl+N.
    new_mission,
    // The file menu's "復旧ファイル…".
    recovery,
    // The file menu's map export.
    export_map,
    // The settings menu's online map (a check entry).
    online_map,
    // The settings menu's "起動時に更新を確認する" (a check entry).
    check_at_start,
    // The help menu's "更新を確認...".
    check_updates,
};

// Whether a frame command stays on while a job runs: the online map and the
// two update entries touch no document, so a job never turns them off.
constexpr bool on_during_jobs(FrameCommand command) {
    return command == FrameCommand::online_map || command == FrameCommand::check_at_start ||
           command == FrameCommand::check_updates;
}

// One step of the start-up: it runs when no job runs and calls `next` once
// however it ends.
using StartupStep = std::function<void(std::function<void()> next)>;

class GroupTab;
class RenumberConsent;

class WindowHost {
public:
    WindowHost() = default;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // --- the open document ---------------------------------------------------
    virtual const std::shared_ptr<editor::Editor>& editor() const = 0;
    // Raised whenever another `Editor` becomes the open document.
    virtual std::uint64_t document_epoch() const = 0;
    // Not closed, that same editor open and the epoch unchanged.
    virtual bool _document_current(const editor::Editor* document, std::uint64_t epoch) const = 0;
    // The status of the open document as last captured (none without one).
    virtual const std::optional<editor::EditorStatus>& document_status() const = 0;
    virtual bool effective_unsaved(const editor::Editor* document) const = 0;
    // Remembers the folder of a mission file just opened or saved, where the
    // file choosers start next (also in a later session).
    virtual void remember_mission_folder(const std::filesystem::path& file) = 0;
    // Whether the document is the one the new-mission flow built.
    virtual bool is_generated(const editor::Editor* document) const = 0;
    // The flow texts' language: the code given, else the generated
    // document's, else "ja".
    std::string _language(std::optional<std::string_view> code = std::nullopt) const { return language_of(code); }
    virtual void set_editor(std::shared_ptr<editor::Editor> next, bool generated = false,
                            std::optional<std::string> language = std::nullopt) = 0;

    // --- jobs, edits and the refresh -------------------------------------------
    virtual JobRunner& jobs() = 0;
    virtual const JobRunner& jobs() const = 0;
    bool busy() const { return jobs().busy(); }
    // The state the extension controls follow (see `ExtensionControls`).
    ExtensionControls extension_controls() const { return {editor() != nullptr, busy()}; }
    virtual bool closed() const = 0;
    // One core edit as an edit job: the drafts and the selection follow a
    // renumbering, the views refresh, the status line shows the success text.
    void edit(std::function<std::any()> operation, SuccessText success_text, bool select_result = false,
              std::function<void()> on_success = {}, std::function<bool(std::exception_ptr)> on_error = {},
              bool structural = false) {
        run_edit(EditRequest{std::move(operation), std::move(success_text), select_result, std::move(on_success),
                             std::move(on_error), structural});
    }
    // Rebuilds every view and selects `selection` (by default the current
    // selection).
    void refresh(std::optional<std::vector<editor::Selector>> selection = std::nullopt) {
        refresh_views(std::move(selection));
    }
    // Tells the views what changed outside a job (a setting written, the
    // selection): each part refreshes what depends on it.
    virtual void changed(const Changes& changes) = 0;
    // A modal dialog's synchronous submit: refuses with EditorError (the
    // busy text while a job runs, the stale text when the document moved on
    // or its mission text changed), else runs the operation as an edit job,
    // waits for it in a nested event loop and returns its result or raises.
    virtual std::any _submit(const SubmitHost& host, std::function<std::any()> operation) = 0;
    virtual void _check_current(const editor::Editor* origin, std::uint64_t epoch, const CompactText& expected_text,
                                const QString& busy_text, const QString& stale_text) const = 0;

    // --- the selection of the group list ---------------------------------------
    virtual std::vector<editor::Selector> selected() const = 0;
    virtual std::vector<editor::GroupInfo> selected_groups() const = 0;

    // --- questions through the hooks ---------------------------------------------
    virtual Hooks& hooks() = 0;
    // Runs a dialog call with the modal count raised, lowered however it ends.
    template <class Call>
    auto _modal_call(Call&& call) -> decltype(call());
    // The count of open modal dialogs: a flow that waits until the window is
    // free reads it, and a dialog that stays open across the event loop (a
    // download's progress) raises it while it is open and lowers it once.
    int& modal_dialogs() { return modal_count(); }
    // Each question opens over `over` when given (a window of the part's own
    // that asks, such as a non-modal dialog), else over the main window; the
    // hooks read it as `question_parent()` while they run.
    void show_error(const QString& title, const QString& text, QWidget* over = nullptr);
    void show_information(const QString& title, const QString& text, QWidget* over = nullptr);
    void show_warning(const QString& title, const QString& text, QWidget* over = nullptr);
    std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text, std::string_view language,
                                          QWidget* over = nullptr);
    bool ask_ok_cancel(const QString& title, const QString& text, std::string_view language, QWidget* over = nullptr);
    bool ask_yes_no(const QString& title, const QString& text, std::string_view language, QWidget* over = nullptr);
    // The window the question that runs now opens over.
    QWidget* question_parent() const { return question_over_ ? question_over_.data() : root(); }

    // --- the status and notice lines -------------------------------------------
    virtual widgets::TextVariable& status_line() = 0;
    virtual widgets::TextVariable& notice_line() = 0;

    // --- the frame's controls ------------------------------------------------------
    // A button enabled exactly while no job runs (unless marked unavailable
    // or narrowed by its host's own rule).
    virtual QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command,
                                bool accent = false) = 0;
    // A control this build does not offer: off for good, with a hover text
    // saying so.
    virtual void _mark_unavailable(QWidget* widget, const QString& what) = 0;
    virtual void update_controls() = 0;
    // Runs the command only with no job, no flow dialog and no modal dialog;
    // the key is consumed either way.
    virtual bool shortcut(const std::function<void()>& command) = 0;
    // A job, a flow dialog, a modal dialog or the close: keys and menus do
    // nothing.
    virtual bool blocked() const = 0;
    // A hover text for a widget, read from the callable each time.
    virtual void add_tooltip(QWidget* widget, std::function<QString()> text) = 0;
    // The top-level window, parent of dialogs and menus.
    virtual QWidget* root() const = 0;
    // The one open flow dialog (none when no flow dialog is open). An opener
    // stores its dialog here; the dialog's finish clears it. While it is set
    // the shortcuts, menus and openers of the window do nothing.
    virtual QWidget* flow_dialog() const = 0;
    virtual void set_flow_dialog(QWidget* dialog) = 0;
    // The zone form's chooser (none until a part offers it).
    virtual ZoneChooser* zone_chooser() const = 0;
    virtual void set_zone_chooser(ZoneChooser* chooser) = 0;
    // Undoes `_mark_unavailable`: the widget follows its enable rule again
    // and loses the not-offered hover text.
    virtual void _mark_available(QWidget* widget) = 0;

    // --- attach points ---------------------------------------------------------
    // Puts a part's page in the notebook under `title`: in the place of the
    // placeholder of that title ("日時・静的気象", "ゾーン", "ブリーフィング",
    // "トリガー"), else after the tabs there are.
    virtual void place_tab(const QString& title, QWidget* page) = 0;
    // Gives a frame command its action: its widgets follow the frame's enable
    // rule (on while no job runs) from now on. Returns the menu entry (a
    // check entry's state is the part's).
    virtual QAction* set_command(FrameCommand command, std::function<void()> run) = 0;
    // A step of the start-up, run (in the order added) before the saved
    // installation folder is read.
    virtual void add_startup_step(StartupStep step) = 0;
    // Something the start-up does at once, right after the settings are read
    // and ahead of every step (in the order added), whether a job runs or
    // not: what must not wait for the steps' jobs.
    virtual void add_startup_action(std::function<void()> action) = 0;
    // A notice shown on the status line when the start-up steps are done,
    // before those the start-up adds itself (the settings file's).
    virtual void add_startup_notice(const QString& notice) = 0;
    // A panel's place inside another part's page (the weather card of the
    // tab "日時・静的気象" is "雲・霧・砂塵など"): the part that shows the
    // place registers its placeholder under a title; `place_panel` puts a
    // part's panel there, in the placeholder's place in its layout (the
    // placeholder goes). A panel given before its place exists waits for it;
    // a later panel for the same place takes the earlier one's.
    virtual void add_panel_place(const QString& title, QWidget* placeholder) = 0;
    virtual void place_panel(const QString& title, QWidget* panel) = 0;
    // The group tab's attach points (its buttons' commands, inspector pages
    // and the map's place): see group_tab.hpp.
    virtual GroupTab& group_tab() = 0;
    // The unapplied inputs of the detail forms and the consent before a
    // renumbering.
    virtual RenumberConsent& consent() = 0;

    // --- settings, the installation, the update --------------------------------
    virtual const settings::UserSettings& user_settings() const = 0;
    // Changes the session's settings and saves them (without a store nothing
    // is kept), then tells the parts (`Changes::settings`).
    virtual void _remember_settings(const std::function<void(settings::UserSettings&)>& change) = 0;
    // Where the settings live; none when the window keeps no settings.
    virtual const settings::SettingsStore* settings_store() const = 0;
    // The installation folder read last, and its catalog.
    virtual const std::optional<std::filesystem::path>& install_path() const = 0;
    virtual const std::optional<catalog::InstallCatalog>& install_catalog() const = 0;
    // How many times an installation folder was read in this window, the
    // same folder chosen again included: what a part read from the
    // installation before the last read is not to be kept.
    virtual std::uint64_t install_reads() const = 0;
    // The unit types harvested last.
    virtual const std::optional<catalog::TypeCatalog>& type_catalog() const = 0;
    // The installation's terrains. Until a part (the map's, which caches its
    // reads) sets a source, each call reads the installation folder anew.
    virtual TerrainSource terrain_source() const = 0;
    virtual void set_terrain_source(TerrainSource source) = 0;
    // The route script risks acknowledged in this window (forgotten when
    // another document opens).
    virtual settings::RouteAcknowledgements& route_acknowledgements() = 0;
    // Where recovery copies are kept; none when the window keeps none.
    virtual std::shared_ptr<const recovery::RecoveryStore> recovery_store() const = 0;
    // The leave flow: unapplied drafts, then the save question for unsaved
    // work; runs `continuation` when the user chose to go on.
    virtual bool confirm_leave(std::function<void()> continuation) = 0;
    // Closes the window to apply an update: the leave flow, then the helper
    // `start_helper` starts; the window closes when it answers true.
    virtual bool close_for_update(const std::function<bool()>& start_helper) = 0;

protected:
    ~WindowHost() = default;
    // The `over` of the question that runs (restored when it ends).
    QPointer<QWidget> question_over_;
    virtual int& modal_count() = 0;
    virtual std::string language_of(std::optional<std::string_view> code) const = 0;
    virtual void run_edit(EditRequest request) = 0;
    virtual void refresh_views(std::optional<std::vector<editor::Selector>> selection) = 0;
};

template <class Call>
auto WindowHost::_modal_call(Call&& call) -> decltype(call()) {
    struct Raised {
        int& count;
        explicit Raised(int& c) : count(c) { ++count; }
        ~Raised() { --count; }
    } raised(modal_count());
    return call();
}

}  // namespace quorvane::gui
