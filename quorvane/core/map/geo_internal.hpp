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
