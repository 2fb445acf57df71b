/*
 * Looks up dialog texts, fills their placeholders, and shortens or classifies messages. Both
 * lookup_text forms go through find_text, which reports a missing key as an empty optional, and
 * then through filled, which turns that into a ValueError and calls fill_text only when there are
 * parameters.
 */
#include "quorvane/core/models/form_dialog_model.hpp"

#include "quorvane/core/base/text.hpp"

namespace quorvane::form_dialog {

std::size_t language_index(std::string_view language) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
        if (LANGUAGES[i] == language) return i;
    throw ValueError("language must be one of ('ja', 'en')");
}

std::optional<std::string_view> find_text(const TextTable& table, std::string_view key, std::string_view language) {
    // The language is checked before the key, so a bad language throws even when the key is
    // missing too.
    const std::size_t index = language_index(language);
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second[index];
}

std::optional<std::string_view> find_text(const JaTable& table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

namespace {

std::string filled(std::optional<std::string_view> source, std::string_view key, const TextParams& params) {
    if (!source) throw ValueError("unknown text key: " + std::string(key));
    // Without parameters, doubled braces stay doubled, because only fill_text reduces them.
    if (params.empty()) return std::string(*source);
    return fill_text(*source, params);
}

}  // namespace

std::string lookup_text(const TextTable& table, std::string_view key, std::string_view language,
                        const TextParams& params) {
    return filled(find_text(table, key, language), key, params);
}

std::string lookup_text(const JaTable& table, std::string_view key, const TextParams& params) {
    return filled(find_text(table, key), key, params);
}

std::string fill_text(std::string_view pattern, const TextParams& params) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Doubled braces are tested before placeholders, from left to right: with n = "3",
        // "{{{n}}}" becomes "{3}". A single "}" outside a placeholder is copied as it is.
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        const std::size_t close = pattern.find('}', i + 1);
        if (close == std::string_view::npos)
            throw ValueError("unclosed text placeholder in " + std::string(pattern));
        const std::string_view name = pattern.substr(i + 1, close - i - 1);
        const auto value = params.find(name);
        if (value == params.end()) throw ValueError("missing text parameter: " + std::string(name));
        // The value is appended without being scanned again, so braces inside a parameter stay
        // literal.
        out += value->second;
        i = close;
    }
    return out;
}

// The limit counts code points, not bytes, so a cut never splits a character. With limit 4,
// "abcdef" becomes "abc…"; limit 0 gives an empty text.
std::string _bounded(std::string_view value, std::size_t limit) {
    Text text = text::from_utf8(value);
    for (char32_t& c : text)
        if (c == U'\r' || c == U'\n') c = U' ';
    if (text.size() > limit) {
        text.resize(limit == 0 ? 0 : limit - 1);
        if (limit > 0) text.push_back(U'\u2026');
    }
    return text::to_utf8(text);
}

std::optional<std::string> classify_refusal(std::string_view detail, const std::vector<RefusalPattern>& patterns) {
    const Text message = text::from_utf8(detail);
    // The candidates are views into `message`, which must outlive the loop.
    TextView candidate = message;
    while (true) {
        // All rows are tried on one candidate before the text is shortened, so a late row that
        // hits the whole message wins over an early row that would hit only its tail.
        for (const RefusalPattern& row : patterns)
            if (row.pattern.search(candidate)) return row.key;
        const std::size_t separator = candidate.find(U": ");
        if (separator == TextView::npos) return std::nullopt;
        // Each round drops at least the two separator characters, so the loop ends. "a: b: c" is
        // tried as itself, then "b: c", then "c".
        candidate = candidate.substr(separator + 2);
    }
}

}  // namespace quorvane::form_dialog
