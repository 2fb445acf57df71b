// The placement form: its text tables, the country and type choices, every
// field parser with its edge cases, and the conversion of the whole form in
// its fixed order.
#include "quorvane/core/models/placement_dialog_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_dialog_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement_dialog;
using placement_dialog::text;
using quorvane_test::T;

catalog::MissionUnitType type(std::string_view name, std::string_view category) {
    catalog::MissionUnitType out;
    out.type_name = T(name);
    out.category = std::string(category);
    return out;
}

// Blue USA (2), a second entry for 2 under another name, an unnamed 81, a
// country without an ID; T-72B vehicles, a PERRY ship, a Tank static and
// F-16C_50 planes.
catalog::MissionTypes mission() {
    catalog::MissionTypes types;
    types.countries.push_back({T("blue"), 2, T("USA"), {"vehicle"}});
    types.countries.push_back({T("red"), std::nullopt, T("Nowhere"), {}});
    types.countries.push_back({T("red"), 2, T("Second"), {}});
    types.countries.push_back({T("neutrals"), 81, std::nullopt, {}});
    types.countries.push_back({T("red"), 0, T("Russia"), {}});
    // Within plane and vehicle the names stand out of alphabetical order, so the sorted lists
    // expected below prove a sort rather than the order of insertion.
    types.types = {type("F-16C_50", "plane"), type("A-10C", "plane"), type("PERRY", "ship"),
                   type("Tank", "static"), type("T-72B", "vehicle"), type("M-1 Abrams", "vehicle")};
    return types;
}

// Gives the field and code of a FormError joined by a slash, so one string checks both.
// "<accepted>" holds no slash and cannot be mistaken for a refusal; other exceptions pass through.
std::string form_code(const std::function<void()>& f) {
    try {
        f();
    } catch (const FormError& e) {
        return e.field() + "/" + e.code();
    }
    return "<accepted>";
}

TEST(PlacementTexts, TablesHoldEveryKeyInBothLanguages) {
    EXPECT_EQ(TEXT.size(), 88u);
    EXPECT_EQ(FORM_MESSAGES.size(), 23u);
    EXPECT_EQ(REFUSAL_TEXT.size(), 35u);
    EXPECT_EQ(FIELD_LABEL_KEYS.size(), 15u);
    for (const auto& [field, key] : FIELD_LABEL_KEYS) EXPECT_TRUE(TEXT.contains(key)) << field;
    // The readings' tables: 34 refusal patterns, 14 keys that stop a probe,
    // 23 assumption patterns and the six provenance kinds, each naming a text.
    EXPECT_EQ(detail::REFUSALS.size(), 34u);
    // Patterns refer to their texts by key, so a key renamed in just one of the two tables fails
    // here.
    for (const form_dialog::RefusalPattern& row : detail::REFUSALS) EXPECT_TRUE(REFUSAL_TEXT.contains(row.key));
    EXPECT_EQ(detail::COUNTRY_LEVEL_KEYS.size(), 14u);
    for (const std::string& key : detail::COUNTRY_LEVEL_KEYS) EXPECT_TRUE(REFUSAL_TEXT.contains(key)) << key;
    EXPECT_EQ(detail::ASSUMPTIONS.size(), 23u);
    for (const detail::AssumptionPattern& row : detail::ASSUMPTIONS) EXPECT_TRUE(TEXT.contains(row.key)) << row.key;
    EXPECT_EQ(detail::PROVENANCE.size(), 6u);
    for (const auto& [kind, key] : detail::PROVENANCE) EXPECT_TRUE(TEXT.contains(key)) << kind;
    // Forty significant digits, well beyond the nine decimals to which a heading is rounded.
    EXPECT_EQ(detail::PI.to_sci_string(), "3.141592653589793238462643383279502884197");
    EXPECT_EQ(text("title", "ja"), "地上車両・艦船・静的物体・航空機を配置");
    EXPECT_EQ(text("title", "en"), "Place a ground vehicle, ship, static or aircraft group");
    // Without parameters the braces stay; with them the fields are filled.
    EXPECT_EQ(text("category.unavailable", "ja"), "{label}（使えません）");
    EXPECT_EQ(text("category.unavailable", "ja", {{"label", "航空機"}}), "航空機（使えません）");
    // The two languages differ in the separator as well: one ideographic space in Japanese, three
    // plain spaces in English.
    EXPECT_EQ(text("placed.air", "ja", {{"callsigns", "101"}, {"onboard", "010"}}),
              "呼出符号: 101\u3000機番: 010");
    EXPECT_EQ(text("placed.air", "en", {{"callsigns", "Enfield11"}, {"onboard", "010"}}),
              "Callsigns: Enfield11   Onboard numbers: 010");
    try {
        text("title", "de");
        ADD_FAILURE() << "accepted de";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "language must be one of ('ja', 'en')");
    }
}

TEST(PlacementTexts, FormErrorNamesTheFieldAndTheRule) {
    const FormError count("count", "count");
    EXPECT_STREQ(count.what(), "count: count");
    EXPECT_EQ(count.message("ja"), "入力を確認してください: 数 1〜16 の整数で入力してください");
    EXPECT_EQ(count.message("en"), "Please check the input: Count enter a whole number from 1 to 16");
    // An unknown field takes the side label.
    EXPECT_EQ(FormError("elsewhere", "required").message("ja"), "入力を確認してください: 陣営 入力してください");
    EXPECT_THROW(count.message("fr"), ValueError);
}

TEST(PlacementChoices, CountriesMergeTheMissionAndTheCatalogByID) {
    catalog::InstallCatalog install;
    // IDs 0 and 2 exist in the mission too, under other names, so the merged list shows whose name
    // is kept; 80 and 90 are found in the catalogue alone.
    install.countries.push_back({0, T("RUSSIA"), T("Russia (install)"), T("RUS"), "db", {}});
    install.countries.push_back({2, T("USA"), T("USA (install)"), T("US"), "db", {}});
    install.countries.push_back({80, T("CJTF_BLUE"), T("CJTF Blue"), T("CJB"), "db", {}});
    install.countries.push_back({90, T("NONAME"), T(""), T(""), "db", {}});

    const std::vector<CountryChoice> without = country_choices(mission(), nullptr);
    // Five entries become three: the one without an ID is left out and the two for ID 2 are
    // merged. The list is sorted by ID, which puts Russia, added last, in front.
    ASSERT_EQ(without.size(), 3u);
    EXPECT_EQ(without[0], (CountryChoice{0, T("Russia"), "mission"}));
    EXPECT_EQ(without[1], (CountryChoice{2, T("USA"), "mission"}));  // the first entry of an ID wins
    // A country without a name is still offered, with an empty name that label() replaces by a
    // word in the chosen language.
    EXPECT_EQ(without[2], (CountryChoice{81, T(""), "mission"}));

    const std::vector<CountryChoice> with = country_choices(mission(), &install);
    std::vector<std::string> labels;
    for (const CountryChoice& choice : with) labels.push_back(choice.label("ja"));
    // The mission's names win over the catalogue's for 0 and 2. "2: USA" is also a form that
    // parse_country reads back as 2, so a chosen label can serve as the field's text.
    EXPECT_EQ(labels, (std::vector<std::string>{"0: Russia", "2: USA", "80: CJTF Blue", "81: 名称なし", "90: 名称なし"}));
    EXPECT_EQ(with[2].source, "install");
    EXPECT_EQ(with[3].label("en"), "81: unnamed");
}

TEST(PlacementChoices, TypesOfferedPerCategory) {
    catalog::TypeCatalog harvest;
    // T-72B is in both sources and must appear once in the merged list; the plane is there to be
    // ignored.
    for (auto [name, category] : {std::pair{"BTR-80", "vehicle"}, {"T-72B", "vehicle"}, {"Su-25T", "plane"},
                                  {"Bunker", "static"}}) {
        catalog::HarvestedUnitType harvested;
        harvested.type_name = T(name);
        harvested.category = category;
        harvest.types.push_back(harvested);
    }
    const catalog::MissionTypes types = mission();
    EXPECT_EQ(observed_type_names(types, "vehicle"), (std::vector<Text>{T("M-1 Abrams"), T("T-72B")}));
    EXPECT_EQ(offered_type_names(types, "vehicle", &harvest),
              (std::vector<Text>{T("BTR-80"), T("M-1 Abrams"), T("T-72B")}));
    EXPECT_EQ(offered_type_names(types, "static", &harvest), (std::vector<Text>{T("Bunker"), T("Tank")}));
    // Aircraft come only from the open mission.
    EXPECT_EQ(offered_type_names(types, "plane", &harvest), (std::vector<Text>{T("A-10C"), T("F-16C_50")}));
    EXPECT_EQ(offered_type_names(types, "helicopter", nullptr), std::vector<Text>{});

    // The typed name is trimmed before the comparison, the ideographic space included, and must
    // match an entry of the same category.
    EXPECT_TRUE(type_is_observed(types, "vehicle", U" T-72B\u3000"));
    EXPECT_FALSE(type_is_observed(types, "ship", U"T-72B"));
    EXPECT_FALSE(type_is_observed(types, "vehicle", U"BTR-80"));  // harvested is not observed
    EXPECT_FALSE(type_is_observed(types, "vehicle", U"  "));
}

TEST(PlacementParsers, CountryTakesTheIDBeforeAnOptionalColon) {
    // The ID has one to three digits, leading zeros allowed; a colon of either width may follow,
    // with spaces before it, and what comes after the colon is not used.
    EXPECT_EQ(parse_country("2"), 2);
    EXPECT_EQ(parse_country("2: USA"), 2);
    EXPECT_EQ(parse_country(" 12 ： 名前"), 12);
    EXPECT_EQ(parse_country("007"), 7);
    EXPECT_EQ(parse_country("\u3000""3:"), 3);
    // A space after the ID needs a colon behind it, so "2 " fails while " 12 ： 名前" passes. A line
    // break after the colon and full-width digits are refused, and an empty field gets the same
    // code, not "required".
    for (const char* refused : {"2 ", "1000", "２", "", "  ", "USA", "2 USA", "-1", "2:\nUSA"})
        EXPECT_EQ(form_code([&] { parse_country(refused); }), "country/country") << refused;
}

TEST(PlacementParsers, HeadingInDegreesBecomesRadiansOfNineDecimals) {
    // 90 degrees are 90 * pi / 180 = 1.5707963267..., rounded to nine decimals as 1.570796327;
    // zero is written with all nine too. Trailing zeros do not count as decimals typed: 90.1000000
    // passes although it has seven, while 90.0000001 does not.
    const std::pair<const char*, const char*> cases[] = {
        {"90", "1.570796327"}, {"180", "3.141592654"}, {"360", "6.283185307"}, {"1", "0.017453293"},
        {"0", "0.000000000"},  {"90.1000000", "1.572541656"}, {" +45. ", "0.785398163"},
    };
    for (const auto& [raw, radians] : cases) EXPECT_EQ(parse_heading(raw).to_plain(), radians) << raw;
    // The form is checked before the range: 41 digits are refused as no decimal, not for being
    // over 360. An exponent, a comma and full-width digits are no decimal either.
    const std::pair<std::string, const char*> refused[] = {
        {"-0.5", "heading/heading"}, {"360.1", "heading/heading"}, {"90.0000001", "heading/decimals"},
        {"", "heading/required"},    {"1e3", "heading/decimal"},   {"inf", "heading/decimal"},
        {"1,5", "heading/decimal"},  {"１", "heading/decimal"},      {std::string(41, '1'), "heading/decimal"},
    };
    for (const auto& [raw, code] : refused) EXPECT_EQ(form_code([&] { parse_heading(raw); }), code) << raw;
    // A negative zero is a number of the range; its sign stays.
    EXPECT_EQ(parse_heading("-0.0").to_plain(), "-0.000000000");
}

// A stray byte before a valid number is refused as no decimal, by every
// field that reads one (once read as an empty value).
TEST(PlacementParsers, AStrayByteIsNoDecimal) {
    // The literal is split because a hex escape takes every hex digit that follows, so "\xD30"
    // would be one code too large for a char. 0xD3 opens a two-byte UTF-8 sequence that "0" cannot
    // complete.
    const std::string stray = "\xD3" "0";
    EXPECT_EQ(form_code([&] { parse_heading(stray); }), "heading/decimal");
    EXPECT_EQ(form_code([&] { parse_coordinate("x", stray); }), "x/decimal");
    EXPECT_EQ(form_code([&] { parse_coordinate("y", "1\x9f" "5"); }), "y/decimal");
    EXPECT_EQ(form_code([&] { parse_altitude(stray, "BARO"); }), "altitude/decimal");
    EXPECT_EQ(form_code([&] { parse_speed("12\xff"); }), "speed/decimal");
}

TEST(PlacementParsers, NumberFieldsCheckTheirRanges) {
    EXPECT_EQ(parse_coordinate("x", "10000000").to_plain(), "10000000");
    EXPECT_EQ(parse_coordinate("y", "-10000000").to_plain(), "-10000000");
    EXPECT_EQ(parse_coordinate("x", ".5").to_plain(), "0.5");
    EXPECT_EQ(parse_coordinate("x", "1.5000000").to_plain(), "1.5000000");  // typed as written
    EXPECT_EQ(form_code([] { parse_coordinate("x", "10000000.5"); }), "x/coordinate");
    EXPECT_EQ(form_code([] { parse_coordinate("y", "1.0000001"); }), "y/decimals");

    // The ceiling depends on the altitude type: RADIO allows 1200 and refuses 1200.5, while BARO
    // takes 10000.
    EXPECT_EQ(parse_altitude("1200", "RADIO").to_plain(), "1200");
    EXPECT_EQ(parse_altitude("10000", "BARO").to_plain(), "10000");
    EXPECT_EQ(form_code([] { parse_altitude("1200.5", "RADIO"); }), "altitude/altitude_range");
    EXPECT_EQ(form_code([] { parse_altitude("-1", "BARO"); }), "altitude/altitude_range");
    EXPECT_EQ(form_code([] { parse_altitude("", "RADIO"); }), "altitude/required");
    EXPECT_EQ(form_code([] { parse_altitude("", "QNH"); }), "altitude/required");  // the number first
    EXPECT_EQ(form_code([] { parse_altitude("100", "QNH"); }), "alt_type/alt_type");
    EXPECT_EQ(parse_alt_type("RADIO"), "RADIO");
    // The altitude type is compared as it stands: a leading space, which the heading field drops,
    // makes it invalid here.
    EXPECT_EQ(form_code([] { parse_alt_type(" BARO"); }), "alt_type/alt_type");

    EXPECT_EQ(parse_speed("2222.222222").to_plain(), "2222.222222");
    // Zero is outside the range. 2222.2223 has just four decimals, so the upper limit refuses it,
    // not the rule on decimals.
    EXPECT_EQ(form_code([] { parse_speed("0"); }), "speed/speed_range");
    EXPECT_EQ(form_code([] { parse_speed("2222.2223"); }), "speed/speed_range");
}

TEST(PlacementParsers, CountDependsOnTheCategory) {
    struct Case {
        const char* raw;
        const char* category;
        const char* result;
    };
    // The last column is the count or the refusal. The limit is 1 for a static, 4 for aircraft and
    // 16 for the rest, with codes of their own for static and air. A blank field means 1 for a
    // static but is refused for a vehicle. "0016" is refused though its value would fit.
    const Case cases[] = {
        {"", "static", "1"},           {" 1 ", "static", "1"},         {"2", "static", "count/count_static"},
        {"5", "plane", "count/count_air"}, {"4", "helicopter", "4"},   {"16", "vehicle", "16"},
        {"0", "vehicle", "count/count"},   {"17", "ship", "count/count"}, {"0016", "vehicle", "count/count"},
        {" 3\u3000", "vehicle", "3"},  {"", "vehicle", "count/count"}, {"1.0", "vehicle", "count/count"},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            got = std::to_string(parse_count(c.raw, c.category));
        } catch (const FormError& e) {
            got = e.field() + "/" + e.code();
        }
        EXPECT_EQ(got, c.result) << c.raw << " " << c.category;
    }
}

TEST(PlacementParsers, NamesTypesAndStaticCategories) {
    // A field of spaces means no name; a name with letters keeps its outer spaces, unlike the unit
    // type below, which is trimmed.
    EXPECT_EQ(parse_name("   "), std::nullopt);
    EXPECT_EQ(parse_name(" Alpha "), T(" Alpha "));
    EXPECT_EQ(parse_name("北 1"), T("北 1"));
    // Over 120 characters is refused before the characters are looked at.
    EXPECT_EQ(form_code([] { parse_name(std::string(120, 'a') + "\x01"); }), "name/name_length");
    EXPECT_EQ(form_code([] { parse_name("A\tB"); }), "name/name_control");
    EXPECT_EQ(form_code([] { parse_name("A\x7f"); }), "name/name_control");
    EXPECT_EQ(form_code([] { parse_name("DictKey_1"); }), "name/name_dictkey");

    EXPECT_EQ(parse_unit_type("  T-72B "), T("T-72B"));
    EXPECT_EQ(form_code([] { parse_unit_type(" "); }), "unit_type/required");
    EXPECT_EQ(form_code([] { parse_unit_type(std::string(81, 'T')); }), "unit_type/type_length");
    EXPECT_EQ(form_code([] { parse_unit_type("T\x1f"); }), "unit_type/type_control");

    // The parser accepts a blank category as none; whether one is needed is decided by
    // group_arguments, which asks for it with an unobserved static.
    EXPECT_EQ(parse_static_category(" "), std::nullopt);
    EXPECT_EQ(parse_static_category(" Fortifications "), T("Fortifications"));
    EXPECT_EQ(parse_static_category("Heliports Big"), T("Heliports Big"));
    EXPECT_EQ(form_code([] { parse_static_category("1abc"); }), "static_category/static_syntax");
    EXPECT_EQ(form_code([] { parse_static_category(std::string(41, 'a')); }), "static_category/static_syntax");
}

// A form that passes for vehicles and aircraft of an observed type. The air values are filled in
// for ground categories too, so the tests can show that they are ignored. A static needs another
// count, since 2 is over its limit.
FormValues form(std::string_view category, std::string_view unit_type) {
    FormValues values;
    for (auto [key, value] : {std::pair{"side", "blue"}, {"country", "2: USA"}, {"count", "2"}, {"x", "100"},
                              {"y", "-200.5"}, {"heading", "90"}, {"name", ""}, {"skill", "High"},
                              {"static_category", "Fortifications"}, {"altitude", "1200"}, {"alt_type", "RADIO"},
                              {"speed", "120"}})
        values.set(key, value);
    values.set("category", category);
    values.set("unit_type", unit_type);
    return values;
}

TEST(PlacementForm, ConvertsTheWholeFormInItsOrder) {
    const catalog::MissionTypes types = mission();
    const GroupArguments vehicle = group_arguments(form("vehicle", " T-72B "), types);
    EXPECT_EQ(vehicle.side, "blue");
    EXPECT_EQ(vehicle.country_id, 2);
    EXPECT_EQ(vehicle.unit_type, T("T-72B"));
    EXPECT_EQ(vehicle.count, 2);
    EXPECT_EQ(vehicle.y.to_plain(), "-200.5");
    EXPECT_EQ(vehicle.heading.to_plain(), "1.570796327");
    EXPECT_EQ(vehicle.name, std::nullopt);
    EXPECT_EQ(vehicle.skill, "High");
    EXPECT_FALSE(vehicle.allow_unverified_type);
    EXPECT_EQ(vehicle.static_category, std::nullopt);  // ignored for an observed type
    EXPECT_EQ(vehicle.altitude, std::nullopt);
    const placement::PlacementArgs ground = vehicle.core_kwargs();
    EXPECT_EQ(ground.side, U"blue");
    EXPECT_EQ(ground.skill, std::optional<Text>(U"High"));
    // The altitude, its type and the speed were typed in, yet a ground group passes none of them
    // on to the core.
    EXPECT_FALSE(ground.altitude || ground.alt_type || ground.speed);

    // A static: count and skill are fixed, whatever the form holds.
    FormValues static_form = form("static", "Tank");
    // An empty count is refused for a vehicle, and the skill typed here differs from the one
    // expected, so 1 and Average below cannot come from the form.
    static_form.set("count", "");
    static_form.set("skill", "Excellent");
    const GroupArguments depot = group_arguments(static_form, types);
    EXPECT_EQ(depot.count, 1);
    EXPECT_EQ(depot.skill, "Average");

    // An aircraft: the air values, no unverified flag, no static category.
    FormValues plane_form = form("plane", "F-16C_50");
    plane_form.set("count", "4");
    // The box is ticked, but the flag in the result stays false: an aircraft must be observed in
    // the mission, so there is nothing for it to allow.
    plane_form.unverified = true;
    const GroupArguments plane = group_arguments(plane_form, types);
    EXPECT_FALSE(plane.allow_unverified_type);
    EXPECT_EQ(plane.static_category, std::nullopt);
    EXPECT_EQ(plane.altitude->to_plain(), "1200");
    EXPECT_EQ(plane.alt_type, "RADIO");
    const placement::PlacementArgs air = plane.core_kwargs();
    EXPECT_EQ(air.alt_type, std::optional<Text>(U"RADIO"));
    ASSERT_TRUE(air.speed.has_value());
    EXPECT_EQ(std::get<decimal::Decimal>(*air.speed).to_plain(), "120");
}

TEST(PlacementForm, FirstFailingFieldIsReported) {
    const catalog::MissionTypes types = mission();
    struct Case {
        const char* what;
        std::function<void(FormValues&)> change;
        const char* code;
    };
    // Rows that break two fields fix the order between them: the country before the type, the
    // count before x. A missing count key is accepted although an empty count is refused for a
    // vehicle. In the last row the static category is malformed and ignored, because the group is
    // a vehicle.
    const Case cases[] = {
        {"side", [](FormValues& v) { v.set("side", "Blue"); }, "side/choice"},
        {"category", [](FormValues& v) { v.set("category", "tank"); }, "category/choice"},
        {"country before type", [](FormValues& v) { v.set("country", ""); v.set("unit_type", ""); }, "country/country"},
        {"type", [](FormValues& v) { v.set("unit_type", ""); }, "unit_type/required"},
        {"missing count", [](FormValues& v) { v.texts.erase("count"); }, "<accepted>"},
        {"count before x", [](FormValues& v) { v.set("count", "17"); v.set("x", "x"); }, "count/count"},
        {"x", [](FormValues& v) { v.set("x", "x"); }, "x/decimal"},
        {"y", [](FormValues& v) { v.set("y", "20000000"); }, "y/coordinate"},
        {"heading", [](FormValues& v) { v.set("heading", "400"); }, "heading/heading"},
        {"name", [](FormValues& v) { v.set("name", "DictKey_x"); }, "name/name_dictkey"},
        {"skill", [](FormValues& v) { v.set("skill", "Player"); }, "skill/skill"},
        {"unobserved vehicle", [](FormValues& v) { v.set("unit_type", "BTR-80"); }, "unit_type/unverified_required"},
        {"unverified vehicle", [](FormValues& v) { v.set("unit_type", "BTR-80"); v.unverified = true; v.set("static_category", "1"); },
         "<accepted>"},
    };
    for (const Case& c : cases) {
        // A fresh form for each row, so that one row's change cannot cause the next row's refusal.
        FormValues values = form("vehicle", "T-72B");
        c.change(values);
        EXPECT_EQ(form_code([&] { group_arguments(values, types); }), c.code) << c.what;
    }

    // An unobserved static needs the box, then a category of the right form.
    FormValues bunker = form("static", "Bunker");
    // A static takes a count of 1, so the 2 from form() has to go before the type checks can be
    // what is tested.
    bunker.set("count", " 1 ");
    bunker.set("static_category", "");
    EXPECT_EQ(form_code([&] { group_arguments(bunker, types); }), "unit_type/unverified_required");
    bunker.unverified = true;
    EXPECT_EQ(form_code([&] { group_arguments(bunker, types); }), "static_category/static_required");
    bunker.set("static_category", "1abc");
    EXPECT_EQ(form_code([&] { group_arguments(bunker, types); }), "static_category/static_syntax");
    bunker.set("static_category", "Fortifications");
    const GroupArguments placed = group_arguments(bunker, types);
    EXPECT_TRUE(placed.allow_unverified_type);
    EXPECT_EQ(placed.static_category, T("Fortifications"));

    // A plane: the altitude type before the altitude, then the observed type,
    // whatever the box holds.
    FormValues plane = form("plane", "Su-25T");
    plane.set("count", "1");
    plane.set("alt_type", "");
    plane.set("altitude", "");
    // parse_altitude by itself reports the missing number first; in the whole form the altitude
    // type is reported first, though both fields are empty.
    EXPECT_EQ(form_code([&] { group_arguments(plane, types); }), "alt_type/alt_type");
    plane.set("alt_type", "BARO");
    EXPECT_EQ(form_code([&] { group_arguments(plane, types); }), "altitude/required");
    plane.set("altitude", "1000");
    plane.set("speed", "0");
    EXPECT_EQ(form_code([&] { group_arguments(plane, types); }), "speed/speed_range");
    plane.set("speed", "150");
    plane.unverified = true;
    // With every other value valid the type is what remains to be refused, and the ticked box does
    // not help an aircraft.
    EXPECT_EQ(form_code([&] { group_arguments(plane, types); }), "unit_type/aircraft_unobserved");
    plane.set("count", "5");
    // The type is still unobserved here, so this result shows that the count is checked before it.
    EXPECT_EQ(form_code([&] { group_arguments(plane, types); }), "count/count_air");
}

TEST(PlacementForm, AirProbeValuesDescribeOneAircraftAtTheOrigin) {
    // The name, position and count of this form differ from those expected of the probe, so a
    // value carried over by mistake would show; the side and the country have to be copied.
    FormValues values = form("vehicle", "T-72B");
    values.set("side", "red");
    values.set("country", "0");
    values.set("name", "Hawk");
    values.unverified = true;
    const FormValues probe = air_probe_values(values, "helicopter", "Mi-8MT");
    FormValues expected;
    // The position, heading, altitude and speed are values the parsers accept, so a refusal of the
    // probe points to the type, the side or the country.
    expected.texts = {{"side", "red"},       {"country", "0"},       {"category", "helicopter"},
                      {"unit_type", "Mi-8MT"}, {"count", "1"},       {"x", "0"},
                      {"y", "0"},            {"heading", "0"},       {"name", ""},
                      {"skill", "Average"},  {"static_category", ""}, {"altitude", "1000"},
                      {"alt_type", "BARO"},  {"speed", "150"}};
    EXPECT_EQ(probe, expected);
}

}  // namespace

}  // namespace placement_dialog_model_test
