// Documents and patches over compact texts of every width.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/lua/lua.hpp"

using quorvane::CompactText;
using quorvane::Text;
using quorvane::TextView;
namespace text = quorvane::text;
namespace lua = quorvane::lua;

TEST(LuaWidths, PatchesWidenTheTextWhenAReplacementNeedsIt) {
    struct Case {
        Text text;
        std::vector<lua::Patch> patches;
        Text expected;
        unsigned width;
    };
    const Case cases[] = {
        {U"x = 1", {{4, 5, U"2"}}, U"x = 2", 1},
        {U"x = 1", {{4, 5, Text{U'"', 0xFF, U'"'}}}, Text{U'x', U' ', U'=', U' ', U'"', 0xFF, U'"'}, 1},
        {U"x = 1", {{4, 5, Text{U'"', 0x100, U'"'}}}, Text{U'x', U' ', U'=', U' ', U'"', 0x100, U'"'}, 2},
        {U"x = 1", {{4, 5, U"\"\U00010000\""}}, U"x = \"\U00010000\"", 4},
        {U"x = \"\u65E5\"", {{4, 7, U"1"}}, U"x = 1", 2},  // nothing narrows a text
        {U"a\U0001F600b", {{0, 1, U"c"}}, U"c\U0001F600b", 4},
    };
    for (const Case& c : cases) {
        const CompactText patched = lua::apply_patches(CompactText(c.text), c.patches);
        EXPECT_EQ(patched, c.expected);
        EXPECT_EQ(patched.width(), c.width);
        EXPECT_EQ(patched, lua::apply_patches(TextView(c.text), c.patches));
    }
}

TEST(LuaWidths, ParsesTheSameDocumentInEveryWidth) {
    // One document written with a code point of each width in turn: the
    // nodes, spans, keys and values read the same.
    for (const Text& name : {Text(U"caf\u00E9"), Text(U"\u65E5\u672C"), Text(U"\U0001F600"), Text{0xDCFF}}) {
        const Text source = U"mission = { [\"" + name + U"\"] = { name = \"" + name + U"\", x = 1.5 }, \"" + name +
                            U"\\n\", [[" + name + U"]] } -- " + name;
        const auto doc = lua::parse_document(source);
        EXPECT_EQ(doc->text().width(), CompactText::width_of(source));
        const lua::Node* group = doc->root().value(name);
        ASSERT_NE(group, nullptr) << text::to_utf8(name);
        const auto* table = group->as<lua::LuaTable>();
        ASSERT_NE(table, nullptr);
        const auto* value = table->value(U"name")->as<lua::LuaString>();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->value, name);
        EXPECT_EQ(doc->source(value), U"\"" + name + U"\"");
        EXPECT_EQ(doc->root().value(1)->as<lua::LuaString>()->value, name + U"\n");
        EXPECT_EQ(doc->root().value(2)->as<lua::LuaString>()->value, name);
        EXPECT_EQ(lua::number_to_decimal(*table->value(U"x")->as<lua::LuaNumber>(), *doc).to_sci_string(), "1.5");
    }
}

TEST(LuaWidths, RepeatedAndCollidingShortStringsReadBackInEveryWidth) {
    // Far more distinct short keys and values than the parser's cache of
    // recent copies holds, each repeated, next to long ones it never caches:
    // every key and value reads back as written, and lookups find them.
    for (const Text& mark : {Text(U"\u00E9"), Text(U"\u65E5"), Text(U"\U0001F600")}) {
        Text source = U"mission = {";
        std::vector<Text> keys;
        for (int i = 0; i < 1500; ++i) {
            const Text key = mark + text::from_ascii(std::to_string(i % 700));
            const Text value = text::from_ascii(std::string(static_cast<std::size_t>(i % 40), 'v') + std::to_string(i));
            if (i < 700) keys.push_back(key);
            source += U" [\"" + (i < 700 ? key : key + U"_" + text::from_ascii(std::to_string(i))) + U"\"] = { k = \"" +
                      value + U"\", [\"" + mark + U"\"] = \"" + key + U"\" },";
        }
        source += U" }";
        const auto doc = lua::parse_document(source);
        EXPECT_EQ(doc->text().width(), CompactText::width_of(source));
        ASSERT_EQ(doc->root().size(), 1500U);
        for (int i = 0; i < 1500; ++i) {
            const lua::TableEntry& entry = doc->root().entries[static_cast<std::size_t>(i)];
            const Text key = mark + text::from_ascii(std::to_string(i % 700));
            EXPECT_EQ(entry.key.text, i < 700 ? key : key + U"_" + text::from_ascii(std::to_string(i)));
            const auto* table = entry.value->as<lua::LuaTable>();
            ASSERT_NE(table, nullptr);
            const Text value = text::from_ascii(std::string(static_cast<std::size_t>(i % 40), 'v') + std::to_string(i));
            EXPECT_EQ(table->value(U"k")->as<lua::LuaString>()->value, value);
            EXPECT_EQ(table->value(mark)->as<lua::LuaString>()->value, key);
        }
        for (const Text& key : keys) EXPECT_NE(doc->root().get(key), nullptr) << text::to_utf8(key);
    }
}

TEST(LuaWidths, ShortStringsShareOneCopyInNarrowTexts) {
    // In a text narrower than four bytes per code point, keys and values are
    // copies in the document's arena; a short one repeated shares the copy
    // made for it, also when others were copied in between ("Unit #1" ...
    // "Unit #9", which differ in their last unit only, each once, then
    // again). The cache is small and direct-mapped: a collision costs one
    // more copy, never a wrong value, so a few extra copies are allowed.
    for (const Text& mark : {Text(U"\u00E9"), Text(U"\u65E5")}) {
        Text source = U"mission = {";
        for (int round = 0; round < 2; ++round) {
            for (int i = 1; i <= 9; ++i) {
                source += U" { [\"name\"] = \"Unit #" + text::from_ascii(std::to_string(i)) + U"\", [\"k" + mark +
                          U"\"] = \"" + mark + U"\" },";
            }
        }
        source += U" }";
        const auto doc = lua::parse_document(source);
        ASSERT_LT(doc->text().width(), 4U);
        ASSERT_EQ(doc->root().size(), 18U);
        std::set<const char32_t*> copies;
        for (std::size_t i = 0; i < 18; ++i) {
            const auto& entries = doc->root().entries[i].value->as<lua::LuaTable>()->entries;
            ASSERT_EQ(entries.size(), 2U);
            EXPECT_EQ(entries[0].key.text, U"name");
            EXPECT_EQ(entries[1].key.text, U"k" + mark);
            EXPECT_EQ(entries[0].value->as<lua::LuaString>()->value,
                      U"Unit #" + text::from_ascii(std::to_string(i % 9 + 1)));
            EXPECT_EQ(entries[1].value->as<lua::LuaString>()->value, mark);
            for (const lua::TableEntry& e : entries) {
                copies.insert(e.key.text.data());
                copies.insert(e.value->as<lua::LuaString>()->value.data());
            }
        }
        // 72 keys and values of 12 distinct texts: 72 copies without
        // sharing, and at least 21 when "Unit #1" ... "Unit #9" took one slot.
        EXPECT_LE(copies.size(), 16U) << text::to_utf8(mark);
    }
}
