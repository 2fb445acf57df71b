// Stopping long loops: without a scope on the thread nothing stops; within
// one, the check every CHECK_EVERY items throws once the work was asked to
// stop; scopes nest.
#include <gtest/gtest.h>

#include <cstdint>
#include <stop_token>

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

}  // namespace

}  // namespace stopping_test
