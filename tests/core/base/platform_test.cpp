/*
 * Checks the platform layer against the real file system, threads and processor mask, mostly by
 * comparing its results with what the standard library or a direct system call reports. File tests
 * work in a temporary folder of their own, and failures are read as errno values through one
 * helper that catches OSError. Faults that are hard to provoke, such as a full disk, come from a
 * scoped hook that is asked before an operation and returns the errno to raise, or 0 to let it
 * run. Path, error text and huge page tests need no files, since they compare computed values
 * only.
 */
#include "quorvane/core/base/platform.hpp"

#include <gtest/gtest.h>

#include "quorvane/core/base/platform_internal.hpp"

#include "support/temp_dir.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace platform = quorvane::platform;
using platform::Operation;
using platform::OSError;

namespace {

class PlatformTest : public ::testing::Test {
protected:
    quorvane_test::TempDir temp_{"quorvane-platform-"};

    // The stream is a temporary that closes at the end of its statement, so the bytes can be read
    // through the path as soon as it is returned.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // shows that the file exists.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Returns bare names in a set, so a test can compare the whole folder at once and notice
    // leftovers whatever the listing order. Dangling links are listed too.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }

    // Initialised from temp_, so it must stay declared after it: members are built in the order of
    // their declaration.
    const fs::path dir_ = temp_.path();
};

bool is_lower_hex(const std::string& s, std::size_t length) {
    return s.size() == length &&
           s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Runs `fn` and returns the errno of the OSError it raises (0 when none).
template <class F>
int error_of(F&& fn) {
    try {
        fn();
    } catch (const OSError& e) {
        // The number has to sit in the generic category as well, or comparisons with std::errc
        // values would not match. Exceptions of other types are not caught here and fail the test.
        EXPECT_EQ(e.code().value(), e.errnum());
        EXPECT_EQ(e.code().category(), std::generic_category());
        return e.errnum();
    }
    return 0;
}

}  // namespace

// The result is worked out from the text of the path alone, so none of the folders named here has
// to exist. A relative path is put below the current folder, and an empty one gives that folder
// itself.
TEST(PlatformPaths, AbsolutePathIsLexical) {
    const fs::path cwd = fs::current_path();
    struct Case {
        fs::path in;
        fs::path out;
    };
    const Case cases[] = {
        {"/x/y/../z", "/x/z"},
        {"/x/./y/", "/x/y"},
        {"/x/y/..", "/x"},
        {"/..", "/"},
        {"/", "/"},
        {"//a//b", "/a/b"},
        {"no-such-dir/../m.miz", cwd / "m.miz"},
        {"a/./b", cwd / "a/b"},
        {"", cwd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::absolute_path(c.in), c.out) << c.in;
    }
}

// A link is an entry with an inode of its own, so examining it must differ from examining its
// target, while the following variant must report the target's identity.
TEST_F(PlatformTest, ExamineDoesNotFollowLinks) {
    const fs::path file = write("f.bin", "12345");
    fs::create_symlink(file, dir_ / "link");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");

    const auto f = platform::examine(file);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, platform::FileKind::regular);
    EXPECT_EQ(f->size, 5u);
    EXPECT_FALSE(f->is_link_or_reparse());

    const auto l = platform::examine(dir_ / "link");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kind, platform::FileKind::symlink);
    EXPECT_TRUE(l->is_link_or_reparse());
    EXPECT_NE(l->inode, f->inode);

    const auto followed = platform::examine_following(dir_ / "link");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, platform::FileKind::regular);
    EXPECT_EQ(followed->inode, f->inode);
    EXPECT_EQ(followed->device, f->device);
    EXPECT_EQ(followed->mtime_ns, f->mtime_ns);

    EXPECT_EQ(platform::examine(dir_)->kind, platform::FileKind::directory);
    EXPECT_FALSE(platform::examine(dir_ / "absent"));
    EXPECT_EQ(platform::examine(dir_ / "dangling")->kind, platform::FileKind::symlink);
    // Following a link that leads nowhere gives an empty result and no exception, the same answer
    // as for an absent name.
    EXPECT_FALSE(platform::examine_following(dir_ / "dangling"));
    // A regular file used as a folder is a fault, not a missing entry.
    EXPECT_EQ(error_of([&] { platform::examine(file / "x"); }), ENOTDIR);
}

TEST_F(PlatformTest, RealPathResolvesLinksAndKeepsTheMissingRest) {
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
    // The expected folder is made canonical because the temporary folder may itself lie below a
    // link, which real_path would resolve as well.
    const fs::path real_dir = fs::canonical(dir_ / "real");
    EXPECT_EQ(platform::real_path(dir_ / "alias"), real_dir);
    EXPECT_EQ(platform::real_path(dir_ / "alias" / "new.miz"), real_dir / "new.miz");
    // Neither a nor b.miz exists: the link before them is resolved, and the rest is appended as
    // written.
    EXPECT_EQ(platform::real_path(dir_ / "alias" / "a" / "b.miz"), real_dir / "a" / "b.miz");
    EXPECT_EQ(platform::real_path(dir_ / "alias" / ".." / "real"), real_dir);
}

TEST_F(PlatformTest, RealPathCountsADotDotAfterTheLinkBeforeIt) {
    // The link's target lies one level deeper than the link, so stepping up before or after
    // resolving it gives different folders: dir_ or dir_/real.
    fs::create_directories(dir_ / "real" / "deeper");
    fs::create_directory_symlink(dir_ / "real" / "deeper", dir_ / "hop");
    const fs::path real_dir = fs::canonical(dir_ / "real");
    // `hop/..` is the folder above the link's target, not the link's own folder.
    EXPECT_EQ(platform::real_path(dir_ / "hop" / ".."), real_dir);
    EXPECT_EQ(platform::real_path(dir_ / "hop" / ".." / "new.miz"), real_dir / "new.miz");
    // In the part that does not exist yet, `..` is removed as written.
    EXPECT_EQ(platform::real_path(dir_ / "hop" / "missing" / ".." / "new.miz"), real_dir / "deeper" / "new.miz");
}

TEST_F(PlatformTest, TemporaryFileIsNewOwnerOnlyAndNamedForTheProgram) {
    auto tmp = platform::create_temporary(dir_);
    EXPECT_EQ(tmp.path.parent_path(), dir_);
    const std::string name = tmp.path.filename().string();
    // The length is 10 for the prefix, 32 for the digits and 4 for the suffix. It is asserted
    // first because substr throws when it starts past the end.
    ASSERT_EQ(name.size(), 46u);
    EXPECT_EQ(name.substr(0, 10), ".quorvane-");
    EXPECT_TRUE(is_lower_hex(name.substr(10, 32), 32)) << name;
    EXPECT_EQ(name.substr(42), ".tmp");
    struct stat st;
    ASSERT_EQ(::stat(tmp.path.c_str(), &st), 0);
    // Only the owner may read or write the file, from the moment it has a name.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tmp.file.write_all("hello ");
    tmp.file.write_all("world");
    tmp.file.sync();
    // The second write continues after the first: 6 bytes and 5 bytes make 11.
    EXPECT_EQ(tmp.file.status().size, 11u);
    tmp.file.close();
    EXPECT_FALSE(tmp.file.is_open());
    EXPECT_EQ(slurp(tmp.path), "hello world");

    const auto other = platform::create_temporary(dir_);
    EXPECT_NE(other.path, tmp.path);
}

TEST_F(PlatformTest, PermissionBitsOfNewFilesAndOpenFiles) {
    // The creation mask as a new file sees it, whatever the mask is.
    for (const mode_t mask : {022, 027, 077, 002, 0, 0777}) {
        SCOPED_TRACE(mask);
        // umask can only be read by setting it, and it belongs to the whole process, so the old
        // mask is put back before any expectation is checked.
        const mode_t previous = ::umask(mask);
        const std::uint32_t bits = platform::new_file_permissions();
        // This one call restores the old mask and returns the one in force until now, which shows
        // whether new_file_permissions put it back.
        const mode_t after = ::umask(previous);
        // A mask of 027, for example, leaves 0640, and 0777 leaves no bits at all.
        EXPECT_EQ(bits, 0666u & ~mask);
        EXPECT_EQ(after, mask);  // reading the mask left it as it was
    }

    auto tmp = platform::create_temporary(dir_);
    EXPECT_EQ(tmp.file.status().permissions, 0600u);
    tmp.file.set_permissions(0644);
    EXPECT_EQ(tmp.file.status().permissions, 0644u);
    EXPECT_EQ(platform::examine(tmp.path)->permissions, 0644u);
    // Only the nine access bits are ever set.
    tmp.file.set_permissions(06755);
    // The set-user and set-group bits in 06755 are dropped, which leaves 0755.
    EXPECT_EQ(platform::examine(tmp.path)->permissions, 0755u);
    {
        // The hook lives only in this block. The refused call must leave the bits as they were,
        // which the check after the block confirms.
        platform::ScopedFaultHook hook(
            [](Operation op, const fs::path&) { return op == Operation::set_permissions ? EPERM : 0; });
        EXPECT_EQ(error_of([&] { tmp.file.set_permissions(0600); }), EPERM);
    }
    EXPECT_EQ(platform::examine(tmp.path)->permissions, 0755u);
    // Sets the set-user bit behind the layer's back. The access bits must still read as 0700, and
    // the mask leaves open whether the higher bit is reported.
    ASSERT_EQ(::chmod(tmp.path.c_str(), 04700), 0);
    EXPECT_EQ(platform::examine(tmp.path)->permissions & 0777, 0700u);
}

TEST_F(PlatformTest, ExclusiveCreationNeverOpensAnExistingEntry) {
    const fs::path existing = write("taken", "keep");
    // The name is taken, so creation fails and the old content must survive unchanged.
    EXPECT_EQ(error_of([&] { platform::create_exclusive(existing); }), EEXIST);
    EXPECT_EQ(slurp(existing), "keep");

    // A dangling link in the place of the new name is not followed.
    fs::create_symlink(dir_ / "target", dir_ / "trap");
    EXPECT_EQ(error_of([&] { platform::create_exclusive(dir_ / "trap"); }), EEXIST);
    // Had the link been followed, creation would have made an empty file at its target.
    EXPECT_FALSE(fs::exists(dir_ / "target"));

    platform::File f = platform::create_exclusive(dir_ / "fresh");
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing parent folder is passed on as ENOENT.
    EXPECT_EQ(error_of([&] { platform::create_temporary(dir_ / "absent"); }), ENOENT);
}

TEST_F(PlatformTest, OpenReadRefusesALinkAndCopiesInChunks) {
    // The odd length cannot be divided evenly into chunks of any power of two above one byte, so
    // the copy has to handle a short last chunk.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, a prime, so a chunk of a power of two that is lost,
    // doubled or swapped would shift it and show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    const fs::path src = write("big", big);
    fs::create_symlink(src, dir_ / "link");
    // The link's target is an ordinary readable file, so the error can only come from refusing the
    // link itself.
    EXPECT_EQ(error_of([&] { platform::open_read(dir_ / "link"); }), ELOOP);

    platform::File in = platform::open_read(src);
    platform::File out = platform::create_exclusive(dir_ / "copy");
    platform::copy_bytes(in, out);
    out.sync();
    out.close();
    EXPECT_EQ(slurp(dir_ / "copy"), big);
}

TEST_F(PlatformTest, LinkReplaceRenameRemove) {
    const fs::path a = write("a", "AAA");
    const fs::path b = write("b", "BBB");

    platform::hard_link(a, dir_ / "a2");
    // Equal inodes show a second name for the same file and not a copy.
    EXPECT_EQ(platform::examine(dir_ / "a2")->inode, platform::examine(a)->inode);
    EXPECT_EQ(error_of([&] { platform::hard_link(a, b); }), EEXIST);
    EXPECT_EQ(slurp(b), "BBB");

    platform::replace(a, b);
    // Unlike the hard link above, replace takes over a name in use: the old BBB is gone and a no
    // longer exists.
    EXPECT_EQ(slurp(b), "AAA");
    EXPECT_FALSE(fs::exists(a));

    // After the replace, b and a2 name the same inode, a case where a plain POSIX rename does
    // nothing and reports success. The refusal must therefore come from the taken name.
    EXPECT_EQ(error_of([&] { platform::rename_new(b, dir_ / "a2"); }), EEXIST);
    platform::rename_new(b, dir_ / "c");
    EXPECT_EQ(slurp(dir_ / "c"), "AAA");

    platform::remove(dir_ / "c");
    EXPECT_FALSE(fs::exists(dir_ / "c"));
    EXPECT_EQ(error_of([&] { platform::remove(dir_ / "c"); }), ENOENT);
    // The name a became b, b became c, and c was removed, so just the extra hard link is left.
    EXPECT_EQ(entries(), (std::set<std::string>{"a2"}));
}

#ifdef __linux__
// A volume that refuses the rename that must not replace (EINVAL): the name
// is checked to be free, then renamed; a taken name is refused and both
// files stay as they were.
TEST_F(PlatformTest, RenameNewWhereTheVolumeRefusesTheRefusingRename) {
    const fs::path a = write("a", "AAA");
    const fs::path b = write("b", "BBB");
    int refused = 0;
    // Only the refusing rename is made to fail. All other operations return 0 here and run, so the
    // fallback can do its work.
    platform::ScopedFaultHook hook([&](Operation op, const fs::path&) {
        if (op != Operation::rename_noreplace) return 0;
        ++refused;
        return EINVAL;
    });
    EXPECT_EQ(error_of([&] { platform::rename_new(a, b); }), EEXIST);
    EXPECT_EQ(slurp(a), "AAA");
    EXPECT_EQ(slurp(b), "BBB");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    // A dangling link still takes the name. A check that followed it would find nothing there and
    // the rename would destroy the link.
    EXPECT_EQ(error_of([&] { platform::rename_new(a, dir_ / "dangling"); }), EEXIST);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    platform::rename_new(a, dir_ / "c");
    EXPECT_EQ(slurp(dir_ / "c"), "AAA");
    EXPECT_FALSE(fs::exists(a));
    // One for each of the three rename_new calls, so the refusing rename is tried first every time
    // and the refusal is not remembered.
    EXPECT_EQ(refused, 3);
    // Another refusal of the system passes on as it is.
    platform::ScopedFaultHook other([](Operation op, const fs::path&) {
        return op == Operation::rename_noreplace ? EXDEV : 0;
    });
    // The newer hook is in force now. EXDEV must not start the fallback, or b would be renamed to
    // d and the listing below would differ.
    EXPECT_EQ(error_of([&] { platform::rename_new(b, dir_ / "d"); }), EXDEV);
    EXPECT_EQ(entries(), (std::set<std::string>{"b", "c", "dangling"}));
}
#endif

// Every folder on the way down must be a real folder below the root. A link there is refused,
// while a link as the last name is removed without touching its target.
TEST_F(PlatformTest, RemoveBelowNeverFollowsALinkOnTheWay) {
    quorvane_test::TempDir outside{"quorvane-platform-outside-"};
    quorvane_test::write_file(outside.path() / "f", "outside");
    quorvane_test::write_file(dir_ / "a" / "b" / "f", "inside");
    quorvane_test::write_file(dir_ / "a" / "g", "g");
    fs::create_directory_symlink(outside.path(), dir_ / "a" / "link");
    fs::create_symlink(outside.path() / "f", dir_ / "a" / "named");
    struct Case {
        const char* relative;
        // A set, because a link refused on the way may be reported as ELOOP or as ENOTDIR.
        std::set<int> errors;
    };
    // The relative path may hold plain names only: a/../a/g and ./a/g lead to an existing file and
    // are still refused with EINVAL, as are an empty and an absolute path.
    for (const Case& c : {Case{"a/link/f", {ELOOP, ENOTDIR}}, Case{"a/g/f", {ENOTDIR}}, Case{"a/missing/f", {ENOENT}},
                          Case{"a/b/missing", {ENOENT}}, Case{"a/../a/g", {EINVAL}}, Case{"./a/g", {EINVAL}},
                          Case{"", {EINVAL}}, Case{"/a/g", {EINVAL}}}) {
        // No set holds 0, the helper's answer for a call that raised nothing, so a removal that
        // succeeds by mistake fails here.
        EXPECT_TRUE(c.errors.contains(error_of([&] { platform::remove_below(dir_, c.relative); }))) << c.relative;
    }
    EXPECT_EQ(slurp(outside.path() / "f"), "outside");
    // A link in the name's own place goes as a link; plain files go.
    platform::remove_below(dir_, "a/named");
    platform::remove_below(dir_, "a/b/f");
    platform::remove_below(dir_, "a/g");
    // The status of the link itself is asked for, since fs::exists on the path would follow a
    // remaining link to the file outside.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "a" / "named")));
    EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "f"));
    EXPECT_FALSE(fs::exists(dir_ / "a" / "g"));
    EXPECT_EQ(slurp(outside.path() / "f"), "outside");
    // A folder is not a file name to remove.
    EXPECT_NE(error_of([&] { platform::remove_below(dir_, "a/b"); }), 0);
    // Whatever errno was raised, the folder must still be there afterwards.
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
    // The fault hook sees the whole path.
    fs::path seen;
    {
        // Records the path for the removal alone but refuses every operation, so the link stays in
        // place.
        const platform::ScopedFaultHook hook([&](Operation op, const fs::path& path) {
            if (op == Operation::remove) seen = path;
            return EACCES;
        });
        EXPECT_EQ(error_of([&] { platform::remove_below(dir_, "a/link"); }), EACCES);
    }
    EXPECT_EQ(seen, dir_ / "a" / "link");
}

// The text holds the errno, the system's message and the quoted paths. The expected numbers and
// messages are those of Linux.
TEST(PlatformErrors, TextNamesTheErrorAndTheFiles) {
    const OSError one(ENOSPC, "/d/f.tmp");
    EXPECT_STREQ(one.what(), "[Errno 28] No space left on device: '/d/f.tmp'");
    EXPECT_EQ(one.code(), std::errc::no_space_on_device);
    EXPECT_EQ(one.strerror(), "No space left on device");
    ASSERT_TRUE(one.filename());
    EXPECT_EQ(*one.filename(), "/d/f.tmp");
    EXPECT_FALSE(one.filename2());
    EXPECT_EQ(one.winerror(), 0);

    const OSError two(EXDEV, "/a", "/b's");
    // The second path holds an apostrophe, so it is put in double quotes while the first keeps
    // single ones.
    EXPECT_STREQ(two.what(), "[Errno 18] Invalid cross-device link: '/a' -> \"/b's\"");
    EXPECT_EQ(*two.filename2(), "/b's");

    const OSError none(EACCES);
    // With no path the text ends after the message, without a colon.
    EXPECT_STREQ(none.what(), "[Errno 13] Permission denied");
    // An OS fault is catchable as the standard system error.
    try {
        throw OSError(EPERM, "/x");
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    }
}

TEST_F(PlatformTest, FaultHookInjectsErrorsAndIsRestored) {
    {
        platform::ScopedFaultHook hook([](Operation op, const fs::path&) {
            switch (op) {
                case Operation::write: return ENOSPC;
                case Operation::create_exclusive: return EACCES;
                case Operation::link: return EPERM;
                default: return 0;
            }
        });
        // This succeeds although the hook refuses create_exclusive, so making a temporary file is
        // not reported to the hook as that operation.
        auto tmp = platform::create_temporary(dir_);
        EXPECT_EQ(error_of([&] { tmp.file.write_all("x"); }), ENOSPC);
        EXPECT_EQ(error_of([&] { platform::create_exclusive(dir_ / "n"); }), EACCES);
        try {
            platform::hard_link(tmp.path, dir_ / "pub");
            ADD_FAILURE() << "link did not fail";
        } catch (const OSError& e) {
            EXPECT_EQ(e.errnum(), EPERM);
            // A failing call on two paths carries both, the source first.
            EXPECT_EQ(*e.filename(), tmp.path);
            EXPECT_EQ(*e.filename2(), dir_ / "pub");
        }
        EXPECT_FALSE(fs::exists(dir_ / "n"));
        EXPECT_FALSE(fs::exists(dir_ / "pub"));
        tmp.file.close();
    }
    // Outside the scope every call works again.
    auto tmp = platform::create_temporary(dir_);
    tmp.file.write_all("x");
    platform::hard_link(tmp.path, dir_ / "pub");
    EXPECT_TRUE(fs::exists(dir_ / "pub"));
}

// Paths are compared part by part and not as text: /a/bc begins with the characters of /a/b, but
// its part bc differs from b. A folder counts as lying inside itself.
TEST(PlatformPaths, LiesInsideComparesWholePartsAndIgnoresATrailingSeparator) {
    const struct {
        const char* inner;
        const char* outer;
        bool inside;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b/c", "/a/b", true},
        {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},
        {"/x/b", "/a/b", false},
        {"/anything", "/", true},
        // The same folder with a trailing separator on the outer path: the
        // inner path must not be stepped past its end.
        {"/a/b", "/a/b/", true},
        {"/a/b/c", "/a/b/", true},
        {"/a/bc", "/a/b/", false},
        {"a", "a/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
        EXPECT_EQ(platform::lies_inside(c.inner, c.outer), c.inside);
    }
}

TEST(PlatformRandom, HexTokensAndUuids) {
    // The argument counts random bytes, and each gives two digits, so 16 make 32.
    const std::string t1 = platform::random_hex(16);
    const std::string t2 = platform::random_hex(16);
    EXPECT_TRUE(is_lower_hex(t1, 32)) << t1;
    EXPECT_NE(t1, t2);
    EXPECT_EQ(platform::random_hex(0), "");
    // Repeated because a random digit would pass the check on the seventeenth digit in 4 of 16
    // cases, and many rounds make such luck very unlikely.
    for (int i = 0; i < 32; ++i) {
        const std::string u = platform::uuid4_hex();
        ASSERT_TRUE(is_lower_hex(u, 32)) << u;
        // The thirteenth digit holds the UUID version, and the seventeenth begins with the variant
        // bits 10, which leaves 8, 9, a or b.
        EXPECT_EQ(u[12], '4') << u;
        EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos) << u;
    }
}

// Linux allows a thread name 16 bytes with its closing zero. The cut goes back to the start of a
// character: 13 letters and a four-byte one make 17 bytes, so 13 remain.
TEST(PlatformThreadNames, CutKeepsWholeCharactersWithin15Bytes) {
    struct Case {
        std::string name;
        std::string cut;
    };
    const Case cases[] = {
        {"", ""},
        {"map-tiles", "map-tiles"},
        {"recovery-writer", "recovery-writer"},   // exactly 15 bytes
        {"mission-operation", "mission-operati"},  // 17 bytes
        // "作業スレッド名" is 21 bytes of three-byte characters: five fit.
        {"\xE4\xBD\x9C\xE6\xA5\xAD\xE3\x82\xB9\xE3\x83\xAC\xE3\x83\x83\xE3\x83\x89\xE5\x90\x8D",
         "\xE4\xBD\x9C\xE6\xA5\xAD\xE3\x82\xB9\xE3\x83\xAC\xE3\x83\x83"},
        // A four-byte character straddling byte 15 is left out whole.
        {"abcdefghijklm\xF0\x9F\x98\x80", "abcdefghijklm"},
    };
    for (const Case& c : cases) EXPECT_EQ(quorvane::platform::cut_thread_name(c.name), c.cut) << c.name;
}

TEST(PlatformThreadNames, TheProgramKeepsTheWholeName) {
    std::string kept;
    std::thread named([&kept] {
        quorvane::platform::set_thread_name("mission-operation");
        // The whole 17 bytes come back, so the name is kept apart from the shortened one the
        // system can hold.
        kept = quorvane::platform::thread_name();
    });
    named.join();
    EXPECT_EQ(kept, "mission-operation");
    // The name belongs to the thread that set it, so the calling thread still has none.
    EXPECT_EQ(quorvane::platform::thread_name(), "");
}

#ifdef __linux__
TEST(PlatformProcessors, TheAffinityMaskCountsTheProcessorsToUse) {
    // On a thread of its own, whose narrowed mask goes with it.
    int allowed_count = 0;
    unsigned before = 0;
    unsigned narrowed = 0;
    std::thread probe([&] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        // Leaves allowed_count at 0, so the assertion after the join reports the failure.
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        allowed_count = CPU_COUNT(&allowed);
        before = quorvane::platform::usable_processors();
        cpu_set_t first;
        CPU_ZERO(&first);
        // Looks for the first processor that is allowed, since number 0 may be outside the mask of
        // a container or a restricted process.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &first);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof first, &first) != 0) return;
        // The count must be read afresh on each call: a value kept from the first call would still
        // give the wider mask.
        narrowed = quorvane::platform::usable_processors();
    });
    probe.join();
    ASSERT_GT(allowed_count, 0);
    EXPECT_EQ(before, static_cast<unsigned>(allowed_count));
    EXPECT_EQ(narrowed, 1u);
}
#endif

// The range begins at the end of the memory in use, or at the reserve's start if that is higher,
// rounded up to 2 MiB, and ends at the reserve's end rounded down. With use up to 5 MiB and a
// reserve up to 513 MiB, that is 6 to 512 MiB.
TEST(PlatformHeap, HugePagesOnlyForALargeTextAndOnlyAboveTheMemoryInUse) {
    using quorvane::platform::detail::AddressRange;
    using quorvane::platform::detail::huge_page_range;
    constexpr std::uintptr_t MIB = std::uintptr_t{1} << 20;
    constexpr std::uintptr_t BASE = std::uintptr_t{1} << 32;  // on a huge page boundary
    // A reserve that starts and ends 1 MiB past a huge page boundary.
    constexpr AddressRange RESERVE{BASE + 1 * MIB, BASE + 513 * MIB};
    struct Case {
        const char* what;
        AddressRange reserve;
        std::uintptr_t used_end;
        std::uint64_t text_bytes;
        // An empty range means that nothing is asked for. With use ending at 511 MiB, rounding up
        // gives 512, which is already the rounded end. Near the top of the address space, rounding
        // up would wrap past zero, and that must give an empty range too.
        AddressRange asked;
    };
    const Case cases[] = {
        {"a 3.4 MiB mission", RESERVE, BASE + 5 * MIB, 3'568'515, {}},
        {"just below 8 MiB", RESERVE, BASE + 5 * MIB, 8 * MIB - 1, {}},
        {"8 MiB: the whole huge pages above the memory in use", RESERVE, BASE + 5 * MIB, 8 * MIB,
         {BASE + 6 * MIB, BASE + 512 * MIB}},
        {"a 16 MiB mission, memory in use ending on a boundary", RESERVE, BASE + 6 * MIB, 16'513'821,
         {BASE + 6 * MIB, BASE + 512 * MIB}},
        {"memory in use ending below the reserve", RESERVE, 0, 16 * MIB, {BASE + 2 * MIB, BASE + 512 * MIB}},
        {"less than one whole huge page left", RESERVE, BASE + 511 * MIB, 16 * MIB, {}},
        {"the reserve handed out whole", RESERVE, BASE + 600 * MIB, 16 * MIB, {}},
        {"no reserve", {}, 0, 16 * MIB, {}},
        {"memory in use ending at the top of the address space", {BASE, UINTPTR_MAX}, UINTPTR_MAX - 5, 16 * MIB, {}},
    };
    for (const Case& c : cases) {
        const AddressRange asked = huge_page_range(c.reserve, c.used_end, c.text_bytes);
        EXPECT_EQ(asked, c.asked) << c.what << ": asked [" << std::hex << asked.begin << ", " << asked.end << ")";
    }
}
