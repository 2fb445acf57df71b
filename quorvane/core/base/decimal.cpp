#include "quorvane/core/base/decimal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quorvane/core/base/floats.hpp"

namespace quorvane::decimal {

namespace {

[[noreturn]] void exponent_out_of_range() { throw DecimalError("exponent out of range"); }
[[noreturn]] void too_many_digits() { throw DecimalError("number needs too many digits"); }

void check_exponent(std::int64_t e) {
    if (e > MAX_EXPONENT || e < -MAX_EXPONENT) exponent_out_of_range();
}

// 10^k; the callers bound k.
mpz_class pow10(std::int64_t k) {
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(k));
    return r;
}

// Scaling by 10^k with k bounded so that no absurd number is built. A zero
// coefficient stays zero at no cost.
mpz_class scale_up(const mpz_class& c, std::int64_t k) {
    if (k == 0 || c == 0) return c;
    if (k > MAX_SCALE_DIGITS) too_many_digits();
    return c * pow10(k);
}

std::int64_t digit_count(const mpz_class& c) {
    if (c == 0) return 1;
    if (c.fits_ulong_p()) {
        unsigned long v = c.get_ui();
        std::int64_t n = 0;
        while (v != 0) {
            v /= 10;
            ++n;
        }
        return n;
    }
    // sizeinbase is exact or one too many.
    const auto n = static_cast<std::int64_t>(mpz_sizeinbase(c.get_mpz_t(), 10));
    if (mpz_cmpabs(c.get_mpz_t(), pow10(n - 1).get_mpz_t()) < 0) return n - 1;
    return n;
}

// c / 10^k rounded half-even, with 0 <= k; `sticky` tells that the true value
// is a little above c (a non-zero rest beyond c's last digit). k larger than
// the digit count of c gives 0 without building 10^k.
mpz_class drop_digits_half_even(const mpz_class& c, std::int64_t k, bool sticky = false) {
    if (k == 0) return c;
    if (k > digit_count(c)) return 0;  // below a tenth of a unit
    const mpz_class divisor = pow10(k);
    mpz_class q;
    mpz_class r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), c.get_mpz_t(), divisor.get_mpz_t());
    const mpz_class twice = r * 2;
    const int cmp_half = cmp(twice, divisor);
    if (cmp_half > 0 || (cmp_half == 0 && (sticky || mpz_odd_p(q.get_mpz_t()) != 0))) ++q;
    return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The coefficient digits with the point k > 0 places from the right: 12.5,
// or 0.0125 when k reaches past the digits.
void append_with_point(std::string& out, const std::string& digits, std::size_t k) {
    if (digits.size() > k) {
        out.append(digits, 0, digits.size() - k);
        out.push_back('.');
        out.append(digits, digits.size() - k, std::string::npos);
    } else {
        out += "0.";
        out.append(k - digits.size(), '0');
        out += digits;
    }
}

}  // namespace

Decimal::Decimal() = default;

Decimal::Decimal(long v) : negative_(v < 0), coefficient_(v) { coefficient_ = ::abs(coefficient_); }

Decimal Decimal::from_integer(const mpz_class& v) { return from_parts(v < 0, mpz_class(::abs(v)), 0); }

Decimal Decimal::from_parts(bool negative, mpz_class coefficient, std::int64_t exponent) {
    if (coefficient < 0) throw DecimalError("negative coefficient");
    check_exponent(exponent);
    Decimal d;
    d.negative_ = negative;
    d.coefficient_ = std::move(coefficient);
    d.exponent_ = exponent;
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view s, std::int64_t max_abs_exponent) {
    if (max_abs_exponent < 0) return std::nullopt;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::min(max_abs_exponent, MAX_EXPONENT));
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t int_start = i;
    while (i < n && is_digit(s[i])) ++i;
    const std::size_t int_end = i;
    std::size_t frac_start = i;
    std::size_t frac_end = i;
    if (i < n && s[i] == '.') {
        ++i;
        frac_start = i;
        while (i < n && is_digit(s[i])) ++i;
        frac_end = i;
    }
    const std::size_t int_len = int_end - int_start;
    const std::size_t frac_len = frac_end - frac_start;
    if (int_len + frac_len == 0) return std::nullopt;

    bool exponent_negative = false;
    std::uint64_t exponent_magnitude = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            exponent_negative = s[i] == '-';
            ++i;
        }
        if (i == n || !is_digit(s[i])) return std::nullopt;
        bool huge = false;
        while (i < n && is_digit(s[i])) {
            // Anything at or above 10^18 is out of every allowed range (the
            // fraction length cannot bring it back); keep scanning only to
            // check the grammar.
            if (!huge) {
                exponent_magnitude = exponent_magnitude * 10 + static_cast<std::uint64_t>(s[i] - '0');
                if (exponent_magnitude >= 1'000'000'000'000'000'000ULL) huge = true;
            }
            ++i;
        }
        if (huge) return std::nullopt;
    }
    if (i != n) return std::nullopt;

    // Final exponent = (+-exponent_magnitude) - frac_len, in unsigned
    // magnitudes so that nothing overflows (the sum is checked as well).
    const std::uint64_t frac = frac_len;
    bool final_negative;
    std::uint64_t final_magnitude;
    if (exponent_negative) {
        final_negative = true;
        final_magnitude = exponent_magnitude + frac;
        if (final_magnitude < exponent_magnitude) return std::nullopt;
    } else if (exponent_magnitude >= frac) {
        final_negative = false;
        final_magnitude = exponent_magnitude - frac;
    } else {
        final_negative = true;
        final_magnitude = frac - exponent_magnitude;
    }
    if (final_magnitude > limit) return std::nullopt;

    Decimal d;
    d.negative_ = negative;
    d.exponent_ = final_negative ? -static_cast<std::int64_t>(final_magnitude)
                                 : static_cast<std::int64_t>(final_magnitude);
    const std::size_t total = int_len + frac_len;
    if (total <= 19 && sizeof(unsigned long) >= 8) {
        std::uint64_t v = 0;
        for (std::size_t k = int_start; k < int_end; ++k) v = v * 10 + static_cast<std::uint64_t>(s[k] - '0');
        for (std::size_t k = frac_start; k < frac_end; ++k) v = v * 10 + static_cast<std::uint64_t>(s[k] - '0');
        d.coefficient_ = static_cast<unsigned long>(v);
    } else {
        std::string digits;
        digits.reserve(total);
        digits.append(s.substr(int_start, int_len));
        digits.append(s.substr(frac_start, frac_len));
        mpz_set_str(d.coefficient_.get_mpz_t(), digits.c_str(), 10);
    }
    return d;
}

std::optional<Decimal> Decimal::parse(std::u32string_view text, std::int64_t max_abs_exponent) {
    std::string ascii;
    ascii.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 0x80) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    return parse(std::string_view(ascii), max_abs_exponent);
}

Decimal Decimal::from_double_exact(double d) {
    if (!std::isfinite(d)) throw ValueError("non-finite number");
    Decimal out;
    out.negative_ = std::signbit(d);
    if (d == 0.0) return out;
    int binary_exponent = 0;
    const double fraction = std::frexp(std::fabs(d), &binary_exponent);  // in [0.5, 1)
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    binary_exponent -= 53;
    while ((mantissa & 1) == 0 && binary_exponent < 0) {
        mantissa >>= 1;
        ++binary_exponent;
    }
    mpz_class m;
    mpz_import(m.get_mpz_t(), 1, 1, sizeof mantissa, 0, 0, &mantissa);
    if (binary_exponent >= 0) {
        mpz_mul_2exp(out.coefficient_.get_mpz_t(), m.get_mpz_t(), static_cast<unsigned long>(binary_exponent));
        return out;
    }
    // m / 2^k = m * 5^k / 10^k
    const auto k = static_cast<unsigned long>(-binary_exponent);
    mpz_class five;
    mpz_ui_pow_ui(five.get_mpz_t(), 5, k);
    out.coefficient_ = m * five;
    out.exponent_ = -static_cast<std::int64_t>(k);
    return out;
}

bool Decimal::is_integral() const {
    if (coefficient_ == 0 || exponent_ >= 0) return true;
    if (-exponent_ >= digit_count(coefficient_)) return false;  // 0 < |value| < 1, or a fraction left
    return mpz_divisible_p(coefficient_.get_mpz_t(), pow10(-exponent_).get_mpz_t()) != 0;
}

std::int64_t Decimal::digits() const { return digit_count(coefficient_); }

std::int64_t Decimal::adjusted() const { return exponent_ + digit_count(coefficient_) - 1; }

Decimal Decimal::operator-() const {
    Decimal d = *this;
    d.negative_ = !d.negative_;
    return d;
}

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    const std::int64_t e = std::min(a.exponent_, b.exponent_);
    const mpz_class ca = scale_up(a.coefficient_, a.exponent_ - e);
    const mpz_class cb = scale_up(b.coefficient_, b.exponent_ - e);
    const mpz_class sa = a.negative_ ? mpz_class(-ca) : ca;
    const mpz_class sb = b.negative_ ? mpz_class(-cb) : cb;
    const mpz_class sum = sa + sb;
    Decimal d;
    d.exponent_ = e;
    if (sum == 0) {
        // An exact zero sum is negative only when both operands are.
        d.negative_ = a.negative_ && b.negative_;
    } else {
        d.negative_ = sum < 0;
        d.coefficient_ = ::abs(sum);
    }
    return d;
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }

Decimal operator*(const Decimal& a, const Decimal& b) {
    const std::int64_t e = a.exponent_ + b.exponent_;  // both within +-MAX_EXPONENT: no overflow
    check_exponent(e);
    Decimal d;
    d.negative_ = a.negative_ != b.negative_;
    d.coefficient_ = a.coefficient_ * b.coefficient_;
    d.exponent_ = e;
    return d;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const bool a_zero = a.is_zero();
    const bool b_zero = b.is_zero();
    if (a_zero && b_zero) return std::strong_ordering::equal;
    if (a_zero) return b.negative_ ? std::strong_ordering::greater : std::strong_ordering::less;
    if (b_zero) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;

    // Same sign, both non-zero: compare magnitudes.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.exponent_ == b.exponent_) {
        magnitude = cmp(a.coefficient_, b.coefficient_) <=> 0;
    } else {
        const std::int64_t adj_a = a.adjusted();
        const std::int64_t adj_b = b.adjusted();
        if (adj_a != adj_b) {
            magnitude = adj_a <=> adj_b;
        } else {
            // Equal leading positions: the exponent gap is at most the digit
            // count of the longer coefficient, so the alignment stays small.
            const std::int64_t e = std::min(a.exponent_, b.exponent_);
            const mpz_class ca = a.exponent_ == e ? a.coefficient_ : mpz_class(a.coefficient_ * pow10(a.exponent_ - e));
            const mpz_class cb = b.exponent_ == e ? b.coefficient_ : mpz_class(b.coefficient_ * pow10(b.exponent_ - e));
            magnitude = cmp(ca, cb) <=> 0;
        }
    }
    if (a.negative_) return 0 <=> magnitude;
    return magnitude;
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

bool Decimal::same_representation(const Decimal& other) const {
    return negative_ == other.negative_ && exponent_ == other.exponent_ && coefficient_ == other.coefficient_;
}

Decimal Decimal::round_significant(int digits) const {
    if (digits < 1) throw DecimalError("significant digits must be at least 1");
    const std::int64_t have = digit_count(coefficient_);
    if (have <= digits) return *this;
    std::int64_t drop = have - digits;
    mpz_class q = drop_digits_half_even(coefficient_, drop);
    if (digit_count(q) > digits) {  // 999.. rounded up to 1000..
        q /= 10;
        ++drop;
    }
    return from_parts(negative_, std::move(q), exponent_ + drop);
}

Decimal Decimal::quantize(std::int64_t exponent) const {
    check_exponent(exponent);
    if (exponent == exponent_) return *this;
    if (exponent < exponent_) return from_parts(negative_, scale_up(coefficient_, exponent_ - exponent), exponent);
    return from_parts(negative_, drop_digits_half_even(coefficient_, exponent - exponent_), exponent);
}

Decimal Decimal::divide(const Decimal& a, const Decimal& b, int significant_digits) {
    if (significant_digits < 1) throw DecimalError("significant digits must be at least 1");
    if (significant_digits > MAX_SCALE_DIGITS) too_many_digits();
    if (b.is_zero()) throw DecimalError("division by zero");
    const bool negative = a.negative_ != b.negative_;
    const std::int64_t ideal = a.exponent_ - b.exponent_;
    if (a.is_zero()) return from_parts(negative, 0, ideal);

    // Shift the dividend so that the quotient has at least one digit more
    // than asked for; the remainder then only acts as a sticky bit.
    const std::int64_t shift =
        std::max<std::int64_t>(0, significant_digits + digit_count(b.coefficient_) - digit_count(a.coefficient_) + 1);
    const mpz_class dividend = scale_up(a.coefficient_, shift);
    mpz_class q;
    mpz_class r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), dividend.get_mpz_t(), b.coefficient_.get_mpz_t());
    std::int64_t exponent = ideal - shift;
    if (r == 0) {
        // Exact: give back trailing zeros down to the ideal exponent first.
        while (exponent < ideal && mpz_divisible_ui_p(q.get_mpz_t(), 10) != 0) {
            q /= 10;
            ++exponent;
        }
        check_exponent(exponent);
        Decimal exact = from_parts(negative, std::move(q), exponent);
        return exact.round_significant(significant_digits);
    }
    const std::int64_t have = digit_count(q);
    std::int64_t drop = have - significant_digits;  // >= 1 by the choice of shift
    mpz_class rounded = drop_digits_half_even(q, drop, true);
    if (digit_count(rounded) > significant_digits) {
        rounded /= 10;
        ++drop;
    }
    exponent += drop;
    check_exponent(exponent);
    return from_parts(negative, std::move(rounded), exponent);
}

Decimal Decimal::add_rounded(const Decimal& a, const Decimal& b, int digits) {
    if (digits < 1) throw DecimalError("significant digits must be at least 1");
    if (digits > MAX_SCALE_DIGITS) too_many_digits();
    if (a.is_zero() && b.is_zero()) return (a + b).round_significant(digits);
    // x is the operand that reaches highest; y the other.
    const bool a_leads = b.is_zero() || (!a.is_zero() && a.adjusted() >= b.adjusted());
    const Decimal& x = a_leads ? a : b;
    const Decimal& y = a_leads ? b : a;
    const std::int64_t x_adjusted = x.adjusted();
    // Every rounding boundary of the result, and x itself, is a multiple of
    // 10^m. A y entirely below 10^m cannot move the sum across any of them, so
    // a stand-in of the same sign just below 10^m rounds alike and keeps the
    // exact sum small.
    const std::int64_t m = std::min(x.exponent_, x_adjusted - digits - 1);
    if (y.is_zero()) {
        if (y.exponent_ < m) {
            Decimal zero;
            zero.negative_ = y.negative_;
            zero.exponent_ = m;
            return (x + zero).round_significant(digits);
        }
        return (x + y).round_significant(digits);
    }
    if (y.adjusted() < m) {
        Decimal stand_in;
        stand_in.negative_ = y.negative_;
        stand_in.coefficient_ = 1;
        stand_in.exponent_ = m - 1;
        return (x + stand_in).round_significant(digits);
    }
    return (a + b).round_significant(digits);
}

Decimal Decimal::sqrt(const Decimal& a, int significant_digits) {
    if (significant_digits < 1) throw DecimalError("significant digits must be at least 1");
    if (significant_digits > MAX_SCALE_DIGITS) too_many_digits();
    if (a.is_zero()) return from_parts(false, 0, a.exponent_ >= 0 ? a.exponent_ / 2 : -((1 - a.exponent_) / 2));
    if (a.negative_) throw DecimalError("square root of a negative number");
    // Scale the coefficient to an even exponent and at least two digits per
    // wanted digit (plus one), so the integer root carries every digit that
    // the rounding looks at; an inexact root gets a sticky 1 below them.
    std::int64_t shift = std::max<std::int64_t>(0, 2 * (std::int64_t{significant_digits} + 1) - digit_count(a.coefficient_));
    if ((a.exponent_ - shift) % 2 != 0) ++shift;
    const mpz_class scaled = scale_up(a.coefficient_, shift);
    mpz_class root;
    mpz_sqrt(root.get_mpz_t(), scaled.get_mpz_t());
    std::int64_t exponent = (a.exponent_ - shift) / 2;
    if (root * root != scaled) {
        root = root * 10 + 1;
        --exponent;
    }
    check_exponent(exponent);
    return from_parts(false, std::move(root), exponent).round_significant(significant_digits);
}

std::optional<mpz_class> Decimal::to_integer() const {
    if (!is_integral()) return std::nullopt;
    if (coefficient_ == 0) return mpz_class(0);
    mpz_class v;
    if (exponent_ >= 0) {
        v = scale_up(coefficient_, exponent_);
    } else {
        v = coefficient_ / pow10(-exponent_);
    }
    if (negative_) v = -v;
    return v;
}

double Decimal::to_double() const {
    const double sign = negative_ ? -1.0 : 1.0;
    if (coefficient_ == 0) return std::copysign(0.0, sign);
    const std::int64_t adj = adjusted();
    if (adj > 400) return sign * std::numeric_limits<double>::infinity();
    if (adj < -400) return std::copysign(0.0, sign);
    // 800 leading digits and a sticky digit for the rest decide the rounding
    // exactly (a halfway point between doubles has at most 767 digits).
    std::string digits = coefficient_.get_str(10);
    std::int64_t exponent = exponent_;
    constexpr std::size_t KEEP = 800;
    if (digits.size() > KEEP + 1) {
        const bool rest_nonzero = digits.find_first_not_of('0', KEEP) != std::string::npos;
        exponent += static_cast<std::int64_t>(digits.size() - KEEP - 1);
        digits.resize(KEEP);
        digits.push_back(rest_nonzero ? '1' : '0');
    }
    std::string text = (negative_ ? "-" : "") + digits + "e" + std::to_string(exponent);
    const floats::ReadResult r = floats::read_decimal(text);
    return r.value;
}

std::string Decimal::to_plain(std::size_t max_chars) const {
    const std::size_t sign_len = negative_ ? 1 : 0;
    auto too_long = [] { throw DecimalError("number text too long"); };
    if (coefficient_ == 0 && exponent_ >= 0) {
        // A zero has no digits to place before an exponent.
        if (sign_len + 1 > max_chars) too_long();
        return negative_ ? "-0" : "0";
    }
    // Length test before any text is built: the exponent alone can call for
    // more characters than exist.
    const auto size_digits = static_cast<std::uint64_t>(mpz_sizeinbase(coefficient_.get_mpz_t(), 10));
    if (size_digits > max_chars + 1) too_long();
    const auto n = static_cast<std::uint64_t>(digit_count(coefficient_));
    std::uint64_t length = sign_len;
    if (exponent_ >= 0) {
        const auto e = static_cast<std::uint64_t>(exponent_);
        if (e > max_chars) too_long();
        length += n + e;
    } else {
        const auto k = static_cast<std::uint64_t>(-exponent_);
        if (k > max_chars) too_long();
        length += n > k ? n + 1 : k + 2;
    }
    if (length > max_chars) too_long();

    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    if (negative_) out.push_back('-');
    const std::string digits = coefficient_.get_str(10);
    if (exponent_ >= 0) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent_), '0');
    } else {
        append_with_point(out, digits, static_cast<std::size_t>(-exponent_));
    }
    return out;
}

std::string Decimal::to_sci_string() const {
    const std::string digits = coefficient_.get_str(10);
    const auto n = static_cast<std::int64_t>(digits.size());
    const std::int64_t adj = exponent_ + n - 1;
    std::string out;
    if (negative_) out.push_back('-');
    if (exponent_ <= 0 && adj >= -6) {
        if (exponent_ == 0) {
            out += digits;
        } else {
            append_with_point(out, digits, static_cast<std::size_t>(-exponent_));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('E');
    out.push_back(adj < 0 ? '-' : '+');
    out += std::to_string(adj < 0 ? -adj : adj);
    return out;
}

Decimal whole(std::int64_t value) { return Decimal::from_integer(mpz_class(std::to_string(value))); }

}  // namespace quorvane::decimal
