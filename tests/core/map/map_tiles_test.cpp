// The tile arithmetic, the freshness of a fetched tile, the tile cache on
// disk and the pure warp of tiles into a canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "support/map_samples.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace tiles = quorvane::map_tiles;
using quorvane_test::read_file;
using quorvane_test::TempDir;
using quorvane_test::write_file;

namespace {

// A whole number of seconds, so sums such as NOW + 604800 are exact in a double and the tests can
// compare them without tolerance.
constexpr double NOW = 1.7e9;

// ---------------------------------------------------------------------------
// Arithmetic

TEST(MapTilesArithmetic, GlobalPixelCoversTheWholeImage) {
    // The arguments are latitude, longitude and zoom. The image is 256 pixels a side at zoom 0, so
    // the point (0, 0) lies at its middle, 128. The y value is compared with a tolerance because
    // it comes out of the Mercator formula, not a plain scaling.
    const auto [x0, y0] = tiles::global_pixel(0.0, 0.0, 0);
    EXPECT_DOUBLE_EQ(x0, 128.0);
    EXPECT_NEAR(y0, 128.0, 1e-9);
    // Each zoom doubles the side: 512 pixels at zoom 1, which puts longitude -180 on the left edge
    // and the equator at 256.
    const auto [x1, y1] = tiles::global_pixel(0.0, -180.0, 1);
    EXPECT_DOUBLE_EQ(x1, 0.0);
    EXPECT_NEAR(y1, 256.0, 1e-9);
    // Latitudes beyond the Web Mercator limit are held at it.
    EXPECT_EQ(tiles::global_pixel(89.0, 10.0, 3), tiles::global_pixel(tiles::MAX_LATITUDE, 10.0, 3));
    // The Mercator y grows without bound towards a pole. Held at the limit, the poles fall on the
    // top and bottom edges of the 1024 pixel image of zoom 2.
    EXPECT_NEAR(tiles::global_pixel(90.0, 0.0, 2).second, 0.0, 1e-6);
    EXPECT_NEAR(tiles::global_pixel(-90.0, 0.0, 2).second, 1024.0, 1e-6);
}

// The zoom is the rounded base-2 logarithm of the zoom-0 pixel length at that latitude over the
// wanted metres per pixel. At 1.5 times the pixel of zoom 10 that is 10 - 0.58 = 9.42, hence 9.
// Zero and negative sizes have no usable logarithm and give the deepest zoom; results outside the
// range are held at its ends.
TEST(MapTilesArithmetic, ChooseZoomPicksTheNearestTilePixel) {
    const double zoom0 = tiles::EARTH_CIRCUMFERENCE / 256.0;  // metres of a zoom-0 pixel at the equator
    struct Case {
        double metres_per_pixel;
        double lat;
        int zoom;
    };
    const Case cases[] = {
        {zoom0, 0.0, 0},
        {zoom0 / 1024.0, 0.0, 10},
        {zoom0 / 1024.0 * 1.3, 0.0, 10},   // log2 of 1/1.3 is -0.38: still 10
        {zoom0 / 1024.0 * 1.5, 0.0, 9},    // -0.58 rounds to 9
        {zoom0 / 1024.0 / 2.0, 60.0, 10},  // a pixel at 60 degrees is half as long
        {0.0, 0.0, tiles::MAX_ZOOM},
        {-3.0, 0.0, tiles::MAX_ZOOM},
        {1e-6, 0.0, tiles::MAX_ZOOM},
        {1e12, 0.0, 0},
    };
    for (const Case& c : cases) {
        // All cases share this one line, so the message carries both inputs to tell which of them
        // failed.
        EXPECT_EQ(tiles::choose_zoom(c.metres_per_pixel, c.lat), c.zoom) << c.metres_per_pixel << " at " << c.lat;
    }
}

TEST(MapTilesArithmetic, TileAddressAndUserAgent) {
    // A tile key is zoom, column, row, in the order of the address.
    EXPECT_EQ(tiles::tile_url({3, 5, 2}), "https://tile.openstreetmap.org/3/5/2.png");
    // The version is taken from PACKAGE_VERSION, so the test holds when the version number
    // changes.
    EXPECT_TRUE(tiles::USER_AGENT.starts_with("Quorvane/" + std::string(quorvane::PACKAGE_VERSION) + " (+https://"));
    EXPECT_TRUE(tiles::USER_AGENT.ends_with(")"));
    EXPECT_EQ(tiles::ATTRIBUTION, "© OpenStreetMap contributors");
}

// ---------------------------------------------------------------------------
// Freshness

TEST(MapTilesExpiry, CacheControlThenExpiresThenSevenDays) {
    const double imf = 784111777.0;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        tiles::Headers headers;
        // The moment the tile goes stale, in seconds since 1970, not a lifetime.
        double expected;
    };
    // A readable max-age wins and is added to the time given. The first max-age decides alone:
    // "max-age=abc, max-age=5" falls through to the default and does not take the 5. A negative
    // age counts as zero, so the tile is stale at once. An Expires that is no date, such as "0",
    // also ends at the default.
    const Case cases[] = {
        {{{"cache-control", "public, max-age=604800"}}, NOW + 604800},
        {{{"cache-control", "max-age=\"60\""}}, NOW + 60},
        {{{"cache-control", "Max-Age=10, max-age=99"}}, NOW + 10},
        {{{"cache-control", "max-age=-5"}}, NOW},
        {{{"cache-control", "max-age=abc"}, {"expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, imf},
        {{{"cache-control", "max-age=abc, max-age=5"}}, NOW + tiles::DEFAULT_FRESH_SECONDS},
        {{{"cache-control", "no-cache, no-store"}}, NOW + tiles::DEFAULT_FRESH_SECONDS},
        {{{"expires", "Sun, 06 Nov 1994 08:49:37 GMT"}}, imf},
        {{{"expires", "0"}}, NOW + tiles::DEFAULT_FRESH_SECONDS},
        {{}, NOW + tiles::DEFAULT_FRESH_SECONDS},
    };
    for (const Case& c : cases) {
        // Only the first header's value is printed. The case without headers has no first element
        // to read, hence the test for empty.
        EXPECT_DOUBLE_EQ(tiles::expiry(c.headers, NOW), c.expected)
            << (c.headers.empty() ? std::string("(none)") : c.headers.begin()->second);
    }
}

TEST(MapTilesExpiry, HttpDatesInTheirThreeForms) {
    const double imf = 784111777.0;
    struct Case {
        const char* text;
        // Empty means the text is no date. A plain 0.0 could not say so, since it is the valid
        // result for the first second of 1970.
        std::optional<double> seconds;
    };
    // The first three texts are the forms HTTP allows and name the same second. A numeric offset
    // is subtracted: 09:49:37 +0100 is 08:49:37 GMT. The dates are checked against the calendar,
    // so 29 February passes in 2028, a leap year, and fails in 2027; hour 25 and an unknown zone
    // fail too.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", imf},
        {"Sunday, 06-Nov-94 08:49:37 GMT", imf},
        {"Sun Nov  6 08:49:37 1994", imf},
        {"06 Nov 1994 09:49:37 +0100", imf},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0.0},
        {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400.0},
        {"Wed, 29 Feb 2027 12:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tiles::detail::parse_http_date(c.text), c.seconds) << c.text;
}

// ---------------------------------------------------------------------------
// The cache

tiles::TileRecord record_of(double expires, std::optional<std::string> etag = std::nullopt) {
    // Each record is fetched at NOW, so in the tests only the expiry and the tag set records
    // apart. The last-modified date stays unset.
    tiles::TileRecord record;
    record.expires = expires;
    record.fetched = NOW;
    record.etag = std::move(etag);
    return record;
}

TEST(MapTilesCache, KeepsAFolderPerZoomAndColumn) {
    TempDir dir;
    tiles::TileCache cache(dir.path());
    // The tag holds quotes and a character beyond ASCII, so both kinds of JSON escaping are
    // exercised on the way out and undone on the way back.
    cache.store({3, 5, 2}, std::string("PNGDATA"), record_of(NOW + 10, "\"abc\u00e9\""));
    EXPECT_EQ(read_file(dir.path() / "3" / "5" / "2.png"), "PNGDATA");
    const std::string json = read_file(dir.path() / "3" / "5" / "2.json");
    // The record is compared byte for byte, which fixes the order of the keys, the ".0" on whole
    // numbers and the null for an absent value. A change to the writer that keeps the meaning but
    // not the text fails here.
    EXPECT_EQ(json, "{\"expires\":1700000010.0,\"fetched\":1700000000.0,\"etag\":\"\\\"abc\\u00e9\\\"\","
                    "\"last_modified\":null}");
    const tiles::CachedTile back = cache.read({3, 5, 2});
    // An assertion that stops the test, because the lines below dereference both values.
    ASSERT_TRUE(back.png && back.record);
    EXPECT_EQ(*back.png, "PNGDATA");
    EXPECT_EQ(back.record->expires, NOW + 10);
    EXPECT_EQ(back.record->etag, "\"abc\u00e9\"");
    EXPECT_EQ(back.record->last_modified, std::nullopt);
    EXPECT_EQ(cache.stored(), 1);
    // Nothing but the tile and its record is left in the column folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "3" / "5")) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"2.json", "2.png"}));
}

TEST(MapTilesCache, ARecordAloneRenewsOnlyTheRecord) {
    TempDir dir;
    tiles::TileCache cache(dir.path());
    cache.store({1, 0, 1}, std::string("OLD"), record_of(NOW));
    tiles::TileRecord renewed = record_of(NOW + 99);
    // Keys other than the four known ones travel in others as pairs of name and JSON text. The
    // array must come back as the same text.
    renewed.others.emplace_back("note", "[1,2]");
    // No PNG is passed, so the image on disk stays and only its record is replaced. This is how a
    // tile's freshness is extended without its bytes.
    cache.store({1, 0, 1}, std::nullopt, renewed);
    const tiles::CachedTile back = cache.read({1, 0, 1});
    ASSERT_TRUE(back.png);
    EXPECT_EQ(*back.png, "OLD");
    EXPECT_EQ(back.record->expires, NOW + 99);
    ASSERT_EQ(back.record->others.size(), 1u);
    EXPECT_EQ(back.record->others[0].second, "[1,2]");
}

// A read gives both the image and its record or neither of them: a fault in one file makes the
// other unusable too.
TEST(MapTilesCache, ReadsWhatItCanUseOnly) {
    TempDir dir;
    // Zoom 2, column 1; with the file name 3 it matches the key {2, 1, 3} read below.
    const fs::path column = dir.path() / "2" / "1";
    const std::string good_record = "{\"expires\":1.0,\"fetched\":1.0,\"etag\":null,\"last_modified\":null}";
    struct Case {
        const char* what;
        std::optional<std::string> png;
        std::optional<std::string> json;
        bool usable;
    };
    // The size limit of a PNG is inclusive: exactly MAX_TILE_BYTES is read, one byte more is not.
    // In the oversized record the padding alone fills MAX_RECORD_BYTES and the text around it
    // passes the limit. The deeply nested record is balanced, valid JSON, so only its depth can
    // have it refused.
    const Case cases[] = {
        {"both", std::string("P"), good_record, true},
        {"empty object", std::string("P"), std::string("{}"), true},
        {"PNG of exactly 1 MiB", std::string(tiles::MAX_TILE_BYTES, 'p'), good_record, true},
        {"PNG over 1 MiB", std::string(tiles::MAX_TILE_BYTES + 1, 'p'), good_record, false},
        {"no record", std::string("P"), std::nullopt, false},
        {"no PNG", std::nullopt, good_record, false},
        {"record not JSON", std::string("P"), std::string("{\"expires\":"), false},
        {"record not an object", std::string("P"), std::string("[1]"), false},
        {"record over 64 KiB", std::string("P"),
         "{\"expires\":1,\"pad\":\"" + std::string(tiles::MAX_RECORD_BYTES, 'x') + "\"}", false},
        {"record nested too deeply", std::string("P"),
         "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}", false},
    };
    for (const Case& c : cases) {
        // Clears the files of the case before. Otherwise "no PNG" would find the PNG that an
        // earlier case wrote. Removing a folder that is not there yet, as on the first pass, is no
        // error.
        fs::remove_all(dir.path() / "2");
        if (c.png) write_file(column / "3.png", *c.png);
        if (c.json) write_file(column / "3.json", *c.json);
        // A new cache for each case, so the result depends on the files alone and not on anything
        // an earlier object holds.
        const tiles::CachedTile read = tiles::TileCache(dir.path()).read({2, 1, 3});
        EXPECT_EQ(read.png.has_value(), c.usable) << c.what;
        EXPECT_EQ(read.record.has_value(), c.usable) << c.what;
    }
}

TEST(MapTilesCache, WithoutAFolderNothingIsKept) {
    // Without a root folder each call still works but does nothing: the store is not counted, the
    // read is empty and the prune simply returns.
    tiles::TileCache cache(std::nullopt);
    cache.store({0, 0, 0}, std::string("P"), record_of(NOW));
    EXPECT_FALSE(cache.read({0, 0, 0}).png);
    EXPECT_EQ(cache.stored(), 0);
    cache.prune();
}

TEST(MapTilesCache, AStoreThatFailsLeavesTheTileUncached) {
    TempDir dir;
    // A regular file takes the name of the zoom folder, so the folder cannot be made. The store
    // must swallow that failure without throwing, and since stored() stays 0, it counts only the
    // stores that succeeded.
    write_file(dir.path() / "4", "a file where the zoom folder would be");
    tiles::TileCache cache(dir.path());
    cache.store({4, 1, 1}, std::string("P"), record_of(NOW));
    EXPECT_EQ(cache.stored(), 0);
    EXPECT_FALSE(cache.read({4, 1, 1}).png);
}

// Writes a tile of `size` bytes with its record and the given age.
void put_tile(const fs::path& root, const tiles::TileKey& key, std::size_t size, int age_seconds) {
    // The paths come from the cache's own functions, so these files sit where the cache looks for
    // them.
    const fs::path png = tiles::detail::png_path(root, key);
    write_file(png, std::string(size, 'p'));
    write_file(tiles::detail::record_path(root, key), "{}");
    // Set after the write, which would reset the time to now. Pruning goes by the age of the PNG;
    // its record keeps the time of writing.
    fs::last_write_time(png, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

TEST(MapTilesCache, TheTwoHundredthStorePrunesToEightyPercent) {
    TempDir dir;
    // 20 old tiles of 100 bytes: 2000 bytes against a limit of 1000.
    for (int i = 0; i < 20; ++i) put_tile(dir.path(), {5, 1, i}, 100, 1000 - i);
    // The tiles above are aged 1000 seconds down to 981, so a lower index is an older tile.
    tiles::TileCache cache(dir.path(), 1000);
    // Stores without an image add records but no tile bytes. The cache is over its limit all
    // along, yet nothing is removed before the 200th store: the count of stores starts the
    // pruning, not the size.
    for (int i = 0; i < 199; ++i) cache.store({6, 2, i}, std::nullopt, record_of(NOW));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs::exists(tiles::detail::png_path(dir.path(), {5, 1, i})));
    cache.store({6, 2, 199}, std::nullopt, record_of(NOW));
    EXPECT_EQ(cache.stored(), 200);
    // The oldest twelve went, with their records: 800 bytes are left.
    for (int i = 0; i < 20; ++i) {
        // Pruning aims at 80 percent of the limit, 800 of 1000 bytes. From 2000 bytes that takes
        // twelve tiles of 100, indexes 0 to 11.
        const bool kept = i >= 12;
        EXPECT_EQ(fs::exists(tiles::detail::png_path(dir.path(), {5, 1, i})), kept) << i;
        EXPECT_EQ(fs::exists(tiles::detail::record_path(dir.path(), {5, 1, i})), kept) << i;
    }
    // The records stored without a tile are no tiles and stay.
    EXPECT_TRUE(fs::exists(tiles::detail::record_path(dir.path(), {6, 2, 0})));
}

TEST(MapTilesCache, PruneTouchesOnlyFilesOfItsOwnShape) {
    TempDir outside;
    TempDir dir;
    const fs::path root = dir.path() / "osm";
    fs::create_directories(root);
    put_tile(root, {2, 1, 0}, 600, 500);  // the only tile of the cache: over the limit of 500
    // Files not of the cache's shape, all old and large.
    const std::vector<fs::path> strangers = {
        root / "notes.png", root / "2" / "x.png", root / "2" / "abc" / "1.png", root / "2" / "1" / "01.png",
        root / "2" / "1" / "9.png",  // row 9 does not exist at zoom 2
        root / "20" / "0" / "0.png", root / "2" / "1" / ".tile-0123.tmp", root / "2" / "1" / "5.png.json"};
    // Each stranger is larger than the whole limit and far older than the real tile, so a prune
    // that took it for a tile would remove it first.
    for (const fs::path& p : strangers) {
        write_file(p, std::string(700, 's'));
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(100));
    }
    // Links: a zoom folder, a column folder and a tile that lead outside.
    write_file(outside.path() / "3" / "0" / "0.png", std::string(900, 'o'));
    // Each outside file is reached through one kind of link: 3/0/0.png through a zoom folder,
    // 0/0.png through a column folder, 1.png and 1.json through links to the files themselves.
    write_file(outside.path() / "0" / "0.png", std::string(900, 'o'));
    write_file(outside.path() / "1.png", std::string(900, 'o'));
    write_file(outside.path() / "1.json", "{}");
    fs::create_directory_symlink(outside.path() / "3", root / "3");
    // Zoom folder 1 is a real folder, so here only the column below it is a link.
    fs::create_directories(root / "1");
    fs::create_directory_symlink(outside.path() / "0", root / "1" / "0");
    fs::create_symlink(outside.path() / "1.png", root / "2" / "1" / "1.png");
    fs::create_symlink(outside.path() / "1.json", root / "2" / "1" / "1.json");

    tiles::TileCache(root, 500).prune();
    EXPECT_FALSE(fs::exists(root / "2" / "1" / "0.png"));
    EXPECT_FALSE(fs::exists(root / "2" / "1" / "0.json"));
    for (const fs::path& p : strangers) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(outside.path() / "3" / "0" / "0.png"));
    EXPECT_TRUE(fs::exists(outside.path() / "0" / "0.png"));
    EXPECT_TRUE(fs::exists(outside.path() / "1.png"));
    EXPECT_TRUE(fs::exists(outside.path() / "1.json"));
    // The link itself must stay as well, not just the file it leads to.
    EXPECT_TRUE(fs::is_symlink(root / "2" / "1" / "1.png"));
}

// Removal must act on the folder that was listed, not on whatever its path leads to by then. The
// hook makes the swap at the moment the first removal begins.
TEST(MapTilesCache, PruneNeverFollowsAFolderSwappedForALinkAfterItsListing) {
    TempDir outside;
    TempDir dir;
    const fs::path root = quorvane::platform::real_path(dir.path());
    // Together 700 bytes against a limit of 500, with 400 as the target. Taking the older tile of
    // 600 bytes would be enough, so 0.png is the one the prune goes for.
    put_tile(root, {2, 1, 0}, 600, 500);
    put_tile(root, {2, 1, 1}, 100, 10);
    // Same name and same size as the tile to be removed, so neither could reveal the swap; only
    // the content tells the two files apart.
    write_file(outside.path() / "0.png", std::string(600, 'o'));
    write_file(outside.path() / "0.json", "{}");
    // Between the listing and the removal the column folder becomes a link
    // to a folder outside that holds files of the same names.
    bool swapped = false;
    const quorvane::platform::ScopedFaultHook hook([&](quorvane::platform::Operation op, const fs::path& path) {
        // The flag lets the swap happen once. A second rename would find the link in place of the
        // folder.
        if (op == quorvane::platform::Operation::remove && !swapped && path.filename() == "0.png") {
            swapped = true;
            fs::rename(root / "2" / "1", root / "2" / "moved");
            fs::create_directory_symlink(outside.path(), root / "2" / "1");
        }
        return 0;
    });
    tiles::TileCache(root, 500).prune();
    // Without this check the test would also pass if the hook never ran and no swap took place.
    EXPECT_TRUE(swapped);
    EXPECT_EQ(read_file(outside.path() / "0.png"), std::string(600, 'o'));
    EXPECT_EQ(read_file(outside.path() / "0.json"), "{}");
    EXPECT_TRUE(fs::exists(root / "2" / "moved" / "0.png"));  // what the listing saw is left as it is
}

TEST(MapTilesCache, PruneWithinTheLimitRemovesNothing) {
    TempDir dir;
    put_tile(dir.path(), {1, 0, 0}, 400, 10);
    put_tile(dir.path(), {1, 0, 1}, 400, 20);
    // The limit is inclusive, and only the images count towards it: the two records of two bytes
    // would make the sum 804.
    tiles::TileCache(dir.path(), 800).prune();
    EXPECT_TRUE(fs::exists(dir.path() / "1" / "0" / "0.png"));
    EXPECT_TRUE(fs::exists(dir.path() / "1" / "0" / "1.png"));
    tiles::TileCache(dir.path(), 799).prune();  // 800 > 799: the older one goes, 400 <= 639.2
    EXPECT_TRUE(fs::exists(dir.path() / "1" / "0" / "0.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "1" / "0" / "1.png"));
}

// ---------------------------------------------------------------------------
// The warp

using quorvane_test::map::caucasus;

// The view of a canvas over a projection.
tiles::ToWorld view_transform(const quorvane::map_view::View& view, int width, int height) {
    // The view and the sizes are captured by value, because the returned function outlives the
    // parameters of this one.
    return [view, width, height](double px, double py) {
        return quorvane::map_view::to_world(view, width, height, px, py);
    };
}

// There is a grid point every 32 canvas pixels and one at or past each far edge, so the last
// pixels also lie between two points. That is the width over 32, rounded up, plus one: 64 gives 3,
// 65 gives 4, 1 gives 2 and 0 gives 1.
TEST(MapTilesWarp, GridReachesPastTheFarEdges) {
    const quorvane::map_view::View view{0.01, 0.0, 0.0};
    struct Case {
        int width, height, columns, rows;
    };
    for (const Case c : {Case{64, 64, 3, 3}, Case{65, 33, 4, 3}, Case{1, 1, 2, 2}, Case{0, 0, 1, 1}}) {
        const tiles::WarpGrid grid = tiles::warp_grid(view_transform(view, c.width, c.height), caucasus(), 8,
                                                      c.width, c.height);
        EXPECT_EQ(grid.columns, c.columns) << c.width;
        EXPECT_EQ(grid.rows, c.rows) << c.height;
        EXPECT_EQ(grid.values.size(), static_cast<std::size_t>(c.columns * c.rows));
    }
    // Each point is the canvas point's mission point through the projection.
    const tiles::WarpGrid grid = tiles::warp_grid(view_transform(view, 100, 60), caucasus(), 9, 100, 60);
    // Canvas point (64, 32) is column 2, row 1 of the grid at 32 pixels a cell.
    const auto [x, y] = quorvane::map_view::to_world(view, 100, 60, 64, 32);
    const auto [lat, lon] = caucasus().to_latlon(x, y);
    EXPECT_EQ(grid.at(2, 1), tiles::global_pixel(lat, lon, 9));
}

TEST(MapTilesWarp, NeededTilesNearestTheMiddleFirst) {
    tiles::WarpGrid grid;
    grid.columns = 2;
    grid.rows = 1;
    // The x values 778 and 1535.9 lie in tile columns 3 and 5. Column 4 holds no grid point but is
    // needed all the same: the tiles form the full box between the extremes.
    grid.values = {{256.0 * 3 + 10, 256.0 * 5 + 1}, {256.0 * 5 + 255.9, 256.0 * 6 + 2}};
    const std::vector<tiles::TileKey> keys = tiles::needed_tiles(grid, 4);
    // Columns 3..5, rows 5..6; the middle is (4, 5.5): the two of column 4
    // first, then the corners in listing order.
    const std::vector<tiles::TileKey> expected = {{4, 4, 5}, {4, 4, 6}, {4, 3, 5}, {4, 3, 6}, {4, 5, 5}, {4, 5, 6}};
    EXPECT_EQ(keys, expected);
    // Values off the image are held to its tiles; non-finite values are skipped.
    grid.values = {{-500.0, -3.0}, {1e300, NAN}, {70000.0, 10.0}};
    const std::vector<tiles::TileKey> held = tiles::needed_tiles(grid, 1);
    EXPECT_EQ(held.size(), 2u);
    for (const tiles::TileKey& key : held) EXPECT_EQ(key.y, 0);
    grid.values = {{NAN, NAN}};
    EXPECT_TRUE(tiles::needed_tiles(grid, 3).empty());
}

TEST(MapTilesWarp, APlanNeedingTooManyTilesGoesOneZoomLowerByHalving) {
    const int width = 2200;
    const int height = 2000;
    const quorvane::map_view::View view{0.05, 4.6e5, 0.0};  // 20 m per pixel
    const tiles::ToWorld to_world = view_transform(view, width, height);
    const auto [lat, lon] = caucasus().to_latlon(view.centre_x, view.centre_y);
    // The scale is in pixels per metre, so its inverse is the metres per pixel that choose_zoom
    // takes.
    const int best = tiles::choose_zoom(1.0 / view.scale, lat);
    const tiles::WarpGrid at_best = tiles::warp_grid(to_world, caucasus(), best, width, height);
    // The test means something only if the best zoom really needs too many tiles.
    ASSERT_GT(tiles::needed_tiles(at_best, best).size(), tiles::MAX_TILES);
    const tiles::TilePlan plan = tiles::plan_tiles(to_world, caucasus(), 1.0 / view.scale, lat, width, height);
    EXPECT_EQ(plan.zoom, best - 1);
    EXPECT_LE(plan.keys.size(), tiles::MAX_TILES);
    ASSERT_EQ(plan.grid.values.size(), at_best.values.size());
    // Global pixels double with each zoom, so the grid for one zoom less is the same grid halved
    // and the projection need not run again. Halving a double of this size is exact, hence the
    // plain comparison.
    for (std::size_t i = 0; i < at_best.values.size(); ++i) {
        EXPECT_EQ(plan.grid.values[i].first, at_best.values[i].first / 2.0);
        EXPECT_EQ(plan.grid.values[i].second, at_best.values[i].second / 2.0);
    }
    // The keys must belong to the halved grid and the lower zoom, not to the first attempt.
    EXPECT_EQ(plan.keys, tiles::needed_tiles(plan.grid, plan.zoom));
    (void)lon;
}

TEST(MapTilesWarp, AtZoomZeroAViewNeedsTheOneTile) {
    const quorvane::map_view::View view{1e-8, 0.0, 0.0};
    // At 1e8 metres per pixel the rounded zoom would be about -10 and is held at 0. The canvas
    // reaches far beyond the world, but its positions are held to the single tile there is.
    const tiles::TilePlan plan = tiles::plan_tiles(view_transform(view, 800, 600), caucasus(), 1e8, 45.0, 800, 600);
    EXPECT_EQ(plan.zoom, 0);
    EXPECT_EQ(plan.keys, (std::vector<tiles::TileKey>{{0, 0, 0}}));
}

// A tile whose pixel (column c, row r) is (c, r, shade).
std::shared_ptr<const tiles::TilePixels> tile_of(std::uint8_t shade) { return quorvane_test::map::gradient_tile(shade); }

// A grid that maps canvas pixel (px, py) to global pixel (ox + px, oy + py).
tiles::WarpGrid shifted_grid(int width, int height, double ox, double oy, int cell = 32) {
    tiles::WarpGrid grid;
    grid.cell = cell;
    // Rounds up in whole numbers and adds the far point: a width of 100 gives 131 / 32 = 4, plus
    // 1, so points at 0, 32, 64, 96 and 128.
    grid.columns = (width + cell - 1) / cell + 1;
    grid.rows = (height + cell - 1) / cell + 1;
    for (int r = 0; r < grid.rows; ++r) {
        // Row after row, the order in which a warp grid keeps its values.
        for (int c = 0; c < grid.columns; ++c) grid.values.emplace_back(ox + c * cell, oy + r * cell);
    }
    return grid;
}

std::array<int, 3> pixel(const std::vector<std::string>& rows, int px, int py) {
    const std::string& row = rows[static_cast<std::size_t>(py)];
    // Three bytes per pixel: red, green, blue. The step through unsigned char matters where char
    // is signed: 244 would come out as -12.
    const auto at = [&](int i) { return static_cast<int>(static_cast<unsigned char>(row[px * 3 + i])); };
    return {at(0), at(1), at(2)};
}

TEST(MapTilesWarp, RowsComeFromTilesThenParentsElseMissing) {
    // Canvas 100 x 40 over global pixels x 500..599, y 250..289 at zoom 3:
    // tile columns 1 and 2, rows 0 and 1.
    const tiles::WarpGrid grid = shifted_grid(100, 40, 500.0, 250.0);
    // Tiles are keyed by column and row without a zoom, so parents, which belong to the next lower
    // zoom, need a map of their own. A pixel tries its own tile, then the parent, then takes the
    // missing colour.
    tiles::TileMap level;
    level[{1, 0}] = tile_of(10);
    tiles::TileMap parents;
    parents[{1, 0}] = tile_of(20);  // the parent of tiles (2, 0), (3, 0), (2, 1), (3, 1)
    const std::vector<std::string> rows = tiles::render_rows(grid, level, 100, 40, &parents);
    ASSERT_EQ(rows.size(), 40u);
    for (const std::string& row : rows) ASSERT_EQ(row.size(), 300u);
    // (0, 0): global (500, 250) in tile (1, 0) at column 244, row 250.
    EXPECT_EQ(pixel(rows, 0, 0), (std::array<int, 3>{244, 250, 10}));
    // (20, 3): global (520, 253), tile (2, 0), missing: its parent's pixel at
    // ((253 div 2) mod 256, (520 div 2) mod 256) = (126, 4).
    EXPECT_EQ(pixel(rows, 20, 3), (std::array<int, 3>{4, 126, 20}));
    // (0, 10): global (500, 260), tile (1, 1), without a parent in memory.
    EXPECT_EQ(pixel(rows, 0, 10), (std::array<int, 3>{233, 237, 241}));
    // Without parents the tile (2, 0) is missing too.
    const std::vector<std::string> bare = tiles::render_rows(grid, level, 100, 40);
    EXPECT_EQ(pixel(bare, 20, 3), (std::array<int, 3>{233, 237, 241}));
    // Global (511, 255), the last column and row of tile (1, 0), one pixel short of the next tile
    // on both axes.
    EXPECT_EQ(pixel(bare, 11, 5), (std::array<int, 3>{255, 255, 10}));
}

TEST(MapTilesWarp, PixelsBetweenGridPointsAreInterpolated) {
    // A grid stretched twice along x: canvas x 0..63 covers global 0..127.
    tiles::WarpGrid grid = shifted_grid(64, 32, 0.0, 0.0);
    // The points at canvas x 0, 32 and 64 now hold 0, 64 and 128, so canvas x 17 lies at global
    // 34.
    for (auto& [x, y] : grid.values) x *= 2.0;
    tiles::TileMap level;
    level[{0, 0}] = tile_of(1);
    const std::vector<std::string> rows = tiles::render_rows(grid, level, 64, 32);
    EXPECT_EQ(pixel(rows, 0, 0), (std::array<int, 3>{0, 0, 1}));
    EXPECT_EQ(pixel(rows, 17, 9), (std::array<int, 3>{34, 9, 1}));
    EXPECT_EQ(pixel(rows, 63, 31), (std::array<int, 3>{126, 31, 1}));
}

TEST(MapTilesWarp, GridValuesOffEveryTileDrawMissing) {
    tiles::WarpGrid grid = shifted_grid(40, 8, 0.0, 0.0);
    // Six values in all. The second rule overrides the first at index 0, so the points are huge,
    // sound, NaN, huge, NaN, sound. Converting NaN or 1e300 to an integer is undefined in C++, so
    // the renderer has to sort such positions out before it computes a tile index.
    for (std::size_t i = 0; i < grid.values.size(); ++i) {
        if (i % 2 == 0) grid.values[i] = {NAN, NAN};
        if (i % 3 == 0) grid.values[i] = {1e300, -1e300};
    }
    tiles::TileMap level;
    level[{0, 0}] = tile_of(3);
    const std::vector<std::string> rows = tiles::render_rows(grid, level, 40, 8);
    EXPECT_EQ(pixel(rows, 0, 0), (std::array<int, 3>{233, 237, 241}));
}

TEST(MapTilesWarp, AHalfGridDrawsEveryOtherPixelOfTheFullCanvas) {
    const int width = 501;
    const int height = 77;
    const tiles::WarpGrid grid = shifted_grid(width, height, 300.0, 100.0);
    tiles::TileMap level;
    level[{1, 0}] = tile_of(7);
    level[{2, 0}] = tile_of(8);
    level[{3, 0}] = tile_of(9);
    // The values stay and only the cell shrinks from 32 to 16. Half pixel px therefore falls on
    // the same global position as full pixel 2 * px.
    const tiles::WarpGrid half = tiles::half_grid(grid);
    EXPECT_EQ(half.cell, 16);
    EXPECT_EQ(half.values, grid.values);
    // Rounded up: a width of 501 has the even columns 0 to 500, which are 251.
    const int half_width = (width + 1) / 2;
    const int half_height = (height + 1) / 2;
    EXPECT_EQ(half_width, 251);
    const std::vector<std::string> full = tiles::render_rows(grid, level, width, height);
    const std::vector<std::string> small = tiles::render_rows(half, level, half_width, half_height);
    ASSERT_EQ(small.size(), static_cast<std::size_t>(half_height));
    for (int py = 0; py < half_height; ++py) {
        ASSERT_EQ(small[static_cast<std::size_t>(py)].size(), static_cast<std::size_t>(half_width) * 3);
        for (int px = 0; px < half_width; ++px) {
            // Exact equality: the half canvas picks pixels and does not average neighbours.
            ASSERT_EQ(pixel(small, px, py), pixel(full, 2 * px, 2 * py)) << px << "," << py;
        }
    }
}

TEST(MapTilesWarp, RowRendererGivesTheRowsOneByOne) {
    const tiles::WarpGrid grid = shifted_grid(70, 50, 100.0, 100.0);
    tiles::TileMap level;
    level[{0, 0}] = tile_of(5);
    const std::vector<std::string> all = tiles::render_rows(grid, level, 70, 50);
    tiles::RowRenderer renderer(grid, level, 70, 50);
    std::string row(70 * 3, '\0');
    // From the last row to the first, so a renderer that relied on the row before would fail. The
    // one buffer is reused, so any byte a call left unwritten would show the previous row.
    for (int py = 49; py >= 0; --py) {
        renderer.render(py, reinterpret_cast<std::uint8_t*>(row.data()));
        EXPECT_EQ(row, all[static_cast<std::size_t>(py)]) << py;
    }
}

TEST(MapTilesWarp, RowRendererTakesHugeTileIndexes) {
    // Positions near the limit give tile indexes whose lookup hash once
    // overflowed (caught by the sanitizer build); they draw as missing.
    for (const double at : {8.0e15, -8.0e15}) {
        // 8.0e15 / 256 is about 3.1e13, far beyond a 32-bit index. It is still below 2^53, so
        // neighbouring pixels keep distinct positions in a double.
        const tiles::WarpGrid grid = shifted_grid(40, 2, at, at);
        tiles::TileMap level;
        level[{0, 0}] = tile_of(5);
        const std::vector<std::string> rows = tiles::render_rows(grid, level, 40, 2);
        ASSERT_EQ(rows.size(), 2U);
        const std::array<int, 3> missing{tiles::MISSING.r, tiles::MISSING.g, tiles::MISSING.b};
        EXPECT_EQ(pixel(rows, 0, 0), missing) << at;
        EXPECT_EQ(pixel(rows, 39, 1), missing) << at;
    }
}

TEST(MapTilesWarp, PpmIsTheBinaryForm) {
    // The length 17 is 11 bytes of header and 6 of pixels; nothing follows the pixel data, not
    // even a newline.
    EXPECT_EQ(tiles::ppm(2, 1, {std::string("\x01\x02\x03\x04\x05\x06", 6)}),
              std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));
    // An empty image still gets its full header.
    EXPECT_EQ(tiles::ppm(0, 0, {}), "P6\n0 0\n255\n");
}

}  // namespace
