// The derived verdict: whether the stored `trig` and `result` strings are,
// byte for byte and in spelling, what the simulator's editor would generate
// from the stored rules.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

// Compares the source text of the literal, not its value. The same value written with other quotes
// or escapes fails, since trig_quote yields one spelling for it.
bool _spelled_canonically(const lua::LuaString& node, const lua::LuaDocument& member) {
    return member.source(node) == trig_quote(node.value);
}

namespace {

// Treats an absent node, an empty table and an empty string alike, because none of them holds a
// generated string. Other values, such as a number, are not blank and go on to the type checks.
bool lua_blank(const lua::Node* node) {
    if (detail::lua_absent(node)) return true;
    if (const auto* table = node->as<lua::LuaTable>()) return table->empty();
    if (const auto* string = node->as<lua::LuaString>()) return string->value.empty();
    return false;
}

}  // namespace

// Stricter than lua_blank for strings: an empty one counts as blank only when it is written as two
// double quotes. An empty string in another spelling is passed on, so that the caller reports it.
bool _generated_blank(const lua::Node* node, const lua::LuaDocument& member) {
    if (const auto* string = node ? node->as<lua::LuaString>() : nullptr) {
        return string->value.empty() && member.source(string) == U"\"\"";
    }
    return lua_blank(node);
}

namespace {

using Problems = std::set<Problem>;
using detail::TextMap;
using detail::texts_of;
using EventMap = std::map<std::pair<Text, std::int64_t>, Text>;

struct Reader {
    const lua::LuaDocument& document;
    // A reference to the caller's set, which is why the const methods can add to it. A Reader must
    // not outlive the document or that set.
    Problems& problems;

    // Collects the stored strings by index and notes what could not have been generated. A bad
    // entry is noted and skipped rather than ending the read, so the remaining entries are still
    // compared.
    TextMap _text_map(const lua::Node* node, const std::string& scope) const {
        TextMap out;
        if (_generated_blank(node, document)) return out;
        // Depends on the blank test above, which has already returned for an absent node, so the
        // pointer can be used here without a test of its own.
        const auto* table = node->as<lua::LuaTable>();
        if (!table) {
            problems.emplace(scope, "not_table");
            return out;
        }
        for (const lua::TableEntry& entry : *table) {
            stopping::tick();
            if (_generated_blank(entry.value, document)) continue;
            const std::optional<std::int64_t> key = entry.key.is_integer() ? entry.key.as_int64() : std::nullopt;
            if (!key) {
                problems.emplace(scope, "extra");
                continue;
            }
            const auto* string = entry.value->as<lua::LuaString>();
            if (!string) {
                problems.emplace(scope, "nonstring");
                continue;
            }
            // A misspelled string is still put into the map. It then also takes part in the
            // comparison, and is not reported as missing on top of its spelling.
            if (!_spelled_canonically(*string, document)) problems.emplace(scope, "spelling");
            out.emplace(*key, Text(string->value));
        }
        return out;
    }

    // Flattens the two levels, event id and then index, into one map with a pair as key, so that
    // _compare can serve events as well. Problems from the inner tables carry the same scope
    // "trig.events".
    EventMap _event_map(const lua::Node* node) const {
        EventMap out;
        const std::string scope = "trig.events";
        if (_generated_blank(node, document)) return out;
        const auto* table = node->as<lua::LuaTable>();
        if (!table) {
            problems.emplace(scope, "not_table");
            return out;
        }
        for (const lua::TableEntry& entry : *table) {
            if (_generated_blank(entry.value, document)) continue;
            if (!entry.key.is_text()) {
                problems.emplace(scope, "extra");
                continue;
            }
            for (auto& [index, value] : _text_map(entry.value, scope)) {
                out.emplace(std::pair{Text(entry.key.text), index}, std::move(value));
            }
        }
        return out;
    }
};

// Checks in both directions. With 1 and 2 stored but 1 and 3 expected, 2 is "extra" and 3 is
// "missing". Problems is a set, so several differences of one sort in a scope leave a single
// entry.
template <class Map>
void _compare(Problems& problems, const std::string& scope, const Map& stored, const Map& expected) {
    for (const auto& [key, value] : stored) {
        auto it = expected.find(key);
        if (it == expected.end()) {
            problems.emplace(scope, "extra");
        } else if (it->second != value) {
            problems.emplace(scope, "mismatch");
        }
    }
    for (const auto& [key, value] : expected) {
        if (!stored.contains(key)) problems.emplace(scope, "missing");
    }
}

// Accepts a null node or one that is not a table and gives null, which the readers treat as an
// empty section.
const lua::Node* child(const lua::Node* node, std::string_view key) {
    const auto* table = node ? node->as<lua::LuaTable>() : nullptr;
    return table ? table->value(text::from_ascii(key)) : nullptr;
}

// Turns a side name as compile_goals uses it back into the key under `result`, so that unsupported
// goals are reported in the same scope as the comparisons. A name without a pair is returned
// unchanged.
std::string lower_side(std::string_view side) {
    for (const auto& [key, name] : GENERATED_GOAL_SIDES) {
        if (name == side) return std::string(key);
    }
    return std::string(side);
}

// Recompiles the strings from the rules and compares them with the stored ones. An empty set is
// the only good outcome, so each doubt met on the way has to add a problem.
Problems _trig_problems(const MissionView& view) {
    Problems problems;
    TrigStrings strings;
    TriggerSet set;
    try {
        set = describe_triggers(view);
        // Not strict, so one unsupported string does not hide the problems of the others. Such a
        // string is absent from the expected side, so if it is stored it is also reported as
        // "extra".
        strings = compile_trig(set, Quoting::lua51, false);
    } catch (const TriggerError&) {
        return Problems{{"trigrules", "refused"}};
    }
    for (const auto& [key, reason] : strings.unsupported) {
        problems.emplace("trig." + key.section, "unsupported:" + reason);
    }
    if (!set.shape_issues.empty()) problems.emplace("trigrules", "shape_issues");
    const lua::LuaDocument& document = *view.document();
    const lua::Node* trig = document.root().value(U"trig");
    // A missing or empty `trig` is not a problem in itself. The sections are then read as empty,
    // which is right for a mission without triggers and gives "missing" wherever a string was
    // expected.
    const bool blank = _generated_blank(trig, document);
    if (!blank && !trig->is_table()) {
        problems.emplace("trig", "not_table");
        return problems;
    }
    const Reader reader{document, problems};
    const std::pair<std::string_view, const IndexedPieces*> sections[] = {{"conditions", &strings.conditions},
                                                                          {"actions", &strings.actions},
                                                                          {"func", &strings.func},
                                                                          {"funcStartup", &strings.func_startup}};
    for (const auto& [name, pieces] : sections) {
        const std::string scope = "trig." + std::string(name);
        const lua::Node* node = blank ? nullptr : child(trig, name);
        _compare(problems, scope, reader._text_map(node, scope), texts_of(*pieces));
    }
    EventMap expected;
    for (const auto& [id, pieces] : strings.events) {
        // Joins the pieces into plain text and uses the same pair as _event_map, since both maps
        // must have one type to be compared.
        for (const auto& [index, value] : pieces) expected.emplace(std::pair{id, index}, join_pieces(value));
    }
    _compare(problems, "trig.events", reader._event_map(blank ? nullptr : child(trig, "events")), expected);
    return problems;
}

Problems _goal_problems(const MissionView& view) {
    Problems problems;
    GoalStrings strings;
    GoalSet set;
    try {
        set = describe_goals(view);
        strings = compile_goals(set, Quoting::lua51, false);
    } catch (const TriggerError&) {
        return Problems{{"goals", "refused"}};
    }
    for (const auto& [key, reason] : strings.unsupported) {
        problems.emplace("result." + lower_side(key.first), "unsupported:" + reason);
    }
    if (!set.shape_issues.empty()) problems.emplace("goals", "shape_issues");
    const lua::LuaDocument& document = *view.document();
    const lua::Node* result = document.root().value(U"result");
    const bool blank = _generated_blank(result, document);
    // The blank test has to stay first: it covers a null `result`, which must not be dereferenced.
    if (!blank && !result->is_table()) {
        problems.emplace("result", "not_table");
        return problems;
    }
    const Reader reader{document, problems};
    for (const auto& [key, name] : GENERATED_GOAL_SIDES) {
        const std::string side_scope = "result." + std::string(key);
        const lua::Node* side = blank ? nullptr : child(result, key);
        const bool side_blank = _generated_blank(side, document);
        if (!side_blank && !side->is_table()) {
            // A side of the wrong type is noted and passed over, and the other sides are still
            // checked.
            problems.emplace(side_scope, "not_table");
            continue;
        }
        // Each name in GENERATED_GOAL_SIDES needs its entry from compile_goals. If the two lists
        // differed, at() would throw and _guarded would turn the whole check into
        // "verifier_error".
        const auto& compiled = strings.sides.at(std::string(name));
        for (std::string_view section : GENERATED_GOAL_SECTIONS) {
            const std::string scope = side_scope + "." + std::string(section);
            const lua::Node* node = side_blank ? nullptr : child(side, section);
            _compare(problems, scope, reader._text_map(node, scope), compiled.at(std::string(section)));
        }
    }
    return problems;
}

// Any unexpected failure of a check becomes its one problem "verifier_error":
// the verdict fails closed. This is the only place that catches everything,
// but for a stop of the background work the check runs in: that is no
// failure and no verdict, and goes on to the one who asked for the work.
template <class Check>
Problems _guarded(const char* scope, Check&& check, const MissionView& view) {
    try {
        return check(view);
    } catch (const stopping::Stopped&) {
        // This handler must stand before the general one, which would otherwise swallow the stop
        // and report it as a failed check.
        throw;
    } catch (...) {
        return Problems{{scope, "verifier_error"}};
    }
}

// A key that is not text, such as the number 1, matches none of the names.
bool one_of(const lua::LuaKey& key, auto names) {
    if (!key.is_text()) return false;
    for (std::string_view name : names) {
        if (key.text() == text::from_ascii(name)) return true;
    }
    return false;
}

}  // namespace

// The two checks are guarded separately, so a failure in one does not spoil the verdict of the
// other. The reasons are merged through a set and come out sorted and without repeats.
DerivedStatus derived_trig_status(const MissionView& view) {
    const Problems trig = _guarded("trig", _trig_problems, view);
    const Problems result = _guarded("result", _goal_problems, view);
    DerivedStatus status;
    status.trig = trig.empty();
    status.result = result.empty();
    Problems all = trig;
    all.insert(result.begin(), result.end());
    status.reasons.assign(all.begin(), all.end());
    return status;
}

bool trig_strings_verified(const MissionView& view) { return _guarded("trig", _trig_problems, view).empty(); }

bool goal_strings_verified(const MissionView& view) { return _guarded("result", _goal_problems, view).empty(); }

// Tells whether a path lies in a part that the verdict has confirmed. The key `trig` alone is not
// covered, because it may hold other entries; a path needs a generated section below it, and then
// everything deeper is covered too.
bool DerivedStatus::covers(std::span<const lua::LuaKey> path) const {
    if (path.size() >= 2 && path[0] == lua::LuaKey(U"trig")) {
        return trig && one_of(path[1], GENERATED_TRIG_SECTIONS);
    }
    // One level deeper than `trig`, since the sections of `result` lie below a side: a path of
    // `result` and a side alone is not covered.
    if (path.size() >= 3 && path[0] == lua::LuaKey(U"result")) {
        std::array<std::string_view, 3> sides{};
        // Takes the keys as stored in the mission, not the side names used by the goals, because
        // the path comes from the stored table.
        for (std::size_t i = 0; i < sides.size(); ++i) sides[i] = GENERATED_GOAL_SIDES[i].first;
        return result && one_of(path[1], sides) && one_of(path[2], GENERATED_GOAL_SECTIONS);
    }
    return false;
}

}  // namespace quorvane::triggers
