// Source patches and the Lua value texts: apply_patches, with_patches,
// lua_quote, format_decimal, format_number, number_to_decimal, walk_table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

using namespace quorvane;
using namespace quorvane::lua;
using quorvane::decimal::Decimal;

namespace {

std::string utf8(TextView t) { return text::to_utf8(t); }
// Builds the one code point that stands for a raw byte in decoded text: 0xDC00 plus the byte, so
// 0xE9 becomes U+DCE9. Bytes from 0x80 up give U+DC80 to U+DCFF, surrogates that no valid UTF-8
// decodes to, which keeps them apart from real characters.
Text eb(unsigned byte) { return Text(1, static_cast<char32_t>(0xDC00 + byte)); }

// Throws on a literal that does not parse, so a typo in a case table stops the test with its text
// instead of reading an empty optional.
Decimal dec(const char* s) {
    auto d = Decimal::parse(std::string_view(s));
    if (!d) throw std::runtime_error(std::string("bad decimal ") + s);
    return *d;
}

// ---------------------------------------------------------------------------
// apply_patches

struct PatchCase {
    const char* name;
    std::vector<Patch> patches;
    const char32_t* expected;  // nullptr: the error below
    // Compared with the whole of what(), so the wording and the numbers in it are part of the
    // test.
    const char* error;
};

// Ranges are half open and count in the original text, whatever the other patches add or remove:
// {2, 4} and {4, 6} only touch, and give "01" + "" + "Z" + "6789". A patch whose start equals its
// end is an insertion.
TEST(ApplyPatches, Cases) {
    const Text text = U"0123456789";
    // The order of the list matters only between insertions at one offset. Elsewhere position
    // decides: the insertion {5, 5} lands before the text of {5, 8} although it is listed after
    // it, giving "01234" + "y" + "x" + "89".
    const std::vector<PatchCase> cases = {
        {"empty list", {}, U"0123456789", nullptr},
        {"insertions at one offset keep their order", {{5, 5, U"a"}, {5, 5, U"b"}}, U"01234ab56789", nullptr},
        {"insertion at a replacement's start goes first", {{5, 8, U"x"}, {5, 5, U"y"}}, U"01234yx89", nullptr},
        {"insertion at a replacement's end goes after", {{8, 8, U"y"}, {5, 8, U"x"}}, U"01234xy89", nullptr},
        {"touching ranges", {{2, 4, U""}, {4, 6, U"Z"}}, U"01Z6789", nullptr},
        {"whole text", {{0, 10, U"new"}}, U"new", nullptr},
        {"append at the end", {{10, 10, U"!"}}, U"0123456789!", nullptr},
        {"order given does not matter", {{8, 9, U"b"}, {1, 2, U"a"}}, U"0a234567b9", nullptr},
        {"overlap", {{2, 5, U""}, {4, 6, U""}}, nullptr, "overlapping patches"},
        {"same range twice", {{2, 5, U"a"}, {2, 5, U"b"}}, nullptr, "overlapping patches"},
        {"insertion inside a range", {{2, 5, U"a"}, {3, 3, U"b"}}, nullptr, "overlapping patches"},
        {"past the end", {{0, 11, U""}}, nullptr, "patch range 0:11 outside text of length 10"},
        {"reversed", {{5, 4, U""}}, nullptr, "patch range 5:4 outside text of length 10"},
        {"range checked before overlap", {{2, 5, U""}, {4, 6, U""}, {9, 12, U""}}, nullptr,
         "patch range 9:12 outside text of length 10"},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected != nullptr) {
            EXPECT_EQ(apply_patches(text, c.patches), Text(c.expected));
        } else {
            try {
                apply_patches(text, c.patches);
                ADD_FAILURE() << "no error";
            } catch (const ValueError& e) {
                // A bad patch list must raise a ValueError that is not also a LuaError, so a
                // caller can tell it from a failure to parse the patched text.
                EXPECT_EQ(dynamic_cast<const LuaError*>(&e), nullptr);
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

// Both patches are measured in the old text. The first makes the text two code points longer, yet
// the second still names the closing brace by its old offset. The new text has to start with the
// same root name to parse, so with_patches must hand "dictionary" on instead of falling back to a
// default.
TEST(WithPatches, ReparsesWithTheRootName) {
    const auto d = parse_document(Text(U"dictionary = { a = 1, b = 'x' }"), "dictionary");
    const auto* a = d->root().get(U"a");
    const std::vector<Patch> patches{{d->start(a->value), d->end(a->value), U"2.5"},
                                     {d->close_start(d->root()), d->close_start(d->root()), U", c = true "}};
    const auto e = d->with_patches(patches);
    EXPECT_EQ(e->text(), U"dictionary = { a = 2.5, b = 'x' , c = true }");
    EXPECT_EQ(e->lookup({U"a"})->as<LuaNumber>()->value, 2.5);
    EXPECT_TRUE(e->lookup({U"c"})->as<LuaBoolean>()->value);
    EXPECT_EQ(e->root_name(), "dictionary");
    // Patching makes a new document; the one it started from keeps its text, and the nodes taken
    // from it stay usable.
    EXPECT_EQ(d->text(), U"dictionary = { a = 1, b = 'x' }");
}

TEST(WithPatches, EmptyListGivesTheSameTextAndErrorsPassThrough) {
    const auto d = parse_document(Text(U"mission = { 1, 2 }"));
    EXPECT_EQ(d->with_patches({})->text(), d->text());
    // Offset 16 lies just after the 2, so the text becomes "mission = { 1, 2} }" and the second
    // brace is left over after the root table. The patch itself is valid; the error comes from the
    // parse that follows.
    const std::vector<Patch> breaking{{16, 16, U"}"}};
    EXPECT_THROW(d->with_patches(breaking), LuaSyntaxError);
    // The text has 18 code points, so the range is refused before there is a patched text to
    // parse.
    const std::vector<Patch> outside{{0, 99, U""}};
    EXPECT_THROW(d->with_patches(outside), ValueError);
}

// The first parse just fits its limit of 3 nodes: the table and two numbers. Two more numbers make
// 5, which the tight options would refuse, so success shows that they are not carried over to the
// patched document.
TEST(WithPatches, UsesTheDefaultLimits) {
    ParseOptions tight;
    tight.max_nodes = 3;
    const auto d = parse_document(Text(U"mission = { 1, 2 }"), "mission", tight);
    const std::vector<Patch> grow{{16, 16, U", 3, 4"}};
    EXPECT_EQ(d->with_patches(grow)->node_count(), 5u);
}

// The patch of a node's or an entry's span, given as a reference or a
// pointer, in a document (also one made by patching, which places the nodes
// after its change anew) and in a fragment.
TEST(NodePatch, ReplacesTheSpanOfANodeOrAnEntry) {
    const auto d = parse_document(Text(U"mission = { a = 1, b = { 'x' }, c = 3 }"));
    // The new value is two code points longer, so b and c lie two further on in e than in d. The
    // patches below must therefore be made from e and its own positions.
    const auto e = d->with_patches(std::vector<Patch>{node_patch(*d, d->root().get(U"a")->value, U"100")});
    EXPECT_EQ(e->text(), U"mission = { a = 100, b = { 'x' }, c = 3 }");
    // An entry's span runs from its key to the end of its value and leaves out the separator: "b =
    // { 'x' }" is replaced and the comma after it stays.
    const std::vector<Patch> patches{node_patch(*e, e->root().get(U"b"), U"b = 2"),
                                     node_patch(*e, *e->root().get(U"c")->value, U"4")};
    EXPECT_EQ(apply_patches(e->text(), patches), U"mission = { a = 100, b = 2, c = 4 }");
    const LuaFragment f = parse_fragment(Text(U"{ 1, 'y' }"));
    // The string has no key of its own, so it is found under its position, the integer key 2.
    const std::vector<Patch> in_fragment{node_patch(f, f.node().as<LuaTable>()->get(std::int64_t{2})->value, U"'z'")};
    EXPECT_EQ(apply_patches(f.text(), in_fragment), U"{ 1, 'z' }");
}

// ---------------------------------------------------------------------------
// lua_quote

struct QuoteCase {
    Text value;
    Text literal;
};

// Control characters without a short escape, and raw bytes, are written as a backslash and three
// decimal digits: 0x1B gives \027 and the byte 0xC3 gives \195. Lua reads up to three digits, so
// with fewer a digit that follows in the text would be taken into the escape. Other characters
// stay as they are, even U+0085 and U+2028.
TEST(LuaQuote, Cases) {
    const std::vector<QuoteCase> cases = {
        {U"", U"\"\""},
        {U"a\"b\\c\nd", U"\"a\\\"b\\\\c\\nd\""},
        {U"tab\tcr\r", U"\"tab\\tcr\\r\""},
        {Text(1, U'\x01'), U"\"\\001\""},
        {Text(1, U'\0'), U"\"\\000\""},
        {U"\x1b[0m", U"\"\\027[0m\""},
        {U"\x7f", U"\"\\127\""},
        {U"it's", U"\"it's\""},
        {eb(0xC3) + eb(0xA9), U"\"\\195\\169\""},
        {eb(0x80) + eb(0xFF), U"\"\\128\\255\""},
        {U"日本語のテキスト", U"\"日本語のテキスト\""},
        {U"\u0085\u009f\u00a0\u2028", U"\"\u0085\u009f\u00a0\u2028\""},
        {U"\U0001F600", U"\"\U0001F600\""},
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(utf8(c.literal));
        EXPECT_EQ(lua_quote(c.value), c.literal);
    }
}

TEST(LuaQuote, RoundTripsThroughTheParser) {
    std::vector<Text> values = {
        U"",
        U"plain",
        U"quote \" backslash \\ newline \n cr \r tab \t",
        U"'single' and \"double\"",
        U"日本語とEnglish",
        U"é" + eb(0xE9) + U"t" + eb(0xC3),
        eb(0xC3) + eb(0xA9),  // reads back as two bytes, which decode as é: see below
        U"\x01\x02\x1f\x7f\u0080\u00ff",
        U"]] [[ ]=] --",
        U"\\65\\x41",
    };
    // All 256 byte values in rising order. A byte of 0xC0 or more is followed by a larger one
    // here, never by a continuation byte, so no two of them join into a character and the value
    // comes back unchanged.
    Text all_bytes;
    for (unsigned b = 0; b < 0x80; ++b) all_bytes.push_back(static_cast<char32_t>(b));
    for (unsigned b = 0x80; b < 0x100; ++b) all_bytes += eb(b);
    values.push_back(all_bytes);
    for (const Text& v : values) {
        SCOPED_TRACE(utf8(lua_quote(v)));
        // The fragment is kept in a variable because s points into its tree and must not outlive
        // it.
        const LuaFragment f = parse_fragment(lua_quote(v));
        const auto* s = f.node().as<LuaString>();
        ASSERT_NE(s, nullptr);
        // Turning the value back into bytes gives the bytes it came from.
        EXPECT_EQ(text::text_to_bytes(s->value), text::text_to_bytes(v));
        // The bytes 0xC3 0xA9 are the UTF-8 form of é, so this value comes back as that one
        // character. Its bytes still agree, which is what the check above compares.
        if (v != eb(0xC3) + eb(0xA9)) {
            EXPECT_EQ(Text(s->value), v);
        }
    }
    // Values the parser produces come back exactly.
    const LuaFragment parsed = parse_fragment(Text(U"'\\195\\169 \\255\\0 日本'"));
    const TextView value = parsed.node().as<LuaString>()->value;
    EXPECT_EQ(parse_fragment(lua_quote(value)).node().as<LuaString>()->value, value);
    EXPECT_EQ(parse_fragment(lua_quote(eb(0xC3) + eb(0xA9))).node().as<LuaString>()->value, U"é");
}

// Only U+DC80 to U+DCFF stand for raw bytes. The cases sit around that range: both ends of the
// high surrogates, the low surrogates below U+DC80, and the last one of all. None of them has a
// byte to be written as.
TEST(LuaQuote, RefusesOtherSurrogates) {
    for (char32_t c : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDC7F), char32_t(0xDFFF)}) {
        EXPECT_THROW(lua_quote(Text(U"a") + Text(1, c)), ValueError) << std::hex << static_cast<unsigned>(c);
    }
}

// ---------------------------------------------------------------------------
// format_decimal, format_number

TEST(FormatDecimal, Cases) {
    // The result is always plain, without an exponent, with trailing zeros of the fraction cut and
    // the sign of zero dropped: 1000E-3 becomes 1 and -0.00 becomes 0. Zeros before the point
    // stay, as in 100.
    const std::vector<std::pair<const char*, const char32_t*>> cases = {
        {"1.2300", U"1.23"}, {"-0.00", U"0"},      {"-0", U"0"},           {"1E+3", U"1000"},
        {"1E-7", U"0.0000001"}, {"1.2E+5", U"120000"}, {"12.500", U"12.5"}, {"2.000", U"2"},
        {"100", U"100"},     {"-7.50", U"-7.5"},   {"0.000", U"0"},        {"-123.456", U"-123.456"},
        {"100.0", U"100"},   {"1000E-3", U"1"},    {"10E-1", U"1"},        {"5E-1", U"0.5"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(format_decimal(dec(in)), Text(out));
        // For a Decimal, format_number must agree with format_decimal, unlike for a double, which
        // may be written with an exponent.
        EXPECT_EQ(format_number(dec(in)), Text(out));
    }
}

TEST(FormatDecimal, RefusesHugePlainForms) {
    // A plain form longer than 1024 characters is refused instead of built.
    EXPECT_EQ(format_decimal(Decimal::from_parts(false, 1, 1023)).size(), 1024u);
    // One digit and 1024 zeros make 1025 characters, one more than allowed; the exponent 1023
    // above just fits.
    EXPECT_THROW(format_decimal(Decimal::from_parts(false, 1, 1024)), ValueError);
    EXPECT_THROW(format_decimal(Decimal::from_parts(false, 1, -2000)), ValueError);
    // The length has to be worked out from the exponent before anything is built, since this form
    // would need four million million zeros.
    EXPECT_THROW(format_decimal(Decimal::from_parts(true, 1, 4000000000000LL)), ValueError);
    // Trailing zeros are cut first, so only the text returned counts.
    mpz_class many;
    mpz_ui_pow_ui(many.get_mpz_t(), 10, 5000);
    // The coefficient is 3 followed by 5000 zeros, and the exponent takes them all away again. A
    // check of the length before the zeros are cut would refuse it.
    EXPECT_EQ(format_decimal(Decimal::from_parts(false, many * 3, -5000)), U"3");
    EXPECT_EQ(format_decimal(Decimal::from_parts(true, 0, -100000000000LL)), U"0");
}

struct DoubleCase {
    double value;
    const char32_t* text;
};

// The text has the fewest digits that read back as the same double. Values from 0.0001 up to below
// 1e16 are plain and the rest get an exponent of at least two digits: 9999999999999998, the last
// double before 1e16, is plain, while 0.00001 becomes 1e-05. Whole numbers have no ".0", and minus
// zero loses its sign.
TEST(FormatNumber, Doubles) {
    const DoubleCase cases[] = {
        {1e16, U"1e+16"}, {1e15, U"1000000000000000"}, {0.1, U"0.1"}, {0.00001, U"1e-05"}, {-0.0, U"0"},
        {3.0, U"3"}, {-2.5, U"-2.5"}, {123.456, U"123.456"}, {0.0001, U"0.0001"}, {1.5e16, U"1.5e+16"},
        {5e-324, U"5e-324"}, {9999999999999998.0, U"9999999999999998"}, {-1e300, U"-1e+300"},
        {1e21, U"1e+21"}, {1234567890123.25, U"1234567890123.25"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(format_number(c.value), Text(c.text));
    }
    EXPECT_THROW(format_number(HUGE_VAL), ValueError);
    EXPECT_THROW(format_number(double(NAN)), ValueError);
    try {
        format_number(-HUGE_VAL);
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "non-finite number");
    }
}

// Asks whether the call compiles for a type, so that a refused type can be asserted below instead
// of breaking the build.
template <class T>
concept Formattable = requires(T v) { format_number(v); };

TEST(FormatNumber, Integers) {
    EXPECT_EQ(format_number(7), U"7");
    EXPECT_EQ(format_number(-42), U"-42");
    // The lowest 64-bit value has no positive counterpart in its type, so a formatter that negates
    // first would overflow here.
    EXPECT_EQ(format_number(std::int64_t{INT64_MIN}), U"-9223372036854775808");
    EXPECT_EQ(format_number(std::uint64_t{18446744073709551615u}), U"18446744073709551615");
    EXPECT_EQ(format_number(mpz_class("-123456789012345678901234567890")), U"-123456789012345678901234567890");
    static_assert(!Formattable<bool>, "booleans are not numbers");
}

// ---------------------------------------------------------------------------
// number_to_decimal

TEST(NumberToDecimal, KeepsTheLiteral) {
    // The decimal comes from the literal's digits, not from the double: 2.50 keeps coefficient 250
    // and exponent -2, and 1e-999 keeps its 1 although as a double it is 0. Hexadecimal gives a
    // whole number with exponent 0. A null formatted skips the check of the text.
    struct Case {
        const char32_t* literal;
        bool negative;
        const char* coefficient;
        std::int64_t exponent;
        const char32_t* formatted;
    };
    const Case cases[] = {
        {U"251.000", false, "251000", -3, U"251"},
        {U"2.50", false, "250", -2, U"2.5"},
        {U"1e3", false, "1", 3, U"1000"},
        {U"-0", true, "0", 0, U"0"},
        {U"-0.0", true, "0", -1, U"0"},
        {U".5", false, "5", -1, U"0.5"},
        {U"0x10", false, "16", 0, U"16"},
        {U"-0x1F", true, "31", 0, U"-31"},
        {U"-281826.85714286", true, "28182685714286", -8, U"-281826.85714286"},
        {U"1e-999", false, "1", -999, nullptr},
        {U"12345678901234567890123", false, "12345678901234567890123", 0, U"12345678901234567890123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.literal));
        const LuaFragment f = parse_fragment(Text(c.literal));
        // The fragment goes in with the node because the literal has to be read from the source
        // text that holds it.
        const Decimal d = number_to_decimal(*f.node().as<LuaNumber>(), f);
        EXPECT_EQ(d.is_negative(), c.negative);
        EXPECT_EQ(d.coefficient(), mpz_class(c.coefficient));
        EXPECT_EQ(d.exponent(), c.exponent);
        if (c.formatted != nullptr) {
            EXPECT_EQ(format_decimal(d), Text(c.formatted));
        }
    }
}

// The bound is on the exponent as written: -4096 is accepted and -4097 refused. It holds for a
// zero coefficient too, so 0e99999 is refused although its value is 0.
TEST(NumberToDecimal, RefusesAbsurdExponents) {
    // 1e-99999999999999999999 reads as 0, but its exact decimal would need
    // 10^20 digits: refused.
    for (const char32_t* literal : {U"1e-99999999999999999999", U"1e-4097", U"0e99999"}) {
        SCOPED_TRACE(utf8(literal));
        const LuaFragment f = parse_fragment(Text(literal));
        EXPECT_THROW(number_to_decimal(*f.node().as<LuaNumber>(), f), ValueError);
    }
    const LuaFragment ok = parse_fragment(Text(U"1e-4096"));
    EXPECT_EQ(number_to_decimal(*ok.node().as<LuaNumber>(), ok).exponent(), -4096);
}

TEST(NumberToDecimal, ReadsInsideADocument) {
    const auto d = parse_document(Text(U"mission = { x = -12.50, y = 0x7fffffff }"));
    EXPECT_EQ(format_decimal(number_to_decimal(*d->lookup({U"x"})->as<LuaNumber>(), *d)), U"-12.5");
    // 0x7fffffff is 2147483647, and the comparison is between exact decimals, with no double in
    // between.
    EXPECT_EQ(number_to_decimal(*d->lookup({U"y"})->as<LuaNumber>(), *d), Decimal(2147483647L));
}

// ---------------------------------------------------------------------------
// walk_table

TEST(WalkTable, DepthFirstInSourceOrder) {
    // The inner table has no key, so it gets the integer key 1; the named b before it does not
    // count as a position.
    const auto d = parse_document(Text(U"mission = { a = { b = 1, { [2.5] = {} } }, c = 2 }"));
    std::vector<std::vector<LuaKey>> paths;
    std::vector<const TableEntry*> entries;
    walk_table(d->root(), [&](const std::vector<LuaKey>& path, const TableEntry& e) {
        paths.push_back(path);
        // The address may be kept after the call because the entry belongs to d, which outlives
        // the walk.
        entries.push_back(&e);
    });
    // A table's own entry comes before the entries inside it, and all of a is finished before c.
    // Keys keep their kinds along a path: text, integer and fraction in {a, 1, 2.5}.
    const std::vector<std::vector<LuaKey>> expected = {
        {U"a"}, {U"a", U"b"}, {U"a", 1}, {U"a", 1, 2.5}, {U"c"},
    };
    EXPECT_EQ(paths, expected);
    // The callback gets the document's own entry, not a copy, so its address is the one a lookup
    // by path finds.
    EXPECT_EQ(entries[1], d->entry({U"a", U"b"}));
    // A starting path is prefixed; errors from the callback pass through.
    std::vector<std::vector<LuaKey>> sub;
    walk_table(*d->lookup({U"a"})->as<LuaTable>(),
               [&](const std::vector<LuaKey>& path, const TableEntry&) { sub.push_back(path); }, {U"a"});
    // The walk starts inside a, so a itself is not reported: only b, 1 and 1 / 2.5 are, with a put
    // in front of their paths.
    EXPECT_EQ(sub.size(), 3u);
    EXPECT_EQ(sub[0], (std::vector<LuaKey>{U"a", U"b"}));
    EXPECT_THROW(walk_table(d->root(), [](const std::vector<LuaKey>&, const TableEntry&) { throw ValueError("stop"); }),
                 ValueError);
}

}  // namespace
