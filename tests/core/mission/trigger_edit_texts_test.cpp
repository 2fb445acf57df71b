// Message texts of trigger actions: the reason each record is read-only,
// keys counted as whole tokens in the mission, the other members (by their
// current text, byte for byte when they are not UTF-8) and the dictionaries,
// the plain-lookup rule, and the batch edit as one exact, undoable step.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/mission/triggers.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace trigger_edit_texts_test {

namespace {

using namespace quorvane;
using namespace quorvane::trigger_edit;
using quorvane_test::T;

using Members = std::vector<std::pair<std::string, std::string>>;

// Every entry ends with a comma and a newline, so a case can append a third action with plain
// string addition. Both keys are used once each, which is what leaves them editable.
const std::string MESSAGES =
    "[1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_1\", [\"seconds\"] = 10 },\n"
    "            [2] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_2\", [\"seconds\"] = 10 },\n";

// The backslashes survive into the mission text, because this string is pasted inside a
// double-quoted Lua string; without them the inner quotes would end it early. Each key is
// mentioned once, matching its one action.
const std::string TRIG_ACTIONS =
    "a_out_text_delay(getValueDictByKey(\\\"DictKey_ActionText_1\\\"), 10); "
    "a_out_text_delay(getValueDictByKey(\\\"DictKey_ActionText_2\\\"), 10);";

// Trigger 1 holds `actions`; `more` adds root entries (more triggers go in
// `triggers`).
struct Mission {
    // The fields are pasted into the mission as they stand, so a fragment has to bring its own
    // trailing comma, and the version has to read as a Lua number.
    std::string actions = MESSAGES;
    std::string triggers;
    std::string more;
    std::string trig_actions = TRIG_ACTIONS;
    std::string version = "21";

    // Trigger 1 is written here with an empty rules list and `actions` inside it. `triggers`
    // follows it within trigrules, so its entries start at [2], while `more` lands at root level
    // after trig. Nothing is checked or escaped, which lets cases build missions with odd shapes
    // on purpose.
    std::string text() const {
        return "mission = \n{\n"
               "    [\"version\"] = " + version + ",\n"
               "    [\"trigrules\"] = \n    {\n"
               "        [1] = { [\"predicate\"] = \"triggerOnce\", [\"comment\"] = \"first\", [\"rules\"] = {},\n"
               "            [\"actions\"] = {\n            " + actions + "            } },\n" +
               triggers +
               "    },\n"
               "    [\"trig\"] = { [\"actions\"] = { [1] = \"" + trig_actions + "\" } },\n" +
               more + "} -- end of mission\n";
    }
};

// The third entry is a proper key that no action uses. ApplyRefusals needs it to show that being
// in the dictionary is not enough for a key to be changed.
const std::string DICTIONARY =
    "dictionary = \n{\n"
    "    [\"DictKey_ActionText_1\"] = \"Hello\",\n"
    "    [\"DictKey_ActionText_2\"] = \"World\",\n"
    "    [\"DictKey_sortie_5\"] = \"Op\",\n"
    "} -- end of dictionary\n";

// A test that brings its own l10n/DEFAULT/dictionary passes false for the last argument; otherwise
// the archive would be given two members of that name. The standard dictionary is put in front of
// the given members.
editor::Editor make_editor(const Mission& mission, Members members = {}, bool default_dictionary = true) {
    if (default_dictionary) members.insert(members.begin(), {"l10n/DEFAULT/dictionary", DICTIONARY});
    return editor::Editor(quorvane_test::make_archive(mission.text(), members));
}

// The result points into `records`, so the vector must outlive it. When two actions share a key,
// the first record is returned; a missing key gives null, which callers have to check.
const TriggerText* record(const std::vector<TriggerText>& records, std::string_view key) {
    for (const TriggerText& r : records) {
        if (r.key == T(key)) return &r;
    }
    return nullptr;
}

// The code and message of a TextEditError, "<no refusal>" without one.
template <class F>
std::pair<std::string, std::string> refusal(F&& f) {
    // An EditorError is given a marker in place of a code, so a test can tell a refusal by the
    // editor from one by the text edit. Other exceptions pass through and fail the test that
    // called.
    try {
        f();
    } catch (const TextEditError& e) {
        return {e.code, e.what()};
    } catch (const editor::EditorError& e) {
        return {"<EditorError>", e.what()};
    }
    return {"<no refusal>", ""};
}

TEST(TriggerTexts, MessageActionsFollowTheSchema) {
    // The expected names are written out in full, so an action added to or dropped from the set
    // shows up here even if no other test uses it.
    const std::set<Text, std::less<>> expected = {
        T("a_out_text_delay"),   T("a_out_text_delay_s"), T("a_out_text_delay_g"),
        T("a_out_text_delay_c"), T("a_out_text_delay_u"), T("a_mark_to_all"),
        T("a_mark_to_group"),    T("a_end_mission"),      T("a_radio_transmission")};
    EXPECT_EQ(detail::message_actions(), expected);
    // The tests below meet fourteen different codes as the reason of a record, and three more,
    // stale, unknown_key and text_invalid, only as refusals of the apply: seventeen together. A
    // new code should come with a case of its own.
    EXPECT_EQ(REASONS.size(), 17u);
    // With a code alone the message is looked up, and an unknown code such as "odd" serves as its
    // own message. A message passed in wins over the lookup.
    EXPECT_EQ(std::string(TextEditError("stale").what()), "the dictionary changed after this plan was made; reopen it");
    EXPECT_EQ(std::string(TextEditError("odd").what()), "odd");
    EXPECT_EQ(std::string(TextEditError("stale", "given").what()), "given");
    EXPECT_EQ(TextEditError("stale").code, "stale");
}

TEST(TriggerTexts, DescribesEachMessageWithItsLocales) {
    const std::string ru = "dictionary = { [\"DictKey_ActionText_1\"] = \"Привет\", [\"DictKey_ActionText_2\"] = \"DictKey_x\" }";
    Mission m;
    // Action 3 is no message action and gets no record, yet it still takes up its place: the
    // end-mission record is the third in the list but keeps action index 4. Its text is stored
    // directly, so it is described but not editable.
    m.actions += "            [3] = { [\"predicate\"] = \"a_set_flag\", [\"flag\"] = \"1\" },\n"
                 "            [4] = { [\"predicate\"] = \"a_end_mission\", [\"winner\"] = \"\", [\"text\"] = \"plain\" },\n";
    editor::Editor ed = make_editor(m, {{"l10n/RU/dictionary", ru}});
    const auto records = describe_trigger_texts(ed);
    ASSERT_EQ(records.size(), 3u);
    const TriggerText& first = records[0];
    EXPECT_EQ(first.rule_index, 1);
    EXPECT_EQ(first.action_index, 1);
    EXPECT_EQ(first.predicate, T("a_out_text_delay"));
    EXPECT_EQ(first.key, T("DictKey_ActionText_1"));
    EXPECT_EQ(first.locale, "DEFAULT");
    EXPECT_EQ(first.text, T("Hello"));
    // The list holds the raw entry of each locale that has a dictionary, DEFAULT before RU,
    // whichever locale was asked for.
    const std::vector<std::pair<std::string, std::optional<Text>>> locales = {{"DEFAULT", T("Hello")},
                                                                               {"RU", T("Привет")}};
    EXPECT_EQ(first.locale_texts, locales);
    EXPECT_TRUE(first.editable) << first.reason_code;
    EXPECT_EQ(first.reason, "");
    // This is the text of the requested locale's dictionary as it was when described. The apply
    // tests hand it back as the guard that detects a change made in between.
    ASSERT_NE(first.dictionary_text, nullptr);
    EXPECT_EQ(*first.dictionary_text, T(DICTIONARY));
    EXPECT_EQ(records[2].action_index, 4);
    EXPECT_EQ(records[2].reason_code, "not_message_key");
    EXPECT_EQ(records[2].reason, "the text is stored directly, not as a dictionary key");

    // The RU view: a reference entry is given as it is, yet has no text.
    const auto in_ru = describe_trigger_texts(ed, "RU");
    EXPECT_EQ(in_ru[0].text, T("Привет"));
    EXPECT_EQ(in_ru[1].reason_code, "chained");
    EXPECT_FALSE(in_ru[1].text.has_value());
    EXPECT_EQ(in_ru[1].locale_texts[1].second, T("DictKey_x"));

    // A requested dictionary that is not text refuses the description.
    editor::Editor binary = make_editor(m, {{"l10n/RU/dictionary", "dictionary = {\xff}"}});
    EXPECT_EQ(refusal([&] { describe_trigger_texts(binary, "RU"); }).second,
              "'l10n/RU/dictionary' is an opaque attachment, not UTF-8 text");
    // Seen from DEFAULT, the same broken RU dictionary raises nothing but still blocks the edit,
    // since uses of the key inside it cannot be counted.
    EXPECT_EQ(describe_trigger_texts(binary)[0].reason_code, "locale_unreadable");

    // A locale without a dictionary member.
    const auto in_fr = describe_trigger_texts(ed, "FR");
    // A missing dictionary is no error here: the records still come back, each with a reason, a
    // null dictionary text and no text of its own.
    EXPECT_EQ(in_fr[0].reason_code, "locale_missing");
    EXPECT_EQ(in_fr[0].dictionary_text, nullptr);
    EXPECT_FALSE(in_fr[0].text.has_value());

    // The set already read gives the same records; an invalid locale raises.
    const triggers::TriggerSet set = triggers::describe_triggers(ed);
    EXPECT_EQ(describe_trigger_texts(ed, "DEFAULT", &set), records);
    // The locale becomes one directory in a member name, so a value with a slash is refused before
    // it can form another path.
    EXPECT_EQ(refusal([&] { describe_trigger_texts(ed, "a/b"); }).second,
              "Locale must be a plain directory name such as DEFAULT or JP");

    // No message action: nothing is read, not even a broken dictionary.
    Mission none;
    // The false argument below leaves out the standard dictionary, so the unreadable one is the
    // only one present; an attempt to read it would be expected to fail.
    none.actions = "[1] = { [\"predicate\"] = \"a_set_flag\", [\"flag\"] = \"1\" },\n";
    EXPECT_TRUE(describe_trigger_texts(make_editor(none, {{"l10n/DEFAULT/dictionary", "\xff"}}, false)).empty());
}

// The cases fill this by position, so one that looks for another key has to spell out the locale
// before it.
struct ReasonCase {
    std::string name;
    Mission mission;
    Members members;
    std::string code;  // of DictKey_ActionText_1; empty: editable
    std::string locale = "DEFAULT";
    std::string key = "DictKey_ActionText_1";
};

Mission with(std::string Mission::*field, std::string value) {
    Mission m;
    // Taking a pointer to member lets a case change one field of the default mission within a
    // single expression; the other fields keep their editable defaults.
    m.*field = std::move(value);
    return m;
}

Mission more(std::string entries) { return with(&Mission::more, std::move(entries)); }

// The trigger is left open here: whoever appends to it supplies the rules and actions and the
// closing brace.
const std::string SECOND_TRIGGER_HEAD =
    "        [2] = { [\"predicate\"] = \"triggerOnce\", [\"comment\"] = \"second\",\n";

// Bytes of a literal that may hold NUL.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
    // The length comes from the array, less one for the terminator. Building the string from a
    // plain pointer would stop at the first NUL and cut off the key that stands after it.
    return std::string(s, N - 1);
}

// Each case starts from the editable mission and adds one obstacle, so the code it expects can be
// traced to that one change. Cases with an empty code are the near misses that must stay editable.
std::vector<ReasonCase> reason_cases() {
    std::vector<ReasonCase> cases;
    cases.push_back({"editable", Mission{}, {}, ""});
    // Triggers 1 and 3 without a 2 leave a gap in the list. That concerns the list as a whole, so
    // trigger 1 is refused too, although its own table is in order.
    cases.push_back({"list gap", with(&Mission::triggers,
                                      "        [3] = { [\"predicate\"] = \"triggerOnce\", [\"rules\"] = {}, [\"actions\"] = {} },\n"),
                     {}, "trigger_shape"});
    {
        Mission m;
        // An eventlist that is a number is a fault of trigger 2 alone, so the message in trigger 1
        // stays editable. The next case puts the odd entry into trigger 1's own actions list, and
        // then it is refused.
        m.triggers = "        [2] = { [\"predicate\"] = \"triggerOnce\", [\"eventlist\"] = 5, [\"rules\"] = {}, [\"actions\"] = {} },\n";
        cases.push_back({"other trigger's shape issue only", m, {}, ""});
        Mission own;
        own.actions = MESSAGES + "            [\"x\"] = 1,\n";
        cases.push_back({"own trigger's shape issue", own, {}, "trigger_shape"});
    }
    // The text is not a key, so the record carries it as it stands in its key field; the case has
    // to look for "Hello there" or it would find no record.
    cases.push_back({"plain text", with(&Mission::actions,
                                        "[1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"Hello there\" },\n"),
                     {}, "not_message_key", "DEFAULT", "Hello there"});
    // Only the version number differs from the editable mission: 21 passes and 7 is refused.
    cases.push_back({"old mission version", with(&Mission::version, "7"), {}, "loader_rewrites"});
    // The action has no text entry, yet a record with this key is still expected, so the key is
    // taken from KeyDict_text. The record is found but may not be edited.
    cases.push_back({"radio transmission without its own text key",
                     with(&Mission::actions,
                          "[1] = { [\"predicate\"] = \"a_radio_transmission\", [\"KeyDict_text\"] = \"DictKey_ActionText_1\" },\n"),
                     {}, "loader_rewrites"});
    // The text of this condition counts as script code, so a key in it gives script and not
    // shared_mission, even when the text is nothing but the key.
    cases.push_back({"c_predicate key",
                     with(&Mission::triggers, SECOND_TRIGGER_HEAD +
                                                  "            [\"rules\"] = { [1] = { [\"predicate\"] = \"c_predicate\", "
                                                  "[\"text\"] = \"DictKey_ActionText_1\" } }, [\"actions\"] = {} },\n"),
                     {}, "script"});
    cases.push_back({"DO SCRIPT body",
                     with(&Mission::triggers, SECOND_TRIGGER_HEAD +
                                                  "            [\"rules\"] = {}, [\"actions\"] = { [1] = { [\"predicate\"] = "
                                                  "\"a_do_script\", [\"text\"] = \"x = 'DictKey_ActionText_1'\" } } },\n"),
                     {}, "script"});
    {
        // A longer key in a script body is not this key; the trigger's own
        // actions list is replaced, so the body is the only other string.
        Mission m;
        // An underscore and a digit continue a token, so DictKey_ActionText_1_2 does not contain
        // DictKey_ActionText_1 as a whole key. A plain substring search would refuse this one.
        m.actions = MESSAGES + "            [3] = { [\"predicate\"] = \"a_do_script\", [\"text\"] = \"x = 'DictKey_ActionText_1_2'\" },\n";
        cases.push_back({"longer key in a body", m, {}, ""});
    }
    // The capitals in the extension matter: the member must still be taken for a script. The next
    // case has the key in a .txt member and gets shared_member instead.
    cases.push_back({"script attachment", Mission{}, {{"scripts/init.LUA", "local k = 'DictKey_ActionText_1'"}}, "script"});
    cases.push_back({"text attachment", Mission{}, {{"notes.txt", "DictKey_ActionText_1 is the greeting"}}, "shared_member"});
    // The 0xFF byte makes the member something other than UTF-8 and the NULs would end a C string,
    // yet the key between them must be found.
    cases.push_back({"binary attachment", Mission{}, {{"pic.bin", bytes("\x89PNG\0\xff DictKey_ActionText_1\0")}},
                     "shared_member"});
    // The first word fails at its front, where an x runs into the key, and the second at its end,
    // where a 0 follows the 1. A check of only one side would count one of them.
    cases.push_back({"token boundary in an attachment", Mission{}, {{"notes.txt", "xDictKey_ActionText_1 DictKey_ActionText_10"}},
                     ""});
    // A member called dictionary at the archive root belongs to no locale, so a key in it counts
    // as a use by an ordinary member and not by a dictionary.
    cases.push_back({"root dictionary member", Mission{}, {{"dictionary", "dictionary = { k = \"DictKey_ActionText_1\" }"}},
                     "shared_member"});
    cases.push_back({"no dictionary in the locale", Mission{}, {}, "locale_missing", "RU"});
    cases.push_back({"requested dictionary unparseable", Mission{}, {{"l10n/RU/dictionary", "dictionary = {"}},
                     "locale_unreadable", "RU"});
    // The DEFAULT view is asked for here, and it is refused because of RU: a dictionary that
    // cannot be parsed may hide another use of the key.
    cases.push_back({"other dictionary unparseable", Mission{}, {{"l10n/RU/dictionary", "dictionary = {"}},
                     "locale_unreadable"});
    cases.push_back({"other dictionary not text", Mission{}, {{"l10n/RU/dictionary", "dictionary = {\xff}"}},
                     "locale_unreadable"});
    cases.push_back({"entry missing", Mission{}, {{"l10n/RU/dictionary", "dictionary = {}"}}, "key_missing", "RU"});
    cases.push_back({"entry not a string", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = 5 }"}}, "entry_not_string", "RU"});
    cases.push_back({"chained entry", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = \"DictKey_ActionText_2\" }"}},
                     "chained", "RU"});
    // Both actions produce a record with the same key. The first one is checked, and it is refused
    // as well, since changing the entry would change both messages.
    cases.push_back({"two actions", with(&Mission::actions, MESSAGES +
                                                                "            [3] = { [\"predicate\"] = \"a_out_text_delay\", "
                                                                "[\"text\"] = \"DictKey_ActionText_1\" },\n"),
                     {}, "shared_mission"});
    // A mission string that is exactly the key and one that merely mentions it are refused alike.
    // In the second case the full stop after the key ends the token.
    cases.push_back({"exact use elsewhere", more("    [\"sortie\"] = \"DictKey_ActionText_1\",\n"), {}, "shared_mission"});
    cases.push_back({"partial use in a comment", more("    [\"note\"] = { \"see DictKey_ActionText_1.\" },\n"), {},
                     "shared_mission"});
    // An action naming the key in both its text and its KeyDict_text is one user, not two, so the
    // second mention must not count as sharing.
    cases.push_back({"own KeyDict_text", with(&Mission::actions,
                                              "[1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = "
                                              "\"DictKey_ActionText_1\", [\"KeyDict_text\"] = \"DictKey_ActionText_1\" },\n"),
                     {}, ""});
    // The mention stands in a different entry of RU while DEFAULT is being described, so the count
    // runs over the dictionaries of other locales too. The brackets around the key do not hide it.
    cases.push_back({"other dictionary entry", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = \"a\", [\"b\"] = \"(DictKey_ActionText_1)\" }"}},
                     "shared_dictionary"});
    // The RU entry holds its own key as text. The entry's name is not counted as a use but its
    // value is, so the DEFAULT record is refused.
    cases.push_back({"own entry of another locale", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = \"DictKey_ActionText_1\" }"}},
                     "shared_dictionary"});
    // The default string mentions the key once, for the action itself. One more mention has no
    // action to account for it.
    cases.push_back({"twice in trig", with(&Mission::trig_actions, TRIG_ACTIONS + " x(\\\"DictKey_ActionText_1\\\")"), {},
                     "shared_compiled"});
    // The key stands once here in result and once in the default trig string, and that is enough
    // to be refused.
    cases.push_back({"twice in result", more("    [\"result\"] = { [\"blue\"] = { \"x(DictKey_ActionText_1)\" } },\n"), {},
                     "shared_compiled"});
    // The argument is a variable, so the script could ask for any key at run time. No count of
    // visible keys can rule out a use, and the message is refused though its key is not mentioned
    // here.
    cases.push_back({"dynamic lookup in the mission", more("    [\"x\"] = \"getValueDictByKey(name)\",\n"), {}, "script"});
    cases.push_back({"dynamic lookup in a member", Mission{}, {{"a.txt", "getValueDictByKey ( k .. '1')"}}, "script"});
    cases.push_back({"dynamic lookup in a binary member", Mission{}, {{"a.bin", bytes("\0\xff getValueDictByKey\0")}},
                     "script"});
    // Assigning to the function's name is no lookup with a literal key, so it counts as dynamic.
    // This also shows that dictionary texts are searched for it.
    cases.push_back({"dynamic lookup in a dictionary", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { a = \"getValueDictByKey = nil\" }"}}, "script"});
    // The first two calls name other keys as literals, one without brackets and one in a long
    // string of level 2. The third is a different function whose name only ends the same way.
    cases.push_back({"plain lookups", Mission{},
                     {{"a.lua", "getValueDictByKey 'DictKey_9' getValueDictByKey( [==[DictKey_8]==] ) mygetValueDictByKey(x)"}},
                     ""});
    // C++ leaves a backslash and an r in the member, which Lua reads as a carriage return. The
    // edit accepts newline and tab but no other control character, so an entry already holding one
    // is not offered.
    cases.push_back({"text not plain", Mission{},
                     {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = \"a\\rb\" }"}}, "text_not_plain",
                     "RU"});
    return cases;
}

TEST(TriggerTexts, ReasonsInOrder) {
    for (const ReasonCase& c : reason_cases()) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(c.mission, c.members);
        const auto records = describe_trigger_texts(ed, c.locale);
        const TriggerText* r = record(records, c.key);
        // The test stops here when no record has the key, since the checks below read through the
        // pointer.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->reason_code, c.code);
        EXPECT_EQ(r->editable, c.code.empty());
        // For an editable record both sides are empty, so this also checks that the empty code has
        // an empty text.
        EXPECT_EQ(r->reason, std::string(reason_text(c.code)));
    }
}

TEST(TriggerTexts, PlainLookupRule) {
    struct Case {
        std::string text;
        bool plain;
    };
    // Only the argument has to be one literal: text after the closing bracket, as in `..x`, does
    // no harm. Without brackets a quoted string passes but a long string does not. In `[=[a]]b]=]`
    // the inner `]]` closes nothing, as its level differs. Escapes, line breaks inside quotes,
    // unclosed strings and a bare name all fail.
    const std::vector<Case> cases = {
        {"getValueDictByKey(\"DictKey_1\")", true},
        {"getValueDictByKey 'DictKey_1'", true},
        {"getValueDictByKey\n(\t[[DictKey_1]] )", true},
        {"getValueDictByKey([=[a]]b]=])", true},
        {"x.getValueDictByKeys(k)", true},
        {"getValueDictByKey(name)", false},
        {"getValueDictByKey([[DictKey_1]])..x", true},
        {"getValueDictByKey [[DictKey_1]]", false},
        {"getValueDictByKey(\"a\\\"b\")", false},
        {"getValueDictByKey('a\nb')", false},
        {"getValueDictByKey(\"a\" .. \"b\")", false},
        {"local f = getValueDictByKey", false},
        {"getValueDictByKey(\"open", false},
        {"getValueDictByKey([==[open]=])", false},
        {"getValueDictByKey", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::_plain_lookups(T(c.text)), c.plain);
        // The rule exists for decoded text and for raw bytes, and both must agree on each case,
        // since a member may be searched in either form.
        EXPECT_EQ(detail::_plain_lookups(std::string_view(c.text)), c.plain);
    }
}

// Keys beyond ASCII in members of either reading: UTF-8 when the bytes are
// well-formed, else one byte per character.
TEST(TriggerTexts, KeysBeyondAsciiInMembers) {
    struct Case {
        std::string name;
        std::string key;     // UTF-8
        std::string member;  // bytes
        std::string code;
    };
    // The leading 0xFF turns a member into one byte per character. There 0xE9 is é, while 0xC3
    // 0xA9 reads as Ã followed by ©, so é is not found. In a UTF-8 member the same two bytes are
    // é, and a key ending in Ã must not match on the first of them. 日 does not fit in one byte, so
    // a byte member cannot hold it.
    const std::vector<Case> cases = {
        {"UTF-8 member holds the key", "DictKey_é", "x DictKey_\xC3\xA9 y", "shared_member"},
        {"byte member holds the key", "DictKey_é", "\xff DictKey_\xE9 y", "shared_member"},
        {"byte member holds other characters", "DictKey_é", "\xff DictKey_\xC3\xA9 y", ""},
        {"UTF-8 member, key of its first byte", "DictKey_Ã", "x DictKey_\xC3\xA9 y", ""},
        {"byte member, key beyond a byte", "DictKey_日", "\xff DictKey_\xE6\x97\xA5", ""},
        {"UTF-8 member, key beyond a byte", "DictKey_日", "DictKey_\xE6\x97\xA5", "shared_member"},
        {"UTF-8 member, longer key", "DictKey_é", "DictKey_\xC3\xA9x", ""},
        {"byte member, longer key", "DictKey_é", "\xff DictKey_\xE9_", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mission m;
        m.actions = "[1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"" + c.key + "\" },\n";
        // The default string would mention keys this mission does not use. With it empty the key
        // has no compiled mention at all, and the cases that expect an empty code show that this
        // does not block the edit.
        m.trig_actions = "";
        const std::string dictionary = "dictionary = { [\"" + c.key + "\"] = \"Hello\" }";
        editor::Editor ed = make_editor(m, {{"l10n/DEFAULT/dictionary", dictionary}, {"notes.dat", c.member}}, false);
        const auto records = describe_trigger_texts(ed);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].key, T(c.key));
        EXPECT_EQ(records[0].reason_code, c.code);
    }
}

// A member too large for the editor to give as text is still read by its
// bytes: UTF-8, since they are well-formed, so a key beyond ASCII is found.
TEST(TriggerTexts, LargeTextMemberIsSearchedByItsBytes) {
    Mission m;
    m.actions = "[1] = { [\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_é\" },\n";
    m.trig_actions = "";
    // This gives 16,777,216 letters before the key. The newline added next is needed: an x
    // directly in front of DictKey would make it part of a longer word, and the key would not be
    // found.
    std::string large(16u << 20, 'x');
    large += "\nDictKey_é\n";
    std::vector<archive::ArchiveMember> members;
    members.push_back({.name = U"mission", .data = m.text()});
    members.push_back({.name = U"l10n/DEFAULT/dictionary", .data = "dictionary = { [\"DictKey_é\"] = \"a\" }"});
    members.push_back({.name = U"l10n/DEFAULT/notes.txt", .data = std::move(large)});
    editor::Editor ed(std::make_shared<const archive::MissionArchive>(std::move(members)));
    // This checks the condition the test depends on. If the editor gave the member as text, the
    // search by bytes would not be reached and the next line would prove nothing about it.
    EXPECT_NE(refusal([&] { ed.member_text(U"l10n/DEFAULT/notes.txt"); }).first, "<no refusal>");
    EXPECT_EQ(describe_trigger_texts(ed)[0].reason_code, "shared_member");
}

// Edited members are judged by their current text, not the opened bytes.
TEST(TriggerTexts, EditedMembersByTheirCurrentText) {
    // The two halves are opposites: in the first the opened archive has the mention and the edit
    // removes it, in the second the edit brings it in. Reading only the opened bytes would fail
    // both.
    const std::string resources = "mapResource = { [\"ResKey_1\"] = \"DictKey_ActionText_1\" }";
    editor::Editor ed = make_editor(Mission{}, {{"l10n/DEFAULT/mapResource", resources}});
    EXPECT_EQ(describe_trigger_texts(ed)[0].reason_code, "shared_member");
    ASSERT_TRUE(ed.commit_members({{T("l10n/DEFAULT/mapResource"), T("mapResource = { [\"ResKey_1\"] = \"a.ogg\" }")}},
                                  "Edit"));
    EXPECT_EQ(describe_trigger_texts(ed)[0].reason_code, "");
    ASSERT_TRUE(ed.undo());

    editor::Editor clean = make_editor(Mission{}, {{"l10n/DEFAULT/mapResource", "mapResource = {}"}});
    EXPECT_EQ(describe_trigger_texts(clean)[0].reason_code, "");
    ASSERT_TRUE(clean.commit_members({{T("l10n/DEFAULT/mapResource"), T(resources)}}, "Edit"));
    EXPECT_EQ(describe_trigger_texts(clean)[0].reason_code, "shared_member");
}

TEST(TriggerTexts, ApplyIsOneExactUndoableStep) {
    editor::Editor ed = make_editor(Mission{}, {{"l10n/RU/dictionary", "dictionary = { [\"DictKey_ActionText_1\"] = \"a\" }"},
                                                {"notes.txt", "unrelated"}});
    // Kept to show later that editing message texts leaves the mission itself alone; only the
    // dictionary member may change.
    const Text mission = ed.text().to_text();
    const auto records = describe_trigger_texts(ed);
    // Newline, tab, quotes, a backslash and characters beyond ASCII all have to survive the
    // quoting into Lua and the reading back, which the description after the edit confirms.
    const Text hello = T("Line 1\n\t\"quoted\" \\ Ünïcödé 日本語");
    EXPECT_TRUE(apply_trigger_texts(ed, {{T("DictKey_ActionText_1"), hello}, {T("DictKey_ActionText_2"), T("Earth")}},
                                    "DEFAULT", records[0].dictionary_text));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit message text (DEFAULT): 2 text(s)"});
    EXPECT_EQ(ed.edited_members(), std::vector<Text>{T("l10n/DEFAULT/dictionary")});
    EXPECT_EQ(ed.text(), mission);
    // The expected text is the old dictionary with two literals exchanged in place, seven
    // characters each with their quotes. Comparing it whole shows that spacing, the order of
    // entries and the closing comment are kept.
    Text expected = T(DICTIONARY);
    expected.replace(expected.find(U"\"World\""), 7, U"\"Earth\"");
    expected.replace(expected.find(U"\"Hello\""), 7, lua::lua_quote(hello));
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), expected);
    const auto after = describe_trigger_texts(ed);
    EXPECT_EQ(after[0].text, hello);
    EXPECT_TRUE(after[0].editable);

    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), T(DICTIONARY));
    EXPECT_TRUE(ed.edited_members().empty());
    // One undo has to take back both texts and leave the editor as freshly opened, not merely with
    // equal text.
    EXPECT_FALSE(ed.dirty());
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), expected);

    // The same text again changes nothing; a key given twice keeps its last
    // text and counts once.
    EXPECT_FALSE(apply_trigger_texts(ed, {{T("DictKey_ActionText_2"), T("Earth")}}, "DEFAULT", after[0].dictionary_text));
    EXPECT_TRUE(apply_trigger_texts(ed, {{T("DictKey_ActionText_2"), T("x")}, {T("DictKey_ActionText_2"), T("Mars")}},
                                    "DEFAULT", after[0].dictionary_text));
    EXPECT_EQ(ed.undo_label(), "Edit message text (DEFAULT): 1 text(s)");
    EXPECT_EQ(describe_trigger_texts(ed)[1].text, T("Mars"));

    // Another locale's dictionary alone.
    const auto ru = describe_trigger_texts(ed, "RU");
    // The RU dictionary has no entry for the second key, which does not matter: only the keys in
    // the batch are judged. The edits made to DEFAULT do not make the RU guard stale either.
    EXPECT_TRUE(apply_trigger_texts(ed, {{T("DictKey_ActionText_1"), T("б")}}, "RU", ru[0].dictionary_text));
    EXPECT_EQ(ed.undo_label(), "Edit message text (RU): 1 text(s)");
    EXPECT_EQ(ed.member_text(U"l10n/RU/dictionary"), T("dictionary = { [\"DictKey_ActionText_1\"] = \"б\" }"));
}

TEST(TriggerTexts, ApplyRefusals) {
    struct Case {
        std::string name;
        Members members;
        TextChanges changes;
        std::string code;
        std::string message;  // empty: the code's text
        std::string locale = "DEFAULT";
        bool fresh_guard = true;  // else the guard is an older text
        Mission mission = Mission{};
    };
    const Text one = T("DictKey_ActionText_1");
    // These also fix the order of the checks. Where RU has no dictionary the guard stays the old
    // text, yet locale_missing is reported and not stale. In the batch with a bad second change,
    // the good first one must not be written either. 20001 characters is one over the limit.
    const std::vector<Case> cases = {
        {"invalid locale", {}, {{one, T("x")}}, "<EditorError>",
         "Locale must be a plain directory name such as DEFAULT or JP", ".."},
        {"no dictionary", {}, {{one, T("x")}}, "locale_missing",
         "Locale RU has no dictionary member; this stage does not create locale files", "RU"},
        {"dictionary not text, before the stale check", {{"l10n/RU/dictionary", "dictionary = {\xff}"}}, {{one, T("x")}},
         "locale_unreadable", "'l10n/RU/dictionary' is an opaque attachment, not UTF-8 text", "RU", false},
        {"stale", {}, {{one, T("x")}}, "stale", "", "DEFAULT", false},
        {"dictionary unparseable", {{"l10n/RU/dictionary", "dictionary = {"}}, {{one, T("x")}}, "locale_unreadable",
         "l10n/RU/dictionary: not a parseable dictionary table: ", "RU"},
        {"not a key", {}, {{T("Hello"), T("x")}}, "unknown_key", "'Hello' is not a dictionary key"},
        {"no action", {}, {{T("DictKey_sortie_5"), T("x")}}, "unknown_key", ""},
        {"second change refused", {{"notes.txt", "DictKey_ActionText_2"}},
         {{one, T("x")}, {T("DictKey_ActionText_2"), T("y")}}, "shared_member", ""},
        {"too long", {}, {{one, Text(20001, U'a')}}, "text_invalid", "Message text: at most 20000 characters"},
        {"control character", {}, {{one, T("a\rb")}}, "text_invalid",
         "Message text: control characters are not permitted (newline and tab are allowed)"},
        {"reference", {}, {{one, T("DictKey_ActionText_2")}}, "text_invalid",
         "Message text: text must not begin with DictKey_; dictionary text stays plain text and references are never "
         "created or retargeted here"},
        {"two actions", {}, {{one, T("x")}}, "shared_mission", "more than one action uses this key", "DEFAULT", true,
         with(&Mission::actions, MESSAGES + "            [3] = { [\"predicate\"] = \"a_out_text_delay\", "
                                            "[\"text\"] = \"DictKey_ActionText_1\" },\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(c.mission, c.members);
        std::optional<Text> guard = T("old text");
        // For the invalid locale the guard is taken from DEFAULT, so it is up to date and the
        // locale remains the one thing to refuse.
        const Text member = T("l10n/" + (c.locale == ".." ? std::string("DEFAULT") : c.locale) + "/dictionary");
        // The member is read outside the refusal wrapper, so a case whose dictionary is not text
        // must ask for the old guard; otherwise the error would escape the test here.
        if (c.fresh_guard && ed.archive().member(member)) guard = ed.member_text(member).to_text();
        const auto [code, message] = refusal([&] { apply_trigger_texts(ed, c.changes, c.locale, guard); });
        EXPECT_EQ(code, c.code);
        const std::string wanted = c.message.empty() ? std::string(reason_text(c.code)) : c.message;
        // Only the beginning is compared, because the message for an unparseable dictionary goes
        // on with details from the parser.
        EXPECT_TRUE(message.starts_with(wanted)) << message;
        // A refusal has to come before anything is written: no undo step and no edited member,
        // even when part of the batch was acceptable.
        EXPECT_FALSE(ed.can_undo());
        EXPECT_TRUE(ed.edited_members().empty());
    }

    // An empty batch records nothing, whatever the guard.
    editor::Editor ed = make_editor(Mission{});
    EXPECT_FALSE(apply_trigger_texts(ed, {}, "DEFAULT", std::nullopt));
    // A guard taken before another edit of the same dictionary is stale.
    const auto before = describe_trigger_texts(ed);
    ASSERT_TRUE(apply_trigger_texts(ed, {{T("DictKey_ActionText_2"), T("Earth")}}, "DEFAULT", before[0].dictionary_text));
    // The first edit changed another key, but the guard covers the whole dictionary text, so the
    // older copy is refused even though this entry is unchanged.
    EXPECT_EQ(refusal([&] { apply_trigger_texts(ed, {{T("DictKey_ActionText_1"), T("x")}}, "DEFAULT", before[0].dictionary_text); })
                  .first,
              "stale");
    // One step, from the accepted edit: neither the empty batch nor the stale one has added to the
    // history.
    EXPECT_EQ(ed.history().size(), 1u);
}

}  // namespace

}  // namespace trigger_edit_texts_test
