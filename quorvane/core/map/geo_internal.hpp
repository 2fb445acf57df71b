// Internals of the geo module shared by its sources and its tests: the
// series of the projection, the least-squares solve, and the pieces of the
// terrain reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/map/geo.hpp"

namespace quorvane::geo::detail {

inline constexpr std::size_t SEARCH_PAIRS = 400;   // most pairs used while searching the meridian
inline constexpr double SNAP_DEGREES = 0.001;      // a meridian this close to a whole degree may snap
inline constexpr double SNAP_SCALE = 1e-6;         // a scale this close to 0.9996 may snap
inline constexpr double UTM_SCALE = 0.9996;        // the scale snapped to

// The value of `a` modulo 360 in [0, 360) (the sign of the divisor, never
// 360 itself).
double mod360(double a);

// The meridian arc length for a latitude in radians.
double _meridian(double phi);
// (east, north) at scale 1 without false origin; degrees in.
std::pair<double, double> _forward(double lat, double lon, double lon0);
// (lat, lon) in degrees from (east, north) at scale 1.
std::pair<double, double> _inverse(double east, double north, double lon0);

struct Solution {
    double rms = 0.0;
    double worst = 0.0;
    double k = 0.0;
    double false_easting = 0.0;
    double false_northing = 0.0;
};

// Least squares of one scale and two offsets at the meridian `lon0`; with
// `fixed_scale` the scale is that value. No result when the pairs do not
// spread (a denominator of 0 or less, or only rounding); a scale of 0 when
// the grid positions do not spread.
std::optional<Solution> _solve(const std::vector<GeoPair>& pairs, double lon0,
                               std::optional<double> fixed_scale = std::nullopt);

// The pairs searched for the meridian: all of at most 400, else 400 picked
// evenly with the first and the last included.
std::vector<GeoPair> search_set(const std::vector<GeoPair>& pairs);

}  // namespace quorvane::geo::detail

namespace quorvane::geo::detail {

// ---------------------------------------------------------------------------
// Terrain reader

inline constexpr std::uint64_t ENTRY_LIMIT = 262144;   // cap of each entry.lua
inline constexpr double COORDINATE_LIMIT = 1e8;        // largest |x| or |z| of a beacon, metres
inline constexpr std::string_view BEACONS = "Mods/terrains/{folder}/Beacons.lua";
inline constexpr std::string_view TOWNS = "Mods/terrains/{folder}/Map/towns.lua";
inline constexpr std::string_view ENTRY = "Mods/terrains/{folder}/entry.lua";

// Whether `name` wholly matches [A-Za-z0-9_]{1,64}.
bool is_theatre_name(TextView name);

// One installation file read: its text (UTF-8, without a byte-order mark)
// when the status is ok.
struct SourceText {
    std::optional<std::string> text;
    SourceStatus status = SourceStatus::missing;
    std::string reason;
};

// Reads the installation-relative path under `root` (names matched ignoring
// letter case) with at most `cap` bytes.
SourceText _read(const fs::path& root, std::string_view relative, std::uint64_t cap);

// A terrain folder and the ids its entry.lua declares.
struct TerrainEntry {
    std::string folder;
    std::vector<std::string> ids;
};

// The values of the id lines of an entry.lua text.
std::vector<std::string> declared_ids(std::string_view entry_text);

// The terrain folders of the installation in code-point order with their ids.
std::vector<TerrainEntry> _terrain_entries(const fs::path& root, const GeoLimits& limits);

// One airfield per airfield number of the named airfield beacons, at their mean.
std::vector<Place> _airfields(const std::vector<Beacon>& beacons, const Projection& projection);

// The place of a beacon that is not an airfield's.
Place beacon_place(const Beacon& beacon);

// The text with its comments and long strings turned into spaces (same
// length, line breaks kept).
std::string _blank_comments(std::string_view text);

// The texts inside the braces of each braced element of the table assigned
// to `name` at the start of a line.
std::vector<std::string_view> _table_elements(std::string_view blanked, std::string_view name);

// The value of a short string's body: escapes applied, the bytes decoded as
// UTF-8 with U+FFFD for each invalid sequence.
Text _lua_string(std::string_view body);

// The first `key = 'text'` (or `key = _('text'`) of an element, decoded.
std::optional<Text> _string_field(std::string_view element, std::string_view key);

bool _finite(double value);

}  // namespace quorvane::geo::detail
