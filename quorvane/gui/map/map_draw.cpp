// The painter of the map sketch's primitives.
#include "quorvane/gui/map/map_draw.hpp"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>

#include "quorvane/gui/look/theme.hpp"

namespace quorvane::map_draw {

namespace {

QColor colour_of(const std::string& name) { return theme::colour(name == "white" ? "#ffffff" : name); }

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

TextPlace place_text(const map_view::Prim& prim) {
    TextPlace out;
    out.text = QString::fromUtf8(prim.text.data(), static_cast<qsizetype>(prim.text.size()));
    out.font = theme::font(prim.size);
    const QFontMetricsF metrics(out.font);
    const double width = metrics.horizontalAdvance(out.text);
    const double middle = (metrics.ascent() - metrics.descent()) / 2;
    double x = prim.coords.size() >= 2 ? prim.coords[0] : 0.0;
    double baseline = prim.coords.size() >= 2 ? prim.coords[1] : 0.0;
    switch (prim.anchor) {
        case map_view::Anchor::w: baseline += middle; break;
        case map_view::Anchor::nw: baseline += metrics.ascent(); break;
        case map_view::Anchor::sw: baseline -= metrics.descent(); break;
        case map_view::Anchor::center:
            x -= width / 2;
            baseline += middle;
            break;
    }
    out.baseline = QPointF(x, baseline);
    out.box = QRectF(x, baseline - metrics.ascent(), width, metrics.ascent() + metrics.descent());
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
