// Fuzz target of the compiled-string reference scan: the input is one
// Lua code string, stored under generated sections of every slot and under
// sections that are not generated, and scanned twice. Checked on every
// input: the scan is deterministic; pairing gives well-nested pairs within
// the nesting cap; typed references come only from generated sections whose
// code pairs, each with its call and argument; every unknown reference is an
// integer outside any typed argument; integers are finite and integral (never
// -0); ID namespaces hold integers or the empty text; quoted values are
// copied as written; sections of the same slot scan alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"
#include "quorvane/core/mission/triggers_internal.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using namespace quorvane::triggers;

namespace {

bool is_id(Namespace ns) { return ns == NS_ZONE || ns == NS_GROUP || ns == NS_UNIT || ns == NS_AI_GROUP; }

void check_integer(const Value& value) {
    const Integer* integer = std::get_if<Integer>(&value);
    if (!integer) return;
    check(std::isfinite(integer->value) && std::floor(integer->value) == integer->value);
    check(!(integer->value == 0 && std::signbit(integer->value)));
}

void check_pairs(const ParenPairs& pairs, TextView code) {
    std::vector<std::size_t> open;  // closes of the enclosing pairs
    std::size_t last_open = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [o, c] = pairs[i];
        check(o < c && c < code.size() && code[o] == U'(' && code[c] == U')');
        check(i == 0 || o > last_open);
        last_open = o;
        while (!open.empty() && open.back() < o) open.pop_back();
        check(open.empty() || c < open.back());  // nested inside the enclosing pair
        open.push_back(c);
        check(open.size() <= detail::MAX_NESTING);
    }
}

// The references of one path, without the path.
std::vector<CompiledReference> at_path(const std::vector<CompiledReference>& refs, const std::vector<lua::LuaKey>& path) {
    std::vector<CompiledReference> out;
    for (const CompiledReference& r : refs) {
        if (r.site.path == path) {
            out.push_back(r);
            out.back().site.path.clear();
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Text code = text::text_from_bytes(bytes);

    // The numeral reader alone: a minus negates, integers are integral.
    if (const auto value = _number_value(code)) {
        check_integer(*value);
        if (code.empty() || code.front() != U'-') {
            const auto negated = _number_value(U"-" + code);
            check(negated.has_value() && negated->index() == value->index());
            if (const Integer* i = std::get_if<Integer>(&*value)) {
                check(std::get<Integer>(*negated).value == (i->value == 0 ? 0.0 : -i->value));
            }
        }
    }

    const std::optional<ParenPairs> pairs = _paren_pairs(code);
    if (pairs) check_pairs(*pairs, code);

    const Text q = lua::lua_quote(code);
    const Text mission = U"mission = { [\"trig\"] = { [\"conditions\"] = { [1] = " + q +
                         U" }, [\"actions\"] = { [1] = " + q + U" }, [\"func\"] = { [1] = " + q +
                         U" }, [\"custom\"] = " + q + U" }, [\"result\"] = { [\"blue\"] = { [\"conditions\"] = { [1] = " +
                         q + U" }, [\"actions\"] = { [1] = " + q + U" } }, [\"total\"] = " + q + U" } }";
    std::shared_ptr<const lua::LuaDocument> document;
    try {
        document = lua::parse_document(mission);
    } catch (const lua::LuaError&) {
        return 0;  // beyond the parser's limits
    }
    const std::vector<CompiledReference> refs = trig_call_references(document->root());
    check(refs == trig_call_references(document->root()));

    for (const CompiledReference& r : refs) {
        const ScanContext context = _context(r.site.path);
        check_integer(r.value);
        if (r.namespace_ == NS_UNKNOWN) {
            check(std::holds_alternative<Integer>(r.value));
            check(r.site.argument == -1 && r.site.key.empty());
            if (!pairs) check(r.site.call.empty());
        } else {
            check(pairs.has_value() && context.generated && context.slot != ScanSlot::none);
            check(!r.site.call.empty() && r.site.argument >= 0 && !r.site.key.empty());
            check(code.find(r.site.call) != Text::npos);
        }
        if (is_id(r.namespace_)) {
            const Text* text = std::get_if<Text>(&r.value);
            check(std::holds_alternative<Integer>(r.value) || (text && text->empty()));
        }
        if (const Text* text = std::get_if<Text>(&r.value)) check(code.find(*text) != Text::npos);
        check(!std::holds_alternative<Nil>(r.value) && !std::holds_alternative<Table>(r.value));
    }

    // Same slot, same references; every section that is not generated reads
    // alike; without pairs every section reads alike.
    using P = std::vector<lua::LuaKey>;
    const P trig_conditions{U"trig", U"conditions", 1}, result_conditions{U"result", U"blue", U"conditions", 1};
    const P custom{U"trig", U"custom"}, total{U"result", U"total"}, func{U"trig", U"func", 1};
    const P trig_actions{U"trig", U"actions", 1}, goal_actions{U"result", U"blue", U"actions", 1};
    check(at_path(refs, trig_conditions) == at_path(refs, result_conditions));
    check(at_path(refs, custom) == at_path(refs, total));
    if (!pairs) {
        for (const P* path : {&trig_conditions, &func, &trig_actions, &goal_actions}) {
            check(at_path(refs, *path) == at_path(refs, custom));
        }
    }
    return 0;
}
