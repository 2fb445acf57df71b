// Fuzz target of the coastline and border reader: a shapefile's .shp bytes,
// or a ZIP archive that holds the .shp beside its .shx and .dbf, read within
// small caps and clipped to a box.
//
// The first byte picks the mode and the box: bit 0 clear, the rest is the
// .shp itself; set, the rest is the archive. Bit 1 picks the whole globe or a
// terrain-sized box. Every input either reads or is refused with a
// LineDataError whose text quotes nothing of the file; what reads holds only
// what the caps and the box allow, and reads alike a second time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/lua/zip.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/geo_lines_internal.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using namespace quorvane::geo_lines;

namespace {

constexpr ClipBox GLOBE{-90.0, 90.0, -180.0, 180.0};
constexpr ClipBox TERRAIN{38.0, 48.0, 34.0, 46.0};

LineLimits small_limits() {
    LineLimits limits;
    limits.max_file_bytes = 1 << 20;
    limits.max_records = 64;
    limits.max_points = 256;
    return limits;
}

// Refusals are short English texts of their own, never bytes of the file.
void check_refusal(const LineDataError& e) {
    const std::string_view message = e.what();
    if (message.empty()) fail("an empty refusal");
    for (const char c : message) {
        if (c < 0x20 || c > 0x7E) fail("a refusal quotes the file");
    }
}

void check_read(const LineRead& read, const ClipBox& box, const LineLimits& limits) {
    std::size_t total = 0;
    for (const LatLonLine& line : read.lines) {
        if (line.size() < 2) fail("a line of fewer than two points");
        total += line.size();
        for (const auto& [lat, lon] : line) {
            if (!std::isfinite(lat) || !std::isfinite(lon)) fail("a point that is not finite");
        }
        // A run is the points inside the box with the first point outside
        // on either side; a two-point run may cross the box from outside.
        for (std::size_t i = 1; i + 1 < line.size(); ++i) {
            if (!box.contains(line[i].first, line[i].second)) fail("an inner point outside the box");
        }
        if (line.size() == 2 && !box.contains(line[0].first, line[0].second) &&
            !box.contains(line[1].first, line[1].second) && !detail::_crosses(line[0], line[1], box)) {
            fail("a two-point run that misses the box");
        }
    }
    if (total > limits.max_points) fail("more points than the cap");
}

void read_shp(std::string_view bytes, const ClipBox& box, const LineLimits& limits) {
    LineRead read;
    try {
        read = read_shp_lines(bytes, box, limits);
    } catch (const LineDataError& e) {
        check_refusal(e);
        return;
    }
    check_read(read, box, limits);
    const LineRead again = read_shp_lines(bytes, box, limits);
    if (again.lines != read.lines || again.truncated != read.truncated) fail("a second read differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ClipBox& box = (data[0] & 2) != 0 ? TERRAIN : GLOBE;
    const LineLimits limits = small_limits();
    if ((data[0] & 1) == 0) {
        read_shp(rest, box, limits);
        return 0;
    }
    zip::MemorySource source(rest);
    std::string shp;
    try {
        shp = detail::_archive_shp(source, std::nullopt, limits);
    } catch (const LineDataError& e) {
        check_refusal(e);
        return 0;
    }
    if (shp.size() > limits.max_file_bytes) fail("a member above the cap");
    read_shp(shp, box, limits);
    return 0;
}
