// Fuzz target of the Lua literal layer: parse_document and parse_fragment
// over arbitrary bytes, with the invariants a caller relies on checked on
// every tree that parses; and the splice of a commit (reparse_document),
// checked against a whole parse of the patched text.
//
// The input is a document, optionally followed by a NUL byte and patch
// commands. Each command is a kind byte, two bytes that pick a place and a
// length byte followed by that many bytes of replacement:
//   kind % 3 == 0: the place is a code-point offset, the next command byte
//                  the length replaced there;
//   kind % 3 == 1: the place picks a node, whose whole literal is replaced;
//   kind % 3 == 2: the place picks a node, and the text goes in after it.
// A kind byte of 0xC0 or more cuts or pads (with spaces) the replacement to
// the length it replaces, so that the text keeps its length. Commands apply
// one after the other, each to the document the one before gave (a splice of
// a splice). Without commands, the first, middle and last values are each
// replaced by a value of another kind, and by digits of their own length.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

#include "fuzz_check.hpp"
#include "same_tree.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using namespace quorvane::lua;

namespace {

template <class Owner>
void check_node(const Owner& o, const Node& node, TextView text);

// `o` is the document or fragment that holds the nodes, `text` its text.
template <class Owner>
void check_table(const Owner& o, const LuaTable& table, TextView text) {
    check(text[o.start(table)] == U'{' && text[o.close_start(table)] == U'}' &&
          o.end(table) == o.close_start(table) + 1);
    std::size_t at = o.start(table) + 1;
    for (const TableEntry& e : table) {
        check(at <= o.start(e) && o.start(e) <= o.start(e.value) && o.end(e.value) == o.end(e) &&
              o.end(e) <= o.separator_end(e));
        check(o.separator_end(e) <= o.close_start(table));
        check(table.get(e.key) == &e);
        check(table.get(e.key.to_key()) == &e);
        if (e.key_kind == EntryKeyKind::bracket) {
            // The key's literal lies between the `[` and the value, and
            // reads back as the key.
            check(o.start(e) < o.key_start(e) && o.key_start(e) < o.key_end(e) && o.key_end(e) < o.start(e.value));
            const LuaFragment key = parse_fragment(Text(text.substr(o.key_start(e), o.key_end(e) - o.key_start(e))));
            const auto* s = key.node().as<LuaString>();
            const auto* n = key.node().as<LuaNumber>();
            check(s != nullptr ? e.key == LuaKey(s->value) : n != nullptr && e.key == LuaKey(n->value));
        }
        check_node(o, *e.value, text);
        at = o.separator_end(e);
    }
}

template <class Owner>
void check_node(const Owner& o, const Node& node, TextView text) {
    check(o.start(node) < o.end(node) && o.end(node) <= text.size());
    if (const auto* t = node.as<LuaTable>()) {
        check_table(o, *t, text);
    } else if (const auto* s = node.as<LuaString>()) {
        // Every value the parser gives comes back from its quoted literal.
        const LuaFragment again = parse_fragment(lua_quote(s->value));
        check(again.node().as<LuaString>() != nullptr && again.node().as<LuaString>()->value == s->value);
    } else if (const auto* n = node.as<LuaNumber>()) {
        const TextView source = text.substr(o.start(n), o.end(n) - o.start(n));
        const bool hex = source.find(U'x') != TextView::npos || source.find(U'X') != TextView::npos;
        try {
            const decimal::Decimal d = number_to_decimal(*n, o);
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

// The value nodes of a tree in source order (keys left out).
void collect(const Node& node, std::vector<const Node*>& out) {
    out.push_back(&node);
    if (const auto* t = node.as<LuaTable>()) {
        for (const TableEntry& e : *t) collect(*e.value, out);
    }
}

struct Outcome {
    std::shared_ptr<const LuaDocument> document;
    std::string error;  // the refusal's type and text when no document
};

template <class F>
Outcome attempt(F&& parse) {
    try {
        return {parse(), {}};
    } catch (const LuaError& e) {
        return {nullptr, std::string(typeid(e).name()) + ": " + e.what()};
    }
}

// Applies one patch to `base` by a splice and by a whole parse of the patched
// text, and checks that both give the same tree or the same refusal. Returns
// the spliced document, or nullptr when the patched text is refused.
std::shared_ptr<const LuaDocument> splice_checked(const LuaDocument& base, const Patch& patch) {
    const std::vector<Patch> patches{patch};
    CompactText patched = apply_patches(base.text(), patches);
    const std::size_t prefix = patch.start;
    const std::size_t suffix = base.text().size() - patch.end;
    const Outcome whole = attempt([&] { return parse_document(patched, base.root_name(), base.options()); });
    const Outcome spliced = attempt([&] { return reparse_document(base, patched, prefix, suffix); });
    if (whole.document == nullptr || spliced.document == nullptr) {
        if ((whole.document == nullptr) != (spliced.document == nullptr)) {
            std::fprintf(stderr, "whole: %s\nspliced: %s\n", whole.error.c_str(), spliced.error.c_str());
            fail("a splice and a whole parse disagree on whether the text reads");
        }
        if (whole.error != spliced.error) {
            std::fprintf(stderr, "whole: %s\nspliced: %s\n", whole.error.c_str(), spliced.error.c_str());
            fail("a splice refuses with another error than a whole parse");
        }
        return nullptr;
    }
    if (!(spliced.document->text() == whole.document->text())) fail("spliced text");
    if (spliced.document->node_count() != whole.document->node_count()) fail("spliced node count");
    if (!same_tree(*spliced.document, *whole.document))
        fail("a spliced tree differs from the parse");
    // The base, whose nodes the splice may share, still reads as its text.
    const auto base_again = parse_document(base.text(), base.root_name(), base.options());
    if (!same_tree(base, *base_again))
        fail("a splice changed the document it started from");
    return spliced.document;
}

// A short value of another kind than `node`, to replace it with.
Text other_kind(const Node& node) {
    switch (node.kind) {
        case NodeKind::table: return U"\"t\"";
        case NodeKind::string: return U"-1.5e3";
        case NodeKind::number: return U"{ 1, x = { } }";
        case NodeKind::boolean: return U"nil";
        case NodeKind::nil: return U"true";
    }
    return U"0";
}

void splices(std::shared_ptr<const LuaDocument> doc, std::string_view commands, bool given) {
    if (!given) {
        // The first, middle and last values, each replaced in turn.
        std::vector<const Node*> nodes;
        collect(doc->root(), nodes);
        for (const std::size_t at : {std::size_t{1}, nodes.size() / 2, nodes.size() - 1}) {
            if (at == 0 || at >= nodes.size()) continue;
            const std::size_t start = doc->start(nodes[at]);
            const std::size_t end = doc->end(nodes[at]);
            splice_checked(*doc, Patch{start, end, other_kind(*nodes[at])});
            splice_checked(*doc, Patch{start, end, Text(end - start, U'7')});
        }
        return;
    }
    std::size_t i = 0;
    const auto byte = [&]() -> unsigned { return i < commands.size() ? static_cast<unsigned char>(commands[i++]) : 0u; };
    for (int round = 0; round < 8 && i < commands.size() && doc != nullptr; ++round) {
        const unsigned kind_byte = byte();
        const unsigned kind = kind_byte % 3;
        const unsigned high = byte();
        const unsigned place = high << 8 | byte();
        const std::size_t size = doc->text().size();
        Patch patch;
        if (kind == 0) {
            patch.start = place % (size + 1);
            patch.end = std::min(size, patch.start + byte());
        } else {
            std::vector<const Node*> nodes;
            collect(doc->root(), nodes);
            const Node& node = *nodes[place % nodes.size()];
            patch.start = kind == 1 ? doc->start(node) : doc->end(node);
            patch.end = doc->end(node);
        }
        const std::size_t length = byte();
        const std::string_view bytes = commands.substr(std::min(i, commands.size()), length);
        i += bytes.size();
        patch.replacement = text::text_from_bytes(bytes);
        if (kind_byte >= 0xC0) patch.replacement.resize(patch.end - patch.start, U' ');
        doc = splice_checked(*doc, patch);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string bytes(input.substr(0, nul));
    const std::string_view commands = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    const Text text = text::text_from_bytes(bytes);
    ParseOptions options;
    options.max_chars = 1 << 16;
    try {
        const auto doc = parse_document(text, "mission", options);
        const Text parsed = doc->text().to_text();
        check(parsed == text);
        check_table(*doc, doc->root(), parsed);
        const auto again = doc->with_patches({});
        check(again->text() == text && again->node_count() == doc->node_count());
        splices(doc, commands, nul != std::string_view::npos);
    } catch (const LuaError&) {
    }
    try {
        const LuaFragment f = parse_fragment(text, options);
        check_node(f, f.node(), f.text());
    } catch (const LuaError&) {
    }
    return 0;
}
