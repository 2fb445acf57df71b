// The painter of the map sketch's primitives.
#include "quorvane/gui/map/map_draw.hpp"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>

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

QPen pen_of(const std::string& colour, const map_view::Prim& prim) {
    if (colour.empty()) return QPen(Qt::NoPen);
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

QBrush brush_of(const std::string& colour) {
    return colour.empty() ? QBrush(Qt::NoBrush) : QBrush(colour_of(colour));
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
struct TextPlace {
    QString text;
    QFont font;
    QPointF baseline;
    QRectF box;
};

// What placing a label needs of its text and size, measured once.
struct Measured {
    QString text;
    QFont font;
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
};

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
    LabelKey key{prim.text, prim.size};
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= KEPT_LABELS) kept.clear();
    Measured out;
    out.text = QString::fromUtf8(prim.text.data(), static_cast<qsizetype>(prim.text.size()));
    out.font = theme::font(prim.size);
    const QFontMetricsF metrics(out.font);
    out.width = metrics.horizontalAdvance(out.text);
    out.ascent = metrics.ascent();
    out.descent = metrics.descent();
    return kept.emplace(std::move(key), std::move(out)).first->second;
}

TextPlace place_text(const map_view::Prim& prim) {
    TextPlace out;
    const Measured& label = measured(prim);
    out.text = label.text;
    out.font = label.font;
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

void draw_text(QPainter& painter, const map_view::Prim& prim) {
    if (prim.coords.size() < 2 || prim.text.empty()) return;
    const TextPlace place = place_text(prim);
    painter.setFont(place.font);
    painter.setPen(QPen(colour_of(prim.fill.empty() ? std::string("#000000") : prim.fill)));
    painter.drawText(place.baseline, place.text);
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
