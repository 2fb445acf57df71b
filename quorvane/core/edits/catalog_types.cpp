// Unit types of missions: the one walk over every group, the counting of
// types and observed field texts, and the open mission's reading.
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::catalog {

namespace {

// Reads unit types, countries and coalition lists out of a parsed mission table. The nested walk
// goes from coalition to side, country, category and group, and one callback result can stop it at
// any depth. Counting runs on top of that walk: units are gathered into buckets per type and
// category together with the source texts of selected fields, and the most frequent text per field
// is picked afterwards. The reading of an open mission joins both with a separate pass over the
// countries and sorts the result. Malformed or absent tables are passed over, not reported.
constexpr std::array<std::string_view, 5> STATIC_FIELDS = {"category", "shape_name", "rate", "mass", "canCargo"};
constexpr std::array<std::string_view, 1> VEHICLE_FIELDS = {"playerCanDrive"};
constexpr std::array<std::string_view, 1> SHIP_FIELDS = {"frequency"};

// Gives null both for an absent key and for a value that is not a table, so callers need a single
// test.
const lua::LuaTable* table_at(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    return node ? node->as<lua::LuaTable>() : nullptr;
}

// An absent node, a value that is not a number and a number without a 64-bit integer form all end
// as no value.
std::optional<std::int64_t> integral_id(const lua::Node* node) {
    const lua::LuaNumber* number = node ? node->as<lua::LuaNumber>() : nullptr;
    return number ? number->as_int64() : std::nullopt;
}

// A key as text: texts as they are, numbers as their Lua number text.
Text key_text(const lua::KeyRef& key) {
    if (key.is_text()) return Text(key.text);
    return lua::format_number(key.number);
}

// Widens byte by byte, which is right for ASCII names only; a UTF-8 name would become wrong
// characters.
Text field_text(std::string_view field) { return Text(field.begin(), field.end()); }

// Visits each country table below the coalition table; false stops.
template <class Visit>
bool each_country(const lua::LuaTable& root, Visit&& visit) {
    const lua::LuaTable* coalition = table_at(root, U"coalition");
    // Without a coalition table there is nothing to visit, which counts as a completed walk and
    // not as a stop.
    if (!coalition) return true;
    for (const lua::TableEntry& side : *coalition) {
        const lua::LuaTable* side_table = side.value->as<lua::LuaTable>();
        if (!side_table) continue;
        const lua::LuaTable* countries = table_at(*side_table, U"country");
        if (!countries) continue;
        const Text side_name = key_text(side.key);
        for (const lua::TableEntry& entry : *countries) {
            const lua::LuaTable* country = entry.value->as<lua::LuaTable>();
            if (!country) continue;
            // The visitor's false leaves both loops at once, so no later country or side is
            // visited.
            if (!visit(side_name, *country)) return false;
        }
    }
    return true;
}

}  // namespace

// A category without a list gets an empty span, so its units are still counted but no field text
// is. The spans view static arrays and stay valid after the call.
std::span<const std::string_view> observed_fields(std::string_view category) {
    if (category == "static") return STATIC_FIELDS;
    if (category == "vehicle") return VEHICLE_FIELDS;
    if (category == "ship") return SHIP_FIELDS;
    return {};
}

void walk_mission(const lua::LuaTable& root, const std::function<bool(const MissionGroupRef&)>& visit) {
    each_country(root, [&](const Text& side, const lua::LuaTable& country) {
        // Read once per country and shared by its groups; it stays empty when the country has no
        // integral id, and the groups are visited all the same.
        const std::optional<std::int64_t> id = integral_id(country.value(U"id"));
        for (const std::string_view category : GROUP_CATEGORIES) {
            const lua::LuaTable* holder = table_at(country, field_text(category).c_str());
            const lua::LuaTable* groups = holder ? table_at(*holder, U"group") : nullptr;
            if (!groups) continue;
            for (const lua::TableEntry& entry : *groups) {
                const lua::LuaTable* group = entry.value->as<lua::LuaTable>();
                if (!group) continue;
                // A false from the visitor passes through each_country as well, so it ends the
                // whole walk and not just this country.
                if (!visit(MissionGroupRef{side, &country, id, std::string(category), group})) return false;
            }
        }
        return true;
    });
}

// The collected references hold pointers into the tables below `root`, so they must not outlive
// the document that owns them.
std::vector<MissionGroupRef> walk_mission(const lua::LuaTable& root) {
    std::vector<MissionGroupRef> out;
    walk_mission(root, [&](const MissionGroupRef& ref) {
        out.push_back(ref);
        return true;
    });
    return out;
}

detail::ObservedTypes detail::_observe_types(const lua::LuaDocument& document, const KeepFilter& keep) {
    const lua::LuaTable& root = document.root();
    ObservedTypes out;
    std::map<std::pair<Text, std::string>, std::size_t> index;
    std::vector<std::size_t> met;  // buckets of the current group
    walk_mission(root, [&](const MissionGroupRef& ref) {
        stopping::tick();
        // Counted before the units are looked at, so a group without a unit table still adds to
        // its category.
        ++out.category_counts[ref.category];
        const lua::LuaTable* units = table_at(*ref.group, U"units");
        if (!units) return true;
        const std::span<const std::string_view> fields = observed_fields(ref.category);
        met.clear();
        for (const lua::TableEntry& entry : *units) {
            stopping::tick();
            const lua::LuaTable* unit = entry.value->as<lua::LuaTable>();
            if (!unit) continue;
            const lua::Node* type = unit->value(U"type");
            const lua::LuaString* type_name = type ? type->as<lua::LuaString>() : nullptr;
            if (!type_name) continue;
            // The index stores positions and not pointers, because push_back may move the buckets.
            // The size before insertion is the position a fresh bucket gets.
            auto [it, fresh] = index.try_emplace({Text(type_name->value), ref.category}, out.buckets.size());
            if (fresh) out.buckets.push_back(TypeBucket{Text(type_name->value), ref.category, 0, 0, {}, false});
            TypeBucket& bucket = out.buckets[it->second];
            ++bucket.units;
            // Remembers each bucket once per group. Three units of type A and one of type B add 3
            // and 1 to the units but 1 and 1 to the groups.
            if (std::find(met.begin(), met.end(), it->second) == met.end()) met.push_back(it->second);
            for (const std::string_view field : fields) {
                const lua::Node* value = unit->value(field_text(field).c_str());
                if (!value) continue;
                const Text source = document.source(value);
                if (keep && !keep(source)) continue;
                // Counts the text as written in the file, so 1 and 1.0 are two different entries.
                ++bucket.values[std::string(field)][Text(source)];
            }
            for (const std::u32string_view marker : CARRIER_MARKER_FIELDS) {
                // The marker's presence is enough, whatever its value, and one such unit marks the
                // bucket for good.
                if (unit->get(marker)) bucket.carrier = true;
            }
        }
        for (const std::size_t bucket : met) ++out.buckets[bucket].groups;
        return true;
    });
    return out;
}

ObservedValues detail::_best_values(const ValueCounts& values) {
    ObservedValues out;
    for (const auto& [field, counts] : values) {
        const std::pair<const Text, std::int64_t>* best = nullptr;
        // The map is in code-point order, so the first of equal counts wins.
        for (const auto& candidate : counts) {
            // Strictly greater keeps the earlier text on a tie: with counts 10 -> 2, 20 -> 3 and
            // 30 -> 3 the result is 20.
            if (!best || candidate.second > best->second) best = &candidate;
        }
        if (best) out.emplace_back(field, best->first);
    }
    return out;
}

std::optional<Text> MissionUnitType::value(std::string_view field) const {
    return detail::observed_value(observed, field);
}

Provenance MissionUnitType::provenance() const {
    return Provenance{ProvenanceKind::mission_observed, "mission", std::nullopt, {}};
}

const MissionUnitType* MissionTypes::unit_type(TextView type_name, std::optional<std::string_view> category) const {
    // Without a category the first match wins; in a result of mission_types that is the one whose
    // category sorts first.
    for (const MissionUnitType& type : types) {
        if (type.type_name == type_name && (!category || type.category == *category)) return &type;
    }
    return nullptr;
}

MissionTypes mission_types(const editor::Editor& editor) {
    const lua::LuaTable& root = editor.document()->root();
    MissionTypes out;

    if (const lua::LuaTable* coalitions = table_at(root, U"coalitions")) {
        std::map<Text, std::vector<std::int64_t>> lists;
        for (const lua::TableEntry& entry : *coalitions) {
            const lua::LuaTable* list = entry.value->as<lua::LuaTable>();
            if (!list) continue;
            std::vector<std::int64_t> ids;
            for (const lua::TableEntry& item : *list) {
                // List items that are not integral numbers are dropped, so a list may come out
                // shorter than its table, or empty.
                if (const std::optional<std::int64_t> id = integral_id(item.value)) ids.push_back(*id);
            }
            lists[key_text(entry.key)] = std::move(ids);
        }
        out.coalitions = std::move(lists);
    }

    each_country(root, [&](const Text& side, const lua::LuaTable& country) {
        MissionCountry record{side, integral_id(country.value(U"id")), std::nullopt, {}};
        const lua::Node* name = country.value(U"name");
        if (const lua::LuaString* text_name = name ? name->as<lua::LuaString>() : nullptr) {
            record.name = Text(text_name->value);
        }
        for (const std::string_view category : GROUP_CATEGORIES) {
            // The category's table is enough here; it is listed even when it holds no group.
            if (table_at(country, field_text(category).c_str())) record.categories.emplace_back(category);
        }
        out.countries.push_back(std::move(record));
        return true;
    });

    detail::ObservedTypes observed = detail::_observe_types(*editor.document());
    for (detail::TypeBucket& bucket : observed.buckets) {
        out.types.push_back(MissionUnitType{std::move(bucket.type_name), std::move(bucket.category), bucket.groups,
                                            bucket.units, detail::_best_values(bucket.values), bucket.carrier});
    }
    // Type and category together are unique among the buckets, so this order is total and does not
    // depend on the order of the walk.
    std::sort(out.types.begin(), out.types.end(), [](const MissionUnitType& a, const MissionUnitType& b) {
        return std::tie(a.category, a.type_name) < std::tie(b.category, b.type_name);
    });
    out.category_groups.assign(observed.category_counts.begin(), observed.category_counts.end());
    return out;
}

}  // namespace quorvane::catalog
