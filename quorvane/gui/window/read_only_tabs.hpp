// The three read-only tabs: the reference check with its result table, the
// structure tree of the mission table with its detail box, and the guide.
// What each row reads is `gui_tabs_model`; here they are laid out and wired.
#pragma once

#include <QObject>

#include <cstddef>
#include <map>
#include <memory>
#include <variant>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quorvane::gui {

// A "more" row: the next page of `table`'s entries, from `next`, goes under
// `parent`.
struct StructureMore {
    QTreeWidgetItem* parent = nullptr;
    const lua::LuaTable* table = nullptr;
    std::size_t next = 0;
};

// What the structure tree shows: the document read at the last refresh (it
// keeps the nodes alive and its text is what a selected row's source is read
// from, so no read meets a running job) and what each row stands for.
struct StructureState {
    std::shared_ptr<const lua::LuaDocument> document;
    std::map<const QTreeWidgetItem*, std::variant<const lua::Node*, StructureMore>> rows;
};

class ReadOnlyTabs : public QObject, public WindowPart {
public:
    struct Widgets {
        QPushButton* reference_button = nullptr;
        widgets::TextVariable* reference_status = nullptr;
        QTreeWidget* reference_tree = nullptr;
        QTreeWidget* structure_tree = nullptr;
        QPlainTextEdit* structure_detail = nullptr;
        QPlainTextEdit* scope_text = nullptr;
    };

    explicit ReadOnlyTabs(WindowHost& host);

    // Places the three tabs, in order, after the frame's.
    void build() override;
    const Widgets& ui() const { return ui_; }

    // Runs the reference inspection as an inspect job; nothing without a
    // document or while a job runs.
    void check_references();
    // Rebuilds the structure tree (nothing while a job runs) and empties the
    // reference results.
    void refresh();
    // The tree follows the document and its mission text; the reference
    // results go stale with any change of the document's state.
    void refresh(const Changes& changes) override;
    // Rebuilds the tree, closed, over the open document.
    void refresh_structure();
    // Opening a table row replaces its placeholder by the first page.
    void expand_structure(QTreeWidgetItem* item);
    // A "more" row adds the next page; a node row shows its source.
    void select_structure();
    // The check is offered with a document and no job.
    void update_controls() override;

private:
    // Empties the reference results.
    void _clear_references();
    void _build_references(QWidget* parent);
    void _build_structure(QWidget* parent);
    QTreeWidgetItem* _add_structure(QTreeWidgetItem* parent, const Text& key, const lua::Node& node);
    void _add_structure_page(QTreeWidgetItem* parent, const lua::LuaTable& table, std::size_t start);

    WindowHost& host_;
    Widgets ui_;
    StructureState _structure;
};

}  // namespace quorvane::gui
