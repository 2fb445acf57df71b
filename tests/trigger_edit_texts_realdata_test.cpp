// Message texts of the real missions: every locale of every mission is
// described, and on the missions with several locales an edit of one
// editable DEFAULT message changes exactly that dictionary literal, through
// save and reopen, with every other member equal in bytes and attributes.
#include <gtest/gtest.h>

#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/archive.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/localization.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/platform.hpp"
#include "quorvane/text.hpp"
#include "quorvane/trigger_edit.hpp"
#include "quorvane/triggers.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::trigger_edit;
namespace fs = std::filesystem;

// Counts the calls that describe_trigger_texts should return as records: modeled calls whose name
// is in detail::message_actions(). That set needs its qualifier, because this function has the
// same name. Items without an action list add nothing.
std::size_t message_actions(const triggers::TriggerSet& set) {
    std::size_t n = 0;
    for (const triggers::TriggerItem& item : set.items) {
        if (!item.actions) continue;
        for (const triggers::PredicateCall& call : *item.actions) {
            if (call.status == triggers::CallStatus::modeled && detail::message_actions().contains(call.name)) ++n;
        }
    }
    return n;
}

// Each mission goes through two stages. First every locale is described and the records are
// checked against each other; then, with two or more locales and an editable message, one text is
// changed, saved, reopened and undone. A mission without these still counts as described.
TEST(TriggerTextsRealData, EveryLocaleAndOneMessageEditThroughSave) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data at " << QUORVANE_TESTDATA_DIR;
    const fs::path out_dir = fs::temp_directory_path() / ("quorvane-texts-real-" + platform::random_hex(8));
    fs::create_directory(out_dir);

    // Both counters are checked after the loop, because the skips below could otherwise let the
    // test pass without having tested anything.
    std::size_t described = 0;
    std::size_t edited = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::shared_ptr<const archive::MissionArchive> original;
        try {
            // Only an ArchiveError here and a LuaError from the editor below skip a mission.
            // Another exception fails the test.
            original = archive::MissionArchive::load(file);
        } catch (const archive::ArchiveError&) {
            continue;
        }
        // The optional lets the editor be built inside the try block and still be used after it.
        std::optional<editor::Editor> ed;
        try {
            ed.emplace(original);
        } catch (const lua::LuaError&) {
            continue;
        }
        const triggers::TriggerSet set = triggers::describe_triggers(*ed);
        const std::vector<std::string> locales = localization::available_locales(*ed);
        // The number of messages comes from the triggers alone, so one count holds for every
        // locale.
        const std::size_t expected = message_actions(set);
        for (const std::string& locale : locales) {
            SCOPED_TRACE(locale);
            const std::vector<TriggerText> records = describe_trigger_texts(*ed, locale, &set);
            ASSERT_EQ(records.size(), expected);
            for (const TriggerText& r : records) {
                EXPECT_EQ(r.editable, r.reason_code.empty());
                // The reason and its code go together: no code means editable, and a code that is
                // present must have a readable text.
                EXPECT_EQ(r.reason, std::string(reason_text(r.reason_code)));
                EXPECT_TRUE(r.reason_code.empty() || !reason_text(r.reason_code).empty()) << r.reason_code;
                // Each record carries the text of all locales, whichever locale was asked for.
                EXPECT_EQ(r.locale_texts.size(), locales.size());
                ASSERT_NE(r.dictionary_text, nullptr);
                if (r.editable) {
                    EXPECT_TRUE(r.text.has_value());
                }
            }
            // Without the trigger set as an argument the result must be the same as with the set
            // passed in.
            EXPECT_EQ(describe_trigger_texts(*ed, locale), records);
            ++described;
        }
        // A second locale is needed to show that an edit of DEFAULT leaves the others alone.
        if (locales.size() < 2) continue;
        const std::vector<TriggerText> records = describe_trigger_texts(*ed);
        // This iterator points into records, which must stay unchanged until the reopened mission
        // has been searched by its indices.
        const auto editable = std::find_if(records.begin(), records.end(), [](const TriggerText& r) { return r.editable; });
        if (editable == records.end()) continue;
        ++edited;

        const Text member = text::from_ascii("l10n/DEFAULT/dictionary");
        // The quotes, line break, tab and non-ASCII characters make the edit depend on correct
        // quoting and encoding, not just on replacing the text.
        const Text new_text = text::from_utf8("Edited \"message\"\n\tline — 新しい");
        ASSERT_TRUE(apply_trigger_texts(*ed, {{editable->key, new_text}}, "DEFAULT", editable->dictionary_text));
        EXPECT_EQ(ed->edited_members(), std::vector<Text>{member});

        // The expected dictionary: the original bytes with only the entry's
        // literal replaced.
        const Text before = text::text_from_bytes(original->member(member)->data);
        // The literal's start and end are positions in the text that was parsed, so the
        // replacement must be made in a copy of that same text. A literal from 10 to 17 loses 7
        // characters and gets the quoted new text in their place.
        const auto document = lua::parse_document(before, "dictionary");
        const lua::Node* literal = document->root().value(editable->key);
        ASSERT_NE(literal, nullptr);
        Text expected_text = before;
        expected_text.replace(literal->start, literal->end - literal->start, lua::lua_quote(new_text));

        const fs::path dest = out_dir / file.filename();
        ed->save_as(dest);
        const auto back = archive::MissionArchive::load(dest);
        EXPECT_EQ(back->comment(), original->comment());
        // The loop below uses one index for both archives, so a different count has to end the
        // test here.
        ASSERT_EQ(back->members().size(), original->members().size());
        for (std::size_t i = 0; i < original->members().size(); ++i) {
            const archive::ArchiveMember& a = original->members()[i];
            const archive::ArchiveMember& b = back->members()[i];
            SCOPED_TRACE(text::to_utf8(a.name));
            ASSERT_EQ(b.name, a.name);
            if (a.name == member) {
                EXPECT_TRUE(b.data == text::text_to_bytes(expected_text));
                // With the old data put back, one comparison covers all the other attributes of
                // the member.
                archive::ArchiveMember same = b;
                same.data = a.data;
                EXPECT_TRUE(same == a);  // every attribute kept
            } else {
                EXPECT_TRUE(b == a);
            }
        }
        // Reopened, the new text reads back for that action; other locales
        // read as before.
        editor::Editor reopened(back);
        // The first editor still holds the edit, so the unedited texts come from a fresh editor on
        // the original archive.
        editor::Editor pristine(original);
        const std::vector<TriggerText> again = describe_trigger_texts(reopened);
        // The rule and action indices identify the same message in both descriptions; its text has
        // changed by now.
        const auto same = std::find_if(again.begin(), again.end(), [&](const TriggerText& r) {
            return r.rule_index == editable->rule_index && r.action_index == editable->action_index;
        });
        ASSERT_NE(same, again.end());
        EXPECT_EQ(same->text, new_text);
        EXPECT_TRUE(same->editable);
        for (const std::string& locale : locales) {
            if (locale == "DEFAULT") continue;
            const auto a = describe_trigger_texts(reopened, locale);
            const auto b = describe_trigger_texts(pristine, locale);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].text, b[i].text);
                EXPECT_EQ(a[i].reason_code, b[i].reason_code);
            }
        }
        fs::remove(dest);

        // Undone, the dictionary is the archived text again.
        ASSERT_TRUE(ed->undo());
        // A single undo must take back the whole edit, leaving no member marked as edited.
        EXPECT_TRUE(ed->edited_members().empty());
        EXPECT_EQ(ed->member_text(member), before);
    }
    fs::remove_all(out_dir);
    // These lower bounds fail the test when nearly all missions were skipped or none had a message
    // to edit.
    EXPECT_GE(described, 20u);
    EXPECT_GE(edited, 1u);
    std::printf("described %zu locales, edited %zu missions\n", described, edited);
}

}  // namespace
