// Group copy, paste and duplicate (`copy_groups`, `paste_groups`,
// `duplicate_groups`); the pieces the paste is built from are the editor's
// internals (editor_internal.hpp).
//
// A pasted group is the copied group's source text with exactly the fields
// rewritten that the simulator's mission editor rewrites when it copies a
// group: IDs, names, coordinates, route spans, the task IDs that name the
// group's own units or its EPLRS network, aircraft identities and a few
// copy-time resets. Every other character is carried over. Everything is
// planned first; the mission changes only in the final commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {

// ---------------------------------------------------------------------------
// The edits. Offsets are metres, given as numbers or decimal texts, each
// within ±100000. A paste or duplicate always records exactly one undo step
// when it returns (it adds at least one group); it returns the selectors of
// the new groups in order. A refusal changes nothing.

// Captures the selected groups on the editor's clipboard (replacing what was
// there; a refusal keeps it) and returns their count. Records no step.
std::size_t copy_groups(Editor& editor, std::span<const GroupRef> selectors);

// Pastes the clipboard's groups; refuses with "Copy one or more supported
// groups first" when it is empty.
std::vector<Selector> paste_groups(Editor& editor, const Value& dx = Value(mpz_class(100)),
                                   const Value& dy = Value(mpz_class(0)));

// Copies and pastes the selected groups in one step, leaving the clipboard
// as it was.
std::vector<Selector> duplicate_groups(Editor& editor, std::span<const GroupRef> selectors,
                                       const Value& dx = Value(mpz_class(100)), const Value& dy = Value(mpz_class(0)));

}  // namespace quorvane::editor
