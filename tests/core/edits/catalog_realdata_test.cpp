// The catalog over the real installation trees, the unit types of the real
// missions, and a harvest over the real mission folder (its cache in a
// temporary folder; the shared data is only read).
#include <gtest/gtest.h>

#include "support/mission_opens.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"
#include "support/testdata.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace catalog_realdata_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::catalog;

// Checks the install catalog and the type harvest against real data below the test data folder,
// and skips a test whose data is absent. The first test opens two installation trees and compares
// the source records, sides and countries with fixed totals. The second test adds up groups and
// units itself by opening the missions one by one, then demands the same totals from
// harvest_types, so the two readings check one another. It then takes the cache through miss, hit
// and stale, in that order, because each state depends on what an earlier run wrote.
fs::path testdata(std::string_view name) { return fs::path(QUORVANE_TESTDATA_DIR) / name; }

// World IDs start at 0 and a free slot uses one up without giving a country. With 90 countries and
// the single gap at 14, the IDs run from 0 to 90, which is why both numbers are equal.
struct Expected {
    std::string_view folder;
    std::int64_t countries;
    std::int64_t last_world_id;
};

TEST(CatalogRealData, BothInstallations) {
    for (const Expected& e : {Expected{"dcs", 90, 90}, Expected{"dcs-2.5.6", 83, 83}}) {
        const fs::path root = testdata(e.folder);
        // GTEST_SKIP returns from the test, so the first absent tree ends the whole loop and not
        // just this round.
        if (!fs::is_directory(root)) GTEST_SKIP() << "no real installation data";
        const InstallCatalog catalog = open_install_catalog(root);
        // The checks below index the sources by position, so a wrong count has to stop the test
        // here.
        ASSERT_EQ(catalog.sources.size(), 4u);
        // The only real autoupdate.cfg names a five-part build (2.5.6.61527.3),
        // which is not a version of two to four parts.
        EXPECT_EQ(catalog.sources[0].status, SourceStatus::unrecognized);
        EXPECT_EQ(catalog.sources[0].reason, "no version string");
        // A refused version leaves this empty but does not stop the other three sources from being
        // read.
        EXPECT_FALSE(catalog.dcs_version);
        EXPECT_EQ(catalog.sources[1].status, SourceStatus::ok);
        // Records counts country IDs over the sides, not sides: 22 blue and 11 red give 33.
        EXPECT_EQ(catalog.sources[1].records, 33);
        EXPECT_EQ(catalog.coalition_defaults.at("blue").size(), 22u);
        EXPECT_EQ(catalog.coalition_defaults.at("red").size(), 11u);
        EXPECT_EQ(catalog.coalition_defaults.at("red").front(), 0);
        EXPECT_FALSE(catalog.coalition_defaults.contains("neutrals"));
        EXPECT_EQ(catalog.sources[2].status, SourceStatus::ok);
        EXPECT_EQ(catalog.sources[2].records, 101);
        EXPECT_TRUE(catalog.has_unit_class(U"Training Gate"));
        EXPECT_TRUE(catalog.has_unit_class(U".Command Center"));
        EXPECT_EQ(catalog.sources[3].status, SourceStatus::ok) << catalog.sources[3].reason;
        EXPECT_EQ(catalog.sources[3].records, e.countries);
        // An assertion, since back() below needs a list that is not empty.
        ASSERT_EQ(catalog.countries.size(), static_cast<std::size_t>(e.countries));
        EXPECT_EQ(catalog.countries.back().world_id, e.last_world_id);
        EXPECT_EQ(catalog.country(0)->key, U"RUSSIA");
        EXPECT_EQ(catalog.country(0)->name, U"Russia");
        EXPECT_EQ(catalog.country(0)->short_name, U"RUS");
        EXPECT_EQ(catalog.country(2)->name, U"USA");
        EXPECT_EQ(catalog.country(14), nullptr);  // a free slot (country:next)
        EXPECT_EQ(catalog.country(15)->name, U"Israel");
        for (const auto& [side, ids] : catalog.coalition_defaults) {
            for (const std::int64_t id : ids) EXPECT_NE(catalog.country(id), nullptr) << side << " " << id;
        }
    }
}

using quorvane_test::MissionOpens;

using quorvane_test::TempDir;

using Pair = std::pair<Text, std::string>;

TEST(HarvestRealData, FindsEveryTypeTheMissionsUse) {
    const std::vector<fs::path> files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real missions";

    // The open-mission reading of each mission that parses.
    std::map<Pair, std::pair<std::int64_t, std::int64_t>> counts;  // groups, units
    std::size_t parsed = 0;
    std::vector<std::string> refused;
    std::int64_t unparsed = 0;
    for (const fs::path& file : files) {
        // The optional lets the editor be built inside the try block and still be used after it.
        std::optional<editor::Editor> ed;
        try {
            // The exception type decides the group a file is counted in, and the same split is
            // compared with the harvest's failure classes below.
            ed.emplace(editor::Editor::open(file));
        } catch (const lua::LuaError&) {
            ++unparsed;  // a mission written as statements, not one literal
            continue;
        } catch (const archive::ArchiveError& e) {
            refused.push_back(e.what());  // an archive the reader refuses
            continue;
        }
        ++parsed;
        // Outside the try block, so an exception while collecting types fails the test instead of
        // counting as a refused mission.
        const MissionTypes types = mission_types(*ed);
        EXPECT_FALSE(types.types.empty()) << file;
        EXPECT_FALSE(types.countries.empty()) << file;
        for (const MissionUnitType& type : types.types) {
            EXPECT_GT(type.unit_count, 0);
            // A new key starts at zero for both numbers. A type name found under two categories
            // keeps two separate totals.
            auto& [groups, units] = counts[{type.type_name, type.category}];
            groups += type.group_count;
            units += type.unit_count;
        }
    }
    // Two missions are beyond the reader's 16 MiB mission member, and one
    // archive has local and central extras that differ.
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_EQ(parsed + refused.size() + static_cast<std::size_t>(unparsed), files.size());

    TempDir dir;
    const fs::path root = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    const fs::path cache = dir.path() / "harvest-cache.json";
    const TypeCatalog first = harvest_types({root}, {}, cache);
    EXPECT_EQ(first.files_listed, static_cast<std::int64_t>(files.size()));
    EXPECT_EQ(first.files_read, static_cast<std::int64_t>(parsed));
    // The vectors are compared in order, so archive has to come before parse, and a class without
    // failures must have no entry at all.
    std::vector<std::pair<FailureClass, std::int64_t>> failures;
    if (!refused.empty()) failures.emplace_back(FailureClass::archive, refused.size());
    if (unparsed > 0) failures.emplace_back(FailureClass::parse, unparsed);
    EXPECT_EQ(first.failures, failures);
    // A harvest cut short by a limit would make the totals below too small.
    EXPECT_TRUE(first.limits_hit.empty());
    EXPECT_EQ(first.cache, CacheStatus::miss);
    EXPECT_TRUE(first.cache_written);
    // Equal sizes, together with finding each expected pair below, prove that the harvest has no
    // extra types.
    EXPECT_EQ(first.types.size(), counts.size());
    for (const auto& [pair, totals] : counts) {
        const HarvestedUnitType* type = first.unit_type(pair.first, pair.second);
        ASSERT_NE(type, nullptr) << text::to_utf8(pair.first) << " " << pair.second;
        EXPECT_EQ(type->group_count, totals.first);
        EXPECT_EQ(type->unit_count, totals.second);
        EXPECT_EQ(type->folder_count, 1);
    }

    TypeCatalog second;
    {
        // Lives only around the second harvest, so its count covers that run alone: a hit has to
        // answer without opening a mission.
        MissionOpens opens;
        second = harvest_types({root}, {}, cache);
        EXPECT_EQ(opens.count, 0);
    }
    EXPECT_EQ(second.cache, CacheStatus::hit);
    EXPECT_EQ(second.types, first.types);
    EXPECT_EQ(second.files_read, first.files_read);
    // The failures must come back as well, although no mission was opened to find them again.
    EXPECT_EQ(second.failures, first.failures);

    // Touching a copy of some of them makes its cache stale.
    const fs::path copy = dir.path() / "copy";
    fs::create_directory(copy);
    // The copies are there to be touched, as the shared data must not change. Fewer than three
    // files are enough.
    for (std::size_t i = 0; i < files.size() && i < 3; ++i) fs::copy_file(files[i], copy / files[i].filename());
    const fs::path copy_cache = dir.path() / "copy-cache.json";
    EXPECT_TRUE(harvest_types({copy}, {}, copy_cache).cache_written);
    // Proves the cache is valid before the touch, so that the stale result later can only come
    // from the new time.
    EXPECT_EQ(harvest_types({copy}, {}, copy_cache).cache, CacheStatus::hit);
    const fs::path touched = copy / files[0].filename();
    // Only the time changes and the bytes stay the same, so a newer time alone must make the cache
    // stale.
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(10));
    const TypeCatalog stale = harvest_types({copy}, {}, copy_cache);
    EXPECT_EQ(stale.cache, CacheStatus::stale);
    EXPECT_TRUE(stale.cache_written);
}

}  // namespace

}  // namespace catalog_realdata_test
