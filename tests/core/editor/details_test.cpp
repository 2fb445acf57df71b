// Field specs of existing number literals, the path notation and the rule for
// typed-in numbers.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace details_test {

namespace {

using namespace quorvane;
using quorvane::fields::FieldPath;
using quorvane::fields::FieldSpec;

using quorvane_test::make_editor;
using quorvane_test::T;

// For well-formed literals only: the parse result is dereferenced without a check.
decimal::Decimal D(std::string_view s) { return *decimal::Decimal::parse(s); }

// The numbers are spelled in different ways on purpose (hexadecimal, exponent, trailing zeros,
// negative zero), since the specs have to show the stored decimal and not a reformatted double.
// The other entries are the ones that must give no spec.
const char* const MISSION = R"(mission = {
    ["start_time"] = 43200,
    ["date"] = { ["Year"] = 2024.0, ["Month"] = 0x0C, ["Day"] = -0.0 },
    ["weather"] = {
        ["qnh"] = 1e3,
        ["tiny"] = 0.0000001,
        ["small"] = 0.000001,
        ["big"] = 2.2e3,
        ["fraction"] = 1.250,
        ["far"] = 1e-5000,
        ["name"] = "760",
        ["flag"] = true,
        ["wind"] = { [1] = 5 },
    },
    [3] = { ["it's"] = 7 },
})";

// A spec exists only where the path leads to a number literal with a usable exact decimal. Its
// value is that decimal's scientific string.
TEST(DetailsSpec, ValueIsTheStoredDecimalInScientificForm) {
    const editor::Editor ed = make_editor(MISSION);
    struct Case {
        FieldPath path;
        std::optional<std::string> value;
    };
    // The exponent form appears when the written exponent is positive, so 2.2e3, which is 22 *
    // 10^2, becomes 2.2E+3. It also appears for very small values: 0.000001 stays as it is and
    // 0.0000001 becomes 1E-7. Trailing zeros and the sign of zero are kept. A path that goes on
    // below a number, like start_time and then x, gives no spec and no error.
    const std::vector<Case> cases = {
        {{U"start_time"}, "43200"},
        {{U"date", U"Year"}, "2024.0"},
        {{U"date", U"Month"}, "12"},  // hexadecimal gives its decimal digits
        {{U"date", U"Day"}, "-0.0"},
        {{U"weather", U"qnh"}, "1E+3"},
        {{U"weather", U"tiny"}, "1E-7"},
        {{U"weather", U"small"}, "0.000001"},
        {{U"weather", U"big"}, "2.2E+3"},
        {{U"weather", U"fraction"}, "1.250"},
        {{U"weather", U"wind", 1}, "5"},
        {{3, U"it's"}, "7"},
        // no spec: missing keys, other value types, tables, the root
        {{U"weather", U"missing"}, std::nullopt},
        {{U"weather", U"name"}, std::nullopt},
        {{U"weather", U"flag"}, std::nullopt},
        {{U"weather", U"wind"}, std::nullopt},
        {{U"start_time", U"x"}, std::nullopt},
        {{}, std::nullopt},
        // a literal that has no bounded exact decimal is left out
        {{U"weather", U"far"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fields::path_notation(c.path));
        // The bounds 0 to 100 are only carried along. The stored 43200 lies outside them and still
        // gets its spec.
        const auto spec = fields::_spec(ed, c.path, "Field", 0, 100, "Own sentence.");
        // An ASSERT, because the value is dereferenced next; a mismatch ends the test at this
        // case.
        ASSERT_EQ(spec.has_value(), c.value.has_value());
        if (spec) {
            EXPECT_EQ(spec->value, *c.value);
        }
    }
}

// The stored 1e3 lies above the given maximum of 900, and the record still comes back with both
// unchanged. The range is meant for typed input, not for what the mission already holds.
TEST(DetailsSpec, RecordCarriesTheCallersFieldsAndTheLimitNote) {
    const editor::Editor ed = make_editor(MISSION);
    const FieldPath path = {U"weather", U"qnh"};
    const auto number = fields::_spec(ed, path, "QNH (mmHg)", 600, 900, "Millimetres of mercury.");
    ASSERT_TRUE(number.has_value());
    // The fields are listed in declaration order: path, label, value, kind, minimum, maximum,
    // help. The help is the caller's sentence, one space and the limit note.
    const FieldSpec expected{path,
                             "QNH (mmHg)",
                             "1E+3",
                             fields::NumberKind::number,
                             600,
                             900,
                             "Millimetres of mercury. Application limit only; DCS and aircraft compatibility "
                             "require validation."};
    EXPECT_EQ(*number, expected);
    // Fixes the wording of the note itself. Tests that build their expectations from the constant
    // would not notice a change to it.
    EXPECT_EQ(std::string(fields::detail::LIMIT_NOTE),
              "Application limit only; DCS and aircraft compatibility require validation.");

    // The kind is the last argument and defaults to number, as the call above shows.
    const auto integer = fields::_spec(ed, {U"start_time"}, "Start", 0, 86399, "Seconds.", fields::NumberKind::integer);
    ASSERT_TRUE(integer.has_value());
    EXPECT_EQ(to_text(integer->kind), "integer");
    EXPECT_EQ(integer->minimum, decimal::Decimal(0));
    EXPECT_EQ(integer->maximum, decimal::Decimal(86399));
}

// A spec is worked out from the document as it is at the time of the call, so it disappears when
// the literal turns into text and returns with the undo.
TEST(DetailsSpec, SpecFollowsTheCurrentDocument) {
    editor::Editor ed = make_editor(MISSION);
    const FieldPath path = {U"start_time"};
    // The node belongs to the document before the commit. Its start and end have to be read before
    // the patch is applied.
    const lua::Node* node = ed.document()->lookup(path);
    ASSERT_NE(node, nullptr);
    // The replacement brings its own Lua quotes, which makes start_time a string, and a string
    // gets no spec.
    const std::vector<lua::Patch> patches = {
        lua::Patch{ed.document()->start(node), ed.document()->end(node), U"\"noon\""}};
    ed.commit_patches(patches, "Set start");
    EXPECT_FALSE(fields::_spec(ed, path, "Start", 0, 86399, "Seconds.").has_value());
    ed.undo();
    EXPECT_TRUE(fields::_spec(ed, path, "Start", 0, 86399, "Seconds.").has_value());
}

// The notation is that of a Python tuple. A single key keeps a trailing comma, and an empty path
// is "()". Text is in single quotes, but in double quotes if it contains only a single quote; if
// it contains both kinds, single quotes stay and the inner one is escaped.
TEST(DetailsPath, TupleNotation) {
    EXPECT_EQ(fields::path_notation({U"weather", U"qnh"}), "('weather', 'qnh')");
    EXPECT_EQ(fields::path_notation({U"start_time"}), "('start_time',)");
    EXPECT_EQ(fields::path_notation({U"coalition", U"blue", U"country", 1, U"plane", U"group", 2, U"route",
                                      U"points", 3, U"x"}),
              "('coalition', 'blue', 'country', 1, 'plane', 'group', 2, 'route', 'points', 3, 'x')");
    EXPECT_EQ(fields::path_notation({U"it's"}), "(\"it's\",)");
    EXPECT_EQ(fields::path_notation({U"a'\"b"}), "('a\\'\"b',)");
    EXPECT_EQ(fields::path_notation({}), "()");
}

// ---------------------------------------------------------------------------
// Typed numbers

FieldSpec spec_of(std::string_view kind, decimal::Decimal minimum, decimal::Decimal maximum) {
    // Any text other than "integer" gives the number kind, so a misspelt kind in a table would not
    // be noticed.
    const fields::NumberKind typed = kind == "integer" ? fields::NumberKind::integer : fields::NumberKind::number;
    // The label matters because the refusals begin with it. The path and the value are only
    // fillers here.
    return FieldSpec{{U"f"}, "Speed (m/s)", "1", typed, std::move(minimum), std::move(maximum), ""};
}

// These are the refusals with fixed text. The range refusal depends on the bounds and is written
// out in the table.
const std::string NOT_A_NUMBER = "Speed (m/s): enter a finite decimal number";
const std::string EXPONENT = "Speed (m/s): use at most 6 decimal places and a bounded exponent";
const std::string WHOLE = "Speed (m/s): enter a whole number";

// The bounds are kept as text so that their spelling can be tested too: 0.10 and 1E+3 have to
// appear as 0.1 and 1000 in the message.
struct InputCase {
    std::string kind;
    std::string minimum;
    std::string maximum;
    Text input;
    std::string expected;  // the result's scientific string, or the refusal
};

// The checks run in a fixed order: grammar, exponent, range, whole number. For an integer field
// from 1900 to 2100, 3000.5 breaks the last two rules and gets the range message.
TEST(DetailsParse, TableOfInputs) {
    // The exponent is that of the last written digit. 5.0000000 is 50000000 * 10^-7 and is refused
    // although its value is 5; 0e10 is refused although it is zero. 2.024e3 is 2024 * 10^0 and so
    // passes as a whole number. The exponents with 23 digits do not fit a machine integer and must
    // still end in the ordinary refusal.
    const std::vector<InputCase> cases = {
        // the grammar, trimmed of Unicode white space
        {"number", "-10000000", "1000000000", U"5", "5"},
        {"number", "-10000000", "1000000000", U"5.", "5"},
        {"number", "-10000000", "1000000000", U"5.25", "5.25"},
        {"number", "-10000000", "1000000000", U".5", "0.5"},
        {"number", "-10000000", "1000000000", U"+.5", "0.5"},
        {"number", "-10000000", "1000000000", U"-12.50", "-12.50"},
        {"number", "-10000000", "1000000000", U"-0", "-0"},
        {"number", "-10000000", "1000000000", U"  \t7\n", "7"},
        {"number", "-10000000", "1000000000", U"\u00a0\u30007\u2029", "7"},
        {"number", "-10000000", "1000000000", U"2.5E+2", "2.5E+2"},
        {"number", "-10000000", "1000000000", U"25e-1", "2.5"},
        {"number", "-10000000", "1000000000", U"1e9", "1E+9"},
        {"number", "-10000000", "1000000000", U"5.000000", "5.000000"},
        {"number", "-10000000", "1000000000", U"", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"   ", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U".", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"+", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"1e", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"1e+", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"e5", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"--1", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"1 000", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"1_000", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"1,5", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"0x10", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"inf", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"NaN", NOT_A_NUMBER},
        {"number", "-10000000", "1000000000", U"\u0661", NOT_A_NUMBER},  // Arabic-Indic one
        {"number", "-10000000", "1000000000", U"\uff11", NOT_A_NUMBER},  // full-width one
        // the written exponent: -6 to 9
        {"number", "-10000000", "1000000000", U"1.2345678", EXPONENT},
        {"number", "-10000000", "1000000000", U"0.0000001", EXPONENT},
        {"number", "-10000000", "1000000000", U"5.0000000", EXPONENT},
        {"number", "-10000000", "1000000000", U"1e10", EXPONENT},
        {"number", "-10000000", "1000000000", U"0e10", EXPONENT},
        {"number", "-10000000", "1000000000", U"1e-7", EXPONENT},
        {"number", "-10000000", "1000000000", U"1e99999999999999999999999", EXPONENT},
        {"number", "-10000000", "1000000000", U"1e-99999999999999999999999", EXPONENT},
        {"integer", "0", "1000000000", U"1.0000000", EXPONENT},
        // the range, exactly
        {"number", "0.1", "1000", U"0.1", "0.1"},
        {"number", "0.1", "1000", U"0.100000", "0.100000"},
        {"number", "0.1", "1000", U"0.099999", "Speed (m/s): application range is 0.1 to 1000"},
        {"number", "0.1", "1000", U"1000.000001", "Speed (m/s): application range is 0.1 to 1000"},
        {"number", "0.1", "1000", U"1e3", "1E+3"},
        {"number", "-10000000", "10000000", U"1e9", "Speed (m/s): application range is -10000000 to 10000000"},
        {"number", "-10000000", "10000000", U"-10000000.000001",
         "Speed (m/s): application range is -10000000 to 10000000"},
        {"number", "0.10", "1E+3", U"2000", "Speed (m/s): application range is 0.1 to 1000"},
        // whole numbers, checked last
        {"integer", "1900", "2100", U"2024", "2024"},
        {"integer", "1900", "2100", U"2024.0", "2024.0"},
        {"integer", "1900", "2100", U"2.024e3", "2024"},
        {"integer", "1900", "2100", U"2024.5", WHOLE},
        {"integer", "1900", "2100", U"3000.5", "Speed (m/s): application range is 1900 to 2100"},
        {"number", "1900", "2100", U"2024.5", "2024.5"},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(text::to_utf8(c.input) + " as " + c.kind);
        const FieldSpec spec = spec_of(c.kind, D(c.minimum), D(c.maximum));
        std::string got;
        // The result and the refusal go into the same string, so one expected column serves both.
        // An exception of another type is not caught and fails the test.
        try {
            // The scientific string shows digits and exponent as well as the value, so 5.000000
            // has to keep its zeros.
            got = fields::_parse_value(spec, TextView(c.input)).to_sci_string();
        } catch (const editor::EditorError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The limit of 128 characters applies to the raw input. Spaces that would be trimmed away still
// count.
TEST(DetailsParse, LengthIsCountedBeforeTrimming) {
    const FieldSpec spec = spec_of("number", 0, 100);
    // 63 + 2 + 63 = 128 characters, the longest input that is still read.
    const Text padded_128 = Text(63, U' ') + U"12" + Text(63, U' ');
    EXPECT_EQ(fields::_parse_value(spec, TextView(padded_128)), decimal::Decimal(12));
    // One more space makes 129. Trimming would leave the same 12, so only the length can cause the
    // refusal.
    const Text padded_129 = padded_128 + U" ";
    try {
        fields::_parse_value(spec, TextView(padded_129));
        FAIL() << "accepted";
    } catch (const editor::EditorError& e) {
        EXPECT_EQ(std::string(e.what()), NOT_A_NUMBER);
    }
    // 128 characters of digits are read (and then refused for their places).
    const Text digits = U"1." + Text(126, U'0');
    try {
        fields::_parse_value(spec, TextView(digits));
        FAIL() << "accepted";
    } catch (const editor::EditorError& e) {
        EXPECT_EQ(std::string(e.what()), EXPONENT);
    }
}

TEST(DetailsParse, Utf8InputAndValueKeepsTheWrittenExponent) {
    const FieldSpec spec = spec_of("number", -100, 100);
    // The three bytes are the UTF-8 form of U+3000, a wide space, which is trimmed like the
    // ordinary one beside it.
    const decimal::Decimal v = fields::_parse_value(spec, std::string_view("\xe3\x80\x80 -1.50 "));
    // Compares sign, digits and exponent: -1.50 has to stay 150 * 10^-2 and not shrink to 15 *
    // 10^-1, which has the same value.
    EXPECT_TRUE(v.same_representation(decimal::Decimal::from_parts(true, 150, -2)));
    // The byte 0xFF cannot occur in UTF-8. Such input has to end in the editor's own error type
    // and not in a decoding exception.
    EXPECT_THROW(fields::_parse_value(spec, std::string_view("\xff")), editor::EditorError);
}

}  // namespace

}  // namespace details_test
