// A commit that runs out of memory leaves the editor as it was: every
// allocation of the commit is made to fail in turn, and after each failure
// the texts, the history and the undo that follows are those of an editor
// that never tried.
//
// The test executable's allocation functions are replaced for this: they
// take memory from malloc and, while a failure is armed on the calling
// thread, fail the throwing allocation it names. So this file builds an
// executable of its own (CMakeLists.txt: QUORVANE_TESTS_APART).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace editor_alloc_test {

// The allocations still to pass on this thread before one fails; negative
// when no failure is armed.
thread_local std::int64_t allocations_to_fail = -1;

void* take(std::size_t size, std::size_t alignment) noexcept {
    if (size == 0) size = 1;
    return alignment <= alignof(std::max_align_t)
               ? std::malloc(size)
               : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// A throwing allocation: the one that fails when armed.
void* allocate(std::size_t size, std::size_t alignment) {
    if (allocations_to_fail == 0) {
        allocations_to_fail = -1;
        throw std::bad_alloc();
    }
    if (allocations_to_fail > 0) --allocations_to_fail;
    void* p = take(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// A non-throwing allocation is never failed: its callers have a way without
// the memory (a sort without its buffer).
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept { return take(size, alignment); }

}  // namespace editor_alloc_test

// NOLINTBEGIN: the replaceable allocation functions of the executable.
void* operator new(std::size_t n) { return editor_alloc_test::allocate(n, 0); }
void* operator new[](std::size_t n) { return editor_alloc_test::allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return editor_alloc_test::allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return editor_alloc_test::allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return editor_alloc_test::allocate_or_null(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return editor_alloc_test::allocate_or_null(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return editor_alloc_test::allocate_or_null(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return editor_alloc_test::allocate_or_null(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
// NOLINTEND

namespace editor_alloc_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;
using quorvane_test::T;

const char* const MISSION = R"(mission = {
    ["date"] = 1,
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA",
        ["plane"] = { ["group"] = { [1] = { ["groupId"] = 1, ["name"] = "Alpha" } } } } } } },
    ["trailer"] = "end",
}
)";
const char* const DICTIONARY = "l10n/DEFAULT/dictionary";

// What an editor answers that a failed commit must leave as it was.
struct Answers {
    Text text;
    Text dictionary;
    std::vector<std::string> history;
    std::string redo;
    std::uint64_t bytes;
    std::uint64_t revision;
    std::uint64_t dropped;
    bool dirty;
    bool operator==(const Answers&) const = default;
};

void PrintTo(const Answers& a, std::ostream* out) {
    *out << "text of " << a.text.size() << " code points, " << a.history.size() << " steps, redo '" << a.redo
         << "', " << a.bytes << " bytes, revision " << a.revision << ", dropped " << a.dropped
         << (a.dirty ? ", dirty" : ", clean");
}

Answers answers(const Editor& ed) {
    return {ed.text().to_text(), ed.member_text(T(DICTIONARY)).to_text(), ed.history(),
            ed.redo_label(),     ed.history_bytes(), ed.revision(), ed.dropped_history_count(), ed.dirty()};
}

// The value patch of `key` at the mission's top level.
std::vector<lua::Patch> set(const Editor& ed, const char32_t* key, const std::string& value) {
    const lua::Node* node = ed.document()->lookup({key});
    EXPECT_NE(node, nullptr);
    return {{ed.document()->start(node), ed.document()->end(node), T(value)}};
}

// An editor after `earlier` commits (the dictionary pending, so that a state
// holds a member text), one undone, one redone: the commit under test meets
// a kept state and, past MAX_HISTORY_STEPS earlier commits, drops the
// oldest step.
Editor prepared(std::size_t earlier) {
    Editor ed(quorvane_test::make_archive(MISSION, {{DICTIONARY, "dictionary = { [\"DictKey_1\"] = \"Hi\" }"}}));
    EXPECT_TRUE(ed.commit_members({{T(DICTIONARY), U"dictionary = { [\"DictKey_1\"] = \"Ho\" }"}}, "Text"));
    for (std::size_t i = 0; i < earlier; ++i) {
        EXPECT_TRUE(ed.commit_patches(set(ed, U"date", std::to_string(i + 2)), "Date"));
    }
    EXPECT_TRUE(ed.undo());
    EXPECT_TRUE(ed.redo());
    return ed;
}

TEST(EditorOutOfMemory, AFailedCommitLeavesTheEditorAsItWas) {
    struct Case {
        const char* what;
        std::size_t earlier;  // date commits before the one under test
        bool parsed;          // the commit is given its parse
    };
    const std::vector<Case> cases = {
        {"a commit after a redo", 2, false},
        {"a commit given its parse", 2, true},
        {"a commit that drops the oldest step", MAX_HISTORY_STEPS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every throwing allocation of the commit is failed in turn.
        std::int64_t total = -1;
        {
            Editor ed = prepared(c.earlier);
            const std::vector<lua::Patch> patches = set(ed, U"trailer", "\"fin\"");
            const auto parse = c.parsed ? lua::parse_document(lua::apply_patches(ed.text(), patches), "mission")
                                        : std::shared_ptr<const lua::LuaDocument>();
            allocations_to_fail = std::numeric_limits<std::int64_t>::max();
            const bool done = c.parsed ? ed.commit_patches(patches, "Trailer", parse)
                                       : ed.commit_patches(patches, "Trailer");
            total = std::numeric_limits<std::int64_t>::max() - allocations_to_fail;
            allocations_to_fail = -1;
            ASSERT_TRUE(done);
        }
        ASSERT_GT(total, 0);
        for (std::int64_t n = total; n-- > 0;) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
            Editor ed = prepared(c.earlier);
            const std::vector<lua::Patch> patches = set(ed, U"trailer", "\"fin\"");
            const auto parse = c.parsed ? lua::parse_document(lua::apply_patches(ed.text(), patches), "mission")
                                        : std::shared_ptr<const lua::LuaDocument>();
            const Answers before = answers(ed);
            allocations_to_fail = n;
            bool failed = false;
            try {
                if (c.parsed) {
                    ed.commit_patches(patches, "Trailer", parse);
                } else {
                    ed.commit_patches(patches, "Trailer");
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            allocations_to_fail = -1;
            ASSERT_TRUE(failed);
            EXPECT_EQ(answers(ed), before);
            // The undo after it takes back the last date, as it would have.
            const CompactText undone = lua::apply_patches(ed.text(), set(ed, U"date", std::to_string(c.earlier)));
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(ed.text(), undone);
            EXPECT_EQ(ed.redo_label(), "Date");
        }
    }
}

}  // namespace

}  // namespace editor_alloc_test
