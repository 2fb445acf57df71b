// The read-only half of the deletions: the typed ID walk, the compiled
// trigger strings, the `warehouses` member, the name check with localized
// names resolved, and the text surgery that removes entries from a dense
// list and renumbers the rest.
#include <algorithm>
#include <atomic>
#include <tuple>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::crud {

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

std::atomic<std::uint64_t> warehouse_parses{0};
std::atomic<std::uint64_t> walks{0};

template <std::size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

constexpr std::array<std::string_view, 16> OTHER_ID_KEYS = {
    "id",         "airdromeid", "airportid", "zoneid",     "templateid",  "callsignid",
    "heliportcallsignid",       "grassairfieldcallsignid", "pictureid",   "drawid",
    "resourceid", "highlightid", "indicatorid", "maxdictid", "liveryid", "runwayid"};
constexpr std::array<std::string_view, 2> TRIGGER_ROOTS = {"trigrules", "goals"};
constexpr std::array<std::string_view, 4> TASK_KEYS = {"tasks", "task", "action", "actions"};
constexpr std::array<std::string_view, 4> LINK_KEYS = {"linkunit", "helipadid", "grassairfieldid", "linkparent"};
constexpr std::array<std::string_view, 2> EMBARK_LISTS = {"groupsforembarking", "groupsonboard"};
constexpr std::array<std::string_view, 2> ZONE_KEYS = {"zone", "zoneid"};

bool contains(std::string_view key, std::string_view part) { return key.find(part) != std::string_view::npos; }
bool ends_with(std::string_view key, std::string_view tail) { return key.ends_with(tail); }

bool string_is(const lua::Node* node, TextView text) {
    const auto* s = node != nullptr ? node->as<lua::LuaString>() : nullptr;
    return s != nullptr && s->value == text;
}

// The location of a group or unit ID field by the precedence of contexts.
Location location_of(const Ctx& ctx, std::string_view key) {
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
struct Classified {
    Verdict verdict = Verdict::none;
    IdNamespace id_namespace = IdNamespace::group;
    Location location = Location::other;
};

Classified classify(const Ctx& ctx, bool supplier, bool rule, std::string_view key, const lua::KeyRef& raw,
                    std::string_view parent) {
    const bool integer_key = raw.is_integer();
    auto ref = [](IdNamespace ns, Location loc) { return Classified{Verdict::reference, ns, loc}; };
    if (ctx.wh_units && integer_key) return ref(IdNamespace::unit, Location::warehouse);
    if (supplier && key == "id") return ref(IdNamespace::unit, Location::warehouse);
    if (ctx.dist && integer_key) return ref(IdNamespace::group, Location::embarking);
    if (one_of(parent, EMBARK_LISTS) && integer_key) return ref(IdNamespace::group, Location::embarking);
    if (ctx.trigger) {
        if (key == "group" || key == "object") return ref(IdNamespace::group, Location::trigger_rule);
        if (key == "unit" || key == "zoneunit") return ref(IdNamespace::unit, Location::trigger_rule);
        if (key == "cargo" && rule) return ref(IdNamespace::unit, Location::trigger_rule);
        if (key == "zone") return ref(IdNamespace::zone, Location::trigger_rule);
        if ((parent == "setaitask" || parent == "aitask") && integer_key && raw.number == 1)
            return ref(IdNamespace::group, Location::trigger_rule);
    }
    if (ctx.task && key == "zoneid") return ref(IdNamespace::zone, Location::task);
    if (ctx.task && key == "selectedtransport") return ref(IdNamespace::unit, Location::task);
    if (parent == "linkchildrentzone" && integer_key) return ref(IdNamespace::zone, Location::zone_link);
    if (key == "linkdyntempl" || key == "linkparent" || contains(key, "groupid"))
        return ref(IdNamespace::group, location_of(ctx, key));
    if (contains(key, "unitid") || key == "linkunit" || key == "helipadid" || key == "grassairfieldid")
        return ref(IdNamespace::unit, location_of(ctx, key));
    return {};
}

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
    Ctx child;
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
    child.wh_units = ctx.wh_root && key == "warehouses";
    return child;
}

}  // namespace

std::optional<std::int64_t> _identifier(const lua::Node* node) {
    const auto* number = node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    if (number == nullptr) return std::nullopt;
    auto value = number->as_int64();
    if (!value || *value < 1 || *value > editor::MAX_ID) return std::nullopt;
    return value;
}

std::int64_t _walk_references(const lua::LuaTable& root, const Targets& targets, const NodeSet& skip,
                              const NodeSet& declared, Counts& counts, bool warehouse) {
    struct Frame {
        const lua::LuaTable* table;
        std::string parent;
        Ctx ctx;
    };
    walks.fetch_add(1, std::memory_order_relaxed);
    std::int64_t unknown = 0;
    Ctx root_ctx;
    root_ctx.warehouse = warehouse;
    root_ctx.wh_root = warehouse;
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, std::string(), root_ctx});
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        const lua::LuaTable& table = *frame.table;
        const Ctx& ctx = frame.ctx;
        const bool supplier = ctx.warehouse && string_is(table.value(U"type"), U"warehouses") && table.contains(U"Id");
        const bool rule = table.contains(U"predicate");
        for (const lua::TableEntry& entry : table) {
            if (declared.contains(entry.value) || skip.contains(entry.value)) continue;
            std::string key = editor::key_letters(entry.key);
            if (const auto* child = entry.value->as<lua::LuaTable>()) {
                if (entry.key.is_integer()) {
                    auto id = entry.key.as_int64();
                    if (id && targets.unit.contains(*id)) {
                        if (ctx.dist_root) {
                            ++counts[{IdNamespace::unit, Location::embarking}];
                        } else if (ctx.wh_units) {
                            ++counts[{IdNamespace::unit, Location::warehouse}];
                        }
                    }
                }
                Ctx entered = enter(ctx, table, key);
                stack.push_back(Frame{child, std::move(key), entered});
                continue;
            }
            if (ctx.eplrs && key == "groupid") continue;
            const auto id = _identifier(entry.value);
            if (!id) continue;
            const Classified c = classify(ctx, supplier, rule, key, entry.key, frame.parent);
            if (c.verdict == Verdict::reference) {
                if (targets_of(targets, c.id_namespace).contains(*id)) ++counts[{c.id_namespace, c.location}];
                continue;
            }
            if (!entry.key.is_text()) continue;
            if (one_of(key, ZONE_KEYS) && targets.zone.contains(*id)) ++counts[{IdNamespace::zone, Location::unclassified}];
            if ((ends_with(key, "id") || ends_with(key, "ids")) && !one_of(key, OTHER_ID_KEYS) &&
                !contains(key, "callsign")) {
                ++unknown;
                if (targets.any(*id)) ++counts[{IdNamespace::unclassified, Location::unclassified}];
            }
        }
    }
    return unknown;
}

NodeSet _declared_nodes(const editor::Editor& editor) {
    NodeSet out;
    for (const editor::GroupInfo& group : editor.groups()) {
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
    if (targets.empty()) return;
    std::vector<triggers::CompiledReference> own;
    if (uncovered == nullptr) {
        own = uncovered_references(editor);
        uncovered = &own;
    }
    for (const triggers::CompiledReference& reference : *uncovered) {
        const auto* integer = std::get_if<triggers::Integer>(&reference.value);
        if (integer == nullptr) continue;
        const double value = integer->value;
        if (!(value >= 1 && value <= static_cast<double>(editor::MAX_ID))) continue;
        const auto id = static_cast<std::int64_t>(value);
        if (reference.namespace_ == triggers::NS_UNKNOWN) {
            if (targets.any(id)) ++counts[{IdNamespace::unclassified, Location::compiled_unknown}];
            continue;
        }
        IdNamespace ns;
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

const NodeSet& Shared::declared() {
    if (!declared_) declared_ = _declared_nodes(editor_);
    return *declared_;
}

const name_refs::NameReferenceIndex& Shared::index(bool zones) {
    std::optional<name_refs::NameReferenceIndex>& slot = zones ? zone_index_ : index_;
    if (!slot) slot.emplace(zones ? name_refs::build_zone_reference_index(editor_) : name_refs::build_reference_index(editor_));
    return *slot;
}

const std::vector<triggers::CompiledReference>& Shared::uncovered() {
    if (!uncovered_) uncovered_ = uncovered_references(editor_);
    return *uncovered_;
}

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

IdCheck _id_references(const editor::Editor& editor, const Targets& targets, const NodeSet& skip,
                       const NodeSet* declared, const WarehouseState* warehouse_state,
                       const std::vector<triggers::CompiledReference>* uncovered) {
    IdCheck out;
    Counts counts;
    NodeSet own_declared;
    if (declared == nullptr) {
        own_declared = _declared_nodes(editor);
        declared = &own_declared;
    }
    const lua::LuaTable& root = editor.document()->root();
    out.unknown_fields = _walk_references(root, targets, skip, *declared, counts);
    _compiled_references(editor, targets, counts, uncovered);
    if (_unchecked_trigger_code(root)) out.refusals.emplace_back(UNCHECKED_TRIGGER_CODE);
    const WarehouseState& warehouses = warehouse_state != nullptr ? *warehouse_state : _warehouse_root(editor);
    if (!warehouses.second.empty()) out.refusals.push_back(warehouses.second);
    if (warehouses.first) {
        static const NodeSet no_declarations;
        out.unknown_fields +=
            _walk_references(warehouses.first->root(), targets, skip, no_declarations, counts, true);
    }
    for (const auto& [key, count] : counts) {
        if (count > 0) out.references.push_back(ReferenceCount{key.first, key.second, count});
    }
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
            if (const auto* s = entry.value->as<lua::LuaString>()) out[Text(entry.key.text)].insert(Text(s->value));
        }
    }
    return out;
}

NameHits _name_hits(const editor::Editor& editor, const std::set<Text>& names,
                    const name_refs::NameReferenceIndex& index) {
    using Site = std::tuple<Text, name_refs::ReferenceKind, name_refs::ReferenceStrength, std::vector<std::string>>;
    std::map<Site, std::uint64_t> sites;
    std::set<Text> unscanned;
    std::optional<std::map<Text, std::set<Text>>> dictionary;
    NameHits out;
    for (const Text& name : names) {
        std::vector<Text> candidates{name};
        if (name.starts_with(DICT_PREFIX)) {
            if (!dictionary) dictionary = _dictionary_values(editor);
            auto it = dictionary->find(name);
            if (it == dictionary->end() || it->second.empty()) {
                ++out.unresolved;
            } else {
                candidates.insert(candidates.end(), it->second.begin(), it->second.end());
            }
        }
        for (const Text& candidate : candidates) {
            if (candidate.empty()) continue;
            const name_refs::NameReferenceScan scan = index.scan(candidate);
            unscanned.insert(scan.unscanned.begin(), scan.unscanned.end());
            for (const name_refs::NameReference& reference : scan.references) {
                std::uint64_t& count =
                    sites[Site{reference.member, reference.kind, reference.strength, reference.path}];
                count = std::max(count, reference.count);
            }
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
    if (table.empty()) return head + " is empty";
    const bool all_bracket = std::all_of(table.entries.begin(), table.entries.end(), [](const lua::TableEntry& e) {
        return e.key_kind == lua::EntryKeyKind::bracket;
    });
    const bool all_implicit = std::all_of(table.entries.begin(), table.entries.end(), [](const lua::TableEntry& e) {
        return e.key_kind == lua::EntryKeyKind::implicit;
    });
    if (!all_bracket && !all_implicit) return head + " mixes key styles; its numbering cannot be preserved";
    const auto n = static_cast<std::int64_t>(table.size());
    std::set<std::int64_t> keys;
    for (const lua::TableEntry& entry : table) {
        auto key = entry.key.is_integer() ? entry.key.as_int64() : std::nullopt;
        if (!key || *key < 1 || *key > n || !keys.insert(*key).second)
            return head + " keys are not a dense sequence 1..n";
    }
    return std::string();
}

std::pair<std::size_t, std::size_t> _entry_span(const CompactText& text, const lua::TableEntry& entry) {
    const std::size_t start = entry.start;
    const std::size_t end = entry.has_separator ? entry.separator_end : entry.end;
    std::size_t line_start = start;
    while (line_start > 0 && (text[line_start - 1] == U' ' || text[line_start - 1] == U'\t')) --line_start;
    if (line_start == 0 || text[line_start - 1] == U'\n') {
        std::size_t p = end;
        while (p < text.size() && (text[p] == U' ' || text[p] == U'\t')) ++p;
        if (text.substr(p, 2) == U"--" && text.substr(p + 2, 1) != U"[") {
            while (p < text.size() && text[p] != U'\n' && text[p] != U'\r') ++p;
        }
        if (p == text.size()) return {line_start, p};
        if (text[p] == U'\n') return {line_start, p + 1};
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
    if (text.substr(p, words.size()) != words) return std::nullopt;
    p += words.size();
    const std::size_t digits = p;
    while (p < text.size() && text[p] >= U'0' && text[p] <= U'9') ++p;
    if (p == digits || p >= text.size() || text[p] != U']') return std::nullopt;
    return std::pair(digits, p);
}

bool digits_equal(TextView digits, std::int64_t value) {
    std::size_t k = 0;
    while (k + 1 < digits.size() && digits[k] == U'0') ++k;
    return text::to_utf8(digits.substr(k)) == std::to_string(value);
}

}  // namespace

std::vector<lua::Patch> _removal_patches(const CompactText& text, const lua::LuaTable& table,
                                         const std::set<std::int64_t>& removed, std::string_view label) {
    if (std::string refusal = _shape_refusal(table, label); !refusal.empty()) refuse<editor::EditorError>(refusal);
    std::map<std::int64_t, std::int64_t> renumbered;
    std::int64_t next = 1;
    for (std::int64_t key = 1; key <= static_cast<std::int64_t>(table.size()); ++key) {
        if (!removed.contains(key)) renumbered[key] = next++;
    }
    std::vector<lua::Patch> patches;
    for (const lua::TableEntry& entry : table) {
        const std::int64_t key = *entry.key.as_int64();
        if (removed.contains(key)) {
            const auto [start, end] = _entry_span(text, entry);
            patches.push_back(lua::Patch{start, end, Text()});
            continue;
        }
        const std::int64_t now = renumbered.at(key);
        if (entry.key_kind != lua::EntryKeyKind::bracket || now == key) continue;
        const Text digits = text::from_ascii(std::to_string(now));
        patches.push_back(lua::Patch{entry.key_node->start, entry.key_node->end, digits});
        if (!entry.has_separator) continue;
        if (auto comment = end_comment_digits(text, entry.separator_end)) {
            if (digits_equal(text.substr(comment->first, comment->second - comment->first), key))
                patches.push_back(lua::Patch{comment->first, comment->second, digits});
        }
    }
    return patches;
}

}  // namespace detail
}  // namespace quorvane::crud
