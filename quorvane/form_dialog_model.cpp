/*
 * Helpers for form dialogs: looking up a language, shortening text for display and matching a
 * refusal's text to a key.
 */
#include "quorvane/form_dialog_model.hpp"

#include "quorvane/text.hpp"

namespace quorvane::form_dialog {

std::size_t language_index(std::string_view language) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
        if (LANGUAGES[i] == language) return i;
    throw ValueError("language must be one of ('ja', 'en')");
}

// The limit counts code points and includes the ellipsis: "abcdefg" with limit 5 gives "abcd…",
// and limit 0 gives an empty string.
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

// For "a: b: c" the patterns see "a: b: c", then "b: c", then "c", so the longest tail wins over
// row order.
std::optional<std::string> classify_refusal(std::string_view detail, const std::vector<RefusalPattern>& patterns) {
    const Text message = text::from_utf8(detail);
    TextView candidate = message;
    while (true) {
        for (const RefusalPattern& row : patterns)
            if (row.pattern.search(candidate)) return row.key;
        const std::size_t separator = candidate.find(U": ");
        if (separator == TextView::npos) return std::nullopt;
        candidate = candidate.substr(separator + 2);
    }
}

}  // namespace quorvane::form_dialog
