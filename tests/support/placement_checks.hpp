// Checks shared by the placement tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "support/fixtures.hpp"

namespace quorvane_test {

// The refusal of a placement, after checking that the preview of the same
// arguments refuses with the same text.
inline std::string placement_refusal(quorvane::editor::Editor& ed, const quorvane::placement::PlacementArgs& args) {
    const quorvane::placement::PlacementPreview preview = quorvane::placement::describe_add_group(ed, ed.text(), args);
    const std::string placed = refusal([&] { quorvane::placement::add_group(ed, ed.text(), args); });
    EXPECT_EQ(preview.refusal.value_or("<no refusal>"), placed);
    return placed;
}

}  // namespace quorvane_test
