// Shared ground of the editor module: the refusal type, the editor's limits,
// which archive members are mission texts (and in which locale), and the
// small readers of parsed Lua values that every edit uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {

// The refusal of an operation on the open mission. A value error, like the
// Lua layer's parse errors, so one handler catches both. When it is raised,
// nothing has changed. Modules whose dialogs tell refusals apart give a
// fixed `code`; it is empty otherwise.
class EditorError : public quorvane::ValueError {
public:
    explicit EditorError(const std::string& message, std::string code_ = {})
        : ValueError(message), code(std::move(code_)) {}
    std::string code;
};

// ---------------------------------------------------------------------------
// Limits

// Largest group and unit ID; IDs are 1 to MAX_ID.
inline constexpr std::int64_t MAX_ID = 2147483647;
// Most undo steps retained.
inline constexpr std::size_t MAX_HISTORY_STEPS = 100;
// Undo budget in bytes (64 MiB).
inline constexpr std::uint64_t MAX_HISTORY_BYTES = 67108864;
// Labels of dropped undo steps retained.
inline constexpr std::size_t MAX_DROPPED_LABELS = 100;
namespace detail {

// Fixed charge of one undo step.
inline constexpr std::uint64_t STEP_OVERHEAD = 512;
// Fixed charge of each changed member in a step.
inline constexpr std::uint64_t MEMBER_OVERHEAD = 256;
// Code points compared per block when a change is measured.
inline constexpr std::size_t DELTA_BLOCK = 4096;
// Code points hashed per piece by the state digest: their bytes go through
// one buffer, small enough (64 KiB for an ASCII text) to fit in memory the
// heap already holds free, so that the digest of a save does not grow it.
inline constexpr std::size_t DIGEST_CHUNK = 65536;
// Most places where the saved mission text is kept as differing from the
// current one; past that `dirty` compares the two texts whole.
inline constexpr std::size_t MAX_SAVED_SPANS = 16384;
// Most code points `dirty` compares where the saved and the current mission
// text are of one length but a stretch between two changed places stands
// shifted and repeats itself; past that it compares the two texts whole.
inline constexpr std::size_t SAVED_COMPARISON = 65536;

// Group categories, in scan order.
inline constexpr std::array<std::string_view, 5> CATEGORIES = {"plane", "helicopter", "vehicle", "ship", "static"};
// Root names of the editable text members besides `mission`.
inline constexpr std::array<std::string_view, 2> TEXT_ROOTS = {"dictionary", "mapResource"};

}  // namespace detail

// ---------------------------------------------------------------------------
// Member names

// The name of a locale folder: 1 to 32 characters, an ASCII letter or digit
// followed by ASCII letters, digits, underscores or hyphens. The pattern is
// given for display and for callers that need it as a regular expression;
// `matches_locale` is the matcher.
inline constexpr std::string_view LOCALE_PATTERN = "[A-Za-z0-9][A-Za-z0-9_-]{0,31}";
bool matches_locale(std::string_view name);
bool matches_locale(TextView name);

// The Lua root name that a textual member assigns: "mission" for `mission`,
// "dictionary" or "mapResource" at the archive root or as the third part of
// `l10n/{locale}/{name}`; no value for every other member name.
std::optional<std::string_view> member_root_name(std::string_view name);
std::optional<std::string_view> member_root_name(TextView name);

// The locale of a member `l10n/{locale}/{anything}`, else no value.
std::optional<std::string> member_locale(std::string_view name);
std::optional<Text> member_locale(TextView name);

// ---------------------------------------------------------------------------
// Value readers

// A scalar value of a parsed node: a text, an integer (any size), a
// non-integral double or a boolean.
using Value = std::variant<Text, mpz_class, double, bool>;

// The value of a number node that is integral (a zero fraction counts) and
// lies from 1 to MAX_ID; else no value.
std::optional<std::int64_t> _integer(const lua::Node* node);

// The table stored under `key` when `node` is a table and that value is a
// table; else nullptr.
const lua::LuaTable* _table(const lua::Node* node, const lua::LuaKey& key);
const lua::LuaTable* _table(const lua::Node* node, TextView key);
inline const lua::LuaTable* _table(const lua::Node* node, const char32_t* key) {
    return _table(node, TextView(key));
}
inline const lua::LuaTable* _table(const lua::Node* node, const Text& key) { return _table(node, TextView(key)); }

// The value stored under `key` when `table` is a table that holds the key
// with a value other than nil; else nullptr.
inline const lua::Node* present_value(const lua::LuaTable* table, TextView key) {
    const lua::Node* value = table != nullptr ? table->value(key) : nullptr;
    return value != nullptr && !value->is_nil() ? value : nullptr;
}

// The text stored under `key` when `node` is a table and that value is a
// string; else no value.
std::optional<Text> string_value(const lua::Node* node, TextView key);

// An exact decimal from a number or a text: the value's text (a double in its
// shortest round-trip form), trimmed of white space, at most 128 characters,
// of the plain decimal grammar (optional sign, digits with an optional point
// and fraction or a point and digits, optional exponent). Read exactly.
// Refusal: EditorError "{label}: enter a finite decimal number" (booleans
// included).
decimal::Decimal _number(const Value& value, std::string_view label);
// The same for a UTF-8 text.
decimal::Decimal _number(std::string_view utf8, std::string_view label);

// A key as the reference and safety scans compare it: case-folded, then only
// the letters a-z and the digits 0-9 kept ("Link_Unit" and "linkUnit" both
// give "linkunit"). A key that is not a text gives the empty text.
std::string key_letters(TextView key);
std::string key_letters(const lua::KeyRef& key);

}  // namespace quorvane::editor
