// The trigger reference index: every argument of the trigger rules and goals
// that refers to something, typed by its field's namespace, with what could
// not be typed counted and located.
#include <algorithm>
#include <set>
#include <utility>

#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

namespace quorvane::triggers {

std::string_view section_text(Section section) { return section == Section::goals ? "goals" : "trigrules"; }

std::string_view origin_text(Origin origin) { return origin == Origin::extra ? "extra" : "schema"; }

bool _indexable(Namespace ns, const Value& value) {
    if (!is_scalar(value)) return false;
    const Text* text = std::get_if<Text>(&value);
    // Numbers and booleans are accepted whatever they hold, 0 and false included; only texts can
    // fail here.
    return !text || !text->empty() || ns == NS_FLAG;
}

std::vector<UnmodeledSite> ReferenceIndex::unmodeled() const {
    std::vector<UnmodeledSite> out;
    out.reserve(unmodeled_raw.size());
    // The names bind by position, so their order has to match the emplace_back in Walk::one_call.
    for (const auto& [section, item, slot, position, predicate, key, value_class] : unmodeled_raw) {
        out.push_back(UnmodeledSite{Location{section, item, slot, position, predicate, key}, value_class});
    }
    return out;
}

// Returns copies in the order the walk recorded them, found by a scan over all references.
std::vector<Reference> ReferenceIndex::by_namespace(Namespace ns) const {
    std::vector<Reference> out;
    for (const Reference& reference : references) {
        if (reference.namespace_ == ns) out.push_back(reference);
    }
    return out;
}

std::vector<Reference> ReferenceIndex::by_namespace(std::string_view ns_text) const {
    const std::optional<Namespace> ns = namespace_from_text(ns_text);
    // An unknown namespace name gives the same empty list as a namespace without references.
    return ns ? by_namespace(*ns) : std::vector<Reference>{};
}

namespace {

bool is_indexed(Namespace ns) {
    return std::find(INDEXED_NAMESPACES.begin(), INDEXED_NAMESPACES.end(), ns) != INDEXED_NAMESPACES.end();
}

// Before version 19 the script of a DO SCRIPT action is a dictionary key
// whose text is the script.
constexpr std::int64_t DO_SCRIPT_INLINE_VERSION = 19;

// Element "1" of a stored pair, or nullptr.
const Value* group_element(const ParamValue& param) {
    // Items exist only when the value was read as a table of pairs, so a value of another type
    // gives nullptr. The pointer refers into `param` and is valid only as long as that is.
    for (const PairItem& item : param.items) {
        if (item.index == U"1") return &item.value;
    }
    return nullptr;
}

// Fills an index it does not own. Pass the lists to calls() first and then call finish() once: the
// names of unmodelled predicates are gathered in a set until then, which leaves them sorted and
// without duplicates.
class Walk {
public:
    Walk(std::optional<std::int64_t> version, ReferenceIndex& index) : version_(version), index_(index) {}

    void calls(Section section, std::int64_t item, const std::optional<Calls>& list) {
        if (!list) return;
        for (const PredicateCall& call : *list) one_call(section, item, call);
    }

    void finish() { index_.unmodeled_predicates.assign(names_.begin(), names_.end()); }

private:
    void one_call(Section section, std::int64_t item, const PredicateCall& call) {
        // Calls without a readable predicate have an empty name, which would be of no use in the
        // list of names.
        if (!call.known && !call.name.empty()) names_.insert(call.name);
        const auto at = [&](TextView key) {
            return Location{section, item, call.slot, call.position, call.name, Text(key)};
        };
        for (const ParamValue& param : call.params) {
            if (param.kind == Kind::extra) {
                // Keys the simulator's editor reads on any action; never
                // unmodelled, also on a call outside SCHEMA.
                if (param.namespace_ == NS_AI_GROUP) {
                    if (const Value* group = group_element(param)) {
                        // The location names the parameter's own key, such as `ai_task`, whereas a
                        // pair from the schema is located under "1" below.
                        record(NS_AI_GROUP, *group, at(param.key), false, Origin::extra);
                    }
                } else if (param.namespace_ == NS_RES) {
                    record(NS_RES, param.value, at(param.key), false, Origin::extra);
                }
                // Extra keys of other namespaces are dropped here without being counted as
                // unmodelled.
                continue;
            }
            if (!call.known) {
                // The counter and the raw list grow together, by one per parameter and not per
                // call: an unknown call with three such parameters adds three sites, one with none
                // adds only its name.
                ++index_.unmodeled_sites;
                index_.unmodeled_raw.emplace_back(section, item, call.slot, call.position, call.name, param.key,
                                                  param.value_class);
                continue;
            }
            if (param.kind == K_OPAQUE) continue;
            if (param.kind == K_PAIR) {
                // The task key (element "2") names no mission object of its own.
                if (const Value* group = group_element(param)) {
                    record(NS_AI_GROUP, *group, at(U"1"), false, Origin::schema);
                }
                continue;
            }
            Namespace ns = param.namespace_;
            // Worked out before `ns` may be changed to NS_DICT below, so an old script reference
            // keeps its script mark.
            const bool script = ns == NS_DICT_SCRIPT || ns == NS_SCRIPT;
            if (param.kind == K_SCRIPT && call.name == U"a_do_script" && param.key == U"text" &&
                (!version_ || *version_ < DO_SCRIPT_INLINE_VERSION)) {
                ns = NS_DICT;
            }
            record(ns, param.value, at(param.key), script, Origin::schema);
        }
    }

    void record(Namespace ns, const Value& value, Location location, bool script, Origin origin) {
        if (!is_indexed(ns) || !_indexable(ns, value)) return;
        index_.references.push_back(Reference{ns, value, std::move(location), script, origin});
    }

    std::optional<std::int64_t> version_;
    ReferenceIndex& index_;
    std::set<Text> names_;
};

}  // namespace

ReferenceIndex trigger_references(const MissionView& view, const TriggerSet* triggers, const GoalSet* goals) {
    // These own the sets built here when the caller passes none. They are declared at function
    // level because `triggers` and `goals` point into them until the walk ends.
    std::optional<TriggerSet> own_triggers;
    std::optional<GoalSet> own_goals;
    if (!triggers) triggers = &own_triggers.emplace(describe_triggers(view));
    if (!goals) goals = &own_goals.emplace(describe_goals(view));

    ReferenceIndex index;
    // The version comes from the trigger set and serves the goals too. With a set passed by the
    // caller it is that set's version that counts, not the view's.
    Walk walk(triggers->version, index);
    for (const TriggerItem& item : triggers->items) {
        walk.calls(Section::trigrules, item.index, item.rules);
        walk.calls(Section::trigrules, item.index, item.actions);
    }
    for (const GoalItem& goal : goals->items) walk.calls(Section::goals, goal.index, goal.rules);
    walk.finish();
    return index;
}

}  // namespace quorvane::triggers
