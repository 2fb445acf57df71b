/*
 * Checks the quoted notation for texts, integers and key paths, which follows Python's repr.
 * Single quotes are the default, and double quotes are used when a text holds an apostrophe but no
 * double quote; with both, the apostrophe is escaped. Unprintable characters and lone surrogates
 * become escapes, while printable ones are written as UTF-8.
 */
#include "quorvane/core/base/quoted.hpp"

#include <gtest/gtest.h>

namespace quoted = quorvane::quoted;
using quorvane::Text;

TEST(QuotedForm, QuotesAndEscapesTexts) {
    struct Case {
        Text in;
        std::string out;
    };
    const Case cases[] = {
        {U"name", "'name'"},
        {U"it's", "\"it's\""},
        {U"a'b\"c", "'a\\'b\"c'"},
        {U"back\\slash", "'back\\\\slash'"},
        {U"t\tn\nr\r", "'t\\tn\\nr\\r'"},
        {U"\uFEFF", "'\\ufeff'"},
        {U"\x01", "'\\x01'"},
        {U"\u00A0", "'\\xa0'"},
        {U"\U000F0000", "'\\U000f0000'"},
        {Text{0xDCC3}, "'\\udcc3'"},
        {U"\u65E5\u672C", "'\xE6\x97\xA5\xE6\x9C\xAC'"},
        {U"", "''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted::quote_text(c.in), c.out);
    }
}

TEST(QuotedForm, WritesPathsInTupleNotation) {
    using K = quoted::PathKey;
    const std::vector<K> two{K{Text(U"weather")}, K{Text(U"qnh")}};
    EXPECT_EQ(quoted::tuple_notation(two), "('weather', 'qnh')");
    // A single key keeps a trailing comma, as a tuple of one does in Python.
    const std::vector<K> one{K{Text(U"start_time")}};
    EXPECT_EQ(quoted::tuple_notation(one), "('start_time',)");
    const std::vector<K> mixed{K{Text(U"coalition")}, K{mpz_class(3)}, K{Text(U"it's")}};
    EXPECT_EQ(quoted::tuple_notation(mixed), "('coalition', 3, \"it's\")");
    EXPECT_EQ(quoted::tuple_notation({}), "()");
    // The number is far beyond 64 bits and must keep every digit.
    EXPECT_EQ(quoted::quote_integer(mpz_class("-123456789012345678901234567890")), "-123456789012345678901234567890");
}
