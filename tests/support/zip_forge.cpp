/*
 * Builds ZIP archives byte by byte from a description whose header fields can be overridden one at
 * a time, so an archive can contradict its own contents. build writes the local headers and bodies
 * first, keeping each offset and compressed body, then the central directory from those, then the
 * end record. The other functions prepare what goes in: raw deflate streams, extra fields, DOS
 * dates and entries. Overrides are written as given, without being checked against the computed
 * values.
 */
#include "support/zip_forge.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace quorvane::forge {

namespace {

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::string deflate(std::string_view data, int level) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select a raw deflate stream without zlib's header and checksum, the
    // form ZIP stores.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound covers the worst case for the whole input, so a single Z_FINISH call must reach
    // the end; any other result throws.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // The leading :: picks zlib's function over the one being defined here.
    const int rc = ::deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

// limit is the largest output accepted, and that much is allocated up front. A stream that would
// yield more, ends early or has bytes after its end throws.
std::string inflate(std::string_view stream, std::size_t limit) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
    std::string out(limit, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = ::inflate(&zs, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (!whole) throw std::runtime_error("inflate");
    return out;
}

std::uint32_t crc32(std::string_view data) {
    return static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// The length counts the payload without the 4 bytes of tag and length. It has 16 bits, so the
// payload must stay within 65535 bytes.
std::string extra_field(std::uint16_t tag, std::string_view payload) {
    std::string out;
    put16(out, tag);
    put16(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

// Writes just the values given, in order. ZIP64 holds only those fields whose ordinary places are
// marked as too large, so the caller chooses which to pass.
std::string zip64_field(const std::vector<std::uint64_t>& values) {
    std::string payload;
    for (std::uint64_t v : values) put64(payload, v);
    return extra_field(0x0001, payload);
}

std::string ntfs_field(std::uint64_t mtime, std::uint64_t atime, std::uint64_t ctime) {
    // Four reserved bytes, then attribute 1 with its size of 24: three times of 8 bytes each.
    std::string payload(4, '\0');
    put16(payload, 1);
    put16(payload, 24);
    put64(payload, mtime);
    put64(payload, atime);
    put64(payload, ctime);
    return extra_field(0x000A, payload);
}

std::string unicode_path_field(std::string_view utf8_name, std::uint8_t version) {
    std::string payload;
    payload.push_back(static_cast<char>(version));
    put32(payload, crc32(utf8_name));
    payload.append(utf8_name);
    return extra_field(0x7075, payload);
}

// Seven bits of years since 1980, four of month, five of day: 2024-03-15 gives 44, 3 and 15, or
// 0x586F. Years must lie in 1980 to 2107.
std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored in steps of two, so 31 becomes 15 and reads back as 30.
std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

Entry entry(std::string name, std::string data, std::uint16_t method) {
    Entry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

Archive simple(std::vector<std::pair<std::string, std::string>> members, std::uint16_t method) {
    Archive a;
    for (auto& [name, data] : members) a.entries.push_back(entry(std::move(name), std::move(data), method));
    return a;
}

std::string build(const Archive& a) {
    std::string out = a.prefix;
    // Offsets are counted from here. With a 100-byte prefix the first local header is at offset
    // 100 if the prefix is included, otherwise at 0.
    const std::uint64_t base = a.offsets_include_prefix ? 0 : a.prefix.size();
    std::vector<std::uint32_t> offsets;
    std::vector<std::string> compressed;
    for (const Entry& e : a.entries) {
        // Only method 8 is compressed; data under another method is stored unchanged unless the
        // entry supplies its own compressed bytes.
        std::string body = e.compressed ? *e.compressed : (e.method == 8 ? deflate(e.data) : e.data);
        const std::uint32_t crc = crc32(e.data);
        offsets.push_back(static_cast<std::uint32_t>(out.size() - base));
        const std::string& lname = e.local_name ? *e.local_name : e.name;
        const std::string& lextra = e.local_extra ? *e.local_extra : e.extra;
        put32(out, 0x04034b50);
        put16(out, e.extract_version);
        put16(out, e.local_flags.value_or(e.flags));
        put16(out, e.local_method.value_or(e.method));
        put16(out, e.dos_time);
        put16(out, e.dos_date);
        // With a data descriptor the CRC and sizes are zero here and follow the body instead. The
        // flags are not adjusted to match, so the entry must set bit 3 itself.
        put32(out, e.local_crc.value_or(e.data_descriptor ? 0 : crc));
        put32(out, e.local_compressed_size.value_or(e.data_descriptor ? 0 : static_cast<std::uint32_t>(body.size())));
        put32(out, e.local_file_size.value_or(e.data_descriptor ? 0 : static_cast<std::uint32_t>(e.data.size())));
        put16(out, static_cast<std::uint32_t>(lname.size()));
        put16(out, static_cast<std::uint32_t>(lextra.size()));
        out += lname;
        out += lextra;
        out += body;
        if (e.data_descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(body.size()));
            put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        out += e.after_data;
        // Kept for the directory's compressed size; moved only now, after the last use of body.
        compressed.push_back(std::move(body));
    }
    std::vector<std::size_t> order;
    // Indices into entries, used unchecked, so each must be below the entry count. Leaving one out
    // gives a local entry that the directory does not list.
    if (a.central_order) {
        order = *a.central_order;
    } else {
        for (std::size_t i = 0; i < a.entries.size(); ++i) order.push_back(i);
    }
    const std::uint64_t directory_offset = out.size() - base;
    for (std::size_t i : order) {
        const Entry& e = a.entries[i];
        put32(out, 0x02014b50);
        out.push_back(static_cast<char>(e.create_version));
        out.push_back(static_cast<char>(e.create_system));
        put16(out, e.extract_version);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, e.dos_time);
        put16(out, e.dos_date);
        // Computed from the real data, not from the local overrides, so either header can be made
        // wrong while the other stays right.
        put32(out, e.crc.value_or(crc32(e.data)));
        put32(out, e.compressed_size.value_or(static_cast<std::uint32_t>(compressed[i].size())));
        put32(out, e.file_size.value_or(static_cast<std::uint32_t>(e.data.size())));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(e.extra.size()));
        put16(out, static_cast<std::uint32_t>(e.comment.size()));
        put16(out, e.disk_start);
        put16(out, e.internal_attr);
        put32(out, e.external_attr);
        put32(out, e.header_offset.value_or(offsets[i]));
        out += e.name;
        out += e.extra;
        out += e.comment;
    }
    // Taken before a.between is added, so those bytes are not counted in the directory.
    const std::uint64_t directory_size = out.size() - base - directory_offset;
    out += a.between;
    put32(out, 0x06054b50);
    put16(out, a.disk_number.value_or(0));
    put16(out, a.directory_disk.value_or(0));
    // Counts the directory's records rather than the entries, which differ when central_order
    // omits or repeats some.
    put16(out, a.entries_on_disk.value_or(static_cast<std::uint16_t>(order.size())));
    put16(out, a.entries_total.value_or(static_cast<std::uint16_t>(order.size())));
    put32(out, a.directory_size.value_or(static_cast<std::uint32_t>(directory_size)));
    put32(out, a.directory_offset.value_or(static_cast<std::uint32_t>(directory_offset)));
    put16(out, a.comment_length.value_or(static_cast<std::uint16_t>(a.comment.size())));
    out += a.comment;
    // Follows the archive comment and is not part of its declared length.
    out += a.trailing;
    return out;
}

}  // namespace quorvane::forge
