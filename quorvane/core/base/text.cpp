/*
 * Converts between bytes and code points and offers small helpers for ASCII bytes. The main codec
 * hands its loops to the detail functions and keeps stray bytes as escaped bytes, so text survives
 * a round trip; the other converters differ in what they do with such code points: keep a
 * three-byte form, throw, or show U+FFFD. No function keeps state between calls.
 */
#include "quorvane/core/base/text.hpp"

#include "quorvane/core/base/text_internal.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane::text {

Text text_from_bytes(std::string_view bytes) {
    // Sized once and written through a pointer: member texts run to 16 MiB and
    // are mostly ASCII, so the per-character cost decides open and commit times.
    Text out(bytes.size(), U'\0');
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const char32_t* end = detail::decode_utf8(p, bytes.size(), out.data());
    // Decoding yields at most one code point per byte, so the buffer sized by bytes is large
    // enough and is cut here to what was written.
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

void text_to_bytes(TextView t, std::string& out) { detail::encode_bytes(t.data(), t.size(), out); }

std::string utf8_surrogatepass(TextView t) {
    std::string out;
    out.reserve(t.size());
    for (char32_t c : t) {
        // append_bytes would turn an escaped byte back into its single raw byte, so its three
        // bytes are written by hand: U+DC80 becomes ED B2 80. Other surrogates already get this
        // form from append_bytes.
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

Utf8Size utf8_size(TextView text) { return detail::utf8_size_of(text.data(), text.size()); }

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
    // Reading through unsigned char keeps a byte above 0x7F at its own value; a signed char would
    // be extended into a huge code point.
    for (unsigned char c : s) out.push_back(c);
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_blanks(std::string_view bytes) {
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    // A byte that is not blank exists by now, so the second search cannot fail. The result is a
    // view into the caller's bytes and lives no longer than they do.
    return bytes.substr(first, bytes.find_last_not_of(" \t\r\n") - first + 1);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Both digits must lie inside the input, so a final "%4" is copied as it stands.
        if (bytes[i] == '%' && i + 2 < bytes.size()) {
            const int high = hex_digit_value(bytes[i + 1]);
            const int low = hex_digit_value(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes the whole escape, and the decoded
                // byte is not read again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(bytes[i]);
    }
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
        // The range allowed for the second byte. The lead bytes E0 and F0 raise its lower end to
        // exclude overlong forms; ED and F4 reduce its upper end to exclude surrogates and values
        // above U+10FFFF.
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
            // Only the first continuation byte has the narrowed range; later ones may be anything
            // from 0x80 to 0xBF.
            const unsigned char lo = got == 0 ? low : 0x80;
            const unsigned char hi = got == 0 ? high : 0xBF;
            if (b < lo || b > hi) break;
            cp = (cp << 6) | (b & 0x3F);
            ++j;
            ++got;
        }
        // A maximal valid prefix that stops short is one replacement.
        out.push_back(got == need ? cp : 0xFFFD);
        // The byte that broke the sequence was not consumed and is read next as a possible lead:
        // E2 82 41 gives U+FFFD and "A", while ED A0 80 gives three U+FFFD, as A0 cannot follow
        // ED.
        i = j;
    }
    return out;
}

}  // namespace quorvane::text
