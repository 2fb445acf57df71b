// The group-placement host of the main window: the group-add button of the
// group list, and the entry of the map's menu of a point (at that point, in
// whole metres), open the modal placement dialog.
//
// The mission's unit types and countries are read on an inspect job first;
// the dialog opens from that job's completion, after the busy flag was
// cleared, with two callables bound to the editor, the document epoch and
// the mission text captured when the action started: `submit` places the
// group through the window's synchronous submit (an edit job waited for in
// a nested event loop) and selects the new group in the list; `preview`
// describes the same placement on the main thread, and answers nothing
// while a job runs or once the mission moved.
#pragma once

#include <QObject>
#include <QString>

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QMenu;

namespace quorvane::gui {

// The window's texts of the group placement.
const std::map<std::string_view, std::string_view>& GROUP_TEXT();

struct MapPoint;
// The map menu's placement entry for a point: "ここにグループを追加…（X 1,234 /
// Y -5 m）".
QString map_placement_text(const MapPoint& point);

class PlacementHost : public QObject, public WindowPart {
public:
    // What the dialog's callables are bound to.
    struct Origin {
        std::shared_ptr<editor::Editor> editor;
        std::uint64_t epoch = 0;
        std::uint64_t revision = 0;
        CompactText text;
    };

    explicit PlacementHost(WindowHost& host);
    ~PlacementHost() override;

    void build() override;

    // The group-add action: `position` is the (x, y), in whole metres, that
    // the dialog's X and Y start with. Nothing while no mission is open, a
    // job runs, the window is closed or a flow or modal dialog is open.
    void open_group_add_dialog(std::optional<std::pair<double, double>> position = std::nullopt);
    // The group-add button's hover text for the window's state now.
    QString group_add_tooltip() const;

    // The dialog's callables.
    placement::PlacedGroup _submit_group_add(const Origin& origin, const placement_dialog::GroupArguments& request);
    std::optional<placement::PlacementPreview> _preview_group_add(const Origin& origin,
                                                                  const placement_dialog::GroupArguments& request);

private:
    // The map menu's entry for a point: on exactly while the group-add
    // button is, it opens the dialog at the point.
    void _add_map_entry(QMenu& menu, const MapPoint& point);
    void _open_group_dialog(const Origin& origin, const catalog::MissionTypes& types,
                            std::optional<std::pair<double, double>> position);
    // The same editor and epoch, and the mission text as captured.
    bool current(const Origin& origin) const;
    placement::PlacementArgs core_arguments(const placement_dialog::GroupArguments& request) const;

    WindowHost& host_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvane::gui
