// The compiled-string reference scan: the numeral reader, the lexical
// pairing, the contexts of paths, and tables of stored strings with the
// references they give, each written as one line "namespace value
// call#argument:key" (an unknown one as "unknown value owner").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_scan_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::T;
using Path = std::vector<lua::LuaKey>;

// Marks the class of a value in its text: quotes for text, nothing for an Integer, a trailing f
// for a double. That is how the tables below tell the seconds '10' of a quoted argument from the
// seconds 10 of a bare one.
std::string value_text(const Value& value) {
    if (const Text* text = std::get_if<Text>(&value)) return "'" + text::to_utf8(*text) + "'";
    if (const Integer* integer = std::get_if<Integer>(&value)) return text::to_utf8(lua::format_number(integer->value));
    if (const double* number = std::get_if<double>(&value)) {
        // Infinity is spelled out here and not left to the number formatter. With the suffix for
        // doubles it reads inff, which the row 1e400 expects.
        if (std::isinf(*number)) return *number > 0 ? "inff" : "-inff";
        return text::to_utf8(lua::format_number(*number)) + "f";
    }
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    return "<" + std::string(value_class_text(class_of(value))) + ">";
}

// Besides writing the line, this checks the form of an unknown reference, so each table row that
// yields one also tests that it has no argument index and no key.
std::string line(const CompiledReference& r) {
    std::string out = std::string(namespace_text(r.namespace_)) + " " + value_text(r.value);
    if (r.namespace_ == NS_UNKNOWN) {
        EXPECT_EQ(r.site.argument, -1);
        EXPECT_TRUE(r.site.key.empty());
        // An integer outside a named call has no owner, and its line ends after the value, as in
        // "unknown 3".
        if (!r.site.call.empty()) out += " " + text::to_utf8(r.site.call);
        return out;
    }
    // Arguments count from zero: in c_unit_in_zone_unit(3, 4, 5) the 4 becomes "zone 4
    // c_unit_in_zone_unit#1:zone".
    return out + " " + text::to_utf8(r.site.call) + "#" + std::to_string(r.site.argument) + ":" +
           text::to_utf8(r.site.key);
}

// A mission whose only string is `code` at `path` (below the mission root).
std::shared_ptr<const lua::LuaDocument> mission_with(const Path& path, const std::string& code) {
    // The code is quoted as a Lua string first, so quotes, backslashes and line breaks in a test
    // case reach the scan unchanged.
    Text value = lua::lua_quote(T(code));
    // Builds the nesting from the inside out, hence the reverse walk. For the path trig, actions,
    // 1 the string is wrapped as [1], then as ["actions"], and last as ["trig"].
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        // Text keys are quoted and numeric keys left bare. A quoted 1 would become a text key, and
        // the path reported by the scan would no longer equal the one given.
        const Text key = it->is_text() ? lua::lua_quote(it->text()) : lua::format_number(it->number());
        value = U"{ [" + key + U"] = " + value + U" }";
    }
    return lua::parse_document(U"mission = " + value);
}

// Puts the code into a mission of its own, scans it and returns the references in the order found,
// so the tables check the order too.
std::vector<std::string> scan(const Path& path, const std::string& code) {
    // The local variable keeps the document alive while its root is being scanned.
    const auto document = mission_with(path, code);
    std::vector<std::string> out;
    for (const CompiledReference& r : trig_call_references(document->root())) {
        // The mission holds a single string, so each reference must name exactly the path where
        // that string was put.
        EXPECT_EQ(r.site.path, path) << code;
        out.push_back(line(r));
    }
    return out;
}

// The path decides how much the scan may type, so the same code can give different references
// under different constants. Conditions accept rule predicates and actions accept action
// predicates. The func section is generated but has no slot, so no call is typed there, and custom
// is not generated at all.
const Path CONDITIONS{U"trig", U"conditions", 1};
const Path ACTIONS{U"trig", U"actions", 1};
const Path FUNC{U"trig", U"func", 1};
const Path CUSTOM{U"trig", U"custom"};
const Path GOAL_CONDITIONS{U"result", U"blue", U"conditions", 1};
// Actions of a goal have their own slot, apart from the actions of triggers: a_set_mission_result
// is typed here, while a_set_flag is not.
const Path GOAL_ACTIONS{U"result", U"blue", U"actions", 1};

// One row of a table: where the string is stored, the string, and its references in order. The
// path points to one of the constants above, which outlive every row.
struct Case {
    const Path* path;
    std::string code;
    std::vector<std::string> expected;
};

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A failing row does not end the loop, so one run shows all the rows that differ. The code
        // is printed as a quoted Lua string, which keeps quotes and line breaks readable in the
        // message.
        EXPECT_EQ(scan(*c.path, c.code), c.expected) << text::to_utf8(lua::lua_quote(T(c.code)));
    }
}

// ---------------------------------------------------------------------------

TEST(TrigScan, NumberValue) {
    constexpr double largest = std::numeric_limits<double>::max();
    struct Row {
        std::string text;
        std::string expected;  // value_text, or "-" for no numeral
    };
    // The value decides the class, not the spelling: 3.0, 3e0 and .5e1 are whole and give an
    // Integer, while 25e-1 gives the double 2.5. A single minus directly before the numeral is
    // accepted, but a plus, a space or a second minus is not. An exponent may overflow to infinity
    // or underflow to 0, and hexadecimal takes no exponent.
    const std::vector<Row> rows = {
        {"3", "3"},          {"3.0", "3"},        {"3e0", "3"},         {"0x3", "3"},
        {"0X1f", "31"},      {"-0", "0"},         {"-0.0", "0"},        {"-0x10", "-16"},
        {"2.5", "2.5f"},     {"-2.5", "-2.5f"},   {"1.", "1"},          {".5", "0.5f"},
        {".5e1", "5"},       {"1E+2", "100"},     {"25e-1", "2.5f"},    {"1e-400", "0"},
        {"1e400", "inff"},   {"-1e400", "-inff"}, {"0x", "-"},          {"1e", "-"},
        {"- 1", "-"},        {"", "-"},           {"-", "-"},           {"--1", "-"},
        {"1..2", "-"},       {"1.2.3", "-"},      {" 1", "-"},          {"1x", "-"},
        {"+1", "-"},         {"true", "-"},       {"0x1p4", "-"},       {"١", "-"},
        // Whole numbers beyond 2^53 are held as the nearest double.
        {"9007199254740993", "9007199254740992"},
    };
    for (const Row& row : rows) {
        const std::optional<Value> value = _number_value(T(row.text));
        // A missing result is printed as "-", so refused texts fit in the same table as the
        // values.
        EXPECT_EQ(value ? value_text(*value) : "-", row.expected) << row.text;
    }
    // Beyond the double range: the largest double, still an integer.
    for (const std::string& huge : {"0x" + std::string(300, 'f'), std::string(400, '9')}) {
        // Three hundred hexadecimal digits reach about 2^1200 and four hundred nines about 10^400,
        // both beyond the largest double of about 1.8 * 10^308. Unlike 1e400 above, numerals made
        // of digits alone are held at the limit and do not become infinite.
        const std::optional<Value> value = _number_value(T(huge));
        // Stops the test if there is no Integer, because the accesses that follow need one.
        ASSERT_TRUE(value && std::holds_alternative<Integer>(*value)) << huge;
        EXPECT_EQ(std::get<Integer>(*value).value, largest);
        // The sign survives the limit, so the negated numeral ends at the lowest finite double.
        const std::optional<Value> negated = _number_value(T("-" + huge));
        EXPECT_EQ(std::get<Integer>(*negated).value, -largest);
    }
    // Comparing with == cannot tell -0.0 from 0.0, so the sign bit is checked directly: "-0" must
    // give a plain zero.
    EXPECT_FALSE(std::signbit(std::get<Integer>(*_number_value(U"-0")).value));
}

// Each pair holds the offsets of an opening parenthesis and of its partner. In f(a(b)) the outer
// pair is 1 and 6, the inner one 3 and 5.
TEST(TrigScan, ParenPairs) {
    using Pairs = ParenPairs;
    struct Row {
        std::string code;
        // No value means that the text cannot be paired at all, while an empty set of pairs means
        // that it was read to the end and has no parentheses outside quotes.
        std::optional<Pairs> expected;
    };
    // Parentheses, dashes and escaped quotes inside quoted text do not count, so "a--b" is no
    // comment, and a[ [1] ] is no long bracket because a space parts the two. A comment, a long
    // bracket, an open quote or an unmatched parenthesis refuses the whole text, even when the
    // part before it was in order.
    const std::vector<Row> rows = {
        {"", Pairs{}},
        {"f(a(b))", Pairs{{1, 6}, {3, 5}}},
        {"(a)(b)", Pairs{{0, 2}, {3, 5}}},
        {R"q(f(")"))q", Pairs{{1, 5}}},
        {R"q(f('(', "\")"))q", Pairs{{1, 12}}},
        {"f(\"a\\\nb\")", Pairs{{1, 8}}},
        {R"("a--b")", Pairs{}},
        {"a[ [1] ]", Pairs{}},
        {"f(1) -- a comment", std::nullopt},
        {"x = [[ (]]", std::nullopt},
        {"x = [==[ ]==]", std::nullopt},
        {R"(f("abc))", std::nullopt},
        {"f('abc\\')", std::nullopt},
        {"f(1))", std::nullopt},
        {")(", std::nullopt},
        {"f((1)", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(_paren_pairs(T(row.code)), row.expected) << row.code;

    // At most 64 parentheses open at once.
    const std::string deep64 = std::string(64, '(') + std::string(64, ')');
    const std::string deep65 = std::string(65, '(') + std::string(65, ')');
    // The limit is inclusive: 64 levels are paired, and one more refuses the text.
    EXPECT_TRUE(_paren_pairs(T(deep64)));
    EXPECT_FALSE(_paren_pairs(T(deep65)));
    // The limit applies to depth and not to the total, so two groups of 64 side by side, 128 pairs
    // in all, still pass.
    EXPECT_TRUE(_paren_pairs(T(std::string(deep64) + deep64)));
}

// Checks the two answers the scan needs about a path: whether the section is generated, which is
// required for typing, and which kind of predicate may be typed in it.
TEST(TrigScan, Context) {
    struct Row {
        Path path;
        ScanContext expected;
    };
    // The near misses set the borders: a section name without an entry below it, a numeric key in
    // place of a section, a side other than blue, red or offline, and a root other than trig or
    // result are all not generated. Events are generated but have no slot.
    const std::vector<Row> rows = {
        {{U"trig", U"conditions", 1}, {true, ScanSlot::rules}},
        {{U"trig", U"actions", 7}, {true, ScanSlot::actions}},
        {{U"trig", U"func", 1}, {true, ScanSlot::none}},
        {{U"trig", U"funcStartup", 1}, {true, ScanSlot::none}},
        {{U"trig", U"events", U"dead", 1}, {true, ScanSlot::none}},
        {{U"trig", U"custom"}, {false, ScanSlot::none}},
        {{U"trig", U"customStartup"}, {false, ScanSlot::none}},
        {{U"trig", U"flag", 1}, {false, ScanSlot::none}},
        {{U"trig"}, {false, ScanSlot::none}},
        {{U"trig", 1}, {false, ScanSlot::none}},
        {{U"result", U"blue", U"conditions", 1}, {true, ScanSlot::rules}},
        {{U"result", U"red", U"actions", 1}, {true, ScanSlot::goal_action}},
        {{U"result", U"offline", U"func", 1}, {true, ScanSlot::none}},
        {{U"result", U"total"}, {false, ScanSlot::none}},
        {{U"result", U"blue", U"other", 1}, {false, ScanSlot::none}},
        {{U"result", U"neutrals", U"actions", 1}, {false, ScanSlot::none}},
        {{U"result", U"blue"}, {false, ScanSlot::none}},
        {{U"other", U"conditions", 1}, {false, ScanSlot::none}},
    };
    for (const Row& row : rows) EXPECT_EQ(_context(row.path), row.expected) << row.path.size();
}

// The examples of the scan's rules, as the simulator's editor writes them.
TEST(TrigScan, GeneratedCalls) {
    // A typed call gives one reference per argument, even for plain numbers and booleans. The
    // script of a_do_script is recorded without its text, and the 5 inside that text is not
    // reported. A call refused for its slot or for an argument still gives up its integers as
    // unknown, even out of quotes. The index in mission.trig.func[5] belongs to the generated
    // frame and is left out.
    run({
        {&CONDITIONS, "return(c_unit_alive(12) )", {"unit 12 c_unit_alive#0:unit"}},
        // A quoted numeral in an ID slot refuses the call.
        {&CONDITIONS, "return(c_unit_alive(\"12\") )", {"unknown 12 c_unit_alive"}},
        {&CONDITIONS,
         "return(c_flag_is_true(\"1\") and c_unit_in_zone_unit(3, 4, 5) or not(c_dead_zone(6)) )",
         {"flag '1' c_flag_is_true#0:flag", "unit 3 c_unit_in_zone_unit#0:unit", "zone 4 c_unit_in_zone_unit#1:zone",
          "unit 5 c_unit_in_zone_unit#2:zoneunit", "zone 6 c_dead_zone#0:zone"}},
        {&FUNC, "if mission.trig.conditions[3]() then mission.trig.actions[3]() end", {}},
        {&ACTIONS, "a_ai_task(7, 2);", {"ai_task_group 7 a_ai_task#0:1", "number 2 a_ai_task#1:2"}},
        {&ACTIONS, "a_set_ai_task(\"\", \"\"); mission.trig.func[5]=nil;",
         {"ai_task_group '' a_set_ai_task#0:1", "number '' a_set_ai_task#1:2"}},
        {&GOAL_ACTIONS, "a_set_mission_result(100)", {"number 100 a_set_mission_result#0:score"}},
        {&GOAL_CONDITIONS, "a_set_mission_result(100)", {"unknown 100 a_set_mission_result"}},
        {&GOAL_ACTIONS, "a_set_flag(\"4\")", {"unknown 4 a_set_flag"}},
        {&GOAL_CONDITIONS, "return(c_group_dead(5) )", {"group 5 c_group_dead#0:group"}},
        {&ACTIONS,
         "a_out_text_delay(getValueDictByKey(\"DictKey_ActionText_3\"), 10, false, 0); mission.trig.func[3]=nil;",
         {"dict_key 'DictKey_ActionText_3' a_out_text_delay#0:text", "seconds 10 a_out_text_delay#1:seconds",
          "bool false a_out_text_delay#2:clearview", "number 0 a_out_text_delay#3:start_delay"}},
        {&ACTIONS, "a_out_sound_g(5, getValueResourceByKey(\"ResKey_8\"), 0)",
         {"group 5 a_out_sound_g#0:group", "res_key 'ResKey_8' a_out_sound_g#1:file",
          "number 0 a_out_sound_g#2:start_delay"}},
        // Wrappers may be spaced; quoted texts are kept as written.
        {&ACTIONS, "a_remove_radio_item( getValueDictByKey ( 'a\\'b' ) )",
         {"dict_key 'a\\'b' a_remove_radio_item#0:radiotext"}},
        {&ACTIONS, "a_do_script(\"trigger.action.setUserFlag(5, true)\")", {"script <missing> a_do_script#0:text"}},
        {&ACTIONS, "a_mission_restart()", {}},
        {&ACTIONS, "a_set_flag_value(\"3\", -2.5)",
         {"flag '3' a_set_flag_value#0:flag", "value -2.5f a_set_flag_value#1:value"}},
    });
}

TEST(TrigScan, UntypedCallsGiveUnknownIntegers) {
    // A call is typed as a whole or not at all: in a_ai_task("7", 2) the quoted group makes the 2
    // unknown as well. A refused call with no integer in it, such as c_unit_alive(3.5), leaves no
    // trace. Keywords such as return and while own nothing, but and(5) counts as a call. In
    // return(foo(return(7))) the innermost parenthesis belongs to return, so the 7 has no owner,
    // although foo encloses it.
    run({
        // Not a generated section: nothing is typed.
        {&CUSTOM, "c_unit_alive(12)", {"unknown 12 c_unit_alive"}},
        {&CUSTOM, "if mission.trig.conditions[3]() then mission.trig.actions[3]() end", {"unknown 3", "unknown 3"}},
        // IDs must be integers or the empty text.
        {&CONDITIONS, "c_unit_alive(true)", {}},
        {&CONDITIONS, "c_unit_alive(3.5)", {}},
        {&CONDITIONS, "c_unit_alive(3.0)", {"unit 3 c_unit_alive#0:unit"}},
        {&CONDITIONS, "c_unit_alive(-3)", {"unit -3 c_unit_alive#0:unit"}},
        {&CONDITIONS, "c_unit_alive('')", {"unit '' c_unit_alive#0:unit"}},
        {&CONDITIONS, "c_unit_alive(nil)", {}},
        {&CONDITIONS, "c_unit_alive(x + 1)", {"unknown 1 c_unit_alive"}},
        // More arguments than fields; a short call of a predicate not proven.
        {&CONDITIONS, "c_unit_alive(1, 2)", {"unknown 1 c_unit_alive", "unknown 2 c_unit_alive"}},
        {&ACTIONS, "a_set_flag_value(\"3\")", {"unknown 3 a_set_flag_value"}},
        // An opaque field: never typed.
        {&ACTIONS, "a_set_ATC_silent_mode(5, true)", {"unknown 5 a_set_ATC_silent_mode"}},
        // AI task pairs: zero to two elements after the fixed fields.
        {&ACTIONS, "a_ai_task()", {}},
        {&ACTIONS, "a_ai_task(7)", {"ai_task_group 7 a_ai_task#0:1"}},
        {&ACTIONS, "a_ai_task(7, 2, 3)", {"unknown 7 a_ai_task", "unknown 2 a_ai_task", "unknown 3 a_ai_task"}},
        {&ACTIONS, "a_ai_task(\"7\", 2)", {"unknown 7 a_ai_task", "unknown 2 a_ai_task"}},
        // A wrapper is needed where the field is a dictionary key.
        {&ACTIONS, "a_remove_radio_item(\"DictKey_1\")", {}},
        {&ACTIONS, "a_do_script(x)", {}},
        // Quoted integral numerals count inside a named call, a minus and
        // surrounding white space allowed; not outside one.
        {&CUSTOM, "f(\" -3 \", ' 0x10', \"1.5\", \"a1\", \"1e2\")",
         {"unknown -3 f", "unknown 16 f", "unknown 100 f"}},
        {&CUSTOM, "x = \"12\"", {}},
        // Each integer belongs to its innermost call; typed calls nest.
        {&CONDITIONS, "return(foo(c_unit_dead(9), 4, bar(5)) )",
         {"unit 9 c_unit_dead#0:unit", "unknown 4 foo", "unknown 5 bar"}},
        {&CONDITIONS, "return x and(5)", {"unknown 5 and"}},
        {&CONDITIONS, "(c_unit_dead(9))", {"unit 9 c_unit_dead#0:unit"}},
        {&CONDITIONS, "while(c_group_alive(8)) do elseif (c_unit_dead(9)) then end",
         {"group 8 c_group_alive#0:group", "unit 9 c_unit_dead#0:unit"}},
        {&CUSTOM, "return(foo(return(7)))", {"unknown 7"}},
    });
}

TEST(TrigScan, ShortCalls) {
    // A call with fewer arguments than the schema has fields is typed only for certain predicates
    // and lengths: a_out_text_delay passes with three arguments but not with two. The quoted "10"
    // shows the stricter check of short calls: it is refused among three arguments and accepted as
    // seconds among four.
    run({
        {&ACTIONS, "a_out_text_delay(getValueDictByKey(\"K\"), 10, true)",
         {"dict_key 'K' a_out_text_delay#0:text", "seconds 10 a_out_text_delay#1:seconds",
          "bool true a_out_text_delay#2:clearview"}},
        // A short call checks the class of every argument; a full one only IDs.
        {&ACTIONS, "a_out_text_delay(getValueDictByKey(\"K\"), \"10\", false)", {"unknown 10 a_out_text_delay"}},
        {&ACTIONS, "a_out_text_delay(getValueDictByKey(\"K\"), \"10\", false, 0)",
         {"dict_key 'K' a_out_text_delay#0:text", "seconds '10' a_out_text_delay#1:seconds",
          "bool false a_out_text_delay#2:clearview", "number 0 a_out_text_delay#3:start_delay"}},
        {&ACTIONS, "a_out_text_delay(getValueDictByKey(\"K\"), 10, 1)", {"unknown 10 a_out_text_delay",
                                                                         "unknown 1 a_out_text_delay"}},
        {&ACTIONS, "a_out_text_delay(getValueDictByKey(\"K\"), 10)", {"unknown 10 a_out_text_delay"}},
        {&ACTIONS, "a_out_sound(getValueResourceByKey(\"R\"))", {"res_key 'R' a_out_sound#0:file"}},
        {&ACTIONS, "a_explosion_marker_unit(5, \"0\")",
         {"unit 5 a_explosion_marker_unit#0:unit", "value '0' a_explosion_marker_unit#1:color"}},
        {&ACTIONS, "a_explosion_marker_unit(\"5\", \"0\")", {"unknown 5 a_explosion_marker_unit",
                                                             "unknown 0 a_explosion_marker_unit"}},
        {&ACTIONS, "a_explosion_marker(4, 100, \"2\")",
         {"zone 4 a_explosion_marker#0:zone", "altitude 100 a_explosion_marker#1:altitude",
          "value '2' a_explosion_marker#2:color"}},
        {&ACTIONS,
         "a_out_picture(getValueResourceByKey(\"P\"), 10, false, 0, \"1\", \"1\", 100, \"0\")",
         {"res_key 'P' a_out_picture#0:file", "seconds 10 a_out_picture#1:seconds",
          "bool false a_out_picture#2:clearview", "number 0 a_out_picture#3:start_delay",
          "value '1' a_out_picture#4:horzAlignment", "value '1' a_out_picture#5:vertAlignment",
          "value 100 a_out_picture#6:size", "value '0' a_out_picture#7:size_units"}},
    });
}

// An older radio transmission has 11 arguments and is read positionally; with
// 10 it is not read, and every integer in it is unknown.
TEST(TrigScan, RadioTransmissionArities) {
    // Written out once so that the arguments can be counted: eleven, with the dictionary text
    // last. The frequency is negative, and its minus must stay part of the typed value.
    const std::string eleven =
        "a_radio_transmission(getValueResourceByKey(\"ResKey_1\"), 4, false, true, -251000000, 100, \"atis\", 0, "
        "false, true, getValueDictByKey(\"DictKey_2\"))";
    // The second call only lacks the last argument and has a positive frequency. Its booleans, its
    // name and its wrapped resource key disappear, and only the four bare integers remain, as
    // unknown.
    run({
        {&ACTIONS, eleven,
         {"res_key 'ResKey_1' a_radio_transmission#0:file", "zone 4 a_radio_transmission#1:zone",
          "radio_modulation false a_radio_transmission#2:modulation", "on_off true a_radio_transmission#3:loop",
          "frequency -251000000 a_radio_transmission#4:frequency", "value 100 a_radio_transmission#5:power",
          "label 'atis' a_radio_transmission#6:name", "number 0 a_radio_transmission#7:start_delay",
          "bool false a_radio_transmission#8:mic_effects", "bool true a_radio_transmission#9:squelch_effects",
          "dict_key 'DictKey_2' a_radio_transmission#10:text"}},
        {&ACTIONS,
         "a_radio_transmission(getValueResourceByKey(\"ResKey_1\"), 4, false, true, 251000000, 100, \"atis\", 0, "
         "false, true)",
         {"unknown 4 a_radio_transmission", "unknown 251000000 a_radio_transmission",
          "unknown 100 a_radio_transmission", "unknown 0 a_radio_transmission"}},
    });
}

TEST(TrigScan, ScaffoldBrackets) {
    // The indices by which generated strings refer to each other are no references and are
    // skipped, but only in the exact form expected. A space before the bracket, an empty or
    // escaped event name, or an unlisted section such as funcStartup brings the number back as
    // unknown. Parentheses without a call name do not matter, while those of f( do.
    run({
        {&FUNC, "if mission.trig.conditions[12]() then mission.trig.actions[12]() end", {}},
        {&ACTIONS, "a_set_flag(\"1\"); mission.trig.func[7]=nil; mission.trig.flag[8]=true;",
         {"flag '1' a_set_flag#0:flag"}},
        {&FUNC, "if mission.trig.conditions[2]() then mission.trig.events[\"base captured\"][4]() end", {}},
        {&GOAL_CONDITIONS, "if mission.result.red.conditions[1]() then mission.result.offline.actions[2]() end", {}},
        // Only the positions the generator writes; nothing else.
        {&FUNC, "mission.trig.func [5] = t[34]; mission.trig.funcStartup[6] = nil",
         {"unknown 5", "unknown 34", "unknown 6"}},
        {&FUNC, "mission.trig.events[\"\"][4]; mission.trig.events[\"a\\\"b\"][5]; mission.result.blue.func[6]",
         {"unknown 4", "unknown 5", "unknown 6"}},
        // Inside a named call the brackets are not scaffold.
        {&FUNC, "f(mission.trig.func[3])", {"unknown 3 f"}},
        {&FUNC, "(mission.trig.func[3])", {}},
        // Not generated: no scaffold.
        {&CUSTOM, "mission.trig.func[3] = nil", {"unknown 3"}},
    });
}

TEST(TrigScan, LexicalAnomaliesFallBack) {
    // The parenthesis of c_unit_alive counts as well: 63 around it make 64 open at once, the
    // deepest nesting that is still paired.
    const std::string deep64 = "return" + std::string(63, '(') + "c_unit_alive(5)" + std::string(63, ')');
    // One level more than the string above, 65 with the parenthesis of the call itself.
    const std::string deep65 = "return" + std::string(64, '(') + "c_unit_alive(5)" + std::string(64, ')');
    // When the text cannot be paired, nothing is typed and the owners are lost too, so 12 is
    // reported without c_unit_alive. The numerals are then gathered from the whole text, comments
    // and quotes included. Fractions such as 3.5 stay out, while 4.0 counts as 4, and 1..2 is
    // split at the dots into 1 and 2.
    run({
        // A comment: every integral numeral, quoted text included.
        {&CONDITIONS, "return(c_unit_alive(12) ) -- \"7\" or 0x10", {"unknown 12", "unknown 7", "unknown 16"}},
        {&CONDITIONS, "return(c_flag_is_true(\"a--b\") )", {"flag 'a--b' c_flag_is_true#0:flag"}},
        {&CONDITIONS, "x = [[ 5 ]] .. 1..2 ... 3.5 .. 4.0", {"unknown 5", "unknown 1", "unknown 2", "unknown 4"}},
        {&CONDITIONS, "return(c_unit_alive(\"12) )", {"unknown 12"}},
        {&CONDITIONS, "return(c_unit_alive(12) ))", {"unknown 12"}},
        {&CONDITIONS, "return((c_unit_alive(12) )", {"unknown 12"}},
        // Within the nesting cap the call is typed; beyond it, not.
        {&CONDITIONS, deep64, {"unit 5 c_unit_alive#0:unit"}},
        {&CONDITIONS, deep65, {"unknown 5"}},
        // Outside the pairing the numerals of words are read as well.
        {&CUSTOM, "group12 = 3 -- x", {"unknown 12", "unknown 3"}},
    });
}

TEST(TrigScan, Numerals) {
    // All of these strings can be paired, so the digits in group12 are part of a word and are
    // skipped, unlike in the fallback above. A minus before a bare numeral is not read as part of
    // it: -7 gives 7. Only whole values are reported, so 2.5 and the infinite 1e400 give nothing,
    // while 1e-400 counts as 0. Digits outside ASCII are no numerals.
    run({
        {&CUSTOM, "x = 0x10", {"unknown 16"}},
        {&CUSTOM, "y = 2.5", {}},
        {&CUSTOM, "z = 1e2", {"unknown 100"}},
        {&CUSTOM, "w = -7", {"unknown 7"}},
        {&CUSTOM, "v = 1..2 .. 3...", {"unknown 1", "unknown 2", "unknown 3"}},
        {&CUSTOM, "group12 = x1e5 + _9", {}},
        {&CUSTOM, "t = {5, [6] = 7}", {"unknown 5", "unknown 6", "unknown 7"}},
        {&CUSTOM, "u = 9007199254740993", {"unknown 9007199254740992"}},
        {&CUSTOM, "u = 1e400 + 1e-400", {"unknown 0"}},
        {&CUSTOM, "u = ٣ + ３", {}},
    });
}

// Every string under `trig` and `result` is read, depth first in entry order,
// whatever its section; other values are skipped.
TEST(TrigScan, StringsVisited) {
    // The result section is written before trig on purpose, and customStartup before custom, so
    // the expected list can tell a fixed order of the two roots from the order of entries within
    // them.
    const auto document = lua::parse_document(T(R"q(mission = {
        ["result"] = { ["total"] = "1", ["blue"] = { ["actions"] = { [1] = "a_set_mission_result(2)" } } },
        ["other"] = "3",
        ["trig"] = {
            ["customStartup"] = "4",
            ["custom"] = { ["deeper"] = { [1] = "5", [2] = 6, [3] = true } },
            ["events"] = { ["dead"] = { [1] = "a_unit_off(7)" } },
            ["actions"] = { [1] = "a_unit_off(8)" },
        },
    })q"));
    // Each line starts with the path joined by dots, since here the place of a string is tested
    // along with its content.
    std::vector<std::string> got;
    for (const CompiledReference& r : trig_call_references(document->root())) {
        std::string path;
        for (const lua::LuaKey& key : r.site.path) {
            path += (path.empty() ? "" : ".") +
                    (key.is_text() ? text::to_utf8(key.text()) : text::to_utf8(lua::format_number(key.number())));
        }
        got.push_back(path + " " + line(r));
    }
    // All of trig comes first and then result, each in the order of its entries. The number 6, the
    // boolean and the string under other are absent. The same call a_unit_off is unknown under
    // events, which has no slot, and typed under actions.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "trig.customStartup unknown 4",
                       "trig.custom.deeper.1 unknown 5",
                       "trig.events.dead.1 unknown 7 a_unit_off",
                       "trig.actions.1 unit 8 a_unit_off#0:unit",
                       "result.total unknown 1",
                       "result.blue.actions.1 number 2 a_set_mission_result#0:score",
                   }));

    // A string stored directly as trig, with no section below it, is read as well, and a number in
    // the place of result is passed over.
    const auto top = lua::parse_document(T(R"(mission = { ["trig"] = "return 9", ["result"] = 4 })"));
    const std::vector<CompiledReference> refs = trig_call_references(top->root());
    // Must hold before the element is accessed in the next line, hence the assertion that ends the
    // test.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].site.path, Path{U"trig"});
    // A mission with neither section gives an empty list and no error.
    EXPECT_TRUE(trig_call_references(lua::parse_document(U"mission = {}")->root()).empty());
}

}  // namespace

}  // namespace triggers_scan_test
