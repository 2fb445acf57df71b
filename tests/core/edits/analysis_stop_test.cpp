// Background analyses asked to stop while they run: the part in progress
// ends at the next check of the request instead of at its end, nothing it
// was making is kept, and the previews after it make what is missing and
// answer as on an editor whose analyses never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace analysis_stop_test {

namespace {

using namespace quorvane;
using quorvane_test::make_editor;

// Blue USA (2) with `groups` vehicle groups of four units and six route
// points each, a trigger zone per group and a rule naming each group; with
// `stored_trig`, a rule per group setting its own flag instead, and the
// stored trig strings those rules generate.
std::string big_mission(int groups, bool stored_trig = false) {
    std::string g;
    std::string zones;
    std::string rules;
    std::string conditions;
    std::string actions;
    std::string funcs;
    for (int i = 1; i <= groups; ++i) {
        const std::string n = std::to_string(i);
        g += "[" + n + "] = { [\"groupId\"] = " + n + ", [\"name\"] = \"G" + n + "\", [\"units\"] = {";
        for (int u = 1; u <= 4; ++u) {
            const std::string id = std::to_string(i * 10 + u);
            g += " [" + std::to_string(u) + "] = { [\"unitId\"] = " + id + ", [\"name\"] = \"U" + id +
                 "\", [\"type\"] = \"T-72B\", [\"x\"] = 0, [\"y\"] = 0, [\"heading\"] = 0 },";
        }
        g += " }, [\"route\"] = { [\"points\"] = {";
        for (int p = 1; p <= 6; ++p) {
            g += " [" + std::to_string(p) + "] = { [\"x\"] = " + std::to_string(p) +
                 ", [\"y\"] = 0, [\"alt\"] = 0, [\"speed\"] = 5, [\"type\"] = \"Turning Point\" },";
        }
        g += " } } },\n";
        zones += "[" + n + "] = { [\"zoneId\"] = " + n + ", [\"name\"] = \"Z" + n +
                 "\", [\"x\"] = 0, [\"y\"] = 0, [\"radius\"] = 100 },\n";
        if (!stored_trig) {
            rules += "[" + n + "] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = { [1] = { [\"predicate\"] = "
                     "\"c_group_dead\", [\"group\"] = " + n + " } }, [\"actions\"] = {} },\n";
            continue;
        }
        rules += "[" + n + "] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = { [1] = { [\"predicate\"] = "
                 "\"c_flag_is_true\", [\"flag\"] = \"" + n + "\" } }, [\"actions\"] = { [1] = { [\"predicate\"] = "
                 "\"a_set_flag\", [\"flag\"] = \"" + n + "\" } } },\n";
        conditions += "[" + n + "] = \"return(c_flag_is_true(\\\"" + n + "\\\") )\",\n";
        actions += "[" + n + "] = \"a_set_flag(\\\"" + n + "\\\"); mission.trig.func[" + n + "]=nil;\",\n";
        funcs += "[" + n + "] = \"if mission.trig.conditions[" + n + "]() then mission.trig.actions[" + n + "]() end\",\n";
    }
    const std::string trig = !stored_trig ? std::string()
                                          : "[\"version\"] = 21,\n[\"trig\"] = { [\"conditions\"] = {\n" + conditions +
                                                "}, [\"actions\"] = {\n" + actions + "}, [\"func\"] = {\n" + funcs +
                                                "}, [\"funcStartup\"] = {}, [\"events\"] = {} },\n";
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\", "
           "[\"vehicle\"] = { [\"group\"] = {\n" + g + "} } } } }, [\"red\"] = { [\"country\"] = {} } },\n"
           "[\"coalitions\"] = { [\"blue\"] = { [1] = 2 }, [\"red\"] = {} },\n"
           "[\"triggers\"] = { [\"zones\"] = {\n" + zones + "} },\n[\"trigrules\"] = {\n" + rules + "},\n" + trig + "}\n";
}

const std::string& mission() {
    static const std::string text = big_mission(400);
    return text;
}

placement::PlacementArgs vehicle() {
    placement::PlacementArgs a;
    a.side = U"blue";
    a.country_id = std::int64_t{2};
    a.category = U"vehicle";
    a.unit_type = U"T-72B";
    a.x = mpz_class(100);
    a.y = mpz_class(200);
    return a;
}

// What one run of an analysis did: the items its loops counted at the last
// check, the count at which it was asked to stop (0: never) and how many of
// its parts it made.
struct Run {
    std::uint64_t items = 0;
    std::uint64_t stopped_at = 0;
    std::uint64_t made = 0;
};

// Runs `prepare(token)`, asking it to stop at the first check at or past
// `stop_after` items (never when 0); `made` counts the parts made so far.
Run run(const std::function<void(std::stop_token)>& prepare, const std::function<std::uint64_t()>& made,
        std::uint64_t stop_after) {
    Run r;
    std::stop_source source;
    stopping::set_check_hook([&](std::uint64_t items) {
        r.items = items;
        if (stop_after > 0 && items >= stop_after && r.stopped_at == 0) {
            r.stopped_at = items;
            source.request_stop();
        }
    });
    const std::uint64_t before = made();
    prepare(source.get_token());
    r.made = made() - before;
    stopping::set_check_hook({});
    return r;
}

// Stopping at a quarter, half and three quarters of a whole run ends there:
// no check comes after the one that saw the request (the part in progress
// ended at once, and no later part began), fewer parts are kept than a
// whole run makes, and the previews that follow make exactly the rest.
template <class Preview>
void stops_inside(const std::function<void(const editor::Editor&, std::stop_token)>& prepare,
                  const std::function<std::uint64_t()>& made, const Preview& preview) {
    const editor::Editor whole_ed = make_editor(mission());
    const Run whole = run([&](std::stop_token t) { prepare(whole_ed, t); }, made, 0);
    ASSERT_GE(whole.items, 8 * stopping::CHECK_EVERY);
    ASSERT_GT(whole.made, 1u);
    const auto expected = preview(whole_ed);
    for (const int quarter : {1, 2, 3}) {
        SCOPED_TRACE(quarter);
        const editor::Editor ed = make_editor(mission());
        const Run stopped = run([&](std::stop_token t) { prepare(ed, t); }, made, whole.items * quarter / 4);
        ASSERT_GT(stopped.stopped_at, 0u);
        EXPECT_EQ(stopped.items, stopped.stopped_at);
        EXPECT_LT(stopped.items, whole.items);
        EXPECT_LT(stopped.made, whole.made);
        const std::uint64_t before = made();
        EXPECT_EQ(preview(ed), expected);
        EXPECT_EQ(made() - before, whole.made - stopped.made);
    }
}

TEST(AnalysisStop, PlacementAnalysesStopInsideAPartAndKeepNothingOfIt) {
    stops_inside([](const editor::Editor& ed, std::stop_token t) { placement::prepare_placement(ed, t); },
                 [] { return placement::detail::analyses_made(); },
                 [](const editor::Editor& ed) { return placement::describe_add_group(ed, ed.text(), vehicle()); });
}

TEST(AnalysisStop, DeletionAnalysesStopInsideAPartAndKeepNothingOfIt) {
    const std::vector<editor::GroupRef> groups = {editor::Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 7}};
    const crud::ZoneRef zone = zones::Selector{U"triggers", U"zones", 7};
    stops_inside([](const editor::Editor& ed, std::stop_token t) { crud::prepare_delete(ed, t, true); },
                 [] { return crud::detail::deletion_analyses_made(); },
                 [&](const editor::Editor& ed) {
                     return std::pair{crud::describe_delete(ed, groups), crud::describe_delete_zones(ed, std::span(&zone, 1))};
                 });
}

// The mission of `big_mission(400, true)` with a warehouses member of a few
// thousand tables (the parse of a member reads that many nodes).
editor::Editor stretch_editor() {
    static const std::string text = big_mission(400, true);
    static const std::vector<std::pair<std::string, std::string>> members = [] {
        std::string airports;
        for (int i = 1; i <= 3000; ++i) {
            const std::string n = std::to_string(i);
            airports += "[" + n + "] = { [\"unitId\"] = " + n + ", [\"coalition\"] = \"blue\", [\"gasoline\"] = { "
                        "[\"InitFuel\"] = 100 } },\n";
        }
        return std::vector<std::pair<std::string, std::string>>{
            {"warehouses", "warehouses = { [\"airports\"] = {\n" + airports + "}, [\"warehouses\"] = {} }\n"}};
    }();
    return make_editor(text, members);
}

// 2,100 small vehicle groups of one unit each: loops that check once per
// group or unit reach a few checks.
editor::Editor many_groups_editor() {
    static const std::string text = [] {
        std::string groups;
        for (int i = 1; i <= 2100; ++i) {
            const std::string n = std::to_string(i);
            groups += "[" + n + "] = { groupId = " + n + ", name = \"G" + n + "\", units = { [1] = { unitId = " + n +
                      ", name = \"U" + n + "\", type = \"T-72B\" } } },\n";
        }
        return "mission = { coalition = { blue = { country = { [1] = { name = \"USA\", id = 2, vehicle = { group = {\n" +
               groups + "} } } } } } }\n";
    }();
    return make_editor(text);
}

// How many checks `run` makes in a scope that is never asked to stop.
template <class Run>
std::uint64_t checks_of(const Run& run) {
    std::uint64_t checks = 0;
    stopping::set_check_hook([&](std::uint64_t) { ++checks; });
    {
        std::stop_source source;
        stopping::StopScope scope(source.get_token());
        run();
    }
    stopping::set_check_hook({});
    return checks;
}

// Runs `run` in a scope asked to stop at its `at`-th check: true when the
// stop ended it (Stopped reached this caller), false when it returned.
template <class Run>
bool ends_at_check(const Run& run, std::uint64_t at) {
    std::stop_source source;
    std::uint64_t checks = 0;
    stopping::set_check_hook([&](std::uint64_t) {
        if (++checks == at) source.request_stop();
    });
    bool stopped = false;
    {
        stopping::StopScope scope(source.get_token());
        try {
            (void)run();
        } catch (const stopping::Stopped&) {
            stopped = true;
        }
    }
    stopping::set_check_hook({});
    return stopped;
}

// One long stretch of the analyses, `run` on an editor and an analysis
// state, after `ready` outside any scope: asked to stop at its first, middle
// or last check it ends there, the stop reaching the caller (no stretch
// takes it for a failure and answers); and it keeps nothing, so the same
// call afterwards, outside any scope, answers as a run that never stopped.
template <class Run, class Ready>
void stops_within(const char* name, editor::Editor (*make)(), const Run& run, const Ready& ready) {
    SCOPED_TRACE(name);
    using Answer = std::decay_t<decltype(run(std::declval<const editor::Editor&>(),
                                             std::declval<placement::detail::State&>()))>;
    const editor::Editor whole_ed = make();
    placement::detail::State whole_state;
    ready(whole_ed);
    std::optional<Answer> expected;
    const std::uint64_t checks = checks_of([&] { expected.emplace(run(whole_ed, whole_state)); });
    ASSERT_GE(checks, 2u);
    for (const std::uint64_t at : {std::uint64_t{1}, checks / 2, checks}) {
        SCOPED_TRACE(at);
        const editor::Editor ed = make();
        placement::detail::State state;
        ready(ed);
        EXPECT_TRUE(ends_at_check([&] { return run(ed, state); }, at));
        EXPECT_EQ(run(ed, state), *expected);
    }
}

template <class Run>
void stops_within(const char* name, editor::Editor (*make)(), const Run& run) {
    stops_within(name, make, run, [](const editor::Editor&) {});
}

TEST(AnalysisStop, EveryLongStretchEndsAtAStopAndKeepsNothing) {
    using placement::detail::State;
    // The stored trig strings are what the rules generate: a stopped
    // verification must not pass for a failed one.
    ASSERT_TRUE(triggers::derived_trig_status(stretch_editor()).derived());
    stops_within("group index", many_groups_editor, [](const editor::Editor& ed, State&) {
        std::vector<Text> names;
        for (const editor::GroupInfo& group : ed.groups()) names.push_back(group.name);
        return names;
    });
    stops_within(
        "ID and name scan", many_groups_editor,
        [](const editor::Editor& ed, State&) {
            const editor::IdsAndNames& scan = ed.ids_and_names();
            return std::tuple{scan.group_ids, scan.unit_ids, scan.group_names, scan.unit_names};
        },
        [](const editor::Editor& ed) { (void)ed.groups(); });
    stops_within("ID diagnostics", stretch_editor, [](const editor::Editor& ed, State& state) {
        return std::pair{references::inspect_references(ed), state.diagnostic_targets(ed)};
    });
    stops_within("type observation", many_groups_editor, [](const editor::Editor& ed, State& state) { return state.observation(ed); });
    stops_within("UTF-8 size of the text", stretch_editor, [](const editor::Editor& ed, State& state) {
        const text::Utf8Size size = state.text_encoding(ed);
        return std::pair{size.bytes, size.encodable};
    });
    stops_within("trigger string verification", stretch_editor,
                 [](const editor::Editor& ed, State&) { return triggers::derived_trig_status(ed); });
    stops_within("compiled references", stretch_editor, [](const editor::Editor& ed, State&) {
        return crud::detail::Shared(ed).uncovered().size();
    });
    stops_within("warehouses parse", stretch_editor, [](const editor::Editor& ed, State&) {
        const crud::detail::WarehouseState& parse = crud::detail::_warehouse_root(ed);
        return std::pair{parse.first ? parse.first->root().size() : std::size_t{0}, parse.second};
    });
}

}  // namespace

}  // namespace analysis_stop_test
