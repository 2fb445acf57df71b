// The four detail forms of the window: the mission's date, time and static
// weather (tab "日時・静的気象"), a trigger zone's centre and radius (tab
// "ゾーン"), one group's route-point values (inspector page "航路") and its
// properties (inspector page "基本設定").
//
// Each form shows the existing fields of its subject, built from the core's
// field specs, as typed inputs. Every input written is a draft of the
// renumbering consent (per form, subject and field path, with the value it
// was typed against), so drafts survive refreshes and changes of the
// selected group or chosen zone; the form's apply sends every changed field
// of the shown subject as one edit job, refused before any job when a draft
// no longer fits what the form shows. What the rows say is
// `detail_forms_model`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/models/detail_forms_model.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QComboBox;
class QEvent;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quorvane::gui {

class DetailForms : public QObject, public WindowPart, public ZoneChooser {
public:
    using FormMode = detail_forms::FormMode;

    // One shown field: a number entry, a check box or a choice.
    struct ShownField {
        fields::FieldPath path;
        std::string label;
        std::string value;
        enum class Input { entry, check, choice } input = Input::entry;
        std::vector<std::string> choices;
        std::optional<double> minimum;
        std::optional<double> maximum;
        bool integer = false;

        bool operator==(const ShownField&) const = default;
    };

    // One form's widgets and what it shows now.
    struct Form {
        FormMode mode = FormMode::mission;
        // The form's page; gone when another part took its place.
        QPointer<QWidget> page;
        widgets::TextVariable* description = nullptr;
        QLabel* description_label = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* revert = nullptr;
        // The route form's route table button.
        QPushButton* route_table = nullptr;
        // The zone form's chooser.
        QComboBox* chooser = nullptr;
        QScrollArea* canvas = nullptr;
        QWidget* body = nullptr;
        QGridLayout* grid = nullptr;
        // The shown inputs' texts, their widgets and their shown values.
        std::map<fields::FieldPath, widgets::TextVariable*> values;
        std::map<fields::FieldPath, QWidget*> inputs;
        std::map<fields::FieldPath, QString> defaults;
        std::vector<ShownField> specs;
        // How many fields the subject has (the form shows at most
        // MAX_SHOWN_FIELDS of them).
        std::size_t total = 0;
        // The editor and document epoch the rows were built for.
        const editor::Editor* built_editor = nullptr;
        std::uint64_t built_epoch = 0;
        // The base of a draft put back into an input at the last refresh.
        std::map<fields::FieldPath, QString> bases;
        // The shown subject: the empty path for the mission, a zone or group
        // selector; none when the form shows none.
        std::optional<editor::Selector> context;
        // The group selection the route and properties forms were built for.
        std::vector<editor::Selector> selection;
        // The route form's read-only rows and the note when they cannot be read.
        std::vector<fields::FieldSpec> readonly;
        QString readonly_note;
        // The zone chooser's zones and the zone table's read error.
        std::vector<zones::ZoneInfo> zones;
        std::string zones_error;
        std::vector<QPointer<QLabel>> notes;
        int wrap = detail_forms::NOTE_WRAP;
        // The hints (and the readouts' read-only tags) in the third column:
        // each goes under its input, in the grid row kept free below it,
        // while the form is narrower than the rows with every hint beside.
        struct SideNote {
            QLabel* label = nullptr;
            int row = 0;
        };
        std::vector<SideNote> side_notes;
        int wide_width = 0;
        bool stacked = false;
    };

    explicit DetailForms(WindowHost& host);
    ~DetailForms() override;

    // Builds the mission and zone tabs and the route and properties pages.
    void build() override;
    // The mission and zone forms follow the document and its mission text,
    // the route and properties forms also the selection.
    void refresh(const Changes& changes) override;
    void update_controls() override;

    // The form as it shows now: a group form whose page was hidden at the
    // last refreshes is filled first (as when its page is shown).
    const Form& form(FormMode mode) const {
        // The forms are never const objects: the const reader may fill.
        const_cast<DetailForms*>(this)->_catch_up(mode);
        return forms_.at(mode);
    }
    // The weather card's placeholder on the mission tab, until a part puts
    // its panel there (`WindowHost::place_panel`, "雲・霧・砂塵など").
    QWidget* weather_card() const { return weather_card_.data(); }

    // Rebuilds one form, or all four (nothing while a job runs). With
    // `keep_unchanged`, a form that would show the same subject, fields,
    // values and notes keeps its rows (and the inputs typed into them).
    void refresh_details(std::optional<FormMode> mode = std::nullopt, bool keep_unchanged = false);
    // Whether a group form missed a refresh while its page was hidden (it
    // is filled when its page is shown or the form is read).
    bool due(FormMode mode) const { return due_.contains(mode); }
    // How many times a form's rows were built (for the tests).
    int rows_built() const { return rows_built_; }
    // The form's apply and revert buttons.
    void apply_details(FormMode mode);
    void reload_details(FormMode mode);
    // The zone form shows the zone of `selector` at its next refresh, else
    // the zone at `fallback` (capped at the last), and refreshes now.
    void show_zone(std::optional<editor::Selector> selector, std::optional<std::size_t> fallback = std::nullopt);
    // Sets the wrap width of the form's notes from its canvas width.
    void _wrap_form_notes(FormMode mode, int width);

    // The zone chooser the zone actions act on.
    const std::vector<zones::ZoneInfo>& chooser_zones() const override { return form(FormMode::zones).zones; }
    const std::string& zones_error() const override { return form(FormMode::zones).zones_error; }
    // None once another part took the zone tab's place.
    QComboBox* chooser() const override {
        return form(FormMode::zones).page ? form(FormMode::zones).chooser : nullptr;
    }
    QWidget* actions_place() const override { return zone_actions_.data(); }
    void set_zone_pending(std::optional<editor::Selector> selector, std::optional<std::size_t> fallback) override;
    void clear_zone_pending() override { _zone_pending.reset(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_details(QWidget* parent, FormMode mode);
    void _fill(Form& form, bool keep_unchanged = false);
    // Refreshes `modes` keeping unchanged rows; a group form whose page is
    // not the inspector's shown one is only marked due.
    void _refresh_kept(std::initializer_list<FormMode> modes);
    // Whether a group form's page is the inspector's shown page.
    bool _shown(const Form& form) const;
    // Fills a due form, unless a job runs (it stays due).
    void _catch_up(FormMode mode);
    // Fills each group form that missed refreshes and whose page is shown.
    void _catch_up_shown();
    void _fill_zones(Form& form);
    void _route_readouts(Form& form, const editor::Selector& group, const std::vector<fields::FieldSpec>& specs);
    void _build_rows(Form& form, std::size_t total);
    void _add_input_row(Form& form, const ShownField& field, int row);
    QLabel* _add_note(Form& form, const QString& text, std::string_view colour, int row);
    // Puts the side notes beside their inputs, or under them when the
    // canvas is too narrow for that.
    void _lay_side_notes(Form& form);
    // Copies the shown inputs into the consent's drafts of the shown subject.
    void _remember_detail_inputs(Form& form);
    // One input was written: its draft follows.
    void _input_written(Form& form, const fields::FieldPath& path);
    void _clear_rows(Form& form);
    bool available() const;

    WindowHost& host_;
    std::map<FormMode, Form> forms_;
    QPointer<QWidget> weather_card_;
    // Under the zone chooser: the zone actions' place.
    QPointer<QWidget> zone_actions_;
    std::optional<std::pair<std::optional<editor::Selector>, std::optional<std::size_t>>> _zone_pending;
    int rows_built_ = 0;
    // The group forms refreshed while their page was hidden: the refresh
    // that follows the selection or the mission would build rows nobody
    // sees, so it waits until the page is shown.
    std::set<FormMode> due_;
};

}  // namespace quorvane::gui
