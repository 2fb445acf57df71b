// The bounded digit reader that the form readers share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "quorvane/core/models/form_digits_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace form_digits_test {

namespace {

using quorvane::form_digits::detail::digits_value;

TEST(FormDigits, ValueOrNothingWithinTheBound) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char32_t* digits;
        std::int64_t most;
        std::optional<std::int64_t> value;
    } cases[] = {
        {U"", 9, 0},
        {U"0", 0, 0},
        {U"9", 9, 9},
        {U"10", 9, std::nullopt},
        {U"4", 4, 4},
        {U"5", 4, std::nullopt},
        {U"007", 7, 7},
        {U"999", 999, 999},
        {U"1000", 999, std::nullopt},
        {U"9223372036854775807", max, max},
        {U"9223372036854775808", max, std::nullopt},
        {U"99999999999999999999999", max, std::nullopt},
        {U"12a", 100, std::nullopt},
        {U"\uFF11", 9, std::nullopt},  // a full-width digit
        {U"-1", 9, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digits_value(c.digits, c.most), c.value) << quorvane::text::to_utf8(c.digits) << " most " << c.most;
    }
}

}  // namespace

}  // namespace form_digits_test
