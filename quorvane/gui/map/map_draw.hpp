// Paints the map sketch's draw plan (quorvane/core/map/map_view_plan.hpp)
// with a QPainter: one call per primitive, in plan order, so a later
// primitive lies on top.
//
// Texts take the theme's font at the primitive's size and are placed by
// their anchor through the font's metrics. Dash patterns of the plan are in
// pixels; Qt's count in pen widths, so they are divided by the width. Lines
// end flat, as the plan's coordinates are meant.
#pragma once

#include "quorvane/core/map/map_view_plan.hpp"

#include <QRectF>

#include <optional>
#include <utility>

class QPainter;

namespace quorvane::map_draw {

// Draws one primitive: a text at its anchor in its fill colour; a line
// through its points in its fill colour, width and dash; an oval, rectangle
// or polygon with its fill, outline, width and dash (an empty colour draws
// nothing of that part, an empty dash is solid).
void _draw(QPainter& painter, const map_view::Prim& prim);

// The box a text primitive covers (its advance by the font's ascent plus
// descent, placed by its anchor); an empty box for anything else.
QRectF text_bounds(const map_view::Prim& prim);

// Every primitive of the plan in order, with antialiasing on.
void draw_plan(QPainter& painter, const map_view::DrawPlan& plan);

// For a canvas painted in horizontal bands, each band into a painter of the
// whole canvas's size whose rows outside the band are thrown away: draws
// what of a primitive can change a pixel in the rows from `top` to
// `bottom`, and nothing when it lies wholly above or below them (its reach
// counts its outline's joins, smoothing, and glyphs of a fallback font
// that run past the box of the text). A solid line wider than a pixel is
// drawn only through the runs of its segments that come within reach of the
// rows, each cut where its end and cap lie out of reach, so every pixel of
// the rows is the one a whole draw gives. Thin and dashed lines are drawn
// whole: where their pattern and steps start depends on all of the line.
void draw_rows(QPainter& painter, const map_view::Prim& prim, double top, double bottom);

// The rows from the first to the second of the pair beyond which
// `draw_rows` draws nothing of a primitive, which changes no pixel of the
// canvas outside them; nothing for a primitive that draws nothing.
std::optional<std::pair<double, double>> row_reach(const map_view::Prim& prim);

}  // namespace quorvane::map_draw
