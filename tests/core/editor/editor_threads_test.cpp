// The editor's thread rule, run by tools/tsan-test under ThreadSanitizer (and
// by every other build as an ordinary test): concurrent const readers fill
// the caches once and agree (the deletion previews' reference index and the
// route risk's reads of a document too);
// while the owner commits, undoes and redoes, another thread reads only the
// revision and what it took before; a stop asked from another thread ends
// the analyses a worker makes inside their part.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane/core/base/stopping.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::editor;
using quorvane_test::make_archive;
using quorvane_test::T;

// Two vehicle groups, a dictionary that is not pending and an opaque member.
const std::string MISSION =
    "mission = {\n coalition = {\n  blue = { country = {\n"
    "   [1] = { name = \"USA\", id = 2,\n    vehicle = { group = {\n"
    "     [1] = { groupId = 5, name = \"Tank\", x = 1, y = 2,\n"
    "       units = { [1] = { unitId = 7, name = \"Tank-1\", x = 1, y = 2 } } },\n"
    "     [2] = { groupId = 9, name = \"Truck\", x = 3, y = 4,\n"
    "       units = { [1] = { unitId = 8, name = \"Truck-1\", x = 3, y = 4 } } },\n"
    "    } },\n   },\n  } },\n },\n start_time = 0,\n}\n";

std::shared_ptr<const archive::MissionArchive> archive_of() {
    return make_archive(MISSION, {{"l10n/DEFAULT/dictionary", "dictionary = { [\"DictKey_1\"] = \"Briefing\" }\n"},
                                  {"l10n/DEFAULT/picture.png", std::string("\x89PNG\r\n\x1a\n\xff", 9)}});
}

// The patch that sets `start_time` to `value`.
lua::Patch start_time(const Editor& ed, int value) {
    const lua::Node* node = ed.document()->lookup(std::vector<lua::LuaKey>{lua::LuaKey(U"start_time")});
    return lua::Patch{ed.document()->start(node), ed.document()->end(node), T(std::to_string(value))};
}

constexpr int READERS = 4;

// Runs `read(i)` on READERS threads that all start reading at once, and
// joins them.
template <class Read>
void read_together(Read read) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < READERS; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < READERS) {
            }
            read(i);
        });
    }
    for (std::thread& t : threads) t.join();
}

TEST(EditorThreads, ConcurrentReadersFillEachCacheOnceAndAgree) {
    Editor ed(archive_of());
    ed.commit_patches(std::vector<lua::Patch>{start_time(ed, 60)}, "Set start");
    // Every cache is empty for this state: the digest was cleared by the
    // commit, the group index belongs to the old document, and neither the
    // dictionary nor its verdict was asked for.
    std::vector<Digest> digests(READERS);
    std::vector<const quorvane::CompactText*> dictionaries(READERS);
    std::vector<std::size_t> groups(READERS);
    std::vector<const detail::GroupIndex*> indexes(READERS);
    std::vector<EditorStatus> statuses(READERS);
    std::vector<std::size_t> ids(READERS);
    std::vector<std::size_t> editable(READERS);
    std::vector<const std::string*> reasons(READERS);
    read_together([&](int i) {
        digests[i] = ed.state_digest();
        statuses[i] = ed.status();
        dictionaries[i] = &ed.member_text(U"l10n/DEFAULT/dictionary");
        editable[i] = ed.editable_member_names().size();
        groups[i] = ed.groups().size();
        indexes[i] = &detail::group_lookup(ed);
        ids[i] = detail::ids_and_names(ed).unit_ids.size();
        reasons[i] = &ed.groups()[i % 2].clone_block_reason();
    });
    for (int i = 0; i < READERS; ++i) {
        EXPECT_EQ(digests[i], ed.state_digest());
        EXPECT_EQ(statuses[i], ed.status());
        EXPECT_EQ(dictionaries[i], &ed.member_text(U"l10n/DEFAULT/dictionary"));
        EXPECT_EQ(indexes[i], &detail::group_lookup(ed));
        EXPECT_EQ(groups[i], 2u);
        EXPECT_EQ(ids[i], 2u);
        EXPECT_EQ(editable[i], 2u);
        EXPECT_EQ(reasons[i], &ed.groups()[i % 2].clone_block_reason());
        EXPECT_EQ(*reasons[i], "");
    }
    EXPECT_TRUE(statuses[0].dirty);
    EXPECT_EQ(statuses[0].revision, 1u);
    EXPECT_EQ(statuses[0].undo_label, "Set start");
}

TEST(EditorThreads, ConcurrentDeletePreviewsShareOneReferenceIndexAndAgree) {
    Editor ed(archive_of());
    ed.commit_patches(std::vector<lua::Patch>{start_time(ed, 60)}, "Set start");
    const std::vector<GroupRef> selections[] = {{ed.groups()[0].selector}, {ed.groups()[1].selector}};
    std::vector<crud::DeletePreview> previews(READERS);
    const std::uint64_t walks = crud::detail::walk_count();
    read_together([&](int i) { previews[i] = crud::describe_delete(ed, selections[i % 2]); });
    // One walk of the mission for the state, whoever came first.
    EXPECT_EQ(crud::detail::walk_count() - walks, 1u);
    for (int i = 0; i < READERS; ++i) {
        EXPECT_EQ(previews[i], crud::describe_delete(ed, selections[i % 2]));
        EXPECT_TRUE(previews[i].deletable());
    }
    EXPECT_EQ(crud::detail::walk_count() - walks, 1u);
}

TEST(EditorThreads, ReadersSeeTheRevisionWhileTheOwnerCommits) {
    Editor ed(archive_of());
    const std::shared_ptr<const lua::LuaDocument> before = ed.document();
    const std::vector<GroupInfo> groups = ed.groups();
    constexpr int STEPS = 40;
    std::atomic<bool> done{false};
    std::uint64_t last_seen = 0;
    bool monotonic = true;
    std::size_t checked = 0;
    // The reader has read once: the owner starts no sooner, so the two
    // overlap however late the system runs the reader.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const std::uint64_t now = ed.revision();
            monotonic = monotonic && now >= last_seen;
            last_seen = now;
            // What was taken before the job stays readable and unchanged.
            checked += before->text().size() + groups[1].name.size() +
                       (groups[0].node->value(U"name") != nullptr ? 1 : 0) +
                       groups[checked % 2].clone_block_reason().size();
            reading.store(true, std::memory_order_release);
        }
    });
    while (!reading.load(std::memory_order_acquire)) std::this_thread::yield();
    // The owner: commits, undoes and redoes; then captures its status.
    for (int i = 1; i <= STEPS; ++i) {
        ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{start_time(ed, i)}, "Set start"));
        if (i % 4 == 0) {
            ASSERT_TRUE(ed.undo());
            ASSERT_TRUE(ed.redo());
        }
        (void)ed.dirty();
        (void)ed.groups();
    }
    const EditorStatus status = ed.status();
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_TRUE(monotonic);
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(status.revision, static_cast<std::uint64_t>(STEPS + STEPS / 4 * 2));
    EXPECT_EQ(ed.revision(), status.revision);
    EXPECT_TRUE(status.dirty);
    EXPECT_EQ(status.undo_label, "Set start");
    EXPECT_EQ(status.redo_label, "");
    EXPECT_EQ(before->text(), T(MISSION));
}

TEST(EditorThreads, TheRevisionCountsRecordedStepsUndoAndRedoOnly) {
    Editor ed(archive_of());
    EXPECT_EQ(ed.revision(), 0u);
    EXPECT_FALSE(ed.commit_patches({}, "Nothing"));
    EXPECT_FALSE(ed.undo());
    EXPECT_EQ(ed.revision(), 0u);
    EXPECT_TRUE(ed.commit_patches(std::vector<lua::Patch>{start_time(ed, 5)}, "Set start"));
    EXPECT_EQ(ed.revision(), 1u);
    EXPECT_FALSE(ed.commit_patches(std::vector<lua::Patch>{start_time(ed, 5)}, "Same"));
    EXPECT_EQ(ed.revision(), 1u);
    EXPECT_TRUE(ed.undo());
    EXPECT_EQ(ed.revision(), 2u);
    EXPECT_FALSE(ed.status().dirty);
    EXPECT_EQ(ed.status().redo_label, "Set start");
    EXPECT_TRUE(ed.redo());
    EXPECT_EQ(ed.revision(), 3u);
    EXPECT_TRUE(ed.status().dirty);
}

TEST(EditorThreads, ReadersOfAStateTheOwnerInstallsAgain) {
    // The undo right after a commit and the redo right after an undo install
    // the document the editor held before, with the group index it kept for
    // it: a reader's records of that document share their clone verdicts
    // with the owner's while the owner fills and reads them.
    Editor ed(archive_of());
    const std::shared_ptr<const lua::LuaDocument> before = ed.document();
    const std::vector<GroupInfo> groups = ed.groups();
    constexpr int ROUNDS = 40;
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::size_t checked = 0;
    std::vector<std::string> reasons(groups.size());
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            for (std::size_t k = 0; k < groups.size(); ++k) reasons[k] = groups[k].clone_block_reason();
            checked += before->text().size() + (groups[0].node->value(U"name") != nullptr ? 1 : 0);
            reading.store(true, std::memory_order_release);
        }
    });
    while (!reading.load(std::memory_order_acquire)) std::this_thread::yield();
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{start_time(ed, 1)}, "Set start"));
    const std::shared_ptr<const lua::LuaDocument> after = ed.document();
    for (int i = 0; i < ROUNDS; ++i) {
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.document(), before);
        for (const GroupInfo& g : ed.groups()) (void)g.clone_block_reason();
        ASSERT_TRUE(ed.redo());
        EXPECT_EQ(ed.document(), after);
        // Now and then the index of the later document is made from the
        // earlier one's, whose records it takes over.
        if (i % 4 == 0) (void)ed.groups();
        (void)ed.dirty();
    }
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_GT(checked, 0u);
    EXPECT_EQ(before->text(), T(MISSION));
    ASSERT_TRUE(ed.undo());
    ASSERT_EQ(ed.groups().size(), groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        EXPECT_EQ(reasons[k], groups[k].clone_block_reason());
        EXPECT_EQ(ed.groups()[k].clone_block_reason(), reasons[k]);
        EXPECT_EQ(ed.groups()[k].node.get(), groups[k].node.get());
    }
}

TEST(EditorThreads, ConcurrentRouteRiskReadersShareOneReadOfTheDocument) {
    // Plane groups 1 to 5; groups 2 to 4 follow group 1 to its second point.
    std::string groups;
    for (int k = 1; k <= 5; ++k) {
        const std::string n = std::to_string(k);
        const std::string follow = k >= 2 && k <= 4 ? ", [\"task\"] = { [\"id\"] = \"ComboTask\", [\"params\"] = { "
                                                     "[\"tasks\"] = { [1] = { [\"id\"] = \"Follow\", [\"params\"] = { "
                                                     "[\"groupId\"] = 1, [\"lastWptIndex\"] = 2 } } } } }"
                                                   : "";
        groups += "[" + n + "] = { [\"groupId\"] = " + n + ", [\"name\"] = \"P" + n + "\", [\"units\"] = { [1] = { "
                  "[\"unitId\"] = " + n + ", [\"name\"] = \"P" + n + "-1\" } }, [\"route\"] = { [\"points\"] = { "
                  "[1] = { [\"x\"] = 0, [\"y\"] = 0 }, [2] = { [\"x\"] = 1, [\"y\"] = 0" + follow + " } } } },\n";
    }
    Editor ed(make_archive("mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, "
                           "[\"plane\"] = { [\"group\"] = {\n" + groups + "} } } } } } }\n", {}));
    const auto path = [](int i) { return Selector{U"coalition", U"blue", U"country", 1, U"plane", U"group", i % 2 == 0 ? 1 : 5}; };
    const std::uint64_t made = route_risk::detail::summary_counts().made;
    std::vector<route_risk::RouteRisk> risks(READERS);
    std::vector<std::string> refusals(READERS);
    read_together([&](int i) {
        try {
            risks[i] = route_risk::describe_route_risk(ed, path(i));
        } catch (const EditorError& e) {
            refusals[i] = e.what();
        }
    });
    // One read of the document, whoever came first.
    EXPECT_EQ(route_risk::detail::summary_counts().made - made, 1u);
    for (int i = 0; i < READERS; ++i) {
        EXPECT_EQ(refusals[i], "") << i;
        EXPECT_EQ(risks[i], route_risk::describe_route_risk(ed, path(i))) << i;
    }
    // The three followers of group 1.
    const route_risk::RouteRisk followed{{}, {{route_risk::RiskKind::cross_group_last_waypoint, 3}}, false};
    EXPECT_EQ(risks[0], followed);
    EXPECT_EQ(risks[1], route_risk::RouteRisk{});
}

TEST(EditorThreads, AStopFromAnotherThreadEndsTheAnalysesInsideTheirPart) {
    std::string groups;
    for (int k = 1; k <= 400; ++k) {
        const std::string n = std::to_string(k);
        groups += "[" + n + "] = { groupId = " + n + ", name = \"G" + n + "\", units = { [1] = { unitId = " + n +
                  ", name = \"U" + n + "\", type = \"T-72B\", x = 1, y = 2, heading = 0, skill = \"Average\" } }, "
                  "route = { points = { [1] = { x = 1, y = 2, alt = 0 }, [2] = { x = 3, y = 4, alt = 0 } } } },\n";
    }
    const std::string text = "mission = { coalition = { blue = { country = { [1] = { name = \"USA\", id = 2, "
                             "vehicle = { group = {\n" + groups + "} } } } } } }\n";
    Editor ed(make_archive(text, {}));
    std::stop_source source;
    std::atomic<std::uint64_t> checks{0};
    stopping::set_check_hook([&](std::uint64_t) { checks.fetch_add(1, std::memory_order_relaxed); });
    std::thread worker([&ed, token = source.get_token()] {
        placement::prepare_placement(ed, token);
        crud::prepare_delete(ed, token, true);
    });
    while (checks.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
    source.request_stop();
    worker.join();
    stopping::set_check_hook({});
    // Whatever was kept or dropped, the previews answer as on an editor
    // that never stopped.
    const std::vector<GroupRef> first = {ed.groups()[0].selector};
    Editor fresh(make_archive(text, {}));
    EXPECT_EQ(crud::describe_delete(ed, first), crud::describe_delete(fresh, first));
}

TEST(EditorThreads, AStopFromAnotherThreadAtAnyPointLeavesThePreviewsAsWithoutIt) {
    // Groups whose rules set flags, the stored trig strings those rules
    // generate, and a warehouses member: the stop may come in the group
    // index, the ID scan and diagnostics, the trigger verification or the
    // parse of the member as well as in the other analyses.
    std::string groups;
    std::string rules;
    std::string conditions;
    std::string actions;
    std::string funcs;
    for (int k = 1; k <= 300; ++k) {
        const std::string n = std::to_string(k);
        groups += "[" + n + "] = { groupId = " + n + ", name = \"G" + n + "\", units = { [1] = { unitId = " + n +
                  ", name = \"U" + n + "\", type = \"T-72B\", x = 1, y = 2, heading = 0 } } },\n";
        rules += "[" + n + "] = { predicate = \"triggerOnce\", rules = { [1] = { predicate = \"c_flag_is_true\", "
                 "flag = \"" + n + "\" } }, actions = { [1] = { predicate = \"a_set_flag\", flag = \"" + n + "\" } } },\n";
        conditions += "[" + n + "] = \"return(c_flag_is_true(\\\"" + n + "\\\") )\",\n";
        actions += "[" + n + "] = \"a_set_flag(\\\"" + n + "\\\"); mission.trig.func[" + n + "]=nil;\",\n";
        funcs += "[" + n + "] = \"if mission.trig.conditions[" + n + "]() then mission.trig.actions[" + n + "]() end\",\n";
    }
    const std::string text = "mission = { version = 21, coalition = { blue = { country = { [1] = { name = \"USA\", "
                             "id = 2, vehicle = { group = {\n" + groups + "} } } } } },\ntrigrules = {\n" + rules +
                             "},\ntrig = { conditions = {\n" + conditions + "}, actions = {\n" + actions +
                             "}, func = {\n" + funcs + "}, funcStartup = {}, events = {} } }\n";
    std::string airports;
    for (int k = 1; k <= 1500; ++k) airports += "[" + std::to_string(k) + "] = { unitId = " + std::to_string(k) + " },\n";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"warehouses", "warehouses = { airports = {\n" + airports + "}, warehouses = {} }\n"}};
    Editor fresh(make_archive(text, members));
    const std::vector<GroupRef> first = {fresh.groups()[0].selector};
    const crud::DeletePreview expected = crud::describe_delete(fresh, first);
    for (const std::uint64_t after : {0, 1, 2, 4, 8, 16, 32}) {
        SCOPED_TRACE(after);
        Editor ed(make_archive(text, members));
        std::stop_source source;
        std::atomic<std::uint64_t> checks{0};
        std::atomic<bool> done{false};
        stopping::set_check_hook([&](std::uint64_t) { checks.fetch_add(1, std::memory_order_relaxed); });
        std::thread worker([&ed, &done, token = source.get_token()] {
            placement::prepare_placement(ed, token);
            crud::prepare_delete(ed, token, true);
            done.store(true, std::memory_order_release);
        });
        while (checks.load(std::memory_order_relaxed) < after && !done.load(std::memory_order_acquire))
            std::this_thread::yield();
        source.request_stop();
        worker.join();
        stopping::set_check_hook({});
        EXPECT_EQ(crud::describe_delete(ed, first), expected);
    }
}

}  // namespace
