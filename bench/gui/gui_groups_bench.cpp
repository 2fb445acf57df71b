// The group tab on the largest real missions: the time from the end of a
// load job (the opened editor handed to the window) to the list shown, and
// one refill of the list by a search keystroke.
#include <QApplication>
#include <QByteArray>
#include <QMainWindow>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/look/qt_language.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;

fs::path mission_path(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name; }

// A fresh editor for every iteration, so the group scan that the first list
// fill asks for is measured as the window meets it after a load.
void list_shown_after_load(benchmark::State& state, const char* name) {
    const fs::path path = mission_path(name);
    if (!fs::exists(path)) {
        state.SkipWithError("real mission not found");
        return;
    }
    Quorvane window;
    window.root()->show();
    QCoreApplication::processEvents();
    std::size_t groups = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto opened = std::make_shared<quorvane::editor::Editor>(quorvane::editor::Editor::open(path));
        state.ResumeTiming();
        window.set_editor(opened);
        QCoreApplication::processEvents();
        groups = static_cast<std::size_t>(window.group_tab().ui().group_tree->topLevelItemCount());
    }
    state.counters["groups"] = static_cast<double>(groups);
}

// One keystroke of the search: the list filled again from the open editor.
void search_keystroke(benchmark::State& state, const char* name) {
    const fs::path path = mission_path(name);
    if (!fs::exists(path)) {
        state.SkipWithError("real mission not found");
        return;
    }
    Quorvane window;
    window.root()->show();
    window.set_editor(std::make_shared<quorvane::editor::Editor>(quorvane::editor::Editor::open(path)));
    QCoreApplication::processEvents();
    bool wide = false;
    for (auto _ : state) {
        // Alternating between a query that keeps most rows and none.
        window.group_tab().ui().search_var->set(wide ? QStringLiteral("blue") : QString());
        QCoreApplication::processEvents();
        wide = !wide;
    }
}

BENCHMARK_CAPTURE(list_shown_after_load, kola, "jtf-kola-statics.miz")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(list_shown_after_load, sinai, "ret-sinai-quasar.miz")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(search_keystroke, kola, "jtf-kola-statics.miz")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::qt_language::keep_c_numbers();
    return quorvane_bench::run(argc, argv);
}
