// What the move page reads of one state, made once per revision: the links
// that name a group or unit from anywhere in the mission and the counts of
// group and unit IDs (a walk of the whole mission each), and the summaries
// of the selections described at that revision. The window's edit job makes
// them, with the summary of the window's selection, on its worker before
// the job's result comes back, so that neither the refresh after an edit
// nor a later change of the selection walks the whole mission on the main
// thread: a new selection costs its own groups.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/spatial.hpp"

namespace quorvane::spatial {

// `describe_transform(editor, selection)` of the editor's current state,
// read from the state's analysis (made by the first caller, kept per
// revision, so a changed state never meets an older answer). A refusal is
// thrown again to every caller. Safe to call from several threads at once
// while nobody changes the editor.
TransformSummary transform_summary(const editor::Editor& editor, std::span<const editor::Selector> selection);

// Makes the state's links and counts when they are missing, and the summary
// of `selection` when it is not empty (the worker's part).
void prepare_transform(const editor::Editor& editor, std::span<const editor::Selector> selection);

namespace detail {
// How many walks of the whole mission (links and counts) and how many
// summaries this thread has made (the tests' check that the main thread
// reads what was made elsewhere).
std::uint64_t transform_walks_on_this_thread();
std::uint64_t transform_summaries_on_this_thread();
}  // namespace detail

}  // namespace quorvane::spatial
