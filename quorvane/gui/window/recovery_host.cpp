/*
 * Keeps a recovery copy of the open document's unsaved edits on disk and lets the user restore or
 * discard the copies found there. Each control update compares the editor, revision and dirty flag
 * with the last ones seen; an edit arms a timer, and a clean document asks for its copy to be
 * released. These requests wait in a queue that the pump hands to the writer thread one at a time,
 * and a poll timer collects the results and pumps again. Listing, restoring and discarding run as
 * window jobs instead. A new document epoch resets the state, and shutdown must stop the writer
 * before its own last writes.
 */
#include "quorvane/gui/window/recovery_host.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/models/recovery_texts.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::gui {

namespace {

using recovery::RecoveryEntry;
using recovery_dialog::text_of;

// The Japanese reading of an error a recovery operation raised.
std::string reading_of(std::exception_ptr error) {
    // An exception_ptr can only be read by throwing it again; anything not derived from
    // std::exception is reported as an unknown error.
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return recovery_texts::_recovery_problem_text(recovery_texts::_reason_text(e));
    } catch (...) {
        return recovery_texts::_recovery_problem_text("unknown error");
    }
}

// Puts a window about to open over the centre of `over` (the main window),
// inside the available area of the screen that holds that centre; on a
// screen too small for it the window's top left corner stays on screen.
void centre_over(QWidget* window, const QWidget* over) {
    // The size has to be settled first, since the placing below is computed from window->size().
    window->adjustSize();
    // The frame includes title bar and borders, the plain size does not. A main window of 1200 x
    // 800 in a frame of 1216 x 839 adds 16 x 39, so a 500 x 300 dialog is placed as 516 x 339.
    const QRect frame = over->frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    // screenAt finds nothing when the centre lies outside every screen, as with a window dragged
    // mostly off the edge.
    if (screen == nullptr) screen = over->screen();
    // Its frame is not known before it shows: the main window's is taken.
    const QSize size = window->size() + (frame.size() - over->size());
    window->move(widgets::centred_place(frame, size, screen != nullptr ? screen->availableGeometry() : QRect()));
}

}  // namespace

// Both timers are single shot and are started again by hand where there is more to do. present_
// tells that the window has a recovery store at all, store_ that its folder also passed the check;
// with a bad folder store_ stays null and problem_ holds the reason.
RecoveryHost::RecoveryHost(WindowHost& host) : host_(host) {
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { _tick(); });
    poll_ = new QTimer(this);
    poll_->setSingleShot(true);
    connect(poll_, &QTimer::timeout, this, [this] { _poll(); });
    // Starting from the present epoch keeps the first state note from being taken for a change of
    // document.
    doc_epoch_ = host_.document_epoch();

    std::shared_ptr<const recovery::RecoveryStore> store = host_.recovery_store();
    present_ = store != nullptr;
    if (!present_) return;
    const settings::FolderCheck check = settings::check_user_folder(store->folder());
    if (check.problem.empty()) {
        store_ = std::move(store);
    } else {
        problem_ = check.problem;
    }
}

RecoveryHost::~RecoveryHost() = default;

// With a folder problem the command is still set, so choosing it answers that recovery is
// unavailable, and the startup notice gives the reason.
void RecoveryHost::build() {
    if (!present_) return;
    host_.set_command(FrameCommand::recovery, [this] { open_recovery_dialog(); });
    if (!problem_.empty()) {
        host_.add_startup_notice(
            text_of("folder_problem", {{"reason", recovery_texts::_recovery_problem_text(problem_)}}));
        return;
    }
    // The continuation travels as the list job's on_finished, so the next startup step waits for
    // the listing.
    host_.add_startup_step([this](std::function<void()> next) { _list(true, std::move(next)); });
}

// The units differ: the schedule's delays are in seconds, as _arm multiplies them by 1000, while
// the retry is in milliseconds.
void RecoveryHost::set_timing(double debounce, double max_wait, int retry_ms) {
    schedule_ = settings::WriteSchedule(debounce, max_wait);
    retry_ms_ = retry_ms;
}

// This is how the host learns of edits, saves and document changes: it looks at the state again on
// each control update.
void RecoveryHost::update_controls() {
    _recovery_note_state();
    if (dialog_) dialog_->update_buttons();
}

QString RecoveryHost::document_note() const {
    // The epoch ties the note to the restored document, so it goes once another one is open.
    if (!restored_ || restored_->epoch != host_.document_epoch() || host_.editor() == nullptr) return {};
    return text_of("note", {{"name", recovery_texts::source_name(restored_->entry.source_path)},
                            {"saved", recovery_texts::_local_time(restored_->entry.created_utc)}});
}

// ---------------------------------------------------------------------------
// Following the document

void RecoveryHost::_recovery_note_state() {
    if (!present_) return;
    // The change of document is handled before the busy test, so the old document's state is
    // dropped even while a job runs.
    if (host_.document_epoch() != doc_epoch_) _recovery_switch();
    if (!store_ || host_.busy() || host_.closed()) return;
    const std::optional<editor::EditorStatus>& status = host_.document_status();
    // A document without a source path gets no copy. The pump still runs, because a release of the
    // previous document may be waiting.
    if (host_.editor() == nullptr || !status || !status->source_path) {
        _pump();
        return;
    }
    // Control updates also come without an edit. Comparing the signature keeps them from reporting
    // a change to the schedule and pushing the capture back.
    const Signature now{host_.editor().get(), status->revision, status->dirty};
    if (!signature_ || *signature_ != now) {
        signature_ = now;
        if (now.dirty) {
            schedule_.changed();
            _arm();
        } else {
            // The document is clean again, so the pending capture is called off.
            schedule_.captured();
            timer_->stop();
            // A release is only worth a write if a copy exists, is being written or is queued; a
            // document just opened and never edited causes none.
            if (own_ || writing_ || !wants_.empty()) _request(Action::release, _document());
        }
    }
    _pump();
}

// Forgets everything tied to the old document. It is put aside before the reset because _request
// pumps at once, and the pump compares against doc_.
void RecoveryHost::_recovery_switch() {
    doc_epoch_ = host_.document_epoch();
    timer_->stop();
    schedule_.captured();
    const std::shared_ptr<recovery::RecoveryDocument> old = doc_;
    const bool written = doc_written_;
    doc_.reset();
    doc_written_ = false;
    signature_.reset();
    own_.reset();
    restored_.reset();
    // The old document's copy goes; the next document starts with none.
    if (old && written) _request(Action::release, old);
}

// One object serves the document until the next switch, so requests and results can be matched by
// its address. Without a source path the answer is null, which _request ignores.
std::shared_ptr<recovery::RecoveryDocument> RecoveryHost::_document() {
    if (!doc_) {
        const std::optional<editor::EditorStatus>& status = host_.document_status();
        if (!status || !status->source_path) return nullptr;
        doc_ = std::make_shared<recovery::RecoveryDocument>(*status->source_path);
    }
    return doc_;
}

// ---------------------------------------------------------------------------
// The due timer

void RecoveryHost::_arm() {
    // The delay is in seconds: 1.25 starts the timer with 1250 ms. Without a delay the timer is
    // left as it is.
    const std::optional<double> delay = schedule_.delay();
    if (!delay || host_.closed()) return;
    timer_->start(static_cast<int>(std::llround(*delay * 1000.0)));
}

void RecoveryHost::_tick() {
    if (!store_ || host_.closed()) return;
    // A job may be changing the editor, so the capture is tried again after the retry time.
    if (host_.busy()) {
        timer_->start(retry_ms_);
        return;
    }
    // This must come before the next line, which reads the optional delay without testing it.
    if (!schedule_.pending()) return;
    // If time is still left, the timer runs again for the remainder.
    if (*schedule_.delay() > 0) {
        _arm();
        return;
    }
    _request(Action::capture, _document());
}

// ---------------------------------------------------------------------------
// Requests, the pump and the writer

void RecoveryHost::_request(Action action, const std::shared_ptr<recovery::RecoveryDocument>& document) {
    // Only a repeat of the last request is dropped. Capture, release, capture stays three
    // requests, since their order decides what ends up on disk. The pump runs even when nothing
    // was added.
    if (!store_ || document == nullptr) return;
    if (wants_.empty() || wants_.back().first != action || wants_.back().second != document) {
        wants_.emplace_back(action, document);
    }
    _pump();
}

void RecoveryHost::_pump() {
    if (!store_ || host_.closed()) return;
    // One write runs at a time: _write sets writing_, which ends the loop, and _poll clears it and
    // pumps again.
    while (!writing_ && !wants_.empty()) {
        // The pair is copied, so the document outlives the pop_front below.
        const auto [action, document] = wants_.front();
        if (action == Action::capture) {
            // Texts are taken only while no job can change the editor; the
            // state note after the job runs the pump again.
            if (host_.busy()) return;
            wants_.pop_front();
            // A capture for a document no longer open is dropped, as the editor now holds another
            // text.
            if (document != doc_ || host_.editor() == nullptr) continue;
            document->capture(*host_.editor());
            schedule_.captured();
        } else {
            // A release does not read the editor and so may run during a job, unless a capture
            // waits ahead of it.
            wants_.pop_front();
            document->release();
        }
        _write(document);
    }
}

void RecoveryHost::_write(const std::shared_ptr<recovery::RecoveryDocument>& document) {
    // The token links the result to its document, together with the dirty flag as it was at
    // submission, since the object may change before the result arrives.
    const std::uint64_t token = ++counter_;
    tokens_[token] = Token{document, document->dirty()};
    writing_ = token;
    // Set on submission and not on success, so a switch or shutdown also releases a copy whose
    // result is still due.
    if (document == doc_) doc_written_ = true;
    // The writer is created with the first write; a session without one never needs it.
    if (!worker_) worker_ = std::make_unique<recovery::RecoveryWriter>();
    // The job shares the store and the snapshot: the thread owns what it reads.
    worker_->submit(token, [store = store_, document] { return store->write(*document); });
    _ensure_poll();
}

void RecoveryHost::_ensure_poll() {
    // A running timer is not restarted, since frequent writes would otherwise keep putting the
    // poll off.
    if (!poll_->isActive() && !host_.closed()) poll_->start(RECOVERY_POLL_MS);
}

void RecoveryHost::_poll() {
    if (!worker_) return;
    for (recovery::WriteResult& result : worker_->poll()) {
        Token record;
        if (const auto it = tokens_.find(result.token); it != tokens_.end()) {
            record = std::move(it->second);
            tokens_.erase(it);
        }
        // Clearing writing_, after failures too, is what lets the pump start the next write.
        if (writing_ == result.token) writing_.reset();
        if (!result.ok) {
            // Said once in the window's life; the edits stay on screen and
            // the previous copy stays on disk.
            if (warned_.insert("write").second) {
                host_.status_line().set(text_of("write_failed", {{"reason", reading_of(result.error)}}));
            }
        } else if (record.document != nullptr && record.document == doc_) {
            own_ = record.dirty && result.entry ? std::optional(result.entry->path) : std::nullopt;
        }
    }
    // Polling goes on only while results are outstanding, so an idle window has no timer running.
    if (!tokens_.empty()) _ensure_poll();
    _pump();
}

// ---------------------------------------------------------------------------
// The window's end

void RecoveryHost::shutdown() {
    if (!present_) return;
    timer_->stop();
    poll_->stop();
    if (dialog_) dialog_->later();
    if (!store_) return;
    // Collects the copies to remove: that of the open document if one was written, dirty or not,
    // and those of releases still queued. Queued captures are dropped.
    std::vector<std::shared_ptr<recovery::RecoveryDocument>> documents;
    if (doc_ && doc_written_) documents.push_back(doc_);
    for (const auto& [action, document] : wants_) {
        if (action == Action::release) documents.push_back(document);
    }
    wants_.clear();
    // The writer has to finish first, because the writes below run on this thread and use the same
    // store.
    if (worker_) {
        const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(RECOVERY_SHUTDOWN_SECONDS * 1000));
        // Still busy: the copies stay on disk for the next start.
        if (!worker_->close(wait)) return;
    }
    // A document can be both the open one and in a queued release; the set keeps it from being
    // written twice.
    std::set<const recovery::RecoveryDocument*> seen;
    for (const std::shared_ptr<recovery::RecoveryDocument>& document : documents) {
        if (!seen.insert(document.get()).second) continue;
        document->release();
        // Each write is caught by itself, so one failure does not keep the other copies from being
        // released.
        try {
            store_->write(*document);
        } catch (const std::exception&) {
            // The window is going; a copy that stays is offered next time.
        }
    }
}

// ---------------------------------------------------------------------------
// Listing, restore and discard

void RecoveryHost::open_recovery_dialog() {
    if (!store_) {
        host_.status_line().set(text_of("unavailable"));
        return;
    }
    if (host_.busy() || host_.closed()) {
        host_.status_line().set(text_of("busy"));
        return;
    }
    _list(false, {});
}

void RecoveryHost::_list(bool startup, std::function<void()> on_finished) {
    // Without a store no job runs that could call the continuation, so it is called here;
    // otherwise the startup chain would stop.
    if (!store_) {
        if (on_finished) on_finished();
        return;
    }
    Job<std::vector<RecoveryEntry>> job;
    job.label = text_of("listing");
    job.kind = JobKind::inspect;
    // The job holds the store itself and not this object.
    job.operation = [store = store_] { return store->entries(); };
    job.on_success = [this, startup](std::vector<RecoveryEntry>& entries) {
        _recovery_listed(std::move(entries), startup);
    };
    job.on_finished = std::move(on_finished);
    host_.jobs().run_job(std::move(job));
}

void RecoveryHost::_recovery_listed(std::vector<RecoveryEntry> entries, bool startup) {
    // The copy of the document on screen is left out, so the user is not offered the edits already
    // open.
    if (own_) std::erase_if(entries, [&](const RecoveryEntry& entry) { return entry.path == *own_; });
    // An open dialog is given the new list even when it is empty; it is reused, never doubled.
    if (dialog_) {
        dialog_->set_entries(entries);
        dialog_->raise();
    }
    if (entries.empty()) {
        // An empty list is reported only when the user asked; at startup it passes silently.
        if (!startup) host_.status_line().set(text_of("none"));
        return;
    }
    if (!dialog_) {
        recovery_dialog::Actions actions;
        actions.restore = [this](const RecoveryEntry& entry) { restore(entry); };
        actions.discard = [this](const RecoveryEntry& entry) { discard(entry); };
        actions.ask = [this](QWidget* over, const QString& title, const QString& text) {
            return host_.ask_yes_no(title, text, "ja", over);
        };
        actions.busy = [this] { return host_.busy(); };
        // Clearing the pointer lets the next listing create a new dialog.
        actions.closed = [this] { dialog_ = nullptr; };
        dialog_ = new recovery_dialog::RecoveryDialog(host_.root(), entries, std::move(actions));
        centre_over(dialog_, host_.root());
        dialog_->show();
    }
    host_.status_line().set(text_of("found", {{"count", std::to_string(entries.size())}}));
}

void RecoveryHost::restore(const RecoveryEntry& entry) {
    if (host_.busy() || host_.closed()) {
        host_.status_line().set(text_of("busy"));
        return;
    }
    // The guarded pointer turns null if the dialog is destroyed while the question or the load is
    // under way.
    const QPointer<recovery_dialog::RecoveryDialog> asking = dialog_;
    host_.confirm_leave([this, entry, asking] {
        Job<std::shared_ptr<editor::Editor>> job;
        job.label = text_of("restoring");
        job.kind = JobKind::load;
        // The copy is loaded into a new editor and installed only on success, so a failed load
        // leaves the open document in place. The entry is captured by value because the job
        // outlives this call.
        job.operation = [entry] { return std::make_shared<editor::Editor>(recovery::load_recovery(entry)); };
        job.on_success = [this, entry, asking](std::shared_ptr<editor::Editor>& restored) {
            _restore_loaded(std::move(restored), entry, asking);
        };
        job.on_error = [this](std::exception_ptr error) {
            const QString text = text_of("refused", {{"reason", reading_of(std::move(error))}});
            host_.status_line().set(text);
            host_.show_error(text_of("failed_title"), text);
            return true;
        };
        host_.jobs().run_job(std::move(job));
    });
}

void RecoveryHost::_restore_loaded(std::shared_ptr<editor::Editor> restored, const RecoveryEntry& entry,
                                   const QPointer<recovery_dialog::RecoveryDialog>& asking) {
    host_.set_editor(std::move(restored));
    // Recorded after set_editor, so the epoch is the one document_note will compare with.
    restored_ = Restored{host_.document_epoch(), entry};
    // Only the dialog that asked for this restore is dismissed; one opened since then stays.
    if (asking && asking == dialog_) dialog_->later();
    host_.update_controls();
    host_.status_line().set(
        text_of("restored", {{"saved", recovery_texts::_local_time(entry.created_utc)}}));
}

void RecoveryHost::discard(const RecoveryEntry& entry) {
    if (host_.busy() || host_.closed()) {
        host_.status_line().set(text_of("busy"));
        return;
    }
    Job<bool> job;
    job.label = text_of("discarding");
    job.kind = JobKind::inspect;
    job.operation = [entry] { return recovery::discard_recovery(entry); };
    // The dialog drops the entry only once the discard succeeded, so a failed one stays listed.
    // The path is copied because the entry may be gone by then.
    job.on_success = [this, path = entry.path](bool&) {
        if (dialog_) dialog_->forget(path);
        host_.status_line().set(text_of("discard_done"));
    };
    job.on_error = [this](std::exception_ptr error) {
        const QString text = text_of("discard_failed", {{"reason", reading_of(std::move(error))}});
        host_.status_line().set(text);
        host_.show_error(text_of("failed_title"), text);
        return true;
    };
    host_.jobs().run_job(std::move(job));
}

}  // namespace quorvane::gui
