// What may depend on trigger numbers: the judgement of one text or piece of
// code, the blanking of comments and strings, the sites of the mission table,
// the archive members, and `trig.custom`; then a sweep of the real missions.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_rules_internal.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace trigger_rules_scan_test {

namespace {

using namespace quorvane;
using namespace quorvane::trigger_rules::detail;
using quorvane_test::T;

using Members = std::vector<std::pair<std::string, std::string>>;

// Packs the mission text and the extra members, given as name and bytes, into an archive and opens
// an editor on it. A call returns a fresh editor, so an edit or undo in one test cannot reach
// another.
editor::Editor make_editor(std::string_view mission, const Members& members = {}) {
    return editor::Editor(quorvane_test::make_archive(mission, members));
}

// One row of the judgement tables. `code` picks the mode handed to `_refuses`, and the same text
// may get opposite answers in the two modes: `local m = mission` passes as text and refuses as
// code.
struct Judged {
    const char* text;
    bool code;
    bool refuses;
};

// Runs the rows through `_refuses`. It uses EXPECT rather than ASSERT, so one wrong row does not
// hide the rows after it, and the message names the mode because the text alone does not identify
// a row.
void expect_judged(const std::vector<Judged>& cases) {
    for (const Judged& c : cases) {
        EXPECT_EQ(_refuses(T(c.text), c.code), c.refuses) << (c.code ? "code: " : "text: ") << c.text;
    }
}

// As text, a string refuses when `mission` is followed by a dot and `trig`, or by a bracket
// holding `trig` in quotes, with blanks and line breaks allowed between the parts. The word must
// end after `trig`: in `mission.trigrules` the `r` continues it, so naming the trigger list
// passes. `mission[trig]` passes too, since there `trig` is a variable and not the key.
TEST(TriggerIndexJudge, TextIsJudgedOnlyForTriggerTableReferences) {
    expect_judged({
        {"see mission.trig.flag[3]", false, true},
        {"mission . trig", false, true},
        {"mission\n.\ttrig", false, true},
        {"mission.trig", false, true},
        {"submission.trig", false, true},  // the letters need not start a word
        {"mission.trigrules", false, false},
        {"mission.trig_x", false, false},
        {"mission.trig2", false, false},
        {"mission.result", false, false},
        {"mission is over, see trig", false, false},
        {"mission[\"trig\"]", false, true},
        {"mission [ 'trig' ]", false, true},
        {"mission[\"trig']", false, true},  // either quote on either side
        {"mission[trig]", false, false},
        {"mission[\"trigs\"]", false, false},
        {"Mission.trig", false, false},  // case-sensitive
        // Word boundaries count letters of every script: a letter after
        // `trig` continues the word, a symbol ends it.
        {"mission.trig\u00c4", false, false},
        {"mission.trig\u0436", false, false},
        {"mission.trig\u4e2d", false, false},
        {"mission.trig\u0663", false, false},  // an Arabic-Indic digit
        {"mission.trig\u20ac", false, true},
        {"mission.trig\u3002", false, true},
        {"mission.trig\u00a0", false, true},
        // Text is never judged as code.
        {"local m = mission; loadstring(x)", false, false},
    });
}

// As code, the bare word `mission` refuses unless `.result` follows as a whole word, so
// `mission.results` still refuses. `env` passes just as the start of a field access such as
// `env.info`; `env..x` is a concatenation and `x.env.y` a field of something else, and both
// refuse. Loader and environment names count as whole words, which is why `payload = loader` and
// `_G2` pass while `local f = load` refuses even without a call.
TEST(TriggerIndexJudge, CodeMayNotNameMissionEnvironmentOrLoaders) {
    expect_judged({
        {"trigger.action.outText('hello', 10)\nenv.info('x')", true, false},
        {"local m = mission", true, true},
        {"mission.result.blue", true, false},
        {"mission . result . red = 1", true, false},
        {"mission.results", true, true},
        {"x = mission", true, true},
        {"env.mission.trig", true, true},
        {"env.mission", true, true},
        {"missionX = 1; Xmission = 2; mission_1 = 3", true, false},
        {"\u00e4mission = 1; mission\u00e4 = 2", true, false},
        {"local e = env", true, true},
        {"print(env)", true, true},
        {"env['info']('x')", true, true},
        {"env [1]", true, true},
        {"env:info('x')", true, true},
        {"x.env.y", true, true},
        {"x . env", true, true},
        {"obj:env()", true, true},
        {"env..x", true, true},
        {"env.\u00e4", true, true},
        {"env . info ( 'x' )", true, false},
        {"env._x", true, false},
        {"environment = envy", true, false},
        {"env", true, true},
        {"rawget(_G, 'x')", true, true},
        {"_G2 = 1", true, false},
        {"local t = _ENV", true, true},
        {"getfenv(1)", true, true},
        {"setfenv(f, t)", true, true},
        {"rawset(t, k, v)", true, true},
        {"debug.traceback()", true, true},
        {"package.path = ''", true, true},
        {"loadstring(s)()", true, true},
        {"local f = load", true, true},
        {"payload = loader", true, false},
        {"loadfile('a.lua')", true, true},
        {"dofile('a.lua')", true, true},
        {"require('x')", true, true},
        {"net.dostring_in('mission', 'x')", true, true},
        {"dostring('x')", true, true},
        {"a_do_script('x')", true, true},
        {"a_do_script_file('x')", true, true},
    });
}

// Two searches with different input meet here. The table reference is looked for in the raw
// source, so `mission.trig` refuses even inside a string, while single words are looked for after
// blanking, so `mission` in a comment passes. Where a string ends therefore decides the answer: a
// quoted string left open stops at the line break and the next line is code again, but an open
// long bracket runs to the end of the text. A long bracket closes just at its own level, so `]]`
// does not end `[==[`.
TEST(TriggerIndexJudge, CommentsAndStringsAreBlankedButStillHoldReferences) {
    expect_judged({
        {"-- the mission ends here\nx = 1", true, false},
        {"x = 1 -- mission.trig", true, true},  // looked for before blanking
        {"trigger.action.outText(\"mission over\", 10)", true, false},
        {"s = 'mission.trig'", true, true},
        {"s = [[mission]]", true, false},
        {"s = [==[ ]] mission ]==]", true, false},
        {"s = [==[ ]] ]==] mission", true, true},
        {"--[[ mission ]] x = 1", true, false},
        {"--[==[ ]] mission ]==] x = 1", true, false},
        {"--[[ unterminated\nmission\nloadstring", true, false},
        {"[[ unterminated long string mission", true, false},
        {"s = \"unterminated\nmission", true, true},
        {"s = 'unterminated\rmission", true, true},
        {"s = \"escaped \\\" mission\"", true, false},
        {"s = 'line \\\nmission'", true, false},
        {"s = 'line \\\r\nmission'", true, false},
        {"s = 'ends with a backslash \\", true, false},
        {"-- [[ not long\nmission", true, true},
        {"--\nmission", true, true},
        {"x = a[b[1]] -- mission", true, false},
        {"s = '[[' mission", true, true},
    });
}

// A comment or string shrinks to one blank, which keeps the words on either side apart, and the
// line break that ends a short comment stays. In `'x\ny'` the first quote is cut off at the line
// break and gives a blank, the break and `y` remain as code, and the last quote opens a second
// unfinished string, giving another blank.
TEST(TriggerIndexJudge, Blanking) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a -- c\nb", "a  \nb"},
        {"a --[[ c\n d ]] b", "a   b"},
        {"a --[[ open", "a  "},
        {"'x' .. \"y\"", "  ..  "},
        {"'x\ny'", " \ny "},
        {"'x\\\ny' z", "  z"},
        {"[=[ a ]] ]=] b", "  b"},
        {"[= a", "[= a"},
        {"t[i]", "t[i]"},
        {"", ""},
    };
    for (const auto& [code, blanked] : cases) EXPECT_EQ(_lua_code(T(code)), T(blanked)) << code;
}

// A loader line is recognised by its exact spelling. The path must be the same in `ipairs` and in
// the assignment, must end in `conditions` or `actions`, and must lie under `trig` or under a side
// of `result`. One blank before `=`, a blank at the end, a capital in `Blue` or an empty side name
// is enough to fail. Loosening the match would matter, because a recognised line is let through by
// `_custom_refusal` although it names both `mission.trig` and `loadstring`.
TEST(TriggerIndexJudge, LegacyLoaders) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"for i,t in ipairs(mission.trig.conditions) do mission.trig.conditions[i]=loadstring(t) end", true},
        {"for i,t in ipairs(mission.trig.actions) do mission.trig.actions[i]=loadstring(t) end", true},
        {"for i,t in ipairs(mission.result.blue.conditions) do mission.result.blue.conditions[i]=loadstring(t) end",
         true},
        {"for i,t in ipairs(mission.result.offline.actions) do mission.result.offline.actions[i]=loadstring(t) end",
         true},
        {"for i,t in ipairs(mission.trig.conditions) do mission.trig.actions[i]=loadstring(t) end", false},
        {"for i,t in ipairs(mission.trig.conditions) do mission.trig.conditions[i] =loadstring(t) end", false},
        {"for i,t in ipairs(mission.trig.conditions) do mission.trig.conditions[i]=loadstring(t) end ", false},
        {"for i,t in ipairs(mission.trig.func) do mission.trig.func[i]=loadstring(t) end", false},
        {"for i,t in ipairs(mission.result.Blue.actions) do mission.result.Blue.actions[i]=loadstring(t) end", false},
        {"for i,t in ipairs(mission.result..actions) do mission.result..actions[i]=loadstring(t) end", false},
        {"for i,t in ipairs(mission.result.blue.func) do mission.result.blue.func[i]=loadstring(t) end", false},
    };
    for (const auto& [line, legacy] : cases) EXPECT_EQ(_is_legacy_loader(T(line)), legacy) << line;
}

// ---------------------------------------------------------------------------
// The mission table

std::string mission_with(const std::string& body) { return "mission = {\n" + body + "\n}"; }

// Checks which strings of the mission table are judged as code and which as text. The bodies
// mostly hold words that refuse as code but pass as text, so the answer shows how the site was
// classed.
TEST(TriggerIndexSites, CodeAndTextSitesOfTheMissionTable) {
    // `body` goes between the braces of the mission table, so it is a list of Lua fields, and an
    // empty body gives an empty mission.
    struct Case {
        const char* name;
        std::string body;
        bool refuses;
    };
    // A string becomes code through its surroundings: the `params` of a `Script` or `ScriptFile`
    // action, a `command` key, a key with `script` as a word of its name, a place under `result`,
    // or a neighbour `c_predicate`. The key `description` contains the letters of `script` but not
    // the word, so it stays text. The marking value itself, an `id` or a `predicate`, is not
    // judged as code. The strings under `trig` are skipped here even though they name
    // `mission.trig`.
    const std::vector<Case> cases = {
        {"nothing", "", false},
        {"briefing naming the trigger table", "descriptionText = 'see mission.trig.flag[3]'", true},
        {"briefing naming the result table", "descriptionText = 'see mission.result and mission.trigrules'", false},
        {"briefing text is not code", "descriptionText = 'local m = mission'", false},
        {"script action in a route",
         "route = { points = { [1] = { task = { params = { action = { id = 'Script', params = { command = "
         "'local m = mission' } } } } } } }",
         true},
        {"script file action", "x = { id = 'ScriptFile', params = { file = 'loadstring' } }", true},
        {"a wrapping action is not code by itself",
         "x = { id = 'WrappedAction', params = { value = 'local m = mission' } }", false},
        {"the id itself is never code", "x = { id = 'Script', y = 'ok' }, y = { id = 'loadstring' }", false},
        {"command key", "x = { command = 'loadstring(s)' }", true},
        {"script word key", "x = { initScript = 'local m = mission' }", true},
        {"script file word key", "x = { initScriptFile = 'dofile' }", true},
        {"snake script key", "x = { on_script_end = 'dofile' }", true},
        {"description is text", "x = { description = 'dofile(mission)' }", false},
        {"the result section is code", "result = { blue = { conditions = { [1] = 'local m = mission' } } }", true},
        {"the result section may name its own table", "result = { total = 'return mission.result.total' }", false},
        {"a code predicate in a goal", "goals = { [1] = { rules = { [1] = { predicate = 'c_predicate', "
                                       "text = 'DictKey_1', extra = 'getfenv' } } } }",
         true},
        {"the predicate itself is never code", "x = { predicate = 'loadstring' }", false},
        {"generated sections are never sites",
         "trig = { conditions = { [1] = 'return mission.trig.flag[1]' }, func = { [1] = 'loadstring' } }", false},
    };
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(mission_with(c.body));
        // The answer is one flag for the whole mission and its members, so a row can prove just
        // one site; a second refusing string in a body would hide a miss of the first.
        EXPECT_EQ(_outside_references(ed), c.refuses) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Archive members

const char* const DICT_C_PREDICATE = "trigrules = { [1] = { rules = { [1] = { predicate = 'c_predicate', "
                                     "text = 'DictKey_code' } } } }";

// Members are sorted by name before their content counts. A `.lua` ending in either case means
// code, a media ending means the content is skipped, and other members are text unless a NUL marks
// them as binary. Dictionaries and map resources under `l10n` are parsed as well, and when that
// fails the stricter reading is taken: the dictionary is judged as code, and a broken map resource
// turns the other members, media excepted, into scripts.
TEST(TriggerIndexMembers, MembersByKind) {
    // `mission_body` matters where a member's meaning depends on the mission: the same dictionary
    // value is code when a `c_predicate` rule names its key and text when it does not.
    struct Case {
        const char* name;
        std::string mission_body;
        Members members;
        bool refuses;
    };
    // The escape character followed by `Lua` is the signature of a precompiled Lua chunk. The
    // string holds no forbidden word, so the refusal must come from the form of the member and not
    // from a word search.
    const std::string lua_chunk = std::string("\x1bLua") + "QA";
    // The strings with a NUL carry an explicit length, 6 for `x = 1` and its NUL and 13 for
    // `mission.trig` and its NUL; without it the string would stop before the NUL.
    // `mission\046trig` has no dot in the raw bytes, because Lua turns the decimal escape 46 into
    // one, so that row refuses just if the parsed values are judged too. The map resource row
    // names `C:\Users\x\Init.Script` and must find `l10n/DEFAULT/init.script`: the last path part
    // is compared, without regard to case.
    const std::vector<Case> cases = {
        {"a plain script", "", {{"a.lua", "trigger.action.outText('x', 1)"}}, false},
        {"a script using a loader", "", {{"a.lua", "loadstring(x)"}}, true},
        {"a script ending in .LUA", "", {{"B.LUA", "local m = mission"}}, true},
        {"a precompiled chunk", "", {{"a.lua", lua_chunk}}, true},
        {"a script with a NUL", "", {{"a.lua", std::string("x = 1\0", 6)}}, true},
        {"a script in Latin-1", "", {{"a.lua", "-- caf\xe9\nx = 1"}}, false},
        {"a script with a byte order mark", "", {{"a.lua", "\xEF\xBB\xBFx = 1"}}, false},
        {"media are never read", "", {{"a.ogg", "loadstring mission.trig"}, {"b.PNG", "mission.trig"}}, false},
        {"a text member naming the table", "", {{"notes.txt", "see mission.trig"}}, true},
        {"a text member with code words", "", {{"notes.txt", "loadstring mission"}}, false},
        {"a binary member is passed over", "", {{"blob.bin", std::string("mission.trig\0", 13)}}, false},
        {"a Latin-1 text member", "", {{"notes.txt", "\xe9 mission[ 'trig' ]"}}, true},
        {"a Latin-1 letter after the name", "", {{"notes.txt", "mission.trig\xe9"}}, false},
        {"directories are passed over", "", {{"l10n/", ""}, {"l10n/DEFAULT/", ""}}, false},
        {"a dictionary text naming the table", "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { DictKey_1 = 'see mission.trig' }"}}, true},
        {"a dictionary text with code words", "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { DictKey_1 = 'local m = mission' }"}}, false},
        {"a dictionary value named by a code location is code", DICT_C_PREDICATE,
         {{"l10n/DEFAULT/dictionary", "dictionary = { DictKey_code = 'local m = mission' }"}}, true},
        {"the same value under another key is text", DICT_C_PREDICATE,
         {{"l10n/DEFAULT/dictionary", "dictionary = { DictKey_other = 'local m = mission' }"}}, false},
        {"a reference in a dictionary comment", "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { } -- mission.trig"}}, true},
        {"a reference in an escaped dictionary value", "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { DictKey_1 = 'mission\\046trig' }"}}, true},
        {"a dictionary that does not parse is code", "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { x = loadstring }"}}, true},
        {"a dictionary under a prefix", "",
         {{"extra/l10n/RU/dictionary", "dictionary = { x = loadstring }"}}, true},
        {"a dictionary outside l10n is another member", "",
         {{"other/RU/dictionary", "dictionary = { x = loadstring }"}}, false},
        {"a map resource naming its scripts", "",
         {{"l10n/DEFAULT/mapResource", "mapResource = { ResKey_1 = 'C:\\\\Users\\\\x\\\\Init.Script' }"},
          {"l10n/DEFAULT/init.script", "dofile('x')"}, {"notes.txt", "dofile('x')"}},
         true},
        {"a map resource naming no script", "",
         {{"l10n/DEFAULT/mapResource", "mapResource = { ResKey_1 = 'a.ogg' }"}, {"notes.txt", "dofile('x')"}},
         false},
        {"a map resource that does not parse makes every member a script", "",
         {{"l10n/DEFAULT/mapResource", "mapResource = { broken"}, {"notes.txt", "dofile('x')"}}, true},
        {"a broken map resource does not make media scripts", "",
         {{"l10n/DEFAULT/mapResource", "mapResource = { broken"}, {"a.wav", "dofile('x')"}}, false},
    };
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(mission_with(c.mission_body), c.members);
        EXPECT_EQ(_outside_references(ed), c.refuses) << c.name;
    }
}

// The dictionary is read as it stands now: an edit made since opening is
// judged, not the bytes the file was opened with.
TEST(TriggerIndexMembers, EditedDictionariesAreJudgedByTheirCurrentText) {
    const Text name = U"l10n/DEFAULT/dictionary";
    {
        // The member opens harmless, so a refusal after the commit can come from the edited text
        // alone.
        editor::Editor ed = make_editor(mission_with(""), {{"l10n/DEFAULT/dictionary", "dictionary = { a = 'x' }"}});
        EXPECT_FALSE(_outside_references(ed));
        // ASSERT is used for commits and undos because the expectation after them means nothing if
        // the edit did not take place.
        ASSERT_TRUE(ed.commit_members({{name, U"dictionary = { a = 'see mission.trig' }"}}, "Text"));
        EXPECT_TRUE(_outside_references(ed));
        // Undo takes the reference out again, so the answer has to follow the history in both
        // directions and must not be kept from the earlier scan.
        ASSERT_TRUE(ed.undo());
        EXPECT_FALSE(_outside_references(ed));
    }
    {
        // The reverse case: the reference is in the bytes the archive was opened with, and the
        // edit removes it. A scan that still looked at the original member would go on refusing.
        editor::Editor ed =
            make_editor(mission_with(""), {{"l10n/DEFAULT/dictionary", "dictionary = { a = 'mission.trig' }"}});
        EXPECT_TRUE(_outside_references(ed));
        ASSERT_TRUE(ed.commit_members({{name, U"dictionary = { a = 'x' }"}}, "Text"));
        EXPECT_FALSE(_outside_references(ed));
    }
    {
        // An edited map resource decides which members are scripts.
        editor::Editor ed = make_editor(mission_with(""), {{"l10n/DEFAULT/mapResource", "mapResource = { }"},
                                                           {"l10n/DEFAULT/run.me", "dofile('x')"}});
        // `run.me` has no script ending and the map resource is still empty, so its `dofile` is
        // judged as plain text and passes.
        EXPECT_FALSE(_outside_references(ed));
        // The edit touches the map resource and not `run.me`. Naming `Run.me` there turns the
        // unchanged member into code, again without regard to case.
        ASSERT_TRUE(ed.commit_members({{Text(U"l10n/DEFAULT/mapResource"), U"mapResource = { R = 'Run.me' }"}},
                                      "Resource"));
        EXPECT_TRUE(_outside_references(ed));
    }
    {
        // So is an editable dictionary outside a locale folder.
        editor::Editor ed = make_editor(mission_with(""), {{"dictionary", "dictionary = { a = 'x' }"}});
        EXPECT_FALSE(_outside_references(ed));
        ASSERT_TRUE(ed.commit_members({{Text(U"dictionary"), U"dictionary = { a = 'mission.trig' }"}}, "Text"));
        EXPECT_TRUE(_outside_references(ed));
        ASSERT_TRUE(ed.undo());
        EXPECT_FALSE(_outside_references(ed));
    }
}

// ---------------------------------------------------------------------------
// trig.custom and trig.customStartup

TEST(TriggerIndexCustom, CustomSections) {
    // This line holds `loadstring` and `mission.trig`, either of which would refuse by itself. The
    // cases using it pass just because the whole string matches a legacy loader.
    const std::string loader =
        "for i,t in ipairs(mission.trig.conditions) do mission.trig.conditions[i]=loadstring(t) end";
    // The `trig` table is written out in `body` itself, so a case can also leave it out or give it
    // another type.
    struct Case {
        const char* name;
        std::string body;
        bool refuses;
    };
    // Strings are read from `custom` and `customStartup` at any depth, and their keys are ignored,
    // as the row with `mission.trig` as a key shows. Other sections of `trig` may hold the same
    // words without effect. The strings are judged as code, so `mission.result.blue` passes and
    // `local m = mission` refuses. A `trig` that is missing or is a string has no such sections,
    // and the answer is false.
    const std::vector<Case> cases = {
        {"no trig", "", false},
        {"trig not a table", "trig = 'mission.trig'", false},
        {"legacy loader in customStartup", "trig = { customStartup = '" + loader + "' }", false},
        {"legacy loader with one blank more",
         "trig = { customStartup = 'for i,t in ipairs(mission.trig.conditions) do mission.trig.conditions[i] = "
         "loadstring(t) end' }",
         true},
        {"legacy loaders in a table",
         "trig = { custom = { [1] = '" + loader + "', [2] = { x = 'trigger.action.outText(\"a\", 1)' } } }", false},
        {"a nested string using mission", "trig = { custom = { [1] = { [2] = 'local m = mission' } } }", true},
        {"a loader call", "trig = { custom = 'f = loadstring(s)' }", true},
        {"a result reference", "trig = { custom = 'x = mission.result.blue' }", false},
        {"keys are not read", "trig = { custom = { ['mission.trig'] = 1 } }", false},
        {"other sections are not read", "trig = { func = { [1] = 'mission.trig' }, events = 'loadstring' }", false},
    };
    for (const Case& c : cases) {
        const editor::Editor ed = make_editor(mission_with(c.body));
        EXPECT_EQ(_custom_refusal(ed), c.refuses) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Real missions

// Both answers on every real mission, printed for the record; they never
// raise, and a mission whose scripts use loaders or the environment (every
// mission carrying a script framework does) refuses.
TEST(TriggerIndexRealData, EveryRealMission) {
    // Without test data the test is skipped rather than passed, so a run that checked nothing can
    // be told apart from a good one.
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    // Counts the missions that were really opened. Files outside the reader's limits are passed
    // over in the loop, and the check at the end fails if that happened to the whole list.
    std::size_t opened = 0;
    for (const auto& path : files) {
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(path);
        if (!ed) {
            std::printf("%-32s outside the reader's limits\n", path.filename().string().c_str());
            continue;
        }
        ++opened;
        // Declared outside the macros because the calls are made inside ASSERT_NO_THROW, whose
        // statement has a scope of its own; the results are needed for the print and the framework
        // check.
        bool outside = false;
        bool custom = false;
        // A throw ends the whole test at this mission, since the flags would hold no answer to
        // print or compare.
        ASSERT_NO_THROW(outside = _outside_references(*ed)) << path;
        ASSERT_NO_THROW(custom = _custom_refusal(*ed)) << path;
        // The two flags are promoted to int when passed to `printf`, so `%d` fits and prints 0 or
        // 1.
        std::printf("%-32s outside=%d custom=%d\n", path.filename().string().c_str(), outside, custom);
        // The script frameworks reach the environment and loaders.
        for (const archive::ArchiveMember& m : ed->archive().members()) {
            const std::string name = text::to_utf8(m.name);
            // The name match is case-sensitive and covers a part of the path, so a framework
            // stored under another spelling is not checked. It works one way: a mission without
            // such a member may refuse or pass.
            if (name.ends_with(".lua") && (name.find("Moose") != std::string::npos ||
                                           name.find("mist") != std::string::npos)) {
                EXPECT_TRUE(outside) << path << " carries " << name;
            }
        }
    }
    EXPECT_GT(opened, 0u);
}

}  // namespace

}  // namespace trigger_rules_scan_test
