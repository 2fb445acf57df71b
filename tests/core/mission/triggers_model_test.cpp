// The trigger and goal read model: list shapes and issue labels, value
// classes, call statuses, dictionary sources, legacy keys, extra and unknown
// parameters, and the goal reads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::make_editor;
using quorvane_test::T;

// Puts the body into a mission with version 21, so a test supplies just its own tables. The editor
// is a temporary, gone by the time the caller gets the set.
TriggerSet triggers_of(const std::string& body) {
    return describe_triggers(make_editor("mission = { [\"version\"] = 21, " + body + " }"));
}

// Adds no version, and an empty body gives an empty mission table.
GoalSet goals_of(const std::string& body) { return describe_goals(make_editor("mission = { " + body + " }")); }

// The first trigger's list of one slot.
const Calls& rules_of(const TriggerSet& set) { return set.items.at(0).rules.value(); }
// Returns a reference into the set, so the set must be a named local that outlives it. at() and
// value() throw when there is no first trigger or its list is absent, which fails the test instead
// of reading past the end.
const Calls& actions_of(const TriggerSet& set) { return set.items.at(0).actions.value(); }

// The blocks go from no list at all to a list with bad entries, and separate three facts: whether
// the key is present, whether its indexes run 1, 2, 3 without a gap, and which entries could be
// read.
TEST(TriggerModel, ListShapes) {
    {
        const TriggerSet set = triggers_of("");
        EXPECT_FALSE(set.present);
        // An absent list counts as contiguous and raises no issue; a mission without triggers is
        // well formed. No save index is built for it.
        EXPECT_TRUE(set.contiguous);
        EXPECT_TRUE(set.items.empty());
        EXPECT_TRUE(set.shape_issues.empty());
        EXPECT_EQ(set.save_index, nullptr);
        EXPECT_EQ(set.version, 21);
    }
    {
        const TriggerSet set = triggers_of("[\"trigrules\"] = 5");
        // A value of the wrong type is present but not contiguous, which tells it apart from the
        // absent list above although both have no items.
        EXPECT_TRUE(set.present);
        EXPECT_FALSE(set.contiguous);
        EXPECT_TRUE(set.items.empty());
        EXPECT_EQ(set.shape_issues, std::vector<std::string>{"trigrules_not_table"});
        EXPECT_EQ(set.save_index, nullptr);
    }
    {
        // Index 3 is written before 1 on purpose: the items must come out ordered by index, not by
        // their place in the text.
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [3] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {} },"
            " [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {} } }");
        EXPECT_FALSE(set.contiguous);
        ASSERT_EQ(set.items.size(), 2u);
        EXPECT_EQ(set.items[0].index, 1);
        // The item keeps its table index 3 although it is second in the vector, so an index must
        // not be used as a vector position.
        EXPECT_EQ(set.items[1].index, 3);
        EXPECT_EQ(set.shape_issues, std::vector<std::string>{"trigrules_non_contiguous"});
        // A gap does not prevent the save index; it is there once the list is a table, unlike in
        // the two blocks above.
        EXPECT_NE(set.save_index, nullptr);
    }
    {
        // A text key beside 1 and 2 breaks contiguity and is not read.
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [1] = \"x\", [2] = \"y\", [\"other\"] = {} }");
        EXPECT_FALSE(set.contiguous);
        EXPECT_EQ(set.items.size(), 2u);
        // Labels about the whole list come first, then those of single triggers, with the
        // trigger's index before the colon. The two text entries still yield items.
        EXPECT_EQ(set.shape_issues,
                  (std::vector<std::string>{"trigrules_non_contiguous", "1:trigger_not_table", "2:trigger_not_table"}));
        EXPECT_FALSE(set.items[0].shape_ok);
        // The slot issue concerns the rules and actions of a trigger that is a table. Here the
        // trigger itself is the fault, so the slot issue stays empty and the lists are unset.
        EXPECT_FALSE(set.items[0].slot_issue);
        EXPECT_FALSE(set.items[0].rules);
    }
}

// Faults inside one trigger, where three fields answer different questions: shape_issues collects
// the labels of the whole set, shape_ok sums up one trigger, and slot_issue names a list that is
// absent or of the wrong type.
TEST(TriggerModel, ItemIssues) {
    {
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = { [1] = { [\"predicate\"] = "
            "\"c_flag_is_true\" }, [2] = { [\"predicate\"] = \"or\" }, [5] = { [\"predicate\"] = \"c_flag_is_false\" } },"
            " [\"actions\"] = {} } }");
        const Calls& rules = rules_of(set);
        ASSERT_EQ(rules.size(), 3u);
        // The condition at key 5 gets position 3: calls are numbered by their order in the list,
        // while triggers keep their table index.
        EXPECT_EQ(rules[2].position, 3);
        EXPECT_EQ(rules[2].name, U"c_flag_is_false");
        EXPECT_EQ(set.shape_issues, std::vector<std::string>{"1:rules_non_contiguous"});
        EXPECT_FALSE(set.items[0].shape_ok);
        // A gap makes the shape bad, but the list can still be read, so it is no slot issue.
        EXPECT_FALSE(set.items[0].slot_issue);
    }
    {
        const TriggerSet set = triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", "
                                           "[\"actions\"] = {} } }");
        EXPECT_FALSE(set.items[0].rules);
        // An absent list leaves the optional unset and is reported by name.
        EXPECT_EQ(set.items[0].slot_issue, "rules_absent");
        EXPECT_EQ(set.shape_issues, std::vector<std::string>{"1:rules_absent"});
    }
    {
        const TriggerSet set = triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", "
                                           "[\"rules\"] = 1 } }");
        // A list of the wrong type gives an empty list, whereas an absent one gives no list. Code
        // that tests just for emptiness would miss the difference.
        EXPECT_EQ(set.items[0].rules, Calls{});
        EXPECT_FALSE(set.items[0].actions);
        // Both lists are faulty here. The slot issue names the rules, while shape_issues has both
        // labels, rules before actions.
        EXPECT_EQ(set.items[0].slot_issue, "rules_not_table");
        EXPECT_EQ(set.shape_issues, (std::vector<std::string>{"1:rules_not_table", "1:actions_absent"}));
    }
    struct Event {
        std::string literal;
        std::vector<std::string> issues;
    };
    // False and text, even empty text, are accepted as an event list. A number or a table is
    // labelled with its class, so 0 gives int and 0.5 gives float.
    for (const Event& e : std::vector<Event>{{"0", {"1:eventlist_int"}},
                                             {"0.5", {"1:eventlist_float"}},
                                             {"{}", {"1:eventlist_table"}},
                                             {"false", {}},
                                             {"\"\"", {}},
                                             {"\"dead\"", {}}}) {
        const TriggerSet set = triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerFront\", "
                                           "[\"eventlist\"] = " + e.literal + ", [\"rules\"] = {}, [\"actions\"] = {} } }");
        EXPECT_EQ(set.shape_issues, e.issues) << e.literal;
        // An event list label alone is enough to make the trigger's shape bad.
        EXPECT_EQ(set.items[0].shape_ok, e.issues.empty());
    }
    {
        const TriggerSet set = triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerContinuous\", "
                                           "[\"rules\"] = {}, [\"actions\"] = {} }, [2] = { [\"rules\"] = {}, "
                                           "[\"actions\"] = {} } }");
        // An unlisted predicate and an absent one share a label. They differ in kind, which keeps
        // the text found in the first trigger and is unset in the second.
        EXPECT_EQ(set.shape_issues, (std::vector<std::string>{"1:unknown_trigger_kind", "2:unknown_trigger_kind"}));
        EXPECT_EQ(set.items[0].kind, Text(U"triggerContinuous"));
        EXPECT_FALSE(set.items[1].kind);
    }
}

TEST(TriggerModel, ValueClasses) {
    // The same action is used four times, so that its two parameters pass through eight literals
    // without any change in the parameter layout.
    const TriggerSet set = triggers_of(
        "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {"
        " [1] = { [\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = \"F\", [\"value\"] = 1.0 },"
        " [2] = { [\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = 7, [\"value\"] = 2.5 },"
        " [3] = { [\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = true, [\"value\"] = nil },"
        " [4] = { [\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = {}, [\"value\"] = 1e3 } } } }");
    struct Case {
        std::size_t action;
        std::size_t param;
        ValueClass value_class;
        Value value;
    };
    // Numbers are classed by value and not by spelling: 1.0 becomes the integer 1 and 1e3 becomes
    // 1000, while 2.5 stays a float. A written nil has its own class, apart from missing, and a
    // table is recorded without its contents.
    const std::vector<Case> cases = {
        {0, 0, ValueClass::str, Text(U"F")},      {0, 1, ValueClass::int_, Integer{1}},
        {1, 0, ValueClass::int_, Integer{7}},     {1, 1, ValueClass::float_, 2.5},
        {2, 0, ValueClass::bool_, true},          {2, 1, ValueClass::nil, Nil{}},
        {3, 0, ValueClass::table, Table{}},       {3, 1, ValueClass::int_, Integer{1000}},
    };
    const Calls& actions = actions_of(set);
    for (const Case& c : cases) {
        // params follows the action's fixed order, so 0 is the flag and 1 the value. at() throws
        // if a parameter was dropped.
        const ParamValue& p = actions.at(c.action).params.at(c.param);
        EXPECT_EQ(p.value_class, c.value_class) << c.action << "/" << c.param;
        EXPECT_EQ(p.value, c.value) << c.action << "/" << c.param;
    }
    EXPECT_EQ(value_class_text(ValueClass::int_), "int");
    EXPECT_EQ(value_class_text(ValueClass::float_), "float");
    EXPECT_EQ(value_class_text(ValueClass::bool_), "bool");
    // Lua truth: only missing, nil and false are false.
    EXPECT_FALSE(lua_truth(Value(Missing{})));
    EXPECT_FALSE(lua_truth(Value(Nil{})));
    EXPECT_FALSE(lua_truth(Value(false)));
    EXPECT_TRUE(lua_truth(Value(Integer{0})));
    EXPECT_TRUE(lua_truth(Value(Text())));
    EXPECT_TRUE(lua_truth(Value(Table{})));
}

TEST(TriggerModel, StatusesAndReasons) {
    // Each entry brings out one outcome. The conditions sit in rules and the actions in actions,
    // except for the two that are swapped to provoke a family mismatch.
    const TriggerSet set = triggers_of(
        "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\","
        " [\"rules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\" }, [2] = { [\"predicate\"] = \"or\" },"
        "   [3] = { [\"predicate\"] = \"a_set_flag\" }, [4] = { [\"flag\"] = 1 }, [5] = \"x\","
        "   [6] = { [\"predicate\"] = \"c_expression\", [\"text\"] = \"return true\" } },"
        " [\"actions\"] = { [1] = { [\"predicate\"] = \"c_flag_is_true\" },"
        "   [2] = { [\"predicate\"] = \"a_set_ATC_silent_mode\", [\"object\"] = { 1 }, [\"silent\"] = true },"
        "   [3] = { [\"predicate\"] = \"a_out_picture_s\", [\"file\"] = \"ResKey_1\", [\"zone\"] = 3, [2] = 1 },"
        "   [4] = { [\"predicate\"] = \"a_do_script\", [\"text\"] = \"x = 1\" } } } }");
    struct Case {
        // A reference into the set, which must stay alive while the cases are checked.
        const PredicateCall& call;
        Text name;
        CallStatus status;
        bool known;
        bool compilable;
        std::string reason;
        bool script_bearing;
    };
    const Calls& rules = rules_of(set);
    const Calls& actions = actions_of(set);
    // known and compilable are separate: the opaque action is known but cannot be compiled because
    // it takes a table, while "or" is both although it is just a separator. A predicate of the
    // wrong family counts as unknown even though the other list would accept it. The reason is
    // empty exactly where the call is compilable.
    const std::vector<Case> cases = {
        {rules[0], U"triggerOnce", CallStatus::unknown, false, false, "unmodeled_predicate", false},
        {rules[1], U"or", CallStatus::pseudo, true, true, "", false},
        {rules[2], U"a_set_flag", CallStatus::family_mismatch, false, false, "family_mismatch", false},
        {rules[3], U"", CallStatus::unknown, false, false, "missing_predicate", false},
        {rules[4], U"", CallStatus::unknown, false, false, "malformed_entry", false},
        {rules[5], U"c_predicate", CallStatus::modeled, true, true, "", true},
        {actions[0], U"c_flag_is_true", CallStatus::family_mismatch, false, false, "family_mismatch", false},
        {actions[1], U"a_set_ATC_silent_mode", CallStatus::opaque, true, false, "serializer_table", false},
        {actions[2], U"a_out_picture_s", CallStatus::unknown, false, false, "unmodeled_predicate", false},
        {actions[3], U"a_do_script", CallStatus::modeled, true, true, "", true},
    };
    for (const Case& c : cases) {
        // Name and position are both shown because two cases have an empty name.
        SCOPED_TRACE(text::to_utf8(c.name) + " at " + std::to_string(c.call.position));
        EXPECT_EQ(c.call.name, c.name);
        EXPECT_EQ(c.call.status, c.status);
        EXPECT_EQ(c.call.known, c.known);
        EXPECT_EQ(c.call.compilable, c.compilable);
        EXPECT_EQ(c.call.reason, c.reason);
        EXPECT_EQ(c.call.script_bearing, c.script_bearing);
        EXPECT_EQ(c.call.context, Context::trigger);
    }
    // Without a predicate there is no parameter layout to read by, so the flag = 1 of the fourth
    // rule is not reported as a parameter, not even as an extra one.
    EXPECT_TRUE(rules[3].params.empty());
    EXPECT_TRUE(rules[4].params.empty());
    // c_expression reads as c_predicate from the text node.
    ASSERT_EQ(rules[5].params.size(), 1u);
    EXPECT_EQ(rules[5].params[0].value, Value(Text(U"return true")));
    EXPECT_EQ(rules[5].params[0].namespace_, NS_DICT_SCRIPT);
    // The opaque field keeps its class only.
    EXPECT_EQ(actions[1].params[0].value_class, ValueClass::table);
    // The table's class is kept but its namespace is opaque; the plain parameter after it is read
    // as usual, so one opaque field does not spoil the rest of the call.
    EXPECT_EQ(actions[1].params[0].namespace_, NS_OPAQUE);
    EXPECT_EQ(actions[1].params[1].value, Value(true));
    // Outside SCHEMA: `file` is extra with its text kept, `zone` is unknown
    // without its value; integer keys are skipped.
    ASSERT_EQ(actions[2].params.size(), 2u);
    // Even under an unmodeled predicate a field is sorted by its key: file is recognised as a
    // resource key, while zone gets no meaning here.
    const ParamValue& file = actions[2].params[0];
    EXPECT_EQ(file.kind, Kind::extra);
    EXPECT_EQ(file.namespace_, NS_RES);
    EXPECT_EQ(file.value, Value(Text(U"ResKey_1")));
    const ParamValue& zone = actions[2].params[1];
    EXPECT_EQ(zone.kind, Kind::unknown);
    EXPECT_EQ(zone.namespace_, NS_OPAQUE);
    EXPECT_EQ(zone.value_class, ValueClass::int_);
    // The class says an integer was there, but the 3 itself is withheld, so a reader cannot take
    // it for a checked zone ID.
    EXPECT_FALSE(zone.has_value());
    EXPECT_EQ(call_status_text(CallStatus::family_mismatch), "family_mismatch");
}

TEST(TriggerModel, DictionarySources) {
    // Wraps the given fields in one text action, so each block below varies just the text and its
    // KeyDict_ key.
    auto action = [](const std::string& fields) {
        return triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, "
                           "[\"actions\"] = { [1] = { [\"predicate\"] = \"a_out_text_delay\", " + fields + " } } } }");
    };
    {
        const TriggerSet set = action("[\"text\"] = false, [\"KeyDict_text\"] = \"DictKey_1\"");
        const PredicateCall& call = actions_of(set)[0];
        const ParamValue& text = call.params[0];
        // The text node is false, so the value comes from KeyDict_text. The node that was passed
        // over is kept in the aux fields, so both sources stay visible.
        EXPECT_EQ(text.value, Value(Text(U"DictKey_1")));
        EXPECT_EQ(text.value_class, ValueClass::str);
        EXPECT_EQ(text.aux_value, Value(false));
        EXPECT_EQ(text.aux_class, ValueClass::bool_);
        EXPECT_EQ(call.params.size(), 4u);  // neither key is extra
    }
    {
        const TriggerSet set = action("[\"text\"] = \"\", [\"KeyDict_text\"] = \"DictKey_1\"");
        // Empty text is true in Lua, so the text node wins and DictKey_1 is not used. A test for
        // emptiness here would pick the wrong source.
        EXPECT_EQ(actions_of(set)[0].params[0].value, Value(Text()));
    }
    {
        // No KeyDict_ key: the false text node is the source.
        const TriggerSet set = action("[\"text\"] = false");
        EXPECT_EQ(actions_of(set)[0].params[0].value, Value(false));
    }
    {
        // A trigger condition always reads the text node.
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"actions\"] = {}, [\"rules\"] = {"
            " [1] = { [\"predicate\"] = \"c_predicate\", [\"KeyDict_text\"] = \"DictKey_2\" } } } }");
        // The dictionary key is present but does not stand in for the absent text node, unlike in
        // the action above.
        EXPECT_EQ(rules_of(set)[0].params[0].value_class, ValueClass::missing);
    }
    {
        // A goal condition always reads the KeyDict_ key.
        const GoalSet set = goals_of("[\"goals\"] = { [1] = { [\"rules\"] = {"
                                     " [1] = { [\"predicate\"] = \"c_predicate\", [\"text\"] = \"x\", "
                                     "[\"KeyDict_text\"] = \"DictKey_3\" },"
                                     " [2] = { [\"predicate\"] = \"c_predicate\", [\"text\"] = \"x\" } } } }");
        const Calls& rules = set.items.at(0).rules.value();
        // The goal takes DictKey_3 although the text node holds a usable "x", the reverse of what
        // a trigger condition does.
        EXPECT_EQ(rules[0].params[0].value, Value(Text(U"DictKey_3")));
        EXPECT_EQ(rules[0].context, Context::goal);
        // Without the KeyDict_ key the value is missing and not replaced by the text. The unused
        // "x" is still reported as the aux value.
        EXPECT_EQ(rules[1].params[0].value_class, ValueClass::missing);
        EXPECT_FALSE(rules[1].params[0].has_value());
        EXPECT_EQ(rules[1].params[0].aux_value, Value(Text(U"x")));
    }
    {
        // A mark's comment always reads the text node, even in actions.
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {"
            " [1] = { [\"predicate\"] = \"a_mark_to_all\", [\"comment\"] = false, [\"KeyDict_comment\"] = \"K\" } } } }");
        // Looked up by key, since the comment's place among the mark's parameters is of no
        // interest here. A null result means there is no such parameter.
        const ParamValue* comment = actions_of(set)[0].param(U"comment");
        ASSERT_NE(comment, nullptr);
        // The false node is kept although KeyDict_comment is set; under the rule for
        // a_out_text_delay the value would have been "K".
        EXPECT_EQ(comment->value, Value(false));
    }
}

TEST(TriggerModel, LegacyKeys) {
    // Builds one speed condition in a trigger; the blocks choose which of the two spellings, speed
    // and speedU, it holds.
    auto rule = [](const std::string& fields) {
        return triggers_of("[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"actions\"] = {}, "
                           "[\"rules\"] = { [1] = { [\"predicate\"] = \"c_unit_speed_higher\", " + fields + " } } } }");
    };
    {
        const TriggerSet set = rule("[\"unit\"] = 4, [\"speed\"] = 50");
        const PredicateCall& call = rules_of(set)[0];
        // Exactly two parameters: the old key was used up as the source of speedU and must not
        // appear a second time as an extra.
        ASSERT_EQ(call.params.size(), 2u);
        // The parameter is reported under its current key, so callers need not know that the
        // mission used the old one.
        EXPECT_EQ(call.params[1].key, U"speedU");
        EXPECT_EQ(call.params[1].value, Value(Integer{50}));
    }
    {
        const TriggerSet set = rule("[\"speedU\"] = 60, [\"speed\"] = 50");
        const PredicateCall& call = rules_of(set)[0];
        // With both keys present the current one wins with 60, and the old one is left over. It
        // becomes a third, opaque parameter, so the 50 is not silently dropped.
        ASSERT_EQ(call.params.size(), 3u);
        EXPECT_EQ(call.params[1].value, Value(Integer{60}));
        EXPECT_EQ(call.params[2].key, U"speed");
        EXPECT_EQ(call.params[2].kind, Kind::extra);
        EXPECT_EQ(call.params[2].namespace_, NS_OPAQUE);
    }
    {
        const TriggerSet set = triggers_of(
            "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"actions\"] = {}, [\"rules\"] = {"
            " [1] = { [\"predicate\"] = \"c_cockpit_param_equal_to\", [\"cockpit_param\"] = \"P\", [\"value\"] = \"on\" }"
            " } } }");
        const PredicateCall& call = rules_of(set)[0];
        // Two parameters and no extra: the value key was taken up by the second parameter, and its
        // text "on" is kept as text.
        ASSERT_EQ(call.params.size(), 2u);
        EXPECT_EQ(call.params[1].value, Value(Text(U"on")));
    }
    {
        // Never in a goal's conditions.
        const GoalSet set = goals_of("[\"goals\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = "
                                     "\"c_unit_speed_higher\", [\"speed\"] = 50 } } } }");
        const PredicateCall& call = set.items.at(0).rules.value()[0];
        // The same field that filled speedU in a trigger leaves it missing here, and speed is
        // listed as an extra at index 2, after the two modeled parameters.
        EXPECT_EQ(call.params[1].value_class, ValueClass::missing);
        EXPECT_EQ(call.params.at(2).key, U"speed");
        EXPECT_EQ(call.params.at(2).kind, Kind::extra);
    }
}

TEST(TriggerModel, PairsAndExtras) {
    // Covers a pair given as a table, a pair given as text, and a pair under a key that its action
    // does not model.
    const TriggerSet set = triggers_of(
        "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {"
        " [1] = { [\"predicate\"] = \"a_ai_task\", [\"ai_task\"] = { [1] = 12 } },"
        " [2] = { [\"predicate\"] = \"a_ai_task\", [\"ai_task\"] = \"12\" },"
        " [3] = { [\"predicate\"] = \"a_set_flag\", [\"flag\"] = 1, [\"set_ai_task\"] = { 7, 2 }, [\"note\"] = \"n\" }"
        " } } }");
    const Calls& actions = actions_of(set);
    const ParamValue& pair = actions[0].params[0];
    EXPECT_EQ(pair.kind, K_PAIR);
    EXPECT_EQ(pair.value_class, ValueClass::table);
    // Both halves are listed even though the table holds just the first, so a reader can rely on
    // two items and must check the class of the second.
    EXPECT_EQ(pair.items, (std::vector<PairItem>{{U"1", ValueClass::int_, Integer{12}},
                                                 {U"2", ValueClass::missing, Missing{}}}));
    EXPECT_EQ(actions[1].params[0].value_class, ValueClass::str);
    // Text where a pair belongs keeps its class as evidence, but gives neither a value nor items.
    EXPECT_FALSE(actions[1].params[0].has_value());
    EXPECT_TRUE(actions[1].params[0].items.empty());
    // The modeled flag comes first, then the two extras.
    ASSERT_EQ(actions[2].params.size(), 3u);
    const ParamValue& extra = actions[2].params[1];
    EXPECT_EQ(extra.kind, Kind::extra);
    // The key set_ai_task is recognised outside the action's own parameters, so its namespace and
    // items are still read: { 7, 2 } gives 7 as the first item.
    EXPECT_EQ(extra.namespace_, NS_AI_GROUP);
    EXPECT_EQ(extra.items.at(0).value, Value(Integer{7}));
    const ParamValue& note = actions[2].params[2];
    EXPECT_EQ(note.namespace_, NS_OPAQUE);
    EXPECT_EQ(note.value_class, ValueClass::str);
    // Unlike file in a_out_picture_s, note has no known meaning, so its class is recorded and its
    // text is not.
    EXPECT_FALSE(note.has_value());
}

TEST(TriggerModel, Goals) {
    {
        const GoalSet set = goals_of("");
        // The same rules as for triggers: an absent list is contiguous, and a value that is not a
        // table is present but not contiguous.
        EXPECT_FALSE(set.present);
        EXPECT_TRUE(set.contiguous);
    }
    {
        const GoalSet set = goals_of("[\"goals\"] = true");
        EXPECT_EQ(set.shape_issues, std::vector<std::string>{"goals_not_table"});
        EXPECT_FALSE(set.contiguous);
    }
    // Index 3 is absent from the goals and index 2 from the second goal's rules, so the gap label
    // must appear once for each level.
    const GoalSet set = goals_of(
        "[\"goals\"] = { [1] = \"x\", [2] = { [\"side\"] = \"BLUE\", [\"score\"] = 50, [\"comment\"] = \"c\","
        " [\"predicate\"] = 7, [\"rules\"] = { [1] = 4, [3] = { [\"predicate\"] = \"c_flag_is_true\" } } },"
        " [4] = { [\"side\"] = {} } }");
    // The numeric predicate of goal 2 gets no label, and neither does the table given as the side
    // of goal 4.
    EXPECT_EQ(set.shape_issues, (std::vector<std::string>{"goals_non_contiguous", "1:goal_not_table",
                                                          "2:rules_non_contiguous"}));
    ASSERT_EQ(set.items.size(), 3u);
    // A goal that is not a table still takes its place in the items, with its fields classed as
    // missing.
    EXPECT_EQ(set.items[0].side_class, ValueClass::missing);
    EXPECT_EQ(set.items[0].score_class, ValueClass::missing);
    EXPECT_FALSE(set.items[0].shape_ok);
    const GoalItem& goal = set.items[1];
    EXPECT_EQ(goal.side, Value(Text(U"BLUE")));
    EXPECT_EQ(goal.score, Value(Integer{50}));
    EXPECT_EQ(goal.comment, Value(Text(U"c")));
    const Calls& rules = goal.rules.value();
    // The number 4 in place of a condition is kept as a malformed call, so the calls after it keep
    // their positions.
    EXPECT_EQ(rules[0].reason, "malformed_entry");
    EXPECT_EQ(rules[0].context, Context::goal);
    // Table key 3 becomes position 2, counted in list order as in a trigger.
    EXPECT_EQ(rules[1].position, 2);
    EXPECT_EQ(set.items[2].side_class, ValueClass::table);
    EXPECT_FALSE(set.items[2].rules);
    // A goal may lack its rules: the list is unset but the shape is still good, where a trigger
    // would get rules_absent.
    EXPECT_TRUE(set.items[2].shape_ok);
    // A goal's c_expression stays outside SCHEMA.
    const GoalSet expr = goals_of("[\"goals\"] = { [1] = { [\"rules\"] = { [1] = { [\"predicate\"] = \"c_expression\" "
                                  "} } } }");
    // In a trigger the same predicate is read as c_predicate; that mapping does not apply to
    // goals.
    EXPECT_EQ(expr.items[0].rules.value()[0].reason, "unmodeled_predicate");
}

TEST(TriggerModel, PureAndVersion) {
    const std::string mission =
        "mission = { [\"version\"] = 19.5, [\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", "
        "[\"rules\"] = {}, [\"actions\"] = {} } }, [\"goals\"] = { [1] = { [\"rules\"] = {} } } }";
    const editor::Editor ed = make_editor(mission);
    // Two reads of an unchanged editor must give equal results, so describing a mission leaves no
    // trace in it.
    EXPECT_EQ(describe_triggers(ed), describe_triggers(ed));
    EXPECT_EQ(describe_goals(ed), describe_goals(ed));
    // The version is an integer or nothing: 19.5 is not rounded, and its absence does not disturb
    // the rest of the read.
    EXPECT_FALSE(describe_triggers(ed).version);
    // 1.9e1 is a whole number however it is written, so it is accepted as 19, by the same classing
    // by value as the parameters.
    EXPECT_EQ(describe_triggers(make_editor("mission = { [\"version\"] = 1.9e1 }")).version, 19);
    // Text is not converted, even when it spells a number.
    EXPECT_FALSE(describe_triggers(make_editor("mission = { [\"version\"] = \"19\" }")).version);
}

}  // namespace

}  // namespace triggers_model_test
