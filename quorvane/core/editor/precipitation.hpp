// The precipitation rule of the mission weather: which stored precipitation
// (`iprecptns` 1 to 4) a cloud density and a temperature allow, and the patch
// by which a static temperature change resets a precipitation the new
// temperature no longer allows. The weather module, the new-mission builder
// and the mission details' temperature field share it; it sits with the
// field edits so that the details need nothing of the weather module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::precipitation {

// What precipitation index 1 to 4 needs: a density of at least
// `min_density`, and a temperature (degrees Celsius) of at least
// `min_temperature` or at most `max_temperature`, whichever is given.
struct PrecipitationRule {
    int index;
    int min_density;
    std::optional<int> min_temperature;
    std::optional<int> max_temperature;
};
namespace detail {
inline constexpr std::array<PrecipitationRule, 4> PRECIPITATION_RULES = {{
    {1, 5, 0, std::nullopt},
    {2, 9, 0, std::nullopt},
    {3, 5, std::nullopt, 0},
    {4, 9, std::nullopt, 0},
}};
}  // namespace detail

// Whether precipitation `index` may be stored with this cloud density and
// temperature. "none" (0) always may; anything else needs both values and
// its rule. Exact comparisons.
bool precipitation_allowed(std::int64_t index, const std::optional<decimal::Decimal>& density,
                           const std::optional<decimal::Decimal>& temperature);

// For a static temperature change: the patch of the mission text that resets
// a stored precipitation the new temperature no longer allows to "0", or
// nothing when nothing must change. Refuses with EditorError when the stored
// precipitation or density cannot be checked.
std::optional<lua::Patch> temperature_precipitation_patch(const editor::Editor& editor,
                                                          const decimal::Decimal& temperature);

}  // namespace quorvane::precipitation
