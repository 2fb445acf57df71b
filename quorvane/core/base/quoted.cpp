/*
 * Turns texts, numbers and key paths into the quoted notation used in messages. quote_text picks
 * the enclosing quote before it writes anything, builds the escaped form as code points and
 * encodes it to UTF-8 last; tuple_notation passes each key, by its variant alternative, to the
 * quoting function for it and joins the results. The functions share no state and need no order of
 * calls.
 */
#include "quorvane/core/base/quoted.hpp"

#include <cstdio>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::quoted {

std::string quote_text(TextView t) {
    const bool has_single = t.find(U'\'') != TextView::npos;
    const bool has_double = t.find(U'"') != TextView::npos;
    // A text with both kinds of quote keeps the single quote outside, so only its single quotes
    // get a backslash; its double quotes stay bare.
    const char32_t q = (has_single && !has_double) ? U'"' : U'\'';
    Text out;
    out.reserve(t.size() + 2);
    out.push_back(q);
    char buf[16];
    for (char32_t c : t) {
        if (c == U'\\') {
            out += U"\\\\";
        } else if (c == q) {
            out.push_back(U'\\');
            out.push_back(c);
        } else if (c == U'\t') {
            out += U"\\t";
        } else if (c == U'\n') {
            out += U"\\n";
        } else if (c == U'\r') {
            out += U"\\r";
        } else if (!unicode::is_printable(c)) {
            const unsigned long v = c;
            if (v <= 0xFF) {
                std::snprintf(buf, sizeof buf, "\\x%02lx", v);
            } else if (v <= 0xFFFF) {
                std::snprintf(buf, sizeof buf, "\\u%04lx", v);
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08lx", v);
            }
            out += text::from_ascii(buf);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(q);
    // Escaped bytes and surrogates were written as \u escapes above, so the
    // result holds only encodable code points.
    return text::to_utf8(out);
}

std::string quote_integer(const mpz_class& value) { return value.get_str(10); }

std::string quote_double(double value) { return floats::shortest(value); }

std::string tuple_notation(std::span<const PathKey> path) {
    std::string out = "(";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += ", ";
        const auto& key = path[i];
        if (const auto* t = std::get_if<Text>(&key)) {
            out += quote_text(*t);
        } else if (const auto* z = std::get_if<mpz_class>(&key)) {
            out += quote_integer(*z);
        } else {
            out += quote_double(std::get<double>(key));
        }
    }
    if (path.size() == 1) out += ",";
    out += ")";
    return out;
}

}  // namespace quorvane::quoted
