#include "quorvane/core/update/updater_helper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/update/update_fixtures.hpp"
#include "quorvane/core/update/updater_internal.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvane::updater;
using quorvane::updater::detail::_read_json;
using quorvane::updater::detail::_write_json;
using quorvane_test::TempDir;
namespace fs = std::filesystem;
namespace platform = quorvane::platform;
using std::chrono::milliseconds;

// An environment whose per-user data folder lies in `folder`.
quorvane::settings::Environment data_in(const fs::path& folder) {
    return [folder](std::string_view name) -> std::optional<fs::path> {
        if (name == "XDG_DATA_HOME" || name == "LOCALAPPDATA") return folder;
        return std::nullopt;
    };
}

std::int64_t spawn(const std::vector<std::string>& shell_words, const fs::path& cwd,
                   platform::EnvironmentList environment = platform::environment_list()) {
    return platform::start_detached(platform::DetachedStart{"/bin/sh", shell_words, cwd, std::move(environment)});
}

TEST(UpdaterHelperArguments, Table) {
    const auto parse = [](std::vector<std::string> args) { return parse_helper_arguments(args); };
    const HelperArguments full = parse({"--apply-update", "--target", "/opt/q", "--stage", "/opt/q/.qvn-stage-0a1b2c3d",
                                        "--expect-version", "0.5.0", "--from-version", "0.4.0", "--wait-pid", "4242"});
    EXPECT_EQ(full.target, fs::path("/opt/q"));
    EXPECT_EQ(full.stage, fs::path("/opt/q/.qvn-stage-0a1b2c3d"));
    EXPECT_EQ(full.expect_version, "0.5.0");
    EXPECT_EQ(full.from_version, "0.4.0");
    EXPECT_EQ(full.wait_pid, 4242);
    EXPECT_TRUE(full.problems.empty());

    const std::string required = "target, stage and expected version are required";
    EXPECT_EQ(parse({"--apply-update"}).problems, std::vector<std::string>{required});
    EXPECT_EQ(parse({"--apply-update", "--target"}).problems,
              (std::vector<std::string>{"unexpected argument '--target'", required}));
    EXPECT_EQ(parse({"--target", "/t", "--bogus", "x", "--stage", "/s", "--expect-version", "1.0.0"}).problems,
              (std::vector<std::string>{"unexpected argument '--bogus'", required}));
    const HelperArguments bad_pid =
        parse({"--target", "/t", "--stage", "/s", "--expect-version", "1.0.0", "--wait-pid", "12x"});
    EXPECT_EQ(bad_pid.problems, std::vector<std::string>{"wait pid is not a number"});
    EXPECT_EQ(bad_pid.wait_pid, 0);
    EXPECT_EQ(parse({"--target", "/t", "--stage", "/s", "--expect-version", "1.0"}).problems,
              std::vector<std::string>{required});
    // A repeated flag replaces the earlier value.
    EXPECT_EQ(parse({"--target", "/a", "--target", "/b", "--stage", "/s", "--expect-version", "1.0.0"}).target,
              fs::path("/b"));
}

TEST(UpdaterHelperArguments, ArgumentsThatCannotBePathsEndFailedWithoutRaising) {
    const std::string required = "target, stage and expected version are required";
    EXPECT_EQ(parse_helper_arguments({"--target", "/t\xff", "--stage", "/s", "--expect-version", "1.0.0"}).problems,
              (std::vector<std::string>{"'--target' is not a path", required}));
    EXPECT_EQ(parse_helper_arguments({"--target", "/t", "--stage", std::string("/s\0x", 4), "--expect-version", "1.0.0"})
                  .problems,
              (std::vector<std::string>{"'--stage' is not a path", required}));

    TempDir dir;
    HelperHooks hooks;
    int relaunches = 0;
    hooks.relaunch = [&](const fs::path&) { return ++relaunches, std::int64_t{1}; };
    hooks.environment = data_in(dir.path());
    int code = -1;
    EXPECT_NO_THROW(code = run_helper({"--apply-update", "--target", "C:\\\x83\x51\x81\x5b\x83\x80", "--stage", "/s",
                                       "--expect-version", "1.0.0"},
                                      hooks));
    EXPECT_EQ(code, 1);
    const nlohmann::json r =
        nlohmann::json::parse(quorvane_test::read_file(dir.path() / "Quorvane" / "update" / "last-apply.json"));
    EXPECT_EQ(r["state"], "failed");
    EXPECT_EQ(r["detail"], "'--target' is not a path; " + required);
    EXPECT_EQ(r["message"], "更新の手順の呼び出しが正しくありません。");
    EXPECT_TRUE(r["target"].is_null());
    EXPECT_EQ(relaunches, 0);
}

TEST(UpdaterHelperArguments, TheProgramsArgumentsAreItsArgvHere) {
    std::string program = "quorvane", a = "--target", b = "/opt/\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0", c = "\xff";
    char* argv[] = {program.data(), a.data(), b.data(), c.data(), nullptr};
    EXPECT_EQ(platform::program_arguments(4, argv), (std::vector<std::string>{a, b, c}));
    EXPECT_TRUE(platform::program_arguments(1, argv).empty());
}

TEST(UpdaterHelperProcesses, WaitsForAProcessToEnd) {
    EXPECT_TRUE(wait_for_exit(0, milliseconds(0)));
    EXPECT_FALSE(wait_for_exit(platform::process_id(), milliseconds(1000)));
    EXPECT_FALSE(process_alive(platform::process_id()));
    EXPECT_FALSE(process_alive(0));

    TempDir dir;
    // Long enough to be seen running right after its start on a loaded
    // machine, short enough for the wait below.
    const std::int64_t quick = spawn({"-c", "sleep 1"}, dir.path());
    EXPECT_TRUE(process_alive(quick));
    EXPECT_TRUE(wait_for_exit(quick, milliseconds(5000)));
    EXPECT_FALSE(process_alive(quick));

    const std::int64_t slow = spawn({"-c", "sleep 30"}, dir.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_exit(slow, milliseconds(500)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(450));
    ::kill(static_cast<pid_t>(slow), SIGKILL);
    // Ended but not reaped by anyone else: a zombie counts as ended at once.
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_exit(slow, milliseconds(10000)));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, milliseconds(3000));
}

TEST(UpdaterHelperProcesses, IdsThatNameNoProcessAreNoSuchProcess) {
    // An ended child of ours that nobody has reaped yet: no probe below may
    // take it (waitpid(-1) would).
    TempDir dir;
    const std::int64_t child = spawn({"-c", "exit 0"}, dir.path());
    // Until it has ended, left unreaped (however long a loaded machine takes).
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(ended.si_pid, static_cast<pid_t>(child));
    for (const std::int64_t pid : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{-5}, std::int64_t{1} << 40}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_for_exit(pid, milliseconds(2000))) << pid;
        // Well under the time allowed: such an id is answered at once.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000)) << pid;
        EXPECT_FALSE(process_alive(pid)) << pid;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(child), &status, WNOHANG), static_cast<pid_t>(child));

    // A staging folder whose marker names pid -1 is cleaned like any other
    // (in an install that checks out).
    quorvane_test::write_file(dir.path() / "Quorvane.exe", "program");
    quorvane_test::write_file(dir.path() / "MANIFEST.json",
                              quorvane_test::update::bundle_manifest_text({{"Quorvane.exe", "program"}}));
    fs::create_directories(dir.path() / ".qvn-stage-00000009" / "app");
    _write_json(dir.path() / ".qvn-stage-00000009" / "qvn-stage.json", {{"kind", "stage"}, {"pid", -1}});
    EXPECT_EQ(cleanup(dir.path()).removed, std::vector<std::string>{".qvn-stage-00000009"});
}

TEST(UpdaterHelperProcesses, StartsDetachedWithItsFolderEnvironmentAndNullStreams) {
    TempDir dir;
    const std::int64_t pid = spawn(
        {"-c", "{ pwd; echo \"$QV_PROBE\"; ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; ps -o sid= -p $$; } > out.txt"},
        dir.path(), {{"QV_PROBE", "here"}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(wait_for_exit(pid, milliseconds(10000)));
    const std::string out = quorvane_test::read_file(dir.path() / "out.txt");
    EXPECT_NE(out.find(fs::canonical(dir.path()).string() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nhere\n"), std::string::npos) << out;
    // Only the three standard streams (and what ls opens itself) are open.
    EXPECT_NE(out.find("\n0 1 2 "), std::string::npos) << out;
    // The child leads a session of its own.
    EXPECT_NE(out.find(std::to_string(pid)), std::string::npos) << out;
    EXPECT_THROW(platform::start_detached(platform::DetachedStart{dir.path() / "missing", {}, dir.path(), {}}),
                 platform::OSError);
}

TEST(UpdaterHelperProcesses, StartHelperNeedsTheStagedProgram) {
    TempDir dir;
    const StagedUpdate staged{dir.path() / ".qvn-stage-00000000", dir.path() / ".qvn-stage-00000000" / "app", "0.5.0"};
    fs::create_directories(staged.app_dir);
    try {
        start_helper(staged, dir.path());
        ADD_FAILURE();
    } catch (const UpdateError& e) {
        EXPECT_EQ(std::string(e.detail()), "helper missing: " + (staged.app_dir / "Quorvane.exe").string());
        EXPECT_EQ(e.message(), "更新ファイルの中身が想定と違います。");
    }
    // A stand-in program that records its command line and folder.
    quorvane_test::write_file(staged.app_dir / "Quorvane.exe",
                              "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.args\"\n");
    fs::permissions(staged.app_dir / "Quorvane.exe", fs::perms::owner_all);
    const std::int64_t pid = start_helper(staged, dir.path(), 777);
    ASSERT_TRUE(wait_for_exit(pid, milliseconds(10000)));
    const std::string args = quorvane_test::read_file(staged.app_dir / "Quorvane.exe.args");
    EXPECT_EQ(args, fs::canonical(staged.root).string() + "\n--apply-update\n--target\n" + dir.path().string() +
                        "\n--stage\n" + staged.root.string() + "\n--expect-version\n0.5.0\n--from-version\n" +
                        std::string(quorvane::VERSION) + "\n--wait-pid\n777\n");
}

TEST(UpdaterHelperWorkspace, LogLinesAndRotation) {
    TempDir dir;
    const auto env = data_in(dir.path());
    const fs::path ws = workspace(env);
    EXPECT_EQ(ws, dir.path() / "Quorvane" / "update");
    log("first\r\nline", env);
    std::string text = quorvane_test::read_file(ws / "update.log");
    ASSERT_EQ(text.size(), 20u + 1 + 11 + 1);
    EXPECT_TRUE(parse_utc(text.substr(0, 20)));
    EXPECT_EQ(text.substr(20), " first  line\n");

    log(std::string(3000, 'x'), env);
    text = quorvane_test::read_file(ws / "update.log");
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(second.size(), 2001u);
    EXPECT_EQ(second.back(), '\n');

    // Exactly 256 KiB gets the next line appended; beyond, the log moves on.
    quorvane_test::write_file(ws / "update.log", std::string(MAX_LOG_BYTES - 1, 'a') + "\n");
    log("appended", env);
    EXPECT_GT(fs::file_size(ws / "update.log"), MAX_LOG_BYTES);
    EXPECT_FALSE(fs::exists(ws / "update.log.1"));
    log("rotated", env);
    EXPECT_TRUE(fs::exists(ws / "update.log.1"));
    text = quorvane_test::read_file(ws / "update.log");
    EXPECT_EQ(text.substr(20), " rotated\n");
    // A log that cannot be written is quietly skipped.
    log("x", data_in(dir.path() / "update.log.1" / "no"));
}

TEST(UpdaterHelperWorkspace, ResultIsTakenOnce) {
    TempDir dir;
    const auto env = data_in(dir.path());
    EXPECT_FALSE(take_result(env));
    write_result({{"schema", 1}, {"state", "applied"}}, env);
    const std::optional<nlohmann::json> result = take_result(env);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["state"], "applied");
    EXPECT_FALSE(take_result(env));
    EXPECT_TRUE(fs::exists(workspace(env) / "last-apply.json.seen"));
    // An unusable result is not reported.
    quorvane_test::write_file(workspace(env) / "last-apply.json", "[1]");
    EXPECT_FALSE(take_result(env));
}

}  // namespace

namespace {

void write_bundle(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) quorvane_test::write_file(folder / path, bytes);
    quorvane_test::write_file(folder / "MANIFEST.json", quorvane_test::update::bundle_manifest_text(files));
}

// Every file below `folder` with its bytes, links and folders left out.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = quorvane_test::read_file(e.path());
    }
    return out;
}

struct Install {
    TempDir dir;
    fs::path target = dir.path() / "install";
    fs::path app = dir.path() / "stage" / "app";
    // In `parent`, or in the system's temporary folder.
    explicit Install(const fs::path& parent = fs::temp_directory_path()) : dir("quorvane-test-", parent) {
        write_bundle(target, {{"Quorvane.exe", "old program"}, {"lib/a.dll", "old a"}});
        quorvane_test::write_file(target / "notes.txt", "the user's own");
        quorvane_test::write_file(target / "data" / "mine.txt", "the user's folder");
        write_bundle(app, {{"Quorvane.exe", "new program"}, {"lib/a.dll", "new a"}, {"data/x.bin", "new data"}});
    }
};

}  // namespace

TEST(UpdaterHelperApply, ReplacesTheProgramFilesAndKeepsTheUsers) {
    Install install;
    const auto before_app = tree(install.app);
    const fs::path backup = apply_staged(install.app, install.target, "0.4.0", "0.5.0");
    EXPECT_EQ(backup.parent_path(), install.target);
    const std::string name = backup.filename().string();
    EXPECT_TRUE(name.starts_with(".qvn-old-"));
    EXPECT_EQ(name.size(), 9u + 8u);
    const std::optional<nlohmann::json> marker = _read_json(backup / "qvn-backup.json");
    ASSERT_TRUE(marker);
    EXPECT_EQ((*marker)["kind"], "backup");
    EXPECT_EQ((*marker)["from"], "0.4.0");
    EXPECT_EQ((*marker)["to"], "0.5.0");
    EXPECT_EQ((*marker)["schema"], 1);

    auto now = tree(install.target);
    EXPECT_EQ(now["Quorvane.exe"], "new program");
    EXPECT_EQ(now["lib/a.dll"], "new a");
    EXPECT_EQ(now["data/x.bin"], "new data");
    EXPECT_EQ(now["notes.txt"], "the user's own");  // neither listed nor new: untouched
    EXPECT_EQ(now[name + "/Quorvane.exe"], "old program");
    EXPECT_EQ(now[name + "/lib/a.dll"], "old a");
    EXPECT_EQ(now[name + "/user-files/data/mine.txt"], "the user's folder");
    EXPECT_EQ(tree(install.app), before_app);
}

TEST(UpdaterHelperApply, CopiesGetTheInstallsPermissionsNotTheStagingFolders) {
    Install install;
    // Staged entries are the owner's alone; the install folder is not.
    for (const auto& e : fs::recursive_directory_iterator(install.app)) {
        fs::permissions(e.path(), e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(install.app / "Quorvane.exe", fs::perms::owner_all);
    fs::permissions(install.target, static_cast<fs::perms>(0755));
    apply_staged(install.app, install.target, "0.4.0", "0.5.0");
    const auto mode = [&](const std::string& path) { return fs::status(install.target / path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode("Quorvane.exe"), static_cast<fs::perms>(0755));
    EXPECT_EQ(mode("lib"), static_cast<fs::perms>(0755));
    EXPECT_EQ(mode("lib/a.dll"), static_cast<fs::perms>(0644));
    EXPECT_EQ(mode("MANIFEST.json"), static_cast<fs::perms>(0644));
}

TEST(UpdaterHelperApply, AFailedCopyIsUndone) {
    Install install;
    const auto before = tree(install.target);
    int calls = 0;
    const CopyEntry failing = [&](const fs::path& from, const fs::path& to) {
        if (++calls == 3) {
            quorvane_test::write_file(to / "partial", "half");
            throw platform::OSError(28, to);
        }
        copy_entry(from, to);
    };
    try {
        apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300), failing);
        ADD_FAILURE();
    } catch (const UpdateError& e) {
        EXPECT_TRUE(std::string(e.detail()).starts_with("replacement failed and was undone: OSError: [Errno 28]"))
            << e.detail();
        EXPECT_EQ(e.message(), "更新を適用できませんでした。元の版のままです。他に Quorvane が動いていないか確認してください。");
        EXPECT_EQ(e.restored(), true);
        ASSERT_TRUE(e.backup());
        EXPECT_FALSE(fs::exists(*e.backup()));
    }
    EXPECT_EQ(tree(install.target), before);
}

TEST(UpdaterHelperApply, ABackupFolderWhoseMarkerCannotBeWrittenIsRemoved) {
    Install install;
    const auto before = tree(install.target);
    const platform::ScopedFaultHook hook([](platform::Operation op, const fs::path& path) {
        const bool in_backup = path.string().find("/.qvn-old-") != std::string::npos;
        return in_backup && (op == platform::Operation::create_temporary || op == platform::Operation::write) ? 28 : 0;
    });
    EXPECT_THROW(apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300)), platform::OSError);
    // Nothing moved, and no unmarked folder is left that no clean-up would touch.
    EXPECT_EQ(tree(install.target), before);
    for (const auto& e : fs::directory_iterator(install.target)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".qvn-old-")) << e.path();
    }
}

TEST(UpdaterHelperApply, AnUndoThatFailsSaysWhereTheOldFilesAre) {
    Install install;
    // The new program cannot be put in place, and something takes the old
    // library folder's place just before it goes back.
    const fs::path exe = install.target / "Quorvane.exe";
    const platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
        if (op == platform::Operation::replace && path.filename() == "Quorvane.exe") return 13;
        if (op == platform::Operation::rename_new && path.filename() == "lib" &&
            path.parent_path().filename().string().starts_with(".qvn-old-")) {
            quorvane_test::write_file(install.target / "lib", "in the way");
        }
        return 0;
    });
    try {
        apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300));
        ADD_FAILURE();
    } catch (const UpdateError& e) {
        EXPECT_TRUE(std::string(e.detail()).starts_with("replacement failed and could not be fully undone: [Errno 13]"))
            << e.detail();
        EXPECT_NE(std::string(e.detail()).find("restore lib: [Errno 17]"), std::string::npos) << e.detail();
        EXPECT_EQ(e.restored(), false);
        ASSERT_TRUE(e.backup());
        EXPECT_EQ(e.message(), "更新に失敗し、元に戻せない部分がありました。元の版のファイルは " + e.backup()->string() +
                                   " にあります。");
        EXPECT_EQ(quorvane_test::read_file(*e.backup() / "lib" / "a.dll"), "old a");
    }
    // The old program file never left its place.
    EXPECT_EQ(quorvane_test::read_file(exe), "old program");
}

TEST(UpdaterHelperApply, AKeptCopyOfTheProgramThatEndsHalfwayNeverTakesItsPlace) {
    Install install;
    const fs::path exe = install.target / "Quorvane.exe";
    // A volume without hard links, where the copy of the old program file
    // fails halfway (the file size limit stands in for a full disk). The
    // helper runs in a process of its own, which the limit concerns alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const platform::ScopedFaultHook no_links(
            [](platform::Operation op, const fs::path&) { return op == platform::Operation::link ? EPERM : 0; });
        const quorvane::updater::detail::ScopedStepHook limit([](std::string_view step) {
            if (step != "keep Quorvane.exe") return;
            const rlimit small{4, 4};
            ::setrlimit(RLIMIT_FSIZE, &small);
        });
        try {
            apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300));
        } catch (const UpdateError& e) {
            ::_exit(e.restored() ? 3 : 4);
        } catch (...) {
            ::_exit(5);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The old program file is in place whole, and the undo left no part of
    // the copy behind.
    EXPECT_EQ(quorvane_test::read_file(exe), "old program");
    for (const auto& e : fs::directory_iterator(install.target)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".qvn-old-")) << e.path();
    }
}

TEST(UpdaterHelperApply, AnIncompleteBundleMovesNothing) {
    Install install;
    fs::remove(install.app / "MANIFEST.json");
    const auto before = tree(install.target);
    try {
        apply_staged(install.app, install.target, "0.4.0", "0.5.0");
        ADD_FAILURE();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.detail(), "staged bundle is incomplete");
        EXPECT_FALSE(e.restored());
    }
    EXPECT_EQ(tree(install.target), before);
    fs::remove(install.target / "MANIFEST.json");
    EXPECT_THROW(apply_staged(install.app, install.target, "0.4.0", "0.5.0"), UpdateError);
}

namespace {

// An install folder with a marked staging folder in it, ready for the helper.
struct Staged : Install {
    fs::path stage = target / ".qvn-stage-0a0b0c0d";
    int relaunches = 0;
    HelperHooks hooks;
    explicit Staged(const fs::path& parent = fs::temp_directory_path()) : Install(parent) {
        fs::create_directories(stage);
        fs::rename(app, stage / "app");
        app = stage / "app";
        _write_json(stage / "qvn-stage.json", {{"schema", 1}, {"kind", "stage"}, {"version", "0.5.0"},
                                               {"created_utc", "2026-12-15T00:00:00Z"}, {"pid", 0}});
        hooks.version = "0.5.0";
        hooks.own_folder = app;
        hooks.wait = [](std::int64_t, std::chrono::milliseconds) { return true; };
        hooks.relaunch = [this](const fs::path&) { return ++relaunches, std::int64_t{4242}; };
        hooks.environment = data_in(dir.path() / "data");
    }
    std::vector<std::string> arguments(const std::string& version = "0.5.0") const {
        return {"--apply-update", "--target", target.string(), "--stage", stage.string(), "--expect-version", version,
                "--from-version", "0.4.0", "--wait-pid", "99999"};
    }
    nlohmann::json result() const {
        return nlohmann::json::parse(quorvane_test::read_file(dir.path() / "data" / "Quorvane" / "update" / "last-apply.json"));
    }
};

}  // namespace

TEST(UpdaterHelperRun, AppliesRecordsAndStartsTheNewVersion) {
    Staged s;
    EXPECT_EQ(run_helper(s.arguments(), s.hooks), 0);
    const nlohmann::json r = s.result();
    EXPECT_EQ(r["state"], "applied");
    EXPECT_EQ(r["detail"], "0.4.0 -> 0.5.0");
    EXPECT_EQ(r["message"], "");
    EXPECT_EQ(r["relaunched_pid"], 4242);
    EXPECT_EQ(r["helper_internal_in_stage"], true);
    EXPECT_TRUE(r["helper_internal"].is_null());
    EXPECT_EQ(r["from"], "0.4.0");
    EXPECT_EQ(r["to"], "0.5.0");
    EXPECT_TRUE(fs::exists(r["backup"].get<std::string>()));
    EXPECT_EQ(s.relaunches, 1);
    EXPECT_EQ(quorvane_test::read_file(s.target / "Quorvane.exe"), "new program");
    const std::string log = quorvane_test::read_file(s.dir.path() / "data" / "Quorvane" / "update" / "update.log");
    EXPECT_NE(log.find(" helper applied: 0.4.0 -> 0.5.0\n"), std::string::npos);

    // The next start's clean-up: the staging folder goes; the backup keeps the
    // user's folder that was in the way, and is reported as kept.
    const CleanupReport report = cleanup(s.target);
    EXPECT_EQ(report.removed, std::vector<std::string>{".qvn-stage-0a0b0c0d"});
    ASSERT_EQ(report.kept.size(), 1u);
    EXPECT_EQ(report.kept[0].second, "1 files not listed in MANIFEST.json");
    const fs::path backup = r["backup"].get<std::string>();
    std::vector<std::string> left;
    for (const auto& [path, bytes] : tree(backup)) left.push_back(path);
    EXPECT_EQ(left, (std::vector<std::string>{"MANIFEST.json", "qvn-backup.json", "user-files/data/mine.txt"}));
    EXPECT_EQ(quorvane_test::read_file(s.target / "notes.txt"), "the user's own");
}

TEST(UpdaterHelperRun, TheResultIsWrittenBeforeTheProgramStartsAgain) {
    for (const bool relaunch_fails : {false, true}) {
        Staged s;
        std::optional<nlohmann::json> seen_at_start;
        s.hooks.relaunch = [&](const fs::path&) -> std::int64_t {
            seen_at_start = s.result();
            if (relaunch_fails) throw platform::OSError(ENOENT, s.target / "Quorvane.exe");
            return 4242;
        };
        EXPECT_EQ(run_helper(s.arguments(), s.hooks), 0);
        ASSERT_TRUE(seen_at_start);
        EXPECT_EQ((*seen_at_start)["state"], "applied");
        EXPECT_FALSE(seen_at_start->contains("relaunched_pid"));
        EXPECT_FALSE(seen_at_start->contains("relaunch_error"));
        const nlohmann::json after = s.result();
        EXPECT_EQ(after.contains("relaunched_pid"), !relaunch_fails);
        EXPECT_EQ(after.contains("relaunch_error"), relaunch_fails);
        if (!relaunch_fails) {
            EXPECT_EQ(after["relaunched_pid"], 4242);
        }
    }
}

TEST(UpdaterHelperRun, RefusalsTable) {
    struct Case {
        std::string label;
        std::function<void(Staged&, std::vector<std::string>&)> edit;
        std::string detail;
        std::string message;
        int relaunches;
    };
    const std::string not_ready = "更新の準備が正しくないため、適用しませんでした。元の版のままです。";
    const std::vector<Case> cases = {
        {"no arguments", [](Staged&, auto& a) { a = {"--apply-update"}; },
         "target, stage and expected version are required", "更新の手順の呼び出しが正しくありません。", 0},
        {"target last", [](Staged&, auto& a) { a = {"--apply-update", "--target"}; },
         "unexpected argument '--target'; target, stage and expected version are required",
         "更新の手順の呼び出しが正しくありません。", 0},
        {"old process stays", [](Staged& s, auto&) { s.hooks.wait = [](std::int64_t, auto) { return false; }; },
         "process 99999 did not end", "元の Quorvane が終了しなかったため、更新を適用しませんでした。", 0},
        {"wrong version", [](Staged& s, auto&) { s.hooks.version = "0.4.9"; }, "helper is 0.4.9, expected 0.5.0",
         "更新ファイルの版が想定と違うため、適用しませんでした。元の版のままです。", 1},
        {"elsewhere", [](Staged& s, auto&) { s.hooks.own_folder = s.target; },
         "helper does not run from the staging folder (", not_ready, 1},
        {"unmarked stage", [](Staged& s, auto&) { fs::remove(s.stage / "qvn-stage.json"); },
         "staging folder refused: the staging folder has no marker", not_ready, 1},
        {"stage deeper", [](Staged& s, auto& a) {
             fs::create_directories(s.target / "deeper");
             const fs::path moved = s.target / "deeper" / s.stage.filename();
             fs::rename(s.stage, moved);
             s.stage = moved;
             s.app = moved / "app";
             s.hooks.own_folder = s.app;
             a = s.arguments();
         }, "staging folder refused: the staging folder does not lie directly in the install folder", not_ready, 1},
        {"stage not named so", [](Staged& s, auto& a) {
             const fs::path moved = s.target / "stage-0a0b0c0d";
             fs::rename(s.stage, moved);
             s.stage = moved;
             s.app = moved / "app";
             s.hooks.own_folder = s.app;
             a = s.arguments();
         }, "staging folder refused: the staging folder does not lie directly in the install folder", not_ready, 1},
        {"altered bundle", [](Staged& s, auto&) { quorvane_test::write_file(s.app / "lib" / "a.dll", "new b"); },
         "staging folder refused: staged file differs from MANIFEST.json: lib/a.dll", not_ready, 1},
        {"undone", [](Staged& s, auto&) {
             s.hooks.apply = [](auto&&...) -> fs::path { throw UpdateError("replacement failed and was undone: x", "m", true, "/b"); };
         }, "replacement failed and was undone: x", "m", 1},
        {"not undone", [](Staged& s, auto&) {
             s.hooks.apply = [](auto&&...) -> fs::path { throw UpdateError("could not be fully undone", "m2", false, "/b"); };
         }, "could not be fully undone", "m2", 0},
        {"unexpected", [](Staged& s, auto&) {
             s.hooks.apply = [](auto&&...) -> fs::path { throw std::runtime_error("boom"); };
         }, "Error: boom", "更新を適用できませんでした。元の版のままです。", 1},
    };
    for (const Case& c : cases) {
        Staged s;
        std::vector<std::string> args = s.arguments();
        c.edit(s, args);
        const auto before = tree(s.target / "lib");
        EXPECT_EQ(run_helper(args, s.hooks), 1) << c.label;
        const nlohmann::json r = s.result();
        EXPECT_NE(r["state"], "applied") << c.label;
        EXPECT_TRUE(r["detail"].get<std::string>().starts_with(c.detail)) << c.label << ": " << r["detail"];
        EXPECT_EQ(r["message"], c.message) << c.label;
        EXPECT_EQ(s.relaunches, c.relaunches) << c.label;
        EXPECT_EQ(r.contains("relaunched_pid"), c.relaunches > 0) << c.label;
        if (c.label == "undone") {
            EXPECT_EQ(r["state"], "rolled_back");
            EXPECT_EQ(r["backup"], "/b");
        }
        EXPECT_EQ(tree(s.target / "lib"), before) << c.label;
    }
}

TEST(UpdaterHelperRun, ACopyThatFailsEndsRolledBackWithTheOldFilesBack) {
    Staged s;
    const auto before = tree(s.target);
    int calls = 0;
    s.hooks.apply = [&](const fs::path& app, const fs::path& target, std::string_view from, std::string_view to) {
        return apply_staged(app, target, from, to, milliseconds(300), [&](const fs::path& f, const fs::path& t) {
            if (++calls == 2) {
                quorvane_test::write_file(t / "partial", "half");
                throw platform::OSError(28, t);
            }
            copy_entry(f, t);
        });
    };
    EXPECT_EQ(run_helper(s.arguments(), s.hooks), 1);
    const nlohmann::json r = s.result();
    EXPECT_EQ(r["state"], "rolled_back");
    EXPECT_TRUE(r["detail"].get<std::string>().starts_with("replacement failed and was undone: OSError: [Errno 28]"))
        << r["detail"];
    EXPECT_EQ(r["message"], "更新を適用できませんでした。元の版のままです。他に Quorvane が動いていないか確認してください。");
    ASSERT_TRUE(r["backup"].is_string());
    EXPECT_FALSE(fs::exists(r["backup"].get<std::string>()));
    EXPECT_EQ(s.relaunches, 1);
    EXPECT_EQ(tree(s.target), before);
    for (const auto& e : fs::directory_iterator(s.target)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".qvn-old-")) << e.path();
    }
}

TEST(UpdaterHelperRun, AStagedFileChangedWhileItIsCopiedEndsRolledBack) {
    // Something changes the staged bundle after the helper checked it: the
    // installed files are checked against the list as it was before the
    // copy, and the replacement is undone.
    struct Case {
        std::string label;
        std::string changed_at;  // the entry whose copy changes the staged bundle first
        std::function<void(const fs::path& app)> change;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"a file", "lib", [](const fs::path& app) { quorvane_test::write_file(app / "lib" / "a.dll", "new b"); },
         "installed file differs from MANIFEST.json: lib/a.dll"},
        {"the program and its list",
         "MANIFEST.json",
         [](const fs::path& app) {
             write_bundle(app, {{"Quorvane.exe", "other program"}, {"lib/a.dll", "new a"}, {"data/x.bin", "new data"}});
         },
         "installed MANIFEST.json differs from the staged one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Staged s;
        const auto before = tree(s.target);
        s.hooks.apply = [&](const fs::path& app, const fs::path& target, std::string_view from, std::string_view to) {
            return apply_staged(app, target, from, to, milliseconds(300), [&](const fs::path& f, const fs::path& t) {
                if (f.filename() == c.changed_at) c.change(app);
                copy_entry(f, t);
            });
        };
        EXPECT_EQ(run_helper(s.arguments(), s.hooks), 1);
        const nlohmann::json r = s.result();
        EXPECT_EQ(r["state"], "rolled_back");
        EXPECT_EQ(r["detail"], "replacement failed and was undone: UpdateError: " + c.detail);
        EXPECT_EQ(r["message"], "更新を適用できませんでした。元の版のままです。他に Quorvane が動いていないか確認してください。");
        EXPECT_EQ(s.relaunches, 1);
        ASSERT_TRUE(r["backup"].is_string());
        EXPECT_FALSE(fs::exists(r["backup"].get<std::string>()));
        // The old program files are back; only the staged bundle changed.
        auto now = tree(s.target);
        auto was = before;
        for (auto* files : {&now, &was}) {
            std::erase_if(*files, [](const auto& entry) { return entry.first.starts_with(".qvn-stage-"); });
        }
        EXPECT_EQ(now, was);
    }
}

TEST(UpdaterHelperRun, AHelperEndedWhileItReplacesTheFilesLeavesAnUnfinishedResult) {
    Staged s;
    // The helper's process ends abruptly in the middle of the copy.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        s.hooks.apply = [](const fs::path& app, const fs::path& target, std::string_view from, std::string_view to) {
            return apply_staged(app, target, from, to, milliseconds(300), [](const fs::path& f, const fs::path& t) {
                if (f.filename() == "data") ::raise(SIGKILL);
                copy_entry(f, t);
            });
        };
        run_helper(s.arguments(), s.hooks);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const nlohmann::json r = s.result();
    EXPECT_EQ(r["state"], "unfinished");
    EXPECT_EQ(r["detail"], "the helper ended while it replaced the program files");
    EXPECT_EQ(r["message"], "");
    EXPECT_EQ(r["helper_pid"], child);
    EXPECT_EQ(r["from"], "0.4.0");
    EXPECT_EQ(r["to"], "0.5.0");
    // The next start takes it once.
    const std::optional<nlohmann::json> taken = take_result(s.hooks.environment);
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["state"], "unfinished");
    EXPECT_FALSE(take_result(s.hooks.environment));
    // A helper that finishes replaces it with its outcome.
    Staged finished;
    EXPECT_EQ(run_helper(finished.arguments(), finished.hooks), 0);
    EXPECT_EQ(finished.result()["state"], "applied");
}

TEST(UpdaterHelperRun, TheHelperWaitingForItselfEnds) {
    Staged s;
    std::vector<std::string> args = s.arguments();
    args.back() = std::to_string(platform::process_id());
    s.hooks.wait = HelperHooks{}.wait;
    EXPECT_EQ(run_helper(args, s.hooks), 1);
    EXPECT_EQ(s.result()["detail"], "process " + std::to_string(platform::process_id()) + " did not end");
    EXPECT_EQ(s.relaunches, 0);
}

TEST(UpdaterHelperRun, AResultThatCannotBeWrittenIsLogged) {
    Staged s;
    fs::create_directories(s.dir.path() / "data" / "Quorvane" / "update" / "last-apply.json" / "x");
    EXPECT_EQ(run_helper(s.arguments(), s.hooks), 0);
    const std::string log = quorvane_test::read_file(s.dir.path() / "data" / "Quorvane" / "update" / "update.log");
    EXPECT_NE(log.find(" helper could not write its result: "), std::string::npos) << log;
}

TEST(UpdaterHelperCleanup, LeavesWhatIsNotItsOwn) {
    TempDir dir;
    const fs::path t = dir.path();
    const std::int64_t alive = spawn({"-c", "sleep 30"}, t);
    const auto stage = [&](const std::string& name, const nlohmann::json& marker) {
        fs::create_directories(t / name / "app");
        if (!marker.is_null()) _write_json(t / name / "qvn-stage.json", marker);
    };
    stage(".qvn-stage-00000001", {{"kind", "stage"}, {"pid", alive}});
    stage(".qvn-stage-00000002", {{"kind", "backup"}, {"pid", 0}});
    stage(".qvn-stage-00000003", nullptr);
    stage(".qvn-stage-00000004", {{"kind", "stage"}, {"pid", 0}});
    write_bundle(t, {{"Quorvane.exe", "new"}});  // the install itself is whole
    fs::create_directories(t / ".qvn-old-00000001");
    quorvane_test::write_file(t / ".qvn-old-00000001" / "Quorvane.exe", "unmarked");
    fs::create_directories(t / ".qvn-old-00000002" / "lib");
    write_bundle(t / ".qvn-old-00000002", {{"Quorvane.exe", "old"}, {"lib/a.dll", "old a"}});
    _write_json(t / ".qvn-old-00000002" / "qvn-backup.json", {{"kind", "backup"}});
    fs::create_directory_symlink(t / ".qvn-old-00000002", t / ".qvn-old-00000003");

    const CleanupReport report = cleanup(t);
    EXPECT_EQ(report.removed, (std::vector<std::string>{".qvn-old-00000002", ".qvn-stage-00000004"}));
    EXPECT_TRUE(report.kept.empty());
    EXPECT_TRUE(fs::exists(t / ".qvn-stage-00000001"));
    EXPECT_TRUE(fs::exists(t / ".qvn-stage-00000002"));
    EXPECT_TRUE(fs::exists(t / ".qvn-stage-00000003"));
    EXPECT_EQ(quorvane_test::read_file(t / ".qvn-old-00000001" / "Quorvane.exe"), "unmarked");
    ::kill(static_cast<pid_t>(alive), SIGKILL);
    wait_for_exit(alive, milliseconds(5000));
    EXPECT_EQ(cleanup(t).removed, std::vector<std::string>{".qvn-stage-00000001"});
}

TEST(UpdaterHelperCleanup, AnInstallThatDoesNotCheckOutKeepsABackupWhole) {
    // A backup of a replacement that is not the helper's unfinished one (no
    // incoming folder in it) beside an install that lacks its libraries:
    // the backup holds the only whole program, and nothing of it goes.
    Install install;
    const std::string backup = ".qvn-old-0a0b0c0d";
    fs::create_directories(install.target / backup);
    _write_json(install.target / backup / "qvn-backup.json", {{"schema", 1}, {"kind", "backup"}});
    for (const char* name : {"MANIFEST.json", "Quorvane.exe", "lib"}) {
        fs::rename(install.target / name, install.target / backup / name);
    }
    fs::create_directories(install.target / backup / "user-files");
    fs::rename(install.target / "data", install.target / backup / "user-files" / "data");
    copy_entry(install.app / "MANIFEST.json", install.target / "MANIFEST.json");
    copy_entry(install.app / "Quorvane.exe", install.target / "Quorvane.exe");
    auto now = tree(install.target);
    // The next start keeps the backup with every old program file, and says
    // why; so does every start until the install checks out again.
    for (int start = 0; start < 2; ++start) {
        const CleanupReport report = cleanup(install.target);
        EXPECT_TRUE(report.removed.empty());
        ASSERT_EQ(report.kept.size(), 1u);
        EXPECT_EQ(report.kept[0].first, backup);
        EXPECT_TRUE(report.kept[0].second.starts_with(
            "kept whole: the install folder does not match its MANIFEST.json (the install folder's "))
            << report.kept[0].second;
        now = tree(install.target);
        EXPECT_EQ(now[backup + "/Quorvane.exe"], "old program");
        EXPECT_EQ(now[backup + "/lib/a.dll"], "old a");
        EXPECT_EQ(now[backup + "/MANIFEST.json"].empty(), false);
    }
    // No MANIFEST.json in the install at all: kept too.
    fs::rename(install.target / "MANIFEST.json", install.dir.path() / "moved.json");
    EXPECT_EQ(cleanup(install.target).kept.size(), 1u);
    fs::rename(install.dir.path() / "moved.json", install.target / "MANIFEST.json");

    // Once the install is whole the backup's program files go as usual.
    fs::remove_all(install.target / "data");
    copy_entry(install.app / "data", install.target / "data");
    fs::remove_all(install.target / "lib");
    copy_entry(install.app / "lib", install.target / "lib");
    const CleanupReport later = cleanup(install.target);
    ASSERT_EQ(later.kept.size(), 1u);
    EXPECT_EQ(later.kept[0].second, "1 files not listed in MANIFEST.json");  // the user's folder in the way
    EXPECT_FALSE(fs::exists(install.target / backup / "Quorvane.exe"));
}

namespace {

// Runs `work` in a child process that a fault hook ends abruptly (SIGKILL)
// at the first operation `at` accepts; answers whether it was so ended.
bool ends_abruptly(const std::function<bool(platform::Operation, const fs::path&)>& at,
                   const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
            if (at(op, path)) ::raise(SIGKILL);
            return 0;
        });
        try {
            work();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// The names of the folders in `folder` that begin ".qvn-old-".
std::vector<std::string> backup_folders(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with(".qvn-old-")) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Moment = std::function<bool(platform::Operation, const fs::path&)>;

// What a helper that moved the install's list into its backup first and
// ended right after leaves: the install lacks its list, a marked backup
// holds nothing else. Answers the backup folders the install then holds.
std::vector<std::string> list_moved_into_a_backup(const Install& install) {
    const fs::path backup = platform::create_new_folder(install.target, ".qvn-old-", 4);
    _write_json(backup / "qvn-backup.json", {{"schema", 1}, {"kind", "backup"}, {"from", "0.4.0"}, {"to", "0.5.0"}});
    fs::rename(install.target / "MANIFEST.json", backup / "MANIFEST.json");
    return backup_folders(install.target);
}

// Applies 0.5.0 over the install in a child process that is ended abruptly
// at the first operation `at` accepts; answers the backup folders the
// install then holds (none when the child was not so ended).
std::vector<std::string> backups_after_ending(const Install& install, const Moment& at) {
    if (!ends_abruptly(at, [&] { apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300)); }))
        return {};
    return backup_folders(install.target);
}

}  // namespace

TEST(UpdaterHelperCleanup, AHelperEndedRightAfterMovingTheListPutsTheListBack) {
    // A helper that moved MANIFEST.json into the backup first ended before
    // the program followed it: the install lacks its list, the backup holds
    // nothing else.
    Install install;
    const auto before = tree(install.target);
    const std::vector<std::string> backups = list_moved_into_a_backup(install);
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_FALSE(fs::exists(install.target / "MANIFEST.json"));
    ASSERT_TRUE(fs::exists(install.target / backups[0] / "MANIFEST.json"));

    // The next start puts the list back, then the backup goes: the install
    // is as it was and can be updated in place again.
    const CleanupReport report = cleanup(install.target);
    EXPECT_EQ(report.removed, backups);
    EXPECT_TRUE(report.kept.empty());
    EXPECT_EQ(tree(install.target), before);
    EXPECT_EQ(apply_support(install.target, true), "");

    // With another list in the install's place the backup keeps its own.
    const std::vector<std::string> again = list_moved_into_a_backup(install);
    ASSERT_EQ(again.size(), 1u);
    const std::string backup = again[0];
    quorvane_test::write_file(install.target / "MANIFEST.json",
                              quorvane_test::update::bundle_manifest_text({{"Quorvane.exe", "someone else's"}}));
    const CleanupReport kept = cleanup(install.target);
    EXPECT_TRUE(kept.removed.empty());
    ASSERT_EQ(kept.kept.size(), 1u);
    EXPECT_EQ(kept.kept[0].first, backup);
    EXPECT_TRUE(kept.kept[0].second.starts_with(std::string(BACKUP_KEPT_WHOLE) + " (")) << kept.kept[0].second;
    EXPECT_EQ(quorvane_test::read_file(install.target / backup / "MANIFEST.json"), before.at("MANIFEST.json"));
}

TEST(UpdaterHelperCleanup, AnOlderBackupKeptForTheUsersFilesNeverGivesItsList) {
    // A helper ended right after moving the list, beside an older backup
    // kept for a file of the user's: that one holds an older version's list
    // and comes first in name order.
    Install install;
    const auto before = tree(install.target);
    const std::vector<std::string> backups = list_moved_into_a_backup(install);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path older = install.target / ".qvn-old-00000000";
    ASSERT_LT(older.filename().string(), backups[0]);
    fs::create_directories(older / "user-files");
    fs::copy_file(install.target / backups[0] / std::string(BACKUP_MARKER), older / std::string(BACKUP_MARKER));
    const std::string older_list = quorvane_test::update::bundle_manifest_text({{"Quorvane.exe", "version 0.3.0"}});
    quorvane_test::write_file(older / "MANIFEST.json", older_list);
    quorvane_test::write_file(older / "user-files" / "mine.txt", "the user's");

    // The install gets its own list back; the older backup keeps its list
    // and the user's file, and is kept for that file, not as a whole.
    const CleanupReport report = cleanup(install.target);
    EXPECT_EQ(report.removed, backups);
    EXPECT_EQ(quorvane_test::read_file(install.target / "MANIFEST.json"), before.at("MANIFEST.json"));
    EXPECT_EQ(apply_support(install.target, true), "");
    EXPECT_EQ(quorvane_test::read_file(older / "MANIFEST.json"), older_list);
    EXPECT_EQ(quorvane_test::read_file(older / "user-files" / "mine.txt"), "the user's");
    ASSERT_EQ(report.kept.size(), 1u);
    EXPECT_EQ(report.kept[0].first, older.filename().string());
    EXPECT_EQ(report.kept[0].second, "1 files not listed in MANIFEST.json");
}

TEST(UpdaterHelperCleanup, AnEmptyBackupFolderOfAHelperEndedWhileMarkingItGoes) {
    Install install;
    const std::vector<std::string> left =
        backups_after_ending(install, [](platform::Operation op, const fs::path& path) {
            return op == platform::Operation::create_temporary &&
                   path.parent_path().filename().string().starts_with(".qvn-old-");
        });
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(fs::is_empty(install.target / left[0]));
    // Beside it, unmarked folders that are not such a leftover.
    const std::vector<std::string> others = {".qvn-old-ABCDEF12", ".qvn-old-abcdef1", ".qvn-old-abcdef123",
                                             ".qvn-old-abcdefgh", ".qvn-old-"};
    for (const std::string& name : others) fs::create_directory(install.target / name);
    quorvane_test::write_file(install.target / ".qvn-old-abcdef13" / "mine.txt", "the user's");

    // Made after this program started, or after the given moment: a helper
    // may still be at work on it.
    EXPECT_TRUE(cleanup(install.target).removed.empty());
    EXPECT_TRUE(cleanup(install.target, 0, milliseconds(0), Clock::now() - std::chrono::hours(1)).removed.empty());
    ASSERT_EQ(backup_folders(install.target).size(), left.size() + others.size() + 1);

    const CleanupReport report = cleanup(install.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(report.removed, left);
    EXPECT_TRUE(report.kept.empty());
    std::vector<std::string> expected = others;
    expected.push_back(".qvn-old-abcdef13");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(backup_folders(install.target), expected);
    EXPECT_EQ(quorvane_test::read_file(install.target / ".qvn-old-abcdef13" / "mine.txt"), "the user's");
}

TEST(UpdaterHelperCleanup, RemovingATreeRemovesLinksAndKeepsWhatTheyLeadTo) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    quorvane_test::write_file(outside / "keep.txt", "kept");
    const fs::path root = dir.path() / "tree";
    quorvane_test::write_file(root / "a" / "b.txt", "x");
    fs::create_directory_symlink(outside, root / "a" / "to-folder");
    fs::create_symlink(outside / "keep.txt", root / "to-file");
    quorvane_test::write_file(root / "read-only.txt", "r");
    fs::permissions(root / "read-only.txt", fs::perms::owner_read);
    fs::create_directory_symlink(outside, dir.path() / "link-itself");

    platform::remove_tree_quietly(root);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    platform::remove_tree_quietly(dir.path() / "link-itself");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link-itself")));
    EXPECT_EQ(quorvane_test::read_file(outside / "keep.txt"), "kept");
    platform::remove_tree_quietly(dir.path() / "missing");
}

TEST(UpdaterHelperCleanup, ABackupFolderWhosePathCannotBeResolvedIsKept) {
    TempDir dir;
    const fs::path backup = dir.path() / ".qvn-old-00000005";
    write_bundle(backup, {{"Quorvane.exe", "old"}});
    _write_json(backup / "qvn-backup.json", {{"kind", "backup"}});
    CleanupReport report;
    {
        const platform::ScopedFaultHook hook([](platform::Operation op, const fs::path& path) {
            return op == platform::Operation::real_path && path.filename() == ".qvn-old-00000005" ? 13 : 0;
        });
        EXPECT_NO_THROW(report = cleanup(dir.path()));
    }
    EXPECT_TRUE(report.removed.empty());
    ASSERT_EQ(report.kept.size(), 1u);
    EXPECT_EQ(report.kept[0].first, ".qvn-old-00000005");
    EXPECT_EQ(quorvane_test::read_file(backup / "Quorvane.exe"), "old");
}

namespace {

// The files of an install folder with the helper's own folders left out.
std::map<std::string, std::string> install_files(const fs::path& folder) {
    std::map<std::string, std::string> out = tree(folder);
    std::erase_if(out, [](const auto& entry) { return entry.first.starts_with(".qvn-"); });
    return out;
}

// Why the install folder does not check out against its own list; empty
// when it does.
std::string install_problem(const fs::path& folder) {
    try {
        const BundleManifest list = read_bundle_manifest(folder);
        const std::optional<std::string> unlike = quorvane::updater::detail::first_unlike_listed(folder, list);
        return unlike ? "differs: " + *unlike : "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Every file below `folder` whose name is a leftover of the helper's own
// (a temporary JSON file, its copying or incoming folders).
std::vector<std::string> own_leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".tmp-") || name == ".qvn-copy" || name == ".qvn-new") {
            out.push_back(fs::relative(e.path(), folder).string());
        }
    }
    return out;
}

// A folder held in memory where the system has one (/dev/shm), else the
// system's temporary folder: the stop table's many runs of the helper and
// the clean-up flush no disk, which its stops (a process ended, the machine
// running on) do not need.
fs::path memory_folder() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// The update of the install as the stop table runs it: beside the program
// and its library, the old version has an entry the new one lacks (unless
// `old_only` is false), and the new one an entry the old list does not
// name, whose name a user's file in the install folder has (it goes into
// place before the list does; without an old entry moved first, the install
// still checks out against the old list then).
struct StopRun : Staged {
    explicit StopRun(bool old_only = true) : Staged(memory_folder()) {
        fs::remove(target / "MANIFEST.json");
        if (old_only) {
            write_bundle(target, {{"Quorvane.exe", "old program"}, {"lib/a.dll", "old a"}, {"old-only/y.txt", "old y"}});
        } else {
            write_bundle(target, {{"Quorvane.exe", "old program"}, {"lib/a.dll", "old a"}});
        }
        quorvane_test::write_file(target / "Extra.dat", "the user's extra");
        write_bundle(app, {{"Quorvane.exe", "new program"},
                           {"lib/a.dll", "new a"},
                           {"data/x.bin", "new data"},
                           {"Extra.dat", "new extra"}});
    }
};

// Where a run of the helper can be stopped: before each of its steps (each
// copy, each move, the marker, the result), inside the writes of the
// marker and of the result (the temporary file made and about to be
// written, and written and about to be renamed into place), and before
// each flush of a file or a folder to the disk. Calls `at` with a label for
// each, in order.
struct StopPoints {
    explicit StopPoints(std::function<void(const std::string&)> at)
        : steps([at](std::string_view step) { at("step " + std::string(step)); }),
          calls([at](platform::Operation op, const fs::path& path) {
              const std::string name = path.filename().string();
              if (name.starts_with(".tmp-") && op == platform::Operation::write) at("write " + name.substr(0, 5) + "*");
              if (name.starts_with(".tmp-") && op == platform::Operation::replace) at("rename " + name.substr(0, 5) + "*");
              if (op == platform::Operation::sync) at("flush " + (name.starts_with(".tmp-") ? name.substr(0, 5) + "*" : name));
              if (op == platform::Operation::sync_folder) at("flush folder " + name);
              return 0;
          }) {}
    quorvane::updater::detail::ScopedStepHook steps;
    platform::ScopedFaultHook calls;
};

}  // namespace

namespace {

// The stop table: the helper's process is ended at each stop point of a
// whole run in turn; every stop leaves a program, and the next start ends
// the update whole, as the old or the new version.
void every_stop_ends_whole(bool old_only) {
    // The stop points of a whole run, in order.
    std::vector<std::string> points;
    {
        StopRun dry(old_only);
        const StopPoints record([&](const std::string& label) { points.push_back(label); });
        ASSERT_EQ(run_helper(dry.arguments(), dry.hooks), 0);
    }
    ASSERT_GT(points.size(), 20u);
    // Each kind of step is among them.
    for (const char* step : {"step write the unfinished result", "step make the backup folder", "step write the marker",
                             "step copy Quorvane.exe", "step copy lib", "step mark the copies checked",
                             old_only ? "step move old-only" : "step move MANIFEST.json", "step move lib", "step move user file data", "step place lib",
                             "step keep Quorvane.exe", "step place Quorvane.exe", "step remove the incoming folder",
                             "step write the result", "step move user file Extra.dat", "step place Extra.dat",
                             "flush Quorvane.exe", "flush a.dll", "flush folder lib", "flush folder .qvn-copy",
                             "flush .tmp-*", "flush folder install"}) {
        EXPECT_NE(std::find(points.begin(), points.end(), step), points.end()) << step;
    }

    const std::map<std::string, std::string> old_files = [&] {
        StopRun s(old_only);
        return install_files(s.target);
    }();
    const std::map<std::string, std::string> new_files = [&] {
        StopRun s(old_only);
        EXPECT_EQ(run_helper(s.arguments(), s.hooks), 0);
        return install_files(s.target);
    }();
    ASSERT_NE(old_files, new_files);

    for (std::size_t n = 0; n < points.size(); ++n) {
        SCOPED_TRACE("stopped at " + std::to_string(n) + ": " + points[n]);
        StopRun s(old_only);
        // The helper's process ends abruptly on reaching stop point n.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::size_t reached = 0;
            const StopPoints stop([&](const std::string&) {
                if (reached++ == n) ::raise(SIGKILL);
            });
            run_helper(s.arguments(), s.hooks);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // At the moment of the stop a whole program file is in place.
        const std::string program = quorvane_test::read_file(s.target / "Quorvane.exe");
        EXPECT_TRUE(program == "old program" || program == "new program") << program;
        ASSERT_TRUE(fs::exists(s.stage));

        // A start that cannot end the replacement (the backup's marker
        // cannot be read) keeps the staging folder, and everything else,
        // while the install does not check out.
        if (!install_problem(s.target).empty()) {
            const std::map<std::string, std::string> before = tree(s.target);
            const platform::ScopedFaultHook unreadable([](platform::Operation op, const fs::path& path) {
                return op == platform::Operation::open_read && path.filename() == "qvn-backup.json" ? EACCES : 0;
            });
            cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
            EXPECT_TRUE(fs::exists(s.stage));
            EXPECT_EQ(tree(s.target), before);
        }

        // The next start's clean-up (the helper's folders of this run count
        // as older than the start).
        const CleanupReport report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
        const std::map<std::string, std::string> now = install_files(s.target);
        const bool is_old = now == old_files, is_new = now == new_files;
        EXPECT_TRUE(is_old || is_new) << "neither version whole";
        EXPECT_EQ(install_problem(s.target), "");
        // Once the install checks out the staging folder goes.
        EXPECT_FALSE(fs::exists(s.stage));
        // The user's files: the one in the way of a new entry is in the
        // backup after the update, in place otherwise.
        EXPECT_EQ(quorvane_test::read_file(s.target / "notes.txt"), "the user's own");
        const std::vector<std::string> backups = backup_folders(s.target);
        if (is_new) {
            ASSERT_EQ(backups.size(), 1u);
            std::vector<std::string> kept_files;
            for (const auto& [path, bytes] : tree(s.target / backups[0])) kept_files.push_back(path);
            EXPECT_EQ(kept_files, (std::vector<std::string>{"MANIFEST.json", "qvn-backup.json", "user-files/Extra.dat",
                                                            "user-files/data/mine.txt"}));
            EXPECT_EQ(quorvane_test::read_file(s.target / backups[0] / "user-files" / "data" / "mine.txt"),
                      "the user's folder");
            EXPECT_EQ(quorvane_test::read_file(s.target / backups[0] / "user-files" / "Extra.dat"), "the user's extra");
            ASSERT_EQ(report.kept.size(), 1u);
            EXPECT_EQ(report.kept[0], (std::pair<std::string, std::string>{backups[0], "2 files not listed in MANIFEST.json"}));
            EXPECT_TRUE(report.undone.empty());
        } else {
            EXPECT_EQ(quorvane_test::read_file(s.target / "data" / "mine.txt"), "the user's folder");
            EXPECT_EQ(quorvane_test::read_file(s.target / "Extra.dat"), "the user's extra");
            EXPECT_TRUE(backups.empty()) << backups[0];
            EXPECT_TRUE(report.kept.empty()) << (report.kept.empty() ? "" : report.kept[0].second);
        }
        // Nothing of the helper's own that the clean-up could remove is left.
        EXPECT_EQ(own_leftovers(s.target), std::vector<std::string>{});
        // What the next start is told: the result of the run, or what the
        // clean-up undid.
        std::optional<nlohmann::json> result = take_result(s.hooks.environment);
        if (is_new) {
            ASSERT_TRUE(result);
            EXPECT_TRUE((*result)["state"] == "applied" || (*result)["state"] == "unfinished") << (*result)["state"];
        } else if (result) {
            EXPECT_EQ((*result)["state"], "unfinished");
        } else {
            EXPECT_TRUE(report.undone.empty());  // stopped before it began
        }
        // A second start finds nothing more to do.
        EXPECT_EQ(cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1)),
                  (is_new ? CleanupReport{{}, report.kept, {}} : CleanupReport{}));
    }
}

}  // namespace

TEST(UpdaterHelperStops, EveryStopLeavesAProgramAndTheNextStartEndsItWhole) { every_stop_ends_whole(true); }

TEST(UpdaterHelperStops, EveryStopOfAnUpdateWhoseNewEntryTheOldListDoesNotNameEndsWhole) {
    every_stop_ends_whole(false);
}

TEST(UpdaterHelperStops, AnUndoThatCannotFinishKeepsTheStagingAndTheBackupUntilALaterStart) {
    StopRun s;
    // The helper ends right after the library went into place.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const quorvane::updater::detail::ScopedStepHook stop([](std::string_view step) {
            if (step == "keep Quorvane.exe") ::raise(SIGKILL);
        });
        run_helper(s.arguments(), s.hooks);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(quorvane_test::read_file(s.target / "lib" / "a.dll"), "new a");
    ASSERT_NE(install_problem(s.target), "");
    const std::vector<std::string> backups = backup_folders(s.target);
    ASSERT_EQ(backups.size(), 1u);

    // The old library cannot go back at this start.
    CleanupReport first;
    {
        const platform::ScopedFaultHook hook([](platform::Operation op, const fs::path& path) {
            return op == platform::Operation::rename_new && path.filename() == "lib" &&
                           path.parent_path().filename().string().starts_with(".qvn-old-")
                       ? EACCES
                       : 0;
        });
        first = cleanup(s.target, 0, milliseconds(0));
    }
    EXPECT_TRUE(first.removed.empty());
    EXPECT_TRUE(first.undone.empty());
    ASSERT_EQ(first.kept.size(), 2u);
    EXPECT_EQ(first.kept[0].first, backups[0]);
    EXPECT_TRUE(first.kept[0].second.starts_with(std::string(BACKUP_KEPT_WHOLE) + " (")) << first.kept[0].second;
    EXPECT_EQ(first.kept[1].first, s.stage.filename().string());
    EXPECT_TRUE(first.kept[1].second.starts_with(std::string(STAGE_KEPT) + " (")) << first.kept[1].second;
    EXPECT_TRUE(fs::exists(s.stage / "app" / "lib" / "a.dll"));
    EXPECT_EQ(quorvane_test::read_file(s.target / "Quorvane.exe"), "old program");

    // A later start ends it: the old version whole, the helper's folders gone.
    const CleanupReport later = cleanup(s.target, 0, milliseconds(0));
    EXPECT_EQ(later.undone, backups);
    EXPECT_EQ(later.removed, (std::vector<std::string>{backups[0], s.stage.filename().string()}));
    EXPECT_TRUE(later.kept.empty());
    EXPECT_EQ(install_problem(s.target), "");
    EXPECT_EQ(quorvane_test::read_file(s.target / "lib" / "a.dll"), "old a");
    EXPECT_EQ(quorvane_test::read_file(s.target / "old-only" / "y.txt"), "old y");
    EXPECT_EQ(quorvane_test::read_file(s.target / "data" / "mine.txt"), "the user's folder");
    EXPECT_EQ(own_leftovers(s.target), std::vector<std::string>{});
}

// A helper whose replacement fails at its last step undoes it; a stop while
// the undo removes the copies of the new entries leaves the old version in
// place, which the next start never takes apart.
TEST(UpdaterHelperStops, AStopWhileTheUndoRemovesTheCopiesLeavesTheOldVersion) {
    const std::map<std::string, std::string> old_files = [] {
        StopRun s;
        return install_files(s.target);
    }();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("stopped at removal " + std::to_string(n));
        StopRun s;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const quorvane::updater::detail::ScopedStepHook fail([](std::string_view step) {
                if (step == "place Quorvane.exe") throw platform::OSError(EBUSY, "Quorvane.exe");
            });
            int removals = 0;
            const platform::ScopedFaultHook stop([&](platform::Operation op, const fs::path& path) {
                const std::string text = path.string();
                const bool copy = text.find("/.qvn-new/") != std::string::npos || text.find("/.qvn-copy/") != std::string::npos;
                if (op == platform::Operation::remove && copy && ++removals == n) ::raise(SIGKILL);
                return 0;
            });
            run_helper(s.arguments(), s.hooks);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(install_files(s.target), old_files);

        const CleanupReport report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
        EXPECT_EQ(install_files(s.target), old_files);
        EXPECT_EQ(install_problem(s.target), "");
        EXPECT_EQ(backup_folders(s.target), std::vector<std::string>{});
        EXPECT_TRUE(report.kept.empty());
        EXPECT_EQ(own_leftovers(s.target), std::vector<std::string>{});
    }
}

namespace {

// A file-system call as the fault hook sees it.
struct Call {
    platform::Operation op;
    fs::path path;
};

// Records every file-system call of the platform layer while it lives.
struct CallRecord {
    std::vector<Call> calls;
    platform::ScopedFaultHook hook{[this](platform::Operation op, const fs::path& path) {
        calls.push_back({op, path});
        return 0;
    }};
};

bool is_rename(platform::Operation op) {
    return op == platform::Operation::rename_new || op == platform::Operation::replace;
}

// Runs the helper over the install to its end: the backup folder it leaves.
fs::path backup_after_update(const StopRun& s) {
    EXPECT_EQ(run_helper(s.arguments(), s.hooks), 0);
    const std::vector<std::string> backups = backup_folders(s.target);
    EXPECT_EQ(backups.size(), 1u);
    return backups.empty() ? fs::path() : s.target / backups[0];
}

}  // namespace

TEST(UpdaterHelperFlush, EveryCopyIsOnTheDiskBeforeItsRenameAndEveryRenameBeforeTheNextStep) {
    StopRun s;
    std::vector<Call> calls;
    {
        const CallRecord record;
        ASSERT_EQ(run_helper(s.arguments(), s.hooks), 0);
        calls = record.calls;
    }
    const std::vector<std::string> backups = backup_folders(s.target);
    ASSERT_EQ(backups.size(), 1u);
    const fs::path backup = s.target / backups[0];
    const fs::path copying = backup / ".qvn-copy", incoming = backup / ".qvn-new";
    const auto index_of = [&](platform::Operation op, const fs::path& path) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].op == op && calls[i].path == path) return i;
        }
        return calls.size();
    };
    // The copies are checked by one rename, once each of them and each
    // folder holding them is on the disk.
    const std::size_t checked = index_of(platform::Operation::rename_new, copying);
    ASSERT_LT(checked, calls.size());
    for (const auto& [path, bytes] : tree(s.app)) {
        SCOPED_TRACE(path);
        EXPECT_LT(index_of(platform::Operation::sync, copying / path), checked);
        for (fs::path up = fs::path(path).parent_path(); !up.empty(); up = up.parent_path()) {
            EXPECT_LT(index_of(platform::Operation::sync_folder, copying / up), checked) << up;
        }
    }
    EXPECT_LT(index_of(platform::Operation::sync_folder, copying), checked);
    // After each rename, before the next one, both of its folders are on the
    // disk (a JSON file's temporary file is renamed in its own folder).
    std::size_t renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!is_rename(calls[i].op)) continue;
        ++renames;
        const fs::path from = calls[i].path.parent_path();
        fs::path to = from;
        if (from == s.target) to = backup;      // into the backup or its user-files
        if (from == incoming) to = s.target;    // into place
        if (calls[i].path == copying) to = backup;
        SCOPED_TRACE(std::to_string(i) + ": " + calls[i].path.string());
        std::set<fs::path> flushed;
        for (std::size_t k = i + 1; k < calls.size() && !is_rename(calls[k].op); ++k) {
            if (calls[k].op == platform::Operation::sync_folder) flushed.insert(calls[k].path);
        }
        EXPECT_TRUE(flushed.contains(from));
        const bool to_flushed = std::any_of(flushed.begin(), flushed.end(), [&](const fs::path& f) {
            return f == to || (to == backup && f.parent_path() == backup);
        });
        EXPECT_TRUE(to_flushed) << to;
    }
    EXPECT_GT(renames, 8u);
    // The install is on the disk before the result says "applied": the last
    // flush of the install folder comes before the result's last rename.
    std::size_t last_install_flush = 0, last_result = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == platform::Operation::sync_folder && calls[i].path == s.target) last_install_flush = i;
        if (calls[i].op == platform::Operation::replace && calls[i].path.parent_path() == workspace(s.hooks.environment)) {
            last_result = i;
        }
    }
    EXPECT_GT(last_install_flush, 0u);
    EXPECT_LT(last_install_flush, last_result);
    EXPECT_EQ(s.result()["state"], "applied");
}

TEST(UpdaterHelperFlush, TheNextStartRemovesNothingBeforeTheInstallIsOnTheDisk) {
    StopRun s;
    const fs::path backup = backup_after_update(s);
    ASSERT_FALSE(backup.empty());
    std::vector<Call> calls;
    CleanupReport report;
    {
        const CallRecord record;
        report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
        calls = record.calls;
    }
    EXPECT_EQ(report.removed, std::vector<std::string>{s.stage.filename().string()});
    // The first removal of anything of the backup or the staging folder.
    std::size_t first_removal = calls.size();
    for (std::size_t i = 0; i < calls.size() && first_removal == calls.size(); ++i) {
        const bool ours = platform::lies_inside(calls[i].path, backup) || platform::lies_inside(calls[i].path, s.stage);
        if (calls[i].op == platform::Operation::remove && ours) first_removal = i;
    }
    ASSERT_LT(first_removal, calls.size());
    std::vector<std::string> listed{"MANIFEST.json"};
    for (const auto& [path, file] : read_bundle_manifest(s.target)) listed.push_back(path);
    const auto flushed_before = [&](platform::Operation op, const fs::path& path) {
        for (std::size_t i = 0; i < first_removal; ++i) {
            if (calls[i].op == op && calls[i].path == path) return true;
        }
        return false;
    };
    for (const std::string& path : listed) {
        EXPECT_TRUE(flushed_before(platform::Operation::sync, s.target / path)) << path;
    }
    for (const char* folder : {"lib", "data"}) {
        EXPECT_TRUE(flushed_before(platform::Operation::sync_folder, s.target / folder)) << folder;
    }
    EXPECT_TRUE(flushed_before(platform::Operation::sync_folder, s.target));
}

// The restarted program's own file, and a library it loaded, cannot be
// opened for the flush on Windows (said as ETXTBSY): the helper flushed
// them before it put them in place, so the staging folder still goes. Any
// other fault of the flush keeps the backup and the staging folder.
TEST(UpdaterHelperFlush, AListedFileARunningProgramHoldsCountsAsOnTheDisk) {
    struct Case {
        const char* file;
        int error;
        bool cleaned;
    };
    for (const Case& c : {Case{"Quorvane.exe", ETXTBSY, true}, Case{"lib/a.dll", ETXTBSY, true},
                          Case{"Quorvane.exe", EIO, false}, Case{"lib/a.dll", EACCES, false}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.error));
        StopRun s;
        const fs::path backup = backup_after_update(s);
        ASSERT_FALSE(backup.empty());
        const fs::path held = s.target / c.file;
        CleanupReport report;
        {
            const platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
                return op == platform::Operation::sync && path == held ? c.error : 0;
            });
            report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
        }
        // The staging folder goes once the install is on the disk; the
        // backup, which keeps the user's own file, is not kept for a flush.
        EXPECT_EQ(fs::exists(s.stage), !c.cleaned);
        EXPECT_TRUE(fs::exists(backup));
        bool kept_for_the_flush = false;
        for (const auto& [name, reason] : report.kept) {
            if (reason.find("could not be flushed to the disk") != std::string::npos) kept_for_the_flush = true;
        }
        EXPECT_EQ(kept_for_the_flush, !c.cleaned);
        EXPECT_EQ(quorvane_test::read_file(s.target / "Quorvane.exe"), "new program");
    }
}

// The next start judges where the helper stopped by its own folders: an
// empty incoming folder is a replacement that finished, so a listed file
// changed later never undoes it.
TEST(UpdaterHelperStops, AFinishedUpdateWithItsEmptyIncomingFolderLeftIsNeverUndone) {
    StopRun s;
    const fs::path backup = backup_after_update(s);
    ASSERT_FALSE(backup.empty());
    const std::string name = backup.filename().string();
    fs::create_directory(backup / ".qvn-new");  // the helper could not remove it
    quorvane_test::write_file(s.target / "lib" / "a.dll", "changed by someone");
    const CleanupReport report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
    EXPECT_TRUE(report.undone.empty());
    EXPECT_EQ(quorvane_test::read_file(s.target / "Quorvane.exe"), "new program");
    EXPECT_EQ(quorvane_test::read_file(s.target / "lib" / "a.dll"), "changed by someone");
    EXPECT_EQ(quorvane_test::read_file(s.target / "Extra.dat"), "new extra");
    EXPECT_EQ(quorvane_test::read_file(backup / "Quorvane.exe"), "old program");
    EXPECT_EQ(quorvane_test::read_file(backup / "user-files" / "Extra.dat"), "the user's extra");
    ASSERT_EQ(report.kept.size(), 2u);
    EXPECT_EQ(report.kept[0].first, name);
    EXPECT_TRUE(report.kept[0].second.starts_with(std::string(BACKUP_KEPT_WHOLE) + " (")) << report.kept[0].second;
    EXPECT_TRUE(report.kept[1].second.starts_with(std::string(STAGE_KEPT) + " (")) << report.kept[1].second;

    // Once the file is whole again, the backup is cleaned as after any update.
    quorvane_test::write_file(s.target / "lib" / "a.dll", "new a");
    const CleanupReport later = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
    EXPECT_TRUE(later.undone.empty());
    EXPECT_EQ(later.removed, std::vector<std::string>{s.stage.filename().string()});
    EXPECT_EQ(later.kept, (std::vector<std::pair<std::string, std::string>>{
                              {name, "2 files not listed in MANIFEST.json"}}));
    EXPECT_EQ(own_leftovers(s.target), std::vector<std::string>{});
}

// Two starts of the program while the helper works (paused just before it
// puts the new program file in place) leave its backup and staging folders
// alone; the helper then ends the update whole.
TEST(UpdaterHelperStops, StartsWhileTheHelperWorksLeaveItsFoldersAlone) {
    StopRun s;
    int paused[2], resume[2];
    ASSERT_EQ(::pipe(paused), 0);
    ASSERT_EQ(::pipe(resume), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(paused[0]);
        ::close(resume[1]);
        const quorvane::updater::detail::ScopedStepHook wait([&](std::string_view step) {
            if (step != "place Quorvane.exe") return;
            char c = 'p';
            if (::write(paused[1], &c, 1) != 1 || ::read(resume[0], &c, 1) != 1) ::_exit(7);
        });
        ::_exit(run_helper(s.arguments(), s.hooks));
    }
    ::close(paused[1]);
    ::close(resume[0]);
    char c = 0;
    ASSERT_EQ(::read(paused[0], &c, 1), 1);
    const std::map<std::string, std::string> during = tree(s.target);
    const std::vector<std::string> backups = backup_folders(s.target);
    ASSERT_EQ(backups.size(), 1u);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        const CleanupReport report = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
        EXPECT_TRUE(report.removed.empty());
        EXPECT_TRUE(report.undone.empty());
        EXPECT_EQ(report.kept, (std::vector<std::pair<std::string, std::string>>{
                                   {backups[0], "in use"}, {s.stage.filename().string(), "in use"}}));
        EXPECT_EQ(tree(s.target), during);
    }
    ASSERT_EQ(::write(resume[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(paused[0]);
    ::close(resume[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(s.result()["state"], "applied");
    EXPECT_EQ(quorvane_test::read_file(s.target / "Quorvane.exe"), "new program");
    const CleanupReport after = cleanup(s.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
    EXPECT_TRUE(after.undone.empty());
    EXPECT_EQ(after.removed, std::vector<std::string>{s.stage.filename().string()});
    EXPECT_EQ(install_problem(s.target), "");
}

// A backup whose marker names a process that is not the helper any more
// (its id given again to another process) is not in use.
TEST(UpdaterHelperCleanup, AMarkerWhoseProcessStartedAtAnotherTimeIsNotInUse) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    write_bundle(install, {{"Quorvane.exe", "new program"}});
    const std::int64_t other = spawn({"-c", "sleep 30"}, dir.path());
    const std::optional<std::uint64_t> started = platform::process_start_time(other);
    ASSERT_TRUE(started);
    std::vector<std::string> kept;
    for (const std::uint64_t recorded : {*started, *started + 1}) {
        const fs::path backup = install / ".qvn-old-00000001";
        write_bundle(backup, {{"Quorvane.exe", "old program"}});
        _write_json(backup / "qvn-backup.json",
                    {{"schema", 1}, {"kind", "backup"}, {"from", "0.4.0"}, {"to", "0.5.0"},
                     {"created_utc", "2026-12-15T00:00:00Z"}, {"pid", other}, {"pid_started", recorded}});
        const CleanupReport report = cleanup(install, 0, milliseconds(0));
        kept.push_back(report.kept.empty() ? "removed" : report.kept[0].second);
    }
    ::kill(static_cast<pid_t>(other), SIGKILL);
    wait_for_exit(other, std::chrono::seconds(5));
    EXPECT_EQ(kept, (std::vector<std::string>{"in use", "removed"}));
}

// A copy stage that fails and cannot remove its copies keeps the backup's
// marker, so that the next start removes what is left.
TEST(UpdaterHelperApply, CopiesThatCannotBeRemovedAfterAFailedCopyGoAtTheNextStart) {
    Install install;
    const auto before = install_files(install.target);
    int calls = 0;
    const CopyEntry failing = [&](const fs::path& from, const fs::path& to) {
        copy_entry(from, to);
        if (++calls == 2) throw platform::OSError(28, to);
    };
    {
        const platform::ScopedFaultHook stuck([](platform::Operation op, const fs::path& path) {
            return op == platform::Operation::remove && path.string().find("/.qvn-copy") != std::string::npos ? EBUSY : 0;
        });
        EXPECT_THROW(apply_staged(install.app, install.target, "0.4.0", "0.5.0", milliseconds(300), failing), UpdateError);
    }
    EXPECT_EQ(install_files(install.target), before);
    ASSERT_EQ(backup_folders(install.target).size(), 1u);
    const CleanupReport report = cleanup(install.target, 0, milliseconds(0), Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(backup_folders(install.target), std::vector<std::string>{});
    EXPECT_EQ(install_files(install.target), before);
}

// The real program as the helper, in a throwaway install folder made by the
// packaging tool: staged, started by start_helper, waiting for a short-lived
// process, replacing the files and starting the program again.
TEST(UpdaterHelperEndToEnd, TheProgramAppliesAStagedPackage) {
    const std::string program = quorvane_test::update_program();
    if (program.empty()) GTEST_SKIP() << "built without the window program";
    TempDir dir;
    const fs::path source = fs::path(QUORVANE_FIXTURES_DIR).parent_path().parent_path();
    const std::string tool = "python3 '" + (source / "tools" / "update" / "package").string() + "' ";
    const fs::path tree_dir = dir.path() / "tree";
    const fs::path install = dir.path() / "install";
    for (const fs::path& folder : {tree_dir, install}) {
        fs::create_directories(folder);
        fs::copy_file(program, folder / "Quorvane.exe");
    }
    quorvane_test::write_file(install / "readme.txt", "old readme");
    ASSERT_EQ(std::system((tool + "manifest '" + install.string() + "'").c_str()), 0);
    quorvane_test::write_file(install / "plugins" / "mine", "the user's");
    quorvane_test::write_file(tree_dir / "readme.txt", "new readme");
    quorvane_test::write_file(tree_dir / "plugins" / "x", "new plugin");
    fs::create_directories(dir.path() / "out");
    const std::string version(quorvane::VERSION);
    ASSERT_EQ(std::system((tool + "zip '" + tree_dir.string() + "' " + version + " '" + (dir.path() / "out").string() +
                           "' > /dev/null").c_str()),
              0);
    Release release;
    release.version = version;
    release.name = expected_package_name(version);
    const StagedUpdate staged = stage(dir.path() / "out" / release.name, release, install);

    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::int64_t old_program = spawn({"-c", "sleep 0.5"}, dir.path());
    const std::int64_t helper = start_helper(staged, install, old_program);
    ASSERT_TRUE(wait_for_exit(helper, std::chrono::seconds(90)));
    const nlohmann::json result =
        nlohmann::json::parse(quorvane_test::read_file(dir.path() / "data" / "Quorvane" / "update" / "last-apply.json"));
    ::unsetenv("XDG_DATA_HOME");
    if (result.contains("relaunched_pid")) {
        ::kill(static_cast<pid_t>(result["relaunched_pid"].get<std::int64_t>()), SIGKILL);
    }
    EXPECT_EQ(result["state"], "applied") << result.dump(1);
    EXPECT_EQ(result["helper_pid"], helper);
    EXPECT_TRUE(result["relaunched_pid"].is_number_integer());
    EXPECT_EQ(quorvane_test::read_file(install / "readme.txt"), "new readme");
    const fs::path backup = result["backup"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), install);
    EXPECT_EQ(backup.filename().string().size(), std::string(".qvn-old-").size() + 8);
    EXPECT_TRUE(fs::exists(backup / "qvn-backup.json"));
    EXPECT_EQ(quorvane_test::read_file(backup / "user-files" / "plugins" / "mine"), "the user's");
    EXPECT_EQ(quorvane_test::read_file(backup / "readme.txt"), "old readme");

    const CleanupReport report = cleanup(install, helper);
    EXPECT_EQ(report.removed, std::vector<std::string>{staged.root.filename().string()});
    ASSERT_EQ(report.kept.size(), 1u);
    EXPECT_EQ(report.kept[0], (std::pair<std::string, std::string>{backup.filename().string(),
                                                                     "1 files not listed in MANIFEST.json"}));
}
