// Test-only writer of small shapefiles (.shp bytes): line and polygon
// records of any shape type, with every count, start, length and box
// overridable so tests can build files that break the format.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane_test {

// A point as a shapefile stores it: X (longitude), Y (latitude).
using ShpPoint = std::pair<double, double>;

struct ShpRecord {
    std::int32_t type = 3;  // PolyLine
    std::vector<std::vector<ShpPoint>> parts;
    // Overrides of what is normally computed.
    std::optional<std::array<double, 4>> box;  // xmin, ymin, xmax, ymax
    std::optional<std::int32_t> part_count;
    std::optional<std::int32_t> point_count;
    std::optional<std::vector<std::int32_t>> part_starts;
    std::optional<std::int32_t> content_words;  // the record header's length
    std::string after_points;                   // Z or M ranges and arrays, or anything
    std::optional<std::string> content;         // the whole content instead of the above
};

struct Shp {
    std::int32_t type = 3;
    std::vector<ShpRecord> records;
    std::optional<std::int32_t> declared_words;  // default: the real length
    std::int32_t file_code = 9994;
    std::string trailing;  // bytes after the last record, not declared
};

namespace shp_detail {
inline void be32(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xFF);
}
inline void le32(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((u >> shift) & 0xFF);
}
inline void le_double(std::string& out, double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((u >> shift) & 0xFF);
}
}  // namespace shp_detail

inline std::string record_content(const ShpRecord& r) {
    using namespace shp_detail;
    if (r.content) return *r.content;
    std::string c;
    le32(c, r.type);
    std::array<double, 4> box = {1e300, 1e300, -1e300, -1e300};
    std::int32_t points = 0;
    for (const auto& part : r.parts) {
        for (const auto& [x, y] : part) {
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
            ++points;
        }
    }
    if (r.box) box = *r.box;
    for (double v : box) le_double(c, v);
    le32(c, r.part_count.value_or(static_cast<std::int32_t>(r.parts.size())));
    le32(c, r.point_count.value_or(points));
    if (r.part_starts) {
        for (std::int32_t s : *r.part_starts) le32(c, s);
    } else {
        std::int32_t start = 0;
        for (const auto& part : r.parts) {
            le32(c, start);
            start += static_cast<std::int32_t>(part.size());
        }
    }
    for (const auto& part : r.parts) {
        for (const auto& [x, y] : part) {
            le_double(c, x);
            le_double(c, y);
        }
    }
    return c + r.after_points;
}

// The bytes of a .shp file.
inline std::string shp_bytes(const Shp& shp) {
    using namespace shp_detail;
    std::string body;
    std::int32_t number = 0;
    for (const ShpRecord& r : shp.records) {
        const std::string content = record_content(r);
        be32(body, ++number);
        be32(body, r.content_words.value_or(static_cast<std::int32_t>(content.size() / 2)));
        body += content;
    }
    std::string out;
    be32(out, shp.file_code);
    for (int i = 0; i < 5; ++i) be32(out, 0);
    be32(out, shp.declared_words.value_or(static_cast<std::int32_t>((100 + body.size()) / 2)));
    le32(out, 1000);
    le32(out, shp.type);
    for (int i = 0; i < 8; ++i) le_double(out, 0.0);
    return out + body + shp.trailing;
}

// A PolyLine record of one part.
inline ShpRecord polyline(std::vector<ShpPoint> points, std::int32_t type = 3) {
    ShpRecord r;
    r.type = type;
    r.parts.push_back(std::move(points));
    return r;
}

}  // namespace quorvane_test
