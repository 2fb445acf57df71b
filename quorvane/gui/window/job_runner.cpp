#include "quorvane/gui/window/job_runner.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QTabBar>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

std::string_view to_text(JobKind kind) {
    switch (kind) {
        case JobKind::edit: return "edit";
        case JobKind::load: return "load";
        case JobKind::save: return "save";
        case JobKind::inspect: return "inspect";
    }
    return "edit";
}

namespace detail {

std::function<void()> _once(std::function<void()> callback) {
    auto pending = std::make_shared<std::function<void()>>(std::move(callback));
    return [pending] {
        if (!*pending) return;
        const std::function<void()> call = std::move(*pending);
        *pending = nullptr;
        call();
    };
}

// What the worker hands back: the result, or the error it raised.
struct Outcome {
    bool ok = false;
    std::any result;
    std::exception_ptr error;
};

// The one-slot result of a job: written once by the worker, taken once by
// the poll, both under the lock.
class ResultSlot {
public:
    void put(Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    std::optional<Outcome> take() {
        std::lock_guard lock(mutex_);
        std::optional<Outcome> taken = std::move(outcome_);
        outcome_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<Outcome> outcome_;
};

// The end of a follow-up and the request that it stop: the follow-up's
// thread tells `finish` once it reads nothing more, and whoever may change
// what it read waits for that.
class Reader {
public:
    std::stop_source stop;

    void finish() {
        std::lock_guard lock(mutex_);
        done_ = true;
        ended_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
    }
    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
};

// A worker thread of one job (or of a follow-up alone); joined once its
// result is taken and its follow-up ended, or when the runner goes.
struct Worker {
    std::uint64_t token = 0;
    std::thread thread;
    // Its follow-up's end; null without one.
    std::shared_ptr<Reader> reader;
    // Whether its result was taken (a follow-up alone has none).
    bool handed = false;
};

// Runs a follow-up and tells its end, whatever happens.
void run_follow_up(const JobRunner::FollowUp& follow_up, Reader& reader) {
    if (follow_up && !reader.stop.stop_requested()) {
        try {
            follow_up(reader.stop.get_token());
        } catch (...) {
            // Whoever needs what it prepares makes it anew.
        }
    }
    reader.finish();
}

// Notes whether the user pressed a key or a mouse button in the main window
// (`root`) while it lives. Beside a dialog that is not modal (the recovery
// copies), or once a dialog closed, the main window is the user's while the
// job runs.
class MainWindowInput : public QObject {
public:
    explicit MainWindowInput(QWidget* root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
    bool acted() const { return acted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!acted_ && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) && watched->isWidgetType() &&
            !root_.isNull() && static_cast<QWidget*>(watched)->window() == root_)
            acted_ = true;
        return false;
    }

private:
    QPointer<QWidget> root_;
    bool acted_ = false;
};

struct RunningJob {
    std::uint64_t token = 0;
    ErasedJob job;  // on_finished already runs at most once
    std::shared_ptr<ResultSlot> slot;
    QString previous_status;
    // The main window's own focus widget when the job started, and the one
    // Qt moved it to when the job's controls were turned off. The main
    // window keeps its focus widget while a dialog (or, right after a modal
    // dialog closed, no window) has the keyboard: it gets the keyboard when
    // the main window is active again.
    QPointer<QWidget> focus_before;
    QPointer<QWidget> focus_during;
    // A dialog over the main window that was active when the job started
    // (none when the main window was, or no window), and what the user did
    // in the main window meanwhile.
    bool from_dialog = false;
    QPointer<QWidget> dialog;
    std::unique_ptr<MainWindowInput> input;
    // The scroll bars of the areas holding `focus_before`, with their values
    // before and after the controls went off: Qt scrolls an area to the
    // widget it hands the keyboard to.
    struct Scrolled {
        QPointer<QScrollBar> bar;
        int before = 0;
        int during = 0;
    };
    std::vector<Scrolled> scrolled;
};

// The scroll bars of every scrolled area that holds the widget.
std::vector<RunningJob::Scrolled> scroll_bars_around(const QWidget* widget) {
    std::vector<RunningJob::Scrolled> bars;
    for (const QWidget* holder = widget; holder != nullptr; holder = holder->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(holder); area != nullptr && area != widget)
            for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
                bars.push_back({bar, bar->value(), bar->value()});
    return bars;
}

// Puts back the scroll position of the areas around the main window's focus
// widget, when it is again the one the job started with and an area is
// still where turning the controls off scrolled it: the control just used
// stays under the pointer.
void restore_scroll(const RunningJob& job, const QWidget* root) {
    if (root == nullptr || job.focus_before.isNull() || root->focusWidget() != job.focus_before) return;
    for (const RunningJob::Scrolled& each : job.scrolled)
        if (each.bar && each.bar->value() == each.during && each.during != each.before) each.bar->setValue(each.before);
}

bool focusable(const QWidget* widget) {
    return widget != nullptr && widget->isEnabled() && widget->isVisible() && widget->focusPolicy() != Qt::NoFocus;
}

// Gives the main window's focus widget back to the one it had when the job
// started (the button that opened a dialog, the list a key was pressed in),
// else to `fallback` (the group list) when that one is gone or off, unless
// something took it on purpose meanwhile: it is still where turning the
// controls off put it, on a tab bar (where Qt leaves it when the focused
// control went off, or when a menu, a chooser or a question had it as the
// job started), or nowhere. The main window's own focus widget is what is
// mended, whether or not it has the keyboard now: while a dialog (or, right
// after a modal dialog closed, no window) has it, the main window's focus
// widget is only recorded, and takes the keyboard when the main window is
// active again; the dialog keeps its own.
void restore_focus(const RunningJob& job, QWidget* fallback, QWidget* root) {
    if (root == nullptr) return;
    QWidget* now = root->focusWidget();
    const bool on_tab_bar = qobject_cast<QTabBar*>(now) != nullptr;
    // The job of a dialog that closed meanwhile (its success closes it):
    // where Qt put the main window's focus then (the next widget of a focus
    // chain that the refresh rebuilt) was nobody's choice, as the dialog had
    // the keyboard all along; unless the user pressed a key or clicked in
    // the main window meanwhile (beside a dialog that is not modal, or after
    // closing the dialog), whose focus then is checked as after any job.
    const bool user_acted = job.input != nullptr && job.input->acted();
    const bool dialog_closed = job.from_dialog && !user_acted && (job.dialog.isNull() || !job.dialog->isVisible());
    if (!dialog_closed) {
        if (now != nullptr && now == job.focus_before && !on_tab_bar) return;
        const bool left_by_qt = now == nullptr || now == job.focus_during || on_tab_bar;
        if (!left_by_qt) return;
    }
    QWidget* target = job.focus_before;
    if (!focusable(target) || qobject_cast<QTabBar*>(target) != nullptr) target = fallback;
    if (target != now && focusable(target) && target->window() == root) target->setFocus(Qt::OtherFocusReason);
}

}  // namespace detail

JobRunner::JobRunner(WindowHost& host, std::function<void(bool)> on_running, QObject* parent)
    : QObject(parent), host_(host), on_running_(std::move(on_running)) {}

JobRunner::~JobRunner() { join_all(); }

void JobRunner::join_all() {
    // A job's operation may still run (the window was closed under it): wait
    // for it, so nothing it holds outlives the process's orderly end. What
    // only prepares later requests is asked to stop first.
    for (auto& worker : workers_)
        if (worker->reader) worker->reader->stop.request_stop();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
    workers_.clear();
}

std::size_t JobRunner::pending_workers() const { return workers_.size(); }

bool JobRunner::follow_up_running() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return worker->reader && !worker->reader->done(); });
}

void JobRunner::settle_follow_ups(bool stop) {
    for (auto& worker : workers_)
        if (worker->handed && worker->reader && stop) worker->reader->stop.request_stop();
    for (auto& worker : workers_)
        if (worker->handed && worker->reader) worker->reader->wait();
    _reap();
}

void JobRunner::_reap() {
    std::erase_if(workers_, [](const std::unique_ptr<detail::Worker>& worker) {
        if (!worker->handed || (worker->reader && !worker->reader->done())) return false;
        // It has told its end: the thread ends at once.
        if (worker->thread.joinable()) worker->thread.join();
        return true;
    });
}

bool JobRunner::start_follow_up(FollowUp follow_up) {
    if (busy_ || host_.closed() || !follow_up) return false;
    _reap();
    auto worker = std::make_unique<detail::Worker>();
    worker->handed = true;
    worker->reader = std::make_shared<detail::Reader>();
    worker->thread = std::thread([reader = worker->reader, follow_up = std::move(follow_up)] {
        platform::set_thread_name(THREAD_NAME);
        detail::run_follow_up(follow_up, *reader);
    });
    workers_.push_back(std::move(worker));
    return true;
}

bool JobRunner::start(detail::ErasedJob job) {
    job.on_finished = detail::_once(std::move(job.on_finished));
    const std::function<void()> notify = job.on_finished;
    if (busy_ || host_.closed()) {
        notify();
        return false;
    }
    if (job.is_current) {
        bool current = false;
        try {
            current = job.is_current();
        } catch (...) {
            notify();
            throw;
        }
        if (!current) {
            notify();
            return false;
        }
    }
    auto running = std::make_shared<detail::RunningJob>();
    running->token = ++next_token_;
    running->slot = std::make_shared<detail::ResultSlot>();
    _job_token = running->token;
    busy_ = true;
    kind_ = job.kind;
    cancel_requested_ = false;
    running->job = std::move(job);
    try {
        running->previous_status = host_.status_line().value();
        host_.status_line().set(running->job.label);
        QWidget* root = host_.root();
        if (root != nullptr) running->focus_before = root->focusWidget();
        running->scrolled = detail::scroll_bars_around(running->focus_before);
        if (QWidget* active = QApplication::activeWindow(); active != nullptr && active != root) {
            running->from_dialog = true;
            running->dialog = active;
            if (root != nullptr) running->input = std::make_unique<detail::MainWindowInput>(root);
        }
        host_.update_controls();
        // Turning the controls off may have moved the main window's focus
        // (off the button that started the job, or opened the dialog whose
        // edit it is); it goes back when the job ends.
        if (root != nullptr) running->focus_during = root->focusWidget();
        for (detail::RunningJob::Scrolled& each : running->scrolled)
            if (each.bar) each.during = each.bar->value();
        if (on_running_) on_running_(true);
        _reap();
        // The follow-ups still running read what this job may change: they
        // are asked to stop, and the worker waits for their end before the
        // operation. An inspection only reads, beside them.
        std::vector<std::shared_ptr<detail::Reader>> before;
        if (running->job.kind != JobKind::inspect) {
            for (const auto& worker : workers_) {
                if (!worker->reader || worker->reader->done()) continue;
                worker->reader->stop.request_stop();
                before.push_back(worker->reader);
            }
        }
        FollowUp follow_up;
        if (running->job.kind == JobKind::edit && edit_follow_up_) follow_up = edit_follow_up_();
        Preparation prepare;
        if (running->job.kind == JobKind::edit && edit_preparation_) prepare = edit_preparation_();
        auto worker = std::make_unique<detail::Worker>();
        worker->token = running->token;
        if (follow_up) worker->reader = std::make_shared<detail::Reader>();
        worker->thread = std::thread([slot = running->slot, operation = running->job.operation,
                                      follow_up = std::move(follow_up), prepare = std::move(prepare),
                                      reader = worker->reader,
                                      before = std::move(before)] {
            platform::set_thread_name(THREAD_NAME);
            for (const auto& earlier : before) earlier->wait();
            detail::Outcome outcome;
            try {
                outcome.result = operation ? operation() : std::any();
                outcome.ok = true;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            const bool ok = outcome.ok;
            // What the refresh reads at once is made before the result goes
            // back; a failure leaves it to the reader.
            if (ok && prepare) {
                try {
                    prepare();
                } catch (...) {
                }
            }
            // The result goes back first; what follows only reads.
            slot->put(std::move(outcome));
            if (reader) detail::run_follow_up(ok ? follow_up : FollowUp(), *reader);
        });
        workers_.push_back(std::move(worker));
        QTimer::singleShot(POLL_MS, this, [this, running] { _poll(running); });
    } catch (...) {
        _retire(*running);
        if (!host_.closed() && on_running_) on_running_(false);
        notify();
        throw;
    }
    return true;
}

void JobRunner::_retire(const detail::RunningJob& running) {
    if (_job_token != running.token) return;
    _job_token.reset();
    busy_ = false;
    kind_.reset();
}

void JobRunner::_join_worker(std::uint64_t token) {
    const auto found = std::find_if(workers_.begin(), workers_.end(),
                                    [token](const auto& worker) { return worker->token == token; });
    if (found == workers_.end()) return;
    (*found)->handed = true;
    // The worker has put its outcome: it ends at once unless its follow-up
    // runs, which is joined once it ended.
    _reap();
}

void JobRunner::_poll(std::shared_ptr<detail::RunningJob> running) {
    detail::ErasedJob& job = running->job;
    if (host_.closed() || _job_token != running->token) {
        _retire(*running);
        job.on_finished();
        return;
    }
    std::optional<detail::Outcome> outcome = running->slot->take();
    if (!outcome) {
        QTimer::singleShot(POLL_MS, this, [this, running] { _poll(running); });
        return;
    }
    _join_worker(running->token);
    const bool cancelled = cancel_requested_ && job.kind == JobKind::load;
    _retire(*running);
    if (on_running_) on_running_(false);
    if (job.is_current && !job.is_current()) {
        job.on_finished();
        return;
    }
    widgets::TextVariable& status = host_.status_line();
    const QString label = job.label;
    if (cancelled) {
        host_.update_controls();
        status.set(flow_text("load_cancel", job.language));
    } else if (outcome->ok) {
        std::exception_ptr failure;
        try {
            if (job.on_success) job.on_success(outcome->result);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            outcome->ok = false;
            outcome->error = failure;
        } else if (!host_.closed()) {
            if (status.value() == label) status.set(running->previous_status);
            // Catches up with what was skipped while the job ran (a handler
            // that refreshed has done so already).
            host_.update_controls();
        }
    }
    if (!cancelled && !outcome->ok) {
        // Catch up before the handler asks or shows anything.
        host_.update_controls();
        bool handled = false;
        // The job has ended: while its failure hook asks a question, the
        // status line no longer says that it runs.
        if (job.on_error && !host_.closed() && status.value() == label) status.set(running->previous_status);
        if (job.on_error) handled = job.on_error(outcome->error);
        if (handled) {
            host_.update_controls();
        } else {
            // Shown even when the window closed meanwhile: the failure is
            // never lost silently.
            status.set(flow_text("failed", job.language));
            host_.show_error(flow_text("failed_title", job.language),
                             cut_text(detail::error_text(outcome->error), ERROR_TEXT_LIMIT));
            if (!host_.closed() && (!job.is_current || job.is_current())) host_.update_controls();
        }
    }
    if (!host_.closed()) {
        detail::restore_focus(*running, focus_fallback_ ? focus_fallback_() : nullptr, host_.root());
        detail::restore_scroll(*running, host_.root());
    }
    job.on_finished();
}

void JobRunner::cancel_load() {
    if (!busy_ || kind_ != JobKind::load) return;
    cancel_requested_ = true;
    host_.status_line().set(QStringLiteral("読込の取消を受け付けました。現在の読取が終わるまでお待ちください。"));
    host_.update_controls();
}

}  // namespace quorvane::gui
