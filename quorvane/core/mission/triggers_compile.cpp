// Compilation of the `trig` and `result` strings from the typed rules, as the
// simulator's mission editor writes them on save, and the detection (never
// the reproduction) of the save-time pruning that could change them.
#include <algorithm>
#include <string>
#include <utility>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

namespace {

// ---------------------------------------------------------------------------
// Save-time existence tests

struct Exists {
    // Name of the call parameter that holds the reference, looked up with call.param() in
    // _rule_prune.
    const char32_t* key;
    // One of the X_ constants. _exists branches on X_TEMPLATE and X_TASK, and passes other kinds
    // to the index as the name of an id set.
    std::string_view kind;
};

using ExistsList = std::vector<Exists>;

// (slot, predicate) -> the fields the simulator's editor tests on save.
const std::map<SchemaKey, ExistsList, detail::SchemaKeyLess>& exists_fields() {
    // Built once, on first use, and shared read-only afterwards. A predicate that is absent from
    // the table gets no existence test, so _rule_prune can label it only through the resource
    // test.
    static const auto table = [] {
        std::map<SchemaKey, ExistsList, detail::SchemaKeyLess> out;
        auto add = [&](Slot slot, std::initializer_list<const char32_t*> names, ExistsList fields) {
            // emplace keeps the first entry for a (slot, name) pair. Listing a predicate a second
            // time therefore adds no fields to it; put all its fields into one add() call, as the
            // group and zone rules do.
            for (const char32_t* name : names) out.emplace(SchemaKey{slot, name}, fields);
        };
        const Exists unit{U"unit", X_UNIT};
        const Exists group{U"group", X_GROUP};
        const Exists zone{U"zone", X_ZONE};
        add(SLOT_RULES,
            {U"c_unit_damaged", U"c_unit_alive", U"c_unit_dead", U"c_unit_altitude_higher", U"c_unit_altitude_lower",
             U"c_unit_altitude_higher_AGL", U"c_unit_altitude_lower_AGL", U"c_unit_speed_higher",
             U"c_unit_speed_lower", U"c_unit_heading", U"c_unit_pitch", U"c_unit_bank", U"c_unit_vertical_speed",
             U"c_unit_life_less", U"c_unit_argument_in_range"},
            {unit});
        add(SLOT_RULES, {U"c_group_alive", U"c_group_dead", U"c_group_life_less"}, {group});
        add(SLOT_RULES,
            {U"c_all_of_group_in_zone", U"c_all_of_group_out_zone", U"c_part_of_group_in_zone",
             U"c_part_of_group_out_zone"},
            {group, zone});
        add(SLOT_RULES, {U"c_dead_zone", U"c_part_of_coalition_in_zone"}, {zone});
        add(SLOT_RULES, {U"c_unit_in_zone", U"c_unit_out_zone"}, {unit, zone});
        // Three tests for one call: the zone here is itself tied to a second unit, so both "unit"
        // and "zoneunit" are looked up among the units.
        add(SLOT_RULES, {U"c_unit_in_zone_unit", U"c_unit_out_zone_unit"}, {unit, zone, Exists{U"zoneunit", X_UNIT}});
        add(SLOT_ACTIONS,
            {U"a_activate_group", U"a_activate_static", U"a_deactivate_group", U"a_add_radio_item_for_group",
             U"a_remove_radio_item_for_group", U"a_group_stop", U"a_group_resume", U"a_group_on", U"a_group_off",
             U"a_group_controllable_on", U"a_group_controllable_off"},
            {group});
        add(SLOT_ACTIONS,
            {U"a_explosion_unit", U"a_explosion_marker_unit", U"a_out_sound_u", U"a_out_text_delay_u",
             U"a_route_gates_set_current_point", U"a_show_route_gates_for_unit", U"a_unit_set_life_percentage",
             U"a_unit_on", U"a_unit_off"},
            {unit});
        add(SLOT_ACTIONS,
            {U"a_explosion", U"a_explosion_marker", U"a_illumination_bomb", U"a_signal_flare", U"a_shelling_zone",
             U"a_scenery_destruction_zone", U"a_remove_scene_objects", U"a_zone_increment_resize",
             U"a_radio_transmission", U"a_mark_to_all", U"a_mark_to_group"},
            {zone});
        add(SLOT_ACTIONS, {U"a_fall_in_template"}, {group, Exists{U"template", X_TEMPLATE}});
        add(SLOT_ACTIONS, {U"a_ai_task"}, {Exists{U"ai_task", X_TASK}});
        add(SLOT_ACTIONS, {U"a_set_ai_task"}, {Exists{U"set_ai_task", X_TASK}});
        return out;
    }();
    return table;
}

// Names the actions whose "file" parameter goes through _resource. The caller checks the slot
// first, so a rule of the same name would not be tested.
bool resource_checked(TextView name) {
    return name == U"a_out_sound" || name == U"a_out_sound_s" || name == U"a_out_sound_g" ||
           name == U"a_out_sound_c" || name == U"a_out_picture";
}

// Gives an id for an integer or a double and nothing for other values. Text that looks like a
// number, such as "5", is not converted, so _exists treats it as an id that cannot be found.
std::optional<Id> number_value(const Value& v) {
    if (const Integer* i = std::get_if<Integer>(&v)) return i->value;
    if (const double* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// Returns an empty label when the referenced object is found, PRUNED_ON_SAVE when the save would
// drop the call, and PRUNE_UNVERIFIED when the index cannot settle it. Callers must keep the last
// two apart, because a certain removal outranks a doubtful one.
std::string_view _exists(const ParamValue* param, std::string_view kind, const SaveIndex* index) {
    if (!index) return PRUNE_UNVERIFIED;
    // Static so that the reference below stays valid when the call has no such parameter. A
    // missing value is not a number, so a plain id field without a parameter ends as
    // PRUNED_ON_SAVE.
    static const Value missing = Missing{};
    const Value& value = param ? param->value : missing;
    if (kind == X_TEMPLATE) {
        const Text* t = std::get_if<Text>(&value);
        // The index is not asked about templates: the text "Default" passes, and another name or
        // no name at all stays unverified.
        return t && *t == U"Default" ? std::string_view() : PRUNE_UNVERIFIED;
    }
    if (kind == X_TASK) {
        // A task reference is a table of exactly two items, the group id and then the task key.
        // Another shape is left undecided, while a pair with a non-numeric half counts as pruned
        // just below.
        if (!param || param->value_class != ValueClass::table || param->items.size() != 2) return PRUNE_UNVERIFIED;
        const std::optional<Id> group = number_value(param->items[0].value);
        const std::optional<Id> task = number_value(param->items[1].value);
        if (!group || !task) return PRUNED_ON_SAVE;
        // An ambiguous group id must be tested before the lookup. Otherwise a hit on that id would
        // be reported as a certain match, though it does not settle which group is meant.
        if (index->ambiguous.contains({std::string(X_GROUP), *group})) return PRUNE_UNVERIFIED;
        // Both halves must hold: the group exists, and the task is registered under that same
        // group. A task key known for another group does not count.
        if (index->groups.contains(*group) && index->tasks.contains({*group, lua::LuaKey(*task)})) return {};
        return PRUNED_ON_SAVE;
    }
    const std::optional<Id> id = number_value(value);
    if (!id) return PRUNED_ON_SAVE;
    if (index->ambiguous.contains({std::string(kind), *id})) return PRUNE_UNVERIFIED;
    if (index->ids(kind).contains(*id)) return {};
    return PRUNED_ON_SAVE;
}

std::string_view _resource(const ParamValue* param, const SaveIndex* index) {
    // This test comes before the one for the index, because a call without a file is pruned
    // whatever the mission contains. With the order swapped, it would be reported as merely
    // unverified when there is no index.
    if (!param || param->value_class == ValueClass::missing || param->value_class == ValueClass::nil) {
        return PRUNED_ON_SAVE;
    }
    if (!index) return PRUNE_UNVERIFIED;
    if (const Text* file = std::get_if<Text>(&param->value)) {
        if (index->resources.contains(*file)) return {};
        // A file found among the locale resources but not among the plain ones is neither
        // confirmed nor ruled out. A name in neither set, or a value that is not text, falls
        // through to PRUNED_ON_SAVE.
        if (index->locale_resources.contains(*file)) return PRUNE_UNVERIFIED;
    }
    return PRUNED_ON_SAVE;
}

bool is_or(const PredicateCall& call) { return call.status == CallStatus::pseudo; }

// The calls left after dropping trailing `or` calls.
std::size_t without_trailing_or(const Calls& calls) {
    // For the list A, or, B, or, or the result is 3: the two at the end go, while the `or` between
    // A and B stays. A list of nothing but `or` calls gives 0.
    std::size_t n = calls.size();
    while (n > 0 && is_or(calls[n - 1])) --n;
    return n;
}

}  // namespace

// Labels one call by the worst result among its tested fields. An empty string means that no test
// speaks against the call, which both _list_prune and _may_remove_trigger read as "this call is
// kept".
std::string _rule_prune(const PredicateCall& call, const SaveIndex* index) {
    // The parameters of a call that is not modeled are not examined. An `or`, whose status is
    // pseudo, leaves here too and so counts as kept.
    if (call.status != CallStatus::modeled) return {};
    bool pruned = false;
    bool unverified = false;
    auto note = [&](std::string_view label) {
        pruned = pruned || label == PRUNED_ON_SAVE;
        unverified = unverified || label == PRUNE_UNVERIFIED;
    };
    const auto& table = exists_fields();
    // Looks up with a View of the slot and name through the map's own comparator, so no SchemaKey
    // has to be built for each call.
    if (auto it = table.find(detail::SchemaKeyLess::View{call.slot, call.name}); it != table.end()) {
        for (const Exists& e : it->second) note(_exists(call.param(e.key), e.kind, index));
    }
    if (call.slot == SLOT_ACTIONS && resource_checked(call.name)) note(_resource(call.param(U"file"), index));
    // Certain removal wins over doubt: a call with one field pruned and another unverified is
    // labelled PRUNED_ON_SAVE, whichever field was tested first.
    if (pruned) return std::string(PRUNED_ON_SAVE);
    if (unverified) return std::string(PRUNE_UNVERIFIED);
    return {};
}

// Labels a whole list of calls. The order of strength is a certainly pruned call, then dropped
// trailing `or` calls, then an unverified call; an empty result means the save leaves the list as
// it is.
std::string _list_prune(const Calls& calls, const SaveIndex* index, bool emptied_unchanged) {
    const std::size_t kept = without_trailing_or(calls);
    const bool dropped = kept < calls.size();
    bool unverified = false;
    for (std::size_t i = 0; i < kept; ++i) {
        const std::string label = _rule_prune(calls[i], index);
        if (label == PRUNED_ON_SAVE) return label;
        unverified = unverified || label == PRUNE_UNVERIFIED;
    }
    // emptied_unchanged tells whether a list of nothing but `or` calls gives the same string once
    // emptied. That holds for trigger conditions, where both forms become "return(true)", so kept
    // == 0 is no change there. Actions and goals pass false and get the label.
    if (dropped && (kept > 0 || !emptied_unchanged)) return std::string(PRUNED_TRAILING_OR);
    if (unverified) return std::string(PRUNE_UNVERIFIED);
    return {};
}

// Errs towards "may be removed": a call with either label counts as gone, even if it is only
// unverified. A wrong true costs a string that could have been compiled, whereas a wrong false
// would let compile_trig emit strings under positions that the save shifts.
bool _may_remove_trigger(const TriggerItem& item, const SaveIndex* index) {
    // An entry that is not a table has no lists, so no action is kept.
    static const Calls none;
    const Calls& rules = item.rules ? *item.rules : none;
    const Calls& actions = item.actions ? *item.actions : none;
    const std::size_t n = without_trailing_or(rules);
    bool any_rule = false;
    bool all_or = true;
    for (std::size_t i = 0; i < n; ++i) {
        // Skips rules that may vanish, so what follows judges the rest. For the rules or, X with X
        // unverified, the `or` is all that is sure to stay.
        if (!_rule_prune(rules[i], index).empty()) continue;
        any_rule = true;
        all_or = all_or && is_or(rules[i]);
    }
    // Rules reduced to nothing but `or` calls make the trigger removable whatever its actions are.
    // Having no rules left at all does not: any_rule is then false and the actions decide.
    if (any_rule && all_or) return true;
    for (const PredicateCall& action : actions) {
        // One action without a label is enough to keep the trigger. With no actions the loop does
        // not run and the trigger counts as removable.
        if (_rule_prune(action, index).empty()) return false;
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Trigger strings

std::string _item_problem(const TriggerItem& item) {
    // The kind is checked before the shape, so a trigger with both problems is reported as
    // unknown_trigger_kind. compile_trig uses this reason for each string of the trigger.
    if (!item.kind || !detail::is_trigger_kind(*item.kind)) return "unknown_trigger_kind";
    if (!item.shape_ok) return "malformed_trigger";
    return {};
}

// Wraps fixed text that stands around the rendered calls, marked T_SCAFFOLD so that it can be told
// apart from the pieces of a call.
Piece frame(Text text) { return Piece{std::move(text), Text(), T_SCAFFOLD}; }

void append(Pieces& out, Pieces&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Rules A, or, B give "return(A or B )" and rules A, B give "return(A and B )". The space before
// the closing bracket belongs to the string, since the result is compared byte for byte.
Pieces _conditions_pieces(const Calls& rules, Quoting quoting, std::optional<std::int64_t> version) {
    Pieces out;
    out.push_back(frame(U"return("));
    bool first = true;
    bool empty = true;
    for (const PredicateCall& rule : rules) {
        if (is_or(rule)) {
            // `first` means that no rule has been written since the start or since the last `or`.
            // An `or` met in that state is left out, which drops leading and doubled ones. Setting
            // `first` again keeps "and " from being written before the next rule.
            const bool skip = first;
            first = true;
            if (skip) continue;
        } else {
            empty = false;
            if (first) {
                first = false;
            } else {
                out.push_back(frame(U"and "));
            }
        }
        append(out, _render_pieces(rule, quoting, version));
        out.push_back(frame(U" "));
    }
    // No real rule was seen, whether the list was empty or held only `or` calls. The pieces
    // gathered so far are discarded for the fixed text.
    if (empty) return Pieces{frame(U"return(true)")};
    out.push_back(frame(U")"));
    return out;
}

Text decimal_text(std::int64_t n) { return text::from_ascii(std::to_string(n)); }

// Joins the rendered actions, each followed by ";", and for a triggerOnce adds the code that
// removes its own function. item.actions must hold a list, as it is dereferenced without a test;
// compile_trig skips triggers without one.
Pieces _actions_pieces(const TriggerItem& item, std::int64_t index, Quoting quoting,
                       std::optional<std::int64_t> version) {
    Pieces out;
    for (const PredicateCall& action : *item.actions) {
        append(out, _render_pieces(action, quoting, version));
        out.push_back(frame(U";"));
    }
    if (item.kind && *item.kind == U"triggerOnce") {
        const Value& event = item.eventlist;
        const Text* name = std::get_if<Text>(&event);
        // Without an event the function to remove sits in func: index 3 adds "
        // mission.trig.func[3]=nil;", leading space included. With an event it sits in that
        // event's table instead. This split must agree with saved_to_func, or the code would clear
        // an entry that was not written.
        if (!lua_truth(event) || (name && name->empty())) {
            out.push_back(frame(U" mission.trig.func[" + decimal_text(index) + U"]=nil;"));
        } else if (name) {
            out.push_back(frame(U" mission.trig.events[\"" + *name + U"\"][" + decimal_text(index) + U"]=nil;"));
        } else {
            // An event that is true in Lua but is not text, such as a number, names no table to
            // clear. compile_trig turns the exception into the reason for this string.
            throw Unreproducible("unknown_value");
        }
    }
    return out;
}

// For p = 3 this gives "if mission.trig.conditions[3]() then mission.trig.actions[3]() end".
// Spacing and punctuation are part of the result, because the stored string is compared with it
// exactly.
Text plain_func(std::int64_t p) {
    const Text n = decimal_text(p);
    return U"if mission.trig.conditions[" + n + U"]() then mission.trig.actions[" + n + U"]() end";
}

// Runs the actions when the condition turns true, not while it stays true. The flag is set after
// the actions have run and cleared once the condition is false, which arms the trigger again.
Text front_func(std::int64_t p) {
    const Text n = decimal_text(p);
    return U"if mission.trig.conditions[" + n + U"]() then if not mission.trig.flag[" + n +
           U"] then mission.trig.actions[" + n + U"](); mission.trig.flag[" + n +
           U"] = true;end; else mission.trig.flag[" + n + U"] = false; end;";
}

// Whether a trigger is saved into func or funcStartup: no event.
bool saved_to_func(const TriggerItem& item) {
    // Missing, nil, false and the empty string all mean no event. A value of another type gives
    // false here and is no event id either, so such a trigger gets neither a func nor an events
    // entry.
    switch (item.eventlist_class) {
        case ValueClass::missing:
        case ValueClass::nil: return true;
        case ValueClass::bool_: return !std::get<bool>(item.eventlist);
        case ValueClass::str: return std::get<Text>(item.eventlist).empty();
        default: return false;
    }
}

// Records an unsupported string, or raises it in strict mode.
struct Unsupported {
    bool strict;
    std::map<StringKey, std::string>& out;
    void operator()(StringKey key, std::string reason) const {
        // In strict mode the first unsupported string ends the whole compilation. Otherwise the
        // reason is stored under its key and the remaining strings are still compiled.
        if (strict) throw Unreproducible(reason);
        out.emplace(std::move(key), std::move(reason));
    }
};

}  // namespace

// Compiles in three passes: conditions and actions, then func and funcStartup, then events. A
// TriggerError refuses the whole set, while an Unreproducible concerns one string and is recorded
// or raised by `unsupported`. A string is thus either in the output or listed as unsupported with
// its reason.
TrigStrings compile_trig(const TriggerSet& set, Quoting quoting, bool strict) {
    if (!set.contiguous) {
        throw TriggerError("trigrules is not a contiguous array; ME iterates with ipairs and stops at the gap");
    }
    // An empty set needs no version, so a mission without triggers compiles to empty sections
    // instead of being refused.
    if (!set.items.empty() && !set.version) {
        throw TriggerError(
            "mission.version is missing or not an integer; the ME loader compares it (me_trigrules.lua:3976)");
    }
    for (const TriggerItem& item : set.items) {
        if (item.slot_issue) {
            throw TriggerError("trigrules item " + std::to_string(item.index) + " has " + *item.slot_issue +
                               "; the ME loader calls ipairs on it (me_trigrules.lua:3970, 3984)");
        }
    }
    TrigStrings out;
    const Unsupported unsupported{strict, out.unsupported};
    // May be null when the set carries no index. The existence tests then answer PRUNE_UNVERIFIED
    // instead of failing.
    const SaveIndex* index = set.save_index.get();
    const std::optional<std::int64_t> version = set.version;

    // The first trigger the save may remove; it and every later one move.
    std::int64_t first_removable = static_cast<std::int64_t>(set.items.size()) + 1;
    // Finding the first one is enough: removing trigger 2 of 5 would renumber 3, 4 and 5, so their
    // strings are in doubt as well. If none may be removed, the value stays one past the last
    // position and no trigger reaches it.
    for (std::size_t i = 0; i < set.items.size(); ++i) {
        if (_may_remove_trigger(set.items[i], index)) {
            first_removable = static_cast<std::int64_t>(i) + 1;
            break;
        }
    }
    std::vector<std::string> problems;
    problems.reserve(set.items.size());
    for (const TriggerItem& item : set.items) problems.push_back(_item_problem(item));

    // Conditions, then actions, by trigger.
    for (const bool conditions : {true, false}) {
        std::int64_t count = 0;
        for (std::size_t i = 0; i < set.items.size(); ++i) {
            stopping::tick();
            const TriggerItem& item = set.items[i];
            const std::optional<Calls>& list = conditions ? item.rules : item.actions;
            if (!list) continue;
            // Counts the triggers that have this list, not the positions: if trigger 2 had no
            // rules, the conditions of trigger 3 would get key 2. The pruning test below still
            // needs the true position, hence the two numbers.
            const std::int64_t key = ++count;
            const std::int64_t position = static_cast<std::int64_t>(i) + 1;
            // The first reason found is the one reported: a malformed trigger, then a call that
            // cannot be rendered, then a trigger that may move, then a change to the list itself.
            std::string reason = problems[i];
            Pieces pieces;
            if (reason.empty()) {
                try {
                    pieces = conditions ? _conditions_pieces(*list, quoting, version)
                                        : _actions_pieces(item, key, quoting, version);
                } catch (const Unreproducible& e) {
                    reason = e.reason;
                }
            }
            if (reason.empty() && position >= first_removable) reason = PRUNED_TRIGGER;
            // Passes `conditions` as emptied_unchanged, because an emptied condition list still
            // gives "return(true)" while an action list has no such fixed form.
            if (reason.empty()) reason = _list_prune(*list, index, conditions);
            if (!reason.empty()) {
                unsupported(StringKey{conditions ? "conditions" : "actions", {}, key}, std::move(reason));
            } else {
                (conditions ? out.conditions : out.actions).emplace(key, std::move(pieces));
            }
        }
    }

    // func and funcStartup.
    for (std::size_t i = 0; i < set.items.size(); ++i) {
        const TriggerItem& item = set.items[i];
        if (!saved_to_func(item)) continue;
        // These keys are positions in the trigger array, the numbering that first_removable uses
        // too.
        const std::int64_t p = static_cast<std::int64_t>(i) + 1;
        const bool startup = item.kind && *item.kind == U"triggerStart";
        std::string reason = problems[i];
        if (reason.empty() && p >= first_removable) reason = PRUNED_TRIGGER;
        if (!reason.empty()) {
            unsupported(StringKey{startup ? "funcStartup" : "func", {}, p}, std::move(reason));
            continue;
        }
        // triggerFront gets the variant with the flag; the other kinds, triggerOnce among them,
        // share the plain one. A triggerOnce stops through the line at the end of its actions, not
        // through its function.
        const bool front = item.kind && *item.kind == U"triggerFront";
        (startup ? out.func_startup : out.func).emplace(p, Pieces{frame(front ? front_func(p) : plain_func(p))});
    }

    // Events, by id and then by trigger.
    for (std::u32string_view id : EVENT_IDS) {
        for (std::size_t i = 0; i < set.items.size(); ++i) {
            const TriggerItem& item = set.items[i];
            // Picks out the triggers whose event text equals the current id. Text that is not in
            // EVENT_IDS matches no round and leaves no entry.
            const Text* event = std::get_if<Text>(&item.eventlist);
            if (!event || *event != id) continue;
            const std::int64_t p = static_cast<std::int64_t>(i) + 1;
            std::string reason = problems[i];
            if (reason.empty() && p >= first_removable) reason = PRUNED_TRIGGER;
            if (!reason.empty()) {
                unsupported(StringKey{"events", Text(id), p}, std::move(reason));
                continue;
            }
            // The plain form is used for every kind here, so a triggerFront with an event gets no
            // flag.
            out.events[Text(id)].emplace(p, Pieces{frame(plain_func(p))});
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Goal strings

namespace {

// Pairs the side name stored in a goal with the Lua table that its function refers to.
// compile_goals creates one entry in `sides` for each of these, and the verdict relies on finding
// them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> GOAL_PARENTS = {
    std::pair{"OFFLINE", "mission.result.offline"}, std::pair{"BLUE", "mission.result.blue"},
    std::pair{"RED", "mission.result.red"}};

Text _goal_condition(const Calls& rules, Quoting quoting) {
    Text out = U"return(";
    bool first = true;
    for (const PredicateCall& rule : rules) {
        if (rule.status == CallStatus::modeled) {
            const PredicateSpec* spec = rule.spec();
            // A predicate with a dictionary field is refused before it is rendered, so the goal is
            // reported as unsupported rather than given a string that may differ.
            if (spec && std::any_of(spec->fields.begin(), spec->fields.end(),
                                    [](const Field& f) { return f.kind == K_DICT; })) {
                throw Unreproducible("goal_dict_unverified", rule.name);
            }
        }
        if (!first) out += U"and ";
        first = false;
        out += render_predicate(rule, quoting, std::nullopt);
        out += U' ';
    }
    out += U')';
    return out;
}

Text _goal_action(const GoalItem& goal) {
    // A score of 50 gives "a_set_mission_result(50)". The number goes through lua_tostring so that
    // it is written as Lua would write it.
    if (const std::optional<Id> score = number_value(goal.score)) {
        return U"a_set_mission_result(" + lua_tostring(*score) + U")";
    }
    // Only an absent score falls back to 100. One that is present but not a number, such as text,
    // is refused below.
    if (goal.score_class == ValueClass::missing || goal.score_class == ValueClass::nil) {
        return U"a_set_mission_result(100)";
    }
    throw Unreproducible("unknown_value", U"score");
}

}  // namespace

// Goes through the goals once per side and fills three sections keyed by the goal's position among
// all goals. With a BLUE goal at 1 and a RED goal at 2, the red strings have key 2, not 1.
GoalStrings compile_goals(const GoalSet& set, Quoting quoting, bool strict) {
    if (!set.contiguous) throw TriggerError("goals is not a contiguous array");
    GoalStrings out;
    const SaveIndex* index = set.save_index.get();
    for (const auto& [side, parent] : GOAL_PARENTS) {
        auto& sections = out.sides[std::string(side)];
        // Creates the three sections even if no goal belongs to the side. _goal_problems reads
        // them with at(), which would throw for a section that was not made.
        auto& conditions = sections["conditions"];
        auto& actions = sections["actions"];
        auto& func = sections["func"];
        const Text side_name = text::from_ascii(side);
        for (std::size_t i = 0; i < set.items.size(); ++i) {
            stopping::tick();
            const GoalItem& goal = set.items[i];
            const Text* goal_side = std::get_if<Text>(&goal.side);
            if (!goal_side || *goal_side != side_name || !goal.rules || goal.rules->empty()) continue;
            const std::int64_t p = static_cast<std::int64_t>(i) + 1;
            try {
                Text condition = _goal_condition(*goal.rules, quoting);
                const std::string prune = _list_prune(*goal.rules, index, false);
                // A prune label is raised like a rendering failure, so one handler deals with
                // both. It comes before the inserts, so a goal whose rules may change leaves no
                // strings.
                if (!prune.empty()) throw Unreproducible(prune);
                conditions.emplace(p, std::move(condition));
                actions.emplace(p, _goal_action(goal));
                const Text n = decimal_text(p);
                const Text parent_text = text::from_ascii(parent);
                func.emplace(p, U"if " + parent_text + U".conditions[" + n + U"]() then " + parent_text + U".actions[" +
                                    n + U"]() end");
            } catch (const Unreproducible& e) {
                // Rethrows the original exception in strict mode, which keeps the details it was
                // raised with. Otherwise the goal gets one reason under its side and position, and
                // the loop goes on.
                if (strict) throw;
                out.unsupported.emplace(std::pair{std::string(side), p}, e.reason);
            }
        }
    }
    for (std::size_t i = 0; i < set.items.size(); ++i) {
        const GoalItem& goal = set.items[i];
        if (!goal.rules || goal.rules->empty()) continue;
        const Text* goal_side = std::get_if<Text>(&goal.side);
        // Repeats the names in GOAL_PARENTS and must be kept in step with them. A goal with rules
        // but another side is listed in not_compiled, which is separate from unsupported and does
        // not count as a problem in _goal_problems.
        const bool compiled = goal_side && (*goal_side == U"OFFLINE" || *goal_side == U"BLUE" || *goal_side == U"RED");
        if (!compiled) out.not_compiled.emplace(static_cast<std::int64_t>(i) + 1, "side_not_compiled");
    }
    return out;
}

}  // namespace quorvane::triggers
