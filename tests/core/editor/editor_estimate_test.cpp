// The undo charge of patches measured without building the new text equals
// the charge of the built text, also where the inserted text repeats what
// follows it (the changed span then moves).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_estimate_test {

namespace {

using namespace quorvane;
using quorvane_test::make_editor;
using quorvane_test::T;

TEST(EditorEstimate, PatchChargeEqualsTheChargeOfTheBuiltText) {
    const editor::Editor ed = make_editor("mission = { [\"a\"] = { 1, 2, 2, 2 }, [\"b\"] = \"xyzxyz\", [\"c\"] = \"\xc3\xa9\" }\n");
    const Text text = ed.text().to_text();
    const std::size_t brace = text.find(U"}");
    const std::size_t xyz = text.find(U"xyz");
    const std::vector<std::vector<lua::Patch>> cases = {
        {{brace, brace, U", 2"}},                      // repeats what stands before it
        {{xyz, xyz, U"xyz"}},                          // repeats what follows it
        {{brace - 1, brace - 1, U","}, {brace, brace, U"\n[5] = 3,\n"}},
        {{xyz, xyz + 3, U"\u00e9\u00e9"}},              // a replacement, wider characters
        {{xyz, xyz + 3, U"xyz"}},                      // changes nothing
        {{0, text.size(), U"mission = {}"}},
    };
    for (const auto& patches : cases) {
        editor::MemberChanges changes;
        changes.emplace_back(T("mission"), lua::apply_patches(text, patches));
        EXPECT_EQ(ed.estimate_patch_step_size(patches, "Label"), ed.estimate_step_size(changes, "Label"))
            << text::to_utf8(changes[0].second);
    }
    EXPECT_EQ(ed.estimate_patch_step_size({}, "Label"), 0u);
    const std::vector<lua::Patch> outside = {{text.size() + 1, text.size() + 1, U"x"}};
    EXPECT_THROW(ed.estimate_patch_step_size(outside, "Label"), ValueError);
}

}  // namespace

}  // namespace editor_estimate_test
