// Test-only forger of raw ZIP archives: every header field can be set or
// made to lie, so tests can build the archives the project's own writer never
// would (prefixes, trailing data, ZIP64 fields, data descriptors, NTFS and
// other extras, code page 437 names, bad CRCs, lying sizes, overlapping
// records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::forge {

struct Entry {
    std::string name;  // central name bytes
    std::string data;  // the payload before compression
    std::uint16_t method = 8;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = (1 << 5) | 1;  // 1980-01-01
    std::uint8_t create_version = 20;
    std::uint8_t create_system = 0;
    std::uint16_t extract_version = 20;  // both bytes
    std::uint16_t internal_attr = 0;
    std::uint32_t external_attr = 0;
    std::string extra;  // central extra
    std::string comment;
    std::uint16_t disk_start = 0;

    // Local header fields that default to the central ones.
    std::optional<std::string> local_name;
    std::optional<std::string> local_extra;
    std::optional<std::uint16_t> local_flags;
    std::optional<std::uint16_t> local_method;

    // The compressed bytes as written (default: `data` stored, or raw
    // deflate of `data`).
    std::optional<std::string> compressed;

    // Overrides of values that are normally computed.
    std::optional<std::uint32_t> crc;                    // central CRC
    std::optional<std::uint32_t> compressed_size;        // central
    std::optional<std::uint32_t> file_size;              // central
    std::optional<std::uint32_t> local_crc;
    std::optional<std::uint32_t> local_compressed_size;
    std::optional<std::uint32_t> local_file_size;
    std::optional<std::uint32_t> header_offset;          // central local header offset

    // A data descriptor (signature, CRC, sizes) written after the data.
    bool data_descriptor = false;
    // Bytes written after the data (and descriptor), before the next entry.
    std::string after_data;
};

struct Archive {
    std::string prefix;  // bytes before the first local header
    // Whether offsets in the headers count the prefix (as a self-extracting
    // stub's archive does) or start at the first local header.
    bool offsets_include_prefix = true;
    std::vector<Entry> entries;
    // Which entries get central records, in order (default: each once). An
    // index may repeat, so two records can point at one local header.
    std::optional<std::vector<std::size_t>> central_order;
    std::string between;  // bytes between the central directory and the end record
    std::string comment;
    std::string trailing;  // bytes after the comment

    // End record overrides.
    std::optional<std::uint16_t> disk_number;
    std::optional<std::uint16_t> directory_disk;
    std::optional<std::uint16_t> entries_on_disk;
    std::optional<std::uint16_t> entries_total;
    std::optional<std::uint32_t> directory_size;
    std::optional<std::uint32_t> directory_offset;
    std::optional<std::uint16_t> comment_length;
};

std::string build(const Archive& archive);

// An entry of default headers holding `data` under `name`.
Entry entry(std::string name, std::string data, std::uint16_t method = 8);

// An archive of stored or deflated members with default headers.
Archive simple(std::vector<std::pair<std::string, std::string>> members, std::uint16_t method = 8);

// Extra fields.
std::string extra_field(std::uint16_t tag, std::string_view payload);
std::string zip64_field(const std::vector<std::uint64_t>& values);
// An NTFS timestamp field of 32 bytes (reserved, tag 1, size 24, three times).
std::string ntfs_field(std::uint64_t mtime = 0, std::uint64_t atime = 0, std::uint64_t ctime = 0);
std::string unicode_path_field(std::string_view utf8_name, std::uint8_t version = 1);

std::uint16_t dos_date(int year, int month, int day);
std::uint16_t dos_time(int hour, int minute, int second);

std::string deflate(std::string_view data, int level = 6);
// zlib's raw inflate of a whole stream into at most `limit` bytes; throws
// when the stream is not whole and valid.
std::string inflate(std::string_view stream, std::size_t limit);
std::uint32_t crc32(std::string_view data);

}  // namespace quorvane::forge
