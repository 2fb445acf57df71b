// The main thread's share of an edit and of a change of the selection, as
// the user pays it.
//
// Headline cases:
// - `submit_to_applied/<mission>`: on every real mission that opens and on
//   the generated mission of about 16 MiB (its renamed groups alternating
//   between the two halves of the list, so that consecutive edits lie
//   megabytes apart), a different group each time is selected (untimed) and
//   renamed through the window's edit job (`WindowHost::edit`, its
//   references acknowledged): the time runs from the submit until the
//   window is idle again: the result applied on the main thread and the
//   events that follow (the refresh, the controls, the relayouts and the
//   repaints), run until a whole pass of the event loop delivers no event
//   (`until_idle`). The figures are the main thread's CPU time over
//   that stretch, per edit: `p50_ms`, `p99_ms` and `max_ms` (the CPU column
//   is their mean); the wall time (the Time column, `wall_p50_ms`) also
//   holds the worker's edit and preparation and the job runner's 30 ms
//   poll, so it moves in steps of it. Left out: the worker's time beside the
//   main thread, the follow-up after the result (the placement and deletion
//   analyses, which run beside it; the wait of the next job for it to stop
//   is in), the map's bands painted on their own threads beyond what the
//   main thread waits for. A mission none of whose groups takes a new name
//   is skipped.
// - `selection_change_random/<mission>`: the largest real mission and the
//   generated one: 300 clicks on rows of the group list drawn at random
//   (a fixed seed), each timed until the window is idle again (as above);
//   `p50_ms`, `p99_ms`, `max_ms` are the main thread's CPU time per click,
//   `wall_p50_ms`, `wall_p99_ms` its wall time (with the waits for the map's
//   bands), and `over_16ms` the share of clicks whose wall time passed
//   16 ms. The first click after the mission opened (the window idle, the
//   opened mission's follow-up done) is not among them: `first_ms` and
//   `first_wall_ms` report it on its own. On the
//   generated mission most of the rows are groups the map's cap left out,
//   so the map's scene changes with nearly every click. Left out: the
//   pointer's own events (the row is made current as the list's click
//   handler makes it) and the map's bands painted on their own threads
//   beyond what the main thread waits for.
// - `first_selection/<mission>`: on every real mission that opens and on
//   the generated one, the mission opened in a new window five times; each
//   time, once the window is idle and the opened mission's follow-up done
//   (untimed), the first click on a row drawn at random, timed until the
//   window is idle again: `p50_ms` and `max_ms` of the main thread's CPU
//   time, `wall_p50_ms` of the wall time. Left out as in the random clicks.
//
// The earlier cases, kept (their labels say what they leave out):
// - `one_value_edit_refresh/{everything,what_changed}`: refresh only. The
//   first renamable group of the largest real mission, renamed between two
//   names in turn (always the same place); `everything` rebuilds every view
//   as `WindowHost::refresh` does, `what_changed` refreshes what the end of
//   an edit job refreshes (the views that follow the mission text).
// - `varied_edit_refresh/<mission>`: refresh only. On every real mission
//   that opens, a different group each time (groups taken in a stride
//   across the list), selected first (untimed) and then renamed (its
//   references acknowledged, as a user who answers yes); the refresh of the
//   end of an edit job is timed. A mission none of whose groups takes a new
//   name is skipped.
// - `far_apart_edit_refresh/generated16`: refresh only, the same on the
//   generated mission, the renamed groups alternating between the first
//   and the second half of the list.
//   The three refresh-only cases make each edit as the edit job's worker
//   makes it, untimed: the core edit, then what the window's job prepares
//   of the new state (`JobRunner::edit_preparation`). Left out: the job's
//   own main-thread work (its start, which turns the controls off, and the
//   repaints while it runs), the worker's time, the job runner's poll, the
//   follow-ups after the result and the paint of the map's bands on their
//   own threads beyond what the main thread waits for. Their figures are
//   the main thread's CPU time.
// - `selection_change/<mission>`: a mean over a fixed stride of rows
//   (another row of the group list selected each time, as a click does),
//   with the events that follow.
// - `selection_change_far_apart/<mission>`: the same with four rows far
//   apart selected at once each time (a quarter of the list between them),
//   another four each time.
// - `selection_change_route_shown/generated16`: one row at a time, with the
//   inspector showing the route form (the other selection cases keep its
//   first page, "操作", so the route and properties forms, whose pages are
//   hidden, are filled only once shown).
//
// What an edit job's worker prepares:
// - `edit_preparation/<mission>`: `ret-sinai-quasar.miz` and the generated
//   mission (edits far apart, as `far_apart_edit_refresh`): a group renamed
//   as above (untimed), then the job's preparation of the new state alone
//   (the list's names, zones, move page, ID scan, the briefing's fields and
//   the map's scene), wall time on the calling thread.
// - `edit_preparation_briefing/ret-sinai-quasar.miz`: the same for an edit
//   of the briefing's description (another text each time), which leaves
//   the mission text and so the map's scene as they are (the generated
//   mission has no briefing).
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeWidget>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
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

// The CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The wall time, in milliseconds.
double wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Counts the events the main thread delivers: installed on the application,
// it sees every event of every object of the main thread (posted events,
// layout requests, repaint requests, timers, queued calls).
class DeliveredEvents : public QObject {
public:
    std::uint64_t count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)watched;
        (void)event;
        ++count;
        return false;
    }
};

// Runs the main thread's events until a whole pass delivers none: what an
// action posted (the relayouts, the repaints and what they post in turn)
// is done and the window is idle again. The map's bands painted on their
// own threads come back as events only once done; one that is not done at
// that moment is not waited for.
void until_idle() {
    static DeliveredEvents* const delivered = [] {
        auto* made = new DeliveredEvents;
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    for (;;) {
        const std::uint64_t before = delivered->count;
        QCoreApplication::processEvents();
        if (delivered->count == before) return;
    }
}

// The value below which the share `rank` (0 to 1) of `values` lies (the
// nearest rank).
double percentile(std::vector<double> values, double rank) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(rank * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

// Reports the per-step times: the main thread's CPU time and the wall time.
void report_steps(benchmark::State& state, const std::vector<double>& cpu, const std::vector<double>& wall,
                  bool wall_p99) {
    state.counters["p50_ms"] = percentile(cpu, 0.5);
    state.counters["p99_ms"] = percentile(cpu, 0.99);
    state.counters["max_ms"] = cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end());
    state.counters["wall_p50_ms"] = percentile(wall, 0.5);
    if (wall_p99) {
        state.counters["wall_p99_ms"] = percentile(wall, 0.99);
        const auto over = std::count_if(wall.begin(), wall.end(), [](double ms) { return ms > 16.0; });
        state.counters["over_16ms"] = wall.empty() ? 0 : static_cast<double>(over) / static_cast<double>(wall.size());
    }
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
    state.SetLabel(mission->name + " (refresh only)");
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
    state.SetLabel(mission->name + " (refresh only)");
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
    state.SetLabel(mission->name + " (mean over a stride)");
}

// The main thread's CPU time and the wall time of one step, in milliseconds.
struct Step {
    double cpu_ms = 0;
    double wall_ms = 0;
};

// A click on row `row` and the events that follow, until the window is idle.
Step timed_click(Quorvane& window, int row) {
    const double cpu_start = thread_cpu_ms();
    const double wall_start = wall_ms();
    select_row(window, row);
    until_idle();
    return {thread_cpu_ms() - cpu_start, wall_ms() - wall_start};
}

// Clicks rows drawn at random (a fixed seed), one per iteration, and reports
// the spread of their times; the first click after the opening is reported
// on its own (`first_ms`, `first_wall_ms`) and left out of the spread.
void selection_change_random(benchmark::State& state, const quorvane_bench::Sample* mission) {
    const std::optional<OpenedWindow> opened = open_window(state, mission);
    if (!opened) return;
    const std::shared_ptr<editor::Editor>& open = opened->editor;
    const std::unique_ptr<Quorvane>& window = opened->window;
    // What the opened mission's follow-up prepares runs beside the window:
    // the clicks wait for it, as a user who clicks a second later does.
    window->jobs().settle_follow_ups(false);
    until_idle();
    const int rows = window->group_tab().ui().group_tree->topLevelItemCount();
    if (rows < 2) {
        state.SkipWithError("fewer than two groups");
        return;
    }
    std::mt19937 draw(20261218);
    std::uniform_int_distribution<int> row_of(0, rows - 1);
    int last = -1;
    const auto next_row = [&] {
        int row = row_of(draw);
        while (row == last) row = row_of(draw);
        last = row;
        return row;
    };
    // The first click after the opening, apart from the others.
    const Step first = timed_click(*window, next_row());
    std::vector<double> cpu;
    std::vector<double> wall;
    for (auto _ : state) {
        state.PauseTiming();
        const int row = next_row();
        state.ResumeTiming();
        const Step step = timed_click(*window, row);
        cpu.push_back(step.cpu_ms);
        wall.push_back(step.wall_ms);
    }
    report_steps(state, cpu, wall, true);
    state.counters["first_ms"] = first.cpu_ms;
    state.counters["first_wall_ms"] = first.wall_ms;
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.SetLabel(mission->name);
}

// Opens the mission in a new window each time (untimed: the window shown,
// the opened mission's follow-up done and the window idle, as a user who
// clicks a second later finds it) and times the first click on a row of
// the group list (a row drawn at random each time, a fixed seed).
void first_selection(benchmark::State& state, const quorvane_bench::Sample& mission) {
    std::mt19937 draw(20261218);
    std::vector<double> cpu;
    std::vector<double> wall;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<OpenedWindow> opened = open_window(state, &mission);
        if (!opened) break;
        opened->window->jobs().settle_follow_ups(false);
        until_idle();
        const int rows = opened->window->group_tab().ui().group_tree->topLevelItemCount();
        if (rows < 1) {
            state.SkipWithError("no group");
            break;
        }
        const int row = std::uniform_int_distribution<int>(0, rows - 1)(draw);
        state.ResumeTiming();
        const Step step = timed_click(*opened->window, row);
        state.PauseTiming();
        cpu.push_back(step.cpu_ms);
        wall.push_back(step.wall_ms);
        opened.reset();
        until_idle();
        state.ResumeTiming();
    }
    report_steps(state, cpu, wall, false);
    // Five opens: the median and the largest say it all.
    state.counters.erase("p99_ms");
    state.SetLabel(mission.name);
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
    auto opened = opened_window(state, mission);
    // Named apart: a lambda below takes the document.
    const std::shared_ptr<editor::Editor> open = opened.first;
    const std::unique_ptr<Quorvane>& window = opened.second;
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
    std::vector<double> cpu;
    std::vector<double> wall;
    for (auto _ : state) {
        state.PauseTiming();
        select_row(*window, rows[at]);
        at = (at + 1) % rows.size();
        until_idle();
        const std::vector<editor::Selector> chosen = window->selected();
        const std::u32string name = U"Refresh bench " + quorvane::text::from_ascii(std::to_string(++step));
        state.ResumeTiming();
        const double cpu_start = thread_cpu_ms();
        const double wall_start = wall_ms();
        window->edit(
            [open = open, group = chosen.front(), name] { return std::any(editor::rename_group(*open, group, name, true)); },
            QString());
        while (window->busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        until_idle();
        cpu.push_back(thread_cpu_ms() - cpu_start);
        wall.push_back(wall_ms() - wall_start);
    }
    report_steps(state, cpu, wall, false);
    state.counters["groups"] = static_cast<double>(open->groups().size());
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetLabel(mission.name);
}


// The cases, the headline ones first.
void register_cases() {
    static const std::vector<quorvane_bench::Sample> missions = quorvane_bench::real_missions();
    // An edit from its submit to its result applied, on every real mission
    // and on the generated one.
    std::vector<std::pair<std::string, const quorvane_bench::Sample*>> submitted;
    for (const quorvane_bench::Sample& mission : missions) submitted.emplace_back(mission.name, &mission);
    submitted.emplace_back("generated16", &quorvane_bench::generated());
    for (const auto& entry : submitted) {
        const quorvane_bench::Sample* mission = entry.second;
        const bool halves = mission == &quorvane_bench::generated();
        benchmark::RegisterBenchmark(
            ("submit_to_applied/" + entry.first).c_str(),
            [mission, halves](benchmark::State& state) { submit_to_applied(state, *mission, halves); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(200);
    }
    // Clicks on random rows.
    if (!missions.empty()) {
        benchmark::RegisterBenchmark(("selection_change_random/" + missions.front().name).c_str(),
                                     [](benchmark::State& state) { selection_change_random(state, &missions.front()); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(300);
    }
    benchmark::RegisterBenchmark(
        "selection_change_random/generated16",
        [](benchmark::State& state) { selection_change_random(state, &quorvane_bench::generated()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(300);

    // The first click after a mission opens, on every real mission and on
    // the generated one.
    for (const auto& entry : submitted) {
        const quorvane_bench::Sample* mission = entry.second;
        benchmark::RegisterBenchmark(("first_selection/" + entry.first).c_str(),
                                     [mission](benchmark::State& state) { first_selection(state, *mission); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }

    // The earlier cases.
    benchmark::RegisterBenchmark("one_value_edit_refresh/everything",
                                 [](benchmark::State& state) { one_value_edit_refresh(state, true); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("one_value_edit_refresh/what_changed",
                                 [](benchmark::State& state) { one_value_edit_refresh(state, false); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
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
    for (const auto& entry : prepared) {
        const std::string& name = entry.first;
        const quorvane_bench::Sample* mission = entry.second;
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
