// Internals of the line reader shared with its tests: the format constants,
// clipping and the crossing test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/map/geo_lines.hpp"

namespace quorvane::zip {
class ByteSource;
}

namespace quorvane::geo_lines::detail {

inline constexpr std::int32_t FILE_CODE = 9994;
inline constexpr std::int64_t HEADER = 100;
// PolyLine, Polygon and their Z and M forms.
inline constexpr std::array<std::int32_t, 6> LINE_TYPES = {3, 5, 13, 15, 23, 25};
inline constexpr std::int32_t NULL_SHAPE = 0;

bool is_line_type(std::int32_t type);

// The runs of a part that reach into the box, each with the first point
// outside on either side; a segment with both ends outside that passes
// through the box is a two-point run.
std::vector<LatLonLine> _clip(const LatLonLine& points, const ClipBox& box);

// Whether the segment from a to b touches the box (Liang–Barsky, latitude
// first).
bool _crosses(const LatLon& a, const LatLon& b, const ClipBox& box);

// The bytes of the one .shp member of the archive behind `source` (or of the
// named `member`), read with the caps and checked. Raises LineDataError.
std::string _archive_shp(zip::ByteSource& source, const std::optional<std::string>& member, const LineLimits& limits);

}  // namespace quorvane::geo_lines::detail
