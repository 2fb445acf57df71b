// The states the editor installs without parsing their text again: the
// document kept for the undo right after a commit or a redo and the redo
// right after an undo, and the caller's own parse handed to a patch commit.
// Every state must read as a fresh parse of its text would.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/same_tree.hpp"
#include "support/temp_dir.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "group_index_checks.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_keep_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;
using quorvane_test::make_archive;
using quorvane_test::T;
using quorvane_test::expect_same_node;

const char* const MISSION = R"(mission = {
    ["date"] = 1,
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "USA",
                    ["plane"] = { ["group"] = {
                        [1] = { ["groupId"] = 1, ["name"] = "Alpha", ["units"] = { [1] = { ["unitId"] = 1 } } },
                        [2] = { ["groupId"] = 2, ["name"] = "Bravo", ["frequency"] = 251, ["modulation"] = 0 },
                    } },
                },
            },
        },
        ["red"] = {
            ["country"] = {
                [1] = { ["name"] = "Russia", ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 3, ["name"] = "Tank" } } } },
            },
        },
    },
    ["trailer"] = "end",
}
)";

const char* const DICTIONARY = "l10n/DEFAULT/dictionary";

std::shared_ptr<const archive::MissionArchive> archive_of() {
    return make_archive(MISSION, {{DICTIONARY, "dictionary = { [\"DictKey_1\"] = \"Hi\" }"}});
}

// The patch that replaces the first `from` of the mission text by `to`.
lua::Patch replacing(const Editor& ed, std::string_view from, std::string_view to) {
    const Text needle = T(from);
    const std::size_t at = ed.text().find(needle);
    EXPECT_NE(at, Text::npos) << from;
    return {at, at + needle.size(), T(to)};
}

// The editor's state reads as a fresh parse of its mission text: the
// document, the group index (records and lookups) and the digest of a state
// built from that parse.
void expect_fresh(const Editor& ed) {
    const std::shared_ptr<const lua::LuaDocument> fresh = lua::parse_document(ed.text(), "mission");
    ASSERT_EQ(ed.document()->text(), fresh->text());
    EXPECT_EQ(ed.document()->root_name(), "mission");
    EXPECT_EQ(ed.document()->node_count(), fresh->node_count());
    ASSERT_NO_FATAL_FAILURE(expect_same_node(*ed.document(), ed.document()->root(), *fresh, fresh->root()));

    const detail::GroupIndex& index = detail::group_lookup(ed);
    EXPECT_EQ(index.document, ed.document());
    ASSERT_NO_FATAL_FAILURE(quorvane_test::expect_index_matches(index, detail::scan_groups(fresh), *fresh, false));

    detail::Snapshot rebuilt = ed.head();
    rebuilt.document = fresh;
    EXPECT_EQ(ed.state_digest(), detail::state_digest(rebuilt));
}

// What a state answers, whichever way it was reached: its texts, the steps
// before it and the dirty mark.
struct Seen {
    Text text;
    std::vector<Text> members;
    std::vector<std::string> history;
    std::string undo;
    bool dirty;
    bool operator==(const Seen&) const = default;
};

Seen seen(const Editor& ed) {
    return {ed.text().to_text(), ed.edited_members(), ed.history(), ed.undo_label(), ed.dirty()};
}

// ---------------------------------------------------------------------------
// The kept state

TEST(EditorKeptState, UndoAndRedoRightAfterAStepReadAsAFreshParse) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> edits;  // one commit each, groups read after each
        bool with_member;                                        // the first commit changes the dictionary too
    };
    const std::vector<Case> cases = {
        {"a value inside a group", {{"\"Alpha\"", "\"Alphabet\""}}, false},
        {"a value before every group", {{"[\"date\"] = 1", "[\"date\"] = 12345"}}, false},
        {"a group removed", {{"[2] = { [\"groupId\"] = 2, [\"name\"] = \"Bravo\", [\"frequency\"] = 251, [\"modulation\"] = 0 },", ""}}, false},
        {"a country renamed", {{"\"Russia\"", "\"Россия\""}}, false},
        {"the mission and a member in one step", {{"\"end\"", "\"the end\""}}, true},
        {"two steps", {{"\"Tank\"", "\"Tanks\""}, {"[\"groupId\"] = 3", "[\"groupId\"] = 1"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor ed(archive_of());
        ASSERT_FALSE(ed.groups().empty());
        std::vector<Seen> states{seen(ed)};
        std::vector<const lua::LuaDocument*> documents{ed.document().get()};
        for (std::size_t i = 0; i < c.edits.size(); ++i) {
            const auto& [from, to] = c.edits[i];
            if (c.with_member && i == 0) {
                const CompactText next = lua::apply_patches(ed.text(), std::vector<lua::Patch>{replacing(ed, from, to)});
                ASSERT_TRUE(ed.commit_members({{U"mission", next}, {T(DICTIONARY), U"dictionary = {}"}}, "Both"));
            } else {
                ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, from, to)}, "Edit"));
            }
            ASSERT_FALSE(ed.groups().empty());
            states.push_back(seen(ed));
            documents.push_back(ed.document().get());
        }
        const std::size_t last = states.size() - 1;
        std::uint64_t revision = ed.revision();
        const std::uint64_t bytes = ed.history_bytes();

        // Undo right after the commit installs the state before it (its very
        // document), redo right after the undo the committed one, again and
        // again.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(ed.revision(), ++revision);
            EXPECT_EQ(ed.document().get(), documents[last - 1]);
            EXPECT_EQ(seen(ed), states[last - 1]);
            EXPECT_EQ(ed.redo_label(), states[last].undo);
            EXPECT_EQ(ed.history_bytes(), bytes);
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
            ASSERT_TRUE(ed.redo());
            EXPECT_TRUE(ed.redo_label().empty());
            EXPECT_EQ(ed.history_bytes(), bytes);
            EXPECT_EQ(ed.revision(), ++revision);
            EXPECT_EQ(ed.document().get(), documents[last]);
            EXPECT_EQ(seen(ed), states[last]);
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        }
        // Undo after undo parses the older text; each state reads as before.
        for (std::size_t k = last; k-- > 0;) {
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(seen(ed), states[k]);
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        }
        EXPECT_EQ(ed.member_text(T(DICTIONARY)), U"dictionary = { [\"DictKey_1\"] = \"Hi\" }");
        for (std::size_t k = 1; k <= last; ++k) {
            ASSERT_TRUE(ed.redo());
            EXPECT_EQ(seen(ed), states[k]);
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        }
    }
}

// A change that no splice reads (an entry added to the root table) parses
// the whole mission text. After a spliced state, the document before it,
// whose chain shares no node with the new one, is not kept for the step
// back: it goes once the group index follows. Undo and redo still lead to
// the same states, each read as a fresh parse would.
TEST(EditorKeptState, AWholeParseAfterASpliceKeepsNoEarlierDocument) {
    Editor ed(archive_of());
    ASSERT_FALSE(ed.groups().empty());
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"Alpha\"", "\"A\"")}, "Rename"));
    ASSERT_NE(lua::detail::chain_figures(*ed.document()).generation, 0u);
    ASSERT_FALSE(ed.groups().empty());
    const Seen spliced = seen(ed);
    const std::weak_ptr<const lua::LuaDocument> before = ed.document();
    ASSERT_TRUE(ed.commit_patches(
        std::vector<lua::Patch>{replacing(ed, "[\"date\"] = 1,", "[\"date\"] = 1, [\"probe\"] = 2,")}, "Insert"));
    ASSERT_EQ(lua::detail::chain_figures(*ed.document()).generation, 0u);
    const Seen whole = seen(ed);
    ASSERT_FALSE(ed.groups().empty());
    EXPECT_TRUE(before.expired());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(seen(ed), spliced);
        ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        ASSERT_TRUE(ed.redo());
        EXPECT_EQ(seen(ed), whole);
        ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    }
}

TEST(EditorKeptState, ANewStepOrARefusalLeavesEveryLaterStateRight) {
    Editor ed(archive_of());
    const Seen opened = seen(ed);
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"Alpha\"", "\"A\"")}, "First"));
    const Seen first = seen(ed);

    // A refused commit (its text does not parse) changes nothing; the undo
    // after it still gives the opened state.
    const Seen before_refusal = seen(ed);
    const auto* document = ed.document().get();
    EXPECT_NE(quorvane_test::refusal([&] {
                  ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"end\"", "\"end")}, "Broken");
              }),
              "<no refusal>");
    EXPECT_EQ(seen(ed), before_refusal);
    EXPECT_EQ(ed.document().get(), document);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(seen(ed), opened);
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));

    // A new step after the undo drops the redo side; its undo gives the
    // opened state again, and the old redo is gone.
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"Tank\"", "\"T\"")}, "Second"));
    EXPECT_FALSE(ed.can_redo());
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(seen(ed).text, opened.text);
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    ASSERT_TRUE(ed.redo());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    EXPECT_NE(ed.text(), first.text);

    // A step of other members only, between: its undo and redo keep the
    // mission text, and the undo of the mission step after it still reads
    // right.
    ASSERT_TRUE(ed.commit_members({{T(DICTIONARY), U"dictionary = {}"}}, "Text"));
    ASSERT_TRUE(ed.undo());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(seen(ed).text, opened.text);
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
}

// ---------------------------------------------------------------------------
// A commit given the caller's parse

TEST(EditorCommitParsed, TakesTheCallersParseOfThePatchedText) {
    Editor ed(archive_of());
    ASSERT_FALSE(ed.groups().empty());
    const std::vector<lua::Patch> patches{replacing(ed, "\"Alpha\"", "\"Alphabet\""),
                                          replacing(ed, "\"end\"", "\"fin\"")};
    const std::shared_ptr<const lua::LuaDocument> parsed =
        lua::parse_document(lua::apply_patches(ed.text(), patches), "mission");

    Editor twin(archive_of());
    ASSERT_FALSE(twin.groups().empty());
    ASSERT_TRUE(twin.commit_patches(patches, "Edit"));

    ASSERT_TRUE(ed.commit_patches(patches, "Edit", parsed));
    EXPECT_EQ(ed.document(), parsed);
    EXPECT_EQ(seen(ed), seen(twin));
    EXPECT_EQ(ed.history_bytes(), twin.history_bytes());
    EXPECT_EQ(ed.revision(), twin.revision());
    EXPECT_EQ(ed.state_digest(), twin.state_digest());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(twin.undo());
    EXPECT_EQ(seen(ed), seen(twin));
    EXPECT_EQ(ed.redo_label(), twin.redo_label());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));

    // Patches that change nothing record nothing, whatever parse comes along.
    const lua::Patch same = replacing(ed, "\"Alpha\"", "\"Alpha\"");
    EXPECT_FALSE(ed.commit_patches(std::vector<lua::Patch>{same}, "Edit", ed.document()));
}

TEST(EditorCommitParsed, RefusesADocumentOfAnyOtherTextAndChangesNothing) {
    struct Case {
        const char* what;
        // The document handed over for the patched text `patched`.
        std::function<std::shared_ptr<const lua::LuaDocument>(const Editor&, const CompactText& patched)> document;
    };
    const std::vector<Case> cases = {
        {"none", [](const Editor&, const CompactText&) { return std::shared_ptr<const lua::LuaDocument>(); }},
        {"the current document", [](const Editor& ed, const CompactText&) { return ed.document(); }},
        {"a text of the same length that differs at its start",
         [](const Editor&, const CompactText& patched) {
             Text t = patched.to_text();
             t.replace(t.find(U"[\"date\"] = 1"), 12, U"[\"date\"] = 2");
             return lua::parse_document(t, "mission");
         }},
        {"a text of the same length that differs at its end",
         [](const Editor&, const CompactText& patched) {
             Text t = patched.to_text();
             t.replace(t.find(U"\"end\""), 5, U"\"End\"");
             return lua::parse_document(t, "mission");
         }},
        {"a text that differs inside the patch",
         [](const Editor&, const CompactText& patched) {
             Text t = patched.to_text();
             t.replace(t.find(U"\"Omega\""), 7, U"\"OMEGA\"");
             return lua::parse_document(t, "mission");
         }},
        {"the patched text with one more character",
         [](const Editor&, const CompactText& patched) {
             return lua::parse_document(patched.to_text() + U" ", "mission");
         }},
        {"the patched text parsed within wider limits",
         [](const Editor&, const CompactText& patched) {
             lua::ParseOptions wide;
             wide.max_nodes += 1;
             return lua::parse_document(patched, "mission", wide);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor ed(archive_of());
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"Tank\"", "\"T\"")}, "First"));
        ASSERT_FALSE(ed.groups().empty());
        const std::vector<lua::Patch> patches{replacing(ed, "\"Alpha\"", "\"Omega\"")};
        const std::shared_ptr<const lua::LuaDocument> given = c.document(ed, lua::apply_patches(ed.text(), patches));
        const Seen before = seen(ed);
        const std::uint64_t bytes = ed.history_bytes();
        const auto document = ed.document();
        const std::uint64_t revision = ed.revision();
        EXPECT_THROW(ed.commit_patches(patches, "Edit", given), TypeError);
        EXPECT_EQ(seen(ed), before);
        EXPECT_EQ(ed.history_bytes(), bytes);
        EXPECT_EQ(ed.document(), document);
        EXPECT_EQ(ed.revision(), revision);
        ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        // The undo right after still gives the opened state.
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), T(MISSION));
        ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    }
}

TEST(EditorCommitParsed, BackToTheOpenedTextHoldsTheArchiveBytesOnce) {
    Editor ed(archive_of());
    const CompactText opened = ed.text();
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{replacing(ed, "\"Alpha\"", "\"A\"")}, "Away"));
    const std::vector<lua::Patch> back{replacing(ed, "\"A\"", "\"Alpha\"")};
    const auto parsed = lua::parse_document(lua::apply_patches(ed.text(), back), "mission");
    ASSERT_TRUE(ed.commit_patches(back, "Back", parsed));
    EXPECT_EQ(ed.text(), opened);
    ASSERT_TRUE(ed.archive().lends_mission_bytes(opened));
    EXPECT_TRUE(ed.text().shares_units(opened));
    EXPECT_FALSE(ed.dirty());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
}

// ---------------------------------------------------------------------------
// Steps in hunks

// A vehicle group `id` at `key` with three units and three route points (its
// position the first unit's and the first point's).
std::string vehicle_group(int key, int id) {
    const std::string n = std::to_string(id);
    std::string units;
    std::string points;
    for (int k = 1; k <= 3; ++k) {
        const std::string x = std::to_string(1000 * id + 10 * k) + ".25";
        const std::string y = std::to_string(-2000 * id - 10 * k) + ".5";
        units += "[" + std::to_string(k) + "] = { [\"unitId\"] = " + std::to_string(10 * id + k) +
                 ", [\"name\"] = \"V" + n + "-" + std::to_string(k) + "\", [\"type\"] = \"M-1\", [\"x\"] = " + x +
                 ", [\"y\"] = " + y + ", [\"heading\"] = 0 },\n";
        points += "[" + std::to_string(k) + "] = { [\"type\"] = \"Turning Point\", [\"action\"] = \"Off Road\", "
                  "[\"x\"] = " + x + ", [\"y\"] = " + y + " },\n";
    }
    return "[" + std::to_string(key) + "] = { [\"groupId\"] = " + n + ", [\"name\"] = \"V" + n + "\", [\"x\"] = " +
           std::to_string(1000 * id + 10) + ".25, [\"y\"] = " + std::to_string(-2000 * id - 10) +
           ".5,\n[\"units\"] = {\n" + units +
           "},\n[\"route\"] = { [\"points\"] = {\n" + points + "} } },\n";
}

std::shared_ptr<const archive::MissionArchive> vehicles_archive() {
    const std::string mission = "mission = { [\"date\"] = 1, [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { "
                                "[1] = { [\"id\"] = 2, [\"name\"] = \"USA\",\n[\"vehicle\"] = { [\"group\"] = {\n" +
                                vehicle_group(1, 1) + vehicle_group(2, 2) +
                                "} } } } } },\n[\"trailer\"] = \"end\" }\n";
    return make_archive(mission, {{DICTIONARY, "dictionary = { [\"DictKey_1\"] = \"Hi\" }"}});
}

// Moves of groups (every unit's and route point's x and y) and changes in
// several places, among steps of one place and of other members: the steps
// in hunks hold less than the one span from their first to their last
// change, are charged what the estimate says, and undo and redo, one at a
// time or after one another, give every state again as a fresh parse reads
// it.
TEST(EditorHunks, MovesAndChangesInSeveralPlacesUndoAndRedoAmongOtherSteps) {
    const auto group = [](int key) {
        return GroupRef(Selector{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", key});
    };
    struct Step {
        const char* what;
        std::function<bool(Editor&)> run;
        bool hunks;  // the step's mission change is held in hunks
    };
    const auto moved = [&](std::vector<int> keys, double dx, double dy) {
        return [=](Editor& ed) {
            std::vector<GroupRef> refs;
            for (int key : keys) refs.push_back(group(key));
            return spatial::translate_groups(ed, refs, spatial::Number(dx), spatial::Number(dy));
        };
    };
    const auto patched = [](std::vector<std::pair<const char*, const char*>> edits) {
        return [=](Editor& ed) {
            std::vector<lua::Patch> patches;
            for (const auto& [from, to] : edits) patches.push_back(replacing(ed, from, to));
            const std::uint64_t estimate = ed.estimate_patch_step_size(patches, "Edit");
            const std::uint64_t bytes = ed.history_bytes();
            const bool done = ed.commit_patches(patches, "Edit");
            EXPECT_EQ(ed.history_bytes() - bytes, estimate);
            return done;
        };
    };
    const std::vector<Step> steps = {
        {"one group moved", moved({1}, 125, -40), true},
        {"another group renamed", patched({{"\"V2\"", "\"Victor 2\""}}), false},
        {"headings of two units", patched({{"[\"heading\"] = 0", "[\"heading\"] = 1.5"},
                                           {"\"V1-3\", [\"type\"] = \"M-1\"", "\"V1-3\", [\"type\"] = \"M-2\""}}),
         true},
        {"the dictionary", [](Editor& ed) { return ed.commit_members({{T(DICTIONARY), U"dictionary = {}"}}, "Text"); },
         false},
        {"both groups moved", moved({1, 2}, -7.5, 3000), true},
        {"the date and the trailer", patched({{"[\"date\"] = 1", "[\"date\"] = 2"}, {"\"end\"", "\"fin\""}}), true},
        {"one group moved back", moved({1}, -125, 40), true},
    };
    Editor ed(vehicles_archive());
    ASSERT_EQ(ed.groups().size(), 2u);
    std::vector<Seen> states{seen(ed)};
    std::vector<std::uint64_t> bytes{ed.history_bytes()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Text old_text = ed.text().to_text();
        ASSERT_TRUE(step.run(ed));
        ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        states.push_back(seen(ed));
        bytes.push_back(ed.history_bytes());
        // What the one span would be charged, against the step's charge.
        const std::uint64_t one_span =
            detail::history_step(ed.undo_label(), detail::Delta::between(old_text, ed.text()), {}).size;
        const std::uint64_t charged = bytes.back() - bytes[bytes.size() - 2];
        if (step.hunks) {
            EXPECT_LT(charged, one_span);
        } else if (ed.text() != old_text) {
            EXPECT_EQ(charged, one_span);
        }
    }
    const std::size_t last = states.size() - 1;
    // Undo and redo right after one another (the kept state), then all the
    // way back and forth (each text rebuilt from the steps), twice.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (std::size_t k = last; k > 0; --k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(seen(ed), states[k - 1]);
            ASSERT_TRUE(ed.redo());
            EXPECT_EQ(seen(ed), states[k]);
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(seen(ed), states[k - 1]);
            EXPECT_EQ(ed.history_bytes(), bytes.back());
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        }
        EXPECT_FALSE(ed.undo());
        for (std::size_t k = 1; k <= last; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(ed.redo());
            EXPECT_EQ(seen(ed), states[k]);
            ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
        }
        EXPECT_FALSE(ed.redo());
    }
    // Back at the opened state by the steps.
    while (ed.undo()) {
    }
    EXPECT_EQ(seen(ed), states.front());
    EXPECT_TRUE(ed.archive().lends_mission_bytes(ed.text()));
}

// ---------------------------------------------------------------------------
// Sequences of steps against a twin that parses every state it installs

// What one step of a sequence does, on the editor and on its twin alike.
enum class Op {
    patch,          // a patch commit of one edit
    parsed,         // the same with the caller's parse (the twin commits plainly)
    both,           // the mission and the dictionary in one commit_members step
    dictionary,     // the dictionary only (now and then back to its archive text)
    opened,         // the mission back to its opened text (commit_members, or a patch with its parse)
    unchanged,      // patches that give the current text: nothing recorded
    broken,         // a patch whose text does not parse: refused
    wrong_parse,    // a parse of another text handed over: refused (TypeError)
    undo,
    redo,
    save,
    burst,          // enough commits to drop the oldest steps by count
    spliced,        // a patch at the start, middle or end of the text, in or next to strings and
                    // comments, or one that changes a value's kind
    same_length,    // a value replaced by a literal of the same length (of any kind)
    several,        // the date, the first group's name and the trailer in one patch commit (a step in
                    // hunks, or one span where an end only inserts or removes)
};

const char* op_name(Op op) {
    switch (op) {
        case Op::patch: return "patch";
        case Op::parsed: return "parsed";
        case Op::both: return "both";
        case Op::dictionary: return "dictionary";
        case Op::opened: return "opened";
        case Op::unchanged: return "unchanged";
        case Op::broken: return "broken";
        case Op::wrong_parse: return "wrong_parse";
        case Op::undo: return "undo";
        case Op::redo: return "redo";
        case Op::save: return "save";
        case Op::burst: return "burst";
        case Op::spliced: return "spliced";
        case Op::same_length: return "same_length";
        case Op::several: return "several";
    }
    return "?";
}

// One edit of the mission text as a patch over `ed`'s current text, chosen by
// `pick`: a group name (texts of one, two and four bytes per code point), the
// date, the trailer, or the second group removed or put back.
lua::Patch edit_of(const Editor& ed, std::uint32_t pick) {
    static const std::vector<const char32_t*> names = {U"\"Alpha\"", U"\"A\"", U"\"Альфа\"", U"\"Alpha 🛩\"",
                                                       U"\"Alphabet\""};
    static const std::vector<const char32_t*> trailers = {U"\"end\"", U"\"fin\"", U"\"конец\"", U"\"🏁\""};
    const lua::LuaDocument& doc = *ed.document();
    const auto replace = [&doc](const lua::Node& node, const char32_t* to) {
        return lua::Patch{doc.start(node), doc.end(node), Text(to)};
    };
    switch (pick % 4) {
        case 0: {
            const lua::Node* name =
                doc.lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"name"});
            EXPECT_NE(name, nullptr);
            return replace(*name, names[(pick / 4) % names.size()]);
        }
        case 1: {
            const lua::Node* date = doc.lookup({U"date"});
            EXPECT_NE(date, nullptr);
            return {ed.document()->start(date), ed.document()->end(date), T(std::to_string(pick / 4 % 7))};
        }
        case 2: {
            const lua::Node* trailer = doc.lookup({U"trailer"});
            EXPECT_NE(trailer, nullptr);
            return replace(*trailer, trailers[(pick / 4) % trailers.size()]);
        }
        default: {
            const Text bravo =
                T(R"([2] = { ["groupId"] = 2, ["name"] = "Bravo", ["frequency"] = 251, ["modulation"] = 0 },)");
            if (const lua::TableEntry* second =
                    doc.entry({U"coalition", U"blue", U"country", 1, U"plane", U"group", 2}))
                return {ed.document()->start(second), ed.document()->separator_end(second), Text()};
            const auto* groups = doc.lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group"});
            EXPECT_NE(groups, nullptr);
            const std::size_t at = ed.document()->close_start(groups->as<lua::LuaTable>());
            return {at, at, bravo + U" "};
        }
    }
}

// One more edit of the mission text, chosen by `pick`, that the editor reads
// again only in part: the date's value of another kind, the trailer's string
// with comment marks inside, a comment put in or taken out next to the group
// name, a name that holds comment marks, a comment at the very start of the
// text or after its end, a group's frequency as a table.
std::vector<lua::Patch> spliced_edit_of(const Editor& ed, std::uint32_t pick) {
    static const std::vector<const char32_t*> kinds = {U"{ 1 }", U"\"1\"",          U"true",
                                                       U"1",     U"{ [\"x\"] = { 2 } }", U"nil"};
    static const std::vector<const char32_t*> strings = {U"\"end -- not a comment\"", U"\"--[[ x ]]\"", U"'--'",
                                                         U"[[-- ]]"};
    static const std::vector<const char32_t*> names = {U"\"Al--pha\"", U"\"Alpha\" -- note\n", U"\"Alpha\" --[[ n ]]",
                                                       U"\"Alpha\"", U"\"A\\\"--\""};
    const lua::LuaDocument& doc = *ed.document();
    const CompactText& text = doc.text();
    const auto replace = [&doc](const lua::Node& node, const char32_t* to) {
        return std::vector<lua::Patch>{{doc.start(node), doc.end(node), Text(to)}};
    };
    switch (pick % 6) {
        case 0: {
            const lua::Node* date = doc.lookup({U"date"});
            EXPECT_NE(date, nullptr);
            return replace(*date, kinds[(pick / 6) % kinds.size()]);
        }
        case 1: {
            const lua::Node* trailer = doc.lookup({U"trailer"});
            EXPECT_NE(trailer, nullptr);
            return replace(*trailer, strings[(pick / 6) % strings.size()]);
        }
        case 2: {
            // The name with what follows it up to the separator.
            const lua::TableEntry* name =
                doc.entry({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"name"});
            EXPECT_NE(name, nullptr);
            const std::size_t end =
                name->has_separator ? ed.document()->separator_end(name) - 1 : ed.document()->end(name);
            return {{ed.document()->start(name->value), end, Text(names[(pick / 6) % names.size()])}};
        }
        case 3: {
            const Text head = U"-- head\n";
            if (text.starts_with(head)) return {{0, head.size(), Text()}};
            return {{0, 0, head}};
        }
        case 4: {
            const Text tail = U" -- tail";
            if (text.ends_with(tail)) return {{text.size() - tail.size(), text.size(), Text()}};
            return {{text.size(), text.size(), tail}};
        }
        default: {
            const lua::Node* frequency =
                doc.lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 2, U"frequency"});
            if (frequency == nullptr) return {};
            return replace(*frequency, pick % 2 ? U"{ 251 }" : U"251");
        }
    }
}

// A value replaced by a literal of just its length, chosen by `pick`, so
// that the text keeps its length: the date, the trailer, the first group's
// ID or name, the second group's frequency, by digits, a string, a table, a
// boolean or nil where one fits.
std::vector<lua::Patch> same_length_edit_of(const Editor& ed, std::uint32_t pick) {
    const lua::LuaDocument& doc = *ed.document();
    const std::vector<std::vector<lua::LuaKey>> paths = {
        {U"date"},
        {U"trailer"},
        {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"groupId"},
        {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"name"},
        {U"coalition", U"blue", U"country", 1, U"plane", U"group", 2, U"frequency"},
    };
    const lua::Node* node = doc.lookup(paths[pick % paths.size()]);
    if (node == nullptr) return {};
    const std::size_t length = ed.document()->end(node) - ed.document()->start(node);
    std::vector<std::string> fits{std::string(length, static_cast<char>('1' + pick / 5 % 9))};
    if (length >= 2) fits.push_back("\"" + std::string(length - 2, static_cast<char>('a' + pick / 5 % 26)) + "\"");
    if (length >= 2) fits.push_back("{" + std::string(length - 2, ' ') + "}");
    if (length == 3) fits.push_back("nil");
    if (length == 4) fits.push_back("true");
    if (length == 5) fits.push_back("false");
    return {{ed.document()->start(node), ed.document()->end(node), T(fits[pick / 45 % fits.size()])}};
}

// The twin keeps nothing between steps: a refused commit of a new mission
// text drops what the editor keeps before it parses, so every undo and redo
// of the twin parses its text again.
void drop_kept(Editor& twin) {
    EXPECT_NE(quorvane_test::refusal([&] { twin.commit_members({{U"mission", CompactText(U"mission = {")}}, "Drop"); }),
              "<no refusal>");
}

// `documents` holds every document the editor installed, `twin_documents`
// the twin's; `kept` counts the undo and redo steps that installed one the
// editor had before.
struct Held {
    std::vector<std::shared_ptr<const lua::LuaDocument>> documents;
    std::vector<std::shared_ptr<const lua::LuaDocument>> twin_documents;
    std::size_t kept = 0;
};

// Runs one step on the editor and its twin; both must answer alike.
void run_step(Editor& ed, Editor& twin, Op op, std::uint32_t pick, const std::filesystem::path& folder,
              Held& held) {
    const auto one = [](const lua::Patch& patch) { return std::vector<lua::Patch>{patch}; };
    const std::string label = std::string(op_name(op)) + " " + std::to_string(pick);
    switch (op) {
        case Op::patch:
        case Op::parsed:
        case Op::unchanged: {
            std::vector<lua::Patch> patches = one(edit_of(ed, pick));
            if (op == Op::unchanged) {
                lua::Patch& p = patches.front();
                p.replacement = ed.text().substr(p.start, p.end - p.start);
            }
            bool done = false;
            if (op == Op::parsed) {
                done = ed.commit_patches(patches, label,
                                         lua::parse_document(lua::apply_patches(ed.text(), patches), "mission"));
            } else {
                done = ed.commit_patches(patches, label);
            }
            EXPECT_EQ(done, twin.commit_patches(patches, label));
            if (op == Op::unchanged) {
                EXPECT_FALSE(done);
            }
            return;
        }
        case Op::opened:
            if (pick % 3 == 2) {
                // The whole text replaced by the opened one, with its parse.
                const std::vector<lua::Patch> patches{{0, ed.text().size(), T(MISSION)}};
                const bool done = ed.commit_patches(patches, label, lua::parse_document(T(MISSION), "mission"));
                EXPECT_EQ(done, twin.commit_patches(patches, label));
                return;
            }
            [[fallthrough]];
        case Op::both:
        case Op::dictionary: {
            MemberChanges changes;
            if (op == Op::both) changes.emplace_back(U"mission", lua::apply_patches(ed.text(), one(edit_of(ed, pick))));
            if (op == Op::opened) changes.emplace_back(U"mission", CompactText(T(MISSION)));
            if (op != Op::opened || pick % 2 == 0) {
                const std::string value = pick % 3 == 0 ? "Hi" : "Hi " + std::to_string(pick % 5);
                changes.emplace_back(T(DICTIONARY), T("dictionary = { [\"DictKey_1\"] = \"" + value + "\" }"));
            }
            EXPECT_EQ(ed.commit_members(changes, label), twin.commit_members(changes, label));
            return;
        }
        case Op::broken: {
            const lua::Node* date = ed.document()->lookup({U"date"});
            ASSERT_NE(date, nullptr);
            const std::vector<lua::Patch> patches{{ed.document()->start(date), ed.document()->end(date), U"{"}};
            EXPECT_NE(quorvane_test::refusal([&] { ed.commit_patches(patches, label); }), "<no refusal>");
            EXPECT_NE(quorvane_test::refusal([&] { twin.commit_patches(patches, label); }), "<no refusal>");
            return;
        }
        case Op::wrong_parse: {
            const std::vector<lua::Patch> patches = one(edit_of(ed, pick));
            const std::vector<lua::Patch> other = one(edit_of(ed, pick + 4));
            const CompactText patched = lua::apply_patches(ed.text(), patches);
            const CompactText given = lua::apply_patches(ed.text(), other);
            if (given == patched) return;
            EXPECT_THROW(ed.commit_patches(patches, label, lua::parse_document(given, "mission")), TypeError);
            return;
        }
        case Op::undo:
        case Op::redo: {
            drop_kept(twin);
            const bool done = op == Op::undo ? ed.undo() : ed.redo();
            EXPECT_EQ(done, op == Op::undo ? twin.undo() : twin.redo());
            if (done) {
                // The twin's state is a parse of its own.
                for (const auto& earlier : held.twin_documents) EXPECT_NE(twin.document(), earlier);
                for (const auto& earlier : held.documents) held.kept += ed.document() == earlier ? 1 : 0;
            }
            break;
        }
        case Op::save: {
            const std::string name = "save-" + std::to_string(pick) + ".miz";
            ed.save_as(folder / ("a" + name), true);
            twin.save_as(folder / ("b" + name), true);
            return;
        }
        case Op::spliced: {
            const std::vector<lua::Patch> patches = spliced_edit_of(ed, pick);
            const std::string a = quorvane_test::refusal([&] { ed.commit_patches(patches, label); });
            const std::string b = quorvane_test::refusal([&] { twin.commit_patches(patches, label); });
            EXPECT_EQ(a, b);
            return;
        }
        case Op::same_length: {
            const std::vector<lua::Patch> patches = same_length_edit_of(ed, pick);
            const std::string a = quorvane_test::refusal([&] { ed.commit_patches(patches, label); });
            const std::string b = quorvane_test::refusal([&] { twin.commit_patches(patches, label); });
            EXPECT_EQ(a, b);
            return;
        }
        case Op::several: {
            // Each place's edit as `patch` draws it, with or without the
            // caller's parse.
            const std::uint32_t k = 4 * (pick / 8);
            const std::vector<lua::Patch> patches{edit_of(ed, k + 1), edit_of(ed, k + 4), edit_of(ed, k + 2)};
            if (pick % 2 == 1) {
                const std::shared_ptr<const lua::LuaDocument> parsed =
                    lua::parse_document(lua::apply_patches(ed.text(), patches), "mission");
                EXPECT_EQ(ed.commit_patches(patches, label, parsed), twin.commit_patches(patches, label));
            } else {
                EXPECT_EQ(ed.commit_patches(patches, label), twin.commit_patches(patches, label));
            }
            return;
        }
        case Op::burst: {
            for (std::uint32_t i = 0; i < MAX_HISTORY_STEPS + 1; ++i) {
                const std::vector<lua::Patch> patches = one(edit_of(ed, 1 + 4 * (pick + i)));
                EXPECT_EQ(ed.commit_patches(patches, "Burst"), twin.commit_patches(patches, "Burst"));
            }
            return;
        }
    }
}

// The editor and its twin answer alike, and the editor's state reads as a
// fresh parse of its text.
void expect_twins(const Editor& ed, const Editor& twin, const CompactText& opened) {
    ASSERT_EQ(ed.text(), twin.text());
    ASSERT_NO_FATAL_FAILURE(
        expect_same_node(*ed.document(), ed.document()->root(), *twin.document(), twin.document()->root()));
    EXPECT_EQ(ed.document()->node_count(), twin.document()->node_count());
    ASSERT_NO_FATAL_FAILURE(expect_fresh(ed));
    EXPECT_EQ(seen(ed), seen(twin));
    EXPECT_EQ(ed.revision(), twin.revision());
    EXPECT_EQ(ed.redo_label(), twin.redo_label());
    EXPECT_EQ(ed.can_redo(), twin.can_redo());
    EXPECT_EQ(ed.history_bytes(), twin.history_bytes());
    EXPECT_EQ(ed.dropped_history_count(), twin.dropped_history_count());
    EXPECT_EQ(ed.dropped_history_labels(), twin.dropped_history_labels());
    EXPECT_EQ(ed.state_digest(), twin.state_digest());
    EXPECT_EQ(ed.saved_digest(), twin.saved_digest());
    EXPECT_EQ(ed.dirty(), ed.state_digest() != ed.saved_digest());
    EXPECT_EQ(ed.member_text(T(DICTIONARY)), twin.member_text(T(DICTIONARY)));
    const std::vector<GroupInfo>& a = ed.groups();
    const std::vector<GroupInfo>& b = twin.groups();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].selector, b[i].selector);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].group_id, b[i].group_id);
        EXPECT_EQ(a[i].clone_block_reason(), b[i].clone_block_reason());
    }
    EXPECT_EQ(detail::group_lookup(ed).by_id, detail::group_lookup(twin).by_id);
    // Back at the opened text, the archive's bytes are held once.
    if (ed.text() == opened) {
        EXPECT_TRUE(ed.text().shares_units(opened));
    }
}

TEST(EditorKeptState, SequencesAnswerAsATwinThatParsesEveryState) {
    struct Case {
        const char* what;
        std::vector<Op> ops;     // scripted; empty: `steps` drawn from `seed`
        std::uint32_t seed = 0;
        std::size_t steps = 0;
    };
    using enum Op;
    const std::vector<Case> cases = {
        {"commit, undo, another commit, undo, redo", {patch, undo, patch, undo, redo, undo, undo, redo, redo}},
        {"commit_members steps", {both, undo, redo, both, dictionary, undo, undo, redo, redo, undo, undo}},
        {"refusals between", {patch, broken, undo, wrong_parse, redo, broken, undo, parsed, wrong_parse, undo, redo}},
        {"a save between", {patch, save, undo, redo, undo, save, redo, undo, patch, save, undo, undo, redo}},
        {"steps of the dictionary only", {patch, dictionary, undo, undo, redo, redo, dictionary, undo, redo}},
        {"back to the opened text", {patch, opened, undo, redo, undo, undo, redo, opened, undo, redo}},
        {"unchanged commits between", {patch, unchanged, undo, unchanged, redo, unchanged, undo}},
        {"the oldest steps dropped", {patch, burst, undo, redo, undo, undo, redo, patch, burst, undo}},
        {"drawn 1", {}, 1, 120},
        {"drawn 2", {}, 2, 120},
        {"drawn 3", {}, 3, 120},
        {"drawn 4", {}, 4, 120},
        {"drawn 5", {}, 5, 120},
        {"drawn 6", {}, 6, 120},
        {"spliced and drawn 1", {spliced, spliced, undo, spliced, redo, undo, undo, redo}, 11, 150},
        {"spliced steps undone and redone several at a time",
         {spliced, spliced, spliced, spliced, undo, undo, undo, undo, redo, redo, redo, undo, undo, save, redo, redo,
          redo, spliced, undo, undo, undo, undo, redo, redo}},
        {"spliced and drawn 2", {}, 12, 150},
        {"spliced and drawn 3", {}, 13, 150},
        {"spliced and drawn 4", {}, 14, 150},
        {"same-length steps undone and redone several at a time",
         {same_length, same_length, same_length, same_length, same_length, undo, undo, undo, undo, redo, redo, undo,
          same_length, spliced, same_length, undo, undo, undo, redo, redo, redo, undo, undo, undo, undo, redo}},
        {"same-length and drawn 1", {}, 21, 150},
        {"same-length and drawn 2", {}, 22, 150},
        {"steps in several places undone and redone several at a time",
         {several, several, patch, several, undo, undo, undo, redo, redo, undo, several, spliced, several, undo, undo,
          undo, redo, redo, save, undo, redo, redo}},
        {"several places and drawn 1", {}, 31, 150},
        {"several places and drawn 2", {}, 32, 150},
        {"several places and drawn 3", {}, 33, 150},
    };
    // Undo and redo are drawn most often, so that runs of them happen.
    const std::vector<Op> drawn = {patch, parsed, both,   dictionary, opened, unchanged, broken, wrong_parse,
                                   undo,  undo,   undo,   undo,       redo,   redo,      redo,   save};
    // The cases of spliced commits draw those besides.
    std::vector<Op> with_spliced = drawn;
    with_spliced.insert(with_spliced.end(), {spliced, spliced, spliced, spliced, spliced, spliced, spliced, spliced});
    // And the cases of same-length commits those too.
    std::vector<Op> with_same_length = with_spliced;
    with_same_length.insert(with_same_length.end(), {same_length, same_length, same_length, same_length,
                                                     same_length, same_length, same_length, same_length});
    // And the cases of commits in several places those too.
    std::vector<Op> with_several = with_same_length;
    with_several.insert(with_several.end(), {several, several, several, several, several, several, several, several});
    const quorvane_test::TempDir folder("quorvane-keep-");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor ed(archive_of());
        Editor twin(archive_of());
        detail::parse_every_state(twin);
        const CompactText opened = ed.text();
        ASSERT_TRUE(ed.archive().lends_mission_bytes(opened));
        Held held{{ed.document()}, {twin.document()}, 0};
        std::mt19937 random(c.seed);
        std::vector<Op> ops = c.ops;
        const std::vector<Op>& from = c.seed > 30   ? with_several
                                      : c.seed > 20 ? with_same_length
                                      : c.seed > 10 ? with_spliced
                                                    : drawn;
        for (std::size_t i = 0; i < c.steps; ++i) ops.push_back(from[random() % from.size()]);
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const std::uint32_t pick = random() % 1000;
            SCOPED_TRACE(std::to_string(i) + ": " + op_name(ops[i]) + " " + std::to_string(pick));
            ASSERT_NO_FATAL_FAILURE(run_step(ed, twin, ops[i], pick, folder.path(), held));
            held.documents.push_back(ed.document());
            held.twin_documents.push_back(twin.document());
            ASSERT_NO_FATAL_FAILURE(expect_twins(ed, twin, opened));
        }
        // Some steps took the kept state, or the run tested nothing of it.
        EXPECT_GT(held.kept, 0U);
    }
}

}  // namespace

}  // namespace editor_keep_test
