#include "quorvane/text.hpp"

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
        // Length and the allowed range of the second byte, per RFC 3629 table.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2; cp = b0 & 0x1F;
        } else if (b0 == 0xE0) {
            len = 3; cp = b0 & 0x0F; lo = 0xA0;
        } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
            len = 3; cp = b0 & 0x0F;
        } else if (b0 == 0xED) {
            len = 3; cp = b0 & 0x0F; hi = 0x9F;
        } else if (b0 == 0xF0) {
            len = 4; cp = b0 & 0x07; lo = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            len = 4; cp = b0 & 0x07;
        } else if (b0 == 0xF4) {
            len = 4; cp = b0 & 0x07; hi = 0x8F;
        }
        bool ok = len != 0 && i + len <= n;
        if (ok) {
            for (std::size_t k = 1; k < len; ++k) {
                const unsigned char b = p[i + k];
                const unsigned char l = (k == 1) ? lo : 0x80;
                const unsigned char h = (k == 1) ? hi : 0xBF;
                if (b < l || b > h) { ok = false; break; }
                cp = (cp << 6) | (b & 0x3F);
            }
        }
        if (ok) {
            *w++ = cp;
            i += len;
        } else {
            *w++ = ESCAPED_BYTE_BASE + b0;
            ++i;
        }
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

std::string text_to_bytes(TextView t) {
    std::string out;
    text_to_bytes(t, out);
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

}  // namespace quorvane::text
