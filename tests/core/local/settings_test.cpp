// The settings file (its exact bytes, the size cap, files that are not ours,
// bad values), the per-user data folder, the folder rule, the route
// acknowledgement memory and the recovery schedule.
#include "quorvane/core/local/settings.hpp"

#include <gtest/gtest.h>

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/deep_folder.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
namespace platform = quorvane::platform;
using namespace quorvane::settings;

namespace {

using namespace std::chrono;

// The instant that the golden files show as "saved_utc": "2026-12-14T23:05:09Z". sys_days counts
// in UTC, so the expected text does not depend on the time zone of the machine.
system_clock::time_point fixed_time() {
    return sys_days{year{2026} / 12 / 14} + hours{23} + minutes{5} + seconds{9};
}

// Stands in for the store's clock. Without it the saved_utc line would differ from run to run and
// the written files could not be compared byte for byte.
UtcClock fixed_clock() {
    return [] { return fixed_time(); };
}

// Builds a lookup that owns its map, so it can outlive the call that made it. A name that is
// missing gives nullopt, while a name mapped to "" gives an empty path; the folder tests use the
// difference between an unset and an empty variable. The name is copied to a std::string because
// the map's find takes its key type.
Environment environment_of(std::map<std::string, fs::path> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<fs::path> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

using quorvane_test::ScopedVariable;

// Gives each test its own folder, with a store in "data" below it and helpers that read and write
// raw bytes. Files are built and checked as bytes, not through the store, so a mistake shared by
// load and save cannot cancel itself out.
class SettingsTest : public ::testing::Test {
protected:
    // The temporary folder is resolved first, so a link on the way to it cannot make a path built
    // from dir_ differ from the real path that the folder checks work out. The random part of the
    // name keeps tests that run side by side apart.
    void SetUp() override {
        dir_ = platform::real_path(fs::temp_directory_path()) / ("quorvane-settings-" + platform::random_hex(8));
        fs::create_directory(dir_);
    }
    // remove_all deletes links themselves and does not go through them, so the links some tests
    // make inside dir_ are no problem here.
    void TearDown() override { fs::remove_all(dir_); }

    // Builds a new store on each call, so what a test saves with one call and loads with the next
    // has to have gone through the file. The "data" folder is not made here: it appears with the
    // first successful save or with write().
    SettingsStore store() const { return SettingsStore(dir_ / "data", fixed_clock()); }

    // Makes the parent folders and replaces the whole content. Binary mode keeps the bytes as
    // given, which the size and encoding tests depend on. The stream is a temporary, so it is
    // flushed and closed at the end of the statement, before a load that follows.
    void write(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Reads the raw bytes. A file that cannot be opened reads as an empty string, the same as an
    // empty file, so a comparison with expected text also fails when the file is missing.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names directly in the folder, hidden ones included, so a leftover temporary file such as
    // ".settings-….tmp" shows up. A set makes the comparison independent of the order the system
    // lists them in.
    static std::set<std::string> entries(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
    // A valid file with the given extra entries (JSON text, each ending in a comma).
    static std::string file_with(const std::string& entries) {
        // The entries go before the two identifying keys, which is why each must end in a comma.
        // An empty argument gives the smallest file that counts as a settings file: format and
        // schema alone.
        return "{" + entries + "\"format\": \"quorvane-settings\", \"schema\": 1}";
    }

    // The resolved root of the running test. Whatever a test creates belongs below it, since
    // TearDown removes nothing else.
    fs::path dir_;
};

// Turns the outcome of a save into text, so tables can list the expected refusal next to its
// input. Only SettingsError is caught: another exception passes through and fails the test instead
// of looking like a refusal.
std::string reason_of_save(const SettingsStore& store, const UserSettings& settings) {
    try {
        store.save(settings);
    } catch (const SettingsError& e) {
        return e.reason();
    }
    // The angle brackets keep success apart from the refusal messages, so a comparison with a
    // message also fails when the save went through.
    return "<saved>";
}

// ---------------------------------------------------------------------------
// The written form

TEST_F(SettingsTest, InstallationFolderGivesTheGoldenBytesInTheDataFolderOfXdgDataHome) {
    // Set before the store is built, because the store gets no folder and has to find one from the
    // process environment. The variable stays in force until the end of the test, so the save and
    // the load see the same value.
    const ScopedVariable xdg("XDG_DATA_HOME", (dir_ / "xdg").string());
    const SettingsStore store(std::nullopt, fixed_clock());
    EXPECT_EQ(store.folder(), dir_ / "xdg" / "Quorvane");
    EXPECT_EQ(store.path(), dir_ / "xdg" / "Quorvane" / "settings.json");
    EXPECT_EQ(store.harvest_cache_path(), dir_ / "xdg" / "Quorvane" / "harvest-cache.json");

    UserSettings settings;
    settings.install_path = fs::path("/opt/Eagle Dynamics/DCS World \"OB\"/\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9D\x84\x9E");
    store.save(settings);
    EXPECT_EQ(slurp(store.path()),
              "{\n"
              " \"format\": \"quorvane-settings\",\n"
              " \"harvest_folder\": null,\n"
              " \"install_path\": \"/opt/Eagle Dynamics/DCS World \\\"OB\\\"/\\u65e5\\u672c\\\\\\ud834\\udd1e\",\n"
              " \"online_map\": false,\n"
              " \"saved_utc\": \"2026-12-14T23:05:09Z\",\n"
              " \"schema\": 1\n"
              "}\n");
    // The folder was made for the owner only, and no temporary file is left.
    struct stat st {};
    // Neither "xdg" nor "Quorvane" existed before, so the save had to make both levels. stat must
    // succeed before the mode is looked at, hence the ASSERT.
    ASSERT_EQ(::stat(store.folder().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 0700 is read, write and enter
    // for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(entries(store.folder()), std::set<std::string>{"settings.json"});

    // The load has to undo the escapes, the surrogate pair included, for the whole settings object
    // to compare equal.
    const LoadResult back = store.load();
    EXPECT_EQ(back.problem, "");
    EXPECT_EQ(back.settings, settings);
}

// Sets each optional key the first time and takes two away the second time, so both the full order
// of the keys and the rule for leaving one out are pinned.
TEST_F(SettingsTest, EveryKeyInCodePointOrderAndUpdateKeysOnlyWhenSet) {
    UserSettings settings;
    settings.install_path = fs::path("/games/DCS");
    settings.harvest_folder = fs::path("/missions");
    settings.online_map = true;
    settings.update_check_on_startup = true;
    settings.update_last_check_utc = "2026-01-02T03:04:05Z";
    settings.update_skipped_version = "0.4.0a6";
    store().save(settings);
    EXPECT_EQ(slurp(store().path()),
              "{\n"
              " \"format\": \"quorvane-settings\",\n"
              " \"harvest_folder\": \"/missions\",\n"
              " \"install_path\": \"/games/DCS\",\n"
              " \"online_map\": true,\n"
              " \"saved_utc\": \"2026-12-14T23:05:09Z\",\n"
              " \"schema\": 1,\n"
              " \"update_check_on_startup\": true,\n"
              " \"update_last_check_utc\": \"2026-01-02T03:04:05Z\",\n"
              " \"update_skipped_version\": \"0.4.0a6\"\n"
              "}\n");
    EXPECT_EQ(store().load().settings, settings);

    // A version that is not set and a startup check that is false both leave their key out of the
    // file. For the flag, false and absent therefore mean the same when the file is read again.
    settings.update_skipped_version.reset();
    settings.update_check_on_startup = false;
    store().save(settings);
    const std::string text = slurp(store().path());
    EXPECT_EQ(text.find("update_check_on_startup"), std::string::npos);
    EXPECT_EQ(text.find("update_skipped_version"), std::string::npos);
    // With the version gone, the stamp is the last entry. Searching for the line together with the
    // closing brace shows that no comma is left behind it.
    EXPECT_NE(text.find(" \"update_last_check_utc\": \"2026-01-02T03:04:05Z\"\n}\n"), std::string::npos);
}

// A missing file is a normal first start, not a problem: the message is empty and there is no
// notice to show. The first save then writes both folders as null and leaves out the optional keys
// that are not set.
TEST_F(SettingsTest, AbsentFileGivesDefaultsAndTheFirstSaveWritesTheSixKeys) {
    const LoadResult absent = store().load();
    EXPECT_EQ(absent.problem, "");
    EXPECT_EQ(absent.settings, UserSettings{});
    EXPECT_EQ(load_notice(absent), std::nullopt);
    store().save(UserSettings{});
    EXPECT_EQ(slurp(store().path()),
              "{\n \"format\": \"quorvane-settings\",\n \"harvest_folder\": null,\n \"install_path\": null,\n"
              " \"online_map\": false,\n \"saved_utc\": \"2026-12-14T23:05:09Z\",\n \"schema\": 1\n}\n");
}

// An unknown key may hold any JSON value, here an array, without spoiling the known keys beside
// it. UserSettings has no place for it, so the next save drops it.
TEST_F(SettingsTest, UnknownKeysAreIgnoredAndNotWrittenBack) {
    write(store().path(), file_with("\"zz_future\": [1, 2], \"online_map\": true, "));
    const LoadResult loaded = store().load();
    EXPECT_EQ(loaded.problem, "");
    EXPECT_TRUE(loaded.settings.online_map);
    store().save(loaded.settings);
    EXPECT_EQ(slurp(store().path()).find("zz_future"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The size cap and files that are not ours
// The folder the file choosers start in once a mission was opened or saved:
// written only when set, in its code-point place; read after the update keys,
// with the path rule of the other two paths.
TEST_F(SettingsTest, MissionFolderIsWrittenOnlyWhenSetAndReadWithThePathRule) {
    UserSettings settings;
    settings.install_path = fs::path("/games/DCS");
    // Outside ASCII on purpose, so this key is shown to use the same escaping as the other paths.
    // In the file it stands between install_path and online_map, where the code-point order puts
    // it.
    settings.mission_folder = fs::path("/home/me/\xE3\x83\x9F\xE3\x83\x83\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xB3");
    settings.update_check_on_startup = true;
    store().save(settings);
    EXPECT_EQ(slurp(store().path()),
              "{\n"
              " \"format\": \"quorvane-settings\",\n"
              " \"harvest_folder\": null,\n"
              " \"install_path\": \"/games/DCS\",\n"
              " \"mission_folder\": \"/home/me/\\u30df\\u30c3\\u30b7\\u30e7\\u30f3\",\n"
              " \"online_map\": false,\n"
              " \"saved_utc\": \"2026-12-14T23:05:09Z\",\n"
              " \"schema\": 1,\n"
              " \"update_check_on_startup\": true\n"
              "}\n");
    EXPECT_EQ(store().load().settings, settings);

    struct Case {
        const char* entries;
        std::optional<fs::path> folder;
        std::string problem;
    };
    // null and a missing value mean "not set" and give no message, while a relative path or a
    // number falls back to "not set" with one. In the last case mission_folder comes first in the
    // file but last in the message: the order follows the reader's sequence of keys, not the file.
    const Case cases[] = {
        {"\"mission_folder\": null, ", std::nullopt, ""},
        {"\"mission_folder\": \"/m\", ", fs::path("/m"), ""},
        {"\"mission_folder\": \"m\", ", std::nullopt, "mission_folder must be an absolute path"},
        {"\"mission_folder\": 3, \"update_skipped_version\": \"v1\", ", std::nullopt,
         "update_skipped_version is not a valid value; mission_folder must be a string"},
    };
    // The file left by the save above is simply overwritten for each case, so a folder kept from
    // an earlier case would show in the comparison.
    for (const Case& c : cases) {
        write(store().path(), file_with(c.entries));
        const LoadResult loaded = store().load();
        EXPECT_EQ(loaded.settings.mission_folder, c.folder) << c.entries;
        EXPECT_EQ(loaded.problem, c.problem) << c.entries;
    }

    // Saving applies the same rule as loading but refuses instead of falling back, so a relative
    // path cannot get into the file this way.
    settings.mission_folder = fs::path("relative");
    EXPECT_EQ(reason_of_save(store(), settings), "mission_folder must be an absolute path");
}


// Every path is measured as the file writes it (a character outside ASCII
// escaped in 6 bytes, 12 beyond U+FFFF): what loads can be saved back, and
// the three longest storable paths with every other key still fit the cap.
TEST_F(SettingsTest, WhatLoadsCanBeSavedBack) {
    // Starts with a slash and adds one after each 60 characters. For 850 characters that is 15
    // slashes, and 850 * 6 + 15 + 2 quotes = 5117 bytes written; for 425 characters beyond U+FFFF
    // it is 8 slashes, and 425 * 12 + 8 + 2 = 5110.
    const auto cjk_path = [](std::size_t chars, const std::string& character) {
        std::string path = "/";
        for (std::size_t i = 0; i < chars; ++i) {
            path += character;
            if (i % 60 == 59) path += "/";
        }
        return path;
    };
    // Three folders of 1000 CJK characters each, stored raw: 9 KB that the
    // writer would escape to 18 KB.
    const std::string long_path = cjk_path(1000, "\xE6\x9C\x88");
    // Each path has 1017 characters, under the character bound, and the three raw paths stay under
    // the file cap, so neither of those limits can be what refuses them. Written out, one path
    // takes 6000 + 17 + 2 = 6019 bytes, which the byte bound does not allow.
    write(store().path(), file_with("\"harvest_folder\": \"" + long_path + "\", \"install_path\": \"" + long_path +
                                    "\", \"mission_folder\": \"" + long_path + "\", "));
    // The messages name install_path first although harvest_folder comes first in the file. The
    // three paths fall back to "not set", so the settings equal the defaults.
    const LoadResult loaded = store().load();
    EXPECT_EQ(loaded.problem,
              "install_path is empty, too long or contains control characters; harvest_folder is empty, too long or "
              "contains control characters; mission_folder is empty, too long or contains control characters");
    EXPECT_EQ(loaded.settings, UserSettings{});
    // The file itself was a valid settings file with bad values, so it may be replaced. That
    // differs from a file that is not ours, which blocks the save.
    EXPECT_EQ(reason_of_save(store(), loaded.settings), "<saved>");

    // The bound, with a slash after every 60 characters and the quotes: 850
    // CJK characters take 5117 bytes, 851 take 5123; 425 characters beyond
    // U+FFFF (a pair of escapes each) take 5110, 426 take 5122.
    struct Case {
        std::string path;
        bool storable;
    };
    const std::string astral = "\xF0\x9F\x8C\x99";  // U+1F319
    const std::vector<Case> cases = {
        {cjk_path(850, "\xE6\x9C\x88"), true},
        {cjk_path(851, "\xE6\x9C\x88"), false},
        {cjk_path(425, astral), true},
        {cjk_path(426, astral), false},
    };
    for (const Case& c : cases) {
        std::string written;
        // Measures the path the way the writer does: append_string adds the quotes and the
        // escapes. This ties the constant to the cases, which accept 5117 bytes and refuse 5122,
        // so it lies from 5117 to 5121.
        quorvane::json_text::append_string(written, quorvane::text::from_utf8(c.path));
        SCOPED_TRACE(written.size());
        EXPECT_EQ(written.size() <= MAX_PATH_WRITTEN_BYTES, c.storable);
        UserSettings settings;
        // The three paths together are the worst case for the file size. Three times 5117 bytes is
        // 15351, which leaves 1033 of the 16384 bytes for the other keys, and those are filled
        // with long values below.
        settings.install_path = settings.harvest_folder = settings.mission_folder = fs::path(c.path);
        settings.online_map = settings.update_check_on_startup = true;
        settings.update_last_check_utc = "2026-12-17T03:00:00Z";
        settings.update_skipped_version = "999999.999999.999999rc999999";
        if (c.storable) {
            // Takes away the file of the case before, so the size and the content checked next can
            // only come from this save.
            fs::remove(store().path());
            EXPECT_EQ(reason_of_save(store(), settings), "<saved>");
            EXPECT_LE(slurp(store().path()).size(), MAX_FILE_BYTES);
            EXPECT_EQ(store().load().settings, settings);
        } else {
            // All three paths are too long, but a save stops at the first bad value and names
            // install_path alone. A load goes on and collects a message for each.
            EXPECT_EQ(reason_of_save(store(), settings),
                      "install_path is empty, too long or contains control characters");
        }
    }
    // The longest ASCII path of the character bound is well inside the byte bound.
    EXPECT_EQ(validate_path(fs::path("/" + std::string(MAX_PATH_CHARS - 1, 'a')), "install_path"),
              fs::path("/" + std::string(MAX_PATH_CHARS - 1, 'a')));
}

TEST_F(SettingsTest, FileOfExactlyTheCapIsReadAndOneByteMoreIsIgnoredAndKept) {
    const std::string base = file_with("\"online_map\": true, ");
    // JSON allows white space after the closing brace, so the padding changes the size and nothing
    // else.
    const std::string exact = base + std::string(MAX_FILE_BYTES - base.size(), ' ');
    // Spells the number out, so a change of MAX_FILE_BYTES is noticed here and does not just move
    // the test along with it.
    ASSERT_EQ(exact.size(), 16384u);
    write(store().path(), exact);
    EXPECT_EQ(store().load().problem, "");
    EXPECT_TRUE(store().load().settings.online_map);

    // Still valid JSON with the right format and schema, so the size is the one thing that can be
    // wrong with it.
    const std::string over = exact + " ";
    write(store().path(), over);
    const LoadResult loaded = store().load();
    EXPECT_EQ(loaded.problem, "the settings file is too large; it was ignored and will not be overwritten");
    EXPECT_EQ(loaded.settings, UserSettings{});
    EXPECT_EQ(load_notice(loaded),
              "設定ファイルを無視しました: the settings file is too large; it was ignored and will not be overwritten");

    UserSettings settings;
    settings.install_path = fs::path("/games/DCS");
    // The save has to look at the existing file first: valid new settings must not replace a file
    // that the load has promised to leave alone.
    EXPECT_EQ(reason_of_save(store(), settings),
              "the existing settings file is not one of this version; it was not overwritten");
    EXPECT_EQ(slurp(store().path()), over);
    EXPECT_EQ(entries(store().folder()), std::set<std::string>{"settings.json"});
}

// Two kinds of refusal. What cannot be parsed as UTF-8 JSON within the nesting limit is "corrupt";
// what parses but lacks the right format and the integer 1 as its schema is "not a settings file
// of this version". In both cases the load gives defaults and the save leaves the bytes as they
// were.
TEST_F(SettingsTest, FilesThatAreNotOursAreReportedAndNeverOverwritten) {
    const std::string corrupt = "the settings file is corrupt; it was ignored and will not be overwritten";
    const std::string foreign = "the file is not a settings file of this version; it was ignored and will not be overwritten";
    std::string nested = "{\"format\": \"quorvane-settings\", \"schema\": 1, \"deep\": ";
    // The object counts as a level too: 1 + 64 arrays = 65, one past the limit that the next test
    // reads successfully.
    nested += std::string(64, '[') + std::string(64, ']') + "}";  // 65 levels in all
    const struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + file_with(""), corrupt},
        {"not UTF-8", file_with("\"online_map\": \"\xFF\", "), corrupt},
        {"not JSON", "{\"format\": ", corrupt},
        {"nested too deep", nested, corrupt},
        {"not an object", "[1]", foreign},
        {"other format", "{\"format\": \"other\", \"schema\": 1}", foreign},
        {"no format", "{\"schema\": 1}", foreign},
        {"schema true", "{\"format\": \"quorvane-settings\", \"schema\": true}", foreign},
        {"schema 1.0", "{\"format\": \"quorvane-settings\", \"schema\": 1.0}", foreign},
        {"schema 2", "{\"format\": \"quorvane-settings\", \"schema\": 2}", foreign},
        {"schema text", "{\"format\": \"quorvane-settings\", \"schema\": \"1\"}", foreign},
    };
    // write() replaces the file directly, which the store would refuse to do, so each case starts
    // from its own bytes whatever the one before left there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(store().path(), c.bytes);
        const LoadResult loaded = store().load();
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(loaded.settings, UserSettings{});
        EXPECT_EQ(reason_of_save(store(), UserSettings{}),
                  "the existing settings file is not one of this version; it was not overwritten");
        // Compares the bytes and not just the refusal, so a save that reported an error after
        // touching the file would still be caught.
        EXPECT_EQ(slurp(store().path()), c.bytes);
    }
}

TEST_F(SettingsTest, NestingUpToTheLimitIsRead) {
    std::string nested = "{\"format\": \"quorvane-settings\", \"schema\": 1, \"deep\": ";
    // One array fewer than in the corrupt case: 1 + 63 = 64. The key is unknown, so its value is
    // ignored, yet it still has to be parsed and counts towards the limit.
    nested += std::string(63, '[') + std::string(63, ']') + "}";  // 64 levels in all
    write(store().path(), nested);
    EXPECT_EQ(store().load().problem, "");
}

TEST_F(SettingsTest, LinkOrFolderInPlaceOfTheFileIsNeverFollowedNorReplaced) {
    const std::string not_regular =
        "the settings path is not a regular file; it was ignored and will not be overwritten";
    const std::string refusal = "the existing settings file is not one of this version; it was not overwritten";
    // A link to a valid settings file of ours.
    const fs::path target = dir_ / "elsewhere.json";
    // The target is a perfectly good settings file with a value that is not the default. If the
    // load followed the link, online_map would come back true.
    write(target, file_with("\"online_map\": true, "));
    fs::create_directories(store().folder());
    fs::create_symlink(target, store().path());
    EXPECT_EQ(store().load().problem, not_regular);
    EXPECT_FALSE(store().load().settings.online_map);
    // The save must neither write through the link nor put a regular file in its place, so both
    // the link and the bytes of its target are checked afterwards.
    EXPECT_EQ(reason_of_save(store(), UserSettings{}), refusal);
    EXPECT_TRUE(fs::is_symlink(store().path()));
    EXPECT_EQ(slurp(target), file_with("\"online_map\": true, "));

    // Removes the link and not its target. The path has to be free before a folder can be made
    // there.
    fs::remove(store().path());
    fs::create_directory(store().path());
    EXPECT_EQ(store().load().problem, not_regular);
    EXPECT_EQ(reason_of_save(store(), UserSettings{}), refusal);
    EXPECT_TRUE(fs::is_directory(store().path()));
}

TEST_F(SettingsTest, UnreadableFileIsIgnoredAndKept) {
    write(store().path(), file_with(""));
    // The hook is asked before an operation: a nonzero result is the error it fails with, 0 lets
    // it go ahead. It stays in force for the rest of the test, so the save cannot read the
    // existing file either. That file is valid, so the refusal comes from not being able to tell
    // what it is.
    const platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
        return op == platform::Operation::open_read ? EACCES : 0;
    });
    EXPECT_EQ(store().load().problem, "the settings file cannot be read; it was ignored");
    EXPECT_EQ(reason_of_save(store(), UserSettings{}),
              "the existing settings file is not one of this version; it was not overwritten");
}

// ---------------------------------------------------------------------------
// Values

TEST_F(SettingsTest, BadValuesFallBackOneByOneAndTheirMessagesJoinInKeyOrder) {
    // Each row gives the entries and the joined message. null is a bad value for online_map,
    // although it means "not set" for a path. The last row mixes a good version with three bad
    // values, in a file order that differs from the order of the messages.
    const struct {
        const char* entries;
        std::string problem;
    } cases[] = {
        {"\"online_map\": 1, ", "online_map must be true or false"},
        {"\"online_map\": null, ", "online_map must be true or false"},
        {"\"update_check_on_startup\": 1, ", "update_check_on_startup must be true or false"},
        {"\"install_path\": \"relative/dcs\", ", "install_path must be an absolute path"},
        {"\"install_path\": 5, ", "install_path must be a string"},
        {"\"harvest_folder\": \"\", ", "harvest_folder is empty, too long or contains control characters"},
        {"\"harvest_folder\": \"/a\\u0007b\", ", "harvest_folder is empty, too long or contains control characters"},
        {"\"harvest_folder\": \"/a\\u007fb\", ", "harvest_folder is empty, too long or contains control characters"},
        {"\"update_last_check_utc\": \"2026-01-02 03:04:05Z\", ", "update_last_check_utc is not a valid value"},
        {"\"update_last_check_utc\": 20260102, ", "update_last_check_utc is not a valid value"},
        {"\"update_skipped_version\": \"v1.2.3\", ", "update_skipped_version is not a valid value"},
        {"\"update_skipped_version\": \"1.2.3\", \"online_map\": \"yes\", \"install_path\": \"x\", "
         "\"update_check_on_startup\": \"true\", ",
         "install_path must be an absolute path; online_map must be true or false; "
         "update_check_on_startup must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        // "/kept" is added only where the row has no harvest_folder of its own; otherwise the key
        // would stand in the file twice and the result would hang on how duplicates are read.
        const bool sets_harvest_folder = std::string(c.entries).find("harvest_folder") != std::string::npos;
        write(store().path(),
              file_with(std::string(c.entries) + (sets_harvest_folder ? "" : "\"harvest_folder\": \"/kept\", ")));
        const LoadResult loaded = store().load();
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(load_notice(loaded), "設定ファイルを無視しました: " + c.problem);
        // Checked for each row, whichever key was bad: a wrong value falls back to its default,
        // and no row gives a usable value for these four.
        EXPECT_FALSE(loaded.settings.online_map);
        EXPECT_FALSE(loaded.settings.update_check_on_startup);
        EXPECT_EQ(loaded.settings.install_path, std::nullopt);
        EXPECT_EQ(loaded.settings.update_last_check_utc, std::nullopt);
        if (!sets_harvest_folder) {
            // The one good value next to the bad ones is kept.
            EXPECT_EQ(loaded.settings.harvest_folder, fs::path("/kept"));
        }
    }
    // Two bad paths give both messages; nulls and missing update keys are the defaults.
    write(store().path(), file_with("\"install_path\": \"a\", \"harvest_folder\": \"b\", "
                                    "\"update_last_check_utc\": null, \"online_map\": false, "));
    EXPECT_EQ(store().load().problem, "install_path must be an absolute path; harvest_folder must be an absolute path");
}

// The stamp is checked by shape alone: fixed digit counts, "T" between date and time, "Z" at the
// end and nothing after it. A version needs three numbers of up to six digits, and may end in a, b
// or rc followed by one to six digits, so "1.2.3rc4" passes while "1.2.3rc" and "1.2.3-rc4" do
// not.
TEST(SettingsValues, StampAndVersionPatterns) {
    const struct {
        const char* key;
        const char* value;
        bool valid;
    } cases[] = {
        {"update_last_check_utc", "2026-01-02T03:04:05Z", true},
        {"update_last_check_utc", "2026-13-02T99:04:05Z", true},  // digits only, no calendar
        {"update_last_check_utc", "2026-01-02 03:04:05Z", false},
        {"update_last_check_utc", "2026-01-02T03:04:05", false},
        {"update_last_check_utc", "2026-1-02T03:04:05Z", false},
        {"update_last_check_utc", "2026-01-02T03:04:05Z ", false},
        {"update_skipped_version", "1.2.3", true},
        {"update_skipped_version", "0.4.0a6", true},
        {"update_skipped_version", "1.2.3rc4", true},
        {"update_skipped_version", "123456.0.1b123456", true},
        {"update_skipped_version", "1.2", false},
        {"update_skipped_version", "v1.2.3", false},
        {"update_skipped_version", "1.2.3-rc4", false},
        {"update_skipped_version", "1.2.3rc", false},
        {"update_skipped_version", "1234567.0.1", false},
        {"update_skipped_version", "1.2.3c1", false},
        {"update_skipped_version", "1.2.3a1234567", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        if (c.valid) {
            // A valid value comes back unchanged, so callers can store what the check returns.
            EXPECT_EQ(validate_update_value(c.key, std::string(c.value)), std::string(c.value));
        } else {
            EXPECT_THROW(validate_update_value(c.key, std::string(c.value)), SettingsError);
        }
    }
    // nullopt means the key is not set. It passes through and is not matched against the pattern.
    EXPECT_EQ(validate_update_value("update_skipped_version", std::nullopt), std::nullopt);
}

TEST_F(SettingsTest, SaveRefusesBadValuesAndLeavesThePreviousFile) {
    // Puts a good file in place first. Without it the test could not show that a refused save
    // leaves the earlier content alone.
    store().save(UserSettings{});
    const std::string before = slurp(store().path());
    // Fills in the path and leaves the rest at the defaults, so the path is the only possible
    // reason for a refusal. An empty path is not the same as no path: it is set, and is therefore
    // checked and refused.
    const auto with_install = [](fs::path p) {
        UserSettings s;
        s.install_path = std::move(p);
        return s;
    };
    UserSettings stamp;
    stamp.update_last_check_utc = "yesterday";
    UserSettings version;
    version.update_skipped_version = "1.2";
    const struct {
        UserSettings settings;
        std::string reason;
    } cases[] = {
        {with_install("relative"), "install_path must be an absolute path"},
        {with_install(""), "install_path is empty, too long or contains control characters"},
        {with_install("/a\nb"), "install_path is empty, too long or contains control characters"},
        {with_install("/" + std::string(1024, 'a')), "install_path is empty, too long or contains control characters"},
        // Bytes that are not UTF-8 could not be read back from the file.
        {with_install("/a\xFF"), "install_path must be a string"},
        {stamp, "update_last_check_utc is not a valid value"},
        {version, "update_skipped_version is not a valid value"},
    };
    // Each row is refused while the values are checked, so the bytes on disk stay those of the
    // first save through the whole loop. "/" with 1024 letters is 1025 characters, one over the
    // bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(reason_of_save(store(), c.settings), c.reason);
        EXPECT_EQ(slurp(store().path()), before);
    }
    // 1024 characters is the longest path that is kept.
    EXPECT_EQ(reason_of_save(store(), with_install("/" + std::string(1023, 'a'))), "<saved>");
}

TEST_F(SettingsTest, SettingsBeyondTheCapAreRefused) {
    // Two paths of 1023 characters beyond U+FFFF take 12 bytes each as
    // escapes: each is refused by the path rule, which measures a path as it
    // is written, before the whole could exceed the cap.
    std::string long_path = "/";
    // With the slash this makes 1024 characters, just inside the character bound. Written out it
    // is 1023 * 12 + 1 + 2 quotes = 12279 bytes, so the byte bound is what refuses it.
    for (int i = 0; i < 1023; ++i) long_path += "\xF0\x9D\x84\x9E";
    UserSettings settings;
    settings.install_path = fs::path(long_path);
    settings.harvest_folder = fs::path(long_path);
    EXPECT_EQ(reason_of_save(store(), settings), "install_path is empty, too long or contains control characters");
    // The values are checked before anything is made on disk: a refused save does not even leave
    // an empty data folder.
    EXPECT_FALSE(fs::exists(store().folder()));
}

// ---------------------------------------------------------------------------
// The atomic write

TEST_F(SettingsTest, FailedWritesKeepThePreviousFileAndLeaveNoTemporaryFile) {
    store().save(UserSettings{});
    const std::string before = slurp(store().path());
    // Differs from the saved settings in one flag. The clock is fixed, so with equal settings a
    // wrongly finished write would give the same bytes and go unnoticed.
    UserSettings changed;
    changed.online_map = true;
    // The steps of one save in their order: make the temporary file, write it, sync it, put it in
    // place of the old one. A failure at the first step is blamed on the folder, a later one is
    // reported as a failed write.
    const struct {
        platform::Operation operation;
        std::string reason;
    } cases[] = {
        {platform::Operation::create_temporary, "the settings folder is not writable"},
        {platform::Operation::write, "the settings could not be written; the previous file was kept"},
        {platform::Operation::sync, "the settings could not be written; the previous file was kept"},
        {platform::Operation::replace, "the settings could not be written; the previous file was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<fs::path> touched;
        // Notes the path of the temporary file on each attempt, also in the case where making it
        // is what fails, and then breaks just the operation of this case.
        const platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
            if (op == platform::Operation::create_temporary) touched.push_back(path);
            return op == c.operation ? ENOSPC : 0;
        });
        EXPECT_EQ(reason_of_save(store(), changed), c.reason);
        EXPECT_EQ(slurp(store().path()), before);
        // After a failed write, sync or replace the temporary file already exists, so the save has
        // to remove it before it reports the error.
        EXPECT_EQ(entries(store().folder()), std::set<std::string>{"settings.json"});
        ASSERT_FALSE(touched.empty());
        const std::string name = touched.back().filename().string();
        // The name is looked at through the hook because the file is gone by now. The PATH_MAX
        // test below counts on the same prefix and suffix for its arithmetic.
        EXPECT_TRUE(name.starts_with(".settings-") && name.ends_with(".tmp")) << name;
    }
}

TEST_F(SettingsTest, FolderThatCannotBeMadeIsRefused) {
    {
        // Lives in its own block, so folders can be made again before the second half of the test.
        const platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
            return op == platform::Operation::create_folder ? EACCES : 0;
        });
        EXPECT_EQ(reason_of_save(store(), UserSettings{}), "the settings folder cannot be created");
    }
    // A regular file where a folder is needed. Looking up a path below it fails with "not a
    // directory" and not with "not found", so the store does not take the settings file for absent
    // and refuses before it tries to make a folder.
    write(dir_ / "file", "x");
    const SettingsStore blocked(dir_ / "file" / "data", fixed_clock());
    EXPECT_EQ(reason_of_save(blocked, UserSettings{}),
              "the existing settings file is not one of this version; it was not overwritten");
    // The notice puts the reason between fixed Japanese text, which tells the user that the
    // settings hold for the current run only.
    EXPECT_EQ(save_failure_notice(SettingsError("the settings folder cannot be created")),
              "設定を保存できませんでした: the settings folder cannot be created（今回の起動中だけ有効です）");
}

#ifndef _WIN32
// Folders whose settings file the system will not look at, a name or the
// whole path being past its length limits: the file counts as not ours, a
// save is refused and nothing is made or replaced. A plain folder with the
// same file is the control.
TEST_F(SettingsTest, PathsPastTheSystemLimitsAreNeitherReadNorWritten) {
    const std::string ours = file_with("\"online_map\": true, ");
    const std::string not_regular =
        "the settings path is not a regular file; it was ignored and will not be overwritten";
    const std::string not_ours = "the existing settings file is not one of this version; it was not overwritten";

    write(dir_ / "plain" / "settings.json", ours);
    fs::create_directory(dir_ / "long");
    // Nested folders, made one at a time, whose whole path is past PATH_MAX,
    // with a settings file of ours at the end.
    fs::create_directory(dir_ / "beyond");
    // A path this long cannot be handed to the system in one piece, so the file is written and
    // read back through the helper and not with write() and slurp().
    const quorvane_test::DeepFolder beyond(dir_ / "beyond", PATH_MAX + 100);
    beyond.write("settings.json", ours);
    // A folder where "settings.json" fits and the save's temporary file
    // (".settings-", 32 hex digits, ".tmp") would not.
    fs::create_directory(dir_ / "tight");
    // The temporary name has 10 + 32 + 4 = 46 bytes. A folder path of PATH_MAX - 47 bytes plus a
    // slash and that name comes to PATH_MAX bytes, with no room for the terminating null that
    // PATH_MAX includes. A slash and "settings.json" add only 14 bytes and fit.
    const quorvane_test::DeepFolder tight(dir_ / "tight", PATH_MAX - 1 - (10 + 32 + 4));

    // The returned function holds its own copy of the folder. It is called from the loop, after
    // the temporary path passed in here is gone, so a reference would dangle. names_in does the
    // same.
    const auto file_in = [&](const fs::path& folder) {
        return [folder] { return slurp(folder / "settings.json"); };
    };
    const auto names_in = [&](const fs::path& folder) {
        return [folder] { return entries(folder); };
    };
    // The content and the names are given as functions because they are read twice, before and
    // after the save, and because the deep folders need their own way of reading. "saved" is the
    // expected outcome of the save, "replaced" whether the content may change.
    const struct {
        const char* what;
        fs::path folder;
        std::function<std::string()> file;
        std::function<std::set<std::string>()> names;
        std::string problem;
        bool online_map;
        std::string saved;
        bool replaced;
    } cases[] = {
        {"plain folder", dir_ / "plain", file_in(dir_ / "plain"), names_in(dir_ / "plain"), "", true, "<saved>", true},
        {"a name of NAME_MAX + 1 bytes", dir_ / "long" / std::string(NAME_MAX + 1, 'n'), [] { return std::string(); },
         names_in(dir_ / "long"), not_regular, false, not_ours, false},
        {"a whole path past PATH_MAX", beyond.path(), [&] { return beyond.read("settings.json"); },
         [&] { return beyond.names(); }, not_regular, false, not_ours, false},
        {"the temporary file's path past PATH_MAX", tight.path(), [&] { return tight.read("settings.json"); },
         [&] { return tight.names(); }, "", false, "the settings folder is not writable", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the store is used. For the folder whose name is too long and for the one
        // that holds no settings file, this is an empty string, and it has to stay so.
        const std::string before = c.file();
        const std::set<std::string> names = c.names();
        const SettingsStore store(c.folder, fixed_clock());
        const LoadResult loaded = store.load();
        EXPECT_EQ(loaded.problem, c.problem);
        EXPECT_EQ(loaded.settings.online_map, c.online_map);
        if (!c.problem.empty()) {
            EXPECT_EQ(load_notice(loaded), "設定ファイルを無視しました: " + c.problem);
        }
        // Saves the defaults, which differ from the online_map in the plain file. The control case
        // must therefore change its content, which shows that the other cases are refused for
        // their paths.
        EXPECT_EQ(reason_of_save(store, UserSettings{}), c.saved);
        EXPECT_EQ(c.file() != before, c.replaced);
        // Holds for the successful save too: the file is replaced under the same name and no
        // temporary file stays.
        EXPECT_EQ(c.names(), names);
    }
}
#endif

// ---------------------------------------------------------------------------
// Folders

TEST(SettingsFolders, DataFolderFollowsXdgDataHomeAndFallsBackToTheHomeFolder) {
    // The lookup is passed in, so the variables of the machine that runs the test play no part.
    // The program's own folder name is added to what XDG_DATA_HOME gives.
    EXPECT_EQ(default_data_folder(environment_of({{"XDG_DATA_HOME", "/x/data"}})), fs::path("/x/data/Quorvane"));
    const fs::path fallback = platform::home_folder() / ".local" / "share" / "Quorvane";
    // An empty variable counts as unset. Taken at its word it would give the relative path
    // "Quorvane", which depends on the current folder.
    EXPECT_EQ(default_data_folder(environment_of({{"XDG_DATA_HOME", ""}})), fallback);
    EXPECT_EQ(default_data_folder(environment_of({})), fallback);
    // The lookup knows no variable here, so this changes only what the platform reports as the
    // home folder. It shows that the fallback follows HOME.
    const ScopedVariable home("HOME", "/home/someone");
    EXPECT_EQ(default_data_folder(environment_of({})), fs::path("/home/someone/.local/share/Quorvane"));
}

TEST(SettingsFolders, DataFolderVariableNeedsNoHomeFolder) {
    // A user without HOME and without an entry in the user database has no
    // home folder; XDG_DATA_HOME alone must still give the data folder.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to become a user without a home folder";
    // Counts up from an arbitrary number until the user database has no entry for it, since a
    // machine could have a user with that number.
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    // Giving up root cannot be undone within a process, and HOME is shared by the tests that
    // follow, so both changes are made in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("HOME");
        // The child leaves by _exit on each path. A normal return would let it go on running the
        // remaining tests as a second copy, and exit() would run the parent's exit handlers and
        // flush its buffers again.
        if (::setuid(uid) != 0) ::_exit(3);
        try {
            // If the home folder were worked out before the variable is looked at, this call would
            // throw for such a user and the child would report 2.
            const fs::path folder = default_data_folder(environment_of({{"XDG_DATA_HOME", "/x/data"}}));
            ::_exit(folder == fs::path("/x/data/Quorvane") ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself. A child killed by a signal
    // fails here and not with a misleading code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong folder, 2: raised, 3: could not change user";
}

TEST_F(SettingsTest, FolderCheckRefusesSyncMarkersOneDriveRootsAndTheProjectFolder) {
    // The project folder is handed to the check, so the test can use a folder of its own and need
    // not know where the program is.
    const fs::path project = dir_ / "program";
    const fs::path plain = dir_ / "plain" / "Quorvane";
    fs::create_directories(project);
    fs::create_directories(plain);

    // An empty OneDrive variable names no location and is passed over, yet the step counts as
    // done. The list holds the steps in the order they were passed.
    const FolderCheck ok = check_user_folder(plain, environment_of({{"OneDrive", ""}}), project);
    EXPECT_EQ(ok.problem, "");
    EXPECT_EQ(ok.checks, (std::vector<std::string>{"real path resolved", "no cloud-sync path marker",
                                                   "no OneDrive environment root", "outside the project folder"}));

    // The marker is found whatever the case of the letters and also as part of a longer name: "My
    // DropBox" matches "dropbox". The folder was never made, so the check also works for one that
    // does not exist yet.
    EXPECT_EQ(check_user_folder(dir_ / "My DropBox" / "x", environment_of({}), project).problem,
              "the folder is inside a cloud-synchronised location (marker: dropbox)");
    // The first marker of the list wins.
    EXPECT_EQ(check_user_folder(dir_ / "Google Drive" / "OneDrive", environment_of({}), project).problem,
              "the folder is inside a cloud-synchronised location (marker: onedrive)");
    // A link into a synchronised folder is judged by where it leads.
    fs::create_directories(dir_ / "Dropbox" / "data");
    // Nothing in the name "innocent" gives the location away. The marker shows up only once the
    // link is resolved, which is why that step comes first.
    fs::create_directory_symlink(dir_ / "Dropbox" / "data", dir_ / "innocent");
    const FolderCheck linked = check_user_folder(dir_ / "innocent", environment_of({}), project);
    EXPECT_EQ(linked.problem, "the folder is inside a cloud-synchronised location (marker: dropbox)");
    // The list ends at the last step that was passed. The step that refused the folder is told by
    // the problem text and not listed.
    EXPECT_EQ(linked.checks, std::vector<std::string>{"real path resolved"});

    // The empty OneDrive entry must not end the search: the next variable still has to be looked
    // at, and its location holds the folder. The message names the variable, not the path.
    const FolderCheck business =
        check_user_folder(plain, environment_of({{"OneDrive", ""}, {"OneDriveCommercial", dir_ / "plain"}}), project);
    EXPECT_EQ(business.problem, "the folder is inside the OneDriveCommercial location");
    EXPECT_EQ(business.checks, (std::vector<std::string>{"real path resolved", "no cloud-sync path marker"}));
    // A root that only shares a prefix of a name does not hold the folder.
    EXPECT_EQ(check_user_folder(plain, environment_of({{"OneDrive", dir_ / "pla"}}), project).problem, "");

    EXPECT_EQ(check_user_folder(project / "data", environment_of({}), project).problem,
              "the folder is inside the project folder");
    // The project folder itself counts as inside, not just what lies below it.
    EXPECT_EQ(check_user_folder(project, environment_of({}), project).problem,
              "the folder is inside the project folder");
}

TEST_F(SettingsTest, CacheInsideTheHarvestFolder) {
    fs::create_directories(dir_ / "missions" / "sub");
    fs::create_directory_symlink(dir_ / "missions", dir_ / "alias");
    // Without a cache path there is nothing that could lie inside the folder, so the answer is no
    // and not an error.
    EXPECT_FALSE(_cache_inside_folder(std::nullopt, dir_ / "missions"));
    EXPECT_TRUE(_cache_inside_folder(dir_ / "missions" / "sub" / "harvest-cache.json", dir_ / "missions"));
    // Reached through a link, the cache still ends up in the missions folder, so both paths have
    // to be resolved before they are compared.
    EXPECT_TRUE(_cache_inside_folder(dir_ / "alias" / "harvest-cache.json", dir_ / "missions"));
    // The text starts with the same letters, but "missions-cache.json" is a neighbour of
    // "missions". Paths have to be compared name by name, not as strings.
    EXPECT_FALSE(_cache_inside_folder(dir_ / "missions-cache.json", dir_ / "missions"));
}

// ---------------------------------------------------------------------------
// The route acknowledgement memory

struct FakeRisk {
    // The two lists that route_risk_summary copies into a summary, each entry a kind and its
    // count. Being a template, it also accepts this small type, so the test needs no real route
    // commit.
    RiskEntries scripts;
    RiskEntries references;
};
// Has just the two members the guard works with. The risk is there when the commit asks for an
// acknowledgement and missing otherwise.
struct FakeResult {
    std::string status;
    std::optional<FakeRisk> risk;
};

// The path is the same each time, so two fingerprints differ only in the hash and the size that
// the test picks.
quorvane::archive::SourceFingerprint fingerprint(std::string sha, std::uint64_t size) {
    quorvane::archive::SourceFingerprint out;
    out.path = "/m.miz";
    out.sha256 = std::move(sha);
    out.size = size;
    return out;
}

TEST(RouteAcknowledgementsTest, RemembersOneDocumentFileAndExactSummary) {
    RouteAcknowledgements memory;
    // The memory knows a document by its address. The integers are never read; they only provide
    // two different addresses.
    int document = 0;
    int other_document = 0;
    const RouteRiskSummary summary{{{"trigger-script", 1}}, {{"point-switch-waypoint", 2}}};
    // Without a fingerprint there is nothing to tie the answer to a state of the file, so remember
    // reports false and the lookup after it finds nothing.
    EXPECT_FALSE(memory.remember(&document, std::nullopt, summary));
    EXPECT_FALSE(memory.remembered(&document, std::nullopt, summary));

    EXPECT_TRUE(memory.remember(&document, fingerprint("aa", 10), summary));
    EXPECT_TRUE(memory.remembered(&document, fingerprint("aa", 10), summary));
    // Each of the next lines changes one part of the key: the document, the hash, the size, then
    // no fingerprint at all. One difference is enough for the risk to be asked about again.
    EXPECT_FALSE(memory.remembered(&other_document, fingerprint("aa", 10), summary));
    EXPECT_FALSE(memory.remembered(&document, fingerprint("ab", 10), summary));
    EXPECT_FALSE(memory.remembered(&document, fingerprint("aa", 11), summary));
    EXPECT_FALSE(memory.remembered(&document, std::nullopt, summary));
    // Same kinds, but one script more. The counts are part of the match, so an earlier answer does
    // not cover a risk that has grown.
    const RouteRiskSummary one_more{{{"trigger-script", 2}}, {{"point-switch-waypoint", 2}}};
    EXPECT_FALSE(memory.remembered(&document, fingerprint("aa", 10), one_more));
    // Without a fingerprint the earlier memory stays.
    EXPECT_FALSE(memory.remember(&other_document, std::nullopt, one_more));
    EXPECT_TRUE(memory.remembered(&document, fingerprint("aa", 10), summary));
    memory.forget();
    EXPECT_FALSE(memory.remembered(&document, fingerprint("aa", 10), summary));

    // No risk gives an empty summary. A risk gives one that compares equal to a summary built by
    // hand from the same entries.
    EXPECT_EQ(route_risk_summary(std::optional<FakeRisk>()), RouteRiskSummary{});
    EXPECT_EQ(route_risk_summary(FakeRisk{summary.scripts, summary.references}), summary);
}

TEST(RouteAcknowledgementsTest, GuardAsksOnceAndRetriesARememberedRiskAtOnce) {
    RouteAcknowledgements memory;
    int document = 0;
    // Read through a lambda on each use and not copied into the guard, so the test can take the
    // fingerprint away later on.
    std::optional<quorvane::archive::SourceFingerprint> current = fingerprint("aa", 10);
    FakeRisk risk{{{"trigger-script", 1}}, {}};
    std::vector<bool> calls;
    std::string acknowledged_status = "applied";
    // Plays a commit that asks unless the flag is set. It records the flag of each call, so the
    // test sees how often the guard really called it and with what.
    std::function<FakeResult(const int&, const int&, bool)> commit = [&](const int&, const int&, bool ack) {
        calls.push_back(ack);
        if (!ack) return FakeResult{"needs_acknowledge", risk};
        return FakeResult{acknowledged_status, std::nullopt};
    };
    auto guarded = memory.guard<FakeResult, int, int>(&document, [&] { return current; }, commit);

    // First time: the route table asks; after the acknowledged commit the
    // summary is remembered.
    EXPECT_EQ(guarded(1, 2, false).status, "needs_acknowledge");
    // The acknowledged result carries no risk of its own, so the summary to remember has to come
    // from the answer just before. The two recorded calls show that the guard added no retry of
    // its own while nothing was remembered.
    EXPECT_EQ(guarded(1, 2, true).status, "applied");
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    // Same risk again: retried at once with the flag set, nobody is asked.
    calls.clear();
    // One call from outside makes two commits: the first, without the flag, finds out the current
    // risk, and the second follows because that risk matches the remembered one. The caller sees
    // just the second result.
    EXPECT_EQ(guarded(1, 2, false).status, "applied");
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    // One more script of the same kind is asked again.
    risk.scripts[0].second = 2;
    // The remembered summary still says one script while the risk now says two, so the guard
    // passes the question on.
    EXPECT_EQ(guarded(1, 2, false).status, "needs_acknowledge");
    // A refused acknowledged commit remembers nothing and clears the note.
    acknowledged_status = "rejected";
    // Only an "applied" result may be remembered. The status is set back afterwards, so if the
    // rejected risk had been remembered, the next call would return "applied" and the check would
    // fail.
    EXPECT_EQ(guarded(1, 2, true).status, "rejected");
    acknowledged_status = "applied";
    EXPECT_EQ(guarded(1, 2, false).status, "needs_acknowledge");
    // A document without a fingerprint is asked every time.
    current.reset();
    memory.forget();
    EXPECT_EQ(guarded(1, 2, true).status, "applied");
    // The acknowledged commit before this one was applied, but there was no fingerprint to store
    // it under. The second round shows that the answer stays the same however often it is given.
    EXPECT_EQ(guarded(1, 2, false).status, "needs_acknowledge");
    EXPECT_EQ(guarded(1, 2, true).status, "applied");
    EXPECT_EQ(guarded(1, 2, false).status, "needs_acknowledge");
}

// ---------------------------------------------------------------------------
// The recovery schedule

TEST(WriteScheduleTest, DueAfterTheQuietTimeButNeverLaterThanTheLongestWait) {
    // The defaults are 30 s of quiet and at most 120 s after the first change. Times are passed in
    // as plain seconds, so nothing here waits.
    WriteSchedule schedule;
    EXPECT_FALSE(schedule.pending());
    EXPECT_EQ(schedule.delay(0.0), std::nullopt);
    schedule.changed(1000.0);
    EXPECT_TRUE(schedule.pending());
    // The delay is what is left until the due time: changed at 1000, due at 1030, so 30 s are left
    // at 1000 and 20 s at 1010.
    EXPECT_DOUBLE_EQ(*schedule.delay(1000.0), 30.0);
    EXPECT_DOUBLE_EQ(*schedule.delay(1010.0), 20.0);
    EXPECT_DOUBLE_EQ(*schedule.delay(1031.0), 0.0);  // never negative
    // Clears the pending change together with the time of the first one. The next changes start a
    // new period, here even from an earlier time than before.
    schedule.captured();
    EXPECT_FALSE(schedule.pending());
    EXPECT_EQ(schedule.delay(1040.0), std::nullopt);

    // No gap reaches 30 s, so the quiet time alone would keep moving the write away: the last
    // change gives 110 + 30 = 140. The first change at 0 sets the limit of 0 + 120 = 120, and the
    // earlier of the two counts.
    for (const double t : {0.0, 20.0, 40.0, 60.0, 80.0, 100.0, 110.0}) schedule.changed(t);
    EXPECT_DOUBLE_EQ(*schedule.delay(110.0), 10.0);  // due at 120 s, not at 140 s
    EXPECT_DOUBLE_EQ(*schedule.delay(125.0), 0.0);
}

TEST(WriteScheduleTest, RunsOnItsOwnMonotonicClockAndRefusesBadTimes) {
    double now = 5.0;
    // The clock is used when changed and delay get no time. It reads "now" by reference, so
    // setting the variable moves the time on.
    WriteSchedule schedule(2.0, 3.0, [&] { return now; });
    schedule.changed();
    now = 6.5;
    schedule.changed();
    // Changes at 5.0 and 6.5 give 6.5 + 2 = 8.5 by the quiet time and 5.0 + 3 = 8.0 by the longest
    // wait. The earlier is 8.0, which is 1.5 s after 6.5.
    EXPECT_DOUBLE_EQ(*schedule.delay(), 1.5);  // first + 3 s wins over last + 2 s
    WriteSchedule steady;
    steady.changed();
    // With the real clock a little time passes between the two calls, so the delay is checked as a
    // range: not above 30 s and, unless the machine stalls for a second, above 29 s.
    EXPECT_LE(*steady.delay(), 30.0);
    EXPECT_GT(*steady.delay(), 29.0);

    // Zero, a negative time and a quiet time above the longest wait break the rule directly. NaN
    // makes each comparison false, so it is refused only if the check asks for the rule to hold
    // and not for it to be broken.
    for (const auto& [debounce, max_wait] : {std::pair{0.0, 10.0}, {-1.0, 10.0}, {11.0, 10.0}, {NAN, 10.0}}) {
        try {
            WriteSchedule bad(debounce, max_wait);
            // Reached only when the constructor accepts the values, and prints the pair that
            // should have been refused.
            ADD_FAILURE() << debounce << " " << max_wait;
        } catch (const quorvane::ValueError& e) {
            EXPECT_STREQ(e.what(), "need 0 < debounce <= max_wait");
        }
    }
    // Equal times are allowed: the rule says <= between the two, and the longest wait then simply
    // never comes later than the quiet time.
    EXPECT_NO_THROW(WriteSchedule(10.0, 10.0));
}

}  // namespace
