/*
 * Checks the small rules and readers that editing a mission rests on: the error type, the limits,
 * the names of members and locales, and the readers that turn a parsed Lua node or typed text into
 * a value, an ID, a table or an exact decimal. Name rules run on UTF-8 bytes and again on the text
 * decoded from them, so the two overloads cannot drift apart. Nodes belong to the fragment that
 * was parsed, which therefore stays in a local while they are read.
 */
#include "quorvane/core/editor/editor_base.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace editor = quorvane::editor;
namespace lua = quorvane::lua;
using quorvane::Text;

namespace {

// A parsed literal kept alive with its nodes.
lua::LuaFragment fragment(std::u32string_view text) { return lua::parse_fragment(Text(text)); }

}  // namespace

TEST(EditorBase, ErrorIsAValueErrorWithOptionalCode) {
    // Caught through the base class on purpose: if EditorError no longer derived from ValueError,
    // the exception would pass this handler and fail the test.
    try {
        throw editor::EditorError("refused");
    } catch (const quorvane::ValueError& e) {
        EXPECT_STREQ(e.what(), "refused");
        // A cast to a reference throws std::bad_cast when the object is of another type, so this
        // also proves that the caught object is still the full EditorError.
        EXPECT_TRUE(dynamic_cast<const editor::EditorError&>(e).code.empty());
    }
    const editor::EditorError coded("refused", "E_CODE");
    EXPECT_EQ(coded.code, "E_CODE");
    // Parse errors and refusals share the base.
    EXPECT_THROW(lua::parse_fragment(U"{"), quorvane::ValueError);
}

TEST(EditorBase, Limits) {
    // The largest signed 32-bit integer; IntegerReader below accepts it and refuses 2147483648.
    EXPECT_EQ(editor::MAX_ID, 2147483647);
    EXPECT_EQ(editor::MAX_HISTORY_STEPS, 100u);
    EXPECT_EQ(editor::MAX_HISTORY_BYTES, 64u * 1024 * 1024);
    EXPECT_EQ(editor::MAX_DROPPED_LABELS, 100u);
    EXPECT_EQ(editor::detail::STEP_OVERHEAD, 512u);
    EXPECT_EQ(editor::detail::MEMBER_OVERHEAD, 256u);
    EXPECT_EQ(editor::detail::DELTA_BLOCK, 4096u);
    EXPECT_EQ(editor::detail::DIGEST_CHUNK, 65536u);
    const std::string_view categories[] = {"plane", "helicopter", "vehicle", "ship", "static"};
    // An assertion, not an expectation, because the loop below indexes five entries. It compares
    // by position, so the order of the categories is fixed too.
    ASSERT_EQ(editor::detail::CATEGORIES.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(editor::detail::CATEGORIES[i], categories[i]);
    EXPECT_EQ(editor::detail::TEXT_ROOTS[0], "dictionary");
    EXPECT_EQ(editor::detail::TEXT_ROOTS[1], "mapResource");
}

TEST(EditorBase, LocalePattern) {
    struct Case {
        std::string name;
        bool matches;
    };
    // The edges of the rule: the first character is an ASCII letter or digit, later ones may also
    // be '-' or '_', and 32 characters pass where 33 do not. A dot, a blank or a slash refuses the
    // name.
    const Case cases[] = {
        {"DEFAULT", true},
        {"EN", true},
        {"zh-CN", true},
        {"ru_RU", true},
        {"0", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"-EN", false},
        {"_EN", false},
        {"en.US", false},
        {"en US", false},
        {"\xC3\xA9t\xC3\xA9", false},  // non-ASCII letters
        {"EN/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::matches_locale(c.name), c.matches) << c.name;
        EXPECT_EQ(editor::matches_locale(quorvane::text::from_utf8(c.name)), c.matches) << c.name;
    }
    EXPECT_FALSE(editor::matches_locale(Text{U'\uFF21'}));  // fullwidth A
}

TEST(EditorBase, MemberRootName) {
    struct Case {
        std::string name;
        std::optional<std::string_view> root;
    };
    // A root is found for a bare name or for exactly l10n, a valid locale and the root name, with
    // the capitals as written. So l10n/-X/dictionary fails on its locale, and
    // l10n/DEFAULT/sub/dictionary on the extra folder.
    const Case cases[] = {
        {"mission", "mission"},
        {"dictionary", "dictionary"},
        {"mapResource", "mapResource"},
        {"l10n/DEFAULT/dictionary", "dictionary"},
        {"l10n/DEFAULT/mapResource", "mapResource"},
        {"l10n/zh-CN/dictionary", "dictionary"},
        {"l10n/DEFAULT/sub/dictionary", std::nullopt},
        {"l10n/DEFAULT/Dictionary", std::nullopt},
        {"l10n/DEFAULT/mapresource", std::nullopt},
        {"l10n\\DEFAULT\\dictionary", std::nullopt},
        {"l10n//dictionary", std::nullopt},
        {"l10n/-X/dictionary", std::nullopt},
        {"L10N/DEFAULT/dictionary", std::nullopt},
        {"l10n/DEFAULT/briefing.png", std::nullopt},
        {"l10n/DEFAULT", std::nullopt},
        {"options", std::nullopt},
        {"Mission", std::nullopt},
        {"/mission", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::member_root_name(c.name), c.root) << c.name;
        EXPECT_EQ(editor::member_root_name(quorvane::text::from_utf8(c.name)), c.root) << c.name;
    }
}

TEST(EditorBase, MemberLocale) {
    struct Case {
        std::string name;
        std::optional<std::string> locale;
    };
    // The file name does not matter, even an empty one: l10n/EN/ gives EN. What counts is a valid
    // locale between exactly two slashes.
    const Case cases[] = {
        {"l10n/DEFAULT/briefing.png", "DEFAULT"},
        {"l10n/ru_RU/dictionary", "ru_RU"},
        {"l10n/EN/", "EN"},
        {"l10n/DEFAULT/a/b", std::nullopt},
        {"l10n/DEFAULT", std::nullopt},
        {"l10n//dictionary", std::nullopt},
        {"l10n/de.DE/dictionary", std::nullopt},
        {"L10n/DE/dictionary", std::nullopt},
        {"dictionary", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::member_locale(c.name), c.locale) << c.name;
        auto wide = editor::member_locale(quorvane::text::from_utf8(c.name));
        EXPECT_EQ(wide.has_value(), c.locale.has_value()) << c.name;
        // Both must hold a value before they are read; a mismatch has already been reported by the
        // expectation above.
        if (wide && c.locale) {
            EXPECT_EQ(quorvane::text::to_utf8(*wide), *c.locale);
        }
    }
}

TEST(EditorBase, ValueReader) {
    auto doc = lua::parse_fragment(U"{ s = 'x', i = 5.0, big = 1e300, f = 2.5, b = false, n = nil, t = {} }");
    const auto& t = *doc.node().as<lua::LuaTable>();
    EXPECT_EQ(editor::detail::node_value(t.value(U"s")), editor::Value(Text(U"x")));
    EXPECT_EQ(editor::detail::node_value(t.value(U"i")), editor::Value(mpz_class(5)));
    auto big = editor::detail::node_value(t.value(U"big"));
    ASSERT_TRUE(big && std::holds_alternative<mpz_class>(*big));
    // A double without a fraction becomes an exact integer whatever its size: 1e300 has 301
    // digits, far beyond 64 bits.
    EXPECT_EQ(std::get<mpz_class>(*big).get_str().size(), 301u);
    EXPECT_EQ(editor::detail::node_value(t.value(U"f")), editor::Value(2.5));
    EXPECT_EQ(editor::detail::node_value(t.value(U"b")), editor::Value(false));
    // nil, a table and an absent key all read as no value, so a caller cannot tell them apart by
    // this reader.
    EXPECT_FALSE(editor::detail::node_value(t.value(U"n")));
    EXPECT_FALSE(editor::detail::node_value(t.value(U"t")));
    EXPECT_FALSE(editor::detail::node_value(t.value(U"missing")));
}

TEST(EditorBase, IntegerReader) {
    struct Case {
        std::u32string_view literal;
        std::optional<std::int64_t> value;
    };
    // An ID is a whole number from 1 to 2147483647, however it is spelled: 7.0 gives 7 and 0x10
    // gives 16. Zero, negatives, fractions and quoted digits give nothing.
    const Case cases[] = {
        {U"1", 1},          {U"7.0", 7},          {U"2147483647", 2147483647}, {U"2147483648", std::nullopt},
        {U"0", std::nullopt}, {U"-3", std::nullopt}, {U"7.5", std::nullopt},   {U"'7'", std::nullopt},
        {U"1e300", std::nullopt}, {U"{}", std::nullopt}, {U"true", std::nullopt}, {U"nil", std::nullopt},
        {U"0x10", 16},      {U"-0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = fragment(c.literal);
        EXPECT_EQ(editor::_integer(&f.node()), c.value) << quorvane::text::to_utf8(c.literal);
    }
    EXPECT_FALSE(editor::_integer(nullptr));
}

TEST(EditorBase, TableAndEmptyReaders) {
    auto f = fragment(U"{ a = {}, b = { 1 }, c = 'x', d = nil, [1] = { 2 } }");
    const lua::Node* root = &f.node();
    EXPECT_NE(editor::_table(root, U"a"), nullptr);
    EXPECT_NE(editor::_table(root, U"b"), nullptr);
    EXPECT_EQ(editor::_table(root, U"c"), nullptr);
    EXPECT_EQ(editor::_table(root, U"d"), nullptr);
    EXPECT_EQ(editor::_table(root, U"zz"), nullptr);
    EXPECT_NE(editor::_table(root, lua::LuaKey(1)), nullptr);
    // A null node is a valid argument, so lookups can be chained without a check between them.
    EXPECT_EQ(editor::_table(nullptr, U"a"), nullptr);
    EXPECT_EQ(editor::_table(root->as<lua::LuaTable>()->value(U"c"), U"a"), nullptr);  // not a table

    const auto& t = *root->as<lua::LuaTable>();
    EXPECT_TRUE(editor::detail::is_empty(nullptr));
    EXPECT_TRUE(editor::detail::is_empty(t.value(U"d")));
    EXPECT_TRUE(editor::detail::is_empty(t.value(U"a")));
    EXPECT_FALSE(editor::detail::is_empty(t.value(U"b")));
    EXPECT_FALSE(editor::detail::is_empty(t.value(U"c")));
    auto falsy = fragment(U"false");
    auto blank = fragment(U"''");
    // Empty means absent, nil or a table without entries; false and empty text count as content.
    EXPECT_FALSE(editor::detail::is_empty(&falsy.node()));
    EXPECT_FALSE(editor::detail::is_empty(&blank.node()));
}

TEST(EditorBase, NumberReaderAcceptsExactDecimals) {
    using quorvane::decimal::Decimal;
    struct Case {
        editor::Value value;
        std::string exact;  // to_sci_string of the result
    };
    // The digits are kept as typed, so 12.50 does not become 12.5; blanks around the number are
    // dropped. The last row is the longest text accepted, 128 digits; one more is refused in the
    // next test.
    const Case cases[] = {
        {Text(U"1e3"), "1E+3"},
        {Text(U" .5 "), "0.5"},
        {Text(U"\t12.50\n"), "12.50"},
        {Text(U"-0"), "-0"},
        {Text(U"+7"), "7"},
        {Text(U"1E-7"), "1E-7"},
        {Text(U"0.1"), "0.1"},
        {mpz_class(42), "42"},
        {0.1, "0.1"},  // the shortest form, not the binary value
        {1e300, "1E+300"},
        {-2.5, "-2.5"},
        {Text(std::u32string(128, U'9')), std::string(128, '9')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::_number(c.value, "X offset").to_sci_string(), c.exact);
    }
    EXPECT_EQ(editor::_number(std::string_view(" 100000 "), "X offset"), Decimal(100000));
}

TEST(EditorBase, NumberReaderRefusals) {
    // Booleans are refused instead of being read as 1 or 0, and the limit of 128 digits holds for
    // integers as well as for text.
    const editor::Value cases[] = {
        Text(U"1e"),
        Text(U"0x10"),
        Text(U"nan"),
        Text(U"inf"),
        Text(U"1,5"),
        Text(U""),
        Text(U"  "),
        Text(U"."),
        Text(U"1..2"),
        Text(U"++1"),
        Text(U"1 2"),
        Text(U"\uFF11"),  // fullwidth digit
        Text(std::u32string(129, U'1')),
        true,
        false,
        std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        mpz_class(std::string(129, '1')),
    };
    for (const auto& v : cases) {
        try {
            editor::_number(v, "Y offset");
            ADD_FAILURE() << "accepted";
        } catch (const editor::EditorError& e) {
            EXPECT_STREQ(e.what(), "Y offset: enter a finite decimal number");
        }
    }
}

TEST(EditorBase, KeyLettersFoldAndKeepLettersAndDigits) {
    // Folding comes before the filter. Were it the other way round, the sharp s and the Kelvin
    // sign would be dropped as non-ASCII letters, and the sixth row would give "strae" instead of
    // "strasse".
    const struct {
        std::u32string_view key;
        std::string letters;
    } cases[] = {
        {U"linkUnit", "linkunit"},
        {U"Link_Unit-ID", "linkunitid"},
        {U"wpt 12", "wpt12"},
        {U"", ""},
        {U"__", ""},
        {U"Stra\u00DFe", "strasse"},    // full folding: sharp s is "ss"
        {U"\u212Aey", "key"},          // the Kelvin sign folds to k
        {U"gr\u00FCn", "grn"},          // letters outside a-z are dropped
        {U"\u30B0\u30EB\u30FC\u30D7", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::key_letters(c.key), c.letters) << quorvane::text::to_utf8(c.key);
        EXPECT_EQ(editor::key_letters(lua::KeyRef{lua::KeyKind::text, 0, c.key}), c.letters);
    }
    // An integer key has no letters: 7 gives empty text, not "7".
    EXPECT_EQ(editor::key_letters(lua::KeyRef{lua::KeyKind::integer, 7, {}}), "");
}
