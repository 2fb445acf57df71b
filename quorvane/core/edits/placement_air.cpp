// Aircraft placements: the observed aircraft a new group copies its payload
// and radio values from, the country's callnames and the new units'
// identities, the aircraft texts and the sentences that say where the new
// entries may differ from what ME writes.
#include <algorithm>
#include <map>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace quorvane::placement::detail {

namespace {

using decimal::Decimal;
using editor::EditorError;

// The group keys an aircraft group copies from its source, in this order.
constexpr std::array<std::u32string_view, 4> AIR_GROUP_FIELDS = {U"task", U"frequency", U"modulation",
                                                                 U"communication"};

// The copy-source notes: key and sentence (written after "copy source: ").
// A source's notes are written in code-point order of their keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SOURCE_NOTES = {{
    {"DTC data",
     "the observed group carries DTC data, which is not copied (ME writes DTC through its descriptor hook, "
     "me_managerDTC.lua:2401)"},
    {"datalink data",
     "the observed unit carries datalinks, which are not copied; ME sets default datalinks when the mission "
     "loads (me_mission.lua:2153-2166, me_datalinks.lua:110-131)"},
    {"parking fields",
     "the observed unit starts on a parking spot; its parking fields are not copied (ME clears them on copy, "
     "me_copy_paste.lua:332-335)"},
    {"takeoff, landing or parking start",
     "the observed group does not start in the air; only its payload, task and radio values are copied, and "
     "the new group starts in the air"},
    {"airfield, helipad or carrier reference",
     "the observed group starts at an airfield, helipad or carrier; that reference is not copied"},
    {"route actions on the first point",
     "the observed first route point has actions (for example the automatic actions of its task); the new "
     "point gets an empty action list, so the AI may not engage until actions are added in ME"},
}};

// The sentence of a copy-source note.
std::string_view source_note(std::string_view key) {
    for (const auto& [note, sentence] : SOURCE_NOTES) {
        if (note == key) return sentence;
    }
    // A note inserted in _air_candidate under a key that SOURCE_NOTES lacks ends here, and only
    // when its candidate is chosen. Add the key and its sentence together.
    throw TypeError("unknown copy-source note");
}

// Missing or nil.
bool absent(const lua::Node* node) { return node == nullptr || node->is_nil(); }

// The node's source when it is one literal.
std::optional<Text> literal_of(const lua::Node* node, const lua::LuaDocument& document) {
    // Works on the source text, not the parsed value, so a copied number or string keeps its exact
    // spelling. An expression such as a sum gives nothing.
    const Text source = document.source(node);
    if (!is_single_literal(source)) return std::nullopt;
    return Text(source);
}

// True for the empty ComboTask: a table with `id` "ComboTask" whose
// `params.tasks` is an empty table.
bool is_empty_combo(const lua::Node* task) {
    if (editor::string_value(task, U"id") != Text(U"ComboTask")) return false;
    const lua::LuaTable* tasks = editor::_table(editor::_table(task, U"params"), U"tasks");
    // A missing `tasks` table counts as not empty, so such a task is noted as route actions by the
    // caller.
    return tasks != nullptr && tasks->empty();
}

// One candidate: its notes, and its source or the reason it cannot be used.
struct Candidate {
    // A set, so several parking keys on one unit still give one note. A candidate with no notes is
    // preferred over one that has them.
    std::set<std::string> notes;
    // Exactly one of `source` and `reason` is filled: each early return in _air_candidate sets the
    // reason and leaves this empty.
    std::optional<AirSource> source;
    std::string reason;
};

// Reads one observed unit and its group in two stages. Things that are merely not copied add a
// note and leave the unit usable. A payload or group value that cannot be copied as text sets
// `reason` and returns without a source.
Candidate _air_candidate(const catalog::MissionGroupRef& ref, const lua::LuaTable& unit,
                         const lua::LuaDocument& document) {
    Candidate out;
    const lua::LuaTable& group = *ref.group;
    if (!absent(group.value(U"DTC"))) out.notes.insert("DTC data");
    if (!absent(unit.value(U"datalinks"))) out.notes.insert("datalink data");
    for (const char32_t* key : {U"parking", U"parking_id", U"parking_landing", U"parking_landing_id"}) {
        if (!absent(unit.value(key))) out.notes.insert("parking fields");
    }
    AirSource source;
    // The empty ComboTask is the default and is dropped only when the observed point has no task.
    // A first point with real actions therefore still gives the new point an empty action list.
    source.route_task = Text(COMBO_TASK);
    const lua::LuaTable* points = editor::_table(editor::_table(&group, U"route"), U"points");
    const lua::TableEntry* first = points ? points->get(1) : nullptr;
    const auto* point = first ? first->value->as<lua::LuaTable>() : nullptr;
    // Without a readable first point nothing shows that the group starts in the air, so it is
    // noted like a ground start. The default route task stays in place.
    if (point == nullptr) {
        out.notes.insert("takeoff, landing or parking start");
    } else {
        const lua::Node* type = point->value(U"type");
        const auto* type_text = type ? type->as<lua::LuaString>() : nullptr;
        // Any type other than the exact text "Turning Point" counts as a start that is not in the
        // air, and so does a type that is missing or not a string.
        if (type_text == nullptr || type_text->value != U"Turning Point")
            out.notes.insert("takeoff, landing or parking start");
        for (const char32_t* key : {U"airdromeId", U"helipadId", U"grassAirfieldId", U"linkUnit"}) {
            if (!absent(point->value(key))) out.notes.insert("airfield, helipad or carrier reference");
        }
        const lua::Node* task = point->value(U"task");
        if (absent(task)) {
            // With no task on the observed point, _air_group_text writes no `task` key on the new
            // point either.
            source.route_task.reset();
        } else if (!is_empty_combo(task)) {
            out.notes.insert("route actions on the first point");
        }
    }

    const lua::LuaTable* payload = editor::_table(&unit, U"payload");
    if (payload == nullptr) {
        out.reason = "no payload table";
        return out;
    }
    // Each key is paired with the field it fills, so one loop applies the same two checks to all
    // three. Only a missing or nil value fails the first check; a literal 0 is copied like any
    // other amount.
    for (auto [key, slot] : {std::pair{U"fuel", &source.fuel}, std::pair{U"chaff", &source.chaff},
                             std::pair{U"flare", &source.flare}}) {
        const lua::Node* value = payload->value(key);
        if (absent(value)) {
            out.reason = "payload without fuel, chaff or flare";
            return out;
        }
        std::optional<Text> literal = literal_of(value, document);
        if (!literal) {
            out.reason = "payload value that is not one literal";
            return out;
        }
        *slot = std::move(*literal);
    }
    for (const std::u32string_view key : AIR_GROUP_FIELDS) {
        const lua::Node* value = group.value(key);
        // Group values are optional, unlike the payload: a missing one is skipped here and
        // _air_group_text reports it later. One that is present but not a literal rejects the
        // whole candidate.
        if (absent(value)) continue;
        std::optional<Text> literal = literal_of(value, document);
        if (!literal) {
            out.reason = "group value that is not one literal";
            return out;
        }
        source.group_fields.emplace_back(u8(key), std::move(*literal));
    }
    // A livery that is not one literal does not reject the unit. The field stays empty and
    // _air_unit_text then writes no livery.
    if (const lua::Node* livery = unit.value(U"livery_id"); !absent(livery))
        source.livery = literal_of(livery, document);
    // Kept for _air_unit_text, which copies the livery only into the same country.
    source.country_id = ref.country_id;
    out.source = std::move(source);
    return out;
}

}  // namespace

// Finds the type among the observed ones, then walks the mission for a unit to copy. The first
// unit without notes wins at once; failing that, the first usable unit with notes is taken. For
// example, with A carrying datalinks, B without payload and C without notes, A is held, B gives a
// reason and C replaces A. Without C, A is used, its note becomes a sentence and B's reason is
// dropped.
std::pair<const catalog::MissionUnitType*, AirSource> _air_source(const editor::Editor& editor, State& state,
                                                                  const Request& req,
                                                                  std::vector<std::string>& sentences, bool allow,
                                                                  const SourceView& sources) {
    if (allow)
        refuse<EditorError>("allow_unverified_type does not apply to aircraft: the unit type must be observed in "
                            "this mission");
    const catalog::MissionTypes& observation = state.observation(editor);
    const catalog::MissionUnitType* same = observation.unit_type(req.unit_type, req.category);
    if (same == nullptr) {
        // The lookup with the category failed, so a second one without it tells a type asked for
        // under the wrong category from a type not observed at all. The refusals below rely on
        // this order.
        if (const catalog::MissionUnitType* other = observation.unit_type(req.unit_type))
            refuse<EditorError>("Unit type " + quoted::quote_text(req.unit_type) + " is observed as " +
                                other->category + ", not " + req.category);
        const bool harvested =
            std::any_of(sources.harvested.begin(), sources.harvested.end(),
                        [&](const catalog::HarvestedUnitType& type) { return type.category == req.category; });
        if (harvested)
            refuse<EditorError>("Aircraft type is observed only in harvested folders; aircraft are copied from the "
                                "open mission, which holds the payload data a harvest does not keep; placement "
                                "refused");
        refuse<EditorError>("Aircraft type is not observed in this mission; aircraft are placed only from an "
                            "observed unit of the same type, placement refused");
    }

    const lua::LuaTable& root = editor.document()->root();
    std::optional<Candidate> chosen;
    std::set<std::string> reasons;
    // Returning false from the callback ends the walk; returning true goes on to the next group.
    catalog::walk_mission(root, [&](const catalog::MissionGroupRef& ref) {
        if (ref.category != req.category) return true;
        const lua::LuaTable* units = editor::_table(ref.group, U"units");
        if (units == nullptr) return true;
        // Goes through every entry of the units table whatever its key, and skips values that are
        // not tables.
        for (const lua::TableEntry& entry : *units) {
            const auto* unit = entry.value->as<lua::LuaTable>();
            if (unit == nullptr) continue;
            const lua::Node* type = unit->value(U"type");
            const auto* type_text = type ? type->as<lua::LuaString>() : nullptr;
            if (type_text == nullptr || type_text->value != TextView(req.unit_type)) continue;
            Candidate candidate = _air_candidate(ref, *unit, *editor.document());
            if (!candidate.source) {
                reasons.insert(candidate.reason);
                // Only this unit is ruled out. A later unit of the same group may still be usable,
                // and the reason is kept in case none is.
                continue;
            }
            // Nothing later can be better than a source without notes, so it replaces a held one
            // that has notes and the walk stops.
            if (candidate.notes.empty()) {
                chosen = std::move(candidate);
                return false;
            }
            // Keeps the first usable unit with notes, so the choice depends only on the order of
            // the walk.
            if (!chosen) chosen = std::move(candidate);
        }
        return true;
    });
    if (!chosen) {
        std::string joined;
        // The set has merged equal reasons and sorted them, so the message does not depend on how
        // many units failed or in which order: five units without a payload give "no payload
        // table" once.
        for (const std::string& reason : reasons) joined += (joined.empty() ? "" : ", ") + reason;
        // No reason was recorded, which means the walk met no unit table of this type in a group
        // of this category.
        if (joined.empty()) joined = "no copyable group or unit";
        refuse<EditorError>("The observed " + u8(req.unit_type) + " units carry data this placement does not copy (" +
                            joined + "); placement refused");
    }
    for (const std::string& note : chosen->notes) sentences.push_back("copy source: " + std::string(source_note(note)));
    // `chosen` holds a source here, because candidates without one were skipped in the walk. The
    // returned type pointer comes from the observation obtained through `state`, so it must not be
    // used after that observation is gone.
    return {same, std::move(*chosen->source)};
}

namespace {

// The country's name: the mission's for a held country (absent when it is
// no string), else the catalog's.
std::optional<Text> _air_country_name(const Request& req, const SourceView& sources, const lua::LuaTable* country) {
    if (country != nullptr) return editor::string_value(country, U"name");
    if (!sources.country_name)
        refuse<EditorError>("Country " + std::to_string(req.country_id) +
                            " is not in the mission and its name is not in the install catalog");
    return sources.country_name;
}

}  // namespace

// The result has two meanings for _air_identities: no value is an eastern country, which needs no
// callnames, and a list is a western one and is never empty. A western country with nothing
// observed is refused instead of returning an empty list.
std::optional<std::vector<aircraft_ids::Callname>> _western_callnames(const editor::Editor& editor,
                                                                     const Request& req, const SourceView& sources,
                                                                     const lua::LuaTable* country) {
    const std::optional<Text> name = _air_country_name(req, sources, country);
    // A held country whose name is not a string does not count as eastern, so it follows the
    // western path and needs observed callnames.
    if (name && aircraft_ids::is_eastern(*name)) return std::nullopt;
    std::vector<aircraft_ids::Callname> callnames;
    // Callnames can be observed only in a country the mission holds. For a new western country the
    // list stays empty and the placement is refused below, even when the catalog names the
    // country.
    if (country != nullptr)
        callnames = aircraft_ids::observed_callnames(editor, aircraft_ids::CountryRef{req.side, req.country_id, {}},
                                                     req.unit_type);
    if (callnames.empty())
        refuse<EditorError>("Western aircraft callsigns need an aircraft of this type in this country whose callsign "
                            "ME wrote (its callname list is not in the install); place one in ME first; placement "
                            "refused");
    return callnames;
}

std::vector<aircraft_ids::AircraftIdentity> _air_identities(
    const editor::Editor& editor, const Request& req, const SourceView& sources, const lua::LuaTable* country,
    const std::optional<std::vector<aircraft_ids::Callname>>& callnames) {
    aircraft_ids::CountryRef ref{req.side, req.country_id, {}};
    // The name is passed only for a country the mission lacks, where it comes from the catalog. A
    // held country is passed by side and ID alone.
    if (country == nullptr) ref.name = _air_country_name(req, sources, country);
    // Asks for the identities of all `req.count` units in one call. `callnames` is handed on as
    // _western_callnames returned it, so an eastern country must arrive here without a value, not
    // with an empty list.
    return aircraft_ids::allocate_aircraft_identities(editor, ref, req.category, req.count, std::nullopt, callnames);
}

// Builds the Lua table text of one unit, with its fields in the order they are added. Skill,
// altitude, altitude type and speed are dereferenced without a check, so the request must already
// have them filled.
Text _air_unit_text(const Request& req, const AirSource& source, const aircraft_ids::AircraftIdentity& identity,
                   std::int64_t unit_id, const Text& unit_name, const decimal::Decimal& x, const decimal::Decimal& y,
                   std::vector<std::string>& sentences) {
    Fields unit;
    unit.add("unitId", number_text(unit_id)).add("name", lua::lua_quote(unit_name));
    unit.add("type", lua::lua_quote(req.unit_type)).add("skill", lua::lua_quote(*req.skill));
    unit.add("x", number_text(x)).add("y", number_text(y)).add("heading", number_text(req.heading));
    unit.add("alt", number_text(*req.altitude)).add("alt_type", lua::lua_quote(t(*req.alt_type)));
    // psi is the heading with its sign turned: a heading of 1.5 is written with psi -1.5. Both
    // come from `req.heading`, so change them together.
    unit.add("speed", number_text(*req.speed)).add("psi", number_text(Decimal() - req.heading));
    for (const auto& [key, value] : identity.lua_fields()) unit.add(key, value);
    Fields payload;
    // These three are already Lua source text taken from the observed unit. They go in as they
    // are; quoting or formatting them again would change the value.
    payload.add("fuel", source.fuel).add("chaff", source.chaff).add("flare", source.flare);
    payload.add("gun", U"100").add("pylons", U"{}");
    unit.add("payload", payload.text());
    // The country IDs must match as well: a livery observed in country 2 is not written for a unit
    // placed in country 5. The sentence in the other branch is appended on every call, thus once
    // for each unit built that way.
    if (source.livery && source.country_id == req.country_id) {
        unit.add("livery_id", *source.livery);
    } else {
        sentences.emplace_back(
            "livery_id not written: the observed unit is in another country or has no livery, and ME sets the "
            "country default livery (me_payload.lua:377-391)");
    }
    return unit.text();
}

// Builds the group's Lua table text around the finished unit texts. The group and its only route
// point get the same `x` and `y`, and the point takes altitude, altitude type and speed from the
// same request fields as _air_unit_text, so units and route start out in agreement.
Text _air_group_text(const Request& req, const AirSource& source, std::int64_t group_id, const Text& group_name,
                    const std::vector<Text>& units, const decimal::Decimal& x, const decimal::Decimal& y,
                    std::vector<std::string>& sentences) {
    Fields group;
    group.add("groupId", number_text(group_id)).add("name", lua::lua_quote(group_name)).add("start_time", U"0");
    // Copied as raw Lua source, in the order of AIR_GROUP_FIELDS, because _air_candidate collected
    // them in that order.
    for (const auto& [key, value] : source.group_fields) group.add(key, value);
    group.add("hidden", U"false").add("uncontrolled", U"false");
    group.add("x", number_text(x)).add("y", number_text(y)).add("units", array_text(units));
    Fields point;
    point.add("alt", number_text(*req.altitude)).add("alt_type", lua::lua_quote(t(*req.alt_type)));
    point.add("speed", number_text(*req.speed)).add("speed_locked", U"true").add("ETA", U"0");
    point.add("ETA_locked", U"true").add("type", U"\"Turning Point\"").add("action", U"\"Turning Point\"");
    point.add("x", number_text(x)).add("y", number_text(y)).add("formation_template", U"\"\"");
    if (source.route_task) point.add("task", *source.route_task);
    // The route holds a single point, so `points` is an array of one.
    group.add("route", Fields().add("points", array_text({point.text()})).text());

    // Reports each key the source lacked. A source with only task and frequency gives two
    // sentences, for modulation and communication. The stored keys are UTF-8, so the key is
    // converted before it is compared.
    for (const std::u32string_view key : AIR_GROUP_FIELDS) {
        const bool has = std::any_of(source.group_fields.begin(), source.group_fields.end(),
                                     [&](const auto& field) { return field.first == u8(key); });
        if (!has)
            sentences.push_back("group " + u8(key) +
                                " is not observed on the observed group of this type: not written");
    }
    // Exactly one kind of sentence appears for the task: the loop above reports it as not written,
    // or this one reports it as copied.
    const bool task_copied = std::any_of(source.group_fields.begin(), source.group_fields.end(),
                                         [](const auto& field) { return field.first == "task"; });
    if (task_copied)
        sentences.emplace_back(
            "group task copied from the observed group of this type; ME uses the type default task "
            "(me_mission.lua:810), which is not read");
    return group.text();
}

// Appends the sentences that hold for every aircraft placement, then one for the altitude type. It
// reads nothing but `req`, so what depends on the copied source is reported by _air_source,
// _air_unit_text and _air_group_text instead.
void _air_assumptions(const Request& req, std::vector<std::string>& sentences) {
    // The size must follow the list. With a larger size than there are sentences, the remaining
    // entries would be empty views and the loop below would append empty sentences; with a smaller
    // one the code does not compile.
    static const std::array<std::string_view, 10> FIXED = {
        "air start: the route point altitude is written as given; ME raises it to the terrain height when that is "
        "higher (me_mission.lua:6284-6288), and terrain is not read",
        "unit psi = -heading, as ME writes it when the unit is rotated (me_map_window.lua:3688-3689); insert_unit "
        "writes no psi (me_mission.lua:5866-5880), and unload writes the stored psi (me_mission.lua:4109)",
        "unit speed, altitude and altitude type follow the route point when the mission is saved "
        "(setUnitStartParameters, me_mission.lua:3927-3945, called at :4090); psi is set there only for a second "
        "point or a From Ground Area start, which this module does not write",
        "payload pylons are empty and gun is 100, as insert_unit writes them (me_mission.lua:5944-5950); fuel, "
        "chaff and flare are copied from one observed unit of the type, which may be user-set rather than the "
        "database value (me_mission.lua:5944-5951)",
        "AddPropAircraft not written: ME fills the type defaults when a mission loads (me_mission.lua:1955-1970)",
        "hardpoint_racks, civil_plane, ropeLength and unit Radio not written: insert_unit sets none of them "
        "(me_mission.lua:5866-5975), and Radio is written only for Player and Client (me_mission.lua:4132-4135)",
        "datalinks and DTC not written: insert_unit writes none (me_mission.lua:5866-5975); a source with them is "
        "used only when no other observed unit of the type can be.  ME sets default datalinks when a mission loads "
        "(me_mission.lua:2153-2166, me_datalinks.lua:110-131, :223-271) and when the unit is shown "
        "(me_map_window.lua:2940-2941, me_datalinks.lua:96-109); the new unit's defaults are not verified",
        "route actions: only the empty ComboTask of the observed first point is written; ME adds automatic actions "
        "by group task (me_route.lua:2261-2300, me_action_db.lua:4440-4470) and EPLRS by database flag "
        "(me_action_db.lua:3166-3180), which this module does not reproduce",
        "callsign and onboard number from aircraft_ids (me_aircraft.lua:523-567, :1648-1686)",
        "speed: ME limits the route speed per type (getSpeedLimit, me_route.lua:1807-1843), which is not read; a "
        "plane's lower limit (its landing speed, or 250 km/h without one) is not checked, and the upper check is a "
        "sanity bound",
    };
    for (const std::string_view sentence : FIXED) sentences.emplace_back(sentence);
    // Everything but "RADIO" takes the BARO sentence, a missing altitude type included, so the
    // type must have been checked before this call.
    if (req.alt_type == "RADIO") {
        sentences.emplace_back(
            "RADIO altitude: 0 to 1200 m above ground (me_route.lua:913-914, :1851); the saved unit altitude equals "
            "the route point altitude (setUnitStartParameters, me_mission.lua:4090); no terrain height is added");
    } else {
        sentences.emplace_back(
            "BARO altitude: the ceiling is 10000 m, ME's value for a type with no MaxHeight (me_route.lua:1853-1855, "
            ":2433-2442); the type's own MaxHeight is not read, so a type with a higher ceiling is refused here and a "
            "type with a lower one is not checked; the floor is the terrain height (me_route.lua:1857), which is not "
            "read");
    }
}

}  // namespace quorvane::placement::detail
