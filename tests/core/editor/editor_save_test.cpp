/*
 * Runs Editor::save_as on real files in a throwaway folder, then compares the destination's bytes,
 * the folder's entries and the editor's own record of the save (dirty, last_saved_path,
 * last_backup_path, last_save_leftovers). The fixture writes a demo mission to src/source.miz, and
 * its tests save mostly into out/. Faults enter through a platform hook that gets each operation
 * with its path and returns an errno to make it fail, or 0 to let it proceed. Some hooks return 0
 * but alter a file first, playing another process at a chosen moment. The closing tests call the
 * cleanup, error-building and exception helpers directly.
 */
#include "quorvane/core/editor/editor_save.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_save_test {

namespace fs = std::filesystem;
namespace archive = quorvane::archive;
namespace platform = quorvane::platform;
namespace text = quorvane::text;
using quorvane::Text;
namespace detail = quorvane::editor::detail;
using quorvane::editor::Editor;
using quorvane::editor::EditorError;
using quorvane::editor::SaveIOError;
using platform::Operation;

namespace {

// Reads bytes untranslated. A file that cannot be opened reads as an empty string, so a check
// against expected contents fails on a missing file as well.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites in place, so an existing file keeps its inode, hard links and permission
// bits. The stream is a temporary object destroyed at the end of the statement, which flushes and
// closes it before the caller goes on.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// An empty string passes, so callers check the length of the whole name before they rely on this.
bool is_lower_hex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The length is 10 for ".quorvane-", 32 hex digits and 4 for ".tmp", 46 in all. Testing the size
// first also keeps substr from throwing on a shorter name.
bool is_temporary_name(const std::string& name) {
    return name.size() == 46 && name.starts_with(".quorvane-") && name.ends_with(".tmp") &&
           is_lower_hex(std::string_view(name).substr(10, 32));
}

// The message of the refusal `fn` raises (EditorError), or "" when none.
template <class F>
std::string refusal(F&& fn) {
    // Only EditorError is turned into text; an exception of an unrelated type leaves this helper
    // and fails the test. Since success gives "", comparing with an expected message also catches
    // a save that should have been refused but went through.
    try {
        fn();
    } catch (const EditorError& e) {
        return e.what();
    }
    return "";
}

// Gives each test its own folder tree, source mission and helpers to look for what a save left
// behind. GoogleTest builds a new object per test, so no files or paths carry over from one to the
// next.
class SaveTest : public ::testing::Test {
protected:
    // Both folders must exist beforehand, because save_as refuses a missing directory instead of
    // creating it. The source is written from generated bytes, so these tests need no mission file
    // from elsewhere.
    void SetUp() override {
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "out");
        source_ = root_ / "src" / "source.miz";
        spit(source_, quorvane::demo::create_demo_bytes());
    }
    // An empty hook removes whatever is still installed, so an injected fault cannot reach the
    // next test.
    void TearDown() override { platform::set_fault_hook({}); }

    // Every entry under the test folder, relative, links not followed.
    std::set<std::string> listing() const {
        // A set makes two listings comparable whatever order the directory is read in. It records
        // names only: tests that care about contents compare those separately with slurp.
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
            out.insert(fs::relative(it->path(), root_).string());
        }
        return out;
    }
    // Looks at one folder without descending. Directory order is unspecified, so callers assert
    // that exactly one file was found before they use element 0.
    std::vector<fs::path> files_in(const fs::path& folder,
                                   const std::function<bool(const std::string&)>& pred) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (pred(e.path().filename().string())) out.push_back(e.path());
        }
        return out;
    }
    // Matches the prefix alone, more loosely than is_temporary_name, so that a stray temporary
    // file with a malformed name is still counted.
    std::vector<fs::path> temporaries(const fs::path& folder) const {
        return files_in(folder, [](const std::string& n) { return n.starts_with(".quorvane-"); });
    }
    // A backup is named after its destination plus a dot, 32 hex digits and ".bak". The part after
    // the prefix is 32 + 4 = 36 characters: for over.miz the prefix "over.miz." has 9, so a
    // backup's name has 45. Temporaries start differently and are not counted here.
    std::vector<fs::path> backups_of(const fs::path& destination) const {
        const std::string prefix = destination.filename().string() + ".";
        return files_in(destination.parent_path(), [&](const std::string& n) {
            return n.size() == prefix.size() + 36 && n.starts_with(prefix) && n.ends_with(".bak") &&
                   is_lower_hex(std::string_view(n).substr(prefix.size(), 32));
        });
    }

    Editor open() { return Editor::open(source_); }

    // Replaces the first `from` in the mission text by `to`, as one step.
    static void edit(Editor& ed, std::u32string_view from, std::u32string_view to,
                     std::string_view label = "Edit") {
        // The ASSERT macros return from this helper only, not from the test that called it. A
        // caller that cannot go on without the edit has to ask HasFatalFailure itself. The first
        // of them catches a search text that is no longer in the demo mission.
        Text t = ed.text().to_text();
        const auto at = t.find(from);
        ASSERT_NE(at, Text::npos);
        t.replace(at, from.size(), to);
        ASSERT_TRUE(ed.commit_members({{Text(U"mission"), t}}, label));
    }

    // Goes through a full Editor::open, so a comparison with this result also shows that the saved
    // file can be read as an archive and opened again.
    static Text reopened_text(const fs::path& p) { return Editor::open(p).text().to_text(); }

    // Has to be declared before root_, whose initializer calls temp_.path(); members are
    // initialized in order of declaration.
    quorvane_test::TempDir temp_{"quorvane-save-"};
    fs::path root_ = temp_.path();
    fs::path source_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Success paths

TEST_F(SaveTest, NewDestinationIsPublishedByLinkAndNoTemporaryRemains) {
    Editor ed = open();
    edit(ed, U"Blue training flight", U"Blue renamed flight");
    ASSERT_TRUE(ed.dirty());
    const std::string source_bytes = slurp(source_);

    const fs::path dest = root_ / "out" / "new.miz";
    // The folder "sub" does not exist, so handing this path to the system as written would fail at
    // "sub/..". The save has to tidy the path first, and returns the tidied absolute form.
    const fs::path result = ed.save_as(root_ / "out" / "." / "sub" / ".." / "new.miz");
    EXPECT_EQ(result, dest);
    EXPECT_TRUE(result.is_absolute());
    EXPECT_FALSE(ed.dirty());
    EXPECT_EQ(ed.last_saved_path, dest);
    EXPECT_FALSE(ed.last_backup_path);
    EXPECT_TRUE(ed.last_save_leftovers.empty());
    EXPECT_EQ(reopened_text(dest), ed.text());
    EXPECT_EQ(slurp(source_), source_bytes);  // the source is never written
    // An exact listing rules out a temporary file, a backup and a created "sub" folder all at
    // once.
    EXPECT_EQ(listing(), (std::set<std::string>{"src", "src/source.miz", "out", "out/new.miz"}));

    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // POSIX offers no call that only reads the mask: umask sets a new one and returns the old, so
    // it is set to a dummy value and put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // A new file gets 0666 less the mask, as an ordinary program would create it; with a mask of
    // 022 that is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    // Publishing by link gives the file two names for a moment. A link count of 1 shows that the
    // temporary name is gone.
    EXPECT_EQ(st.st_nlink, 1u);

    // The saved file carries the comment and every attachment unchanged.
    const auto saved = archive::MissionArchive::load(dest);
    const auto original = archive::MissionArchive::load(source_);
    EXPECT_EQ(saved->comment(), original->comment());
    ASSERT_EQ(saved->opaque_members().size(), original->opaque_members().size());
    for (std::size_t i = 0; i < saved->opaque_members().size(); ++i) {
        EXPECT_TRUE(*saved->opaque_members()[i] == *original->opaque_members()[i]);
    }
}

// Dirtiness follows the state that was saved, not the number of steps taken: undoing past the save
// makes the mission dirty, and redoing back to the saved state makes it clean again. Saving itself
// adds no history entry.
TEST_F(SaveTest, DirtyCycleThroughSaveUndoAndRedo) {
    Editor ed = open();
    edit(ed, U"qnh = 760", U"qnh = 755", "Set QNH");
    ASSERT_TRUE(ed.dirty());
    ed.save_as(root_ / "out" / "a.miz");
    EXPECT_FALSE(ed.dirty());
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(ed.dirty());
    ASSERT_TRUE(ed.redo());
    EXPECT_FALSE(ed.dirty());
    EXPECT_EQ(ed.history(), (std::vector<std::string>{"Set QNH"}));

    // A failed save of a dirty mission leaves it dirty with its history.
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.dirty());
    const Text before = ed.text().to_text();
    // a.miz exists from the first save and no overwrite is confirmed, so this save is refused. The
    // checks after it show that the refusal costs neither the redo step nor the path of the
    // earlier successful save.
    EXPECT_NE(refusal([&] { ed.save_as(root_ / "out" / "a.miz"); }), "");
    EXPECT_TRUE(ed.dirty());
    EXPECT_EQ(ed.text(), before);
    EXPECT_TRUE(ed.can_redo());
    EXPECT_EQ(ed.redo_label(), "Set QNH");
    EXPECT_EQ(ed.last_saved_path, root_ / "out" / "a.miz");
}

// A mission without edits must still produce a file, since the caller may want a copy elsewhere.
// An early return on a clean state would break this.
TEST_F(SaveTest, CleanMissionIsWrittenAllTheSame) {
    Editor ed = open();
    ASSERT_FALSE(ed.dirty());
    const fs::path dest = ed.save_as(root_ / "out" / "clean.miz");
    EXPECT_TRUE(fs::is_regular_file(dest));
    EXPECT_EQ(reopened_text(dest), ed.text());
    EXPECT_FALSE(ed.dirty());
}

TEST_F(SaveTest, MissionBuiltInMemoryCanBeSaved) {
    Editor ed(archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
    // With neither a real path nor a file identity recorded, the rule that the original is
    // immutable has nothing to compare the destination with.
    EXPECT_FALSE(ed.source_real_path_);
    EXPECT_FALSE(ed.source_identity_);
    // Even next to (or over, when confirmed) the file it came from: an
    // in-memory mission has no original to protect.
    const fs::path dest = ed.save_as(root_ / "src" / "source.miz", true);
    EXPECT_EQ(dest, source_);
    EXPECT_EQ(reopened_text(dest), ed.text());
    // Overwriting here takes the ordinary confirmed route, so the file that was in place moves
    // into one backup.
    EXPECT_EQ(backups_of(source_).size(), 1u);
}

TEST_F(SaveTest, PendingMemberTextsAreWrittenAndOtherAttributesKept) {
    Editor ed = open();
    Text dict = ed.member_text(U"l10n/DEFAULT/dictionary").to_text();
    const auto at = dict.find(U"Synthetic training sortie");
    ASSERT_NE(at, Text::npos);
    // Replaces the 9 letters of "Synthetic" with a word that starts with a non-ASCII letter. Its 7
    // characters take 8 bytes in UTF-8, so a writer that confused characters with bytes would be
    // caught.
    dict.replace(at, 9, U"Édition");
    ASSERT_TRUE(ed.commit_members({{Text(U"l10n/DEFAULT/dictionary"), dict}}, "Edit sortie"));

    // Calls the helper that assembles the members to be written, so their order and attributes are
    // checked before any ZIP encoding takes place.
    const std::vector<archive::ArchiveMember> out = detail::output_members(ed);
    const auto& in = ed.archive().members();
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].name, in[i].name);
        if (out[i].name == U"l10n/DEFAULT/dictionary") {
            EXPECT_EQ(out[i].data, text::to_utf8(dict));
            // Puts the old data back into a copy of the output member; if the two then compare
            // equal, the data was the only thing that changed.
            archive::ArchiveMember same = out[i];
            same.data = in[i].data;
            EXPECT_TRUE(same == in[i]);  // every other attribute retained
        } else {
            EXPECT_TRUE(out[i] == in[i]);
        }
    }

    const fs::path dest = ed.save_as(root_ / "out" / "dict.miz");
    const Editor back = Editor::open(dest);
    EXPECT_EQ(back.member_text(U"l10n/DEFAULT/dictionary"), dict);
    // The Japanese dictionary was not edited and must come through unchanged beside the one that
    // was.
    EXPECT_EQ(back.member_text(U"l10n/JP/dictionary"), ed.member_text(U"l10n/JP/dictionary"));
    EXPECT_FALSE(ed.dirty());
}

TEST_F(SaveTest, OverwriteKeepsABackupEachTime) {
    Editor ed = open();
    const fs::path dest = root_ / "out" / "over.miz";
    spit(dest, "previous bytes");

    // Without confirmation the refusal must come before any file is made: the old bytes stay, and
    // there is neither a backup nor a temporary file.
    EXPECT_EQ(refusal([&] { ed.save_as(dest); }),
              "Destination exists; explicit overwrite confirmation is required");
    EXPECT_EQ(slurp(dest), "previous bytes");
    EXPECT_TRUE(backups_of(dest).empty());
    EXPECT_TRUE(temporaries(root_ / "out").empty());

    edit(ed, U"Blue support flight", U"Blue support two");
    EXPECT_EQ(ed.save_as(dest, true), dest);
    EXPECT_EQ(reopened_text(dest), ed.text());
    const auto first = backups_of(dest);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(slurp(first[0]), "previous bytes");
    EXPECT_EQ(ed.last_backup_path, first[0]);
    EXPECT_EQ(ed.last_saved_path, dest);

    // Taken before the second overwrite, because afterwards these bytes should exist only in the
    // second backup. The first backup must remain, which is why two are expected and
    // last_backup_path must differ from the first.
    const std::string first_save = slurp(dest);
    edit(ed, U"Blue support two", U"Blue support three");
    ed.save_as(dest, true);
    const auto both = backups_of(dest);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_TRUE(ed.last_backup_path);
    EXPECT_NE(*ed.last_backup_path, first[0]);
    EXPECT_EQ(slurp(*ed.last_backup_path), first_save);
    EXPECT_EQ(reopened_text(dest), ed.text());
    EXPECT_TRUE(temporaries(root_ / "out").empty());
}

// ---------------------------------------------------------------------------
// Permission bits of the published file

namespace {

// Sets the process's file-creation mask for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets the new value and saves the old
    // one. The mask belongs to the whole process, hence the restore on every way out of the scope,
    // a failed ASSERT included.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    // Copies are forbidden because each would restore the mask in its own destructor, perhaps
    // after another scope had set a different one.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// Keeps the set-user-ID, set-group-ID and sticky bits in the result so that a test can see them
// dropped. When stat fails the answer is 07777, which no case expects, so a missing file shows up
// as a mismatch.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(SaveTest, PublishedFileGetsTheBitsAUserExpects) {
    // One combination of process mask and previous file with the bits the published file must
    // have. An empty "replaced" also means that the save is made without overwrite confirmation.
    struct Case {
        mode_t umask;
        std::optional<mode_t> replaced;  // the mode of the file replaced, or a new file
        mode_t published;
    };
    // New files get 0666 & ~umask: for 027 that is 0640. Replaced files get their old mode & 0777:
    // 04755 becomes 0755. Together with the 4 masks times 5 modes added below, 28 cases run.
    std::vector<Case> cases = {
        {022, std::nullopt, 0644}, {027, std::nullopt, 0640}, {077, std::nullopt, 0600},
        {002, std::nullopt, 0664}, {0, std::nullopt, 0666},
        // Set-user-ID, set-group-ID and sticky are never carried over.
        {022, 04755, 0755}, {022, 02750, 0750}, {022, 01644, 0644},
    };
    // A replaced file keeps its own bits whatever the mask.
    for (const mode_t mask : {022, 027, 077, 002}) {
        // The mask must play no part in a replacement: a 0664 file stays 0664 even under 077,
        // where a new file would get 0600.
        for (const mode_t replaced : {0644, 0640, 0604, 0600, 0664}) cases.push_back({mask, replaced, replaced});
    }
    Editor ed = open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", replaced "
                                        << (c.replaced ? *c.replaced : 0) << std::dec);
        const ScopedUmask scoped(c.umask);
        // Each case gets a file name of its own, so a case for a new file really finds nothing
        // there, and earlier results cannot get in the way.
        const fs::path dest = root_ / "out" / ("p" + std::to_string(n++) + ".miz");
        if (c.replaced) {
            spit(dest, "previous bytes");
            // chmod ignores the process mask, so the old file gets exactly these bits, special
            // ones included; creating it with spit alone would have applied the mask.
            ASSERT_EQ(::chmod(dest.c_str(), *c.replaced), 0);
        }
        // Owner-only while written; the expected bits once the archive is
        // whole, before it is published.
        std::vector<mode_t> while_written;
        // Filled when link or replace is about to run. Both give the temporary file's inode its
        // final name, so its bits at that moment are the ones that readers of the destination will
        // first see.
        std::vector<mode_t> before_publication;
        {
            // This hook only observes: it returns 0 for every operation, so the save runs as usual
            // while the temporary file's mode is sampled.
            platform::ScopedFaultHook hook([&](Operation op, const fs::path& p) {
                if (op == Operation::write && is_temporary_name(p.filename().string())) {
                    while_written.push_back(mode_of(p));
                }
                if ((op == Operation::link || op == Operation::replace) && is_temporary_name(p.filename().string())) {
                    before_publication.push_back(mode_of(p));
                }
                return 0;
            });
            ed.save_as(dest, c.replaced.has_value());
        }
        // Without this the loop below would pass on an empty list, that is, if no write had been
        // observed at all.
        ASSERT_FALSE(while_written.empty());
        for (const mode_t m : while_written) EXPECT_EQ(m, 0600u);
        // Comparing with a list of one element also checks that exactly one publishing call was
        // made, not a link followed by a replace.
        EXPECT_EQ(before_publication, std::vector<mode_t>{c.published});
        EXPECT_EQ(mode_of(dest), c.published);
        EXPECT_EQ(reopened_text(dest), ed.text());
        EXPECT_TRUE(temporaries(root_ / "out").empty());
    }
}

TEST_F(SaveTest, FailureToSetTheBitsFailsTheSaveAndLeavesNothing) {
    Editor ed = open();
    edit(ed, U"Blue rotary", U"Blue rotor");
    const fs::path existing = root_ / "out" / "existing.miz";
    spit(existing, "previous bytes");
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    // Runs the same fault for a new file and for a replacement, since the two take their bits from
    // different places and are published differently.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing" : "new file");
        const fs::path dest = replace ? existing : root_ / "out" / "new.miz";
        const std::set<std::string> before = listing();
        platform::ScopedFaultHook hook(
            [](Operation op, const fs::path&) { return op == Operation::set_permissions ? EPERM : 0; });
        try {
            ed.save_as(dest, replace);
            // Records the failure without leaving the test, so the checks on leftover files and
            // the second round still run.
            ADD_FAILURE() << "save succeeded";
        } catch (const SaveIOError& e) {
            EXPECT_EQ(e.error_code(), std::errc::operation_not_permitted);
            EXPECT_TRUE(std::string(e.what()).starts_with("Saving failed: [Errno 1] Operation not permitted: '"))
                << e.what();
        }
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(ed.dirty());
        // The bits are set before the destination is backed up, so this failure must leave no
        // backup even when a file was to be replaced.
        EXPECT_FALSE(ed.last_backup_path);
    }
    EXPECT_EQ(slurp(existing), "previous bytes");
    EXPECT_EQ(mode_of(existing), 0644u);
}

// ---------------------------------------------------------------------------
// Destination refusals: nothing is created anywhere.

TEST_F(SaveTest, DestinationRefusals) {
    fs::create_directory(root_ / "out" / "folder");
    fs::create_directory_symlink(root_ / "src", root_ / "linked");
    // The link's target is never created. A check that followed the link would take this
    // destination for a free name; it has to look at the link itself.
    fs::create_symlink(root_ / "out" / "target.miz", root_ / "out" / "link.miz");
    fs::create_hard_link(source_, root_ / "out" / "alias.miz");
    spit(root_ / "out" / "existing.miz", "x");

    struct Case {
        fs::path path;
        bool overwrite;
        std::string message;
    };
    const std::string immutable = "The original mission is immutable; choose a different file";
    const std::string symlinks = "Symbolic links and reparse paths are not permitted for saving";
    const fs::path cwd_relative = fs::relative(source_, fs::current_path());
    // Most cases confirm the overwrite to show that confirmation does not lift these refusals. The
    // messages also fix an order of checks: linked/source.miz leads to the original but is refused
    // for its symbolic link. The original is reached by several spellings, among them one relative
    // to the working directory, so comparing the path strings as given would not be enough.
    const Case cases[] = {
        {source_, true, immutable},
        {root_ / "src" / "." / "source.miz", true, immutable},
        {root_ / "out" / ".." / "src" / "source.miz", true, immutable},
        {cwd_relative, true, immutable},
        {root_ / "out" / "alias.miz", true, "Destination is a hardlink alias of the original"},
        {root_ / "linked" / "source.miz", true, symlinks},
        {root_ / "linked" / "other.miz", false, symlinks},
        {root_ / "out" / "link.miz", true, symlinks},
        {root_ / "missing" / "x.miz", false, "Save directory does not exist"},
        {root_ / "out" / "missing" / "deeper" / "x.miz", false, "Save directory does not exist"},
        {root_ / "out" / "folder", true, "Save destination must be a regular file"},
        {root_ / "out" / "existing.miz", false,
         "Destination exists; explicit overwrite confirmation is required"},
    };
    Editor ed = open();
    edit(ed, U"Red ground", U"Red armour");
    const std::set<std::string> before = listing();
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] { ed.save_as(c.path, c.overwrite); }), c.message) << c.path;
        // Compared after every case, not once at the end, so a stray file is reported against the
        // path that caused it.
        EXPECT_EQ(listing(), before) << c.path;
    }
    EXPECT_EQ(slurp(root_ / "out" / "existing.miz"), "x");
    EXPECT_TRUE(ed.dirty());
    EXPECT_FALSE(ed.last_saved_path);
    EXPECT_FALSE(ed.last_backup_path);
}

TEST_F(SaveTest, DestinationAliasingAReplacedSource) {
    Editor ed = open();
    // The source file is replaced after opening (new file number); a hard link
    // to the new file is still the original mission's path in disguise.
    spit(root_ / "src" / "fresh.miz", slurp(source_));
    // The rename puts a new inode at the source path, while the editor still holds the identity of
    // the file it opened.
    fs::rename(root_ / "src" / "fresh.miz", source_);
    fs::create_hard_link(source_, root_ / "out" / "alias.miz");
    // The identity recorded at opening no longer matches, so the alias can be recognised only by
    // comparing it with the file now at the source path. That explains why the message differs
    // from the hardlink refusal in DestinationRefusals.
    EXPECT_EQ(refusal([&] { ed.save_as(root_ / "out" / "alias.miz", true); }),
              "Destination aliases the original mission");
    EXPECT_TRUE(backups_of(root_ / "out" / "alias.miz").empty());
    EXPECT_TRUE(temporaries(root_ / "out").empty());
}

TEST_F(SaveTest, SourceOpenedThroughALinkAndDotDotIsTheOriginal) {
    // `hop/../source.miz` opens src/source.miz; cleaned as written it would
    // name root/source.miz, a different file.
    fs::create_directory(root_ / "src" / "deeper");
    fs::create_directory_symlink(root_ / "src" / "deeper", root_ / "hop");
    spit(root_ / "source.miz", "decoy");
    const std::string original = slurp(source_);
    Editor ed = Editor::open(root_ / "hop" / ".." / "source.miz");
    // The system follows "hop" into src/deeper before it applies "..", which leads to src. The
    // recorded path has to be resolved in that same order.
    EXPECT_EQ(ed.source_path(), fs::canonical(source_));
    edit(ed, U"Red ground", U"Red armour");
    // Had the source been recorded as root/source.miz, this destination would look like some other
    // file and the original would be overwritten.
    EXPECT_EQ(refusal([&] { ed.save_as(source_, true); }),
              "The original mission is immutable; choose a different file");
    EXPECT_EQ(slurp(source_), original);
    EXPECT_EQ(slurp(root_ / "source.miz"), "decoy");
}

// ---------------------------------------------------------------------------
// Injected faults

TEST_F(SaveTest, DiskFullIsASaveIOErrorAndLeavesNothing) {
    Editor ed = open();
    edit(ed, U"Blue rotary", U"Blue rotor");
    const fs::path dest = root_ / "out" / "full.miz";
    const std::set<std::string> before = listing();
    // Fails each write, starting with the first to the temporary file, so neither a backup nor a
    // publication is ever reached.
    platform::ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::write ? ENOSPC : 0; });
    try {
        ed.save_as(dest);
        FAIL() << "save succeeded";
    } catch (const SaveIOError& e) {
        EXPECT_EQ(e.error_code(), std::errc::no_space_on_device);
        EXPECT_EQ(quorvane::editor::detail::save_fault_type(e.error_code()), std::errc::no_space_on_device);
        EXPECT_EQ(e.errnum(), ENOSPC);
        EXPECT_EQ(e.strerror(), "No space left on device");
        EXPECT_EQ(e.winerror(), 0);
        ASSERT_TRUE(e.filename());
        EXPECT_EQ(e.filename()->parent_path(), root_ / "out");
        // The fault names the file being written, which is the temporary one, not the destination
        // the user chose. By then that file has been removed, as the listing below confirms.
        EXPECT_TRUE(is_temporary_name(e.filename()->filename().string()));
        EXPECT_FALSE(e.filename2());
        EXPECT_EQ(std::string(e.what()), "Saving failed: [Errno 28] No space left on device: '" +
                                             e.filename()->string() +
                                             "'. The open mission was not changed.");
        // The original fault is nested for handlers of system errors.
        try {
            // rethrow_if_nested simply returns when nothing is nested, so reaching the next line
            // means that the cause was lost.
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no nested fault";
        } catch (const std::system_error& fault) {
            EXPECT_EQ(fault.code(), std::errc::no_space_on_device);
        }
    }
    EXPECT_EQ(listing(), before);
    EXPECT_TRUE(ed.dirty());
    EXPECT_TRUE(ed.can_undo());
    EXPECT_FALSE(ed.last_saved_path);
}

TEST_F(SaveTest, SaveIOErrorIsCaughtByGenericHandlers) {
    Editor ed = open();
    platform::ScopedFaultHook hook(
        [](Operation op, const fs::path&) { return op == Operation::create_temporary ? EACCES : 0; });
    // Needed because a save that threw nothing would skip the catch block, and with it the checks
    // inside.
    bool caught = false;
    try {
        ed.save_as(root_ / "out" / "denied.miz");
    } catch (const std::exception& e) {
        caught = true;
        const auto* io = dynamic_cast<const SaveIOError*>(&e);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->error_code(), std::errc::permission_denied);
        EXPECT_TRUE(std::string(e.what()).starts_with("Saving failed: [Errno 13] Permission denied: '"));
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(temporaries(root_ / "out").empty());
    EXPECT_FALSE(fs::exists(root_ / "out" / "denied.miz"));
}

TEST_F(SaveTest, WithoutHardLinksANewDestinationFailsAndAnExistingOneIsReplaced) {
    Editor ed = open();
    edit(ed, U"Red ground", U"Red line");
    // Acts like a file system without hard links. link fails when the name already exists, while a
    // rename would silently replace a file that had just appeared there, so the save must report
    // the fault and not fall back to renaming.
    platform::ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::link ? EPERM : 0; });

    const fs::path fresh = root_ / "out" / "fresh.miz";
    try {
        ed.save_as(fresh);
        FAIL() << "save succeeded";
    } catch (const SaveIOError& e) {
        EXPECT_EQ(e.error_code(), std::errc::operation_not_permitted);
        // A failed link involves two paths, the temporary file and the destination, so this error
        // carries a second file name and the message shows both with an arrow.
        ASSERT_TRUE(e.filename2());
        EXPECT_EQ(*e.filename2(), fresh);
        EXPECT_NE(std::string(e.what()).find(" -> '" + fresh.string() + "'. The open mission was not changed."),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(temporaries(root_ / "out").empty());
    EXPECT_TRUE(ed.dirty());

    const fs::path existing = root_ / "out" / "existing.miz";
    spit(existing, "old");
    // The hook is still active, yet this save succeeds: a confirmed replacement uses the replace
    // operation, and its backup needs no hard link either.
    EXPECT_EQ(ed.save_as(existing, true), existing);
    EXPECT_EQ(reopened_text(existing), ed.text());
    EXPECT_FALSE(ed.dirty());
    EXPECT_TRUE(temporaries(root_ / "out").empty());
}

TEST_F(SaveTest, TemporaryThatResistsRemovalIsNamed) {
    Editor ed = open();
    // Two faults are needed: the failed link aborts the save, and the failed removal then keeps
    // the temporary file in place. The error reported is still the first one, with the leftover
    // added as a note.
    platform::ScopedFaultHook hook([](Operation op, const fs::path&) {
        return op == Operation::link ? EPERM : op == Operation::remove ? EACCES : 0;
    });
    std::string message;
    try {
        ed.save_as(root_ / "out" / "x.miz");
    } catch (const SaveIOError& e) {
        message = e.what();
    }
    const auto left = temporaries(root_ / "out");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(message.ends_with(". The open mission was not changed. A temporary file could not be removed: " +
                                  left[0].string() + "."))
        << message;
}

TEST_F(SaveTest, LeftoverAfterPublicationDoesNotFailTheSave) {
    Editor ed = open();
    edit(ed, U"Red ground", U"Red leftover");
    // Only removal fails here, so the link to the destination has already been made. The mission
    // is saved at that point, and reporting an error would be wrong; the leftover is listed in
    // last_save_leftovers instead.
    platform::ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::remove ? EBUSY : 0; });
    const fs::path dest = ed.save_as(root_ / "out" / "x.miz");
    EXPECT_FALSE(ed.dirty());
    const auto left = temporaries(root_ / "out");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ed.last_save_leftovers, std::vector<fs::path>{left[0]});
    // The leftover is a second name for the published file, not a separate copy: both names share
    // one inode.
    EXPECT_EQ(platform::examine(left[0])->inode, platform::examine(dest)->inode);
}

TEST_F(SaveTest, BackupFailuresLeaveTheDestination) {
    Editor ed = open();
    const fs::path dest = root_ / "out" / "dest.miz";
    spit(dest, "keep me");
    const auto is_backup = [](const fs::path& p) { return p.extension() == ".bak"; };

    {  // The copy fails: the incomplete backup is removed.
        // Fails writes to the backup alone, so the temporary archive is already complete when the
        // copy breaks off. The backup is a copy, not a rename, which is why the destination is
        // still in place afterwards.
        platform::ScopedFaultHook hook([&](Operation op, const fs::path& p) {
            return op == Operation::write && is_backup(p) ? ENOSPC : 0;
        });
        try {
            ed.save_as(dest, true);
            FAIL() << "save succeeded";
        } catch (const SaveIOError& e) {
            EXPECT_EQ(e.error_code(), std::errc::no_space_on_device);
            EXPECT_TRUE(std::string(e.what()).ends_with(". The open mission was not changed.")) << e.what();
        }
        EXPECT_TRUE(backups_of(dest).empty());
        EXPECT_FALSE(ed.last_backup_path);
    }
    {  // ... and cannot be removed either: named as incomplete.
        platform::ScopedFaultHook hook([&](Operation op, const fs::path& p) {
            if (!is_backup(p)) return 0;
            // A failing sync means that the backup's bytes may not be on disk, so it counts as
            // incomplete even though they were written. Removal fails for the backup only; the
            // temporary file can still be cleaned up.
            return op == Operation::sync ? EIO : op == Operation::remove ? EACCES : 0;
        });
        std::string message;
        try {
            ed.save_as(dest, true);
        } catch (const SaveIOError& e) {
            message = e.what();
        }
        const auto left = backups_of(dest);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(message.ends_with(
            ". The open mission was not changed. An incomplete backup could not be removed and must "
            "not be used to restore the destination: " +
            left[0].string() + "."))
            << message;
        // A file with a backup's name exists, but last_backup_path must not point to it, since it
        // cannot be relied on to restore the destination.
        EXPECT_FALSE(ed.last_backup_path);
        // Goes straight to the file system, past the hook, and clears the folder so that the next
        // block finds exactly one backup.
        fs::remove(left[0]);
    }
    {  // The replacement fails after a complete backup: the backup is kept.
        platform::ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::replace ? EACCES : 0; });
        std::string message;
        try {
            ed.save_as(dest, true);
        } catch (const SaveIOError& e) {
            message = e.what();
        }
        const auto kept = backups_of(dest);
        ASSERT_EQ(kept.size(), 1u);
        // Set even though the save failed: the backup was finished before the replacement was
        // tried, and the user may want to know where it is.
        EXPECT_EQ(ed.last_backup_path, kept[0]);
        EXPECT_EQ(slurp(kept[0]), "keep me");
        EXPECT_TRUE(message.ends_with(". The open mission was not changed. The previous contents of the "
                                      "destination were kept in: " +
                                      kept[0].string() + "."))
            << message;
    }
    EXPECT_EQ(slurp(dest), "keep me");
    EXPECT_TRUE(temporaries(root_ / "out").empty());
    EXPECT_FALSE(ed.last_saved_path);
}

TEST_F(SaveTest, DestinationChangedDuringSaveOrBackup) {
    Editor ed = open();
    const fs::path dest = root_ / "out" / "dest.miz";
    spit(dest, "v1");
    {  // Changed while the temporary file was written.
        platform::ScopedFaultHook hook([&](Operation op, const fs::path& p) {
            // By the time the temporary file is synced, save_as has already looked at the
            // destination, so this change falls between that look and the check made before
            // replacing. spit does not go through the platform layer and so cannot call the hook
            // again.
            if (op == Operation::sync && p.extension() == ".tmp") spit(dest, "v2 longer");
            return 0;
        });
        EXPECT_EQ(refusal([&] { ed.save_as(dest, true); }),
                  "Destination changed during save; retry after checking it");
    }
    EXPECT_EQ(slurp(dest), "v2 longer");
    // The change is noticed before the backup starts, so there is no copy to keep or to mention.
    EXPECT_TRUE(backups_of(dest).empty());
    {  // Changed while it was copied to the backup.
        platform::ScopedFaultHook hook([&](Operation op, const fs::path& p) {
            // When the backup is synced it already holds "v2 longer", and only then does the
            // destination become "v3". The backup is thus a whole copy of the earlier contents and
            // is kept, while the newer file is left alone.
            if (op == Operation::sync && p.extension() == ".bak") spit(dest, "v3");
            return 0;
        });
        std::string message = refusal([&] { ed.save_as(dest, true); });
        const auto kept = backups_of(dest);
        ASSERT_EQ(kept.size(), 1u);
        // The refusal ends without a full stop and the note is appended after a single space, so
        // the two run together in the expected text.
        EXPECT_EQ(message,
                  "Destination changed while backing up; replacement cancelled The previous contents of the "
                  "destination were kept in: " +
                      kept[0].string() + ".");
        EXPECT_EQ(slurp(kept[0]), "v2 longer");
    }
    EXPECT_EQ(slurp(dest), "v3");
    EXPECT_TRUE(temporaries(root_ / "out").empty());
}

TEST_F(SaveTest, VerificationFailures) {
    Editor ed = open();
    const fs::path out = root_ / "out";
    // Replaces the finished temporary file (just before it is closed) with
    // other bytes, as a faulty disk or a meddling process would.
    const auto swap_in = [&](std::string bytes, bool removal_fails) {
        return [bytes = std::move(bytes), removal_fails](Operation op, const fs::path& p) {
            // Overwrites the temporary file in place under the same name and inode, so only
            // reading the contents back can reveal the change.
            if (op == Operation::close && p.extension() == ".tmp") spit(p, bytes);
            if (op == Operation::remove && removal_fails) return EACCES;
            return 0;
        };
    };
    struct Case {
        std::string bytes;
        std::string prefix;
    };
    const std::string other_comment = archive::build_miz_bytes(
        text::from_utf8(quorvane::demo::DEMO_TEXT), {}, "another comment");
    // Each case gets a step further: no ZIP at all, a ZIP whose mission is an unclosed table, and
    // readable missions that are not the one saved. The first differs from the open mission in its
    // comment, so comparing the mission text alone would let it pass.
    const Case cases[] = {
        {other_comment, "Saved archive verification failed"},
        {"not a zip", "The saved archive could not be written or verified: missing ZIP end record"},
        {archive::build_miz_bytes(U"mission = {"), "The saved mission text could not be parsed: "},
        // Other mission bytes that parse: read back as they are, then refused.
        {archive::build_miz_bytes(U"mission = { }"), "Saved archive verification failed"},
    };
    for (const Case& c : cases) {
        {
            platform::ScopedFaultHook hook(swap_in(c.bytes, false));
            const std::string message = refusal([&] { ed.save_as(out / "v.miz"); });
            EXPECT_TRUE(message.starts_with(c.prefix)) << message;
            EXPECT_TRUE(temporaries(out).empty());
            EXPECT_FALSE(fs::exists(out / "v.miz"));
        }
        {
            // Runs the same bytes again with removal failing: the refusal must keep its wording,
            // and the leftover's path must be added at the end.
            platform::ScopedFaultHook hook(swap_in(c.bytes, true));
            const std::string message = refusal([&] { ed.save_as(out / "v.miz"); });
            const auto left = temporaries(out);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(message.starts_with(c.prefix)) << message;
            EXPECT_TRUE(message.ends_with(" A temporary file could not be removed: " + left[0].string() + "."))
                << message;
            // Clears the leftover so that the next case again finds exactly one.
            fs::remove(left[0]);
        }
    }
    // The hook lives inside the callable and is gone once the save has thrown. The temporary name
    // is random, so the test asks only that the fixed part of the message is found at position 0.
    EXPECT_EQ(refusal([&] {
                  platform::ScopedFaultHook hook(swap_in(other_comment, true));
                  ed.save_as(out / "v.miz");
              }).find("Saved archive verification failed A temporary file could not be removed: "),
              0u);
}

// The mission bytes read back are compared with the text as they are
// decoded: a text that is not its own UTF-8 (here with an "é") is encoded a
// stretch at a time for that, an ASCII text held in runs (after an edit
// spliced into it) is compared run by run. Bytes that differ anywhere (the
// last, in the middle, one more, one fewer) or are no UTF-8 at all are
// refused as before, in either.
TEST_F(SaveTest, VerificationOfATextEncodedForTheComparison) {
    const auto accented = [](Editor& ed) { edit(ed, U"Synthetic circle", U"Synthétic circle"); };
    const auto renamed = [](Editor& ed) {
        ASSERT_FALSE(ed.groups().empty());
        const quorvane::editor::GroupRef last(ed.groups().back().selector);
        ASSERT_TRUE(quorvane::editor::rename_group(ed, last, U"Renamed group", true));
        // These two checks guard the point of the case. A null contiguous_data shows that the text
        // is held in runs, and a UTF-8 size equal to the number of characters shows that it is
        // pure ASCII. Without them the test could pass while taking the other comparison path.
        ASSERT_EQ(ed.text().contiguous_data(), nullptr);
        ASSERT_EQ(ed.text().utf8_size().bytes, ed.text().size());
    };
    const std::pair<const char*, std::function<void(Editor&)>> texts[] = {
        {"encoded", accented},
        {"ascii in runs", renamed},
    };
    for (const auto& [kind, change] : texts) {
        SCOPED_TRACE(kind);
        Editor ed = open();
        change(ed);
        // The ASSERTs inside the change functions leave only those functions, so the test has to
        // stop itself if the edit did not take place.
        if (::testing::Test::HasFatalFailure()) return;
        const std::string saved = text::to_utf8(ed.text());
        const fs::path out = root_ / "out";
        const auto swap_in = [](std::string bytes) {
            return [bytes = std::move(bytes)](Operation op, const fs::path& p) {
                if (op == Operation::close && p.extension() == ".tmp") spit(p, bytes);
                return 0;
            };
        };
        // Writes the mission from raw bytes. Building from a Text could not produce the case with
        // invalid UTF-8.
        const auto miz = [](const std::string& mission) {
            archive::MemoryFile file;
            archive::write_miz_encoded(file, mission);
            return file.take();
        };
        const auto changed_at = [&](std::size_t at, char to) {
            // Keeps the length and always yields a difference: if the byte already equals the
            // wanted one, a space is used. A final newline, for instance, becomes a space, and any
            // other final byte becomes a newline.
            std::string bytes = saved;
            bytes[at] = bytes[at] == to ? ' ' : to;
            return bytes;
        };
        // A byte within the edited name, which parses whatever it becomes.
        const std::size_t named = saved.find("Renamed group") != std::string::npos ? saved.find("Renamed group")
                                                                                  : saved.find("Synth");
        ASSERT_NE(named, std::string::npos);
        // Three bytes in is still a plain ASCII letter: the "a" of "Renamed", or the "t" of
        // "Synth", which stands before the accented letter. Putting "Z" there keeps the bytes
        // valid UTF-8, so that case has to be caught by the comparison; 0xFF can never occur in
        // UTF-8 and fails the decoding.
        const std::size_t middle = named + 3;
        struct Case {
            const char* label;
            std::string mission;
            std::string prefix;
        };
        const Case cases[] = {
            {"last byte", changed_at(saved.size() - 1, '\n'), "Saved archive verification failed"},
            {"in the middle", changed_at(middle, 'Z'), "Saved archive verification failed"},
            {"one more", saved + " ", "Saved archive verification failed"},
            {"one fewer", saved.substr(0, saved.size() - 1), "Saved archive verification failed"},
            {"not UTF-8", changed_at(middle, '\xFF'),
             "The saved archive could not be written or verified: 'mission' member is not valid UTF-8: invalid byte "},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            platform::ScopedFaultHook hook(swap_in(miz(c.mission)));
            const std::string message = refusal([&] { ed.save_as(out / "v.miz"); });
            EXPECT_TRUE(message.starts_with(c.prefix)) << message;
            EXPECT_FALSE(fs::exists(out / "v.miz"));
        }
        // The hook of the last case has gone out of scope, so this save is undisturbed and shows
        // that the text itself was no obstacle.
        const fs::path dest = ed.save_as(out / "v.miz");
        EXPECT_EQ(reopened_text(dest), ed.text());
        // The state written is the saved one; its digest, not worked out by
        // the save, is the current state's when asked for.
        EXPECT_FALSE(ed.dirty());
        EXPECT_EQ(ed.saved_digest(), ed.state_digest());
        // The next variant saves to the same name without confirming an overwrite, so the file has
        // to go.
        fs::remove(dest);
    }
}

// The other members read back are compared with the output's as they are
// decoded, none of them kept: bytes that differ anywhere (the first, the
// last, one more, one fewer, in a member of several decoder windows) are
// refused as when they were read whole, and so are the copies of a name the
// archive repeats, which are kept and compared whole. A pending text's
// member (the dictionary here) is compared so too.
TEST_F(SaveTest, VerificationOfOtherMembersAsTheyAreDecoded) {
    std::string big;
    // The multiplier spreads the numbers so that no line repeats: i = 1 gives 7919, and i = 13
    // gives 102947 - 100003 = 2944. A line has at least 12 bytes, so the loop ends before 60000
    // rounds and the product stays well within an int. The result is more than twenty times
    // DEFLATE's 32 KiB window.
    for (int i = 0; big.size() < 700000; ++i) big += "[" + std::to_string(i * 7919 % 100003) + "] = true,\n";
    const std::string mission = "mission = { }";
    // Builds the five members in a fixed order that the checks at the end index into. The fourth
    // is a copy of the third, so the name twice.bin appears twice with the same data.
    const auto members_with = [&](const std::string& big_data, const std::string& twice, const std::string& dict) {
        std::vector<archive::ArchiveMember> members(5);
        members[0].name = U"mission";
        members[0].data = mission;
        members[1].name = U"big.bin";
        members[1].data = big_data;
        members[2].name = U"twice.bin";
        members[2].data = twice;
        members[3] = members[2];
        members[4].name = U"l10n/DEFAULT/dictionary";
        members[4].data = dict;
        return members;
    };
    Editor ed(std::make_shared<const archive::MissionArchive>(members_with(big, "same", "dictionary = {}")));
    // Leaves the dictionary as a pending text: the archive still holds "dictionary = {}", and the
    // save must both write and verify the edited version.
    ASSERT_TRUE(ed.commit_members({{Text(U"l10n/DEFAULT/dictionary"), U"dictionary = { a = 1 }"}}, "Edit"));
    const std::string dict = "dictionary = { a = 1 }";
    const fs::path out = root_ / "out";
    const auto swap_in = [](std::string bytes) {
        return [bytes = std::move(bytes)](Operation op, const fs::path& p) {
            if (op == Operation::close && p.extension() == ".tmp") spit(p, bytes);
            return 0;
        };
    };
    const auto miz = [&](const std::vector<archive::ArchiveMember>& members) {
        archive::MemoryFile file;
        archive::write_miz_encoded(file, mission, members);
        return file.take();
    };
    std::string first_changed = big;
    // Changes "[" to "{" at the start; the other string has its final newline turned into a space.
    // Both keep their length, so a comparison of sizes would miss them.
    first_changed[0] = '{';
    std::string last_changed = big;
    last_changed.back() = ' ';
    struct Case {
        const char* label;
        std::vector<archive::ArchiveMember> members;
    };
    // Covers changed bytes at both ends, a longer and a shorter member, the repeated name and the
    // pending text. "sane" for "same" and 2 for 1 keep the length, so those too can be found only
    // by comparing contents.
    const Case cases[] = {
        {"first byte", members_with(first_changed, "same", dict)},
        {"last byte", members_with(last_changed, "same", dict)},
        {"one more", members_with(big + " ", "same", dict)},
        {"one fewer", members_with(big.substr(0, big.size() - 1), "same", dict)},
        {"both copies", members_with(big, "sane", dict)},
        {"pending text", members_with(big, "same", "dictionary = { a = 2 }")},
        {"pending text one fewer", members_with(big, "same", dict.substr(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::ScopedFaultHook hook(swap_in(miz(c.members)));
        EXPECT_EQ(refusal([&] { ed.save_as(out / "v.miz"); }), "Saved archive verification failed");
        EXPECT_FALSE(fs::exists(out / "v.miz"));
        EXPECT_TRUE(temporaries(out).empty());
    }
    // The same bytes pass.
    {
        // The control: the file is swapped in the same way but with the expected contents, so the
        // refusals above come from the altered bytes and not from the swapping.
        platform::ScopedFaultHook hook(swap_in(miz(members_with(big, "same", dict))));
        EXPECT_NO_THROW(ed.save_as(out / "same.miz"));
    }
    const fs::path dest = ed.save_as(out / "v.miz");
    const auto saved = archive::MissionArchive::load(dest);
    // Five members, so both copies of the repeated name are written and neither is merged away.
    ASSERT_EQ(saved->members().size(), 5u);
    EXPECT_EQ(saved->members()[1].data, big);
    EXPECT_EQ(saved->members()[4].data, dict);
}

TEST_F(SaveTest, EditBeyondTheWritersLimitsIsRefused) {
    // An attachment that leaves a few bytes of the writer's 256 MiB total;
    // an edit that lengthens the mission text passes them.
    const Text mission = U"mission = {}";
    std::vector<archive::ArchiveMember> members(2);
    members[0].name = U"big.bin";
    // Method 0 is "stored" in the ZIP format, so the large attachment is written without being
    // compressed.
    members[0].compress_type = 0;
    // The mission text has 12 bytes, so attachment and mission together come to exactly the limit.
    // The edited text has 19, which puts the output 7 bytes over.
    members[0].data.assign(archive::DEFAULT_LIMITS.max_total_bytes - mission.size(), 'b');
    members[1].name = U"mission";
    members[1].data = text::to_utf8(mission);
    // Moves the members in, since copying them would duplicate an attachment of nearly 256 MiB.
    Editor ed(std::make_shared<const archive::MissionArchive>(std::move(members)));
    ASSERT_TRUE(ed.commit_members({{Text(U"mission"), U"mission = { x = 1 }"}}, "Grow"));

    EXPECT_EQ(refusal([&] { ed.save_as(root_ / "out" / "big.miz"); }),
              "The saved archive could not be written or verified: total expanded output exceeds the size limit");
    EXPECT_TRUE(temporaries(root_ / "out").empty());
    EXPECT_FALSE(fs::exists(root_ / "out" / "big.miz"));
    EXPECT_TRUE(ed.dirty());
}

// ---------------------------------------------------------------------------
// The helpers on their own

TEST_F(SaveTest, DiscardReportsOnlyWhatStays) {
    const fs::path f = root_ / "out" / "f";
    spit(f, "x");
    // An empty result means that the file is gone. A file that was never there counts as success
    // too, so cleanup may run twice without reporting a leftover.
    EXPECT_FALSE(quorvane::editor::detail::discard(f));
    EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(quorvane::editor::detail::discard(f));  // already gone
    spit(f, "x");
    platform::ScopedFaultHook hook([](Operation op, const fs::path&) { return op == Operation::remove ? EPERM : 0; });
    // When removal fails, the result is the path itself, ready to be listed in the message as a
    // leftover.
    EXPECT_EQ(quorvane::editor::detail::discard(f), f);
    EXPECT_TRUE(fs::exists(f));
}

TEST(SaveFailure, ChoosesTheRefusalAndAddsTheNotesInOrder) {
    const std::vector<fs::path> leftovers = {"/d/.quorvane-a.tmp", "/d/.quorvane-b.tmp"};
    const std::vector<fs::path> incomplete = {"/d/m.miz.1.bak"};
    const fs::path kept = "/d/m.miz.2.bak";
    // The notes come in the order temporary files, incomplete backup, kept backup, each with a
    // leading space so that it can be appended directly. Several paths in one note are joined by
    // commas.
    const std::string all_notes =
        " A temporary file could not be removed: /d/.quorvane-a.tmp, /d/.quorvane-b.tmp."
        " An incomplete backup could not be removed and must not be used to restore the destination: "
        "/d/m.miz.1.bak."
        " The previous contents of the destination were kept in: /d/m.miz.2.bak.";

    const auto message_of = [](const std::exception_ptr& p) -> std::string {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    // SaveIOError has to be caught before the catch-all, which stands for any other kind of
    // refusal.
    const auto is_io = [](const std::exception_ptr& p) {
        try {
            std::rethrow_exception(p);
        } catch (const SaveIOError&) {
            return true;
        } catch (...) {
            return false;
        }
    };

    // An operating-system fault.
    const auto os = std::make_exception_ptr(platform::OSError(EACCES, "/d/f"));
    // The kept backup is passed before the incomplete ones, but the message names it last, so the
    // argument order is not the order of the notes.
    auto r = detail::save_failure(os, leftovers, kept, incomplete);
    EXPECT_TRUE(is_io(r));
    EXPECT_EQ(message_of(r),
              "Saving failed: [Errno 13] Permission denied: '/d/f'. The open mission was not changed." + all_notes);

    // An archive error over a failed read: its fault is used.
    const auto read_fault = std::make_exception_ptr(archive::ArchiveError(
        "cannot read '/d/f': Input/output error", std::make_exception_ptr(platform::OSError(EIO, "/d/f"))));
    // Two exception pointers are equal only when they refer to the same exception object.
    // Inequality here shows that root_cause went down to the system fault held inside the archive
    // error.
    EXPECT_TRUE(quorvane::editor::detail::root_cause(read_fault) != read_fault);
    // The result is built from that inner fault, so the archive error's own "cannot read" wording
    // does not appear.
    r = detail::save_failure(read_fault, {}, std::nullopt, {});
    EXPECT_TRUE(is_io(r));
    EXPECT_EQ(message_of(r), "Saving failed: [Errno 5] Input/output error: '/d/f'. The open mission was not changed.");

    // Any other archive error, a parse error, another refusal.
    const auto plain = std::make_exception_ptr(archive::ArchiveError("too many members to write"));
    // An archive error without a cause is its own root, so the same pointer comes back and the
    // failure is not reported as an I/O error.
    EXPECT_TRUE(quorvane::editor::detail::root_cause(plain) == plain);
    r = detail::save_failure(plain, {}, kept, {});
    EXPECT_FALSE(is_io(r));
    EXPECT_EQ(message_of(r), "The saved archive could not be written or verified: too many members to write"
                             " The previous contents of the destination were kept in: /d/m.miz.2.bak.");

    const auto parse = std::make_exception_ptr(quorvane::lua::LuaSyntaxError("expected '}'", 11, 1, 12));
    r = detail::save_failure(parse, {}, std::nullopt, {});
    EXPECT_EQ(message_of(r), "The saved mission text could not be parsed: " + message_of(parse));

    const auto refusal_ptr = std::make_exception_ptr(EditorError("Saved archive verification failed"));
    // With no notes to add there is no reason to build a new exception, and the very same object
    // is passed on.
    EXPECT_TRUE(detail::save_failure(refusal_ptr, {}, std::nullopt, {}) == refusal_ptr);  // unchanged
    // One note is enough to require a new EditorError with the longer message; the original is
    // nested inside it, as the block below checks.
    r = detail::save_failure(refusal_ptr, {leftovers[0]}, std::nullopt, {});
    EXPECT_EQ(message_of(r),
              "Saved archive verification failed A temporary file could not be removed: /d/.quorvane-a.tmp.");
    // The refusal is an EditorError that keeps its cause.
    try {
        std::rethrow_exception(r);
    } catch (const EditorError& e) {
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "cause not kept";
        } catch (const EditorError& cause) {
            EXPECT_STREQ(cause.what(), "Saved archive verification failed");
        }
    }
}

TEST(SaveIOErrorType, CopiesTheFaultsDetails) {
    const platform::OSError fault(EXDEV, "/a", "/b");
    const SaveIOError e("msg", fault);
    EXPECT_STREQ(e.what(), "msg");
    EXPECT_EQ(e.error_code(), std::errc::cross_device_link);
    EXPECT_EQ(e.errnum(), EXDEV);
    // The text is the system's own wording for EXDEV as glibc gives it, not something composed by
    // the editor.
    EXPECT_EQ(e.strerror(), "Invalid cross-device link");
    EXPECT_EQ(e.filename(), fs::path("/a"));
    EXPECT_EQ(e.filename2(), fs::path("/b"));
    // A fault from elsewhere (no file names) still gives its kind.
    const SaveIOError other("m", std::system_error(std::error_code(ENOENT, std::system_category())));
    EXPECT_EQ(other.error_code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(other.errnum(), ENOENT);
    EXPECT_FALSE(other.filename());
    // The tests above that make Operation::link fail depend on this: if new files were published
    // some other way, those faults would never be triggered.
    EXPECT_TRUE(detail::uses_link_publication());
}

}  // namespace editor_save_test
