// Where else a name occurs: the reference scan that runs before a group,
// unit or trigger zone loses or changes its name.
//
// Scripts find groups, units and zones by name at run time, and nothing here
// ever rewrites a script, so before a rename or a deletion the editor must
// know every occurrence of the name outside its declarations. The index
// gathers one editor state once, without running any Lua: every string of the
// parsed `mission`, dictionary and map-resource tables (deduplicated, with the
// places they stand), and the raw bytes of every other archive member and of
// the entries of ZIP archives stored inside members, one level deep. `scan`
// then answers for one name: each occurrence is classified by the kind of
// place it stands in and by how it matches (exact or substring), and
// `is_blocking` is the one rule that decides which occurrences block.
//
// Results carry counts and normalised key paths only, never a string value
// of the mission.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {
class Editor;
}

namespace quorvane::name_refs {

namespace detail {
class Builder;
class Follower;
}

// ---------------------------------------------------------------------------
// Kinds, strengths and constants

// Where an occurrence stands. Declared in the order of their texts, so that
// kinds compare as their texts do: the results and the breakdown sort by it.
enum class ReferenceKind : std::uint8_t {
    dictionary_action_text,
    dictionary_name_mirror,
    dictionary_script,
    dictionary_text,
    mapresource,
    member_binary,
    member_text,
    nested_member,
    other_field,
    script_field,
    script_member,
    task_script,
    trigger,
    trigger_script,
    unparsed_text,
};

// The kind's own name ("trigger_script", ...); "unknown" for a value outside
// the fifteen.
std::string_view to_text(ReferenceKind kind);
// The kind a text names, or nothing for any other text.
std::optional<ReferenceKind> reference_kind_from_text(std::string_view text);

// How an occurrence matches.
enum class ReferenceStrength : std::uint8_t { exact, substring };

// "exact" or "substring".
std::string_view to_text(ReferenceStrength strength);

// Kinds whose strings may be code: every hit counts, also inside escapes.
inline constexpr std::array<ReferenceKind, 5> SCRIPT_KINDS = {
    ReferenceKind::trigger_script, ReferenceKind::task_script, ReferenceKind::script_field,
    ReferenceKind::dictionary_script, ReferenceKind::dictionary_action_text};
// Kinds of members (and nested entries) searched as raw bytes.
inline constexpr std::array<ReferenceKind, 5> BYTE_KINDS = {ReferenceKind::script_member, ReferenceKind::member_text,
                                                            ReferenceKind::member_binary, ReferenceKind::unparsed_text,
                                                            ReferenceKind::nested_member};
// Byte kinds searched like scripts.
inline constexpr std::array<ReferenceKind, 2> SCRIPT_BLOB_KINDS = {ReferenceKind::script_member,
                                                                   ReferenceKind::unparsed_text};

// A table with one of these `id` values is a script task.
inline constexpr std::array<std::string_view, 3> SCRIPT_IDS = {"Script", "ScriptFile", "WrappedAction"};
// A trigger rule table with one of these `predicate` values runs a script.
inline constexpr std::array<std::string_view, 2> SCRIPT_PREDICATES = {"a_do_script", "a_do_script_file"};
// Dictionary keys that only mirror a group or unit name.
inline constexpr std::array<std::string_view, 2> NAME_MIRROR_PREFIXES = {"DictKey_GroupName_",
                                                                         "DictKey_UnitName_"};
// Most one-level decodes of a script text.
inline constexpr std::size_t MAX_ESCAPE_LEVELS = 3;
// Declared uncompressed bytes of all nested entries of one index (64 MiB).
inline constexpr std::uint64_t NESTED_BYTE_BUDGET = 67108864;
// Decoded levels an index keeps cached (16 MiB).
inline constexpr std::uint64_t LEVEL_CACHE_BUDGET = 16777216;
// The first bytes of a ZIP local header.
inline constexpr std::string_view ZIP_SIGNATURE = "PK\x03\x04";
// Joins the gathered texts; it never occurs in UTF-8.
inline constexpr char SEPARATOR = '\xFF';

// ---------------------------------------------------------------------------
// Results

// One aggregated occurrence.
//  - member: the archive member's name (`mission` for the mission table);
//  - path: the normalised key path: a text key that is an ASCII identifier
//    of at most 64 characters as itself, any other text key as "<key>", a
//    number key as "*"; in dictionary and map-resource members the top-level
//    key is "<entry>". Empty for a member searched as bytes; for an entry of
//    a nested archive, the entry's payload kind (script_member, member_text
//    or member_binary);
//  - kind: where it stands;
//  - strength: how it matches;
//  - count: the occurrences aggregated here.
struct NameReference {
    Text member;
    std::vector<std::string> path;
    ReferenceKind kind = ReferenceKind::other_field;
    ReferenceStrength strength = ReferenceStrength::exact;
    std::uint64_t count = 0;

    bool operator==(const NameReference&) const = default;
};

// kind -> strength -> summed count, both in the order of their texts.
using Breakdown = std::map<ReferenceKind, std::map<ReferenceStrength, std::uint64_t>>;

// The result of scanning one name.
//  - references: every record, sorted by member, kind, strength, then the
//    printed form of the path (see `printed_path`);
//  - unscanned: the members whose contents were left unsearched, each once,
//    in the order first met.
struct NameReferenceScan {
    std::vector<NameReference> references;
    std::vector<Text> unscanned;

    // The references that block (`is_blocking`), and the others.
    std::vector<NameReference> blocking() const;
    std::vector<NameReference> informational() const;
    // True when a reference blocks or a member was left unsearched.
    bool blocked() const;
    // Sums of the counts per kind and strength, over the blocking references
    // or over all of them.
    Breakdown breakdown(bool blocking_only = true) const;

    bool operator==(const NameReferenceScan&) const = default;
};

// Whether one record blocks. Name mirrors never do; anything else blocks
// when it is exact, or when its kind is a script kind or a byte kind.
bool is_blocking(const NameReference& reference);

// A path as the sort order compares it: ('a', 'b'), ('a',) or ().
std::string printed_path(const std::vector<std::string>& path);

// True when the key holds "script" as a whole word: the key splits into runs
// of capitals not followed by a lower-case letter, an optional capital with
// lower-case letters, and digits (ASCII; anything else separates).
bool _has_script_word(TextView key);

// The English refusal of a rename from the scans under "old" (the current
// name) and "new" (the wanted name); a missing key counts as a scan with
// nothing in it.
std::string describe_reference_scans(const std::map<std::string, NameReferenceScan>& scans);

// ---------------------------------------------------------------------------
// The index

// The gathered strings and bytes of one editor state, queried per name.
// Read-only once built, apart from its cache of decoded levels; it holds the
// state's archive (immutable) and nothing of the editor itself.
class NameReferenceIndex {
public:
    // Holds views of its own bytes: movable, not copyable.
    NameReferenceIndex(NameReferenceIndex&&) noexcept = default;
    NameReferenceIndex& operator=(NameReferenceIndex&&) noexcept = default;
    NameReferenceIndex(const NameReferenceIndex&) = delete;
    NameReferenceIndex& operator=(const NameReferenceIndex&) = delete;

    // The scan of one name. An empty name has no references.
    NameReferenceScan scan(TextView name) const;
    // The scans of many names, in their order, each the same as `scan` of
    // that name: one pass over the texts and the members finds them all.
    std::vector<NameReferenceScan> scan_all(std::span<const Text> names) const;

    // The members left unsearched, without repeats, in the order first met.
    const std::vector<Text>& unscanned() const { return unscanned_; }

    // Sizes, for tests and diagnostics: distinct texts, byte blobs, and the
    // bytes of decoded levels now cached.
    std::size_t text_count() const { return texts_.size(); }
    std::size_t blob_count() const { return blobs_.size(); }
    std::uint64_t cached_level_bytes() const { return cached_bytes_; }

private:
    friend class detail::Builder;
    friend class detail::Follower;

    struct Site {
        std::uint32_t member = 0;
        std::uint32_t path = 0;
        ReferenceKind kind = ReferenceKind::other_field;
        std::uint64_t multiplicity = 0;
    };
    struct TextEntry {
        std::size_t start = 0;  // its bytes in the haystack
        std::size_t length = 0;
        std::size_t first_site = 0;  // into sites_
        std::size_t site_count = 0;
        bool script_bearing = false;
        bool has_backslash = false;
    };
    struct Blob {
        std::uint32_t member = 0;
        ReferenceKind kind = ReferenceKind::other_field;
        std::uint32_t path = 0;
        std::string_view bytes;
        bool script_like = false;
    };
    struct PathNode {
        std::uint32_t parent = 0;
        std::uint32_t element = 0;  // into elements_
    };

    // (member, path, kind, substring) -> count: one name's aggregated hits.
    using Records = std::map<std::tuple<std::uint32_t, std::uint32_t, ReferenceKind, bool>, std::uint64_t>;

    NameReferenceIndex() = default;
    // The scan of one name from its records.
    NameReferenceScan finish(const Records& records) const;
    std::string_view text_bytes(std::size_t id) const {
        return std::string_view(haystack_).substr(texts_[id].start, texts_[id].length);
    }
    std::vector<std::string> path_elements(std::uint32_t path) const;
    // The decoded levels of a text or blob (not the bytes themselves).
    const std::vector<std::string>& levels(bool blob, std::size_t id, std::string_view bytes,
                                           std::vector<std::string>& scratch) const;

    std::shared_ptr<const archive::MissionArchive> archive_;  // keeps member bytes alive
    std::vector<Text> members_;                                // member names by id
    std::vector<PathNode> paths_;                              // 0 is the empty path
    std::vector<std::string> elements_;
    std::vector<TextEntry> texts_;
    std::vector<Site> sites_;
    std::string haystack_;
    std::vector<std::size_t> starts_;          // each text's offset, for the bisection
    std::vector<std::uint32_t> script_escaped_;  // script-bearing texts with a backslash
    std::vector<Blob> blobs_;
    std::deque<std::string> owned_;  // bytes of nested entries
    std::vector<Text> unscanned_;

    mutable std::unordered_map<std::size_t, std::vector<std::string>> text_levels_;
    mutable std::unordered_map<std::size_t, std::vector<std::string>> blob_levels_;
    mutable std::uint64_t cached_bytes_ = 0;
};

// The index of the editor's current state. The `name` strings of every group
// and unit and of every trigger zone are declarations (by node, never by
// value) and are not gathered. The index reads only the editor's document,
// groups, archive members and member texts.
NameReferenceIndex build_reference_index(const editor::Editor& editor);
// The same index, as the trigger-zone rename asks for it.
NameReferenceIndex build_zone_reference_index(const editor::Editor& editor);

// The scans of `names` in the editor's current state, each the same as
// `build_reference_index(editor).scan` of that name. The editor keeps one
// index across its states and brings it up to date when asked: a state
// spliced from the one it was made for costs what the change touched, not
// a walk of the whole mission. Safe to call from several threads at once
// (while nobody changes the editor).
std::vector<NameReferenceScan> scan_names(const editor::Editor& editor, std::span<const Text> names);

}  // namespace quorvane::name_refs
