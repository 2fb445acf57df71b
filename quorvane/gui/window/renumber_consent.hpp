// The renumbering consent: the unapplied inputs of the detail forms that
// are keyed by group, unit and zone paths, what an edit that renumbers those
// paths does to them and to the selection, and the question asked before an
// undo or redo that would renumber them.
#pragma once

#include <QString>

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/models/gui_layout.hpp"

class QWidget;

namespace quorvane::gui {

class WindowHost;

// A typed text and the committed text it was typed against.
struct DetailDraft {
    QString base;
    QString value;

    bool operator==(const DetailDraft&) const = default;
};

// The drafts of one detail form: per subject (the empty path for the
// mission, a zone or group selector) the typed fields by path, and the
// document they were typed in (none once they were dropped). The form keeps
// its widgets beside these.
struct DetailForm {
    std::map<editor::Selector, std::map<fields::FieldPath, DetailDraft>> drafts;
    std::weak_ptr<const editor::Editor> editor;
};

class RenumberConsent {
public:
    explicit RenumberConsent(WindowHost& host);
    RenumberConsent(const RenumberConsent&) = delete;
    RenumberConsent& operator=(const RenumberConsent&) = delete;

    // The detail forms by mode: mission, zones, route, properties.
    const std::map<std::string, DetailForm>& detail_forms() const { return _detail_forms; }
    // The form of `mode` shows `document` now: its drafts belong to that
    // document (a form of another document neither counts nor asks).
    void show_document(const std::string& mode, const std::shared_ptr<const editor::Editor>& document);
    // A field typed in the form of `mode` for `subject`, against the
    // committed text `draft.base`; the form belongs to the open document.
    void record_draft(const std::string& mode, const editor::Selector& subject, const fields::FieldPath& field,
                      DetailDraft draft);
    // The typed field is applied or typed back to its committed text.
    void drop_draft(const std::string& mode, const editor::Selector& subject, const fields::FieldPath& field);
    // Every draft of the form of `mode` goes (a revert, another document).
    void drop_form_drafts(const std::string& mode);

    // The window's line of unapplied detail inputs: `show` is told the count
    // of detail drafts of the open document after every change of them.
    void on_detail_drafts(std::function<void(std::size_t)> show);
    void _update_detail_draft_summary() const;
    // Another tab's unapplied inputs (the briefing's drafts, the weather
    // panel's) join the count of the leave and save flows.
    void add_unapplied_count(std::function<std::size_t()> count);

    // The number of unapplied inputs across the tabs (the leave and save
    // flows warn about these).
    std::size_t _unapplied_draft_count() const;
    // Whether an edit that renumbers may go on: true without drafts, else the
    // answer to the question, asked over `over` when given (the dialog that
    // applies), else over the window.
    bool _confirm_layout_change(QWidget* over = nullptr);
    // Whether the undo (redo) of the step with this history label may run.
    bool _step_may_proceed(std::string_view label, bool redo);
    // Whether an edit that moves the zone layout (a zone delete) may go on:
    // true without zone drafts, else the answer to the question (over `over`
    // as above).
    bool _confirm_zone_drafts(QWidget* over = nullptr);

    // What an edit compares once it has succeeded: the paths of groups,
    // units and zones may move under drafts and the selection.
    struct EditSnapshot {
        std::shared_ptr<editor::Editor> origin;
        std::vector<editor::Selector> selection;
        std::vector<editor::GroupInfo> groups;
        // Whether the edit moved the group and unit layout and the zone
        // layout: worked out on the edit's worker (`watched`), which notes
        // the layouts before the edit and compares them after it, and read
        // on the main thread once the result is back.
        struct Moves {
            bool told = false;
            bool layout = false;
            bool zones = false;
        };
        std::shared_ptr<Moves> moves = std::make_shared<Moves>();
    };
    // Taken on the main thread before the edit's job starts: the selection
    // (a few records), nothing of the whole mission.
    EditSnapshot before_edit() const;
    // `operation` as the edit's worker runs it: the layouts of the state
    // before it are noted, and compared with the state after it once it
    // has succeeded, into `before.moves`.
    static std::function<std::any()> watched(const EditSnapshot& before, std::function<std::any()> operation);
    // After the edit succeeded: drops the drafts whose paths moved and
    // answers the selection to restore (the groups followed by their IDs
    // when the layout moved or the edit is `structural`). An edit whose
    // worker told nothing counts as one that moved both layouts.
    std::vector<editor::Selector> after_edit(const EditSnapshot& before, bool structural);

private:
    void _forget_detail_drafts();
    void _forget_zone_drafts();
    std::size_t _detail_draft_count() const;
    std::size_t _zone_draft_count() const;

    WindowHost& host_;
    std::map<std::string, DetailForm> _detail_forms;
    std::function<void(std::size_t)> show_summary_;
    std::vector<std::function<std::size_t()>> other_counts_;
};

}  // namespace quorvane::gui
