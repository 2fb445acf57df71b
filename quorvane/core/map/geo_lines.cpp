// Coastline and border lines: the shapefile reader, clipping, the capped
// archive read and the terrain's lines.
#include "quorvane/core/map/geo_lines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/lua/zip.hpp"
#include "quorvane/core/map/geo_lines_internal.hpp"

namespace quorvane::geo_lines {

namespace detail {

namespace {

// Each byte goes through unsigned char first, because a plain char of 0x80 or more would
// sign-extend and spoil the OR. Bytes 00 00 01 02 give 258. The caller must have checked that four
// bytes exist at `at`.
std::int32_t be32(std::string_view b, std::size_t at) {
    const auto u = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + k])); };
    return static_cast<std::int32_t>(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
}

// The signed result matters: a count or type with its top bit set comes out negative, and the
// range tests in read_shp_lines then refuse it.
std::int32_t le32(std::string_view b, std::size_t at) { return static_cast<std::int32_t>(zip::get32(b, at)); }

// Any bit pattern is accepted, so the result may be NaN or infinite; point coordinates are tested
// with isfinite before use.
double le_double(std::string_view b, std::size_t at) { return std::bit_cast<double>(zip::get64(b, at)); }

[[noreturn]] void refuse_line(const std::string& message) { throw LineDataError(message); }

}  // namespace

bool is_line_type(std::int32_t type) {
    return std::find(LINE_TYPES.begin(), LINE_TYPES.end(), type) != LINE_TYPES.end();
}

// Slab test on the segment a + t(b - a), t from 0 to 1: each axis narrows [low, high] to the t
// values inside the box's range, and the segment misses once that interval is empty. From (0,0) to
// (10,10) with latitudes 4..6 and longitudes 7..9, latitude leaves [0.4, 0.6], longitude raises
// low to 0.7, so the answer is false.
bool _crosses(const LatLon& a, const LatLon& b, const ClipBox& box) {
    double low = 0.0;
    double high = 1.0;
    const auto axis = [&](double start, double end, double lower, double upper) {
        const double delta = end - start;
        // A segment parallel to this axis would divide by zero below; its constant coordinate
        // alone decides, and the interval stays as it is.
        if (delta == 0.0) return start >= lower && start <= upper;
        const double t1 = (lower - start) / delta;
        const double t2 = (upper - start) / delta;
        // The min and max order the two crossings, since t1 is the later one when the segment runs
        // towards smaller values.
        low = std::max(low, std::min(t1, t2));
        high = std::min(high, std::max(t1, t2));
        // Equality passes, so a segment that only touches a corner of the box counts as crossing.
        return !(low > high);
    };
    return axis(a.first, b.first, box.lat_min, box.lat_max) && axis(a.second, b.second, box.lon_min, box.lon_max);
}

// Cuts only at existing vertices and computes no new points. Each run keeps one outside neighbour
// at either end, so the drawn line reaches past the box edge instead of stopping short of it. With
// A outside, B and C inside and D outside, the run is A B C D.
std::vector<LatLonLine> _clip(const LatLonLine& points, const ClipBox& box) {
    std::vector<LatLonLine> runs;
    LatLonLine run;
    std::optional<LatLon> outside;
    for (const LatLon& point : points) {
        if (box.contains(point.first, point.second)) {
            // `outside` holds the previous point only if that point was outside, so a run that
            // starts at the line's first point gets no lead-in.
            if (run.empty() && outside) run.push_back(*outside);
            run.push_back(point);
            outside.reset();
        } else {
            if (!run.empty()) {
                run.push_back(point);
                runs.push_back(std::move(run));
                // A moved-from vector has an unspecified content, and the next step depends on
                // run.empty().
                run.clear();
            } else if (outside && _crosses(*outside, point, box)) {
                // Both ends lie outside, yet the segment passes over the box; without this case,
                // long segments across a small box would vanish.
                runs.push_back({*outside, point});
            }
            // The point that closed a run is remembered too, so it can also open the next run if
            // the line comes straight back in.
            outside = point;
        }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    // A run of one point arises only from a line of one point, and that cannot be drawn.
    std::erase_if(runs, [](const LatLonLine& r) { return r.size() < 2; });
    return runs;
}

}  // namespace detail

using namespace detail;

std::string_view to_text(LineKind kind) {
    switch (kind) {
        case LineKind::coastline: return "coastline";
        case LineKind::border: return "border";
    }
    return "coastline";
}

// Damaged data throws LineDataError and gives no lines at all, while reaching a limit returns the
// lines gathered so far with `truncated` set.
LineRead read_shp_lines(std::string_view bytes, const ClipBox& box, const LineLimits& limits) {
    // All offsets and lengths are 64-bit: a declared length or count near
    // 2^31 doubled or multiplied never wraps, and every one is tested
    // against the record's end and the data's end before it is read.
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    // The size test must come first: it keeps this read and the header reads at offsets 24 and 32
    // inside the data.
    if (size < HEADER || be32(bytes, 0) != FILE_CODE) refuse_line("not a shapefile (.shp): bad file code");
    const std::int32_t file_type = le32(bytes, 32);
    if (file_type != NULL_SHAPE && !is_line_type(file_type)) {
        refuse_line("shape type " + std::to_string(file_type) + " is not a line or polygon type");
    }
    // The header states the file length in 16-bit words, so 50 means 100 bytes. A value below the
    // header size, negative ones included, is ignored in favour of the real size, and one beyond
    // the data is cut to it.
    const std::int64_t declared = static_cast<std::int64_t>(be32(bytes, 24)) * 2;
    const std::int64_t end = declared >= HEADER ? std::min(declared, size) : size;

    LineRead out;
    std::size_t taken = 0;
    std::int64_t pos = HEADER;
    std::uint64_t number = 0;
    // A record header takes 8 bytes; a shorter remainder at the end is ignored.
    while (end - pos >= 8) {
        ++number;
        // Null and out-of-box records count towards the limit as well, which bounds the work and
        // not just the output. Exactly max_records records do not set `truncated`.
        if (number > limits.max_records) {
            out.truncated = true;
            break;
        }
        const std::string n = std::to_string(number);
        const std::int64_t length = static_cast<std::int64_t>(be32(bytes, static_cast<std::size_t>(pos + 4))) * 2;
        const std::int64_t start = pos + 8;
        // Four bytes are the least that can hold the shape type read below; this also stops
        // negative lengths.
        if (length < 4 || length > end - start) refuse_line("record " + n + " overruns the file");
        const std::int64_t content_end = start + length;
        const std::string_view content = bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        // Moved on before the record is examined, so that the `continue` paths below reach the
        // next record instead of looping on this one.
        pos = content_end;

        const std::int32_t type = le32(content, 0);
        if (type == NULL_SHAPE) continue;
        if (!is_line_type(type)) refuse_line("record " + n + " has shape type " + std::to_string(type));
        // 44 bytes are the fixed part: 4 for the type, 32 for the bounds, and 4 each for the part
        // and point counts.
        if (length < 44) refuse_line("record " + n + " is too short");
        // The bounds are stored as x min, y min, x max, y max. A record outside the box is skipped
        // here, before its counts are looked at.
        if (!box.overlaps(le_double(content, 4), le_double(content, 12), le_double(content, 20),
                          le_double(content, 28))) {
            continue;
        }
        const std::int64_t parts = le32(content, 36);
        const std::int64_t points = le32(content, 40);
        // Two parts and ten points need 44 + 8 + 160 = 212 bytes. Longer records pass, and their
        // extra bytes are not read. This test also bounds the allocation of `starts` by the
        // record's real size.
        if (parts <= 0 || points < 0 || 44 + 4 * parts + 16 * points > length) {
            refuse_line("record " + n + " has inconsistent part or point counts");
        }
        std::vector<std::int64_t> starts(static_cast<std::size_t>(parts));
        for (std::int64_t i = 0; i < parts; ++i) {
            starts[static_cast<std::size_t>(i)] = le32(content, static_cast<std::size_t>(44 + 4 * i));
        }
        // Each part ends where the next begins, and the last ends at the point count: starts 0 and
        // 4 with ten points give 0..3 and 4..9. The check guarantees that no index below leaves
        // the points and that last - first is not negative.
        for (std::int64_t i = 0; i < parts; ++i) {
            const std::int64_t first = starts[static_cast<std::size_t>(i)];
            const std::int64_t last = i + 1 < parts ? starts[static_cast<std::size_t>(i + 1)] : points;
            if (!(0 <= first && first <= last && last <= points)) refuse_line("record " + n + " has a bad part start");
        }
        const std::size_t point_base = static_cast<std::size_t>(44 + 4 * parts);
        for (std::int64_t i = 0; i < parts; ++i) {
            const std::int64_t first = starts[static_cast<std::size_t>(i)];
            const std::int64_t last = i + 1 < parts ? starts[static_cast<std::size_t>(i + 1)] : points;
            LatLonLine line;
            line.reserve(static_cast<std::size_t>(last - first));
            for (std::int64_t k = first; k < last; ++k) {
                const std::size_t at = point_base + static_cast<std::size_t>(16 * k);
                const double x = le_double(content, at);
                const double y = le_double(content, at + 8);
                // Stored as x, y but kept as (lat, lon), the order _clip expects. A non-finite
                // point is dropped and its neighbours become joined.
                if (std::isfinite(x) && std::isfinite(y)) line.emplace_back(y, x);
            }
            for (LatLonLine& run : _clip(line, box)) {
                // Runs are kept whole or not at all. With a limit of 100 and 90 taken, a run of 12
                // ends the read at 90 points, even if a later run would fit.
                if (taken + run.size() > limits.max_points) {
                    out.truncated = true;
                    return out;
                }
                taken += run.size();
                out.lines.push_back(std::move(run));
            }
        }
    }
    return out;
}

namespace {

std::string exceeds(const LineLimits& limits) {
    return "the .shp exceeds " + std::to_string(limits.max_file_bytes) + " bytes";
}

// Being noreturn lets callers use this as the end of a switch case or of a function that returns a
// value.
[[noreturn]] void cannot_read(std::string_view kind) {
    throw LineDataError("cannot read the line data: " + std::string(kind));
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// The central records of the archive behind `source`.
std::vector<zip::CentralRecord> central_records(zip::ByteSource& source, const LineLimits& limits) {
    const std::uint64_t size = source.size();
    // The end record sits near the end of the archive, so only a tail is searched. The min keeps
    // size - tail_length from wrapping on small files.
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, zip::END_SEARCH_SPAN);
    const std::string tail = zip::read_exact(source, size - tail_length, tail_length);
    const std::optional<zip::EndRecord> end = zip::find_end_record(tail, size - tail_length);
    if (!end) throw zip::ZipError("no end record");
    // Checked before the read, because the directory size is the archive's own claim and decides
    // how much memory is taken.
    if (end->directory_size > limits.max_file_bytes) throw zip::ZipError("central directory too large");
    const std::string directory = zip::read_exact(source, end->directory_offset, end->directory_size);
    std::vector<zip::CentralRecord> records;
    zip::walk_central_directory(directory,
                                [&](std::string_view raw) { records.push_back(zip::parse_central_record(raw)); });
    return records;
}

// The bytes of the one matching .shp member, read with the cap.
std::string shp_member(zip::ByteSource& source, const std::optional<std::string>& member, const LineLimits& limits) {
    std::vector<zip::CentralRecord> records;
    try {
        records = central_records(source, limits);
    } catch (const zip::ZipError&) {
        cannot_read("damaged ZIP archive");
    }
    // These point into `records`, which must not be changed from here on.
    std::vector<const zip::CentralRecord*> candidates;
    for (const zip::CentralRecord& record : records) {
        if (!record.name.empty() && record.name.back() == '/') continue;
        if (!ends_with_ignoring_case(record.name, ".shp")) continue;
        if (member && record.name != *member) continue;
        candidates.push_back(&record);
    }
    // No match and several matches are both refused, so the choice never depends on the order of
    // members in the archive.
    if (candidates.size() != 1) {
        throw LineDataError(member ? quoted::quote_text(*member) + " is not in the archive"
                                   : "the archive must hold exactly one matching .shp");
    }
    const zip::CentralRecord& record = *candidates.front();
    // Limiting the stated size here also limits the read below, which is bounded by that size.
    if (record.file_size > limits.max_file_bytes) throw LineDataError(exceeds(limits));
    if (record.flags & (zip::FLAG_ENCRYPTED | zip::FLAG_STRONG_ENCRYPTION)) cannot_read("encrypted member");
    if (record.method != zip::METHOD_STORED && record.method != zip::METHOD_DEFLATED) {
        cannot_read("unsupported compression method");
    }
    zip::LocalHeader local;
    try {
        local = zip::read_local_header(source, record.local_header_offset);
    } catch (const zip::ZipError&) {
        cannot_read("damaged ZIP archive");
    }
    zip::MemberData data;
    try {
        // At most the stated size plus one byte is ever held.
        data = zip::read_member_data(source, local.data_offset, record.compressed_size, record.file_size,
                                     record.method);
    } catch (const zip::ZipError&) {
        cannot_read("damaged compressed data");
    }
    switch (data.status) {
        case zip::DataStatus::ok: break;
        case zip::DataStatus::larger:
            // With one byte held beyond the stated size, this is true only when the stated size
            // equals the limit. For a limit of 1000, a member stated as 1000 reports the limit,
            // and one stated as 600 reports damage.
            if (data.data.size() > limits.max_file_bytes) throw LineDataError(exceeds(limits));
            cannot_read("damaged ZIP archive");
        case zip::DataStatus::truncated:
        case zip::DataStatus::incomplete: cannot_read("member ends early");
        case zip::DataStatus::trailing: cannot_read("damaged compressed data");
    }
    // Fewer bytes than the stated size: the member was cut, even when its
    // check value matches what is there.
    if (data.data.size() < record.file_size) cannot_read("member ends early");
    if (zip::crc32(data.data) != record.crc) cannot_read("damaged ZIP archive");
    // The explicit move is needed because a member of a local object is not moved from implicitly
    // on return.
    return std::move(data.data);
}

}  // namespace

std::string detail::_archive_shp(zip::ByteSource& source, const std::optional<std::string>& member, const LineLimits& limits) {
    try {
        // Turns a ZipError from any step that shp_member does not wrap itself into LineDataError.
        return shp_member(source, member, limits);
    } catch (const zip::ZipError&) {
        cannot_read("damaged ZIP archive");
    }
}

// The name's ending picks between archive and plain file, and `member` has no effect on a plain
// file. File system and archive errors both leave as LineDataError, so callers have one type to
// catch.
LineRead open_shp_lines(const fs::path& path, const ClipBox& box, const std::optional<std::string>& member,
                        const LineLimits& limits) {
    const std::string name = path.filename().string();
    std::string bytes;
    try {
        if (ends_with_ignoring_case(name, ".zip")) {
            // Opened without blocking and checked on what was opened.
            platform::File file = platform::open_read_examined(path);
            const platform::FileStatus status = file.status();
            if (status.kind != platform::FileKind::regular) cannot_read("not a regular file");
            zip::FileSource source(file, status.size);
            bytes = detail::_archive_shp(source, member, limits);
        } else {
            platform::CappedRead read = platform::read_capped(path, limits.max_file_bytes);
            switch (read.status) {
                case platform::CappedStatus::ok: break;
                case platform::CappedStatus::missing: cannot_read("no regular file there");
                case platform::CappedStatus::too_large:
                // A file that grew during the read is reported like one that was too large from
                // the start.
                case platform::CappedStatus::grew: throw LineDataError(exceeds(limits));
            }
            bytes = std::move(read.bytes);
        }
    } catch (const platform::OSError& e) {
        cannot_read(e.strerror());
    } catch (const zip::ZipError&) {
        cannot_read("damaged ZIP archive");
    }
    return read_shp_lines(bytes, box, limits);
}

// The smallest box around all places, widened by `margin` degrees and held to the globe: latitudes
// 41 to 45 with a margin of 2 give 39 to 47, while 89 plus 2 stops at 90. Without places there is
// no box.
std::optional<ClipBox> terrain_box(const geo::TerrainGeo& layer, double margin) {
    if (layer.places.empty()) return std::nullopt;
    double lat_min = layer.places.front().lat, lat_max = lat_min;
    double lon_min = layer.places.front().lon, lon_max = lon_min;
    for (const geo::Place& place : layer.places) {
        lat_min = std::min(lat_min, place.lat);
        lat_max = std::max(lat_max, place.lat);
        lon_min = std::min(lon_min, place.lon);
        lon_max = std::max(lon_max, place.lon);
    }
    return ClipBox{std::max(lat_min - margin, -90.0), std::min(lat_max + margin, 90.0),
                   std::max(lon_min - margin, -180.0), std::min(lon_max + margin, 180.0)};
}

// All sources share one point budget, so earlier entries of SOURCES are served first. A source
// that fails is noted in `problems` and the others are still read; without a projection or places
// the result is empty, with no problem noted.
TerrainLines open_terrain_lines(const geo::TerrainGeo& layer, const fs::path& data_folder, const LineLimits& limits) {
    TerrainLines out;
    const std::optional<ClipBox> box = terrain_box(layer);
    if (!layer.projection || !box) return out;
    std::size_t budget = limits.max_points;
    for (const LineSource& source : SOURCES) {
        LineLimits these = limits;
        these.max_points = budget;
        LineRead read;
        try {
            read = open_shp_lines(data_folder / std::string(source.file), *box, std::nullopt, these);
        } catch (const LineDataError& e) {
            const std::string message = e.what();
            // An empty message is replaced so that each problem has some text to show.
            out.problems.push_back({source.kind, message.empty() ? "LineDataError" : message});
            continue;
        }
        out.truncated = out.truncated || read.truncated;
        for (const LatLonLine& line : read.lines) {
            TerrainLine projected;
            projected.kind = source.kind;
            projected.points.reserve(line.size());
            for (const auto& [lat, lon] : line) projected.points.push_back(layer.projection->to_xy(lat, lon));
            // Cannot wrap below zero: the read was limited to this budget, so its lines together
            // hold no more points than that.
            budget -= line.size();
            out.lines.push_back(std::move(projected));
        }
    }
    return out;
}

}  // namespace quorvane::geo_lines
