// The trigger reference index: one small mission per concern, each
// reference written as one line "namespace value @ location [flags]" so that
// a table of expectations reads like the index itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_references_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::make_editor;
using quorvane_test::T;

// Renders a Value so that its class stays visible in the expected strings: text in single quotes,
// an Integer bare, a double with a trailing f. The flag 9 stored as a number therefore reads 9,
// while the flag stored as text reads '4', and a test that mixes the two up fails.
std::string value_text(const Value& value) {
    if (const Text* text = std::get_if<Text>(&value)) return "'" + text::to_utf8(*text) + "'";
    if (const Integer* integer = std::get_if<Integer>(&value)) return text::to_utf8(lua::format_number(integer->value));
    // The suffix is needed because Integer also holds its number as a double: without it an
    // Integer and a double of equal value would print alike.
    if (const double* number = std::get_if<double>(&value)) return text::to_utf8(lua::format_number(*number)) + "f";
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    // Whatever has no printable content, such as Missing, Nil or a table, is shown by its class
    // name in angle brackets, so an unexpected one still gives a readable mismatch.
    return "<" + std::string(value_class_text(class_of(value))) + ">";
}

// Joins the six parts of a location with colons: section, item, slot, position, predicate, key.
// The position counts the calls of the slot and is not the table key: in WalkOrderAndGivenSets a
// lone rule stored under [3] is expected at rules:1. Both line and site_line build on this text,
// so a change of format touches the expectations of both.
std::string location_text(const Location& at) {
    return std::string(section_text(at.section)) + ":" + std::to_string(at.item) + ":" +
           std::string(slot_text(at.slot)) + ":" + std::to_string(at.position) + ":" + text::to_utf8(at.predicate) +
           ":" + text::to_utf8(at.key);
}

// Writes the flags only when they differ from the plain case, so a reference that comes from the
// schema and bears no script ends at its location. An unexpected flag then shows up as extra text
// in the comparison.
std::string line(const Reference& r) {
    std::string out = std::string(namespace_text(r.namespace_)) + " " + value_text(r.value) + " @ " +
                      location_text(r.location);
    // The script flag comes before the origin, and since the expected strings are compared whole,
    // that order is part of the format.
    if (r.script_bearing) out += " script";
    if (r.origin != Origin::schema) out += " " + std::string(origin_text(r.origin));
    return out;
}

// Keeps the order of the index and any duplicates. Comparing the result with a vector therefore
// checks the walk order and the number of references as well as their content.
std::vector<std::string> lines(const std::vector<Reference>& references) {
    std::vector<std::string> out;
    for (const Reference& r : references) out.push_back(line(r));
    return out;
}

// An unmodelled site carries the class of its value but not the value, so the line ends in a word
// such as int or str where a reference would show the number or the text.
std::string site_line(const UnmodeledSite& site) {
    return location_text(site.location) + " " + std::string(value_class_text(site.value_class));
}

// One trigger of each kind of reference: every one of the twelve indexed
// namespaces, with the values that are and are not recorded.
const char* const EVERY_NAMESPACE = R"(mission = {
    ["version"] = 21,
    ["trigrules"] = {
        [1] = { ["predicate"] = "triggerOnce",
            ["rules"] = {
                [1] = { ["predicate"] = "c_dead_zone", ["zone"] = 3 },
                [2] = { ["predicate"] = "c_group_alive", ["group"] = 5 },
                [3] = { ["predicate"] = "c_unit_alive", ["unit"] = 7 },
                [4] = { ["predicate"] = "c_unit_alive", ["unit"] = "" },
                [5] = { ["predicate"] = "c_unit_alive", ["unit"] = false },
                [6] = { ["predicate"] = "c_flag_is_true", ["flag"] = "" },
                [7] = { ["predicate"] = "c_flag_more", ["flag"] = 9, ["value"] = 3 },
                [8] = { ["predicate"] = "c_predicate", ["text"] = "DictKey_cond" },
                [9] = { ["predicate"] = "c_unit_in_zone", ["unit"] = 2.5, ["zone"] = {} },
                [10] = { ["predicate"] = "c_unit_speed_higher", ["unit"] = 8, ["speed"] = 50 },
            },
            ["actions"] = {
                [1] = { ["predicate"] = "a_out_text_delay", ["text"] = "DictKey_msg", ["seconds"] = 10 },
                [2] = { ["predicate"] = "a_out_sound", ["file"] = "ResKey_snd", ["start_delay"] = 0 },
                [3] = { ["predicate"] = "a_do_script", ["text"] = "x = 1" },
                [4] = { ["predicate"] = "a_out_text_delay_s", ["coalitionlist"] = "blue", ["text"] = false,
                        ["KeyDict_text"] = "DictKey_side" },
                [5] = { ["predicate"] = "a_out_text_delay_c", ["countrylist"] = 2, ["text"] = "" },
                [6] = { ["predicate"] = "a_end_mission", ["winner"] = "red", ["text"] = "DictKey_end" },
                [7] = { ["predicate"] = "a_ai_task", ["ai_task"] = { [1] = 5, [2] = 2 } },
                [8] = { ["predicate"] = "a_set_ai_task", ["set_ai_task"] = { [1] = "", [2] = 1 } },
                [9] = { ["predicate"] = "a_ai_task", ["ai_task"] = { [2] = 1 } },
                [10] = { ["predicate"] = "a_set_flag", ["flag"] = "4", ["set_ai_task"] = { 7, 1 },
                         ["file"] = "ResKey_extra", ["zone"] = 6 },
                [11] = { ["predicate"] = "a_set_ATC_silent_mode", ["object"] = 3, ["silent"] = true },
                [12] = { ["predicate"] = "a_radio_transmission", ["file"] = "ResKey_radio", ["zone"] = 4,
                         ["frequency"] = 124, ["name"] = "atis", ["text"] = "DictKey_sub" },
            },
        },
    },
})";

// Reads the mission above in one go. Each rule or action in it isolates one case, and its number
// is the position in the expected location, so a failing line leads straight back to its entry.
TEST(TriggerReferences, EveryNamespace) {
    const editor::Editor ed = make_editor(EVERY_NAMESPACE);
    const ReferenceIndex index = trigger_references(ed);
    // The missing lines matter as much as the listed ones. Rule 4 has an empty unit, action 5 an
    // empty text, action 8 an empty group and action 9 no first element, and none of these leaves
    // a reference. Action 4 stores false as its text, so the value comes from KeyDict_text but is
    // located at text. In action 10 the surplus file and set_ai_task are recorded as extra, while
    // the surplus zone is not.
    const std::vector<std::string> expected = {
        "zone 3 @ trigrules:1:rules:1:c_dead_zone:zone",
        "group 5 @ trigrules:1:rules:2:c_group_alive:group",
        "unit 7 @ trigrules:1:rules:3:c_unit_alive:unit",
        // The empty text is the ID "no selection"; false is a stored value.
        "unit false @ trigrules:1:rules:5:c_unit_alive:unit",
        // The empty text is a real flag name.
        "flag '' @ trigrules:1:rules:6:c_flag_is_true:flag",
        "flag 9 @ trigrules:1:rules:7:c_flag_more:flag",
        "dict_key_script 'DictKey_cond' @ trigrules:1:rules:8:c_predicate:text script",
        // A fraction is recorded as read; a table is no value.
        "unit 2.5f @ trigrules:1:rules:9:c_unit_in_zone:unit",
        "unit 8 @ trigrules:1:rules:10:c_unit_speed_higher:unit",
        "dict_key 'DictKey_msg' @ trigrules:1:actions:1:a_out_text_delay:text",
        "res_key 'ResKey_snd' @ trigrules:1:actions:2:a_out_sound:file",
        "script 'x = 1' @ trigrules:1:actions:3:a_do_script:text script",
        "coalition 'blue' @ trigrules:1:actions:4:a_out_text_delay_s:coalitionlist",
        "dict_key 'DictKey_side' @ trigrules:1:actions:4:a_out_text_delay_s:text",
        "country 2 @ trigrules:1:actions:5:a_out_text_delay_c:countrylist",
        "winner 'red' @ trigrules:1:actions:6:a_end_mission:winner",
        "dict_key 'DictKey_end' @ trigrules:1:actions:6:a_end_mission:text",
        "ai_task_group 5 @ trigrules:1:actions:7:a_ai_task:1",
        "flag '4' @ trigrules:1:actions:10:a_set_flag:flag",
        "ai_task_group 7 @ trigrules:1:actions:10:a_set_flag:set_ai_task extra",
        "res_key 'ResKey_extra' @ trigrules:1:actions:10:a_set_flag:file extra",
        "res_key 'ResKey_radio' @ trigrules:1:actions:12:a_radio_transmission:file",
        "zone 4 @ trigrules:1:actions:12:a_radio_transmission:zone",
        "dict_key 'DictKey_sub' @ trigrules:1:actions:12:a_radio_transmission:text",
    };
    EXPECT_EQ(lines(index.references), expected);
    // Action 11 has an object parameter that gives no reference, yet the index still counts as
    // complete: a parameter the schema knows but does not type is not an unmodelled site.
    EXPECT_TRUE(index.complete());
    EXPECT_EQ(index.unmodeled_sites, 0u);
    EXPECT_TRUE(index.unmodeled_predicates.empty());

    // Every indexed namespace occurs, and nothing else.
    for (Namespace ns : INDEXED_NAMESPACES) {
        // Guards the coverage of the mission itself: a namespace added to INDEXED_NAMESPACES
        // without an entry in EVERY_NAMESPACE fails here.
        EXPECT_FALSE(index.by_namespace(ns).empty()) << namespace_text(ns);
    }
    // The selection keeps the order of the index. Two zones remain of the four written in the
    // mission: the table in rule 9 and the surplus zone of action 10 were never recorded.
    EXPECT_EQ(lines(index.by_namespace("zone")),
              (std::vector<std::string>{"zone 3 @ trigrules:1:rules:1:c_dead_zone:zone",
                                        "zone 4 @ trigrules:1:actions:12:a_radio_transmission:zone"}));
    // A namespace can be asked for by its text or by its constant, and both must select the same
    // references.
    EXPECT_EQ(index.by_namespace("zone"), index.by_namespace(NS_ZONE));
    // Seconds, speed and frequency do occur in the mission as parameters but are not indexed. A
    // name that is no namespace at all gives the same empty list and no error.
    for (const char* none : {"seconds", "speed", "frequency", "label", "opaque", "unknown", "no such namespace"}) {
        EXPECT_TRUE(index.by_namespace(none).empty()) << none;
    }
}

// The script of a DO SCRIPT action is a dictionary key before version 19
// (and when the version is unknown), the script itself from 19 on; either
// way it is script-bearing.
TEST(TriggerReferences, DoScriptByVersion) {
    struct Case {
        // The whole Lua entry with its trailing comma, so that an empty string leaves the version
        // out of the mission altogether.
        std::string version;
        std::string expected;
    };
    // The fraction 19.5 and the text "19" are the edge cases: neither passes for version 19 or
    // later, so both give a dict_key, just like a mission without a version.
    const std::vector<Case> cases = {
        {"[\"version\"] = 19,", "script 'K' @ trigrules:1:actions:1:a_do_script:text script"},
        {"[\"version\"] = 23,", "script 'K' @ trigrules:1:actions:1:a_do_script:text script"},
        {"[\"version\"] = 18,", "dict_key 'K' @ trigrules:1:actions:1:a_do_script:text script"},
        {"[\"version\"] = 19.5,", "dict_key 'K' @ trigrules:1:actions:1:a_do_script:text script"},
        {"[\"version\"] = \"19\",", "dict_key 'K' @ trigrules:1:actions:1:a_do_script:text script"},
        {"", "dict_key 'K' @ trigrules:1:actions:1:a_do_script:text script"},
    };
    for (const Case& c : cases) {
        // The trigger has neither a predicate nor rules of its own, which does not keep its action
        // from being indexed.
        const editor::Editor ed = make_editor(
            "mission = { " + c.version +
            " [\"trigrules\"] = { [1] = { [\"actions\"] = { [1] = { [\"predicate\"] = \"a_do_script\","
            " [\"text\"] = \"K\" } } } } }");
        EXPECT_EQ(lines(trigger_references(ed).references), std::vector<std::string>{c.expected}) << c.version;
    }
}

// What the index cannot type it counts and locates without values; the
// `file`, `ai_task` and `set_ai_task` keys of actions are still read.
TEST(TriggerReferences, UnmodeledParameters) {
    const editor::Editor ed = make_editor(R"(mission = {
        ["version"] = 21,
        ["trigrules"] = {
            [1] = { ["predicate"] = "triggerOnce",
                ["rules"] = {
                    [1] = { ["predicate"] = "c_not_in_schema", ["file"] = "ResKey_c", ["unit"] = 3 },
                    [2] = { ["predicate"] = "triggerOnce" },
                    [3] = { ["unit"] = 4 },
                    [4] = "not a rule",
                    [5] = { ["predicate"] = 12, ["zone"] = 9 },
                },
                ["actions"] = {
                    [1] = { ["predicate"] = "a_out_picture_s", ["file"] = "ResKey_pic", ["zone"] = 3,
                            [1] = "an integer key is not a parameter" },
                    [2] = { ["predicate"] = "c_flag_is_true", ["flag"] = "5" },
                    [3] = { ["predicate"] = "a_new_thing", ["ai_task"] = { [1] = 8 }, ["set_ai_task"] = "x",
                            ["file"] = 4 },
                },
            },
        },
        ["goals"] = {
            [1] = { ["rules"] = {
                [1] = { ["predicate"] = "c_expression", ["text"] = "DictKey_g", ["KeyDict_text"] = "DictKey_g" },
                [2] = { ["predicate"] = "c_unit_alive", ["unit"] = 4 },
                [3] = { ["predicate"] = "a_set_flag", ["flag"] = "2" },
            } },
        },
    })");
    const ReferenceIndex index = trigger_references(ed);
    // Calls outside the schema still contribute here: the picture file and the first element of
    // ai_task are read and marked extra. The goal's c_unit_alive is an ordinary known call, so its
    // line has no flag.
    EXPECT_EQ(lines(index.references),
              (std::vector<std::string>{
                  "res_key 'ResKey_pic' @ trigrules:1:actions:1:a_out_picture_s:file extra",
                  "ai_task_group 8 @ trigrules:1:actions:3:a_new_thing:ai_task extra",
                  "unit 4 @ goals:1:rules:2:c_unit_alive:unit",
              }));
    EXPECT_FALSE(index.complete());
    // Two keys of c_not_in_schema, one of a_out_picture_s, one of c_flag_is_true, two of
    // c_expression and one of a_set_flag make seven. The rules without a text predicate add none,
    // although two of them hold a unit or a zone.
    EXPECT_EQ(index.unmodeled_sites, 7u);
    std::vector<std::string> sites;
    // A predicate is known only in its own slot: c_flag_is_true among the actions and a_set_flag
    // among the rules of a goal are both expected as unmodelled sites.
    for (const UnmodeledSite& site : index.unmodeled()) sites.push_back(site_line(site));
    // In walk order. A condition's `file` is no key the editor reads; an
    // action's `file` holding a number and `set_ai_task` holding a text are
    // extra keys without a reference, and not unmodelled.
    EXPECT_EQ(sites, (std::vector<std::string>{
                         "trigrules:1:rules:1:c_not_in_schema:file str",
                         "trigrules:1:rules:1:c_not_in_schema:unit int",
                         "trigrules:1:actions:1:a_out_picture_s:zone int",
                         "trigrules:1:actions:2:c_flag_is_true:flag str",
                         "goals:1:rules:1:c_expression:text str",
                         "goals:1:rules:1:c_expression:KeyDict_text str",
                         "goals:1:rules:3:a_set_flag:flag str",
                     }));
    // The names of calls outside SCHEMA, sorted; calls without a name add none.
    EXPECT_EQ(index.unmodeled_predicates,
              (std::vector<Text>{U"a_new_thing", U"a_out_picture_s", U"a_set_flag", U"c_expression", U"c_flag_is_true",
                                 U"c_not_in_schema", U"triggerOnce"}));
    // The raw tuples and the sites built from them must agree in number before the first tuple is
    // taken apart.
    ASSERT_EQ(index.unmodeled_raw.size(), index.unmodeled().size());
    // The binding names all seven parts of the tuple, so adding or removing a part stops this test
    // from compiling until it is adapted.
    const auto& [section, item, slot, position, predicate, key, value_class] = index.unmodeled_raw.front();
    // The first raw entry is the same site as the first line of the table above, here checked part
    // by part and without the text helpers.
    EXPECT_EQ(section, Section::trigrules);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(slot, SLOT_RULES);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(predicate, U"c_not_in_schema");
    EXPECT_EQ(key, U"file");
    EXPECT_EQ(value_class, ValueClass::str);
}

// Misshapen input must give an empty index that still counts as complete, and must not throw.
// Complete means that nothing was left unmodelled, not that something was found.
TEST(TriggerReferences, EmptyAndMisshapenMissions) {
    // The shapes go from outside to inside: no sections, sections that are no tables, triggers and
    // calls of the wrong type or without a usable predicate, and at last a known call whose task
    // elements are tables.
    const std::vector<std::string> missions = {
        "mission = {}",
        R"(mission = { ["trigrules"] = 5, ["goals"] = "x" })",
        R"(mission = { ["trigrules"] = { [1] = 3, [3] = { ["rules"] = 1, ["actions"] = { [2] = {} } } },
                       ["goals"] = { [1] = { ["rules"] = { [1] = { ["predicate"] = {} } } } } })",
        R"(mission = { ["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_ai_task",
                           ["ai_task"] = { [1] = {}, [2] = {} } } } } } })",
    };
    for (const std::string& m : missions) {
        const ReferenceIndex index = trigger_references(make_editor(m));
        EXPECT_TRUE(index.references.empty()) << m;
        EXPECT_TRUE(index.complete()) << m;
        EXPECT_TRUE(index.unmodeled_predicates.empty()) << m;
        EXPECT_TRUE(index.unmodeled().empty()) << m;
    }
}

// The walk order: triggers by ascending key, conditions before actions, then
// the goals by ascending key. Sets already read give the same index.
TEST(TriggerReferences, WalkOrderAndGivenSets) {
    // The mission is written in reverse, [2] before [1] and actions before rules, so an index that
    // followed the source text would fail. The values encode the expected place: 11 and 12 belong
    // to the first trigger, 21 and 22 to the second, 31 and 32 to the goals.
    const editor::Editor ed = make_editor(R"(mission = {
        ["trigrules"] = {
            [2] = { ["actions"] = { [1] = { ["predicate"] = "a_activate_group", ["group"] = 22 } },
                    ["rules"] = { [3] = { ["predicate"] = "c_group_dead", ["group"] = 21 } } },
            [1] = { ["actions"] = { [1] = { ["predicate"] = "a_unit_on", ["unit"] = 12 } },
                    ["rules"] = { [1] = { ["predicate"] = "c_unit_dead", ["unit"] = 11 } } },
        },
        ["goals"] = {
            [2] = { ["rules"] = { [1] = { ["predicate"] = "c_dead_zone", ["zone"] = 32 } } },
            [1] = { ["rules"] = { [1] = { ["predicate"] = "c_dead_zone", ["zone"] = 31 } } },
        },
    })");
    const ReferenceIndex index = trigger_references(ed);
    EXPECT_EQ(lines(index.references), (std::vector<std::string>{
                                           "unit 11 @ trigrules:1:rules:1:c_unit_dead:unit",
                                           "unit 12 @ trigrules:1:actions:1:a_unit_on:unit",
                                           "group 21 @ trigrules:2:rules:1:c_group_dead:group",
                                           "group 22 @ trigrules:2:actions:1:a_activate_group:group",
                                           "zone 31 @ goals:1:rules:1:c_dead_zone:zone",
                                           "zone 32 @ goals:2:rules:1:c_dead_zone:zone",
                                       }));
    const TriggerSet triggers = describe_triggers(ed);
    const GoalSet goals = describe_goals(ed);
    // Either set may be left out or passed as null, and the result must equal the index read from
    // the editor alone. The sets have to describe the same mission state as the editor, which
    // holds here because nothing is edited in between.
    EXPECT_EQ(trigger_references(ed, &triggers, &goals), index);
    EXPECT_EQ(trigger_references(ed, &triggers), index);
    EXPECT_EQ(trigger_references(ed, nullptr, &goals), index);
}

// Tests the filter on its own, without a mission: whether a value that was read becomes a
// reference at all.
TEST(TriggerReferences, Indexable) {
    struct Case {
        Namespace ns;
        Value value;
        bool indexable;
    };
    // Empty text passes for a flag but not for a unit or a coalition, while 0, "0" and false pass
    // as stored values. Missing, Nil and a table are refused. The filter does not check that a
    // value suits its namespace: 0.5 passes as a dictionary key.
    const std::vector<Case> cases = {
        {NS_UNIT, Text(), false},         {NS_FLAG, Text(), true},        {NS_UNIT, Text(U"0"), true},
        {NS_UNIT, Integer{0}, true},      {NS_UNIT, false, true},         {NS_DICT, 0.5, true},
        {NS_UNIT, Missing{}, false},      {NS_FLAG, Nil{}, false},        {NS_ZONE, Table{}, false},
        {NS_COALITION, Text(), false},    {NS_AI_GROUP, Integer{3}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_indexable(c.ns, c.value), c.indexable) << namespace_text(c.ns) << " " << value_text(c.value);
    }
}

}  // namespace

}  // namespace triggers_references_test
