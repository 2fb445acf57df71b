// The name-reference scan: kinds and strengths of every place a name can
// stand, the blocking rule, members left unsearched, nested archives, the
// order of the results and the refusal message, on small missions built in
// memory.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/editor/name_refs_internal.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/zip.hpp"
#include "support/zip_forge.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace name_refs_test {

namespace {

using namespace quorvane;
using namespace quorvane::name_refs;
using Members = std::vector<std::pair<std::string, std::string>>;
using K = ReferenceKind;
using S = ReferenceStrength;

using quorvane_test::make_editor;
using quorvane_test::T;
// Tests compare and print plain byte strings, so all Text output goes through this one conversion
// before it is joined with kind names or expected literals.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// A group Alpha with a unit Alpha-1, and a trigger zone also named Alpha:
// all three are declarations, never references.
std::string mission_with(std::string_view extra) {
    // The raw string stops inside the mission table, right after the comma of the triggers entry,
    // so extra lands as further top-level entries and the closing brace is added last. Extra must
    // therefore be empty or a run of Lua table entries. The ~ in the raw delimiter matters for the
    // texts passed in, since a script such as getByName('Alpha')\")" contains the sequence that
    // would end a plain raw string.
    return std::string(R"~(mission = {
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "USA",
                    ["id"] = 2,
                    ["plane"] = {
                        ["group"] = {
                            [1] = {
                                ["groupId"] = 1,
                                ["name"] = "Alpha",
                                ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Alpha-1" } },
                                ["route"] = { ["points"] = { [1] = { ["name"] = "WP" } } },
                            },
                        },
                    },
                },
            },
        },
    },
    ["triggers"] = { ["zones"] = { [1] = { ["zoneId"] = 1, ["name"] = "Alpha" } } },
)~") + std::string(extra) + "\n}\n";
}

// One line per record: member|kind|strength|path|count.
std::vector<std::string> lines(const NameReferenceScan& scan) {
    std::vector<std::string> out;
    // The records are printed in the order the scan returned them, with no sorting here, so
    // comparing the result with an expected list checks the order of the references as well as
    // their content.
    for (const NameReference& r : scan.references) {
        // The path goes through printed_path, so a record reads like
        // mission|trigger|exact|('trigrules', '*', 'comment')|1. A reference to a whole member has
        // an empty path, printed as ().
        out.push_back(U8(r.member) + "|" + std::string(to_text(r.kind)) + "|" + std::string(to_text(r.strength)) + "|" +
                      printed_path(r.path) + "|" +
                      std::to_string(r.count));
    }
    return out;
}

// Used for the unscanned lists, whose order and duplicates are kept so that a member listed twice
// would fail a comparison.
std::vector<std::string> names(const std::vector<Text>& texts) {
    std::vector<std::string> out;
    for (const Text& t : texts) out.push_back(U8(t));
    return out;
}

// Method 8 is deflate and 0 is stored. The choice changes what a scan reports: stored payloads
// stand verbatim in the archive's own bytes, so a name inside is found once in the outer member
// and again in the nested entry. Deflated payloads normally show up only as nested entries.
std::string zip_of(const Members& entries, std::uint16_t method = 8) {
    return forge::build(forge::simple(entries, method));
}

// ---------------------------------------------------------------------------
// Kinds and strengths

struct Case {
    const char* label;
    std::string extra;  // entries added to the mission table
    // Archive members besides the mission, as pairs of member name and raw bytes. Payloads with a
    // NUL byte are built with an explicit length, because a plain literal would be cut at the
    // first NUL.
    Members members;
    // The name to search for. It is turned into Text by T() in the tests, so it must be valid
    // input for that conversion.
    std::string name;
    // The full output of lines(), in order. An empty list means that the name must not be found at
    // all, which is how declarations, a different letter case and undecoded escapes are pinned
    // down.
    std::vector<std::string> expected;
};

// Escape levels are counted after the mission's Lua strings are parsed. Eight backslashes before
// 66ravo in the source become four in the value, then two, one and none over three decodings,
// which gives Bravo; sixteen would need a fourth decoding and are not found. Counts are the
// largest per strength over the levels: 'Alpha' \65lpha gives 1 exact undecoded, then 1 exact and
// 1 substring once decoded, so the result is 1 and 1 and not 2 exact.
std::vector<Case> kind_cases() {
    // In the dictionary case the class of an ActionText key depends on where the key is used. Key
    // 7 stands in a do-script call and becomes dictionary_script, key 6 stands in a message action
    // and becomes dictionary_text, and key 5 is used nowhere and stays dictionary_action_text. The
    // description also holds the name, which makes dictionary_text substring 2. The difference
    // matters because a substring blocks for the first and third class but not for
    // dictionary_text.
    return {
        {"declarations of groups, units and zones are no references", "", {}, "Alpha", {}},
        {"a unit's default name holds the group name but is its declaration", "", {}, "Alpha-1", {}},
        {"compiled trig string, quoted",
         R"~(["trig"] = { ["actions"] = { [1] = "a_do_script(\"Group.getByName('Alpha')\")" } },)~",
         {},
         "Alpha",
         {"mission|trigger_script|exact|('trig', 'actions', '*')|1"}},
        {"compiled trig string, substring only",
         R"~(["trig"] = { ["func"] = { [1] = "x = Alphabet" } },)~",
         {},
         "Alpha",
         {"mission|trigger_script|substring|('trig', 'func', '*')|1"}},
        {"trigger rule comment equal to the name",
         R"~(["trigrules"] = { [1] = { ["comment"] = "Alpha" } },)~",
         {},
         "Alpha",
         {"mission|trigger|exact|('trigrules', '*', 'comment')|1"}},
        {"trigger rule comment holding the name",
         R"~(["trigrules"] = { [1] = { ["comment"] = "Alpha strike" } },)~",
         {},
         "Alpha",
         {"mission|trigger|substring|('trigrules', '*', 'comment')|1"}},
        {"DO SCRIPT text under trigrules",
         R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "x = Alphas" } } } },)~",
         {},
         "Alpha",
         {"mission|trigger_script|substring|('trigrules', '*', 'actions', '*', 'text')|1"}},
        {"DO SCRIPT text written with escapes",
         R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script_file", ["text"] = "Group.getByName(\"\\66ravo\")" } } } },)~",
         {},
         "Bravo",
         {"mission|trigger_script|exact|('trigrules', '*', 'actions', '*', 'text')|1"}},
        {"escaped quote in a trig string",
         R"~(["trig"] = { ["actions"] = { [1] = "Ivan\\'s flight" } },)~",
         {},
         "Ivan's flight",
         {"mission|trigger_script|exact|('trig', 'actions', '*')|1"}},
        {"escapes are not decoded outside scripts",
         R"~(["trigrules"] = { [1] = { ["comment"] = "\\66ravo" } },)~",
         {},
         "Bravo",
         {}},
        {"script task command",
         R"~(["tasks"] = { [1] = { ["id"] = "WrappedAction", ["params"] = { ["action"] = { ["id"] = "Script", ["params"] = { ["command"] = "Alpha:destroy()" } } } } },)~",
         {},
         "Alpha",
         {"mission|task_script|substring|('tasks', '*', 'params', 'action', 'params', 'command')|1"}},
        {"any string below a script task",
         R"~(["tasks"] = { [1] = { ["id"] = "ScriptFile", ["params"] = { ["file"] = "Alpha" } } },)~",
         {},
         "Alpha",
         {"mission|task_script|exact|('tasks', '*', 'params', 'file')|1"}},
        {"a command key outside tasks",
         R"~(["extra"] = { ["command"] = "go Alpha" },)~",
         {},
         "Alpha",
         {"mission|task_script|substring|('extra', 'command')|1"}},
        {"a key with the script word",
         R"~(["initScriptFile"] = { ["x"] = "load Alpha" }, ["scripts"] = "Alphas", ["description"] = "Alpha",)~",
         {},
         "Alpha",
         {"mission|other_field|exact|('description',)|1", "mission|other_field|substring|('scripts',)|1",
          "mission|script_field|substring|('initScriptFile', 'x')|1"}},
        {"bracket keys are texts, plain name keys are not",
         R"~(["custom"] = { ["Alpha"] = 1, Alpha2 = "no", [3] = "'Alpha'" },)~",
         {},
         "Alpha",
         {"mission|other_field|exact|('custom', '*')|1", "mission|other_field|exact|('custom', 'Alpha')|1"}},
        {"path elements: identifiers, other keys and numbers",
         R"~(["w"] = { ["a b"] = "Alpha", ["a1234567890123456789012345678901234567890123456789012345678901234"] = "Alpha", ["b123456789012345678901234567890123456789012345678901234567890123"] = "Alpha", [1.5] = "Alpha" },)~",
         {},
         "Alpha",
         {"mission|other_field|exact|('w', '*')|1", "mission|other_field|exact|('w', '<key>')|2",
          "mission|other_field|exact|('w', 'b123456789012345678901234567890123456789012345678901234567890123')|1"}},
        {"a string that is not a declaration, under a name key",
         R"~(["extra"] = { ["points"] = { [1] = { ["name"] = "Alpha" }, [2] = { ["name"] = "Alpha" } } },)~",
         {},
         "Alpha",
         {"mission|other_field|exact|('extra', 'points', '*', 'name')|2"}},
        {"quoted forms count as exact, the rest as substring",
         R"~(["note"] = "\"Alpha\" and 'Alpha' and [[Alpha]] and Alpha",)~",
         {},
         "Alpha",
         {"mission|other_field|exact|('note',)|3", "mission|other_field|substring|('note',)|1"}},
        {"script levels: the largest count per strength, never the sum",
         R"~(["trig"] = { ["actions"] = { [1] = "'Alpha' \\65lpha" } },)~",
         {},
         "Alpha",
         {"mission|trigger_script|exact|('trig', 'actions', '*')|1",
          "mission|trigger_script|substring|('trig', 'actions', '*')|1"}},
        {"three levels of escapes are decoded",
         R"~(["trig"] = { ["actions"] = { [1] = "\\\\\\\\66ravo" } },)~",
         {},
         "Bravo",
         {"mission|trigger_script|exact|('trig', 'actions', '*')|1"}},
        {"a fourth level is not",
         R"~(["trig"] = { ["actions"] = { [1] = "\\\\\\\\\\\\\\\\66ravo" } },)~",
         {},
         "Bravo",
         {}},
        {"another letter case is not found",
         R"~(["trig"] = { ["actions"] = { [1] = "ALPHA" } },)~",
         {},
         "Alpha",
         {}},
        {"a name after an undecodable byte",
         R"~(["note"] = "x\255", ["other"] = "\200Alpha",)~",
         {},
         "Alpha",
         {"mission|other_field|substring|('other',)|1"}},
        {"script member, in a comment",
         "",
         {{"l10n/DEFAULT/init.LUA", "-- talks about Alpha\n"}},
         "Alpha",
         {"l10n/DEFAULT/init.LUA|script_member|substring|()|1"}},
        {"script member with escapes",
         "",
         {{"init.lua", "Group.getByName('\\66ravo')"}},
         "Bravo",
         {"init.lua|script_member|exact|()|1"}},
        {"text and binary members",
         "",
         {{"options", "options = { [\"Alpha\"] = 1 }"}, {"pic.bin", std::string("\xff\x00" "Alpha", 7)}},
         "Alpha",
         {"options|member_text|exact|()|1", "pic.bin|member_binary|substring|()|1"}},
        {"byte members are not decoded",
         "",
         {{"theatre", "\\66ravo"}},
         "Bravo",
         {}},
        {"a UTF-16 member is not found",
         "",
         {{"notes.txt", std::string("\xff\xfe" "A\0l\0p\0h\0a\0", 12)}},
         "Alpha",
         {}},
        {"dictionary entries by key class",
         R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_out_text_delay", ["text"] = "DictKey_ActionText_6" } } } },
            ["trig"] = { ["actions"] = { [1] = "a_do_script(getValueDictByKey(\"DictKey_ActionText_7\"));" } },)~",
         {{"l10n/DEFAULT/dictionary", R"~(dictionary = {
                ["DictKey_GroupName_1"] = "Alpha",
                ["DictKey_ActionText_5"] = "Alpha here",
                ["DictKey_ActionText_6"] = "Alpha here",
                ["DictKey_ActionText_7"] = "Alpha here",
                ["DictKey_descriptionText_1"] = "A briefing about Alpha",
                ["DictKey_sortie"] = "Alpha",
            })~"}},
         "Alpha",
         {"l10n/DEFAULT/dictionary|dictionary_action_text|substring|('<entry>',)|1",
          "l10n/DEFAULT/dictionary|dictionary_name_mirror|exact|('<entry>',)|1",
          "l10n/DEFAULT/dictionary|dictionary_script|substring|('<entry>',)|1",
          "l10n/DEFAULT/dictionary|dictionary_text|exact|('<entry>',)|1",
          "l10n/DEFAULT/dictionary|dictionary_text|substring|('<entry>',)|2"}},
        {"without trigrules every trig site names script keys",
         R"~(["trig"] = { ["actions"] = { [1] = "a_out_text_delay(getValueDictByKey(\"DictKey_ActionText_2\"), 10);" } },)~",
         {{"l10n/RU/dictionary", R"~(dictionary = { ["DictKey_ActionText_2"] = "to Alpha" })~"}},
         "Alpha",
         {"l10n/RU/dictionary|dictionary_script|substring|('<entry>',)|1"}},
        {"with trigrules a trig site without a script is a message site",
         R"~(["trigrules"] = {},
            ["trig"] = { ["actions"] = { [1] = "a_out_text_delay(getValueDictByKey(\"DictKey_ActionText_2\"), 10);" } },)~",
         {{"l10n/RU/dictionary", R"~(dictionary = { ["DictKey_ActionText_2"] = "to Alpha" })~"}},
         "Alpha",
         {"l10n/RU/dictionary|dictionary_text|substring|('<entry>',)|1"}},
        {"a script field names script keys; nested dictionary tables sort before their entry",
         R"~(["luaScript2"] = "DictKey_x1 DictKey_x2",)~",
         {{"dictionary", R"~(dictionary = { ["DictKey_x1"] = "\\66ravo", ["DictKey_n"] = { ["sub"] = "Bravo" }, ["DictKey_m"] = "Bravo" })~"}},
         "Bravo",
         {"dictionary|dictionary_script|exact|('<entry>',)|1",
          "dictionary|dictionary_text|exact|('<entry>', 'sub')|1",
          "dictionary|dictionary_text|exact|('<entry>',)|1"}},
        {"map resources",
         "",
         {{"l10n/DEFAULT/mapResource", R"~(mapResource = { ["ResKey_1"] = "Alpha.ogg", ["ResKey_2"] = "Alpha" })~"}},
         "Alpha",
         {"l10n/DEFAULT/mapResource|mapresource|exact|('<entry>',)|1",
          "l10n/DEFAULT/mapResource|mapresource|substring|('<entry>',)|1"}},
        {"an unparsable dictionary is searched as bytes, like a script",
         "",
         {{"l10n/DEFAULT/dictionary", "dictionary = { broken Alpha \\66ravo"}},
         "Bravo",
         {"l10n/DEFAULT/dictionary|unparsed_text|substring|()|1"}},
        {"a dictionary that is not text",
         "",
         {{"l10n/DEFAULT/mapResource", "\xff Alpha"}},
         "Alpha",
         {"l10n/DEFAULT/mapResource|unparsed_text|substring|()|1"}},
        {"nested archive entries by payload kind",
         "",
         {{"pack.zip", zip_of({{"dir/", ""},
                               {"dir/a.Lua", "x = 'Alpha'\n-- \\66ravo"},
                               {"readme.txt", "Alpha Alpha"},
                               {"blob.bin", std::string("\xfe" "Alpha", 6)}})}},
         "Alpha",
         {"pack.zip|nested_member|exact|('script_member',)|1",
          "pack.zip|nested_member|substring|('member_binary',)|1",
          "pack.zip|nested_member|substring|('member_text',)|2"}},
        {"nested script entries are decoded",
         "",
         {{"pack.zip", zip_of({{"a.lua", "x = '\\66ravo'"}}, 0)}},
         "Bravo",
         {"pack.zip|nested_member|exact|('script_member',)|1"}},
        {"the order of members, kinds and strengths",
         R"~(["trig"] = { ["a"] = { [1] = "Alpha" } }, ["trigrules"] = { [1] = { ["comment"] = "Alpha!" } }, ["note"] = "Alpha",)~",
         {{"options", "Alpha"}, {"a.lua", "'Alpha' Alpha"}},
         "Alpha",
         {"a.lua|script_member|exact|()|1", "a.lua|script_member|substring|()|1",
          "mission|other_field|exact|('note',)|1", "mission|trigger|substring|('trigrules', '*', 'comment')|1",
          "mission|trigger_script|exact|('trig', 'a', '*')|1", "options|member_text|exact|()|1"}},
    };
}

// Runs the whole table through a fresh editor and index per case. Each case checks the exact
// result, the agreement of the group and zone indexes, and that a repeated scan on the same index
// changes nothing.
TEST(NameRefs, KindsAndStrengths) {
    const std::vector<Case> cases = kind_cases();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The mission always holds the declarations of Alpha and Alpha-1, so a case that expects
        // no lines for them also proves that the declarations were left out.
        const editor::Editor ed = make_editor(mission_with(c.extra), c.members);
        const NameReferenceIndex index = build_reference_index(ed);
        const NameReferenceScan scan = index.scan(T(c.name));
        EXPECT_EQ(lines(scan), c.expected);
        // The table holds only archives that can be opened and read, so a member listed here would
        // mean that a readable one was given up.
        EXPECT_TRUE(scan.unscanned.empty());
        // The zone variant excludes the same declarations.
        EXPECT_EQ(build_zone_reference_index(ed).scan(T(c.name)), scan);
        // A second scan answers the same, from the cache of decoded levels.
        EXPECT_EQ(index.scan(T(c.name)), scan);
    }
}

// Many names scanned at once answer each as its own scan: names that hold
// one another, overlap or repeat, quoted forms that share a quote, escapes,
// members and nested entries.
TEST(NameRefs, ManyNamesAnswerAsOneNameEach) {
    // Chosen so that matches nest and collide: Alph, lpha and pha lie inside Alpha, the quoted
    // names equal the quoted forms of Alpha, and a, aa and a"a overlap themselves. Alpha appears
    // twice and the empty name once, so each asked position must get its own answer rather than
    // one per distinct name.
    const std::vector<Text> names = {
        U"Alpha", U"Bravo", U"Alpha-1", U"Alph", U"lpha", U"pha", U"\"Alpha\"", U"'Alpha'", U"a", U"aa", U"a\"a",
        U"\"a\"", U"[a]", U"DictKey_ActionText_6", U"", U"Alpha", U"Ivan's flight", U"to Alpha", U"Alpha here",
        Text(1, text::ESCAPED_BYTE_BASE + 0xC8) + U"Alpha", U"\u2603", U"quorvane-no-such-name"};
    // Copied without const because one more case is appended below.
    std::vector<Case> cases = kind_cases();
    // The expected list is left empty because this test never reads it; it only compares scan_all
    // with scan. In the first text, "a"a", the middle quote closes one quoted form and opens the
    // next. The trig text decodes with \97 as a and \34 as a quote, so aa\97a\34a\34 turns into
    // aaaa"a" and matches appear that the undecoded text lacks.
    cases.push_back({"overlapping forms",
                     R"~(["o"] = { [1] = "\"a\"a\"", [2] = "aaa", [3] = "[[[a]]] [[a]][[a]]", [4] = "'a'a'a'", [5] = "a",
                         [6] = "\u{2603}Alpha\u{2603}" },
                         ["trig"] = { ["actions"] = { [1] = "aa\\97a\\34a\\34 \"a\"" } },)~",
                     {{"x.lua", "a\"a\"a 'a' \\97\\97"}, {"y.txt", "aaaa \"a\"\"a\""}},
                     "a",
                     {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const editor::Editor ed = make_editor(mission_with(c.extra), c.members);
        const NameReferenceIndex index = build_reference_index(ed);
        // The case's own name is added last, so every scan_all call holds at least one name the
        // case was written for, next to the shared ones.
        std::vector<Text> asked = names;
        asked.push_back(T(c.name));
        const std::vector<NameReferenceScan> all = index.scan_all(asked);
        // Must stop the test on a mismatch, because the loop below indexes the results by the
        // position of the asked name.
        ASSERT_EQ(all.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            SCOPED_TRACE(text::to_utf8(asked[i]));
            // The single-name scan serves as the reference here. Its own correctness for the
            // table's names is checked by KindsAndStrengths, so a failure in this loop alone
            // points at the search for many names.
            EXPECT_EQ(all[i], index.scan(asked[i]));
        }
    }
    // No names in, no scans out: the result holds one scan per asked name, so an empty request
    // gives an empty list.
    EXPECT_TRUE(build_reference_index(make_editor(mission_with(""))).scan_all({}).empty());
}

// More names than one automaton takes are searched in several passes, with
// the same answers.
TEST(NameRefs, ManyLongNamesAreSearchedInPasses) {
    // The mission and the script hold Alpha and Bravo quoted, bare and escaped, so both names have
    // references of several kinds and strengths to lose if a pass were dropped or its results were
    // put at the wrong position.
    const editor::Editor ed = make_editor(
        mission_with(R"~(["note"] = "'Alpha' Bravo", ["trig"] = { ["actions"] = { [1] = "\\66ravo Alpha" } },)~"),
        {{"a.lua", "Alpha 'Bravo'"}});
    const NameReferenceIndex index = build_reference_index(ed);
    std::vector<Text> names;
    // A fixed seed gives the same names in every run, so a failure can be reproduced.
    std::uint32_t seed = 7;
    // 1500 names of 100 characters make 150,000 characters of patterns, which is what forces the
    // split into passes. Shrinking either number could let everything fit in one pass and leave
    // the split untested.
    for (int n = 0; n < 1500; ++n) {
        Text name;
        for (int i = 0; i < 100; ++i) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every
            // platform.
            seed = seed * 1103515245u + 12345u;
            // The remainder is 0 to 93, which keeps each character in printable ASCII from '!' to
            // '~'. The first step from seed 7 leaves 52332 in the upper bits; 52332 % 94 is 68,
            // and '!' plus 68 is 'e'.
            name.push_back(static_cast<char32_t>(U'!' + (seed >> 16) % 94));
        }
        names.push_back(name);
        // True at n = 499, 999 and 1499, so the two names that do occur stand near the start,
        // middle and end of the list and are repeated across it. The list ends up with 1506 names.
        if (n % 500 == 499) {
            names.emplace_back(U"Alpha");
            names.emplace_back(U"Bravo");
        }
    }
    const std::vector<NameReferenceScan> all = index.scan_all(names);
    ASSERT_EQ(all.size(), names.size());
    // The index is printed on failure, as most of the names are 100 random characters.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all[i], index.scan(names[i])) << i;
    // The last name is Bravo. Without this check the comparison above would also hold if both ways
    // of scanning found nothing.
    EXPECT_FALSE(all.back().references.empty());
}

TEST(NameRefs, UndecodableBytesAreMatchedAsTheyAreCarried) {
    // "\200" is not UTF-8: the Lua layer carries it as an escaped byte, and
    // the scan encodes it (and the name) in its three-byte form, so the 0xFF
    // of "x\255" cannot be taken for the separator of the joined texts.
    const editor::Editor ed = make_editor(mission_with(R"~(["note"] = "x\255", ["other"] = "\200Alpha",)~"));
    const NameReferenceIndex index = build_reference_index(ed);
    // Lua's \200 is a decimal escape, and 200 is 0xC8. The text consists of just that byte and
    // Alpha, so the name equals the whole value and counts as exact.
    EXPECT_EQ(lines(index.scan(Text(1, text::ESCAPED_BYTE_BASE + 0xC8) + U"Alpha")),
              std::vector<std::string>{"mission|other_field|exact|('other',)|1"});
    // \255 is 0xFF. In "x\255" the byte follows an x, so it is a substring, and the other text,
    // which holds only \200, must not match.
    EXPECT_EQ(lines(index.scan(Text(1, text::ESCAPED_BYTE_BASE + 0xFF))),
              std::vector<std::string>{"mission|other_field|substring|('note',)|1"});
    EXPECT_TRUE(index.scan(U"\xC8Alpha").references.empty());
}

TEST(NameRefs, EmptyNameHasNoReferencesButKeepsUnscanned) {
    // The four signature bytes PK\3\4 followed by garbage make a member that looks like an archive
    // but cannot be opened. The explicit length 11 covers the four signature bytes and the seven
    // letters.
    const editor::Editor ed =
        make_editor(mission_with(R"~(["note"] = "",)~"), {{"bad.zip", std::string("PK\x03\x04garbage", 11)}});
    const NameReferenceScan scan = build_reference_index(ed).scan(U"");
    EXPECT_TRUE(scan.references.empty());
    // Unscanned members belong to the archive and not to the name asked for, so they are reported
    // even when there is nothing to search for.
    EXPECT_EQ(names(scan.unscanned), std::vector<std::string>{"bad.zip"});
    // With no references at all the scan is still blocked, since an unsearched member could hold
    // the name.
    EXPECT_TRUE(scan.blocked());
}

TEST(NameRefs, EditedDictionaryIsScannedInItsCurrentState) {
    // Not const, because the dictionary is edited below. It starts empty, and the only Alpha in
    // the mission are declarations, so the first scan finds nothing.
    editor::Editor ed = make_editor(mission_with(""), {{"l10n/DEFAULT/dictionary", "dictionary = {}"}});
    EXPECT_TRUE(build_reference_index(ed).scan(U"Alpha").references.empty());
    // Asserted rather than expected: if the edit failed, the scan after it would say nothing about
    // edited members.
    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/dictionary", U"dictionary = { [\"DictKey_x\"] = \"Alpha\" }"}},
                                  "Edit"));
    // A new index is built after the edit, and it must see the committed dictionary and not the
    // one the editor was opened with.
    EXPECT_EQ(lines(build_reference_index(ed).scan(U"Alpha")),
              std::vector<std::string>{"l10n/DEFAULT/dictionary|dictionary_text|exact|('<entry>',)|1"});
}

// ---------------------------------------------------------------------------
// Nested archives that cannot be searched

// Stored archives whose payloads hold a byte that is never UTF-8, so that
// they and their entries are binary members.
std::string inner_zip() { return zip_of({{"x.txt", "\xff" "Alpha"}}, 0); }

// Covers the ways an archive can fail in part or as a whole. In each case the archive's raw bytes
// are still searched, the entries that can be read still give nested references, and the member is
// listed once as unscanned.
TEST(NameRefs, UnscannedMembers) {
    forge::Archive encrypted = forge::simple({{"a.txt", "Alpha\xff"}, {"b.txt", "'Alpha'"}}, 0);
    // Only the first entry is marked encrypted, so the result shows whether reading goes on to the
    // second. Its 'Alpha' gives the one nested exact record.
    encrypted.entries[0].flags = zip::FLAG_ENCRYPTED;
    forge::Archive damaged = forge::simple({{"a.txt", "Alpha\xff"}}, 0);
    // The checksum no longer matches the payload, so the entry is rejected. Its Alpha then appears
    // only through the raw bytes of the stored archive, never as a nested member.
    damaged.entries[0].crc = 1;
    // Entries whose central records the codec refuses (a version it does not
    // know; a name flagged UTF-8 that is not): only those entries are lost.
    forge::Archive refused = forge::simple({{"a.txt", "Alpha\xff"}, {"b.txt", "'Alpha'"}, {"c.txt", "\"Alpha\""}}, 0);
    // The entries fail in two different ways, the first by its version and the second by its name.
    // Only c.txt gives a nested record, while the raw bytes show all three payloads: two quoted
    // ones as exact and Alpha\xff as substring.
    refused.entries[0].extract_version = 64;
    refused.entries[1].name = "b\xff.txt";
    refused.entries[1].flags = zip::FLAG_UTF8;
    // The payloads hold no Alpha, so the case has no references at all and is blocked only by the
    // unscanned member. Both entries fail, yet the member must be listed once.
    forge::Archive double_bad = forge::simple({{"a.txt", "x"}, {"b.txt", "y"}}, 0);
    double_bad.entries[0].crc = 1;
    double_bad.entries[1].crc = 1;

    struct Nested {
        const char* label;
        Members members;
        std::vector<std::string> unscanned;
        std::vector<std::string> expected;
    };
    // In the archive inside an archive everything is stored, so both inner payloads are visible in
    // the outer bytes, giving member_binary 2. Each inner archive is also searched as an entry
    // without being opened, and the two hits share one nested record with count 2.
    const std::vector<Nested> cases = {
        {"not an archive at all", {{"fake.zip", std::string("PK\x03\x04 Alpha", 10)}}, {"fake.zip"},
         {"fake.zip|member_text|substring|()|1"}},
        {"an archive inside an archive: searched, not opened, counted once",
         {{"outer.zip", zip_of({{"in1.zip", inner_zip()}, {"in2.zip", inner_zip()}}, 0)}},
         {"outer.zip"},
         {"outer.zip|member_binary|substring|()|2", "outer.zip|nested_member|substring|('member_binary',)|2"}},
        {"an encrypted entry; the next entry is still read",
         {{"enc.zip", forge::build(encrypted)}},
         {"enc.zip"},
         {"enc.zip|member_binary|exact|()|1", "enc.zip|member_binary|substring|()|1",
          "enc.zip|nested_member|exact|('member_text',)|1"}},
        {"entries the codec refuses; the other entries are still read",
         {{"refused.zip", forge::build(refused)}},
         {"refused.zip"},
         {"refused.zip|member_binary|exact|()|2", "refused.zip|member_binary|substring|()|1",
          "refused.zip|nested_member|exact|('member_text',)|1"}},
        {"a damaged entry", {{"crc.zip", forge::build(damaged)}}, {"crc.zip"},
         {"crc.zip|member_binary|substring|()|1"}},
        {"several failures list the member once", {{"two.zip", forge::build(double_bad)}}, {"two.zip"}, {}},
    };
    for (const Nested& c : cases) {
        SCOPED_TRACE(c.label);
        const editor::Editor ed = make_editor(mission_with(""), c.members);
        const NameReferenceScan scan = build_reference_index(ed).scan(U"Alpha");
        EXPECT_EQ(names(scan.unscanned), c.unscanned);
        EXPECT_EQ(lines(scan), c.expected);
        // An unscanned member alone is enough to block, whatever the references are.
        EXPECT_TRUE(scan.blocked());
    }
}

TEST(NameRefs, NestedByteBudgetIsSharedAndStaysSpent) {
    // The declared sizes are taken from the budget before anything is read:
    // a lying size that would exceed it spends it, and every later nested
    // entry of every later member fails too.
    forge::Archive lying = forge::simple({{"a.txt", "Alpha"}}, 0);
    // One byte over the whole budget, so the entry fails no matter how little a.zip used before
    // it. The real payload is still five bytes.
    lying.entries[0].file_size = static_cast<std::uint32_t>(NESTED_BYTE_BUDGET + 1);
    // The order carries the test: a.zip comes before the budget is spent and is read, b.zip spends
    // it, and c.zip then fails although it is tiny and sound. d.zip holds only a directory entry,
    // which has no payload to read, so it is not listed as unscanned even with nothing left.
    const Members members = {
        {"a.zip", zip_of({{"first.txt", "Alpha"}}, 0)},
        {"b.zip", forge::build(lying)},
        {"c.zip", zip_of({{"later.txt", "Alpha"}}, 0)},
        {"d.zip", zip_of({{"dir/", ""}}, 0)},
    };
    const editor::Editor ed = make_editor(mission_with(""), members);
    const NameReferenceScan scan = build_reference_index(ed).scan(U"Alpha");
    EXPECT_EQ(names(scan.unscanned), (std::vector<std::string>{"b.zip", "c.zip"}));
    std::vector<std::string> nested;
    for (const std::string& line : lines(scan)) {
        // The archives are stored, so Alpha is also found in their raw bytes. Only the nested
        // records tell which entries were read, so the rest is filtered out.
        if (line.find("nested_member") != std::string::npos) nested.push_back(line);
    }
    EXPECT_EQ(nested, std::vector<std::string>{"a.zip|nested_member|exact|('member_text',)|1"});
}

// ---------------------------------------------------------------------------
// The blocking rule and the refusal message

TEST(NameRefs, KindAndStrengthTexts) {
    // Lists every kind with its text. A new kind has to be added here and in the table of
    // BlockingRule, otherwise its text and its rule go unchecked.
    const std::vector<std::pair<K, std::string_view>> kinds = {
        {K::trigger_script, "trigger_script"},   {K::trigger, "trigger"},
        {K::task_script, "task_script"},         {K::script_field, "script_field"},
        {K::other_field, "other_field"},         {K::dictionary_script, "dictionary_script"},
        {K::dictionary_action_text, "dictionary_action_text"},
        {K::dictionary_name_mirror, "dictionary_name_mirror"},
        {K::dictionary_text, "dictionary_text"}, {K::mapresource, "mapresource"},
        {K::script_member, "script_member"},     {K::member_text, "member_text"},
        {K::member_binary, "member_binary"},     {K::unparsed_text, "unparsed_text"},
        {K::nested_member, "nested_member"},
    };
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(to_text(kind), text);
        // The text must lead back to the same kind. The loop over pairs after it keeps the enum
        // order alphabetical by text, the order in which kinds appear in scans and in the refusal
        // message.
        EXPECT_EQ(reference_kind_from_text(text), kind) << text;
        // Kinds compare as their texts do.
        for (const auto& [other, other_text] : kinds) EXPECT_EQ(kind < other, text < other_text) << text;
    }
    // The lookup is strict: letter case and a trailing space both count. "unknown" is refused as
    // well, although to_text prints it for values outside the enum, so that text does not survive
    // a round trip.
    for (std::string_view unknown : {"", "Trigger", "trigger_script ", "future_kind", "unknown"}) {
        EXPECT_EQ(reference_kind_from_text(unknown), std::nullopt) << unknown;
    }
    EXPECT_EQ(to_text(static_cast<K>(0xFF)), "unknown");
    EXPECT_EQ(to_text(S::exact), "exact");
    EXPECT_EQ(to_text(S::substring), "substring");
}

TEST(NameRefs, BlockingRule) {
    struct Rule {
        K kind;
        bool exact_blocks;
        bool substring_blocks;
    };
    // Exact hits block for each kind except dictionary_name_mirror, which never blocks. Substring
    // hits are let through only for trigger, other_field, dictionary_text and mapresource, and for
    // the name mirror.
    const std::vector<Rule> rules = {
        {K::trigger_script, true, true},          {K::trigger, true, false},
        {K::task_script, true, true},             {K::script_field, true, true},
        {K::other_field, true, false},            {K::dictionary_script, true, true},
        {K::dictionary_action_text, true, true},  {K::dictionary_name_mirror, false, false},
        {K::dictionary_text, true, false},        {K::mapresource, true, false},
        {K::script_member, true, true},           {K::member_text, true, true},
        {K::member_binary, true, true},           {K::unparsed_text, true, true},
        {K::nested_member, true, true},
    };
    for (const Rule& rule : rules) {
        SCOPED_TRACE(std::string(to_text(rule.kind)));
        // Member, path and count are fixed filler, so the result can depend only on kind and
        // strength.
        EXPECT_EQ(is_blocking({U"m", {}, rule.kind, S::exact, 1}), rule.exact_blocks);
        EXPECT_EQ(is_blocking({U"m", {}, rule.kind, S::substring, 1}),
                  rule.substring_blocks);
    }
}

// Builds a record by hand, so the views and messages can be tested without a mission. Passing
// another path makes a separate record of the same kind and strength.
NameReference ref(K kind, S strength, std::uint64_t count, std::vector<std::string> path = {"p"}) {
    return {U"mission", std::move(path), kind, strength, count};
}

TEST(NameRefs, ScanViewsAndBreakdown) {
    NameReferenceScan scan;
    // Two trigger_script records differ only in their path, which makes visible that the views
    // keep records apart while the breakdown adds them up.
    scan.references = {ref(K::dictionary_name_mirror, S::exact, 4), ref(K::other_field, S::exact, 2),
                       ref(K::other_field, S::substring, 3), ref(K::trigger_script, S::substring, 1),
                       ref(K::trigger_script, S::substring, 5, {"q"})};
    // Blocking are the exact other_field and both trigger_script records. The name mirror and the
    // other_field substring are informational, so the two views split the five records 3 to 2.
    EXPECT_EQ(scan.blocking().size(), 3u);
    EXPECT_EQ(scan.informational().size(), 2u);
    EXPECT_TRUE(scan.blocked());
    // By default only blocking records are counted, and counts are summed over paths:
    // trigger_script has 1 + 5 = 6. The other_field substring count of 3 is left out.
    EXPECT_EQ(scan.breakdown(), (Breakdown{{K::other_field, {{S::exact, 2}}}, {K::trigger_script, {{S::substring, 6}}}}));
    // With false the informational records are counted too, so the name mirror appears with 4 and
    // other_field gains its 3 substring hits.
    EXPECT_EQ(scan.breakdown(false), (Breakdown{{K::dictionary_name_mirror, {{S::exact, 4}}},
                                                {K::other_field, {{S::exact, 2}, {S::substring, 3}}},
                                                {K::trigger_script, {{S::substring, 6}}}}));
    NameReferenceScan informational_only;
    informational_only.references = {ref(K::dictionary_text, S::substring, 1)};
    EXPECT_FALSE(informational_only.blocked());
}

TEST(NameRefs, PrintedPaths) {
    EXPECT_EQ(printed_path({}), "()");
    // A single element keeps a trailing comma, as in a Python tuple. The comparisons below depend
    // on it.
    EXPECT_EQ(printed_path({"a"}), "('a',)");
    EXPECT_EQ(printed_path({"a", "b"}), "('a', 'b')");
    // The order that results follow: a longer path before its one-element
    // prefix, the empty path last.
    EXPECT_LT(printed_path({"a", "b"}), printed_path({"a"}));
    // The order follows from the printed bytes. After "('a'," a longer path goes on with a space
    // and the short one with a closing bracket, and the space sorts first. Against "()" the second
    // character decides, and a quote sorts before a closing bracket.
    EXPECT_LT(printed_path({"a"}), printed_path({}));
}

TEST(NameRefs, RefusalMessage) {
    // The end shared by all messages. The count of plain-text occurrences follows it only when
    // there are informational hits, so it is not part of this string.
    const std::string tail =
        ". Scripts and other members are never rewritten automatically; pass acknowledge_references=True to rename "
        "while leaving those references unchanged.";
    // Yields 2 exact and 1 substring in trigger_script as blocking hits, and 3 dictionary_text
    // substrings that are mentioned only in the closing sentence.
    NameReferenceScan example;
    example.references = {ref(K::trigger_script, S::exact, 2), ref(K::trigger_script, S::substring, 1),
                          ref(K::dictionary_text, S::substring, 3)};
    // other_field is placed before member_text on purpose: the message lists member_text first, so
    // it must group by kind order and not by record order. The mapresource substring does not
    // block and counts as 1 plain-text occurrence.
    NameReferenceScan new_scan;
    new_scan.references = {ref(K::other_field, S::exact, 1), ref(K::member_text, S::substring, 2), ref(K::mapresource, S::substring, 1)};
    NameReferenceScan unscanned;
    unscanned.unscanned = {U"a.zip", U"b.zip"};
    NameReferenceScan other_unscanned;
    other_unscanned.unscanned = {U"c.zip"};

    struct Message {
        // Keyed by "old" for the current name and "new" for the new one. The map itself sorts
        // "new" first, yet the message names the current name first, so the wording cannot simply
        // follow the map.
        std::map<std::string, NameReferenceScan> scans;
        std::string expected;
    };
    // Plain-text occurrences are added over both scans, 3 + 1 = 4. Unscanned members are not: two
    // for the old name and one for the new one give 2, not 3. With no references and no unscanned
    // members, or no scans at all, a general sentence is used.
    const std::vector<Message> messages = {
        {{{"old", example}, {"new", {}}},
         "Rename refused: the current name occurs outside its declaration (trigger_script: 2 exact, 1 substring)" +
             tail + " 3 plain-text occurrence(s) do not block the rename."},
        {{{"old", {}}, {"new", new_scan}},
         "Rename refused: the new name already occurs outside declarations (member_text: 2 substring; "
         "other_field: 1 exact)" +
             tail + " 1 plain-text occurrence(s) do not block the rename."},
        {{{"old", example}, {"new", new_scan}},
         "Rename refused: the current name occurs outside its declaration (trigger_script: 2 exact, 1 substring); "
         "the new name already occurs outside declarations (member_text: 2 substring; other_field: 1 exact)" +
             tail + " 4 plain-text occurrence(s) do not block the rename."},
        {{{"old", unscanned}, {"new", other_unscanned}}, "Rename refused: 2 archive member(s) could not be scanned" + tail},
        {{{"old", {}}, {"new", other_unscanned}}, "Rename refused: 1 archive member(s) could not be scanned" + tail},
        {{{"old", {}}, {"new", {}}}, "Rename refused: references were found" + tail},
        {{}, "Rename refused: references were found" + tail},
    };
    for (const Message& m : messages) EXPECT_EQ(describe_reference_scans(m.scans), m.expected);
}

// ---------------------------------------------------------------------------
// The word test and the unescaping

TEST(NameRefs, ScriptWord) {
    // The word has to stand alone by case or by a neighbour that is not an ASCII letter. A capital
    // S starts a word after lower or upper case letters, as in luaScript2 and HTMLScript, while
    // myscript runs on from the word before it. A lower case letter after it, as in scripts or
    // SCRIPTfile, makes it part of a longer word; a digit, a capital or é does not.
    const std::vector<std::pair<const char32_t*, bool>> cases = {
        {U"initScriptFile", true}, {U"do_script", true},   {U"SCRIPT", true},       {U"HTMLScript", true},
        {U"luaScript2", true},     {U"script", true},      {U"Script", true},       {U"x.script", true},
        {U"description", false},   {U"scripts", false},    {U"myscript", false},    {U"SCRIPTfile", false},
        {U"", false},              {U"scr ipt", false},    {U"ScriptS", true},     {U"scriptéx", true},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(_has_script_word(key), expected) << U8(key);
    }
}

TEST(NameRefs, LuaUnescape) {
    // A decimal escape takes at most three digits, so \0661 is \066, which is B, followed by 1,
    // and \1234 is { followed by 4. A value above 255 cannot be a byte, so \256 stays as written.
    // A backslash before CR LF or LF CR swallows both as one newline, but LF LF leaves two. An
    // unknown escape such as \q drops the backslash, and a lone one at the end stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\\66lue", "Blue"},
        {"\\0661", std::string("B1")},
        {"\\256", "\\256"},
        {"\\1234", "{4"},
        {"\\9x", "\tx"},
        {"a\\\r\nb", "a\nb"},
        {"a\\\n\rb", "a\nb"},
        {"a\\\n\nb", "a\n\nb"},
        {"a\\\rb", "a\nb"},
        {"\\a\\b\\f\\n\\r\\t\\v", "\x07\x08\x0C\x0A\x0D\x09\x0B"},
        {"\\\\ \\\" \\' \\q", "\\ \" ' q"},
        {"end\\", "end\\"},
        {"\\0", std::string(1, '\0')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(detail::lua_unescape(in), out) << in;
}

TEST(NameRefs, DecodedLevelsAreCached) {
    const editor::Editor ed =
        make_editor(mission_with(R"~(["trig"] = { ["actions"] = { [1] = "\\66ravo", [2] = "plain" } },)~"));
    const NameReferenceIndex index = build_reference_index(ed);
    // Building the index decodes nothing; levels are made by the first scan that needs them.
    EXPECT_EQ(index.cached_level_bytes(), 0u);
    const NameReferenceScan first = index.scan(U"Bravo");
    // Only \66ravo leaves a decoded level, the five bytes of Bravo. The text "plain" has no
    // backslash, so decoding would not change it and nothing is kept for it.
    EXPECT_EQ(index.cached_level_bytes(), 5u);
    EXPECT_EQ(index.scan(U"Bravo"), first);
    // Still 5 after the second scan, so the level was reused and not stored again.
    EXPECT_EQ(index.cached_level_bytes(), 5u);
}

}  // namespace

}  // namespace name_refs_test
