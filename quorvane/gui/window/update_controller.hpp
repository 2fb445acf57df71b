// The update flow on the main window: the Help menu's "更新を確認...", the
// Settings menu's start-up check item, the quiet start-up check, the offer
// of a newer version, the download with its progress dialog, the staging,
// the question before the restart and the close for the update; at the next
// start, the report of how the update ended and the clean-up after it.
//
// Threads. The network and file work (check, download, staging, start-up
// clean-up) runs on short-lived threads ("update-worker", and
// "update-download" for the download) that never touch Qt; each hands its
// outcome to the main thread through a queue of its own, polled every 80 ms.
// Everything a worker uses it owns or shares (the outcome, the progress
// queue, the cancel flag), so a late outcome is dropped without reaching a
// destroyed window. When the window closes, the check and the download are
// cancelled and the workers get a bounded wait; one still running then is
// let go and the program ends without the destructors of statics
// (`exit_if_update_work_abandoned`).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/core/update/updater.hpp"
#include "quorvane/core/update/updater_helper.hpp"
#include "quorvane/core/update/updater_stage.hpp"
#include "quorvane/gui/dialogs/update_dialogs.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QAction;

namespace quorvane::gui {

inline constexpr int UPDATE_POLL_MS = 80;
inline constexpr int FREE_POLL_MS = 500;
inline constexpr int STARTUP_DELAY_MS = 1500;
// At close: how long the window waits for the cancelled update work.
inline constexpr int UPDATE_SHUTDOWN_MS = 5000;
inline constexpr std::string_view UPDATE_WORKER = "update-worker";
inline constexpr std::string_view UPDATE_DOWNLOAD = "update-download";

enum class UpdateState { idle, checking, offering, downloading, staging, ready, closing };
// "idle", "checking", "offering", "downloading", "staging", "ready" or "closing".
std::string_view to_text(UpdateState state);

// What shows the flow's dialogs. The default shows them on the window; a
// caller (a test, the update self-check) may put another in its place.
class UpdatePrompter {
public:
    virtual ~UpdatePrompter() = default;
    // The offer dialog; `support` is the reason this copy cannot be replaced
    // in place (empty when it can).
    virtual update_dialogs::OfferAnswer offer(const updater::CheckResult& result, bool manual,
                                              const QString& support) = 0;
    // Nothing newer than `version` (the running one).
    virtual void latest(const QString& version) = 0;
    // An error box: the failed text, an empty line, the message.
    virtual void error(const QString& message) = 0;
    virtual void warning(const QString& title, const QString& message) = 0;
    // Opens the progress display of the download of `release`.
    virtual std::shared_ptr<update_dialogs::ProgressView> progress(const updater::Release& release,
                                                                   std::shared_ptr<std::atomic<bool>> cancel) = 0;
    // The question before the restart; true for OK.
    virtual bool confirm_restart(const QString& version) = 0;
};

// The dialogs on the window: boxes through its hooks and the offer through
// `_modal_call`, so the window counts them as modal; the progress dialog
// counts itself.
class WindowPrompter : public UpdatePrompter {
public:
    explicit WindowPrompter(WindowHost& host) : host_(host) {}
    update_dialogs::OfferAnswer offer(const updater::CheckResult& result, bool manual, const QString& support) override;
    void latest(const QString& version) override;
    void error(const QString& message) override;
    void warning(const QString& title, const QString& message) override;
    std::shared_ptr<update_dialogs::ProgressView> progress(const updater::Release& release,
                                                           std::shared_ptr<std::atomic<bool>> cancel) override;
    bool confirm_restart(const QString& version) override;

    // The offer dialog as the window would show it (not yet run).
    update_dialogs::OfferDialog* make_offer(const updater::CheckResult& result, bool manual, const QString& support);
    // The progress dialog as the window shows it (shown, counted as modal).
    update_dialogs::ProgressDialog* make_progress(const updater::Release& release,
                                                  std::shared_ptr<std::atomic<bool>> cancel);

private:
    WindowHost& host_;
};

// The progress display of the real dialog; closing it (or the dialog going
// with the window) makes later calls do nothing.
class DialogProgress : public update_dialogs::ProgressView {
public:
    explicit DialogProgress(update_dialogs::ProgressDialog* dialog) : dialog_(dialog) {}
    void update(std::int64_t received, std::int64_t total) override;
    void close() override;
    update_dialogs::ProgressDialog* dialog() const { return dialog_.data(); }

private:
    QPointer<update_dialogs::ProgressDialog> dialog_;
};

// The operations of the flow; each defaults to the updater's own and may be
// put in place of it (tests, the update self-check). The worker operations
// (check, download, stage, discard_download, take_result, cleanup) run on
// worker threads and touch no Qt object.
struct UpdateOperations {
    std::function<updater::UpdateSource()> resolve_source;
    std::function<updater::CheckResult(const updater::UpdateSource& source, const std::atomic<bool>* cancel)> check;
    std::function<std::filesystem::path(const updater::Release& release, const updater::UpdateSource& source,
                                        const updater::Progress& progress, const std::atomic<bool>* cancel)>
        download;
    std::function<void(const std::optional<std::filesystem::path>& path)> discard_download;
    std::function<std::optional<std::filesystem::path>()> install_folder;
    std::function<std::string(const std::optional<std::filesystem::path>& folder)> apply_support;
    std::function<updater::StagedUpdate(const std::filesystem::path& zip, const updater::Release& release,
                                        const std::filesystem::path& folder)>
        stage;
    std::function<void(const std::optional<updater::StagedUpdate>& staged)> discard_stage;
    std::function<std::int64_t(const updater::StagedUpdate& staged, const std::filesystem::path& folder)> start_helper;
    std::function<std::optional<nlohmann::json>()> take_result;
    std::function<updater::CleanupReport(const std::filesystem::path& folder, std::int64_t wait_pid)> cleanup;
    std::function<void(std::string_view message)> log;
    std::function<updater::Clock::time_point()> now;

    static UpdateOperations defaults();
};

class UpdateController : public QObject, public WindowPart {
public:
    explicit UpdateController(WindowHost& host);
    ~UpdateController() override;

    // Gives the Help menu's entry and the Settings menu's check item their
    // commands and adds the start-up step (the start-up after a delay).
    void build() override;
    // The window closes: the check and the download are cancelled, the
    // workers get their bounded wait, polls and waits stop.
    void shutdown() override;

    // The start-up step: the previous update's report and clean-up when the
    // program runs from an install folder, and the check when it is due.
    void startup();
    // The start-up step is not scheduled (the update self-check).
    void skip_startup() { startup_skipped_ = true; }
    // The Help menu's command.
    void manual_check();
    // The check item's command.
    void set_startup_check(bool enabled);
    // Closes the window for the update (the leave flow, then the helper);
    // returns whether the leave flow went on.
    bool apply(const updater::StagedUpdate& staged, const std::filesystem::path& folder);
    // Runs `callback` once no job runs and no modal dialog is open (looked at
    // again every 500 ms); dropped once the window has closed.
    void _when_free(std::function<void()> callback);

    UpdateState state() const { return state_; }
    UpdatePrompter& prompter() { return *prompter_; }
    void set_prompter(std::shared_ptr<UpdatePrompter> prompter) { prompter_ = std::move(prompter); }
    UpdateOperations& operations() { return ops_; }
    // The helper start, replaceable after the controller is made.
    std::function<std::int64_t(const updater::StagedUpdate&, const std::filesystem::path&)>& _start_helper() {
        return ops_.start_helper;
    }
    QAction* check_entry() const { return check_entry_; }
    QAction* startup_entry() const { return startup_entry_; }
    // Update work still running on a worker thread.
    int workers_running() const;

private:
    struct Workers;
    void _run(std::string_view thread_name, std::function<std::any()> work, std::function<void(std::any)> done,
              std::function<void(std::exception_ptr)> failed, std::function<void()> tick = {});
    void _status(const QString& text);
    void _begin_check(bool manual);
    void _check_failed(bool manual, std::exception_ptr error);
    void _check_done(bool manual, const updater::CheckResult& result);
    void _offer(const updater::CheckResult& result, bool manual);
    void _download(const updater::Release& release, const std::filesystem::path& folder);
    void _stage(const std::filesystem::path& zip, const updater::Release& release, const std::filesystem::path& folder);
    void _confirm(const updater::StagedUpdate& staged, const std::filesystem::path& folder);
    bool _start(const updater::StagedUpdate& staged, const std::filesystem::path& folder);
    void _report_previous(const std::optional<nlohmann::json>& result, const updater::CleanupReport& report,
                          const std::filesystem::path& folder);
    void _log(const std::string& message);

    WindowHost& host_;
    std::shared_ptr<UpdatePrompter> prompter_;
    UpdateOperations ops_;
    UpdateState state_ = UpdateState::idle;
    std::optional<updater::UpdateSource> source_;
    std::shared_ptr<Workers> workers_;
    // Set when the window closes: ends a check or a download under way.
    std::shared_ptr<std::atomic<bool>> closing_;
    std::shared_ptr<std::atomic<bool>> download_cancel_;
    QAction* check_entry_ = nullptr;
    QAction* startup_entry_ = nullptr;
    bool startup_skipped_ = false;
};

// True once update work was let go at close while it still ran: the process
// must then end without running the destructors of statics.
bool update_work_abandoned();
// The end of a program whose window has closed: when update work was let go,
// flushes the standard streams and ends the process at once with `code`;
// otherwise returns.
void exit_if_update_work_abandoned(int code);

}  // namespace quorvane::gui
