// Background analyses asked to stop while they run: the part in progress
// ends at the next check of the request instead of at its end, nothing it
// was making is kept, and the previews after it make what is missing and
// answer as on an editor whose analyses never stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace analysis_stop_test {

namespace {

using namespace quorvane;
using quorvane_test::make_editor;

// Blue USA (2) with `groups` vehicle groups of four units and six route
// points each, a trigger zone per group and a rule naming each group.
std::string big_mission(int groups) {
    std::string g;
    std::string zones;
    std::string rules;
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
        rules += "[" + n + "] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = { [1] = { [\"predicate\"] = "
                 "\"c_group_dead\", [\"group\"] = " + n + " } }, [\"actions\"] = {} },\n";
    }
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\", "
           "[\"vehicle\"] = { [\"group\"] = {\n" + g + "} } } } }, [\"red\"] = { [\"country\"] = {} } },\n"
           "[\"coalitions\"] = { [\"blue\"] = { [1] = 2 }, [\"red\"] = {} },\n"
           "[\"triggers\"] = { [\"zones\"] = {\n" + zones + "} },\n[\"trigrules\"] = {\n" + rules + "},\n}\n";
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

}  // namespace

}  // namespace analysis_stop_test
