// The census of a mission's groups, the IDs that references name, and the
// ID and name rules of a new group.
#include <algorithm>
#include <array>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace quorvane::placement::detail {

namespace {

using editor::EditorError;

// The highest counter of a default group name.
constexpr std::int64_t MAX_NAME_COUNTER = 100000;

// A null node and a node of another type both give no value, so the result of a key lookup can be
// passed in without a check of its own.
std::optional<Text> string_of(const lua::Node* node) {
    if (node == nullptr || !node->is_string()) return std::nullopt;
    return Text(node->as<lua::LuaString>()->value);
}

// An entry with a non-text key, such as an array index, never matches, whatever its value.
bool is_key(const lua::TableEntry& entry, std::u32string_view key) { return entry.key.is_text() && entry.key.text == key; }

// Walks the whole tree by recursion. `in_group_list` is passed down and never cleared on the way,
// so a number at any depth below a group list counts, even under an array index. With
// `distribution = { [1] = { [1] = 7 } }`, 7 becomes a group value.
void collect_ids(const lua::LuaTable& table, bool in_group_list, KeyIdSets& sets) {
    for (const lua::TableEntry& entry : table) {
        stopping::tick();
        if (entry.value->is_table()) {
            const bool list = in_group_list || is_key(entry, U"groupsForEmbarking") || is_key(entry, U"distribution") ||
                              is_key(entry, U"groupsOnBoard");
            collect_ids(*entry.value->as<lua::LuaTable>(), list, sets);
            continue;
        }
        const std::optional<mpz_class> value = detail::integral(entry.value);
        if (!value) continue;
        // The list test comes first, so inside a group list the key no longer matters: even a
        // number under `unitId` is kept there as a group value.
        if (in_group_list || is_key(entry, U"groupId")) {
            sets.groups.insert(*value);
        } else if (is_key(entry, U"unitId") || is_key(entry, U"helipadId") || is_key(entry, U"linkUnit")) {
            sets.units.insert(*value);
        }
    }
}

// Appends "-1" to "-count" to the group name: "Ship group 4" with a count of 2 gives the units
// "Ship group 4-1" and "Ship group 4-2". The name is moved into the result only after the loop,
// which still reads it.
NewNames derived(Text group_name, std::int64_t count) {
    NewNames names;
    for (std::int64_t k = 1; k <= count; ++k)
        names.unit_names.push_back(group_name + U"-" + text::from_utf8(std::to_string(k)));
    names.group_name = std::move(group_name);
    return names;
}

// Group and unit names share one set, so a new group name also collides with the name of an
// existing unit, and the other way round.
bool any_used(const NewNames& names, const std::set<Text>& used) {
    return used.contains(names.group_name) ||
           std::any_of(names.unit_names.begin(), names.unit_names.end(), [&](const Text& n) { return used.contains(n); });
}

// Stops at the first blocked name, so `blocked` may not be called for every name.
bool any_blocked(const NewNames& names, const std::function<bool(const Text&)>& blocked) {
    return blocked(names.group_name) || std::any_of(names.unit_names.begin(), names.unit_names.end(), blocked);
}

}  // namespace

// A category outside the table gives an empty label. The views point at string literals, so they
// stay valid after the call.
std::string_view default_name_label(std::string_view category) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LABELS = {{
        {"vehicle", "Vehicle group"},
        {"ship", "Ship group"},
        {"static", "Static group"},
        {"plane", "Plane group"},
        {"helicopter", "Helicopter group"},
    }};
    for (const auto& [key, label] : LABELS)
        if (key == category) return label;
    return {};
}

std::optional<mpz_class> integral(const lua::Node* node) {
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    return number ? number->as_int() : std::nullopt;
}

Census _census(const lua::LuaTable& root) {
    Census result;
    std::set<mpz_class> group_ids;
    std::set<mpz_class> unit_ids;
    // Group and unit IDs are noted in separate sets, so group 5 next to unit 5 is no duplicate.
    // The maximum starts at 0, so negative IDs never change it, though they still count for the
    // duplicate test.
    const auto note = [&](std::set<mpz_class>& seen, mpz_class& max, const lua::Node* node) {
        const std::optional<mpz_class> id = integral(node);
        if (!id) return;
        if (!seen.insert(*id).second) result.duplicate_ids = true;
        if (*id > max) max = *id;
    };
    catalog::walk_mission(root, [&](const catalog::MissionGroupRef& ref) {
        stopping::tick();
        note(group_ids, result.group_max, ref.group->value(U"groupId"));
        if (std::optional<Text> name = string_of(ref.group->value(U"name"))) result.names.insert(std::move(*name));
        if (const lua::LuaTable* units = editor::_table(ref.group, U"units")) {
            for (const lua::TableEntry& entry : *units) {
                stopping::tick();
                if (!entry.value->is_table()) continue;
                const auto& unit = *entry.value->as<lua::LuaTable>();
                note(unit_ids, result.unit_max, unit.value(U"unitId"));
                if (std::optional<Text> name = string_of(unit.value(U"name"))) result.names.insert(std::move(*name));
            }
        }
        return true;
    });
    return result;
}

KeyIdSets _key_id_sets(const lua::LuaTable& root) {
    KeyIdSets sets;
    collect_ids(root, false, sets);
    return sets;
}

// New IDs follow the largest ones in use, and gaps are not filled: maxima of 4 and 10 with a count
// of 3 give group 5 and units 11, 12 and 13.
NewIds plan_ids(const Census& census, std::int64_t count) {
    const mpz_class group_id = census.group_max + 1;
    // The limit is tested on the big integers, before `get_si` narrows them, because an ID read
    // from the mission can be larger than a machine integer holds. `unit_max + count` is the last
    // unit ID to be handed out, so this one test covers the whole run.
    if (group_id > editor::MAX_ID || census.unit_max + count > editor::MAX_ID)
        refuse<EditorError>("No free group or unit IDs remain");
    NewIds ids;
    ids.group_id = group_id.get_si();
    for (std::int64_t k = 1; k <= count; ++k) ids.unit_ids.push_back(census.unit_max.get_si() + k);
    return ids;
}

// A given name is taken unchanged or refused; only default names are varied until one fits. In
// both cases the derived unit names must pass the same tests as the group name.
NewNames choose_names(const std::optional<Text>& given, std::string_view category, std::int64_t count,
                      const std::set<Text>& used, const std::function<bool(const Text&)>& blocked, bool all_blocked) {
    if (given) {
        NewNames names = derived(*given, count);
        if (any_used(names, used))
            refuse<EditorError>("The group name or a derived unit name is already used; choose another name");
        if (all_blocked || any_blocked(names, blocked))
            refuse<EditorError>("A name is already referenced by a script or dictionary entry; choose another name");
        return names;
    }
    // With a member left unscanned every name is blocked: no candidate can
    // pass, so none is tried.
    if (!all_blocked) {
        const Text label = text::from_utf8(default_name_label(category));
        for (std::int64_t counter = 1; counter <= MAX_NAME_COUNTER; ++counter) {
            // One taken unit name rules out the whole candidate. With "Vehicle group 1" and
            // "Vehicle group 2-1" in use, counters 1 and 2 both fail and "Vehicle group 3" is
            // tried next.
            NewNames names = derived(label + U" " + text::from_utf8(std::to_string(counter)), count);
            // The set lookup runs first, so `blocked` is asked only about candidates whose names
            // are all unused.
            if (!any_used(names, used) && !any_blocked(names, blocked)) return names;
        }
    }
    // Reached when every counter has failed, and also at once when `all_blocked` is set.
    refuse<EditorError>("No free default group name remains");
}

}  // namespace quorvane::placement::detail
