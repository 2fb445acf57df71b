// Node for node comparison of two parse trees, shared by the tests that
// check a document made from another against a whole parse.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane_test {

// What `expect_same_node` checks beyond kinds, spans, values, keys and
// separators.
struct SameTree {
    // Numbers equal bit for bit (so -0 differs from 0 and a NaN equals
    // itself), strings compared as their UTF-8.
    bool exact_values = false;
    // Each table's lookup by key finds the entry at its place.
    bool lookups = false;
};

// Whether two parses hold the same nodes: kinds, spans, keys and values,
// in the same order, each offset read through its own document.
inline void expect_same_node(const quorvane::lua::LuaDocument& da, const quorvane::lua::Node& a,
                             const quorvane::lua::LuaDocument& db, const quorvane::lua::Node& b,
                             SameTree checks = {}) {
    namespace lua = quorvane::lua;
    namespace text = quorvane::text;
    ASSERT_EQ(a.kind, b.kind) << da.describe(a);
    ASSERT_EQ(da.start(a), db.start(b)) << da.describe(a);
    ASSERT_EQ(da.end(a), db.end(b)) << da.describe(a);
    if (const auto* s = a.as<lua::LuaString>()) {
        if (checks.exact_values) {
            ASSERT_EQ(text::to_utf8(s->value), text::to_utf8(b.as<lua::LuaString>()->value)) << da.describe(a);
        } else {
            ASSERT_EQ(s->value, b.as<lua::LuaString>()->value) << da.describe(a);
        }
    } else if (const auto* n = a.as<lua::LuaNumber>()) {
        if (checks.exact_values) {
            const double x = n->value;
            const double y = b.as<lua::LuaNumber>()->value;
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << da.describe(a);
        } else {
            ASSERT_EQ(n->value, b.as<lua::LuaNumber>()->value) << da.describe(a);
        }
    } else if (const auto* f = a.as<lua::LuaBoolean>()) {
        ASSERT_EQ(f->value, b.as<lua::LuaBoolean>()->value) << da.describe(a);
    } else if (const auto* t = a.as<lua::LuaTable>()) {
        const auto* u = b.as<lua::LuaTable>();
        ASSERT_EQ(da.close_start(t), db.close_start(u)) << da.describe(a);
        ASSERT_EQ(t->size(), u->size()) << da.describe(a);
        for (std::size_t i = 0; i < t->size(); ++i) {
            const lua::TableEntry& x = t->entries[i];
            const lua::TableEntry& y = u->entries[i];
            ASSERT_TRUE(x.key == y.key) << da.describe(x);
            ASSERT_EQ(da.start(x), db.start(y)) << da.describe(x);
            ASSERT_EQ(da.end(x), db.end(y)) << da.describe(x);
            ASSERT_EQ(da.separator_end(x), db.separator_end(y)) << da.describe(x);
            ASSERT_EQ(x.key_kind, y.key_kind) << da.describe(x);
            ASSERT_EQ(x.has_separator, y.has_separator) << da.describe(x);
            if (x.key_kind == lua::EntryKeyKind::bracket) {
                ASSERT_EQ(da.key_start(x), db.key_start(y)) << da.describe(x);
                ASSERT_EQ(da.key_end(x), db.key_end(y)) << da.describe(x);
            }
            ASSERT_NO_FATAL_FAILURE(expect_same_node(da, *x.value, db, *y.value, checks));
            if (checks.lookups) {
                ASSERT_EQ(t->get(x.key), &x) << da.describe(x);
            }
        }
    }
}

}  // namespace quorvane_test
