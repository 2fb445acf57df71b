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
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_clone.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor::detail {

// ---------------------------------------------------------------------------
// Small helpers of the module's sources

using lua::as_table;
using text::u8;
using lua::as_string;

// ---------------------------------------------------------------------------
// Value readers

// The value of a string, number or boolean node; no value for a nil node, a
// table node or an absent node (nullptr).
std::optional<Value> node_value(const lua::Node* node);

// True for an absent node, a nil node and a table without entries.
bool is_empty(const lua::Node* node);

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
    // How many documents the records may have been read from (each keeps
    // its own alive through the nodes and verdicts): 1 after a scan, one
    // more for each change followed without touching the other records.
    std::size_t sources = 1;
};

// A mission document installed after the one the group index was made for,
// and the ends its text shares with the document installed before it.
struct IndexChange {
    std::shared_ptr<const lua::LuaDocument> document;
    KnownEnds ends;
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

// The fixed charges of the history budget. A text is charged as held in
// the narrowest width (the history holds its spans so).
std::uint64_t text_charge(TextView text);
std::uint64_t text_charge(const CompactText& text);
inline std::uint64_t text_charge(const Text& text) { return text_charge(TextView(text)); }
inline std::uint64_t text_charge(const char32_t* text) { return text_charge(TextView(text)); }
std::uint64_t delta_charge(const Delta& delta);
// Builds a step and computes its charge once.
History history_step(std::string label, std::optional<Delta> mission, std::vector<std::pair<Text, Delta>> members);

// The SHA-256 state digest of a mission text and pending texts.
Digest state_digest(const Snapshot& snapshot);
// How many whole-state digests (of the current or the saved state) the
// calling thread has worked out in this process (for tests: the window's
// thread reads a ready dirty mark).
std::uint64_t state_digests_on_this_thread();
// How many times the calling thread has compared the current mission text
// with the saved one whole for `dirty` (past what the saved text's spans
// tell), in this process (for tests, as above).
std::uint64_t whole_comparisons_on_this_thread();
// How many scans of the document's IDs and names (`Editor::ids_and_names`)
// the calling thread has made in this process (for tests: the window's
// thread reads the scan its edit job made).
std::uint64_t id_scans_on_this_thread();

// ---------------------------------------------------------------------------
// The editor's private state

class EditorInternals {
public:
    static const GroupIndex& group_lookup(const Editor& editor) { return editor.group_index(); }
    static IdsAndNames ids_and_names(const Editor& editor) { return editor.ids_and_names(); }
    static std::string check_target(const Editor& editor, TextView name) { return editor.check_target(name); }
    static void mark_saved(Editor& editor, const Digest& digest) { editor.mark_saved(digest); }
    static void parse_whole(Editor& editor) { editor.parse_whole_ = true; }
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
// From now on the editor parses every new mission text whole, also for undo
// and redo, instead of splicing the changed value into the current document
// (a twin that the tests compare with).
inline void parse_every_state(Editor& editor) { EditorInternals::parse_whole(editor); }

// ---------------------------------------------------------------------------
// Saving

// The archive's members with the pending texts in place, in archive order.
// Without `mission_bytes` the `mission` member's bytes are left out (the
// writer takes them from the mission text), which spares a copy as large.
std::vector<archive::ArchiveMember> output_members(const Editor& editor, bool mission_bytes = true);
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

// ---------------------------------------------------------------------------
// The clone rule

// The first reason why the group may not be cloned (or, with `transform`,
// moved and rotated), or the empty text. `category` is one of detail::CATEGORIES;
// `localized_names_ok` skips the two DictKey_ name rules; `country` is the
// group's country table, read only by the clone profile of an aircraft group
// (without it the group is treated as not eastern). `cache`, when given,
// carries the country verdicts from one group to the next within one scan;
// the result is the same with or without it. Never throws for a parsed group.
std::string clone_reason(const lua::LuaTable& node, std::string_view category, bool localized_names_ok = false,
                         bool transform = false, const lua::LuaTable* country = nullptr,
                         CloneScanCache* cache = nullptr);
// Whether `clone_reason` may read more of `country` than its name for a
// group of `category`: the eastern air-state scan of an aircraft group reads
// every aircraft unit of the country. Otherwise the verdict depends only on
// the group's own table, its category and the country's name.
bool clone_reason_reads_country(std::string_view category, const lua::LuaTable& country);

// The first reference refusal of a group, given its own unit IDs and the
// group and unit IDs of the whole copied selection; empty when none.
std::string reference_reason(const lua::LuaTable& group, const std::set<std::int64_t>& own_units,
                             const std::set<std::int64_t>& copied_groups, const std::set<std::int64_t>& copied_units);

// The `unitId` ID values of the group's units (entries of `units` that are
// tables).
std::set<std::int64_t> unit_ids(const lua::LuaTable& group);

// The embark refusal of a group: an embark task whose parameters name a
// group or unit of the copied selection; empty when none.
std::string embark_reason(const lua::LuaTable& group, const std::set<std::int64_t>& copied_groups,
                          const std::set<std::int64_t>& copied_units);

// Where the tasks of a group live

// True exactly for the group table's own `linkOffset` entry holding false.
bool inert_group_link_offset(const lua::LuaTable& group, const lua::TableEntry& entry);

// Every value of the group's `tasks` table, then each route point's `task`
// value where that key is present (values of any kind).
std::vector<const lua::Node*> task_roots(const lua::LuaTable& group);

// The group-level and waypoint-level direct tasks.
DirectTasks direct_tasks(const lua::LuaTable& group);

// Every task table reachable from the task roots through `params.tasks`
// entries and `params.task`.
std::vector<const lua::LuaTable*> all_tasks(const lua::LuaTable& group);

// The entries of the direct tasks that the paste rewrites, by kind.
TaskSlots task_slots(const lua::LuaTable& group);

// Every entry below a table, depth first, each entry before the entries
// below it, in source order.
std::vector<const lua::TableEntry*> subtree_entries(const lua::LuaTable& table);

// The task's `id` text when the task is a table and its `id` a string.
std::optional<TextView> task_name(const lua::Node* task);

// For a task whose `params` is a table holding an `action` table: the
// action's `id` text (or nothing) and its `params` node (or nullptr); else
// (nothing, nullptr).
std::pair<std::optional<TextView>, const lua::Node*> action_params(const lua::Node* task);

// ---------------------------------------------------------------------------
// Copy and paste

// Pastes clipboard records under `label` ("Paste", "Duplicate").
std::vector<Selector> paste(Editor& editor, std::span<const Copied> copied, const Value& dx, const Value& dy,
                            std::string_view label);

// The EPLRS network IDs in use: one pool for plane groups, one shared by
// every other category.
struct EplrsPools {
    std::set<std::int64_t> plane;
    std::set<std::int64_t> other;
};

// The EPLRS IDs of the waypoint-level "WrappedAction" tasks of the groups.
EplrsPools eplrs_pools(std::span<const GroupInfo> groups);

// The smallest of 1..99 not in the pool; refuses when none is free.
std::int64_t allocate_eplrs(const std::set<std::int64_t>& pool);

// A new ID of one ID space: the largest reserved ID plus 1 (1 when none),
// else the smallest free ID from 1 upward; reserved at once. Refuses when no
// ID up to `max_id` is free.
std::int64_t allocate_id(std::set<std::int64_t>& reserved, std::int64_t max_id = MAX_ID);

// The route spans text for points (x, y): span i runs from point i to point
// i+1, the last one from the last point to itself. One line.
Text span_text(std::span<const std::pair<decimal::Decimal, decimal::Decimal>> points);

// ---------------------------------------------------------------------------
// Renames

// One declared unit: the selector of its group, its key in the group's
// `units` table and the unit table, which shares ownership of the document it
// was read from.
struct UnitDeclaration {
    std::vector<lua::LuaKey> group;
    lua::LuaKey key;
    std::shared_ptr<const lua::LuaTable> unit;
};

// Every unit table of every group, in scan order.
std::vector<UnitDeclaration> unit_declarations(const Editor& editor);

// Scans both names; returns the label suffix or refuses with
// NameReferenceError.
std::string check_name_references(const Editor& editor, TextView old_name, TextView new_name, bool acknowledge);

// Brings the name references' follower that the `name_references` slot
// holds (`held`) to the editor's current document, which starts another
// chain of splices than the one the follower was made for, as far as a
// follow within its budget goes: true when it now follows the current
// state; else it has let go of its index and document, and the next scan
// builds afresh. Never throws.
bool carry_name_references(const Editor& editor, const std::shared_ptr<void>& held) noexcept;

}  // namespace quorvane::editor::detail
