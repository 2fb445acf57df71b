// The window-free half of the AI task dialog: its bilingual texts, the
// Japanese labels of options, values, units and group types, the Japanese
// reading of the AI task core's English reasons and refusals, the rows and
// route point choices the dialog shows for the core's read model, the reading
// of a number box, and the changes the drafted values give.
//
// Nothing here touches the toolkit or an Editor: the dialog shows what these
// functions return and hands `collect_changes` to its host's `submit`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::ai_task_dialog {

using form_dialog::TextParams;

// Message key to (Japanese, English).
extern const form_dialog::TextTable TEXT;

// The key's text in the language ("ja" or "en"); placeholders are filled
// only when parameters are given.
std::string text(std::string_view key, std::string_view language, const TextParams& params = {});

// The Japanese label of an option name; "不明なオプション" for a name not
// known.
std::string_view option_label(std::string_view name);

// The Japanese label of a stored or offered value of the option. A value
// without its own label is "オン" (true) or "オフ" (false) only when `kind`
// is "flag" and the value is a boolean, else "不明な値".
std::string value_label(std::string_view option, std::string_view tag, const ai_tasks::TypedValue& value,
                        std::string_view kind);

// The Japanese label of a group type ("固定翼機", …), or the type itself.
std::string group_type_label(std::string_view group_type);

// The reason or refusal in the language: unchanged for any language but
// "ja" and for empty text; in Japanese by the rules of the module (route
// point and task prefix, the table of exact texts, the texts that begin with
// a known phrase); a text no rule knows comes back unchanged.
std::string explain(std::string_view reason, std::string_view language);

// The text after a number's spin box: the option's caption, else the unit's
// label in the language, else the unit itself.
std::string number_suffix(std::string_view option, std::string_view unit, std::string_view language);

// The whole number a number box holds: surrounding white space removed, one
// or more ASCII digits (no sign, no fraction, no full-width digits) whose
// value lies from `low` to `high`; nothing otherwise.
std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t low, std::int64_t high);

// One task entry as the dialog shows it.
struct TaskRow {
    lua::LuaKey key{0};
    std::int64_t position = 0;
    std::string task;
    std::string detail;
    // "enum", "flag" or "number" when the value may be changed, else empty.
    std::string kind;
    // An editable enum's allowed values in ME order: (label, typed value).
    std::vector<std::pair<std::string, ai_tasks::TypedValue>> choices;
    std::optional<ai_tasks::TypedValue> value;
    std::string value_text;
    std::optional<bool> enabled;
    bool enabled_editable = false;
    // The distinct reasons of the row, read, joined by " / ".
    std::string reason;
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> maximum;
    std::string unit;
    std::string suffix;
};

// The rows of one route point, in list order.
std::vector<TaskRow> task_rows(const ai_tasks::RoutePointTasks& point, std::string_view language);

// (point key, label) of every route point, in route order.
std::vector<std::pair<lua::LuaKey, std::string>> point_choices(std::span<const ai_tasks::RoutePointTasks> model,
                                                                std::string_view language);

// What the user changed on one task entry.
struct Draft {
    std::optional<ai_tasks::TypedValue> value;
    std::optional<bool> enabled;
};
// (route point key, task entry key) to its draft.
using Drafts = std::map<std::pair<lua::LuaKey, lua::LuaKey>, Draft>;

// The changes the drafts make to the model, route point by route point in
// route order and entry by entry in list order; a draft the model does not
// allow, or one equal to the stored value, is left out.
std::vector<ai_tasks::TaskChange> collect_changes(std::span<const ai_tasks::RoutePointTasks> model,
                                                   const Drafts& drafts);

// What the dialog asks its host to apply: every changed field of the group.
struct AiTaskRequest {
    std::vector<ai_tasks::TaskChange> changes;
};

}  // namespace quorvane::ai_task_dialog
