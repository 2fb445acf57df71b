// The census of groups, the IDs references name, and the ID and name rules
// of a new group, including the bounded refusal when a member was left
// unscanned by the name scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_names_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// Vehicle groups with IDs 3, 12 and 7; unit IDs 4 and 9; "Vehicle group 1"
// in use; a task naming group 20 and a link to unit 30.
const char* MISSION = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
        ["vehicle"] = { ["group"] = {
            [1] = { ["groupId"] = 3, ["name"] = "Vehicle group 1", ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "A-1" } } },
            [2] = { ["groupId"] = 12, ["name"] = "B", ["units"] = { [1] = { ["unitId"] = 9, ["name"] = "B-1", ["linkUnit"] = 30 } } },
            [3] = { ["groupId"] = 7, ["name"] = "C", ["route"] = { ["points"] = { [1] = { ["task"] = { ["params"] = {
                ["groupId"] = 20, ["groupsForEmbarking"] = { [1] = 21 }, ["airdromeId"] = 22 } } } } } },
        } } } } } },
}
)~";

// A test for script references that finds none. It leaves the set of used names and the unscanned
// flag as the only things that can turn a name down.
std::function<bool(const Text&)> nothing_blocked() {
    return [](const Text&) { return false; };
}

// Follows the IDs from the census of a mission to the new numbers, then checks the upper end of
// the ID range and the separate sets of IDs that references name.
TEST(PlacementNames, CensusAndIds) {
    const editor::Editor ed = make_editor(MISSION);
    const detail::Census census = detail::_census(ed.document()->root());
    // The groups stand in the order 3, 12, 7, so the highest ID is neither the first nor the last.
    // Group 20 and unit 30 are named by references alone and do not raise the maxima.
    EXPECT_EQ(census.group_max, 12);
    EXPECT_EQ(census.unit_max, 9);
    EXPECT_FALSE(census.duplicate_ids);
    // B-1 is a unit name: the census keeps group and unit names in one set, so a new group cannot
    // take a unit's name.
    EXPECT_TRUE(census.names.contains(T("B-1")));
    const detail::NewIds ids = detail::plan_ids(census, 2);
    EXPECT_EQ(ids.group_id, 13);
    EXPECT_EQ(ids.unit_ids, (std::vector<std::int64_t>{10, 11}));

    detail::Census full;
    full.group_max = editor::MAX_ID;
    // With the group maximum at the limit the next ID would be beyond it, so the plan is refused
    // even though unit IDs are free.
    EXPECT_EQ(refusal([&] { detail::plan_ids(full, 1); }), "No free group or unit IDs remain");
    full.group_max = 1;
    full.unit_max = editor::MAX_ID - 1;
    // One below the limit leaves a single unit ID, the limit itself, which may be used. Two units
    // would need one more and are refused below.
    EXPECT_EQ(detail::plan_ids(full, 1).unit_ids.back(), editor::MAX_ID);
    EXPECT_EQ(refusal([&] { detail::plan_ids(full, 2); }), "No free group or unit IDs remain");

    const detail::KeyIdSets sets = detail::_key_id_sets(ed.document()->root());
    // The values 20 and 21 come from a task's groupId and its embarking list. The airdromeId 22
    // names no group and must stay out of both sets.
    EXPECT_EQ(sets.groups, (std::set<mpz_class>{3, 7, 12, 20, 21}));
    EXPECT_EQ(sets.units, (std::set<mpz_class>{4, 9, 30}));

    // The census marks the repeated ID and does not refuse it; the refusal is made later by the
    // plan. These groups have no name and no units, which the census must accept.
    const editor::Editor repeated = make_editor(R"~(mission = { ["coalition"] = { ["red"] = { ["country"] = { [1] = { ["id"] = 0,
        ["ship"] = { ["group"] = { [1] = { ["groupId"] = 1 }, [2] = { ["groupId"] = 1 } } } } } } } }
)~");
    EXPECT_TRUE(detail::_census(repeated.document()->root()).duplicate_ids);
}

TEST(PlacementNames, DefaultAndGivenNames) {
    std::set<Text> used = {T("Vehicle group 1"), T("Ship group 1-1"), T("Mine")};
    const detail::NewNames vehicle =
        detail::choose_names(std::nullopt, "vehicle", 2, used, nothing_blocked(), false);
    EXPECT_EQ(vehicle.group_name, T("Vehicle group 2"));
    EXPECT_EQ(vehicle.unit_names, (std::vector<Text>{T("Vehicle group 2-1"), T("Vehicle group 2-2")}));
    // "Ship group 1" itself is free, but its first unit would be "Ship group 1-1", which is used.
    // A number is skipped when any name derived from it is taken.
    EXPECT_EQ(detail::choose_names(std::nullopt, "ship", 1, used, nothing_blocked(), false).group_name,
              T("Ship group 2"));
    const auto blocks_3 = [](const Text& name) { return name == T("Static group 1"); };
    EXPECT_EQ(detail::choose_names(std::nullopt, "static", 1, used, blocks_3, false).group_name, T("Static group 2"));

    const Text long_name(120, U'n');
    // 120 characters plus "-1" make 122: the name is kept whole and not cut to make room for the
    // suffix.
    EXPECT_EQ(detail::choose_names(long_name, "vehicle", 1, used, nothing_blocked(), false).unit_names[0].size(), 122u);
    EXPECT_EQ(refusal([&] { detail::choose_names(T("Mine"), "vehicle", 1, used, nothing_blocked(), false); }),
              "The group name or a derived unit name is already used; choose another name");
    // "Mi" is not used, since names match whole and not by their beginning. The predicate does not
    // block it either; the last argument, which says that a member was left unscanned, is what
    // refuses it.
    EXPECT_EQ(refusal([&] { detail::choose_names(T("Mi"), "vehicle", 1, used, blocks_3, true); }),
              "A name is already referenced by a script or dictionary entry; choose another name");
    // The used-name refusal still comes first when every name is blocked.
    EXPECT_EQ(refusal([&] { detail::choose_names(T("Mine"), "vehicle", 1, used, nothing_blocked(), true); }),
              "The group name or a derived unit name is already used; choose another name");
}

TEST(PlacementNames, UnscannedMemberRefusesDefaultNamesAtOnce) {
    // The extra member starts with a zip signature followed by bytes that are no archive, so the
    // name scan cannot look inside it. The length 11 is the 4 signature bytes plus 7 letters.
    const editor::Editor ed = make_editor(MISSION, {{"bad.zip", std::string("PK\x03\x04garbage", 11)}});
    const name_refs::NameReferenceIndex index = name_refs::build_reference_index(ed);
    ASSERT_FALSE(index.unscanned().empty());
    const detail::Census census = detail::_census(ed.document()->root());
    int scans = 0;
    // Counts its calls, so that the test can tell a refusal made at once from one reached after
    // trying names.
    const auto blocked = [&](const Text& name) {
        ++scans;
        return index.scan(name).blocked();
    };
    EXPECT_EQ(refusal([&] { detail::choose_names(std::nullopt, "vehicle", 1, census.names, blocked, true); }),
              "No free default group name remains");
    // With an unscanned member every candidate would be blocked, so the search must stop before
    // the first scan.
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(refusal([&] { detail::choose_names(T("Fresh"), "vehicle", 1, census.names, blocked, true); }),
              "A name is already referenced by a script or dictionary entry; choose another name");
    // Without the shortcut every candidate would be tried and refused.
    EXPECT_EQ(refusal([&] { detail::choose_names(std::nullopt, "vehicle", 1, census.names,
                                                 [](const Text&) { return true; }, false); }),
              "No free default group name remains");
}

}  // namespace

}  // namespace placement_names_test
