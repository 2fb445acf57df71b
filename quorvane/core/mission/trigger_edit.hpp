// Message texts of the trigger actions. A message action keeps a dictionary key in its `text`
// field and the generated `trig` string looks that key up, so replacing the
// key's entry in `l10n/{locale}/dictionary` changes the message while the
// rules and the generated strings stay as they are.
// `describe_trigger_texts` lists every message action with its texts and
// says whether it may be edited; `apply_trigger_texts` replaces the entries
// of a batch of keys in one locale's dictionary as one history step. An edit
// is offered only when nothing else can see the change: the key is used by
// that one action and by nothing else in the mission, another member, any
// dictionary or a second time in the generated strings, and no text looks
// keys up in a way that cannot be read. What cannot be read refuses the edit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::trigger_edit {

// The refusal codes of the message-text edits and their English texts.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> REASONS = {{
    {"trigger_shape", "the trigger shape is not read the way the ME reads it"},
    {"not_message_key", "the text is stored directly, not as a dictionary key"},
    {"loader_rewrites", "the ME loader rewrites this dictionary field on load"},
    {"script", "a script-bearing predicate or script body uses this key"},
    {"locale_missing", "the locale has no readable dictionary member"},
    {"locale_unreadable", "a dictionary cannot be read, so its references cannot be counted"},
    {"key_missing", "the dictionary has no entry for this key; keys are never created"},
    {"entry_not_string", "the dictionary entry is not a string"},
    {"chained", "the dictionary entry is a reference, not plain text"},
    {"shared_mission", "another mission string uses this key"},
    {"shared_member", "another archive member uses this key"},
    {"shared_dictionary", "another dictionary entry refers to this key"},
    {"shared_compiled", "the compiled trig text refers to this key more than once"},
    {"text_not_plain", "the current text is not plain text"},
    {"text_invalid", "the new text is not valid plain text"},
    {"stale", "the dictionary changed after this plan was made; reopen it"},
    {"unknown_key", "no message action uses this key"},
}};

// The English text of a code, or the empty text for a code not in REASONS.
std::string_view reason_text(std::string_view code);

// A refused message-text edit. Its message is the one given, else the code's
// text, else the code itself.
class TextEditError : public editor::EditorError {
public:
    explicit TextEditError(const std::string& code_, const std::string& message = {});
};

// One message action of a trigger.
struct TriggerText {
    std::int64_t rule_index = 0;    // the trigger's integer key
    std::int64_t action_index = 0;  // the action's position, from 1
    Text predicate;
    // The dictionary key the action compiles; empty when it is not a string.
    Text key;
    std::string locale;  // the requested locale
    // The requested locale's text; absent when there is no string entry or
    // the entry is itself a reference.
    std::optional<Text> text;
    // Every locale with a dictionary member, in `available_locales` order,
    // with its entry's text (a reference entry as it stands).
    std::vector<std::pair<std::string, std::optional<Text>>> locale_texts;
    bool editable = false;
    std::string reason_code;  // empty when editable
    std::string reason;       // the code's text, or empty
    // The requested locale's dictionary text the record was built from,
    // shared by every record of one description; null when that locale has
    // no dictionary member. Pass it back as the stale guard of an apply.
    std::shared_ptr<const CompactText> dictionary_text;

    bool operator==(const TriggerText& other) const;
};

// New texts keyed by dictionary key, in the batch's order.
using TextChanges = std::vector<std::pair<Text, Text>>;

// Every message action in trigger order and, within a trigger, action order.
// `triggers` is the set the caller already read (else it is read here).
// Read-only. Refuses an invalid locale (EditorError), and a requested
// dictionary that exists but is not text (the EditorError of `member_text`).
std::vector<TriggerText> describe_trigger_texts(const editor::Editor& editor, std::string_view locale = "DEFAULT",
                                                const triggers::TriggerSet* triggers = nullptr);

// Replaces the entries of the batch's keys in `l10n/{locale}/dictionary` as
// one history step labelled "Edit message text ({locale}): {count} text(s)".
// `expected_text` is the dictionary text the plan was read from (a record's
// `dictionary_text`). True when a step was recorded, false when nothing
// changed. A key given twice keeps its first place and its last text.
// Refuses an invalid locale (EditorError), everything else with
// TextEditError, in this order: `locale_missing`; `locale_unreadable` for a
// dictionary that is not text; `stale`; `locale_unreadable` for one that
// does not parse; then per key `unknown_key`, `shared_mission`, the record's
// own code, `text_invalid`, `key_missing`. A refusal changes nothing.
bool apply_trigger_texts(editor::Editor& editor, const TextChanges& changes, std::string_view locale,
                         std::optional<TextRef> expected_text);
bool apply_trigger_texts(editor::Editor& editor, const TextChanges& changes, std::string_view locale,
                         const std::shared_ptr<const CompactText>& expected_text);

namespace detail {
// The message actions: the actions whose SCHEMA entry has a dictionary field
// keyed `text`, by name.
const std::set<Text, std::less<>>& message_actions();

// True when every use of `getValueDictByKey` in the text is a plain lookup
// of one literal key: the whole word, optional blanks, then `(` with one
// quoted or long-bracket literal between optional blanks and `)`, or a bare
// quoted literal. Quoted literals hold no backslash and no line break.
bool _plain_lookups(TextView text);
bool _plain_lookups(std::string_view bytes);
}  // namespace detail

}  // namespace quorvane::trigger_edit
