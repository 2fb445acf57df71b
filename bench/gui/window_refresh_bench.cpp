// The main thread's share of an edit and of a change of the selection: what
// the window does once an edit job's result is back (the refresh of what
// the edit changed, the controls, the events that follow, such as the
// repaint of the shown window), and what a click on another row of the
// group list costs (the move page's read, the forms of the selected group,
// the map's selection).
//
// Each edit is made as the edit job's worker makes it, untimed: the core
// edit, then what the window's job prepares of the new state before the
// result comes back (`JobRunner::edit_preparation`: the list's names, the
// zone read, the move page's walk, the scan of IDs and names, and what the
// parts ask for, such as the map's scene and the briefing's fields). Left
// out of the refresh and selection figures: that worker's time, the job
// runner's 30 ms poll, the follow-ups after the result (the placement and
// deletion analyses, which run beside the main thread) and the paint of
// the map's bands on their own threads beyond what the main thread waits
// for. The last three cases time the worker's part and the whole way of an
// edit. The refresh and selection figures are the main thread's CPU time
// (the wall time beside them also holds the waits for the map's bands).
//
// Cases:
// - `one_value_edit_refresh/{everything,what_changed}`: the first renamable
//   group of the largest real mission, renamed between two names in turn
//   (always the same place); `everything` rebuilds every view as
//   `WindowHost::refresh` does, `what_changed` refreshes what the end of an
//   edit job refreshes (the views that follow the mission text).
// - `varied_edit_refresh/<mission>`: on every real mission that opens, a
//   different group each time (groups taken in a stride across the list),
//   selected first (untimed) and then renamed (its references acknowledged,
//   as a user who answers yes); the refresh of the end of an edit job is
//   timed. A mission none of whose groups takes a new name is skipped.
// - `far_apart_edit_refresh/generated16`: the same on the generated mission
//   of about 16 MiB, the renamed groups alternating between the first and
//   the second half of the list, so that consecutive edits lie megabytes
//   apart.
// - `selection_change/<mission>`: the largest real mission and the
//   generated one: another row of the group list selected each time, as a
//   click does (a stride across the list), with the events that follow.
//   On the generated mission most of the rows are groups the map's cap
//   left out, so the map's scene changes with nearly every click.
// - `selection_change_far_apart/<mission>`: the same with four rows far
//   apart selected at once each time (a quarter of the list between them),
//   another four each time.
// - `selection_change_route_shown/generated16`: one row at a time, with the
//   inspector showing the route form (the other selection cases keep its
//   first page, "操作", so the route and properties forms, whose pages are
//   hidden, are filled only once shown).
//
// What an edit job's worker prepares, which the cases above leave out:
// - `edit_preparation/<mission>`: `ret-sinai-quasar.miz` and the generated
//   mission (edits far apart, as `far_apart_edit_refresh`): a group renamed
//   as above (untimed), then the job's preparation of the new state alone
//   (the list's names, zones, move page, ID scan, the briefing's fields and
//   the map's scene), wall time on the calling thread.
// - `edit_preparation_briefing/ret-sinai-quasar.miz`: the same for an edit
//   of the briefing's description (another text each time), which leaves
//   the mission text and so the map's scene as they are (the generated
//   mission has no briefing).
// - `submit_to_applied/<mission>`: wall time from submitting a rename as an
//   edit job (`WindowHost::edit`, the group selected first, untimed) to its
//   result applied on the main thread and the events that follow: the
//   edit with the notes of the layouts it may move, the preparation, the
//   job runner's 30 ms poll (so the figure moves in steps of it), the
//   refresh and the repaint; the wait of the job for
//   the previous edit's follow-up to stop is in it, the follow-up is not.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/job_runner.hpp"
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

// A shown window with `open` in it.
std::unique_ptr<Quorvane> window_on(const std::shared_ptr<editor::Editor>& open) {
    auto window = std::make_unique<Quorvane>();
    window->root()->resize(1440, 880);
    window->root()->show();
    window->set_editor(open);
    QCoreApplication::processEvents();
    return window;
}

// The sample opened in an editor, shown in a window (the window goes first).
struct OpenedWindow {
    std::shared_ptr<editor::Editor> editor;
    std::unique_ptr<Quorvane> window;
};

// The sample opened and shown, or nothing, the case skipped with the error,
// where it does not open.
std::optional<OpenedWindow> open_window(benchmark::State& state, const quorvane_bench::Sample* mission) {
    OpenedWindow opened;
    try {
        opened.editor = std::make_shared<editor::Editor>(mission->archive);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return std::nullopt;
    }
    opened.window = window_on(opened.editor);
    return opened;
}

// An edit as the edit job's worker makes it: the window's preparation is
// made when the job starts and run once the edit is done.
template <class Edit>
void edit_as_the_job(Quorvane& window, Edit edit) {
    quorvane::gui::JobRunner::Preparation prepare;
    if (const auto& make = window.jobs().edit_preparation()) prepare = make();
    edit();
    if (prepare) prepare();
}

// What the end of an edit job does on the main thread.
void refresh_after_edit(Quorvane& window) {
    window.changed(quorvane::gui::Changes{.mission = true});
    // The job runner's catch-up after the job's handlers.
    window.update_controls();
    QCoreApplication::processEvents();
}

// Selects row `row` of the group list as a click does.
void select_row(Quorvane& window, int row) {
    QTreeWidget* list = window.group_tab().ui().group_tree;
    list->setCurrentItem(list->topLevelItem(row), 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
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
        edit_as_the_job(window, [&] { editor::rename_group(*open, *group, name_at(second)); });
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

// The rows of the group list in the order the edits visit them: a stride
// across the list, or (`halves`) alternating between its two halves.
std::vector<int> visiting_order(int rows, bool halves) {
    std::vector<int> order;
    if (rows <= 0) return order;
    if (halves && rows >= 2) {
        const int half = rows / 2;
        for (int k = 0; k < half; ++k) {
            order.push_back((k * 37) % half);
            order.push_back(half + (k * 53) % (rows - half));
        }
        return order;
    }
    for (int k = 0; k < rows; ++k) order.push_back(static_cast<int>((static_cast<long long>(k) * 37) % rows));
    return order;
}

// Renames a different group each time (selected first, untimed) and times
// the refresh at the end of the edit job.
void varied_edit_refresh(benchmark::State& state, const quorvane_bench::Sample* mission, bool halves) {
    const std::optional<OpenedWindow> opened = open_window(state, mission);
    if (!opened) return;
    const std::shared_ptr<editor::Editor>& open = opened->editor;
    const std::unique_ptr<Quorvane>& window = opened->window;
    const int rows = window->group_tab().ui().group_tree->topLevelItemCount();
    const std::vector<int> order = visiting_order(rows, halves);
    if (order.empty()) {
        state.SkipWithError("no group");
        return;
    }
    std::size_t at = 0;
    std::uint64_t step = 0;
    std::uint64_t renamed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The next group that takes a new name (some real groups refuse one).
        bool done = false;
        for (std::size_t tries = 0; tries < order.size() && !done; ++tries) {
            select_row(*window, order[at]);
            at = (at + 1) % order.size();
            QCoreApplication::processEvents();
            const std::vector<editor::Selector> chosen = window->selected();
            if (chosen.size() != 1) continue;
            const std::u32string name = U"Refresh bench " + quorvane::text::from_ascii(std::to_string(++step));
            edit_as_the_job(*window, [&] {
                try {
                    done = editor::rename_group(*open, chosen.front(), name, true);
                } catch (const std::exception&) {
                }
            });
        }
        if (!done) {
            state.SkipWithError("no group can be renamed");
            break;
        }
        ++renamed;
        state.ResumeTiming();
        refresh_after_edit(*window);
    }
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.counters["renamed"] = static_cast<double>(renamed);
    state.SetLabel(mission->name);
}

// Selects the rows `rows` at once, as a click that ends a selection of
// several rows does.
void select_rows(Quorvane& window, const std::vector<int>& rows) {
    QTreeWidget* list = window.group_tab().ui().group_tree;
    QItemSelection picked;
    const int last = list->columnCount() - 1;
    for (const int row : rows) {
        const QModelIndex index = list->model()->index(row, 0);
        picked.select(index, list->model()->index(row, last));
    }
    list->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
}

// Selects another row each time (`together` rows far apart at once), as a
// click on the list does.
void selection_change(benchmark::State& state, const quorvane_bench::Sample* mission, int together = 1,
                      bool route_shown = false) {
    const std::optional<OpenedWindow> opened = open_window(state, mission);
    if (!opened) return;
    const std::shared_ptr<editor::Editor>& open = opened->editor;
    const std::unique_ptr<Quorvane>& window = opened->window;
    if (route_shown) {
        quorvane::gui::GroupTab::reveal(
            window->part<quorvane::gui::DetailForms>().form(quorvane::detail_forms::FormMode::route).page);
        QCoreApplication::processEvents();
    }
    // What the opened mission's follow-up prepares runs beside the window:
    // the selections wait for it, as a user who clicks a second later does.
    window->jobs().settle_follow_ups(false);
    const int rows = window->group_tab().ui().group_tree->topLevelItemCount();
    const std::vector<int> order = visiting_order(rows, false);
    if (order.size() < 2) {
        state.SkipWithError("fewer than two groups");
        return;
    }
    std::size_t at = 0;
    std::vector<int> rows_now;
    for (auto _ : state) {
        if (together <= 1) {
            select_row(*window, order[at]);
        } else {
            rows_now.clear();
            for (int k = 0; k < together; ++k)
                rows_now.push_back((order[at] + k * (rows / together)) % rows);
            select_rows(*window, rows_now);
        }
        at = (at + 1) % order.size();
        QCoreApplication::processEvents();
    }
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.counters["selected"] = static_cast<double>(together);
    state.SetLabel(mission->name);
}

// The next group (from `at` in `order`) that takes a new name, selected,
// renamed through `rename` (true when it took the name); false when none.
template <class Rename>
bool rename_next(Quorvane& window, const std::vector<int>& order, std::size_t& at, std::uint64_t& step,
                 Rename rename) {
    for (std::size_t tries = 0; tries < order.size(); ++tries) {
        select_row(window, order[at]);
        at = (at + 1) % order.size();
        QCoreApplication::processEvents();
        const std::vector<editor::Selector> chosen = window.selected();
        if (chosen.size() != 1) continue;
        const std::u32string name = U"Refresh bench " + quorvane::text::from_ascii(std::to_string(++step));
        if (rename(chosen.front(), name)) return true;
    }
    return false;
}

// A shown window on `mission` and the order its rows are visited in; none
// (the case skipped) when the mission does not open or has no group.
std::pair<std::shared_ptr<editor::Editor>, std::unique_ptr<Quorvane>> opened_window(benchmark::State& state,
                                                                                   const quorvane_bench::Sample& mission) {
    std::optional<OpenedWindow> opened = open_window(state, &mission);
    if (!opened) return {};
    if (opened->window->group_tab().ui().group_tree->topLevelItemCount() == 0) {
        state.SkipWithError("no group");
        return {};
    }
    return {opened->editor, std::move(opened->window)};
}

// Times the edit job's preparation of the new state after each rename, or
// (`briefing`) after each edit of the briefing's description.
void edit_preparation(benchmark::State& state, const quorvane_bench::Sample& mission, bool halves, bool briefing) {
    auto [open, window] = opened_window(state, mission);
    if (window == nullptr) return;
    const std::vector<int> order = visiting_order(window->group_tab().ui().group_tree->topLevelItemCount(), halves);
    std::size_t at = 0;
    std::uint64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        quorvane::gui::JobRunner::Preparation prepare;
        if (const auto& make = window->jobs().edit_preparation()) prepare = make();
        bool done = false;
        if (briefing) {
            const std::u32string text = U"Refresh bench briefing " + quorvane::text::from_ascii(std::to_string(++step));
            try {
                done = quorvane::localization::apply_briefing(*open, {{"descriptionText", text}});
            } catch (const std::exception& error) {
                state.SkipWithError(error.what());
                break;
            }
        } else {
            done = rename_next(*window, order, at, step, [&](const editor::Selector& group, const std::u32string& name) {
                try {
                    return editor::rename_group(*open, group, name, true);
                } catch (const std::exception&) {
                    return false;
                }
            });
            // The preparation was made for the selection before the click.
            if (done) {
                quorvane::gui::JobRunner::Preparation again;
                if (const auto& make = window->jobs().edit_preparation()) again = make();
                prepare = std::move(again);
            }
        }
        if (!done) {
            state.SkipWithError("no edit took");
            break;
        }
        state.ResumeTiming();
        if (prepare) prepare();
        state.PauseTiming();
        refresh_after_edit(*window);
        state.ResumeTiming();
    }
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.SetLabel(mission.name);
}

// Times a rename from its submission as an edit job to its result applied.
void submit_to_applied(benchmark::State& state, const quorvane_bench::Sample& mission, bool halves) {
    auto [open, window] = opened_window(state, mission);
    if (window == nullptr) return;
    const std::vector<int> order = visiting_order(window->group_tab().ui().group_tree->topLevelItemCount(), halves);
    // The first rows of the order whose groups take a new name (some real
    // groups refuse one), found once on a copy of the mission.
    std::vector<int> rows;
    {
        editor::Editor probe(mission.archive);
        const auto& records = window->group_tab().rows();
        for (std::size_t k = 0; k < order.size() && rows.size() < 64; ++k) {
            QTreeWidgetItem* item = window->group_tab().ui().group_tree->topLevelItem(order[k]);
            const auto record = records.find(item->data(0, Qt::UserRole).toInt());
            if (record == records.end()) continue;
            try {
                const std::u32string name = U"Refresh bench probe " + quorvane::text::from_ascii(std::to_string(k));
                if (editor::rename_group(probe, record->second.selector, name, true)) rows.push_back(order[k]);
            } catch (const std::exception&) {
            }
        }
    }
    if (rows.empty()) {
        state.SkipWithError("no group can be renamed");
        return;
    }
    std::size_t at = 0;
    std::uint64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        select_row(*window, rows[at]);
        at = (at + 1) % rows.size();
        QCoreApplication::processEvents();
        const std::vector<editor::Selector> chosen = window->selected();
        const std::u32string name = U"Refresh bench " + quorvane::text::from_ascii(std::to_string(++step));
        state.ResumeTiming();
        window->edit(
            [open = open, group = chosen.front(), name] { return std::any(editor::rename_group(*open, group, name, true)); },
            QString());
        while (window->busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    }
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetLabel(mission.name);
}

BENCHMARK_CAPTURE(one_value_edit_refresh, everything, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(one_value_edit_refresh, what_changed, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The cases that run on every real mission and on the generated one.
void register_cases() {
    static const std::vector<quorvane_bench::Sample> missions = quorvane_bench::real_missions();
    for (const quorvane_bench::Sample& mission : missions) {
        benchmark::RegisterBenchmark(("varied_edit_refresh/" + mission.name).c_str(),
                                     [&mission](benchmark::State& state) { varied_edit_refresh(state, &mission, false); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("far_apart_edit_refresh/generated16",
                                 [](benchmark::State& state) {
                                     varied_edit_refresh(state, &quorvane_bench::generated(), true);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    if (!missions.empty()) {
        benchmark::RegisterBenchmark(("selection_change/" + missions.front().name).c_str(),
                                     [](benchmark::State& state) { selection_change(state, &missions.front()); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("selection_change/generated16",
                                 [](benchmark::State& state) {
                                     selection_change(state, &quorvane_bench::generated());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    if (!missions.empty()) {
        benchmark::RegisterBenchmark(("selection_change_far_apart/" + missions.front().name).c_str(),
                                     [](benchmark::State& state) { selection_change(state, &missions.front(), 4); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("selection_change_far_apart/generated16",
                                 [](benchmark::State& state) {
                                     selection_change(state, &quorvane_bench::generated(), 4);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("selection_change_route_shown/generated16",
                                 [](benchmark::State& state) {
                                     selection_change(state, &quorvane_bench::generated(), 1, true);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    // What the edit job's worker prepares, and the whole way of an edit.
    static const std::optional<quorvane_bench::Sample> sinai = quorvane_bench::real_mission("ret-sinai-quasar.miz");
    std::vector<std::pair<std::string, const quorvane_bench::Sample*>> prepared;
    if (sinai) prepared.emplace_back(sinai->name, &*sinai);
    prepared.emplace_back("generated16", &quorvane_bench::generated());
    for (const auto& [name, mission] : prepared) {
        const bool halves = mission == &quorvane_bench::generated();
        benchmark::RegisterBenchmark(("edit_preparation/" + name).c_str(),
                                     [mission, halves](benchmark::State& state) {
                                         edit_preparation(state, *mission, halves, false);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
        // The generated mission has no briefing.
        if (!halves)
            benchmark::RegisterBenchmark(("edit_preparation_briefing/" + name).c_str(),
                                         [mission](benchmark::State& state) {
                                             edit_preparation(state, *mission, false, true);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        benchmark::RegisterBenchmark(("submit_to_applied/" + name).c_str(),
                                     [mission, halves](benchmark::State& state) {
                                         submit_to_applied(state, *mission, halves);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorvane::qt_language::keep_c_numbers();
    register_cases();
    return quorvane_bench::run(argc, argv);
}
