// The Qt-free pieces of the window's detail forms (the mission, zone, route
// and properties forms): the titles and hints of their rows, the start time
// as hours, minutes and seconds, and the check of typed drafts against the
// values now shown.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/fields.hpp"

namespace quorvane::detail_forms {

// The four forms.
enum class FormMode { mission, zones, route, properties };
// "mission", "zones", "route" or "properties".
std::string_view to_text(FormMode mode);
std::optional<FormMode> form_mode_from_text(std::string_view text);

// At most this many fields are shown and sent.
inline constexpr std::size_t MAX_SHOWN_FIELDS = 120;
// The first wrap width of the forms' notes.
inline constexpr int NOTE_WRAP = 380;

// The stored start time (a decimal text) as "HH:MM:SS": the fraction cut
// off, hours not capped (90000 gives "25:00:00"). A text that is no number
// is returned as it is.
std::string start_time_text(std::string_view stored);
// Seconds of a typed "H:M:S" (one or two ASCII digits each; hours 0 to 23,
// minutes and seconds 0 to 59); nothing for any other text.
std::optional<std::int64_t> parse_start_time(std::string_view typed);

// A number in the %g form with six significant digits ("1e+07", "360").
std::string general_number(double value);
std::string general_number(const decimal::Decimal& value);

// The title of a field's row in the form of `mode`; `label` is the core's
// English label, used when the form has no title of its own for the path.
std::string field_title(FormMode mode, const fields::FieldPath& path, std::string_view label);
// The title of a route readout or field: "経路点 {n}  " and the field's
// ("X（m）", "Y（m）", "高度（m）", "速度（m/s）"); the label when the path is
// no route point field.
std::string route_point_title(const fields::FieldPath& path, std::string_view label);

// Whether the path is the mission's start time.
bool is_start_time(const fields::FieldPath& path);

// The hint beside a numeric entry: "{minimum} ～ {maximum}", the line break
// (route, properties) or two spaces (mission, zones), then "整数" or
// "小数6桁まで".
std::string range_hint(FormMode mode, const std::optional<double>& minimum, const std::optional<double>& maximum,
                       bool integer);
inline constexpr std::string_view START_TIME_HINT = "00:00:00 ～ 23:59:59";
inline constexpr std::string_view SKILL_HINT = "AI技能のみ。Client / Player は対象外。";

// The closing note of a form that the core gave `total` fields.
std::string closing_note(std::size_t total);

// A typed value and the shown value it was typed against (UTF-8).
struct Draft {
    std::string base;
    std::string value;
    bool operator==(const Draft&) const = default;
};
using Drafts = std::map<fields::FieldPath, Draft>;

// Whether the drafts of a subject no longer fit what the form shows: a draft
// whose path has no shown input, or whose base differs from the input's
// shown value (`shown` maps each shown path to its shown value).
bool drafts_conflict(const Drafts& drafts, const std::map<fields::FieldPath, std::string>& shown);

// The drafts of a subject after the inputs were read: every input whose text
// differs from its shown value is a draft (its base the restored one from
// `bases` when there is one, else the shown value); drafts of paths that
// have no shown input stay as they were.
struct ShownInput {
    std::string shown;
    std::string text;
};
Drafts remembered_drafts(const Drafts& before, const std::map<fields::FieldPath, ShownInput>& inputs,
                         const std::map<fields::FieldPath, std::string>& bases);

}  // namespace quorvane::detail_forms
