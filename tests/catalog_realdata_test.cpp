// The catalog over the real installation trees, the unit types of the real
// missions, and a harvest over the real mission folder (its cache in a
// temporary folder; the shared data is only read).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "quorvane/archive.hpp"
#include "quorvane/catalog.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/platform.hpp"
#include "support/testdata.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::catalog;

fs::path testdata(std::string_view name) { return fs::path(QUORVANE_TESTDATA_DIR) / name; }

struct Expected {
    std::string_view folder;
    std::int64_t countries;
    std::int64_t last_world_id;
};

TEST(CatalogRealData, BothInstallations) {
    for (const Expected& e : {Expected{"dcs", 90, 90}, Expected{"dcs-2.5.6", 83, 83}}) {
        const fs::path root = testdata(e.folder);
        if (!fs::is_directory(root)) GTEST_SKIP() << "no real installation data";
        const InstallCatalog catalog = open_install_catalog(root);
        ASSERT_EQ(catalog.sources.size(), 4u);
        // The only real autoupdate.cfg names a five-part build (2.5.6.61527.3),
        // which is not a version of two to four parts.
        EXPECT_EQ(catalog.sources[0].status, SourceStatus::unrecognized);
        EXPECT_EQ(catalog.sources[0].reason, "no version string");
        EXPECT_FALSE(catalog.dcs_version);
        EXPECT_EQ(catalog.sources[1].status, SourceStatus::ok);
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

}  // namespace
