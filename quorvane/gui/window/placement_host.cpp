/*
 * Lets the user add a group to the open mission, from a button of the group tab or from an entry
 * of the map's menu that also passes a position. Both ways start an inspect job that reads the
 * mission's types, and its success opens a modal dialog, which calls back here for previews and
 * for the final submit. An Origin, taken before the job starts, holds the document, its epoch,
 * revision and text. It travels through all these steps, so that a mission changed in the meantime
 * is refused instead of edited.
 */
#include "quorvane/gui/window/placement_host.hpp"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <utility>
#include <vector>

#include "quorvane/core/map/map_view.hpp"
#include "quorvane/gui/dialogs/placement_dialog.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// A placed group's name in the status line is cut to this many characters.
constexpr std::size_t PLACED_NAME_CHARS = 80;

// An unknown key throws std::out_of_range from at(), so a key used here must also be in the
// GROUP_TEXT table.
QString group_text(std::string_view key) { return qs(GROUP_TEXT().at(key)); }

}  // namespace

const std::map<std::string_view, std::string_view>& GROUP_TEXT() {
    static const std::map<std::string_view, std::string_view> table = {
        {"button", "グループを追加…"},
        {"hint",
         "指定した座標に、ミッション内の既存の型・国を使ってグループを追加します（1 回の履歴）。航空機・ヘリコプターは対象外です。"},
        {"no_editor", "ミッションを開いてから追加してください。"},
        {"busy", "別の処理が終わってから操作してください。"},
        {"stale", "ミッションが開いてから変わったため適用しません。閉じてから開き直してください。"},
        {"reading", "既存の型と国を読んでいます…"},
        {"added", "グループ「{name}」を追加しました（1 回の履歴）。"},
    };
    return table;
}

QString map_placement_text(const MapPoint& point) {
    return QStringLiteral("ここにグループを追加…（X %1 / Y %2 m）")
        .arg(qs(map_view::with_commas(point.x)), qs(map_view::with_commas(point.y)));
}

PlacementHost::PlacementHost(WindowHost& host) : host_(host) {}

PlacementHost::~PlacementHost() { *alive_ = false; }

void PlacementHost::build() {
    host_.group_tab().set_command(GroupControl::group_add, [this] { open_group_add_dialog(); });
    // The tooltip callback may outlive this host. It holds only a weak pointer to alive_, and once
    // that has expired it returns an empty text without touching this.
    if (QPushButton* button = host_.group_tab().ui().group_add_button)
        host_.add_tooltip(button, [this, alive = std::weak_ptr<bool>(alive_)] {
            return alive.expired() ? QString() : group_add_tooltip();
        });
    host_.group_tab().add_map_menu_entries(
        [this](QMenu& menu, const MapPoint& point) { _add_map_entry(menu, point); });
}

// The entry takes its enabled state from the button when the menu is built, so both follow one
// rule, and without a button it stays disabled. The position is captured by value because the
// point is only a reference, while the click comes later.
void PlacementHost::_add_map_entry(QMenu& menu, const MapPoint& point) {
    QAction* entry = menu.addAction(map_placement_text(point));
    const QPushButton* button = host_.group_tab().ui().group_add_button;
    entry->setEnabled(button != nullptr && button->isEnabled());
    const std::pair<double, double> position{static_cast<double>(point.x), static_cast<double>(point.y)};
    connect(entry, &QAction::triggered, this, [this, position] { open_group_add_dialog(position); });
}

QString PlacementHost::group_add_tooltip() const {
    if (host_.busy()) return group_text("busy");
    return group_text(host_.editor() != nullptr ? "hint" : "no_editor");
}

// Document and epoch are compared before revision and text, so an origin of a replaced document is
// rejected without comparing its contents.
bool PlacementHost::current(const Origin& origin) const {
    if (!host_._document_current(origin.editor.get(), origin.epoch)) return false;
    return same_mission(*origin.editor, origin.revision, origin.text);
}

// The catalogs are passed as pointers into the host's own objects, null when it has none. Copying
// the arguments copies only these pointers, so the host's catalogs must stay in place while the
// arguments are in use.
placement::PlacementArgs PlacementHost::core_arguments(const placement_dialog::GroupArguments& request) const {
    placement::PlacementArgs args = request.core_kwargs();
    args.catalog = host_.install_catalog() ? &*host_.install_catalog() : nullptr;
    args.type_catalog = host_.type_catalog() ? &*host_.type_catalog() : nullptr;
    return args;
}

// ---------------------------------------------------------------------------
// Opening the dialog

void PlacementHost::open_group_add_dialog(std::optional<std::pair<double, double>> position) {
    const std::shared_ptr<editor::Editor> document = host_.editor();
    if (document == nullptr || host_.blocked()) return;
    // Taken before the job starts, so an edit made while the types are being read makes the origin
    // stale.
    auto origin = std::make_shared<const Origin>(
        Origin{document, host_.document_epoch(), document->revision(), document->text()});
    Job<catalog::MissionTypes> job;
    job.label = group_text("reading");
    job.kind = JobKind::inspect;
    // The state's placement analysis is made here too (nothing when the
    // edit's worker made it), so that the dialog's first preview reads it.
    job.operation = [document] {
        // The operation captures the document alone and not this; the shared pointer keeps the
        // document alive until the reading ends.
        placement::prepare_placement(*document);
        return catalog::mission_types(*document);
    };
    job.is_current = [this, origin] { return current(*origin); };
    job.on_success = [this, origin, position](catalog::MissionTypes& types) {
        _open_group_dialog(*origin, types, position);
    };
    host_.jobs().run_job(std::move(job));
}

void PlacementHost::_open_group_dialog(const Origin& origin, const catalog::MissionTypes& types,
                                       std::optional<std::pair<double, double>> position) {
    // Checked again because the window may have closed, the mission changed or another flow dialog
    // opened since the job was started; the result is then dropped silently.
    if (host_.closed() || !current(origin) || host_.flow_dialog() != nullptr) return;
    placement_dialog::GroupDialogArgs args;
    args.types = types;
    args.catalog = host_.install_catalog() ? &*host_.install_catalog() : nullptr;
    args.type_catalog = host_.type_catalog() ? &*host_.type_catalog() : nullptr;
    args.language = "ja";
    args.position = position;
    // Both callbacks copy the origin, as the reference passed in belongs to the job's callback.
    args.submit = [this, origin](const placement_dialog::GroupArguments& request) {
        return std::any(_submit_group_add(origin, request));
    };
    args.preview = [this, origin](const placement_dialog::GroupArguments& request) {
        return _preview_group_add(origin, request);
    };
    QWidget* parent = host_.root();
    host_._modal_call([&] { return placement_dialog::show_group_dialog(parent, std::move(args)); });
}

// ---------------------------------------------------------------------------
// The dialog's callables

placement::PlacedGroup PlacementHost::_submit_group_add(const Origin& origin,
                                                        const placement_dialog::GroupArguments& request) {
    // Shared by the operation, which fills it, the success text and this function. It stays empty
    // until add_group has returned, so a throw there leaves no half-made result.
    auto placed = std::make_shared<std::optional<placement::PlacedGroup>>();
    SubmitHost submit;
    submit.origin = origin.editor;
    submit.epoch = origin.epoch;
    submit.expected_text = origin.text;
    submit.expected_revision = origin.revision;
    submit.busy_text = group_text("busy");
    submit.stale_text = group_text("stale");
    submit.success_text = [placed](const std::any&) {
        const QString name = *placed ? detail::from_text((*placed)->group_name) : QString();
        return group_text("added").replace(QStringLiteral("{name}"), cut_text(name, PLACED_NAME_CHARS));
    };
    // Every failure is the dialog's to show: no box, no status change, the
    // error as it was.
    submit.handle_other_errors = true;
    submit.raise_unchanged = true;
    submit.select_result = true;
    const placement::PlacementArgs args = core_arguments(request);
    host_._submit(submit, [document = origin.editor, expected = origin.text, args, placed] {
        *placed = placement::add_group(*document, TextRef(expected), args);
        // The selectors are looked up after the edit, by the group_id that add_group reported,
        // because the new group is in the document's list only then.
        std::vector<editor::Selector> selectors;
        for (const editor::GroupInfo& group : document->groups())
            if (group.group_id == (*placed)->group_id) selectors.push_back(group.selector);
        return std::any(std::move(selectors));
    });
    // An empty result means the operation placed nothing; the throw gives the dialog an error to
    // show and guards the dereference below.
    if (!*placed) throw editor::EditorError(group_text("stale").toStdString());
    return **placed;
}

std::optional<placement::PlacementPreview> PlacementHost::_preview_group_add(
    const Origin& origin, const placement_dialog::GroupArguments& request) {
    // No preview is given while the host is busy or closed or the origin is stale. Otherwise it
    // uses the same expected text and core_arguments as the submit, so both work from the same
    // inputs.
    if (host_.busy() || host_.closed() || !current(origin)) return std::nullopt;
    return placement::describe_add_group(*origin.editor, TextRef(origin.text), core_arguments(request));
}

}  // namespace quorvane::gui
