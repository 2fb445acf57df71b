// The editor of one open mission: the typed read model of its groups, every
// commit of an edit as one undo step, and the undo and redo history.
//
// An `Editor` owns the archive it was opened from (never changed), the
// current `mission` text with its parsed document, the current texts of the
// other editable members (`dictionary`, `mapResource`, per locale) that differ
// from the archive, and the history. Every change ends in `commit_patches` (source
// patches on the mission text) or `commit_members` (whole new texts); each
// validates everything first and then records exactly one undo step, or
// refuses with `EditorError` and changes nothing, or records nothing when
// nothing would change.
//
// The history keeps only the changed span of each changed text, charges every
// step a fixed estimate of the memory it retains, and keeps at most
// MAX_HISTORY_STEPS steps within MAX_HISTORY_BYTES, counting every step it
// drops.
//
// This header brings in the shared ground (errors, limits, member names,
// value readers), the clone rules and the save's refusal type, and no
// feature: each edit is a free function over `Editor&` declared in the
// header of the module that owns it (`rename_group` in editor_rename.hpp,
// `paste_groups` in editor_copy.hpp, `apply_fields` in details.hpp, ...) and
// ends in `commit_patches` or `commit_members`. An edit returns true when it
// recorded a step; one that returns what it made records a step whenever it
// returns.
//
// Threads. An `Editor` has one owner at a time: the main thread, or the
// worker of the job that runs on it (the job queue hands it over and back,
// which orders everything the owner did before the hand-over). Only the
// owner calls the non-const members (commit, undo, redo, save, the
// clipboard) and the edits, which take `Editor&`. While nobody changes it,
// any number of threads may call the const members and the readers that take
// `const Editor&` at once: the caches they fill (the state digests that
// `dirty()` falls back on and `saved_digest()`,
// the decoded archive texts behind `member_text()`, the parse verdicts, the
// group index and its ID scan, the placement analysis, the deletion
// previews' reference index, the renames' name index) are guarded, and each is filled once per state;
// the clone verdicts of group records have their own lock and are filled once
// per scan. While a job changes the editor, other threads call
// only `revision()`; what else they show comes from the `EditorStatus` the
// job captured when it ended and from documents and group records taken
// before (immutable, or filled once under a lock, and shared, so they never
// dangle). A reference returned by a
// const member stays valid until the owner next changes the state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/editor/editor_clone.hpp"
#include "quorvane/core/editor/editor_save.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {

// ---------------------------------------------------------------------------
// Group read model

// The path of a group in the `mission` table: "coalition", side, "country",
// country key, category, "group", group key. Keys are normalized, so an
// integral number key equals the same integer.
using Selector = std::vector<lua::LuaKey>;

namespace detail {
// The clone verdicts of the groups of one scan, worked out together when the
// first of them is asked for; shared by the records of that scan and their
// copies.
class CloneVerdicts;
}  // namespace detail

// One group of the current document, as the scan reads it.
struct GroupInfo {
    Selector selector;
    std::string coalition;  // blue, red or neutrals
    Text country;           // the country's name, else its id, else its key
    std::string category;   // one of detail::CATEGORIES
    std::optional<std::int64_t> group_id;  // groupId when integral in 1..MAX_ID
    Text name;                             // "(unnamed)" when missing or empty
    std::int64_t unit_count = 0;           // entries of `units`; 0 without it
    std::optional<double> frequency;       // a finite number
    std::optional<mpz_class> modulation;   // any integral number
    std::string radio_reason;              // empty when the radio can be set
    // The group's table. It shares ownership of the document it was read
    // from, so it stays valid; read its spans through the current document
    // (`Editor::document()`), which holds this very table while the record is
    // one of `Editor::groups`. A record the group index keeps across a change
    // that leaves its group alone may keep an earlier document of the same
    // tables.
    std::shared_ptr<const lua::LuaTable> node;
    // The group's place in the scan (its position in `Editor::groups`).
    std::size_t scan_position = 0;
    // Where the group's clone verdict is kept: the verdicts shared by the
    // records that one scan (or one followed change) read, and the group's
    // slot among them.
    std::shared_ptr<detail::CloneVerdicts> clone_verdicts;
    std::size_t verdict_slot = 0;

    const Selector& key() const { return selector; }
    const Selector& path() const { return selector; }
    bool radio_editable() const { return radio_reason.empty(); }
    // The first reason why the group cannot be copied or duplicated, empty
    // when it can. The clone rules run for every group of the scan the first
    // time any record of it is asked; later calls read the stored verdict.
    // Safe to call from several threads at once.
    const std::string& clone_block_reason() const;
    // The same record: every field alike (the same table and verdicts).
    bool operator==(const GroupInfo&) const = default;
};

// Hashes a group path (equal paths, an integral number key equal to the same
// integer, hash alike).
struct SelectorHash {
    std::size_t operator()(const Selector& selector) const noexcept;
};

// What `Editor::select_groups` takes: a record (its selector is used), a group ID (any
// integer type; a boolean is refused at compile time), or a seven-key path.
class GroupRef {
public:
    using Value = std::variant<GroupInfo, std::int64_t, Selector>;

    GroupRef(GroupInfo info) : value_(std::move(info)) {}  // NOLINT: implicit by design
    GroupRef(Selector path) : value_(std::move(path)) {}   // NOLINT
    template <lua::detail::KeyInteger I>
    GroupRef(I id) : value_(as_id(id)) {}  // NOLINT
    GroupRef(bool) = delete;

    const Value& value() const { return value_; }

private:
    // An integer outside 64 bits names no group; -1 stands for it.
    template <class I>
    static std::int64_t as_id(I id) {
        if constexpr (std::is_signed_v<I>) {
            return static_cast<std::int64_t>(id);
        } else {
            constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::uint64_t>(id) > largest ? -1 : static_cast<std::int64_t>(id);
        }
    }
    Value value_;
};

// The identifiers of every group and unit, validated for cloning.
struct IdsAndNames {
    std::set<std::int64_t> group_ids;
    std::set<std::int64_t> unit_ids;
    std::set<Text> group_names;
    std::set<Text> unit_names;
};

namespace detail {

// The lookups of one document (editor_internal.hpp).
struct GroupIndex;

// ---------------------------------------------------------------------------
// History records

// What is known in advance of two texts: their first `prefix` and their last
// `suffix` code points are the same (a patched text, outside its patches).
struct KnownEnds {
    std::size_t prefix = 0;
    std::size_t suffix = 0;
};

// One change of a text: the ends the text before it shares with the text
// after it (their sum is at most the smaller size), and the two sizes. The
// code points from `ends.prefix` to `before - ends.suffix` of the old text
// stand where the new one has those up to `after - ends.suffix`.
struct TextChange {
    KnownEnds ends;
    std::size_t before = 0;
    std::size_t after = 0;
};

// One text change: old = head + before + tail, new = head + after + tail,
// with head of `prefix` and tail of `suffix` code points (never overlapping).
// The two sides are copies of their own (`CompactText::copy`), each in the
// narrowest width that holds it, so a step holds what its charge says and
// keeps no mission text's blocks alive.
//
// A change made in several places apart (a group's move changes the x and y
// of every unit and route point) may be held in hunks instead: the span
// between the ends is then, on either side, the hunks one after the other,
// each the unchanged code points of its `gap` followed by its own changed
// ones, which alone are held: `before` and `after` are the hunks' old and
// new code points one after the other. The first hunk starts at `prefix`
// and the last one ends at the tail, as the one span would.
struct Delta {
    struct Hunk {
        std::uint32_t gap = 0;     // unchanged code points since the hunk before (or the head)
        std::uint32_t before = 0;  // its code points in `before`
        std::uint32_t after = 0;   // its code points in `after`
        bool operator==(const Hunk&) const = default;
    };

    std::size_t prefix = 0;
    std::size_t suffix = 0;
    CompactText before;
    CompactText after;
    // Empty: the sides are the one span.
    std::vector<Hunk> hunks;

    // The one span from the first to the last differing code point. The
    // comparison starts past the ends `known` to be the same; the result is
    // the same as without them.
    static Delta between(const CompactText& old_text, const CompactText& new_text, KnownEnds known = {});
    // The same as `between(old_text, new_text)` for the new text
    // old_text[0, start) + middle + old_text[end, size), which is not built.
    static Delta spliced(const CompactText& old_text, std::size_t start, std::size_t end, TextView middle);
    // The change that `patches` make of `old_text` held in hunks, with the
    // ends `between` finds: each patch narrowed to the code points it
    // changes, patches that touch or stand a few code points apart joined.
    // Nothing when that leaves one hunk, when a change at either end only
    // inserts or only removes (where `between` may find other ends), or
    // when `apply_patches` would refuse the patches.
    static std::optional<Delta> hunked(const CompactText& old_text, std::span<const lua::Patch> patches);
    // The code points between the ends on the new side (`after_side`) or
    // the old one.
    std::size_t span(bool after_side) const;
    // Whether `text` holds that side: its size, and its code points where
    // the step holds them.
    bool holds(const CompactText& text, bool after_side) const;
    // Forward turns the old side into the new one, backward the reverse.
    // Refuses with EditorError when `text` does not hold the starting side
    // (`holds`).
    CompactText apply(const CompactText& text, bool forward) const;

    bool operator==(const Delta&) const = default;
};

// One whole state: the mission text (the document's) and the pending texts
// in ascending name order.
struct Snapshot {
    std::shared_ptr<const lua::LuaDocument> document;
    std::vector<std::pair<Text, std::shared_ptr<const CompactText>>> members;

    const CompactText& text() const { return document->text(); }
    // The pending text of a member, or nullptr.
    const CompactText* member(TextView name) const;
};

// One undo step.
struct History {
    std::string label;
    std::optional<Delta> mission;
    std::vector<std::pair<Text, Delta>> members;  // ascending names
    std::uint64_t size = 0;                              // its charge
    // The state digests of the two sides, once worked out while that side
    // was the current state: a later undo or redo to it takes the digest
    // from here instead of reading the whole state again.
    std::optional<digest::Sha256Digest> digest_before;
    std::optional<digest::Sha256Digest> digest_after;
    // What the mission texts of the two sides share with the opened text
    // (see `Editor::opened_ends_`), taken while that side was the current
    // state: an undo or redo knows from here whether it returns to the
    // opened text without comparing the texts.
    KnownEnds opened_before;
    KnownEnds opened_after;
};

// A copied group on the clipboard (filled by `copy_groups`, read by
// `paste_groups`).
struct Copied {
    Text raw;                       // the group's table literal, verbatim
    std::vector<lua::LuaKey> parent;  // the selector without its last key
    std::string category;
};

}  // namespace detail

// Whole new texts of editable members, validated in the order given.
using MemberChanges = std::vector<std::pair<Text, CompactText>>;

using Digest = digest::Sha256Digest;

// What a window shows about an open mission, captured at one moment (a job
// captures it when it ends, on the worker that owns the editor).
struct EditorStatus {
    // Raised by every commit that records a step, every undo and every redo.
    std::uint64_t revision = 0;
    bool dirty = false;
    bool history_truncated = false;
    std::optional<std::filesystem::path> source_path;
    std::optional<std::filesystem::path> last_saved_path;
    // Empty when there is nothing to undo (redo).
    std::string undo_label;
    std::string redo_label;

    bool operator==(const EditorStatus&) const = default;
};

namespace detail {
// The caches that const members fill, with the lock that guards them.
struct ReadCache;
// What is known of the state last saved (or opened), for `dirty`.
struct SavedState;
// What the editor's own sources and tests reach of its private state
// (editor_internal.hpp).
class EditorInternals;
}  // namespace detail

// ---------------------------------------------------------------------------
// The editor

class Editor {
public:
    // Parses the archive's mission text (root `mission`); a text that does
    // not parse raises the Lua layer's error.
    explicit Editor(std::shared_ptr<const archive::MissionArchive> archive);
    // Loads with the default limits (ArchiveError passes through).
    static Editor open(const std::filesystem::path& path);

    Editor(Editor&&) noexcept;
    Editor& operator=(Editor&&) noexcept;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor();

    // --- reading -----------------------------------------------------------
    const archive::MissionArchive& archive() const { return *archive_; }
    const std::shared_ptr<const archive::MissionArchive>& archive_ptr() const { return archive_; }
    const std::shared_ptr<const lua::LuaDocument>& document() const { return head_.document; }
    const CompactText& text() const { return head_.text(); }
    std::optional<std::filesystem::path> source_path() const;
    std::optional<archive::SourceFingerprint> source_fingerprint() const;

    // The number of recorded changes of state: raised by every commit that
    // records a step, every undo and every redo, never lowered. Safe to read
    // from any thread at any time.
    std::uint64_t revision() const;
    EditorStatus status() const;

    bool dirty() const;
    std::vector<Text> edited_members() const;
    // The current text of any regular member: `mission`, a pending text, or
    // the archive text decoded as UTF-8 (refused when it is not text). The
    // reference stays valid until the next change of state.
    const CompactText& member_text(TextView name) const;
    std::vector<Text> editable_member_names() const;

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    std::string undo_label() const;
    std::string redo_label() const;
    std::vector<std::string> history() const;
    std::uint64_t history_bytes() const;
    bool history_truncated() const { return dropped_count_ > 0; }
    std::uint64_t dropped_history_count() const { return dropped_count_; }
    std::vector<std::string> dropped_history_labels() const;
    std::size_t clipboard_count() const { return clipboard_.size(); }

    // --- groups ------------------------------------------------------------
    // Every group of the current document, in scan order.
    const std::vector<GroupInfo>& groups() const;
    // Resolves selectors in request order with repeats removed. Refusals
    // (EditorError): "Group ID is missing or ambiguous; select by path",
    // "Selection no longer exists; select a group again", "Select at least
    // one group".
    std::vector<GroupInfo> select_groups(std::span<const GroupRef> selectors) const;
    // The one group `selector` names, with the refusals of `select_groups`.
    GroupInfo select_group(const GroupRef& selector) const;
    // The sets of the document's IDs and names (a validated scan, kept with
    // the group index until the document changes; copy what must outlive
    // that). Refuses (EditorError) missing, invalid or duplicated IDs and
    // malformed unit lists.
    const IdsAndNames& ids_and_names() const;

    // --- the warehouses member ---------------------------------------------
    // The parse of the `warehouses` member (its root table's document, or
    // none, and a refusal text), kept in a slot of this editor: the first
    // call stores what `fill` returns and every later call returns that
    // unchanged. The member is never editable, so the parse holds across
    // commits, undo and redo; the slot dies with the editor. Safe to call
    // from several threads at once.
    using WarehouseParse = std::pair<std::shared_ptr<const lua::LuaDocument>, std::string>;
    const WarehouseParse& warehouse_parse(const std::function<WarehouseParse()>& fill) const;

    // --- the analyses of one state -----------------------------------------
    // The slots of this editor for what an edit module keeps of one state:
    // the placement (its census, type observation, reference index and last
    // plan), the deletions (their reference index, name indexes and
    // compiled references), the zone read model, the move page's links,
    // the group list's names and the briefing fields read per locale. `analysis` returns what the slot holds when it
    // was filled at the current revision, else stores and returns what
    // `make` returns. Keyed by the revision, so a changed state never meets
    // an old analysis; the slots die with the editor and `drop_analysis`
    // empties them. Safe to call from several threads at once; what a slot
    // holds guards itself.
    enum class AnalysisSlot : std::uint8_t { placement, deletion, zones, transform, list_names, localization };
    std::shared_ptr<void> analysis(AnalysisSlot slot, const std::function<std::shared_ptr<void>()>& make) const;
    void drop_analysis() const;
    // The slots of what an edit module keeps of one mission document and
    // takes over to the next. `document_analysis` returns what the slot
    // holds when it was made for the current document (the very object, so
    // an undo or redo that installs a kept document finds it again), else
    // stores and returns what `make` returns. `make` gets what the slot held
    // (made for an earlier document, or null) and the changes of the mission
    // text from that document's text to the current one, in order (null when
    // unknown), so that it can take over what those changes did not touch.
    // At most MAX_FOLLOWED_CHANGES are kept: past that the oldest two are
    // told as one change spanning both. `drop_analysis` leaves these slots;
    // they die with the editor, except that `name_references` (which keeps
    // its document to walk it against the next) follows a mission document
    // of another chain of splices as it is installed, or lets its index go. Safe to call from
    // several threads at once; what a slot holds guards itself.
    enum class DocumentSlot : std::uint8_t { route_risk, links, ids, name_references };
    static constexpr std::size_t MAX_FOLLOWED_CHANGES = 32;
    using DocumentAnalysisMaker = std::function<std::shared_ptr<void>(
        const std::shared_ptr<void>& held, const std::vector<detail::TextChange>* changes)>;
    std::shared_ptr<void> document_analysis(DocumentSlot slot, const DocumentAnalysisMaker& make) const;

    // --- clipboard -----------------------------------------------------------
    // The copied groups (filled by `copy_groups`, read by `paste_groups` in
    // editor_copy.hpp). Never part of the history: undo and redo keep it.
    const std::vector<detail::Copied>& clipboard() const { return clipboard_; }
    void set_clipboard(std::vector<detail::Copied> groups) { clipboard_ = std::move(groups); }

    // --- changing ----------------------------------------------------------
    // The one commit entry of a source edit: applies the patches to the
    // mission text and records one step. True when a step was recorded;
    // false when the patches change nothing (the label is then not checked).
    bool commit_patches(std::span<const lua::Patch> patches, std::string_view label);
    // The same commit with the caller's own parse of the text the patches
    // make, for an edit that has already parsed it to check its plan: the
    // commit takes `parsed` as the new mission document instead of parsing
    // that text again. `parsed` must be `lua::parse_document` of exactly
    // `lua::apply_patches(text(), patches)` with the root name "mission" and
    // limits no wider than the default ones. The commit compares its text
    // with the patched text in full (a comparison of code points, far
    // cheaper than a parse) and refuses any other document with TypeError,
    // a broken contract, changing nothing. Everything else (the refusals,
    // the result, the step, the notice to readers) is that of the commit
    // without it.
    bool commit_patches(std::span<const lua::Patch> patches, std::string_view label,
                        std::shared_ptr<const lua::LuaDocument> parsed);
    bool commit_members(MemberChanges changes, std::string_view label);
    std::uint64_t estimate_step_size(const MemberChanges& changes, std::string_view label = "Edit") const;
    // The charge `estimate_step_size` gives the mission text that these
    // patches make, measured without building that text (a preview of a
    // large mission plans many such texts). Refuses bad patches as
    // `apply_patches` does, and a label that is not text as
    // `estimate_step_size` does.
    std::uint64_t estimate_patch_step_size(std::span<const lua::Patch> patches, std::string_view label) const;
    // As `commit_members`, except that a step over the history budget is
    // installed (clearing the history) instead of refused: how the window's
    // recovery copies install their saved texts in a freshly built editor.
    bool commit_recovered(MemberChanges changes, std::string_view label);
    // One step back or forward. An undo right after a commit or a redo, or a
    // redo right after an undo, of a step that changed the mission text
    // installs the document the other side had (the very object, kept
    // instead of parsed again); any other step reads its state's text anew
    // where the step changed it (see `lua::reparse_document`).
    // Installed documents never change, so a reader holding one stays sound.
    bool undo();
    bool redo();

    // --- state for saving --------------------------------------------------
    detail::Snapshot head() const { return head_; }
    // SHA-256 of the current state, computed once per state.
    Digest state_digest() const;
    // SHA-256 of the state last saved (or opened), computed when first asked.
    Digest saved_digest() const;

    std::filesystem::path save_as(const std::filesystem::path& path, bool overwrite = false);

    std::optional<std::filesystem::path> last_saved_path;
    std::optional<std::filesystem::path> last_backup_path;
    std::vector<std::filesystem::path> last_save_leftovers;
    // The source file's real path (case-folded on Windows) and its
    // (device, file number), taken when the editor is built; no value for an
    // archive built in memory (or, for the identity, a file that cannot be
    // examined).
    std::optional<std::string> source_real_path_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> source_identity_;

private:
    friend class detail::EditorInternals;

    const CompactText& archive_text(TextView name) const;
    // The editable-member rule: the member's root name, or a refusal.
    std::string check_target(TextView name) const;
    // The index of the current document, rebuilt when the document changes.
    const detail::GroupIndex& group_index() const;
    void mark_saved(const Digest& digest);
    // Marks `written` saved (a snapshot of this editor's states).
    void mark_saved(const detail::Snapshot& written);
    // The absolute destination of a save, or a refusal.
    std::filesystem::path check_destination(const std::filesystem::path& path) const;
    // `mission_ends`, when given, is what the caller knows of the new
    // mission text among `changes`: it differs from the current text, whose
    // ends it shares.
    // `parsed`, when given, is the document of the new mission text among
    // `changes` (checked by the caller). `patches`, when given, are those
    // that made the new mission text of the current one, so that the step
    // holds only the places they change (`Delta::hunked`).
    bool commit_impl(MemberChanges changes, std::string_view label, bool recovered,
                     std::optional<detail::KnownEnds> mission_ends = std::nullopt,
                     std::shared_ptr<const lua::LuaDocument> parsed = nullptr,
                     std::span<const lua::Patch> patches = {});
    // The patch commit, with the caller's document of the patched text or
    // without (nullptr).
    bool commit_patched(std::span<const lua::Patch> patches, std::string_view label,
                        std::shared_ptr<const lua::LuaDocument> parsed);
    // Makes `next` the current state and returns the state it replaces.
    // `mission`, when given, holds the ends the current and the new mission
    // text share (they differ between them); nothing when the mission text
    // stays. It changes nothing when it throws (out of memory), so a caller
    // makes room for what it changes afterwards before it calls it.
    detail::Snapshot install(detail::Snapshot next, std::optional<detail::KnownEnds> mission,
                             std::optional<Digest> next_digest = std::nullopt);
    // The current state's digest when already worked out.
    std::optional<Digest> known_digest() const;
    void record_dropped(std::vector<detail::History>&& dropped);
    // Moves the newest step of `from` to `to` after rebuilding the state on
    // its other side: backward for undo, forward for redo.
    bool take_step(std::vector<detail::History>& from, std::uint64_t& from_bytes,
                   std::vector<detail::History>& to, std::uint64_t& to_bytes, bool forward);
    // The kept state on the other side of the step that `forward` takes
    // (see `adjacent_`), when it is kept and still holds the texts the step
    // leads to; else nullptr.
    const detail::Snapshot* adjacent_for(const detail::History& step, bool forward) const;

    // What a new mission text shares with the opened text (`opened_`), for a
    // text that shares the ends `changed` with the current one: the ends the
    // current text shares with the opened one, narrowed to `changed`, then,
    // when the two are the same size, widened by comparing what lies between
    // them. Nothing is shared without an opened text.
    detail::KnownEnds opened_ends(const CompactText& text, detail::KnownEnds changed) const;
    // Whether a mission text of `size` code points that shares `ends` with
    // the opened text is the opened text.
    bool is_opened(std::size_t size, detail::KnownEnds ends) const {
        return opened_ && size == opened_->size() && ends.prefix + ends.suffix >= size;
    }

    std::shared_ptr<const archive::MissionArchive> archive_;
    // The opened mission text when it views the archive's own bytes (an
    // ASCII mission): a new mission text equal to it is replaced by it before
    // it is parsed, so undoing back to the opened text holds it once.
    std::optional<CompactText> opened_;
    // The ends the current mission text shares with `opened_`: its first
    // `prefix` and last `suffix` code points are the opened text's (each at
    // most the shorter size; they may overlap). Each change narrows them to
    // what it leaves; a commit compares only what lies between them, and an
    // undo or redo takes them from its step.
    detail::KnownEnds opened_ends_;
    detail::Snapshot head_;
    // The caches of the const members and the revision counter.
    std::unique_ptr<detail::ReadCache> cache_;
    // The UTF-8 size of the current mission text once a commit has counted
    // it, which also means the text holds nothing that UTF-8 cannot encode:
    // a patch commit then counts only what its patches changed.
    std::optional<std::uint64_t> mission_bytes_;
    // How the state last saved differs from the current one.
    std::unique_ptr<detail::SavedState> saved_;
    // The state before the last change of the mission text, kept while it is
    // the state that the next undo (`adjacent_undo_`, after a commit or a
    // redo) or the next redo (after an undo) leads to, so that the step
    // installs it instead of parsing its text again. Its document is null when
    // nothing is kept; any other change drops it, and a commit that parses
    // drops it first, so that at most one whole document besides the current
    // one is held here (the group index's records may keep earlier documents
    // of the same splices, which share their tables and most of their text);
    // a whole parse that follows a spliced document keeps nothing, as it
    // shares none of that document's chain.
    // Only the owner reads or changes it.
    detail::Snapshot adjacent_;
    bool adjacent_undo_ = false;
    // Every new mission text is parsed whole instead of spliced into the
    // current document (tests compare the two ways).
    bool parse_whole_ = false;
    std::vector<detail::History> undo_;
    std::vector<detail::History> redo_;
    std::uint64_t undo_bytes_ = 0;
    std::uint64_t redo_bytes_ = 0;
    std::uint64_t dropped_count_ = 0;
    std::vector<std::string> dropped_labels_;
    std::vector<detail::Copied> clipboard_;
};

}  // namespace quorvane::editor
