// What a host of the main window may use of it: the one narrow interface
// between the frame and the objects that own a tab, a flow or a consent.
//
// A host is handed a `WindowHost&` when the frame makes it; it reaches the
// open document, the job runner, the edit job, the refresh, the selection,
// the questions, the status and notice lines and the frame's controls only
// through here, never through another host's members. The frame `Quorvane`
// implements it.
//
// Threads: everything here runs on the main thread. While a job runs its
// worker owns the open `Editor`: a host then reads only `document_status()`.
#pragma once

#include <QString>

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

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/job_runner.hpp"

class QPushButton;
class QWidget;

namespace quorvane::gui {

// The replaceable questions and choosers. Each question takes the language
// of the flow that asks ("ja" or "en"), which names its buttons.
struct Hooks {
    std::function<void(const QString& title, const QString& text)> error;
    std::function<void(const QString& title, const QString& text)> information;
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

    // --- the selection of the group list ---------------------------------------
    virtual std::vector<editor::Selector> selected() const = 0;
    virtual std::vector<editor::GroupInfo> selected_groups() const = 0;

    // --- questions through the hooks ---------------------------------------------
    virtual Hooks& hooks() = 0;
    // Runs a dialog call with the modal count raised, lowered however it ends.
    template <class Call>
    auto _modal_call(Call&& call) -> decltype(call());
    void show_error(const QString& title, const QString& text);
    void show_information(const QString& title, const QString& text);
    std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text, std::string_view language);
    bool ask_ok_cancel(const QString& title, const QString& text, std::string_view language);
    bool ask_yes_no(const QString& title, const QString& text, std::string_view language);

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

protected:
    ~WindowHost() = default;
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
