// The job runner, the open document and the views' refresh.
#include <QAbstractItemView>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"
#include "quorvane/core/models/gui_layout.hpp"
#include "quorvane/core/base/platform.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// Runs one job at a time on a worker thread and brings its outcome back to the window through a
// polled slot. run_job marks the window busy and starts the worker; _poll comes back by timer
// until the slot is filled, then joins the thread, retires the job and runs its callbacks. edit
// wraps a change to the open document in such a job, and _submit waits for that edit in a local
// event loop. busy, _job_token and closed tie these together: the views read the editor only while
// no job runs, and the token tells a late poll that its job is over.
QString success_message(const SuccessText& text, const std::any& result) {
    if (const auto* fixed = std::get_if<QString>(&text)) return *fixed;
    const auto& made = std::get<std::function<QString(const std::any&)>>(text);
    return made ? made(result) : QString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting, polling and retiring jobs

bool Quorvane::run_job(Job job) {
    // Wrapped before the first exit, because a refusal, an exception and the poll can each reach
    // it. The copy in notify is still usable after job has been moved away below.
    job.on_finished = detail::_once(std::move(job.on_finished));
    const std::function<void()> notify = job.on_finished;
    // A refused job still sends its end notification, so a flow that waits for the end is not left
    // hanging by the false answer.
    if (busy || closed) {
        notify();
        return false;
    }
    // Asked before any state is changed: a stale or throwing test leaves busy, the token and the
    // status line as they were.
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
    // A new number for every job, so that a poll still pending for job 4 cannot be taken for one
    // of job 5.
    running->token = ++next_token_;
    running->slot = std::make_shared<detail::ResultSlot>();
    _job_token = running->token;
    busy = true;
    busy_kind = std::string(to_text(job.kind));
    cancel_requested = false;
    running->job = std::move(job);
    try {
        // Saved before the label replaces it; _poll puts it back when the job succeeds without
        // setting a status of its own.
        running->previous_status = status_var->value();
        status_var->set(running->job.label);
        update_controls();
        progress_timer_->start();
        auto worker = std::make_unique<detail::Worker>();
        worker->token = running->token;
        // The thread gets its own copies of the slot pointer and the operation and no window
        // pointer, so the slot outlives the running record if that goes first. An exception
        // leaving a thread function would end the program, hence the catch of everything.
        worker->thread = std::thread([slot = running->slot, operation = running->job.operation] {
            platform::set_thread_name(THREAD_NAME);
            detail::Outcome outcome;
            try {
                outcome.result = operation ? operation() : std::any();
                outcome.ok = true;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            slot->put(std::move(outcome));
        });
        workers_.push_back(std::move(worker));
        // A single shot that is renewed only when the slot is still empty, so one job never has
        // two polls pending. With this as its context, the timer call is dropped if the window
        // object is destroyed.
        QTimer::singleShot(POLL_MS, this, [this, running] { _poll(running); });
    } catch (...) {
        // Reached when, for example, the thread cannot be started. The busy state is undone before
        // the notification, so its receiver already finds the window free; the caller gets the
        // exception.
        _retire(*running);
        if (!closed) _stop_progress();
        notify();
        throw;
    }
    return true;
}

// Does nothing unless this job still holds the token. A second call for the same job, or a late
// one after another has started, therefore cannot clear the busy state of the newer job.
void Quorvane::_retire(const detail::RunningJob& job) {
    if (_job_token != job.token) return;
    _job_token.reset();
    busy = false;
    busy_kind.clear();
}

void Quorvane::_stop_progress() {
    progress_timer_->stop();
    progress->setValue(0);
}

// An unknown token is ignored. The join has to precede the erase, because destroying a std::thread
// that is still joinable terminates the program.
void Quorvane::_join_worker(std::uint64_t token) {
    const auto found = std::find_if(workers_.begin(), workers_.end(),
                                    [token](const auto& worker) { return worker->token == token; });
    if (found == workers_.end()) return;
    // The worker has put its outcome: it ends at once.
    if ((*found)->thread.joinable()) (*found)->thread.join();
    workers_.erase(found);
}

// One look at the slot. The shared pointer is taken by value, so the job's callbacks stay alive
// while they run, even if one of them starts the next job.
void Quorvane::_poll(std::shared_ptr<detail::RunningJob> running) {
    Job& job = running->job;
    // The window closed or the job was retired from elsewhere: the outcome is dropped and, of the
    // callbacks, only the end notification runs. The thread is not joined on this path and stays
    // in workers_.
    if (closed || _job_token != running->token) {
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
    // Read before the callbacks, since a job started by one of them resets cancel_requested. Only
    // a load can count as cancelled.
    const bool cancelled = cancel_requested && job.kind == JobKind::load;
    // Retired ahead of the callbacks because refresh fills the views only while busy is false, and
    // because a callback may start another job.
    _retire(*running);
    _stop_progress();
    // A result for a document that is no longer the open one reaches neither on_success nor
    // on_error.
    if (job.is_current && !job.is_current()) {
        job.on_finished();
        return;
    }
    // Catch up with what was skipped while the job ran.
    update_controls();
    const QString label = job.label;
    if (cancelled) {
        status_var->set(flow_text("load_cancel", job.language));
    } else if (outcome->ok) {
        std::exception_ptr failure;
        try {
            // An exception raised here turns the outcome into a failure and takes the same path
            // below as an error from the worker.
            if (job.on_success) job.on_success(outcome->result);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            outcome->ok = false;
            outcome->error = failure;
        } else {
            // The old status returns only if the line still shows the job's label; a text set by
            // on_success, as edit does, stays.
            if (!closed && status_var->value() == label) status_var->set(running->previous_status);
            if (!closed) _announce_history();
        }
    }
    // A cancelled load reports no error even if its reading failed. Otherwise on_error answers
    // true when it has dealt with the error, and the general error dialog is then left out.
    if (!cancelled && !outcome->ok) {
        bool handled = false;
        if (job.on_error) handled = job.on_error(outcome->error);
        if (handled) {
            update_controls();
        } else {
            // Shown even when the window closed meanwhile: the failure is
            // never lost silently.
            status_var->set(flow_text("failed", job.language));
            show_error(flow_text("failed_title", job.language),
                       cut_text(detail::error_text(outcome->error), ERROR_TEXT_LIMIT));
            if (!closed && (!job.is_current || job.is_current())) update_controls();
        }
    }
    // Last, so that the receiver sees the finished state: the job retired, the views updated and
    // any error reported.
    job.on_finished();
}

// Only sets a flag: the worker is not interrupted and busy stays true. When the reading ends,
// _poll discards its result and shows the cancel text.
void Quorvane::cancel_load() {
    if (!busy || busy_kind != "load") return;
    cancel_requested = true;
    status_var->set(QStringLiteral("読込の取消を受け付けました。現在の読取が終わるまでお待ちください。"));
    update_controls();
}

// ---------------------------------------------------------------------------
// Edits and the open document

void Quorvane::edit(std::function<std::any()> operation, SuccessText success_text, bool select_result,
                    std::function<void()> on_success, std::function<bool(std::exception_ptr)> on_error,
                    bool structural) {
    // Returns without calling any callback. A caller that needs to know whether the edit started
    // has to look at busy afterwards, as _submit does.
    if (editor == nullptr || busy) return;
    // What the layout rules compare once the edit has succeeded: the paths
    // of groups, units and zones may move under drafts and the selection.
    struct Before {
        std::shared_ptr<editor::Editor> origin;
        std::vector<editor::Selector> selection;
        std::vector<editor::GroupInfo> groups;
        GroupLayout layout;
        ZoneLayout zones;
    };
    // Taken before the worker starts, because the operation may change the editor from then on. It
    // is shared because a std::function can be copied, and its copies then use one snapshot. The
    // pointer to the editor also keeps that document alive.
    auto before = std::make_shared<const Before>(
        Before{editor, selected(), selected_groups(), _layout(*editor), _zone_layout(*editor)});
    Job job;
    job.operation = std::move(operation);
    job.label = QStringLiteral("変更を検証しています…");
    job.kind = JobKind::edit;
    job.on_error = std::move(on_error);
    job.on_success = [this, before, select_result, structural, on_success = std::move(on_success),
                      success_text = std::move(success_text)](std::any& result) {
        if (on_success) on_success();
        // The caller's on_success has just run and may have put another document in place; layouts
        // are compared only within the same one.
        const bool same = editor != nullptr && editor == before->origin;
        const bool renumbered = structural || (same && _layout_moved(before->layout, *editor));
        if (renumbered) _forget_detail_drafts();
        if (same && _zone_layout_moved(before->zones, *editor)) _forget_zone_drafts();
        // After a renumbering the old selectors may point at other groups, so they are worked out
        // again from the groups recorded before the edit. Otherwise they are used unchanged.
        std::vector<editor::Selector> restore =
            renumbered ? _remapped_selection(before->groups, editor.get()) : before->selection;
        // The pointer form of any_cast gives null for a result of another type, and the earlier
        // selection is then kept.
        if (select_result) {
            if (const auto* made = std::any_cast<std::vector<editor::Selector>>(&result)) restore = *made;
        }
        refresh(restore);
        // Comes after refresh so that the message is the last text set. _submit relies on this
        // call too: its success text is what stores the result.
        status_var->set(success_message(success_text, result));
    };
    run_job(std::move(job));
}

void Quorvane::set_editor(std::shared_ptr<editor::Editor> next, bool generated, std::optional<std::string> language) {
    if (closed || next == nullptr) return;
    const auto announced_before = _truncation_epoch;
    // A different document gets a new epoch, which makes every check made with the old one fail.
    // Setting the same document again leaves running flows current.
    if (next != editor) {
        ++_document_epoch;
        _route_acks.forget();
    }
    // A document set again without the generated flag keeps its mark and language if it was the
    // generated one; any other document clears them. The pointer serves only for comparison.
    if (generated) {
        _generated_editor = next.get();
        _generated_language = resolve_language(language.value_or("ja"));
    } else if (_generated_editor != next.get()) {
        _generated_editor = nullptr;
        _generated_language = "ja";
    }
    // Has to be worked out before the move, which leaves next empty.
    const bool another = next != editor;
    editor = std::move(next);
    // effective_unsaved answers from this status for the open document, so that of the previous
    // one must not remain.
    status_.reset();
    // Another document starts with the whole list.
    if (another && search_var != nullptr && !search_var->value().isEmpty()) search_var->set(QString());
    refresh(std::vector<editor::Selector>{});
    QString text = QStringLiteral("%1 グループを読み込みました。原本は変更されません。")
                       .arg(static_cast<qlonglong>(editor->groups().size()));
    // The load text would overwrite a trimming notice given during this call, so the notice is
    // added to it. If _truncation_epoch was 3 on entry and is now 4, like the document epoch, it
    // is added; if it was 4 already, it is not repeated.
    if (status_ && status_->history_truncated && _truncation_epoch != announced_before &&
        _truncation_epoch == _document_epoch)
        text += QLatin1Char(' ') + qs(HISTORY_TRIMMED_TEXT);
    status_var->set(text);
}

void Quorvane::_capture_status() {
    // While a job runs its worker owns the editor: the status captured
    // before stays what the window shows.
    if (busy) return;
    if (editor == nullptr) {
        status_.reset();
        return;
    }
    status_ = editor->status();
}

void Quorvane::refresh(std::optional<std::vector<editor::Selector>> selection) {
    if (closed) return;
    // These three read the editor, which the worker owns while a job runs; _poll has cleared busy
    // by the time an edit's own refresh comes.
    if (!busy) {
        refresh_table(selection);
        refresh_structure();
        _fill_history();
    }
    _clear_references();
    if (start_panel != nullptr) {
        start_panel->setVisible(editor == nullptr);
        if (editor == nullptr) _place_start_panel();
    }
    update_controls();
}

void Quorvane::_fill_history() {
    history_list->clear();
    if (editor == nullptr) return;
    const std::vector<std::string> labels = editor->history();
    // Keeps the newest labels: with HISTORY_SHOWN + 5 of them, first is 5 and the oldest five are
    // left out. The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t first = labels.size() > HISTORY_SHOWN ? labels.size() - HISTORY_SHOWN : 0;
    for (std::size_t i = first; i < labels.size(); ++i) history_list->addItem(qs(labels[i]));
    history_list->scrollToBottom();
}

std::vector<editor::Selector> Quorvane::selected() const {
    std::vector<editor::Selector> selectors;
    for (const editor::GroupInfo& group : selected_groups()) selectors.push_back(group.selector);
    return selectors;
}

std::vector<editor::GroupInfo> Quorvane::selected_groups() const {
    std::vector<editor::GroupInfo> groups;
    if (group_tree == nullptr) return groups;
    // In list order, whatever order the rows were selected in.
    QModelIndexList picked = group_tree->selectionModel()->selectedRows();
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : picked) {
        // The row holds an integer key into _rows; a row whose key is not there is passed over.
        const auto found = _rows.find(index.data(Qt::UserRole).toInt());
        if (found != _rows.end()) groups.push_back(found->second);
    }
    return groups;
}

bool Quorvane::effective_unsaved(const editor::Editor* document) const {
    if (document == nullptr) return false;
    editor::EditorStatus state;
    // The open document is judged by its captured status, because a worker may be changing the
    // editor itself. Without a captured status the answer is false.
    if (document == editor.get()) {
        if (!status_) return false;
        state = *status_;
    } else {
        state = document->status();
    }
    // A generated document counts as unsaved until it has been saved to a path, even when nothing
    // in it was edited.
    return state.dirty || (document == _generated_editor && !state.last_saved_path);
}

bool Quorvane::_document_current(const editor::Editor* document, std::uint64_t epoch) const {
    // The pointer alone is not enough: if A is replaced by B and then opened again, the pointer
    // matches but the epoch has gone from 3 to 5.
    return !closed && editor.get() == document && _document_epoch == epoch;
}

std::string Quorvane::_language(std::optional<std::string_view> code) const {
    // An explicit code wins, then the language of the open document if it is the generated one,
    // then Japanese.
    if (code) return resolve_language(*code);
    if (editor != nullptr && _generated_editor == editor.get()) return resolve_language(_generated_language);
    return "ja";
}

// ---------------------------------------------------------------------------
// A modal dialog's synchronous submit

void Quorvane::_check_current(const editor::Editor* origin, std::uint64_t epoch, const Text& expected_text,
                              const QString& busy_text, const QString& stale_text) const {
    // Tested first, since the text compared next must not be read while a worker may be changing
    // it.
    if (busy) throw editor::EditorError(busy_text.toStdString());
    // The text is read only once the origin is known to be the open document. Comparing it catches
    // an edit made in the same document since the dialog took its copy.
    if (!_document_current(origin, epoch) || origin->text() != expected_text)
        throw editor::EditorError(stale_text.toStdString());
}

// Turns the asynchronous edit into a call that returns the result or throws an EditorError. It
// runs a nested event loop, so other window events are handled before it returns.
std::any Quorvane::_submit(const SubmitHost& host, std::function<std::any()> operation) {
    _check_current(host.origin.get(), host.epoch, host.expected_text, host.busy_text, host.stale_text);
    struct Box {
        bool done = false;
        std::any result;
        std::exception_ptr error;
    };
    // Shared with the callbacks, which may still be held by a job after this call has thrown.
    auto box = std::make_shared<Box>();
    const auto on_error = [this, box, rejection = host.rejection_text,
                           handle_other = host.handle_other_errors](std::exception_ptr error) {
        box->error = error;
        box->done = true;
        if (detail::is_editor_error(error)) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& refused) {
                if (rejection) status_var->set(rejection(refused));
            }
            // True keeps the general error dialog away: an EditorError goes back to the dialog by
            // exception instead. For other errors the host decides.
            return true;
        }
        return handle_other;
    };
    // The result is kept through the success text, which runs after the
    // refresh and before control comes back here.
    SuccessText text = [box, success = host.success_text](const std::any& result) {
        box->result = result;
        return success_message(success, result);
    };
    // done is set at the start of the edit's success handling and the result follows at its end.
    // If the refresh between them throws, on_error records the error, which is tested before the
    // result is returned.
    edit(std::move(operation), std::move(text), false, [box] { box->done = true; }, on_error);
    // edit returns nothing, so a refused start shows only in busy still being false. A started job
    // is still busy here, because its poll comes by timer.
    if (!busy) throw editor::EditorError(host.busy_text.toStdString());
    const std::optional<std::uint64_t> token = _job_token;
    // Wait for the job's end, the window's close, or the job's retirement
    // without a result (a forced close): never forever.
    QEventLoop loop;
    // The conditions are polled because a close or a retirement calls none of the callbacks that
    // fill the box.
    QTimer check;
    check.setInterval(10);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (box->done || closed || _job_token != token) loop.quit();
    });
    check.start();
    if (!(box->done || closed || _job_token != token)) loop.exec();
    check.stop();
    // The poll may have taken the result in the same turn that retired it.
    if (!box->done) throw editor::EditorError(host.stale_text.toStdString());
    if (box->error) {
        // An EditorError keeps its own text; any other error is replaced by one carrying the
        // host's failure text, so the caller has a single type to handle.
        if (detail::is_editor_error(box->error)) std::rethrow_exception(box->error);
        throw editor::EditorError(host.failure_text.toStdString());
    }
    return box->result;
}

}  // namespace quorvane::gui
