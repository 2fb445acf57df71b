// The harvest over fake mission folders: counts, failure classes, links,
// bounds, the cache statuses and the cache file's exact bytes.
#include <gtest/gtest.h>

#include "support/mission_opens.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/platform.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace catalog_harvest_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::catalog;
using quorvane_test::T;

using quorvane_test::read_file;
using quorvane_test::TempDir;
using quorvane_test::write_file;

// Packs the Lua text into a mission archive. Tests pass paths whose folders do not exist yet and
// rely on write_file to make them.
void write_miz(const fs::path& path, std::string_view mission) {
    write_file(path, archive::build_miz_bytes(T(mission)));
}

// Computes the digests that ExactBytes expects, so that test states what is hashed instead of
// holding fixed hex strings.
std::string sha256(std::string_view bytes) {
    digest::Sha256 hash;
    hash.update(bytes);
    return digest::to_hex(hash.finish());
}

// One country with the given category tables.
std::string mission_of(std::string_view categories) {
    return "mission = { coalition = { blue = { country = { [1] = { id = 2, " + std::string(categories) +
           " } } } } }";
}

// Puts all units into one group, so each call adds one to the group count of every type it holds.
// The trailing comma lets several results be joined inside one country table.
std::string group_of(std::string_view category, std::string_view units) {
    return std::string(category) + " = { group = { [1] = { units = { " + std::string(units) + " } } } },";
}

// Holds two F-16C_50 in one group, so unit and group counts differ. The mass table is there to be
// left out of the observed values, while rate, category and frequency are plain values that are
// kept.
const std::string MISSION_A = mission_of(
    group_of("plane", R"([1] = { type = "F-16C_50" }, [2] = { type = "F-16C_50" })") +
    group_of("static", R"([1] = { type = "Tank", category = "Fortifications", mass = { 1 }, rate = 100 })") +
    group_of("ship", R"([1] = { type = "CVN_71", Supercarrier = false, frequency = 127500000 })"));
// Shares F-16C_50 and Tank with MISSION_A, so harvesting both must merge counts: F-16C_50 reaches
// three units in two missions.
const std::string MISSION_B = mission_of(
    group_of("plane", R"([1] = { type = "F-16C_50" })") +
    group_of("static", "[1] = { type = \"Tank\", shape_name = \"" + std::string(201, 'x') + "\" }") +
    group_of("helicopter", R"([1] = { type = "Mi-8MT" })"));

// Returns the message of the CatalogError that the call throws, so a test can compare the exact
// text.
std::string error_of(const std::function<void()>& f) {
    return quorvane_test::refusal<CatalogError>(f);
}

// Shows which folder lists and cache paths are refused, and that the cache path is judged by where
// it really leads, not by how it is spelled.
TEST(Harvest, ArgumentRefusals) {
    TempDir dir;
    fs::create_directories(dir.path() / "missions" / "sub");
    fs::create_directories(dir.path() / "data");
    write_file(dir.path() / "file.miz", "x");
    fs::create_directory_symlink(dir.path() / "missions", dir.path() / "via-link");
    const fs::path missions = dir.path() / "missions";
    EXPECT_EQ(error_of([&] { harvest_types({}); }), "folders must be a non-empty list of folder paths");
    // One more than the default limit of 16.
    EXPECT_EQ(error_of([&] { harvest_types(std::vector<fs::path>(17, missions)); }),
              "more folders than the harvest limit allows");
    // A valid first folder does not hide a bad second one.
    EXPECT_EQ(error_of([&] { harvest_types({missions, dir.path() / "file.miz"}); }), "folder is not a directory");
    EXPECT_EQ(error_of([&] { harvest_types({dir.path() / "absent"}); }), "folder is not a directory");
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, dir.path() / "data"); }), "cache path is a directory");
    const std::string inside = "cache path must be outside the repository and the harvested folders";
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, missions / "harvest-cache.json"); }), inside);
    // Neither "new" nor the file exists yet; the part of the path that does exist is enough to
    // place it inside the folder.
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, missions / "sub" / "new" / "cache.json"); }), inside);
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, dir.path() / "via-link" / "cache.json"); }), inside);
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, platform::program_folder() / "cache.json"); }), inside);
    // A sibling whose name merely begins like the folder is outside it.
    EXPECT_EQ(harvest_types({missions}, {}, dir.path() / "missions-cache.json").cache, CacheStatus::miss);

    // Links are followed before "..": home/lnk/.. is the missions folder, not home.
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "data" / "deep");
    fs::create_directory_symlink(missions / "sub", dir.path() / "home" / "lnk");
    fs::create_directory_symlink(dir.path() / "data" / "deep", dir.path() / "home" / "out");
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, dir.path() / "home" / "lnk" / ".." / "c.json"); }), inside);
    // The path resolves to the missions folder, which is both a directory and a harvested folder;
    // the directory message is the one that must be reported.
    EXPECT_EQ(error_of([&] { harvest_types({missions}, {}, dir.path() / "home" / "lnk" / ".."); }),
              "cache path is a directory");
    // The cache is written where the check looked.
    EXPECT_TRUE(harvest_types({missions}, {}, dir.path() / "home" / "out" / ".." / "c.json").cache_written);
    // The link "out" leads to data/deep, so out/.. is data. Dropping "out/.." from the text of the
    // path would have put the file in home instead, which the next check rules out.
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "c.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "home" / "c.json"));
    EXPECT_FALSE(fs::exists(missions / "c.json"));
    HarvestLimits few;
    few.max_folders = 1;
    // The limit counts the folders as given, so the same folder listed twice already exceeds a
    // limit of one.
    EXPECT_EQ(error_of([&] { harvest_types({missions, missions}, few); }), "more folders than the harvest limit allows");
}

TEST(Harvest, LimitsText) {
    // The cache file stores a digest of this text, as ExactBytes shows, so any change to its
    // wording or number format makes existing caches stale.
    EXPECT_EQ(HarvestLimits{}.text(),
              "HarvestLimits(max_folders=16, max_files=5000, max_file_bytes=67108864, max_total_bytes=2147483648, "
              "max_seconds=300.0, max_types=20000, max_values=200000)");
    HarvestLimits other;
    other.max_seconds = 0.5;
    EXPECT_NE(other.text().find("max_seconds=0.5,"), std::string::npos);
    other.max_seconds = 1e20;
    EXPECT_NE(other.text().find("max_seconds=1e+20,"), std::string::npos);
}

// Gives each kind of folder entry one example, so every total below can be traced to named files.
TEST(Harvest, CountsFailuresAndLinks) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    write_miz(root / "a.miz", MISSION_A);
    // The upper-case extension must still be recognised as a mission.
    write_miz(root / "sub" / "B.MIZ", MISSION_B);
    write_file(root / "broken.miz", "not a zip");
    write_miz(root / "statements.miz", "mission = {} mission.x = 1");
    // Nesting 150 tables deep is reported as a limit failure, unlike the extra statement above,
    // which is a parse failure.
    write_miz(root / "deep.miz", "mission = " + std::string(150, '{') + std::string(150, '}'));
    write_file(root / "notes.txt", "x");
    fs::create_symlink(root / "a.miz", root / "link.miz");
    fs::create_directory_symlink(root / "sub", root / "linked-sub");
    // A directory with a mission's extension must not be listed as a file.
    fs::create_directory(root / "folder.miz");
    fs::create_directory_symlink(root / "sub", dir.path() / "linked-root");

    // The subfolder is given again, and a folder that is itself a link.
    const TypeCatalog result = harvest_types({root, root / "sub", dir.path() / "linked-root"});
    // Counts folders as given, including the repeated one and the link.
    EXPECT_EQ(result.folder_count, 3);
    // The five are a.miz, B.MIZ, broken.miz, statements.miz and deep.miz. They split into the two
    // files read and the three failures below.
    EXPECT_EQ(result.files_listed, 5);  // B.MIZ once, under the first folder
    EXPECT_EQ(result.files_read, 2);
    EXPECT_EQ(result.failures, (std::vector<std::pair<FailureClass, std::int64_t>>{
                                   {FailureClass::archive, 1}, {FailureClass::limit, 1}, {FailureClass::parse, 1}}));
    // link.miz and linked-sub inside the folder, plus linked-root, which was passed in directly.
    EXPECT_EQ(result.links_skipped, 3);
    EXPECT_EQ(result.unreadable_directories, 0);
    EXPECT_TRUE(result.limits_hit.empty());
    EXPECT_EQ(result.cache, CacheStatus::disabled);
    EXPECT_FALSE(result.cache_written);
    EXPECT_FALSE(result.complete());

    // Rows are ordered by category and then by type. For F-16C_50 the 3 is units, two from
    // MISSION_A and one from MISSION_B, and the last 1 is folders, because B.MIZ counts only under
    // the first folder that reaches it. CVN_71 is marked as a carrier although its Supercarrier
    // field is false.
    std::vector<HarvestedUnitType> expected = {
        {U"Mi-8MT", "helicopter", 1, 1, 1, 1, {}, false},
        {U"F-16C_50", "plane", 2, 2, 3, 1, {}, false},
        {U"CVN_71", "ship", 1, 1, 1, 1, {{"frequency", U"127500000"}}, true},
        // The table and the 201-character string are not counted.
        {U"Tank", "static", 2, 2, 2, 1, {{"category", U"\"Fortifications\""}, {"rate", U"100"}}, false},
    };
    EXPECT_EQ(result.types, expected);
    EXPECT_EQ(result.unit_type(U"Tank")->provenance(),
              (Provenance{ProvenanceKind::harvest, "", std::nullopt, {{"folders", 1}, {"missions", 2}}}));
    EXPECT_EQ(result.categories_of(U"F-16C_50"), (std::set<std::string>{"plane"}));
    EXPECT_TRUE(result.categories_of(U"T-72B").empty());
    // With a category given, a type known only under another category is not found.
    EXPECT_EQ(result.unit_type(U"Tank", "plane"), nullptr);
    EXPECT_EQ(result.provenance().detail,
              (std::vector<std::pair<std::string, std::int64_t>>{{"folders", 3}, {"files_listed", 5}, {"files_read", 2}}));
}

// Each bound is lowered on its own, so the one entry in limits_hit shows which bound ended or cut
// the harvest. The cases differ in what survives: some bounds stop the reading, and the values
// bound does not.
TEST(Harvest, BoundsAndUnreadableEntries) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    write_miz(root / "a.miz", MISSION_A);
    write_miz(root / "b.miz", MISSION_B);
    write_miz(root / "sub" / "c.miz", MISSION_B);
    const fs::path cache = dir.path() / "cache.json";

    // The walk stops at the files bound; the files it found are still read, and the types are theirs.
    const fs::path first_two = dir.path() / "first-two";
    // A folder with just the two files the bounded walk should reach, harvested without a tight
    // bound, serves as the reference for the types.
    write_miz(first_two / "a.miz", MISSION_A);
    write_miz(first_two / "b.miz", MISSION_B);
    HarvestLimits two_files;
    two_files.max_files = 2;
    TypeCatalog files = harvest_types({root}, two_files, cache);
    EXPECT_EQ(files.limits_hit, std::vector<HarvestBound>{HarvestBound::files});
    EXPECT_EQ(files.files_listed, 2);
    EXPECT_EQ(files.files_read, 2);
    EXPECT_FALSE(files.types.empty());
    EXPECT_EQ(files.types, harvest_types({first_two}).types);
    EXPECT_EQ(files.cache, CacheStatus::miss);
    // A result cut short by a bound is returned to the caller but not stored, so a later run
    // cannot take it for a full one.
    EXPECT_FALSE(files.cache_written);
    EXPECT_FALSE(fs::exists(cache));

    HarvestLimits small_files;
    small_files.max_file_bytes = 10;
    TypeCatalog sizes = harvest_types({root}, small_files);
    // The size bound on a single file is a failure of that file, not a bound on the harvest, so
    // limits_hit stays empty and all three files are counted.
    EXPECT_EQ(sizes.failures, (std::vector<std::pair<FailureClass, std::int64_t>>{{FailureClass::too_large, 3}}));
    EXPECT_TRUE(sizes.limits_hit.empty());
    EXPECT_EQ(sizes.files_read, 0);

    HarvestLimits total;
    // Leaves one byte after a.miz, so the next file cannot fit and exactly one is read.
    total.max_total_bytes = static_cast<std::int64_t>(fs::file_size(root / "a.miz")) + 1;
    TypeCatalog bytes = harvest_types({root}, total);
    EXPECT_EQ(bytes.limits_hit, std::vector<HarvestBound>{HarvestBound::bytes});
    EXPECT_EQ(bytes.files_read, 1);

    HarvestLimits one_type;
    one_type.max_types = 1;
    TypeCatalog types = harvest_types({root}, one_type);
    EXPECT_EQ(types.limits_hit, std::vector<HarvestBound>{HarvestBound::types});
    EXPECT_EQ(types.files_read, 1);  // the file that hit the bound counts as read
    ASSERT_EQ(types.types.size(), 1u);
    EXPECT_EQ(types.types[0].type_name, U"F-16C_50");

    HarvestLimits one_value;
    // MISSION_A alone offers three values: category, rate and frequency. The bound is therefore
    // hit in the first file, yet all three files are still read and counted.
    one_value.max_values = 1;
    TypeCatalog values = harvest_types({root}, one_value);
    EXPECT_EQ(values.limits_hit, std::vector<HarvestBound>{HarvestBound::values});
    EXPECT_EQ(values.files_read, 3);

    int ticks = 0;
    // The clock returns 0 for its first three calls and 1000 from then on, past the default of 300
    // seconds, so the time bound is hit without waiting.
    TypeCatalog seconds = harvest_types({root}, {}, std::nullopt, [&] { return ++ticks > 3 ? 1000.0 : 0.0; });
    EXPECT_EQ(seconds.limits_hit, std::vector<HarvestBound>{HarvestBound::seconds});

    // An unreadable folder and a file whose status cannot be queried.
    {
        // Returning 0 lets an operation go ahead; any other number is the error it fails with. The
        // hook acts only while this block is open.
        platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
            if (op == platform::Operation::open_read && path == root / "sub") return EACCES;
            if (op == platform::Operation::examine && path == root / "b.miz") return EIO;
            return 0;
        });
        TypeCatalog unreadable = harvest_types({root}, {}, cache);
        EXPECT_EQ(unreadable.unreadable_directories, 1);
        EXPECT_EQ(unreadable.failures,
                  (std::vector<std::pair<FailureClass, std::int64_t>>{{FailureClass::unreadable, 1}}));
        // Only a.miz is listed: b.miz fails before it can be listed, and c.miz lies in the folder
        // that cannot be opened.
        EXPECT_EQ(unreadable.files_listed, 1);
        EXPECT_EQ(unreadable.cache, CacheStatus::miss);
        EXPECT_FALSE(unreadable.cache_written);
        EXPECT_FALSE(fs::exists(cache));
        EXPECT_FALSE(unreadable.complete());
    }
    // With the hook gone, the same call reads everything and writes the cache that the partial
    // result did not.
    TypeCatalog whole = harvest_types({root}, {}, cache);
    EXPECT_TRUE(whole.complete());
    EXPECT_TRUE(whole.cache_written);
}

using quorvane_test::MissionOpens;

// Follows one cache path through its states. The order matters, because each stale or corrupt run
// rewrites the file that the next step starts from, while a foreign file is left as it was.
TEST(HarvestCache, HitStaleCorruptAndForeign) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    write_miz(root / "a.miz", MISSION_A);
    write_miz(root / "b.miz", MISSION_B);
    const fs::path cache = dir.path() / "harvest-cache.json";

    const TypeCatalog first = harvest_types({root}, {}, cache);
    EXPECT_EQ(first.cache, CacheStatus::miss);
    EXPECT_TRUE(first.cache_written);
    const std::string written = read_file(cache);

    TypeCatalog second;
    {
        // Counts mission opens during the second harvest: a hit must answer without opening a
        // single one.
        MissionOpens opens;
        second = harvest_types({root}, {}, cache);
        EXPECT_EQ(opens.count, 0);
    }
    EXPECT_EQ(second.cache, CacheStatus::hit);
    EXPECT_FALSE(second.cache_written);
    // A hit must equal the first result in everything except the two fields that describe the
    // cache itself.
    TypeCatalog same = first;
    same.cache = CacheStatus::hit;
    same.cache_written = false;
    EXPECT_EQ(second, same);
    EXPECT_EQ(read_file(cache), written);

    // Other limits or another folder list make the cache stale.
    HarvestLimits other;
    other.max_values = 5;
    EXPECT_EQ(harvest_types({root}, other, cache).cache, CacheStatus::stale);
    // The run with other limits replaced the cache, so going back to the default limits is stale
    // once more, and only the run after that is a hit.
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::stale);
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::hit);

    // A touched file makes it stale, and the next result replaces it.
    fs::last_write_time(root / "a.miz", fs::last_write_time(root / "a.miz") + std::chrono::seconds(5));
    const TypeCatalog touched = harvest_types({root}, {}, cache);
    EXPECT_EQ(touched.cache, CacheStatus::stale);
    EXPECT_TRUE(touched.cache_written);
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::hit);
    // Read again because the touched file gave the cache a new fingerprint; the text saved earlier
    // no longer matches.
    const std::string valid = read_file(cache);

    // Version 1 is corrupt and replaced.
    std::string version1 = valid;
    // The 11 is the length of the text being replaced, "version":2 with its quotes.
    version1.replace(version1.find("\"version\":2"), 11, "\"version\":1");
    write_file(cache, version1);
    const TypeCatalog old = harvest_types({root}, {}, cache);
    EXPECT_EQ(old.cache, CacheStatus::corrupt);
    EXPECT_TRUE(old.cache_written);
    EXPECT_EQ(read_file(cache), valid);

    // What is not a harvest cache is never written.
    const std::vector<std::string> foreign = {
        R"({"settings": {"theme": "dark"}})", "plain text", "[1, 2]", R"({"schema": "other/tool", "version": 2})",
        "\xFF\xFE{}", std::string(CACHE_MAX_BYTES + 1, ' '), std::string(100, '[') + std::string(100, ']')};
    for (const std::string& bytes : foreign) {
        write_file(cache, bytes);
        const TypeCatalog result = harvest_types({root}, {}, cache);
        EXPECT_EQ(result.cache, CacheStatus::foreign) << bytes.substr(0, 30);
        EXPECT_FALSE(result.cache_written);
        // Compares inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, and
        // one of them is longer than CACHE_MAX_BYTES.
        EXPECT_TRUE(read_file(cache) == bytes) << bytes.substr(0, 30);
    }
    // A link or a special entry at the cache path is not a regular file.
    fs::remove(cache);
    // The link's target does not exist, so this counts as no cache at all. The write then replaces
    // the link itself with a regular file instead of writing through it.
    fs::create_symlink(dir.path() / "gone.json", cache);
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::miss);
    EXPECT_EQ(read_file(cache), valid);
    EXPECT_FALSE(fs::is_symlink(cache));
}

// Damages one detail of a valid cache at a time. Each variant still names the right schema, so it
// is corrupt and replaced, not foreign and left alone.
TEST(HarvestCache, MembersThatDoNotValidateAreCorrupt) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    write_miz(root / "a.miz", MISSION_A);
    const fs::path cache = dir.path() / "harvest-cache.json";
    ASSERT_TRUE(harvest_types({root}, {}, cache).cache_written);
    const std::string valid = read_file(cache);
    // Changes only the first match, so the text to find must be long enough to reach the intended
    // type. If it is missing the test fails, rather than passing on an unedited cache.
    const auto edit = [&](std::string_view from, std::string_view to) {
        std::string out = valid;
        const std::size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    // Besides wrong kinds and unknown names, the values must agree with each other: one folder was
    // harvested, so a folder count of 2 is refused, both for the file and for a single type, and
    // so are two files read out of one listed.
    const std::vector<std::string> corrupt = {
        edit("\"version\":2", "\"version\":2,\"extra\":1"),
        edit(",\"version\":2", ""),
        edit("\"folder_count\":1", "\"folder_count\":2"),
        edit("\"files_read\":1", "\"files_read\":2"),
        edit("\"files_listed\":1", "\"files_listed\":1.0"),
        edit("\"failures\":{}", "\"failures\":{\"bogus\":1}"),
        edit("\"failures\":{}", "\"failures\":{\"parse\":-1}"),
        edit("\"failures\":{}", "\"failures\":[]"),
        edit("\"carrier\":true", "\"carrier\":1"),
        edit("\"units\":2", "\"units\":true"),
        edit("\"units\":2", "\"units\":1000000001"),
        edit("\"folders\":1,\"groups\":1,\"missions\":1,\"observed\":[],\"type\":\"F-16C_50\"",
             "\"folders\":2,\"groups\":1,\"missions\":1,\"observed\":[],\"type\":\"F-16C_50\""),
        edit("\"type\":\"F-16C_50\"", "\"type\":\"\""),
        edit("\"type\":\"F-16C_50\"", "\"type\":\"F-16\\u0007\""),
        edit("\"type\":\"F-16C_50\"", "\"type\":\"CVN_71\",\"x\":1"),
        // a duplicate (type, category)
        edit("\"category\":\"plane\",\"folders\":1,\"groups\":1,\"missions\":1,\"observed\":[],\"type\":\"F-16C_50\"",
             "\"category\":\"ship\",\"folders\":1,\"groups\":1,\"missions\":1,\"observed\":[],\"type\":\"CVN_71\""),
        edit("\"category\":\"plane\"", "\"category\":\"tank\""),
        edit("[\"rate\",\"100\"]", "[\"rate\",\"{1}\"]"),
        edit("[\"rate\",\"100\"]", "[\"speed\",\"100\"]"),
        edit("[\"rate\",\"100\"]", "[\"rate\",\"100\",\"x\"]"),
        edit("[\"rate\",\"100\"]", "[\"rate\",\"100\"],[\"rate\",\"1\"]"),
    };
    for (const std::string& bytes : corrupt) {
        write_file(cache, bytes);
        const TypeCatalog result = harvest_types({root}, {}, cache);
        EXPECT_EQ(result.cache, CacheStatus::corrupt) << bytes;
        EXPECT_TRUE(result.cache_written);
        EXPECT_EQ(read_file(cache), valid);
    }
    // A different digest is stale, whatever else the file holds.
    write_file(cache, edit("\"fingerprint\":\"", "\"fingerprint\":\"0"));
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::stale);
}

// Pins the stored format down to the byte. A change here means that files already written may no
// longer be read as hits.
TEST(HarvestCache, ExactBytes) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    write_miz(root / "One.miz",
              mission_of(group_of("static", R"([1] = { type = "Ünïcode 𝄞", category = "Fortifications" })") +
                         group_of("vehicle", R"([1] = { type = "a\"b\\c", playerCanDrive = true })")));
    const fs::path cache = dir.path() / "harvest-cache.json";
    const TypeCatalog result = harvest_types({root}, {}, cache);
    ASSERT_TRUE(result.cache_written);

    const platform::FileStatus status = *platform::examine(root / "One.miz");
    // The file name goes in lower-cased, so One.miz is hashed as one.miz, followed by the size and
    // the modification time in nanoseconds. The mission's content is not part of the fingerprint.
    const std::string fingerprint = sha256("0:" + sha256("one.miz") + ":" + std::to_string(status.size) + ":" +
                                           std::to_string(status.mtime_ns) + "\n");
    // Members stand in alphabetical order without spaces, and the harvested folder appears only as
    // a digest of its path.
    const std::string expected =
        "{\"failures\":{},\"files_listed\":1,\"files_read\":1,\"fingerprint\":\"" + fingerprint +
        "\",\"folder_count\":1,\"folders\":\"" + sha256(root.string()) + "\",\"limits\":\"" +
        sha256(HarvestLimits{}.text()) +
        "\",\"schema\":\"quorvane/type-harvest\",\"types\":["
        "{\"carrier\":false,\"category\":\"static\",\"folders\":1,\"groups\":1,\"missions\":1,"
        "\"observed\":[[\"category\",\"\\\"Fortifications\\\"\"]],\"type\":\"\\u00dcn\\u00efcode \\ud834\\udd1e\","
        "\"units\":1},"
        "{\"carrier\":false,\"category\":\"vehicle\",\"folders\":1,\"groups\":1,\"missions\":1,"
        "\"observed\":[[\"playerCanDrive\",\"true\"]],\"type\":\"a\\\"b\\\\c\",\"units\":1}],\"version\":2}";
    EXPECT_EQ(read_file(cache), expected);
    EXPECT_EQ(harvest_types({root}, {}, cache).cache, CacheStatus::hit);
    EXPECT_EQ(harvest_types({root}, {}, cache).types, result.types);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(HarvestCache, UnstorableResultsAndWriteFailures) {
    TempDir dir;
    const fs::path root = dir.path() / "missions";
    // A type name holding a byte that is not UTF-8 could not be read back.
    write_miz(root / "a.miz", mission_of(group_of("vehicle", R"([1] = { type = "T\200" })")));
    const fs::path cache = dir.path() / "harvest-cache.json";
    const TypeCatalog result = harvest_types({root}, {}, cache);
    EXPECT_EQ(result.types.size(), 1u);
    EXPECT_FALSE(result.cache_written);
    EXPECT_FALSE(fs::exists(cache));

    // Swaps in a mission whose result can be stored, so the failures below come from the path and
    // the write, not from the type name.
    fs::remove(root / "a.miz");
    write_miz(root / "b.miz", MISSION_A);
    // The cache folder is never created.
    EXPECT_FALSE(harvest_types({root}, {}, dir.path() / "absent" / "cache.json").cache_written);
    {
        // Makes each write fail as if the disk were full; the harvest must still return normally
        // and just report that no cache was written.
        platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
            return op == platform::Operation::write ? ENOSPC : 0;
        });
        EXPECT_FALSE(harvest_types({root}, {}, cache).cache_written);
    }
    // Only the missions folder remains, so neither a cache, nor a temporary file, nor the absent
    // folder was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace

}  // namespace catalog_harvest_test
