// Argument edits: which typed scalar arguments of trigger conditions and
// actions are offered, the IDs and names a reference may take, and the batch
// edit that rewrites the stored values and the generated strings they feed.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/trigger_rules_internal.hpp"

namespace quorvane::trigger_rules {

using detail::refuse;
using triggers::Slot;
using triggers::SLOT_ACTIONS;
using triggers::SLOT_RULES;

namespace {

// The message of a decimal with too many places.
std::string places_message(int places) { return "at most " + std::to_string(places) + " decimal place(s)"; }
// Sent with `value_invalid` when a flag request is a negative integer or a text such as "07", "+7"
// or "". A boolean request for a flag is refused earlier, without this message.
constexpr std::string_view FLAG_MESSAGE = "a flag is a non-negative integer without leading zeros";
// Handed to both parses of an edited text, the candidate's and the final check's, since a text
// that stops parsing after the value patches points at a new literal the Lua reader could not
// take.
constexpr std::string_view NUMBER_MESSAGE = "the new value does not read as a Lua number";

// Above this magnitude a double no longer holds every integer, so a new ID
// there could stand for another ID of the save-time index.
const mpz_class EXACT_ID_LIMIT = mpz_class(1) << 53;

// ---------------------------------------------------------------------------
// Stored values

StoredClass _node_class(const lua::Node* node) {
    // A null node is a class of its own, so callers can ask for the class of a field that was not
    // found without testing first.
    if (!node) return StoredClass::missing;
    switch (node->kind) {
        case lua::NodeKind::string: return StoredClass::str;
        case lua::NodeKind::number:
            return node->as<lua::LuaNumber>()->is_integer() ? StoredClass::int_ : StoredClass::float_;
        case lua::NodeKind::boolean: return StoredClass::bool_;
        default: return StoredClass::other;
    }
}

// Decides by class alone whether a stored value can be edited; ranges and existence are judged
// elsewhere. K_INT also takes a stored float, so an integer argument holding 2.5 stays editable
// and can be replaced by a whole number. A flag may be stored as a number or a string, while the
// default branch, the reference kinds, takes integers only.
bool accepts(DomainKind kind, StoredClass value_class) {
    switch (kind) {
        case K_INT:
        case K_DECIMAL: return value_class == StoredClass::int_ || value_class == StoredClass::float_;
        case K_BOOL: return value_class == StoredClass::bool_;
        case K_FLAG: return value_class == StoredClass::int_ || value_class == StoredClass::str;
        case K_ENUM: return value_class == StoredClass::str;
        default: return value_class == StoredClass::int_;
    }
}

// "0", or a digit 1 to 9 followed by any digits.
bool is_flag_numeral(TextView text) {
    if (text.empty()) return false;
    if (text == U"0") return true;
    // With "0" already accepted above, a first digit of zero means a leading zero: "07" and "00"
    // stop here, while "70" goes on to the digit test.
    if (text[0] < U'1' || text[0] > U'9') return false;
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// The integer value of a number node when integral and within 64 bits.
std::optional<std::int64_t> lua_int(const lua::Node* node) {
    const auto* number = node ? node->as<lua::LuaNumber>() : nullptr;
    return number ? number->as_int64() : std::nullopt;
}

// ---------------------------------------------------------------------------
// Finding a stored field

struct FieldState {
    // Empty when the field can be edited, and then `node` is set. With `value_class` or
    // `unset_reference` the node is still given, so the listing can report what class is stored;
    // with `shape`, `missing_field` and `duplicate_field` it is null.
    std::string code;
    const lua::Node* node = nullptr;
};

// The call table at (trigger key, slot, position) as the simulator reads it.
const lua::LuaTable* _call_table(const lua::LuaTable& root, std::int64_t trigger, Slot slot, std::int64_t position) {
    const lua::LuaTable* rules = editor::_table(&root, U"trigrules");
    const lua::Node* item = rules ? rules->value(trigger) : nullptr;
    // Any slot other than SLOT_RULES reads the actions here, which is why `_check_changes` turns
    // unknown slots away before an edit gets this far.
    const lua::LuaTable* list = editor::_table(item, slot == SLOT_RULES ? U"rules" : U"actions");
    if (!list) return nullptr;
    const std::vector<const lua::TableEntry*> calls = list->array_entries();
    // Positions count from 1, so with three calls 1 to 3 pass and 0 or 4 give null. The range test
    // must come before the cast and the subtraction below, which would wrap to a huge index for
    // position 0.
    if (position < 1 || position > static_cast<std::int64_t>(calls.size())) return nullptr;
    return calls[static_cast<std::size_t>(position - 1)]->value->as<lua::LuaTable>();
}

// Looks the field up in the document itself rather than in the trigger model, because the edit
// needs the very node whose text it will replace. The code it returns tells the first obstacle
// met: call, then field count, then class, then flag form.
FieldState _field_state(const lua::LuaTable& root, std::int64_t trigger, Slot slot, std::int64_t position,
                        TextView key, const Domain& domain) {
    const lua::LuaTable* call = _call_table(root, trigger, slot, position);
    if (!call) return {"shape", nullptr};
    const lua::Node* node = nullptr;
    int count = 0;
    // Walks all the entries instead of asking for the key, so that a key written twice is noticed.
    // Patching one of two equal keys could leave the other one in force, hence the refusal below.
    for (const lua::TableEntry& entry : *call) {
        if (entry.key.is_text() && entry.key.text == key) {
            ++count;
            node = entry.value;
        }
    }
    if (count > 1) return {"duplicate_field", nullptr};
    if (count == 0) return {"missing_field", nullptr};
    const StoredClass value_class = _node_class(node);
    if (!accepts(domain.kind, value_class)) {
        const auto* string = node->as<lua::LuaString>();
        // An empty string in a reference field means no entity was chosen yet, and gets its own
        // code so the user sees a different reason from that of a wrongly typed value.
        const bool unset = is_reference_kind(domain.kind) && string && string->value.empty();
        return {unset ? "unset_reference" : "value_class", node};
    }
    if (domain.kind == K_FLAG && value_class == StoredClass::str &&
        !is_flag_numeral(node->as<lua::LuaString>()->value)) {
        return {"value_class", node};
    }
    return {{}, node};
}

// ---------------------------------------------------------------------------
// Existence facts

struct Facts {
    // May be null; `problem` then answers `entity_missing` for every reference and
    // `reference_choices` offers nothing.
    std::shared_ptr<const triggers::SaveIndex> index;
    // Stored integral group ID -> the categories it is stored under.
    std::map<double, std::set<std::string_view>> categories;
};

// Every stored group table, with its category: every entry of the tables
// on the way, not only their list prefix; groups without units count.
template <class Visit>
void _stored_groups(const lua::LuaTable& root, Visit&& visit) {
    // Each level that is absent or not a table is skipped on its own, so a broken country or
    // category does not hide the groups of the others. The visitor runs once per stored group, and
    // the same ID may come up several times.
    const lua::LuaTable* coalitions = editor::_table(&root, U"coalition");
    if (!coalitions) return;
    for (const lua::TableEntry& side : *coalitions) {
        const lua::LuaTable* countries = editor::_table(side.value, U"country");
        if (!countries) continue;
        for (const lua::TableEntry& country : *countries) {
            if (!country.value->is_table()) continue;
            for (std::string_view category : triggers::detail::GROUP_TYPES) {
                const lua::LuaTable* holder = editor::_table(country.value, text::from_ascii(category));
                const lua::LuaTable* groups = editor::_table(holder, U"group");
                if (!groups) continue;
                for (const lua::TableEntry& group : *groups) {
                    if (const auto* table = group.value->as<lua::LuaTable>()) visit(category, *table);
                }
            }
        }
    }
}

Facts _facts(const lua::LuaTable& root, const triggers::TriggerSet& set) {
    Facts facts;
    facts.index = set.save_index;
    _stored_groups(root, [&](std::string_view category, const lua::LuaTable& group) {
        const auto* id = group.value(U"groupId") ? group.value(U"groupId")->as<lua::LuaNumber>() : nullptr;
        // Groups with a missing, textual or fractional ID are left out. An ID used by both a plane
        // group and a static group collects both categories, which `problem` then sees as static.
        if (id && id->is_integer()) facts.categories[id->value].insert(category);
    });
    return facts;
}

// Both group kinds share one set of known IDs; what sets K_GROUP_STATIC_FREE apart is the extra
// category test in `problem`, not the index.
std::string_view existence_kind(DomainKind kind) {
    if (kind == K_UNIT) return triggers::X_UNIT;
    if (kind == K_ZONE) return triggers::X_ZONE;
    return triggers::X_GROUP;
}

// Why a reference value may not stand: empty, or a REASONS code. `current`
// judges a stored value (a static group stays editable), otherwise a new one.
std::string problem(const Facts& facts, DomainKind kind, double value, bool current) {
    // The order decides which reason is reported: unknown to the index first, then ambiguous, then
    // static. The category test applies to new values only, so a stored reference to a static
    // group is still listed as editable although the same ID could not be chosen anew.
    const std::string_view existence = existence_kind(kind);
    if (!facts.index || !facts.index->ids(existence).contains(value)) return "entity_missing";
    if (facts.index->ambiguous.contains({std::string(existence), value})) return "entity_ambiguous";
    if (kind == K_GROUP_STATIC_FREE && !current) {
        auto it = facts.categories.find(value);
        // The index may know a group ID for which the walk over the stored groups found no
        // integral entry. Without a category nothing shows that the group is not static, so the ID
        // is refused.
        if (it == facts.categories.end() || it->second.empty()) return "entity_missing";
        if (it->second.contains("static")) return "entity_static";
    }
    return {};
}

// ---------------------------------------------------------------------------
// Requested values

// The requested value as an exact decimal, when its type and form are ones
// the kind takes.
std::optional<decimal::Decimal> requested_decimal(DomainKind kind, const RuleValue& value) {
    // Integers are taken for every kind, the reference kinds included, which is how
    // `_unchanged_request` compares a requested ID. For a flag the sign is checked first, since no
    // flag numeral is negative.
    if (const auto* integer = std::get_if<mpz_class>(&value)) {
        if (kind == K_FLAG && *integer < 0) return std::nullopt;
        return decimal::Decimal::from_integer(*integer);
    }
    if (kind == K_FLAG) {
        const Text* text = std::get_if<Text>(&value);
        if (!text || !is_flag_numeral(*text)) return std::nullopt;
        return decimal::Decimal::parse(*text);
    }
    if (kind != K_DECIMAL) return std::nullopt;
    if (const auto* exact = std::get_if<decimal::Decimal>(&value)) return *exact;
    if (const auto* text = std::get_if<Text>(&value)) {
        // Text for a decimal goes through the editor's own number reading; its error becomes an
        // empty result, so the caller can choose its own refusal code.
        try {
            return editor::_number(editor::Value(*text), "value");
        } catch (const editor::EditorError&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The digits a flag request stands for, when it is one.
std::optional<Text> flag_digits(const RuleValue& value) {
    // Integer and text requests end as the same digits: the integer 12 and the text "12" both give
    // "12", so a flag can be compared and written without regard to how it was asked for.
    if (const auto* integer = std::get_if<mpz_class>(&value)) {
        if (*integer < 0) return std::nullopt;
        return text::from_ascii(integer->get_str(10));
    }
    if (const auto* text = std::get_if<Text>(&value); text && is_flag_numeral(*text)) return *text;
    return std::nullopt;
}

// Whether the request names the stored value; decided before the new value
// is validated, so that asking for what is stored is never refused.
bool _unchanged_request(const Domain& domain, const lua::Node* node, const RuleValue& value,
                        const lua::LuaDocument& document) {
    // The wanted text is compared with the stored one without looking at `domain.values`, so a
    // stored choice that the domain does not list can still be sent back unchanged.
    if (domain.kind == K_ENUM) {
        const auto* string = node->as<lua::LuaString>();
        const Text* wanted = std::get_if<Text>(&value);
        return string && wanted && string->value == TextView(*wanted);
    }
    if (domain.kind == K_BOOL) {
        const auto* boolean = node->as<lua::LuaBoolean>();
        const bool* wanted = std::get_if<bool>(&value);
        return boolean && wanted && boolean->value == *wanted;
    }
    if (domain.kind == K_FLAG) {
        // A flag stored as a string is compared digit by digit. One stored as a number falls
        // through to the exact comparison below, so a request for "12" also matches a stored 12.
        if (const auto* string = node->as<lua::LuaString>()) {
            const std::optional<Text> digits = flag_digits(value);
            return digits && string->value == TextView(*digits);
        }
    }
    const auto* number = node->as<lua::LuaNumber>();
    if (!number) return false;
    const std::optional<decimal::Decimal> wanted = requested_decimal(domain.kind, value);
    if (!wanted) return false;
    // Both sides are compared as exact decimals, not as doubles, so two different long decimals
    // that would round to the same double still count as a change.
    const std::optional<decimal::Decimal> stored = lua::exact_decimal(number, document);
    return stored && *stored == *wanted;
}

// The new stored text of a value, and what the stored literal is compared
// with.
struct Literal {
    // What replaces the stored literal, quotes included where it is a string. Exactly one of the
    // three optional members below is set, according to the type that will be stored.
    Text text;
    std::optional<decimal::Decimal> number;
    std::optional<Text> string;
    std::optional<bool> boolean;
};

// Both bounds are inclusive and either may be absent. With a low of 0 and a high of 100, the value
// 100 passes and 100.5 is refused with `domain`. Comparing exact decimals keeps a value just past
// a bound from being rounded onto it.
void check_bounds(const Domain& domain, const decimal::Decimal& value) {
    if (domain.low && value < decimal::Decimal::from_integer(mpz_class(std::to_string(*domain.low)))) {
        refuse("domain");
    }
    if (domain.high && value > decimal::Decimal::from_integer(mpz_class(std::to_string(*domain.high)))) {
        refuse("domain");
    }
}

// Decimal places of a value, trailing zeros of the fraction not counted.
std::int64_t decimal_places(const decimal::Decimal& value) {
    if (value.is_zero() || value.exponent() >= 0) return 0;
    mpz_class stripped;
    const mpz_class coefficient = value.coefficient();
    // Counts how often 10 divides the coefficient. For 1.500, coefficient 1500 and exponent -3,
    // two tens come out and 3 - 2 leaves one place. Zero has to return earlier, as it has no last
    // nonzero digit to count from.
    const auto tens = static_cast<std::int64_t>(
        mpz_remove(stripped.get_mpz_t(), coefficient.get_mpz_t(), mpz_class(10).get_mpz_t()));
    return std::max<std::int64_t>(0, -value.exponent() - tens);
}

Literal integer_literal(const mpz_class& value) {
    const decimal::Decimal exact = decimal::Decimal::from_integer(value);
    return Literal{text::from_ascii(value.get_str(10)), exact, std::nullopt, std::nullopt};
}

// Validates the request against the domain and renders it as Lua source, refusing instead of
// returning when it does not fit. The stored node matters only for flags, whose stored form is
// kept, and the facts only for references.
Literal _literal(const Domain& domain, const lua::Node* node, const RuleValue& value, const Facts& facts) {
    switch (domain.kind) {
        case K_INT: {
            const auto* integer = std::get_if<mpz_class>(&value);
            if (!integer) refuse("value_invalid");
            check_bounds(domain, decimal::Decimal::from_integer(*integer));
            return integer_literal(*integer);
        }
        case K_DECIMAL: {
            std::optional<decimal::Decimal> exact;
            if (std::holds_alternative<mpz_class>(value) || std::holds_alternative<decimal::Decimal>(value) ||
                std::holds_alternative<Text>(value)) {
                exact = requested_decimal(K_DECIMAL, value);
            }
            if (!exact) refuse("value_invalid");
            // A zero is written 0 whatever its exponent.
            if (exact->is_zero()) exact = decimal::Decimal();
            // Runs after the zero is normalized, so 0.000 passes even where no places are allowed.
            // Places are checked before bounds, so a value that breaks both rules is reported for
            // its places.
            if (decimal_places(*exact) > domain.places) refuse("value_invalid", places_message(domain.places));
            check_bounds(domain, *exact);
            return Literal{lua::format_decimal(*exact), *exact, std::nullopt, std::nullopt};
        }
        case K_BOOL: {
            const bool* boolean = std::get_if<bool>(&value);
            if (!boolean) refuse("value_invalid");
            return Literal{*boolean ? U"true" : U"false", std::nullopt, std::nullopt, *boolean};
        }
        case K_FLAG: {
            if (std::holds_alternative<bool>(value)) refuse("value_invalid");
            const std::optional<Text> digits = flag_digits(value);
            if (!digits) refuse("value_invalid", std::string(FLAG_MESSAGE));
            // Limits the length of the digits, which cannot start with a zero unless they are "0",
            // so the length also limits the size of the flag.
            if (digits->size() > FLAG_MAX_DIGITS) refuse("domain");
            // A flag stored as a string stays a string and one stored as a number stays a number:
            // the request 12 is written as a quoted "12" in the first case and as a bare 12 in the
            // second.
            if (node->is_string()) return Literal{lua::lua_quote(*digits), std::nullopt, *digits, std::nullopt};
            return Literal{*digits, decimal::Decimal::parse(*digits), std::nullopt, std::nullopt};
        }
        case K_ENUM: {
            const Text* string = std::get_if<Text>(&value);
            // A request that is not text and a text outside the list are refused alike, with
            // `domain`.
            if (!string || std::find(domain.values.begin(), domain.values.end(), *string) == domain.values.end()) {
                refuse("domain");
            }
            return Literal{lua::lua_quote(*string), std::nullopt, *string, std::nullopt};
        }
        default: {
            const auto* integer = std::get_if<mpz_class>(&value);
            if (!integer) refuse("value_invalid");
            // Must precede the conversion to double below. 2^53 + 1 has no double of its own and
            // would become 2^53, so the lookup could approve a different entity than the one the
            // written digits name.
            if (abs(*integer) > EXACT_ID_LIMIT) refuse("entity_missing");
            const std::string code = problem(facts, domain.kind, integer->get_d(), false);
            if (!code.empty()) refuse(code);
            return integer_literal(*integer);
        }
    }
}

// Whether the stored literal already holds the new value (0.3 and 0.30 are
// one value, and 0x10 is 16).
bool _same_stored(const lua::Node* node, const Literal& literal, const lua::LuaDocument& document) {
    // Branches on the type of the stored node, and answers false when the new literal is of
    // another type, so a change of type counts as a change.
    if (const auto* number = node->as<lua::LuaNumber>()) {
        if (!literal.number) return false;
        const std::optional<decimal::Decimal> stored = lua::exact_decimal(number, document);
        return stored && *stored == *literal.number;
    }
    if (const auto* string = node->as<lua::LuaString>()) return literal.string && string->value == *literal.string;
    if (const auto* boolean = node->as<lua::LuaBoolean>()) return literal.boolean && boolean->value == *literal.boolean;
    return false;
}

using detail::find_item;

// The domain a request addresses.
const Domain& _requested_domain(const triggers::TriggerSet& set, const RuleChange& change) {
    // Resolves the request through the trigger model, not the stored table. A trigger, list or
    // position that does not exist and a call that is not modeled all give `unknown_argument`; a
    // modeled call whose key has no domain gives `not_offered`.
    const triggers::TriggerItem* item = find_item(set, change.rule_index);
    const std::optional<triggers::Calls>* list = nullptr;
    if (item) list = change.slot == SLOT_RULES ? &item->rules : &item->actions;
    if (!list || !*list || change.position < 1 || change.position > static_cast<std::int64_t>((*list)->size())) {
        refuse("unknown_argument");
    }
    const triggers::PredicateCall& call = (**list)[static_cast<std::size_t>(change.position - 1)];
    if (call.status != triggers::CallStatus::modeled) refuse("unknown_argument");
    auto it = DOMAINS.find(DomainKey{change.slot, call.name, change.key});
    if (it == DOMAINS.end()) refuse("not_offered");
    return it->second;
}

void _check_changes(std::span<const RuleChange> changes) {
    // The slot is part of the key, so the same position and key may be changed once among the
    // rules and once among the actions. Naming one argument twice is refused even when both values
    // agree, as two patches would then cover the same literal.
    std::set<std::tuple<std::int64_t, Slot, std::int64_t, Text>> seen;
    for (const RuleChange& change : changes) {
        if (change.slot != SLOT_RULES && change.slot != SLOT_ACTIONS) refuse("unknown_argument");
        if (!seen.emplace(change.rule_index, change.slot, change.position, change.key).second) {
            refuse("duplicate_change");
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reads

std::vector<RuleArgument> describe_rule_arguments(const editor::Editor& editor, const triggers::TriggerSet* model) {
    std::optional<triggers::TriggerSet> own;
    // A model passed in must have been built from the editor's current text: its trigger indices
    // and call positions are used below to look up nodes in the editor's document.
    if (!model) model = &own.emplace(triggers::describe_triggers(editor));
    const bool derived = triggers::derived_trig_status(editor).trig;
    const lua::LuaTable& root = editor.document()->root();
    const Facts facts = _facts(root, *model);
    std::vector<RuleArgument> out;
    for (const triggers::TriggerItem& item : model->items) {
        for (const auto& [slot, list] : {std::pair{SLOT_RULES, &item.rules}, std::pair{SLOT_ACTIONS, &item.actions}}) {
            if (!*list) continue;
            for (const triggers::PredicateCall& call : **list) {
                if (call.status != triggers::CallStatus::modeled) continue;
                const auto* fields = fields_of(slot, call.name);
                if (!fields) continue;
                for (const auto& [key, domain] : *fields) {
                    FieldState state;
                    // The obstacles are tested from the widest to the narrowest: the whole
                    // mission, the trigger, the field, the referenced entity. The last test reads
                    // the node as a number, which holds only because an empty code means the class
                    // was accepted, and for references that is an integer.
                    if (!derived) {
                        state.code = "not_derived";
                    } else if (!item.shape_ok) {
                        state.code = "shape";
                    } else {
                        state = _field_state(root, item.index, slot, call.position, key, domain);
                        if (state.code.empty() && is_reference_kind(domain.kind)) {
                            state.code = problem(facts, domain.kind, state.node->as<lua::LuaNumber>()->value, true);
                        }
                    }
                    RuleArgument argument;
                    argument.rule_index = item.index;
                    argument.slot = slot;
                    argument.position = call.position;
                    argument.predicate = call.name;
                    argument.key = key;
                    argument.domain = domain;
                    // Reads `missing` whenever no node was looked up, so for a mission that is not
                    // derived this does not mean that the field is absent.
                    argument.value_class = _node_class(state.node);
                    argument.editable = state.code.empty();
                    // An editable argument shows the stored node's value. A blocked one shows what
                    // the model read, if it has the parameter, so the user still sees the value
                    // next to the reason it cannot be changed.
                    if (argument.editable) {
                        argument.value = triggers::value_of(state.node);
                    } else if (const triggers::ParamValue* param = call.param(key)) {
                        argument.value = param->value;
                    } else {
                        argument.value = triggers::Missing{};
                    }
                    argument.reason = argument.editable ? std::string() : std::string(reason_text(state.code));
                    // Moves the code away, so it has to stay after the lines that test it and turn
                    // it into the reason text.
                    argument.reason_code = std::move(state.code);
                    out.push_back(std::move(argument));
                }
            }
        }
    }
    return out;
}

std::vector<std::int64_t> reference_choices(const editor::Editor& editor, DomainKind kind,
                                            const triggers::TriggerSet* model) {
    if (!is_reference_kind(kind)) refuse("value_invalid", "not a reference kind");
    std::optional<triggers::TriggerSet> own;
    if (!model) model = &own.emplace(triggers::describe_triggers(editor));
    const Facts facts = _facts(editor.document()->root(), *model);
    std::vector<std::int64_t> out;
    if (!facts.index) return out;
    // The same limit `_literal` applies to a new reference, so no ID is offered here that an edit
    // would then refuse for its size.
    const double limit = EXACT_ID_LIMIT.get_d();
    for (const double id : facts.index->ids(existence_kind(kind))) {
        // Drops fractional and oversized IDs before the cast, which makes the conversion to a
        // 64-bit integer exact.
        if (std::trunc(id) != id || std::fabs(id) > limit) continue;
        // Judged as a new value, so ambiguous IDs are left out for each kind, and static groups
        // for K_GROUP_STATIC_FREE.
        if (problem(facts, kind, id, false).empty()) out.push_back(static_cast<std::int64_t>(id));
    }
    return out;
}

std::map<std::int64_t, Text> reference_names(const editor::Editor& editor, DomainKind kind) {
    std::map<std::int64_t, Text> out;
    auto add = [&out](const lua::LuaTable& table, const char32_t* id_key) {
        const std::optional<std::int64_t> id = lua_int(table.value(id_key));
        const lua::Node* name = table.value(U"name");
        const auto* string = name ? name->as<lua::LuaString>() : nullptr;
        // `emplace` keeps the first name found for an ID, so later entries with a duplicate ID do
        // not replace it. Entries without a 64-bit integer ID or with an empty name are skipped,
        // so an ID may be offered as a choice and have no name here.
        if (id && string && !string->value.empty()) out.emplace(*id, Text(string->value));
    };
    const lua::LuaTable& root = editor.document()->root();
    if (kind == K_ZONE) {
        const lua::LuaTable* zones = editor::_table(editor::_table(&root, U"triggers"), U"zones");
        if (!zones) return out;
        for (const lua::TableEntry& entry : *zones) {
            if (const auto* zone = entry.value->as<lua::LuaTable>()) add(*zone, U"zoneId");
        }
        return out;
    }
    _stored_groups(root, [&](std::string_view, const lua::LuaTable& group) {
        // Both group kinds get the names of all stored groups, static ones included. The map only
        // supplies labels; which IDs may be chosen is up to `reference_choices`.
        if (kind != K_UNIT) {
            add(group, U"groupId");
            return;
        }
        const lua::LuaTable* units = editor::_table(&group, U"units");
        if (!units) return;
        for (const lua::TableEntry& entry : *units) {
            if (const auto* unit = entry.value->as<lua::LuaTable>()) add(*unit, U"unitId");
        }
    });
    return out;
}

// ---------------------------------------------------------------------------
// The edit

std::size_t apply_rule_arguments(editor::Editor& editor, std::span<const RuleChange> changes,
                                 TextRef expected_text) {
    // Comes first because the caller's positions and values refer to the text it last saw; on any
    // other text they could address a different trigger.
    detail::_check_stale(editor, expected_text);
    _check_changes(changes);
    const triggers::DerivedStatus before = triggers::derived_trig_status(editor);
    if (!before.trig) refuse("not_derived");
    // Model and facts are taken once, from the text before the edit, so the changes of a batch are
    // judged independently of each other and of their order.
    const triggers::TriggerSet set = triggers::describe_triggers(editor);
    const lua::LuaTable& root = editor.document()->root();
    const Facts facts = _facts(root, set);
    const CompactText& text = editor.text();

    std::vector<lua::Patch> values;
    for (const RuleChange& change : changes) {
        const Domain& domain = _requested_domain(set, change);
        const FieldState state = _field_state(root, change.rule_index, change.slot, change.position, change.key, domain);
        // A refusal at any change ends the whole batch. Nothing has been written by then, because
        // the patches are only collected here and the editor is not touched until the commit at
        // the end.
        if (!state.code.empty()) refuse(state.code);
        // Skipped requests add no patch and are not counted. This has to come before `_literal`,
        // which would refuse a stored value that lies outside the domain's present limits.
        if (_unchanged_request(domain, state.node, change.value, *editor.document())) continue;
        const Literal literal = _literal(domain, state.node, change.value, facts);
        if (_same_stored(state.node, literal, *editor.document())) continue;
        values.push_back(lua::node_patch(*editor.document(), state.node, literal.text));
    }
    if (values.empty()) return 0;

    std::vector<lua::Patch> generated;
    CompactText rewritten;
    {
        // The candidate's document is let go before the next parse.
        const detail::Candidate candidate =
            detail::_candidate(editor, lua::apply_patches(text, values), "value_invalid", std::string(NUMBER_MESSAGE));
        const triggers::TrigStrings strings = detail::_strict_compile(candidate);
        generated = detail::_trig_patches(candidate, strings);
        rewritten = lua::apply_patches(candidate.text(), generated);
    }
    // Compares the final text, after both sets of patches, so an edit with no net effect leaves no
    // commit behind.
    if (rewritten == text) return 0;
    std::shared_ptr<const lua::LuaDocument> parsed =
        detail::_check_after(editor, std::move(rewritten), before.result, "value_invalid", std::string(NUMBER_MESSAGE));

    const std::size_t count = values.size();
    // The commit needs one list of patches over the current text, while `generated` counts from
    // the text after the value edits. If 5 becomes 120, everything behind it lies two characters
    // further on, and composing takes that shift back out.
    const std::vector<lua::Patch> patches = detail::compose_patches(text, values, generated);
    const std::string label = "Trigger edit: " + std::to_string(count) + " argument(s)";
    // The count covers the changed arguments only, not the generated strings rewritten with them,
    // and is 0 when the editor reports that nothing was committed. The parsed document goes along,
    // so the text just checked is the one handed over.
    return editor.commit_patches(patches, label, std::move(parsed)) ? count : 0;
}

}  // namespace quorvane::trigger_rules
