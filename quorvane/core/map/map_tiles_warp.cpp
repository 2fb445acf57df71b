// The tile warp: which tiles a canvas needs at which zoom, and the canvas
// rows built from them. The exact projection is evaluated only at the grid
// points and interpolated linearly inside each cell; pixels are taken by
// nearest neighbour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "quorvane/core/map/map_tiles.hpp"

namespace quorvane::map_tiles {

namespace {

// Positions beyond this many pixels are off every tile of every zoom; the
// bound keeps the conversion to integers defined.
constexpr double POSITION_LIMIT = 9.0e15;

// Integer division truncates toward zero, so a remainder with differing signs needs one less:
// floor_div(-3, 2) has q = -1 and gives -2. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a positive `b` the result lies in 0 to b - 1 even when `a` is negative: floor_mod(-3, 2) is
// -3 + 4 = 1.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Cells rounded up, plus the point that closes the last one: size 100 with cell 32 gives 4 + 1 = 5
// points, the last at 128, past the edge. Size 0 still gives one point. `cell` must be at least 1.
int point_count(int size, int cell) {
    const int extent = std::max(size, 0);
    return (extent + cell - 1) / cell + 1;
}

}  // namespace

// Values are stored row by row. Only these points go through the exact projection;
// RowRenderer::render interpolates between them.
WarpGrid warp_grid(const ToWorld& to_world, const geo::Projection& projection, int zoom, int width, int height,
                   int cell) {
    WarpGrid grid;
    grid.cell = std::max(cell, 1);
    grid.columns = point_count(width, grid.cell);
    grid.rows = point_count(height, grid.cell);
    grid.values.reserve(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const auto [x, y] = to_world(static_cast<double>(c * grid.cell), static_cast<double>(r * grid.cell));
            const auto [lat, lon] = projection.to_latlon(x, y);
            grid.values.push_back(global_pixel(lat, lon, zoom));
        }
    }
    return grid;
}

// Takes the bounding box of the grid's finite points and lists every tile in it, nearest to the
// middle first. The list is not capped here; plan_tiles does that by lowering the zoom.
std::vector<TileKey> needed_tiles(const WarpGrid& grid, int zoom) {
    double min_x = INFINITY;
    double max_x = -INFINITY;
    double min_y = INFINITY;
    double max_y = -INFINITY;
    for (const auto& [x, y] : grid.values) {
        // One infinite point would otherwise stretch the box across the whole map.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // Without a finite point the minima stay at +infinity and the maxima at -infinity, so no tile
    // is needed.
    if (!(min_x <= max_x) || !(min_y <= max_y)) return {};
    // A zoom has 2^zoom tiles along each axis, so zoom 3 ends at index 7.
    const std::int64_t last = (std::int64_t{1} << std::clamp(zoom, 0, MAX_ZOOM)) - 1;
    const auto tile_of = [last](double v) {
        // The clamp comes before the cast, as converting a double outside the 64-bit range is
        // undefined. Truncation matches the cast in render, so both assign a position to the same
        // tile.
        const double whole = std::trunc(std::clamp(v, -POSITION_LIMIT, POSITION_LIMIT));
        // A box lying wholly off the map is pulled to the nearest edge tiles rather than giving
        // none.
        return std::clamp<std::int64_t>(floor_div(static_cast<std::int64_t>(whole), TILE), 0, last);
    };
    const std::int64_t x0 = tile_of(min_x);
    const std::int64_t x1 = tile_of(max_x);
    const std::int64_t y0 = tile_of(min_y);
    const std::int64_t y1 = tile_of(max_y);
    struct Ranked {
        double distance;
        TileKey key;
    };
    std::vector<Ranked> ranked;
    // The middle may fall between tiles: columns 2 to 5 give 3.5, so columns 3 and 4 are equally
    // near.
    const double mid_x = (static_cast<double>(x0) + static_cast<double>(x1)) / 2.0;
    const double mid_y = (static_cast<double>(y0) + static_cast<double>(y1)) / 2.0;
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            const double dx = static_cast<double>(x) - mid_x;
            const double dy = static_cast<double>(y) - mid_y;
            ranked.push_back({dx * dx + dy * dy, TileKey{zoom, x, y}});
        }
    }
    // Stability keeps equally distant tiles in column, then row order, so the same grid gives the
    // same list each time.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
    std::vector<TileKey> keys;
    keys.reserve(ranked.size());
    for (const Ranked& r : ranked) keys.push_back(r.key);
    return keys;
}

// Projects the grid once, then steps the zoom down until the tiles fit MAX_TILES. At zoom 0
// needed_tiles clamps to a single tile, where the loop ends anyway.
TilePlan plan_tiles(const ToWorld& to_world, const geo::Projection& projection, double metres_per_pixel,
                    double centre_lat, int width, int height) {
    TilePlan plan;
    plan.zoom = choose_zoom(metres_per_pixel, centre_lat);
    plan.grid = warp_grid(to_world, projection, plan.zoom, width, height);
    plan.keys = needed_tiles(plan.grid, plan.zoom);
    while (plan.keys.size() > MAX_TILES && plan.zoom > 0) {
        --plan.zoom;
        // One zoom lower halves every global pixel position (1000 becomes 500), so the grid is
        // scaled instead of projected again. Grid and zoom must change together before the keys
        // are recomputed.
        for (auto& [x, y] : plan.grid.values) {
            x /= 2.0;
            y /= 2.0;
        }
        plan.keys = needed_tiles(plan.grid, plan.zoom);
    }
    return plan;
}

// Serves a canvas of half the size: the values stay, only their spacing shrinks, so the point of
// column 3 moves from pixel 96 to 48 when the cell goes from 32 to 16. The floor of 1 keeps
// render's divisions by the cell defined.
WarpGrid half_grid(const WarpGrid& grid) {
    WarpGrid half = grid;
    half.cell = std::max(grid.cell / 2, 1);
    return half;
}

// Builds a binary PPM. The caller must pass `height` rows of 3 * width bytes, as render_rows makes
// them, because the header is written from the arguments alone.
std::string ppm(int width, int height, const std::vector<std::string>& rows) {
    std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::size_t size = out.size();
    for (const std::string& row : rows) size += row.size();
    out.reserve(size);
    for (const std::string& row : rows) out += row;
    return out;
}

// ---------------------------------------------------------------------------
// Rows

// Where the pixels of one tile index come from.
struct RowRenderer::Source {
    const std::uint8_t* pixels = nullptr;  // nullptr: MISSING
    // The pixels belong to the tile one zoom lower, so render halves the position before indexing
    // them.
    bool parent = false;
};

// Remembers what each tile index resolved to, including a missing tile. Neighbouring pixels mostly
// share a tile, so the last answer is kept apart and skips the hashing.
struct RowRenderer::Lookup {
    struct Hash {
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const noexcept {
            // Unsigned, so that a huge index wraps instead of overflowing.
            const auto first = static_cast<std::uint64_t>(k.first);
            const auto second = static_cast<std::uint64_t>(k.second);
            // The factor makes the order of the pair count: (1, 2) and (2, 1) hash different
            // numbers.
            return std::hash<std::uint64_t>()(first * 1000003U ^ second);
        }
    };
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, Source, Hash> sources;
    std::pair<std::int64_t, std::int64_t> last_key{INT64_MIN, INT64_MIN};
    // Points into `sources`; an unordered_map keeps its elements in place when it rehashes, so
    // later insertions leave this valid.
    const Source* last = nullptr;
};

// source_of keeps raw pointers into the tiles' pixel buffers, so those must stay in place as long
// as rows are rendered. Negative sizes become 0.
RowRenderer::RowRenderer(const WarpGrid& grid, const TileMap& tiles, int width, int height, const TileMap* parents)
    : grid_(grid),
      tiles_(tiles),
      parents_(parents),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      lookup_(std::make_unique<Lookup>()) {}

// Defined here because the unique_ptr needs the complete Lookup to delete it.
RowRenderer::~RowRenderer() = default;

// Tries the last answer, then the remembered ones, then `tiles` and at last `parents`. The maps
// are keyed by column and row alone, so `tiles` must hold one zoom and `parents` the next lower
// one.
const RowRenderer::Source& RowRenderer::source_of(std::int64_t tx, std::int64_t ty) {
    const std::pair<std::int64_t, std::int64_t> key{tx, ty};
    if (lookup_->last != nullptr && lookup_->last_key == key) return *lookup_->last;
    auto [it, inserted] = lookup_->sources.try_emplace(key);
    if (inserted) {
        // A null or short buffer counts as missing, which keeps the pixel index in render within
        // the buffer.
        const auto usable = [](const TileMap::const_iterator& found, const TileMap& map) {
            return found != map.end() && found->second && found->second->size() >= TILE_PIXEL_BYTES;
        };
        if (const auto found = tiles_.find(key); usable(found, tiles_)) {
            it->second.pixels = found->second->data();
        } else if (parents_ != nullptr) {
            // Each parent covers two by two tiles: column 5 maps to 2, and -1 to -1 rather than 0.
            const auto parent = parents_->find({floor_div(tx, 2), floor_div(ty, 2)});
            if (usable(parent, *parents_)) {
                it->second.pixels = parent->second->data();
                it->second.parent = true;
            }
        }
    }
    lookup_->last_key = key;
    lookup_->last = &it->second;
    return it->second;
}

// Writes exactly 3 * width bytes to `out` for row `py`, counted from 0. Each cell's left and right
// ends are interpolated down the grid, then the positions between them are reached by equal steps.
void RowRenderer::render(int py, std::uint8_t* out) {
    if (grid_.columns < 1 || grid_.rows < 1) {
        for (int i = 0; i < width_; ++i) {
            out[3 * i] = MISSING.r;
            out[3 * i + 1] = MISSING.g;
            out[3 * i + 2] = MISSING.b;
        }
        return;
    }
    const int cell = grid_.cell;
    // For py 70 and cell 32, top is 64, fy is 6/32 and the row lies between grid rows 2 and 3.
    const int top = py - py % cell;
    const double fy = static_cast<double>(py - top) / cell;
    const int r0 = std::min(top / cell, grid_.rows - 1);
    const int r1 = std::min(r0 + 1, grid_.rows - 1);
    std::uint8_t* pixel = out;
    for (int left = 0; left < width_; left += cell) {
        const int c0 = std::min(left / cell, grid_.columns - 1);
        const int c1 = std::min(c0 + 1, grid_.columns - 1);
        const auto& a = grid_.at(c0, r0);
        const auto& b = grid_.at(c1, r0);
        const auto& c = grid_.at(c0, r1);
        const auto& d = grid_.at(c1, r1);
        const double lx = a.first + (c.first - a.first) * fy;
        const double ly = a.second + (c.second - a.second) * fy;
        const double rx = b.first + (d.first - b.first) * fy;
        const double ry = b.second + (d.second - b.second) * fy;
        const double step_x = (rx - lx) / cell;
        const double step_y = (ry - ly) / cell;
        double x = lx;
        double y = ly;
        // The last cell may be cut short: width 100 with cell 32 leaves 4 pixels from 96, though
        // the step is still that of a full cell.
        const int count = std::min(cell, width_ - left);
        for (int i = 0; i < count; ++i, x += step_x, y += step_y, pixel += 3) {
            const std::uint8_t* from = nullptr;
            // NaN fails both comparisons, so an unprojectable position falls through to the
            // MISSING colour and never reaches the cast.
            if (std::fabs(x) < POSITION_LIMIT && std::fabs(y) < POSITION_LIMIT) {
                const auto ix = static_cast<std::int64_t>(x);  // the whole part, toward zero
                const auto iy = static_cast<std::int64_t>(y);
                const Source& source = source_of(floor_div(ix, TILE), floor_div(iy, TILE));
                if (source.pixels != nullptr) {
                    const std::int64_t row = source.parent ? floor_mod(floor_div(iy, 2), TILE) : floor_mod(iy, TILE);
                    const std::int64_t column = source.parent ? floor_mod(floor_div(ix, 2), TILE) : floor_mod(ix, TILE);
                    from = source.pixels + (row * TILE + column) * 3;
                }
            }
            if (from != nullptr) {
                pixel[0] = from[0];
                pixel[1] = from[1];
                pixel[2] = from[2];
            } else {
                pixel[0] = MISSING.r;
                pixel[1] = MISSING.g;
                pixel[2] = MISSING.b;
            }
        }
    }
}

std::vector<std::string> render_rows(const WarpGrid& grid, const TileMap& tiles, int width, int height,
                                     const TileMap* parents) {
    // One renderer serves all rows, so a tile resolved for one row is not looked up again for the
    // next. Its clamped sizes are used below, so a negative height gives no rows.
    RowRenderer renderer(grid, tiles, width, height, parents);
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(renderer.height()));
    for (int py = 0; py < renderer.height(); ++py) {
        std::string row(static_cast<std::size_t>(renderer.width()) * 3, '\0');
        renderer.render(py, reinterpret_cast<std::uint8_t*>(row.data()));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quorvane::map_tiles
