// The walk over a mission's groups, the counting of unit types and observed
// field texts, and the open mission's reading.
#include <gtest/gtest.h>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace catalog_types_test {

namespace {

using namespace quorvane;
using namespace quorvane::catalog;
using catalog::detail::_best_values;
using catalog::detail::_observe_types;
using catalog::detail::ObservedTypes;
using quorvane_test::T;

// Nearly every expected count below is traced from this one text, so a change here shifts several
// tests. Malformed entries stand beside good ones at each level: a string as a unit, a group and a
// country, a number where a category or country table belongs, and a unit without a type.
const char* const MISSION = R"(mission = {
  coalitions = { blue = { 2, 3.5, "x" }, red = {}, [5] = { 7 }, neutrals = 1 },
  coalition = {
    blue = { country = {
      [1] = { id = 2, name = "USA",
        plane = { group = { [1] = { units = {
          [1] = { type = "F-16C_50" }, [2] = { type = "F-16C_50" }, [3] = { type = "FA-18C_hornet" },
          [4] = { name = "no type" }, [5] = "not a table" } } } },
        vehicle = { group = {
          [1] = { name = "no units" },
          [2] = { units = {
            [1] = { type = "M 818", playerCanDrive = true },
            [2] = { type = "M 818", playerCanDrive = false },
            [3] = { type = "M 818", playerCanDrive = false } } },
          [3] = "not a group" } },
        ship = { group = { [1] = { units = { [1] = { type = "CVN_71", allowLso = nil, frequency = 127500000 } } } } },
      },
      [2] = "not a country",
    } },
    red = { country = { [1] = { id = 0.5, name = 7,
        static = { group = {
          [1] = { units = { [1] = { type = "Tank", category = "Fortifications", shape_name = "y.lua", mass = { 1 },
                                    rate = 100, canCargo = false } } },
          [2] = { units = { [1] = { type = "Tank", category = "Fortifications", shape_name = "x.lua", rate = 100 } } } } },
        vehicle = 5,
    } } },
    neutrals = { country = 3 },
  },
})";

// Each call builds a new editor over its own archive, so no test sees another's state.
editor::Editor open(std::string_view mission) { return editor::Editor(quorvane_test::make_archive(mission)); }

TEST(MissionWalk, VisitsEveryGroupTableInOrder) {
    const editor::Editor ed = open(MISSION);
    const std::vector<MissionGroupRef> groups = walk_mission(ed.document()->root());
    std::vector<std::string> seen;
    for (const MissionGroupRef& ref : groups) {
        // An absent ID is written as "-", which is how red's country shows, since its id of 0.5 is
        // no whole number.
        seen.push_back(text::to_utf8(ref.side) + "/" + (ref.country_id ? std::to_string(*ref.country_id) : "-") +
                       "/" + ref.category);
    }
    // A group table counts even without units, so blue's vehicles appear twice: "no units" and the
    // M 818 group. The string at [3] is passed over.
    EXPECT_EQ(seen, (std::vector<std::string>{"blue/2/plane", "blue/2/vehicle", "blue/2/vehicle", "blue/2/ship",
                                              "red/-/static", "red/-/static"}));
    // A coalition that is a number gives an empty walk, not an error.
    EXPECT_TRUE(walk_mission(lua::parse_document(U"mission = { coalition = 1 }")->root()).empty());
    int visits = 0;
    // Returning false ends the walk: the first call gives 1 < 2 and goes on, the second gives 2 <
    // 2 and stops, with four of the six groups unvisited.
    walk_mission(ed.document()->root(), [&](const MissionGroupRef&) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
}

TEST(MissionTypes, TypesCountsValuesAndCarrier) {
    const editor::Editor ed = open(MISSION);
    const MissionTypes types = mission_types(ed);
    ASSERT_EQ(types.countries.size(), 2u);
    EXPECT_EQ(types.countries[0],
              (MissionCountry{U"blue", 2, Text(U"USA"), {"plane", "vehicle", "ship"}}));
    // A country with an unusable id and name is kept with both empty. Its `vehicle = 5` adds no
    // category.
    EXPECT_EQ(types.countries[1], (MissionCountry{U"red", std::nullopt, std::nullopt, {"static"}}));

    // The two numbers are groups holding the type, then units: M 818 has three units in one group,
    // hence 1, 3. Its playerCanDrive is false twice and true once, so false is reported. A field
    // that only some units carry is still listed, as mass is for Tank.
    std::vector<MissionUnitType> expected = {
        {U"F-16C_50", "plane", 1, 2, {}, false},
        {U"FA-18C_hornet", "plane", 1, 1, {}, false},
        {U"CVN_71", "ship", 1, 1, {{"frequency", U"127500000"}}, true},
        // Both shape names were seen once: the one that sorts first wins.
        {U"Tank", "static", 2, 2,
         {{"canCargo", U"false"}, {"category", U"\"Fortifications\""}, {"mass", U"{ 1 }"}, {"rate", U"100"},
          {"shape_name", U"\"x.lua\""}},
         false},
        {U"M 818", "vehicle", 1, 3, {{"playerCanDrive", U"false"}}, false},
    };
    EXPECT_EQ(types.types, expected);
    // Groups are counted here whether or not they hold typed units, so vehicle is 2 although only
    // one of its groups has units.
    EXPECT_EQ(types.category_groups,
              (std::vector<std::pair<std::string, std::int64_t>>{{"plane", 1}, {"ship", 1}, {"static", 2}, {"vehicle", 2}}));
    // Only whole numbers survive, so blue loses 3.5 and "x". The numeric key 5 becomes text, the
    // empty red list stays, and neutrals, being no table, is dropped.
    const std::map<Text, std::vector<std::int64_t>> coalitions = {{U"5", {7}}, {U"blue", {2}}, {U"red", {}}};
    EXPECT_EQ(types.coalitions, coalitions);

    EXPECT_EQ(types.unit_type(U"Tank")->value("rate"), U"100");
    EXPECT_FALSE(types.unit_type(U"Tank")->value("frequency"));
    // The category narrows the lookup: Tank exists, but only as a static.
    EXPECT_EQ(types.unit_type(U"Tank", "vehicle"), nullptr);
    EXPECT_EQ(types.unit_type(U"absent"), nullptr);
    EXPECT_EQ(types.unit_type(U"M 818")->provenance(),
              (Provenance{ProvenanceKind::mission_observed, "mission", std::nullopt, {}}));
}

TEST(MissionTypes, MissionWithoutCoalitionTables) {
    // The editor is a temporary that ends with this statement, so the result must not depend on it
    // afterwards.
    const MissionTypes types = mission_types(open("mission = { }"));
    EXPECT_TRUE(types.countries.empty());
    EXPECT_TRUE(types.types.empty());
    EXPECT_TRUE(types.category_groups.empty());
    // With no coalitions table the member itself is unset, unlike red above, which is present with
    // an empty list.
    EXPECT_FALSE(types.coalitions);
}

TEST(ObserveTypes, KeepFilterAndGroupCounts) {
    const editor::Editor ed = open(MISSION);
    const ObservedTypes all = _observe_types(*ed.document());
    // The filter sees each value's source text and drops those for which it returns false, here
    // tables such as `{ 1 }`.
    const ObservedTypes plain = _observe_types(*ed.document(), [](TextView source) { return source.front() != U'{'; });
    ASSERT_EQ(all.buckets.size(), 5u);
    EXPECT_EQ(all.buckets[0].type_name, U"F-16C_50");  // in the order first met
    EXPECT_EQ(all.buckets[3].type_name, U"CVN_71");
    EXPECT_EQ(all.buckets[4].values.at("mass").size(), 1u);
    EXPECT_FALSE(plain.buckets[4].values.contains("mass"));
    // Both Tank units have rate 100, and the filter leaves that count untouched.
    EXPECT_EQ(plain.buckets[4].values.at("rate").at(U"100"), 2);
    EXPECT_EQ(all.category_counts.at("vehicle"), 2);
}

TEST(ObserveTypes, BestValuesBreakTiesByText) {
    // For rate, "20" and "100" tie at 2 and "5" has only 1. The tie is settled by text, not
    // number, so "100" wins because "1" sorts before "2". A field with no counted texts yields no
    // entry.
    const ValueCounts counts = {{"rate", {{U"20", 2}, {U"100", 2}, {U"5", 1}}},
                                {"category", {{U"\"b\"", 1}, {U"\"a\"", 3}}},
                                {"mass", {}}};
    EXPECT_EQ(_best_values(counts), (ObservedValues{{"category", U"\"a\""}, {"rate", U"100"}}));
}

}  // namespace

}  // namespace catalog_types_test
