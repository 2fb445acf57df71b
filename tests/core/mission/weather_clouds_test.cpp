// The cloud preset catalog: the masked scan of an installation's preset
// file, the file reading rules, and the real installation files.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "support/fixtures.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather_clouds.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace weather_clouds_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather;
namespace fs = std::filesystem;

using quorvane_test::T;
// Checks how the text of a cloud preset file becomes a catalog, first on strings in memory, then
// on files in a scratch installation folder, and last on the installations in the test data.
// Masking overwrites comments and string contents without moving any offset, so braces and names
// inside them cannot mislead the scan. The scan cases go through scan() and look at the status
// together with the presets. The reading cases write raw bytes with Install and call
// read_cloud_presets(), which adds rules on path, size, encoding and disk faults. Scoped hooks
// count disk operations or make them fail.
decimal::Decimal D(std::string_view s) { return *decimal::Decimal::parse(s); }

// Keeps the order of the file, unlike the catalog's own ids(), which sorts; tests that care about
// position need this one.
std::vector<std::string> ids_of(const CloudPresetCatalog& c) {
    std::vector<std::string> out;
    for (const CloudPreset& p : c.presets) out.push_back(text::to_utf8(p.id));
    return out;
}

// Goes straight to the scanner, so these cases involve no path, size or encoding rules.
CloudPresetCatalog scan(std::string_view text) { return detail::_scan_cloud_presets(T(text)); }

// An installation folder with a preset file of the given bytes.
class Install {
public:
    // Only the folders are made. A new Install therefore stands for an installation whose preset
    // file is missing until write() is called.
    Install() { fs::create_directories(root_ / "Config" / "Effects"); }
    const fs::path& root() const { return root_; }
    fs::path file() const { return root_ / "Config" / "Effects" / "clouds.lua"; }
    void write(std::string_view bytes) const {
        // Binary mode keeps line ends and odd bytes as given, which the byte-order mark, encoding
        // and size cases rely on. Truncating lets one Install go through several contents in turn.
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    // Must stay before root_, whose initialiser calls temp_.path().
    quorvane_test::TempDir temp_{"quorvane-clouds-"};
    fs::path root_ = temp_.path();
};

// Beta stands before Alpha so that file order and sorted order differ, and 840.00 and -1.00 carry
// trailing zeros for the checks on how numbers are kept. The presets table sits inside another
// table, as the scan has to allow.
const char* const SMALL = R"(clouds = {
    presets = {
        Beta = { visibleInGUI = true, presetAltMin = 840.00, presetAltMax = 4200, layers = { { altitudeMin = 2520 } } },
        Alpha = { visibleInGUI = true, presetAltMin = -1, presetAltMax = -1.00 },
    },
})";

TEST(CloudScan, MaskingKeepsOffsetsAndBlanksCommentsAndStrings) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Comments turn into spaces and string contents into x, one for each character, while the
    // string delimiters stay. In the first case the four characters "-- c" become four spaces and
    // the line feed remains. Line feeds inside long brackets are kept, but an escaped one in a
    // short string becomes x. A long bracket closes only with the same number of equals signs, and
    // "--[=" without a second bracket is an ordinary line comment.
    const std::vector<Case> cases = {
        {"a -- c\nb", "a     \nb"},
        {"a --[[x\ny]] b", "a      \n    b"},
        {"a --[==[ ]] ]==] b", "a                b"},
        {"a --[= x\nb", "a       \nb"},
        {"s = 'it\\'s' .. \"q\"", "s = 'xxxxx' .. \"x\""},
        {"s = 'a\\\nb'", "s = 'xxxx'"},
        {"s = [[a\nb]] t = [=[]]]=]", "s = [[x\nx]] t = [=[xx]=]"},
        // unterminated forms
        {"s = 'a\nb'", std::nullopt},
        {"s = \"abc", std::nullopt},
        {"s = 'abc\\", std::nullopt},
        {"--[[ open", std::nullopt},
        {"x = [==[ ]=]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto masked = detail::_mask_lua(T(c.in));
        // Stops here on a mismatch, so c.out below is read only when it holds a value.
        ASSERT_EQ(masked.has_value(), c.out.has_value());
        if (masked) {
            EXPECT_EQ(text::to_utf8(*masked), *c.out);
        }
    }
}

TEST(CloudScan, PresetsInFileOrderWithSortedIds) {
    const CloudPresetCatalog c = scan(SMALL);
    ASSERT_EQ(to_text(c.status), "ok");
    // The first check wants file order, the next one the sorted identifiers.
    EXPECT_EQ(ids_of(c), (std::vector<std::string>{"Beta", "Alpha"}));
    EXPECT_EQ(c.ids(), (std::vector<Text>{U"Alpha", U"Beta"}));
    const CloudPreset* beta = c.entry(U"Beta");
    ASSERT_NE(beta, nullptr);
    // Compares the digits as written, so a reader that shortened 840.00 to 840 would fail here;
    // the equality checks below compare the value alone and accept -1.00 as -1.
    EXPECT_TRUE(beta->alt_min->same_representation(D("840.00")));
    EXPECT_EQ(*beta->alt_max, D("4200"));
    EXPECT_EQ(beta->layer, "altitude");
    EXPECT_EQ(*beta->layer_alt_min, D("2520"));
    const CloudPreset* alpha = c.entry(U"Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(*alpha->alt_min, D("-1"));
    EXPECT_EQ(*alpha->alt_max, D("-1"));
    // A preset without a layers field is still offered; it reports "absent" and carries no layer
    // altitude.
    EXPECT_EQ(alpha->layer, "absent");
    EXPECT_EQ(alpha->layer_alt_min, std::nullopt);
    // An unknown identifier gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(c.entry(U"Gamma"), nullptr);
}

TEST(CloudScan, WhichEntriesBecomePresets) {
    struct Case {
        std::string name;
        std::string text;
        std::string status;
        std::vector<std::string> ids;
    };
    // Only the bare literal true makes an entry visible; the string 'true', the number 1 and the
    // expression "true and true" do not. An entry that is not a plain named table is left out and
    // the rest still counts. A repeated identifier makes the whole text unparseable, even when
    // neither entry would be offered, while a repeated visibleInGUI inside one entry just lets the
    // later value win.
    const std::vector<Case> cases = {
        {"invisible and odd visibility left out",
         "presets = { A = { visibleInGUI = false }, B = { visibleInGUI = 'true' }, C = { visibleInGUI = true }, "
         "D = { visibleInGUI = true and true }, E = { visibleInGUI = 1 } }",
         "ok",
         {"C"}},
        {"value not a table literal", "presets = { A = 5, B = {x=1} .. y, C = { visibleInGUI = true } }", "ok", {"C"}},
        {"bracketed numeric, quoted and keyless entries left out",
         "presets = { [1] = { visibleInGUI = true }, ['Q'] = { visibleInGUI = true }, { visibleInGUI = true }, "
         "C = { visibleInGUI = true } }",
         "ok",
         {"C"}},
        {"repeated identifier, both invisible",
         "presets = { A = { visibleInGUI = false }, A = { visibleInGUI = false } }",
         "unparseable",
         {}},
        {"repeated identifier, one not a table", "presets = { A = 1, B = {}, A = { visibleInGUI = true } }",
         "unparseable",
         {}},
        {"visibleInGUI repeated keeps the later", "presets = { A = { visibleInGUI = true, visibleInGUI = false } }",
         "ok",
         {}},
        {"presets in a comment, string or long string not found",
         "-- presets = { A = { visibleInGUI = true } }\nx = 'presets = {' y = [[presets = {]]\n"
         "--[[ presets = { ]] presets = { B = { visibleInGUI = true } }",
         "ok",
         {"B"}},
        {"field of another table is not the presets table",
         "t.presets = { A = { visibleInGUI = true } } presets = { B = { visibleInGUI = true } }", "ok", {"B"}},
        {"first qualifying occurrence wins",
         "mypresets = { } presets = { A = { visibleInGUI = true } } presets = { B = { visibleInGUI = true } }",
         "ok",
         {"A"}},
        {"no presets table", "clouds = { other = { } }", "unparseable", {}},
        {"equality is not an assignment", "if presets == { } then end", "unparseable", {}},
        {"unbalanced braces", "presets = { A = { visibleInGUI = true }", "unparseable", {}},
        {"unbalanced body", "presets = { A = { visibleInGUI = true ) } }", "unparseable", {}},
        {"short string broken by a line feed", "presets = { A = { n = 'a\nb', visibleInGUI = true } }",
         "unparseable",
         {}},
        {"short string with an escaped line feed",
         "presets = { A = { n = 'a\\\nb', visibleInGUI = true } }", "ok", {"A"}},
        {"unterminated long comment", "presets = { } --[[", "unparseable", {}},
        {"semicolons separate too", "presets = { A = { visibleInGUI = true }; B = { visibleInGUI = true; } }",
         "ok",
         {"A", "B"}},
        {"no presets at all is fine", "presets = {}", "ok", {}},
        {"values whose braces close past their entry are not tables",
         "presets = { A = {), B = (}, C = { visibleInGUI = true } }", "ok", {"C"}},
        // Many such values: each must be judged within its own entry, not by
        // a brace count that runs on to the end of the presets table.
        {"many values whose braces close past their entry", [] {
             std::string text = "presets = { ";
             // Each of these values opens a brace that its own entry never closes.
             for (int i = 0; i < 40000; ++i) text += "a" + std::to_string(i) + "={),";
             // These close one brace each, so over the whole table the 40000 opened above and the
             // 40000 closed here balance, and so do the parentheses. A count that ran on past its
             // entry would cross much of the text for each value.
             for (int i = 0; i < 40000; ++i) text += "b" + std::to_string(i) + "=(},";
             // C comes last, so it is found only if the scan has split the 80000 entries before it
             // correctly.
             return text + "C = { visibleInGUI = true } }";
         }(),
         "ok",
         {"C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudPresetCatalog got = scan(c.text);
        EXPECT_EQ(to_text(got.status), c.status);
        // Unparseable text must give no identifiers at all, even when a complete visible entry
        // came before the damage, as in the unbalanced braces case.
        EXPECT_EQ(ids_of(got), c.ids);
    }
}

TEST(CloudScan, NumberFields) {
    struct Case {
        std::string literal;
        std::optional<std::string> value;
    };
    // A sign, a missing digit on one side of the point and an exponent are accepted. Hexadecimal,
    // arithmetic, names, quoted numbers, an empty value and a space after the sign give no number;
    // nothing is evaluated.
    const std::vector<Case> cases = {
        {"-1", "-1"},   {"+2.5", "2.5"}, {".5", "0.5"},      {"5.", "5"},        {"1e3", "1000"},
        {"1E-2", "0.01"}, {"0x10", std::nullopt}, {"2 * 3", std::nullopt}, {"low", std::nullopt},
        {"", std::nullopt}, {"'5'", std::nullopt}, {"- 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        const CloudPresetCatalog got =
            scan("presets = { A = { visibleInGUI = true, presetAltMin = " + c.literal + " } }");
        ASSERT_EQ(to_text(got.status), "ok");
        // A field that cannot be read costs only that field: the preset stays in the catalog and
        // the status stays ok.
        ASSERT_EQ(got.presets.size(), 1u);
        const auto& v = got.presets[0].alt_min;
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (v) {
            EXPECT_EQ(*v, D(*c.value));
        }
        // The upper limit is not in the text, so it must stay empty whatever happened to the lower
        // one.
        EXPECT_EQ(got.presets[0].alt_max, std::nullopt);
    }
}

TEST(CloudScan, LayerFacts) {
    struct Case {
        std::string layers;
        std::string layer;
        std::optional<std::string> alt;
    };
    // The layer that counts is the one Lua would hold at index 1, whether placed by position or by
    // [1], and the later of two wins: 100 by position followed by [1] with 200 gives 200. Named
    // keys and [2] are passed over, so in the x, [2], keyless case the answer is 3. "default"
    // means that layer is a table without altitudeMin, "unknown" means something is there but
    // cannot be read plainly, and "absent" means there is no first layer.
    const std::vector<Case> cases = {
        {"", "absent", std::nullopt},
        {", layers = {}", "absent", std::nullopt},
        {", layers = { }", "unknown", std::nullopt},
        {", layers = 5", "unknown", std::nullopt},
        {", layers = { { altitudeMin = 938.5, altitudeMax = 2500 } }", "altitude", "938.5"},
        {", layers = { { altitudeMin = 0x10 } }", "unknown", std::nullopt},
        {", layers = { { altitudeMax = 2500 } }", "default", std::nullopt},
        {", layers = { {} }", "default", std::nullopt},
        {", layers = { 7 }", "unknown", std::nullopt},
        {", layers = { , }", "unknown", std::nullopt},
        {", layers = { { altitudeMin = 100 }, [1] = { altitudeMin = 200 } }", "altitude", "200"},
        {", layers = { [ 1 ] = { altitudeMin = 1 }, [1] = { altitudeMin = 2 } }", "altitude", "2"},
        {", layers = { x = { altitudeMin = 1 }, [2] = {}, { altitudeMin = 3 } }", "altitude", "3"},
        {", layers = { x = { altitudeMin = 1 } }", "absent", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        // The case text starts with its own comma, so the empty case leaves a valid entry with no
        // layers field.
        const CloudPresetCatalog got = scan("presets = { A = { visibleInGUI = true" + c.layers + " } }");
        ASSERT_EQ(to_text(got.status), "ok");
        ASSERT_EQ(got.presets.size(), 1u);
        EXPECT_EQ(got.presets[0].layer, c.layer);
        ASSERT_EQ(got.presets[0].layer_alt_min.has_value(), c.alt.has_value());
        if (c.alt) {
            EXPECT_EQ(*got.presets[0].layer_alt_min, D(*c.alt));
        }
    }
}

TEST(CloudRead, NotConfiguredWithoutTouchingTheDisk) {
    int calls = 0;
    // The hook counts each disk operation and also makes it fail, so a stray access would show up
    // both in the count and in the status.
    platform::ScopedFaultHook hook([&](platform::Operation, const fs::path&) {
        ++calls;
        return EIO;
    });
    // No path, an empty path and blank paths mean the same thing. The last one is a space outside
    // ASCII, so blankness is not judged by ASCII characters alone.
    for (const std::optional<fs::path>& p : {std::optional<fs::path>{}, std::optional<fs::path>(""),
                                              std::optional<fs::path>(" \t\n"),
                                              std::optional<fs::path>("\xe3\x80\x80")}) {
        EXPECT_EQ(to_text(read_cloud_presets(p).status), "not_configured");
    }
    EXPECT_EQ(calls, 0);
}

TEST(CloudRead, PathWithNulIsRefused) {
    try {
        // The explicit length 8 keeps the NUL and the letter after it; built from the literal
        // alone, the string would end at "/tmp/a" and be an ordinary path. Such a path is thrown
        // back as an error, not reported as a catalog status.
        read_cloud_presets(fs::path(std::string("/tmp/a\0b", 8)));
        FAIL() << "no refusal";
    } catch (const editor::EditorError& e) {
        EXPECT_EQ(std::string(e.what()), "install_path must be a path to the DCS install folder");
    }
}

TEST(CloudRead, FileStatuses) {
    const Install inst;
    // no file yet
    EXPECT_EQ(to_text(read_cloud_presets(inst.root()).status), "missing");
    // An installation folder that does not exist gets the same status as one without the file.
    EXPECT_EQ(to_text(read_cloud_presets(inst.root() / "nowhere").status), "missing");
    // a folder in the file's place
    fs::create_directory(inst.file());
    // A folder under the file's name counts as missing, not as unreadable.
    EXPECT_EQ(to_text(read_cloud_presets(inst.root()).status), "missing");
    // The folder has to go before write() can create a file under the same name.
    fs::remove(inst.file());

    inst.write(SMALL);
    const CloudPresetCatalog ok = read_cloud_presets(inst.root());
    EXPECT_EQ(to_text(ok.status), "ok");
    // Reading through the disk must add nothing to and lose nothing from what the scanner finds in
    // the same text.
    EXPECT_EQ(ok, detail::_scan_cloud_presets(T(SMALL)));

    // a byte-order mark is dropped
    inst.write(std::string("\xef\xbb\xbf") + SMALL);
    EXPECT_EQ(read_cloud_presets(inst.root()), ok);
    // invalid UTF-8
    inst.write(std::string("presets = { A = { visibleInGUI = true } } -- \xff"));
    // The bad byte sits in a comment, which masking would blank, and the file is still refused:
    // decoding covers the whole file before any scanning.
    EXPECT_EQ(to_text(read_cloud_presets(inst.root()).status), "unreadable");

    // a file exactly at the limit is read; one byte over is not
    std::string big = "presets = { A = { visibleInGUI = true } }\n";
    // Pads with spaces after a complete table, so the size changes and the meaning does not. The
    // text is plain ASCII, so characters and bytes count the same here.
    big.resize(static_cast<std::size_t>(MAX_CLOUDS_CHARS), ' ');
    inst.write(big);
    EXPECT_EQ(ids_of(read_cloud_presets(inst.root())), std::vector<std::string>{"A"});
    inst.write(big + " ");
    bool opened = false;
    {
        // Returning 0 lets the operations proceed; this hook only notes whether the file was
        // opened or read.
        platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path&) {
            if (op == platform::Operation::open_read || op == platform::Operation::read) opened = true;
            return 0;
        });
        EXPECT_EQ(to_text(read_cloud_presets(inst.root()).status), "unparseable");
    }
    // The size has to be judged before opening, so an oversized file is never loaded just to be
    // rejected.
    EXPECT_FALSE(opened);

    // operating-system faults
    inst.write(SMALL);
    // Each of the three stages fails in turn. A denied file must show as unreadable, not as
    // missing, because it may well be there. The hook lives for one pass of the loop, so the
    // faults do not add up.
    for (platform::Operation failing :
         {platform::Operation::examine, platform::Operation::open_read, platform::Operation::read}) {
        platform::ScopedFaultHook hook([&](platform::Operation op, const fs::path&) { return op == failing ? EACCES : 0; });
        EXPECT_EQ(to_text(read_cloud_presets(inst.root()).status), "unreadable");
    }
}

TEST(CloudRead, LinkToTheFileCounts) {
    const Install inst;
    // A second folder holds the real file, so the link leads out of the installation being read.
    const Install other;
    other.write(SMALL);
    std::error_code ec;
    // The error-code form does not throw, so a system or account that cannot create links skips
    // the test instead of failing it.
    fs::create_symlink(other.file(), inst.file(), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(ids_of(read_cloud_presets(inst.root())), (std::vector<std::string>{"Beta", "Alpha"}));
}

TEST(CloudRead, RealInstallations) {
    const fs::path data = QUORVANE_TESTDATA_DIR;
    if (!fs::exists(data / "dcs" / "Config" / "Effects" / "clouds.lua")) GTEST_SKIP() << "no test data";

    const CloudPresetCatalog current = read_cloud_presets(data / "dcs");
    ASSERT_EQ(to_text(current.status), "ok");
    // The count and the names below are tied to the test data; replacing that file means updating
    // them.
    EXPECT_EQ(current.presets.size(), 30u);
    const std::vector<Text> ids = current.ids();
    // First and last of the sorted identifiers, not of the file.
    EXPECT_EQ(ids.front(), U"Preset1");
    EXPECT_EQ(ids.back(), U"RainyPreset3");
    const CloudPreset* p1 = current.entry(U"Preset1");
    ASSERT_NE(p1, nullptr);
    EXPECT_TRUE(p1->alt_min->same_representation(D("840.00")));
    EXPECT_TRUE(p1->alt_max->same_representation(D("4200.00")));
    EXPECT_EQ(p1->layer, "altitude");
    EXPECT_EQ(*p1->layer_alt_min, D("2520"));
    EXPECT_EQ(current.entry(U"default"), nullptr);  // not offered
    EXPECT_EQ(current.entry(U"Preset1mac"), nullptr);
    // Each offered preset must have both ends of its range and a readable layer altitude. One lost
    // field in the real file would otherwise go unseen, since the scan still reports ok.
    for (const CloudPreset& p : current.presets) {
        SCOPED_TRACE(text::to_utf8(p.id));
        EXPECT_TRUE(p.alt_min && p.alt_max);
        EXPECT_EQ(p.layer, "altitude");
    }

    // The older installation predates cloud presets: its presets table offers
    // none.
    const CloudPresetCatalog old = read_cloud_presets(data / "dcs-2.5.6");
    // An empty catalog with status ok means the file was read and offers nothing, which callers
    // can tell apart from a missing or unparseable file.
    EXPECT_EQ(to_text(old.status), "ok");
    EXPECT_TRUE(old.presets.empty());
}

}  // namespace

}  // namespace weather_clouds_test
