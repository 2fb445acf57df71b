// Trigger argument and structure edits on the real missions of the shared
// test data whose stored trig strings are derived: one typed argument
// changed and undone, a trigger moved down and back up, the last trigger
// deleted, saved and reopened, and for every trigger, condition and action
// a delete and a move probed and applied, each probe answering exactly what
// the apply does. Skipped when the test data is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace trigger_rules_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::trigger_rules;

// One real mission, opened; skipped unless its trig strings are derived and
// it has triggers.
template <class Param>
class OpenedRealMission : public testing::TestWithParam<Param> {
protected:
    // A skip returns from this helper only, but since SetUp calls it, GoogleTest then leaves out
    // the test body. The tests may therefore use `ed` without checking it. The mission must pass
    // the derived check first, as the edits are expected to keep those strings derived.
    void open(const std::filesystem::path& file) {
        name = file.filename().string();
        try {
            ed.emplace(editor::Editor::open(file));
        } catch (const std::exception& e) {
            // A mission that cannot be opened is skipped with the reason and not failed; opening
            // files is not what these tests check.
            GTEST_SKIP() << "not opened: " << e.what();
        }
        if (!triggers::derived_trig_status(*ed).trig) GTEST_SKIP() << "trig strings not derived";
        if (triggers::describe_triggers(*ed).items.empty()) GTEST_SKIP() << "no trigger";
    }
    std::string name;
    // Optional because the fixture is constructed before the file is known; it is filled when open
    // succeeds.
    std::optional<editor::Editor> ed;
};

class TriggerRulesRealData : public OpenedRealMission<std::filesystem::path> {
protected:
    void SetUp() override { open(GetParam()); }
};

// The probe sweep of one mission in parts (its edits taken in turn), each
// a test of its own: the largest mission's sweep is long under the
// sanitizers.
constexpr int PROBE_PARTS = 3;

class TriggerRulesProbeRealData : public OpenedRealMission<std::tuple<std::filesystem::path, int>> {
protected:
    void SetUp() override {
        // The parameter is a pair of file and part. Parts count from 0 here and from 1 in the
        // printed line and the test name.
        part = std::get<1>(GetParam());
        open(std::get<0>(GetParam()));
    }
    int part = 0;
};

// Another value in the argument's domain, or nothing.
std::optional<RuleValue> other_value(const RuleArgument& a) {
    const Domain& d = a.domain;
    switch (d.kind) {
        case K_INT:
        case K_DECIMAL: {
            std::optional<double> stored;
            if (const auto* i = std::get_if<triggers::Integer>(&a.value)) stored = i->value;
            if (const double* f = std::get_if<double>(&a.value)) stored = *f;
            // The lowest value is taken unless it is the stored one, then the next. With a range
            // from 0 to 10, a stored 7 gives 0 and a stored 0 gives 1. If low and high are equal
            // and stored, the pick passes high and there is no other value. Both bounds must be
            // set for these kinds.
            const std::int64_t pick = stored && *stored == static_cast<double>(*d.low) ? *d.low + 1 : *d.low;
            if (pick > *d.high) return std::nullopt;
            // Built from a string because mpz_class has no constructor for long long, which is
            // what a 64-bit integer is on some platforms.
            return RuleValue(mpz_class(std::to_string(pick)));
        }
        case K_FLAG: {
            if (const auto* i = std::get_if<triggers::Integer>(&a.value)) {
                // The new flag keeps the stored type, number or text. A number goes up by one, 5
                // to 6, and from 999999999 on it returns to 1 so that it does not grow past that.
                return RuleValue(mpz_class(i->value < 999999999 ? static_cast<long>(i->value) + 1 : 1));
            }
            if (const Text* t = std::get_if<Text>(&a.value)) {
                return RuleValue(Text(*t == U"1" ? U"2" : U"1"));
            }
            return std::nullopt;
        }
        case K_BOOL: {
            const bool* b = std::get_if<bool>(&a.value);
            if (!b) return std::nullopt;
            return RuleValue(!*b);
        }
        case K_ENUM: {
            const Text* t = std::get_if<Text>(&a.value);
            for (const Text& v : d.values) {
                // The first listed value that differs from the stored one; if no text is stored,
                // simply the first. A domain holding only the stored value gives nothing.
                if (!t || v != *t) return RuleValue(v);
            }
            return std::nullopt;
        }
        default: return std::nullopt;  // a reference: its choices depend on the mission
    }
}

TEST_P(TriggerRulesRealData, ArgumentEditAndUndo) {
    const Text before = ed->text().to_text();
    const std::vector<RuleArgument> args = describe_rule_arguments(*ed);
    const auto editable = static_cast<std::size_t>(
        std::count_if(args.begin(), args.end(), [](const RuleArgument& a) { return a.editable; }));
    std::string done;
    // One successful change per mission is enough. Arguments without another value are passed over
    // until one can be changed.
    for (const RuleArgument& a : args) {
        if (!a.editable) continue;
        const std::optional<RuleValue> value = other_value(a);
        if (!value) continue;
        const std::vector<RuleChange> batch = {RuleChange{a.rule_index, a.slot, a.position, a.key, *value}};
        const std::string where = std::to_string(a.rule_index) + " " + text::to_utf8(a.predicate) + "." +
                                  text::to_utf8(a.key);
        std::size_t changed = 0;
        try {
            changed = apply_rule_arguments(*ed, batch, ed->text());
        } catch (const RuleEditError& e) {
            // An argument described as editable must be accepted by the apply, so a refusal here
            // is a failure; the loop goes on to find one that works.
            ADD_FAILURE() << where << ": " << e.code;
            continue;
        }
        ASSERT_EQ(changed, 1u) << where;
        EXPECT_TRUE(triggers::derived_trig_status(*ed).derived()) << where;
        // The history holds just this step, so refused attempts before it must not have left any.
        EXPECT_EQ(ed->history(), (std::vector<std::string>{"Trigger edit: 1 argument(s)"}));
        ASSERT_TRUE(ed->undo());
        EXPECT_EQ(ed->text(), before) << where;
        done = where;
        break;
    }
    std::printf("%-32s %4zu arguments, %4zu editable; changed %s\n", name.c_str(), args.size(), editable,
                done.empty() ? "-" : done.c_str());
    // Having editable arguments but changing none is a failure too; otherwise the test would pass
    // without having tried an edit.
    if (editable > 0) {
        EXPECT_FALSE(done.empty());
    }
}

TEST_P(TriggerRulesRealData, MoveTriggerDownAndBack) {
    const Text before = ed->text().to_text();
    const auto n = static_cast<std::int64_t>(triggers::describe_triggers(*ed).items.size());
    std::string result = "single trigger";
    // The last trigger has nothing below it, so the loop stops before it, and a mission with one
    // trigger keeps the initial result. A mission in which every move is refused passes and prints
    // the last code.
    for (std::int64_t t = 1; t < n; ++t) {
        const StructureEdit down{StructureKind::move, StructureScope::trigger, t, 0, t + 1};
        const std::string code = structure_refusal(*ed, down);
        result = code;
        if (!code.empty()) {
            // These refuse every whole-trigger edit alike.
            if (code == "trig_index_refs" || code == "trig_custom" || code == "trig_section") break;
            continue;
        }
        apply_structure_edit(*ed, down, ed->text());
        EXPECT_TRUE(triggers::derived_trig_status(*ed).derived());
        // After the first move the trigger stands at t + 1, so the way back starts there: 2 to 3,
        // then 3 to 2. The position is 0 because it has no meaning for whole triggers.
        const StructureEdit up{StructureKind::move, StructureScope::trigger, t + 1, 0, t};
        apply_structure_edit(*ed, up, ed->text());
        // The way back is a second edit, not an undo, so this shows that renumbering in both
        // directions restores the text exactly.
        EXPECT_EQ(ed->text(), before);
        result = "moved " + std::to_string(t) + " down and back";
        break;
    }
    std::printf("%-32s %s\n", name.c_str(), result.c_str());
}

TEST_P(TriggerRulesRealData, DeleteLastTriggerSaveReopen) {
    const auto n = static_cast<std::int64_t>(triggers::describe_triggers(*ed).items.size());
    const StructureEdit last{StructureKind::delete_, StructureScope::trigger, n, 0, 0};
    const std::string code = structure_refusal(*ed, last);
    std::printf("%-32s delete trigger %lld: %s\n", name.c_str(), static_cast<long long>(n),
                code.empty() ? "deleted" : code.c_str());
    // A refusal is a valid outcome here and is only printed; whether probe and apply agree is
    // checked by the sweep below.
    if (!code.empty()) return;
    apply_structure_edit(*ed, last, ed->text());
    const triggers::DerivedStatus status = triggers::derived_trig_status(*ed);
    EXPECT_TRUE(status.derived());
    // The random part of the name keeps tests running at the same time, or leftovers of an earlier
    // run, from sharing a directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quorvane-trigger-rules-" + platform::random_hex(8));
    std::filesystem::create_directories(dir);
    const std::filesystem::path out = dir / name;
    ed->save_as(out, true);
    // Opened from disk as a new editor, so the comparisons see what was written and not the state
    // in memory. They do not stop the test when they fail, so the directory is still removed.
    const editor::Editor reopened = editor::Editor::open(out);
    EXPECT_EQ(reopened.text(), ed->text());
    EXPECT_EQ(triggers::derived_trig_status(reopened), status);
    EXPECT_EQ(triggers::describe_triggers(reopened).items.size(), static_cast<std::size_t>(n - 1));
    std::filesystem::remove_all(dir);
}

// For every trigger, condition and action, a delete and one move: the probe
// is empty exactly when the apply succeeds; an accepted move and its reverse
// give the exact text for all three scopes. Each part takes every
// PROBE_PARTS-th of those edits.
TEST_P(TriggerRulesProbeRealData, ProbeMatchesApply) {
    const Text original = ed->text().to_text();
    const triggers::TriggerSet set = triggers::describe_triggers(*ed);
    const auto n = static_cast<std::int64_t>(set.items.size());
    std::vector<StructureEdit> edits;
    for (std::int64_t t = 1; t <= n; ++t) {
        edits.push_back({StructureKind::delete_, StructureScope::trigger, t, 0, 0});
        // Each trigger moves down by one, and the last moves up. With a single trigger the target
        // is 0, outside the list, and probe and apply have to agree on that too.
        edits.push_back({StructureKind::move, StructureScope::trigger, t, 0, t < n ? t + 1 : t - 1});
        const triggers::TriggerItem& item = set.items[static_cast<std::size_t>(t - 1)];
        for (const auto& [scope, calls] :
             {std::pair{StructureScope::rule, &item.rules}, std::pair{StructureScope::action, &item.actions}}) {
            // A trigger without such a list has nothing to delete or move in it.
            if (!*calls) continue;
            const auto count = static_cast<std::int64_t>((*calls)->size());
            for (std::int64_t p = 1; p <= count; ++p) {
                edits.push_back({StructureKind::delete_, scope, item.index, p, 0});
                edits.push_back({StructureKind::move, scope, item.index, p, p < count ? p + 1 : p - 1});
            }
        }
    }
    std::vector<StructureEdit> taken;
    // With three parts, part 1 takes edits 1, 4, 7 and so on. Deletes stand at even places and
    // moves at odd ones, so the step of three gives each part both kinds in turn.
    for (std::size_t k = static_cast<std::size_t>(part); k < edits.size(); k += PROBE_PARTS) taken.push_back(edits[k]);
    edits = std::move(taken);
    std::map<std::string, std::size_t> codes;
    std::map<StructureScope, std::size_t> moved_back;
    for (const StructureEdit& edit : edits) {
        const std::string where = std::string(to_text(edit.kind)) + " " + std::string(to_text(edit.scope)) + " " +
                                  std::to_string(edit.rule_index) + "/" + std::to_string(edit.position) + "->" +
                                  std::to_string(edit.target);
        // The probe runs before the apply and on the same text; asked afterwards it would judge a
        // mission already changed.
        const std::string code = structure_refusal(*ed, edit);
        std::string applied;
        try {
            apply_structure_edit(*ed, edit, ed->text());
        } catch (const RuleEditError& e) {
            applied = e.code;
        }
        EXPECT_EQ(code, applied) << where;
        ++codes[applied.empty() ? "accepted" : applied];
        if (!applied.empty()) {
            // A refused edit must leave the text alone, since the next one starts from it without
            // any undo.
            EXPECT_EQ(ed->text(), original) << where;
            continue;
        }
        EXPECT_TRUE(triggers::derived_trig_status(*ed).trig) << where;
        if (ed->text() == original) {
            // Two equal entries changed places: nothing to record.
            EXPECT_FALSE(ed->can_undo()) << where;
            ++codes["same text"];
            continue;
        }
        if (edit.kind == StructureKind::move) {
            // The reverse swaps start and target. For a trigger these are the rule index and the
            // target, for a condition or action the position and the target, while its trigger
            // stays the same.
            StructureEdit back = edit;
            if (edit.scope == StructureScope::trigger) {
                std::swap(back.rule_index, back.target);
            } else {
                std::swap(back.position, back.target);
            }
            apply_structure_edit(*ed, back, ed->text());
            EXPECT_EQ(ed->text(), original) << where;
            ++moved_back[edit.scope];
            // A move has made two steps, there and back, so it needs this extra undo; the one
            // below then takes back the edit itself, as it does for a delete.
            ASSERT_TRUE(ed->undo());
        }
        ASSERT_TRUE(ed->undo());
        // The test stops if the text is not back, because later edits were planned for the
        // original numbering and would hit other entries.
        ASSERT_EQ(ed->text(), original) << where;
    }
    std::string summary;
    for (const auto& [code, count] : codes) summary += " " + code + ":" + std::to_string(count);
    std::printf("%-32s part %d: %4zu edits;%s; moved back: %zu conditions, %zu actions, %zu triggers\n", name.c_str(),
                part + 1, edits.size(), summary.c_str(), moved_back[StructureScope::rule], moved_back[StructureScope::action],
                moved_back[StructureScope::trigger]);
}

std::string mission_name(const testing::TestParamInfo<std::filesystem::path>& info) {
    return quorvane_test::mission_case_name(info.param);
}

std::string mission_part_name(const testing::TestParamInfo<std::tuple<std::filesystem::path, int>>& info) {
    // The mission's name is made by the function above, from a parameter info rebuilt with the
    // path alone, so both suites name a mission alike.
    return mission_name(testing::TestParamInfo<std::filesystem::path>(std::get<0>(info.param), info.index)) + "_part" +
           std::to_string(std::get<1>(info.param) + 1);
}

INSTANTIATE_TEST_SUITE_P(Missions, TriggerRulesRealData, testing::ValuesIn(quorvane_test::real_mission_files()),
                         mission_name);
// Without the test data the file list is empty and the suite has no tests. GoogleTest reports that
// as a failure unless it is allowed here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TriggerRulesRealData);
// Each file is combined with each part. The end of the range is exclusive, so the parts are 0, 1
// and 2, the same values the sweep uses as its starting place.
INSTANTIATE_TEST_SUITE_P(Missions, TriggerRulesProbeRealData,
                         testing::Combine(testing::ValuesIn(quorvane_test::real_mission_files()),
                                          testing::Range(0, PROBE_PARTS)),
                         mission_part_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TriggerRulesProbeRealData);

}  // namespace

}  // namespace trigger_rules_realdata_test
