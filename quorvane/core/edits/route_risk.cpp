// The route risk assessment: route shape, point and group tasks, the mission
// root, the groups, the key scan and the verdict on generated strings.
#include "quorvane/core/edits/route_risk.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <gmpxx.h>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::route_risk {

std::string_view to_text(RiskKind kind) { return RISK_KIND_TEXTS[static_cast<std::size_t>(kind)]; }

std::optional<RiskKind> risk_kind_from_text(std::string_view text) {
    return text::enum_from_text<RiskKind>(RISK_KIND_TEXTS, text);
}

bool is_script_kind(RiskKind kind) { return kind <= RiskKind::derived_without_source; }

namespace {

std::string summary_of(const RouteRisk& risk) {
    std::string out;
    for (const auto& [kind, count] : risk.scripts) {
        if (!out.empty()) out += ", ";
        out += std::string(to_text(kind)) + " x" + std::to_string(count);
    }
    return out;
}

}  // namespace

RouteAcknowledgementRequired::RouteAcknowledgementRequired(RouteRisk risk_)
    : editor::EditorError("Script-bearing content requires acknowledge_script_risk=True (" + summary_of(risk_) + ")"),
      risk(std::move(risk_)) {}

namespace {

using editor::EditorError;
using lua::LuaTable;
using lua::Node;
using lua::TableEntry;

[[noreturn]] void fail(const std::string& message) { refuse<EditorError>(message); }

bool key_is(const TableEntry& entry, std::u32string_view name) { return entry.key.is_text() && entry.key.text == name; }

bool key_in(const TableEntry& entry, std::initializer_list<std::u32string_view> names) {
    if (!entry.key.is_text()) return false;
    return std::find(names.begin(), names.end(), entry.key.text) != names.end();
}

// The key as a plain text: a text key as it is, a number in its quoted form.
std::string plain_key(const TableEntry& entry) {
    return entry.key.is_text() ? text::to_utf8(entry.key.text) : lua::quote_key(entry.key);
}

std::string quoted_key(const TableEntry& entry) { return lua::quote_key(entry.key); }

// A value is absent when its key is missing or it holds nil.
bool absent(const Node* node) { return node == nullptr || node->is_nil(); }
const Node* present(const LuaTable& table, std::u32string_view key) {
    const Node* node = table.value(TextView(key));
    return absent(node) ? nullptr : node;
}

bool blank(const Node* node, const lua::LuaDocument& document) { return triggers::_generated_blank(node, document); }

// The quoted form of an identifier: its text quoted, or None when it is not
// a text.
std::string quoted_id(const Node* node) {
    const auto* string = node ? node->as<lua::LuaString>() : nullptr;
    return string ? quoted::quote_text(string->value) : "None";
}

std::optional<TextView> text_of(const Node* node) {
    const auto* string = node ? node->as<lua::LuaString>() : nullptr;
    if (!string) return std::nullopt;
    return string->value;
}

// A number literal with a whole value.
const lua::LuaNumber* whole(const Node* node) {
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    return number && number->is_integer() ? number : nullptr;
}

bool keys_among(const LuaTable& table, std::initializer_list<std::u32string_view> names) {
    for (const TableEntry& entry : table) {
        if (!key_in(entry, names)) return false;
    }
    return true;
}

// The key set is exactly `names` (each once; the parser refuses repeats).
bool keys_exactly(const LuaTable& table, std::initializer_list<std::u32string_view> names) {
    return table.size() == names.size() && keys_among(table, names);
}

constexpr std::initializer_list<std::u32string_view> ROUTE_POINT_KEYS = {
    U"x",      U"y",        U"ETA",      U"alt",        U"name",       U"task",         U"type",
    U"speed",  U"action",   U"alt_type", U"ETA_locked", U"properties", U"timeReFuAr",   U"speed_locked",
    U"formation_template"};
constexpr std::initializer_list<std::u32string_view> PROPERTY_KEYS = {U"vnav",  U"angle",  U"scale",
                                                                      U"steer", U"addopt", U"vangle"};
constexpr std::initializer_list<std::u32string_view> TASK_ENTRY_KEYS = {U"id",     U"key",     U"auto",    U"name",
                                                                        U"number", U"params", U"enabled", U"priority"};
constexpr std::initializer_list<std::u32string_view> START_CONDITION_KEYS = {U"time", U"userFlag", U"condition",
                                                                             U"probability", U"userFlagValue"};
constexpr std::initializer_list<std::u32string_view> STOP_CONDITION_KEYS = {
    U"time", U"duration", U"userFlag", U"condition", U"lastWaypoint", U"userFlagValue"};
constexpr std::initializer_list<std::u32string_view> TRIGGER_ITEM_KEYS = {U"rules",     U"actions",   U"comment",
                                                                          U"colorItem", U"eventlist", U"predicate"};
constexpr std::initializer_list<std::u32string_view> TRIG_KEYS = {U"flag",    U"func",       U"custom",
                                                                  U"events",  U"actions",    U"conditions",
                                                                  U"funcStartup", U"customStartup"};
constexpr std::initializer_list<std::u32string_view> INERT_ACTIONS = {
    U"EPLRS",          U"Start",          U"Option",          U"SetImmortal",       U"SMOKE_ON_OFF",
    U"SetFrequency",   U"SetInvisible",   U"ActivateBeacon",  U"TransmitMessage",   U"SetUnlimitedFuel",
    U"StopTransmission", U"SetFrequencyForUnit"};
constexpr std::initializer_list<std::u32string_view> CROSS_GROUP_TASKS = {U"Escort", U"Follow", U"GroundEscort",
                                                                          U"FollowBigFormation"};
constexpr std::initializer_list<std::u32string_view> CONTROL_KEYS = {U"func", U"tasks", U"actions", U"command",
                                                                     U"conditions"};
constexpr std::initializer_list<std::u32string_view> BRIEFING_KEYS = {
    U"sortie", U"descriptionText", U"descriptionRedTask", U"descriptionBlueTask", U"descriptionNeutralsTask"};
constexpr std::initializer_list<std::u32string_view> INIT_SLOTS = {U"initScript", U"initScriptFile"};
constexpr std::initializer_list<std::u32string_view> TYPED_GROUP_KEYS = {U"task", U"route", U"tasks"};

// The 149 predicates known not to address waypoints.
const std::unordered_set<std::u32string_view>& inert_predicates() {
    static const std::unordered_set<std::u32string_view> set = {
        U"a_activate_group", U"a_add_radio_item", U"a_add_radio_item_for_coalition", U"a_add_radio_item_for_group",
        U"a_ai_task", U"a_clear_flag", U"a_cockpit_highlight", U"a_cockpit_highlight_indication",
        U"a_cockpit_highlight_position", U"a_cockpit_lock_player_seat", U"a_cockpit_perform_clickable_action",
        U"a_cockpit_pop_actor", U"a_cockpit_push_actor", U"a_cockpit_remove_highlight", U"a_deactivate_group",
        U"a_dec_flag", U"a_effect_smoke", U"a_effect_smoke_stop", U"a_end_mission", U"a_explosion",
        U"a_explosion_marker", U"a_explosion_marker_unit", U"a_explosion_unit", U"a_fall_in_template",
        U"a_group_controllable_off", U"a_group_off", U"a_group_on", U"a_group_resume", U"a_group_stop",
        U"a_illumination_bomb", U"a_inc_flag", U"a_load_mission", U"a_mark_to_all", U"a_mark_to_coalition",
        U"a_mark_to_group", U"a_out_picture", U"a_out_picture_g", U"a_out_picture_stop", U"a_out_picture_u",
        U"a_out_sound", U"a_out_sound_c", U"a_out_sound_g", U"a_out_sound_s", U"a_out_sound_stop", U"a_out_sound_u",
        U"a_out_text_delay", U"a_out_text_delay_c", U"a_out_text_delay_g", U"a_out_text_delay_s",
        U"a_out_text_delay_u", U"a_prevent_controls_synchronization", U"a_radio_transmission", U"a_remove_mark",
        U"a_remove_radio_item", U"a_remove_radio_item_for_coalition", U"a_remove_radio_item_for_group",
        U"a_remove_scene_objects", U"a_scenery_destruction_zone", U"a_set_ATC_silent_mode", U"a_set_ai_task",
        U"a_set_briefing", U"a_set_carrier_illumination_mode", U"a_set_command", U"a_set_command_with_value",
        U"a_set_failure", U"a_set_flag", U"a_set_flag_random", U"a_set_flag_value", U"a_set_internal_cargo",
        U"a_set_internal_cargo_unit", U"a_set_visible_draw", U"a_shelling_zone", U"a_show_route_gates_for_unit",
        U"a_signal_flare", U"a_signal_flare_unit", U"a_start_listen_command", U"a_stop_radio_transmission",
        U"a_unit_emission_off", U"a_unit_emission_on", U"a_unit_highlight", U"a_unit_off", U"a_unit_on",
        U"a_unit_set_life_percentage", U"a_user_draw_show", U"a_zone_increment_resize", U"c_absolute_time_after",
        U"c_absolute_time_before", U"c_all_of_coalition_in_zone", U"c_all_of_coalition_out_zone",
        U"c_all_of_group_in_zone", U"c_all_of_group_out_zone", U"c_argument_in_range", U"c_bomb_in_zone",
        U"c_cargo_unhooked_in_zone", U"c_coalition_has_airdrome", U"c_cockpit_param_equal_to",
        U"c_cockpit_param_in_range", U"c_dead_zone", U"c_flag_equals", U"c_flag_equals_flag", U"c_flag_is_false",
        U"c_flag_is_true", U"c_flag_less", U"c_flag_less_flag", U"c_flag_more", U"c_group_alive", U"c_group_dead",
        U"c_group_life_less", U"c_group_member_fuel_less", U"c_indication_txt_equal_to", U"c_missile_in_zone",
        U"c_mission_score_higher", U"c_mission_score_lower", U"c_mlrs_in_zone", U"c_part_of_coalition_in_zone",
        U"c_part_of_coalition_out_zone", U"c_part_of_group_in_zone", U"c_part_of_group_out_zone",
        U"c_player_score_more", U"c_player_unit_argument_in_range", U"c_random_less", U"c_start_wait_for_user",
        U"c_stop_wait_for_user", U"c_time_after", U"c_time_before", U"c_time_since_flag", U"c_unit_alive",
        U"c_unit_altitude_higher", U"c_unit_altitude_higher_AGL", U"c_unit_altitude_lower",
        U"c_unit_altitude_lower_AGL", U"c_unit_argument_in_range", U"c_unit_bank", U"c_unit_damaged", U"c_unit_dead",
        U"c_unit_fuel_higher", U"c_unit_heading", U"c_unit_hit", U"c_unit_in_zone", U"c_unit_in_zone_unit",
        U"c_unit_life_less", U"c_unit_out_zone", U"c_unit_out_zone_unit", U"c_unit_pitch", U"c_unit_speed_higher",
        U"c_unit_speed_lower", U"c_unit_vertical_speed", U"or", U"score"};
    return set;
}


bool waypoint_like(TextView key) {
    const std::string n = editor::key_letters(key);
    return n.find("waypoint") != std::string::npos || n.find("wpt") != std::string::npos ||
           n.find("index") != std::string::npos;
}

bool flight_plan_key(TextView key) {
    const std::string n = editor::key_letters(key);
    return n == "linktofp" || n == "flightplan" || n == "flightplans";
}

// The normalised-key tests of one key text, remembered per text for one
// scan (the same few keys repeat across a mission).
class KeyTests {
public:
    struct Flags {
        bool waypoint = false;
        bool flight_plan = false;
    };
    const Flags& of(TextView key) {
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.emplace(key, Flags{waypoint_like(key), flight_plan_key(key)}).first;
        return it->second;
    }

private:
    std::unordered_map<TextView, Flags> cache_;
};

// One assessment (or route shape check) in progress.
struct Assessment {
    const editor::Editor& editor;
    const lua::LuaDocument& document;
    detail::Found& found;
    std::set<mpz_class> unit_ids;  // of the edited group

    // --- route points and task entries ------------------------------------

    void _check_properties(std::int64_t k, const Node* node) {
        const std::string point = "Point " + std::to_string(k);
        const auto* table = node->as<LuaTable>();
        if (!table) fail(point + ": properties must be a table");
        for (const TableEntry& entry : *table) {
            if (!key_in(entry, PROPERTY_KEYS)) {
                fail(point + ": unknown properties field " + quoted_key(entry) + " is read-only; structural editing is refused");
            }
            if (key_is(entry, U"addopt")) {
                const auto* addopt = entry.value->as<LuaTable>();
                if (!addopt || !addopt->empty()) fail(point + ": properties.addopt must be an empty table");
            } else if (!entry.value->is_number() && !entry.value->is_boolean() && !entry.value->is_string()) {
                fail(point + ": properties." + plain_key(entry) + " must be a scalar");
            }
        }
    }

    void _point_task(std::int64_t k, const Node* node) {
        const std::string unsupported = "routepoint.task: only absent/empty or strict NoTask/ComboTask forms are supported";
        if (absent(node)) return;
        const auto* task = node->as<LuaTable>();
        if (!task) fail(unsupported);
        if (task->empty()) return;
        const std::optional<TextView> id = text_of(task->value(U"id"));
        if (id && *id == U"NoTask") {
            const Node* params = present(*task, U"params");
            const auto* params_table = params ? params->as<LuaTable>() : nullptr;
            if (!keys_among(*task, {U"id", U"params"}) || (params && !(params_table && params_table->empty()))) {
                fail("routepoint.task: only an exact NoTask form is accepted");
            }
            return;
        }
        if (!id || *id != U"ComboTask") fail(unsupported);
        if (!keys_exactly(*task, {U"id", U"params"})) fail("routepoint.task: ComboTask must hold exactly id and params");
        const auto* params = task->value(U"params")->as<LuaTable>();
        if (!params || !keys_exactly(*params, {U"tasks"})) fail("routepoint.task: ComboTask params must hold exactly tasks");
        const auto* tasks = params->value(U"tasks")->as<LuaTable>();
        if (!tasks) fail("routepoint.task: ComboTask tasks must be a table");
        if (!tasks->all_keys_positive_integers()) fail("routepoint.task: ComboTask entries must be integer-keyed");
        for (const TableEntry& entry : *tasks) _action_entry(true, k, false, entry.value);
    }

    // A task entry of a route point (`point`) or of the edited group.
    void _action_entry(bool point, std::optional<std::int64_t> holder, bool nested, const Node* node) {
        const std::string L = point ? "routepoint.task" : "group.tasks";
        const auto* task = node->as<LuaTable>();
        if (!task) fail(L + ": task entry must be a table");
        for (const TableEntry& entry : *task) {
            if (!key_in(entry, TASK_ENTRY_KEYS)) fail(L + ": unknown task field " + quoted_key(entry) + "; structural route editing is refused");
        }
        const Node* id_node = task->value(U"id");
        const std::optional<TextView> id = text_of(id_node);
        const auto* params = task->value(U"params") ? task->value(U"params")->as<LuaTable>() : nullptr;
        if (!params) fail(L + ": task " + quoted_id(id_node) + " needs a params table");
        if (id && *id == U"WrappedAction") {
            _wrapped_action(L, point, holder, nested, *params);
        } else if (id && *id == U"ControlledTask") {
            _controlled_task(L, point, holder, nested, *params);
        } else {
            fail(L + ": unsupported task " + quoted_id(id_node) + "; structural route editing is refused");
        }
    }

    void _wrapped_action(const std::string& L, bool point, std::optional<std::int64_t> holder, bool nested,
                         const LuaTable& params) {
        if (!keys_exactly(params, {U"action"})) fail(L + ": WrappedAction must hold exactly an action");
        const auto* action = params.value(U"action")->as<LuaTable>();
        if (!action || !keys_among(*action, {U"id", U"params"})) fail(L + ": unsupported action structure");
        const Node* id_node = action->value(U"id");
        const std::optional<TextView> id = text_of(id_node);
        const Node* action_params = action->value(U"params");
        const auto* args = action_params ? action_params->as<LuaTable>() : nullptr;
        if (id && std::find(INERT_ACTIONS.begin(), INERT_ACTIONS.end(), *id) != INERT_ACTIONS.end()) return;
        if (id && *id == U"Script") {
            if (!args || !keys_exactly(*args, {U"command"}) || !args->value(U"command")->is_string()) {
                fail(L + ": script action shape is unsupported");
            }
            found.script(point ? RiskKind::point_script : RiskKind::group_script);
            return;
        }
        if (id && *id == U"ScriptFile") {
            if (!args || !keys_exactly(*args, {U"file"}) || !args->value(U"file")->is_string()) {
                fail(L + ": script file action shape is unsupported");
            }
            found.script(point ? RiskKind::point_script_file : RiskKind::group_script_file);
            return;
        }
        if (id && *id == U"SwitchWaypoint") {
            if (!args) fail(L + ": SwitchWaypoint needs parameters");
            const bool both = keys_exactly(*args, {U"fromWaypointIndex", U"goToWaypointIndex"});
            const bool go_only = keys_exactly(*args, {U"goToWaypointIndex"});
            if (!(both || (!point && go_only))) {
                fail(L + ": unsupported SwitchWaypoint parameters; structural route editing is refused");
            }
            RiskKind kind = point ? RiskKind::point_switch_waypoint : RiskKind::group_switch_waypoint;
            if (nested) kind = point ? RiskKind::point_switch_waypoint_nested : RiskKind::group_switch_waypoint_nested;
            for (std::u32string_view key : {U"fromWaypointIndex", U"goToWaypointIndex"}) {
                const Node* value = args->value(TextView(key));
                if (!value) continue;
                const lua::LuaNumber* literal = whole(value);
                if (!literal) fail(L + ": SwitchWaypoint index must be an integer");
                found.ref(kind, holder, literal);
            }
            return;
        }
        fail(L + ": unsupported action " + quoted_id(id_node) + "; structural route editing is refused");
    }

    void _controlled_task(const std::string& L, bool point, std::optional<std::int64_t> holder, bool nested,
                          const LuaTable& params) {
        if (nested) fail(L + ": nested ControlledTask is unsupported");
        if (!keys_among(params, {U"task", U"condition", U"stopCondition"}) || !params.contains(U"task")) {
            fail(L + ": ControlledTask params are unsupported");
        }
        if (const Node* node = present(params, U"condition")) {
            const auto* condition = node->as<LuaTable>();
            if (!condition || !keys_among(*condition, START_CONDITION_KEYS)) {
                fail(L + ": unsupported ControlledTask start condition; structural route editing is refused");
            }
            const Node* code = condition->value(U"condition");
            if (!blank(code, document)) {
                if (!code->is_string()) fail(L + ": start condition.condition must be a string");
                found.script(RiskKind::start_condition_script);
            }
        }
        if (const Node* node = present(params, U"stopCondition")) {
            const auto* stop = node->as<LuaTable>();
            if (!stop || !keys_among(*stop, STOP_CONDITION_KEYS)) fail(L + ": unsupported stopCondition structure");
            if (const Node* last = present(*stop, U"lastWaypoint")) {
                const lua::LuaNumber* literal = whole(last);
                if (!literal) fail(L + ": lastWaypoint must be an integer");
                found.ref(point ? RiskKind::point_stop_last_waypoint : RiskKind::group_stop_last_waypoint, holder,
                          literal);
            }
            const Node* code = stop->value(U"condition");
            if (!blank(code, document)) {
                if (!code->is_string()) fail(L + ": stopCondition.condition must be a string");
                found.script(RiskKind::stop_condition_script);
            }
        }
        const Node* inner = params.value(U"task");
        if (!inner || !inner->is_table()) fail(L + ": ControlledTask.task must be a table");
        _action_entry(point, holder, true, inner);
    }

    // --- the route --------------------------------------------------------

    void _check_route_shape(const LuaTable& route, const LuaTable& points) {
        for (const TableEntry& entry : route) {
            if (!key_in(entry, {U"points", U"routeRelativeTOT"})) {
                fail("Unknown route field " + quoted_key(entry) + " is read-only; structural editing is refused");
            }
            if (key_is(entry, U"routeRelativeTOT") && !entry.value->is_boolean()) fail("routeRelativeTOT must be a boolean");
        }
        std::int64_t expected = 1;
        for (const TableEntry& entry : points) {
            if (!(entry.key.is_integer() && entry.key.number == static_cast<double>(expected))) {
                fail("Route points must appear in source order 1..n");
            }
            ++expected;
        }
        for (const TableEntry& entry : points) {
            if (entry.key_kind != lua::EntryKeyKind::bracket || entry.key.is_text()) {
                fail("Route point keys must be explicit numeric [n] keys");
            }
        }
        std::int64_t k = 0;
        for (const TableEntry& entry : points) {
            ++k;
            const std::string at = "Point " + std::to_string(k);
            const auto* point = entry.value->as<LuaTable>();
            if (!point) fail(at + ": point must be a table");
            for (const TableEntry& field : *point) {
                if (!key_in(field, ROUTE_POINT_KEYS)) {
                    fail(at + ": unknown field " + quoted_key(field) + " is read-only; structural editing is refused");
                }
                const Node* value = field.value;
                if (key_in(field, {U"speed_locked", U"ETA_locked"})) {
                    if (!value->is_boolean()) fail(at + ": " + plain_key(field) + " must be a boolean");
                } else if (key_is(field, U"ETA")) {
                    if (!value->is_number()) fail(at + ": ETA must be a number");
                } else if (key_is(field, U"timeReFuAr")) {
                    if (!value->is_number()) fail(at + ": timeReFuAr must be a number");
                } else if (key_is(field, U"name")) {
                    if (!value->is_string()) fail(at + ": name must be a string");
                } else if (key_is(field, U"formation_template")) {
                    if (!value->is_string() && !value->is_number()) {
                        fail(at + ": formation_template must be a string or number");
                    }
                } else if (key_is(field, U"properties")) {
                    _check_properties(k, value);
                } else if (key_is(field, U"task")) {
                    _point_task(k, value);
                }
            }
        }
    }

    // --- generated text -----------------------------------------------------

    bool verified(bool trig) {
        std::optional<bool>& slot = trig ? found.generated.trig : found.generated.goals;
        if (!slot) {
            // Any failure of the check is an unverified verdict, but a stop of
            // the background work it runs in is no verdict: it goes on to
            // the one who asked for the work.
            try {
                slot = trig ? triggers::trig_strings_verified(editor) : triggers::goal_strings_verified(editor);
            } catch (const stopping::Stopped&) {
                throw;
            } catch (...) {
                slot = false;
            }
        }
        return *slot;
    }

    void _derived_code(bool trig, bool has_source) {
        if (has_source && verified(trig)) return;
        found.script(has_source ? RiskKind::derived_unverified : RiskKind::derived_without_source);
    }

    // --- rules --------------------------------------------------------------

    void _rules(const Node* node, const std::string& label, bool from_goals, std::int64_t goal_count) {
        if (absent(node)) return;
        const auto* list = node->as<LuaTable>();
        if (!list) fail(label + ": unsupported rule structure; structural route editing is refused");
        bool marked = false;
        for (const TableEntry& entry : *list) {
            if (from_goals && entry.value->is_string()) {
                if (!blank(entry.value, document)) marked = true;
                continue;
            }
            _rule(entry.value, label, goal_count);
        }
        if (marked) _derived_code(false, goal_count > 0);
    }

    void _rule(const Node* node, const std::string& label, std::int64_t goal_count) {
        const auto* rule = node->as<LuaTable>();
        if (!rule) fail(label + ": unsupported rule item; structural route editing is refused");
        const Node* predicate_node = rule->value(U"predicate");
        const std::optional<TextView> predicate = text_of(predicate_node);
        if (predicate && (*predicate == U"a_do_script" || *predicate == U"a_do_script_file")) {
            found.script(RiskKind::trigger_script);
        } else if (predicate && *predicate == U"c_predicate") {
            found.script(RiskKind::trigger_lua_predicate);
        } else if (predicate && *predicate == U"a_route_gates_set_current_point") {
            const lua::LuaNumber* unit = whole(rule->value(U"unit"));
            if (!unit) fail(label + ": route-gate unit is unrecognized; structural route editing is refused");
            if (unit_ids.contains(*unit->as_int())) {
                fail("Route-gate reference to a waypoint of the edited group is unsupported; structural route editing is refused");
            }
        } else if (!predicate || !inert_predicates().contains(*predicate)) {
            fail(label + ": unknown trigger predicate " + quoted_id(predicate_node) + "; structural route editing is refused");
        }
        for (std::u32string_view key : {U"rules", U"actions", U"conditions"}) {
            if (const Node* list = present(*rule, key)) {
                _rules(list, label + "." + text::to_utf8(key), false, goal_count);
            }
        }
    }

    // --- the mission root ---------------------------------------------------

    static bool events_hold_text(const Node* node, const lua::LuaDocument& document, int depth) {
        if (depth >= 5) return true;
        if (blank(node, document)) return false;
        const auto* table = node->as<LuaTable>();
        if (!table) return true;
        for (const TableEntry& entry : *table) {
            if (events_hold_text(entry.value, document, depth + 1)) return true;
        }
        return false;
    }

    void _check_root() {
        const LuaTable& root = editor.document()->root();
        for (std::u32string_view key : BRIEFING_KEYS) {
            const Node* value = present(root, key);
            if (value && !value->is_string()) {
                fail("Briefing " + text::to_utf8(key) + ": expected text or an existing dictionary-reference string");
            }
        }
        for (std::u32string_view key : INIT_SLOTS) {
            const Node* value = present(root, key);
            if (!value) continue;
            if (!value->is_string()) fail(text::to_utf8(key) + ": unsupported initialization-script value");
            if (!blank(value, document)) found.script(RiskKind::init_script);
        }
        if (const Node* loader = present(root, U"ext_loader")) {
            const auto* flag = loader->as<lua::LuaBoolean>();
            if (!(flag && !flag->value)) found.script(RiskKind::ext_loader);
        }
        std::int64_t goal_count = 0;
        if (const Node* node = present(root, U"goals")) {
            const auto* goals = node->as<LuaTable>();
            if (!goals) fail("goals: unsupported structure");
            goal_count = static_cast<std::int64_t>(goals->size());
            _rules(goals, "goals", false, goal_count);
        }
        if (const Node* node = present(root, U"result")) {
            const auto* result = node->as<LuaTable>();
            if (!result) fail("result: unsupported shape");
            for (const TableEntry& entry : *result) {
                if (key_is(entry, U"total")) {
                    const lua::LuaNumber* total = whole(entry.value);
                    if (!total || *total->as_int() != goal_count) {
                        fail("result.total: must equal the goal count (the editor writes #goals)");
                    }
                } else if (key_in(entry, {U"offline", U"blue", U"red"})) {
                    const std::string side = text::to_utf8(entry.key.text);
                    const auto* slots = entry.value->as<LuaTable>();
                    if (!slots) fail("result." + side + ": expected an empty result table");
                    for (const TableEntry& slot : *slots) {
                        if (key_in(slot, {U"conditions", U"actions"})) {
                            _rules(slot.value, "result." + side + "." + plain_key(slot), true, goal_count);
                        } else if (key_is(slot, U"func")) {
                            if (!blank(slot.value, document)) _derived_code(false, goal_count > 0);
                        } else {
                            fail("result." + side + ": unrecognized slot " + quoted_key(slot));
                        }
                    }
                } else {
                    fail("result: unrecognized field " + quoted_key(entry));
                }
            }
        }
        std::int64_t rule_count = 0;
        if (const Node* node = present(root, U"trigrules")) {
            const auto* rules = node->as<LuaTable>();
            if (!rules) fail("trigrules: unsupported structure");
            rule_count = static_cast<std::int64_t>(rules->size());
            for (const TableEntry& entry : *rules) {
                const auto* item = entry.value->as<LuaTable>();
                if (!item) fail("trigrules: unsupported trigger item; structural route editing is refused");
                for (const TableEntry& field : *item) {
                    if (!key_in(field, TRIGGER_ITEM_KEYS)) fail("trigrules: unrecognized field " + quoted_key(field) + "; structural route editing is refused");
                }
                const Node* predicate = present(*item, U"predicate");
                if (predicate && !predicate->is_string()) fail("trigrules: trigger type must be a string");
                _rules(item->value(U"rules"), "trigrules: rules", false, goal_count);
                _rules(item->value(U"actions"), "trigrules: actions", false, goal_count);
            }
        }
        if (const Node* node = present(root, U"trig")) {
            const auto* trig = node->as<LuaTable>();
            if (!trig) fail("Unrecognized trig structure");
            bool marked = false;
            for (const TableEntry& entry : *trig) {
                if (!key_in(entry, TRIG_KEYS)) {
                    fail("Active or unrecognized trigger structure trig." + plain_key(entry) + "; structural route editing is refused");
                }
                if (key_is(entry, U"custom")) {
                    if (!blank(entry.value, document)) fail("trig.custom: unsupported custom trigger payload");
                } else if (key_is(entry, U"customStartup")) {
                    if (!blank(entry.value, document)) found.script(RiskKind::custom_startup);
                } else if (key_is(entry, U"events")) {
                    if (events_hold_text(entry.value, document, 0)) marked = true;
                } else if (!key_is(entry, U"flag")) {
                    if (!blank(entry.value, document)) marked = true;
                }
            }
            if (marked) _derived_code(true, rule_count > 0);
        }
        if (const Node* node = present(root, U"triggers")) {
            const auto* triggers = node->as<LuaTable>();
            if (!triggers || !keys_among(*triggers, {U"zones"})) {
                fail("Unrecognized triggers structure; structural route editing is refused");
            }
            const Node* zones = triggers->value(U"zones");
            if (zones && !zones->is_table()) fail("triggers.zones: unsupported passive-zone structure");
        }
    }

    // --- the edited group ---------------------------------------------------

    void _check_group(const LuaTable& group) {
        if (const Node* task = present(group, U"task"); task && !task->is_string()) {
            fail("group.task: unrecognized role string or invalid type");
        }
        if (const Node* node = present(group, U"tasks")) {
            const auto* tasks = node->as<LuaTable>();
            if (!tasks) fail("group.tasks: unsupported structure");
            for (const TableEntry& entry : *tasks) _action_entry(false, std::nullopt, false, entry.value);
        }
        if (const Node* dtc = present(group, U"DTC")) {
            const auto* table = dtc->as<LuaTable>();
            if (!table || !table->empty()) fail("group.DTC synchronization: only an absent or empty table is supported");
        }
        if (const Node* node = present(group, U"units")) {
            const auto* units = node->as<LuaTable>();
            if (!units) fail("group.units: unsupported structure for DTC validation");
            for (const TableEntry& entry : *units) {
                if (!entry.value->is_table()) fail("unit.DTC: unrecognized unit structure");
            }
        }
        if (const Node* route = present(group, U"route"); route && !route->is_table()) {
            fail("route.task: unsupported route structure");
        }
    }

    // --- every group ----------------------------------------------------------

    void _scan_init_scripts(const LuaTable& table) {
        for (const TableEntry& entry : table) {
            if (key_in(entry, INIT_SLOTS) && !entry.value->is_nil()) {
                if (!entry.value->is_string()) fail(plain_key(entry) + ": unsupported initialization-script value");
                if (!blank(entry.value, document)) found.script(RiskKind::init_script);
            }
            if (const auto* child = entry.value->as<LuaTable>()) _scan_init_scripts(*child);
        }
    }

    static const LuaTable* table_at(const LuaTable& table, std::u32string_view key) {
        const Node* node = table.value(TextView(key));
        return node ? node->as<LuaTable>() : nullptr;
    }

    void _scan_scripts(const LuaTable& table) {
        const std::optional<TextView> id = text_of(table.value(U"id"));
        if (id && *id == U"WrappedAction") {
            const LuaTable* params = table_at(table, U"params");
            const LuaTable* action = params ? table_at(*params, U"action") : nullptr;
            const std::optional<TextView> action_id = action ? text_of(action->value(U"id")) : std::nullopt;
            if (action_id && *action_id == U"Script") found.script(RiskKind::group_script);
            if (action_id && *action_id == U"ScriptFile") found.script(RiskKind::group_script_file);
        } else if (id && *id == U"ControlledTask") {
            const LuaTable* params = table_at(table, U"params");
            const LuaTable* condition = params ? table_at(*params, U"condition") : nullptr;
            if (condition && !blank(condition->value(U"condition"), document))
                found.script(RiskKind::start_condition_script);
        }
        if (const LuaTable* stop = table_at(table, U"stopCondition")) {
            if (!blank(stop->value(U"condition"), document)) found.script(RiskKind::stop_condition_script);
        }
        for (const TableEntry& entry : table) {
            if (const auto* child = entry.value->as<LuaTable>()) _scan_scripts(*child);
        }
    }

    // Calls `visit(table, params, named)` for each table under `table` (it
    // included, to a depth of 40) whose `params.groupId` is a whole number
    // `named`: where a task names a group.
    template <class Visit>
    static void each_named_group(const LuaTable& table, const Visit& visit, int depth = 0) {
        if (const LuaTable* params = table_at(table, U"params")) {
            if (const lua::LuaNumber* named = whole(params->value(U"groupId"))) visit(table, *params, *named->as_int());
        }
        if (depth >= 40) return;
        for (const TableEntry& entry : table) {
            if (const auto* child = entry.value->as<LuaTable>()) each_named_group(*child, visit, depth + 1);
        }
    }

    void _cross_group_refs(const LuaTable& group, const mpz_class& group_id, KeyTests& keys) {
        each_named_group(group, [&](const LuaTable& table, const LuaTable& params, const mpz_class& named) {
            if (named != group_id) return;
            const Node* id_node = table.value(U"id");
            const std::optional<TextView> id = text_of(id_node);
            if (id && std::find(CROSS_GROUP_TASKS.begin(), CROSS_GROUP_TASKS.end(), *id) != CROSS_GROUP_TASKS.end()) {
                if (const Node* last = present(params, U"lastWptIndex")) {
                    const lua::LuaNumber* literal = whole(last);
                    if (!literal) fail(text::to_utf8(*id) + ": lastWptIndex must be an integer; structural route editing is refused");
                    found.ref(RiskKind::cross_group_last_waypoint, std::nullopt, literal);
                }
            } else {
                for (const TableEntry& entry : params) {
                    if (entry.key.is_text() && keys.of(entry.key.text).waypoint) {
                        fail("Unverified waypoint/index-like field of a task naming the edited group (" +
                             quoted_id(id_node) + "); structural route editing is refused");
                    }
                }
            }
        });
    }

    // --- the key scan -----------------------------------------------------------

    enum class Owner { none, edited, other };

    struct Scan {
        Assessment& a;
        const std::unordered_map<const LuaTable*, bool>& groups;  // group table -> is the edited one
        KeyTests& keys;
        // The groups' tables are left out (their entries are tested on their
        // own); the entries holding them are still tested.
        bool outside_only = false;

        void entry_test(const TableEntry& entry, Owner owner, std::size_t relative_depth, bool at_root) {
            if (entry.key.is_text() && keys.of(entry.key.text).waypoint) {
                fail("Unverified waypoint/index-like reference field " + quoted_key(entry) + "; structural route editing is refused");
            }
            if (owner == Owner::edited) {
                const Node* value = entry.value;
                if (key_in(entry, CONTROL_KEYS) && !blank(value, a.document)) {
                    fail("Nonempty or unrecognized control-shaped field " + quoted_key(entry) + "; structural route editing is refused");
                }
                if (relative_depth > 1 && key_is(entry, U"DTC") && !absent(value)) {
                    const auto* table = value->as<LuaTable>();
                    if (!table || !table->empty()) {
                        fail("unit.DTC synchronization: only an absent or empty table is supported");
                    }
                }
                if (key_is(entry, U"id")) {
                    if (const auto* string = value->as<lua::LuaString>()) {
                        if (string->value != U"ComboTask" && string->value != U"NoTask") {
                            fail("Unrecognized ID/task-shaped field " + quoted::quote_text(string->value) + "; structural route editing is refused");
                        }
                    }
                }
                if (key_is(entry, U"action")) {
                    if (const auto* table = value->as<LuaTable>(); table && !table->empty()) {
                        fail("action: unsupported action structure");
                    }
                }
                if (key_is(entry, U"task")) fail("task: unrecognized storage location");
            }
            if (owner == Owner::none && !at_root && key_in(entry, INIT_SLOTS)) {
                fail(plain_key(entry) + ": unrecognized initialization-slot location");
            }
            if (entry.key.is_text() && keys.of(entry.key.text).flight_plan) {
                fail(plain_key(entry) + ": unsupported linked flight-plan synchronization");
            }
        }

        // `depth` is the length of the path of the table's entries; inside a
        // group, `relative` that of their path below the group.
        void walk(const LuaTable& table, std::size_t depth, Owner owner, std::size_t relative) {
            for (const TableEntry& entry : table) {
                const auto* child = entry.value->as<LuaTable>();
                if (owner == Owner::none && depth == 7 && child) {
                    auto it = groups.find(child);
                    if (it != groups.end()) {
                        entry_test(entry, Owner::none, 0, false);
                        if (!outside_only) walk_group(*child, it->second);
                        continue;
                    }
                }
                entry_test(entry, owner, owner == Owner::none ? 0 : relative, depth == 1);
                if (child) walk(*child, depth + 1, owner, relative + 1);
            }
        }

        void walk_group(const LuaTable& group, bool edited) {
            for (const TableEntry& entry : group) {
                if (key_in(entry, TYPED_GROUP_KEYS)) continue;
                entry_test(entry, edited ? Owner::edited : Owner::other, 1, false);
                if (!edited) continue;
                if (const auto* child = entry.value->as<LuaTable>()) walk(*child, 9, Owner::edited, 2);
            }
        }
    };

    // With `outside_only` the groups' own tables are left out.
    void _token_scan(const std::unordered_map<const LuaTable*, bool>& groups, KeyTests& keys,
                     bool outside_only = false) {
        Scan scan{*this, groups, keys, outside_only};
        scan.walk(editor.document()->root(), 1, Owner::none, 0);
    }
};

// --- what every assessment of one document shares --------------------------

// The group-script kinds that `_scan_scripts` counts.
constexpr std::array<RiskKind, 4> GROUP_SCRIPT_KINDS = {RiskKind::group_script, RiskKind::group_script_file,
                                                         RiskKind::start_condition_script,
                                                         RiskKind::stop_condition_script};

// What the assessment reads of one group whichever group is edited, from the
// group's table alone.
struct GroupSummary {
    // The table's span in the text of the summary's document.
    std::size_t start = 0;
    std::size_t end = 0;
    // Its initialization-script scan and the key tests of its own entries
    // refuse nothing.
    bool clean = true;
    std::int64_t init_scripts = 0;
    std::array<std::int64_t, GROUP_SCRIPT_KINDS.size()> scripts{};
    // The group IDs its tasks name (`params.groupId`, a whole number, where
    // the cross-group walk looks), sorted, each once.
    std::vector<mpz_class> named;
};

// What the assessment reads of every group and of the mission outside them,
// for one document.
struct MissionSummary {
    std::size_t text_size = 0;
    std::vector<GroupSummary> groups;  // in the editor's group order
    // The key scan outside the groups' tables refuses nothing.
    bool outside_clean = true;
    // Nothing whichever group is edited refuses: every group and the outside
    // are clean.
    bool clean = true;
    std::int64_t init_scripts = 0;
    std::array<std::int64_t, GROUP_SCRIPT_KINDS.size()> scripts{};
    // Group ID -> the positions of the groups whose tasks name it, ascending.
    std::map<mpz_class, std::vector<std::size_t>> naming;
};

std::atomic<std::uint64_t> summaries_made{0};
std::atomic<std::uint64_t> groups_read{0};
std::atomic<std::uint64_t> groups_taken{0};
std::atomic<std::uint64_t> outsides_taken{0};
std::atomic<bool> whole_reads{false};

// The group IDs named where `_cross_group_refs` looks for them.
void collect_named(const LuaTable& table, std::vector<mpz_class>& out) {
    Assessment::each_named_group(table, [&](const LuaTable&, const LuaTable&, const mpz_class& named) {
        out.push_back(named);
    });
}

GroupSummary read_group(const editor::Editor& editor, const LuaTable& group, KeyTests& keys) {
    GroupSummary summary;
    summary.start = editor.document()->start(group);
    summary.end = editor.document()->end(group);
    detail::Found found;
    Assessment a{editor, *editor.document(), found, {}};
    try {
        a._scan_init_scripts(group);
        const std::unordered_map<const LuaTable*, bool> none;
        Assessment::Scan scan{a, none, keys};
        scan.walk_group(group, false);
    } catch (const EditorError&) {
        summary.clean = false;
    }
    if (auto it = found.scripts.find(RiskKind::init_script); it != found.scripts.end()) {
        summary.init_scripts = it->second;
    }
    found.scripts.clear();
    a._scan_scripts(group);
    for (std::size_t k = 0; k < GROUP_SCRIPT_KINDS.size(); ++k) {
        if (auto it = found.scripts.find(GROUP_SCRIPT_KINDS[k]); it != found.scripts.end()) {
            summary.scripts[k] = it->second;
        }
    }
    collect_named(group, summary.named);
    std::sort(summary.named.begin(), summary.named.end());
    summary.named.erase(std::unique(summary.named.begin(), summary.named.end()), summary.named.end());
    groups_read.fetch_add(1, std::memory_order_relaxed);
    return summary;
}

using editor::detail::TextChange;

// The ends a change's two texts share, bounded by the smaller text.
editor::detail::KnownEnds bounded(const TextChange& change) {
    const std::size_t shorter = std::min(change.before, change.after);
    const std::size_t prefix = std::min(change.ends.prefix, shorter);
    return {prefix, std::min(change.ends.suffix, shorter - prefix)};
}

// Where the span [start, end) of the text after `changes` stood in the text
// before them, when none of them touched it.
std::optional<std::size_t> start_before(std::size_t start, std::size_t end, const std::vector<TextChange>& changes) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const editor::detail::KnownEnds ends = bounded(*it);
        if (end <= ends.prefix) continue;
        if (start < it->after - ends.suffix) return std::nullopt;
        start = start - it->after + it->before;
        end = end - it->after + it->before;
    }
    return start;
}

// The summary of the editor's document, taking over from `old` (the summary
// of an earlier document, whose text `changes` turned into the current one)
// the groups whose tables no change touched, and the outside scan when every
// change lies inside one group's table.
std::shared_ptr<MissionSummary> make_summary(const editor::Editor& editor, const MissionSummary* old,
                                             const std::vector<TextChange>* changes) {
    auto summary = std::make_shared<MissionSummary>();
    const std::vector<editor::GroupInfo>& groups = editor.groups();
    const lua::LuaDocument& document = *editor.document();
    const std::size_t new_size = document.text().size();
    summary->text_size = new_size;
    summary->groups.reserve(groups.size());
    if (old && !changes) old = nullptr;
    // Old summaries by the start of their table, made when first needed.
    std::vector<std::pair<std::size_t, std::size_t>> by_start;
    const auto old_at = [&](std::size_t start, std::size_t hint) -> const GroupSummary* {
        if (hint < old->groups.size() && old->groups[hint].start == start) return &old->groups[hint];
        if (by_start.empty()) {
            by_start.reserve(old->groups.size());
            for (std::size_t i = 0; i < old->groups.size(); ++i) by_start.emplace_back(old->groups[i].start, i);
            std::sort(by_start.begin(), by_start.end());
        }
        auto it = std::lower_bound(by_start.begin(), by_start.end(), std::make_pair(start, std::size_t{0}));
        if (it == by_start.end() || it->first != start) return nullptr;
        return &old->groups[it->second];
    };
    KeyTests keys;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const LuaTable& table = *groups[i].node;
        const std::size_t table_start = document.start(table);
        const std::size_t table_end = document.end(table);
        const GroupSummary* reused = nullptr;
        if (old) {
            const std::optional<std::size_t> old_start = start_before(table_start, table_end, *changes);
            reused = old_start ? old_at(*old_start, i) : nullptr;
            if (reused && reused->end - reused->start != table_end - table_start) reused = nullptr;
        }
        if (reused) {
            GroupSummary taken = *reused;
            taken.start = table_start;
            taken.end = table_end;
            summary->groups.push_back(std::move(taken));
            groups_taken.fetch_add(1, std::memory_order_relaxed);
        } else {
            summary->groups.push_back(read_group(editor, table, keys));
        }
    }
    // The outside is the same when every change lies inside one group's
    // table (its braces untouched) that is still a group's table, in a
    // mission of as many groups: the old tables' spans are followed through
    // the changes one by one.
    bool outside_known = old && old->groups.size() == groups.size();
    if (outside_known) {
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        spans.reserve(old->groups.size());
        for (const GroupSummary& was : old->groups) spans.emplace_back(was.start, was.end);
        std::vector<bool> holds(spans.size(), false);
        for (const TextChange& change : *changes) {
            const editor::detail::KnownEnds ends = bounded(change);
            const std::size_t changed_end = change.before - ends.suffix;
            std::size_t inside = spans.size();
            for (std::size_t i = 0; i < spans.size() && inside == spans.size(); ++i) {
                if (spans[i].first < ends.prefix && changed_end < spans[i].second) inside = i;
            }
            if (inside == spans.size()) {
                outside_known = false;
                break;
            }
            holds[inside] = true;
            for (auto& [start, end] : spans) {
                if (start >= changed_end) start = start - change.before + change.after;
                if (end > changed_end) end = end - change.before + change.after;
            }
        }
        for (std::size_t i = 0; i < spans.size() && outside_known; ++i) {
            if (!holds[i]) continue;
            const LuaTable& now = *groups[i].node;
            outside_known = document.start(now) == spans[i].first && document.end(now) == spans[i].second;
        }
    }
    if (outside_known) {
        summary->outside_clean = old->outside_clean;
        outsides_taken.fetch_add(1, std::memory_order_relaxed);
    } else {
        std::unordered_map<const LuaTable*, bool> all;
        for (const editor::GroupInfo& group : groups) all.emplace(group.node.get(), false);
        detail::Found found;
        Assessment a{editor, document, found, {}};
        try {
            a._token_scan(all, keys, true);
        } catch (const EditorError&) {
            summary->outside_clean = false;
        }
    }
    summary->clean = summary->outside_clean;
    for (std::size_t i = 0; i < summary->groups.size(); ++i) {
        const GroupSummary& group = summary->groups[i];
        summary->clean = summary->clean && group.clean;
        summary->init_scripts += group.init_scripts;
        for (std::size_t k = 0; k < GROUP_SCRIPT_KINDS.size(); ++k) summary->scripts[k] += group.scripts[k];
        for (const mpz_class& id : group.named) summary->naming[id].push_back(i);
    }
    summaries_made.fetch_add(1, std::memory_order_relaxed);
    return summary;
}

// The summary of the editor's current document, kept with it and taken
// over to the next document as far as the changes allow.
std::shared_ptr<const MissionSummary> mission_summary(const editor::Editor& editor) {
    return std::static_pointer_cast<const MissionSummary>(editor.document_analysis(
        editor::Editor::DocumentSlot::route_risk,
        [&editor](const std::shared_ptr<void>& held, const std::vector<TextChange>* changes) {
            const auto* old = static_cast<const MissionSummary*>(held.get());
            return std::static_pointer_cast<void>(make_summary(editor, old, changes));
        }));
}

}  // namespace

detail::SummaryCounts detail::summary_counts() {
    return SummaryCounts{summaries_made.load(std::memory_order_relaxed), groups_read.load(std::memory_order_relaxed),
                         groups_taken.load(std::memory_order_relaxed), outsides_taken.load(std::memory_order_relaxed)};
}

void detail::set_whole_reads(bool whole) { whole_reads.store(whole, std::memory_order_relaxed); }

void prepare_route_risk(const editor::Editor& editor) { (void)mission_summary(editor); }

RouteSelector _validate_selector(const RouteSelector& selector) {
    if (const auto* id = std::get_if<std::int64_t>(&selector)) {
        if (*id <= 0) fail("selector: group ID must be a positive exact int");
        return selector;
    }
    const editor::Selector& path = std::get<editor::Selector>(selector);
    if (path.size() != 7) fail("selector: use an exact int ID or exact tuple/list of seven path components");
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool integer = i == 3 || i == 6;
        if (integer && !path[i].is_integer()) fail("selector: component " + std::to_string(i) + " must be an exact int");
        if (!integer && !path[i].is_text()) fail("selector: component " + std::to_string(i) + " must be an exact str");
    }
    const auto is = [&](std::size_t i, std::u32string_view v) { return path[i].text() == v; };
    const bool ok = is(0, U"coalition") && (is(1, U"blue") || is(1, U"red") || is(1, U"neutrals")) &&
                    is(2, U"country") && (is(4, U"plane") || is(4, U"helicopter")) && is(5, U"group") &&
                    path[3].number() > 0 && path[6].number() > 0;
    if (!ok) fail("selector: unsupported aircraft/helicopter group path");
    return selector;
}

RouteTables _route_tables(const editor::Editor& editor, const editor::GroupInfo& group) {
    RouteTables tables;
    tables.path = group.selector;
    tables.path.emplace_back(U"route");
    const Node* route = group.node->value(U"route");
    tables.route = route ? route->as<LuaTable>() : nullptr;
    const Node* points = tables.route ? tables.route->value(U"points") : nullptr;
    tables.points = points ? points->as<LuaTable>() : nullptr;
    (void)editor;
    if (!tables.route || !tables.points) fail("An existing route.points table is required");
    return tables;
}

void _check_route_shape(const editor::Editor& editor, const lua::LuaTable& route, const lua::LuaTable& points,
                        detail::Found* found) {
    detail::Found fresh;
    Assessment a{editor, *editor.document(), found ? *found : fresh, {}};
    a._check_route_shape(route, points);
}

detail::Found& _assess(const editor::Editor& editor, const editor::GroupInfo& group, detail::Found& found) {
    const LuaTable& table = *group.node;
    const lua::LuaNumber* group_id = whole(table.value(U"groupId"));
    if (!group_id) fail("group.groupId must be an integer; structural route editing is refused");
    found.generated = detail::GeneratedText{};
    Assessment a{editor, *editor.document(), found, {}};
    if (const LuaTable* units = Assessment::table_at(table, U"units")) {
        for (const TableEntry& entry : *units) {
            const auto* unit = entry.value->as<LuaTable>();
            const lua::LuaNumber* unit_id = unit ? whole(unit->value(U"unitId")) : nullptr;
            if (unit_id) a.unit_ids.insert(*unit_id->as_int());
        }
    }
    a._check_root();
    a._check_group(table);
    const mpz_class edited_id = *group_id->as_int();
    KeyTests keys;
    const std::shared_ptr<const MissionSummary> summary =
        whole_reads.load(std::memory_order_relaxed) ? nullptr : mission_summary(editor);
    const std::vector<editor::GroupInfo>& all = editor.groups();
    const std::size_t position = group.scan_position;
    if (summary && summary->clean && position < all.size() && all[position].node.get() == group.node.get()) {
        // Nothing outside the edited group refuses, so what is left to read
        // is the edited group itself and the groups whose tasks name it; the
        // counts come from the summary, less the edited group's own scripts.
        const GroupSummary& edited = summary->groups[position];
        if (summary->init_scripts > 0) found.scripts[RiskKind::init_script] += summary->init_scripts;
        for (std::size_t k = 0; k < GROUP_SCRIPT_KINDS.size(); ++k) {
            const std::int64_t count = summary->scripts[k] - edited.scripts[k];
            if (count > 0) found.scripts[GROUP_SCRIPT_KINDS[k]] += count;
        }
        if (auto it = summary->naming.find(edited_id); it != summary->naming.end()) {
            for (std::size_t other : it->second) {
                if (other != position) a._cross_group_refs(*all[other].node, edited_id, keys);
            }
        }
        const std::unordered_map<const LuaTable*, bool> none;
        Assessment::Scan scan{a, none, keys};
        scan.walk_group(table, true);
        return found;
    }
    std::unordered_map<const LuaTable*, bool> groups;
    for (const editor::GroupInfo& other : editor.groups()) {
        const bool edited = other.node.get() == group.node.get();
        groups.emplace(other.node.get(), edited);
        a._scan_init_scripts(*other.node);
        if (edited) continue;
        a._scan_scripts(*other.node);
        a._cross_group_refs(*other.node, edited_id, keys);
    }
    a._token_scan(groups, keys);
    return found;
}

RouteRisk _risk(const detail::Found& found) {
    RouteRisk risk;
    const auto by_text = [](const KindCount& a, const KindCount& b) { return to_text(a.first) < to_text(b.first); };
    for (const auto& [kind, count] : found.scripts) risk.scripts.emplace_back(kind, count);
    std::map<RiskKind, std::int64_t> references;
    for (const detail::Ref& ref : found.refs) ++references[ref.kind];
    for (const auto& [kind, count] : references) risk.references.emplace_back(kind, count);
    std::sort(risk.scripts.begin(), risk.scripts.end(), by_text);
    std::sort(risk.references.begin(), risk.references.end(), by_text);
    risk.needs_acknowledgement = !risk.scripts.empty();
    return risk;
}

editor::GroupRef group_ref(const RouteSelector& selector) {
    if (const auto* id = std::get_if<std::int64_t>(&selector)) return editor::GroupRef(*id);
    return editor::GroupRef(std::get<editor::Selector>(selector));
}

RouteRisk describe_route_risk(const editor::Editor& editor, const RouteSelector& selector) {
    const RouteSelector valid = _validate_selector(selector);
    const editor::GroupRef ref = group_ref(valid);
    const editor::GroupInfo group = editor.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
    const RouteTables tables = _route_tables(editor, group);
    detail::Found found;
    _check_route_shape(editor, *tables.route, *tables.points, &found);
    _assess(editor, group, found);
    return _risk(found);
}

}  // namespace quorvane::route_risk
