// Stopping long loops: without a scope on the thread nothing stops; within
// one, the check every CHECK_EVERY items throws once the work was asked to
// stop; scopes nest; the parts of a piece of work stop starting once it is
// asked to stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "quorvane/core/base/stopping.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace stopping_test {

namespace {

using namespace quorvane;

// Without a scope nothing stops: the same loops run to their end for a
// preview on the main thread, whatever a hook asks.
TEST(Stopping, LoopsOutsideAScopeNeverStopAndScopesNest) {
    std::uint64_t checks = 0;
    stopping::set_check_hook([&](std::uint64_t) { ++checks; });
    for (int i = 0; i < 4 * static_cast<int>(stopping::CHECK_EVERY); ++i) stopping::tick();
    EXPECT_EQ(checks, 0u);
    std::stop_source source;
    source.request_stop();
    {
        stopping::StopScope scope(source.get_token());
        for (std::uint32_t i = 1; i < stopping::CHECK_EVERY; ++i) stopping::tick();
        EXPECT_EQ(checks, 0u);
        EXPECT_THROW(stopping::tick(), stopping::Stopped);
        EXPECT_EQ(checks, 1u);
        {
            // An inner scope whose work may go on holds until it ends.
            stopping::StopScope inner{std::stop_token()};
            for (std::uint32_t i = 0; i < 2 * stopping::CHECK_EVERY; ++i) stopping::tick();
        }
        for (std::uint32_t i = 1; i < stopping::CHECK_EVERY; ++i) stopping::tick();
        EXPECT_THROW(stopping::tick(), stopping::Stopped);
    }
    for (int i = 0; i < 4 * static_cast<int>(stopping::CHECK_EVERY); ++i) stopping::tick();
    stopping::set_check_hook({});
    EXPECT_EQ(checks, 4u);
}

// The parts are made in order under a scope; a failing part leaves the next
// to start; a part asked to stop inside its loop ends there, and no later
// part starts; a stop asked before the first part starts none.
TEST(Stopping, PartsStartInOrderUntilAStop) {
    struct Case {
        const char* name;
        bool stop_before = false;
        // The part (1-based) whose loop asks to stop at its first check; 0
        // for none.
        int stopping_part = 0;
        std::vector<int> started;
        std::vector<int> finished;
    };
    const std::vector<Case> cases = {
        {"no stop", false, 0, {1, 2, 3, 4}, {1, 3, 4}},
        {"stop asked inside a part", false, 3, {1, 2, 3}, {1}},
        {"stop asked before", true, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        if (c.stop_before) source.request_stop();
        int asking = 0;
        stopping::set_check_hook([&](std::uint64_t) {
            if (asking != 0 && asking == c.stopping_part) source.request_stop();
        });
        std::vector<int> started;
        std::vector<int> finished;
        const auto part = [&](int number) {
            return [&, number] {
                started.push_back(number);
                // Part 2 fails as a request for it would.
                if (number == 2) throw std::runtime_error("unreadable");
                asking = number;
                for (std::uint32_t i = 0; i < stopping::CHECK_EVERY; ++i) stopping::tick();
                asking = 0;
                finished.push_back(number);
            };
        };
        stopping::make_parts(source.get_token(), [&](const auto& attempt) {
            for (int number = 1; number <= 4; ++number) attempt(part(number));
        });
        stopping::set_check_hook({});
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(finished, c.finished);
        // The scope ends with the parts: loops after them never stop.
        for (std::uint32_t i = 0; i < 2 * stopping::CHECK_EVERY; ++i) stopping::tick();
    }
}

}  // namespace

}  // namespace stopping_test
