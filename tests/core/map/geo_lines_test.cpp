// Coastline and border lines: the shapefile reader, clipping, the archive
// read and the terrain's lines; and the archives the build makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/geo_lines_internal.hpp"
#include "support/fixtures.hpp"
#include "support/shapefile.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_forge.hpp"

namespace geo = quorvane::geo;
namespace gl = quorvane::geo_lines;
namespace fs = std::filesystem;
using quorvane_test::polyline;
using quorvane_test::Shp;
using quorvane_test::shp_bytes;
using quorvane_test::ShpRecord;
using quorvane_test::TempDir;

namespace {

// Latitude 40 to 50, longitude 30 to 40.
const gl::ClipBox BOX{40.0, 50.0, 30.0, 40.0};

// Runs the reader on the bytes against BOX and hands back the text of the LineDataError it throws.
// The lines that were read are dropped, so a test that needs them calls read_shp_lines itself.
std::string refusal_of(const std::string& bytes, const gl::LineLimits& limits = {}) {
    return quorvane_test::refusal<gl::LineDataError>([&] { gl::read_shp_lines(bytes, BOX, limits); });
}

// `type` sets the file header's shape type alone; the record keeps its own. That lets a test pair
// a point header with a line record, or a line header with a point record.
Shp one(ShpRecord record, std::int32_t type = 3) {
    Shp shp;
    shp.type = type;
    shp.records.push_back(std::move(record));
    return shp;
}

// A record of the null shape.
ShpRecord null_record() {
    // A null shape's content is nothing but its four-byte shape type, here zero, with no box,
    // counts or points after it.
    ShpRecord r;
    r.type = 0;
    r.content = std::string(4, '\0');
    return r;
}

// A member of a forged archive, deflated unless `method` says otherwise.
quorvane::forge::Entry member(const std::string& name, const std::string& data, std::uint16_t method = 8) {
    // Sets the three fields a sound member needs. Tests forge faults by overwriting flags, crc,
    // the sizes or the compressed bytes on the returned entry before they build the archive.
    quorvane::forge::Entry e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

// A line inside the box from (lon, lat) = (31, 41) eastward, `n` points.
ShpRecord inside(int n, double lat = 41.0) {
    // Points are given as (lon, lat), the x, y order of a shapefile, while the lines read back are
    // (lat, lon). At 0.1 degrees a step, up to 91 points stay inside BOX, whose eastern edge is
    // longitude 40.
    std::vector<quorvane_test::ShpPoint> points;
    for (int i = 0; i < n; ++i) points.emplace_back(31.0 + 0.1 * i, lat);
    return polyline(points);
}

// Starts from sound records and upsets one thing in each, so the exact message shows which check
// refused the file.
TEST(GeoLinesShp, TheFileAndRecordFormatIsChecked) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    // 9995 is one above 9994, the file code a shapefile header carries.
    Shp bad_code = one(inside(3));
    bad_code.file_code = 9995;
    // The count fields override what the header of the record states, while the three points are
    // still written. The statement and the content then disagree.
    ShpRecord no_parts = inside(3);
    no_parts.part_count = 0;
    ShpRecord negative_points = inside(3);
    negative_points.point_count = -1;
    // Four points are stated but three are written, so the points would run 16 bytes past the
    // content.
    ShpRecord too_many_points = inside(3);
    too_many_points.point_count = 4;
    // At four bytes a part start or 16 bytes a point, a count of 0x7FFFFFFF gives a product that
    // does not fit 32 bits. A check done in narrow arithmetic could wrap round and let it pass.
    ShpRecord huge_parts = inside(3);
    huge_parts.part_count = 0x7FFFFFFF;
    ShpRecord huge_points = inside(3);
    huge_points.point_count = 0x7FFFFFFF;
    // Content lengths are stated in 16-bit words, so this one doubles to nearly 4 GiB, again
    // beyond 32 bits.
    ShpRecord overrun = inside(3);
    overrun.content_words = 0x7FFFFFFF;
    // A negative length would move the reader backwards in the file; it is refused with the same
    // message as an overrun.
    ShpRecord negative_length = inside(3);
    negative_length.content_words = -8;
    ShpRecord short_content;
    short_content.content = std::string("\x03\x00\x00", 3);
    // 40 bytes of content are four short of a line record's fixed part: type 4, box 32, part count
    // 4 and point count 4 make 44.
    ShpRecord too_short;
    too_short.content = std::string("\x03\x00\x00\x00", 4) + std::string(36, '\0');
    // The header says type 3, so the record's own type is what gets refused. Its 20 bytes are also
    // under the fixed 44, which means the type has to be judged before the length.
    ShpRecord point_record;
    point_record.content = std::string("\x01\x00\x00\x00", 4) + std::string(16, '\0');
    ShpRecord bad_start = inside(3);
    bad_start.part_starts = std::vector<std::int32_t>{-1};
    // Two parts of two points make four points, and the starts 3 and 2 both lie within them. Read
    // as they stand, the first part would have 2 - 3 = -1 points.
    ShpRecord descending = polyline({{31, 41}, {32, 42}});
    descending.parts.push_back({{33, 43}, {34, 44}});
    descending.part_starts = std::vector<std::int32_t>{3, 2};
    // Three points have the indexes 0 to 2, so a part that starts at 4 begins past the end.
    ShpRecord beyond = inside(3);
    beyond.part_starts = std::vector<std::int32_t>{4};
    // The first case is one byte short of the 100-byte header and gets the same message as a wrong
    // file code.
    const std::vector<Case> cases = {
        {"99 bytes", std::string(99, '\0'), "not a shapefile (.shp): bad file code"},
        {"file code", shp_bytes(bad_code), "not a shapefile (.shp): bad file code"},
        {"point file", shp_bytes(one(inside(3), 1)), "shape type 1 is not a line or polygon type"},
        {"no parts", shp_bytes(one(no_parts)), "record 1 has inconsistent part or point counts"},
        {"negative points", shp_bytes(one(negative_points)), "record 1 has inconsistent part or point counts"},
        {"points beyond content", shp_bytes(one(too_many_points)), "record 1 has inconsistent part or point counts"},
        {"2^31 parts", shp_bytes(one(huge_parts)), "record 1 has inconsistent part or point counts"},
        {"2^31 points", shp_bytes(one(huge_points)), "record 1 has inconsistent part or point counts"},
        {"overrun", shp_bytes(one(overrun)), "record 1 overruns the file"},
        {"negative length", shp_bytes(one(negative_length)), "record 1 overruns the file"},
        {"content under 4 bytes", shp_bytes(one(short_content)), "record 1 overruns the file"},
        {"too short", shp_bytes(one(too_short)), "record 1 is too short"},
        {"point record", shp_bytes(one(point_record)), "record 1 has shape type 1"},
        {"bad start", shp_bytes(one(bad_start)), "record 1 has a bad part start"},
        {"descending starts", shp_bytes(one(descending)), "record 1 has a bad part start"},
        {"start beyond points", shp_bytes(one(beyond)), "record 1 has a bad part start"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.message) << c.name;
    // The record number counts records, null shapes included.
    Shp second;
    // The null shape is record 1 and is skipped without a refusal, so the overrun has to be
    // reported as record 2.
    second.records = {null_record(), overrun};
    EXPECT_EQ(refusal_of(shp_bytes(second)), "record 2 overruns the file");
}

// The six types are the polyline and polygon shapes in their plain, Z and M forms. They share one
// layout up to the end of the points, so one decoder serves them all.
TEST(GeoLinesShp, EveryLineTypeIsReadAndNullShapesAreSkipped) {
    for (const std::int32_t type : {3, 5, 13, 15, 23, 25}) {
        Shp shp;
        shp.type = 0;  // a null header type is allowed
        ShpRecord r = inside(3);
        r.type = type;
        r.after_points = std::string(48, '\x7F');  // Z or M ranges and arrays are never read
        shp.records = {null_record(), r};
        const gl::LineRead read = gl::read_shp_lines(shp_bytes(shp), BOX);
        ASSERT_EQ(read.lines.size(), 1u) << type;
        // The file holds x before y, and the reader swaps each pair: (31.0, 41.0) in the file
        // comes out as {41.0, 31.0}.
        EXPECT_EQ(read.lines[0], (gl::LatLonLine{{41.0, 31.0}, {41.0, 31.1}, {41.0, 31.2}})) << type;
        EXPECT_FALSE(read.truncated);
    }
    // Two parts become two lines; points that are not finite are left out.
    ShpRecord two = polyline({{31, 41}, {std::numeric_limits<double>::quiet_NaN(), 42}, {32, 42}});
    // With the NaN longitude of the first part and the infinite latitude of this one, each part
    // loses its middle point. The neighbours then join, as in {41, 31} to {42, 32}, and the part
    // is not split.
    two.parts.push_back({{33, 43}, {34, std::numeric_limits<double>::infinity()}, {34, 44}});
    // Minima and maxima taken over NaN and infinity would not describe the finite points. The box
    // is stated by hand so that the record passes the overlap test and gets decoded.
    two.box = std::array<double, 4>{31, 41, 34, 44};
    const auto read = gl::read_shp_lines(shp_bytes(one(two)), BOX);
    EXPECT_EQ(read.lines, (std::vector<gl::LatLonLine>{{{41, 31}, {42, 32}}, {{43, 33}, {44, 34}}}));
}

// The header states the file length in 16-bit words and counts itself, so the smallest sensible
// value is 50 words for its 100 bytes.
TEST(GeoLinesShp, TheDeclaredLengthEndsTheRecords) {
    Shp shp;
    shp.records = {inside(2, 41.0), inside(2, 42.0)};
    // A declared length of 0 reads to the real end.
    shp.declared_words = 0;
    EXPECT_EQ(gl::read_shp_lines(shp_bytes(shp), BOX).lines.size(), 2u);
    // One that declares less stops there (the second record is not read).
    const std::int32_t first_record_words = (8 + static_cast<std::int32_t>(quorvane_test::record_content(inside(2)).size())) / 2;
    // With two points the content is 44 + 4 + 32 = 80 bytes, and the 8-byte record header makes
    // 88, or 44 words. The declared end at word 94 falls exactly between the two records.
    shp.declared_words = 50 + first_record_words;
    EXPECT_EQ(gl::read_shp_lines(shp_bytes(shp), BOX).lines.size(), 1u);
    // Bytes after the declared end are never looked at.
    shp.trailing = "garbage";
    shp.declared_words.reset();
    Shp plain = shp;
    plain.trailing.clear();
    // The length is taken while `trailing` is empty, so it covers the header and both records: 100
    // + 88 + 88 = 276 bytes, 138 words. The seven extra bytes go on afterwards and stay outside
    // it.
    plain.declared_words = static_cast<std::int32_t>(shp_bytes(plain).size() / 2);
    plain.trailing = std::string(7, '\xFF');
    EXPECT_EQ(gl::read_shp_lines(shp_bytes(plain), BOX).lines.size(), 2u);
}

TEST(GeoLinesShp, RecordsOutsideTheBoxAreNotDecoded) {
    // A record whose box misses the clip box is skipped, even with counts
    // that would be refused.
    ShpRecord far = polyline({{100, 10}, {101, 11}});
    // A part count of 0 is refused in a record that is decoded. That no refusal comes here shows
    // the box test runs before the counts are checked.
    far.part_count = 0;
    Shp shp;
    shp.records = {far, inside(2)};
    const auto read = gl::read_shp_lines(shp_bytes(shp), BOX);
    ASSERT_EQ(read.lines.size(), 1u);
    // Boxes that only touch overlap.
    EXPECT_TRUE(BOX.overlaps(40.0, 50.0, 45.0, 55.0));
    // The arguments come in shapefile order (west, south, east, north), unlike the fields of
    // ClipBox, which put latitude first. The box above met BOX in the single corner at latitude
    // 50, longitude 40; moving its west side by 0.0001 parts them.
    EXPECT_FALSE(BOX.overlaps(40.0001, 50.0, 45.0, 55.0));
    EXPECT_TRUE(BOX.overlaps(20.0, 30.0, 30.0, 40.0));
    EXPECT_FALSE(BOX.overlaps(20.0, 30.0, 29.9, 40.0));
}

TEST(GeoLinesShp, CapsOfPointsAndRecordsTruncate) {
    Shp shp;
    shp.records = {inside(4, 41), inside(4, 42), inside(4, 43)};
    gl::LineLimits limits;
    // Two lines use 8 of the 10 points and the third would make 12. It is left out whole and not
    // cut to the two points that remain.
    limits.max_points = 10;
    const auto capped = gl::read_shp_lines(shp_bytes(shp), BOX, limits);
    EXPECT_EQ(capped.lines.size(), 2u);
    EXPECT_TRUE(capped.truncated);
    // A budget that is used up exactly is not a truncation; the flag means that something was left
    // out.
    limits.max_points = 12;
    const auto exact = gl::read_shp_lines(shp_bytes(shp), BOX, limits);
    EXPECT_EQ(exact.lines.size(), 3u);
    EXPECT_FALSE(exact.truncated);

    Shp many;
    // Latitudes 41 to 47 keep all seven records inside BOX, so none is lost to clipping and the
    // line count shows the record cap alone.
    for (int i = 0; i < 7; ++i) many.records.push_back(inside(2, 41 + i));
    gl::LineLimits records;
    records.max_records = 5;
    const auto cut = gl::read_shp_lines(shp_bytes(many), BOX, records);
    EXPECT_EQ(cut.lines.size(), 5u);
    EXPECT_TRUE(cut.truncated);
    records.max_records = 7;
    EXPECT_FALSE(gl::read_shp_lines(shp_bytes(many), BOX, records).truncated);
}

// Clipping keeps whole segments and does not cut them at the edge. A run holds the points of
// consecutive segments that meet the box, together with the outside points at its two ends.
TEST(GeoLinesClip, RunsReachTheBoxEdge) {
    using L = gl::LatLonLine;
    struct Case {
        std::string name;
        L points;
        std::vector<L> runs;
    };
    // Points are (lat, lon). In "enters and leaves" the segment from longitude 10 to 20 misses the
    // box and goes, but 20 stays as the far end of the segment that enters. "Touches a corner"
    // runs where lat + lon = 70 and so meets (40, 30). "Misses a corner" is already at longitude
    // 26.8 when it reaches latitude 40.
    const std::vector<Case> cases = {
        {"passes through", {{45, 20}, {45, 50}}, {{{45, 20}, {45, 50}}}},
        {"passes by", {{55, 20}, {55, 50}}, {}},
        {"enters and leaves", {{45, 10}, {45, 20}, {45, 35}, {45, 36}, {45, 45}, {45, 60}},
         {{{45, 20}, {45, 35}, {45, 36}, {45, 45}}}},
        {"lone point inside", {{45, 35}}, {}},
        {"starts inside", {{45, 35}, {45, 36}}, {{{45, 35}, {45, 36}}}},
        {"edge is inside", {{40, 30}, {50, 40}}, {{{40, 30}, {50, 40}}}},
        {"touches a corner", {{35, 35}, {45, 25}}, {{{35, 35}, {45, 25}}}},
        {"misses a corner", {{35, 36}, {41, 25}}, {}},
        {"leaves and comes back",
         {{45, 35}, {45, 45}, {46, 46}, {46, 36}, {47, 36}},
         {{{45, 35}, {45, 45}}, {{46, 46}, {46, 36}, {47, 36}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(gl::detail::_clip(c.points, BOX), c.runs) << c.name;
    EXPECT_TRUE(BOX.contains(40.0, 30.0));
    EXPECT_TRUE(BOX.contains(50.0, 40.0));
    // All four edges belong to the box, and there is no tolerance beyond them.
    EXPECT_FALSE(BOX.contains(50.0000001, 40.0));
}

// An archive of (name, bytes) members, deflated.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
    quorvane::forge::Archive a;
    for (const auto& [name, data] : members) a.entries.push_back(member(name, data));
    return quorvane::forge::build(a);
}

TEST(GeoLinesArchive, TheOneShpMemberIsRead) {
    TempDir dir;
    const std::string shp = shp_bytes(one(inside(3)));
    // Writes the bytes under the given name, since the name's extension is part of what is tested,
    // and opens the file. A count other than one line is thrown as a refusal too, so `ok` stands
    // for both no refusal and exactly one line.
    const auto read_of = [&](const std::string& file, const std::string& bytes,
                             const std::optional<std::string>& member = std::nullopt,
                             const gl::LineLimits& limits = {}) {
        const fs::path path = dir.write(file, bytes);
        return quorvane_test::refusal<gl::LineDataError>([&] {
            const auto read = gl::open_shp_lines(path, BOX, member, limits);
            if (read.lines.size() != 1) throw gl::LineDataError("lines: " + std::to_string(read.lines.size()));
        });
    };
    const std::string ok = "<no refusal>";
    EXPECT_EQ(read_of("a.zip", archive({{"x/", ""}, {"x/lines.shp", shp}, {"x/lines.dbf", "d"}})), ok);
    // The extensions of the archive and of its member are matched without regard to letter case.
    EXPECT_EQ(read_of("B.ZIP", archive({{"LINES.SHP", shp}})), ok);
    EXPECT_EQ(read_of("plain.shp", shp), ok);
    // Two candidates are refused rather than guessed between, and naming the member settles it.
    // The given name must match exactly: "B.shp" does not find "b.shp".
    const std::string two = archive({{"a.shp", shp}, {"b.shp", shp}});
    EXPECT_EQ(read_of("two.zip", two), "the archive must hold exactly one matching .shp");
    EXPECT_EQ(read_of("two.zip", two, "b.shp"), ok);
    EXPECT_EQ(read_of("two.zip", two, "B.shp"), "'B.shp' is not in the archive");
    // A name with an apostrophe is shown in double quotes and its line break as \n, so the message
    // stays on one line and can be read without doubt.
    EXPECT_EQ(read_of("two.zip", two, "it's\n.shp"), "\"it's\\n.shp\" is not in the archive");
    EXPECT_EQ(read_of("none.zip", archive({{"a.dbf", "d"}})), "the archive must hold exactly one matching .shp");
    // An entry ending in a slash is a folder, even when the name before the slash ends in .shp.
    EXPECT_EQ(read_of("folder.zip", archive({{"a.shp/", ""}})), "the archive must hold exactly one matching .shp");

    gl::LineLimits small;
    // One byte under the file's size, the tightest limit that must refuse. The zipped and the
    // plain file give the same message.
    small.max_file_bytes = shp.size() - 1;
    const std::string exceeds = "the .shp exceeds " + std::to_string(shp.size() - 1) + " bytes";
    EXPECT_EQ(read_of("big.zip", archive({{"a.shp", shp}}), std::nullopt, small), exceeds);
    EXPECT_EQ(read_of("big.shp", shp, std::nullopt, small), exceeds);
    // A member that states a smaller size than it holds is caught by the
    // capped read: never more than one byte beyond the stated size is held.
    quorvane::forge::Archive lying;
    lying.entries.push_back(member("a.shp", shp));
    // The central directory and the local header tell the same lie, so comparing them shows
    // nothing. The stated size equals the limit and passes it, which leaves the read itself to
    // find the extra byte.
    lying.entries[0].file_size = static_cast<std::uint32_t>(shp.size() - 1);
    lying.entries[0].local_file_size = static_cast<std::uint32_t>(shp.size() - 1);
    EXPECT_EQ(read_of("lying.zip", quorvane::forge::build(lying), std::nullopt, small), exceeds);
    // The same archive under the default limits: the size is no longer the trouble, so the
    // mismatch is reported as damage.
    EXPECT_EQ(read_of("lying2.zip", quorvane::forge::build(lying)), "cannot read the line data: damaged ZIP archive");
}

TEST(GeoLinesArchive, UnreadableArchivesNameTheirFault) {
    TempDir dir;
    const std::string shp = shp_bytes(one(inside(3)));
    quorvane::forge::Archive encrypted;
    encrypted.entries.push_back(member("a.shp", shp));
    // Bit 0 of a ZIP member's flags marks it as encrypted.
    encrypted.entries[0].flags = 1;
    quorvane::forge::Archive method;
    // Method 12 is neither stored (0) nor deflated (8). The bytes are the plain file, so the
    // refusal has to come from the method number.
    method.entries.push_back(member("a.shp", shp, 12));
    method.entries[0].compressed = shp;
    quorvane::forge::Archive bad_crc;
    bad_crc.entries.push_back(member("a.shp", shp));
    // The data is intact and just the check value is wrong, so this fault shows when the unpacked
    // bytes are summed.
    bad_crc.entries[0].crc = 1;
    // A member that holds fewer bytes than its stated size, with the check
    // value of what it holds.
    const auto short_member = [&](std::uint16_t method) {
        quorvane::forge::Archive cut;
        cut.entries.push_back(member("a.shp", shp, method));
        // Both headers state one byte more than there is and agree with each other, so the
        // shortage shows at the end of the data. Stored and deflated members are both tried below,
        // as their bytes are read in different ways.
        cut.entries[0].file_size = static_cast<std::uint32_t>(shp.size() + 1);
        cut.entries[0].local_file_size = static_cast<std::uint32_t>(shp.size() + 1);
        return quorvane::forge::build(cut);
    };
    quorvane::forge::Archive bad_data;
    bad_data.entries.push_back(member("a.shp", shp));
    // In deflate the low three bits of the first 0xFF mean a last block of the reserved type 3, so
    // unpacking fails at once.
    bad_data.entries[0].compressed = std::string(40, '\xFF');
    struct Case {
        std::string name;
        std::string bytes;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"not a zip", "just text", "damaged ZIP archive"},
        {"encrypted", quorvane::forge::build(encrypted), "encrypted member"},
        {"method", quorvane::forge::build(method), "unsupported compression method"},
        {"crc", quorvane::forge::build(bad_crc), "damaged ZIP archive"},
        {"deflate", quorvane::forge::build(bad_data), "damaged compressed data"},
        {"short stored", short_member(0), "member ends early"},
        {"short deflated", short_member(8), "member ends early"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.write(c.name + ".zip", c.bytes);
        const std::string message =
            quorvane_test::refusal<gl::LineDataError>([&] { gl::open_shp_lines(path, BOX); });
        EXPECT_EQ(message, "cannot read the line data: " + c.kind) << c.name;
    }
    const std::string missing = quorvane_test::refusal<gl::LineDataError>(
        [&] { gl::open_shp_lines(dir.path() / "absent.zip", BOX); });
    // Just the start of the message is compared, because the rest depends on the system. rfind
    // with position 0 finds the prefix at the very beginning or not at all.
    EXPECT_EQ(missing.rfind("cannot read the line data: ", 0), 0u) << missing;
    // A pipe in the place of an archive is opened without blocking and refused.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.zip").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and there is none here. A blocking
    // open would hang the test instead of failing it.
    EXPECT_EQ(quorvane_test::refusal<gl::LineDataError>([&] { gl::open_shp_lines(dir.path() / "pipe.zip", BOX); }),
              "cannot read the line data: not a regular file");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.shp").c_str(), 0600), 0);
    EXPECT_EQ(quorvane_test::refusal<gl::LineDataError>([&] { gl::open_shp_lines(dir.path() / "pipe.shp", BOX); })
                  .rfind("cannot read the line data: ", 0),
              0u);
}

// A layer with a projection and places around (lat, lon).
geo::TerrainGeo layer_at(const std::vector<std::pair<double, double>>& lat_lons) {
    // Gives the terrain functions what these tests need: a projection and the latitude and
    // longitude of some places. The places' x and y are left at their defaults.
    geo::TerrainGeo layer;
    layer.theatre = U"Test";
    geo::Projection p;
    p.lon0 = 39.0;
    p.k0 = 0.9996;
    layer.projection = p;
    for (const auto& [lat, lon] : lat_lons) {
        geo::Place place;
        place.kind = geo::PlaceKind::town;
        place.lat = lat;
        place.lon = lon;
        layer.places.push_back(place);
    }
    return layer;
}

TEST(GeoLinesTerrain, TheBoxIsThePlacesWidenedAndClamped) {
    // The default margin is 2 degrees: latitudes 42 to 44 become 40 to 46, and longitudes 38 to 40
    // become 36 to 42.
    EXPECT_EQ(gl::terrain_box(layer_at({{42, 40}, {44, 38}})), (gl::ClipBox{40, 46, 36, 42}));
    // 89.5 + 2 is clamped to 90, and both longitudes to 180 and -180. The places are 1.5 degrees
    // apart across the date line, yet the box takes the long way round and spans all longitudes.
    EXPECT_EQ(gl::terrain_box(layer_at({{89.5, 179}, {88, -179.5}})), (gl::ClipBox{86, 90, -180, 180}));
    EXPECT_EQ(gl::terrain_box(layer_at({{42, 40}}), 0.5), (gl::ClipBox{41.5, 42.5, 39.5, 40.5}));
    EXPECT_EQ(gl::terrain_box(layer_at({})), std::nullopt);
}

TEST(GeoLinesTerrain, BothArchivesShareOnePointBudget) {
    TempDir dir;
    Shp coast;
    coast.records = {inside(4, 41), inside(4, 42)};
    Shp border;
    border.records = {inside(3, 43), inside(3, 44)};
    dir.write("ne_10m_coastline.zip", archive({{"ne_10m_coastline.shp", shp_bytes(coast)}}));
    dir.write("ne_10m_admin_0_boundary_lines_land.zip",
              archive({{"ne_10m_admin_0_boundary_lines_land.shp", shp_bytes(border)}}));
    // One place gives the box 40 to 44 by 30 to 34. The four test lines lie at latitudes 41 to 44,
    // the last on the edge, which counts as inside.
    const auto layer = layer_at({{42, 32}});
    const gl::TerrainLines all = gl::open_terrain_lines(layer, dir.path());
    ASSERT_EQ(all.lines.size(), 4u);
    // Coastlines come before borders, and the same order decides which lines are served first when
    // points run short.
    EXPECT_EQ(all.lines[0].kind, gl::LineKind::coastline);
    EXPECT_EQ(all.lines[2].kind, gl::LineKind::border);
    // The points have been projected to the terrain's x and y; they are no longer latitude and
    // longitude.
    EXPECT_EQ(all.lines[0].points[0], layer.projection->to_xy(41.0, 31.0));
    EXPECT_TRUE(all.problems.empty());
    EXPECT_FALSE(all.truncated);

    gl::LineLimits limits;
    limits.max_points = 11;  // 8 coastline points leave 3: one border line
    const auto shared = gl::open_terrain_lines(layer, dir.path(), limits);
    EXPECT_EQ(shared.lines.size(), 3u);
    EXPECT_TRUE(shared.truncated);

    // Without the coastline archive: one problem, and the borders read with
    // the whole budget.
    fs::remove(dir.path() / "ne_10m_coastline.zip");
    // Six points are exactly the two border lines of three. Had the absent coastline used up any
    // of the budget, a border line would be missing and `truncated` set.
    limits.max_points = 6;
    const auto missing = gl::open_terrain_lines(layer, dir.path(), limits);
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_EQ(missing.problems[0].kind, gl::LineKind::coastline);
    EXPECT_EQ(missing.problems[0].reason.rfind("cannot read the line data: ", 0), 0u) << missing.problems[0].reason;
    ASSERT_EQ(missing.lines.size(), 2u);
    EXPECT_EQ(missing.lines[0].kind, gl::LineKind::border);
    EXPECT_FALSE(missing.truncated);

    // A damaged border file is a problem of its own; the coastline stays.
    dir.write("ne_10m_coastline.zip", archive({{"ne_10m_coastline.shp", shp_bytes(coast)}}));
    // The member is not named after its archive and is still read, being the one .shp in it. Its
    // 99 zero bytes then fail as a shapefile, so the reason carries no "cannot read the line data"
    // prefix.
    dir.write("ne_10m_admin_0_boundary_lines_land.zip", archive({{"b.shp", std::string(99, '\0')}}));
    const auto damaged = gl::open_terrain_lines(layer, dir.path());
    ASSERT_EQ(damaged.problems.size(), 1u);
    EXPECT_EQ(damaged.problems[0].kind, gl::LineKind::border);
    EXPECT_EQ(damaged.problems[0].reason, "not a shapefile (.shp): bad file code");
    EXPECT_EQ(damaged.lines.size(), 2u);

    // No projection or no places: nothing is read.
    geo::TerrainGeo no_projection = layer;
    // Without a projection points cannot be turned into x and y. The outcome is empty and quiet:
    // no lines, and no problem reported either.
    no_projection.projection.reset();
    EXPECT_TRUE(gl::open_terrain_lines(no_projection, dir.path()).lines.empty());
    EXPECT_TRUE(gl::open_terrain_lines(no_projection, dir.path()).problems.empty());
    EXPECT_TRUE(gl::open_terrain_lines(layer_at({}), dir.path()).lines.empty());
    EXPECT_EQ(gl::to_text(gl::LineKind::border), "border");
}

TEST(GeoLinesArchives, TheBuiltArchivesHoldBlackSeaLines) {
    // The program's archives, built from Natural Earth data beside the
    // executables of this build.
    const fs::path folder = quorvane::platform::program_folder() / std::string(gl::DATA_DIR);
    const gl::ClipBox black_sea{41.0, 47.0, 36.0, 42.0};
    for (const auto& source : gl::SOURCES) {
        const auto read = gl::open_shp_lines(folder / std::string(source.file), black_sea);
        EXPECT_FALSE(read.lines.empty()) << source.file;
        EXPECT_FALSE(read.truncated);
        // Lines that merely cross the box keep their outside points, so a result that is not empty
        // does not prove a point inside. This asks for one per source.
        bool inside_box = false;
        for (const auto& line : read.lines) {
            for (const auto& [lat, lon] : line) inside_box = inside_box || black_sea.contains(lat, lon);
        }
        EXPECT_TRUE(inside_box) << source.file;
    }
}

TEST(GeoLinesArchives, NoBuiltLineSpansTheGlobe) {
    // The source cuts land polygons at longitude ±180: those cut edges are
    // no coast, and a segment from one side to the other would be drawn
    // across the whole map.
    const fs::path folder = quorvane::platform::program_folder() / std::string(gl::DATA_DIR);
    // Holds all valid coordinates, so clipping leaves no segment out of the check.
    const gl::ClipBox globe{-90.0, 90.0, -180.0, 180.0};
    gl::LineLimits limits;
    // Raises the budget for a worldwide read. The check on `truncated` below matters, since lines
    // left out could not be tested.
    limits.max_points = 2000000;
    // True for +180 and -180 alike. The tolerance allows for rounding in the stored coordinates.
    const auto on_cut = [](double lon) { return std::abs(std::abs(lon) - 180.0) < 1e-9; };
    for (const auto& source : gl::SOURCES) {
        const auto read = gl::open_shp_lines(folder / std::string(source.file), globe, std::nullopt, limits);
        EXPECT_FALSE(read.truncated) << source.file;
        std::size_t spanning = 0;
        for (const auto& line : read.lines) {
            for (std::size_t k = 1; k < line.size(); ++k) {
                const double a = line[k - 1].second;
                const double b = line[k].second;
                // A step from 179 to -179 differs by 358 and fails the first test. A cut edge that
                // runs along the meridian has a difference of 0, so the second test looks for both
                // ends on it. A coast that touches 180 with one point passes.
                if (std::abs(a - b) > 180.0 || (on_cut(a) && on_cut(b))) ++spanning;
            }
        }
        EXPECT_EQ(spanning, 0u) << source.file;
    }
}

}  // namespace
