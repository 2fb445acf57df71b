// The ground both trigger edits stand on: the editable domains, the refusal
// codes, the candidate view of a planned text, the checks before and after
// an edit, and the value patches of the generated `trig` strings.
#include "quorvane/core/mission/trigger_rules.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "quorvane/core/mission/trigger_rules_internal.hpp"

namespace quorvane::trigger_rules {

using triggers::Slot;
using triggers::SLOT_ACTIONS;
using triggers::SLOT_RULES;

// ---------------------------------------------------------------------------
// Domains

std::string_view to_text(DomainKind kind) {
    switch (kind) {
        case DomainKind::int_: return "int";
        case DomainKind::decimal: return "decimal";
        case DomainKind::bool_: return "bool";
        case DomainKind::flag: return "flag";
        case DomainKind::unit: return "unit";
        case DomainKind::group: return "group";
        case DomainKind::group_static_free: return "group_static_free";
        case DomainKind::zone: return "zone";
        case DomainKind::enum_: return "enum";
    }
    // Reached only by a value outside the enumerators, because the switch has no default and each
    // of its cases returns.
    return "int";
}

bool is_reference_kind(DomainKind kind) {
    return kind == K_UNIT || kind == K_GROUP || kind == K_GROUP_STATIC_FREE || kind == K_ZONE;
}

namespace {

// The upper bound of every spin-controlled number.
constexpr std::int64_t SPIN_MAX = 1000000000;
// The largest flag number of FLAG_MAX_DIGITS digits.
constexpr std::int64_t FLAG_MAX = 999999999;

Domain int_domain(std::int64_t low, std::int64_t high) { return Domain{K_INT, low, high, 0, {}}; }
Domain decimal_domain(std::int64_t low, std::int64_t high, int places) {
    return Domain{K_DECIMAL, low, high, places, {}};
}
Domain kind_domain(DomainKind kind) {
    // A flag is the one kind here that carries numeric bounds, 0 to 999999999. The others leave
    // both bounds empty, so a reader of the domain must test the optionals before using them.
    if (kind == K_FLAG) return Domain{K_FLAG, 0, FLAG_MAX, 0, {}};
    return Domain{kind, std::nullopt, std::nullopt, 0, {}};
}
Domain enum_domain(std::initializer_list<const char32_t*> values) {
    Domain domain{K_ENUM, std::nullopt, std::nullopt, 0, {}};
    for (const char32_t* value : values) domain.values.emplace_back(value);
    return domain;
}

// One row stands for the product of its lists: each predicate gets each field. The
// c_flag_less_flag and c_flag_equals_flag row, with the fields flag and flag2, therefore yields
// four editable arguments.
struct Row {
    Slot slot;
    std::vector<const char32_t*> predicates;
    std::vector<std::pair<const char32_t*, Domain>> fields;
};

// The editable arguments, in the order a call lists them.
std::vector<Row> rows() {
    const Domain unit = kind_domain(K_UNIT);
    const Domain group = kind_domain(K_GROUP);
    const Domain zone = kind_domain(K_ZONE);
    const Domain flag = kind_domain(K_FLAG);
    // From 0 to 100 inclusive, with at most one decimal place: 2.5 fits and 2.55 does not.
    const Domain delay = decimal_domain(0, 100, 1);
    return {
        {SLOT_RULES, {U"c_unit_damaged", U"c_unit_alive", U"c_unit_dead"}, {{U"unit", unit}}},
        {SLOT_RULES, {U"c_group_alive", U"c_group_dead"}, {{U"group", group}}},
        {SLOT_RULES, {U"c_time_after", U"c_time_before"}, {{U"seconds", int_domain(1, SPIN_MAX)}}},
        {SLOT_RULES, {U"c_time_since_flag"}, {{U"seconds", int_domain(1, SPIN_MAX)}, {U"flag", flag}}},
        {SLOT_RULES, {U"c_absolute_time_after", U"c_absolute_time_before"}, {{U"seconds", int_domain(1, 315360000)}}},
        {SLOT_RULES, {U"c_flag_is_true", U"c_flag_is_false"}, {{U"flag", flag}}},
        {SLOT_RULES, {U"c_flag_more", U"c_flag_less", U"c_flag_equals"},
         {{U"flag", flag}, {U"value", int_domain(0, SPIN_MAX)}}},
        {SLOT_RULES, {U"c_flag_less_flag", U"c_flag_equals_flag"}, {{U"flag", flag}, {U"flag2", flag}}},
        {SLOT_RULES, {U"c_dead_zone"}, {{U"zone", zone}}},
        {SLOT_RULES, {U"c_unit_in_zone", U"c_unit_out_zone"}, {{U"zone", zone}, {U"unit", unit}}},
        {SLOT_RULES,
         {U"c_all_of_group_in_zone", U"c_all_of_group_out_zone", U"c_part_of_group_in_zone",
          U"c_part_of_group_out_zone"},
         {{U"zone", zone}, {U"group", group}}},
        {SLOT_RULES,
         {U"c_part_of_coalition_in_zone"},
         {{U"zone", zone},
          {U"coalitionlist", enum_domain({U"red", U"blue", U"neutrals"})},
          {U"unitType", enum_domain({U"ALL", U"AIRPLANE", U"HELICOPTER", U"NAVAL", U"GROUND"})}}},
        {SLOT_RULES,
         {U"c_unit_altitude_higher", U"c_unit_altitude_lower", U"c_unit_altitude_higher_AGL",
          U"c_unit_altitude_lower_AGL"},
         {{U"altitude", decimal_domain(0, SPIN_MAX, 6)}, {U"unit", unit}}},
        {SLOT_ACTIONS,
         {U"a_out_text_delay"},
         {{U"seconds", int_domain(1, 1000)}, {U"clearview", kind_domain(K_BOOL)}, {U"start_delay", delay}}},
        {SLOT_ACTIONS,
         {U"a_end_mission"},
         {{U"start_delay", delay}, {U"winner", enum_domain({U"", U"red", U"blue", U"neutrals"})}}},
        {SLOT_ACTIONS, {U"a_set_flag", U"a_clear_flag"}, {{U"flag", flag}}},
        {SLOT_ACTIONS, {U"a_set_flag_value"}, {{U"flag", flag}, {U"value", int_domain(0, SPIN_MAX)}}},
        {SLOT_ACTIONS,
         {U"a_set_flag_random"},
         {{U"flag", flag}, {U"min_value", int_domain(0, SPIN_MAX)}, {U"max_value", int_domain(1, SPIN_MAX)}}},
        {SLOT_ACTIONS, {U"a_inc_flag", U"a_dec_flag"}, {{U"flag", flag}, {U"value", int_domain(1, SPIN_MAX)}}},
        {SLOT_ACTIONS,
         {U"a_explosion"},
         {{U"zone", zone}, {U"altitude", int_domain(1, 30000)}, {U"volume", int_domain(1, 10000)}}},
        {SLOT_ACTIONS, {U"a_zone_increment_resize"}, {{U"zone", zone}, {U"meters", int_domain(-100000, 100000)}}},
        {SLOT_ACTIONS, {U"a_unit_set_life_percentage"}, {{U"unit", unit}, {U"life_percents", int_domain(0, 100)}}},
        {SLOT_ACTIONS, {U"a_activate_group", U"a_deactivate_group"}, {{U"group", kind_domain(K_GROUP_STATIC_FREE)}}},
    };
}

using ByPredicate = std::map<std::pair<Slot, Text>, std::vector<std::pair<Text, Domain>>, std::less<>>;

// The table is built on the first call and not at namespace scope, because the header's DOMAINS
// reference calls domains() during static initialization, possibly before this file's own objects
// would exist. Later calls return the same object, so references and pointers into it stay valid.
const ByPredicate& by_predicate() {
    static const ByPredicate table = [] {
        ByPredicate out;
        for (const Row& row : rows()) {
            for (const char32_t* predicate : row.predicates) {
                // The slot is part of the key, so a condition and an action of the same name would
                // stay apart. A predicate listed in two rows would get the fields of both,
                // appended in row order.
                auto& fields = out[{row.slot, Text(predicate)}];
                for (const auto& [key, domain] : row.fields) fields.emplace_back(Text(key), domain);
            }
        }
        return out;
    }();
    return table;
}

}  // namespace

// Flattens the per-predicate lists into one map with one entry per argument. The map sorts by
// slot, predicate and key, so the call order is lost: c_time_since_flag lists seconds before flag,
// but here flag comes first. Code that needs the call order has to go through fields_of().
const Domains& domains() {
    static const Domains table = [] {
        Domains out;
        for (const auto& [address, fields] : by_predicate()) {
            for (const auto& [key, domain] : fields) out.emplace(DomainKey{address.first, address.second, key}, domain);
        }
        return out;
    }();
    return table;
}

// The match is exact, with no trimming or case folding. The pointer leads into the static table,
// so the caller may keep it but does not own it.
const std::vector<std::pair<Text, Domain>>* fields_of(Slot slot, TextView predicate) {
    const ByPredicate& table = by_predicate();
    auto it = table.find(std::pair{slot, Text(predicate)});
    return it == table.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Refusals

std::string_view reason_text(std::string_view code) {
    for (const auto& [known, text] : REASONS) {
        if (known == code) return text;
    }
    // For an unknown code the result views the caller's own characters, so it lives only as long
    // as the argument does. A known code yields static text.
    return code;
}

// Both the code and the message are copied into strings, so the view passed in need not outlive
// the throw. An empty message counts as none given, so no refusal with a known code goes out
// without text.
RuleEditError::RuleEditError(std::string_view code_, std::string message)
    : EditorError(message.empty() ? std::string(reason_text(code_)) : std::move(message), std::string(code_)) {}

std::string_view to_text(StoredClass value_class) {
    switch (value_class) {
        case StoredClass::missing: return "missing";
        case StoredClass::str: return "str";
        case StoredClass::int_: return "int";
        case StoredClass::float_: return "float";
        case StoredClass::bool_: return "bool";
        case StoredClass::other: return "other";
    }
    return "missing";
}

std::string_view to_text(StructureKind kind) { return kind == StructureKind::move ? "move" : "delete"; }

std::string_view to_text(StructureScope scope) {
    switch (scope) {
        case StructureScope::rule: return "rule";
        case StructureScope::action: return "action";
        case StructureScope::trigger: return "trigger";
    }
    return "rule";
}

namespace detail {

// It never returns. Callers depend on that: they dereference pointers and iterators right after a
// failed test would have come here, and some have no return statement after the call.
void refuse(std::string_view code, std::string message) { throw RuleEditError(code, std::move(message)); }

// ---------------------------------------------------------------------------
// The candidate view

Candidate::Candidate(const editor::Editor& editor, CompactText text)
    : editor_(&editor), document_(lua::parse_document(std::move(text), "mission")) {}

// Readers see the planned mission text in place of the editor's, while each other member still
// comes from the live editor. The candidate keeps only a pointer to that editor, so the editor
// must outlive it.
const CompactText& Candidate::member_text(TextView name) const {
    if (name == archive::MISSION_MEMBER_NAME) return text();
    return editor_->member_text(name);
}

Candidate _candidate(const editor::Editor& editor, CompactText text, std::string_view code, std::string message) {
    try {
        return Candidate(editor, std::move(text));
    } catch (const lua::LuaError&) {
        // Only a parse failure becomes a refusal, under the code and message the caller chose.
        // Other exceptions pass through unchanged.
        refuse(code, std::move(message));
    }
}

void _check_stale(const editor::Editor& editor, TextRef expected_text) {
    if (!expected_text.matches(editor.text())) refuse("stale");
}

// Reads the triggers out of the planned text and generates their strings in strict mode. Rules the
// generator cannot reproduce are refused as `compile`; any other trigger error is refused as
// `shape`.
triggers::TrigStrings _strict_compile(const Candidate& candidate) {
    try {
        return triggers::compile_trig(triggers::describe_triggers(candidate), triggers::Quoting::lua51, true);
    } catch (const triggers::Unreproducible& e) {
        // The generator's own reason is added in brackets, as in "the generator cannot reproduce
        // the edited rules (...)", so the message says more than the fixed code does.
        refuse("compile", std::string(reason_text("compile")) + " (" + e.reason + ")");
    } catch (const triggers::TriggerError&) {
        refuse("shape");
    }
}

std::shared_ptr<const lua::LuaDocument> _check_after(const editor::Editor& editor, CompactText text,
                                                     bool result_before, std::string_view parse_code,
                                                     std::string parse_message) {
    // The finished text is parsed afresh, so the verdict rests on what would really be stored and
    // not on the patches that led to it.
    const Candidate after = _candidate(editor, std::move(text), parse_code, std::move(parse_message));
    const triggers::DerivedStatus status = triggers::derived_trig_status(after);
    // The two verdicts are held to different standards: `trig` must be exactly derived, while
    // `result` must only be what it was. A mission whose `result` was false before may stay false,
    // but a change in either direction is refused.
    if (!status.trig || status.result != result_before) refuse("derived_after");
    // The parsed document is shared with the caller, which can use it further without parsing the
    // same text again.
    return after.document();
}

// ---------------------------------------------------------------------------
// Value patches of the generated strings

namespace {

// One generated section holding one string per trigger: a patch for every
// stored string that differs from the expected one.
void _trig_map_patches(const lua::LuaDocument& document, const lua::Node* section, const TextMap& expected,
                       std::vector<lua::Patch>& patches) {
    // A blank section is acceptable only when no strings are expected, since patches can replace
    // stored strings but not add keys. The code below dereferences `section`, so an absent one has
    // to end here.
    if (triggers::_generated_blank(section, document)) {
        if (!expected.empty()) refuse("trig_structure");
        return;
    }
    const auto* table = section->as<lua::LuaTable>();
    if (!table) refuse("trig_structure");
    // Collects the expected keys that were really found. As a set it counts a key once even if it
    // is met twice.
    std::set<std::int64_t> seen;
    for (const lua::TableEntry& entry : *table) {
        // A blank entry is passed over without being marked as seen, so if its key is expected,
        // the count at the end refuses the section.
        if (triggers::_generated_blank(entry.value, document)) continue;
        const std::optional<std::int64_t> key = entry.key.is_integer() ? entry.key.as_int64() : std::nullopt;
        const auto* string = entry.value->as<lua::LuaString>();
        auto it = key ? expected.find(*key) : expected.end();
        // A key that is not an integer has become the end iterator by now, so this one test covers
        // a wrong key type, an unexpected key and a value that is not a string. It must precede
        // the use of `*key` and `it`.
        if (it == expected.end() || !string) refuse("trig_structure");
        seen.insert(*key);
        // The value is compared, not its spelling in the file, so an equal string keeps its stored
        // quoting and escapes and gets no patch.
        if (string->value != TextView(it->second)) {
            patches.push_back(lua::node_patch(document, string, triggers::trig_quote(it->second)));
        }
    }
    // Each key in `seen` is also in `expected`, so equal sizes mean equal key sets. With 1, 2 and
    // 3 expected but only 1 and 3 stored, the sizes are 2 and 3 and the section is refused.
    if (seen.size() != expected.size()) refuse("trig_structure");
}

// Accepts a null table and then returns null, so a missing `trig` reads as one whose sections are
// all absent.
const lua::Node* child(const lua::LuaTable* table, std::string_view key) {
    return table ? table->value(text::from_ascii(key)) : nullptr;
}

}  // namespace

// Compares the stored `trig` strings with the generated ones and returns a patch for each
// difference, or refuses when the keys do not match. Offsets refer to the candidate's own text,
// and the patches come in section order, which need not be text order.
std::vector<lua::Patch> _trig_patches(const Candidate& candidate, const triggers::TrigStrings& strings) {
    const lua::LuaDocument& document = *candidate.document();
    const lua::Node* trig = document.root().value(U"trig");
    // A blank `trig` is let through here. Its sections then come out as null, so it passes only if
    // no strings are expected at all.
    if (!triggers::_generated_blank(trig, document) && !trig->is_table()) refuse("trig_structure");
    const lua::LuaTable* table = trig ? trig->as<lua::LuaTable>() : nullptr;
    std::vector<lua::Patch> patches;
    const std::pair<std::string_view, const triggers::IndexedPieces*> sections[] = {
        {"conditions", &strings.conditions},
        {"actions", &strings.actions},
        {"func", &strings.func},
        {"funcStartup", &strings.func_startup}};
    for (const auto& [name, pieces] : sections)
        _trig_map_patches(document, child(table, name), texts_of(*pieces), patches);

    const lua::Node* events = child(table, "events");
    if (triggers::_generated_blank(events, document)) {
        // Blank events are fine when none are expected; the patches already gathered from the four
        // sections are still returned.
        if (!strings.events.empty()) refuse("trig_structure");
        return patches;
    }
    const auto* events_table = events->as<lua::LuaTable>();
    if (!events_table) refuse("trig_structure");
    std::set<Text> seen;
    for (const lua::TableEntry& entry : *events_table) {
        if (triggers::_generated_blank(entry.value, document)) continue;
        // Events are keyed by name, with a per-trigger map below each name. A key that is not text
        // becomes the end iterator and is refused like an unknown name.
        auto it = entry.key.is_text() ? strings.events.find(Text(entry.key.text)) : strings.events.end();
        if (it == strings.events.end()) refuse("trig_structure");
        seen.insert(it->first);
        _trig_map_patches(document, entry.value, texts_of(it->second), patches);
    }
    // The same count argument as for the trigger keys: an expected event that is not stored leaves
    // `seen` too small.
    if (seen.size() != strings.events.size()) refuse("trig_structure");
    return patches;
}

// ---------------------------------------------------------------------------
// Composing patches

std::vector<lua::Patch> compose_patches(const CompactText& text, std::vector<lua::Patch> first,
                                        std::span<const lua::Patch> second) {
    // `first` is measured in `text`, `second` in the text that `first` produces, and the result is
    // one list measured in `text`. The shift is summed from left to right, so `first` must be
    // sorted, and its patches must not overlap one another.
    std::sort(first.begin(), first.end(), [](const lua::Patch& a, const lua::Patch& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<lua::Patch> out = first;
    bool overlap = false;
    for (const lua::Patch& later : second) {
        // How far the first patches before `later` moved the text.
        std::ptrdiff_t shift = 0;
        // Say `first` replaces 1 to 3 of "abcdef" with "XYZW", giving "aXYZWdef". A later patch of
        // 6 to 7, the "e", starts beyond that replacement's end at 5, so the shift becomes 4 - 2 =
        // 2 and the patch maps back to 4 to 5.
        for (const lua::Patch& p : first) {
            const auto start = static_cast<std::ptrdiff_t>(p.start) + shift;
            const auto end = start + static_cast<std::ptrdiff_t>(p.replacement.size());
            // Sorted order makes the shift final here, as the remaining patches lie further right.
            // A later patch that only touches this one's edge counts as lying before it, not as an
            // overlap.
            if (static_cast<std::ptrdiff_t>(later.end) <= start) break;
            if (static_cast<std::ptrdiff_t>(later.start) >= end) {
                shift += static_cast<std::ptrdiff_t>(p.replacement.size()) -
                         static_cast<std::ptrdiff_t>(p.end - p.start);
                continue;
            }
            overlap = true;
            break;
        }
        // One overlap gives up the whole translation; the partly filled `out` is then not used.
        if (overlap) break;
        out.push_back(lua::Patch{static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later.start) - shift),
                                 static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later.end) - shift),
                                 later.replacement});
    }
    if (!overlap) return out;
    // Touching the same span twice: one patch from the first to the last
    // differing character does the same.
    const CompactText middle = lua::apply_patches(text, first);
    // The offsets of `second` count in `middle`, so it cannot be applied to `text` directly.
    const CompactText last = lua::apply_patches(middle, second);
    std::size_t head = 0;
    while (head < text.size() && head < last.size() && text[head] == last[head]) ++head;
    std::size_t tail = 0;
    // The tail may use only what the head left over in both texts. From "aa" to "aaa" the head is
    // 2, so the tail must stay 0 and the patch inserts "a" at 2. Without the limit the tail would
    // reach 2 and the patch would end before it starts.
    while (tail < text.size() - head && tail < last.size() - head &&
           text[text.size() - 1 - tail] == last[last.size() - 1 - tail]) {
        ++tail;
    }
    return {lua::Patch{head, text.size() - tail, last.substr(head, last.size() - head - tail)}};
}

}  // namespace detail

}  // namespace quorvane::trigger_rules
