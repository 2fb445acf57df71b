/*
 * Pins down the synthetic demo mission at three levels: the archive bytes and their members, the
 * Lua texts with the tables parsed from them, and the groups that the editor shows for the
 * archive. The helpers turn a parsed document into plain values, with paths that mix text keys and
 * 1-based integer keys, so expectations can be written as ordinary literals. Each test builds or
 * parses the demo afresh, so no test depends on another having run. The expected contents are
 * mostly spelled out here, so a deliberate change to the demo usually needs a matching change in
 * several tests.
 */
#include "quorvane/core/editor/demo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/version.hpp"

namespace demo = quorvane::demo;
namespace archive = quorvane::archive;
namespace lua = quorvane::lua;
namespace text = quorvane::text;
using quorvane::Text;

namespace {

std::string utf8(quorvane::TextView t) { return text::to_utf8(t); }

// The keys of a table in source order: names as written, integers as [n].
std::vector<std::string> keys_of(const lua::LuaTable& table) {
    // Keeping source order lets a plain vector comparison catch a reordered field as well as a
    // missing or extra one. A units table holding one unit gives {"[1]"}. A text key written as
    // "[1]" would look the same in this output.
    std::vector<std::string> out;
    for (const lua::TableEntry& e : table) {
        if (e.key.is_text()) {
            out.push_back(utf8(e.key.text));
        } else {
            out.push_back("[" + std::to_string(static_cast<long long>(e.key.number)) + "]");
        }
    }
    return out;
}

// Makes a text key from a narrow literal. Integer positions need no helper, because a bare int
// converts to a LuaKey inside a path.
lua::LuaKey key(const char* s) { return lua::LuaKey(text::from_utf8(s)); }

const lua::LuaTable& table_at(const lua::LuaDocument& doc, std::vector<lua::LuaKey> path) {
    const lua::Node* node = doc.lookup(path);
    // Throwing turns a wrong path into a test failure rather than a null dereference, and it also
    // lets a plain call prove that a table exists. The returned reference points into the
    // document, so the document must outlive it.
    if (node == nullptr || !node->is_table()) throw std::runtime_error("no table at path");
    return *node->as<lua::LuaTable>();
}

using Scalar = std::variant<long long, std::string, bool>;

// The scalar at a path, as a long long (integral numbers), string or bool.
std::optional<Scalar> scalar_at(const lua::LuaDocument& doc, const std::vector<lua::LuaKey>& path) {
    // Nothing is returned for a missing path, and equally for a table or a number that is not an
    // integer, so a caller cannot tell these cases apart.
    const lua::Node* node = doc.lookup(path);
    if (node == nullptr) return std::nullopt;
    if (const auto* s = node->as<lua::LuaString>()) return Scalar(utf8(s->value));
    if (const auto* b = node->as<lua::LuaBoolean>()) return Scalar(b->value);
    if (const auto* n = node->as<lua::LuaNumber>()) {
        // A number that does not fit an int64 exactly falls through to the empty result instead of
        // being rounded.
        if (auto i = n->as_int64()) return Scalar(static_cast<long long>(*i));
    }
    return std::nullopt;
}

// Goes through the serialized bytes, so what the caller gets has passed through the archive
// reader.
std::shared_ptr<const archive::MissionArchive> load_demo() {
    return archive::MissionArchive::from_bytes(demo::create_demo_bytes());
}

}  // namespace

TEST(Demo, PackageVersionHasOneDefinition) {
    EXPECT_EQ(quorvane::PACKAGE_VERSION, "0.4.0a6");
    // Equal text alone would also hold for two separate constants. Comparing the data pointers
    // requires both names to view the same characters in memory.
    EXPECT_EQ(quorvane::PACKAGE_VERSION.data(), quorvane::VERSION.data());
}

TEST(Demo, BytesAreReproducibleAndLoadWithMembersInOrder) {
    const std::string bytes = demo::create_demo_bytes();
    // Builds the archive a second time. Anything that varies between calls, such as the current
    // time in a member header, would make the two byte strings differ.
    EXPECT_EQ(bytes, demo::create_demo_bytes());

    const auto arc = archive::MissionArchive::from_bytes(bytes);
    EXPECT_EQ(arc->comment(), "Quorvane synthetic fixture");
    // An archive built from memory has no file behind it, so both the path and the fingerprint
    // must be absent.
    EXPECT_FALSE(arc->source_path());
    EXPECT_FALSE(arc->fingerprint());

    // The names are in ascending byte order with "mission" last. This list and expected_data are
    // parallel: index i in both describes the same member, so an insertion must be made in both.
    const std::vector<std::string> expected_names = {
        "demo/README.txt",    "l10n/DEFAULT/dictionary", "l10n/DEFAULT/mapResource",
        "l10n/DEFAULT/synthetic-note.txt", "l10n/JP/dictionary", "mission"};
    // Must stop the test on a mismatch, because the loop below indexes the members by position up
    // to the expected count.
    ASSERT_EQ(arc->members().size(), expected_names.size());
    const std::vector<std::string> expected_data = {
        "Synthetic editor QA fixture. No DCS compatibility claim.\n",
        std::string(demo::DEMO_DICTIONARY_DEFAULT),
        std::string(demo::DEMO_MAP_RESOURCE),
        "Synthetic placeholder attachment; not a DCS asset.\n",
        std::string(demo::DEMO_DICTIONARY_JP),
        std::string(demo::DEMO_TEXT)};
    for (std::size_t i = 0; i < expected_names.size(); ++i) {
        const archive::ArchiveMember& m = arc->members()[i];
        SCOPED_TRACE(expected_names[i]);
        EXPECT_EQ(utf8(m.name), expected_names[i]);
        EXPECT_EQ(m.data, expected_data[i]);
        // The member defaults.
        EXPECT_EQ(m.compress_type, 8);
        // The earliest date a ZIP entry can express. A fixed stamp in place of the clock is one of
        // the things that keep the bytes reproducible.
        EXPECT_EQ(m.date_time, (archive::DateTime{1980, 1, 1, 0, 0, 0}));
        EXPECT_EQ(m.external_attr, 0u);
        EXPECT_EQ(m.internal_attr, 0u);
        EXPECT_EQ(m.create_system, 0);
        EXPECT_EQ(m.create_version, 20);
        EXPECT_EQ(m.extract_version, 20);
        EXPECT_TRUE(m.extra.empty());
        EXPECT_TRUE(m.comment.empty());
        // Tested for absence, while extra above is tested for being empty: here an empty value
        // that is present would fail.
        EXPECT_FALSE(m.local_extra);
    }
    EXPECT_EQ(arc->mission_text(), text::from_utf8(demo::DEMO_TEXT));
    // One fewer than the six archive members, because the mission text is held separately in
    // DEMO_TEXT. Since "mission" comes last in the expected lists, indexes 0 to 4 line up with
    // them directly.
    ASSERT_EQ(demo::DEMO_MEMBERS.size(), 5u);
    for (std::size_t i = 0; i < demo::DEMO_MEMBERS.size(); ++i) {
        EXPECT_EQ(demo::DEMO_MEMBERS[i].name, expected_names[i]);
        EXPECT_EQ(demo::DEMO_MEMBERS[i].data, expected_data[i]);
    }
}

TEST(Demo, LocaleTextsAreExact) {
    // The comparison is exact down to indentation, commas and the final newline. Adjacent literals
    // join without a separator, so "training " followed by "flight" is still one line of Lua.
    EXPECT_EQ(demo::DEMO_DICTIONARY_DEFAULT,
              "dictionary = {\n"
              "    [\"DictKey_sortie_1\"] = \"Synthetic training sortie\",\n"
              "    [\"DictKey_descriptionBlueTask_2\"] = \"Synthetic blue task: escort the training "
              "flight. Not a DCS-proven briefing.\",\n"
              "    [\"DictKey_unused_3\"] = \"Unreferenced synthetic entry; preserved verbatim\",\n"
              "}\n");
    // Only the first key of the default dictionary appears here. The non-ASCII text is written as
    // UTF-8 byte escapes, so the check does not depend on the encoding of this source file.
    EXPECT_EQ(demo::DEMO_DICTIONARY_JP,
              "dictionary = {\n"
              "    [\"DictKey_sortie_1\"] = \"\xE5\x90\x88\xE6\x88\x90\xE8\xA8\x93\xE7\xB7\xB4"
              "\xE3\x82\xBD\xE3\x83\xBC\xE3\x83\x86\xE3\x82\xA3\",\n"
              "}\n");
    EXPECT_EQ(demo::DEMO_MAP_RESOURCE,
              "mapResource = {\n"
              "    [\"ResKey_Note_1\"] = \"synthetic-note.txt\",\n"
              "    [\"ResKey_Absent_2\"] = \"absent-synthetic.png\",\n"
              "}\n");
    // Each parses as an assignment to its root.
    const auto dict = lua::parse_document(text::from_utf8(demo::DEMO_DICTIONARY_DEFAULT), "dictionary");
    EXPECT_EQ(keys_of(dict->root()),
              (std::vector<std::string>{"DictKey_sortie_1", "DictKey_descriptionBlueTask_2",
                                        "DictKey_unused_3"}));
    const auto jp = lua::parse_document(text::from_utf8(demo::DEMO_DICTIONARY_JP), "dictionary");
    EXPECT_EQ(keys_of(jp->root()), (std::vector<std::string>{"DictKey_sortie_1"}));
    const auto res = lua::parse_document(text::from_utf8(demo::DEMO_MAP_RESOURCE), "mapResource");
    EXPECT_EQ(keys_of(res->root()), (std::vector<std::string>{"ResKey_Note_1", "ResKey_Absent_2"}));
}

TEST(Demo, MissionTextHasTheFieldsInOrder) {
    const std::string_view t = demo::DEMO_TEXT;
    // Cuts the text at its first newline, which isolates the leading Lua comment line.
    EXPECT_EQ(t.substr(0, t.find('\n')),
              "-- Synthetic fixture generated for editor QA, NOT a DCS-proven mission.");
    // Line ends must be bare line feeds, with no carriage return anywhere, so the text has the
    // same bytes on every platform.
    EXPECT_EQ(t.find('\r'), std::string_view::npos);
    // The last two characters must be the closing brace and one newline, so a missing final
    // newline or an extra blank line fails.
    EXPECT_EQ(t.substr(t.size() - 2), "}\n");

    const auto doc = lua::parse_document(text::from_utf8(t), "mission");
    using V = std::vector<std::string>;
    EXPECT_EQ(keys_of(doc->root()), (V{"version", "theatre", "start_time", "date", "sortie",
                                       "descriptionText", "descriptionBlueTask", "triggers",
                                       "weather", "coalition"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("triggers")})), (V{"zones"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("triggers"), key("zones"), 1})),
              (V{"zoneId", "name", "type", "x", "y", "radius", "properties"}));
    // The second zone differs from the first by one more field, which stands before properties.
    // Its spelling, "verticies", is part of the data and must match exactly.
    EXPECT_EQ(keys_of(table_at(*doc, {key("triggers"), key("zones"), 2})),
              (V{"zoneId", "name", "type", "x", "y", "radius", "verticies", "properties"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("weather")})),
              (V{"atmosphere_type", "season", "qnh", "visibility", "wind", "clouds"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("weather"), key("wind")})),
              (V{"atGround", "at2000", "at8000"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("weather"), key("clouds")})),
              (V{"base", "thickness", "density", "iprecptns"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("coalition")})), (V{"blue", "red", "neutrals"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("coalition"), key("blue"), key("country"), 1})),
              (V{"id", "name", "plane", "helicopter"}));
    EXPECT_EQ(keys_of(table_at(*doc, {key("coalition"), key("red"), key("country"), 1})),
              (V{"id", "name", "vehicle"}));
    // Checks two things: the neutrals have a country table, since table_at would throw without
    // one, and that table holds no entries.
    EXPECT_TRUE(table_at(*doc, {key("coalition"), key("neutrals"), key("country")}).empty());

    // Groups and units: field order per the four columns.
    struct GroupCase {
        std::vector<lua::LuaKey> path;
        V group_keys;
        V unit_keys;
    };
    // Builds the path to one group of a side's first country. For ("blue", "plane", 2) it is
    // coalition.blue.country[1].plane.group[2].
    const auto group_path = [&](const char* side, const char* category, int n) {
        return std::vector<lua::LuaKey>{key("coalition"), key(side), key("country"), 1,
                                        key(category), key("group"), n};
    };
    // The first group carries fields the others lack, among them hidden, radioSet and an unknown
    // one; the vehicle group has no frequency or modulation, and its unit no alt or speed. The
    // position in the array matters below, where index 0 is treated apart from 1 to 3.
    const GroupCase groups[] = {
        {group_path("blue", "plane", 1),
         {"groupId", "name", "task", "hidden", "frequency", "modulation", "communication",
          "radioSet", "x", "y", "units", "route", "editor_unknown_fixture"},
         {"unitId", "name", "type", "skill", "x", "y", "alt", "speed", "heading", "Radio"}},
        {group_path("blue", "plane", 2),
         {"groupId", "name", "task", "frequency", "modulation", "x", "y", "units", "route"},
         {"unitId", "name", "type", "skill", "x", "y", "alt", "speed", "heading"}},
        {group_path("blue", "helicopter", 1),
         {"groupId", "name", "task", "frequency", "modulation", "x", "y", "units", "route"},
         {"unitId", "name", "type", "skill", "x", "y", "alt", "speed", "heading"}},
        {group_path("red", "vehicle", 1),
         {"groupId", "name", "task", "x", "y", "units", "route"},
         {"unitId", "name", "type", "skill", "x", "y", "heading"}},
    };
    for (const GroupCase& g : groups) {
        const lua::LuaTable& group = table_at(*doc, g.path);
        EXPECT_EQ(keys_of(group), g.group_keys);
        // A copy, because the path is extended step by step while the case itself is const: first
        // to the units table, which must hold exactly one entry, then to that unit.
        auto unit_path = g.path;
        unit_path.push_back(key("units"));
        EXPECT_EQ(keys_of(table_at(*doc, unit_path)), (V{"[1]"}));
        unit_path.push_back(1);
        EXPECT_EQ(keys_of(table_at(*doc, unit_path)), g.unit_keys);
    }
    // Only the first group has a route with waypoints: two of them, and the field order is checked
    // on the second.
    auto points = groups[0].path;
    points.insert(points.end(), {key("route"), key("points")});
    EXPECT_EQ(keys_of(table_at(*doc, points)), (V{"[1]", "[2]"}));
    points.push_back(2);
    EXPECT_EQ(keys_of(table_at(*doc, points)),
              (V{"x", "y", "alt", "speed", "type", "action", "task"}));
    // The other three groups must still have a points table, but an empty one. A missing table
    // would throw in table_at instead of passing as empty.
    for (std::size_t i = 1; i < 4; ++i) {
        auto empty_points = groups[i].path;
        empty_points.insert(empty_points.end(), {key("route"), key("points")});
        EXPECT_TRUE(table_at(*doc, empty_points).empty());
    }
}

TEST(Demo, MissionTextValues) {
    const auto doc = lua::parse_document(text::from_utf8(demo::DEMO_TEXT), "mission");
    const auto G = [](const char* side, const char* category, int n) {
        return std::vector<lua::LuaKey>{key("coalition"), key(side), key("country"), 1,
                                        key(category), key("group"), n};
    };
    // Takes the base by value and returns the extended copy, so g1, z and the others can be reused
    // for each row. P(g1, {key("units"), 1, key("name")}) leads to
    // coalition.blue.country[1].plane.group[1].units[1].name.
    const auto P = [](std::vector<lua::LuaKey> base, std::initializer_list<lua::LuaKey> more) {
        base.insert(base.end(), more);
        return base;
    };
    const auto g1 = G("blue", "plane", 1), g2 = G("blue", "plane", 2);
    const auto g3 = G("blue", "helicopter", 1), g4 = G("red", "vehicle", 1);
    const auto z = std::vector<lua::LuaKey>{key("triggers"), key("zones")};
    const auto w = std::vector<lua::LuaKey>{key("weather")};
    const auto pt = P(g1, {key("route"), key("points")});
    // The type of the expected value is part of the check. Variants holding different alternatives
    // are never equal, so a false in the mission does not match an expected 0LL, nor the reverse.
    struct Case {
        std::vector<lua::LuaKey> path;
        Scalar expected;
    };
    // The LL suffix and the explicit std::string name the variant alternative outright, so none is
    // picked through an implicit conversion. The order of the rows matters only for the case
    // number printed on failure.
    const Case cases[] = {
        {{key("version")}, 22LL},
        {{key("theatre")}, std::string("Caucasus")},
        {{key("start_time")}, 43200LL},
        {{key("date"), key("Year")}, 2026LL},
        {{key("date"), key("Month")}, 6LL},
        {{key("date"), key("Day")}, 15LL},
        {{key("sortie")}, std::string("DictKey_sortie_1")},
        {{key("descriptionText")}, std::string("Synthetic Quorvane demo; validate in DCS before use.")},
        {{key("descriptionBlueTask")}, std::string("DictKey_descriptionBlueTask_2")},
        {P(z, {1, key("zoneId")}), 1LL},
        {P(z, {1, key("name")}), std::string("Synthetic circle")},
        {P(z, {1, key("type")}), 0LL},
        {P(z, {1, key("x")}), 5000LL},
        {P(z, {1, key("y")}), 6000LL},
        {P(z, {1, key("radius")}), 1000LL},
        {P(z, {2, key("zoneId")}), 2LL},
        {P(z, {2, key("name")}), std::string("Synthetic polygon")},
        {P(z, {2, key("type")}), 2LL},
        {P(z, {2, key("x")}), 11000LL},
        {P(z, {2, key("y")}), 7000LL},
        {P(z, {2, key("radius")}), 1500LL},
        {P(z, {2, key("verticies"), 1, key("x")}), 10000LL},
        {P(z, {2, key("verticies"), 1, key("y")}), 6000LL},
        {P(z, {2, key("verticies"), 2, key("x")}), 12000LL},
        {P(z, {2, key("verticies"), 2, key("y")}), 6000LL},
        {P(z, {2, key("verticies"), 3, key("x")}), 12000LL},
        {P(z, {2, key("verticies"), 3, key("y")}), 8000LL},
        {P(z, {2, key("verticies"), 4, key("x")}), 10000LL},
        {P(z, {2, key("verticies"), 4, key("y")}), 8000LL},
        {P(w, {key("atmosphere_type")}), 0LL},
        {P(w, {key("season"), key("temperature")}), 20LL},
        {P(w, {key("qnh")}), 760LL},
        {P(w, {key("visibility"), key("distance")}), 80000LL},
        {P(w, {key("wind"), key("atGround"), key("speed")}), 2LL},
        {P(w, {key("wind"), key("atGround"), key("dir")}), 90LL},
        {P(w, {key("wind"), key("at2000"), key("speed")}), 5LL},
        {P(w, {key("wind"), key("at2000"), key("dir")}), 90LL},
        {P(w, {key("wind"), key("at8000"), key("speed")}), 10LL},
        {P(w, {key("wind"), key("at8000"), key("dir")}), 90LL},
        {P(w, {key("clouds"), key("base")}), 2000LL},
        {P(w, {key("clouds"), key("thickness")}), 500LL},
        {P(w, {key("clouds"), key("density")}), 2LL},
        {P(w, {key("clouds"), key("iprecptns")}), 0LL},
        {{key("coalition"), key("blue"), key("country"), 1, key("id")}, 2LL},
        {{key("coalition"), key("blue"), key("country"), 1, key("name")}, std::string("USA")},
        {{key("coalition"), key("red"), key("country"), 1, key("id")}, 0LL},
        {{key("coalition"), key("red"), key("country"), 1, key("name")}, std::string("Russia")},
        // Group 1
        {P(g1, {key("groupId")}), 1LL},
        {P(g1, {key("name")}), std::string("Blue training flight")},
        {P(g1, {key("task")}), std::string("CAP")},
        {P(g1, {key("hidden")}), false},
        {P(g1, {key("frequency")}), 251LL},
        {P(g1, {key("modulation")}), 0LL},
        {P(g1, {key("communication")}), true},
        {P(g1, {key("radioSet")}), false},
        {P(g1, {key("x")}), 1000LL},
        {P(g1, {key("y")}), 2000LL},
        {P(g1, {key("editor_unknown_fixture"), key("preserve_me")}), std::string("unknown field")},
        {P(g1, {key("editor_unknown_fixture"), key("x")}), 7LL},
        {P(g1, {key("editor_unknown_fixture"), key("y")}), 9LL},
        {P(g1, {key("units"), 1, key("unitId")}), 1LL},
        {P(g1, {key("units"), 1, key("name")}), std::string("Blue lead")},
        {P(g1, {key("units"), 1, key("type")}), std::string("F-16C_50")},
        {P(g1, {key("units"), 1, key("skill")}), std::string("High")},
        {P(g1, {key("units"), 1, key("x")}), 1000LL},
        {P(g1, {key("units"), 1, key("y")}), 2000LL},
        {P(g1, {key("units"), 1, key("alt")}), 2000LL},
        {P(g1, {key("units"), 1, key("speed")}), 200LL},
        {P(g1, {key("units"), 1, key("heading")}), 0LL},
        {P(g1, {key("units"), 1, key("Radio"), 1, key("channels"), 1}), 251LL},
        {P(pt, {1, key("x")}), 1000LL},
        {P(pt, {1, key("y")}), 2000LL},
        {P(pt, {2, key("x")}), 6000LL},
        {P(pt, {2, key("y")}), 8000LL},
        {P(pt, {1, key("alt")}), 2000LL},
        {P(pt, {2, key("alt")}), 2000LL},
        {P(pt, {1, key("speed")}), 200LL},
        {P(pt, {2, key("speed")}), 200LL},
        {P(pt, {1, key("type")}), std::string("Turning Point")},
        {P(pt, {2, key("action")}), std::string("Turning Point")},
        {P(pt, {1, key("task"), key("id")}), std::string("ComboTask")},
        {P(pt, {2, key("task"), key("id")}), std::string("ComboTask")},
        // Group 2
        {P(g2, {key("groupId")}), 2LL},
        {P(g2, {key("name")}), std::string("Blue support flight")},
        {P(g2, {key("task")}), std::string("CAS")},
        {P(g2, {key("frequency")}), 252LL},
        {P(g2, {key("modulation")}), 0LL},
        {P(g2, {key("x")}), 3000LL},
        {P(g2, {key("y")}), 3000LL},
        {P(g2, {key("units"), 1, key("unitId")}), 2LL},
        {P(g2, {key("units"), 1, key("name")}), std::string("Blue support")},
        {P(g2, {key("units"), 1, key("type")}), std::string("A-10C_2")},
        {P(g2, {key("units"), 1, key("skill")}), std::string("High")},
        {P(g2, {key("units"), 1, key("x")}), 3000LL},
        {P(g2, {key("units"), 1, key("y")}), 3000LL},
        {P(g2, {key("units"), 1, key("alt")}), 2000LL},
        {P(g2, {key("units"), 1, key("speed")}), 160LL},
        {P(g2, {key("units"), 1, key("heading")}), 0LL},
        // Group 3
        {P(g3, {key("groupId")}), 3LL},
        {P(g3, {key("name")}), std::string("Blue rotary")},
        {P(g3, {key("task")}), std::string("CAS")},
        {P(g3, {key("frequency")}), 40LL},
        {P(g3, {key("modulation")}), 1LL},
        {P(g3, {key("x")}), 1000LL},
        {P(g3, {key("y")}), 6000LL},
        {P(g3, {key("units"), 1, key("unitId")}), 3LL},
        {P(g3, {key("units"), 1, key("name")}), std::string("Blue rotary lead")},
        {P(g3, {key("units"), 1, key("type")}), std::string("UH-1H")},
        {P(g3, {key("units"), 1, key("skill")}), std::string("High")},
        {P(g3, {key("units"), 1, key("x")}), 1000LL},
        {P(g3, {key("units"), 1, key("y")}), 6000LL},
        {P(g3, {key("units"), 1, key("alt")}), 500LL},
        {P(g3, {key("units"), 1, key("speed")}), 50LL},
        {P(g3, {key("units"), 1, key("heading")}), 0LL},
        // Group 4
        {P(g4, {key("groupId")}), 4LL},
        {P(g4, {key("name")}), std::string("Red ground")},
        {P(g4, {key("task")}), std::string("Ground Nothing")},
        {P(g4, {key("x")}), 9000LL},
        {P(g4, {key("y")}), 9000LL},
        {P(g4, {key("units"), 1, key("unitId")}), 4LL},
        {P(g4, {key("units"), 1, key("name")}), std::string("Red ground lead")},
        {P(g4, {key("units"), 1, key("type")}), std::string("T-72B")},
        {P(g4, {key("units"), 1, key("skill")}), std::string("High")},
        {P(g4, {key("units"), 1, key("x")}), 9000LL},
        {P(g4, {key("units"), 1, key("y")}), 9000LL},
        {P(g4, {key("units"), 1, key("heading")}), 0LL},
    };
    for (const Case& c : cases) {
        const auto got = scalar_at(*doc, c.path);
        // An ASSERT, because the next line dereferences the result; the first missing value
        // therefore ends the test. The pointer difference is the zero-based row number: 0 is
        // version, 1 is theatre.
        ASSERT_TRUE(got) << "missing value, case " << (&c - cases);
        // A wrong value does not stop the loop, so one run reports every mismatch up to the first
        // missing value.
        EXPECT_EQ(*got, c.expected) << "case " << (&c - cases);
    }
    // Both waypoints carry a ComboTask whose task list is present but empty. The path is copied
    // before it is extended because the loop variable is const.
    for (const auto& point : {P(pt, {1}), P(pt, {2})}) {
        auto tasks = point;
        tasks.insert(tasks.end(), {key("task"), key("params"), key("tasks")});
        EXPECT_TRUE(table_at(*doc, tasks).empty());
    }
    // Each of the two zones must have a properties table, and it must be empty; table_at throws if
    // it is missing.
    for (int zone : {1, 2}) {
        EXPECT_TRUE(table_at(*doc, P(z, {zone, key("properties")})).empty());
    }
}

// Checks the deliberate loose ends of the demo, an absent resource file and an unused dictionary
// key, and then what the editor makes of the same archive.
TEST(Demo, ReferencesAndTheEditorView) {
    const auto arc = load_demo();
    // One map resource names an attachment that exists, one a file that does not.
    EXPECT_NE(arc->member(U"l10n/DEFAULT/synthetic-note.txt"), nullptr);
    EXPECT_EQ(arc->member(U"l10n/DEFAULT/absent-synthetic.png"), nullptr);
    // The unused dictionary key is referred to by nothing.
    EXPECT_EQ(demo::DEMO_TEXT.find("DictKey_unused_3"), std::string_view::npos);
    EXPECT_NE(demo::DEMO_TEXT.find("DictKey_sortie_1"), std::string_view::npos);

    // Merely opening the archive must not mark it as changed, and the editor has no source path
    // because the archive came from memory.
    quorvane::editor::Editor ed(arc);
    EXPECT_FALSE(ed.dirty());
    EXPECT_FALSE(ed.source_path());
    const auto& groups = ed.groups();
    // Stops the test on a wrong count, since the loop and the radio checks below index the groups
    // directly.
    ASSERT_EQ(groups.size(), 4u);
    // The expected order is blue before red, with blue's planes ahead of its helicopter. The ids
    // follow the same order starting from 1, so index 2, the rotary group, must have id 3.
    const char* names[] = {"Blue training flight", "Blue support flight", "Blue rotary", "Red ground"};
    const char* categories[] = {"plane", "plane", "helicopter", "vehicle"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(utf8(groups[i].name), names[i]);
        EXPECT_EQ(groups[i].category, categories[i]);
        EXPECT_EQ(groups[i].group_id, static_cast<std::int64_t>(i + 1));
    }
    // The reason is streamed into the message, so a failure also shows why the editor considers
    // the radio fixed. Only the two plane groups are checked.
    EXPECT_TRUE(groups[0].radio_editable()) << groups[0].radio_reason;
    EXPECT_TRUE(groups[1].radio_editable()) << groups[1].radio_reason;
    // The editor must return a member other than the mission as decoded text, equal to the
    // constant it was built from, non-ASCII characters included.
    EXPECT_EQ(ed.member_text(U"l10n/JP/dictionary"), text::from_utf8(demo::DEMO_DICTIONARY_JP));
}
