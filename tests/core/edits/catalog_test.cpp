// The installation catalog on fake installation trees: every source status,
// the shared time budget, the masking and the country statement scanner.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/base/platform.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace catalog_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::catalog;
using quorvane_test::T;

using quorvane_test::TempDir;
using quorvane_test::write_file;

// Writes small installation trees into temporary folders, opens them as a catalog and compares the
// status and reason of the sources, then tests the country scanner and the type name check on
// plain strings. The sources depend on one another: the version is stamped on the records of the
// others, and the countries are accepted only if they agree with the coalition defaults. The
// sample texts therefore belong together, and the IDs 0, 2 and 3 listed here must be IDs that the
// sample country list produces. A source that fails is reported in its record and leaves its part
// of the catalog empty.
const std::string COALITIONS = "coalitions = {\n blue = { 2, 3 },\n red = { 0 },\n neutrals = {},\n}\n";
// The IDs follow from the order of the calls: RUSSIA is 0, country:next uses up 1, USA is 2 and
// GEORGIA is 3. The calls also differ in quotes, spacing, the _() wrapper, a line break and a
// fifth argument, all of which the scanner has to accept.
const std::string COUNTRIES =
    "-- the country list\n"
    "country:add('RUSSIA', _(\"Russia\"), \"Russia\", \"RUS\",\n  {})\n"
    "country:next() -- a free slot\n"
    "country:add('USA',_( 'USA' ), 'USA', 'USA')\n"
    "country:add('GEORGIA', \"Georgia\", \"Georgia\", \"GRG\")\n";
// Three entries but only two records, because the numeric key 3 is no class name.
const std::string UNIT_CLASSES = "unitClassKey = {\n [\"Tank\"] = \"P1\",\n [\".Bunker\"] = \"P2\",\n [3] = \"x\",\n}\n";

// A complete fake installation whose sources all pass.
void write_install(const fs::path& root) {
    write_file(root / "autoupdate.cfg", R"({"version": "2.9.3.51704", "lang": "EN"})");
    // The country source passes only with this file beside it, since its IDs are checked against
    // these defaults.
    write_file(root / COALITIONS_PATH, COALITIONS);
    write_file(root / UNIT_CLASSES_PATH, UNIT_CLASSES);
    write_file(root / COUNTRIES_PATH, COUNTRIES);
}

// Joins status and reason into one string such as "too_large: file exceeds 10 bytes", so one
// comparison covers both. An "ok" that carried a reason would not compare equal to plain "ok".
std::string status_of(const InstallCatalog& catalog, SourceKind kind) {
    const SourceRecord* record = catalog.source(kind);
    if (!record) return "<none>";
    std::string out(to_text(record->status));
    if (!record->reason.empty()) out += ": " + record->reason;
    return out;
}

// A missing source is a record and not an exception, so even an empty folder opens as a catalog.
TEST(InstallCatalog, EmptyFolderGivesFourMissingRecords) {
    TempDir dir;
    const InstallCatalog catalog = open_install_catalog(dir.path());
    ASSERT_EQ(catalog.sources.size(), 4u);
    // The order is part of what is tested, since sources are also read by position.
    const std::vector<std::pair<SourceKind, std::string_view>> expected = {
        {SourceKind::dcs_version, VERSION_PATH},
        {SourceKind::coalition_defaults, COALITIONS_PATH},
        {SourceKind::unit_classes, UNIT_CLASSES_PATH},
        {SourceKind::country_statements, COUNTRIES_PATH}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(catalog.sources[i].kind, expected[i].first);
        EXPECT_EQ(catalog.sources[i].relative_path, expected[i].second);
        EXPECT_EQ(catalog.sources[i].status, SourceStatus::missing);
        EXPECT_EQ(catalog.sources[i].reason, "file not present in this install");
        EXPECT_EQ(catalog.sources[i].records, 0);
    }
    EXPECT_FALSE(catalog.dcs_version);
    EXPECT_TRUE(catalog.coalition_defaults.empty());
    EXPECT_TRUE(catalog.countries.empty());
    EXPECT_TRUE(catalog.unit_class_names.empty());
}

TEST(InstallCatalog, RefusesAPathThatIsNoFolder) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // Unlike a bad source, a bad root throws. A regular file, an absent path and an empty path
    // give the same message.
    for (const fs::path& path : {dir.path() / "file", dir.path() / "absent", fs::path()}) {
        EXPECT_EQ(quorvane_test::refusal<CatalogError>([&] { open_install_catalog(path); }),
                  "install path is not a directory");
    }
}

TEST(InstallCatalog, CompleteFakeInstall) {
    TempDir dir;
    write_install(dir.path());
    const InstallCatalog catalog = open_install_catalog(dir.path());
    EXPECT_EQ(status_of(catalog, SourceKind::dcs_version), "ok");
    EXPECT_EQ(status_of(catalog, SourceKind::coalition_defaults), "ok");
    EXPECT_EQ(status_of(catalog, SourceKind::unit_classes), "ok");
    EXPECT_EQ(status_of(catalog, SourceKind::country_statements), "ok");
    EXPECT_EQ(catalog.dcs_version, "2.9.3.51704");
    // Two blue IDs, one red and none for neutrals make 3.
    EXPECT_EQ(catalog.source(SourceKind::coalition_defaults)->records, 3);
    EXPECT_EQ(catalog.source(SourceKind::unit_classes)->records, 2);
    EXPECT_EQ(catalog.source(SourceKind::country_statements)->records, 3);
    // A side with an empty table keeps its key with an empty list, so it differs from a side that
    // is not listed.
    const std::map<std::string, std::vector<std::int64_t>> defaults = {
        {"blue", {2, 3}}, {"red", {0}}, {"neutrals", {}}};
    EXPECT_EQ(catalog.coalition_defaults, defaults);
    ASSERT_EQ(catalog.countries.size(), 3u);
    // Index 1 holds world ID 2, because the free slot 1 gives no record. Look countries up by ID
    // and not by position.
    EXPECT_EQ(catalog.countries[1],
              (CountryRecord{2, U"USA", U"USA", U"USA", std::string(COUNTRIES_PATH), "2.9.3.51704"}));
    ASSERT_NE(catalog.country(3), nullptr);
    EXPECT_EQ(catalog.country(3)->name, U"Georgia");
    EXPECT_EQ(catalog.country(1), nullptr);
    EXPECT_TRUE(catalog.has_unit_class(U"Tank"));
    // The numeric key must not turn into the text "3".
    EXPECT_FALSE(catalog.has_unit_class(U"3"));
    EXPECT_EQ(catalog.unit_class_provenance(U".Bunker"),
              (Provenance{ProvenanceKind::map_icon_class, std::string(UNIT_CLASSES_PATH), "2.9.3.51704", {}}));
    EXPECT_FALSE(catalog.unit_class_provenance(U"T-72B"));
    // The neutrals have provenance although their list is empty, because the side was listed. The
    // side green was not, so it has none.
    EXPECT_EQ(catalog.coalition_provenance("neutrals"),
              (Provenance{ProvenanceKind::coalition_default, std::string(COALITIONS_PATH), "2.9.3.51704", {}}));
    EXPECT_FALSE(catalog.coalition_provenance("green"));
    // Reading twice gives an equal catalog.
    EXPECT_EQ(open_install_catalog(dir.path()), catalog);
}

TEST(InstallCatalog, VersionFileStatuses) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // A version is a string of two to four numeric parts: "2.9" passes, while "2" and the five
    // parts of "2.5.6.61527.3" do not. Valid JSON without such a string is unrecognized, and bytes
    // that are not UTF-8 or not JSON are unparseable. A leading byte order mark is accepted. The
    // last case must end in a reason at the depth limit and not exhaust the stack.
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{\"version\": \"2.9\"}", "ok"},
        {R"({"version": "2.9.3"})", "ok"},
        {R"({"version": "2.9.3.51704"})", "ok"},
        {R"({"version": "2"})", "unrecognized: no version string"},
        {R"({"version": "2.5.6.61527.3"})", "unrecognized: no version string"},
        {R"({"version": "v2.9"})", "unrecognized: no version string"},
        {R"({"version": "2..9"})", "unrecognized: no version string"},
        {R"({"version": "2.9."})", "unrecognized: no version string"},
        {R"({"version": 2.9})", "unrecognized: no version string"},
        {R"({"lang": "EN"})", "unrecognized: no version string"},
        {R"(["2.9"])", "unrecognized: no version string"},
        {"version = 2.9", "unparseable: not JSON"},
        {"{\"version\": \"2.9\"", "unparseable: not JSON"},
        {"{\"version\": \"2.\xFF\"}", "unparseable: not UTF-8"},
        {std::string(100000, '[') + std::string(100000, ']'), "unparseable: JSON nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.path() / "autoupdate.cfg", c.bytes);
        const InstallCatalog catalog = open_install_catalog(dir.path());
        EXPECT_EQ(status_of(catalog, SourceKind::dcs_version), c.expected) << c.bytes.substr(0, 40);
        // The version is set exactly when the status is ok, so a refused string never reaches the
        // catalog.
        EXPECT_EQ(catalog.dcs_version.has_value(), c.expected == "ok");
    }
}

TEST(InstallCatalog, SizeCapAndReadFaults) {
    TempDir dir;
    std::string exact = R"({"version": "2.9"})";
    // JSON allows spaces after the value, so the padding brings the file to exactly 4194304 bytes
    // and keeps it valid. The cap itself is accepted, and one byte more is refused.
    exact.resize(4194304, ' ');
    write_file(dir.path() / "autoupdate.cfg", exact);
    EXPECT_EQ(status_of(open_install_catalog(dir.path()), SourceKind::dcs_version), "ok");
    write_file(dir.path() / "autoupdate.cfg", exact + " ");
    EXPECT_EQ(status_of(open_install_catalog(dir.path()), SourceKind::dcs_version),
              "too_large: file exceeds 4194304 bytes");
    CatalogLimits small;
    // The reason names the limit in force, not the default one.
    small.max_file_bytes = 10;
    EXPECT_EQ(status_of(open_install_catalog(dir.path(), small), SourceKind::dcs_version),
              "too_large: file exceeds 10 bytes");

    // A folder where a file should be is no regular file.
    fs::create_directories(dir.path() / COUNTRIES_PATH);
    // An operating-system fault while opening is an error with its kind.
    const fs::path coalitions = dir.path() / COALITIONS_PATH;
    write_file(coalitions, COALITIONS);
    // A result of 0 lets the operation go on, and another value is the error number to fail with.
    // Only opening the coalition file for reading fails, and the hook stays in place until the end
    // of the test.
    platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path& path) {
        return op == platform::Operation::open_read && path == coalitions ? EACCES : 0;
    });
    const InstallCatalog catalog = open_install_catalog(dir.path());
    EXPECT_EQ(status_of(catalog, SourceKind::coalition_defaults), "error: Permission denied");
    // The folder at this path counts as missing. That status also comes before the cross-check,
    // which would otherwise report a mismatch because the coalition defaults could not be read.
    EXPECT_EQ(status_of(catalog, SourceKind::country_statements), "missing: file not present in this install");
}

TEST(InstallCatalog, ClockJumpAfterTheFirstSourceTimesOutTheRest) {
    TempDir dir;
    write_install(dir.path());
    // Counts clock readings: the first two give 100.0 and the third 110.5, so 10.5 seconds have
    // passed before the second source, which is over the budget of ten.
    int calls = 0;
    // Start, then the first source's test, then ten seconds and more later.
    const Clock clock = [&] { return ++calls <= 2 ? 100.0 : 110.5; };
    const InstallCatalog catalog = open_install_catalog(dir.path(), {}, clock);
    EXPECT_EQ(status_of(catalog, SourceKind::dcs_version), "ok");
    for (SourceKind kind : {SourceKind::coalition_defaults, SourceKind::unit_classes, SourceKind::country_statements}) {
        EXPECT_EQ(status_of(catalog, kind), "time_limit: time budget used up before this source");
    }
    // What was read before the budget ran out stays in the catalog.
    EXPECT_EQ(catalog.dcs_version, "2.9.3.51704");
    EXPECT_TRUE(catalog.countries.empty());
    // Exactly the budget is still within it.
    calls = 0;
    // Starts at 0.0 and then stays at 10.0, so each source sees exactly ten seconds used. The last
    // source being ok shows that the limit is passed only by more than the budget.
    const Clock edge = [&] { return ++calls <= 1 ? 0.0 : 10.0; };
    EXPECT_EQ(status_of(open_install_catalog(dir.path(), {}, edge), SourceKind::country_statements), "ok");
}

TEST(InstallCatalog, CoalitionFileStatuses) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // 2.0 counts as an integer and explicit keys such as [7] are allowed, but 1.5 and the string
    // "1" are not. An ID may appear once over all sides, so 1 under both blue and red is refused.
    // An empty expectation means that only the unparseable status is fixed and the parser's own
    // wording is left open.
    const std::vector<Case> cases = {
        {"coalitions = {}", "ok"},
        {"coalitions = { blue = { 1, 2.0, [7] = 3 } }", "ok"},
        {"coalitions = { green = { 1 } }", "unrecognized: unexpected coalition entry"},
        {"coalitions = { [1] = { 1 } }", "unrecognized: unexpected coalition entry"},
        {"coalitions = { blue = 1 }", "unrecognized: unexpected coalition entry"},
        {"coalitions = { blue = { 1.5 } }", "unrecognized: coalition entry is not an integer"},
        {"coalitions = { blue = { \"1\" } }", "unrecognized: coalition entry is not an integer"},
        {"coalitions = { blue = { 1 }, red = { 2, 1 } }", "unrecognized: country ID listed twice"},
        {"other = {}", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.path() / COALITIONS_PATH, c.text);
        const InstallCatalog catalog = open_install_catalog(dir.path());
        const std::string status = status_of(catalog, SourceKind::coalition_defaults);
        if (c.expected.empty()) {
            EXPECT_TRUE(status.starts_with("unparseable: ")) << status;
            // The 13 is the length of "unparseable: ", which status_of puts before a reason of up
            // to 160 characters. The length is taken after decoding, so it counts characters and
            // not bytes.
            EXPECT_LE(text::from_utf8(status).size(), 160u + 13u);
        } else {
            EXPECT_EQ(status, c.expected) << c.text;
        }
        // One bad entry drops the whole source: in the repeated ID case the valid blue list is
        // gone as well.
        if (c.expected != "ok") {
            EXPECT_TRUE(catalog.coalition_defaults.empty());
        }
    }
    // Parser messages are cut to 160 characters.
    TempDir dir;
    // The long bare name makes the file unparseable and gives the parser a long text to complain
    // about.
    write_file(dir.path() / COALITIONS_PATH, "coalitions = { " + std::string(300, 'x') + " }");
    const InstallCatalog long_message = open_install_catalog(dir.path());
    const SourceRecord* record = long_message.source(SourceKind::coalition_defaults);
    EXPECT_EQ(record->status, SourceStatus::unparseable);
    EXPECT_LE(text::from_utf8(record->reason).size(), 160u);
}

TEST(InstallCatalog, UnitClassLimit) {
    TempDir dir;
    std::string text = "unitClassKey = {\n";
    // The names u0 to u19999 are distinct and make exactly 20000 entries. The closing brace is
    // left off so that the same text can be extended below.
    for (int i = 0; i < 20000; ++i) text += "[\"u" + std::to_string(i) + "\"] = 1,\n";
    write_file(dir.path() / UNIT_CLASSES_PATH, text + "}");
    const InstallCatalog accepted = open_install_catalog(dir.path());
    EXPECT_EQ(status_of(accepted, SourceKind::unit_classes), "ok");
    EXPECT_EQ(accepted.unit_class_names.size(), 20000u);
    // Entry 20001 refuses the whole source. The list is not cut down to the first 20000.
    write_file(dir.path() / UNIT_CLASSES_PATH, text + "[\"one more\"] = 1 }");
    const InstallCatalog refused = open_install_catalog(dir.path());
    EXPECT_EQ(status_of(refused, SourceKind::unit_classes), "unrecognized: more than 20000 entries");
    EXPECT_TRUE(refused.unit_class_names.empty());
}

TEST(InstallCatalog, CountryCrossChecks) {
    struct Case {
        std::string coalitions;  // empty: no coalition file
        std::string countries;
        std::string expected;
    };
    // An absent coalition file and one without IDs both leave nothing to check against. ID 1 fails
    // because it is the free slot in the sample list. The added country gets a new ID, key and
    // short name but repeats the name Georgia. The indented call is refused by the scanner itself,
    // so it is unrecognized and not a mismatch.
    const std::vector<Case> cases = {
        {"", COUNTRIES, "mismatch: coalition defaults unavailable for cross-check"},
        {"coalitions = {}", COUNTRIES, "mismatch: coalition defaults unavailable for cross-check"},
        {"coalitions = { blue = { 1 } }", COUNTRIES, "mismatch: a coalition default ID is not a scanned country"},
        {COALITIONS, COUNTRIES + "country:add('X', 'Georgia', 'Georgia', 'X2')\n", "mismatch: a country name repeats"},
        {COALITIONS, "  country:add('A', 'A', 'A', 'A')\n", "unrecognized: a country:add or country:next call is not a column-0 statement"},
        {COALITIONS, COUNTRIES, "ok"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.coalitions.empty()) write_file(dir.path() / COALITIONS_PATH, c.coalitions);
        write_file(dir.path() / COUNTRIES_PATH, c.countries);
        const InstallCatalog catalog = open_install_catalog(dir.path());
        EXPECT_EQ(status_of(catalog, SourceKind::country_statements), c.expected);
        // A mismatch also discards countries that were scanned without error, so a caller never
        // sees a list that failed its cross-check.
        EXPECT_EQ(catalog.countries.empty(), c.expected != "ok");
        EXPECT_EQ(catalog.source(SourceKind::country_statements)->records, c.expected == "ok" ? 3 : 0);
    }
}

TEST(CountryScanner, AddNextAddGivesWorldIdsZeroAndTwo) {
    const CountryScan scan = scan_country_statements(
        U"country:add('A', _('a'), 'Alpha', 'AL')\ncountry:next()\ncountry:add(\"B\",\"b\",\"Bravo\",\"BR\", {})\n");
    EXPECT_EQ(scan.reason, "");
    ASSERT_EQ(scan.records.size(), 2u);
    // The name comes from the third argument, Alpha, and not from the display name 'a' in the
    // second.
    EXPECT_EQ(scan.records[0], (CountryStatement{0, U"A", U"Alpha", U"AL"}));
    // The country:next call used up ID 1, so the second country has ID 2.
    EXPECT_EQ(scan.records[1], (CountryStatement{2, U"B", U"Bravo", U"BR"}));
}

TEST(CountryScanner, Refusals) {
    const std::string column0 = "a country:add or country:next call is not a column-0 statement";
    // Only the start of the reason. Each case adds its cause and the closing parenthesis.
    const std::string add = "unrecognised country:add statement (";
    struct Case {
        std::u32string text;
        std::string reason;  // empty: accepted
        std::size_t records;
    };
    // Calls inside comments and long strings are ignored, but ---[[ opens a plain line comment, so
    // the call on the next line counts. Short strings are not masked, so 'country:next(' inside
    // one is refused as a call away from column 0. An escaped line break is fine in an unrelated
    // string, while an escape in a country:add argument is refused. Empty text is accepted and has
    // no countries.
    const std::vector<Case> cases = {
        {U"--[[ country:add('X','x','X','X')\n]]\ncountry:add('A','a','A','A')", "", 1},
        {U"s = [==[\ncountry:add('X','x','X','X')\n]==]\ncountry:add('A','a','A','A')", "", 1},
        {U"---[[ country:add('X','x','X','X')\ncountry:add('A','a','A','A')", "", 1},
        {U"-- country:next()\ncountry:add('A','a','A','A')", "", 1},
        {U" country:add('A','a','A','A')", column0, 0},
        {U"x = 1 country:add('A','a','A','A')", column0, 0},
        {U"country:add('A','a','A','A')\ns = 'country:next('", column0, 0},
        {U"country:add('A','a','A','A')\r\ncountry:add('B','b','B','B')", "", 2},
        {U"country:next(1)", "unrecognised country:next statement", 0},
        {U"country:next( )", "unrecognised country:next statement", 0},
        {U"country:add(A,'a','A','A')", add + "expected a string literal)", 0},
        {U"country:add('A' 'a','A','A')", add + "expected a comma)", 0},
        {U"country:add('A',_('a' ,'A','A')", add + "expected a closing parenthesis after the display name)", 0},
        {U"country:add('A',_( 'a' ),'A','A\\'')", add + "escape or line break inside a string literal)", 0},
        {U"country:add('A','a','A','A", "an unterminated comment, long string or short string", 0},
        {U"country:add('A','a','A',", add + "expected a string literal)", 0},
        {U"--[[ open comment\ncountry:add('A','a','A','A')", "an unterminated comment, long string or short string", 0},
        {U"x = [[ open string", "an unterminated comment, long string or short string", 0},
        {U"x = 'line\nbreak'", "an unterminated comment, long string or short string", 0},
        {U"x = 'escaped \\\nbreak'\ncountry:add('A','a','A','A')", "", 1},
        {U"", "", 0},
    };
    for (const Case& c : cases) {
        const CountryScan scan = scan_country_statements(c.text);
        EXPECT_EQ(scan.reason, c.reason) << text::to_utf8(c.text);
        // A refusal returns no records at all, even where a valid country:add came before the bad
        // text.
        EXPECT_EQ(scan.records.size(), c.records) << text::to_utf8(c.text);
    }
}

TEST(CountryScanner, MaskingKeepsOffsetsAndLineEnds) {
    // A long bracket closes only at the same number of equals signs, here ]=]. The -- inside the
    // short string starts no comment, so that string stays as it is.
    const Text source = U"a --[=[ x\r\ny ]=] b [[z\n]] 'c -- d' -- e\nf";
    const auto masked = detail::_mask_comments_and_long_strings(source);
    ASSERT_TRUE(masked);
    // Masked characters become spaces one for one, while \r and \n stay. The seven characters from
    // --[=[ to x plus the space before them give the eight spaces after a. An offset or a column 0
    // test on the masked text therefore holds for the source too.
    EXPECT_EQ(*masked, U"a        \r\n      b    \n   'c -- d'     \nf");
    EXPECT_EQ(masked->size(), source.size());
}

TEST(TypeNames, Validation) {
    // Spaces, brackets and some punctuation are allowed inside a name, and 80 characters is the
    // longest length accepted.
    for (const Text& good : {Text(U"T-72B"), Text(U"A"), Text(U"F-16C_50"), Text(U"Mi-8MT"), Text(U"1L13 EWR"),
                             Text(U"Stinger comm dsr"), Text(U"M 818"), Text(U"Hummer (x) & b's, #1+/."),
                             Text(80, U'a')}) {
        // The name comes back unchanged, with nothing trimmed or converted.
        EXPECT_EQ(validate_type_name(good), good);
    }
    // A leading space or dot is refused, so .Bunker is no type name although the catalog accepts
    // it as a unit class. Tabs, quotes, semicolons, letters outside ASCII, the empty name and 81
    // characters are refused with the same message.
    for (const Text& bad : {Text(), Text(U" T"), Text(U".Bunker"), Text(U"a\tb"), Text(U"a\"b"), Text(U"Tänk"),
                            Text(U"a;b"), Text(81, U'a')}) {
        EXPECT_EQ(quorvane_test::refusal<CatalogError>([&] { validate_type_name(bad); }),
                  "unit type is not a syntactically valid DCS type string");
    }
}

}  // namespace

}  // namespace catalog_test
