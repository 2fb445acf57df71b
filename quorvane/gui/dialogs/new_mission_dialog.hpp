// The new-mission dialog: a plain top-level window (not the form-dialog
// base) in which the user describes a new, structural mission on four
// scrolled tabs (General, Positions, Weather (static), Briefings), places the
// three bullseyes and the map centre by clicking a terrain map, switches the
// language of every text, and presses Create or Cancel.
//
// It owns no document, writes no file, runs no Lua and reads no
// installation itself: the theatre names, the installation catalog and the
// terrain lookup are handed in by the caller. Create turns the texts into a
// mission spec (new_mission_dialog_model.hpp), builds the candidate with the
// new-mission builder and opens it once as an archive; only then does the
// dialog close with a result. A refusal keeps every input.
//
// Lifetime: closing happens once (Create, Cancel, Escape or the window's
// close button); the teardown then runs once: entry histories disposed,
// field notifications disconnected, pending idle calls cancelled, owned key
// and event bindings removed while their widgets exist, the window
// destroyed.
//
// Everything runs on the main thread.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/models/new_mission_dialog_model.hpp"
#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QButtonGroup;
class QGridLayout;
class QVBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QWheelEvent;

namespace quorvane::map_view {
class MapView;
}

namespace quorvane::new_mission_dialog {

namespace detail {

// The click targets in their order, each with the key of its map marker:
// ("bullseye", side) for a bullseye, ("map_center") for the map centre.
struct MapTarget {
    std::string_view key;
    std::array<std::string_view, 2> marker;  // the second part empty when the key has one
};
inline constexpr std::array<MapTarget, 4> MAP_TARGETS = {{
    {"bullseye_red", {"bullseye", "red"}},
    {"bullseye_blue", {"bullseye", "blue"}},
    {"bullseye_neutrals", {"bullseye", "neutrals"}},
    {"map_center", {"map_center", ""}},
}};
// The coalition of each target's marker; the map centre has none.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TARGET_SIDES = {{
    {"bullseye_red", "red"},
    {"bullseye_blue", "blue"},
    {"bullseye_neutrals", "neutrals"},
}};
// A click this many pixels or fewer from an airfield takes its position.
inline constexpr double SNAP_PX = 10.0;
// The terrain map's height in pixels.
inline constexpr int MAP_HEIGHT = 300;
// Country names shown under an ID list before the rest is only counted.
inline constexpr std::size_t NAMES_SHOWN = 6;
// A country ID the catalog does not know, and a placed point that is no
// airfield.
inline constexpr std::string_view UNKNOWN_COUNTRY = "? ({country})";
inline constexpr std::string_view PLACE_XY = "X {x} / Y {y}";

}  // namespace detail


// What the caller's terrain lookup gives for a theatre name: its layer (or
// none) and its coastline and border lines (or none).
struct TerrainLayers {
    std::shared_ptr<const geo::TerrainGeo> geo;
    std::shared_ptr<const geo_lines::TerrainLines> lines;
};
using TerrainLookup = std::function<TerrainLayers(const Text& theatre)>;

// Where a shown error came from.
enum class ErrorSource { form, core, archive };

// A spin box over whole numbers whose text stays free: nothing typed is
// refused or corrected (the form's parser judges it, so a blank or "2024.0"
// reaches it as typed). The arrows step by one from the text read as a whole
// number (the low end for a text that is none), wrapping around at the ends
// when asked.
class FreeSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    FreeSpinBox(QWidget* parent, std::int64_t low, std::int64_t high, bool wrap);

    QLineEdit* line_edit() const { return lineEdit(); }
    QString text_value() const;
    void set_text_value(const QString& text);
    // Adds a separator and the spin box's Step up and Step down to a menu.
    void add_steps(QMenu* menu);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

  protected:
    StepEnabled stepEnabled() const override;

  private:
    std::int64_t low_;
    std::int64_t high_;
    bool wrap_;
};

class NewMissionDialog : public QDialog {
    Q_OBJECT
  public:
    // What Create calls, replaceable by a host (tests): the builder and the
    // opening of the candidate as an archive.
    struct Hooks {
        std::function<new_mission::NewMissionCandidate(const new_mission::NewMissionSpec&)> build;
        std::function<void(const new_mission::NewMissionCandidate&)> open_candidate;
    };

    // Refuses a language other than "ja" or "en" (ValueError "language must
    // be one of ('ja', 'en')") before any window is made.
    NewMissionDialog(QWidget* parent, std::string_view language, std::vector<Text> theatres = {},
                     std::shared_ptr<const catalog::InstallCatalog> catalog = nullptr, TerrainLookup terrain = {});
    ~NewMissionDialog() override;

    // Every field key with its text (a multi-line field's whole text).
    FormValues values() const;
    // Sets one field's text (`enable_dust`: "1"/"true" switch it on).
    void set_value(std::string_view key, const QString& text);
    // The field's widget (the dust check box for `enable_dust`), or nullptr.
    QWidget* widget_for(std::string_view key) const;
    // A click on empty map space at mission (x, y).
    void place_point(double x, double y);
    void fill_coalition_defaults();
    void refresh_map();
    void apply_language(std::string_view language);
    void create();
    void cancel();

    const std::string& language() const { return language_; }
    bool closed() const { return closed_; }
    const std::optional<NewMissionDialogResult>& result() const { return *result_; }
    // The result record, shared so that it outlives the window.
    std::shared_ptr<const std::optional<NewMissionDialogResult>> outcome() const { return result_; }
    Hooks& hooks() { return hooks_; }
    // The error shown now (empty: none) and where it came from.
    const QString& error_text() const { return error_text_; }
    std::optional<ErrorSource> error_source() const;
    // The theatre whose map is drawn, if any, and the last placement text.
    const std::optional<Text>& drawn_theatre() const { return drawn_theatre_; }
    const QString& placement_text() const { return placement_text_; }
    // How often the terrain lookup was asked.
    int lookups() const { return lookups_; }

    // The widgets hosts and tests reach.
    struct Widgets {
        std::map<std::string, QPointer<QLineEdit>, std::less<>> vars;   // the line edit holding each text
        std::map<std::string, QPointer<QWidget>, std::less<>> entries;  // the widget of each single-line field
        std::map<std::string, QPointer<QPlainTextEdit>, std::less<>> texts;
        std::map<std::string, QPointer<QLabel>, std::less<>> labels;
        std::map<std::string, QPointer<QLabel>, std::less<>> unit_labels;
        std::map<std::string, QPointer<QLabel>, std::less<>> country_names;
        std::map<Tab, QPointer<QScrollArea>> tab_frames;
        std::map<Tab, QPointer<QWidget>> form_frames;
        QPointer<QPushButton> defaults_button;
        QPointer<QLabel> install_hint;
        QPointer<QLabel> positions_hint;
        QPointer<QWidget> target_line;
        QPointer<QLabel> target_label;
        // The current click target, a key of detail::MAP_TARGETS (bullseye_red at
        // first); the target buttons write it, and a write makes that target
        // current and the map's selection follow.
        QPointer<widgets::TextVariable> target_var;
        std::map<std::string, QPointer<QRadioButton>, std::less<>> target_buttons;
        QPointer<map_view::MapView> position_map;
        QPointer<QCheckBox> dust_check;
        // The dust switch behind the check box, off at first.
        QPointer<widgets::BooleanVariable> dust_var;
        QPointer<QTabWidget> notebook;
        QPointer<QPushButton> create_button;
        QPointer<QPushButton> cancel_button;
        QPointer<QLabel> language_label;
        QPointer<QComboBox> language_box;
        QPointer<QLabel> facts_label;
        QPointer<QPlainTextEdit> error_label;
        QPointer<QLabel> notice_label;
    };
    const Widgets& ui() const { return ui_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The facts line and the notice wrap at the width minus 20, the two hints
    // at the width minus 60 (at least 200).
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

  private:
    void build();
    void build_tab(Tab tab);
    void build_map_block(QWidget* form, QVBoxLayout* column);
    void add_field(const FormField& field, QGridLayout* grid, int& row, QWidget* form);
    QWidget* single_line_widget(const FormField& field, QWidget* form);
    void place_window(QWidget* parent);

    // Key and event rules of the whole window.
    bool on_return(QWidget* target);
    bool on_escape();
    bool on_wheel(QWidget* target, QEvent* event);
    bool on_focus(QWidget* target);
    // The field key a widget belongs to (walking up its parents).
    std::optional<std::string> field_of(const QWidget* widget) const;
    void scroll_into_view(const std::string& key);
    // Runs `callback` at the next idle moment unless the dialog closes first.
    void after_idle(std::function<void()> callback);

    void show_error();
    void set_error(std::optional<ErrorSource> source, std::optional<FormError> form_error, QString detail);
    void update_country_names(const std::string& key);
    void renew_markers();
    std::vector<map_view::MapItem> markers() const;
    const TerrainLayers& lookup(const Text& theatre);
    void on_map_select(const map_view::MapItem* item);
    void follow_target();
    QString text(std::string_view key, const form_dialog::TextParams& params = {}) const;

    void close_once();
    void teardown();

    Widgets ui_;
    std::string language_;
    std::vector<Text> theatres_;
    std::shared_ptr<const catalog::InstallCatalog> catalog_;
    TerrainLookup terrain_;
    Hooks hooks_;

    std::map<Text, TerrainLayers> lookup_cache_;
    int lookups_ = 0;
    std::optional<Text> drawn_theatre_;
    std::vector<geo::Place> airfields_;
    map_view::Scene scene_;
    QString placement_text_;
    // Where the two hints wrap, and the positions hint's text.
    int hint_wrap_ = 480;
    QString positions_hint_text_;
    QButtonGroup* target_group_ = nullptr;

    std::shared_ptr<std::optional<NewMissionDialogResult>> result_;
    bool closed_ = false;
    bool destroyed_ = false;
    QString error_text_;
    std::optional<ErrorSource> error_source_;
    std::optional<FormError> form_error_;
    QString error_detail_;

    widgets::OwnedBindings owned_bindings_;
    std::vector<std::unique_ptr<entry_history::EntryHistory>> histories_;
    std::vector<std::unique_ptr<entry_history::TextHistory>> text_histories_;
    std::vector<QMetaObject::Connection> traces_;
    std::vector<QPointer<QTimer>> pending_;
    std::map<std::string, QPointer<QWidget>, std::less<>> multiline_frames_;
};

// Opens the dialog over the parent, modal only when the parent is shown (a
// hidden parent's dialog stays unmapped and takes no grab), waits until it
// closes and returns its result (none after a cancel). `prepare`, when
// given, sees the dialog before it is shown (a host that replaces hooks).
std::optional<NewMissionDialogResult> show_new_mission_dialog(
    QWidget* parent, std::string_view language = "ja", std::vector<Text> theatres = {},
    std::shared_ptr<const catalog::InstallCatalog> catalog = nullptr, TerrainLookup terrain = {},
    const std::function<void(NewMissionDialog&)>& prepare = {});

}  // namespace quorvane::new_mission_dialog
