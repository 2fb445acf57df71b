// The Lua literal parser: values, spans, keys, errors and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

using namespace quorvane;
using namespace quorvane::lua;

// Its own namespace: the folder's tests compile as one unit, and the other
// files have helpers of the same names.
namespace lua_test {

namespace {

// Exercises the parser of Lua table literals by feeding it short texts and comparing the nodes,
// offsets and errors that come back. Two helpers lead into it: doc parses a whole assignment to
// mission, and frag parses one bare literal, so the same literal sits ten places later in a
// document than in a fragment. Results own their text and nodes, and node pointers are read while
// the document or fragment is still alive. Tables of cases cover syntax errors, string values and
// numbers. Later tests check limits, entry spans, key lookup and key ordering, and the last ones
// parse files from disk and turn them back into the same bytes.
std::shared_ptr<const LuaDocument> doc(std::u32string_view s, const ParseOptions& o = {}) {
    return parse_document(Text(s), "mission", o);
}

// Takes a literal with no assignment before it. Offsets start at the literal itself, so the second
// number in "1 2" is reported at position 2.
LuaFragment frag(std::u32string_view s, const ParseOptions& o = {}) { return parse_fragment(Text(s), o); }

// Test traces and failure messages need narrow strings, while the parser works on code points.
std::string utf8(TextView t) { return text::to_utf8(t); }

// ---------------------------------------------------------------------------
// Syntax errors: message, position, line and column.

struct SyntaxCase {
    // Chooses the entry point: true sends the text to frag, false to doc. A case such as "1 2"
    // would otherwise fail on the missing assignment before it reached the rule under test.
    bool fragment;
    std::u32string_view text;
    std::string message;
    // The position is a zero-based offset in code points, while line and column start at 1. On the
    // first line the column is therefore the position plus one.
    std::size_t position, line, column;
};

// The position tells which construct is blamed. An unclosed string, comment or table is reported
// where it opens, so "{1," in a document gives 10, the brace. With "{ 1" the parser is still
// waiting for a separator and reports 13, the end of the text. A repeated key is reported at the
// start of the second entry: in { [1] = "a", "b" } the unkeyed "b" takes key 1 and collides at 23.
// Different spellings of one number collide too, as [0x1] and [1e0] do. Malformed numbers are
// blamed at their first character, sign included.
const std::vector<SyntaxCase> SYNTAX_CASES = {
    {false, U"missions = {}", "expected assignment to 'mission'", 0, 1, 1},
    {false, U"  = {}", "expected assignment to 'mission'", 2, 1, 3},
    {false, U"mission {}", "expected '='", 8, 1, 9},
    {false, U"mission == {}", "expected '='", 8, 1, 9},
    {false, U"mission = 1", "root value must be a table literal", 10, 1, 11},
    {false, U"mission = 'x", "unterminated string", 10, 1, 11},
    {false, U"mission = {};", "unexpected content after the table literal", 12, 1, 13},
    {false, U"mission = {} mission = {}", "unexpected content after the table literal", 13, 1, 14},
    {true, U"1 2", "unexpected content after the literal value", 2, 1, 3},
    {true, U"  -- only a comment", "unexpected end of input", 19, 1, 20},
    {true, U"", "unexpected end of input", 0, 1, 1},
    {false, U"mission = ", "unexpected end of input", 10, 1, 11},
    {false, U"mission = { x = ", "unexpected end of input", 16, 1, 17},
    {true, U"[=x", "unexpected '['", 0, 1, 1},
    {true, U"foo", "identifier or expression 'foo' is not a literal value", 0, 1, 1},
    {true, U"trueish", "identifier or expression 'trueish' is not a literal value", 0, 1, 1},
    {false, U"mission = {,}", "unexpected character ','", 11, 1, 12},
    {false, U"mission = {1,,2}", "unexpected character ','", 13, 1, 14},
    {false, U"mission = \uFEFF{}", "unexpected character '\\ufeff'", 10, 1, 11},
    {true, U"+1", "unexpected character '+'", 0, 1, 1},
    {true, U"\"'\"'", "unexpected content after the literal value", 3, 1, 4},
    {false, U"mission = {[", "unexpected end of input in table key", 12, 1, 13},
    {false, U"mission = {[ [=x] = 1}", "unexpected '[' in table key", 13, 1, 14},
    {false, U"mission = {[true] = 1}", "table key must be a string or number literal", 12, 1, 13},
    {false, U"mission = {[{}] = 1}", "table key must be a string or number literal", 12, 1, 13},
    {false, U"mission = {[1 = 2}", "expected ']'", 14, 1, 15},
    {false, U"mission = {[1]}", "expected '='", 14, 1, 15},
    {false, U"mission = {[1] == 2}", "expected '='", 15, 1, 16},
    {false, U"mission = {goto = 1}", "reserved word 'goto' cannot be used here", 11, 1, 12},
    {false, U"mission = {and}", "reserved word 'and' cannot be used here", 11, 1, 12},
    {false, U"mission = { x }", "bare identifier 'x' is not a literal value", 12, 1, 13},
    {false, U"mission = { x == 1 }", "bare identifier 'x' is not a literal value", 12, 1, 13},
    {false, U"mission = { [1] = \"a\", \"b\" }", "duplicate table key 1", 23, 1, 24},
    {false, U"mission = { a = 1, [\"a\"] = 2 }", "duplicate table key 'a'", 19, 1, 20},
    {false, U"mission = { [1] = 0, [1.0] = 0 }", "duplicate table key 1", 21, 1, 22},
    {false, U"mission = { [0x1] = 0, [1e0] = 0 }", "duplicate table key 1", 23, 1, 24},
    {false, U"mission = { [-0] = 0, [0] = 0 }", "duplicate table key 0", 22, 1, 23},
    {false, U"mission = { [1.5] = 0, [15e-1] = 0 }", "duplicate table key 1.5", 23, 1, 24},
    {false, U"mission = { [1e300] = 0, [1e300] = 0 }", "duplicate table key " + mpz_class(1e300).get_str(), 25, 1,
     26},
    {false, U"mission = { [\"it's\"] = 0, [\"it's\"] = 0 }", "duplicate table key \"it's\"", 26, 1, 27},
    {false, U"mission = { true = 1 }", "expected ',' or '}' after table entry", 17, 1, 18},
    {false, U"mission = { 1 2 }", "expected ',' or '}' after table entry", 14, 1, 15},
    {false, U"mission = { 1", "expected ',' or '}' after table entry", 13, 1, 14},
    {false, U"mission = {1,", "unterminated table", 10, 1, 11},
    {false, U"mission = { a = {", "unterminated table", 16, 1, 17},
    {true, U"[==[abc]=]", "unterminated long string", 0, 1, 1},
    {false, U"mission = {[ [[x] = 1}", "unterminated long string", 13, 1, 14},
    {false, U"mission = --[[ x", "unterminated long comment", 12, 1, 13},
    {false, U"--[==[ x ]] mission = {}", "unterminated long comment", 2, 1, 3},
    {true, U"'abc", "unterminated string", 0, 1, 1},
    {true, U"'a\\'", "unterminated string", 0, 1, 1},
    {true, U"'a\nb'", "unescaped line break in string", 2, 1, 3},
    {true, U"'a\\nb\rc'", "unescaped line break in string", 5, 1, 6},
    {true, U"'\\z\n'", "unescaped line break in string", 3, 1, 4},
    {true, U"'abc\\", "unterminated string escape", 5, 1, 6},
    {true, U"'x\\256'", "decimal escape out of range", 3, 1, 4},
    {true, U"'x\\999'", "decimal escape out of range", 3, 1, 4},
    {true, U"0x1.8", "unsupported numeric literal", 0, 1, 1},
    {true, U"0x1p4", "unsupported numeric literal", 0, 1, 1},
    {true, U"-0x1G", "unsupported numeric literal", 0, 1, 1},
    {true, U"0x_", "malformed number", 0, 1, 1},
    {true, U"- 1", "malformed number", 0, 1, 1},
    {true, U"-", "malformed number", 0, 1, 1},
    {true, U".", "malformed number", 0, 1, 1},
    {true, U"-.e1", "malformed number", 0, 1, 1},
    {true, U"1e", "malformed number", 0, 1, 1},
    {true, U"1e+", "malformed number", 0, 1, 1},
    {true, U"1.2.3", "malformed number", 0, 1, 1},
    {true, U"1_000", "malformed number", 0, 1, 1},
    {true, U"5x", "malformed number", 0, 1, 1},
    {true, U"--x\n  -1x", "malformed number", 6, 2, 3},
    {true, U"1e999", "non-finite number literal", 0, 1, 1},
    {true, U"-1e999", "non-finite number literal", 0, 1, 1},
    // Lines count LFs only; columns count code points.
    {false, U"mission = {\n  x\n}", "bare identifier 'x' is not a literal value", 14, 2, 3},
    {false, U"mission = {\r\n  x\r\n}", "bare identifier 'x' is not a literal value", 15, 2, 3},
    {false, U"mission = {\r  x\r}", "bare identifier 'x' is not a literal value", 14, 1, 15},
    {false, U"mission = {\n\n  [\"日本\"] = 1, x }", "bare identifier 'x' is not a literal value", 27, 3, 15},
};

// Runs each case through the entry point it names and compares the parts of the error one by one,
// then the combined text.
TEST(LuaSyntaxErrors, MessagePositionLineColumn) {
    for (const SyntaxCase& c : SYNTAX_CASES) {
        // Adds the case's source to a failure report, since the cases share the same assertion
        // lines.
        SCOPED_TRACE(utf8(c.text));
        try {
            if (c.fragment) {
                frag(c.text);
            } else {
                doc(c.text);
            }
            // Reached only when the parse returns normally, which for these cases is itself the
            // failure.
            ADD_FAILURE() << "no error";
        } catch (const LuaSyntaxError& e) {
            // The message field holds the bare text. The line and column are added only in what(),
            // which is checked separately below.
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.position, c.position);
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
            EXPECT_EQ(std::string(e.what()), c.message + " (line " + std::to_string(c.line) +
                                                 ", column " + std::to_string(c.column) + ")");
        }
    }
}

// A caller may catch a syntax error as LuaError or as the more general ValueError, so both base
// classes are part of the contract.
TEST(LuaSyntaxErrors, AreValueErrors) {
    EXPECT_THROW(doc(U"x = {}"), LuaError);
    EXPECT_THROW(doc(U"x = {}"), ValueError);
    // The root name is a parameter and must match the name in the text. A valid mission text is
    // refused when a dictionary is asked for.
    EXPECT_THROW(parse_document(Text(U"mission = {}"), "dictionary"), LuaSyntaxError);
    EXPECT_NO_THROW(parse_document(Text(U"dictionary = {}"), "dictionary"));
}

// Walks the upper edge of the double range in hexadecimal, where the value is given bit by bit and
// the rounding can be worked out exactly.
TEST(LuaSyntaxErrors, HexTooLargeForADouble) {
    Text t = U"0x1";
    // Each hex digit is worth four bits, so a 1 followed by 256 zeros is 16^256, which is 2^1024
    // and just beyond the largest double.
    t.append(256, U'0');  // 2^1024
    try {
        frag(t);
        ADD_FAILURE();
    } catch (const LuaSyntaxError& e) {
        EXPECT_EQ(e.message, "non-finite or malformed number literal");
        EXPECT_EQ(e.position, 0u);
    }
    Text below = U"0x";
    below.append(256, U'f');  // 2^1024 - 1 rounds up to 2^1024: infinite
    EXPECT_THROW(frag(below), LuaSyntaxError);
    // Fourteen digits hold 56 bits, and the 242 zeros appended next shift them by 968. The result
    // is (2^56 - 8) * 2^968 = 2^1024 - 2^971, the largest finite double, so it must parse without
    // rounding.
    Text max = U"0xfffffffffffff8";  // 2^56 - 8, exact
    max.append(242, U'0');
    EXPECT_EQ(frag(max).node().as<LuaNumber>()->value, std::ldexp(0xfffffffffffff8p0, 968));
}

// ---------------------------------------------------------------------------
// Limits

std::string limit_message(const std::function<void()>& f) {
    // Returns the text of the limit error so that callers can compare it in one line. Only
    // LuaLimitError is handled here; an unrelated exception goes on to the test framework.
    try {
        f();
    } catch (const LuaLimitError& e) {
        return e.what();
    }
    // A fixed text instead of an exception, so a limit that did not trigger shows up as a readable
    // mismatch in the comparison.
    return "no limit error";
}

// Builds a run of opening braces followed by as many closing ones: nested(2) is "{{}}". The
// outermost table counts as depth 1.
Text nested(std::size_t depth) { return Text(depth, U'{') + Text(depth, U'}'); }

// The limit is inclusive. "mission = {}" has exactly 12 code points, so it passes with max_chars
// at 12 and is refused at 11.
TEST(LuaLimits, TextLength) {
    ParseOptions o;
    o.max_chars = 12;
    EXPECT_NO_THROW(doc(U"mission = {}", o));
    o.max_chars = 11;
    EXPECT_EQ(limit_message([&] { doc(U"mission = {}", o); }), "text longer than 11 characters");
    EXPECT_EQ(limit_message([&] { frag(U"123456789012", o); }), "text longer than 11 characters");
    // Code points count, not bytes: 12 code points, 27 bytes in UTF-8.
    o.max_chars = 12;
    EXPECT_NO_THROW(frag(U"'日本語の日本語の日本'", o));
    o.max_chars = 11;
    // The length test comes before any syntax.
    EXPECT_EQ(limit_message([&] { frag(U"]]]]]]]]]]]]]", o); }), "text longer than 11 characters");
}

TEST(LuaLimits, NoTextBeyondThirtyTwoBitOffsets) {
    // Nodes and entries keep their offsets in 32 bits: a text of 2^32 code
    // points is refused before it is read, whatever the options allow, by a
    // parse and by a splice alike, never read with offsets that wrap. Its
    // pieces share one block of 4 MiB.
    ParseOptions o;
    // Takes the configurable limit out of play, so that the refusal can come only from the fixed
    // bound on offsets.
    o.max_chars = std::numeric_limits<std::size_t>::max();
    // The 12 code points of the assignment are padded with blanks to 2^22. The padding is trivia,
    // so the text would be valid syntax and its length is the sole reason to refuse it.
    CompactText big(Text(U"mission = {}") + Text((std::size_t{1} << 22) - 12, U' '));
    // Each round joins the text with itself and doubles its length. Ten rounds take 2^22 to 2^32
    // without writing out the characters again.
    for (int i = 0; i < 10; ++i)
        big = CompactText::concat({CompactText::Piece(big, 0, big.size()), CompactText::Piece(big, 0, big.size())});
    ASSERT_EQ(big.size(), std::size_t{1} << 32);
    // The number in the message is 2^32 - 1, the largest length accepted, so a text of 2^32 is one
    // too long.
    const std::string refused = "text longer than 4294967295 characters";
    EXPECT_EQ(limit_message([&] { parse_document(big, "mission", o); }), refused);
    // The base is an ordinary short document parsed with the same options. The call that follows
    // passes no options of its own, and must still refuse the long text with the same message.
    const auto base = parse_document(CompactText(Text(U"mission = {}")), "mission", o);
    EXPECT_EQ(limit_message([&] { reparse_document(*base, big, 12, 0); }), refused);
}

// Checks both sides of the default depth limit, for a document and for a fragment. The root table
// counts, so 100 nested tables pass and 101 do not.
TEST(LuaLimits, Depth) {
    EXPECT_NO_THROW(doc(U"mission = " + nested(100)));
    EXPECT_EQ(limit_message([&] { doc(U"mission = " + nested(101)); }), "table nesting deeper than 100");
    EXPECT_NO_THROW(frag(nested(100)));
    EXPECT_EQ(limit_message([&] { frag(nested(101)); }), "table nesting deeper than 100");
    ParseOptions o;
    // Depth follows the current chain of open tables, not their number. { {}, { 1 } } holds three
    // tables but is only two deep, while { {}, { {} } } reaches three.
    o.max_depth = 2;
    EXPECT_NO_THROW(frag(U"{ {}, { 1 } }", o));
    EXPECT_EQ(limit_message([&] { frag(U"{ {}, { {} } }", o); }), "table nesting deeper than 2");
    // Deep nesting with a generous limit does not recurse on the stack.
    o.max_depth = 2000000;
    // Each nested table is a node as well, so 200000 levels need 200000 nodes and the node limit
    // has to be raised together with the depth.
    o.max_nodes = 2000000;
    EXPECT_NO_THROW(frag(nested(200000), o));
}

// The table itself is a node. {1, 2} uses exactly the 3 allowed, and a third number makes it 4.
TEST(LuaLimits, Nodes) {
    ParseOptions o;
    o.max_nodes = 3;
    EXPECT_NO_THROW(frag(U"{1, 2}", o));
    EXPECT_EQ(limit_message([&] { frag(U"{1, 2, 3}", o); }), "more than 3 nodes");
    // Bracket-key literals count; name keys do not.
    EXPECT_NO_THROW(frag(U"{a = 1, b = 2}", o));
    // Four nodes: the table, the key literal 1 and the two values. The name b adds none, which is
    // why the same table with two name keys still fits.
    EXPECT_EQ(limit_message([&] { frag(U"{[1] = 1, b = 2}", o); }), "more than 3 nodes");
}

TEST(LuaLimits, NumberLiteralLength) {
    // Two characters for "0." and 1022 digits make exactly 1024, the longest literal accepted.
    const Text digits = U"0." + Text(1022, U'5');
    EXPECT_NO_THROW(frag(digits));
    // The minus sign is not counted: with it the source has 1025 characters and still passes.
    EXPECT_NO_THROW(frag(U"-" + digits));
    EXPECT_EQ(limit_message([&] { frag(digits + U"1"); }), "number literal longer than 1024 characters");
    // The limit concerns the written length and not the value. Both this literal and the next are
    // plain zeros, yet at 1025 characters they are refused.
    EXPECT_EQ(limit_message([&] { frag(U"0x" + Text(1023, U'0')); }), "number literal longer than 1024 characters");
    EXPECT_EQ(limit_message([&] { frag(U"0." + Text(1023, U'0')); }), "number literal longer than 1024 characters");
    // Malformed is reported before the length.
    EXPECT_THROW(frag(digits + U"1x"), LuaSyntaxError);
}

// ---------------------------------------------------------------------------
// Values

// Escaped bytes cannot be written as literals of their own.
Text eb(unsigned byte) { return Text(1, static_cast<char32_t>(0xDC00 + byte)); }

// Pairs a literal as written, quotes or long brackets included, with the value it must decode to.
struct StringCase {
    Text literal;
    Text value;
};

// A decimal escape takes at most three digits, so \1234 is character 123, "{", followed by "4". An
// escape with no special meaning just loses its backslash: \x41 gives x41. Bytes written as
// escapes are joined into characters where they form UTF-8, so \195\169 gives é, while a lone \195
// stays an escaped byte. Joining also works across a raw escaped byte followed by an escape, but
// two raw ones are left alone. Long brackets ignore escapes, drop one line end right after the
// opening and turn the other line ends into LF.
const std::vector<StringCase> STRING_CASES = {
    {U"'plain'", U"plain"},
    {U"\"it's\"", U"it's"},
    {U"'say \"hi\"'", U"say \"hi\""},
    {U"'\\65\\066'", U"AB"},
    {U"'\\x41'", U"x41"},
    {U"'\\z  x'", U"z  x"},
    {U"'\\u{20}'", U"u{20}"},
    {U"'\\1234'", U"{4"},
    {U"'\\0'", Text(1, U'\0')},
    {U"'\\195\\169'", U"é"},
    {U"'\\255'", eb(0xFF)},
    {U"'\\195'", eb(0xC3)},
    {U"'\\n\\t\\r\\a\\b\\f\\v\\\\\\\"\\''", U"\n\t\r\a\b\f\v\\\"'"},
    {U"'a\\\nb'", U"a\nb"},
    {U"'a\\\r\nb'", U"a\nb"},
    {U"'a\\\n\rb'", U"a\nb"},
    {U"'日本語\\n'", U"日本語\n"},
    {U"'" + eb(0xC3) + U"\\169'", U"é"},
    {U"'" + eb(0xC3) + eb(0xA9) + U"'", eb(0xC3) + eb(0xA9)},
    {U"'\\é'", U"é"},
    {U"[[]]", U""},
    {U"[==[a]]b]=]c]==]", U"a]]b]=]c"},
    {U"[[\nx]]", U"x"},
    {U"[[\r\nx]]", U"x"},
    {U"[[\n\rx]]", U"x"},
    {U"[[\n\nx]]", U"\nx"},
    {U"[[a\r\nb\rc\n\rd\ne]]", U"a\nb\nc\nd\ne"},
    {U"[[\\n]]", U"\\n"},
};

TEST(LuaValues, Strings) {
    for (const StringCase& c : STRING_CASES) {
        SCOPED_TRACE(utf8(c.literal));
        const LuaFragment f = frag(c.literal);
        const auto* s = f.node().as<LuaString>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Text(s->value), Text(c.value));
        // The span covers the whole literal with its delimiters, so it runs from 0 to the length
        // of the source even where the decoded value is much shorter.
        EXPECT_EQ(f.start(s), 0u);
        EXPECT_EQ(f.end(s), c.literal.size());
    }
    // A raw LF after an escaped one is still a raw line break.
    EXPECT_THROW(frag(U"'a\\\n\nb'"), LuaSyntaxError);
}

// A string with nothing to decode is not copied. Its value points into the text held by the
// fragment and must not be used after the fragment is gone.
TEST(LuaValues, StringWithoutEscapesViewsTheText) {
    const LuaFragment f = frag(U"  'units'  ");
    const auto* s = f.node().as<LuaString>();
    ASSERT_NE(s, nullptr);
    // Comparing addresses proves the sharing, which equal characters would not. Offset 3 skips two
    // blanks and the opening quote.
    EXPECT_EQ(s->value.data(), f.text().data() + 3);
    EXPECT_EQ(f.source(s), U"'units'");
}

// Holds a literal, the double it must produce and whether that double counts as an integer.
struct NumberCase {
    std::u32string_view literal;
    double value;
    // Depends on the value and not on the spelling: "5." and "1.e2" are integers although they
    // have a point or an exponent.
    bool integer;
};

// Values are the nearest double. 9007199254740993 is 2^53 + 1, halfway between two doubles, and
// goes to the even neighbour 9007199254740992. Literals too small for a double, such as 1e-999,
// become the integer 0, whereas those too large are syntax errors. The largest double is marked as
// an integer because numbers of that size have no fractional part.
const NumberCase NUMBER_CASES[] = {
    {U"0", 0, true},
    {U"007", 7, true},
    {U"0x1F", 31, true},
    {U"0X1f", 31, true},
    {U"-0x10", -16, true},
    {U"1e-999", 0, true},
    {U"-1e-999", 0, true},
    {U"-0", 0, true},
    {U"-0.0", 0, true},
    {U"0.1", 0.1, false},
    {U"-1.5", -1.5, false},
    {U".5", 0.5, false},
    {U"5.", 5, true},
    {U"1.e2", 100, true},
    {U"1E2", 100, true},
    {U"2.5e-3", 0.0025, false},
    {U"1e+2", 100, true},
    {U"-281826.85714286", -281826.85714286, false},
    {U"9007199254740993", 9007199254740992.0, true},
    {U"123456789012345678901234567890", 123456789012345678901234567890.0, true},
    {U"0.30000000000000004", 0.30000000000000004, false},
    {U"1.7976931348623157e308", 1.7976931348623157e308, true},
    {U"4.9e-324", 4.9e-324, false},
    {U"2.2250738585072011e-308", 2.2250738585072011e-308, false},
    {U"0.000000000000000000000000000001", 1e-30, false},
    {U"100000000000000000000000", 1e23, true},
    {U"0e999999999999999", 0, true},
    {U"1e300", 1e300, true},
};

TEST(LuaValues, Numbers) {
    for (const NumberCase& c : NUMBER_CASES) {
        SCOPED_TRACE(utf8(c.literal));
        const LuaFragment f = frag(c.literal);
        const auto* n = f.node().as<LuaNumber>();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value, c.value);
        // The equality above cannot see this, since -0.0 == 0 holds for doubles. The sign bit has
        // to be tested on its own.
        EXPECT_FALSE(std::signbit(n->value) && n->value == 0) << "-0 must read as the integer 0";
        EXPECT_EQ(n->is_integer(), c.integer);
        // as_int must agree with is_integer: it has a value for whole numbers and is empty for the
        // rest.
        EXPECT_EQ(n->as_int().has_value(), c.integer);
        // The original spelling stays available next to the value, so 007 can still be read back
        // as written although its value is 7.
        EXPECT_EQ(f.source(n), c.literal);
    }
}

// Whole numbers outside the 64-bit range are still integers. as_int gives them in full, while
// as_int64 is empty when the value does not fit.
TEST(LuaValues, IntegersBeyondSixtyFourBits) {
    const LuaFragment f = frag(U"1e300");
    const auto* n = f.node().as<LuaNumber>();
    ASSERT_TRUE(n->as_int());
    // 1e300 as a double is a whole number of 301 decimal digits. The next check ties these digits
    // to the exact value of the double, which is not a 1 followed by zeros.
    EXPECT_EQ(n->as_int()->get_str().size(), 301u);
    EXPECT_EQ(*n->as_int(), mpz_class(1e300));
    EXPECT_FALSE(n->as_int64());
    // -2^63 is the lowest 64-bit value and is held exactly by a double, so it converts. The
    // positive 2^63 on the next line is one past the highest value and must come back empty. The
    // temporary fragment lives until the end of the full expression, long enough to read its node.
    EXPECT_EQ(frag(U"-9223372036854775808").node().as<LuaNumber>()->as_int64(), INT64_MIN);
    EXPECT_FALSE(frag(U"9223372036854775808").node().as<LuaNumber>()->as_int64());
    EXPECT_EQ(frag(U"2147483647").node().as<LuaNumber>()->as_int64(), 2147483647);
    EXPECT_FALSE(frag(U"1.5").node().as<LuaNumber>()->as_int64());
}

TEST(LuaValues, BooleansAndNil) {
    EXPECT_TRUE(frag(U"true").node().as<LuaBoolean>()->value);
    EXPECT_FALSE(frag(U"false").node().as<LuaBoolean>()->value);
    EXPECT_TRUE(frag(U" nil ").node().is_nil());
    const auto d = doc(U"mission = { nil, true, false }");
    // A nil value still makes an entry and takes a position, so true has key 2 and false has key
    // 3. A table built by running Lua would not keep the nil.
    ASSERT_EQ(d->root().size(), 3u);
    EXPECT_TRUE(d->root().value(1)->is_nil());
    EXPECT_TRUE(d->root().value(2)->as<LuaBoolean>()->value);
    EXPECT_EQ(d->start(d->root().value(3)), 23u);
}

// ---------------------------------------------------------------------------
// Documents, entries and spans

TEST(LuaDocumentTest, EmptyMission) {
    const auto d = doc(U"mission = {}");
    // The root table is the only node. The name before the equals sign is not counted.
    EXPECT_EQ(d->node_count(), 1u);
    EXPECT_EQ(d->root_name(), "mission");
    EXPECT_EQ(d->start(d->root()), 10u);
    // Ends are exclusive: the braces are at 10 and 11, so the table ends at 12. close_start gives
    // the closing brace itself, where the contents stop.
    EXPECT_EQ(d->end(d->root()), 12u);
    EXPECT_EQ(d->close_start(d->root()), 11u);
    EXPECT_TRUE(d->root().empty());
    EXPECT_EQ(d->describe(d->root()), "LuaTable 10:12");
    EXPECT_EQ(d->text(), U"mission = {}");
}

// A byte order mark is accepted only as the very first code point. After a blank, after the table
// or after a fragment's literal it is an unexpected character.
TEST(LuaDocumentTest, ByteOrderMarkOnlyAtTheStart) {
    EXPECT_NO_THROW(doc(U"\uFEFFmission = {}"));
    EXPECT_NO_THROW(doc(U"\uFEFF  -- c\nmission = {}"));
    for (const Text& misplaced : {Text(U" \uFEFFmission = {}"), Text(U"mission = {} \uFEFF")}) {
        try {
            doc(misplaced);
            ADD_FAILURE() << "accepted a misplaced byte order mark";
        } catch (const LuaSyntaxError& e) {
            EXPECT_EQ(e.message, "unexpected character '\\ufeff'");
        }
    }
    EXPECT_THROW(frag(U"1\uFEFF"), LuaSyntaxError);
    const LuaFragment marked = frag(U"\uFEFF1");
    // The mark is skipped but stays part of the text, so it still takes up offset 0 and the number
    // starts at 1.
    EXPECT_EQ(marked.start(marked.node()), 1u);
}

TEST(LuaDocumentTest, Comments) {
    // One text combines several comment forms. The ]] inside the first comment does not close it,
    // because a closing bracket needs the same number of equals signs as the opening one. "--[ x"
    // does not open a long bracket and so runs only to the end of its line. The text ends in an
    // empty line comment with no line break after it.
    const auto d = doc(U"-- head\nmission = --[==[ a ]] b ]==] { --[ x\n 1 --[[ y ]] , --\n}--[[]]--");
    EXPECT_EQ(d->root().size(), 1u);
    // The comma comes after a block comment and must still be credited to the entry before it.
    EXPECT_TRUE(d->root().entries[0].has_separator);
    EXPECT_NO_THROW(doc(U"mission = {} -- trailing"));
    // A carriage return after the closing brace is trivia and does not count as content after the
    // table.
    EXPECT_NO_THROW(doc(U"mission = {}\r-- cr\r"));
}

TEST(LuaDocumentTest, EntrySpansAndSeparators) {
    //                       0         1         2         3
    //                       0123456789012345678901234567890123456
    const auto d = doc(U"mission = { a = 1 , [\"b\"] = {2;}, 3 }");
    const LuaTable& t = d->root();
    ASSERT_EQ(t.size(), 3u);
    const TableEntry& a = t.entries[0];
    EXPECT_EQ(a.key_kind, EntryKeyKind::name);
    EXPECT_EQ(a.key, LuaKey(U"a"));
    // An entry runs from its key to the end of its value, so "a = 1" is 12 to 17. The blank at 17
    // and the comma at 18 lie outside, and separator_end is 19, just after the comma.
    EXPECT_EQ(d->start(a), 12u);
    EXPECT_EQ(d->end(a), 17u);
    EXPECT_TRUE(a.has_separator);
    EXPECT_EQ(d->separator_end(a), 19u);
    EXPECT_EQ(d->describe(a), "TableEntry 'a' 12:17");
    const TableEntry& b = t.entries[1];
    EXPECT_EQ(b.key_kind, EntryKeyKind::bracket);
    EXPECT_TRUE(b.key.is_text());
    EXPECT_EQ(b.key.text, U"b");
    // The key span holds the literal alone, 21 to 24, while the entry starts one earlier at the
    // bracket. Code that replaces a key must use the key span, or it would overwrite the brackets.
    EXPECT_EQ(d->key_start(b), 21u);
    EXPECT_EQ(d->key_end(b), 24u);
    EXPECT_EQ(d->start(b), 20u);
    EXPECT_EQ(d->end(b), 32u);
    EXPECT_EQ(d->separator_end(b), 33u);
    const auto* inner = b.value->as<LuaTable>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(d->close_start(inner), 31u);
    // The inner table separates with a semicolon, which counts just as a comma does.
    EXPECT_TRUE(inner->entries[0].has_separator);
    const TableEntry& c = t.entries[2];
    EXPECT_EQ(c.key_kind, EntryKeyKind::implicit);
    // Unkeyed values are numbered from 1 on their own, whatever keyed entries come before them.
    // This one is third in the table but has key 1.
    EXPECT_EQ(c.key, LuaKey(1));
    EXPECT_EQ(d->start(c), 34u);
    EXPECT_EQ(d->end(c), 35u);
    EXPECT_FALSE(c.has_separator);
    // With no separator, separator_end falls back to the end of the entry.
    EXPECT_EQ(d->separator_end(c), 35u);
    EXPECT_EQ(d->node_count(), 6u);  // root, key "b", inner table, 2, 1, 3
}

// The span of a bracket key's literal, in a document and in a fragment:
// trivia inside the brackets, escapes, long brackets and numbers of every
// form.
TEST(LuaDocumentTest, BracketKeyLiteralSpans) {
    struct KeyCase {
        std::u32string_view entry;
        std::u32string_view literal;
        LuaKey key;
    };
    // The last case nests a second bracket key and so has five nodes: the root, 1e2, the inner
    // table, 3 and 1. The others have three: the root, the key literal and the value.
    const std::vector<KeyCase> cases = {
        {U"[\"name\"] = 1", U"\"name\"", LuaKey(U"name")},
        {U"[ --[[ c ]] 'q' --x\n ] = 1", U"'q'", LuaKey(U"q")},
        {U"[\"a\\\"b\\65\"]=1", U"\"a\\\"b\\65\"", LuaKey(U"a\"bA")},
        {U"[ [==[x]]y]==] ] = 1", U"[==[x]]y]==]", LuaKey(U"x]]y")},
        {U"[-1.5] = 1", U"-1.5", LuaKey(-1.5)},
        {U"[ 0x10 ]= 1", U"0x10", LuaKey(16)},
        {U"[1e2] = { [3] = 1 }", U"1e2", LuaKey(100)},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(utf8(c.entry));
        // The closing comma gives each entry a separator, and the document and the fragment share
        // the same body.
        const Text body = U"{ " + Text(c.entry) + U", }";
        const Text whole = U"mission = " + body;
        const auto d = doc(whole);
        ASSERT_EQ(d->root().size(), 1u);
        const TableEntry& e = d->root().entries[0];
        EXPECT_EQ(e.key_kind, EntryKeyKind::bracket);
        EXPECT_EQ(e.key, c.key);
        // Searching for the literal gives the expected offset without counting by hand. This works
        // because no case contains its literal earlier in the text.
        const std::size_t at = whole.find(c.literal);
        EXPECT_EQ(d->key_start(e), at);
        EXPECT_EQ(d->key_end(e), at + c.literal.size());
        // A bracket key's literal is counted as a node.
        EXPECT_EQ(d->node_count(), c.key == LuaKey(100) ? 5u : 3u);
        // The same body without the assignment must give spans relative to the fragment's own
        // text, ten lower than in the document.
        const LuaFragment f = frag(body);
        const TableEntry& g = f.node().as<LuaTable>()->entries[0];
        EXPECT_EQ(f.key_start(g), body.find(c.literal));
        EXPECT_EQ(f.key_end(g), body.find(c.literal) + c.literal.size());
    }
}

// A separator before the closing brace adds no empty entry. It belongs to the last entry, with the
// comma at 12 and separator_end at 13.
TEST(LuaDocumentTest, TrailingSeparator) {
    const auto d = doc(U"mission = {1,}");
    ASSERT_EQ(d->root().size(), 1u);
    EXPECT_TRUE(d->root().entries[0].has_separator);
    EXPECT_EQ(d->separator_end(d->root().entries[0]), 13u);
}

TEST(LuaDocumentTest, KeysAreNormalized) {
    // Puts keys that are easily confused into one table. The text "1" and the number 1 are
    // different keys and may stand side by side, while 1 and 1.0 are the same one.
    const auto d = doc(U"mission = { [\"1\"] = 'text', [1] = 'one', [1e300] = 'big', [2.5] = 'half', [-0] = 'zero', "
                       U"[ [[long]] ] = 'long', ['x'] = 1, z = 2 }");
    const LuaTable& t = d->root();
    EXPECT_EQ(t.get(U"1")->value->as<LuaString>()->value, U"text");
    EXPECT_EQ(t.get(1)->value->as<LuaString>()->value, U"one");
    EXPECT_EQ(t.get(LuaKey(1.0))->value->as<LuaString>()->value, U"one");
    // Entries keep their source order, so index 2 is the 1e300 entry. Its key counts as an integer
    // even though it does not fit 64 bits.
    EXPECT_EQ(t.entries[2].key.kind, KeyKind::integer);
    EXPECT_EQ(t.get(LuaKey(mpz_class(1e300)))->value->as<LuaString>()->value, U"big");
    EXPECT_EQ(t.entries[3].key.kind, KeyKind::number);
    EXPECT_EQ(t.get(LuaKey(2.5))->value->as<LuaString>()->value, U"half");
    // The source has [-0] and the query is -0.0. Both are reduced to plain 0 before they are
    // compared.
    EXPECT_EQ(t.get(LuaKey(-0.0))->value->as<LuaString>()->value, U"zero");
    EXPECT_EQ(t.get(U"long")->value->as<LuaString>()->value, U"long");
    EXPECT_TRUE(t.contains(U"x"));
    EXPECT_TRUE(t.contains(Text(U"z")));
    EXPECT_FALSE(t.contains(U"Z"));
    EXPECT_FALSE(t.contains(2));
    EXPECT_EQ(t.value(U"missing"), nullptr);
    // A key that cannot be normalized is no member; get and value refuse it.
    EXPECT_FALSE(t.contains(double(NAN)));
    EXPECT_FALSE(t.contains(HUGE_VAL));
    mpz_class huge;
    // 10^400 lies beyond the largest double, about 1.8 * 10^308, so it cannot become a key.
    // contains answers false for it, while value throws.
    mpz_ui_pow_ui(huge.get_mpz_t(), 10, 400);
    EXPECT_FALSE(t.contains(huge));
    EXPECT_THROW(t.get(double(NAN)), TypeError);
    EXPECT_THROW(t.value(-HUGE_VAL), TypeError);
    EXPECT_THROW(t.value(huge), TypeError);
    // A mislabelled KeyRef is normalized before the lookup.
    EXPECT_NE(t.get(KeyRef{KeyKind::number, 1.0, {}}), nullptr);
}

// Builds a table of 601 entries with text, implicit and fractional keys mixed, to check that
// lookups and the duplicate test hold at that size as well.
TEST(LuaDocumentTest, LargeTablesUseTheirIndex) {
    Text text = U"mission = {";
    for (int i = 0; i < 300; ++i) {
        // Each round adds a text key k0 to k299 with its number as the value, then the same number
        // again without a key.
        text += U"[\"k" + text::from_ascii(std::to_string(i)) + U"\"] = " + text::from_ascii(std::to_string(i)) + U", ";
        text += text::from_ascii(std::to_string(i)) + U", ";
    }
    text += U"[0.5] = 1 }";
    const auto d = doc(text);
    const LuaTable& t = d->root();
    ASSERT_EQ(t.size(), 601u);
    for (int i = 0; i < 300; ++i) {
        const Text key = U"k" + text::from_ascii(std::to_string(i));
        ASSERT_NE(t.value(key), nullptr);
        EXPECT_EQ(t.value(key)->as<LuaNumber>()->as_int64(), i);
        // Implicit keys start at 1 but the values start at 0, so key i + 1 holds i.
        EXPECT_EQ(t.value(i + 1)->as<LuaNumber>()->as_int64(), i);
    }
    EXPECT_NE(t.get(LuaKey(0.5)), nullptr);
    // 300 is the last implicit key. One more, like k300 below, must be absent and not match a
    // neighbour.
    EXPECT_EQ(t.get(301), nullptr);
    EXPECT_EQ(t.get(U"k300"), nullptr);
    // Duplicates are found in indexed tables as well.
    EXPECT_THROW(doc(text.substr(0, text.size() - 11) + U"[\"k299\"] = 1 }"), LuaSyntaxError);
    // Cutting 11 characters removes exactly "[0.5] = 1 }", so that a new last entry can be put in
    // its place. Key 300 was given out implicitly and must still collide with the bracketed one.
    EXPECT_THROW(doc(text.substr(0, text.size() - 11) + U"[300] = 1 }"), LuaSyntaxError);
}

TEST(LuaDocumentTest, IntegerKeyQueries) {
    const auto d = doc(U"mission = { a = { [3] = 'c', x = 1, [-2] = 'm', [0] = 'z', [1] = 'a', [1.5] = 'h' }, "
                       U"b = { [-5] = 1, y = 2 }, c = {}, d = { 'p', 'q', [3] = 'r' }, e = { x = 1 } }");
    const auto* a = d->lookup({U"a"})->as<LuaTable>();
    // Integer keys come back in ascending order, not source order. The text key x and the
    // fractional 1.5 are left out.
    const std::vector<LuaKey> expected{-2, 0, 1, 3};
    EXPECT_EQ(a->integer_keys(), expected);
    EXPECT_EQ(a->max_integer_key(), LuaKey(3));
    EXPECT_FALSE(a->all_keys_positive_integers());
    // array_entries follows the order of the integer keys: 'm' at -2 is first and 'c' at 3 is
    // last, although 'c' is written first.
    const auto arr = a->array_entries();
    ASSERT_EQ(arr.size(), 4u);
    EXPECT_EQ(arr[0]->value->as<LuaString>()->value, U"m");
    EXPECT_EQ(arr[3]->value->as<LuaString>()->value, U"c");
    // With only a negative integer key the result is that key. It does not start from 0.
    EXPECT_EQ(d->lookup({U"b"})->as<LuaTable>()->max_integer_key(), LuaKey(-5));
    // 0 stands for "no integer key" here and for table e, so the result alone does not tell
    // whether a key 0 exists.
    EXPECT_EQ(d->lookup({U"c"})->as<LuaTable>()->max_integer_key(), LuaKey(0));
    EXPECT_EQ(d->lookup({U"e"})->as<LuaTable>()->max_integer_key(), LuaKey(0));
    // An empty table has no key that breaks the rule, so the answer is true. Table d shows that
    // implicit and bracketed keys may be mixed.
    EXPECT_TRUE(d->lookup({U"c"})->as<LuaTable>()->all_keys_positive_integers());
    EXPECT_TRUE(d->lookup({U"d"})->as<LuaTable>()->all_keys_positive_integers());
    EXPECT_FALSE(d->lookup({U"e"})->as<LuaTable>()->all_keys_positive_integers());
}

// A sequence has exactly the keys 1 to n, in whatever order they are written. A gap, a key 0, a
// name or a fractional key rules it out.
TEST(LuaDocumentTest, SequencesAndTheirValues) {
    const auto d =
        doc(U"mission = { empty = {}, list = { 'a', 'b' }, shuffled = { [2] = 'b', [3] = 'c', [1] = 'a' }, "
            U"gap = { [1] = 'a', [3] = 'c' }, zero = { [0] = 'z', [1] = 'a' }, named = { 'a', x = 1 }, "
            U"half = { [1] = 'a', [1.5] = 'h' }, n = 5 }");
    const struct {
        const char32_t* key;
        std::vector<std::u32string> values;  // empty with `sequence` false: none
        bool sequence;
    } cases[] = {
        {U"empty", {}, true}, {U"list", {U"a", U"b"}, true}, {U"shuffled", {U"a", U"b", U"c"}, true},
        {U"gap", {}, false},  {U"zero", {}, false},          {U"named", {}, false},
        {U"half", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.key));
        // as_table accepts a null node and gives null back, as the last line of the test checks,
        // so a missing key ends in the assertion below and not in a null dereference.
        const LuaTable* table = as_table(d->root().value(c.key));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(is_sequence(*table), c.sequence);
        // Two outcomes have no values in them. An empty table gives a present but empty list,
        // while a table that is no sequence gives no list.
        const std::optional<std::vector<const Node*>> values = sequence_values(*table);
        ASSERT_EQ(values.has_value(), c.sequence);
        if (!values) continue;
        std::vector<std::u32string> texts;
        for (const Node* value : *values) texts.emplace_back(value->as<LuaString>()->value);
        EXPECT_EQ(texts, c.values);
    }
    EXPECT_EQ(as_table(d->root().value(U"n")), nullptr);
    EXPECT_EQ(as_table(nullptr), nullptr);
}

// The decimal is built from the literal's source text and not from the double, which is why the
// document is passed along with the node.
TEST(LuaDocumentTest, ExactDecimalOfANode) {
    const auto d = doc(U"mission = { a = 1.50, b = -0, c = 1e-99999999999999999999, s = '1', t = {} }");
    EXPECT_EQ(exact_decimal(d->root().value(U"a"), *d), decimal::Decimal::parse(U"1.50"));
    // The written sign survives here as "-0", while the node's double has been reduced to plain 0.
    EXPECT_EQ(exact_decimal(d->root().value(U"b"), *d)->to_sci_string(), "-0");
    // None of these has an exact decimal. c is a number node, but its exponent is out of reach; s
    // is text even though it looks like a number; t is a table, and the missing key gives a null
    // node.
    for (const char32_t* key : {U"c", U"s", U"t", U"missing"})
        EXPECT_EQ(exact_decimal(d->root().value(key), *d), std::nullopt) << utf8(key);
}

TEST(LuaDocumentTest, LookupAndEntry) {
    const auto d = doc(U"mission = { coalition = { blue = { 10, 20 } }, n = 5 }");
    // An empty path stands for the root table itself. entry returns null for the same path,
    // because the root is no entry of another table.
    EXPECT_EQ(d->lookup({}), &d->root());
    // A path may mix names and positions. The 2 selects the second unkeyed value of blue, which is
    // 20.
    const Node* v = d->lookup({U"coalition", U"blue", 2});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as<LuaNumber>()->value, 20);
    EXPECT_EQ(d->lookup({U"coalition", U"red"}), nullptr);
    EXPECT_EQ(d->lookup({U"n", U"x"}), nullptr);  // not a table
    EXPECT_EQ(d->entry({}), nullptr);
    const TableEntry* e = d->entry({U"coalition", U"blue", 1});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value->as<LuaNumber>()->value, 10);
    EXPECT_EQ(d->entry({U"n", 1}), nullptr);
    const std::vector<LuaKey> path{U"coalition", U"blue"};
    // The path can also be a vector built beforehand. Both calls must reach the very same node, as
    // the pointers are compared.
    EXPECT_EQ(d->entry(path)->value, d->lookup(path));
    // Nodes have stable identity within their document.
    EXPECT_EQ(d->lookup(path), d->root().value(U"coalition")->as<LuaTable>()->value(U"blue"));
}

TEST(LuaDocumentTest, NodeCount) {
    // The nine are the root, 1, the key "b", the inner table, 2, 3, the key 4, true and nil. The
    // name a is not among them.
    EXPECT_EQ(doc(U"mission = { a = 1, [\"b\"] = { 2, 3 }, [4] = true, nil }")->node_count(), 9u);
    EXPECT_EQ(doc(U"mission = { {}, {}, { {} } }")->node_count(), 5u);
}

TEST(LuaDocumentTest, NamesAndReservedWords) {
    // Reserved words match whole and with their exact case, so And and gotoX are ordinary names.
    // In brackets goto is a string key like other strings, though goto = 1 is a syntax error.
    const auto d = doc(U"mission = { _x1 = 1, And = 2, gotoX = 3, [\"goto\"] = 4 }");
    EXPECT_EQ(d->root().size(), 4u);
    EXPECT_TRUE(d->root().contains(U"goto"));
}

TEST(LuaDocumentTest, FragmentOwnsItsNodes) {
    // The fragment leaves the function that parsed it, and the text passed to the parser is gone
    // by then. Nodes and values read afterwards must therefore belong to the fragment itself.
    LuaFragment copy = [] {
        LuaFragment f = parse_fragment(Text(U"{ name = 'Ж', [2] = { 1 } }"));
        return f;
    }();
    const auto* t = copy.node().as<LuaTable>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value(U"name")->as<LuaString>()->value, U"Ж");
    EXPECT_EQ(t->value(2)->as<LuaTable>()->size(), 1u);
    // The literal is 27 code points long, with the Cyrillic letter counted as one although it
    // takes two bytes in UTF-8.
    EXPECT_EQ(copy.describe(copy.node()), "LuaTable 0:27");
}

TEST(LuaDocumentTest, Describe) {
    const LuaFragment f = frag(U"{ 'a', 1, true, nil, {} }");
    const auto* t = f.node().as<LuaTable>();
    EXPECT_EQ(f.describe(*t->entries[0].value), "LuaString 2:5");
    EXPECT_EQ(f.describe(*t->entries[1].value), "LuaNumber 7:8");
    EXPECT_EQ(f.describe(*t->entries[2].value), "LuaBoolean 10:14");
    EXPECT_EQ(f.describe(*t->entries[3].value), "LuaNil 16:19");
    // The nil before it took position 4, so the table has key 5. An entry without a written key
    // spans just its value.
    EXPECT_EQ(f.describe(t->entries[4]), "TableEntry 5 21:23");
    const LuaFragment g = frag(U"{ [0.25] = 1, ['\\''] = 2 }");
    EXPECT_EQ(g.describe(g.node().as<LuaTable>()->entries[0]), "TableEntry 0.25 2:12");
    // A key that contains an apostrophe is shown in double quotes, where plain names get single
    // ones.
    EXPECT_EQ(g.describe(g.node().as<LuaTable>()->entries[1]), "TableEntry \"'\" 14:24");
}

// ---------------------------------------------------------------------------
// Keys

TEST(LuaKeyTest, Normalization) {
    // Keys that Lua treats as equal must compare equal here however they were built, or lookups
    // and the duplicate check would miss them.
    EXPECT_EQ(LuaKey(1), LuaKey(1.0));
    EXPECT_EQ(LuaKey(1).kind(), KeyKind::integer);
    EXPECT_EQ(LuaKey(1.5).kind(), KeyKind::number);
    EXPECT_EQ(LuaKey(-0.0), LuaKey(0));
    // Comparing with 0 cannot show a leftover minus sign, so the sign bit is tested directly.
    EXPECT_FALSE(std::signbit(LuaKey(-0.0).number()));
    EXPECT_EQ(LuaKey(U"1").kind(), KeyKind::text);
    EXPECT_NE(LuaKey(U"1"), LuaKey(1));
    EXPECT_EQ(LuaKey(mpz_class(7)), LuaKey(7));
    // An integer a double cannot hold takes the nearest double.
    EXPECT_EQ(LuaKey(mpz_class("9007199254740993")), LuaKey(9007199254740992.0));
    // 2^53 + 3 lies halfway between 9007199254740994 and 9007199254740996. Rounding to even picks
    // the upper one, while cutting off the low bits would give the lower one, so this case tells
    // the two apart.
    EXPECT_EQ(LuaKey(mpz_class("9007199254740995")), LuaKey(9007199254740996.0));
    EXPECT_EQ(LuaKey(std::int64_t{9007199254740993}), LuaKey(9007199254740992.0));
    EXPECT_EQ(LuaKey(mpz_class(1e300)).as_integer(), mpz_class(1e300));
    EXPECT_EQ(LuaKey(7).as_int64(), 7);
    EXPECT_FALSE(LuaKey(1e300).as_int64());
    EXPECT_FALSE(LuaKey(U"7").as_int64());
    EXPECT_EQ(normalize_key(2.0), LuaKey(2));
    EXPECT_EQ(normalize_key(TextView(U"a")), LuaKey(U"a"));
    for (double bad : {HUGE_VAL, -HUGE_VAL, double(NAN)}) {
        try {
            LuaKey k(bad);
            ADD_FAILURE();
        } catch (const TypeError& e) {
            EXPECT_STREQ(e.what(), "non-finite table keys are not supported");
        }
    }
    mpz_class huge;
    // 2^1024 is the first power of two that a double cannot hold, so it is refused with either
    // sign. Half of 2^1024 - 1 rounds to 2^1023, which is finite and accepted.
    mpz_ui_pow_ui(huge.get_mpz_t(), 2, 1024);
    EXPECT_THROW(LuaKey{huge}, TypeError);
    EXPECT_THROW(LuaKey{mpz_class(-huge)}, TypeError);
    EXPECT_NO_THROW(LuaKey{mpz_class(huge - 1) >> 1});
    // A bool would otherwise convert silently to the number 0 or 1 and pass as a numeric key. The
    // check runs at compile time.
    static_assert(!std::is_constructible_v<LuaKey, bool>);
}

TEST(LuaKeyTest, OrderAndRefs) {
    // Numbers sort before text. Among the numbers the value decides, whether whole or not, so 1.5
    // falls between -1 and 2.
    std::vector<LuaKey> keys{U"b", 2, U"a", -1, 1.5};
    std::sort(keys.begin(), keys.end());
    const std::vector<LuaKey> sorted{-1, 1.5, 2, U"a", U"b"};
    EXPECT_EQ(keys, sorted);
    const LuaKey k(U"x");
    EXPECT_TRUE(k.ref() == k);
    EXPECT_EQ(k.ref().to_key(), k);
    // A text containing an apostrophe is put in double quotes, while numbers are written bare.
    // This is the form used in the messages about duplicate keys.
    EXPECT_EQ(quote_key(LuaKey(U"it's").ref()), "\"it's\"");
    EXPECT_EQ(quote_key(LuaKey(-3).ref()), "-3");
}

// ---------------------------------------------------------------------------
// Fixtures: files of the layouts that real missions use.

std::shared_ptr<const LuaDocument> fixture(const char* file, std::string_view root) {
    // The build has to define QUORVANE_FIXTURES_DIR as a string; the fixtures are read from its
    // lua folder.
    const std::string path = std::string(QUORVANE_FIXTURES_DIR) + "/lua/" + file;
    // Binary mode keeps CR LF pairs and stray bytes as they are on disk, which the comparison of
    // bytes below depends on.
    std::ifstream in(path, std::ios::binary);
    // Throwing makes a missing file fail the test with its path, before an empty text could lead
    // to a misleading syntax error.
    if (!in) throw std::runtime_error("missing fixture " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto d = parse_document(text::text_from_bytes(bytes), root);
    // A document with no patches must turn back into exactly the bytes that were read, including
    // those that are not UTF-8. This holds for each fixture, so it is checked here and not in the
    // tests.
    EXPECT_EQ(text::text_to_bytes(d->with_patches({})->text()), bytes);
    return d;
}

TEST(LuaFixtures, CrLfTabsAndStrayBytes) {
    const auto d = fixture("crlf_tabs.lua", "mission");
    EXPECT_EQ(d->lookup({U"coalition", U"blue", U"bullseye", U"x"})->as<LuaNumber>()->value, -291014);
    // An escaped CR LF is one line end.
    EXPECT_EQ(d->lookup({U"descriptionText"})->as<LuaString>()->value, U"Line one\nline two");
    // Latin-1 bytes are not UTF-8: they travel as escaped bytes.
    EXPECT_EQ(d->lookup({U"sortie"})->as<LuaString>()->value, eb(0xE9) + U"t" + eb(0xE9));
    EXPECT_EQ(d->lookup({U"title"})->as<LuaString>()->value, U"日本\t\"quoted\"");
    EXPECT_EQ(d->lookup({U"start_time"})->as<LuaNumber>()->value, 28800.5);
    // The key is the integer 1. The path accepts it alone, with no table name before it.
    EXPECT_TRUE(d->lookup({1})->as<LuaBoolean>()->value);
    EXPECT_EQ(d->node_count(), 25u);  // the root, and a key literal and a value per entry
}

// Uses the same file helper with another root name, and checks that line breaks and non-ASCII text
// come through in the values.
TEST(LuaFixtures, Dictionary) {
    const auto d = fixture("dictionary.lua", "dictionary");
    EXPECT_EQ(d->lookup({U"DictKey_ActionText_12"})->as<LuaString>()->value, U"Go\nnorth");
    EXPECT_EQ(d->lookup({U"DictKey_descriptionBlueTask_3"})->as<LuaString>()->value, U"");
    EXPECT_EQ(d->lookup({U"DictKey_sortie_5"})->as<LuaString>()->value, U"Оп");
}

}  // namespace

}  // namespace lua_test
