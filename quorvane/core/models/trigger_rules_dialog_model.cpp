/*
 * Turns the arguments of one trigger into form rows, and the raw inputs of those rows back into
 * typed changes. build_rules_model reads the editor and gives each row the `initial` input it
 * starts from. changes_for then works from that model alone: changed_idents picks the rows whose
 * raw input differs from `initial`, parse_value checks and converts each one, and same_as_stored
 * drops those that come out equal to the stored value. structure_edit works out moves and
 * deletions of a trigger or of one of its calls from the counts held in the model. The results are
 * returned as data; the editor is only taken by const reference.
 */
#include "quorvane/core/models/trigger_rules_dialog_model.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::trigger_rules_dialog {

namespace {

using Params = std::map<std::string, std::string, std::less<>>;
using triggers::Integer;

// The longest read-only value shown, in characters.
constexpr std::size_t SHOWN_CHARS = 80;
// The most of a refusal's message that a reading shows, in characters.
constexpr std::size_t REFUSAL_CHARS = 400;

// The qualifier `text::` still resolves although this namespace also has a function `text`: name
// lookup before `::` ignores functions.
std::string u8(TextView value) { return text::to_utf8(value); }

// The first `limit` characters of a UTF-8 text, without a mark.
std::string first_chars(std::string_view value, std::size_t limit) {
    // Decoded before the cut, so the limit counts code points and a multi-byte sequence is not
    // split.
    Text t = text::from_utf8(value);
    if (t.size() > limit) t.resize(limit);
    return u8(t);
}

// An integral double in decimal digits, exactly (1e300 gives 301 digits).
std::string integer_digits(double value) { return mpz_class(value).get_str(); }

// The stored number's text: an integer in decimal digits, another number in
// its shortest round-trip form.
std::optional<std::string> number_text(const triggers::Value& value) {
    if (const auto* i = std::get_if<Integer>(&value)) return integer_digits(i->value);
    if (const auto* d = std::get_if<double>(&value)) {
        // Infinity and NaN have no decimal spelling. With no text, a read-only row falls back to
        // "shown.unset" and an editable one starts empty.
        if (!std::isfinite(*d)) return std::nullopt;
        std::string s = floats::shortest(*d);
        // Keeps a whole double apart from an integer: a shortest form of "5" becomes "5.0", while
        // "2.5" and a form with an exponent stay as they are.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }
    return std::nullopt;
}

// The text of a stored scalar: a text as it is, a number as number_text, a
// boolean as "true" or "false"; nothing for any other value.
std::optional<std::string> scalar_text(const triggers::Value& value) {
    if (const auto* t = std::get_if<Text>(&value)) return u8(*t);
    if (const auto* b = std::get_if<bool>(&value)) return std::string(*b ? "true" : "false");
    return number_text(value);
}

// The stored ID of a reference row: an integral number within 64 bits.
std::optional<std::int64_t> stored_id(const triggers::Value& value) {
    const auto* i = std::get_if<Integer>(&value);
    // The bound lies just under 2^63 (about 9.223e18), so the cast below is defined; an
    // out-of-range cast would be undefined behaviour. Writing the test negated also turns NaN
    // away, since every comparison with NaN is false.
    if (!i || !(std::fabs(i->value) < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(i->value);
}

// A value without a reading is shown by its stored spelling, so it still has a label that
// parse_value can match.
std::string enum_display(TextView value) {
    const std::string s = u8(value);
    return std::string(form_dialog::find_text(ENUM_JA(), s).value_or(s));
}

// The reading of the reason code comes first, then the argument's own message, and the bare code
// only when both are lacking.
std::string row_reason(const trigger_rules::RuleArgument& argument) {
    if (const auto reading = form_dialog::find_text(REASON_JA(), argument.reason_code)) return std::string(*reading);
    if (!argument.reason.empty()) return argument.reason;
    return argument.reason_code;
}

// The word for the slot, the position and the predicate: position 2 of the rules slot gives the
// "condition" text followed by " 2: " and the name.
std::string call_label(triggers::Slot slot, std::int64_t position, TextView predicate) {
    return text(slot == triggers::SLOT_RULES ? "condition" : "action") + " " + std::to_string(position) + ": " +
           u8(predicate);
}

// The placeholder goes into both the CallRef's predicate and its label, so a nameless call stays
// visible in the list.
Text predicate_name(const triggers::PredicateCall& call) { return call.name.empty() ? Text(U"(—)") : call.name; }

// The reference choices and stored names of one kind, read at most once per
// model.
struct ReferenceFacts {
    // `allowed` decides which IDs are offered; `names` only decorates them, and an ID without a
    // name is shown as its bare number.
    std::vector<std::int64_t> allowed;
    std::map<std::int64_t, Text> names;
};

// Builds the row for one argument. `facts` is null unless the row is an editable reference. Each
// editable kind must set `initial` to the same variant type and spelling that an untouched raw
// input has, because changed_idents compares the two directly.
RuleRow form_row(const trigger_rules::RuleArgument& argument, const ReferenceFacts* facts) {
    RuleRow row;
    row.rule_index = argument.rule_index;
    row.slot = argument.slot;
    row.position = argument.position;
    row.predicate = argument.predicate;
    row.key = argument.key;
    const std::string key = u8(argument.key);
    row.label = std::string(form_dialog::find_text(FIELD_JA(), key).value_or(key));
    row.kind = argument.domain.kind;
    row.editable = argument.editable;
    row.value = argument.value;
    row.low = argument.domain.low;
    row.high = argument.domain.high;
    row.places = argument.domain.places;
    // changed_idents skips rows that are not editable, so `initial` stays an empty string here and
    // nothing typed for such a row is ever parsed.
    if (!row.editable) {
        row.reason = row_reason(argument);
        const auto shown = scalar_text(argument.value);
        row.shown = shown ? first_chars(*shown, SHOWN_CHARS) : text("shown.unset");
        if (std::holds_alternative<bool>(argument.value)) row.shown = std::get<bool>(argument.value) ? "true" : "false";
        row.initial = std::string();
        // A read-only choice row still lists its stored value for reference.
        return row;
    }
    switch (row.kind) {
        case trigger_rules::K_BOOL: {
            // A stored value that is not a boolean starts at its Lua truth. It is left alone as
            // long as the input keeps that state, since an input equal to `initial` produces no
            // change.
            const auto* b = std::get_if<bool>(&argument.value);
            row.initial = b ? *b : triggers::lua_truth(argument.value);
            break;
        }
        case trigger_rules::K_ENUM: {
            // A copy, so that a stored value outside the domain can be appended. With values A and
            // B and a stored C the row offers all three; otherwise `initial` would match none of
            // the choices.
            std::vector<Text> values = argument.domain.values;
            const auto* stored = std::get_if<Text>(&argument.value);
            if (stored && std::find(values.begin(), values.end(), *stored) == values.end()) values.push_back(*stored);
            for (const Text& v : values) row.choices.emplace_back(enum_display(v), ChoiceValue(v));
            row.initial = stored ? enum_display(*stored) : std::string();
            break;
        }
        case trigger_rules::K_UNIT:
        case trigger_rules::K_GROUP:
        case trigger_rules::K_GROUP_STATIC_FREE:
        case trigger_rules::K_ZONE: {
            // The set sorts the IDs and removes duplicates: allowed 3 and 1 with a stored 7 gives
            // 1, 3, 7. The stored ID is offered even when it is not among the allowed ones, so the
            // row can show its current value.
            std::set<std::int64_t> ids;
            if (facts) ids.insert(facts->allowed.begin(), facts->allowed.end());
            const auto stored = stored_id(argument.value);
            if (stored) ids.insert(*stored);
            std::string initial;
            for (const std::int64_t id : ids) {
                std::string display = std::to_string(id);
                if (facts) {
                    const auto name = facts->names.find(id);
                    // The leading ID keeps displays distinct when two objects share a name;
                    // parse_value finds the choice by its display alone.
                    if (name != facts->names.end()) display += ": " + u8(name->second);
                }
                // Must come before the next statement, which moves `display` away.
                if (stored && id == *stored) initial = display;
                row.choices.emplace_back(std::move(display), ChoiceValue(id));
            }
            row.initial = initial;
            break;
        }
        // Number and flag rows start with the full stored text, not cut to SHOWN_CHARS, because
        // this text is the input that gets compared and parsed.
        default: {
            const auto shown = scalar_text(argument.value);
            row.initial = shown ? *shown : std::string();
            break;
        }
    }
    return row;
}

// The typed text of a number row: white space off both ends, full-width
// forms (U+FF01..U+FF5E) made ASCII and ideographic spaces plain spaces,
// then white space off both ends again.
std::string fold_number(std::string_view raw) {
    Text t(unicode::strip(text::from_utf8(raw)));
    for (char32_t& c : t) {
        if (c >= 0xFF01 && c <= 0xFF5E) {
            // The full-width block runs parallel to ASCII at this distance: U+FF11 less 0xFEE0 is
            // 0x31, the digit "1". The full-width minus and full stop become "-" and "." in the
            // same way.
            c -= 0xFEE0;
        } else if (c == 0x3000) {
            c = U' ';
        }
    }
    return u8(unicode::strip(t));
}

bool ascii_digits(std::string_view s) {
    // The emptiness test is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0", or a digit 1 to 9 followed by at most `max_digits` − 1 digits.
bool plain_integer(std::string_view digits, std::size_t max_digits) {
    // Accepts "0" and "120"; refuses "", "007" and anything with a sign. Reading digits[0] is
    // valid because ascii_digits has already refused an empty text.
    if (!ascii_digits(digits) || digits.size() > max_digits) return false;
    return digits == "0" || digits[0] != '0';
}

// Both bounds are inclusive and a missing bound does not restrict. The comparison is made in
// decimals, so 10.5 against a high of 10 is refused and not rounded down into range.
void check_range(const RuleRow& row, const decimal::Decimal& value) {
    const bool below = row.low && value < decimal::whole(*row.low);
    const bool above = row.high && value > decimal::whole(*row.high);
    if (below || above) throw RuleInputError(text("err.domain", {{"range", range_text(row.low, row.high)}}));
}

// Any input that is not a string reads as empty. The empty string is static so that the returned
// reference outlives the call.
const std::string& text_of(const RawInput& raw) {
    static const std::string none;
    const auto* s = std::get_if<std::string>(&raw);
    return s ? *s : none;
}

// Whether a parsed value equals the row's stored value.
bool same_as_stored(const RuleRow& row, const RuleValue& value) {
    // A stored value that is not a scalar equals nothing that can be typed, so a parsed input for
    // such a row counts as a change.
    if (!triggers::is_scalar(row.value)) return false;
    switch (row.kind) {
        case trigger_rules::K_FLAG: {
            const auto stored = scalar_text(row.value);
            const auto* typed = std::get_if<mpz_class>(&value);
            if (!stored || !typed) return false;
            // A flag stored as a number holds an integer; its digits are the text.
            return *stored == typed->get_str();
        }
        case trigger_rules::K_DECIMAL: {
            const auto stored = number_text(row.value);
            const auto* typed = std::get_if<decimal::Decimal>(&value);
            if (!stored || !typed) return false;
            // Compares through the stored number's shortest text, so a stored 0.1 matches a typed
            // 0.1; the exact binary value of the double would not.
            const auto parsed = decimal::Decimal::parse(*stored);
            return parsed && *parsed == *typed;
        }
        case trigger_rules::K_BOOL: {
            const auto* stored = std::get_if<bool>(&row.value);
            const auto* typed = std::get_if<bool>(&value);
            return stored && typed && *stored == *typed;
        }
        case trigger_rules::K_ENUM: {
            const auto* stored = std::get_if<Text>(&row.value);
            const auto* typed = std::get_if<Text>(&value);
            return stored && typed && *stored == *typed;
        }
        // Integer and reference rows: only a value stored as an Integer can match, and the
        // comparison is exact.
        default: {
            const auto* typed = std::get_if<mpz_class>(&value);
            if (!typed) return false;
            if (const auto* i = std::get_if<Integer>(&row.value)) return mpz_class(i->value) == *typed;
            return false;
        }
    }
}

}  // namespace

HostBusyError::HostBusyError() : EditorError(text("busy")) {}

std::string text(std::string_view key, const Params& params) { return form_dialog::lookup_text(TEXT(), key, params); }

// Null when the slot has no call at that position. The pointer refers into `calls` and is valid
// only while that vector is unchanged.
const CallRef* RulesModel::call(triggers::Slot slot, std::int64_t position) const {
    for (const CallRef& c : calls)
        if (c.slot == slot && c.position == position) return &c;
    return nullptr;
}

// Null for an unknown identity; the pointer lasts only while `rows` is unchanged.
const RuleRow* RulesModel::row(const RowIdent& ident) const {
    for (const RuleRow& r : rows)
        if (r.ident() == ident) return &r;
    return nullptr;
}

// A boolean is not counted here: its raw input is a bool, not the display text of a choice.
bool has_choices(DomainKind kind) { return kind == trigger_rules::K_ENUM || trigger_rules::is_reference_kind(kind); }

// Uses the given set or, when it is null, describes the editor's triggers itself. A given set must
// describe the editor's present state, since the rows and calls taken from it are stored beside
// the editor's current text.
RulesModel build_rules_model(const editor::Editor& editor, std::int64_t rule_index, const triggers::TriggerSet* set) {
    std::optional<triggers::TriggerSet> own;
    // `own` lives to the end of the function because both `set` and `item` may point into it.
    if (!set) set = &own.emplace(triggers::describe_triggers(editor));
    const triggers::TriggerItem* item = nullptr;
    for (const triggers::TriggerItem& candidate : set->items) {
        if (candidate.index == rule_index) {
            item = &candidate;
            break;
        }
    }
    // Relies on refuse not returning: `item` is dereferenced right after.
    if (!item) refuse<editor::EditorError>(text("no_trigger"));

    RulesModel model;
    model.rule_index = rule_index;
    if (const auto* comment = std::get_if<Text>(&item->comment)) model.comment = *comment;
    model.expected_text = editor.text();
    // Counts all triggers of the set, not just this one; structure_edit uses it as the last
    // position a trigger can move to.
    model.trigger_count = set->items.size();

    // Choices and names are read on the first editable row of a reference kind and reused for
    // later rows of that kind. A trigger without such rows reads none.
    std::map<DomainKind, ReferenceFacts> facts;
    for (const trigger_rules::RuleArgument& argument : trigger_rules::describe_rule_arguments(editor, set)) {
        if (argument.rule_index != rule_index) continue;
        const ReferenceFacts* kind_facts = nullptr;
        if (argument.editable && trigger_rules::is_reference_kind(argument.domain.kind)) {
            auto found = facts.find(argument.domain.kind);
            if (found == facts.end()) {
                ReferenceFacts read;
                read.allowed = trigger_rules::reference_choices(editor, argument.domain.kind, set);
                read.names = trigger_rules::reference_names(editor, argument.domain.kind);
                found = facts.emplace(argument.domain.kind, std::move(read)).first;
            }
            kind_facts = &found->second;
        }
        model.rows.push_back(form_row(argument, kind_facts));
    }
    // A slot without calls adds nothing. Conditions are added before actions, each with its
    // position within its own slot.
    const auto add_calls = [&](const std::optional<triggers::Calls>& calls, triggers::Slot slot) {
        if (!calls) return;
        for (const triggers::PredicateCall& call : *calls) {
            const Text name = predicate_name(call);
            model.calls.push_back({slot, call.position, name, call_label(slot, call.position, name)});
        }
    };
    add_calls(item->rules, triggers::SLOT_RULES);
    add_calls(item->actions, triggers::SLOT_ACTIONS);
    return model;
}

// One open end is shown as a dash: low 1 without a high gives "1" and "—". With neither bound the
// separate "range.none" text is used.
std::string range_text(const std::optional<std::int64_t>& low, const std::optional<std::int64_t>& high) {
    if (!low && !high) return text("range.none");
    return text("range", {{"low", low ? std::to_string(*low) : "—"}, {"high", high ? std::to_string(*high) : "—"}});
}

// The row's kind fixes the type of the result: bool for a boolean, Text for an enum, Decimal for a
// decimal, and mpz_class for integers, references and flags. Input that does not fit throws
// RuleInputError with the message to show.
RuleValue parse_value(const RuleRow& row, const RawInput& raw) {
    switch (row.kind) {
        case trigger_rules::K_BOOL: {
            const auto* b = std::get_if<bool>(&raw);
            if (!b) throw RuleInputError(text("err.choice"));
            return *b;
        }
        case trigger_rules::K_ENUM:
        case trigger_rules::K_UNIT:
        case trigger_rules::K_GROUP:
        case trigger_rules::K_GROUP_STATIC_FREE:
        case trigger_rules::K_ZONE: {
            const auto* s = std::get_if<std::string>(&raw);
            if (s) {
                for (const auto& [display, value] : row.choices) {
                    if (display != *s) continue;
                    if (const auto* t = std::get_if<Text>(&value)) return *t;
                    // Goes through decimal digits because GMP's C++ class has constructors for
                    // long but not for long long, and long has only 32 bits on some platforms.
                    return mpz_class(std::to_string(std::get<std::int64_t>(value)));
                }
            }
            throw RuleInputError(text("err.choice"));
        }
        case trigger_rules::K_INT: {
            const std::string folded = fold_number(text_of(raw));
            // A view into `folded`, which must outlive it. Only a minus is taken off, so "+5"
            // fails the digit test.
            const std::string_view digits = std::string_view(folded).substr(folded.starts_with('-') ? 1 : 0);
            if (!std::holds_alternative<std::string>(raw) || !plain_integer(digits, 12))
                throw RuleInputError(text("err.int"));
            // "-5" is read with its sign; "-0" is read as plain "0".
            const mpz_class value(folded.starts_with('-') && digits != "0" ? folded : std::string(digits));
            check_range(row, decimal::Decimal::from_integer(value));
            return value;
        }
        case trigger_rules::K_DECIMAL: {
            const std::string places = std::to_string(row.places);
            const std::string folded = fold_number(text_of(raw));
            std::string_view body = folded;
            if (body.starts_with('-')) body.remove_prefix(1);
            const std::size_t point = body.find('.');
            // Without a point `point` is npos, and substr then takes the whole body.
            const std::string_view whole_part = body.substr(0, point);
            const std::string_view fraction =
                point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
            // A point needs digits on both sides, so "12." and ".5" are refused. Unlike an integer
            // row, leading zeros pass: "007.5" is well shaped.
            const bool shaped = std::holds_alternative<std::string>(raw) && ascii_digits(whole_part) &&
                                whole_part.size() <= 12 &&
                                (point == std::string_view::npos ||
                                 (ascii_digits(fraction) && fraction.size() <= 6));
            if (!shaped) throw RuleInputError(text("err.decimal", {{"places", places}}));
            // Trailing zeros do not count towards the places: with two places allowed, "1.500"
            // leaves "5" and passes, while "1.505" keeps three digits and is refused.
            std::string_view significant = fraction;
            while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
            // Negative places count as none; cast directly to an unsigned type they would become a
            // huge limit.
            if (significant.size() > static_cast<std::size_t>(std::max(row.places, 0)))
                throw RuleInputError(text("err.places", {{"places", places}}));
            const auto value = decimal::Decimal::parse(folded);
            if (!value) throw RuleInputError(text("err.decimal", {{"places", places}}));
            check_range(row, *value);
            return *value;
        }
        case trigger_rules::K_FLAG: {
            const std::string folded = fold_number(text_of(raw));
            // No sign is stripped, so a flag is never negative. Refusing leading zeros gives each
            // number a single spelling, which the text comparison in same_as_stored builds on.
            if (!std::holds_alternative<std::string>(raw) || !plain_integer(folded, trigger_rules::FLAG_MAX_DIGITS))
                throw RuleInputError(text("err.flag"));
            return mpz_class(folded);
        }
    }
    // Reached only by a kind that no case above handles.
    throw RuleInputError(text("err.choice"));
}

// Follows the order of the model's rows. A row missing from `inputs` counts as unchanged, and
// input for a read-only or unknown row is ignored.
std::vector<RowIdent> changed_idents(const RulesModel& model, const RawInputs& inputs) {
    std::vector<RowIdent> out;
    for (const RuleRow& row : model.rows) {
        if (!row.editable) continue;
        RowIdent ident = row.ident();
        const auto found = inputs.find(ident);
        // Compares raw input, not meaning: "5 " differs from "5" here and is dropped only later,
        // by same_as_stored.
        if (found != inputs.end() && found->second != row.initial) out.push_back(std::move(ident));
    }
    return out;
}

// A row that fails to parse is recorded and the rest go on, so changes and errors can both be
// filled. For a stored integer 5, a full-width "５" differs from `initial`, parses to 5 and
// produces no change.
std::pair<std::vector<RuleChange>, InputErrors> changes_for(const RulesModel& model, const RawInputs& inputs) {
    std::vector<RuleChange> changes;
    InputErrors errors;
    for (const RowIdent& ident : changed_idents(model, inputs)) {
        // Neither this dereference nor the `at` below can fail: changed_idents returns only
        // identities found in both the model and the inputs.
        const RuleRow& row = *model.row(ident);
        RuleValue value;
        try {
            value = parse_value(row, inputs.at(ident));
        } catch (const RuleInputError& e) {
            errors.emplace_back(ident, e.message);
            continue;
        }
        if (same_as_stored(row, value)) continue;
        changes.push_back({row.rule_index, row.slot, row.position, row.key, std::move(value)});
    }
    return {std::move(changes), std::move(errors)};
}

std::string_view to_text(StructureButton kind) {
    switch (kind) {
        case StructureButton::delete_: return "delete";
        case StructureButton::up: return "up";
        case StructureButton::down: return "down";
    }
    // Reached only by a value outside the enumerators.
    return "delete";
}

// The inverse of to_text; the two must keep the same three words.
StructureButton structure_button(std::string_view kind) {
    if (kind == "delete") return StructureButton::delete_;
    if (kind == "up") return StructureButton::up;
    if (kind == "down") return StructureButton::down;
    throw ValueError("unknown structure edit kind: " + std::string(kind));
}

// Returns the edit and the index the trigger has afterwards: its target when the trigger itself
// moves, the same index when one of its calls is edited, and none when it is deleted. A move past
// either end returns two empty values. Positions start at 1.
std::pair<std::optional<StructureEdit>, std::optional<std::int64_t>> structure_edit(
    const RulesModel& model, StructureScope scope, triggers::Slot slot, std::int64_t position,
    StructureButton kind) {
    const bool whole = scope == StructureScope::trigger;
    std::int64_t current = model.rule_index;
    std::int64_t count = static_cast<std::int64_t>(model.trigger_count);
    std::int64_t edit_position = 0;
    // A call moves only within its slot, so only calls of that slot are counted: the second of two
    // actions cannot move down, however many conditions there are.
    if (!whole) {
        current = position;
        count = static_cast<std::int64_t>(
            std::count_if(model.calls.begin(), model.calls.end(), [&](const CallRef& c) { return c.slot == slot; }));
        edit_position = position;
    }
    if (kind == StructureButton::delete_) {
        StructureEdit edit{trigger_rules::StructureKind::delete_, scope, model.rule_index, edit_position, 0};
        return {edit, whole ? std::nullopt : std::optional<std::int64_t>(model.rule_index)};
    }
    const std::int64_t target = current + (kind == StructureButton::up ? -1 : 1);
    // With three triggers, moving the first up gives target 0 and moving the third down gives 4;
    // both yield no edit.
    if (target < 1 || target > count) return {std::nullopt, std::nullopt};
    StructureEdit edit{trigger_rules::StructureKind::move, scope, model.rule_index, edit_position, target};
    return {edit, whole ? target : model.rule_index};
}

// An unknown code is quoted inside a general text, so it still reaches the reader; an empty code
// gives an empty text.
std::string reason_text(std::string_view code) {
    if (code.empty()) return {};
    if (const auto reading = form_dialog::find_text(REASON_JA(), code)) return std::string(*reading);
    return text("reason.other", {{"code", std::string(code)}});
}

// An EditorError whose code has a reading shows that reading. Any other exception, including an
// EditorError with an empty or unlisted code, shows its own message cut to REFUSAL_CHARS.
std::string refusal_text(const std::exception& error) {
    if (const auto* editor_error = dynamic_cast<const editor::EditorError*>(&error); editor_error && !editor_error->code.empty())
        if (const auto reading = form_dialog::find_text(REASON_JA(), editor_error->code)) return std::string(*reading);
    return first_chars(error.what(), REFUSAL_CHARS);
}

}  // namespace quorvane::trigger_rules_dialog
