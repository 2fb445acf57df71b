// The detail forms' pieces without a display: the start time both ways, the
// %g hints, the titles of every kind of field, the closing note and the
// drafts kept or refused against what the form shows.
#include "quorvane/core/models/detail_forms_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace detail_forms_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::detail_forms;
using quorvane_test::D;
using quorvane_test::T;

// Gives the path of something inside the first plane group of the first blue country. The tail is
// added behind the group's index, so {T("route"), T("points"), 2, T("alt")} ends as coalition,
// blue, country, 1, plane, group, 1, route, points, 2, alt. Text keys and whole-number keys mix in
// one path.
fields::FieldPath group_path(std::vector<lua::LuaKey> tail) {
    fields::FieldPath path{T("coalition"), T("blue"), T("country"), 1, T("plane"), T("group"), 1};
    path.insert(path.end(), tail.begin(), tail.end());
    return path;
}

TEST(DetailFormsModel, StartTimeShownAndTyped) {
    struct Shown { std::string stored, text; };
    // Hours do not wrap at a day: 90000 s is 25 × 3600 and shows as 25:00:00. A fraction is
    // dropped, so 43201.75 shows the second 12:00:01, and exponent notation is read as a number.
    // Text that is no number comes back unchanged.
    for (const Shown& row : std::vector<Shown>{{"3600", "01:00:00"}, {"90000", "25:00:00"}, {"0", "00:00:00"},
                                               {"43201.75", "12:00:01"}, {"3.6E+3", "01:00:00"}, {"x", "x"}})
        EXPECT_EQ(start_time_text(row.stored), row.text) << row.stored;
    struct Typed { std::string text; std::optional<std::int64_t> seconds; };
    // Typing is stricter than showing: the hours end at 23, so 24:00:00 is refused although
    // start_time_text can show 25:00:00. The last second of the day is 23 × 3600 + 59 × 60 + 59 =
    // 86399. There must be exactly three parts of one or two ASCII digits, and a leading space or
    // a full-width digit is refused too.
    for (const Typed& row : std::vector<Typed>{{"1:00:00", 3600}, {"01:00:00", 3600}, {"23:59:59", 86399},
                                               {"0:0:0", 0}, {"24:00:00", std::nullopt}, {"12:60:00", std::nullopt},
                                               {"12:00", std::nullopt}, {"001:00:00", std::nullopt},
                                               {"1:00:00:00", std::nullopt}, {"a:00:00", std::nullopt},
                                               {"１:00:00", std::nullopt}, {"", std::nullopt}, {" 1:00:00", std::nullopt}})
        EXPECT_EQ(parse_start_time(row.text), row.seconds) << row.text;
}

TEST(DetailFormsModel, HintsWriteSixSignificantDigits) {
    // A bound of 1e7 needs more than six digits before the point, so %g turns to an exponent.
    // Route and properties put the second part on its own line, zones and mission put it behind
    // two spaces. The last argument picks the whole-number wording instead of the six decimals.
    EXPECT_EQ(range_hint(FormMode::route, -1e7, 1e7, false), "-1e+07 ～ 1e+07\n小数6桁まで");
    EXPECT_EQ(range_hint(FormMode::zones, 5, 1e6, false), "5 ～ 1e+06  小数6桁まで");
    // The hint rounds to six significant digits, so a limit of 359.999999 reads as 360; the text
    // is no exact copy of the bound.
    EXPECT_EQ(range_hint(FormMode::properties, 0, 359.999999, false), "0 ～ 360\n小数6桁まで");
    EXPECT_EQ(range_hint(FormMode::mission, 1900, 2100, true), "1900 ～ 2100  整数");
    // %g leaves positional notation once the exponent is below -4, hence 1e-06 and not 0.000001.
    EXPECT_EQ(general_number(D("0.000001")), "1e-06");
}

TEST(DetailFormsModel, TitlesByForm) {
    struct Row { FormMode mode; fields::FieldPath path; std::string title; };
    // Point and unit numbers in a title are taken from the path itself, as with 12 in "経路点 12".
    // The zone index 3 is not shown.
    const std::vector<Row> rows = {
        {FormMode::mission, {T("start_time")}, "開始時刻（HH:MM:SS）"},
        {FormMode::mission, {T("date"), T("Month")}, "月"},
        {FormMode::mission, {T("weather"), T("qnh")}, "QNH（mmHg）"},
        {FormMode::mission, {T("weather"), T("season"), T("temperature")}, "気温（℃）"},
        {FormMode::mission, {T("weather"), T("visibility"), T("distance")}, "視程（m）"},
        {FormMode::mission, {T("weather"), T("wind"), T("atGround"), T("speed")}, "地表の風速（m/s）"},
        {FormMode::mission, {T("weather"), T("wind"), T("at8000"), T("dir")}, "8,000 mの風向（DCS保存値・度）"},
        {FormMode::mission, {T("weather"), T("fog"), T("thickness")}, "Fog thickness"},
        {FormMode::zones, {T("triggers"), T("zones"), 3, T("radius")}, "半径（m）"},
        {FormMode::zones, {T("triggers"), T("zones"), 3, T("x")}, "中心 X（m）"},
        {FormMode::route, group_path({T("route"), T("points"), 2, T("alt")}), "経路点 2  高度（m）"},
        {FormMode::route, group_path({T("route"), T("points"), 12, T("speed")}), "経路点 12  速度（m/s）"},
        {FormMode::properties, group_path({T("lateActivation")}), "遅延起動"},
        {FormMode::properties, group_path({T("units"), 2, T("skill")}), "ユニット 2 · AI技能"},
        {FormMode::properties, group_path({T("units"), 1, T("heading")}), "ユニット 1 · 向き（度）"},
        {FormMode::properties, group_path({T("other")}), "Fog thickness"},
    };
    // The third argument is the fallback label. It comes back unchanged for a path without a title
    // of its own, here the fog thickness and the group's "other" key; the remaining rows must
    // ignore it.
    for (const Row& row : rows) EXPECT_EQ(field_title(row.mode, row.path, "Fog thickness"), row.title) << row.title;
}

TEST(DetailFormsModel, ClosingNoteTellsTheCut) {
    // The argument is the number of fields. None gives a note of its own, 120 is the last count
    // shown whole, and above that the sentence about the cut is added behind the usual note.
    EXPECT_EQ(closing_note(0), "編集できる既存項目がありません。ミッション構造タブで内容を確認できます。");
    EXPECT_EQ(closing_note(120), "範囲はこのアプリの入力制限です。機種性能を保証するものではありません。");
    EXPECT_EQ(closing_note(130), "範囲はこのアプリの入力制限です。機種性能を保証するものではありません。"
                                 "  表示・編集は先頭120項目までです。残りは保持します。");
}

TEST(DetailFormsModel, DraftsRememberedAndChecked) {
    const fields::FieldPath a{T("a")}, b{T("b")}, hidden{T("hidden")};
    // A draft is a path with two texts: first the base the edit started from, then the input.
    const Drafts before{{a, {"1", "5"}}, {hidden, {"7", "8"}}};
    // A restored draft keeps its older base; an input set back is no draft;
    // a draft of a field not shown stays.
    const Drafts after = remembered_drafts(before, {{a, {"2", "6"}}, {b, {"3", "3"}}}, {{a, "1"}});
    // The form shows "a" with base 2 and input 6, but its restored base is 1, so {1, 6} is kept
    // and the earlier input 5 is replaced. "b" has 3 for both and drops out, and "hidden" is
    // carried over from the earlier drafts.
    EXPECT_EQ(after, (Drafts{{a, {"1", "6"}}, {hidden, {"7", "8"}}}));
    EXPECT_TRUE(remembered_drafts({}, {{a, {"2", "2"}}}, {}).empty());
    // The check: a draft of a path not shown, or against another base.
    EXPECT_FALSE(drafts_conflict({{a, {"2", "6"}}}, {{a, "2"}, {b, "3"}}));
    // Only the base is compared with the shown value, not the input. The same input 6 passes above
    // with base 2 and conflicts here with base 1. A shown field without a draft, such as "b"
    // above, is no conflict.
    EXPECT_TRUE(drafts_conflict({{a, {"1", "6"}}}, {{a, "2"}}));
    EXPECT_TRUE(drafts_conflict({{hidden, {"7", "8"}}}, {{a, "2"}}));
}

}  // namespace

}  // namespace detail_forms_model_test
