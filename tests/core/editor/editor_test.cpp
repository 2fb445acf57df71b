// The group read model, the commits and the undo history of the editor,
// on small archives built in memory.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator's count (their runtime defines it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// Its own namespace: the folder's tests compile as one unit.
namespace editor_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;

using quorvane_test::T;
// Text and TextView arguments convert to CompactText at the call, so one helper serves every text
// type used here. The result is a std::string of UTF-8 bytes, which gtest can compare with plain
// literals and print when a check fails.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

using quorvane_test::make_archive;

using quorvane_test::refusal;

// Returns the parser's own message for `text`, so an expected refusal such as "mission: " plus the
// parse error is built from what the parser says and need not be kept in step by hand.
std::string parse_error(std::string_view text, std::string_view root) {
    try {
        lua::parse_document(T(text), root);
    } catch (const lua::LuaError& e) {
        return e.what();
    }
    // A text that parses gives this marker and not an empty string, so an expectation built on a
    // wrong sample fails visibly.
    return "<parsed>";
}

// Everything a refusal must leave as it was.
struct Observed {
    Text text;
    // Compared by address and not by content: a refusal that left the text alone but installed a
    // freshly parsed document would still count as a change. The pointer owns nothing and is not
    // followed.
    const lua::LuaDocument* document;
    std::vector<Text> edited;
    std::vector<std::string> history;
    std::string redo;
    std::uint64_t bytes;
    std::uint64_t dropped;
    bool dirty;
    // The defaulted comparison covers each field, so a field added here joins the check by itself.
    // It must also be filled in by `observe`.
    bool operator==(const Observed&) const = default;
};

// The result is initialised by position, so the values must stay in the order in which Observed
// declares its fields. The text is copied out of the editor, which lets the snapshot outlive later
// commits.
Observed observe(const Editor& ed) {
    return {ed.text().to_text(),ed.document().get(),          ed.edited_members(), ed.history(),
            ed.redo_label(),  ed.history_bytes(),          ed.dropped_history_count(), ed.dirty()};
}

// ---------------------------------------------------------------------------
// Group read model

const char* const GROUPS_MISSION = R"(mission = {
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
                                ["frequency"] = 251,
                                ["modulation"] = 0,
                                ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Alpha-1" } },
                            },
                            [2] = "not a group",
                            [3] = {
                                ["groupId"] = 7.0,
                                ["name"] = "",
                                ["frequency"] = 124.5,
                                ["modulation"] = 2,
                                ["units"] = { { unitId = 2, name = "U2" }, { unitId = 3 } },
                            },
                        },
                    },
                    ["ship"] = { ["group"] = { [1] = { ["groupId"] = 7, ["name"] = "Boat" } } },
                },
                [2] = 5,
                [3] = { ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 0, ["name"] = 12 } } } },
            },
        },
        ["red"] = {
            ["country"] = {
                [4] = {
                    ["name"] = false,
                    ["id"] = 0,
                    ["helicopter"] = { ["group"] = { [1] = { groupId = -3, name = true, frequency = "x", modulation = 1 } } },
                },
            },
        },
        ["neutrals"] = { ["nocountry"] = {} },
    },
})";

// Builds the seven keys from the mission root to one group: coalition, side, country, country key,
// category, group, group key. The first four of them address the country table, which the clone
// verdict test relies on. Both numeric keys are LuaKey, so a caller can pass 1, 1.0 or 1.5 and see
// how each one resolves.
Selector path(std::string_view side, lua::LuaKey country, std::string_view category, lua::LuaKey group) {
    return {lua::LuaKey(U"coalition"), lua::LuaKey(T(side)),      lua::LuaKey(U"country"), std::move(country),
            lua::LuaKey(T(category)), lua::LuaKey(U"group"), std::move(group)};
}

TEST(EditorGroups, ScanReadsEveryGroupInScanOrder) {
    Editor ed(make_archive(GROUPS_MISSION));
    const auto& g = ed.groups();
    // Two planes, a ship, a vehicle and a helicopter. The string in plane slot 2, the number that
    // stands for country 2 and the side without a country table add no entry and stop nothing, and
    // the plane after the gap keeps its own key 3.
    ASSERT_EQ(g.size(), 5u);

    // An empty `radio` means that the group's radio can be edited; otherwise it is the reason
    // given for refusing. The loop below derives the expected `radio_editable()` from it.
    struct Expect {
        Selector selector;
        std::string coalition, country, category;
        std::optional<std::int64_t> id;
        std::string name;
        std::int64_t units;
        std::optional<double> frequency;
        std::optional<long> modulation;
        std::string radio;
    };
    const std::string need = "Existing numeric frequency and AM/FM modulation fields are required";
    // The odd values show how fields are read. ID 7.0 counts as 7, while 0 and -3 give no ID. An
    // empty name becomes "(unnamed)", the number 12 becomes "12" and true becomes "True". A
    // country whose name is absent or false is shown by its key, "3" or "4". Modulation 2 is kept
    // as read but blocks radio editing, and so does the helicopter's text frequency although its
    // modulation 1 is valid.
    const std::vector<Expect> expect = {
        {path("blue", 1, "plane", 1), "blue", "USA", "plane", 1, "Alpha", 1, 251.0, 0, ""},
        {path("blue", 1, "plane", 3), "blue", "USA", "plane", 7, "(unnamed)", 2, 124.5, 2, need},
        {path("blue", 1, "ship", 1), "blue", "USA", "ship", 7, "Boat", 0, std::nullopt, std::nullopt,
         "Radio editing supports aircraft groups only"},
        {path("blue", 3, "vehicle", 1), "blue", "3", "vehicle", std::nullopt, "12", 0, std::nullopt, std::nullopt,
         "Radio editing supports aircraft groups only"},
        {path("red", 4, "helicopter", 1), "red", "4", "helicopter", std::nullopt, "True", 0, std::nullopt, 1, need},
    };
    for (std::size_t i = 0; i < expect.size(); ++i) {
        SCOPED_TRACE(i);
        const Expect& e = expect[i];
        EXPECT_EQ(g[i].selector, e.selector);
        EXPECT_EQ(g[i].key(), e.selector);
        EXPECT_EQ(g[i].coalition, e.coalition);
        EXPECT_EQ(U8(g[i].country), e.country);
        EXPECT_EQ(g[i].category, e.category);
        EXPECT_EQ(g[i].group_id, e.id);
        EXPECT_EQ(U8(g[i].name), e.name);
        EXPECT_EQ(g[i].unit_count, e.units);
        EXPECT_EQ(g[i].frequency, e.frequency);
        // Presence is asserted before the values are compared, so a missing modulation ends the
        // test here and an empty optional is never dereferenced below.
        ASSERT_EQ(g[i].modulation.has_value(), e.modulation.has_value());
        if (e.modulation) {
            EXPECT_EQ(*g[i].modulation, *e.modulation);
        }
        EXPECT_EQ(g[i].radio_reason, e.radio);
        EXPECT_EQ(g[i].radio_editable(), e.radio.empty());
        // Compared by address: the record points at the very node in the editor's document that
        // its selector leads to, not at a copy of it.
        EXPECT_EQ(g[i].node.get(), ed.document()->lookup(e.selector));
    }
}

// An ID must be a number with a whole value from 1 to 2147483647. So 7.0 is accepted, 2147483648
// is one too high, and the string "7" is not converted. A group with an unusable ID is still
// listed, just without an ID.
TEST(EditorGroups, GroupIdReading) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"7", 7},          {"7.0", 7},           {"2147483647", 2147483647}, {"0", std::nullopt},
        {"-3", std::nullopt}, {"2147483648", std::nullopt}, {"7.5", std::nullopt}, {"\"7\"", std::nullopt},
        {"1e300", std::nullopt}, {"{}", std::nullopt},
    };
    for (const auto& [literal, expected] : cases) {
        SCOPED_TRACE(literal);
        // The literal is pasted in as Lua source, so the parser decides whether it is an integer,
        // a float, a string or a table. The tables around it have no explicit keys, which gives
        // the one country and the one group the key 1.
        Editor ed(make_archive("mission = { coalition = { red = { country = { { ship = { group = { { groupId = " +
                               literal + " } } } } } } } }"));
        ASSERT_EQ(ed.groups().size(), 1u);
        EXPECT_EQ(ed.groups()[0].group_id, expected);
    }
}

TEST(EditorGroups, MissionsWithoutGroups) {
    for (const char* mission : {"mission = {}", "mission = { coalition = 5 }",
                                "mission = { coalition = { blue = { }, red = { country = 3 } } }"}) {
        SCOPED_TRACE(mission);
        Editor ed(make_archive(mission));
        EXPECT_TRUE(ed.groups().empty());
        // The message depends on how the group was named. A path that leads nowhere is reported as
        // a selection that is gone, while an ID that matches nothing is reported as missing or
        // ambiguous.
        EXPECT_EQ(refusal([&] { ed.select_groups(std::vector<GroupRef>{path("blue", 1, "plane", 1)}); }),
                  "Selection no longer exists; select a group again");
        EXPECT_EQ(refusal([&] { ed.select_groups(std::vector<GroupRef>{std::int64_t{1}}); }),
                  "Group ID is missing or ambiguous; select by path");
    }
}

// C++ converts bool to integer types implicitly, so without an explicit exclusion `true` could
// pass as group ID 1. The second assertion makes sure that the exclusion does not also shut out
// plain int.
static_assert(!std::is_constructible_v<GroupRef, bool>, "a boolean is no group ID");
static_assert(std::is_constructible_v<GroupRef, int>);

TEST(EditorGroups, SelectResolvesAndRefuses) {
    Editor ed(make_archive(GROUPS_MISSION));
    const GroupInfo alpha = ed.groups()[0];

    // By ID, by path and by record: the same group is listed once, at its
    // first position.
    auto picked = ed.select_groups(std::vector<GroupRef>{path("blue", 1, "ship", 1), std::int64_t{1},
                                                   path("blue", 1.0, "plane", 1.0), alpha, path("blue", 1, "ship", 1)});
    // Five references name two groups. The ship comes first because it was asked for first, and
    // its repeat at the end adds nothing. ID 1, the path with 1.0 keys and the record all lead to
    // Alpha, since 1.0 and 1 are the same Lua key.
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(U8(picked[0].name), "Boat");
    EXPECT_EQ(U8(picked[1].name), "Alpha");

    // Two groups share ID 7: selectable only by path.
    EXPECT_EQ(refusal([&] { ed.select_groups(std::vector<GroupRef>{std::int64_t{7}}); }),
              "Group ID is missing or ambiguous; select by path");
    // The shared ID that makes a request by ID ambiguous does not matter to a path, which leads to
    // exactly one node.
    EXPECT_EQ(ed.select_groups(std::vector<GroupRef>{path("blue", 1, "plane", 3)}).at(0).group_id, 7);

    // One bad reference refuses the whole request, even beside a good one such as ID 1. The
    // largest 64-bit unsigned value must be refused as an unknown ID and not wrap round to a
    // negative one. The paths fail in different ways: a slot that holds a string, a country that
    // is a number, a selector that stops at the side, and the fractional key 1.5.
    const std::vector<std::pair<std::vector<GroupRef>, std::string>> refused = {
        {{}, "Select at least one group"},
        {{std::int64_t{999}}, "Group ID is missing or ambiguous; select by path"},
        {{18446744073709551615ull}, "Group ID is missing or ambiguous; select by path"},
        {{std::int64_t{1}, path("blue", 1, "plane", 2)}, "Selection no longer exists; select a group again"},
        {{path("blue", 2, "plane", 1)}, "Selection no longer exists; select a group again"},
        {{Selector{lua::LuaKey(U"coalition"), lua::LuaKey(U"blue")}}, "Selection no longer exists; select a group again"},
        {{path("blue", 1, "plane", 1.5)}, "Selection no longer exists; select a group again"},
    };
    for (const auto& [request, message] : refused) {
        EXPECT_EQ(refusal([&] { ed.select_groups(request); }), message);
    }
}

TEST(EditorGroups, RecordOfAnEarlierDocumentResolvesByPath) {
    Editor ed(make_archive(GROUPS_MISSION));
    // Taken by value, because the commit below replaces the document and with it the list that
    // `groups()` returns.
    const GroupInfo alpha = ed.groups()[0];
    // This node belongs to the document the editor holds at this moment, so its offsets are valid
    // for the next commit alone. Adding 1 to the start and taking 1 from the end leaves the quotes
    // in place and replaces just the letters between them.
    const lua::Node* name = alpha.node->value(U"name");
    ed.commit_patches(std::vector<lua::Patch>{{ed.document()->start(name) + 1, ed.document()->end(name) - 1, U"Bravo"}},
                      "Rename Alpha → Bravo");
    // The old record keeps its own document alive and still reads it.
    EXPECT_EQ(U8(Text(alpha.node->value(U"name")->as<lua::LuaString>()->value)), "Alpha");
    auto now = ed.select_groups(std::vector<GroupRef>{alpha});
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(U8(now[0].name), "Bravo");
    // The request handed in the old record but got back one whose node lies in the current
    // document. A caller that goes on to patch must use the returned record, since the old node's
    // offsets refer to the old text.
    EXPECT_NE(now[0].node.get(), alpha.node.get());
}

TEST(EditorGroups, IndexIsBuiltOncePerDocument) {
    Editor ed(make_archive(GROUPS_MISSION, {{"l10n/DEFAULT/dictionary", "dictionary = {}"}}));
    // The two raw pointers taken here serve as identities to compare with later. They are not
    // dereferenced after the undo, which may have released what they pointed at.
    const auto* groups = &ed.groups();
    const auto* document = ed.document().get();
    EXPECT_EQ(&ed.groups(), groups);
    EXPECT_EQ(&detail::group_lookup(ed), &detail::group_lookup(ed));

    // A commit of other members only keeps the document and its index.
    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/dictionary", U"dictionary = { a = 1 }"}}, "Text"));
    EXPECT_EQ(ed.document().get(), document);
    EXPECT_EQ(&ed.groups(), groups);

    // Undo installs a new document, and the groups are read again.
    ASSERT_TRUE(ed.undo());
    // The undone step changed only the dictionary, yet the mission document is a new object too.
    // Nodes and groups fetched before an undo must therefore be fetched again, even when the
    // mission text did not change.
    EXPECT_NE(ed.document().get(), document);
    // The group index records which document it was built from; that has to be the current one, or
    // its nodes would belong to another tree.
    EXPECT_EQ(detail::group_lookup(ed).document, ed.document());
    ASSERT_EQ(ed.groups().size(), 5u);
    EXPECT_EQ(ed.groups()[0].node.get(), ed.document()->lookup(path("blue", 1, "plane", 1)));
}

TEST(EditorGroups, CloneVerdictsAreTheRulesOwnAndOutliveTheirDocument) {
    Editor ed(make_archive(GROUPS_MISSION));
    const std::shared_ptr<const lua::LuaDocument> document = ed.document();
    const std::vector<GroupInfo> records = ed.groups();  // copies, taken before any verdict was asked
    ASSERT_EQ(records.size(), 5u);
    // Each verdict is the clone rule's own, asked with the group's country.
    for (const GroupInfo& g : records) {
        SCOPED_TRACE(U8(g.name));
        // The first four keys lead to the country table, which the clone rule needs as well as the
        // group itself.
        const Selector country_path(g.selector.begin(), g.selector.begin() + 4);
        const auto* country = document->lookup(country_path)->as<lua::LuaTable>();
        EXPECT_EQ(g.clone_block_reason(), detail::clone_reason(*g.node, g.category, false, false, country));
    }
    EXPECT_EQ(records[0].clone_block_reason(), "");
    EXPECT_EQ(ed.groups()[1].clone_block_reason(), "Group name is missing or invalid");
    // The records of one scan share their verdicts with the index.
    EXPECT_EQ(&records[3].clone_block_reason(), &ed.groups()[3].clone_block_reason());
    // Comparing addresses shows more than equal wording: a record returned by a selection refers
    // to the same stored verdict as the index, so the verdict is not worked out again for each
    // copy.
    EXPECT_EQ(&ed.select_groups(std::vector<GroupRef>{path("blue", 3, "vehicle", 1)})[0].clone_block_reason(),
              &ed.groups()[3].clone_block_reason());

    // A record of an earlier document keeps its verdict after the editor
    // has moved on and is gone.
    std::vector<GroupInfo> kept;
    {
        Editor other(make_archive(GROUPS_MISSION));
        kept = other.groups();
        // Replaces the whole value of the first group's ID, 1, by 0. The offsets are valid because
        // `kept` was read from the document that is still current here. The new document then
        // reports an invalid ID, while `kept[0]` goes on describing the old one.
        ASSERT_TRUE(other.commit_patches(
            std::vector<lua::Patch>{{other.document()->start(kept[0].node->value(U"groupId")),
                                     other.document()->end(kept[0].node->value(U"groupId")), U"0"}},
            "Set group ID"));
        EXPECT_EQ(other.groups()[0].clone_block_reason(), "Group ID is missing or invalid");
    }
    // This is the first time the verdict of this record is asked, and the editor it came from is
    // already destroyed. The record must therefore hold on to whatever the answer needs.
    EXPECT_EQ(kept[0].clone_block_reason(), "");
    EXPECT_EQ(kept[4].clone_block_reason(), records[4].clone_block_reason());

    // A record that no scan made has no verdict to give.
    EXPECT_THROW((void)GroupInfo{}.clone_block_reason(), TypeError);
}

TEST(EditorGroups, IdsAndNamesScan) {
    // Wraps the given group tables as the plane groups of a single blue country, so each case
    // below spells out just what it is about.
    auto mission_with = [](const std::string& groups) {
        return "mission = { coalition = { blue = { country = { { plane = { group = { " + groups + " } } } } } } }";
    };
    // Cloning needs an unbroken set of IDs to choose new ones from, so a single bad entry anywhere
    // refuses the scan. Unit IDs must be unique across groups and not just inside one: unit 4 in
    // group 1 and again in group 2 is a duplicate. A missing units table is refused, while the
    // empty one further down is accepted.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{ name = 'a', units = {} }", "Existing group IDs are missing, invalid or duplicated; cloning is disabled"},
        {"{ groupId = 1, units = {} }, { groupId = 1, units = {} }",
         "Existing group IDs are missing, invalid or duplicated; cloning is disabled"},
        {"{ groupId = 1 }", "Existing units table is missing; cloning is disabled"},
        {"{ groupId = 1, units = 'x' }", "Existing units table is missing; cloning is disabled"},
        {"{ groupId = 1, units = { 5 } }", "Existing units contain invalid structures"},
        {"{ groupId = 1, units = { { name = 'u' } } }",
         "Existing unit IDs are missing, invalid or duplicated; cloning is disabled"},
        {"{ groupId = 1, units = { { unitId = 4 } } }, { groupId = 2, units = { { unitId = 4 } } }",
         "Existing unit IDs are missing, invalid or duplicated; cloning is disabled"},
    };
    for (const auto& [groups, message] : refused) {
        SCOPED_TRACE(groups);
        Editor ed(make_archive(mission_with(groups)));
        EXPECT_EQ(refusal([&] { detail::scan_ids_and_names(ed.groups()); }), message);
    }

    Editor ed(make_archive(mission_with(
        "{ groupId = 3, name = 'Tank', units = { { unitId = 9, name = 'Tank' }, { unitId = 5, name = 12 } } },"
        "{ groupId = 8, units = {} }")));
    IdsAndNames ids = detail::scan_ids_and_names(ed.groups());
    EXPECT_EQ(ids.group_ids, (std::set<std::int64_t>{3, 8}));
    EXPECT_EQ(ids.unit_ids, (std::set<std::int64_t>{5, 9}));
    // Group names are collected as the read model shows them, so the group without a name
    // contributes "(unnamed)". Unit names are a separate set: 'Tank' appears in both without a
    // clash, and the unit name 12 is left out because it is not a string.
    EXPECT_EQ(ids.group_names, (std::set<Text>{U"Tank", U"(unnamed)"}));
    EXPECT_EQ(ids.unit_names, (std::set<Text>{U"Tank"}));
}

// ---------------------------------------------------------------------------
// Changes

TEST(EditorDelta, BetweenAndApply) {
    // `prefix` and `suffix` count the code points both texts share at their ends; `before` and
    // `after` are what lies between them in the old and the new text. Old text = shared head +
    // before + shared tail, and the new text is the same with `after`.
    struct Case {
        Text old_text, new_text;
        std::size_t prefix, suffix;
        Text before, after;
    };
    // The head is measured first and the tail takes only what is left. Equal texts thus give
    // prefix 3 and suffix 0, and "aaa" to "aaaa" uses up the old text with prefix 3 and leaves one
    // "a" to insert. In the rename, the 8 shared code points run up to and include the opening
    // quote, and the 1 at the end is the closing quote.
    const std::vector<Case> cases = {
        {U"abc", U"abc", 3, 0, U"", U""},
        {U"", U"xyz", 0, 0, U"", U"xyz"},
        {U"name = \"Alpha\"", U"name = \"Bravo\"", 8, 1, U"Alpha", U"Bravo"},
        {U"aaa", U"aaaa", 3, 0, U"", U"a"},           // the tail never overlaps the head
        {U"abXcdYef", U"abZcdWef", 2, 2, U"XcdY", U"ZcdW"},  // two changes, one span
        {U"hello world", U"hello", 5, 0, U" world", U""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.old_text) + " -> " + U8(c.new_text));
        auto d = detail::Delta::between(c.old_text, c.new_text);
        EXPECT_EQ(d.prefix, c.prefix);
        EXPECT_EQ(d.suffix, c.suffix);
        EXPECT_EQ(d.before, c.before);
        EXPECT_EQ(d.after, c.after);
        // The flag gives the direction: true goes from the old text to the new one, false goes
        // back.
        EXPECT_EQ(d.apply(c.old_text, true), c.new_text);
        EXPECT_EQ(d.apply(c.new_text, false), c.old_text);
    }

    // Texts longer than one block: the result equals a plain comparison.
    Text big(3 * 4096 + 123, U'a');
    // The letters repeat every 23 places, which does not divide 4096, so neighbouring blocks
    // differ and a comparison at the wrong block offset would be noticed. The pattern runs from
    // 'a' to 'w', so '#' differs from whatever it replaces.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = U'a' + static_cast<char32_t>(i % 23);
    Text changed = big;
    changed[4096 + 7] = U'#';
    changed[2 * 4096 + 1] = U'#';
    auto d = detail::Delta::between(big, changed);
    EXPECT_EQ(d.prefix, 4096u + 7);
    // The text has 12411 code points and the changes sit at 4103 and 8193, in the second and third
    // blocks. The shared tail starts at 8194 and is 4217 long, and the span between is 8194 - 4103
    // = 4091, which is 4096 - 5.
    EXPECT_EQ(d.suffix, big.size() - (2 * 4096 + 2));
    EXPECT_EQ(d.before.size(), 4096u - 5);
    EXPECT_EQ(d.apply(big, true), changed);
    const Text same = big;
    auto none = detail::Delta::between(big, same);
    EXPECT_EQ(none.prefix, big.size());
    EXPECT_TRUE(none.before.empty() && none.after.empty());

    // Ends known in advance to be the same change nothing of the result,
    // even where they reach past the span a plain comparison finds.
    for (const auto& c : cases) {
        const std::size_t shorter = std::min(c.old_text.size(), c.new_text.size());
        for (std::size_t known_prefix = 0; known_prefix <= c.prefix; ++known_prefix) {
            // The known tail may overlap the known head. For "aaa" to "aaaa" both can be given as
            // 3, which is more than the old text holds together; the result must still be prefix 3
            // and suffix 0.
            for (std::size_t known_suffix = 0; known_suffix <= shorter && known_suffix <= 3; ++known_suffix) {
                // A hint is a promise that the ends are equal, so tails that really differ are
                // skipped. The outer loop keeps the known head within the true prefix for the same
                // reason.
                if (c.old_text.substr(c.old_text.size() - known_suffix) !=
                    c.new_text.substr(c.new_text.size() - known_suffix))
                    continue;
                SCOPED_TRACE(U8(c.old_text) + " -> " + U8(c.new_text) + " knowing " + std::to_string(known_prefix) +
                             ", " + std::to_string(known_suffix));
                EXPECT_EQ(detail::Delta::between(c.old_text, c.new_text, {known_prefix, known_suffix}),
                          detail::Delta::between(c.old_text, c.new_text));
            }
        }
    }
    // Both hints fall short of the real ends, 4096 against 4103 and 4214 against 4217, so the
    // comparison has to carry on from them to reach the same delta.
    EXPECT_EQ(detail::Delta::between(big, changed, {4096, big.size() - (2 * 4096 + 5)}), d);

    // A text that does not hold the starting side is refused.
    const std::string mismatch = "Undo history no longer matches the document; nothing was changed";
    auto rename = detail::Delta::between(U"x = \"Alpha\"", U"x = \"Bravo\"");
    // Going back expects "Bravo" in the text, but it still holds "Alpha".
    EXPECT_EQ(refusal([&] { rename.apply(U"x = \"Alpha\"", false); }), mismatch);
    // The changed letters are all where they should be, but the text is one code point longer than
    // the old side. Length is part of the match, so this is refused as well.
    EXPECT_EQ(refusal([&] { rename.apply(U"x = \"Alpha\" ", true); }), mismatch);
}

// A change that patches make in several places apart is held in hunks, with
// the ends the one span has; undo and redo give the exact texts, and a text
// that does not hold the starting side is refused.
TEST(EditorDelta, HunksOfPatches) {
    // The long strings are padding that keeps the numbers far enough apart to become hunks of
    // their own. The texts "100", "200", "300" and "'q'" each occur once, because the patch
    // helpers take the first occurrence of what they look for.
    const Text base = U"m = { a = 100, pad = \"abcdefghijklmnop\", b = 200, c = 'q', "
                      U"pad2 = \"qrstuvwxyz012345\", d = 300 }";
    const Text wide = U"m = { a = \"caf\u00e9\", pad = \"0123456789\", b = \"x\" }";
    // The patch that replaces the first `from` of `text` by `to`.
    const auto at = [](const Text& text, TextView from, TextView to) {
        const std::size_t start = text.find(from);
        EXPECT_NE(start, Text::npos);
        return lua::Patch{start, start + from.size(), Text(to)};
    };
    const auto before = [&](const Text& text, TextView marker, TextView inserted) {
        const std::size_t start = text.find(marker);
        return lua::Patch{start, start, Text(inserted)};
    };
    using Hunks = std::vector<std::pair<Text, Text>>;  // old and new code points of each; empty: one span
    struct Case {
        const char* what;
        Text old_text;
        std::vector<lua::Patch> patches;
        Hunks hunks;
    };
    // An empty range directly after "200". Together with the patch that turns "200" into "2" it
    // makes "250", which checks that patches that touch are measured as one change.
    const lua::Patch after_200{base.find(U"200") + 3, base.find(U"200") + 3, U"50"};
    // Each hunk is trimmed of what its two sides share. 100 to 350 keeps its last 0, so the hunk
    // is "10" to "35"; 200 to 275 keeps its first 2, so it is "00" to "75". When 100 becomes 150
    // and the nearby pad becomes pod, the few unchanged code points between them are taken in,
    // giving "00, pa" to "50, po". The order in which the patches are given does not matter.
    const std::vector<Case> cases = {
        {"two numbers apart", base, {at(base, U"100", U"350"), at(base, U"200", U"275")},
         {{U"10", U"35"}, {U"00", U"75"}}},
        {"given out of order", base, {at(base, U"200", U"275"), at(base, U"100", U"350")},
         {{U"10", U"35"}, {U"00", U"75"}}},
        {"a patch that changes nothing is left out", base,
         {at(base, U"100", U"350"), at(base, U"'q'", U"'q'"), at(base, U"300", U"301")},
         {{U"10", U"35"}, {U"0", U"1"}}},
        {"changes a few code points apart are one hunk", base,
         {at(base, U"100", U"150"), at(base, U"pad", U"pod"), at(base, U"300", U"399")},
         {{U"00, pa", U"50, po"}, {U"00", U"99"}}},
        {"patches that touch are one place", base,
         {at(base, U"100", U"350"), at(base, U"200", U"2"), after_200}, {{U"10", U"35"}, {U"0", U"5"}}},
        {"an insertion between replacements", base,
         {at(base, U"100", U"350"), before(base, U"pad2", U"new = 1, "), at(base, U"300", U"301")},
         {{U"10", U"35"}, {U"", U"new = 1, "}, {U"0", U"1"}}},
        {"wider code points on either side", wide,
         {at(wide, U"caf\u00e9", U"caf\U0001F600"), at(wide, U"\"x\"", U"\"\u00e9\"")},
         {{U"\u00e9", U"\U0001F600"}, {U"x", U"\u00e9"}}},
        // One span: a single place, or ends that only insert or remove.
        {"one patch", base, {at(base, U"100", U"350")}, {}},
        {"only one place changes", base, {at(base, U"100", U"100"), at(base, U"200", U"250")}, {}},
        {"close changes only", base, {at(base, U"100", U"150"), at(base, U"pad", U"pod")}, {}},
        {"an insertion first", base, {before(base, U"100", U"9"), at(base, U"300", U"301")}, {}},
        {"a removal last", base, {at(base, U"100", U"350"), at(base, U", d = 300", U"")}, {}},
    };
    const std::string mismatch = "Undo history no longer matches the document; nothing was changed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Text new_text = lua::apply_patches(c.old_text, c.patches);
        const std::optional<detail::Delta> d = detail::Delta::hunked(c.old_text, c.patches);
        // An empty hunk list in a case stands for a change that is left to the one-span form,
        // where `hunked` returns nothing.
        ASSERT_EQ(d.has_value(), !c.hunks.empty());
        if (!d) continue;
        Hunks hunks;
        std::size_t gone = 0;
        std::size_t come = 0;
        // `before` and `after` hold the hunks' code points end to end, without the unchanged text
        // between them. Each hunk records just its two lengths, so its text is found by adding up
        // the lengths of the hunks ahead of it.
        for (const detail::Delta::Hunk& hunk : d->hunks) {
            hunks.emplace_back(d->before.substr(gone, hunk.before), d->after.substr(come, hunk.after));
            gone += hunk.before;
            come += hunk.after;
        }
        EXPECT_EQ(hunks, c.hunks);
        // Together the hunks must use up both sides exactly; a remainder would be code points that
        // belong to no hunk.
        EXPECT_EQ(gone, d->before.size());
        EXPECT_EQ(come, d->after.size());
        // The ends and the sizes of the one span.
        const detail::Delta span = detail::Delta::between(c.old_text, new_text);
        EXPECT_EQ(d->prefix, span.prefix);
        EXPECT_EQ(d->suffix, span.suffix);
        // `span` counts the unchanged text between the hunks too, unlike `before.size()`. In the
        // first case the hunks cover 10 to 12 and 46 to 48 of the old text: the span is 38, while
        // `before` holds 4 code points.
        EXPECT_EQ(d->span(false), span.before.size());
        EXPECT_EQ(d->span(true), span.after.size());
        // Forward and back, and the sides the texts hold.
        EXPECT_EQ(d->apply(c.old_text, true), new_text);
        EXPECT_EQ(d->apply(new_text, false), c.old_text);
        EXPECT_TRUE(d->holds(c.old_text, false) && d->holds(new_text, true));
        EXPECT_FALSE(d->holds(c.old_text, true) || d->holds(new_text, false));
        // Refused: a text whose changed code points differ, in any hunk, or
        // whose length differs.
        for (std::size_t k = 0, in = d->prefix; k < d->hunks.size(); ++k) {
            in += d->hunks[k].gap;
            // A pure insertion has no old code points to spoil, and as its length is 0 the running
            // position needs no advance either.
            if (d->hunks[k].before == 0) continue;
            Text changed = c.old_text;
            // `in` is where this hunk starts in the old text: the prefix plus the gaps and old
            // lengths passed so far. Spoiling the last code point of the hunk shows that it is
            // compared to its end; '#' occurs in neither base text.
            changed[in + d->hunks[k].before - 1] = U'#';
            EXPECT_EQ(refusal([&] { d->apply(changed, true); }), mismatch) << k;
            in += d->hunks[k].before;
        }
        // The extra space leaves each hunk in place and matching, so the length alone must cause
        // the refusal.
        EXPECT_EQ(refusal([&] { d->apply(c.old_text + U" ", true); }), mismatch);
        EXPECT_EQ(refusal([&] { d->apply(new_text.substr(1), false); }), mismatch);
    }

    // Patches `apply_patches` refuses make no hunks (the one span's measure
    // refuses them).
    EXPECT_FALSE(detail::Delta::hunked(base, std::vector<lua::Patch>{at(base, U"100", U"350"),
                                                                      at(base, U"00, ", U"11, ")}));
    // The first list fails because its patches overlap, with "00, " starting inside "100". This
    // one fails because its position lies beyond the end of the text.
    EXPECT_FALSE(detail::Delta::hunked(base, std::vector<lua::Patch>{at(base, U"100", U"350"),
                                                                      {base.size() + 1, base.size() + 1, U"x"}}));
}

// The bytes the allocator has handed out and not taken back.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Both branches give a figure for the whole process, so the tests below use the difference of
    // two readings and keep other lasting allocations out from between them.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A step holds what it is charged: each side of a change is kept in the
// narrowest width that holds it, whichever way the change was measured,
// and whatever the width of the texts it was cut from.
TEST(EditorCharges, AChangeHoldsWhatItIsCharged) {
    // Large enough that the code points far outweigh the fixed cost of a delta. Storage of the
    // wrong width then shows up as roughly double the expected memory, not as noise.
    const std::size_t n = 256 * 1024;
    for (const char32_t unit : {U'a', U'\u00e9', U'\u0416', U'\U0001F600'}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(unit));
        // The old text is as wide as a code point elsewhere in it makes it.
        Text old_units(n, unit);
        old_units.push_back(U'\U0001F600');
        const CompactText old_text(old_units);
        Text new_units = old_units;
        new_units.front() = U'<';
        // With the first and the last of the n code points changed, a plain comparison finds a
        // span of exactly n. The spliced form is told the same range, so both ways have to end up
        // with the same sizes.
        new_units[n - 1] = U'>';
        const CompactText new_text(new_units);
        for (const bool spliced : {false, true}) {
            SCOPED_TRACE(spliced ? "spliced" : "between");
            // Both readings stand directly around the making of the delta. Anything else allocated
            // in between and still alive would be counted as held by it.
            const std::size_t before = heap_in_use();
            const detail::Delta d = spliced ? detail::Delta::spliced(old_text, 0, n, TextView(new_units).substr(0, n))
                                            : detail::Delta::between(old_text, new_text);
            const std::size_t held = heap_in_use() - before;
            EXPECT_EQ(d.before.size(), n);
            EXPECT_EQ(d.apply(old_text, true), new_text);
            // The two bounds belong together. The charge must not be less than the memory really
            // held, or the history could outgrow its budget; and it must be less than twice that
            // memory, or steps would be dropped far too early.
            EXPECT_LE(held, detail::delta_charge(d));
            EXPECT_GT(held, detail::delta_charge(d) / 2);
        }
    }
}

// The same of a change held in hunks: the hunks' records and their code
// points, in the narrowest width that holds them.
TEST(EditorCharges, HunksHoldWhatTheyAreCharged) {
    const std::size_t n = 256 * 1024;
    for (const char32_t unit : {U'a', U'\u00e9', U'\u0416'}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(unit));
        const CompactText old_text(Text(n, unit));
        std::vector<lua::Patch> patches;
        // One code point in every 64 is replaced, which makes 262144 / 64 = 4096 patches, and the
        // check below expects as many hunks. With so little text in each hunk, the hunks' own
        // records weigh in the result as well.
        for (std::size_t at = 0; at < n; at += 64) patches.push_back({at, at + 1, at % 128 == 0 ? U"<" : U">"});
        const std::size_t before = heap_in_use();
        const std::optional<detail::Delta> d = detail::Delta::hunked(old_text, patches);
        const std::size_t held = heap_in_use() - before;
        ASSERT_TRUE(d);
        EXPECT_EQ(d->hunks.size(), patches.size());
        EXPECT_EQ(d->apply(old_text, true), lua::apply_patches(old_text, patches));
        EXPECT_LE(held, detail::delta_charge(*d));
        EXPECT_GT(held, detail::delta_charge(*d) / 2);
    }
}

// The expected values fit a fixed part plus a width for each code point. ASCII is 41 + 1 each, so
// "Alpha" is 46. With a code point up to U+00FF it is 57 + 1 each, so four are 61. With wider ones
// it is 58 + 2 each, so the 20 of the rename label are 98. Beyond U+FFFF it is 60 + 4 each, so
// three are 72. The widest code point sets the rate for the whole text.
TEST(EditorCharges, TextChargesAndTheRenameExample) {
    EXPECT_EQ(detail::text_charge(U""), 41u);
    EXPECT_EQ(detail::text_charge(U"Alpha"), 46u);
    EXPECT_EQ(detail::text_charge(U"caf\u00e9"), 61u);
    EXPECT_EQ(detail::text_charge(U"Rename Alpha \u2192 Bravo"), 98u);
    EXPECT_EQ(detail::text_charge(U"\U0001F600ab"), 72u);
    EXPECT_EQ(detail::text_charge(Text(1, 0xDCC3)), 60u);

    const char* mission = "mission = { coalition = { blue = { country = { { plane = { group = { { groupId = 1, "
                          "name = \"Alpha\", units = {} } } } } } } } }";
    Editor ed(make_archive(mission));
    const lua::Node* name = ed.groups()[0].node->value(U"name");
    std::vector<lua::Patch> rename{{ed.document()->start(name) + 1, ed.document()->end(name) - 1, U"Bravo"}};
    Text renamed = lua::apply_patches(ed.text(), rename).to_text();
    // 822 = 512 + 98 for the label + 120 + 46 for "Alpha" + 46 for "Bravo". Only the changed
    // letters are charged, not the mission around them. The estimate is given the whole new text
    // and the commit below gets a patch, and the two must agree.
    EXPECT_EQ(ed.estimate_step_size({{U"mission", renamed}}, "Rename Alpha → Bravo"), 822u);
    ed.commit_patches(rename, "Rename Alpha → Bravo");
    EXPECT_EQ(ed.history_bytes(), 822u);
    EXPECT_EQ(ed.undo_label(), "Rename Alpha → Bravo");
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.history_bytes(), 822u);  // redo steps count too
    EXPECT_EQ(ed.redo_label(), "Rename Alpha → Bravo");
}

// An archive with every kind of member the editable-member rule tells apart.
std::shared_ptr<const archive::MissionArchive> members_archive() {
    // The entries differ in what rules them out. "theatre" and "options" are text under names that
    // are not editable, "l10n/" is a directory entry, the picture is not UTF-8, and the EN
    // dictionary has the right name but does not parse. The picture's length is given as 6 because
    // its last byte is zero and would otherwise end the string early.
    return make_archive("mission = { a = 1 }",
                        {{"theatre", "Caucasus"},
                         {"options", "options = {}"},
                         {"l10n/", ""},
                         {"l10n/DEFAULT/dictionary", "dictionary = { [\"DictKey_1\"] = \"Hello\" }"},
                         {"l10n/DEFAULT/mapResource", "mapResource = {}"},
                         {"l10n/DEFAULT/briefing.png", std::string("\x89PNG\xff\x00", 6)},
                         {"l10n/EN/dictionary", "dictionary = { broken"},
                         {"mapResource", "mapResource = {}"}});
}

TEST(EditorMembers, ReadingAndTheEditableRule) {
    Editor ed(members_archive());
    // The names come back in ascending order. The EN dictionary is left out because its text does
    // not parse, although its name fits the rule.
    EXPECT_EQ(ed.editable_member_names(),
              (std::vector<Text>{U"l10n/DEFAULT/dictionary", U"l10n/DEFAULT/mapResource", U"mapResource", U"mission"}));
    EXPECT_EQ(ed.member_text(U"mission"), ed.text());
    EXPECT_EQ(ed.member_text(U"theatre"), U"Caucasus");  // any regular text member can be read
    // For an editable member the check returns the name of the table its text has to assign, which
    // is what a new text is parsed against.
    EXPECT_EQ(detail::check_target(ed, U"l10n/DEFAULT/dictionary"), "dictionary");
    EXPECT_EQ(detail::check_target(ed, U"mapResource"), "mapResource");

    const std::vector<std::pair<Text, std::string>> refused = {
        {U"", "Member name must be a nonempty string"},
        {U"warehouses", "Archive member 'warehouses' does not exist; members are never created"},
        {U"l10n/", "'l10n/' is a directory entry, not a text member"},
        {U"l10n/DEFAULT/briefing.png", "'l10n/DEFAULT/briefing.png' is an opaque attachment, not UTF-8 text"},
    };
    for (const auto& [name, message] : refused) {
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(refusal([&] { ed.member_text(name); }), message);
    }
}

TEST(EditorMembers, OversizedMemberIsNotText) {
    // Bytes that compress well enough to pass the archive's ratio limit.
    std::string big(16777217, 'a');
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < big.size(); i += 40) {
        // A fixed seed makes the same bytes on each run. The letter is taken from the upper bits
        // because the low bits of such a generator repeat after a short cycle, which would make
        // the data easier to compress.
        seed = seed * 1103515245u + 12345u;
        big[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    Editor ed(make_archive("mission = {}", {{"l10n/DEFAULT/dictionary", big}}));
    EXPECT_EQ(refusal([&] { ed.member_text(U"l10n/DEFAULT/dictionary"); }),
              "'l10n/DEFAULT/dictionary' exceeds the text member size limit");
    // The listing leaves the oversized member out without raising an error, so a single such
    // member does not hide the others.
    EXPECT_TRUE(ed.editable_member_names() == std::vector<Text>{U"mission"});
}

TEST(EditorCommit, RefusalsChangeNothing) {
    Editor ed(members_archive());
    // Gives the editor a history, a pending member and a dirty mark first, so the refusals below
    // have something to damage.
    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/mapResource", U"mapResource = { x = 1 }"}}, "Before"));
    const Observed before = observe(ed);
    const std::string not_editable =
        " is not an editable mission text member (mission, l10n/<locale>/dictionary or mapResource)";

    // The label is judged first, even for an empty list of changes, and blanks count as no label.
    // Names are case-sensitive, so "Dictionary" is not editable. A well-formed name such as the RU
    // dictionary gets its own message when the archive does not hold it. A member may be named
    // twice in one request, and here the second, broken text refuses both.
    const std::vector<std::tuple<MemberChanges, std::string, std::string>> cases = {
        {{}, "   ", "A history label is required"},
        {{{U"mission", U"mission = {}"}}, "", "A history label is required"},
        {{{U"theatre", U"Syria"}}, "Edit", "'theatre'" + not_editable},
        {{{U"options", U"options = {}"}}, "Edit", "'options'" + not_editable},
        {{{U"l10n/DEFAULT/briefing.png", U"x"}}, "Edit", "'l10n/DEFAULT/briefing.png'" + not_editable},
        {{{U"l10n/DEFAULT/Dictionary", U"dictionary = {}"}}, "Edit", "'l10n/DEFAULT/Dictionary'" + not_editable},
        {{{U"l10n/RU/dictionary", U"dictionary = {}"}}, "Edit",
         "Archive member 'l10n/RU/dictionary' does not exist; members are never created"},
        {{{U"l10n/EN/dictionary", U"dictionary = {}"}}, "Edit",
         "'l10n/EN/dictionary' is not a parseable dictionary table: " + parse_error("dictionary = { broken", "dictionary")},
        {{{U"mission", U"mission = { a = \"\xD800\" }"}}, "Edit", "mission: text contains invalid surrogate characters"},
        {{{U"mission", Text(U"mission = { a = \"") + Text(1, 0xDCC3) + U"\" }"}}, "Edit",
         "mission: text contains invalid surrogate characters"},
        {{{U"mission", U"mission = {"}}, "Edit", "mission: " + parse_error("mission = {", "mission")},
        {{{U"l10n/DEFAULT/dictionary", U"mapResource = {}"}}, "Edit",
         "l10n/DEFAULT/dictionary: " + parse_error("mapResource = {}", "dictionary")},
        // The first failure refuses the whole commit, valid changes included.
        {{{U"l10n/DEFAULT/dictionary", U"dictionary = {}"}, {U"theatre", U"x"}}, "Edit", "'theatre'" + not_editable},
        {{{U"mission", U"mission = { b = 2 }"}, {U"mission", U"mission = {"}}, "Edit",
         "mission: " + parse_error("mission = {", "mission")},
    };
    // `commit_recovered` is lenient about the undo budget alone, as a later test shows; here it
    // must refuse the same requests with the same words.
    for (const auto& [changes, label, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(refusal([&] { ed.commit_members(changes, label); }), message);
        EXPECT_EQ(refusal([&] { ed.commit_recovered(changes, label); }), message);
        EXPECT_TRUE(observe(ed) == before);
        // The snapshot keeps the names of edited members but not their texts, so the dictionary
        // that some cases try to change is read back separately.
        EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), U"dictionary = { [\"DictKey_1\"] = \"Hello\" }");
    }

    // The estimate refuses by the editable-member rule only; an empty label
    // is allowed there.
    EXPECT_EQ(refusal([&] { ed.estimate_step_size({{U"theatre", U"x"}}); }), "'theatre'" + not_editable);
    // The new text does not parse, yet it is measured all the same. The terms are 512, 41 for the
    // empty label, 120, 41 + 8 for the removed part and 41 for the empty new side, 763 in total.
    EXPECT_EQ(ed.estimate_step_size({{U"mission", U"mission = {"}}, ""),
              512u + 41 + 120 + (41 + 8) + 41);  // " a = 1 }" becomes nothing
    EXPECT_TRUE(observe(ed) == before);

    // The patch applier's refusal passes through unchanged.
    try {
        // The ranges 2 to 5 and 4 to 6 share position 4. The message comes from the patch applier
        // and must arrive as a ValueError; the EditorError handler stands first so that an editor
        // refusal cannot pass for it.
        ed.commit_patches(std::vector<lua::Patch>{{2, 5, U"x"}, {4, 6, U"y"}}, "Edit");
        FAIL() << "no refusal";
    } catch (const EditorError&) {
        FAIL() << "an editor refusal";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "overlapping patches");
    }
    EXPECT_TRUE(observe(ed) == before);
}

TEST(EditorCommit, NothingToRecord) {
    Editor ed(members_archive());
    // False means that nothing was recorded, which is not an error: the label is valid and there
    // is simply no change.
    EXPECT_FALSE(ed.commit_members({}, "Edit"));
    EXPECT_FALSE(ed.commit_members({{U"mission", ed.text()}}, "Edit"));
    EXPECT_FALSE(ed.commit_members({{U"l10n/DEFAULT/dictionary", ed.member_text(U"l10n/DEFAULT/dictionary")}}, "Edit"));
    ed.commit_patches({}, "Edit");
    // Replaces "mission" by itself. A patch commit sees that the text is unchanged before it looks
    // at the label, whereas `commit_members` refuses a blank label even without any changes.
    ed.commit_patches(std::vector<lua::Patch>{{0, 7, U"mission"}}, "   ");  // same text: no label check either
    // A step that would not be recorded costs nothing, not even the fixed amounts.
    EXPECT_EQ(ed.estimate_step_size({{U"mission", ed.text()}}), 0u);
    // A change and its reversal in one request.
    EXPECT_FALSE(ed.commit_members({{U"mapResource", U"mapResource = { 1 }"}, {U"mapResource", U"mapResource = {}"}},
                                   "Edit"));
    EXPECT_FALSE(ed.can_undo());
    EXPECT_FALSE(ed.dirty());
    EXPECT_EQ(ed.history_bytes(), 0u);
}

// A patch commit may measure its change from the patches alone, without comparing the whole texts.
// This test holds it to what `commit_members` records for the same result, including the decision
// to record nothing.
TEST(EditorCommit, PatchCommitsRecordThePlainDelta) {
    // Patches that undo each other give the same text and record nothing;
    // every other batch records the delta of a whole-text comparison.
    struct Case {
        std::string name;
        std::vector<lua::Patch> patches;
        bool recorded;
    };
    const std::string text = "mission = { a = 1, b = 22, c = 333 }";
    const std::size_t a = text.find("1,"), b = text.find("22"), c = text.find("333");
    // The cases without a record replace a value by itself, in one patch, in two far apart, or as
    // a deletion followed by an insertion of the same digit. The last two cases both turn 22 into
    // 222, once by an insertion beside it and once by a longer replacement.
    const std::vector<Case> cases = {
        {"one value", {{b, b + 2, U"23"}}, true},
        {"same digits", {{b, b + 2, U"22"}}, false},
        {"delete then insert the same", {{b, b + 1, U""}, {b + 1, b + 1, U"2"}}, false},
        {"two far apart, the same", {{a, a + 1, U"1"}, {c, c + 3, U"333"}}, false},
        {"two far apart, one changed", {{a, a + 1, U"1"}, {c, c + 3, U"334"}}, true},
        {"changed back outside the middle", {{a, a + 1, U"9"}, {b, b + 2, U"22"}, {c, c + 3, U"3"}}, true},
        {"an insertion beside the same digits", {{b, b + 2, U"22"}, {b + 2, b + 2, U"2"}}, true},
        {"longer by a repeat", {{b, b + 2, U"222"}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Editor ed(make_archive(text));
        const Text before = ed.text().to_text();
        const Text after = lua::apply_patches(before, k.patches);
        EXPECT_EQ(ed.commit_patches(k.patches, "Edit"), k.recorded);
        EXPECT_EQ(ed.text(), after);
        EXPECT_EQ(ed.can_undo(), k.recorded);
        if (!k.recorded) continue;
        // A second editor on the same archive takes the finished text as a whole. Equal history
        // sizes mean that the patches were charged no more and no less than the plain change.
        Editor by_members(make_archive(text));
        ASSERT_TRUE(by_members.commit_members({{U"mission", after}}, "Edit"));
        EXPECT_EQ(ed.history_bytes(), by_members.history_bytes());
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), before);
        ASSERT_TRUE(ed.redo());
        EXPECT_EQ(ed.text(), after);
    }
}

TEST(EditorCommit, SurrogateAnywhereIsRefusedBeforeTheLength) {
    // A surrogate past the first blocks of a text too long for a member is
    // still reported as the surrogate.
    Editor ed(make_archive("mission = {}"));
    // The frame adds 20 bytes to 16777216 letters, so the text is too long from the start. With
    // the surrogate in it, both faults are present and the surrogate must be the one reported.
    Text long_text = T("mission = { a = \"");
    long_text.append(16777216, U'x');
    long_text.append(U"\" }");
    long_text[9000] = 0xD800;
    const Observed before = observe(ed);
    EXPECT_EQ(refusal([&] { ed.commit_members({{U"mission", long_text}}, "Edit"); }),
              "mission: text contains invalid surrogate characters");
    // Takes the surrogate away and leaves the length as the single fault.
    long_text[9000] = U'x';
    EXPECT_EQ(refusal([&] { ed.commit_members({{U"mission", long_text}}, "Edit"); }),
              "mission: text exceeds the member size limit");
    EXPECT_EQ(observe(ed), before);
}

TEST(EditorCommit, PendingTextsAndTheDirtyMark) {
    Editor ed(members_archive());
    const Text original = ed.member_text(U"l10n/DEFAULT/dictionary").to_text();
    const auto* document = ed.document().get();
    EXPECT_FALSE(ed.dirty());

    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/dictionary", U"dictionary = { [\"DictKey_1\"] = \"Hi\" }"}}, "Text"));
    EXPECT_EQ(ed.edited_members(), std::vector<Text>{U"l10n/DEFAULT/dictionary"});
    // A change to another member leaves the parsed mission alone, so nodes and groups taken from
    // it stay current.
    EXPECT_EQ(ed.document().get(), document);
    EXPECT_TRUE(ed.dirty());

    // Committed back to the archive text: no longer pending, and clean again.
    ASSERT_TRUE(ed.commit_members({{U"l10n/DEFAULT/dictionary", original}}, "Text back"));
    // A member is pending only while its text differs from the archive's. Bringing the old text
    // back ends that, but it is still a step of its own in the history.
    EXPECT_TRUE(ed.edited_members().empty());
    EXPECT_FALSE(ed.dirty());
    EXPECT_EQ(ed.history(), (std::vector<std::string>{"Text", "Text back"}));

    // Pending names are listed in ascending order; the estimate agrees with
    // the commit to the byte.
    MemberChanges both = {{U"mapResource", U"mapResource = { 2 }"},
                          {U"l10n/DEFAULT/mapResource", U"mapResource = { 1 }"},
                          {U"mission", U"mission = { a = 2 }"}};
    // Taken before the commit, because the estimate measures against the current texts and would
    // be 0 once they are in place.
    const std::uint64_t estimate = ed.estimate_step_size(both, "Both");
    const std::uint64_t bytes = ed.history_bytes();
    ASSERT_TRUE(ed.commit_members(both, "Both"));
    EXPECT_EQ(ed.history_bytes() - bytes, estimate);
    // The mission changed as well but is not in this list, which names the other pending members;
    // `text()` holds the mission.
    EXPECT_EQ(ed.edited_members(), (std::vector<Text>{U"l10n/DEFAULT/mapResource", U"mapResource"}));
    EXPECT_EQ(ed.member_text(U"mapResource"), U"mapResource = { 2 }");
    EXPECT_NE(ed.document().get(), document);
    EXPECT_EQ(ed.text(), U"mission = { a = 2 }");
}

TEST(EditorHistory, UndoRedoReproduceEveryText) {
    Editor ed(members_archive());
    const Text m0 = ed.text().to_text();
    const Text d0 = ed.member_text(U"l10n/DEFAULT/dictionary").to_text();
    // The new mission text holds code points of one and of four bytes' width, so undo and redo
    // also have to cross between a narrow and a wide text. The step changes two members, and both
    // must move together.
    ASSERT_TRUE(ed.commit_members({{U"mission", U"mission = { a = 1, b = \"\u00e9\U0001F600\" }"},
                                   {U"l10n/DEFAULT/dictionary", U"dictionary = {}"}},
                                  "Step 1"));
    const Text m1 = ed.text().to_text();
    // Position 16 is the single digit after "mission = { a = ", which the patches in the following
    // tests replace as well.
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"5"}}, "Step 2");
    const Text m2 = ed.text().to_text();
    ASSERT_EQ(m2, U"mission = { a = 5, b = \"\u00e9\U0001F600\" }");

    EXPECT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), m1);
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), U"dictionary = {}");
    EXPECT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), m0);
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), d0);
    EXPECT_TRUE(ed.edited_members().empty());
    // At the bottom of the history undo returns false and changes nothing, and the label for it is
    // empty. Redo behaves the same way at the top.
    EXPECT_FALSE(ed.undo());
    EXPECT_EQ(ed.undo_label(), "");
    EXPECT_EQ(ed.redo_label(), "Step 1");
    EXPECT_TRUE(ed.redo());
    EXPECT_TRUE(ed.redo());
    EXPECT_FALSE(ed.redo());
    EXPECT_EQ(ed.text(), m2);
    EXPECT_EQ(ed.edited_members(), std::vector<Text>{U"l10n/DEFAULT/dictionary"});

    // A commit after an undo discards the redo steps, which are not dropped.
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.can_redo());
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"7"}}, "Step 2b");
    EXPECT_FALSE(ed.can_redo());
    EXPECT_EQ(ed.history(), (std::vector<std::string>{"Step 1", "Step 2b"}));
    EXPECT_EQ(ed.dropped_history_count(), 0u);
    EXPECT_FALSE(ed.history_truncated());
}

// True when the editor's mission text is the archive's `mission` bytes
// themselves (an ASCII mission), not a copy of them.
bool views_archive_bytes(const Editor& ed) { return ed.archive().lends_mission_bytes(ed.text()); }

TEST(EditorHistory, TheOpenedAsciiTextIsHeldOnceAcrossCommitsUndoAndRedo) {
    {
        Editor ed = quorvane_test::make_editor("mission = { a = 1, b = 'x' }");
        EXPECT_TRUE(views_archive_bytes(ed));
        const CompactText opened = ed.text();
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "Step 1"));
        EXPECT_FALSE(views_archive_bytes(ed));
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"3"}}, "Step 2"));
        // Back at the opened text, by undo or by an edit that restores it.
        ASSERT_TRUE(ed.undo());
        ASSERT_TRUE(ed.undo());
        // Undo does not merely rebuild an equal text. It recognises the opened text and goes back
        // to using the archive's bytes, so the copy made for the edits need not be kept.
        EXPECT_TRUE(views_archive_bytes(ed));
        EXPECT_EQ(ed.text(), opened);
        EXPECT_FALSE(ed.dirty());
        ASSERT_TRUE(ed.redo());
        EXPECT_EQ(ed.text(), U"mission = { a = 2, b = 'x' }");
        // Writes the opened digit back by an ordinary edit. The text is again the archive's own
        // bytes and the editor is clean, though the edit remains a step that can be undone.
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"1"}}, "Step 3"));
        EXPECT_TRUE(views_archive_bytes(ed));
        EXPECT_EQ(ed.text(), opened);
        EXPECT_FALSE(ed.dirty());
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), U"mission = { a = 2, b = 'x' }");
    }
    {
        // A mission that is not all ASCII is decoded into a text of its own.
        Editor ed = quorvane_test::make_editor("mission = { a = 1, b = '\xC3\xA9' }");
        // The letter takes two bytes in the archive but is one code point in the text, so the raw
        // bytes cannot serve as the text, neither on opening nor after undo.
        EXPECT_FALSE(views_archive_bytes(ed));
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "Step 1"));
        ASSERT_TRUE(ed.undo());
        EXPECT_FALSE(views_archive_bytes(ed));
        EXPECT_EQ(ed.text(), U"mission = { a = 1, b = '\u00e9' }");
    }
}

TEST(EditorHistory, AnEqualTextTakesTheOpenedBytesBackOnlyWhenItIsEqualThroughout) {
    const Text opened = U"mission = { a = 1, b = 'x', c = 3 }";
    Editor ed = quorvane_test::make_editor(text::to_utf8(opened));
    ASSERT_TRUE(views_archive_bytes(ed));
    // A wider text that holds the opened code points again narrows back to
    // the opened bytes, by an edit and by undo.
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{24, 25, U"\u65E5"}}, "Wide"));
    // One code point beyond U+00FF makes the whole text two bytes wide. Its content can then be
    // compared with the opened bytes only across different widths.
    EXPECT_EQ(ed.text().width(), 2U);
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{24, 25, U"x"}}, "Back"));
    EXPECT_TRUE(views_archive_bytes(ed));
    EXPECT_EQ(ed.text().width(), 1U);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text().width(), 2U);
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(views_archive_bytes(ed));
    EXPECT_EQ(ed.text(), opened);
    // Where a step changed, the text is as opened, but not before it nor
    // after it: the text stays its own.
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "A"));
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{32, 33, U"4"}}, "C"));
    // Undoing "C" restores the 3 that was opened, but the earlier edit still has a = 2 ahead of
    // it. Looking just at the place that changed would wrongly hand out the opened bytes.
    ASSERT_TRUE(ed.undo());
    EXPECT_FALSE(views_archive_bytes(ed));
    EXPECT_EQ(ed.text(), U"mission = { a = 2, b = 'x', c = 3 }");
    ASSERT_TRUE(ed.redo());
    // The mirror case: a is 1 as opened, while c, behind the change, is still 4.
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"1"}}, "A back"));
    EXPECT_FALSE(views_archive_bytes(ed));
    EXPECT_EQ(ed.text(), U"mission = { a = 1, b = 'x', c = 4 }");
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{32, 33, U"3"}}, "C back"));
    EXPECT_TRUE(views_archive_bytes(ed));
    EXPECT_FALSE(ed.dirty());
}

TEST(EditorHistory, DirtyCycleThroughUndoRedoAndSave) {
    Editor ed(members_archive());
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "Edit");
    EXPECT_TRUE(ed.dirty());
    ASSERT_TRUE(ed.undo());
    EXPECT_FALSE(ed.dirty());
    ASSERT_TRUE(ed.redo());
    EXPECT_TRUE(ed.dirty());
    // A save records the digest of the state it wrote.
    detail::mark_saved(ed, ed.state_digest());
    // The clean state is now the saved one with a = 2. Undoing to the opened text therefore makes
    // the editor dirty, and redo makes it clean again.
    EXPECT_FALSE(ed.dirty());
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(ed.dirty());
    ASSERT_TRUE(ed.redo());
    EXPECT_FALSE(ed.dirty());
    // Changed back by hand to the saved state: clean.
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"3"}}, "Edit");
    EXPECT_TRUE(ed.dirty());
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "Edit");
    EXPECT_FALSE(ed.dirty());
}

// Computed directly with OpenSSL, apart from the editor's own code, so the tests below check the
// digest's input layout and not just that it agrees with itself. Digest must have room for the 32
// bytes that SHA-256 writes.
Digest sha256(const std::string& bytes) {
    Digest d{};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
    return d;
}

// Eight bytes, most significant first: the loop fills from the last byte backwards and shifts the
// value right by 8 each time. 19 becomes seven zero bytes and then 0x13.
std::string be64(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 7; i >= 0; --i, v >>= 8) s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}

// A length in code points, then the UTF-8 bytes.
std::string field(TextView t) { return be64(t.size()) + U8(t); }

TEST(EditorHistory, StateDigestLayout) {
    Editor ed(members_archive());
    // The layout is the mission's length, its bytes, and then the number of pending members, here
    // 0. The count is written even when it is zero.
    EXPECT_EQ(ed.state_digest(), sha256(be64(19) + "mission = { a = 1 }" + be64(0)));
    ASSERT_TRUE(ed.commit_members({{U"mission", U"mission = { a = \"\u00e9\" }"},
                                   {U"mapResource", U"mapResource = { \"\u2192\" }"},
                                   {U"l10n/DEFAULT/mapResource", U"mapResource = { 1 }"}},
                                  "Edit"));
    // The pending members follow in ascending order of name, not in the order of the commit.
    // Lengths count code points: the mission text here has 21 code points but 22 UTF-8 bytes, so
    // using the byte count would give another digest.
    const std::string expected = field(U"mission = { a = \"\u00e9\" }") + be64(2) +
                                 field(U"l10n/DEFAULT/mapResource") + field(U"mapResource = { 1 }") +
                                 field(U"mapResource") + field(U"mapResource = { \"\u2192\" }");
    EXPECT_EQ(ed.state_digest(), sha256(expected));
    EXPECT_EQ(detail::state_digest(ed.head()), sha256(expected));
}

TEST(EditorHistory, StepCountTrimming) {
    Editor ed(make_archive("mission = { a = 0 }"));
    for (int i = 1; i <= 205; ++i) {
        // The range runs from the first digit to just before the closing " }", so it covers the
        // number whether it has one, two or three digits.
        ed.commit_patches(std::vector<lua::Patch>{{16, ed.text().size() - 2, text::from_ascii(std::to_string(i))}},
                   "Edit " + std::to_string(i));
        // The history keeps 100 steps, so the 101st commit pushes out the oldest one.
        if (i == 101) {
            EXPECT_EQ(ed.history().size(), 100u);
            EXPECT_EQ(ed.history().front(), "Edit 2");
            EXPECT_EQ(ed.dropped_history_count(), 1u);
            EXPECT_EQ(ed.dropped_history_labels(), std::vector<std::string>{"Edit 1"});
            EXPECT_TRUE(ed.history_truncated());
        }
    }
    // 205 commits less the 100 that are kept leave 105 dropped. The count covers them all, but the
    // list of labels is itself held to the latest 100, so it starts at "Edit 6".
    EXPECT_EQ(ed.dropped_history_count(), 105u);
    const auto labels = ed.dropped_history_labels();
    ASSERT_EQ(labels.size(), 100u);
    EXPECT_EQ(labels.front(), "Edit 6");
    EXPECT_EQ(labels.back(), "Edit 105");
    int undone = 0;
    while (ed.undo()) ++undone;
    // The steps that remain are "Edit 106" to "Edit 205". Undoing them all stops at the text "Edit
    // 105" made, and not at the opened one, which can no longer be reached.
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(ed.text(), U"mission = { a = 105 }");
    EXPECT_TRUE(ed.history_truncated());
}

// Texts large enough to reach the 64 MiB budget: each astral code point is
// charged 4 and encoded in 4 bytes, so a text of N of them is charged about
// 4N while staying under the 16 MiB member limit.
constexpr std::size_t ASTRAL = 4194250;

Text astral_text(std::string_view root, char32_t c) {
    // The frame around the letters is 20 bytes for "mission", so the text takes 4 × 4194250 + 20 =
    // 16777020 bytes, 196 below the member limit.
    Text t = T(root) + U" = { a = \"";
    t.append(ASTRAL, c);
    t += U"\" }";
    return t;
}

TEST(EditorHistory, ByteBudgetTrimming) {
    Editor ed(members_archive());
    // Two texts of about 16.78 million bytes each make a step of about 33.55 million. The budget
    // is 67108864, so one such step fits and two do not, as the assertions below make sure before
    // the trimming is tested.
    MemberChanges grow = {{U"mission", astral_text("mission", U'\U0001D538')},
                          {U"l10n/DEFAULT/dictionary", astral_text("dictionary", U'\U0001D538')}};
    MemberChanges shrink = {{U"mission", U"mission = {}"}, {U"l10n/DEFAULT/dictionary", U"dictionary = {}"}};
    const std::uint64_t first = ed.estimate_step_size(grow, "Grow");
    ASSERT_LE(first, MAX_HISTORY_BYTES);
    ASSERT_TRUE(ed.commit_members(std::move(grow), "Grow"));
    EXPECT_EQ(ed.history_bytes(), first);
    const std::uint64_t second = ed.estimate_step_size(shrink, "Shrink");
    ASSERT_LE(second, MAX_HISTORY_BYTES);
    ASSERT_GT(first + second, MAX_HISTORY_BYTES);

    ASSERT_TRUE(ed.commit_members(std::move(shrink), "Shrink"));
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Shrink"});
    EXPECT_EQ(ed.history_bytes(), second);
    EXPECT_EQ(ed.dropped_history_count(), 1u);
    EXPECT_EQ(ed.dropped_history_labels(), std::vector<std::string>{"Grow"});
    // The remaining step can be undone without the dropped one, because it carries the large old
    // texts itself.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), astral_text("mission", U'\U0001D538'));
}

TEST(EditorHistory, StepOverTheBudget) {
    Editor ed(members_archive());
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"2"}}, "Small 1");
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"3"}}, "Small 2");
    ed.commit_patches(std::vector<lua::Patch>{{16, 17, U"4"}}, "Small 3");
    ASSERT_TRUE(ed.undo());  // a redo step, discarded without being counted
    // The letters alone are charged 4 × 16777000 = 67108000, which is 864 below the budget. The
    // frames, labels and fixed amounts carry the step over it.
    MemberChanges huge = {{U"mission", astral_text("mission", U'\U0001D538')},
                          {U"l10n/DEFAULT/dictionary", astral_text("dictionary", U'\U0001D539')},
                          {U"l10n/DEFAULT/mapResource", astral_text("mapResource", U'\U0001D53A')},
                          {U"mapResource", astral_text("mapResource", U'\U0001D53B')}};
    ASSERT_GT(ed.estimate_step_size(huge, "Huge"), MAX_HISTORY_BYTES);

    const Observed before = observe(ed);
    EXPECT_EQ(refusal([&] { ed.commit_members(huge, "Huge"); }), "Operation exceeds the 64 MiB undo budget");
    EXPECT_TRUE(observe(ed) == before);

    // Recovered edits are applied even when they are too large to undo. The price is the whole
    // history: neither the earlier steps nor this one can be undone afterwards.
    ASSERT_TRUE(ed.commit_recovered(std::move(huge), "Recovered unsaved edits"));
    EXPECT_FALSE(ed.can_undo());
    EXPECT_FALSE(ed.can_redo());
    EXPECT_EQ(ed.history_bytes(), 0u);
    // Two small steps that could still be undone plus the recovered one itself. "Small 3" had been
    // undone and was waiting for redo, so it disappears without being counted.
    EXPECT_EQ(ed.dropped_history_count(), 3u);
    EXPECT_EQ(ed.dropped_history_labels(),
              (std::vector<std::string>{"Small 1", "Small 2", "Recovered unsaved edits"}));
    EXPECT_EQ(ed.text(), astral_text("mission", U'\U0001D538'));
    EXPECT_EQ(ed.member_text(U"mapResource"), astral_text("mapResource", U'\U0001D53B'));
    // Four members changed, but the mission is not counted among the pending ones.
    EXPECT_EQ(ed.edited_members().size(), 3u);
    EXPECT_TRUE(ed.dirty());
}

TEST(EditorCommit, MemberSizeLimitCountsUtf8Bytes) {
    // 17 + 3 bytes of frame and 8388598 two-byte letters: exactly 16777216.
    Text exact = U"mission = { a = \"";
    exact.append(8388598, U'\u00e9');
    exact += U"\" }";
    Editor ed(members_archive());
    Text over = exact;
    // Adds a single byte just after the opening quote, which takes the text to 16777217.
    over.insert(17, U"x");
    EXPECT_EQ(refusal([&] { ed.commit_members({{U"mission", over}}, "Big"); }),
              "mission: text exceeds the member size limit");
    EXPECT_FALSE(ed.can_undo());
    ASSERT_TRUE(ed.commit_members({{U"mission", std::move(exact)}}, "Big"));
    // The text has 8388618 code points, about half the limit, so a check that counted code points
    // would have accepted the longer text as well.
    EXPECT_EQ(ed.text().size(), 8388598u + 20);
}

TEST(EditorCommit, PatchCommitsCountTheSizeAcrossUndoAndRedo) {
    // 28 bytes of frame and 8388593 two-byte letters: two bytes short of the
    // limit. Patch commits, undo and redo move the text; each later commit is
    // judged on the whole text as it then stands.
    Text text = U"mission = { a = \"";
    text.append(8388593, U'\u00e9');
    text += U"\", bb = 1 }";
    Editor ed(make_archive("mission = {}"));
    ASSERT_TRUE(ed.commit_members({{U"mission", text}}, "Big"));
    auto set_b = [&](Text value) {
        // Looked up again for each call, because every commit, undo or redo replaces the document
        // and the node's offsets go with it.
        const lua::Node* b = ed.document()->lookup({U"bb"});
        return ed.commit_patches(
            std::vector<lua::Patch>{{ed.document()->start(b), ed.document()->end(b), std::move(value)}}, "b");
    };
    const std::string too_big = "mission: text exceeds the member size limit";
    // Two more digits fill the two free bytes. One digit further, below, is refused.
    EXPECT_TRUE(set_b(U"123"));  // exactly at the limit
    EXPECT_EQ(refusal([&] { set_b(U"1234"); }), too_big);
    EXPECT_EQ(refusal([&] { set_b(Text{U'"', 0xD800, U'"'}); }), "mission: text contains invalid surrogate characters");
    ASSERT_TRUE(ed.undo());
    // After the undo two bytes are free again. The quoted letter takes 4 bytes in place of 1,
    // which is 3 more and one too many. If undo had not restored the size, the commits after it
    // would be judged by the wrong figure.
    EXPECT_EQ(refusal([&] { set_b(U"\"\u00e9\""); }), too_big);
    // Two quotes in place of one digit add a byte and leave one free. The next attempt needs two
    // more than that text and is refused, before and after an undo and redo.
    EXPECT_TRUE(set_b(U"\"\""));  // one byte left
    EXPECT_EQ(refusal([&] { set_b(U"\"\u00e9\""); }), too_big);
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(refusal([&] { set_b(U"\"\u00e9\""); }), too_big);
    EXPECT_TRUE(set_b(U"\"x\""));  // at the limit
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), text);
    // The letter takes three bytes in UTF-8, so with its quotes it adds 4 where 2 are free. The
    // two digits that follow add just 1 and fit.
    EXPECT_EQ(refusal([&] { set_b(U"\"\u65e5\""); }), too_big);
    EXPECT_TRUE(set_b(U"12"));
}

TEST(EditorConstruction, UnparseableMissionMakesNoEditor) {
    // The parser's error leaves the constructor as it is, so no editor ever exists without a
    // parsed mission.
    EXPECT_THROW(Editor(make_archive("mission = { a = }")), lua::LuaError);
    Editor ed(make_archive("mission = {}"));
    // The archive was built in memory, so there is no file for the source fields to describe and
    // they all start out empty.
    EXPECT_FALSE(ed.source_path());
    EXPECT_FALSE(ed.source_fingerprint());
    EXPECT_FALSE(ed.source_real_path_);
    EXPECT_FALSE(ed.source_identity_);
    EXPECT_EQ(ed.clipboard_count(), 0u);
    EXPECT_FALSE(ed.dirty());
    EXPECT_FALSE(ed.history_truncated());
}

}  // namespace

}  // namespace editor_test
