// Exact decimal numbers: a sign, an arbitrary-size coefficient and a power-of-ten
// exponent.
//
// A Decimal keeps the spelling-relevant parts of a number literal: trailing
// zeros (2.50 is 250E-2, not 25E-1) and a negative zero. Arithmetic is exact
// except where a number of significant digits is asked for; then it rounds
// half-even. Every operation whose cost grows with an exponent refuses absurd
// exponents with DecimalError instead of exhausting memory.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

#include "quorvane/core/base/errors.hpp"

namespace quorvane::decimal {

class DecimalError : public quorvane::ValueError {
public:
    using ValueError::ValueError;
};

// Every Decimal keeps |exponent| <= MAX_EXPONENT; operations whose result
// would leave that range are refused with DecimalError "exponent out of range".
// The bound keeps every exponent sum and digit position inside int64.
inline constexpr std::int64_t MAX_EXPONENT = 1'000'000'000'000'000'000LL;

// Default bound on the exponent of a parsed literal (its absolute value).
inline constexpr std::int64_t MAX_LITERAL_EXPONENT = 4096;

// Default bound on the length of a plain (fixed-point) text.
inline constexpr std::size_t DEFAULT_PLAIN_LIMIT = 1024 * 4 + 64;

// Operations that must materialise 10^k refuse when k would exceed this
// (a coefficient of about a million digits is already far beyond any number
// a mission holds).
inline constexpr std::int64_t MAX_SCALE_DIGITS = 1'000'000;

// Always finite; value = (negative ? -1 : 1) * coefficient * 10^exponent,
// with coefficient >= 0.
class Decimal {
public:
    Decimal();        // 0 (exponent 0)
    Decimal(long v);  // exact integer (exponent 0)

    static Decimal from_integer(const mpz_class& v);
    // A negative coefficient, or an exponent beyond MAX_EXPONENT, is refused
    // with DecimalError.
    static Decimal from_parts(bool negative, mpz_class coefficient, std::int64_t exponent);

    // Literal grammar: an optional sign (+ or -); digits with an optional point
    // and optional fraction digits, or a point and digits; an optional exponent
    // (e or E, an optional sign, one or more digits). The written exponent and
    // trailing zeros are kept: "-0" is a negative zero, ".5" is 5E-1, "2.50" is
    // 250E-2, "1e3" is 1E+3.
    // Returns nullopt when the text is not that grammar, or when the resulting
    // exponent lies outside [-max_abs_exponent, +max_abs_exponent]. Exponent
    // texts of any length are handled without overflow.
    static std::optional<Decimal> parse(std::string_view ascii,
                                        std::int64_t max_abs_exponent = MAX_LITERAL_EXPONENT);
    static std::optional<Decimal> parse(std::u32string_view text,
                                        std::int64_t max_abs_exponent = MAX_LITERAL_EXPONENT);

    // The exact binary value of a finite double (-0.0 gives a negative zero).
    // Non-finite values are refused with ValueError "non-finite number".
    static Decimal from_double_exact(double d);

    bool is_negative() const { return negative_; }
    bool is_zero() const { return coefficient_ == 0; }
    // True when the value has no fractional part.
    bool is_integral() const;

    const mpz_class& coefficient() const { return coefficient_; }
    std::int64_t exponent() const { return exponent_; }
    // Exponent of the most significant digit (for zero: the exponent).
    std::int64_t adjusted() const;
    // Number of decimal digits of the coefficient (1 for zero).
    std::int64_t digits() const;

    Decimal operator-() const;
    Decimal abs() const;

    // Exact; the result exponent is the smaller exponent for + and -, the sum
    // for *. Refused with DecimalError when aligning the operands would need
    // more than MAX_SCALE_DIGITS digits.
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);

    // By value: 2.50 == 2.5 and -0 == 0. Never aligns coefficients across a
    // large exponent gap, so 1E+4000000000 against 1 is immediate.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b);

    // Sign, coefficient and exponent all equal.
    bool same_representation(const Decimal& other) const;

    // Half-even rounding to at most `digits` (>= 1) significant digits. A value
    // that already fits is returned unchanged.
    Decimal round_significant(int digits) const;
    // Half-even rounding (or exact rescaling) to the given exponent, like a
    // quantize with ROUND_HALF_EVEN. Refused with DecimalError when the result
    // would need more than MAX_SCALE_DIGITS digits.
    Decimal quantize(std::int64_t exponent) const;
    // a / b rounded half-even to `significant_digits` digits; an exact quotient
    // is given with the ideal exponent (a.exponent - b.exponent) where it fits.
    // DecimalError "division by zero" when b is zero.
    static Decimal divide(const Decimal& a, const Decimal& b, int significant_digits);
    // The exact sum rounded half-even to `digits` significant digits
    // (1e-300 + 100 at 200 digits gives 100).
    static Decimal add_rounded(const Decimal& a, const Decimal& b, int digits);
    // The square root rounded half-even to `significant_digits` digits
    // (correctly rounded: an inexact root never sits on a tie). DecimalError
    // "square root of a negative number" below zero.
    static Decimal sqrt(const Decimal& a, int significant_digits);

    // The integer value when integral. Refused with DecimalError when the
    // integer would have more than MAX_SCALE_DIGITS digits.
    std::optional<mpz_class> to_integer() const;
    // Nearest double, correctly rounded; beyond the range gives +-infinity,
    // below it +-0.
    double to_double() const;

    // Plain fixed-point text with all the digits the exponent implies, never an
    // exponent: 120000, 0.0000001, 12.500, -0.00. Refused with DecimalError
    // "number text too long" when the text would be longer than max_chars
    // (checked before anything is allocated).
    std::string to_plain(std::size_t max_chars = DEFAULT_PLAIN_LIMIT) const;
    // General Decimal Arithmetic to-scientific-string: 15.0 -> "15.0",
    // 1E+3 -> "1E+3", 1E-7 -> "1E-7", 0.000001 -> "0.000001", -0 -> "-0".
    std::string to_sci_string() const;

private:
    bool negative_ = false;
    mpz_class coefficient_;
    std::int64_t exponent_ = 0;
};

// An exact integer of 64 bits (a `long` holds only 32 bits on Windows).
Decimal whole(std::int64_t value);

}  // namespace quorvane::decimal
