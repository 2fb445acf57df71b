// The mission's weather as typed fields: the cloud preset and the legacy
// cloud layer, precipitation, fog with its manual rows, dust, the ice halo
// and ground turbulence, plus read-only fields for the regime, the dynamic
// weather type, the cyclones and the legacy fog keys. Every field says
// whether it may be changed and, when not, why; the panel translates the
// reason and note texts by exact match, so they are fixed.
//
// Also, from `precipitation`, the precipitation rule by cloud density and
// temperature, shared with the weather planner, the new-mission builder and
// the static temperature edit, and the patch by which a temperature change
// resets a precipitation that the new temperature no longer allows.
//
// And the weather edit planner, `apply_weather`: one batch of field changes
// as one undo step, with the writes the simulator's editor makes as a
// consequence (a density change resets a precipitation no longer allowed,
// dust on raises its density to 300 and off zeroes it, a cloud preset moves
// the base, fog modes add or remove the manual rows, off or auto clear a
// crystal halo). Every requested field is checked against the state the
// whole batch would produce; only existing value spans are replaced and new
// entries appended on lines of their own (LF). Refusals are EditorError and
// change nothing.
//
// The bounds are the input ranges of the simulator's own mission editor.
// Only apply_weather changes the editor.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/editor/precipitation.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/mission/weather_clouds.hpp"

namespace quorvane::weather {

using fields::FieldPath;

// ---------------------------------------------------------------------------
// Bounds (inclusive, exact)

struct Bounds {
    decimal::Decimal minimum;
    decimal::Decimal maximum;
};

// Cloud base in metres when no preset is selected.
inline const Bounds BASE_RANGE{300, 5000};
// Cloud thickness in metres.
inline const Bounds THICKNESS_RANGE{200, 2000};
inline const Bounds DENSITY_RANGE{0, 10};
// Ground turbulence in m/s; the file stores tenths (0 to 60).
inline const Bounds TURBULENCE_RANGE{0, 6};
// Visibility and thickness of a manual fog row, metres.
inline const Bounds FOG_VISIBILITY_RANGE{0, 100000};
inline const Bounds FOG_THICKNESS_RANGE{0, 5000};
// Dust density while dust is on.
inline const Bounds DUST_RANGE{300, 20000};
inline constexpr std::int64_t DUST_MIN_ON = 300;
// The mission version from which a legacy `enable_fog` no longer turns into
// manual fog.
inline constexpr std::int64_t ME_FOG_VERSION = 23;

// The names of `iprecptns` 0 to 4.
inline constexpr std::array<std::string_view, 5> PRECIPITATION = {"none", "rain", "thunderstorm", "snow",
                                                                  "snowstorm"};
// Fog mode names with their stored numbers.
inline constexpr std::array<std::pair<std::string_view, int>, 3> FOG_MODES = {
    std::pair<std::string_view, int>{"off", 1}, {"auto", 2}, {"manual", 4}};
inline constexpr std::array<std::string_view, 2> HALO_PRESETS = {"off", "auto"};
inline constexpr std::string_view NONE_PRESET = "none";

// The precipitation rule by cloud density and temperature, and the reset
// of a precipitation a static temperature change no longer allows, live in
// `precipitation` (the mission details apply them too).
using precipitation::precipitation_allowed;
using precipitation::PrecipitationRule;
using precipitation::temperature_precipitation_patch;

// ---------------------------------------------------------------------------
// Field paths

inline const FieldPath P_ATMOSPHERE = {U"weather", U"atmosphere_type"};
inline const FieldPath P_CLOUD_PRESET = {U"weather", U"clouds", U"preset"};
inline const FieldPath P_CLOUD_BASE = {U"weather", U"clouds", U"base"};
inline const FieldPath P_CLOUD_THICKNESS = {U"weather", U"clouds", U"thickness"};
inline const FieldPath P_CLOUD_DENSITY = {U"weather", U"clouds", U"density"};
inline const FieldPath P_PRECIPITATION = {U"weather", U"clouds", U"iprecptns"};
inline const FieldPath P_FOG_MODE = {U"weather", U"fog2", U"mode"};
inline const FieldPath P_DUST_ON = {U"weather", U"enable_dust"};
inline const FieldPath P_DUST_DENSITY = {U"weather", U"dust_density"};
inline const FieldPath P_HALO = {U"weather", U"halo", U"preset"};
inline const FieldPath P_TURBULENCE = {U"weather", U"groundTurbulence"};
inline const FieldPath P_TYPE_WEATHER = {U"weather", U"type_weather"};
inline const FieldPath P_CYCLONES = {U"weather", U"cyclones"};
inline const FieldPath P_ENABLE_FOG = {U"weather", U"enable_fog"};
inline const FieldPath P_LEGACY_FOG_VISIBILITY = {U"weather", U"fog", U"visibility"};
inline const FieldPath P_LEGACY_FOG_THICKNESS = {U"weather", U"fog", U"thickness"};
inline const FieldPath P_LEGACY_FOG_DENSITY = {U"weather", U"fog", U"density"};
// The manual fog rows; a row's field adds its integer key and `visibility`
// or `thickness`. Alone, the path of the read-only row summary.
namespace detail {
inline const FieldPath MANUAL_PREFIX = {U"weather", U"fog2", U"manual"};
}  // namespace detail

// ---------------------------------------------------------------------------
// Reason and note texts

inline constexpr std::string_view REASON_REGIME =
    "Changing static or dynamic weather regenerates Mission Editor defaults, including random cyclones, which "
    "this module does not reproduce; read-only.";
inline constexpr std::string_view REASON_DYNAMIC_HIDDEN =
    "Hidden in dynamic weather by the Mission Editor (me_weather.lua:1904-1913); retained unchanged.";
inline constexpr std::string_view REASON_CLOUDS_MISSING =
    "The clouds table is missing; this module does not create it.";
inline constexpr std::string_view REASON_PRESET_HIDES =
    "Hidden by the selected cloud preset (me_weather.lua:906-914); the stored value is retained.";
inline constexpr std::string_view REASON_PRESET_BAD = "The cloud preset value is not a string; read-only.";
inline constexpr std::string_view REASON_PRESET_UNLISTED =
    "The selected cloud preset is not in the install list of visible presets, so no altitude range applies; "
    "read-only here. The Mission Editor clears such a preset when it updates the panel.";
inline constexpr std::string_view NOTE_PRESET_UNLISTED =
    "Not in the install list of visible presets; choose NONE or a listed preset to change it. The Mission "
    "Editor clears such a preset when it updates the panel.";
inline constexpr std::string_view REASON_PRESET_NEEDS_INSTALL =
    "Choosing or reading the altitude range of a cloud preset needs a readable install_path.";
inline constexpr std::string_view REASON_PRESET_FIXED =
    "The selected cloud preset fixes the altitude (presetAltMin or presetAltMax is -1); read-only.";
inline constexpr std::string_view REASON_PRESET_NO_RANGE =
    "The selected cloud preset has no readable altitude range; read-only.";
inline constexpr std::string_view REASON_FOG_LOCKED_BY_DUST =
    "Fog cannot be changed while dust is on (me_weather.lua:1573, 1575-1579).";
inline constexpr std::string_view REASON_DUST_NEEDS_NO_FOG =
    "Dust cannot be enabled with fog (me_weather.lua:1524-1528, 2265-2267).";
inline constexpr std::string_view REASON_DUST_OFF = "Dust is off; the density stays at zero (me_weather.lua:1155).";
inline constexpr std::string_view REASON_HALO_OTHER =
    "Ice halo presets other than off and auto need the install list and random picks; read-only here.";
inline constexpr std::string_view REASON_HALO_MISSING_ENTRY = "The halo table is not a table; read-only.";
inline constexpr std::string_view REASON_TURB_LEGACY =
    "A legacy turbulence table is present; Mission Editor converts it on load (me_weather.lua:2238-2243).";
inline constexpr std::string_view REASON_TURB_MISSING =
    "groundTurbulence is missing or not a number; this module does not create it.";
inline constexpr std::string_view REASON_TURB_RANGE =
    "Stored turbulence is outside the Mission Editor range of 0 to 6 m/s; read-only.";
inline constexpr std::string_view REASON_LEGACY_FOG =
    "Legacy fog key: the Mission Editor reads it only for old missions without fog2 (me_mission.lua:518-556; "
    "me_weather.lua:2246-2257); retained unchanged.";
inline constexpr std::string_view REASON_TYPE_WEATHER = "Generated randomly by the Mission Editor; read-only.";
inline constexpr std::string_view REASON_CYCLONES =
    "Cyclones are generated randomly by the Mission Editor; this module does not edit them.";
inline constexpr std::string_view WHOLE_NUMBER_BLOCK =
    "The stored value is not a whole number, and this input accepts whole numbers only; read-only here.";

// ---------------------------------------------------------------------------
// Records

// How a weather field is entered.
enum class FieldKind { integer, number, choice };

// "integer", "number" or "choice".
std::string_view to_text(FieldKind kind);

// One typed field.
struct WeatherField {
    FieldPath path;
    std::string label;
    FieldKind kind = FieldKind::number;
    // The display text of the stored value.
    std::string value;
    std::string unit;
    std::optional<decimal::Decimal> minimum;
    std::optional<decimal::Decimal> maximum;
    // The texts that may be chosen (choice fields).
    std::vector<std::string> choices;
    bool editable = false;
    // Why the field is read-only; empty when editable.
    std::string reason;
    // A hint shown with the field.
    std::string note;

    bool operator==(const WeatherField&) const = default;
};

// How the mission's weather is generated: `atmosphere_type` 0 (static) or 1
// (dynamic), absent (missing), or any other value.
enum class Regime { static_, dynamic, missing, other };

// "static", "dynamic", "missing" or "other".
std::string_view to_text(Regime regime);

// ---------------------------------------------------------------------------
// Interfaces

// The weather fields of the editor's mission, in display order; empty when
// the mission has no `weather` table. `install_path` is only needed to choose
// cloud presets or read their altitude ranges. Refuses only as
// read_cloud_presets does.
std::vector<WeatherField> describe_weather(const editor::Editor& editor,
                                           const std::optional<std::filesystem::path>& install_path = std::nullopt);

// One batch of weather changes: field paths with typed texts (UTF-8), in the
// panel's order, which decides the refusal reported first. A path given
// twice keeps its first place and its last text.
using WeatherChanges = std::vector<std::pair<FieldPath, std::string>>;

// Applies the batch as one history step labelled "Edit {n} weather
// field(s)", n counting the requested fields that do not merely repeat the
// shown value. `expected_text` is the mission text the fields were read from
// ("Stale plan: the mission text changed; describe the weather again" when it
// no longer holds); `install_path` the installation whose cloud presets may
// be chosen. Records nothing when nothing changes.
bool apply_weather(editor::Editor& editor, const WeatherChanges& changes,
                   std::optional<TextRef> expected_text = std::nullopt,
                   const std::optional<std::filesystem::path>& install_path = std::nullopt);

}  // namespace quorvane::weather
