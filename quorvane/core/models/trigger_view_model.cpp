/*
 * Turns a mission's triggers, goals and references into bounded display text.
 * build_trigger_view_model reads everything once into a Data object, which the model then holds
 * through a shared pointer to const, so later calls work on that snapshot and not on the editor.
 * Trigger rows are formed during the build; predicates and filter_references form their rows on
 * request from the stored data. Parameter text runs through param_tail and display_text, which
 * decide whether a value or only its class appears.
 */
#include "quorvane/core/models/trigger_view_model.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <gmpxx.h>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"

namespace quorvane::trigger_view {

// Lengths of the parts of a row, in characters.
namespace {
// Caps a message text inside a detail line; a value shown through display_text gets
// MAX_VALUE_CHARS (80) instead.
constexpr std::size_t MESSAGE_CHARS = 60;
constexpr std::size_t NAME_CHARS = 40;
// Caps a code that has no reading before it is put into "reason.other"; a code found in its table
// never meets this limit.
constexpr std::size_t CODE_CHARS = 120;
constexpr std::size_t EVENT_CHARS = 60;
constexpr std::size_t COMMENT_CHARS = 80;
}  // namespace

// Filled only by build_trigger_view_model and const afterwards. That is what keeps the positions
// stored in item_by_key and text_by_action valid, since the vectors they point into no longer
// change. Copies of the model share one instance.
struct TriggerViewModel::Data {
    bool present = false;
    std::optional<std::int64_t> version;
    std::vector<TriggerRow> triggers;
    std::size_t goal_count = 0;
    triggers::ReferenceIndex references;
    std::vector<std::string> issues;
    std::vector<Text> unmodeled_predicates;
    std::string language;
    // Kept whole after the build because predicates() forms condition and action rows from it
    // later.
    triggers::TriggerSet set;
    // Trigger index to position in set.items; the index is the stored number and need not equal
    // the position.
    std::map<std::int64_t, std::size_t> item_by_key;
    std::vector<TriggerText> texts;
    // (rule index, action position) to position in texts.
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> text_by_action;
    bool rules_editable = false;
    // Stays empty when the mission has no triggers.
    NameMaps names;
};

namespace {

std::string u8(TextView value) { return text::to_utf8(value); }

// The key's text in the language, or `fallback` when the table lacks it.
std::string table_text(const form_dialog::TextTable& table, std::string_view key, std::string_view language,
                       std::string_view fallback) {
    return std::string(form_dialog::find_text(table, key, language).value_or(fallback));
}

// Accepts ASCII digits only, so a sign, a blank or an empty string fails. Callers pair it with a
// limit of 18 characters before std::stoll, which then can neither meet a non-number nor overflow.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when only the value class may be shown. It judges the parameter alone; whether the whole
// call is outside the schema is a separate test of call.known.
bool value_free_param(const triggers::ParamValue& param) {
    return param.kind == triggers::Kind::opaque || param.kind == triggers::Kind::unknown ||
           param.namespace_ == triggers::NS_OPAQUE;
}

std::string value_class_part(const triggers::ParamValue& param, std::string_view language) {
    return text("value.class", language, {{"cls", std::string(triggers::value_class_text(param.value_class))}});
}

// What follows the key in a parameter's text: ": 値（str）", ": [1] a, [2] b"
// or " = value".
std::string param_tail(const triggers::PredicateCall& call, const triggers::ParamValue& param,
                       std::string_view language) {
    // This test must stay first: every branch below prints a stored value or item, which must not
    // happen for an unknown call or a value-free parameter.
    if (!call.known || value_free_param(param)) return ": " + value_class_part(param, language);
    // Each item is cut separately by display_text, so the joined list has no overall limit.
    if (!param.items.empty()) {
        std::string out = ": ";
        for (std::size_t i = 0; i < param.items.size(); ++i) {
            if (i) out += ", ";
            out += "[" + u8(param.items[i].index) + "] " + display_text(param.items[i].value);
        }
        return out;
    }
    // Without this branch a parameter with no single value would read " = —" and lose its class.
    if (!param.has_value()) return ": " + value_class_part(param, language);
    return " = " + display_text(param.value);
}

// Casting a double outside the int64 range is undefined in C++. The limit 9.2e18 lies just below
// 2^63 (about 9.223e18), and the negated comparison also rejects NaN, for which every "less than"
// is false.
std::optional<std::int64_t> as_id(const triggers::Value& value) {
    const auto* i = std::get_if<triggers::Integer>(&value);
    if (!i || !(std::fabs(i->value) < 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(i->value);
}

// Fields of an unexpected type do not fail the row: a comment that is not text leaves the field
// empty, and an event list that is not text shows its class in parentheses.
TriggerRow trigger_row(const triggers::TriggerItem& item, std::vector<std::string> issues) {
    TriggerRow row;
    row.index = item.index;
    if (item.kind) row.kind = u8(*item.kind);
    if (const auto* event = std::get_if<Text>(&item.eventlist)) {
        row.event = _bounded(u8(*event), EVENT_CHARS);
    } else {
        row.event = _bounded("(" + std::string(triggers::value_class_text(item.eventlist_class)) + ")", EVENT_CHARS);
    }
    if (const auto* comment = std::get_if<Text>(&item.comment)) row.comment = _bounded(u8(*comment), COMMENT_CHARS);
    row.shape_ok = item.shape_ok;
    row.issues = std::move(issues);
    // An absent list leaves the count unset, while an empty list gives 0, so the view can tell the
    // two apart.
    if (item.rules) row.rule_count = item.rules->size();
    if (item.actions) row.action_count = item.actions->size();
    return row;
}

}  // namespace

std::string text(std::string_view key, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT(), key, language, params);
}

std::string _bounded(std::string_view value, std::size_t limit) { return form_dialog::_bounded(value, limit); }

// Tries the value types in turn. A number that is not finite matches its type but returns nothing
// there, so it falls through to the dash like a missing value.
std::string display_text(const triggers::Value& value) {
    if (const auto* t = std::get_if<Text>(&value)) return _bounded(u8(*t));
    if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<triggers::Integer>(&value)) {
        // GMP prints the whole number without an exponent or a 64-bit limit: 1e20 gives
        // "100000000000000000000". It cannot represent infinity or NaN, hence the check above. A
        // number longer than 80 characters is still cut.
        if (std::isfinite(i->value)) return _bounded(mpz_class(i->value).get_str());
    }
    if (const auto* d = std::get_if<double>(&value)) {
        if (std::isfinite(*d)) return _bounded(floats::shortest(*d));
    }
    return "—";
}

// The code serves as its own fallback, so a status without a label shows its code, not an empty
// cell.
std::string status_label(triggers::CallStatus status, std::string_view language) {
    const std::string_view code = triggers::call_status_text(status);
    return table_text(STATUS_LABELS(), code, language, code);
}

std::string reason_text(std::string_view code, std::string_view language) {
    // Called only for its language check. An empty code returns before any lookup, so a wrong
    // language would otherwise go unnoticed until a real code arrived.
    form_dialog::language_index(language);
    if (code.empty()) return {};
    // Tested before the table, so one shared reading covers every code with this prefix, even one
    // that had its own entry.
    if (code.starts_with("eventlist_")) return text("reason.eventlist", language);
    if (const auto label = form_dialog::find_text(REASON_LABELS(), code, language)) return std::string(*label);
    return text("reason.other", language, {{"code", _bounded(code, CODE_CHARS)}});
}

std::string text_reason(std::string_view code, std::string_view language) {
    if (const auto label = form_dialog::find_text(TEXT_REASONS(), code, language)) return std::string(*label);
    return text("reason.other", language, {{"code", _bounded(code, CODE_CHARS)}});
}

std::string namespace_label(std::string_view ns, std::string_view language) {
    return table_text(NAMESPACE_LABELS(), ns, language, ns);
}

std::string incomplete_warning(const triggers::ReferenceIndex& index, std::string_view language) {
    // Checks the language even when the index is complete and no text is looked up.
    form_dialog::language_index(language);
    return index.complete() ? std::string() : text("warning.incomplete", language);
}

std::string kind_label(std::string_view kind, std::string_view language, bool full) {
    const std::size_t index = form_dialog::language_index(language);
    if (kind.empty()) return "—";
    const auto found = KIND_LABELS().find(kind);
    if (found == KIND_LABELS().end()) return std::string(kind);
    // Each entry holds a short and a long label per language, Japanese first. The long English
    // label is at 1 * 2 + 1 = 3, the short Japanese one at 0.
    return std::string(found->second[index * 2 + (full ? 1 : 0)]);
}

// Uses raw parameter keys and includes those of kind extra, which detail_text leaves out for a
// known call.
std::string params_text(const triggers::PredicateCall& call, std::string_view language) {
    form_dialog::language_index(language);
    std::string out;
    for (const triggers::ParamValue& param : call.params) {
        if (!out.empty()) out += ", ";
        out += u8(param.key) + param_tail(call, param, language);
    }
    return out;
}

// Chooses one form per parameter, in this order: message text, unset, named reference, plain tail.
// The first match wins. `record` and `names` may be null; their forms are then skipped and the
// parameter falls through to the plain tail.
std::string detail_text(const triggers::PredicateCall& call, std::string_view language, const TriggerText* record,
                        const NameMaps* names) {
    const std::size_t index = form_dialog::language_index(language);
    // An unknown call has no schema to label it by, so it is shown with its raw keys and value
    // classes.
    if (!call.known) return params_text(call, language);
    std::string out;
    for (const triggers::ParamValue& param : call.params) {
        if (param.kind == triggers::Kind::extra) continue;
        const std::string key = u8(param.key);
        std::string label = key;
        // PARAM_JA has Japanese labels only, so index 0 (Japanese) looks one up and English shows
        // the key itself.
        if (index == 0) label = std::string(form_dialog::find_text(PARAM_JA(), key).value_or(key));
        const bool value_free = value_free_param(param);
        std::string part;
        const std::string_view ns = triggers::namespace_text(param.namespace_);
        if (!value_free && key == "text" && record && record->text) {
            // Applies only to a parameter whose class is missing. One that holds something
            // untypable also has no value, but falls on to param_tail, which names its class.
            part = text("param.text", language, {{"key", label}, {"text", _bounded(u8(*record->text), MESSAGE_CHARS)}});
        } else if (!value_free && !param.has_value() && param.items.empty() &&
                   param.value_class == triggers::ValueClass::missing) {
            part = text("param.unset", language, {{"key", label}});
        } else if (!value_free && names && (ns == "unit" || ns == "group" || ns == "zone")) {
            // The name is looked up by namespace and then by ID. If the value is no usable ID or
            // no name is stored for it, `name` stays null and the plain "label = value" form is
            // used.
            const auto map = names->find(ns);
            const auto id = as_id(param.value);
            const Text* name = nullptr;
            if (map != names->end() && id) {
                const auto found = map->second.find(*id);
                if (found != map->second.end()) name = &found->second;
            }
            if (name) {
                part = text("param.named", language,
                            {{"key", label}, {"value", display_text(param.value)}, {"name", _bounded(u8(*name), NAME_CHARS)}});
            } else {
                part = label + param_tail(call, param, language);
            }
        } else {
            part = label + param_tail(call, param, language);
        }
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

// Reads identifiers such as "trigger:3:actions:2", giving key 3, slot "actions" and position 2. It
// checks the form only: a position of 0 or a trigger that does not exist still yields a target.
// Eighteen digits are at most 999999999999999999, which fits int64.
std::optional<RulesTarget> rules_target(const std::vector<std::string>& parts) {
    if (parts.size() < 2 || parts[0] != "trigger" || !all_digits(parts[1]) || parts[1].size() > 18) return std::nullopt;
    const std::int64_t key = std::stoll(parts[1]);
    if (parts.size() == 2) return RulesTarget{key, std::nullopt, std::nullopt};
    const bool slot = parts[2] == "rules" || parts[2] == "actions";
    // The heading of a slot, as in "trigger:3:rules", stands for the whole trigger, so the slot is
    // dropped.
    if (parts.size() == 3 && slot) return RulesTarget{key, std::nullopt, std::nullopt};
    if (parts.size() == 4 && slot && all_digits(parts[3]) && parts[3].size() <= 18)
        return RulesTarget{key, parts[2], std::stoll(parts[3])};
    return std::nullopt;
}

// Keeps empty parts while splitting, so a malformed identifier is refused, not repaired:
// "trigger::rules" has an empty key, and "trigger:3:" has an empty third part that is no slot.
std::optional<RulesTarget> rules_target(std::string_view identifier) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = identifier.find(':', start);
        parts.emplace_back(identifier.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return rules_target(parts);
}

// ---------------------------------------------------------------------------
// The model

bool TriggerViewModel::present() const { return data_->present; }
std::optional<std::int64_t> TriggerViewModel::version() const { return data_->version; }
// The accessors that return a reference point into the shared Data. The reference is valid only
// while some copy of the model is alive, so do not keep one taken from a temporary model.
const std::vector<TriggerRow>& TriggerViewModel::triggers() const { return data_->triggers; }
std::size_t TriggerViewModel::goal_count() const { return data_->goal_count; }
const triggers::ReferenceIndex& TriggerViewModel::references() const { return data_->references; }
const std::vector<std::string>& TriggerViewModel::issues() const { return data_->issues; }
const std::vector<Text>& TriggerViewModel::unmodeled_predicates() const { return data_->unmodeled_predicates; }
const std::string& TriggerViewModel::language() const { return data_->language; }
const std::vector<TriggerText>& TriggerViewModel::texts() const { return data_->texts; }
bool TriggerViewModel::rules_editable() const { return data_->rules_editable; }
const NameMaps& TriggerViewModel::names() const { return data_->names; }

// The pointer leads into texts and has the same lifetime as the model's data.
const TriggerText* TriggerViewModel::text_record(std::int64_t rule_index, std::int64_t action_position) const {
    const auto found = data_->text_by_action.find({rule_index, action_position});
    return found == data_->text_by_action.end() ? nullptr : &data_->texts[found->second];
}

std::vector<PredicateRow> TriggerViewModel::predicates(std::int64_t key, std::string_view slot) const {
    const auto found = data_->item_by_key.find(key);
    if (found == data_->item_by_key.end()) return {};
    const triggers::TriggerItem& item = data_->set.items[found->second];
    // Any slot other than "rules" is read as the actions; a misspelt slot is not refused.
    const bool actions = slot != "rules";
    const auto& calls = actions ? item.actions : item.rules;
    std::vector<PredicateRow> rows;
    // A trigger whose list is absent gives no rows, just like an unknown key.
    if (!calls) return rows;
    const std::string& language = data_->language;
    rows.reserve(calls->size());
    for (const triggers::PredicateCall& call : *calls) {
        PredicateRow row;
        row.position = call.position;
        row.name = call.name.empty() ? std::string("(—)") : u8(call.name);
        row.status = status_label(call.status, language);
        row.reason = reason_text(call.reason, language);
        row.params = params_text(call, language);
        // Text records are keyed by action position. Looking one up for a condition would give
        // condition 2 the message of action 2.
        const TriggerText* record = actions ? text_record(key, call.position) : nullptr;
        row.detail = detail_text(call, language, record, &data_->names);
        if (call.status != triggers::CallStatus::modeled) {
            // A modeled call keeps an empty note. Otherwise the note is the status, followed by
            // the reason only when that adds something, so the same words are not shown twice.
            row.note = row.reason.empty() || row.reason == row.status ? row.status : row.status + "; " + row.reason;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> TriggerViewModel::namespaces() const {
    // The set removes duplicates and sorts by the namespace's code text, not by its translated
    // label.
    std::set<std::string> seen;
    for (const triggers::Reference& ref : data_->references.references)
        seen.emplace(triggers::namespace_text(ref.namespace_));
    return {seen.begin(), seen.end()};
}

std::pair<std::vector<ReferenceRow>, std::size_t> TriggerViewModel::reference_rows(const std::optional<std::string>& ns,
                                                                                   long limit) const {
    return filter_references(*this, ns, limit, data_->language);
}

std::pair<std::vector<ReferenceRow>, std::size_t> filter_references(const TriggerViewModel& model,
                                                                     const std::optional<std::string>& ns, long limit,
                                                                     std::string_view language) {
    // With no matching reference no text would be looked up, so the language is checked here
    // first.
    form_dialog::language_index(language);
    // Converted directly to an unsigned size, a negative limit would become huge and lift the cap.
    const std::size_t cap = limit < 0 ? 0 : static_cast<std::size_t>(limit);
    std::vector<ReferenceRow> rows;
    std::size_t total = 0;
    for (const triggers::Reference& ref : model.references().references) {
        const std::string_view name = triggers::namespace_text(ref.namespace_);
        if (ns && name != *ns) continue;
        ++total;
        // Continues instead of stopping so that the total stays complete: 1500 matches with a
        // limit of 1000 give 1000 rows and the total 1500.
        if (rows.size() >= cap) continue;
        const triggers::Location& at = ref.location;
        ReferenceRow row;
        row.namespace_ = std::string(name);
        row.value = display_text(ref.value);
        row.where = text(at.section == triggers::Section::goals ? "where.goal" : "where.trigger", language,
                         {{"item", std::to_string(at.item)},
                          {"slot", std::string(triggers::slot_text(at.slot))},
                          {"position", std::to_string(at.position)},
                          {"predicate", u8(at.predicate)},
                          {"key", u8(at.key)}});
        row.origin = text(ref.origin == triggers::Origin::extra ? "origin.extra" : "origin.schema", language);
        row.script_bearing = ref.script_bearing;
        rows.push_back(std::move(row));
    }
    return {std::move(rows), total};
}

// The order matters: the trigger set is read first and handed to the reference index and the
// message texts, so all of them describe the same read. Rows and lookup maps follow once the sets
// are complete.
TriggerViewModel build_trigger_view_model(const editor::Editor& editor, std::string_view language) {
    form_dialog::language_index(language);
    auto data = std::make_shared<TriggerViewModel::Data>();
    data->language = std::string(language);
    data->set = triggers::describe_triggers(editor);
    const triggers::GoalSet goals = triggers::describe_goals(editor);
    data->references = triggers::trigger_references(editor, &data->set, &goals);

    // Issues of one trigger ("3:rules_absent") go to its row; the rest are
    // notes on the whole list, followed by the goal list's own notes.
    std::map<std::int64_t, std::vector<std::string>> per_trigger;
    // The part before the colon must be a number of at most 18 digits and something must follow
    // it; any other note is kept whole for the list.
    for (const std::string& issue : data->set.shape_issues) {
        const std::size_t colon = issue.find(':');
        if (colon != std::string::npos && colon + 1 < issue.size() && all_digits(issue.substr(0, colon)) &&
            colon <= 18) {
            per_trigger[std::stoll(issue.substr(0, colon))].push_back(issue.substr(colon + 1));
        } else {
            data->issues.push_back(issue);
        }
    }
    // The model has no goal rows, so a goal note with a colon has nowhere to go and only those on
    // the whole list are added.
    for (const std::string& issue : goals.shape_issues) {
        if (issue.find(':') == std::string::npos) data->issues.push_back(issue);
    }

    data->present = data->set.present;
    data->version = data->set.version;
    data->triggers.reserve(data->set.items.size());
    for (std::size_t i = 0; i < data->set.items.size(); ++i) {
        const triggers::TriggerItem& item = data->set.items[i];
        // emplace keeps the first entry, so if two items shared an index, predicates() would show
        // the first one.
        data->item_by_key.emplace(item.index, i);
        auto issues = per_trigger.find(item.index);
        data->triggers.push_back(
            trigger_row(item, issues == per_trigger.end() ? std::vector<std::string>() : std::move(issues->second)));
    }
    data->goal_count = goals.items.size();
    data->unmodeled_predicates = data->references.unmodeled_predicates;

    data->texts = trigger_edit::describe_trigger_texts(editor, "DEFAULT", &data->set);
    for (std::size_t i = 0; i < data->texts.size(); ++i)
        data->text_by_action.emplace(std::pair{data->texts[i].rule_index, data->texts[i].action_index}, i);

    // Stored as it was at build time; a later change in the editor needs a new model.
    data->rules_editable = triggers::trig_strings_verified(editor);
    // Without triggers there is no call that could show a name, so the three reads are skipped.
    // The map keys must equal the namespace texts that detail_text compares with.
    if (!data->set.items.empty()) {
        data->names.emplace("unit", trigger_rules::reference_names(editor, trigger_rules::K_UNIT));
        data->names.emplace("group", trigger_rules::reference_names(editor, trigger_rules::K_GROUP));
        data->names.emplace("zone", trigger_rules::reference_names(editor, trigger_rules::K_ZONE));
    }
    // Moving hands over the only non-const pointer, so nothing can change the data after this.
    return TriggerViewModel(std::move(data));
}

}  // namespace quorvane::trigger_view
