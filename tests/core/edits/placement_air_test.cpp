// Aircraft placements: the copy source and its sentences, the country's
// callnames and the new units' callsigns and onboard numbers, the aircraft
// texts and the fixed sentences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "support/fixtures.hpp"
#include "support/placement_checks.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_air_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement;
using quorvane_test::make_editor;
using quorvane_test::placement_refusal;
using quorvane_test::T;
using quorvane_test::U8;

// USA (2): F-16s parked and in the air, A-10s parked only, MiG-29s that
// cannot be copied; Russia (0): one Su-27 with callsign 101.
const char* MISSION = R"~(mission = {
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["id"] = 2,
                    ["name"] = "USA",
                    ["plane"] = {
                        ["group"] = {
                            [1] = { ["groupId"] = 1, ["name"] = "Park", ["task"] = "CAP", ["frequency"] = 251, ["modulation"] = 0, ["communication"] = true,
                                ["route"] = { ["points"] = { [1] = { ["type"] = "TakeOffParking", ["action"] = "From Parking Area", ["airdromeId"] = 12, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                                ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Park-1", ["type"] = "F-16C_50", ["parking"] = "5", ["parking_id"] = "A1", ["payload"] = { ["fuel"] = 3249, ["chaff"] = 60, ["flare"] = 60, ["pylons"] = {} }, ["livery_id"] = "usaf", ["callsign"] = { [1] = 1, [2] = 1, [3] = 1, ["name"] = "Enfield11" }, ["onboard_num"] = "010" } } },
                            [2] = { ["groupId"] = 2, ["name"] = "Air", ["task"] = "CAP", ["frequency"] = 251, ["modulation"] = 0,
                                ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["alt"] = 2000, ["x"] = 0, ["y"] = 0, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                                ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "Air-1", ["type"] = "F-16C_50", ["payload"] = { ["fuel"] = 3000, ["chaff"] = 30, ["flare"] = 30 }, ["livery_id"] = "usaf2", ["callsign"] = { [1] = 2, [2] = 1, [3] = 1, ["name"] = "Springfield11" }, ["onboard_num"] = "011" } } },
                            [3] = { ["groupId"] = 3, ["name"] = "Hog", ["DTC"] = {},
                                ["route"] = { ["points"] = { [1] = { ["type"] = "TakeOffParking", ["action"] = "From Parking Area", ["airdromeId"] = 12, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = { [1] = { ["id"] = "EngageTargets" } } } } } } },
                                ["units"] = { [1] = { ["unitId"] = 3, ["name"] = "Hog-1", ["type"] = "A-10C", ["parking"] = "7", ["payload"] = { ["fuel"] = 5000, ["chaff"] = 240, ["flare"] = 120 }, ["callsign"] = { [1] = 3, [2] = 1, [3] = 1, ["name"] = "Uzi11" }, ["onboard_num"] = "012" } } },
                            [4] = { ["groupId"] = 4, ["name"] = "Fulcrum", ["task"] = {},
                                ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "Fulcrum-1", ["type"] = "MiG-29", ["payload"] = { ["fuel"] = 1, ["chaff"] = 1, ["flare"] = 1 }, ["callsign"] = { [1] = 4, [2] = 1, [3] = 1, ["name"] = "Colt11" } } } },
                            [5] = { ["groupId"] = 5, ["name"] = "Fulcrum 2",
                                ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "Fulcrum 2-1", ["type"] = "MiG-29", ["callsign"] = { [1] = 4, [2] = 2, [3] = 1, ["name"] = "Colt21" } } } },
                        },
                    },
                },
            },
        },
        ["red"] = { ["country"] = { [1] = { ["id"] = 0, ["name"] = "Russia",
            ["plane"] = { ["group"] = { [1] = { ["groupId"] = 6, ["name"] = "Su",
                ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point" } } },
                ["units"] = { [1] = { ["unitId"] = 6, ["name"] = "Su-1", ["type"] = "Su-27", ["payload"] = { ["fuel"] = 5000, ["chaff"] = 96, ["flare"] = 96 }, ["callsign"] = 101, ["onboard_num"] = "020" } } } } } } } },
    },
    ["coalitions"] = { ["blue"] = { [1] = 2, [2] = 80 }, ["red"] = { [1] = 0 } },
}
)~";

// Builds the arguments of one plane placement at x 100, y 200, 2000 m up and at speed 150. Count,
// heading, name, label, altitude type and both catalogs stay unset, so a test sets just what it is
// about. The coordinates are integers, which is why the expected mission text reads x = 100 with
// no decimal part.
PlacementArgs air(std::string_view type, std::int64_t country = 2, std::string_view side = "blue") {
    PlacementArgs a;
    a.side = T(side);
    a.country_id = country;
    a.category = T("plane");
    a.unit_type = T(type);
    a.x = mpz_class(100);
    a.y = mpz_class(200);
    a.altitude = Number(mpz_class(2000));
    a.speed = Number(mpz_class(150));
    return a;
}

// The sentences an aircraft plan adds whatever its source, in the order the preview gives them.
// There are eleven. The first ten follow any copy source sentences, and the eleventh belongs to a
// BARO altitude: a RADIO placement has another sentence in that slot. Sentences that depend on the
// source or the callsign come after this block. The vector is compared element by element, so a
// reordered sentence fails a test just as a reworded one does.
const std::vector<std::string> FIXED = {
    "air start: the route point altitude is written as given; ME raises it to the terrain height when that is higher "
    "(me_mission.lua:6284-6288), and terrain is not read",
    "unit psi = -heading, as ME writes it when the unit is rotated (me_map_window.lua:3688-3689); insert_unit writes "
    "no psi (me_mission.lua:5866-5880), and unload writes the stored psi (me_mission.lua:4109)",
    "unit speed, altitude and altitude type follow the route point when the mission is saved (setUnitStartParameters, "
    "me_mission.lua:3927-3945, called at :4090); psi is set there only for a second point or a From Ground Area "
    "start, which this module does not write",
    "payload pylons are empty and gun is 100, as insert_unit writes them (me_mission.lua:5944-5950); fuel, chaff and "
    "flare are copied from one observed unit of the type, which may be user-set rather than the database value "
    "(me_mission.lua:5944-5951)",
    "AddPropAircraft not written: ME fills the type defaults when a mission loads (me_mission.lua:1955-1970)",
    "hardpoint_racks, civil_plane, ropeLength and unit Radio not written: insert_unit sets none of them "
    "(me_mission.lua:5866-5975), and Radio is written only for Player and Client (me_mission.lua:4132-4135)",
    "datalinks and DTC not written: insert_unit writes none (me_mission.lua:5866-5975); a source with them is used "
    "only when no other observed unit of the type can be.  ME sets default datalinks when a mission loads "
    "(me_mission.lua:2153-2166, me_datalinks.lua:110-131, :223-271) and when the unit is shown "
    "(me_map_window.lua:2940-2941, me_datalinks.lua:96-109); the new unit's defaults are not verified",
    "route actions: only the empty ComboTask of the observed first point is written; ME adds automatic actions by "
    "group task (me_route.lua:2261-2300, me_action_db.lua:4440-4470) and EPLRS by database flag "
    "(me_action_db.lua:3166-3180), which this module does not reproduce",
    "callsign and onboard number from aircraft_ids (me_aircraft.lua:523-567, :1648-1686)",
    "speed: ME limits the route speed per type (getSpeedLimit, me_route.lua:1807-1843), which is not read; a plane's "
    "lower limit (its landing speed, or 250 km/h without one) is not checked, and the upper check is a sanity bound",
    "BARO altitude: the ceiling is 10000 m, ME's value for a type with no MaxHeight (me_route.lua:1853-1855, "
    ":2433-2442); the type's own MaxHeight is not read, so a type with a higher ceiling is refused here and a type "
    "with a lower one is not checked; the floor is the terrain height (me_route.lua:1857), which is not read",
};

// The mission has two F-16C_50 groups, and the airborne one is taken although the parked one comes
// first in the array. This shows in the copied values: fuel 3000, chaff 30 and livery usaf2 are
// those of Air-1, while Park-1 has fuel 3249, chaff 60 and livery usaf.
TEST(PlacementAir, WesternGroupFromAnAirborneSource) {
    editor::Editor ed = make_editor(MISSION);
    // Held as a text of its own, because it is needed after the edit: as the base text handed to
    // the placement and as the value undo has to bring back.
    const Text before = ed.text().to_text();
    PlacementArgs a = air("F-16C_50");
    a.count = std::int64_t{2};
    a.heading = 1.5;
    const PlacementPreview preview = describe_add_group(ed, ed.text(), a);
    ASSERT_TRUE(preview.ok()) << *preview.refusal;
    // Park-1 holds Enfield flight 1 and Air-1 holds Springfield flight 1. The callname Enfield is
    // kept and the flight number moves to the next free one, 2; the last digit counts the units
    // inside the flight. Two units therefore give Enfield21 and Enfield22, not two separate
    // flights.
    EXPECT_EQ(preview.callsigns, (std::vector<Text>{T("Enfield21"), T("Enfield22")}));
    // USA aircraft already carry 010, 011 and 012, the last of them on an A-10C, so numbers are
    // taken per country and not per type. The next two are 013 and 014, with the leading zero
    // kept.
    EXPECT_EQ(preview.onboard_nums, (std::vector<Text>{T("013"), T("014")}));
    EXPECT_EQ(preview.type_provenance->source_kind, catalog::ProvenanceKind::mission_observed);
    // The whole list is compared, so the three sentences added below must come in this order:
    // callsign, communication, then task.
    std::vector<std::string> expected = FIXED;
    expected.push_back(
        "western callsign: the callname is one of those ME already gave this type in this country (Enfield, "
        "Springfield); ME picks the first free one of its complete list, which no install file holds, and may pick "
        "another");
    // The parked group does have a communication value. The sentence is still given, because the
    // chosen airborne group has none and values are not gathered from several sources.
    expected.push_back("group communication is not observed on the observed group of this type: not written");
    expected.push_back(
        "group task copied from the observed group of this type; ME uses the type default task (me_mission.lua:810), "
        "which is not read");
    EXPECT_EQ(preview.assumptions, expected);

    // The base text is the one saved before the preview. A text that differs from the editor's is
    // refused as stale, so this call also shows that the preview changed nothing.
    const PlacedGroup placed = add_group(ed, before, a);
    // The highest group ID and the highest unit ID in the mission are both 6, and both belong to
    // the Russian Su. IDs are therefore counted over all coalitions: the group gets 7 and the
    // units 7 and 8, since groups and units are numbered apart.
    EXPECT_EQ(placed.group_id, 7);
    EXPECT_EQ(placed.unit_ids, (std::vector<std::int64_t>{7, 8}));
    EXPECT_EQ(placed.callsigns, preview.callsigns);
    const std::string text = U8(ed.text());
    // The expected piece stops inside the second unit, far enough to show its position: x 60 and y
    // 240, which is 40 less and 40 more than the first unit. The first unit shows psi as the
    // negated heading, 1.5 to -1.5, and a callsign table whose second and third values are the two
    // digits of the name Enfield21.
    EXPECT_NE(text.find(R"({ groupId = 7, name = "Plane group 1", start_time = 0, task = "CAP", frequency = 251, modulation = 0, hidden = false, uncontrolled = false, x = 100, y = 200, units = { [1] = { unitId = 7, name = "Plane group 1-1", type = "F-16C_50", skill = "Average", x = 100, y = 200, heading = 1.5, alt = 2000, alt_type = "BARO", speed = 150, psi = -1.5, callsign = { [1] = 1, [2] = 2, [3] = 1, ["name"] = "Enfield21" }, onboard_num = "013", payload = { fuel = 3000, chaff = 30, flare = 30, gun = 100, pylons = {} }, livery_id = "usaf2" }, [2] = { unitId = 8, name = "Plane group 1-2", type = "F-16C_50", skill = "Average", x = 60, y = 240, )"),
              std::string::npos);
    // The route point repeats the altitude, altitude type, speed and position of the first unit.
    // They have to agree, because ME overwrites the unit's values from the point when it saves.
    EXPECT_NE(text.find(R"(route = { points = { [1] = { alt = 2000, alt_type = "BARO", speed = 150, speed_locked = true, ETA = 0, ETA_locked = true, type = "Turning Point", action = "Turning Point", x = 100, y = 200, formation_template = "", task = { id = "ComboTask", params = { tasks = {} } } } } } },)"),
              std::string::npos);
    // One undo takes back the whole placement, units and route included, and the text must match
    // to the last character.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

// The one A-10C group brings up all five copy source sentences together: it has a DTC table, an
// airdromeId, a parking value, an EngageTargets action at its first point and a parking start. It
// can still be copied, because these parts are left out of the new group and reported.
TEST(PlacementAir, ParkedSourceGetsTheCopySourceSentencesInOrder) {
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs a = air("A-10C");
    a.alt_type = T("RADIO");
    // 1200 is the upper end of the RADIO range quoted in the expected sentence, so the limit
    // itself must be accepted.
    a.altitude = Number(mpz_class(1200));
    const PlacementPreview preview = describe_add_group(ed, ed.text(), a);
    ASSERT_TRUE(preview.ok()) << *preview.refusal;
    // The copy source sentences open the list, ahead of the fixed ones, so the first five elements
    // are exactly this group.
    const std::vector<std::string> head(preview.assumptions.begin(), preview.assumptions.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "copy source: the observed group carries DTC data, which is not copied (ME writes DTC through "
                        "its descriptor hook, me_managerDTC.lua:2401)",
                        "copy source: the observed group starts at an airfield, helipad or carrier; that reference is "
                        "not copied",
                        "copy source: the observed unit starts on a parking spot; its parking fields are not copied (ME "
                        "clears them on copy, me_copy_paste.lua:332-335)",
                        "copy source: the observed first route point has actions (for example the automatic actions of "
                        "its task); the new point gets an empty action list, so the AI may not engage until actions are "
                        "added in ME",
                        "copy source: the observed group does not start in the air; only its payload, task and radio "
                        "values are copied, and the new group starts in the air",
                    }));
    // Index 15 is five copy source sentences plus the ten fixed ones that do not depend on the
    // altitude type. The RADIO sentence stands there in place of the BARO one.
    EXPECT_EQ(preview.assumptions[15],
              "RADIO altitude: 0 to 1200 m above ground (me_route.lua:913-914, :1851); the saved unit altitude equals "
              "the route point altitude (setUnitStartParameters, me_mission.lua:4090); no terrain height is added");
    // Looked up anywhere in the list, not by index. The Hog unit is in the same country as the new
    // group, so it is the missing livery_id that brings this sentence up.
    EXPECT_NE(std::find(preview.assumptions.begin(), preview.assumptions.end(),
                        "livery_id not written: the observed unit is in another country or has no livery, and ME sets "
                        "the country default livery (me_payload.lua:377-391)"),
              preview.assumptions.end());
    // The Hog group has no task value of its own. The task table inside its first route point is a
    // different thing and must not be taken for one.
    EXPECT_NE(std::find(preview.assumptions.begin(), preview.assumptions.end(),
                        "group task is not observed on the observed group of this type: not written"),
              preview.assumptions.end());
}

// Places an F-16C_50 for Russia, which has none, so the source is the USA's airborne group. The
// payload is copied across the coalitions, while callsigns and onboard numbers come from what
// Russia already uses.
TEST(PlacementAir, EasternCountryGetsNumericCallsigns) {
    editor::Editor ed = make_editor(MISSION);
    PlacementArgs a = air("F-16C_50", 0, "red");
    a.count = std::int64_t{2};
    const PlacedGroup placed = add_group(ed, ed.text(), a);
    // The Su-27 holds 101, so the next numbers are 102 and 103. Here each unit gets a plain number
    // instead of a callname table.
    EXPECT_EQ(placed.callsigns, (std::vector<Text>{T("102"), T("103")}));
    // Russia uses just 020, so counting starts at 010 and finds 010 and 011 free. That the USA has
    // aircraft with both numbers does not matter.
    EXPECT_EQ(placed.onboard_nums, (std::vector<Text>{T("010"), T("011")}));
    // The unit closes right after its payload, which proves that no livery_id was written. With no
    // heading given, psi is written as 0 and not as a negative zero.
    EXPECT_NE(U8(ed.text()).find(R"(psi = 0, callsign = 102, onboard_num = "010", payload = { fuel = 3000, chaff = 30, flare = 30, gun = 100, pylons = {} } })"),
              std::string::npos);
    // Two units go without a livery, yet the sentence is given once for the group.
    EXPECT_EQ(std::count(placed.assumptions.begin(), placed.assumptions.end(),
                         "livery_id not written: the observed unit is in another country or has no livery, and ME "
                         "sets the country default livery (me_payload.lua:377-391)"),
              1);
}

// Every case must be refused with its exact message. Several arguments differ in one value alone,
// so the message also shows which rule was reached first.
TEST(PlacementAir, Refusals) {
    editor::Editor ed = make_editor(MISSION);
    // The placement arguments hold pointers to these two catalogs, so both must live until the
    // cases have run.
    catalog::TypeCatalog harvest;
    harvest.types.push_back(catalog::HarvestedUnitType{T("AV8BNA"), "plane", 1, 1, 1, 1, {}, false});
    catalog::InstallCatalog canada;
    canada.countries.push_back(catalog::CountryRecord{80, T("CAN"), T("Canada"), T("CAN"), "db_countries.lua", {}});

    PlacementArgs allow = air("F-16C_50");
    allow.allow_unverified_type = true;
    PlacementArgs helicopter = air("F-16C_50");
    helicopter.category = T("helicopter");
    PlacementArgs harvested = air("AV8BNA");
    harvested.type_catalog = &harvest;
    // Country 80 is listed for blue in the coalitions table but has no entry in the country array.
    // It would have to be created, and that needs a name from a catalog.
    PlacementArgs new_country = air("F-16C_50", 80);
    // The same request with a catalog that names the country. It passes the name rule and stops
    // one step later, at the callsigns: a country new to the mission has no aircraft whose
    // callname could be reused.
    PlacementArgs named_country = new_country;
    named_country.catalog = &canada;
    const std::vector<std::pair<PlacementArgs, std::string>> cases = {
        {allow, "allow_unverified_type does not apply to aircraft: the unit type must be observed in this mission"},
        {helicopter, "Unit type 'F-16C_50' is observed as plane, not helicopter"},
        {harvested,
         "Aircraft type is observed only in harvested folders; aircraft are copied from the open mission, which holds "
         "the payload data a harvest does not keep; placement refused"},
        {air("AV8BNA"),
         "Aircraft type is not observed in this mission; aircraft are placed only from an observed unit of the same "
         "type, placement refused"},
        {air("MiG-29"),
         "The observed MiG-29 units carry data this placement does not copy (group value that is not one literal, no "
         "payload table); placement refused"},
        {new_country, "Country 80 is not in the mission and its name is not in the install catalog"},
        {named_country,
         "Western aircraft callsigns need an aircraft of this type in this country whose callsign ME wrote (its "
         "callname list is not in the install); place one in ME first; placement refused"},
    };
    // The two MiG-29 groups fail for different reasons, a task that is a table and a missing
    // payload, and the one message names both in group order.
    for (const auto& [a, message] : cases) EXPECT_EQ(placement_refusal(ed, a), message) << message;

    // A western aircraft with a numeric callsign is renumbered by ME.
    const std::string numeric = std::string(MISSION).replace(std::string(MISSION).find("{ [1] = 4, [2] = 2, [3] = 1, [\"name\"] = \"Colt21\" }"),
                                                             std::string("{ [1] = 4, [2] = 2, [3] = 1, [\"name\"] = \"Colt21\" }").size(), "7");
    // The changed text turns the callsign of the second MiG-29 into the number 7. The text
    // searched for must match the mission exactly, spaces included, or the replacement throws.
    editor::Editor renumbered = make_editor(numeric);
    // The request is for an F-16C_50, whose own callsigns are in order. One numeric callsign on
    // another type in the same country is enough to refuse it, because ME's renumbering could then
    // take the name chosen here.
    EXPECT_EQ(placement_refusal(renumbered, air("F-16C_50")),
              "A western aircraft with a missing or numeric callsign is renumbered when ME loads a mission; allocation "
              "is refused");
    EXPECT_FALSE(ed.can_undo());
}

}  // namespace

}  // namespace placement_air_test
