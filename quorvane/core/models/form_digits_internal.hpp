// The value of a run of ASCII digits that a form reader has already matched
// against its pattern, bounded before every step so that no run, however
// long, can overflow.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvane/core/base/text.hpp"

namespace quorvane::form_digits::detail {

// The value of `digits` (0 for an empty run), or nothing when the run holds
// anything but the digits 0 to 9 or its value would exceed `most` (at
// least 0).
inline std::optional<std::int64_t> digits_value(TextView digits, std::int64_t most) {
    std::int64_t value = 0;
    for (const char32_t c : digits) {
        if (c < U'0' || c > U'9') return std::nullopt;
        const std::int64_t digit = c - U'0';
        if (value > most / 10 || value * 10 > most - digit) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quorvane::form_digits::detail
