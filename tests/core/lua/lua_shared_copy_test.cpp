// LuaDocument::shared_copy: a new document object over the same text and
// tree, which reads as a parse of that text and outlives its original.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/same_tree.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace lua_shared_copy_test {

namespace {

using namespace quorvane;
using namespace quorvane::lua;

constexpr quorvane_test::SameTree EXACT{.exact_values = true, .lookups = true};

const char* const TEXT =
    "mission = {\n"
    "  [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"name\"] = \"USA\",\n"
    "    [\"vehicle\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"Alpha\" },\n"
    "                                 [2] = { [\"groupId\"] = 2, [\"name\"] = \"ブラボー\" } } } } } } },\n"
    "  [\"version\"] = 22,\n"
    "}\n";

// The documents a copy is taken of: a whole parse, and the end of a chain
// of splices (which places its shared nodes through its own tables).
std::vector<std::pair<std::string, std::shared_ptr<const LuaDocument>>> originals() {
    const CompactText text(text::from_utf8(TEXT));
    auto whole = parse_document(text, "mission");
    auto spliced = whole;
    for (const char* value : {"1234", "7", "99999"}) {
        const Node* id = spliced->lookup({LuaKey(U"coalition"), LuaKey(U"blue"), LuaKey(U"country"), LuaKey(1),
                                          LuaKey(U"vehicle"), LuaKey(U"group"), LuaKey(1), LuaKey(U"groupId")});
        const std::vector<Patch> patches{{spliced->start(id), spliced->end(id), text::from_utf8(value)}};
        spliced = spliced->with_patches(patches);
    }
    return {{"whole parse", whole}, {"chain of splices", spliced}};
}

TEST(LuaSharedCopy, ReadsAsAParseOfTheSameTextAndOutlivesItsOriginal) {
    for (auto& [name, original] : originals()) {
        SCOPED_TRACE(name);
        std::shared_ptr<const LuaDocument> copy = original->shared_copy();
        ASSERT_NE(copy.get(), original.get());
        EXPECT_EQ(copy->text(), original->text());
        EXPECT_EQ(copy->root_name(), original->root_name());
        EXPECT_EQ(copy->node_count(), original->node_count());
        // The very tree, not read again.
        EXPECT_EQ(&copy->root(), &original->root());

        const auto parsed = parse_document(original->text(), "mission");
        std::weak_ptr<const LuaDocument> gone = original;
        original.reset();
        ASSERT_TRUE(gone.expired());
        // Every node placed as a parse of the text places it, after the
        // original is gone (the sanitizer builds catch a freed node).
        expect_same_node(*copy, copy->root(), *parsed, parsed->root(), EXACT);
        EXPECT_EQ(copy->node_count(), parsed->node_count());

        // A change spliced into the copy reads as the parse of the changed
        // text.
        const Node* name_node = copy->lookup({LuaKey(U"coalition"), LuaKey(U"blue"), LuaKey(U"country"),
                                              LuaKey(1), LuaKey(U"vehicle"), LuaKey(U"group"), LuaKey(2),
                                              LuaKey(U"name")});
        ASSERT_NE(name_node, nullptr);
        const std::vector<Patch> patches{{copy->start(name_node), copy->end(name_node), U"\"チャーリー\""}};
        const auto next = copy->with_patches(patches);
        const auto next_parsed = parse_document(apply_patches(copy->text(), patches), "mission");
        expect_same_node(*next, next->root(), *next_parsed, next_parsed->root(), EXACT);
    }
}

}  // namespace

}  // namespace lua_shared_copy_test
