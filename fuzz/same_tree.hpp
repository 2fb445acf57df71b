// Whether two parse trees read alike: kinds, spans, keys, separators and
// values (numbers bit for bit), each offset read through its own document,
// and each table's lookup by key finding the entry at its place in both.
// The fuzz targets compare a document made from another (a splice, the
// editor's document after edits) with a whole parse of the same text.
#pragma once

#include <cstring>

#include "quorvane/core/lua/lua.hpp"

namespace quorvane_fuzz {

// Two documents whose trees are compared, each read through its own offsets.
struct DocumentPair {
    const quorvane::lua::LuaDocument& a;
    const quorvane::lua::LuaDocument& b;
};

inline bool same_node(const DocumentPair& d, const quorvane::lua::Node* a, const quorvane::lua::Node* b);

inline bool same_table(const DocumentPair& d, const quorvane::lua::LuaTable& a, const quorvane::lua::LuaTable& b) {
    if (d.a.close_start(a) != d.b.close_start(b) || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const quorvane::lua::TableEntry& x = a.entries[i];
        const quorvane::lua::TableEntry& y = b.entries[i];
        if (!(x.key == y.key) || x.key_kind != y.key_kind || x.has_separator != y.has_separator ||
            d.a.start(x) != d.b.start(y) || d.a.end(x) != d.b.end(y) || d.a.separator_end(x) != d.b.separator_end(y) ||
            (x.key_kind == quorvane::lua::EntryKeyKind::bracket &&
             (d.a.key_start(x) != d.b.key_start(y) || d.a.key_end(x) != d.b.key_end(y))) ||
            !same_node(d, x.value, y.value)) {
            return false;
        }
        // Lookups find the entry at the same place in both.
        if (b.get(x.key) != &y || a.get(y.key) != &x) return false;
    }
    return true;
}

inline bool same_node(const DocumentPair& d, const quorvane::lua::Node* a, const quorvane::lua::Node* b) {
    using quorvane::lua::NodeKind;
    if (a == nullptr || b == nullptr) return a == b;
    if (a->kind != b->kind || d.a.start(a) != d.b.start(b) || d.a.end(a) != d.b.end(b)) return false;
    switch (a->kind) {
        case NodeKind::table:
            return same_table(d, *a->as<quorvane::lua::LuaTable>(), *b->as<quorvane::lua::LuaTable>());
        case NodeKind::string:
            return a->as<quorvane::lua::LuaString>()->value == b->as<quorvane::lua::LuaString>()->value;
        case NodeKind::number: {
            const double x = a->as<quorvane::lua::LuaNumber>()->value;
            const double y = b->as<quorvane::lua::LuaNumber>()->value;
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case NodeKind::boolean:
            return a->as<quorvane::lua::LuaBoolean>()->value == b->as<quorvane::lua::LuaBoolean>()->value;
        case NodeKind::nil: return true;
    }
    return false;
}

// The whole trees of two documents.
inline bool same_tree(const quorvane::lua::LuaDocument& a, const quorvane::lua::LuaDocument& b) {
    return same_node(DocumentPair{a, b}, &a.root(), &b.root());
}

}  // namespace quorvane_fuzz
