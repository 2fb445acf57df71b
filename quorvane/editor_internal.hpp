// The editor module's internals: what its own sources (editor*.cpp) share and
// its tests reach, and no caller outside the module includes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/archive.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::editor::detail {

// ---------------------------------------------------------------------------
// Group read model

// The lookups of one document, built once per document object.
struct GroupIndex {
    std::shared_ptr<const lua::LuaDocument> document;
    std::vector<GroupInfo> groups;
    // Positions in `groups`.
    std::unordered_map<Selector, std::size_t, SelectorHash> by_path;
    // nullopt marks an ID that several groups share.
    std::map<std::int64_t, std::optional<std::size_t>> by_id;
    // The successful ID and name scan of these groups, once asked for; a
    // failed scan is never stored. Filled by `ids_and_names` under the
    // editor's cache lock.
    mutable std::optional<IdsAndNames> ids_and_names;
};

// The group records of a parsed mission document, in scan order: side
// (blue, red, neutrals), country in source order, category (CATEGORIES),
// group in source order. Reads only and never fails; the clone verdicts of
// the records are worked out when first asked for.
std::vector<GroupInfo> scan_groups(const std::shared_ptr<const lua::LuaDocument>& document);

// Validates the IDs of all groups and units for cloning and collects the IDs
// and names; refuses with EditorError at the first fault of the walk.
IdsAndNames scan_ids_and_names(std::span<const GroupInfo> groups);

// ---------------------------------------------------------------------------
// History and state

// The fixed charges of the history budget.
std::uint64_t text_charge(TextView text);
std::uint64_t delta_charge(const Delta& delta);
// Builds a step and computes its charge once.
History history_step(std::string label, std::optional<Delta> mission, std::vector<std::pair<Text, Delta>> members);

// The SHA-256 state digest of a mission text and pending texts.
Digest state_digest(const Snapshot& snapshot);

// ---------------------------------------------------------------------------
// The editor's private state

class EditorInternals {
public:
    static const GroupIndex& group_lookup(const Editor& editor) { return editor.group_index(); }
    static IdsAndNames ids_and_names(const Editor& editor) { return editor.ids_and_names(); }
    static std::string check_target(const Editor& editor, TextView name) { return editor.check_target(name); }
    static void mark_saved(Editor& editor, const Digest& digest) { editor.mark_saved(digest); }
};

// The index of the editor's current document, rebuilt when the document
// changes (the same object while it does not).
inline const GroupIndex& group_lookup(const Editor& editor) { return EditorInternals::group_lookup(editor); }
// Fresh sets of the current document's IDs and names (a validated scan, kept
// with the group index until the document changes); refuses as
// `scan_ids_and_names`.
inline IdsAndNames ids_and_names(const Editor& editor) { return EditorInternals::ids_and_names(editor); }
// The editable-member rule: the member's root name, or a refusal.
inline std::string check_target(const Editor& editor, TextView name) {
    return EditorInternals::check_target(editor, name);
}
// Takes `digest` as the state last saved (`dirty` compares with it).
inline void mark_saved(Editor& editor, const Digest& digest) { EditorInternals::mark_saved(editor, digest); }

// ---------------------------------------------------------------------------
// Saving

// The archive's members with the pending texts in place, in archive order.
std::vector<archive::ArchiveMember> output_members(const Editor& editor);
// Whether a save publishes by linking the new file (else by renaming it).
bool uses_link_publication();

// The refusal a failed save raises for `error` (the fault that stopped it),
// with the notes on the files that remain: temporary files that could not be
// removed, incomplete backups that could not be removed, and the complete
// backup that holds the destination's previous bytes. The result nests
// `error` as its cause (except when `error` is returned unchanged).
std::exception_ptr save_failure(std::exception_ptr error,
                                const std::vector<std::filesystem::path>& leftovers,
                                 const std::optional<std::filesystem::path>& kept_backup,
                                 const std::vector<std::filesystem::path>& incomplete_backups);

// The operating-system fault behind an archive error raised by a failed file
// read, else `error` unchanged.
std::exception_ptr root_cause(std::exception_ptr error);

// Removes a file. No value when it is gone or was already gone; the path when
// it is still on disk.
std::optional<std::filesystem::path> discard(const std::filesystem::path& path);

// The kind of an operating-system fault, as SaveIOError carries it: the
// portable condition (errno values) that `std::errc` constants compare with.
std::error_condition save_fault_type(const std::error_code& fault);

}  // namespace quorvane::editor::detail
