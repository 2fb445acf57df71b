// The painter of the map sketch's primitives.
#include "quorvane/gui/map/map_draw.hpp"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "quorvane/gui/look/theme.hpp"

namespace quorvane::map_draw {

namespace {

// At most this many colour names and labels are kept measured.
constexpr std::size_t KEPT_NAMES = 256;
constexpr std::size_t KEPT_LABELS = 8192;

// The colours of a plan are few and repeat for every primitive: each name is
// read once per thread.
QColor colour_of(const std::string& name) {
    thread_local std::unordered_map<std::string, QColor> read;
    if (const auto found = read.find(name); found != read.end()) return found->second;
    if (read.size() >= KEPT_NAMES) read.clear();
    return read.emplace(name, theme::colour(name == "white" ? "#ffffff" : name)).first->second;
}

QPen make_pen(const std::string& colour, const map_view::Prim& prim) {
    QPen pen(colour_of(colour));
    pen.setWidthF(prim.width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (!prim.dash.empty() && prim.width > 0) {
        QVector<qreal> pattern;
        pattern.reserve(static_cast<int>(prim.dash.size()));
        for (const double d : prim.dash) pattern.push_back(d / prim.width);
        pen.setDashPattern(pattern);
    }
    return pen;
}

// A plan has a handful of line styles, each used by hundreds of primitives:
// the pen of a style is made once and handed out again, so the painter sees
// the same pen and keeps its state instead of setting it up anew.
struct PenKey {
    std::string colour;
    double width = 1.0;
    std::vector<double> dash;
    bool operator==(const PenKey&) const = default;
};

struct PenKeyHash {
    std::size_t operator()(const PenKey& key) const noexcept {
        std::size_t h = std::hash<std::string>()(key.colour) ^ (std::hash<double>()(key.width) * 0x9e3779b97f4a7c15ULL);
        for (const double d : key.dash) h = (h * 31) ^ std::hash<double>()(d);
        return h;
    }
};

constexpr std::size_t KEPT_PENS = 256;

const QPen& pen_of(const std::string& colour, const map_view::Prim& prim) {
    static const QPen none(Qt::NoPen);
    if (colour.empty()) return none;
    thread_local std::unordered_map<PenKey, QPen, PenKeyHash> kept;
    thread_local PenKey key;
    key.colour = colour;
    key.width = prim.width;
    key.dash = prim.dash;
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= KEPT_PENS) kept.clear();
    return kept.emplace(key, make_pen(colour, prim)).first->second;
}

const QBrush& brush_of(const std::string& colour) {
    static const QBrush none(Qt::NoBrush);
    if (colour.empty()) return none;
    thread_local std::unordered_map<std::string, QBrush> kept;
    if (const auto found = kept.find(colour); found != kept.end()) return found->second;
    if (kept.size() >= KEPT_NAMES) kept.clear();
    return kept.emplace(colour, QBrush(colour_of(colour))).first->second;
}

QPolygonF points_of(const std::vector<double>& coords) {
    QPolygonF points;
    points.reserve(static_cast<int>(coords.size() / 2));
    for (std::size_t i = 0; i + 1 < coords.size(); i += 2) points.append(QPointF(coords[i], coords[i + 1]));
    return points;
}

QRectF corners_of(const std::vector<double>& coords) {
    if (coords.size() < 4) return {};
    return QRectF(QPointF(coords[0], coords[1]), QPointF(coords[2], coords[3])).normalized();
}

// Where a text primitive lies: its left edge, its baseline and its box.
struct Measured;
struct TextPlace {
    const Measured* label = nullptr;
    QPointF baseline;
    QRectF box;
};

// What placing and drawing a label needs of its text and size, measured
// and shaped once: the glyphs of each font the text falls on, placed from
// the left end of its baseline. `shaped` is false for a text the glyphs
// cannot stand for (a control character, more than one line), which is
// drawn as text each time.
struct Measured {
    QString text;
    QFont font;
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    QList<QGlyphRun> glyphs;
    bool shaped = false;
    // Whether a painter that lays text out by its own direction (an
    // image's painter does) takes it from the right to the left.
    bool right_to_left = false;
};

// The glyphs of a label as a painter lays out a line of text from the left
// to the right.
void shape(Measured& label) {
    for (const QChar c : label.text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return;
    }
    QTextLayout layout(label.text, label.font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    const bool one_line = line.isValid() && !layout.createLine().isValid();
    layout.endLayout();
    if (!one_line) return;
    label.glyphs = line.glyphRuns();
    const double ascent = line.ascent();
    for (QGlyphRun& run : label.glyphs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& at : positions) at.ry() -= ascent;
        run.setPositions(positions);
    }
    label.shaped = true;
}

struct LabelKey {
    std::string text;
    int size = 0;
    bool operator==(const LabelKey&) const = default;
};

struct LabelKeyHash {
    std::size_t operator()(const LabelKey& key) const noexcept {
        return std::hash<std::string>()(key.text) ^ (std::hash<int>()(key.size) * 0x9e3779b97f4a7c15ULL);
    }
};

// Raised whenever the application's fonts change (a font added or removed
// changes what a family falls back on): measures taken before are dropped.
std::uint64_t font_changes() {
    static std::atomic<std::uint64_t> changes{0};
    static std::atomic<bool> watched{false};
    if (!watched.load(std::memory_order_acquire) && qGuiApp != nullptr && !watched.exchange(true))
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
                         [] { changes.fetch_add(1, std::memory_order_release); });
    return changes.load(std::memory_order_acquire);
}

// The labels of a map (town, airfield and group names, notes) come back on
// every repaint: each is measured once per thread, and the kept ones are
// forgotten together when there are too many or the fonts changed.
const Measured& measured(const map_view::Prim& prim) {
    thread_local std::unordered_map<LabelKey, Measured, LabelKeyHash> kept;
    thread_local std::uint64_t kept_fonts = 0;
    if (const std::uint64_t fonts = font_changes(); fonts != kept_fonts) {
        kept.clear();
        kept_fonts = fonts;
    }
    // The key asked with is reused, so a label found costs no allocation.
    thread_local LabelKey key;
    key.text = prim.text;
    key.size = prim.size;
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= KEPT_LABELS) kept.clear();
    Measured out;
    out.text = QString::fromUtf8(prim.text.data(), static_cast<qsizetype>(prim.text.size()));
    out.font = theme::font(prim.size);
    const QFontMetricsF metrics(out.font);
    out.width = metrics.horizontalAdvance(out.text);
    out.ascent = metrics.ascent();
    out.descent = metrics.descent();
    out.right_to_left = out.text.isRightToLeft();
    shape(out);
    return kept.emplace(key, std::move(out)).first->second;
}

TextPlace place_text(const map_view::Prim& prim) {
    TextPlace out;
    const Measured& label = measured(prim);
    out.label = &label;
    const double middle = (label.ascent - label.descent) / 2;
    double x = prim.coords.size() >= 2 ? prim.coords[0] : 0.0;
    double baseline = prim.coords.size() >= 2 ? prim.coords[1] : 0.0;
    switch (prim.anchor) {
        case map_view::Anchor::w: baseline += middle; break;
        case map_view::Anchor::nw: baseline += label.ascent; break;
        case map_view::Anchor::sw: baseline -= label.descent; break;
        case map_view::Anchor::center:
            x -= label.width / 2;
            baseline += middle;
            break;
    }
    out.baseline = QPointF(x, baseline);
    out.box = QRectF(x, baseline - label.ascent, label.width, label.ascent + label.descent);
    return out;
}

void draw_placed(QPainter& painter, const map_view::Prim& prim, const TextPlace& place) {
    const Measured& label = *place.label;
    painter.setPen(QPen(colour_of(prim.fill.empty() ? std::string("#000000") : prim.fill)));
    // Kept glyphs give the pixels of the text drawn anew for a painter that
    // lays this text out from the left (one set so, or one that follows the
    // text's own direction, as an image's painter does); any other takes
    // the text itself.
    const Qt::LayoutDirection direction = painter.layoutDirection();
    const bool left_to_right =
        direction == Qt::LeftToRight || (direction == Qt::LayoutDirectionAuto && !label.right_to_left);
    if (label.shaped && left_to_right) {
        for (const QGlyphRun& run : label.glyphs) painter.drawGlyphRun(place.baseline, run);
        return;
    }
    painter.setFont(label.font);
    painter.drawText(place.baseline, label.text);
}

void draw_text(QPainter& painter, const map_view::Prim& prim) {
    if (prim.coords.size() < 2 || prim.text.empty()) return;
    draw_placed(painter, prim, place_text(prim));
}

}  // namespace

void _draw(QPainter& painter, const map_view::Prim& prim) {
    switch (prim.op) {
        case map_view::PrimOp::text: draw_text(painter, prim); return;
        case map_view::PrimOp::line: {
            const QPolygonF points = points_of(prim.coords);
            if (points.size() < 2 || prim.fill.empty()) return;
            painter.setPen(pen_of(prim.fill, prim));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(points);
            return;
        }
        case map_view::PrimOp::oval:
        case map_view::PrimOp::rect:
        case map_view::PrimOp::polygon: {
            painter.setPen(pen_of(prim.outline, prim));
            painter.setBrush(brush_of(prim.fill));
            if (prim.op == map_view::PrimOp::oval) {
                painter.drawEllipse(corners_of(prim.coords));
            } else if (prim.op == map_view::PrimOp::rect) {
                painter.drawRect(corners_of(prim.coords));
            } else {
                painter.drawPolygon(points_of(prim.coords));
            }
            return;
        }
    }
}

namespace {

// How far an outline of this width may reach past its points: a miter runs
// up to twice the width from its corner (the pen's limit), and smoothing
// touches one more pixel; one more for rounding.
double outline_reach(double width) { return 2 * std::max(width, 1.0) + 2; }

// The lowest and highest y of a primitive's points.
std::pair<double, double> y_span(const std::vector<double>& coords) {
    double low = coords.size() >= 2 ? coords[1] : 0.0;
    double high = low;
    for (std::size_t i = 1; i < coords.size(); i += 2) {
        low = std::min(low, coords[i]);
        high = std::max(high, coords[i]);
    }
    return {low, high};
}

// A solid line drawn by its outline (wider than a pixel) with more than one
// segment, open (a closed one is joined where it starts).
bool cuttable(const map_view::Prim& prim) {
    const std::size_t n = prim.coords.size() / 2;
    return prim.op == map_view::PrimOp::line && prim.dash.empty() && prim.width > 1.0 && n > 2 &&
           !(prim.coords[0] == prim.coords[2 * n - 2] && prim.coords[1] == prim.coords[2 * n - 1]);
}

}  // namespace

void draw_rows(QPainter& painter, const map_view::Prim& prim, double top, double bottom) {
    if (prim.coords.size() < 2) return;
    if (prim.op == map_view::PrimOp::text) {
        if (prim.text.empty()) return;
        const TextPlace place = place_text(prim);
        const QRectF& box = place.box;
        if (box.isEmpty()) return;
        // Glyphs of a fallback font may stand past the primary font's box.
        const double reach = box.height() + 2;
        if (box.bottom() + reach < top || box.top() - reach > bottom) return;
        draw_placed(painter, prim, place);
        return;
    }
    const double reach = outline_reach(prim.width);
    const auto [low, high] = y_span(prim.coords);
    if (high + reach < top || low - reach > bottom) return;
    if (!cuttable(prim) || (low - reach >= top && high + reach <= bottom)) {
        _draw(painter, prim);
        return;
    }
    // The runs of segments that come within reach of the rows. A run ends at
    // a point of a segment out of reach, so its cap, and the join it stands
    // for, lie out of reach too. The runs are stroked as one path, so where
    // two of them overlap a pixel is covered once, as by the whole line.
    if (prim.fill.empty()) return;
    const std::vector<double>& c = prim.coords;
    const std::size_t n = c.size() / 2;
    QPainterPath runs;
    bool in_run = false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double ya = c[2 * i + 1];
        const double yb = c[2 * i + 3];
        if (std::max(ya, yb) + reach < top || std::min(ya, yb) - reach > bottom) {
            in_run = false;
            continue;
        }
        if (!in_run) runs.moveTo(c[2 * i], ya);
        runs.lineTo(c[2 * i + 2], yb);
        in_run = true;
    }
    if (runs.isEmpty()) return;
    painter.setPen(pen_of(prim.fill, prim));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(runs);
}

std::optional<std::pair<double, double>> row_reach(const map_view::Prim& prim) {
    if (prim.coords.size() < 2) return std::nullopt;
    if (prim.op == map_view::PrimOp::text) {
        if (prim.text.empty()) return std::nullopt;
        const QRectF box = place_text(prim).box;
        if (box.isEmpty()) return std::nullopt;
        const double reach = box.height() + 2;
        return std::pair{box.top() - reach, box.bottom() + reach};
    }
    const double reach = outline_reach(prim.width);
    const auto [low, high] = y_span(prim.coords);
    return std::pair{low - reach, high + reach};
}

QRectF text_bounds(const map_view::Prim& prim) {
    if (prim.op != map_view::PrimOp::text || prim.coords.size() < 2 || prim.text.empty()) return {};
    return place_text(prim).box;
}

void draw_plan(QPainter& painter, const map_view::DrawPlan& plan) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const map_view::Prim& prim : plan.prims) _draw(painter, prim);
    painter.restore();
}

}  // namespace quorvane::map_draw
