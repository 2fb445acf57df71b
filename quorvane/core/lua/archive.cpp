#include "quorvane/core/lua/archive.hpp"

#include "quorvane/core/base/digest.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace quorvane::archive {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Small helpers

std::string q(TextView name) { return quoted::quote_text(name); }

std::string qpath(const fs::path& path) { return quoted::quote_text(platform::path_text(path)); }

std::string detail_of(const std::exception& e) {
    if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().message();
    return e.what();
}

constexpr std::uint32_t FILE_TYPE_MASK = 0xF000;
constexpr std::uint32_t FILE_TYPE_REGULAR = 0x8000;
constexpr std::uint32_t FILE_TYPE_DIRECTORY = 0x4000;
constexpr std::uint32_t DOS_DIRECTORY = 0x10;
constexpr std::uint32_t WINDOWS_REPARSE_POINT = 0x400;

// ---------------------------------------------------------------------------
// Code page 437, upper half (the lower half is ASCII)

constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// ---------------------------------------------------------------------------
// Names

Text decode_name(std::string_view bytes, std::uint16_t flags) {
    if (flags & zip::FLAG_UTF8) return text::text_from_bytes(bytes);
    Text out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) out.push_back(cp437_decode(b));
    return out;
}

struct NameEncoding {
    std::string bytes;
    bool utf8 = false;
};

// The bytes a member's name is written as, and whether flag bit 11 goes with
// them. A name read from an archive goes back as the bytes it came from.
NameEncoding encode_name(const ArchiveMember& m) {
    const auto as_utf8 = [&] { return NameEncoding{text::to_utf8_strict(m.name), true}; };
    if (m.flag_bits) {
        if (*m.flag_bits & zip::FLAG_UTF8) return as_utf8();
        NameEncoding enc;
        enc.bytes.reserve(m.name.size());
        for (char32_t c : m.name) {
            const auto b = cp437_encode(c);
            if (!b) return as_utf8();
            enc.bytes.push_back(static_cast<char>(*b));
        }
        return enc;
    }
    if (std::all_of(m.name.begin(), m.name.end(), [](char32_t c) { return c < 0x80; })) {
        NameEncoding enc;
        for (char32_t c : m.name) enc.bytes.push_back(static_cast<char>(c));
        return enc;
    }
    return as_utf8();
}

bool is_reserved_device(const Text& folded) {
    static const std::unordered_set<Text> reserved = [] {
        std::unordered_set<Text> s{U"aux", U"con", U"nul", U"prn", U"conin$", U"conout$"};
        const char32_t suffixes[] = {U'1', U'2', U'3', U'4', U'5', U'6',
                                     U'7', U'8', U'9', U'\u00B9', U'\u00B2', U'\u00B3'};
        for (char32_t d : suffixes) {
            s.insert(Text(U"com") + d);
            s.insert(Text(U"lpt") + d);
        }
        return s;
    }();
    return reserved.count(folded) != 0;
}

// Case aliases and duplicates: tests the name at `i` against the earlier
// ones. Only the first member of each folded name is remembered: every later
// spelling must equal it exactly, so it is also the first member of that
// exact name. `same_copy` tells whether a repeated non-textual copy matches
// the first.
using FirstByFold = std::unordered_map<Text, std::size_t>;

template <typename Names, typename SameCopy>
void check_name(FirstByFold& first_by_fold, std::size_t i, Names name_of, SameCopy same_copy) {
    const Text& name = name_of(i);
    auto [it, inserted] = first_by_fold.try_emplace(unicode::case_fold(name), i);
    if (inserted) return;
    const std::size_t first = it->second;
    if (name_of(first) != name) refuse<ArchiveError>("case-aliased member name " + q(name));
    if (is_textual_member_name(name)) refuse<ArchiveError>("duplicate textual member name " + q(name) + " is refused");
    if (!same_copy(first, i)) refuse<ArchiveError>("duplicate member name " + q(name) + " has differing copies");
}

// The same over a whole list of members.
template <typename Names, typename SameCopy>
void check_name_set(std::size_t count, Names name_of, SameCopy same_copy) {
    FirstByFold first_by_fold;
    first_by_fold.reserve(count);
    for (std::size_t i = 0; i < count; ++i) check_name(first_by_fold, i, name_of, same_copy);
}

// ---------------------------------------------------------------------------
// Entry kinds and extra fields

void check_entry_kind(const Text& name, std::uint32_t external_attr, std::uint64_t size) {
    const std::uint32_t type = (external_attr >> 16) & FILE_TYPE_MASK;
    const bool dir_name = !name.empty() && name.back() == U'/';
    if (type != 0 && type != FILE_TYPE_REGULAR && type != FILE_TYPE_DIRECTORY) {
        refuse<ArchiveError>("special filesystem member " + q(name));
    }
    if (external_attr & WINDOWS_REPARSE_POINT) refuse<ArchiveError>("reparse-point member " + q(name));
    if ((type == FILE_TYPE_DIRECTORY || (external_attr & DOS_DIRECTORY)) && !dir_name) {
        refuse<ArchiveError>("directory metadata without directory name " + q(name));
    }
    if (dir_name && size != 0) refuse<ArchiveError>("directory member has a payload " + q(name));
}

std::vector<zip::ExtraField> frame_extra(std::string_view area) {
    try {
        return zip::split_extra(area);
    } catch (const zip::ExtraFieldError& e) {
        if (e.kind() == zip::ExtraFieldError::Kind::truncated_header) {
            throw ArchiveError("truncated ZIP extra-field header", std::current_exception());
        }
        throw ArchiveError("truncated ZIP extra-field payload", std::current_exception());
    }
}

// The framing and Unicode path rules that every kept or written extra area
// obeys.
void check_extra_area(std::string_view area, const Text& name, const ArchiveLimits& limits) {
    for (const zip::ExtraField& f : frame_extra(area)) {
        if (f.tag != zip::TAG_UNICODE_PATH) continue;
        if (f.payload.size() < 5 || static_cast<unsigned char>(f.payload[0]) != 1) {
            refuse<ArchiveError>("unsupported Unicode path extra field");
        }
        const std::string_view path = f.payload.substr(5);
        if (zip::invalid_utf8_offset(path)) refuse<ArchiveError>("invalid Unicode path extra field");
        const Text path_name = text::text_from_bytes(path);
        validate_member_name(path_name, limits);
        if (path_name != name) refuse<ArchiveError>("Unicode path extra field aliases another member name");
    }
}

std::string join_fields(const std::vector<zip::ExtraField>& fields) {
    std::string out;
    for (const auto& f : fields) {
        zip::put16(out, f.tag);
        zip::put16(out, static_cast<std::uint16_t>(f.payload.size()));
        out.append(f.payload);
    }
    return out;
}

bool is_plain_ntfs(const zip::ExtraField& f) {
    return f.payload.size() == 32 && f.payload.substr(4, 4) == std::string_view("\x01\x00\x18\x00", 4);
}

// The local extra to keep beside the central one (absent when they agree
// once ZIP64 fields are gone). They may differ only in one NTFS timestamp
// field per side; anything else could not be written back as it was.
std::optional<std::string> reconcile_extras(std::string_view local, std::string_view central,
                                             const Text& name, const ArchiveLimits& limits) {
    const auto local_fields = frame_extra(local);
    const auto central_fields = frame_extra(central);
    const auto without = [](const std::vector<zip::ExtraField>& fields, std::uint16_t tag) {
        std::vector<zip::ExtraField> kept;
        for (const auto& f : fields) {
            if (f.tag != tag) kept.push_back(f);
        }
        return kept;
    };
    std::string local_kept = join_fields(without(local_fields, zip::TAG_ZIP64));
    const std::string central_kept = join_fields(without(central_fields, zip::TAG_ZIP64));
    if (local_kept == central_kept) return std::nullopt;

    const auto count = [](const std::vector<zip::ExtraField>& fields, std::uint16_t tag) {
        return std::count_if(fields.begin(), fields.end(), [&](const auto& f) { return f.tag == tag; });
    };
    bool ok = count(local_fields, zip::TAG_ZIP64) == 0 && count(central_fields, zip::TAG_ZIP64) == 0 &&
              count(local_fields, zip::TAG_NTFS) <= 1 && count(central_fields, zip::TAG_NTFS) <= 1 &&
              join_fields(without(local_fields, zip::TAG_NTFS)) ==
                  join_fields(without(central_fields, zip::TAG_NTFS));
    for (const auto* side : {&local_fields, &central_fields}) {
        for (const auto& f : *side) {
            if (f.tag == zip::TAG_NTFS && !is_plain_ntfs(f)) ok = false;
        }
    }
    if (!ok) refuse<ArchiveError>("different local and central ZIP extras cannot be preserved");
    check_extra_area(local_kept, name, limits);
    return local_kept;
}

DateTime dos_date_time(std::uint16_t date, std::uint16_t time) {
    return {1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F,
            time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

std::uint16_t dos_date(const DateTime& dt) {
    const auto field = [](int v, unsigned mask) { return static_cast<unsigned>(v) & mask; };
    return static_cast<std::uint16_t>(field(dt[0] - 1980, 0x7F) << 9 | field(dt[1], 0xF) << 5 |
                                      field(dt[2], 0x1F));
}

std::uint16_t dos_time(const DateTime& dt) {
    const auto field = [](int v, unsigned mask) { return static_cast<unsigned>(v) & mask; };
    return static_cast<std::uint16_t>(field(dt[3], 0x1F) << 11 | field(dt[4], 0x3F) << 5 |
                                      field(dt[5] / 2, 0x1F));
}

// ---------------------------------------------------------------------------
// Reading

// Runs `step`. A fault of the ZIP layer, the deflate decoder or the
// operating system becomes an ArchiveError: `context()` followed by the
// fault's description, with the fault kept as the cause.
template <typename Context, typename Step>
auto wrapping_faults(Context context, Step step) {
    try {
        return step();
    } catch (const zip::ZipError& e) {
        throw ArchiveError(context() + detail_of(e), std::current_exception());
    } catch (const std::system_error& e) {
        throw ArchiveError(context() + detail_of(e), std::current_exception());
    }
}

std::string unreadable_zip() { return "not a readable ZIP archive: "; }

// Reads for the end record and the central directory: any fault here means
// the ZIP structure cannot be read.
std::string read_structure(zip::ByteSource& src, std::uint64_t offset, std::uint64_t n) {
    return wrapping_faults(unreadable_zip, [&] { return zip::read_exact(src, offset, n); });
}

struct ReadArchive {
    std::vector<ArchiveMember> members;
    std::string comment;
};

// The end record, checked against the archive's size and the limits, and
// the archive comment.
struct EndOfArchive {
    zip::EndRecord end;
    std::string comment;
};

EndOfArchive read_end_record(zip::ByteSource& src, const ArchiveLimits& limits) {
    const std::uint64_t size = src.size();
    if (size > limits.max_archive_bytes) {
        refuse<ArchiveError>("archive exceeds " + std::to_string(limits.max_archive_bytes) + " physical bytes");
    }
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, zip::END_SEARCH_SPAN);
    const std::uint64_t tail_start = size - tail_length;
    const std::string tail = read_structure(src, tail_start, tail_length);
    const std::optional<zip::EndRecord> found = zip::find_end_record(tail, tail_start);
    if (!found) refuse<ArchiveError>("missing ZIP end record");
    const zip::EndRecord& end = *found;
    if (end.disk_number != 0 || end.directory_disk != 0 || end.entries_on_disk != end.entries_total) {
        refuse<ArchiveError>("multi-disk ZIP archives are unsupported");
    }
    if (end.entries_total == 0xFFFF || end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF) {
        refuse<ArchiveError>("archive-level ZIP64 is unsupported");
    }
    if (end.entries_total > limits.max_entries) {
        refuse<ArchiveError>("archive has more than " + std::to_string(limits.max_entries) + " entries");
    }
    if (end.offset + zip::END_RECORD_SIZE + end.comment_length != size) {
        refuse<ArchiveError>("ZIP trailing data or invalid comment size");
    }
    if (static_cast<std::uint64_t>(end.directory_offset) + end.directory_size != end.offset) {
        refuse<ArchiveError>("unsupported or inconsistent central-directory location");
    }
    return {end, tail.substr(end.offset - tail_start + zip::END_RECORD_SIZE, end.comment_length)};
}

// The walk of the central directory and the fields of every record.
std::vector<zip::CentralRecord> read_central_records(zip::ByteSource& src, const zip::EndRecord& end,
                                                     const ArchiveLimits& limits) {
    const std::string directory = read_structure(src, end.directory_offset, end.directory_size);
    const std::string_view dir(directory);
    std::vector<std::string_view> raw_records;
    std::uint64_t count = 0;
    const std::string size_or_count = "central-directory size or entry limit exceeded";
    try {
        zip::walk_central_directory(dir, [&](std::string_view raw) {
            if (++count > limits.max_entries) refuse<ArchiveError>(size_or_count);
            raw_records.push_back(raw);
        });
    } catch (const zip::DirectoryError& e) {
        if (e.kind() == zip::DirectoryError::Kind::bad_record) refuse<ArchiveError>("invalid central-directory record");
        refuse<ArchiveError>(size_or_count);
    }
    if (count != end.entries_total) refuse<ArchiveError>("inconsistent central-directory entry count");

    std::vector<zip::CentralRecord> records;
    records.reserve(raw_records.size());
    for (std::string_view raw : raw_records) {
        records.push_back(wrapping_faults(unreadable_zip, [&] { return zip::parse_central_record(raw); }));
    }
    if (!records.empty()) {
        const auto lowest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.local_header_offset < b.local_header_offset;
        });
        if (lowest->local_header_offset != 0)
            refuse<ArchiveError>("ZIP prefixes or invalid first-member offset are unsupported");
    }

    return records;
}

// The record checks; returns the decoded member names.
std::vector<Text> check_records(std::span<const zip::CentralRecord> records, const ArchiveLimits& limits) {
    std::vector<Text> names;
    names.reserve(records.size());
    FirstByFold first_by_fold;
    first_by_fold.reserve(records.size());
    std::uint64_t total = 0;
    bool has_mission = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const zip::CentralRecord& r = records[i];
        names.push_back(decode_name(r.name, r.flags));
        const Text& name = names.back();
        validate_member_name(name, limits);

        check_name(
            first_by_fold, i, [&](std::size_t k) -> const Text& { return names[k]; },
            [&](std::size_t a, std::size_t b) { return records[a].flags == records[b].flags; });
        if (r.flags & (zip::FLAG_ENCRYPTED | zip::FLAG_STRONG_ENCRYPTION))
            refuse<ArchiveError>("encrypted member " + q(name));
        if (r.method != zip::METHOD_STORED && r.method != zip::METHOD_DEFLATED) {
            refuse<ArchiveError>("unsupported compression method " + std::to_string(r.method) + " for " + q(name));
        }
        check_entry_kind(name, r.external_attr, r.file_size);
        check_extra_area(r.extra, name, limits);
        if (r.method == zip::METHOD_STORED && r.compressed_size != r.file_size) {
            refuse<ArchiveError>("inconsistent stored size for " + q(name));
        }
        if (r.file_size > limits.max_total_bytes - total) {
            refuse<ArchiveError>("total expanded size exceeds " + std::to_string(limits.max_total_bytes) + " bytes");
        }
        total += r.file_size;
        if (r.file_size > 0 && r.compressed_size == 0) refuse<ArchiveError>("inconsistent sizes for " + q(name));
        // size / compressed > ratio, in integers: ratio * compressed < size.
        if (r.file_size > 0 && r.file_size >= limits.ratio_check_min_bytes &&
            (limits.max_compression_ratio == 0 ||
             r.compressed_size <= (r.file_size - 1) / limits.max_compression_ratio)) {
            refuse<ArchiveError>("excessive compression ratio for " + q(name));
        }
        if (name == MISSION_MEMBER_NAME) {
            has_mission = true;
            if (r.file_size > limits.max_mission_bytes) {
                refuse<ArchiveError>("'mission' member exceeds " + std::to_string(limits.max_mission_bytes) + " bytes");
            }
            // Before any member is read: a large mission's text, code points
            // and parse arena are best placed on huge pages.
            platform::prepare_heap_for_text(r.file_size);
        }
    }
    if (!has_mission) refuse<ArchiveError>("archive has no 'mission' member");

    return names;
}

// One member: its local header checked against its central record, its data
// read, sized and checked.
// With `sink`, the member's bytes are handed to it as they are decoded and
// not kept (its data is left empty); every check but those of the archive's
// constructor is made on them all the same.
ArchiveMember read_member(zip::ByteSource& src, const zip::CentralRecord& r, const Text& name,
                          const zip::EndRecord& end, std::span<const std::uint64_t> offsets,
                          std::unordered_set<std::uint64_t>& claimed, const ArchiveLimits& limits,
                          const MemberSink* sink = nullptr) {
    const auto cannot_read_member = [&] { return "cannot read member " + q(name) + ": "; };
    const zip::LocalHeader local = wrapping_faults(cannot_read_member, [&] {
        if (!claimed.insert(r.local_header_offset).second) {
            throw zip::ZipError("local header already used by another central record");
        }
        zip::LocalHeader header = zip::read_local_header(src, r.local_header_offset);
        if ((header.flags & zip::FLAG_UTF8) && zip::invalid_utf8_offset(header.name)) {
            throw zip::ZipError("local member name flagged as UTF-8 is not valid UTF-8");
        }
        if (decode_name(header.name, header.flags) != name) {
            throw zip::ZipError("member name in the central directory and the local header differ");
        }
        const auto next = std::upper_bound(offsets.begin(), offsets.end(), r.local_header_offset);
        const std::uint64_t bound = next == offsets.end() ? end.directory_offset : *next;
        if (header.data_offset > bound || r.compressed_size > bound - header.data_offset) {
            throw zip::ZipError("overlapped entries (possible ZIP bomb)");
        }
        if (r.flags & zip::FLAG_PATCHED_DATA) {
            throw zip::ZipError("compressed patched data (flag bit 5) is unsupported");
        }
        return header;
    });

    if (local.flags != r.flags || local.method != r.method) {
        refuse<ArchiveError>("local and central metadata disagree for " + q(name));
    }
    if (!(r.flags & zip::FLAG_DATA_DESCRIPTOR)) {
        if (local.crc != r.crc) refuse<ArchiveError>("local and central CRC disagree");
        if ((local.compressed_size != r.compressed_size && local.compressed_size != 0xFFFFFFFF) ||
            (local.file_size != r.file_size && local.file_size != 0xFFFFFFFF)) {
            refuse<ArchiveError>("local and central sizes disagree");
        }
    }
    std::optional<std::string> local_extra = reconcile_extras(local.extra, r.extra, name, limits);

    zip::MemberData read;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    if (sink != nullptr) {
        read.status = wrapping_faults(cannot_read_member, [&] {
            return zip::stream_member_data(src, local.data_offset, r.compressed_size, r.file_size, r.method,
                                           [&](std::string_view bytes) {
                                               size += bytes.size();
                                               crc = zip::crc32(bytes, crc);
                                               (*sink)(bytes);
                                           });
        });
    } else {
        read = wrapping_faults(cannot_read_member, [&] {
            return zip::read_member_data(src, local.data_offset, r.compressed_size, r.file_size, r.method);
        });
        size = read.data.size();
    }
    switch (read.status) {
        case zip::DataStatus::ok: break;
        case zip::DataStatus::truncated: refuse<ArchiveError>("member " + q(name) + " is truncated");
        case zip::DataStatus::larger: refuse<ArchiveError>("member " + q(name) + " is larger than declared");
        case zip::DataStatus::trailing: refuse<ArchiveError>("trailing compressed data in " + q(name));
        case zip::DataStatus::incomplete: refuse<ArchiveError>("incomplete deflate stream for " + q(name));
    }
    if (size < r.file_size) refuse<ArchiveError>("member " + q(name) + " is truncated");
    if (sink == nullptr) crc = zip::crc32(read.data);
    if (crc != r.crc) refuse<ArchiveError>("CRC mismatch for member " + q(name));

    ArchiveMember m;
    m.name = name;
    m.data = std::move(read.data);
    m.compress_type = r.method;
    m.date_time = dos_date_time(r.dos_date, r.dos_time);
    m.external_attr = r.external_attr;
    m.comment = r.comment;
    m.create_system = r.create_system;
    m.extra = zip::strip_zip64(r.extra);
    m.internal_attr = r.internal_attr;
    m.create_version = r.create_version;
    m.extract_version = r.extract_version;
    m.local_extra = std::move(local_extra);
    m.flag_bits = r.flags;
    return m;
}

// The members. Each member's data must end before the next local header (or
// the central directory for the last one). With `sinks`, a member's bytes go
// to the sink it gives, but for a name the archive repeats.
std::vector<ArchiveMember> read_members(zip::ByteSource& src, std::span<const zip::CentralRecord> records,
                                        std::span<const Text> names, const zip::EndRecord& end,
                                        const ArchiveLimits& limits, const MemberSinks* sinks) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(records.size());
    for (const auto& r : records) offsets.push_back(r.local_header_offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // Two central records that point at one local header would serve the
    // same bytes twice, the pattern of overlapping-entry ZIP bombs; each
    // record must own its local header, so the later one is refused.
    std::unordered_set<std::uint64_t> claimed;

    std::unordered_map<Text, std::size_t> uses;
    if (sinks != nullptr) {
        uses.reserve(names.size());
        for (const Text& name : names) ++uses[name];
    }

    std::vector<ArchiveMember> members;
    members.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        MemberSink sink;
        if (sinks != nullptr) {
            sink = (*sinks)(i, names[i]);
            if (uses[names[i]] > 1) sink = nullptr;
        }
        members.push_back(read_member(src, records[i], names[i], end, offsets, claimed, limits, sink ? &sink : nullptr));
    }
    return members;
}

ReadArchive read_archive(zip::ByteSource& src, const ArchiveLimits& limits, const MemberSinks* sinks = nullptr) {
    EndOfArchive end = read_end_record(src, limits);
    const std::vector<zip::CentralRecord> records = read_central_records(src, end.end, limits);
    const std::vector<Text> names = check_records(records, limits);
    return ReadArchive{read_members(src, records, names, end.end, limits, sinks), std::move(end.comment)};
}

// ---------------------------------------------------------------------------
// Files

// The path an archive read from `path` records as its source: the cleaned
// absolute path while it still names the file that was read (`read`, the
// open file's status), else the real path, which resolves each `..` after
// the link before it as the system did when it opened the file.
fs::path source_path_of(const fs::path& path, const platform::FileStatus& read) {
    const fs::path cleaned = platform::absolute_path(path);
    try {
        const std::optional<platform::FileStatus> named = platform::examine_following(cleaned);
        if (named && named->device == read.device && named->inode == read.inode) return cleaned;
        return platform::real_path(path);
    } catch (const std::system_error&) {
        return cleaned;
    }
}

std::function<void()>& after_hash_hook() {
    static std::function<void()> hook;
    return hook;
}

// ---------------------------------------------------------------------------
// Writing

class FileSink final : public zip::Sink {
public:
    explicit FileSink(WritableFile& file) : file_(file) {}
    void write(std::string_view bytes) override { file_.write(bytes); }

private:
    WritableFile& file_;
};

// Payloads below this size are prepared on the writing thread.
constexpr std::size_t SMALL_PAYLOAD = 65536;
// The most threads one archive's payloads are prepared on.
constexpr unsigned MAX_PREPARE_THREADS = 8;

// `one(0, t)` … `one(count - 1, t)`, each once, shared out among `threads`
// threads, this one among them (t is the thread's number, 0 for this one):
// each thread takes the next index left.
void share_out(std::size_t count, unsigned threads, const std::function<void(std::size_t, unsigned)>& one) {
    std::atomic<std::size_t> next{0};
    const auto work = [&](unsigned t) {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) one(k, t);
    };
    // Room for every thread first: a thread that started is never left
    // running in a vector that failed to grow.
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
        // Fewer threads than wanted: the ones that started and this one do it all.
    }
    work(0);
    for (std::thread& t : pool) t.join();
}

// The CRC and the deflate stream of every payload, the large ones side by
// side on the processors the process may run on, largest first, each on one
// thread. A fault of any is raised, the first in member order.
std::vector<zip::Prepared> prepare_payloads(std::span<const std::string_view> payloads,
                                            std::span<const std::uint16_t> methods) {
    std::vector<zip::Prepared> out(payloads.size());
    std::vector<std::exception_ptr> faults(payloads.size());
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (payloads[i].size() >= SMALL_PAYLOAD) large.push_back(i);
    }
    std::sort(large.begin(), large.end(),
              [&](std::size_t a, std::size_t b) { return payloads[a].size() > payloads[b].size(); });
    const auto one = [&](std::size_t i) {
        try {
            out[i] = zip::prepare(payloads[i], methods[i]);
        } catch (...) {
            faults[i] = std::current_exception();
        }
    };
    const unsigned threads = std::min<std::size_t>(
        {static_cast<std::size_t>(platform::usable_processors()), large.size(),
         std::size_t{MAX_PREPARE_THREADS}});
    if (threads > 1) {
        share_out(large.size(), threads, [&](std::size_t k, unsigned) { one(large[k]); });
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            if (payloads[i].size() < SMALL_PAYLOAD) one(i);
        }
    } else {
        for (std::size_t i = 0; i < payloads.size(); ++i) one(i);
    }
    for (const std::exception_ptr& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
    return out;
}

// Code points of a mission text compressed as one piece of its stream, and
// fed to the encoder at a time.
constexpr std::size_t TEXT_PIECE = 262144;
constexpr std::size_t TEXT_FEED = 16384;
// The code points before a piece that prime its encoder: at least the 32
// KiB of bytes a match can reach back.
constexpr std::size_t TEXT_PRIMER = 32768;
// UTF-8 bytes of the text per thread: a small text takes few threads, each
// with its encoder's memory.
constexpr std::uint64_t TEXT_BYTES_PER_THREAD = std::uint64_t{1} << 20;
// The room made for a piece's stream: this share of its bytes, and a little
// for a short piece. Mission texts compress to a tenth of their bytes or
// less; a piece whose stream needs more is compressed again on the calling
// thread.
constexpr std::size_t TEXT_ROOM_SHARE = 4;
constexpr std::size_t TEXT_ROOM_EXTRA = 4096;

// Feeds piece `k` of a text of `length` code points to an encoder, through
// `bytes`: `start` gets the bytes of the code points before the piece that
// prime it, then `feed` the piece's bytes a stretch at a time, until it says
// to stop (false). In an ASCII text (`ascii`) a run of one byte per code
// point is its own UTF-8: its bytes are fed from where they lie, not copied
// (the encoder's stream does not depend on where its input is cut).
template <class Start, class Feed>
void feed_piece(const CompactText& text, std::size_t length, std::size_t k, bool ascii, std::string& bytes,
                Start&& start, Feed&& feed) {
    const std::size_t from = k * TEXT_PIECE;
    const std::size_t to = std::min(length, from + TEXT_PIECE);
    const std::size_t primed = std::min(from, TEXT_PRIMER);
    text.to_bytes(from - primed, primed, bytes);
    start(std::string_view(bytes));
    for (std::size_t at = from; at < to; at += TEXT_FEED) {
        const std::size_t n = std::min(TEXT_FEED, to - at);
        if (ascii) {
            std::size_t run_at = at;
            const bool fed = text.each_run(at, n, [&](auto units) {
                const std::size_t run = run_at;
                run_at += units.size();
                if constexpr (sizeof(units[0]) == 1) {
                    return feed(std::string_view(reinterpret_cast<const char*>(units.data()), units.size()));
                } else {
                    text.to_bytes(run, units.size(), bytes);
                    return feed(std::string_view(bytes));
                }
            });
            if (!fed) return;
            continue;
        }
        text.to_bytes(at, n, bytes);
        if (!feed(std::string_view(bytes))) return;
    }
}

// A mission text's deflate stream, made piece by piece: the pieces' streams
// in order, each in the room made for it or, for a piece whose stream did
// not fit there, in a string of its own.
struct TextStream {
    std::uint32_t crc = 0;
    std::vector<std::string_view> parts;
    std::vector<std::unique_ptr<char[]>> rooms;
    std::vector<std::string> again;
};

// The CRC and the deflate stream of a mission text of `size` UTF-8 bytes,
// encoded and compressed piece by piece on the processors the process may
// run on: no copy of the whole text's bytes is made.
//
// Everything the threads use is made here, on the calling thread, before
// any starts: an encoder and a buffer for the bytes of each thread, a room
// for each piece's stream. The threads then allocate and free nothing, so
// none takes memory of its own from the allocator (a thread's first
// allocation or release gives it an arena of its own, which stays), and all
// of it comes from the calling thread's heap, where it fits in what is free.
TextStream prepare_text(const CompactText& text, std::uint64_t size) {
    const std::size_t length = text.size();
    const std::size_t pieces = std::max<std::size_t>(1, (length + TEXT_PIECE - 1) / TEXT_PIECE);
    const unsigned threads = static_cast<unsigned>(std::min<std::uint64_t>(
        {static_cast<std::uint64_t>(platform::usable_processors()), pieces,
         std::uint64_t{MAX_PREPARE_THREADS}, std::max<std::uint64_t>(1, size / TEXT_BYTES_PER_THREAD)}));
    // An ASCII text is its own bytes; any other needs at most four bytes per
    // code point, what a buffer of bytes is made room for.
    const bool ascii = size == length;
    const std::size_t unit_bytes = ascii ? 1 : 4;
    struct Lane {
        zip::PieceEncoder encoder;
        std::string bytes;
    };
    const std::unique_ptr<Lane[]> lanes(new Lane[threads]);
    for (unsigned t = 0; t < threads; ++t) lanes[t].bytes.reserve(std::max(TEXT_PRIMER, TEXT_FEED) * unit_bytes);

    TextStream out;
    out.parts.resize(pieces);
    out.rooms.resize(pieces);
    out.again.resize(pieces);
    std::vector<std::size_t> room_sizes(pieces);
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t from = k * TEXT_PIECE;
        const std::size_t n = std::min(length, from + TEXT_PIECE) - from;
        const std::size_t bytes = ascii ? n : static_cast<std::size_t>(text.utf8_size(from, n).bytes);
        room_sizes[k] = bytes / TEXT_ROOM_SHARE + TEXT_ROOM_EXTRA;
        out.rooms[k].reset(new char[room_sizes[k]]);
    }
    std::vector<std::uint32_t> crcs(pieces);
    std::vector<std::uint64_t> sizes(pieces);
    std::vector<unsigned char> fits(pieces);
    std::vector<std::exception_ptr> faults(pieces);
    const auto one = [&](std::size_t k, unsigned t) {
        try {
            Lane& lane = lanes[t];
            bool fit = true;
            feed_piece(
                text, length, k, ascii, lane.bytes,
                [&](std::string_view primer) {
                    lane.encoder.start(primer, k + 1 == pieces, std::span(out.rooms[k].get(), room_sizes[k]));
                },
                [&](std::string_view bytes) { return fit = lane.encoder.feed(bytes); });
            if (fit && lane.encoder.finish()) {
                out.parts[k] = std::string_view(out.rooms[k].get(), lane.encoder.written());
                crcs[k] = lane.encoder.crc();
                sizes[k] = lane.encoder.size();
                fits[k] = 1;
            }
        } catch (...) {
            faults[k] = std::current_exception();
        }
    };
    share_out(pieces, threads, one);
    for (const std::exception_ptr& fault : faults) {
        if (fault) std::rethrow_exception(fault);
    }
    // A piece whose stream did not fit in its room, once more on this
    // thread, into a stream of its own (the same bytes).
    for (std::size_t k = 0; k < pieces; ++k) {
        if (fits[k]) continue;
        out.rooms[k].reset();
        std::string bytes;
        std::optional<zip::DeflatePiece> piece;
        feed_piece(
            text, length, k, ascii, bytes, [&](std::string_view primer) { piece.emplace(primer, k + 1 == pieces); },
            [&](std::string_view stretch) {
                piece->feed(stretch);
                return true;
            });
        out.again[k] = piece->finish();
        out.parts[k] = out.again[k];
        crcs[k] = piece->crc();
        sizes[k] = piece->size();
    }
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        out.crc = k == 0 ? crcs[0] : zip::crc32_combine(out.crc, crcs[k], sizes[k]);
        total += sizes[k];
    }
    if (total != size) throw zip::ZipError("mission text size changed while it was compressed");
    return out;
}

// The written archive, read through the writer's file where the read-back
// looks (the end record, the central directory, the local headers) and
// nowhere else: the checks compare headers, so the archive is never held
// whole.
class WrittenSource final : public zip::ByteSource {
public:
    WrittenSource(WritableFile& file, std::uint64_t start, std::uint64_t size)
        : file_(file), start_(start), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>({n, zip::READ_CHUNK, size_ - offset}));
        file_.seek(start_ + offset);
        return file_.read(dst, n);
    }

private:
    WritableFile& file_;
    std::uint64_t start_;
    std::uint64_t size_;
};

// How many bytes the written archive reads back as from `start`: the
// `written` bytes, or as many as the file holds when it reads back shorter or
// longer (a file that serves altered bytes), as a read of the whole would
// find them.
std::uint64_t read_back_size(WritableFile& file, std::uint64_t start, std::uint64_t written) {
    char byte = 0;
    const auto holds = [&](std::uint64_t offset) {
        file.seek(start + offset);
        return file.read(&byte, 1) == 1;
    };
    if (written > 0 && !holds(written - 1)) {
        // Shorter: the first offset it does not hold, between 0 and written - 1.
        std::uint64_t low = 0;
        std::uint64_t high = written - 1;
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (holds(middle)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }
    // Longer: read on to its end.
    std::uint64_t size = written;
    file.seek(start + written);
    std::string chunk;
    for (;;) {
        if (file.read(&byte, 1) == 0) return size;
        ++size;
        if (chunk.empty()) chunk.resize(zip::READ_CHUNK);
        size += file.read(chunk.data(), chunk.size());
    }
}

// Opens the written archive: the end record and every central record.
// Raises ZipError when they do not parse.
std::vector<zip::CentralRecord> open_written(zip::ByteSource& src) {
    const std::uint64_t size = src.size();
    const std::uint64_t tail_start = size > zip::END_SEARCH_SPAN ? size - zip::END_SEARCH_SPAN : 0;
    const std::optional<zip::EndRecord> found =
        zip::find_end_record(zip::read_exact(src, tail_start, size - tail_start), tail_start);
    if (!found) throw zip::ZipError("no end of central directory record");
    const zip::EndRecord& end = *found;
    if (static_cast<std::uint64_t>(end.directory_offset) + end.directory_size > end.offset) {
        throw zip::ZipError("central directory lies outside the archive");
    }
    std::vector<zip::CentralRecord> records;
    // The signature is left to the record's own decoding, as the bytes are
    // this writer's.
    zip::walk_central_directory(
        zip::read_exact(src, end.directory_offset, end.directory_size),
        [&](std::string_view raw) { records.push_back(zip::parse_central_record(raw)); },
        /*check_signature=*/false);
    if (records.size() != end.entries_total) throw zip::ZipError("central directory entry count mismatch");
    return records;
}

void read_back(WritableFile& file, std::uint64_t start, std::span<const ArchiveMember* const> members,
               std::span<const NameEncoding> encodings) {
    const std::uint64_t end_position = file.tell();
    WrittenSource src(file, start, read_back_size(file, start, end_position - start));
    try {
        std::vector<zip::CentralRecord> records;
        try {
            records = open_written(src);
        } catch (const zip::ZipError& e) {
            throw ArchiveError(std::string("written archive is unreadable: ") + e.what(), std::current_exception());
        }
        if (records.size() != members.size())
            refuse<ArchiveError>("written archive entries differ from the intended members");
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (decode_name(records[i].name, records[i].flags) != members[i]->name) {
                refuse<ArchiveError>("written archive entries differ from the intended members");
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ArchiveMember& m = *members[i];
            zip::LocalHeader local;
            try {
                local = zip::read_local_header(src, records[i].local_header_offset);
            } catch (const zip::ZipError&) {
                refuse<ArchiveError>("written archive has an invalid local header");
            }
            if (m.flag_bits && (local.name != encodings[i].bytes ||
                                ((local.flags & zip::FLAG_UTF8) != 0) != encodings[i].utf8)) {
                refuse<ArchiveError>("written ZIP name bytes differ from the member's name encoding");
            }
            if (local.extra != zip::strip_zip64(m.local_header_extra()) ||
                records[i].extra != zip::strip_zip64(m.extra)) {
                refuse<ArchiveError>("written ZIP headers differ from the intended metadata");
            }
        }
    } catch (const ArchiveError&) {
        file.seek(end_position);
        throw;
    }
    file.seek(end_position);
}

}  // namespace

// ---------------------------------------------------------------------------
// Members and names

bool ArchiveMember::operator==(const ArchiveMember& o) const { return data == o.data && same_but_data(o); }

bool ArchiveMember::same_but_data(const ArchiveMember& o) const {
    return name == o.name && compress_type == o.compress_type && date_time == o.date_time &&
           external_attr == o.external_attr && comment == o.comment && create_system == o.create_system &&
           extra == o.extra && internal_attr == o.internal_attr && create_version == o.create_version &&
           extract_version == o.extract_version && local_extra == o.local_extra;
}

char32_t cp437_decode(unsigned char byte) { return byte < 0x80 ? byte : CP437_HIGH[byte - 0x80]; }

std::optional<unsigned char> cp437_encode(char32_t c) {
    if (c < 0x80) return static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < CP437_HIGH.size(); ++i) {
        if (CP437_HIGH[i] == c) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

bool is_textual_member_name(TextView name) {
    const std::size_t slash = name.rfind(U'/');
    const Text last = unicode::case_fold(slash == TextView::npos ? name : name.substr(slash + 1));
    return last == U"mission" || last == U"options" || last == U"theatre" || last == U"dictionary" ||
           last == U"warehouses" || last == U"mapresource";
}

void validate_member_name(TextView name, const ArchiveLimits& limits) {
    if (name.empty()) refuse<ArchiveError>("empty member name");
    if (name.size() > limits.max_name_length) refuse<ArchiveError>("member name too long");
    const auto has = [&](auto pred) { return std::any_of(name.begin(), name.end(), pred); };
    if (has([](char32_t c) { return c < 32 || c == 127; }))
        refuse<ArchiveError>("control character in member name " + q(name));
    if (has([](char32_t c) { return c == U'\\'; })) refuse<ArchiveError>("backslash in member name " + q(name));
    if (has([](char32_t c) { return c == U':'; }))
        refuse<ArchiveError>("drive or stream separator in member name " + q(name));
    if (has([](char32_t c) { return c == U'<' || c == U'>' || c == U'|' || c == U'?' || c == U'*' || c == U'"'; })) {
        refuse<ArchiveError>("platform-unsafe character in member name " + q(name));
    }
    if (name.front() == U'/') refuse<ArchiveError>("absolute member name " + q(name));

    std::vector<TextView> segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find(U'/', start);
        segments.push_back(name.substr(start, slash == TextView::npos ? TextView::npos : slash - start));
        if (slash == TextView::npos) break;
        start = slash + 1;
    }
    // A trailing slash names a directory such as "l10n/".
    if (segments.size() > 1 && segments.back().empty()) segments.pop_back();
    for (TextView seg : segments) {
        if (seg.empty() || seg == U"." || seg == U"..")
            refuse<ArchiveError>("unsafe path segment in member name " + q(name));
        if (seg.back() == U'.' || seg.back() == U' ') {
            refuse<ArchiveError>("platform-unsafe path segment in member name " + q(name));
        }
        if (is_reserved_device(unicode::case_fold(seg.substr(0, seg.find(U'.'))))) {
            refuse<ArchiveError>("reserved device name in member path " + q(name));
        }
    }
}

// ---------------------------------------------------------------------------
// MissionArchive

MissionArchive::MissionArchive(std::vector<ArchiveMember> members, std::string comment,
                               std::optional<fs::path> source_path, std::optional<SourceFingerprint> fingerprint)
    : members_(std::move(members)),
      comment_(std::move(comment)),
      source_path_(std::move(source_path)),
      fingerprint_(std::move(fingerprint)) {
    check_name_set(
        members_.size(), [&](std::size_t i) -> const Text& { return members_[i].name; },
        [&](std::size_t a, std::size_t b) { return members_[a] == members_[b]; });
    first_by_name_.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) first_by_name_.try_emplace(members_[i].name, i);
    const auto mission = first_by_name_.find(Text(MISSION_MEMBER_NAME));
    if (mission == first_by_name_.end()) refuse<ArchiveError>("archive has no 'mission' member");
    mission_index_ = mission->second;
    const std::string& data = members_[mission_index_].data;
    if (const auto bad = zip::invalid_utf8_offset(data)) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "invalid byte 0x%02x at offset %zu",
                      static_cast<unsigned>(static_cast<unsigned char>(data[*bad])), *bad);
        refuse<ArchiveError>(std::string("'mission' member is not valid UTF-8: ") + detail);
    }
}

CompactText MissionArchive::mission_text() const {
    return CompactText::from_bytes(members_[mission_index_].data, weak_from_this().lock());
}

bool MissionArchive::lends_mission_bytes(const CompactText& text) const {
    const std::string& bytes = members_[mission_index_].data;
    return !bytes.empty() && text.width() == 1 && text.size() == bytes.size() &&
           text.contiguous_data() == static_cast<const void*>(bytes.data());
}

std::shared_ptr<const MissionArchive> MissionArchive::from_bytes(std::string_view bytes, const ArchiveLimits& limits,
                                                                 std::optional<fs::path> source_path) {
    if (bytes.size() > limits.max_archive_bytes) {
        refuse<ArchiveError>("archive exceeds " + std::to_string(limits.max_archive_bytes) + " physical bytes");
    }
    zip::MemorySource src(bytes);
    ReadArchive read = read_archive(src, limits);
    if (source_path) source_path = platform::absolute_path(*source_path);
    return std::make_shared<const MissionArchive>(std::move(read.members), std::move(read.comment),
                                                  std::move(source_path));
}

std::shared_ptr<const MissionArchive> MissionArchive::load(const fs::path& path, const ArchiveLimits& limits) {
    return load_file(path, limits, nullptr);
}

std::shared_ptr<const MissionArchive> MissionArchive::load_passing_mission(const fs::path& path,
                                                                           const MemberSink& mission,
                                                                           const ArchiveLimits& limits) {
    const MemberSinks sinks = [&](std::size_t, const Text& name) {
        return name == MISSION_MEMBER_NAME ? mission : MemberSink();
    };
    return load_file(path, limits, &sinks);
}

std::shared_ptr<const MissionArchive> MissionArchive::load_passing_members(const fs::path& path,
                                                                           const MemberSinks& sinks,
                                                                           const ArchiveLimits& limits) {
    return load_file(path, limits, &sinks);
}

std::shared_ptr<const MissionArchive> MissionArchive::load_file(const fs::path& path, const ArchiveLimits& limits,
                                                                const MemberSinks* sinks) {
    const auto cannot_read = [&](const std::system_error& e) {
        return ArchiveError("cannot read " + qpath(path) + ": " + e.code().message(), std::current_exception());
    };
    platform::File file;
    platform::FileStatus first;
    try {
        file = platform::open_read_examined(path);
        first = file.status();
    } catch (const std::system_error& e) {
        throw cannot_read(e);
    }
    if (first.kind != platform::FileKind::regular) refuse<ArchiveError>(qpath(path) + " is not a regular file");
    if (first.size > limits.max_archive_bytes) {
        refuse<ArchiveError>("archive exceeds " + std::to_string(limits.max_archive_bytes) + " physical bytes");
    }

    // The hashing pass: never more than one byte beyond the limit.
    std::string sha256;
    std::uint64_t hashed = 0;
    try {
        digest::Sha256 hash;
        std::string chunk(zip::READ_CHUNK, '\0');
        for (;;) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(zip::READ_CHUNK - 1, limits.max_archive_bytes - hashed) + 1);
            const std::size_t got = file.read(chunk.data(), want);
            if (got == 0) break;
            hashed += got;
            if (hashed > limits.max_archive_bytes) refuse<ArchiveError>("archive grew beyond its physical size limit");
            hash.update(std::string_view(chunk.data(), got));
        }
        sha256 = digest::to_hex(hash.finish());
    } catch (const std::system_error& e) {
        throw cannot_read(e);
    }
    if (after_hash_hook()) after_hash_hook()();

    zip::FileSource src(file, first.size);
    ReadArchive read = read_archive(src, limits, sinks);

    platform::FileStatus second;
    try {
        second = file.status();
    } catch (const std::system_error& e) {
        throw cannot_read(e);
    }
    if (hashed != first.size || second.size != first.size || second.mtime_ns != first.mtime_ns) {
        refuse<ArchiveError>("source archive changed while being loaded");
    }
    const fs::path absolute = source_path_of(path, first);
    SourceFingerprint fingerprint{absolute, first.size, first.mtime_ns, sha256};
    return std::make_shared<const MissionArchive>(std::move(read.members), std::move(read.comment), absolute,
                                                  std::move(fingerprint));
}

const ArchiveMember* MissionArchive::member(TextView name) const {
    const auto it = first_by_name_.find(Text(name));
    return it == first_by_name_.end() ? nullptr : &members_[it->second];
}

std::vector<Text> MissionArchive::member_names() const {
    std::vector<Text> names;
    names.reserve(members_.size());
    for (const auto& m : members_) names.push_back(m.name);
    return names;
}

std::vector<const ArchiveMember*> MissionArchive::opaque_members() const {
    std::vector<const ArchiveMember*> out;
    for (const auto& m : members_) {
        if (m.name != MISSION_MEMBER_NAME) out.push_back(&m);
    }
    return out;
}

std::optional<bool> MissionArchive::source_changed() const {
    if (!fingerprint_ || !source_path_) return std::nullopt;
    try {
        const std::optional<platform::FileStatus> now = platform::examine_following(*source_path_);
        if (!now || now->size != fingerprint_->size || now->mtime_ns != fingerprint_->mtime_ns) return true;
        return !(compute_fingerprint(*source_path_) == *fingerprint_);
    } catch (const std::exception&) {
        return true;
    }
}

SourceFingerprint compute_fingerprint(const fs::path& path) {
    const std::optional<platform::FileStatus> st = platform::examine_following(path);
    if (!st) throw platform::OSError(ENOENT, path);
    platform::File file = platform::open_read_examined(path);
    digest::Sha256 hash;
    constexpr std::size_t CHUNK = 1 << 20;
    std::string chunk(CHUNK, '\0');
    for (;;) {
        const std::size_t got = file.read(chunk.data(), CHUNK);
        if (got == 0) break;
        hash.update(std::string_view(chunk.data(), got));
    }
    return SourceFingerprint{platform::absolute_path(path), st->size, st->mtime_ns, digest::to_hex(hash.finish())};
}

namespace detail {
void set_after_hash_hook(std::function<void()> hook) { after_hash_hook() = std::move(hook); }
}  // namespace detail

// ---------------------------------------------------------------------------
// Files for the writer

void MemoryFile::write(std::string_view bytes) {
    if (position_ > bytes_.size()) bytes_.resize(static_cast<std::size_t>(position_), '\0');
    const std::size_t at = static_cast<std::size_t>(position_);
    const std::size_t overlap = std::min(bytes.size(), bytes_.size() - at);
    bytes_.replace(at, overlap, bytes);
    position_ += bytes.size();
}

std::size_t MemoryFile::read(char* dst, std::size_t n) {
    if (position_ >= bytes_.size()) return 0;
    const std::size_t take = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(position_));
    std::copy_n(bytes_.data() + position_, take, dst);
    position_ += take;
    return take;
}

PlatformFile::PlatformFile(platform::File& file) : file_(file) { buffer_.reserve(CAPACITY); }

void PlatformFile::seek(std::uint64_t position) {
    flush();
    file_.seek(position);
    position_ = position;
}

void PlatformFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > CAPACITY) flush();
    if (bytes.size() >= CAPACITY) {
        file_.write_all(bytes);
    } else {
        buffer_.append(bytes);
    }
    position_ += bytes.size();
}

std::size_t PlatformFile::read(char* dst, std::size_t n) {
    flush();
    const std::size_t got = file_.read(dst, n);
    position_ += got;
    return got;
}

void PlatformFile::flush() {
    if (buffer_.empty()) return;
    file_.write_all(buffer_);
    buffer_.clear();
}

// ---------------------------------------------------------------------------
// The writer

namespace {

// The `mission` member's payload as the writer takes it: its UTF-8 bytes, or
// a text compressed piece by piece (then `bytes` is empty).
struct MissionPayload {
    std::string_view bytes;
    const CompactText* text = nullptr;
    std::uint64_t size = 0;
};

void write_archive(WritableFile& file, const MissionPayload& mission, std::span<const ArchiveMember> members,
                   std::string_view comment);

// Whether the `mission` member of `members` (or the one appended when there
// is none) is deflated.
bool mission_deflated(std::span<const ArchiveMember> members) {
    const auto it = std::find_if(members.begin(), members.end(),
                                 [](const ArchiveMember& m) { return m.name == MISSION_MEMBER_NAME; });
    return it == members.end() || it->compress_type == zip::METHOD_DEFLATED;
}

}  // namespace

void write_miz(WritableFile& file, const CompactText& mission_text, std::span<const ArchiveMember> members,
               std::string_view comment) {
    write_miz_counted(file, mission_text, mission_text.utf8_size(), members, comment);
}

void write_miz_counted(WritableFile& file, const CompactText& mission_text, const text::Utf8Size& utf8,
                       std::span<const ArchiveMember> members, std::string_view comment) {
    if (!utf8.encodable) throw text::EncodeError("text is not encodable as UTF-8");
    const void* data = mission_text.contiguous_data();
    if (data != nullptr && mission_text.width() == 1 && utf8.bytes == mission_text.size()) {
        // ASCII in one block: the units are the UTF-8 bytes, written from
        // where they lie.
        write_archive(file, {std::string_view(static_cast<const char*>(data), mission_text.size()), nullptr, utf8.bytes},
                      members, comment);
    } else if (data == nullptr && mission_deflated(members)) {
        // A text held in pieces (an edited one) is compressed piece by piece
        // instead of encoded into one copy as large as its bytes.
        write_archive(file, {{}, &mission_text, utf8.bytes}, members, comment);
    } else {
        const std::string bytes = mission_text.to_bytes();
        write_archive(file, {bytes, nullptr, bytes.size()}, members, comment);
    }
}

void write_miz_encoded(WritableFile& file, std::string_view mission_bytes, std::span<const ArchiveMember> members,
                       std::string_view comment) {
    write_archive(file, {mission_bytes, nullptr, mission_bytes.size()}, members, comment);
}

namespace {

void write_archive(WritableFile& file, const MissionPayload& mission, std::span<const ArchiveMember> members,
                   std::string_view comment) {
    const ArchiveLimits& limits = DEFAULT_LIMITS;

    // Everything is checked before the first byte is written, so a refusal
    // leaves the file as it was.
    if (mission.size > limits.max_mission_bytes)
        refuse<ArchiveError>("edited mission exceeds the mission size limit");
    if (members.size() > limits.max_entries) refuse<ArchiveError>("too many members to write");
    if (comment.size() > zip::MAX_FIELD_LENGTH) refuse<ArchiveError>("ZIP comment exceeds 65535 bytes");
    for (const ArchiveMember& m : members) {
        validate_member_name(m.name, limits);
        if (m.compress_type != zip::METHOD_STORED && m.compress_type != zip::METHOD_DEFLATED) {
            refuse<ArchiveError>("unsupported compression method for " + q(m.name));
        }
        if (m.is_dir() && !m.data.empty()) refuse<ArchiveError>("directory member has a payload " + q(m.name));
        if (m.extra.size() > zip::MAX_FIELD_LENGTH || m.local_header_extra().size() > zip::MAX_FIELD_LENGTH ||
            m.comment.size() > zip::MAX_FIELD_LENGTH) {
            refuse<ArchiveError>("ZIP entry metadata exceeds 65535 bytes");
        }
        check_extra_area(m.extra, m.name, limits);
        check_extra_area(m.local_header_extra(), m.name, limits);
    }
    check_name_set(
        members.size(), [&](std::size_t i) -> const Text& { return members[i].name; },
        [&](std::size_t a, std::size_t b) { return members[a] == members[b]; });

    std::vector<const ArchiveMember*> order;
    order.reserve(members.size() + 1);
    for (const ArchiveMember& m : members) order.push_back(&m);
    ArchiveMember appended;
    if (std::none_of(members.begin(), members.end(), [](const auto& m) { return m.name == MISSION_MEMBER_NAME; })) {
        appended.name = Text(MISSION_MEMBER_NAME);
        order.push_back(&appended);
    }
    if (order.size() > limits.max_entries) refuse<ArchiveError>("too many members to write");
    const auto is_mission = [](const ArchiveMember& m) { return m.name == MISSION_MEMBER_NAME; };
    const auto payload_of = [&](const ArchiveMember& m) -> std::string_view {
        return is_mission(m) ? mission.bytes : std::string_view(m.data);
    };
    const auto size_of = [&](const ArchiveMember& m) -> std::uint64_t {
        return is_mission(m) ? mission.size : m.data.size();
    };
    const bool by_pieces = mission.text != nullptr;
    std::uint64_t total = 0;
    for (const ArchiveMember* m : order) total += size_of(*m);
    if (total > limits.max_total_bytes) refuse<ArchiveError>("total expanded output exceeds the size limit");

    std::vector<NameEncoding> encodings;
    encodings.reserve(order.size());
    for (const ArchiveMember* m : order) encodings.push_back(encode_name(*m));
    // The entry kind rules of the reader, for every member before anything
    // is written.
    for (const ArchiveMember* m : order) check_entry_kind(m->name, m->external_attr, size_of(*m));

    std::vector<std::string_view> payloads;
    std::vector<std::uint16_t> methods;
    for (const ArchiveMember* m : order) {
        payloads.push_back(payload_of(*m));
        // A text compressed by pieces is prepared apart.
        methods.push_back(by_pieces && is_mission(*m) ? zip::METHOD_STORED
                                                      : static_cast<std::uint16_t>(m->compress_type));
    }
    std::vector<zip::Prepared> prepared;
    TextStream text_stream;
    try {
        prepared = prepare_payloads(payloads, methods);
        if (by_pieces) text_stream = prepare_text(*mission.text, mission.size);
    } catch (const zip::ZipError& e) {
        throw ArchiveError(e.what(), std::current_exception());
    }

    const std::uint64_t start = file.tell();
    FileSink sink(file);
    zip::Writer writer(sink);
    try {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const ArchiveMember& m = *order[i];
            const std::string local_extra = zip::strip_zip64(m.local_header_extra());
            const std::string central_extra = zip::strip_zip64(m.extra);
            zip::EntrySpec spec;
            spec.name = encodings[i].bytes;
            spec.flags = encodings[i].utf8 ? zip::FLAG_UTF8 : 0;
            spec.method = static_cast<std::uint16_t>(m.compress_type);
            spec.dos_time = dos_time(m.date_time);
            spec.dos_date = dos_date(m.date_time);
            spec.create_version = m.create_version;
            spec.create_system = m.create_system;
            spec.extract_version = m.extract_version;
            spec.internal_attr = m.internal_attr;
            spec.external_attr = m.external_attr;
            spec.local_extra = local_extra;
            spec.central_extra = central_extra;
            spec.comment = m.comment;
            if (by_pieces && is_mission(m)) {
                writer.add_deflated(spec, mission.size, text_stream.crc, text_stream.parts);
                text_stream = TextStream();  // written: its memory goes
            } else {
                writer.add(spec, payloads[i], prepared[i]);
            }
            std::string().swap(prepared[i].deflated);  // written: its memory goes
        }
        writer.finish(comment);
    } catch (const zip::ZipError& e) {
        throw ArchiveError(e.what(), std::current_exception());
    }
    read_back(file, start, order, encodings);
}

}  // namespace

std::string build_miz_bytes(const CompactText& mission_text, std::span<const std::pair<Text, std::string>> members,
                            std::string_view comment) {
    std::vector<ArchiveMember> records;
    records.reserve(members.size());
    for (const auto& [name, data] : members) {
        ArchiveMember m;
        m.name = name;
        m.data = data;
        records.push_back(std::move(m));
    }
    MemoryFile file;
    write_miz(file, mission_text, records, comment);
    return file.take();
}

}  // namespace quorvane::archive
