/*
 * Checks the conversion between bytes and code point texts, along with Unicode classification and
 * small byte helpers. Decoding never fails: a byte that is not part of well-formed UTF-8 becomes
 * the code point 0xDC00 plus its value, and the ordinary encoder turns it back into that byte. Two
 * further encoders treat such code points differently, one by throwing and one by writing them in
 * three-byte form.
 */
#include "quorvane/core/base/text.hpp"

#include <gtest/gtest.h>

#include "quorvane/core/base/unicode.hpp"

using quorvane::Text;
namespace text = quorvane::text;
namespace unicode = quorvane::unicode;

TEST(TextCodec, DecodesWellFormedAndEscapesEveryOtherByte) {
    struct Case {
        std::string bytes;
        Text expected;
    };
    const Case cases[] = {
        {"abc", U"abc"},
        {"\xC3\xA9", U"\u00E9"},                       // é
        {"\xE6\x97\xA5\xE6\x9C\xAC", U"\u65E5\u672C"},  // 日本
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xFF", Text{0xDCFF}},                        // never valid
        {"\xC3", Text{0xDCC3}},                        // truncated sequence
        {"\xC0\xAF", Text{0xDCC0, 0xDCAF}},            // overlong
        {"\xE0\x80\xAF", Text{0xDCE0, 0xDC80, 0xDCAF}},  // overlong, three bytes
        {"\xED\xA0\x80", Text{0xDCED, 0xDCA0, 0xDC80}},  // encoded surrogate
        {"\xF4\x90\x80\x80", Text{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},  // above U+10FFFF
        {"a\xE6\x97z", Text{U'a', 0xDCE6, 0xDC97, U'z'}},  // sequence cut by ASCII
        {std::string("\0x", 2), Text{0, U'x'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(text::text_from_bytes(c.bytes), c.expected);
        // The way back must give the same bytes, which also holds for malformed input because each
        // escaped byte kept its value.
        EXPECT_EQ(text::text_to_bytes(c.expected), c.bytes);
    }
}

// The check skips plain ASCII by words: a fault or a sequence at any place
// within and across them is still found where it begins.
TEST(TextCodec, InvalidUtf8OffsetAtEveryPlace) {
    const std::string faults[] = {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xE6\x97"};
    const std::string good[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
    for (std::size_t before = 0; before < 20; ++before) {
        // With no tail a cut sequence meets the end of the input, and with a tail it meets a
        // letter. Both must be reported at the sequence's first byte.
        for (std::size_t after : {0u, 1u, 9u}) {
            const std::string head(before, 'a');
            const std::string tail(after, 'z');
            for (const std::string& f : faults) {
                const std::string bytes = head + f + tail;
                EXPECT_EQ(text::invalid_utf8_offset(bytes), before) << before << " " << after;
            }
            for (const std::string& g : good) {
                EXPECT_EQ(text::invalid_utf8_offset(head + g + tail), std::nullopt) << before << " " << after;
                // A lone continuation byte after valid text is the first fault. With 3 letters
                // before, a two-byte character and 1 letter after, it lies at offset 6.
                EXPECT_EQ(text::invalid_utf8_offset(head + g + tail + "\x80"), before + g.size() + after);
            }
        }
    }
    EXPECT_EQ(text::invalid_utf8_offset(""), std::nullopt);
}

TEST(TextCodec, RoundTripsEveryByteValueAndPair) {
    for (int a = 0; a < 256; ++a) {
        // Steps of 17 run from 0x00 to 0xFF through every high half-byte, so ASCII, continuation
        // and lead bytes all come second without trying all 65536 pairs.
        for (int b = 0; b < 256; b += 17) {
            std::string s{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(text::text_to_bytes(text::text_from_bytes(s)), s);
        }
    }
}

TEST(TextCodec, EncodesLongTextsThroughOneBuffer) {
    // ASCII runs longer than a block, with other code points on and beside
    // the block edges, a lone surrogate and a value above U+10FFFF.
    Text t;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        // The run grows from 0 to 39 letters, so the code point after it falls at ever different
        // places in a block.
        t.append(static_cast<std::size_t>(i), U'a' + static_cast<char32_t>(i % 26));
        expected.append(static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
        // The last three are special: 0xDCFF goes back to the byte FF, the surrogate 0xD800 takes
        // the three-byte form, and 0x110000 is replaced by U+FFFD.
        const char32_t others[] = {U'\u00E9', U'\u65E5', U'\U0001F600', 0xDCFF, 0xD800, 0x110000};
        const char* bytes[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "\xED\xA0\x80", "\xEF\xBF\xBD"};
        t.push_back(others[i % 6]);
        expected += bytes[i % 6];
    }
    EXPECT_EQ(text::text_to_bytes(t), expected);
    std::string buffer = "left over from before";
    // The buffer still holds the piece before, or the text it began with, so each call must
    // replace its content and not append. The 820 code points give 22 pieces of 37 and a last one
    // of 6.
    for (std::size_t at = 0; at < t.size(); at += 37) {
        text::text_to_bytes(quorvane::TextView(t).substr(at, 37), buffer);
        EXPECT_EQ(buffer, text::text_to_bytes(quorvane::TextView(t).substr(at, 37)));
    }
    text::text_to_bytes(quorvane::TextView(), buffer);
    EXPECT_EQ(buffer, "");
}

TEST(TextCodec, StrictEncoderRefusesSurrogates) {
    EXPECT_EQ(text::to_utf8_strict(U"\u65E5x"), "\xE6\x97\xA5x");
    // This is the code point that decoding gives for a stray byte C3, so a text with undecodable
    // input cannot pass as strict UTF-8.
    EXPECT_THROW(text::to_utf8_strict(Text{U'a', 0xDCC3}), text::EncodeError);
    EXPECT_THROW(text::to_utf8_strict(Text{0xD800}), text::EncodeError);
}

TEST(TextCodec, SurrogatepassKeepsEscapedBytesAsThreeByteForms) {
    struct Case {
        Text text;
        std::string bytes;
    };
    const Case cases[] = {
        {U"a\u00E9\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {Text{0xDCFF}, "\xED\xB3\xBF"},  // an escaped byte keeps its code point
        {Text{0xDC80, U'x'}, "\xED\xB2\x80x"},
        {Text{0xD800}, "\xED\xA0\x80"},
        {Text{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Here 0xDCFF becomes three bytes, where text_to_bytes would write the single byte FF.
        EXPECT_EQ(text::utf8_surrogatepass(c.text), c.bytes);
    }
}

TEST(Unicode, FoldsLowersAndClassifies) {
    EXPECT_EQ(unicode::case_fold(U"Stra\u00DFe CON"), U"strasse con");
    EXPECT_EQ(unicode::case_fold(Text{U'A', 0xDCC3}), (Text{U'a', 0xDCC3}));
    // Simple lowering maps one code point to one, so the sharp s stays, while case folding above
    // turns it into two letters.
    EXPECT_EQ(unicode::simple_lower(U"\u00C9A\u00DF"), U"\u00E9a\u00DF");
    struct Case {
        char32_t c;
        bool printable;
    };
    const Case cases[] = {
        {U'a', true},   {U' ', true},    {0x3042, true},   {0x00A0, false}, {0x3000, false},
        {U'\n', false}, {0x7F, false},   {0x200B, false},  {0xFEFF, false}, {0x2028, false},
        {0x2029, false}, {0xDC80, false}, {0xE000, false}, {0x0378, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::is_printable(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
    }
    EXPECT_STREQ(unicode::general_category(U'A'), "Lu");
    EXPECT_STREQ(unicode::general_category(0xFEFF), "Cf");
    EXPECT_TRUE(unicode::is_space(0x3000));
    EXPECT_FALSE(unicode::is_space(U'x'));
}

TEST(TextBytes, PercentDecodesTrimsAndReadsHexDigits) {
    struct Decode {
        std::string_view in;
        std::string_view out;
    };
    const Decode decodes[] = {
        {"a%20b", "a b"}, {"%41%6a%6A", "Ajj"}, {"%", "%"},     {"%4", "%4"},   {"%4g", "%4g"},
        {"100%", "100%"}, {"%%41", "%A"},       {"%00", std::string_view("\0", 1)}, {"", ""},
        {"%E3%81%82", "\xE3\x81\x82"},
    };
    for (const auto& c : decodes) {
        SCOPED_TRACE(c.in);
        // Only a percent sign followed by two hex digits is decoded, and others stay as written.
        // In %%41 the first sign is followed by %4 and is kept, then %41 gives A.
        EXPECT_EQ(text::percent_decode(c.in), c.out);
    }
    EXPECT_EQ(text::trim_blanks(" \t a b \r\n"), "a b");
    EXPECT_EQ(text::trim_blanks(" \r\n\t"), "");
    // Vertical tab and form feed do not count as blanks, unlike in the C function isspace.
    EXPECT_EQ(text::trim_blanks("\va\f"), "\va\f");
    EXPECT_EQ(text::hex_digit_value('0'), 0);
    EXPECT_EQ(text::hex_digit_value('f'), 15);
    EXPECT_EQ(text::hex_digit_value('F'), 15);
    // The letter g comes right after f and the slash right before 0 in ASCII, so these two test
    // the edges of the ranges.
    EXPECT_EQ(text::hex_digit_value('g'), -1);
    EXPECT_EQ(text::hex_digit_value('/'), -1);
}
