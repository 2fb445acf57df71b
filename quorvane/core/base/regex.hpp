// Regular expressions over text (code points), compiled once.
//
// Patterns are PCRE2 with UTF and UCP, so \w, \d and \s are Unicode-aware;
// subjects may hold escaped bytes (lone surrogates), which match no literal.
// A pattern that does not compile is refused with a ValueError that names the
// pattern and PCRE2's reason. Matching never throws on its own texts; a match
// that exceeds PCRE2's match limit counts as no match.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/base/text.hpp"

namespace quorvane::regex {

class Regex {
public:
    // `pattern` is UTF-8.
    explicit Regex(std::string_view pattern);

    // A match anywhere in `subject` (a leading ^ tests its beginning).
    bool search(TextView subject) const;
    // A match of the whole of `subject`; never one of a subject that holds
    // an escaped byte or any other code point that is not a character.
    bool full_match(TextView subject) const;
    // A match that starts at the subject's first character (a $ in the
    // pattern decides whether it must reach the end): every named group
    // that took part in it, by name; nothing without a match, and nothing
    // for a subject that holds a code point that is not a character.
    std::optional<std::map<std::string, Text>> match_start(TextView subject) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quorvane::regex
