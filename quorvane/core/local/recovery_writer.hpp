// The one background thread that writes recovery copies, named
// "recovery-writer": a job queue, a result queue, jobs run strictly in the
// order they were submitted, results collected by polling without blocking.
//
// The thread owns what it touches: its queues live in a state that the thread
// and the writer object share, and each job holds (shared) the store and the
// document it writes. So a writer object may go while its thread still runs
// a job. `close` waits a bounded time for the thread to end; a thread that
// is still busy then is let go (detached) and `abandoned()` says so for the
// rest of the process: the program then ends with a fast exit that runs no
// destructors of statics under that thread (launch.cpp). A thread that ended
// is joined.
//
// Threads: `submit`, `poll` and `close` are called by one owner thread (the
// window's main thread); the jobs run on the writer thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvane/core/local/recovery.hpp"

namespace quorvane::recovery {

inline constexpr std::string_view WRITER_THREAD_NAME = "recovery-writer";

// One finished job: its token, and the entry it returned or the error it
// raised.
struct WriteResult {
    std::uint64_t token = 0;
    bool ok = false;
    std::optional<RecoveryEntry> entry;
    std::exception_ptr error;
};

class RecoveryWriter {
public:
    // A job: what the thread runs. It must own (share) what it reads.
    using Operation = std::function<std::optional<RecoveryEntry>()>;

    // Starts the thread.
    RecoveryWriter();
    // Closes without a time limit unless `close` was called.
    ~RecoveryWriter();
    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    // Queues a job behind the others.
    void submit(std::uint64_t token, Operation operation);
    // Every finished result, oldest first; never blocks.
    std::vector<WriteResult> poll();
    // Queues a stop mark behind the queued jobs and waits up to `timeout` for
    // the thread to end: true when it ended (it is joined), false when it is
    // still busy (it is let go and `abandoned()` becomes true). Later calls
    // answer the same without waiting again.
    bool close(std::chrono::milliseconds timeout);
    bool closed() const { return closed_; }

    // The writer's state (queues, flags), shared with its thread.
    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
    bool closed_ = false;
    bool ended_ = false;
};

// True once a writer thread was let go while it was still busy: the process
// must then end without running the destructors of statics.
bool abandoned();

// The end of a program whose window has closed: when a writer thread was let
// go, flushes the standard streams and ends the process at once with `code`
// (no destructors of statics run under that thread); otherwise returns.
void exit_if_abandoned(int code);

}  // namespace quorvane::recovery
