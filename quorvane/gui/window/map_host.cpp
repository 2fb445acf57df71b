/*
 * Puts the mission's coordinate sketch into the main window, together with a page that moves and
 * rotates the selected groups, an export to KML or GeoJSON and an optional OpenStreetMap layer.
 * build() creates the widgets and registers callbacks with the window; from then on refresh() and
 * update_controls() carry the window's changes into the page and the sketch. Both readers of the
 * mission, refresh_spatial() and draw_coordinates(), put their work off while a job is busy by
 * setting map_due_, and update_controls() repeats them once it ends. Edits take the other
 * direction, as closures over copied inputs handed to host_.edit(). Terrain layers are cached per
 * installation, theatre and folder time, and the sketch compares their pointers to see whether its
 * scene is still good.
 */
#include "quorvane/gui/window/map_host.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QColor>
#include <QPointer>
#include <QSignalBlocker>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/models/group_list_names.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/map/geo_export.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/map/tile_layer.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::coloured_label;
using detail::from_text;
using detail::qs;

namespace {

constexpr std::string_view MAP_NOTE_COLOUR = "#506579";
constexpr std::string_view BLOCKED_ROW_COLOUR = "#8a4c19";

// The key must be in the table: at() throws std::out_of_range for an unknown one instead of giving
// an empty text.
QString map_text(std::string_view key) { return qs(ONLINE_MAP_TEXT().at(key)); }
QString export_text(std::string_view key) { return qs(EXPORT_TEXT().at(key)); }

std::vector<editor::GroupRef> map_refs(const std::vector<editor::Selector>& selectors) {
    return {selectors.begin(), selectors.end()};
}

// The modification time of the installation's terrain folder in
// nanoseconds, or none when it cannot be read. The folder is the one the
// terrain reader lists, its name matched ignoring letter case.
std::optional<std::int64_t> terrains_time(const std::filesystem::path& install) {
    std::optional<std::filesystem::path> folder;
    // A search that throws counts the same as a folder that isn't there: the caller gets no time.
    try {
        folder = platform::find_ignoring_case(install, "Mods/terrains");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!folder) return std::nullopt;
    std::error_code error;
    const auto time = std::filesystem::last_write_time(*folder, error);
    if (error) return std::nullopt;
    // The count runs from the file clock's own epoch, so it serves for comparing one reading with
    // another and not as a calendar time.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The folder of the shipped line archives, beside the program.
std::filesystem::path line_data_folder() {
    return platform::program_folder() / std::string(geo_lines::DATA_DIR);
}

// A single-line entry and a text variable that show the same text.
void follow_spatial_entry(QLineEdit* entry, widgets::TextVariable* variable) {
    // The variable's value wins at the start; from here on a change on either side is copied to
    // the other.
    entry->setText(variable->value());
    QObject::connect(entry, &QLineEdit::textChanged, variable, [variable](const QString& text) {
        // Both directions write only when the texts differ. That ends the round trip after one
        // pass, and it spares the entry a setText() while the user types, which would move the
        // cursor to the end.
        if (variable->value() != text) variable->set(text);
    });
    QObject::connect(variable, &widgets::TextVariable::written, entry, [entry](const QString& text) {
        if (entry->text() != text) entry->setText(text);
    });
}

Text spatial_text(const QString& text) { return text.toStdU32String(); }

}  // namespace

// ---------------------------------------------------------------------------
// Texts

const std::map<std::string_view, std::string_view>& ONLINE_MAP_TEXT() {
    // Built on the first call and kept until the program ends, so the views handed out stay valid.
    // The {host}, {folder} and {theatre} marks are filled in by the code that shows the text.
    static const std::map<std::string_view, std::string_view> texts = {
        {"toggle", "OpenStreetMap の地図を表示"},
        {"menu", "オンライン地図（OpenStreetMap）を表示"},
        {"confirm_title", "オンライン地図を表示しますか"},
        {"confirm",
         "概略図の下に OpenStreetMap の地図を表示します。\n"
         "\n"
         "・地図タイルを {host}（OpenStreetMap 財団のサーバー）から取得します。表示している範囲のタイル番号と、この PC の IP "
         "アドレスがそのサーバーに送られます。ミッションの内容やファイル名は送りません。\n"
         "・取得したタイルは {folder} に最大 256 MB まで保存し、サーバーの指定（指定がなければ 7 "
         "日）まで再利用します。接続できないときは、保存済みのタイルだけを表示します。\n"
         "・地図の右下に出典（© OpenStreetMap contributors）を表示します。\n"
         "\n"
         "止めるときは、概略図の上のチェックか「設定」メニューから外します。"},
        {"memory_only", "この起動中だけ（アプリデータフォルダーに保存できないため）"},
        {"no_install", "地図を表示するには、DCS のインストール先を指定してください（設定 › DCS のインストール先）。"},
        {"no_mission", "ミッションを開くと、その地形の地図を表示します。"},
        {"no_projection", "この地形（{theatre}）は緯度経度に変換できないため、地図を表示できません。"},
    };
    return texts;
}

const std::map<std::string_view, std::string_view>& EXPORT_TEXT() {
    static const std::map<std::string_view, std::string_view> texts = {
        {"title", "地図データの書き出し"},
        {"no_install",
         "書き出すには、先に「DCSのインストール先を指定…」で DCS "
         "のフォルダーを選んでください。地形ごとの座標変換を、その DCS の地形データ（ビーコンの位置）から求めます。"},
        {"unavailable", "このミッションの地形「{theatre}」では座標変換を求められないため、書き出せません。\n{reason}"},
        {"no_theatre", "ミッションに地形（theatre）の指定がないため、書き出せません。"},
        {"writing", "地図データを書き出しています…"},
        {"written", "{name} に書き出しました（グループ {group}・航路 {route}・ゾーン {zone} 件）。"},
        {"left_out", "座標がないなどで書き出せなかったもの: {items}"},
        {"filetypes", "KML（Google Earth など） (*.kml);;GeoJSON (*.geojson)"},
    };
    return texts;
}

QString online_map_consent(const QString& folder) {
    QString text = map_text("confirm");
    text.replace(QStringLiteral("{host}"), qs(map_tiles::HOST));
    // The folder goes in last: a path that itself contained "{host}" would otherwise have that
    // part replaced too.
    text.replace(QStringLiteral("{folder}"), folder);
    return text;
}

// Makes a text fit for one line: line breaks and tabs become visible escapes, and the result is
// cut to the limit. Lengths count code points, so a character outside the basic plane is never
// split in half.
QString display_text(const QString& text, std::size_t limit) {
    const std::u32string all = text.toStdU32String();
    // Escaping can only lengthen the text, so limit + 1 code points are enough to tell whether
    // anything must be cut, however long the input is.
    const std::u32string head = all.substr(0, std::min(all.size(), limit + 1));
    std::u32string shown;
    shown.reserve(head.size());
    for (const char32_t c : head) {
        if (c == U'\n') shown += U"\\n";
        else if (c == U'\r') shown += U"\\r";
        else if (c == U'\t') shown += U"\\t";
        else shown += c;
    }
    // The ellipsis counts towards the limit. With limit 5, "ab", a line break and "cdef" becomes
    // ab\ncde, seven characters, and is shown as ab\n followed by the ellipsis, five in all. With
    // limit 0 a non-empty text becomes the ellipsis alone.
    if (shown.size() > limit) shown = shown.substr(0, limit == 0 ? 0 : limit - 1) + U"…";
    return QString::fromStdU32String(shown);
}

// Gives the list width that lets the map reach its minimum, or none when the sash can stay. The
// list never goes below its own minimum: with the map 30 pixels short and the list 100 above its
// minimum, the list gives 30; with only 10 to spare it gives those 10 and the map stays 20 short.
std::optional<int> kept_map_sash(int list_width, int map_width) {
    if (map_width >= MAP_MIN_WIDTH || list_width <= LIST_MIN_WIDTH) return std::nullopt;
    const int shortfall = MAP_MIN_WIDTH - map_width;
    const int position = std::max(LIST_MIN_WIDTH, list_width - shortfall);
    if (position == list_width) return std::nullopt;
    return position;
}

// ---------------------------------------------------------------------------
// Building

MapHost::MapHost(WindowHost& host) : host_(host) {}

MapHost::~MapHost() = default;

// Order matters here: the sketch and the move page must exist before the commands, since the
// commands act on them. The window's group tab has to be built already, because its buttons,
// checkbox and panes are used directly.
void MapHost::build() {
    GroupTab& tab = host_.group_tab();
    _build_map();
    // The page scrolls in a low window: its inputs and buttons keep their
    // height.
    ui_.spatial_tab = new QWidget;
    auto* body = new QWidget;
    _build_spatial(body);
    ui_.spatial_area = widgets::scroll_page(ui_.spatial_tab, body);
    tab.add_inspector_page(QStringLiteral("移動・回転"), ui_.spatial_tab);
    // Placed in the window now: the scroller binds on it.
    new widgets::FormScroller(ui_.spatial_area);

    GroupCommand show;
    show.run = [this] { show_selection_on_map(); };
    // Without a selected group there is nothing to centre on, so the command is off.
    show.enabled = [](const group_list::ControlState& state) { return state.selected() > 0; };
    tab.set_command(GroupControl::show_on_map, std::move(show));
    tab.set_command(GroupControl::move_numeric, [this] { _open_inspector(ui_.spatial_tab); });

    // The map's options above it.
    QPushButton* fit = tab.ui().map_fit_button;
    host_._mark_available(fit);
    connect(fit, &QPushButton::clicked, this, [this] {
        if (ui_.map_view != nullptr) ui_.map_view->fit_view();
    });
    QCheckBox* online = tab.ui().online_check;
    host_._mark_available(online);
    // clicked() is emitted for the user's own clicks and not for setChecked(), so setting the box
    // from code doesn't bring up the question again.
    connect(online, &QCheckBox::clicked, this, [this](bool on) { _online_map_toggled(on); });
    // The menu entry has already changed its check mark when the command runs, so its state is the
    // wanted one. Without an entry the current state is flipped instead.
    ui_.online_entry = host_.set_command(FrameCommand::online_map, [this] {
        _online_map_toggled(ui_.online_entry != nullptr ? ui_.online_entry->isChecked() : !online_map_);
    });
    ui_.export_entry = host_.set_command(FrameCommand::export_map, [this] { export_map(); });
    // The new-mission dialog offers the theatres and draws the layers this
    // host has read and cached.
    TerrainSource terrains;
    // Both callbacks hold this host, so they must not be called after it is gone.
    terrains.theatres = [this] { return _installed_theatres(); };
    terrains.layer = [this](const Text& theatre) {
        const MapTerrain layer = _theatre_layer(theatre);
        return TerrainLayer{layer.geo, layer.lines};
    };
    host_.set_terrain_source(std::move(terrains));

    // The saved choice comes back with the settings, without the question.
    host_.add_startup_action([this] {
        if (host_.user_settings().online_map && !online_map_) {
            // Calls the two inner steps directly instead of _online_map_toggled(), so the settings
            // aren't written back either.
            _set_online(true);
            _apply_online_map();
        }
    });

    // The map pane keeps its width when any of the three panes changes size.
    QSplitter* panes = tab.ui().group_panes;
    // Each pane gets its own binding, as moving one sash resizes only the panes beside it. The
    // null test sits in the loop condition, so without a splitter nothing is bound.
    for (int at = 0; panes != nullptr && at < panes->count(); ++at)
        widgets::bind_callback(panes->widget(at), widgets::Sequence::of_event(QEvent::Resize),
                               [this](QWidget*, QEvent*) {
                                   _keep_map_width();
                                   return false;
                               });
}

void MapHost::_build_map() {
    map_view::MapViewOptions options;
    options.on_select = [this](const map_view::MapItem* item, bool additive) { map_selected(item, additive); };
    options.on_move = [this](std::int64_t north, std::int64_t east) { map_move(north, east); };
    // The answer is a reason and not a yes or no: an empty text means that the selection may be
    // dragged.
    options.can_move = [this] { return map_move_reason().toStdString(); };
    options.on_context = [this](const map_view::MapItem* item, QPoint global, map_view::Point world) {
        map_context(item, global, world);
    };
    options.height = 260;
    options.width = 240;
    ui_.map_view = new map_view::MapView(nullptr, std::move(options));
    ui_.map_view->setObjectName(QStringLiteral("map_view"));
    host_.group_tab().fill_map(ui_.map_view);
}

void MapHost::_build_spatial(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(8, 8, 8, 8);
    ui_.status = new widgets::TextVariable(this);
    ui_.status_label = widgets::plain_label(parent);
    ui_.status_label->setWordWrap(true);
    ui_.status_label->setMaximumWidth(380);
    widgets::follow_variable(ui_.status_label, ui_.status);
    column->addWidget(ui_.status_label);
    ui_.note = coloured_label(widgets::wrap_text(QStringLiteral(
                                  "左の一覧で選んだグループ（複数可）を、ユニット・航路ごとまとめて変換します。正の回転角は北から東へ"
                                  "（時計回り）。地形高度・空港・障害物は未検証です。")),
                              MAP_NOTE_COLOUR, parent);
    ui_.note->setWordWrap(true);
    ui_.note->setMaximumWidth(360);
    column->addWidget(ui_.note);

    // INPUT_DEFAULTS, values and entries share the index of the Input enumeration, so their order
    // must stay in step. The variables are made before the entries, since each entry takes its
    // first text from its variable.
    for (std::size_t at = 0; at < INPUT_DEFAULTS.size(); ++at)
        ui_.values[at] = new widgets::TextVariable(this, qs(INPUT_DEFAULTS[at]));
    const auto input = [this](QGridLayout* grid, int row, int column_at, const QString& label, Input which,
                              QWidget* owner) {
        grid->addWidget(new QLabel(label, owner), row, column_at);
        auto* entry = new QLineEdit(owner);
        // Room for eight zeros in the entry's font plus 12 pixels, so the width follows the font
        // size.
        entry->setMinimumWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 12);
        follow_spatial_entry(entry, ui_.values[which]);
        grid->addWidget(entry, row, column_at + 1);
        // Only the entry columns stretch; the labels keep their natural width when the page
        // widens.
        grid->setColumnStretch(column_at + 1, 1);
        ui_.entries[which] = entry;
    };

    auto* move_card = new QGroupBox(QStringLiteral("平行移動（m、各 ±100,000 m 以内）"), parent);
    theme::set_look(move_card, theme::Look::Card);
    auto* move_grid = new QGridLayout(move_card);
    // X is the northward axis and Y the eastward one: map_move() passes north and east to
    // translate_groups() in these same two places.
    input(move_grid, 0, 0, QStringLiteral("X"), dx, move_card);
    input(move_grid, 0, 2, QStringLiteral("Y"), dy, move_card);
    ui_.translate = host_.button(move_card, QStringLiteral("選択を移動"), [this] { translate_selection(); }, true);
    move_grid->addWidget(ui_.translate, 0, 4);
    column->addWidget(move_card);

    auto* rotate_card = new QGroupBox(QStringLiteral("回転（±360°、既存の向きも回転）"), parent);
    theme::set_look(rotate_card, theme::Look::Card);
    auto* rotate_grid = new QGridLayout(rotate_card);
    input(rotate_grid, 0, 0, QStringLiteral("角度（度）"), degrees, rotate_card);
    input(rotate_grid, 1, 0, QStringLiteral("中心 X"), pivot_x, rotate_card);
    input(rotate_grid, 1, 2, QStringLiteral("Y"), pivot_y, rotate_card);
    auto* buttons = new QHBoxLayout;
    ui_.pivot = host_.button(rotate_card, QStringLiteral("選択先頭を回転中心に"), [this] { use_selection_pivot(); });
    ui_.rotate = host_.button(rotate_card, QStringLiteral("選択を回転"), [this] { rotate_selection(); }, true);
    buttons->addWidget(ui_.pivot);
    buttons->addStretch(1);
    buttons->addWidget(ui_.rotate);
    rotate_grid->addLayout(buttons, 2, 0, 1, 4);
    column->addWidget(rotate_card);

    auto* table_card = new QGroupBox(QStringLiteral("選択対象と対応可否（先頭 100 グループ）"), parent);
    theme::set_look(table_card, theme::Look::Card);
    auto* table_column = new QVBoxLayout(table_card);
    ui_.tree = new QTreeWidget(table_card);
    ui_.tree->setRootIsDecorated(false);
    ui_.tree->setUniformRowHeights(true);
    ui_.tree->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.tree->setHeaderLabels({QStringLiteral("グループ / ユニット数"), QStringLiteral("移動"), QStringLiteral("回転")});
    ui_.tree->header()->setMinimumSectionSize(90);
    ui_.tree->header()->setStretchLastSection(false);
    ui_.tree->setColumnWidth(0, 130);
    ui_.tree->setColumnWidth(1, 110);
    ui_.tree->setColumnWidth(2, 110);
    ui_.tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Four text lines, the header and 8 pixels: the table stays readable in a low window, where
    // the page scrolls instead of squeezing it.
    ui_.tree->setMinimumHeight(ui_.tree->fontMetrics().height() * 4 + ui_.tree->header()->sizeHint().height() + 8);
    table_column->addWidget(ui_.tree);
    // The only item in the column with a stretch factor, so spare height goes to the table.
    column->addWidget(table_card, 1);

    widgets::bind_callback(parent, widgets::Sequence::of_event(QEvent::Resize),
                           [this, parent](QWidget* target, QEvent*) {
                               // Only the page's own resize counts, since its width is the one
                               // that sets the room for the notes.
                               if (target == parent) _wrap_spatial_notes(parent->width());
                               return false;
                           });
    ui_.status->set(QStringLiteral("左の一覧または概略図で、移動・回転するグループを選択してください。"));
    // Starts the page with its controls in line with the window's state instead of Qt's default of
    // enabled.
    _update_spatial_controls();
}

// Replaces the widths set at build time with ones that follow the page. A room of 400 gives 376; a
// room of 180 would give 156 and is held at 200.
void MapHost::_wrap_spatial_notes(int room) {
    const int width = std::max(200, room - 24);
    ui_.status_label->setMaximumWidth(width);
    ui_.note->setMaximumWidth(width);
}

// ---------------------------------------------------------------------------
// The window's changes

void MapHost::refresh(const Changes& changes) {
    if (changes.installation) {
        // An installation read (another, or the same one chosen again, whose
        // terrains may have changed on disk): the terrain reads start again.
        if (cached_install_reads_ != host_.install_reads()) {
            // Emptied before the redraw below, so that draw_coordinates() asks for a newly read
            // layer. Its new pointer is then what makes the sketch rebuild.
            geo_cache_.clear();
            theatre_cache_.reset();
            cached_install_reads_ = host_.install_reads();
        }
    }
    // Both calls compare with what they last showed, so calling them for a change that doesn't
    // concern them costs little.
    if (changes.state() || changes.selection || changes.installation) {
        refresh_spatial();
        draw_coordinates();
    }
    // draw_coordinates() updates the line only when it rebuilds the scene. These changes can alter
    // the reason shown while the scene stays the same.
    if (changes.settings || changes.installation) _update_map_status();
}

void MapHost::update_controls() {
    // What was skipped while a job ran is read once it ends.
    if (map_due_ && !host_.busy() && !host_.closed()) {
        // Cleared before the calls, because either of them sets it again if it finds the host
        // busy.
        map_due_ = false;
        refresh_spatial();
        draw_coordinates();
    }
    _update_spatial_controls();
    const bool open = host_.editor() != nullptr;
    if (ui_.export_entry != nullptr) ui_.export_entry->setEnabled(open && !host_.busy());
}

void MapHost::shutdown() { _close_tile_layer(); }

void MapHost::_close_tile_layer() {
    if (tile_layer_ == nullptr) return;
    // Its timers and fetcher stop before the map lets go of it.
    tile_layer_->close();
    if (ui_.map_view != nullptr) ui_.map_view->set_tiles(nullptr);
    // deleteLater() keeps the object until control is back in the event loop, so a call still
    // running inside the layer can return. The member is cleared at once, which lets
    // _apply_online_map() make a new layer.
    tile_layer_->deleteLater();
    tile_layer_ = nullptr;
}

// ---------------------------------------------------------------------------
// The move page

void MapHost::_reset_inputs() {
    for (std::size_t at = 0; at < INPUT_DEFAULTS.size(); ++at) ui_.values[at]->set(qs(INPUT_DEFAULTS[at]));
    // Without this, refresh_spatial() could take the last read for the new editor's, if that
    // editor got the old one's address.
    spatial_cache_.reset();
}

// Names as the group list shows them, for the groups selected at this moment. A selector may be
// missing from the result, so callers fall back on the name held in the transform information.
std::map<editor::Selector, QString> MapHost::_shown_names() {
    std::map<editor::Selector, QString> names;
    for (const editor::GroupInfo& group : host_.selected_groups())
        names.emplace(group.selector, from_text(host_.group_tab().shown_name(group)));
    return names;
}

void MapHost::refresh_spatial() {
    if (ui_.tree == nullptr) return;
    if (host_.busy()) {
        // A running job may be working on the editor, so nothing of it is read now;
        // update_controls() comes back for it.
        map_due_ = true;
        return;
    }
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    // Another editor: the inputs start again.
    if (open.get() != spatial_editor_ || host_.document_epoch() != spatial_epoch_) {
        // The address alone can't tell two editors apart, since a new one may be placed where the
        // old one was; the epoch covers that case. An edit within the same document keeps the
        // user's inputs.
        spatial_editor_ = open.get();
        spatial_epoch_ = host_.document_epoch();
        _reset_inputs();
    }
    const std::vector<editor::Selector> selection = host_.selected();
    // The page stands when the editor, the selection and the mission are those of the last read.
    // The null test comes first because same_mission() needs an editor to compare.
    if (spatial_cache_ && spatial_cache_->editor == open.get() && spatial_cache_->selection == selection &&
        (open == nullptr || same_mission(*open, spatial_cache_->revision, spatial_cache_->text))) {
        // The mission is the same under a possibly newer revision; storing that revision lets the
        // next comparison start from it.
        if (open != nullptr) spatial_cache_->revision = open->revision();
        return;
    }
    SpatialRead read;
    read.editor = open.get();
    read.selection = selection;
    if (open != nullptr) {
        read.revision = open->revision();
        read.text = open->document()->text();
    }
    // Stored before the summary is asked for, so a selection that fails below is remembered too
    // and isn't tried again on each refresh. The old summary goes at the same time, which keeps
    // the buttons from acting on the verdict of another selection.
    spatial_cache_ = std::move(read);
    summary_.reset();
    ui_.tree->clear();
    if (open == nullptr || selection.empty()) {
        ui_.status->set(QStringLiteral("左の一覧または概略図で、移動・回転するグループを選択してください。"));
        _update_spatial_controls();
        return;
    }
    spatial::TransformSummary summary;
    try {
        // Read from the state's analysis: the edit job made it with this
        // selection's summary; another selection costs its own groups.
        summary = spatial::transform_summary(*open, selection);
    } catch (const ValueError& error) {
        // summary_ stays empty on this path, so the move and rotate buttons are off and
        // map_move_reason() refuses a drag.
        ui_.status->set(QStringLiteral("この選択は編集対象外です: ") + display_text(qs(error.what()), 220));
        _update_spatial_controls();
        return;
    }
    const bool move = summary.translatable();
    const bool turn = summary.rotatable();
    ui_.status->set(QStringLiteral("%1 グループを選択 / 移動: %2 / 回転: %3")
                        .arg(static_cast<qlonglong>(selection.size()))
                        .arg(move ? QStringLiteral("可") : QStringLiteral("対象外あり"))
                        .arg(turn ? QStringLiteral("可") : QStringLiteral("対象外あり")));
    const std::map<editor::Selector, QString> names = _shown_names();
    QList<QTreeWidgetItem*> rows;
    const QColor blocked(qs(BLOCKED_ROW_COLOUR));
    // Only the rows are limited. The status line and the buttons go by the whole summary, so a
    // group beyond the last row can still be the one that blocks a move.
    for (std::size_t at = 0; at < summary.groups.size() && at < SPATIAL_ROWS; ++at) {
        const spatial::TransformInfo& info = summary.groups[at];
        const auto shown = names.find(info.selector);
        // The name is cut before the unit count is added, so the count stays visible after a long
        // name, as in "Alpha / 4".
        const QString name = display_text(shown != names.end() ? shown->second : from_text(info.name), 160) + QStringLiteral(" / ") +
                             QString::number(info.unit_count);
        // An empty reason is how the analysis says that the change is supported.
        const auto verdict = [](const std::string& reason) {
            return reason.empty() ? QStringLiteral("対応") : QStringLiteral("対象外: ") + display_text(qs(reason), 480);
        };
        auto* row = new QTreeWidgetItem({name, verdict(info.translate_reason), verdict(info.rotate_reason)});
        // The narrow columns cut a long reason: the whole of each cell,
        // wrapped, on hover.
        for (int column = 0; column < 3; ++column)
            row->setToolTip(column, QStringLiteral("<p>") + row->text(column).toHtmlEscaped() + QStringLiteral("</p>"));
        // One unsupported change is enough to colour the row, even when the other is possible.
        if (!info.translatable() || !info.rotatable())
            for (int column = 0; column < 3; ++column) row->setForeground(column, blocked);
        rows.push_back(row);
    }
    ui_.tree->addTopLevelItems(rows);
    // Moved only now, since the rows above were read through references into it. The controls
    // below depend on the stored summary, so this must come before them.
    summary_ = std::move(summary);
    _update_spatial_controls();
}

void MapHost::_update_spatial_controls() {
    // The window may ask for this before the page is built; the move button stands for the whole
    // page here.
    if (ui_.translate == nullptr) return;
    const bool open = host_.editor() != nullptr && !host_.busy() && !host_.closed();
    ui_.translate->setEnabled(open && summary_ && summary_->translatable());
    ui_.rotate->setEnabled(open && summary_ && summary_->rotatable());
    // Taking the centre only reads coordinates, so it needs a selection but no verdict from the
    // summary.
    ui_.pivot->setEnabled(open && !host_.selected().empty());
    for (QLineEdit* entry : ui_.entries) entry->setEnabled(open);
}

// Copies the coordinates of the first selected group into the two centre inputs. Either both are
// replaced or neither is: each check returns before the first write.
void MapHost::use_selection_pivot() {
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    const std::vector<editor::Selector> selection = host_.selected();
    if (open == nullptr || host_.busy() || selection.empty()) return;
    const std::shared_ptr<const lua::LuaDocument>& document = open->document();
    const auto number_at = [&](const char32_t* key) -> const lua::LuaNumber* {
        // The selector is the path of the group's table; with the key added it leads to the field.
        // A missing field and one that isn't a number both give null.
        editor::Selector path = selection.front();
        path.emplace_back(key);
        const lua::Node* node = document->lookup(path);
        return node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    };
    const lua::LuaNumber* x = number_at(U"x");
    const lua::LuaNumber* y = number_at(U"y");
    if (x == nullptr || y == nullptr) {
        ui_.status->set(QStringLiteral("選択先頭に既存の数値 X / Y がありません。回転中心は変更していません。"));
        return;
    }
    // Accepts a value of up to 32 digits, with an exponent from -9 to 12, between plus and minus
    // 10^12. So 2000000000000 is refused by the last test although it has few digits. The digit
    // and exponent tests come first, so a number with an extreme exponent is never compared.
    const auto fits = [](const decimal::Decimal& value) {
        if (value.digits() > 32 || value.exponent() < -9 || value.exponent() > 12) return false;
        static const decimal::Decimal limit = decimal::Decimal::from_integer(mpz_class("1000000000000"));
        static const decimal::Decimal negative_limit = decimal::Decimal::from_integer(mpz_class("-1000000000000"));
        return negative_limit <= value && value <= limit;
    };
    // Left empty when the conversion throws ValueError; the test below then treats that like a
    // value out of range.
    std::optional<decimal::Decimal> read_x;
    std::optional<decimal::Decimal> read_y;
    try {
        read_x = lua::number_to_decimal(*x, *document);
        read_y = lua::number_to_decimal(*y, *document);
    } catch (const ValueError&) {
    }
    // A literal such as 1e400 reads as an infinite value, not as a decimal.
    if (!read_x || !read_y || !std::isfinite(x->value) || !std::isfinite(y->value) || !fits(*read_x) ||
        !fits(*read_y)) {
        ui_.status->set(
            QStringLiteral("選択先頭の座標は中心入力の範囲・精度に対応していません。回転中心は変更していません。"));
        return;
    }
    // The text is made from the decimal and not from the double, so no binary rounding shows up in
    // the input. Setting the variable also updates the entry bound to it.
    ui_.values[pivot_x]->set(from_text(lua::format_decimal(*read_x)));
    ui_.values[pivot_y]->set(from_text(lua::format_decimal(*read_y)));
    ui_.status->set(QStringLiteral("一覧の選択先頭のグループ座標を回転中心に設定しました。"));
}

// Hands the move to the host as an edit. The inputs are passed on as the user typed them; no
// number is read from them here.
void MapHost::translate_selection() {
    const std::vector<editor::Selector> selection = host_.selected();
    if (host_.editor() == nullptr || host_.busy() || selection.empty()) return;
    const Text x = spatial_text(ui_.values[dx]->value());
    const Text y = spatial_text(ui_.values[dy]->value());
    // The closure owns copies of the selection and the texts and shares the editor. A later click
    // or keystroke can't change a job under way, and the editor lives until the job lets go of it.
    host_.edit(
        [origin = host_.editor(), selection, x, y] {
            const std::vector<editor::GroupRef> refs = map_refs(selection);
            return std::any(spatial::translate_groups(*origin, refs, spatial::Number(x), spatial::Number(y)));
        },
        QStringLiteral("%1 グループを平行移動しました。").arg(static_cast<qlonglong>(selection.size())));
}

// Turns the groups about the point in the centre inputs as they stand. The centre doesn't follow
// the selection: it stays at its last value until the user types another or calls
// use_selection_pivot().
void MapHost::rotate_selection() {
    const std::vector<editor::Selector> selection = host_.selected();
    if (host_.editor() == nullptr || host_.busy() || selection.empty()) return;
    const Text angle = spatial_text(ui_.values[degrees]->value());
    const Text px = spatial_text(ui_.values[pivot_x]->value());
    const Text py = spatial_text(ui_.values[pivot_y]->value());
    host_.edit(
        [origin = host_.editor(), selection, angle, px, py] {
            const std::vector<editor::GroupRef> refs = map_refs(selection);
            return std::any(spatial::rotate_groups(*origin, refs, spatial::Number(angle), spatial::Number(px),
                                                   spatial::Number(py)));
        },
        QStringLiteral("%1 グループを回転しました。").arg(static_cast<qlonglong>(selection.size())));
}

// Opens a page of the inspector and puts the keyboard where the user will want to type. The
// inspector is revealed first, then the page chosen, then the focus set.
void MapHost::_open_inspector(QWidget* tab) {
    QTabWidget* inspector = host_.group_tab().ui().inspector;
    if (inspector == nullptr || tab == nullptr) return;
    GroupTab::reveal(inspector);
    inspector->setCurrentWidget(tab);
    // For the move page this is the X offset. A disabled entry can't take the focus, so while a
    // job runs the page itself gets it.
    QWidget* first = tab == ui_.spatial_tab ? static_cast<QWidget*>(ui_.entries[dx]) : tab;
    if (first != nullptr && first->isEnabled()) first->setFocus(Qt::OtherFocusReason);
    else tab->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// The sketch

void MapHost::draw_coordinates() {
    if (ui_.map_view == nullptr) return;
    const std::vector<editor::Selector> chosen = host_.selected();
    const std::set<map_view::Key> selection(chosen.begin(), chosen.end());
    if (host_.busy()) {
        map_due_ = true;
        // The marks can follow the selection during a job because they need only the keys; the
        // scene, which needs the document, waits.
        ui_.map_view->set_selection(selection);
        return;
    }
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    const std::shared_ptr<const lua::LuaDocument> document = open != nullptr ? open->document() : nullptr;
    const MapTerrain layer = _terrain_layer(open.get());
    // Documents are compared by pointer. map_document_ shares ownership of the one last drawn, so
    // its address can't be taken by another and an equal pointer means the same document.
    bool rebuild = !map_built_ || document != map_document_ || layer.geo != map_geo_;
    bool reselect = false;
    // The scene leaves some groups out and lists them in hidden. A new selection calls for another
    // scene only when it includes one of those; otherwise set_selection() at the end is enough.
    if (!rebuild && selection != map_built_for_) {
        const std::set<map_view::Key>& hidden = ui_.map_view->scene().hidden;
        reselect = std::any_of(selection.begin(), selection.end(),
                               [&hidden](const map_view::Key& key) { return hidden.contains(key); });
    }
    map_view::SceneOptions options;
    options.selected = chosen;
    // Plain pointers into the local layer, which must therefore outlive the building of the scene.
    options.geo = layer.geo.get();
    options.lines = layer.lines.get();
    // A group is named on the map as the list names it.
    options.group_name = [this](const editor::GroupInfo& group) { return host_.group_tab().shown_name(group); };
    // Only the selection asks for another scene of the same state: the shown
    // one, which this host alone changes, takes the groups it keeps now.
    if (reselect && open != nullptr && map_scene_ && map_scene_.get() == &ui_.map_view->scene() &&
        map_view::reselect_scene(*map_scene_, *open, options)) {
        // The scene was changed in place and is handed to the view again without a refit, so the
        // user's pan and zoom stay.
        map_built_for_ = selection;
        ++scene_builds_;
        ++scene_reselects_;
        ui_.map_view->set_scene(std::shared_ptr<const map_view::Scene>(map_scene_), false);
    } else if (reselect) {
        // The shown scene couldn't be adapted, so it's built anew like one for a changed document.
        rebuild = true;
    }
    if (rebuild) {
        // Must be worked out before the members below are overwritten. An edit keeps the user's
        // pan and zoom; only another editor or another document epoch fits the view again.
        const bool refit = open.get() != map_editor_ || host_.document_epoch() != map_epoch_;
        map_document_ = document;
        map_editor_ = open.get();
        map_epoch_ = host_.document_epoch();
        map_built_for_ = selection;
        map_geo_ = layer.geo;
        map_built_ = true;
        ++scene_builds_;
        // What an edit job's worker built for this very state, selection and
        // layer is that scene.
        const std::shared_ptr<PreparedScene> prepared = std::exchange(prepared_scene_, nullptr);
        // The scene shown so far is let go by the next edit job's worker
        // (a big mission's scene takes a while to free).
        retired_scene_ = std::move(map_scene_);
        // Each part has to match, the selection in its order too, since an edit may have changed
        // the document or the user the selection in the meantime. A preparation that built nothing
        // has no scene and falls through to a fresh build. It was taken out of the member above,
        // so it serves once at most.
        if (prepared != nullptr && prepared->scene && open != nullptr && prepared->document == document &&
            prepared->selection == chosen && prepared->layer.geo == layer.geo && prepared->layer.lines == layer.lines) {
            map_scene_ = std::make_shared<map_view::Scene>(std::move(*prepared->scene));
            ui_.map_view->set_scene(std::shared_ptr<const map_view::Scene>(map_scene_), refit);
        } else if (open != nullptr) {
            map_scene_ = std::make_shared<map_view::Scene>(map_view::build_scene(*open, options));
            ui_.map_view->set_scene(std::shared_ptr<const map_view::Scene>(map_scene_), refit);
        } else {
            // With no mission open the view gets an empty scene, so nothing of the last one stays
            // on show.
            map_scene_.reset();
            ui_.map_view->set_scene(map_view::Scene{}, refit);
        }
        // Comes after set_scene(), because the line depends on whether the shown scene has a
        // projection.
        _update_map_status();
    }
    // Runs on every path, including the one where the scene was kept, so the marks match the list.
    ui_.map_view->set_selection(selection);
}

// Gathers what the next scene needs and returns the work that builds it along with an edit job.
// Everything taken from the host or the widgets is read here; the returned closure uses only what
// it captured.
JobRunner::Preparation MapHost::edit_preparation() {
    prepared_scene_.reset();
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    if (ui_.map_view == nullptr || open == nullptr) {
        // Without a job to carry it off, the old scene is freed here.
        retired_scene_.reset();
        return {};
    }
    // Shared by this host and the closure: the worker fills in the scene, and draw_coordinates()
    // picks it up afterwards through prepared_scene_.
    auto prepared = std::make_shared<PreparedScene>();
    prepared->selection = host_.selected();
    prepared->layer = _terrain_layer(open.get());
    prepared_scene_ = prepared;
    // The shown scene is of the current mission document: an edit that
    // leaves that document as it is (one of another member, such as the
    // briefing's dictionary) leaves the scene too, and the refresh keeps it.
    std::shared_ptr<const lua::LuaDocument> shown;
    if (map_built_ && map_editor_ == open.get() && map_epoch_ == host_.document_epoch() &&
        map_document_ == open->document() && map_geo_ == prepared->layer.geo)
        shown = map_document_;
    // The editor is captured as a shared pointer and not as its present document, since the work
    // must see the document that the edit leaves behind. The retired scene moves in as well, so
    // it's freed wherever the closure runs.
    return [prepared, document = open, retired = std::move(retired_scene_), shown = std::move(shown)]() mutable {
        retired.reset();
        // The same pointer as before means that the edit didn't touch the mission document; the
        // shown scene then stays and no second one is built.
        if (shown != nullptr && document->document() == shown) return;
        map_view::SceneOptions options;
        options.selected = prepared->selection;
        options.geo = prepared->layer.geo.get();
        options.lines = prepared->layer.lines.get();
        // The names the group list shows of the new state (made before).
        const std::shared_ptr<const group_list::ListNames> names = group_list::list_names(*document);
        // Capturing names by reference is enough: it lives in this closure until build_scene() has
        // returned.
        options.group_name = [&names](const editor::GroupInfo& group) { return names->shown.shown(group); };
        prepared->scene = map_view::build_scene(*document, options);
        // Records which document the scene belongs to. draw_coordinates() refuses the scene if the
        // editor has moved on to another by then.
        prepared->document = document->document();
    };
}

// Turns a pick on the sketch into a selection in the group list. The list stays the one place that
// holds the selection, and the sketch's marks follow from it.
void MapHost::map_selected(const map_view::MapItem* item, bool additive) {
    if (host_.blocked()) return;
    QTreeWidget* list = host_.group_tab().ui().group_tree;
    if (item == nullptr) {
        // A plain click on empty ground clears the selection; an additive one leaves it, so a near
        // miss doesn't lose the groups picked so far.
        if (!additive) list->clearSelection();
        return;
    }
    if (map_view::is_zone_kind(item->kind)) {
        host_.status_line().set(qs(map_view::zone_label(*item)) +
                                QStringLiteral("を概略図で選びました。グループ一覧の選択は変わりません。"));
        return;
    }
    if (item->kind != map_view::ItemKind::group && item->kind != map_view::ItemKind::static_) return;
    // Found in two steps, because the list may be sorted or filtered: first the group's index by
    // its selector, then the row that carries this index. A group with index 7 is found by its
    // stored 7, wherever its row stands.
    std::optional<int> position;
    for (const auto& [index, group] : host_.group_tab().rows())
        if (group.selector == item->key) position = index;
    QTreeWidgetItem* row = nullptr;
    for (int at = 0; position && at < list->topLevelItemCount(); ++at)
        if (list->topLevelItem(at)->data(0, Qt::UserRole).toInt() == *position) row = list->topLevelItem(at);
    if (row == nullptr) {
        host_.status_line().set(QStringLiteral("検索で表示されていないグループです。検索欄を空にすると選択できます。"));
        return;
    }
    const QModelIndex index = list->indexFromItem(row);
    if (additive) {
        // Toggle also takes a group out again when it was selected already.
        list->selectionModel()->select(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    } else {
        // Replaces the selection and makes the row current as well, so keyboard steps in the list
        // go on from there.
        list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    }
    list->scrollToItem(row);
}

// Says why the selection can't be dragged; an empty text means that it can. It uses the summary
// that refresh_spatial() stored, so it costs no new read of the mission.
QString MapHost::map_move_reason() {
    if (host_.editor() == nullptr || host_.blocked()) return QStringLiteral("処理中のため移動できません。");
    // No summary means no selection, or one that the analysis refused.
    if (!summary_) return QStringLiteral("この選択は移動できません。");
    std::vector<QString> names;
    std::size_t others = 0;
    // The names are fetched only once a blocked group turns up, so a movable selection doesn't pay
    // for them.
    std::optional<std::map<editor::Selector, QString>> shown;
    for (const spatial::TransformInfo& info : summary_->groups) {
        if (info.translatable()) continue;
        // Three groups are named and the rest counted: with five blocked groups the text has three
        // names and "ほか 2".
        if (names.size() >= 3) {
            ++others;
            continue;
        }
        if (!shown) shown = _shown_names();
        const auto found = shown->find(info.selector);
        names.push_back(display_text(found != shown->end() ? found->second : from_text(info.name), 40));
    }
    if (names.empty()) return {};
    QString text = QStringLiteral("移動できないグループを含みます: ");
    for (std::size_t at = 0; at < names.size(); ++at) text += (at > 0 ? QStringLiteral("、") : QString()) + names[at];
    if (others > 0) text += QStringLiteral(" ほか ") + QString::number(others);
    return text + QStringLiteral("\n（理由は「移動・回転」タブ）");
}

void MapHost::map_move(std::int64_t north, std::int64_t east) {
    const std::vector<editor::Selector> selection = host_.selected();
    // Asked again at the drop, since a job may have begun or the selection changed while the drag
    // was under way.
    if (!map_move_reason().isEmpty() || selection.empty()) return;
    // The offset comes in whole metres, so a shorter drag arrives as zero in both directions. No
    // edit is started for it, and the user is told why nothing moved.
    if (north == 0 && east == 0) {
        host_.status_line().set(QStringLiteral("移動量が 1 m 未満のため、変更していません。"));
        return;
    }
    host_.edit(
        [origin = host_.editor(), selection, north, east] {
            const std::vector<editor::GroupRef> refs = map_refs(selection);
            return std::any(spatial::translate_groups(*origin, refs, spatial::Number(north), spatial::Number(east)));
        },
        QStringLiteral("%1 グループを地図上で移動しました（").arg(static_cast<qlonglong>(selection.size())) +
            qs(map_view::format_offset(north, east)) + QStringLiteral("）。Ctrl+Z で戻せます。"));
}

// Chooses between two menus: a group that belongs to the selection gets the group menu of the
// list, while empty ground, zones and unselected groups get the menu for the point clicked.
void MapHost::map_context(const map_view::MapItem* item, QPoint global, map_view::Point world) {
    if (host_.blocked() || host_.editor() == nullptr) return;
    GroupTab& tab = host_.group_tab();
    if (item != nullptr && (item->kind == map_view::ItemKind::group || item->kind == map_view::ItemKind::static_)) {
        const std::vector<editor::Selector> selection = host_.selected();
        // The group menu acts on the selection, so it's offered only when the clicked group is
        // part of it.
        if (std::find(selection.begin(), selection.end(), item->key) != selection.end()) {
            tab.open_group_menu(global);
            return;
        }
    }
    QMenu* menu = tab.new_menu();
    if (item != nullptr && map_view::is_zone_kind(item->kind)) {
        QAction* zone = menu->addAction(qs(map_view::zone_label(*item)) + QStringLiteral("をゾーン タブで開く"));
        // The item is copied into the action, which then doesn't depend on the pointer still being
        // good when the user chooses it.
        connect(zone, &QAction::triggered, this, [this, zone_item = *item] { _open_zone_from_map(zone_item); });
        menu->addSeparator();
    }
    tab.fill_map_menu(*menu, map_point(world.first, world.second));
    tab.menu_entry(menu, tab.ui().paste_button, QStringLiteral("貼り付け"), QStringLiteral("Ctrl+V"));
    menu->addSeparator();
    // Qt shows the part after the tab in the shortcut column; it's text only and binds no key.
    QAction* whole = menu->addAction(QStringLiteral("全体表示\t0"));
    connect(whole, &QAction::triggered, this, [this] {
        if (ui_.map_view != nullptr) ui_.map_view->fit_view();
    });
    tab.popup(menu, global);
}

void MapHost::_open_zone_from_map(const map_view::MapItem& item) {
    ZoneChooser* form = host_.zone_chooser();
    if (form == nullptr) return;
    QComboBox* chooser = form->chooser();
    if (chooser == nullptr) return;
    const std::vector<zones::ZoneInfo>& listed = form->chooser_zones();
    for (std::size_t at = 0; at < listed.size(); ++at) {
        // The list of zones and the chooser's entries run in parallel, so the position in one is
        // the index in the other. The count guards against a chooser with fewer entries.
        if (listed[at].selector != item.key || static_cast<int>(at) >= chooser->count()) continue;
        // As a choice made in the chooser: the form shows the zone by its
        // own rule for unapplied inputs.
        const int index = static_cast<int>(at);
        // Setting the index from code doesn't emit activated(), the signal for a user's choice, so
        // it's emitted by hand. The index has to be set first, so that the form finds the new
        // entry when it reacts.
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
        break;
    }
    GroupTab::reveal(chooser);
}

void MapHost::show_selection_on_map() {
    if (ui_.map_view == nullptr) return;
    const std::vector<editor::Selector> chosen = host_.selected();
    const std::set<map_view::Key> selection(chosen.begin(), chosen.end());
    std::optional<map_view::Box> box;
    // Goes by the items of the shown scene and not by the document, so it can run at any time and
    // finds just what the sketch can show.
    for (const map_view::MapItem& item : ui_.map_view->scene().items) {
        if (item.kind != map_view::ItemKind::group && item.kind != map_view::ItemKind::static_) continue;
        if (!selection.contains(item.key)) continue;
        // The box begins as a single point at the first match and grows from there. Beginning at
        // zero would pull the origin of the map into it.
        if (!box) box = map_view::Box{item.x, item.y, item.x, item.y};
        box->min_x = std::min(box->min_x, item.x);
        box->min_y = std::min(box->min_y, item.y);
        box->max_x = std::max(box->max_x, item.x);
        box->max_y = std::max(box->max_y, item.y);
    }
    if (!box) {
        host_.status_line().set(QStringLiteral("選択中のグループは地図に描ける座標がありません。"));
        return;
    }
    QWidget* canvas = ui_.map_view->canvas();
    // At least one pixel, so a canvas without a size yet can't lead to a division by zero.
    const double width = std::max(1, canvas->width());
    const double height = std::max(1, canvas->height());
    const map_view::View view = ui_.map_view->view();
    const map_view::Box visible = map_view::visible_rect(view, width, height);
    // The scale changes only when the selection would take more than nine tenths of the visible
    // width or height. With 10000 units visible, a selection 9500 wide is fitted anew, while one
    // 4000 wide keeps the zoom and is only centred.
    if (box->max_x - box->min_x > 0.9 * (visible.max_x - visible.min_x) ||
        box->max_y - box->min_y > 0.9 * (visible.max_y - visible.min_y)) {
        ui_.map_view->set_view(map_view::fit(*box, width, height, 60.0));
    } else {
        ui_.map_view->set_view(
            map_view::View{view.scale, (box->min_x + box->max_x) / 2.0, (box->min_y + box->max_y) / 2.0});
    }
    ui_.map_view->redraw();
}

// Runs whenever one of the panes is resized. It needs the list, the map and a third pane, and does
// nothing while the map is wide enough.
void MapHost::_keep_map_width() {
    QSplitter* panes = host_.group_tab().ui().group_panes;
    if (keeping_width_ || panes == nullptr || panes->count() < 3) return;
    const QList<int> sizes = panes->sizes();
    if (sizes.size() < 3) return;
    const std::optional<int> position = kept_map_sash(sizes[0], sizes[1]);
    if (!position) return;
    // setSizes() resizes the panes, which calls this method again through their bindings; the flag
    // ends that inner call at once.
    keeping_width_ = true;
    // What the list gives up goes to the map, and the third pane and the sum stay the same. Sizes
    // of 400, 200 and 300 with a new position of 360 become 360, 240 and 300.
    panes->setSizes({*position, sizes[1] + (sizes[0] - *position), sizes[2]});
    keeping_width_ = false;
}

// ---------------------------------------------------------------------------
// Terrain layers

MapTerrain MapHost::_terrain_layer(const editor::Editor* editor) {
    if (!host_.install_path() || editor == nullptr) return {};
    // A mission without a theatre is looked up under an empty name and cached like the others.
    return _theatre_layer(geo::mission_theatre(*editor).value_or(Text()));
}

// Returns the theatre's layer from the cache, or reads and stores it. Once an installation is set,
// both pointers are filled, so whether the terrain can be used has to be asked of the geo object
// and not told from a null.
MapTerrain MapHost::_theatre_layer(const Text& theatre) {
    if (!host_.install_path()) return {};
    const std::filesystem::path& install = *host_.install_path();
    // The folder's time is part of the key, so a terrain folder that has changed on disk leads to
    // a new read even when the path is the same.
    GeoKey key{install.string(), theatre, terrains_time(install)};
    // Hands out the same shared pointers each time; draw_coordinates() relies on this to see that
    // the layer hasn't changed.
    if (const auto found = geo_cache_.find(key); found != geo_cache_.end()) return found->second;
    ++terrain_reads_;
    auto geo = std::make_shared<geo::TerrainGeo>(geo::open_terrain_geo(install, theatre));
    // The lines are read for this geo object, so it has to be opened first.
    auto lines = std::make_shared<geo_lines::TerrainLines>(geo_lines::open_terrain_lines(*geo, line_data_folder()));
    MapTerrain layer{std::move(geo), std::move(lines)};
    geo_cache_.emplace(std::move(key), layer);
    return layer;
}

// Lists the theatres of the installation for the new-mission dialog. When the terrain folder can't
// be read, the answer is empty and isn't cached, so a later call tries again.
std::vector<Text> MapHost::_installed_theatres() {
    if (!host_.install_path()) return {};
    const std::filesystem::path& install = *host_.install_path();
    const std::optional<std::int64_t> time = terrains_time(install);
    if (!time) return {};
    const std::pair<std::string, std::optional<std::int64_t>> key{install.string(), time};
    // Only the last answer is kept: another installation or a changed folder replaces it.
    if (theatre_cache_ && theatre_cache_->first == key) return theatre_cache_->second;
    theatre_cache_.emplace(key, geo::installed_theatres(install));
    return theatre_cache_->second;
}

// ---------------------------------------------------------------------------
// The online map

std::optional<std::filesystem::path> MapHost::_tile_folder() const {
    // No folder means that tiles are kept in memory for this run only, which is also what the
    // question tells the user.
    const settings::SettingsStore* store = host_.settings_store();
    if (store == nullptr) return std::nullopt;
    if (!settings::check_user_folder(store->folder()).problem.empty()) return std::nullopt;
    return store->folder() / "map-tiles" / "osm";
}

// Brings the flag, the checkbox and the menu entry to the same state. It neither saves the choice
// nor touches the tile layer; callers do that in separate steps.
void MapHost::_set_online(bool on) {
    online_map_ = on;
    if (QCheckBox* box = host_.group_tab().ui().online_check; box != nullptr && box->isChecked() != on) {
        // Keeps listeners from taking this for a user's change and starting the toggle again.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    if (ui_.online_entry != nullptr && ui_.online_entry->isChecked() != on) {
        const QSignalBlocker quiet(ui_.online_entry);
        ui_.online_entry->setChecked(on);
    }
}

void MapHost::_online_map_toggled(bool on) {
    if (host_.closed()) return;
    // Done before the question, so both controls agree while the dialog is open.
    _set_online(on);
    if (on) {
        const std::optional<std::filesystem::path> folder = _tile_folder();
        const QString where =
            folder ? QString::fromStdU16String(folder->u16string()) : map_text("memory_only");
        const bool confirmed = host_._modal_call([&] {
            return host_.ask_ok_cancel(map_text("confirm_title"), online_map_consent(where), "ja");
        });
        // A refusal puts both controls back and leaves before the choice is saved or a tile layer
        // is made.
        if (!confirmed) {
            _set_online(false);
            return;
        }
    }
    // Reached for switching off as well, so the next start follows the last choice.
    host_._remember_settings([on](settings::UserSettings& next) { next.online_map = on; });
    _apply_online_map();
}

void MapHost::_apply_online_map() {
    if (host_.closed() || ui_.map_view == nullptr) return;
    // A layer that exists is kept, so a repeated call doesn't throw away its tiles or start a
    // second fetcher.
    if (online_map_ && tile_layer_ == nullptr) {
        const std::optional<std::filesystem::path> folder = _tile_folder();
        auto cache = std::make_shared<map_tiles::TileCache>(folder);
        // A fetch function set on this host takes precedence; otherwise tiles come over HTTP.
        auto fetcher = std::make_shared<map_tiles::TileFetcher>(
            std::move(cache), tile_fetch_ ? tile_fetch_ : map_tiles::http_fetch_function());
        // Tiles can arrive late. QPointer turns null when the view is destroyed, so the callback
        // then does nothing.
        QPointer<map_view::MapView> map(ui_.map_view);
        tile_layer_ = new map_tiles::TileLayer(
            ui_.map_view->canvas(), std::move(fetcher),
            [map] {
                if (!map.isNull()) map->tiles_ready();
            },
            [this](const QString& text) { _tile_status(text); });
        ui_.map_view->set_tiles(tile_layer_);
    } else if (!online_map_) {
        _close_tile_layer();
    }
    _update_map_status();
}

void MapHost::_tile_status(const QString& text) {
    if (host_.closed()) return;
    host_.group_tab().ui().map_status_var->set(text);
}

// Explains on the line above the map why no online map can be shown. The reasons are tried in the
// order in which the user has to deal with them: installation, mission, then terrain.
void MapHost::_update_map_status() {
    widgets::TextVariable* line = host_.group_tab().ui().map_status_var;
    if (line == nullptr) return;
    QString reason;
    if (online_map_) {
        if (!host_.install_path()) {
            reason = map_text("no_install");
        } else if (host_.editor() == nullptr) {
            reason = map_text("no_mission");
        } else if (ui_.map_view == nullptr || !ui_.map_view->scene().projection) {
            // The theatre of the shown scene's layer: nothing of the document
            // is read here, so a running job is never overlapped.
            const QString theatre = map_geo_ != nullptr && !map_geo_->theatre.empty() ? from_text(map_geo_->theatre)
                                                                                       : QStringLiteral("?");
            reason = map_text("no_projection");
            reason.replace(QStringLiteral("{theatre}"), theatre);
        }
    }
    // The line is shared with _tile_status(). It's written when there's a reason, when an earlier
    // one must go, or when the online map is off. After a mission is opened, the old reason is
    // cleared once; from then on both are empty and the tile layer's own messages are left alone.
    if (!reason.isEmpty() || !map_reason_.isEmpty() || !online_map_) line->set(reason);
    map_reason_ = reason;
}

// ---------------------------------------------------------------------------
// The export

void MapHost::export_map() {
    if (host_.busy() || host_.closed() || host_.blocked() || host_.editor() == nullptr) return;
    // Shares ownership, so the editor outlives the dialogs and the job even if the window moves on
    // to another mission.
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::uint64_t epoch = host_.document_epoch();
    if (!host_.install_path()) {
        host_._modal_call([&] { host_.show_information(export_text("title"), export_text("no_install")); });
        return;
    }
    const std::shared_ptr<const geo::TerrainGeo> geography = _terrain_geo(origin.get());
    // Without a usable projection nothing is exported. A mission that names no theatre gets its
    // own message, as there's no terrain name to put into the general one.
    if (geography == nullptr || !geography->available()) {
        QString text;
        if (!geo::mission_theatre(*origin)) {
            text = export_text("no_theatre");
        } else {
            text = export_text("unavailable");
            text.replace(QStringLiteral("{theatre}"),
                         geography != nullptr ? from_text(geography->theatre) : QStringLiteral("?"));
            text.replace(QStringLiteral("{reason}"),
                         qs(map_view::geo_reason_ja(geography != nullptr ? geography->reason : std::string())));
        }
        host_._modal_call([&] { host_.show_information(export_text("title"), text); });
        return;
    }
    QString proposed = QStringLiteral("mission");
    // A mission opened from "sortie.miz" is offered as "sortie.kml"; one that has no file yet is
    // offered as "mission.kml".
    if (const std::optional<std::filesystem::path> opened = origin->source_path(); opened && !opened->empty())
        proposed = QString::fromStdU16String(opened->stem().u16string());
    const std::optional<std::filesystem::path> chosen = host_._modal_call([&] {
        return host_.hooks().save_file(export_text("title"), proposed + QStringLiteral(".kml"), export_text("filetypes"));
    });
    // The window goes on handling events while the dialog is open, so the document may have been
    // replaced. The export is then dropped rather than written from a mission no longer on show.
    if (!chosen || !host_._document_current(origin.get(), epoch)) return;
    std::filesystem::path path = *chosen;
    // Added only when the name has no extension: "area" becomes "area.kml", while "area.geojson"
    // stays.
    if (!path.has_extension()) path += ".kml";

    Job<geo_export::ExportCounts> job;
    job.kind = JobKind::inspect;
    job.label = export_text("writing");
    // The plain pointer serves as an identity here. The operation below shares ownership of the
    // editor, so the address can't pass to another one while the job holds it.
    job.is_current = [this, document = origin.get(), epoch] { return host_._document_current(document, epoch); };
    // Captures everything it needs by value and nothing of this host, so it can run apart from the
    // window's widgets.
    job.operation = [origin, geography, path] { return geo_export::write_export(*origin, geography.get(), path); };
    job.on_success = [this, path](geo_export::ExportCounts& counts) {
        // A kind that the export doesn't list counts as 0, so the message never keeps an unfilled
        // mark.
        const auto count_of = [&counts](std::string_view kind) -> qlonglong {
            for (const auto& [name, count] : counts.features)
                if (name == kind) return count;
            return 0;
        };
        QString text = export_text("written");
        text.replace(QStringLiteral("{name}"), QString::fromStdU16String(path.filename().u16string()));
        text.replace(QStringLiteral("{group}"), QString::number(count_of("group")));
        text.replace(QStringLiteral("{route}"), QString::number(count_of("route")));
        text.replace(QStringLiteral("{zone}"), QString::number(count_of("zone")));
        QStringList items;
        for (const auto& [key, count] : counts.left_out) {
            if (count == 0) continue;
            // The key itself is shown when the table has no text for it, so a new kind of omission
            // is still reported.
            QString label = qs(key);
            for (const auto& [left_key, left_text] : geo_export::LEFT_OUT_TEXT)
                if (left_key == key) label = qs(left_text);
            items << label + QLatin1Char(' ') + QString::number(count);
        }
        if (!items.isEmpty()) {
            QString left = export_text("left_out");
            left.replace(QStringLiteral("{items}"), items.join(QStringLiteral("、")));
            text += QLatin1Char(' ') + left;
        }
        // Cut because a long file name or many kinds of omitted items could outgrow the status
        // line.
        host_.status_line().set(cut_text(text, 400));
    };
    host_.jobs().run_job(std::move(job));
}

}  // namespace quorvane::gui
