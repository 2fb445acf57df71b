// Message texts of the real missions: every locale of every mission is
// described, and on the missions with several locales an edit of one
// editable DEFAULT message changes exactly that dictionary literal, through
// save and reopen, with every other member equal in bytes and attributes.
#include <gtest/gtest.h>

#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/mission/triggers.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace trigger_edit_texts_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::trigger_edit;
namespace fs = std::filesystem;

// Counts the message actions straight from the trigger description, as an expectation independent
// of describe_trigger_texts. A call counts only when it is modeled and its name is in the set of
// message actions.
std::size_t message_actions(const triggers::TriggerSet& set) {
    std::size_t n = 0;
    for (const triggers::TriggerItem& item : set.items) {
        // An item may have no action list at all, and it then adds nothing.
        if (!item.actions) continue;
        for (const triggers::PredicateCall& call : *item.actions) {
            if (call.status == triggers::CallStatus::modeled && detail::message_actions().contains(call.name)) ++n;
        }
    }
    return n;
}

TEST(TriggerTextsRealData, EveryLocaleAndOneMessageEditThroughSave) {
    const auto files = quorvane_test::real_mission_files();
    // Must come before the loop: without files the minimum counts at the end would fail instead of
    // the test being skipped.
    if (files.empty()) GTEST_SKIP() << "no real test data at " << QUORVANE_TESTDATA_DIR;
    // The directory object has to outlive the loop, since out_dir is only a reference to its path.
    const quorvane_test::TempDir temp("quorvane-texts-real-");
    const fs::path& out_dir = temp.path();

    std::size_t described = 0;
    std::size_t edited = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<quorvane_test::RealMission> mission = quorvane_test::open_real_mission(file);
        if (!mission) continue;
        const auto& original = mission->archive;
        editor::Editor& ed = mission->editor;
        const triggers::TriggerSet set = triggers::describe_triggers(ed);
        const std::vector<std::string> locales = localization::available_locales(ed);
        // Taken once per mission, because the number of message actions does not depend on the
        // locale.
        const std::size_t expected = message_actions(set);
        for (const std::string& locale : locales) {
            SCOPED_TRACE(locale);
            const std::vector<TriggerText> records = describe_trigger_texts(ed, locale, &set);
            // Each message action gives one record in every locale, including those whose text
            // cannot be edited.
            ASSERT_EQ(records.size(), expected);
            for (const TriggerText& r : records) {
                // An empty reason code and editable must always go together. The next two checks
                // add that the reason is the text for that code and that no code in use lacks a
                // text.
                EXPECT_EQ(r.editable, r.reason_code.empty());
                EXPECT_EQ(r.reason, std::string(reason_text(r.reason_code)));
                EXPECT_TRUE(r.reason_code.empty() || !reason_text(r.reason_code).empty()) << r.reason_code;
                EXPECT_EQ(r.locale_texts.size(), locales.size());
                ASSERT_NE(r.dictionary_text, nullptr);
                if (r.editable) {
                    EXPECT_TRUE(r.text.has_value());
                }
            }
            // Leaving out the prepared trigger set must give the same records as passing it.
            EXPECT_EQ(describe_trigger_texts(ed, locale), records);
            ++described;
        }
        // A mission with one locale is only described. The edit part needs a second locale to show
        // that the others are left alone.
        if (locales.size() < 2) continue;
        const std::vector<TriggerText> records = describe_trigger_texts(ed);
        const auto editable = std::find_if(records.begin(), records.end(), [](const TriggerText& r) { return r.editable; });
        if (editable == records.end()) continue;
        ++edited;

        const Text member = text::from_ascii("l10n/DEFAULT/dictionary");
        // Quotes, a line feed, a tab and non-ASCII characters make the edit go through both
        // escaping and UTF-8 encoding.
        const Text new_text = text::from_utf8("Edited \"message\"\n\tline — 新しい");
        ASSERT_TRUE(apply_trigger_texts(ed, {{editable->key, new_text}}, "DEFAULT", editable->dictionary_text));
        EXPECT_EQ(ed.edited_members(), std::vector<Text>{member});

        // The expected dictionary: the original bytes with only the entry's
        // literal replaced.
        const Text before = text::text_from_bytes(original->member(member)->data);
        Text expected_text = before;
        // A fatal failure inside a helper only leaves that helper, so this wrapper is needed to
        // stop the test as well.
        ASSERT_NO_FATAL_FAILURE(quorvane_test::replace_literal(expected_text, editable->key, new_text));

        const fs::path dest = out_dir / file.filename();
        ed.save_as(dest);
        const auto back = archive::MissionArchive::load(dest);
        ASSERT_NO_FATAL_FAILURE(
            quorvane_test::expect_only_member_changed(*original, *back, member, text::text_to_bytes(expected_text)));
        // Reopened, the new text reads back for that action; other locales
        // read as before.
        editor::Editor reopened(back);
        // A second editor on the unedited archive gives the texts to compare with, since ed has
        // been changed.
        editor::Editor pristine(original);
        const std::vector<TriggerText> again = describe_trigger_texts(reopened);
        // The action is found by its rule and action index, so the check does not depend on the
        // key staying the same.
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
        ASSERT_TRUE(ed.undo());
        EXPECT_TRUE(ed.edited_members().empty());
        EXPECT_EQ(ed.member_text(member), before);
    }
    // These minimums keep the test from passing when files exist but none could be opened or
    // edited. The first one counts locales, not missions.
    EXPECT_GE(described, 20u);
    EXPECT_GE(edited, 1u);
    std::printf("described %zu locales, edited %zu missions\n", described, edited);
}

}  // namespace

}  // namespace trigger_edit_texts_realdata_test
