// The trigger and goal read model: the mission's `trigrules` and `goals`
// lists as typed records. Nothing here raises for what a mission holds: what
// cannot be typed is kept with a status and a reason label, and what is wrong
// with a list's shape becomes an issue label.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

// ---------------------------------------------------------------------------
// Values

std::string_view value_class_text(ValueClass value_class) {
    switch (value_class) {
        case ValueClass::missing: return "missing";
        case ValueClass::nil: return "nil";
        case ValueClass::str: return "str";
        case ValueClass::int_: return "int";
        case ValueClass::float_: return "float";
        case ValueClass::bool_: return "bool";
        case ValueClass::table: return "table";
    }
    // Reached only by a value outside the enumerators.
    return "missing";
}

// Depends on ValueClass listing its enumerators in the same order as the alternatives of Value.
// Changing one order without the other would mislabel values without a compile error.
ValueClass class_of(const Value& value) { return static_cast<ValueClass>(value.index()); }

bool lua_truth(const Value& value) {
    if (std::holds_alternative<Missing>(value) || std::holds_alternative<Nil>(value)) return false;
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    // Everything else is true in Lua, including 0, the empty text and a table.
    return true;
}

// The class decides because a value may not have been kept: with_class records the class of a
// scalar but drops the scalar itself. Such a text still counts as true here, though its value
// alone would not show it. A boolean is the exception, as its class does not tell true from false.
bool lua_truth(ValueClass value_class, const Value& value) {
    switch (value_class) {
        case ValueClass::missing:
        case ValueClass::nil: return false;
        case ValueClass::bool_: {
            const bool* b = std::get_if<bool>(&value);
            return b && *b;
        }
        default: return true;
    }
}

bool is_scalar(const Value& value) {
    return std::holds_alternative<Text>(value) || std::holds_alternative<Integer>(value) ||
           std::holds_alternative<double>(value) || std::holds_alternative<bool>(value);
}

// An absent node and an explicit nil stay apart as Missing and Nil. A table becomes a bare marker
// without its contents, so a caller that needs the elements has to read them from the node, as
// with_pairs does.
Value value_of(const lua::Node* node) {
    if (!node) return Missing{};
    switch (node->kind) {
        case lua::NodeKind::string: return Text(node->as<lua::LuaString>()->value);
        case lua::NodeKind::number: {
            const auto* number = node->as<lua::LuaNumber>();
            // Integer wraps the same double as the line below and only remembers that the number
            // is integral.
            if (number->is_integer()) return Integer{number->value};
            return number->value;
        }
        case lua::NodeKind::boolean: return node->as<lua::LuaBoolean>()->value;
        case lua::NodeKind::nil: return Nil{};
        case lua::NodeKind::table: return Table{};
    }
    return Missing{};
}

std::string_view call_status_text(CallStatus status) {
    switch (status) {
        case CallStatus::modeled: return "modeled";
        case CallStatus::pseudo: return "pseudo";
        case CallStatus::opaque: return "opaque";
        case CallStatus::unknown: return "unknown";
        case CallStatus::family_mismatch: return "family_mismatch";
    }
    return "unknown";
}

std::string_view context_text(Context context) { return context == Context::goal ? "goal" : "trigger"; }

// A call that was not matched to the schema gives nullptr without a lookup, so callers have to
// test the result.
const PredicateSpec* PredicateCall::spec() const { return known ? schema_lookup(slot, name) : nullptr; }

// Returns the first parameter with that key. The pointer refers into `params` and does not survive
// a change to that vector.
const ParamValue* PredicateCall::param(TextView key) const {
    for (const ParamValue& p : params) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

namespace {

bool same_index(const std::shared_ptr<const SaveIndex>& a, const std::shared_ptr<const SaveIndex>& b) {
    if (!a || !b) return !a && !b;
    // Each read of a mission builds its own SaveIndex, so comparing pointers alone would make two
    // equal reads differ. The pointer test comes first to spare the full comparison when both sets
    // share one index.
    return a == b || *a == *b;
}

}  // namespace

// The save index is compared last, so its contents are looked at only when all the rest agrees.
bool TriggerSet::operator==(const TriggerSet& other) const {
    return present == other.present && version == other.version && items == other.items &&
           contiguous == other.contiguous && shape_issues == other.shape_issues &&
           same_index(save_index, other.save_index);
}

bool GoalSet::operator==(const GoalSet& other) const {
    return present == other.present && items == other.items && contiguous == other.contiguous &&
           shape_issues == other.shape_issues && same_index(save_index, other.save_index);
}

// ---------------------------------------------------------------------------
// Reading

namespace detail {

bool lua_absent(const lua::Node* node) { return !node || node->is_nil(); }

// The entries are handed over even when the keys have gaps, so that callers can read what is there
// and merely report the gap.
IntKeys _int_keys(const lua::LuaTable& table) {
    IntKeys out;
    out.entries = table.array_entries();
    out.contiguous = lua::is_sequence(table);
    return out;
}

std::optional<std::int64_t> int64_key(const lua::TableEntry& entry) { return entry.key.as_int64(); }

}  // namespace detail

std::optional<std::int64_t> _version_of(const lua::LuaTable& mission_root) {
    const lua::Node* node = mission_root.value(U"version");
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    // A version written as a text, such as "18", is no number node and counts as no version.
    if (!number) return std::nullopt;
    return number->as_int64();
}

namespace {

using detail::lua_absent;

const lua::Node* at(const lua::LuaTable& table, TextView key) { return table.value(key); }

// The legacy keys that stand for a field of a trigger's condition when the
// field's own key is missing or nil.
const Text* legacy_key(TextView predicate, TextView field) {
    // Static so that the returned pointers stay valid after the call; _read_predicate keeps views
    // of them while it goes through the table.
    static const Text speed = U"speed";
    static const Text value = U"value";
    if (field == U"speedU" && (predicate == U"c_unit_speed_lower" || predicate == U"c_unit_speed_higher")) {
        // For example, a c_unit_speed_lower rule that has `speed` but no `speedU` is read as if
        // `speed` were `speedU`.
        return &speed;
    }
    if (field == U"value_text" && predicate == U"c_cockpit_param_equal_to") return &value;
    return nullptr;
}

std::vector<PairItem> pair_items(const lua::LuaTable& table) {
    std::vector<PairItem> items;
    items.reserve(2);
    // Makes exactly two items whatever the table holds: a missing element becomes an item of class
    // missing, and elements beyond the second are not looked at. The generator relies on this size
    // of two.
    for (int i = 1; i <= 2; ++i) {
        Value v = value_of(table.value(i));
        const ValueClass c = class_of(v);
        // The digit is built from the loop counter, giving the labels "1" and "2"; the trigger
        // index searches for "1" to find the group.
        items.push_back(PairItem{Text(1, static_cast<char32_t>(U'0' + i)), c, std::move(v)});
    }
    return items;
}

// The value kept for a scalar read: the scalar itself, or the marker.
ParamValue with_value(ParamValue p, Value v) {
    // The class has to be taken before the value is moved away on the next line.
    p.value_class = class_of(v);
    p.value = std::move(v);
    return p;
}

// The value kept for an opaque read: its class, and the value itself only
// when it is no scalar.
ParamValue with_class(ParamValue p, Value v) {
    p.value_class = class_of(v);
    // A scalar is dropped on purpose here: for a text the class says str while `value` stays as it
    // was. Code that reads such a parameter has to go by value_class.
    if (!is_scalar(v)) p.value = std::move(v);
    return p;
}

// The value kept for a table of pairs: the table marker and its items.
ParamValue with_pairs(ParamValue p, const lua::LuaTable& table) {
    p.value_class = ValueClass::table;
    p.value = Table{};
    p.items = pair_items(table);
    return p;
}

// Types a key that no schema field claims. Only a table under the two task keys and a string under
// `file` get a namespace that the index records; the same keys with another type of value fall
// through to the opaque case and keep just their class.
ParamValue _extra_param(TextView key, const lua::Node* node) {
    ParamValue p;
    p.key = Text(key);
    p.kind = Kind::extra;
    const auto* table = node ? node->as<lua::LuaTable>() : nullptr;
    if ((key == U"ai_task" || key == U"set_ai_task") && table) {
        p.namespace_ = NS_AI_GROUP;
        return with_pairs(std::move(p), *table);
    }
    if (key == U"file" && node && node->is_string()) {
        p.namespace_ = NS_RES;
        return with_value(std::move(p), value_of(node));
    }
    p.namespace_ = NS_OPAQUE;
    return with_class(std::move(p), value_of(node));
}

// For the keys of a call outside the schema. Unlike an extra parameter, one of these is counted by
// the index walk as an unmodelled site.
ParamValue unknown_param(TextView key, const lua::Node* node) {
    ParamValue p;
    p.key = Text(key);
    p.kind = Kind::unknown;
    p.namespace_ = NS_OPAQUE;
    return with_class(std::move(p), value_of(node));
}

// One field of a SCHEMA entry. `legacy` is the legacy key that stands for it,
// or nullptr.
ParamValue _param_for(const Field& field, const lua::LuaTable& table, Slot slot, Context context,
                      const Text* legacy) {
    ParamValue p;
    p.key = field.key;
    p.kind = field.kind;
    p.namespace_ = field.namespace_;
    switch (field.kind) {
        case Kind::dict: {
            const lua::Node* text_node = at(table, field.key);
            const lua::Node* key_node = at(table, Text(detail::KEY_DICT_PREFIX) + field.key);
            // The plain entry is kept beside the chosen value, because the load gates need to know
            // whether it was set even when the value below comes from the KeyDict_ entry.
            p.aux_value = value_of(text_node);
            p.aux_class = class_of(p.aux_value);
            const lua::Node* source = text_node;
            if (context == Context::goal) {
                // A goal takes its value from the KeyDict_ entry alone: for the field `text` that
                // is `KeyDict_text`, and a plain `text` shows up only in the aux value.
                source = key_node;
            } else if (slot == SLOT_RULES || field.key == U"comment") {
                // Trigger rules and comments use the plain entry alone; a KeyDict_ entry beside it
                // has no effect on the value.
                source = text_node;
            } else if (lua_truth(p.aux_value)) {
                // For the other action texts a true plain entry wins. If it is absent, nil or
                // false, the KeyDict_ entry is used, provided it is neither absent nor nil;
                // otherwise the source stays the plain entry and its missing or nil class is kept.
                source = text_node;
            } else if (!lua_absent(key_node)) {
                source = key_node;
            }
            return with_value(std::move(p), value_of(source));
        }
        case Kind::pair: {
            const lua::Node* node = at(table, field.key);
            if (const auto* pair = node ? node->as<lua::LuaTable>() : nullptr) return with_pairs(std::move(p), *pair);
            // A pair that is no table keeps its class. Missing and nil later become the default
            // pair, anything else is refused by the generator.
            return with_class(std::move(p), value_of(node));
        }
        case Kind::opaque: {
            // Overrides the namespace the field declares, so an opaque read does not pass for a
            // typed reference.
            p.namespace_ = NS_OPAQUE;
            return with_class(std::move(p), value_of(at(table, field.key)));
        }
        default:
            // Only the place of reading changes with a legacy key. `p.key` remains the field's own
            // name, so a lookup by field key works for old and new tables alike.
            return with_value(std::move(p), value_of(at(table, legacy ? TextView(*legacy) : TextView(field.key))));
    }
}

// Keeps the place of an entry that could not be read as a call. It has no name and no parameters,
// so its reason is all there is to report.
PredicateCall bare_call(Slot slot, std::int64_t position, Context context, std::string reason) {
    PredicateCall call;
    call.slot = slot;
    call.position = position;
    call.context = context;
    call.status = CallStatus::unknown;
    call.reason = std::move(reason);
    return call;
}

// Reads in two passes: first the fields of the schema entry in their declared order, which is also
// the order in which the generator writes the arguments, then the leftover text keys as extra
// parameters. A call without a schema entry gets only the second kind of pass.
PredicateCall _read_predicate(const lua::LuaTable& table, Slot slot, std::int64_t position, Context context) {
    const lua::Node* name_node = at(table, U"predicate");
    const auto* name = name_node ? name_node->as<lua::LuaString>() : nullptr;
    if (!name) return bare_call(slot, position, context, "missing_predicate");

    PredicateCall call;
    call.slot = slot;
    call.position = position;
    call.context = context;
    call.name = Text(name->value);
    const bool trigger_rules = slot == SLOT_RULES && context == Context::trigger;
    const bool trigger_actions = slot == SLOT_ACTIONS && context == Context::trigger;
    // The renaming has to come before the schema lookup. It applies to trigger rules only; in a
    // goal the name stays as stored.
    if (trigger_rules && call.name == U"c_expression") call.name = U"c_predicate";

    const PredicateSpec* spec = schema_lookup(slot, call.name);
    if (!spec) {
        const std::vector<Slot>& slots = slots_of(call.name);
        // Tells a known name in the wrong list from an unknown one: an action's name found among
        // the rules is a family mismatch. A name known only for SLOT_TRIGGER does not count and
        // stays unknown.
        const bool elsewhere = std::any_of(slots.begin(), slots.end(), [](Slot s) { return s != SLOT_TRIGGER; });
        call.status = elsewhere ? CallStatus::family_mismatch : CallStatus::unknown;
        call.reason = elsewhere ? "family_mismatch" : "unmodeled_predicate";
        for (const lua::TableEntry& entry : table) {
            if (!entry.key.is_text() || entry.key.text == U"predicate") continue;
            const TextView key = entry.key.text;
            // These keys are typed on any trigger action, so a file or task group is still found
            // when the predicate itself is unknown. In rules and goals they are ordinary unknown
            // parameters.
            if (trigger_actions && (key == U"file" || key == U"ai_task" || key == U"set_ai_task")) {
                call.params.push_back(_extra_param(key, entry.value));
            } else {
                call.params.push_back(unknown_param(key, entry.value));
            }
        }
        return call;
    }

    call.known = true;
    // Holds views, not copies. They point into the schema entry and the static legacy names, both
    // of which outlast this vector.
    std::vector<TextView> read;  // the keys the fields read
    read.reserve(spec->fields.size() + 2);
    bool script = false;
    const Field* opaque = nullptr;
    for (const Field& field : spec->fields) {
        const Text* legacy = nullptr;
        if (trigger_rules) {
            if (const Text* candidate = legacy_key(call.name, field.key)) {
                // A field's own key wins whenever it holds something other than nil, even false.
                if (lua_absent(at(table, field.key))) legacy = candidate;
            }
        }
        call.params.push_back(_param_for(field, table, slot, context, legacy));
        read.push_back(field.key);
        // The legacy key counts as read only when it was really used. If a table holds both
        // `speedU` and `speed`, the latter is reported as an extra parameter.
        if (legacy) read.push_back(*legacy);
        if (field.kind == K_SCRIPT) script = true;
        // The first opaque field supplies the reason for the whole call.
        if (field.kind == K_OPAQUE && !opaque) opaque = &field;
    }
    for (const lua::TableEntry& entry : table) {
        if (!entry.key.is_text() || entry.key.text == U"predicate") continue;
        const TextView key = entry.key.text;
        if (std::find(read.begin(), read.end(), key) != read.end()) continue;
        if (key.starts_with(detail::KEY_DICT_PREFIX)) {
            const TextView rest = key.substr(detail::KEY_DICT_PREFIX.size());
            const bool dict_field = std::any_of(spec->fields.begin(), spec->fields.end(), [&](const Field& f) {
                return f.kind == K_DICT && f.key == rest;
            });
            // _param_for has already considered this entry, so it is no extra: `KeyDict_text` is
            // skipped when `text` is a dictionary field. With no such field it is kept as an extra
            // parameter.
            if (dict_field) continue;
        }
        call.params.push_back(_extra_param(key, entry.value));
    }

    // Pseudo is tested first because such a call is written by its name alone, so an opaque field
    // would not stand in the way of generating it.
    if (spec->pseudo) {
        call.status = CallStatus::pseudo;
    } else if (opaque) {
        call.status = CallStatus::opaque;
        call.reason = opaque->reason;
    } else {
        call.status = CallStatus::modeled;
        call.script_bearing = spec->script_bearing_dict || script;
    }
    // Runs after the status is settled; an opaque call ends up not compilable, and _render_pieces
    // refuses it with the reason set above.
    call.compilable = call.status == CallStatus::modeled || call.status == CallStatus::pseudo;
    return call;
}

// One rules or actions list. Nothing when the node is absent; adds its issues.
std::optional<Calls> _predicate_list(const lua::Node* node, Slot slot, std::vector<std::string>& issues,
                                     Context context) {
    // No list and an empty list are different results: nothing means absent or nil, while a value
    // that is no table gives an empty list and an issue.
    if (lua_absent(node)) return std::nullopt;
    const auto* table = node->as<lua::LuaTable>();
    if (!table) {
        issues.push_back(slot == SLOT_RULES ? "rules_not_table" : "actions_not_table");
        return Calls{};
    }
    const detail::IntKeys keys = detail::_int_keys(*table);
    if (!keys.contiguous) issues.push_back(slot == SLOT_RULES ? "rules_non_contiguous" : "actions_non_contiguous");
    Calls calls;
    calls.reserve(keys.entries.size());
    // Counts the entries and not their keys: keys 1, 2 and 5 get positions 1, 2 and 3. A malformed
    // entry takes a number too, so the calls after it keep their place.
    std::int64_t position = 0;
    for (const lua::TableEntry* entry : keys.entries) {
        ++position;
        if (const auto* rule = entry->value->as<lua::LuaTable>()) {
            calls.push_back(_read_predicate(*rule, slot, position, context));
        } else {
            calls.push_back(bare_call(slot, position, context, "malformed_entry"));
        }
    }
    return calls;
}

std::string item_label(std::int64_t index, std::string_view label) {
    // For example, index 3 and the label rules_absent give "3:rules_absent".
    return std::to_string(index) + ":" + std::string(label);
}

// Labels are gathered in `own` without the index, so that they can be searched for duplicates and
// decide shape_ok; they go to the shared list with the index in front only at the end.
TriggerItem read_trigger(std::int64_t index, const lua::Node& node, std::vector<std::string>& issues) {
    TriggerItem item;
    item.index = index;
    const auto* table = node.as<lua::LuaTable>();
    if (!table) {
        item.eventlist = Missing{};
        item.comment = Missing{};
        issues.push_back(item_label(index, "trigger_not_table"));
        return item;
    }
    std::vector<std::string> own;
    // A predicate that is no string leaves the kind unset, which is reported below as an unknown
    // trigger kind.
    if (const lua::Node* kind = at(*table, U"predicate"); kind && kind->is_string()) {
        item.kind = Text(kind->as<lua::LuaString>()->value);
    }
    item.eventlist = value_of(at(*table, U"eventlist"));
    item.eventlist_class = class_of(item.eventlist);
    item.comment = value_of(at(*table, U"comment"));
    const lua::Node* rules = at(*table, U"rules");
    const lua::Node* actions = at(*table, U"actions");
    item.rules = _predicate_list(rules, SLOT_RULES, own, Context::trigger);
    item.actions = _predicate_list(actions, SLOT_ACTIONS, own, Context::trigger);
    // _predicate_list adds no issue for an absent list, so this loop does. Rules come first, so
    // when both lists are at fault the slot issue names the rules.
    for (const auto& [list, absent_label, not_table_label] :
         {std::tuple{rules, "rules_absent", "rules_not_table"},
          std::tuple{actions, "actions_absent", "actions_not_table"}}) {
        std::string label;
        if (lua_absent(list)) {
            label = absent_label;
        } else if (!list->is_table()) {
            label = not_table_label;
        } else {
            // A list with gaps is still a table: its issue from _predicate_list stays in `own`,
            // but it does not become the slot issue.
            continue;
        }
        // The label for a list that is no table was already added by _predicate_list; without this
        // test it would be reported twice.
        if (std::find(own.begin(), own.end(), label) == own.end()) own.push_back(label);
        if (!item.slot_issue) item.slot_issue = label;
    }
    const ValueClass event = item.eventlist_class;
    // A text, a boolean, nil or no value at all raises no issue. A number such as 3 gives
    // "eventlist_int".
    if (event == ValueClass::int_ || event == ValueClass::float_ || event == ValueClass::table) {
        own.push_back("eventlist_" + std::string(value_class_text(event)));
    }
    if (!item.kind || !detail::is_trigger_kind(*item.kind)) own.push_back("unknown_trigger_kind");
    // Has to follow all the checks above, as any label they add makes the shape wrong.
    item.shape_ok = own.empty();
    for (const std::string& label : own) issues.push_back(item_label(index, label));
    return item;
}

GoalItem read_goal(std::int64_t index, const lua::Node& node, std::vector<std::string>& issues) {
    GoalItem item;
    item.index = index;
    const auto* table = node.as<lua::LuaTable>();
    if (!table) {
        issues.push_back(item_label(index, "goal_not_table"));
        return item;
    }
    std::vector<std::string> own;
    item.side = value_of(at(*table, U"side"));
    item.side_class = class_of(item.side);
    item.score = value_of(at(*table, U"score"));
    item.score_class = class_of(item.score);
    item.comment = value_of(at(*table, U"comment"));
    // Unlike in a trigger, absent rules are no issue here: the list stays unset and the goal's
    // shape is still good.
    item.rules = _predicate_list(at(*table, U"rules"), SLOT_RULES, own, Context::goal);
    item.shape_ok = own.empty();
    for (const std::string& label : own) issues.push_back(item_label(index, label));
    return item;
}

// The shared walk of both lists: `read` makes one item of an entry.
template <class Set, class Read>
Set read_list(const MissionView& view, TextView list_key, std::string_view not_table, std::string_view gap,
              Read&& read) {
    Set set;
    const lua::LuaTable& root = view.document()->root();
    const lua::Node* node = root.value(list_key);
    // An absent or nil list returns the set as constructed, so a mission without the list reports
    // no issue.
    if (lua_absent(node)) return set;
    set.present = true;
    const auto* table = node->as<lua::LuaTable>();
    if (!table) {
        // Still counted as present: the key holds something, just not a list, and the issue label
        // says so.
        set.contiguous = false;
        set.shape_issues.emplace_back(not_table);
        return set;
    }
    const detail::IntKeys keys = detail::_int_keys(*table);
    set.contiguous = keys.contiguous;
    if (!keys.contiguous) set.shape_issues.emplace_back(gap);
    set.items.reserve(keys.entries.size());
    for (const lua::TableEntry* entry : keys.entries) {
        stopping::tick();
        // A key beyond 64 bits cannot be an item of a list anyone iterates;
        // the list is already marked as having a gap.
        const std::optional<std::int64_t> index = detail::int64_key(*entry);
        if (!index) continue;
        // The item keeps its stored key as index, not its place in the walk: keys 1 and 4 give
        // items with indexes 1 and 4. `read` adds its labels straight to the set's issues, after
        // the gap label.
        set.items.push_back(read(*index, *entry->value, set.shape_issues));
    }
    // Built once per set and only when there are items to judge by it. Otherwise the pointer stays
    // null, which same_index allows for; copies of the set share the one index.
    if (!set.items.empty()) set.save_index = std::make_shared<const SaveIndex>(_save_index(view));
    return set;
}

}  // namespace

TriggerSet describe_triggers(const MissionView& view) {
    TriggerSet set = read_list<TriggerSet>(view, U"trigrules", "trigrules_not_table", "trigrules_non_contiguous",
                                           read_trigger);
    // Set after read_list and outside it, so the version is known even when the mission has no
    // trigger list. The index walk and the load gates depend on it.
    set.version = _version_of(view.document()->root());
    return set;
}

GoalSet describe_goals(const MissionView& view) {
    return read_list<GoalSet>(view, U"goals", "goals_not_table", "goals_non_contiguous", read_goal);
}

}  // namespace quorvane::triggers
