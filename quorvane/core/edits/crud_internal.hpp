// The reference walker and text surgery behind the deletions (crud.cpp,
// crud_refs.cpp) and their tests. Not for callers outside the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::crud::detail {

// The refusals of the walker.
inline constexpr std::string_view UNCHECKED_TRIGGER_CODE =
    "Compiled trigger code is present without trigrules, so its ID references cannot be checked";
inline constexpr std::string_view WAREHOUSES_UNPARSED =
    "The warehouses member could not be parsed, so its references are unknown";

// The ID value of a node: a number literal with an integral value from 1 to
// MAX_ID.
std::optional<std::int64_t> _identifier(const lua::Node* node);

// The IDs a request looks for, one set per namespace (group, unit, zone).
struct Targets {
    std::set<std::int64_t> group;
    std::set<std::int64_t> unit;
    std::set<std::int64_t> zone;

    bool empty() const { return group.empty() && unit.empty() && zone.empty(); }
    bool any(std::int64_t id) const { return group.contains(id) || unit.contains(id) || zone.contains(id); }
};

// The context of one table during the walk.
struct Ctx {
    bool eplrs = false;
    bool trigger = false;
    bool task = false;
    bool dist = false;
    bool dist_root = false;
    bool datalink = false;
    bool supercarrier = false;
    bool zones = false;
    bool warehouse = false;
    bool wh_root = false;
    bool wh_units = false;
};

// Node identities (the removed scopes, the declaration ID nodes).
using NodeSet = std::unordered_set<const lua::Node*>;
// Typed references counted by (namespace, location).
using Counts = std::map<std::pair<IdNamespace, Location>, std::int64_t>;

// Walks one table tree (the mission root, or the `warehouses` root with
// `warehouse`) without recursion; adds one to `counts` per typed reference
// to a target and returns the number of ID-like fields of unknown meaning.
std::int64_t _walk_references(const lua::LuaTable& root, const Targets& targets, const NodeSet& skip,
                              const NodeSet& declared, Counts& counts, bool warehouse = false);
// The sites of that walk below `root` with nothing skipped but the entries
// whose values are in `declared`, before any target is chosen: `visit(id,
// node, namespace, location)` for each, where `node` is the number, or the
// table keyed by it, and the namespace `unclassified` marks an ID-like field
// of unknown meaning (see Site). A caller that buckets what it is told by ID
// answers many requests from one walk.
using SiteVisitor = std::function<void(std::int64_t id, const lua::Node* node, IdNamespace id_namespace,
                                       Location location)>;
void _walk_sites(const lua::LuaTable& root, const NodeSet& declared, bool warehouse, const SiteVisitor& visit);
// How many typed walks have run in this process (for tests and benchmarks).
std::uint64_t walk_count();

// The `groupId` of every group, the `unitId` of every unit table and the
// `zoneId` of every trigger zone: declarations, never references.
NodeSet _declared_nodes(const editor::Editor& editor);

// One place where the typed walk meets a number that may name an entry:
// `id` read as `id_namespace` at `location`, where the namespace
// `unclassified` marks an ID-like field of unknown meaning (it names any
// target, and the walk counts it as unknown). `position` is where the value,
// or the table keyed by the number, starts in its document's text;
// `in_mission` is false in the `warehouses` member.
struct Site {
    std::int64_t id = 0;
    std::size_t position = 0;
    IdNamespace id_namespace = IdNamespace::group;
    Location location = Location::other;
    bool in_mission = true;
};

// The sites of one state, gathered by one walk of the mission (without its
// declarations) and one of the `warehouses` member, with the refusals the
// check of that state meets. A request then reads only the sites of its
// targets' IDs, so its cost follows its selection and not the mission.
// Immutable once made.
class ReferenceIndex {
public:
    explicit ReferenceIndex(const editor::Editor& editor);
    // What `_walk_references` adds to `counts` and returns, summed over the
    // mission and the warehouses member, for these targets with the scopes
    // `skip` removed. `skip` holds nodes of the indexed mission document: a
    // site inside one's text span lies below it.
    std::int64_t count(const Targets& targets, const NodeSet& skip, Counts& counts) const;
    // UNCHECKED_TRIGGER_CODE when it applies, then the warehouses member's
    // refusal when it did not parse.
    const std::vector<std::string>& refusals() const { return refusals_; }
    std::size_t site_count() const { return sites_.size(); }

private:
    std::shared_ptr<const lua::LuaDocument> mission_;  // the indexed mission
    std::vector<Site> sites_;                          // ascending IDs
    std::vector<std::size_t> unknown_positions_;       // mission only, ascending
    std::int64_t warehouse_unknown_ = 0;
    std::vector<std::string> refusals_;
};

// The references of the saved compiled trigger strings that the rules do
// not regenerate (read once per request, or once for many).
std::vector<triggers::CompiledReference> uncovered_references(const editor::Editor& editor);

// Adds the references of the saved compiled trigger strings (`uncovered`
// when given, else read now).
void _compiled_references(const editor::Editor& editor, const Targets& targets, Counts& counts,
                          const std::vector<triggers::CompiledReference>* uncovered = nullptr);

// True when compiled trigger code exists without the rules behind it.
bool _unchecked_trigger_code(const lua::LuaTable& root);

// The `warehouses` member's parse (null when absent or unparsable) and its
// refusal text (empty unless it did not parse); read once per editor.
using WarehouseState = editor::Editor::WarehouseParse;
const WarehouseState& _warehouse_root(const editor::Editor& editor);
// How many times the member has been parsed in this process (for tests).
std::uint64_t warehouse_parse_count();

// The whole typed check: the references ordered by namespace then location,
// the unknown-field count, and the refusals.
struct IdCheck {
    std::vector<ReferenceCount> references;
    std::int64_t unknown_fields = 0;
    std::vector<std::string> refusals;
};
// The check of the editor's current state, read from the state's reference
// index (made by the first request on that state).
IdCheck _id_references(const editor::Editor& editor, const Targets& targets, const NodeSet& skip,
                       const std::vector<triggers::CompiledReference>* uncovered = nullptr);

// What the deletions keep of one editor state (crud_refs.cpp): its reference
// index, name indexes, compiled references, dictionary texts and ID scan
// verdict, each made on first use under the state's own lock.
struct DeletionState;

// The name check of a request.
struct NameHits {
    std::vector<name_refs::NameReference> references;
    std::int64_t unresolved = 0;
    std::vector<Text> unscanned;
};

// What the requests on the editor's current state share: a handle on the
// state's deletion analysis (kept in the editor's deletion slot, so every
// request on one state uses the same). Valid while the editor's state does
// not change; safe to use from several threads at once.
class Shared {
public:
    explicit Shared(const editor::Editor& editor);
    const ReferenceIndex& references();
    const std::vector<triggers::CompiledReference>& uncovered();
    // The refusal of the editor's ID and name scan, or empty.
    const std::string& ids_refusal();
    // The name check of `names` against the group index (or with `zones`
    // the zone rename's index).
    NameHits name_hits(const std::set<Text>& names, bool zones);
    // Makes what a group deletion preview reads (the ID scan verdict, the
    // reference index, the compiled references, the group name index) and,
    // with `zones`, the zone name index of a zone deletion; no part starts
    // once `stop` is asked.
    void prepare_groups(std::stop_token stop, bool zones);

private:
    const editor::Editor& editor_;
    std::shared_ptr<DeletionState> state_;
};

// How many deletion analyses (one per state asked) have been made in this
// process (for tests).
std::uint64_t deletion_states_made();
// How many parts of deletion analyses (reference index, compiled references,
// name indexes) have been made in this process (for tests).
std::uint64_t deletion_analyses_made();

// describe_delete with the shared parts of `shared`.
DeletePreview _describe_delete(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                               Shared& shared);

// Each `DictKey_` key of every dictionary member with its texts.
std::map<Text, std::set<Text>> _dictionary_values(const editor::Editor& editor);

// The name check of a request; `dictionary`, when given, holds what
// `_dictionary_values` returns.
NameHits _name_hits(const editor::Editor& editor, const std::set<Text>& names,
                    const name_refs::NameReferenceIndex& index,
                    const std::map<Text, std::set<Text>>* dictionary = nullptr);

// The refusal when the entries of `table` cannot be renumbered safely, else
// empty. `label` is "Group list", "Unit list" or "Trigger-zone list".
std::string _shape_refusal(const lua::LuaTable& table, std::string_view label);

// The text that removing one entry deletes.
std::pair<std::size_t, std::size_t> _entry_span(const lua::LuaDocument& document, const lua::TableEntry& entry);

// The patches that delete the entries with the given keys and renumber the
// rest densely; refuses with the shape refusal.
std::vector<lua::Patch> _removal_patches(const lua::LuaDocument& document, const lua::LuaTable& table,
                                         const std::set<std::int64_t>& removed, std::string_view label);

}  // namespace quorvane::crud::detail
