#include "quorvane/gui/window/group_operations.hpp"

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::from_text;
using detail::qs;

namespace {

// The texts of the group rename.
constexpr std::string_view RENAME_GROUP_DONE = "グループ名を変更しました。";
constexpr std::string_view RENAME_ACKNOWLEDGED =
    "名前を変更しました。スクリプトやファイル内の参照は更新していません（1 回の履歴）。";
constexpr std::string_view RENAME_CANCELLED = "名前の変更を取り消しました。ミッション・履歴・やり直しはそのままです。";
constexpr std::string_view RENAME_KEPT = "参照が残るため名前は変更していません。ミッション・履歴はそのままです。";
constexpr std::string_view RENAME_UNCHANGED = "名前は変更されていません。ミッション・履歴はそのままです。";
constexpr std::string_view RENAME_MOVED =
    "ミッションが開いてから変わったため、名前の変更を中止しました。内容を確認してからやり直してください。";
constexpr std::string_view RENAME_CONFIRM_TITLE = "参照が残る名前の変更";

// One group rename in flight: what the first job captured, shared by its
// failure handler and the acknowledged retry.
struct RenameRun {
    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
    std::function<bool(bool)> attempt;
    Text old_name;
    Text new_name;
    QString done_text;
    std::function<void()> on_success;
    std::function<void(const QString&)> on_failure;
};

bool rename_current(const WindowHost& host, const RenameRun& run) {
    return host._document_current(run.origin.get(), run.epoch) && run.origin->revision() == run.revision;
}

void rename_abandoned(WindowHost& host, const RenameRun& run) {
    host.status_line().set(qs(RENAME_MOVED));
    if (run.on_failure) run.on_failure(qs(RENAME_MOVED));
}

void start_rename(WindowHost& host, const std::shared_ptr<const RenameRun>& run, bool acknowledge) {
    const auto handle = [&host, run](std::exception_ptr error) -> bool {
        try {
            std::rethrow_exception(error);
        } catch (const editor::NameReferenceError& refused) {
            if (!rename_current(host, *run)) {
                rename_abandoned(host, *run);
                return true;
            }
            const bool go_on = host.ask_yes_no(
                qs(RENAME_CONFIRM_TITLE), qs(_reference_question(refused, run->old_name, run->new_name)), "ja");
            if (!go_on) {
                host.status_line().set(qs(RENAME_CANCELLED));
                if (run->on_failure) run->on_failure(qs(RENAME_KEPT));
                return true;
            }
            if (host.busy() || !rename_current(host, *run)) {
                rename_abandoned(host, *run);
                return true;
            }
            start_rename(host, run, true);
            return true;
        } catch (const std::exception& other) {
            if (!run->on_failure) return false;
            run->on_failure(qs(_refusal_text(other)));
            return true;
        } catch (...) {
            return false;
        }
    };
    host.edit([attempt = run->attempt, acknowledge] { return std::any(attempt(acknowledge)); },
              acknowledge ? qs(RENAME_ACKNOWLEDGED) : run->done_text, false, run->on_success, handle);
}

}  // namespace

GroupOperations::GroupOperations(WindowHost& host) : host_(host) {}

void GroupOperations::rename() {
    if (host_.busy() || host_.closed() || host_.editor() == nullptr) return;
    const std::vector<editor::GroupInfo> groups = host_.selected_groups();
    if (groups.size() != 1) return;
    const editor::GroupInfo& group = groups.front();
    const QString current = from_text(group.name);
    const std::optional<QString> answer = host_._modal_call([&] {
        return host_.hooks().ask_text(QStringLiteral("グループ名"), QStringLiteral("新しい名前"), current, "ja");
    });
    if (!answer) return;
    // Compared as shown, so a name the prompt cannot show exactly still
    // counts as unchanged when it comes back untouched.
    if (*answer == current) {
        host_.status_line().set(qs(RENAME_UNCHANGED));
        return;
    }
    const Text name = answer->toStdU32String();
    _rename([origin = host_.editor(), selector = group.selector, name](
                bool acknowledge) { return editor::rename_group(*origin, selector, name, acknowledge); },
            group.name, name, qs(RENAME_GROUP_DONE));
}

void GroupOperations::_rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name,
                              const Text& new_name, const QString& done_text, std::function<void()> on_success,
                              std::function<void(const QString&)> on_failure) {
    const auto& origin = host_.editor();
    if (host_.busy() || origin == nullptr) {
        host_.status_line().set(qs(group_list::BUSY_NOTE));
        if (on_failure) on_failure(qs(group_list::BUSY_NOTE));
        return;
    }
    auto run = std::make_shared<RenameRun>();
    run->origin = origin;
    run->epoch = host_.document_epoch();
    run->revision = origin->revision();
    run->attempt = std::move(attempt);
    run->old_name = old_name;
    run->new_name = new_name;
    run->done_text = done_text;
    run->on_success = std::move(on_success);
    run->on_failure = std::move(on_failure);
    start_rename(host_, run, false);
}

}  // namespace quorvane::gui
