// Edits of the trigger rules: typed scalar arguments of conditions and
// actions, and the order of conditions, actions and whole triggers.
//
// One rule guards every edit: the stored `trig` strings must be, before the
// edit, exactly what the simulator's editor would generate from the rules
// (the derived verdict); the changed rules must compile under the
// generator's strict mode; after the generated strings are rewritten the
// verdict must again find `trig` exactly derived, and the verdict on the goal
// strings (`result`) must not change. Nothing outside `mission.trigrules`
// and `mission.trig` changes, and each accepted request is one history step.
//
// Argument edits (`apply_rule_arguments`) replace only the spans of the
// stored values and the generated strings of the trigger they belong to; no
// key of `trig` moves. Structure edits (`apply_structure_edit`) delete or move
// one condition, one action or one whole trigger: lists are rebuilt in place
// with their separators kept by position and their end comments renumbered,
// and a whole-trigger edit re-keys the generated `trig` sections where their
// entries stand. A whole-trigger edit is refused whenever anything else in
// the mission could depend on trigger numbers: a script, a text or another
// member that may reach the trigger table, or a string in `trig.custom` or
// `trig.customStartup` that may reach the trigger indices.
//
// Every refusal is a `RuleEditError` with a fixed `code` (a key of
// `REASONS`), raised before the editor changes. The dialogs read the code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::trigger_rules {

// ---------------------------------------------------------------------------
// Value domains of the editable arguments

// What a new value of an argument may be.
enum class DomainKind : std::uint8_t { int_, decimal, bool_, flag, unit, group, group_static_free, zone, enum_ };
// "int", "decimal", "bool", "flag", "unit", "group", "group_static_free",
// "zone" or "enum".
std::string_view to_text(DomainKind kind);
// unit, group, group_static_free and zone.
bool is_reference_kind(DomainKind kind);

inline constexpr DomainKind K_INT = DomainKind::int_;
inline constexpr DomainKind K_DECIMAL = DomainKind::decimal;
inline constexpr DomainKind K_BOOL = DomainKind::bool_;
inline constexpr DomainKind K_FLAG = DomainKind::flag;
inline constexpr DomainKind K_UNIT = DomainKind::unit;
inline constexpr DomainKind K_GROUP = DomainKind::group;
inline constexpr DomainKind K_GROUP_STATIC_FREE = DomainKind::group_static_free;
inline constexpr DomainKind K_ZONE = DomainKind::zone;
inline constexpr DomainKind K_ENUM = DomainKind::enum_;

// The largest digit count of a new flag number (so 0 to 999999999).
inline constexpr std::size_t FLAG_MAX_DIGITS = 9;

// One editable argument's value domain.
struct Domain {
    DomainKind kind = K_INT;
    // Inclusive bounds of int, decimal and flag domains; none otherwise.
    std::optional<std::int64_t> low;
    std::optional<std::int64_t> high;
    // Most decimal places of a decimal domain; 0 otherwise.
    int places = 0;
    // The allowed strings of an enum domain, in the order shown.
    std::vector<Text> values;

    bool operator==(const Domain&) const = default;
};

// (slot, predicate, key): the address of one editable argument.
struct DomainKey {
    triggers::Slot slot = triggers::SLOT_RULES;
    Text predicate;
    Text key;
    auto operator<=>(const DomainKey&) const = default;
    bool operator==(const DomainKey&) const = default;
};
using Domains = std::map<DomainKey, Domain>;

// Every editable argument (72 over 42 predicates, each a modelled predicate
// of SCHEMA). Only these are ever offered; built once, never changed.
const Domains& domains();
inline const Domains& DOMAINS = domains();

// The fields of one (slot, predicate) in the order a call lists them, or
// nullptr when none is editable.
const std::vector<std::pair<Text, Domain>>* fields_of(triggers::Slot slot, TextView predicate);

// ---------------------------------------------------------------------------
// Refusals

// Every refusal code with its English text; argument and structure edits
// share them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 25> REASONS = {{
    {"stale", "the mission changed after this plan was made; reopen it"},
    {"not_derived", "the saved trig strings are not exactly the generator output"},
    {"shape", "the trigger list is not read the way the ME reads it"},
    {"not_offered", "this argument is not offered for editing"},
    {"unknown_argument", "no editable argument matches this request"},
    {"missing_field", "the field is not stored; the ME default applies and inserting a field is not supported"},
    {"duplicate_field", "the field is stored more than once"},
    {"value_class", "the stored value has a class this field does not take"},
    {"unset_reference", "the stored reference is the not-selected placeholder"},
    {"value_invalid", "the new value has the wrong type or form for this field"},
    {"domain", "the new value is outside the ME domain for this field"},
    {"entity_missing", "the reference names no entity that exists in the mission"},
    {"entity_ambiguous", "the reference names an ID that occurs more than once"},
    {"entity_static", "the group is static, which the ME does not list for this action"},
    {"compile", "the generator cannot reproduce the edited rules"},
    {"derived_after", "the regenerated trig strings would not be exactly the generator output"},
    {"trig_structure", "the generated trig strings do not have the keys the generator expects"},
    {"scope_invalid", "the structure edit kind or scope is not supported"},
    {"position_range", "the position is outside the list"},
    {"no_change", "the move leaves the list unchanged"},
    {"resource_side_effect",
     "the trigger has a resource file, which the ME removes from the mission when the trigger is deleted"},
    {"trig_index_refs", "a script or other member refers to trigger indices, so trigger indices must not change"},
    {"trig_custom", "trig.custom or trig.customStartup holds entries, so trigger indices must not change"},
    {"trig_section", "a generated trig section is missing, so the save layout cannot be reproduced"},
    {"duplicate_change", "the same argument is listed more than once"},
}};

// The English text of a code; the code itself for a code not in REASONS.
std::string_view reason_text(std::string_view code);

// A refused trigger edit: a fixed `code` and an English message, which is
// the given one or, when none is given, the code's REASONS text.
class RuleEditError : public editor::EditorError {
public:
    explicit RuleEditError(std::string_view code_, std::string message = {});
};

// ---------------------------------------------------------------------------
// Argument edits

// The class of a stored node: "missing" (no node), "str", "int" (an
// integral number, whatever its spelling), "float", "bool" or "other" (a
// table or nil).
enum class StoredClass : std::uint8_t { missing, str, int_, float_, bool_, other };
std::string_view to_text(StoredClass value_class);

// One offered argument.
struct RuleArgument {
    std::int64_t rule_index = 0;  // the trigger's key in `trigrules`
    triggers::Slot slot = triggers::SLOT_RULES;  // rules (a condition) or actions
    std::int64_t position = 0;  // 1-based place in its list, in key order
    Text predicate;
    Text key;
    Domain domain;
    // The stored value when editable; otherwise the read model's value for
    // the key (Missing when the call has no such parameter).
    triggers::Value value;
    // `missing` also when the verdict or the trigger's shape stopped the
    // reading before the node was looked up.
    StoredClass value_class = StoredClass::missing;
    bool editable = false;    // exactly when reason_code is empty
    std::string reason_code;  // empty or a REASONS code
    std::string reason;       // the code's text; empty when editable

    bool operator==(const RuleArgument&) const = default;
};

// A requested value: an integer for int and the reference kinds; an exact
// decimal, an integer or a decimal text for decimal; a boolean for bool; a
// non-negative integer or a digit text for flag; a string for enum. The
// other alternatives exist so that a wrong type is refused, not guessed.
using RuleValue = std::variant<bool, mpz_class, double, decimal::Decimal, Text>;

// One requested change of an argument.
struct RuleChange {
    std::int64_t rule_index = 0;
    triggers::Slot slot = triggers::SLOT_RULES;
    std::int64_t position = 0;
    Text key;
    RuleValue value;
};

// The offered arguments of every modelled condition and action, triggers in
// model order, conditions before actions, each list in position order, each
// call's fields in DOMAINS order. `model` is an already-read trigger model of
// the same mission text, read here when absent. Read-only.
std::vector<RuleArgument> describe_rule_arguments(const editor::Editor& editor,
                                                  const triggers::TriggerSet* model = nullptr);

// The ascending IDs a new value of a reference kind may take. Another kind
// is refused with `value_invalid` "not a reference kind". Read-only.
std::vector<std::int64_t> reference_choices(const editor::Editor& editor, DomainKind kind,
                                            const triggers::TriggerSet* model = nullptr);

// ID to stored name, from the current mission text: trigger zones for
// `zone`, units for `unit`, groups for any other kind. IDs without a
// non-empty name are absent; the first name met wins. Never refuses.
std::map<std::int64_t, Text> reference_names(const editor::Editor& editor, DomainKind kind);

// Applies the batch as one history step labelled
// "Trigger edit: {count} argument(s)" and returns the count of stored values
// changed (0, with no step, when every request equals the stored value).
// `expected_text` is the mission text the caller's view was read from.
// Refusals: RuleEditError with a REASONS code, in the order of the checks:
// `stale`; `unknown_argument` or `duplicate_change` for the batch's form;
// `not_derived`; per request `unknown_argument`, `not_offered`, the field's
// own code, then the new value's (`value_invalid`, `domain`, `entity_*`);
// then `compile`, `trig_structure` and `derived_after`. The commit's own
// refusals (EditorError) pass through.
std::size_t apply_rule_arguments(editor::Editor& editor, std::span<const RuleChange> changes,
                                 TextRef expected_text);

// ---------------------------------------------------------------------------
// Structure edits

enum class StructureKind : std::uint8_t { delete_, move };
// "delete" or "move".
std::string_view to_text(StructureKind kind);

enum class StructureScope : std::uint8_t { rule, action, trigger };
// "rule" (a condition), "action" or "trigger".
std::string_view to_text(StructureScope scope);

// One structure edit request.
struct StructureEdit {
    StructureKind kind = StructureKind::delete_;
    StructureScope scope = StructureScope::rule;
    // The trigger's key in `trigrules` for rule and action scope; its 1-based
    // place for trigger scope (the same number whenever the edit can pass).
    std::int64_t rule_index = 0;
    // The 1-based place of the condition or action; 0 for trigger scope.
    std::int64_t position = 0;
    // A move's new 1-based place; 0 for a delete.
    std::int64_t target = 0;

    bool operator==(const StructureEdit&) const = default;
};

// The whole mission text after the edit, or a RuleEditError. Read-only; it
// does not look at staleness.
Text plan_structure_edit(const editor::Editor& editor, const StructureEdit& edit);

// The empty string when the edit would be accepted now, else the refusal's
// code. Read-only.
std::string structure_refusal(const editor::Editor& editor, const StructureEdit& edit);

// Checks `expected_text` (`stale`), plans the edit and commits it as one
// history step labelled "Trigger edit: delete trigger {rule_index}",
// "Trigger edit: move trigger {rule_index} to {target}",
// "Trigger edit: delete {noun} {position} of trigger {rule_index}" or
// "Trigger edit: move {noun} {position} to {target} in trigger {rule_index}"
// ({noun} "condition" or "action").
void apply_structure_edit(editor::Editor& editor, const StructureEdit& edit, TextRef expected_text);

}  // namespace quorvane::trigger_rules
