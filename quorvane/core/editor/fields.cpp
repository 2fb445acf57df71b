#include "quorvane/core/editor/fields.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::fields {

namespace {

// The written exponent (the power of ten of the last digit) may not lie
// below this; its upper bound is the rule's.
constexpr std::int64_t MIN_WRITTEN_EXPONENT = -6;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// An optional sign; digits with an optional point and fraction, or a point and
// digits; an optional exponent. Nothing else.
bool plain_decimal(TextView t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == U'+' || t[i] == U'-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < n && t[i] == U'.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (t[i] == U'e' || t[i] == U'E')) {
        ++i;
        if (i < n && (t[i] == U'+' || t[i] == U'-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

[[noreturn]] void refuse_field(const FieldSpec& spec, std::string_view what) {
    refuse<editor::EditorError>(spec.label + ": " + std::string(what));
}

std::string bound_text(const decimal::Decimal& bound) { return text::to_utf8(lua::format_decimal(bound)); }

}  // namespace

std::string path_notation(const FieldPath& path) {
    std::vector<quoted::PathKey> keys;
    keys.reserve(path.size());
    for (const lua::LuaKey& key : path) {
        switch (key.kind()) {
            case lua::KeyKind::text:
                keys.emplace_back(key.text());
                break;
            case lua::KeyKind::integer:
                keys.emplace_back(key.as_integer());
                break;
            case lua::KeyKind::number:
                keys.emplace_back(key.number());
                break;
        }
    }
    return quoted::tuple_notation(keys);
}

std::string_view to_text(NumberKind kind) { return kind == NumberKind::integer ? "integer" : "number"; }

std::optional<FieldSpec> _spec(const editor::Editor& editor, const FieldPath& path, std::string label,
                               const decimal::Decimal& minimum, const decimal::Decimal& maximum, std::string_view help,
                               NumberKind kind) {
    const lua::LuaDocument& document = *editor.document();
    const lua::Node* node = document.lookup(path);
    // A literal whose exponent lies beyond any sane bound has no exact text
    // to show; such a field is left out like any other unusable one.
    const std::optional<decimal::Decimal> exact = lua::exact_decimal(node, document);
    if (!exact) return std::nullopt;
    std::string value = exact->to_sci_string();
    std::string full_help(help);
    full_help += ' ';
    full_help += detail::LIMIT_NOTE;
    return FieldSpec{path, std::move(label), std::move(value), kind, minimum, maximum, std::move(full_help)};
}

decimal::Decimal _parse_value(const FieldSpec& spec, TextView text, const InputRule& rule) {
    if (text.size() > MAX_INPUT_CHARS) refuse_field(spec, "enter a finite decimal number");
    const TextView trimmed = unicode::strip(text);
    if (!plain_decimal(trimmed)) refuse_field(spec, "enter a finite decimal number");
    // The text is at most 128 characters, so any exponent the check below can
    // accept lies well inside this bound; a text beyond it (1e99999) is
    // refused by that check.
    std::optional<decimal::Decimal> value = decimal::Decimal::parse(trimmed, decimal::MAX_LITERAL_EXPONENT);
    if (!value || value->exponent() < MIN_WRITTEN_EXPONENT || value->exponent() > rule.max_written_exponent) {
        refuse_field(spec, rule.precision_refusal);
    }
    if (*value < spec.minimum || *value > spec.maximum) {
        refuse_field(spec, "application range is " + bound_text(spec.minimum) + " to " + bound_text(spec.maximum) +
                               std::string(rule.range_unit));
    }
    if (spec.kind == NumberKind::integer && !value->is_integral()) refuse_field(spec, "enter a whole number");
    return std::move(*value);
}

decimal::Decimal _parse_value(const FieldSpec& spec, TextView text) { return _parse_value(spec, text, InputRule{}); }

decimal::Decimal _parse_value(const FieldSpec& spec, std::string_view utf8) {
    return _parse_value(spec, TextView(text::from_utf8(utf8)));
}

}  // namespace quorvane::fields
