// The briefing tab: the five briefing texts of the open mission, one locale
// at a time, and the locale's map-resource index, read-only.
//
// What the user types is a draft per locale and field (a direct string of
// the mission table, which every locale shares, per field alone), taken at
// every keystroke; drafts survive changes of field and locale and every
// refresh, and those equal to the committed text are pruned after each
// refresh. The apply sends every draft of the shown locale, the shared ones
// included, as one edit job. The drafts count among the window's unapplied
// inputs (the consent's `_unapplied_draft_count`). What the lines say is
// `briefing_tab_model`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/models/briefing_tab_model.hpp"
#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QComboBox;
class QEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace quorvane::gui {

class BriefingTab : public QObject, public WindowPart {
public:
    struct Widgets {
        QComboBox* locale_box = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* discard = nullptr;
        QPushButton* revert = nullptr;
        widgets::TextVariable* description = nullptr;
        QLabel* description_label = nullptr;
        widgets::TextVariable* drafts_var = nullptr;
        QLabel* drafts_label = nullptr;
        QTreeWidget* field_list = nullptr;
        QLabel* field_title = nullptr;
        widgets::TextVariable* source = nullptr;
        QLabel* source_label = nullptr;
        widgets::TextVariable* reason = nullptr;
        QLabel* reason_label = nullptr;
        QPlainTextEdit* text = nullptr;
        QTreeWidget* resources = nullptr;
    };

    explicit BriefingTab(WindowHost& host);
    ~BriefingTab() override;

    void build() override;
    // Another document empties the drafts; the tab re-reads on any change of
    // the document's state.
    void refresh(const Changes& changes) override;
    void update_controls() override;
    JobRunner::Preparation edit_preparation() override;
    const Widgets& ui() const { return ui_; }
    const entry_history::TextHistory* history() const { return history_.get(); }

    // What the tab holds: the drafts, the shown locale and field, the
    // offered locales.
    const briefing_tab::Drafts& drafts() const { return drafts_; }
    const std::string& locale() const { return locale_; }
    const std::string& field() const { return field_; }
    const std::vector<std::string>& locales() const { return locales_; }
    // The record of a field of the shown locale, as last read; none when
    // the field is not there.
    const localization::BriefingField* record(const std::string& field) const { return _record(field); }

    void refresh_briefing();
    void apply_briefing();
    void revert_briefing_field();
    void discard_briefing_drafts();
    // The drafts after taking in the shown text.
    std::size_t _briefing_draft_count();
    // The field list's and the locale box's selection.
    void _briefing_field_changed();
    void _briefing_locale_changed();
    // The text box's content as it is.
    Text _briefing_text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_briefing(QWidget* page);
    void _briefing_sync_draft();
    void _briefing_text_modified();
    briefing_tab::DraftKey _briefing_draft_key(const localization::BriefingField* record) const;
    void _prune_briefing_drafts();
    void _set_briefing_reason(const localization::BriefingField* record, bool has_draft);
    void _show_briefing_field();
    // The field list takes the keyboard when the field is shown to the user
    // (the tab made current, a field chosen), never on a refresh.
    void _focus_field_list();
    void _update_briefing_states();
    void _update_briefing_summary();
    void _refresh_resources();
    const localization::BriefingField* _record(const std::string& field) const;
    void _set_text_editable(bool editable);
    bool available() const;

    WindowHost& host_;
    Widgets ui_;
    briefing_tab::Drafts drafts_;
    std::map<std::string, localization::BriefingField> records_;
    std::string locale_ = "DEFAULT";
    std::string field_ = "sortie";
    std::vector<std::string> locales_;
    std::optional<std::pair<briefing_tab::DraftKey, localization::BriefingField>> shown_;
    // What the text box held right after the field was shown, the draft it
    // was shown from (none: the stored text), and the stored text as the box
    // holds it: the box keeps no carriage return, paragraph separator or
    // text-frame mark, so a field is a draft only once its text differs from
    // what was shown.
    Text shown_text_;
    std::optional<Text> shown_draft_;
    Text shown_committed_;
    std::weak_ptr<const editor::Editor> editor_;
    bool showing_ = false;
    // The text box's undo (at most 200 levels), begun again whenever another
    // field or text is shown.
    std::unique_ptr<entry_history::TextHistory> history_;
    // The tab's page; gone when another part took its place.
    QPointer<QWidget> page_;
    // Lets the consent's count outlive this part safely.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvane::gui
