/*
 * Moves write jobs from the owner to one background thread and their outcomes back, through two
 * queues in a shared State guarded by one mutex. A job enters in submit, is taken by run_writer,
 * runs with the mutex released, and leaves a result that poll takes away. Closing queues an empty
 * operation, which ends the loop after the earlier jobs; finished then tells close whether to join
 * or detach the thread.
 */
#include "quorvane/core/local/recovery_writer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "quorvane/core/base/platform.hpp"

namespace quorvane::recovery {

namespace {

std::atomic<bool> writer_abandoned{false};

}  // namespace

struct RecoveryWriter::State {
    std::mutex lock;
    std::condition_variable wake;   // the thread waits for jobs
    std::condition_variable ended;  // the owner waits for the end
    // A job, or the stop mark (no operation).
    std::deque<std::pair<std::uint64_t, Operation>> jobs;
    std::vector<WriteResult> results;
    bool finished = false;
};

namespace {

// Takes its shared pointer by value, so the queues and the mutex outlive a RecoveryWriter that has
// detached this thread.
void run_writer(std::shared_ptr<RecoveryWriter::State> state) {
    platform::set_thread_name(WRITER_THREAD_NAME);
    for (;;) {
        std::pair<std::uint64_t, RecoveryWriter::Operation> job;
        {
            std::unique_lock<std::mutex> guard(state->lock);
            state->wake.wait(guard, [&] { return !state->jobs.empty(); });
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        // The queue is first in, first out, so each job submitted before the stop mark has run by
        // now.
        if (!job.second) break;
        WriteResult result;
        result.token = job.first;
        try {
            result.entry = job.second();
            result.ok = true;
        } catch (...) {
            result.error = std::current_exception();
        }
        // The job's hold on its store and document goes here, on this thread.
        job.second = nullptr;
        std::lock_guard<std::mutex> guard(state->lock);
        state->results.push_back(std::move(result));
    }
    std::lock_guard<std::mutex> guard(state->lock);
    state->finished = true;
    state->ended.notify_all();
}

}  // namespace

RecoveryWriter::RecoveryWriter() : state_(std::make_shared<State>()) {
    thread_ = std::thread(run_writer, state_);
}

RecoveryWriter::~RecoveryWriter() {
    if (!closed_) close(std::chrono::milliseconds::max());
}

void RecoveryWriter::submit(std::uint64_t token, Operation operation) {
    if (!operation) return;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->jobs.emplace_back(token, std::move(operation));
    state_->wake.notify_one();
}

std::vector<WriteResult> RecoveryWriter::poll() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return std::exchange(state_->results, {});
}

bool RecoveryWriter::close(std::chrono::milliseconds timeout) {
    if (closed_) return ended_;
    closed_ = true;
    {
        std::unique_lock<std::mutex> guard(state_->lock);
        // Pushed directly because submit drops an empty operation, which is what the stop mark is.
        state_->jobs.emplace_back(0, Operation());
        state_->wake.notify_one();
        const auto done = [&] { return state_->finished; };
        // The maximum gets an untimed wait: wait_for would add it to the current time and
        // overflow.
        if (timeout == std::chrono::milliseconds::max()) {
            state_->ended.wait(guard, done);
            ended_ = true;
        } else {
            ended_ = state_->ended.wait_for(guard, timeout, done);
        }
    }
    if (ended_) {
        thread_.join();
    } else {
        writer_abandoned = true;
        thread_.detach();
    }
    return ended_;
}

bool abandoned() { return writer_abandoned; }

void exit_if_abandoned(int code) {
    if (!abandoned()) return;
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace quorvane::recovery
