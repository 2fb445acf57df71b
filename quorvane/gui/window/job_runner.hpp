// The job runner of the main window.
//
// Every change of the open mission, every file or folder read and every save
// runs as one job on its own worker thread named "mission-operation"; one job
// runs at a time (`busy`). The worker writes its outcome into a one-slot,
// mutex-guarded result that a 30 ms timer on the main thread polls; a job
// token makes a superseded poll retire silently. The worker thread is joined
// when its result is taken, and by the runner's end: it is never detached,
// so a running save completes before the process ends.
//
// Threads. The operation runs on the worker and touches nothing but what it
// captured; everything else (the success and failure handlers, the end
// notification, the status line) runs on the main thread.
//
// Preparations. An edit job's worker, once its operation succeeded, first
// makes what the refresh after the job reads at once (`set_edit_preparation`),
// so that the main thread finds it made; only then is the result handed
// back.
//
// Follow-ups. After an edit job's result is handed back, its worker goes on
// with the runner's edit follow-up (`set_edit_follow_up`), which only reads
// what the job left (the const access of the editor's thread rule, beside
// the main thread's own reads); `start_follow_up` runs one on its own
// thread. A follow-up is a reader that nobody waits for: every later job
// other than an inspection (which only reads too) asks the running
// follow-ups to stop and its worker waits for their end before its
// operation, so no job changes what a follow-up reads; the main thread never
// waits for one except at the runner's end (which asks them to stop first)
// and through `settle_follow_ups`.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

#include <any>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane::gui {

class WindowHost;

inline constexpr int POLL_MS = 30;
// Error boxes show at most this many characters of an error's text.
inline constexpr std::size_t ERROR_TEXT_LIMIT = 2000;
inline constexpr std::string_view THREAD_NAME = "mission-operation";

enum class JobKind { edit, load, save, inspect };
std::string_view to_text(JobKind kind);

// What every job has beside its operation. Everything here runs on the main
// thread.
struct JobSettings {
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

// One job whose operation returns an `R`: `operation` runs on the worker
// thread and touches nothing but what it captured; its return value is the
// result and a thrown error the failure; `on_success` gets the result on the
// main thread.
template <class R = void>
struct Job : JobSettings {
    std::function<R()> operation;
    std::function<void(R&)> on_success;
};

template <>
struct Job<void> : JobSettings {
    std::function<void()> operation;
    std::function<void()> on_success;
};

namespace detail {

struct Worker;
struct RunningJob;
class Reader;

// A job with its result held as `std::any`: what the runner keeps.
struct ErasedJob : JobSettings {
    std::function<std::any()> operation;
    std::function<void(std::any&)> on_success;
};

template <class R>
ErasedJob erase(Job<R> job) {
    ErasedJob erased;
    static_cast<JobSettings&>(erased) = std::move(static_cast<JobSettings&>(job));
    if constexpr (std::is_void_v<R>) {
        if (job.operation)
            erased.operation = [operation = std::move(job.operation)] {
                operation();
                return std::any();
            };
        if (job.on_success) erased.on_success = [on_success = std::move(job.on_success)](std::any&) { on_success(); };
    } else if constexpr (std::is_same_v<R, std::any>) {
        erased.operation = std::move(job.operation);
        erased.on_success = std::move(job.on_success);
    } else {
        if (job.operation)
            erased.operation = [operation = std::move(job.operation)] { return std::any(operation()); };
        if (job.on_success)
            erased.on_success = [on_success = std::move(job.on_success)](std::any& result) {
                on_success(std::any_cast<R&>(result));
            };
    }
    return erased;
}

}  // namespace detail

class JobRunner : public QObject {
public:
    // The runner writes the status line, updates the controls and shows the
    // failure box through `host`; `on_running` is told when a job started
    // (true) and when its worker has ended (false).
    JobRunner(WindowHost& host, std::function<void(bool running)> on_running, QObject* parent = nullptr);
    // Waits for a worker that still runs.
    ~JobRunner() override;
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts the job: true when it started, false when it was refused (a job
    // runs, the window closed, or `is_current` answers false); a refused job's
    // `on_finished` runs at once.
    template <class R>
    bool run_job(Job<R> job) {
        return start(detail::erase(std::move(job)));
    }

    // Where the keyboard focus goes when a job ends and the widget that had
    // it cannot take it back (the group list).
    void set_focus_fallback(std::function<QWidget*()> fallback) { focus_fallback_ = std::move(fallback); }

    // A reader that prepares what the next requests read, told through its
    // token when a job wants to change what it reads: it should then end
    // soon. A failure of it is dropped, since a request makes anew whatever
    // is missing.
    using FollowUp = std::function<void(std::stop_token)>;

    // What follows every edit job on its worker: when an edit job starts,
    // `make` (on the main thread) gives what its worker runs once the
    // operation succeeded and its result has been handed back (nothing: no
    // follow-up).
    void set_edit_follow_up(std::function<FollowUp()> make) { edit_follow_up_ = std::move(make); }
    // What every edit job's worker reads of the new state once the
    // operation succeeded and before its result is handed back: the
    // analyses that the refresh after the job reads at once, so that they
    // are ready when it comes. `make` runs on the main thread when the job
    // starts (nothing: none); a failure of what it gives is dropped (the
    // reader makes what is missing itself).
    using Preparation = std::function<void()>;
    void set_edit_preparation(std::function<Preparation()> make) { edit_preparation_ = std::move(make); }
    const std::function<Preparation()>& edit_preparation() const { return edit_preparation_; }
    const std::function<FollowUp()>& edit_follow_up() const { return edit_follow_up_; }
    // Runs `follow_up` now on a thread of its own, under the same rules as an
    // edit's; false (nothing runs) while a job runs or after the window
    // closed.
    bool start_follow_up(FollowUp follow_up);
    // Whether a follow-up has not ended yet.
    bool follow_up_running() const;
    // Waits on the main thread for the follow-ups whose jobs have handed
    // their result back (asking them first to stop when `stop`).
    void settle_follow_ups(bool stop);

    bool busy() const { return busy_; }
    // The kind of the running job; none when idle.
    std::optional<JobKind> kind() const { return kind_; }
    // "edit", "load", "save", "inspect"; empty when idle.
    std::string_view busy_kind() const { return kind_ ? to_text(*kind_) : std::string_view(); }
    bool cancel_requested() const { return cancel_requested_; }
    // The token of the running job; none when idle.
    std::optional<std::uint64_t> token() const { return _job_token; }
    // The footer's cancel button: a running load's result will be dropped.
    void cancel_load();
    // Worker threads not joined yet.
    std::size_t pending_workers() const;
    // Joins every worker (the window's end).
    void join_all();

private:
    bool start(detail::ErasedJob job);
    void _poll(std::shared_ptr<detail::RunningJob> running);
    void _retire(const detail::RunningJob& running);
    void _join_worker(std::uint64_t token);
    // Joins the workers whose result was taken and whose follow-up ended.
    void _reap();

    WindowHost& host_;
    std::function<void(bool)> on_running_;
    std::function<QWidget*()> focus_fallback_;
    std::function<FollowUp()> edit_follow_up_;
    std::function<Preparation()> edit_preparation_;
    bool busy_ = false;
    std::optional<JobKind> kind_;
    bool cancel_requested_ = false;
    std::optional<std::uint64_t> _job_token;
    std::uint64_t next_token_ = 0;
    std::vector<std::unique_ptr<detail::Worker>> workers_;
};

}  // namespace quorvane::gui
