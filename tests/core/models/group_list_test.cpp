// The group list's rows, search, notes, summaries and enable rule, over the
// demo's groups and variations of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "support/fixtures.hpp"

namespace {

namespace gl = quorvane::group_list;
using quorvane::editor::Editor;
using quorvane::editor::GroupInfo;
using quorvane_test::make_editor;
using quorvane_test::T;

// Each call builds the demo bytes anew and opens them, so no test shares an editor with another.
Editor demo_editor() { return Editor(quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes())); }

// A demo group with its radio changed.
GroupInfo on_radio(GroupInfo group, std::optional<double> frequency, std::optional<long> modulation) {
    // The group is taken by value, so the change stays in the returned copy and the editor's own
    // record keeps its radio.
    group.frequency = frequency;
    // The presence test has to come before the conversion, since reading an empty optional is
    // undefined. An absent modulation stays absent and does not become 0, which would read as AM.
    group.modulation = modulation ? std::optional<mpz_class>(*modulation) : std::nullopt;
    return group;
}

TEST(GroupList, RowsShowSevenColumnsAndKeepPositionsUnderSearch) {
    const Editor editor = demo_editor();
    const auto& groups = editor.groups();
    ASSERT_EQ(groups.size(), 4U);
    const std::vector<gl::Row> all = gl::rows(groups, U"");
    ASSERT_EQ(all.size(), 4U);
    EXPECT_EQ(all[0].values[0], "blue");
    EXPECT_EQ(all[0].values[1], "plane");
    EXPECT_EQ(all[0].values[3], "Blue training flight");
    EXPECT_EQ(all[0].values[4], "1");
    // The frequency is shown with three decimals, also when it is a whole number of MHz.
    EXPECT_EQ(all[0].values[5], "251.000");
    EXPECT_EQ(all[0].values[6], "AM");
    EXPECT_EQ(all[2].values[6], "FM");
    EXPECT_EQ(all[3].values[5], "—");  // the ground group has no radio
    EXPECT_EQ(all[3].values[6], "—");

    // The row id keeps the position among all groups.
    const std::vector<gl::Row> red = gl::rows(groups, U"  RED ");
    // The query is trimmed and its case ignored. The single row found stands first in the result
    // but keeps index 3, so code that goes from a row back to its group must use the index and not
    // the place in the list.
    ASSERT_EQ(red.size(), 1U);
    EXPECT_EQ(red[0].index, 3U);
    EXPECT_EQ(gl::row_id(red[0].index), "g3");

    // The hidden ID column is searched as text.
    ASSERT_TRUE(groups[1].group_id.has_value());
    // The digits of an ID may also occur in other groups' fields, so the test only asks that group
    // 1 is among the rows found.
    const std::string id = std::to_string(*groups[1].group_id);
    bool found = false;
    for (const gl::Row& row : gl::rows(groups, T(id))) found = found || row.index == 1;
    EXPECT_TRUE(found);
}

TEST(GroupList, SearchFoldsCaseFully) {
    const Editor editor = demo_editor();
    GroupInfo group = editor.groups()[0];
    // Full case folding turns "ß" into "ss", which is how "STRASSE" finds this name; plain
    // lower-casing would leave the "ß" and miss it.
    group.name = T("Straße Ωmega");
    struct Case {
        std::u32string typed;
        bool found;
    };
    // The query is looked up as one piece of text, not word by word. "usa blue" matches across the
    // border between country and side, while "plane blue" has the right words in the wrong order
    // and finds nothing. An empty query matches.
    const Case cases[] = {
        {U"STRASSE", true},   {U"strasse ωMEGA", true}, {U"ΩMEGA", true},   {U"  straße  ", true},
        {U"blue plane", true},  // fields joined by single spaces: name, country, side, category, ID
        {U"plane blue", false},
        {U"usa blue", true},  {U"PLANE", true},        {U"tank", false},   {U"", true},
    };
    // matches compares with a query that is already folded, so the typed text has to go through
    // fold_query first.
    for (const Case& c : cases)
        EXPECT_EQ(gl::matches(gl::fold_query(c.typed), group), c.found) << quorvane::text::to_utf8(c.typed);
}

// An old mission: three groups named by dictionary keys, the dictionary
// holding two of them (one as plain text, one as a further key), and one
// group named plainly.
Editor keyed_names_editor(bool with_dictionary = true) {
    // Each pair is a group name and the name of its unit. The fourth pair is plain text and must
    // pass through unchanged.
    const std::string mission = quorvane_test::plane_groups_mission({{"DictKey_GroupName_1", "DictKey_UnitName_1"},
                                                                     {"DictKey_GroupName_2", "DictKey_UnitName_2"},
                                                                     {"DictKey_GroupName_3", "DictKey_UnitName_3"},
                                                                     {"Plain Tanker", "Plain-1"}});
    // The unit's key has an entry as well, which must not be counted among the group names.
    // DictKey_GroupName_3 has none.
    const std::string dictionary = R"~(dictionary = {
    ["DictKey_GroupName_1"] = "FAC JACK",
    ["DictKey_GroupName_2"] = "DictKey_GroupName_9",
    ["DictKey_UnitName_1"] = "JACK 1",
}
)~";
    if (!with_dictionary) return make_editor(mission);
    // The empty RU dictionary lies beside the DEFAULT one, so the names are found only if DEFAULT
    // is the one consulted.
    return make_editor(mission, {{"l10n/DEFAULT/dictionary", dictionary}, {"l10n/RU/dictionary", "dictionary = {}"}});
}

TEST(GroupList, NamesThatAreDictionaryKeysShowTheDictionaryText) {
    const Editor editor = keyed_names_editor();
    const auto& groups = editor.groups();
    ASSERT_EQ(groups.size(), 4U);
    const gl::ShownNames names = gl::ShownNames::read(editor);
    // Three groups carry keys, but only the first leads to plain text, so only one name is held.
    EXPECT_EQ(names.size(), 1U);

    struct Case {
        std::size_t index;
        std::string shown;
        std::string hover_key;
    };
    // The hover key is filled only where the shown text replaced a stored key. Where the stored
    // name itself is shown it stays empty, even if that name looks like a key.
    const Case cases[] = {
        {0, "FAC JACK", "DictKey_GroupName_1"},
        {1, "DictKey_GroupName_2", ""},  // an entry that is itself a key stays the stored name
        {2, "DictKey_GroupName_3", ""},  // no entry: the stored name
        {3, "Plain Tanker", ""},
    };
    const std::vector<gl::Row> all = gl::rows(groups, U"", names);
    ASSERT_EQ(all.size(), 4U);
    for (const Case& c : cases) {
        EXPECT_EQ(all[c.index].values[3], c.shown) << c.index;
        EXPECT_EQ(all[c.index].name_key, c.hover_key) << c.index;
    }
    // The records keep the stored key: edits never see the shown text.
    EXPECT_EQ(groups[0].name, T("DictKey_GroupName_1"));

    // The search looks in the shown name, not in the key.
    const std::vector<gl::Row> fac = gl::rows(groups, U"fac", names);
    // Checked with ASSERT because the next line reads the first row.
    ASSERT_EQ(fac.size(), 1U);
    EXPECT_EQ(fac[0].index, 0U);
    // Only the first group's stored key contains "GroupName_1", and that group is searched by "FAC
    // JACK" instead, so nothing is found. In the other direction, empty ShownNames leave the
    // stored keys in place and "fac" has nothing to match.
    EXPECT_EQ(gl::rows(groups, U"GroupName_1", names).size(), 0U);
    EXPECT_EQ(gl::rows(groups, U"fac", gl::ShownNames()).size(), 0U);

    // The heading and the menu title name the group as the list does.
    EXPECT_EQ(gl::selection_heading(std::span(groups).first(1), names), "FAC JACK\nID 1 · USA · plane");
    EXPECT_EQ(gl::menu_title(std::span(groups).first(1), names), "FAC JACK");
}

// The two forms of rows must agree: one folds the groups' fields during the search, the other
// takes SearchKeys made beforehand. The keyed editor is included because there the searched name
// differs from the stored one.
TEST(GroupList, SearchKeysMadeOnceFindWhatFoldingEachKeystrokeFinds) {
    const Editor demo = demo_editor();
    const Editor keyed = keyed_names_editor();
    // Reduces the rows to their group positions, so a difference between the two searches shows up
    // as the groups concerned and in their order.
    const auto indices = [](const std::vector<gl::Row>& rows) {
        std::vector<std::size_t> out;
        for (const gl::Row& row : rows) out.push_back(row.index);
        return out;
    };
    for (const Editor* editor : {&demo, &keyed}) {
        const gl::ShownNames names = gl::ShownNames::read(*editor);
        // The keys are made from the same groups and the same shown names that rows gets below.
        // Keys made from other groups or names would not describe these rows, so they have to be
        // made again when either changes.
        const gl::SearchKeys keys(editor->groups(), names);
        EXPECT_EQ(keys.size(), editor->groups().size());
        // The queries cover the empty one, one with spaces around it, text that only the
        // dictionary supplies, a lone digit and one without any match.
        for (const std::u32string_view typed : {U"", U"  BLUE ", U"fac", U"plane usa", U"RED", U"2", U"nothing"}) {
            SCOPED_TRACE(quorvane::text::to_utf8(typed));
            const std::vector<gl::Row> folded = gl::rows(editor->groups(), typed, names);
            const std::vector<gl::Row> kept = gl::rows(editor->groups(), typed, names, keys);
            EXPECT_EQ(indices(kept), indices(folded));
            // Equal sizes must hold before the loop, which indexes both lists with one counter.
            ASSERT_EQ(kept.size(), folded.size());
            for (std::size_t i = 0; i < kept.size(); ++i) {
                EXPECT_EQ(kept[i].values, folded[i].values);
                EXPECT_EQ(kept[i].name_key, folded[i].name_key);
            }
        }
    }
}

TEST(GroupList, WithoutADictionaryOrKeyedNamesNothingIsRead) {
    const Editor bare = keyed_names_editor(false);
    // Keyed names without a dictionary give no shown names, and the row falls back to the stored
    // key.
    EXPECT_EQ(gl::ShownNames::read(bare).size(), 0U);
    EXPECT_EQ(gl::rows(bare.groups(), U"", gl::ShownNames::read(bare))[0].values[3], "DictKey_GroupName_1");
    const Editor demo = demo_editor();
    // The demo's groups are named plainly, so there is nothing to replace.
    EXPECT_EQ(gl::ShownNames::read(demo).size(), 0U);
}

TEST(GroupList, EmptyNotes) {
    // Without a document the typed text plays no part in the note.
    EXPECT_EQ(gl::empty_note(false, U"x"),
              "ミッションを開くと、ここにグループが並びます。\n右の地図の「ミッションを始める」から始められます。");
    // A query of spaces counts as no query, so the note speaks of a mission without groups and not
    // of a search without result.
    EXPECT_EQ(gl::empty_note(true, U"   "),
              "このミッションにはグループがありません。\n「グループを追加…」で追加できます（地上・艦艇・静的物体）。");
    EXPECT_EQ(gl::empty_note(true, U"  タンク "), "「タンク」に一致するグループはありません。\n「クリア」で全件に戻ります。");
    const std::u32string long_query(50, U'あ');
    // A long query is quoted only up to its first 40 characters, without an ellipsis. The cut
    // counts characters and not UTF-8 bytes; each "あ" takes three bytes.
    EXPECT_EQ(gl::empty_note(true, long_query),
              "「" + quorvane::text::to_utf8(long_query.substr(0, 40)) +
                  "」に一致するグループはありません。\n「クリア」で全件に戻ります。");
}

TEST(GroupList, HeadingAndFrequencyLine) {
    const Editor editor = demo_editor();
    const auto& groups = editor.groups();
    // The heading has three forms: a prompt for an empty selection, name and details on two lines
    // for one group, and only the number for several.
    EXPECT_EQ(gl::selection_heading({}), "グループを選択してください");
    const std::string one = gl::selection_heading(std::span(groups).first(1));
    EXPECT_EQ(one, "Blue training flight\nID " + std::to_string(*groups[0].group_id) + " · USA · plane");
    EXPECT_EQ(gl::selection_heading(groups), "4 グループを選択");

    // Modulation 0 reads as AM and 1 as FM. Another value, such as the 7 below, is shown as a dash
    // while the frequency stays.
    const GroupInfo am251 = on_radio(groups[0], 251.0, 0);
    struct Case {
        std::vector<GroupInfo> selected;
        std::string line;
    };
    // "すべて" needs more than one group with the same frequency and the same modulation: 251.0 with
    // 0 and 251.0 with 1 already differ. If every group lacks a frequency the line says so,
    // whatever the modulation. A mix of set and missing counts as different, and the number given
    // is that of all selected groups, 3 in the last case, not of the distinct values.
    const std::vector<Case> cases = {
        {{}, ""},
        {{am251}, "現在: 251.000 MHz · AM"},
        {{am251, on_radio(groups[1], 251.0, 0)}, "現在: すべて 251.000 MHz · AM"},
        {{am251, on_radio(groups[1], 251.0, 1)}, "現在: 2 グループで値が異なります"},
        {{on_radio(groups[3], std::nullopt, std::nullopt)}, "現在: 周波数なし"},
        {{on_radio(groups[3], std::nullopt, 0), on_radio(groups[3], std::nullopt, 0)}, "現在: 周波数なし"},
        {{on_radio(groups[0], 40.0, 7)}, "現在: 40.000 MHz · —"},
        {{am251, on_radio(groups[1], std::nullopt, 0), am251}, "現在: 3 グループで値が異なります"},
    };
    for (const Case& c : cases) EXPECT_EQ(gl::frequency_current(c.selected), c.line) << c.line;
}

TEST(GroupList, ReasonNotesAreDistinctJoinedAndCut) {
    const Editor editor = demo_editor();
    const auto& groups = editor.groups();
    // Without any reason to report, the note falls back to a standing sentence; clone_note does
    // the same for the demo's groups.
    EXPECT_EQ(gl::radio_note({}), "機体プリセットとタスクは保持します。");
    EXPECT_EQ(gl::clone_note(groups), "同一ミッション内に新しい ID で複製。");
    GroupInfo a = groups[0];
    GroupInfo b = groups[1];
    GroupInfo c = groups[2];
    // The first and third group share one reason and the second has another, which lets the check
    // below tell merging from plain joining.
    a.radio_reason = "Radio is stored per unit";
    b.radio_reason = "Frequency is not a number";
    c.radio_reason = "Radio is stored per unit";
    // The ground group's own reason comes from the core, in first-seen order.
    ASSERT_FALSE(groups[3].radio_editable());
    // Four groups give three reasons: the one from c repeats that of a and is left out, and the
    // others keep the order in which they first appear.
    EXPECT_EQ(gl::radio_note(std::vector<GroupInfo>{a, groups[3], b, c}),
              "Radio is stored per unit / " + groups[3].radio_reason + " / Frequency is not a number");
    // The joined note is cut at 280 characters without an ellipsis. The first reason alone has
    // 300, so nothing of the second is left.
    a.radio_reason = std::string(300, 'x');
    EXPECT_EQ(gl::radio_note(std::vector<GroupInfo>{a, b}), std::string(280, 'x'));
}

TEST(GroupList, MenuTitleIsOneShortLine) {
    const Editor editor = demo_editor();
    GroupInfo group = editor.groups()[0];
    // Renames the local copy of the group on every call, so each title starts from a fresh name
    // and the editor is not touched.
    const auto title = [&](std::string_view name) {
        group.name = T(name);
        return gl::menu_title(std::vector<GroupInfo>{group});
    };
    EXPECT_EQ(title("Blue lead"), "Blue lead");
    // Line breaks and tabs are written as visible two-character escapes, which keeps the title on
    // one line.
    EXPECT_EQ(title("a\nb\tc\rd"), "a\\nb\\tc\\rd");
    // A title may have 48 characters. With 49 it keeps 47 and the ellipsis, which makes 48 again.
    EXPECT_EQ(title(std::string(48, 'x')), std::string(48, 'x'));
    EXPECT_EQ(title(std::string(49, 'x')), std::string(47, 'x') + "…");
    // The length is measured after escaping. 46 characters and the two of "\\n" make 48 and fit;
    // 47 and two make 49, so the next case is cut and the escape vanishes whole.
    EXPECT_EQ(title(std::string(46, 'x') + "\n"), std::string(46, 'x') + "\\n");
    EXPECT_EQ(title(std::string(47, 'x') + "\n"), std::string(47, 'x') + "…");
    EXPECT_EQ(gl::menu_title(editor.groups()), "4 グループ");
}

TEST(GroupList, EnableRule) {
    using C = gl::Control;
    // Two demo planes (radios editable, nothing blocks a copy), and two
    // groups named by dictionary keys (no radio, copies blocked).
    const Editor demo = demo_editor();
    // The spans only view the editors' groups, so demo and keyed must live as long as the control
    // states built from them.
    const std::span<const GroupInfo> planes = std::span(demo.groups()).first(2);
    const Editor keyed = keyed_names_editor();
    const std::span<const GroupInfo> keyed_two = std::span(keyed.groups()).first(2);
    // The table below rests on these properties of the groups. If one of them changed, the test
    // stops here and not with a puzzling row further down.
    ASSERT_TRUE(planes[0].radio_editable() && planes[1].radio_editable());
    ASSERT_TRUE(planes[0].clone_block_reason().empty() && planes[1].clone_block_reason().empty());
    ASSERT_FALSE(keyed_two[0].radio_editable());
    ASSERT_FALSE(keyed_two[0].clone_block_reason().empty());
    // This is the state with everything in place: a document, two editable planes and a filled
    // clipboard. The states below are copies of it that differ in what the rule under test needs.
    gl::ControlState idle;
    idle.document = true;
    idle.groups = planes;
    idle.clipboard = true;
    EXPECT_EQ(idle.selected(), 2U);
    EXPECT_TRUE(idle.radios_editable());
    EXPECT_FALSE(idle.clone_blocked());
    struct Case {
        const char* what;
        gl::ControlState state;
        C control;
        bool on;
    };
    gl::ControlState busy = idle;
    busy.busy = true;
    gl::ControlState none = idle;
    none.document = false;
    gl::ControlState blocked = idle;
    blocked.groups = keyed_two;
    // The groups of this state can neither be duplicated nor have their radio set, so one state
    // serves the refusals of both controls.
    EXPECT_TRUE(blocked.clone_blocked());
    EXPECT_FALSE(blocked.radios_editable());
    gl::ControlState one = idle;
    one.groups = planes.first(1);
    gl::ControlState nothing = idle;
    // The selection and the clipboard are emptied together; the document stays open, which is why
    // adding a group is still possible here.
    nothing.groups = {};
    nothing.clipboard = false;
    // Copy stays on for groups whose duplication is blocked; only duplicate looks at the block
    // reason. Delete takes one or more groups, while rename, the radio presets and the AI tasks
    // want exactly one. Adding units and starting also need information from the host, which these
    // states leave unset, so they are off even with one plane selected.
    const Case cases[] = {
        {"apply", idle, C::apply, true},
        {"apply, radio not editable", blocked, C::apply, false},
        {"apply, nothing selected", nothing, C::apply, false},
        {"copy", blocked, C::copy, true},
        {"copy, nothing", nothing, C::copy, false},
        {"duplicate", idle, C::duplicate, true},
        {"duplicate, blocked", blocked, C::duplicate, false},
        {"paste", idle, C::paste, true},
        {"paste, empty clipboard", nothing, C::paste, false},
        {"rename, two", idle, C::rename, false},
        {"rename, one", one, C::rename, true},
        {"busy", busy, C::copy, false},
        {"no document", none, C::paste, false},
        {"delete, one", one, C::delete_, true},
        {"delete, two", idle, C::delete_, true},
        {"delete, nothing", nothing, C::delete_, false},
        {"delete, busy", busy, C::delete_, false},
        {"unit add without the host's preview", one, C::unit_add, false},
        {"start without the host's start info", one, C::start, false},
        {"radio presets, one plane", one, C::radio_preset, true},
        {"radio presets, two planes", idle, C::radio_preset, false},
        {"AI tasks, one plane", one, C::ai_task, true},
        {"AI tasks, nothing", nothing, C::ai_task, false},
        {"group add", nothing, C::group_add, true},
        {"group add, no document", none, C::group_add, false},
    };
    for (const Case& c : cases) EXPECT_EQ(gl::enabled(c.control, c.state), c.on) << c.what;
    EXPECT_TRUE(gl::busy_note(C::delete_));
    EXPECT_FALSE(gl::busy_note(C::start));
    EXPECT_EQ(gl::operation_name(C::delete_), "グループの削除");
}

}  // namespace

namespace {

// The unit rename and remove follow the number of unit tables of the one
// selected group.
TEST(GroupList, UnitTablesDecideTheUnitRules) {
    // The four groups differ only in their units: no table at all, an empty one, one unit beside a
    // plain string, and two units at the keys 1 and 5 with a gap between.
    const Editor editor = make_editor(R"~(mission = { ["coalition"] = { ["red"] = { ["country"] = { [1] = { ["id"] = 0,
    ["vehicle"] = { ["group"] = {
        [1] = { ["groupId"] = 1, ["name"] = "None" },
        [2] = { ["groupId"] = 2, ["name"] = "Empty", ["units"] = {} },
        [3] = { ["groupId"] = 3, ["name"] = "One", ["units"] = { [1] = { ["name"] = "a" }, [2] = "not a unit" } },
        [4] = { ["groupId"] = 4, ["name"] = "Two", ["units"] = { [1] = { ["name"] = "a" }, [5] = { ["name"] = "b" } } },
    } } } } } } }
)~");
    const std::vector<GroupInfo>& groups = editor.groups();
    ASSERT_EQ(groups.size(), 4U);
    struct Case {
        std::size_t tables;
        bool rename;
        bool remove;
    };
    // The rows follow the order of the groups. A missing and an empty units table both count 0,
    // the string in the third group is not counted, and the gap in the fourth does no harm, as its
    // count is 2. Renaming needs one unit table, removing needs two, so the last unit of a group
    // cannot be removed this way.
    const Case cases[] = {{0, false, false}, {0, false, false}, {1, true, false}, {2, true, true}};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(quorvane_test::U8(groups[i].name));
        EXPECT_EQ(gl::unit_tables(groups[i]), cases[i].tables);
        gl::ControlState state;
        state.document = true;
        // Selects just the group at i, as both unit rules ask for a single selected group.
        state.groups = std::span(groups).subspan(i, 1);
        EXPECT_EQ(gl::enabled(gl::Control::unit_rename, state), cases[i].rename);
        EXPECT_EQ(gl::enabled(gl::Control::unit_remove, state), cases[i].remove);
        // Another group selected with it: neither.
        state.groups = std::span(groups).first(2);
        EXPECT_FALSE(gl::enabled(gl::Control::unit_rename, state));
    }
}

}  // namespace
