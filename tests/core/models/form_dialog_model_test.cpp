#include "quorvane/core/models/form_dialog_model.hpp"

#include <gtest/gtest.h>

#include "quorvane/core/base/regex.hpp"

namespace fd = quorvane::form_dialog;
using quorvane::regex::Regex;

TEST(Bounded, PutsTheTextOnOneLineAndCutsItToTheLimit) {
    struct Case {
        std::string value;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"abcde", 5, "abcde"},                 // exactly the limit: unchanged
        {"abcdef", 5, "abcd\u2026"},           // one more: limit − 1 and the ellipsis
        {"a\r\nb", 10, "a  b"},                // CR LF become two spaces
        {"a\rb\nc", 10, "a b c"},
        {"日本語のテキスト", 4, "日本語\u2026"},  // characters, not bytes
        {"", 3, ""},
        {"abc", 1, "\u2026"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fd::_bounded(c.value, c.limit), c.expected);
    }
    EXPECT_EQ(fd::_bounded(std::string(1200, 'x')), std::string(1200, 'x'));
    EXPECT_EQ(fd::_bounded(std::string(1201, 'x')), std::string(1199, 'x') + "\u2026");
}

TEST(ClassifyRefusal, TriesTheWholeMessageThenEachTail) {
    const std::vector<fd::RefusalPattern> patterns = {
        {Regex("^Circle zones have no vertices"), "no_vertices"},
        {Regex("^C\\b"), "c_head"},
        {Regex("^B: C$"), "b_then_c"},
        {Regex("A: B"), "a_and_b"},
    };
    struct Case {
        std::string detail;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        // Found through the tail behind the zone's name.
        {"Zone A: Circle zones have no vertices", "no_vertices"},
        // The whole message wins over an earlier pattern that only a tail matches.
        {"A: B: C", "a_and_b"},
        // Two separators: whole, then behind the first, then behind the second.
        {"X: B: C", "b_then_c"},
        {"X: Y: C", "c_head"},
        {"X: Y: Z", std::nullopt},
        {"no separator at all", std::nullopt},
        {"", std::nullopt},
        {"trailing: ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(fd::classify_refusal(c.detail, patterns), c.key);
    }
    EXPECT_EQ(fd::classify_refusal("Zone A: Circle zones have no vertices", {}), std::nullopt);
}

TEST(Languages, OnlyJapaneseAndEnglish) {
    EXPECT_EQ(fd::language_index("ja"), 0u);
    EXPECT_EQ(fd::language_index("en"), 1u);
    try {
        fd::language_index("de");
        FAIL() << "no refusal";
    } catch (const quorvane::ValueError& e) {
        EXPECT_STREQ(e.what(), "language must be one of ('ja', 'en')");
    }
}

TEST(Regex, SearchFullMatchAndRefusals) {
    const Regex word("\\w+ zone");
    EXPECT_TRUE(word.search(U"a 日本 zone here"));
    EXPECT_FALSE(word.full_match(U"a 日本 zone here"));
    EXPECT_TRUE(word.full_match(U"日本 zone"));
    // An escaped byte in the subject is no reason to fail.
    EXPECT_TRUE(Regex("zone").search(quorvane::Text{0xDC80} + U" zone"));
    EXPECT_THROW(Regex("("), quorvane::ValueError);
}

// Matching skips what is not text, so a whole match must see the whole
// subject: a stray byte (or a lone surrogate) anywhere gives no whole match
// and no match from the start, however a valid stretch of it reads.
TEST(Regex, AWholeMatchNeverTakesTextThatIsNotValid) {
    const quorvane::Text stray{0xDCD3};
    const quorvane::Text lone{0xD800};
    const Regex two_digits("[0-9]{1,2}");
    const Regex clock(R"((?<h>[0-9]{1,2}):(?<m>[0-9]{2})\z)");
    for (const quorvane::Text& subject :
         {U"abc" + stray + U"25", stray + U"0", U"25" + stray, U"2" + lone + U"5", U"12:00" + stray + U"zz"}) {
        EXPECT_FALSE(two_digits.full_match(subject)) << quorvane::text::to_utf8(subject);
        EXPECT_FALSE(clock.match_start(subject).has_value()) << quorvane::text::to_utf8(subject);
    }
    EXPECT_TRUE(two_digits.full_match(U"25"));
    EXPECT_TRUE(clock.match_start(U"12:00").has_value());
    // A search still finds a match in the valid stretches.
    EXPECT_TRUE(two_digits.search(U"abc" + stray + U"25"));
}

TEST(LookupText, ChoosesTheLanguageAndFillsOnlyWithParameters) {
    const fd::TextTable table = {
        {"title.add", {"ゾーンの追加", "Add zone"}},
        {"refusal", {"{reason}（原文: {detail}）", "{reason} (original: {detail})"}},
        {"braces", {"{{literal}} {n}", "{{literal}} {n}"}},
    };
    EXPECT_EQ(fd::lookup_text(table, "title.add", "ja"), "ゾーンの追加");
    EXPECT_EQ(fd::lookup_text(table, "title.add", "en"), "Add zone");
    // Without parameters a text stands as it is, placeholders and all.
    EXPECT_EQ(fd::lookup_text(table, "refusal", "en"), "{reason} (original: {detail})");
    EXPECT_EQ(fd::lookup_text(table, "refusal", "ja", {{"reason", "重複"}, {"detail", "Zone exists"}}),
              "重複（原文: Zone exists）");
    EXPECT_EQ(fd::lookup_text(table, "braces", "en", {{"n", "3"}}), "{literal} 3");
    EXPECT_THROW(fd::lookup_text(table, "title.add", "de"), quorvane::ValueError);
    EXPECT_THROW(fd::lookup_text(table, "nothing", "ja"), quorvane::ValueError);
    EXPECT_THROW(fd::lookup_text(table, "refusal", "en", {{"reason", "x"}}), quorvane::ValueError);
}
