/*
 * Reads a whole ZIP file into memory and looks one member up through the central directory. The
 * search starts at the end record, which gives the entry count and directory offset, and walks the
 * entries until the name matches. The entry then leads to the local header and the data, which is
 * copied or inflated. Little-endian fields pass through one bounds-checked reader, so a cut-off
 * header throws.
 */
#include "support/miz_member.hpp"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvane::testsupport {

namespace {

std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("truncated zip");
    std::uint32_t v = 0;
    // Goes from the highest byte down: 50 4B 01 02 becomes 0x02014b50. The unsigned cast stops
    // bytes above 0x7F from sign-extending.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string inflate_raw(std::string_view data, std::size_t expected) {
    std::string out(expected, '\0');
    z_stream z{};
    // Negative window bits select raw deflate, as ZIP members carry no zlib header.
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // Output longer than expected never reaches the stream end, and shorter output fails the size
    // comparison.
    if (rc != Z_STREAM_END || z.total_out != expected) throw std::runtime_error("bad deflate data");
    return out;
}

}  // namespace

std::optional<std::string> read_miz_member(const std::filesystem::path& miz, std::string_view name) {
    std::ifstream in(miz, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + miz.string());
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // End of central directory record: the last signature PK\5\6.
    std::size_t eocd = std::string::npos;
    // The record takes at least 22 bytes, and a trailing archive comment can push it further
    // forward.
    for (std::size_t i = b.size() >= 22 ? b.size() - 22 : 0;; --i) {
        if (b.compare(i, 4, "PK\x05\x06") == 0) {
            eocd = i;
            break;
        }
        // Leaves before the unsigned index wraps below zero.
        if (i == 0) break;
    }
    if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
    const std::uint32_t count = le(b, eocd + 10, 2);
    std::size_t at = le(b, eocd + 16, 4);
    for (std::uint32_t k = 0; k < count; ++k) {
        if (le(b, at, 4) != 0x02014b50) throw std::runtime_error("bad central record");
        const std::uint32_t method = le(b, at + 10, 2);
        const std::uint32_t csize = le(b, at + 20, 4);
        const std::uint32_t usize = le(b, at + 24, 4);
        const std::uint32_t nlen = le(b, at + 28, 2);
        const std::uint32_t xlen = le(b, at + 30, 2);
        const std::uint32_t clen = le(b, at + 32, 2);
        const std::uint32_t local = le(b, at + 42, 4);
        if (b.compare(at + 46, nlen, name) == 0 && nlen == name.size()) {
            // The local header has its own name and extra lengths, which can differ from the
            // central ones. With local 0, a 7-byte name and no extra field, data starts at 37.
            const std::size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
            if (data + csize > b.size()) throw std::runtime_error("truncated member");
            const std::string_view raw(b.data() + data, csize);
            if (method == 0) return std::string(raw);
            if (method == 8) return inflate_raw(raw, usize);
            throw std::runtime_error("unsupported method");
        }
        at += 46 + nlen + xlen + clen;
    }
    return std::nullopt;
}

}  // namespace quorvane::testsupport
