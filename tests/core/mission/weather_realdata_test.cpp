// The weather read model over the real missions of the shared test data,
// with the real installation's cloud presets: every mission that opens
// describes its weather without refusal, shows its stored cloud preset, and
// gives consistent fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/weather_internal.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace weather_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather;
namespace fs = std::filesystem;

const WeatherField* find(const std::vector<WeatherField>& fields, const FieldPath& path) {
    for (const WeatherField& f : fields) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The stored cloud preset of the missions that have one.
const std::map<std::string, std::string> PRESETS = {
    {"uh60-cau-carrier-cold.miz", "Preset11"}, {"uh60-cau-night-flight.miz", "Preset1"},
    {"uh60-syr-north-tour.miz", "Preset2"},    {"uh60-mar-free-flight.miz", "Preset1"},
    {"jtf-afg-day-weather.miz", "RainyPreset1"}, {"jtf-kola-statics.miz", "Preset12"},
    {"ret-mar-velvet-thunder.miz", "Preset2"}, {"ret-sinai-quasar.miz", "Preset2"},
    {"ret-channel-dynamo.miz", "Preset2"},     {"a4e-nev-free-flight.miz", "Preset17"},
    {"pretense-syr-nonme.miz", "Preset1"},
};

TEST(WeatherRealData, MissionsDescribeTheirWeather) {
    const auto files = quorvane_test::real_mission_files();
    const fs::path install = fs::path(QUORVANE_TESTDATA_DIR) / "dcs";
    if (files.empty() || !fs::exists(install)) GTEST_SKIP() << "no real test data at " << QUORVANE_TESTDATA_DIR;
    const CloudPresetCatalog catalog = read_cloud_presets(install);
    ASSERT_EQ(to_text(catalog.status), "ok");

    std::size_t described = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        std::optional<editor::Editor> ed;
        try {
            ed.emplace(editor::Editor::open(file));
        } catch (const archive::ArchiveError&) {
            continue;  // outside the reader's limits
        } catch (const lua::LuaError&) {
            continue;  // not a single table literal
        }
        const std::vector<WeatherField> fields = describe_weather(*ed, install);
        if (fields.empty()) continue;
        ++described;
        ASSERT_GE(fields.size(), 11u);
        EXPECT_EQ(fields[0].path, P_ATMOSPHERE);
        EXPECT_EQ(fields[0].value == "0" || fields[0].value == "1", true) << fields[0].value;

        const auto expected = PRESETS.find(name);
        const WeatherField* preset = find(fields, P_CLOUD_PRESET);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->value, expected == PRESETS.end() ? "none" : expected->second);
        EXPECT_EQ(preset->choices.front(), "none");

        for (const WeatherField& f : fields) {
            SCOPED_TRACE(f.label);
            EXPECT_EQ(f.editable, f.reason.empty());
            if (f.editable && f.kind != weather::FieldKind::choice && f.minimum) {
                // An editable stored number lies within its bounds.
                const decimal::Decimal value = *decimal::Decimal::parse(f.value);
                EXPECT_GE(value, *f.minimum);
                EXPECT_LE(value, *f.maximum);
            }
            if (f.editable && f.kind == weather::FieldKind::choice && f.path != P_CLOUD_PRESET) {
                EXPECT_NE(std::find(f.choices.begin(), f.choices.end(), f.value), f.choices.end()) << f.value;
            }
        }

        // A preset of the installation gives the base its altitude range.
        const std::optional<detail::State> state = detail::_read(*ed);
        ASSERT_TRUE(state.has_value());
        if (state->preset && !state->dynamic()) {
            const CloudPreset* entry = catalog.entry(*state->preset);
            ASSERT_NE(entry, nullptr);
            const WeatherField* base = find(fields, P_CLOUD_BASE);
            EXPECT_EQ(*base->minimum, *entry->alt_min);
            EXPECT_EQ(*base->maximum, *entry->alt_max);
        }

        // Re-applying the stored temperature never resets a precipitation
        // that the field shows as allowed.
        const WeatherField* precipitation = find(fields, P_PRECIPITATION);
        if (state->temperature && precipitation->editable) {
            EXPECT_EQ(temperature_precipitation_patch(*ed, *state->temperature), std::nullopt);
        }
    }
    EXPECT_GT(described, 10u);
}

}  // namespace

}  // namespace weather_realdata_test
