// The read-only model behind the trigger tab's view: the mission's trigger
// list, the number of goals, the reference index of the trigger core, the
// message texts of the "DEFAULT" locale and the stored names of units,
// groups and zones, read once into an immutable `TriggerViewModel` whose rows
// and texts are what the view shows.
//
// Three rules hold throughout: the parameter values of a predicate outside
// the trigger schema are never shown, only their value class; a message
// action shows its current text in place of its dictionary key, and a
// referenced unit, group or zone ID shows its stored name beside it; while
// the reference index is incomplete the view warns that the reference list
// must not decide an ID rename or deletion.
//
// Trigger rows are formed at once; condition and action rows only when a
// trigger is shown (`predicates`), so a mission with many triggers opens
// quickly. Reference rows are filtered by namespace and capped. Texts are
// bilingual in the (Japanese, English) table shape of the form dialogs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::trigger_view {

using form_dialog::LANGUAGES;
using form_dialog::TextParams;
using trigger_edit::TriggerText;

// The most reference rows listed at once.
inline constexpr std::size_t MAX_REFERENCE_ROWS = 1000;
// The length of a displayed value, in characters.
inline constexpr std::size_t MAX_VALUE_CHARS = 80;

// ---------------------------------------------------------------------------
// Texts

// Message key to (Japanese, English).
const form_dialog::TextTable& TEXT();
// Reason code of the message-text edit to its reading (17 codes).
const form_dialog::TextTable& TEXT_REASONS();
// Call status to its label.
const form_dialog::TextTable& STATUS_LABELS();
// Reason code of a call, a trigger or the trigger list to its reading.
const form_dialog::TextTable& REASON_LABELS();
// Reference namespace to its label.
const form_dialog::TextTable& NAMESPACE_LABELS();
// Trigger kind to (Japanese short, Japanese long, English short, English long).
const std::map<std::string_view, std::array<std::string_view, 4>>& KIND_LABELS();
// Parameter key to its Japanese label.
const std::map<std::string_view, std::string_view>& PARAM_JA();

// The key's text in the language; named fields are filled only when at
// least one parameter is given. Refuses a language other than "ja" and "en"
// with ValueError "language must be one of ('ja', 'en')".
std::string text(std::string_view key, std::string_view language, const TextParams& params = {});

// `value` on one line (carriage returns and line feeds become spaces), cut
// to `limit` characters with "…" as its last one when longer.
std::string _bounded(std::string_view value, std::size_t limit = MAX_VALUE_CHARS);

// The display text of a stored value: "—" for no value, "true" or "false",
// else its text cut to MAX_VALUE_CHARS.
std::string display_text(const triggers::Value& value);

// ---------------------------------------------------------------------------
// Readings

std::string status_label(triggers::CallStatus status, std::string_view language);
// Empty for an empty code; "reason.eventlist" for a code starting with
// "eventlist_"; the REASON_LABELS reading; else "reason.other" with the code.
std::string reason_text(std::string_view code, std::string_view language);
// The reading of a message-text refusal code, else "reason.other".
std::string text_reason(std::string_view code, std::string_view language = "ja");
std::string namespace_label(std::string_view ns, std::string_view language);
// Empty while the index is complete, else "warning.incomplete".
std::string incomplete_warning(const triggers::ReferenceIndex& index, std::string_view language);
// The short (or, with full, the long) label of a trigger kind; a kind the
// table lacks as stored, and an empty one as "—".
std::string kind_label(std::string_view kind, std::string_view language, bool full = false);

// ID to stored name of "unit", "group" and "zone".
using NameMaps = std::map<std::string, std::map<std::int64_t, Text>, std::less<>>;

// Every parameter of a call as "key = value", value-free ("key: 値（str）")
// where the call is outside the schema or the parameter cannot be typed.
std::string params_text(const triggers::PredicateCall& call, std::string_view language = "ja");
// What a condition or action row shows: its parameters with labels, a
// message text in place of its key, a referenced ID with its stored name.
std::string detail_text(const triggers::PredicateCall& call, std::string_view language,
                        const TriggerText* record = nullptr, const NameMaps* names = nullptr);

// ---------------------------------------------------------------------------
// Rows

struct TriggerRow {
    std::int64_t index = 0;
    std::string kind;     // as stored, or empty
    std::string event;    // the stored event list, or its class in parentheses
    std::string comment;  // the stored comment text, or empty
    bool shape_ok = false;
    std::vector<std::string> issues;  // reason codes
    std::optional<std::size_t> rule_count;
    std::optional<std::size_t> action_count;
    bool operator==(const TriggerRow&) const = default;
};

struct PredicateRow {
    std::int64_t position = 0;
    std::string name;
    std::string status;
    std::string reason;
    std::string params;
    std::string detail;
    std::string note;
    bool operator==(const PredicateRow&) const = default;
};

struct ReferenceRow {
    std::string namespace_;
    std::string value;
    std::string where;
    std::string origin;
    bool script_bearing = false;
    bool operator==(const ReferenceRow&) const = default;
};

// (trigger key, slot or none, position or none) of a row identifier.
struct RulesTarget {
    std::int64_t key = 0;
    std::optional<std::string> slot;  // "rules" or "actions"
    std::optional<std::int64_t> position;
    bool operator==(const RulesTarget&) const = default;
};

// The target of a row identifier's parts ("trigger", key[, slot[, position]]).
std::optional<RulesTarget> rules_target(const std::vector<std::string>& parts);
// The same for a whole identifier, split at ":".
std::optional<RulesTarget> rules_target(std::string_view identifier);

// ---------------------------------------------------------------------------
// The model

class TriggerViewModel {
public:
    struct Data;
    explicit TriggerViewModel(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    bool present() const;
    std::optional<std::int64_t> version() const;
    const std::vector<TriggerRow>& triggers() const;
    std::size_t goal_count() const;
    const triggers::ReferenceIndex& references() const;
    // The notes on the whole list.
    const std::vector<std::string>& issues() const;
    const std::vector<Text>& unmodeled_predicates() const;
    const std::string& language() const;
    const std::vector<TriggerText>& texts() const;
    bool rules_editable() const;
    const NameMaps& names() const;

    bool complete() const { return references().complete(); }
    // The message-text record of an action, or nullptr.
    const TriggerText* text_record(std::int64_t rule_index, std::int64_t action_position) const;
    // The rows of a trigger's conditions ("rules") or actions (any other
    // slot), formed now; empty for a key the model does not hold.
    std::vector<PredicateRow> predicates(std::int64_t key, std::string_view slot) const;
    // The namespaces present among the references, ascending.
    std::vector<std::string> namespaces() const;
    // filter_references in the model's language.
    std::pair<std::vector<ReferenceRow>, std::size_t> reference_rows(
        const std::optional<std::string>& ns = std::nullopt, long limit = MAX_REFERENCE_ROWS) const;

private:
    std::shared_ptr<const Data> data_;
};

// The references in index order, of one namespace when given: rows for the
// first `limit` matches (a negative limit counts as 0) and the total of
// matches.
std::pair<std::vector<ReferenceRow>, std::size_t> filter_references(const TriggerViewModel& model,
                                                                     const std::optional<std::string>& ns,
                                                                     long limit = MAX_REFERENCE_ROWS,
                                                                     std::string_view language = "ja");

// Reads the model. Read-only; the language is checked before anything is
// read; what the trigger core raises passes through.
TriggerViewModel build_trigger_view_model(const editor::Editor& editor, std::string_view language = "ja");

}  // namespace quorvane::trigger_view
