// The UTF-8 codecs of text.cpp and compact_text.cpp, written once for every
// width of code-point units (char8_t, char16_t, char32_t: one unit per code
// point). Only those two sources include this.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "quorvane/core/base/text.hpp"

namespace quorvane::text::detail {

// What decoding bytes gives: the number of code points and the narrowest
// width (1, 2 or 4 bytes) that holds them all.
struct DecodeScan {
    std::size_t count = 0;
    unsigned width = 1;
};

// The end of the run of ASCII bytes from `i`, found eight bytes at a time:
// the first multiple of eight bytes past `i` whose next eight hold a byte
// from 0x80 (or that leaves fewer than eight bytes before `n`). The bytes
// from there on are read one at a time.
inline std::size_t ascii_run_end(const unsigned char* p, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p + i, 8);
        if (chunk & 0x8080808080808080ULL) break;
        i += 8;
    }
    return i;
}

// Scans bytes as text_from_bytes decodes them, without writing.
inline DecodeScan scan_utf8(const unsigned char* p, std::size_t n) {
    DecodeScan out;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = ascii_run_end(p, i, n);
        out.count += run - i;
        i = run;
        if (i >= n) break;
        const unsigned char b0 = p[i];
        ++out.count;
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) {
            out.width = std::max(out.width, 2U);  // an escaped byte, U+DC80..U+DCFF
            ++i;
            continue;
        }
        // Two bytes with a lead of C2 or C3 give U+0080..U+00FF.
        const unsigned width = len == 2 ? (b0 < 0xC4 ? 1U : 2U) : len == 3 ? 2U : 4U;
        out.width = std::max(out.width, width);
        i += len;
    }
    return out;
}

// Decodes bytes at `w` (room for one unit per byte) as text_from_bytes does
// and returns the end. Every code point must fit a Unit (see scan_utf8).
template <class Unit>
Unit* decode_utf8(const unsigned char* p, std::size_t n, Unit* w) {
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = ascii_run_end(p, i, n);
        w = std::copy(p + i, p + run, w);
        i = run;
        if (i >= n) break;
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            *w++ = static_cast<Unit>(b0);
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) {
            *w++ = static_cast<Unit>(ESCAPED_BYTE_BASE + b0);
            ++i;
            continue;
        }
        // The lead byte's payload bits, then six bits from each continuation.
        char32_t cp = static_cast<char32_t>(b0 & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        *w++ = static_cast<Unit>(cp);
        i += len;
    }
    return w;
}

// Encodes `n` units as text_to_bytes does into `out` from its byte `at` on
// (what lies there and after replaced; 0 for the whole content). Sized for
// ASCII and written through a pointer, sixteen code points at a time while
// they are ASCII: member texts run to 16 Mi code points and are mostly
// ASCII. The first other code point grows the room to the most the rest can
// need (four bytes each).
template <class Unit>
void encode_bytes(const Unit* p, std::size_t n, std::string& out, std::size_t at = 0) {
    out.resize(at + n);
    char* w = out.data() + at;
    bool grown = false;
    std::size_t i = 0;
    while (i < n) {
        while (i + 16 <= n) {
            std::uint32_t any = 0;
            for (std::size_t k = 0; k < 16; ++k) any |= static_cast<std::uint32_t>(p[i + k]);
            if (any >= 0x80) break;
            for (std::size_t k = 0; k < 16; ++k) w[k] = static_cast<char>(p[i + k]);
            w += 16;
            i += 16;
        }
        const std::size_t stop = std::min(n, i + 16);
        for (; i < stop; ++i) {
            const char32_t c = static_cast<char32_t>(p[i]);
            if (c < 0x80) {
                *w++ = static_cast<char>(c);
                continue;
            }
            if (!grown) {
                const std::size_t written = static_cast<std::size_t>(w - out.data());
                out.resize(written + (n - i) * 4);
                w = out.data() + written;
                grown = true;
            }
            w = put_bytes(w, c);
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

// What UTF-8 makes of `n` units (see text::utf8_size). Counted in
// branch-free blocks: a mission text runs to 16 Mi code points.
template <class Unit>
Utf8Size utf8_size_of(const Unit* p, std::size_t n) {
    constexpr std::size_t BLOCK = 4096;
    Utf8Size out{n, true};
    for (std::size_t at = 0; at < n; at += BLOCK) {
        const std::size_t stop = std::min(n, at + BLOCK);
        std::uint32_t extra = 0;
        std::uint32_t invalid = 0;
        for (std::size_t i = at; i < stop; ++i) {
            const auto c = static_cast<std::uint32_t>(p[i]);
            extra += static_cast<std::uint32_t>(c >= 0x80) + static_cast<std::uint32_t>(c >= 0x800) +
                     static_cast<std::uint32_t>(c >= 0x10000);
            invalid |= static_cast<std::uint32_t>(c - 0xD800 < 0x800) | static_cast<std::uint32_t>(c > 0x10FFFF);
        }
        if (invalid != 0) out.encodable = false;
        out.bytes += extra;
    }
    return out;
}

}  // namespace quorvane::text::detail
