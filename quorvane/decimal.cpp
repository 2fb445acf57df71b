/*
 * Builds decimal values from three parts: a sign flag, an integer coefficient and an exponent.
 * Integers enter with exponent 0 and their sign moved from the coefficient into the flag. The
 * members that share the helper below end by throwing DecimalError.
 */
#include "quorvane/decimal.hpp"

namespace quorvane::decimal {

namespace {
// The noreturn mark lets functions with a return type consist of this call alone, without a return
// statement.
[[noreturn]] void not_ready() { throw DecimalError("not implemented yet"); }
}  // namespace

Decimal::Decimal() = default;
// The absolute value is taken on the big integer, not on the long, so the lowest long cannot
// overflow. For -5 the flag is true and the coefficient 5.
Decimal::Decimal(long v) : negative_(v < 0), coefficient_(v), exponent_(0) { coefficient_ = ::abs(coefficient_); }
Decimal Decimal::from_integer(const mpz_class& v) { return from_parts(v < 0, mpz_class(::abs(v)), 0); }
// Stores the parts as given, so the caller must pass a coefficient without a sign.
Decimal Decimal::from_parts(bool negative, mpz_class coefficient, std::int64_t exponent) {
    Decimal d;
    d.negative_ = negative;
    d.coefficient_ = std::move(coefficient);
    d.exponent_ = exponent;
    return d;
}
std::optional<Decimal> Decimal::parse(std::string_view, std::int64_t) { not_ready(); }
std::optional<Decimal> Decimal::parse(std::u32string_view, std::int64_t) { not_ready(); }
Decimal Decimal::from_double_exact(double) { not_ready(); }
bool Decimal::is_integral() const { not_ready(); }
std::int64_t Decimal::adjusted() const { not_ready(); }
std::int64_t Decimal::digits() const { not_ready(); }
Decimal Decimal::operator-() const { not_ready(); }
Decimal Decimal::abs() const { not_ready(); }
Decimal operator+(const Decimal&, const Decimal&) { not_ready(); }
Decimal operator-(const Decimal&, const Decimal&) { not_ready(); }
Decimal operator*(const Decimal&, const Decimal&) { not_ready(); }
std::strong_ordering operator<=>(const Decimal&, const Decimal&) { not_ready(); }
bool operator==(const Decimal&, const Decimal&) { not_ready(); }
bool Decimal::same_representation(const Decimal&) const { not_ready(); }
Decimal Decimal::round_significant(int) const { not_ready(); }
Decimal Decimal::quantize(std::int64_t) const { not_ready(); }
Decimal Decimal::divide(const Decimal&, const Decimal&, int) { not_ready(); }
Decimal Decimal::add_rounded(const Decimal&, const Decimal&, int) { not_ready(); }
std::optional<mpz_class> Decimal::to_integer() const { not_ready(); }
double Decimal::to_double() const { not_ready(); }
std::string Decimal::to_plain(std::size_t) const { not_ready(); }
std::string Decimal::to_sci_string() const { not_ready(); }

}  // namespace quorvane::decimal
