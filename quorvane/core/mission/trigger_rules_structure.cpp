// Structure edits: deleting or moving one condition, one action or one whole
// trigger. Lists are rebuilt in place (entries in the new order, separators
// by position, end comments renumbered), and a whole-trigger edit re-keys the
// generated `trig` sections where their entries stand, so a move followed
// by the reverse move gives back the exact text.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/trigger_rules_internal.hpp"

namespace quorvane::trigger_rules {

using detail::refuse;

namespace {

using KeyMap = std::map<std::int64_t, std::int64_t>;
using detail::TextMap;
using detail::texts_of;

Text decimal_text(std::int64_t n) { return text::from_ascii(std::to_string(n)); }

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Takes the half-open range [from, to). The length is an unsigned difference, so callers must keep
// from <= to.
Text slice(const CompactText& text, std::size_t from, std::size_t to) { return text.substr(from, to - from); }

// ---------------------------------------------------------------------------
// Rebuilding a list in place

// The old places 1..m in their new order.
std::vector<std::int64_t> _order_after(std::int64_t m, StructureKind kind, std::int64_t position,
                                       std::int64_t target) {
    // `target` is the final place, counted after the moved entry has been taken out. With m = 4,
    // moving 1 to 3 first leaves 2, 3, 4 and then inserts at index 2, giving 2, 3, 1, 4. A target
    // of m appends. The insert relies on check_move having bounded the target to 1..m; a delete
    // ignores it and returns m - 1 places.
    std::vector<std::int64_t> order;
    for (std::int64_t k = 1; k <= m; ++k) {
        if (k != position) order.push_back(k);
    }
    if (kind == StructureKind::move) order.insert(order.begin() + (target - 1), position);
    return order;
}

// Each comment "-- end of [{n}]" of a separator, numbered `place`.
Text renumber_end_comments(TextView separator, std::int64_t place) {
    static constexpr TextView mark = U"-- end of [";
    Text out;
    std::size_t i = 0;
    while (i < separator.size()) {
        // Copies the separator through unchanged except for the digits between the mark and a
        // closing bracket. With place 2, "-- end of [5]" becomes "-- end of [2]".
        const std::size_t found = separator.find(mark, i);
        if (found == TextView::npos) break;
        std::size_t j = found + mark.size();
        const std::size_t digits = j;
        while (j < separator.size() && is_digit(separator[j])) ++j;
        out += slice(separator, i, digits);
        if (j > digits && j < separator.size() && separator[j] == U']') {
            out += decimal_text(place);
            // Resumes on the bracket itself, so the next copy, or the final tail, writes it out.
            i = j;
        } else {
            // Without digits followed by a bracket this is not an end comment. Resuming just after
            // the mark keeps whatever follows as it stands, and still moves past the mark so the
            // loop ends.
            i = digits;
        }
    }
    out += separator.substr(i);
    return out;
}

// The new content between the braces of `table`: the text before its first
// entry, then each output entry followed by the separator that followed the
// table's entry at the same place (the last one by the last separator).
Text _join_entries(const lua::LuaDocument& document, const lua::LuaTable& table, std::span<const Text> outputs) {
    const lua::TableEntries& entries = table.entries;
    // With no entries there is no separator to borrow, so the content is handed back as it is and
    // `outputs` is not looked at.
    if (entries.empty()) return Text(slice(document.text(), document.start(table) + 1, document.close_start(table)));
    // When no entry survives, the whole content goes, including comments and line breaks between
    // the braces. _events_text relies on this empty result to recognise an event that has to be
    // dropped.
    if (outputs.empty()) return {};
    Text out(slice(document.text(), document.start(table) + 1, document.start(entries.front())));
    const std::size_t m = entries.size();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out += outputs[i];
        // Separators belong to places, not entries, so commas, line breaks and comments between
        // entries stay put while the entries change around them. With three entries cut to two,
        // the first output takes the separator after entry 1 and the second takes the one after
        // entry 3, so the text before the closing brace keeps its form. There must be no more
        // outputs than entries; callers produce at most one per entry.
        const std::size_t from = i + 1 < outputs.size() ? i : m - 1;
        const std::size_t to = from + 1 < m ? document.start(entries[from + 1]) : document.close_start(table);
        out += renumber_end_comments(slice(document.text(), document.end(entries[from]), to),
                                     static_cast<std::int64_t>(i) + 1);
    }
    return out;
}

// The content of a list keyed exactly 1..m in text order, rebuilt in `order`.
Text _rebuild_list(const lua::LuaDocument& document, const lua::LuaTable& table, std::span<const std::int64_t> order) {
    const lua::TableEntries& entries = table.entries;
    const auto m = static_cast<std::int64_t>(entries.size());
    if (m < 1) refuse("shape");
    // Place and key must agree, because `order` is used below both as an index into the entries
    // and as the key expected in the text. A gap, a text key or keys out of order is refused.
    for (std::int64_t i = 0; i < m; ++i) {
        const lua::KeyRef& key = entries[static_cast<std::size_t>(i)].key;
        if (!key.is_integer() || key.number != static_cast<double>(i + 1)) refuse("shape");
    }
    std::set<std::int64_t> seen;
    // `order` may leave places out, which is how a delete arrives, but it may not repeat one or go
    // outside 1..m.
    for (const std::int64_t k : order) {
        if (k < 1 || k > m || !seen.insert(k).second) refuse("shape");
    }
    std::vector<Text> outputs;
    outputs.reserve(order.size());
    for (std::size_t p = 0; p < order.size(); ++p) {
        const lua::TableEntry& entry = entries[static_cast<std::size_t>(order[p] - 1)];
        const Text whole = slice(document.text(), document.start(entry), document.end(entry));
        // The key must be spelled exactly "[n]" at the start of the entry, since only that prefix
        // is cut off and replaced. An entry written without a key, or with spaces inside the
        // brackets, is refused. With order 2, 3, 1 the entry starting "[2]" is written first and
        // starts "[1]"; the rest of its text is copied unchanged.
        const Text key = U"[" + decimal_text(order[p]) + U"]";
        if (!whole.starts_with(key)) refuse("shape");
        outputs.push_back(U"[" + decimal_text(static_cast<std::int64_t>(p) + 1) + U"]" +
                          Text(whole.substr(key.size())));
    }
    return _join_entries(document, table, outputs);
}

// A patch replacing the content between a table's braces, when it changes.
void replace_content(const lua::LuaDocument& document, const lua::LuaTable& table, Text content,
                     std::vector<lua::Patch>& patches) {
    // The offsets lie just inside the braces of this `document`, so the patch only fits that
    // document's text. Equal content adds no patch, which leaves untouched sections out of the
    // edit.
    const std::size_t open_end = document.start(table) + 1;
    if (slice(document.text(), open_end, document.close_start(table)) == TextView(content)) return;
    patches.push_back(lua::Patch{open_end, document.close_start(table), std::move(content)});
}

// ---------------------------------------------------------------------------
// Re-keying the generated sections

// The new content of one generated section: entries re-keyed through `keys`
// (the others dropped) where they stand, with generated texts rewritten to
// `expected` when `values` is on. The new keys of the non-blank entries must
// be exactly `expected`'s keys (`exact`) or among them.
Text _section_text(const lua::LuaDocument& document, const lua::LuaTable& table, const KeyMap& keys,
                   const TextMap& expected, bool exact, bool values) {
    std::vector<Text> outputs;
    std::set<std::int64_t> seen;
    for (const lua::TableEntry& entry : table) {
        // A key that is not an integer has no place in the map, so its entry is dropped just like
        // that of a deleted trigger.
        const std::optional<std::int64_t> old = entry.key.is_integer() ? entry.key.as_int64() : std::nullopt;
        auto mapped = old ? keys.find(*old) : keys.end();
        if (mapped == keys.end()) continue;
        const std::int64_t key = mapped->second;
        const bool blank = triggers::_generated_blank(entry.value, document);
        // Only non-blank entries claim their new key. Blank ones are re-keyed and kept, but count
        // neither as duplicates nor towards the comparison with `expected`.
        if (!blank && !seen.insert(key).second) refuse("trig_structure");
        const Text key_part = slice(document.text(), document.start(entry), document.start(entry.value));
        // Finds the bracket that ends the key. The part up to the value must open with "[digits]";
        // what follows it, such as the equals sign and its spacing, is carried over by the rewrite
        // below.
        std::size_t close = 1;
        while (close < key_part.size() && is_digit(key_part[close])) ++close;
        if (key_part.empty() || key_part[0] != U'[' || close == 1 || close >= key_part.size() ||
            key_part[close] != U']') {
            refuse("trig_structure");
        }
        Text out = U"[" + decimal_text(key) + U"]" + Text(key_part.substr(close + 1));
        const Text value_text = slice(document.text(), document.start(entry.value), document.end(entry.value));
        if (values && !blank) {
            const auto* string = entry.value->as<lua::LuaString>();
            auto wanted = expected.find(key);
            if (!string || wanted == expected.end()) refuse("trig_structure");
            // A string that already has the wanted value keeps its own spelling, and only a
            // differing one is quoted afresh. Quoting every value could change the text of entries
            // whose meaning is the same, and a reverse move would then not restore it.
            out += string->value == TextView(wanted->second) ? Text(value_text) : triggers::trig_quote(wanted->second);
        } else {
            out += value_text;
        }
        outputs.push_back(std::move(out));
    }
    for (const std::int64_t key : seen) {
        if (!expected.contains(key)) refuse("trig_structure");
    }
    // The loop above has shown that the seen keys are a subset of the expected ones, so equal
    // sizes mean equal sets. A compiled string without an entry in the section is caught here.
    if (exact && seen.size() != expected.size()) refuse("trig_structure");
    return _join_entries(document, table, outputs);
}

// The new content of `trig.events`: each event's table re-keyed by the
// position map; an event left without entries is dropped whole.
Text _events_text(const lua::LuaDocument& document, const lua::LuaTable& events, const KeyMap& positions,
                  const triggers::TrigStrings& strings) {
    std::vector<Text> outputs;
    std::set<Text> written;
    static const triggers::IndexedPieces none;
    for (const lua::TableEntry& entry : events) {
        if (triggers::_generated_blank(entry.value, document)) {
            // A blank event entry is copied whole and not recorded as written, so it cannot stand
            // in for an event the compiled strings require.
            outputs.emplace_back(slice(document.text(), document.start(entry), document.end(entry)));
            continue;
        }
        const auto* table = entry.value->as<lua::LuaTable>();
        if (!entry.key.is_text() || !table) refuse("trig_structure");
        const Text name(entry.key.text);
        auto it = strings.events.find(name);
        // An event unknown to the compiled strings is checked against an empty set. It passes only
        // if the position map leaves it no non-blank entry, as when its one trigger is being
        // deleted.
        const Text inner = _section_text(document, *table, positions,
                                         texts_of(it == strings.events.end() ? none : it->second), true, true);
        if (inner.empty()) continue;
        written.insert(name);
        // Only the content between the braces is replaced; the event's name, the spacing before
        // its table and the closing brace come from the existing text.
        outputs.push_back(Text(slice(document.text(), document.start(entry), document.start(table))) + U"{" + inner +
                          Text(slice(document.text(), document.close_start(table), document.end(entry))));
    }
    // Names form a set on both sides, so equal sizes together with the containment check below
    // prove that the written events are exactly the compiled ones.
    if (written.size() != strings.events.size()) refuse("trig_structure");
    for (const auto& [name, pieces] : strings.events) {
        if (!written.contains(name)) refuse("trig_structure");
    }
    return _join_entries(document, events, outputs);
}

// Old-to-new numbers for a whole-trigger edit. `positions` is keyed by trigger place, while
// `conditions` and `actions` are keyed by rank among the triggers that have such a list. A deleted
// trigger is missing from the maps, and that absence is what makes _section_text drop its entries.
struct TriggerMaps {
    KeyMap positions;
    KeyMap conditions;
    KeyMap actions;
    std::int64_t count = 0;  // triggers afterwards
};

// Refuses when the section is absent or is not a table, so callers use the result without a null
// check.
const lua::LuaTable* section(const lua::LuaTable& trig, const char32_t* name) {
    const lua::Node* node = trig.value(name);
    const auto* table = node ? node->as<lua::LuaTable>() : nullptr;
    if (!table) refuse("trig_section");
    return table;
}

std::vector<lua::Patch> _trigger_trig_patches(const detail::Candidate& candidate, const triggers::TrigStrings& strings,
                                              const TriggerMaps& maps) {
    // Works on the candidate, where `trigrules` is already in its new order but the generated
    // sections still carry the old numbers. The resulting offsets belong to the candidate's text,
    // not to the editor's.
    const lua::LuaDocument& document = *candidate.document();
    const lua::Node* node = document.root().value(U"trig");
    const auto* trig = node ? node->as<lua::LuaTable>() : nullptr;
    if (!trig) refuse("trig_section");
    const lua::LuaTable* conditions = section(*trig, U"conditions");
    const lua::LuaTable* actions = section(*trig, U"actions");
    const lua::LuaTable* func = section(*trig, U"func");
    const lua::LuaTable* startup = section(*trig, U"funcStartup");
    const lua::LuaTable* events = section(*trig, U"events");
    const lua::LuaTable* flag = section(*trig, U"flag");

    std::vector<lua::Patch> patches;
    replace_content(document, *conditions,
                    _section_text(document, *conditions, maps.conditions, texts_of(strings.conditions), true, true),
                    patches);
    replace_content(document, *actions,
                    _section_text(document, *actions, maps.actions, texts_of(strings.actions), true, true), patches);
    replace_content(document, *func, _section_text(document, *func, maps.positions, texts_of(strings.func), true, true),
                    patches);
    replace_content(document, *startup,
                    _section_text(document, *startup, maps.positions, texts_of(strings.func_startup), true, true),
                    patches);
    replace_content(document, *events, _events_text(document, *events, maps.positions, strings), patches);
    // Flags have no compiled text to compare with, so the expected map serves only as the key
    // range 1..count. Values are copied as they stand, and triggers without a flag entry are
    // accepted because the match is not exact.
    TextMap flags;
    for (std::int64_t key = 1; key <= maps.count; ++key) flags.emplace(key, Text());
    replace_content(document, *flag, _section_text(document, *flag, maps.positions, flags, false, false), patches);
    return patches;
}

// Old number to new number over the triggers that have the list, numbered
// in place order before and after.
KeyMap _rank_map(const triggers::TriggerSet& set, std::span<const std::int64_t> order, bool rules) {
    auto has = [&](std::int64_t place) {
        const triggers::TriggerItem& item = set.items[static_cast<std::size_t>(place - 1)];
        return rules ? item.rules.has_value() : item.actions.has_value();
    };
    // With four triggers of which the second has no actions, the old ranks are 1 for place 1, 2
    // for place 3 and 3 for place 4. Moving trigger 4 to the front gives order 4, 1, 2, 3 and the
    // map 3 to 1, 1 to 2, 2 to 3. Trigger 2 uses up no number on either side.
    std::map<std::int64_t, std::int64_t> before;
    std::int64_t rank = 0;
    for (std::int64_t place = 1; place <= static_cast<std::int64_t>(set.items.size()); ++place) {
        if (has(place)) before.emplace(place, ++rank);
    }
    KeyMap out;
    rank = 0;
    for (const std::int64_t place : order) {
        if (has(place)) out.emplace(before.at(place), ++rank);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Resources

// The stored `file` of the call at `position` of a trigger's actions (the
// read model keeps no scalar of a key its predicate does not read).
const lua::Node* stored_file(const lua::LuaTable& root, std::int64_t trigger, std::int64_t position) {
    const lua::LuaTable* rules = editor::_table(&root, U"trigrules");
    const lua::LuaTable* actions = editor::_table(rules ? rules->value(trigger) : nullptr, U"actions");
    if (!actions) return nullptr;
    const std::vector<const lua::TableEntry*> calls = actions->array_entries();
    // `position` counts array entries from 1. One outside the list yields null, which both callers
    // treat as having no stored file.
    if (position < 1 || position > static_cast<std::int64_t>(calls.size())) return nullptr;
    const auto* call = calls[static_cast<std::size_t>(position - 1)]->value->as<lua::LuaTable>();
    return call ? call->value(U"file") : nullptr;
}

// Dereferences `node`, so callers test for null first.
bool empty_text(const lua::Node* node) {
    const auto* string = node->as<lua::LuaString>();
    return string && string->value.empty();
}

// Deleting one action: any stored file but nil and the empty string counts,
// `false` too.
bool _action_resource(const lua::LuaTable& root, std::int64_t trigger, std::int64_t position) {
    const lua::Node* file = stored_file(root, trigger, position);
    return file && !file->is_nil() && !empty_text(file);
}

// Deleting a whole trigger: a mission load never counts, nor does `false`.
bool _trigger_resource(const lua::LuaTable& root, const triggers::TriggerItem& item) {
    // One qualifying file among the calls is enough to stop the delete. The scan skips calls that
    // do not count instead of ending at them, so a later call can still decide the result.
    if (!item.actions) return false;
    for (const triggers::PredicateCall& call : *item.actions) {
        if (call.name == U"a_load_mission") continue;
        const lua::Node* file = stored_file(root, item.index, call.position);
        if (!file || file->is_nil() || empty_text(file)) continue;
        const auto* flag = file->as<lua::LuaBoolean>();
        if (flag && !flag->value) continue;
        return true;
    }
    return false;
}

using detail::find_item;

void check_move(StructureKind kind, std::int64_t position, std::int64_t target, std::int64_t m) {
    // A delete carries no meaningful target, so it is left unchecked. For a move, the target is
    // held to 1..m, which _order_after needs for its insert, and moving an entry onto its own
    // place is refused rather than planned as an empty edit.
    if (kind != StructureKind::move) return;
    if (target < 1 || target > m) refuse("position_range");
    if (target == position) refuse("no_change");
}

// Three views of one result: apply_structure_edit commits the patches and the parsed document,
// while plan_structure_edit returns the text.
struct Plan {
    std::vector<lua::Patch> patches;  // over the editor's current text
    CompactText text;                 // the text they give
    std::shared_ptr<const lua::LuaDocument> document;  // its parse
};

Plan plan(const editor::Editor& editor, const StructureEdit& edit) {
    // An enum can hold a value outside its named ones. Refusing those here lets the code below
    // treat "not a move" as a delete and "not a rule" as an action.
    const bool kind_ok = edit.kind == StructureKind::delete_ || edit.kind == StructureKind::move;
    const bool scope_ok = edit.scope == StructureScope::rule || edit.scope == StructureScope::action ||
                          edit.scope == StructureScope::trigger;
    if (!kind_ok || !scope_ok) refuse("scope_invalid");
    // Taken before any change, because its result is handed to the final check on the planned
    // text. An editor whose status has no `trig` is refused, since there would be nothing to
    // re-key reliably.
    const triggers::DerivedStatus before = triggers::derived_trig_status(editor);
    if (!before.trig) refuse("not_derived");
    const triggers::TriggerSet set = triggers::describe_triggers(editor);
    const auto n = static_cast<std::int64_t>(set.items.size());
    const lua::LuaDocument& document = *editor.document();
    const CompactText& text = document.text();
    const lua::LuaTable& root = document.root();

    std::vector<lua::Patch> rebuilt;
    std::optional<TriggerMaps> maps;
    if (edit.scope == StructureScope::trigger) {
        // The range is checked first because the index is used directly on `set.items` below. The
        // order of the checks also decides which code is reported when several reasons apply.
        if (edit.rule_index < 1 || edit.rule_index > n) refuse("unknown_argument");
        check_move(edit.kind, edit.rule_index, edit.target, n);
        if (edit.kind == StructureKind::delete_ &&
            _trigger_resource(root, set.items[static_cast<std::size_t>(edit.rule_index - 1)])) {
            refuse("resource_side_effect");
        }
        if (detail::_custom_refusal(editor)) refuse("trig_custom");
        if (detail::_outside_references(editor)) refuse("trig_index_refs");
        const std::vector<std::int64_t> order = _order_after(n, edit.kind, edit.rule_index, edit.target);
        const lua::LuaTable* list = editor::_table(&root, U"trigrules");
        if (!list) refuse("shape");
        replace_content(document, *list, _rebuild_list(document, *list, order), rebuilt);
        TriggerMaps& made = maps.emplace();
        // Inverts the order into old place to new place: order 2, 3, 1 gives 2 to 1, 3 to 2 and 1
        // to 3.
        for (std::size_t p = 0; p < order.size(); ++p) made.positions.emplace(order[p], static_cast<std::int64_t>(p) + 1);
        made.conditions = _rank_map(set, order, true);
        made.actions = _rank_map(set, order, false);
        made.count = static_cast<std::int64_t>(order.size());
    } else {
        const bool rules = edit.scope == StructureScope::rule;
        const triggers::TriggerItem* item = find_item(set, edit.rule_index);
        const std::optional<triggers::Calls>* calls = item ? (rules ? &item->rules : &item->actions) : nullptr;
        // Covers an unknown trigger, one whose shape was not accepted, and one without the
        // requested list. The later lines can then dereference both the item and its calls.
        if (!item || !item->shape_ok || !calls || !*calls) refuse("unknown_argument");
        const auto m = static_cast<std::int64_t>((*calls)->size());
        if (edit.position < 1 || edit.position > m) refuse("position_range");
        // Only actions are tested for a stored file here. A move keeps the action and its file, so
        // it is not stopped.
        if (edit.kind == StructureKind::delete_ && !rules &&
            _action_resource(root, edit.rule_index, edit.position)) {
            refuse("resource_side_effect");
        }
        check_move(edit.kind, edit.position, edit.target, m);
        const std::vector<std::int64_t> order = _order_after(m, edit.kind, edit.position, edit.target);
        const lua::LuaTable* trigrules = editor::_table(&root, U"trigrules");
        const lua::LuaTable* list =
            editor::_table(trigrules ? trigrules->value(edit.rule_index) : nullptr, rules ? U"rules" : U"actions");
        if (!list) refuse("shape");
        replace_content(document, *list, _rebuild_list(document, *list, order), rebuilt);
    }

    std::vector<lua::Patch> generated;
    CompactText planned;
    {
        // The candidate's document is let go before the next parse.
        const detail::Candidate candidate = detail::_candidate(editor, lua::apply_patches(text, rebuilt), "shape");
        // The strings are compiled from the reordered rules, so they describe the wanted state of
        // the sections, whose entries have not been re-keyed yet.
        const triggers::TrigStrings strings = detail::_strict_compile(candidate);
        // `maps` is set only for a whole-trigger edit. Editing one condition or action leaves the
        // trigger numbers alone, so the generated sections need no re-keying by place.
        generated = maps ? _trigger_trig_patches(candidate, strings, *maps) : detail::_trig_patches(candidate, strings);
        planned = lua::apply_patches(candidate.text(), generated);
    }
    // The finished text is checked against the status taken at the start, and the parse made for
    // that check is kept for the commit.
    std::shared_ptr<const lua::LuaDocument> parsed = detail::_check_after(editor, planned, before.result, "shape");
    // `generated` has offsets into the candidate and `rebuilt` into the editor's text. Composing
    // them gives one patch list over the editor's text, which a single commit can apply.
    return Plan{detail::compose_patches(text, std::move(rebuilt), generated), std::move(planned), std::move(parsed)};
}

// The wording follows the scope, and a target appears only for a move, for example "Trigger edit:
// move condition 2 to 1 in trigger 5".
std::string label_of(const StructureEdit& edit) {
    const std::string index = std::to_string(edit.rule_index);
    const std::string position = std::to_string(edit.position);
    const std::string target = std::to_string(edit.target);
    const bool move = edit.kind == StructureKind::move;
    if (edit.scope == StructureScope::trigger) {
        return move ? "Trigger edit: move trigger " + index + " to " + target : "Trigger edit: delete trigger " + index;
    }
    const std::string noun = edit.scope == StructureScope::rule ? "condition" : "action";
    if (move) return "Trigger edit: move " + noun + " " + position + " to " + target + " in trigger " + index;
    return "Trigger edit: delete " + noun + " " + position + " of trigger " + index;
}

}  // namespace

// Runs the full plan without changing the editor. A refused edit leaves by exception, not as an
// empty text.
Text plan_structure_edit(const editor::Editor& editor, const StructureEdit& edit) { return plan(editor, edit).text.to_text(); }

// Makes the whole plan and discards it, so the answer comes from the same checks as a real edit
// and costs as much. An empty string means no refusal; exceptions other than RuleEditError pass
// through. The stale-text check is not part of it, so apply_structure_edit can still refuse.
std::string structure_refusal(const editor::Editor& editor, const StructureEdit& edit) {
    try {
        plan(editor, edit);
    } catch (const RuleEditError& e) {
        return e.code;
    }
    return {};
}

void apply_structure_edit(editor::Editor& editor, const StructureEdit& edit, TextRef expected_text) {
    // Comes first, so that the plan is made only once the editor has been compared with the text
    // the caller expected.
    detail::_check_stale(editor, expected_text);
    Plan planned = plan(editor, edit);
    // The only step that changes the editor. Every refusal in planning is raised before it, so a
    // refused edit leaves the editor as it was.
    editor.commit_patches(planned.patches, label_of(edit), std::move(planned.document));
}

}  // namespace quorvane::trigger_rules
