// Briefing texts: how each of the five fields resolves per locale, the text
// checks, batches as one history step that touches only the literals
// concerned, the locale list, and the map-resource rows.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace localization_test {

namespace {

using namespace quorvane;
using namespace quorvane::localization;

using quorvane_test::refusal;
using quorvane_test::T;

using Members = std::vector<std::pair<std::string, std::string>>;

// A mission with a direct title, a dictionary description, a blue task that
// repeats the description's key inside a trigger action when `shared` is
// set, a red task that is a number and no neutral task.
std::string mission_text(bool shared = false) {
    // Each value picks a different resolution path: "Op A" has no DictKey_ prefix and resolves as
    // direct, the two DictKey_ strings lead to a dictionary member, the unquoted 7 is a Lua
    // number, and descriptionNeutralsTask is left out so that it resolves as absent.
    std::string s =
        "mission = \n{\n"
        "    [\"sortie\"] = \"Op A\",\n"
        "    [\"descriptionText\"] = \"DictKey_descriptionText_2\",\n"
        "    [\"descriptionBlueTask\"] = \"DictKey_descriptionBlueTask_3\",\n"
        "    [\"descriptionRedTask\"] = 7,\n";
    // This nested string is the second use of the description's key, so the key counts 2
    // references, although only one of them is a briefing field.
    if (shared) s += "    [\"trig\"] = { [\"actions\"] = { [1] = { [\"text\"] = \"DictKey_descriptionText_2\" } } },\n";
    return s + "} -- end of mission\n";
}

// DictKey_other_9 is used by no mission string. It is a bystander that a whole-text comparison
// shows to be unchanged after an edit. The tests find literals by their quoted text, so
// "Situation" must stay unique here.
const std::string DICTIONARY =
    "dictionary = \n{\n"
    "    [\"DictKey_descriptionText_2\"] = \"Situation\",\n"
    "    [\"DictKey_descriptionBlueTask_3\"] = \"Blue\",\n"
    "    [\"DictKey_other_9\"] = \"untouched\",\n"
    "} -- end of dictionary\n";

// Members are pairs of archive path and content, stored beside the mission text. An empty list
// gives an archive without any locale member.
editor::Editor make_editor(const std::string& mission, const Members& members) {
    return editor::Editor(quorvane_test::make_archive(mission, members));
}

// Only DEFAULT gets a dictionary here, so any other locale, such as RU, exercises the path without
// one.
editor::Editor standard(bool shared = false) {
    return make_editor(mission_text(shared), {{"l10n/DEFAULT/dictionary", DICTIONARY},
                                              {"l10n/DEFAULT/mapResource", "mapResource = {}\n"}});
}

// Returns a copy, because callers pass the temporary result of describe_localization directly and
// a reference into it would dangle. An unknown id throws, which fails the test at the lookup
// instead of comparing an empty field.
BriefingField field(const std::vector<BriefingField>& fields, std::string_view id) {
    for (const BriefingField& f : fields) {
        if (f.field == id) return f;
    }
    throw std::runtime_error("no field " + std::string(id));
}

TEST(Localization, ResolvesEachFieldWithItsStorage) {
    editor::Editor ed = standard();
    const auto fields = describe_localization(ed);
    ASSERT_EQ(fields.size(), 5u);
    // The loop indexes BRIEFING_FIELDS by the size of the result, so the count has to be asserted
    // first. Order is part of the contract: the real-data test takes the title by position, as
    // element 4.
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].field, BRIEFING_FIELDS[i]);

    const BriefingField title = field(fields, "sortie");
    EXPECT_EQ(title.source, FieldSource::direct);
    EXPECT_EQ(title.member, T("mission"));
    EXPECT_EQ(title.value, T("Op A"));
    EXPECT_TRUE(title.editable());
    EXPECT_FALSE(title.multiline);
    EXPECT_EQ(title.max_length, MAX_TITLE_CHARS);
    EXPECT_EQ(title.label, "Mission title (sortie)");

    const BriefingField text = field(fields, "descriptionText");
    EXPECT_EQ(to_text(text.source), "dictionary");
    EXPECT_EQ(text.member, T("l10n/DEFAULT/dictionary"));
    EXPECT_EQ(text.key, T("DictKey_descriptionText_2"));
    // The path starts at the dictionary's root table, so a dictionary text is reached by one step,
    // its own key.
    EXPECT_EQ(text.path, std::vector<lua::LuaKey>{lua::LuaKey(T("DictKey_descriptionText_2"))});
    EXPECT_EQ(text.value, T("Situation"));
    EXPECT_TRUE(text.editable());
    EXPECT_EQ(text.label, "Briefing: situation / description");

    // A number counts as present but unsupported, which is kept apart from the absent neutral task
    // below: each has its own source and its own reason.
    const BriefingField red = field(fields, "descriptionRedTask");
    EXPECT_EQ(red.source, FieldSource::unsupported);
    EXPECT_EQ(red.read_only_reason, "Existing value is not a string and stays read-only");
    const BriefingField neutral = field(fields, "descriptionNeutralsTask");
    EXPECT_EQ(neutral.source, FieldSource::missing);
    // A field that does not exist has no member, so a caller must check the optional before using
    // it as the place of an edit.
    EXPECT_FALSE(neutral.member.has_value());
    EXPECT_EQ(neutral.read_only_reason, "Field does not exist in the mission; this stage does not create fields");

    // A locale without a dictionary: the dictionary fields are read-only, the
    // direct title is the same in every locale.
    const auto ru = describe_localization(ed, "RU");
    EXPECT_EQ(field(ru, "descriptionText").read_only_reason,
              "Locale RU has no dictionary member; this stage does not create locale files");
    // The text of DEFAULT is not used as a fallback: the value stays empty, so a caller can't
    // mistake another locale's text for this one's.
    EXPECT_FALSE(field(ru, "descriptionText").value.has_value());
    EXPECT_TRUE(field(ru, "sortie").editable());
    // The field carries the locale that was asked for, even though a direct title is stored in the
    // mission and belongs to no locale.
    EXPECT_EQ(field(ru, "sortie").locale, "RU");

    // The locale name forms part of the member path l10n/<locale>/dictionary, so a name with path
    // steps is refused with an exception instead of giving read-only fields.
    EXPECT_EQ(refusal([&] { describe_localization(ed, "../x"); }),
              "Locale must be a plain directory name such as DEFAULT or JP");
}

TEST(Localization, DictionaryReasons) {
    struct Case {
        std::string name;
        std::string dictionary;
        std::string reason;
        // The text still shown although the field is read-only. Only the chained case has one: its
        // entry is a string, but one that itself starts with DictKey_.
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"missing key", "dictionary = { [\"DictKey_descriptionBlueTask_3\"] = \"b\" }",
         "Dictionary key is missing in locale DEFAULT; keys are never invented", std::nullopt},
        {"not a string", "dictionary = { [\"DictKey_descriptionText_2\"] = 5 }",
         "Dictionary entry is not a string and stays read-only", std::nullopt},
        {"chained", "dictionary = { [\"DictKey_descriptionText_2\"] = \"DictKey_x\" }",
         "Chained dictionary references are unsupported", "DictKey_x"},
        {"unparseable", "dictionary = { [\"DictKey_descriptionText_2\"] = ",
         "l10n/DEFAULT/dictionary: not a parseable dictionary table: ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = make_editor(mission_text(), {{"l10n/DEFAULT/dictionary", c.dictionary}});
        const BriefingField f = field(describe_localization(ed), "descriptionText");
        // The source follows from the mission's value alone, so it stays dictionary even when the
        // lookup in the dictionary fails.
        EXPECT_EQ(f.source, FieldSource::dictionary);
        // Only the start is compared, because the parser's own message follows the colon in the
        // unparseable case.
        EXPECT_TRUE(f.read_only_reason.starts_with(c.reason)) << f.read_only_reason;
        EXPECT_EQ(f.value, c.value ? std::optional<Text>(T(*c.value)) : std::nullopt);
    }

    // A dictionary that is not UTF-8 text is read-only with the editor's reason.
    editor::Editor ed = make_editor(mission_text(), {{"l10n/DEFAULT/dictionary", "dictionary = {\xff}"}});
    // The byte 0xff can't occur in UTF-8. The reason differs from the one for an unparseable
    // table, so decoding is judged before parsing.
    EXPECT_EQ(field(describe_localization(ed), "descriptionText").read_only_reason,
              "'l10n/DEFAULT/dictionary' is an opaque attachment, not UTF-8 text");
}

TEST(Localization, SharedKeyIsReadOnly) {
    editor::Editor ed = standard(true);
    const auto fields = describe_localization(ed);
    // The number excludes the field itself: 2 references in the mission give 1 other string.
    EXPECT_EQ(field(fields, "descriptionText").read_only_reason,
              "Dictionary key is shared by 1 other mission string(s); editing it would change them too");
    EXPECT_EQ(field(fields, "descriptionText").value, T("Situation"));
    EXPECT_TRUE(field(fields, "descriptionBlueTask").editable());
    // apply_briefing refuses with the same reason that the description reports, prefixed with the
    // field's label and a colon.
    EXPECT_EQ(refusal([&] { apply_briefing(ed, {{"descriptionText", T("new")}}); }),
              "Briefing: situation / description: Dictionary key is shared by 1 other mission string(s); editing "
              "it would change them too");

    // Counting walks the whole mission tree, nested tables included, and takes only strings that
    // look like dictionary keys. "Op A" and 7 add nothing, and DictKey_other_9 is absent because
    // dictionary entries are not counted, which leaves two keys.
    const auto counts = _reference_counts(ed.document()->root());
    EXPECT_EQ(counts.at(T("DictKey_descriptionText_2")), 2u);
    EXPECT_EQ(counts.at(T("DictKey_descriptionBlueTask_3")), 1u);
    EXPECT_EQ(counts.size(), 2u);
}

TEST(Localization, TextChecks) {
    editor::Editor ed = standard();
    const auto fields = describe_localization(ed);
    const BriefingField title = field(fields, "sortie");
    const BriefingField text = field(fields, "descriptionText");
    struct Case {
        // Points at the local title or text above, so those copies must outlive the table of
        // cases.
        const BriefingField* field;
        Text candidate;
        std::string refusal;  // empty: accepted
    };
    // The limits are inclusive: 200 characters pass for a title and 201 fail. Line feed and tab
    // pass only in multiline fields, while a carriage return fails even there, so CRLF text has to
    // be converted before it is applied. DictKey_ is refused only at the start, which is why "see
    // DictKey_x" passes.
    const std::vector<Case> cases = {
        {&title, Text(200, U'a'), ""},
        {&title, Text(201, U'a'), "Mission title (sortie): at most 200 characters"},
        {&text, Text(20001, U'a'), "Briefing: situation / description: at most 20000 characters"},
        {&title, T("a\nb"), "Mission title (sortie): control characters are not permitted (single line)"},
        {&title, T("a\tb"), "Mission title (sortie): control characters are not permitted (single line)"},
        {&text, T("a\tb\nc\n"), ""},
        {&text, T("a\r\nb"),
         "Briefing: situation / description: control characters are not permitted (newline and tab are allowed)"},
        {&text, T("a\x7f"),
         "Briefing: situation / description: control characters are not permitted (newline and tab are allowed)"},
        {&text, Text(U"a\u0085"),
         "Briefing: situation / description: control characters are not permitted (newline and tab are allowed)"},
        {&text, Text{U'a', char32_t(0xD800)}, "Briefing: situation / description: text contains invalid surrogate characters"},
        {&text, Text{U'a', char32_t(0xDCFF)}, "Briefing: situation / description: text contains invalid surrogate characters"},
        {&title, T("DictKey_x"),
         "Mission title (sortie): text must not begin with DictKey_; a direct string stays plain text and references "
         "are never created or retargeted here"},
        {&text, T("DictKey_x"),
         "Briefing: situation / description: text must not begin with DictKey_; dictionary text stays plain text and "
         "references are never created or retargeted here"},
        {&text, T("see DictKey_x"), ""},
        {&text, T("Ünïcödé \"quoted\" \\ 日本語"), ""},
    };
    for (const Case& c : cases) {
        // Cutting to 20 characters keeps the 20001-character candidate from flooding a failure
        // message.
        SCOPED_TRACE(text::to_utf8(c.candidate.substr(0, 20)));
        // The helper returns "<no refusal>" when the call doesn't throw, so an empty expectation
        // is translated to that marker.
        EXPECT_EQ(refusal([&] { _validate_text(*c.field, c.candidate); }), c.refusal.empty() ? "<no refusal>" : c.refusal);
    }
}

TEST(Localization, BatchIsOneStepOverMissionAndDictionary) {
    editor::Editor ed = standard();
    // Both texts are kept as own values before the edit, to build the expected result from and to
    // compare with after the undo.
    const Text mission_before = ed.text().to_text();
    const Text dictionary_before = ed.member_text(U"l10n/DEFAULT/dictionary").to_text();
    // Line feed, tab, quotes and backslash all need care inside a Lua literal, so reading this
    // text back checks quoting and parsing together.
    const Text text = T("Line 1\n\t\"quoted\" \\ Ünïcödé 日本語");
    EXPECT_TRUE(apply_briefing(ed, {{"descriptionText", text}, {"sortie", T("Op B")}}));
    // Two members change, the mission and the dictionary, yet the history gets a single entry
    // whose count is of fields.
    EXPECT_EQ(ed.history(), std::vector<std::string>{"Edit briefing (DEFAULT): 2 field(s)"});

    const auto fields = describe_localization(ed);
    EXPECT_EQ(field(fields, "descriptionText").value, text);
    EXPECT_EQ(field(fields, "sortie").value, T("Op B"));
    // Only the two literals changed.
    Text expected_mission = mission_before;
    // The quotes belong to the replaced range: "Op A" is 4 characters plus 2 quotes, hence 6.
    expected_mission.replace(expected_mission.find(U"\"Op A\""), 6, U"\"Op B\"");
    EXPECT_EQ(ed.text(), expected_mission);
    Text expected_dictionary = dictionary_before;
    // Situation has 9 letters, and 11 with its quotes. lua_quote supplies the new literal with
    // quotes of its own.
    expected_dictionary.replace(expected_dictionary.find(U"\"Situation\""), 11, lua::lua_quote(text));
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), expected_dictionary);
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/mapResource"), T("mapResource = {}\n"));

    // One undo must restore both members, otherwise a mission and its dictionary could end up from
    // different states.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), mission_before);
    EXPECT_EQ(ed.member_text(U"l10n/DEFAULT/dictionary"), dictionary_before);
    EXPECT_FALSE(ed.dirty());

    // The last text of a repeated field wins; one field counted.
    EXPECT_TRUE(apply_briefing(ed, {{"sortie", T("X")}, {"sortie", T("Op C")}}));
    // "X" is dropped before counting, so the label says 1 field, not 2.
    EXPECT_EQ(ed.undo_label(), "Edit briefing (DEFAULT): 1 field(s)");
    EXPECT_EQ(field(describe_localization(ed), "sortie").value, T("Op C"));
}

TEST(Localization, RefusedBatchesChangeNothing) {
    editor::Editor ed = standard();
    const Text before = ed.text().to_text();
    struct Case {
        BriefingChanges changes;
        std::string locale;
        std::string refusal;
    };
    // Where a valid title comes first, it would be left behind if fields were written one by one;
    // the whole batch has to be checked before the first write. The last case shows that the
    // locale name is checked even when the only field is a direct title, which needs no
    // dictionary.
    const std::vector<Case> cases = {
        {{{"sortie", T("ok")}, {"descriptionNeutralsTask", T("x")}},
         "DEFAULT",
         "Briefing: neutral task: Field does not exist in the mission; this stage does not create fields"},
        {{{"sortie", T("ok")}, {"briefing", T("x")}}, "DEFAULT", "Unknown briefing field: 'briefing'"},
        {{{"sortie", T("ok")}, {"descriptionText", T("DictKey_y")}},
         "DEFAULT",
         "Briefing: situation / description: text must not begin with DictKey_; dictionary text stays plain text "
         "and references are never created or retargeted here"},
        {{{"descriptionText", T("x")}}, "RU",
         "Briefing: situation / description: Locale RU has no dictionary member; this stage does not create locale "
         "files"},
        {{{"sortie", T("x")}}, "", "Locale must be a plain directory name such as DEFAULT or JP"},
    };
    // One editor serves all cases, so a change leaked by one refusal would also fail the cases
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(refusal([&] { apply_briefing(ed, c.changes, c.locale); }), c.refusal);
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
        EXPECT_TRUE(ed.edited_members().empty());
    }
    // An empty batch is not an error: it returns false, the same answer as for a batch that
    // changes nothing.
    EXPECT_FALSE(apply_briefing(ed, {}));
}

TEST(Localization, RepeatingTheCurrentTextRecordsNothing) {
    // The stored title holds a line feed, which a new title could not.
    editor::Editor ed = make_editor("mission = { [\"sortie\"] = \"a\\\nb\" }", {});
    // In the Lua source a backslash before a line break stands for a line feed, so the stored
    // value is the three characters a, line feed, b.
    const BriefingField title = field(describe_localization(ed), "sortie");
    ASSERT_EQ(title.value, T("a\nb"));
    // The comparison with the current text has to come before the character check, or saving an
    // untouched form would be refused for a title that was already there.
    EXPECT_FALSE(apply_briefing(ed, {{"sortie", T("a\nb")}}));
    EXPECT_FALSE(ed.can_undo());
    EXPECT_NE(refusal([&] { apply_briefing(ed, {{"sortie", T("c\nd")}}); }), "<no refusal>");
}

TEST(Localization, EditsTheRequestedLocaleOnly) {
    const std::string ru = "dictionary = { [\"DictKey_descriptionText_2\"] = \"Обстановка\" }";
    editor::Editor ed = make_editor(mission_text(), {{"l10n/DEFAULT/dictionary", DICTIONARY},
                                                     {"l10n/RU/dictionary", ru}});
    const auto fields = describe_localization(ed, "RU");
    EXPECT_EQ(field(fields, "descriptionText").value, T("Обстановка"));
    // DEFAULT does hold "Blue" for this key, but RU does not borrow it.
    EXPECT_EQ(field(fields, "descriptionBlueTask").read_only_reason,
              "Dictionary key is missing in locale RU; keys are never invented");
    // The description's key stands in both dictionaries and is still editable, because sharing is
    // counted in the mission's strings and not across locales.
    EXPECT_TRUE(apply_briefing(ed, {{"descriptionText", T("Новая")}}, "RU"));
    EXPECT_EQ(ed.undo_label(), "Edit briefing (RU): 1 field(s)");
    EXPECT_EQ(ed.edited_members(), std::vector<Text>{T("l10n/RU/dictionary")});
    EXPECT_EQ(field(describe_localization(ed), "descriptionText").value, T("Situation"));
}

TEST(Localization, AvailableLocales) {
    // The members are listed out of order on purpose of the check: DEFAULT must come first and the
    // rest sorted. FR has only a mapResource and is no locale here, the top-level dictionary lies
    // outside l10n, and CN appears once despite its two members.
    editor::Editor ed = make_editor("mission = {}", {{"l10n/JP/dictionary", "dictionary = {}"},
                                                     {"l10n/DEFAULT/dictionary", "dictionary = {}"},
                                                     {"l10n/CN/dictionary", "dictionary = {}"},
                                                     {"l10n/CN/mapResource", "mapResource = {}"},
                                                     {"l10n/FR/mapResource", "mapResource = {}"},
                                                     {"dictionary", "dictionary = {}"}});
    EXPECT_EQ(available_locales(ed), (std::vector<std::string>{"DEFAULT", "CN", "JP"}));
    // Without any dictionary the list is empty; DEFAULT is not added by itself.
    EXPECT_TRUE(available_locales(make_editor("mission = {}", {})).empty());
}

TEST(Localization, Resources) {
    const std::string resources =
        "mapResource = {\n"
        "    [\"ResKey_Snd_1\"] = \"brief.ogg\",\n"
        "    [\"ResKey_Snd_2\"] = \"../x.ogg\",\n"
        "    [\"ResKey_Snd_3\"] = \"gone.ogg\",\n"
        "    [\"ResKey_Snd_4\"] = 5,\n"
        "    [7] = \"..\",\n"
        "}\n";
    // l10n/x.ogg sits exactly where "../x.ogg" would lead from l10n/DEFAULT, so the second row
    // proves that parent steps are not resolved and can't reach outside the locale's folder.
    editor::Editor ed = make_editor("mission = {}", {{"l10n/DEFAULT/mapResource", resources},
                                                     {"l10n/DEFAULT/brief.ogg", "OggS"},
                                                     {"l10n/x.ogg", "OggS"},
                                                     {"l10n/DEFAULT/dictionary", "dictionary = {}"}});
    const auto rows = describe_resources(ed);
    ASSERT_TRUE(rows.has_value());
    // Every entry gives a row, in the order of the table, even when its value is unusable; the
    // problem is told in the note.
    ASSERT_EQ(rows->size(), 5u);
    const auto& r = *rows;
    EXPECT_EQ(r[0], (ResourceEntry{"DEFAULT", T("ResKey_Snd_1"), T("brief.ogg"), T("l10n/DEFAULT/brief.ogg"), true, ""}));
    EXPECT_EQ(r[1], (ResourceEntry{"DEFAULT", T("ResKey_Snd_2"), T("../x.ogg"), std::nullopt, false,
                                   "Attachment is not present under this locale"}));
    EXPECT_EQ(r[2].note, "Attachment is not present under this locale");
    // A value that is not a string leaves both the file name and the member empty, and has a note
    // different from that of an absent attachment.
    EXPECT_EQ(r[3], (ResourceEntry{"DEFAULT", T("ResKey_Snd_4"), std::nullopt, std::nullopt, false,
                                   "Resource value is not a string"}));
    // A numeric Lua key is shown as its text, so 7 becomes "7".
    EXPECT_EQ(r[4].key, T("7"));
    EXPECT_FALSE(r[4].present);

    // No mapResource member gives an empty optional, while a broken one throws below. A caller has
    // to handle both, unlike a broken dictionary, which only makes its fields read-only.
    EXPECT_FALSE(describe_resources(ed, "RU").has_value());
    editor::Editor broken = make_editor("mission = {}", {{"l10n/DEFAULT/mapResource", "mapResource = {"}});
    EXPECT_TRUE(refusal([&] { describe_resources(broken); })
                    .starts_with("l10n/DEFAULT/mapResource: not a parseable mapResource table: "));
}

}  // namespace

}  // namespace localization_test
