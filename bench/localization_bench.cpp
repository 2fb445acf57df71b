// Briefing texts on the largest real mission that opens: reading the five
// fields (a walk of the whole mission table for the dictionary-key counts
// and a parse of the dictionary), and one title edit with its undo. Also the
// build of a new mission packed into .miz bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/mission/new_mission.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// The largest real mission (by its mission text) that opens and has a
// DEFAULT dictionary, or nothing.
std::optional<editor::Editor> largest_mission() {
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    // With the error_code overload a missing directory is a plain false, so a checkout without
    // test missions ends in a skipped benchmark instead of an exception.
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    std::optional<editor::Editor> best;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".miz") continue;
        // A mission that fails to open with a std::exception is passed over, so one unreadable
        // file doesn't end the search.
        try {
            editor::Editor ed = editor::Editor::open(entry.path());
            if (localization::available_locales(ed).empty()) continue;
            // Size is taken from the mission text, not from the archive file, and a tie keeps the
            // mission found first. ed is moved from here and must not be read afterwards.
            if (!best || ed.text().size() > best->text().size()) best.emplace(std::move(ed));
        } catch (const std::exception&) {
            continue;
        }
    }
    return best;
}

void BM_DescribeLocalization(benchmark::State& state) {
    // The search opens each .miz in the directory, so it stays ahead of the timed loop.
    std::optional<editor::Editor> ed = largest_mission();
    if (!ed) {
        state.SkipWithError("no real missions");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(localization::describe_localization(*ed));
    state.counters["mission_chars"] = static_cast<double>(ed->text().size());
}
BENCHMARK(BM_DescribeLocalization)->Unit(benchmark::kMillisecond);

void BM_ApplyTitleAndUndo(benchmark::State& state) {
    std::optional<editor::Editor> ed = largest_mission();
    if (!ed) {
        state.SkipWithError("no real missions");
        return;
    }
    // Index 4 relies on the title being the fifth field returned; if that order changed, the check
    // below would test another field.
    const auto title = localization::describe_localization(*ed)[4];
    if (!title.editable()) {
        state.SkipWithError("title not editable");
        return;
    }
    for (auto _ : state) {
        // The undo is part of the measured time. It takes the edit back before the next iteration;
        // without it the edits would pile up in the editor and later iterations would start from a
        // different state.
        localization::apply_briefing(*ed, {{"sortie", U"Benchmark title"}});
        ed->undo();
    }
}
BENCHMARK(BM_ApplyTitleAndUndo)->Unit(benchmark::kMillisecond);

void BM_BuildNewMission(benchmark::State& state) {
    using namespace quorvane::new_mission;
    NewMissionSpec s;
    s.theatre_id = U"Caucasus";
    s.date = {2024, 6, 1};
    s.start_seconds = 43200;
    s.coalition_country_ids = {{0}, {2, 80}, {}};
    const Number zero(mpz_class(0));
    s.bullseyes = {{zero, zero}, {zero, zero}, {zero, zero}};
    s.map_view = {zero, zero, Number(mpz_class(100000))};
    s.weather.temperature_c = Number(mpz_class(15));
    s.weather.qnh_mmhg = Number(mpz_class(760));
    s.weather.visibility_m = Number(mpz_class(80000));
    s.weather.wind_at_ground = s.weather.wind_at_2000 = s.weather.wind_at_8000 = WindLayer{zero, 0};
    s.weather.cloud_base_m = Number(mpz_class(300));
    s.weather.cloud_thickness_m = Number(mpz_class(200));
    s.weather.cloud_density = 0;
    s.weather.precipitation = 0;
    s.weather.ground_turbulence = zero;
    s.weather.dust_density = zero;
    // The first text, 20000 characters long, gives the build and the packing a long string to
    // handle beside four short ones.
    s.briefings = {Text(20000, U'x'), U"Red", U"Blue", U"Neutral", U"Title"};
    s.warehouse_policy = Text(WAREHOUSE_POLICY_EMPTY);
    for (auto _ : state) benchmark::DoNotOptimize(build_new_mission(s).to_miz_bytes());
}
BENCHMARK(BM_BuildNewMission)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
