// Writes the seed corpus of the shp fuzz target: small .shp files and ZIP
// archives of a .shp with its .shx and .dbf, forged byte by byte, both
// readable and refused ones. Each seed starts with the target's mode byte.
//
//   g++ -std=c++20 -I. -Itests fuzz/shp_seeds.cpp tests/support/zip_forge.cpp -lz -o /tmp/shp_seeds
//   /tmp/shp_seeds fuzz/seeds/shp
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/shapefile.hpp"
#include "support/zip_forge.hpp"

namespace forge = quorvane::forge;
using namespace quorvane_test;

namespace {

// The .shx index of a .shp: the same header, then the offset and length of
// each record in 16-bit words.
std::string shx_bytes(const Shp& shp) {
    using namespace shp_detail;
    std::string index;
    std::int32_t offset = 50;
    for (const ShpRecord& r : shp.records) {
        const auto words = static_cast<std::int32_t>(record_content(r).size() / 2);
        be32(index, offset);
        be32(index, words);
        offset += 4 + words;
    }
    std::string header = shp_bytes(Shp{shp.type, {}, static_cast<std::int32_t>((100 + index.size()) / 2)});
    return header + index;
}

// A dBase table of one 8-character NAME field with a row per record.
std::string dbf_bytes(std::size_t rows) {
    const auto le16 = [](std::string& out, unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    std::string out;
    out += '\x03';
    out += "\x7c\x01\x01";
    shp_detail::le32(out, static_cast<std::int32_t>(rows));
    le16(out, 32 + 32 + 1);
    le16(out, 1 + 8);
    out.append(20, '\0');
    std::string field = "NAME";
    field.resize(11, '\0');
    out += field;
    out += 'C';
    out.append(4, '\0');
    out += '\x08';
    out += '\0';
    out.append(14, '\0');
    out += '\x0d';
    for (std::size_t i = 0; i < rows; ++i) out += " line    ";
    out += '\x1a';
    return out;
}

Shp coast() {
    Shp shp;
    shp.records = {polyline({{36.0, 44.0}, {40.0, 43.5}, {50.0, 43.0}}),
                   polyline({{30.0, 30.0}, {31.0, 31.0}}),
                   polyline({{33.0, 37.0}, {47.0, 49.0}})};
    ShpRecord two_parts;
    two_parts.parts = {{{41.0, 41.0}, {41.5, 41.5}}, {{42.0, 42.0}, {42.5, 42.2}, {43.0, 42.1}}};
    shp.records.push_back(two_parts);
    return shp;
}

std::string archive(const Shp& shp, std::uint16_t method = 8) {
    forge::Archive a;
    a.entries = {forge::entry("ne_10m_coastline.shp", shp_bytes(shp), method),
                 forge::entry("ne_10m_coastline.shx", shx_bytes(shp), method),
                 forge::entry("ne_10m_coastline.dbf", dbf_bytes(shp.records.size()), method),
                 forge::entry("ne_10m_coastline.prj", "GEOGCS[\"GCS_WGS_1984\"]", method)};
    return forge::build(a);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shp_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, char mode, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << mode << bytes;
    };

    // Plain .shp files, read against the globe (mode 0) or a terrain box (2).
    write("lines-globe", '\0', shp_bytes(coast()));
    write("lines-terrain", '\2', shp_bytes(coast()));
    Shp polygon_z;
    polygon_z.type = 15;
    polygon_z.records = {polyline({{35.0, 40.0}, {45.0, 40.0}, {45.0, 45.0}, {35.0, 40.0}}, 15)};
    polygon_z.records[0].after_points = std::string(16 + 4 * 8, '\0') + std::string(16 + 4 * 8, '\0');
    write("polygon-z", '\2', shp_bytes(polygon_z));
    Shp nulls = coast();
    ShpRecord null_record;
    null_record.content = std::string(4, '\0');
    nulls.records.insert(nulls.records.begin() + 1, null_record);
    nulls.type = 0;
    write("null-records", '\2', shp_bytes(nulls));
    Shp not_finite;
    not_finite.records = {polyline({{40.0, 43.0}, {std::numeric_limits<double>::quiet_NaN(), 43.1}, {41.0, 43.2}})};
    write("not-finite", '\2', shp_bytes(not_finite));
    Shp short_declared = coast();
    short_declared.declared_words = 102;  // the header and the first record
    short_declared.trailing = "junk after the records";
    write("declared-short", '\0', shp_bytes(short_declared));
    Shp bad_start = coast();
    bad_start.records[3].part_starts = std::vector<std::int32_t>{0, 9};
    write("bad-part-start", '\2', shp_bytes(bad_start));
    Shp overrun = coast();
    overrun.records[1].content_words = 4000;
    write("overrun", '\0', shp_bytes(overrun));
    Shp points_type;
    points_type.type = 1;
    write("point-type", '\0', shp_bytes(points_type));

    // Archives of the four files, read against either box.
    write("archive-globe", '\1', archive(coast()));
    write("archive-terrain", '\3', archive(coast()));
    write("archive-stored", '\3', archive(coast(), 0));
    forge::Archive two;
    two.entries = {forge::entry("a.shp", shp_bytes(coast())), forge::entry("b/B.SHP", shp_bytes(coast())),
                   forge::entry("a.dbf", dbf_bytes(4))};
    write("archive-two-shp", '\1', forge::build(two));
    forge::Archive upper;
    upper.entries = {forge::entry("lines/", "", 0), forge::entry("lines/LINES.SHP", shp_bytes(coast())),
                     forge::entry("lines/LINES.SHX", shx_bytes(coast()))};
    write("archive-folder", '\3', forge::build(upper));
    forge::Archive bad_crc;
    bad_crc.entries = {forge::entry("c.shp", shp_bytes(coast()))};
    bad_crc.entries[0].crc = 1;
    bad_crc.entries[0].local_crc = 1;
    write("archive-bad-crc", '\1', forge::build(bad_crc));
    return 0;
}
