// Deletions, moves and properties over every real mission of the shared
// test data that the reader accepts: every group's delete preview finishes
// (the tally of blocked, acknowledgement and free groups is printed), the
// first free group and zone are deleted, saved and read back, and undone
// exactly; the typed references of every group, unit and zone preview are
// those a walk of the whole mission finds; one mission's groups are moved
// and moved back; the first unit of every group of several units is
// removed, and a group that moved before still moves; every group's
// properties are described and sent back unchanged.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

#include <iostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/edits/route_timing.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/edits/start_point.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace crud_realdata_test {

namespace {

using namespace quorvane;

std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// Where two texts first differ, with a little of each around it; empty when
// they are equal.
std::string first_difference(const quorvane::CompactText& compact, TextView b) {
    const Text whole = compact.to_text();
    const TextView a = whole;
    if (a == b) return std::string();
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    const std::size_t from = k > 80 ? k - 80 : 0;
    return "at " + std::to_string(k) + ": ..." + U8(a.substr(from, 200)) + "... versus ..." + U8(b.substr(from, 200)) +
           "...";
}

using GroupKey = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;

std::vector<GroupKey> group_keys(const editor::Editor& ed) {
    std::vector<GroupKey> out;
    for (const editor::GroupInfo& g : ed.groups())
        out.emplace_back(g.coalition, U8(g.country), g.category, U8(g.name), g.group_id.value_or(0));
    return out;
}

TEST(CrudRealData, DeletePreviewsAndOneDeletionPerMission) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    quorvane_test::TempDir dir;
    int total_blocked = 0, total_ack = 0, total_free = 0;
    for (const auto& file : files) {
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        editor::Editor& ed = *opened;
        const Text original = ed.text().to_text();
        int blocked = 0, ack = 0, free = 0;
        std::optional<editor::GroupInfo> first_free;
        // One document, many selections: the previews share its declarations,
        // name index and compiled references.
        crud::detail::Shared shared(ed);
        for (const editor::GroupInfo& group : ed.groups()) {
            const editor::GroupRef ref(group.selector);
            const crud::DeletePreview preview = crud::detail::_describe_delete(ed, std::span(&ref, 1), shared);
            if (!preview.deletable()) {
                ++blocked;
            } else if (preview.needs_acknowledgement()) {
                ++ack;
            } else {
                ++free;
                if (!first_free) first_free = group;
            }
        }
        std::cout << "[delete preview] " << file.filename().string() << ": blocked " << blocked << ", acknowledgement "
                  << ack << ", free " << free << "\n";
        total_blocked += blocked;
        total_ack += ack;
        total_free += free;

        if (first_free) {
            std::vector<GroupKey> expected = group_keys(ed);
            const GroupKey gone{first_free->coalition, U8(first_free->country), first_free->category,
                                U8(first_free->name), first_free->group_id.value_or(0)};
            expected.erase(std::find(expected.begin(), expected.end(), gone));
            const editor::GroupRef ref(first_free->selector);
            EXPECT_EQ(crud::describe_delete(ed, std::span(&ref, 1)),
                      crud::detail::_describe_delete(ed, std::span(&ref, 1), shared));
            ASSERT_EQ(crud::delete_groups(ed, std::span(&ref, 1), false, ed.text()), 1) << file;
            const auto saved = ed.save_as(dir.path() / (file.stem().string() + "-deleted.miz"));
            const editor::Editor reopened = editor::Editor::open(saved);
            EXPECT_EQ(group_keys(reopened), expected) << file;
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(first_difference(ed.text(), original), "") << file;
        }

        const std::vector<zones::ZoneInfo> zone_list = [&] {
            try {
                return zones::describe_zones(ed);
            } catch (const editor::EditorError&) {
                return std::vector<zones::ZoneInfo>();
            }
        }();
        for (const zones::ZoneInfo& zone : zone_list) {
            const crud::ZoneRef ref = zone.selector;
            const crud::DeletePreview preview = crud::describe_delete_zones(ed, std::span(&ref, 1));
            if (!preview.deletable() || preview.needs_acknowledgement()) continue;
            const std::size_t before = zone_list.size();
            ASSERT_EQ(crud::delete_zones(ed, std::span(&ref, 1), false, ed.text()), 1) << file;
            const auto saved = ed.save_as(dir.path() / (file.stem().string() + "-zone.miz"));
            const editor::Editor reopened = editor::Editor::open(saved);
            EXPECT_EQ(zones::describe_zones(reopened).size(), before - 1) << file;
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(first_difference(ed.text(), original), "") << file;
            break;
        }
    }
    std::cout << "[delete preview] all: blocked " << total_blocked << ", acknowledgement " << total_ack << ", free "
              << total_free << "\n";
}

// The typed references of one request as a walk of the whole mission and
// one of the warehouses member find them, with the saved compiled trigger
// strings: counts by (namespace, location), and the unknown-field total.
struct Walked {
    crud::detail::Counts counts;
    std::int64_t unknown = 0;
};

// One walk of the whole mission (its declarations left out) and one of the
// warehouses member, kept by ID, so that every request of the mission reads
// the sites of its own targets: the scopes a request removes are found
// through the tables' parents, not through the text spans that the
// previews' own index uses.
class WholeWalk {
public:
    WholeWalk(const editor::Editor& ed, const crud::detail::NodeSet& declared,
              const std::vector<triggers::CompiledReference>& uncovered)
        : ed_(ed), uncovered_(uncovered) {
        const lua::LuaTable& root = ed.document()->root();
        std::vector<const lua::LuaTable*> stack{&root};
        while (!stack.empty()) {
            const lua::LuaTable* table = stack.back();
            stack.pop_back();
            for (const lua::TableEntry& entry : *table) {
                parent_[entry.value] = table;
                if (const auto* child = entry.value->as<lua::LuaTable>()) stack.push_back(child);
            }
        }
        const auto add = [this](bool in_mission) {
            return [this, in_mission](std::int64_t id, const lua::Node* node, crud::IdNamespace ns,
                                      crud::Location location) {
                by_id_[id].push_back(Site{node, ns, location, in_mission});
                if (ns != crud::IdNamespace::unclassified) return;
                ++unknown_;
                if (!in_mission) return;
                for (const lua::Node* at = node; at != nullptr; at = up(at)) ++unknown_below_[at];
            };
        };
        crud::detail::_walk_sites(root, declared, false, add(true));
        const crud::detail::WarehouseState& warehouses = crud::detail::_warehouse_root(ed);
        if (warehouses.first) crud::detail::_walk_sites(warehouses.first->root(), {}, true, add(false));
    }

    // What a walk of the whole mission without the scope `skip` finds for
    // `targets`.
    Walked walk(const crud::detail::Targets& targets, const lua::Node* skip) const {
        Walked out;
        std::set<std::int64_t> ids(targets.group.begin(), targets.group.end());
        ids.insert(targets.unit.begin(), targets.unit.end());
        ids.insert(targets.zone.begin(), targets.zone.end());
        for (const std::int64_t id : ids) {
            const auto found = by_id_.find(id);
            if (found == by_id_.end()) continue;
            for (const Site& site : found->second) {
                if (!names(targets, site.id_namespace, id)) continue;
                if (site.in_mission && below(site.node, skip)) continue;
                ++out.counts[{site.id_namespace, site.location}];
            }
        }
        const auto removed = unknown_below_.find(skip);
        out.unknown = unknown_ - (removed != unknown_below_.end() ? removed->second : 0);
        crud::detail::_compiled_references(ed_, targets, out.counts, &uncovered_);
        std::erase_if(out.counts, [](const auto& entry) { return entry.second == 0; });
        return out;
    }

private:
    struct Site {
        const lua::Node* node;
        crud::IdNamespace id_namespace;
        crud::Location location;
        bool in_mission;
    };

    static bool names(const crud::detail::Targets& targets, crud::IdNamespace ns, std::int64_t id) {
        switch (ns) {
            case crud::IdNamespace::group: return targets.group.contains(id);
            case crud::IdNamespace::unit: return targets.unit.contains(id);
            case crud::IdNamespace::zone: return targets.zone.contains(id);
            case crud::IdNamespace::unclassified: return targets.any(id);
        }
        return false;
    }

    const lua::Node* up(const lua::Node* node) const {
        const auto it = parent_.find(node);
        return it != parent_.end() ? it->second : nullptr;
    }

    // Whether `node` is `scope` or lies below it.
    bool below(const lua::Node* node, const lua::Node* scope) const {
        for (const lua::Node* at = node; at != nullptr; at = up(at))
            if (at == scope) return true;
        return false;
    }

    const editor::Editor& ed_;
    const std::vector<triggers::CompiledReference>& uncovered_;
    std::unordered_map<const lua::Node*, const lua::Node*> parent_;
    std::unordered_map<std::int64_t, std::vector<Site>> by_id_;
    std::unordered_map<const lua::Node*, std::int64_t> unknown_below_;
    std::int64_t unknown_ = 0;
};

// A preview's typed references and unknown-field total in the same form.
Walked reported(const crud::DeletePreview& preview) {
    Walked out;
    for (const crud::ReferenceCount& r : preview.id_references) out.counts[{r.id_namespace, r.location}] += r.count;
    out.unknown = preview.unclassified_fields;
    return out;
}

std::string describe(const Walked& w) {
    std::string out = "unknown " + std::to_string(w.unknown) + ":";
    for (const auto& [key, count] : w.counts) {
        out += " " + std::string(crud::to_text(key.first)) + "/" + std::string(crud::to_text(key.second)) + " x" +
               std::to_string(count);
    }
    return out;
}

TEST(CrudRealData, EveryPreviewFindsTheReferencesOfAWalkOfTheWholeMission) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    int missions = 0;
    std::int64_t requests = 0;
    std::int64_t referenced = 0;
    for (const auto& file : files) {
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        const editor::Editor& ed = *opened;
        ++missions;
        const crud::detail::NodeSet declared = crud::detail::_declared_nodes(ed);
        const std::vector<triggers::CompiledReference> uncovered = crud::detail::uncovered_references(ed);
        const std::string mission = file.filename().string();
        const WholeWalk whole(ed, declared, uncovered);
        const auto compare = [&](const std::string& what, const crud::DeletePreview& preview,
                                 const crud::detail::Targets& targets, const lua::Node* skip) {
            const Walked walked = whole.walk(targets, skip);
            EXPECT_EQ(describe(reported(preview)), describe(walked)) << mission << ": " << what;
            ++requests;
            referenced += walked.counts.empty() ? 0 : 1;
        };
        for (const editor::GroupInfo& group : ed.groups()) {
            const std::string name = U8(group.name);
            const editor::GroupRef ref(group.selector);
            crud::detail::Targets targets;
            if (group.group_id) targets.group.insert(*group.group_id);
            const auto* units = group.node->value(U"units") != nullptr ? group.node->value(U"units")->as<lua::LuaTable>()
                                                                     : nullptr;
            if (units != nullptr) {
                for (const lua::TableEntry& entry : *units) {
                    const auto* unit = entry.value->as<lua::LuaTable>();
                    if (unit == nullptr) continue;
                    if (auto id = crud::detail::_identifier(unit->value(U"unitId"))) targets.unit.insert(*id);
                }
            }
            compare("group " + name, crud::describe_delete(ed, std::span(&ref, 1)), targets, group.node.get());
            if (units == nullptr) continue;
            for (const lua::TableEntry& entry : *units) {
                const auto* unit = entry.value->as<lua::LuaTable>();
                const auto key = entry.key.as_int64();
                if (unit == nullptr || !key) continue;
                crud::detail::Targets unit_targets;
                if (auto id = crud::detail::_identifier(unit->value(U"unitId"))) unit_targets.unit.insert(*id);
                compare("unit " + std::to_string(*key) + " of " + name,
                        crud::describe_remove_units(ed, ref, std::span(&*key, 1)), unit_targets, unit);
            }
        }
        const lua::LuaTable* zone_table = [&]() -> const lua::LuaTable* {
            try {
                return zones::_zone_table(ed);
            } catch (const editor::EditorError&) {
                return nullptr;
            }
        }();
        if (zone_table == nullptr) continue;
        for (const lua::TableEntry& entry : *zone_table) {
            const auto index = entry.key.as_int64();
            if (!index) continue;
            const crud::ZoneRef ref = zones::Selector{U"triggers", U"zones", *index};
            crud::detail::Targets targets;
            if (const auto* zone = entry.value->as<lua::LuaTable>()) {
                if (auto id = zones::_id(zone->value(U"zoneId"))) targets.zone.insert(*id);
            }
            compare("zone " + std::to_string(*index), crud::describe_delete_zones(ed, std::span(&ref, 1)), targets,
                    entry.value);
        }
    }
    std::cout << "[preview and walk] " << missions << " missions, " << requests << " previews, " << referenced
              << " with typed references\n";
    EXPECT_GT(missions, 0);
    // No empty comparison: real missions name their groups, units and zones.
    EXPECT_GT(referenced, 0);
}

TEST(CrudRealData, TranslateEveryGroupAndBack) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    int missions = 0;
    for (const auto& file : files) {
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        editor::Editor& ed = *opened;
        std::vector<editor::GroupRef> all;
        for (const editor::GroupInfo& g : ed.groups()) all.emplace_back(g.selector);
        if (all.empty()) continue;
        const spatial::TransformSummary summary = spatial::describe_transform(ed, all);
        // A group whose route keeps a span table gets its span entries
        // written anew, in the one-line form, when its points move; moving
        // back keeps that form, so only the other groups can return their
        // text exactly.
        std::vector<editor::GroupRef> movable;
        std::size_t with_spans = 0;
        for (std::size_t k = 0; k < summary.groups.size(); ++k) {
            if (!summary.groups[k].translatable()) continue;
            const lua::Node* route = ed.groups()[k].node->value(U"route");
            const auto* table = route != nullptr ? route->as<lua::LuaTable>() : nullptr;
            const lua::Node* spans = table != nullptr ? table->value(U"spans") : nullptr;
            if (spans != nullptr && spans->is_table() && !spans->as<lua::LuaTable>()->empty()) {
                ++with_spans;
                continue;
            }
            movable.emplace_back(summary.groups[k].selector);
        }
        if (movable.empty()) continue;
        const Text original = ed.text().to_text();
        ASSERT_TRUE(spatial::translate_groups(ed, movable, 25, -10)) << file;
        ASSERT_TRUE(spatial::translate_groups(ed, movable, -25, 10)) << file;
        EXPECT_EQ(first_difference(ed.text(), original), "") << file;
        std::cout << "[translate] " << file.filename().string() << ": " << movable.size() << " of " << all.size()
                  << " groups moved and back (" << with_spans << " more translatable with span tables)\n";
        ++missions;
    }
    EXPECT_GT(missions, 0);
}

const lua::LuaTable* table_at(const lua::LuaTable* table, const char32_t* key) {
    const lua::Node* node = table != nullptr ? table->value(key) : nullptr;
    return node != nullptr ? node->as<lua::LuaTable>() : nullptr;
}

// What the move rules accept of one group now.
struct Moves {
    bool translate = false;
    bool start = false;
    bool any() const { return translate || start; }
};

Moves moves_of(const editor::Editor& ed, const editor::GroupRef& ref) {
    Moves moves;
    moves.translate = spatial::describe_transform(ed, std::span(&ref, 1)).translatable();
    try {
        moves.start = start_point::describe_start(ed, ref).movable;
    } catch (const editor::EditorError&) {
    }
    return moves;
}

// The route's stored times verify before the removal.
bool timing_checks(const editor::Editor& ed, const lua::LuaTable& group) {
    const lua::LuaTable* route = table_at(&group, U"route");
    const lua::LuaTable* points = table_at(route, U"points");
    if (points == nullptr) return false;
    try {
        return route_timing::check_stored(route_timing::read_timing(*ed.document(), group, *route, *points)).ok;
    } catch (const route_timing::EtaUnsupported&) {
        return false;
    }
}

// Removing the first unit of every group of several units, one mission a
// case: refused only where the group moves now and could not after, for the
// one cause the refusal names; every other preview lets it go through. A
// group that could be moved (translated, or its start moved), or whose
// position follows the new first unit, is then removed: a move possible
// before is still possible (and made, for the first group of each kind),
// and a route whose stored times verified still verifies with point 1 on
// the new first unit. The tally is printed.
class FirstUnitRealData : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(FirstUnitRealData, RemovalKeepsMovableGroupsMovable) {
    auto opened = quorvane_test::open_within_limits(GetParam());
    if (!opened) GTEST_SKIP() << "outside the reader's limits";
    editor::Editor& ed = *opened;
    const std::string mission = GetParam().filename().string();
    const CompactText original = ed.text();
    const std::string prefix =
        "The first unit cannot be removed: route point 1 stands at the group position and cannot follow the next unit (";
    const std::int64_t first = 1;
    std::map<std::string, int> refused;
    int groups = 0, removed = 0, moved = 0, rewritten = 0, referenced = 0;
    bool translated = false, started = false;
    // Every preview on the state as opened, which keeps its analyses; then
    // the removals, one after the other.
    struct Planned {
        editor::GroupInfo group;
        Moves before;
        crud::DeletePreview preview;
        bool timed = false;
    };
    std::vector<Planned> planned;
    for (const editor::GroupInfo& group : ed.groups()) {
        const lua::LuaTable* units = table_at(group.node.get(), U"units");
        if (units == nullptr || units->size() < 2) continue;
        ++groups;
        const editor::GroupRef ref(group.selector);
        Planned plan{group, moves_of(ed, ref), crud::describe_remove_units(ed, ref, std::span(&first, 1))};
        plan.timed = plan.preview.moves_first_point && timing_checks(ed, *group.node);
        planned.push_back(std::move(plan));
    }
    for (const Planned& plan : planned) {
        const std::string where = mission + ": " + U8(plan.group.name);
        const editor::GroupRef ref(plan.group.selector);
        const crud::DeletePreview& preview = plan.preview;
        if (!preview.refusals.empty()) {
            ASSERT_EQ(preview.refusals.size(), 1u) << where;
            const std::string& refusal = preview.refusals.front();
            // A group the move rules refuse anyway is never refused.
            EXPECT_TRUE(plan.before.any()) << where << ": " << refusal;
            ASSERT_EQ(refusal.rfind(prefix, 0), 0u) << where << ": " << refusal;
            const std::string cause = refusal.substr(prefix.size());
            const lua::LuaTable* route = table_at(plan.group.node.get(), U"route");
            const lua::LuaTable* points = table_at(route, U"points");
            const lua::Node* start = points != nullptr ? points->value(1) : nullptr;
            const lua::LuaTable* point = start != nullptr ? start->as<lua::LuaTable>() : nullptr;
            ASSERT_NE(point, nullptr) << where;
            if (cause == "drawn route spans)") {
                const lua::LuaTable* spans = table_at(route, U"spans");
                EXPECT_TRUE(spans == nullptr || !spans->empty()) << where;
            } else if (cause == "a linked start)") {
                EXPECT_TRUE(details::link_marker(*point)) << where;
            } else {
                // On these missions such a route's stored times do not
                // verify (stale), so none can be written again after the move.
                EXPECT_EQ(cause.rfind("stored route times that cannot be recomputed: ", 0), 0u) << where;
                EXPECT_FALSE(timing_checks(ed, *plan.group.node)) << where;
            }
            ++refused[cause.substr(0, cause.find_first_of(":)"))];
            continue;
        }
        if (!preview.deletable()) {
            ++referenced;  // typed ID references block, as for any unit
            continue;
        }
        if (!plan.before.any() && !preview.moves_group_position) continue;
        ASSERT_EQ(crud::remove_units(ed, ref, std::span(&first, 1), true, ed.text()), 1) << where;
        ++removed;
        rewritten += preview.rewritten_times + preview.rewritten_speeds > 0 ? 1 : 0;
        const editor::GroupInfo group = ed.select_groups(std::span(&ref, 1)).front();
        if (plan.timed) {
            EXPECT_TRUE(timing_checks(ed, *group.node)) << where;
        }
        const Moves after = moves_of(ed, ref);
        EXPECT_TRUE(after.translate || !plan.before.translate) << where;
        EXPECT_TRUE(after.start || !plan.before.start) << where;
        // The first group of each kind is moved too.
        if (plan.before.translate && !translated) {
            EXPECT_TRUE(spatial::translate_groups(ed, std::span(&ref, 1), 10, 0)) << where;
            translated = true;
            ++moved;
        } else if (plan.before.start && !started) {
            const start_point::StartInfo info = start_point::describe_start(ed, ref);
            EXPECT_TRUE(
                start_point::move_start(ed, ref, *info.x + decimal::whole(10), *info.y, std::nullopt, ed.text()))
                << where;
            started = true;
            ++moved;
        }
    }
    // One step per removal and per move; undoing them all gives back the
    // text as opened.
    while (ed.can_undo()) ed.undo();
    EXPECT_TRUE(ed.text() == original) << mission << ": " << first_difference(ed.text(), original.to_text());
    int total = 0;
    std::string causes;
    for (const auto& [cause, count] : refused) {
        total += count;
        causes += ", " + cause + " x" + std::to_string(count);
    }
    std::cout << "[first unit] " << mission << ": " << groups << " groups of several units, " << removed
              << " removed (" << moved << " of them moved, " << rewritten << " with times rewritten), " << referenced
              << " blocked by typed references, " << total << " refused" << causes << "\n";
}

INSTANTIATE_TEST_SUITE_P(Missions, FirstUnitRealData, testing::ValuesIn(quorvane_test::real_mission_files()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                             return quorvane_test::mission_case_name(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FirstUnitRealData);

TEST(CrudRealData, PropertiesSentBackRecordNothing) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    for (const auto& file : files) {
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        editor::Editor& ed = *opened;
        properties::PropertyChanges back;
        for (const editor::GroupInfo& g : ed.groups()) {
            const std::vector<properties::PropertySpec> specs = [&] {
                try {
                    return properties::describe_properties(ed, g.selector);
                } catch (const editor::EditorError&) {
                    return std::vector<properties::PropertySpec>();
                }
            }();
            for (const properties::PropertySpec& spec : specs) back.emplace_back(spec.path, spec.value);
        }
        EXPECT_FALSE(properties::apply_properties(ed, back)) << file;
        EXPECT_FALSE(ed.can_undo()) << file;
    }
}

}  // namespace

}  // namespace crud_realdata_test
