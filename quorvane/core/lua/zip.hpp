// A small ZIP container codec on zlib: the end record, central records, local
// headers, extra fields, bounded raw-deflate decoding and a writer that takes
// every header field from its caller.
//
// This layer only reads and writes the container. It knows nothing of which
// archives are acceptable: the archive module decides that and words its own
// refusals. Where this layer fails it raises `ZipError`, whose text describes
// the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::zip {

// A fault of the container or of the deflate stream; the text describes it.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;    // PK 03 04
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;  // PK 01 02
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;      // PK 05 06

inline constexpr std::size_t LOCAL_HEADER_SIZE = 30;
inline constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
inline constexpr std::size_t END_RECORD_SIZE = 22;
inline constexpr std::size_t MAX_FIELD_LENGTH = 65535;  // names, extras, comments
// The end record plus the longest comment: how far from the end of a file
// its end record can begin.
inline constexpr std::size_t END_SEARCH_SPAN = END_RECORD_SIZE + MAX_FIELD_LENGTH;

inline constexpr std::uint16_t TAG_ZIP64 = 0x0001;
inline constexpr std::uint16_t TAG_NTFS = 0x000A;
inline constexpr std::uint16_t TAG_UNICODE_PATH = 0x7075;

inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t FLAG_PATCHED_DATA = 0x0020;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATED = 8;

// The highest "version needed to extract" (low byte) this layer reads.
inline constexpr std::uint8_t MAX_EXTRACT_VERSION = 63;

// Most bytes asked of a source in one read.
inline constexpr std::size_t READ_CHUNK = 65536;

// ---------------------------------------------------------------------------
// Sources of archive bytes

// Random access to the bytes of an archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The number of bytes the archive is taken to have.
    virtual std::uint64_t size() const = 0;
    // Reads up to `n` bytes (at most READ_CHUNK) at `offset`; 0 means there
    // is nothing more there. Read faults are raised.
    virtual std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) = 0;
};

// Bytes held in memory (not copied: they must outlive the source).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) override;

private:
    std::string_view bytes_;
};

// The archive as seen through an open file, cut at the size the file had
// when it was examined (the file must outlive the source). Read faults are
// raised as the platform raises them.
class FileSource final : public ByteSource {
public:
    FileSource(platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) override;

private:
    platform::File& file_;
    std::uint64_t size_;
};

// Exactly `n` bytes at `offset`, read in chunks; ZipError when they end early.
std::string read_exact(ByteSource& source, std::uint64_t offset, std::uint64_t n);

// ---------------------------------------------------------------------------
// Little-endian fields

inline std::uint16_t get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t get32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(get16(b, at)) |
           static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
inline std::uint64_t get64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(get32(b, at)) |
           static_cast<std::uint64_t>(get32(b, at + 4)) << 32;
}
void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);

// ---------------------------------------------------------------------------
// End record

struct EndRecord {
    std::uint64_t offset = 0;  // where the record begins
    std::uint16_t disk_number = 0;
    std::uint16_t directory_disk = 0;
    std::uint16_t entries_on_disk = 0;
    std::uint16_t entries_total = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::uint16_t comment_length = 0;
};

// The offset within `tail` of the last end-record signature, if any.
std::optional<std::size_t> find_end_signature(std::string_view tail);

// The fixed fields of an end record; `bytes` holds at least END_RECORD_SIZE
// bytes beginning with the signature.
EndRecord parse_end_record(std::string_view bytes, std::uint64_t offset);

// The end record in `tail`, the last bytes of an archive (they begin at
// `tail_start` in it): the record at the last end-record signature, when the
// fixed fields fit after it; nothing otherwise.
std::optional<EndRecord> find_end_record(std::string_view tail, std::uint64_t tail_start);

// ---------------------------------------------------------------------------
// Extra fields

struct ExtraField {
    std::uint16_t tag = 0;
    std::string_view payload;
};

// Why an extra area cannot be split into fields.
class ExtraFieldError : public ZipError {
public:
    enum class Kind { truncated_header, truncated_payload };
    ExtraFieldError(Kind kind, const std::string& what) : ZipError(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The fields of an extra area: each a 16-bit tag, a 16-bit payload length and
// the payload. Raises ExtraFieldError unless the area is exactly a sequence of
// complete fields. The views point into `area`.
std::vector<ExtraField> split_extra(std::string_view area);

// The area with every field of `tag` removed; the area must split.
std::string remove_fields(std::string_view area, std::uint16_t tag);
inline std::string strip_zip64(std::string_view area) { return remove_fields(area, TAG_ZIP64); }

// ---------------------------------------------------------------------------
// Central records

struct CentralRecord {
    std::uint8_t create_version = 0;
    std::uint8_t create_system = 0;
    std::uint8_t extract_version = 0;
    std::uint8_t extract_version_high = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    // Sizes and offset with any ZIP64 field applied.
    std::uint64_t compressed_size = 0;
    std::uint64_t file_size = 0;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attr = 0;
    std::uint32_t external_attr = 0;
    std::uint64_t local_header_offset = 0;
    std::string name;  // the stored name bytes
    std::string extra;
    std::string comment;
    // Whether a value came from a ZIP64 field.
    bool zip64 = false;
};

// The total length of the central record that begins `bytes` (at least
// CENTRAL_HEADER_SIZE bytes): the fixed part plus its name, extra and comment.
std::uint64_t central_record_length(std::string_view bytes);

// Why a central directory cannot be split into records.
class DirectoryError : public ZipError {
public:
    enum class Kind {
        bad_record,  // fewer bytes left than a fixed part, or no signature
        overrun,     // the record's name, extra and comment run past the end
    };
    DirectoryError(Kind kind, const std::string& what) : ZipError(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Walks the central records that fill `directory` back to back and calls
// `record` with each whole record, in order, as a view into `directory`.
// Before a record it raises DirectoryError: bad_record when fewer than
// CENTRAL_HEADER_SIZE bytes are left or, with `check_signature`, they do not
// begin with the central signature; overrun when the record's length runs
// past the directory. What `record` raises passes through, so a record it
// refuses stops the walk there.
template <typename Record>
void walk_central_directory(std::string_view directory, Record&& record, bool check_signature = true) {
    while (!directory.empty()) {
        if (directory.size() < CENTRAL_HEADER_SIZE) {
            throw DirectoryError(DirectoryError::Kind::bad_record, "truncated central directory record");
        }
        if (check_signature && get32(directory, 0) != CENTRAL_SIGNATURE) {
            throw DirectoryError(DirectoryError::Kind::bad_record, "bad central directory record signature");
        }
        const std::uint64_t length = central_record_length(directory);
        if (length > directory.size()) {
            throw DirectoryError(DirectoryError::Kind::overrun, "truncated central directory record");
        }
        record(directory.substr(0, static_cast<std::size_t>(length)));
        directory.remove_prefix(static_cast<std::size_t>(length));
    }
}

// Decodes one whole central record. Raises ZipError when the record cannot be
// read: a bad signature, a truncated record, a version needed above
// MAX_EXTRACT_VERSION, a name that is not UTF-8 under flag bit 11, an extra
// field running past its area, or a size marked 0xFFFFFFFF (offset likewise)
// without a ZIP64 field that supplies it.
CentralRecord parse_central_record(std::string_view bytes);

// ---------------------------------------------------------------------------
// Local headers

struct LocalHeader {
    std::uint16_t extract_version = 0;  // both bytes
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t file_size = 0;
    std::string name;
    std::string extra;
    // Where the member's data begins.
    std::uint64_t data_offset = 0;
};

// Reads the local header at `offset`. Raises ZipError when it is truncated or
// lacks its signature.
LocalHeader read_local_header(ByteSource& source, std::uint64_t offset);

// ---------------------------------------------------------------------------
// Member data

enum class DataStatus {
    ok,
    truncated,        // the source ended before the compressed size
    larger,           // more output than declared (one byte beyond, at most)
    trailing,         // input left after the end of the deflate stream
    incomplete,       // the input ended before the final deflate block
};

struct MemberData {
    DataStatus status = DataStatus::ok;
    std::string data;
};

// Reads `compressed_size` bytes at `offset` in chunks of at most READ_CHUNK
// and, for deflate, decodes them as raw deflate. A stream that the data can
// back is first decoded whole into the declared size; when that does not end
// cleanly at exactly that size with every byte used, the stream decoder runs
// instead and tells what is wrong. No call of it may produce more than the
// declared size minus what it has so far, plus one, so at most declared_size
// + 1 bytes are ever held. Decoder faults and read faults raise ZipError.
// `method` must be stored or deflated.
MemberData read_member_data(ByteSource& source, std::uint64_t offset,
                            std::uint64_t compressed_size, std::uint64_t declared_size,
                            std::uint16_t method);

// The same checks and statuses as read_member_data, but the bytes are handed
// to `sink` a window at a time as they are decoded, none kept: what a caller
// that only compares or counts them needs. At most declared_size + 1 bytes
// are handed over.
DataStatus stream_member_data(ByteSource& source, std::uint64_t offset, std::uint64_t compressed_size,
                              std::uint64_t declared_size, std::uint16_t method,
                              const std::function<void(std::string_view)>& sink);

// The offset of the first byte that is not part of well-formed UTF-8 (RFC
// 3629: no overlong forms, no surrogates, nothing above U+10FFFF), if any:
// the text layer's check.
using text::invalid_utf8_offset;

// CRC-32 with the ZIP polynomial.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

// Raw deflate (no zlib or gzip wrapper) at the given level (1 to 12).
std::string deflate_raw(std::string_view data, int level = 6);

// An entry's data made ready to write: its CRC-32 and, for a deflated entry,
// its raw deflate stream at level 6. Safe to run on several threads at once.
struct Prepared {
    std::uint32_t crc = 0;
    std::string deflated;
};
Prepared prepare(std::string_view data, std::uint16_t method);

// One piece of a raw deflate stream made piece by piece, each piece
// compressed on its own (on any thread) at level 6 and primed with the bytes
// that come before it (at most the 32 KiB a match can reach back): the
// pieces' streams written one after the other, the last piece's ending the
// whole, are one deflate stream of all the bytes, so a large payload is
// compressed without its bytes in one block. A piece that is not the last
// ends on a byte boundary (an empty stored block). Faults raise ZipError.
class DeflatePiece {
public:
    DeflatePiece(std::string_view before, bool last);
    ~DeflatePiece();
    DeflatePiece(const DeflatePiece&) = delete;
    DeflatePiece& operator=(const DeflatePiece&) = delete;

    // Compresses the next bytes of the piece.
    void feed(std::string_view bytes);
    // Ends the piece and gives its stream; nothing may be fed after.
    std::string finish();
    // The CRC-32 and the number of the bytes fed.
    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }

private:
    void run(int flush);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::string out_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool last_ = false;
};

// The encoder of the pieces of such a stream for one thread, one piece after
// another: each piece is the stream a DeflatePiece of the same bytes makes,
// and the encoder's memory is made once, by the thread that makes the
// encoder, as the room each piece's stream goes into is the caller's. A
// thread that only uses it allocates and frees nothing. A piece whose stream
// does not fit in its room with a byte to spare is given up (false); the
// next `start` begins afresh. Faults raise ZipError.
class PieceEncoder {
public:
    PieceEncoder();
    ~PieceEncoder();
    PieceEncoder(const PieceEncoder&) = delete;
    PieceEncoder& operator=(const PieceEncoder&) = delete;

    // Starts a piece primed with `before`, the last of its stream when
    // `last`, whose stream goes into `room`.
    void start(std::string_view before, bool last, std::span<char> room);
    // Compresses the next bytes of the piece; false once its stream does not
    // fit in the room.
    bool feed(std::string_view bytes);
    // Ends the piece; false when its stream does not fit in the room.
    bool finish();
    // The bytes of the room the piece's stream fills, the CRC-32 and the
    // number of the bytes fed.
    std::size_t written() const { return written_; }
    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }

    struct Memory;

private:
    bool run(int flush);

    std::unique_ptr<Memory> memory_;
    std::span<char> room_;
    std::size_t written_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool last_ = false;
    bool fits_ = true;
};

// The CRC-32 of two pieces one after the other, from the CRC of each and the
// size of the second.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

// ---------------------------------------------------------------------------
// Writing

// Where written bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// One entry as it is to be written. Every field is written as given; the
// codec adds only the CRC, the sizes and the offset.
struct EntrySpec {
    std::string name;  // the name bytes, identical in both headers
    std::uint16_t flags = 0;
    std::uint16_t method = METHOD_DEFLATED;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint8_t create_version = 20;
    std::uint8_t create_system = 0;
    std::uint8_t extract_version = 20;
    std::uint16_t internal_attr = 0;
    std::uint32_t external_attr = 0;
    std::string_view local_extra;
    std::string_view central_extra;
    std::string_view comment;
};

// Writes local headers with their data, then the central directory and the
// end record. Sizes and CRCs go into the local headers; no data descriptor
// and no ZIP64 field is ever written, so an archive that would need one is
// refused with ZipError. Offsets count from the first byte this writer wrote.
class Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink) {}

    // Compresses `data` by the entry's method (stored, or raw deflate at
    // level 6) and writes the local header and the data.
    void add(const EntrySpec& entry, std::string_view data);
    // The same for data prepared before (`prepare` with the entry's method).
    void add(const EntrySpec& entry, std::string_view data, const Prepared& prepared);
    // A deflated entry of `size` bytes whose CRC and stream were prepared
    // without the bytes at hand (pieces of one stream, from PieceEncoder or
    // DeflatePiece), the stream's parts written one after the other.
    void add_deflated(const EntrySpec& entry, std::uint64_t size, std::uint32_t crc,
                      std::span<const std::string_view> stream);

    // Writes the central directory and the end record.
    void finish(std::string_view archive_comment);

private:
    void emit(std::string_view bytes);
    void check(const EntrySpec& entry) const;
    void write_entry(const EntrySpec& entry, std::uint64_t size, std::span<const std::string_view> payload,
                     std::uint32_t crc);

    Sink& sink_;
    std::uint64_t written_ = 0;
    std::string central_;
    std::uint64_t count_ = 0;
    bool finished_ = false;
};

}  // namespace quorvane::zip
