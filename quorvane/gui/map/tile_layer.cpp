// The tile layer: decoding, the named timers, the plan of a view, the poll
// of the fetcher, and the half and full passes in time slices.
#include "quorvane/gui/map/tile_layer.hpp"

#include <QByteArray>
#include <QImageReader>
#include <QBuffer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace quorvane::map_tiles {

namespace {

// The literal is split by no embedded zero, so the view covers all eight bytes that png_size
// compares.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Reads four bytes, highest first: 00 00 01 00 gives 256. The cast to unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the bits already gathered. The caller must have
// checked that at + 4 bytes exist.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < 4; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[at + i]);
    return out;
}

// The numbers follow the order of TileLayer::TimerName, which is private and so cannot be named
// here. Reordering or extending that enum means changing these cases too.
std::string_view timer_text(int name) {
    switch (name) {
        case 0: return "plan";
        case 1: return "poll";
        case 2: return "repaint";
        default: return "render-step";
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

namespace detail {

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
    // The signature, then the first chunk: its length (13), "IHDR", the
    // width and the height.
    if (png.size() < 24 || png.substr(0, 8) != PNG_SIGNATURE) return std::nullopt;
    // The length sits at bytes 8 to 11, the chunk name at 12 to 15, the width at 16 to 19 and the
    // height at 20 to 23, which is why 24 bytes are required above.
    if (big_endian(png, 8) != 13 || png.substr(12, 4) != "IHDR") return std::nullopt;
    return std::make_pair(big_endian(png, 16), big_endian(png, 20));
}

}  // namespace detail

std::optional<TilePixels> decode_png(std::string_view png) {
    const auto size = detail::png_size(png);
    if (!size || size->first != TILE || size->second != TILE) return std::nullopt;
    // fromRawData does not copy, so the bytes behind png must stay alive until the reader is done;
    // both end within this function.
    QByteArray bytes = QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    if (reader.size() != QSize(TILE, TILE)) return std::nullopt;
    QImage image;
    // A sound header does not mean sound image data, so the read itself can still fail, and the
    // decoded size is checked before rows are copied.
    if (!reader.read(&image) || image.width() != TILE || image.height() != TILE) return std::nullopt;
    // One fixed layout of three bytes per pixel, whatever the PNG used (palette, grey, alpha), so
    // that the row copy below fits.
    image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) return std::nullopt;
    TilePixels pixels(TILE_PIXEL_BYTES);
    const std::size_t row_bytes = static_cast<std::size_t>(TILE) * 3;
    // Copied by row because QImage may pad its scan lines, while TilePixels is packed: row 2
    // starts at byte 2 * 768 = 1536.
    for (int y = 0; y < TILE; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * row_bytes, image.constScanLine(y), row_bytes);
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// Memory and status

namespace detail {

// The map and the list change together: each entry holds the iterator of its own key in order_,
// which stays valid while other keys come and go. With a limit of 2 and A, B held, putting A again
// and then C drops B.
void TileMemory::put(const TileKey& key, std::shared_ptr<const TilePixels> pixels) {
    if (const auto it = tiles_.find(key); it != tiles_.end()) {
        order_.erase(it->second.order);
        tiles_.erase(it);
    }
    order_.push_back(key);
    tiles_.emplace(key, Entry{std::move(pixels), std::prev(order_.end())});
    while (tiles_.size() > limit_) {
        // The map entry goes first, because its key is read from the front of the list.
        tiles_.erase(order_.front());
        order_.pop_front();
    }
}

std::shared_ptr<const TilePixels> TileMemory::find(const TileKey& key) const {
    const auto it = tiles_.find(key);
    return it == tiles_.end() ? nullptr : it->second.pixels;
}

// The zoom is left out of the result's keys, so tiles of two zooms must not be mixed in one
// TileMap. This walks every tile in memory.
TileMap TileMemory::of_zoom(int zoom) const {
    TileMap out;
    for (const auto& [key, entry] : tiles_) {
        if (key.zoom == zoom) out.emplace(std::make_pair(key.x, key.y), entry.pixels);
    }
    return out;
}

// The order of the tests matters: a full count wins over old failures, and all_offline means
// something only when failed is above 0, as report_status starts it at true. With 10 of 12 tiles
// and 2 failures such as "http 404", the loading text stays while the fetcher is busy and the
// failure text follows once it is idle.
std::string status_text(std::size_t have, std::size_t total, std::size_t failed, bool all_offline, bool busy) {
    const std::string counts = std::to_string(have) + "/" + std::to_string(total);
    if (have == total) return "";
    if (failed > 0 && all_offline) return "地図タイル " + counts + " 枚（接続できないため、保存済みのタイルだけを表示しています）";
    if (failed > 0 && !busy) return "地図タイル " + counts + " 枚（" + std::to_string(failed) + " 枚を取得できませんでした）";
    return "地図タイルを読み込んでいます（" + counts + " 枚）";
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The layer

// One pass: the grid, the tiles and parents it draws from, the renderer
// over them and the image it fills row by row.
struct TileLayer::Pass {
    // The layer's generation when the pass began; render_step drops a pass whose number no longer
    // matches.
    std::uint64_t generation = 0;
    bool half = false;
    // Set when no more tiles are expected for the plan. A half pass can carry it too, and is then
    // followed at once by the full one.
    bool final_ = false;
    WarpGrid grid;
    TileMap tiles;
    TileMap parents;
    QImage image;
    // Declared after the grid, tiles and parents it is built over, so it is destroyed before them.
    std::unique_ptr<RowRenderer> renderer;
    // Where the next time slice resumes.
    int next_row = 0;
};

TileLayer::TileLayer(QWidget* widget, std::shared_ptr<TileFetcher> fetcher, std::function<void()> on_image,
                     std::function<void(const QString&)> on_status, int settle_ms)
    : map_view::TileImages(widget),
      fetcher_(std::move(fetcher)),
      on_image_(std::move(on_image)),
      on_status_(std::move(on_status)),
      settle_ms_(settle_ms) {}

TileLayer::~TileLayer() { close(); }

QString TileLayer::attribution() const {
    return QString::fromUtf8(ATTRIBUTION.data(), static_cast<qsizetype>(ATTRIBUTION.size()));
}

// An entry outlives the view that asked for the tile; poll removes it when the tile later arrives
// and decodes.
std::optional<std::string> TileLayer::failure(const TileKey& key) const {
    const auto it = failed_.find(key);
    if (it == failed_.end()) return std::nullopt;
    return it->second;
}

// Timers: one single-shot timer per name; setting one restarts it, so the
// earlier request of that name is dropped.
void TileLayer::set_timer(TimerName name, int ms) {
    if (closed_) return;
    // A name seen for the first time gets a null entry here, and the reference lets the new timer
    // be stored in it.
    QTimer*& timer = timers_[name];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, name] { fired(name); });
    }
    timer->start(std::max(ms, 0));
}

void TileLayer::stop_timer(TimerName name) {
    if (const auto it = timers_.find(name); it != timers_.end()) it->second->stop();
}

void TileLayer::cancel_timers() {
    for (auto& [name, timer] : timers_) timer->stop();
}

std::vector<std::string> TileLayer::pending_timers() const {
    std::vector<std::string> out;
    for (const auto& [name, timer] : timers_) {
        if (timer->isActive()) out.emplace_back(timer_text(static_cast<int>(name)));
    }
    return out;
}

void TileLayer::fired(TimerName name) {
    if (closed_) return;
    switch (name) {
        case TimerName::plan: prepare(); break;
        case TimerName::poll: poll(); break;
        case TimerName::repaint: request_pass(); break;
        case TimerName::render_step: render_step(); break;
    }
}

// closed_ is set first, so that set_timer and fired refuse from then on. A second call does
// nothing, which lets the destructor call it after an explicit close. The last image is kept.
void TileLayer::close() {
    if (closed_) return;
    closed_ = true;
    cancel_timers();
    pass_.reset();
    if (fetcher_) fetcher_->close();
}

// Starts the chain for a new view: the plan timer leads to prepare, which asks for tiles and
// starts poll and the passes. The image of the earlier view stays available until a pass for the
// new one finishes.
void TileLayer::show(const map_view::View& view, int width, int height,
                     std::shared_ptr<const geo::Projection> projection, map_view::ToWorld to_world) {
    if (closed_ || !fetcher_ || !projection || !to_world) return;
    // The projection is compared by pointer, so an equal but separate object counts as a change; a
    // different to_world alone does not.
    if (target_ && target_->view == view && target_->width == width && target_->height == height &&
        target_->projection == projection) {
        return;
    }
    target_ = Target{view, width, height, std::move(projection), std::move(to_world)};
    ++generation_;
    // Without a plan, a poll or repaint timer left over from the earlier view cannot start a pass,
    // though poll still stores the tiles that arrive.
    plan_.reset();
    pass_.reset();
    final_ = false;
    // Lets the first pass of the new view start without waiting for the repaint interval.
    last_pass_start_.reset();
    // Each further change restarts this delay, so a continuous drag is planned only once it
    // pauses.
    set_timer(TimerName::plan, settle_ms_);
}

void TileLayer::prepare() {
    if (!target_) return;
    const Target& target = *target_;
    const double lat = target.projection->to_latlon(target.view.centre_x, target.view.centre_y).first;
    // A view so far outside the terrain that it has no latitude asks for
    // nothing.
    if (!std::isfinite(lat) || target.view.scale <= 0 || target.width < 1 || target.height < 1) {
        fetcher_->want({});
        return;
    }
    // The planner takes the reciprocal of the scale (0.5 becomes 2.0), one reason a scale of zero
    // was refused above.
    plan_ = plan_tiles(target.to_world, *target.projection, 1.0 / target.view.scale, lat, target.width,
                       target.height);
    // Earlier failures are not consulted, so a tile that failed before is asked for again with
    // each new plan.
    std::vector<TileKey> missing;
    for (const TileKey& key : plan_->keys) {
        if (!memory_.contains(key)) missing.push_back(key);
    }
    // This comes before the status and the pass, since both ask whether the fetcher is busy: an
    // incomplete pass with an idle fetcher counts as final.
    fetcher_->want(missing);
    report_status();
    request_pass();
    if (!missing.empty()) set_timer(TimerName::poll, POLL_MS);
}

// Takes all waiting results, whichever view asked for them, so tiles of an earlier view still
// reach memory. Only a tile of the current plan counts as arrived and leads to a repaint while the
// fetcher is busy.
void TileLayer::poll() {
    bool arrived = false;
    for (TileResult& result : fetcher_->drain()) {
        if (!result.png) {
            failed_[result.key] = result.source;
            continue;
        }
        std::optional<TilePixels> pixels = decode_png(*result.png);
        if (!pixels) {
            failed_[result.key] = "decode";
            continue;
        }
        failed_.erase(result.key);
        memory_.put(result.key, std::make_shared<const TilePixels>(std::move(*pixels)));
        if (plan_ && std::find(plan_->keys.begin(), plan_->keys.end(), result.key) != plan_->keys.end()) {
            arrived = true;
        }
    }
    report_status();
    const bool busy = fetcher_->busy();
    // Once the fetcher is done, the image still to come is final; nothing
    // more is asked while a final pass is already being rendered (tiles of
    // an earlier view may have kept the fetcher busy until now).
    const bool final_coming = final_ || (pass_ && pass_->final_);
    // The second condition covers an end without new tiles, for example when the last ones failed:
    // a final pass is still needed to replace the preview.
    if (arrived || (!busy && !final_coming)) request_pass();
    if (busy) set_timer(TimerName::poll, POLL_MS);
}

// A tile in memory counts as present even if a failure is on record. One failure other than
// "offline" is enough to clear all_offline.
void TileLayer::report_status() {
    if (!plan_) return;
    std::size_t have = 0;
    std::size_t failed = 0;
    bool all_offline = true;
    for (const TileKey& key : plan_->keys) {
        if (memory_.contains(key)) {
            ++have;
            continue;
        }
        if (const auto it = failed_.find(key); it != failed_.end()) {
            ++failed;
            all_offline = all_offline && it->second == "offline";
        }
    }
    const std::string text = detail::status_text(have, plan_->keys.size(), failed, all_offline, fetcher_->busy());
    if (on_status_) on_status_(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool TileLayer::plan_complete() const {
    if (!plan_) return false;
    return std::all_of(plan_->keys.begin(), plan_->keys.end(),
                       [this](const TileKey& key) { return memory_.contains(key); });
}

// Decides when a pass may start. During a running pass it only sets dirty_, which render_step
// looks at when that pass ends. Otherwise passes of an incomplete plan start at least REPAINT_MS
// apart, while a complete plan is drawn without waiting.
void TileLayer::request_pass() {
    if (!plan_ || !target_) return;
    if (pass_) {
        dirty_ = true;
        return;
    }
    if (last_pass_start_ && !plan_complete()) {
        const auto since = std::chrono::steady_clock::now() - *last_pass_start_;
        const auto wait = std::chrono::milliseconds(REPAINT_MS) - since;
        if (wait > std::chrono::milliseconds(0)) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
            // The cast cuts off fractions, so one is added: with 40.7 ms left the timer runs 41 ms
            // and does not fire inside the interval.
            set_timer(TimerName::repaint, static_cast<int>(ms) + 1);
            return;
        }
    }
    start_pass();
}

void TileLayer::start_pass() {
    if (!plan_ || !target_) return;
    TileMap tiles;
    for (const TileKey& key : plan_->keys) {
        if (auto pixels = memory_.find(key)) tiles.emplace(std::make_pair(key.x, key.y), std::move(pixels));
    }
    // Parents are the tiles one zoom level lower; zoom 0 has none. All those in memory are taken,
    // not just the ones under this plan.
    TileMap parents = plan_->zoom > 0 ? memory_.of_zoom(plan_->zoom - 1) : TileMap{};
    if (tiles.empty() && parents.empty()) return;
    const Target& target = *target_;
    // An idle fetcher makes the pass final even with gaps, since the tiles that failed are not on
    // their way.
    const bool final = plan_complete() || !fetcher_->busy();
    // True when the current image has the same scale and size, as after a pan. A final pass then
    // skips the half preview and renders in full at once.
    const bool shown = image_view_ && image_view_->view.scale == target.view.scale &&
                       image_view_->width == target.width && image_view_->height == target.height;
    auto pass = std::make_unique<Pass>();
    pass->generation = generation_;
    pass->half = !final || !shown;
    pass->final_ = final;
    pass->tiles = std::move(tiles);
    pass->parents = std::move(parents);
    int width = target.width;
    int height = target.height;
    if (pass->half) {
        pass->grid = half_grid(plan_->grid);
        // Rounded up so that an odd size is still covered: 801 becomes 401, which doubles to 802.
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    } else {
        pass->grid = plan_->grid;
    }
    pass->image = QImage(width, height, QImage::Format_RGB888);
    // A canvas too large for one image gets no image: nothing is drawn, as
    // when no tile is at hand, and the status stays the tile count.
    if (pass->image.isNull()) return;
    // The renderer gets the address of the pass's parents, so the pass lives on the heap, where
    // moving its pointer into pass_ leaves them in place.
    pass->renderer = std::make_unique<RowRenderer>(pass->grid, pass->tiles, width, height,
                                                   pass->parents.empty() ? nullptr : &pass->parents);
    pass_ = std::move(pass);
    dirty_ = false;
    // The pass draws every tile at hand: a repaint still waiting for its
    // interval would only draw the same tiles again.
    stop_timer(TimerName::repaint);
    last_pass_start_ = std::chrono::steady_clock::now();
    set_timer(TimerName::render_step, 1);
}

void TileLayer::render_step() {
    if (!pass_ || pass_->generation != generation_) {
        pass_.reset();
        return;
    }
    Pass& pass = *pass_;
    const auto began = std::chrono::steady_clock::now();
    const auto slice = std::chrono::duration<double>(STEP_SECONDS);
    // At least one row is rendered per slice, so a pass always advances. The clock is read after
    // each row, so a slice can overrun by the time of one row.
    do {
        pass.renderer->render(pass.next_row, pass.image.scanLine(pass.next_row));
        ++pass.next_row;
    } while (pass.next_row < pass.image.height() && std::chrono::steady_clock::now() - began <= slice);
    if (pass.next_row < pass.image.height()) {
        set_timer(TimerName::render_step, 1);
        return;
    }
    // The pass is done: a half image is enlarged twice, each pixel doubled.
    const Target& target = *target_;
    if (pass.half) {
        image_ = pass.image
                     .scaled(pass.image.width() * 2, pass.image.height() * 2, Qt::IgnoreAspectRatio,
                             Qt::FastTransformation)
                     .convertToFormat(IMAGE_FORMAT);
    } else {
        image_ = pass.image.convertToFormat(IMAGE_FORMAT);
    }
    // From here start_pass sees this view as shown, so the final pass that follows a final preview
    // comes out full and not half again.
    image_view_ = map_view::ImageView{target.view, target.width, target.height};
    final_ = pass.final_ && !pass.half;
    last_pass_ = PassInfo{pass.half, pass.final_};
    // Copied out before the reset below, which destroys the object that pass refers to.
    const bool follow_at_once = pass.final_ && pass.half;
    pass_.reset();
    // The callback may call show or close. The state is therefore settled before it, and
    // afterwards closed_ is checked and start_pass and request_pass test for a plan again.
    if (on_image_) on_image_();
    if (closed_) return;
    if (follow_at_once) {
        start_pass();
    } else if (dirty_) {
        // Tiles that arrived during the pass are not in its image, so another is requested,
        // subject to the usual interval.
        request_pass();
    }
}

}  // namespace quorvane::map_tiles
