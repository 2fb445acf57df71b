// Sample inputs of the tile warp shared by its tests and benchmarks: a
// terrain-like transverse Mercator projection and a tile of known pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/map_tiles.hpp"

namespace quorvane_test::map {

// The transverse Mercator projection of the Caucasus terrain.
inline quorvane::geo::Projection caucasus() {
    quorvane::geo::Projection p;
    p.lon0 = 33.0;
    p.k0 = 0.9996;
    p.false_easting = -99516.9999;
    p.false_northing = -4998114.67;
    return p;
}

// A decoded tile whose pixel (column c, row r) is (c, r, shade).
inline std::shared_ptr<const quorvane::map_tiles::TilePixels> gradient_tile(std::uint8_t shade) {
    auto pixels = std::make_shared<quorvane::map_tiles::TilePixels>(quorvane::map_tiles::TILE_PIXEL_BYTES);
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            std::uint8_t* p = pixels->data() + (r * 256 + c) * 3;
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(r);
            p[2] = shade;
        }
    }
    return pixels;
}

}  // namespace quorvane_test::map
