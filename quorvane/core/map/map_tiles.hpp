// Online map tiles: the Web Mercator tile arithmetic, the tile cache on disk,
// the HTTPS request with one keep-alive connection per worker thread, the
// fetcher whose worker threads load the tiles a view wants (cache first,
// then the server), and the pure warp that lays tiles into a canvas drawn in
// the terrain's transverse Mercator grid.
//
// Threads: a `TileFetcher` owns its worker threads (named "map-tiles"). Only
// they call the fetch function and the cache's `read` and `store`; the main
// thread calls `want`, `drain`, `busy` and `close` only. `close` wakes the
// workers and aborts a request in flight; the destructor joins them, so no
// worker outlives its fetcher. The warp functions are pure and run on the
// caller's thread.
//
// Tile service rules kept here: every request names the program in its
// User-Agent (never a library default), carries no cache-control header of
// its own, follows no redirect (a 3xx reads as "http 3xx"), goes over HTTPS
// only, and at most `WORKERS` requests run at a time.
#pragma once

#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane/core/base/version.hpp"
#include "quorvane/core/map/geo.hpp"

namespace quorvane::map_tiles {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Constants

// The host of the standard tile server; requests to it use the worker's
// keep-alive connection.
inline constexpr std::string_view HOST = "tile.openstreetmap.org";
// The tile address template: zoom, column, row.
inline constexpr std::string_view URL = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
// The program's page, named in the User-Agent as the contact of the tile
// requests: the build setting QUORVANE_PRODUCT_PAGE (given when a release is
// built, like the update server's address).
extern const std::string_view SITE;
// The User-Agent of every tile request: "Quorvane/", the version and the
// page as " (+page)".
extern const std::string USER_AGENT;
// The attribution drawn on the map.
inline constexpr std::string_view ATTRIBUTION = "© OpenStreetMap contributors";

inline constexpr int TILE = 256;              // tile edge in pixels
inline constexpr int MAX_ZOOM = 19;           // highest zoom level
inline constexpr double MAX_LATITUDE = 85.0511287798;
inline constexpr double EARTH_CIRCUMFERENCE = 40075016.68557849;  // metres at the equator
inline constexpr double DEFAULT_FRESH_SECONDS = 604800.0;         // 7 days without cache headers
inline constexpr int WORKERS = 2;                                 // worker threads of a fetcher
inline constexpr double TIMEOUT = 15.0;                           // seconds, connect and read
inline constexpr std::size_t MAX_TILE_BYTES = 1048576;            // largest tile body and file
inline constexpr std::uint64_t CACHE_LIMIT = 268435456;           // cache size limit (256 MiB)
inline constexpr std::int64_t PRUNE_EVERY = 200;                  // stores between prunes
// The largest tile record read from the cache; a larger one reads as absent.
inline constexpr std::size_t MAX_RECORD_BYTES = 65536;

// The warp.
inline constexpr std::size_t MAX_TILES = 48;      // most tiles one view may need
inline constexpr std::size_t MEMORY_TILES = 192;  // decoded tiles kept in memory
inline constexpr int CELL = 32;                   // warp grid spacing in canvas pixels
struct Rgb {
    std::uint8_t r, g, b;
};
inline constexpr Rgb MISSING = {233, 237, 241};  // pixels with neither tile nor parent
inline constexpr double STEP_SECONDS = 0.025;    // length of one render slice
inline constexpr int SETTLE_MS = 60;             // delay before a new view is planned
inline constexpr int POLL_MS = 30;               // interval of draining the fetcher
inline constexpr int REPAINT_MS = 250;           // least interval between pass starts
// Bytes of one decoded tile: 256 rows of 256 pixels, 3 bytes (R, G, B) each.
inline constexpr std::size_t TILE_PIXEL_BYTES = 256 * 256 * 3;

// ---------------------------------------------------------------------------
// Tile arithmetic

// A tile: zoom, column from the west, row from the north (each 0..2^zoom-1).
struct TileKey {
    int zoom = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;

    auto operator<=>(const TileKey&) const = default;
};

// The pixel position (x, y) of a latitude and longitude (degrees) in the
// whole Web Mercator image of the zoom level (the latitude limited to
// ±MAX_LATITUDE).
std::pair<double, double> global_pixel(double lat, double lon, int zoom);

// The zoom whose tile pixel is nearest in size to one canvas pixel of
// `metres_per_pixel` at the latitude; MAX_ZOOM for a value not positive.
int choose_zoom(double metres_per_pixel, double lat);

// "https://tile.openstreetmap.org/{z}/{x}/{y}.png" for the key.
std::string tile_url(const TileKey& key);

// Header names in lower case to their values.
using Headers = std::map<std::string, std::string>;

// Until when (seconds since the epoch) a tile fetched at `now` may be used:
// Cache-Control max-age, else Expires, else now + 7 days.
double expiry(const Headers& headers, double now);

// ---------------------------------------------------------------------------
// The cache

// The record kept beside a tile (`{y}.json`). A value of the wrong type in a
// stored record reads as absent and is written back as it was.
struct TileRecord {
    std::optional<double> expires;  // seconds since the epoch (UTC)
    std::optional<double> fetched;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    // The record's other members (and known keys of another type), each as
    // its JSON text, kept when the record is written again.
    std::vector<std::pair<std::string, std::string>> others;
};

struct CachedTile {
    std::optional<std::string> png;     // absent when the cache has no usable tile
    std::optional<TileRecord> record;   // present exactly when `png` is
};

// The tile cache: under its folder one folder per zoom, in it one per column,
// and there `{y}.png` with its record `{y}.json`. Without a folder nothing is
// kept. Reads and stores never raise; a store that fails leaves the tile
// uncached. Every PRUNE_EVERY-th completed store prunes the cache to 80 % of
// its limit, removing the oldest tiles (by modification time) first.
class TileCache {
public:
    explicit TileCache(std::optional<fs::path> folder, std::uint64_t limit = CACHE_LIMIT);
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    const std::optional<fs::path>& folder() const { return folder_; }
    std::uint64_t limit() const { return limit_; }

    // The tile and its record, or neither.
    CachedTile read(const TileKey& key) const noexcept;
    // Keeps a tile (its PNG when given, then its record always).
    void store(const TileKey& key, const std::optional<std::string>& png, const TileRecord& record) noexcept;
    // Trims the cache to 80 % of the limit when it holds more than the limit.
    // Only regular files of the cache's own shape are counted and removed,
    // and no link is followed below the cache folder.
    void prune() noexcept;
    // Completed stores since the cache was made.
    std::int64_t stored() const;

private:
    std::optional<fs::path> folder_;
    std::uint64_t limit_;
    mutable std::mutex lock_;
    std::int64_t stored_ = 0;
};

// ---------------------------------------------------------------------------
// The request

struct HttpReply {
    int status = 0;
    std::string body;  // at most MAX_TILE_BYTES + 1 bytes
    Headers headers;   // lower-cased names; of repeated names the last wins
};

// A tile request that did not get a reply: the server could not be reached,
// the TLS handshake or certificate check failed, the connection broke, or the
// request was aborted. Its text is "tile request failed".
class TileRequestError : public std::system_error {
public:
    explicit TileRequestError(std::error_code code);
};

// One GET over HTTPS with the User-Agent USER_AGENT and the caller's headers
// (conditional headers only). Requests to HOST use the calling thread's own
// keep-alive connection (a kept connection the server closed meanwhile is
// replaced once); when the system's proxy setting names a proxy for the
// address (platform::https_proxy_for), or the host is another, a fresh
// connection is made through that proxy, or direct when there is none, and
// only a successful (2xx) reply keeps its body. No redirect is followed. A
// body over MAX_TILE_BYTES is cut at MAX_TILE_BYTES + 1 bytes and its
// connection dropped. `cancel`, when given, aborts the request within about
// a tenth of a second of becoming true (built with libcurl older than 7.87,
// a name lookup under way is waited out first); once connected, no byte for
// `timeout` seconds ends it as timed out. Raises TileRequestError
// when no reply came, and ValueError for an address that is not HTTPS (the
// fetcher reports either as a failed tile).
HttpReply http_fetch(const std::string& url, const Headers& headers, double timeout = TIMEOUT,
                     const std::atomic<bool>* cancel = nullptr);

// ---------------------------------------------------------------------------
// The fetcher

// A finished tile: its PNG bytes or none, and where they came from: "cache",
// "network", "offline" (the server could not be reached), "http {status}" or
// "error".
struct TileResult {
    TileKey key;
    std::optional<std::string> png;
    std::string source;

    bool operator==(const TileResult&) const = default;
};

// What the fetcher calls to load a tile: (url, headers, cancel flag) to the
// reply; a failure to reach the server raises std::system_error (as
// `http_fetch` does). It runs on a worker thread and should return soon after
// `cancel` becomes true.
using FetchFunction = std::function<HttpReply(const std::string& url, const Headers& headers,
                                              const std::atomic<bool>& cancel)>;
// Seconds since the Unix epoch.
using Clock = std::function<double()>;

// The fetch function over `http_fetch`.
FetchFunction http_fetch_function();
// The wall clock in seconds since the epoch.
double wall_clock();

// Loads wanted tiles on worker threads: cache first, then the server.
class TileFetcher {
public:
    // `fetch` empty means `http_fetch`; `clock` empty means the wall clock.
    TileFetcher(std::shared_ptr<TileCache> cache, FetchFunction fetch = {}, int workers = WORKERS,
                Clock clock = {});
    // Closes the fetcher and joins its workers.
    ~TileFetcher();
    TileFetcher(const TileFetcher&) = delete;
    TileFetcher& operator=(const TileFetcher&) = delete;

    // Replaces the wanted list (keys in loading order, less those being
    // loaded); the first non-empty list starts the workers. Does nothing once
    // closed.
    void want(const std::vector<TileKey>& keys);
    // Every result finished since the last call, without waiting.
    std::vector<TileResult> drain();
    // True while tiles are wanted, being loaded, or loaded but not drained.
    bool busy() const;
    // Stops the fetcher: the wanted list is emptied, a request in flight is
    // aborted and its result dropped, and the workers end. Does not wait.
    void close();
    bool closed() const;

    const std::shared_ptr<TileCache>& cache() const { return cache_; }

private:
    void run_worker();
    TileResult load(const TileKey& key);

    std::shared_ptr<TileCache> cache_;
    FetchFunction fetch_;
    Clock clock_;
    int worker_count_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TileKey> wanted_;
    std::set<TileKey> loading_;
    std::vector<TileResult> results_;
    std::atomic<bool> closed_{false};
    std::vector<std::thread> workers_;
    bool started_ = false;
};

// ---------------------------------------------------------------------------
// The warp

// A canvas point (x right, y down) to a mission point (x north, y east).
using ToWorld = std::function<std::pair<double, double>(double px, double py)>;

// Canvas grid points (every `cell`-th pixel from 0, up to and including the
// first multiple of `cell` at or beyond the width and the height) with the
// global tile pixel each maps to at one zoom. Point (column c, row r) lies at
// canvas pixel (c * cell, r * cell); `values` is row by row.
struct WarpGrid {
    int columns = 0;
    int rows = 0;
    int cell = CELL;
    std::vector<std::pair<double, double>> values;

    const std::pair<double, double>& at(int column, int row) const {
        return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(column)];
    }
};

// The warp grid of a width × height canvas: each grid point through
// `to_world`, the projection's `to_latlon` and `global_pixel` at the zoom.
WarpGrid warp_grid(const ToWorld& to_world, const geo::Projection& projection, int zoom, int width, int height,
                   int cell = CELL);

// The keys covering the grid's values, nearest the middle first.
std::vector<TileKey> needed_tiles(const WarpGrid& grid, int zoom);

struct TilePlan {
    int zoom = 0;
    WarpGrid grid;
    std::vector<TileKey> keys;
};

// The plan of a canvas: the zoom of `choose_zoom`, lowered (with the grid
// halved, not projected again) while more than MAX_TILES tiles are needed.
TilePlan plan_tiles(const ToWorld& to_world, const geo::Projection& projection, double metres_per_pixel,
                    double centre_lat, int width, int height);

// A decoded tile: 256 rows of 256 pixels from the top, R, G, B each.
using TilePixels = std::vector<std::uint8_t>;
// Tiles by (column, row) of one zoom.
using TileMap = std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<const TilePixels>>;

// Renders canvas rows one at a time, so that a caller can cut a render into
// time slices. Which of tile, parent or MISSING serves a tile index is found
// once and remembered for the renderer's life. Keeps references to the grid
// and the maps: they must outlive it.
class RowRenderer {
public:
    RowRenderer(const WarpGrid& grid, const TileMap& tiles, int width, int height, const TileMap* parents = nullptr);
    ~RowRenderer();
    RowRenderer(const RowRenderer&) = delete;
    RowRenderer& operator=(const RowRenderer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Writes canvas row `py` (width × 3 bytes) to `out`.
    void render(int py, std::uint8_t* out);

private:
    struct Source;
    const Source& source_of(std::int64_t tx, std::int64_t ty);

    const WarpGrid& grid_;
    const TileMap& tiles_;
    const TileMap* parents_;
    int width_;
    int height_;
    struct Lookup;
    std::unique_ptr<Lookup> lookup_;
};

// The canvas rows, top to bottom, each width × 3 bytes. `tiles` are tiles of
// the plan's zoom; `parents` those of the zoom one lower.
std::vector<std::string> render_rows(const WarpGrid& grid, const TileMap& tiles, int width, int height,
                                     const TileMap* parents = nullptr);

// The grid of a half-size canvas: the same values, each now at
// (px div 2, py div 2), with half the cell.
WarpGrid half_grid(const WarpGrid& grid);

// A binary PPM image: "P6\n{width} {height}\n255\n" and the rows.
std::string ppm(int width, int height, const std::vector<std::string>& rows);

}  // namespace quorvane::map_tiles
