// Capped reads and link-free directory listings of the platform layer.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quorvane/core/base/platform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::platform;

using quorvane_test::TempDir;
using quorvane_test::write_file;

// One name for each outcome a capped read can have: a file within or over the cap, a link, and
// four kinds of path that lead to no readable file. Those four are told by the status and not by
// an exception.
TEST(CappedRead, Statuses) {
    TempDir dir;
    write_file(dir.path() / "ten", "0123456789");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "ten", dir.path() / "link");
    // The link names itself, so resolving it never reaches a file and the system gives up with an
    // error, which the read below must turn into the missing status.
    fs::create_symlink(dir.path() / "link-loop", dir.path() / "link-loop");

    CappedRead exact = read_capped(dir.path() / "ten", 10);
    EXPECT_EQ(exact.status, CappedStatus::ok);
    EXPECT_EQ(exact.bytes, "0123456789");
    // Ten bytes fit a cap of 10 but not one of 9, so the cap is the largest size still accepted.
    EXPECT_EQ(read_capped(dir.path() / "ten", 9).status, CappedStatus::too_large);
    EXPECT_EQ(read_capped(dir.path() / "link", 100).bytes, "0123456789");  // links are followed
    EXPECT_EQ(read_capped(dir.path() / "absent", 100).status, CappedStatus::missing);
    // A path below a regular file counts as missing here.
    EXPECT_EQ(read_capped(dir.path() / "ten" / "below", 100).status, CappedStatus::missing);
    EXPECT_EQ(read_capped(dir.path() / "folder", 100).status, CappedStatus::missing);
    EXPECT_EQ(read_capped(dir.path() / "link-loop", 100).status, CappedStatus::missing);
    write_file(dir.path() / "empty", "");
    // Zero bytes do not exceed a cap of zero, so an empty file is ok and not missing.
    EXPECT_EQ(read_capped(dir.path() / "empty", 0).status, CappedStatus::ok);

    // The hook's result is the errno to inject, and 0 lets the call go on. A failing read must
    // throw, as a status would hide the fault.
    ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::read ? EIO : 0; });
    try {
        read_capped(dir.path() / "ten", 100);
        FAIL() << "no fault";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), EIO);
    }
}

TEST(ListDirectory, FollowsALinkAtItsEndOnlyOnRequest) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    write_file(dir.path() / "file", "x");
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "to-sub");
    fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");

    std::vector<DirectoryEntry> entries = list_directory(dir.path());
    // The system lists entries in no set order, and the indexes below need one: dangling, file,
    // sub, to-file, to-sub.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 5u);
    const auto kind = [&](std::size_t i) { return entries[i].status->kind; };
    EXPECT_EQ(entries[0].name, "dangling");
    EXPECT_EQ(kind(0), FileKind::symlink);
    EXPECT_FALSE(entries[0].link_to_directory);
    EXPECT_EQ(entries[1].name, "file");
    EXPECT_EQ(kind(1), FileKind::regular);
    EXPECT_NE(entries[1].status->inode, 0u);
    EXPECT_EQ(kind(2), FileKind::directory);
    EXPECT_EQ(kind(3), FileKind::symlink);
    EXPECT_FALSE(entries[3].link_to_directory);
    EXPECT_EQ(entries[4].name, "to-sub");
    EXPECT_EQ(kind(4), FileKind::symlink);
    EXPECT_TRUE(entries[4].link_to_directory);

    // By default a link to a folder is refused just like a plain file or an absent name.
    for (const char* name : {"to-sub", "file", "absent"}) {
        EXPECT_THROW(list_directory(dir.path() / name), OSError) << name;
    }
    // Followed on request: the folder the link leads to is listed.
    write_file(dir.path() / "sub" / "inner", "y");
    const std::vector<DirectoryEntry> followed = list_directory(dir.path() / "to-sub", FolderLink::followed);
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].name, "inner");
    for (const char* name : {"to-file", "dangling"}) {
        EXPECT_THROW(list_directory(dir.path() / name, FolderLink::followed), OSError) << name;
    }
    EXPECT_FALSE(program_folder().empty());
}

}  // namespace
