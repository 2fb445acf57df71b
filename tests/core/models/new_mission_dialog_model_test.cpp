// The new-mission form without a window: its tables, the parsers of each
// kind of text, the form error and the whole form turned into a mission spec
// that the builder accepts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/mission/new_mission.hpp"
#include "quorvane/core/models/new_mission_dialog_model.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace new_mission_dialog_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::new_mission_dialog;
using new_mission::Integer;
using new_mission::Number;
using quorvane_test::refusal;
using quorvane_test::T;

// The code of the form error `f` raises for `field`, or a note saying what
// happened instead.
template <class F>
std::string form_code(F&& f, const std::string& field) {
    // A FormError for another field comes back as "field" and its name, so a comparison with a
    // code fails and shows which field was blamed. Other exceptions pass through to the test.
    try {
        f();
    } catch (const FormError& e) {
        if (e.field() != field) return "field " + e.field();
        return std::string(to_text(e.code()));
    }
    return "<no error>";
}

// The form's starting values with a theatre and a date: a form the builder
// accepts.
FormValues filled_form() {
    FormValues values;
    for (const auto& [key, start] : FORM_STARTING_VALUES) values[std::string(key)] = T(start);
    // The starting year is empty, so the starting form alone is refused; with these four values
    // set, a later refusal comes from what the test itself changes.
    values["theatre_id"] = U"Caucasus";
    values["year"] = U"2024";
    values["month"] = U"6";
    values["day"] = U"1";
    return values;
}

// std::get throws if the number was stored as an integer, so each use also checks that the parser
// chose the Decimal form.
std::string decimal_text(const Number& number) { return std::get<decimal::Decimal>(number).to_sci_string(); }

TEST(NewMissionFormTables, FieldsLabelsUnitsAndMessages) {
    EXPECT_EQ(FORM_FIELDS.size(), 37u);
    EXPECT_EQ(LABELS.size(), 64u);
    EXPECT_EQ(UNITS.size(), 9u);
    EXPECT_EQ(FORM_MESSAGES.size(), 6u);
    std::set<std::string_view> keys;
    for (const FormField& field : FORM_FIELDS) {
        keys.insert(field.key);
        EXPECT_TRUE(LABELS.contains(field.key)) << field.key;
        if (!field.unit.empty()) {
            EXPECT_TRUE(UNITS.contains(field.unit)) << field.unit;
        }
    }
    // As many distinct keys as fields: no key occurs twice.
    EXPECT_EQ(keys.size(), 37u);
    EXPECT_EQ(to_text(FIELD_KINDS.at("year")), "int");
    EXPECT_EQ(FIELD_TABS.at("dust_density"), Tab::weather);
    EXPECT_EQ(FORM_STARTING_VALUES.at("start_seconds"), "12:00");
    EXPECT_EQ(FORM_STARTING_VALUES.at("year"), "");
    EXPECT_FALSE(FORM_STARTING_ENABLE_DUST);

    EXPECT_EQ(label_text("year", "en"), "Year");
    EXPECT_EQ(label_text("enable_dust", "ja"), "砂塵あり");
    EXPECT_EQ(label_text("countries.more", "en", {{"names", "A, B"}, {"rest", "2"}}), "A, B and 2 more");
    // Without parameters the placeholders stay in the text as they are.
    EXPECT_EQ(label_text("facts", "ja"), "スキーマ: {schema} / 倉庫ポリシー: {policy}（読み取り専用）");
    EXPECT_EQ(unit_text("0-10", "ja"), "0\u301C10");
    EXPECT_EQ(unit_text("", "en"), "");
    EXPECT_EQ(notice_text("ja"), "DCS本体との互換性・飛行可能性は未検証です。");
    EXPECT_EQ(notice_text("en"), "Native DCS compatibility and playability are unverified.");
    // The language must match exactly, so capital letters are refused as well.
    for (const auto& call : std::vector<std::function<void()>>{
             [] { label_text("year", "de"); }, [] { notice_text("fr"); }, [] { unit_text("m", "JA"); }})
        EXPECT_EQ(refusal<ValueError>(call), "language must be one of ('ja', 'en')");
}

TEST(NewMissionFormParsers, Clock) {
    struct Case {
        std::u32string text;
        long seconds;  // -1: a clock error
    };
    // Hours take one or two digits, minutes and the optional seconds exactly two; 7:05:09 gives
    // 7*3600 + 5*60 + 9 = 25509. Outer spaces, the ideographic one too, are trimmed. A full-width
    // colon is accepted but full-width digits are not, and the day ends at 23:59:59.
    const std::vector<Case> cases = {
        {U"12:00", 43200},      {U"7:05:09", 25509},    {U"12\uFF1A30", 45000}, {U" 12:00 ", 43200},
        {U"\u300012:00\u3000", 43200}, {U"0:00", 0},    {U"23:59:59", 86399},   {U"24:00", -1},
        {U"12:60", -1},         {U"123:00", -1},        {U"12:5", -1},          {U"12:00:60", -1},
        {U"１２:００", -1},      {U"12:00:", -1},        {U"12:00\n1", -1},
        // A stray byte after a valid clock.
        {U"12:00" + std::u32string(1, 0xDC9F) + U"zz", -1},
    };
    for (const Case& c : cases) {
        if (c.seconds < 0) {
            EXPECT_EQ(form_code([&] { detail::_parse_clock("start_seconds", c.text); }, "start_seconds"), "clock")
                << text::to_utf8(c.text);
        } else {
            EXPECT_EQ(detail::_parse_clock("start_seconds", c.text), Integer(c.seconds)) << text::to_utf8(c.text);
        }
    }
    // Trimming comes before the empty check, so a text of nothing but spaces is missing, not a
    // malformed clock.
    EXPECT_EQ(form_code([] { detail::_parse_clock("start_seconds", U" \u3000 "); }, "start_seconds"), "required");
}

TEST(NewMissionFormParsers, Integer) {
    EXPECT_EQ(detail::_parse_int("year", U"+2024"), Integer(2024));
    EXPECT_EQ(detail::_parse_int("year", U"\u30002024 "), Integer(2024));
    EXPECT_EQ(detail::_parse_int("year", U"-007"), Integer(-7));
    // Twenty nines no longer fit 64 bits, so the expected value is built from its text in base 10.
    EXPECT_EQ(detail::_parse_int("year", U"99999999999999999999"), Integer("99999999999999999999", 10));
    // The length is checked before the form: 21 digits are no accepted integer, but 41 characters
    // are refused as too long although they are all digits. A whole value written as 2024.0 or 1e3
    // is refused too.
    const std::vector<std::pair<std::u32string, std::string>> errors = {
        {U"", "required"},
        {U"  ", "required"},
        {U"2024.0", "integer"},
        {U"20 24", "integer"},
        {U"1e3", "integer"},
        {U"２０２４", "integer"},
        {U"123456789012345678901", "integer"},  // 21 digits
        {std::u32string(41, U'1'), "too_long"},
        // Stray bytes are no digits (once a std::invalid_argument).
        {U"20" + std::u32string(1, 0xDC9F) + U"24", "integer"},
        {std::u32string(1, 0xDCFF) + U"1", "integer"},
    };
    for (const auto& [text, code] : errors)
        EXPECT_EQ(form_code([&] { detail::_parse_int("year", text); }, "year"), code) << text::to_utf8(text);
}

TEST(NewMissionFormParsers, NumberKeepsItsWrittenForm) {
    // Plain digits give an integer; a point or an exponent gives a Decimal, even for a whole value
    // such as "5.". So does a number of 21 digits, which the integer parser refuses. The Decimal
    // keeps the typed scale: 1.50 keeps its last zero.
    EXPECT_EQ(std::get<mpz_class>(detail::_parse_number("map_zoom", U"100000")), 100000);
    EXPECT_EQ(std::get<mpz_class>(detail::_parse_number("map_zoom", U"+5")), 5);
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"1e3")), "1E+3");
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U".5")), "0.5");
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"5.")), "5");
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"1.50")), "1.50");
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"-2.5E-3")), "-0.0025");
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"123456789012345678901")), "123456789012345678901");
    // An exponent of ten digits is taken and one of eleven refused. The value stays as digit and
    // exponent; written out it would need ten billion digits.
    EXPECT_EQ(decimal_text(detail::_parse_number("map_zoom", U"1e9999999999")), "1E+9999999999");
    const std::vector<std::pair<std::u32string, std::string>> errors = {
        {U"", "required"},        {U"0x10", "number"},   {U"inf", "number"},      {U"1,5", "number"},
        {U"1e12345678901", "number"}, {U".", "number"},  {U"1e", "number"},       {U"--1", "number"},
        {std::u32string(41, U'1'), "too_long"},
    };
    for (const auto& [text, code] : errors)
        EXPECT_EQ(form_code([&] { detail::_parse_number("map_zoom", text); }, "map_zoom"), code)
            << text::to_utf8(text);
}

TEST(NewMissionFormParsers, IdListsAndTheatre) {
    EXPECT_EQ(detail::_parse_ids("red_ids", U"1, 2,3"), (std::vector<Integer>{1, 2, 3}));
    // Repeated IDs and their order are kept; the parser removes no duplicates.
    EXPECT_EQ(detail::_parse_ids("red_ids", U" 2 ,\u30002"), (std::vector<Integer>{2, 2}));
    EXPECT_TRUE(detail::_parse_ids("red_ids", U"").empty());
    EXPECT_TRUE(detail::_parse_ids("red_ids", U" \u3000 ").empty());
    // One bad piece refuses the whole list, and an empty piece is bad even though an empty field
    // is a valid empty list.
    for (const std::u32string& text : std::vector<std::u32string>{U"1,,2", U"1,", U",", U"1.5", U"a", U"1 2",
                                                                   U"1," + std::u32string(1, 0xDC9F) + U"2"})
        EXPECT_EQ(form_code([&] { detail::_parse_ids("red_ids", text); }, "red_ids"), "id_list") << text::to_utf8(text);
    // The length is measured before trimming: 4097 spaces are refused, while a few spaces give an
    // empty list. An overlong ID inside a short list counts as a malformed list instead.
    EXPECT_EQ(form_code([] { detail::_parse_ids("red_ids", std::u32string(4097, U' ')); }, "red_ids"), "too_long");
    EXPECT_EQ(form_code([] { detail::_parse_ids("red_ids", U"1," + std::u32string(41, U'1')); }, "red_ids"),
              "id_list");

    EXPECT_EQ(detail::_parse_theatre("theatre_id", U"\u3000 Caucasus "), U"Caucasus");
    EXPECT_EQ(detail::_parse_theatre("theatre_id", std::u32string(64, U'A')), std::u32string(64, U'A'));
    EXPECT_EQ(form_code([] { detail::_parse_theatre("theatre_id", U" " + std::u32string(65, U'A') + U" "); },
                        "theatre_id"),
              "too_long");
    EXPECT_EQ(form_code([] { detail::_parse_theatre("theatre_id", U"  "); }, "theatre_id"), "required");
}

TEST(NewMissionFormError, TextAndMessages) {
    const FormError error("year", FormCode::required);
    // what() gives the field key and the code without a language; message() puts the label and the
    // rule in the language asked for.
    EXPECT_STREQ(error.what(), "year: required");
    EXPECT_EQ(error.message("en"), "Please check the input: Year is required");
    EXPECT_EQ(error.message("ja"), "入力を確認してください: 年 入力が必要です");
    EXPECT_EQ(FormError("enable_dust", FormCode::required).message("en"),
              "Please check the input: Dust enabled is required");
    EXPECT_EQ(FormError("red_ids", FormCode::id_list).message("ja"),
              "入力を確認してください: 赤の国ID カンマ区切りの整数IDで入力してください（空欄は空リスト）");
    EXPECT_EQ(refusal<ValueError>([&] { error.message("xx"); }), "language must be one of ('ja', 'en')");
}

TEST(NewMissionFormSpec, TheFirstFailingFieldInFormOrderIsReported) {
    FormValues values = filled_form();
    // Two fields are wrong at once, so the result shows that the year is reported before the
    // month.
    values["year"] = U"";
    values["month"] = U"x";
    EXPECT_EQ(form_code([&] { form_values_to_spec(values, false); }, "year"), "required");
    values["year"] = U"2024";
    EXPECT_EQ(form_code([&] { form_values_to_spec(values, false); }, "month"), "integer");
    values["month"] = U"6";
    // A key missing from the map is treated like an empty text. It goes unreported at first
    // because the wind field comes earlier in the form's order.
    values.erase("dust_density");
    values["wind_8000_direction"] = U"1.5";
    EXPECT_EQ(form_code([&] { form_values_to_spec(values, false); }, "wind_8000_direction"), "integer");
    values["wind_8000_direction"] = U"0";
    EXPECT_EQ(form_code([&] { form_values_to_spec(values, false); }, "dust_density"), "required");
    EXPECT_EQ(form_code([] { form_values_to_spec({}, false); }, "theatre_id"), "required");
}

TEST(NewMissionFormSpec, AFilledFormBuildsAMission) {
    FormValues values = filled_form();
    values["year"] = U"\u3000+2024";
    // The full-width colon is read as in the clock test: 7*3600 + 5*60 = 25500 seconds.
    values["start_seconds"] = U"7\uFF1A05";
    values["red_ids"] = U"0, 1";
    values["blue_ids"] = U"2";
    values["bullseye_blue_x"] = U"-1250.50";
    values["temperature_c"] = U"1.5e1";
    // Free texts are copied with their outer spaces and line breaks, unlike the year above, whose
    // leading space is dropped.
    values["description_text"] = U"  Two lines\nkept as typed  ";
    values["sortie"] = U" Sortie ";
    const new_mission::NewMissionSpec spec = form_values_to_spec(values, true);
    EXPECT_EQ(spec.theatre_id, U"Caucasus");
    EXPECT_EQ(spec.date, (new_mission::CalendarDate{2024, 6, 1}));
    EXPECT_EQ(spec.start_seconds, Integer(25500));
    EXPECT_EQ(spec.coalition_country_ids.red, (std::vector<Integer>{0, 1}));
    EXPECT_EQ(spec.coalition_country_ids.blue, (std::vector<Integer>{2}));
    EXPECT_TRUE(spec.coalition_country_ids.neutrals.empty());
    EXPECT_EQ(decimal_text(spec.bullseyes.blue.x), "-1250.50");
    // The test sets no zoom, so this is the starting value, held as an integer because it is
    // written in plain digits.
    EXPECT_EQ(std::get<mpz_class>(spec.map_view.zoom), 100000);
    // The exponent moves the point of 1.5 one place to the right, which leaves the digits 15 with
    // no decimals.
    EXPECT_EQ(decimal_text(spec.weather.temperature_c), "15");
    EXPECT_TRUE(spec.weather.enable_dust);
    EXPECT_EQ(spec.briefings.description_text, U"  Two lines\nkept as typed  ");
    EXPECT_EQ(spec.briefings.sortie, U" Sortie ");
    // The test types neither of these two; the spec carries the builder's own constants.
    EXPECT_EQ(spec.warehouse_policy, new_mission::WAREHOUSE_POLICY_EMPTY);
    EXPECT_EQ(spec.schema_profile, new_mission::SCHEMA_PROFILE);

    // Dust needs a density the builder accepts; the starting form builds.
    values["dust_density"] = U"300";
    const new_mission::NewMissionCandidate candidate = new_mission::build_new_mission(form_values_to_spec(values, true));
    EXPECT_NE(candidate.to_archive(), nullptr);
    EXPECT_NO_THROW(new_mission::build_new_mission(form_values_to_spec(filled_form(), false)));
    // The builder's refusals are the builder's: the form passes them on.
    values["day"] = U"31";
    values["month"] = U"2";
    // 31 and 2 are valid integers one by one, so the form converts them; that February has no such
    // day is found when build_new_mission looks at the whole date.
    EXPECT_NO_THROW(form_values_to_spec(values, true));
    EXPECT_THROW(new_mission::build_new_mission(form_values_to_spec(values, true)), new_mission::NewMissionError);
    values["month"] = U"6";
    values["map_zoom"] = U"1e9999999999";
    EXPECT_THROW(new_mission::build_new_mission(form_values_to_spec(values, true)), new_mission::NewMissionError);
}

}  // namespace

}  // namespace new_mission_dialog_model_test
