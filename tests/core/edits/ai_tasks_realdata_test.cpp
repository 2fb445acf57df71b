// AI task options over the real missions: every group's route points are
// read, and sending every editable option value and enabled flag back as
// shown records nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/edits/key_order.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "support/real_mission.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace ai_tasks_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::ai_tasks;

// A key as a change names it: an integer, else the key's text.
EntryKey entry_key(const lua::LuaKey& key) {
    if (std::optional<std::int64_t> integer = key.as_int64(); integer && key.is_integer()) return *integer;
    return key_order::key_text(key);
}

editor::Value as_value(const TypedValue& value) {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    return std::get<mpz_class>(value);
}

TEST(AiTasksRealData, EveryGroupReadsAndShownValuesChangeNothing) {
    std::size_t entries = 0;
    std::size_t options = 0;
    std::size_t sent = 0;
    const bool swept = quorvane_test::sweep_groups_unchanged([&](editor::Editor& ed, const editor::GroupInfo& group) {
        std::vector<TaskChange> back;
        for (const RoutePointTasks& point : describe_point_tasks(ed, group)) {
            for (const TaskView& task : point.tasks) {
                ++entries;
                if (!task.key.is_text() && !task.key.is_integer()) continue;
                if (!point.key.is_text() && !point.key.is_integer()) continue;
                TaskChange change{entry_key(point.key), entry_key(task.key), std::nullopt, std::nullopt};
                if (task.option && task.option->editable) {
                    ++options;
                    change.value = as_value(*task.option->value);
                }
                if (task.enabled_editable) change.enabled = *task.enabled;
                if (change.value || change.enabled) back.push_back(std::move(change));
            }
        }
        sent += back.size();
        EXPECT_EQ(apply_point_task_options(ed, group, back, ed.text()), 0);
    });
    if (!swept) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::printf("ai tasks: %zu entries read, %zu editable options, %zu changes sent back\n", entries, options, sent);
    EXPECT_GT(options, 0u);
}

}  // namespace

}  // namespace ai_tasks_realdata_test
