// Internals of the layout module shared by its source and its tests: which
// history steps are zone steps and which renumber groups.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::gui::detail {

// True for the history label of a trigger-zone step.
bool _zone_step(std::string_view label);

// True when undoing (or, with `redo`, redoing) the step moves group or unit
// paths: undoing a delete, removal, add, duplicate or paste; redoing a
// delete or removal. Zone steps are never group renumberings.
bool _renumbering_step(std::string_view label, bool redo);

// How many times this thread has read the layouts of a whole mission (a
// layout, a zone layout or a mark): the tests' check that the window leaves
// them to the edit's worker.
std::uint64_t layout_reads_on_this_thread();

}  // namespace quorvane::gui::detail
