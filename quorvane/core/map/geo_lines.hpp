// Coastlines and land borders of a terrain: polyline shapefiles (WGS84
// longitude as X, latitude as Y) read from ZIP archives, clipped to the
// terrain's box and projected into mission metres.
//
// Every read is capped; a file that breaks the format is refused with
// `LineDataError`, which never quotes file content. `open_terrain_lines`
// turns each refusal into a problem entry of its source instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/map/geo.hpp"

namespace quorvane::geo_lines {

namespace fs = std::filesystem;

// Line data that cannot be read; the message says why.
class LineDataError : public ValueError {
public:
    using ValueError::ValueError;
};

// The bounds of one read.
struct LineLimits {
    std::uint64_t max_file_bytes = 67108864;  // a larger .shp is refused
    std::size_t max_records = 200000;         // records beyond are not read (truncated)
    std::size_t max_points = 400000;          // points kept (truncated before the run that would pass it)
};

// Latitude and longitude bounds in degrees, all inclusive.
struct ClipBox {
    double lat_min = 0.0;
    double lat_max = 0.0;
    double lon_min = 0.0;
    double lon_max = 0.0;

    bool contains(double lat, double lon) const {
        return lat_min <= lat && lat <= lat_max && lon_min <= lon && lon <= lon_max;
    }
    // A shapefile bounding box (its argument order) overlaps unless it lies
    // wholly west, east, south or north; touching counts.
    bool overlaps(double box_lon_min, double box_lat_min, double box_lon_max, double box_lat_max) const {
        return !(box_lon_max < lon_min || box_lon_min > lon_max || box_lat_max < lat_min ||
                 box_lat_min > lat_max);
    }

    bool operator==(const ClipBox&) const = default;
};

// A point of a read line: (lat, lon) in degrees.
using LatLon = std::pair<double, double>;
using LatLonLine = std::vector<LatLon>;

struct LineRead {
    std::vector<LatLonLine> lines;
    bool truncated = false;  // a record or point cap was hit
};

enum class LineKind { coastline, border };
// "coastline", "border".
std::string_view to_text(LineKind kind);

// One line of a terrain in mission metres: points are (x, y).
struct TerrainLine {
    LineKind kind = LineKind::coastline;
    std::vector<std::pair<double, double>> points;
};

// An archive that could not be read, with its English reason.
struct LineProblem {
    LineKind kind = LineKind::coastline;
    std::string reason;
};

// The lines of one terrain.
struct TerrainLines {
    std::vector<TerrainLine> lines;
    std::vector<LineProblem> problems;
    bool truncated = false;  // some read hit a record or point cap
};

// The folder of the two archives, relative to the folder of the program's
// executable; the program passes that folder to `open_terrain_lines`.
inline constexpr std::string_view DATA_DIR = "data/naturalearth";

struct LineSource {
    LineKind kind;
    std::string_view file;
};
// The archives, read in this order.
inline constexpr std::array<LineSource, 2> SOURCES = {{
    {LineKind::coastline, "ne_10m_coastline.zip"},
    {LineKind::border, "ne_10m_admin_0_boundary_lines_land.zip"},
}};

inline constexpr double MARGIN_DEGREES = 2.0;

// The lines of a .shp file's bytes inside the box, each a sequence of
// (lat, lon). Raises LineDataError.
LineRead read_shp_lines(std::string_view bytes, const ClipBox& box, const LineLimits& limits = {});

// The same from a .shp file or from the one .shp (or the named `member`)
// inside a .zip archive, read through a capped member read. Raises
// LineDataError.
LineRead open_shp_lines(const fs::path& path, const ClipBox& box,
                        const std::optional<std::string>& member = std::nullopt,
                        const LineLimits& limits = {});

// The box of the layer's places widened by `margin` (clamped to the globe),
// or absent when it has no places.
std::optional<ClipBox> terrain_box(const geo::TerrainGeo& layer, double margin = MARGIN_DEGREES);

// Both archives of `data_folder` clipped to the layer's box and projected
// with its projection; the two reads share one point budget. An empty
// result without a projection or places. Never raises for unreadable data.
TerrainLines open_terrain_lines(const geo::TerrainGeo& layer, const fs::path& data_folder,
                                const LineLimits& limits = {});

}  // namespace quorvane::geo_lines
