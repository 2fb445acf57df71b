#include "quorvane/core/lua/zip.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "quorvane/core/base/text.hpp"

namespace quorvane::zip {

namespace {

std::string hex16(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(v));
    return buf;
}

constexpr std::uint32_t MARK32 = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------
// Sources

std::size_t MemorySource::read_at(std::uint64_t offset, char* dst, std::size_t n) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>({n, READ_CHUNK, bytes_.size() - offset}));
    std::memcpy(dst, bytes_.data() + offset, take);
    return take;
}

std::size_t FileSource::read_at(std::uint64_t offset, char* dst, std::size_t n) {
    if (offset >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>({n, READ_CHUNK, size_ - offset}));
    file_.seek(offset);
    return file_.read(dst, n);
}

std::string read_exact(ByteSource& source, std::uint64_t offset, std::uint64_t n) {
    std::string out;
    out.resize(static_cast<std::size_t>(n));
    std::uint64_t done = 0;
    while (done < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, READ_CHUNK));
        const std::size_t got = source.read_at(offset + done, out.data() + done, want);
        if (got == 0) throw ZipError("unexpected end of archive data");
        done += got;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Fields

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// ---------------------------------------------------------------------------
// End record

std::optional<std::size_t> find_end_signature(std::string_view tail) {
    if (tail.size() < 4) return std::nullopt;
    for (std::size_t i = tail.size() - 4 + 1; i-- > 0;) {
        if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == '\x05' && tail[i + 3] == '\x06') {
            return i;
        }
    }
    return std::nullopt;
}

EndRecord parse_end_record(std::string_view b, std::uint64_t offset) {
    if (b.size() < END_RECORD_SIZE || get32(b, 0) != END_SIGNATURE) {
        throw ZipError("invalid end of central directory record");
    }
    EndRecord r;
    r.offset = offset;
    r.disk_number = get16(b, 4);
    r.directory_disk = get16(b, 6);
    r.entries_on_disk = get16(b, 8);
    r.entries_total = get16(b, 10);
    r.directory_size = get32(b, 12);
    r.directory_offset = get32(b, 16);
    r.comment_length = get16(b, 20);
    return r;
}

std::optional<EndRecord> find_end_record(std::string_view tail, std::uint64_t tail_start) {
    const auto found = find_end_signature(tail);
    if (!found || tail.size() - *found < END_RECORD_SIZE) return std::nullopt;
    return parse_end_record(tail.substr(*found), tail_start + *found);
}

// ---------------------------------------------------------------------------
// Extra fields

std::vector<ExtraField> split_extra(std::string_view area) {
    std::vector<ExtraField> fields;
    std::size_t at = 0;
    while (at < area.size()) {
        if (area.size() - at < 4) {
            throw ExtraFieldError(ExtraFieldError::Kind::truncated_header,
                                  "truncated extra-field header");
        }
        const std::uint16_t tag = get16(area, at);
        const std::uint16_t len = get16(area, at + 2);
        if (area.size() - at - 4 < len) {
            throw ExtraFieldError(ExtraFieldError::Kind::truncated_payload,
                                  "extra field " + hex16(tag) + " runs past its area");
        }
        fields.push_back({tag, area.substr(at + 4, len)});
        at += 4 + static_cast<std::size_t>(len);
    }
    return fields;
}

std::string remove_fields(std::string_view area, std::uint16_t tag) {
    std::string out;
    out.reserve(area.size());
    for (const ExtraField& f : split_extra(area)) {
        if (f.tag == tag) continue;
        put16(out, f.tag);
        put16(out, static_cast<std::uint16_t>(f.payload.size()));
        out.append(f.payload);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Central records

std::uint64_t central_record_length(std::string_view b) {
    return CENTRAL_HEADER_SIZE + static_cast<std::uint64_t>(get16(b, 28)) + get16(b, 30) + get16(b, 32);
}

CentralRecord parse_central_record(std::string_view b) {
    if (b.size() < CENTRAL_HEADER_SIZE || get32(b, 0) != CENTRAL_SIGNATURE) {
        throw ZipError("bad central directory record signature");
    }
    const std::size_t name_len = get16(b, 28);
    const std::size_t extra_len = get16(b, 30);
    const std::size_t comment_len = get16(b, 32);
    if (b.size() < CENTRAL_HEADER_SIZE + name_len + extra_len + comment_len) {
        throw ZipError("truncated central directory record");
    }
    CentralRecord r;
    r.create_version = static_cast<std::uint8_t>(b[4]);
    r.create_system = static_cast<std::uint8_t>(b[5]);
    r.extract_version = static_cast<std::uint8_t>(b[6]);
    r.extract_version_high = static_cast<std::uint8_t>(b[7]);
    r.flags = get16(b, 8);
    r.method = get16(b, 10);
    r.dos_time = get16(b, 12);
    r.dos_date = get16(b, 14);
    r.crc = get32(b, 16);
    const std::uint32_t csize = get32(b, 20);
    const std::uint32_t fsize = get32(b, 24);
    r.disk_start = get16(b, 34);
    r.internal_attr = get16(b, 36);
    r.external_attr = get32(b, 38);
    const std::uint32_t offset = get32(b, 42);
    r.name.assign(b.substr(CENTRAL_HEADER_SIZE, name_len));
    r.extra.assign(b.substr(CENTRAL_HEADER_SIZE + name_len, extra_len));
    r.comment.assign(b.substr(CENTRAL_HEADER_SIZE + name_len + extra_len, comment_len));

    if (r.extract_version > MAX_EXTRACT_VERSION) {
        throw ZipError("unsupported version needed to extract (" +
                       std::to_string(r.extract_version / 10) + "." +
                       std::to_string(r.extract_version % 10) + ")");
    }
    if ((r.flags & FLAG_UTF8) && invalid_utf8_offset(r.name)) {
        throw ZipError("member name flagged as UTF-8 is not valid UTF-8");
    }

    // Walk the extra area as far as whole field headers go; a field whose
    // payload runs past the area makes the record unreadable. A short tail
    // of fewer than four bytes is left to the caller's framing rules.
    std::optional<std::string_view> zip64;
    std::string_view area = r.extra;
    while (area.size() >= 4) {
        const std::uint16_t tag = get16(area, 0);
        const std::uint16_t len = get16(area, 2);
        if (area.size() - 4 < len) {
            throw ZipError("corrupt extra field " + hex16(tag) + " (size " + std::to_string(len) + ")");
        }
        if (tag == TAG_ZIP64 && !zip64) zip64 = area.substr(4, len);
        area.remove_prefix(4 + static_cast<std::size_t>(len));
    }

    // A ZIP64 field supplies, in this order, each of the original size, the
    // compressed size and the local header offset whose 32-bit field is
    // 0xFFFFFFFF.
    std::size_t at = 0;
    auto take64 = [&](std::uint32_t field, const char* what) -> std::uint64_t {
        if (field != MARK32) return field;
        if (!zip64) {
            throw ZipError(std::string(what) + " is 0xFFFFFFFF without a ZIP64 extra field");
        }
        if (zip64->size() < at + 8) {
            throw ZipError(std::string("ZIP64 extra field lacks the ") + what);
        }
        const std::uint64_t v = get64(*zip64, at);
        at += 8;
        r.zip64 = true;
        return v;
    };
    r.file_size = take64(fsize, "uncompressed size");
    r.compressed_size = take64(csize, "compressed size");
    r.local_header_offset = take64(offset, "local header offset");
    return r;
}

// ---------------------------------------------------------------------------
// Local headers

LocalHeader read_local_header(ByteSource& source, std::uint64_t offset) {
    std::string fixed;
    try {
        fixed = read_exact(source, offset, LOCAL_HEADER_SIZE);
    } catch (const ZipError&) {
        throw ZipError("truncated local file header");
    }
    if (get32(fixed, 0) != LOCAL_SIGNATURE) throw ZipError("bad magic number for local file header");
    LocalHeader h;
    h.extract_version = get16(fixed, 4);
    h.flags = get16(fixed, 6);
    h.method = get16(fixed, 8);
    h.dos_time = get16(fixed, 10);
    h.dos_date = get16(fixed, 12);
    h.crc = get32(fixed, 14);
    h.compressed_size = get32(fixed, 18);
    h.file_size = get32(fixed, 22);
    const std::uint16_t name_len = get16(fixed, 26);
    const std::uint16_t extra_len = get16(fixed, 28);
    try {
        h.name = read_exact(source, offset + LOCAL_HEADER_SIZE, name_len);
    } catch (const ZipError&) {
        throw ZipError("truncated local file header name");
    }
    try {
        h.extra = read_exact(source, offset + LOCAL_HEADER_SIZE + name_len, extra_len);
    } catch (const ZipError&) {
        throw ZipError("truncated local file header extra field");
    }
    h.data_offset = offset + LOCAL_HEADER_SIZE + name_len + extra_len;
    return h;
}

// ---------------------------------------------------------------------------
// Member data

namespace {

class InflateStream {
public:
    InflateStream() {
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw ZipError("cannot start the deflate decoder");
    }
    ~InflateStream() { inflateEnd(&zs_); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    z_stream& operator*() { return zs_; }

private:
    z_stream zs_;
};

std::string zlib_detail(const z_stream& zs, int ret) {
    if (zs.msg != nullptr) return std::string("invalid deflate data: ") + zs.msg;
    switch (ret) {
        case Z_MEM_ERROR: return "deflate decoder out of memory";
        case Z_DATA_ERROR: return "invalid deflate data";
        default: return "deflate decoder error " + std::to_string(ret);
    }
}

// The most output a valid deflate stream gives per input byte, with room to spare.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;
// The largest compressed stream read whole (256 MiB, the archive limit).
constexpr std::uint64_t AT_ONCE_INPUT = 268435456;

// What a call of the decoder may still make: the rest of the declared size
// and the one byte that proves a lie (no byte beyond the top of the range,
// whose + 1 would wrap to no room at all, in which the decoder never moves).
std::uint64_t room_left(std::uint64_t declared_size, std::uint64_t produced) {
    const std::uint64_t left = declared_size - produced;
    return left == std::numeric_limits<std::uint64_t>::max() ? left : left + 1;
}

// A whole deflate stream decoded at once, when it decodes cleanly to exactly
// the declared size and uses every compressed byte; nothing otherwise (and
// for a declared size the data could not back), so that the stream decoder
// says what is wrong.
std::optional<MemberData> inflate_at_once(ByteSource& source, std::uint64_t offset, std::uint64_t compressed_size,
                                          std::uint64_t declared_size) {
    if (compressed_size > AT_ONCE_INPUT || declared_size > MAX_DEFLATE_RATIO * compressed_size + 64) {
        return std::nullopt;
    }
    // A stream that would run past the end of the source is cut: the stream
    // decoder says so, without a buffer as large as the stated size.
    if (offset > source.size() || compressed_size > source.size() - offset) return std::nullopt;
    std::string input(static_cast<std::size_t>(compressed_size), '\0');
    for (std::size_t have = 0; have < input.size();) {
        const std::size_t want = std::min<std::size_t>(input.size() - have, READ_CHUNK);
        const std::size_t got = source.read_at(offset + have, input.data() + have, want);
        if (got == 0) return std::nullopt;
        have += got;
    }
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decoder(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decoder) return std::nullopt;
    MemberData result;
    result.data.resize(static_cast<std::size_t>(declared_size));
    std::size_t used = 0;
    std::size_t made = 0;
    const libdeflate_result status = libdeflate_deflate_decompress_ex(
        decoder.get(), input.data(), input.size(), result.data.data(), result.data.size(), &used, &made);
    if (status != LIBDEFLATE_SUCCESS || used != input.size() || made != result.data.size()) return std::nullopt;
    return result;
}

}  // namespace

MemberData read_member_data(ByteSource& source, std::uint64_t offset, std::uint64_t compressed_size,
                            std::uint64_t declared_size, std::uint16_t method) {
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        throw ZipError("unsupported compression method " + std::to_string(method));
    }
    if (method == METHOD_DEFLATED) {
        if (std::optional<MemberData> whole = inflate_at_once(source, offset, compressed_size, declared_size)) {
            return std::move(*whole);
        }
    }
    MemberData result;
    // Room for the declared size and the one byte that proves a lie. Only
    // reserved: the bytes are appended as they are decoded, so a size that
    // the data does not back costs no memory that is ever touched.
    result.data.reserve(static_cast<std::size_t>(declared_size) + 1);
    result.status = stream_member_data(source, offset, compressed_size, declared_size, method,
                                       [&result](std::string_view bytes) { result.data.append(bytes); });
    return result;
}

DataStatus stream_member_data(ByteSource& source, std::uint64_t offset, std::uint64_t compressed_size,
                              std::uint64_t declared_size, std::uint16_t method,
                              const std::function<void(std::string_view)>& sink) {
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        throw ZipError("unsupported compression method " + std::to_string(method));
    }
    constexpr std::uint64_t WINDOW = 1 << 18;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;  // compressed bytes read from the source
    std::string chunk(READ_CHUNK, '\0');

    if (method == METHOD_STORED) {
        while (consumed < compressed_size) {
            const std::uint64_t room = room_left(declared_size, produced);
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>({compressed_size - consumed, READ_CHUNK, room}));
            const std::size_t got = source.read_at(offset + consumed, chunk.data(), want);
            if (got == 0) return DataStatus::truncated;
            consumed += got;
            produced += got;
            sink(std::string_view(chunk.data(), got));
            if (produced > declared_size) return DataStatus::larger;
        }
        return DataStatus::ok;
    }

    InflateStream stream;
    z_stream& zs = *stream;
    std::string out(static_cast<std::size_t>(std::min(room_left(declared_size, 0), WINDOW)), '\0');
    for (;;) {
        // Once every compressed byte is in, the decoder may still hold output
        // that a full window held back, so it runs on until it reports that
        // it can make no progress.
        if (zs.avail_in == 0 && consumed < compressed_size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(compressed_size - consumed, READ_CHUNK));
            const std::size_t got = source.read_at(offset + consumed, chunk.data(), want);
            if (got == 0) return DataStatus::truncated;
            consumed += got;
            zs.next_in = reinterpret_cast<Bytef*>(chunk.data());
            zs.avail_in = static_cast<uInt>(got);
        }
        // Never let one call produce more than one byte beyond the declared
        // size.
        const std::uint64_t room = room_left(declared_size, produced);
        const uInt window = static_cast<uInt>(std::min<std::uint64_t>(room, out.size()));
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = window;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = window - zs.avail_out;
        produced += made;
        if (made != 0) sink(std::string_view(out.data(), made));
        if (produced > declared_size) return DataStatus::larger;
        if (ret == Z_STREAM_END) {
            return zs.avail_in > 0 || consumed < compressed_size ? DataStatus::trailing : DataStatus::ok;
        }
        if (ret == Z_BUF_ERROR) {
            // No progress: with every compressed byte used up the stream
            // lacks its end; otherwise it only wanted more input.
            if (zs.avail_in == 0 && consumed == compressed_size) return DataStatus::incomplete;
            if (zs.avail_in != 0 && zs.avail_out != 0) throw ZipError(zlib_detail(zs, ret));
        } else if (ret != Z_OK) {
            throw ZipError(zlib_detail(zs, ret));
        }
    }
}

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    return libdeflate_crc32(crc, data.data(), data.size());
}

std::string deflate_raw(std::string_view data, int level) {
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    if (!compressor) throw ZipError("cannot start the deflate encoder");
    // The encoder writes into room of the bound's size that is never
    // cleared: a mission compresses to a fraction of its bytes, so most of
    // that room is never touched (nor faulted in), and only what was
    // written is copied out.
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
    const std::unique_ptr<char[]> room(new char[bound]);
    const std::size_t written =
        libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), room.get(), bound);
    // The bound always holds the whole stream.
    if (written == 0) throw ZipError("deflate encoder error");
    return std::string(room.get(), written);
}

Prepared prepare(std::string_view data, std::uint16_t method) {
    Prepared prepared;
    prepared.crc = crc32(data);
    if (method == METHOD_DEFLATED) prepared.deflated = deflate_raw(data);
    return prepared;
}

// ---------------------------------------------------------------------------
// Deflate by pieces

namespace {

// The deflate stream of a piece: raw, at level 6, with the window and memory
// level zlib takes by default.
bool start_raw_deflate(z_stream& zs) {
    return deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Primes a piece's stream with the last 32 KiB of the bytes before it.
void prime(z_stream& zs, std::string_view before) {
    constexpr std::size_t WINDOW = std::size_t{1} << MAX_WBITS;
    if (before.size() > WINDOW) before.remove_prefix(before.size() - WINDOW);
    if (!before.empty() && deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(before.data()),
                                                static_cast<uInt>(before.size())) != Z_OK) {
        throw ZipError("deflate encoder error");
    }
}

// The output room of one call of the encoder: a piece's stream is made
// through calls that each have this much room at most, so that where the
// calls end (which decides where a flush's markers go) never depends on the
// room the stream goes into.
constexpr std::size_t CALL_ROOM = 65536;

}  // namespace

struct DeflatePiece::Stream {
    z_stream zs{};
    ~Stream() { deflateEnd(&zs); }
};

DeflatePiece::DeflatePiece(std::string_view before, bool last) : stream_(std::make_unique<Stream>()), last_(last) {
    z_stream& zs = stream_->zs;
    if (!start_raw_deflate(zs)) {
        stream_->zs.state = nullptr;  // nothing for deflateEnd to free
        throw ZipError("cannot start the deflate encoder");
    }
    prime(zs, before);
}

DeflatePiece::~DeflatePiece() = default;

void DeflatePiece::run(int flush) {
    z_stream& zs = stream_->zs;
    for (;;) {
        const std::size_t had = out_.size();
        out_.resize(had + CALL_ROOM);
        zs.next_out = reinterpret_cast<Bytef*>(out_.data() + had);
        zs.avail_out = static_cast<uInt>(CALL_ROOM);
        const int ret = deflate(&zs, flush);
        out_.resize(had + CALL_ROOM - zs.avail_out);
        if (ret == Z_STREAM_END) return;
        if (ret != Z_OK && ret != Z_BUF_ERROR) throw ZipError("deflate encoder error");
        // Done when the encoder left room unused with no input left.
        if (zs.avail_out != 0 && zs.avail_in == 0 && flush != Z_FINISH) return;
    }
}

void DeflatePiece::feed(std::string_view bytes) {
    crc_ = crc32(bytes, crc_);
    size_ += bytes.size();
    z_stream& zs = stream_->zs;
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        zs.avail_in = static_cast<uInt>(n);
        run(Z_NO_FLUSH);
        bytes.remove_prefix(n);
    }
}

std::string DeflatePiece::finish() {
    stream_->zs.avail_in = 0;
    run(last_ ? Z_FINISH : Z_SYNC_FLUSH);
    stream_.reset();
    out_.shrink_to_fit();
    return std::move(out_);
}

// The encoder's stream and the blocks zlib asked for when it was first
// started: every later start asks for the same blocks in the same order and
// is handed them again, so a piece starts from a state as fresh as a new
// DeflatePiece's without an allocation.
struct PieceEncoder::Memory {
    z_stream zs{};
    std::vector<std::pair<void*, std::size_t>> blocks;
    std::vector<void*> extra;  // asked for out of the order of the first start
    std::size_t next = 0;
    bool first = true;
    bool live = false;

    static voidpf take(voidpf opaque, uInt items, uInt size) {
        Memory& m = *static_cast<Memory*>(opaque);
        const std::size_t bytes = static_cast<std::size_t>(items) * size;
        if (!m.first && m.next < m.blocks.size() && m.blocks[m.next].second == bytes) {
            return m.blocks[m.next++].first;
        }
        void* block = std::malloc(bytes);
        if (block == nullptr) return Z_NULL;
        try {
            if (m.first) {
                m.blocks.emplace_back(block, bytes);
            } else {
                m.extra.push_back(block);
            }
        } catch (...) {
            std::free(block);
            return Z_NULL;
        }
        return block;
    }
    // Blocks stay with the encoder until it goes.
    static void give(voidpf, voidpf) {}

    void restart() {
        if (live) deflateEnd(&zs);
        live = false;
        zs = z_stream{};
        zs.zalloc = &Memory::take;
        zs.zfree = &Memory::give;
        zs.opaque = this;
        next = 0;
        if (!start_raw_deflate(zs)) throw ZipError("cannot start the deflate encoder");
        live = true;
        first = false;
    }

    ~Memory() {
        if (live) deflateEnd(&zs);
        for (const auto& [block, bytes] : blocks) std::free(block);
        for (void* block : extra) std::free(block);
    }
};

PieceEncoder::PieceEncoder() : memory_(std::make_unique<Memory>()) { memory_->restart(); }

PieceEncoder::~PieceEncoder() = default;

void PieceEncoder::start(std::string_view before, bool last, std::span<char> room) {
    memory_->restart();
    prime(memory_->zs, before);
    room_ = room;
    written_ = 0;
    crc_ = 0;
    size_ = 0;
    last_ = last;
    fits_ = true;
}

// As DeflatePiece::run, into the room: each call has the room a DeflatePiece
// gives it, or what is left of the room when that is less, and a call that
// fills such a smaller room gives the piece up.
bool PieceEncoder::run(int flush) {
    z_stream& zs = memory_->zs;
    for (;;) {
        const std::size_t window = std::min(CALL_ROOM, room_.size() - written_);
        zs.next_out = reinterpret_cast<Bytef*>(room_.data() + written_);
        zs.avail_out = static_cast<uInt>(window);
        const int ret = deflate(&zs, flush);
        written_ += window - zs.avail_out;
        if (ret == Z_STREAM_END) return true;
        if (ret != Z_OK && ret != Z_BUF_ERROR) throw ZipError("deflate encoder error");
        if (zs.avail_out == 0 && window < CALL_ROOM) return false;
        if (zs.avail_out != 0 && zs.avail_in == 0 && flush != Z_FINISH) return true;
    }
}

bool PieceEncoder::feed(std::string_view bytes) {
    if (!fits_) return false;
    crc_ = crc32(bytes, crc_);
    size_ += bytes.size();
    z_stream& zs = memory_->zs;
    while (!bytes.empty() && fits_) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        zs.avail_in = static_cast<uInt>(n);
        fits_ = run(Z_NO_FLUSH);
        bytes.remove_prefix(n);
    }
    return fits_;
}

bool PieceEncoder::finish() {
    if (!fits_) return false;
    memory_->zs.avail_in = 0;
    fits_ = run(last_ ? Z_FINISH : Z_SYNC_FLUSH);
    return fits_;
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
    return static_cast<std::uint32_t>(
        ::crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

// ---------------------------------------------------------------------------
// Writing

void Writer::emit(std::string_view bytes) {
    sink_.write(bytes);
    written_ += bytes.size();
}

void Writer::check(const EntrySpec& e) const {
    if (finished_) throw ZipError("archive already finished");
    if (e.name.size() > MAX_FIELD_LENGTH || e.local_extra.size() > MAX_FIELD_LENGTH ||
        e.central_extra.size() > MAX_FIELD_LENGTH || e.comment.size() > MAX_FIELD_LENGTH) {
        throw ZipError("ZIP header field longer than 65535 bytes");
    }
    if (e.method != METHOD_STORED && e.method != METHOD_DEFLATED) {
        throw ZipError("unsupported compression method " + std::to_string(e.method));
    }
}

void Writer::add(const EntrySpec& e, std::string_view data) {
    check(e);
    add(e, data, prepare(data, e.method));
}

void Writer::add(const EntrySpec& e, std::string_view data, const Prepared& prepared) {
    check(e);
    const std::string_view payload = e.method == METHOD_DEFLATED ? std::string_view(prepared.deflated) : data;
    write_entry(e, data.size(), std::span(&payload, 1), prepared.crc);
}

void Writer::add_deflated(const EntrySpec& e, std::uint64_t size, std::uint32_t crc,
                          std::span<const std::string_view> stream) {
    check(e);
    if (e.method != METHOD_DEFLATED) throw ZipError("a prepared stream needs a deflated entry");
    write_entry(e, size, stream, crc);
}

void Writer::write_entry(const EntrySpec& e, std::uint64_t size, std::span<const std::string_view> parts,
                         std::uint32_t crc) {
    const std::uint64_t offset = written_;
    std::uint64_t stored = 0;
    for (std::string_view part : parts) stored += part.size();
    // Without ZIP64 fields every size and offset must stay below the marks.
    if (size >= MARK32 || stored >= MARK32 || offset >= MARK32) {
        throw ZipError("archive would need ZIP64 fields");
    }

    // Both headers share the fields from the version needed to the name
    // length.
    const auto put_common = [&](std::string& out) {
        put16(out, e.extract_version);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, e.dos_time);
        put16(out, e.dos_date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(stored));
        put32(out, static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint16_t>(e.name.size()));
    };

    std::string local;
    local.reserve(LOCAL_HEADER_SIZE + e.name.size() + e.local_extra.size());
    put32(local, LOCAL_SIGNATURE);
    put_common(local);
    put16(local, static_cast<std::uint16_t>(e.local_extra.size()));
    local += e.name;
    local += e.local_extra;
    emit(local);
    for (std::string_view part : parts) emit(part);

    std::string& c = central_;
    put32(c, CENTRAL_SIGNATURE);
    c.push_back(static_cast<char>(e.create_version));
    c.push_back(static_cast<char>(e.create_system));
    put_common(c);
    put16(c, static_cast<std::uint16_t>(e.central_extra.size()));
    put16(c, static_cast<std::uint16_t>(e.comment.size()));
    put16(c, 0);  // disk number start
    put16(c, e.internal_attr);
    put32(c, e.external_attr);
    put32(c, static_cast<std::uint32_t>(offset));
    c += e.name;
    c += e.central_extra;
    c += e.comment;
    ++count_;
}

void Writer::finish(std::string_view archive_comment) {
    if (finished_) throw ZipError("archive already finished");
    if (archive_comment.size() > MAX_FIELD_LENGTH) throw ZipError("ZIP comment longer than 65535 bytes");
    if (count_ >= 0xFFFF) throw ZipError("archive would need ZIP64 fields");
    const std::uint64_t directory_offset = written_;
    if (directory_offset >= MARK32 || central_.size() >= MARK32 ||
        directory_offset + central_.size() >= MARK32) {
        throw ZipError("archive would need ZIP64 fields");
    }
    std::string end;
    put32(end, END_SIGNATURE);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(count_));
    put16(end, static_cast<std::uint16_t>(count_));
    put32(end, static_cast<std::uint32_t>(central_.size()));
    put32(end, static_cast<std::uint32_t>(directory_offset));
    put16(end, static_cast<std::uint16_t>(archive_comment.size()));
    end += archive_comment;
    emit(central_);
    std::string().swap(central_);
    emit(end);
    finished_ = true;
}

}  // namespace quorvane::zip
