// The window's refresh after a one-value edit on the largest real mission:
// the name of one selected group changes (the core edit is not timed),
// then the window refreshes: every view, or what the end of the edit job
// refreshes (the views that follow the mission text).
#include <QApplication>
#include <QTreeWidget>

#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/look/qt_language.hpp"

namespace {

using quorvane::gui::Quorvane;
namespace editor = quorvane::editor;

// The name a group gets at one step (two names in turn).
const char32_t* name_at(bool second) { return second ? U"Refresh bench B" : U"Refresh bench A"; }

// The first group that can be renamed, or none.
std::optional<editor::Selector> renamable_group(editor::Editor& open) {
    for (const editor::GroupInfo& group : open.groups()) {
        try {
            if (editor::rename_group(open, group.selector, name_at(false))) return group.selector;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// `everything`: every view rebuilt, as `WindowHost::refresh` does; else what
// the end of the edit job does: the views that follow the mission text.
void one_value_edit_refresh(benchmark::State& state, bool everything) {
    const quorvane_bench::Sample* mission = quorvane_bench::pick(state, true);
    if (mission == nullptr) return;
    auto open = std::make_shared<editor::Editor>(mission->archive);
    const std::optional<editor::Selector> group = renamable_group(*open);
    if (!group) {
        state.SkipWithError("no group can be renamed");
        return;
    }
    Quorvane window;
    window.root()->show();
    window.set_editor(open);
    window.refresh(std::vector<editor::Selector>{*group});
    QCoreApplication::processEvents();
    bool second = true;
    for (auto _ : state) {
        state.PauseTiming();
        editor::rename_group(*open, *group, name_at(second));
        second = !second;
        state.ResumeTiming();
        if (everything)
            window.refresh(window.selected());
        else
            window.changed(quorvane::gui::Changes{.mission = true});
        // The job runner's catch-up after the job's handlers.
        window.update_controls();
        QCoreApplication::processEvents();
    }
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.SetLabel(mission->name);
}

BENCHMARK_CAPTURE(one_value_edit_refresh, everything, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(one_value_edit_refresh, what_changed, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::qt_language::keep_c_numbers();
    return quorvane_bench::run(argc, argv);
}
