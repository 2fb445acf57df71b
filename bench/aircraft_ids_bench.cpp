// The eastern callsign scan on a big country: every aircraft group of an
// eastern country asks the clone rules, and each of them reads every
// aircraft callsign of the country, so the full scan of a country grows with
// the square of its aircraft. Generated: one Russian country with 2000 plane
// groups of two units each, written the way the simulator's editor writes
// them.
//
//   BM_GroupScanEasternCountry   the clone rule for every group, as the group
//                                scan of a newly parsed document runs it: one
//                                CloneScanCache per scan, so the country's
//                                callsigns are read once
//   BM_GroupScanUncached         the same without the cache: one pass over
//                                the country's aircraft per aircraft group
//   BM_AirState                  one eastern air-state scan of the country
//   BM_AllocateEastern           identities for a new four-unit group
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/editor_clone.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

namespace lua = quorvane::lua;
namespace ids = quorvane::aircraft_ids;
namespace editor = quorvane::editor;

constexpr int GROUPS = 2000;
constexpr int UNITS_PER_GROUP = 2;

std::string unit_text(int unit_id, int callsign, int onboard) {
    std::string onboard_text = std::to_string(onboard);
    if (onboard_text.size() < 3) onboard_text.insert(0, 3 - onboard_text.size(), '0');
    return std::string("{\n [\"unitId\"] = ") + std::to_string(unit_id) +
           ",\n [\"name\"] = \"Unit " + std::to_string(unit_id) +
           "\",\n [\"type\"] = \"Su-27\",\n [\"skill\"] = \"High\",\n [\"x\"] = 1000.5,\n [\"y\"] = -2000.25,\n"
           " [\"alt\"] = 2000,\n [\"heading\"] = 0,\n [\"callsign\"] = " +
           std::to_string(callsign) + ",\n [\"onboard_num\"] = \"" + onboard_text +
           "\",\n [\"payload\"] = { [\"fuel\"] = 9400, [\"flare\"] = 96, [\"chaff\"] = 96, [\"gun\"] = 100,"
           " [\"pylons\"] = { [1] = { [\"CLSID\"] = \"{R-73}\" }, [2] = { [\"CLSID\"] = \"{R-27ER}\" } } },\n}";
}

std::string group_text(int group_id, int& unit_id, int& callsign) {
    std::string units;
    for (int u = 1; u <= UNITS_PER_GROUP; ++u) {
        units += " [";
        units += std::to_string(u);
        units += "] = ";
        units += unit_text(unit_id, callsign, callsign % 1000);
        units += ",\n";
        ++unit_id;
        ++callsign;
    }
    return std::string("{\n [\"groupId\"] = ") + std::to_string(group_id) + ",\n [\"name\"] = \"Flight " +
           std::to_string(group_id) +
           "\",\n [\"task\"] = \"CAP\",\n [\"x\"] = 1000.5,\n [\"y\"] = -2000.25,\n [\"units\"] = {\n" + units +
           "},\n [\"route\"] = { [\"points\"] = { [1] = { [\"x\"] = 1000.5, [\"y\"] = -2000.25, [\"alt\"] = 2000,"
           " [\"type\"] = \"Turning Point\", [\"action\"] = \"Turning Point\", [\"task\"] = { [\"id\"] = "
           "\"ComboTask\", [\"params\"] = { [\"tasks\"] = {} } } } } },\n}";
}

std::shared_ptr<const lua::LuaDocument> eastern_mission() {
    static const std::shared_ptr<const lua::LuaDocument> doc = [] {
        std::string groups;
        int unit_id = 1;
        int callsign = 100;
        for (int g = 1; g <= GROUPS; ++g) {
            groups += "[";
            groups += std::to_string(g);
            groups += "] = ";
            groups += group_text(g, unit_id, callsign);
            groups += ",\n";
        }
        const std::string text =
            "mission = { [\"coalition\"] = { [\"red\"] = { [\"country\"] = { [1] = { [\"id\"] = 0, [\"name\"] = "
            "\"Russia\", [\"plane\"] = { [\"group\"] = {\n" +
            groups + "} } } } } } }";
        return lua::parse_document(quorvane::text::from_utf8(text));
    }();
    return doc;
}

const lua::LuaTable& russia() {
    return *eastern_mission()->lookup({U"coalition", U"red", U"country", 1})->as<lua::LuaTable>();
}

void group_scan(benchmark::State& state, bool cached) {
    const lua::LuaTable& country = russia();
    const lua::LuaTable& groups = *country.value(U"plane")->as<lua::LuaTable>()->value(U"group")->as<lua::LuaTable>();
    std::size_t eligible = 0;
    for (auto _ : state) {
        eligible = 0;
        editor::CloneScanCache cache;
        for (const lua::TableEntry& g : groups) {
            eligible += editor::detail::clone_reason(*g.value->as<lua::LuaTable>(), "plane", false, false, &country,
                                              cached ? &cache : nullptr)
                            .empty();
        }
    }
    state.counters["groups"] = static_cast<double>(groups.size());
    state.counters["eligible"] = static_cast<double>(eligible);
}

void BM_GroupScanEasternCountry(benchmark::State& state) { group_scan(state, true); }
BENCHMARK(BM_GroupScanEasternCountry)->Unit(benchmark::kMillisecond);

void BM_GroupScanUncached(benchmark::State& state) { group_scan(state, false); }
BENCHMARK(BM_GroupScanUncached)->Unit(benchmark::kMillisecond);

void BM_AirState(benchmark::State& state) {
    const lua::LuaTable& country = russia();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ids::_air_state(country, true));
    }
}
BENCHMARK(BM_AirState)->Unit(benchmark::kMicrosecond);

void BM_AllocateEastern(benchmark::State& state) {
    const auto doc = eastern_mission();
    const ids::CountryRef ref{"red", 0, std::nullopt};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ids::allocate_aircraft_identities(*doc, ref, "plane", 4));
    }
}
BENCHMARK(BM_AllocateEastern)->Unit(benchmark::kMicrosecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
