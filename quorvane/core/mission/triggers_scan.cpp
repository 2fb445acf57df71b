// The compiled-string reference scan: the IDs and other arguments named by
// the Lua code under `trig` and `result`, read without running anything.
//
// A string is first paired lexically (parentheses outside quoted strings).
// One that cannot be paired with certainty gives every integral numeral it
// holds as "unknown". Otherwise it is walked token by token: a call of a
// generated section whose arguments fit its SCHEMA entry exactly is typed
// argument by argument; every integer anywhere else is "unknown", so a
// deletion counts it against any target ID it equals.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

namespace {

// ---------------------------------------------------------------------------
// Characters (ASCII only: the simulator's Lua reads names and numbers so)

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_'; }
bool is_word_char(char32_t c) { return is_letter(c) || is_digit(c); }
bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v';
}

// Only the view shrinks, nothing is copied; text made only of blanks comes back empty.
TextView trim(TextView s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// ---------------------------------------------------------------------------
// Lexical forms

// The end of the quoted string that starts at `i` (just after its closing
// quote), or npos when it is not closed before `end`. A backslash always
// takes the next character with it, a line break included.
std::size_t quoted_end(TextView s, std::size_t i, std::size_t end) {
    const char32_t quote = s[i];
    for (std::size_t j = i + 1; j < end; ++j) {
        // When the backslash is the last character before `end`, the extra step takes `j` past the
        // bound and the loop finishes with npos, so an escaped closing quote does not close the
        // string.
        if (s[j] == U'\\') {
            ++j;
        } else if (s[j] == quote) {
            return j + 1;
        }
    }
    return TextView::npos;
}

// The end of the numeral that starts at `i`, or `i` when none does:
// "0x" with hexadecimal digits; or digits with an optional point (not one
// followed by a second point) and more digits, or a point and digits, each
// with an optional exponent.
std::size_t numeral_end(TextView s, std::size_t i, std::size_t end) {
    std::size_t j = i;
    // At least one hexadecimal digit must follow the "x". For "0xg" this test fails and the
    // decimal branch takes just "0", which leaves "xg" to the caller.
    if (j + 2 < end && s[j] == U'0' && (s[j + 1] == U'x' || s[j + 1] == U'X') && is_hex(s[j + 2])) {
        j += 2;
        while (j < end && is_hex(s[j])) ++j;
        return j;
    }
    if (j < end && is_digit(s[j])) {
        while (j < end && is_digit(s[j])) ++j;
        // The check for a second point keeps concatenation apart from a fraction: "1..2" ends
        // after "1", while "1." and "1.5" are taken whole.
        if (j < end && s[j] == U'.' && !(j + 1 < end && s[j + 1] == U'.')) {
            ++j;
            while (j < end && is_digit(s[j])) ++j;
        }
    } else if (j + 1 < end && s[j] == U'.' && is_digit(s[j + 1])) {
        ++j;
        while (j < end && is_digit(s[j])) ++j;
    } else {
        return i;
    }
    if (j < end && (s[j] == U'e' || s[j] == U'E')) {
        // The exponent is tried on a separate index and accepted only once a digit is seen, so
        // "3e" and "3e+" both end after "3" and "3e+2" ends after the "2".
        std::size_t k = j + 1;
        if (k < end && (s[k] == U'+' || s[k] == U'-')) ++k;
        if (k < end && is_digit(s[k])) {
            while (k < end && is_digit(s[k])) ++k;
            j = k;
        }
    }
    return j;
}

// ".." or "...": the length of the dots at `i`, or 0.
std::size_t dots_length(TextView s, std::size_t i, std::size_t end) {
    // Callers test this before numeral_end, because the second point of "..2" would otherwise
    // start the numeral ".2".
    if (i + 1 >= end || s[i] != U'.' || s[i + 1] != U'.') return 0;
    return i + 2 < end && s[i + 2] == U'.' ? 3 : 2;
}

// The end of the bracketed integer "[digits]" at `i`, or `i`.
std::size_t bracketed_end(TextView s, std::size_t i, std::size_t end) {
    // `s[i]` is read with no bound check, so callers must pass an `i` inside the text.
    if (s[i] != U'[') return i;
    std::size_t j = i + 1;
    while (j < end && is_digit(s[j])) ++j;
    // An empty "[]", a sign, a blank or a name inside the brackets all fail here; the walk then
    // steps over the "[" and reads what follows as ordinary tokens.
    if (j == i + 1 || j >= end || s[j] != U']') return i;
    return j + 1;
}

// The cast drops the upper bits of a character, so this is only right for text that numeral_end
// has already accepted, which holds nothing but ASCII.
std::string ascii(TextView s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out.push_back(static_cast<char>(c));
    return out;
}

// The test is on the stored alternative, not on the spelling: _number_value turns "3.0" and "1e3"
// into an Integer too, while "2.5" stays a double.
bool integral(const Value& value) { return std::holds_alternative<Integer>(value); }

// ---------------------------------------------------------------------------
// Tables

constexpr std::array<Namespace, 4> ID_NAMESPACES = {NS_ZONE, NS_GROUP, NS_UNIT, NS_AI_GROUP};
// This list and the two after it serve _short_class_ok, where membership decides which type of
// value a short call may hold in a field.
constexpr std::array<Namespace, 6> NUMERIC_NAMESPACES = {NS_NUMBER,   NS_SECONDS, NS_PERCENT,
                                                         NS_ALTITUDE, NS_SPEED,   NS_FREQUENCY};
constexpr std::array<Namespace, 3> BOOL_NAMESPACES = {NS_BOOL, NS_RADIO_MOD, NS_ON_OFF};
constexpr std::array<Namespace, 4> STRING_NAMESPACES = {NS_LABEL, NS_COALITION, NS_COUNTRY, NS_WINNER};
// Followed by a parenthesis, these words look like calls to the walk. Listing them keeps them from
// becoming the owner of what they enclose.
constexpr std::array<std::u32string_view, 5> SCAFFOLD_WORDS = {U"return", U"if", U"elseif", U"while", U"not"};

// Argument counts below the field count at which a stored call of an older
// form is still read, per predicate.
constexpr std::array<std::pair<std::u32string_view, std::size_t>, 6> SHORT_PROVEN_ARITIES = {{
    {U"a_out_sound", 1},
    {U"a_out_text_delay", 3},
    {U"a_out_picture", 8},
    {U"a_explosion_marker", 3},
    {U"a_explosion_marker_unit", 2},
    {U"a_radio_transmission", 11},
}};

constexpr TextView DICT_WRAPPER = U"getValueDictByKey";
constexpr TextView RESOURCE_WRAPPER = U"getValueResourceByKey";
constexpr TextView MISSION_RESULT = U"a_set_mission_result";

template <std::size_t N>
bool among(const std::array<Namespace, N>& set, Namespace ns) {
    return std::find(set.begin(), set.end(), ns) != set.end();
}

// ---------------------------------------------------------------------------
// Reading arguments

// "true", "false", one whole quoted string (its inner text as written), or a
// numeral with an optional "-". "nil" and anything else fail.
std::optional<Value> _literal(TextView arg) {
    // The comparisons are exact, so the argument must arrive trimmed, as _argument_spans delivers
    // it.
    if (arg == U"true") return Value(true);
    if (arg == U"false") return Value(false);
    if (!arg.empty() && (arg.front() == U'"' || arg.front() == U'\'')) {
        // The first string must reach the end of the argument. In "a".."b" it ends at 3 of 8
        // characters, so the concatenation is refused. A lone quote gives npos and is refused too,
        // which keeps `size() - 2` from wrapping.
        if (quoted_end(arg, 0, arg.size()) != arg.size()) return std::nullopt;
        return Value(Text(arg.substr(1, arg.size() - 2)));
    }
    return _number_value(arg);
}

// The inner text of the one quoted string of `wrapper(  "key"  )`.
std::optional<Value> _wrapped(TextView arg, TextView wrapper) {
    // A longer name that merely begins with the wrapper passes this test but fails the next one,
    // since a "(" or blanks must follow.
    if (!arg.starts_with(wrapper)) return std::nullopt;
    std::size_t i = wrapper.size();
    while (i < arg.size() && is_space(arg[i])) ++i;
    if (i >= arg.size() || arg[i] != U'(') return std::nullopt;
    ++i;
    while (i < arg.size() && is_space(arg[i])) ++i;
    if (i >= arg.size() || (arg[i] != U'"' && arg[i] != U'\'')) return std::nullopt;
    const std::size_t start = i;
    const std::size_t end = quoted_end(arg, start, arg.size());
    if (end == TextView::npos) return std::nullopt;
    i = end;
    while (i < arg.size() && is_space(arg[i])) ++i;
    // The ")" has to be the last character of the argument, so a second parameter or anything
    // joined on after the call makes the read fail.
    if (i + 1 != arg.size() || arg[i] != U')') return std::nullopt;
    // `end` lies just past the closing quote, hence the 2. In getValueDictByKey("k") the opening
    // quote is at 18 and `end` is 21, which gives one character from 19.
    return Value(Text(arg.substr(start + 1, end - start - 2)));
}

// Reads one argument in the form its field kind asks for. An empty result means the form does not
// fit, and the callers then give up typing the whole call.
std::optional<Value> _typed_one(const Field& field, TextView arg) {
    switch (field.kind) {
        case K_DICT: return _wrapped(arg, DICT_WRAPPER);
        case K_RES: return _wrapped(arg, RESOURCE_WRAPPER);
        case K_SCRIPT:
            if (arg.empty() || (arg.front() != U'"' && arg.front() != U'\'')) return std::nullopt;
            if (quoted_end(arg, 0, arg.size()) != arg.size()) return std::nullopt;
            // The optional is built in place so that it is engaged and holds Missing; callers take
            // that as success, unlike nullopt. Numerals inside the script text are therefore not
            // reported when the call is typed.
            return std::optional<Value>(std::in_place, std::in_place_type<Missing>);  // a script body: no value
        case K_FREQ: return _number_value(arg);
        default: return _literal(arg);
    }
}

// An ID field holds an integer (not a boolean) or the empty text.
bool _id_class_ok(Namespace ns, const Value& value) {
    // Other namespaces pass with any value here. In an ID field the quoted text "7" fails, the
    // call is not typed, and the walk then reports 7 as unknown with that call as its owner.
    if (!among(ID_NAMESPACES, ns)) return true;
    if (integral(value)) return true;
    const Text* text = std::get_if<Text>(&value);
    return text && text->empty();
}

// Stricter than the check for a full-length call, which looks at ID fields only: here the value's
// type must suit the namespace of the field. Text in a numeric field passes in a full call but
// refuses a short one.
bool _short_class_ok(const Field& field, const Value& value) {
    // For these kinds _typed_one has already enforced the exact form, so there is no class left to
    // check.
    if (field.kind == K_DICT || field.kind == K_RES || field.kind == K_SCRIPT || field.kind == K_FREQ) return true;
    const Namespace ns = field.namespace_;
    const bool number = integral(value) || std::holds_alternative<double>(value);
    const bool text = std::holds_alternative<Text>(value);
    if (among(ID_NAMESPACES, ns)) return _id_class_ok(ns, value);
    if (among(BOOL_NAMESPACES, ns)) return std::holds_alternative<bool>(value);
    if (among(NUMERIC_NAMESPACES, ns)) return number;
    if (ns == NS_VALUE || ns == NS_FLAG) return number || text;
    if (among(STRING_NAMESPACES, ns)) return text;
    // A namespace not handled above refuses the short call instead of letting an unchecked value
    // through.
    return false;
}

// One typed argument: its namespace, value, index and field key.
struct Typed {
    Namespace ns;
    Value value;
    // The zero-based position in the call as written, not a Lua index.
    std::int64_t argument;
    // A view, so the text behind it must outlive this struct; report() makes a Text from it.
    TextView key;
};
using TypedArguments = std::vector<Typed>;

// Called only when there are fewer arguments than fields, which is what keeps `spec.fields[i]` in
// range.
std::optional<TypedArguments> _short_arguments(const PredicateSpec& spec, std::span<const TextView> args) {
    const auto proven = std::find_if(SHORT_PROVEN_ARITIES.begin(), SHORT_PROVEN_ARITIES.end(),
                                     [&](const auto& entry) { return entry.first == spec.name; });
    // The count must match the table exactly: a_out_text_delay is read in short form with 3
    // arguments, and with 2 it is left to the walk.
    if (proven == SHORT_PROVEN_ARITIES.end() || proven->second != args.size()) return std::nullopt;
    TypedArguments out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Field& field = spec.fields[i];
        if (field.kind == K_PAIR) return std::nullopt;
        std::optional<Value> value = _typed_one(field, args[i]);
        if (!value || !_short_class_ok(field, *value)) return std::nullopt;
        out.push_back(Typed{field.namespace_, std::move(*value), static_cast<std::int64_t>(i), field.key});
    }
    return out;
}

// All or nothing: either the whole argument list is returned typed, or nullopt sends the call to
// the walk, where its integers become unknown.
std::optional<TypedArguments> _typed_arguments(const PredicateSpec& spec, std::span<const TextView> args) {
    const std::vector<Field>& fields = spec.fields;
    std::size_t pairs = 0;
    for (const Field& field : fields) {
        // One opaque field is enough to refuse the call, even when the other arguments would fit.
        if (field.kind == K_OPAQUE) return std::nullopt;
        if (field.kind == K_PAIR) ++pairs;
    }
    // A pair may take up a varying number of arguments, so positions stay certain only when it is
    // the single pair and the last field.
    if (pairs > 1 || (pairs == 1 && fields.back().kind != K_PAIR)) return std::nullopt;
    // The pair can be absent, half given or complete. With 3 fields, the last a pair, `fixed` is 2
    // and 2, 3 or 4 arguments fit. The check for too few comes before the subtraction below, which
    // would otherwise wrap.
    const std::size_t fixed = fields.size() - pairs;
    if (pairs == 0) {
        if (args.size() > fields.size()) return std::nullopt;
        if (args.size() < fields.size()) return _short_arguments(spec, args);
    } else if (args.size() < fixed || args.size() - fixed > 2) {
        return std::nullopt;
    }
    TypedArguments out;
    for (std::size_t i = 0; i < fixed; ++i) {
        std::optional<Value> value = _typed_one(fields[i], args[i]);
        if (!value || !_id_class_ok(fields[i].namespace_, *value)) return std::nullopt;
        out.push_back(Typed{fields[i].namespace_, std::move(*value), static_cast<std::int64_t>(i), fields[i].key});
    }
    // The arguments left over belong to the pair: the first is the AI group, the second a number.
    // With `fixed` at 2, argument 2 gets key "1" and argument 3 gets key "2".
    for (std::size_t i = fixed; i < args.size(); ++i) {
        const bool group = i == fixed;
        const Namespace ns = group ? NS_AI_GROUP : NS_NUMBER;
        std::optional<Value> value = _literal(args[i]);
        if (!value || !_id_class_ok(ns, *value)) return std::nullopt;
        out.push_back(Typed{ns, std::move(*value), static_cast<std::int64_t>(i), group ? TextView(U"1") : U"2"});
    }
    return out;
}

// A null result leaves the call to the walk. That covers strings with slot `none`, and goal
// actions other than the one result call, which is looked up under "score".
const PredicateSpec* _spec_for(ScanSlot slot, TextView name) {
    switch (slot) {
        case ScanSlot::none: return nullptr;
        case ScanSlot::goal_action: return name == MISSION_RESULT ? schema_lookup(SLOT_GOAL, U"score") : nullptr;
        case ScanSlot::rules: return schema_lookup(SLOT_RULES, name);
        case ScanSlot::actions: return schema_lookup(SLOT_ACTIONS, name);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Scaffold brackets: the "[" of the trigger and goal positions that the
// generated strings index (mission.trig.func[3], ...). They are positions,
// not IDs.

// The "[" offset when `s` holds "[digits]" at `i`.
std::optional<std::size_t> index_at(TextView s, std::size_t i) {
    // The size test must come first, since bracketed_end reads `s[i]` at once and a table name may
    // end the text.
    if (i >= s.size() || bracketed_end(s, i, s.size()) == i) return std::nullopt;
    return i;
}

// The end of one of `words` at `i`, or npos.
template <std::size_t N>
std::size_t one_of_at(TextView s, std::size_t i, const std::array<std::u32string_view, N>& words) {
    for (std::u32string_view word : words) {
        // The first word that matches wins and no word boundary is checked. "flags" matches on
        // "flag", but index_at then finds an "s" where the "[" should be and records nothing.
        if (s.substr(i).starts_with(word)) return i + word.size();
    }
    return TextView::npos;
}

// Works by plain text search, quoted text included; that does no harm because the walk compares
// these offsets only with brackets it meets outside strings. In mission.trig.func[3] at offset 0
// the recorded offset is 17.
std::vector<std::size_t> _scaffold_brackets(TextView s) {
    static constexpr std::array<std::u32string_view, 4> TRIG_TABLES = {U"conditions", U"actions", U"func", U"flag"};
    static constexpr std::array<std::u32string_view, 3> SIDES = {U"offline", U"blue", U"red"};
    static constexpr std::array<std::u32string_view, 2> GOAL_TABLES = {U"conditions", U"actions"};
    constexpr TextView trig = U"mission.trig.";
    constexpr TextView events = U"mission.trig.events[\"";
    constexpr TextView result = U"mission.result.";
    std::vector<std::size_t> out;
    for (std::size_t at = s.find(U"mission."); at != TextView::npos; at = s.find(U"mission.", at + 1)) {
        const TextView rest = s.substr(at);
        // Tested before the general trig prefix, which it also starts with. In the other branch
        // "events" is not among the table names and its index would be lost.
        if (rest.starts_with(events)) {
            std::size_t i = at + events.size();
            const std::size_t name = i;
            while (i < s.size() && s[i] != U'"' && s[i] != U'\\' && s[i] != U'\n') ++i;
            // The event name must not be empty and must end in a quote and "]"; the index bracket
            // is looked for right after those two characters.
            if (i > name && s.substr(i).starts_with(U"\"]")) {
                if (auto bracket = index_at(s, i + 2)) out.push_back(*bracket);
            }
        } else if (rest.starts_with(trig)) {
            const std::size_t end = one_of_at(s, at + trig.size(), TRIG_TABLES);
            if (end != TextView::npos) {
                if (auto bracket = index_at(s, end)) out.push_back(*bracket);
            }
        } else if (rest.starts_with(result)) {
            std::size_t end = one_of_at(s, at + result.size(), SIDES);
            if (end == TextView::npos || end >= s.size() || s[end] != U'.') continue;
            end = one_of_at(s, end + 1, GOAL_TABLES);
            if (end != TextView::npos) {
                if (auto bracket = index_at(s, end)) out.push_back(*bracket);
            }
        }
    }
    return out;  // ascending: found in text order
}

// ---------------------------------------------------------------------------
// The walk

struct Env {
    ScanSlot slot = ScanSlot::none;
    bool generated = false;
    TextView owner;                                  // innermost named call, or empty
    // Null inside a named call that could not be typed, so the 3 of f(mission.trig.func[3]) is
    // reported there and not taken for a position.
    const std::vector<std::size_t>* scaffold = nullptr;  // sorted "[" offsets, or none
};

// Scans one string and appends to the caller's list. It holds references to the path and the list
// and a view of the code, so it must not outlive the visit that made it.
class Scanner {
public:
    Scanner(const std::vector<lua::LuaKey>& path, TextView code, std::vector<CompiledReference>& out)
        : path_(path), s_(code), out_(out) {}

    void scan() {
        const ScanContext context = _context(path_);
        std::optional<ParenPairs> pairs = _paren_pairs(s_);
        if (!pairs) {
            fallback();
            return;
        }
        // Must be set before the walk starts, because close_of searches it.
        pairs_ = std::move(*pairs);
        // For a string outside the generated sections the list stays empty, so an index such as
        // [3] is reported there like any other integer.
        const std::vector<std::size_t> scaffold = context.generated ? _scaffold_brackets(s_) : std::vector<std::size_t>{};
        _walk(0, s_.size(), Env{context.slot, context.generated, {}, &scaffold});
    }

private:
    void report(Namespace ns, Value value, TextView call, std::int64_t argument, TextView key) {
        out_.push_back(CompiledReference{ns, std::move(value), CompiledSite{path_, Text(call), argument, Text(key)}});
    }

    // Argument -1 with an empty key marks a reference that has no typed position.
    void unknown(Value value, TextView owner) { report(NS_UNKNOWN, std::move(value), owner, -1, {}); }

    // Unpairable code: every integral numeral, quoted text included.
    void fallback() {
        const std::size_t n = s_.size();
        for (std::size_t i = 0; i < n;) {
            // Dots are skipped first so that "1..2" yields 1 and 2; read from its second point,
            // the rest would be the fraction 0.2 and the 2 would be lost.
            if (const std::size_t dots = dots_length(s_, i, n)) {
                i += dots;
                continue;
            }
            // Words are not recognised here, so the 10 of "a10" counts, whereas the walk passes
            // over such a name whole. A minus sign is skipped like any other character, so "-5"
            // gives 5.
            const std::size_t end = numeral_end(s_, i, n);
            if (end == i) {
                ++i;
                continue;
            }
            std::optional<Value> value = _number_value(s_.substr(i, end - i));
            if (value && integral(*value)) unknown(std::move(*value), {});
            i = end;
        }
    }

    // The ")" of a "(" the walk meets; pairing paired every one of them
    // (the walk sees quoted strings exactly where pairing did).
    std::size_t close_of(std::size_t open) const {
        // The probe {open, 0} sorts just before the real pair, since a ")" never sits at offset 0.
        const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{open, std::size_t{0}});
        // `open` itself stands for "not found": _call then returns at once and the walk goes on
        // one character later.
        return it != pairs_.end() && it->first == open ? it->second : open;
    }

    // The order of the branches matters: names come before numerals so that digits in a name are
    // not read, and brackets and dots come before numerals so that they are consumed whole.
    void _walk(std::size_t begin, std::size_t end, const Env& env) {
        std::size_t i = begin;
        while (i < end) {
            const char32_t c = s_[i];
            if (c == U'"' || c == U'\'') {
                // Pairing found every quoted string closed; the bound only
                // keeps the walk inside its range.
                const std::size_t close = std::min(quoted_end(s_, i, end), end);
                // Quoted numbers count only inside a named call: f("12") gives 12 with owner f,
                // while x = "12" gives nothing. The length test keeps the subtraction below from
                // wrapping.
                if (!env.owner.empty() && close >= i + 2) {
                    // After trimming, the whole text must be one numeral: " 12 " counts and "12 a"
                    // does not.
                    std::optional<Value> value = _number_value(trim(s_.substr(i + 1, close - i - 2)));
                    if (value && integral(*value)) unknown(std::move(*value), env.owner);
                }
                i = close;
            } else if (is_letter(c)) {
                std::size_t j = i + 1;
                while (j < end && is_word_char(s_[j])) ++j;
                // Blanks may stand between a name and its "(". In a.b(1) the names are met one by
                // one, so the owner is "b".
                std::size_t k = j;
                while (k < end && is_space(s_[k])) ++k;
                if (k < end && s_[k] == U'(') {
                    _call(s_.substr(i, j - i), k, env);
                    // The content was handled inside _call, so the walk resumes after the ")";
                    // going on from the "(" would report it twice.
                    i = close_of(k) + 1;
                } else {
                    i = j;
                }
            } else if (const std::size_t bracket = bracketed_end(s_, i, end); bracket != i) {
                // The binary search relies on the ascending order in which _scaffold_brackets
                // found the offsets.
                const bool scaffold = env.scaffold && std::binary_search(env.scaffold->begin(), env.scaffold->end(), i);
                if (!scaffold) {
                    // Only digits can stand between these brackets, so the value is an integer
                    // without a further check. For "[12]" at 0, `bracket` is 4 and the length is
                    // 2.
                    if (std::optional<Value> value = _number_value(s_.substr(i + 1, bracket - i - 2))) {
                        unknown(std::move(*value), env.owner);
                    }
                }
                i = bracket;
            } else if (const std::size_t dots = dots_length(s_, i, end)) {
                i += dots;
            } else if (const std::size_t numeral = numeral_end(s_, i, end); numeral != i) {
                std::optional<Value> value = _number_value(s_.substr(i, numeral - i));
                // Fractions such as 3.5 are dropped, while 1e3 is reported as 1000. A leading
                // minus is not part of the numeral here.
                if (value && integral(*value)) unknown(std::move(*value), env.owner);
                i = numeral;
            } else if (c == U'(') {
                _call({}, i, env);
                i = close_of(i) + 1;
            } else {
                ++i;
            }
        }
    }

    // The top-level arguments between `begin` and `end`, each trimmed.
    std::vector<TextView> _argument_spans(std::size_t begin, std::size_t end) const {
        std::vector<TextView> args;
        // Blank parentheses mean no arguments; without this test f() would yield one empty
        // argument.
        if (trim(s_.substr(begin, end - begin)).empty()) return args;
        std::size_t start = begin;
        for (std::size_t i = begin; i < end;) {
            const char32_t c = s_[i];
            if (c == U'"' || c == U'\'') {
                i = std::min(quoted_end(s_, i, end), end);
            } else if (c == U'(') {
                i = close_of(i) + 1;
            } else {
                // Only commas outside strings and nested parentheses split. Braces are not
                // tracked, so {1,2} becomes "{1" and "2}", neither of which is a literal.
                if (c == U',') {
                    args.push_back(trim(s_.substr(start, i - start)));
                    start = i + 1;
                }
                ++i;
            }
        }
        // The last argument has no comma after it. A trailing comma leaves an empty one here,
        // which no field kind accepts.
        args.push_back(trim(s_.substr(start, end - start)));
        return args;
    }

    void _call(TextView name, std::size_t open, const Env& env) {
        const std::size_t close = close_of(open);
        if (close == open) return;
        const bool scaffold_word =
            std::find(SCAFFOLD_WORDS.begin(), SCAFFOLD_WORDS.end(), name) != SCAFFOLD_WORDS.end();
        if (name.empty() || scaffold_word) {
            // The slot and the scaffold offsets pass through unchanged, so a call inside
            // return(...) can still be typed.
            _walk(open + 1, close, Env{env.slot, env.generated, {}, env.scaffold});
            return;
        }
        const PredicateSpec* spec = _spec_for(env.slot, name);
        if (env.generated && spec) {
            const std::vector<TextView> args = _argument_spans(open + 1, close);
            // The list is complete before anything is reported, so a call that fails halfway
            // leaves no typed entries beside the unknown ones from the walk.
            if (std::optional<TypedArguments> typed = _typed_arguments(*spec, args)) {
                for (Typed& argument : *typed) {
                    report(argument.ns, std::move(argument.value), name, argument.argument, argument.key);
                }
                // Returning without a walk keeps the typed arguments from being counted again as
                // unknown.
                return;
            }
        }
        // The slot is kept, so a schema call nested in this one can still be typed; only the owner
        // and the scaffold offsets change.
        _walk(open + 1, close, Env{env.slot, env.generated, name, nullptr});
    }

    const std::vector<lua::LuaKey>& path_;
    TextView s_;
    std::vector<CompiledReference>& out_;
    ParenPairs pairs_;
};

// Every string under a node, depth first in entry order, with its path.
template <class Visit>
void _string_leaves(const lua::Node* node, std::vector<lua::LuaKey>& path, Visit& visit) {
    if (const auto* string = node->as<lua::LuaString>()) {
        visit(path, string->value);
    } else if (const auto* table = node->as<lua::LuaTable>()) {
        for (const lua::TableEntry& entry : *table) {
            // The one path vector is shared by the whole descent. The push and the pop must stay
            // paired, and a visitor sees the path correctly only during its call.
            path.push_back(entry.key.to_key());
            _string_leaves(entry.value, path, visit);
            path.pop_back();
        }
    }
}

bool key_is(const lua::LuaKey& key, TextView text) { return key.is_text() && key.text() == text; }

template <std::size_t N>
bool key_among(const lua::LuaKey& key, const std::array<std::u32string_view, N>& texts) {
    return key.is_text() && std::find(texts.begin(), texts.end(), TextView(key.text())) != texts.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps with a meaning of their own

std::optional<ParenPairs> _paren_pairs(TextView s) {
    ParenPairs pairs;
    std::vector<std::size_t> open;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = s[i];
        if (c == U'"' || c == U'\'') {
            const std::size_t end = quoted_end(s, i, n);
            if (end == TextView::npos) return std::nullopt;
            // One less than the end, because the loop adds one itself.
            i = end - 1;
        } else if (c == U'-' && i + 1 < n && s[i + 1] == U'-') {
            return std::nullopt;  // a comment: its text is not code
        } else if (c == U'[') {
            std::size_t j = i + 1;
            while (j < n && s[j] == U'=') ++j;
            // Such a string may hold quotes and parentheses that are plain text, so both "[[" and
            // "[=[" make the pairing give up.
            if (j < n && s[j] == U'[') return std::nullopt;  // a long string or comment
        } else if (c == U'(') {
            // _walk and _call go one level deeper for each open parenthesis, so this limit also
            // bounds their recursion. Code nested deeper goes to fallback().
            if (open.size() == detail::MAX_NESTING) return std::nullopt;
            open.push_back(i);
        } else if (c == U')') {
            if (open.empty()) return std::nullopt;
            pairs.emplace_back(open.back(), i);
            open.pop_back();
        }
    }
    if (!open.empty()) return std::nullopt;
    // Pairs are added as they close, the inner ones first: f(g(1)) gives (3,5) and then (1,6).
    // Sorting by the opening offset is what close_of needs for its search.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::optional<Value> _number_value(TextView text) {
    const bool negative = !text.empty() && text.front() == U'-';
    const TextView body = negative ? text.substr(1) : text;
    // One minus directly before the numeral is allowed, so "- 5" and "--5" fail, as does text left
    // over after the numeral.
    if (body.empty() || numeral_end(body, 0, body.size()) != body.size()) return std::nullopt;
    constexpr double largest = std::numeric_limits<double>::max();
    double value = 0;
    bool whole = true;
    if (body.size() > 2 && (body[1] == U'x' || body[1] == U'X')) {
        // A whole number beyond the double range is held as the largest
        // double: still an integer, and equal to no ID.
        const floats::ReadResult read = floats::read_hex_integer(ascii(body.substr(2)));
        value = read.status == floats::ReadStatus::overflow ? largest : read.value;
    } else {
        const std::string digits = ascii(body);
        const floats::ReadResult read = floats::read_decimal(digits);
        if (read.status == floats::ReadStatus::malformed) return std::nullopt;
        const bool plain = digits.find_first_of(".eE") == std::string::npos;
        if (plain) {
            value = read.status == floats::ReadStatus::overflow ? largest : read.value;
        } else {
            value = read.value;  // an overflow is infinite: no integer
            // "2.0" and "1e3" count as whole and "2.5" does not. The finiteness test is needed
            // because the floor of infinity equals itself.
            whole = std::isfinite(value) && std::floor(value) == value;
        }
    }
    // The sign comes last, so an overlong negative whole number ends as the negative of the
    // largest double.
    if (negative) value = -value;
    if (!whole) return Value(value);
    // "-0" would give a negative zero; comparing with 0 and storing 0.0 removes the sign.
    return Value(Integer{value == 0 ? 0.0 : value});
}

ScanContext _context(std::span<const lua::LuaKey> path) {
    static constexpr std::array<std::u32string_view, 5> TRIG_SECTIONS = {U"conditions", U"actions", U"func",
                                                                         U"funcStartup", U"events"};
    static constexpr std::array<std::u32string_view, 3> SIDES = {U"offline", U"blue", U"red"};
    static constexpr std::array<std::u32string_view, 3> GOAL_SECTIONS = {U"conditions", U"actions", U"func"};
    // Only the leading keys decide, so the strings at any depth below a section share its context.
    if (path.size() >= 2 && key_is(path[0], U"trig") && key_among(path[1], TRIG_SECTIONS)) {
        // The remaining sections are generated but have no slot: their index brackets are
        // recognised as positions, yet their calls are not typed.
        const ScanSlot slot = key_is(path[1], U"conditions") ? ScanSlot::rules
                              : key_is(path[1], U"actions") ? ScanSlot::actions
                                                            : ScanSlot::none;
        return ScanContext{true, slot};
    }
    if (path.size() >= 3 && key_is(path[0], U"result") && key_among(path[1], SIDES) &&
        key_among(path[2], GOAL_SECTIONS)) {
        // Actions under a side get their own slot, because _spec_for accepts a single call name
        // there.
        const ScanSlot slot = key_is(path[2], U"conditions") ? ScanSlot::rules
                              : key_is(path[2], U"actions") ? ScanSlot::goal_action
                                                            : ScanSlot::none;
        return ScanContext{true, slot};
    }
    return ScanContext{};
}

std::vector<CompiledReference> trig_call_references(const lua::LuaTable& mission_root) {
    std::vector<CompiledReference> out;
    std::vector<lua::LuaKey> path;
    auto visit = [&](const std::vector<lua::LuaKey>& at, TextView code) {
        stopping::tick();
        Scanner(at, code, out).scan();
    };
    // References under `trig` come first in the result, then those under `result`; within each
    // they follow the entry order.
    for (const char32_t* top : {U"trig", U"result"}) {
        const lua::Node* node = mission_root.value(top);
        if (!node) continue;
        // Resets the reused path to the top key alone, on which _context depends for its first
        // comparison.
        path.assign(1, lua::LuaKey(top));
        _string_leaves(node, path, visit);
    }
    return out;
}

std::vector<CompiledReference> trig_call_references(const MissionView& view) {
    return trig_call_references(view.document()->root());
}

}  // namespace quorvane::triggers
