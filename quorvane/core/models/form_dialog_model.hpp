// What the modal form dialogs share without Qt: their outcome record, the
// language check and lookup of their text tables, the field and rule code of
// their form errors, the one-line cut of a message and the
// reading of an English refusal through an ordered pattern table.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <map>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/regex.hpp"

namespace quorvane::form_dialog {

// What opening a form dialog gave the window. `applied` is true when the
// dialog's request ran and returned, even when its result is empty, so a
// success is never taken for a cancel; it stays false after a plain cancel.
struct DialogOutcome {
    bool applied = false;
    std::any result;
};

// The languages of the dialogs' text tables; a language's position selects
// the element of every (Japanese, English) text pair.
inline constexpr std::array<std::string_view, 2> LANGUAGES = {"ja", "en"};

// The position of `language` in LANGUAGES; refuses any other language with
// ValueError "language must be one of ('ja', 'en')".
std::size_t language_index(std::string_view language);

// A dialog module's text table: dotted message key to its (Japanese,
// English) pair.
using TextPair = std::array<std::string_view, 2>;
using TextTable = std::map<std::string_view, TextPair>;
using TextParams = std::map<std::string, std::string, std::less<>>;

// The key's text in the language. Named placeholders ("{reason}") are filled
// (as fill_text does) only when at least one parameter is given; a text
// looked up without parameters is returned as it stands. Refuses a language
// outside LANGUAGES (as language_index does) and an unknown key ("unknown
// text key: …") with a ValueError.
std::string lookup_text(const TextTable& table, std::string_view key, std::string_view language,
                        const TextParams& params = {});

// The common part of a form model's field error: the field and the rule that
// failed, and a diagnostic text "field: code" (what the user sees is the
// owning model's `message`, read from that model's own table). `Field` is
// the model's field key; `Code` its rule code.
template <class Field, class Code = std::string>
class FieldError : public ValueError {
  public:
    const Field& field() const { return field_; }
    const Code& code() const { return code_; }

  protected:
    // `field_text` and `code_text` spell the field and the code in the
    // diagnostic text.
    FieldError(const Field& field, const Code& code, std::string_view field_text, std::string_view code_text)
        : ValueError(std::string(field_text) + ": " + std::string(code_text)), field_(field), code_(code) {}

  private:
    Field field_;
    Code code_;
};

// A table of Japanese texts only: key to text.
using JaTable = std::map<std::string_view, std::string_view>;

// The key's text in the language (or of a Japanese-only table), or none when
// the table lacks the key; the language is checked as language_index does.
std::optional<std::string_view> find_text(const TextTable& table, std::string_view key, std::string_view language);
std::optional<std::string_view> find_text(const JaTable& table, std::string_view key);

// As the lookup above, for a Japanese-only table.
std::string lookup_text(const JaTable& table, std::string_view key, const TextParams& params = {});

// The pattern with each named placeholder ("{reason}") replaced by its
// parameter; "{{" and "}}" stand for single braces. Refuses a placeholder
// without a parameter ("missing text parameter: …") and an unclosed one
// ("unclosed text placeholder in …") with a ValueError.
std::string fill_text(std::string_view pattern, const TextParams& params);

// `value` (UTF-8) on one line: every carriage return and line feed becomes a
// space; a text longer than `limit` characters keeps its first limit − 1
// characters followed by "…", so the result never exceeds `limit`.
std::string _bounded(std::string_view value, std::size_t limit = 1200);

// One row of a refusal table: a pattern searched anywhere in a candidate (a
// leading ^ tests the candidate's beginning) and the key it gives.
struct RefusalPattern {
    regex::Regex pattern;
    std::string key;
};

// Reads an English refusal: the candidates are the whole message, then the
// part after the first ": ", then after the next one, and so on; for each
// candidate in turn the patterns are tried in table order, and the first hit
// gives its key. No hit on any candidate gives nullopt.
std::optional<std::string> classify_refusal(std::string_view detail, const std::vector<RefusalPattern>& patterns);

}  // namespace quorvane::form_dialog
