// The save-time existence index: which IDs, tasks and map-resource keys the
// simulator's editor finds, on small missions built in memory and on the real
// missions of the shared test data.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_index_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
namespace fs = std::filesystem;

using quorvane_test::make_editor;
using quorvane_test::T;

using Ids = std::set<Id>;

// Groups: the ipairs prefix of each group list, the skip of groups without a
// first unit, all table values of `units`, every category of the six, IDs
// counted within their kind.
const char* const GROUPS = R"(mission = {
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["plane"] = { ["group"] = {
                        [1] = { ["groupId"] = 1, ["units"] = { [1] = { ["unitId"] = 11 }, [3] = { ["unitId"] = 13 } },
                                ["tasks"] = { [1] = {}, [2] = nil, ["alpha"] = 1, [1.5] = true, ["off"] = false } },
                        [2] = { ["groupId"] = 2, ["units"] = {}, ["tasks"] = { [1] = {} } },
                        [4] = { ["groupId"] = 4, ["units"] = { [1] = { ["unitId"] = 41 } } },
                    } },
                    ["helicopter"] = { ["group"] = {
                        [1] = { ["groupId"] = 3, ["units"] = { [2] = { ["unitId"] = 32 }, [3] = { ["unitId"] = 33 } } },
                        [2] = { ["groupId"] = 6, ["units"] = { [1] = { ["unitId"] = 61 }, [2] = "not a unit",
                                                               ["x"] = { ["unitId"] = 62 }, [3] = { ["unitId"] = "63" } },
                                ["tasks"] = "none" },
                    } },
                    ["vehicle"] = { ["group"] = {
                        [1] = { ["groupId"] = 5, ["units"] = { [1] = { ["unitId"] = 5 } } },
                    } },
                    ["complex"] = { ["group"] = {
                        [1] = { ["groupId"] = 8, ["units"] = { [1] = { ["unitId"] = 81 } } },
                    } },
                    ["other"] = { ["group"] = {
                        [1] = { ["groupId"] = 9, ["units"] = { [1] = { ["unitId"] = 91 } } },
                    } },
                },
            },
        },
        ["red"] = {
            ["country"] = {
                ["any key"] = {
                    ["ship"] = { ["group"] = {
                        [1] = { ["groupId"] = 5, ["units"] = { [1] = { ["unitId"] = 11 } } },
                        [2] = { ["groupId"] = "7", ["units"] = { [1] = { ["unitId"] = 71 } }, ["tasks"] = { [1] = {} } },
                        [3] = { ["groupId"] = 2.5, ["units"] = { [1] = { ["unitId"] = 1e300 } } },
                    } },
                    ["static"] = { ["group"] = "broken" },
                },
                [2] = "not a country",
            },
        },
        ["neutrals"] = 3,
    },
    ["triggers"] = { ["zones"] = {
        [1] = { ["zoneId"] = 1 },
        [2] = { ["zoneId"] = "2" },
        [3] = { ["zoneId"] = 1 },
        [4] = "not a zone",
        [5] = { ["zoneId"] = 5 },
        [7] = { ["zoneId"] = 7 },
    } },
})";

// One mission carries all the cases, so each expected set below is the sum of several rules. An
// entry that is left out matters as much as one that is found.
TEST(SaveIndex, GroupsUnitsTasksAndZones) {
    const editor::Editor ed = make_editor(GROUPS);
    const SaveIndex index = _save_index(ed);
    // Plane group 4 is lost because index 3 is absent and the walk stops after 2. Group 2 has no
    // units and group 3 has no unit at index 1, so both are skipped. The text ID "7" is not a
    // number, and "other" is not a category that is read. 2.5 shows that an ID need not be whole.
    EXPECT_EQ(index.groups, (Ids{1, 2.5, 5, 6, 8}));
    // Once a group has its first unit, its other units count under any key: 13 sits at index 3
    // after a gap, and 62 under "x". The text "63" is dropped. Unit 71 is kept although its
    // group's own ID is text, so units do not depend on a usable group ID.
    EXPECT_EQ(index.units, (Ids{5, 11, 13, 61, 62, 71, 81, 1e300}));
    // A task is a pair of group ID and table key, and the key may be a whole number, a fraction or
    // text. A false value still counts, as "off" shows, while a nil one leaves no key 2. The tasks
    // of group 2 and of group "7" are absent because those groups are not in the index.
    const std::set<std::pair<Id, lua::LuaKey>> tasks = {
        {1, lua::LuaKey(1)}, {1, lua::LuaKey(1.5)}, {1, lua::LuaKey(U"alpha")}, {1, lua::LuaKey(U"off")}};
    EXPECT_EQ(index.tasks, tasks);
    // The text at index 4 is passed over without ending the walk, so zone 5 is found. The gap at
    // index 6 does end it, so zone 7 is not.
    EXPECT_EQ(index.zones, (Ids{1, 5}));
    // An ID is ambiguous when it occurs twice within one kind: group 5 in vehicle and ship, unit
    // 11 in blue and red, zone 1 at indexes 1 and 3. Unit 5 beside group 5 is no clash, and the
    // repeated zone 1 still appears once in the zone set.
    const std::set<std::pair<std::string, Id>> ambiguous = {{"group", 5}, {"unit", 11}, {"zone", 1}};
    EXPECT_EQ(index.ambiguous, ambiguous);
    EXPECT_TRUE(index.resources.empty());
    EXPECT_TRUE(index.locale_resources.empty());

    // Comparing addresses proves that ids() hands out the member set itself and not a copy.
    EXPECT_EQ(&index.ids(X_UNIT), &index.units);
    EXPECT_EQ(&index.ids("group"), &index.groups);
    EXPECT_EQ(&index.ids("zone"), &index.zones);
    // Tasks are stored as pairs and not as plain IDs, so "task" is refused like an unknown kind,
    // although the index does hold tasks.
    EXPECT_THROW(index.ids("task"), std::invalid_argument);
    EXPECT_THROW(index.ids("template"), std::invalid_argument);
}

TEST(SaveIndex, MissingOrMisshapenTables) {
    // Each mission breaks the path at a deeper level: no tables, wrong top-level values, a wrong
    // category or zone list, and last a group whose units are text. Group 1 in the last one has an
    // ID but no first unit, so it is not indexed.
    const std::vector<std::string> missions = {
        "mission = {}",
        R"(mission = { ["coalition"] = 1, ["triggers"] = "x" })",
        R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["plane"] = 4 } } } },
                       ["triggers"] = { ["zones"] = 7 } })",
        R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["plane"] = { ["group"] = {
                           [1] = { ["groupId"] = 1, ["units"] = "none" } } } } } } } })",
    };
    // Comparing with a default index checks all its sets at once, and the mission text is printed
    // on failure.
    for (const std::string& m : missions) EXPECT_EQ(_save_index(make_editor(m)), SaveIndex{}) << m;
}

// The values cover Lua truth: 0, the empty text and true keep their key, while false and nil drop
// it. The entry under the number 1 has a true value but no text key.
const char* const DEFAULT_RES = R"(mapResource = {
    ["ResKey_a"] = "a.ogg",
    ["ResKey_false"] = false,
    ["ResKey_zero"] = 0,
    ["ResKey_empty"] = "",
    ["ResKey_nil"] = nil,
    ["ResKey_true"] = true,
    [1] = "numeric key",
})";

TEST(SaveIndex, MapResourcesPerLocale) {
    // Only names of the form l10n/<one folder>/mapResource count, which rules out the .bak, A/B,
    // l10n/mapResource and root members. FR does not parse and DE assigns another root name, so
    // both add nothing and stop nothing.
    const editor::Editor ed = make_editor(
        "mission = {}",
        {
            {"l10n/DEFAULT/mapResource", DEFAULT_RES},
            {"l10n/RU/mapResource", R"(mapResource = { ["ResKey_a"] = "b.ogg", ["ResKey_ru"] = "c.ogg" })"},
            {"l10n/RU/mapResource.bak", R"(mapResource = { ["ResKey_bak"] = "d.ogg" })"},
            {"l10n/A/B/mapResource", R"(mapResource = { ["ResKey_deep"] = "e.ogg" })"},
            {"l10n/mapResource", R"(mapResource = { ["ResKey_short"] = "f.ogg" })"},
            {"mapResource", R"(mapResource = { ["ResKey_root"] = "g.ogg" })"},
            {"l10n/FR/mapResource", "mapResource = { broken"},
            {"l10n/DE/mapResource", R"(dictionary = { ["ResKey_wrong_root"] = "h.ogg" })"},
            {"l10n/CN/mapResource", "mapResource = { [\"ResKey_bytes\"] = \"\xff\" }"},
            {"l10n/JP/", ""},
            {"l10n/JP/mapResource", R"(mapResource = { ["ResKey_jp"] = "i.ogg", ["ResKey_zero"] = "j.ogg" })"},
        });
    const SaveIndex index = _save_index(ed);
    EXPECT_EQ(index.resources, (std::set<Text>{U"ResKey_a", U"ResKey_zero", U"ResKey_empty", U"ResKey_true"}));
    // The editor cannot give a member that is not UTF-8 as text: skipped.
    EXPECT_THROW((void)ed.member_text(U"l10n/CN/mapResource"), quorvane::ValueError);
    // A locale key is listed when DEFAULT lacks it. ResKey_a in RU and ResKey_zero in JP are
    // already default resources, so just ResKey_ru and ResKey_jp remain.
    const std::set<Text> expected_locale = {U"ResKey_ru", U"ResKey_jp"};
    EXPECT_EQ(index.locale_resources, expected_locale);
    EXPECT_TRUE(index.groups.empty());
}

// A view whose member texts cannot be had: the index skips them silently.
struct RefusingView {
    // Held by reference, so the editor must outlive the view.
    const editor::Editor& ed;
    const quorvane::CompactText& text() const { return ed.text(); }
    const std::shared_ptr<const lua::LuaDocument>& document() const { return ed.document(); }
    const archive::MissionArchive& archive() const { return ed.archive(); }
    quorvane::CompactText member_text(TextView name) const {
        // Refuses this one member and forwards the rest, so a change in the result comes from the
        // default table alone.
        if (name == U"l10n/DEFAULT/mapResource") throw quorvane::ValueError("not text");
        return ed.member_text(name);
    }
};

TEST(SaveIndex, UnreadableMemberIsSkipped) {
    const editor::Editor ed = make_editor(
        "mission = {}", {{"l10n/DEFAULT/mapResource", R"(mapResource = { ["ResKey_a"] = "a.ogg" })"},
                         {"l10n/RU/mapResource", R"(mapResource = { ["ResKey_a"] = "a.ogg" })"}});
    // The baseline: with both members readable, the shared key belongs to the default set.
    EXPECT_EQ(_save_index(ed).resources, (std::set<Text>{U"ResKey_a"}));
    const SaveIndex index = _save_index(RefusingView{ed});
    EXPECT_TRUE(index.resources.empty());
    // With the default table unreadable, the same key from RU has nothing to be subtracted from
    // and turns into a locale key.
    EXPECT_EQ(index.locale_resources, (std::set<Text>{U"ResKey_a"}));
}

// The index reads the editor's current texts, not the archive's.
TEST(SaveIndex, ReadsCurrentState) {
    editor::Editor ed = make_editor(
        R"(mission = { ["triggers"] = { ["zones"] = { [1] = { ["zoneId"] = 1 } } } })",
        {{"l10n/DEFAULT/mapResource", R"(mapResource = { ["ResKey_a"] = "a.ogg" })"}});
    // Replaces the member's text in the editor. A build from the original archive would still find
    // ResKey_a.
    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/mapResource", U"mapResource = { [\"ResKey_b\"] = \"b.ogg\" }"}},
                                  "Edit"));
    // Looked up after the first commit, so that the node and its offsets belong to the document
    // that the patch is applied to.
    const auto* zone = ed.document()->lookup({U"triggers", U"zones", 1, U"zoneId"});
    ASSERT_NE(zone, nullptr);
    // The patch covers exactly the source text of the zone's ID, turning 1 into 4.
    const lua::Patch patch{ed.document()->start(zone), ed.document()->end(zone), U"4"};
    ed.commit_patches(std::span<const lua::Patch>(&patch, 1), "Edit");
    const SaveIndex index = _save_index(ed);
    EXPECT_EQ(index.resources, (std::set<Text>{U"ResKey_b"}));
    EXPECT_EQ(index.zones, (Ids{4}));
}

// Every real mission indexes without a fault; its IDs agree with the
// editor's own group scan.
TEST(SaveIndex, RealMissions) {
    // The data set may be absent on a machine; the test is then skipped and not failed.
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t opened = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        // A file that yields no editor is passed over; the count of opened files guards against
        // passing over them all.
        if (!ed) continue;
        ++opened;
        const SaveIndex index = _save_index(*ed);
        // These three loops check the index against itself: an ambiguous ID is also a found ID, a
        // task's group is indexed, and the locale keys share nothing with the default ones.
        for (const auto& [kind, id] : index.ambiguous) EXPECT_TRUE(index.ids(kind).contains(id));
        for (const auto& task : index.tasks) EXPECT_TRUE(index.groups.contains(task.first));
        for (const Text& key : index.locale_resources) EXPECT_FALSE(index.resources.contains(key));
        // A group the editor reads with an ID and a first unit is found.
        std::size_t with_units = 0;
        for (const editor::GroupInfo& group : ed->groups()) {
            if (!group.group_id) continue;
            const lua::Node* units = group.node->value(U"units");
            const auto* table = units ? units->as<lua::LuaTable>() : nullptr;
            // Mirrors the index's own condition, a unit at index 1. Without it, groups with empty
            // unit lists would be reported as lost.
            if (!table || !table->value(1)) continue;
            ++with_units;
            EXPECT_TRUE(index.groups.contains(static_cast<Id>(*group.group_id))) << *group.group_id;
        }
        if (with_units > 0) {
            EXPECT_FALSE(index.units.empty());
        }
        bool has_default = false;
        // The |= keeps an earlier hit while the loop runs on over the other members.
        for (const auto& member : ed->archive().members()) has_default |= member.name == U"l10n/DEFAULT/mapResource";
        if (!has_default) {
            EXPECT_TRUE(index.resources.empty());
        }
    }
    // Fails if no mission could be opened, since the loop would then have checked nothing.
    EXPECT_GT(opened, 0u);
}

}  // namespace

}  // namespace triggers_index_test
