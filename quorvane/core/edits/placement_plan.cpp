// The placement plan: every check, ID, name and text decision of one
// placement, made once per request and editor state; the analysis of a state
// that the plans share; and the two entry points, the preview and the
// placement, which both run the same plan.
#include <algorithm>
#include <atomic>
#include <exception>
#include <cstring>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace quorvane::placement {

namespace detail {

namespace {

using decimal::Decimal;
using editor::EditorError;

// Both counters are process-wide totals, read back through analyses_made and plans_built. Relaxed
// updates are enough because the numbers guard no other data; the analysed state itself is
// protected by its own mutex.
std::atomic<std::uint64_t> analyses_counter{0};
std::atomic<std::uint64_t> plans_counter{0};

// The nesting depth of a new group entry's container.
constexpr std::size_t CONTAINER_DEPTH = 6;

// The is_text test must come first: a numeric key such as [1] has no text to compare and simply
// counts as not being the side.
bool is_side_key(const lua::TableEntry& entry, std::string_view side) {
    return entry.key.is_text() && u8(entry.key.text) == side;
}

// The sizes are compared first so that memcmp stays inside both views. The match is by raw code
// points: two texts that look alike but are composed differently count as different.
bool same_text(TextView a, TextView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char32_t)) == 0;
}

// The country table with the integral `id` in a country array, or nullptr.
const lua::LuaTable* country_in(const lua::LuaTable& countries, std::int64_t country_id) {
    for (const lua::TableEntry& entry : countries) {
        const auto* country = entry.value->as<lua::LuaTable>();
        if (country == nullptr) continue;
        // An id that does not come out as a whole number leaves the optional empty, so that
        // country is passed over. If an id occurs twice, the first entry in table order is
        // returned.
        const std::optional<mpz_class> id = integral(country->value(U"id"));
        if (id && *id == country_id) return country;
    }
    return nullptr;
}

// The integral numbers of a coalitions list (a missing or non-table list
// counts as empty).
bool lists(const lua::Node* list, std::int64_t country_id) {
    const auto* table = list ? list->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return false;
    // Only the values are looked at, not their keys, so the list need not be dense. Entries that
    // are not whole numbers never match.
    return std::any_of(table->entries.begin(), table->entries.end(), [&](const lua::TableEntry& entry) {
        const std::optional<mpz_class> id = integral(entry.value);
        return id && *id == country_id;
    });
}

// ---------------------------------------------------------------------------
// Ground type rule

struct TypeChoice {
    bool unverified = false;
    // Stays empty for a type placed unverified with defaults; _unit_text then receives a null
    // pointer instead of values to copy.
    std::optional<catalog::MissionUnitType> observed;  // the values the unit texts copy
    catalog::Provenance provenance;
};

void check_literals(const catalog::ObservedValues& values) {
    // The result is dropped: the call matters only for a failure inside _scalar_literal, which
    // then surfaces before IDs, names or texts are worked out.
    for (const auto& value : values) _scalar_literal(value.second);
}

// Takes the defaults of a type that the open mission lacks but the harvest holds. With a complete
// harvest the type is accepted without allow_unverified_type and is not marked unverified. With an
// incomplete one the flag is required, the values are still copied, and the choice is marked
// unverified.
TypeChoice _harvested_defaults(const Request& req, const catalog::HarvestedUnitType& type, bool allow,
                              const SourceView& sources, std::vector<std::string>& sentences) {
    // Checked before the allow flag is looked at, so allow_unverified_type cannot get a carrier
    // past this refusal.
    if (req.category == "ship" && type.carrier)
        refuse<EditorError>("Carrier ship types need a warehouse entry, which this placement does not create");
    if (req.static_category)
        refuse<EditorError>("A static type observed in the harvested folders takes its category from them; do not "
                            "pass static_category");
    check_literals(type.observed);
    TypeChoice choice;
    choice.observed = catalog::MissionUnitType{type.type_name, type.category, type.group_count, type.unit_count,
                                               type.observed, type.carrier};
    choice.provenance = type.provenance();
    const std::string missions = std::to_string(type.mission_count);
    // In an incomplete harvest, an unread file could show the type under another category or as a
    // carrier. The caller therefore has to accept that doubt explicitly.
    if (!sources.harvest_complete) {
        if (!allow)
            refuse<EditorError>("The harvest is incomplete (" + sources.harvest_reason +
                                "), so this type's category and carrier status are not confirmed; pass "
                                "allow_unverified_type=True to place it unverified");
        sentences.push_back("unit type observed in " + missions + " harvested mission(s), but the harvest is incomplete (" +
                            sources.harvest_reason + "): field values copied from the harvest, placed unverified");
        choice.unverified = true;
        return choice;
    }
    sentences.push_back("unit type observed in " + missions +
                        " harvested mission(s): field values copied from the harvest, not checked in DCS");
    return choice;
}

// Chooses the source of a ground type's values in a fixed order: the open mission, then the
// harvest, then the caller's word with defaults. A later source is consulted only when the earlier
// ones do not know the type, and each fallback that is used adds sentences that end up in the
// plan's assumptions.
TypeChoice _observed_defaults(const Request& req, const catalog::MissionTypes& observation, bool allow,
                             const SourceView& sources, std::vector<std::string>& sentences) {
    const catalog::MissionUnitType* same = observation.unit_type(req.unit_type, req.category);
    const std::string type_quoted = quoted::quote_text(req.unit_type);
    if (same == nullptr) {
        // The second lookup ignores the category. A type the mission knows under a different
        // category is refused here, before the harvest is asked, so a harvest record cannot
        // overrule the open mission.
        if (const catalog::MissionUnitType* other = observation.unit_type(req.unit_type))
            refuse<EditorError>("Unit type " + type_quoted + " is observed as " + other->category + ", not " +
                                req.category);
        if (sources.harvest) {
            // The view's list is already narrowed to this type name by source_view, so only the
            // category is left to compare. The first record with the right category wins.
            for (const catalog::HarvestedUnitType& type : sources.harvested) {
                if (type.category == req.category) return _harvested_defaults(req, type, allow, sources, sentences);
            }
            // The set sorts the categories, so with several of them the message names the
            // alphabetically first one, whatever order the harvest lists them in.
            std::set<std::string> others;
            for (const catalog::HarvestedUnitType& type : sources.harvested) others.insert(type.category);
            if (!others.empty())
                refuse<EditorError>("Unit type " + type_quoted + " is observed as " + *others.begin() +
                                    " in the harvested folders, not " + req.category);
        }
    } else if (req.static_category) {
        refuse<EditorError>("A static type observed in this mission takes its category from the mission; do not pass "
                            "static_category");
    }
    // Reached with a null pointer only if there is no harvest or it holds no record of this type
    // name; the other harvest cases have returned or refused above.
    if (same == nullptr) {
        if (req.category == "static" && !req.static_category)
            refuse<EditorError>("Static type is not observed in this mission: its category and shape cannot be read "
                                "from the install, so it is refused unless static_category is given");
        try {
            // The name will be written into the mission on the caller's word alone, so it is
            // validated even when the allow flag is set. The catalog error is turned into an
            // EditorError, the kind describe_add_group reports as a refusal.
            catalog::validate_type_name(req.unit_type);
        } catch (const catalog::CatalogError& e) {
            refuse<EditorError>(e.what());
        }
        if (!allow)
            refuse<EditorError>("Unit type is not observed in this mission; pass allow_unverified_type=True to place "
                                "it unverified");
        sentences.emplace_back("unit type not observed in the open mission: placed unverified, ME defaults applied");
        if (sources.harvest && !sources.harvest_complete)
            sentences.push_back("harvest incomplete (" + sources.harvest_reason +
                                "): the type may be observed in a file that was not read");
        sentences.emplace_back(
            "unobserved type: aircraft or helicopter status is not checked; the caller must confirm the type is "
            "neither");
        if (req.category == "static")
            sentences.emplace_back(
                "static category supplied by the caller and not checked against the install; shape_name and rate "
                "omitted");
        if (req.category == "ship")
            sentences.emplace_back(
                "carrier status unknown for this unverified ship type; no warehouse entry is created");
        TypeChoice choice;
        choice.unverified = true;
        // No observed values are set along with this provenance, which tells the unit text to use
        // defaults rather than copied fields.
        choice.provenance = catalog::Provenance{catalog::ProvenanceKind::user_unverified, "", std::nullopt, {}};
        return choice;
    }
    if (req.category == "ship" && same->carrier)
        refuse<EditorError>("Carrier ship types need a warehouse entry, which this placement does not create");
    check_literals(same->observed);
    TypeChoice choice;
    choice.observed = *same;
    choice.provenance = same->provenance();
    return choice;
}

// ---------------------------------------------------------------------------
// Verification of the candidate

void check_parses(const Text& inserted, std::optional<lua::LuaFragment>& kept) {
    try {
        // The parsed fragment is left in the caller's optional, so the caller can inspect its
        // nodes without parsing the text a second time.
        kept.emplace(lua::parse_fragment(inserted));
    } catch (const lua::LuaError& e) {
        refuse<EditorError>(std::string("Placement produced invalid mission text: ") + e.what());
    }
}

// Reads the generated group text back and compares it with the plan, so a mistake in the text
// builders becomes a refusal before any patch reaches the editor. The group is parsed on its own
// because the handed text may wrap it in array, category and country tables.
void _check_candidate(const Plan& plan, const Text& group_entry, const Text& handed, const Census& census) {
    std::optional<lua::LuaFragment> group;
    check_parses(group_entry, group);
    // When the group is appended to an existing group array the two texts are the same and one
    // parse is enough. A wrapper such as { [1] = ... } is parsed as well, but only to prove that
    // it parses.
    if (!same_text(handed, group_entry)) {
        std::optional<lua::LuaFragment> wrapper;
        check_parses(handed, wrapper);
    }
    const auto* table = group->node().as<lua::LuaTable>();
    const std::optional<mpz_class> group_id = table ? integral(table->value(U"groupId")) : std::nullopt;
    const lua::Node* name = table ? table->value(U"name") : nullptr;
    const auto* name_text = name ? name->as<lua::LuaString>() : nullptr;
    // The groupId node must itself be a number, in addition to having the planned integral value.
    const bool number = table && table->value(U"groupId") && table->value(U"groupId")->is_number();
    if (!number || !group_id || *group_id != plan.group_id || name_text == nullptr ||
        name_text->value != TextView(plan.group_name))
        refuse<EditorError>("Verification failed: the inserted group is not where it was placed");
    // The census describes the mission before the insertion, so a mission flagged for duplicate
    // IDs is refused here even if the new IDs are free.
    if (census.duplicate_ids) refuse<EditorError>("Verification failed: group or unit IDs are not unique");
    std::vector<std::pair<std::optional<mpz_class>, std::optional<Text>>> units;
    if (const lua::LuaTable* unit_table = editor::_table(table, U"units")) {
        for (const lua::TableEntry& entry : *unit_table) {
            const auto* unit = entry.value->as<lua::LuaTable>();
            // A skipped entry makes the list shorter than the planned IDs, so the size comparison
            // below fails and the placement is refused.
            if (unit == nullptr) continue;
            const lua::Node* unit_name = unit->value(U"name");
            const auto* unit_name_text = unit_name ? unit_name->as<lua::LuaString>() : nullptr;
            units.emplace_back(integral(unit->value(U"unitId")),
                               unit_name_text ? std::optional<Text>(Text(unit_name_text->value)) : std::nullopt);
        }
    }
    // Units are compared by position: the first must carry the first planned ID and name, and so
    // on. The right IDs in another order are refused too.
    bool expected = units.size() == plan.unit_ids.size();
    for (std::size_t k = 0; expected && k < units.size(); ++k) {
        expected = units[k].first && *units[k].first == plan.unit_ids[k] && units[k].second &&
                   *units[k].second == plan.unit_names[k];
    }
    if (!expected) refuse<EditorError>("Verification failed: the inserted unit IDs are not the expected ones");
}

// The patches applied to the stretch of the mission text from the first
// patch's start to the last one's end: each replacement must stand at its
// start plus the running shift, and the new stretch must be as long as the
// old one plus the shift.
void _check_splice(const CompactText& mission_text, std::vector<lua::Patch> patches) {
    const lua::PatchedStretch stretch = lua::patched_stretch(mission_text, patches);
    // Sorting works on the function's own copy, so the plan keeps its patch order. The sort is
    // stable, so insertions at the same point keep their given order, which decides the order of
    // their texts.
    std::stable_sort(patches.begin(), patches.end(), [](const lua::Patch& a, const lua::Patch& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    const std::size_t old_size = stretch.end - stretch.start;
    const Text& new_text = stretch.middle;
    // Shift is how far the patches handled so far have moved the text behind them. Say the stretch
    // starts at 100, one patch inserts 30 characters at 100 and another replaces 120 to 121 with
    // 5. The first must stand at 0, the second at 20 + 30 = 50, and the final shift is 34.
    std::int64_t shift = 0;
    for (const lua::Patch& patch : patches) {
        const std::int64_t at = static_cast<std::int64_t>(patch.start - stretch.start) + shift;
        // The order of these tests matters: a negative position is ruled out before the cast to an
        // unsigned type, and the length is checked before substr reads that far.
        if (at < 0 || static_cast<std::size_t>(at) + patch.replacement.size() > new_text.size() ||
            !same_text(TextView(new_text).substr(static_cast<std::size_t>(at), patch.replacement.size()),
                       patch.replacement))
            refuse<EditorError>("Verification failed: the inserted group is not where it was placed");
        shift += static_cast<std::int64_t>(patch.replacement.size()) -
                 static_cast<std::int64_t>(patch.end - patch.start);
    }
    // The replacements alone could match while extra or lost text sits between them; the total
    // length catches that. In the example above, 21 old characters plus a shift of 34 must give
    // 55.
    if (static_cast<std::int64_t>(new_text.size()) != static_cast<std::int64_t>(old_size) + shift)
        refuse<EditorError>("Verification failed: the inserted group is not where it was placed");
}

// ---------------------------------------------------------------------------
// Building the plan

// Where the group text goes: the table it is appended to, the head of its
// entry and the text handed to the insertion.
struct Insertion {
    // Points into the document's own tree and owns nothing, so an Insertion is usable only while
    // that document stays as it is.
    const lua::LuaTable* table = nullptr;
    // Holds either an array index or a text key, depending on whether the new entry goes into a
    // sequence or a keyed table.
    EntryHead head;
    Text text;
};

// Works from membership through type, IDs, names and texts to the insertion point, and throws at
// the first refusal, so the order of the sections decides which message a caller sees. The caller
// must hold the state's mutex, as _plan does, because the state fills its analyses on demand here.
// The editor is only read.
Plan _build_plan(const editor::Editor& editor, State& state, const Request& req, bool allow,
                 const std::optional<std::string>& label, const SourceView& sources, std::uint64_t history_budget) {
    const lua::LuaDocument& document = *editor.document();
    const lua::LuaTable& root = document.root();
    const bool aircraft = req.category == "plane" || req.category == "helicopter";

    // Membership and countries.
    const lua::LuaTable* coalition = editor::_table(&root, U"coalition");
    if (coalition == nullptr) refuse<EditorError>("The mission has no coalition table");
    const lua::LuaTable* side = editor::_table(coalition, TextView(t(req.side)));
    // The side itself is never created, unlike the country and the category, which are added
    // further down when absent.
    if (side == nullptr) refuse<EditorError>("Coalition " + quoted::quote_text(t(req.side)) + " is not present in this mission");
    const lua::LuaTable* coalitions = editor::_table(&root, U"coalitions");
    const std::string id_text = std::to_string(req.country_id);
    // Without a coalitions table this check is passed over, which is enough for a country that
    // already stands under the side. Adding a new country is refused further down in that case.
    if (coalitions != nullptr && !lists(coalitions->value(TextView(t(req.side))), req.country_id))
        refuse<EditorError>("Country " + id_text + " is not listed for coalition " + quoted::quote_text(t(req.side)) +
                            " in the mission coalitions table");
    // A country may belong to one side only. This loop looks at the countries present under other
    // sides, the next one at the membership lists, so a country merely assigned to another side,
    // without any groups there, is refused as well.
    for (const lua::TableEntry& entry : *coalition) {
        const lua::LuaTable* countries = editor::_table(entry.value, U"country");
        if (countries != nullptr && country_in(*countries, req.country_id) && !is_side_key(entry, req.side))
            refuse<EditorError>("Country " + id_text + " is already used by another coalition; placement refused");
    }
    if (coalitions != nullptr) {
        for (const lua::TableEntry& entry : *coalitions) {
            if (lists(entry.value, req.country_id) && !is_side_key(entry, req.side))
                refuse<EditorError>("Country " + id_text + " is already used by another coalition; placement refused");
        }
    }
    // The value is fetched before it is cast, so that an entry of the wrong kind is told apart
    // from an absent one. Absent means a new array can be written; the wrong kind is refused.
    const lua::Node* country_value = side->value(U"country");
    const auto* countries = country_value ? country_value->as<lua::LuaTable>() : nullptr;
    if (country_value != nullptr && countries == nullptr)
        refuse<EditorError>("The coalition country entry is not a table; placement refused");
    // A new country is appended at size + 1, which is free only in a dense array: with keys 1, 2
    // and 4 the size is 3 and the new entry would take the used key 4.
    if (countries != nullptr && !lua::is_sequence(*countries))
        refuse<EditorError>("The country array is not dense 1..n; placement refused");
    const lua::LuaTable* country = countries ? country_in(*countries, req.country_id) : nullptr;
    if (country == nullptr && coalitions == nullptr)
        refuse<EditorError>("The mission has no coalitions table, so country " + id_text + " cannot be added");
    // The country's entry for the category must be a table holding a
    // `group` table (or hold neither): refused here, before the type, names
    // and IDs are worked out, as a fault of the country.
    const Text category = t(req.category);
    // These two pointers later select the insertion point: both set means append to the group
    // array, only holder set means add a group table, and neither means add the whole category.
    const lua::LuaTable* holder = nullptr;
    const lua::LuaTable* groups = nullptr;
    if (country != nullptr) {
        const lua::Node* holder_value = country->value(TextView(category));
        if (holder_value != nullptr && !holder_value->is_table())
            refuse<EditorError>("The coalition country entry holds a " + req.category +
                                " value that is not a table; placement refused");
        holder = holder_value ? holder_value->as<lua::LuaTable>() : nullptr;
        const lua::Node* groups_value = holder ? holder->value(U"group") : nullptr;
        if (groups_value != nullptr && !groups_value->is_table())
            refuse<EditorError>("The coalition country entry holds a " + req.category +
                                " group value that is not a table; placement refused");
        groups = groups_value ? groups_value->as<lua::LuaTable>() : nullptr;
    }

    // The type.
    std::vector<std::string> sentences;
    // For aircraft only the provenance is filled in; the values that the texts copy come from air
    // instead.
    TypeChoice ground;
    std::optional<AirSource> air;
    std::optional<std::vector<aircraft_ids::Callname>> callnames;
    if (aircraft) {
        auto [type, source] = _air_source(editor, state, req, sentences, allow, sources);
        ground.provenance = type->provenance();
        air = std::move(source);
        // An empty optional means there are no western callnames to work with; it also suppresses
        // the callsign assumption further down.
        callnames = _western_callnames(editor, req, sources, country);
    } else {
        ground = _observed_defaults(req, state.observation(editor), allow, sources, sentences);
    }

    // IDs and names.
    Plan plan;
    plan.req = req;
    plan.unverified = ground.unverified;
    plan.type_provenance = ground.provenance;
    const Census& census = state.census(editor);
    const NewIds ids = plan_ids(census, req.count);
    plan.group_id = ids.group_id;
    plan.unit_ids = ids.unit_ids;
    // An ID that no group or unit holds can still be named by a reference with a reported issue.
    // Reusing it would silently attach that old reference to the new group. Group and unit targets
    // share one set here, so a target of 12 blocks both a group ID 12 and a unit ID 12.
    const std::set<std::int64_t>& targets = state.diagnostic_targets(editor);
    const auto taken_by = [&](const auto& set, std::int64_t id) { return set.contains(id); };
    bool diagnosed = taken_by(targets, plan.group_id);
    for (const std::int64_t id : plan.unit_ids) diagnosed = diagnosed || taken_by(targets, id);
    if (diagnosed)
        refuse<EditorError>("An existing reference names an ID that the new group or unit would take; placement "
                            "refused");
    // Unlike the targets above, these sets keep groups and units apart: an entry 12 among the
    // groups blocks only a group ID 12. They hold big integers, hence the conversion through text.
    const KeyIdSets& key_sets = state.key_sets(editor);
    bool keyed = key_sets.groups.contains(mpz_class(std::to_string(plan.group_id)));
    for (const std::int64_t id : plan.unit_ids) keyed = keyed || key_sets.units.contains(mpz_class(std::to_string(id)));
    if (keyed)
        refuse<EditorError>("A mission reference names a group or unit ID that the new placement would take; "
                            "placement refused");
    const name_refs::NameReferenceIndex& index = state.reference_index(editor);
    // A candidate name must be checked against more than the names in use: the callback also
    // rejects one that the reference index reports as blocked. The last argument says whether the
    // index left anything unscanned.
    NewNames names = choose_names(
        req.name, req.category, req.count, census.names,
        [&](const Text& name) { return index.scan(name).blocked(); }, !index.unscanned().empty());
    plan.group_name = std::move(names.group_name);
    plan.unit_names = std::move(names.unit_names);

    // A new country.
    std::optional<Text> new_country_name;
    if (country == nullptr) {
        // Only the install catalog supplies the name, so without a catalog, or with one that lacks
        // this ID, a new country cannot be written.
        if (!sources.country_name)
            refuse<EditorError>("Country " + id_text +
                                " is not in the mission and its name is not in the install catalog");
        new_country_name = sources.country_name;
        // Goes through every side, the requested one included, because the ID checks above say
        // nothing about a different country that carries the same name.
        for (const lua::TableEntry& entry : *coalition) {
            const lua::LuaTable* side_countries = editor::_table(entry.value, U"country");
            if (side_countries == nullptr) continue;
            for (const lua::TableEntry& other : *side_countries) {
                const auto* other_table = other.value->as<lua::LuaTable>();
                const lua::Node* name = other_table ? other_table->value(U"name") : nullptr;
                const auto* name_text = name ? name->as<lua::LuaString>() : nullptr;
                if (name_text != nullptr && name_text->value == TextView(*new_country_name))
                    refuse<EditorError>("The catalog name of this country is already used by another country in the "
                                        "mission; placement refused");
            }
        }
    }

    // Aircraft identities.
    std::vector<aircraft_ids::AircraftIdentity> identities;
    if (aircraft) {
        identities = _air_identities(editor, req, sources, country, callnames);
        _air_assumptions(req, sentences);
        if (callnames) {
            std::string joined;
            for (const aircraft_ids::Callname& callname : *callnames)
                joined += (joined.empty() ? "" : ", ") + u8(callname.name);
            sentences.push_back("western callsign: the callname is one of those ME already gave this type in this "
                                "country (" + joined +
                                "); ME picks the first free one of its complete list, which no install file holds, "
                                "and may pick another");
        }
    }

    // The texts. A number too long for a number literal cannot be written:
    // the inserted text would not parse.
    std::vector<Text> unit_texts;
    Text group;
    try {
        for (std::int64_t k = 0; k < req.count; ++k) {
            // The first unit stands exactly on the requested point, and each further one moves one
            // spacing down in x and up in y. With a spacing of s, the third unit (k = 2) stands at
            // x - 2s, y + 2s.
            const Decimal offset = decimal::whole(UNIT_SPACING * k);
            const Decimal x = req.x - offset;
            const Decimal y = req.y + offset;
            const std::size_t i = static_cast<std::size_t>(k);
            if (aircraft) {
                unit_texts.push_back(
                    _air_unit_text(req, *air, identities[i], plan.unit_ids[i], plan.unit_names[i], x, y, sentences));
            } else {
                unit_texts.push_back(_unit_text(req, ground.observed ? &*ground.observed : nullptr, plan.unit_ids[i],
                                               plan.unit_names[i], x, y, sentences));
            }
            plan.positions.emplace_back(x, y);
        }
        // The group is given the requested point itself, which is also the first unit's position.
        group = aircraft ? _air_group_text(req, *air, plan.group_id, plan.group_name, unit_texts, req.x, req.y,
                                          sentences)
                         : _group_text(req, plan.group_id, plan.group_name, unit_texts, req.x, req.y);
    } catch (const EditorError&) {
        // A refusal raised while the texts are built keeps its own message; only a ValueError gets
        // the prefix about invalid mission text.
        throw;
    } catch (const ValueError& e) {
        refuse<EditorError>(std::string("Placement produced invalid mission text: ") + e.what());
    }

    // Where it goes.
    Insertion insertion;
    // The wrappers are built from the inside out, so each insertion case below can take exactly
    // the layers that the mission lacks.
    const Text group_array = U"{ [1] = " + group + U" }";
    const Text category_table = U"{ group = " + group_array + U" }";
    if (country != nullptr) {
        if (holder != nullptr) {
            if (groups != nullptr) {
                // Density is needed for the same reason as in the country array: the new index is
                // size + 1, so three groups with keys 1 to 3 give the new one the key 4.
                if (!lua::is_sequence(*groups))
                    refuse<EditorError>("The group array is not dense 1..n; placement refused");
                insertion = {groups, static_cast<std::int64_t>(groups->size() + 1), group};
            } else {
                // The category table exists but has no group table, so the array goes in under the
                // key "group" and created_category stays false.
                insertion = {holder, std::string("group"), group_array};
            }
        } else {
            insertion = {country, req.category, category_table};
            plan.created_category = true;
        }
    } else {
        Fields country_text;
        // The name can be dereferenced here because a null country has either set it above or been
        // refused.
        country_text.add("id", number_text(req.country_id)).add("name", lua::lua_quote(*new_country_name));
        country_text.add(req.category, category_table);
        if (countries != nullptr) {
            insertion = {countries, static_cast<std::int64_t>(countries->size() + 1), country_text.text()};
        } else {
            // The side has no country array at all, so the new country is written as the first
            // entry of a new one.
            insertion = {side, std::string("country"), U"{ [1] = " + country_text.text() + U" }"};
        }
        plan.created_country = true;
        // A new country brings its category table with it, so both flags are set even though only
        // one entry is inserted.
        plan.created_category = true;
    }
    plan.patches = _append_patches(*editor.document(), *insertion.table, insertion.text, insertion.head);

    // The candidate, verified: the inserted texts, and the patched stretch
    // of the mission text (the rest of the new text is the current one, so
    // the whole new text is never built while planning).
    _check_candidate(plan, group, insertion.text, census);
    _check_splice(editor.text(), plan.patches);

    // The label and the budgets.
    if (label && !label->empty()) {
        // An absent or empty label falls back to the default text, but one made only of blanks is
        // refused. The default needs the chosen group name: category static and name Depot give
        // "Place static group Depot".
        if (unicode::is_blank(t(*label))) refuse<EditorError>("A history label is required");
        plan.label = *label;
    } else {
        plan.label = "Place " + req.category + " group " + u8(plan.group_name);
    }
    std::uint64_t inserted_bytes = 0;
    std::size_t growth = 0;
    std::size_t braces = 0;
    bool encodable = state.text_encoding(editor).encodable;
    for (const lua::Patch& patch : plan.patches) {
        // Only what is inserted is counted; text that a patch replaces is not subtracted. The byte
        // total can therefore be a little too high, but never too low.
        const text::Utf8Size inserted = text::utf8_size(patch.replacement);
        inserted_bytes += inserted.bytes;
        encodable = encodable && inserted.encodable;
        // Characters are counted instead of parser nodes, which is coarse but needs no second
        // count: 2000 inserted characters are charged as 2000 nodes against the limit.
        growth += patch.replacement.size();
        // The number of opening braces in a patch is an upper bound for its nesting. For { {}, {}
        // } it gives 3 although the depth is 2, and braces inside quoted names count too, so the
        // check can refuse early but not late.
        braces = std::max<std::size_t>(
            braces, static_cast<std::size_t>(std::count(patch.replacement.begin(), patch.replacement.end(), U'{')));
    }
    if (!encodable) refuse<EditorError>("mission: text contains invalid surrogate characters");
    if (state.text_encoding(editor).bytes + inserted_bytes > archive::DEFAULT_LIMITS.max_mission_bytes)
        refuse<EditorError>("mission: text exceeds the member size limit");
    if (document.node_count() + growth > lua::MAX_NODES)
        refuse<EditorError>("Placement would exceed the mission parser node limit; placement refused");
    if (CONTAINER_DEPTH + braces > lua::MAX_DEPTH)
        refuse<EditorError>("Placement would exceed the mission parser nesting limit; placement refused");
    // The estimate takes the label along with the patches, so the label has to be settled before
    // this check.
    if (editor.estimate_patch_step_size(plan.patches, plan.label) > history_budget)
        refuse<EditorError>("Operation exceeds the 64 MiB undo budget");

    // Assumptions, provenance, identities.
    if (!aircraft) sentences.emplace_back("route point altitude written as 0 (terrain not read)");
    // The text builders run once per unit and may add the same sentence each time. The first
    // occurrence is kept, in its original order; the move comes after the search because it
    // empties the sentence.
    for (std::string& sentence : sentences) {
        if (std::find(plan.assumptions.begin(), plan.assumptions.end(), sentence) == plan.assumptions.end())
            plan.assumptions.push_back(std::move(sentence));
    }
    if (req.category == "static")
        plan.assumptions.emplace_back("static hidden defaults to false (ME panel default not verified)");
    for (const aircraft_ids::AircraftIdentity& identity : identities) {
        plan.onboard_nums.push_back(identity.onboard_num);
        // A callsign is either a number, written out in decimal, or a western one, of which only
        // the name is reported.
        if (const auto* number = std::get_if<mpz_class>(&identity.callsign)) {
            plan.callsigns.push_back(t(number->get_str(10)));
        } else {
            plan.callsigns.push_back(std::get<aircraft_ids::WesternCallsign>(identity.callsign).name);
        }
    }
    return plan;
}

}  // namespace

// ---------------------------------------------------------------------------
// The catalog views

std::string _incomplete_reason(const catalog::TypeCatalog& harvest) {
    // Builds one line from limits, unreadable folders and failures, in that order, joined by
    // semicolons. Two unreadable folders and no other cause give "2 unreadable folder(s)".
    std::vector<std::string> parts;
    if (!harvest.limits_hit.empty()) {
        std::string names;
        for (const catalog::HarvestBound bound : harvest.limits_hit)
            names += (names.empty() ? "" : ", ") + std::string(catalog::to_text(bound));
        parts.push_back("limit reached: " + names);
    }
    if (harvest.unreadable_directories > 0)
        parts.push_back(std::to_string(harvest.unreadable_directories) + " unreadable folder(s)");
    for (const auto& [failure, count] : harvest.failures)
        parts.push_back(std::to_string(count) + " file(s) not used (" + std::string(catalog::to_text(failure)) + ")");
    // The result is placed inside parentheses in messages, so there has to be some wording even
    // when the harvest gives no specific cause.
    if (parts.empty()) return "not all files were read";
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

// Reduces both catalogs to the facts this one request depends on. The memo in _plan compares this
// view rather than the catalogs, so a reloaded catalog with the same facts still finds the
// remembered plan, while a changed fact forces a new one.
SourceView source_view(const Request& req, const catalog::InstallCatalog* catalog,
                       const catalog::TypeCatalog* harvest) {
    SourceView view;
    if (catalog != nullptr) {
        view.catalog = true;
        if (const catalog::CountryRecord* record = catalog->country(req.country_id)) view.country_name = record->name;
    }
    if (harvest != nullptr) {
        view.harvest = true;
        for (const catalog::HarvestedUnitType& type : harvest->types) {
            if (type.type_name == req.unit_type) view.harvested.push_back(type);
        }
        view.harvest_complete = harvest->complete();
        // The reason stays empty for a complete harvest; the messages that quote it are produced
        // only for an incomplete one.
        if (!view.harvest_complete) view.harvest_reason = _incomplete_reason(*harvest);
    }
    return view;
}

// ---------------------------------------------------------------------------
// The analysis of one state

namespace {

// Fills a slot once and returns the stored value from then on. If make throws, for instance on a
// stop request, the slot stays empty and the counter unchanged, so the next call starts again.
// There is no locking here: callers hold the state's mutex.
template <class T, class Make>
const T& kept(std::optional<T>& slot, Make&& make) {
    if (!slot) {
        slot.emplace(make());
        analyses_counter.fetch_add(1, std::memory_order_relaxed);
    }
    return *slot;
}

}  // namespace

// Once a slot is filled the editor argument is no longer looked at, here and in the accessors
// below. A State therefore fits only the editor state it was filled from, which is why add_group
// drops it after a commit.
const Census& State::census(const editor::Editor& editor) {
    return kept(census_, [&] { return detail::_census(editor.document()->root()); });
}

const catalog::MissionTypes& State::observation(const editor::Editor& editor) {
    return kept(observation_, [&] { return catalog::mission_types(editor); });
}

const KeyIdSets& State::key_sets(const editor::Editor& editor) {
    return kept(key_sets_, [&] { return _key_id_sets(editor.document()->root()); });
}

const std::set<std::int64_t>& State::diagnostic_targets(const editor::Editor& editor) {
    return kept(targets_, [&] {
        std::set<std::int64_t> targets;
        for (const references::ReferenceIssue& issue : references::inspect_references(editor)) {
            // Issues without a target, or whose target is not an integer, cannot collide with a
            // new ID and are left out.
            if (!issue.target) continue;
            if (const auto* id = std::get_if<std::int64_t>(&*issue.target)) targets.insert(*id);
        }
        return targets;
    });
}

const name_refs::NameReferenceIndex& State::reference_index(const editor::Editor& editor) {
    if (!index_) {
        index_.emplace(name_refs::build_reference_index(editor));
        analyses_counter.fetch_add(1, std::memory_order_relaxed);
    }
    return *index_;
}

text::Utf8Size State::text_encoding(const editor::Editor& editor) {
    if (!encoding_) {
        // Each stretch of the text checks the stop request at its end as a
        // stretch of the other loops' items does.
        constexpr std::size_t STRETCH = std::size_t{1} << 16;
        // The callback runs per stretch of 65536 characters and ticks a full CHECK_EVERY at once,
        // so a long text can be interrupted. An interruption leaves encoding_ unset. This slot is
        // not included in the analyses counter.
        encoding_ = editor.text().utf8_size(0, CompactText::npos, STRETCH,
                                            [] { stopping::tick(stopping::CHECK_EVERY); });
    }
    return *encoding_;
}

std::shared_ptr<State> _state_for(const editor::Editor& editor) {
    // The editor stores the analysis as an untyped pointer, so the cast back is valid only as long
    // as nothing but a State is put in the placement slot. The shared pointer keeps the state
    // alive for its user even if the editor drops it meanwhile.
    return std::static_pointer_cast<State>(editor.analysis(
        editor::Editor::AnalysisSlot::placement, [] { return std::static_pointer_cast<void>(std::make_shared<State>()); }));
}

std::uint64_t analyses_made() { return analyses_counter.load(std::memory_order_relaxed); }
std::uint64_t plans_built() { return plans_counter.load(std::memory_order_relaxed); }

// Shared by the preview and the placement, so a preview followed by a placement with the same
// arguments and unchanged text reuses one plan. The plan is returned by value, which lets callers
// move fields out of it without touching the remembered one.
Plan _plan(const editor::Editor& editor, TextRef expected_text, const PlacementArgs& args,
           std::uint64_t history_budget) {
    // Comes before everything else, so arguments prepared against an older text are refused
    // without any analysis being started.
    if (!expected_text.matches(editor.text()))
        refuse<EditorError>("Stale plan: the mission text changed since the placement was prepared");
    const Request req = _normalize(args);
    const bool allow = args.allow_unverified_type;
    const SourceView sources = source_view(req, args.catalog, args.type_catalog);
    const std::shared_ptr<State> state = _state_for(editor);
    // Held across lookup, build and store: two threads asking for the same plan on one state build
    // it once, and the second gets the remembered copy.
    std::lock_guard lock(state->mutex);
    // Only the latest plan is remembered, and everything that can change the outcome must match,
    // the budget and label included. An input added to _build_plan has to be added here and to
    // Memo as well.
    if (state->last && state->last->req == req && state->last->allow == allow && state->last->label == args.label &&
        state->last->sources == sources && state->last->history_budget == history_budget)
        return state->last->plan;
    Plan built = _build_plan(editor, *state, req, allow, args.label, sources, history_budget);
    plans_counter.fetch_add(1, std::memory_order_relaxed);
    // Reached only after a successful build. A refusal throws earlier, so it is not remembered and
    // the earlier memo stays in place.
    state->last = Memo{req, allow, args.label, sources, history_budget, built};
    return built;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The entry points

namespace {

// The fields a placement and its preview both report, moved out of the plan.
template <class Out>
void report_plan(detail::Plan& plan, Out& out) {
    // The request fields are copied, while most of the plan's own are moved, so the plan should
    // not be read for them afterwards. Positions, label and patches are left alone, and
    // describe_add_group still takes the first two after this call.
    out.side = plan.req.side;
    out.country_id = plan.req.country_id;
    out.category = plan.req.category;
    out.unit_type = plan.req.unit_type;
    out.group_id = plan.group_id;
    out.group_name = std::move(plan.group_name);
    out.unit_ids = std::move(plan.unit_ids);
    out.unit_names = std::move(plan.unit_names);
    out.created_country = plan.created_country;
    out.created_category = plan.created_category;
    out.unverified_type = plan.unverified;
    out.assumptions = std::move(plan.assumptions);
    out.type_provenance = std::move(plan.type_provenance);
    out.onboard_nums = std::move(plan.onboard_nums);
    out.callsigns = std::move(plan.callsigns);
}

}  // namespace

PlacedGroup add_group(editor::Editor& editor, TextRef expected_text, const PlacementArgs& args) {
    detail::Plan plan = detail::_plan(editor, expected_text, args);
    // A placement always inserts text, so its commit records a step or
    // refuses; a commit that recorded nothing placed no group.
    if (!editor.commit_patches(plan.patches, plan.label))
        refuse<editor::EditorError>("Placement recorded no history step; placement refused");
    // The commit has changed the text, so the census, the indexes and the remembered plan describe
    // a mission that no longer exists. A refusal above leaves by exception and keeps the analysis,
    // which still fits the unchanged text.
    editor.drop_analysis();
    PlacedGroup placed;
    report_plan(plan, placed);
    return placed;
}

// Fills the analysis slots ahead of time so that the first preview or placement finds them ready.
// The mutex is held throughout, so a plan requested meanwhile on the same state waits for this to
// finish.
void prepare_placement(const editor::Editor& editor, std::stop_token stop) {
    // Tested before the state is fetched, so a request that is already cancelled creates nothing.
    if (stop.stop_requested()) return;
    const std::shared_ptr<detail::State> state = detail::_state_for(editor);
    std::lock_guard lock(state->mutex);
    // Each analysis is a part of its own. One that finished before a stop remains in the state for
    // later use, and one cut short leaves its slot empty to be computed on demand.
    stopping::make_parts(stop, [&](const auto& attempt) {
        attempt([&] { (void)state->observation(editor); });
        attempt([&] { (void)state->census(editor); });
        attempt([&] { (void)state->diagnostic_targets(editor); });
        attempt([&] { (void)state->key_sets(editor); });
        attempt([&] { (void)state->reference_index(editor); });
        attempt([&] { (void)state->text_encoding(editor); });
    });
}

// Runs the same plan as add_group, with the same default budget, but commits nothing.
PlacementPreview describe_add_group(const editor::Editor& editor, TextRef expected_text, const PlacementArgs& args) {
    PlacementPreview preview;
    detail::Plan plan;
    try {
        plan = detail::_plan(editor, expected_text, args);
    } catch (const editor::EditorError& e) {
        preview.refusal = e.what();
        return preview;
    }
    report_plan(plan, preview);
    preview.positions = std::move(plan.positions);
    preview.history_label = std::move(plan.label);
    return preview;
}

}  // namespace quorvane::placement
