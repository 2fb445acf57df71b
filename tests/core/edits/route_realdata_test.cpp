// The route risk, the route timing and the structural route edit over every
// real mission of the shared test data: the readers finish for every group
// with a route (refusing only with their own errors), and every aircraft
// route of at least three points takes a deletion and a reversal of its tail
// that save, reopen with the written timing, and undo to the exact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/edits/route_timing.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_realdata_test {

namespace {

using namespace quorvane;

// Borrowed pointers into a document's parsed tree, so they are fetched again after each edit. A
// set points implies a set route, because route_of looks for points inside route; checking points
// alone is enough before both are dereferenced.
struct Tables {
    const lua::LuaTable* route = nullptr;
    const lua::LuaTable* points = nullptr;
};

// A field that is missing and a field that is not a table both come out as null, so a caller needs
// one check for either case.
Tables route_of(const editor::GroupInfo& group) {
    Tables t;
    const lua::Node* route = group.node->value(U"route");
    t.route = route ? route->as<lua::LuaTable>() : nullptr;
    const lua::Node* points = t.route ? t.route->value(U"points") : nullptr;
    t.points = points ? points->as<lua::LuaTable>() : nullptr;
    return t;
}

// A refusal message without the values it quotes, so that alike refusals
// count together.
std::string message_class(const std::string& message) {
    std::string out;
    // Flips at each quote character, so the text between a pair is dropped: "Unknown route field
    // 'odd' is read-only" becomes "Unknown route field '…' is read-only". After a quote with no
    // partner the rest of the message is dropped too.
    bool quoted = false;
    for (char c : message) {
        if (c == '\'') {
            quoted = !quoted;
            if (quoted) out += "'…'";
            continue;
        }
        if (!quoted) out += c;
    }
    return out;
}

// Rows come out sorted by name, as the map keeps them. The second number sums findings and is
// filled only for the risk kinds, so the other tables print 0 in all.
void print(const std::string& title, const std::map<std::string, std::pair<int, long>>& table) {
    std::cout << title << "\n";
    for (const auto& [name, counts] : table) {
        std::cout << "  " << name << ": " << counts.first << " route(s), " << counts.second << " in all\n";
    }
}

// Turns only the reader's own refusal into an empty result; any other exception passes through and
// fails the calling test. The group must have both a route and a points table, as both are
// dereferenced.
std::optional<route_timing::RouteTiming> timing_of(const editor::Editor& ed, const editor::GroupInfo& group) {
    const Tables t = route_of(group);
    try {
        return route_timing::read_timing(*ed.document(), *group.node, *t.route, *t.points);
    } catch (const route_timing::EtaUnsupported&) {
        return std::nullopt;
    }
}

// A timed five-point plane route of a country of its own, added to the blue
// side of a real mission (IDs above any the mission uses), so that the edit
// meets the mission's own root, triggers, groups and key names.
Text with_injected_route(const editor::Editor& ed) {
    const lua::Node* node = ed.document()->lookup({U"coalition", U"blue", U"country"});
    // A mission with no blue country table yields an empty text, which the calling test takes as a
    // sign to leave that mission out.
    const auto* countries = node ? node->as<lua::LuaTable>() : nullptr;
    if (!countries) return {};
    std::string points;
    // The times agree with the distances at speed 100: x runs 0, 1000, 3000, 5000, 7000 and ETA
    // 600, 610, 630, 650, 670, so the first leg takes 1000 / 100 = 10 and each later one 2000 /
    // 100 = 20.
    for (int k = 1; k <= 5; ++k) {
        const std::string n = std::to_string(k);
        points += "            [" + n + "] = \n            {\n"
                  "                [\"alt\"] = 3000,\n                [\"action\"] = \"Turning Point\",\n"
                  "                [\"alt_type\"] = \"BARO\",\n                [\"speed\"] = 100,\n"
                  "                [\"speed_locked\"] = true,\n"
                  "                [\"ETA\"] = " + std::to_string(600 + (k - 1) * 10 + (k > 2 ? (k - 2) * 10 : 0)) + ",\n"
                  "                [\"ETA_locked\"] = " + (k == 1 ? "true" : "false") + ",\n"
                  "                [\"task\"] = { [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = {} } },\n"
                  "                [\"type\"] = \"Turning Point\",\n"
                  "                [\"x\"] = " + std::to_string((k - 1) * 1000 + (k > 2 ? (k - 2) * 1000 : 0)) + ",\n"
                  "                [\"y\"] = 0,\n            }, -- end of [" + n + "]\n";
    }
    // The new country takes the table's size plus one as its key, so with 3 countries it is 4. Its
    // start_time of 600 equals the ETA of point 1.
    const std::string country = "\n[" + std::to_string(countries->size() + 1) +
                                "] = { [\"id\"] = 80, [\"name\"] = \"Injected\", [\"plane\"] = { [\"group\"] = { [1] = {\n"
                                "    [\"groupId\"] = 2000000000,\n    [\"name\"] = \"Injected route\",\n"
                                "    [\"start_time\"] = 600,\n"
                                "    [\"units\"] = { [1] = { [\"unitId\"] = 2000000000, [\"name\"] = \"Injected 1\" } },\n"
                                "    [\"route\"] = { [\"points\"] = \n        {\n" + points + "        } },\n} } } },\n";
    std::vector<lua::Patch> patches;
    // A last entry without a separator gets one first; otherwise the inserted entry would follow
    // it directly and the table would no longer parse.
    if (auto comma = lua::separator_patch(*ed.document(), *countries)) patches.push_back(*comma);
    patches.push_back(lua::Patch{ed.document()->close_start(countries), ed.document()->close_start(countries),
                                 text::from_utf8(country)});
    return lua::apply_patches(ed.text(), patches).to_text();
}

// Edits pile up within a mission: each group is edited on top of the edits to earlier groups, then
// the whole is saved, reopened and undone. Refusals are counted and do not fail the test. A failed
// ASSERT leaves the whole test, with the remaining missions unread.
TEST(RouteRealData, RiskTimingAndTailEditsOverEveryMission) {
    std::map<std::string, std::pair<int, long>> kinds;      // kind -> (routes, count)
    std::map<std::string, std::pair<int, long>> refusals;   // risk refusal class -> routes
    std::map<std::string, std::pair<int, long>> timings;    // read/check outcome -> routes
    std::map<std::string, std::pair<int, long>> edits;      // edit outcome -> routes
    int missions = 0;
    for (const auto& file : quorvane_test::real_mission_files()) {
        std::optional<editor::Editor> opened = quorvane_test::open_within_limits(file);
        if (!opened) {
            std::cout << "not read: " << file.filename().string() << "\n";
            continue;
        }
        editor::Editor& ed = *opened;
        ++missions;
        const Text original = ed.text().to_text();
        // The selectors are copied out first because the loop below edits the mission as it goes;
        // a path still finds its group in the renewed document.
        std::vector<editor::Selector> selectors;
        for (const editor::GroupInfo& group : ed.groups()) selectors.push_back(group.selector);
        std::vector<editor::Selector> edited;
        for (const editor::Selector& path : selectors) {
            // Edits renew the document: read the group from the current one.
            const editor::GroupRef current(path);
            const editor::GroupInfo group = ed.select_groups(std::span<const editor::GroupRef>(&current, 1)).front();
            const Tables t = route_of(group);
            if (!t.points) continue;
            // The timing reader finishes with a timing or its own refusal.
            try {
                const route_timing::RouteTiming timing =
                    route_timing::read_timing(*ed.document(), *group.node, *t.route, *t.points);
                const route_timing::EtaCheck check = route_timing::check_stored(timing);
                // The reason is dereferenced only for a failed check.
                const std::string outcome = check.ok ? "read, check ok" : "read, check " + std::string(to_text(*check.reason));
                ++timings[outcome].first;
            } catch (const route_timing::EtaUnsupported& e) {
                ++timings["refused " + std::string(to_text(e.reason))].first;
            }
            // The assessment finishes with a risk or an EditorError.
            try {
                const route_risk::RouteRisk risk = route_risk::describe_route_risk(ed, group.selector);
                // A list entry adds one to the routes and its count to the total: trigger-script
                // x2 on one route adds 1 and 2.
                for (const auto& list : {risk.scripts, risk.references}) {
                    for (const auto& [kind, count] : list) {
                        ++kinds[std::string(route_risk::to_text(kind))].first;
                        kinds[std::string(route_risk::to_text(kind))].second += count;
                    }
                }
                if (risk.scripts.empty() && risk.references.empty()) ++kinds["(nothing found)"].first;
            } catch (const editor::EditorError& e) {
                ++refusals[message_class(e.what())].first;
            }
            // Three points are the least for this edit, which deletes point 3. Groups of other
            // categories have had their timing and risk read above and are not edited.
            if (t.points->size() < 3 || (group.category != "plane" && group.category != "helicopter" &&
                                         group.category != "vehicle" && group.category != "ship")) {
                continue;
            }
            // Delete the first tail point, then reverse the rest of the tail.
            const std::int64_t n = static_cast<std::int64_t>(t.points->size());
            // An order names the points after the second by their current numbers; points 1 and 2
            // stay in place unlisted. With n = 6 this is {4, 5, 6}, which leaves out point 3. With
            // n = 3 it is empty and the route keeps two points.
            route_edit::Order first;
            for (std::int64_t k = 4; k <= n; ++k) first.emplace_back(k);
            // Numbered for the route after the deletion, where old point k has become k - 1: with
            // n = 6 the five remaining points take {5, 4, 3}.
            route_edit::Order second;
            for (std::int64_t k = n; k >= 4; --k) second.emplace_back(k - 1);
            const Text before = ed.text().to_text();
            // Counts the edits that went through, since the second may be refused after the first
            // was committed; the undo and redo below must run exactly that often.
            int steps = 0;
            try {
                ASSERT_TRUE(route_edit::edit_route_points(ed, group.selector, first, std::nullopt, ed.text(), true));
                ++steps;
                ++edits["deleted point 3"].first;
                // A single remaining tail point has no other order, so with n = 4 or less only the
                // deletion is made.
                if (second.size() >= 2) {
                    ASSERT_TRUE(route_edit::edit_route_points(ed, group.selector, second, std::nullopt, ed.text(), true));
                    ++steps;
                    ++edits["reversed the tail"].first;
                }
                // Reached only when no planned step was refused. A route whose reversal was
                // refused keeps its deletion but is left out of the timing checks below.
                edited.push_back(group.selector);
            } catch (const editor::EditorError& e) {
                ++edits["refused: " + message_class(e.what())].first;
            }
            if (steps > 0) {
                // Each step undoes to the exact text and redoes.
                const Text after = ed.text().to_text();
                for (int i = 0; i < steps; ++i) ASSERT_TRUE(ed.undo());
                EXPECT_EQ(ed.text(), before) << file.filename().string();
                // Redone so that the edits are in the mission when it is saved further down.
                for (int i = 0; i < steps; ++i) ASSERT_TRUE(ed.redo());
                EXPECT_EQ(ed.text(), after);
            }
        }
        // Every edited route reads back with the timing that was written.
        for (const editor::Selector& selector : edited) {
            const editor::GroupRef ref(selector);
            const editor::GroupInfo group = ed.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
            if (const auto timing = timing_of(ed, group)) {
                EXPECT_TRUE(route_timing::check_stored(*timing).ok) << file.filename().string();
            }
        }
        if (!edited.empty()) {
            // Declared before the reopened editor and so destroyed after it: the directory of the
            // saved file outlasts the editor opened on it.
            quorvane_test::TempDir dir;
            const auto saved = dir.path() / "edited.miz";
            ed.save_as(saved);
            const editor::Editor reopened = editor::Editor::open(saved);
            EXPECT_EQ(reopened.text(), ed.text()) << file.filename().string();
            for (const editor::Selector& selector : edited) {
                const editor::GroupRef ref(selector);
                const editor::GroupInfo group = reopened.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
                const editor::GroupInfo here = ed.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
                // Two refusals compare equal as well, being empty results on both sides. What
                // fails is a timing that changed across the save, or one that is readable on one
                // side only.
                EXPECT_EQ(timing_of(reopened, group), timing_of(ed, here));
            }
            // With a truncated history the remaining undo steps need not lead back to the
            // original, so the comparison is made only for a full one.
            if (!ed.history_truncated()) {
                while (ed.can_undo()) ASSERT_TRUE(ed.undo());
                EXPECT_EQ(ed.text(), original) << file.filename().string();
            }
        }
    }
    std::cout << "missions read: " << missions << "\n";
    print("risk findings by kind", kinds);
    print("risk refusals", refusals);
    print("route timings", timings);
    print("tail edits", edits);
}

// The same two edits on a route added to every real mission: the whole
// mission is assessed, the edits apply, the saved mission reopens with the
// timing written, and undo gives the exact text.
// The assessment of every aircraft route of every real mission reads the
// same with the document's shared reads as reading the whole mission.
TEST(RouteRealData, SharedReadsEqualWholeReadsOverEveryMission) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    // Folds findings and refusals into one string, so that an assessment which succeeds one way
    // and is refused the other shows up as a difference.
    const auto outcome = [](const editor::Editor& ed, const editor::Selector& path) -> std::string {
        try {
            const route_risk::RouteRisk risk = route_risk::describe_route_risk(ed, path);
            std::string out;
            for (const auto& list : {risk.scripts, risk.references}) {
                for (const auto& [kind, count] : list) out += std::string(route_risk::to_text(kind)) + " x" + std::to_string(count) + ", ";
                out += "| ";
            }
            return out;
        } catch (const editor::EditorError& e) {
            return e.what();
        }
    };
    int routes = 0;
    for (const auto& file : files) {
        std::optional<editor::Editor> opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        for (const editor::GroupInfo& group : opened->groups()) {
            if (group.category != "plane" && group.category != "helicopter") continue;
            const std::string shared = outcome(*opened, group.selector);
            // The switch stays on until it is turned off, which has to happen before the next
            // group, whose first assessment must use the shared reads.
            route_risk::detail::set_whole_reads(true);
            const std::string whole = outcome(*opened, group.selector);
            route_risk::detail::set_whole_reads(false);
            EXPECT_EQ(shared, whole) << file.filename().string() << " " << text::to_utf8(group.name);
            ++routes;
        }
    }
    std::cout << routes << " aircraft routes compared\n";
}

// The added route is plain and timed, so unlike the first test this one insists on a readable
// timing after the edits. An edit may still be refused; that is counted and printed with the
// mission's name.
TEST(RouteRealData, InjectedRouteEditsOverEveryMission) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no shared test data";
    std::map<std::string, std::pair<int, long>> outcomes;
    for (const auto& file : files) {
        std::optional<editor::Editor> opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        const Text injected = with_injected_route(*opened);
        if (injected.empty()) continue;
        // A new editor is opened on the changed text, so its history begins with the added route
        // already in place and undoing does not take the route out.
        editor::Editor ed(archive::MissionArchive::from_bytes(archive::build_miz_bytes(injected, {})));
        const Text original = ed.text().to_text();
        editor::Selector selector;
        for (const editor::GroupInfo& g : ed.groups()) {
            if (g.name == U"Injected route") selector = g.selector;
        }
        ASSERT_FALSE(selector.empty());
        const std::string name = file.filename().string();
        try {
            // The first order drops point 3 of five; the old points 4 and 5 become 3 and 4, and
            // the second order swaps them. The old points now stand as 1, 2, 5, 4, which is why
            // four are expected below.
            ASSERT_TRUE(route_edit::edit_route_points(ed, selector, {4, 5}, std::nullopt, ed.text(), true));
            ASSERT_TRUE(route_edit::edit_route_points(ed, selector, {4, 3}, std::nullopt, ed.text(), true));
        } catch (const editor::EditorError& e) {
            ++outcomes["refused: " + message_class(e.what())].first;
            std::cout << name << ": " << e.what() << "\n";
            continue;
        }
        ++outcomes["deleted point 3 and reversed the tail"].first;
        const editor::GroupRef ref(selector);
        const editor::GroupInfo group = ed.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
        const auto timing = timing_of(ed, group);
        ASSERT_TRUE(timing) << name;
        EXPECT_TRUE(route_timing::check_stored(*timing).ok) << name;
        EXPECT_EQ(timing->points.size(), 4u);
        quorvane_test::TempDir dir;
        const auto saved = dir.path() / "edited.miz";
        ed.save_as(saved);
        const editor::Editor reopened = editor::Editor::open(saved);
        EXPECT_EQ(reopened.text(), ed.text()) << name;
        const editor::GroupInfo again = reopened.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
        EXPECT_EQ(timing_of(reopened, again), timing) << name;
        ASSERT_TRUE(ed.undo());
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), original) << name;
    }
    print("edits of a route added to each mission", outcomes);
    // Refusals alone would pass the loop above, so at least one mission must have taken both
    // edits. Looking up a missing key adds it with a zero, which fails here; the table has been
    // printed by then.
    EXPECT_GT(outcomes["deleted point 3 and reversed the tail"].first, 0);
}

// The real mission whose aircraft follow other groups in formation: a
// deletion in the followed route renumbers every follower's lastWptIndex in
// the same step.
TEST(RouteRealData, FollowersAreRenumbered) {
    std::optional<std::filesystem::path> file;
    for (const auto& f : quorvane_test::real_mission_files()) {
        if (f.filename() == "acg-nor-omaha.miz") file = f;
    }
    if (!file) GTEST_SKIP() << "the mission with formation followers is not in the test data";
    std::optional<editor::Editor> opened = quorvane_test::open_within_limits(*file);
    ASSERT_TRUE(opened);
    // The leader's own route tasks (a formation follow and a bombing) and
    // its relative timing are beyond the structural edit: the tasks are
    // emptied, routeRelativeTOT is set to false and the tail's times are
    // cleared (an untimed route) here; every follower is left as the mission
    // has it.
    const auto leader_of = [](const editor::Editor& ed) {
        // The copy returned still points into the given editor's document, so it is used with that
        // editor only and looked up again for another.
        std::optional<editor::GroupInfo> found;
        for (const editor::GroupInfo& g : ed.groups()) {
            if (g.group_id == 126) found = g;
        }
        return found;
    };
    std::optional<editor::GroupInfo> leader = leader_of(*opened);
    ASSERT_TRUE(leader);
    // All positions refer to the text as opened: the replacements are gathered first and applied
    // together.
    std::vector<lua::Patch> emptied;
    for (const lua::TableEntry& point : *route_of(*leader).points) {
        const auto* table = point.value->as<lua::LuaTable>();
        if (*point.key.as_int64() >= 3) {
            for (const auto& [key, value] : {std::pair{U"ETA", U"0"}, std::pair{U"ETA_locked", U"false"}}) {
                if (const lua::Node* node = table->value(key))
                    emptied.push_back(
                        lua::Patch{opened->document()->start(node), opened->document()->end(node), value});
            }
        }
        const lua::Node* task = table->value(U"task");
        emptied.push_back(lua::Patch{opened->document()->start(task), opened->document()->end(task),
                                     U"{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = {} } }"});
    }
    if (const lua::Node* relative = route_of(*leader).route->value(U"routeRelativeTOT")) {
        emptied.push_back(lua::Patch{opened->document()->start(relative), opened->document()->end(relative), U"false"});
    }
    // A point's fields are gathered as ETA, ETA_locked, task, which need not be their order in the
    // text, so the patches are sorted by position before they are applied.
    std::sort(emptied.begin(), emptied.end(), [](const lua::Patch& a, const lua::Patch& b) { return a.start < b.start; });
    editor::Editor ed(archive::MissionArchive::from_bytes(
        archive::build_miz_bytes(lua::apply_patches(opened->text(), emptied), {})));
    // The earlier leader belongs to the unpatched mission; the path and tables used from here on
    // must come from the new editor.
    leader = leader_of(ed);
    ASSERT_TRUE(leader);
    const route_risk::RouteRisk risk = route_risk::describe_route_risk(ed, leader->selector);
    std::int64_t followers = 0;
    for (const auto& [kind, count] : risk.references) {
        if (kind == route_risk::RiskKind::cross_group_last_waypoint) followers = count;
    }
    // Without a follower the comparisons below would hold with nothing checked.
    ASSERT_GT(followers, 0);
    const std::int64_t n = static_cast<std::int64_t>(route_of(*leader).points->size());
    // Leaves out the point before the last: n = 6 gives {3, 4, 6}, so the last point survives and
    // moves from 6 to 5. A follower that named point n has to name n - 1 afterwards.
    route_edit::Order order;
    for (std::int64_t k = 3; k <= n; ++k) {
        if (k != n - 1) order.emplace_back(k);
    }
    const Text before = ed.text().to_text();
    ASSERT_TRUE(route_edit::edit_route_points(ed, leader->selector, order, std::nullopt, ed.text(), true));
    // Every follower of group 126 now names the new last point.
    std::int64_t renumbered = 0;
    for (const editor::GroupInfo& g : ed.groups()) {
        // Searches each group at any depth for params tables that name group 126 and have a
        // lastWptIndex. Their number must match the count from the assessment, so no follower is
        // passed over without notice.
        lua::walk_table(*g.node, [&](const std::vector<lua::LuaKey>&, const lua::TableEntry& entry) {
            const auto* params = entry.value->as<lua::LuaTable>();
            if (!params || !entry.key.is_text() || entry.key.text != U"params") return;
            const lua::Node* id = params->value(U"groupId");
            const lua::Node* last = params->value(U"lastWptIndex");
            if (!id || !last || !id->is_number() || id->as<lua::LuaNumber>()->value != 126) return;
            EXPECT_EQ(last->as<lua::LuaNumber>()->value, static_cast<double>(n - 1));
            ++renumbered;
        });
    }
    EXPECT_EQ(renumbered, followers);
    // A single undo takes back the deletion and the followers' new indexes together, which shows
    // that they were committed as one step.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

}  // namespace

}  // namespace route_realdata_test
