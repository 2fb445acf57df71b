// libFuzzer target of the Lua literal layer: parse_document and
// parse_fragment over arbitrary bytes, with the invariants a caller relies on
// checked on every tree that parses.
// fuzz-modules: lua text quoted unicode floats decimal
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

using namespace quorvane;
using namespace quorvane::lua;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_node(const Node& node, TextView text);

void check_table(const LuaTable& table, TextView text) {
    check(text[table.start] == U'{' && text[table.close_start] == U'}' && table.end == table.close_start + 1);
    std::size_t at = table.start + 1;
    for (const TableEntry& e : table) {
        check(at <= e.start && e.start <= e.value->start && e.value->end == e.end && e.end <= e.separator_end);
        check(e.separator_end <= table.close_start);
        check(table.get(e.key) == &e);
        check(table.get(e.key.to_key()) == &e);
        if (e.key_node != nullptr) check_node(*e.key_node, text);
        check_node(*e.value, text);
        at = e.separator_end;
    }
}

void check_node(const Node& node, TextView text) {
    check(node.start < node.end && node.end <= text.size());
    if (const auto* t = node.as<LuaTable>()) {
        check_table(*t, text);
    } else if (const auto* s = node.as<LuaString>()) {
        // Every value the parser gives comes back from its quoted literal.
        const LuaFragment again = parse_fragment(lua_quote(s->value));
        check(again.node().as<LuaString>() != nullptr && again.node().as<LuaString>()->value == s->value);
    } else if (const auto* n = node.as<LuaNumber>()) {
        const TextView source = n->source(text);
        const bool hex = source.find(U'x') != TextView::npos || source.find(U'X') != TextView::npos;
        try {
            const decimal::Decimal d = number_to_decimal(*n, text);
            // The exact decimal and the parsed double agree (both are the
            // nearest double of the literal).
            if (!hex) check(d.to_double() == n->value);
            (void)format_decimal(d);
        } catch (const ValueError&) {
            // absurd exponents and over-long plain forms are refused
        }
        check(!(n->value == 0 && std::signbit(n->value)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Text text = text::text_from_bytes(bytes);
    ParseOptions options;
    options.max_chars = 1 << 16;
    try {
        const auto doc = parse_document(text, "mission", options);
        check(doc->text() == text);
        check_table(doc->root(), doc->text());
        const auto again = doc->with_patches({});
        check(again->text() == text && again->node_count() == doc->node_count());
    } catch (const LuaError&) {
    }
    try {
        const LuaFragment f = parse_fragment(text, options);
        check_node(f.node(), f.text());
    } catch (const LuaError&) {
    }
    return 0;
}
