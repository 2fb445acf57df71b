// Mission archives (.miz): the reader that loads a whole archive into memory
// under a strict safety contract, and the writer that writes members back
// with every attribute the reader kept.
//
// Nothing is ever extracted to disk and a loaded file is never written. Every
// refusal is an ArchiveError whose English text says what is wrong.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::archive {

// ---------------------------------------------------------------------------
// Errors

// A refused archive or member. Not a value error. When the refusal wraps a
// fault of the operating system (std::system_error), the ZIP layer or the
// deflate decoder (zip::ZipError), that fault is kept as the cause.
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// ---------------------------------------------------------------------------
// Limits

struct ArchiveLimits {
    std::uint64_t max_entries = 4096;
    std::uint64_t max_total_bytes = 268435456;
    std::uint64_t max_mission_bytes = 16777216;
    std::uint64_t max_compression_ratio = 200;
    std::uint64_t ratio_check_min_bytes = 262144;
    std::uint64_t max_name_length = 1024;
    std::uint64_t max_archive_bytes = 268435456;

    bool operator==(const ArchiveLimits&) const = default;
};

inline constexpr ArchiveLimits DEFAULT_LIMITS{};

inline constexpr std::u32string_view MISSION_MEMBER_NAME = U"mission";

// ---------------------------------------------------------------------------
// Members

// Year, month, day, hour, minute, second, as the DOS fields hold them (no
// field is range-checked, so a month of 0 survives).
using DateTime = std::array<int, 6>;

struct ArchiveMember {
    // Every field has a default so that members can be made in code with
    // designated initializers naming only what differs.
    Text name{};
    std::string data{};
    int compress_type = 8;
    DateTime date_time{1980, 1, 1, 0, 0, 0};
    std::uint32_t external_attr = 0;
    std::string comment{};
    std::uint8_t create_system = 0;
    std::string extra{};  // central extra, without ZIP64 fields
    std::uint16_t internal_attr = 0;
    std::uint8_t create_version = 20;
    std::uint8_t extract_version = 20;
    // The local header's extra without ZIP64 fields, when it differs from
    // `extra`.
    std::optional<std::string> local_extra{};
    // The central general-purpose flags as read; absent for members made in
    // code.
    std::optional<std::uint16_t> flag_bits{};

    // Equal in every field except `flag_bits`.
    bool operator==(const ArchiveMember& other) const;
    // Equal in every field that == compares but `data`.
    bool same_but_data(const ArchiveMember& other) const;

    bool is_dir() const { return !name.empty() && name.back() == U'/'; }
    // The extra field that goes into the local header.
    const std::string& local_header_extra() const { return local_extra ? *local_extra : extra; }
};

// What takes a member's bytes a window at a time as they are decoded.
using MemberSink = std::function<void(std::string_view)>;
// What chooses, for each member read (by its place in the archive and its
// name, in the archive's order), the sink its bytes go to instead of the
// member; none (an empty sink) keeps them.
using MemberSinks = std::function<MemberSink(std::size_t index, const Text& name)>;

// The identity of a file when it was read.
struct SourceFingerprint {
    std::filesystem::path path;  // absolute, links not resolved
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    bool operator==(const SourceFingerprint&) const = default;
};

// ---------------------------------------------------------------------------
// The loaded archive

class MissionArchive : public std::enable_shared_from_this<MissionArchive> {
public:
    // Builds an archive from member records; runs the construction checks
    // (name aliases and duplicates, the `mission` member and its UTF-8).
    explicit MissionArchive(std::vector<ArchiveMember> members, std::string comment = {},
                            std::optional<std::filesystem::path> source_path = std::nullopt,
                            std::optional<SourceFingerprint> fingerprint = std::nullopt);

    // Loads a file under the safety contract, with its fingerprint.
    static std::shared_ptr<const MissionArchive> load(const std::filesystem::path& path,
                                                      const ArchiveLimits& limits = DEFAULT_LIMITS);

    // Loads a file as `load` does, except that the `mission` member's bytes
    // are not kept: they are handed to `mission` a window at a time as they
    // are decoded, and the member's data is left empty. Every check of `load`
    // is made on them but that they are UTF-8 (a caller that compares them
    // with the UTF-8 of a text has that check in its comparison); the
    // window's bytes are handed over before the member's CRC is checked at
    // its end, so they count only once the call returns.
    static std::shared_ptr<const MissionArchive> load_passing_mission(const std::filesystem::path& path,
                                                                      const MemberSink& mission,
                                                                      const ArchiveLimits& limits = DEFAULT_LIMITS);

    // Loads a file as `load_passing_mission` does, for every member `sinks`
    // is asked for: each member's bytes go to the sink it gives (the
    // member's data is left empty), or are kept when it gives none. A member
    // whose exact name the archive repeats keeps its bytes whatever the sink,
    // since its copies are compared whole.
    static std::shared_ptr<const MissionArchive> load_passing_members(const std::filesystem::path& path,
                                                                      const MemberSinks& sinks,
                                                                      const ArchiveLimits& limits = DEFAULT_LIMITS);

    // Reads an archive held in memory; no fingerprint.
    static std::shared_ptr<const MissionArchive> from_bytes(
        std::string_view bytes, const ArchiveLimits& limits = DEFAULT_LIMITS,
        std::optional<std::filesystem::path> source_path = std::nullopt);

    const std::vector<ArchiveMember>& members() const { return members_; }
    const std::string& comment() const { return comment_; }
    const std::optional<std::filesystem::path>& source_path() const { return source_path_; }
    const std::optional<SourceFingerprint>& fingerprint() const { return fingerprint_; }
    // The `mission` member as text, decoded on each call (it was checked to be
    // UTF-8 when the archive was read). Only the member's bytes are kept, so
    // a loaded archive holds its members once and not a second copy of its
    // largest one; callers take the text once (the editor parses it, the save
    // compares it). When the bytes are nothing but ASCII and the archive is
    // held by a shared_ptr (as `load` and `from_bytes` make it), the text is
    // those very bytes and keeps the archive alive: the opened mission is
    // held once, not as bytes and again as text.
    CompactText mission_text() const;
    // True when `text` is the `mission` member's bytes themselves, lent by
    // `mission_text` (an ASCII mission), not a copy of them.
    bool lends_mission_bytes(const CompactText& text) const;
    // The first member named exactly "mission".
    const ArchiveMember& mission_member() const { return members_[mission_index_]; }

    // The first member of exactly this name (case matters), or null.
    const ArchiveMember* member(TextView name) const;
    // Every name in order, duplicates repeated.
    std::vector<Text> member_names() const;
    // Every member not named "mission", in order.
    std::vector<const ArchiveMember*> opaque_members() const;

    // No value without a fingerprint or a source path; true when the file's
    // size or modification time differs, when it cannot be read, or when a
    // fresh fingerprint differs in any field; else false.
    std::optional<bool> source_changed() const;

private:
    static std::shared_ptr<const MissionArchive> load_file(const std::filesystem::path& path,
                                                           const ArchiveLimits& limits, const MemberSinks* sinks);

    std::vector<ArchiveMember> members_;
    std::unordered_map<Text, std::size_t> first_by_name_;
    std::string comment_;
    std::optional<std::filesystem::path> source_path_;
    std::optional<SourceFingerprint> fingerprint_;
    std::size_t mission_index_ = 0;
};

// Stats the file, then hashes it in 1 MiB chunks. Operating-system faults are
// raised as std::system_error.
SourceFingerprint compute_fingerprint(const std::filesystem::path& path);

// Raises ArchiveError unless `name` is a safe relative member name.
void validate_member_name(TextView name, const ArchiveLimits& limits = DEFAULT_LIMITS);

// True when the last path segment, case-folded, is one of the members the
// editor may read as text (mission, options, theatre, dictionary, warehouses,
// mapresource).
bool is_textual_member_name(TextView name);

// Code page 437: the code point of each byte, and the byte of a code point.
char32_t cp437_decode(unsigned char byte);
std::optional<unsigned char> cp437_encode(char32_t c);

// ---------------------------------------------------------------------------
// Writing

// A writable, seekable file of bytes as the writer needs it.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual std::uint64_t tell() = 0;
    virtual void seek(std::uint64_t position) = 0;
    // Writes every byte at the current position and moves past them.
    virtual void write(std::string_view bytes) = 0;
    // Reads up to `n` bytes at the current position; 0 at the end.
    virtual std::size_t read(char* dst, std::size_t n) = 0;
};

// An in-memory file.
class MemoryFile final : public WritableFile {
public:
    MemoryFile() = default;
    explicit MemoryFile(std::string initial) : bytes_(std::move(initial)) {}
    std::uint64_t tell() override { return position_; }
    void seek(std::uint64_t position) override { position_ = position; }
    void write(std::string_view bytes) override;
    std::size_t read(char* dst, std::size_t n) override;
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
    std::uint64_t position_ = 0;
};

// The writer's file over an open platform file (not owned, not closed),
// which must stand at its start. Writes are buffered so that the many small
// header writes of the ZIP layer become few system calls (64 KiB: a large
// write goes straight to the file, so a larger buffer saves no call worth
// its memory): call `flush` before the file is synced or closed. Faults
// raise platform::OSError.
class PlatformFile final : public WritableFile {
public:
    explicit PlatformFile(platform::File& file);
    std::uint64_t tell() override { return position_; }
    void seek(std::uint64_t position) override;
    void write(std::string_view bytes) override;
    std::size_t read(char* dst, std::size_t n) override;
    void flush();

private:
    static constexpr std::size_t CAPACITY = 1 << 16;
    platform::File& file_;
    std::string buffer_;
    std::uint64_t position_ = 0;
};

// Writes a .miz into `file` from its current position: the members in order
// with every kept attribute, the `mission` member's payload replaced by the
// UTF-8 of `mission_text` (or a `mission` member appended when none exists),
// then reads the written archive back and compares its headers. Refusals are
// ArchiveError; a text that cannot be encoded as UTF-8 raises
// text::EncodeError (a ValueError); operating-system faults pass through.
void write_miz(WritableFile& file, const CompactText& mission_text, std::span<const ArchiveMember> members = {},
               std::string_view comment = {});

// write_miz for a mission text whose UTF-8 size the caller has counted
// already: `utf8` must be what `mission_text.utf8_size()` gives for this
// very text (it decides how the text is encoded, unchecked). The save counts
// it for its own checks, and the count is a pass over the whole text.
void write_miz_counted(WritableFile& file, const CompactText& mission_text, const text::Utf8Size& utf8,
                       std::span<const ArchiveMember> members, std::string_view comment);

// write_miz for a mission text already encoded as UTF-8 (the save keeps the
// bytes to compare them with what it reads back).
void write_miz_encoded(WritableFile& file, std::string_view mission_bytes, std::span<const ArchiveMember> members = {},
                       std::string_view comment = {});

// write_miz into memory for (name, bytes) pairs made into members with the
// member defaults.
std::string build_miz_bytes(const CompactText& mission_text,
                            std::span<const std::pair<Text, std::string>> members = {},
                            std::string_view comment = {});

// ---------------------------------------------------------------------------
// Test seam

namespace detail {
// Called by `load` after the hashing pass and before the structure is read.
// For tests that change the file in between; empty by default.
void set_after_hash_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace quorvane::archive
