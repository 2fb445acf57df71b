// The run of edits a session makes on one open mission, shared by the
// benchmarks that time it and those that time what follows it (a save):
// 1,000 edits at random places, in the order a fixed seed gives, through the
// edits' own entry points (group renames, moves of one group, a property
// change of a group or a unit, a route point inserted into or deleted from
// an aircraft group's route), each followed by what the window reads after
// every edit job. See bench/edit_run_bench.cpp for what the run leaves out.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane_bench::edit_run {

using namespace quorvane;

constexpr int RUN_EDITS = 1000;

enum class Kind { rename, move, property, route_insert, route_delete };
constexpr int KINDS = 5;

// The number of points of a group's route (0 without one).
inline std::int64_t route_points(const editor::GroupInfo& group) {
    const lua::Node* route = group.node->value(U"route");
    const auto* table = route != nullptr ? route->as<lua::LuaTable>() : nullptr;
    const lua::Node* points = table != nullptr ? table->value(U"points") : nullptr;
    const auto* list = points != nullptr ? points->as<lua::LuaTable>() : nullptr;
    return list != nullptr ? static_cast<std::int64_t>(list->size()) : 0;
}

// One edit of `kind` on the group at `position`: true when it recorded a
// step, false when it refused or changed nothing.
inline bool edit(editor::Editor& ed, Kind kind, std::size_t position, std::mt19937& rng, int serial, bool& refused) {
    const editor::GroupInfo group = ed.groups()[position];
    const editor::GroupRef ref(group.selector);
    try {
        switch (kind) {
            case Kind::rename:
                return editor::rename_group(ed, ref, text::from_utf8("Run " + std::to_string(serial)), true);
            case Kind::move: {
                const double dx = static_cast<double>(std::uniform_int_distribution<int>(-500, 500)(rng));
                const double dy = static_cast<double>(std::uniform_int_distribution<int>(-500, 500)(rng));
                if (dx == 0 && dy == 0) return false;
                return spatial::translate_groups(ed, std::span(&ref, 1), spatial::Number(dx), spatial::Number(dy));
            }
            case Kind::property: {
                const std::vector<properties::PropertySpec> specs = properties::describe_properties(ed, ref);
                if (specs.empty()) return false;
                const properties::PropertySpec& spec =
                    specs[std::uniform_int_distribution<std::size_t>(0, specs.size() - 1)(rng)];
                std::string value;
                if (spec.kind == properties::PropertyKind::number) {
                    value = std::to_string(std::uniform_int_distribution<int>(0, 359)(rng));
                } else {
                    std::vector<std::string> others;
                    for (const std::string& choice : spec.choices)
                        if (choice != spec.value) others.push_back(choice);
                    if (others.empty()) return false;
                    value = others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(rng)];
                }
                return properties::apply_properties(ed, {{spec.path, value}});
            }
            case Kind::route_insert:
            case Kind::route_delete: {
                const std::int64_t n = route_points(group);
                if (n < 2 || (kind == Kind::route_delete && n < 3) ||
                    (kind == Kind::route_insert && n >= route_edit::MAX_POINTS))
                    return false;
                route_edit::Order order;
                for (std::int64_t k = 3; k <= n; ++k) order.emplace_back(k);
                if (kind == Kind::route_insert) {
                    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, order.size())(rng);
                    const int x = -281000 + std::uniform_int_distribution<int>(0, 20000)(rng);
                    const int y = 640000 + std::uniform_int_distribution<int>(0, 20000)(rng);
                    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at),
                                 route_edit::NewPoint{std::to_string(x), std::to_string(y), "2000", "200", "BARO"});
                } else {
                    order.erase(order.begin() +
                                static_cast<std::ptrdiff_t>(
                                    std::uniform_int_distribution<std::size_t>(0, order.size() - 1)(rng)));
                }
                return route_edit::edit_route_points(ed, group.selector, order, std::nullopt, ed.text(), true);
            }
        }
    } catch (const editor::EditorError&) {
        refused = true;
    }
    return false;
}

// What the window reads after every edit job.
inline void window_reads(const editor::Editor& ed) {
    benchmark::DoNotOptimize(ed.groups().size());
    benchmark::DoNotOptimize(ed.dirty());
}

inline double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct RunFigures {
    std::vector<double> ms;  // one per recorded edit
    std::vector<double> by_kind[KINDS];
    int restarts = 0;        // edits whose document is a whole parse
    int refused = 0;         // attempts that recorded nothing
    int read_only_routes = 0;  // aircraft routes the route edit refused
};

// The run of RUN_EDITS edits, each timed with the reads after it.
inline RunFigures edit_run(editor::Editor& ed) {
    RunFigures out;
    std::mt19937 rng(59);
    int serial = 0;
    // The aircraft routes the route edit refused (linked points, takeoff or
    // landing points, tasks it does not know, ...): the window shows them
    // read-only, so a user edits the others.
    std::set<editor::Selector> read_only;
    // A mission on which nearly every edit refuses ends the run early.
    while (static_cast<int>(out.ms.size()) < RUN_EDITS && out.refused < 100 * RUN_EDITS) {
        const auto kind = static_cast<Kind>(std::uniform_int_distribution<int>(0, KINDS - 1)(rng));
        std::size_t position = std::uniform_int_distribution<std::size_t>(0, ed.groups().size() - 1)(rng);
        const bool route = kind == Kind::route_insert || kind == Kind::route_delete;
        if (route) {
            // Routes are edited point by point on aircraft only.
            std::vector<std::size_t> aircraft;
            for (const editor::GroupInfo& g : ed.groups())
                if ((g.category == "plane" || g.category == "helicopter") && route_points(g) >= 2 &&
                    !read_only.contains(g.selector))
                    aircraft.push_back(g.scan_position);
            if (aircraft.empty()) continue;
            position = aircraft[std::uniform_int_distribution<std::size_t>(0, aircraft.size() - 1)(rng)];
        }
        const editor::Selector selector = ed.groups()[position].selector;
        bool refused = false;
        const auto t0 = std::chrono::steady_clock::now();
        if (!edit(ed, kind, position, rng, ++serial, refused)) {
            ++out.refused;
            if (route && refused && read_only.insert(selector).second) ++out.read_only_routes;
            continue;
        }
        window_reads(ed);
        out.ms.push_back(ms_since(t0));
        out.by_kind[static_cast<int>(kind)].push_back(out.ms.back());
        if (lua::detail::chain_figures(*ed.document()).generation == 0) ++out.restarts;
    }
    return out;
}

// The generated mission of the runs: ground groups and 64 plane groups
// whose routes the route edit accepts, with 256 KiB left below the mission
// size limit, so that the run's route inserts (a few dozen points more than
// its deletes, some 700 bytes each) are never refused for the size.
inline const Generated GENERATED{.room = 262144, .planes = 64};

}  // namespace quorvane_bench::edit_run
