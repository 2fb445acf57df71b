// Small missions with one blue aircraft group whose route the route tests
// restructure, built from pieces so that each test changes only what it
// tests.
#pragma once

#include <string>
#include <vector>

namespace quorvane_test::routes {

// One ordinary turning point written as the simulator's editor writes it,
// with `extra` fields before the closing brace and `task` as its task.
inline std::string point(int k, const std::string& x, const std::string& extra = "",
                         const std::string& task =
                             "{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = {} } }") {
    return "[" + std::to_string(k) + "] = { [\"alt\"] = 2000, [\"action\"] = \"Turning Point\", [\"alt_type\"] = \"BARO\", "
           "[\"speed\"] = 200, [\"speed_locked\"] = true, [\"task\"] = " + task +
           ", [\"type\"] = \"Turning Point\", [\"x\"] = " + x + ", [\"y\"] = 0, " + extra + " }";
}

// The points 1..n at x = 0, 1000, 2000, ... separated by commas.
inline std::string points(int n) {
    std::string out;
    for (int k = 1; k <= n; ++k) out += point(k, std::to_string((k - 1) * 1000)) + ", ";
    return out;
}

// A mission whose blue country holds the edited plane group (groupId 1,
// unit 11, name "Edited") and `others` as further plane groups; `root` is
// added to the mission root and `group` to the edited group.
inline std::string mission(const std::string& route_points, const std::string& group = "",
                           const std::string& root = "", const std::string& others = "") {
    return "mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\", "
           "[\"plane\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"Edited\", "
           "[\"units\"] = { [1] = { [\"unitId\"] = 11, [\"name\"] = \"u1\", [\"type\"] = \"F-16C_50\" } }, "
           "[\"route\"] = { [\"points\"] = { " + route_points + " } }, " + group + " }, " + others +
           " } } } } } }, " + root + " }";
}

// Another plane group (groupId `id`) whose tasks are `tasks`.
inline std::string other_group(int key, int id, const std::string& tasks) {
    return "[" + std::to_string(key) + "] = { [\"groupId\"] = " + std::to_string(id) + ", [\"name\"] = \"Other" +
           std::to_string(id) + "\", [\"units\"] = { [1] = { [\"unitId\"] = " + std::to_string(100 + id) +
           ", [\"name\"] = \"o" + std::to_string(id) + "\" } }, [\"route\"] = { [\"points\"] = { [1] = { [\"task\"] = " +
           "{ [\"id\"] = \"ComboTask\", [\"params\"] = { [\"tasks\"] = { " + tasks + " } } } } } } },";
}

}  // namespace quorvane_test::routes
