// The fetcher: owned worker threads that load the wanted tiles, cache first
// and then the server, and hand the results to the main thread.
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/map_tiles.hpp"

namespace quorvane::map_tiles {

// Seconds since the epoch. Expiry times are kept on disk and compared in later runs, which a
// steady clock, with its arbitrary start, would not allow.
double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

FetchFunction http_fetch_function() {
    return [](const std::string& url, const Headers& headers, const std::atomic<bool>& cancel) {
        return http_fetch(url, headers, TIMEOUT, &cancel);
    };
}

// Empty arguments get defaults: a cache without a folder, the real HTTP fetch, the wall clock, and
// at least one worker. No thread starts before the first non-empty want().
TileFetcher::TileFetcher(std::shared_ptr<TileCache> cache, FetchFunction fetch, int workers, Clock clock)
    : cache_(cache ? std::move(cache) : std::make_shared<TileCache>(std::nullopt)),
      fetch_(fetch ? std::move(fetch) : http_fetch_function()),
      clock_(clock ? std::move(clock) : Clock(wall_clock)),
      worker_count_(workers < 1 ? 1 : workers) {}

// close() comes first, since it wakes idle workers and cancels running requests; the joins then
// wait without holding the mutex the workers need to finish.
TileFetcher::~TileFetcher() {
    close();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

// Replaces the waiting list instead of adding to it, in the caller's order. With A loading and B
// waiting, want({A, C, C, D}) leaves C, D: B is dropped, A goes on, and the second C is skipped.
void TileFetcher::want(const std::vector<TileKey>& keys) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (closed_.load()) return;
    wanted_.clear();
    std::set<TileKey> seen;
    for (const TileKey& key : keys) {
        if (loading_.contains(key) || !seen.insert(key).second) continue;
        wanted_.push_back(key);
    }
    if (!wanted_.empty() && !started_) {
        started_ = true;
        workers_.reserve(static_cast<std::size_t>(worker_count_));
        try {
            // New workers block on `mutex_` until this call returns, so they find the finished
            // list.
            for (int i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { run_worker(); });
        } catch (const std::system_error&) {
            // The system gave no thread. With some workers the fetcher goes
            // on with them; with none every wanted tile fails now (a later
            // list tries again), so the caller is never left waiting.
            if (workers_.empty()) {
                started_ = false;
                for (const TileKey& key : wanted_) results_.push_back(TileResult{key, std::nullopt, "error"});
                wanted_.clear();
            }
        }
    }
    changed_.notify_all();
}

std::vector<TileResult> TileFetcher::drain() {
    const std::lock_guard<std::mutex> guard(mutex_);
    std::vector<TileResult> out;
    // Each result is handed out once, and the lock is held only for the swap.
    out.swap(results_);
    return out;
}

bool TileFetcher::busy() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    // Results not yet drained count as busy, so a caller polling this does not stop before
    // fetching the last one.
    return !wanted_.empty() || !loading_.empty() || !results_.empty();
}

void TileFetcher::close() {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        // Set under the mutex, so a worker cannot check the flag, miss the change and then sleep
        // through the notification. The same flag is the cancel flag of running fetches.
        closed_.store(true);
        wanted_.clear();
    }
    changed_.notify_all();
}

bool TileFetcher::closed() const { return closed_.load(); }

void TileFetcher::run_worker() {
    platform::set_thread_name("map-tiles");
    for (;;) {
        TileKey key;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return closed_.load() || !wanted_.empty(); });
            if (closed_.load()) return;
            key = wanted_.front();
            wanted_.pop_front();
            // Moved from `wanted_` to `loading_` under one lock, so a want() in between cannot
            // queue the tile a second time.
            loading_.insert(key);
        }
        TileResult result{key, std::nullopt, "error"};
        try {
            // Loading runs without the lock, so workers load side by side; an exception becomes an
            // "error" result instead of ending the thread.
            result = load(key);
        } catch (...) {
            result = TileResult{key, std::nullopt, "error"};
        }
        const std::lock_guard<std::mutex> guard(mutex_);
        // Results that arrive after close() are dropped. Publishing and erasing share one lock, so
        // busy() sees no gap between them.
        if (!closed_.load()) results_.push_back(std::move(result));
        loading_.erase(key);
    }
}

TileResult TileFetcher::load(const TileKey& key) {
    const CachedTile cached = cache_->read(key);
    const double now = clock_();
    // At now 1000 an expiry of 1001 is served without a request; 1000 or no expiry asks the
    // server.
    if (cached.png && cached.record->expires && *cached.record->expires > now) {
        return {key, cached.png, "cache"};
    }
    Headers headers;
    // Validators are sent only with an image at hand, since a 304 brings none.
    if (cached.png) {
        if (cached.record->etag && !cached.record->etag->empty()) headers["If-None-Match"] = *cached.record->etag;
        if (cached.record->last_modified && !cached.record->last_modified->empty()) {
            headers["If-Modified-Since"] = *cached.record->last_modified;
        }
    }
    HttpReply reply;
    try {
        reply = fetch_(tile_url(key), headers, closed_);
    } catch (const std::system_error&) {
        // The cached image is still handed over, though expired, or none when there is none.
        return {key, cached.png, "offline"};
    }
    if (reply.status == 304 && cached.png) {
        // A copy of the old record, so its validators and other keys stay and only the times
        // change.
        TileRecord record = *cached.record;
        record.expires = expiry(reply.headers, now);
        record.fetched = now;
        cache_->store(key, std::nullopt, record);
        return {key, cached.png, "cache"};
    }
    // An empty or oversized body is not stored; it falls through to "http 200" with the cached
    // image, if any.
    if (reply.status == 200 && !reply.body.empty() && reply.body.size() <= MAX_TILE_BYTES) {
        TileRecord record;
        record.expires = expiry(reply.headers, now);
        record.fetched = now;
        if (const auto etag = reply.headers.find("etag"); etag != reply.headers.end()) record.etag = etag->second;
        if (const auto modified = reply.headers.find("last-modified"); modified != reply.headers.end()) {
            record.last_modified = modified->second;
        }
        // Stored before the body is moved into the result.
        cache_->store(key, reply.body, record);
        return {key, std::move(reply.body), "network"};
    }
    return {key, cached.png, "http " + std::to_string(reply.status)};
}

}  // namespace quorvane::map_tiles
