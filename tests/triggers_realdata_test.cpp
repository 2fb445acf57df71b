// The trigger model, the generator and the verdict on the real missions of
// the shared test data: for each mission the archive reader accepts, the
// trigger and goal counts, how many calls are typed and why the others are
// kept, and whether the stored trig and result strings are derived. The
// table is printed; the verdicts are pinned, each exception explained.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quorvane/editor.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"
#include "quorvane/triggers.hpp"
#include "support/testdata.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::triggers;

struct Row {
    std::size_t triggers = 0;
    std::size_t goals = 0;
    std::size_t typed = 0;
    std::map<std::string, std::size_t> kept;  // reason -> calls
    std::set<Text> unmodeled;                 // names outside SCHEMA
    DerivedStatus status;
};

void count_calls(Row& row, const std::optional<Calls>& calls) {
    if (!calls) return;
    for (const PredicateCall& call : *calls) {
        if (call.compilable) {
            ++row.typed;
        } else {
            ++row.kept[call.reason];
            if (!call.known && !call.name.empty()) row.unmodeled.insert(call.name);
        }
    }
}

std::string join(const std::vector<Problem>& reasons) {
    std::string out;
    for (const auto& [scope, label] : reasons) {
        if (!out.empty()) out += " ";
        out += scope + "=" + label;
    }
    return out;
}

// The first generated trig string that differs from the stored one, both
// shown, so that a "mismatch" in the table says where it is.
void print_first_difference(const editor::Editor& ed, const TriggerSet& set) {
    TrigStrings strings;
    try {
        strings = compile_trig(set);
    } catch (const TriggerError&) {
        return;
    }
    const std::pair<const char32_t*, const IndexedPieces*> sections[] = {
        {U"conditions", &strings.conditions}, {U"actions", &strings.actions}, {U"func", &strings.func},
        {U"funcStartup", &strings.func_startup}};
    for (const auto& [name, pieces] : sections) {
        for (const auto& [index, value] : *pieces) {
            const lua::Node* node = ed.document()->lookup({U"trig", name, index});
            const auto* stored = node ? node->as<lua::LuaString>() : nullptr;
            const Text expected = TrigStrings::text(value);
            if (stored && stored->value == expected) continue;
            std::printf("    %s[%lld]\n      generated: %s\n      stored:    %s\n", text::to_utf8(name).c_str(),
                        static_cast<long long>(index), text::to_utf8(expected).substr(0, 300).c_str(),
                        stored ? text::to_utf8(stored->value).substr(0, 300).c_str() : "<none>");
            return;
        }
    }
}

// The missions whose trig strings are not derived, each for a known reason.
// Every other mission the archive reader accepts is derived on both sides.
const std::map<std::string, std::string> NOT_DERIVED = {
    // Saved by an older simulator editor whose message actions had no
    // start_delay argument; the current editor writes it on the next save.
    {"acg-nor-omaha.miz", "trig.actions=mismatch"},
    // a_set_ATC_silent_mode: its serializer is not reproduced.
    {"jtf-afg-day-weather.miz", "trig.actions=extra trig.actions=unsupported:serializer_table"},
    // Version 11: the loader replaces DO SCRIPT texts from the dictionary.
    {"moose-cau-v11.miz", "trig.actions=extra trig.actions=unsupported:dict_default_on_load"},
};

TEST(TriggersRealData, Table) {
    const std::vector<std::filesystem::path> files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    std::printf("%-34s %5s %5s %6s %-40s %-5s %-5s %s\n", "mission", "trig", "goal", "typed", "kept", "trig", "res",
                "reasons");
    std::size_t read = 0;
    for (const auto& path : files) {
        std::optional<editor::Editor> ed;
        try {
            ed.emplace(editor::Editor::open(path));
        } catch (const std::exception& e) {
            std::printf("%-34s not read: %s\n", path.filename().string().c_str(), e.what());
            continue;
        }
        ++read;
        Row row;
        const TriggerSet set = describe_triggers(*ed);
        const GoalSet goals = describe_goals(*ed);
        row.triggers = set.items.size();
        row.goals = goals.items.size();
        for (const TriggerItem& item : set.items) {
            count_calls(row, item.rules);
            count_calls(row, item.actions);
        }
        for (const GoalItem& goal : goals.items) count_calls(row, goal.rules);
        row.status = derived_trig_status(*ed);
        std::string kept;
        for (const auto& [reason, n] : row.kept) kept += (kept.empty() ? "" : ",") + reason + ":" + std::to_string(n);
        for (const Text& name : row.unmodeled) kept += " " + text::to_utf8(name);
        std::printf("%-34s %5zu %5zu %6zu %-40s %-5s %-5s v%s %s\n", path.filename().string().c_str(), row.triggers,
                    row.goals, row.typed, kept.empty() ? "-" : kept.c_str(), row.status.trig ? "yes" : "no",
                    row.status.result ? "yes" : "no", set.version ? std::to_string(*set.version).c_str() : "-",
                    join(row.status.reasons).c_str());
        if (!row.status.trig) print_first_difference(*ed, set);
        const std::string name = path.filename().string();
        auto known = NOT_DERIVED.find(name);
        if (known == NOT_DERIVED.end()) {
            EXPECT_TRUE(row.status.derived()) << name << ": " << join(row.status.reasons);
        } else {
            EXPECT_EQ(join(row.status.reasons), known->second) << name;
        }
        // A verdict is computed, never an internal failure.
        for (const auto& [scope, label] : row.status.reasons) EXPECT_NE(label, "verifier_error") << path;
    }
    EXPECT_GT(read, 0u);
}

}  // namespace
