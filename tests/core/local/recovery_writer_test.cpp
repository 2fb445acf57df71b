// The recovery writer thread (also run under ThreadSanitizer by
// tools/tsan-test): jobs in submission order, results polled without
// blocking, failures carried back, the bounded close that joins a finished
// thread and lets a busy one go.
#include "quorvane/core/local/recovery_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "quorvane/core/base/platform.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace recovery_writer_test {

namespace fs = std::filesystem;
using namespace quorvane::recovery;
using namespace std::chrono_literals;
using quorvane_test::T;

std::vector<WriteResult> wait_for_results(RecoveryWriter& writer, std::size_t count) {
    std::vector<WriteResult> out;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (WriteResult& result : writer.poll()) out.push_back(std::move(result));
        std::this_thread::sleep_for(5ms);
    }
    return out;
}

TEST(RecoveryWriter, WritesInOrderAndJoinsOnClose) {
    const quorvane_test::TempDir dir("quorvane-writer-");
    const fs::path original = dir.path() / "missions" / "a.miz";
    quorvane_test::write_file(
        original, quorvane::archive::build_miz_bytes(T(quorvane_test::plane_groups_mission({{"A", "A-1"}}))));
    auto editor = quorvane::editor::Editor::open(original);
    std::string mission = quorvane_test::plane_groups_mission({{"B", "B-1"}});
    ASSERT_TRUE(editor.commit_members({{T("mission"), T(mission)}}, "Edit"));

    const auto store = std::make_shared<const RecoveryStore>(dir.path() / "data" / "recovery", dir.path() / "program");
    std::vector<std::shared_ptr<RecoveryDocument>> documents;
    RecoveryWriter writer;
    std::atomic<int> running{0};
    std::vector<std::string> names;  // the thread names the jobs saw, in order
    std::mutex names_lock;
    for (std::uint64_t token = 1; token <= 6; ++token) {
        auto document = std::make_shared<RecoveryDocument>(original);
        document->capture(editor);
        if (token % 3 == 0) document->release();  // a clean write removes
        documents.push_back(document);
        writer.submit(token, [store, document, &running, &names, &names_lock] {
            EXPECT_EQ(running.fetch_add(1), 0);  // one job at a time
            {
                std::lock_guard<std::mutex> guard(names_lock);
                names.push_back(quorvane::platform::thread_name());
            }
            auto entry = store->write(*document);
            running.fetch_sub(1);
            return entry;
        });
    }
    const std::vector<WriteResult> results = wait_for_results(writer, 6);
    ASSERT_EQ(results.size(), 6U);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].token, i + 1);
        EXPECT_TRUE(results[i].ok);
        EXPECT_EQ(results[i].entry.has_value(), (i + 1) % 3 != 0);
        if (results[i].entry) {
            EXPECT_TRUE(fs::exists(results[i].entry->path));
        }
    }
    EXPECT_EQ(names, std::vector<std::string>(6, "recovery-writer"));
    EXPECT_TRUE(writer.close(5s));
    EXPECT_TRUE(writer.closed());
    EXPECT_TRUE(writer.close(0ms));  // answered again without waiting
    EXPECT_FALSE(abandoned());
}

TEST(RecoveryWriter, FailuresComeBackAsResults) {
    RecoveryWriter writer;
    writer.submit(7, []() -> std::optional<RecoveryEntry> { throw RecoveryError("The recovery folder is not writable."); });
    writer.submit(8, [] { return std::optional<RecoveryEntry>(); });
    const std::vector<WriteResult> results = wait_for_results(writer, 2);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].token, 7U);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { std::rethrow_exception(results[0].error); }),
              "The recovery folder is not writable.");
    EXPECT_TRUE(results[1].ok);
    EXPECT_FALSE(results[1].entry.has_value());
}

// Runs last in this file: it lets a busy thread go, which marks the process.
TEST(RecoveryWriter, ZBusyThreadIsLetGoAfterTheWait) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<int>(42);  // shared with the job, which outlives the writer
    std::weak_ptr<int> watch = held;
    {
        RecoveryWriter writer;
        writer.submit(1, [released, held] {
            released.wait();
            EXPECT_EQ(*held, 42);
            return std::optional<RecoveryEntry>();
        });
        held.reset();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(writer.close(100ms));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_TRUE(abandoned());
        EXPECT_FALSE(writer.close(0ms));
    }  // the writer object goes while its thread still runs
    release.set_value();
    // The job drops its hold on the writer thread once it has run.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watch.expired());
}

}  // namespace recovery_writer_test
