// Recovery copies: their names and exact layout, the folder rule, the atomic
// write that touches only its own copy, the listing with every damaged form,
// the load with its re-checks and the discard.
#include "quorvane/core/local/recovery.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/lua/zip.hpp"
#include "support/deep_folder.hpp"
#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_forge.hpp"

namespace recovery_test {

namespace fs = std::filesystem;
namespace platform = quorvane::platform;
namespace zip = quorvane::zip;
namespace forge = quorvane::forge;
using namespace quorvane::recovery;
using quorvane::Text;
using quorvane::editor::Editor;
using quorvane::editor::MemberChanges;
using quorvane_test::read_file;
using quorvane_test::T;
using quorvane_test::U8;
using quorvane_test::write_file;

// The member edited next to the mission itself. It counts as a member in the manifest, while the
// mission has a field of its own.
const std::string DICTIONARY = "l10n/DEFAULT/dictionary";

std::string original_mission() { return quorvane_test::plane_groups_mission({{"Alpha", "Alpha-1"}}); }
std::string original_dictionary() { return "dictionary = {\n    [\"DictKey_1\"] = \"hello\",\n}\n"; }
// The edited dictionary holds non-ASCII text, quotes, a backslash and a tab.
std::string edited_dictionary() {
    // In the resulting text each inner quote has a backslash before it, two backslashes stand
    // together and the tab is a real control character, so writing it as JSON has to escape all
    // three kinds.
    return "dictionary = {\n    [\"DictKey_1\"] = \"\xE6\x97\xA5\xE6\x9C\xAC \\\"q\\\" \\\\ \t\",\n}\n";
}

// Tests compare the original on disk with a fresh result of this function, so the same input has
// to give the same bytes on each call.
std::string miz_bytes() {
    std::vector<std::pair<Text, std::string>> members = {{T(DICTIONARY), original_dictionary()}};
    return quorvane::archive::build_miz_bytes(T(original_mission()), members);
}

// A fixed clock for the store: at(10) is 10:07:09 UTC on 14 March 2026, which the manifest writes
// as 2026-03-14T10:07:09Z.
std::chrono::system_clock::time_point at(int hour) {
    using namespace std::chrono;
    return sys_days{year{2026} / 3 / 14} + hours{hour} + minutes{7} + seconds{9};
}

// The members of a ZIP held in memory: name, method and data, in central
// directory order.
struct Member {
    std::string name;
    std::uint16_t method = 0;
    std::string data;
};

// Reads a ZIP the way its format prescribes: the end record gives the place of the central
// directory, each central record the sizes, the method and the local header, and the local header
// the place where the data begins.
std::vector<Member> zip_members(const std::string& bytes) {
    zip::MemorySource source(bytes);
    const auto end = zip::find_end_record(bytes, 0);
    EXPECT_TRUE(end.has_value());
    std::vector<Member> out;
    const std::string directory = bytes.substr(end->directory_offset, end->directory_size);
    zip::walk_central_directory(directory, [&](std::string_view record_bytes) {
        const zip::CentralRecord record = zip::parse_central_record(record_bytes);
        const zip::LocalHeader local = zip::read_local_header(source, record.local_header_offset);
        const zip::MemberData data =
            zip::read_member_data(source, local.data_offset, record.compressed_size, record.file_size, record.method);
        out.push_back({record.name, record.method, data.data});
    });
    return out;
}

// A copy's two members packed again by the forger, so that tests can change
// what the store's writer never would.
forge::Archive repacked(const std::string& manifest, const std::string& texts) {
    // The manifest comes first and the texts second, as the store writes them, so a copy repacked
    // without changes differs in no way that the layout checks look at.
    return forge::simple({{"manifest.json", manifest}, {"texts.json", texts}});
}

// Each test gets a folder of its own with the original in missions, the recovery folder under data
// and a program folder name beside them. The three lie apart, so the folder rule is met unless a
// test breaks it on purpose.
class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link. It is resolved first because the
        // tests compare recorded paths with original_ literally, and the random part keeps runs
        // from meeting in one folder.
        root_ = platform::real_path(fs::temp_directory_path()) / ("quorvane-recovery-" + platform::random_hex(8));
        fs::create_directories(root_ / "missions");
        // The name holds a character outside ASCII, U+6708, which the manifest has to escape and
        // the path comparison has to keep.
        original_ = root_ / "missions" / "Op \xE6\x9C\x88.miz";
        write_file(original_, miz_bytes());
    }
    void TearDown() override { fs::remove_all(root_); }

    // Each call makes a new store on the same folder, so nothing carries over in memory between a
    // write and a later listing. The hour sets the creation time the store records and the time it
    // judges old files by.
    RecoveryStore store(int hour = 10) const {
        return RecoveryStore(root_ / "data" / "recovery", root_ / "program", [hour] { return at(hour); });
    }

    // An editor on the original with the mission and the dictionary edited.
    Editor edited() const {
        // Opened from disk and not from memory, so the editor has the source path and fingerprint
        // that a recovery copy must record.
        Editor editor = Editor::open(original_);
        MemberChanges changes;
        std::string mission = original_mission();
        // Both names are seven characters long, and the search finds the unit's name, since the
        // group's name lacks the ending.
        mission.replace(mission.find("Alpha-1"), 7, "Bravo-1");
        changes.emplace_back(T("mission"), T(mission));
        changes.emplace_back(T(DICTIONARY), T(edited_dictionary()));
        // Both texts go in with one commit, so the edit is a single step in the history.
        EXPECT_TRUE(editor.commit_members(std::move(changes), "Edit"));
        return editor;
    }

    // Each call makes a new document and with it a new session. Two captures of the same editor
    // therefore write two copies and do not replace each other. The editor must have a source
    // path, as it is dereferenced without a check.
    std::shared_ptr<RecoveryDocument> captured(const Editor& editor) const {
        auto document = std::make_shared<RecoveryDocument>(*editor.source_path());
        document->capture(editor);
        return document;
    }

    // Writes a copy of the edited original and returns its entry.
    RecoveryEntry written(int hour = 10) {
        // Calling this twice leaves two copies in the folder, because each call captures a
        // document with its own session; the listing test relies on that.
        const Editor editor = edited();
        const auto document = captured(editor);
        const std::optional<RecoveryEntry> entry = store(hour).write(*document);
        EXPECT_TRUE(entry.has_value());
        return *entry;
    }

    fs::path root_;
    fs::path original_;
};

TEST_F(RecoveryTest, CopyIsNamedByOriginalAndSessionWithTheExactLayout) {
    const Editor editor = edited();
    const auto document = captured(editor);
    const RecoveryEntry entry = *store().write(*document);

    const std::string name = entry.path.filename().string();
    // The first 64 digits identify the path of the original, and the 32 after the dash are the
    // session, which keeps copies of one original apart.
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{64}-[0-9a-f]{32}\\.qvnrecovery"))) << name;
    EXPECT_EQ(entry.path, store().path_for(original_, document->session()));
    EXPECT_EQ(name.substr(0, 64), path_identity(original_));
    EXPECT_EQ(entry.session, document->session());
    // A v4 UUID: version nibble 4, variant bits 10.
    EXPECT_EQ(entry.session[12], '4');
    // The session is a UUID without its dashes, so the version is the character at index 12 and
    // the variant the one at index 16. Upper bits 10 leave 8, 9, a or b as its possible digits.
    EXPECT_NE(std::string("89ab").find(entry.session[16]), std::string::npos);
    EXPECT_EQ(entry.created_utc, "2026-03-14T10:07:09Z");
    // Two texts were edited, but the count covers only the members beside the mission, here the
    // dictionary.
    EXPECT_EQ(entry.member_count, 1U);
    EXPECT_EQ(entry.source_path, original_);
    EXPECT_TRUE(entry.problem.empty());
    // The folder is open to its owner alone, since the copies hold the full texts of the mission.
    EXPECT_EQ((fs::status(entry.folder).permissions() & fs::perms::all), fs::perms::owner_all);

    const std::vector<Member> members = zip_members(read_file(entry.path));
    ASSERT_EQ(members.size(), 2U);
    EXPECT_EQ(members[0].name, "manifest.json");
    EXPECT_EQ(members[1].name, "texts.json");
    EXPECT_EQ(members[0].method, zip::METHOD_DEFLATED);
    EXPECT_EQ(members[1].method, zip::METHOD_DEFLATED);

    std::string mission = original_mission();
    mission.replace(mission.find("Alpha-1"), 7, "Bravo-1");
    std::string mission_json;
    // Escapes quotes and line breaks only, so it gives the right JSON just as long as the mission
    // text holds no backslash and no other control character.
    for (const char c : mission) {
        if (c == '"') mission_json += "\\\"";
        else if (c == '\n') mission_json += "\\n";
        else mission_json += c;
    }
    // The texts are compact JSON with the mission first. Characters outside ASCII stay as raw
    // UTF-8 here, a quote with its Lua backslash becomes a backslash pair and an escaped quote,
    // and the tab becomes its short escape.
    const std::string texts = "{\"mission\":\"" + mission_json + "\",\"members\":{\"" + DICTIONARY +
                              "\":\"dictionary = {\\n    [\\\"DictKey_1\\\"] = \\\"\xE6\x97\xA5\xE6\x9C\xAC "
                              "\\\\\\\"q\\\\\\\" \\\\\\\\ \\t\\\",\\n}\\n\"}}";
    EXPECT_EQ(members[1].data, texts);

    const auto fingerprint = *editor.source_fingerprint();
    quorvane::digest::Sha256 hash;
    hash.update(texts);
    // The manifest is laid out with sorted keys, an indent of one space and no line break at its
    // end, and it escapes characters outside ASCII. Its payload size and hash cover the exact
    // bytes of texts.json; the hash and size under source are those of the original file.
    const std::string manifest =
        "{\n \"created_utc\": \"2026-03-14T10:07:09Z\",\n \"format\": \"quorvane-recovery\",\n \"payload\": {\n"
        "  \"bytes\": " + std::to_string(texts.size()) + ",\n  \"members\": 1,\n  \"sha256\": \"" +
        quorvane::digest::to_hex(hash.finish()) + "\"\n },\n \"schema\": 1,\n \"session\": \"" + entry.session +
        "\",\n \"source\": {\n  \"path\": \"" + (root_ / "missions").string() + "/Op \\u6708.miz\",\n"
        "  \"path_sha256\": \"" + path_identity(original_) + "\",\n  \"sha256\": \"" + fingerprint.sha256 +
        "\",\n  \"size\": " + std::to_string(fingerprint.size) + "\n }\n}";
    EXPECT_EQ(members[0].data, manifest);

    // The next write of the same document replaces its copy; a new document
    // of the same original gets a name of its own.
    EXPECT_EQ(store(11).write(*document)->path, entry.path);
    const auto other = captured(editor);
    EXPECT_NE(store().write(*other)->path, entry.path);
}

TEST_F(RecoveryTest, RestoreInstallsTheEditsAsOneUndoStepAboveTheOriginal) {
    const RecoveryEntry entry = written();
    // Opens the original again and applies the recorded texts on top of it. The result is
    // therefore dirty, with one history step, and undoing that step gives the original mission.
    Editor restored = load_recovery(entry);
    const Editor expected = edited();
    EXPECT_TRUE(restored.text() == expected.text());
    EXPECT_TRUE(restored.member_text(T(DICTIONARY)) == expected.member_text(T(DICTIONARY)));
    EXPECT_TRUE(restored.dirty());
    EXPECT_EQ(restored.history(), std::vector<std::string>{"Recovered unsaved edits"});
    ASSERT_TRUE(restored.undo());
    EXPECT_FALSE(restored.dirty());
    EXPECT_EQ(U8(restored.text()), original_mission());
    // Loading changes neither the copy nor the original.
    EXPECT_TRUE(fs::exists(entry.path));
    EXPECT_EQ(read_file(original_), miz_bytes());
}

// A recovery folder behind a link (a data folder moved to another disk): the
// copies written through the link are the ones listed, loaded and discarded.
TEST_F(RecoveryTest, AFolderBehindALinkListsWhatWasWrittenThroughIt) {
    fs::create_directories(root_ / "disk" / "recovery");
    fs::create_directories(root_ / "data");
    // Only the last part of the recovery path is a link. The store is still given the path through
    // the link, and the copy ends up in the folder on the other side.
    fs::create_directory_symlink(root_ / "disk" / "recovery", root_ / "data" / "recovery");
    const RecoveryEntry entry = written();
    EXPECT_TRUE(fs::is_regular_file(root_ / "disk" / "recovery" / entry.path.filename()));
    const std::vector<RecoveryEntry> listed = store().entries();
    ASSERT_EQ(listed.size(), 1u);
    // Writing and listing must name the copy by the same form of the path. If one resolved the
    // link and the other did not, the entries would differ and the check of an entry against its
    // folder could fail.
    EXPECT_EQ(listed[0].path, entry.path);
    EXPECT_EQ(listed[0].problem, "");
    EXPECT_EQ(listed[0].session, entry.session);
    Editor restored = load_recovery(listed[0]);
    EXPECT_EQ(restored.history(), std::vector<std::string>{"Recovered unsaved edits"});
    EXPECT_TRUE(discard_recovery(listed[0]));
    EXPECT_TRUE(store().entries().empty());
    // Discarding removes the copy alone and leaves the link to the folder in place.
    EXPECT_TRUE(fs::is_symlink(root_ / "data" / "recovery"));
}

// Write and list agree: a folder whose listing would not show a copy takes
// none, and says why; no temporary file is left behind.
const std::string UNLISTABLE = "The recovery folder cannot be listed; a copy written there would not be offered.";

TEST_F(RecoveryTest, AFolderThatCannotBeListedTakesNoCopy) {
    const fs::path folder = root_ / "data" / "recovery";
    const Editor editor = edited();
    struct Case {
        const char* what;
        platform::Operation op;
        int error;
    };
    // The two cases fail at different steps, opening the folder and reading its items, and both
    // must end in the same refusal.
    for (const Case& c : {Case{"the folder refuses to open", platform::Operation::open_read, EACCES},
                          Case{"the folder cannot be read", platform::Operation::read, EIO}}) {
        SCOPED_TRACE(c.what);
        // Each case starts without a data folder. The write creates the folder before it finds
        // that it cannot be listed, which is why the folder exists and is empty afterwards.
        fs::remove_all(root_ / "data");
        // The hook returns an error code to make an operation fail and 0 to let it run. It matches
        // only this folder and this operation, and it ends with the loop pass.
        platform::ScopedFaultHook hook(
            [&](platform::Operation op, const fs::path& path) { return op == c.op && path == folder ? c.error : 0; });
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { store().write(*captured(editor)); }), UNLISTABLE);
        EXPECT_TRUE(fs::is_empty(folder));
    }

    // A link to a folder that does not exist says so.
    fs::remove_all(root_ / "data");
    fs::create_directories(root_ / "data");
    // The target is absent. The write must report the broken link and must not create the target
    // folder through it.
    fs::create_directory_symlink(root_ / "gone", folder);
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { store().write(*captured(editor)); }),
              "The recovery folder is a link to a folder that does not exist.");
    EXPECT_FALSE(fs::exists(root_ / "gone"));
}

#ifndef _WIN32
// The same with the system's own rights, as a user without root rights: a
// folder that may be written and searched but not read (modes 0300 and
// 0333) takes no copy; one that may also be read takes it, and lists it.
TEST_F(RecoveryTest, AFolderWithoutTheRightToReadTakesNoCopy) {
    const fs::path folder = root_ / "data" / "recovery";
    const Editor editor = edited();
    // Root passes every mode check: the write then runs in a child that
    // has become a user of no rights of its own, owning the folder.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // Looks for a user number that no account has, counting up from a start value, so that the
    // child gets no rights through an existing user.
    if (uid == 0) {
        uid = 54321;
        while (::getpwuid(uid) != nullptr) ++uid;
        gid = static_cast<gid_t>(uid);
        // The child has to pass through the test's root folder to reach the recovery folder, so
        // others get the right to search it, but not to read it.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    // The child can report to the parent only through its exit status, so each way the write can
    // end has a number of its own.
    enum Outcome {
        written_and_listed = 0,
        written_unlisted = 1,
        refused_unlisted = 2,
        refused_otherwise = 3,
        raised = 4,
        no_user = 5
    };
    struct Case {
        fs::perms mode;
        Outcome expected;
    };
    // The modes are 0300, 0333 and 0700. The first two allow a file to be created but not the
    // folder to be listed; the last is the control case, where the copy is written and found.
    for (const Case& c : {Case{fs::perms::owner_write | fs::perms::owner_exec, refused_unlisted},
                          Case{fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                   fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec,
                               refused_unlisted},
                          Case{fs::perms::owner_all, written_and_listed}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::remove_all(root_ / "data");
        fs::create_directories(folder);
        // When the test does not run as root, this names the present owner and changes nothing.
        ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
        fs::permissions(folder, c.mode);
        // Captured before the fork, so the child has the document in its own memory and needs only
        // the recovery folder for the write.
        const auto document = captured(editor);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on each path. An ordinary return would go on running the
        // test in a second process and clean up the parent's folder.
        if (child == 0) {
            // The order matters: groups and group id are dropped first, because once the user id
            // has changed the process no longer has the right to change them.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
                ::_exit(no_user);
            }
            try {
                const std::optional<RecoveryEntry> entry = store().write(*document);
                ::_exit(entry && store().entries().size() == 1 ? written_and_listed : written_unlisted);
            } catch (const RecoveryError& e) {
                ::_exit(e.reason() == UNLISTABLE ? refused_unlisted : refused_otherwise);
            } catch (...) {
                ::_exit(raised);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status to read, so it fails here and is not taken
        // for one of the outcomes.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expected)
            << "0: written and listed, 1: written but not listed, 2: refused as unlisted, 3: another refusal, "
               "4: raised, 5: could not change user";
        // Restores the right to read, without which an ordinary user could neither count the files
        // below nor remove the folder in the next pass.
        fs::permissions(folder, fs::perms::owner_all);
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder)) ++left;
        // A refused write must leave nothing at all, so a temporary file left behind would be
        // counted here too.
        EXPECT_EQ(left, c.expected == written_and_listed ? 1u : 0u);
    }
}
#endif

TEST_F(RecoveryTest, CleanWriteRemovesOnlyItsOwnCopy) {
    const Editor editor = edited();
    const auto mine = captured(editor);
    // The same editor captured twice stands for two windows on one original: the path part of the
    // names is equal and the sessions differ.
    const auto theirs = captured(editor);
    const RecoveryEntry my_copy = *store().write(*mine);
    const RecoveryEntry their_copy = *store().write(*theirs);
    // Release drops the captured edits but keeps the session, so the next write still knows which
    // copy is its own, removes it and returns no entry.
    mine->release();
    EXPECT_FALSE(mine->dirty());
    EXPECT_TRUE(mine->edited_members().empty());
    EXPECT_EQ(store().write(*mine), std::nullopt);
    EXPECT_FALSE(fs::exists(my_copy.path));
    EXPECT_TRUE(fs::exists(their_copy.path));
    // Writing a clean document that never had a copy removes nothing.
    EXPECT_EQ(store().write(*mine), std::nullopt);
    EXPECT_TRUE(fs::exists(their_copy.path));
}

TEST_F(RecoveryTest, WriteRefusals) {
    // A document made without a path cannot be given a copy name, as the name begins with the
    // identity of the original's path.
    RecoveryDocument demo;
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { store().write(demo); }),
              "This document has no original file to identify its recovery by.");
    // A document opened from a file but never captured has no fingerprint;
    // a clean one only removes.
    RecoveryDocument uncaptured(original_);
    EXPECT_EQ(store().write(uncaptured), std::nullopt);

    // A file in place of the folder.
    write_file(root_ / "blocked", "x");
    // The parent of this folder is a regular file, so creating the folder fails for any user, root
    // included.
    const RecoveryStore blocked(root_ / "blocked" / "recovery", root_ / "program");
    const Editor editor = edited();
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { blocked.write(*captured(editor)); }),
              "The recovery folder cannot be created.");

    // A failed replace keeps the previous copy as it was and leaves no
    // temporary file.
    const auto document = captured(editor);
    const RecoveryEntry entry = *store(10).write(*document);
    const std::string before = read_file(entry.path);
    {
        // Fails the last step only, the replace that would put the finished temporary file over
        // the old copy. By then the new data exists, so this shows both that the old copy survives
        // and that the temporary file is cleared away.
        platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
            return op == platform::Operation::replace ? EIO : 0;
        });
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { store(12).write(*document); }),
                  "The recovery data could not be written; the previous copy was kept.");
    }
    // Written at hour 10 and attempted again at hour 12, so a replaced copy would differ at least
    // in its creation time.
    EXPECT_EQ(read_file(entry.path), before);
    for (const auto& item : fs::directory_iterator(entry.folder)) {
        EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();
    }
    {
        // Here the write fails before any data exists, and the message names the folder and not
        // the data.
        platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
            return op == platform::Operation::create_temporary ? EACCES : 0;
        });
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { store(12).write(*document); }),
                  "The recovery folder is not writable.");
    }
}

TEST_F(RecoveryTest, FolderRule) {
    const Editor editor = edited();
    const std::string next_to = "Recovery data must not be stored next to the original mission.";
    // A store given a folder anywhere below the original's folder.
    for (const fs::path& folder : {root_ / "missions", root_ / "missions" / "a" / "b" / "c"}) {
        const RecoveryStore given(folder, root_ / "program");
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { given.write(*captured(editor)); }), next_to) << folder;
    }
    // The second argument is the project folder that the store must keep out of; here the recovery
    // folder lies directly inside it.
    const RecoveryStore in_program(root_ / "program" / "recovery", root_ / "program");
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { in_program.write(*captured(editor)); }),
              "Recovery data must not be stored inside the project folder.");

    // The default folder (data folder / Quorvane / recovery) is refused when
    // it is the original's folder or directly inside it, accepted deeper.
    const fs::path data = root_ / "missions";
    // Points the default data folder at the original's own folder, so the default recovery folder
    // comes to lie below the missions. The variable is changed only for this test.
    quorvane_test::ScopedVariable xdg("XDG_DATA_HOME", data.string());
    const fs::path folder = default_recovery_folder();
    EXPECT_EQ(folder, data / "Quorvane" / "recovery");
    // Puts a copy of the original at the given place and returns an editor on it with the
    // dictionary edited, so that the write has something to save.
    const auto open_at = [&](const fs::path& place) {
        fs::create_directories(place.parent_path());
        fs::copy_file(original_, place, fs::copy_options::overwrite_existing);
        Editor copy = Editor::open(place);
        copy.commit_members({{T(DICTIONARY), T(edited_dictionary())}}, "Edit");
        return copy;
    };
    // For the first place the recovery folder is the mission's own folder; for the second it is a
    // direct child of the mission's folder.
    for (const fs::path& place : {folder / "m.miz", folder.parent_path() / "m.miz"}) {
        const Editor near = open_at(place);
        // Made without arguments, the store takes the default folder and applies the milder rule
        // for it.
        const RecoveryStore default_store;
        EXPECT_TRUE(default_store.is_default());
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { default_store.write(*captured(near)); }), next_to)
            << place;
    }
    // The mission now lies two levels above the recovery folder. The default store accepts this,
    // while a folder passed in explicitly is refused at any depth.
    const Editor deeper = open_at(data / "m.miz");
    const auto entry = write_recovery(*captured(deeper));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->folder, folder);
    // Only the accepted write left a copy; the two refused ones added nothing to the same folder.
    EXPECT_EQ(list_recoveries().size(), 1U);
}

TEST_F(RecoveryTest, ListingIsNewestFirstAndMarksWhatItCannotTrust) {
    EXPECT_TRUE(store().entries().empty());  // the folder is absent
    // The older copy is written first, so the order in which the files were made is the reverse of
    // the order expected from the listing.
    const RecoveryEntry older = written(9);
    const RecoveryEntry newer = written(11);
    // Of the items added here, the folder and the junk file carry the suffix of a copy and are
    // listed with a problem. The text file lacks it and is passed over, which makes four entries
    // out of five items.
    fs::create_directories(older.folder / "folder.qvnrecovery");
    write_file(older.folder / "notes.txt", "ignored");
    write_file(older.folder / "junk.qvnrecovery", "not a zip");

    const std::vector<RecoveryEntry> entries = store().entries();
    ASSERT_EQ(entries.size(), 4U);
    // Compares whole entries: what the listing reads back from the file must equal what the write
    // returned.
    EXPECT_EQ(entries[0], newer);
    EXPECT_EQ(entries[1], older);
    // Untrusted entries last, by path descending, with only folder, path and
    // problem.
    EXPECT_EQ(entries[2].path, older.folder / "junk.qvnrecovery");
    EXPECT_EQ(entries[2].problem, "The recovery file has unexpected contents.");
    EXPECT_EQ(entries[3].path, older.folder / "folder.qvnrecovery");
    EXPECT_EQ(entries[3].problem, "The file is not a regular recovery file.");
    // Nothing from a file that failed the checks is passed on, so the time, the member count and
    // the source path stay empty.
    EXPECT_EQ(entries[3].created_utc, "");
    EXPECT_EQ(entries[3].member_count, 0U);
    EXPECT_EQ(entries[3].source_path, fs::path());
}

#ifndef _WIN32
// A write ended during its sync (the program killed) leaves its temporary
// file: a listing removes such a file once it is an hour old by the store's
// clock, and nothing else: not a fresh one a running write may hold, not a
// name the writer would not make, not a folder or a link of that name.
TEST_F(RecoveryTest, ListingRemovesOnlyStaleTemporaryFilesOfInterruptedWrites) {
    const RecoveryEntry copy = written(10);
    const fs::path folder = copy.folder;
    write_file(root_ / "elsewhere.txt", "kept");
    enum class Kind { file, folder, link };
    struct Case {
        std::string name;
        Kind kind;
        // Minutes before 10:07:09 on the store's clock; a negative value puts the file's time in
        // the future.
        int age_minutes;
        bool removed;
    };
    const std::string hex = "0123456789abcdef0123456789abcdef";
    // Builds a name in the writer's form: a fixed start, 32 lower-case hex digits and the ending.
    // Changing the first digit gives each case a name of its own that is still well formed.
    const auto ours = [&](char first) { return ".recovery-" + std::string(1, first) + hex.substr(1) + ".tmp"; };
    // The limit includes the full hour: 60 minutes is removed and 59 is kept. The badly formed
    // names differ from the writer's in one respect each, such as upper case, 4 or 33 digits, a
    // missing dot or a further ending, and are kept at any age.
    const std::vector<Case> cases = {
        {ours('1'), Kind::file, 61, true},
        {ours('2'), Kind::file, 60, true},
        {ours('3'), Kind::file, 59, false},   // a write may still hold it
        {ours('4'), Kind::file, -30, false},  // ahead of the clock
        {".recovery-0123456789ABCDEF0123456789ABCDEF.tmp", Kind::file, 120, false},
        {".recovery-0123.tmp", Kind::file, 120, false},
        {".recovery-" + hex + "0.tmp", Kind::file, 120, false},
        {"recovery-" + hex + ".tmp", Kind::file, 120, false},
        {ours('5') + ".kept", Kind::file, 120, false},
        {"notes.tmp", Kind::file, 120, false},
        {ours('6'), Kind::folder, 120, false},
        {ours('7'), Kind::link, 120, false},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / c.name;
        if (c.kind == Kind::file) write_file(path, "partial");
        if (c.kind == Kind::folder) fs::create_directory(path);
        if (c.kind == Kind::link) fs::create_symlink(root_ / "elsewhere.txt", path);
        // The entry's own time, links not followed.
        const auto when = at(10) - std::chrono::minutes(c.age_minutes);
        // The time is split into whole seconds and the remaining nanoseconds, as the system call
        // wants it, and set for both access and modification.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        const timespec times[2] = {{since / 1000000000, since % 1000000000}, {since / 1000000000, since % 1000000000}};
        // Without the flag the time would be set on the link's target, and the link itself would
        // keep a fresh time, so its case would pass for the wrong reason.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }

    // The listing must use the hour the ages were counted from; at another hour the cases around
    // the limit would fall on the other side.
    const std::vector<RecoveryEntry> entries = store(10).entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0], copy);
    for (const Case& c : cases) {
        // Looks at the name itself and does not follow a link, so a removed link would be noticed
        // although its target still exists.
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder / c.name)), c.removed) << c.name;
    }
    EXPECT_EQ(read_file(root_ / "elsewhere.txt"), "kept");
    EXPECT_TRUE(fs::exists(copy.path));
}
#endif

// Copies changed after writing: each listed with its problem (or trusted,
// when only the texts changed) and refused on load.
TEST_F(RecoveryTest, DamagedCopies) {
    const RecoveryEntry entry = written();
    const std::vector<Member> members = zip_members(read_file(entry.path));
    const std::string manifest = members[0].data;
    const std::string texts = members[1].data;
    const std::string unexpected = "The recovery file has unexpected contents.";
    const std::string damaged = "The recovery file is damaged or unreadable.";
    const std::string checksum = "The recovery data is corrupted: its checksum does not match.";

    // A ZIP64 end record and its locator before the end record.
    forge::Archive zip64 = repacked(manifest, texts);
    // An end record of 56 bytes (4 of signature and 52 of zeros) and a locator of 20 (4 and 16),
    // the sizes the ZIP format gives them. Their presence alone is enough to refuse the copy,
    // although the ordinary end record is intact.
    zip64.between = std::string("PK\x06\x06", 4) + std::string(52, '\0') + std::string("PK\x06\x07", 4) +
                    std::string(16, '\0');
    forge::Archive with_comment = repacked(manifest, texts);
    with_comment.comment = "hello";
    forge::Archive third = repacked(manifest, texts);
    third.entries.push_back(forge::entry("extra.txt", "x"));
    forge::Archive renamed = repacked(manifest, texts);
    renamed.entries[1].name = "other.json";
    forge::Archive stored_changed = repacked(manifest, texts);
    // The member is stored without compression and keeps the checksum of the true texts while one
    // bit of its data differs, so the ZIP's own CRC check fails on load.
    stored_changed.entries[1].method = 0;
    stored_changed.entries[1].crc = forge::crc32(texts);
    stored_changed.entries[1].data[20] ^= 1;
    std::string flipped = texts;
    // Here the changed texts are packed afresh and the ZIP is consistent in itself. The length is
    // also unchanged, so only the hash in the manifest can reveal the change.
    flipped[20] ^= 1;
    forge::Archive method = repacked(manifest, texts);
    // Neither stored (0) nor deflated (8), the methods the load is shown to read. The listing does
    // not look at how the texts are packed and finds no problem.
    method.entries[1].method = 12;
    method.entries[1].compressed = texts;
    // Spaces after a JSON value are allowed, so the manifest still parses; it is refused for its
    // size alone.
    forge::Archive big_manifest = repacked(manifest + std::string(65536, ' '), texts);

    struct Case {
        std::string label;
        std::string bytes;
        // Empty where the damage lies in the texts: the listing judges a copy by its structure and
        // manifest, and only the load reads and checks the texts.
        std::string listed;  // the listing's problem, empty when trusted
        std::string loaded;  // the load's refusal
    };
    const std::vector<Case> cases = {
        {"comment", forge::build(with_comment), unexpected, unexpected},
        {"third member", forge::build(third), unexpected, unexpected},
        {"zip64 record", forge::build(zip64), unexpected, unexpected},
        {"one byte appended", read_file(entry.path) + "x", unexpected, unexpected},
        {"other member name", forge::build(renamed), unexpected, unexpected},
        {"texts changed, packed again", forge::build(repacked(manifest, flipped)), "", checksum},
        {"stored byte changed", forge::build(stored_changed), "", damaged},
        {"unsupported method", forge::build(method), "", "The recovery file uses an unsupported compression method."},
        {"manifest too large", forge::build(big_manifest),
         "The recovery file member manifest.json exceeds the size limit.",
         "The recovery file member manifest.json exceeds the size limit."},
        {"truncated", read_file(entry.path).substr(0, 40), unexpected, unexpected},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the folder holds one copy throughout and the
        // listing must have exactly one entry.
        write_file(entry.path, c.bytes);
        const std::vector<RecoveryEntry> listed = store().entries();
        ASSERT_EQ(listed.size(), 1U) << c.label;
        EXPECT_EQ(listed[0].problem, c.listed) << c.label;
        // The load checks the file again and does not rely on the entry, so it refuses with its
        // own reason even where the listing found no problem.
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(listed[0]); }), c.loaded) << c.label;
        // Loading never changes the copy.
        EXPECT_EQ(read_file(entry.path), c.bytes) << c.label;
    }
}

TEST_F(RecoveryTest, ManifestAndTextChecks) {
    const RecoveryEntry entry = written();
    const std::vector<Member> members = zip_members(read_file(entry.path));
    const std::string manifest = members[0].data;
    const std::string texts = members[1].data;
    // Replaces the first match only and fails the test when there is none; otherwise a change in
    // the manifest's layout would leave a case testing an unchanged manifest.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // One hundred arrays inside each other are well-formed JSON, so the refusal comes from the
    // limit on depth and not from the syntax.
    std::string deep = std::string(100, '[') + std::string(100, ']');
    struct Case {
        std::string label;
        std::string manifest;
        std::string problem;
    };
    // Some cases push the old value onto a new key to keep the JSON valid: a size of 500 would
    // become size true and x 500. The schema value true must not pass as the number 1, and
    // 67108865 is one byte more than 64 MiB.
    const std::vector<Case> cases = {
        {"not json", "{", "The recovery manifest is not valid JSON."},
        {"byte-order mark", "\xEF\xBB\xBF" + manifest, "The recovery manifest is not valid JSON."},
        {"nested too deep", deep, "The recovery manifest is not valid JSON."},
        {"foreign format", replaced(manifest, "quorvane-recovery", "quorvane-settings"),
         "This file is not a Quorvane recovery file."},
        {"not an object", "[1]", "This file is not a Quorvane recovery file."},
        {"schema true", replaced(manifest, "\"schema\": 1", "\"schema\": true"),
         "The recovery file uses an unsupported schema version."},
        {"schema 2", replaced(manifest, "\"schema\": 1", "\"schema\": 2"),
         "The recovery file uses an unsupported schema version."},
        {"size true", replaced(manifest, "\"size\": ", "\"size\": true, \"x\": "),
         "The recovery manifest is incomplete or malformed."},
        {"session upper case", replaced(manifest, entry.session, std::string(32, 'A')),
         "The recovery manifest is incomplete or malformed."},
        {"payload too large", replaced(manifest, "\"bytes\": ", "\"bytes\": 67108865, \"x\": "),
         "The recovery manifest is incomplete or malformed."},
    };
    for (const Case& c : cases) {
        // The texts are left as they were, so the problem listed can come only from the manifest.
        write_file(entry.path, forge::build(repacked(c.manifest, texts)));
        const std::vector<RecoveryEntry> listed = store().entries();
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed[0].problem, c.problem) << c.label;
    }

    // A creation time that is not a time is listed as it is.
    write_file(entry.path, forge::build(repacked(replaced(manifest, "2026-03-14T10:07:09Z", "yesterday"), texts)));
    // The creation time is passed on as plain text and is no ground for distrust, so a copy with
    // an odd time can still be offered.
    EXPECT_EQ(store().entries()[0].created_utc, "yesterday");
    EXPECT_TRUE(store().entries()[0].problem.empty());

    // Texts that do not hold what the manifest says, with a manifest that
    // carries their true checksum.
    const auto with_texts = [&](const std::string& other) {
        // Writes the true size and hash of the replacement texts into the manifest. Without that,
        // the load would stop at the checksum and never reach the checks on layout and member
        // names.
        quorvane::digest::Sha256 hash;
        hash.update(other);
        std::string m = replaced(manifest, "\"bytes\": " + std::to_string(texts.size()),
                                 "\"bytes\": " + std::to_string(other.size()));
        // The search text is 11 characters long, so the position lands on the first of the 64 hex
        // digits. The payload comes before the source in the manifest, and the opening quote keeps
        // path_sha256 from matching, so the hash found is the payload's.
        const std::size_t at = m.find("\"sha256\": \"") + 11;
        m.replace(at, 64, quorvane::digest::to_hex(hash.finish()));
        write_file(entry.path, forge::build(repacked(m, other)));
        return quorvane_test::refusal<RecoveryError>([&] { load_recovery(store().entries()[0]); });
    };
    EXPECT_EQ(with_texts("{\"mission\":\"x\"}"), "The recovery data has an unexpected layout.");
    // The byte FF occurs nowhere in valid UTF-8, so this fails as text before it is read as JSON.
    EXPECT_EQ(with_texts("\xFF"), "The recovery data is corrupted: it is not valid text.");
    // The layout is right, but the manifest announces one member and the texts hold none.
    EXPECT_EQ(with_texts("{\"mission\":\"x\",\"members\":{}}"), "The recovery data does not match its manifest.");
    // The mission has its own field, so it may not appear a second time among the members.
    EXPECT_EQ(with_texts("{\"mission\":\"x\",\"members\":{\"mission\":\"y\"}}"),
              "The recovery data names a member that is not editable.");
    EXPECT_EQ(with_texts("{\"mission\":\"x\",\"members\":{\"a\":1}}"),
              "The recovery data names a member that is not editable.");
    // Checks only that the message begins with this sentence; what follows is the reason for which
    // the edits could not be applied to the original.
    EXPECT_EQ(with_texts("{\"mission\":\"mission = {}\",\"members\":{\"nothing\":\"y\"}}").rfind(
                  "The recovered edits do not apply to the original: ", 0),
              0U);
}

TEST_F(RecoveryTest, TheOriginalIsCheckedAgainOnRestore) {
    const RecoveryEntry entry = written();
    // Touched but unchanged in content: still restores.
    fs::last_write_time(original_, fs::last_write_time(original_) + std::chrono::hours(1));
    EXPECT_NO_THROW(load_recovery(entry));

    // Changed content.
    std::vector<std::pair<Text, std::string>> members = {{T(DICTIONARY), original_dictionary()}};
    // One added line break makes a valid mission with another fingerprint. The recovered texts
    // were made from the earlier content, so they must not be laid over this one.
    write_file(original_, quorvane::archive::build_miz_bytes(T(original_mission() + "\n"), members));
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(entry); }),
              "The original mission changed after this recovery was written; nothing was restored.");

    // Not a mission any more.
    write_file(original_, "not a zip");
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(entry); }),
              "The original mission can no longer be opened.");

    // Moved away; a link in its place resolves elsewhere.
    fs::rename(original_, root_ / "moved.miz");
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(entry); }),
              "The original mission is no longer at the recorded location.");
    // The recorded path exists again, but as a link it leads to another place. The file behind it
    // is still the broken one from above, so the answer also shows that the location is checked
    // before the file is opened.
    fs::create_symlink(root_ / "moved.miz", original_);
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(entry); }),
              "The original mission is no longer at the recorded location.");
}

TEST_F(RecoveryTest, EntriesMustNameACopyOfTheirFolder) {
    const RecoveryEntry entry = written();
    const std::string bad = "The entry does not name a recovery file of its folder.";
    // Each entry is a true one with a single field altered: a folder that does not hold the path
    // directly, a path one level too deep and a name without the copy's suffix.
    RecoveryEntry elsewhere = entry;
    elsewhere.folder = root_;
    RecoveryEntry deeper = entry;
    deeper.path = entry.folder / "sub" / entry.path.filename();
    RecoveryEntry other_suffix = entry;
    other_suffix.path = entry.folder / "copy.zip";
    for (const RecoveryEntry& e : {elsewhere, deeper, other_suffix}) {
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(e); }), bad) << e.path;
        // Discarding applies the same check as loading, so an altered entry cannot make it delete
        // a file outside the recovery folder or one of another kind.
        EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { discard_recovery(e); }), bad) << e.path;
    }
}

TEST_F(RecoveryTest, Discard) {
    const RecoveryEntry entry = written();
    EXPECT_TRUE(discard_recovery(entry));
    EXPECT_FALSE(fs::exists(entry.path));
    EXPECT_FALSE(discard_recovery(entry));  // another window deleted it

    // An unusable copy can be discarded too; a folder or a link in its place
    // is not deleted.
    write_file(entry.path, "junk");
    // The entry comes from the listing, which marks the file as unusable. A problem stops the
    // restore but not the discard, or a damaged copy could never be cleared from the list.
    EXPECT_TRUE(discard_recovery(store().entries()[0]));
    fs::create_directory(entry.path);
    // The entry was made while a regular file stood there. Discarding looks at what is there now,
    // so a folder that took its place is left alone.
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { discard_recovery(entry); }),
              "The recovery entry is not a regular file; nothing was deleted.");
    fs::remove(entry.path);
    // The link leads nowhere, so a check that followed it would find nothing and report the copy
    // as already gone. The link itself is examined and refused.
    fs::create_symlink(root_ / "nowhere", entry.path);
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { discard_recovery(entry); }),
              "The recovery entry is not a regular file; nothing was deleted.");
    EXPECT_TRUE(fs::is_symlink(entry.path));
}

#ifndef _WIN32
// A folder the system lists whose copies' paths are past its length limit
// (PATH_MAX): a copy there cannot be looked at, so it is listed as
// unreadable, neither restored nor deleted, and no copy is written there.
TEST_F(RecoveryTest, CopiesPastThePathLengthLimitAreUnreadableAndKept) {
    // An ordinary copy supplies a valid name and valid bytes, so path length is the only thing
    // wrong with the one placed in the deep folder.
    const RecoveryEntry made = written();
    const std::string name = made.path.filename().string();
    const std::string bytes = read_file(made.path);
    fs::create_directory(root_ / "deep");
    // The name takes up 109 characters. A folder path of PATH_MAX less that length still fits, but
    // the separator and the name bring the full path to PATH_MAX + 1. With a limit of 4096 that is
    // 3987 + 1 + 109 = 4097.
    const quorvane_test::DeepFolder deep(root_ / "deep", PATH_MAX - name.size());
    deep.write(name, bytes);
    const RecoveryStore far(deep.path(), root_ / "program", [] { return at(10); });

    const std::vector<RecoveryEntry> listed = far.entries();
    ASSERT_EQ(listed.size(), 1U);
    const std::string unreadable = "The recovery file is damaged or unreadable.";
    EXPECT_EQ(listed[0].problem, unreadable);
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { load_recovery(listed[0]); }), unreadable);
    // The failure to delete is reported as an error and not as false, which would mean that the
    // copy was already gone.
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { discard_recovery(listed[0]); }),
              "The recovery file could not be deleted; nothing else was changed.");
    // The helper reads the file back, as its full path is too long to open directly; the refused
    // load and discard left the bytes as they were.
    EXPECT_EQ(deep.read(name), bytes);

    const Editor editor = edited();
    EXPECT_EQ(quorvane_test::refusal<RecoveryError>([&] { far.write(*captured(editor)); }),
              "The recovery data could not be written; the previous copy was kept.");
    // The refused write added neither a copy nor a temporary file to the deep folder.
    EXPECT_EQ(deep.names(), std::set<std::string>{name});
}
#endif

}  // namespace recovery_test
