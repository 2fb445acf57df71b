// Briefing texts of the real missions: every locale of every mission is
// read, and on the missions with several locales an edit of the DEFAULT
// title changes exactly one dictionary literal, through save and reopen.
#include <gtest/gtest.h>

#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace localization_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::localization;
namespace fs = std::filesystem;

TEST(LocalizationRealData, EveryLocaleReadsAndTheTitleEditTouchesOneLiteral) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data at " << QUORVANE_TESTDATA_DIR;
    const quorvane_test::TempDir temp("quorvane-l10n-real-");
    const fs::path& out_dir = temp.path();

    std::size_t multi = 0;
    std::size_t max_locales = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<quorvane_test::RealMission> mission = quorvane_test::open_real_mission(file);
        if (!mission) continue;
        const auto& original = mission->archive;
        editor::Editor& ed = mission->editor;
        const std::vector<std::string> locales = available_locales(ed);
        ASSERT_FALSE(locales.empty());
        EXPECT_EQ(locales.front(), "DEFAULT");
        for (const std::string& locale : locales) {
            SCOPED_TRACE(locale);
            const auto fields = describe_localization(ed, locale);
            ASSERT_EQ(fields.size(), 5u);
            for (const BriefingField& f : fields) {
                EXPECT_EQ(f.editable(), f.read_only_reason.empty());
                if (f.editable()) {
                    EXPECT_TRUE(f.value.has_value()) << f.field;
                }
                if (f.source == FieldSource::dictionary) {
                    EXPECT_EQ(f.member, text::from_ascii("l10n/" + locale + "/dictionary"));
                }
            }
            describe_resources(ed, locale);
        }
        if (locales.size() < 2) continue;
        ++multi;
        max_locales = std::max(max_locales, locales.size());

        const BriefingField title = describe_localization(ed)[4];
        ASSERT_EQ(title.field, "sortie");
        ASSERT_EQ(title.source, FieldSource::dictionary);
        ASSERT_TRUE(title.editable()) << title.read_only_reason;
        const Text member = *title.member;
        const Text new_title = text::from_utf8("Edited \"title\" — 新しい");
        ASSERT_TRUE(apply_briefing(ed, {{"sortie", new_title}}));
        EXPECT_EQ(ed.edited_members(), std::vector<Text>{member});
        EXPECT_EQ(describe_localization(ed)[4].value, new_title);

        // The expected dictionary: the original bytes with only the title's
        // literal replaced.
        Text expected = text::text_from_bytes(original->member(member)->data);
        ASSERT_NO_FATAL_FAILURE(quorvane_test::replace_literal(expected, *title.key, new_title));

        const fs::path dest = out_dir / file.filename();
        ed.save_as(dest);
        const auto back = archive::MissionArchive::load(dest);
        ASSERT_NO_FATAL_FAILURE(
            quorvane_test::expect_only_member_changed(*original, *back, member, text::text_to_bytes(expected)));
        // Reopened, the edit reads back and every other locale is as it was.
        editor::Editor reopened(back);
        EXPECT_EQ(describe_localization(reopened)[4].value, new_title);
        editor::Editor pristine(original);
        for (const std::string& locale : locales) {
            if (locale != "DEFAULT") {
                EXPECT_EQ(describe_localization(reopened, locale), describe_localization(pristine, locale));
            }
        }
        fs::remove(dest);

        // Undone, the dictionary is the archived text again.
        ASSERT_TRUE(ed.undo());
        EXPECT_TRUE(ed.edited_members().empty());
    }
    // The shared data holds missions with up to seven locales besides none.
    EXPECT_GE(multi, 3u);
    EXPECT_GE(max_locales, 7u);
}

}  // namespace

}  // namespace localization_realdata_test
