// The bottom layer of the trigger string generator: the Lua 5.1 value rules
// of the simulator's serializer (truth, number text, `%q` quoting), the text
// of one predicate call, and the load gates that turn a stored value the
// simulator's loader would rewrite into a refusal instead of a guess.
#include <string>
#include <utility>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

// The argument is ignored, so the answer does not depend on which Quoting is passed.
std::string_view quoting_text(Quoting) { return "lua51"; }

std::string_view piece_tag_text(PieceTag tag) {
    switch (tag) {
        case PieceTag::scaffold: return "scaffold";
        case PieceTag::predicate: return "predicate";
        case PieceTag::wrap: return "wrap";
        case PieceTag::number: return "number";
        case PieceTag::string: return "string";
        case PieceTag::bool_: return "bool";
        case PieceTag::default_: return "default";
        case PieceTag::freq: return "freq";
    }
    // Reached only by a value that is none of the enumerators above; it is then labelled like
    // plain scaffold text.
    return "scaffold";
}

// The sizes are summed first so that the text grows within one reservation. Pieces are joined in
// the order given and their tags are dropped; an empty span gives an empty text.
Text join_pieces(std::span<const Piece> pieces) {
    std::size_t size = 0;
    for (const Piece& p : pieces) size += p.text.size();
    Text out;
    out.reserve(size);
    for (const Piece& p : pieces) out += p.text;
    return out;
}

// The quotes, backslash, line break, carriage return and NUL are the characters that change; tabs
// and non-ASCII characters pass through as they are. For example, the three characters a"b become
// the six characters "a\"b".
Text trig_quote(TextView value, Quoting) {
    Text out;
    out.reserve(value.size() + 2);
    out += U'"';
    for (const char32_t c : value) {
        switch (c) {
            case U'"': out += U"\\\""; break;
            case U'\\': out += U"\\\\"; break;
            // This writes a backslash followed by a real line break, not the letter n, which is
            // how Lua's `%q` spells it.
            case U'\n': out += U"\\\n"; break;
            case U'\r': out += U"\\r"; break;
            // Three digits are needed: with a shorter escape, a digit that follows the NUL in the
            // value would be read as part of the escape.
            case U'\0': out += U"\\000"; break;
            default: out += c;
        }
    }
    out += U'"';
    return out;
}

// Integer also holds a double, so a stored 5 and a stored 5.0 give the same text.
Text lua_tostring(double number) { return text::from_ascii(floats::format_g14(number)); }

// ---------------------------------------------------------------------------
// Small rules

bool _is_falsy(const Value& value) { return !lua_truth(value); }

bool _truthy(const Value& value, ValueClass value_class) { return lua_truth(value_class, value); }

// An absent version raises instead of choosing a side. Callers therefore put their other
// conditions in front of this test where the version should matter only if those hold. The bound
// itself is excluded: with bound 8, version 7 is below and version 8 is not.
bool _version_lt(std::optional<std::int64_t> version, std::int64_t bound) {
    if (!version) throw Unreproducible("unknown_version");
    return *version < bound;
}

// Missing, Nil and Table also end up as T_NUMBER, so a caller has to rule them out first if the
// tag is to mean anything.
PieceTag _tag_of(const Value& value) {
    if (std::holds_alternative<bool>(value)) return T_BOOL;
    if (std::holds_alternative<Text>(value)) return T_STRING;
    return T_NUMBER;
}

Text _value_to_string(const Value& value, Quoting quoting) {
    if (const bool* b = std::get_if<bool>(&value)) return *b ? U"true" : U"false";
    if (std::holds_alternative<Missing>(value)) return Text();
    if (const Text* t = std::get_if<Text>(&value)) return trig_quote(*t, quoting);
    if (const Integer* i = std::get_if<Integer>(&value)) return lua_tostring(i->value);
    if (const double* d = std::get_if<double>(&value)) return lua_tostring(*d);
    // Nil and Table arrive here. The error carries no predicate name, which is why
    // _argument_pieces catches it and raises it again through refuse.
    throw Unreproducible("unknown_value");
}

Text _add_values(std::span<const Value> values, Quoting quoting) {
    Text out;
    bool first = true;
    for (const Value& v : values) {
        // This ends the list and does not skip one value: a missing first value gives an empty
        // text even when a second value is present, and a missing second value leaves no trailing
        // comma.
        if (std::holds_alternative<Missing>(v) || std::holds_alternative<Nil>(v)) break;
        if (!first) out += U", ";
        first = false;
        out += _value_to_string(v, quoting);
    }
    return out;
}

namespace {

// A schema default as a value; a pair default becomes its two texts.
Value default_value(const Default& d) {
    if (const Text* t = std::get_if<Text>(&d)) return *t;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&d)) return Integer{static_cast<double>(*i)};
    if (const double* x = std::get_if<double>(&d)) return *x;
    if (const bool* b = std::get_if<bool>(&d)) return *b;
    // A default that is no text, number or boolean, a TextPair included, comes out as Missing.
    // Pair fields do not use this function; _argument_pieces reads their two texts itself.
    return Missing{};
}

bool is_number(const Value& v) { return std::holds_alternative<Integer>(v) || std::holds_alternative<double>(v); }

// Call it only after is_number has agreed. For any other value std::get throws
// std::bad_variant_access, which the handlers for Unreproducible do not catch.
double number_of(const Value& v) {
    if (const Integer* i = std::get_if<Integer>(&v)) return i->value;
    return std::get<double>(v);
}

// Adds the call's name to the reason, so that the error tells which predicate could not be
// written. As it does not return, the code after a call to it may rely on the refused case being
// gone.
[[noreturn]] void refuse(std::string reason, const PredicateCall& call) {
    throw Unreproducible(std::move(reason), call.name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Load gates

void _load_gate(const PredicateCall& call, const Field& field, const ParamValue* param,
                std::optional<std::int64_t> version) {
    // Goals are not gated at all, and a field without a stored parameter has nothing that loading
    // could rewrite.
    if (call.context == Context::goal || !param) return;
    // 1-2. Rules: only the dictionary text of c_predicate.
    if (call.slot == SLOT_RULES) {
        if (field.kind == K_DICT && _version_lt(version, 8)) refuse("fixdict_on_load", call);
        // Leaving here keeps the action checks below from being applied to rules.
        return;
    }
    // 3. An action's file moves into a resource key when loaded from a
    // mission before version 8.
    if (field.key == U"file" && call.name != U"a_load_mission") {
        // The version is asked for before the value is looked at, so an absent version raises even
        // when no file is stored.
        const bool old = _version_lt(version, 8);
        const Text* file = std::get_if<Text>(&param->value);
        // The empty text is true in Lua, so it has to be excluded by hand.
        const bool stored = _truthy(param->value, param->value_class) && !(file && file->empty());
        if (old && stored) refuse("resource_on_load", call);
    }
    // 4. A radio transmission without its own text key gets a new
    // dictionary key on load, whatever the version.
    if (call.name == U"a_radio_transmission" && field.key == U"text") {
        // aux_class describes the plain `text` entry as _param_for found it, while `value` may
        // have come from the KeyDict_ entry. An empty text counts as present here and does not
        // refuse.
        if (param->aux_class == ValueClass::missing || param->aux_class == ValueClass::nil) {
            refuse("fixdict_on_load", call);
        }
    }
    // 5. Mark comments became dictionary texts at version 14.
    if (field.key == U"comment" && (call.name == U"a_mark_to_all" || call.name == U"a_mark_to_group")) {
        if (_version_lt(version, 14)) refuse("fixdict_on_load", call);
    }
    // 6-7. Message and radio item texts.
    if (field.kind == K_DICT && field.key == U"text" && _truthy(param->aux_value, param->aux_class)) {
        // Version 8 passes for `text` but is still refused for `radiotext` below, whose bound is
        // 9.
        if (_version_lt(version, 8)) refuse("fixdict_on_load", call);
    }
    if (field.kind == K_DICT && field.key == U"radiotext" && _truthy(param->aux_value, param->aux_class)) {
        if (_version_lt(version, 9)) refuse("fixdict_on_load", call);
    }
    // 8. A DO SCRIPT text was a dictionary text before version 19.
    if (field.kind == K_SCRIPT && call.name == U"a_do_script" && _truthy(param->value, param->value_class)) {
        // The order decides the label: version 7 is below both bounds and gets the first one,
        // versions 8 to 18 get the second.
        if (_version_lt(version, 8)) refuse("fixdict_on_load", call);
        if (_version_lt(version, 19)) refuse("dict_default_on_load", call);
    }
}

// ---------------------------------------------------------------------------
// One call

Pieces _argument_pieces(const PredicateCall& call, const PredicateSpec& spec, Quoting quoting,
                        std::optional<std::int64_t> version) {
    Pieces out;
    // Four is the largest number of pieces one field adds: a separator, the opening wrap, the
    // value and the closing wrap.
    out.reserve(spec.fields.size() * 4);
    bool first = true;
    for (const Field& field : spec.fields) {
        if (!first) out.push_back(Piece{U", ", call.name, T_SCAFFOLD});
        first = false;
        const ParamValue* param = call.param(field.key);
        const ValueClass stored_class = param ? param->value_class : ValueClass::missing;
        // Gives the reference below something lasting to bind to when there is no parameter,
        // without copying a stored value.
        static const Value missing = Missing{};
        const Value& stored = param ? param->value : missing;
        if (field.kind == K_OPAQUE) refuse(field.reason, call);
        _load_gate(call, field, param, version);

        if (field.kind == K_PAIR) {
            if (stored_class == ValueClass::missing || stored_class == ValueClass::nil) {
                const TextPair* pair = std::get_if<TextPair>(&field.default_);
                // Empty texts stand in when the schema gives no pair, because they are written as
                // two quoted empty strings, whereas Missing would write nothing.
                const Value values[2] = {pair ? Value(pair->first) : Value(Text()),
                                         pair ? Value(pair->second) : Value(Text())};
                out.push_back(Piece{_add_values(values, quoting), call.name, T_DEFAULT});
            } else if (stored_class == ValueClass::table && param->items.size() == 2) {
                Value values[2];
                for (std::size_t i = 0; i < 2; ++i) {
                    const PairItem& item = param->items[i];
                    if (item.value_class == ValueClass::table) refuse("unknown_value", call);
                    // A nil element becomes Missing and ends the list, so a nil first element also
                    // drops the second.
                    values[i] = item.value_class == ValueClass::nil ? Value(Missing{}) : item.value;
                }
                try {
                    out.push_back(Piece{_add_values(values, quoting), call.name, T_STRING});
                } catch (const Unreproducible& e) {
                    refuse(e.reason, call);
                }
            } else {
                refuse("unknown_value", call);
            }
            continue;
        }
        // A table is true in Lua and would otherwise pass the truth test below as a usable value.
        if (stored_class == ValueClass::table) refuse("unknown_value", call);

        // Acts like Lua's `stored or default`: a stored false is replaced by the default, while 0
        // and the empty text are kept.
        const bool use_default = !_truthy(stored, stored_class);
        Value value = use_default ? default_value(field.default_) : stored;
        if (!use_default && !is_scalar(value)) refuse("unknown_value", call);
        const PieceTag tag = use_default ? T_DEFAULT : _tag_of(value);

        if (field.kind == K_FREQ) {
            if (!is_number(value)) refuse("unknown_value", call);
            double number = number_of(value);
            // Before version 13 the division cancels the multiplication below, so a stored 124000
            // is written as 124000; from 13 on, a stored 124 is written as 124000. Testing
            // use_default first lets a default through when the version is unknown.
            if (!use_default && _version_lt(version, 13)) number = number / 1000.0;
            out.push_back(Piece{lua_tostring(number * 1000.0), call.name, T_FREQ});
            continue;
        }
        Text written;
        try {
            written = _value_to_string(value, quoting);
        } catch (const Unreproducible& e) {
            refuse(e.reason, call);
        }
        if (field.kind == K_DICT || field.kind == K_RES) {
            // The wrapper and the key it encloses are separate pieces, so the value keeps its own
            // tag, T_DEFAULT included.
            out.push_back(Piece{field.kind == K_DICT ? U"getValueDictByKey(" : U"getValueResourceByKey(", call.name,
                                T_WRAP});
            out.push_back(Piece{std::move(written), call.name, tag});
            out.push_back(Piece{U")", call.name, T_WRAP});
        } else {
            out.push_back(Piece{std::move(written), call.name, tag});
        }
    }
    return out;
}

Pieces _render_pieces(const PredicateCall& call, Quoting quoting, std::optional<std::int64_t> version) {
    // A pseudo call is written as its bare name, without parentheses or arguments, and has to be
    // handled before the status test below, which would refuse it.
    if (call.status == CallStatus::pseudo) return Pieces{Piece{call.name, call.name, T_PREDICATE}};
    if (call.status != CallStatus::modeled || !call.compilable) {
        // A call without a reason of its own is refused under the name of its status.
        refuse(call.reason.empty() ? std::string(call_status_text(call.status)) : call.reason, call);
    }
    const PredicateSpec* spec = call.spec();
    if (!spec) refuse("unmodeled_predicate", call);
    Pieces out;
    out.push_back(Piece{call.name + U"(", call.name, T_PREDICATE});
    Pieces args = _argument_pieces(call, *spec, quoting, version);
    out.insert(out.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    out.push_back(Piece{U")", call.name, T_PREDICATE});
    return out;
}

// Unreproducible is not caught here, so a caller gets either the whole text or the exception.
Text render_predicate(const PredicateCall& call, Quoting quoting, std::optional<std::int64_t> version) {
    return join_pieces(_render_pieces(call, quoting, version));
}

}  // namespace quorvane::triggers
