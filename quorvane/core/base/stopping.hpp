// Stopping a long piece of background work inside its loops.
//
// Work that a thread runs for later readers (the analyses of one editor
// state) can be asked to stop while it is in the middle of a long loop. The
// function that starts such work opens a `StopScope` over its stop token on
// its thread; the long loops below it call `stopping::tick()` once per item,
// which every CHECK_EVERY items checks the request and, once it is made,
// throws `Stopped`. What the interrupted piece was making is then dropped on
// the way out (nothing is stored), so a stopped piece is never read; the
// starter catches `Stopped` and ends (`make_parts` does both for work made
// of parts). Without a scope on the thread (every other caller of the same
// loops) `tick()` never throws.
//
// `Stopped` derives from no standard exception on purpose: a handler that
// turns a failure into a result (`catch (const std::exception&)`) never
// takes a stop for a failure and stores a half-made result.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>

namespace quorvane::stopping {

// How many items pass between two checks of the stop request.
inline constexpr std::uint32_t CHECK_EVERY = 1024;

// Thrown by `tick()` once the work of the thread's scope was asked to stop.
struct Stopped {};

namespace detail {
struct ThreadState {
    const std::stop_token* token = nullptr;
    std::uint32_t countdown = CHECK_EVERY;
    std::uint64_t items = 0;
};
// This thread's scope: no token outside one.
inline thread_local ThreadState current;
void check(ThreadState& state);
}  // namespace detail

// While alive, the long loops of this thread stop once `token` asks them
// to. Scopes nest: the inner one holds until it ends.
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token token_;
    detail::ThreadState saved_;
};

// One item of a long loop.
inline void tick() {
    detail::ThreadState& state = detail::current;
    if (state.token != nullptr && --state.countdown == 0) detail::check(state);
}

// `items` items of a long loop at once (a block of work that is cheap per
// item, such as a stretch of text, counts as many items): the check comes
// when they reach the next CHECK_EVERY.
inline void tick(std::uint32_t items) {
    detail::ThreadState& state = detail::current;
    if (state.token == nullptr) return;
    if (items < state.countdown) {
        state.countdown -= items;
        return;
    }
    state.items += items - state.countdown;
    detail::check(state);
}

// Makes the parts of a piece of background work in order under one scope
// over `stop`. `parts` is called with `attempt`, which makes one part
// (`attempt(make)`): a part that fails is left unmade, so the request that
// needs it meets the failure itself; once `stop` is asked no further part
// starts, and a part asked to stop inside its loops ends there and keeps
// nothing.
template <class Parts>
void make_parts(const std::stop_token& stop, Parts&& parts) {
    if (stop.stop_requested()) return;
    StopScope scope(stop);
    const auto attempt = [&stop](auto&& make) {
        if (stop.stop_requested()) return;
        try {
            make();
        } catch (const std::exception&) {
        }
    };
    try {
        parts(attempt);
    } catch (const Stopped&) {
    }
}

// For tests: called at every check with the number of items the scope's
// loops have counted so far, before the request is read (so that it may ask
// to stop). An empty function removes it.
void set_check_hook(std::function<void(std::uint64_t items)> hook);

}  // namespace quorvane::stopping
