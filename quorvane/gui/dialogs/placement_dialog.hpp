// The group placement dialog: the modal window in which the user places one
// new ground vehicle, ship, static object, plane or helicopter group.
//
// It never holds the Editor. The window gives it the unit types of the open
// mission and two callables that run the placement core for it: `submit`
// places the group (and returns the core's PlacedGroup, or raises the core's
// refusal as an EditorError), `preview` describes the same placement without
// a change (or answers nothing while a job runs or after the mission
// changed). Every conversion is the form model's, every refusal, assumption
// and provenance is shown through its reading.
//
// Planes and helicopters are offered only when the core accepts, for the
// chosen side and country, one of the types the mission shows in that
// category: the support probe asks at most 24 previews per aircraft category,
// and only when the side, the trimmed country or the trimmed type changed
// since the last probe. After one placement the form locks, so one dialog
// never places twice.
#pragma once

#include <QPointer>
#include <QString>

#include <any>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace quorvane::placement_dialog {

// Places the group: the core's PlacedGroup (any other value is shown as an
// unknown result), or the core's refusal raised as an EditorError.
using Submit = std::function<std::any(const GroupArguments&)>;
// The core's preview of the same arguments, or nothing when it cannot answer
// now.
using Preview = std::function<std::optional<placement::PlacementPreview>(const GroupArguments&)>;

// The arguments of the dialog.
struct GroupDialogArgs {
    catalog::MissionTypes types;
    Submit submit;
    const catalog::InstallCatalog* catalog = nullptr;
    std::string language = "ja";
    const catalog::TypeCatalog* type_catalog = nullptr;
    // Absent: aircraft are never offered.
    Preview preview;
    // The (x, y) the X and Y fields start with; absent: both start at "0".
    std::optional<std::pair<double, double>> position;
};

class GroupAddDialog : public form_dialog::FormDialog {
    Q_OBJECT
  public:
    // The widgets tests and the window reach.
    struct Widgets {
        QScrollArea* area = nullptr;
        QWidget* form = nullptr;
        QComboBox* side = nullptr;
        QComboBox* country = nullptr;
        QComboBox* category = nullptr;
        QLabel* category_note = nullptr;
        QComboBox* unit_type = nullptr;
        QLabel* type_note = nullptr;
        QLineEdit* count = nullptr;
        QLabel* count_note = nullptr;
        QLineEdit* x = nullptr;
        QLineEdit* y = nullptr;
        QLineEdit* heading = nullptr;
        QLineEdit* name = nullptr;
        QComboBox* skill = nullptr;
        QLabel* skill_note = nullptr;
        QLineEdit* altitude = nullptr;
        QComboBox* alt_type = nullptr;
        QLineEdit* speed = nullptr;
        QLabel* air_preview = nullptr;
        QCheckBox* unverified = nullptr;
        QLineEdit* static_category = nullptr;
        QLabel* static_note = nullptr;
        QLabel* message = nullptr;
        QPlainTextEdit* result_text = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* cancel = nullptr;
    };

    // Refuses a language other than "ja" and "en" before any window exists.
    GroupAddDialog(QWidget* parent, GroupDialogArgs args);

    const Widgets& ui() const { return ui_; }
    const std::vector<CountryChoice>& countries() const { return countries_; }
    const std::optional<placement::PlacedGroup>& placed() const { return placed_; }
    bool locked() const { return locked_; }
    bool submitting() const { return submitting_; }
    const std::set<std::string>& available_air() const { return available_air_; }
    const std::string& shown_category() const { return shown_category_; }
    const std::string& category_note_text() const { return category_note_text_; }

    // The form as the model reads it: every entry's text, the side and
    // category codes, the country and type texts, the skill, the altitude
    // type and the unverified box.
    FormValues form_values() const;
    // The same as (key, text) pairs; the box reads "1" or "".
    std::vector<std::pair<QString, QString>> values() const override;
    // The code at the category box's position, or "" when none is selected.
    std::string _category() const;

    // Places the group (the Place button, Return in an entry): the submit's
    // value after a placement, otherwise nothing.
    std::any apply();
    // Nothing while submitting; once locked, closes keeping the result;
    // otherwise closes with no result.
    void cancel() override;

    // The steps the widgets' events run.
    void _category_changed();
    void _type_changed();
    void _category_selected();
    void _air_inputs_changed();
    void _refresh_air_support();
    void _refresh_air_preview();

  private:
    using CheckAnswer = std::variant<std::monostate, detail::CheckFailure, placement::PlacementPreview>;

    // Closed, locked or submitting: no check runs and no preview is asked.
    bool _frozen() const;
    std::string tr_text(std::string_view key, const TextParams& params = {}) const;
    void build();
    QLabel* note_label(QWidget* parent, int wrap);
    void show_note(QLabel* label, const std::string& text, std::string_view colour);
    std::optional<std::string> _category_support(std::string_view category);
    CheckAnswer _core_check(const GroupArguments& args);
    void _set_category_offer(const std::vector<std::string>& notes);
    std::string _category_label(std::string_view code) const;
    void _lock_inputs();
    void _show_placed();
    void _show_unknown_result();
    void show_message(const std::string& message, bool error);
    void show_result_lines(const QString& lines);
    void focus_form_field(const std::string& field);

    catalog::MissionTypes types_;
    const catalog::TypeCatalog* type_catalog_ = nullptr;
    Submit submit_;
    Preview preview_;
    const catalog::InstallCatalog* catalog_ = nullptr;
    std::vector<CountryChoice> countries_;
    std::optional<placement::PlacedGroup> placed_;
    bool locked_ = false;
    bool submitting_ = false;
    std::vector<QPointer<QWidget>> inputs_;
    std::vector<QPointer<QWidget>> air_widgets_;
    std::vector<std::string> category_codes_;
    std::set<std::string> available_air_;
    std::optional<std::tuple<std::string, std::string, std::string>> air_key_;
    std::string shown_category_ = "vehicle";
    std::string category_note_text_;
    std::optional<std::pair<double, double>> position_;
    Widgets ui_;
};

// Opens the dialog over `parent`, waits until it closes and returns its
// outcome: applied once a submit returned, with the submit's value.
form_dialog::DialogOutcome show_group_dialog(QWidget* parent, GroupDialogArgs args);

}  // namespace quorvane::placement_dialog
