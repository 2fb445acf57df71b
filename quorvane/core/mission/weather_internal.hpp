// Pieces shared by the weather read model (weather.cpp), the weather edit
// planner (weather_apply.cpp) and the cloud preset scan (weather_clouds.cpp),
// and their tests. Not for callers outside the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/weather_clouds.hpp"

namespace quorvane::weather::detail {

using lua::as_table;

// One manual fog row: its integer key and its values, when numbers.
struct ManualRow {
    lua::LuaKey key;
    std::optional<decimal::Decimal> visibility;
    std::optional<decimal::Decimal> thickness;

    bool operator==(const ManualRow&) const = default;
};

// The effective weather values of a mission (or of a proposed batch).
struct State {
    Regime regime = Regime::missing;
    std::optional<decimal::Decimal> temperature;
    bool clouds = false;
    std::optional<Text> preset;
    std::string preset_block;
    std::optional<decimal::Decimal> base;
    std::optional<decimal::Decimal> thickness;
    std::optional<decimal::Decimal> density;
    std::optional<int> iprecptns;
    std::optional<int> fog_mode;
    std::string fog_block;
    bool fog2_present = false;
    bool manual_present = false;
    std::vector<ManualRow> manual_rows;
    std::optional<bool> dust_on;
    std::string dust_block;
    std::optional<decimal::Decimal> dust_density;
    std::optional<bool> dust_raw;
    std::optional<Text> halo_preset;
    bool halo_crystals = false;
    std::string halo_block;
    std::optional<decimal::Decimal> turbulence;
    bool turbulence_present = false;
    std::string turbulence_block;
    std::int64_t cyclones = 0;
    std::optional<mpz_class> type_weather;
    // The legacy fog keys that are present: (path, key name).
    std::vector<std::pair<FieldPath, std::string>> legacy;

    bool dynamic() const { return regime == Regime::dynamic; }
    bool operator==(const State&) const = default;
};

// The PRECIPITATION names allowed for a density and temperature, in index
// order ("none" first).
std::vector<std::string> _allowed_precipitation(const std::optional<decimal::Decimal>& density,
                                                const std::optional<decimal::Decimal>& temperature);

// The state of the mission's weather, or nothing when `weather` is not a
// table. Never refuses over mission content.
std::optional<State> _read(const editor::Editor& editor);

// The fields of a state with the installation's catalog.
std::vector<WeatherField> _describe(const State& state, const CloudPresetCatalog& catalog);

// Why the altitude range of the selected preset cannot be used, or empty.
std::string _preset_range_block(TextView preset, const CloudPresetCatalog& catalog);

// The scan of a decoded preset file, for tests: the status ("ok" or
// "unparseable") and the presets found.
CloudPresetCatalog _scan_cloud_presets(TextView text);

// The masked copy of a text (same length): comments blanked, string contents
// replaced by `x`. No value when a comment or string is not closed.
std::optional<Text> _mask_lua(TextView text);

}  // namespace quorvane::weather::detail
