// The placement dialog's previews over real missions, as the window runs them
// on its main thread through the dialog's preview callable.
//
// On the largest real mission (which holds no aircraft): the preview of the
// dialog's converted form for a vehicle group, warm (the same arguments
// again: the core's memo of its last plan answers) and as a probe (new
// arguments on the kept analysis). On the largest real mission that holds
// aircraft: the aircraft preview when warm and as a probe, and one whole
// support refresh (up to 24 previews per aircraft category).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <memory>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/gui/dialogs/placement_dialog.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::placement_dialog;

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The dialog over one real mission, on a category of a country that holds
// an observed type of it, with that type typed.
struct Setup {
    std::unique_ptr<editor::Editor> editor;
    CompactText opened;
    catalog::MissionTypes types;
    Preview preview;
    std::unique_ptr<GroupAddDialog> dialog;
    std::string label;
    std::string country_text;
    std::string country_id;
    int previews = 0;
};

bool is_aircraft(std::string_view category) { return category == "plane" || category == "helicopter"; }

// The first group of the category kind with a country ID and a typed unit.
std::optional<std::pair<catalog::MissionGroupRef, Text>> first_group(const editor::Editor& ed, bool aircraft) {
    std::optional<std::pair<catalog::MissionGroupRef, Text>> found;
    catalog::walk_mission(ed.document()->root(), [&](const catalog::MissionGroupRef& ref) {
        if (is_aircraft(ref.category) != aircraft || (!aircraft && ref.category != "vehicle") || !ref.country_id)
            return true;
        const lua::LuaTable* units = editor::_table(ref.group, U"units");
        const lua::TableEntry* first = units ? units->get(1) : nullptr;
        const auto* unit = first ? first->value->as<lua::LuaTable>() : nullptr;
        const lua::Node* type = unit ? unit->value(U"type") : nullptr;
        const auto* type_text = type ? type->as<lua::LuaString>() : nullptr;
        if (type_text == nullptr) return true;
        found.emplace(ref, Text(type_text->value));
        return false;
    });
    return found;
}

std::unique_ptr<Setup> make_setup(bool aircraft) {
    for (const quorvane_bench::Sample& sample : quorvane_bench::real_missions()) {
        std::unique_ptr<editor::Editor> ed;
        try {
            ed = std::make_unique<editor::Editor>(sample.archive);
        } catch (const std::exception&) {
            continue;
        }
        const auto found = first_group(*ed, aircraft);
        // The vehicle case takes the largest mission only.
        if (!found && !aircraft) return nullptr;
        if (!found) continue;
        auto s = std::make_unique<Setup>();
        s->editor = std::move(ed);
        s->opened = s->editor->text();
        s->types = catalog::mission_types(*s->editor);
        Setup* raw = s.get();
        s->preview = [raw](const GroupArguments& a) -> std::optional<placement::PlacementPreview> {
            ++raw->previews;
            return placement::describe_add_group(*raw->editor, raw->opened, a.core_kwargs());
        };
        GroupDialogArgs args;
        args.types = s->types;
        args.submit = [](const GroupArguments&) { return std::any(); };
        args.preview = s->preview;
        s->dialog = std::make_unique<GroupAddDialog>(nullptr, std::move(args));
        GroupAddDialog& dialog = *s->dialog;
        const auto& [ref, type] = *found;
        const auto side = std::find(SIDE_CODES.begin(), SIDE_CODES.end(), text::to_utf8(ref.side));
        dialog.ui().side->setCurrentIndex(static_cast<int>(side - SIDE_CODES.begin()));
        s->country_id = std::to_string(*ref.country_id);
        for (const CountryChoice& choice : dialog.countries())
            if (choice.country_id == *ref.country_id) s->country_text = choice.label("ja");
        dialog.ui().country->setEditText(q(s->country_text));
        dialog.ui().unit_type->setEditText(q(text::to_utf8(type)));
        dialog._air_inputs_changed();
        const auto category = std::find(ALL_CATEGORY_CODES.begin(), ALL_CATEGORY_CODES.end(), ref.category);
        dialog.ui().category->setCurrentIndex(static_cast<int>(category - ALL_CATEGORY_CODES.begin()));
        dialog._category_selected();
        s->label = sample.name + ", " + std::to_string(s->opened.size()) + " code points, " + ref.category + " " +
                   text::to_utf8(type) + (dialog._category() == ref.category ? "" : " (category not offered)");
        return s;
    }
    return nullptr;
}

// Made once each, and dropped before the application goes.
std::optional<std::unique_ptr<Setup>> vehicle_setup;
std::optional<std::unique_ptr<Setup>> aircraft_setup;

Setup* setup(benchmark::State& state, bool aircraft) {
    std::optional<std::unique_ptr<Setup>>& made = aircraft ? aircraft_setup : vehicle_setup;
    if (!made) made = make_setup(aircraft);
    if (!*made) state.SkipWithError("no real mission with such a group");
    return made->get();
}

// The preview of the dialog's converted form, as the window's preview runs
// it: the same arguments (warm) or a count that alternates (a probe).
void form_preview(benchmark::State& state, bool aircraft, bool warm) {
    Setup* s = setup(state, aircraft);
    if (s == nullptr) return;
    bool two = false;
    std::string answer;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            s->dialog->ui().count->setText(two ? QStringLiteral("2") : QStringLiteral("1"));
            two = !two;
            state.ResumeTiming();
        }
        if (aircraft) {
            s->dialog->_refresh_air_preview();
        } else {
            const std::optional<placement::PlacementPreview> preview =
                s->preview(group_arguments(s->dialog->form_values(), s->types));
            benchmark::DoNotOptimize(preview);
            if (preview && !preview->ok()) answer = *preview->refusal;
        }
    }
    if (aircraft) answer = s->dialog->ui().air_preview->text().left(30).toStdString();
    state.SetLabel(s->label + (answer.empty() ? "" : ": " + answer));
}

// One support refresh: the country's text alternates between its ID and its
// label, so every refresh probes both aircraft categories again.
void support_refresh(benchmark::State& state) {
    Setup* s = setup(state, true);
    if (s == nullptr) return;
    bool short_text = false;
    const int before = s->previews;
    for (auto _ : state) {
        state.PauseTiming();
        s->dialog->ui().country->setEditText(q(short_text ? s->country_id : s->country_text));
        short_text = !short_text;
        state.ResumeTiming();
        s->dialog->_refresh_air_support();
    }
    state.counters["previews"] =
        benchmark::Counter(static_cast<double>(s->previews - before), benchmark::Counter::kAvgIterations);
    state.SetLabel(s->label);
}

BENCHMARK_CAPTURE(form_preview, largest_vehicle_warm, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(form_preview, largest_vehicle_probe, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(form_preview, aircraft_warm, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(form_preview, aircraft_probe, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK(support_refresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = quorvane_bench::run(argc, argv);
    vehicle_setup.reset();
    aircraft_setup.reset();
    return result;
}
