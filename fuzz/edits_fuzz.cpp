// Fuzz target of edit sequences through the public editor API: on a small
// valid mission (a plane group whose start and route may be edited, and a
// vehicle group), a series of renames with arbitrary bytes, property
// changes, moves, rotations, route edits and start-point moves, with undo
// and redo between them.
//
// The input is a series of commands, each a kind byte followed by what the
// kind reads: a group (one byte), texts (a length byte and that many bytes)
// or numbers (one byte: below 0xC0 it picks one of the numbers of NUMBERS,
// so that most moves are accepted; else a text follows). After every step,
// accepted or refused, the editor's document is the same tree as a whole
// parse of its text; a refused step leaves the text as it was; an undo gives
// back the exact text before the step it undoes and a redo the text after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/edits/start_point.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"

#include "fuzz_check.hpp"
#include "same_tree.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using namespace quorvane::lua;

namespace {

std::string point(int k, int x) {
    return "[" + std::to_string(k) + "] = { [\"alt\"] = 1000, [\"action\"] = \"Turning Point\", [\"alt_type\"] = "
           "\"BARO\", [\"speed\"] = 200, [\"speed_locked\"] = true, [\"task\"] = { [\"id\"] = \"ComboTask\", "
           "[\"params\"] = { [\"tasks\"] = {} } }, [\"type\"] = \"Turning Point\", [\"x\"] = " +
           std::to_string(x) + ", [\"y\"] = 0, [\"ETA\"] = 0 },\n";
}

std::string mission_text() {
    std::string out =
        "mission = {\n"
        "    [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"name\"] = \"USA\",\n"
        "        [\"plane\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"Flight\", [\"x\"] = 0, "
        "[\"y\"] = 0,\n"
        "            [\"units\"] = {\n"
        "                [1] = { [\"unitId\"] = 1, [\"name\"] = \"Flight-1\", [\"type\"] = \"F-16C_50\", [\"skill\"] = "
        "\"High\", [\"x\"] = 0, [\"y\"] = 0, [\"alt\"] = 1000, [\"heading\"] = 0, [\"psi\"] = 0 },\n"
        "                [2] = { [\"unitId\"] = 2, [\"name\"] = \"Flight-2\", [\"type\"] = \"F-16C_50\", [\"skill\"] = "
        "\"High\", [\"x\"] = 40, [\"y\"] = -30, [\"alt\"] = 1000, [\"heading\"] = 0, [\"psi\"] = 0 },\n"
        "            },\n"
        "            [\"route\"] = { [\"points\"] = {\n";
    for (int k = 1; k <= 4; ++k) out += "                " + point(k, (k - 1) * 1000);
    out +=
        "            } },\n"
        "        } } },\n"
        "        [\"vehicle\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 2, [\"name\"] = \"Column\", [\"x\"] = 500, "
        "[\"y\"] = 500, [\"hidden\"] = false,\n"
        "            [\"units\"] = {\n"
        "                [1] = { [\"unitId\"] = 3, [\"name\"] = \"Column-1\", [\"type\"] = \"T-72B\", [\"skill\"] = "
        "\"Average\", [\"x\"] = 500, [\"y\"] = 500, [\"heading\"] = 0 },\n"
        "                [2] = { [\"unitId\"] = 4, [\"name\"] = \"Column-2\", [\"type\"] = \"T-72B\", [\"skill\"] = "
        "\"Average\", [\"x\"] = 460, [\"y\"] = 540, [\"heading\"] = 0 },\n"
        "            },\n"
        "        } } },\n"
        "    } } } },\n"
        "}\n";
    return out;
}

const std::string& base_miz() {
    static const std::string bytes = archive::build_miz_bytes(CompactText(text::from_utf8(mission_text())));
    return bytes;
}

// The editor's document is what a whole parse of its text gives.
void check_document(const editor::Editor& editor) {
    const std::shared_ptr<const LuaDocument> whole = parse_document(editor.text(), "mission");
    const LuaDocument& held = *editor.document();
    check(held.text() == whole->text(), "the document's text is not the editor's");
    check(same_tree(held, *whole), "the document differs from a whole parse");
}

// The command bytes.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
    std::string text() {
        const std::size_t n = std::min<std::size_t>(byte() % 48, bytes_.size() - std::min(at_, bytes_.size()));
        std::string out(bytes_.substr(at_, n));
        at_ += n;
        return out;
    }
    // A number: mostly one of the usual ones, sometimes typed bytes.
    std::string number() {
        static constexpr const char* NUMBERS[] = {"0",    "10",     "-250", "1000.5", "3000", "-0",  "1e3",
                                                  "12.5", "100000", "45",   "-90",    "200",  "5000", "0.000001"};
        const std::uint8_t pick = byte();
        if (pick < 0xC0) return NUMBERS[pick % (sizeof NUMBERS / sizeof NUMBERS[0])];
        return text();
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

const editor::Selector PLANE{U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};
const editor::Selector VEHICLE{U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1};

const editor::Selector& group(Reader& r) { return (r.byte() & 1) ? VEHICLE : PLANE; }

spatial::Number number(const std::string& typed) { return spatial::Number(std::string_view(typed)); }

// One edit; true when a step was recorded.
bool edit(editor::Editor& editor, std::uint8_t kind, Reader& r) {
    switch (kind % 7) {
        case 0: {
            const editor::Selector& g = group(r);
            const bool acknowledge = r.byte() & 1;
            return editor::rename_group(editor, g, text::from_utf8(r.text()), acknowledge);
        }
        case 1: {
            const editor::Selector& g = group(r);
            const lua::LuaKey key(static_cast<std::int64_t>(1 + r.byte() % 3));
            return editor::rename_unit(editor, g, key, text::from_utf8(r.text()));
        }
        case 2: {
            const std::vector<properties::PropertySpec> specs = properties::describe_properties(editor, group(r));
            if (specs.empty()) return false;
            const properties::PropertySpec& spec = specs[r.byte() % specs.size()];
            const std::uint8_t how = r.byte();
            std::string value;
            if (!spec.choices.empty() && how < 0xC0) {
                value = spec.choices[how % spec.choices.size()];
            } else if (how < 0xC0) {
                value = r.number();
            } else {
                value = r.text();
            }
            return properties::apply_properties(editor, {{spec.path, value}});
        }
        case 3: {
            const std::vector<editor::GroupRef> groups{group(r)};
            const std::string dx = r.number();
            const std::string dy = r.number();
            return spatial::translate_groups(editor, groups, number(dx), number(dy));
        }
        case 4: {
            const std::vector<editor::GroupRef> groups{group(r)};
            const std::string degrees = r.number();
            const std::string px = r.number();
            const std::string py = r.number();
            return spatial::rotate_groups(editor, groups, number(degrees), number(px), number(py));
        }
        case 5: {
            // The tail from point 3: each existing point kept or not, then
            // perhaps a new point; a change of one field of a kept point.
            const std::uint8_t keep = r.byte();
            std::vector<lua::LuaKey> path(PLANE.begin(), PLANE.end());
            path.emplace_back(U"route");
            path.emplace_back(U"points");
            const auto* points = editor.document()->lookup(path);
            const auto count = static_cast<std::int64_t>(
                points != nullptr && points->as<LuaTable>() != nullptr ? points->as<LuaTable>()->size() : 0);
            route_edit::Order order;
            for (std::int64_t p = 3; p <= count; ++p) {
                if (keep & (1u << ((p - 3) % 7))) order.emplace_back(p);
            }
            if (keep & 0x80) {
                route_edit::NewPoint added{r.number(), r.number(), r.number(), r.number(),
                                           (r.byte() & 1) ? "RADIO" : "BARO"};
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(r.byte() % (order.size() + 1)), added);
            }
            route_edit::Changes changes;
            const std::uint8_t change = r.byte();
            if (change & 1) {
                static constexpr const char* FIELDS[] = {"x", "y", "alt", "speed"};
                changes[3 + (change >> 1) % 4][FIELDS[(change >> 3) % 4]] = r.number();
            }
            return route_edit::edit_route_points(editor, route_risk::RouteSelector(PLANE), order, changes,
                                                 editor.text(), r.byte() & 1);
        }
        default: {
            const std::string x = r.number();
            const std::string y = r.number();
            std::optional<spatial::Number> alt;
            if (r.byte() & 1) alt = number(r.number());
            return start_point::move_start(editor, PLANE, number(x), number(y), alt, editor.text());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    editor::Editor editor(archive::MissionArchive::from_bytes(base_miz()));
    Reader r(std::string_view(reinterpret_cast<const char*>(data), size));
    // FUZZ_TRACE set: each step's outcome on stderr, to see what seeds reach.
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    std::vector<CompactText> undone;  // the text before each step that can be undone
    std::vector<CompactText> redone;  // the text after each undone step
    for (int step = 0; step < 32 && !r.done(); ++step) {
        const std::uint8_t kind = r.byte();
        const CompactText before = editor.text();
        if (kind % 9 == 7) {
            const bool went = editor.undo();
            check(went == !undone.empty(), "an undo with nothing to undo, or none with a step");
            if (went) {
                check(editor.text() == undone.back(), "an undo does not give back the exact text");
                undone.pop_back();
                redone.push_back(before);
            }
        } else if (kind % 9 == 8) {
            const bool went = editor.redo();
            check(went == !redone.empty(), "a redo with nothing to redo, or none with a step");
            if (went) {
                check(editor.text() == redone.back(), "a redo does not give back the exact text");
                redone.pop_back();
                undone.push_back(before);
            }
        } else {
            bool recorded = false;
            try {
                recorded = edit(editor, kind, r);
                if (trace) std::fprintf(stderr, "  step %d kind %d: %s\n", step, kind % 7, recorded ? "recorded" : "no change");
            } catch (const ValueError& e) {
                if (trace) std::fprintf(stderr, "  step %d kind %d: refused: %s\n", step, kind % 7, e.what());
                check(editor.text() == before, "a refused edit changed the text");
            }
            if (recorded) {
                undone.push_back(before);
                redone.clear();
            } else {
                check(editor.text() == before, "an edit that recorded nothing changed the text");
            }
        }
        check_document(editor);
    }
    return 0;
}
