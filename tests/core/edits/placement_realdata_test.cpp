// Placements in every real mission of the shared test data that the reader
// accepts, with the real installation tree as the catalog: per coalition a
// vehicle, ship, static, plane and helicopter group where the mission allows
// it; saved and reopened, the group list gains exactly those groups, every
// other member keeps its bytes, and undoing every step gives the text back.
// One test per mission, so they run side by side.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_realdata_test {

namespace {

using namespace quorvane;
using quorvane_test::U8;

using GroupKey = std::tuple<std::string, std::string, std::string, std::int64_t>;

std::multiset<GroupKey> group_keys(const editor::Editor& ed) {
    std::multiset<GroupKey> out;
    for (const editor::GroupInfo& g : ed.groups()) out.emplace(g.coalition, g.category, U8(g.name), g.group_id.value_or(0));
    return out;
}

// The first country table with an integral id under a side, as (id, name).
std::optional<std::int64_t> first_country(const editor::Editor& ed, std::string_view side) {
    const lua::Node* countries = ed.document()->lookup({U"coalition", lua::LuaKey(text::from_utf8(side)), U"country"});
    const auto* table = countries ? countries->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return std::nullopt;
    for (const lua::TableEntry& entry : *table) {
        const auto* country = entry.value->as<lua::LuaTable>();
        const lua::Node* id = country ? country->value(U"id") : nullptr;
        const auto* number = id ? id->as<lua::LuaNumber>() : nullptr;
        if (number && number->as_int64()) return *number->as_int64();
    }
    return std::nullopt;
}

class PlacementRealData : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(PlacementRealData, PlaceEveryCategory) {
    const std::filesystem::path& file = GetParam();
    auto opened = quorvane_test::open_within_limits(file);
    if (!opened) GTEST_SKIP() << "not opened within the limits: " << file;
    // Opened once per process (the small missions share one); the cases
    // only read it.
    static const catalog::InstallCatalog install =
        catalog::open_install_catalog(std::filesystem::path(QUORVANE_TESTDATA_DIR) / "dcs");
    quorvane_test::TempDir dir;
    std::map<std::string, int> placed_by_category;
    std::map<std::string, int> refusals;
    editor::Editor& ed = *opened;
    const Text original = ed.text().to_text();
    std::multiset<GroupKey> expected = group_keys(ed);
    std::string row = file.filename().string() + ":";
    std::size_t steps = 0;
    std::vector<placement::PlacedGroup> placed_groups;
    for (const std::string_view side : {"blue", "red"}) {
        const std::optional<std::int64_t> country = first_country(ed, side);
        // Read after the placements of the side before: a type placed
        // unverified there is observed now.
        const catalog::MissionTypes types = catalog::mission_types(ed);
        if (!country) {
            row += std::string(" ") + std::string(side) + " none;";
            continue;
        }
        for (const std::string_view category : {"vehicle", "ship", "static", "plane", "helicopter"}) {
            const bool aircraft = category == "plane" || category == "helicopter";
            // The observed types of the category to try (aircraft: at most
            // 24, as the dialog probes them); a ground category without
            // one places a type unverified.
            std::vector<Text> candidates;
            for (const catalog::MissionUnitType& type : types.types) {
                if (type.category != category || type.carrier) continue;
                candidates.push_back(type.type_name);
                if (candidates.size() == (aircraft ? 24u : 1u)) break;
            }
            const bool unverified = candidates.empty() && !aircraft;
            if (unverified) candidates.push_back(text::from_utf8(category == "ship" ? "PERRY" : category == "static" ? "Cow" : "T-72B"));
            std::string outcome = "-";
            for (const Text& type : candidates) {
                placement::PlacementArgs a;
                a.side = text::from_utf8(side);
                a.country_id = *country;
                a.category = text::from_utf8(category);
                a.unit_type = type;
                a.x = 12345.5;
                a.y = mpz_class(-2000);
                a.heading = 0.5;
                a.catalog = &install;
                a.allow_unverified_type = unverified;
                if (unverified && category == "static") a.static_category = text::from_utf8("Animal");
                if (aircraft) {
                    a.altitude = placement::Number(mpz_class(1000));
                    a.speed = placement::Number(mpz_class(150));
                }
                const placement::PlacementPreview preview = placement::describe_add_group(ed, ed.text(), a);
                if (!preview.ok()) {
                    ++refusals[*preview.refusal];
                    outcome = "refused";
                    continue;
                }
                const placement::PlacedGroup placed = placement::add_group(ed, ed.text(), a);
                EXPECT_EQ(placed.group_id, preview.group_id) << file;
                EXPECT_EQ(placed.group_name, preview.group_name) << file;
                expected.emplace(std::string(side), std::string(category), U8(placed.group_name), placed.group_id);
                placed_groups.push_back(placed);
                ++steps;
                ++placed_by_category[std::string(category)];
                outcome = U8(placed.group_name);
                break;
            }
            row += " " + std::string(side) + "/" + std::string(category) + "=" + outcome + ";";
        }
    }
    std::cout << "[placement] " << row << "\n";
    std::cout << "[placement] placed";
    for (const auto& [category, count] : placed_by_category) std::cout << ", " << category << " " << count;
    std::cout << "\n";
    for (const auto& [message, count] : refusals) std::cout << "[placement] refused " << count << "x: " << message << "\n";
    EXPECT_EQ(group_keys(ed), expected) << file;
    if (steps == 0) return;
    // Group IDs stay unique among the groups; the new groups' unit IDs,
    // group names and unit names each occur once among every group and
    // unit of the mission (names the mission already repeats may stay).
    std::set<std::int64_t> ids;
    std::map<Text, int> names;
    std::map<std::int64_t, int> unit_ids;
    for (const editor::GroupInfo& g : ed.groups()) {
        if (g.group_id) {
            EXPECT_TRUE(ids.insert(*g.group_id).second) << file << " " << *g.group_id;
        }
        if (std::optional<Text> name = editor::string_value(g.node.get(), U"name")) ++names[*name];
        const lua::LuaTable* units = editor::_table(g.node.get(), U"units");
        if (units == nullptr) continue;
        for (const lua::TableEntry& entry : *units) {
            const auto* unit = entry.value->as<lua::LuaTable>();
            if (unit == nullptr) continue;
            if (std::optional<Text> name = editor::string_value(unit, U"name")) ++names[*name];
            if (std::optional<std::int64_t> id = editor::_integer(unit->value(U"unitId"))) ++unit_ids[*id];
        }
    }
    for (const placement::PlacedGroup& group : placed_groups) {
        EXPECT_EQ(names[group.group_name], 1) << file << " " << U8(group.group_name);
        for (const Text& name : group.unit_names) EXPECT_EQ(names[name], 1) << file << " " << U8(name);
        for (const std::int64_t id : group.unit_ids) EXPECT_EQ(unit_ids[id], 1) << file << " unit " << id;
    }
    const auto saved = ed.save_as(dir.path() / (file.stem().string() + "-placed.miz"));
    const editor::Editor reopened = editor::Editor::open(saved);
    EXPECT_EQ(group_keys(reopened), expected) << file;
    ASSERT_NO_FATAL_FAILURE(quorvane_test::expect_only_member_changed(
        ed.archive(), reopened.archive(), U"mission", text::text_to_bytes(ed.text())));
    for (std::size_t k = 0; k < steps; ++k) ASSERT_TRUE(ed.undo()) << file;
    EXPECT_TRUE(ed.text() == original) << file;
}

// The sweep above skips a mission the reader refuses: at least one is read.
TEST(PlacementRealDataSweep, SomeMissionIsReadWithinTheLimits) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                            [](const auto& file) { return quorvane_test::open_within_limits(file).has_value(); }));
}

std::string placement_mission_name(const testing::TestParamInfo<std::filesystem::path>& info) {
    return quorvane_test::mission_case_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Missions, PlacementRealData, testing::ValuesIn(quorvane_test::real_mission_files()),
                         placement_mission_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlacementRealData);

}  // namespace

}  // namespace placement_realdata_test
