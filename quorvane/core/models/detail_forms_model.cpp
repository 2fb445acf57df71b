/*
 * Builds the texts of the detail forms and reconciles typed drafts with the values on show.
 * field_title picks a title routine by form mode; each one matches a field path against known key
 * patterns, and an unmatched path falls back to the caller's label. Start times pass through
 * start_time_text for display and parse_start_time for input. For drafts, remembered_drafts
 * records what the inputs hold, and drafts_conflict later tests those records against newly shown
 * values. The functions keep no state between calls, so the caller carries the drafts and bases.
 */
#include "quorvane/core/models/detail_forms_model.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "quorvane/core/base/text.hpp"

namespace quorvane::detail_forms {

namespace {

// Both directions of the mode conversion read this table. A mode without a row here would be
// written as "mission" by to_text and could not be read back.
constexpr std::array<std::pair<FormMode, std::string_view>, 4> MODE_NAMES = {{
    {FormMode::mission, "mission"},
    {FormMode::zones, "zones"},
    {FormMode::route, "route"},
    {FormMode::properties, "properties"},
}};

// A key as the titles write it: a text as it is, a number as its integer.
std::string form_key_text(const lua::LuaKey& key) {
    if (key.is_text()) return text::u8(key.text());
    // Whole keys bypass general_number, because %g would turn 1000000 into "1e+06".
    if (const auto whole = key.as_int64()) return std::to_string(*whole);
    return general_number(key.number());
}

// The type test comes first, so text() is read only from a text key and a numeric key simply never
// matches.
bool form_key_is(const lua::LuaKey& key, std::u32string_view text) { return key.is_text() && key.text() == text; }

std::string wind_level(const lua::LuaKey& key) {
    if (form_key_is(key, U"atGround")) return "地表";
    if (form_key_is(key, U"at2000")) return "2,000 m";
    if (form_key_is(key, U"at8000")) return "8,000 m";
    return form_key_text(key);
}

// Lengths are compared exactly, so a longer path below a known field gets no title. For example,
// weather / wind / at2000 / speed becomes "2,000 m" followed by "の風速（m/s）".
std::optional<std::string> mission_title(const fields::FieldPath& path) {
    if (is_start_time(path)) return std::string("開始時刻（HH:MM:SS）");
    if (path.size() == 2 && form_key_is(path[0], U"date")) {
        if (form_key_is(path[1], U"Year")) return std::string("年");
        if (form_key_is(path[1], U"Month")) return std::string("月");
        if (form_key_is(path[1], U"Day")) return std::string("日");
    }
    // The empty test must stay ahead of path[0], since an empty path reaches this line.
    if (path.empty() || !form_key_is(path[0], U"weather")) return std::nullopt;
    if (path.size() == 2 && form_key_is(path[1], U"qnh")) return std::string("QNH（mmHg）");
    if (path.size() == 3 && form_key_is(path[1], U"season") && form_key_is(path[2], U"temperature"))
        return std::string("気温（℃）");
    if (path.size() == 3 && form_key_is(path[1], U"visibility") && form_key_is(path[2], U"distance"))
        return std::string("視程（m）");
    if (path.size() == 4 && form_key_is(path[1], U"wind")) {
        if (form_key_is(path[3], U"speed")) return wind_level(path[2]) + "の風速（m/s）";
        if (form_key_is(path[3], U"dir")) return wind_level(path[2]) + "の風向（DCS保存値・度）";
    }
    return std::nullopt;
}

// The third key, which picks the zone, is not checked, so its value does not affect the title.
std::optional<std::string> zone_title(const fields::FieldPath& path) {
    if (path.size() != 4 || !form_key_is(path[0], U"triggers") || !form_key_is(path[1], U"zones")) return std::nullopt;
    if (form_key_is(path[3], U"x")) return std::string("中心 X（m）");
    if (form_key_is(path[3], U"y")) return std::string("中心 Y（m）");
    if (form_key_is(path[3], U"radius")) return std::string("半径（m）");
    return std::nullopt;
}

// Only the last key selects the title, whatever the depth of the path. The ending units / 2 /
// skill gives "ユニット 2 · AI技能", while skill under another parent gives the bare title.
std::optional<std::string> property_title(const fields::FieldPath& path) {
    if (path.empty() || !path.back().is_text()) return std::nullopt;
    static constexpr std::array<std::pair<std::u32string_view, std::string_view>, 7> TITLES = {{
        {U"hidden", "地図で非表示"},
        {U"hiddenOnPlanner", "飛行計画で非表示"},
        {U"hiddenOnMFD", "MFDで非表示"},
        {U"lateActivation", "遅延起動"},
        {U"uncontrolled", "非制御で開始"},
        {U"skill", "AI技能"},
        {U"heading", "向き（度）"},
    }};
    for (const auto& [key, title] : TITLES) {
        if (path.back().text() != key) continue;
        // The length test guards the unsigned subtraction: with fewer than three keys, size() - 3
        // would wrap round to a huge index.
        if (path.size() >= 3 && form_key_is(path[path.size() - 3], U"units"))
            return "ユニット " + form_key_text(path[path.size() - 2]) + " · " + std::string(title);
        return std::string(title);
    }
    return std::nullopt;
}

// Digits of one part of a typed time: one or two ASCII digits.
std::optional<int> time_part(std::string_view part) {
    // The limit of two characters also bounds the result to 99, so the sum below cannot overflow.
    if (part.empty() || part.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Pads only; a value of 100 or more keeps all its digits, which is what leaves long hour counts
// uncut.
std::string two_digits(std::int64_t value) { return value < 10 ? "0" + std::to_string(value) : std::to_string(value); }

}  // namespace

std::string_view to_text(FormMode mode) {
    for (const auto& [known, name] : MODE_NAMES)
        if (known == mode) return name;
    return "mission";
}

std::optional<FormMode> form_mode_from_text(std::string_view text) {
    for (const auto& [known, name] : MODE_NAMES)
        if (name == text) return known;
    return std::nullopt;
}

// The sign is taken off before the split and put back in front, so the remainders stay
// non-negative: -90 gives "-00:01:30". A stored -0.5 truncates to zero and shows as "00:00:00"
// without a sign.
std::string start_time_text(std::string_view stored) {
    const auto value = decimal::Decimal::parse(stored);
    if (!value) return std::string(stored);
    const double seconds = std::trunc(value->to_double());
    // This has to precede the cast, because converting a non-finite or out-of-range double to an
    // integer is undefined. The bound lies below 2^53, where doubles still hold every whole number
    // exactly.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) return std::string(stored);
    auto whole = static_cast<std::int64_t>(seconds);
    const bool negative = whole < 0;
    if (negative) whole = -whole;
    return (negative ? "-" : "") + two_digits(whole / 3600) + ":" + two_digits(whole / 60 % 60) + ":" +
           two_digits(whole % 60);
}

std::optional<std::int64_t> parse_start_time(std::string_view typed) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The index runs one past the last character so that the final part is pushed too; the size
    // test comes first and keeps typed[at] in bounds. Empty parts are kept, so "1::2" has three
    // parts and is refused by time_part.
    for (std::size_t at = 0; at <= typed.size(); ++at) {
        if (at == typed.size() || typed[at] == ':') {
            parts.push_back(typed.substr(start, at - start));
            start = at + 1;
        }
    }
    if (parts.size() != 3) return std::nullopt;
    const auto hours = time_part(parts[0]);
    const auto minutes = time_part(parts[1]);
    const auto seconds = time_part(parts[2]);
    // Example: "6:5:9" gives 21600 + 300 + 9 = 21909. The largest result is 86399, so a stored
    // 90000, displayed as "25:00:00", is not accepted when typed back.
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
    return std::int64_t{*hours} * 3600 + std::int64_t{*minutes} * 60 + *seconds;
}

// Six digits make this a display form, not a way to store a value: 1234567 becomes "1.23457e+06".
// The longest %g result fits the buffer with ample room.
std::string general_number(double value) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%g", value);
    return buffer.data();
}

std::string general_number(const decimal::Decimal& value) { return general_number(value.to_double()); }

bool is_start_time(const fields::FieldPath& path) { return path.size() == 1 && form_key_is(path[0], U"start_time"); }

std::string route_point_title(const fields::FieldPath& path, std::string_view label) {
    const std::size_t n = path.size();
    // The match is made on the last four keys, so the same test serves paths with any prefix
    // before route. The n < 4 test must come first, or the unsigned index n - 4 would wrap.
    if (n < 4 || !form_key_is(path[n - 4], U"route") || !form_key_is(path[n - 3], U"points") || !path[n - 2].is_integer())
        return std::string(label);
    std::string field;
    if (form_key_is(path[n - 1], U"x")) field = "X（m）";
    else if (form_key_is(path[n - 1], U"y")) field = "Y（m）";
    else if (form_key_is(path[n - 1], U"alt")) field = "高度（m）";
    else if (form_key_is(path[n - 1], U"speed")) field = "速度（m/s）";
    else return std::string(label);
    return "経路点 " + form_key_text(path[n - 2]) + "  " + field;
}

std::string field_title(FormMode mode, const fields::FieldPath& path, std::string_view label) {
    std::optional<std::string> title;
    switch (mode) {
        case FormMode::mission: title = mission_title(path); break;
        case FormMode::zones: title = zone_title(path); break;
        // Returns at once because route_point_title already falls back to the label itself.
        case FormMode::route: return route_point_title(path, label);
        case FormMode::properties: title = property_title(path); break;
    }
    return title ? *title : std::string(label);
}

std::string range_hint(FormMode mode, const std::optional<double>& minimum, const std::optional<double>& maximum,
                       bool integer) {
    const bool narrow = mode == FormMode::route || mode == FormMode::properties;
    std::string hint = (minimum ? general_number(*minimum) : std::string("—")) + " ～ " +
                       (maximum ? general_number(*maximum) : std::string("—"));
    hint += narrow ? "\n" : "  ";
    hint += integer ? "整数" : "小数6桁まで";
    return hint;
}

std::string closing_note(std::size_t total) {
    if (total == 0) return "編集できる既存項目がありません。ミッション構造タブで内容を確認できます。";
    std::string note = "範囲はこのアプリの入力制限です。機種性能を保証するものではありません。";
    // Exactly MAX_SHOWN_FIELDS fields add nothing; the extra sentence starts at one more.
    if (total > MAX_SHOWN_FIELDS) note += "  表示・編集は先頭120項目までです。残りは保持します。";
    return note;
}

// The check runs from drafts to shown values only. Shown fields without a draft are ignored, and
// an empty draft set never conflicts.
bool drafts_conflict(const Drafts& drafts, const std::map<fields::FieldPath, std::string>& shown) {
    for (const auto& [path, draft] : drafts) {
        const auto found = shown.find(path);
        if (found == shown.end() || found->second != draft.base) return true;
    }
    return false;
}

Drafts remembered_drafts(const Drafts& before, const std::map<fields::FieldPath, ShownInput>& inputs,
                         const std::map<fields::FieldPath, std::string>& bases) {
    Drafts result;
    for (const auto& [path, input] : inputs) {
        // An input set back to its shown value drops out here. The last loop does not revive its
        // earlier draft either, because the path is still among the inputs.
        if (input.text == input.shown) continue;
        const auto base = bases.find(path);
        // Keeping the older base lets a conflict survive a reread. With base "100", shown "120"
        // and text "150", the draft is {"100", "150"}, and drafts_conflict still reports the
        // mismatch with "120".
        result[path] = Draft{base != bases.end() ? base->second : input.shown, input.text};
    }
    for (const auto& [path, draft] : before)
        if (!inputs.contains(path)) result[path] = draft;
    return result;
}

}  // namespace quorvane::detail_forms
