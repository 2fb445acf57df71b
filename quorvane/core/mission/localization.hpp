// Briefing texts per locale and the read-only list of a locale's map
// resources.
//
// The `mission` root holds five briefing fields (the situation text, the
// blue, red and neutral tasks and the title `sortie`). Each is a direct
// string or a dictionary key, a string beginning with DICT_PREFIX that names
// an entry of `l10n/{locale}/dictionary`. `describe_localization` resolves
// the five for one locale with their actual storage; `apply_briefing` edits a
// batch of them as one history step by replacing only the string literals
// concerned; `describe_resources` lists `l10n/{locale}/mapResource`.
//
// Nothing is invented: a missing field, locale, dictionary or key stays
// missing, and every field that cannot be edited safely is read-only with a
// fixed reason. Unselected locales, every other dictionary entry, the
// map resources and every attachment are never touched. Refusals are
// EditorError; a refused batch changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::localization {

// A string value that begins with it is a dictionary reference.
inline constexpr std::string_view DICT_PREFIX = "DictKey_";
inline constexpr std::u32string_view DICT_PREFIX_TEXT = U"DictKey_";
// Longest text, in code points, of a multi-line field and of the title.
inline constexpr std::size_t MAX_BRIEFING_CHARS = 20000;
inline constexpr std::size_t MAX_TITLE_CHARS = 200;

// The field ids in the briefing tab's order.
inline constexpr std::array<std::string_view, 5> BRIEFING_FIELDS = {
    "descriptionText", "descriptionBlueTask", "descriptionRedTask", "descriptionNeutralsTask", "sortie"};

// Where a field's text is stored.
enum class FieldSource { direct, dictionary, missing, unsupported };
// "direct", "dictionary", "missing" or "unsupported".
std::string_view to_text(FieldSource source);

// One briefing field resolved for one locale.
struct BriefingField {
    std::string field;  // one of BRIEFING_FIELDS
    std::string label;
    std::string locale;
    FieldSource source = FieldSource::missing;
    // The member whose string changes when the field is edited.
    std::optional<Text> member;
    // The key path inside that member: the field id in `mission`, or the
    // dictionary key in the dictionary.
    std::vector<lua::LuaKey> path;
    std::optional<Text> key;    // the dictionary key
    std::optional<Text> value;  // the current text, when it can be resolved
    std::string read_only_reason;  // empty when editable
    bool multiline = false;
    std::size_t max_length = 0;

    bool editable() const { return read_only_reason.empty(); }
    bool operator==(const BriefingField&) const = default;
};

// One row of a locale's `mapResource`.
struct ResourceEntry {
    std::string locale;
    // The entry key; a key that is not a string is written as its number text.
    Text key;
    std::optional<Text> file_name;  // the stored string
    // `l10n/{locale}/{file_name}` when that attachment is present.
    std::optional<Text> member;
    bool present = false;
    std::string note;  // empty, or why it is not present

    bool operator==(const ResourceEntry&) const = default;
};

// A batch of new texts keyed by field id, in the batch's order.
using BriefingChanges = std::vector<std::pair<std::string, Text>>;

// The locales that have a dictionary member: "DEFAULT" first, the rest in
// ascending code-point order.
std::vector<std::string> available_locales(const editor::Editor& editor);

// The five fields in BRIEFING_FIELDS order, read from the current texts.
// Refuses only an invalid locale. What a locale reads is kept per revision
// in the editor (a changed state never meets an older read), so that the
// window's edit job can read it on its worker and the refresh after the
// edit finds it. Safe to call from several threads at once while nobody
// changes the editor.
std::vector<BriefingField> describe_localization(const editor::Editor& editor, std::string_view locale = "DEFAULT");

namespace detail {
// How many times the calling thread has read the fields of a state (not
// found kept) in this process (the tests' check).
std::uint64_t localization_reads_on_this_thread();
}  // namespace detail

// Applies the batch as one history step labelled
// "Edit briefing ({locale}): {count} field(s)"; true when a step was
// recorded, false when nothing changed. A field id given twice keeps its
// first place and its last text. Refusals (EditorError), first one wins:
//   "Locale must be a plain directory name such as DEFAULT or JP";
//   "Unknown briefing field: '{field}'";
//   "{label}: {read_only_reason}" for a read-only field;
//   the text checks of `_validate_text`.
// A text equal to the current value is skipped without further checks.
bool apply_briefing(editor::Editor& editor, const BriefingChanges& changes, std::string_view locale = "DEFAULT");

// The rows of `l10n/{locale}/mapResource` in entry order, or nothing when
// the locale has no such member. Refuses an invalid locale, and a member that
// does not parse with "{member}: not a parseable mapResource table: {error}".
std::optional<std::vector<ResourceEntry>> describe_resources(const editor::Editor& editor,
                                                             std::string_view locale = "DEFAULT");

// ---------------------------------------------------------------------------
// Names shown for dictionary keys

// Old missions name groups by a dictionary key ("DictKey_GroupName_…") and
// keep the name the user gave in the DEFAULT dictionary. The texts of those
// of `names` that are keys, by key: what the group list, its search and the
// route edit's history label show. Nothing is read when no name is a key; a
// missing or unreadable dictionary, a key without an entry and an entry that
// is not plain text (not a string, or itself a key) give no text for the key.
std::map<Text, Text> shown_key_texts(const editor::Editor& editor, const std::vector<Text>& names);
// One name as shown: its dictionary text, else the name itself.
Text shown_name(const editor::Editor& editor, const Text& name);

// ---------------------------------------------------------------------------
// Shared with the trigger message texts

// The locale, or the refusal "Locale must be a plain directory name such as
// DEFAULT or JP".
std::string _check_locale(std::string_view locale);

// A locale's dictionary: its member name and either its parsed current text
// or the reason why it cannot be read.
struct Dictionary {
    Text member;
    std::shared_ptr<const lua::LuaDocument> document;
    std::string reason;  // empty when `document` is set
};
Dictionary _dictionary(const editor::Editor& editor, std::string_view locale);

// How often each string value beginning with DICT_PREFIX occurs as a value
// anywhere in the table (keys are not counted).
std::map<Text, std::size_t> _reference_counts(const lua::LuaTable& root);

// The candidate text, or a refusal (EditorError) that begins with the
// field's label and ": ": "enter text" is ruled out by the type; then
// "at most {max_length} characters", "text contains invalid surrogate
// characters", "control characters are not permitted" with
// " (newline and tab are allowed)" or " (single line)", and
// "text must not begin with DictKey_; {where} stays plain text and references
// are never created or retargeted here".
Text _validate_text(const BriefingField& field, TextView text);

}  // namespace quorvane::localization
