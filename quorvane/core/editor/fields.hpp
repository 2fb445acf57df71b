// Typed numeric fields of the mission table and the one rule for typed-in
// numbers, shared by every numeric form (mission details, weather, zones,
// routes).
//
// A form shows an existing number literal of the `mission` table as a
// `FieldSpec`, keyed by its `FieldPath`, and checks what the user typed with
// `_parse_value`. Values are exact decimals throughout; nothing here uses
// floating point. Refusals are `EditorError`s whose text starts with the
// field's label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {
class Editor;
}

namespace quorvane::fields {

// The keys from the root of the `mission` table to one value, each a text or
// an integer.
using FieldPath = std::vector<lua::LuaKey>;

// Whether a field takes whole numbers only.
enum class NumberKind { integer, number };

// "integer" or "number".
std::string_view to_text(NumberKind kind);

// One editable (or displayable) existing number literal.
struct FieldSpec {
    FieldPath path;
    // English label; it also leads every refusal about this field.
    std::string label;
    // The stored literal's exact decimal in the scientific-string form, so
    // its digits and exponent survive: 15.0 stays "15.0", 1e3 gives "1E+3".
    std::string value;
    NumberKind kind = NumberKind::number;
    // The inclusive application range.
    decimal::Decimal minimum;
    decimal::Decimal maximum;
    // English help text.
    std::string help;

    bool operator==(const FieldSpec&) const = default;
};

namespace detail {
// Ends the help text of every mission and route field.
inline constexpr std::string_view LIMIT_NOTE =
    "Application limit only; DCS and aircraft compatibility require validation.";
}  // namespace detail

// The path as refusals name it: ('weather', 'qnh'), ('start_time',).
std::string path_notation(const FieldPath& path);

// The spec of the number literal at `path` in the editor's current document,
// or nothing when the path is missing or holds another kind of value (or a
// literal so far out of range that it has no exact decimal). `help` is the
// field's own sentence; the FieldSpec's help is that sentence, a blank and
// detail::LIMIT_NOTE.
std::optional<FieldSpec> _spec(const editor::Editor& editor, const FieldPath& path, std::string label,
                               const decimal::Decimal& minimum, const decimal::Decimal& maximum, std::string_view help,
                               NumberKind kind = NumberKind::number);

// The exact decimal a typed text stands for under `spec`, keeping its written
// exponent. Refusals (EditorError), in this order:
//   "{label}: enter a finite decimal number" (more than 128 characters, or
//       not a plain decimal once trimmed of white space);
//   "{label}: use at most 6 decimal places and a bounded exponent" (the
//       power of ten of the last written digit outside -6 to 9);
//   "{label}: application range is {minimum} to {maximum}";
//   "{label}: enter a whole number" (kind "integer" only).
decimal::Decimal _parse_value(const FieldSpec& spec, TextView text);
// The same for a UTF-8 text.
decimal::Decimal _parse_value(const FieldSpec& spec, std::string_view utf8);

// Longest typed number, counted before trimming.
inline constexpr std::size_t MAX_INPUT_CHARS = 128;

// A form's own bounds and wording of the number-input rule: the largest
// written exponent, the refusal for a value outside the written-exponent
// bounds, and the unit written after the application range.
struct InputRule {
    std::int64_t max_written_exponent = 9;
    std::string_view precision_refusal = "use at most 6 decimal places and a bounded exponent";
    std::string_view range_unit;
};

// `_parse_value` under `rule`: the same grammar, checks and order, with the
// rule's exponent bound and texts.
decimal::Decimal _parse_value(const FieldSpec& spec, TextView text, const InputRule& rule);

}  // namespace quorvane::fields
