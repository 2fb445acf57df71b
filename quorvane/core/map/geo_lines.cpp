// Coastline and border lines: the shapefile reader, clipping, the capped
// archive read and the terrain's lines.
#include "quorvane/core/map/geo_lines.hpp"

namespace quorvane::geo_lines {

std::string_view to_text(LineKind kind) {
    switch (kind) {
        case LineKind::coastline: return "coastline";
        case LineKind::border: return "border";
    }
    return "coastline";
}

}  // namespace quorvane::geo_lines
