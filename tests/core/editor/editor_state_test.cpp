// What the editor knows of a state without reading it whole: `dirty` against
// the state digests, and the group index kept across commits against a fresh
// scan of the current document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "group_index_checks.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_state_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;
using quorvane_test::expect_as_fresh_editor;
using quorvane_test::make_archive;
using quorvane_test::T;

// Replaces the first `from` of the mission text by `to` in one step.
void replace(Editor& ed, std::string_view from, std::string_view to) {
    const Text needle = T(from);
    const std::size_t at = ed.text().find(needle);
    ASSERT_NE(at, Text::npos) << from;
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{at, at + needle.size(), T(to)}}, "Edit"));
}

const char* const MISSION = R"(mission = {
    ["date"] = 1,
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "USA",
                    ["plane"] = { ["group"] = {
                        [1] = { ["groupId"] = 1, ["name"] = "Alpha", ["units"] = { [1] = { ["unitId"] = 1 } } },
                        [2] = { ["groupId"] = 2, ["name"] = "Bravo", ["frequency"] = 251, ["modulation"] = 0 },
                    } },
                    ["ship"] = { ["group"] = { [1] = { ["groupId"] = 3, ["name"] = "Boat" } } },
                },
                [2] = { ["id"] = 5, ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 4, ["name"] = "Tank" } } } },
            },
        },
        ["red"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "Russia",
                    ["helicopter"] = { ["group"] = { [1] = { ["groupId"] = 5, ["name"] = "Hind" } } },
                },
            },
        },
    },
    ["trailer"] = "end",
}
)";

// The index's records and lookups equal a fresh scan of the current document.
void expect_fresh(const Editor& ed) {
    const detail::GroupIndex& index = detail::group_lookup(ed);
    EXPECT_EQ(index.document, ed.document());
    quorvane_test::expect_index_matches(index, detail::scan_groups(ed.document()), *ed.document(), true);
}

// Undoes the newest step, redoes it, then undoes every step, calling
// `after(what)` after each of the three.
template <class After>
void back_and_forth(Editor& ed, After after) {
    ASSERT_TRUE(ed.undo());
    after("undo");
    ASSERT_TRUE(ed.redo());
    after("redo");
    while (ed.undo()) {
    }
    after("back to the start");
}

TEST(EditorIndexAfterCommits, EqualsAFreshScan) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> edits;  // applied in order, groups read after the last
    };
    const std::vector<Case> cases = {
        {"a value inside one group", {{"\"Alpha\"", "\"Alphabet\""}}},
        {"a value before every group", {{"[\"date\"] = 1", "[\"date\"] = 12345"}}},
        {"a value after every group", {{"\"end\"", "\"the end\""}}},
        {"the country's name", {{"\"USA\"", "\"United States\""}}},
        {"the country's id, its name absent", {{"[\"id\"] = 5", "[\"id\"] = 6"}}},
        {"a group's key", {{"[2] = { [\"groupId\"] = 2", "[7] = { [\"groupId\"] = 2"}}},
        {"a country's key", {{"[2] = { [\"id\"]", "[9] = { [\"id\"]"}}},
        {"an ID made a duplicate", {{"[\"groupId\"] = 2", "[\"groupId\"] = 1"}}},
        {"an ID removed", {{"[\"groupId\"] = 5, ", ""}}},
        {"a group inserted first",
         {{"[1] = { [\"groupId\"] = 1", "[0] = { [\"groupId\"] = 8, [\"name\"] = \"New\" }, [1] = { [\"groupId\"] = 1"}}},
        {"a group removed",
         {{"[2] = { [\"groupId\"] = 2, [\"name\"] = \"Bravo\", [\"frequency\"] = 251, [\"modulation\"] = 0 },", ""}}},
        {"a group made a string", {{"{ [\"groupId\"] = 3, [\"name\"] = \"Boat\" }", "\"Boat\""}}},
        {"two edits far apart before the groups are read",
         {{"[\"date\"] = 1", "[\"date\"] = 2"}, {"\"end\"", "\"fin\""}, {"\"Hind\"", "\"Mi-24\""}}},
        {"an edit and its reversal", {{"\"Tank\"", "\"Tanks\""}, {"\"Tanks\"", "\"Tank\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor ed(make_archive(MISSION));
        ASSERT_EQ(ed.groups().size(), 5u);
        for (const auto& [from, to] : c.edits) ASSERT_NO_FATAL_FAILURE(replace(ed, from, to));
        expect_fresh(ed);
        ASSERT_NO_FATAL_FAILURE(back_and_forth(ed, [&](const char*) { expect_fresh(ed); }));
    }
}

// Replaces the first `from` of the mission text by `to` for each pair, all in
// one step (the pairs must not overlap).
void replace_together(Editor& ed, const std::vector<std::pair<const char*, const char*>>& pairs) {
    std::vector<lua::Patch> patches;
    for (const auto& [from, to] : pairs) {
        const Text needle = T(from);
        const std::size_t at = ed.text().find(needle);
        ASSERT_NE(at, Text::npos) << from;
        patches.push_back({at, at + needle.size(), T(to)});
    }
    std::sort(patches.begin(), patches.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
    ASSERT_TRUE(ed.commit_patches(patches, "Edit"));
}

// The mission above with units in every group, so that its IDs and names
// scan.
const char* const MISSION_WITH_UNITS = R"(mission = {
    ["date"] = 1,
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "USA",
                    ["plane"] = { ["group"] = {
                        [1] = { ["groupId"] = 1, ["name"] = "Alpha", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "A1" } } },
                        [2] = { ["groupId"] = 2, ["name"] = "Bravo", ["frequency"] = 251, ["modulation"] = 0,
                                ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "B1" } } },
                    } },
                    ["ship"] = { ["group"] = { [1] = { ["groupId"] = 3, ["name"] = "Boat", ["units"] = { [1] = { ["unitId"] = 3 } } } } },
                },
                [2] = { ["id"] = 5, ["vehicle"] = { ["group"] = {
                    [1] = { ["groupId"] = 4, ["name"] = "Tank", ["units"] = { [1] = { ["unitId"] = 4 } } } } } },
            },
        },
        ["red"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "Russia",
                    ["helicopter"] = { ["group"] = {
                        [1] = { ["groupId"] = 5, ["name"] = "Hind", ["units"] = { [1] = { ["unitId"] = 5 } } } } },
                },
            },
        },
    },
    ["trailer"] = "end",
}
)";

// The groups are read after every step, so that each index is made from the
// one before: steps outside every group, inside one group and on the groups'
// places in the scan, then undo and redo back and forth across them.
TEST(EditorIndexAfterCommits, FollowsEachStep) {
    struct Step {
        const char* what;
        std::vector<std::pair<const char*, const char*>> edits;  // one commit
        bool ids_kept;  // a successful ID and name scan made before stays
    };
    const std::vector<Step> steps = {
        {"a value before every group", {{"[\"date\"] = 1", "[\"date\"] = 12345"}}, true},
        {"a value after every group", {{"\"end\"", "\"the end\""}}, true},
        {"a value inside one group", {{"[\"frequency\"] = 251", "[\"frequency\"] = 124"}}, false},
        {"a group's name", {{"\"Bravo\"", "\"Bravo two\""}}, false},
        {"a unit added to a group",
         {{"[\"name\"] = \"A1\" } }", "[\"name\"] = \"A1\" }, [2] = { [\"unitId\"] = 6, [\"name\"] = \"A2\" } }"}}, false},
        {"a group's ID, unique before and after", {{"[\"groupId\"] = 4", "[\"groupId\"] = 40"}}, false},
        {"an ID made a duplicate", {{"[\"groupId\"] = 2, [\"name\"] = \"Bravo", "[\"groupId\"] = 1, [\"name\"] = \"Bravo"}},
         false},
        {"a duplicate ID made unique again",
         {{"[\"groupId\"] = 1, [\"name\"] = \"Bravo", "[\"groupId\"] = 9, [\"name\"] = \"Bravo"}}, false},
        {"an edit inside a group that ends it and starts another",
         {{"\"Alpha\"", "\"Alpha\" }, [3] = { [\"groupId\"] = 7, [\"name\"] = \"Split\""}}, false},
        {"a group added", {{"[\"unitId\"] = 5 } } }", "[\"unitId\"] = 5 } } }, [2] = { [\"groupId\"] = 8 }"}}, false},
        {"a group deleted", {{"[1] = { [\"groupId\"] = 3, [\"name\"] = \"Boat\", [\"units\"] = { [1] = { [\"unitId\"] = 3 } } }", ""}},
         false},
        {"a group renamed and moved to another country",
         {{"[1] = { [\"groupId\"] = 40, [\"name\"] = \"Tank\", [\"units\"] = { [1] = { [\"unitId\"] = 4 } } }", ""},
          {"[2] = { [\"groupId\"] = 8 }",
           "[2] = { [\"groupId\"] = 8 }, [3] = { [\"groupId\"] = 40, [\"name\"] = \"Tanks\", [\"units\"] = { [1] = { [\"unitId\"] = 4 } } }"}},
         false},
        {"the country's name", {{"\"Russia\"", "\"Russia \""}}, false},
        {"values inside two groups in one step", {{"\"Hind\"", "\"Mi-24\""}, {"\"Split\"", "\"Halves\""}}, false},
    };
    Editor ed(make_archive(MISSION_WITH_UNITS));
    ASSERT_EQ(ed.groups().size(), 5u);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        bool scanned = true;
        try {
            detail::ids_and_names(ed);
        } catch (const EditorError&) {
            scanned = false;
        }
        ASSERT_NO_FATAL_FAILURE(replace_together(ed, step.edits));
        expect_fresh(ed);
        const detail::GroupIndex& index = detail::group_lookup(ed);
        EXPECT_EQ(index.ids_and_names.has_value(), step.ids_kept && scanned);
        if (index.ids_and_names) {
            const IdsAndNames fresh = detail::scan_ids_and_names(detail::scan_groups(ed.document()));
            EXPECT_EQ(index.ids_and_names->group_ids, fresh.group_ids);
            EXPECT_EQ(index.ids_and_names->unit_ids, fresh.unit_ids);
            EXPECT_EQ(index.ids_and_names->group_names, fresh.group_names);
            EXPECT_EQ(index.ids_and_names->unit_names, fresh.unit_names);
        }
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(ed.undo());
        expect_fresh(ed);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(ed.redo());
        expect_fresh(ed);
    }
}

// The clone verdicts worked out before a change stay with the groups whose
// verdict reads nothing it touched; an eastern country's aircraft read every
// aircraft callsign of the country, so an edit in one of its groups changes
// the verdict of another.
TEST(EditorIndexAfterCommits, CloneVerdictsFollowTheirCountry) {
    const char* const mission = R"(mission = {
    ["coalition"] = {
        ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Viper", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "V1" } } } } } } } },
        ["red"] = { ["country"] = { [1] = { ["name"] = "Russia",
            ["helicopter"] = { ["group"] = {
                [1] = { ["groupId"] = 2, ["name"] = "Hip", ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "H1", ["callsign"] = 101 } } },
                [2] = { ["groupId"] = 3, ["name"] = "Hind", ["units"] = { [1] = { ["unitId"] = 3, ["name"] = "H2", ["callsign"] = 102 } } },
            } },
            ["vehicle"] = { ["group"] = {
                [1] = { ["groupId"] = 4, ["name"] = "Tank", ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "T1" } } } } },
        } } },
    },
}
)";
    Editor ed(make_archive(mission));
    auto reasons = [&] {
        std::vector<std::string> out;
        for (const GroupInfo& g : ed.groups()) out.push_back(g.clone_block_reason());
        return out;
    };
    const std::vector<std::string> opened = reasons();
    ASSERT_EQ(opened.size(), 4u);
    struct Step {
        const char* what;
        const char* from;
        const char* to;
        bool hind_changes;  // the verdict of the other helicopter group
    };
    const Step steps[] = {
        {"a callsign made fractional", "[\"callsign\"] = 101", "[\"callsign\"] = 1.5", true},
        {"a group of the western country", "\"V1\"", "\"V2\"", false},
        {"a vehicle of the eastern country", "\"T1\"", "\"T2\"", false},
        {"the callsign made whole again", "[\"callsign\"] = 1.5", "[\"callsign\"] = 103", true},
        {"a group with a fractional callsign added to the country",
         "[\"callsign\"] = 102 } } },", "[\"callsign\"] = 102 } } }, [3] = { [\"groupId\"] = 5, [\"name\"] = \"Mi-8\", "
         "[\"units\"] = { [1] = { [\"unitId\"] = 5, [\"name\"] = \"H3\", [\"callsign\"] = 0.5 } } },", true},
        {"a group added to the western country", "[\"name\"] = \"V2\" } } } } } } } },",
         "[\"name\"] = \"V2\" } } }, [2] = { [\"groupId\"] = 6, [\"name\"] = \"Eagle\", [\"units\"] = { [1] = { "
         "[\"unitId\"] = 6, [\"name\"] = \"E1\" } } } } } } } },", false},
        {"the added eastern group deleted", ", [3] = { [\"groupId\"] = 5, [\"name\"] = \"Mi-8\", "
         "[\"units\"] = { [1] = { [\"unitId\"] = 5, [\"name\"] = \"H3\", [\"callsign\"] = 0.5 } } },", "", true},
    };
    // The verdict of the other helicopter group, found by its name.
    auto hind = [&] {
        for (const GroupInfo& g : ed.groups())
            if (g.name == T("Hind")) return g.clone_block_reason();
        return std::string("(missing)");
    };
    std::string last = hind();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(replace(ed, step.from, step.to));
        reasons();
        EXPECT_EQ(hind() != last, step.hind_changes);
        expect_fresh(ed);
        last = hind();
    }
    EXPECT_EQ(reasons().size(), 5u);
    while (ed.undo()) {
        reasons();
        expect_fresh(ed);
    }
}

// A mission of several countries and categories: an eastern country with
// aircraft groups whose verdicts read each other, a western one, groups
// before and after every other, and values outside the coalition table on
// both sides. `extra` goes into the first group's name.
std::string spread_mission(const std::string& extra = "") {
    auto group = [](int id, const std::string& name, int unit) {
        return "{ [\"groupId\"] = " + std::to_string(id) + ", [\"name\"] = \"" + name +
               "\", [\"units\"] = { [1] = { [\"unitId\"] = " + std::to_string(unit) + ", [\"name\"] = \"" + name +
               "-1\", [\"callsign\"] = " + std::to_string(100 + unit) + " } } }";
    };
    // Keys from `key` on.
    auto groups = [&](int first, int count, const std::string& stem, int key = 1) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "[" + std::to_string(key + i) + "] = " + group(first + i, stem + std::to_string(i + 1), first + i) +
                   ",\n";
        return out;
    };
    return "mission = {\n[\"date\"] = 1234567,\n[\"coalition\"] = {\n"
           "[\"blue\"] = { [\"country\"] = {\n"
           "[1] = { [\"name\"] = \"USA\", [\"plane\"] = { [\"group\"] = {\n[1] = " +
           group(1, "First" + extra, 1) + ",\n" + groups(2, 3, "Eagle", 2) +
           "} }, [\"vehicle\"] = { [\"group\"] = {\n" + groups(5, 4, "Tank") + "} } },\n"
           "[2] = { [\"name\"] = \"Canada\", [\"ship\"] = { [\"group\"] = {\n" + groups(9, 2, "Boat") + "} } },\n"
           "} },\n"
           "[\"red\"] = { [\"country\"] = {\n"
           "[1] = { [\"name\"] = \"Russia\", [\"helicopter\"] = { [\"group\"] = {\n" + groups(11, 3, "Hip") +
           "} }, [\"plane\"] = { [\"group\"] = {\n" + groups(14, 2, "Flanker") +
           "} }, [\"vehicle\"] = { [\"group\"] = {\n" + groups(16, 3, "Tor") + "} } },\n"
           "} },\n"
           "[\"neutrals\"] = { [\"country\"] = {\n"
           "[1] = { [\"name\"] = \"Switzerland\", [\"static\"] = { [\"group\"] = {\n" + groups(19, 2, "Depot") +
           "[3] = " + group(21, "Last", 21) + ",\n} } },\n"
           "} },\n"
           "},\n[\"trailer\"] = \"end\",\n}\n";
}

// The groups are read after every step, so that each index follows the one
// before: changes inside the first, a middle and the last group (in an
// eastern country's aircraft and elsewhere), outside the coalition table,
// on a country and on the groups' places, then undo and redo across all of
// them, back to the opened text. Each index equals a fresh editor's, and
// the changes inside one group leave the other records as they were.
TEST(EditorIndexAfterCommits, FollowsLikeAFreshEditor) {
    struct Step {
        const char* what;
        const char* from;
        const char* to;
        bool records_kept;  // every other group's record is the one held before
    };
    const std::vector<Step> steps = {
        {"inside the first group, longer", "\"First\"", "\"First group\"", true},
        {"inside a middle group of a western country", "\"Tank2\"", "\"Tank two\"", true},
        {"inside an eastern helicopter group", "[\"callsign\"] = 112", "[\"callsign\"] = 1.5", true},
        {"inside an eastern vehicle group", "\"Tor2\"", "\"Tor\"", true},
        {"inside the last group, shorter", "\"Last-1\"", "\"L\"", true},
        {"a group's ID, made a duplicate", "[\"groupId\"] = 6,", "[\"groupId\"] = 5,", true},
        {"the duplicate made unique again", "[\"groupId\"] = 5, [\"name\"] = \"Tank two",
         "[\"groupId\"] = 60, [\"name\"] = \"Tank two", true},
        {"before the coalition table", "1234567", "12", true},
        {"after the coalition table", "\"end\"", "\"the end\"", true},
        {"a country's name", "\"Canada\"", "\"Canada \"", false},
        {"a group added", "[3] = { [\"groupId\"] = 21", "[3] = { [\"groupId\"] = 22 }, [4] = { [\"groupId\"] = 21", false},
        {"a group's key", "[3] = { [\"groupId\"] = 3,", "[9] = { [\"groupId\"] = 3,", false},
        {"a group removed",
         "[2] = { [\"groupId\"] = 10, [\"name\"] = \"Boat2\", [\"units\"] = { [1] = { [\"unitId\"] = 10, "
         "[\"name\"] = \"Boat2-1\", [\"callsign\"] = 110 } } },\n",
         "", false},
        {"inside the first group again", "\"First group\"", "\"First\"", true},
    };
    const std::string mission = spread_mission();
    Editor ed(make_archive(mission));
    const CompactText opened = ed.text();
    ASSERT_TRUE(ed.archive().lends_mission_bytes(opened));
    ASSERT_EQ(ed.groups().size(), 21u);
    for (const GroupInfo& g : ed.groups()) g.clone_block_reason();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<GroupInfo> before = ed.groups();
        ASSERT_NO_FATAL_FAILURE(replace(ed, step.from, step.to));
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        if (!step.records_kept || ed.groups().size() != before.size()) continue;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const GroupInfo& now = ed.groups()[i];
            if (now.clone_verdicts == before[i].clone_verdicts && now.node == before[i].node) ++kept;
        }
        // The changed group, and in an eastern country its aircraft, are
        // read anew; the others stay as they were.
        EXPECT_GE(kept, before.size() - 6);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(ed.undo());
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
    }
    EXPECT_EQ(ed.text(), opened);
    EXPECT_TRUE(ed.archive().lends_mission_bytes(ed.text()));
    for (std::size_t round = 0; round < 2; ++round) {
        while (ed.redo()) ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        for (std::size_t i = 0; i < steps.size() / 2; ++i) {
            ASSERT_TRUE(ed.undo());
            ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        }
    }
    while (ed.undo()) ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
    EXPECT_TRUE(ed.archive().lends_mission_bytes(ed.text()));
    EXPECT_FALSE(ed.dirty());
}

// One change of state in a sequence: a replacement of the first `from` by
// `to` (one step), an undo or a redo.
struct Act {
    enum Kind { edit, undo, redo } kind = edit;
    const char* from = nullptr;
    const char* to = nullptr;
};

Act edit(const char* from, const char* to) { return {Act::edit, from, to}; }
constexpr Act UNDO{Act::undo};
constexpr Act REDO{Act::redo};

void take(Editor& ed, const Act& act) {
    switch (act.kind) {
        case Act::edit: ASSERT_NO_FATAL_FAILURE(replace(ed, act.from, act.to)); break;
        case Act::undo: ASSERT_TRUE(ed.undo()); break;
        case Act::redo: ASSERT_TRUE(ed.redo()); break;
    }
}

// Several changes of state with no read of the groups between them: the
// next read follows the index through each change in turn, as reads after
// each would have, and equals a fresh editor's. Where every change lies
// inside one group, each is followed without a walk over the other groups:
// the records keep the documents they were read from, one more per change,
// and every group no change touched keeps its record.
TEST(EditorIndexAfterCommits, FollowsChangesMadeWithoutAReadBetween) {
    struct Case {
        const char* what;
        std::vector<Act> before;  // taken with a read after each
        std::vector<Act> unread;  // taken with no read between
        bool in_place;            // each change inside one group, each followed alone
    };
    const std::vector<Case> cases = {
        {"two commits in neighbouring groups", {}, {edit("\"First\"", "\"Uno\""), edit("\"Eagle1\"", "\"Dos\"")}, true},
        {"two commits in the first and the last group",
         {},
         {edit("\"First\"", "\"Uno\""), edit("\"Last-1\"", "\"L\"")},
         true},
        {"two undos of commits far apart",
         {edit("\"Tank2\"", "\"Tank two\""), edit("\"Tor3\"", "\"T3\"")},
         {UNDO, UNDO},
         true},
        {"two redos",
         {edit("\"Hip1\"", "\"H1\""), edit("\"Boat2\"", "\"B2\""), UNDO, UNDO},
         {REDO, REDO},
         true},
        {"an undo, then a commit", {edit("\"Eagle3\"", "\"E3\"")}, {UNDO, edit("\"Depot1\"", "\"D1\"")}, true},
        {"an undo and its redo, back to the document read", {edit("\"Eagle3\"", "\"E3\"")}, {UNDO, REDO}, false},
        {"an undo and its redo, then a commit",
         {edit("\"Tank4\"", "\"T4\"")},
         {UNDO, REDO, edit("\"Boat1\"", "\"B1\"")},
         false},
        {"back to the opened text",
         {},
         {edit("\"First\"", "\"Uno\""), edit("\"Flanker2\"", "\"F2\""), UNDO, UNDO},
         true},
        {"an eastern aircraft group's callsign, then another group",
         {},
         {edit("[\"callsign\"] = 112", "[\"callsign\"] = 1.5"), edit("\"Tor1\"", "\"T1\"")},
         true},
        {"a group's ID made a duplicate, then unique again",
         {},
         {edit("[\"groupId\"] = 6,", "[\"groupId\"] = 5,"), edit("[\"groupId\"] = 5, [\"name\"] = \"Tank2",
                                                                 "[\"groupId\"] = 60, [\"name\"] = \"Tank2")},
         true},
        {"more changes than are kept apart",
         {},
         {edit("\"Eagle1\"", "\"e1\""), edit("\"Eagle2\"", "\"e2\""), edit("\"Eagle3\"", "\"e3\""),
          edit("\"Tank1\"", "\"t1\""), edit("\"Tank2\"", "\"t2\""), edit("\"Tank3\"", "\"t3\""),
          edit("\"Tank4\"", "\"t4\""), edit("\"Boat1\"", "\"b1\""), edit("\"Boat2\"", "\"b2\""),
          edit("\"Hip1\"", "\"h1\""), edit("\"Hip2\"", "\"h2\""), UNDO, UNDO, UNDO},
         false},
        {"outside the coalition table, then inside a group",
         {},
         {edit("1234567", "12"), edit("\"Tor2\"", "\"T2\""), edit("\"end\"", "\"the end\"")},
         false},
        {"a group added, then a change inside another",
         {},
         {edit("[3] = { [\"groupId\"] = 21", "[3] = { [\"groupId\"] = 22 }, [4] = { [\"groupId\"] = 21"),
          edit("\"First\"", "\"Uno\"")},
         false},
        {"a change inside a group, then a group removed",
         {},
         {edit("\"Tank1\"", "\"T\""),
          edit("[2] = { [\"groupId\"] = 10, [\"name\"] = \"Boat2\", [\"units\"] = { [1] = { [\"unitId\"] = 10, "
               "[\"name\"] = \"Boat2-1\", [\"callsign\"] = 110 } } },\n",
               "")},
         false},
        {"a country's name, then a group, then undone",
         {},
         {edit("\"Canada\"", "\"Canada \""), edit("\"Hip3\"", "\"H3\""), UNDO, UNDO, REDO},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor ed(make_archive(spread_mission()));
        for (const GroupInfo& g : ed.groups()) g.clone_block_reason();
        for (const Act& act : c.before) {
            ASSERT_NO_FATAL_FAILURE(take(ed, act));
            ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        }
        const std::vector<GroupInfo> read = ed.groups();
        const std::size_t sources = detail::group_lookup(ed).sources;
        for (const Act& act : c.unread) ASSERT_NO_FATAL_FAILURE(take(ed, act));
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        if (!c.in_place) continue;
        const detail::GroupIndex& index = detail::group_lookup(ed);
        EXPECT_EQ(index.sources, sources + c.unread.size());
        ASSERT_EQ(index.groups.size(), read.size());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (index.groups[i].node == read[i].node && index.groups[i].clone_verdicts == read[i].clone_verdicts)
                ++kept;
        }
        // At most two groups changed, and in an eastern country its
        // aircraft are read anew.
        EXPECT_GE(kept, read.size() - 2 - 5);
    }
}

// An undo or redo of a step that changed another member only installs a
// new document object of the same text: the groups are read again from it,
// also after other changes with no read between.
TEST(EditorIndexAfterCommits, FollowsAnUndoOfAnotherMember) {
    const std::string dictionary = "dictionary = { [\"DictKey_1\"] = \"one\" }\n";
    Editor ed(make_archive(spread_mission(), {{"l10n/DEFAULT/dictionary", dictionary}}));
    ASSERT_EQ(ed.groups().size(), 21u);
    ASSERT_NO_FATAL_FAILURE(replace(ed, "\"First\"", "\"Uno\""));
    ASSERT_TRUE(ed.commit_members({{T("l10n/DEFAULT/dictionary"),
                                    CompactText(T("dictionary = { [\"DictKey_1\"] = \"two\" }\n"))}},
                                   "Dictionary"));
    // The undo of the dictionary's step alone: a new document over the same
    // tree, not a parse of the unchanged mission text.
    {
        const std::shared_ptr<const lua::LuaDocument> before = ed.document();
        ASSERT_TRUE(ed.undo());
        EXPECT_NE(ed.document(), before);
        EXPECT_EQ(&ed.document()->root(), &before->root());
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        ASSERT_TRUE(ed.redo());
    }
    for (const std::vector<Act>& acts : std::vector<std::vector<Act>>{{UNDO}, {REDO, UNDO, UNDO}, {REDO, REDO}}) {
        const lua::LuaDocument* document = ed.document().get();
        for (const Act& act : acts) ASSERT_NO_FATAL_FAILURE(take(ed, act));
        EXPECT_NE(ed.document().get(), document);
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        EXPECT_EQ(detail::group_lookup(ed).document, ed.document());
    }
}

// Seeded sequences of edits, undos and redos, with the groups read only now
// and then: every read equals a fresh editor's.
TEST(EditorIndexAfterCommits, FollowsRandomSequencesWithFewReads) {
    const std::vector<std::pair<const char*, const char*>> edits = {
        {"\"First\"", "\"Uno\""},       {"\"Uno\"", "\"First\""},        {"\"Eagle2\"", "\"E\""},
        {"\"E\"", "\"Eagle2\""},        {"\"Tank3\"", "\"Tank three\""}, {"\"Tank three\"", "\"Tank3\""},
        {"[\"callsign\"] = 113", "[\"callsign\"] = 7"},  {"[\"callsign\"] = 7", "[\"callsign\"] = 113"},
        {"\"Last\"", "\"Final\""},      {"\"Final\"", "\"Last\""},       {"1234567", "1"},
        {"[\"date\"] = 1,", "[\"date\"] = 1234567,"},
        {"[\"groupId\"] = 16,", "[\"groupId\"] = 17,"},  {"[\"groupId\"] = 17, [\"name\"] = \"Tor1", "[\"groupId\"] = 16, [\"name\"] = \"Tor1"},
        {"\"Switzerland\"", "\"Suisse\""}, {"\"Suisse\"", "\"Switzerland\""},
    };
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Editor ed(make_archive(spread_mission()));
        ASSERT_EQ(ed.groups().size(), 21u);
        for (int i = 0; i < 60; ++i) {
            const unsigned pick = random() % 10;
            if (pick < 2 && ed.can_undo()) {
                ed.undo();
            } else if (pick < 3 && ed.can_redo()) {
                ed.redo();
            } else {
                // The first edit whose text is there, from a random one on.
                const std::size_t first = random() % edits.size();
                for (std::size_t k = 0; k < edits.size(); ++k) {
                    const auto& [from, to] = edits[(first + k) % edits.size()];
                    if (ed.text().find(T(from)) == Text::npos) continue;
                    ASSERT_NO_FATAL_FAILURE(replace(ed, from, to));
                    break;
                }
            }
            if (random() % 4 == 0) {
                ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
    }
}

// Many changes inside groups in a row: the records keep the documents they
// were read from up to a bound, then all are read from the current one; a
// text of four bytes per code point keeps none besides the current one.
TEST(EditorIndexAfterCommits, KeepsABoundedNumberOfEarlierDocuments) {
    for (const std::string& extra : {std::string(), std::string("\xF0\x9F\x98\x80")}) {
        SCOPED_TRACE(extra.empty() ? "narrow" : "four bytes per code point");
        Editor ed(make_archive(spread_mission(extra)));
        ASSERT_EQ(ed.groups().size(), 21u);
        std::size_t most = 0;
        for (int i = 0; i < 150; ++i) {
            const std::string from = "[\"callsign\"] = " + std::to_string(i % 2 == 0 ? 105 : 1050);
            const std::string to = "[\"callsign\"] = " + std::to_string(i % 2 == 0 ? 1050 : 105);
            ASSERT_NO_FATAL_FAILURE(replace(ed, from, to));
            const detail::GroupIndex& index = detail::group_lookup(ed);
            most = std::max(most, index.sources);
            if (i % 37 == 0) {
                ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
            }
        }
        if (extra.empty()) {
            EXPECT_GT(most, 2u);
            EXPECT_LE(most, 64u);
        } else {
            EXPECT_EQ(most, 1u);
        }
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
    }
}

// The records are pointed at the current document often enough that an
// earlier document (which holds the stretches of text its own change copied)
// is freed a few changes after its group changed, not hundreds of changes
// later.
TEST(EditorIndexAfterCommits, FreesAnEarlierDocumentAFewChangesLater) {
    Editor ed(make_archive(spread_mission()));
    ASSERT_FALSE(ed.groups().empty());
    ASSERT_NO_FATAL_FAILURE(replace(ed, "\"Boat1\"", "\"B1\""));
    ASSERT_FALSE(ed.groups().empty());
    const std::weak_ptr<const lua::LuaDocument> first = ed.document();
    for (int i = 0; i < 20; ++i) {
        const std::string from = "[\"callsign\"] = " + std::to_string(i % 2 == 0 ? 105 : 1050);
        const std::string to = "[\"callsign\"] = " + std::to_string(i % 2 == 0 ? 1050 : 105);
        ASSERT_NO_FATAL_FAILURE(replace(ed, from, to));
        ASSERT_FALSE(ed.groups().empty());
    }
    EXPECT_TRUE(first.expired());
    ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
}

// An undo or redo knows from its step whether it returns to the opened
// text, across many steps and far-apart edits: the opened bytes come back
// exactly when the text is the opened one.
TEST(EditorHistory, ReturnsToTheOpenedTextByTheSteps) {
    Editor ed(make_archive(spread_mission()));
    const CompactText opened = ed.text();
    ASSERT_TRUE(ed.archive().lends_mission_bytes(opened));
    const std::vector<std::pair<const char*, const char*>> edits = {
        {"1234567", "7654321"},     {"\"end\"", "\"END\""}, {"\"Tor3\"", "\"Tor9\""},
        {"7654321", "1234567"},     {"\"END\"", "\"end\""}, {"\"Tor9\"", "\"Tor3\""},
        {"\"Hip1\"", "\"Hip one\""},         {"\"Hip one\"", "\"Hip1\""},
    };
    // Whether the text after each edit is the opened one.
    const std::vector<bool> back = {false, false, false, false, false, true, false, true};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(replace(ed, edits[i].first, edits[i].second));
        EXPECT_EQ(ed.archive().lends_mission_bytes(ed.text()), back[i]) << i;
        EXPECT_EQ(ed.text() == opened, back[i]) << i;
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = edits.size(); i-- > 0;) {
            ASSERT_TRUE(ed.undo());
            const bool at_opened = i == 0 || back[i - 1];
            EXPECT_EQ(ed.text() == opened, at_opened) << i;
            EXPECT_EQ(ed.archive().lends_mission_bytes(ed.text()), at_opened) << i;
            EXPECT_EQ(ed.dirty(), !at_opened) << i;
        }
        for (std::size_t i = 0; i < edits.size(); ++i) {
            ASSERT_TRUE(ed.redo());
            EXPECT_EQ(ed.text() == opened, back[i]) << i;
            EXPECT_EQ(ed.archive().lends_mission_bytes(ed.text()), back[i]) << i;
        }
    }
}

// Each step's expected answer is the comparison of the state digests.
// Digits that do not compress too well for the archive's reader, at least
// `length` of them.
// A wide stretch: 1 Mi code points (what `dirty` once kept of the saved text
// at most, past which it compared digests).
constexpr std::size_t WIDE = 1048576;
std::string digits(std::size_t length) {
    std::string out;
    for (std::uint64_t x = 1; out.size() < length;)
        out += std::to_string(x = x * 6364136223846793005ULL + 1442695040888963407ULL);
    return out;
}

class DirtyCheck {
public:
    explicit DirtyCheck(Editor& ed) : ed_(ed), saved_(ed.state_digest()) {}

    void expect(const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ed_.dirty(), ed_.state_digest() != saved_);
        EXPECT_EQ(ed_.saved_digest(), saved_);
    }
    void save() {
        saved_ = ed_.state_digest();
        detail::mark_saved(ed_, saved_);
    }
    // One replacement of the mission text (as `replace`) and its check.
    struct Edit {
        const char* from;
        const char* to;
        const char* what;
    };
    void edits(std::initializer_list<Edit> steps) {
        for (const Edit& step : steps) {
            replace(ed_, step.from, step.to);
            expect(step.what);
        }
    }
    // The last step undone, the state saved, and that step redone past the
    // save.
    void undo_save_redo() {
        ASSERT_TRUE(ed_.undo());
        expect("undo");
        save();
        expect("saved");
        ASSERT_TRUE(ed_.redo());
        expect("redo past the save");
    }

private:
    Editor& ed_;
    Digest saved_;
};

TEST(EditorDirty, AnswersAsTheStateDigests) {
    Editor ed(make_archive(MISSION, {{"l10n/DEFAULT/dictionary", "dictionary = { a = \"x\" }"}}));
    DirtyCheck check(ed);
    check.expect("opened");
    check.edits({
        {"\"Alpha\"", "\"Alp\"", "one edit"},
        {"\"end\"", "\"END\"", "a second edit far away"},
        {"\"Alp\"", "\"Alpha\"", "the first edit reversed by hand"},
        {"\"END\"", "\"end\"", "both edits reversed by hand"},
    });
    ASSERT_TRUE(ed.undo());
    check.expect("undo");
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.undo());
    check.expect("undo to the first edit");
    check.save();
    check.expect("saved");
    ASSERT_TRUE(ed.undo());
    check.expect("undo past the save");
    ASSERT_TRUE(ed.redo());
    check.expect("redo to the save");
    ASSERT_TRUE(ed.commit_members({{T("l10n/DEFAULT/dictionary"), T("dictionary = { a = \"y\" }")}}, "Text"));
    check.expect("another member");
    ASSERT_TRUE(ed.commit_members({{T("l10n/DEFAULT/dictionary"), T("dictionary = { a = \"x\" }")}}, "Text"));
    check.expect("that member reversed by hand");
    ASSERT_TRUE(ed.undo());
    check.expect("undo of the reversal");
    // A whole new mission text, then the old one again.
    const Text before = ed.text().to_text();
    ASSERT_TRUE(ed.commit_members({{T("mission"), T("mission = { }")}}, "All"));
    check.expect("a whole new mission text");
    ASSERT_TRUE(ed.commit_members({{T("mission"), before}}, "All"));
    check.expect("the mission text put back");
    // A save with a digest of another state.
    Editor other(make_archive(MISSION));
    detail::mark_saved(other, ed.state_digest());
    EXPECT_TRUE(other.dirty());
    EXPECT_EQ(other.saved_digest(), ed.state_digest());
}

// Edits far apart on a long text: the answers stay those of the digests.
TEST(EditorDirty, AnswersOnWideChanges) {
    const std::string padding = digits(WIDE + 1001);
    const std::string mission = "mission = { head = 1, pad = \"" + padding + "\", tail = 2 }";
    Editor ed(make_archive(mission));
    DirtyCheck check(ed);
    check.edits({
        {"head = 1", "head = 3", "an edit at the head"},
        {"tail = 2", "tail = 4", "an edit at the tail"},
        {"head = 3", "head = 1", "the head reversed"},
        {"tail = 4", "tail = 2", "both reversed"},
    });
    check.undo_save_redo();
}

// Changes at places apart that together give a text of the saved length:
// what lies between them stands shifted, and it is the saved text again
// only where it repeats itself over the shift.
TEST(EditorDirty, AnswersOnChangesApartThatKeepTheLength) {
    Editor ed(make_archive("mission = { s = \"aaaaaaaaaaaa\", t = \"abcdefghijkl\", u = 1 }"));
    DirtyCheck check(ed);
    check.edits({
        {"s = \"a", "s = \"", "one code point taken at the head of a repeating stretch"},
        {"aaa\", t", "aaaa\", t", "and added at its tail: the saved text again"},
        {"t = \"a", "t = \"", "one code point taken at the head of a stretch that does not repeat"},
        {"jkl\", u", "jklz\", u", "one added at its tail"},
        {"jklz\", u", "jkla\", u", "the one taken added at its tail"},
        {"u = 1", "u = 2", "a third place"},
        {"u = 2", "u = 1", "the third place put back"},
        {"t = \"", "t = \"a", "the code point put back at the head"},
        {"jkla\", u", "jkl\", u", "and taken from the tail: the saved text again"},
    });
    check.undo_save_redo();
}

// A change that takes a wide stretch away and one that puts it back: clean
// again.
TEST(EditorDirty, AnswersPastWhatIsKeptOfTheSavedText) {
    const std::string padding = digits(WIDE + 1001);
    const std::string mission = "mission = { head = 1, pad = \"" + padding + "\", tail = 2 }";
    Editor ed(make_archive(mission));
    DirtyCheck check(ed);
    check.edits({
        {"head = 1", "head = 3", "an edit at the head"},
        {padding.c_str(), "x", "the padding taken away"},
        {"tail = 2", "tail = 4", "an edit at the tail"},
        {"\"x\"", ("\"" + padding + "\"").c_str(), "the padding put back"},
        {"tail = 4", "tail = 2", "the tail put back"},
        {"head = 3", "head = 1", "the head put back"},
    });
    ASSERT_TRUE(ed.undo());
    check.expect("undo");
}

// After edits far apart on a mission longer than what was once kept of the
// saved text around one place, neither the edit nor the dirty mark read
// after it work out a digest of the whole state, and the mark is ready
// before anyone asks.
TEST(EditorDirty, EditsFarApartWorkOutNoDigest) {
    const std::string padding = digits(WIDE / 2 + 1001);
    const std::string mission =
        "mission = { head = 1, pad = \"" + padding + "\", middle = 5, pad2 = \"" + padding + "\", tail = 2 }";
    Editor ed(make_archive(mission));
    const std::uint64_t before = detail::state_digests_on_this_thread();
    const std::initializer_list<std::pair<const char*, const char*>> steps = {
        {"head = 1", "head = 3"}, {"tail = 2", "tail = 40"}, {"middle = 5", "middle = 6"},
        {"head = 3", "head = 1"}, {"tail = 40", "tail = 2"}, {"middle = 6", "middle = 5"},
    };
    std::vector<bool> marks;
    for (const auto& [from, to] : steps) {
        replace(ed, from, to);
        marks.push_back(ed.dirty());
    }
    EXPECT_EQ(marks, (std::vector<bool>{true, true, true, true, true, false}));
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(ed.dirty());
    EXPECT_EQ(detail::state_digests_on_this_thread(), before);
}

// Changes that each rewrite a wide stretch, at places apart (as route
// edits renumber the rest of a long route), and changes that leave a long
// stretch shifted where it repeats itself: the marks read after each step
// are right, and neither the edits nor the marks work out a digest of the
// whole state, wherever the spans they leave add up to.
TEST(EditorDirty, WideAndShiftedChangesWorkOutNoDigest) {
    // One step: the string value of `key` (which stands once in the text)
    // becomes `value`.
    struct Step {
        const char* key;
        std::string value;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> values;  // in the opened text
        std::vector<Step> steps;
        std::vector<bool> marks;
    };
    // Values of the same length that differ at their first and last digits.
    const std::string a = digits(WIDE * 3 / 5);
    const std::string b = digits(WIDE * 3 / 5 + 7).substr(7);
    const auto other = [](std::string v) {
        v.front() = v.front() == '1' ? '2' : '1';
        v.back() = v.back() == '1' ? '2' : '1';
        return v;
    };
    const std::string repeat(detail::SAVED_COMPARISON + 1000, 'a');
    const std::vector<Case> cases = {
        {"two wide stretches rewritten, then put back",
         {{"a", a}, {"b", b}},
         {{"a", other(a)}, {"b", other(b)}, {"a", a}, {"b", b}},
         {true, true, true, false}},
        // A code point put in after the first of a long repeating stretch,
        // then taken out with the one before it (the saved text's span then
        // holds a code point where the current text holds none, at the
        // stretch's head), then one added at the stretch's tail: the stretch
        // stands shifted by one and is the saved text again.
        {"a long repeating stretch shifted by changes at its two ends",
         {{"s", repeat}, {"t", "x"}},
         {{"s", "ax" + repeat.substr(1)}, {"s", repeat.substr(1)}, {"s", repeat}, {"t", "y"}, {"t", "x"}},
         {true, true, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string mission = "mission = { head = 1";
        for (const auto& [key, value] : c.values) mission += std::string(", ") + key + " = \"" + value + "\"";
        Editor ed(make_archive(mission + ", tail = 2 }"));
        std::map<std::string, std::size_t> lengths;
        for (const auto& [key, value] : c.values) lengths[key] = value.size();
        const std::uint64_t before = detail::state_digests_on_this_thread();
        std::vector<bool> marks;
        for (const Step& step : c.steps) {
            const Text anchor = T(std::string(step.key) + " = \"");
            const std::size_t at = ed.text().find(anchor) + anchor.size();
            ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{at, at + lengths[step.key], T(step.value)}}, "Edit"));
            lengths[step.key] = step.value.size();
            marks.push_back(ed.dirty());
        }
        EXPECT_EQ(marks, c.marks);
        EXPECT_EQ(detail::state_digests_on_this_thread(), before);
        // Undone back to the opened text, step by step, each mark as the
        // digests have it.
        const Digest opened = ed.saved_digest();
        while (ed.undo()) EXPECT_EQ(ed.dirty(), ed.state_digest() != opened);
        EXPECT_FALSE(ed.dirty());
    }
}

// On every real mission that opens: edits inside the first and the last
// group and far from both, read after each step and after undo and redo.
TEST(EditorStateRealData, IndexAndDirtyAfterEdits) {
    for (const auto& file : quorvane_test::real_mission_files()) {
        SCOPED_TRACE(file.filename().string());
        auto opened = quorvane_test::open_real_mission(file);
        if (!opened) continue;
        Editor& ed = opened->editor;
        DirtyCheck check(ed);
        const std::vector<GroupInfo> groups = ed.groups();
        if (groups.empty()) continue;
        // Each patch replaces one value's literal by the same literal
        // followed by a blank, which changes the text and nothing it says.
        std::vector<std::size_t> ends;
        for (const GroupInfo* g : {&groups.front(), &groups.back()}) {
            if (const lua::Node* name = g->node->value(U"name")) ends.push_back(ed.document()->end(name));
        }
        if (!ed.document()->root().empty()) ends.push_back(ed.document()->end(ed.document()->root().entries.front()));
        for (std::size_t i = 0; i < ends.size(); ++i) {
            // Offsets move by the blanks added before them.
            std::size_t at = ends[i];
            for (std::size_t j = 0; j < i; ++j) {
                if (ends[j] < ends[i]) ++at;
            }
            ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{at, at, T(" ")}}, "Blank"));
            expect_fresh(ed);
            check.expect("a blank added");
        }
        ASSERT_NO_FATAL_FAILURE(back_and_forth(ed, [&](const char* what) {
            expect_fresh(ed);
            check.expect(what);
        }));
    }
}

}  // namespace

}  // namespace editor_state_test
