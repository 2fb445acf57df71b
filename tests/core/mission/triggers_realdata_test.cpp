// The trigger model, the generator and the verdict on the real missions of
// the shared test data: for each mission the archive reader accepts, the
// trigger and goal counts, how many calls are typed and why the others are
// kept, and whether the stored trig and result strings are derived. The
// table is printed; the verdicts are pinned, each exception explained.
// The reference index and the compiled-string scan run over the same
// missions: their counts are printed, and where the stored strings are
// derived the IDs the scan types in them are exactly the IDs of the rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace triggers_realdata_test {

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

bool is_id(Namespace ns) { return ns == NS_ZONE || ns == NS_GROUP || ns == NS_UNIT || ns == NS_AI_GROUP; }

// (namespace, integer) of every ID reference of the rules of one section.
std::multiset<std::pair<Namespace, double>> rule_ids(const ReferenceIndex& index, Section section) {
    std::multiset<std::pair<Namespace, double>> out;
    for (const Reference& r : index.references) {
        const Integer* id = std::get_if<Integer>(&r.value);
        if (r.location.section == section && is_id(r.namespace_) && id) out.emplace(r.namespace_, id->value);
    }
    return out;
}

TEST(TriggersRealData, References) {
    const std::vector<std::filesystem::path> files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    std::printf("%-34s %5s %5s %6s %-8s %6s %6s %6s %7s %s\n", "mission", "refs", "ids", "sites", "complete", "typed",
                "unkn", "loose", "scanned", "by namespace");
    std::size_t read = 0;
    for (const auto& path : files) {
        std::optional<editor::Editor> ed;
        try {
            ed.emplace(editor::Editor::open(path));
        } catch (const std::exception&) {
            continue;
        }
        ++read;
        const std::string name = path.filename().string();
        const TriggerSet set = describe_triggers(*ed);
        const GoalSet goals = describe_goals(*ed);
        ReferenceIndex index;
        std::vector<CompiledReference> compiled;
        EXPECT_NO_THROW(index = trigger_references(*ed, &set, &goals)) << name;
        EXPECT_NO_THROW(compiled = trig_call_references(*ed)) << name;
        EXPECT_EQ(index, trigger_references(*ed)) << name;
        const DerivedStatus status = derived_trig_status(*ed);

        std::map<std::string, std::size_t> by_namespace;
        std::size_t ids = 0;
        for (const Reference& r : index.references) {
            ++by_namespace[std::string(namespace_text(r.namespace_))];
            ids += is_id(r.namespace_) ? 1 : 0;
            EXPECT_NE(std::find(INDEXED_NAMESPACES.begin(), INDEXED_NAMESPACES.end(), r.namespace_),
                      INDEXED_NAMESPACES.end());
        }
        EXPECT_EQ(index.complete(), index.unmodeled_sites == 0) << name;
        EXPECT_EQ(index.unmodeled().size(), index.unmodeled_sites) << name;

        // The deletion edits' view: integers the verdict does not vouch for.
        std::size_t typed = 0, unknown = 0, loose = 0;
        std::multiset<std::pair<Namespace, double>> trig_ids, goal_ids;
        for (const CompiledReference& r : compiled) {
            const bool covered = status.covers(r.site.path);
            const Integer* id = std::get_if<Integer>(&r.value);
            if (r.namespace_ == NS_UNKNOWN) {
                ++unknown;
                ASSERT_NE(id, nullptr) << name;
            } else {
                ++typed;
                EXPECT_TRUE(_context(r.site.path).generated) << name;
            }
            if (!covered && id) ++loose;
            if (covered && id && is_id(r.namespace_)) {
                const bool trig = r.site.path[0] == lua::LuaKey(U"trig");
                (trig ? trig_ids : goal_ids).emplace(r.namespace_, id->value);
            }
        }
        // A derived string is generated from the rules: the IDs typed in it
        // are the rules' own, one for one.
        if (status.trig) {
            EXPECT_EQ(trig_ids, rule_ids(index, Section::trigrules)) << name;
        }
        if (status.result) {
            EXPECT_EQ(goal_ids, rule_ids(index, Section::goals)) << name;
        }

        std::string namespaces;
        for (const auto& [ns, n] : by_namespace) namespaces += (namespaces.empty() ? "" : " ") + ns + ":" + std::to_string(n);
        std::printf("%-34s %5zu %5zu %6zu %-8s %6zu %6zu %6zu %7s %s\n", name.c_str(), index.references.size(), ids,
                    index.unmodeled_sites, index.complete() ? "yes" : "no", typed, unknown, loose,
                    status.derived() ? "derived" : "not", namespaces.empty() ? "-" : namespaces.c_str());
    }
    EXPECT_GT(read, 0u);
}

}  // namespace

}  // namespace triggers_realdata_test
