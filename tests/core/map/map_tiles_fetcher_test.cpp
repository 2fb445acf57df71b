// The tile fetcher on its worker threads, with a fake fetch function and a
// fake clock (and once over the loopback HTTPS server): cache first, then
// the server; conditional requests, 304, 404 and offline with a stale tile;
// the wanted list replaced under a tile in flight; close aborting a request
// and ending the workers. Runs under ThreadSanitizer too (tools/tsan-test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace fs = std::filesystem;
namespace tiles = quorvane::map_tiles;
using quorvane_test::read_file;
using quorvane_test::TempDir;

namespace {

constexpr double NOW = 1.7e9;
using namespace std::chrono_literals;

// A fake server: replies by tile address, records what it was asked.
class FakeServer {
public:
    using Reply = std::function<tiles::HttpReply(const std::string& url, const tiles::Headers& headers)>;
    explicit FakeServer(Reply reply) : reply_(std::move(reply)) {}

    tiles::FetchFunction function() {
        return [this](const std::string& url, const tiles::Headers& headers, const std::atomic<bool>&) {
            {
                const std::lock_guard<std::mutex> guard(mutex_);
                asked_.emplace_back(url, headers);
                threads_.insert(quorvane::platform::thread_name());
            }
            return reply_(url, headers);
        };
    }
    std::vector<std::pair<std::string, tiles::Headers>> asked() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return asked_;
    }
    std::set<std::string> thread_names() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return threads_;
    }

private:
    Reply reply_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, tiles::Headers>> asked_;
    std::set<std::string> threads_;
};

tiles::HttpReply ok(std::string body, tiles::Headers headers = {{"etag", "\"new\""}}) {
    return tiles::HttpReply{200, std::move(body), std::move(headers)};
}

tiles::HttpReply status(int code, tiles::Headers headers = {}) { return tiles::HttpReply{code, "", std::move(headers)}; }

// Drains until `count` results came (or 5 s passed).
std::vector<tiles::TileResult> results_of(tiles::TileFetcher& fetcher, std::size_t count) {
    std::vector<tiles::TileResult> out;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        for (tiles::TileResult& r : fetcher.drain()) out.push_back(std::move(r));
        if (out.size() < count) std::this_thread::sleep_for(1ms);
    }
    return out;
}

// Waits until the fetcher is idle (or 5 s passed).
void settle(tiles::TileFetcher& fetcher, std::vector<tiles::TileResult>& into) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (fetcher.busy() && std::chrono::steady_clock::now() < until) {
        for (tiles::TileResult& r : fetcher.drain()) into.push_back(std::move(r));
        std::this_thread::sleep_for(1ms);
    }
}

std::shared_ptr<tiles::TileCache> cache_in(const TempDir& dir) { return std::make_shared<tiles::TileCache>(dir.path()); }

tiles::Clock fixed(double now) {
    return [now] { return now; };
}

// Puts a cached tile with the given expiry and validators.
void cache_tile(tiles::TileCache& cache, const tiles::TileKey& key, const std::string& png, double expires,
                std::optional<std::string> etag = "\"old\"", std::optional<std::string> modified = "Mon, 01 Jan 2024 00:00:00 GMT") {
    tiles::TileRecord record;
    record.expires = expires;
    record.fetched = NOW - 1000;
    record.etag = std::move(etag);
    record.last_modified = std::move(modified);
    record.others.emplace_back("kept", "\"yes\"");
    cache.store(key, png, record);
}

TEST(MapTilesFetcher, LoadsFromTheServerThenFromTheCache) {
    TempDir dir;
    FakeServer server([](const std::string& url, const tiles::Headers& headers) {
        EXPECT_TRUE(headers.empty());  // no cached copy: an unconditional request
        return ok("PNG:" + url, {{"etag", "\"e\""}, {"last-modified", "Tue, 02 Jan 2024 00:00:00 GMT"},
                                 {"cache-control", "max-age=100"}});
    });
    const std::vector<tiles::TileKey> keys = {{3, 1, 1}, {3, 1, 2}, {3, 2, 1}};
    {
        tiles::TileFetcher fetcher(cache_in(dir), server.function(), tiles::WORKERS, fixed(NOW));
        fetcher.want(keys);
        std::vector<tiles::TileResult> results = results_of(fetcher, 3);
        ASSERT_EQ(results.size(), 3u);
        std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(results[i].key, keys[i]);
            EXPECT_EQ(results[i].source, "network");
            EXPECT_EQ(results[i].png, "PNG:" + tiles::tile_url(keys[i]));
        }
        settle(fetcher, results);
        EXPECT_FALSE(fetcher.busy());
        EXPECT_EQ(server.thread_names(), std::set<std::string>{"map-tiles"});
    }
    const tiles::CachedTile stored = tiles::TileCache(dir.path()).read({3, 1, 2});
    ASSERT_TRUE(stored.png);
    EXPECT_EQ(stored.record->expires, NOW + 100);
    EXPECT_EQ(stored.record->fetched, NOW);
    EXPECT_EQ(stored.record->etag, "\"e\"");
    EXPECT_EQ(stored.record->last_modified, "Tue, 02 Jan 2024 00:00:00 GMT");
    // A second fetcher within the freshness reads the cache only.
    tiles::TileFetcher again(cache_in(dir), server.function(), tiles::WORKERS, fixed(NOW + 99));
    again.want(keys);
    const std::vector<tiles::TileResult> cached = results_of(again, 3);
    ASSERT_EQ(cached.size(), 3u);
    for (const tiles::TileResult& r : cached) EXPECT_EQ(r.source, "cache");
    EXPECT_EQ(server.asked().size(), 3u);
}

TEST(MapTilesFetcher, AnExpiredTileIsAskedForConditionally) {
    struct Case {
        const char* what;
        tiles::HttpReply reply;
        std::optional<std::string> png;
        std::string source;
        bool renewed;
    };
    const Case cases[] = {
        {"304 renews only the record", status(304, {{"cache-control", "max-age=500"}}), "OLD", "cache", true},
        {"404 gives the stale tile", status(404), "OLD", "http 404", false},
        {"301 is not followed", status(301, {{"location", "https://elsewhere.test/"}}), "OLD", "http 301", false},
        {"an empty 200", status(200), "OLD", "http 200", false},
        {"a 200 over 1 MiB", ok(std::string(tiles::MAX_TILE_BYTES + 1, 'x')), "OLD", "http 200", false},
        {"a new tile", ok("NEW"), "NEW", "network", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const tiles::TileKey key{4, 3, 2};
        auto cache = cache_in(dir);
        cache_tile(*cache, key, "OLD", NOW - 1);
        const fs::path png = tiles::detail::png_path(dir.path(), key);
        const auto old_time = fs::file_time_type::clock::now() - 1h;
        fs::last_write_time(png, old_time);
        FakeServer server([&](const std::string&, const tiles::Headers&) { return c.reply; });
        {
            tiles::TileFetcher fetcher(cache, server.function(), 1, fixed(NOW));
            fetcher.want({key});
            const std::vector<tiles::TileResult> results = results_of(fetcher, 1);
            ASSERT_EQ(results.size(), 1u) << c.what;
            EXPECT_EQ(results[0].png, c.png) << c.what;
            EXPECT_EQ(results[0].source, c.source) << c.what;
        }
        const std::vector<std::pair<std::string, tiles::Headers>> asked = server.asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].second, (tiles::Headers{{"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"},
                                                   {"If-None-Match", "\"old\""}}));
        const tiles::CachedTile after = tiles::TileCache(dir.path()).read(key);
        ASSERT_TRUE(after.png);
        if (c.source != "network") {
            EXPECT_EQ(*after.png, "OLD") << c.what;
            EXPECT_EQ(fs::last_write_time(png), old_time) << c.what;
        }
        if (c.renewed) {
            EXPECT_EQ(after.record->expires, NOW + 500);
            EXPECT_EQ(after.record->fetched, NOW);
            EXPECT_EQ(after.record->etag, "\"old\"");
            ASSERT_EQ(after.record->others.size(), 1u);
            EXPECT_EQ(after.record->others[0], (std::pair<std::string, std::string>{"kept", "\"yes\""}));
        } else if (c.source != "network") {
            EXPECT_EQ(after.record->expires, NOW - 1) << c.what;
        }
    }
}

TEST(MapTilesFetcher, EmptyValidatorsAreNotSent) {
    TempDir dir;
    auto cache = cache_in(dir);
    cache_tile(*cache, {2, 0, 0}, "OLD", NOW - 1, "", std::nullopt);
    FakeServer server([](const std::string&, const tiles::Headers&) { return status(304); });
    tiles::TileFetcher fetcher(cache, server.function(), 1, fixed(NOW));
    fetcher.want({{2, 0, 0}});
    ASSERT_EQ(results_of(fetcher, 1).size(), 1u);
    EXPECT_TRUE(server.asked().at(0).second.empty());
}

TEST(MapTilesFetcher, OfflineGivesTheCachedTileOrNothing) {
    TempDir dir;
    auto cache = cache_in(dir);
    cache_tile(*cache, {5, 1, 1}, "STALE", NOW - 1);
    FakeServer server([](const std::string&, const tiles::Headers&) -> tiles::HttpReply {
        throw tiles::TileRequestError(std::make_error_code(std::errc::connection_refused));
    });
    tiles::TileFetcher fetcher(cache, server.function(), tiles::WORKERS, fixed(NOW));
    fetcher.want({{5, 1, 1}, {5, 1, 2}});
    std::vector<tiles::TileResult> results = results_of(fetcher, 2);
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    const std::vector<tiles::TileResult> expected = {{{5, 1, 1}, "STALE", "offline"}, {{5, 1, 2}, std::nullopt, "offline"}};
    EXPECT_EQ(results, expected);
}

TEST(MapTilesFetcher, AnUnexpectedFailureIsAnErrorAndTheWorkerGoesOn) {
    FakeServer server([](const std::string& url, const tiles::Headers&) -> tiles::HttpReply {
        if (url.ends_with("/0.png")) throw std::runtime_error("broken");
        return ok("P");
    });
    tiles::TileFetcher fetcher(nullptr, server.function(), 1, fixed(NOW));
    fetcher.want({{1, 0, 0}, {1, 0, 1}});
    const std::vector<tiles::TileResult> results = results_of(fetcher, 2);
    const std::vector<tiles::TileResult> expected = {{{1, 0, 0}, std::nullopt, "error"}, {{1, 0, 1}, "P", "network"}};
    EXPECT_EQ(results, expected);
}

TEST(MapTilesFetcher, WithoutACacheFolderEveryTileComesFromTheServer) {
    TempDir dir;
    const fs::path before = fs::current_path();
    FakeServer server([](const std::string&, const tiles::Headers&) { return ok("P"); });
    auto cache = std::make_shared<tiles::TileCache>(std::nullopt);
    tiles::TileFetcher fetcher(cache, server.function(), tiles::WORKERS, fixed(NOW));
    fetcher.want({{1, 1, 1}});
    ASSERT_EQ(results_of(fetcher, 1).at(0).source, "network");
    fetcher.want({{1, 1, 1}});
    ASSERT_EQ(results_of(fetcher, 1).at(0).source, "network");
    EXPECT_EQ(server.asked().size(), 2u);
    EXPECT_EQ(cache->stored(), 0);
}

// A fake whose requests wait for a gate, counting how many run at once.
class GatedServer {
public:
    tiles::FetchFunction function() {
        return [this](const std::string& url, const tiles::Headers&, const std::atomic<bool>& cancel) {
            std::unique_lock<std::mutex> lock(mutex_);
            started_.push_back(url);
            ++running_;
            peak_ = std::max(peak_, running_);
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_ || cancel.load() || cancelled_wait_; });
            --running_;
            if (cancel.load()) {
                ++aborted_;
                throw tiles::TileRequestError(std::make_error_code(std::errc::operation_canceled));
            }
            return ok("P" + url);
        };
    }
    void open() {
        const std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Wakes waiting requests so that they look at their cancel flag.
    void poke() {
        const std::lock_guard<std::mutex> guard(mutex_);
        cancelled_wait_ = true;
        changed_.notify_all();
    }
    bool wait_started(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return started_.size() >= count; });
    }
    std::vector<std::string> started() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return started_;
    }
    int peak() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return peak_;
    }
    int aborted() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return aborted_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    int running_ = 0;
    int peak_ = 0;
    int aborted_ = 0;
    bool open_ = false;
    bool cancelled_wait_ = false;
};

TEST(MapTilesFetcher, ANewWantedListDropsTheOldButNotTheTileInFlight) {
    GatedServer server;
    tiles::TileFetcher fetcher(nullptr, server.function(), 1, fixed(NOW));
    EXPECT_FALSE(fetcher.busy());
    fetcher.want({{2, 0, 0}, {2, 0, 1}, {2, 0, 2}});
    ASSERT_TRUE(server.wait_started(1));
    EXPECT_TRUE(fetcher.busy());
    // The tile in flight is not wanted again; (2, 0, 1) and (2, 0, 2) are dropped.
    fetcher.want({{2, 0, 0}, {2, 3, 3}});
    server.open();
    std::vector<tiles::TileResult> results = results_of(fetcher, 2);
    settle(fetcher, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].key, (tiles::TileKey{2, 0, 0}));
    EXPECT_EQ(results[1].key, (tiles::TileKey{2, 3, 3}));
    EXPECT_EQ(server.started(), (std::vector<std::string>{tiles::tile_url({2, 0, 0}), tiles::tile_url({2, 3, 3})}));
    EXPECT_FALSE(fetcher.busy());
    // An empty list only clears what was wanted.
    fetcher.want({});
    EXPECT_FALSE(fetcher.busy());
}

TEST(MapTilesFetcher, AtMostTwoRequestsRunAtOnce) {
    GatedServer server;
    tiles::TileFetcher fetcher(nullptr, server.function(), tiles::WORKERS, fixed(NOW));
    std::vector<tiles::TileKey> keys;
    for (int i = 0; i < 8; ++i) keys.push_back({3, i, 0});
    fetcher.want(keys);
    ASSERT_TRUE(server.wait_started(2));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server.started().size(), 2u);
    server.open();
    EXPECT_EQ(results_of(fetcher, 8).size(), 8u);
    EXPECT_EQ(server.peak(), 2);
}

TEST(MapTilesFetcher, CloseAbortsTheRequestInFlightAndDropsItsResult) {
    GatedServer server;
    auto fetcher = std::make_unique<tiles::TileFetcher>(nullptr, server.function(), tiles::WORKERS, fixed(NOW));
    fetcher->want({{4, 0, 0}, {4, 0, 1}, {4, 0, 2}});
    ASSERT_TRUE(server.wait_started(2));
    fetcher->close();
    EXPECT_TRUE(fetcher->closed());
    server.poke();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fetcher->drain().empty());
    fetcher->want({{4, 1, 1}});  // ignored once closed
    fetcher.reset();             // joins the workers
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(server.aborted(), 2);
    EXPECT_EQ(server.started().size(), 2u);
}

TEST(MapTilesFetcher, AFetcherThatNeverWantedAnythingStartsNoThread) {
    std::atomic<int> calls{0};
    {
        tiles::TileFetcher fetcher(nullptr, [&](const std::string&, const tiles::Headers&, const std::atomic<bool>&) {
            ++calls;
            return ok("P");
        });
        fetcher.want({});
        EXPECT_FALSE(fetcher.busy());
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST(MapTilesFetcher, APruneOnOneWorkerLeavesTheOtherStoring) {
    TempDir dir;
    // 400 tiles of 100 bytes against a limit of 10000: the 200th and the
    // 400th store prune on whichever worker stored them.
    auto cache = std::make_shared<tiles::TileCache>(dir.path(), 10000);
    FakeServer server([](const std::string&, const tiles::Headers&) { return ok(std::string(100, 'p')); });
    tiles::TileFetcher fetcher(cache, server.function(), tiles::WORKERS, fixed(NOW));
    std::vector<tiles::TileKey> keys;
    for (int i = 0; i < 400; ++i) keys.push_back({9, i % 20, i / 20});
    fetcher.want(keys);
    std::vector<tiles::TileResult> results = results_of(fetcher, 400);
    settle(fetcher, results);
    ASSERT_EQ(results.size(), 400u);
    for (const tiles::TileResult& r : results) EXPECT_EQ(r.source, "network");
    EXPECT_EQ(cache->stored(), 400);
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.path().extension() == ".png") total += entry.file_size();
    }
    EXPECT_LE(total, 10000u);
}

// Over the loopback HTTPS server with the real request: each worker keeps
// one connection for all its tiles.
TEST(MapTilesFetcher, EachWorkerKeepsOneConnection) {
    const quorvane_test::TestCertificates certificates =
        quorvane_test::TestCertificates::make({std::string(tiles::HOST)});
    quorvane_test::TlsTestServer server(certificates, [](const quorvane_test::SeenRequest& request) {
        quorvane_test::TestReply reply;
        reply.body = "PNG" + request.target;
        return reply;
    });
    tiles::detail::set_test_hooks(tiles::detail::TestHooks{server.port(), certificates.ca_pem});
    {
        TempDir dir;
        tiles::TileFetcher fetcher(cache_in(dir), {}, tiles::WORKERS);
        std::vector<tiles::TileKey> keys;
        for (int i = 0; i < 12; ++i) keys.push_back({6, i, 7});
        fetcher.want(keys);
        std::vector<tiles::TileResult> results = results_of(fetcher, 12);
        ASSERT_EQ(results.size(), 12u);
        for (const tiles::TileResult& r : results) {
            EXPECT_EQ(r.source, "network");
            EXPECT_EQ(r.png, "PNG/6/" + std::to_string(r.key.x) + "/7.png");
        }
        // The second view finds the tiles in the cache.
        fetcher.want(keys);
        results = results_of(fetcher, 12);
        for (const tiles::TileResult& r : results) EXPECT_EQ(r.source, "cache");
    }
    tiles::detail::set_test_hooks(std::nullopt);
    EXPECT_EQ(server.requests().size(), 12u);
    EXPECT_GE(server.connections(), 1);
    EXPECT_LE(server.connections(), tiles::WORKERS);
    std::set<int> connections;
    for (const auto& request : server.requests()) connections.insert(request.connection);
    EXPECT_EQ(static_cast<int>(connections.size()), server.connections());
}

TEST(MapTilesFetcher, ShutDownAbortsARealRequestAndJoinsTheWorkers) {
    const quorvane_test::TestCertificates certificates =
        quorvane_test::TestCertificates::make({std::string(tiles::HOST)});
    quorvane_test::TlsTestServer server(certificates, [](const quorvane_test::SeenRequest&) {
        quorvane_test::TestReply reply;
        reply.delay = 10s;  // longer than the bound below
        return reply;
    });
    tiles::detail::set_test_hooks(tiles::detail::TestHooks{server.port(), certificates.ca_pem});
    auto fetcher = std::make_unique<tiles::TileFetcher>(nullptr, tiles::FetchFunction{}, tiles::WORKERS, fixed(NOW));
    fetcher->want({{7, 1, 1}, {7, 1, 2}});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server.requests().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requests().size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    fetcher.reset();  // closes, aborts both requests and joins
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    tiles::detail::set_test_hooks(std::nullopt);
    server.stop();
}

TEST(MapTilesFetcher, NoServerMeansOffline) {
    tiles::detail::set_test_hooks(tiles::detail::TestHooks{quorvane_test::closed_loopback_port(), ""});
    {
        tiles::TileFetcher fetcher(nullptr, {}, 1, fixed(NOW));
        fetcher.want({{0, 0, 0}});
        const std::vector<tiles::TileResult> results = results_of(fetcher, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], (tiles::TileResult{{0, 0, 0}, std::nullopt, "offline"}));
    }
    tiles::detail::set_test_hooks(std::nullopt);
}

}  // namespace
