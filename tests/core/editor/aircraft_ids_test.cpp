/*
 * Allocates callsigns and onboard numbers for new aircraft in a mission's country and compares the
 * results, or the exact refusal messages, with tables of cases. Small helpers build the mission as
 * Lua source, which is parsed and then handed either to the public allocator or to one of its
 * internal steps. Eastern countries such as Russia get whole-number callsigns, while western ones
 * get a callname followed by flight and element digits. The later tests cover finding the country,
 * collecting callnames already in use and moving a group of western callsigns to a free flight.
 * Each test parses its own documents, so no state passes between them.
 */
#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/aircraft_ids_internal.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <memory>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"

namespace ids = quorvane::aircraft_ids;
namespace lua = quorvane::lua;
using quorvane::Text;
using quorvane::editor::EditorError;

namespace {

using quorvane_test::T;
// Turns library text into UTF-8 so that it can be compared with plain literals and printed in
// failure messages.
std::string U8(const Text& t) { return quorvane::text::to_utf8(t); }

// A country table with one plane group whose units have the given bodies.
std::string country(int id, std::string_view name, const std::vector<std::string>& units) {
    // The name and unit bodies go into the Lua source unescaped, so a double quote or backslash in
    // the name would change the table. The body "callsign = 5" becomes the unit { callsign = 5 }.
    std::string out = "{ id = " + std::to_string(id) + ", name = \"" + std::string(name) +
                      "\", plane = { group = { { units = {";
    // Lua allows a comma after the last item, so no separator logic is needed, and an empty list
    // leaves an empty units table.
    for (const auto& u : units) out += " { " + u + " },";
    out += " } } } } }";
    return out;
}

// A mission with the given country tables under blue and red.
std::shared_ptr<const lua::LuaDocument> mission(const std::vector<std::string>& blue,
                                                const std::vector<std::string>& red = {}) {
    // Both sides are written even when their lists are empty. A test that fills only blue
    // therefore still has a red side with an empty country list.
    std::string text = "mission = { coalition = { blue = { country = {";
    for (const auto& c : blue) text += " " + c + ",";
    text += " } }, red = { country = {";
    for (const auto& c : red) text += " " + c + ",";
    text += " } } } }";
    return lua::parse_document(T(text));
}

// Only EditorError counts as a refusal; an exception of another type passes through and fails the
// test. The closing text stands for a normal return, so a missing refusal shows up as a readable
// mismatch.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const EditorError& e) {
        return e.what();
    }
    return "(no refusal)";
}

// An unset name and an empty one stay distinct: ref("red", 0) leaves the name unset, while
// ref("red", 0, "") sets an empty text. The country search treats the two differently when the
// country is present.
ids::CountryRef ref(std::string side, std::int64_t id, std::optional<std::string> name = std::nullopt) {
    ids::CountryRef r{std::move(side), id, std::nullopt};
    if (name) r.name = T(*name);
    return r;
}

// Flattens both callsign forms to text: an eastern number becomes its decimal digits and a western
// callsign its full name. The index, flight and element of a western callsign are lost here, so
// they need checks of their own.
std::vector<std::string> callsigns(const std::vector<ids::AircraftIdentity>& got) {
    std::vector<std::string> out;
    for (const auto& a : got) {
        if (const auto* n = std::get_if<mpz_class>(&a.callsign)) {
            out.push_back(n->get_str());
        } else {
            out.push_back(U8(std::get<ids::WesternCallsign>(a.callsign).name));
        }
    }
    return out;
}

// Keeps the order of allocation, so the expected lists check the sequence as well as the values.
std::vector<std::string> onboards(const std::vector<ids::AircraftIdentity>& got) {
    std::vector<std::string> out;
    for (const auto& a : got) out.push_back(U8(a.onboard_num));
    return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(AircraftIds, NumericLookingText) {
    // Accepted are surrounding white space, one sign, a missing digit on one side of a decimal
    // point, exponents, hexadecimal with a binary exponent, and inf or nan in either letter case.
    const char* numeric[] = {"1",       " 1 ",     "+1",        "-1.5",      ".5",       "5.",
                             "1e2",     "1E+2",    "2e-3",      "0x1F",      "0X1f.8p-3", "0x1.",
                             "0xAp4",   "inf",     "-Infinity", "NaN",       "+nan",     "1234567890",
                             "\t12\n",  "007",     "\xE2\x80\x83" "1"};  // EM SPACE before
    // A hexadecimal number needs a digit before its point, so 0x.8 fails although .5 passes.
    // Exponents need digits, the words must match whole, and only ASCII digits count.
    const char* other[] = {"",       " ",      "e2",      "1e",    "0x",   "0xp1",    "0x1p", ".",
                           "Enfield11", "1_000", "infinit", "nan1", "1 2", "--1", "+-1",   "0x.8",
                           "1.2.3",  "\xD9\xA1\xD9\xA2",  // Arabic-Indic digits
                           "\xEF\xBC\x91",                // fullwidth digit
                           "1e2.5",  "0x1g"};
    for (const char* s : numeric) EXPECT_TRUE(ids::is_numeric_looking(T(s))) << s;
    for (const char* s : other) EXPECT_FALSE(ids::is_numeric_looking(T(s))) << s;
}

// In these rows a gap is filled only above 100: 100, 101, 103 gives 102, but 5, 200 gives 201 and
// not 6. Without such a gap the answer is one more than the largest number, or 100 when there are
// none. Input order and duplicates make no difference.
TEST(AircraftIds, EasternGapRule) {
    struct Case {
        std::vector<std::string> numbers;
        std::string next;
    };
    // This is 10 to the power 300, far beyond any built-in integer, so the rule has to work in big
    // integers. Replacing its last zero with 1, as the final row does, gives the value plus one.
    const std::string huge = "1" + std::string(300, '0');
    const Case cases[] = {
        {{}, "100"},
        {{"5"}, "6"},
        {{"-3"}, "-2"},
        {{"100", "101", "103"}, "102"},
        {{"103", "100", "101"}, "102"},
        {{"5", "200"}, "201"},
        {{"5", "6"}, "7"},
        {{"99", "150"}, "151"},
        {{"100", "100"}, "101"},
        {{"50", "60", "100", "101"}, "102"},
        {{"100", "102", "102"}, "101"},
        {{"100", huge}, "101"},
        {{huge}, huge.substr(0, 300) + "1"},
    };
    for (const auto& c : cases) {
        std::vector<mpz_class> numbers;
        for (const auto& n : c.numbers) numbers.emplace_back(n);
        EXPECT_EQ(ids::_eastern_callsign(numbers).get_str(), c.next) << ::testing::PrintToString(c.numbers);
    }
}

// The search starts at 010 when no earlier text is given, otherwise one past that text, and it
// steps over taken values.
TEST(AircraftIds, OnboardValue) {
    const std::set<Text> taken = {U"010", U"012"};
    EXPECT_EQ(ids::_onboard_value(1, std::nullopt, taken), U"011");
    // One past 011 is 012, which is taken, so the result is 013.
    EXPECT_EQ(ids::_onboard_value(2, Text(U"011"), taken), U"013");
    EXPECT_EQ(ids::_onboard_value(1, std::nullopt, {}), U"010");
    // Three digits are a minimum width, not a limit: 999 is followed by 1000, while 098 in the
    // next row keeps its leading zero on input.
    EXPECT_EQ(ids::_onboard_value(2, Text(U"999"), {}), U"1000");
    EXPECT_EQ(ids::_onboard_value(3, Text(U"098"), {U"099", U"100"}), U"101");
}

// A callsign value has three outcomes: a whole number, nothing because it is no number at all, or
// a refusal because it looks like a number but is not in a form that is read.
TEST(AircraftIds, CallsignNumberReading) {
    struct Case {
        std::u32string_view literal;
        std::optional<std::string> number;  // the value, or nothing
        std::string refusal;                // or the refusal
    };
    const std::string text_refusal = "Aircraft callsign text cannot be read exactly";
    // Text is read when it is plain digits: nine of them pass, as '000000007' gives 7, but ten are
    // refused. Other texts that pass the numeric-looking test, such as '1e2' or ' 101', are
    // refused and not skipped. Letters, an empty text, tables, true and nil give nothing.
    const Case cases[] = {
        {U"101", "101", ""},
        {U"-4", "-4", ""},
        {U"0", "0", ""},
        {U"101.0", "101", ""},
        {U"1e300", mpz_class(1e300).get_str(), ""},  // the double's exact integer
        {U"'101'", "101", ""},
        {U"'000000007'", "7", ""},
        {U"'Enfield11'", std::nullopt, ""},
        {U"{ [1] = 1, [2] = 1, [3] = 1, name = 'Enfield11' }", std::nullopt, ""},
        {U"true", std::nullopt, ""},
        {U"nil", std::nullopt, ""},
        {U"''", std::nullopt, ""},
        {U"101.5", std::nullopt, "Fractional aircraft callsigns cannot be read exactly"},
        {U"' 101'", std::nullopt, text_refusal},
        {U"'1e2'", std::nullopt, text_refusal},
        {U"'0x65'", std::nullopt, text_refusal},
        {U"'1234567890'", std::nullopt, text_refusal},
        {U"'+101'", std::nullopt, text_refusal},
        {U"'10.'", std::nullopt, text_refusal},
        {U"'inf'", std::nullopt, text_refusal},
    };
    for (const auto& c : cases) {
        auto f = lua::parse_fragment(Text(c.literal));
        // An empty refusal text means that the row expects a return, with or without a number. In
        // that case a throw from the call below would fail the test.
        if (!c.refusal.empty()) {
            EXPECT_EQ(refusal([&] { ids::_callsign_number(&f.node()); }), c.refusal) << U8(Text(c.literal));
            continue;
        }
        auto got = ids::_callsign_number(&f.node());
        EXPECT_EQ(got.has_value(), c.number.has_value()) << U8(Text(c.literal));
        // EXPECT does not stop the test, so both optionals are checked before they are
        // dereferenced.
        if (got && c.number) {
            EXPECT_EQ(got->get_str(), *c.number);
        }
    }
    // A null node stands for a field that is not there and reads as no number.
    EXPECT_FALSE(ids::_callsign_number(nullptr));
}

// Each number handed out counts as used for the next one, so a request for several aircraft walks
// through the gaps in turn.
TEST(AircraftIds, EasternAllocation) {
    struct Case {
        std::vector<std::string> units;  // unit bodies of a Russian plane group
        std::int64_t count;
        Strings callsigns;
        Strings onboards;
    };
    // With 100, 101 and 105 used, four aircraft take 102, 103 and 104, then jump over 105 to 106.
    // Onboard texts advance separately: with 010 and 012 taken, two aircraft get 011 and 013.
    const Case cases[] = {
        {{}, 3, {"100", "101", "102"}, {"010", "011", "012"}},
        {{"callsign = 100", "callsign = 101", "callsign = 105"}, 4, {"102", "103", "104", "106"},
         {"010", "011", "012", "013"}},
        {{"onboard_num = '010'", "onboard_num = '012'"}, 2, {"100", "101"}, {"011", "013"}},
        // A number takes no onboard text.
        {{"onboard_num = 10"}, 1, {"100"}, {"010"}},
        // Text digits count; letter texts and tables do not.
        {{"callsign = '101'", "callsign = 'Enfield11'", "callsign = { [1] = 1, [2] = 1, [3] = 1, name = 'E11' }"},
         1,
         {"102"},
         {"010"}},
        {{"callsign = 5"}, 2, {"6", "7"}, {"010", "011"}},
        {{"callsign = 1e300"}, 1, {mpz_class(mpz_class(1e300) + 1).get_str()}, {"010"}},
    };
    for (const auto& c : cases) {
        // The country is present, so the request needs only its side and id and leaves the name
        // unset.
        auto doc = mission({}, {country(0, "Russia", c.units)});
        auto got = ids::allocate_aircraft_identities(*doc, ref("red", 0), "plane", c.count);
        // The loop below indexes the results, so a wrong size must end the test here.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(callsigns(got), c.callsigns);
        EXPECT_EQ(onboards(got), c.onboards);
        // The index field counts from 1, while the vector counts from 0.
        for (std::int64_t k = 0; k < c.count; ++k) EXPECT_EQ(got[k].index, k + 1);
    }
    // Helicopter units count as well.
    auto doc = lua::parse_document(
        U"mission = { coalition = { red = { country = { { id = 0, name = 'Russia', helicopter = { group = { "
        U"{ units = { { callsign = 100, onboard_num = '010' } } } } } } } } } }");
    auto got = ids::allocate_aircraft_identities(*doc, ref("red", 0), "helicopter", 1);
    EXPECT_EQ(callsigns(got), Strings{"101"});
    EXPECT_EQ(onboards(got), Strings{"011"});
    // The fields are Lua source text: the callsign is a bare number, but the onboard number
    // carries quotes. As a Lua number, 011 would lose its leading zero.
    EXPECT_EQ(got[0].lua_fields(),
              (std::vector<std::pair<std::string, Text>>{{"callsign", U"101"}, {"onboard_num", U"\"011\""}}));
}

// One unreadable callsign refuses the whole request, whether it is met through the allocator, the
// scan of the country or the separate callsign check.
TEST(AircraftIds, EasternCallsignRefusals) {
    struct Case {
        std::string unit;
        std::string message;
    };
    const Case cases[] = {
        {"callsign = 101.5", "Fractional aircraft callsigns cannot be read exactly"},
        {"callsign = ' 101'", "Aircraft callsign text cannot be read exactly"},
        {"callsign = '1e2'", "Aircraft callsign text cannot be read exactly"},
        {"callsign = '0x65'", "Aircraft callsign text cannot be read exactly"},
        {"callsign = '1234567890'", "Aircraft callsign text cannot be read exactly"},
    };
    for (const auto& c : cases) {
        // The readable 100 comes first, so the refusal shows that the scan goes on past a good
        // unit.
        auto doc = mission({}, {country(0, "Russia", {"callsign = 100", c.unit})});
        EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("red", 0), "plane", 1); }), c.message);
        // The last step of the path is Lua's position 1, the first country in the list. The table
        // belongs to the document, which stays in scope while the pointer is used.
        const auto* country_table = doc->lookup({U"coalition", U"red", U"country", 1})->as<lua::LuaTable>();
        // The second argument decides whether callsign numbers are read, so true must give the
        // same refusal as the allocator.
        EXPECT_EQ(refusal([&] { ids::_air_state(*country_table, true); }), c.message);
        EXPECT_EQ(refusal([&] { ids::_check_eastern_callsigns(*country_table); }), c.message);
        // A western scan never reads callsigns.
        EXPECT_NO_THROW(ids::_air_state(*country_table, false));
    }
}

// A country that the mission does not hold can still be allocated for, provided that the request
// names it.
TEST(AircraftIds, AbsentCountryAllocation) {
    auto doc = mission({country(2, "USA", {})});
    // Red is an empty list here, so Russia counts as new and its numbers start from 100.
    auto got = ids::allocate_aircraft_identities(*doc, ref("red", 0, "Russia"), "plane", 2);
    EXPECT_EQ(callsigns(got), (Strings{"100", "101"}));
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("red", 0), "plane", 1); }),
              "Country 0 is not in the mission; give CountryRef a name to allocate for a new country");
    // For an absent country an empty name is as good as none and brings the same refusal.
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("red", 0, ""), "plane", 1); }),
              "Country 0 is not in the mission; give CountryRef a name to allocate for a new country");
    // A mission without coalition data holds no countries.
    auto bare = lua::parse_document(U"mission = { coalition = nil }");
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*bare, ref("blue", 0, "Russia"), "plane", 1)),
              Strings{"100"});
}

// The search tries flight 1 with each callname in list order before it moves on to flight 2. All
// aircraft of one request share the callname and flight that it finds, and their elements count up
// from 1.
TEST(AircraftIds, WesternAllocation) {
    const ids::CallnameList list{2, U"F-16C_50", {{1, U"Enfield"}, {2, U"Springfield"}, {3, U"Uzi"}}};
    // Enfield11 and Springfield11 are taken, so the first free start is Uzi11. The plain text
    // 'Enfield' in the third unit does not cause a refusal.
    auto doc = mission({country(2, "USA",
                                {"callsign = { [1] = 1, [2] = 1, [3] = 1, name = 'Enfield11' }, onboard_num = '010'",
                                 "callsign = { [1] = 2, [2] = 1, [3] = 1, name = 'Springfield11' }",
                                 "callsign = 'Enfield'"})});
    auto got = ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 3, list);
    EXPECT_EQ(callsigns(got), (Strings{"Uzi11", "Uzi12", "Uzi13"}));
    EXPECT_EQ(onboards(got), (Strings{"011", "012", "013"}));
    for (std::size_t k = 0; k < got.size(); ++k) {
        // The callname number is the index given in the list, 3 for Uzi, and not a count of tries.
        const auto& w = std::get<ids::WesternCallsign>(got[k].callsign);
        EXPECT_EQ(w.callname, 3);
        EXPECT_EQ(w.group, 1);
        EXPECT_EQ(w.element, static_cast<long>(k + 1));
    }
    // A western callsign is written as a whole Lua table, whose name joins callname, flight and
    // element: Uzi, 1 and 2 give Uzi12.
    EXPECT_EQ(got[1].lua_fields(),
              (std::vector<std::pair<std::string, Text>>{
                  {"callsign", U"{ [1] = 3, [2] = 1, [3] = 2, [\"name\"] = \"Uzi12\" }"}, {"onboard_num", U"\"012\""}}));

    // Observed callnames serve when no list is given; `callnames` wins.
    const std::vector<ids::Callname> observed = {{5, U"Colt"}, {1, U"Enfield"}};
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 1, std::nullopt, observed)),
              Strings{"Colt11"});
    // Both callnames are taken in flight 1, so the search returns to the first of them with flight
    // 2 and finds Enfield21.
    const std::vector<ids::Callname> taken = {{1, U"Enfield"}, {2, U"Springfield"}};
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 1, std::nullopt, taken)),
              Strings{"Enfield21"});
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 1, list, observed)),
              Strings{"Uzi11"});

    // Names are compared whole: Enfield1 with flight 1 collides with Enfield
    // with flight 11.
    auto clash = mission({country(2, "USA", {"callsign = { [1] = 1, [2] = 11, [3] = 1, name = 'Enfield111' }"})});
    // Enfield1 with flight 1 and element 1 spells Enfield111, which is in use, so flight 2 is
    // tried and gives Enfield121.
    const ids::CallnameList one{2, U"F-16C_50", {{1, U"Enfield1"}}};
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*clash, ref("blue", 2), "plane", 1, one)),
              Strings{"Enfield121"});

    // An absent western country starts from nothing.
    const ids::CallnameList canada{80, U"F-16C_50", list.entries};
    EXPECT_EQ(callsigns(ids::allocate_aircraft_identities(*doc, ref("red", 80, "Canada"), "plane", 2, canada)),
              (Strings{"Enfield11", "Enfield12"}));
}

// The first table varies the unit in the mission and keeps a good callname list. The second keeps
// a harmless unit and varies the callname arguments.
TEST(AircraftIds, WesternRefusals) {
    const ids::CallnameList list{2, U"F-16C_50", {{1, U"Enfield"}}};
    // Shared by the rows with no callsign, a number, or a text that looks like a number. The last
    // kind includes ' 1e2 ', because surrounding white space and exponents count as numeric.
    const std::string renumbered =
        "A western aircraft with a missing or numeric callsign is renumbered when ME loads a mission; allocation is "
        "refused";
    struct Case {
        std::string unit;
        std::string message;
    };
    const Case units[] = {
        {"type = 'F-16C_50'", renumbered},
        {"callsign = nil", renumbered},
        {"callsign = 12", renumbered},
        {"callsign = '12'", renumbered},
        {"callsign = ' 1e2 '", renumbered},
        {"callsign = { [1] = 1, [2] = 1, [3] = 1, name = 5 }",
         "A western callsign table without a text name cannot be read exactly"},
        {"callsign = { [1] = 1, [2] = 1, [3] = 1 }",
         "A western callsign table without a text name cannot be read exactly"},
    };
    for (const auto& c : units) {
        auto doc = mission({country(2, "USA", {c.unit})});
        EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 1, list); }),
                  c.message)
            << c.unit;
    }

    // A plain text callsign is no reason for refusal, so what follows can only come from the
    // arguments.
    auto doc = mission({country(2, "USA", {"callsign = 'Enfield'"})});
    using Observed = std::vector<ids::Callname>;
    struct ArgCase {
        std::optional<ids::CallnameList> callnames;
        std::optional<Observed> observed;
        std::string message;
    };
    // The two sources have different rules. A full list must match the country, name its unit type
    // and be numbered 1 to n, so 1 and 3 are refused. Observed callnames may have gaps, but need
    // positive indices and may repeat neither index nor name: Enfield under both 1 and 4 is
    // refused.
    const ArgCase args[] = {
        {std::nullopt, std::nullopt,
         "Western aircraft callsigns need the DCS callname list for this country and unit type; none was given"},
        {ids::CallnameList{3, U"F-16C_50", {{1, U"Enfield"}}}, std::nullopt,
         "The callname list is for country 3, not 2"},
        {ids::CallnameList{2, U"", {{1, U"Enfield"}}}, std::nullopt,
         "The callname list needs the unit type it was read for"},
        {ids::CallnameList{2, U"F-16C_50", {}}, std::nullopt, "The callname list is empty; ME would search it forever"},
        {ids::CallnameList{2, U"F-16C_50", {{1, U"Enfield"}, {2, U""}}}, std::nullopt,
         "Each callname needs a non-empty text name"},
        {ids::CallnameList{2, U"F-16C_50", {{1, U"Enfield"}, {3, U"Uzi"}}}, std::nullopt,
         "Callname indices must be exactly 1..n, with no gaps or duplicates"},
        {ids::CallnameList{2, U"F-16C_50", {{1, U"Enfield"}, {1, U"Uzi"}}}, std::nullopt,
         "Callname indices must be exactly 1..n, with no gaps or duplicates"},
        {ids::CallnameList{2, U"F-16C_50", {{0, U"Enfield"}}}, std::nullopt,
         "Callname indices must be exactly 1..n, with no gaps or duplicates"},
        {std::nullopt, Observed{},
         "No callsign of this unit type is observed in this country; western callnames are taken from aircraft ME "
         "already placed"},
        {std::nullopt, Observed{{0, U"Enfield"}}, "Each observed callname needs a positive integer index and a name"},
        {std::nullopt, Observed{{1, U""}}, "Each observed callname needs a positive integer index and a name"},
        {std::nullopt, Observed{{1, U"Enfield"}, {1, U"Uzi"}}, "Observed callnames must not repeat an index or a name"},
        {std::nullopt, Observed{{1, U"Enfield"}, {4, U"Enfield"}},
         "Observed callnames must not repeat an index or a name"},
    };
    for (const auto& c : args) {
        EXPECT_EQ(refusal([&] {
                      ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 1, c.callnames, c.observed);
                  }),
                  c.message);
    }
    // The argument checks come before the mission's callsigns are read.
    auto numeric = mission({country(2, "USA", {"callsign = 12"})});
    // The first row is the one with neither source, which matches this call. The callsign 12 alone
    // would have brought the renumbering refusal.
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*numeric, ref("blue", 2), "plane", 1); }),
              args[0].message);
}

// The side, category and count are checked in turn, on a mission that would otherwise be accepted
// up to the callname step.
TEST(AircraftIds, RequestChecks) {
    auto doc = mission({country(2, "USA", {})});
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("green", 2), "plane", 1); }),
              "Coalition side must be blue, red or neutrals; got 'green'");
    // A value that contains an apostrophe is shown in double quotes, any other in single quotes.
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("it's", 2), "plane", 1); }),
              "Coalition side must be blue, red or neutrals; got \"it's\"");
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("blue", 2), "vehicle", 1); }),
              "Aircraft category must be plane or helicopter");
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*doc, ref("blue", 2), "plane", 0); }),
              "Aircraft count must be a whole number of at least 1");
    // The request is checked before the mission is read.
    auto broken = lua::parse_document(U"mission = { coalition = 5 }");
    // A coalition of 5 is refused by the country search, so the count message shows which check
    // runs first.
    EXPECT_EQ(refusal([&] { ids::allocate_aircraft_identities(*broken, ref("blue", 2), "plane", -1); }),
              "Aircraft count must be a whole number of at least 1");
}

// The search looks through the sides of the coalition and either finds the country, reports it as
// absent or refuses. A side that cannot be read blocks the request even when another side was
// asked for.
TEST(AircraftIds, FindingTheCountry) {
    struct Case {
        std::string coalition;  // the text of the mission's coalition value
        ids::CountryRef country;
        std::string message;  // empty: found
    };
    const std::string usa = "{ id = 2, name = 'USA' }";
    const std::string russia = "{ id = 0, name = 'Russia' }";
    // An id must be a whole number, appear once on its side and not sit under another side. When
    // the request carries a name, the neighbours' names matter too: { id = 3 } without a name is
    // refused, and so is USA asked for with id 5 while it stands under id 2.
    const Case cases[] = {
        {"5", ref("blue", 2), "Coalition data cannot be read exactly; allocation is refused"},
        {"{ red = 'x' }", ref("blue", 2), "Coalition red data cannot be read exactly; allocation is refused"},
        {"{ neutrals = { country = 1 } }", ref("blue", 2),
         "Country list of neutrals cannot be read exactly; allocation is refused"},
        {"{ red = { country = { 'x' } } }", ref("blue", 2),
         "A country entry under red cannot be read exactly; allocation is refused"},
        {"{ blue = { country = { { id = '2' } } } }", ref("blue", 2),
         "A country id under blue cannot be read exactly; allocation is refused"},
        {"{ blue = { country = { { id = 2.5 } } } }", ref("blue", 2),
         "A country id under blue cannot be read exactly; allocation is refused"},
        {"{ blue = { country = { " + usa + ", " + usa + " } } }", ref("blue", 2),
         "Country id 2 appears more than once under blue; allocation is refused"},
        {"{ blue = { country = { " + usa + ", { id = 3 } } } }", ref("blue", 2, "USA"),
         "A country name under blue cannot be read exactly; allocation is refused"},
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 5, "USA"),
         "Country 'USA' is under blue with id 2, not 5; allocation is refused"},
        {"{ blue = { country = { { id = 2, name = 7 } } } }", ref("blue", 2), "Country name cannot be read exactly"},
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 2, "O'Neil"),
         "Country 2 under blue is named 'USA', not \"O'Neil\""},
        // An empty name is still a name that must match a present country.
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 2, ""),
         "Country 2 under blue is named 'USA', not ''"},
        {"{ blue = { country = { " + usa + ", { id = 3 } } } }", ref("blue", 2, ""),
         "A country name under blue cannot be read exactly; allocation is refused"},
        {"{ blue = { country = { " + usa + " } } }", ref("red", 2),
         "Country id 2 is listed under another coalition side, not red"},
        {"{ blue = { country = { " + usa + " } } }", ref("red", 2, "USA"),
         "Country id 2 is listed under another coalition side, not red"},
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 9),
         "Country 9 is not in the mission; give CountryRef a name to allocate for a new country"},
        // Found, absent or merely unnamed: no refusal.
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 2), ""},
        {"{ blue = { country = { " + usa + " } } }", ref("blue", 2, "USA"), ""},
        {"{ blue = nil, red = { country = nil } }", ref("red", 0, "Russia"), ""},
        {"{ red = { country = { " + russia + " } } }", ref("red", 0, "Russia"), ""},
    };
    for (const auto& c : cases) {
        // The mission is parsed outside the refusal helper, so a mistake in a row's Lua text
        // cannot pass for a refusal by the search.
        auto doc = lua::parse_document(T("mission = { coalition = " + c.coalition + " }"));
        const std::string got = refusal([&] { ids::_find_country(*doc, c.country); });
        // An empty message is mapped to the text that the helper returns when nothing was thrown.
        EXPECT_EQ(got, c.message.empty() ? "(no refusal)" : c.message) << c.coalition;
    }
    auto doc = mission({country(2, "USA", {})});
    // The request has no name, so USA here comes from the mission's own table.
    const ids::FoundCountry found = ids::_find_country(*doc, ref("blue", 2));
    EXPECT_NE(found.table, nullptr);
    EXPECT_EQ(found.name, U"USA");
    // An absent but named country is a normal result: the table is null and the name is the one
    // requested. Code that uses the result has to test the table before reading it.
    const ids::FoundCountry missing = ids::_find_country(*doc, ref("red", 80, "Canada"));
    EXPECT_EQ(missing.table, nullptr);
    EXPECT_EQ(missing.name, U"Canada");
}

// Callnames are recovered from units already placed: the flight and element digits are cut from
// the end of the name, and what is left is paired with the index.
TEST(AircraftIds, ObservedCallnames) {
    // The name is passed separately from the numbers, so that a row can make them disagree.
    auto unit = [](std::string type, int index, int flight, int element, std::string name) {
        return "type = '" + type + "', callsign = { [1] = " + std::to_string(index) + ", [2] = " +
               std::to_string(flight) + ", [3] = " + std::to_string(element) + ", name = '" + name + "' }";
    };
    // Only Enfield survives. Index 2 has two names and Pontiac has two indices, so both sides of
    // each conflict are dropped. Dodge does not end in 11, and "11" leaves no callname. A table
    // with index 0, a plain text and a number are passed over without a refusal.
    auto doc = mission({country(2, "USA",
                                {unit("F-16C_50", 1, 1, 1, "Enfield11"), unit("F-16C_50", 1, 2, 1, "Enfield21"),
                                 // index 2 seen with two names
                                 unit("F-16C_50", 2, 1, 1, "Uzi11"), unit("F-16C_50", 2, 1, 2, "Colt12"),
                                 // name Pontiac seen with two indices
                                 unit("F-16C_50", 7, 1, 1, "Pontiac11"), unit("F-16C_50", 8, 2, 1, "Pontiac21"),
                                 // name not ending in its numbers, or nothing before them
                                 unit("F-16C_50", 9, 1, 1, "Dodge"), unit("F-16C_50", 10, 1, 1, "11"),
                                 // another type
                                 unit("FA-18C_hornet", 4, 1, 1, "Hawg11"),
                                 // not a readable table
                                 "type = 'F-16C_50', callsign = { [1] = 0, [2] = 1, [3] = 1, name = 'Zero11' }",
                                 "type = 'F-16C_50', callsign = 'Enfield11'", "callsign = 3"})},
                       {country(0, "Russia", {unit("F-16C_50", 1, 1, 1, "Enfield11")})});
    // Enfield11 and Enfield21 lose different digits but give the same pair, which is listed once.
    const auto got = ids::observed_callnames(*doc, ref("blue", 2), U"F-16C_50");
    EXPECT_EQ(got, (std::vector<ids::Callname>{{1, U"Enfield"}}));
    EXPECT_EQ(ids::observed_callnames(*doc, ref("blue", 2), U"FA-18C_hornet"),
              (std::vector<ids::Callname>{{4, U"Hawg"}}));
    // Russia holds a readable Enfield11 table of this very type and still yields nothing, since
    // its callsigns are allocated as numbers.
    EXPECT_TRUE(ids::observed_callnames(*doc, ref("red", 0), U"F-16C_50").empty());
    // As in allocation, an absent country needs a name. With one the result is empty, and without
    // one the request is refused.
    EXPECT_TRUE(ids::observed_callnames(*doc, ref("neutrals", 80, "Canada"), U"F-16C_50").empty());
    EXPECT_EQ(refusal([&] { ids::observed_callnames(*doc, ref("blue", 9), U"F-16C_50"); }),
              "Country 9 is not in the mission; give CountryRef a name to allocate for a new country");
}

// A readable table has whole numbers of at least 1 at positions 1, 2 and 3 and a text name.
// Anything else gives an empty result and not a refusal.
TEST(AircraftIds, WesternTableReading) {
    struct Case {
        std::u32string_view literal;
        bool reads;
    };
    // Positional items fill the same keys as [1], [2] and [3], and extra fields are ignored. 1.0
    // and 1e300 pass as whole numbers, but the text '1' is not converted.
    const Case cases[] = {
        {U"{ [1] = 1, [2] = 1, [3] = 1, name = 'Enfield11' }", true},
        {U"{ 1, 2, 3, name = 'x', extra = true }", true},
        {U"{ [1] = 1.0, [2] = 1e300, [3] = 4, ['name'] = 'x' }", true},
        {U"{ [1] = 1, [2] = 1, name = 'Enfield11' }", false},
        {U"{ [1] = 0, [2] = 1, [3] = 1, name = 'x' }", false},
        {U"{ [1] = 1, [2] = 1.5, [3] = 1, name = 'x' }", false},
        {U"{ [1] = '1', [2] = 1, [3] = 1, name = 'x' }", false},
        {U"{ [1] = 1, [2] = 1, [3] = 1, name = 5 }", false},
        {U"'Enfield11'", false},
        {U"11", false},
    };
    for (const auto& c : cases) {
        auto f = lua::parse_fragment(Text(c.literal));
        EXPECT_EQ(ids::western_table(&f.node()).has_value(), c.reads) << U8(Text(c.literal));
    }
    auto f = lua::parse_fragment(U"{ [1] = 2, [2] = 3, [3] = 4, name = 'Springfield34' }");
    // The fields are set in the order name, callname index, flight, element, so the digits 34 in
    // the name match the last two values.
    EXPECT_EQ(ids::western_table(&f.node()), (ids::WesternCallsign{U"Springfield34", 2, 3, 4}));
    EXPECT_FALSE(ids::western_table(nullptr));
}

// The group moves as one to the lowest flight in which the names it needs are free. Callname,
// index and element stay, and only the flight changes.
TEST(AircraftIds, WesternRenumbering) {
    using W = ids::WesternCallsign;
    using Ws = std::vector<W>;
    struct Case {
        Ws tables;
        std::set<Text> used;
        std::optional<Ws> result;
    };
    // In the first row flight 1 is taken, and flight 2 fails because of Enfield21 alone although
    // Enfield22 is free, so both aircraft go to flight 3. The rows without a result have a name
    // that does not end in its own flight and element, a name with nothing before those digits, or
    // no tables. One such name, like Odd99, spoils the whole group.
    const Case cases[] = {
        {{{U"Enfield11", 1, 1, 1}, {U"Enfield12", 1, 1, 2}},
         {U"Enfield11", U"Enfield12", U"Enfield21"},
         Ws{{U"Enfield31", 1, 3, 1}, {U"Enfield32", 1, 3, 2}}},
        {{{U"Enfield11", 1, 1, 1}}, {}, Ws{{U"Enfield11", 1, 1, 1}}},
        // The first-element name must be free too.
        {{{U"Enfield12", 1, 1, 2}}, {U"Enfield11"}, Ws{{U"Enfield22", 1, 2, 2}}},
        // Mixed callnames keep their own index and element.
        {{{U"Uzi11", 3, 1, 1}, {U"Colt12", 4, 1, 2}},
         {U"Colt12"},
         Ws{{U"Uzi21", 3, 2, 1}, {U"Colt22", 4, 2, 2}}},
        {{{U"Enfield", 1, 1, 1}}, {}, std::nullopt},
        {{{U"11", 1, 1, 1}}, {}, std::nullopt},
        {{{U"Enfield11", 1, 1, 1}, {U"Odd99", 1, 1, 2}}, {}, std::nullopt},
        {{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing the optionals covers both outcomes, because an unset result equals only an
        // unset expectation.
        EXPECT_EQ(ids::reallocate_western(c.tables, c.used), c.result);
    }
}

// The four units mix readable tables, a table whose name is a number and a plain text, to show
// which of them add to the used names and onboard texts.
TEST(AircraftIds, WesternNamesAndAirState) {
    auto doc = mission({country(2, "USA",
                                {"callsign = { [1] = 1, [2] = 1, [3] = 1, name = 'Enfield11' }, onboard_num = '010'",
                                 "callsign = { name = 5 }, onboard_num = 11", "callsign = 'Text'",
                                 "callsign = { [1] = 1, [2] = 2, [3] = 1, name = 'Odd' }, onboard_num = '012'"})});
    const auto* usa = doc->lookup({U"coalition", U"blue", U"country", 1})->as<lua::LuaTable>();
    // Odd counts although it does not end in 21, because a name in use blocks others whatever its
    // form. The plain 'Text' callsign is not among the names.
    EXPECT_EQ(ids::western_names(*usa), (std::set<Text>{U"Enfield11", U"Odd"}));
    const ids::AirState state = ids::_air_state(*usa, false);
    // The onboard number 11 is a Lua number and not a text, so it is left out.
    EXPECT_EQ(state.onboard_texts, (std::set<Text>{U"010", U"012"}));
    // With false the scan collects no callsign numbers, yet it still gathers the onboard texts.
    EXPECT_TRUE(state.callsign_numbers.empty());

    auto red = mission({}, {country(0, "Russia", {"callsign = 105", "callsign = '007'", "callsign = 'x'"})});
    const auto* russia = red->lookup({U"coalition", U"red", U"country", 1})->as<lua::LuaTable>();
    const ids::AirState eastern = ids::_air_state(*russia, true);
    // The numbers keep the order of the units: 105 first, then '007' read as 7. The text 'x' adds
    // nothing. The size must hold before the elements are indexed.
    ASSERT_EQ(eastern.callsign_numbers.size(), 2u);
    EXPECT_EQ(eastern.callsign_numbers[0], 105);
    EXPECT_EQ(eastern.callsign_numbers[1], 7);
    // The unit list still includes the aircraft whose callsign gave no number.
    EXPECT_EQ(ids::_aircraft_units(*russia).size(), 3u);
}
