// The link fields that block a move (linkUnit, linkUnitId, helipadId,
// grassAirfieldId, linkParent anywhere in the mission): the answer the moves
// read is kept per document and followed through changes, and must always be
// what a walk of the whole current document finds.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <functional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/edits/spatial_internal.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"
#include "support/real_mission.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace spatial_links_test {

namespace {

using namespace quorvane;
using quorvane_test::make_editor;

// The IDs the link fields of the current document name, found by a walk of
// all of it.
spatial::detail::Links walked(const editor::Editor& ed) {
    spatial::detail::Links links;
    std::function<void(const lua::LuaTable&)> walk = [&](const lua::LuaTable& table) {
        for (const lua::TableEntry& entry : table) {
            if (const lua::LuaTable* child = lua::as_table(entry.value)) {
                walk(*child);
                continue;
            }
            const auto* number = entry.value->as<lua::LuaNumber>();
            if (!entry.key.is_text() || number == nullptr || !number->as_int64()) continue;
            const std::string key = editor::key_letters(entry.key);
            if (key == "linkunit" || key == "linkunitid" || entry.key.text == U"helipadId" ||
                entry.key.text == U"grassAirfieldId")
                links.units.insert(*number->as_int64());
            if (key == "linkparent") links.groups.insert(*number->as_int64());
        }
    };
    walk(ed.document()->root());
    return links;
}

void expect_links(const editor::Editor& ed) {
    const spatial::detail::Links kept = spatial::detail::_incoming_links(ed);
    const spatial::detail::Links whole = walked(ed);
    EXPECT_EQ(kept.units, whole.units);
    EXPECT_EQ(kept.groups, whole.groups);
}

std::string vehicle(int key, int id, const std::string& extra = "", const std::string& unit = "") {
    const std::string n = std::to_string(id);
    return "[" + std::to_string(key) + "] = { [\"groupId\"] = " + n + ", [\"name\"] = \"V" + n +
           "\", [\"x\"] = 10, [\"y\"] = 20" + extra + ",\n    [\"units\"] = { [1] = { [\"unitId\"] = " + n +
           ", [\"name\"] = \"V" + n + "-1\", [\"type\"] = \"M-1\", [\"x\"] = 10, [\"y\"] = 20, [\"heading\"] = 0" +
           unit + " } },\n    [\"route\"] = { [\"points\"] = { [1] = { [\"type\"] = \"Turning Point\", "
           "[\"action\"] = \"Off Road\", [\"x\"] = 10, [\"y\"] = 20 } } } },\n";
}

// Vehicle groups 1 to 4, links in a unit, a route point of a plane group, a
// group's own keys and a table outside the groups.
std::string fixture() {
    std::string vehicles;
    vehicles += vehicle(1, 1);
    vehicles += vehicle(2, 2, ", [\"linkParent\"] = 3");
    vehicles += vehicle(3, 3, "", ", [\"linkUnit\"] = 11");
    vehicles += vehicle(4, 4);
    const std::string plane =
        "[1] = { [\"groupId\"] = 9, [\"name\"] = \"P9\", [\"x\"] = 0, [\"y\"] = 0,\n"
        "    [\"units\"] = { [1] = { [\"unitId\"] = 9, [\"name\"] = \"P9-1\", [\"type\"] = \"F-16C_50\", [\"x\"] = 0, "
        "[\"y\"] = 0 } },\n"
        "    [\"route\"] = { [\"points\"] = { [1] = { [\"type\"] = \"TakeOffParking\", [\"action\"] = \"From Parking "
        "Area\", [\"linkUnit\"] = 2, [\"helipadId\"] = 13, [\"x\"] = 0, [\"y\"] = 0 }, [2] = { [\"type\"] = "
        "\"Land\", [\"grassAirfieldId\"] = 14, [\"x\"] = 5, [\"y\"] = 5 } } } },\n";
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = "
           "\"USA\",\n[\"vehicle\"] = { [\"group\"] = {\n" +
           vehicles + "} },\n[\"plane\"] = { [\"group\"] = {\n" + plane +
           "} } } } } },\n[\"extra\"] = { [\"holder\"] = { [\"Link_Unit_Id\"] = 15 } },\n[\"maxDictId\"] = 7,\n}\n";
}

// Replaces the `nth` occurrence of `from` (ASCII) in the mission text by `to`.
void replace(editor::Editor& ed, const std::string& from, const std::string& to, int nth = 0) {
    const std::string bytes = ed.text().to_bytes();
    std::size_t at = bytes.find(from);
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = bytes.find(from, at + 1);
    ASSERT_NE(at, std::string::npos) << from;
    const lua::Patch patch{at, at + from.size(), text::from_utf8(to)};
    ASSERT_TRUE(ed.commit_patches(std::span(&patch, 1), "Edit"));
}

void move(editor::Editor& ed, int key, int dx) {
    const editor::GroupRef ref(editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", key});
    ASSERT_TRUE(spatial::translate_groups(ed, std::span(&ref, 1), spatial::Number(static_cast<double>(dx)),
                                          spatial::Number(0.0)));
}

TEST(SpatialLinks, FollowedThroughChangesAsAWholeWalkFindsThem) {
    using Op = std::function<void(editor::Editor&)>;
    auto edit = [](std::string from, std::string to, int nth = 0) -> Op {
        return [=](editor::Editor& ed) { replace(ed, from, to, nth); };
    };
    auto undo = [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); };
    auto redo = [](editor::Editor& ed) { ASSERT_TRUE(ed.redo()); };
    auto moved = [](int key, int dx) -> Op { return [=](editor::Editor& ed) { move(ed, key, dx); }; };
    struct Step {
        Op op;
        bool read;  // the answer is read (and checked) after this step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Step> many;
    for (int k = 0; k < 3 * static_cast<int>(editor::Editor::MAX_FOLLOWED_CHANGES); ++k) {
        many.push_back({k % 2 == 0 ? moved(1, 1) : edit("[\"maxDictId\"] = " + std::to_string(7 + k / 2),
                                                        "[\"maxDictId\"] = " + std::to_string(8 + k / 2)),
                        false});
    }
    many.push_back({edit("[\"linkParent\"] = 3", "[\"linkParent\"] = 1"), true});
    const std::vector<Case> cases = {
        {"a link's value changes", {{edit("[\"linkUnit\"] = 11", "[\"linkUnit\"] = 7"), true}}},
        {"a digit right after a value", {{edit("[\"helipadId\"] = 13", "[\"helipadId\"] = 136"), true}}},
        {"a digit right before a value", {{edit("[\"helipadId\"] = 13", "[\"helipadId\"] = 513"), true}}},
        {"a key renamed away and back",
         {{edit("\"linkUnit\"] = 11", "\"linkUnix\"] = 11"), true}, {edit("\"linkUnix\"", "\"linkUnit\""), true}}},
        {"a key's first letter", {{edit("[\"grassAirfieldId\"]", "[\"GrassAirfieldId\"]"), true}}},
        {"a link added to a group", {{edit("[\"groupId\"] = 4,", "[\"groupId\"] = 4, [\"linkParent\"] = 4,"), true}}},
        {"a link field added next to another", {{edit("[\"helipadId\"] = 13,", "[\"helipadId\"] = 13, [\"linkUnitId\"] = 8,"), true}}},
        {"one change across two route points",
         {{edit("[\"y\"] = 0 }, [2] = { [\"type\"] = \"Land\", [\"grassAirfieldId\"] = 14",
                "[\"y\"] = 0, [\"linkUnitId\"] = 7 }, [2] = { [\"type\"] = \"Land\", [\"grassAirfieldId\"] = 15"),
           true}}},
        {"a value becomes a table", {{edit("[\"grassAirfieldId\"] = 14", "[\"grassAirfieldId\"] = { 14 }"), true}}},
        {"a table becomes a value", {{edit("[\"holder\"] = { [\"Link_Unit_Id\"] = 15 }", "[\"link_unit\"] = 6"), true}}},
        {"a table outside the groups", {{edit("[\"Link_Unit_Id\"] = 15", "[\"Link_Unit_Id\"] = 5"), true}}},
        {"a whole group removed and put back",
         {{edit(vehicle(3, 3, "", ", [\"linkUnit\"] = 11"), ""), true}, {undo, true}, {redo, true}, {undo, true}}},
        {"two changes far apart with no read between",
         {{edit("[\"linkParent\"] = 3", "[\"linkParent\"] = 2"), false},
          {edit("[\"Link_Unit_Id\"] = 15", "[\"Link_Unit_Id\"] = 25"), true}}},
        {"changes undone and redone with no read between",
         {{edit("[\"linkUnit\"] = 2", "[\"linkUnit\"] = 12"), true},
          {moved(4, 5), false},
          {undo, false},
          {undo, true},
          {redo, false},
          {redo, true},
          {undo, true}}},
        {"moves around a linked unit", {{moved(1, 5), true}, {moved(4, -5), true}, {moved(1, 5), false}, {undo, true}}},
        {"a change at the root", {{edit("[\"maxDictId\"] = 7", "[\"maxDictId\"] = 8, [\"linkParent\"] = 9"), true}}},
        {"more changes with no read between than are followed", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(fixture());
        expect_links(ed);
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            c.steps[k].op(ed);
            if (HasFatalFailure()) return;
            if (c.steps[k].read) expect_links(ed);
        }
    }
}

TEST(SpatialLinks, AMoveReadsWhatItChangedNotTheWholeMission) {
    editor::Editor ed = make_editor(fixture());
    expect_links(ed);
    const std::uint64_t walks = spatial::detail::link_walk_count();
    move(ed, 1, 5);
    move(ed, 4, -5);
    replace(ed, "[\"Link_Unit_Id\"] = 15", "[\"Link_Unit_Id\"] = 16");
    expect_links(ed);
    ASSERT_TRUE(ed.undo());
    expect_links(ed);
    EXPECT_EQ(spatial::detail::link_walk_count(), walks);
    // A group linked to refuses the move.
    const editor::GroupRef linked(editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 3});
    EXPECT_NE(quorvane_test::refusal([&] {
                  spatial::translate_groups(ed, std::span(&linked, 1), spatial::Number(1.0), spatial::Number(0.0));
              }).find("linkParent refers to the selected group"),
              std::string::npos);
}

// The refusal of a move of vehicle group `key` by nothing (only the checks
// run; nothing is recorded), or "<no refusal>".
std::string checks(editor::Editor& ed, int key) {
    const editor::GroupRef ref(editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", key});
    return quorvane_test::refusal(
        [&] { spatial::translate_groups(ed, std::span(&ref, 1), spatial::Number(0.0), spatial::Number(0.0)); });
}

// The duplicate-ID checks of a move read counts kept per document and
// followed through changes: after each step a move of groups 1 and 4 (by
// nothing, so only the checks run) refuses as in a fresh editor of the same
// text, also when changes came with no move between.
TEST(SpatialLinks, DuplicateIdChecksFollowChangesAsAFreshEditorSeesThem) {
    struct Step {
        const char* name;
        std::function<void(editor::Editor&)> op;
        bool check;
    };
    auto edit = [](std::string from, std::string to) {
        return [=](editor::Editor& ed) { replace(ed, from, to); };
    };
    const std::vector<Step> steps = {
        {"opened", [](editor::Editor&) {}, true},
        {"unit 4 takes unit 1's ID", edit("[\"unitId\"] = 4,", "[\"unitId\"] = 1,"), true},
        {"and back", edit("[\"name\"] = \"V4\", [\"x\"] = 10, [\"y\"] = 20,\n    [\"units\"] = { [1] = { [\"unitId\"] = 1,",
                          "[\"name\"] = \"V4\", [\"x\"] = 10, [\"y\"] = 20,\n    [\"units\"] = { [1] = { [\"unitId\"] = 4,"),
         true},
        {"group 4 takes group 1's ID", edit("[\"groupId\"] = 4,", "[\"groupId\"] = 1,"), false},
        {"a move's checks between", [](editor::Editor& ed) { checks(ed, 1); }, false},
        {"group 3's unit takes unit 4's ID", edit("[\"unitId\"] = 3,", "[\"unitId\"] = 4,"), true},
        {"undo", [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }, false},
        {"undo again", [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }, true},
        {"redo", [](editor::Editor& ed) { ASSERT_TRUE(ed.redo()); }, true},
        {"group 2 removed", edit(vehicle(2, 2, ", [\"linkParent\"] = 3"), ""), true},
        {"undo", [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }, true},
    };
    editor::Editor ed = make_editor(fixture());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.op(ed);
        if (HasFatalFailure()) return;
        if (!step.check) continue;
        editor::Editor fresh = make_editor(ed.text().to_bytes());
        for (const int key : {1, 4}) EXPECT_EQ(checks(ed, key), checks(fresh, key)) << key;
    }
}

// The move page's summary of a selection, read from the state's kept
// analysis (links and ID counts kept per document and followed through the
// changes), or its refusal.
std::string kept_summary(const editor::Editor& ed, const std::vector<editor::Selector>& selection) {
    std::string out;
    const std::string refused = quorvane_test::refusal([&] {
        const spatial::TransformSummary summary = spatial::transform_summary(ed, selection);
        for (const spatial::TransformInfo& info : summary.groups)
            out += text::to_utf8(info.name) + ": " + info.translate_reason + " / " + info.rotate_reason + "\n";
    });
    return out + refused;
}

// The same described by `fresh`, an editor opened on the same text: every
// count and link found by a walk of the whole document.
std::string fresh_summary(const editor::Editor& fresh, const std::vector<editor::Selector>& selection) {
    std::string out;
    const std::string refused = quorvane_test::refusal([&] {
        const std::vector<editor::GroupRef> refs(selection.begin(), selection.end());
        const spatial::TransformSummary summary = spatial::describe_transform(fresh, refs);
        for (const spatial::TransformInfo& info : summary.groups)
            out += text::to_utf8(info.name) + ": " + info.translate_reason + " / " + info.rotate_reason + "\n";
    });
    return out + refused;
}

editor::Selector vehicle_key(int key) { return {U"coalition", U"blue", U"country", 1, U"vehicle", U"group", key}; }

// Each selection of a table (one group, several, far apart, with a
// duplicated group or unit ID, none) after each step of edits that make
// and mend duplicate IDs: the summary the move page reads is the one a
// fresh editor describes.
TEST(SpatialLinks, TheMovePageSummaryOfEachSelectionIsWhatAFreshEditorDescribes) {
    auto edit = [](std::string from, std::string to) {
        return [=](editor::Editor& ed) { replace(ed, from, to); };
    };
    const std::vector<std::pair<const char*, std::function<void(editor::Editor&)>>> steps = {
        {"opened", [](editor::Editor&) {}},
        {"unit 4 takes unit 1's ID", edit("[\"unitId\"] = 4,", "[\"unitId\"] = 1,")},
        {"group 4 takes group 2's ID", edit("[\"groupId\"] = 4,", "[\"groupId\"] = 2,")},
        {"undo", [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }},
        {"undo again", [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }},
        {"redo", [](editor::Editor& ed) { ASSERT_TRUE(ed.redo()); }},
    };
    const std::vector<std::vector<editor::Selector>> selections = {
        {vehicle_key(1)},
        {vehicle_key(4)},
        {vehicle_key(2)},
        {vehicle_key(1), vehicle_key(4)},
        {vehicle_key(3), vehicle_key(2), vehicle_key(1)},
        {vehicle_key(1), vehicle_key(9)},
        {},
    };
    editor::Editor ed = make_editor(fixture());
    for (const auto& [name, op] : steps) {
        SCOPED_TRACE(name);
        op(ed);
        if (HasFatalFailure()) return;
        const editor::Editor fresh = make_editor(ed.text().to_bytes());
        for (std::size_t k = 0; k < selections.size(); ++k)
            EXPECT_EQ(kept_summary(ed, selections[k]), fresh_summary(fresh, selections[k])) << k;
    }
}

// The same for selections across the group lists of real missions, after a
// move of one of their groups.
TEST(SpatialLinks, TheMovePageSummaryOfARealMissionIsWhatAFreshEditorDescribes) {
    const auto picks = [](std::size_t n) {
        return quorvane_test::GroupPicks{{0}, {n - 1}, {n / 2}, {0, n - 1}, {n / 3, 2 * n / 3, 1}};
    };
    const bool any = quorvane_test::visit_real_mission_selections(
        {"ret-sinai-quasar.miz", "jtf-afg-day-weather.miz"}, 4, picks,
        [](const std::string& name, editor::Editor& ed, const std::vector<std::vector<editor::Selector>>& selections) {
            std::vector<editor::Selector> all;
            for (const editor::GroupInfo& group : ed.groups()) all.push_back(group.selector);
            for (int round = 0; round < 2; ++round) {
                const editor::Editor fresh = make_editor(ed.text().to_bytes());
                for (const std::vector<editor::Selector>& selection : selections)
                    EXPECT_EQ(kept_summary(ed, selection), fresh_summary(fresh, selection)) << name << " " << round;
                // A group that takes a move, then the same selections again.
                for (const editor::Selector& selector : all) {
                    const editor::GroupRef ref(selector);
                    bool moved = false;
                    try {
                        moved = spatial::translate_groups(ed, std::span(&ref, 1), spatial::Number(5.0),
                                                          spatial::Number(0.0));
                    } catch (const std::exception&) {
                    }
                    if (moved) break;
                }
            }
        });
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

// A view of the kept ID counts keeps them as they were while the next
// document's counts are made from them.
TEST(SpatialLinks, AViewOfTheKeptIdCountsOutlivesTheNextDocument) {
    editor::Editor ed = make_editor(fixture());
    const spatial::detail::IdCounts before = spatial::detail::_id_counts(ed);
    ASSERT_NE(before.groups, nullptr);
    const std::map<std::int64_t, int> groups = *before.groups;
    const std::map<double, int> units = *before.units;
    replace(ed, "[\"groupId\"] = 4,", "[\"groupId\"] = 2,");
    const spatial::detail::IdCounts after = spatial::detail::_id_counts(ed);
    EXPECT_EQ(after.groups->at(2), 2);
    EXPECT_EQ(*before.groups, groups);
    EXPECT_EQ(*before.units, units);
}

TEST(SpatialLinks, ARunOfRandomEditsAgreesWithAWholeWalk) {
    editor::Editor ed = make_editor(fixture());
    std::mt19937 rng(59);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::vector<std::string> keys = {"linkUnit", "linkUnitId", "helipadId", "grassAirfieldId", "linkParent",
                                           "LinkUnit", "linkX"};
    int serial = 0;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        switch (pick(6)) {
            case 0:
                try {
                    const editor::GroupRef ref(
                        editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1 + pick(4)});
                    spatial::translate_groups(ed, std::span(&ref, 1), spatial::Number(static_cast<double>(1 + pick(9))),
                                              spatial::Number(0.0));
                } catch (const editor::EditorError&) {
                    // A linked group, or one that holds a link field.
                }
                break;
            case 1:
                try {
                    const editor::GroupRef ref(
                        editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1 + pick(4)});
                    editor::rename_group(ed, ref, text::from_utf8("R" + std::to_string(++serial)), true);
                } catch (const editor::EditorError&) {
                }
                break;
            case 2: {
                // A link field of a random kind added to a random unit (a
                // unit that has that key already refuses it).
                const std::string key = keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))];
                const std::string bytes = ed.text().to_bytes();
                std::size_t at = bytes.find("[\"heading\"] = 0");
                for (int k = pick(4); k > 0 && at != std::string::npos; --k) at = bytes.find("[\"heading\"] = 0", at + 1);
                if (at == std::string::npos) break;
                const lua::Patch patch{at, at, text::from_utf8("[\"" + key + "\"] = " + std::to_string(pick(12)) + ", ")};
                try {
                    ed.commit_patches(std::span(&patch, 1), "Link");
                } catch (const editor::EditorError&) {
                }
                break;
            }
            case 3: {
                // The value of a random link field, or of a key that only
                // looks like one.
                const std::string bytes = ed.text().to_bytes();
                std::vector<std::size_t> values;
                for (const std::string& key : keys) {
                    const std::string lead = "\"" + key + "\"] = ";
                    for (std::size_t at = bytes.find(lead); at != std::string::npos; at = bytes.find(lead, at + 1))
                        values.push_back(at + lead.size());
                }
                if (values.empty()) break;
                const std::size_t from = values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))];
                const std::size_t end = bytes.find_first_not_of("0123456789", from);
                if (end == from) break;
                const lua::Patch patch{from, end, text::from_utf8(std::to_string(pick(20)))};
                ed.commit_patches(std::span(&patch, 1), "Value");
                break;
            }
            case 4:
                if (ed.can_undo()) ed.undo();
                break;
            default:
                if (ed.can_redo()) ed.redo();
                break;
        }
        if (HasFatalFailure()) return;
        if (pick(2) == 0) expect_links(ed);
    }
    expect_links(ed);
}

}  // namespace

}  // namespace spatial_links_test
