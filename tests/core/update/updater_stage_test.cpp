/*
 * Exercises the path an update package takes from ZIP to staged folder: path and JSON helpers
 * first, then the bundle list, the check whether a folder may be updated in place, and staging
 * itself. Tests forge an archive in memory, write it to a temporary folder, stage it into an
 * install folder, and compare both the internal detail and the Japanese user message of the
 * refusal. Failure cases also look into the install folder afterwards, since a refused package
 * must leave nothing there. Many tables start from one known good package and break a single rule,
 * so the expected refusal can have one cause.
 */
#include "quorvane/core/update/updater_stage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/update/update_fixtures.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/update/updater_internal.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_forge.hpp"

namespace {

using namespace quorvane::updater;
using quorvane::updater::detail::_read_json;
using quorvane::updater::detail::_safe_relative;
using quorvane::updater::detail::_write_json;
using quorvane_test::TempDir;
using quorvane_test::update::Refusal;
using quorvane_test::update::refusal_of;
using quorvane_test::update::sha256_hex;
using quorvane_test::update::bundle_manifest_text;
namespace fs = std::filesystem;
namespace forge = quorvane::forge;

// std::map iterates in byte order, so uppercase "Quorvane.exe" comes first, then "data/...", then
// "lib/...". Tests that index the manifest or the archive entries depend on this order. The 300000
// bytes of core.dll give the size and damage tests a member whose declared length can be set well
// below or above the real one.
const std::map<std::string, std::string> BUNDLE = {
    {"Quorvane.exe", "the program"},
    {"lib/core.dll", std::string(300000, 'c')},
    {"data/naturalearth/coast.zip", "coast"},
};

// The name matters as much as the version: staging accepts members below the folder called like
// the package without ".zip", so 0.5.0 gives "Quorvane-0.5.0-win64/", the default top folder of
// package().
Release release_of(const std::string& version = "0.5.0") {
    Release r;
    r.version = version;
    r.name = "Quorvane-" + version + "-win64.zip";
    return r;
}

// Writes `bytes` as package.zip in `dir` and stages it into `install`; the
// refusal that meets.
std::optional<Refusal> stage_refusal(const fs::path& dir, const std::string& bytes, const fs::path& install) {
    // Overwrites the previous package.zip, so table tests can call this repeatedly with one
    // folder. An empty result means staging succeeded, and in that case the staged folder is still
    // inside `install`.
    quorvane_test::write_file(dir / "package.zip", bytes);
    return refusal_of([&] { stage(dir / "package.zip", release_of(), install); });
}

// ZIP keeps the Unix mode in the upper 16 bits of the external attributes. 0100644 is a regular
// file with rw-r--r--.
constexpr std::uint32_t FILE_ATTR = 0100644u << 16;
// 0040755 is a Unix directory with rwxr-xr-x; the low 0x10 is the DOS directory flag, so both
// conventions mark the entry as a folder.
constexpr std::uint32_t FOLDER_ATTR = (0040755u << 16) | 0x10;

// create_system 3 stands for Unix in the ZIP format. It tells a reader that the upper half of
// external_attr holds a Unix mode, which the link and FIFO cases depend on.
forge::Entry member(const std::string& name, const std::string& data, std::uint32_t attr = FILE_ATTR) {
    forge::Entry e;
    e.name = name;
    e.data = data;
    e.external_attr = attr;
    e.create_system = 3;
    return e;
}

// A package of `files` (MANIFEST.json added as given) below the top folder.
forge::Archive package(const std::map<std::string, std::string>& files, const std::string& manifest,
                       const std::string& top = "Quorvane-0.5.0-win64") {
    // The entry order is fixed: the top folder at index 0, MANIFEST.json at index 1, then the
    // files in map order. StagesAndVerifiesAPackage replaces the manifest through entries[1], so a
    // new entry placed before it would break that test.
    forge::Archive a;
    a.entries.push_back(member(top + "/", "", FOLDER_ATTR));
    // Method 0 is "stored": the folder entry has no data to deflate.
    a.entries.back().method = 0;
    a.entries.push_back(member(top + "/MANIFEST.json", manifest));
    for (const auto& [path, bytes] : files) a.entries.push_back(member(top + "/" + path, bytes));
    return a;
}

// The listed sizes and digests come from the same map as the members, so this package stages as it
// is. Refusal tests take a fresh copy and spoil one thing.
forge::Archive good_package() { return package(BUNDLE, bundle_manifest_text(BUNDLE)); }

// directory_iterator gives no defined order, hence the sort before comparing with literal lists.
// It doesn't descend into subfolders, and an empty result proves that nothing was left behind,
// hidden names included.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// --- paths and JSON files ------------------------------------------------------------

TEST(UpdaterStagePaths, SafeRelativeTable) {
    // A good path comes back split at its slashes; a bad one gives an empty optional.
    // "console.txt" passes although it begins with "con", because a device name has to match the
    // whole part before the first dot.
    EXPECT_EQ(_safe_relative("a/b.c"), (std::vector<std::string>{"a", "b.c"}));
    EXPECT_EQ(_safe_relative("Quorvane.exe"), (std::vector<std::string>{"Quorvane.exe"}));
    EXPECT_EQ(_safe_relative("console.txt"), (std::vector<std::string>{"console.txt"}));
    EXPECT_EQ(_safe_relative("日本/データ"), (std::vector<std::string>{"日本", "データ"}));
    // 400 is the longest accepted length for this ASCII path; the list below ends with 401, the
    // first refused one.
    EXPECT_TRUE(_safe_relative(std::string(400, 'a')));
    for (const std::string& bad : std::vector<std::string>{"", "/a", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "a\\b", "c:x", "a/b ",
                                  "a/b.", "a\x01", "con", "CON.txt", "a/Nul.tar.gz", "com1", "LPT9.x", "aux/x", "prn",
                                  std::string(401, 'a')}) {
        // The list covers empty, "." and ".." parts, absolute paths, backslash, colon, control
        // characters and parts ending in a blank or dot. Device names count in any letter case, in
        // any folder and with any extension: "a/Nul.tar.gz" is cut at its first dot to "Nul" and
        // refused.
        EXPECT_FALSE(_safe_relative(bad)) << bad;
    }
    // Device names Windows also opens: port 0, the superscript ports, the
    // console's own names, and a name with blanks before its extension.
    for (const std::string& device : std::vector<std::string>{"COM0", "lpt0.txt", "COM¹", "com².log", "a/COM³", "LPT¹",
                                                              "lpt².x", "Lpt³", "CONIN$", "conout$.txt", "nul .txt",
                                                              "a/CON  .tar.gz", "com1 .x"}) {
        // Blanks before the extension don't hide a device: "a/CON  .tar.gz" is cut to "CON  ",
        // which still counts as CON.
        EXPECT_FALSE(_safe_relative(device)) << device;
    }
    for (const std::string& name : std::vector<std::string>{"com10", "lpt", "com⁴", "conin", "conout$x", "nul_.txt",
                                                            " nul.txt"}) {
        // Near misses that must stay usable: two digits after "com", "lpt" without a digit, a
        // superscript 4, "conin" without its "$", and a leading blank, which unlike a trailing one
        // makes a different name.
        EXPECT_TRUE(_safe_relative(name)) << name;
    }
}

TEST(UpdaterStagePaths, OwnJsonFiles) {
    TempDir dir;
    const fs::path marker = dir.path() / "m.json";
    // The keys are given out of order on purpose. The text compared below has them sorted,
    // indented by one space and closed by a newline, so the bytes don't depend on the order in
    // which a caller names the fields.
    _write_json(marker, {{"version", "0.5.0"}, {"schema", 1}, {"kind", "stage"}, {"pid", 7}, {"created_utc", "x"}});
    EXPECT_EQ(quorvane_test::read_file(marker),
              "{\n \"created_utc\": \"x\",\n \"kind\": \"stage\",\n \"pid\": 7,\n \"schema\": 1,\n \"version\": \"0.5.0\"\n}\n");
    // Nothing but the target may remain after a write, such as a helper file beside it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"m.json"});
    _write_json(marker, {{"text", "日本"}});
    EXPECT_EQ(quorvane_test::read_file(marker), "{\n \"text\": \"日本\"\n}\n");
    EXPECT_EQ(_read_json(marker), (nlohmann::json{{"text", "日本"}}));

    const auto read = [&](const std::string& bytes, std::uint64_t limit = MAX_OWN_JSON_BYTES) {
        quorvane_test::write_file(dir.path() / "r.json", bytes);
        return _read_json(dir.path() / "r.json", limit);
    };
    EXPECT_TRUE(read("{}"));
    // nlohmann's parser skips a leading byte order mark by itself, so this refusal needs a check
    // of its own in the reader.
    EXPECT_FALSE(read("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(read("[]"));
    EXPECT_FALSE(read("{"));
    EXPECT_FALSE(read("{\"a\": \"\xff\"}"));
    // This is well-formed JSON, refused for its depth of nesting alone.
    EXPECT_FALSE(read("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"));
    // The limit is inclusive and counts the file's bytes, blanks too: "{}" with three blanks is 5
    // bytes and fails at limit 4, while the next line with two blanks is exactly 4 and passes.
    EXPECT_FALSE(read("{}   ", 4));
    EXPECT_TRUE(read("{}  ", 4));
    EXPECT_FALSE(_read_json(dir.path() / "missing.json"));
    EXPECT_FALSE(_read_json(dir.path()));
    // The link points at m.json, which was read successfully above, so the refusal is due to the
    // link and not to the content.
    fs::create_symlink(marker, dir.path() / "link.json");
    EXPECT_FALSE(_read_json(dir.path() / "link.json"));
}

// --- MANIFEST.json ----------------------------------------------------------------------

TEST(UpdaterStageManifest, ReadsTheList) {
    TempDir dir;
    quorvane_test::write_file(dir.path() / "MANIFEST.json", bundle_manifest_text(BUNDLE));
    const BundleManifest m = read_bundle_manifest(dir.path());
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].first, "Quorvane.exe");
    EXPECT_EQ(m[1].first, "data/naturalearth/coast.zip");
    // Index 2 is lib/core.dll, the last path in byte order. Size and digest are compared together,
    // against values worked out from the content and not read back from the manifest.
    EXPECT_EQ(m[2].second, (BundleFile{300000, sha256_hex(std::string(300000, 'c'))}));
}

TEST(UpdaterStageManifest, RefusalTable) {
    TempDir dir;
    // An uppercase digest, used after the table to show that hex is accepted in either case and
    // kept in lowercase.
    const std::string hex(64, 'A');
    // The parameters are JSON values, not strings and integers, so a case can put a wrong type in
    // any field, such as `true` as a size or 5 as a path.
    const auto entry = [&](const nlohmann::json& path, const nlohmann::json& size = 1,
                           const nlohmann::json& sha = std::string(64, 'a')) {
        return nlohmann::json{{"path", path}, {"size", size}, {"sha256", sha}};
    };
    const nlohmann::json exe = entry("Quorvane.exe");
    const auto doc = [&](std::vector<nlohmann::json> files) {
        return nlohmann::json{{"algorithm", "SHA-256"}, {"files", files}}.dump();
    };
    // Entry cases put the valid program entry first, so the refusal comes from the second one and
    // not from a missing Quorvane.exe. The 20001 identical entries report "too many", which shows
    // the count is checked before duplicates. Duplicates ignore letter case ("quorvane.EXE"), yet
    // the program itself must be spelled exactly: "quorvane.exe" alone counts as not listed. In
    // the detail a string path is quoted and a number is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"algorithm\": \"SHA-256\", \"files\": [", "MANIFEST.json unreadable"},
        {"\xEF\xBB\xBF" + doc({exe}), "MANIFEST.json unreadable"},
        {std::string(100, '[') + std::string(100, ']'), "MANIFEST.json unreadable"},
        {"[]", "MANIFEST.json has an unknown format"},
        {R"({"algorithm": "SHA-1", "files": []})", "MANIFEST.json has an unknown format"},
        {R"({"algorithm": "SHA-256", "files": {}})", "MANIFEST.json has an unknown format"},
        {R"({"files": []})", "MANIFEST.json has an unknown format"},
        {doc(std::vector<nlohmann::json>(20001, exe)), "MANIFEST.json lists too many files"},
        {doc({exe, 5}), "MANIFEST.json entry is not an object"},
        {doc({exe, entry("a/../b")}), "MANIFEST.json has an unusable entry: 'a/../b'"},
        {doc({exe, entry("MANIFEST.json")}), "MANIFEST.json has an unusable entry: 'MANIFEST.json'"},
        {doc({exe, entry("quorvane.EXE")}), "MANIFEST.json has an unusable entry: 'quorvane.EXE'"},
        {doc({exe, entry("a", true)}), "MANIFEST.json has an unusable entry: 'a'"},
        {doc({exe, entry("a", -1)}), "MANIFEST.json has an unusable entry: 'a'"},
        {doc({exe, entry("a", 1.5)}), "MANIFEST.json has an unusable entry: 'a'"},
        {doc({exe, entry("a", 1, "abc")}), "MANIFEST.json has an unusable entry: 'a'"},
        {doc({exe, entry(5)}), "MANIFEST.json has an unusable entry: 5"},
        {doc({entry("quorvane.exe")}), "MANIFEST.json does not list Quorvane.exe"},
        {doc({}), "MANIFEST.json does not list Quorvane.exe"},
    };
    for (const auto& [text, detail] : cases) {
        quorvane_test::write_file(dir.path() / "MANIFEST.json", text);
        const std::optional<Refusal> r = refusal_of([&] { read_bundle_manifest(dir.path()); });
        ASSERT_TRUE(r) << detail;
        EXPECT_EQ(r->detail, detail);
        // The user sees one message for the whole table; the detail alone tells the causes apart.
        EXPECT_EQ(r->message, "MANIFEST.json がないか、読み取れません。");
    }
    // Size 0 is valid, since a bundle may hold empty files.
    quorvane_test::write_file(dir.path() / "MANIFEST.json", doc({exe, entry("a", 0, hex)}));
    EXPECT_EQ(read_bundle_manifest(dir.path())[1].second.sha256, std::string(64, 'a'));
    // One byte over the limit. Blanks alone would also fail to parse, so the detail "too large"
    // instead of "unreadable" shows that the size is checked before parsing.
    quorvane_test::write_file(dir.path() / "MANIFEST.json", std::string(MAX_BUNDLE_MANIFEST_BYTES + 1, ' '));
    EXPECT_EQ(refusal_of([&] { read_bundle_manifest(dir.path()); })->detail, "MANIFEST.json missing or too large");
    fs::remove(dir.path() / "MANIFEST.json");
    EXPECT_EQ(refusal_of([&] { read_bundle_manifest(dir.path()); })->detail, "MANIFEST.json missing or too large");
}

// --- apply support ---------------------------------------------------------------------

TEST(UpdaterStageSupport, ReasonsInOrder) {
    // The folder starts empty and gains one file at a time, so each step removes the current
    // reason and uncovers the next. The checks run in the order source run, program file,
    // manifest, and the first that fails supplies the text.
    TempDir dir;
    EXPECT_EQ(apply_support(dir.path(), false),
              "ソースから起動しているため、自動では入れ替えません。配布ページから新しい版を取得してください。");
    EXPECT_EQ(apply_support(std::nullopt, true),
              "実行ファイル（Quorvane.exe）のフォルダーを確認できないため、自動では入れ替えません。");
    // No program file: the list is not read at all (it is not even there).
    EXPECT_EQ(apply_support(dir.path(), true),
              "実行ファイル（Quorvane.exe）のフォルダーを確認できないため、自動では入れ替えません。");
    quorvane_test::write_file(dir.path() / "Quorvane.exe", "x");
    EXPECT_EQ(apply_support(dir.path(), true),
              "このフォルダーには配布 ZIP の MANIFEST.json がないため、自動では入れ替えません。配布ページから ZIP "
              "を取得して展開してください。");
    quorvane_test::write_file(dir.path() / "MANIFEST.json", bundle_manifest_text({{"Quorvane.exe", "x"}}));
    // An empty string means that updating in place is supported; any other text is the reason
    // shown to the user.
    EXPECT_EQ(apply_support(dir.path(), true), "");
    // The check must leave the folder as it found it, including anything it may create to try the
    // folder out.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"MANIFEST.json", "Quorvane.exe"}));
    // This test build is a development run.
    EXPECT_FALSE(running_packaged());
    EXPECT_FALSE(install_folder());
    EXPECT_EQ(apply_support(),
              "ソースから起動しているため、自動では入れ替えません。配布ページから新しい版を取得してください。");
}

// --- staging ------------------------------------------------------------------------------

TEST(UpdaterStaging, StagesAndVerifiesAPackage) {
    TempDir dir;
    forge::Archive a = good_package();
    // This folder is not in the manifest. Folders need no listing, and an empty one is still
    // created in the staged bundle.
    a.entries.push_back(member("Quorvane-0.5.0-win64/empty/", "", FOLDER_ATTR));
    // Attributes of 0 carry no file type at all. Such a member counts as a regular file, unlike
    // one whose mode names a link or FIFO.
    a.entries.push_back(member("Quorvane-0.5.0-win64/notype.txt", "n", 0));
    std::map<std::string, std::string> files = BUNDLE;
    files["notype.txt"] = "n";
    // Index 1 is MANIFEST.json. It has to list notype.txt too, or the member would be refused as
    // an extra file; with it the bundle verifies as 4 files.
    a.entries[1].data = bundle_manifest_text(files);
    quorvane_test::write_file(dir.path() / "package.zip", forge::build(a));
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);

    const StagedUpdate staged = stage(dir.path() / "package.zip", release_of(), install);
    EXPECT_EQ(staged.version, "0.5.0");
    EXPECT_EQ(staged.root.parent_path(), install);
    // The staged root lies directly in the install folder under a fixed prefix and 8 further
    // characters. The program files go into its "app" subfolder, which keeps the marker file
    // beside the bundle and out of the comparison with the manifest.
    const std::string name = staged.root.filename().string();
    EXPECT_TRUE(name.starts_with(".qvn-stage-"));
    EXPECT_EQ(name.size(), std::string(".qvn-stage-").size() + 8);
    EXPECT_EQ(staged.app_dir, staged.root / "app");
    EXPECT_EQ(quorvane_test::read_file(staged.app_dir / "lib" / "core.dll"), std::string(300000, 'c'));
    EXPECT_TRUE(fs::is_directory(staged.app_dir / "empty"));
    const std::optional<nlohmann::json> marker = _read_json(staged.root / "qvn-stage.json");
    ASSERT_TRUE(marker);
    EXPECT_EQ((*marker)["kind"], "stage");
    EXPECT_EQ((*marker)["schema"], 1);
    EXPECT_EQ((*marker)["version"], "0.5.0");
    EXPECT_TRUE((*marker)["pid"].is_number_integer());
    EXPECT_TRUE(parse_utc((*marker)["created_utc"].get<std::string>()));
    EXPECT_EQ(verify_bundle(staged.app_dir).size(), 4u);

    // Discarding removes the staged root with its marker, not just the app folder, so the install
    // folder is empty again. Without a staged update the call below has nothing to do and must not
    // fail.
    discard_stage(staged);
    EXPECT_TRUE(names_in(install).empty());
    discard_stage(std::nullopt);
}

// Every refusal of the members comes before anything is written.
TEST(UpdaterStaging, MemberRefusalTable) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);
    const std::string top = "Quorvane-0.5.0-win64/";
    const std::string unsafe = "更新ファイルに不正なパスが含まれています。";
    const std::string odd = "更新ファイルの中身が想定と違います。";
    using Edit = std::function<void(forge::Archive&)>;
    // The inner lambda copies its captures because it is kept in the table and runs long after
    // `name` and `attr` have gone. The cases written out by hand may capture by reference, as
    // `top` lives until the end of the test.
    const auto add = [&](const std::string& name, std::uint32_t attr = FILE_ATTR) {
        return Edit([=](forge::Archive& a) { a.entries.push_back(member(name, "x", attr)); });
    };
    // The order of checks shows in the details: "/etc/x" is also outside the top folder but is
    // reported as an unsafe name, so the name is judged first. Backslashes and control characters
    // appear escaped in the detail. The modes 0120777 and 0010644 are a symbolic link and a FIFO.
    // "LIB/Core.dll" collides with "lib/core.dll", as names are compared without regard to case.
    const std::vector<std::tuple<Edit, std::string, std::string>> cases = {
        {add(top + "a/../b"), "unsafe member name in package: '" + top + "a/../b'", unsafe},
        {add(top + "a\\b"), "unsafe member name in package: '" + top + "a\\\\b'", unsafe},
        {add(top + "c:b"), "unsafe member name in package: '" + top + "c:b'", unsafe},
        {add(top + "a\x01"), "unsafe member name in package: '" + top + "a\\x01'", unsafe},
        {add(top + "a."), "unsafe member name in package: '" + top + "a.'", unsafe},
        {add(top + "aux.txt"), "unsafe member name in package: '" + top + "aux.txt'", unsafe},
        {add(top + "Lpt1"), "unsafe member name in package: '" + top + "Lpt1'", unsafe},
        {add("/etc/x"), "unsafe member name in package: '/etc/x'", unsafe},
        {add("beside.txt"), "member outside Quorvane-0.5.0-win64/: 'beside.txt'", odd},
        {add("Quorvane-0.4.0-win64/x"), "member outside Quorvane-0.5.0-win64/: 'Quorvane-0.4.0-win64/x'", odd},
        {add("Quorvane-0.5.0-win64"), "member outside Quorvane-0.5.0-win64/: 'Quorvane-0.5.0-win64'", odd},
        {add(top + "link", 0120777u << 16), "link or special member in package: '" + top + "link'",
         "更新ファイルにリンクが含まれています。"},
        {add(top + "fifo", 0010644u << 16), "link or special member in package: '" + top + "fifo'",
         "更新ファイルにリンクが含まれています。"},
        {[&](forge::Archive& a) {
             a.entries.push_back(member(top + "secret", "x"));
             // Bit 0 of the ZIP flags marks an encrypted member.
             a.entries.back().flags = 1;
         },
         "encrypted member in package: '" + top + "secret'", odd},
        {add(top + "LIB/Core.dll"), "duplicate member in package: '" + top + "LIB/Core.dll'", odd},
        {[&](forge::Archive& a) {
             a.entries.push_back(member(top + "big1", "x"));
             // Declared sizes are what counts, as the real data is one byte. 0x30000000 and
             // 0x10000001 add up to 0x40000001, one byte more than 1 GiB, while each alone stays
             // below it; so the sum over the members has to be checked.
             a.entries.back().file_size = 0x30000000;
             a.entries.push_back(member(top + "big2", "x"));
             a.entries.back().file_size = 0x10000001;
         },
         "package unpacks to too much data", odd},
    };
    for (const auto& [edit, detail, message] : cases) {
        forge::Archive a = good_package();
        edit(a);
        const std::optional<Refusal> r = stage_refusal(dir.path(), forge::build(a), install);
        ASSERT_TRUE(r) << detail;
        EXPECT_EQ(r->detail, detail);
        EXPECT_EQ(r->message, message);
        EXPECT_TRUE(names_in(install).empty()) << detail;
    }
    // No members at all, and a file that is no ZIP.
    EXPECT_EQ(stage_refusal(dir.path(), forge::build(forge::Archive{}), install)->detail,
              "package has no members or too many");
    // Just the start of the detail is compared, because the rest describes what was wrong with the
    // ZIP.
    const std::optional<Refusal> r = stage_refusal(dir.path(), "not a zip", install);
    EXPECT_TRUE(r->detail.starts_with("package is not a ZIP: "));
    EXPECT_EQ(r->message, "更新ファイルを開けません。");
    // A package that doesn't exist gives the same user message as one that is no ZIP.
    EXPECT_EQ(refusal_of([&] { stage(dir.path() / "missing.zip", release_of(), install); })->message,
              "更新ファイルを開けません。");
    EXPECT_TRUE(names_in(install).empty());
}

TEST(UpdaterStaging, BundlesThatDifferFromTheirListAreRefusedAndRemoved) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);
    const std::string differ = "更新ファイルの中身が MANIFEST.json と一致しません。";
    std::map<std::string, std::string> more = BUNDLE;
    more["extra.txt"] = "e";
    std::map<std::string, std::string> fewer = BUNDLE;
    fewer.erase("lib/core.dll");
    std::map<std::string, std::string> changed = BUNDLE;
    // "the progran" has the same 11 bytes as the original, so only the digest can tell them apart.
    // The `longer` case has 12 bytes and differs in size as well; both give the same detail.
    changed["Quorvane.exe"] = "the progran";
    std::map<std::string, std::string> longer = BUNDLE;
    longer["Quorvane.exe"] = "the program!";
    const std::vector<std::tuple<forge::Archive, std::string>> cases = {
        {package(more, bundle_manifest_text(BUNDLE)), "staged files differ from MANIFEST.json (extra ['extra.txt'], missing [])"},
        {package(fewer, bundle_manifest_text(BUNDLE)),
         "staged files differ from MANIFEST.json (extra [], missing ['lib/core.dll'])"},
        {package(changed, bundle_manifest_text(BUNDLE)), "staged file differs from MANIFEST.json: Quorvane.exe"},
        {package(longer, bundle_manifest_text(BUNDLE)), "staged file differs from MANIFEST.json: Quorvane.exe"},
    };
    for (const auto& [archive, detail] : cases) {
        const std::optional<Refusal> r = stage_refusal(dir.path(), forge::build(archive), install);
        ASSERT_TRUE(r) << detail;
        EXPECT_EQ(r->detail, detail);
        EXPECT_EQ(r->message, differ);
        EXPECT_TRUE(names_in(install).empty()) << detail;
    }
}

TEST(UpdaterStaging, DamagedMembersAreRefusedAndRemoved) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);
    using Edit = std::function<void(forge::Entry&)>;
    // The edits make the headers disagree with the data: 300000 real bytes are declared as 1000 or
    // as 400000, and the local header names another file than the central directory. In the last
    // case the first byte 0xff selects deflate's reserved block type, so decoding fails at once.
    const std::vector<std::pair<std::string, Edit>> cases = {
        {"bad CRC", [](forge::Entry& e) { e.crc = 12345; }},
        // A member that inflates to more than it declares stops at the
        // declared size instead of filling the disk.
        {"larger than declared", [](forge::Entry& e) { e.file_size = 1000; }},
        {"shorter than declared", [](forge::Entry& e) { e.file_size = 400000; }},
        {"another local name", [](forge::Entry& e) { e.local_name = "Quorvane-0.5.0-win64/lib/other.dll"; }},
        {"broken deflate", [](forge::Entry& e) { e.compressed = std::string(50, '\xff'); }},
    };
    for (const auto& [label, edit] : cases) {
        forge::Archive a = good_package();
        // Entries are found by name, so the table keeps working if the order of the package
        // changes.
        for (forge::Entry& e : a.entries) {
            if (e.name == "Quorvane-0.5.0-win64/lib/core.dll") edit(e);
        }
        const std::optional<Refusal> r = stage_refusal(dir.path(), forge::build(a), install);
        ASSERT_TRUE(r) << label;
        EXPECT_TRUE(r->detail.starts_with("package is damaged: ")) << label << ": " << r->detail;
        EXPECT_EQ(r->message, "更新ファイルが壊れています。") << label;
        EXPECT_TRUE(names_in(install).empty()) << label;
    }
}

TEST(UpdaterStaging, NotEnoughSpaceIsRefusedBeforeTheFolderIsMade) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);
    quorvane_test::write_file(dir.path() / "package.zip", forge::build(good_package()));
    std::uint64_t total = bundle_manifest_text(BUNDLE).size();
    for (const auto& [path, bytes] : BUNDLE) total += bytes.size();
    // Twice the unpacked size, manifest included, plus a fixed margin. The files alone are 11 +
    // 300000 + 5 = 300016 bytes, so they account for 600032 of the need.
    const std::uint64_t need = 2 * total + SPACE_MARGIN;
    std::vector<fs::path> asked;
    // One byte short of the need is refused; the need itself stages.
    std::uint64_t free = need - 1;
    // Stands in for the disk query. `free` is captured by reference, so assigning it later changes
    // what the next call reports.
    const detail::FreeSpace space = [&](const fs::path& path) {
        asked.push_back(path);
        return free;
    };
    const std::optional<Refusal> r =
        refusal_of([&] { detail::stage(dir.path() / "package.zip", release_of(), install, space); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "not enough free space: " + std::to_string(need - 1) + " < " + std::to_string(need));
    EXPECT_EQ(r->message, "空き容量が足りません（約 " + format_size(static_cast<std::int64_t>(need)) + " 必要）。");
    // The literal repeats the check above without format_size, so a change to the margin or to the
    // rounding shows up here.
    EXPECT_EQ(r->message, "空き容量が足りません（約 64.6 MB 必要）。");
    // Asked exactly once, and about the install folder, because that is where the bundle unpacks.
    // This has to stand before the second stage call, which asks again and would add to the list.
    EXPECT_EQ(asked, std::vector<fs::path>{install});
    EXPECT_TRUE(names_in(install).empty());
    free = need;
    EXPECT_EQ(verify_bundle(detail::stage(dir.path() / "package.zip", release_of(), install, space).app_dir).size(),
              BUNDLE.size());
}

TEST(UpdaterStaging, AFileFaultWhileUnpackingIsAStagingFailure) {
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directory(install);
    // Returns errno 28, "no space left on device" on Linux, when core.dll is created; 0 lets other
    // operations go ahead. core.dll is the last member of the package, so the failure comes late
    // and not at the first file. The hook stays in force until the object leaves scope.
    const quorvane::platform::ScopedFaultHook hook([](quorvane::platform::Operation op, const fs::path& path) {
        return op == quorvane::platform::Operation::create_exclusive && path.filename() == "core.dll" ? 28 : 0;
    });
    const std::optional<Refusal> r = stage_refusal(dir.path(), forge::build(good_package()), install);
    ASSERT_TRUE(r);
    // The text after the number is the system's own wording, so it is left out of the comparison.
    EXPECT_TRUE(r->detail.starts_with("staging failed: [Errno 28] ")) << r->detail;
    EXPECT_EQ(r->message, "更新ファイルを展開できませんでした。");
    EXPECT_TRUE(names_in(install).empty());
}

TEST(UpdaterStaging, ThePackagingToolsOutputStages) {
    TempDir dir;
    // Two levels up from the fixtures folder is the source root, where the packaging tool lies
    // under tools/update.
    const fs::path source = fs::path(QUORVANE_FIXTURES_DIR).parent_path().parent_path();
    for (const auto& [path, bytes] : BUNDLE) quorvane_test::write_file(dir.path() / "tree" / path, bytes);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "install");
    // The single quotes keep paths with blanks in one piece for the shell. The tool's standard
    // output, a JSON object with the ZIP's path and digest, goes to package.json. The version must
    // be the default of release_of(), or the top folder would not match.
    const std::string command = "python3 '" + (source / "tools" / "update" / "package").string() + "' zip '" +
                                (dir.path() / "tree").string() + "' 0.5.0 '" + (dir.path() / "out").string() +
                                "' > '" + (dir.path() / "package.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const nlohmann::json made = nlohmann::json::parse(quorvane_test::read_file(dir.path() / "package.json"));
    EXPECT_EQ(made["sha256"], sha256_hex(quorvane_test::read_file(made["path"].get<std::string>())));
    const StagedUpdate staged = stage(made["path"].get<std::string>(), release_of(), dir.path() / "install");
    EXPECT_EQ(verify_bundle(staged.app_dir).size(), BUNDLE.size());
    // The program must keep its owner execute bit through packing and unpacking. Permissions are
    // bit flags, so the bit is masked out and compared with none.
    EXPECT_NE(fs::status(staged.app_dir / "Quorvane.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(UpdaterStaging, VerifyRefusesLinks) {
    TempDir dir;
    quorvane_test::write_file(dir.path() / "MANIFEST.json", bundle_manifest_text({{"Quorvane.exe", "x"}}));
    quorvane_test::write_file(dir.path() / "Quorvane.exe", "x");
    // A first pass without the link shows that the bundle itself is in order. The count is 1
    // because MANIFEST.json is not an entry of its own list.
    EXPECT_EQ(verify_bundle(dir.path()).size(), 1u);
    // The link leads back to the folder that contains it, so a walk that followed links would go
    // round in circles. It is reported as a link and not as an extra file, which means the type is
    // checked before the comparison with the list.
    fs::create_directory_symlink(dir.path(), dir.path() / "loop");
    const std::optional<Refusal> r = refusal_of([&] { verify_bundle(dir.path()); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "link in staged bundle: loop");
    EXPECT_EQ(r->message, "更新ファイルの中身が想定と違います。");
}

}  // namespace
