// The read-only half of the deletions: the typed ID walk, the compiled
// trigger strings, the `warehouses` member, the name check with localized
// names resolved, and the text surgery that removes entries from a dense
// list and renumbers the rest.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <tuple>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::crud {

// The texts double as the sort key of `_id_references`, so changing one also changes the order of
// the reported references. The switch has no default, so a compiler that checks enumerations can
// report an enumerator left out here.
std::string_view to_text(Location location) {
    switch (location) {
        case Location::trigger_rule: return "trigger_rule";
        case Location::compiled_trig: return "compiled_trig";
        case Location::compiled_unknown: return "compiled_unknown";
        case Location::warehouse: return "warehouse";
        case Location::datalink: return "datalink";
        case Location::supercarrier: return "supercarrier";
        case Location::zone_link: return "zone_link";
        case Location::embarking: return "embarking";
        case Location::task: return "task";
        case Location::link: return "link";
        case Location::other: return "other";
        case Location::unclassified: return "unclassified";
    }
    // Reached only by a value that none of the cases names.
    return "unknown";
}

std::string_view to_text(IdNamespace id_namespace) {
    switch (id_namespace) {
        case IdNamespace::group: return "group";
        case IdNamespace::unclassified: return "unclassified";
        case IdNamespace::unit: return "unit";
        case IdNamespace::zone: return "zone";
    }
    return "unknown";
}

std::string_view to_text(Subject subject) {
    switch (subject) {
        case Subject::groups: return "groups";
        case Subject::zones: return "zones";
        case Subject::units: return "units";
    }
    return "unknown";
}

namespace detail {

namespace {

// Plain tallies: no other data is published through them, so relaxed ordering is enough wherever
// they are read or raised.
std::atomic<std::uint64_t> warehouse_parses{0};
std::atomic<std::uint64_t> walks{0};

// An exact linear search. The key sets below are compared with what `editor::key_letters` returns,
// so their entries must be spelled in that form: "zoneid" here, while direct table lookups use
// `zoneId`.
template <std::size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// Keys that end in "id" but are not reported as fields of unknown meaning. They are consulted only
// after `classify` has found nothing, so a typed rule for "id" or "zoneid" still wins. "zoneid" is
// listed because the walk reports it through ZONE_KEYS and would otherwise report it a second
// time.
constexpr std::array<std::string_view, 16> OTHER_ID_KEYS = {
    "id",         "airdromeid", "airportid", "zoneid",     "templateid",  "callsignid",
    "heliportcallsignid",       "grassairfieldcallsignid", "pictureid",   "drawid",
    "resourceid", "highlightid", "indicatorid", "maxdictid", "liveryid", "runwayid"};
constexpr std::array<std::string_view, 2> TRIGGER_ROOTS = {"trigrules", "goals"};
constexpr std::array<std::string_view, 4> TASK_KEYS = {"tasks", "task", "action", "actions"};
// These give the location `link` only when no context flag applies; `location_of` tests them last.
constexpr std::array<std::string_view, 4> LINK_KEYS = {"linkunit", "helipadid", "grassairfieldid", "linkparent"};
// The numbers listed directly in a table with one of these keys are group IDs, in whatever context
// the table stands.
constexpr std::array<std::string_view, 2> EMBARK_LISTS = {"groupsforembarking", "groupsonboard"};
// Fallback for zone keys that no typed rule took, such as `zone` outside a trigger or `zoneid`
// outside a task.
constexpr std::array<std::string_view, 2> ZONE_KEYS = {"zone", "zoneid"};

bool contains(std::string_view key, std::string_view part) { return key.find(part) != std::string_view::npos; }
bool ends_with(std::string_view key, std::string_view tail) { return key.ends_with(tail); }

// Accepts null, so the result of a `value()` lookup can be passed straight in. The comparison is
// exact, including case.
bool string_is(const lua::Node* node, TextView text) {
    const auto* s = node != nullptr ? node->as<lua::LuaString>() : nullptr;
    return s != nullptr && s->value == text;
}

// The location of a group or unit ID field by the precedence of contexts.
Location location_of(const Ctx& ctx, std::string_view key) {
    // Context flags are inherited and several can be set at once, so the order of these tests
    // decides. A "linkunit" field below `triggers` is reported as zone_link and not as link, and
    // in the warehouse walk each such field is reported as warehouse.
    if (ctx.warehouse) return Location::warehouse;
    if (ctx.datalink) return Location::datalink;
    if (ctx.supercarrier) return Location::supercarrier;
    if (ctx.trigger) return Location::trigger_rule;
    if (ctx.zones) return Location::zone_link;
    if (ctx.dist) return Location::embarking;
    if (ctx.task) return Location::task;
    if (one_of(key, LINK_KEYS)) return Location::link;
    return Location::other;
}

// What the classification rules say of one scalar ID value.
enum class Verdict { none, not_reference, reference };
// The namespace and location mean something only with the verdict `reference`; otherwise they are
// just the defaults.
struct Classified {
    Verdict verdict = Verdict::none;
    IdNamespace id_namespace = IdNamespace::group;
    Location location = Location::other;
};

// The first matching rule wins, so the rules tied to a position or context stand before those that
// go by the field name alone. `parent` is the key under which the holding table was entered, and
// `raw` is needed because `key` no longer tells an integer key from a text key.
Classified classify(const Ctx& ctx, bool supplier, bool rule, std::string_view key, const lua::KeyRef& raw,
                    std::string_view parent) {
    const bool integer_key = raw.is_integer();
    auto ref = [](IdNamespace ns, Location loc) { return Classified{Verdict::reference, ns, loc}; };
    if (ctx.wh_units && integer_key) return ref(IdNamespace::unit, Location::warehouse);
    // Must be decided here: "id" is in OTHER_ID_KEYS, so outside a supplier table the walk drops
    // it without a count.
    if (supplier && key == "id") return ref(IdNamespace::unit, Location::warehouse);
    // Below `distribution` the unit IDs are the keys of the direct child tables and the group IDs
    // are the numbers listed inside. In `distribution = {[7] = {[1] = 12}}` the walk reports 7 as
    // a unit, and this rule reports 12 as a group.
    if (ctx.dist && integer_key) return ref(IdNamespace::group, Location::embarking);
    if (one_of(parent, EMBARK_LISTS) && integer_key) return ref(IdNamespace::group, Location::embarking);
    if (ctx.trigger) {
        if (key == "group" || key == "object") return ref(IdNamespace::group, Location::trigger_rule);
        if (key == "unit" || key == "zoneunit") return ref(IdNamespace::unit, Location::trigger_rule);
        // `rule` is true only when the table holding the field also has a `predicate`; other
        // "cargo" numbers in a trigger are not taken as unit IDs.
        if (key == "cargo" && rule) return ref(IdNamespace::unit, Location::trigger_rule);
        if (key == "zone") return ref(IdNamespace::zone, Location::trigger_rule);
        // Only the first element names a group. In `{[1] = 5, [2] = 3}` the 5 is a group
        // reference, while the 3 falls through and is ignored because its key is not text.
        if ((parent == "setaitask" || parent == "aitask") && integer_key && raw.number == 1)
            return ref(IdNamespace::group, Location::trigger_rule);
    }
    if (ctx.task && key == "zoneid") return ref(IdNamespace::zone, Location::task);
    if (ctx.task && key == "selectedtransport") return ref(IdNamespace::unit, Location::task);
    if (parent == "linkchildrentzone" && integer_key) return ref(IdNamespace::zone, Location::zone_link);
    // A substring match, so longer names that contain "groupid" count too. It stands before the
    // "unitid" rule, so a key containing both is read as a group.
    if (key == "linkdyntempl" || key == "linkparent" || contains(key, "groupid"))
        return ref(IdNamespace::group, location_of(ctx, key));
    if (contains(key, "unitid") || key == "linkunit" || key == "helipadid" || key == "grassairfieldid")
        return ref(IdNamespace::unit, location_of(ctx, key));
    return {};
}

// The empty static set lets the function return a reference for `unclassified` as well. The rule
// that such a field may name any target is applied in `names_target`, not here.
const std::set<std::int64_t>& targets_of(const Targets& targets, IdNamespace ns) {
    static const std::set<std::int64_t> none;
    switch (ns) {
        case IdNamespace::group: return targets.group;
        case IdNamespace::unit: return targets.unit;
        case IdNamespace::zone: return targets.zone;
        case IdNamespace::unclassified: return none;
    }
    return none;
}

// The context of a child table entered under `key` from `holder`.
Ctx enter(const Ctx& ctx, const lua::LuaTable& holder, std::string_view key) {
    // Most flags are sticky: once set, they hold for the whole subtree. `dist_root`, `wh_root` and
    // `wh_units` are not carried over, because they describe one exact table level.
    Ctx child;
    // Read from the holder and not from the child, so a table whose `id` is "EPLRS" passes the
    // flag to the tables inside it, while its own direct fields are still checked.
    child.eplrs = ctx.eplrs || string_is(holder.value(U"id"), U"EPLRS");
    child.trigger = ctx.trigger || one_of(key, TRIGGER_ROOTS);
    child.task = ctx.task || one_of(key, TASK_KEYS);
    child.dist = ctx.dist || key == "distribution";
    child.dist_root = key == "distribution";
    child.datalink = ctx.datalink || key == "datalinks";
    child.supercarrier = ctx.supercarrier || key == "supercarrier";
    child.zones = ctx.zones || key == "triggers";
    child.warehouse = ctx.warehouse;
    child.wh_root = false;
    // Only the `warehouses` table directly under the root of the warehouse walk qualifies; a table
    // of that name deeper down, or in the mission, does not.
    child.wh_units = ctx.wh_root && key == "warehouses";
    return child;
}

}  // namespace

// Null gives no value, as does a node that is not a number. Zero and negative numbers are dropped
// here too, so they never reach the classification; MAX_ID itself is accepted.
std::optional<std::int64_t> _identifier(const lua::Node* node) {
    const auto* number = node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    if (number == nullptr) return std::nullopt;
    auto value = number->as_int64();
    if (!value || *value < 1 || *value > editor::MAX_ID) return std::nullopt;
    return value;
}

namespace {

// The typed walk of one table tree without recursion: calls `visit(id,
// node, namespace, location)` for each site below `root` outside the
// entries whose values are in `skip` or `declared` (see Site).
template <class Visit>
void walk_sites(const lua::LuaTable& root, const NodeSet& skip, const NodeSet& declared, bool warehouse,
                Visit&& visit) {
    // A table still to be read. `parent` owns its text because the key string it came from lives
    // only for one loop pass, and the context is a copy because the holder's frame is gone by
    // then.
    struct Frame {
        const lua::LuaTable* table;
        std::string parent;
        Ctx ctx;
    };
    walks.fetch_add(1, std::memory_order_relaxed);
    Ctx root_ctx;
    root_ctx.warehouse = warehouse;
    // Only this first frame has the flag; `enter` clears it for every child.
    root_ctx.wh_root = warehouse;
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, std::string(), root_ctx});
    while (!stack.empty()) {
        // Moved out before the entries are read, because pushing children can reallocate the stack
        // and would leave a reference into it dangling. Tables come off last in, first out, so
        // sites are not visited in text order.
        Frame frame = std::move(stack.back());
        stack.pop_back();
        const lua::LuaTable& table = *frame.table;
        const Ctx& ctx = frame.ctx;
        const bool supplier = ctx.warehouse && string_is(table.value(U"type"), U"warehouses") && table.contains(U"Id");
        const bool rule = table.contains(U"predicate");
        for (const lua::TableEntry& entry : table) {
            stopping::tick();
            // Leaving out a table entry leaves out its whole subtree, and also the site its
            // integer key would make.
            if (declared.contains(entry.value) || skip.contains(entry.value)) continue;
            std::string key = editor::key_letters(entry.key);
            if (const auto* child = entry.value->as<lua::LuaTable>()) {
                if (entry.key.is_integer()) {
                    auto id = entry.key.as_int64();
                    if (id) {
                        // Here the number is the key, so the table is passed as the node and its
                        // start becomes the site's position. The table is still walked afterwards
                        // for the sites inside it.
                        if (ctx.dist_root) {
                            visit(*id, child, IdNamespace::unit, Location::embarking);
                        } else if (ctx.wh_units) {
                            visit(*id, child, IdNamespace::unit, Location::warehouse);
                        }
                    }
                }
                // Made before the push because `enter` reads `key`, which the next statement moves
                // from.
                Ctx entered = enter(ctx, table, key);
                stack.push_back(Frame{child, std::move(key), entered});
                continue;
            }
            // Below an EPLRS table this field is neither a reference nor a field of unknown
            // meaning, so it is passed over before either can be reported.
            if (ctx.eplrs && key == "groupid") continue;
            const auto id = _identifier(entry.value);
            if (!id) continue;
            const lua::Node* site = entry.value;
            const Classified c = classify(ctx, supplier, rule, key, entry.key, frame.parent);
            if (c.verdict == Verdict::reference) {
                visit(*id, site, c.id_namespace, c.location);
                continue;
            }
            // A number in a list has no name to judge it by, so it is ignored when no typed rule
            // took it.
            if (!entry.key.is_text()) continue;
            // Reported as a zone with an unclassified location: it counts when it names a zone
            // target but does not raise the number of unknown fields.
            if (one_of(key, ZONE_KEYS)) visit(*id, site, IdNamespace::zone, Location::unclassified);
            // What remains is judged by its ending alone: "fooid" becomes an unknown field,
            // "liveryid" does not. "zone" lacks the ending and "zoneid" is in OTHER_ID_KEYS, so
            // one number never makes two sites.
            if ((ends_with(key, "id") || ends_with(key, "ids")) && !one_of(key, OTHER_ID_KEYS) &&
                !contains(key, "callsign")) {
                visit(*id, site, IdNamespace::unclassified, Location::unclassified);
            }
        }
    }
}

// Whether a site's ID is a target of its namespace (any target for an
// unknown field).
bool names_target(const Targets& targets, IdNamespace ns, std::int64_t id) {
    // An unknown field might hold an ID of any kind, so it matches on the number alone. With unit
    // 7 as a target, an unclassified 7 matches but a group site with 7 does not.
    return ns == IdNamespace::unclassified ? targets.any(id) : targets_of(targets, ns).contains(id);
}

}  // namespace

std::int64_t _walk_references(const lua::LuaTable& root, const Targets& targets, const NodeSet& skip,
                              const NodeSet& declared, Counts& counts, bool warehouse) {
    // Raised for every unclassified site, whether or not it names a target. With only ID 7 wanted,
    // an unknown field holding 40 adds one here and nothing to `counts`.
    std::int64_t unknown = 0;
    walk_sites(root, skip, declared, warehouse,
               [&](std::int64_t id, const lua::Node*, IdNamespace ns, Location location) {
                   if (ns == IdNamespace::unclassified) ++unknown;
                   if (names_target(targets, ns, id)) ++counts[{ns, location}];
               });
    return unknown;
}

void _walk_sites(const lua::LuaTable& root, const NodeSet& declared, bool warehouse, const SiteVisitor& visit) {
    walk_sites(root, NodeSet(), declared, warehouse, visit);
}

// Holding the document by shared pointer keeps its nodes and text positions valid for as long as
// the index lives; `count` needs both to place the removed scopes.
ReferenceIndex::ReferenceIndex(const editor::Editor& editor) : mission_(editor.document()) {
    const lua::LuaTable& root = mission_->root();
    const auto add = [this](bool in_mission, const lua::LuaDocument& document) {
        // The visitor refers to `document` without owning it. That holds because it is used only
        // during the walks in this constructor, while the index and the warehouse state keep the
        // documents alive.
        return
            [this, in_mission, &document](std::int64_t id, const lua::Node* node, IdNamespace ns, Location location) {
                const std::size_t position = document.start(node);
                sites_.push_back(Site{id, position, ns, location, in_mission});
                if (ns != IdNamespace::unclassified) return;
                // Mission positions are kept so that `count` can later subtract those inside
                // removed scopes. Removed scopes are mission nodes, so a plain total is enough for
                // the warehouses member.
                if (in_mission) {
                    unknown_positions_.push_back(position);
                } else {
                    ++warehouse_unknown_;
                }
            };
    };
    // Nothing is skipped but the declarations: the removed scopes differ from request to request
    // and are applied in `count`.
    walk_sites(root, NodeSet(), _declared_nodes(editor), false, add(true, *mission_));
    if (_unchecked_trigger_code(root)) refusals_.emplace_back(UNCHECKED_TRIGGER_CODE);
    const WarehouseState& warehouses = _warehouse_root(editor);
    // An absent member has neither a document nor a refusal, so it adds nothing; an unparsable one
    // adds its refusal and is not walked.
    if (!warehouses.second.empty()) refusals_.push_back(warehouses.second);
    if (warehouses.first)
        walk_sites(warehouses.first->root(), NodeSet(), NodeSet(), true, add(false, *warehouses.first));
    // `count` finds an ID's sites by binary search, so this order is required. The stable sort
    // keeps sites with the same ID in the order the walk met them.
    std::stable_sort(sites_.begin(), sites_.end(), [](const Site& a, const Site& b) {
        stopping::tick();
        return a.id < b.id;
    });
    std::sort(unknown_positions_.begin(), unknown_positions_.end());
}

// Handles the sites by ID and the unknown fields by position, both against the same merged spans.
// The returned number does not depend on the targets, only on `skip`.
std::int64_t ReferenceIndex::count(const Targets& targets, const NodeSet& skip, Counts& counts) const {
    // The removed scopes as disjoint text spans, ascending.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(skip.size());
    for (const lua::Node* node : skip) spans.emplace_back(mission_->start(node), mission_->end(node));
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& span : spans) {
        // Nested scopes must become one span. [10,50), [20,30) and [60,70) merge into [10,50) and
        // [60,70); unmerged, position 40 would be tested against [20,30) alone and missed, and
        // unknown fields in the inner span would be subtracted twice.
        if (!merged.empty() && span.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    // Finds the first span that starts after the position, so only the one before it can contain
    // it. Ends are exclusive: with [10,50), position 49 is removed and 50 is not.
    const auto removed = [&merged](std::size_t position) {
        auto it = std::upper_bound(merged.begin(), merged.end(), position,
                                   [](std::size_t p, const auto& span) { return p < span.first; });
        return it != merged.begin() && position < std::prev(it)->second;
    };
    // One set for all namespaces, so an ID wanted both as group and as unit has its sites read
    // once and not counted twice. `names_target` then sorts out the namespace.
    std::set<std::int64_t> ids(targets.group.begin(), targets.group.end());
    ids.insert(targets.unit.begin(), targets.unit.end());
    ids.insert(targets.zone.begin(), targets.zone.end());
    for (const std::int64_t id : ids) {
        auto [first, last] = std::equal_range(sites_.begin(), sites_.end(), Site{id},
                                              [](const Site& a, const Site& b) { return a.id < b.id; });
        for (auto it = first; it != last; ++it) {
            if (!names_target(targets, it->id_namespace, id)) continue;
            // Positions in the warehouses member are offsets into another text and must not be
            // compared with mission spans.
            if (it->in_mission && removed(it->position)) continue;
            ++counts[{it->id_namespace, it->location}];
        }
    }
    auto unknown = static_cast<std::int64_t>(unknown_positions_.size()) + warehouse_unknown_;
    for (const auto& [start, end] : merged) {
        // The difference of the two searches is the number of unknown fields in the span. With
        // positions 5, 12, 40 and 55 and the span [10,50), it is 3 - 1 = 2, which leaves two.
        unknown -= std::lower_bound(unknown_positions_.begin(), unknown_positions_.end(), end) -
                   std::lower_bound(unknown_positions_.begin(), unknown_positions_.end(), start);
    }
    return unknown;
}

// Collects node addresses, not numbers, so only the declaring field itself is left out of the
// walk: a task that holds the same number as a group's `groupId` is still a site. This works only
// while the nodes belong to the document being walked. Entries without the expected table or field
// are passed over.
NodeSet _declared_nodes(const editor::Editor& editor) {
    NodeSet out;
    for (const editor::GroupInfo& group : editor.groups()) {
        stopping::tick();
        if (const lua::Node* id = group.node->value(U"groupId")) out.insert(id);
        const auto* units = group.node->value(U"units");
        if (const auto* table = units != nullptr ? units->as<lua::LuaTable>() : nullptr) {
            for (const lua::TableEntry& entry : *table) {
                const auto* unit = entry.value->as<lua::LuaTable>();
                if (unit == nullptr) continue;
                if (const lua::Node* id = unit->value(U"unitId")) out.insert(id);
            }
        }
    }
    const lua::LuaTable& root = editor.document()->root();
    if (const lua::LuaTable* zones = editor::_table(editor::_table(&root, U"triggers"), U"zones")) {
        for (const lua::TableEntry& entry : *zones) {
            const auto* zone = entry.value->as<lua::LuaTable>();
            if (zone == nullptr) continue;
            if (const lua::Node* id = zone->value(U"zoneId")) out.insert(id);
        }
    }
    return out;
}

std::vector<triggers::CompiledReference> uncovered_references(const editor::Editor& editor) {
    const triggers::DerivedStatus status = triggers::derived_trig_status(editor);
    std::vector<triggers::CompiledReference> out;
    for (triggers::CompiledReference& reference : triggers::trig_call_references(editor)) {
        if (!status.covers(reference.site.path)) out.push_back(std::move(reference));
    }
    return out;
}

void _compiled_references(const editor::Editor& editor, const Targets& targets, Counts& counts,
                          const std::vector<triggers::CompiledReference>* uncovered) {
    // With nothing to look for, the compiled strings are not read at all.
    if (targets.empty()) return;
    std::vector<triggers::CompiledReference> own;
    // `own` is declared outside this block because `uncovered` points to it throughout the loop
    // below.
    if (uncovered == nullptr) {
        own = uncovered_references(editor);
        uncovered = &own;
    }
    for (const triggers::CompiledReference& reference : *uncovered) {
        const auto* integer = std::get_if<triggers::Integer>(&reference.value);
        if (integer == nullptr) continue;
        const double value = integer->value;
        // Written as a negated range test so that NaN, which fails every comparison, is skipped
        // too. It must stand before the cast, since converting a double outside the integer's
        // range is undefined.
        if (!(value >= 1 && value <= static_cast<double>(editor::MAX_ID))) continue;
        const auto id = static_cast<std::int64_t>(value);
        // An argument of unknown namespace may name any target. It appears in the counts as
        // `compiled_unknown` and does not raise the number of unknown fields.
        if (reference.namespace_ == triggers::NS_UNKNOWN) {
            if (targets.any(id)) ++counts[{IdNamespace::unclassified, Location::compiled_unknown}];
            continue;
        }
        IdNamespace ns;
        // The AI group namespace shares its IDs with the group targets, so both are counted as
        // groups.
        if (reference.namespace_ == triggers::NS_GROUP || reference.namespace_ == triggers::NS_AI_GROUP) {
            ns = IdNamespace::group;
        } else if (reference.namespace_ == triggers::NS_UNIT) {
            ns = IdNamespace::unit;
        } else if (reference.namespace_ == triggers::NS_ZONE) {
            ns = IdNamespace::zone;
        } else {
            continue;
        }
        if (targets_of(targets, ns).contains(id)) ++counts[{ns, Location::compiled_trig}];
    }
}

// The presence of `trigrules` settles the question, whatever it holds. Otherwise one non-empty
// string at any depth below `trig` is enough; empty strings, numbers and booleans do not count as
// code.
bool _unchecked_trigger_code(const lua::LuaTable& root) {
    if (root.contains(U"trigrules")) return false;
    const lua::Node* trig = root.value(U"trig");
    const auto* table = trig != nullptr ? trig->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return false;
    std::vector<const lua::LuaTable*> stack{table};
    while (!stack.empty()) {
        const lua::LuaTable* current = stack.back();
        stack.pop_back();
        for (const lua::TableEntry& entry : *current) {
            if (const auto* s = entry.value->as<lua::LuaString>()) {
                if (!s->value.empty()) return true;
            } else if (const auto* child = entry.value->as<lua::LuaTable>()) {
                stack.push_back(child);
            }
        }
    }
    return false;
}

// The function passed in makes the parse when the editor asks for it. Its three outcomes must stay
// distinct: absent gives null and an empty text, unparsable gives null and a refusal, and parsed
// gives a document and an empty text.
const WarehouseState& _warehouse_root(const editor::Editor& editor) {
    return editor.warehouse_parse([&editor]() -> WarehouseState {
        const auto& members = editor.archive().members();
        const bool present = std::any_of(members.begin(), members.end(), [](const archive::ArchiveMember& m) {
            return m.name == U"warehouses" && !m.is_dir();
        });
        if (!present) return {nullptr, std::string()};
        warehouse_parses.fetch_add(1, std::memory_order_relaxed);
        try {
            return {lua::parse_document(editor.member_text(U"warehouses"), "warehouses"), std::string()};
        } catch (const ValueError&) {
            return {nullptr, std::string(WAREHOUSES_UNPARSED)};
        }
    });
}

std::uint64_t walk_count() { return walks.load(std::memory_order_relaxed); }

std::uint64_t warehouse_parse_count() { return warehouse_parses.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// The deletion analysis of one state

struct DeletionState {
    // Guards every member below. Each optional is filled once and not reset, so references that
    // `Shared` hands out stay valid after the lock is released.
    std::mutex mutex;
    std::optional<ReferenceIndex> references;
    std::optional<name_refs::NameReferenceIndex> names;
    // Separate from `names` because it comes from a different builder; one cannot stand in for the
    // other.
    std::optional<name_refs::NameReferenceIndex> zone_names;
    std::optional<std::vector<triggers::CompiledReference>> uncovered;
    std::optional<std::map<Text, std::set<Text>>> dictionary;
    // Unset means the scan has not run; set but empty means it ran and found nothing to refuse.
    std::optional<std::string> ids_refusal;
};

namespace {

std::atomic<std::uint64_t> deletion_states{0};
std::atomic<std::uint64_t> deletion_analyses{0};

// The editor's slot is untyped, so the casts are right only while nothing but a DeletionState is
// stored under `AnalysisSlot::deletion`. The counter sits in the maker so that it counts states
// made, not requests.
std::shared_ptr<DeletionState> deletion_state(const editor::Editor& editor) {
    return std::static_pointer_cast<DeletionState>(editor.analysis(editor::Editor::AnalysisSlot::deletion, [] {
        deletion_states.fetch_add(1, std::memory_order_relaxed);
        return std::static_pointer_cast<void>(std::make_shared<DeletionState>());
    }));
}

// The state's name index of groups and units, or with `zones` of zones,
// made when first needed; the caller holds the state's mutex.
const name_refs::NameReferenceIndex& name_index(DeletionState& state, const editor::Editor& editor, bool zones) {
    std::optional<name_refs::NameReferenceIndex>& slot = zones ? state.zone_names : state.names;
    if (!slot) {
        // If the build throws, the slot stays empty and the count unchanged, so the next request
        // tries again.
        slot.emplace(zones ? name_refs::build_zone_reference_index(editor) : name_refs::build_reference_index(editor));
        deletion_analyses.fetch_add(1, std::memory_order_relaxed);
    }
    return *slot;
}

}  // namespace

std::uint64_t deletion_states_made() { return deletion_states.load(std::memory_order_relaxed); }

std::uint64_t deletion_analyses_made() { return deletion_analyses.load(std::memory_order_relaxed); }

// Keeps only a reference to the editor, which must outlive this handle; the analysis itself is
// held by shared pointer.
Shared::Shared(const editor::Editor& editor) : editor_(editor), state_(deletion_state(editor)) {}

// Built while the lock is held, so a second thread waits for the same index instead of walking the
// mission again. The returned reference is used without the lock, which works because the index
// does not change once made.
const ReferenceIndex& Shared::references() {
    std::lock_guard lock(state_->mutex);
    if (!state_->references) {
        state_->references.emplace(editor_);
        deletion_analyses.fetch_add(1, std::memory_order_relaxed);
    }
    return *state_->references;
}

const std::vector<triggers::CompiledReference>& Shared::uncovered() {
    std::lock_guard lock(state_->mutex);
    if (!state_->uncovered) {
        state_->uncovered = uncovered_references(editor_);
        deletion_analyses.fetch_add(1, std::memory_order_relaxed);
    }
    return *state_->uncovered;
}

void Shared::prepare_groups(std::stop_token stop, bool zones) {
    // Each part is made as a request would make it.
    stopping::make_parts(stop, [&](const auto& attempt) {
        // The parts take the state's mutex themselves, one at a time. It is not recursive, so
        // calling them with the lock already held would deadlock; locking per part also lets
        // requests in between two parts.
        attempt([&] { (void)ids_refusal(); });
        attempt([&] { (void)references(); });
        attempt([&] { (void)uncovered(); });
        // Calls `name_index` directly, since there are no names to scan yet. The inner function
        // refers to the parameter `of_zones`, so it has to run before this one returns.
        const auto names = [&](bool of_zones) {
            attempt([&] {
                std::lock_guard lock(state_->mutex);
                (void)name_index(*state_, editor_, of_zones);
            });
        };
        names(false);
        if (zones) names(true);
    });
}

const std::string& Shared::ids_refusal() {
    std::lock_guard lock(state_->mutex);
    if (!state_->ids_refusal) {
        // An EditorError becomes the stored verdict, and later requests get its text without a new
        // scan. Any other exception passes through and leaves the verdict unset.
        try {
            (void)editor_.ids_and_names();
            state_->ids_refusal.emplace();
        } catch (const editor::EditorError& e) {
            state_->ids_refusal = e.what();
        }
    }
    return *state_->ids_refusal;
}

NameHits Shared::name_hits(const std::set<Text>& names, bool zones) {
    // The index keeps what it decodes, so a scan holds the lock.
    std::lock_guard lock(state_->mutex);
    const name_refs::NameReferenceIndex& index = name_index(*state_, editor_, zones);
    // Reading the dictionaries means parsing each of those members, so it is put off until a name
    // is a dictionary key. `_name_hits` looks at the dictionary only for such names, so null is
    // fine otherwise.
    const bool localized = std::any_of(names.begin(), names.end(),
                                       [](const Text& name) { return name.starts_with(DICT_PREFIX); });
    if (localized && !state_->dictionary) state_->dictionary = _dictionary_values(editor_);
    return _name_hits(editor_, names, index, localized ? &*state_->dictionary : nullptr);
}

// Mission, warehouse and compiled references all add to the same `counts`. When `uncovered` is
// null the compiled strings are read anew on each call and not kept in the state, so a caller with
// many requests should pass `Shared::uncovered()`.
IdCheck _id_references(const editor::Editor& editor, const Targets& targets, const NodeSet& skip,
                       const std::vector<triggers::CompiledReference>* uncovered) {
    Shared shared(editor);
    const ReferenceIndex& index = shared.references();
    IdCheck out;
    Counts counts;
    out.unknown_fields = index.count(targets, skip, counts);
    _compiled_references(editor, targets, counts, uncovered);
    out.refusals = index.refusals();
    for (const auto& [key, count] : counts) {
        if (count > 0) out.references.push_back(ReferenceCount{key.first, key.second, count});
    }
    // The map is ordered by enumerator values, so the result is sorted again by text: within one
    // namespace, compiled_trig comes before trigger_rule however the enumerators are declared.
    std::sort(out.references.begin(), out.references.end(), [](const ReferenceCount& a, const ReferenceCount& b) {
        return std::pair(to_text(a.id_namespace), to_text(a.location)) <
               std::pair(to_text(b.id_namespace), to_text(b.location));
    });
    return out;
}

std::map<Text, std::set<Text>> _dictionary_values(const editor::Editor& editor) {
    std::map<Text, std::set<Text>> out;
    for (const archive::ArchiveMember& member : editor.archive().members()) {
        if (member.is_dir()) continue;
        const auto root_name = editor::member_root_name(TextView(member.name));
        if (!root_name || *root_name != "dictionary") continue;
        std::shared_ptr<const lua::LuaDocument> document;
        try {
            document = lua::parse_document(editor.member_text(member.name), "dictionary");
        } catch (const ValueError&) {
            continue;
        }
        for (const lua::TableEntry& entry : document->root()) {
            if (!entry.key.is_text() || !entry.key.text.starts_with(DICT_PREFIX)) continue;
            // The same key in several dictionaries collects every distinct text, so all its
            // translations are scanned. Values that are not strings are ignored.
            if (const auto* s = entry.value->as<lua::LuaString>()) out[Text(entry.key.text)].insert(Text(s->value));
        }
    }
    return out;
}

// Expands the names to candidates, scans the index once for all of them, and merges the results by
// place so that each place appears once.
NameHits _name_hits(const editor::Editor& editor, const std::set<Text>& names,
                    const name_refs::NameReferenceIndex& index, const std::map<Text, std::set<Text>>* dictionary) {
    using Site = std::tuple<Text, name_refs::ReferenceKind, name_refs::ReferenceStrength, std::vector<std::string>>;
    // The key is everything that identifies a place, without the count, so hits from different
    // candidates at one place fall together.
    std::map<Site, std::uint64_t> sites;
    std::set<Text> unscanned;
    std::optional<std::map<Text, std::set<Text>>> own_dictionary;
    NameHits out;
    // Every name and the values of the dictionary keys among them, scanned in
    // one pass; a site keeps the largest count any of them gives it.
    std::set<Text> candidates;
    for (const Text& name : names) {
        candidates.insert(name);
        if (name.starts_with(DICT_PREFIX)) {
            // Read at most once: from here on `dictionary` points to the local copy, which the
            // remaining names reuse.
            if (dictionary == nullptr) dictionary = &own_dictionary.emplace(_dictionary_values(editor));
            auto it = dictionary->find(name);
            // The key itself stays a candidate even when no text is known for it; `unresolved`
            // only records that its displayed name could not be checked.
            if (it == dictionary->end() || it->second.empty()) {
                ++out.unresolved;
            } else {
                candidates.insert(it->second.begin(), it->second.end());
            }
        }
    }
    // A dictionary text can be empty, and an empty name would not identify anything.
    candidates.erase(Text());
    const std::vector<Text> scanned(candidates.begin(), candidates.end());
    for (const name_refs::NameReferenceScan& scan : index.scan_all(scanned)) {
        unscanned.insert(scan.unscanned.begin(), scan.unscanned.end());
        for (const name_refs::NameReference& reference : scan.references) {
            std::uint64_t& count = sites[Site{reference.member, reference.kind, reference.strength, reference.path}];
            // The largest count and not the sum, because the candidates may describe the same
            // occurrences: 2 from the key and 3 from its text give 3.
            count = std::max(count, reference.count);
        }
    }
    for (const auto& [site, count] : sites) {
        out.references.push_back(name_refs::NameReference{std::get<0>(site), std::get<3>(site), std::get<1>(site),
                                                          std::get<2>(site), count});
    }
    out.unscanned.assign(unscanned.begin(), unscanned.end());
    return out;
}

std::string _shape_refusal(const lua::LuaTable& table, std::string_view label) {
    const std::string head(label);
    // Tested first because `all_of` is true for an empty range, so the style tests below would say
    // nothing about an empty list.
    if (table.empty()) return head + " is empty";
    const bool all_bracket = std::all_of(table.entries.begin(), table.entries.end(), [](const lua::TableEntry& e) {
        return e.key_kind == lua::EntryKeyKind::bracket;
    });
    const bool all_implicit = std::all_of(table.entries.begin(), table.entries.end(), [](const lua::TableEntry& e) {
        return e.key_kind == lua::EntryKeyKind::implicit;
    });
    // Also refuses a list with any other kind of key, since each test needs all entries to be of
    // its one kind.
    if (!all_bracket && !all_implicit) return head + " mixes key styles; its numbering cannot be preserved";
    // Keys 1, 2, 4 are refused here. `_removal_patches` relies on this check when it takes the
    // keys to be exactly 1 to the table's size.
    if (!lua::is_sequence(table)) return head + " keys are not a dense sequence 1..n";
    return std::string();
}

// Returns a half-open range. An entry alone on its line goes with its indentation, trailing line
// comment and line break; one that shares its line loses only its own text and separator. In a tab
// followed by `[2] = 5, -- x` and a newline, the whole line is removed.
std::pair<std::size_t, std::size_t> _entry_span(const lua::LuaDocument& document, const lua::TableEntry& entry) {
    const CompactText& text = document.text();
    const std::size_t start = document.start(entry);
    // The separator goes with the entry, or a stray comma would stay behind.
    const std::size_t end = entry.has_separator ? document.separator_end(entry) : document.end(entry);
    std::size_t line_start = start;
    while (line_start > 0 && (text[line_start - 1] == U' ' || text[line_start - 1] == U'\t')) --line_start;
    if (line_start == 0 || text[line_start - 1] == U'\n') {
        std::size_t p = end;
        while (p < text.size() && (text[p] == U' ' || text[p] == U'\t')) ++p;
        // A comment starting with `--[` may be a long one that runs over several lines, so it is
        // not consumed. None of the line-end tests below then match, and the short span is
        // returned.
        if (text.substr(p, 2) == U"--" && text.substr(p + 2, 1) != U"[") {
            while (p < text.size() && text[p] != U'\n' && text[p] != U'\r') ++p;
        }
        if (p == text.size()) return {line_start, p};
        if (text[p] == U'\n') return {line_start, p + 1};
        // Both characters go together, so no lone carriage return is left; a carriage return
        // without a newline leads to the short span.
        if (text[p] == U'\r' && p + 1 < text.size() && text[p + 1] == U'\n') return {line_start, p + 2};
    }
    return {start, end};
}

namespace {

// The digits of an end-of comment right after the separator, as
// "-- end of [N]" written after the entry; nothing when there is none.
std::optional<std::pair<std::size_t, std::size_t>> end_comment_digits(const CompactText& text, std::size_t p) {
    auto blanks = [&] {
        while (p < text.size() && (text[p] == U' ' || text[p] == U'\t')) ++p;
    };
    blanks();
    if (text.substr(p, 2) != U"--") return std::nullopt;
    p += 2;
    blanks();
    constexpr TextView words = U"end of [";
    // Anything but this exact wording gives nothing. For "-- end of [12]" starting at 0, `p` is 3
    // here and 11 after the words, and the result is the range 11 to 13, so the brackets and words
    // stay untouched.
    if (text.substr(p, words.size()) != words) return std::nullopt;
    p += words.size();
    const std::size_t digits = p;
    while (p < text.size() && text[p] >= U'0' && text[p] <= U'9') ++p;
    if (p == digits || p >= text.size() || text[p] != U']') return std::nullopt;
    return std::pair(digits, p);
}

bool digits_equal(TextView digits, std::int64_t value) {
    // Skips leading zeros but keeps the last digit, so "007" compares as "7" and "0" stays "0".
    // Comparing texts avoids overflow on a long run of digits.
    std::size_t k = 0;
    while (k + 1 < digits.size() && digits[k] == U'0') ++k;
    return text::to_utf8(digits.substr(k)) == std::to_string(value);
}

}  // namespace

std::vector<lua::Patch> _removal_patches(const lua::LuaDocument& document, const lua::LuaTable& table,
                                         const std::set<std::int64_t>& removed, std::string_view label) {
    // Nothing is patched unless the whole list passes. The check also makes the unchecked
    // `*entry.key.as_int64()` and `renumbered.at(key)` below valid.
    if (std::string refusal = _shape_refusal(table, label); !refusal.empty()) refuse<editor::EditorError>(refusal);
    std::map<std::int64_t, std::int64_t> renumbered;
    std::int64_t next = 1;
    // Survivors keep their order and close the gaps: with four entries and 2 removed, 1 stays 1, 3
    // becomes 2 and 4 becomes 3. Removed keys outside the list have no effect.
    for (std::int64_t key = 1; key <= static_cast<std::int64_t>(table.size()); ++key) {
        if (!removed.contains(key)) renumbered[key] = next++;
    }
    std::vector<lua::Patch> patches;
    for (const lua::TableEntry& entry : table) {
        const std::int64_t key = *entry.key.as_int64();
        if (removed.contains(key)) {
            const auto [start, end] = _entry_span(document, entry);
            // All patch positions, here and below, are offsets into the unpatched text, so the
            // patches belong together and must not be applied one after another with stale
            // offsets.
            patches.push_back(lua::Patch{start, end, Text()});
            continue;
        }
        const std::int64_t now = renumbered.at(key);
        // Implicit entries are numbered by their position and need no patch. Entries before the
        // first removed one keep their number and their text.
        if (entry.key_kind != lua::EntryKeyKind::bracket || now == key) continue;
        const Text digits = text::from_ascii(std::to_string(now));
        patches.push_back(lua::Patch{document.key_start(entry), document.key_end(entry), digits});
        // The end comment is looked for right after the separator, so an entry without one gets
        // only its key changed.
        if (!entry.has_separator) continue;
        const CompactText& text = document.text();
        if (auto comment = end_comment_digits(text, document.separator_end(entry))) {
            // Only a comment that carries the entry's old number is renumbered along with the key;
            // one with another number is left as written.
            if (digits_equal(text.substr(comment->first, comment->second - comment->first), key))
                patches.push_back(lua::Patch{comment->first, comment->second, digits});
        }
    }
    return patches;
}

}  // namespace detail
}  // namespace quorvane::crud
