/*
 * Holds the part of tick() that runs when the countdown ends, and the scopes that switch it on for
 * a thread. A StopScope replaces the thread's state and restores the earlier one when it ends, so
 * scopes must end in reverse order. The check hook, in contrast, is shared by all threads.
 */
#include "quorvane/core/base/stopping.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace quorvane::stopping {

namespace {

std::atomic<bool> hooked{false};
std::mutex hook_mutex;
std::function<void(std::uint64_t)>& hook() {
    static std::function<void(std::uint64_t)> function;
    return function;
}

}  // namespace

void detail::check(ThreadState& state) {
    state.countdown = CHECK_EVERY;
    // tick(items) has already added any excess: with 1000 left, a block of 1500 adds 500 there and
    // 1024 here.
    state.items += CHECK_EVERY;
    if (hooked.load(std::memory_order_acquire)) {
        std::function<void(std::uint64_t)> call;
        {
            // The hook is copied under the lock and called outside it, so it may itself call
            // set_check_hook without deadlock.
            std::lock_guard lock(hook_mutex);
            call = hook();
        }
        if (call) call(state.items);
    }
    if (state.token->stop_requested()) throw Stopped{};
}

StopScope::StopScope(std::stop_token token) : token_(std::move(token)) {
    detail::ThreadState& state = detail::current;
    saved_ = state;
    state = detail::ThreadState{&token_, CHECK_EVERY, 0};
}

StopScope::~StopScope() { detail::current = saved_; }

void set_check_hook(std::function<void(std::uint64_t items)> function) {
    std::lock_guard lock(hook_mutex);
    hooked.store(static_cast<bool>(function), std::memory_order_release);
    hook() = std::move(function);
}

}  // namespace quorvane::stopping
