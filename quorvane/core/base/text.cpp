#include "quorvane/core/base/text.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane::text {

Text text_from_bytes(std::string_view bytes) {
    // Sized once and written through a pointer: member texts run to 16 MiB and
    // are mostly ASCII, so the per-character cost decides open and commit times.
    Text out(bytes.size(), U'\0');
    char32_t* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p + i, 8);
            if (chunk & 0x8080808080808080ULL) break;
            for (int k = 0; k < 8; ++k) w[k] = p[i + k];
            w += 8;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            *w++ = b0;
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) {
            *w++ = ESCAPED_BYTE_BASE + b0;
            ++i;
            continue;
        }
        // The lead byte's payload bits, then six bits from each continuation.
        char32_t cp = static_cast<char32_t>(b0 & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        *w++ = cp;
        i += len;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

void text_to_bytes(TextView t, std::string& out) {
    // Sized for ASCII and written through a pointer, sixteen code points at a
    // time while they are ASCII: member texts run to 16 MiB and are mostly
    // ASCII. The first other code point grows the room to the most the rest
    // can need (four bytes each).
    const std::size_t n = t.size();
    const char32_t* p = t.data();
    out.resize(n);
    char* w = out.data();
    bool grown = false;
    std::size_t i = 0;
    while (i < n) {
        while (i + 16 <= n) {
            char32_t any = 0;
            for (std::size_t k = 0; k < 16; ++k) any |= p[i + k];
            if (any >= 0x80) break;
            for (std::size_t k = 0; k < 16; ++k) w[k] = static_cast<char>(p[i + k]);
            w += 16;
            i += 16;
        }
        const std::size_t stop = std::min(n, i + 16);
        for (; i < stop; ++i) {
            const char32_t c = p[i];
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

std::string utf8_surrogatepass(TextView t) {
    std::string out;
    out.reserve(t.size());
    for (char32_t c : t) {
        if (is_escaped_byte(c)) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            append_bytes(out, c);
        }
    }
    return out;
}

std::string text_to_bytes(TextView t) {
    std::string out;
    text_to_bytes(t, out);
    return out;
}

Utf8Size utf8_size(TextView text) {
    constexpr std::size_t BLOCK = 4096;
    Utf8Size out{text.size(), true};
    for (std::size_t at = 0; at < text.size(); at += BLOCK) {
        std::uint32_t extra = 0;
        std::uint32_t invalid = 0;
        for (char32_t c : text.substr(at, BLOCK)) {
            extra += static_cast<std::uint32_t>(c >= 0x80) + static_cast<std::uint32_t>(c >= 0x800) +
                     static_cast<std::uint32_t>(c >= 0x10000);
            invalid |= static_cast<std::uint32_t>(c - 0xD800 < 0x800) | static_cast<std::uint32_t>(c > 0x10FFFF);
        }
        if (invalid != 0) out.encodable = false;
        out.bytes += extra;
    }
    return out;
}

std::string to_utf8_strict(TextView t) {
    std::string out;
    out.reserve(t.size());
    for (char32_t c : t) {
        if (is_surrogate(c) || c > 0x10FFFF) {
            throw EncodeError("text is not encodable as UTF-8");
        }
        append_bytes(out, c);  // no escaped byte and nothing above U+10FFFF gets here
    }
    return out;
}

Text from_ascii(std::string_view s) {
    Text out;
    out.reserve(s.size());
    for (unsigned char c : s) out.push_back(c);
    return out;
}

Text from_utf8_replacing(std::string_view bytes) {
    Text out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < bytes.size()) {
            const unsigned char b = byte(j);
            const unsigned char lo = got == 0 ? low : 0x80;
            const unsigned char hi = got == 0 ? high : 0xBF;
            if (b < lo || b > hi) break;
            cp = (cp << 6) | (b & 0x3F);
            ++j;
            ++got;
        }
        // A maximal valid prefix that stops short is one replacement.
        out.push_back(got == need ? cp : 0xFFFD);
        i = j;
    }
    return out;
}

}  // namespace quorvane::text
