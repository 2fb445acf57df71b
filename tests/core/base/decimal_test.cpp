#include "quorvane/core/base/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorvane::decimal::Decimal;
using quorvane::decimal::DecimalError;

Decimal dec(const std::string& text) {
    auto d = Decimal::parse(text);
    if (!d) throw std::runtime_error("test literal does not parse: " + text);
    return *d;
}

// A value far beyond any literal bound, built directly.
Decimal power_of_ten(std::int64_t exponent, bool negative = false) {
    return Decimal::from_parts(negative, 1, exponent);
}

TEST(DecimalParse, KeepsWrittenFormAndSign) {
    struct Case {
        const char* text;
        bool negative;
        const char* coefficient;
        std::int64_t exponent;
    };
    const std::vector<Case> cases = {
        {"0", false, "0", 0},
        {"-0", true, "0", 0},
        {"-0.00", true, "0", -2},
        {".5", false, "5", -1},
        {"2.50", false, "250", -2},
        {"1e3", false, "1", 3},
        {"1E+3", false, "1", 3},
        {"+7", false, "7", 0},
        {"5.", false, "5", 0},
        {"1.e5", false, "1", 5},
        {"00012", false, "12", 0},
        {"1.2300", false, "12300", -4},
        {"251.000", false, "251000", -3},
        {"1E-7", false, "1", -7},
        {"-12.5e-3", true, "125", -4},
        {"123456789012345678901234567890.5", false, "1234567890123456789012345678905", -1},
        {"1e0000000000000000000000000003", false, "1", 3},
        {"4e4096", false, "4", 4096},
        {"1e-4096", false, "1", -4096},
        {"0.1e-4095", false, "1", -4096},
        {"10e4095", false, "10", 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = Decimal::parse(std::string_view(c.text));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->is_negative(), c.negative);
        EXPECT_EQ(d->coefficient().get_str(), c.coefficient);
        EXPECT_EQ(d->exponent(), c.exponent);
    }
}

TEST(DecimalParse, RefusesOtherTextsAndOutOfRangeExponents) {
    const std::vector<std::string> refused = {
        "", "+", "-", ".", "-.", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", " 1", "1 ", "0x10", "1_000",
        "inf", "nan", "--1", "+-1", "1e5.0", "1e5e5", "5x", "1,5",
        "4e4097", "1e-4097", "0.00001e-4092", "1e99999999999999999999999999999",
        "1e-99999999999999999999999", "0e9999999999999999999",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decimal::parse(text).has_value());
    }
    // An exponent text of a hundred thousand digits is scanned, not computed.
    EXPECT_FALSE(Decimal::parse("1e" + std::string(100000, '9')).has_value());
    EXPECT_FALSE(Decimal::parse("1e" + std::string(100000, '9') + "x").has_value());
    // A caller's own bound.
    EXPECT_TRUE(Decimal::parse("1e9", 9).has_value());
    EXPECT_FALSE(Decimal::parse("1e10", 9).has_value());
    EXPECT_FALSE(Decimal::parse("0.0000000001", 9).has_value());
}

TEST(DecimalParse, CodePointText) {
    const auto d = Decimal::parse(std::u32string_view(U"-2.50"));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->to_sci_string(), "-2.50");
    EXPECT_FALSE(Decimal::parse(std::u32string_view(U"2.5\u0660")).has_value());  // Arabic-Indic zero
    EXPECT_FALSE(Decimal::parse(std::u32string_view(U"\uFF11")).has_value());      // fullwidth one
}

TEST(DecimalParts, ConstructionAndBounds) {
    EXPECT_TRUE(Decimal().same_representation(Decimal(0L)));
    EXPECT_EQ(Decimal(-42L).to_sci_string(), "-42");
    EXPECT_EQ(Decimal(std::numeric_limits<long>::min()).to_integer(), mpz_class(std::numeric_limits<long>::min()));
    EXPECT_EQ(Decimal::from_integer(mpz_class("-123456789012345678901234567890")).to_sci_string(),
              "-123456789012345678901234567890");
    EXPECT_THROW(Decimal::from_parts(false, -1, 0), DecimalError);
    EXPECT_THROW(Decimal::from_parts(false, 1, quorvane::decimal::MAX_EXPONENT + 1), DecimalError);
    EXPECT_THROW(power_of_ten(quorvane::decimal::MAX_EXPONENT) * power_of_ten(1), DecimalError);
    EXPECT_EQ(dec("123.45").adjusted(), 2);
    EXPECT_EQ(dec("0.00123").adjusted(), -3);
    EXPECT_EQ(dec("0E-7").adjusted(), -7);
}

TEST(DecimalCompare, ByValueAcrossAnyExponentGap) {
    struct Case {
        Decimal a;
        Decimal b;
        std::strong_ordering expected;
    };
    const auto less = std::strong_ordering::less;
    const auto equal = std::strong_ordering::equal;
    const auto greater = std::strong_ordering::greater;
    const std::vector<Case> cases = {
        {dec("2.50"), dec("2.5"), equal},
        {dec("-0"), dec("0"), equal},
        {dec("0E+5"), dec("-0E-5"), equal},
        {dec("123E-2"), dec("1.23"), equal},
        {dec("1E+3"), dec("1000.000"), equal},
        {dec("9.99"), dec("10"), less},
        {dec("1"), dec("1.0000000001"), less},
        {dec("-2"), dec("-1"), less},
        {dec("0"), dec("-1E-5"), greater},
        {dec("-1E-5"), dec("0"), less},
        {dec("0.1"), dec("-5"), greater},
        {dec("1.99"), dec("1.991"), less},
        {dec("-1.99"), dec("-1.991"), greater},
        {power_of_ten(4'000'000'000), dec("1"), greater},
        {power_of_ten(4'000'000'000, true), dec("-1"), less},
        {power_of_ten(-4'000'000'000), dec("0"), greater},
        {power_of_ten(-4'000'000'000), power_of_ten(4'000'000'000), less},
        {Decimal::from_parts(false, 10, 3'999'999'999), power_of_ten(4'000'000'000), equal},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].a <=> cases[i].b, cases[i].expected);
        EXPECT_EQ(cases[i].b <=> cases[i].a, 0 <=> cases[i].expected);
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].expected == equal);
    }
    EXPECT_FALSE(dec("2.50").same_representation(dec("2.5")));
    EXPECT_FALSE(dec("-0").same_representation(dec("0")));
    EXPECT_TRUE(dec("2.50").same_representation(dec("250e-2")));
}

TEST(DecimalArithmetic, ExactSumsDifferencesProducts) {
    struct Case {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
        const char* product;
    };
    const std::vector<Case> cases = {
        {"1.5", "2.25", "3.75", "-0.75", "3.375"},
        {"2.50", "1", "3.50", "1.50", "2.50"},
        {"1", "1", "2", "0", "1"},
        {"-0", "-0", "-0", "0", "0"},
        {"-0", "0", "0", "-0", "-0"},
        {"1.0", "1.00", "2.00", "0.00", "1.000"},
        {"-1", "1", "0", "-2", "-1"},
        {"0.1", "-0.10", "0.00", "0.20", "-0.010"},
        {"1E+3", "1E-3", "1000.001", "999.999", "1"},
        {"0", "-5", "-5", "5", "-0"},
        {"1e-300", "100", nullptr, nullptr, "1.00E-298"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        if (c.sum != nullptr) {
            EXPECT_EQ((dec(c.a) + dec(c.b)).to_sci_string(), c.sum);
        }
        if (c.difference != nullptr) {
            EXPECT_EQ((dec(c.a) - dec(c.b)).to_sci_string(), c.difference);
        }
        EXPECT_EQ((dec(c.a) * dec(c.b)).to_sci_string(), c.product);
    }
    const Decimal tiny_sum = dec("1e-300") + dec("100");
    EXPECT_EQ(tiny_sum.exponent(), -300);
    EXPECT_EQ(tiny_sum - dec("100"), dec("1e-300"));
    EXPECT_EQ((-dec("2.5")).to_sci_string(), "-2.5");
    EXPECT_EQ((-dec("0")).to_sci_string(), "-0");
    EXPECT_EQ(dec("-2.5").abs().to_sci_string(), "2.5");
    // Aligning across an absurd gap is refused, not attempted; a zero needs no
    // alignment at all.
    EXPECT_THROW(power_of_ten(1'000'000'000'000) + dec("1"), DecimalError);
    EXPECT_EQ((Decimal::from_parts(false, 0, 1'000'000'000'000) + dec("1.5")).to_sci_string(), "1.5");
}

TEST(DecimalRounding, RoundSignificantHalfEven) {
    struct Case {
        const char* value;
        int digits;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"2.5", 1, "2"},          {"3.5", 1, "4"},        {"2.45", 2, "2.4"},
        {"2.451", 2, "2.5"},      {"9.99", 2, "10"},      {"-9.95", 2, "-10"},
        {"123456", 3, "1.23E+5"}, {"1.2", 5, "1.2"},      {"-0.000125", 2, "-0.00012"},
        {"1E+5", 1, "1E+5"},      {"0.00", 1, "0.00"},    {"99999", 3, "1.00E+5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.digits));
        EXPECT_EQ(dec(c.value).round_significant(c.digits).to_sci_string(), c.expected);
    }
    EXPECT_THROW(dec("1").round_significant(0), DecimalError);
}

TEST(DecimalRounding, QuantizeHalfEven) {
    struct Case {
        const char* value;
        std::int64_t exponent;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"2.345", -2, "2.34"}, {"2.355", -2, "2.36"}, {"2.5", 0, "2"},     {"3.5", 0, "4"},
        {"-2.5", 0, "-2"},     {"1", -3, "1.000"},    {"-0.001", 0, "-0"}, {"0.5", 0, "0"},
        {"0.51", 0, "1"},      {"123", 2, "1E+2"},    {"150", 2, "2E+2"},  {"0.00", 3, "0E+3"},
        {"9.96", -1, "10.0"},  {"1.23", -2, "1.23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at " + std::to_string(c.exponent));
        EXPECT_EQ(dec(c.value).quantize(c.exponent).to_sci_string(), c.expected);
    }
    // Far below the value nothing is built; far above, the size is refused.
    EXPECT_EQ(dec("-7.5").quantize(1'000'000'000'000).to_sci_string(), "-0E+1000000000000");
    EXPECT_THROW(dec("1").quantize(-1'000'000'000'000), DecimalError);
    EXPECT_EQ(dec("0").quantize(-1'000'000'000'000).exponent(), -1'000'000'000'000);
}

TEST(DecimalRounding, DivideToSignificantDigits) {
    struct Case {
        const char* a;
        const char* b;
        int digits;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1", "3", 5, "0.33333"},
        {"2", "3", 3, "0.667"},
        {"1", "4", 28, "0.25"},
        {"10", "2", 28, "5"},
        {"1.00", "2", 28, "0.50"},
        {"-1", "8", 28, "-0.125"},
        {"0", "2.5", 28, "0E+1"},
        {"1", "8", 2, "0.12"},
        {"3", "8", 2, "0.38"},
        {"2", "3", 1, "0.7"},
        {"1", "0.0001", 28, "1E+4"},
        {"-7", "-0.7", 5, "1E+1"},
        {"1.000", "0.1", 28, "10.00"},
        {"100", "3", 2, "33"},
        // 0.2500000000006...: the digits kept end in an exact-looking half,
        // the rest of the quotient must round it up.
        {"1", "3.99999999999", 1, "0.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(Decimal::divide(dec(c.a), dec(c.b), c.digits).to_sci_string(), c.expected);
    }
    try {
        Decimal::divide(dec("1"), dec("-0.00"), 10);
        FAIL() << "division by zero accepted";
    } catch (const DecimalError& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
    EXPECT_THROW(Decimal::divide(dec("1"), dec("3"), 0), DecimalError);
    EXPECT_THROW(Decimal::divide(dec("1"), dec("3"), 2'000'000'000), DecimalError);
}

TEST(DecimalRounding, AddRoundedIsContextArithmetic) {
    struct Case {
        Decimal a;
        Decimal b;
        int digits;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {dec("1.23"), dec("4.5"), 28, "5.73"},
        {dec("99999"), dec("1"), 3, "1.00E+5"},
        {power_of_ten(-1'000'000'000'000), dec("1"), 5, "1.0000"},
        {dec("1"), power_of_ten(-1'000'000'000'000, true), 5, "1.0000"},
        // A tie in the kept digits: the far-away addend decides its direction.
        {dec("1.00005"), power_of_ten(-900), 5, "1.0001"},
        {dec("1.00005"), power_of_ten(-900, true), 5, "1.0000"},
        {dec("1.00005"), dec("0"), 5, "1.0000"},
        {dec("1.00005"), dec("0E-900"), 5, "1.0000"},
        {dec("-0"), dec("0"), 5, "0"},
        {dec("-0"), dec("-0E-5"), 5, "-0.00000"},
        {dec("1E+10"), dec("0E-50"), 5, "1.0000E+10"},
        {Decimal::from_parts(false, 0, -1'000'000'000'000), dec("1E+10"), 5, "1.0000E+10"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Decimal::add_rounded(cases[i].a, cases[i].b, cases[i].digits).to_sci_string(), cases[i].expected);
    }
    const Decimal hundred = Decimal::add_rounded(dec("1e-300"), dec("100"), 200);
    EXPECT_EQ(hundred, dec("100"));
    EXPECT_EQ(hundred.exponent(), -197);
}

TEST(DecimalConvert, IntegralValues) {
    struct Case {
        const char* value;
        bool integral;
        const char* integer;
    };
    const std::vector<Case> cases = {
        {"120", true, "120"}, {"1.50", false, nullptr}, {"1.00", true, "1"},  {"-0", true, "0"},
        {"1E+3", true, "1000"}, {"0.5", false, nullptr}, {"-2024.0", true, "-2024"}, {"0E-9", true, "0"},
        {"1e-4096", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(dec(c.value).is_integral(), c.integral);
        const auto integer = dec(c.value).to_integer();
        ASSERT_EQ(integer.has_value(), c.integral);
        if (integer) {
            EXPECT_EQ(integer->get_str(), c.integer);
        }
    }
    EXPECT_THROW(power_of_ten(1'000'000'000'000).to_integer(), DecimalError);
}

TEST(DecimalConvert, FromDoubleIsExact) {
    EXPECT_EQ(Decimal::from_double_exact(0.1).to_sci_string(),
              "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(Decimal::from_double_exact(0.5).to_sci_string(), "0.5");
    EXPECT_EQ(Decimal::from_double_exact(3.0).to_sci_string(), "3");
    EXPECT_EQ(Decimal::from_double_exact(-0.0).to_sci_string(), "-0");
    EXPECT_EQ(Decimal::from_double_exact(1152921504606846976.0).to_sci_string(), "1152921504606846976");
    const Decimal min_subnormal = Decimal::from_double_exact(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(min_subnormal.exponent(), -1074);
    EXPECT_EQ(min_subnormal.to_sci_string().substr(0, 20), "4.940656458412465441");
    EXPECT_EQ(min_subnormal.to_double(), std::numeric_limits<double>::denorm_min());
    EXPECT_THROW(Decimal::from_double_exact(std::numeric_limits<double>::infinity()), quorvane::ValueError);
    EXPECT_THROW(Decimal::from_double_exact(std::nan("")), quorvane::ValueError);
}

TEST(DecimalConvert, ToDoubleIsCorrectlyRounded) {
    struct Case {
        Decimal value;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Halfway between 1 and the next double, with a far digit that tips it up.
    const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
    const std::vector<Case> cases = {
        {dec("0.1"), 0.1},
        {dec("-2.50"), -2.5},
        {dec("1E+400"), inf},
        {dec("-1E+400"), -inf},
        {dec("1E-400"), 0.0},
        {dec("2.2250738585072011e-308"), 2.2250738585072009e-308},
        {dec("5e-324"), std::numeric_limits<double>::denorm_min()},
        {dec("1.7976931348623157e308"), std::numeric_limits<double>::max()},
        {dec(halfway), 1.0},
        {dec(halfway + std::string(900, '0') + "1"), 1.0000000000000002},
        {power_of_ten(4'000'000'000), inf},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].value.to_double(), cases[i].expected);
    }
    EXPECT_TRUE(std::signbit(dec("-1E-400").to_double()));
    EXPECT_TRUE(std::signbit(dec("-0").to_double()));
}

TEST(DecimalText, PlainKeepsEveryImpliedDigit) {
    struct Case {
        const char* value;
        const char* plain;
    };
    const std::vector<Case> cases = {
        {"1.2E+5", "120000"}, {"1E-7", "0.0000001"}, {"12.500", "12.500"}, {"-0.00", "-0.00"},
        {"0E+3", "0"},        {"-0E+3", "-0"},       {"123.45", "123.45"}, {"-5E-3", "-0.005"},
        {"100", "100"},       {"0.5", "0.5"},        {"-1.2300", "-1.2300"}, {"1E+3", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(dec(c.value).to_plain(), c.plain);
    }
}

TEST(DecimalText, PlainRefusesTextsLongerThanTheBound) {
    struct Case {
        Decimal value;
        std::size_t bound;
        bool fits;
    };
    const std::vector<Case> cases = {
        {power_of_ten(1023), 1024, true},            // 1 and 1023 zeros
        {power_of_ten(1024), 1024, false},
        {power_of_ten(-1022), 1024, true},           // "0." and 1022 digits
        {power_of_ten(-1023), 1024, false},
        {power_of_ten(1022, true), 1024, true},
        {power_of_ten(1023, true), 1024, false},
        {Decimal::from_parts(false, 0, -1023), 1024, false},
        {Decimal::from_parts(false, 0, 1'000'000'000), 1024, true},  // still just "0"
        {power_of_ten(4'000'000'000), 1024, false},
        {power_of_ten(-4'000'000'000), 1024, false},
        {Decimal::from_integer(mpz_class(std::string(2000, '7'))), 1024, false},
        {dec("1e4096"), quorvane::decimal::DEFAULT_PLAIN_LIMIT, true},
        {dec("-1e-4096"), quorvane::decimal::DEFAULT_PLAIN_LIMIT, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        if (cases[i].fits) {
            EXPECT_LE(cases[i].value.to_plain(cases[i].bound).size(), cases[i].bound);
        } else {
            try {
                (void)cases[i].value.to_plain(cases[i].bound);
                ADD_FAILURE() << "too long a text accepted";
            } catch (const DecimalError& e) {
                EXPECT_STREQ(e.what(), "number text too long");
            }
        }
    }
    EXPECT_EQ(power_of_ten(1023).to_plain(1024).size(), 1024u);
}

TEST(DecimalText, ScientificString) {
    struct Case {
        bool negative;
        long coefficient;
        std::int64_t exponent;
        const char* expected;
    };
    // The General Decimal Arithmetic examples, and the forms field values show.
    const std::vector<Case> cases = {
        {false, 123, 0, "123"},       {true, 123, 0, "-123"},        {false, 123, 1, "1.23E+3"},
        {false, 123, 3, "1.23E+5"},   {false, 123, -1, "12.3"},      {false, 123, -5, "0.00123"},
        {false, 123, -10, "1.23E-8"}, {true, 123, -12, "-1.23E-10"}, {false, 0, 0, "0"},
        {false, 0, -2, "0.00"},       {false, 0, 2, "0E+2"},         {true, 0, 0, "-0"},
        {false, 5, -6, "0.000005"},   {false, 50, -7, "0.0000050"},  {false, 5, -7, "5E-7"},
        {false, 0, -7, "0E-7"},       {false, 150, -1, "15.0"},      {false, 1, 3, "1E+3"},
        {false, 1, -7, "1E-7"},       {false, 1, -6, "0.000001"},    {true, 0, -6, "-0.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Decimal::from_parts(c.negative, c.coefficient, c.exponent).to_sci_string(), c.expected);
    }
    EXPECT_EQ(dec("15.0").to_sci_string(), "15.0");
    EXPECT_EQ(dec("1e3").to_sci_string(), "1E+3");
    EXPECT_EQ(dec("0.0000001").to_sci_string(), "1E-7");
    EXPECT_EQ(dec("0.000001").to_sci_string(), "0.000001");
    EXPECT_EQ(power_of_ten(-4'000'000'000).to_sci_string(), "1E-4000000000");
}

}  // namespace

TEST(DecimalWhole, KeepsEverySixtyFourBitInteger) {
    // Whole numbers past 32 bits stay exact (a `long` holds 32 on Windows).
    EXPECT_EQ(quorvane::decimal::whole(1000000000000).to_plain(), "1000000000000");
    EXPECT_EQ(quorvane::decimal::whole(-9223372036854775807 - 1).to_plain(), "-9223372036854775808");
    EXPECT_EQ(quorvane::decimal::whole(0).to_plain(), "0");
}
