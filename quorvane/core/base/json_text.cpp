/*
 * Writes strings as ASCII-only JSON literals and reads JSON text under a nesting limit. Both
 * writers append to the caller's buffer, the narrow one by widening its input for the other. The
 * reader runs a bracket count first, parses only what passes, and reports a refusal in its result.
 */
#include "quorvane/core/base/json_text.hpp"

#include <cstdint>
#include <utility>

namespace quorvane::json_text {

void append_string(std::string& out, TextView text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto escape = [&](std::uint32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 0xF]);
    };
    out.push_back('"');
    for (const char32_t c : text) {
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    escape(c);
                } else if (c < 0x80) {
                    out.push_back(static_cast<char>(c));
                } else if (c < 0x10000) {
                    escape(c);
                } else {
                    const std::uint32_t v = c - 0x10000;
                    escape(0xD800 + (v >> 10));
                    escape(0xDC00 + (v & 0x3FF));
                }
        }
    }
    out.push_back('"');
}

// Each char becomes one code point with no UTF-8 decoding, so the input must be ASCII.
void append_string(std::string& out, std::string_view ascii) {
    append_string(out, Text(ascii.begin(), ascii.end()));
}

Read parse_bounded(std::string_view utf8) {
    // One pass over the text finds the deepest nesting outside strings, so a
    // hostile file is refused before the parser builds anything.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Exactly MAX_DEPTH levels pass; only this refusal sets the third field to true.
            if (++depth > MAX_DEPTH) {
                return {std::nullopt, "JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels", true};
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard keeps a stray closer from wrapping the unsigned depth; the parser rejects
            // such text later.
            --depth;
        }
    }
    // With exceptions off, a syntax error yields a discarded value.
    nlohmann::json value = nlohmann::json::parse(utf8, nullptr, false);
    if (value.is_discarded()) return {std::nullopt, "not JSON"};
    return {std::move(value), {}};
}

}  // namespace quorvane::json_text
