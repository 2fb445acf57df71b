// Text as code points, and the only UTF-8 codecs of member data.
//
// Every offset and length of the program counts code points. Bytes 0x80..0xFF
// that are not part of well-formed UTF-8 travel through text as "escaped
// bytes", U+DC00 plus the byte, so that they survive every edit unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/base/errors.hpp"

namespace quorvane {

using Text = std::u32string;
using TextView = std::u32string_view;

namespace text {

inline constexpr char32_t ESCAPED_BYTE_BASE = 0xDC00;

// True for U+DC80..U+DCFF, the code points that carry a stray byte.
constexpr bool is_escaped_byte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF) that starts the `n` bytes at
// `p` (n >= 1): 1 to 4, or 0 when none starts there.
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    // The length and the allowed range of the second byte, per the RFC's table.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 == 0xE0) {
        len = 3; lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        len = 3;
    } else if (b0 == 0xED) {
        len = 3; hi = 0x9F;
    } else if (b0 == 0xF0) {
        len = 4; lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        len = 4;
    } else if (b0 == 0xF4) {
        len = 4; hi = 0x8F;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if (p[k] < (k == 1 ? lo : 0x80) || p[k] > (k == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

// The offset of the first byte of `bytes` that begins no well-formed
// sequence (as utf8_sequence_length reads them), if any.
inline std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        // Plain ASCII eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080u) break;
            i += 8;
        }
        if (i == n) break;
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

// Decodes bytes by RFC 3629 (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF); every byte outside a well-formed sequence becomes its
// escaped byte. Never fails.
Text text_from_bytes(std::string_view bytes);

// Writes the bytes of one code point as text_to_bytes writes them at `w`
// (room for four bytes needed) and returns the end: an escaped byte gives its
// byte, every other code point its UTF-8 form (other surrogates their
// three-byte UTF-8-style form; a value above U+10FFFF, which is no code point
// at all, the replacement character U+FFFD).
inline char* put_bytes(char* w, char32_t c) {
    if (c < 0x80) {
        *w++ = static_cast<char>(c);
        return w;
    }
    if (is_escaped_byte(c)) {
        *w++ = static_cast<char>(c - ESCAPED_BYTE_BASE);
        return w;
    }
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
    } else {
        if (c < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (c >> 12));
        } else {
            *w++ = static_cast<char>(0xF0 | (c >> 18));
            *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
    return w;
}

// Appends the bytes of one code point as put_bytes writes them.
inline void append_bytes(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char bytes[4];
    out.append(bytes, put_bytes(bytes, c));
}

// Encodes text: an escaped byte becomes its byte, every other code point its
// UTF-8 form (see append_bytes).
// text_to_bytes(text_from_bytes(b)) == b for every byte string b.
std::string text_to_bytes(TextView text);
// The same bytes written into `out` (its old content replaced), reusing its
// storage: for encoding a long text piece by piece through one buffer.
void text_to_bytes(TextView text, std::string& out);

// What UTF-8 makes of a text: its size in bytes, and whether it can encode
// it at all (no surrogate, escaped bytes included, and nothing above
// U+10FFFF). Counted in branch-free blocks: a mission text runs to 16 Mi
// code points.
struct Utf8Size {
    std::uint64_t bytes = 0;
    bool encodable = true;
};
Utf8Size utf8_size(TextView text);

// Strict UTF-8 for texts that must be valid UTF-8 (member names and the like):
// refuses surrogates, escaped bytes included, and code points above U+10FFFF.
class EncodeError : public ValueError {
public:
    using ValueError::ValueError;
};
std::string to_utf8_strict(TextView text);

// UTF-8 in which every surrogate, escaped bytes included, keeps its
// three-byte form; unlike text_to_bytes, an escaped byte does not give back
// its raw byte. Never fails: for digests of names and for searching texts
// that may hold stray bytes.
std::string utf8_surrogatepass(TextView text);

// Decodes program-internal UTF-8 (messages, literals in the sources).
// Invalid sequences become escaped bytes, as for member data.
inline Text from_utf8(std::string_view s) { return text_from_bytes(s); }
// For display and messages: like text_to_bytes.
inline std::string to_utf8(TextView t) { return text_to_bytes(t); }
// The same, under the short name the edit modules use.
inline std::string u8(TextView t) { return to_utf8(t); }

// Decodes UTF-8 for showing it, never for carrying it back: U+FFFD in place
// of each maximal invalid subpart (a lead byte with the continuation bytes
// that could still have completed it, or one stray byte).
Text from_utf8_replacing(std::string_view bytes);

// ASCII-only conveniences for building texts from literals.
Text from_ascii(std::string_view s);

// The bytes with A-Z made lower case and every other byte kept (header
// names, URL schemes and hosts, hexadecimal digests).
std::string lower_ascii(std::string_view s);

// The bytes without spaces, tabs, CRs and LFs at either end (header lines,
// proxy settings).
std::string_view trim_blanks(std::string_view bytes);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
int hex_digit_value(char c);

// Every "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays as it is.
std::string percent_decode(std::string_view bytes);

// The member of a closed set whose texts are listed in the order its members
// are declared (member i has texts[i]), or nothing for any other text.
template <typename E, std::size_t N>
constexpr std::optional<E> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace text
}  // namespace quorvane
