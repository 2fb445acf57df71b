// reparse_document: a changed text read again only in the value that holds
// the change must give exactly the whole parse of that text, or its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/same_tree.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace lua_splice_test {

namespace {

using namespace quorvane;
using namespace quorvane::lua;

Text T(const std::string& utf8) { return text::from_utf8(utf8); }
std::string U8(TextView t) { return text::to_utf8(t); }

using quorvane_test::expect_same_node;
// Node for node, the same tree, numbers bit for bit and each table's
// lookup by key finding its entries.
constexpr quorvane_test::SameTree EXACT{.exact_values = true, .lookups = true};

// What a parse gives: a document, or the error's type and text.
struct Outcome {
    std::shared_ptr<const LuaDocument> document;
    std::string error;
};

template <class F>
Outcome outcome_of(F&& parse) {
    try {
        return {parse(), {}};
    } catch (const LuaSyntaxError& e) {
        return {nullptr, std::string("syntax: ") + e.what()};
    } catch (const LuaLimitError& e) {
        return {nullptr, std::string("limit: ") + e.what()};
    }
}

// The ends that `patches` leave alone in a text of `size` code points.
std::pair<std::size_t, std::size_t> ends_of(std::size_t size, const std::vector<Patch>& patches) {
    std::size_t prefix = size;
    std::size_t suffix = size;
    for (const Patch& p : patches) {
        prefix = std::min(prefix, p.start);
        suffix = std::min(suffix, size - p.end);
    }
    return {prefix, suffix};
}

// True when `doc` views the same copy of a root key's code points as `base`:
// it was spliced from `base` (a whole parse makes copies of its own).
bool shares_keys(const LuaDocument& doc, const LuaDocument& base) {
    const auto& a = doc.root().entries;
    const auto& b = base.root().entries;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i].key.is_text() && b[i].key.is_text() && !a[i].key.text.empty() &&
            a[i].key.text.data() == b[i].key.text.data())
            return true;
    }
    return false;
}

// Splices `patches` into `base` and parses the patched text whole: both give
// the same document or the same error. Returns the spliced document (null on
// an error). `base` is dropped before the result is read, so that nothing of
// it that the result still needed could go unnoticed.
std::shared_ptr<const LuaDocument> expect_splice(std::shared_ptr<const LuaDocument>& base,
                                                 const std::vector<Patch>& patches, bool* spliced_out = nullptr) {
    const CompactText patched = apply_patches(base->text(), patches);
    const auto [prefix, suffix] = ends_of(base->text().size(), patches);
    const Outcome spliced = outcome_of([&] { return reparse_document(*base, patched, prefix, suffix); });
    const Outcome whole = outcome_of([&] { return parse_document(patched, base->root_name(), base->options()); });
    EXPECT_EQ(spliced.error, whole.error);
    if (!spliced.document || !whole.document) {
        EXPECT_EQ(spliced.document == nullptr, whole.document == nullptr);
        return nullptr;
    }
    if (spliced_out != nullptr) *spliced_out = shares_keys(*spliced.document, *base);
    base.reset();
    EXPECT_EQ(spliced.document->text(), whole.document->text());
    EXPECT_EQ(spliced.document->node_count(), whole.document->node_count());
    EXPECT_EQ(spliced.document->root_name(), whole.document->root_name());
    EXPECT_NO_FATAL_FAILURE(
        expect_same_node(*spliced.document, spliced.document->root(), *whole.document, whole.document->root(), EXACT));
    return spliced.document;
}

// The offset just after the first `marker` of the text (or at it, with
// `before`).
std::size_t at(const LuaDocument& doc, const char* marker, bool before = false) {
    const Text m = T(marker);
    const std::size_t found = doc.text().find(TextView(m));
    EXPECT_NE(found, CompactText::npos) << marker;
    return before ? found : found + m.size();
}

const char* const BASE = R"(mission = {
    ["a"] = 1, -- first
    ["s"] = "one -- two", --[[ long
      comment ]] ["t"] = { 1, 2, 3, { x = "y" } },
    name = 'q"uote',
    [[long]], [==[ more ]] ]==],
    ["deep"] = { { { 4 } } },
    ["z"] = -0.5, -- last
})";

struct Case {
    const char* what;
    const char* marker;       // the patch starts at the marker's end (at its start with `before`)
    std::size_t length;       // code points replaced
    const char* replacement;
    bool before = false;
    bool spliced = false;     // the value read again alone, not the whole text
};

TEST(Reparse, ChangesGiveTheWholeParse) {
    const std::vector<Case> cases = {
        {"a number at the start", "[\"a\"] = ", 1, "12345", false, true},
        {"a number shortened", "[\"a\"] = ", 1, ""},  // no value: refused
        {"a number to a table", "[\"a\"] = ", 1, "{ 1, { 2 } }"},
        {"a number to a string with a comment inside", "[\"a\"] = ", 1, "\"--[[\""},
        {"a number to nil", "[\"a\"] = ", 1, "nil"},
        {"a number to a comment and a number", "[\"a\"] = ", 1, "--c\n 7"},
        {"a number to an identifier", "[\"a\"] = ", 1, "x"},
        {"a number to a long string", "[\"a\"] = ", 1, "[=[ ]] ]=]"},
        {"the value before a line comment", "[\"a\"] = 1", 0, "2"},
        {"a comment swallows the separator", "[\"a\"] = 1", 0, " --"},
        {"inside a string next to its comment", "\"one ", 0, "--"},
        {"a quote closes a string early", "\"one ", 0, "\""},
        {"a quote opens a string", "\"one -- two\"", 0, "\""},
        {"an escaped quote", "\"one ", 0, "\\\""},
        {"a long comment closed early", "--[[ long", 0, "]]"},
        {"a long comment opened", "-- first", 0, "[["},
        {"a string to a table", "[\"s\"] = ", 12, "{ [\"k\"] = \"v\" }"},
        {"an entry added to a nested table", "{ x = \"y\"", 0, ", w = 1", false, true},
        {"an entry added after a separator", "[\"a\"] = 1,", 0, " [\"b\"] = 2,"},
        {"an entry removed", "[\"a\"] = 1,", 0, ""},
        {"a duplicate key", "name = 'q\"uote',", 0, " name = 1,"},
        {"a key changed", "[\"", 1, "q", true},
        {"a name key to a reserved word", "name", 4, "end", true},
        {"a table to a number", "[\"t\"] = ", 26, "5"},
        {"a table closed early", "{ 1, 2", 0, "}"},
        {"a table left open", "{ 1, 2, 3, { x = \"y\" }", 2, ""},
        {"a deep value", "{ { { ", 1, "{ 5 }", false, true},
        {"a long string's level", "[==[ more ]] ]", 0, "="},
        {"the last value", "[\"z\"] = ", 4, "1e5"},
        {"a number run on into the next", "[\"z\"] = -0.5", 0, "e"},
        {"the last value's separator", "[\"z\"] = -0.5", 1, ""},
        {"the root's closing brace", "-- last\n", 1, ""},
        {"after the root", "-- last\n}", 0, " x"},
        {"the root name", "mission", 1, "M", true},
        {"the whole root table", "mission = ", 0, "{} --"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto base = parse_document(T(BASE), "mission");
        const std::size_t start = at(*base, c.marker, c.before);
        const std::vector<Patch> patches{{start, start + c.length, T(c.replacement)}};
        bool spliced = false;
        expect_splice(base, patches, &spliced);
        if (c.spliced) {
            EXPECT_TRUE(spliced);
        }
    }
}

TEST(Reparse, TextsOfEveryWidthAndLimits) {
    // Four bytes per code point: names and strings view the text itself, so
    // the spliced tree must view the new one.
    {
        auto base = parse_document(T("m = { [\"🛩\"] = \"a\", b = \"🏁\", c = { d = \"e\" } }"), "m");
        const std::size_t start = at(*base, "\"a") - 1;
        const auto doc = expect_splice(base, {{start, start + 1, U"longer 🛩"}});
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(U8(doc->lookup({U"c", U"d"})->as<LuaString>()->value), "e");
        EXPECT_EQ(U8(doc->lookup({U"b"})->as<LuaString>()->value), "🏁");
    }
    // Two bytes, and a change that widens the text to four.
    for (const char* replacement : {"\"Альфа\"", "\"🛩\"", "1"}) {
        auto base = parse_document(T("m = { x = \"Альфа\", y = { 1, 2 }, z = \"я\" }"), "m");
        const std::size_t start = at(*base, "x = ");
        expect_splice(base, {{start, start + 7, T(replacement)}});
    }
    // The depth limit, reached inside the changed value or not.
    for (const char32_t* added : {U"{}", U"{{}}"}) {
        std::string deep = "m = { a = 1, b = ";
        for (std::size_t i = 0; i + 2 < MAX_DEPTH; ++i) deep += "{";
        for (std::size_t i = 0; i + 2 < MAX_DEPTH; ++i) deep += "}";
        deep += " }";
        auto base = parse_document(T(deep), "m");
        const std::size_t start = at(*base, "}", true);
        expect_splice(base, {{start, start, added}});
    }
    // The node limit of narrower options.
    for (const char32_t* added : {U", 4, 5", U", 4, 5, 6, 7"}) {
        ParseOptions narrow;
        narrow.max_nodes = 8;
        auto base = parse_document(T("m = { 1, 2, { 3 } }"), "m", narrow);
        const std::size_t start = at(*base, "{ 3");
        expect_splice(base, {{start, start, added}});
    }
}

// A table text of random shape, in the simulator's layout and with
// comments, strings that hold comment marks, and values of every kind.
std::string random_value(std::mt19937& random, int depth);

std::string random_scalar(std::mt19937& random) {
    switch (random() % 8) {
        case 0: return std::to_string(static_cast<int>(random() % 2000) - 1000);
        case 1: return std::to_string(random() % 100) + "." + std::to_string(random() % 1000);
        case 2: return "\"s" + std::to_string(random() % 50) + " -- x\"";
        case 3: return "'q\\'" + std::to_string(random() % 9) + "'";
        case 4: return random() % 2 ? "true" : "false";
        case 5: return "nil";
        case 6: return "[[long " + std::to_string(random() % 9) + "]]";
        default: return "\"Альфа\"";
    }
}

std::string random_value(std::mt19937& random, int depth) {
    if (depth > 3 || random() % 3 != 0) return random_scalar(random);
    std::string out = "{";
    const int n = static_cast<int>(random() % 5);
    for (int i = 1; i <= n; ++i) {
        switch (random() % 3) {
            case 0: out += "\n [" + std::to_string(100 + i) + "] = "; break;
            case 1: out += " [\"k" + std::to_string(i) + "\"] = "; break;
            default: out += " "; break;  // implicit
        }
        out += random_value(random, depth + 1);
        out += random() % 4 == 0 ? ", -- note\n" : (random() % 5 == 0 ? " --[[ c ]] ;" : ",");
    }
    return out + " }";
}

// A patch somewhere in the text, chosen by `random`: a value replaced (by one
// of any kind), an entry added or removed, a comment or a single character
// put in, next to a value or inside one.
std::vector<Patch> random_patch(const LuaDocument& doc, std::mt19937& random) {
    std::vector<const TableEntry*> entries;
    std::vector<const LuaTable*> tables{&doc.root()};
    walk_table(doc.root(), [&](const std::vector<LuaKey>&, const TableEntry& e) {
        entries.push_back(&e);
        if (const auto* t = e.value->as<LuaTable>()) tables.push_back(t);
    });
    const std::size_t size = doc.text().size();
    const std::uint32_t kind = random() % 7;
    if (entries.empty() || kind == 6) {
        // One character anywhere, most often a break of the syntax.
        static const char32_t marks[] = {U'{', U'}', U'[', U']', U'"', U'\'', U'=', U'-', U',', U';', U'\n',
                                         U' ', U'1', U'x', U'e', U'.'};
        const std::size_t pos = random() % (size + 1);
        return {{pos, pos, Text(1, marks[random() % std::size(marks)])}};
    }
    const TableEntry& e = *entries[random() % entries.size()];
    switch (kind) {
        case 0:
        case 1:
            return {{doc.start(e.value), doc.end(e.value), T(random_value(random, 2))}};
        case 2: {
            const LuaTable& t = *tables[random() % tables.size()];
            std::vector<Patch> out;
            if (auto sep = separator_patch(doc, t)) out.push_back(*sep);
            out.push_back({doc.close_start(t), doc.close_start(t),
                           T(" [\"n" + std::to_string(random() % 99) + "\"] = " + random_value(random, 3) + ",")});
            return out;
        }
        case 3:
            return {{doc.start(e), doc.separator_end(e), Text()}};
        case 4:
            return {{doc.end(e.value), doc.end(e.value), T(random() % 2 ? " -- c\n" : " --[[ c ]]")}};
        default: {
            // Inside the value, or just before or after it.
            const std::size_t pos = doc.start(e.value) + random() % (doc.end(e.value) - doc.start(e.value) + 1);
            return {{pos, pos, T(random() % 2 ? "--" : "\"")}};
        }
    }
}

TEST(Reparse, SeededSequencesGiveTheWholeParse) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::string text = "mission = {\n";
        for (int i = 1; i <= 12; ++i) text += "  [\"e" + std::to_string(i) + "\"] = " + random_value(random, 0) + ",\n";
        text += "} -- end\n";
        std::shared_ptr<const LuaDocument> doc = parse_document(T(text), "mission");
        // Enough steps that chains of splices reach their bound.
        int splices = 0;
        int changes = 0;
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::vector<Patch> patches = random_patch(*doc, random);
            std::shared_ptr<const LuaDocument> base = doc;
            bool spliced = false;
            const auto next = expect_splice(base, patches, &spliced);
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
            if (next) {
                doc = next;
                ++changes;
                splices += spliced ? 1 : 0;
            }
        }
        // Most changes that parse were spliced.
        EXPECT_GT(splices * 2, changes);
    }
}

// A change that keeps the text's length: a value replaced by a literal of
// the same length (of any kind, or one that does not read), or one character
// of the text replaced by another (inside a string, a comment, a key, the
// trivia next to a value, or anywhere).
std::vector<Patch> same_length_patch(const LuaDocument& doc, std::mt19937& random) {
    std::vector<const TableEntry*> entries;
    walk_table(doc.root(), [&](const std::vector<LuaKey>&, const TableEntry& e) { entries.push_back(&e); });
    const std::size_t size = doc.text().size();
    const std::uint32_t kind = random() % 4;
    if (entries.empty() || kind == 3) {
        static const char32_t marks[] = {U' ', U'1', U'x', U'"', U'-', U'{', U'}', U',', U'\n', U'['};
        const std::size_t pos = random() % size;
        return {{pos, pos + 1, Text(1, marks[random() % std::size(marks)])}};
    }
    const TableEntry& e = *entries[random() % entries.size()];
    const std::size_t length = doc.end(e.value) - doc.start(e.value);
    if (kind == 2) {
        // One character of the entry, or of the trivia after it.
        const std::size_t pos = doc.start(e) + random() % (doc.separator_end(e) - doc.start(e) + 1);
        if (pos >= size) return {{pos - 1, pos, U"-"}};
        return {{pos, pos + 1, Text(1, random() % 2 ? U'9' : U'"')}};
    }
    // A literal of the same length: a number, a string, a boolean, nil or a
    // table where one fits, else digits.
    std::vector<std::string> fits;
    fits.push_back(length > 1 && random() % 2 ? "-" + std::string(length - 1, '7') : std::string(length, '4'));
    if (length >= 2) fits.push_back("\"" + std::string(length - 2, 'z') + "\"");
    if (length >= 2) fits.push_back("{" + std::string(length - 2, ' ') + "}");
    if (length == 4) fits.push_back("true");
    if (length == 5) fits.push_back("false");
    if (length == 3) fits.push_back("nil");
    if (length >= 4) fits.push_back("[[" + std::string(length - 4, 'w') + "]]");
    if (length >= 3) fits.push_back("{" + std::string(length - 3, ' ') + "1}");
    return {{doc.start(e.value), doc.end(e.value), T(fits[random() % fits.size()])}};
}

TEST(Reparse, SameLengthChangesShareTheNodesAroundThem) {
    auto base = parse_document(T(BASE), "mission");
    const auto keep = base;
    // The first value, so nearly every node lies after the change.
    const std::size_t start = at(*base, "[\"a\"] = ");
    const auto doc = expect_splice(base, {{start, start + 1, U"7"}});
    ASSERT_NE(doc, nullptr);
    const auto& old_root = keep->root().entries;
    const auto& new_root = doc->root().entries;
    ASSERT_EQ(old_root.size(), new_root.size());
    EXPECT_NE(new_root.front().value, old_root.front().value);
    for (std::size_t i = 1; i < old_root.size(); ++i) {
        EXPECT_EQ(new_root[i].value, old_root[i].value) << i;
        if (old_root[i].key_kind == EntryKeyKind::bracket) {
            EXPECT_EQ(doc->key_start(new_root[i]), keep->key_start(old_root[i])) << i;
            EXPECT_EQ(doc->key_end(new_root[i]), keep->key_end(old_root[i])) << i;
        }
        if (old_root[i].key.is_text()) {
            EXPECT_EQ(new_root[i].key.text.data(), old_root[i].key.text.data()) << i;
        }
    }
    EXPECT_EQ(doc->lookup({U"t", 4, U"x"}), keep->lookup({U"t", 4, U"x"}));
    // A change of length shares them too, each placed one code point on.
    auto again = doc;
    const std::size_t first = at(*doc, "[\"a\"] = ");
    const auto longer = expect_splice(again, {{first, first + 1, U"77"}});
    ASSERT_NE(longer, nullptr);
    const Node* x = doc->lookup({U"t", 4, U"x"});
    EXPECT_EQ(longer->lookup({U"t", 4, U"x"}), x);
    EXPECT_EQ(longer->start(x), doc->start(x) + 1);
    const TableEntry* t = doc->entry({U"t"});
    EXPECT_EQ(longer->key_start(longer->entry({U"t"})), doc->key_start(t) + 1);
    EXPECT_EQ(longer->key_end(longer->entry({U"t"})), doc->key_end(t) + 1);
}

// A bracket key's literal is placed through its entry: after changes before
// it, inside its entry's value (the entry copied on the path) and in the
// literal itself, each splice gives the key spans of the whole parse.
TEST(Reparse, BracketKeySpansFollowTheirEntries) {
    auto doc = parse_document(
        T("mission = {\n [\"a\"] = 1,\n [ --[[k]] 12 ] = { [ \"x\" ] = 2, [\"y\"] = { 3 } },\n [\"b\"] = 3,\n}"),
        "mission");
    struct Change {
        const char* marker;
        std::size_t length;
        const char* replacement;
        bool spliced;
    };
    const std::vector<Change> changes = {
        {"[\"a\"] = ", 1, "111", true},          // before the entries: they move
        {"[ \"x\" ] = ", 1, "2222", true},       // inside the value of [12], copied on the path
        {"[\"y\"] = { ", 1, "33", true},          // deeper: [12] and ["y"] copied
        {"[ \"", 1, "xx", true},                  // a key literal itself: [12]'s table read again
        {"mission = {", 0, " --[[ ]] ", false},  // before the first entry: the whole text read
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.marker);
        const std::size_t start = at(*doc, c.marker);
        bool spliced = false;
        doc = expect_splice(doc, {{start, start + c.length, T(c.replacement)}}, &spliced);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(spliced, c.spliced);
        const auto key_text = [&](const TableEntry* e) {
            return doc->text().substr(doc->key_start(e), doc->key_end(e) - doc->key_start(e));
        };
        EXPECT_EQ(key_text(doc->entry({U"a"})), U"\"a\"");
        EXPECT_EQ(key_text(doc->entry({12})), U"12");
        EXPECT_EQ(key_text(doc->entry({U"b"})), U"\"b\"");
        EXPECT_EQ(key_text(doc->entry({12, U"y"})), U"\"y\"");
    }
}

// Long chains of splices that keep the text's length, some of them breaking
// the syntax, mixed with changes of length (so chains of shared arenas reach
// their bounds from both kinds), with every spliced document compared with the
// whole parse after the documents it was spliced from are dropped.
TEST(Reparse, SeededSameLengthSequencesGiveTheWholeParse) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed * 7919);
        std::string text = "mission = {\n";
        for (int i = 1; i <= 12; ++i) text += "  [\"e" + std::to_string(i) + "\"] = " + random_value(random, 0) + ",\n";
        text += "} -- end\n";
        std::shared_ptr<const LuaDocument> doc = parse_document(T(text), "mission");
        int changes = 0;
        int splices = 0;
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::vector<Patch> patches =
                random() % 6 == 0 ? random_patch(*doc, random) : same_length_patch(*doc, random);
            // A text that reads leaves the splice the only holder of its
            // base; one that does not keeps the base for the next step.
            const bool reads =
                outcome_of([&] { return parse_document(apply_patches(doc->text(), patches), "mission"); })
                    .error.empty();
            std::shared_ptr<const LuaDocument> base = reads ? std::move(doc) : doc;
            bool spliced = false;
            auto next = expect_splice(base, patches, &spliced);
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
            if (next) {
                doc = next;
                ++changes;
                splices += spliced ? 1 : 0;
            }
            ASSERT_NE(doc, nullptr);
        }
        EXPECT_GT(splices * 2, changes);
    }
}

// A chain of changes of length at the start, in the middle and at the end of
// the text, each spliced from the last: every node outside the tables around
// a change is the one the first parse made, each placed by its own document.
TEST(Reparse, SplicesOfSplicesShareTheNodesAndPlaceThemAnew) {
    std::string text = "mission = {\n";
    for (int i = 1; i <= 40; ++i) {
        text += "  [\"g" + std::to_string(i) + "\"] = { name = \"n" + std::to_string(i) + "\", x = " +
                std::to_string(i * 10) + ", t = { 1, 2 } }, -- " + std::to_string(i) + "\n";
    }
    text += "}\n";
    const std::shared_ptr<const LuaDocument> first = parse_document(T(text), "mission");
    std::vector<std::shared_ptr<const LuaDocument>> chain{first};
    struct Change {
        const char* marker;
        std::size_t length;
        const char* replacement;
    };
    // Longer, shorter, a string grown inside, a value of another kind, and
    // a change right next to a comment.
    const std::vector<Change> changes = {
        {"[\"g1\"] = { name = ", 4, "\"a much longer name\""}, {"[\"g20\"] = { name = \"n20\", x = ", 3, "2"},
        {"[\"g40\"] = { name = \"n40\", x = ", 3, "{ 4, 0 }"},  {"[\"g2\"] = { name = \"n", 1, "two, \\\"2\\\""},
        {"[\"g39\"] = { name = \"n39\", x = 390, t = ", 8, "-1.5e3"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.marker);
        std::shared_ptr<const LuaDocument> base = chain.back();
        const std::size_t start = at(*base, c.marker);
        const auto doc = expect_splice(base, {{start, start + c.length, T(c.replacement)}});
        ASSERT_NE(doc, nullptr);
        chain.push_back(doc);
    }
    // Every document of the chain is of one chain; a whole parse of the same
    // text starts another.
    const std::shared_ptr<const LuaDocument> other = parse_document(chain.back()->text(), "mission");
    for (const auto& doc : chain) {
        EXPECT_TRUE(lua::detail::same_chain(*doc, *first));
        EXPECT_TRUE(lua::detail::same_chain(*chain.back(), *doc));
        EXPECT_FALSE(lua::detail::same_chain(*doc, *other));
    }
    // The middle groups were never read again: the same nodes in every
    // document of the chain, and where each document's text has them.
    const std::shared_ptr<const LuaDocument>& last = chain.back();
    for (const int g : {3, 10, 21, 38}) {
        const Text key = T("g" + std::to_string(g));
        const Node* name = last->lookup({LuaKey(key), U"name"});
        ASSERT_NE(name, nullptr);
        for (const auto& doc : chain) {
            EXPECT_EQ(doc->lookup({LuaKey(key), U"name"}), name) << g;
            EXPECT_EQ(U8(doc->source(name)), "\"n" + std::to_string(g) + "\"") << g;
            const TableEntry* entry = doc->entry({LuaKey(key)});
            EXPECT_EQ(U8(doc->text().substr(doc->start(*entry), key.size() + 4)), "[\"" + U8(key) + "\"]") << g;
        }
    }
}

// Undo and redo read an older text again from the newest document: each of
// the older texts of a chain of splices, spliced from its end, is the whole
// parse of that text, and so is the way forward again.
TEST(Reparse, OlderTextsSplicedFromTheNewestGiveTheWholeParse) {
    std::shared_ptr<const LuaDocument> doc = parse_document(T(BASE), "mission");
    std::vector<CompactText> texts{doc->text()};
    std::mt19937 random(4242);
    for (int step = 0; step < 12; ++step) {
        std::shared_ptr<const LuaDocument> base = doc;
        const auto next = expect_splice(base, random_patch(*doc, random));
        if (next) {
            doc = next;
            texts.push_back(doc->text());
        }
    }
    ASSERT_GE(texts.size(), 4u);
    for (std::size_t back = 1; back < texts.size(); ++back) {
        SCOPED_TRACE("back " + std::to_string(back));
        // One step back after another, then forward to the newest again.
        std::shared_ptr<const LuaDocument> at_old = doc;
        for (std::size_t k = texts.size() - 1; k-- > texts.size() - 1 - back;) {
            const CompactText& to = texts[k];
            std::size_t prefix = 0;
            const CompactText& from = at_old->text();
            while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
            std::size_t suffix = 0;
            while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
                   from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
                ++suffix;
            const auto spliced = reparse_document(*at_old, to, prefix, suffix);
            const auto whole = parse_document(to, "mission");
            ASSERT_NO_FATAL_FAILURE(expect_same_node(*spliced, spliced->root(), *whole, whole->root(), EXACT));
            at_old = spliced;
        }
        const CompactText& newest = texts.back();
        const auto forward = reparse_document(*at_old, newest, 0, 0);
        const auto whole = parse_document(newest, "mission");
        ASSERT_NO_FATAL_FAILURE(expect_same_node(*forward, forward->root(), *whole, whole->root(), EXACT));
    }
}

// A long chain of changes of length on one document: every step is the
// whole parse, most steps are spliced, and what a document keeps of its
// chain stays within its bound (each value read again lets the read before
// it go, so on this text the chain never has to start over).
TEST(Reparse, LongChainsOfSplicesStartOverNowAndThen) {
    std::string text = "mission = {\n";
    for (int i = 1; i <= 30; ++i) text += "  [\"v" + std::to_string(i) + "\"] = { " + std::to_string(i) + " },\n";
    text += "}\n";
    std::shared_ptr<const LuaDocument> doc = parse_document(T(text), "mission");
    int spliced_steps = 0;
    int fresh_steps = 0;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const Text key = T("v" + std::to_string(1 + (step * 7) % 30));
        const Node* value = doc->lookup({LuaKey(key), 1});
        ASSERT_NE(value, nullptr);
        const std::string replacement = std::string(1 + step % 5, '1');
        std::shared_ptr<const LuaDocument> base = doc;
        bool spliced = false;
        const auto next = expect_splice(base, {{doc->start(value), doc->end(value), T(replacement)}}, &spliced);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(next, nullptr);
        doc = next;
        (spliced ? spliced_steps : fresh_steps) += 1;
        const lua::detail::ChainFigures figures = lua::detail::chain_figures(*doc);
        EXPECT_LE(figures.kept, figures.bound);
    }
    EXPECT_GT(spliced_steps, 250);
    EXPECT_LE(fresh_steps, 20);
}


// A change somewhere in a document that mostly reads: a value replaced by one
// of another kind and length, an entry removed, an entry added to a table,
// or a few code points put into a string or taken out of a number. Entries
// are picked over the whole text, so changes fall at its start, its middle
// and its end.
std::vector<Patch> chain_patch(const LuaDocument& doc, std::mt19937& random) {
    // Entries are added to and removed from the tables below the root only:
    // a change of the root's own entries is parsed whole.
    std::vector<const TableEntry*> entries;
    std::vector<const TableEntry*> nested;
    std::vector<const LuaTable*> tables;
    walk_table(doc.root(), [&](const std::vector<LuaKey>& path, const TableEntry& e) {
        entries.push_back(&e);
        if (path.size() > 1) nested.push_back(&e);
        if (const auto* t = e.value->as<LuaTable>()) tables.push_back(t);
    });
    const TableEntry& e = *entries[random() % entries.size()];
    const std::size_t value_start = doc.start(e.value);
    const std::size_t value_end = doc.end(e.value);
    switch (random() % 6) {
        case 0:
        case 1: return {{value_start, value_end, T(random_value(random, 2))}};
        case 2:
            if (nested.size() > 300) {
                const TableEntry& gone = *nested[random() % nested.size()];
                return {{doc.start(gone), doc.separator_end(gone), Text()}};
            }
            [[fallthrough]];
        case 3: {
            const LuaTable& t = *tables[random() % tables.size()];
            std::vector<Patch> out;
            if (auto sep = separator_patch(doc, t)) out.push_back(*sep);
            const std::string key = random() % 2 ? "" : "[\"c" + std::to_string(random()) + "\"] = ";
            out.push_back({doc.close_start(t), doc.close_start(t), T(" " + key + random_value(random, 2) + ",")});
            return out;
        }
        case 4:
            if (e.value->is_string() && value_end - value_start >= 2) {
                const std::size_t pos = value_start + 1 + random() % (value_end - value_start - 1);
                return {{pos, pos, T(std::string(1 + random() % 3, 'w'))}};
            }
            [[fallthrough]];
        default:
            // The value's first code point only: an entry without a key
            // starts with it.
            return {{value_start, value_start + 1, T(random() % 2 ? "7" : "{ 8 }")}};
    }
}

// Keyed tables, keyless values (whose entries start with their values) and
// strings, about `entries` root entries of them.
std::string chain_text(int entries) {
    std::string text = "mission = {\n";
    for (int i = 1; i <= entries; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 0) {
            text += "  { " + n + ", \"v" + n + "\", { " + n + " } },\n";
        } else {
            text += "  [\"k" + n + "\"] = { x = " + n + ", s = \"s" + n + "\", t = { " + n + ", 2.5 } }, -- " + n + "\n";
        }
    }
    return text + "} -- end\n";
}

// A long chain of changes: every step is the whole parse of its text; the
// documents kept from along the chain still read as the whole parses of
// their texts while newer ones exist and after those are dropped; every
// document of the chain keeps within its bound, and the chain starts over
// from a whole parse when it reaches it, then goes on splicing.
TEST(Reparse, LongChainsKeepWithinTheirBoundAndOlderDocumentsReadRight) {
    std::mt19937 random(20261216);
    std::shared_ptr<const LuaDocument> doc = parse_document(T(chain_text(150)), "mission");
    std::vector<std::shared_ptr<const LuaDocument>> kept;
    int spliced_steps = 0;
    int restarts = 0;
    std::size_t longest = 0;
    std::size_t previous = 0;
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<Patch> patches = chain_patch(*doc, random);
        std::shared_ptr<const LuaDocument> base = doc;
        bool spliced = false;
        const auto next = expect_splice(base, patches, &spliced);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
        if (!next) continue;
        doc = next;
        const lua::detail::ChainFigures figures = lua::detail::chain_figures(*doc);
        if (spliced) {
            ++spliced_steps;
            EXPECT_EQ(figures.generation, previous + 1);
            EXPECT_LE(figures.kept, figures.bound);
            EXPECT_GE(figures.bound, doc->text().size() / 4);
        } else {
            EXPECT_EQ(figures.generation, 0u);
            if (previous > 0) ++restarts;
        }
        longest = std::max(longest, figures.generation);
        previous = figures.generation;
        if (step % 50 == 25) kept.push_back(doc);
    }
    EXPECT_GT(spliced_steps, 1000);
    EXPECT_GE(restarts, 2);
    EXPECT_GE(longest, 30u);

    const auto expect_reads_right = [](const std::vector<std::shared_ptr<const LuaDocument>>& docs) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE("kept " + std::to_string(i));
            const auto whole = parse_document(docs[i]->text(), "mission");
            ASSERT_NO_FATAL_FAILURE(expect_same_node(*docs[i], docs[i]->root(), *whole, whole->root(), EXACT));
        }
    };
    doc.reset();
    expect_reads_right(kept);
    // The newer half dropped, then every other one of the older half.
    kept.resize(kept.size() / 2);
    expect_reads_right(kept);
    for (std::size_t i = 0; i < kept.size(); i += 2) kept[i].reset();
    std::erase(kept, nullptr);
    expect_reads_right(kept);
}

// Undo goes back to an older document and the next change splices from it:
// chains branch from documents along them, several branches of one chain
// (their documents of the same generations holding different nodes) live at
// once, and each goes on splicing after the chain it branched from and the
// documents it started at are dropped. Every step is the whole parse of its
// text, and so is each branch's last document read at the end.
TEST(Reparse, ChainsBranchingFromOlderDocumentsGiveTheWholeParse) {
    std::mt19937 random(1612);
    std::shared_ptr<const LuaDocument> doc = parse_document(T(chain_text(60)), "mission");
    std::vector<std::shared_ptr<const LuaDocument>> starts;
    int changes = 0;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::shared_ptr<const LuaDocument> base = doc;
        const auto next = expect_splice(base, chain_patch(*doc, random));
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
        if (!next) continue;
        doc = next;
        if (++changes % 20 == 10) starts.push_back(doc);
    }
    ASSERT_GE(starts.size(), 4U);
    std::vector<std::shared_ptr<const LuaDocument>> heads = starts;
    const auto advance = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < heads.size(); ++i) {
                SCOPED_TRACE("branch " + std::to_string(i) + " round " + std::to_string(round));
                std::shared_ptr<const LuaDocument> base = heads[i];
                const auto next = expect_splice(base, chain_patch(*heads[i], random));
                if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
                if (next) heads[i] = next;
            }
        }
    };
    // Branches grow next to the chain they left and to each other.
    advance(15);
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Most branches left the chain at a spliced document.
    const auto spliced = std::count_if(starts.begin(), starts.end(), [](const auto& start) {
        return lua::detail::chain_figures(*start).generation > 0;
    });
    EXPECT_GE(spliced * 2, static_cast<std::ptrdiff_t>(starts.size()));
    doc.reset();
    starts.clear();
    advance(15);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (std::size_t i = 0; i < heads.size(); ++i) {
        SCOPED_TRACE("branch " + std::to_string(i));
        const auto whole = parse_document(heads[i]->text(), "mission");
        ASSERT_NO_FATAL_FAILURE(expect_same_node(*heads[i], heads[i]->root(), *whole, whole->root(), EXACT));
    }
}

// Lists long enough that a splice copies them in chunks: one of a whole
// number of chunks, one a chunk and one entry past that, and a longer one
// whose last chunk is short; each entry a small table.
std::string large_lists_text() {
    std::string text = "mission = {\n";
    for (const auto& [name, count] : {std::pair{"a", 300}, std::pair{"b", 192}, std::pair{"c", 129}}) {
        text += "  " + std::string(name) + " = {\n";
        for (int i = 1; i <= count; ++i) {
            const std::string n = std::to_string(i);
            text += "    { x = " + n + ", s = \"s" + n + "\" },\n";
        }
        text += "  },\n";
    }
    return text + "  tail = 1,\n} -- end\n";
}

// A change inside one of the large lists, in its first chunk, its middle or
// its last chunk: a value of an entry replaced by one of any kind, a value
// inside an entry replaced, an entry added to an entry's table, an entry of
// the list removed or one added to it (both change its length).
std::vector<Patch> large_list_patch(const LuaDocument& doc, std::mt19937& random) {
    static const char32_t* const LISTS[] = {U"a", U"b", U"c"};
    const LuaTable& list = *as_table(doc.root().value(LISTS[random() % 3]));
    const std::size_t n = list.size();
    const std::size_t near = std::min<std::size_t>(n, TableEntries::CHUNK);
    std::size_t i = 0;
    switch (random() % 3) {
        case 0: i = random() % near; break;
        case 1: i = n / 2 - std::min<std::size_t>(n / 2, 4) + random() % std::min<std::size_t>(n, 8); break;
        default: i = n - 1 - random() % near; break;
    }
    const TableEntry& e = list.entries[i];
    const LuaTable* element = as_table(e.value);
    switch (random() % 7) {
        case 0: return {{doc.start(e.value), doc.end(e.value), T(random_value(random, 2))}};
        case 1:
            if (element != nullptr && !element->empty()) {
                const TableEntry& inner = element->entries[random() % element->size()];
                return {{doc.start(inner.value), doc.end(inner.value),
                         T(random() % 2 ? std::to_string(random() % 100000) : "{ 8, \"w\" }")}};
            }
            [[fallthrough]];
        case 2:
            if (element != nullptr) {
                std::vector<Patch> out;
                if (auto sep = separator_patch(doc, *element)) out.push_back(*sep);
                out.push_back({doc.close_start(element), doc.close_start(element), T(" y = 5,")});
                return out;
            }
            [[fallthrough]];
        case 3:
            if (n > 140) return {{doc.start(e), doc.separator_end(e), Text()}};
            [[fallthrough]];
        case 4: {
            std::vector<Patch> out;
            if (auto sep = separator_patch(doc, list)) out.push_back(*sep);
            out.push_back({doc.close_start(list), doc.close_start(list), T(" { x = 0 },")});
            return out;
        }
        default: {
            // A few code points into the first string or number of the entry.
            const std::size_t pos = doc.start(e.value) + 1;
            return {{pos, pos, T(element != nullptr ? " z = 1," : "9")}};
        }
    }
}

// A copied large list keeps its entries in chunks: reading it by position,
// by iterator (forward, backward, by steps, by binary search) and by key
// finds the same entries, and index_of gives each entry's position.
void expect_entries_read_alike(const LuaTable& table) {
    const TableEntries& entries = table.entries;
    const std::size_t n = entries.size();
    ASSERT_EQ(static_cast<std::size_t>(entries.end() - entries.begin()), n);
    std::size_t i = 0;
    for (const TableEntry& e : table) {
        ASSERT_EQ(&e, &entries[i]) << i;
        ASSERT_EQ(entries.index_of(&e), i);
        ASSERT_EQ(table.get(e.key), &e);
        ++i;
    }
    ASSERT_EQ(i, n);
    auto it = entries.end();
    for (std::size_t k = n; k-- > 0;) ASSERT_EQ(&*--it, &entries[k]) << k;
    ASSERT_TRUE(it == entries.begin());
    for (std::size_t step : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, n - 1}) {
        for (std::size_t k = 0; k + step < n; k += step) {
            ASSERT_EQ(&(entries.begin() + static_cast<std::ptrdiff_t>(k))[static_cast<std::ptrdiff_t>(step)],
                      &entries[k + step]);
            ASSERT_EQ(&*(entries.end() - static_cast<std::ptrdiff_t>(n - k)), &entries[k]);
        }
    }
    if (n > 0) {
        EXPECT_EQ(&entries.front(), &entries[0]);
        EXPECT_EQ(&entries.back(), &entries[n - 1]);
    }
    const TableEntry outside{};
    EXPECT_EQ(entries.index_of(&outside), n);
}

// Chains of changes in large lists, in their first, middle and last chunks,
// of their entries' values and kinds and of their lengths: every step is the
// whole parse of its text; a list copied around a change shares every chunk
// of entries but the one that holds it; documents kept from along the chain
// and from branches that start at them read as the whole parses of their
// texts while newer ones exist and after older ones are dropped.
TEST(Reparse, ChangesInLargeListsCopyOneChunkAndGiveTheWholeParse) {
    std::mt19937 random(64128);
    std::shared_ptr<const LuaDocument> doc = parse_document(T(large_lists_text()), "mission");
    std::vector<std::shared_ptr<const LuaDocument>> kept;
    int chunked = 0;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<Patch> patches = large_list_patch(*doc, random);
        std::shared_ptr<const LuaDocument> base = doc;
        const std::shared_ptr<const LuaDocument> before = doc;
        const auto next = expect_splice(base, patches);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
        if (!next) continue;
        doc = next;
        for (const char32_t* name : {U"a", U"b", U"c"}) {
            const LuaTable& now = *as_table(doc->root().value(name));
            if (now.entries.contiguous()) continue;
            ++chunked;
            ASSERT_NO_FATAL_FAILURE(expect_entries_read_alike(now));
            // A list copied by this change, of the same length as before,
            // shares all but one chunk with it.
            const LuaTable& was = *as_table(before->root().value(name));
            if (&was == &now || was.size() != now.size()) continue;
            std::size_t differ = 0;
            for (std::size_t first = 0; first < now.size(); first += TableEntries::CHUNK)
                differ += &now.entries[first] != &was.entries[first] ? 1 : 0;
            EXPECT_LE(differ, 1u) << U8(TextView(name));
        }
        if (step % 40 == 20) kept.push_back(doc);
        // Now and then a branch from an older document, as an undo and a
        // new change make.
        if (step % 60 == 59 && kept.size() >= 2) {
            std::shared_ptr<const LuaDocument> older = kept[random() % (kept.size() - 1)];
            for (int b = 0; b < 5; ++b) {
                SCOPED_TRACE("branch " + std::to_string(b));
                std::shared_ptr<const LuaDocument> from = older;
                const auto branched = expect_splice(from, large_list_patch(*older, random));
                if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
                if (branched) older = branched;
            }
            kept.push_back(older);
        }
    }
    EXPECT_GT(chunked, 300);

    const auto expect_reads_right = [](const std::vector<std::shared_ptr<const LuaDocument>>& docs) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE("kept " + std::to_string(i));
            const auto whole = parse_document(docs[i]->text(), "mission");
            ASSERT_NO_FATAL_FAILURE(expect_same_node(*docs[i], docs[i]->root(), *whole, whole->root(), EXACT));
        }
    };
    expect_reads_right(kept);
    doc.reset();
    // The older half dropped, then every other one of the newer half.
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
    expect_reads_right(kept);
    for (std::size_t i = 0; i < kept.size(); i += 2) kept[i].reset();
    std::erase(kept, nullptr);
    expect_reads_right(kept);
}

// The next change at the same value copies the same tables again: the
// copies of the change before are then held by no newer document, and the
// chain keeps less for each change than when changes take turns between two
// places, whose copies the other change shares. Every step reads as the
// whole parse, and so do the documents kept from along both chains.
TEST(Reparse, CopiesThatTheNextChangeReplacesAreNotKept) {
    const auto chain = [](bool two_places) {
        std::shared_ptr<const LuaDocument> doc = parse_document(T(chain_text(150)), "mission");
        std::vector<std::shared_ptr<const LuaDocument>> kept;
        for (int step = 0; step < 40; ++step) {
            const char* marker = two_places && step % 2 == 1 ? "[\"k140\"] = { x = " : "[\"k10\"] = { x = ";
            const std::size_t start = at(*doc, marker);
            const std::size_t end = doc->text().find(U',', start);
            std::shared_ptr<const LuaDocument> base = doc;
            doc = expect_splice(base, {{start, end, T(std::to_string(100 + step))}});
            if (!doc) return std::pair<std::size_t, std::vector<std::shared_ptr<const LuaDocument>>>{0, {}};
            if (step % 5 == 0) kept.push_back(doc);
        }
        const lua::detail::ChainFigures figures = lua::detail::chain_figures(*doc);
        EXPECT_EQ(figures.generation, 40u);
        return std::pair{figures.kept, kept};
    };
    auto [one_place, kept_one] = chain(false);
    auto [two_places, kept_two] = chain(true);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_LT(one_place * 3 / 2, two_places);
    for (auto* kept : {&kept_one, &kept_two}) {
        kept->erase(kept->begin() + 2);
        for (const auto& doc : *kept) {
            const auto whole = parse_document(doc->text(), "mission");
            ASSERT_NO_FATAL_FAILURE(expect_same_node(*doc, doc->root(), *whole, whole->root(), EXACT));
        }
    }
}

// A route whose points are read again at every change of them (a point
// added at the end, then taken away again, as a route edit does), between
// changes of other values: each read replaces the one before it, which goes
// with the last document that holds it, so the chain keeps about one read
// of the route however long it grows and never has to start over. Every
// step reads as the whole parse, and so do documents kept from along the
// chain once the newer ones are dropped.
TEST(Reparse, ValuesReadAgainLetTheReadsBeforeThemGo) {
    std::string text = "mission = {\n  [\"route\"] = { [\"points\"] = {\n";
    for (int i = 1; i <= 60; ++i) {
        const std::string n = std::to_string(i);
        text += "    [" + n + "] = { [\"x\"] = " + n + ".5, [\"y\"] = -" + n + ", [\"name\"] = \"WP" + n + "\" },\n";
    }
    text += "  } },\n";
    for (int i = 0; i < 10; ++i) text += "  [\"k" + std::to_string(i) + "\"] = { x = " + std::to_string(i) + " },\n";
    text += "}\n";
    std::shared_ptr<const LuaDocument> doc = parse_document(T(text), "mission");
    std::vector<std::shared_ptr<const LuaDocument>> kept;
    constexpr int STEPS = 300;
    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const auto* points = doc->lookup({U"route", U"points"})->as<LuaTable>();
        ASSERT_NE(points, nullptr);
        std::vector<Patch> patches;
        if (step % 3 == 0) {
            const std::size_t close = doc->close_start(*points);
            patches.push_back({close, close, T("[61] = { [\"x\"] = 1, [\"y\"] = 2, [\"name\"] = \"new\" },\n  ")});
        } else if (step % 3 == 1) {
            const TableEntry& last = points->entries[points->size() - 1];
            patches.push_back({doc->start(last), doc->separator_end(last), Text()});
        } else {
            const Node* x = doc->lookup({LuaKey(T("k" + std::to_string(step % 10))), U"x"});
            ASSERT_NE(x, nullptr);
            patches.push_back({doc->start(x), doc->end(x), T(std::to_string(step))});
        }
        std::shared_ptr<const LuaDocument> base = doc;
        doc = expect_splice(base, patches);
        ASSERT_NE(doc, nullptr);
        const lua::detail::ChainFigures figures = lua::detail::chain_figures(*doc);
        ASSERT_EQ(figures.generation, static_cast<std::size_t>(step + 1));
        EXPECT_LE(figures.kept, figures.bound);
        if (step % 40 == 20) kept.push_back(doc);
    }
    doc.reset();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("kept " + std::to_string(i));
        const auto whole = parse_document(kept[i]->text(), "mission");
        ASSERT_NO_FATAL_FAILURE(expect_same_node(*kept[i], kept[i]->root(), *whole, whole->root(), EXACT));
        kept[i].reset();
    }
}

// An entry that starts with its value is read with it: when a later change
// inside that value has it read again, the entry itself stays in the tree
// although no node of the parse that read it does. The new document places
// it all the same once the documents before it are dropped, and so do the
// documents spliced from it.
TEST(Reparse, AnEntryOutlivesTheNodesReadWithIt) {
    std::shared_ptr<const LuaDocument> doc =
        parse_document(T("mission = { list = { { 1, 2 }, { 3 } }, x = 1 }"), "mission");
    const auto first = [](const LuaDocument& d) {
        return d.lookup({U"list", 1});
    };
    // The first element replaced whole: its entry starts with the new value.
    std::shared_ptr<const LuaDocument> base = doc;
    doc = expect_splice(base, {{doc->start(first(*doc)), doc->end(first(*doc)), U"{ 1, 2, 5 }"}});
    ASSERT_NE(doc, nullptr);
    // An entry added at its closing brace: the value is read again, its
    // entry is not.
    base = doc;
    const std::size_t close = doc->close_start(*first(*doc)->as<LuaTable>());
    doc = expect_splice(base, {{close, close, U", 6"}});
    ASSERT_NE(doc, nullptr);
    // And a change elsewhere, from that document.
    base = doc;
    const Node* x = doc->lookup({U"x"});
    doc = expect_splice(base, {{doc->start(x), doc->end(x), U"22"}});
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(lua::detail::chain_figures(*doc).generation, 3u);
}

// A document read whole keeps nothing for a chain; its bound grows with its
// text, so a longer text runs a longer chain.
TEST(Reparse, ChainBoundsGrowWithTheText) {
    const auto small = parse_document(T(chain_text(150)), "mission");
    const lua::detail::ChainFigures none = lua::detail::chain_figures(*small);
    EXPECT_EQ(none.generation, 0u);
    EXPECT_EQ(none.kept, 0u);
    // A text of some 4 MiB: one change spliced, and the bound is a share of
    // the text rather than a fixed number of parses.
    std::shared_ptr<const LuaDocument> large = parse_document(T(chain_text(60000)), "mission");
    const std::size_t start = at(*large, "[\"k29999\"] = { x = ");
    const CompactText patched = apply_patches(large->text(), std::vector<Patch>{{start, start + 5, U"123"}});
    const auto next = reparse_document(*large, patched, start, patched.size() - start - 3);
    const lua::detail::ChainFigures one = lua::detail::chain_figures(*next);
    EXPECT_EQ(one.generation, 1u);
    EXPECT_GT(one.kept, 0u);
    EXPECT_LE(one.kept, one.bound);
    EXPECT_GE(one.bound, next->text().size() / 4);
    const std::size_t first = at(*small, "[\"k1\"] = { x = ");
    const CompactText changed = apply_patches(small->text(), std::vector<Patch>{{first, first + 1, U"22"}});
    const auto small_next = reparse_document(*small, changed, first, changed.size() - first - 2);
    const lua::detail::ChainFigures few = lua::detail::chain_figures(*small_next);
    EXPECT_EQ(few.generation, 1u);
    EXPECT_GT(one.bound, 4 * few.bound);
}

// A change whose value holds more of the whole parse than the chain may let
// go of (an entry added to or taken from a list that holds most of the
// text) parses the whole text at once, without reading that value first to
// drop it; a change in a small value is spliced, its value read once.
TEST(Reparse, ValuesTooLargeForTheChainAreNotReadBeforeTheWholeParse) {
    std::string text = "mission = {\n  list = {\n";
    for (int i = 1; i <= 3000; ++i) {
        const std::string n = std::to_string(i);
        text += "    { x = " + n + ", s = \"s" + n + "\" },\n";
    }
    text += "  },\n  small = { 1, 2, 3 },\n}\n";
    const std::shared_ptr<const LuaDocument> start = parse_document(T(text), "mission");
    const LuaTable& list = *as_table(start->root().value(U"list"));
    const TableEntry& middle = list.entries[1500];
    const Node& small = *start->lookup({U"small", 2});
    struct Change {
        const char* what;
        std::vector<Patch> patches;
        std::size_t values;  // values read again
        std::size_t whole;   // whole parses
    };
    const std::vector<Change> changes = {
        {"an entry added to the list", {{start->close_start(list), start->close_start(list), U"{ x = 0 },"}}, 0, 1},
        {"an entry taken from the list", {{start->start(middle), start->separator_end(middle), Text()}}, 0, 1},
        {"a value of a small table", {{start->start(small), start->end(small), U"22"}}, 1, 0},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        std::shared_ptr<const LuaDocument> base = start;
        const lua::detail::SpliceCounts before = lua::detail::splice_counts_here();
        const auto next = expect_splice(base, change.patches);
        const lua::detail::SpliceCounts after = lua::detail::splice_counts_here();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(after.values - before.values, change.values);
        EXPECT_EQ(after.whole - before.whole, change.whole);
        EXPECT_EQ(lua::detail::chain_figures(*next).generation, change.whole == 0 ? 1u : 0u);
    }
}

// A change of one number or one string keeps, for as long as the chain holds
// its read, about what that read takes: a block sized to the value and the
// copies of the small tables around it, not blocks of a fixed size.
TEST(Reparse, SmallChangesKeepAboutWhatTheyRead) {
    std::shared_ptr<const LuaDocument> doc = parse_document(T(chain_text(150)), "mission");
    constexpr std::size_t STEPS = 40;
    for (std::size_t step = 0; step < STEPS; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Each change at another entry, so that every read stays in the tree:
        // its number, or its string.
        const std::string n = std::to_string(3 * step + 1);
        const std::size_t number = at(*doc, ("[\"k" + n + "\"] = { x = ").c_str());
        const std::size_t start = step % 2 == 0 ? number : doc->text().find(U'"', number);
        const std::size_t end = doc->text().find(U',', start);
        std::shared_ptr<const LuaDocument> base = doc;
        doc = expect_splice(base, {{start, end, T(step % 2 == 0 ? std::to_string(1000 + step) : "\"w" + n + "\"")}});
        ASSERT_NE(doc, nullptr);
    }
    const lua::detail::ChainFigures figures = lua::detail::chain_figures(*doc);
    ASSERT_EQ(figures.generation, STEPS);
    EXPECT_LE(figures.kept, STEPS * 800);
}
}  // namespace

}  // namespace lua_splice_test
