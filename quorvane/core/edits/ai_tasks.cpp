/*
 * Turns the AI task lists on a group's route points into typed views, and writes back changes to
 * existing option values and `enabled` flags. A static option table, keyed by option number, says
 * which group types have an option and which values it accepts. Reading runs from
 * describe_point_tasks through point_view and task_view to read_option, which records either an
 * editable option or the first reason against editing. Writing starts again from the stored nodes
 * and passes through the same read_option and enabled_reason gates, so an edit is accepted under
 * the rules the view reported. Patches are collected for the whole request before a single commit,
 * and an empty reason string means "editable" throughout.
 */
#include "quorvane/core/edits/ai_tasks.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/editor/editor_clone.hpp"
#include "quorvane/core/edits/key_order.hpp"

namespace quorvane::ai_tasks {

namespace {

using editor::EditorError;

using text::u8;

// Group types as bits.
enum : unsigned { PLANE = 1, HELICOPTER = 2, VEHICLE = 4, SHIP = 8, AIR = 3, GROUND = 12, ALL = 15 };

// Shifts by the position in OPTION_GROUP_TYPES, so that array's order and the bit constants must
// stay in step: "vehicle" is at index 2, which gives 1 << 2 = 4 = VEHICLE.
unsigned type_bit(std::string_view group_type) {
    for (std::size_t i = 0; i < OPTION_GROUP_TYPES.size(); ++i)
        if (OPTION_GROUP_TYPES[i] == group_type) return 1u << i;
    // Zero matches no option's type mask. A "static" group ends here, which keeps its options and
    // its enabled flags read-only.
    return 0;
}

// Follows the same four types as type_bit; another type gets an empty category.
std::string category_of(std::string_view group_type) {
    if (group_type == "plane" || group_type == "helicopter") return "air";
    if (group_type == "vehicle") return "ground";
    if (group_type == "ship") return "naval";
    return {};
}

// Decides how a value is checked: enumeration and flag against a list of allowed values, number
// against an inclusive range, and readonly refuses a change whatever is stored.
enum class Kind { enumeration, flag, number, readonly };

// These texts also steer code: value_patch compares the kind with "number" to pick the range
// check. If that text changed here alone, number options would fall through to the list check,
// whose list is empty for them, and each new value would be refused.
std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::enumeration: return "enum";
        case Kind::flag: return "flag";
        case Kind::number: return "number";
        case Kind::readonly: return "readonly";
    }
    return "unknown";
}

// Both ends are inclusive. Rows that are not numbers leave it at its defaults, and read_option
// copies it just for Kind::number.
struct Range {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::string_view unit;
};

// One row of the option table.
struct Spec {
    // The table fills this struct by position, so adding or moving a field means updating the
    // helper lambdas and the rows written out as Spec{...}.
    std::int64_t number;
    std::string_view name;
    Kind kind;
    // Mask of the group types that have the option; tested against type_bit.
    unsigned types;
    std::vector<OptionValue> values;
    // Replaces `values` for vehicles and ships. values_for consults it for option 0 alone.
    std::vector<OptionValue> ground_values;
    // Shown to the user as the reason for a readonly row; empty in the other rows.
    std::string_view reason;
    // False makes known() reject an action that uses this option, which also locks the `enabled`
    // flag of its entry.
    bool declared = true;
    Range numeric;
};

// Stores the numbers as mpz_class, so they match stored integers and never booleans.
std::vector<OptionValue> ints(std::initializer_list<std::pair<long, std::string_view>> list) {
    std::vector<OptionValue> values;
    for (const auto& [number, meaning] : list) values.push_back({mpz_class(number), std::string(meaning)});
    return values;
}

// The largest value the ME unit spin box accepts.
constexpr std::int64_t UNIT_BOX_MAX = 250000;
constexpr std::string_view TARGET_TYPE_REASON = "target-type option; its stored values are not modelled";

// Built once, on the first call, and never changed afterwards, so the pointers that spec_for hands
// out stay valid.
const std::vector<Spec>& specs() {
    static const std::vector<Spec> table = [] {
        const auto roe_air = ints({{0, "WEAPON_FREE"}, {1, "OPEN_FIRE_WEAPON_FREE"}, {2, "OPEN_FIRE"},
                                   {3, "RETURN_FIRE"}, {4, "WEAPON_HOLD"}});
        // Ground and naval groups accept 0, 3 and 4. A vehicle group that stores 1 or 2 is
        // therefore shown read-only, while a plane group with the same number is editable.
        const auto roe_ground = ints({{0, "WEAPON_FREE"}, {3, "RETURN_FIRE"}, {4, "WEAPON_HOLD"}});
        // Mixes types on purpose of matching: two booleans and the integer 2. A stored integer 1
        // does not equal `true`, so it counts as a value outside the list and the option becomes
        // read-only.
        std::vector<OptionValue> bingo = {{false, "RTB_NO"}, {true, "RTB_AAR_REFUEL"}, {mpz_class(2), "RTB_IGNORE_AAR"}};
        auto row = [](std::int64_t n, std::string_view name, Kind kind, unsigned types) {
            return Spec{n, name, kind, types, {}, {}, {}, true, {}};
        };
        auto readonly = [](std::int64_t n, std::string_view name, unsigned types, std::string_view reason) {
            return Spec{n, name, Kind::readonly, types, {}, {}, reason, true, {}};
        };
        auto list = [](std::int64_t n, std::string_view name, unsigned types, std::vector<OptionValue> values) {
            return Spec{n, name, Kind::enumeration, types, std::move(values), {}, {}, true, {}};
        };
        auto number = [](std::int64_t n, std::string_view name, unsigned types, Range range) {
            return Spec{n, name, Kind::number, types, {}, {}, {}, true, range};
        };
        // Numbers without a row, such as 2, 12, 33 and 34, are reported as an unknown option name.
        // Numbers must be unique, since spec_for returns the first match.
        std::vector<Spec> rows = {
            readonly(-1, "NO_OPTION", ALL, "empty option carries no value"),
            Spec{0, "ROE", Kind::enumeration, ALL, roe_air, roe_ground, {}, true, {}},
            list(1, "REACTION_ON_THREAT", AIR,
                 ints({{0, "NO_REACTION"}, {1, "PASSIVE_DEFENCE"}, {2, "EVADE_FIRE"}, {3, "BYPASS_AND_ESCAPE"},
                       {4, "ALLOW_ABORT_MISSION"}, {5, "HOR_AAA_EVADE_FIRE"}})),
            list(3, "RADAR_USING", AIR,
                 ints({{0, "NEVER_USE"}, {1, "USE_FOR_ATTACK_ONLY"}, {2, "USE_FOR_SEARCH_IF_REQUIRED"},
                       {3, "USE_FOR_CONTINUOUS_SEARCH"}})),
            list(4, "FLARE_USING", AIR,
                 ints({{0, "NEVER_USE"}, {1, "USE_AGAINST_FIRED_MISSILE"}, {2, "USE_WHEN_FLYING_IN_SAM_WEZ"},
                       {3, "USE_WHEN_FLYING_NEAR_ENEMIES"}})),
            readonly(5, "FORMATION", AIR, "formation values are database identifiers that this module does not model"),
            list(6, "RTB_ON_BINGO", AIR, bingo),
            row(7, "SILENCE", Kind::flag, AIR),
            number(8, "DISPERSE_ON_ATTACK", VEHICLE, {0, UNIT_BOX_MAX, "s"}),
            list(9, "ALARM_STATE", GROUND, ints({{0, "ALARM_STATE_AUTO"}, {1, "ALARM_STATE_GREEN"}, {2, "ALARM_STATE_RED"}})),
            readonly(10, "RTB_ON_OUT_OF_AMMO", AIR, "weapon-type list comes from the weapon table; not modelled"),
            Spec{11, "AWARNESS_LEVEL", Kind::readonly, ALL, {}, {},
                 "ME declares no action for it (declaration commented out, me_action_db.lua:3227-3233)", false, {}},
            list(13, "ECM_USING", PLANE,
                 ints({{0, "NEVER_USE"}, {1, "USE_IF_ONLY_LOCK_BY_RADAR"}, {2, "USE_IF_DETECTED_LOCK_BY_RADAR"},
                       {3, "ALWAYS_USE"}})),
            row(14, "PROHIBIT_AA", Kind::flag, PLANE),
            row(15, "PROHIBIT_JETT", Kind::flag, PLANE),
            row(16, "PROHIBIT_AB", Kind::flag, PLANE),
            row(17, "PROHIBIT_AG", Kind::flag, PLANE),
            list(18, "MISSILE_ATTACK", PLANE,
                 ints({{0, "MAX_RANGE"}, {1, "NEZ_RANGE"}, {2, "HALF_WAY_RMAX_NEZ"}, {3, "TARGET_THREAT_EST"},
                       {4, "RANDOM_RANGE"}})),
            row(19, "PROHIBIT_WP_PASS_REPORT", Kind::flag, AIR),
            row(20, "ENGAGE_AIR_WEAPONS", Kind::flag, GROUND),
            readonly(21, "RADIO_USAGE_CONTACT", AIR, TARGET_TYPE_REASON),
            readonly(22, "RADIO_USAGE_ENGAGE", AIR, TARGET_TYPE_REASON),
            readonly(23, "RADIO_USAGE_KILL", AIR, TARGET_TYPE_REASON),
            number(24, "AIRCRAFT_INTERCEPT_RANGE", GROUND, {0, 100, "%"}),
            row(25, "JETT_TANKS_IF_EMPTY", Kind::flag, AIR),
            row(26, "FORCED_ATTACK", Kind::flag, PLANE),
            readonly(27, "ALT_RESTRICTION_MIN", VEHICLE, AA_REASON_MIN),
            list(28, "RESTRICT_TARGET", VEHICLE,
                 ints({{0, "ENGAGE_ALL_UNITS"}, {1, "ENGAGE_AIR_UNITS_ONLY"}, {2, "ENGAGE_GROUND_UNITS_ONLY"}})),
            readonly(29, "ALT_RESTRICTION_MAX", VEHICLE, AA_REASON_MAX),
            number(30, "OPTION_SET_COLUMN_INTERVAL", VEHICLE, {0, 100, "m"}),
            row(31, "EVASION_OF_ARM", Kind::flag, VEHICLE),
            row(32, "PREFER_VERTICAL", Kind::flag, HELICOPTER),
            row(35, "ALLOW_FORMATION_SIDE_SWAP", Kind::flag, PLANE),
            list(36, "LANDING_OPTIONS", PLANE,
                 ints({{0, "DEFAULT_LANDING"}, {1, "FORCE_PAIR_LANDING"}, {2, "RESTRICT_PAIR_LANDING"},
                       {3, "GROUP_ONE_BY_ONE_LANDING"}})),
            row(37, "ALLOW_LINE_UP_RW", Kind::flag, PLANE),
            number(38, "DISENGAGE_AND_RTB", PLANE, {1, 3, ""}),
        };
        return rows;
    }();
    return table;
}

// Gives nullptr both for a number without a row and for an empty optional, which is what
// integral() yields when the name field is absent or is not a number.
const Spec* spec_for(std::optional<std::int64_t> number) {
    if (!number) return nullptr;
    for (const Spec& spec : specs())
        if (spec.number == *number) return &spec;
    return nullptr;
}

// An empty result means there is no list to choose from, as for number and readonly rows. Flags
// return before the group type is tested, so the caller has to check the type first; read_option
// does so through `offered`.
std::vector<OptionValue> values_for(const Spec& spec, std::string_view group_type) {
    if (spec.kind == Kind::flag) return {{false, ""}, {true, ""}};
    if (spec.kind != Kind::enumeration || (spec.types & type_bit(group_type)) == 0) return {};
    if (spec.number == 0 && (group_type == "vehicle" || group_type == "ship")) return spec.ground_values;
    return spec.values;
}

// Options whose stored decimals get the extra note about feet being converted to metres. It
// matches by the table's name text, so renaming one of those rows must be repeated here.
bool is_feet_option(std::string_view name) {
    return name == "ALT_RESTRICTION_MIN" || name == "ALT_RESTRICTION_MAX" || name == "OPTION_SET_COLUMN_INTERVAL";
}

constexpr editor::TextSet<5> ENGAGE_TARGET_KEYS{{U"FighterSweep", U"CAS", U"CAP", U"SEAD", U"AntiShip"}};

// "Option" and "SwitchWaypoint" are accepted in addition to ACTION_IDS.
bool known_action(TextView id) {
    return editor::ACTION_IDS.contains(id) || id == U"Option" || id == U"SwitchWaypoint";
}

// The integral number of a node within 64 bits.
std::optional<std::int64_t> integral(const lua::Node* node) {
    if (node == nullptr || !node->is_number()) return std::nullopt;
    return node->as<lua::LuaNumber>()->as_int64();
}

// Integers are kept at full size here, while integral() stops at 64 bits. Text, nil, tables and
// fractional numbers give nothing, so a view without a value does not mean that the field is
// absent.
std::optional<TypedValue> typed(const lua::Node* node) {
    if (node == nullptr) return std::nullopt;
    if (node->is_boolean()) return TypedValue(node->as<lua::LuaBoolean>()->value);
    if (node->is_number()) {
        if (std::optional<mpz_class> value = node->as<lua::LuaNumber>()->as_int()) return TypedValue(*value);
    }
    return std::nullopt;
}

// Separates a real decimal such as 2.5 from infinity and NaN, which get the general out-of-range
// reason instead of the decimal one.
bool has_fraction(const lua::Node* node) {
    if (node == nullptr || !node->is_number()) return false;
    const double value = node->as<lua::LuaNumber>()->value;
    return std::isfinite(value) && !node->as<lua::LuaNumber>()->is_integer();
}

// The action table of a "WrappedAction" entry, or nullptr.
const lua::LuaTable* wrapped_action(const lua::LuaTable& entry) {
    if (editor::string_value(&entry, U"id") != Text(U"WrappedAction")) return nullptr;
    return editor::_table(editor::_table(&entry, U"params"), U"action");
}

// Accepts nullptr, so the result of wrapped_action can be passed straight in.
bool is_option_action(const lua::LuaTable* action) {
    return action && editor::string_value(action, U"id") == Text(U"Option");
}

// Decides whether the `enabled` flag of an entry may be edited. It judges the kind of task, not
// its stored values: an Option action with an out-of-range value is still known, so it can be
// switched off although its value is locked.
bool known(const lua::LuaTable& entry) {
    const std::optional<Text> id = editor::string_value(&entry, U"id");
    // A ComboTask is the list itself, so one found as an entry inside a list is not accepted.
    if (!id || !editor::TASK_IDS.contains(*id) || *id == U"ComboTask") return false;
    if (*id == U"WrappedAction") {
        const lua::LuaTable* action = wrapped_action(entry);
        if (action == nullptr) return false;
        if (is_option_action(action)) {
            const lua::LuaTable* params = editor::_table(action, U"params");
            if (params == nullptr) return false;
            const Spec* spec = spec_for(integral(params->value(U"name")));
            // A readonly option is still known here as long as it is declared. Option 5 passes and
            // keeps an editable `enabled` flag; option 11 does not.
            return spec != nullptr && spec->declared;
        }
        const std::optional<Text> action_id = editor::string_value(action, U"id");
        // Outside Option actions, a `key` field in the action marks a variant that is not
        // recognised, even when the id is.
        return action_id && known_action(*action_id) && !action->contains(U"key");
    }
    if (*id == U"ControlledTask") {
        const lua::LuaTable* inner = editor::_table(editor::_table(&entry, U"params"), U"task");
        // The wrapper is only as known as the task inside it; the recursion also covers a wrapper
        // within a wrapper.
        return inner != nullptr && known(*inner);
    }
    // For the remaining ids a `key` names a variant. EngageTargets with key "CAS" is known; with
    // an unlisted key, or with a key on another task id, the entry is not. Without a key the id
    // alone is enough.
    if (entry.contains(U"key")) {
        const std::optional<Text> key = editor::string_value(&entry, U"key");
        return *id == U"EngageTargets" && key && ENGAGE_TARGET_KEYS.contains(*key);
    }
    return true;
}

// The first failed test supplies the message. An empty result guarantees that `enabled` exists and
// is a boolean, and enabled_patch relies on that when it casts the node.
std::string enabled_reason(const lua::LuaTable& entry, std::string_view group_type) {
    if (type_bit(group_type) == 0) return "static groups have no AI tasks in ME";
    if (!entry.contains(U"enabled")) return "the entry has no enabled field";
    if (!entry.value(U"enabled")->is_boolean()) return "enabled is not a plain boolean";
    if (!known(entry)) return "the task or its action is not one ME defines";
    return {};
}

bool allowed_contains(const std::vector<OptionValue>& allowed, const TypedValue& value) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const OptionValue& v) { return v.value == value; });
}

// The option of an action whose parameters are `params` (nullptr when the
// action has none).
OptionView read_option(const lua::Node* params_node, std::string_view group_type, bool nested) {
    OptionView view;
    view.group_type = std::string(group_type);
    view.category = category_of(group_type);
    // Returns before an option number is known; `editable` keeps its default of false.
    if (params_node == nullptr || !params_node->is_table()) {
        view.kind = "unknown";
        view.reason = "option parameters are not a table";
        return view;
    }
    const auto& params = *params_node->as<lua::LuaTable>();
    view.number = integral(params.value(U"name"));
    const Spec* spec = spec_for(view.number);
    view.kind = spec ? std::string(kind_text(spec->kind)) : "unknown";
    if (spec) view.name = std::string(spec->name);
    // May be nullptr when the action stores no value; typed() and has_fraction() both accept that.
    const lua::Node* stored = params.value(U"value");
    view.value = typed(stored);
    if (view.value) view.value_tag = std::string(tag_of(*view.value));
    if (has_fraction(stored)) {
        // typed() drops fractions, so the number is kept as text for display. Option 30 storing
        // 30.48 has no typed value, but it does have this text, the feet note and a read-only
        // reason.
        view.decimal = floats::shortest(stored->as<lua::LuaNumber>()->value);
        if (spec && is_feet_option(spec->name)) view.decimal_note = std::string(DECIMAL_FEET);
    }
    // Choices and limits are filled in only for options this group type can set. They are present
    // even when a later test makes this particular entry read-only.
    const bool offered = spec && spec->kind != Kind::readonly && (spec->types & type_bit(group_type)) != 0;
    if (offered) {
        view.allowed = values_for(*spec, group_type);
        if (spec->kind == Kind::number) {
            view.minimum = spec->numeric.low;
            view.maximum = spec->numeric.high;
            view.unit = std::string(spec->numeric.unit);
        }
    }
    // For a flag the matched meaning is an empty string, while a value outside the list leaves
    // `meaning` unset.
    if (view.value) {
        for (const OptionValue& allowed : view.allowed)
            if (allowed.value == *view.value) view.meaning = allowed.meaning;
    }

    // An integer key counts as another field too. Such an option is locked because the edit
    // replaces nothing but the value and cannot judge what the extra fields imply.
    const bool other_keys = std::any_of(params.entries.begin(), params.entries.end(), [](const lua::TableEntry& e) {
        return !(e.key.is_text() && (e.key.text == U"name" || e.key.text == U"value"));
    });
    // The order matters: the first match becomes the reason, so broad obstacles come before
    // complaints about the stored value. The null test must stay first, because the later branches
    // dereference `spec`.
    if (spec == nullptr) {
        view.reason = "unknown option name";
    } else if (spec->kind == Kind::readonly) {
        view.reason = std::string(spec->reason);
    } else if (group_type == "static") {
        // The mask test below would also catch static groups, but with a message about this one
        // option.
        view.reason = "static groups have no option actions in ME";
    } else if ((spec->types & type_bit(group_type)) == 0) {
        view.reason = "ME does not offer this option for " + std::string(group_type) + " groups";
    } else if (nested) {
        // Everything that reaches this point from inside a ControlledTask stops here, so a nested
        // option is never editable.
        view.reason = "nested inside ControlledTask; not editable in this step";
    } else if (other_keys) {
        view.reason = "the option carries fields other than name and value; it is shown read-only";
    } else if (stored == nullptr || stored->is_nil()) {
        view.reason = "the option has no stored value";
    } else if (spec->kind == Kind::number) {
        // A boolean or a fraction leaves `integer` null. Option 38 on a plane group accepts 1 to
        // 3, so a stored 4 locks the entry instead of being clamped.
        const auto* integer = view.value ? std::get_if<mpz_class>(&*view.value) : nullptr;
        if (integer == nullptr || *integer < spec->numeric.low || *integer > spec->numeric.high)
            view.reason = has_fraction(stored) ? std::string(DECIMAL_STORED)
                                               : "the stored value is not a whole number within the ME range for "
                                                 "this option";
    } else if (!view.value || !allowed_contains(view.allowed, *view.value)) {
        view.reason = "the stored value is not an ME value of this option for this group type";
    }
    // When true, the parameters are a table, the stored value is typed and acceptable, and a
    // number option has both limits. value_patch dereferences these without testing them again.
    view.editable = view.reason.empty();
    return view;
}

// Builds the view of one entry. Fields that are missing or of the wrong type stay unset and do not
// stop the rest from being read.
TaskView task_view(const lua::TableEntry& entry, std::int64_t position, std::string_view group_type) {
    TaskView view;
    view.key = entry.key.to_key();
    view.position = position;
    if (!entry.value->is_table()) {
        // Both reasons are set, since neither the shape nor the flag of such an entry can be used.
        view.enabled_reason = "the entry is not a task table";
        view.shape_reason = "the entry is not a task table";
        return view;
    }
    const auto& task = *entry.value->as<lua::LuaTable>();
    view.task_id = editor::string_value(&task, U"id");
    view.number = integral(task.value(U"number"));
    if (const lua::Node* flag = task.value(U"auto"); flag && flag->is_boolean())
        view.is_auto = flag->as<lua::LuaBoolean>()->value;
    if (const lua::Node* flag = task.value(U"enabled"); flag && flag->is_boolean())
        view.enabled = flag->as<lua::LuaBoolean>()->value;
    view.known = known(task);
    if (const lua::LuaTable* action = wrapped_action(task)) {
        view.action_id = editor::string_value(action, U"id");
        // Other wrapped actions show just their action id.
        if (is_option_action(action)) view.option = read_option(action->value(U"params"), group_type, false);
    }
    // Looks one level into the wrapper, for display only. The wrapper's own `enabled` flag can
    // still be edited.
    if (view.task_id == Text(U"ControlledTask")) {
        if (const lua::LuaTable* inner = editor::_table(editor::_table(&task, U"params"), U"task")) {
            view.nested_task_id = editor::string_value(inner, U"id");
            const lua::LuaTable* action = wrapped_action(*inner);
            if (is_option_action(action)) view.nested_option = read_option(action->value(U"params"), group_type, true);
        }
    }
    view.enabled_reason = enabled_reason(task, group_type);
    view.enabled_editable = view.enabled_reason.empty();
    return view;
}

// Each early return leaves the task list empty and, apart from a point without a task, gives a
// shape reason.
RoutePointTasks point_view(const lua::TableEntry& entry, std::int64_t position, std::string_view group_type) {
    RoutePointTasks point;
    point.key = entry.key.to_key();
    point.position = position;
    if (!entry.value->is_table()) {
        point.shape_reason = "the route point is not a table";
        return point;
    }
    const auto& table = *entry.value->as<lua::LuaTable>();
    // An absent task is a normal state: has_task stays false and no reason is given, which tells
    // it apart from a malformed one.
    if (!table.contains(U"task")) return point;
    point.has_task = true;
    const lua::Node* task = table.value(U"task");
    if (!task->is_table()) {
        point.shape_reason = "the point task is not a table";
        return point;
    }
    point.task_id = editor::string_value(task, U"id");
    if (point.task_id != Text(U"ComboTask")) {
        point.shape_reason = "the point task is not a ComboTask list; its entries are not shown";
        return point;
    }
    const lua::LuaTable* tasks = editor::_table(editor::_table(task, U"params"), U"tasks");
    if (tasks == nullptr) {
        point.shape_reason = "the ComboTask has no tasks table";
        return point;
    }
    // Positions count from 1 in key order and are separate from the keys: a lone entry under key 4
    // has position 1. Changes address entries by key, not by position.
    std::int64_t count = 0;
    for (const lua::TableEntry* task_entry : key_order::in_key_order(*tasks))
        point.tasks.push_back(task_view(*task_entry, ++count, group_type));
    return point;
}

lua::LuaKey to_key(const EntryKey& key) {
    if (const auto* integer = std::get_if<std::int64_t>(&key)) return lua::LuaKey(*integer);
    return lua::LuaKey(std::get<Text>(key));
}

std::string key_label(const EntryKey& key) {
    if (const auto* integer = std::get_if<std::int64_t>(&key)) return std::to_string(*integer);
    return u8(std::get<Text>(key));
}

// Checks the request without altering it. Code after a refuse call here and below depends on that
// call not returning.
void normalize_changes(std::span<const TaskChange> changes) {
    std::set<std::pair<lua::LuaKey, lua::LuaKey>> seen;
    for (const TaskChange& change : changes) {
        if (!change.value && !change.enabled) refuse<EditorError>("Each change must set a value or enabled");
        // Two changes to one entry would both be compared with the same stored value and could
        // patch the same node twice. A value and an enabled flag for one entry belong in a single
        // change.
        if (!seen.emplace(to_key(change.point), to_key(change.task)).second)
            refuse<EditorError>("The same task entry is listed more than once");
    }
}

// The task entry a change addresses.
const lua::LuaTable& entry_table(const editor::GroupInfo& group, const TaskChange& change) {
    // Finds the entry again by its keys. The returned reference points into the tree held by
    // `group`, so the group must outlive it.
    const lua::LuaTable* points = editor::_table(editor::_table(group.node.get(), U"route"), U"points");
    const lua::LuaTable* point = points ? editor::_table(points, to_key(change.point)) : nullptr;
    if (point == nullptr) refuse<EditorError>("Route point is missing; select the group again");
    const lua::LuaTable* task = editor::_table(point, U"task");
    if (task == nullptr || editor::string_value(task, U"id") != Text(U"ComboTask"))
        refuse<EditorError>("Route point has no ComboTask list");
    const lua::LuaTable* entry = editor::_table(editor::_table(editor::_table(task, U"params"), U"tasks"),
                                                to_key(change.task));
    if (entry == nullptr) refuse<EditorError>("Task entry is missing; select the group again");
    return *entry;
}

// The requested value typed, or nothing when it is neither a boolean nor a
// whole number.
std::optional<TypedValue> requested(const editor::Value& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return TypedValue(*flag);
    if (const auto* integer = std::get_if<mpz_class>(&value)) return TypedValue(*integer);
    // A whole double becomes an integer, so 3.0 is taken as 3 and 2.5 is refused. The finite test
    // comes first because mpz_class cannot represent infinity or NaN.
    if (const auto* number = std::get_if<double>(&value); number && std::isfinite(*number) && std::trunc(*number) == *number)
        return TypedValue(mpz_class(*number));
    return std::nullopt;
}

// The patch of a value change, or nothing when the value is unchanged.
std::optional<lua::Patch> value_patch(const lua::LuaDocument& document, const lua::LuaTable& entry,
                                      const editor::Value& value, std::string_view group_type,
                                      const std::string& label) {
    const lua::LuaTable* action = wrapped_action(entry);
    if (!is_option_action(action)) refuse<EditorError>(label + ": the entry is not an Option action");
    const lua::Node* params = action->value(U"params");
    // Reuses the display rules, so an option shown as read-only is refused here with the same
    // reason.
    const OptionView option = read_option(params, group_type, false);
    if (!option.editable) refuse<EditorError>(label + ": " + option.reason);
    const std::optional<TypedValue> wanted = requested(value);
    if (!wanted) refuse<EditorError>(label + ": the option value must be a boolean or an integer");
    // Number options have no list, so the new value is tested against the limits. For option 38, a
    // request of 3.0 arrives here as 3, lies within 1 to 3 and is later written as `3`; a request
    // of 4 is refused.
    if (option.kind == "number") {
        const auto* integer = std::get_if<mpz_class>(&*wanted);
        if (integer == nullptr || *integer < *option.minimum || *integer > *option.maximum)
            refuse<EditorError>(label + ": the value must be a whole number from " + std::to_string(*option.minimum) +
                                " to " + std::to_string(*option.maximum) + " for this option");
    } else if (!allowed_contains(option.allowed, *wanted)) {
        refuse<EditorError>(label + ": the value is not in the ME list for this option on a " + option.group_type +
                            " group");
    }
    // Compared only after the checks, so an invalid request is refused rather than dropped as
    // unchanged.
    if (*wanted == *option.value) return std::nullopt;
    // The cast holds because an editable option was read from a table with a stored value.
    const lua::Node* stored = params->as<lua::LuaTable>()->value(U"value");
    return lua::node_patch(document, stored, written(*wanted));
}

// Works on the entry's own flag, whatever task it holds, and does not need an editable option
// value. Gives nothing when the flag already has the requested state.
std::optional<lua::Patch> enabled_patch(const lua::LuaDocument& document, const lua::LuaTable& entry, bool enabled,
                                        std::string_view group_type, const std::string& label) {
    const std::string reason = enabled_reason(entry, group_type);
    if (!reason.empty()) refuse<EditorError>(label + ": " + reason);
    const lua::Node* stored = entry.value(U"enabled");
    if (stored->as<lua::LuaBoolean>()->value == enabled) return std::nullopt;
    return lua::node_patch(document, stored, written(TypedValue(enabled)));
}

}  // namespace

std::string_view tag_of(const TypedValue& value) { return std::holds_alternative<bool>(value) ? "bool" : "int"; }

Text written(const TypedValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? Text(U"true") : Text(U"false");
    return lua::format_number(std::get<mpz_class>(value));
}

// Passes the group's category on as the group type. Points that are not tables still get a row, so
// positions count them too.
std::vector<RoutePointTasks> describe_point_tasks(const editor::Editor& editor, const editor::GroupRef& selector) {
    const editor::GroupInfo group = editor.select_group(selector);
    std::vector<RoutePointTasks> points;
    const lua::LuaTable* table = editor::_table(editor::_table(group.node.get(), U"route"), U"points");
    if (table == nullptr) return points;
    std::int64_t position = 0;
    for (const lua::TableEntry* entry : key_order::in_key_order(*table))
        points.push_back(point_view(*entry, ++position, group.category));
    return points;
}

int apply_point_task_options(editor::Editor& editor, const editor::GroupRef& selector,
                             std::span<const TaskChange> changes, TextRef expected_text) {
    // Must come before the lookups: keys chosen from an older text could now lead to a different
    // entry.
    if (!expected_text.matches(editor.text()))
        refuse<EditorError>("Stale plan: the mission text changed since the AI tasks were read");
    normalize_changes(changes);
    const editor::GroupInfo group = editor.select_group(selector);
    // All patches are built against the same unchanged document and handed over together. A
    // refusal in any change leaves this function before the commit, so earlier changes in the
    // request are not written either.
    std::vector<lua::Patch> patches;
    for (const TaskChange& change : changes) {
        const std::string label = "Route point " + key_label(change.point) + ", task " + key_label(change.task);
        const lua::LuaTable& entry = entry_table(group, change);
        if (change.value) {
            if (auto patch = value_patch(*editor.document(), entry, *change.value, group.category, label))
                patches.push_back(*patch);
        }
        if (change.enabled) {
            if (auto patch = enabled_patch(*editor.document(), entry, *change.enabled, group.category, label))
                patches.push_back(*patch);
        }
    }
    // Requests that match what is stored produce no patch, so nothing is committed.
    if (patches.empty()) return 0;
    // Counts patched fields, not changes: one change that alters both the value and `enabled` adds
    // 2, and one whose value is already stored adds nothing for it.
    const int count = static_cast<int>(patches.size());
    editor.commit_patches(patches, "Set AI task options on " + u8(group.name) + ": " + std::to_string(count) +
                                       " change(s)");
    return count;
}

}  // namespace quorvane::ai_tasks
