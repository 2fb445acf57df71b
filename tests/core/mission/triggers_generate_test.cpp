// The trigger string generator: Lua number and string texts, one call's text
// with defaults, pairs, frequencies and the load gates of older missions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_generate_test {

namespace {

using namespace quorvane;
using namespace quorvane::triggers;
using quorvane_test::T;

// Turns the library's text into a plain byte string, so that it can be compared with ordinary
// literals.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// The first action (or condition) of a one-trigger mission of `version`.
PredicateCall call_of(const std::string& rule, const char* list = "actions", const char* version = "21") {
    // The list not under test is written as an empty table, so the trigger has both lists and only
    // one holds a call.
    const std::string other = std::string(list) == "actions" ? "rules" : "actions";
    // A null version leaves the version key out altogether, which is how the tests get a mission
    // of unknown version.
    const std::string mission = std::string("mission = { ") + (version ? std::string("[\"version\"] = ") + version + ", " : "") +
                                "[\"trigrules\"] = { [1] = { [\"predicate\"] = \"triggerOnce\", [\"" + other +
                                "\"] = {}, [\"" + list + "\"] = { [1] = " + rule + " } } } }";
    const editor::Editor ed = quorvane_test::make_editor(mission);
    const TriggerSet set = describe_triggers(ed);
    const TriggerItem& item = set.items.at(0);
    // The call is returned by value because the set and the editor end with this function. value()
    // and at() throw if the list or its first entry is absent, so a broken fixture fails loudly.
    return (std::string(list) == "actions" ? item.actions : item.rules).value().at(0);
}

// Takes the same string that call_of() writes into the mission, so the number handed to the
// renderer agrees with the stored one; null becomes an empty optional.
std::optional<std::int64_t> version_of(const char* version) {
    if (!version) return std::nullopt;
    return std::stoll(version);
}

// The rendered text, or "!" and the refusal's reason.
std::string render(const std::string& rule, const char* list = "actions", const char* version = "21") {
    try {
        // Building the call stands inside the try as well. Only Unreproducible becomes a "!" text;
        // any other exception escapes and fails the test.
        return U8(render_predicate(call_of(rule, list, version), Quoting::lua51, version_of(version)));
    } catch (const Unreproducible& e) {
        return "!" + e.reason;
    }
}

TEST(TriggerGenerator, NumberTexts) {
    const std::vector<std::pair<double, std::string>> cases = {
        {124000, "124000"}, {0.1, "0.1"},     {251.5, "251.5"},      {123456789012345.0, "1.2345678901234e+14"},
        {1e16, "1e+16"},    {1e-5, "1e-05"},  {0.0001, "0.0001"},    {-3, "-3"},
        {100000000000000.0, "1e+14"},        {99999999999999.0, "99999999999999"}, {0.5, "0.5"}, {2.5e-300, "2.5e-300"}};
    for (const auto& [number, expected] : cases) EXPECT_EQ(U8(lua_tostring(number)), expected) << number;
}

TEST(TriggerGenerator, Quoting) {
    EXPECT_EQ(trig_quote(U"a\"b\\c"), U"\"a\\\"b\\\\c\"");
    // A newline becomes a backslash followed by a real newline, not by the letter n, as Lua's %q
    // writes it.
    EXPECT_EQ(trig_quote(U"line\nnext"), U"\"line\\\nnext\"");
    // A carriage return is escaped, but a tab goes through raw.
    EXPECT_EQ(trig_quote(U"cr\rtab\t"), U"\"cr\\rtab\t\"");
    // The zero is appended as a character because a text built from a plain literal would end at
    // it. It comes out as three digits, \000.
    EXPECT_EQ(trig_quote(Text(U"nul") + U'\0' + U"x"), U"\"nul\\000x\"");
    EXPECT_EQ(trig_quote(U"Привет \x7f"), U"\"Привет \x7f\"");
    // A lone surrogate must pass through unchanged. It is built from its number since a C++
    // universal character name cannot denote one.
    EXPECT_EQ(trig_quote(Text(1, char32_t{0xDC80})), Text(U"\"") + char32_t{0xDC80} + U"\"");
    // The value list stops at the first missing value; false goes on.
    const Value values[] = {Integer{12}, false, Text(U"x"), Missing{}, Integer{3}};
    EXPECT_EQ(_add_values(values), U"12, false, \"x\"");
    EXPECT_THROW(_value_to_string(Value(Table{})), Unreproducible);
    EXPECT_EQ(_tag_of(Value(true)), T_BOOL);
    // An empty text still counts as a string, not as a missing value.
    EXPECT_EQ(_tag_of(Value(Text())), T_STRING);
    EXPECT_EQ(_tag_of(Value(2.5)), T_NUMBER);
    EXPECT_EQ(piece_tag_text(T_DEFAULT), "default");
}

// One rule, the list it stands in, the mission version and what it renders
// (or the "!reason" of the refusal).
struct RenderCase {
    // Lua source of the entry, spliced into the list unchanged, so malformed entries such as "x"
    // can be tested too.
    std::string rule;
    const char* list;
    // A null pointer stands for a mission without a version key.
    const char* version;
    std::string expected;
};

void expect_renders(const std::vector<RenderCase>& cases) {
    for (const RenderCase& c : cases) {
        // The dash stands in for a null version, as a null character pointer must not be streamed.
        EXPECT_EQ(render(c.rule, c.list, c.version), c.expected) << c.rule << " @" << (c.version ? c.version : "-");
    }
}

// The examples of the generator's own description, byte for byte.
TEST(TriggerGenerator, RenderedExamples) {
    // Absent and empty differ: c_flag_is_true without a flag takes the default "1", with an empty
    // flag it keeps "". The ai_task pair is written up to its first gap, so { 12 } gives one
    // argument and { [2] = 3 } gives none, while an absent pair gives two empty strings. A value
    // of the wrong type is refused and not replaced by a default.
    const std::vector<RenderCase> cases = {
        {R"({ ["predicate"] = "c_unit_in_zone", ["unit"] = 12, ["zone"] = 3 })", "rules", "21",
         "c_unit_in_zone(12, 3)"},
        {R"({ ["predicate"] = "c_unit_in_zone" })", "rules", "21", R"(c_unit_in_zone("", ""))"},
        {R"({ ["predicate"] = "a_out_text_delay", ["text"] = "DictKey_ActionText_5", ["seconds"] = 10, ["clearview"] = false })",
         "actions", "8", R"(a_out_text_delay(getValueDictByKey("DictKey_ActionText_5"), 10, false, 0))"},
        {R"({ ["predicate"] = "c_flag_is_true" })", "rules", "21", R"(c_flag_is_true("1"))"},
        {R"({ ["predicate"] = "c_flag_is_true", ["flag"] = "" })", "rules", "21", R"(c_flag_is_true(""))"},
        {R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { 12, 3 } })", "actions", "21", "a_ai_task(12, 3)"},
        {R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { 12 } })", "actions", "21", "a_ai_task(12)"},
        {R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { [2] = 3 } })", "actions", "21", "a_ai_task()"},
        {R"({ ["predicate"] = "a_ai_task" })", "actions", "21", R"(a_ai_task("", ""))"},
        {R"({ ["predicate"] = "a_ai_task", ["ai_task"] = "12" })", "actions", "21", "!unknown_value"},
        {R"({ ["predicate"] = "a_ai_task", ["ai_task"] = { {}, 3 } })", "actions", "21", "!unknown_value"},
        {R"({ ["predicate"] = "a_set_flag", ["flag"] = {} })", "actions", "21", "!unknown_value"},
        {R"({ ["predicate"] = "a_set_flag", ["flag"] = "a\nb" })", "actions", "21", "a_set_flag(\"a\\\nb\")"},
        {R"({ ["predicate"] = "a_set_flag", ["flag"] = "a	b" })", "actions", "21", "a_set_flag(\"a\tb\")"},
        {R"({ ["predicate"] = "a_set_flag_value", ["flag"] = 7, ["value"] = 0.1 })", "actions", "21",
         "a_set_flag_value(7, 0.1)"},
        {R"({ ["predicate"] = "a_shelling_zone", ["zone"] = 2 })", "actions", "21", "a_shelling_zone(2, 0.5, 100)"},
        {R"({ ["predicate"] = "a_out_picture", ["file"] = "ResKey_1" })", "actions", "21",
         R"(a_out_picture(getValueResourceByKey("ResKey_1"), 10, false, 0, "1", "1", 100, "0", 0))"},
        {R"({ ["predicate"] = "a_mission_pause" })", "actions", "21", "a_mission_pause()"},
        {R"({ ["predicate"] = "or" })", "rules", "21", "or"},
        {R"({ ["predicate"] = "a_set_ATC_silent_mode" })", "actions", "21", "!serializer_table"},
        {R"({ ["predicate"] = "a_play_argument" })", "actions", "21", "!display_only"},
        {R"({ ["predicate"] = "a_out_picture_s" })", "actions", "21", "!unmodeled_predicate"},
        {R"({ ["predicate"] = "c_flag_is_true" })", "actions", "21", "!family_mismatch"},
        {R"({ ["flag"] = 1 })", "actions", "21", "!missing_predicate"},
        {R"("x")", "actions", "21", "!malformed_entry"},
        // A DO SCRIPT text: a dictionary text before version 19.
        {R"({ ["predicate"] = "a_do_script", ["text"] = "x = \"1\"" })", "actions", "19",
         "a_do_script(\"x = \\\"1\\\"\")"},
        {R"({ ["predicate"] = "a_do_script", ["text"] = "x" })", "actions", "18", "!dict_default_on_load"},
        {R"({ ["predicate"] = "a_do_script", ["text"] = "" })", "actions", "18", "!dict_default_on_load"},
        {R"({ ["predicate"] = "a_do_script", ["text"] = "x" })", "actions", "7", "!fixdict_on_load"},
        {R"({ ["predicate"] = "a_do_script" })", "actions", "5", R"(a_do_script(""))"},
        {R"({ ["predicate"] = "a_do_script" })", "actions", nullptr, R"(a_do_script(""))"},
    };
    expect_renders(cases);
}

// Defaults stand for absent and false values, with their own type.
TEST(TriggerGenerator, DefaultsAndTags) {
    // Mixes given, empty, false and absent fields in one call, so a single result shows which of
    // them fall back to defaults.
    const PredicateCall call = call_of(
        R"({ ["predicate"] = "a_radio_transmission", ["file"] = "ResKey_1", ["zone"] = 4, ["text"] = "", ["squelch_effects"] = false, ["frequency"] = 251 })");
    EXPECT_EQ(U8(render_predicate(call, Quoting::lua51, 21)),
              R"(a_radio_transmission(getValueResourceByKey("ResKey_1"), 4, false, false, 251000, 100, "", 0, false, true, getValueDictByKey(""), 0))");
    // The same call again, now as tagged pieces, to check where each part of the text came from.
    const Pieces pieces = _render_pieces(call, Quoting::lua51, 21);
    std::vector<std::string> tags;
    for (const Piece& p : pieces) {
        // Scaffold pieces are left out of the tag list, but the owner check below still applies to
        // them.
        if (p.tag != T_SCAFFOLD) tags.push_back(std::string(piece_tag_text(p.tag)));
        EXPECT_EQ(p.owner, U"a_radio_transmission");
    }
    // Follows the text from left to right: a predicate piece opens and closes the call, and two
    // wrap pieces enclose each looked-up key. The empty text is tagged as a string because it is
    // present, whereas the false squelch_effects leaves no tag of its own kind and counts as a
    // default.
    EXPECT_EQ(tags, (std::vector<std::string>{"predicate", "wrap", "string", "wrap", "number", "default", "default",
                                              "freq", "default", "default", "default", "default", "default", "wrap",
                                              "string", "wrap", "default", "predicate"}));
}

TEST(TriggerGenerator, Frequencies) {
    // Left open after the last equals sign; the lambda adds the value and the closing brace.
    const std::string rule = R"({ ["predicate"] = "a_radio_transmission", ["text"] = "K", ["frequency"] = )";
    auto freq = [&](const std::string& value, const char* version) {
        const std::string out = render(rule + value + " }", "actions", version);
        if (out.starts_with("!")) return out;
        // The fifth argument.
        std::size_t at = 0;
        // Each pass moves just behind the next separator, so four passes land on the start of the
        // fifth argument. This relies on the first four arguments containing no comma followed by
        // a blank.
        for (int i = 0; i < 4; ++i) at = out.find(", ", at) + 2;
        // The argument ends at the next separator, which exists because more arguments follow the
        // frequency.
        return out.substr(at, out.find(", ", at) - at);
    };
    // From version 13 on the stored number is multiplied by 1000, so 251 becomes 251000; at
    // version 12 it is written as it stands. Zero is a real value and stays 0 on both sides of
    // that border.
    EXPECT_EQ(freq("251", "13"), "251000");
    EXPECT_EQ(freq("124000000", "12"), "124000000");
    EXPECT_EQ(freq("0", "12"), "0");
    EXPECT_EQ(freq("0", "13"), "0");
    // False selects the default, which is already in its final form and is not scaled at either
    // version.
    EXPECT_EQ(freq("false", "12"), "124000");
    EXPECT_EQ(freq("false", "21"), "124000");
    // A frequency stored as a string is refused, even though its text reads as a number.
    EXPECT_EQ(freq("\"251\"", "21"), "!unknown_value");
    EXPECT_EQ(freq("251.5", "21"), "251500");
    // A stored frequency needs the version; an absent text gets a new
    // dictionary key on load at any version.
    EXPECT_EQ(render(rule + "251 }", "actions", nullptr), "!unknown_version");
    EXPECT_EQ(render(R"({ ["predicate"] = "a_radio_transmission", ["KeyDict_text"] = "K" })", "actions", "21"),
              "!fixdict_on_load");
}

// The load gates, in their order, and where the version is needed.
TEST(TriggerGenerator, LoadGates) {
    // Several rows sit on either side of a border: c_predicate is refused at 7 and renders at 8,
    // a_add_radio_item is refused at 8 and renders at 9. Without a version a call is refused only
    // where the answer would depend on it: a_out_text_delay needs one when a text is stored, but
    // not when the text is absent. An empty sound file passes at version 7, where a named one is
    // refused.
    const std::vector<RenderCase> cases = {
        {R"({ ["predicate"] = "c_predicate", ["text"] = "K" })", "rules", "8", R"(c_predicate(getValueDictByKey("K")))"},
        {R"({ ["predicate"] = "c_predicate", ["text"] = "K" })", "rules", "7", "!fixdict_on_load"},
        {R"({ ["predicate"] = "c_predicate" })", "rules", nullptr, "!unknown_version"},
        {R"({ ["predicate"] = "c_flag_is_true" })", "rules", nullptr, R"(c_flag_is_true("1"))"},
        {R"({ ["predicate"] = "a_out_sound", ["file"] = "ResKey_1" })", "actions", "7", "!resource_on_load"},
        {R"({ ["predicate"] = "a_out_sound", ["file"] = "" })", "actions", "7",
         R"(a_out_sound(getValueResourceByKey(""), 0))"},
        {R"({ ["predicate"] = "a_out_sound" })", "actions", nullptr, "!unknown_version"},
        {R"({ ["predicate"] = "a_load_mission", ["file"] = "m.miz" })", "actions", nullptr, R"(a_load_mission("m.miz"))"},
        {R"({ ["predicate"] = "a_mark_to_all", ["text"] = "T", ["comment"] = "C" })", "actions", "13", "!fixdict_on_load"},
        {R"({ ["predicate"] = "a_mark_to_all" })", "actions", nullptr, "!unknown_version"},
        {R"({ ["predicate"] = "a_out_text_delay", ["text"] = "T" })", "actions", "7", "!fixdict_on_load"},
        {R"({ ["predicate"] = "a_out_text_delay", ["text"] = "T" })", "actions", nullptr, "!unknown_version"},
        {R"({ ["predicate"] = "a_out_text_delay", ["KeyDict_text"] = "T" })", "actions", "7",
         R"(a_out_text_delay(getValueDictByKey("T"), 10, false, 0))"},
        {R"({ ["predicate"] = "a_out_text_delay" })", "actions", nullptr,
         R"(a_out_text_delay(getValueDictByKey(""), 10, false, 0))"},
        {R"({ ["predicate"] = "a_add_radio_item", ["radiotext"] = "R" })", "actions", "8", "!fixdict_on_load"},
        {R"({ ["predicate"] = "a_add_radio_item", ["radiotext"] = "R" })", "actions", "9",
         R"(a_add_radio_item(getValueDictByKey("R"), "1", 1))"},
        {R"({ ["predicate"] = "a_do_script", ["text"] = "x" })", "actions", nullptr, "!unknown_version"},
    };
    expect_renders(cases);
    // Goal rules pass every gate and render without a version.
    const std::string mission = R"(mission = { ["goals"] = { [1] = { ["rules"] = { [1] = { ["predicate"] = "c_predicate", ["KeyDict_text"] = "K" } } } } })";
    const editor::Editor ed = quorvane_test::make_editor(mission);
    // The mission has no version key, so the goal's rule is read and rendered with the version
    // unknown.
    const GoalSet goals = describe_goals(ed);
    // Called with the rule alone, leaving quoting and version at their defaults. In a trigger,
    // c_predicate without a text or a version was refused above with unknown_version; here the
    // stored KeyDict_text supplies the key K.
    EXPECT_EQ(render_predicate(goals.items.at(0).rules->at(0)), U"c_predicate(getValueDictByKey(\"K\"))");
}

}  // namespace

}  // namespace triggers_generate_test
