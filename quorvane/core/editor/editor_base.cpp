/*
 * Classifies archive member names and reads scalar values out of parsed Lua nodes. The name tests
 * are templates over the view type, so the byte and the code point overloads share one set of
 * rules. The node readers accept a null node and answer with no value or nullptr, which lets a
 * caller nest them without a check at each step. The decimal readers refuse with EditorError
 * instead, after bringing texts, integers and doubles into one written form for a single parser.
 */
#include "quorvane/core/editor/editor_base.hpp"

#include <cmath>

#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::editor {

namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

template <class View>
bool locale_matches(View name) {
    if (name.empty() || name.size() > 32) return false;
    // The step through the unsigned type keeps a byte such as 0xC3 at 195 where char is signed,
    // instead of letting it sign-extend to a huge code point.
    if (!is_ascii_alnum(static_cast<char32_t>(static_cast<std::make_unsigned_t<typename View::value_type>>(name[0]))))
        return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        const auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<typename View::value_type>>(name[i]));
        if (!is_ascii_alnum(c) && c != U'_' && c != U'-') return false;
    }
    return true;
}

// Splits at every '/'; a name with other than three parts gives nothing.
template <class View>
std::optional<std::array<View, 3>> three_parts(View name) {
    // For "l10n/EN/dictionary" the slashes at 4 and 7 give "l10n", "EN" and the rest from 8. Empty
    // parts are let through, so "l10n//x" splits too and it is the locale test that turns it down.
    std::array<View, 3> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t slash = name.find(typename View::value_type('/'), from);
        if (i < 2) {
            if (slash == View::npos) return std::nullopt;
            parts[i] = name.substr(from, slash - from);
            from = slash + 1;
        } else {
            if (slash != View::npos) return std::nullopt;
            parts[i] = name.substr(from);
        }
    }
    return parts;
}

template <class View>
bool equals_ascii(View text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<char32_t>(static_cast<std::make_unsigned_t<typename View::value_type>>(text[i])) !=
            static_cast<char32_t>(static_cast<unsigned char>(ascii[i])))
            return false;
    }
    return true;
}

// The result views one of the constants, not `name`, so it stays valid after the caller's text is
// gone. Under l10n just the TEXT_ROOTS are tried: "l10n/EN/mission" gives no value.
template <class View>
std::optional<std::string_view> root_name_of(View name) {
    static constexpr std::string_view MISSION = "mission";
    if (equals_ascii(name, MISSION)) return MISSION;
    for (std::string_view root : detail::TEXT_ROOTS) {
        if (equals_ascii(name, root)) return root;
    }
    auto parts = three_parts(name);
    if (!parts || !equals_ascii((*parts)[0], "l10n") || !locale_matches((*parts)[1])) return std::nullopt;
    for (std::string_view root : detail::TEXT_ROOTS) {
        if (equals_ascii((*parts)[2], root)) return root;
    }
    return std::nullopt;
}

// The result points into `name`, which is why the public overloads copy it. The third part is not
// looked at and may even be empty.
template <class View>
std::optional<View> locale_of(View name) {
    auto parts = three_parts(name);
    if (!parts || !equals_ascii((*parts)[0], "l10n") || !locale_matches((*parts)[1])) return std::nullopt;
    return (*parts)[1];
}

// Parsed offsets and inputs may carry exponents far beyond what a literal of
// a member holds; only the Decimal's own range bounds them here.
constexpr std::int64_t NUMBER_EXPONENT_BOUND = 1'000'000'000'000'000'000LL;
// Counted after trimming, so surrounding white space does not use it up.
constexpr std::size_t MAX_NUMBER_TEXT = 128;

[[noreturn]] void refuse_number(std::string_view label) {
    throw EditorError(std::string(label) + ": enter a finite decimal number");
}

}  // namespace

bool matches_locale(std::string_view name) { return locale_matches(name); }
bool matches_locale(TextView name) { return locale_matches(name); }

std::optional<std::string_view> member_root_name(std::string_view name) { return root_name_of(name); }
std::optional<std::string_view> member_root_name(TextView name) { return root_name_of(name); }

std::optional<std::string> member_locale(std::string_view name) {
    auto v = locale_of(name);
    if (!v) return std::nullopt;
    return std::string(*v);
}

std::optional<Text> member_locale(TextView name) {
    auto v = locale_of(name);
    if (!v) return std::nullopt;
    return Text(*v);
}

// Tables, nil and a null node give no value. as_int goes first, so a double is kept just for
// numbers it cannot give as an integer.
std::optional<Value> detail::node_value(const lua::Node* node) {
    std::optional<Value> out;
    if (node == nullptr) return out;
    if (const auto* s = node->as<lua::LuaString>()) {
        out.emplace(std::in_place_type<Text>, s->value);
    } else if (const auto* n = node->as<lua::LuaNumber>()) {
        if (auto i = n->as_int()) {
            out.emplace(std::in_place_type<mpz_class>, std::move(*i));
        } else {
            out.emplace(std::in_place_type<double>, n->value);
        }
    } else if (const auto* b = node->as<lua::LuaBoolean>()) {
        out.emplace(std::in_place_type<bool>, b->value);
    }
    return out;
}

std::optional<std::int64_t> _integer(const lua::Node* node) {
    if (node == nullptr) return std::nullopt;
    const auto* n = node->as<lua::LuaNumber>();
    if (n == nullptr) return std::nullopt;
    // Every integral double from 1 to MAX_ID is exact, so the range test on
    // the double decides; larger magnitudes never reach the conversion.
    const double v = n->value;
    if (!std::isfinite(v) || v != std::floor(v) || v < 1 || v > static_cast<double>(MAX_ID)) return std::nullopt;
    // So 7.0 gives 7, while 7.5, 0 and 2147483648 have already been turned away.
    return static_cast<std::int64_t>(v);
}

// Since null goes in and null comes out, lookups chain: a missing inner table makes the outer call
// return nullptr too.
const lua::LuaTable* _table(const lua::Node* node, const lua::LuaKey& key) {
    if (node == nullptr) return nullptr;
    const auto* table = node->as<lua::LuaTable>();
    if (table == nullptr) return nullptr;
    const lua::Node* value = table->value(key);
    return value ? value->as<lua::LuaTable>() : nullptr;
}

const lua::LuaTable* _table(const lua::Node* node, TextView key) {
    if (node == nullptr) return nullptr;
    const auto* table = node->as<lua::LuaTable>();
    if (table == nullptr) return nullptr;
    const lua::Node* value = table->value(key);
    return value ? value->as<lua::LuaTable>() : nullptr;
}

std::optional<Text> string_value(const lua::Node* node, TextView key) {
    const auto* table = node ? node->as<lua::LuaTable>() : nullptr;
    const lua::Node* value = table ? table->value(key) : nullptr;
    const auto* string = value ? value->as<lua::LuaString>() : nullptr;
    return string ? std::optional<Text>(Text(string->value)) : std::nullopt;
}

// Going through text makes a double 0.1 read as the decimal 0.1 and not as its long binary
// expansion. refuse_number does not return, so the lines after each refusal can count on a usable
// value.
decimal::Decimal _number(const Value& value, std::string_view label) {
    Text written;
    if (const auto* t = std::get_if<Text>(&value)) {
        written = *t;
    } else if (const auto* i = std::get_if<mpz_class>(&value)) {
        written = text::from_ascii(i->get_str(10));
    } else if (const auto* d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) refuse_number(label);
        written = text::from_ascii(floats::shortest(*d));
    } else {
        refuse_number(label);  // a boolean is no number
    }
    const TextView trimmed = unicode::strip(written);
    if (trimmed.size() > MAX_NUMBER_TEXT) refuse_number(label);
    auto parsed = decimal::Decimal::parse(trimmed, NUMBER_EXPONENT_BOUND);
    if (!parsed) refuse_number(label);
    return std::move(*parsed);
}

decimal::Decimal _number(std::string_view utf8, std::string_view label) {
    const Value value(std::in_place_type<Text>, text::from_utf8(utf8));
    return _number(value, label);
}

// An empty string and false are not empty here; callers that want to let "" pass test for it
// themselves.
bool detail::is_empty(const lua::Node* node) {
    if (node == nullptr || node->is_nil()) return true;
    const auto* table = node->as<lua::LuaTable>();
    return table != nullptr && table->empty();
}

std::string key_letters(TextView key) {
    bool ascii = true;
    for (const char32_t c : key) ascii = ascii && c < 0x80;
    std::string out;
    out.reserve(key.size());
    // Upper case is lowered first, so the test after it needs no A-Z range.
    const auto keep = [&out](char32_t c) {
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) out.push_back(static_cast<char>(c));
    };
    if (ascii) {
        for (const char32_t c : key) keep(c);
    } else {
        // Folding has to come before the filter: the Kelvin sign U+212A folds to "k" and is kept,
        // whereas filtering first would drop it and hide the key from the scans.
        for (const char32_t c : unicode::case_fold(key)) keep(c);
    }
    return out;
}

std::string key_letters(const lua::KeyRef& key) { return key.is_text() ? key_letters(key.text) : std::string(); }

}  // namespace quorvane::editor
