#include "quorvane/core/base/floats.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "quorvane/core/base/text.hpp"

namespace quorvane::floats {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Clamp for exponent texts of any length: far beyond every double exponent,
// far below the int64 range once a digit offset is added.
constexpr std::int64_t EXPONENT_CLAMP = 1'000'000'000'000'000LL;

// The shape of a decimal literal after the sign, as far as the range test
// needs it.
struct Shape {
    bool valid = false;
    bool all_zero = true;
    // Decimal exponent of the first non-zero digit (valid when !all_zero),
    // clamped to about +-EXPONENT_CLAMP.
    std::int64_t first_digit_exponent = 0;
};

Shape scan_decimal(std::string_view s) {
    Shape shape;
    std::size_t i = 0;
    const std::size_t n = s.size();
    std::int64_t mantissa_digits = 0;  // integer and fraction digits
    bool seen_nonzero = false;
    std::int64_t first_nonzero_index = 0;  // index among the mantissa digits
    auto take_digits = [&] {
        while (i < n && is_digit(s[i])) {
            if (!seen_nonzero && s[i] != '0') {
                seen_nonzero = true;
                first_nonzero_index = mantissa_digits;
            }
            ++mantissa_digits;
            ++i;
        }
    };
    take_digits();
    const std::int64_t int_digits = mantissa_digits;
    if (i < n && s[i] == '.') {
        ++i;
        take_digits();
    }
    if (mantissa_digits == 0) return shape;
    std::int64_t exponent = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        }
        if (i == n || !is_digit(s[i])) return shape;
        while (i < n && is_digit(s[i])) {
            if (exponent < EXPONENT_CLAMP) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (i != n) return shape;
    shape.valid = true;
    shape.all_zero = !seen_nonzero;
    if (seen_nonzero) {
        // Value = 0.d1d2... scaled: the first non-zero digit sits at power
        // int_digits - 1 - first_nonzero_index before the exponent.
        shape.first_digit_exponent = int_digits - 1 - first_nonzero_index + exponent;
    }
    return shape;
}

}  // namespace

ReadResult read_decimal(std::string_view ascii) {
    bool negative = false;
    std::string_view body = ascii;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const Shape shape = scan_decimal(body);
    if (!shape.valid) return {ReadStatus::malformed, 0.0};
    const double sign = negative ? -1.0 : 1.0;
    if (shape.all_zero) return {ReadStatus::ok, std::copysign(0.0, sign)};

    double value = 0.0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc{} && result.ptr == body.data() + body.size()) {
        return {ReadStatus::ok, negative ? -value : value};
    }
    if (result.ec == std::errc::result_out_of_range) {
        // The library reports both ends of the range alike; the magnitude of
        // the literal tells them apart. Values that round to a subnormal come
        // back as ok above; only those that round to zero land here.
        if (shape.first_digit_exponent < 0) return {ReadStatus::ok, std::copysign(0.0, sign)};
        return {ReadStatus::overflow, sign * std::numeric_limits<double>::infinity()};
    }
    return {ReadStatus::malformed, 0.0};
}

ReadResult read_hex_integer(std::string_view hex_digits) {
    if (hex_digits.empty()) return {ReadStatus::malformed, 0.0};
    for (char c : hex_digits) {
        if (text::hex_digit_value(c) < 0) return {ReadStatus::malformed, 0.0};
    }
    std::size_t start = 0;
    while (start < hex_digits.size() && hex_digits[start] == '0') ++start;
    const std::string_view digits = hex_digits.substr(start);
    if (digits.empty()) return {ReadStatus::ok, 0.0};

    // 2^1024 and beyond overflow whatever the rounding; 257 significant hex
    // digits are at least 2^1024.
    if (digits.size() > 257) return {ReadStatus::overflow, std::numeric_limits<double>::infinity()};

    // The top 16 digits (64 bits) and a sticky flag for the rest decide the
    // rounding to 53 bits.
    const std::size_t head = digits.size() < 16 ? digits.size() : 16;
    std::uint64_t top = 0;
    for (std::size_t i = 0; i < head; ++i) {
        top = (top << 4) | static_cast<std::uint64_t>(text::hex_digit_value(digits[i]));
    }
    bool sticky = false;
    for (std::size_t i = head; i < digits.size(); ++i) {
        if (digits[i] != '0') {
            sticky = true;
            break;
        }
    }
    int binary_exponent = static_cast<int>(4 * (digits.size() - head));

    const int width = std::bit_width(top);
    std::uint64_t mantissa = top;
    if (width > 53) {
        const int shift = width - 53;
        mantissa = top >> shift;
        const std::uint64_t rest = top & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        const bool up = rest > half || (rest == half && (sticky || (mantissa & 1) != 0));
        if (up) ++mantissa;
        binary_exponent += shift;
        if (mantissa == (std::uint64_t{1} << 53)) {
            mantissa >>= 1;
            ++binary_exponent;
        }
    }
    // The value is mantissa * 2^binary_exponent with mantissa < 2^53.
    if (binary_exponent + std::bit_width(mantissa) > 1024) {
        return {ReadStatus::overflow, std::numeric_limits<double>::infinity()};
    }
    return {ReadStatus::ok, std::ldexp(static_cast<double>(mantissa), binary_exponent)};
}

std::string shortest(double d) {
    if (!std::isfinite(d)) throw ValueError("non-finite number");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d),
                                      std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // sci is "d[.ddd]e±XX".
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out;
    if (std::signbit(d)) out.push_back('-');
    if (exponent >= -4 && exponent <= 15) {
        if (exponent >= 0) {
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
            } else {
                out.append(digits, 0, int_len);
                out.push_back('.');
                out.append(digits, int_len, std::string::npos);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
}

std::string format_g14(double d) {
    // to_chars with a precision is printf's %.*g in the C locale, whatever
    // locale the program runs under.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 14);
    return std::string(buffer, result.ptr);
}

}  // namespace quorvane::floats
