// The group list over real old missions that name their groups by dictionary
// keys ("DictKey_GroupName_…"): the list shows and searches the names the
// DEFAULT dictionary gives, and the records keep the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

namespace {

namespace fs = std::filesystem;
namespace gl = quorvane::group_list;
using quorvane::editor::Editor;
using quorvane::editor::GroupInfo;

fs::path mission(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name; }

bool is_key(const std::string& name) { return name.starts_with("DictKey_"); }

std::vector<std::string> names_found(const Editor& editor, const gl::ShownNames& names, std::u32string_view typed) {
    std::vector<std::string> out;
    for (const gl::Row& row : gl::rows(editor.groups(), typed, names)) out.push_back(row.values[3]);
    return out;
}

TEST(GroupListRealData, KeyedGroupNamesShowAndSearchTheDictionaryText) {
    if (quorvane_test::real_mission_files().empty()) GTEST_SKIP() << "no shared test data";
    struct Case {
        const char* file;
        std::u32string typed;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"acg-nor-omaha.miz", U"gerscout #00", {"GerScout #001"}},
        {"moose-cau-v11.miz", U"POLYGON", {"Polygon A", "Test Inside Polygon", "Test Outside Polygon"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = quorvane_test::open_within_limits(mission(c.file));
        ASSERT_TRUE(opened.has_value());
        const Editor& editor = *opened;
        const std::vector<GroupInfo>& groups = editor.groups();
        const std::size_t keyed = static_cast<std::size_t>(std::count_if(
            groups.begin(), groups.end(), [](const GroupInfo& g) { return is_key(quorvane::text::to_utf8(g.name)); }));
        ASSERT_GT(keyed, groups.size() / 2) << "the mission names its groups by keys";

        // Without the dictionary the search finds nothing and the rows say
        // the key; with it every keyed group shows its own text.
        const gl::ShownNames none;
        EXPECT_TRUE(names_found(editor, none, c.typed).empty());
        const gl::ShownNames names = gl::ShownNames::read(editor);
        EXPECT_EQ(names.size(), keyed);
        std::vector<std::string> found = names_found(editor, names, c.typed);
        std::vector<std::string> wanted = c.found;
        std::sort(found.begin(), found.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(found, wanted);

        const std::vector<gl::Row> rows = gl::rows(groups, U"", names);
        ASSERT_EQ(rows.size(), groups.size());
        std::set<std::string> distinct;
        for (const gl::Row& row : rows) {
            const std::string stored = quorvane::text::to_utf8(groups[row.index].name);
            EXPECT_FALSE(is_key(row.values[3])) << stored;
            EXPECT_EQ(row.name_key, is_key(stored) ? stored : std::string());
            distinct.insert(row.values[3]);
        }
        // Not one repeated placeholder: the names tell the groups apart.
        EXPECT_GT(distinct.size(), rows.size() * 9 / 10);
    }
}

// Over every real mission: reading the shown names never throws, leaves a
// mission without keyed names as it is, and keeps every row.
TEST(GroupListRealData, SweepKeepsEveryRow) {
    for (const fs::path& file : quorvane_test::real_mission_files()) {
        SCOPED_TRACE(file.filename().string());
        const auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        const gl::ShownNames names = gl::ShownNames::read(*opened);
        const std::vector<gl::Row> rows = gl::rows(opened->groups(), U"", names);
        ASSERT_EQ(rows.size(), opened->groups().size());
        for (const gl::Row& row : rows) {
            if (row.name_key.empty()) {
                EXPECT_EQ(row.values[3], quorvane::text::to_utf8(opened->groups()[row.index].name));
            }
        }
    }
}

}  // namespace
