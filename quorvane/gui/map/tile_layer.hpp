// The online map under the sketch: decoding tile PNGs, and `TileLayer`,
// which asks its fetcher (quorvane/core/map/map_tiles.hpp) for the tiles of
// the view the map widget shows, takes what arrives, and warps the tiles
// into one opaque image of the canvas in two passes (a half-resolution
// preview enlarged twice, then the full image), each cut into 25 ms slices
// so that the window never stalls.
//
// Everything here runs on the main thread: the timers, the decoding of the
// PNGs that arrived, the warp and the image. The fetcher's worker threads
// only fill its result queue. The layer keeps a timer only while something
// is under way (a settle delay, tiles in flight, a pass being rendered); a
// settled map has none.
#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/gui/map/map_widget.hpp"

class QTimer;
class QWidget;

namespace quorvane::map_tiles {

// The format of the layer's finished image: opaque 32-bit, which a painter
// draws without converting (the renderer's 24-bit rows are converted once
// per pass instead of on every paint).
inline constexpr QImage::Format IMAGE_FORMAT = QImage::Format_RGB32;

// The decoded tile of PNG bytes (256 rows of 256 R, G, B pixels), or
// nothing when the bytes are not a 256 by 256 PNG. The size is read from the
// PNG's header first: anything else is refused before it is decoded.
std::optional<TilePixels> decode_png(std::string_view png);

namespace detail {

// The size a PNG's header states (its IHDR chunk), or nothing when the
// bytes do not begin like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png);

// The decoded tiles kept in memory, in order of arrival: a tile that
// arrives again becomes the most recent, and the tiles that arrived longest
// ago are dropped while more than `limit` are kept.
class TileMemory {
public:
    explicit TileMemory(std::size_t limit = MEMORY_TILES) : limit_(limit) {}

    void put(const TileKey& key, std::shared_ptr<const TilePixels> pixels);
    // The tile, or nullptr.
    std::shared_ptr<const TilePixels> find(const TileKey& key) const;
    bool contains(const TileKey& key) const { return tiles_.contains(key); }
    std::size_t size() const { return tiles_.size(); }
    // The tiles of one zoom by (column, row).
    TileMap of_zoom(int zoom) const;

private:
    struct Entry {
        std::shared_ptr<const TilePixels> pixels;
        std::list<TileKey>::iterator order;
    };
    std::size_t limit_;
    std::list<TileKey> order_;  // oldest first
    std::map<TileKey, Entry> tiles_;
};

// The status line for a plan of `total` tiles of which `have` are in
// memory and `failed` failed (`all_offline` when every failure was
// "offline"): "" once all are there.
std::string status_text(std::size_t have, std::size_t total, std::size_t failed, bool all_offline, bool busy);

}  // namespace detail

class TileLayer : public map_view::TileImages {
    Q_OBJECT
public:
    // How a pass renders: at half resolution (enlarged twice) or full.
    struct PassInfo {
        bool half = false;
        bool final_ = false;
    };

    // The layer lives on `widget` (the map widget's canvas), which owns it
    // and its timers; `fetcher` is closed with the layer. `on_image` is called whenever a new image is ready,
    // `on_status` with every status text ("" clears the line).
    TileLayer(QWidget* widget, std::shared_ptr<TileFetcher> fetcher, std::function<void()> on_image,
              std::function<void(const QString&)> on_status = {}, int settle_ms = SETTLE_MS);
    ~TileLayer() override;

    // Asks for the tiles of a view; nothing happens while the view, size and
    // projection object stay the same, or once the layer is closed.
    void show(const map_view::View& view, int width, int height, std::shared_ptr<const geo::Projection> projection,
              map_view::ToWorld to_world) override;
    // Stops everything: the timers and the fetcher.
    void close();
    bool closed() const { return closed_; }

    const QImage* image() const override { return image_.isNull() ? nullptr : &image_; }
    std::optional<map_view::ImageView> image_view() const override { return image_view_; }
    QString attribution() const override;

    // What the layer is doing, for tests and hosts that look.
    const std::optional<TilePlan>& plan() const { return plan_; }
    std::uint64_t generation() const { return generation_; }
    const detail::TileMemory& memory() const { return memory_; }
    // The source of a tile's last failure ("offline", "http 404", "error",
    // "decode"), or nothing.
    std::optional<std::string> failure(const TileKey& key) const;
    // The names of the timers pending now.
    std::vector<std::string> pending_timers() const;
    bool pass_running() const { return pass_ != nullptr; }
    // The last pass that finished, and whether the image shown is final.
    std::optional<PassInfo> last_pass() const { return last_pass_; }
    bool image_final() const { return final_; }
    const std::shared_ptr<TileFetcher>& fetcher() const { return fetcher_; }

private:
    struct Target {
        map_view::View view;
        int width = 0;
        int height = 0;
        std::shared_ptr<const geo::Projection> projection;
        map_view::ToWorld to_world;
    };
    struct Pass;
    enum class TimerName { plan, poll, repaint, render_step };

    void set_timer(TimerName name, int ms);
    void stop_timer(TimerName name);
    void cancel_timers();
    void fired(TimerName name);

    void prepare();
    void poll();
    void report_status();
    bool plan_complete() const;
    void request_pass();
    void start_pass();
    void render_step();

    std::shared_ptr<TileFetcher> fetcher_;
    std::function<void()> on_image_;
    std::function<void(const QString&)> on_status_;
    int settle_ms_;

    QImage image_;
    std::optional<map_view::ImageView> image_view_;
    bool closed_ = false;

    detail::TileMemory memory_;
    std::map<TileKey, std::string> failed_;
    std::optional<Target> target_;
    std::optional<TilePlan> plan_;
    std::map<TimerName, QTimer*> timers_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<Pass> pass_;
    bool dirty_ = false;
    bool final_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_pass_start_;
    std::optional<PassInfo> last_pass_;
};

}  // namespace quorvane::map_tiles
