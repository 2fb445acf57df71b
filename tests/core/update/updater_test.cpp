#include "quorvane/core/update/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/update/update_fixtures.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/update/updater_internal.hpp"
#include "support/connect_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"
#include "tools/update/test_server.hpp"

namespace {

using namespace quorvane::updater;
using quorvane_test::TempDir;
using quorvane_test::update::envelope;
using quorvane_test::update::loopback_source;
using quorvane_test::update::manifest;
using quorvane_test::update::Refusal;
using quorvane_test::update::refusal_of;
using quorvane_test::update::sha256_hex;
namespace fs = std::filesystem;

Environment environment(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

const std::string TEST_KEY_TEXT = "test-local=" + quorvane_tools::base64(std::string(32, 'k'));

// --- versions -----------------------------------------------------------------

TEST(UpdaterVersions, KeysAndOrder) {
    EXPECT_EQ(version_key("1.2.3"), (VersionKey{1, 2, 3, 3, 0}));
    EXPECT_EQ(version_key(" 0.4.0a6\n"), (VersionKey{0, 4, 0, 0, 6}));
    EXPECT_EQ(version_key("0.4.0b1"), (VersionKey{0, 4, 0, 1, 1}));
    EXPECT_EQ(version_key("0.4.0rc12"), (VersionKey{0, 4, 0, 2, 12}));
    EXPECT_EQ(version_key("01.2.3"), version_key("1.2.3"));
    EXPECT_EQ(version_key("999999.0.0"), (VersionKey{999999, 0, 0, 3, 0}));
    for (const char* bad : {"1.2", "1.2.3.4", "1.2.3a", "1.2.3c1", "1.2.3-rc1", "1.2.3 rc1", "1234567.0.0", "v1.2.3",
                            "", "1..2", "1.2.3rc1234567", "١.٢.٣"}) {
        EXPECT_FALSE(version_key(bad)) << bad;
    }
    EXPECT_FALSE(version_key(nlohmann::json(123)));
    EXPECT_FALSE(version_key(nlohmann::json(nullptr)));
    EXPECT_TRUE(version_key(nlohmann::json("1.2.3")));

    EXPECT_TRUE(is_newer("0.4.0b1", "0.4.0a3"));
    EXPECT_TRUE(is_newer("0.4.0rc1", "0.4.0b1"));
    EXPECT_TRUE(is_newer("0.4.0", "0.4.0rc1"));
    EXPECT_TRUE(is_newer("0.4.0rc1", "0.4.0b9"));
    EXPECT_TRUE(is_newer("0.4.0", "0.4.0rc9"));
    EXPECT_TRUE(is_newer("0.10.0", "0.9.9"));
    EXPECT_FALSE(is_newer("01.2.3", "1.2.3"));
    EXPECT_FALSE(is_newer("0.4.0b9", "0.4.0rc1"));
    for (const char* never : {"1.2", "1.2.3.4", "x"}) {
        EXPECT_FALSE(is_newer(never, "0.0.1"));
        EXPECT_FALSE(is_newer("99.0.0", never));
    }
}

// --- addresses and the source -----------------------------------------------------

TEST(UpdaterAddresses, CheckUrlTable) {
    const Refusal malformed{"", "更新元の URL が正しくありません。"};
    const Refusal credentials{"refused update URL with credentials", "更新元の URL に資格情報を含めることはできません。"};
    const Refusal plain{"", "https 以外の更新元には接続しません。"};
    struct Case {
        std::string url;
        bool loopback;
        std::optional<Refusal> refusal;  // none: accepted
    };
    const std::vector<Case> cases = {
        {"https://dl.example.org/updates/quorvane/update.json", false, std::nullopt},
        {"HTTPS://dl.example.org:443/x", false, std::nullopt},
        {"https://dl.example.org:0/x", false, std::nullopt},
        {"http://127.0.0.1:8080/update.json", true, std::nullopt},
        {"HTTP://LOCALHOST:1/", true, std::nullopt},
        {"http://127.0.0.1:8080/update.json", false, plain},
        {"http://127.0.0.1/update.json", true, plain},
        {"http://127.0.0.1:/update.json", true, plain},
        {"http://10.0.0.1:8080/", true, plain},
        {"http://127.0.0.2:8080/", true, plain},
        {"ftp://dl.example.org/x", false, plain},
        {"https:///x", false, plain},
        {"https:x", false, plain},
        {"dl.example.org/x", false, plain},
        {"https://user@dl.example.org/x", false, credentials},
        {"https://user:pw@dl.example.org/x", false, credentials},
        {"https://@dl.example.org/x", false, credentials},
        {"https://dl.example.org:65536/x", false, malformed},
        {"https://dl.example.org:8x/x", false, malformed},
        {"https://[::1/x", false, malformed},
        {"https://dl.example.org/a b", false, malformed},
        {"https://dl.example.org/\x01", false, malformed},
        {"", false, malformed},
        {"https://dl.example.org/" + std::string(2048, 'a'), false, malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<Refusal> r = refusal_of([&] { EXPECT_EQ(check_url(c.url, c.loopback), c.url); });
        ASSERT_EQ(r.has_value(), c.refusal.has_value());
        if (!r) continue;
        EXPECT_EQ(r->message, c.refusal->message);
        if (!c.refusal->detail.empty()) {
            EXPECT_EQ(r->detail, c.refusal->detail);
        }
    }
    EXPECT_EQ(refusal_of([] { check_url("https://h/a b"); })->detail, "refused update URL: 'https://h/a b'");
    EXPECT_EQ(refusal_of([] { check_url("http://h/"); })->detail, "refused non-https update URL: http://h/");
    EXPECT_NO_THROW(check_url("https://dl.example.org/" + std::string(2048 - 23, 'a')));
}

TEST(UpdaterSource, DefaultSourceTrustsOnlyTheProductionKeys) {
    // This repository's build carries no production key.
    EXPECT_TRUE(production_keys().empty());
    const UpdateSource source = resolve_source(environment({}));
    EXPECT_EQ(source.manifest_url, DEFAULT_MANIFEST_URL);
    EXPECT_TRUE(std::string(DEFAULT_MANIFEST_URL).ends_with("/updates/quorvane/update.json"));
    EXPECT_TRUE(std::string(PAGE_URL).ends_with("/quorvane/"));
    EXPECT_FALSE(source.loopback_http);
    EXPECT_EQ(source.trusted_keys, production_keys());
    // The test key is ignored without the override, even when malformed.
    EXPECT_EQ(resolve_source(environment({{"QUORVANE_UPDATE_TEST_KEY", "garbage"}})), source);
    EXPECT_EQ(resolve_source(environment({{"QUORVANE_UPDATE_URL", "  "}, {"QUORVANE_UPDATE_TEST_KEY", "x"}})), source);
}

TEST(UpdaterSource, OverrideOnlyForALoopbackSourceWithAPort) {
    const UpdateSource source = resolve_source(environment(
        {{"QUORVANE_UPDATE_URL", " http://127.0.0.1:8765/update.json "}, {"QUORVANE_UPDATE_TEST_KEY", TEST_KEY_TEXT}}));
    EXPECT_EQ(source.manifest_url, "http://127.0.0.1:8765/update.json");
    EXPECT_TRUE(source.loopback_http);
    ASSERT_EQ(source.trusted_keys.size(), 1u);
    EXPECT_EQ(source.trusted_keys[0].first, "test-local");

    const std::string not_loopback =
        "試験用の取得元（QUORVANE_UPDATE_URL）は http://127.0.0.1:<ポート>/ か http://localhost:<ポート>/ だけです。";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"https://dl.example.org/update.json", not_loopback},
        {"http://dl.example.org:8080/update.json", "https 以外の更新元には接続しません。"},
        {"http://127.0.0.1/update.json", "https 以外の更新元には接続しません。"},
        {"http://127.0.0.1:port/update.json", "更新元の URL が正しくありません。"},
        {"http://user@127.0.0.1:80/", "更新元の URL に資格情報を含めることはできません。"},
    };
    for (const auto& [url, message] : refused) {
        const std::optional<Refusal> r = refusal_of([&] { resolve_source(environment({{"QUORVANE_UPDATE_URL", url}})); });
        ASSERT_TRUE(r) << url;
        EXPECT_EQ(r->message, message) << url;
    }
    EXPECT_EQ(refusal_of([] { resolve_source(environment({{"QUORVANE_UPDATE_URL", "https://h/u.json"}})); })->detail,
              "QUORVANE_UPDATE_URL is not a loopback test source: https://h/u.json");
}

TEST(UpdaterSource, TestKeyTable) {
    const std::string id_text =
        "試験用の署名鍵（QUORVANE_UPDATE_TEST_KEY）は test- で始まる key_id=公開鍵 の形で指定してください。";
    const std::string key_text = "試験用の署名鍵（QUORVANE_UPDATE_TEST_KEY）の公開鍵の形式が正しくありません。";
    const std::string k32 = quorvane_tools::base64(std::string(32, 'k'));
    EXPECT_EQ(parse_test_key(" test-a = " + k32 + " "), (std::pair<std::string, std::string>{"test-a", k32}));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"prod-a=" + k32, id_text},
        {"test-a", id_text},
        {"test-a" + k32.substr(0, 43), id_text},
        {"=" + k32, id_text},
        {"test-a b=" + k32, id_text},
        {"test-" + std::string(60, 'x') + "=" + k32, id_text},
        {"test-a=" + quorvane_tools::base64(std::string(31, 'k')), key_text},
        {"test-a=" + quorvane_tools::base64(std::string(33, 'k')), key_text},
        {"test-a=" + k32.substr(0, 43), key_text},
        {"test-a=", key_text},
    };
    for (const auto& [text, message] : refused) {
        EXPECT_EQ(refusal_of([&] { parse_test_key(text); })->message, message) << text;
    }
    EXPECT_EQ(refusal_of([&] { parse_test_key("x"); })->detail, "QUORVANE_UPDATE_TEST_KEY: key id must start with test-");
    EXPECT_EQ(refusal_of([&] { parse_test_key("test-a=AAAA"); })->detail,
              "QUORVANE_UPDATE_TEST_KEY: public key is not 32 bytes of base64");
    // With the override, a bad test key stops the source.
    const std::optional<Refusal> r = refusal_of([] {
        resolve_source(environment({{"QUORVANE_UPDATE_URL", "http://localhost:1/u.json"}, {"QUORVANE_UPDATE_TEST_KEY", "k=v"}}));
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, id_text);
}

// --- the manifest -------------------------------------------------------------------

const UpdateSource SOURCE = loopback_source("http://127.0.0.1:9/updates/quorvane/update.json");

TEST(UpdaterManifest, ReadsARelease) {
    nlohmann::ordered_json m = manifest("1.2.3", 4096, std::string(64, 'A'));
    m["version"] = "  1.2.3 ";
    const Release release = parse_manifest(m, SOURCE);
    EXPECT_EQ(release.version, "1.2.3");
    EXPECT_EQ(release.name, "Quorvane-1.2.3-win64.zip");
    EXPECT_EQ(release.url, "http://127.0.0.1:9/updates/quorvane/files/Quorvane-1.2.3-win64.zip");
    EXPECT_EQ(release.sha256, std::string(64, 'a'));
    EXPECT_EQ(release.size, 4096);
    EXPECT_EQ(release.notes, "Fixes.\nMore fixes.");
    m.erase("notes");
    EXPECT_EQ(parse_manifest(m, SOURCE).notes, "");
    m["notes"] = nullptr;
    EXPECT_EQ(parse_manifest(m, SOURCE).notes, "");
    m["portable"]["size"] = MAX_PACKAGE_BYTES;
    EXPECT_EQ(parse_manifest(m, SOURCE).size, MAX_PACKAGE_BYTES);
    m["portable"]["size"] = 1;
    EXPECT_EQ(parse_manifest(m, SOURCE).size, 1);
}

TEST(UpdaterManifest, RefusalTable) {
    const std::string general = "更新情報の形式が正しくありません。";
    using Edit = std::function<void(nlohmann::ordered_json&)>;
    const std::vector<std::tuple<std::string, Edit, std::string, std::string>> cases = {
        {"not an object", [](auto& m) { m = nlohmann::ordered_json::array(); }, "manifest is not an object", general},
        {"product", [](auto& m) { m["product"] = "other"; }, "manifest is for another product: 'other'",
         "更新情報が別の製品のものです。更新しません。"},
        {"no product", [](auto& m) { m.erase("product"); }, "manifest is for another product: None",
         "更新情報が別の製品のものです。更新しません。"},
        {"version", [](auto& m) { m["version"] = "1.2"; }, "manifest version cannot be read: '1.2'",
         "更新情報の版を読み取れません。"},
        {"version number", [](auto& m) { m["version"] = 5; }, "manifest version cannot be read: 5",
         "更新情報の版を読み取れません。"},
        {"notes", [](auto& m) { m["notes"] = 5; }, "manifest notes is not text", general},
        {"notes list", [](auto& m) { m["notes"] = {"a"}; }, "manifest notes is not text", general},
        {"portable", [](auto& m) { m.erase("portable"); }, "manifest has no portable package",
         "この版の更新ファイルが登録されていません。"},
        {"portable text", [](auto& m) { m["portable"] = "x"; }, "manifest has no portable package",
         "この版の更新ファイルが登録されていません。"},
        {"name", [](auto& m) { m["portable"]["name"] = "Quorvane-0.5.1-win64.zip"; },
         "package name 'Quorvane-0.5.1-win64.zip' does not match version 0.5.0",
         "更新情報の版とファイル名が一致しません。更新しません。"},
        {"path", [](auto& m) { m["portable"]["path"] = "files/../Quorvane-0.5.0-win64.zip"; },
         "package path 'files/../Quorvane-0.5.0-win64.zip' is not files/Quorvane-0.5.0-win64.zip",
         "更新情報のファイルの場所が不正です。"},
        {"sha256 short", [](auto& m) { m["portable"]["sha256"] = std::string(63, 'a'); },
         "manifest has no usable SHA-256", "更新ファイルの SHA-256 が無いため、更新しません。"},
        {"sha256 letters", [](auto& m) { m["portable"]["sha256"] = std::string(63, 'a') + "g"; },
         "manifest has no usable SHA-256", "更新ファイルの SHA-256 が無いため、更新しません。"},
        {"size true", [](auto& m) { m["portable"]["size"] = true; }, "package size is not usable: True", general},
        {"size 0", [](auto& m) { m["portable"]["size"] = 0; }, "package size is not usable: 0", general},
        {"size over", [](auto& m) { m["portable"]["size"] = 536870913; }, "package size is not usable: 536870913",
         general},
        {"size negative", [](auto& m) { m["portable"]["size"] = -1; }, "package size is not usable: -1", general},
        {"size float", [](auto& m) { m["portable"]["size"] = 10.0; }, "package size is not usable: 10.0", general},
        {"size text", [](auto& m) { m["portable"]["size"] = "10"; }, "package size is not usable: '10'", general},
        {"size missing", [](auto& m) { m["portable"].erase("size"); }, "package size is not usable: None", general},
    };
    for (const auto& [label, edit, detail, message] : cases) {
        nlohmann::ordered_json m = manifest();
        edit(m);
        const std::optional<Refusal> r = refusal_of([&] { parse_manifest(m, SOURCE); });
        ASSERT_TRUE(r) << label;
        EXPECT_EQ(r->detail, detail) << label;
        EXPECT_EQ(r->message, message) << label;
    }
    // The package address must stay an address this source may fetch.
    const UpdateSource https_source{"https://dl.example.org/u/update.json", false, {}};
    EXPECT_EQ(parse_manifest(manifest(), https_source).url, "https://dl.example.org/u/files/Quorvane-0.5.0-win64.zip");
    const UpdateSource no_authority{"file:/u/update.json", true, {}};
    const std::optional<Refusal> r = refusal_of([&] { parse_manifest(manifest(), no_authority); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "package path refused: 'files/Quorvane-0.5.0-win64.zip'");
    EXPECT_EQ(r->message, "更新情報のファイルの場所が不正です。");
}

TEST(UpdaterManifest, NotesAreCleaned) {
    nlohmann::ordered_json m = manifest();
    static constexpr char NOTES[] = "one\r\ntwo\rthree\x00" "four\x1b[0m\tfive\x7f\x0b\x0c" "six";
    m["notes"] = std::string(NOTES, sizeof NOTES - 1);
    EXPECT_EQ(parse_manifest(m, SOURCE).notes, "one\ntwo\nthreefour[0m\tfivesix");
    m["notes"] = std::string(7999, 'a') + "日本";
    EXPECT_EQ(parse_manifest(m, SOURCE).notes, std::string(7999, 'a') + "日");
}

TEST(UpdaterManifest, OpenUpdateMapsTheEnvelopeRefusals) {
    const std::string raw = envelope(manifest().dump());
    EXPECT_EQ(open_update(raw, SOURCE)["version"], "0.5.0");
    const std::optional<Refusal> no_key = refusal_of([&] { open_update(raw, UpdateSource{SOURCE.manifest_url, true, {}}); });
    EXPECT_EQ(no_key->detail, "no trusted update signing key in this build");
    EXPECT_EQ(no_key->message, NO_KEY_MESSAGE);
    const std::optional<Refusal> bad = refusal_of([&] { open_update("{}", SOURCE); });
    EXPECT_EQ(bad->detail, "update.json refused: 更新情報の形式（format）に対応していません。");
    EXPECT_EQ(bad->message, "更新情報の形式（format）に対応していません。");
    const std::optional<Refusal> deep = refusal_of([&] { open_update(std::string(100, '[') + std::string(100, ']'), SOURCE); });
    EXPECT_EQ(deep->detail, "update.json is nested too deeply");
    EXPECT_EQ(deep->message, "更新情報（update.json）の形式が不正です。");
}

// --- small rules ------------------------------------------------------------------------

TEST(UpdaterRules, NotesExcerpt) {
    std::string twelve, thirteen;
    for (int i = 1; i <= 13; ++i) {
        if (i <= 12) twelve += (i > 1 ? "\n" : "") + std::to_string(i);
        thirteen += (i > 1 ? "\n" : "") + std::to_string(i);
    }
    EXPECT_EQ(notes_excerpt(twelve), twelve);
    EXPECT_EQ(notes_excerpt(thirteen), twelve + "\n…");
    EXPECT_EQ(notes_excerpt("\n\n" + twelve + "\n\n"), twelve);
    EXPECT_EQ(notes_excerpt(""), "");
    EXPECT_EQ(notes_excerpt("\n\n"), "");
    EXPECT_EQ(notes_excerpt("a\n\nb", 2), "a\n\n…");
}

TEST(UpdaterRules, SizesAndTimes) {
    EXPECT_EQ(format_size(0), "0.0 MB");
    EXPECT_EQ(format_size(1048576), "1.0 MB");
    EXPECT_EQ(format_size(1572864), "1.5 MB");
    EXPECT_EQ(format_size(536870912), "512.0 MB");
    const Clock::time_point moment = Clock::time_point(std::chrono::seconds(1765800000)) + std::chrono::milliseconds(700);
    EXPECT_EQ(format_utc(moment), "2025-12-15T12:00:00Z");
    EXPECT_EQ(parse_utc("2025-12-15T12:00:00Z"), Clock::time_point(std::chrono::seconds(1765800000)));
    EXPECT_EQ(format_utc(*parse_utc("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
    for (const char* bad : {"2025-12-15T12:00:00", "2025-12-15 12:00:00Z", "2025-13-01T00:00:00Z",
                            "2025-02-29T00:00:00Z", "2025-12-15T24:00:00Z", "2025-1-5T1:2:3Z", "", "x",
                            "2025-12-15T12:00:00+00:00"}) {
        EXPECT_FALSE(parse_utc(bad)) << bad;
    }
}

TEST(UpdaterRules, StartupCheckDue) {
    const Clock::time_point now = *parse_utc("2026-12-15T12:00:00Z");
    const auto stamp = [&](Clock::duration ago) { return std::optional<std::string>(format_utc(now - ago)); };
    using std::chrono::hours;
    using std::chrono::minutes;
    EXPECT_FALSE(startup_check_due(false, std::nullopt, now));
    EXPECT_TRUE(startup_check_due(true, std::nullopt, now));
    EXPECT_TRUE(startup_check_due(true, std::string("garbage"), now));
    EXPECT_FALSE(startup_check_due(true, stamp(hours(23) + minutes(59)), now));
    EXPECT_TRUE(startup_check_due(true, stamp(hours(24)), now));
    EXPECT_TRUE(startup_check_due(true, stamp(-minutes(90)), now));
    EXPECT_FALSE(startup_check_due(true, stamp(-minutes(30)), now));
    EXPECT_FALSE(startup_check_due(false, stamp(hours(48)), now));
}

TEST(UpdaterRules, ShouldNotify) {
    Release release;
    release.version = "0.5.0";
    const CheckResult newer{"0.4.0", release};
    EXPECT_TRUE(newer.newer());
    EXPECT_TRUE(should_notify(newer, false, std::nullopt));
    EXPECT_FALSE(should_notify(newer, false, std::string("0.5.0")));
    EXPECT_TRUE(should_notify(newer, true, std::string("0.5.0")));
    EXPECT_TRUE(should_notify(newer, false, std::string("0.4.9")));
    for (const char* current : {"0.5.0", "0.6.0"}) {
        const CheckResult same{current, release};
        EXPECT_FALSE(should_notify(same, true, std::nullopt));
        EXPECT_FALSE(should_notify(same, false, std::nullopt));
    }
    EXPECT_EQ(expected_package_name("1.2.3"), "Quorvane-1.2.3-win64.zip");
    EXPECT_EQ(USER_AGENT, "Quorvane-updater/" + std::string(quorvane::VERSION));
}

// --- against the loopback test server ------------------------------------------------------

// A folder served on loopback, with update.json signed by the test key.
struct Served {
    TempDir root{"quorvane-update-served-"};
    std::unique_ptr<quorvane_tools::TestServer> server;
    UpdateSource source;

    explicit Served(const std::string& package = "package bytes", std::int64_t declared_size = -1) {
        const std::string digest = sha256_hex(package);
        const nlohmann::ordered_json m =
            manifest("0.5.0", declared_size < 0 ? static_cast<std::int64_t>(package.size()) : declared_size, digest);
        quorvane_test::write_file(root.path() / "update.json", envelope(m.dump()));
        quorvane_test::write_file(root.path() / "files" / "Quorvane-0.5.0-win64.zip", package);
        server = std::make_unique<quorvane_tools::TestServer>(
            quorvane_tools::ServerOptions{root.path(), {}, std::chrono::seconds(60), 0});
        source = loopback_source(server->base_url() + "update.json");
    }
};

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

TEST(UpdaterNetwork, ChecksAgainstTheLoopbackSource) {
    Served served;
    const CheckResult result = check(served.source, "0.4.0");
    EXPECT_TRUE(result.newer());
    EXPECT_EQ(result.release.version, "0.5.0");
    EXPECT_EQ(result.release.url, served.server->base_url() + "files/Quorvane-0.5.0-win64.zip");
    EXPECT_EQ(served.server->requests(), 1u);
    EXPECT_FALSE(check(served.source, "0.5.0").newer());
}

TEST(UpdaterNetwork, ReadsAManifestOfExactlyOneMebibyteAndRefusesOneByteMore) {
    Served served;
    const std::string signed_envelope = envelope(manifest().dump());
    // JSON allows white space after the value: pad the envelope to the limit.
    std::string exact = signed_envelope;
    exact.resize(MAX_MANIFEST_BYTES, ' ');
    quorvane_test::write_file(served.root.path() / "update.json", exact);
    EXPECT_EQ(fetch_manifest(served.source).version, "0.5.0");
    quorvane_test::write_file(served.root.path() / "update.json", exact + " ");
    const std::optional<Refusal> r = refusal_of([&] { fetch_manifest(served.source); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "update.json is too large");
    EXPECT_EQ(r->message, "更新情報の形式が正しくありません。");
    // A body far beyond the limit is cut off just the same.
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, std::nullopt, 50u << 20});
    EXPECT_EQ(refusal_of([&] { fetch_manifest(served.source); })->detail, "update.json is too large");
}

TEST(UpdaterNetwork, HttpStatusesMapToTheirTexts) {
    Served served;
    for (const int code : {404, 500}) {
        served.server->set_rule("/update.json", quorvane_tools::ServerRule{code, std::nullopt, 0});
        const std::optional<Refusal> r = refusal_of([&] { fetch_manifest(served.source); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, "更新情報を取得: HTTP " + std::to_string(code));
        EXPECT_EQ(r->message, "更新情報を取得できませんでした（HTTP " + std::to_string(code) + "）。");
    }
}

TEST(UpdaterNetwork, RedirectsAreFollowedOnlyWithinTheLoopbackSource) {
    Served served;
    const std::string base = served.server->base_url();
    quorvane_test::write_file(served.root.path() / "moved" / "update.json",
                              quorvane_test::read_file(served.root.path() / "update.json"));
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, base + "moved/update.json", 0});
    EXPECT_EQ(fetch_manifest(served.source).version, "0.5.0");
    // A relative Location is resolved against the address it came from.
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, "/moved/update.json", 0});
    EXPECT_EQ(fetch_manifest(served.source).version, "0.5.0");

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"https://dl.example.org/update.json", "試験用の更新元から別の場所への転送には従いません。"},
        {"http://dl.example.org:" + std::to_string(served.server->port()) + "/update.json",
         "https 以外の更新元には接続しません。"},
        {"//dl.example.org/update.json", "https 以外の更新元には接続しません。"},
        {"http://user@127.0.0.1:" + std::to_string(served.server->port()) + "/moved/update.json",
         "更新元の URL に資格情報を含めることはできません。"},
    };
    for (const auto& [location, message] : refused) {
        const std::size_t before = served.server->requests();
        served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, location, 0});
        const std::optional<Refusal> r = refusal_of([&] { fetch_manifest(served.source); });
        ASSERT_TRUE(r) << location;
        EXPECT_EQ(r->message, message) << location;
        EXPECT_EQ(served.server->requests(), before + 1) << "the refused address is never asked";
    }
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, "https://dl.example.org/u.json", 0});
    EXPECT_EQ(refusal_of([&] { fetch_manifest(served.source); })->detail,
              "refused redirect away from the test source: https://dl.example.org/u.json");

    // A redirect loop ends.
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, base + "update.json", 0});
    const std::optional<Refusal> loop = refusal_of([&] { fetch_manifest(served.source); });
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->message, "更新情報を取得できませんでした。通信環境を確認してください。");
}

TEST(UpdaterNetwork, AnAddressThatLibcurlReadsOtherwiseIsRefusedQuoted) {
    // libcurl reads the host 0x7f.1 as 127.0.0.1; the address checked is not
    // the one that would be asked.
    const std::unique_ptr<Opener> opener = build_opener(UpdateSource{"https://dl.example.org/update.json", false, {}});
    const std::optional<Refusal> r =
        refusal_of([&] { opener->open("https://0x7f.1/update.json", {}, std::chrono::seconds(1), nullptr); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "refused update URL: 'https://0x7f.1/update.json'");
    EXPECT_EQ(r->message, "更新元の URL が正しくありません。");
}

// An opener that records its calls and never touches the network.
struct CountingOpener final : Opener {
    int calls = 0;
    std::unique_ptr<Response> open(const std::string&, const Headers&, std::chrono::seconds, const std::atomic<bool>*,
                                   Deadline) override {
        ++calls;
        throw TransportError(TransportError::Kind::other, "Test", "no network here");
    }
};

TEST(UpdaterNetwork, WithoutKeysNoRequestIsMade) {
    Served served;
    UpdateSource keyless = served.source;
    keyless.trusted_keys.clear();
    for (int i = 0; i < 2; ++i) {
        const std::optional<Refusal> r = refusal_of([&] { check(keyless, "0.4.0"); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, "no trusted update signing key in this build");
        EXPECT_EQ(r->message, NO_KEY_MESSAGE);
    }
    EXPECT_EQ(served.server->requests(), 0u);
    // The default source of this build (no production key) never asks anyone.
    CountingOpener opener;
    const std::optional<Refusal> r = refusal_of([&] { check(resolve_source(environment({})), "0.4.0", &opener); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, NO_KEY_MESSAGE);
    EXPECT_EQ(opener.calls, 0);
}

TEST(UpdaterNetwork, ALoopbackSourceIsReachedWithoutAnyProxy) {
    const quorvane_test::NoProxyVariables no_proxies;
    quorvane_test::ConnectProxy proxy(0);
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    std::vector<std::unique_ptr<quorvane_test::ScopedVariable>> set;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        set.push_back(std::make_unique<quorvane_test::ScopedVariable>(name, address));
    }
    Served served;
    EXPECT_TRUE(check(served.source, "0.4.0").newer());
    EXPECT_EQ(served.server->requests(), 1u);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(UpdaterNetwork, AnHttpsSourceGoesThroughTheSystemsProxyWhoseCredentialsAreNeverShown) {
    const quorvane_test::NoProxyVariables no_proxies;
    quorvane_test::ConnectProxy proxy(0, 502);  // refuses every tunnel
    const quorvane_test::ScopedVariable set_proxy(
        "https_proxy", "http://upuser:Secret-Proxy-Word@127.0.0.1:" + std::to_string(proxy.port()));
    UpdateSource source = loopback_source("https://updates.example.invalid/quorvane/update.json");
    source.loopback_http = false;
    const std::optional<Refusal> refused = refusal_of([&] { fetch_manifest(source); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "更新情報を取得できませんでした。通信環境を確認してください。");
    for (const std::string& text : {refused->detail, refused->message}) {
        EXPECT_EQ(text.find("Secret-Proxy-Word"), std::string::npos) << text;
        EXPECT_EQ(text.find("upuser"), std::string::npos) << text;
    }
    const std::vector<quorvane_test::ProxyRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line, "CONNECT updates.example.invalid:443 HTTP/1.1");
    EXPECT_EQ(seen[0].headers.count("proxy-authorization") ? seen[0].headers.at("proxy-authorization") : "",
              "Basic dXB1c2VyOlNlY3JldC1Qcm94eS1Xb3Jk");  // "upuser:Secret-Proxy-Word"

    // The setting's no_proxy takes a request off the proxy (here straight to
    // a loopback port where nothing listens).
    const quorvane_test::ScopedVariable bypass("no_proxy", "127.0.0.1");
    source.manifest_url = "https://127.0.0.1:" + std::to_string(quorvane_test::closed_loopback_port()) + "/update.json";
    const std::optional<Refusal> direct = refusal_of([&] { fetch_manifest(source); });
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct->detail.starts_with("更新情報を取得: CurlError 7: ")) << direct->detail;
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(UpdaterNetwork, AProxyAddressOfAnyShapeNeverShowsItsPasswordInAnError) {
    const quorvane_test::NoProxyVariables no_proxies;
    quorvane_test::ConnectProxy proxy(0, 502);  // refuses every tunnel
    const std::string port = std::to_string(proxy.port());
    UpdateSource source = loopback_source("https://updates.example.invalid/quorvane/update.json");
    source.loopback_http = false;
    // An unescaped '/' in the password: still handed over as credentials.
    {
        const quorvane_test::ScopedVariable set_proxy("https_proxy", "http://upuser:Pass/Word@127.0.0.1:" + port);
        const std::optional<Refusal> refused = refusal_of([&] { fetch_manifest(source); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->detail.find("Pass/Word"), std::string::npos) << refused->detail;
        const std::vector<quorvane_test::ProxyRequest> seen = proxy.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].headers.count("proxy-authorization") ? seen[0].headers.at("proxy-authorization") : "",
                  "Basic dXB1c2VyOlBhc3MvV29yZA==");  // "upuser:Pass/Word"
    }
    // Malformed addresses: libcurl's complaint quotes them, the detail not.
    for (const std::string& address : std::vector<std::string>{"http://upuser:Pass/Word@[::1:" + port, "http://upuser:Pass/Word@127.0.0.1:99999",
                                       "upuser:Pass-Word", "http://upuser:Pass/Word@:" + port}) {
        const quorvane_test::ScopedVariable set_proxy("https_proxy", address);
        const std::optional<Refusal> refused = refusal_of([&] { fetch_manifest(source); });
        ASSERT_TRUE(refused) << address;
        for (const std::string& text : {refused->detail, refused->message}) {
            EXPECT_EQ(text.find("Pass"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(UpdaterNetwork, AClientOptionThatCannotBeSetFailsTheRequest) {
    EXPECT_NO_THROW(detail::require_option(0, "CURLOPT_PROXY"));
    try {
        detail::require_option(48, "CURLOPT_PROTOCOLS_STR");
        ADD_FAILURE() << "no refusal";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::other);
        EXPECT_EQ(e.kind_name(), "CurlError 48");
        EXPECT_TRUE(std::string(e.what()).starts_with("cannot set CURLOPT_PROTOCOLS_STR: ")) << e.what();
        const std::optional<Refusal> r =
            refusal_of([&] { raise_request_failure("更新情報を取得", std::current_exception()); });
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->detail.starts_with("更新情報を取得: CurlError 48: cannot set CURLOPT_PROTOCOLS_STR: ")) << r->detail;
        EXPECT_EQ(r->message, "更新情報を取得できませんでした。通信環境を確認してください。");
    }
}

TEST(UpdaterNetwork, FaultsOfTheConnectionMapToTheirTexts) {
    // Nobody listens on the port of a server that has stopped.
    UpdateSource source;
    {
        Served served;
        source = served.source;
    }
    const std::optional<Refusal> refused = refusal_of([&] { fetch_manifest(source); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "更新情報を取得できませんでした。通信環境を確認してください。");
    EXPECT_TRUE(refused->detail.starts_with("更新情報を取得: CurlError 7: ")) << refused->detail;

    const std::vector<std::pair<std::exception_ptr, Refusal>> table = {
        {std::make_exception_ptr(TransportError(TransportError::Kind::timeout, "Timeout", "x")),
         {"更新ファイルを取得: timed out", "更新ファイルを取得できませんでした（時間切れ）。通信環境を確認してください。"}},
        {std::make_exception_ptr(TransportError(TransportError::Kind::certificate, "CertificateError", "self-signed")),
         {"更新ファイルを取得: certificate verification failed: self-signed",
          "更新ファイルを取得できませんでした（更新元の証明書を確認できません）。"}},
        {std::make_exception_ptr(HttpStatusError(503)),
         {"更新ファイルを取得: HTTP 503", "更新ファイルを取得できませんでした（HTTP 503）。"}},
        {std::make_exception_ptr(quorvane::platform::OSError(28, "/tmp/x")),
         {"更新ファイルを取得: OSError: [Errno 28] No space left on device: '/tmp/x'",
          "更新ファイルを取得できませんでした。通信環境を確認してください。"}},
        {std::make_exception_ptr(UpdateError("kept", "そのまま")), {"kept", "そのまま"}},
    };
    for (const auto& [error, expected] : table) {
        const std::optional<Refusal> r = refusal_of([&] { raise_request_failure("更新ファイルを取得", error); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, expected.detail);
        EXPECT_EQ(r->message, expected.message);
    }
    EXPECT_THROW(raise_request_failure("x", std::make_exception_ptr(UpdateCancelled())), UpdateCancelled);
}

TEST(UpdaterNetwork, AManifestThatNeverComesTimesOut) {
    // A listener that never answers: the connection is made (the system
    // queues it), the request is sent, and no byte comes back.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const UpdateSource source =
        loopback_source("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/update.json");
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Refusal> r = refusal_of([&] { fetch_manifest(source); });
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(listener);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "更新情報を取得: timed out");
    EXPECT_EQ(r->message, "更新情報を取得できませんでした（時間切れ）。通信環境を確認してください。");
    EXPECT_GE(waited, MANIFEST_TIMEOUT - std::chrono::seconds(1));
    EXPECT_LT(waited, MANIFEST_TIMEOUT + std::chrono::seconds(5));
}

// Reads a whole response through the client, each wait bounded by `wait`.
std::string read_all(const UpdateSource& source, const std::string& address, std::chrono::seconds wait) {
    const std::unique_ptr<Opener> opener = build_opener(source);
    const std::unique_ptr<Response> response = opener->open(address, {}, wait, nullptr);
    std::string out;
    char buffer[4096];
    while (const std::size_t n = response->read(buffer, sizeof buffer)) out.append(buffer, n);
    return out;
}

const std::string PACKAGE_PATH = "/files/Quorvane-0.5.0-win64.zip";

TEST(UpdaterNetwork, TheTimeOutBoundsEachWaitNotTheAverageSpeed) {
    using std::chrono::milliseconds;
    Served served("abcd");
    const std::string address = served.server->base_url() + PACKAGE_PATH.substr(1);
    // A byte every 1.5 s: every wait is shorter than the 2 s allowed, though
    // fewer than one byte a second come on average.
    served.server->set_rule(PACKAGE_PATH, quorvane_tools::ServerRule{std::nullopt, std::nullopt, 0, 0, 1, milliseconds(1500)});
    EXPECT_EQ(read_all(served.source, address, std::chrono::seconds(2)), "abcd");

    // Half the body at once, then silence: the wait ends about 2 s after the
    // last byte, however fast the bytes before it came.
    served.server->set_rule(PACKAGE_PATH, quorvane_tools::ServerRule{std::nullopt, std::nullopt, 0, 0, 2, milliseconds(60000)});
    const auto start = std::chrono::steady_clock::now();
    try {
        read_all(served.source, address, std::chrono::seconds(2));
        ADD_FAILURE() << "no time-out";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::timeout) << e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(1800));
    EXPECT_LT(waited, milliseconds(3500));
}

TEST(UpdaterNetwork, AManifestThatTricklesEndsAtTheDeadlineAndACancelEndsItAtOnce) {
    using std::chrono::milliseconds;
    Served served;
    // A byte every 0.8 s: no wait ever reaches the 10 s allowed for one.
    served.server->set_rule("/update.json", quorvane_tools::ServerRule{std::nullopt, std::nullopt, 0, 0, 1, milliseconds(800)});
    auto start = std::chrono::steady_clock::now();
    std::optional<Refusal> r = refusal_of([&] { fetch_manifest(served.source, nullptr, nullptr, milliseconds(2500)); });
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "更新情報を取得: timed out");
    EXPECT_EQ(r->message, "更新情報を取得できませんでした（時間切れ）。通信環境を確認してください。");
    EXPECT_GE(waited, milliseconds(2400));
    EXPECT_LT(waited, milliseconds(4500));

    // The cancel the window's close sets ends the check within a wait slice.
    std::atomic<bool> cancel{false};
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(500));
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(check(served.source, "0.4.0", nullptr, &cancel), UpdateCancelled);
    waited = std::chrono::steady_clock::now() - start;
    closer.join();
    EXPECT_LT(waited, milliseconds(1500));
}

// --- download ---------------------------------------------------------------------------------

TEST(UpdaterDownload, DownloadsAndVerifiesThePackage) {
    const std::string package(700000, 'p');
    Served served(package);
    TempDir folder;
    const Release release = fetch_manifest(served.source);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const fs::path file = download(release, served.source, [&](std::int64_t r, std::int64_t t) { progress.emplace_back(r, t); },
                                   nullptr, folder.path());
    EXPECT_EQ(quorvane_test::read_file(file), package);
    EXPECT_EQ(file.filename(), "Quorvane-0.5.0-win64.zip");
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("Quorvane-update-"));
    EXPECT_EQ(file.parent_path().parent_path(), folder.path());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{700000, 700000}));
    for (const auto& [received, total] : progress) EXPECT_LE(received, total);

    discard_download(file);
    EXPECT_TRUE(entries(folder.path()).empty());
    discard_download(std::nullopt);
}

TEST(UpdaterDownload, OneByteOverStopsBeforeWritingAndLeavesNoFolder) {
    // Several pieces are written before the one that goes over the size.
    const std::string package(3 * CHUNK + 5000, 'p');
    Served served(package);
    TempDir folder;
    const Release release = fetch_manifest(served.source);
    served.server->set_rule("/files/Quorvane-0.5.0-win64.zip", quorvane_tools::ServerRule{std::nullopt, std::nullopt, 1});
    // Every write to the package file is seen; progress follows each write.
    int writes = 0;
    const quorvane::platform::ScopedFaultHook hook([&](quorvane::platform::Operation op, const fs::path& path) {
        if (op == quorvane::platform::Operation::write && path.filename() == release.name) ++writes;
        return 0;
    });
    std::vector<std::int64_t> progress;
    const std::optional<Refusal> r = refusal_of([&] {
        download(release, served.source, [&](std::int64_t received, std::int64_t) { progress.push_back(received); }, nullptr,
                 folder.path());
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "package is larger than the manifest says");
    EXPECT_EQ(r->message, "更新ファイルの大きさが一致しません。ファイルは削除しました。");
    EXPECT_EQ(writes, static_cast<int>(progress.size())) << "a piece was written that progress never saw";
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.back(), release.size);
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(UpdaterDownload, ShortOrAlteredPackagesAreRefusedAndRemoved) {
    const std::string package(5000, 'p');
    TempDir folder;
    {
        Served served(package, 5001);
        const std::optional<Refusal> r =
            refusal_of([&] { download(fetch_manifest(served.source), served.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, "package size 5000 differs from 5001");
        EXPECT_EQ(r->message, "更新ファイルの大きさが一致しません。ファイルは削除しました。");
    }
    {
        Served served(package);
        const Release release = fetch_manifest(served.source);
        quorvane_test::write_file(served.root.path() / "files" / "Quorvane-0.5.0-win64.zip", std::string(5000, 'q'));
        const std::optional<Refusal> r = refusal_of([&] { download(release, served.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, "package SHA-256 does not match the manifest");
        EXPECT_EQ(r->message, "更新ファイルの SHA-256 が一致しません。ファイルは削除しました。");
    }
    {
        // The response declares the size but ends before it: a short
        // package, not a network fault.
        Served served(package, 5001);
        served.server->set_rule(PACKAGE_PATH, quorvane_tools::ServerRule{std::nullopt, std::nullopt, 0, 1});
        const std::optional<Refusal> r =
            refusal_of([&] { download(fetch_manifest(served.source), served.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->detail, "package size 5000 differs from 5001");
        EXPECT_EQ(r->message, "更新ファイルの大きさが一致しません。ファイルは削除しました。");
        // It declares more than the manifest's size and sends just that.
        Served whole(package);
        whole.server->set_rule(PACKAGE_PATH, quorvane_tools::ServerRule{std::nullopt, std::nullopt, 0, 1});
        const std::optional<Refusal> over =
            refusal_of([&] { download(fetch_manifest(whole.source), whole.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(over);
        EXPECT_EQ(over->detail, "package is larger than the manifest says");
        EXPECT_EQ(over->message, "更新ファイルの大きさが一致しません。ファイルは削除しました。");
    }
    {
        Served served(package);
        const Release release = fetch_manifest(served.source);
        served.server->set_rule("/files/Quorvane-0.5.0-win64.zip", quorvane_tools::ServerRule{404, std::nullopt, 0});
        const std::optional<Refusal> r = refusal_of([&] { download(release, served.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->message, "更新ファイルを取得できませんでした（HTTP 404）。");
    }
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(UpdaterDownload, CancelRaisesUpdateCancelledAndLeavesNoFolder) {
    const std::string package(3 * CHUNK, 'p');
    Served served(package);
    TempDir folder;
    const Release release = fetch_manifest(served.source);
    std::atomic<bool> cancel{false};
    int calls = 0;
    try {
        download(release, served.source, [&](std::int64_t, std::int64_t) { ++calls; cancel = true; }, &cancel, folder.path());
        ADD_FAILURE() << "not cancelled";
    } catch (const UpdateCancelled& e) {
        EXPECT_STREQ(e.detail(), "download cancelled");
        EXPECT_EQ(e.message(), "取得を取り消しました。");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(entries(folder.path()).empty());
    // Cancelled before it starts: nothing is written either.
    EXPECT_THROW(download(release, served.source, {}, &cancel, folder.path()), UpdateCancelled);
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(UpdaterDownload, AFileFaultWhileWritingRemovesTheFolder) {
    Served served(std::string(1000, 'p'));
    TempDir folder;
    const Release release = fetch_manifest(served.source);
    const quorvane::platform::ScopedFaultHook hook([](quorvane::platform::Operation op, const fs::path&) {
        return op == quorvane::platform::Operation::write ? 28 : 0;
    });
    const std::optional<Refusal> r = refusal_of([&] { download(release, served.source, {}, nullptr, folder.path()); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->detail.starts_with("更新ファイルを取得: OSError: [Errno 28]")) << r->detail;
    EXPECT_EQ(r->message, "更新ファイルを取得できませんでした。通信環境を確認してください。");
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(UpdaterDownload, AFolderThatCannotBeMadeIsAnUpdateError) {
    Served served(std::string(10, 'p'));
    TempDir folder;
    const Release release = fetch_manifest(served.source);
    const std::optional<Refusal> r =
        refusal_of([&] { download(release, served.source, {}, nullptr, folder.path() / "missing" / "deeper"); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->detail.starts_with("更新ファイルを取得: OSError: [Errno 2]")) << r->detail;
    EXPECT_EQ(served.server->requests(), 1u) << "nothing is asked before the folder exists";
}

TEST(UpdaterDownload, ANameThatIsNotOnePlainFileNameIsRefusedBeforeAnything) {
    Served served;
    TempDir folder;
    Release release = fetch_manifest(served.source);
    const std::size_t before = served.server->requests();
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../Quorvane-0.5.0-win64.zip"),
                                   std::string("a/b.zip"), std::string("a\\b.zip"), std::string("C:b.zip"),
                                   std::string("/tmp/b.zip"), std::string("a\nb.zip"), std::string("a\0b", 3)}) {
        release.name = name;
        const std::optional<Refusal> r = refusal_of([&] { download(release, served.source, {}, nullptr, folder.path()); });
        ASSERT_TRUE(r) << name;
        EXPECT_TRUE(r->detail.starts_with("package name is not a file name: ")) << r->detail;
        EXPECT_EQ(r->message, "更新情報のファイルの場所が不正です。");
    }
    EXPECT_EQ(served.server->requests(), before);
    EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(UpdaterDownload, DiscardRemovesOnlyDownloadFolders) {
    TempDir folder;
    const fs::path other = folder.path() / "mine";
    fs::create_directory(other);
    quorvane_test::write_file(other / "Quorvane-0.5.0-win64.zip", "x");
    discard_download(other / "Quorvane-0.5.0-win64.zip");
    EXPECT_TRUE(fs::exists(other / "Quorvane-0.5.0-win64.zip"));
}

TEST(UpdaterNetwork, TheTestServerStopsWhileAClientStopsReading) {
    Served served(std::string(1000, 'p'));
    served.server->set_rule(PACKAGE_PATH, quorvane_tools::ServerRule{std::nullopt, std::nullopt, 256u << 20});
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(served.server->port());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + PACKAGE_PATH + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server fills the buffers and waits
    auto stopped = std::async(std::launch::async, [&] {
        served.server->stop();
        served.server->wait();
    });
    const bool in_time = stopped.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    ::close(client);  // frees a server that is still stuck in a send
    stopped.wait();
    EXPECT_TRUE(in_time) << "stop() waited for a client that does not read";
}

}  // namespace
