// Saving every real mission that the archive reader accepts, to a new file,
// gives back the same mission text, comment and attachments.

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_save.hpp"
#include "quorvane/core/base/platform.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_save_realdata_test {

namespace fs = std::filesystem;
namespace archive = quorvane::archive;
using quorvane::editor::Editor;

namespace {

std::vector<fs::path> real_missions() { return quorvane_test::real_mission_files(); }

}  // namespace

TEST(SaveRealData, EveryAcceptedMissionRoundTrips) {
    const std::vector<fs::path> missions = real_missions();
    if (missions.empty()) GTEST_SKIP() << "no real missions in " << QUORVANE_TESTDATA_DIR;

    const quorvane_test::TempDir temp("quorvane-save-real-");
    const fs::path& out_dir = temp.path();
    std::size_t saved = 0;
    for (const fs::path& source : missions) {
        SCOPED_TRACE(source.filename().string());
        std::shared_ptr<const archive::MissionArchive> original;
        try {
            original = archive::MissionArchive::load(source);
        } catch (const archive::ArchiveError&) {
            continue;  // refused by the reader: not part of this check
        }
        Editor ed(original);
        const fs::path dest = out_dir / source.filename();
        ASSERT_EQ(ed.save_as(dest), dest);
        EXPECT_FALSE(ed.dirty());
        EXPECT_EQ(ed.last_saved_path, dest);

        const auto back = archive::MissionArchive::load(dest);
        EXPECT_EQ(back->mission_text(), original->mission_text());
        EXPECT_EQ(back->comment(), original->comment());
        const auto a = original->opaque_members();
        const auto b = back->opaque_members();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i]->name, a[i]->name);
            EXPECT_TRUE(b[i]->data == a[i]->data);  // byte-identical payload
            EXPECT_TRUE(*b[i] == *a[i]);            // and every kept attribute
        }
        fs::remove(dest);
        ++saved;
    }
    // Only the saved files were ever created, and each was removed above.
    EXPECT_TRUE(fs::is_empty(out_dir));
    RecordProperty("saved", static_cast<int>(saved));
    // Most real missions are accepted; a reader that refuses most of them
    // would empty this check.
    EXPECT_GE(saved * 2, missions.size());
}

}  // namespace editor_save_realdata_test
