// The quoted form in which refusals name values, and the tuple notation of
// key paths, such as ('weather', 'qnh').
#pragma once

#include <gmpxx.h>

#include <span>
#include <string>
#include <variant>

#include "quorvane/core/base/text.hpp"

namespace quorvane::quoted {

// A text between single quotes, or between double quotes when it holds a
// single quote and no double quote. Inside, a backslash is doubled, the
// enclosing quote is escaped, tab, LF and CR are \t, \n and \r, and every
// other character that is not printable is \xHH, \uHHHH or \UHHHHHHHH (the
// shortest that holds it, lower-case hex). The result is UTF-8.
std::string quote_text(TextView text);
inline std::string quote_text(std::string_view utf8) { return quote_text(text::from_utf8(utf8)); }

// Numbers in the quoted form: integers in decimal, doubles in their shortest
// round-trip form.
std::string quote_integer(const mpz_class& value);
std::string quote_double(double value);

// One key of a path: a text or an integer (doubles for the rare
// non-integral table key).
using PathKey = std::variant<Text, mpz_class, double>;

// ('weather', 'qnh'), ('start_time',), (): text keys in the quoted form,
// integer keys in decimal, a comma after a lone key.
std::string tuple_notation(std::span<const PathKey> path);

}  // namespace quorvane::quoted
