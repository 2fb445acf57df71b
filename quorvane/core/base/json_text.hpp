// The JSON texts the program writes and reads for its own files: one string
// writer that gives pure ASCII (so a file's bytes never depend on how a
// reader guesses its encoding) and one reader that bounds the nesting before
// it parses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/text.hpp"

namespace quorvane::json_text {

// Appends `text` as a JSON string: `"` and `\` escaped, the usual short
// escapes for \b \f \n \r \t, other controls and every character beyond
// ASCII as lower-case \uXXXX (a surrogate pair beyond U+FFFF). DEL stays as
// it is. A lone surrogate (an escaped byte among them) is written as its own
// escape, which a strict reader refuses: callers that read back keep such
// texts out.
void append_string(std::string& out, TextView text);
void append_string(std::string& out, std::string_view ascii);

// The deepest JSON nesting any reader here accepts; deeper documents are
// refused before they are parsed.
inline constexpr std::size_t MAX_DEPTH = 64;

struct Read {
    std::optional<nlohmann::json> value;
    std::string reason;  // "not JSON" or the depth refusal when no value
    bool too_deep = false;  // no value because of the nesting bound
};

// Parses JSON text (already UTF-8) with the nesting bound. Never throws on
// bad input.
Read parse_bounded(std::string_view utf8);

}  // namespace quorvane::json_text
