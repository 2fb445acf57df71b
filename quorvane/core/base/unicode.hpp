// Unicode services over ICU: case folding, lower-casing and character classes.
#pragma once

#include <cstdint>

#include "quorvane/core/base/text.hpp"

namespace quorvane::unicode {

// Full case folding (the default folding, with the one-to-many mappings):
// "Straße" folds to "strasse". Escaped bytes and other surrogates pass through.
Text case_fold(TextView text);

// Simple (one-to-one) lower-casing of one code point, and of a text.
char32_t simple_lower(char32_t c);
Text simple_lower(TextView text);

// The two-letter general category of a code point, such as "Lu", "Cc", "Zs".
const char* general_category(char32_t c);

// Printable: not a control or format character, not a line or paragraph
// separator, not a space other than U+0020, not a surrogate, private-use or
// unassigned code point.
bool is_printable(char32_t c);

// White space in the Unicode sense (the White_Space property).
bool is_space(char32_t c);

// The text without white space (`is_space`) at either end: the one trim of
// every typed input.
TextView strip(TextView text);

// True for a text of white space only (or no characters at all).
inline bool is_blank(TextView text) { return strip(text).empty(); }

}  // namespace quorvane::unicode
