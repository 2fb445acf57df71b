// The map sketch widget: the canvas's layers, the host's operations, and the
// press, drag and release handling.
#include "quorvane/gui/map/map_widget.hpp"

#include <QColor>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QSemaphore>
#include <QSizePolicy>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QThread>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "quorvane/core/models/theme_model.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/map/map_draw.hpp"

namespace quorvane::map_view {

namespace {

// The pointer text: "#1d2b36" at 9 points on a "#fffef5" frame outlined
// "#8ea3b3", 14 pixels beside the pointer.
constexpr std::string_view TIP_TEXT_COLOUR = "#1d2b36";
constexpr std::string_view TIP_FILL = "#fffef5";
constexpr std::string_view TIP_OUTLINE = "#8ea3b3";
constexpr int TIP_SIZE = 9;
constexpr double TIP_OFFSET = 14.0;

constexpr std::string_view ATTRIBUTION_COLOUR = "#333333";
constexpr int ATTRIBUTION_SIZE = 8;
constexpr double FIT_MARGIN = 40.0;
constexpr double PREVIEW_RADIUS = 6.0;
// The kept layer is painted by at most this many threads (the main thread
// among them), in this many bands for each, of at least this many rows.
constexpr int MAX_PAINTERS = 4;
constexpr int BANDS_PER_PAINTER = 2;
constexpr int MIN_BAND_ROWS = 16;

QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

bool is_marker_to_move(const MapItem& item) {
    return item.kind == ItemKind::group || item.kind == ItemKind::static_;
}

Prim text_prim(std::string text, double x, double y, std::string_view colour, int size, Anchor anchor) {
    Prim prim;
    prim.op = PrimOp::text;
    prim.coords = {x, y};
    prim.text = std::move(text);
    prim.fill = std::string(colour);
    prim.size = size;
    prim.anchor = anchor;
    return prim;
}

Prim rect_prim(const QRectF& box, std::string_view fill, std::string_view outline) {
    Prim prim;
    prim.op = PrimOp::rect;
    prim.coords = {box.left(), box.top(), box.right(), box.bottom()};
    prim.fill = std::string(fill);
    prim.outline = std::string(outline);
    return prim;
}

// The white backing of a note line's box.
QRectF note_backing(const QRectF& box) { return box.adjusted(-3, -1, 3, 1); }

// The plan's primitives but its notes, then every note line on a white
// backing, so the names of towns and markers under the top-left corner do
// not run through it, then the notes themselves: each handed to `draw`.
template <typename Draw>
void draw_sketch(QPainter& painter, const DrawPlan& plan, const std::vector<Prim>& notes, const Draw& draw) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const Prim& prim : plan.prims) {
        if (prim.tag != "note") draw(prim);
    }
    for (const Prim& prim : notes) {
        const QRectF box = map_draw::text_bounds(prim);
        if (!box.isEmpty()) draw(rect_prim(note_backing(box), "white", ""));
    }
    for (const Prim& prim : notes) draw(prim);
    painter.restore();
}

// A note line is never narrower than this, however narrow the canvas.
constexpr double NOTE_MIN_WIDTH = 80.0;

}  // namespace

std::vector<Prim> note_lines(const DrawPlan& plan, double canvas_width, double canvas_height, bool* cut) {
    std::vector<Prim> lines;
    double shift = 0.0;
    if (cut != nullptr) *cut = false;
    for (const Prim& prim : plan.prims) {
        if (prim.tag != "note" || prim.op != PrimOp::text || prim.coords.size() < 2) continue;
        const double x = prim.coords[0];
        const double y = prim.coords[1] + shift;
        const double width = std::max(NOTE_MIN_WIDTH, canvas_width - 2 * x);
        const QString text = qtext(prim.text);
        const QFont font = theme::font(prim.size);
        const auto line_at = [&](const QString& part, std::size_t index) {
            Prim line = prim;
            const QByteArray utf8 = part.toUtf8();
            line.text.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            line.coords[1] = y + NOTE_LINE_PX * static_cast<double>(index);
            lines.push_back(std::move(line));
        };
        // The advance as the painter measures it for drawing, measured once
        // for both.
        if (map_draw::text_bounds(prim).width() <= width) {
            line_at(text, 0);
            continue;
        }
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        std::size_t count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line_at(text.mid(line.textStart(), line.textLength()), count++);
        }
        layout.endLayout();
        if (count == 0) line_at(text, count++);
        shift += NOTE_LINE_PX * static_cast<double>(count - 1);
    }
    // Whole lines within the canvas's upper share; the last one kept says
    // that more follows.
    const double room = canvas_height * NOTES_SHARE;
    std::size_t kept = 0;
    while (kept < lines.size() && map_draw::text_bounds(lines[kept]).bottom() <= room) ++kept;
    if (kept == lines.size()) return lines;
    if (cut != nullptr) *cut = true;
    lines.resize(kept);
    if (!lines.empty()) {
        Prim& last = lines.back();
        const QFont font = theme::font(last.size);
        const double width = std::max(NOTE_MIN_WIDTH, canvas_width - 2 * last.coords[0]);
        const QString shown = QFontMetricsF(font).elidedText(qtext(last.text) + QStringLiteral("…"), Qt::ElideRight,
                                                             width);
        const QByteArray utf8 = shown.toUtf8();
        last.text.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    return lines;
}

std::string_view to_text(DragMode mode) {
    switch (mode) {
        case DragMode::pan: return "pan";
        case DragMode::move: return "move";
        case DragMode::blocked: return "blocked";
    }
    return "pan";
}

// ---------------------------------------------------------------------------
// The canvas: paints through the view and hands its events to it.

namespace detail {

// A text under the canvas: wrapped to the width it gets, or folded to one
// line cut with "…", its whole text then being its hover text.
class MapLabel : public QLabel {
public:
    MapLabel(std::string_view text, std::string_view colour, QWidget* parent)
        : QLabel(parent), colour_(theme::colour(colour)) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // Lines wrap at the frame's width less 8 pixels.
        setContentsMargins(4, 0, 4, 0);
        setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(qtext(colour)));
        // The layout gives the label the height of its lines at the width
        // it gets, not that of its own guess at a width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        show_text(text);
    }

    void show_text(std::string_view text) {
        whole_ = qtext(text);
        setText(widgets::wrap_text(text));
        update_hover();
    }
    void set_folded(bool folded) {
        if (folded == folded_) return;
        folded_ = folded;
        update_hover();
        updateGeometry();
        update();
    }
    bool folded() const { return folded_; }
    // The height of the wrapped lines at a width.
    int wrapped_height(int width) const { return QLabel::heightForWidth(width); }
    int line_height() const { return fontMetrics().height() + contentsMargins().top() + contentsMargins().bottom(); }

    int heightForWidth(int width) const override { return folded_ ? line_height() : QLabel::heightForWidth(width); }
    QSize sizeHint() const override {
        return folded_ ? QSize(QLabel::sizeHint().width(), line_height()) : QLabel::sizeHint();
    }
    QSize minimumSizeHint() const override {
        return folded_ ? QSize(QLabel::minimumSizeHint().width(), line_height()) : QLabel::minimumSizeHint();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!folded_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(colour_);
        const QRect box = contentsRect();
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }

private:
    // A hover text wraps only as rich text.
    void update_hover() {
        setToolTip(folded_ ? QStringLiteral("<p>") + whole_.toHtmlEscaped() + QStringLiteral("</p>") : QString());
    }

    QColor colour_;
    QString whole_;
    bool folded_ = false;
};

class MapCanvas : public QWidget {
public:
    MapCanvas(MapView* view, const MapViewOptions& options)
        : QWidget(view), view_(view), hint_(options.width.value_or(380), options.height) {
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        view_->paint(painter);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        view_->resized();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            view_->pressed(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
        } else if (event->button() == Qt::RightButton) {
            view_->right_clicked(event->position(), event->globalPosition().toPoint());
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons().testFlag(Qt::LeftButton)) {
            view_->dragged(event->position());
        } else if (event->buttons() == Qt::NoButton) {
            view_->hovered(event->position());
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            view_->released(event->position(), event->modifiers().testFlag(Qt::ControlModifier));
        }
        event->accept();
    }
    void wheelEvent(QWheelEvent* event) override {
        const int delta = event->angleDelta().y();
        if (delta == 0) {
            event->ignore();
            return;
        }
        view_->wheel(delta, event->position());
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (view_->key(event->key())) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        view_->left_canvas();
    }
    // Over notes that were cut short, the whole notes.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return QWidget::event(event);
        const auto* help = static_cast<QHelpEvent*>(event);
        QRectF box;
        for (const Prim& line : view_->shown_notes()) box |= map_draw::text_bounds(line);
        if (view_->notes_cut() && note_backing(box).contains(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<p style='white-space:pre'>") + view_->notes_text().toHtmlEscaped() +
                                   QStringLiteral("</p>"),
                               this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    MapView* view_;
    QSize hint_;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Construction and the host's operations

MapView::MapView(QWidget* parent, MapViewOptions options)
    : QFrame(parent), options_(std::move(options)), scene_(std::make_shared<const Scene>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    canvas_ = new detail::MapCanvas(this, options_);
    layout->addWidget(canvas_, 1);
    const auto make_label = [this, layout](std::string_view text, std::string_view colour) {
        auto* label = new detail::MapLabel(text, colour, this);
        layout->addWidget(label);
        return label;
    };
    legend_ = make_label(LEGEND_TEXT, LEGEND_COLOUR);
    if (options_.hint) hint_ = make_label(HINT_TEXT, NOTE_COLOUR);
}

MapView::~MapView() = default;

QWidget* MapView::canvas() const { return canvas_; }

double MapView::canvas_width() const { return canvas_->width(); }
double MapView::canvas_height() const { return canvas_->height(); }
// A canvas has a size once it was laid out on screen: a widget that was
// never shown keeps a made-up geometry.
bool MapView::has_size() const { return laid_out_ && canvas_->width() > 1 && canvas_->height() > 1; }

void MapView::set_scene(Scene scene, bool refit) {
    set_scene(std::make_shared<const Scene>(std::move(scene)), refit);
}

void MapView::set_scene(std::shared_ptr<const Scene> scene, bool refit) {
    scene_ = scene ? std::move(scene) : std::make_shared<const Scene>();
    // The same scene handed again was changed by its owner: planned anew.
    if (planned_) planned_->scene.reset();
    // The tile layer plans again only for another projection: the same
    // object stays while the value does.
    if (!scene_->projection) {
        projection_.reset();
    } else if (!projection_ || *projection_ != *scene_->projection) {
        projection_ = std::make_shared<const geo::Projection>(*scene_->projection);
    }
    focus_key_.reset();
    if (refit) pending_fit_ = true;
    apply_pending_fit();
    redraw();
}

void MapView::set_selection(std::set<Key> keys) {
    if (keys == selected_) return;
    selected_ = std::move(keys);
    redraw();
}

void MapView::fit_view() {
    pending_fit_ = true;
    apply_pending_fit();
    redraw();
}

void MapView::apply_pending_fit() {
    if (!pending_fit_ || !has_size()) return;
    view_ = fit(scene_->bounds, canvas_width(), canvas_height(), FIT_MARGIN);
    pending_fit_ = false;
}

void MapView::zoom_by(double steps, std::optional<QPointF> pointer) {
    if (!has_size()) return;
    const double w = canvas_width();
    const double h = canvas_height();
    const QPointF at = pointer.value_or(QPointF(w / 2, h / 2));
    view_ = zoom_at(view_, w, h, at.x(), at.y(), std::pow(ZOOM_STEP, steps));
    redraw();
}

void MapView::pan_by(double dx, double dy) {
    view_ = pan(view_, dx, dy);
    redraw();
}

const MapItem* MapView::item_at(double px, double py) const {
    if (!has_size()) return nullptr;
    return hit_test(scene_->items, view_, canvas_width(), canvas_height(), px, py, POINT_TOLERANCE);
}

void MapView::set_tiles(TileImages* layer) {
    tiles_ = layer;
    redraw();
}

bool MapView::basemap() const { return !tiles_.isNull() && scene_->projection.has_value(); }

void MapView::update_legend() {
    const bool tiled = basemap();
    if (tiled == tile_legend_) return;
    tile_legend_ = tiled;
    legend_->show_text(tiled ? TILE_LEGEND_TEXT : LEGEND_TEXT);
    fit_labels();
}

QLabel* MapView::legend_label() const { return legend_; }

QLabel* MapView::hint_label() const { return hint_; }

bool MapView::legend_folded() const { return legend_->folded(); }

bool MapView::hint_folded() const { return hint_ != nullptr && hint_->folded(); }

QString MapView::notes_text() const {
    QStringList notes;
    for (const std::string& note : last_plan_.notes) notes << qtext(note);
    return notes.join(QLatin1Char('\n'));
}

void MapView::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The canvas takes its size for the folded or unfolded texts at once.
    if (fit_labels_once()) layout()->activate();
}

bool MapView::fit_labels_once() { return contentsRect().size() != labels_fitted_for_ && fit_labels(); }

bool MapView::fit_labels() {
    if (fitting_labels_) return false;
    fitting_labels_ = true;
    const QRect room = contentsRect();
    labels_fitted_for_ = room.size();
    const int spacing = layout()->spacing();
    const int width = room.width();
    // What the canvas keeps with the legend and the hint wrapped or folded.
    const auto canvas_left = [&](bool fold_legend, bool fold_hint) {
        int taken = spacing + (fold_legend ? legend_->line_height() : legend_->wrapped_height(width));
        if (hint_ != nullptr) taken += spacing + (fold_hint ? hint_->line_height() : hint_->wrapped_height(width));
        return room.height() - taken;
    };
    const int wanted = options_.height;
    bool fold_hint = false;
    bool fold_legend = false;
    if (canvas_left(false, false) < wanted) {
        fold_hint = hint_ != nullptr;
        if (canvas_left(false, fold_hint) < wanted) fold_legend = true;
    }
    const bool changed = legend_->folded() != fold_legend || (hint_ != nullptr && hint_->folded() != fold_hint);
    legend_->set_folded(fold_legend);
    if (hint_ != nullptr) hint_->set_folded(fold_hint);
    // The layout measures the texts again at once.
    if (changed) layout()->invalidate();
    fitting_labels_ = false;
    return changed;
}

void MapView::redraw() {
    tip_.reset();
    hover_.reset();
    update_legend();
    if (has_size()) {
        const int w = canvas_->width();
        const int h = canvas_->height();
        PlanOptions plan;
        plan.selected.assign(selected_.begin(), selected_.end());
        if (focus_key_ && !selected_.contains(*focus_key_)) plan.selected.push_back(*focus_key_);
        plan.basemap = basemap();
        plan.stack_names = options_.stack_names;
        const auto same_plan = [&](const PlanInputs& before) {
            return before.scene == scene_ && before.view == view_ && before.width == w && before.height == h &&
                   before.options.selected == plan.selected && before.options.max_labels == plan.max_labels &&
                   before.options.route_budget == plan.route_budget && before.options.basemap == plan.basemap &&
                   before.options.stack_names == plan.stack_names;
        };
        if (!planned_ || !same_plan(*planned_)) {
            // The plan the layer shows is kept until the layer is painted
            // again.
            if (planned_ && layer_key_ && layer_key_->plan == plan_count_) {
                layer_plan_ = std::move(last_plan_);
                layer_notes_ = std::move(notes_);
                layer_view_ = planned_->view;
                layer_plan_count_ = plan_count_;
            }
            last_plan_ = plan_draw(*scene_, view_, w, h, plan);
            notes_ = note_lines(last_plan_, w, h, &notes_cut_);
            planned_ = PlanInputs{scene_, view_, w, h, std::move(plan)};
            ++plan_count_;
        }
        if (planned_->options.basemap) {
            const View view = view_;
            tiles_->show(view, w, h, projection_, [view, w, h](double px, double py) {
                return to_world(view, w, h, px, py);
            });
        }
        if (drag_ && drag_->moved && drag_->mode == DragMode::move) {
            const auto [north, east] = drag_offset(view_, {drag_->press.x(), drag_->press.y()},
                                                   {drag_->last.x(), drag_->last.y()});
            show_tip(qtext(format_offset(north, east)) + QLatin1Char('\n') + qtext(MOVE_HINT), drag_->last);
        }
    }
    canvas_->update();
}

void MapView::tiles_ready() { canvas_->update(); }

std::optional<QPointF> MapView::tile_image_origin() const {
    if (!basemap() || !has_size()) return std::nullopt;
    const QImage* image = tiles_->image();
    const std::optional<ImageView> made = tiles_->image_view();
    if (image == nullptr || image->isNull() || !made) return std::nullopt;
    const int w = canvas_->width();
    const int h = canvas_->height();
    if (made->width != w || made->height != h || made->view.scale != view_.scale) return std::nullopt;
    // The mission point under the image's own top-left corner, in this view.
    const Point corner = to_world(made->view, w, h, 0.0, 0.0);
    const Point at = to_screen(view_, w, h, corner.first, corner.second);
    return QPointF(at.first, at.second);
}

bool MapView::move_preview_shown() const { return drag_ && drag_->moved && drag_->mode == DragMode::move; }

std::optional<DragMode> MapView::drag_mode() const {
    if (!drag_) return std::nullopt;
    return drag_->mode;
}

// ---------------------------------------------------------------------------
// Painting

void MapView::paint(QPainter& painter) const {
    const QRectF whole(0, 0, canvas_width(), canvas_height());
    if (!paint_kept_layer(painter)) paint_layer(painter);
    if (has_size()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        if (basemap()) paint_attribution(painter);
        if (move_preview_shown()) paint_move_preview(painter);
        paint_tip(painter);
        painter.restore();
    }
    // The focus highlight: one pixel along the edge.
    QPen edge(theme::colour(canvas_->hasFocus() ? theme::ACCENT : theme::BORDER));
    edge.setWidth(1);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(whole.adjusted(0, 0, -1, -1));
}

void MapView::paint_layer(QPainter& painter) const {
    const QRectF whole(0, 0, canvas_width(), canvas_height());
    painter.fillRect(whole, theme::colour(CANVAS_COLOUR));
    if (!has_size()) return;
    if (basemap()) paint_tiles(painter);
    draw_sketch(painter, last_plan_, notes_, [&painter](const Prim& prim) { map_draw::_draw(painter, prim); });
}

void MapView::paint_layer_rows(QPainter& painter, int top, int bottom, const QImage* tiles, QPointF tiles_at) const {
    // Read from the painter: the canvas widget belongs to the main thread.
    painter.fillRect(QRectF(0, top, painter.device()->width(), bottom - top), theme::colour(CANVAS_COLOUR));
    if (tiles != nullptr) painter.drawImage(tiles_at, *tiles);
    draw_sketch(painter, last_plan_, notes_,
                [&painter, top, bottom](const Prim& prim) { map_draw::draw_rows(painter, prim, top, bottom); });
}

bool MapView::paint_layer_in_bands(int painters, int bands, std::optional<QPointF> tiles_at) const {
    const QImage* tiles = tiles_at ? tiles_->image() : nullptr;
    if (band_images_.size() != static_cast<std::size_t>(painters)) band_images_.resize(static_cast<std::size_t>(painters));
    for (QImage& image : band_images_) {
        if (image.size() != layer_.size() || image.format() != layer_.format()) image = QImage(layer_.size(), layer_.format());
        if (image.isNull()) return false;
    }
    if (!band_painters_) {
        band_painters_ = std::make_unique<QThreadPool>();
        band_painters_->setObjectName(QStringLiteral("map-bands"));
        // The threads stay: each keeps its fonts and measured labels.
        band_painters_->setExpiryTimeout(-1);
    }
    band_painters_->setMaxThreadCount(painters - 1);
    uchar* out = layer_.bits();
    const qsizetype stride = layer_.bytesPerLine();
    const int rows = layer_.height();
    // More bands than painters: a painter that is done takes the next band,
    // so a band crowded with lines and names does not hold the others up.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto paint = [&](int painter_index) {
        QImage& image = band_images_[static_cast<std::size_t>(painter_index)];
        for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            try {
                const int top = rows * band / bands;
                const int bottom = rows * (band + 1) / bands;
                {
                    QPainter painter(&image);
                    paint_layer_rows(painter, top, bottom, tiles, tiles_at.value_or(QPointF()));
                }
                for (int y = top; y < bottom; ++y) {
                    std::memcpy(out + stride * y, image.constScanLine(y), static_cast<std::size_t>(stride));
                }
            } catch (...) {
                failed.store(true);
            }
        }
    };
    // Waited for by a count, not by the pool's own wait, which ends its
    // threads.
    QSemaphore done;
    for (int index = 1; index < painters; ++index) {
        band_painters_->start([&paint, &done, index] {
            paint(index);
            done.release();
        });
    }
    paint(0);
    done.acquire(painters - 1);
    return !failed.load();
}

namespace {
std::optional<bool> band_choice;
}  // namespace

void detail::set_band_choice(std::optional<bool> bands) { band_choice = bands; }

bool MapView::PaintPace::bands_next(double weight) {
    ++paints;
    if (band_choice) return *band_choice;
    // The main thread alone first, and as long as it paints such a layer
    // within half a frame: bands cost the other cores more than they
    // save, and lose outright when those are busy.
    if (one < 0 || one * weight < ALONE_WITHIN_NS) return false;
    // Both ways timed before they are compared, and the losing one again
    // now and then: what wins changes with the machine's load.
    if (banded < 0) return true;
    const bool bands_win = banded < one;
    return paints % RETRY_EVERY == 0 ? !bands_win : bands_win;
}

void MapView::PaintPace::took(bool in_bands, double ns_per_item) {
    double& kept = in_bands ? banded : one;
    // A quicker paint counts at once (the first paints measure every label
    // and are slow for that alone); a slower one for a quarter, so one
    // paint held up does not turn the choice.
    kept = kept < 0 || ns_per_item < kept ? ns_per_item : 0.75 * kept + 0.25 * ns_per_item;
}

bool MapView::paint_kept_layer(QPainter& painter) const {
    // Only a painter that draws device pixels one to one (the canvas's own,
    // or an image's) copies the layer without a change of any pixel.
    QPaintDevice* device = painter.device();
    if (device == nullptr || !has_size() || !painter.transform().isIdentity() || painter.hasClipping() ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    // The layer takes the device's pixel format, so that text and edges are
    // smoothed as they would be there; a window's is opaque 32-bit.
    QImage::Format format = QImage::Format_RGB32;
    if (device->devType() == QInternal::Image) format = static_cast<const QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return false;
    LayerKey key;
    key.format = format;
    key.plan = plan_count_;
    key.size = QSize(canvas_->width(), canvas_->height());
    key.ratio = device->devicePixelRatioF();
    if (basemap()) {
        key.tiles_at = tile_image_origin();
        if (key.tiles_at) key.tiles = tiles_->image()->cacheKey();
    }
    if (layer_key_ && *layer_key_ != key && repaint_changed_rows(key)) {
        layer_key_ = key;
        ++row_repaints_;
    }
    if (!layer_key_ || *layer_key_ != key) {
        const QSize pixels(static_cast<int>(std::ceil(key.size.width() * key.ratio)),
                           static_cast<int>(std::ceil(key.size.height() * key.ratio)));
        if (layer_.size() != pixels || layer_.format() != format) layer_ = QImage(pixels, format);
        layer_key_.reset();
        if (layer_.isNull()) return false;
        layer_.setDevicePixelRatio(key.ratio);
        // Bands only where a canvas pixel is an image pixel and each band
        // has a few rows, and only while they win (see `PaintPace`).
        const int painters = key.ratio == 1.0 ? std::clamp(QThread::idealThreadCount(), 1, MAX_PAINTERS) : 1;
        const int bands = std::min(painters * BANDS_PER_PAINTER, layer_.height() / MIN_BAND_ROWS);
        const bool can_band = painters >= 2 && bands >= 2;
        const double weight = static_cast<double>(last_plan_.prims.size() + notes_.size()) + 1.0;
        const bool banded = can_band && pace_.bands_next(weight);
        QElapsedTimer clock;
        clock.start();
        if (!banded || !paint_layer_in_bands(std::min(painters, bands), bands, key.tiles_at)) {
            QPainter into(&layer_);
            paint_layer(into);
            if (can_band) pace_.took(false, static_cast<double>(clock.nsecsElapsed()) / weight);
        } else {
            pace_.took(true, static_cast<double>(clock.nsecsElapsed()) / weight);
        }
        layer_key_ = key;
    }
    painter.drawImage(QPointF(0, 0), layer_);
    return true;
}

namespace {

// The primitives `draw_sketch` draws, in its order; the note backings it
// makes are kept in `backings`.
std::vector<const Prim*> drawn_sequence(const DrawPlan& plan, const std::vector<Prim>& notes,
                                        std::vector<Prim>& backings) {
    std::vector<const Prim*> drawn;
    drawn.reserve(plan.prims.size() + 2 * notes.size());
    for (const Prim& prim : plan.prims) {
        if (prim.tag != "note") drawn.push_back(&prim);
    }
    backings.reserve(notes.size());
    for (const Prim& prim : notes) {
        const QRectF box = map_draw::text_bounds(prim);
        if (!box.isEmpty()) backings.push_back(rect_prim(note_backing(box), "white", ""));
    }
    for (const Prim& prim : backings) drawn.push_back(&prim);
    for (const Prim& prim : notes) drawn.push_back(&prim);
    return drawn;
}

// The primitives of two drawing sequences outside a common subsequence of
// them (matched greedily, each mismatch looked for a few places ahead),
// added to `out`; false past `limit` of them.
bool unmatched(const std::vector<const Prim*>& before, const std::vector<const Prim*>& after, std::size_t limit,
               std::vector<const Prim*>& out) {
    constexpr std::size_t AHEAD = 64;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() || j < after.size()) {
        if (out.size() > limit) return false;
        if (i == before.size()) {
            out.push_back(after[j++]);
            continue;
        }
        if (j == after.size()) {
            out.push_back(before[i++]);
            continue;
        }
        if (*before[i] == *after[j]) {
            ++i;
            ++j;
            continue;
        }
        // The nearer of: after[j] a little further in `before` (what lies
        // between was taken away), before[i] a little further in `after`
        // (what lies between was added).
        std::size_t skip_before = 0;
        for (std::size_t k = 1; k <= AHEAD && i + k < before.size(); ++k) {
            if (*before[i + k] == *after[j]) {
                skip_before = k;
                break;
            }
        }
        std::size_t skip_after = 0;
        for (std::size_t k = 1; k <= AHEAD && j + k < after.size(); ++k) {
            if (*after[j + k] == *before[i]) {
                skip_after = k;
                break;
            }
        }
        if (skip_before != 0 && (skip_after == 0 || skip_before <= skip_after)) {
            for (std::size_t k = 0; k < skip_before; ++k) out.push_back(before[i++]);
        } else if (skip_after != 0) {
            for (std::size_t k = 0; k < skip_after; ++k) out.push_back(after[j++]);
        } else {
            out.push_back(before[i++]);
            out.push_back(after[j++]);
        }
    }
    return out.size() <= limit;
}

}  // namespace

bool MapView::repaint_changed_rows(const LayerKey& key) const {
    // Only a layer of the same canvas, pixels, map image and view as the
    // current plan's, painted from the plan that is kept.
    LayerKey same = key;
    same.plan = layer_key_->plan;
    if (same != *layer_key_ || layer_plan_count_ != layer_key_->plan || key.ratio != 1.0 || !planned_ ||
        planned_->view != layer_view_ || layer_.isNull())
        return false;
    const int rows = layer_.height();
    constexpr std::size_t MOST_CHANGES = 512;
    std::vector<Prim> backings_before;
    std::vector<Prim> backings_after;
    std::vector<const Prim*> changed;
    if (!unmatched(drawn_sequence(layer_plan_, layer_notes_, backings_before),
                   drawn_sequence(last_plan_, notes_, backings_after), MOST_CHANGES, changed))
        return false;
    // Each changed primitive's rows, joined where they lie close.
    std::vector<std::pair<int, int>> spans;
    for (const Prim* prim : changed) {
        const std::optional<std::pair<double, double>> reach = map_draw::row_reach(*prim);
        if (!reach) continue;
        const double top = std::max(std::floor(reach->first) - 1, 0.0);
        const double bottom = std::min(std::ceil(reach->second) + 2, static_cast<double>(rows));
        if (bottom <= top) continue;
        spans.emplace_back(static_cast<int>(top), static_cast<int>(bottom));
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> joined;
    for (const auto& span : spans) {
        if (!joined.empty() && span.first <= joined.back().second + MIN_BAND_ROWS)
            joined.back().second = std::max(joined.back().second, span.second);
        else
            joined.push_back(span);
    }
    int covered = 0;
    for (const auto& span : joined) covered += span.second - span.first;
    // Repainted whole when most rows changed.
    if (covered * 2 > rows) return false;
    if (rows_image_.size() != layer_.size() || rows_image_.format() != layer_.format())
        rows_image_ = QImage(layer_.size(), layer_.format());
    if (rows_image_.isNull()) return false;
    const QImage* tiles = key.tiles_at ? tiles_->image() : nullptr;
    uchar* out = layer_.bits();
    const qsizetype stride = layer_.bytesPerLine();
    // Each run of rows as a band of the banded paint: the same pixels as
    // painting the whole layer.
    for (const auto& [top, bottom] : joined) {
        {
            QPainter painter(&rows_image_);
            // Only the rows are kept: the painter skips the others.
            painter.setClipRect(QRect(0, top, rows_image_.width(), bottom - top));
            paint_layer_rows(painter, top, bottom, tiles, key.tiles_at.value_or(QPointF()));
        }
        for (int y = top; y < bottom; ++y)
            std::memcpy(out + stride * y, rows_image_.constScanLine(y), static_cast<std::size_t>(stride));
    }
    return true;
}

void MapView::paint_tiles(QPainter& painter) const {
    const std::optional<QPointF> origin = tile_image_origin();
    if (!origin) return;
    painter.drawImage(*origin, *tiles_->image());
}

void MapView::paint_attribution(QPainter& painter) const {
    const QString text = tiles_->attribution();
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    Prim prim = text_prim(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())), 0.0,
                          canvas_height() - 4, ATTRIBUTION_COLOUR, ATTRIBUTION_SIZE, Anchor::sw);
    // Anchored at its bottom-right corner, 6 pixels from the right edge.
    prim.coords[0] = canvas_width() - 6 - map_draw::text_bounds(prim).width();
    const QRectF box = map_draw::text_bounds(prim);
    map_draw::_draw(painter, rect_prim(box.adjusted(-4, -1, 3, 1), "white", ""));
    map_draw::_draw(painter, prim);
}

void MapView::paint_move_preview(QPainter& painter) const {
    const double w = canvas_width();
    const double h = canvas_height();
    const auto [north, east] = drag_offset(view_, {drag_->press.x(), drag_->press.y()},
                                           {drag_->last.x(), drag_->last.y()});
    const double dx = static_cast<double>(east) * view_.scale;
    const double dy = -static_cast<double>(north) * view_.scale;
    std::int64_t drawn = 0;
    for (const MapItem& item : scene_->items) {
        if (drawn >= MAX_LABELS) break;
        if (!is_marker_to_move(item) || !selected_.contains(item.key)) continue;
        const auto [px, py] = to_screen(view_, w, h, item.x, item.y);
        if (px < -CLIP_MARGIN_PX || px > w + CLIP_MARGIN_PX || py < -CLIP_MARGIN_PX || py > h + CLIP_MARGIN_PX) {
            continue;
        }
        Prim line;
        line.coords = {px, py, px + dx, py + dy};
        line.fill = std::string(MOVE_COLOUR);
        line.dash = {4, 3};
        map_draw::_draw(painter, line);
        Prim ring;
        ring.op = PrimOp::oval;
        ring.coords = {px + dx - PREVIEW_RADIUS, py + dy - PREVIEW_RADIUS, px + dx + PREVIEW_RADIUS,
                       py + dy + PREVIEW_RADIUS};
        ring.outline = std::string(MOVE_COLOUR);
        ring.width = 2;
        map_draw::_draw(painter, ring);
        ++drawn;
    }
}

void MapView::paint_tip(QPainter& painter) const {
    if (!tip_ || tip_->text.isEmpty()) return;
    const QFontMetricsF metrics(theme::font(TIP_SIZE));
    const QStringList lines = tip_->text.split(QLatin1Char('\n'));
    const double line_height = metrics.ascent() + metrics.descent();
    double text_width = 0;
    for (const QString& line : lines) text_width = std::max(text_width, metrics.horizontalAdvance(line));
    const double text_height = line_height * static_cast<double>(lines.size());
    double left = tip_->pointer.x() + TIP_OFFSET;
    double top = tip_->pointer.y() + TIP_OFFSET;
    if (left + text_width + 8 > canvas_width()) left = tip_->pointer.x() - TIP_OFFSET - text_width;
    if (top + text_height + 6 > canvas_height()) top = tip_->pointer.y() - TIP_OFFSET - text_height;
    const QRectF box(left, top, text_width, text_height);
    map_draw::_draw(painter, rect_prim(box.adjusted(-4, -3, 4, 3), TIP_FILL, TIP_OUTLINE));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray utf8 = lines[i].toUtf8();
        map_draw::_draw(painter, text_prim(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())), left,
                                           top + line_height * static_cast<double>(i), TIP_TEXT_COLOUR, TIP_SIZE,
                                           Anchor::nw));
    }
}

void MapView::show_tip(const QString& text, QPointF pointer) {
    tip_ = PointerText{text, pointer};
    canvas_->update();
}

// ---------------------------------------------------------------------------
// Events

void MapView::resized() {
    // The texts under the canvas fold or unfold first; the canvas then takes
    // another size, and a pending fit waits for that one.
    const bool refolded = fit_labels_once();
    laid_out_ = true;
    if (!refolded) apply_pending_fit();
    redraw();
}

void MapView::pressed(QPointF at, bool control) {
    canvas_->setFocus(Qt::MouseFocusReason);
    if (tip_) {
        tip_.reset();
        canvas_->update();
    }
    hover_.reset();
    drag_ = Drag{at, at, false, DragMode::pan, false};
    if (!options_.on_move || control) return;
    // The item stays alive through the host's call even when it replaces
    // the scene; one the host changes in place for the new selection holds
    // other items, so only its key is read after the call.
    const std::shared_ptr<const Scene> keep = scene_;
    const MapItem* item = item_at(at.x(), at.y());
    if (item == nullptr || !is_marker_to_move(*item)) return;
    const Key key = item->key;
    if (!selected_.contains(key) && options_.on_select) {
        options_.on_select(item, false);
        if (drag_) drag_->press_selected = true;
    }
    if (drag_ && selected_.contains(key)) drag_->mode = DragMode::move;
}

void MapView::dragged(QPointF at) {
    if (!drag_) return;
    if (!drag_->moved) {
        if (std::hypot(at.x() - drag_->press.x(), at.y() - drag_->press.y()) < DRAG_THRESHOLD) return;
        drag_->moved = true;
        if (drag_->mode == DragMode::move && options_.can_move) {
            const std::string reason = options_.can_move();
            if (!drag_) return;
            if (!reason.empty()) {
                drag_->mode = DragMode::blocked;
                show_tip(qtext(reason), at);
            }
        }
    }
    switch (drag_->mode) {
        case DragMode::pan: {
            const QPointF travel = at - drag_->last;
            drag_->last = at;
            pan_by(travel.x(), travel.y());
            break;
        }
        case DragMode::move: {
            drag_->last = at;
            const auto [north, east] = drag_offset(view_, {drag_->press.x(), drag_->press.y()}, {at.x(), at.y()});
            show_tip(qtext(format_offset(north, east)) + QLatin1Char('\n') + qtext(MOVE_HINT), at);
            break;
        }
        case DragMode::blocked: break;
    }
}

void MapView::released(QPointF at, bool control) {
    if (!drag_) return;
    const Drag drag = *drag_;
    drag_.reset();
    if (drag.moved) {
        tip_.reset();
        canvas_->update();
        if (drag.mode == DragMode::move && options_.on_move) {
            const auto [north, east] = drag_offset(view_, {drag.press.x(), drag.press.y()}, {at.x(), at.y()});
            options_.on_move(north, east);
        }
        return;
    }
    if (drag.press_selected) return;
    // A click.
    const std::shared_ptr<const Scene> keep = scene_;
    const MapItem* item = item_at(at.x(), at.y());
    std::optional<Key> focus;
    if (item != nullptr && is_zone_kind(item->kind)) focus = item->key;
    if (focus != focus_key_) {
        focus_key_ = std::move(focus);
        redraw();
    }
    if (options_.on_select) options_.on_select(item, control);
    if (item == nullptr && options_.on_point && has_size()) {
        const Point point = to_world(view_, canvas_width(), canvas_height(), at.x(), at.y());
        options_.on_point(point.first, point.second);
    }
}

bool MapView::cancel_drag() {
    if (!drag_) return false;
    drag_.reset();
    tip_.reset();
    canvas_->update();
    return true;
}

void MapView::right_clicked(QPointF at, QPoint global) {
    cancel_drag();
    canvas_->setFocus(Qt::MouseFocusReason);
    if (!has_size()) return;
    const std::shared_ptr<const Scene> keep = scene_;
    const MapItem* item = item_at(at.x(), at.y());
    if (item != nullptr && is_marker_to_move(*item) && !selected_.contains(item->key) && options_.on_select) {
        options_.on_select(item, false);
        // The host may have changed the scene in place for the new
        // selection: the item under the pointer is looked up again.
        item = item_at(at.x(), at.y());
    }
    if (options_.on_context) {
        options_.on_context(item, global, to_world(view_, canvas_width(), canvas_height(), at.x(), at.y()));
    }
}

void MapView::hovered(QPointF at) {
    if (drag_) return;
    const MapItem* item = item_at(at.x(), at.y());
    std::optional<std::pair<ItemKind, Key>> identity;
    if (item != nullptr) identity.emplace(item->kind, item->key);
    if (identity == hover_) return;
    hover_ = std::move(identity);
    tip_.reset();
    if (item != nullptr) show_tip(qtext(describe_item(*item)), at);
    canvas_->update();
}

void MapView::left_canvas() {
    hover_.reset();
    if (drag_ || !tip_) return;
    tip_.reset();
    canvas_->update();
}

// The keypad's plus, minus and 0 arrive as the same keys.
bool MapView::key(int key) {
    switch (key) {
        case Qt::Key_Escape: return cancel_drag();
        case Qt::Key_Left: pan_by(PAN_STEP, 0); return true;
        case Qt::Key_Right: pan_by(-PAN_STEP, 0); return true;
        case Qt::Key_Up: pan_by(0, PAN_STEP); return true;
        case Qt::Key_Down: pan_by(0, -PAN_STEP); return true;
        case Qt::Key_Plus:
        case Qt::Key_Equal: zoom_by(1); return true;
        case Qt::Key_Minus: zoom_by(-1); return true;
        case Qt::Key_0:
        case Qt::Key_Home: fit_view(); return true;
        default: return false;
    }
}

void MapView::wheel(double delta, QPointF at) { zoom_by(delta / 120.0, at); }

}  // namespace quorvane::map_view
