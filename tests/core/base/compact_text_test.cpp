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

namespace {

// `n` code points cycling through `alphabet`.
Text cycled(TextView alphabet, std::size_t n) {
    Text out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[(i * 7 + i / 13) % alphabet.size()]);
    return out;
}

// The code points a list of pieces stands for.
Text joined(const std::vector<CompactText::Piece>& pieces) {
    Text out;
    for (const CompactText::Piece& p : pieces) out += p.text ? p.text->substr(p.pos, p.n) : Text(p.view);
    return out;
}

}  // namespace

TEST(CompactText, TextsHeldInPiecesReadAsTheirCodePoints) {
    const CompactText one(cycled(U"ab{}= ,\n\"x", 3000));
    const CompactText two(cycled(U"a\u65E5b\u672C,\u00E9", 3000));
    const CompactText four(cycled(U"a\U0001F600b", 600));
    // A text in pieces, itself sliced again across its runs.
    const CompactText patched =
        CompactText::concat({CompactText::Piece(one, 0, 1200), TextView(U"999"), CompactText::Piece(one, 1203, 1797)});
    std::vector<CompactText::Piece> many;
    for (std::size_t i = 0; i < 40; ++i) {
        many.emplace_back(i % 2 == 0 ? one : two, i * 60, 300);
        many.emplace_back(TextView(U"\u00E9"));
    }
    struct Layout {
        const char* name;
        std::vector<CompactText::Piece> pieces;
        unsigned width;
    };
    const std::vector<Layout> layouts = {
        {"one block", {CompactText::Piece(one, 0, one.size())}, 1},
        {"a patch in the middle", {CompactText::Piece(one, 0, 1000), TextView(U"-- x"), CompactText::Piece(one, 1010, 990)}, 1},
        {"the width changes between pieces",
         {CompactText::Piece(one, 0, 700), CompactText::Piece(two, 300, 700), CompactText::Piece(one, 700, 500)}, 2},
        {"a wide small text between narrow pieces",
         {CompactText::Piece(one, 0, 800), TextView(U"\u65E5"), CompactText::Piece(one, 800, 800)}, 2},
        {"small texts at both ends", {TextView(U"<<"), CompactText::Piece(two, 0, 900), TextView(U">")}, 2},
        {"empty pieces", {CompactText::Piece(one, 5, 0), CompactText::Piece(one, 0, 600), TextView(U""),
                          CompactText::Piece(two, 100, 600), CompactText::Piece(two, 9, 0)}, 2},
        {"slices across the runs of a text in pieces",
         {CompactText::Piece(patched, 900, 600), TextView(U"y"), CompactText::Piece(patched, 1100, 400)}, 1},
        {"more pieces than a text holds runs", many, 2},
        {"four bytes per code point", {CompactText::Piece(one, 0, 500), CompactText::Piece(four, 0, 600)}, 4},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const Text expected = joined(layout.pieces);
        const CompactText t = CompactText::concat(layout.pieces);
        ASSERT_EQ(t.size(), expected.size());
        EXPECT_EQ(t.width(), layout.width);
        // Held in pieces but for one block and four bytes per code point.
        EXPECT_EQ(t.pieces() > 1, layout.pieces.size() > 1 && layout.width != 4);
        EXPECT_LE(t.pieces(), CompactText::MAX_RUNS);
        EXPECT_EQ(t.contiguous_data() == nullptr, t.pieces() > 1);
        EXPECT_EQ(read_back(t), expected);
        EXPECT_EQ(t.to_text(), expected);
        EXPECT_EQ(t, expected);
        EXPECT_EQ(t.to_bytes(), text::text_to_bytes(expected));
        EXPECT_EQ(t.utf8_size().bytes, text::utf8_size(expected).bytes);
        EXPECT_TRUE(t.visit([&](auto units) { return units.size() == expected.size() && units[7] == expected[7]; }));
        const CompactText flat = t.flat();
        EXPECT_EQ(flat.pieces(), 1U);
        EXPECT_EQ(flat.width(), t.width());
        EXPECT_EQ(flat, t);
        // Slices, searches and comparisons at and around every run's ends.
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{599}, std::size_t{600}, std::size_t{601},
                               std::size_t{999}, std::size_t{1000}, std::size_t{1004}, expected.size() - 3}) {
            if (at > expected.size()) continue;
            const Text tail = expected.substr(at);
            EXPECT_EQ(t.substr(at, 9), expected.substr(at, 9)) << at;
            std::string bytes;
            t.to_bytes(at, 9, bytes);
            EXPECT_EQ(bytes, text::text_to_bytes(expected.substr(at, 9))) << at;
            EXPECT_EQ(t.utf8_size(at, 300).bytes, text::utf8_size(TextView(expected).substr(at, 300)).bytes) << at;
            EXPECT_TRUE(t.same(at, TextView(expected).substr(at, 12))) << at;
            EXPECT_FALSE(t.same(at, expected.substr(at, 12) + U"\u0101")) << at;
            const TextView needle = TextView(expected).substr(at, std::min<std::size_t>(5, expected.size() - at));
            EXPECT_EQ(t.find(needle, at), TextView(expected).find(needle, at)) << at;
            if (at < expected.size()) {
                EXPECT_EQ(t.find(expected[at], at), at) << at;
            }
            EXPECT_EQ(t.find(U'\U0010FFFF', at), CompactText::npos);
            EXPECT_TRUE(CompactText::same(t, at, flat, at, expected.size() - at)) << at;
            EXPECT_EQ(CompactText::common_head(t, 0, flat, 0, at), at);
            EXPECT_EQ(CompactText::common_tail(t, t.size(), flat, flat.size(), at), at);
        }
        EXPECT_THROW(static_cast<void>(t.substr(t.size() + 1)), std::out_of_range);
        // A change in the middle: both ends are found up to it.
        const std::size_t middle = expected.size() / 2;
        const CompactText changed = CompactText::concat(
            {CompactText::Piece(t, 0, middle), TextView(U"\u00FE"), CompactText::Piece(t, middle + 1, t.size() - middle - 1)});
        const bool differs = expected[middle] != U'\u00FE';
        EXPECT_EQ(changed == t, !differs);
        if (differs) {
            EXPECT_EQ(CompactText::common_head(t, 0, changed, 0, t.size()), middle);
            EXPECT_EQ(CompactText::common_tail(t, t.size(), changed, changed.size(), t.size()), t.size() - middle - 1);
        }
    }
}

// The UTF-8 size counted in stretches, with a call after each: the same size
// as counted at once, one call per stretch begun, whether the stretches fall
// inside one run or across runs of differing widths; what the call throws
// ends the count there.
TEST(CompactText, Utf8SizeInStretchesCallsBetweenThemAndStopsAtAThrow) {
    const CompactText one(cycled(U"ab{}= ,\n\"x", 3000));
    Text alphabet = U"a\u65E5b\u672C,";
    alphabet.push_back(char32_t{0xD800});  // a lone surrogate: not encodable
    const CompactText two(cycled(alphabet, 3000));
    const CompactText pieces = CompactText::concat(
        {CompactText::Piece(one, 0, 1000), TextView(U"\u00E9"), CompactText::Piece(two, 5, 1000)});
    ASSERT_GT(pieces.pieces(), 1U);
    struct Case {
        const char* name;
        const CompactText* text;
        std::size_t pos;
        std::size_t n;
        std::size_t stretch;
        std::size_t calls;
    };
    const Case cases[] = {
        {"one block in even stretches", &one, 0, CompactText::npos, 1000, 3},
        {"one block, a shorter last stretch", &one, 0, CompactText::npos, 64, 47},
        {"a stretch longer than the text", &one, 0, CompactText::npos, 5000, 1},
        {"a stretch of one code point", &one, 10, 25, 1, 25},
        {"no stretch: one call at the end", &one, 0, 10, 0, 1},
        {"an empty range: no call", &one, 3000, 10, 64, 0},
        {"stretches across runs", &pieces, 0, CompactText::npos, 300, 7},
        {"a range inside the runs", &pieces, 990, 40, 7, 6},
        {"an encodable range of a wide text", &two, 0, 5, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t calls = 0;
        const CompactText::Utf8Size whole = c.text->utf8_size(c.pos, c.n);
        const CompactText::Utf8Size counted = c.text->utf8_size(c.pos, c.n, c.stretch, [&] { ++calls; });
        EXPECT_EQ(counted.bytes, whole.bytes);
        EXPECT_EQ(counted.encodable, whole.encodable);
        EXPECT_EQ(calls, c.calls);
    }
    EXPECT_FALSE(pieces.utf8_size().encodable);
    EXPECT_TRUE(two.utf8_size(0, 5).encodable);
    // A throw from the call ends the count after it.
    struct Stop {};
    std::size_t calls = 0;
    EXPECT_THROW(static_cast<void>(pieces.utf8_size(0, CompactText::npos, 100,
                                                    [&] {
                                                        if (++calls == 4) throw Stop{};
                                                    })),
                 Stop);
    EXPECT_EQ(calls, 4U);
    EXPECT_THROW(static_cast<void>(one.utf8_size(3001, 1, 10, [] {})), std::out_of_range);
}

TEST(CompactText, AConcatenationSharesLongStretchesAndCopiesShortOnes) {
    struct Case {
        const char* name;
        std::size_t pos;
        std::size_t n;
        bool shared;
    };
    const Case cases[] = {
        {"most of the text", 100, 9000, true},
        {"a stretch shorter than a run is worth", 100, 200, false},
        {"a stretch too small for the block it would keep", 100, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_shared<const std::string>(text::to_utf8(cycled(U"abc ={},", 10000)));
        const std::weak_ptr<const std::string> watch = owner;
        CompactText source = CompactText::from_bytes(*owner, owner);
        owner.reset();
        const CompactText t =
            CompactText::concat({TextView(U"x"), CompactText::Piece(source, c.pos, c.n), TextView(U"y")});
        const Text expected = U"x" + source.substr(c.pos, c.n) + U"y";
        source = CompactText();
        EXPECT_EQ(watch.expired(), !c.shared);
        EXPECT_EQ(t, expected);
        EXPECT_EQ(t.pieces(), c.shared ? 3U : 1U);
    }
}

// An edit's new code points are copied into a small block of their own; a
// later edit elsewhere in the text shares that block rather than copying it
// again, so a long run of edits does not remake every earlier one's code
// points each time. A small text made of such a block is still copied whole.
TEST(CompactText, ASmallBlockTakenWholeIsSharedByATextHeldInRuns) {
    auto owner = std::make_shared<const std::string>(text::to_utf8(cycled(U"abc ={},", 10000)));
    const CompactText source = CompactText::from_bytes(*owner, owner);
    const auto units_at = [](const CompactText& t, std::size_t pos) {
        const void* at = nullptr;
        t.each_run(pos, 1, [&](auto v) {
            at = v.data();
            return false;
        });
        return at;
    };
    const CompactText edited =
        CompactText::concat({CompactText::Piece(source, 0, 5000), TextView(U"xyz"), CompactText::Piece(source, 5000, 5000)});
    const CompactText again = CompactText::concat(
        {CompactText::Piece(edited, 0, 1000), TextView(U"Z"), CompactText::Piece(edited, 1000, edited.size() - 1000)});
    EXPECT_EQ(again, source.substr(0, 1000) + U"Z" + source.substr(1000, 4000) + U"xyz" + source.substr(5000, 5000));
    EXPECT_EQ(units_at(again, 5001), units_at(edited, 5000));
    // Taken in part, the block is copied.
    const CompactText cut = CompactText::concat(
        {CompactText::Piece(edited, 0, 5001), TextView(U"-"), CompactText::Piece(edited, 5002, edited.size() - 5002)});
    EXPECT_NE(units_at(cut, 5000), units_at(edited, 5000));
    EXPECT_EQ(cut, source.substr(0, 5000) + U"x-z" + source.substr(5000, 5000));
    const CompactText small = CompactText::concat({CompactText::Piece(edited, 5000, 3), TextView(U"!")});
    EXPECT_EQ(small, Text(U"xyz!"));
    EXPECT_EQ(small.pieces(), 1U);
}

// The stretches a concatenation would share of one block are weighed
// together against it: many stretches far apart, each a small part of the
// block but together most of it, stay shared (as an edited mission text
// shares its opened bytes between many changes), while the same stretches
// taken few are copied.
TEST(CompactText, StretchesOfOneBlockAreWeighedTogether) {
    struct Case {
        const char* name;
        std::size_t stretches;
        bool shared;
    };
    const Case cases[] = {
        {"many small stretches that are most of the block", 60, true},
        {"two such stretches", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t STRETCH = 1000;  // far below a sixteenth of the block
        auto owner = std::make_shared<const std::string>(text::to_utf8(cycled(U"abc ={},", 64 * STRETCH)));
        const std::weak_ptr<const std::string> watch = owner;
        CompactText source = CompactText::from_bytes(*owner, owner);
        owner.reset();
        std::vector<CompactText::Piece> pieces;
        for (std::size_t k = 0; k < c.stretches; ++k) {
            pieces.emplace_back(source, k * STRETCH, STRETCH - 1);
            pieces.emplace_back(TextView(U"-"));
        }
        const Text expected = joined(pieces);
        const CompactText t = CompactText::concat(pieces);
        source = CompactText();
        EXPECT_EQ(watch.expired(), !c.shared);
        EXPECT_EQ(t.pieces(), c.shared ? 2 * c.stretches : 1U);
        EXPECT_EQ(t, expected);
    }
}

// A concatenation of more long stretches than a text keeps runs joins the
// smallest neighbours only until it is within the bound, so a text at the
// bound copies a small part of itself when a change adds a run, not half of
// it; the code points are those of the pieces either way.
TEST(CompactText, PastTheBoundOnlyAsManyRunsAreJoinedAsMust) {
    for (const std::size_t count : {CompactText::MAX_RUNS + 1, CompactText::MAX_RUNS + 5, 2 * CompactText::MAX_RUNS}) {
        SCOPED_TRACE(count);
        std::vector<CompactText> blocks;
        for (std::size_t k = 0; k < count; ++k) blocks.emplace_back(cycled(U"ab{}= ,\n\"x", 260 + 3 * (k % 41)));
        std::vector<CompactText::Piece> pieces;
        for (const CompactText& block : blocks) pieces.emplace_back(block, 0, block.size());
        const CompactText t = CompactText::concat(pieces);
        EXPECT_EQ(t.pieces(), CompactText::MAX_RUNS);
        EXPECT_EQ(t, joined(pieces));
    }
}

// A copy holds its code points in a block of its own, as narrow as they
// allow whatever the texts it is cut from (a stretch of ASCII of a text
// that is wide elsewhere, a text held in pieces), and keeps none of them
// alive.
TEST(CompactText, ACopyIsAsNarrowAsItsCodePointsAndKeepsNothingElse) {
    struct Case {
        const char* name;
        Text tail;  // after an ASCII stretch of the source
        std::size_t pos;
        std::size_t n;
        unsigned width;
        char32_t largest;
    };
    const Case cases[] = {
        {"ASCII of a four-byte text", U"\U0001F600", 10, 9000, 1, U'}'},
        {"Latin-1 of a four-byte text", U"\u00e9\U0001F600", 9000, 1001, 1, U'\u00e9'},
        {"the two-byte code point of a four-byte text", U"\u0416\U0001F600", 9990, 11, 2, U'\u0416'},
        {"the whole four-byte text", U"\u0416\U0001F600", 0, CompactText::npos, 4, U'\U0001F600'},
        {"nothing", U"\U0001F600", 5, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Text units = cycled(U"abc ={},", 10000) + c.tail;
        auto source = std::make_unique<CompactText>(units);
        const CompactText copy = source->copy(c.pos, c.n);
        EXPECT_EQ(copy, TextView(units).substr(c.pos, c.n));
        EXPECT_EQ(copy.width(), c.width);
        EXPECT_EQ(copy.pieces(), 1U);
        EXPECT_EQ(source->largest(c.pos, c.n), c.largest);
        EXPECT_FALSE(copy.shares_units(*source));
        source.reset();  // the copy's units stay readable
        EXPECT_EQ(copy, TextView(units).substr(c.pos, c.n));
    }
    // Of a text held in pieces, and of pieces together: the copies keep
    // none of the bytes they were cut from alive.
    auto owner = std::make_shared<const std::string>(text::to_utf8(cycled(U"abc ={},", 10000)));
    const std::weak_ptr<const std::string> watch = owner;
    auto opened = std::make_unique<CompactText>(CompactText::from_bytes(*owner, owner));
    owner.reset();
    auto joined = std::make_unique<CompactText>(CompactText::concat(
        {CompactText::Piece(*opened, 0, 5000), TextView(U"\u0416"), CompactText::Piece(*opened, 5000, 5000)}));
    ASSERT_GT(joined->pieces(), 1U);
    const CompactText part = joined->copy(4000, 2001);
    const Text part_expected = joined->substr(4000, 2001);
    const CompactText together = CompactText::copied({CompactText::Piece(*opened, 0, 300), TextView(U"xyz")});
    const Text together_expected = opened->substr(0, 300) + U"xyz";
    EXPECT_THROW(opened->copy(opened->size() + 1), std::out_of_range);
    opened.reset();
    joined.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(part, part_expected);
    EXPECT_EQ(part.width(), 2U);
    EXPECT_EQ(together, together_expected);
    EXPECT_EQ(together.width(), 1U);
}
