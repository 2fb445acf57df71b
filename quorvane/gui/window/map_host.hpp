// The map of the group tab and the inspector's move and rotate page
// (移動・回転): the window's side of the map sketch, of the terrain layer
// under it, of the online map and of the map data export.
//
// - The sketch's scene is rebuilt only when the document, the terrain layer
//   or a selection holding a group the scene's cap left out asks for it;
//   any other selection change only passes the selection to the map.
// - The group list stays the source of truth for the selection: the map
//   reports clicks, the host selects rows, and the list's selection comes
//   back to the map.
// - A drag of the selection and the page's move and rotate run the core's
//   spatial edits as edit jobs; the export runs as an inspect job.
// - The terrain layer (projection, places, coastlines and borders) is read on
//   the main thread once per (installation, theatre, modification time of
//   the installation's `Mods/terrains`) and kept while the installation stays.
// - The online map exists only after the user's consent: the tile layer is
//   made when the map is switched on and closed when it is switched off or
//   the window closes.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QWidget;

namespace quorvane::map_view {
class MapView;
}
namespace quorvane::map_tiles {
class TileLayer;
}

namespace quorvane::gui {

// The window's texts of the online map and of the export (Japanese).
const std::map<std::string_view, std::string_view>& ONLINE_MAP_TEXT();
const std::map<std::string_view, std::string_view>& EXPORT_TEXT();
// The consent question's text for a tile folder (or the in-memory wording).
QString online_map_consent(const QString& folder);

// The map pane's kept width and the narrowest width the list gives up.
inline constexpr int MAP_MIN_WIDTH = 320;
inline constexpr int LIST_MIN_WIDTH = 250;
// The move page lists at most this many groups.
inline constexpr std::size_t SPATIAL_ROWS = 100;

// A text of at most `limit` characters for one line: newline, carriage
// return and tab shown as \n, \r and \t, a longer text cut with "…".
QString display_text(const QString& text, std::size_t limit);

// The first sash's new position that keeps the map pane at least
// MAP_MIN_WIDTH wide, taking width only from a list wider than
// LIST_MIN_WIDTH; none when nothing moves.
std::optional<int> kept_map_sash(int list_width, int map_width);

// A terrain layer: the geography and its lines (both none without an
// installation or a mission).
struct MapTerrain {
    std::shared_ptr<const geo::TerrainGeo> geo;
    std::shared_ptr<const geo_lines::TerrainLines> lines;
};

class MapHost : public QObject, public WindowPart {
public:
    // The five inputs of the move page, in this order.
    enum Input { dx, dy, degrees, pivot_x, pivot_y };
    static constexpr std::array<std::string_view, 5> INPUT_DEFAULTS = {"100", "0", "90", "0", "0"};

    struct Widgets {
        map_view::MapView* map_view = nullptr;
        QWidget* spatial_tab = nullptr;
        // The move and rotate page's scrolling form, which fills the page.
        QScrollArea* spatial_area = nullptr;
        std::array<widgets::TextVariable*, 5> values{};
        std::array<QLineEdit*, 5> entries{};
        widgets::TextVariable* status = nullptr;
        QLabel* status_label = nullptr;
        QLabel* note = nullptr;
        QPushButton* translate = nullptr;
        QPushButton* rotate = nullptr;
        QPushButton* pivot = nullptr;
        QTreeWidget* tree = nullptr;
        QAction* online_entry = nullptr;
        QAction* export_entry = nullptr;
    };

    explicit MapHost(WindowHost& host);
    ~MapHost() override;

    void build() override;
    void refresh(const Changes& changes) override;
    void update_controls() override;
    // The edit job's worker builds the scene of the new state for the
    // selection and terrain layer of the job's start.
    JobRunner::Preparation edit_preparation() override;
    void shutdown() override;

    const Widgets& ui() const { return ui_; }

    // The move page.
    void refresh_spatial();
    void use_selection_pivot();
    void translate_selection();
    void rotate_selection();
    const std::optional<spatial::TransformSummary>& summary() const { return summary_; }
    void _open_inspector(QWidget* tab);

    // The sketch.
    void draw_coordinates();
    void map_selected(const map_view::MapItem* item, bool additive);
    // Empty when the selection may be dragged.
    QString map_move_reason();
    void map_move(std::int64_t north, std::int64_t east);
    void map_context(const map_view::MapItem* item, QPoint global, map_view::Point world);
    void show_selection_on_map();
    // Shows a zone of the map in the zone form: chosen in its chooser when
    // the form lists it, and the tabs holding the chooser brought forward.
    void _open_zone_from_map(const map_view::MapItem& item);
    void _keep_map_width();
    // How many times a scene was made for the state and the selection (on
    // this thread, or by an edit job's worker), and how many of them were
    // the shown one taking the groups of another selection (for the tests
    // and the benchmark).
    int scene_builds() const { return scene_builds_; }
    int scene_reselects() const { return scene_reselects_; }

    // The terrain layers, cached.
    MapTerrain _terrain_layer(const editor::Editor* editor);
    MapTerrain _theatre_layer(const Text& theatre);
    std::vector<Text> _installed_theatres();
    std::shared_ptr<const geo::TerrainGeo> _terrain_geo(const editor::Editor* editor) {
        return _terrain_layer(editor).geo;
    }
    // How many terrain layers were read (for the tests).
    int terrain_reads() const { return terrain_reads_; }

    // The online map.
    std::optional<std::filesystem::path> _tile_folder() const;
    bool online_map() const { return online_map_; }
    // The check box or the menu entry set the map on or off.
    void _online_map_toggled(bool on);
    void _apply_online_map();
    void _tile_status(const QString& text);
    void _update_map_status();
    map_tiles::TileLayer* tile_layer() const { return tile_layer_; }
    const QString& map_reason() const { return map_reason_; }
    // The fetch function of the tile layers made from now on (by default the
    // tile server's HTTPS fetch).
    void set_tile_fetch(map_tiles::FetchFunction fetch) { tile_fetch_ = std::move(fetch); }

    // The File menu's map data export.
    void export_map();

private:
    void _build_spatial(QWidget* parent);
    void _build_map();
    void _update_spatial_controls();
    void _reset_inputs();
    void _set_online(bool on);
    // Closes the tile layer, when there is one, and takes it off the map.
    void _close_tile_layer();
    // Wraps the page's notes to a form `room` pixels wide.
    void _wrap_spatial_notes(int room);
    // The names the list shows for the selected groups.
    std::map<editor::Selector, QString> _shown_names();

    WindowHost& host_;
    Widgets ui_;

    // The move page's state.
    std::optional<spatial::TransformSummary> summary_;
    struct SpatialRead {
        const editor::Editor* editor = nullptr;
        std::uint64_t revision = 0;
        CompactText text;
        std::vector<editor::Selector> selection;
    };
    std::optional<SpatialRead> spatial_cache_;
    const editor::Editor* spatial_editor_ = nullptr;
    std::uint64_t spatial_epoch_ = 0;

    // The scene memory.
    std::shared_ptr<const lua::LuaDocument> map_document_;
    const editor::Editor* map_editor_ = nullptr;
    std::uint64_t map_epoch_ = 0;
    std::set<map_view::Key> map_built_for_;
    std::shared_ptr<const geo::TerrainGeo> map_geo_;
    bool map_built_ = false;
    // The scene last built, shown by the map while it is the map's.
    std::shared_ptr<map_view::Scene> map_scene_;
    int scene_builds_ = 0;
    int scene_reselects_ = 0;
    // A scene an edit job's worker builds (see `edit_preparation`): filled
    // by the worker before the job's result comes back, read afterwards on
    // this thread when the state, selection and layer are the ones it was
    // built for. Each job gets a new one.
    struct PreparedScene {
        std::shared_ptr<const lua::LuaDocument> document;
        std::vector<editor::Selector> selection;
        MapTerrain layer;
        std::optional<map_view::Scene> scene;
    };
    std::shared_ptr<PreparedScene> prepared_scene_;
    // The scene the map showed before `map_scene_`, kept until the next
    // edit job's worker lets it go.
    std::shared_ptr<map_view::Scene> retired_scene_;
    // A selection change or an edit came while a job ran.
    bool map_due_ = false;

    // The terrain caches.
    using GeoKey = std::tuple<std::string, Text, std::optional<std::int64_t>>;
    std::map<GeoKey, MapTerrain> geo_cache_;
    std::optional<std::pair<std::pair<std::string, std::optional<std::int64_t>>, std::vector<Text>>> theatre_cache_;
    std::uint64_t cached_install_reads_ = 0;
    int terrain_reads_ = 0;

    // The online map.
    bool online_map_ = false;
    map_tiles::TileLayer* tile_layer_ = nullptr;
    map_tiles::FetchFunction tile_fetch_;
    QString map_reason_;

    bool keeping_width_ = false;
};

}  // namespace quorvane::gui
