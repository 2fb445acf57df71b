// Double texts: reading decimal and hexadecimal literals as the nearest double,
// and writing doubles in the shortest round-trip form or as C's "%.14g".
#pragma once

#include <string>
#include <string_view>

#include "quorvane/core/base/errors.hpp"

namespace quorvane::floats {

enum class ReadStatus { ok, overflow, malformed };

// An underflow is ok, with 0 or the nearest subnormal as value; an overflow
// is reported as such (value then +-infinity); malformed gives value 0.
struct ReadResult {
    ReadStatus status;
    double value;
};

// Nearest double (round half to even) of an ASCII decimal literal: an optional
// '-' or '+', digits with an optional point and fraction or a point and digits,
// an optional exponent (e/E, optional sign, digits). Nothing else may follow.
ReadResult read_decimal(std::string_view ascii);

// Nearest double (ties to even) of hexadecimal digits (no "0x", at least one
// digit, nothing else), of any length; overflow when beyond the double range.
ReadResult read_hex_integer(std::string_view hex_digits);

// Shortest round-trip form. With E the decimal exponent of the first digit:
// -4 <= E <= 15 is written positionally ("0.1", "0.0001", "123.456"; an
// integral value has no point, "3"); otherwise d[.ddd]e±XX with at least two
// exponent digits ("1e-05", "1.5e+16", "5e-324"). A negative value takes '-'
// (so -0.0 gives "-0"). Non-finite values are refused with ValueError
// "non-finite number".
std::string shortest(double d);

// Exactly C's "%.14g".
std::string format_g14(double d);

}  // namespace quorvane::floats
