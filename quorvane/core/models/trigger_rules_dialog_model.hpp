// The window-free half of the trigger rules dialog: one trigger read once
// into an immutable `RulesModel` (one `RuleRow` per offered argument, one
// `CallRef` per condition or action), the parser that turns what the user
// typed into the value of an argument edit, the requests of the argument and
// structure edits, and the Japanese readings of their refusal codes.
//
// Every text here is Japanese: the dialog is only ever opened in Japanese,
// so its tables have no English column. Input the form refuses is a
// `RuleInputError` with the sentence shown to the user, raised before the
// core is asked. Nothing here changes the mission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::trigger_rules_dialog {

using trigger_rules::DomainKind;
using trigger_rules::RuleChange;
using trigger_rules::RuleValue;
using trigger_rules::StructureEdit;
using trigger_rules::StructureScope;

// ---------------------------------------------------------------------------
// Errors

// The window's probe found another job running, or could not start its own:
// the dialog tries the probe again later. Its message is TEXT "busy".
class HostBusyError : public editor::EditorError {
public:
    HostBusyError();
    explicit HostBusyError(const std::string& message) : EditorError(message) {}
};

// An input the form refuses; `message` is the Japanese sentence shown (one of
// the "err." texts).
class RuleInputError : public ValueError {
public:
    explicit RuleInputError(std::string message_) : ValueError(message_), message(std::move(message_)) {}
    std::string message;
};

// ---------------------------------------------------------------------------
// Texts

// Message key to its Japanese text (the form model's, the dialog's and the
// window's trigger rules texts).
const std::map<std::string_view, std::string_view>& TEXT();
// Reason code of the argument and structure edits to its reading (25 codes).
const std::map<std::string_view, std::string_view>& REASON_JA();
// Offered argument key to its row label.
const std::map<std::string_view, std::string_view>& FIELD_JA();
// Enumeration value to its display text.
const std::map<std::string_view, std::string_view>& ENUM_JA();

// The key's text; the named fields in braces are filled only when at least
// one parameter is given. An unknown key is a ValueError.
std::string text(std::string_view key, const std::map<std::string, std::string, std::less<>>& params = {});

// ---------------------------------------------------------------------------
// The model

// One condition or action of the trigger.
struct CallRef {
    triggers::Slot slot = triggers::SLOT_RULES;  // rules or actions
    std::int64_t position = 0;                   // from 1
    Text predicate;                              // "(—)" when the call has none
    std::string label;                           // "条件 2: c_flag_is_true"
    bool operator==(const CallRef&) const = default;
};

// The identity of a row: (rule index, slot, position, key).
struct RowIdent {
    std::int64_t rule_index = 0;
    triggers::Slot slot = triggers::SLOT_RULES;
    std::int64_t position = 0;
    Text key;
    auto operator<=>(const RowIdent&) const = default;
    bool operator==(const RowIdent&) const = default;
};

// What a row's input holds: the text of an entry or of a read-only combo
// box (UTF-8), or the state of a check box.
using RawInput = std::variant<std::string, bool>;

// The value a choice stands for: the stored text of an enumeration value, or
// an ID of a reference kind.
using ChoiceValue = std::variant<Text, std::int64_t>;

// One offered argument.
struct RuleRow {
    std::int64_t rule_index = 0;
    triggers::Slot slot = triggers::SLOT_RULES;
    std::int64_t position = 0;
    Text predicate;
    Text key;
    std::string label;  // FIELD_JA label, else the key
    DomainKind kind = trigger_rules::K_INT;
    bool editable = false;
    std::string reason;  // empty when editable
    std::string shown;   // what a read-only row shows; empty when editable
    RawInput initial = std::string();  // a boolean for a "bool" row; empty text when read-only
    triggers::Value value;             // the stored value (Missing when none)
    std::optional<std::int64_t> low;
    std::optional<std::int64_t> high;
    int places = 0;
    std::vector<std::pair<std::string, ChoiceValue>> choices;  // display text, value

    RowIdent ident() const { return {rule_index, slot, position, key}; }
    bool operator==(const RuleRow&) const = default;
};

// One trigger as read.
struct RulesModel {
    std::int64_t rule_index = 0;
    Text comment;               // empty when the stored comment is not a text
    CompactText expected_text;  // the mission text the model was read from
    std::size_t trigger_count = 0;
    std::vector<RuleRow> rows;
    std::vector<CallRef> calls;  // conditions, then actions

    // The call of (slot, position), or nullptr.
    const CallRef* call(triggers::Slot slot, std::int64_t position) const;
    // The row of an identity, or nullptr.
    const RuleRow* row(const RowIdent& ident) const;
};

// "enum" and the reference kinds have a choice list.
bool has_choices(DomainKind kind);

// Reads one trigger. Read-only; `set` is a trigger read of the same editor
// state, read here when absent. Refuses a rule index that the trigger list
// does not hold with EditorError TEXT "no_trigger"; what the trigger core
// raises passes through.
RulesModel build_rules_model(const editor::Editor& editor, std::int64_t rule_index,
                             const triggers::TriggerSet* set = nullptr);

// ---------------------------------------------------------------------------
// Typed input

// "制限なし" when both bounds are open, else "{low} 〜 {high}" with "—" for an
// open side.
std::string range_text(const std::optional<std::int64_t>& low, const std::optional<std::int64_t>& high);

// The value the raw input stands for in the row: a boolean for "bool"; the
// stored text of the chosen value for "enum"; an integer for "int", "flag"
// and the reference kinds; an exact decimal for "decimal". Raises
// RuleInputError.
RuleValue parse_value(const RuleRow& row, const RawInput& raw);

using RawInputs = std::map<RowIdent, RawInput>;
using InputErrors = std::vector<std::pair<RowIdent, std::string>>;  // in row order

// The editable rows whose raw input differs from their initial input, in row
// order.
std::vector<RowIdent> changed_idents(const RulesModel& model, const RawInputs& inputs);

// The argument edit requests of the changed rows whose value differs from
// the stored one, and the refused inputs with their messages, both in row
// order. Nothing may be applied while the errors are not empty.
std::pair<std::vector<RuleChange>, InputErrors> changes_for(const RulesModel& model, const RawInputs& inputs);

// ---------------------------------------------------------------------------
// Structure buttons

// The three structure buttons.
enum class StructureButton : std::uint8_t { delete_, up, down };
// "delete", "up" or "down".
std::string_view to_text(StructureButton kind);
// The button of a text; a ValueError that names any other kind.
StructureButton structure_button(std::string_view kind);

// The edit of one structure button for a scope (the slot and position of
// the selected call, unused for the trigger scope) and the rule index the
// trigger shows after it: none after the trigger itself was deleted. A move
// that would leave the list gives no edit and no index.
std::pair<std::optional<StructureEdit>, std::optional<std::int64_t>> structure_edit(
    const RulesModel& model, StructureScope scope, triggers::Slot slot, std::int64_t position,
    StructureButton kind);

// ---------------------------------------------------------------------------
// Readings

// Empty for an empty code, the REASON_JA reading, else "理由: {code}".
std::string reason_text(std::string_view code);
// The reading of a refusal: the REASON_JA reading alone for an EditorError
// whose code the table knows; otherwise the message's first 400 characters.
std::string refusal_text(const std::exception& error);

}  // namespace quorvane::trigger_rules_dialog
