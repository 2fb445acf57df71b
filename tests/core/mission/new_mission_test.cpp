// The new-mission builder: the ordered validation of a mission spec with
// its refusal texts, the six generated members and their layout, the
// self-check, and the candidate read back by the archive reader and opened
// in the editor.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/mission/new_mission.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace new_mission_test {

namespace {

using namespace quorvane;
using namespace quorvane::new_mission;

using quorvane_test::refusal;
using quorvane_test::T;

// Number has three forms, and the validator treats them differently. A seventh decimal place is
// refused in a decimal such as 1.1234567 but accepted in the same value as a float, and
// cloud_base_m takes the integer 300 while refusing 300.0 as decimal or float. Each case therefore
// has to pick its helper on purpose.
Number N(long v) { return Number(mpz_class(v)); }
Number F(double v) { return Number(v); }
// The parse result is dereferenced unchecked, so pass only well-formed decimal text. Unlike a
// float, the decimal carries its written places and exponent into validation, which is why "0E+10"
// can be refused although its value is zero.
Number D(std::string_view s) { return Number(*decimal::Decimal::parse(s)); }

// Speed is a Number and may be fractional, while direction is a whole number of its own type. That
// is why the table can set a speed of 100.5 but only integer directions.
WindLayer wind(long speed, long direction) { return WindLayer{N(speed), mpz_class(direction)}; }

// The valid spec that the tests in this file start from. The table changes a copy and expects one
// exact refusal, so a value here that stopped being valid would put its own refusal in place of
// the expected ones. Later tests also compare the generated text with these literals, so a change
// here has to be carried over to them.
NewMissionSpec base() {
    NewMissionSpec s;
    s.theatre_id = U"Caucasus";
    s.date = {2024, 6, 1};
    s.start_seconds = 43200;
    // The sides are red, blue, neutrals. Red holds ID 0, the lowest one accepted, and neutrals
    // stay empty so that the layout test sees an empty list next to a filled one.
    s.coalition_country_ids = {{0}, {2, 80}, {}};
    // Red uses integers, blue mixes a decimal with a trailing zero and a whole float, and neutrals
    // use negative zero as decimal and as float. The blue and neutral pairs are searched for in
    // the mission text by MembersAndLayout.
    s.bullseyes = {{N(-100), N(200)}, {D("12.50"), F(5.0)}, {D("-0.0"), F(-0.0)}};
    s.map_view = {N(0), N(0), N(100000)};
    s.weather.temperature_c = N(15);
    s.weather.qnh_mmhg = N(760);
    s.weather.visibility_m = N(80000);
    s.weather.wind_at_ground = wind(0, 0);
    s.weather.wind_at_2000 = wind(5, 90);
    s.weather.wind_at_8000 = wind(20, 270);
    // 300 is the lowest accepted cloud base, so the table can show the edge with 299.
    s.weather.cloud_base_m = N(300);
    s.weather.cloud_thickness_m = N(200);
    s.weather.cloud_density = 0;
    s.weather.precipitation = 0;
    s.weather.ground_turbulence = N(0);
    // Dust and its density are checked as a pair: off requires 0, on requires 300 to 20000.
    // Changing just one of these two lines makes the base spec invalid.
    s.weather.enable_dust = false;
    s.weather.dust_density = N(0);
    // The order is description, red task, blue task, neutral task, sortie, the same order in which
    // the dictionary keys are numbered 1 to 5. The five texts differ so that a swapped field shows
    // up when they are read back.
    s.briefings = {U"Situation", U"Red task", U"Blue task", U"Neutral task", U"Op Test"};
    s.warehouse_policy = Text(WAREHOUSE_POLICY_EMPTY);
    return s;
}

// Runs validation alone, without building anything, and gives back the refusal text, or "<no
// refusal>" when the spec is accepted.
std::string refused(const NewMissionSpec& spec) {
    return refusal<NewMissionError>([&] { validate_new_mission_spec(spec); });
}

// Consecutive IDs starting at from: ids(100, 257) gives 100 to 356. Starting at 100 keeps clear of
// the 0 in the base spec's red list, so the size of the list is the only thing under test and no
// duplicate can interfere.
std::vector<Integer> ids(long from, std::size_t count) {
    std::vector<Integer> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(from + static_cast<long>(i));
    return out;
}

// Each case applies one change to a fresh base spec and compares the whole refusal text. Limits
// are mostly tested in pairs, the last accepted value and the first refused one, such as 256 and
// 257 IDs or a sortie of 200 and 201 characters.
TEST(NewMissionValidation, Table) {
    struct Case {
        std::string name;
        std::function<void(NewMissionSpec&)> change;
        std::string refusal;  // empty: accepted
    };
    const std::string ok;
    // Some cases break two rules at once to fix the order of the checks. 10000000.0000001 is out
    // of range and also has seven decimal places, and the range refusal must win. Reordering
    // checks in the validator changes which text comes out and fails these cases.
    const std::vector<Case> cases = {
        {"valid", [](NewMissionSpec&) {}, ok},
        {"profile", [](NewMissionSpec& s) { s.schema_profile = U"dcs-2.9"; },
         "schema_profile: only 'dcs-2.9.30.28536/mission-version-23' is supported"},
        {"profile before theatre",
         [](NewMissionSpec& s) {
             // Both fields are invalid here, and only the profile may be reported.
             s.schema_profile = U"x";
             s.theatre_id = U"1";
         },
         "schema_profile: only 'dcs-2.9.30.28536/mission-version-23' is supported"},
        {"warehouses", [](NewMissionSpec& s) { s.warehouse_policy = U"verified_local_airport_catalog"; },
         "warehouse_policy: only 'empty_candidate' is offered in this stage; verified_local_airport_catalog is not "
         "available yet"},
        {"theatre digit", [](NewMissionSpec& s) { s.theatre_id = U"1Caucasus"; },
         "theatre_id: must match [A-Za-z][A-Za-z0-9_]{0,63}; this is a syntactic check, not terrain catalogue "
         "validation"},
        {"theatre 65", [](NewMissionSpec& s) { s.theatre_id = Text(65, U'a'); },
         "theatre_id: must match [A-Za-z][A-Za-z0-9_]{0,63}; this is a syntactic check, not terrain catalogue "
         "validation"},
        {"theatre non-ASCII", [](NewMissionSpec& s) { s.theatre_id = U"Cauc\u00e4sus"; },
         "theatre_id: must match [A-Za-z][A-Za-z0-9_]{0,63}; this is a syntactic check, not terrain catalogue "
         "validation"},
        {"theatre 64", [](NewMissionSpec& s) { s.theatre_id = Text(U"A_9") + Text(61, U'b'); }, ok},
        {"29 Feb 2023", [](NewMissionSpec& s) { s.date = {2023, 2, 29}; },
         "date: year, month and day must form a real Gregorian calendar date"},
        {"29 Feb 2024", [](NewMissionSpec& s) { s.date = {2024, 2, 29}; }, ok},
        {"29 Feb 2100", [](NewMissionSpec& s) { s.date = {2100, 2, 29}; },
         "date: year, month and day must form a real Gregorian calendar date"},
        {"31 April", [](NewMissionSpec& s) { s.date = {2024, 4, 31}; },
         "date: year, month and day must form a real Gregorian calendar date"},
        {"day 32", [](NewMissionSpec& s) { s.date = {2024, 1, 32}; }, "date.day: application range is 1 to 31"},
        {"month 13", [](NewMissionSpec& s) { s.date = {2024, 13, 1}; }, "date.month: application range is 1 to 12"},
        {"year 1899", [](NewMissionSpec& s) { s.date = {1899, 1, 1}; },
         "date.year: application range is 1900 to 2100"},
        {"huge year", [](NewMissionSpec& s) { s.date.year = mpz_class("100000000000000000000000"); },
         "date.year: application range is 1900 to 2100"},
        {"start 86400", [](NewMissionSpec& s) { s.start_seconds = 86400; },
         "start_seconds: application range is 0 to 86399"},
        {"start -1", [](NewMissionSpec& s) { s.start_seconds = -1; },
         "start_seconds: application range is 0 to 86399"},
        {"country twice",
         [](NewMissionSpec& s) {
             // Blue is emptied because the base spec already has 2 there, and the duplicate would
             // then be reported between red and blue. With blue empty, 7 passes and the second
             // neutral ID is the one that collides with red.
             s.coalition_country_ids.red = {2};
             s.coalition_country_ids.blue = {};
             s.coalition_country_ids.neutrals = {7, 2};
         },
         "coalition_country_ids: country ID 2 is assigned to red and again to neutrals; each ID may appear once "
         "across all sides"},
        {"country twice on one side", [](NewMissionSpec& s) { s.coalition_country_ids.blue = {5, 5}; },
         "coalition_country_ids: country ID 5 is assigned to blue and again to blue; each ID may appear once across "
         "all sides"},
        {"257 IDs", [](NewMissionSpec& s) { s.coalition_country_ids.blue = ids(100, 257); },
         "coalition_country_ids.blue: at most 256 country IDs"},
        {"256 IDs", [](NewMissionSpec& s) { s.coalition_country_ids.blue = ids(100, 256); }, ok},
        {"empty sides", [](NewMissionSpec& s) { s.coalition_country_ids = {}; }, ok},
        {"country range", [](NewMissionSpec& s) { s.coalition_country_ids.neutrals = {1, 65536}; },
         "coalition_country_ids.neutrals[1]: application range is 0 to 65535"},
        {"zoom 0", [](NewMissionSpec& s) { s.map_view.zoom = N(0); },
         "map_view.zoom: application range is greater than 0 and at most 10000000"},
        {"zoom top", [](NewMissionSpec& s) { s.map_view.zoom = N(10000000); }, ok},
        {"zoom tiny float", [](NewMissionSpec& s) { s.map_view.zoom = F(1e-300); }, ok},
        {"zoom NaN", [](NewMissionSpec& s) { s.map_view.zoom = F(std::nan("")); }, "map_view.zoom: must be finite"},
        {"centre inf", [](NewMissionSpec& s) { s.map_view.center_y = F(INFINITY); },
         "map_view.center_y: must be finite"},
        {"decimal places", [](NewMissionSpec& s) { s.bullseyes.red.x = D("1.1234567"); },
         "bullseyes.red.x: Decimal input must use at most 6 decimal places and a bounded exponent"},
        {"float places", [](NewMissionSpec& s) { s.bullseyes.red.x = F(1.1234567); }, ok},
        {"zero exponent 10", [](NewMissionSpec& s) { s.bullseyes.neutrals.y = D("0E+10"); },
         "bullseyes.neutrals.y: Decimal input must use at most 6 decimal places and a bounded exponent"},
        {"range before exponent", [](NewMissionSpec& s) { s.bullseyes.blue.y = D("10000000.0000001"); },
         "bullseyes.blue.y: application range is -10000000 to 10000000"},
        {"cloud base decimal", [](NewMissionSpec& s) { s.weather.cloud_base_m = D("300.0"); },
         "weather.cloud_base_m: expected a whole number (int); booleans, floats and text are refused"},
        {"cloud base float", [](NewMissionSpec& s) { s.weather.cloud_base_m = F(300.0); },
         "weather.cloud_base_m: expected a whole number (int); booleans, floats and text are refused"},
        {"cloud base 299", [](NewMissionSpec& s) { s.weather.cloud_base_m = N(299); },
         "weather.cloud_base_m: application range is 300 to 5000"},
        {"temperature", [](NewMissionSpec& s) { s.weather.temperature_c = D("50.5"); },
         "weather.temperature_c: application range is -50 to 50"},
        {"turbulence", [](NewMissionSpec& s) { s.weather.ground_turbulence = N(61); },
         "weather.ground_turbulence: application range is 0 to 60"},
        {"density", [](NewMissionSpec& s) { s.weather.cloud_density = 11; },
         "weather.cloud_density: application range is 0 to 10"},
        {"wind speed", [](NewMissionSpec& s) { s.weather.wind_at_2000.speed = F(100.5); },
         "weather.wind_at_2000.speed: application range is 0 to 100"},
        {"wind direction", [](NewMissionSpec& s) { s.weather.wind_at_8000.direction = 360; },
         "weather.wind_at_8000.direction: application range is 0 to 359"},
        {"dust on at 0", [](NewMissionSpec& s) { s.weather.enable_dust = true; },
         "weather.dust_density: with dust on, the application range is 300 to 20000 (me_weather.lua:1156-1157)"},
        {"dust off at 300", [](NewMissionSpec& s) { s.weather.dust_density = N(300); },
         "weather.dust_density: must be 0 while dust is off (me_weather.lua:1152-1155)"},
        {"dust on at 300",
         [](NewMissionSpec& s) {
             // Both fields must change together, since the base density of 0 is refused once dust
             // is on. 300 is the lowest density accepted with dust on.
             s.weather.enable_dust = true;
             s.weather.dust_density = N(300);
         },
         ok},
        {"rain below zero",
         [](NewMissionSpec& s) {
             // Density 5 is the same in this and the next two cases, so temperature decides: -0.5
             // refuses precipitation 1 and exactly 0 accepts it.
             s.weather.precipitation = 1;
             s.weather.cloud_density = 5;
             s.weather.temperature_c = D("-0.5");
         },
         "weather.precipitation: not allowed for this cloud density and temperature (me_weather.lua:243-271)"},
        {"rain at zero",
         [](NewMissionSpec& s) {
             // The float zero must pass, which places the limit for precipitation 1 at zero itself
             // and not above it.
             s.weather.precipitation = 1;
             s.weather.cloud_density = 5;
             s.weather.temperature_c = F(0.0);
         },
         ok},
        {"snow at zero",
         [](NewMissionSpec& s) {
             // At zero precipitation 3 is accepted as well as 1, so the two permitted temperature
             // ranges meet at 0 and include it.
             s.weather.precipitation = 3;
             s.weather.cloud_density = 5;
             s.weather.temperature_c = N(0);
         },
         ok},
        {"thunderstorm at 8",
         [](NewMissionSpec& s) {
             // The temperature stays at the base value of 15. The refusal is the same text as for
             // rain below zero, because the message covers density and temperature together.
             s.weather.precipitation = 2;
             s.weather.cloud_density = 8;
         },
         "weather.precipitation: not allowed for this cloud density and temperature (me_weather.lua:243-271)"},
        {"sortie 201", [](NewMissionSpec& s) { s.briefings.sortie = Text(201, U'x'); },
         "briefings.sortie: at most 200 characters"},
        {"sortie 200", [](NewMissionSpec& s) { s.briefings.sortie = Text(200, U'x'); }, ok},
        {"sortie line feed", [](NewMissionSpec& s) { s.briefings.sortie = U"a\nb"; },
         "briefings.sortie: control characters are not permitted (single line)"},
        {"description tabs", [](NewMissionSpec& s) { s.briefings.description_text = U"a\tb\nc\n"; }, ok},
        {"description CR", [](NewMissionSpec& s) { s.briefings.description_text = U"a\r\nb"; },
         "briefings.description_text: control characters are not permitted (newline and tab are allowed)"},
        {"task too long", [](NewMissionSpec& s) { s.briefings.neutrals_task = Text(20001, U'x'); },
         "briefings.neutrals_task: at most 20000 characters"},
        {"surrogate", [](NewMissionSpec& s) { s.briefings.blue_task = Text{U'a', char32_t(0xDC80)}; },
         "briefings.blue_task: text contains invalid surrogate characters"},
        {"dictionary prefix", [](NewMissionSpec& s) { s.briefings.red_task = U"DictKey_x"; },
         "briefings.red_task: text must not begin with DictKey_"},
        {"prefix later", [](NewMissionSpec& s) { s.briefings.red_task = U"see DictKey_x"; }, ok},
        {"red before blue",
         [](NewMissionSpec& s) {
             // Blue is assigned first on purpose: the refusal must follow the validator's own
             // field order, which reaches red before blue, and not the order of assignment.
             s.briefings.blue_task = U"DictKey_b";
             s.briefings.red_task = U"DictKey_r";
         },
         "briefings.red_task: text must not begin with DictKey_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spec for each case keeps one case's change from leaking into the next.
        NewMissionSpec spec = base();
        c.change(spec);
        // Kept to show that validation leaves the caller's spec as it was, whether it accepts or
        // refuses.
        const NewMissionSpec before = spec;
        // An empty expectation is turned into the marker the fixture returns when nothing was
        // thrown, so accepted and refused cases share one comparison.
        EXPECT_EQ(refused(spec), c.refusal.empty() ? "<no refusal>" : c.refusal);
        // (NaN compares unequal to itself.)
        if (c.name != "zoom NaN") {
            EXPECT_TRUE(spec == before);
        }
    }
}

// Validation returns a spec equal to its input, so values are not normalised on the way: 12.50 and
// negative zero change their form only when the mission text is written. The candidate keeps an
// equal spec as well.
TEST(NewMissionValidation, ValidatedCopyEqualsTheInput) {
    const NewMissionSpec spec = base();
    EXPECT_TRUE(validate_new_mission_spec(spec) == spec);
    EXPECT_TRUE(build_new_mission(spec).spec == spec);
    // Its refusal is a value error, not an editor refusal.
    NewMissionSpec bad = base();
    // One past the last second of a day, 86399.
    bad.start_seconds = 86400;
    // The text matches the one the table expects from validate_new_mission_spec, so a builder call
    // on an invalid spec is refused in the same words and yields no candidate.
    EXPECT_EQ(refusal<ValueError>([&] { build_new_mission(bad); }), "start_seconds: application range is 0 to 86399");
}

// Compares exact bytes, including indentation and key order, so a purely cosmetic change to the
// writer fails here too. The later part parses the mission text and checks values independently of
// layout.
TEST(NewMissionBuild, MembersAndLayout) {
    const NewMissionCandidate c = build_new_mission(base());
    // The order counts as well as the names: the archive test below compares archive members with
    // the candidate's members by index.
    EXPECT_EQ(c.member_names(), (std::vector<Text>{U"mission", U"options", U"warehouses", U"theatre",
                                                   U"l10n/DEFAULT/dictionary", U"l10n/DEFAULT/mapResource"}));
    EXPECT_EQ(c.mission_version(), 23);
    // There are five briefing keys with the numbers 1 to 5, so the highest is 5. The same number
    // must stand as maxDictId in the mission text, which is checked further down.
    EXPECT_EQ(c.max_dict_id, 5);
    EXPECT_EQ(c.member_bytes(U"options"), "options = {}\n");
    // The theatre member is the bare ID, with no Lua assignment around it and no line feed at the
    // end, unlike the other members.
    EXPECT_EQ(c.member_bytes(U"theatre"), "Caucasus");
    EXPECT_EQ(c.member_text(U"theatre"), U"Caucasus");
    EXPECT_EQ(c.member_bytes(U"l10n/DEFAULT/mapResource"), "mapResource = {}\n");
    EXPECT_EQ(c.member_bytes(U"warehouses"),
              "warehouses = {\n    [\"airports\"] = {},\n    [\"warehouses\"] = {},\n}\n");
    // Member names match exactly. An unknown name is refused and does not yield empty bytes.
    EXPECT_EQ(refusal<NewMissionError>([&] { c.member_bytes(U"mission.lua"); }),
              "'mission.lua' is not one of the six candidate members");

    // The map is keyed by the mission's field names, such as descriptionRedTask, and not by the
    // names of the Briefings members, such as red_task.
    const auto keys = c.briefing_key_map();
    EXPECT_EQ(keys.at(U"descriptionText"), U"DictKey_descriptionText_1");
    EXPECT_EQ(keys.at(U"descriptionRedTask"), U"DictKey_descriptionRedTask_2");
    EXPECT_EQ(keys.at(U"descriptionBlueTask"), U"DictKey_descriptionBlueTask_3");
    EXPECT_EQ(keys.at(U"descriptionNeutralsTask"), U"DictKey_descriptionNeutralsTask_4");
    EXPECT_EQ(keys.at(U"sortie"), U"DictKey_sortie_5");

    const std::string mission = c.member_bytes(U"mission");
    // Fixes the opening of the file from the root name to requiredModules. On failure only the
    // first 400 characters are printed.
    EXPECT_TRUE(mission.starts_with(
        "mission = {\n    [\"version\"] = 23,\n    [\"theatre\"] = \"Caucasus\",\n    [\"date\"] = {\n"
        "        [\"Year\"] = 2024,\n        [\"Month\"] = 6,\n        [\"Day\"] = 1,\n    },\n"
        "    [\"start_time\"] = 43200,\n    [\"currentKey\"] = 7,\n    [\"maxDictId\"] = 5,\n"
        "    [\"requiredModules\"] = {},\n"))
        << mission.substr(0, 400);
    // The text ends in one closing brace and a line feed. Together with the next check, lines end
    // in a line feed alone on every platform.
    EXPECT_TRUE(mission.ends_with("\n}\n"));
    EXPECT_EQ(mission.find('\r'), std::string::npos);
    // Country lists: empty as {}, the blue 2 and 80 over four lines.
    EXPECT_NE(mission.find("        [\"blue\"] = {\n            [1] = 2,\n            [2] = 80,\n        },\n"
                           "        [\"neutrals\"] = {},\n"),
              std::string::npos);
    // Numbers: the decimal 12.50 as 12.5, the float 5.0 as 5, -0.0 as 0.
    EXPECT_NE(mission.find("[\"bullseye\"] = {\n                [\"x\"] = 12.5,\n                [\"y\"] = 5,\n"),
              std::string::npos);
    // The neutral pair: the sign must be gone from the decimal and from the float alike.
    EXPECT_NE(mission.find("[\"bullseye\"] = {\n                [\"x\"] = 0,\n                [\"y\"] = 0,\n"),
              std::string::npos);
    EXPECT_NE(mission.find("    [\"sortie\"] = \"DictKey_sortie_5\",\n"), std::string::npos);

    // From here on the text is read back through the Lua parser, which also shows that the
    // generated mission is valid input for it.
    const auto doc = lua::parse_document(c.mission_text(), "mission");
    const lua::LuaTable& root = doc->root();
    // The parsed table keeps its entries in file order, so this compares position as well as
    // presence. A new top-level key in the writer has to be added here at the same place.
    const std::vector<std::u32string_view> order = {
        U"version", U"theatre", U"date", U"start_time", U"currentKey", U"maxDictId", U"requiredModules",
        U"coalitions", U"coalition", U"weather", U"map", U"descriptionText", U"descriptionRedTask",
        U"descriptionBlueTask", U"descriptionNeutralsTask", U"sortie", U"pictureFileNameR", U"pictureFileNameB",
        U"pictureFileNameN", U"pictureFileNameServer", U"failures", U"goals", U"trigrules", U"forcedOptions",
        U"triggers", U"trig", U"result", U"groundControl"};
    // The sizes must match before the loop, which indexes the parsed entries by the length of the
    // expected list.
    ASSERT_EQ(root.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(root.entries[i].key.text, order[i]);
    EXPECT_EQ(doc->lookup({U"weather", U"atmosphere_type"})->as<lua::LuaNumber>()->value, 0);
    // 270 is the direction given for wind_at_8000 in the base spec, written without any
    // conversion.
    EXPECT_EQ(doc->lookup({U"weather", U"wind", U"at8000", U"dir"})->as<lua::LuaNumber>()->value, 270);
    EXPECT_EQ(doc->lookup({U"weather", U"clouds", U"iprecptns"})->as<lua::LuaNumber>()->value, 0);
    EXPECT_FALSE(doc->lookup({U"weather", U"enable_dust"})->as<lua::LuaBoolean>()->value);
    EXPECT_EQ(doc->lookup({U"coalition", U"red", U"name"})->as<lua::LuaString>()->value, U"red");
    EXPECT_EQ(doc->lookup({U"result", U"total"})->as<lua::LuaNumber>()->value, 0);
    EXPECT_FALSE(doc->lookup({U"groundControl", U"isPilotControlVehicles"})->as<lua::LuaBoolean>()->value);
    // A mission without triggers still gets a trig table with its eight entries, not an empty one.
    EXPECT_EQ(doc->lookup({U"trig"})->as<lua::LuaTable>()->size(), 8u);
}

TEST(NewMissionBuild, BriefingTextsReadBackUnchanged) {
    NewMissionSpec spec = base();
    // Quotes, a line feed, a tab and a backslash need escaping in a Lua string, while the other
    // scripts must come through as plain characters. The sortie below has no line feed because
    // validation refuses control characters there.
    spec.briefings.description_text = U"Line \"one\"\n\tsecond \\ line — Überflug 夜間飛行 'quoted'";
    spec.briefings.sortie = U"Ночной полет";
    const NewMissionCandidate c = build_new_mission(spec);
    const std::string& bytes = c.member_bytes(U"l10n/DEFAULT/dictionary");
    EXPECT_NE(bytes.find("Ночной полет"), std::string::npos);  // UTF-8, not escaped
    const auto dictionary = lua::parse_document(c.member_text(U"l10n/DEFAULT/dictionary"), "dictionary");
    EXPECT_EQ(dictionary->root().size(), 5u);
    EXPECT_EQ(dictionary->lookup({U"DictKey_descriptionText_1"})->as<lua::LuaString>()->value,
              spec.briefings.description_text);
    EXPECT_EQ(dictionary->lookup({U"DictKey_sortie_5"})->as<lua::LuaString>()->value, spec.briefings.sortie);
    // The dictionary keeps the key numbering as its order, so the second entry is the red task.
    EXPECT_EQ(dictionary->root().entries[1].key.text, U"DictKey_descriptionRedTask_2");
}

// Two separate builds must agree byte for byte, so nothing that varies between runs, such as the
// current time, may enter the archive. The changed start time then shows that the comparison does
// notice a difference.
TEST(NewMissionBuild, SameSpecSameBytes) {
    const std::string a = build_new_mission(base()).to_miz_bytes();
    const std::string b = build_new_mission(base()).to_miz_bytes();
    EXPECT_TRUE(a == b);
    NewMissionSpec other = base();
    other.start_seconds = 1;
    EXPECT_FALSE(build_new_mission(other).to_miz_bytes() == a);
}

TEST(NewMissionBuild, ArchiveOpensInTheEditor) {
    const NewMissionCandidate c = build_new_mission(base());
    const auto archive = c.to_archive();
    // A fatal check, because the loop below reads six members by index.
    ASSERT_EQ(archive->members().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const archive::ArchiveMember& m = archive->members()[i];
        EXPECT_EQ(m.name, c.members[i].first);
        EXPECT_TRUE(m.data == c.members[i].second);
        // In the ZIP format method 0 means stored, so the members are not compressed.
        EXPECT_EQ(m.compress_type, 0);
    }
    EXPECT_EQ(archive->comment(), "");
    // The archive was built in memory and has no file behind it.
    EXPECT_FALSE(archive->source_path().has_value());

    editor::Editor ed(archive);
    // An opened candidate has to look untouched: no groups or zones, nothing to undo and no
    // unsaved change.
    EXPECT_TRUE(ed.groups().empty());
    EXPECT_FALSE(ed.can_undo());
    EXPECT_FALSE(ed.dirty());
    EXPECT_TRUE(zones::describe_zones(ed).empty());
    EXPECT_EQ(ed.document()->root_name(), "mission");

    // The briefing reads through the new dictionary and can be edited.
    const auto fields = localization::describe_localization(ed);
    ASSERT_EQ(fields.size(), 5u);
    for (const auto& f : fields) {
        EXPECT_EQ(f.source, localization::FieldSource::dictionary) << f.field;
        EXPECT_TRUE(f.editable()) << f.read_only_reason;
    }
    // This list has its own order: the red task is at index 2 here, although it is the second
    // briefing text and its key ends in 2. The sortie is last in both.
    EXPECT_EQ(fields[4].value, U"Op Test");
    EXPECT_EQ(fields[2].value, U"Red task");
    EXPECT_EQ(localization::available_locales(ed), std::vector<std::string>{"DEFAULT"});
    EXPECT_TRUE(localization::apply_briefing(ed, {{"sortie", U"Renamed"}}));
    // The fields are described again from the editor, since the list taken earlier still holds the
    // old value.
    EXPECT_EQ(localization::describe_localization(ed)[4].value, U"Renamed");
}

// Hands members to the check directly. The unaltered set passes first, so each later refusal comes
// from the single change made in that step.
TEST(NewMissionBuild, SelfCheckRefusesMembersThatDoNotReadBack) {
    const NewMissionCandidate c = build_new_mission(base());
    std::vector<std::pair<Text, Text>> members;
    // The theatre member is not passed in; its text is a bare ID and not a Lua assignment.
    for (std::u32string_view name :
         {U"mission", U"options", U"warehouses", U"l10n/DEFAULT/dictionary", U"l10n/DEFAULT/mapResource"})
        members.emplace_back(Text(name), c.member_text(name));
    detail::_self_check(members, c.briefing_keys, c.spec.briefings);  // accepted as built

    // Returns a copy with one member's text replaced, leaving the good set intact for the next
    // step. The name must match exactly, otherwise the copy stays unchanged and the expected
    // refusal never comes.
    auto with = [&](std::u32string_view name, Text text) {
        auto copy = members;
        for (auto& m : copy) {
            if (m.first == name) m.second = std::move(text);
        }
        return copy;
    };
    // A function call is not data. Only the start of the message is compared, because the parser's
    // own explanation follows it.
    EXPECT_TRUE(refusal<NewMissionError>([&] {
                    detail::_self_check(with(U"options", U"options = { x = f() }"), c.briefing_keys,
                                        c.spec.briefings);
                }).starts_with("internal error: generated options is not data-only: "));
    // An empty dictionary is still valid data, so it gets past the parsing step and fails when the
    // first key, descriptionText, is looked up.
    EXPECT_EQ(refusal<NewMissionError>([&] {
                  detail::_self_check(with(U"l10n/DEFAULT/dictionary", U"dictionary = {}"), c.briefing_keys,
                                      c.spec.briefings);
              }),
              "internal error: descriptionText does not resolve through DictKey_descriptionText_1");
    // Here the members stay as built and the expected briefings change. The other four texts still
    // agree, so only the sortie is reported.
    Briefings other = c.spec.briefings;
    other.sortie = U"different";
    EXPECT_EQ(refusal<NewMissionError>([&] { detail::_self_check(members, c.briefing_keys, other); }),
              "internal error: sortie does not resolve through DictKey_sortie_5");
    Text mission = c.mission_text();
    // The 18 characters replaced are exactly the searched text, up to and including the opening
    // brace. The old table body moves under the key x, so the braces still balance and the text
    // still parses, while coalitions has become a number.
    mission.replace(mission.find(U"[\"coalitions\"] = {"), 18, U"[\"coalitions\"] = 0, [\"x\"] = {");
    // Because the altered mission is well-formed Lua, the refusal has to come from the check on
    // structure and not from the parser.
    EXPECT_EQ(refusal<NewMissionError>([&] {
                  detail::_self_check(with(U"mission", mission), c.briefing_keys, c.spec.briefings);
              }),
              "internal error: dictionary keys or coalitions table malformed");
}

}  // namespace

}  // namespace new_mission_test
