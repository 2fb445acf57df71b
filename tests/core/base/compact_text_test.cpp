#include "quorvane/core/base/compact_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <stdexcept>
#include <vector>


using quorvane::CompactText;
using quorvane::Text;
using quorvane::TextView;
namespace text = quorvane::text;

namespace {

// Every code point of `t`, read one by one.
Text read_back(const CompactText& t) {
    Text out;
    for (std::size_t i = 0; i < t.size(); ++i) out.push_back(t[i]);
    return out;
}

}  // namespace

TEST(CompactText, WidthIsTheNarrowestThatHoldsTheWidestCodePoint) {
    struct Case {
        Text text;
        unsigned width;
    };
    const Case cases[] = {
        {U"", 1},
        {U"abc", 1},
        {Text{U'a', 0xFF}, 1},                // U+00FF: the last one-byte code point
        {Text{U'a', 0x100}, 2},               // U+0100: the first two-byte one
        {U"\u65E5\u672C", 2},                 // 日本
        {Text{0xDCFF}, 2},                    // an escaped byte
        {Text{0xD800}, 2},                    // a lone surrogate
        {Text{U'a', 0xFFFF}, 2},              // U+FFFF: the last two-byte code point
        {Text{U'a', 0x10000}, 4},             // U+10000: the first four-byte one
        {U"\U0001F600", 4},
        {Text{0x110000}, 4},                  // no code point at all, but a Text may hold it
    };
    for (const Case& c : cases) {
        const CompactText t(c.text);
        EXPECT_EQ(t.width(), c.width) << text::to_utf8(c.text);
        EXPECT_EQ(t.size(), c.text.size());
        EXPECT_EQ(read_back(t), c.text);
        EXPECT_EQ(t.to_text(), c.text);
        EXPECT_TRUE(t == c.text);
        EXPECT_EQ(CompactText::width_of(c.text), c.width);
    }
}

TEST(CompactText, DecodesBytesAsTextDoesIntoTheNarrowestWidth) {
    struct Case {
        std::string bytes;
        unsigned width;
    };
    const Case cases[] = {
        {"", 1},
        {"mission = {}", 1},
        {"caf\xC3\xA9", 1},                   // é, U+00E9
        {"\xC3\xBF", 1},                      // U+00FF
        {"\xC4\x80", 2},                      // U+0100
        {"\xEF\xBF\xBF", 2},                  // U+FFFF
        {"\xF0\x90\x80\x80", 4},              // U+10000
        {"a\xFF" "b", 2},                     // a stray byte becomes U+DCFF
        {"\xED\xA0\x80", 2},                  // an encoded surrogate: three escaped bytes
        {"\xF4\x90\x80\x80", 2},              // above U+10FFFF: four escaped bytes
        {std::string("\0x", 2), 1},
        {"0123456789abcdef\xE6\x97\xA5", 2},  // past the eight-byte ASCII runs
    };
    for (const Case& c : cases) {
        const CompactText t = CompactText::from_bytes(c.bytes);
        EXPECT_EQ(t.width(), c.width) << c.bytes;
        EXPECT_EQ(t, text::text_from_bytes(c.bytes)) << c.bytes;
        EXPECT_EQ(t.to_bytes(), c.bytes);  // every byte string round-trips
        const CompactText::Utf8Size size = t.utf8_size();
        const Text wide = text::text_from_bytes(c.bytes);
        const bool encodable = std::none_of(wide.begin(), wide.end(), [](char32_t ch) { return text::is_surrogate(ch); });
        EXPECT_EQ(size.encodable, encodable) << c.bytes;
        if (encodable) {
            EXPECT_EQ(size.bytes, c.bytes.size()) << c.bytes;
        }
    }
}

TEST(CompactText, SlicesAndSearchesCountCodePointsInEveryWidth) {
    for (const Text& wide : {Text(U"ab\u00E9cd"), Text(U"ab\u65E5cd"), Text(U"ab\U0001F600cd")}) {
        const CompactText t(wide);
        EXPECT_EQ(t.substr(2, 1), wide.substr(2, 1));
        EXPECT_EQ(t.substr(1), wide.substr(1));
        EXPECT_EQ(t.substr(3, 99), U"cd");
        EXPECT_EQ(t.substr(5), U"");
        EXPECT_THROW(static_cast<void>(t.substr(6)), std::out_of_range);
        EXPECT_EQ(t.find(wide[2]), 2U);
        EXPECT_EQ(t.find(U"cd"), 3U);
        EXPECT_EQ(t.find(U'c', 4), CompactText::npos);
        EXPECT_EQ(t.find(U'\U0010FFFF'), CompactText::npos);
        EXPECT_TRUE(t.starts_with(U"ab"));
        EXPECT_TRUE(t.ends_with(U"cd"));
        EXPECT_FALSE(t.same(4, U"cde"));
        EXPECT_EQ(t.front(), U'a');
        EXPECT_EQ(t.back(), U'd');
    }
}

TEST(CompactText, EqualityIsByCodePointsWhateverTheWidths) {
    const CompactText narrow(U"ab");
    const CompactText wide = CompactText::concat({CompactText::Piece(CompactText(U"\u65E5ab"), 1, 2)});
    EXPECT_EQ(narrow.width(), 1U);
    EXPECT_EQ(wide.width(), 2U);  // a slice counts as wide as its text
    EXPECT_EQ(narrow, wide);
    EXPECT_TRUE(CompactText::same(narrow, 0, wide, 0, 2));
    EXPECT_NE(narrow, CompactText(U"ac"));
    EXPECT_NE(narrow, CompactText(U"abc"));
}

TEST(CompactText, ConcatenationIsAsWideAsItsWidestPiece) {
    const CompactText one(U"ab\u00E9");
    const CompactText two(U"\u65E5\u672C");
    const CompactText four(U"\U0001F600");
    struct Case {
        std::vector<CompactText::Piece> pieces;
        Text expected;
        unsigned width;
    };
    const Case cases[] = {
        {{CompactText::Piece(one, 0, 3)}, U"ab\u00E9", 1},
        {{CompactText::Piece(one, 1, 2), TextView(U"x")}, U"b\u00E9x", 1},
        {{CompactText::Piece(one, 0, 2), CompactText::Piece(two, 1, 1)}, U"ab\u672C", 2},
        {{CompactText::Piece(two, 0, 1), TextView(U"\U0001F601"), CompactText::Piece(one, 2, 1)},
         U"\u65E5\U0001F601\u00E9", 4},
        {{CompactText::Piece(four, 0, 1), CompactText::Piece(one, 0, 1)}, U"\U0001F600a", 4},
        {{CompactText::Piece(four, 0, 0), CompactText::Piece(one, 0, 1)}, U"a", 4},
        {{}, U"", 1},
    };
    for (const Case& c : cases) {
        const CompactText t = CompactText::concat(c.pieces);
        EXPECT_EQ(t, c.expected);
        EXPECT_EQ(t.width(), c.width);
    }
    EXPECT_THROW(CompactText::concat({CompactText::Piece(one, 2, 2)}), std::out_of_range);
}

TEST(CompactText, CopiesShareTheUnitsAndAMovedTextIsEmpty) {
    for (const Text& wide : {Text(U"ab\u00E9"), Text(U"ab\u65E5"), Text(U"ab\U0001F600")}) {
        CompactText t(wide);
        const CompactText copy = t;
        EXPECT_TRUE(copy.shares_units(t));
        EXPECT_EQ(copy, wide);
        EXPECT_FALSE(CompactText(wide).shares_units(t));  // equal, but units of its own
        const CompactText moved = std::move(t);
        EXPECT_TRUE(moved.shares_units(copy));
        EXPECT_TRUE(t.empty());  // NOLINT: the moved-from text is read on purpose
        EXPECT_EQ(t, U"");
        EXPECT_EQ(copy, wide);
    }
    EXPECT_FALSE(CompactText(U"ab").shares_units(CompactText(U"ab")));
}

TEST(CompactText, AsciiBytesOfAnOwnerAreViewedInPlaceAndKeepTheOwner) {
    struct Case {
        std::string bytes;
        bool viewed;
    };
    const Case cases[] = {
        {"mission = { [\"name\"] = \"x\" }\n", true},
        {"0123456789abcdef0123", true},      // past the eight-byte ASCII runs
        {"caf\xC3\xA9", false},              // one byte per code point, but not the bytes
        {"0123456789abcdef\xE6\x97\xA5", false},
        {"a\xFF" "b", false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto owner = std::make_shared<const std::string>(c.bytes);
        const std::weak_ptr<const std::string> watch = owner;
        CompactText t = CompactText::from_bytes(*owner, owner);
        const bool viewed = t.visit([&](auto units) { return static_cast<const void*>(units.data()) == owner->data(); });
        EXPECT_EQ(viewed, c.viewed) << c.bytes;
        owner.reset();
        // A viewing text keeps the bytes; a decoded one has its own units.
        EXPECT_EQ(watch.expired(), !c.viewed) << c.bytes;
        EXPECT_EQ(t, text::text_from_bytes(c.bytes)) << c.bytes;
        EXPECT_EQ(t.to_bytes(), c.bytes);
        t = CompactText();
        EXPECT_TRUE(watch.expired()) << c.bytes;
    }
    // Without an owner, the bytes are copied.
    const std::string bytes = "mission = {}";
    const CompactText copied = CompactText::from_bytes(bytes, nullptr);
    EXPECT_TRUE(copied.visit([&](auto units) { return static_cast<const void*>(units.data()) != bytes.data(); }));
    EXPECT_EQ(copied, U"mission = {}");
}
