// Deletions and unit count changes on small missions built in memory: the
// typed reference walk and its classification, the compiled strings, the
// warehouses member, the renumbering surgery, the previews and the four
// applies with their refusals, labels and undo.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <stop_token>
#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/models/flow_dialog_model.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace crud_test {

namespace {

using namespace quorvane;
using namespace quorvane::crud;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// Gives the editor's compact text back as bytes, so a test can compare it with the plain
// std::string it built the mission from.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// One vehicle group table at `key` with its units (unit IDs), at (100, 200).
std::string vgroup(int key, int gid, const std::string& name, const std::vector<int>& uids,
                   const std::string& extra = "", const std::string& unit_extra = "") {
    // The first unit gets x 100, the same as the group's own x, and later units get x 90. Removing
    // the first unit therefore shows up as a position change from 100 to 90, while y stays 200
    // throughout.
    std::string units;
    for (std::size_t k = 0; k < uids.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        // Each unit stands on its own line and ends with a comment that repeats its key, so a
        // removal has both a key and a comment to renumber. unit_extra goes in before the closing
        // brace of every unit and must bring its own leading comma.
        units += "                                    [" + n + "] = { [\"unitId\"] = " + std::to_string(uids[k]) +
                 ", [\"name\"] = \"" + name + "-" + n + "\", [\"type\"] = \"M-1\", [\"x\"] = " +
                 (k == 0 ? "100" : "90") + ", [\"y\"] = 200, [\"heading\"] = 0, [\"skill\"] = \"Average\"" +
                 unit_extra + " }, -- end of [" + n + "]\n";
    }
    // The spacing is part of the contract: tests build the expected text after a deletion by
    // calling this helper again with the new keys and comparing bytes. extra lands between the
    // group's y and its units, so it must be whole lines that end in a comma.
    return "                            [" + std::to_string(key) + "] = {\n" +
           "                                [\"groupId\"] = " + std::to_string(gid) + ",\n" +
           "                                [\"name\"] = \"" + name + "\",\n" +
           "                                [\"x\"] = 100,\n                                [\"y\"] = 200,\n" + extra +
           "                                [\"units\"] = {\n" + units + "                                },\n" +
           "                            }, -- end of [" + std::to_string(key) + "]\n";
}

// A mission with blue USA's vehicle groups `groups` (texts of vgroup) and
// red Russia's `red` groups, then `extra` root entries.
std::string mission(const std::string& groups, const std::string& extra = "", const std::string& red = "") {
    // Each side has one country, at list key 1, and that is what vpath relies on. Only blue is
    // always written; the red block appears only when a test passes red groups.
    std::string out =
        "mission = {\n"
        "    [\"coalition\"] = {\n"
        "        [\"blue\"] = { [\"country\"] = {\n"
        "            [1] = { [\"id\"] = 2, [\"name\"] = \"USA\",\n"
        "                [\"vehicle\"] = {\n"
        "                        [\"group\"] = {\n" +
        groups +
        "                        },\n"
        "                },\n"
        "            },\n"
        "        } },\n";
    if (!red.empty()) {
        out += "        [\"red\"] = { [\"country\"] = { [1] = { [\"id\"] = 0, [\"name\"] = \"Russia\",\n"
               "                [\"vehicle\"] = { [\"group\"] = {\n" +
               red + "                } } } } },\n";
    }
    // The coalition table is closed before extra is added, so extra becomes sibling entries of
    // coalition at the mission root. A test adds rules, zones, tasks or loose fields there.
    out += "    },\n" + extra + "}\n";
    return out;
}

// Groups A to D sit at list keys 1 to 4 with group IDs 1, 2, 3 and 7, and hold units 1 to 5. D's
// key and ID differ, so mixing up the two gives a wrong result, and the highest unit ID in use is
// 5, which makes 6 the next free one.
std::string four_groups(const std::string& extra = "") {
    return mission(vgroup(1, 1, "A", {1}) + vgroup(2, 2, "B", {2, 3}) + vgroup(3, 3, "C", {4}) +
                       vgroup(4, 7, "D", {5}),
                   extra);
}

// The last element is the list key of the group, not its groupId: group D of four_groups is
// vpath(4), although its ID is 7. After a deletion the same path can name another group, because
// the list is renumbered.
editor::Selector vpath(int key, const char32_t* side = U"blue") {
    return editor::Selector{U"coalition", side, U"country", 1, U"vehicle", U"group", key};
}

// Writes each count as "namespace location xN" joined by "; ", in the order the list has. Expected
// strings in the tests thus fix the order of the results as well as their counts, and an empty
// string means that nothing was found.
std::string refs_text(const std::vector<ReferenceCount>& refs) {
    std::string out;
    for (const ReferenceCount& r : refs) {
        if (!out.empty()) out += "; ";
        out += std::string(to_text(r.id_namespace)) + " " + std::string(to_text(r.location)) + " x" +
               std::to_string(r.count);
    }
    return out;
}

// The empty node set means no part of the mission is left out of the search, as if nothing were
// being removed. Only the references are returned; refusals and the count of unknown fields need a
// direct call.
std::string check_refs(const editor::Editor& ed, const detail::Targets& targets) {
    return refs_text(detail::_id_references(ed, targets, detail::NodeSet()).references);
}

// The order of the arguments is group, unit, zone, all sets of plain integers, so a swapped pair
// compiles. The tests lean on this order to ask for one number in different namespaces.
detail::Targets targets(std::set<std::int64_t> group, std::set<std::int64_t> unit, std::set<std::int64_t> zone) {
    return detail::Targets{std::move(group), std::move(unit), std::move(zone)};
}

// ---------------------------------------------------------------------------
// The typed walk

TEST(CrudWalker, ClassifiesEachPlaceByItsRule) {
    struct Case {
        const char* name;
        std::string extra;
        detail::Targets targets;
        std::string expected;
    };
    // The number 7 is also group D's ID in four_groups. Asking for it once as a unit and once as a
    // group shows that the field's meaning decides, not the bare number.
    const std::string unit_rule = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                                  "\"c_unit_alive\", [\"unit\"] = 7 } } } },\n";
    // The two task texts differ only in the id of the inner action. The same groupId field with
    // the same 12 is skipped under EPLRS and counted under another action, so the rule has to look
    // at the enclosing action and not just at the field name.
    const std::string eplrs = "    [\"tasks\"] = { [1] = { [\"id\"] = \"WrappedAction\", [\"params\"] = { "
                              "[\"action\"] = { [\"id\"] = \"EPLRS\", [\"params\"] = { [\"groupId\"] = 12 } } } } },\n";
    const std::string not_eplrs = "    [\"tasks\"] = { [1] = { [\"id\"] = \"WrappedAction\", [\"params\"] = { "
                                  "[\"action\"] = { [\"id\"] = \"Other\", [\"params\"] = { [\"groupId\"] = 12 } } } } },\n";
    // The pair holds 12 and 1. Only its first item is read as a group, so a search for group 12
    // finds one reference and a search for group 1 finds none.
    const std::string ai_task = "    [\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = "
                                "\"a_ai_task\", [\"ai_task\"] = { [1] = 12, [2] = 1 } } } } },\n";
    // The field name cargo appears twice with the value 12, once in a task and once beside a
    // predicate. Only the second counts as a unit, so where the field stands decides its meaning.
    const std::string task_cargo = "    [\"tasks\"] = { [1] = { [\"cargo\"] = 12 } },\n";
    const std::string rule_cargo = "    [\"trigrules\"] = { [1] = { [\"predicate\"] = \"c_cargo\", [\"cargo\"] = 12 } },\n";
    // Four fields hold 12, yet the expected count is 1: fooId alone is treated as an unknown ID
    // field, while the other three are known not to be references. Since an unknown field could
    // mean any kind of ID, the same count is expected for a group, a unit and a zone.
    const std::string unknown = "    [\"fooId\"] = 12, [\"runwayId\"] = 12, [\"livery_id\"] = 12, [\"callsignFooId\"] = 12,\n";
    // A linkUnit in a trigger zone is reported as a zone link, while the same field in a route
    // point is a plain link. The location is what a refusal text shows to the user, so the two
    // must stay apart.
    const std::string zone_link = "    [\"triggers\"] = { [\"zones\"] = { [1] = { [\"zoneId\"] = 9, [\"linkUnit\"] = 5 } } },\n";
    const std::string point_link = "    [\"route\"] = { [\"points\"] = { [1] = { [\"linkUnit\"] = 5 } } },\n";
    const std::string children = "    [\"linkChildrenTZone\"] = { [1] = 3 },\n";
    // Here the table key 5 is itself a reference, to a unit, and the item under it names group 12.
    // A walk that looked at values alone would miss the unit, which is why both parts are
    // expected.
    const std::string dist = "    [\"tasks\"] = { [1] = { [\"distribution\"] = { [5] = { [1] = 12 } } } },\n";
    const std::string lists = "    [\"groupsForEmbarking\"] = { [1] = 12 },\n";
    const std::string datalink = "    [\"datalinks\"] = { [\"Link16\"] = { [\"network\"] = { [\"teamMembers\"] = { [1] = { [\"unitId\"] = 5 } } } } },\n";
    // Most cases search for 12, which no group or unit of four_groups holds. The walk compares
    // numbers with the target sets and does not ask whether the target exists, so such a number is
    // free of accidental matches.
    const Case cases[] = {
        {"a rule's unit field names unit 7", unit_rule, targets({}, {7}, {}), "unit trigger_rule x1"},
        {"the same rule never names group 7", unit_rule, targets({7}, {}, {}), ""},
        {"an EPLRS network number is no group", eplrs, targets({12}, {}, {}), ""},
        {"another action's groupId is", not_eplrs, targets({12}, {}, {}), "group task x1"},
        {"an AI task pair names its group once", ai_task, targets({12}, {}, {}), "group trigger_rule x1"},
        {"the AI task number is no group", ai_task, targets({1}, {}, {}), ""},
        {"a task cargo is a percentage", task_cargo, targets({}, {12}, {}), ""},
        {"a rule cargo is a unit", rule_cargo, targets({}, {12}, {}), "unit trigger_rule x1"},
        {"an unknown ID field blocks a group", unknown, targets({12}, {}, {}), "unclassified unclassified x1"},
        {"an unknown ID field blocks a unit", unknown, targets({}, {12}, {}), "unclassified unclassified x1"},
        {"an unknown ID field blocks a zone", unknown, targets({}, {}, {12}), "unclassified unclassified x1"},
        {"a zone's linkUnit", zone_link, targets({}, {5}, {}), "unit zone_link x1"},
        {"a route point's linkUnit", point_link, targets({}, {5}, {}), "unit link x1"},
        {"a linkChildrenTZone item names a zone", children, targets({}, {}, {3}), "zone zone_link x1"},
        {"a linkChildrenTZone item is no group", children, targets({3}, {3}, {}), ""},
        {"a distribution key is a unit, its items groups", dist, targets({12}, {5}, {}),
         "group embarking x1; unit embarking x1"},
        {"an embarking list names groups", lists, targets({12}, {}, {}), "group embarking x1"},
        {"a datalink member", datalink, targets({}, {5}, {}), "unit datalink x1"},
    };
    // Each case gets its own editor, so no analysis is shared between cases, and the name of the
    // case is printed when its result differs.
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(four_groups(c.extra));
        EXPECT_EQ(check_refs(ed, c.targets), c.expected) << c.name;
    }
}

TEST(CrudWalker, DeclarationsAreNeverReferencesAndUnknownFieldsAreCounted) {
    // The field fooId holds 99, which is none of the targets, so it cannot be a reference here but
    // still has to raise the count of unknown fields. The field runwayId is known and must not
    // raise it, which makes the expected count 1.
    const editor::Editor ed = make_editor(four_groups("    [\"fooId\"] = 99, [\"runwayId\"] = 12,\n"));
    // Group 7's own groupId, unit 5's own unitId: no reference to anything.
    const detail::IdCheck check = detail::_id_references(ed, targets({7, 1}, {5, 1}, {}), detail::NodeSet());
    // The targets are IDs that groups A and D and their units declare themselves. If declarations
    // counted as references, every group would block its own deletion.
    EXPECT_EQ(refs_text(check.references), "");
    EXPECT_EQ(check.unknown_fields, 1);
    EXPECT_TRUE(check.refusals.empty());
}

TEST(CrudWalker, NestingToTheParserLimitCostsNoCallDepth) {
    // Builds 90 nested tables, each holding its own fooId = 12 ahead of the next level. The
    // expected count thus equals the depth, and a walk that stopped early or skipped a level would
    // report fewer than 90.
    std::string deep = "    [\"deep\"] = ";
    for (int k = 0; k < 90; ++k) deep += "{ [\"fooId\"] = 12, [\"x\"] = ";
    // The last opened level ends with an unfinished x entry, so a plain value is needed before the
    // 90 closing braces.
    deep += "1";
    for (int k = 0; k < 90; ++k) deep += " }";
    deep += ",\n";
    const editor::Editor ed = make_editor(four_groups(deep));
    const detail::IdCheck check = detail::_id_references(ed, targets({12}, {}, {}), detail::NodeSet());
    EXPECT_EQ(refs_text(check.references), "unclassified unclassified x90");
}

TEST(CrudWalker, CompiledStringsCountUnlessTheRulesRegenerateThem) {
    // No rules at all: the stored string is compiled code nobody accounts for.
    const std::string trig_only = "    [\"trig\"] = { [\"actions\"] = { [1] = \"a_do_script(\\\"x\\\")\" } },\n";
    // The stored string does not mention ID 1 at all, yet the check refuses. Without rules to
    // compare against, the code cannot be attributed, so the answer is a refusal and not a
    // reference count.
    const editor::Editor unchecked = make_editor(four_groups(trig_only));
    EXPECT_EQ(detail::_id_references(unchecked, targets({1}, {}, {}), detail::NodeSet()).refusals,
              std::vector<std::string>{std::string(detail::UNCHECKED_TRIGGER_CODE)});
    // An empty stored string holds no code that could name an ID, so it must not cause the refusal
    // above.
    const editor::Editor blank = make_editor(four_groups("    [\"trig\"] = { [\"actions\"] = { [1] = \"\" } },\n"));
    EXPECT_TRUE(detail::_id_references(blank, targets({1}, {}, {}), detail::NodeSet()).refusals.empty());

    // Rules present but the string differs from what they generate.
    const std::string stale = "    [\"trigrules\"] = {},\n    [\"trig\"] = { [\"conditions\"] = { [1] = "
                              "\"return(c_unit_alive(7) )\" }, [\"custom\"] = { [1] = \"c_unit_alive(7)\" } },\n";
    // The mission has two stored strings that both hold c_unit_alive(7). One is read as a typed
    // unit argument and the other is counted as unclassified, so a search for unit 7 finds two
    // entries.
    const editor::Editor ed = make_editor(four_groups(stale));
    EXPECT_EQ(check_refs(ed, targets({}, {7}, {})), "unclassified compiled_unknown x1; unit compiled_trig x1");
    // Searched as a group, 7 matches only the unclassified entry. Code whose meaning is unknown
    // blocks every kind of ID, while the typed argument blocks a unit only.
    EXPECT_EQ(check_refs(ed, targets({7}, {}, {})), "unclassified compiled_unknown x1");
}

TEST(CrudWalker, WarehousesMemberIsWalkedAndParsedOncePerEditor) {
    // The key 5 occurs in both lists on purpose. It counts as a unit in the warehouses list but
    // not in the airports list; otherwise the first search below would give x2. The 3 is found
    // through a unitId field inside an airport entry.
    const std::string wh = "warehouses = { [\"warehouses\"] = { [5] = { [\"coalition\"] = \"blue\" } },\n"
                           "  [\"airports\"] = { [5] = { [\"unitId\"] = 3 } } }\n";
    const editor::Editor ed = make_editor(four_groups(), {{"warehouses", wh}});
    EXPECT_EQ(check_refs(ed, targets({}, {5}, {})), "unit warehouse x1");
    EXPECT_EQ(check_refs(ed, targets({}, {3}, {})), "unit warehouse x1");

    // The text breaks off inside a table, so it cannot be parsed. The failure itself has to be
    // remembered with the editor, or each preview below would parse the member again.
    editor::Editor broken = make_editor(four_groups(), {{"warehouses", "warehouses = { oops"}});
    // The counter is shared between editors and the one above has already raised it, so only the
    // difference from here on says something about this editor.
    const std::uint64_t before = detail::warehouse_parse_count();
    const editor::GroupRef group = vpath(1);
    // Three previews give the same refusal each time. The repetition is there for the parse count
    // checked at the end, which must not grow with the number of requests.
    for (int k = 0; k < 3; ++k) {
        const DeletePreview preview = describe_delete(broken, std::span(&group, 1));
        EXPECT_EQ(preview.refusals, std::vector<std::string>{std::string(detail::WAREHOUSES_UNPARSED)});
    }
    // A commit and its undo keep the one parse.
    ASSERT_TRUE(broken.commit_patches(std::vector<lua::Patch>{{0, 0, U"-- c\n"}}, "Edit"));
    // An edit and its undo make new mission states without touching the warehouses member. What
    // was learned about the member therefore stays valid, unlike the reference index, which
    // belongs to one mission state.
    ASSERT_TRUE(broken.undo());
    // Acknowledgement is passed as true and the deletion is still refused. It covers name
    // references only, not a member in which ID references cannot be looked up.
    EXPECT_EQ(refusal([&] { delete_groups(broken, std::span(&group, 1), true, broken.text()); }),
              detail::WAREHOUSES_UNPARSED);
    EXPECT_EQ(detail::warehouse_parse_count() - before, 1u);

    // A mission without a warehouses member is a normal case and gives no refusal. Only a member
    // that is present and unreadable blocks the deletion.
    const editor::Editor none = make_editor(four_groups());
    EXPECT_TRUE(describe_delete(none, std::span(&group, 1)).refusals.empty());
}

TEST(CrudWalker, OneRequestWalksTheMissionOnceAndTheWarehousesOnce) {
    const std::string wh = "warehouses = { [\"warehouses\"] = {} }\n";
    // The warehouses list is empty, yet its walk still counts: the expected number depends on
    // whether the member exists, not on what it holds.
    const editor::Editor with = make_editor(four_groups(), {{"warehouses", wh}});
    const editor::Editor without = make_editor(four_groups());
    // Three groups are asked for in one request. A walk for each group would give 6 and 3 in place
    // of the expected 2 and 1.
    const std::vector<editor::GroupRef> three{vpath(1), vpath(2), vpath(3)};
    // The pairs hold pointers so that the loop works on the two editors above without copying
    // them. The expected number is one walk for the mission and one more when a warehouses member
    // exists.
    for (const auto& [ed, walks] : {std::pair{&with, 2u}, std::pair{&without, 1u}}) {
        const std::uint64_t before = detail::walk_count();
        (void)describe_delete(*ed, three);
        EXPECT_EQ(detail::walk_count() - before, walks);
    }
}

// A mission whose groups, units, rules, zones and warehouses name each
// other in most of the ways the walk tells apart, for comparing the state's
// reference index with the walk.
editor::Editor referencing_mission() {
    // Group A names group 2, unit 5 and an unknown 3 from inside itself. Leaving A out of a search
    // must take these away, and with them alone can a skipped scope change an answer.
    const std::string a_task = "                                [\"tasks\"] = { [1] = { [\"params\"] = { [\"groupId\"] = 2, "
                               "[\"unitId\"] = 5, [\"fooId\"] = 3 } } },\n";
    // Group B's route names unit 4 by a link, unit 5 by a table key and group 1 by an item under
    // that key. These cover references whose number is a key as well as those that are values.
    const std::string b_route = "                                [\"route\"] = { [\"points\"] = { [1] = { [\"linkUnit\"] = 4, "
                                "[\"task\"] = { [\"distribution\"] = { [5] = { [1] = 1 } } } } } },\n";
    // The references at the root stay whichever group is skipped, except those inside the zone,
    // which has its own linkUnit and unknown field. The root also has an unknown barId next to the
    // one in the zone, so the two can be told apart by skipping the zone.
    const std::string root = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = \"c_unit_alive\", "
                             "[\"unit\"] = 4, [\"group\"] = 3, [\"zone\"] = 9 } } } },\n"
                             "    [\"triggers\"] = { [\"zones\"] = { [1] = { [\"zoneId\"] = 9, [\"name\"] = \"Z\", "
                             "[\"linkUnit\"] = 5, [\"barId\"] = 7 } } },\n"
                             "    [\"barId\"] = 2, [\"zone\"] = 9, [\"groupsForEmbarking\"] = { [1] = 7 },\n";
    // The warehouses text adds a unit as a key, a unit as a field and an unknown field, so the
    // comparison covers the second tree and not only the mission.
    const std::string wh = "warehouses = { [\"warehouses\"] = { [5] = { [\"coalition\"] = \"blue\" } },\n"
                           "  [\"airports\"] = { [5] = { [\"unitId\"] = 3, [\"quxId\"] = 1 } } }\n";
    // Only D's unit carries the unknown kazId, which lets the skip of a single unit change the
    // count of unknown matches.
    return make_editor(mission(vgroup(1, 1, "A", {1}, a_task) + vgroup(2, 2, "B", {2, 3}, b_route) +
                                   vgroup(3, 3, "C", {4}) + vgroup(4, 7, "D", {5}, "", ", [\"kazId\"] = 2"),
                               root),
                       {{"warehouses", wh}});
}

TEST(CrudWalker, TheStateIndexAnswersAsTheWalk) {
    const editor::Editor ed = referencing_mission();
    const std::vector<editor::GroupInfo>& groups = ed.groups();
    ASSERT_EQ(groups.size(), 4u);
    const auto group = [&](std::size_t k) -> const lua::Node* { return groups[k].node.get(); };
    // Takes the group's position in the list counted from 0, but the unit's Lua key counted from
    // 1, so unit(1, 2) is the second unit of group B.
    const auto unit = [&](std::size_t k, std::int64_t key) {
        return groups[k].node->value(U"units")->as<lua::LuaTable>()->value(key);
    };
    const lua::Node* zone = ed.document()->lookup({U"triggers", U"zones", 1});
    ASSERT_NE(zone, nullptr);
    // Each set names subtrees that are treated as already removed. The sets cover a whole group,
    // several groups, a unit inside a group that stays, the zone, and a mix of all three kinds,
    // because the index has to work out from stored positions what the walk simply does not enter.
    const std::vector<std::pair<std::string, detail::NodeSet>> skips = {
        {"nothing", {}},
        {"group A", {group(0)}},
        {"group B", {group(1)}},
        {"groups C and D", {group(2), group(3)}},
        {"B's second unit", {unit(1, 2)}},
        {"D's unit", {unit(3, 1)}},
        {"the zone", {zone}},
        {"A, B's first unit and the zone", {group(0), unit(1, 1), zone}},
    };
    // Eight numbers in three namespaces give 24 cases, and the two below make 26; with 8 scopes
    // that is 208 comparisons. The number 12 occurs nowhere in the fixture, so it checks that both
    // ways agree on finding nothing.
    std::vector<std::pair<std::string, detail::Targets>> cases;
    for (const std::int64_t id : {1, 2, 3, 4, 5, 7, 9, 12}) {
        const std::string n = std::to_string(id);
        cases.push_back({"group " + n, targets({id}, {}, {})});
        cases.push_back({"unit " + n, targets({}, {id}, {})});
        cases.push_back({"zone " + n, targets({}, {}, {id})});
    }
    cases.push_back({"everything", targets({1, 2, 3, 7}, {1, 2, 3, 4, 5}, {9})});
    cases.push_back({"nothing", targets({}, {}, {})});

    // The index is built once, before any target or scope is known, and then answers every case.
    // The walk in the loop starts from the trees each time and serves as the reference answer.
    const detail::ReferenceIndex index(ed);
    const detail::WarehouseState& warehouses = detail::_warehouse_root(ed);
    // An unreadable warehouses text would leave no document here, and the loop below reads its
    // root through this pointer.
    ASSERT_TRUE(warehouses.first);
    // The nodes by which groups, units and zones declare their own IDs are passed to the mission
    // walk so that it does not count them. The warehouses walk gets an empty set.
    const detail::NodeSet declared = detail::_declared_nodes(ed);
    int found = 0;
    int removed = 0;
    for (const auto& [what, t] : cases) {
        // Holds the answer with nothing left out. It is compared with each scoped walk further
        // down, to see whether the scope made a difference.
        detail::Counts whole;
        (void)index.count(t, {}, whole);
        for (const auto& [scope, skip] : skips) {
            detail::Counts walked;
            // The walk adds its findings to walked and returns a number for unknown fields.
            // Mission and warehouses must be summed before comparing, because the index answers
            // for both trees at once.
            std::int64_t unknown = detail::_walk_references(ed.document()->root(), t, skip, declared, walked);
            unknown += detail::_walk_references(warehouses.first->root(), t, skip, detail::NodeSet(), walked, true);
            detail::Counts indexed;
            // Both results have to agree: the returned number for unknown fields and the filled
            // counts. Checking only the counts would let a wrong skip of unknown fields pass.
            EXPECT_EQ(index.count(t, skip, indexed), unknown) << what << " without " << scope;
            EXPECT_EQ(indexed, walked) << what << " without " << scope;
            found += walked.empty() ? 0 : 1;
            // With the empty scope the walk equals the whole answer, so this rises only when a
            // scope really took references away. Without it, an index that ignored its scope could
            // agree on cases in which the scope does not matter.
            removed += walked != whole ? 1 : 0;
        }
    }
    // The fixture is no empty comparison: many cases find references, and
    // removed scopes change many answers.
    EXPECT_GT(found, 60);
    EXPECT_GT(removed, 20);
    // The fixture has rules but no compiled strings, and a readable warehouses member, so there is
    // nothing to refuse.
    EXPECT_EQ(index.refusals(), std::vector<std::string>());
}

TEST(CrudWalker, TheIndexIsMadeOncePerStateAndAgainAfterEachChange) {
    const std::string rule = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                             "\"c_unit_alive\", [\"unit\"] = 5 } } } },\n";
    editor::Editor ed = make_editor(four_groups(rule));
    const editor::GroupRef d = vpath(4);  // unit 5
    const editor::GroupRef b = vpath(2);
    // Runs a request and returns how many walks it caused. The mission has no warehouses member,
    // so a newly built index costs exactly one.
    const auto walks = [](const auto& request) {
        const std::uint64_t before = detail::walk_count();
        request();
        return detail::walk_count() - before;
    };
    // Captures the editor by reference, so each call asks about the state the editor is in at that
    // moment. D holds unit 5, the one the rule names.
    const auto blocked = [&] { return refs_text(describe_delete(ed, std::span(&d, 1)).id_references); };
    std::string answer;
    EXPECT_EQ(walks([&] { answer = blocked(); }), 1u);
    EXPECT_EQ(answer, "unit trigger_rule x1");
    // Every other request on the same state reads the same index.
    const std::int64_t second = 2;
    // Another group, the removal of a unit and a repeat of the first request cost no walk
    // together. The index is therefore tied to the state and not to the selection or the kind of
    // request.
    EXPECT_EQ(walks([&] {
                  (void)describe_delete(ed, std::span(&b, 1));
                  (void)describe_remove_units(ed, b, std::span(&second, 1));
                  (void)describe_delete(ed, std::span(&d, 1));
              }),
              0u);
    // The rule now names unit 6: the next request walks the new state.
    const lua::Node* named = ed.document()->lookup({U"trigrules", 1, U"rules", 1, U"unit"});
    // Replaces just the number, from the start to the end of its node. The offsets belong to the
    // document before the commit, so they are read before the patch is applied and the node is not
    // used afterwards.
    ASSERT_TRUE(ed.commit_patches(
        std::vector<lua::Patch>{{ed.document()->start(named), ed.document()->end(named), U"6"}}, "Edit"));
    EXPECT_EQ(walks([&] { answer = blocked(); }), 1u);
    EXPECT_EQ(answer, "");
    // Undo and redo are changes of state too.
    ASSERT_TRUE(ed.undo());
    // Undo brings back a text that was analysed earlier, and the index is still built again: it is
    // not looked up by text. The answer has to return to the one before the edit.
    EXPECT_EQ(walks([&] { answer = blocked(); }), 1u);
    EXPECT_EQ(answer, "unit trigger_rule x1");
    ASSERT_TRUE(ed.redo());
    // The same holds for redo. Keeping the index across it would still report unit 5, which the
    // rule no longer names in this state.
    EXPECT_EQ(walks([&] { answer = blocked(); }), 1u);
    EXPECT_EQ(answer, "");
}

TEST(CrudWalker, AnalysisMadeAfterACommitServesOnlyThatRevision) {
    // The rule gives two independent things to find: a typed reference to unit 5 and a script that
    // holds the name B. One is served by the reference index and the other by the name index, so a
    // stale copy of either would show.
    const std::string rule = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                             "\"c_unit_alive\", [\"unit\"] = 5 } }, [\"actions\"] = { [1] = { [\"predicate\"] = "
                             "\"a_do_script\", [\"text\"] = \"Group.getByName('B')\" } } } },\n";
    editor::Editor ed = make_editor(four_groups(rule));
    const std::vector<editor::GroupRef> all = {vpath(1), vpath(2), vpath(3), vpath(4)};
    // Counts how many analyses a request had to make for itself. Zero means that it was served
    // completely by work done earlier on the same state.
    const auto made = [](const auto& request) {
        const std::uint64_t before = detail::deletion_analyses_made();
        request();
        return detail::deletion_analyses_made() - before;
    };
    const lua::Node* named = ed.document()->lookup({U"trigrules", 1, U"rules", 1, U"unit"});
    // The commit comes before the analysis, so what is prepared belongs to a state reached by an
    // edit and not to the text first loaded.
    ASSERT_TRUE(ed.commit_patches(
        std::vector<lua::Patch>{{ed.document()->start(named), ed.document()->end(named), U"6"}}, "Edit"));
    // Made as the commit's worker makes it: the reference index, the
    // compiled references and the name index.
    EXPECT_EQ(made([&] { prepare_delete(ed); }), 3u);
    DeletePreview first;
    EXPECT_EQ(made([&] { first = describe_delete(ed, all); }), 0u);
    // An editor opened on the same text shares nothing with the first one and makes its own
    // analysis. Equal previews show that work done ahead changes the cost and not the answer.
    editor::Editor same = make_editor(U8(ed.text()));
    EXPECT_EQ(first, describe_delete(same, all));
    EXPECT_EQ(refs_text(first.id_references), "");  // the rule names unit 6, which no group holds
    EXPECT_GT(first.blocking_name_hits(), 0);  // the script names B
    // After an undo the index of the revision before is not used.
    ASSERT_TRUE(ed.undo());
    const editor::GroupRef d = vpath(4);  // unit 5
    DeletePreview undone;
    // The exact number is left open; what matters is that something is made again. With the
    // analysis of the edited state, D's unit 5 would look free although the rule names it once
    // more.
    EXPECT_GT(made([&] { undone = describe_delete(ed, std::span(&d, 1)); }), 0u);
    EXPECT_EQ(refs_text(undone.id_references), "unit trigger_rule x1");
    editor::Editor before = make_editor(U8(ed.text()));
    EXPECT_EQ(undone, describe_delete(before, std::span(&d, 1)));
}

// ---------------------------------------------------------------------------
// Renumbering surgery

struct Surgery {
    // The tables live inside the document, so list() returns a reference that is good only while
    // this struct holds the document. Keep the struct in a variable and do not call list() on a
    // temporary.
    std::shared_ptr<const lua::LuaDocument> doc;
    const lua::LuaTable& list() const { return *doc->root().value(U"list")->as<lua::LuaTable>(); }
};
// Wraps the body as the entry list of a root table m, so the patches are tested on a nested list
// with text before and after it.
Surgery surgery(const std::string& body) { return Surgery{lua::parse_document(T("m = {\nlist = " + body + "\n}\n"), "m")}; }

// Applies the patches to the whole document and returns only the list's own text, so the expected
// strings show every space and line break of the list that remains.
std::string removed(const std::string& body, std::set<std::int64_t> keys) {
    const Surgery s = surgery(body);
    const std::vector<lua::Patch> patches = detail::_removal_patches(*s.doc, s.list(), keys, "Unit list");
    const Text out = lua::apply_patches(s.doc->text(), patches).to_text();
    const std::string all = U8(out);
    // Cuts off the fixed text that surgery put around the body: the opening up to the list, and
    // the last 3 characters, a line break, a brace and a line break. A change to the wrapper there
    // has to be repeated here.
    return all.substr(std::string("m = {\nlist = ").size(), all.size() - std::string("m = {\nlist = ").size() - 3);
}

TEST(CrudSurgery, RemovesEntriesAndRenumbersKeysAndEndComments) {
    // Entry 2 goes with its whole line, including the end comment. Entry 3 then gets key 2 and a
    // comment naming 2, while its value stays 3: only the numbering changes, not the content.
    EXPECT_EQ(removed("{\n  [1] = 1, -- end of [1]\n  [2] = 2, -- end of [2]\n  [3] = 3, -- end of [3]\n}", {2}),
              "{\n  [1] = 1, -- end of [1]\n  [2] = 3, -- end of [2]\n}");
    // The same with Windows line ends and tabs. Removal takes the complete line with both line end
    // characters and leaves the indentation of the others alone.
    EXPECT_EQ(removed("{\r\n\t[1] = 1, -- end of [1]\r\n\t[2] = 2, -- end of [2]\r\n}", {1}),
              "{\r\n\t[1] = 2, -- end of [1]\r\n}");
    // A comment that names another key stays.
    EXPECT_EQ(removed("{\n  [1] = 1,\n  [2] = 2, -- end of [7]\n}", {1}), "{\n  [1] = 2, -- end of [7]\n}");
    // Positional entries need no key patch; a shared line loses only the entry.
    EXPECT_EQ(removed("{ 1, 2, 3 }", {1}), "{  2, 3 }");
    // Both entries share one line, so only the text of the second and its comma could go. The
    // spaces on either side of it remain, which is why two stand before the closing brace.
    EXPECT_EQ(removed("{ [1] = 1, [2] = 2 }", {2}), "{ [1] = 1,  }");
    // Keys in text order 3, 1, 2 are renumbered by value.
    EXPECT_EQ(removed("{\n  [3] = 3,\n  [1] = 1,\n  [2] = 2,\n}", {1}), "{\n  [2] = 3,\n  [1] = 2,\n}");
    // A block comment after the entry keeps the line.
    EXPECT_EQ(removed("{\n  [1] = 1, --[[ x ]]\n  [2] = 2,\n}", {1}), "{\n   --[[ x ]]\n  [1] = 2,\n}");
}

TEST(CrudSurgery, RefusesListsThatCannotBeRenumbered) {
    // A purely positional list is accepted above; what is refused is a mix with bracket keys, a
    // named key, a gap such as 1, 2, 4, or an empty list. The text key "2" is not the number 2 in
    // Lua, so it breaks the sequence too.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "Unit list is empty"},
        {"{ [2] = 1, 2 }", "Unit list mixes key styles; its numbering cannot be preserved"},
        {"{ a = 1 }", "Unit list mixes key styles; its numbering cannot be preserved"},
        {"{ [1] = 1, [2] = 2, [4] = 4 }", "Unit list keys are not a dense sequence 1..n"},
        {"{ [1] = 1, [\"2\"] = 2 }", "Unit list keys are not a dense sequence 1..n"},
    };
    // The shape check reports the reason as text, and the patch builder raises the same reason as
    // a refusal. The first lets a preview explain itself, and the second keeps a wrong list from
    // being patched when the check was not asked.
    for (const auto& [body, text] : cases) {
        const Surgery s = surgery(body);
        EXPECT_EQ(detail::_shape_refusal(s.list(), "Unit list"), text) << body;
        EXPECT_EQ(refusal([&] { detail::_removal_patches(*s.doc, s.list(), {1}, "Unit list"); }), text);
    }
}

// ---------------------------------------------------------------------------
// Group deletion

TEST(CrudDelete, DeletesOneGroupRenumberingTheListInOneStep) {
    editor::Editor ed = make_editor(four_groups());
    // Takes a full copy of the text. It serves as the text the preview was made from and later as
    // the expected result of the undo, so it must not follow the editor's changes.
    const Text before = ed.text().to_text();
    const editor::GroupRef group = vpath(2);
    const DeletePreview preview = describe_delete(ed, std::span(&group, 1));
    // Nothing refers to group B by ID or by name, so the deletion is allowed and needs no
    // acknowledgement. That is why false is enough in the apply below.
    EXPECT_TRUE(preview.deletable());
    EXPECT_FALSE(preview.needs_acknowledgement());
    EXPECT_EQ(preview.group_count, 1);
    EXPECT_EQ(preview.unit_count, 2);
    // The last argument is the text the caller based its decision on; an apply refuses when the
    // editor holds another text by then. The return value is the number of groups deleted.
    EXPECT_EQ(delete_groups(ed, std::span(&group, 1), false, before), 1);
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Delete group B"});
    // Groups C and D move to list keys 2 and 3, but keep group IDs 3 and 7 and units 4 and 5.
    // References elsewhere go by ID, so renumbering the list leaves them intact.
    const std::string renumbered = mission(vgroup(1, 1, "A", {1}) + vgroup(2, 3, "C", {4}) + vgroup(3, 7, "D", {5}));
    EXPECT_EQ(U8(ed.text()), renumbered);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

TEST(CrudDelete, GroupsOfTwoCountriesAreOneStep) {
    editor::Editor ed = make_editor(mission(vgroup(1, 1, "A", {1}) + vgroup(2, 2, "B", {2}), "",
                                            vgroup(1, 3, "R", {3}) + vgroup(2, 4, "S", {4})));
    // Both selections have list key 1, in different countries. Each list is renumbered on its own,
    // and a deletion that worked by key alone would confuse them.
    const std::vector<editor::GroupRef> groups{vpath(1), vpath(1, U"red")};
    EXPECT_EQ(delete_groups(ed, groups, false, ed.text()), 2);
    // One history entry for both lists means that a single undo restores both. With more than one
    // group the label gives the number instead of a name.
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Delete 2 groups"});
    std::vector<std::string> names;
    for (const editor::GroupInfo& g : ed.groups()) names.push_back(U8(g.name));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "S"}));
    // B and S stood at key 2 and now stand at key 1 of their own lists, so paths taken before the
    // deletion no longer name the same groups.
    EXPECT_EQ(ed.groups()[0].selector, vpath(1));
    EXPECT_EQ(ed.groups()[1].selector, vpath(1, U"red"));
}

TEST(CrudDelete, TypedReferencesBlockAndNameReferencesNeedAcknowledgement) {
    // The rule names unit 7 by number, and the script names the group Dagger by text. The two
    // kinds are treated differently: an ID reference blocks outright, while a name only asks for
    // consent.
    const std::string rule = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                             "\"c_unit_alive\", [\"unit\"] = 7 } }, [\"actions\"] = { [1] = { [\"predicate\"] = "
                             "\"a_do_script\", [\"text\"] = \"trigger.action.x(Group.getByName('Dagger'))\" } } } },\n";
    // Group Dagger has groupId 7 and unit 5; group C holds unit 7.
    editor::Editor ed = make_editor(
        mission(vgroup(1, 1, "A", {1}) + vgroup(2, 2, "B", {2, 3}) + vgroup(3, 3, "C", {7, 8}) + vgroup(4, 7, "Dagger", {5}),
                rule));
    const Text text = ed.text().to_text();
    // The rule's unit 7 blocks removing unit 7 from C...
    const std::int64_t first = 1;
    // Unit 7 is the first unit of group C, selected here by its key 1. Acknowledgement is given
    // and does not help, since a typed reference would be left pointing at a unit that is gone.
    EXPECT_EQ(refusal([&] { remove_units(ed, vpath(3), std::span(&first, 1), true, text); }),
              "Delete refused: typed ID references to the selected entries remain (trigger_rule x1). Triggers, "
              "tasks and other fields are never edited automatically.");
    // ... but not deleting group Dagger (groupId 7), whose name a script holds.
    const editor::GroupRef d = vpath(4);
    // Dagger's group ID is 7, the same number as the unit in the rule. The deletion stays possible
    // because the rule's field names units only.
    const DeletePreview preview = describe_delete(ed, std::span(&d, 1));
    EXPECT_TRUE(preview.deletable());
    EXPECT_TRUE(preview.needs_acknowledgement());
    EXPECT_EQ(preview.blocking_name_hits(), 1);
    // The refusal counts hits by the kind of place, here one script. Without acknowledgement
    // nothing is changed, which the comparison of the text after it confirms.
    EXPECT_EQ(refusal([&] { delete_groups(ed, std::span(&d, 1), false, text); }),
              "Delete refused: the name occurs outside its declaration (trigger_script: 1). Pass "
              "acknowledge_references=True to delete and leave those references unchanged.");
    EXPECT_EQ(ed.text(), text);
    EXPECT_EQ(delete_groups(ed, std::span(&d, 1), true, text), 1);
    // The label records that references were left behind, so the history still shows that the user
    // agreed to it.
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Delete group Dagger (name and script references left unchanged)"});
    // The script still holds the name after the deletion. Acknowledging means leaving such
    // references as they are, not rewriting them.
    EXPECT_NE(U8(ed.text()).find("Group.getByName('Dagger')"), std::string::npos);
    // The old text is passed again after the deletion. List key 4 no longer exists either, but the
    // stale text is what gets reported, so that check comes before the selection is looked at.
    EXPECT_EQ(refusal([&] { delete_groups(ed, std::span(&d, 1), true, text); }),
              "Stale plan: the mission text changed since the preview was prepared");
}

TEST(CrudDelete, ReferencesFromInsideTheRemovedScopeDoNotCount) {
    // The route of group B names unit 3, which is B's own second unit. The same reference lies
    // inside the removed part in one case and outside it in the other.
    const std::string own_task = "                                [\"route\"] = { [\"points\"] = { [1] = { [\"task\"] = "
                                 "{ [\"params\"] = { [\"unitId\"] = 3 } } } } },\n";
    editor::Editor ed = make_editor(mission(vgroup(1, 1, "A", {1}) + vgroup(2, 2, "B", {2, 3}, own_task)));
    const editor::GroupRef b = vpath(2);
    // Deleting all of B removes the route together with the unit it names, so no dangling
    // reference can remain and the deletion is free.
    EXPECT_TRUE(describe_delete(ed, std::span(&b, 1)).deletable());
    const std::int64_t second = 2;
    // Removing only the second unit keeps the group and its route, which would then name a unit
    // that no longer exists. The reference therefore counts.
    EXPECT_EQ(refs_text(describe_remove_units(ed, b, std::span(&second, 1)).id_references), "unit task x1");
}

TEST(CrudDelete, PlainBriefingMentionIsInformational) {
    editor::Editor ed = make_editor(four_groups("    [\"descriptionText\"] = \"Protect Convoy B at dawn\",\n"));
    const editor::GroupRef b = vpath(2);
    const DeletePreview preview = describe_delete(ed, std::span(&b, 1));
    // The mention is reported to the user but does not ask for consent, because briefing text is
    // prose and not something that looks up the group. The plain label without a remark shows the
    // same.
    EXPECT_FALSE(preview.name_references.empty());
    EXPECT_FALSE(preview.needs_acknowledgement());
    EXPECT_EQ(delete_groups(ed, std::span(&b, 1), false, ed.text()), 1);
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Delete group B"});
}

TEST(CrudDelete, LocalizedNamesAreScannedUnderEveryText) {
    // One dictionary key has a different text in each language, and the script uses only the
    // Russian one. A search under the default text alone would miss it.
    const std::string dict_en = "dictionary = { [\"DictKey_G\"] = \"Convoy\" }\n";
    const std::string dict_ru = "dictionary = { [\"DictKey_G\"] = \"Kolonna\" }\n";
    const std::string script = "    [\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = "
                               "\"a_do_script\", [\"text\"] = \"x('Kolonna')\" } } } },\n";
    const editor::Editor ed =
        make_editor(mission(vgroup(1, 1, "A", {1}) + vgroup(2, 2, "DictKey_G", {2}) + vgroup(3, 3, "DictKey_H", {3}),
                            script),
                    {{"l10n/DEFAULT/dictionary", dict_en}, {"l10n/RU/dictionary", dict_ru}});
    const editor::GroupRef g = vpath(2);
    // The stored group name is a dictionary key, so what has to be searched for is its texts. The
    // preview collects them from both dictionaries.
    const DeletePreview preview = describe_delete(ed, std::span(&g, 1));
    // The unit name DictKey_G-1 has no text; the group's key has two, one
    // of which a script holds.
    EXPECT_EQ(preview.unresolved_names, 1);
    EXPECT_TRUE(std::any_of(preview.name_references.begin(), preview.name_references.end(), [](const auto& r) {
        return r.kind == name_refs::ReferenceKind::trigger_script;
    }));
    const editor::GroupRef h = vpath(3);
    // Neither the group name DictKey_H nor its unit's name DictKey_H-1 has an entry, so both stay
    // unresolved, which makes 2.
    EXPECT_EQ(describe_delete(ed, std::span(&h, 1)).unresolved_names, 2);
    // No script mentions this group, but its displayed name is unknown, so the search cannot show
    // that it is unused. Unresolved names alone are enough to require acknowledgement.
    EXPECT_TRUE(describe_delete(ed, std::span(&h, 1)).needs_acknowledgement());
}

// ---------------------------------------------------------------------------
// Zones

std::string zones_mission(const std::string& extra_zone = "", const std::string& more = "") {
    // The zones stand at keys 1 to 3 with IDs 1, 3 and 4, so for the second and third zone key and
    // ID differ. These IDs are also in use by groups and units of four_groups. extra_zone is added
    // to the second zone only, and more becomes further root entries.
    return four_groups("    [\"triggers\"] = { [\"zones\"] = {\n"
                       "        [1] = { [\"zoneId\"] = 1, [\"name\"] = \"Z1\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 100 },\n"
                       "        [2] = { [\"zoneId\"] = 3, [\"name\"] = \"Z3\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 100" +
                       extra_zone + " },\n        [3] = { [\"zoneId\"] = 4, [\"name\"] = \"Z4\", [\"x\"] = 0, [\"y\"] = 0, "
                       "[\"radius\"] = 100 },\n    } },\n" + more);
}

TEST(CrudZones, ZoneReferencesBlockButGroupAndUnitIdsDoNot) {
    const ZoneRef z3 = zones::Selector{U"triggers", U"zones", 2};
    // Group B has groupId 2 and units 2 and 3; the zone's ID is 3.
    editor::Editor free_ed = make_editor(zones_mission());
    // Group C has ID 3 and group B holds a unit 3, but neither is a zone, so the deletion stays
    // free. IDs are separate for each kind of object.
    const DeletePreview free = describe_delete_zones(free_ed, std::span(&z3, 1));
    EXPECT_TRUE(free.deletable());
    EXPECT_EQ(free.zone_count, 1);
    EXPECT_EQ(delete_zones(free_ed, std::span(&z3, 1), false, free_ed.text()), 1);
    EXPECT_EQ(free_ed.history(), std::vector<std::string>{"Delete trigger zone Z3"});
    // Z4 stood at key 3 and is found at key 2 afterwards: zones are renumbered just as groups are.
    EXPECT_EQ(free_ed.document()->source(free_ed.document()->lookup({U"triggers", U"zones", 2, U"name"})), U"\"Z4\"");

    const std::string rule = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                             "\"c_unit_in_zone\", [\"zone\"] = 3 } } } },\n";
    editor::Editor ed = make_editor(zones_mission("", rule));
    // The zone field of a rule is a typed reference, so it blocks the zone in the same way as a
    // unit field blocks a unit, even with acknowledgement.
    EXPECT_EQ(refusal([&] { delete_zones(ed, std::span(&z3, 1), true, ed.text()); }),
              "Delete refused: typed ID references to the selected entries remain (trigger_rule x1). Triggers, "
              "tasks and other fields are never edited automatically.");
    const std::string task = "    [\"tasks\"] = { [1] = { [\"params\"] = { [\"zoneId\"] = 3 } } },\n";
    editor::Editor tasked = make_editor(zones_mission("", task));
    // A zoneId in a task's parameters counts too, under its own location, so the refusal can tell
    // the user where to look.
    EXPECT_EQ(refs_text(describe_delete_zones(tasked, std::span(&z3, 1)).id_references), "zone task x1");

    // After the first deletion the list holds Z1 and Z4 at keys 1 and 2, and both are deleted
    // here. A zone list may thus lose its last entry, unlike a group's unit list.
    EXPECT_EQ(delete_zones(free_ed, std::vector<ZoneRef>{zones::Selector{U"triggers", U"zones", 1},
                                                         zones::Selector{U"triggers", U"zones", 2}},
                           false, free_ed.text()),
              2);
    EXPECT_EQ(free_ed.history().back(), "Delete 2 trigger zones");
}

TEST(CrudZones, AnalysisMadeAheadServesTheZoneDeletionToo) {
    const ZoneRef z3 = zones::Selector{U"triggers", U"zones", 2};
    const std::vector<editor::GroupRef> all = {vpath(1), vpath(2)};
    const auto made = [](const auto& request) {
        const std::uint64_t before = detail::deletion_analyses_made();
        request();
        return detail::deletion_analyses_made() - before;
    };
    // A stop asked before it starts: nothing is made and the previews make
    // their own.
    {
        const editor::Editor ed = make_editor(zones_mission());
        // The request to stop is made before the work begins, so the result does not depend on
        // timing. Stopping early must leave nothing half made that a later preview would take for
        // complete.
        std::stop_source stop;
        stop.request_stop();
        EXPECT_EQ(made([&] { prepare_delete(ed, stop.get_token(), true); }), 0u);
        EXPECT_GT(made([&] { (void)describe_delete_zones(ed, std::span(&z3, 1)); }), 0u);
    }
    // Made ahead with the zones: the reference index, the compiled
    // references and both name indexes; neither preview makes anything.
    const editor::Editor ed = make_editor(zones_mission());
    // The last argument asks for the zone names as well, which makes four analyses instead of the
    // three made for groups alone.
    EXPECT_EQ(made([&] { prepare_delete(ed, {}, true); }), 4u);
    DeletePreview zone;
    DeletePreview groups;
    // Zone and group previews are asked one after the other on the same state. The zone request
    // neither uses up nor replaces what the group request needs.
    EXPECT_EQ(made([&] { zone = describe_delete_zones(ed, std::span(&z3, 1)); }), 0u);
    EXPECT_EQ(made([&] { groups = describe_delete(ed, all); }), 0u);
    // A fresh editor on the same text gives the answers without any prepared analysis, and both
    // previews must be equal to it.
    const editor::Editor same = make_editor(U8(ed.text()));
    EXPECT_EQ(zone, describe_delete_zones(same, std::span(&z3, 1)));
    EXPECT_EQ(groups, describe_delete(same, all));
}

TEST(CrudZones, StructuralRefusals) {
    // Zone 2 is itself tied to unit 1 by its linkUnit. The refusal comes from the zone's own
    // structure and not from a reference to it, so no other part of the mission is involved.
    editor::Editor linked = make_editor(zones_mission(", [\"linkUnit\"] = 1"));
    const ZoneRef z3 = zones::Selector{U"triggers", U"zones", 2};
    const DeletePreview preview = describe_delete_zones(linked, std::span(&z3, 1));
    ASSERT_EQ(preview.refusals.size(), 1u);
    EXPECT_EQ(preview.refusals[0], zones::LINKED_REASON);
    // The apply gives the same reason as the preview and acknowledgement does not lift it, so a
    // caller that skips the preview gets no further.
    EXPECT_EQ(refusal([&] { delete_zones(linked, std::span(&z3, 1), true, linked.text()); }), zones::LINKED_REASON);
    // The mission has no triggers table at all. The lookup has to end in a refusal here, just as
    // it does for a single zone that is gone.
    const editor::Editor no_zones = make_editor(four_groups());
    EXPECT_EQ(describe_delete_zones(no_zones, std::span(&z3, 1)).refusals,
              std::vector<std::string>{"Selected zone no longer exists"});
    // An index beyond 64 bits names no zone either.
    const ZoneRef beyond = zones::Selector{U"triggers", U"zones", 1e19};
    // The index 1e19 lies above the largest signed 64-bit integer, about 9.22e18. Converting such
    // a double to that type is undefined in C++, so the value must be turned away before any
    // conversion.
    const editor::Editor with_zones = make_editor(zones_mission());
    EXPECT_EQ(describe_delete_zones(with_zones, std::span(&beyond, 1)).refusals,
              std::vector<std::string>{"Selected zone no longer exists"});
    // An empty selection is a mistake of the caller and is raised at once, while a zone that has
    // vanished is returned in the preview's refusals.
    EXPECT_EQ(refusal([&] { describe_delete_zones(no_zones, std::span<const ZoneRef>()); }),
              "Select at least one trigger zone");
}

// ---------------------------------------------------------------------------
// Unit removal and addition

TEST(CrudUnits, RemovesDistinctKeysAndRefusesMissingOnes) {
    editor::Editor ed = make_editor(mission(vgroup(1, 1, "A", {1, 2, 3, 4})));
    // Key 3 is given twice and out of order, and two units are removed. Duplicates count once, in
    // the result as well as in the label.
    const std::vector<std::int64_t> keys{3, 1, 3};
    EXPECT_EQ(remove_units(ed, vpath(1), keys, false, ed.text()), 2);
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Remove 2 unit(s) from A"});
    const auto* units = ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"units"})
                            ->as<lua::LuaTable>();
    ASSERT_EQ(units->size(), 2u);
    // Units 2 and 4 are left and now have keys 1 and 2. Their unit IDs stay, as references to them
    // go by ID.
    EXPECT_EQ(ed.document()->source(units->value(1)->as<lua::LuaTable>()->value(U"unitId")), U"2");
    EXPECT_EQ(ed.document()->source(units->value(2)->as<lua::LuaTable>()->value(U"unitId")), U"4");

    // Keys start at 1, so 0 names no unit. One such key refuses the request instead of being
    // skipped.
    const std::vector<std::int64_t> bad{0};
    EXPECT_EQ(refusal([&] { remove_units(ed, vpath(1), bad, false, ed.text()); }), "Unit is missing or not a table");
    // These are the keys after the removal above and cover both units that remain. A group without
    // units is not allowed, so the request is refused as a whole.
    const std::vector<std::int64_t> all{1, 2};
    EXPECT_EQ(refusal([&] { remove_units(ed, vpath(1), all, false, ed.text()); }),
              "Every unit cannot be removed; a group needs at least one unit");
    EXPECT_EQ(refusal([&] { remove_units(ed, vpath(1), std::span<const std::int64_t>(), false, ed.text()); }),
              "Select at least one unit");
}

// The first unit stood at the group's position: its removal puts the
// position (and route point 1 when it stood there too) on the new first unit
// in the same step, so the group can still be moved. Where point 1 cannot
// follow, a group the move rules accept is refused with the one cause, and
// any other group loses the unit and keeps its position and route.
TEST(CrudUnits, RemovingTheFirstUnitKeepsTheGroupMovable) {
    // Point 1's time is locked; point 2 stores no time unless a case gives one.
    auto route = [](const std::string& first, const std::string& second, const std::string& route_extra,
                    const std::string& action = "Off Road") {
        // The shared fields go into both points, so the action, off road or on road, applies to
        // the whole route. That choice decides whether the move rules accept the group in the
        // first place.
        const std::string common = ", [\"alt\"] = 0, [\"type\"] = \"Turning Point\", [\"action\"] = \"" + action + "\"";
        return "                                [\"route\"] = { " + route_extra + "[\"points\"] = {\n"
               "                                    [1] = { " + first + common +
               ", [\"speed\"] = 5, [\"speed_locked\"] = true, [\"ETA\"] = 0, [\"ETA_locked\"] = true },\n"
               "                                    [2] = { [\"x\"] = 500, [\"y\"] = 600" + common + ", " + second +
               " },\n"
               "                                } },\n";
    };
    // Point 1 at exactly the group's coordinates counts as standing with the group and has to
    // follow it. The case with x 300 shows a point that does not.
    const std::string at_group = "[\"x\"] = 100, [\"y\"] = 200";
    const std::string untimed = "[\"speed\"] = 5, [\"speed_locked\"] = true";
    // 565.69 m at 5 m/s from point 1 is 113.14 s, not 80.
    const std::string stale = untimed + ", [\"ETA\"] = 80, [\"ETA_locked\"] = false";
    // A locked time with the unlocked speed the rule rounds to, 7 m/s, before
    // and after the move.
    const std::string locked = "[\"speed\"] = 7, [\"speed_locked\"] = false, [\"ETA\"] = 80, [\"ETA_locked\"] = true";
    // Spans with content are stored geometry that a moved point 1 would no longer match, so they
    // stop it from following. An empty spans table has nothing to keep in step and is accepted.
    const std::string drawn = "[\"spans\"] = { [1] = { [1] = { [\"x\"] = 1, [\"y\"] = 2 } } }, ";
    // moves_group and moves_point are separate because the group can take a new position while its
    // point 1 stays. movable_after asks the move rules again once the unit is gone.
    struct Case {
        const char* name;
        std::string extra;                // the group's extra fields
        std::vector<std::int64_t> keys;  // removed
        std::string refusal;              // empty: removed
        bool moves_group;
        bool moves_point;
        std::string group_x;              // after the removal
        std::string point_x;              // route point 1 after the removal, when there is a route
        bool movable_after;               // a translation is accepted after the removal
    };
    const std::string cannot_follow =
        "The first unit cannot be removed: route point 1 stands at the group position and cannot follow the next "
        "unit ";
    // In the case of the locked time, the leg grows from 565.69 m to about 572.8 m, as its start
    // moves from x 100 to 90. Over 80 s that gives 7.07 and then 7.16 m/s, both rounding to the
    // stored 7, so point 1 can follow without any rewriting.
    const std::vector<Case> cases = {
        {"no route", "", {1}, "", true, false, "90", "", true},
        {"first two units", "", {2, 1}, "", true, false, "90", "", true},
        {"a later unit", "", {2}, "", false, false, "100", "", true},
        {"point 1 follows", route(at_group, untimed, ""), {1}, "", true, true, "90", "90", true},
        {"point 1 elsewhere", route("[\"x\"] = 300, [\"y\"] = 200", untimed, ""), {1}, "", true, false, "90", "300",
         false},
        {"empty spans", route(at_group, untimed, "[\"spans\"] = {}, "), {1}, "", true, true, "90", "90", true},
        {"drawn spans", route(at_group, untimed, drawn), {1}, cannot_follow + "(drawn route spans)", false, false, "",
         "", false},
        {"a stale stored time", route(at_group, stale, ""), {1},
         cannot_follow + "(stored route times that cannot be recomputed: the stored times do not follow the ETA rule "
                         "[eta_mismatch])",
         false, false, "", "", false},
        {"a locked time the rule keeps", route(at_group, locked, ""), {1}, "", true, true, "90", "90", true},
        // Groups the move rules refuse anyway: the unit goes, nothing follows.
        {"linked start", route(at_group + ", [\"linkUnit\"] = 5", untimed, ""), {1}, "", false, false, "100", "100",
         false},
        {"drawn spans on road", route(at_group, untimed, drawn, "On Road"), {1}, "", false, false, "100", "100",
         false},
        {"a stale time on road", route(at_group, stale, "", "On Road"), {1}, "", false, false, "100", "100", false},
        {"a road point follows", route(at_group, untimed, "", "On Road"), {1}, "", true, true, "90", "90", false},
    };
    // The group is the only one in its list and keeps key 1 throughout, so the path is good before
    // and after the removal.
    const editor::Selector path{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three units are needed: one case removes the first two, and at least one has to remain.
        // Units 2 and 3 both stand at x 90, so the new position is the same in either case.
        editor::Editor ed = make_editor(mission(vgroup(1, 1, "A", {1, 2, 3}, c.extra)));
        const std::string before = U8(ed.text());
        const DeletePreview preview = describe_remove_units(ed, vpath(1), c.keys);
        EXPECT_EQ(preview.moves_group_position, c.moves_group);
        EXPECT_EQ(preview.moves_first_point, c.moves_point);
        // Point 1 either stays, or follows without any stored value needing a change, so the
        // preview announces no rewriting in these cases, not even in the refused ones.
        EXPECT_EQ(preview.rewritten_times + preview.rewritten_speeds, 0);
        if (!c.refusal.empty()) {
            EXPECT_EQ(preview.refusals, std::vector<std::string>{c.refusal});
            // The apply must give the word for word reason of the preview, and leave the text as
            // it was.
            EXPECT_EQ(refusal([&] { remove_units(ed, vpath(1), c.keys, false, ed.text()); }), c.refusal);
            EXPECT_EQ(U8(ed.text()), before);
            continue;
        }
        EXPECT_TRUE(preview.refusals.empty());
        // Returns the number of units removed, without counting the new position of the group or
        // of its point, which belong to the same step.
        ASSERT_EQ(remove_units(ed, vpath(1), c.keys, false, ed.text()), static_cast<std::int64_t>(c.keys.size()));
        EXPECT_EQ(ed.history().size(), 1u);
        const lua::LuaDocument& doc = *ed.document();
        EXPECT_EQ(text::u8(doc.source(doc.lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"x"}))),
                  c.group_x);
        if (!c.point_x.empty()) {
            EXPECT_EQ(text::u8(doc.source(doc.lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1,
                                                      U"route", U"points", 1, U"x"}))),
                      c.point_x);
        }
        // The group still moves where it should, and one undo gives back the
        // exact text.
        const std::vector<editor::GroupRef> group{path};
        // Asks the move rules themselves whether the group can still be translated. The result has
        // to match the case, including groups that could not be moved before and still cannot.
        const spatial::TransformSummary summary = spatial::describe_transform(ed, group);
        EXPECT_EQ(summary.translatable(), c.movable_after)
            << (summary.translate_reasons().empty() ? std::string() : summary.translate_reasons().front());
        ed.undo();
        EXPECT_EQ(U8(ed.text()), before);
    }
}

// Route point 1 follows a unit 1,000 m away: the first leg grows from 1,000 m
// to 2,000 m at 10 m/s. The times and speeds that leg decides are written
// again by the ETA rule in the same step, and the preview says how many;
// where the rule cannot give them, the removal is refused and says why.
TEST(CrudUnits, RemovingTheFirstUnitRewritesTheTimesPointOneDecides) {
    // The route runs from (0, 0) over (1000, 0) to (1000, 1000) at 10 m/s, so each leg takes 100 s
    // and times such as 3600, 3700 and 3800 agree with it. The second unit stands at (-1000, 0),
    // which makes the first leg 2,000 m, or 200 s, once it leads.
    auto group = [](const std::string& start_time, const std::string& p1, const std::string& p2,
                    const std::string& p3) {
        const auto point = [](int k, const std::string& x, const std::string& y, const std::string& timing) {
            return "                                    [" + std::to_string(k) + "] = { [\"x\"] = " + x +
                   ", [\"y\"] = " + y + ", [\"alt\"] = 0, [\"type\"] = \"Turning Point\", [\"action\"] = \"Off "
                   "Road\", [\"speed\"] = 10, " + timing + " },\n";
        };
        return "                            [1] = {\n"
               "                                [\"groupId\"] = 1, [\"name\"] = \"A\", [\"x\"] = 0, [\"y\"] = 0,\n"
               "                                [\"start_time\"] = " + start_time + ",\n"
               "                                [\"units\"] = {\n"
               "                                    [1] = { [\"unitId\"] = 1, [\"name\"] = \"A-1\", [\"type\"] = "
               "\"M-1\", [\"x\"] = 0, [\"y\"] = 0, [\"heading\"] = 0 },\n"
               "                                    [2] = { [\"unitId\"] = 2, [\"name\"] = \"A-2\", [\"type\"] = "
               "\"M-1\", [\"x\"] = -1000, [\"y\"] = 0, [\"heading\"] = 0 },\n"
               "                                },\n"
               "                                [\"route\"] = { [\"points\"] = {\n" +
               point(1, "0", "0", p1) + point(2, "1000", "0", p2) + point(3, "1000", "1000", p3) +
               "                                } },\n"
               "                            },\n";
    };
    // Builds the timing fields of one point. Either the time or the speed can be locked, and what
    // is locked must survive the removal, so the cases differ mainly in these two flags.
    auto eta = [](const std::string& value, bool locked, bool speed_locked = true) {
        return std::string("[\"speed_locked\"] = ") + (speed_locked ? "true" : "false") + ", [\"ETA\"] = " + value +
               ", [\"ETA_locked\"] = " + (locked ? "true" : "false");
    };
    const std::string cannot_follow =
        "The first unit cannot be removed: route point 1 stands at the group position and cannot follow the next "
        "unit (stored route times that cannot be recomputed: ";
    // rewritten counts the stored times alone. A change of start_time is checked by its own field
    // and not counted, and a changed speed is derived from speed2.
    struct Case {
        const char* name;
        std::string group;
        std::string refusal;                   // empty: removed
        std::vector<std::string> etas;         // points 1 to 3 after the removal
        std::string start_time;                // after the removal
        std::int64_t rewritten;
        std::string speed2 = "10";             // point 2's speed after the removal
    };
    // With point 2 locked at 3700 and a first leg of 200 s, an unlocked start has to move back to
    // 3500, and start_time goes with it. In the case that begins at 50, the same sum is 150 - 200
    // = -50, before the mission start, so it refuses. The stale case stores 3650 where the old leg
    // gives 3700, so its times cannot be trusted as a base.
    const std::vector<Case> cases = {
        {"later times follow the longer leg",
         group("3600", eta("3600", true), eta("3700", false), eta("3800", false)), "", {"3600", "3800", "3900"},
         "3600", 2},
        // Point 2's unlocked speed, 1,000 m in 100 s, becomes 2,000 m in 100 s.
        {"a locked time keeps the times after it and sets the speed before it",
         group("3600", eta("3600", true), eta("3700", true, false), eta("3800", false)), "", {"3600", "3700", "3800"},
         "3600", 0, "20"},
        {"an unlocked start moves earlier with its start time",
         group("3600", eta("3600", false), eta("3700", true), eta("3800", false)), "", {"3500", "3700", "3800"},
         "3500", 1},
        {"without a locked time nothing is derived",
         group("3600", eta("3600", false), eta("3700", false), eta("3800", false)), "", {"3600", "3700", "3800"},
         "3600", 0},
        {"a stale time refuses", group("3600", eta("3600", true), eta("3650", false), eta("3750", false)),
         cannot_follow + "the stored times do not follow the ETA rule [eta_mismatch])", {}, "", 0},
        {"a start time that is not point 1's time refuses",
         group("0", eta("3600", false), eta("3700", true), eta("3800", false)),
         cannot_follow + "Group start_time does not equal the first point ETA)", {}, "", 0},
        {"a start before the mission start refuses",
         group("50", eta("50", false), eta("150", true), eta("250", false)),
         cannot_follow + "a recomputed time would fall before the mission start)", {}, "", 0},
        {"a route point without a time refuses",
         group("3600", eta("3600", true), eta("3700", false), "[\"speed_locked\"] = true, [\"ETA_locked\"] = false"),
         cannot_follow + "point 3 has no ETA field; no timing to verify [no_eta_field])", {}, "", 0},
    };
    const editor::Selector path{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1};
    // Returns the value as it is written in the file and not as a number, so 3500 written as
    // 3500.0 would fail. The path is extended by the given tail, starting at the group.
    const auto literal = [&](const editor::Editor& ed, std::vector<lua::LuaKey> tail) {
        std::vector<lua::LuaKey> at(path.begin(), path.end());
        at.insert(at.end(), tail.begin(), tail.end());
        return text::u8(ed.document()->source(ed.document()->lookup(at)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(mission(c.group));
        const std::string before = U8(ed.text());
        const std::int64_t first = 1;
        const DeletePreview preview = describe_remove_units(ed, path, std::span(&first, 1));
        if (!c.refusal.empty()) {
            EXPECT_EQ(preview.refusals, std::vector<std::string>{c.refusal});
            // A refused preview must not announce a move that will not take place.
            EXPECT_FALSE(preview.moves_first_point);
            EXPECT_EQ(refusal([&] { remove_units(ed, path, std::span(&first, 1), false, ed.text()); }), c.refusal);
            EXPECT_EQ(U8(ed.text()), before);
            continue;
        }
        ASSERT_EQ(preview.refusals, std::vector<std::string>{});
        EXPECT_TRUE(preview.moves_first_point);
        EXPECT_EQ(preview.rewritten_times, c.rewritten);
        // Only point 2's speed can change in these cases, so the number of rewritten speeds is 1
        // when the expected speed differs from the stored 10, and 0 otherwise.
        const std::int64_t speeds = c.speed2 == "10" ? 0 : 1;
        EXPECT_EQ(preview.rewritten_speeds, speeds);
        std::vector<std::string> lines = {
            "先頭のユニットを削除するため、グループの位置と経路点 1 を次のユニットの位置に移します（同じ履歴）。"};
        // The second line is shown only when something is rewritten. The case without a locked
        // time moves point 1 but gets the first line alone.
        if (c.rewritten + speeds > 0) {
            lines.push_back("経路点 1 が移るため、保存済みの時刻（ETA）" + std::to_string(c.rewritten) + " 件と速度 " +
                            std::to_string(speeds) + " 件を ETA の規則で計算し直して書き換えます（同じ履歴）。");
        }
        EXPECT_EQ(flow_dialog::follow_lines(preview), lines);
        ASSERT_EQ(remove_units(ed, path, std::span(&first, 1), false, ed.text()), 1);
        EXPECT_EQ(ed.history().size(), 1u);
        // Point 1 has taken the position of the second unit, which is what made the first leg
        // longer.
        EXPECT_EQ(literal(ed, {U"route", U"points", 1, U"x"}), "-1000");
        for (std::int64_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(literal(ed, {U"route", U"points", k, U"ETA"}), c.etas[static_cast<std::size_t>(k - 1)]) << k;
        }
        EXPECT_EQ(literal(ed, {U"start_time"}), c.start_time);
        EXPECT_EQ(literal(ed, {U"route", U"points", 2, U"speed"}), c.speed2);
        // One undo restores position, route point, times, speed and the unit together, down to the
        // last byte, because all of them were written as one step.
        ed.undo();
        EXPECT_EQ(U8(ed.text()), before);
    }
}

TEST(CrudUnits, AddsCopiesOfTheLastUnitAlongTheDiagonal) {
    for (const bool crlf : {false, true}) {
        std::string text = mission(vgroup(1, 1, "A", {10, 11, 12}) + vgroup(2, 2, "B", {40}));
        // The units are named U-1 to U-3, so A-1 and A-2 are free.
        for (std::size_t at; (at = text.find("\"A-")) != std::string::npos;) text.replace(at, 3, "\"U-");
        // Puts a carriage return before each line feed, so the second round has Windows line ends
        // throughout and the new lines have to use them too.
        if (crlf) {
            std::string out;
            for (char c : text) {
                if (c == '\n') out += '\r';
                out += c;
            }
            text = out;
        }
        editor::Editor ed = make_editor(text);
        const UnitAddPreview preview = describe_add_units(ed, vpath(1));
        EXPECT_TRUE(preview.eligible) << preview.reason;
        EXPECT_EQ(preview.unit_count, 3);
        // Returns the keys of the new units in the group's list, not their unit IDs.
        EXPECT_EQ(add_units(ed, vpath(1), 2, ed.text()), (std::vector<std::int64_t>{4, 5}));
        EXPECT_EQ(ed.history(), std::vector<std::string>{"Add 2 unit(s) to A"});
        const std::string eol = crlf ? "\r\n" : "\n";
        // The new ID is 41 because the highest unit ID in the mission is 40, in group B, and not
        // 12, the highest in this group. The position counts from the first unit at (100, 200), 40
        // m back and 40 m aside for each place: three places give (-20, 320) and four give (-60,
        // 360). The other fields come from the last unit.
        const std::string unit4 = "[4] = { [\"unitId\"] = 41, [\"name\"] = \"A-1\", [\"type\"] = \"M-1\", [\"x\"] = -20, "
                                  "[\"y\"] = 320, [\"heading\"] = 0, [\"skill\"] = \"Average\" },";
        const std::string unit5 = "[5] = { [\"unitId\"] = 42, [\"name\"] = \"A-2\", [\"type\"] = \"M-1\", [\"x\"] = -60, "
                                  "[\"y\"] = 360, [\"heading\"] = 0, [\"skill\"] = \"Average\" },";
        const std::string now = U8(ed.text());
        // The new units go in right before the closing brace of the list. The indentation that
        // stood before the brace is left behind on a line of its own, and the new lines end in the
        // same way as the rest of the file.
        EXPECT_NE(now.find("-- end of [3]" + eol + "                                " + eol + unit4 + eol + unit5 + eol +
                           "}," + eol),
                  std::string::npos)
            << now;
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(U8(ed.text()), text);
    }
}

TEST(CrudUnits, NewNamesSkipTakenOnes) {
    // Group "B" holds unit names B-1 and B-2 only through other groups' units.
    editor::Editor ed = make_editor(mission(vgroup(1, 1, "B", {1}) + vgroup(2, 2, "X", {2})));
    // B-1 is the name of the unit that is already in the group, so numbering continues with the
    // first free name, B-2, and then B-3.
    EXPECT_EQ(add_units(ed, vpath(1), 2, ed.text()), (std::vector<std::int64_t>{2, 3}));
    const auto* units = ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"units"})
                            ->as<lua::LuaTable>();
    EXPECT_EQ(ed.document()->source(units->value(2)->as<lua::LuaTable>()->value(U"name")), U"\"B-2\"");
    EXPECT_EQ(ed.document()->source(units->value(3)->as<lua::LuaTable>()->value(U"name")), U"\"B-3\"");
}

TEST(CrudUnits, AdditionRefusals) {
    // Units 1 to 5 are in use, so the next unit would get ID 6. The rule already names 6, and a
    // new unit with that ID would silently become what the rule refers to.
    const std::string referenced = "    [\"trigrules\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                                   "\"c_unit_alive\", [\"unit\"] = 6 } } } },\n";
    editor::Editor ed = make_editor(four_groups(referenced));
    const Text text = ed.text().to_text();
    EXPECT_EQ(refusal([&] { add_units(ed, vpath(1), 1, text); }),
              "Add refused: an existing reference already names a unit ID that a new unit would take, or ID "
              "references could not be checked");
    // The bounds 1 and 16 are tested from just outside. The number is refused on its own account,
    // although this mission would be refused for its rule as well.
    for (std::int64_t count : {0, 17}) {
        EXPECT_EQ(refusal([&] { add_units(ed, vpath(1), count, text); }), "Add between 1 and 16 units at a time");
    }
    // A text that differs from the editor's is refused as stale, and here too that reason is the
    // one given instead of the rule's reference.
    EXPECT_EQ(refusal([&] { add_units(ed, vpath(1), 1, U"other"); }),
              "Stale plan: the mission text changed since the preview was prepared");
    EXPECT_EQ(ed.text(), text);

    struct Case {
        const char* name;
        std::string mission;
        std::string reason;
    };
    // Cuts the 6 characters of the first unit's bracket key, so the unit becomes a positional
    // entry. Both calls of mission give the same text, so the place found in one is right for the
    // other.
    const std::string positional = mission(vgroup(1, 1, "A", {1})).replace(
        mission(vgroup(1, 1, "A", {1})).find("[1] = { [\"unitId\"]"), 6, "");
    // The two heliport cases differ only in the value. In Lua 0 counts as true and false does not,
    // so a field holding 0 is treated as set and blocks the copy, while one holding false leaves
    // the unit free to copy.
    const Case cases[] = {
        {"positional units", positional, "The unit list is not a dense bracket-keyed array"},
        {"a localized name", mission(vgroup(1, 1, "DictKey_A", {1})), "Localized group names require coordinated dictionary editing"},
        {"a heliport field holding 0", mission(vgroup(1, 1, "A", {1}, "", ", [\"heliport_modulation\"] = 0")),
         "The last unit has link, datalink or airfield fields that cannot be copied safely"},
        {"an ID field", mission(vgroup(1, 1, "A", {1}, "", ", [\"params\"] = { [\"groupId\"] = 3 }")),
         "The last unit carries ID references that cannot be copied safely"},
        {"a script field", mission(vgroup(1, 1, "A", {1}, "", ", [\"onScript\"] = \"x\"")),
         "The last unit carries script fields that cannot be copied safely"},
        {"a heliport field holding false", mission(vgroup(1, 1, "A", {1}, "", ", [\"heliport_modulation\"] = false")), ""},
    };
    for (const Case& c : cases) {
        const editor::Editor e = make_editor(c.mission);
        // An empty reason means that units can be added; any other text is the cause shown to the
        // user.
        EXPECT_EQ(describe_add_units(e, vpath(1)).reason, c.reason) << c.name;
    }
    // A static group instead of a vehicle group, as the refusal depends on the kind of group and
    // the type of its unit.
    const std::string statics =
        "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"static\"] = { "
        "[\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"S\", [\"x\"] = 0, [\"y\"] = 0, [\"units\"] = { [1] = "
        "{ [\"unitId\"] = 1, [\"name\"] = \"S-1\", [\"type\"] = \"GRASS AIRFIELD\", [\"x\"] = 0, [\"y\"] = 0 } } } } } } } } } }";
    EXPECT_EQ(describe_add_units(make_editor(statics), 1).reason,
              "Helipad and FARP statics need heliport fields that this editor does not copy");
    // The key 1 is the ID of the last unit of group A. The copy would get a new ID without an
    // entry of its own in the warehouses, so such a unit is not copied.
    const std::string wh = "warehouses = { [\"warehouses\"] = { [1] = {} } }";
    EXPECT_EQ(describe_add_units(make_editor(four_groups(), {{"warehouses", wh}}), vpath(1)).reason,
              "The last unit has a warehouse registration, which cannot be copied");
}

}  // namespace

}  // namespace crud_test
