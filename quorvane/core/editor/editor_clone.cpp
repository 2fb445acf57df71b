/*
 * Decides whether a group may be copied or transformed, and answers with a reason against it or an
 * empty text. detail::clone_reason runs the checks in a fixed order: identity and units, route
 * spans, a walk over what lies outside the task containers, the task profile, and for a copy also
 * ID references, route and copy-specific values. The first objection is returned, so the order
 * picks the message, and later checks lean on shapes that earlier ones established. Nodes and
 * entries are told apart by address, so the parsed tree must stay alive and unchanged while the
 * collected pointers are in use.
 */
#include "quorvane/core/editor/editor_clone.hpp"

#include <algorithm>
#include <unordered_set>

#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::editor {

namespace {

// Reasons are static texts; an empty view means "no reason".
using Reason = std::string_view;

constexpr Reason UNSUPPORTED = detail::UNSUPPORTED_TASK;

using NodeSet = std::unordered_set<const lua::Node*>;

using detail::as_string;
using detail::as_table;
// Narrower than is_empty: an empty table is present here but empty there.
bool absent(const lua::Node* node) { return node == nullptr || node->is_nil(); }
bool is_id_value(const lua::Node* node) { return _integer(node).has_value(); }

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(TextView text, std::u32string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains_text(TextView text, std::u32string_view part) { return text.find(part) != TextView::npos; }
bool contains_ascii(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Keys 1..n for n entries.
bool is_ascii(TextView text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// Simple lower-casing, with a fast path for ASCII.
void lower_into(TextView text, Text& out) {
    // The caller's buffer is cleared and refilled, so the walk can lower-case many keys without
    // building a new text for each ASCII one.
    out.clear();
    if (is_ascii(text)) {
        out.reserve(text.size());
        for (char32_t c : text) out.push_back((c >= U'A' && c <= U'Z') ? c + 32 : c);
    } else {
        out = unicode::simple_lower(text);
    }
}

// Full case folding, with a fast path for ASCII.
Text fold(TextView text) {
    // For ASCII, folding and lower-casing agree. Beyond it a full fold may lengthen the text, so
    // it cannot be done in place.
    if (is_ascii(text)) {
        Text out(text);
        for (char32_t& c : out) {
            if (c >= U'A' && c <= U'Z') c += 32;
        }
        return out;
    }
    return unicode::case_fold(text);
}

// The route points: entries of `route.points` whose value is a table, in
// source order.
std::vector<const lua::LuaTable*> route_points(const lua::LuaTable& group) {
    // A missing route or points table gives an empty list, and point values that are not tables
    // are passed over without a refusal.
    std::vector<const lua::LuaTable*> out;
    const lua::LuaTable* points = _table(_table(&group, U"route"), U"points");
    if (points == nullptr) return out;
    for (const lua::TableEntry& e : *points) {
        if (const auto* p = e.value->as<lua::LuaTable>()) out.push_back(p);
    }
    return out;
}

// An entry comes before the entries nested in its value, at any depth. Pointers to the entries are
// stored, not copies, so they can be looked up by address in TaskSlots.
void collect_entries(const lua::LuaTable& table, std::vector<const lua::TableEntry*>& out) {
    for (const lua::TableEntry& e : table) {
        out.push_back(&e);
        if (const auto* t = e.value->as<lua::LuaTable>()) collect_entries(*t, out);
    }
}

// Lists the task itself, then those in `params.tasks`, then the one in `params.task`, each with
// its own descendants. A ComboTask that holds two plain tasks gives three results. The `action` of
// a task is not followed.
void collect_tasks(const lua::LuaTable& task, std::vector<const lua::LuaTable*>& out) {
    out.push_back(&task);
    const lua::LuaTable* params = _table(&task, U"params");
    if (params == nullptr) return;
    if (const lua::LuaTable* tasks = _table(params, U"tasks")) {
        for (const lua::TableEntry& e : *tasks) {
            if (const auto* t = e.value->as<lua::LuaTable>()) collect_tasks(*t, out);
        }
    }
    if (const lua::LuaTable* inner = _table(params, U"task")) collect_tasks(*inner, out);
}

// ---------------------------------------------------------------------------
// Group walk

constexpr std::u32string_view LINK_KEYS[] = {U"linkunit", U"linkunitid", U"linkparent",
                                             U"linkoffset", U"helipadid", U"heliportid"};
// Matched against the lower-cased key with its underscores still in place, hence the spellings
// with "_". TASK_PARKING_KEYS, matched against key_letters, has none.
constexpr std::u32string_view PARKING_KEYS[] = {U"parking", U"parking_id", U"airdromeid", U"grassairfieldid",
                                                U"helipad_id"};

template <std::size_t N>
bool one_of(TextView text, const std::u32string_view (&items)[N]) {
    return std::find(std::begin(items), std::end(items), text) != std::end(items);
}

// Applies the key rules to the whole group except its task containers, stopping at the first
// objection. It keeps references to the group and both sets, so these must outlive it.
struct GroupWalk {
    const lua::LuaTable& group;
    // Tables to pass over, by address: the group's `tasks` and the `task` of its route points,
    // which the task checks judge instead.
    const NodeSet& containers;
    // The value nodes of the group's groupId and its units' unitId. Membership goes by address, so
    // another groupId field elsewhere is undeclared even when it holds the same number.
    const NodeSet& declared;
    Text k;  // the lower-cased key of the entry at hand
    // Scratch buffer for the value of a `type` or `action` entry, reused from entry to entry.
    Text lowered_value;

    // The rules are tried from top to bottom and the first match decides the message, so moving
    // one can change which text a group gets.
    Reason entry_reason(const lua::TableEntry& entry) {
        // Numeric keys lower-case to digits, signs, points and exponents,
        // which none of the rules below can match.
        if (!entry.key.is_text()) return {};
        lower_into(entry.key.text, k);
        const lua::Node* v = entry.value;
        const lua::LuaString* s = as_string(v);
        const bool empty = detail::is_empty(v);
        // is_empty does not count "" as empty, so the blank script text needs its own test.
        if (contains_text(k, U"script") && !empty && !(s && s->value.empty())) {
            return "Script-bearing groups cannot be cloned safely";
        }
        // A `linkOffset = false` directly on the group links nothing and is let through; the same
        // field deeper in the group is refused.
        if (one_of(k, LINK_KEYS) && !empty && !detail::inert_group_link_offset(group, entry)) {
            return "Linked static/helipad structures cannot be cloned safely";
        }
        if (one_of(k, PARKING_KEYS) && !empty) {
            return "Airfield parking and linked route starts require a dedicated placement editor";
        }
        // The lower-cased value is compared, so "TakeOffParking" matches "takeoff". The blank in
        // "from " keeps other words that merely begin with those letters from matching.
        if ((k == U"type" || k == U"action") && s) {
            lower_into(s->value, lowered_value);
            if (starts_with(lowered_value, U"takeoff") || starts_with(lowered_value, U"from ")) {
                return "Takeoff and parking starts require a dedicated placement editor";
            }
        }
        if (k == U"id" && s && s->value != U"ComboTask") {
            return "Unrecognized action/task identifier cannot be cloned safely";
        }
        // A text or a number counts as nonempty here. `action` is treated more leniently below: as
        // a text it passes, since route points use it for their kind of turn or start, and just a
        // nonempty table is refused.
        if ((k == U"command" || k == U"actions") && !empty) {
            return "Command/action structures require a dedicated task editor";
        }
        const lua::LuaTable* t = as_table(v);
        if (k == U"action" && t && !t->empty()) return "Action structures require a dedicated task editor";
        // The usual task tables never get here, because walk skips them as containers. What is
        // left is a `tasks` in some other place or one that is not a table.
        if (k == U"tasks" && !empty) return "Nonempty tasks require a dedicated task reference editor";
        // A `task` that is a plain text passes; this concerns nonempty tables outside the
        // containers.
        if (k == U"task" && t && !t->empty()) return UNSUPPORTED;
        const TextView raw = entry.key.text;
        // The spelling must match exactly. "GroupID" is no declared key, but key_letters turns it
        // into "groupid", so it is refused as an unknown reference below.
        const bool declared_key = raw == U"groupId" || raw == U"unitId";
        if (!declared_key) {
            const std::string sq = key_letters(raw);
            if (contains_ascii(sq, "groupid") || contains_ascii(sq, "unitid")) {
                return "Unknown ID reference shape cannot be cloned safely";
            }
            return {};
        }
        if (!is_id_value(v)) return "Nonnumeric ID references cannot be cloned safely";
        // A valid number is not enough: the node itself must be one that clone_reason registered
        // from the group or its units.
        if (!declared.contains(v)) {
            return "ID references outside declared group/unit fields require a known namespace; cloning is disabled";
        }
        return {};
    }

    Reason walk(const lua::LuaTable& table) {
        for (const lua::TableEntry& entry : table) {
            // This has to come before entry_reason, which would otherwise refuse the group's own
            // nonempty `tasks` by its key.
            if (containers.contains(entry.value)) continue;
            // The entry is judged before its contents, so an objection to a key wins over one to
            // something nested below it.
            if (Reason r = entry_reason(entry); !r.empty()) return r;
            if (const auto* t = entry.value->as<lua::LuaTable>()) {
                if (Reason r = walk(*t); !r.empty()) return r;
            }
        }
        return {};
    }
};

// ---------------------------------------------------------------------------
// Task profile

Reason action_reason(const lua::LuaTable& params, bool transform) {
    const lua::LuaTable* action = _table(&params, U"action");
    if (action == nullptr) return UNSUPPORTED;
    // An allow-list: a single further key beside `id` and `params` makes the action unsupported,
    // whatever its value.
    for (const lua::TableEntry& e : *action) {
        if (!e.key.is_text() || (e.key.text != U"id" && e.key.text != U"params")) return UNSUPPORTED;
    }
    const lua::LuaString* id = as_string(action->value(U"id"));
    if (id == nullptr || !ACTION_IDS.contains(id->value)) return UNSUPPORTED;
    const lua::Node* action_params = action->value(U"params");
    // `params` may be missing, but when the key is there its value must be a table. Testing
    // contains first ensures there is a node to ask.
    if (action->contains(U"params") && !action_params->is_table()) return UNSUPPORTED;
    // The rules from here on concern copying, so a transform is done once the shape is known.
    if (transform) return {};
    const lua::LuaTable* p = as_table(action_params);
    // EPLRS without a params table is refused too, as there is then no groupId to read. The other
    // actions may go without params.
    if (id->value == U"EPLRS") {
        if (p == nullptr || !is_id_value(p->value(U"groupId"))) {
            return "EPLRS task requires an existing numeric groupId; cloning is disabled";
        }
    } else if (p != nullptr && (p->contains(U"KeyDict_subtitle") || p->contains(U"file"))) {
        return "Dictionary or resource-bearing action requires a dedicated editor; cloning is disabled";
    }
    return {};
}

// Checks one task and, by recursion, the tasks inside it. Keys and IDs must be on the allow-lists
// and `params` must be a table; anything unknown gives UNSUPPORTED instead of being ignored.
Reason task_one(const lua::Node* node, bool transform) {
    const lua::LuaTable* task = as_table(node);
    if (task == nullptr) return UNSUPPORTED;
    for (const lua::TableEntry& e : *task) {
        if (!e.key.is_text() || !TASK_KEYS.contains(e.key.text)) return UNSUPPORTED;
    }
    const lua::LuaString* id = as_string(task->value(U"id"));
    if (id == nullptr || !TASK_IDS.contains(id->value)) return UNSUPPORTED;
    const lua::LuaTable* params = _table(task, U"params");
    if (params == nullptr) return UNSUPPORTED;
    // Left out for a transform, so these tasks stop a copy but not a transform.
    if (!transform && CLONE_EXCLUDED_TASK_IDS.contains(id->value)) {
        return "Tasks that name a group or unit require a dedicated reference editor; cloning is disabled";
    }
    if (id->value == U"WrappedAction") {
        if (Reason r = action_reason(*params, transform); !r.empty()) return r;
    }
    if (id->value == U"ComboTask") {
        // A ComboTask may carry nothing but `tasks` in its params. A missing, nil or empty list is
        // fine; otherwise it must be a dense sequence whose members each pass this same function.
        for (const lua::TableEntry& e : *params) {
            if (!e.key.is_text() || e.key.text != U"tasks") return UNSUPPORTED;
        }
        const lua::Node* inner = params->value(U"tasks");
        if (params->contains(U"tasks") && !detail::is_empty(inner)) {
            const lua::LuaTable* list = as_table(inner);
            if (list == nullptr || !lua::is_sequence(*list)) return UNSUPPORTED;
            for (const lua::TableEntry* e : list->array_entries()) {
                if (Reason r = task_one(e->value, transform); !r.empty()) return r;
            }
        }
    }
    // Applies to any task ID, so a task wrapped in `params.task` is judged as strictly as its
    // wrapper.
    if (params->contains(U"task")) {
        const lua::Node* inner = params->value(U"task");
        if (!inner->is_table()) return UNSUPPORTED;
        if (Reason r = task_one(inner, transform); !r.empty()) return r;
    }
    return {};
}

// Group-level tasks may have any supported ID, but the task of a route point must be a ComboTask
// at its root unless it is empty.
Reason task_reason(const lua::LuaTable& group, bool transform) {
    if (const lua::LuaTable* tasks = _table(&group, U"tasks"); tasks != nullptr && !tasks->empty()) {
        if (!lua::is_sequence(*tasks)) return UNSUPPORTED;
        for (const lua::TableEntry* e : tasks->array_entries()) {
            if (Reason r = task_one(e->value, transform); !r.empty()) return r;
        }
    }
    for (const lua::LuaTable* point : route_points(group)) {
        if (!point->contains(U"task")) continue;
        const lua::Node* task = point->value(U"task");
        if (detail::is_empty(task)) continue;
        // A task that is not a table has no name either, so a text stored here ends as unsupported
        // rather than being skipped.
        const std::optional<TextView> name = detail::task_name(task);
        if (!name || *name != U"ComboTask") return UNSUPPORTED;
        if (Reason r = task_one(task, transform); !r.empty()) return r;
    }
    return {};
}

constexpr std::string_view TASK_PARKING_KEYS[] = {"parking", "parkingid", "airdromeid", "grassairfieldid",
                                                  "helipadid"};

// Covers by key what GroupWalk passed over: all entries, at any depth, below the group's and the
// route points' tasks.
Reason task_key_reason(const lua::LuaTable& group) {
    for (const lua::Node* root : detail::task_roots(group)) {
        const lua::LuaTable* table = as_table(root);
        if (table == nullptr) continue;
        for (const lua::TableEntry* e : detail::subtree_entries(*table)) {
            if (!e->key.is_text()) continue;
            // Two forms of one key: the folded one keeps punctuation and non-ASCII letters for the
            // script search, the reduced one catches spelling variants, so "Helipad_ID" becomes
            // "helipadid".
            const Text f = fold(e->key.text);
            const std::string s = key_letters(e->key.text);
            // Refused whatever the value, even nil or false, and by prefix: "Link_16" reduces to
            // "link16" and is caught.
            if (s.starts_with("link")) return "Linked data inside a task cannot be cloned or transformed safely";
            if (contains_text(f, U"script") && !detail::is_empty(e->value)) {
                const lua::LuaString* str = as_string(e->value);
                if (!(str && str->value.empty())) return "Script-bearing tasks cannot be cloned safely";
            }
            // Unlike the walk, which lets an empty value pass under its parking keys, this refuses
            // the key by its mere presence.
            if (std::find(std::begin(TASK_PARKING_KEYS), std::end(TASK_PARKING_KEYS), s) !=
                std::end(TASK_PARKING_KEYS)) {
                return "Airfield or helipad references inside a task cannot be cloned safely";
            }
        }
    }
    return {};
}

bool is_eplrs_action(const lua::LuaTable& task) {
    const std::optional<TextView> name = detail::task_name(&task);
    if (!name || *name != U"WrappedAction") return false;
    const auto [action_id, params] = detail::action_params(&task);
    (void)params;
    return action_id && *action_id == U"EPLRS";
}

// The eastern air-state scan of a country as a clone reason.
std::string eastern_scan_reason(const lua::LuaTable& country) {
    // The scan reports by throwing, so its message is turned into a reason here. Only EditorError
    // is caught; any other exception passes through to the caller.
    try {
        aircraft_ids::_check_eastern_callsigns(country);
    } catch (const EditorError& e) {
        return std::string(e.what()) + "; cloning is disabled";
    }
    return {};
}

// The counterpart of _integer for table keys. The range is tested on the double before the
// conversion, so 41 gives 41 while 0 and 2147483648 give no value.
std::optional<std::int64_t> integer_key(const lua::KeyRef& key) {
    if (!key.is_integer() || key.number < 1 || key.number > static_cast<double>(MAX_ID)) return std::nullopt;
    return static_cast<std::int64_t>(key.number);
}

}  // namespace

// ---------------------------------------------------------------------------
// Where the tasks live

std::vector<const lua::LuaTable*> task_containers(const lua::LuaTable& node) {
    // A `tasks` or `task` that is not a table is left out on purpose of the address set built from
    // this list, so the walk still sees it and applies its key rules.
    std::vector<const lua::LuaTable*> out;
    if (const lua::LuaTable* tasks = _table(&node, U"tasks")) out.push_back(tasks);
    for (const lua::LuaTable* point : route_points(node)) {
        if (const lua::LuaTable* task = _table(point, U"task")) out.push_back(task);
    }
    return out;
}

bool detail::inert_group_link_offset(const lua::LuaTable& group, const lua::TableEntry& entry) {
    if (!entry.key.is_text() || entry.key.text != U"linkOffset") return false;
    const auto* b = entry.value->as<lua::LuaBoolean>();
    if (b == nullptr || b->value) return false;
    // Compares addresses, which shows that the entry is the group's own field and not one of the
    // same name and value further down.
    return group.value(U"linkOffset") == entry.value;
}

// Values come back unfiltered, including ones that are not tables, so callers must test each with
// as_table before descending.
std::vector<const lua::Node*> detail::task_roots(const lua::LuaTable& group) {
    std::vector<const lua::Node*> out;
    if (const lua::LuaTable* tasks = _table(&group, U"tasks")) {
        for (const lua::TableEntry& e : *tasks) out.push_back(e.value);
    }
    for (const lua::LuaTable* point : route_points(group)) {
        if (const lua::TableEntry* e = point->get(U"task")) out.push_back(e->value);
    }
    return out;
}

// Reaches one level: the tables in the group's `tasks` and those in `task.params.tasks` of each
// point. The ComboTask at a point is not listed itself, nor are tasks nested deeper; all_tasks
// gives those as well.
DirectTasks detail::direct_tasks(const lua::LuaTable& group) {
    DirectTasks out;
    if (const lua::LuaTable* tasks = _table(&group, U"tasks")) {
        for (const lua::TableEntry& e : *tasks) {
            if (const auto* t = e.value->as<lua::LuaTable>()) out.group_level.push_back(t);
        }
    }
    for (const lua::LuaTable* point : route_points(group)) {
        const lua::LuaTable* list = _table(_table(_table(point, U"task"), U"params"), U"tasks");
        if (list == nullptr) continue;
        for (const lua::TableEntry& e : *list) {
            if (const auto* t = e.value->as<lua::LuaTable>()) out.waypoint_level.push_back(t);
        }
    }
    return out;
}

// Wider than direct_tasks: the roots themselves and whatever is nested in them, in depth-first
// order.
std::vector<const lua::LuaTable*> detail::all_tasks(const lua::LuaTable& group) {
    std::vector<const lua::LuaTable*> out;
    for (const lua::Node* root : detail::task_roots(group)) {
        if (const lua::LuaTable* t = as_table(root)) collect_tasks(*t, out);
    }
    return out;
}

// Marks the ID fields that get a rule of their own in reference_reason, keyed by the entry's
// address. Only direct tasks are looked at, so the same field in a task nested deeper stays
// unmarked and is judged as plain.
TaskSlots detail::task_slots(const lua::LuaTable& group) {
    TaskSlots slots;
    const DirectTasks direct = detail::direct_tasks(group);
    auto add = [&](const lua::LuaTable* task) {
        const std::optional<TextView> name = detail::task_name(task);
        if (!name) return;
        if (*name == U"WrappedAction") {
            const auto [action_id, params_node] = detail::action_params(task);
            const lua::LuaTable* params = as_table(params_node);
            if (params == nullptr) return;
            // An EPLRS action never has its unitId marked, even when groupId is missing. For other
            // actions, also one without a readable id, unitId is the marked field.
            if (action_id && *action_id == U"EPLRS") {
                if (const lua::TableEntry* e = params->get(U"groupId")) slots[e] = SlotKind::eplrs;
            } else if (const lua::TableEntry* e = params->get(U"unitId")) {
                slots[e] = SlotKind::unit;
            }
        } else if (CARGO_TASK_IDS.contains(*name)) {
            const lua::LuaTable* params = _table(task, U"params");
            if (params == nullptr) return;
            // The two fields are independent, so one cargo task can fill both slots.
            if (const lua::TableEntry* e = params->get(U"unitIdTransport")) slots[e] = SlotKind::cargo_unit;
            if (const lua::TableEntry* e = params->get(U"groupId")) slots[e] = SlotKind::cargo_group;
        }
    };
    for (const lua::LuaTable* t : direct.group_level) add(t);
    for (const lua::LuaTable* t : direct.waypoint_level) add(t);
    return slots;
}

std::vector<const lua::TableEntry*> detail::subtree_entries(const lua::LuaTable& table) {
    std::vector<const lua::TableEntry*> out;
    collect_entries(table, out);
    return out;
}

// The view points into the string node, so it is good just as long as the tree. No value stands
// for a missing or non-text `id` as well as for a task that is not a table.
std::optional<TextView> detail::task_name(const lua::Node* task) {
    const lua::LuaTable* table = as_table(task);
    const lua::LuaString* id = table ? as_string(table->value(U"id")) : nullptr;
    if (id == nullptr) return std::nullopt;
    return id->value;
}

// The two halves are independent: params can come back without an id, and it may be null or
// something other than a table.
std::pair<std::optional<TextView>, const lua::Node*> detail::action_params(const lua::Node* task) {
    const lua::LuaTable* action = _table(_table(task, U"params"), U"action");
    if (action == nullptr) return {std::nullopt, nullptr};
    std::optional<TextView> id;
    if (const lua::LuaString* s = as_string(action->value(U"id"))) id = s->value;
    return {id, action->value(U"params")};
}

// Units with no valid ID are skipped and duplicates collapse, so the set can be smaller than the
// number of units.
std::set<std::int64_t> detail::unit_ids(const lua::LuaTable& group) {
    std::set<std::int64_t> out;
    const lua::LuaTable* units = _table(&group, U"units");
    if (units == nullptr) return out;
    for (const lua::TableEntry& e : *units) {
        const lua::LuaTable* unit = as_table(e.value);
        if (unit == nullptr) continue;
        if (auto id = _integer(unit->value(U"unitId"))) out.insert(*id);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Steps

namespace {

// No spans, or an empty table of them, is accepted. Beyond that each span must be a table in a
// dense sequence.
std::string span_shape_reason(const lua::LuaTable& node) {
    const lua::LuaTable* route = _table(&node, U"route");
    if (route == nullptr || !route->contains(U"spans")) return {};
    const lua::LuaTable* spans = as_table(route->value(U"spans"));
    if (spans == nullptr) return "Route spans must be a table; span shape is not established";
    if (spans->empty()) return {};
    if (!lua::is_sequence(*spans)) return "Route spans keys must form a dense array; span shape is not established";
    for (const lua::TableEntry& e : *spans) {
        if (!e.value->is_table()) return "Route span entries must be tables; span shape is not established";
    }
    // Looks into the first span alone and asks that its entry 1 be a table, as in { { {…}, {…} }
    // }.
    if (_table(spans->value(1), lua::LuaKey(1)) == nullptr) {
        return "Route span endpoints must be tables; span shape is not established";
    }
    return {};
}

std::string nested_eplrs_reason(const lua::LuaTable& group) {
    const DirectTasks direct = detail::direct_tasks(group);
    // Set up by address, so the loop can pick out the tasks that all_tasks finds and direct_tasks
    // does not, such as one held in `params.task` of a direct task.
    std::unordered_set<const lua::LuaTable*> direct_set(direct.group_level.begin(), direct.group_level.end());
    direct_set.insert(direct.waypoint_level.begin(), direct.waypoint_level.end());
    for (const lua::LuaTable* task : detail::all_tasks(group)) {
        if (!direct_set.contains(task) && is_eplrs_action(*task)) {
            return "Nested EPLRS task cannot be cloned safely; ME keeps its source groupId";
        }
    }
    return {};
}

}  // namespace

// Scans the whole params subtree of embarking tasks by number instead of by field name. A number
// is held against both sets, so a unit ID that equals a copied group's ID also counts.
std::string detail::embark_reason(const lua::LuaTable& group, const std::set<std::int64_t>& copied_groups,
                                  const std::set<std::int64_t>& copied_units) {
    auto copied = [&](std::int64_t id) { return copied_groups.contains(id) || copied_units.contains(id); };
    for (const lua::LuaTable* task : detail::all_tasks(group)) {
        const std::optional<TextView> name = detail::task_name(task);
        if (!name || !EMBARK_TASK_IDS.contains(*name)) continue;
        const lua::LuaTable* params = _table(task, U"params");
        if (params == nullptr) continue;
        for (const lua::TableEntry* e : detail::subtree_entries(*params)) {
            const std::optional<std::int64_t> value = _integer(e->value);
            const std::optional<std::int64_t> key = integer_key(e->key);
            // A key counts as an ID just when its value is a table: with 41 copied, `[41] = {}` is
            // a hit, but in `[41] = 7` only the 7 is compared. That keeps ordinary list positions
            // from being taken for IDs.
            if ((value && copied(*value)) || (key && copied(*key) && e->value->is_table())) {
                return "Embarking task references a copied group or unit; cloning is disabled";
            }
        }
    }
    return {};
}

// Judges each field inside the tasks whose reduced key contains "groupid" or "unitid". What is
// allowed depends on the slot kind; embarking tasks follow at the end because their IDs may sit
// under other keys.
std::string detail::reference_reason(const lua::LuaTable& group, const std::set<std::int64_t>& own_units,
                                     const std::set<std::int64_t>& copied_groups,
                                     const std::set<std::int64_t>& copied_units) {
    const TaskSlots slots = detail::task_slots(group);
    for (const lua::Node* root : detail::task_roots(group)) {
        const lua::LuaTable* table = as_table(root);
        if (table == nullptr) continue;
        for (const lua::TableEntry* e : detail::subtree_entries(*table)) {
            if (!e->key.is_text()) continue;
            const std::string s = key_letters(e->key.text);
            bool group_ref = false;
            // Group is tested first, so a key that contains both words counts as a group
            // reference.
            if (contains_ascii(s, "groupid")) {
                group_ref = true;
            } else if (!contains_ascii(s, "unitid")) {
                continue;
            }
            const auto slot = slots.find(e);
            const SlotKind kind = slot == slots.end() ? SlotKind::plain : slot->second;
            const std::optional<std::int64_t> id = _integer(e->value);
            switch (kind) {
                // Passed without a look at the value; action_reason has already required a numeric
                // groupId when clone_reason makes this call. The `continue` moves on to the next
                // entry of the loop, not just out of the switch.
                case SlotKind::eplrs:
                    continue;
                case SlotKind::unit:
                    // A unit of this group is fine, and so is one that is not being copied at all.
                    // With own units {5, 6} and copied units {5, 6, 9}, 6 and 20 pass and 9 is
                    // refused.
                    if (id && copied_units.contains(*id) && !own_units.contains(*id)) {
                        return "Task references a unit of another copied group; cloning is disabled";
                    }
                    continue;
                default:
                    break;
            }
            // Placed after the switch, so it covers cargo and plain fields but not the two kinds
            // that have already moved on.
            if (!id) return "Nonnumeric ID references cannot be cloned safely";
            // Stricter than the rule for `unit`: here an ID outside the own units is refused even
            // if that unit is not copied.
            if (kind == SlotKind::cargo_unit && !own_units.contains(*id)) {
                return "Cargo transport references a unit outside the copied group; cloning is disabled";
            }
            if (kind == SlotKind::cargo_group && copied_groups.contains(*id)) {
                return "Cargo transport references a copied group; cloning is disabled";
            }
            // An unmarked field may name something that stays behind, but not something that is
            // copied. With group 12 copied, a plain groupId of 12 is refused and one of 30 passes.
            if (kind == SlotKind::plain &&
                ((group_ref && copied_groups.contains(*id)) || (!group_ref && copied_units.contains(*id)))) {
                return "Task references a copied group or unit; ME would keep the source ID, so cloning is disabled";
            }
        }
    }
    return detail::embark_reason(group, copied_groups, copied_units);
}

namespace {

// Matters just for routes that hold `spans` and have at least two points; all others pass at once.
std::string route_copy_reason(const lua::LuaTable& group) {
    const lua::LuaTable* route = _table(&group, U"route");
    if (route == nullptr || !route->contains(U"spans")) return {};
    const lua::LuaTable* points = _table(route, U"points");
    if (points == nullptr || points->size() < 2) return {};
    if (!lua::is_sequence(*points)) return "Route points are malformed";
    // Once this loop is through, the table casts below cannot give null.
    for (const lua::TableEntry& e : *points) {
        if (!e.value->is_table()) return "Route points are malformed";
    }
    const std::vector<const lua::TableEntry*> ordered = points->array_entries();
    for (const lua::TableEntry* e : ordered) {
        const auto* p = e->value->as<lua::LuaTable>();
        const lua::Node* x = p->value(U"x");
        const lua::Node* y = p->value(U"y");
        if (x == nullptr || !x->is_number() || y == nullptr || !y->is_number()) {
            return "Route points without numeric x and y cannot regenerate spans; cloning is disabled";
        }
    }
    auto road = [](const lua::TableEntry* e) {
        const lua::LuaString* a = as_string(e->value->as<lua::LuaTable>()->value(U"action"));
        return a != nullptr && ROAD_ACTIONS.contains(a->value);
    };
    // Both ends of a leg must be road points for it to count: road, off-road, road passes, while
    // two road points in a row are refused. This relies on array_entries giving the points by
    // index.
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        if (road(ordered[i - 1]) && road(ordered[i])) {
            return "Road-following route spans need ME path generation; cloning is disabled";
        }
    }
    return {};
}

// Missing levels pass on the way down, and so does an `air_wing` that is not a table. A
// Supercarrier or air_squadrons that is present with another type is refused.
std::string supercarrier_reason(const lua::LuaTable& unit) {
    const lua::Node* carrier = unit.value(U"Supercarrier");
    if (absent(carrier)) return {};
    if (!carrier->is_table()) return "Unsupported Supercarrier value cannot be cloned safely";
    const lua::LuaTable* air_wing = _table(carrier, U"air_wing");
    if (air_wing == nullptr) return {};
    const lua::Node* squadrons_node = air_wing->value(U"air_squadrons");
    if (absent(squadrons_node)) return {};
    const lua::LuaTable* squadrons = as_table(squadrons_node);
    if (squadrons == nullptr) return "Unsupported air_squadrons value cannot be cloned safely";
    for (const lua::TableEntry& e : *squadrons) {
        const lua::LuaTable* groups = _table(e.value, U"groups");
        // A squadron passes only with a `groups` table that is there and empty; a missing one is
        // refused like a filled one.
        if (groups == nullptr || !groups->empty()) {
            return "Carrier squadrons that list groups are cleared on copy; cloning is disabled";
        }
    }
    return {};
}

// The checks that depend on what a copy does to particular fields. It runs last, after
// clone_reason has established that the units have valid IDs and names.
std::string copy_profile_reason(const lua::LuaTable& group, std::string_view category,
                                const lua::LuaTable* country, CloneScanCache* cache) {
    if (!absent(group.value(U"DTC"))) {
        return "DTC group data is handled by the DTC descriptor hook; cloning is disabled";
    }
    if (const lua::Node* u = group.value(U"uncontrolled"); !absent(u) && !u->is_boolean()) {
        return "Unsupported uncontrolled value cannot be cloned safely";
    }
    for (const char32_t* key : {U"INUFixPoints", U"NavTargetPoints"}) {
        const lua::Node* v = group.value(key);
        if (absent(v) || v->is_table()) continue;
        const auto* b = v->as<lua::LuaBoolean>();
        // So nil, false and a table pass, while true, a number or a text is refused.
        if (b != nullptr && !b->value) continue;
        return "Unsupported copy-reset value cannot be cloned safely";
    }
    for (const lua::LuaTable* point : route_points(group)) {
        if (const lua::LuaString* type = as_string(point->value(U"type"))) {
            // Folded and compared by prefix, so "Land" and "LANDING" both match.
            if (starts_with(fold(type->value), U"land")) {
                return "Landing waypoints snap to their airfield on copy; cloning is disabled";
            }
        }
        if (const lua::Node* targets = point->value(U"targets"); !absent(targets) && !targets->is_table()) {
            return "Unsupported route point targets value cannot be cloned safely";
        }
    }
    const bool aircraft = category == "plane" || category == "helicopter";
    const lua::LuaTable* units = _table(&group, U"units");
    if (units != nullptr) {
        for (const lua::TableEntry& e : *units) {
            const lua::LuaTable* unit = as_table(e.value);
            if (unit == nullptr) continue;
            // The keys are tried in the order of UNIT_KEY_REASONS, so a unit with several of them
            // gets the message of the first.
            for (const auto& [key, message] : detail::UNIT_KEY_REASONS) {
                if (!absent(unit->value(key))) return std::string(message);
            }
            if (std::string r = supercarrier_reason(*unit); !r.empty()) return r;
            const lua::LuaString* skill = as_string(unit->value(U"skill"));
            if (skill != nullptr && skill->value == U"Player" && !aircraft) {
                return "Player skill outside aircraft cannot be cloned safely";
            }
        }
    }
    if (aircraft) {
        // Tighter than the unit check in clone_reason: keys 1 and 3 are positive integers and pass
        // there, but they leave a gap and are refused here.
        if (units == nullptr || !lua::is_sequence(*units)) {
            return "Aircraft units must form a dense 1..n array; cloning is disabled";
        }
        // Without a country, or when its name is not a text, the callsign scan is skipped and the
        // group passes this part.
        const lua::LuaString* name = country ? as_string(country->value(U"name")) : nullptr;
        if (name != nullptr && aircraft_ids::is_eastern(name->value)) {
            if (cache != nullptr) return cache->eastern_reason(*country);
            return eastern_scan_reason(*country);
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// The rule

const std::string& CloneScanCache::eastern_reason(const lua::LuaTable& country) {
    // Keyed by the address of the country table, so a cache belongs to one parsed tree and must
    // not be used after that tree changes or goes away. An empty reason is stored too, which
    // spares countries without an objection a second scan.
    auto it = eastern_.find(&country);
    if (it == eastern_.end()) it = eastern_.emplace(&country, eastern_scan_reason(country)).first;
    return it->second;
}

// `transform` ends the checks after the task profile, while a copy goes through all of them.
// `country` and `cache` are passed on for the callsign scan and may be null.
std::string detail::clone_reason(const lua::LuaTable& node, std::string_view category, bool localized_names_ok,
                                 bool transform, const lua::LuaTable* country, CloneScanCache* cache) {
    const lua::Node* group_id = node.value(U"groupId");
    if (!is_id_value(group_id)) return "Group ID is missing or invalid";
    const lua::LuaString* name = as_string(node.value(U"name"));
    if (name == nullptr || name->value.empty()) return "Group name is missing or invalid";
    if (!localized_names_ok && starts_with(name->value, U"DictKey_")) {
        return "Localized group names require coordinated dictionary editing";
    }
    const lua::LuaTable* units = _table(&node, U"units");
    // Gaps between the keys are allowed at this point; just keys other than positive integers are
    // refused.
    if (units == nullptr || units->empty() || !units->all_keys_positive_integers()) {
        return "Units must be a nonempty numeric table";
    }
    const bool is_static = category == "static";
    NodeSet declared{group_id};
    Text lowered;
    for (const lua::TableEntry& e : *units) {
        const lua::LuaTable* unit = as_table(e.value);
        const lua::Node* unit_id = unit ? unit->value(U"unitId") : nullptr;
        // This also catches a unit that is not a table, since its ID is null then, so `unit` can
        // be dereferenced below.
        if (!is_id_value(unit_id)) return "Unit ID is missing or invalid";
        const lua::LuaString* unit_name = as_string(unit->value(U"name"));
        if (unit_name == nullptr || unit_name->value.empty()) return "Unit name is missing or invalid";
        if (!localized_names_ok && starts_with(unit_name->value, U"DictKey_")) {
            return "Localized unit names require coordinated dictionary editing";
        }
        if (is_static) {
            // Tested by presence, so the value of these keys does not matter.
            if (unit->contains(U"heliport_callsign_id") || unit->contains(U"heliport_frequency") ||
                unit->contains(U"heliport_modulation")) {
                return "Helipad structures require a dedicated reference editor";
            }
            if (const lua::LuaString* type = as_string(unit->value(U"type"))) {
                lower_into(type->value, lowered);
                if (contains_text(lowered, U"farp") || contains_text(lowered, U"helipad") ||
                    contains_text(lowered, U"heliport")) {
                    return "Helipad structures require a dedicated reference editor";
                }
            }
        }
        // Together with the group's ID these nodes are what GroupWalk accepts as declared, so the
        // set must be complete before the walk starts.
        declared.insert(unit_id);
    }
    if (node.contains(U"route") && !node.value(U"route")->is_table()) return "Route must be a table";
    if (std::string r = span_shape_reason(node); !r.empty()) return r;

    const std::vector<const lua::LuaTable*> containers = task_containers(node);
    const NodeSet container_set(containers.begin(), containers.end());
    GroupWalk walk{node, container_set, declared, {}, {}};
    if (Reason r = walk.walk(node); !r.empty()) return std::string(r);
    // The tasks skipped by the walk are judged now: first their shape against the allow-lists,
    // then their keys.
    if (Reason r = task_reason(node, transform); !r.empty()) return std::string(r);
    if (Reason r = task_key_reason(node); !r.empty()) return std::string(r);
    if (transform) return {};

    if (std::string r = nested_eplrs_reason(node); !r.empty()) return r;
    const std::set<std::int64_t> own_units = detail::unit_ids(node);
    // The optional surely holds a value, as an invalid group ID returned at the top. Own and
    // copied units are the same set in the call below, so its rule on units of another copied
    // group cannot fire here; that takes a caller with several groups.
    const std::set<std::int64_t> own_group{*_integer(group_id)};
    if (std::string r = detail::reference_reason(node, own_units, own_group, own_units); !r.empty()) return r;
    if (std::string r = route_copy_reason(node); !r.empty()) return r;
    return copy_profile_reason(node, category, country, cache);
}

// Tells in advance whether clone_reason can reach the country scan for this category. It repeats
// the conditions of copy_profile_reason, so a change to the aircraft or eastern test there has to
// be made here as well.
bool detail::clone_reason_reads_country(std::string_view category, const lua::LuaTable& country) {
    // As the clone profile decides it.
    if (category != "plane" && category != "helicopter") return false;
    const lua::LuaString* name = as_string(country.value(U"name"));
    return name != nullptr && aircraft_ids::is_eastern(name->value);
}

std::string _clone_reason(const lua::LuaTable& node, std::string_view category, bool localized_names_ok,
                          bool transform) {
    return detail::clone_reason(node, category, localized_names_ok, transform);
}

Text _span_text(std::span<const std::pair<decimal::Decimal, decimal::Decimal>> points) {
    return detail::span_text(points);
}

}  // namespace quorvane::editor
