// The placement dialog's previews over the largest real mission, as the
// window runs them on its main thread: the aircraft preview when warm (the
// same arguments again: the core's memo of its last plan answers), a preview
// of new arguments on a warm analysis (as each candidate of the support
// probe), and one whole support refresh (up to 24 previews per aircraft
// category).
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
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/gui/dialogs/placement_dialog.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::placement_dialog;

QString q(const std::string& utf8) { return QString::fromStdString(utf8); }

// The dialog over the largest real mission, on an aircraft category of a
// country that holds an observed type of it, with that type typed.
struct Setup {
    std::unique_ptr<editor::Editor> editor;
    Text opened;
    std::unique_ptr<GroupAddDialog> dialog;
    std::string label;
    std::string country_text;
    std::string country_id;
    int previews = 0;
};

std::unique_ptr<Setup> made_setup() {
    const std::optional<quorvane_bench::Sample>& largest = quorvane_bench::largest_real();
    if (!largest) return nullptr;
    auto s = std::make_unique<Setup>();
    s->editor = std::make_unique<editor::Editor>(largest->archive);
    s->opened = s->editor->text();
    GroupDialogArgs args;
    args.types = catalog::mission_types(*s->editor);
    // The aircraft group of a country and its first unit's type.
    std::optional<catalog::MissionGroupRef> found;
    catalog::walk_mission(s->editor->document()->root(), [&](const catalog::MissionGroupRef& ref) {
        if ((ref.category == "plane" || ref.category == "helicopter") && ref.country_id) {
            found = ref;
            return false;
        }
        return true;
    });
    if (!found) return nullptr;
    const lua::LuaTable* units = editor::_table(found->group, U"units");
    const lua::TableEntry* first = units ? units->get(1) : nullptr;
    const auto* unit = first ? first->value->as<lua::LuaTable>() : nullptr;
    const lua::Node* type = unit ? unit->value(U"type") : nullptr;
    const auto* type_text = type ? type->as<lua::LuaString>() : nullptr;
    if (type_text == nullptr) return nullptr;
    Setup* raw = s.get();
    args.submit = [](const GroupArguments&) { return std::any(); };
    args.preview = [raw](const GroupArguments& a) -> std::optional<placement::PlacementPreview> {
        ++raw->previews;
        return placement::describe_add_group(*raw->editor, raw->opened, a.core_kwargs());
    };
    s->dialog = std::make_unique<GroupAddDialog>(nullptr, std::move(args));
    GroupAddDialog& dialog = *s->dialog;
    const auto side = std::find(SIDE_CODES.begin(), SIDE_CODES.end(), text::to_utf8(found->side));
    dialog.ui().side->setCurrentIndex(static_cast<int>(side - SIDE_CODES.begin()));
    s->country_id = std::to_string(*found->country_id);
    for (const CountryChoice& choice : dialog.countries())
        if (choice.country_id == *found->country_id) s->country_text = choice.label("ja");
    dialog.ui().country->setEditText(q(s->country_text));
    dialog.ui().unit_type->setEditText(q(text::to_utf8(type_text->value)));
    dialog._air_inputs_changed();
    const int category = found->category == "plane" ? 3 : 4;
    dialog.ui().category->setCurrentIndex(category);
    dialog._category_selected();
    s->label = largest->name + ", " + std::to_string(s->opened.size()) + " code points, " + found->category + " " +
               text::to_utf8(type_text->value) + (dialog._category() == found->category ? "" : " (refused)");
    return s;
}

// Made once, and dropped before the application goes.
std::optional<std::unique_ptr<Setup>> shared_setup;

Setup* setup(benchmark::State& state) {
    if (!shared_setup) shared_setup = made_setup();
    if (!*shared_setup) state.SkipWithError("no real mission with an aircraft group");
    return shared_setup->get();
}

// The aircraft preview with unchanged inputs (focus leaving a field).
void warm_preview(benchmark::State& state) {
    Setup* s = setup(state);
    if (s == nullptr) return;
    s->dialog->_refresh_air_preview();
    for (auto _ : state) s->dialog->_refresh_air_preview();
    state.SetLabel(s->label + ": " + s->dialog->ui().air_preview->text().left(40).toStdString());
}

// A preview of new arguments on the kept analysis: the count alternates, so
// the memo never answers.
void probe_preview(benchmark::State& state) {
    Setup* s = setup(state);
    if (s == nullptr) return;
    bool two = false;
    for (auto _ : state) {
        state.PauseTiming();
        s->dialog->ui().count->setText(two ? QStringLiteral("2") : QStringLiteral("1"));
        two = !two;
        state.ResumeTiming();
        s->dialog->_refresh_air_preview();
    }
    state.SetLabel(s->label);
}

// One support refresh: the country's text alternates between its ID and its
// label, so every refresh probes both aircraft categories again.
void support_refresh(benchmark::State& state) {
    Setup* s = setup(state);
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

BENCHMARK(warm_preview)->Unit(benchmark::kMillisecond);
BENCHMARK(probe_preview)->Unit(benchmark::kMillisecond);
BENCHMARK(support_refresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = quorvane_bench::run(argc, argv);
    shared_setup.reset();
    return result;
}
