/*
 * Checks the rules that decide whether a group may be cloned or transformed, and the walkers that
 * find tasks, references and unit IDs for them. Builders put a group together as Lua source, the
 * parser turns it into nodes, and clone_reason answers with a refusal, or with empty text when the
 * group is accepted. A table of rows runs each group under both profiles; the later tests call the
 * parts directly. Tables and entries are read in place, so a fragment stays in a local for as long
 * as they are used.
 */
#include "quorvane/core/editor/editor_clone.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_clone_test {

namespace editor = quorvane::editor;
namespace lua = quorvane::lua;
using quorvane::Text;
using quorvane::TextView;

namespace {

std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }
// Decodes first, because the parser takes code points; the cases can then be joined from ordinary
// strings.
lua::LuaFragment parse(const std::string& utf8) { return lua::parse_fragment(quorvane::text::from_utf8(utf8)); }
// The reference points into the fragment, so pass a named one: a fragment made within the call
// would be gone at the end of the statement, and the table with it. The literal has to be a table,
// since the pointer from the cast is dereferenced without a check.
const lua::LuaTable& table_of(const lua::LuaFragment& f) { return *f.node().as<lua::LuaTable>(); }

// A small group, valid for both profiles, with places to add or replace
// fields. Unit 1 has ID 11, unit 2 ID 12; the group's ID is 1.
struct Shape {
    // These strings are pasted into Lua source as they are, so the commas are up to the caller.
    // head and group stand before further fields and must end with a comma when they are not
    // empty, as "uncontrolled = true," does. unit and point come last in their tables and need
    // none; left empty, they leave a comma before the closing brace, which Lua allows.
    std::string head = "groupId = 1, name = 'Group',";
    std::string group = {};       // more group fields
    std::string units = {};       // the whole units table, when given
    std::string unit = {};        // more fields of unit 1
    // Replaces the default route completely, so point, point_task and tasks have no effect when
    // this is set.
    std::string route = {};       // the whole route table, when given
    std::string point = {};       // more fields of point 1
    std::string point_task = {};  // point 1's task, when given
    std::string tasks = {};       // entries of point 1's ComboTask
};

// Puts the group together from the inside out. A whole table wins over its parts: units over unit,
// route over point and both task fields, point_task over tasks; setting a whole and its part drops
// the part without notice. With nothing set, the result has group ID 1, units 11 and 12, and one
// waypoint whose ComboTask holds no tasks. The first rows expect that group to be accepted, so a
// row that changes one field gets its reason from that change.
std::string group(const Shape& s) {
    const std::string units =
        s.units.empty() ? "{ [1] = { unitId = 11, name = 'Unit 1', type = 'T-1', x = 0, y = 0, " + s.unit +
                              " }, [2] = { unitId = 12, name = 'Unit 2', type = 'T-1', x = 0, y = 0 } }"
                        : s.units;
    // The entries of tasks are written without keys, so Lua numbers them from 1: one task gets key
    // 1 and the list is dense. A case that needs a gap has to write its keys out, as [2] = does.
    const std::string task = s.point_task.empty()
                                 ? "{ id = 'ComboTask', params = { tasks = { " + s.tasks + " } } }"
                                 : s.point_task;
    const std::string route =
        s.route.empty() ? "{ points = { [1] = { x = 0, y = 0, type = 'Turning Point', action = 'Turning Point', "
                          "task = " + task + ", " + s.point + " } } }"
                        : s.route;
    return "{ " + s.head + " x = 0, y = 0, " + s.group + " units = " + units + ", route = " + route + " }";
}

// One task table as the mission editor writes it.
std::string task(const std::string& id, const std::string& params, const std::string& more = "") {
    // more lands between other fields and must end with a comma. It is also the way to break the
    // shape: "foo = 1," adds an unknown key, and "'x'," adds a value without a key, which Lua
    // files under 1.
    return "{ id = '" + id + "', number = 1, auto = false, enabled = true, " + more + " params = { " + params +
           " } }";
}
std::string action(const std::string& id, const std::string& params) {
    // An action sits two levels down: the wrapper's params hold the action, whose own params hold
    // the arguments. A groupId given here is therefore reached through params, action, params,
    // groupId, the path that the slot checks in TaskWalkers follow.
    return task("WrappedAction", "action = { id = '" + id + "', params = { " + params + " } }");
}

// The plain route of two points, with a spans key when asked.
std::string road_route(const std::string& a1, const std::string& a2, const std::string& a3 = "",
                       bool spans = true) {
    // The points get the keys 1, 2 and, with a3, 3. Two neighbouring On Road points are refused
    // only when the route has a spans key, and On Road, Off Road, On Road is accepted even with
    // one: the rule is about a road leg between neighbours, not about how many road points there
    // are.
    std::string points = "{ x = 0, y = 0, action = '" + a1 + "' }, { x = 1, y = 1, action = '" + a2 + "' }";
    if (!a3.empty()) points += ", { x = 2, y = 2, action = '" + a3 + "' }";
    return std::string("{ ") + (spans ? "spans = {}, " : "") + "points = { " + points + " } }";
}

// Taken from the code under test, so the rows alone would not notice a change of its wording.
// IdentifierTables spells the sentence out for that.
const std::string UNSUPPORTED(editor::detail::UNSUPPORTED_TASK);
// From here on the sentences are typed out in full, so that a change of wording in the rules fails
// the rows that expect them.
const std::string LINKED = "Linked static/helipad structures cannot be cloned safely";
const std::string AIRFIELD = "Airfield parking and linked route starts require a dedicated placement editor";
const std::string TAKEOFF = "Takeoff and parking starts require a dedicated placement editor";
const std::string SCRIPT = "Script-bearing groups cannot be cloned safely";
const std::string HELIPAD = "Helipad structures require a dedicated reference editor";
const std::string PARKING = "Aircraft parking fields are cleared on copy; cloning is disabled";
const std::string TASK_LINK = "Linked data inside a task cannot be cloned or transformed safely";
const std::string COPIED_REF = "Task references a copied group or unit; ME would keep the source ID, so cloning is disabled";
const std::string NONNUMERIC = "Nonnumeric ID references cannot be cloned safely";
const std::string ROUTE_TABLE = "Route must be a table";
const std::string UNITS = "Units must be a nonempty numeric table";

// One group and the reason expected from each profile; empty text means accepted. category is the
// key the group is filed under in its country, and it matters: the same FARP type is refused in a
// static group and accepted in a vehicle group.
struct Row {
    const char* what;
    std::string group;
    std::string category;
    std::string clone;      // the scan's profile
    std::string transform;  // localized names accepted, transform profile
    // Lua source of the country around the group, for the callsign rule. It goes to the clone
    // profile only; left empty, a null country is passed.
    std::string country = "";
};

std::vector<Row> rows() {
    // The callsign with a fraction belongs to another group of the country, while the group under
    // test is a plain one. A refusal therefore shows that the rule looks through the country and
    // not only at the group.
    const std::string eastern_bad =
        "{ id = 0, name = 'Russia', plane = { group = { { units = { { callsign = 101.5 } } } } } }";
    // Here the callsign is text, with a blank before the digits, so it takes the other branch of
    // the rule and gives a reason of its own.
    const std::string eastern_text =
        "{ id = 0, name = 'Russia', helicopter = { group = { { units = { { callsign = ' 101' } } } } } }";
    // The same fault as in the first country, but under a western one, where the group is still
    // accepted: the callsign rule asks which country it is before it looks at the numbers.
    const std::string western_bad =
        "{ id = 2, name = 'USA', plane = { group = { { units = { { callsign = 101.5 } } } } } }";
    // The EPLRS action is the inner task of a ControlledTask, so it is not a direct entry of a
    // task list. It names group 1, its own group. The direct form with the same ID is accepted for
    // cloning; this nested one is refused, because its groupId would keep the source value.
    const std::string controlled_eplrs =
        task("ControlledTask", "task = " + action("EPLRS", "value = true, groupId = 1") +
                                   ", stopCondition = { time = 10 }");
    // Where the two reasons of a row differ, the rule is about copying or the name is a localized
    // one. parking = {} shows the first kind: a copy would clear it, so only the clone profile
    // refuses. parking = '12' is refused by both, and with the airfield sentence even for cloning,
    // so that rule is reported ahead of the one on cleared fields. A new row that breaks several
    // rules has to expect the one that is reported first.
    return {
        {"a plain group", group({}), "plane", "", ""},
        {"a plain vehicle group", group({}), "vehicle", "", ""},
        // Identity and names.
        {"no groupId", group({.head = "name = 'Group',"}), "vehicle", "Group ID is missing or invalid",
         "Group ID is missing or invalid"},
        {"groupId 0", group({.head = "groupId = 0, name = 'Group',"}), "vehicle", "Group ID is missing or invalid",
         "Group ID is missing or invalid"},
        {"groupId 7.5", group({.head = "groupId = 7.5, name = 'Group',"}), "vehicle",
         "Group ID is missing or invalid", "Group ID is missing or invalid"},
        {"groupId text", group({.head = "groupId = '1', name = 'Group',"}), "vehicle",
         "Group ID is missing or invalid", "Group ID is missing or invalid"},
        {"groupId 2147483648", group({.head = "groupId = 2147483648, name = 'Group',"}), "vehicle",
         "Group ID is missing or invalid", "Group ID is missing or invalid"},
        {"groupId 1.0", group({.head = "groupId = 1.0, name = 'Group',"}), "vehicle", "", ""},
        {"empty name", group({.head = "groupId = 1, name = '',"}), "vehicle", "Group name is missing or invalid",
         "Group name is missing or invalid"},
        {"numeric name", group({.head = "groupId = 1, name = 5,"}), "vehicle", "Group name is missing or invalid",
         "Group name is missing or invalid"},
        {"localized group name", group({.head = "groupId = 1, name = 'DictKey_GroupName_4',"}), "vehicle",
         "Localized group names require coordinated dictionary editing", ""},
        {"other capitals are no dictionary key", group({.head = "groupId = 1, name = 'dictkey_Group',"}), "vehicle",
         "", ""},
        {"no units", group({.units = "nil"}), "vehicle", UNITS, UNITS},
        {"empty units", group({.units = "{}"}), "vehicle", UNITS, UNITS},
        {"units keyed by text", group({.units = "{ a = { unitId = 11, name = 'U' } }"}), "vehicle", UNITS, UNITS},
        {"units keyed 0", group({.units = "{ [0] = { unitId = 11, name = 'U' } }"}), "vehicle", UNITS, UNITS},
        {"units not a table", group({.units = "'x'"}), "vehicle", UNITS, UNITS},
        {"a unit that is no table", group({.units = "{ 'x' }"}), "vehicle", "Unit ID is missing or invalid",
         "Unit ID is missing or invalid"},
        {"a unit without unitId", group({.units = "{ { name = 'U' } }"}), "vehicle", "Unit ID is missing or invalid",
         "Unit ID is missing or invalid"},
        {"a unit without name", group({.units = "{ { unitId = 11 } }"}), "vehicle", "Unit name is missing or invalid",
         "Unit name is missing or invalid"},
        {"localized unit name", group({.units = "{ { unitId = 11, name = 'DictKey_UnitName_5' } }"}), "vehicle",
         "Localized unit names require coordinated dictionary editing", ""},
        // Helipads.
        {"static heliport field holding nil", group({.unit = "heliport_frequency = nil"}), "static", HELIPAD, HELIPAD},
        {"static FARP type", group({.units = "{ { unitId = 11, name = 'U', type = 'Invisible farp' } }"}), "static",
         HELIPAD, HELIPAD},
        {"static helipad type", group({.units = "{ { unitId = 11, name = 'U', type = 'SINGLE_HELIPAD' } }"}),
         "static", HELIPAD, HELIPAD},
        {"FARP type outside statics", group({.units = "{ { unitId = 11, name = 'U', type = 'FARP' } }"}), "vehicle",
         "", ""},
        // Route and spans.
        {"route not a table", group({.route = "'x'"}), "vehicle", ROUTE_TABLE, ROUTE_TABLE},
        {"route nil", group({.route = "nil"}), "vehicle", ROUTE_TABLE, ROUTE_TABLE},
        {"spans nil", group({.route = "{ spans = nil }"}), "vehicle",
         "Route spans must be a table; span shape is not established",
         "Route spans must be a table; span shape is not established"},
        {"spans empty", group({.route = "{ spans = {} }"}), "vehicle", "", ""},
        {"spans keyed 2", group({.route = "{ spans = { [2] = {} } }"}), "vehicle",
         "Route spans keys must form a dense array; span shape is not established",
         "Route spans keys must form a dense array; span shape is not established"},
        {"span entry not a table", group({.route = "{ spans = { 5 } }"}), "vehicle",
         "Route span entries must be tables; span shape is not established",
         "Route span entries must be tables; span shape is not established"},
        {"span endpoint not a table", group({.route = "{ spans = { { 5 } } }"}), "vehicle",
         "Route span endpoints must be tables; span shape is not established",
         "Route span endpoints must be tables; span shape is not established"},
        {"spans well formed", group({.route = "{ spans = { { { x = 0, y = 0 }, { x = 0, y = 0 } } } }"}), "vehicle",
         "", ""},
        // Links.
        {"own linkOffset false", group({.group = "linkOffset = false,"}), "vehicle", "", ""},
        {"own linkOffset true", group({.group = "linkOffset = true,"}), "vehicle", LINKED, LINKED},
        {"own LinkOffset false", group({.group = "LinkOffset = false,"}), "vehicle", LINKED, LINKED},
        {"unit linkOffset false", group({.unit = "linkOffset = false"}), "vehicle", LINKED, LINKED},
        {"point linkOffset false", group({.point = "linkOffset = false"}), "vehicle", LINKED, LINKED},
        {"nested table linkOffset false", group({.group = "offsets = { linkOffset = false },"}), "vehicle", LINKED,
         LINKED},
        {"linkUnit holding nil", group({.point = "linkUnit = nil"}), "vehicle", "", ""},
        {"linkUnit", group({.point = "linkUnit = 11"}), "vehicle", LINKED, LINKED},
        {"point helipadId", group({.point = "helipadId = 3"}), "vehicle", LINKED, LINKED},
        // Scripts.
        {"script empty text", group({.group = "luaScript = '',"}), "vehicle", "", ""},
        {"script nil", group({.group = "script = nil,"}), "vehicle", "", ""},
        {"script empty table", group({.unit = "initScript = {}"}), "vehicle", "", ""},
        {"script false", group({.group = "script = false,"}), "vehicle", SCRIPT, SCRIPT},
        {"script 0", group({.point = "ScriptFile = 0"}), "vehicle", SCRIPT, SCRIPT},
        {"script text", group({.unit = "onSpawnScript = 'x'"}), "vehicle", SCRIPT, SCRIPT},
        // Parking and starts.
        {"unit parking empty", group({.unit = "parking = {}"}), "plane", PARKING, ""},
        {"unit parking nil", group({.unit = "parking = nil"}), "plane", "", ""},
        {"unit parking text", group({.unit = "parking = '12'"}), "plane", AIRFIELD, AIRFIELD},
        {"unit parking_landing", group({.unit = "parking_landing = 5"}), "plane", PARKING, ""},
        {"point airdromeId", group({.point = "airdromeId = 5"}), "plane", AIRFIELD, AIRFIELD},
        {"point grassAirfieldId", group({.point = "grassAirfieldId = 5"}), "plane", AIRFIELD, AIRFIELD},
        {"point type TakeOffParking start",
         group({.route = "{ points = { { x = 0, y = 0, type = 'TakeOffParking', action = 'Turning Point' } } }"}),
         "plane", TAKEOFF, TAKEOFF},
        {"point action From Parking Area",
         group({.route = "{ points = { { x = 0, y = 0, type = 'Turning Point', action = 'From Parking Area' } } }"}),
         "plane", TAKEOFF, TAKEOFF},
        {"point type Landing",
         group({.route = "{ points = { { x = 0, y = 0, type = 'Landing', action = 'Landing' } } }"}), "plane",
         "Landing waypoints snap to their airfield on copy; cloning is disabled", ""},
        {"point type LAND", group({.route = "{ points = { { x = 0, y = 0, type = 'LAND' } } }"}), "helicopter",
         "Landing waypoints snap to their airfield on copy; cloning is disabled", ""},
        // Other shapes the group walk refuses.
        {"an id outside tasks", group({.unit = "id = 'Bogus'"}), "vehicle",
         "Unrecognized action/task identifier cannot be cloned safely",
         "Unrecognized action/task identifier cannot be cloned safely"},
        {"a ComboTask id outside tasks", group({.unit = "id = 'ComboTask'"}), "vehicle", "", ""},
        {"command", group({.point = "command = 'x'"}), "vehicle",
         "Command/action structures require a dedicated task editor",
         "Command/action structures require a dedicated task editor"},
        {"actions", group({.group = "actions = { 1 },"}), "vehicle",
         "Command/action structures require a dedicated task editor",
         "Command/action structures require a dedicated task editor"},
        {"action table", group({.unit = "action = { 1 }"}), "vehicle",
         "Action structures require a dedicated task editor", "Action structures require a dedicated task editor"},
        {"tasks inside a unit", group({.unit = "tasks = { 1 }"}), "vehicle",
         "Nonempty tasks require a dedicated task reference editor",
         "Nonempty tasks require a dedicated task reference editor"},
        {"group tasks text", group({.group = "tasks = 'x',"}), "vehicle",
         "Nonempty tasks require a dedicated task reference editor",
         "Nonempty tasks require a dedicated task reference editor"},
        {"task inside a unit", group({.unit = "task = { 1 }"}), "vehicle", UNSUPPORTED, UNSUPPORTED},
        {"group task text", group({.group = "task = 'Ground Nothing',"}), "vehicle", "", ""},
        {"unknown ID shape", group({.unit = "GroupID = 5"}), "vehicle",
         "Unknown ID reference shape cannot be cloned safely", "Unknown ID reference shape cannot be cloned safely"},
        {"unknown ID shape with underscore", group({.point = "unit_id = 5"}), "vehicle",
         "Unknown ID reference shape cannot be cloned safely", "Unknown ID reference shape cannot be cloned safely"},
        {"nonnumeric groupId", group({.unit = "groupId = 'x'"}), "vehicle", NONNUMERIC, NONNUMERIC},
        {"undeclared groupId", group({.unit = "groupId = 1"}), "vehicle",
         "ID references outside declared group/unit fields require a known namespace; cloning is disabled",
         "ID references outside declared group/unit fields require a known namespace; cloning is disabled"},
        // Task profile.
        {"group tasks empty", group({.group = "tasks = {},"}), "vehicle", "", ""},
        {"group tasks keyed 2", group({.group = "tasks = { [2] = " + task("Orbit", "") + " },"}), "plane",
         UNSUPPORTED, UNSUPPORTED},
        {"group task not a table", group({.group = "tasks = { 'x' },"}), "plane", UNSUPPORTED, UNSUPPORTED},
        {"group task Orbit", group({.group = "tasks = { " + task("Orbit", "pattern = 'Circle'") + " },"}), "plane",
         "", ""},
        {"point task empty", group({.point_task = "{}"}), "vehicle", "", ""},
        {"point task nil", group({.point_task = "nil"}), "vehicle", "", ""},
        {"point task not ComboTask", group({.point_task = task("Orbit", "")}), "vehicle", UNSUPPORTED, UNSUPPORTED},
        {"point task false", group({.point_task = "false"}), "vehicle", UNSUPPORTED, UNSUPPORTED},
        {"task with an unknown key", group({.tasks = task("Orbit", "", "foo = 1,")}), "plane", UNSUPPORTED,
         UNSUPPORTED},
        {"task with a numeric key", group({.tasks = task("Orbit", "", "'x',")}), "plane", UNSUPPORTED, UNSUPPORTED},
        {"unknown task id", group({.tasks = task("Bogus", "")}), "plane", UNSUPPORTED, UNSUPPORTED},
        {"task without params", group({.tasks = "{ id = 'Orbit' }"}), "plane", UNSUPPORTED, UNSUPPORTED},
        {"Escort", group({.tasks = task("Escort", "groupId = 2")}), "plane",
         "Tasks that name a group or unit require a dedicated reference editor; cloning is disabled", ""},
        {"EPLRS without groupId", group({.tasks = action("EPLRS", "value = true")}), "vehicle",
         "EPLRS task requires an existing numeric groupId; cloning is disabled", ""},
        {"EPLRS without params",
         group({.tasks = task("WrappedAction", "action = { id = 'EPLRS' }")}), "vehicle",
         "EPLRS task requires an existing numeric groupId; cloning is disabled", ""},
        {"EPLRS direct", group({.tasks = action("EPLRS", "value = true, groupId = 1")}), "vehicle", "", ""},
        {"sound action", group({.tasks = action("Option", "file = 'x.ogg'")}), "vehicle",
         "Dictionary or resource-bearing action requires a dedicated editor; cloning is disabled", ""},
        {"subtitle action", group({.tasks = action("Option", "KeyDict_subtitle = nil")}), "vehicle",
         "Dictionary or resource-bearing action requires a dedicated editor; cloning is disabled", ""},
        {"action with an extra key",
         group({.tasks = task("WrappedAction", "action = { id = 'Option', params = {}, x = 1 }")}), "vehicle",
         UNSUPPORTED, UNSUPPORTED},
        {"unknown action", group({.tasks = action("Script", "command = 'x'")}), "vehicle", UNSUPPORTED,
         UNSUPPORTED},
        {"action params not a table",
         group({.tasks = task("WrappedAction", "action = { id = 'Option', params = 5 }")}), "vehicle", UNSUPPORTED,
         UNSUPPORTED},
        {"action not a table", group({.tasks = task("WrappedAction", "action = 'x'")}), "vehicle", UNSUPPORTED,
         UNSUPPORTED},
        {"ComboTask with another params key", group({.tasks = task("ComboTask", "tasks = {}, x = 1")}), "vehicle",
         UNSUPPORTED, UNSUPPORTED},
        {"ComboTask tasks keyed 2",
         group({.tasks = task("ComboTask", "tasks = { [2] = " + task("Orbit", "") + " }")}), "vehicle",
         UNSUPPORTED, UNSUPPORTED},
        {"ComboTask tasks text", group({.tasks = task("ComboTask", "tasks = 'x'")}), "vehicle", UNSUPPORTED,
         UNSUPPORTED},
        {"nested ComboTask", group({.tasks = task("ComboTask", "tasks = { " + task("Orbit", "") + " }")}),
         "vehicle", "", ""},
        {"inner task not a table", group({.tasks = task("ControlledTask", "task = 5")}), "vehicle", UNSUPPORTED,
         UNSUPPORTED},
        {"inner task malformed", group({.tasks = task("ControlledTask", "task = { id = 'Orbit' }")}), "vehicle",
         UNSUPPORTED, UNSUPPORTED},
        // Task key scan.
        {"linkUnit inside a task", group({.tasks = task("Orbit", "linkUnit = 5")}), "plane", TASK_LINK, TASK_LINK},
        {"link key with other capitals inside a task", group({.tasks = task("Orbit", "Link_Parent = nil")}), "plane",
         TASK_LINK, TASK_LINK},
        {"script inside a task", group({.tasks = task("Orbit", "luaScript = 'x'")}), "plane",
         "Script-bearing tasks cannot be cloned safely", "Script-bearing tasks cannot be cloned safely"},
        {"empty script inside a task", group({.tasks = task("Orbit", "luaScript = ''")}), "plane", "", ""},
        {"airdromeId nil inside a task", group({.tasks = task("Land", "airdromeId = nil")}), "helicopter",
         "Airfield or helipad references inside a task cannot be cloned safely",
         "Airfield or helipad references inside a task cannot be cloned safely"},
        {"helipad_id inside a task", group({.tasks = task("Land", "helipad_id = {}")}), "helicopter",
         "Airfield or helipad references inside a task cannot be cloned safely",
         "Airfield or helipad references inside a task cannot be cloned safely"},
        // Nested EPLRS and references.
        {"EPLRS inside a ControlledTask", group({.tasks = controlled_eplrs}), "vehicle",
         "Nested EPLRS task cannot be cloned safely; ME keeps its source groupId", ""},
        {"group-level EPLRS direct", group({.group = "tasks = { " + action("EPLRS", "value = true, groupId = 1") + " },"}),
         "vehicle", "", ""},
        {"own unit in a direct action", group({.tasks = action("SetFrequencyForUnit", "unitId = 12")}), "plane", "",
         ""},
        {"outside unit in a direct action", group({.tasks = action("SetFrequencyForUnit", "unitId = 99")}), "plane",
         "", ""},
        {"nonnumeric unit in a direct action", group({.tasks = action("SetFrequencyForUnit", "unitId = 'x'")}),
         "plane", "", ""},
        {"own group inside a ControlledTask",
         group({.tasks = task("ControlledTask", "task = " + action("SetFrequency", "frequency = 1, groupId = 1"))}),
         "plane", COPIED_REF, ""},
        {"own unit inside a ControlledTask",
         group({.tasks = task("ControlledTask", "task = " + action("SetFrequencyForUnit", "unitId = 11"))}),
         "plane", COPIED_REF, ""},
        {"outside group inside a ControlledTask",
         group({.tasks = task("ControlledTask", "task = " + action("SetFrequency", "groupId = 5"))}), "plane", "",
         ""},
        {"nonnumeric plain reference", group({.tasks = task("Orbit", "groupId = 'x'")}), "plane", NONNUMERIC, ""},
        {"cargo to an outside unit",
         group({.tasks = task("CargoTransportationPlane", "unitIdTransport = 99, groupId = 50")}), "plane",
         "Cargo transport references a unit outside the copied group; cloning is disabled", ""},
        {"cargo to the own group",
         group({.tasks = task("CargoUnloadPlane", "unitIdTransport = 11, groupId = 1")}), "plane",
         "Cargo transport references a copied group; cloning is disabled", ""},
        {"cargo within the group",
         group({.tasks = task("CargoTransportationPlane", "unitIdTransport = 11, groupId = 50")}), "plane", "", ""},
        {"cargo with a nonnumeric group", group({.tasks = task("CargoUnloadPlane", "unitIdTransport = 11, groupId = 'g'")}),
         "plane", NONNUMERIC, ""},
        {"embarking the own group", group({.tasks = task("Embarking", "groupsForEmbarking = { [1] = 1 }")}),
         "helicopter", "Embarking task references a copied group or unit; cloning is disabled", ""},
        {"embarking keyed by an own unit", group({.tasks = task("Embarking", "distribution = { [11] = {} }")}),
         "helicopter", "Embarking task references a copied group or unit; cloning is disabled", ""},
        {"embarking another group", group({.tasks = task("Embarking", "groupsForEmbarking = { [1] = 77 }")}),
         "helicopter", "", ""},
        // Route copy.
        {"two On Road points with spans", group({.route = road_route("On Road", "On Road")}), "vehicle",
         "Road-following route spans need ME path generation; cloning is disabled", ""},
        {"two On Road points without spans", group({.route = road_route("On Road", "On Road", "", false)}),
         "vehicle", "", ""},
        {"one On Road point between others", group({.route = road_route("On Road", "Off Road", "On Road")}),
         "vehicle", "", ""},
        {"route points keyed 1 and 3",
         group({.route = "{ spans = {}, points = { [1] = { x = 0, y = 0 }, [3] = { x = 1, y = 1 } } }"}), "vehicle",
         "Route points are malformed", ""},
        {"a route point without y", group({.route = "{ spans = {}, points = { { x = 0, y = 0 }, { x = 1 } } }"}),
         "vehicle", "Route points without numeric x and y cannot regenerate spans; cloning is disabled", ""},
        {"a route point without y and no spans", group({.route = "{ points = { { x = 0, y = 0 }, { x = 1 } } }"}),
         "vehicle", "", ""},
        // Copy profile.
        {"DTC", group({.group = "DTC = {},"}), "plane",
         "DTC group data is handled by the DTC descriptor hook; cloning is disabled", ""},
        {"uncontrolled number", group({.group = "uncontrolled = 1,"}), "plane",
         "Unsupported uncontrolled value cannot be cloned safely", ""},
        {"uncontrolled true", group({.group = "uncontrolled = true,"}), "plane", "", ""},
        {"INUFixPoints text", group({.group = "INUFixPoints = 'x',"}), "plane",
         "Unsupported copy-reset value cannot be cloned safely", ""},
        {"INUFixPoints false", group({.group = "INUFixPoints = false, NavTargetPoints = {},"}), "plane", "", ""},
        {"NavTargetPoints true", group({.group = "NavTargetPoints = true,"}), "plane",
         "Unsupported copy-reset value cannot be cloned safely", ""},
        {"point targets number", group({.point = "targets = 5"}), "plane",
         "Unsupported route point targets value cannot be cloned safely", ""},
        {"point targets table", group({.point = "targets = { 1 }"}), "plane", "", ""},
        {"AddPropAircraft", group({.unit = "AddPropAircraft = {}"}), "plane",
         "Aircraft additional properties get ME default values on copy; cloning is disabled", ""},
        {"datalinks", group({.unit = "datalinks = { Link16 = {} }"}), "plane",
         "Datalink data is rewritten on copy by a descriptor hook; cloning is disabled", ""},
        {"linkChildren", group({.unit = "linkChildren = {}"}), "vehicle",
         "Link children are cleared on copy; cloning is disabled", ""},
        {"Supercarrier number", group({.unit = "Supercarrier = 5"}), "ship",
         "Unsupported Supercarrier value cannot be cloned safely", ""},
        {"air_squadrons text", group({.unit = "Supercarrier = { air_wing = { air_squadrons = 'x' } }"}), "ship",
         "Unsupported air_squadrons value cannot be cloned safely", ""},
        {"squadrons listing groups",
         group({.unit = "Supercarrier = { air_wing = { air_squadrons = { { groups = { 1 } } } } }"}), "ship",
         "Carrier squadrons that list groups are cleared on copy; cloning is disabled", ""},
        {"squadron without groups", group({.unit = "Supercarrier = { air_wing = { air_squadrons = { {} } } }"}),
         "ship", "Carrier squadrons that list groups are cleared on copy; cloning is disabled", ""},
        {"squadrons with empty groups",
         group({.unit = "Supercarrier = { air_wing = { air_squadrons = { { groups = {} } } } }"}), "ship", "", ""},
        {"air_wing text", group({.unit = "Supercarrier = { air_wing = 'x' }"}), "ship", "", ""},
        {"Player outside aircraft", group({.unit = "skill = 'Player'"}), "vehicle",
         "Player skill outside aircraft cannot be cloned safely", ""},
        {"Player in an aircraft", group({.unit = "skill = 'Player'"}), "helicopter", "", ""},
        {"aircraft units keyed 1 and 3",
         group({.units = "{ [1] = { unitId = 11, name = 'A' }, [3] = { unitId = 13, name = 'B' } }"}), "plane",
         "Aircraft units must form a dense 1..n array; cloning is disabled", ""},
        {"vehicle units keyed 1 and 3",
         group({.units = "{ [1] = { unitId = 11, name = 'A' }, [3] = { unitId = 13, name = 'B' } }"}), "vehicle", "",
         ""},
        // Eastern callsigns anywhere in the country.
        {"eastern fractional callsign", group({}), "plane",
         "Fractional aircraft callsigns cannot be read exactly; cloning is disabled", "", eastern_bad},
        {"eastern callsign text", group({}), "helicopter",
         "Aircraft callsign text cannot be read exactly; cloning is disabled", "", eastern_text},
        {"eastern callsign, ground group", group({}), "vehicle", "", "", eastern_bad},
        {"western country", group({}), "plane", "", "", western_bad},
    };
}

}  // namespace

// Parses each row once and asks for both reasons on the same nodes, so a difference between the
// answers comes from the arguments and not from the group.
TEST(CloneRules, ReasonsUnderBothProfiles) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        // The parser keeps an entry whose value is nil, and several rows depend on it. linkUnit =
        // nil at a waypoint is accepted, as the value is looked at there; Link_Parent = nil inside
        // a task is refused, as the key alone is enough there.
        auto g = parse(row.group);
        // Declared outside the condition so that the country's nodes live until both calls are
        // done; country_table points into it.
        std::optional<lua::LuaFragment> country;
        if (!row.country.empty()) country = parse(row.country);
        const lua::LuaTable* country_table = country ? &table_of(*country) : nullptr;
        // The clone profile: localized names refused, no transform, and the country at hand for
        // the callsign rule. Expectations do not stop the loop, so one run lists every row that
        // fails.
        EXPECT_EQ(editor::detail::clone_reason(table_of(g), row.category, false, false, country_table), row.clone);
        // Both switches are on and no country is passed. Rows refused only for a DictKey_ name or
        // for a callsign therefore expect empty text here, while faults of shape, such as a
        // missing group ID or units without numeric keys, keep their reason.
        EXPECT_EQ(editor::detail::clone_reason(table_of(g), row.category, true, true), row.transform);
    }
}

TEST(CloneRules, LocalizedNamesAloneDoNotSelectTheTransformProfile) {
    // This group breaks one rule of each switch: its name is a dictionary key, and its task is an
    // Escort, which the transform profile accepts and the clone profile does not. Each call below
    // turns on one switch, and the rule of the other has to refuse.
    auto g = parse(group({.head = "groupId = 1, name = 'DictKey_GroupName_1',", .tasks = task("Escort", "")}));
    // Localized names are accepted, so the name passes, and the Escort is still judged by the
    // clone profile.
    EXPECT_EQ(editor::detail::clone_reason(table_of(g), "plane", true, false),
              "Tasks that name a group or unit require a dedicated reference editor; cloning is disabled");
    // The other way round: the transform profile lets the Escort pass, and the name is what
    // remains to refuse.
    EXPECT_EQ(editor::detail::clone_reason(table_of(g), "plane", false, true),
              "Localized group names require coordinated dictionary editing");
}

TEST(CloneRules, ReferencesAcrossASelection) {
    // Group 1 (units 11, 12) names unit 21 of group 2 in a direct action.
    auto g = parse(group({.tasks = action("SetFrequencyForUnit", "unitId = 21")}));
    const auto& t = table_of(g);
    // The IDs of this group's own units are passed apart from those of the whole selection,
    // because a direct action may name a unit of its own group, as the row with unit 12 shows.
    const std::set<std::int64_t> own = editor::detail::unit_ids(t);
    EXPECT_EQ(own, (std::set<std::int64_t>{11, 12}));
    // The arguments are the table, its own units, then all group IDs and all unit IDs of the
    // selection. Unit 21 is in the last set but not among the group's own, so the action points
    // into another copied group and is refused.
    EXPECT_EQ(editor::detail::reference_reason(t, own, {1, 2}, {11, 12, 21}),
              "Task references a unit of another copied group; cloning is disabled");
    // With group 1 selected alone, unit 21 lies outside the selection. The action may go on naming
    // it, and there is nothing to refuse.
    EXPECT_EQ(editor::detail::reference_reason(t, own, {1}, {11, 12}), "");

    // A plain reference to another selected group.
    auto h = parse(group({.tasks = task("Orbit", "groupId = 2")}));
    // Orbit has no rule of its own for groupId, so the ID is compared with the selection as a
    // plain reference: 2 is among the copied groups and is refused here, but accepted in the next
    // call, where only group 1 is selected.
    EXPECT_EQ(editor::detail::reference_reason(table_of(h), own, {1, 2}, {11, 12, 21}), COPIED_REF);
    EXPECT_EQ(editor::detail::reference_reason(table_of(h), own, {1}, {11, 12}), "");

    // Embarking looks for either kind of ID in both sets.
    auto e = parse(group({.tasks = task("Embarking", "groupsForEmbarking = { 21 }")}));
    // 21 is the ID of a unit although it stands in a list of groups, and it is refused all the
    // same: the check does not trust the key to say which kind of ID it holds.
    EXPECT_EQ(editor::detail::reference_reason(table_of(e), own, {1, 2}, {11, 12, 21}),
              "Embarking task references a copied group or unit; cloning is disabled");
    // The list is { [1] = 21 }. Its position 1 equals the ID of the copied group and still does
    // not count as a reference; only the value 21 does, and that is in neither set. Were list
    // positions counted, nearly any list would refuse group 1.
    EXPECT_EQ(editor::detail::embark_reason(table_of(e), {1}, {11, 12}), "");
}

TEST(CloneRules, InertGroupLinkOffsetIsTheGroupsOwnEntry) {
    // Four entries that differ in one respect each: the exact key with false, other capitals, the
    // same entry one table deeper, and the exact key with true.
    auto g = parse("{ linkOffset = false, LinkOffset = false, other = { linkOffset = false }, b = { linkOffset = true } }");
    const auto& t = table_of(g);
    // get returns the entry itself, not just its value, because the question is whether this very
    // entry belongs to the given table. It is dereferenced at once, so the key has to exist.
    EXPECT_TRUE(editor::detail::inert_group_link_offset(t, *t.get(U"linkOffset")));
    EXPECT_FALSE(editor::detail::inert_group_link_offset(t, *t.get(U"LinkOffset")));
    const auto* nested = t.value(U"other")->as<lua::LuaTable>();
    // The key and the value are right, but the entry belongs to the inner table while the group is
    // the outer one, so it is not inert.
    EXPECT_FALSE(editor::detail::inert_group_link_offset(t, *nested->get(U"linkOffset")));
    // The same content elsewhere is not the same node.
    EXPECT_TRUE(editor::detail::inert_group_link_offset(*nested, *nested->get(U"linkOffset")));
    const auto* truthy = t.value(U"b")->as<lua::LuaTable>();
    // The entry is the table's own this time, but its value is true: only false makes the offset
    // inert.
    EXPECT_FALSE(editor::detail::inert_group_link_offset(*truthy, *truthy->get(U"linkOffset")));
}

TEST(CloneRules, TaskWalkers) {
    // Four tasks, one for each question the walkers answer: a group-level EPLRS action, a waypoint
    // action that names a unit, a cargo task with two IDs, and an EPLRS action hidden in a
    // ControlledTask. The group below mixes them with entries that are no tasks: text in the
    // group's list, a nil task, a text task, a waypoint that is text and one without a task.
    const std::string eplrs = action("EPLRS", "value = true, groupId = 3");
    const std::string unit_action = action("SetFrequencyForUnit", "unitId = 11");
    const std::string cargo = task("CargoUnloadPlane", "unitIdTransport = 11, groupId = 50");
    const std::string nested = task("ControlledTask", "task = " + action("EPLRS", "groupId = 4"));
    auto g = parse(group({.group = "tasks = { " + eplrs + ", 'x' },",
                          .route = "{ points = { { task = { id = 'ComboTask', params = { tasks = { " + unit_action +
                                   ", " + cargo + ", " + nested +
                                   " } } } }, { task = nil }, { task = 'text' }, 'no point', { x = 1 } } }"}));
    const auto& t = table_of(g);

    const auto containers = editor::task_containers(t);
    // One container is the group's own tasks table and the other the list inside the first
    // waypoint's ComboTask. The waypoints with a nil or text task, or with none, add no container.
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_EQ(containers[0], t.value(U"tasks"));

    const auto roots = editor::detail::task_roots(t);
    ASSERT_EQ(roots.size(), 5u);  // two group tasks, three point tasks (nil and text included)
    // Roots are handed out unfiltered, in order: the EPLRS action, 'x', the ComboTask, nil and
    // 'text'. A caller has to be ready for a root that is no table; the text waypoint and the one
    // without a task entry give no root at all.
    EXPECT_TRUE(roots[1]->is_string());
    EXPECT_TRUE(roots[3]->is_nil());
    EXPECT_TRUE(roots[4]->is_string());

    const editor::DirectTasks direct = editor::detail::direct_tasks(t);
    // Unlike the roots, direct tasks are tables only: 'x' is dropped at the group level, and the
    // waypoint level holds the three entries of the ComboTask but not the ComboTask itself.
    ASSERT_EQ(direct.group_level.size(), 1u);
    ASSERT_EQ(direct.waypoint_level.size(), 3u);
    EXPECT_EQ(editor::detail::task_name(direct.waypoint_level[1]), TextView(U"CargoUnloadPlane"));

    const auto all = editor::detail::all_tasks(t);
    // EPLRS, the point's ComboTask, its three children and the ControlledTask's inner task.
    ASSERT_EQ(all.size(), 6u);
    // The walk starts with the group-level tasks, and the inner task of the ControlledTask comes
    // last, at index 5, which the last slot check relies on.
    EXPECT_EQ(all[0], direct.group_level[0]);

    const editor::TaskSlots slots = editor::detail::task_slots(t);
    // One slot for the groupId of the direct EPLRS action, one for the unitId of the waypoint
    // action, and two for the cargo task: its unit and its group.
    ASSERT_EQ(slots.size(), 4u);
    const auto slot_of = [&](const lua::LuaTable* task_table, std::initializer_list<std::u32string_view> path) {
        // Follows the keys down from a task and keeps the last entry, since slots are looked up by
        // the address of an entry and not by its key. Each key on the path has to exist and each
        // value before the last has to be a table, or a null pointer is dereferenced. An entry
        // without a slot counts as plain.
        const lua::Node* node = task_table;
        const lua::TableEntry* entry = nullptr;
        for (auto key : path) {
            entry = node->as<lua::LuaTable>()->get(key);
            node = entry->value;
        }
        auto it = slots.find(entry);
        return it == slots.end() ? editor::SlotKind::plain : it->second;
    };
    EXPECT_EQ(slot_of(direct.group_level[0], {U"params", U"action", U"params", U"groupId"}), editor::SlotKind::eplrs);
    EXPECT_EQ(slot_of(direct.waypoint_level[0], {U"params", U"action", U"params", U"unitId"}),
              editor::SlotKind::unit);
    EXPECT_EQ(slot_of(direct.waypoint_level[1], {U"params", U"unitIdTransport"}), editor::SlotKind::cargo_unit);
    EXPECT_EQ(slot_of(direct.waypoint_level[1], {U"params", U"groupId"}), editor::SlotKind::cargo_group);
    // The nested EPLRS is no direct task and has no slot.
    EXPECT_EQ(slot_of(all[5], {U"params", U"action", U"params", U"groupId"}), editor::SlotKind::plain);

    // Looks through the wrapper: the name and the params are those of the inner action, EPLRS, and
    // not those of WrappedAction.
    const auto [action_id, action_params] = editor::detail::action_params(direct.group_level[0]);
    EXPECT_EQ(action_id, TextView(U"EPLRS"));
    ASSERT_NE(action_params, nullptr);
    EXPECT_TRUE(action_params->is_table());
    // A cargo task wraps no action, so it has neither a name nor params to give; the pointer has
    // to be checked before it is used.
    const auto none = editor::detail::action_params(direct.waypoint_level[1]);
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, nullptr);
    // This root is the text 'x'. Asking it for a name gives nothing, so callers may pass
    // unfiltered roots.
    EXPECT_FALSE(editor::detail::task_name(roots[1]));
}

TEST(CloneRules, SubtreeEntriesAreDepthFirstInSourceOrder) {
    // An entry comes before the entries of its own table, and those come before its next sibling:
    // c is followed by d, and e waits until all of a is done. The keys here are all text, which is
    // why the text of each key can be read without asking for its kind.
    auto f = parse("{ a = { b = 1, c = { d = 2 } }, e = 3 }");
    std::vector<std::string> keys;
    for (const lua::TableEntry* e : editor::detail::subtree_entries(table_of(f))) keys.push_back(U8(e->key.text));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(CloneRules, UnitIds) {
    // Entries without a valid ID are passed over and do not spoil the rest: text in place of a
    // unit, the ID 0 and the quoted '5' are left out, while 4.0 counts as 4. A units value that is
    // no table gives an empty set.
    auto f = parse("{ units = { { unitId = 3 }, 'x', { unitId = 0 }, { unitId = 4.0 }, { unitId = '5' } } }");
    EXPECT_EQ(editor::detail::unit_ids(table_of(f)), (std::set<std::int64_t>{3, 4}));
    auto none = parse("{ units = 5 }");
    EXPECT_TRUE(editor::detail::unit_ids(table_of(none)).empty());
}

TEST(CloneRules, IdentifierTables) {
    // The sizes are fixed so that an identifier cannot be added or dropped unnoticed; whoever
    // changes a set has to change its number here as well.
    EXPECT_EQ(editor::TASK_IDS.size(), 40u);
    EXPECT_EQ(editor::CLONE_EXCLUDED_TASK_IDS.size(), 12u);
    EXPECT_EQ(editor::ACTION_IDS.size(), 18u);
    EXPECT_EQ(editor::TASK_KEYS.size(), 9u);
    // The special sets have to lie within the known task IDs. An unknown ID such as Bogus is
    // refused as an unsupported structure under both profiles, so an excluded ID missing from the
    // known ones would get that reason instead of its own, and would be refused for transforms
    // too.
    for (auto id : editor::CLONE_EXCLUDED_TASK_IDS) EXPECT_TRUE(editor::TASK_IDS.contains(id));
    for (auto id : editor::CARGO_TASK_IDS) EXPECT_TRUE(editor::TASK_IDS.contains(id));
    for (auto id : editor::EMBARK_TASK_IDS) EXPECT_TRUE(editor::TASK_IDS.contains(id));
    EXPECT_TRUE(editor::TASK_IDS.contains(U"WrappedAction"));
    // Identifiers are matched with their capitals, unlike the keys that are compared by their
    // folded letters.
    EXPECT_FALSE(editor::TASK_IDS.contains(U"wrappedaction"));
    EXPECT_TRUE(editor::ACTION_IDS.contains(U"SetUnlimitedFuel"));
    EXPECT_EQ(editor::detail::UNSUPPORTED_TASK, "Unsupported task structure cannot be cloned safely");
    EXPECT_TRUE(editor::ROAD_ACTIONS.contains(U"On Road"));
}

TEST(CloneRules, ScanCacheGivesTheSameReasons) {
    // Two eastern countries, one with an unreadable callsign, and a western
    // one with the same fault; one cache serves the whole scan.
    auto doc = lua::parse_fragment(quorvane::text::from_utf8(
        "{ { name = 'Russia', plane = { group = { " + group({}) + ", " + group({}) +
        " } }, helicopter = { group = { { units = { { callsign = 101.5 } } } } } },"
        "  { name = 'Ukraine', plane = { group = { " + group({}) + " } } },"
        "  { name = 'USA', plane = { group = { { units = { { callsign = 101.5 } } }, " + group({}) + " } } } }"));
    // One cache is carried over all countries, as in a scan of a whole mission. An answer kept for
    // Russia and handed out for Ukraine would show as a wrong fourth reason.
    editor::CloneScanCache cache;
    std::vector<std::string> cached;
    std::vector<std::string> plain;
    for (const lua::TableEntry& c : table_of(doc)) {
        const auto* country = c.value->as<lua::LuaTable>();
        for (const char32_t* category : {U"plane", U"helicopter"}) {
            // The outer lookup takes the null of the inner one when a country lacks the category,
            // so a single check is enough for both levels.
            const lua::LuaTable* groups = editor::_table(editor::_table(country, category), U"group");
            if (groups == nullptr) continue;
            for (const lua::TableEntry& g : *groups) {
                const std::string cat = U8(category);
                // The two calls differ only in the cache, and the cached one goes first, so it
                // cannot profit from anything the plain one has worked out.
                cached.push_back(
                    editor::detail::clone_reason(*g.value->as<lua::LuaTable>(), cat, false, false, country, &cache));
                plain.push_back(editor::detail::clone_reason(*g.value->as<lua::LuaTable>(), cat, false, false, country));
            }
        }
    }
    const std::string fractional = "Fractional aircraft callsigns cannot be read exactly; cloning is disabled";
    // In the order of the loops: both Russian plane groups are refused for the helicopter callsign
    // of their country, and the helicopter group itself for its missing ID, which is reported
    // ahead of the callsign. Ukraine's group is accepted. In the USA the group with the bad
    // callsign lacks an ID, and its plain neighbour is accepted, since a western country has no
    // callsign rule.
    EXPECT_EQ(plain, (std::vector<std::string>{fractional, fractional, "Group ID is missing or invalid", "",
                                               "Group ID is missing or invalid", ""}));
    // The plain reasons are held against the written list first, so two lists that are wrong in
    // the same way cannot pass by agreeing with each other.
    EXPECT_EQ(cached, plain);
}

}  // namespace editor_clone_test
