/*
 * Runs the program's self-update from check to restart, and on the next start reports how the last
 * replacement went. Slow work runs on detached threads started by _run(), and a timer on the
 * window's thread polls for the outcome and calls the next step, so the steps change the
 * controller's state and widgets there alone. A check leads to an offer, a download, staging, a
 * restart question and the start of a helper as the window closes. state_ keeps a second check
 * from starting meanwhile. Questions wait through _when_free() until no job or modal dialog is in
 * the way. shutdown() must run at the close, as the destructor waits for no worker.
 */
#include "quorvane/gui/window/update_controller.hpp"

#include <QAction>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/version.hpp"
#include "quorvane/gui/window/job_runner.hpp"
#include "quorvane/gui/window/window_texts.hpp"

namespace quorvane::gui {

namespace fs = std::filesystem;
using update_dialogs::OfferAnswer;
using update_dialogs::update_text;

namespace {

// Set by shutdown() when a worker outlasted the wait, and not cleared again. It stands outside the
// controller so that it can still be read at the end of the program, when the controller may be
// gone.
std::atomic<bool> work_abandoned{false};

QString update_qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// The English detail and the Japanese message of an error of the flow.
struct Fault {
    // Used for the log of a failed clean-up; the other failure paths log the detail alone.
    std::string kind;
    std::string detail;
    std::string message;
    // Lets _download tell the user's own cancel, which gets a status text, from a failure, which
    // gets an error box.
    bool cancelled = false;
};

// Rethrows the stored exception to sort it by type. The first handler that matches wins, so the
// specific types have to stand ahead of std::exception, which would otherwise take a
// filesystem_error as a plain "Error".
Fault fault_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const updater::UpdateCancelled& e) {
        return {"UpdateCancelled", e.detail(), e.message(), true};
    } catch (const updater::UpdateError& e) {
        // An error without a message of its own shows its detail, so that the error box is not
        // left without a reason.
        return {"UpdateError", e.detail(), e.message().empty() ? std::string(e.detail()) : e.message(), false};
    } catch (const platform::OSError& e) {
        return {"OSError", e.what(), e.what(), false};
    } catch (const std::filesystem::filesystem_error& e) {
        return {"OSError", e.what(), e.what(), false};
    } catch (const std::exception& e) {
        return {"Error", e.what(), e.what(), false};
    } catch (...) {
        return {"Error", "unknown fault", "unknown fault", false};
    }
}

// Joins the quoted items with a comma and a space inside brackets; an empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + quoted::quote_text(items[i]);
    return out + "]";
}

}  // namespace

std::string_view to_text(UpdateState state) {
    switch (state) {
        case UpdateState::idle: return "idle";
        case UpdateState::checking: return "checking";
        case UpdateState::offering: return "offering";
        case UpdateState::downloading: return "downloading";
        case UpdateState::staging: return "staging";
        case UpdateState::ready: return "ready";
        case UpdateState::closing: return "closing";
    }
    // Reached just for a value outside the enumerators, such as one made by a cast.
    return "idle";
}

bool update_work_abandoned() { return work_abandoned; }

// Does nothing after a normal shutdown. With a worker still running, an ordinary exit would
// destroy static objects that the thread may be using; _Exit skips those destructors. It also need
// not flush the C streams, hence the fflush before it.
void exit_if_update_work_abandoned(int code) {
    if (!work_abandoned) return;
    std::fflush(nullptr);
    std::_Exit(code);
}

// ---------------------------------------------------------------------------
// The prompter on the window

update_dialogs::OfferDialog* WindowPrompter::make_offer(const updater::CheckResult& result, bool manual,
                                                        const QString& support) {
    return new update_dialogs::OfferDialog(host_.root(), result, manual, support);
}

OfferAnswer WindowPrompter::offer(const updater::CheckResult& result, bool manual, const QString& support) {
    update_dialogs::OfferDialog* dialog = make_offer(result, manual, support);
    return host_._modal_call([dialog] { return dialog->run(); });
}

void WindowPrompter::latest(const QString& version) {
    host_.show_information(update_text("title"), update_text("latest", {{"version", version}}));
}

// A result file's message can be long: a box shows at most
// ERROR_TEXT_LIMIT characters of it.
void WindowPrompter::error(const QString& message) {
    host_.show_error(update_text("title"),
                     update_text("failed") + QStringLiteral("\n\n") + cut_text(message, ERROR_TEXT_LIMIT));
}

void WindowPrompter::warning(const QString& title, const QString& message) {
    host_.show_warning(title, cut_text(message, ERROR_TEXT_LIMIT));
}

update_dialogs::ProgressDialog* WindowPrompter::make_progress(const updater::Release& release,
                                                              std::shared_ptr<std::atomic<bool>> cancel) {
    // The two callables hold the host and not the prompter, so they do not depend on how long the
    // prompter lives. They move the host's modal count, and while that count is above zero
    // _when_free() holds back its callbacks.
    WindowHost* host = &host_;
    auto* dialog = new update_dialogs::ProgressDialog(
        host_.root(), release, std::move(cancel), [host] { ++host->modal_dialogs(); },
        [host] { --host->modal_dialogs(); });
    dialog->present();
    return dialog;
}

std::shared_ptr<update_dialogs::ProgressView> WindowPrompter::progress(const updater::Release& release,
                                                                       std::shared_ptr<std::atomic<bool>> cancel) {
    return std::make_shared<DialogProgress>(make_progress(release, std::move(cancel)));
}

bool WindowPrompter::confirm_restart(const QString& version) {
    return host_.ask_ok_cancel(update_text("ready_title"), update_text("ready", {{"version", version}}), "ja");
}

void DialogProgress::update(std::int64_t received, std::int64_t total) {
    // A late progress report after close() finds the pointer null and is dropped.
    if (!dialog_.isNull()) dialog_->update(received, total);
}

void DialogProgress::close() {
    if (!dialog_.isNull()) dialog_->close_dialog();
    dialog_ = nullptr;
}

// ---------------------------------------------------------------------------
// The operations

UpdateOperations UpdateOperations::defaults() {
    // The jobs copy the callables they need out of ops_ before their thread starts, so a worker
    // does not reach into the controller. What is put here for check, download, stage,
    // discard_download, take_result and cleanup therefore runs on a worker thread and must not
    // touch widgets.
    UpdateOperations ops;
    ops.resolve_source = [] { return updater::resolve_source(); };
    ops.check = [](const updater::UpdateSource& source, const std::atomic<bool>* cancel) {
        return updater::check(source, VERSION, nullptr, cancel);
    };
    ops.download = [](const updater::Release& release, const updater::UpdateSource& source,
                      const updater::Progress& progress, const std::atomic<bool>* cancel) {
        return updater::download(release, source, progress, cancel);
    };
    ops.discard_download = [](const std::optional<fs::path>& path) { updater::discard_download(path); };
    ops.install_folder = [] { return updater::install_folder(); };
    // The text returned is the reason why an update cannot be installed here. An empty text means
    // that it can, and _offer() goes on to the download in that case alone.
    ops.apply_support = [](const std::optional<fs::path>& folder) {
        return updater::apply_support(folder, updater::running_packaged());
    };
    ops.stage = [](const fs::path& zip, const updater::Release& release, const fs::path& folder) {
        return updater::stage(zip, release, folder);
    };
    ops.discard_stage = [](const std::optional<updater::StagedUpdate>& staged) { updater::discard_stage(staged); };
    ops.start_helper = [](const updater::StagedUpdate& staged, const fs::path& folder) {
        return updater::start_helper(staged, folder);
    };
    ops.take_result = [] { return updater::take_result(); };
    ops.cleanup = [](const fs::path& folder, std::int64_t wait_pid) { return updater::cleanup(folder, wait_pid); };
    ops.log = [](std::string_view message) { updater::log(message); };
    ops.now = [] { return updater::Clock::now(); };
    return ops;
}

// ---------------------------------------------------------------------------
// Worker threads

// The running workers, shared with each of them: the close waits on it.
struct UpdateController::Workers {
    std::mutex mutex;
    std::condition_variable ended;
    // Raised by _run() before the thread exists and lowered by the worker as its last step, both
    // under the mutex.
    int running = 0;
};

namespace {

// One worker's outcome, shared by the worker and the poll.
struct Outcome {
    std::mutex mutex;
    // Set together with value and error under the mutex. The poll reads those two after it has
    // seen this flag true.
    bool ready = false;
    std::any value;
    std::exception_ptr error;
};

// The download's latest progress, shared by the download and the poll.
struct ProgressQueue {
    std::mutex mutex;
    // Holds the newest report and overwrites an unread one: if (10, 100) and (20, 100) arrive
    // between two polls, the view is given just (20, 100).
    std::optional<std::pair<std::int64_t, std::int64_t>> last;
    std::optional<std::pair<std::int64_t, std::int64_t>> take() {
        const std::lock_guard<std::mutex> guard(mutex);
        // Leaves the slot empty, so a poll without new progress gets nothing and the view is not
        // updated for it.
        return std::exchange(last, std::nullopt);
    }
};

}  // namespace

UpdateController::UpdateController(WindowHost& host)
    : host_(host),
      prompter_(std::make_shared<WindowPrompter>(host)),
      ops_(UpdateOperations::defaults()),
      workers_(std::make_shared<Workers>()),
      closing_(std::make_shared<std::atomic<bool>>(false)) {}

// Deletes the poll timers, which are children of the controller, so no done or failed callback
// comes after it. Detached workers may go on, because they own shares of their outcome and of the
// worker count.
UpdateController::~UpdateController() = default;

int UpdateController::workers_running() const {
    const std::lock_guard<std::mutex> guard(workers_->mutex);
    return workers_->running;
}

// Runs work on its own thread and hands its result to done, or its exception to failed, on the
// thread that called _run(). The worker leaves the outcome in a shared record, and a timer looks
// there every UPDATE_POLL_MS. The optional tick runs on each of those polls. The callbacks may use
// widgets and the controller; work must not, since it can outlive both.
void UpdateController::_run(std::string_view thread_name, std::function<std::any()> work,
                            std::function<void(std::any)> done, std::function<void(std::exception_ptr)> failed,
                            std::function<void()> tick) {
    auto outcome = std::make_shared<Outcome>();
    {
        const std::lock_guard<std::mutex> guard(workers_->mutex);
        // Counted before the thread starts, so that a shutdown() right after this call cannot see
        // zero and skip the wait.
        ++workers_->running;
    }
    try {
        // The worker captures shares and copies but not the controller, which may be destroyed
        // while it runs.
        std::thread([outcome, workers = workers_, work = std::move(work), name = std::string(thread_name)] {
            platform::set_thread_name(name);
            std::any value;
            std::exception_ptr error;
            // An exception that left the thread function would end the program through
            // std::terminate, so it is carried over to the poll instead.
            try {
                value = work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> guard(outcome->mutex);
                outcome->value = std::move(value);
                outcome->error = error;
                outcome->ready = true;
            }
            // The count goes down after the outcome is published, so a count of zero means that
            // the results are in place. The worker's own share of the record keeps the mutex and
            // the condition alive here even if the controller is gone.
            const std::lock_guard<std::mutex> guard(workers->mutex);
            --workers->running;
            workers->ended.notify_all();
        }).detach();
    } catch (...) {
        {
            // No thread came to be, so nobody else would take the count back and shutdown() would
            // wait its full time for nothing.
            const std::lock_guard<std::mutex> guard(workers_->mutex);
            --workers_->running;
        }
        // This call comes before _run() returns, unlike the usual one from the timer. Callers
        // therefore set their state before they call _run(); set afterwards, it would overwrite
        // the idle state that failed has put back.
        failed(std::current_exception());
        return;
    }
    auto* poll = new QTimer(this);
    poll->setInterval(UPDATE_POLL_MS);
    connect(poll, &QTimer::timeout, this,
            [this, poll, outcome, done = std::move(done), failed = std::move(failed), tick = std::move(tick)] {
                // After the window has closed neither done nor failed is called, and the outcome
                // is dropped.
                if (host_.closed()) {
                    poll->stop();
                    poll->deleteLater();
                    return;
                }
                // Runs before the outcome is looked at, so progress is shown while the work is
                // still going on.
                if (tick) tick();
                std::any value;
                std::exception_ptr error;
                {
                    const std::lock_guard<std::mutex> guard(outcome->mutex);
                    if (!outcome->ready) return;
                    value = std::move(outcome->value);
                    error = outcome->error;
                }
                // Stopped before the callbacks, because they may open a modal dialog. Its nested
                // event loop would let a running timer fire again and deliver the same outcome
                // twice.
                poll->stop();
                poll->deleteLater();
                if (error) {
                    failed(error);
                } else {
                    done(std::move(value));
                }
            });
    poll->start();
}

// Asks the check and the download to stop through their flags, then blocks until the workers have
// ended or UPDATE_SHUTDOWN_MS has passed. Staging and clean-up take no flag, so for them this is a
// plain wait.
void UpdateController::shutdown() {
    *closing_ = true;
    // The pointer is set just while a download runs; its callbacks reset it.
    if (download_cancel_) *download_cancel_ = true;
    std::unique_lock<std::mutex> guard(workers_->mutex);
    // The condition is tested before the wait as well, so with no worker running this returns at
    // once.
    const bool ended = workers_->ended.wait_for(guard, std::chrono::milliseconds(UPDATE_SHUTDOWN_MS),
                                                [this] { return workers_->running == 0; });
    if (!ended) work_abandoned = true;
}

// ---------------------------------------------------------------------------
// Menus, start-up and the window's state

void UpdateController::build() {
    check_entry_ = host_.set_command(FrameCommand::check_updates, [this] { manual_check(); });
    startup_entry_ = host_.set_command(FrameCommand::check_at_start, [this] {
        set_startup_check(startup_entry_ != nullptr && startup_entry_->isChecked());
    });
    if (startup_entry_ != nullptr) startup_entry_->setChecked(host_.user_settings().update_check_on_startup);
    // Counted from the start, not from the end of the start-up's jobs.
    host_.add_startup_action([this] {
        // startup_skipped_ is read when the start-up action runs, not when it is registered, so it
        // can still be set after build(). With the controller as the timer's context, a destroyed
        // controller gets no call.
        if (!startup_skipped_) QTimer::singleShot(STARTUP_DELAY_MS, this, [this] { startup(); });
    });
}

void UpdateController::_status(const QString& text) {
    if (!host_.closed()) host_.status_line().set(text);
}

void UpdateController::_log(const std::string& message) {
    if (ops_.log) ops_.log(message);
}

// Runs the callback at once, inside this call, if the window is free; otherwise it tries again
// every FREE_POLL_MS. When the window closes first, the callback is dropped without a word, so it
// must not be the sole place where something necessary is done.
void UpdateController::_when_free(std::function<void()> callback) {
    if (host_.closed()) return;
    if (host_.busy() || host_.modal_dialogs() > 0) {
        QTimer::singleShot(FREE_POLL_MS, this, [this, callback = std::move(callback)]() mutable {
            _when_free(std::move(callback));
        });
        return;
    }
    callback();
}

// Starts up to two independent jobs: the clean-up after an earlier update and, if one is due, a
// quiet check. The clean-up does not touch state_, so both can run side by side.
void UpdateController::startup() {
    if (host_.closed()) return;
    const settings::UserSettings& settings = host_.user_settings();
    if (startup_entry_ != nullptr) startup_entry_->setChecked(settings.update_check_on_startup);
    const bool due =
        updater::startup_check_due(settings.update_check_on_startup, settings.update_last_check_utc, ops_.now());
    if (const std::optional<fs::path> folder = ops_.install_folder()) {
        using Previous = std::pair<std::optional<nlohmann::json>, updater::CleanupReport>;
        _run(
            UPDATE_WORKER,
            [take = ops_.take_result, clean = ops_.cleanup, folder = *folder]() -> std::any {
                // Taken before the clean-up, because the result names the helper process that the
                // clean-up has to wait for.
                std::optional<nlohmann::json> result = take();
                std::int64_t pid = 0;
                if (result) {
                    // A missing or non-integer id leaves pid at 0, and the result is then not read
                    // a second time. On JSON that is not an object, find() gives end().
                    const auto found = result->find("helper_pid");
                    if (found != result->end() && found->is_number_integer()) pid = found->get<std::int64_t>();
                }
                updater::CleanupReport report = clean(folder, pid);
                // The helper has had the clean-up's wait to finish: what it
                // wrote after the result was taken (its outcome after the
                // "unfinished" it left while it worked, or the result again
                // with the id of this program) replaces it.
                if (pid != 0) {
                    if (std::optional<nlohmann::json> later = take()) result = std::move(later);
                }
                return Previous{std::move(result), std::move(report)};
            },
            [this, folder = *folder](std::any value) {
                const auto& previous = std::any_cast<const Previous&>(value);
                _report_previous(previous.first, previous.second, folder);
            },
            [this](std::exception_ptr error) {
                const Fault fault = fault_of(error);
                // A failed clean-up goes to the log alone, as the user asked for nothing here.
                _log("cleanup failed: " + fault.kind + ": " + fault.detail);
            });
    }
    if (due) _begin_check(false);
}

// Tells the user of one outcome at most, tested in this order: undone, broken off, applied,
// failed. An "applied" result for a version other than the running one matches none of them and
// shows nothing. The texts are built here and captured by value, because the references passed in
// are gone by the time a delayed callback runs.
void UpdateController::_report_previous(const std::optional<nlohmann::json>& result,
                                        const updater::CleanupReport& report, const fs::path& folder) {
    if (!report.removed.empty() || !report.kept.empty()) {
        std::string kept = "[";
        for (std::size_t i = 0; i < report.kept.size(); ++i) {
            kept += (i > 0 ? ", " : "") + std::string("(") + quoted::quote_text(report.kept[i].first) + ", " +
                    quoted::quote_text(report.kept[i].second) + ")";
        }
        kept += "]";
        _log("cleanup removed " + quoted_list(report.removed) + " kept " + kept);
    }
    if (!report.undone.empty()) {
        // A replacement that ended halfway was undone: the install holds
        // the version it had before, whatever the result says.
        _log("cleanup undid the unfinished replacement of " + quoted_list(report.undone));
        _when_free([this] { prompter_->warning(update_text("apply_failed_title"), update_text("unfinished_intact")); });
        return;
    }
    if (!result || !result->is_object()) return;
    // The null default makes a missing "state" fail the string test just like one of the wrong
    // type; both give an empty state.
    const std::string state = result->value("state", nlohmann::json()).is_string() ? (*result)["state"].get<std::string>() : "";
    const nlohmann::json to = result->value("to", nlohmann::json());
    const bool to_running = to.is_string() && to.get<std::string>() == VERSION;
    // The first backup folder kept whole because the install does not check
    // out, and the first kept for what is not in its list.
    std::optional<std::string> whole, kept;
    for (const auto& [name, reason] : report.kept) {
        if (!name.starts_with(updater::BACKUP_PREFIX)) continue;
        // Each slot keeps the first name found for it, and later folders of the same kind are
        // passed over.
        std::optional<std::string>& slot = reason.starts_with(updater::BACKUP_KEPT_WHOLE) ? whole : kept;
        if (!slot) slot = name;
    }
    const auto where = [&folder](const std::string& name) {
        // Goes through UTF-16 because a path built from a narrow string is read in the system's
        // code page on Windows, which would spoil names outside it.
        return QString::fromStdU16String((folder / QString::fromStdString(name).toStdU16String()).u16string());
    };
    // With "unfinished", the running version as target and no folder kept whole, this test is
    // false and the next one reports the update as applied. A folder kept whole, or another
    // running version, brings the warning.
    if (state == "unfinished" && (whole || !to_running)) {
        // The helper ended in the middle of the replacement.
        const QString shown = whole ? update_text("unfinished", {{"path", where(*whole)}})
                                    : update_text("unfinished_intact");
        _when_free([this, shown] { prompter_->warning(update_text("apply_failed_title"), shown); });
        return;
    }
    if ((state == "applied" || state == "unfinished") && to_running) {
        // An unfinished replacement whose new files all check out is whole.
        QString text = update_text("applied", {{"version", update_qs(std::string(VERSION))}});
        if (whole) {
            text += QLatin1Char(' ') + update_text("kept_whole", {{"path", where(*whole)}});
        } else if (kept) {
            text += QLatin1Char(' ') + update_text("kept", {{"name", update_qs(*kept)}});
        }
        _when_free([this, text] { _status(text); });
        return;
    }
    if (state == "failed" || state == "rolled_back") {
        const nlohmann::json message = result->value("message", nlohmann::json());
        const QString shown = message.is_string() && !message.get<std::string>().empty()
                                  ? update_qs(message.get<std::string>())
                                  : update_text("failed");
        _when_free([this, shown] { prompter_->warning(update_text("apply_failed_title"), shown); });
    }
}

void UpdateController::set_startup_check(bool enabled) {
    _status(update_text(enabled ? "startup_on" : "startup_off"));
    // Compared first because the menu command arrives with the entry already switched, while
    // another caller may need it brought into line.
    if (startup_entry_ != nullptr && startup_entry_->isChecked() != enabled) startup_entry_->setChecked(enabled);
    host_._remember_settings([enabled](settings::UserSettings& s) { s.update_check_on_startup = enabled; });
}

// ---------------------------------------------------------------------------
// The check

void UpdateController::manual_check() {
    if (host_.closed()) return;
    if (state_ != UpdateState::idle) {
        _status(update_text("busy"));
        return;
    }
    _begin_check(true);
}

void UpdateController::_begin_check(bool manual) {
    // A start-up check that meets a running flow is dropped in silence; manual_check() has already
    // reported that case as busy.
    if (state_ != UpdateState::idle || host_.closed()) return;
    updater::UpdateSource source;
    // Resolved on the calling thread while state_ is still idle. A failure takes the same path as
    // a failed check.
    try {
        source = ops_.resolve_source();
    } catch (...) {
        _check_failed(manual, std::current_exception());
        return;
    }
    state_ = UpdateState::checking;
    // Kept for _download(), so the file is fetched from the source that the check has used.
    source_ = source;
    if (manual) _status(update_text("checking"));
    _run(
        UPDATE_WORKER,
        [check = ops_.check, source, cancel = closing_]() -> std::any { return check(source, cancel.get()); },
        [this, manual](std::any value) { _check_done(manual, std::any_cast<const updater::CheckResult&>(value)); },
        [this, manual](std::exception_ptr error) { _check_failed(manual, error); });
}

// A start-up check fails quietly, with a log line. The time of the last check is not stored here,
// so a failed attempt does not count as one.
void UpdateController::_check_failed(bool manual, std::exception_ptr error) {
    state_ = UpdateState::idle;
    const Fault fault = fault_of(error);
    _log(std::string("check failed (") + (manual ? "manual" : "startup") + "): " + fault.detail);
    if (!manual || host_.closed()) return;
    _status(QString());
    prompter_->error(update_qs(fault.message));
}

void UpdateController::_check_done(bool manual, const updater::CheckResult& result) {
    state_ = UpdateState::idle;
    _log(std::string("check (") + (manual ? "manual" : "startup") + "): current " + result.current + ", latest " +
         result.release.version);
    const std::string stamp = updater::format_utc(ops_.now());
    // Stored after manual checks too, and whether or not there is something newer, so each
    // completed check moves the next start-up check on.
    host_._remember_settings([stamp](settings::UserSettings& s) { s.update_last_check_utc = stamp; });
    if (manual) _status(QString());
    if (!updater::should_notify(result, manual, host_.user_settings().update_skipped_version)) {
        if (manual && !host_.closed()) prompter_->latest(update_qs(std::string(VERSION)));
        return;
    }
    // Set before the wait for a free window, so that no second check can start and bring up a
    // second offer.
    state_ = UpdateState::offering;
    _when_free([this, result, manual] { _offer(result, manual); });
}

// ---------------------------------------------------------------------------
// Offer, download, staging, restart

void UpdateController::_offer(const updater::CheckResult& result, bool manual) {
    const std::optional<fs::path> folder = ops_.install_folder();
    const std::string reason = ops_.apply_support(folder);
    const OfferAnswer answer = prompter_->offer(result, manual, update_qs(reason));
    // The offer is over whatever the answer was; _download() sets its own state if the flow goes
    // on.
    state_ = UpdateState::idle;
    if (host_.closed()) return;
    if (answer == OfferAnswer::skip) {
        const std::string version = result.release.version;
        host_._remember_settings([version](settings::UserSettings& s) { s.update_skipped_version = version; });
        _status(update_text("skipped", {{"version", update_qs(version)}}));
        return;
    }
    // Even with the answer "update" the flow ends here if there is a reason against installing or
    // no install folder.
    if (answer != OfferAnswer::update || !reason.empty() || !folder) return;
    _download(result.release, *folder);
}

void UpdateController::_download(const updater::Release& release, const fs::path& folder) {
    state_ = UpdateState::downloading;
    // One fresh flag per download, shared by the progress dialog, the worker and shutdown(), so an
    // earlier cancel cannot stop a new download.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    download_cancel_ = cancel;
    std::shared_ptr<update_dialogs::ProgressView> view = prompter_->progress(release, cancel);
    auto queue = std::make_shared<ProgressQueue>();
    const updater::UpdateSource source = source_ ? *source_ : updater::UpdateSource{};
    const auto show_latest = [queue, view] {
        if (const auto pair = queue->take(); pair && view) view->update(pair->first, pair->second);
    };
    _run(
        UPDATE_DOWNLOAD,
        [download = ops_.download, release, source, cancel, queue]() -> std::any {
            return download(
                release, source,
                [queue](std::int64_t received, std::int64_t total) {
                    const std::lock_guard<std::mutex> guard(queue->mutex);
                    queue->last = std::make_pair(received, total);
                },
                cancel.get());
        },
        [this, view, show_latest, release, folder](std::any value) {
            // Shows what arrived after the last tick but before the outcome was seen, such as the
            // final count, before the view closes.
            show_latest();
            if (view) view->close();
            download_cancel_.reset();
            _stage(std::any_cast<const fs::path&>(value), release, folder);
        },
        [this, view](std::exception_ptr error) {
            if (view) view->close();
            download_cancel_.reset();
            state_ = UpdateState::idle;
            const Fault fault = fault_of(error);
            if (fault.cancelled) {
                _status(update_text("cancelled"));
                return;
            }
            _log("download failed: " + fault.detail);
            prompter_->error(update_qs(fault.message));
        },
        show_latest);
}

void UpdateController::_stage(const fs::path& zip, const updater::Release& release, const fs::path& folder) {
    state_ = UpdateState::staging;
    _status(update_text("verifying"));
    _run(
        UPDATE_WORKER,
        [stage = ops_.stage, discard = ops_.discard_download, zip, release, folder]() -> std::any {
            updater::StagedUpdate staged;
            // The downloaded file is discarded on both paths, still on the worker. After a failure
            // the exception goes on to the failure callback.
            try {
                staged = stage(zip, release, folder);
            } catch (...) {
                discard(zip);
                throw;
            }
            discard(zip);
            return staged;
        },
        [this, folder](std::any value) {
            state_ = UpdateState::ready;
            _status(QString());
            // Copied out, because the question may be asked long after the value passed to this
            // callback is gone.
            const auto staged = std::any_cast<const updater::StagedUpdate&>(value);
            _when_free([this, staged, folder] { _confirm(staged, folder); });
        },
        [this](std::exception_ptr error) {
            state_ = UpdateState::idle;
            _status(QString());
            const Fault fault = fault_of(error);
            _log("staging failed: " + fault.detail);
            prompter_->error(update_qs(fault.message));
        });
}

// Each way out without a restart puts the state back to idle and discards the staged files, so
// that a later check starts afresh.
void UpdateController::_confirm(const updater::StagedUpdate& staged, const fs::path& folder) {
    if (!prompter_->confirm_restart(update_qs(staged.version))) {
        state_ = UpdateState::idle;
        ops_.discard_stage(staged);
        _status(update_text("postponed"));
        return;
    }
    if (host_.closed()) {
        // The window went while the question was open: not carried out.
        state_ = UpdateState::idle;
        ops_.discard_stage(staged);
        return;
    }
    apply(staged, folder);
}

// Hands the start of the helper to the window's close, which may call it during this call or
// later, after a save. The shared started flag outlives this method for that reason. If the window
// is still open afterwards, a refusal discards the staged files, while a close that is still under
// way is looked at again once the window is free.
bool UpdateController::apply(const updater::StagedUpdate& staged, const fs::path& folder) {
    state_ = UpdateState::closing;
    auto started = std::make_shared<bool>(false);
    const bool went_on = host_.close_for_update([this, staged, folder, started] {
        *started = true;
        return _start(staged, folder);
    });
    if (!host_.closed()) {
        state_ = UpdateState::idle;
        if (!went_on) {
            ops_.discard_stage(staged);
            _status(update_text("not_closed"));
        } else if (!*started) {
            // Leaving was handed to a save: once that is over (the window
            // then is free) without the helper started, the save was
            // cancelled or failed, and the update is not applied.
            _when_free([this, started] {
                if (!*started) _status(update_text("not_applied"));
            });
        }
    }
    return went_on;
}

// Returns whether the helper was started. On failure the staged files are discarded before the
// error box opens, since no helper is there to use them.
bool UpdateController::_start(const updater::StagedUpdate& staged, const fs::path& folder) {
    std::int64_t pid = 0;
    try {
        pid = ops_.start_helper(staged, folder);
    } catch (...) {
        const Fault fault = fault_of(std::current_exception());
        _log("helper start failed: " + fault.detail);
        ops_.discard_stage(staged);
        prompter_->error(update_text("helper_failed"));
        return false;
    }
    _log("helper started (pid " + std::to_string(pid) + ") for " + staged.version);
    return true;
}

}  // namespace quorvane::gui
