// The map sketch widget: a frame holding a canvas that paints a `Scene` as
// planned by `plan_draw` (quorvane/core/map/map_view_plan.hpp), optionally
// over the warped map image of a tile layer, with a legend and a usage hint
// under it.
//
// The widget reports clicks to its host and never decides what a selection
// means: the host owns the selection and passes it back through
// `set_selection`. With the host's consent (`on_move`, `can_move`) it lets
// the user drag the selected groups, showing a move preview; it pans, zooms
// and fits the view, offers a right-click hook and shows hover texts.
//
// Layers of the canvas, bottom to top: the map image (tiles), the draw plan
// (its notes on a white backing), the tile attribution, the move preview and
// the pointer text (hover texts, the move offset, a refusal of `can_move`).
//
// Everything runs on the main thread, but for the painting of the kept
// layer below. The widget keeps no timer: it paints only when something
// changed. The layers up to the plan's notes are painted once per plan, map
// image and canvas size into a kept image that later repaints (a pointer
// text, a move preview, the focus) copy pixel for pixel. That image is
// painted by the main thread alone or, where that takes more than half a
// frame and while bands have lately been the quicker way (not on a machine
// whose cores are busy), in horizontal bands by a few threads of the
// widget's own, each band into a private image of the whole canvas's size
// so that every pixel is the one painting the canvas at once gives; the
// main thread paints one band and waits for the others.
#pragma once

#include <QFrame>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/map/map_view_plan.hpp"

class QLabel;
class QPainter;
class QThreadPool;
class QResizeEvent;

namespace quorvane::map_view {

// ---------------------------------------------------------------------------
// Constants

// Zoom factor of one wheel notch or key press.
inline constexpr double ZOOM_STEP = 1.25;
// Pixels moved by one arrow key.
inline constexpr double PAN_STEP = 40.0;
// Pointer travel in pixels before a press becomes a drag.
inline constexpr double DRAG_THRESHOLD = 4.0;
// The move preview.
inline constexpr std::string_view MOVE_COLOUR = "#1f6fd1";
// The canvas ground.
inline constexpr std::string_view CANVAS_COLOUR = "#f9fcff";
// The legend's text.
inline constexpr std::string_view LEGEND_COLOUR = "#506579";

// Legend without map tiles.
inline constexpr std::string_view LEGEND_TEXT =
    "座標概略図（北（+X）↑・東（+Y）→）です。地形・画像・障害物は表示しません。町・飛行場は DCS "
    "の地形データから（飛行場の位置はビーコンの平均の目安）、海岸線・国境は Natural "
    "Earth（1:1000万、海岸線は青の実線、国境は紫の破線）から描く目安です。";
// Legend over map tiles.
inline constexpr std::string_view TILE_LEGEND_TEXT =
    "OpenStreetMap の地図を、DCS "
    "の地形データの緯度経度に合わせて描いた目安です（北（+X）↑・東（+Y）→）。地図の表示中は、町・海岸線・国境・方眼を"
    "省いています。";
// The usage hint.
inline constexpr std::string_view HINT_TEXT =
    "グループをドラッグで移動（Esc で取り消し）、右クリックで操作メニュー、Ctrl+クリックで選択に追加・解除。空いた所の"
    "ドラッグまたは矢印キーで表示位置、ホイールまたは +/- で拡大縮小、0 で全体表示。";
// The second line of the pointer text during a move drag.
inline constexpr std::string_view MOVE_HINT = "離すと移動 · Esc で取り消し";

// ---------------------------------------------------------------------------
// The tile layer as the widget sees it

// What an image was rendered for: the view and the canvas size.
struct ImageView {
    View view;
    int width = 0;
    int height = 0;

    bool operator==(const ImageView&) const = default;
};

// A canvas point (x right, y down) to a mission point (x north, y east).
using ToWorld = std::function<Point(double px, double py)>;

// What the widget uses of a map tile layer (the program's is `TileLayer`
// of tile_layer.hpp): its latest image with what it was rendered for, its
// attribution, and `show`, which the widget calls after every redraw with a
// basemap. The layer calls the widget's `tiles_ready` when a new image is
// ready.
class TileImages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TileImages() override = default;

    // The latest image, or nullptr.
    virtual const QImage* image() const = 0;
    virtual std::optional<ImageView> image_view() const = 0;
    virtual QString attribution() const = 0;
    // Asks for the tiles of a view of a canvas; cheap when nothing changed.
    // The projection is compared by identity: the widget hands the same
    // object while its scene's projection keeps its value.
    virtual void show(const View& view, int width, int height, std::shared_ptr<const geo::Projection> projection,
                      ToWorld to_world) = 0;
};

// The plan's notes as the canvas shows them: each note wrapped (between
// words, or between any two characters where there is no word break) to
// the canvas width less its left margin on both sides, a line every
// NOTE_LINE_PX pixels, the next note under the last line of the one before,
// so no note runs past the right edge of a narrow canvas. The texts of the
// lines of a note make up the note's text in order.
//
// On a canvas of the given height the notes cover at most its upper
// NOTES_SHARE: only whole lines that end within it are kept, and when any
// line is left out the last kept one ends in "…" and `cut` (when given) is
// set. The sketch stays visible under them; the host shows the whole notes
// on demand (`MapView` as the hover text of the notes).
inline constexpr double NOTES_SHARE = 0.5;
std::vector<Prim> note_lines(const DrawPlan& plan, double canvas_width,
                             double canvas_height = std::numeric_limits<double>::infinity(), bool* cut = nullptr);

// ---------------------------------------------------------------------------
// The widget

namespace detail {
class MapCanvas;
class MapLabel;
// For tests: every widget paints its layer in bands wherever it can (true),
// by the main thread alone (false), or as its timings choose (nothing, the
// default).
void set_band_choice(std::optional<bool> bands);
}  // namespace detail

// How a drag that began with a left press goes on.
enum class DragMode { pan, move, blocked };
// "pan", "move" or "blocked".
std::string_view to_text(DragMode mode);

// The callbacks of a host (each may be left empty) and the widget's shape.
struct MapViewOptions {
    // A click selected an item (nullptr: empty space); `additive` is true
    // when Control was held. A press on an unselected group or static calls
    // it at once (additive false) when the host gave `on_move`; the host must
    // call `set_selection` within that call for the press to start a move.
    // The item lives at least until the call returns.
    std::function<void(const MapItem* item, bool additive)> on_select;
    // A finished move drag: its offset in whole metres.
    std::function<void(std::int64_t north, std::int64_t east)> on_move;
    // Empty when the selection may be dragged, else the reason shown at the
    // pointer instead of moving.
    std::function<std::string()> can_move;
    // A right click: the item (or nullptr), the screen position for a pop-up
    // menu and the mission point under the pointer.
    std::function<void(const MapItem* item, QPoint global, Point mission)> on_context;
    // The mission point of a click (no drag) on empty space, after
    // `on_select`.
    std::function<void(double x, double y)> on_point;
    // Show the usage hint under the legend.
    bool hint = true;
    // Stack the names of markers that would cover other names
    // (PlanOptions::stack_names).
    bool stack_names = false;
    // The canvas's requested height and, when given, width, in pixels.
    int height = 210;
    std::optional<int> width;
};

// The pointer text (its lines separated by line feeds) and the pointer it
// is placed beside.
struct PointerText {
    QString text;
    QPointF pointer;
};

class MapView : public QFrame {
    Q_OBJECT
public:
    explicit MapView(QWidget* parent = nullptr, MapViewOptions options = {});
    ~MapView() override;

    // Shows the scene, clears the zone focus, asks for a fit when `refit`
    // is true, applies a pending fit and redraws.
    void set_scene(Scene scene, bool refit = false);
    void set_scene(std::shared_ptr<const Scene> scene, bool refit = false);
    // The keys the host selected; redraws only when the set changed.
    void set_selection(std::set<Key> keys);
    // Fits the scene's bounds (40-pixel margin) and redraws.
    void fit_view();
    // Zooms by ZOOM_STEP to the power of `steps` around a canvas point (the
    // canvas centre by default) and redraws; nothing before the canvas has
    // a size.
    void zoom_by(double steps, std::optional<QPointF> pointer = std::nullopt);
    // Moves the content dx pixels right and dy pixels down, and redraws.
    void pan_by(double dx, double dy);
    // The item at a canvas point (6-pixel tolerance), or nullptr before the
    // canvas has a size.
    const MapItem* item_at(double px, double py) const;
    // Sets the tile layer (nullptr: the sketch alone) and redraws.
    void set_tiles(TileImages* layer);
    TileImages* tiles() const { return tiles_.data(); }
    // True when a tile layer is set and the scene has a projection.
    bool basemap() const;
    // Computes the draw plan again (kept when the scene, view, canvas size,
    // selection and options it is made of are those of the last one) and
    // repaints.
    void redraw();
    // Places the tile layer's latest image; the layer calls it whenever a
    // new image is ready.
    void tiles_ready();

    const Scene& scene() const { return *scene_; }
    const View& view() const { return view_; }
    // Replaces the view; call `redraw` afterwards.
    void set_view(const View& view) { view_ = view; }
    const std::set<Key>& selected() const { return selected_; }
    // The key of the zone clicked last.
    const std::optional<Key>& focus_key() const { return focus_key_; }
    const DrawPlan& last_plan() const { return last_plan_; }
    // The plan's notes as drawn (`note_lines` of the last plan).
    const std::vector<Prim>& shown_notes() const { return notes_; }
    QWidget* canvas() const;
    QLabel* legend_label() const;
    QLabel* hint_label() const;
    // Whether the legend and the hint show one line each (their whole text
    // as their hover text): they do when their wrapped lines would leave the
    // canvas less than its requested height.
    bool legend_folded() const;
    bool hint_folded() const;
    // Whether notes were left out of the canvas (their whole text is the
    // hover text over the notes), and that whole text.
    bool notes_cut() const { return notes_cut_; }
    QString notes_text() const;

    // What is shown now, for tests and hosts that look: the pointer text,
    // whether the move preview is drawn, the drag in progress, and whether
    // the map image is placed (with its top-left corner on the canvas).
    const std::optional<PointerText>& pointer_text() const { return tip_; }
    bool move_preview_shown() const;
    std::optional<DragMode> drag_mode() const;
    std::optional<QPointF> tile_image_origin() const;

    // Paints the canvas as it is now into `painter` (the canvas's paint
    // event does the same); the canvas must have a size.
    void paint(QPainter& painter) const;
    // How many times the kept layer was brought to a new plan by repainting
    // only the rows that changed (for the tests).
    std::uint64_t row_repaints() const { return row_repaints_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class detail::MapCanvas;

    struct Drag {
        QPointF press;
        QPointF last;
        bool moved = false;
        DragMode mode = DragMode::pan;
        bool press_selected = false;
    };

    bool has_size() const;
    double canvas_width() const;
    double canvas_height() const;
    void apply_pending_fit();
    void update_legend();
    // Folds the hint, then the legend, to one line each while their wrapped
    // lines would leave the canvas short of its requested height; answers
    // whether either changed.
    bool fit_labels();
    // The view's resize and its canvas's, which come in either order for
    // one resize, fit the texts once: only when the view's size is not the
    // one they were last fitted to.
    bool fit_labels_once();

    // Canvas events.
    void resized();
    void pressed(QPointF at, bool control);
    void dragged(QPointF at);
    void released(QPointF at, bool control);
    bool cancel_drag();
    void right_clicked(QPointF at, QPoint global);
    void hovered(QPointF at);
    void left_canvas();
    bool key(int key);
    void wheel(double delta, QPointF at);

    void show_tip(const QString& text, QPointF pointer);
    // What lies under the pointer's layers (the ground, the map image, the
    // plan with its notes): painted once into `layer_` for each plan, map
    // image and canvas size, and copied onto the canvas by every repaint
    // until one of them changes.
    void paint_layer(QPainter& painter) const;
    bool paint_kept_layer(QPainter& painter) const;
    // The kept layer painted in `bands` horizontal bands by `painters`
    // threads at once (the calling one among them), each band into the
    // painter's private image of the canvas's size, whose rows of the band
    // are then copied into the layer: the same pixels as painting it whole;
    // the map image, when one is placed, at `tiles_at`. False when a band
    // could not be painted.
    bool paint_layer_in_bands(int painters, int bands, std::optional<QPointF> tiles_at) const;
    // What reaches the rows from `top` to `bottom` of the layer (see
    // map_draw::draw_rows), with the map image, when one is placed, at
    // `tiles_at`.
    void paint_layer_rows(QPainter& painter, int top, int bottom, const QImage* tiles, QPointF tiles_at) const;
    void paint_tiles(QPainter& painter) const;
    void paint_attribution(QPainter& painter) const;
    void paint_move_preview(QPainter& painter) const;
    void paint_tip(QPainter& painter) const;

    MapViewOptions options_;
    std::shared_ptr<const Scene> scene_;
    std::shared_ptr<const geo::Projection> projection_;
    View view_;
    std::set<Key> selected_;
    std::optional<Key> focus_key_;
    DrawPlan last_plan_;
    // What the last plan was made of, and its count: a redraw with the same
    // makes no new plan.
    struct PlanInputs {
        std::shared_ptr<const Scene> scene;
        View view;
        int width = 0;
        int height = 0;
        PlanOptions options;
    };
    std::optional<PlanInputs> planned_;
    std::uint64_t plan_count_ = 0;
    // The painted layer and what it was painted from.
    struct LayerKey {
        QImage::Format format = QImage::Format_RGB32;
        std::uint64_t plan = 0;
        QSize size;
        qreal ratio = 1.0;
        qint64 tiles = 0;
        std::optional<QPointF> tiles_at;
        bool operator==(const LayerKey&) const = default;
    };
    mutable QImage layer_;
    mutable std::optional<LayerKey> layer_key_;
    // The plan the layer was painted from, once a later plan replaced it,
    // with its notes and view: a layer of the same view and size repaints
    // only the rows where the two plans differ (a selection change).
    DrawPlan layer_plan_;
    std::vector<Prim> layer_notes_;
    View layer_view_;
    std::uint64_t layer_plan_count_ = 0;
    mutable QImage rows_image_;
    mutable std::uint64_t row_repaints_ = 0;
    // Repaints the rows of the layer where the plan the layer shows and the
    // current one differ; false when they differ in too many rows.
    bool repaint_changed_rows(const LayerKey& key) const;
    // The private images of the bands and the threads that paint them,
    // kept from one layer to the next.
    mutable std::vector<QImage> band_images_;
    mutable std::unique_ptr<QThreadPool> band_painters_;
    // Whether the layer is painted in bands or by the main thread alone:
    // alone while that takes less than half a frame for a plan of this
    // many primitives, else the way that took less time per primitive
    // lately, each way timed as it is used (the bands' wall time, their
    // waits for a busy machine's cores included).
    struct PaintPace {
        static constexpr double ALONE_WITHIN_NS = 8e6;
        static constexpr std::uint64_t RETRY_EVERY = 16;
        // Nanoseconds per primitive; negative until timed.
        double one = -1.0;
        double banded = -1.0;
        std::uint64_t paints = 0;
        bool bands_next(double weight);
        void took(bool in_bands, double ns_per_item);
    };
    mutable PaintPace pace_;
    std::vector<Prim> notes_;
    bool notes_cut_ = false;
    QPointer<TileImages> tiles_;

    bool pending_fit_ = true;
    bool laid_out_ = false;
    std::optional<Drag> drag_;
    std::optional<std::pair<ItemKind, Key>> hover_;
    std::optional<PointerText> tip_;
    bool tile_legend_ = false;

    detail::MapCanvas* canvas_ = nullptr;
    detail::MapLabel* legend_ = nullptr;
    detail::MapLabel* hint_ = nullptr;
    bool fitting_labels_ = false;
    QSize labels_fitted_for_;
};

}  // namespace quorvane::map_view
