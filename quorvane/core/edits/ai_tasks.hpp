// The AI tasks stored on the route points of one group: a typed, read-only
// model of every task list, and one edit that changes only the value of an
// existing Option action and the existing `enabled` flag of a task entry.
//
// Tasks are never added, removed or reordered and no key is inserted. What
// the simulator's mission editor (ME in the reasons) offers for each option
// and group type decides what can change; everything else is shown read-only
// with an English reason and kept byte for byte. Units are never looked at:
// the group type is the only gate of an option.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::ai_tasks {

// The group types that hold AI tasks, in this order.
inline constexpr std::array<std::string_view, 4> OPTION_GROUP_TYPES = {"plane", "helicopter", "vehicle", "ship"};

// Reasons the AI task dialog imports by name.
inline constexpr std::string_view AA_REASON_MIN =
    "the group must hold an AA_flak unit (me_action_db.lua:3372-3392); this tool reads no unit attributes, so the "
    "value stays read-only";
inline constexpr std::string_view AA_REASON_MAX =
    "the group must hold an AA_flak unit (me_action_db.lua:3395-3415); this tool reads no unit attributes, so the "
    "value stays read-only";
inline constexpr std::string_view DECIMAL_STORED =
    "the stored value is a decimal number; it is kept read-only and not rewritten here";
inline constexpr std::string_view DECIMAL_FEET =
    "with the ME altitude unit set to feet, the value is converted to metres when stored (getValue divides by "
    "1 / 0.3048), which can leave a decimal; it is kept read-only here";

// A typed option value: a boolean never equals an integer.
using TypedValue = std::variant<bool, mpz_class>;

// "bool" or "int".
std::string_view tag_of(const TypedValue& value);
// `true`, `false` or the integer's decimal digits.
Text written(const TypedValue& value);

// One allowed value and its ME identifier (empty for the two values of a
// plain check box).
struct OptionValue {
    OptionValue(TypedValue value_, std::string meaning_)
        : tag(tag_of(value_)), value(std::move(value_)), meaning(std::move(meaning_)) {}

    std::string tag;  // tag_of(value)
    TypedValue value;
    std::string meaning;

    bool operator==(const OptionValue&) const = default;
};

// The typed view of one Option action.
struct OptionView {
    std::optional<std::int64_t> number;
    std::optional<std::string> name;
    std::string kind;        // enum, flag, number, readonly or unknown
    std::string group_type;  // the group's category as read
    std::string category;    // air, ground, naval or empty
    std::optional<std::string> value_tag;
    std::optional<TypedValue> value;
    std::optional<std::string> meaning;
    std::vector<OptionValue> allowed;
    bool editable = false;
    std::string reason;
    std::optional<std::int64_t> minimum;
    std::optional<std::int64_t> maximum;
    std::string unit;
    std::optional<std::string> decimal;
    std::optional<std::string> decimal_note;
};

// One entry of a task list.
struct TaskView {
    lua::LuaKey key{0};
    std::int64_t position = 0;
    std::optional<Text> task_id;
    std::optional<std::int64_t> number;
    std::optional<bool> is_auto;  // the entry's `auto`
    std::optional<bool> enabled;
    bool known = false;
    std::optional<Text> action_id;
    std::optional<OptionView> option;
    std::optional<Text> nested_task_id;
    std::optional<OptionView> nested_option;
    bool enabled_editable = false;
    std::string enabled_reason;
    std::string shape_reason;
};

// The tasks of one route point.
struct RoutePointTasks {
    lua::LuaKey key{0};
    std::int64_t position = 0;
    bool has_task = false;
    std::optional<Text> task_id;
    std::string shape_reason;
    std::vector<TaskView> tasks;
};

// A route point or task entry key: an integer or an identifier text.
using EntryKey = std::variant<std::int64_t, Text>;

// One requested change of an existing entry; `value` (a boolean or a whole
// number) or `enabled`, or both.
struct TaskChange {
    EntryKey point;
    EntryKey task;
    std::optional<editor::Value> value;
    std::optional<bool> enabled;
};

// The task lists of the selected group's route points, in display order;
// empty without a `route` or `points` table. Reads only.
std::vector<RoutePointTasks> describe_point_tasks(const editor::Editor& editor, const editor::GroupRef& selector);

// Checks every change, then writes them in one step; the number of fields
// changed (0 records no step). `expected_text` is the mission text the model
// was read from.
int apply_point_task_options(editor::Editor& editor, const editor::GroupRef& selector,
                             std::span<const TaskChange> changes, TextRef expected_text);

}  // namespace quorvane::ai_tasks
