#include "quorvane/core/base/floats.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using quorvane::floats::read_decimal;
using quorvane::floats::read_hex_integer;
using quorvane::floats::ReadStatus;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double DENORM_MIN = std::numeric_limits<double>::denorm_min();
constexpr double DBL_MAXIMUM = std::numeric_limits<double>::max();

struct ReadCase {
    std::string text;
    ReadStatus status;
    double value;
};

// Bit-for-bit, so that the sign of a zero counts.
void expect_read(const ReadCase& c, const quorvane::floats::ReadResult& r) {
    SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.status != ReadStatus::malformed) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.value), std::bit_cast<std::uint64_t>(c.value))
            << "got " << r.value << " expected " << c.value;
    }
}

// The exact midpoint between 0 and the smallest subnormal, 2^-1075.
const std::string HALF_DENORM =
    "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772"
    "285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370"
    "457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766"
    "465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340"
    "535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636"
    "239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049"
    "705821028513185451396213837722826145437693412532098591327667236328125e-324";

TEST(FloatsReadDecimal, NearestDoubleAndRangeEnds) {
    const std::vector<ReadCase> cases = {
        {"1", ReadStatus::ok, 1.0},
        {"-0", ReadStatus::ok, -0.0},
        {"+2.5", ReadStatus::ok, 2.5},
        {".5", ReadStatus::ok, 0.5},
        {"5.", ReadStatus::ok, 5.0},
        {"1.e2", ReadStatus::ok, 100.0},
        {"0.1", ReadStatus::ok, 0.1},
        {"007", ReadStatus::ok, 7.0},
        {"9007199254740993", ReadStatus::ok, 9007199254740992.0},  // tie, to even
        {"9007199254740995", ReadStatus::ok, 9007199254740996.0},
        {"0.1000000000000000055511151231257827021181583404541015625", ReadStatus::ok, 0.1},
        {"1e309", ReadStatus::overflow, INF},
        {"-1e309", ReadStatus::overflow, -INF},
        {"1.7976931348623157e308", ReadStatus::ok, DBL_MAXIMUM},
        {"1.7976931348623158e308", ReadStatus::ok, DBL_MAXIMUM},
        {"1.7976931348623159e308", ReadStatus::overflow, INF},
        {"1e99999999999999999999999", ReadStatus::overflow, INF},
        {"1e-400", ReadStatus::ok, 0.0},
        {"-1e-400", ReadStatus::ok, -0.0},
        {"1e-99999999999999999999999", ReadStatus::ok, 0.0},
        {"0e99999999999999999999999", ReadStatus::ok, 0.0},
        {"0.000e-5", ReadStatus::ok, 0.0},
        {"5e-324", ReadStatus::ok, DENORM_MIN},
        {"3e-324", ReadStatus::ok, DENORM_MIN},
        {"-3e-324", ReadStatus::ok, -DENORM_MIN},
        {"2.4703282292062327e-324", ReadStatus::ok, 0.0},
        {"2.4703282292062328e-324", ReadStatus::ok, DENORM_MIN},
        {HALF_DENORM, ReadStatus::ok, 0.0},  // exact tie: to even, which is zero
        {HALF_DENORM.substr(0, HALF_DENORM.size() - 5) + "1e-324", ReadStatus::ok, DENORM_MIN},
        {"2.2250738585072011e-308", ReadStatus::ok, std::bit_cast<double>(std::uint64_t{0x000fffffffffffff})},
        {"2.2250738585072014e-308", ReadStatus::ok, std::numeric_limits<double>::min()},
        {"0." + std::string(800, '0') + "1e700", ReadStatus::ok, 1e-101},
        {"1" + std::string(400, '0'), ReadStatus::overflow, INF},
        {"0." + std::string(1000, '0') + "1", ReadStatus::ok, 0.0},
    };
    for (const auto& c : cases) expect_read(c, read_decimal(c.text));
}

TEST(FloatsReadDecimal, RefusesMalformedTexts) {
    const std::vector<std::string> malformed = {
        "", "-", "+", "+-1", "--1", ".", "-.", "1e", "1e+", "e1", ".e1", "1.2.3", " 1", "1 ", "0x1",
        "inf", "nan", "-inf", "1_0", "1e5.0", "1,5", "\xd9\xa1",
    };
    for (const auto& text : malformed) {
        expect_read({text, ReadStatus::malformed, 0.0}, read_decimal(text));
    }
}

TEST(FloatsReadHex, NearestDoubleTiesToEven) {
    const std::string zeros242(242, '0');
    const std::vector<ReadCase> cases = {
        {"0", ReadStatus::ok, 0.0},
        {"000", ReadStatus::ok, 0.0},
        {"10", ReadStatus::ok, 16.0},
        {"ff", ReadStatus::ok, 255.0},
        {"FF", ReadStatus::ok, 255.0},
        {"7fffffffffffffff", ReadStatus::ok, 9223372036854775808.0},
        {"20000000000000", ReadStatus::ok, 9007199254740992.0},
        {"20000000000001", ReadStatus::ok, 9007199254740992.0},  // tie, to even (down)
        {"20000000000003", ReadStatus::ok, 9007199254740996.0},  // tie, to even (up)
        {"200000000000010001", ReadStatus::ok, 9007199254740994.0 * 65536.0},  // above the tie
        {"2000000000000100000000000000000000001", ReadStatus::ok, std::ldexp(9007199254740994.0, 23 * 4)},
        {"2000000000000100000000000000000000000", ReadStatus::ok, std::ldexp(9007199254740992.0, 23 * 4)},
        {std::string(300, '0') + "1", ReadStatus::ok, 1.0},
        {"fffffffffffff8" + zeros242, ReadStatus::ok, DBL_MAXIMUM},
        {"fffffffffffffbff" + zeros242.substr(2), ReadStatus::ok, DBL_MAXIMUM},
        {"fffffffffffffc" + zeros242, ReadStatus::overflow, INF},  // tie, to even: 2^1024
        {"1" + std::string(256, '0'), ReadStatus::overflow, INF},
        {std::string(1000, 'f'), ReadStatus::overflow, INF},
    };
    for (const auto& c : cases) expect_read(c, read_hex_integer(c.text));
    for (const std::string text : {"", "g", "0x10", "1.0", "-1", "1p4", " 1"}) {
        expect_read({text, ReadStatus::malformed, 0.0}, read_hex_integer(text));
    }
}

TEST(FloatsShortest, LayoutByDecimalExponent) {
    struct Case {
        double value;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.00001, "-1e-05"},
        {9.999e-5, "9.999e-05"},
        {123.456, "123.456"},
        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {5e-324, "5e-324"},
        {1e100, "1e+100"},
        {DBL_MAXIMUM, "1.7976931348623157e+308"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.8, "1234567890123456.8"},
        {1e15, "1000000000000000"},
        {3.0, "3"},
        {0.0, "0"},
        {-0.0, "-0"},
        {2.5e-300, "2.5e-300"},
        {1.25e-7, "1.25e-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(quorvane::floats::shortest(c.value), c.expected);
    }
    for (double bad : {INF, -INF, std::nan("")}) {
        try {
            (void)quorvane::floats::shortest(bad);
            ADD_FAILURE() << "non-finite value accepted";
        } catch (const quorvane::ValueError& e) {
            EXPECT_STREQ(e.what(), "non-finite number");
        }
    }
}

TEST(FloatsShortest, ReadsBackToTheSameDouble) {
    // A spread of magnitudes and bit patterns, all of which must survive the
    // trip through text.
    std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        const double d = std::bit_cast<double>(bits);
        if (!std::isfinite(d)) continue;
        const std::string text = quorvane::floats::shortest(d);
        const auto r = read_decimal(text);
        ASSERT_EQ(r.status, ReadStatus::ok) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(r.value), bits) << text;
    }
}

TEST(FloatsFormatG14, MatchesPrintf) {
    const std::vector<double> values = {0.1, 1.0 / 3.0, 1e15, 1e14, 123456789012345.0, 100.0, 1e100, -2.5,
                                        5e-324, 1e-5, 0.0001, 12345678901234.5, 99999999999999.5, 0.0,
                                        DBL_MAXIMUM};
    for (double v : values) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.14g", v);
        EXPECT_EQ(quorvane::floats::format_g14(v), expected) << v;
    }
    EXPECT_EQ(quorvane::floats::format_g14(0.1), "0.1");
    EXPECT_EQ(quorvane::floats::format_g14(1.0 / 3.0), "0.33333333333333");
    EXPECT_EQ(quorvane::floats::format_g14(1e15), "1e+15");
    EXPECT_EQ(quorvane::floats::format_g14(100.0), "100");
    EXPECT_EQ(quorvane::floats::format_g14(-0.0), "-0");
    EXPECT_EQ(quorvane::floats::format_g14(INF), "inf");
    EXPECT_EQ(quorvane::floats::format_g14(-INF), "-inf");
}

}  // namespace
