// The structural route edit, as named steps: plan, no-op test, timing gate,
// reference renumbering, timed recompute, layout, region rebuild, commit.
#include "quorvane/core/edits/route_edit.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/edits/route_timing.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/mission/localization.hpp"

namespace quorvane::route_edit {

namespace {

using editor::EditorError;
using lua::LuaTable;
using lua::Node;
using lua::Patch;
using lua::TableEntry;
using route_timing::EtaUnsupported;

// Does not return. The calls to it in edit_route_points and its helpers come before
// commit_patches, so a refusal leaves the mission text as it was.
[[noreturn]] void fail(const std::string& message) { refuse<EditorError>(message); }

std::string num(std::int64_t n) { return std::to_string(n); }

// --- the plan ----------------------------------------------------------------

struct NewValues {
    decimal::Decimal x;
    decimal::Decimal y;
    decimal::Decimal alt;
    decimal::Decimal speed;
    std::string alt_type;
};

// Exactly one of the two is set. Later steps test only `origin` and then dereference `created`
// without a further check, so an item with neither would break them.
struct PlanItem {
    std::optional<std::int64_t> origin;  // an existing point, or
    std::optional<NewValues> created;    // a new one
};

// The item at index i becomes final point i + 3, because points 1 and 2 stay put. `retained` and
// `deleted` together cover the original numbers 3..n with no overlap.
struct Plan {
    std::vector<PlanItem> items;
    std::set<std::int64_t> retained;
    std::set<std::int64_t> deleted;
    std::map<std::int64_t, std::int64_t> new_number;  // original -> final, for 1, 2 and the retained
};

using ParsedChanges = std::map<std::pair<std::int64_t, std::string>, decimal::Decimal>;

// Parsed from text because 0.1 has no exact binary form. The static is built on the first call and
// shared afterwards.
const decimal::Decimal& speed_minimum() {
    static const decimal::Decimal value = *decimal::Decimal::parse(std::string_view("0.1"));
    return value;
}

// Here `p` is the zero-based position in the request, not the final point number: the first item
// of the order is reported as "New point 0" although it becomes point 3. Names other than x, y and
// alt take the speed limits, so callers must pass only the four editable fields.
fields::FieldSpec new_point_spec(std::int64_t p, std::string_view field) {
    fields::FieldSpec spec;
    spec.label = "New point " + num(p) + ": " + std::string(field);
    if (field == "x" || field == "y") {
        spec.minimum = decimal::Decimal(-10000000L);
        spec.maximum = decimal::Decimal(10000000L);
    } else if (field == "alt") {
        spec.minimum = decimal::Decimal(0L);
        spec.maximum = decimal::Decimal(30000L);
    } else {
        spec.minimum = speed_minimum();
        spec.maximum = decimal::Decimal(1000L);
    }
    spec.help = std::string(fields::detail::LIMIT_NOTE);
    return spec;
}

NewValues _new_point_values(const NewPoint& point, std::int64_t p) {
    // _render_new_point puts alt_type between quotes without escaping it, so this exact match is
    // what keeps the generated Lua well formed.
    if (point.alt_type != "BARO" && point.alt_type != "RADIO") {
        fail("New point " + num(p) + ": alt_type must be BARO or RADIO");
    }
    NewValues values;
    values.x = fields::_parse_value(new_point_spec(p, "x"), std::string_view(point.x));
    values.y = fields::_parse_value(new_point_spec(p, "y"), std::string_view(point.y));
    values.alt = fields::_parse_value(new_point_spec(p, "alt"), std::string_view(point.alt));
    values.speed = fields::_parse_value(new_point_spec(p, "speed"), std::string_view(point.speed));
    values.alt_type = point.alt_type;
    return values;
}

// Turns the request into final positions. With n = 6 and the order {5, new, 3}, `retained` is {3,
// 5}, `deleted` is {4, 6} and `new_number` maps 1 to 1, 2 to 2, 5 to 3 and 3 to 5; the new point
// takes number 4.
Plan _plan(const Order& order, std::int64_t n) {
    Plan plan;
    std::int64_t p = 0;
    for (const OrderItem& item : order) {
        if (const auto* k = std::get_if<std::int64_t>(&item)) {
            if (*k < 3 || *k > n) {
                fail("order[" + num(p) + "]: original index " + num(*k) + " is not a tail point (3.." + num(n) + ")");
            }
            // An insert that adds nothing means a repeated index. Two copies of one point would
            // leave references to it without a single new number.
            if (!plan.retained.insert(*k).second) {
                fail("order[" + num(p) + "]: original index " + num(*k) + " is listed twice");
            }
            plan.items.push_back(PlanItem{*k, std::nullopt});
        } else {
            plan.items.push_back(PlanItem{std::nullopt, _new_point_values(std::get<NewPoint>(item), p)});
        }
        ++p;
    }
    // Deletion is implicit: a tail point the order leaves out is dropped, so an empty order
    // deletes the whole tail.
    for (std::int64_t k = 3; k <= n; ++k) {
        if (!plan.retained.contains(k)) plan.deleted.insert(k);
    }
    plan.new_number[1] = 1;
    plan.new_number[2] = 2;
    // New points get no entry, since nothing in the current text can refer to them. Deleted points
    // have none either, so a lookup with at() must come after the test against `deleted`.
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (plan.items[i].origin) plan.new_number[*plan.items[i].origin] = 3 + static_cast<std::int64_t>(i);
    }
    return plan;
}

// The strict contract's field specs by (point, field).
using SpecMap = std::map<std::pair<std::int64_t, std::string>, fields::FieldSpec>;

// Indexes the specs by the last two parts of their paths, a point number followed by a field name.
// Specs with another path shape do not describe a point's field and are skipped.
SpecMap spec_map(const std::vector<fields::FieldSpec>& specs) {
    SpecMap out;
    for (const fields::FieldSpec& spec : specs) {
        const std::size_t size = spec.path.size();
        // The size test has to come first: with fewer than two parts the unsigned `size - 2` would
        // wrap around.
        if (size < 2 || !spec.path[size - 2].is_integer() || !spec.path[size - 1].is_text()) continue;
        const std::optional<std::int64_t> k = spec.path[size - 2].as_int64();
        if (!k) continue;
        out.emplace(std::pair{*k, text::to_utf8(spec.path[size - 1].text())}, spec);
    }
    return out;
}

// Refuses a request it cannot apply in full instead of dropping parts of it: changes to points 1
// and 2 or to deleted points, an empty field list, an unknown field, and a field that has no spec
// for that point.
ParsedChanges _parse_changes(const Changes& changes, const Plan& plan, const SpecMap& specs) {
    ParsedChanges parsed;
    for (const auto& [k, fields_of] : changes) {
        if (!plan.retained.contains(k)) fail("changes: " + num(k) + " is not a retained original tail index");
        if (fields_of.empty()) fail("changes[" + num(k) + "]: expected a nonempty dictionary of x/y/alt/speed text");
        for (const auto& [field, value] : fields_of) {
            if (std::find(EDITABLE_FIELDS.begin(), EDITABLE_FIELDS.end(), field) == EDITABLE_FIELDS.end()) {
                fail("changes[" + num(k) + "]: unsupported field " + quoted::quote_text(std::string_view(field)));
            }
            auto spec = specs.find({k, field});
            if (spec == specs.end()) {
                fail("changes[" + num(k) + "]: field " + quoted::quote_text(std::string_view(field)) + " is not editable");
            }
            // Parsed with the point's own spec, so a retained point gets the limits of the route
            // description and not those of new_point_spec.
            parsed.emplace(std::pair{k, field}, fields::_parse_value(spec->second, std::string_view(value)));
        }
    }
    return parsed;
}

// --- the route as read ---------------------------------------------------------

struct RouteRead {
    // These members are borrowed, not copied, and the offsets read through them describe the
    // current text. The object must not be used once commit_patches has changed the document.
    const lua::LuaDocument& document;
    const CompactText& text;
    const LuaTable& group;
    const LuaTable& route;
    const LuaTable& points;
    std::int64_t n;

    // Takes the entry at index k - 1 as point k, so k must lie in 1..n. `point` dereferences the
    // table cast unchecked, which is why the route shape is checked before a RouteRead is built.
    const TableEntry& entry(std::int64_t k) const { return points.entries[static_cast<std::size_t>(k - 1)]; }
    const LuaTable& point(std::int64_t k) const { return *entry(k).value->as<LuaTable>(); }
    // Null when the field is missing or is not a number. `stored` dereferences the result
    // directly, so it may only be asked for fields known to hold a number.
    const lua::LuaNumber* number(std::int64_t k, std::u32string_view field) const {
        const Node* node = point(k).value(TextView(field));
        return node ? node->as<lua::LuaNumber>() : nullptr;
    }
    decimal::Decimal stored(std::int64_t k, std::string_view field) const {
        return lua::number_to_decimal(*number(k, text::from_ascii(field)), document);
    }
};

// True when the order lists 3..n unchanged and each requested value equals the stored one. The
// comparison is between decimals, not texts. With n = 5, the order {3, 4, 5} without changes is a
// no-op; a new point has no origin and so can never match.
bool _is_noop(const Plan& plan, const ParsedChanges& parsed, const RouteRead& r) {
    if (static_cast<std::int64_t>(plan.items.size()) != r.n - 2) return false;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (plan.items[i].origin != std::optional<std::int64_t>(3 + static_cast<std::int64_t>(i))) return false;
    }
    for (const auto& [key, value] : parsed) {
        if (!(r.stored(key.first, key.second) == value)) return false;
    }
    return true;
}

// --- the timing gate -----------------------------------------------------------

enum class GateKind { relative, timing, speed };

struct GateRefusal {
    GateKind kind;
    std::string message;
};

// Collects the findings instead of stopping at the first, because _timing_gate needs the whole
// list to decide whether a timed route can still be edited. The order matters: the relative flag
// comes first, then the points from 3 upward, each with its ETA before its locks.
std::vector<GateRefusal> _timing_refusals(const RouteRead& r) {
    std::vector<GateRefusal> out;
    const Node* relative = r.route.value(U"routeRelativeTOT");
    if (const auto* flag = relative ? relative->as<lua::LuaBoolean>() : nullptr; flag && flag->value) {
        out.push_back({GateKind::relative, "routeRelativeTOT=true: relative timing synchronization is unsupported"});
    }
    for (std::int64_t k = 3; k <= r.n; ++k) {
        const LuaTable& point = r.point(k);
        const std::string at = "Point " + num(k);
        if (const lua::LuaNumber* eta = r.number(k, U"ETA")) {
            // Starts as true so that an ETA which cannot be converted to a decimal counts as
            // nonzero and is not mistaken for an untimed point.
            bool nonzero = true;
            try {
                nonzero = !(lua::number_to_decimal(*eta, r.document) == decimal::Decimal());
            } catch (const ValueError&) {
            }
            if (nonzero) out.push_back({GateKind::timing, at + ": nonzero ETA requires unsupported timing recalculation"});
        }
        const Node* eta_locked = point.value(U"ETA_locked");
        if (const auto* flag = eta_locked ? eta_locked->as<lua::LuaBoolean>() : nullptr; flag && flag->value) {
            out.push_back({GateKind::timing, at + ": ETA_locked=true requires unsupported timing synchronization"});
        }
        const Node* speed_locked = point.value(U"speed_locked");
        const auto* flag = speed_locked ? speed_locked->as<lua::LuaBoolean>() : nullptr;
        // A missing flag, a value that is not a boolean and an explicit false are treated alike.
        if (!(flag && flag->value)) {
            out.push_back({GateKind::speed, at + ": speed_locked=true must be explicit; free/missing speed lock is unsupported"});
        }
    }
    return out;
}

// Only a timing finding gains the bracketed reason; the other messages do not depend on why the
// ETA rule failed.
std::string _with_reason(const GateRefusal& first, route_timing::EtaReason reason) {
    if (first.kind != GateKind::timing) return first.message;
    return first.message + " [" + std::string(route_timing::to_text(reason)) + "]";
}

// The stored timing of a timed route, or nothing for an untimed one.
std::optional<route_timing::RouteTiming> _timing_gate(const RouteRead& r) {
    // No findings means the route is untimed and the edit goes on without recomputing anything.
    // Otherwise the route must pass each step below. If point 3 has a nonzero ETA and point 4 a
    // free speed lock, the stored timing is read and checked first, and only then is the edit
    // refused with point 4's message.
    const std::vector<GateRefusal> refusals = _timing_refusals(r);
    if (refusals.empty()) return std::nullopt;
    const GateRefusal& first = refusals.front();
    const bool any_timing = std::any_of(refusals.begin(), refusals.end(),
                                        [](const GateRefusal& g) { return g.kind == GateKind::timing; });
    // A relative finding is pushed before the others, so looking at the first entry is enough to
    // detect it. Without any timing finding only speed lock findings remain, and there is no timed
    // route to recompute.
    if (first.kind == GateKind::relative || !any_timing) fail(first.message);
    route_timing::RouteTiming timing;
    try {
        timing = route_timing::read_timing(r.document, r.group, r.route, r.points);
    } catch (const EtaUnsupported& e) {
        fail(_with_reason(first, e.reason));
    }
    // The stored times must already satisfy the check. Otherwise recomputing would replace times
    // that did not follow the rule to begin with.
    const route_timing::EtaCheck check = route_timing::check_stored(timing);
    if (!check.ok) fail(_with_reason(first, *check.reason));
    for (const GateRefusal& refusal : refusals) {
        // Speed lock findings still refuse a timed route; they are only reported after the
        // problems of the timing itself.
        if (refusal.kind == GateKind::speed) fail(refusal.message);
    }
    // edit_route_points later writes a new ETA of point 1 into start_time as well, which is only
    // right if the two agree beforehand.
    if (!route_timing::start_time_matches(r.document, r.group, timing)) {
        fail("Group start_time does not equal the first point ETA; structural route editing is refused");
    }
    return timing;
}

// --- the timed edit --------------------------------------------------------------

double nearest_double(const decimal::Decimal& value) {
    // Goes through format_decimal, which also produces the literal written to the mission, so the
    // timing is computed from the number a reader of the new text will get.
    const std::string text = text::to_utf8(lua::format_decimal(value));
    return floats::read_decimal(text).value;
}

// The ETA and speed texts of the edited route by final position; a new
// ETA of point 1 is the group's `start_time` too.
route_timing::TimingWrites _timed_edit(const route_timing::RouteTiming& stored, const Plan& plan, const ParsedChanges& parsed) {
    const std::string recompute = "Timed route cannot be recomputed after the edit: ";
    route_timing::RouteTiming edited;
    // Points 1 and 2 are copied as stored, because the request cannot change their values. Their
    // times may still be rewritten below.
    edited.late_activation = stored.late_activation;
    edited.points.push_back(stored.points[0]);
    edited.points.push_back(stored.points[1]);
    for (const PlanItem& item : plan.items) {
        route_timing::TimedPoint point;
        if (item.origin) {
            point = stored.points[static_cast<std::size_t>(*item.origin - 1)];
            // Overwrites the stored value only when the request changes that field. Altitude is
            // not taken over, so a change of altitude alone leaves the timing input as it was.
            const auto take = [&](const char* field, double& into) {
                auto it = parsed.find({*item.origin, field});
                if (it != parsed.end()) into = nearest_double(it->second);
            };
            take("x", point.x);
            take("y", point.y);
            take("speed", point.speed);
        } else {
            point.x = nearest_double(item.created->x);
            point.y = nearest_double(item.created->y);
            point.speed = nearest_double(item.created->speed);
            // These two flags must match what _render_new_point writes for a new point on a timed
            // route: speed_locked = true and ETA_locked = false.
            point.speed_locked = true;
            point.eta_locked = false;
        }
        edited.points.push_back(std::move(point));
    }
    // Copied points may have moved, so the list is numbered afresh from 1. _rebuild_region looks
    // up the resulting writes by these final numbers.
    for (std::size_t i = 0; i < edited.points.size(); ++i) edited.points[i].index = static_cast<std::int64_t>(i) + 1;

    route_timing::TimingRewrite rewrite = route_timing::rewrite_timing(edited);
    if (rewrite.failure == route_timing::RewriteFailure::unverified)
        fail("Timed route would not verify after the edit: " + rewrite.message);
    if (rewrite.failure == route_timing::RewriteFailure::uncomputable) fail(recompute + rewrite.message);
    if (rewrite.failure == route_timing::RewriteFailure::before_start)
        fail("Timed route would start before the mission start after the edit; structural route editing is refused");
    return std::move(rewrite.writes);
}

// --- the layout of `points` --------------------------------------------------

struct Layout {
    // boundary[0] lies just after the opening brace of `points`, and boundary[i] is where the text
    // belonging to point i ends. separator_end[i] lies after its comma, or after the entry itself
    // when it has none. The text of point i therefore splits into leading, entry, separator and
    // trailing with no gaps, which lets a point be moved together with its comments.
    std::vector<std::size_t> boundary;      // 0..n
    std::vector<std::size_t> separator_end;  // 1..n (index 0 unused)
    Text line_ending;
    Text indentation;
    Text unit;

    Text leading(const CompactText& text, const RouteRead& r, std::int64_t i) const {
        const std::size_t from = boundary[static_cast<std::size_t>(i - 1)];
        return text.substr(from, r.document.start(r.entry(i)) - from);
    }
    Text trailing(const CompactText& text, std::int64_t i) const {
        const std::size_t from = separator_end[static_cast<std::size_t>(i)];
        return text.substr(from, boundary[static_cast<std::size_t>(i)] - from);
    }
};

// The length of the text up to and including its first line break (CR LF,
// LF CR, CR or LF), or the whole length when it has none.
std::size_t through_line_break(TextView text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            // A CR LF or LF CR pair counts as one break, while two equal characters are two
            // breaks. For "a\r\nb" the result is 3; for "\n\n" it is 1.
            const char32_t other = c == U'\r' ? U'\n' : U'\r';
            return i + 1 < text.size() && text[i + 1] == other ? i + 2 : i + 1;
        }
    }
    return text.size();
}

// Gives the rest of the line after a point to that point, and the lines below it to the next one.
// A comment above a point thus moves with that point, and a comment behind it on the same line
// does too. When two points share a line, the whole gap belongs to the earlier one and the leading
// text of the later one is empty.
Layout _layout(const RouteRead& r) {
    const CompactText& text = r.text;
    Layout layout;
    layout.boundary.resize(static_cast<std::size_t>(r.n) + 1);
    layout.separator_end.resize(static_cast<std::size_t>(r.n) + 1);
    layout.boundary[0] = r.document.start(r.points) + 1;
    for (std::int64_t i = 1; i <= r.n; ++i) {
        const TableEntry& entry = r.entry(i);
        // Lua lets the last entry of a table omit its separator; the trailing text then starts
        // right at the end of the entry.
        const std::size_t sep_end = entry.has_separator ? r.document.separator_end(entry) : r.document.end(entry);
        const std::size_t next = i < r.n ? r.document.start(r.entry(i + 1)) : r.document.close_start(r.points);
        const Text rest = text.substr(sep_end, next - sep_end);
        // `line` is a view into `rest`, so `rest` must stay a named local for as long as `line` is
        // used.
        const TextView line = TextView(rest).substr(0, through_line_break(rest));
        // A long-bracket comment can run past the line break, and cutting at the end of the line
        // would split it between two points. The test looks only for the opening characters, so a
        // one-line comment that begins this way is refused too.
        if (line.find(U"--[") != TextView::npos) {
            fail("Point " + num(i) + ": long-bracket comment layout cannot be transformed safely");
        }
        layout.separator_end[static_cast<std::size_t>(i)] = sep_end;
        layout.boundary[static_cast<std::size_t>(i)] = sep_end + line.size();
    }
    if (r.n >= 2) {
        // Point 2 serves as the model for new points because it exists in each route accepted here
        // and is not rebuilt.
        const Text trailing2 = layout.trailing(r.text, 2);
        layout.line_ending = trailing2.find(U"\r\n") != TextView::npos ? Text(U"\r\n") : Text(U"\n");
        const Text leading2 = layout.leading(r.text, r, 2);
        TextView indentation = leading2;
        // Keeps only what stands before point 2 on its own line. If a comment line comes first, as
        // in "  -- note\n        ", just the eight spaces after the break are used.
        if (std::size_t lf = indentation.rfind(U'\n'); lf != TextView::npos) indentation = indentation.substr(lf + 1);
        if (std::size_t cr = indentation.rfind(U'\r'); cr != TextView::npos) indentation = indentation.substr(cr + 1);
        layout.indentation = Text(indentation);
        // With nothing in front of point 2 the table is written without indentation, so new points
        // get none at any depth.
        layout.unit = leading2.empty() ? Text() : Text(U"    ");
    }
    return layout;
}

// --- the rebuilt region ------------------------------------------------------------

Text _render_new_point(std::int64_t p, const NewValues& values, const Layout& layout, const std::optional<Text>& eta) {
    // `p` is the final point number here. The result has no indentation before its first line and
    // no comma or line break after its closing brace; _rebuild_region adds these around it.
    const Text& I = layout.indentation;
    const Text IU = I + layout.unit;
    const Text IUU = IU + layout.unit;
    const Text IUUU = IUU + layout.unit;
    const auto dec = [](const decimal::Decimal& v) { return lua::format_decimal(v); };
    std::vector<Text> lines = {
        U"[" + text::from_ascii(num(p)) + U"] = ",
        I + U"{",
        IU + U"[\"alt\"] = " + dec(values.alt) + U",",
        IU + U"[\"action\"] = \"Turning Point\",",
        IU + U"[\"alt_type\"] = \"" + text::from_ascii(values.alt_type) + U"\",",
        IU + U"[\"speed\"] = " + dec(values.speed) + U",",
        IU + U"[\"speed_locked\"] = true,",
    };
    // The ETA fields are written only when the timed recompute supplied a text for this position.
    // A point added to an untimed route has neither of them.
    if (eta) {
        lines.push_back(IU + U"[\"ETA\"] = " + *eta + U",");
        lines.push_back(IU + U"[\"ETA_locked\"] = false,");
    }
    for (const Text& line : {IU + U"[\"task\"] = ", IU + U"{", IUU + U"[\"id\"] = \"ComboTask\",",
                             IUU + U"[\"params\"] = ", IUU + U"{", IUUU + U"[\"tasks\"] = ", IUUU + U"{",
                             IUUU + U"}, -- end of [\"tasks\"]", IUU + U"}, -- end of [\"params\"]",
                             IU + U"}, -- end of [\"task\"]", IU + U"[\"type\"] = \"Turning Point\",",
                             IU + U"[\"x\"] = " + dec(values.x) + U",", IU + U"[\"y\"] = " + dec(values.y) + U",",
                             I + U"}"}) {
        lines.push_back(line);
    }
    Text out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line ending goes between lines only, since the caller continues the last line with a
        // comma and the end comment.
        if (i > 0) out += layout.line_ending;
        out += lines[i];
    }
    return out;
}

// The trailing text with an end comment naming `k` made to name `p`; any
// other trailing text unchanged.
Text renumber_end_comment(TextView trailing, std::int64_t k, std::int64_t p) {
    // The trailing text has to match as a whole: blanks, `--`, `end of [`, digits, `]`, blanks and
    // an optional line break. For k = 5 and p = 3, " -- end of [5]\n" becomes " -- end of [3]\n",
    // while " -- end of [5] hold\n" is kept, because further words make it a comment of the user's
    // own.
    if (k == p) return Text(trailing);
    std::size_t i = 0;
    const auto blanks = [&] {
        while (i < trailing.size() && (trailing[i] == U' ' || trailing[i] == U'\t' || trailing[i] == U'\f' || trailing[i] == U'\v')) ++i;
    };
    blanks();
    // `i` never passes the end of the text, so substr yields at worst an empty view here and the
    // comparison simply fails.
    if (trailing.substr(i, 2) != U"--") return Text(trailing);
    i += 2;
    blanks();
    if (trailing.substr(i, 8) != U"end of [") return Text(trailing);
    i += 8;
    const std::size_t digits = i;
    while (i < trailing.size() && trailing[i] >= U'0' && trailing[i] <= U'9') ++i;
    if (i == digits || i >= trailing.size() || trailing[i] != U']') return Text(trailing);
    const std::size_t digits_end = i;
    ++i;
    blanks();
    if (i < trailing.size() && trailing[i] == U'\r') ++i;
    if (i < trailing.size() && trailing[i] == U'\n') ++i;
    if (i != trailing.size()) return Text(trailing);
    // A comment that already names some other number was not describing this point's position and
    // is left alone.
    if (trailing.substr(digits, digits_end - digits) != text::from_ascii(num(k))) return Text(trailing);
    return Text(trailing.substr(0, digits)) + text::from_ascii(num(p)) + Text(trailing.substr(digits_end));
}

// A replacement for the half-open range from `start` to `end` of the current text.
struct Rebuilt {
    std::size_t start;
    std::size_t end;
    Text text;
};

Rebuilt _rebuild_region(const RouteRead& r, const Plan& plan, const ParsedChanges& parsed, const Layout& layout,
                        const std::map<std::int64_t, std::vector<Patch>>& point_patches, const route_timing::TimingWrites* timed) {
    const CompactText& text = r.text;
    Rebuilt out;
    // The region begins after point 2's line and stops before the closing brace of `points`, so
    // the first two points and the brace stay outside it.
    out.start = layout.boundary[2];
    out.end = r.document.close_start(r.points);
    const TableEntry& second = r.entry(2);
    // Point 2 can lack a separator only when it is the last point, and a comma is then needed
    // before the first added one. The region is widened back to the end of its entry, and its
    // trailing text is written again after the comma so that a comment there survives.
    if (!second.has_separator && !plan.items.empty()) {
        out.start = r.document.end(second);
        out.text = U"," + Text(layout.trailing(text, 2));
    }
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const PlanItem& item = plan.items[i];
        const std::int64_t p = 3 + static_cast<std::int64_t>(i);
        const bool last = i + 1 == plan.items.size();
        std::optional<Text> eta;
        if (timed) {
            if (auto it = timed->eta.find(p); it != timed->eta.end()) eta = it->second;
        }
        if (!item.origin) {
            out.text += layout.indentation;
            out.text += _render_new_point(p, *item.created, layout, eta);
            // The comma is written even after the last point, since Lua allows a separator before
            // the closing brace.
            out.text += U", -- end of [" + text::from_ascii(num(p)) + U"]" + layout.line_ending;
            continue;
        }
        const std::int64_t k = *item.origin;
        const TableEntry& entry = r.entry(k);
        const std::size_t entry_start = r.document.start(entry);
        const std::size_t entry_end = r.document.end(entry);
        std::vector<Patch> patches;
        // Patches are applied to a copy of the entry alone, so document offsets are shifted by its
        // start. With an entry at 1000, a literal at 1040..1043 becomes 40..43.
        const auto relative = [&](const Node& node, Text replacement) {
            patches.push_back(Patch{r.document.start(node) - entry_start, r.document.end(node) - entry_start,
                                    std::move(replacement)});
        };
        for (std::string_view field : EDITABLE_FIELDS) {
            auto it = parsed.find({k, std::string(field)});
            // A value equal to the stored one is not written, which keeps the original spelling of
            // the number.
            if (it == parsed.end() || r.stored(k, field) == it->second) continue;
            relative(*r.number(k, text::from_ascii(field)), lua::format_decimal(it->second));
        }
        if (auto it = point_patches.find(k); it != point_patches.end()) {
            for (const Patch& patch : it->second) {
                // These patches carry document offsets. One reaching beyond the entry could not be
                // applied to the copied piece of text.
                if (patch.start < entry_start || patch.end > entry_end) {
                    fail("Waypoint reference lies outside its route point; structural route editing is refused");
                }
                patches.push_back(Patch{patch.start - entry_start, patch.end - entry_start, patch.replacement});
            }
        }
        if (eta) relative(*r.number(k, U"ETA"), *eta);
        if (timed) {
            if (auto it = timed->speed.find(p); it != timed->speed.end()) relative(*r.number(k, U"speed"), it->second);
        }
        // Only a point that moves has its key rewritten; the others keep theirs as typed.
        if (p != k) {
            patches.push_back(Patch{r.document.key_start(entry) - entry_start, r.document.key_end(entry) - entry_start,
                                    text::from_ascii(num(p))});
        }
        // The patches were gathered by kind, not by place, so they are put into text order before
        // being applied.
        std::sort(patches.begin(), patches.end(),
                  [](const Patch& a, const Patch& b) { return std::pair{a.start, a.end} < std::pair{b.start, b.end}; });
        out.text += layout.leading(text, r, k);
        out.text += lua::apply_patches(text.substr(entry_start, entry_end - entry_start), patches);
        // Copies the separator along with any text between it and the entry. A point without one
        // was the last of the table and needs a comma only if another point now follows it; a
        // point that becomes last keeps the separator it had.
        if (entry.has_separator) {
            out.text += text.substr(entry_end, r.document.separator_end(entry) - entry_end);
        } else if (!last) {
            out.text += U",";
        }
        out.text += renumber_end_comment(layout.trailing(text, k), k, p);
    }
    // What followed the original last point's line, such as the indentation of the closing brace,
    // is kept after the new last point, even when the original one was moved or deleted.
    const std::size_t after_last = layout.boundary[static_cast<std::size_t>(r.n)];
    out.text += text.substr(after_last, r.document.close_start(r.points) - after_last);
    return out;
}

// `name` is the group's name as the group list shows it.
std::string _label(const Text& name, std::int64_t n, std::int64_t final_count, std::size_t values,
                   const route_timing::TimingWrites* timed) {
    // Gives for example "Edit route points of Alpha: 6 -> 5 points, 2 value(s)". The ETA part is
    // added for a timed route, and the speed part only if speeds were rewritten.
    std::string label = "Edit route points of " + text::to_utf8(name) + ": " + num(n) + " -> " +
                        num(final_count) + " points, " + std::to_string(values) + " value(s)";
    if (timed) {
        label += ", " + std::to_string(timed->eta.size()) + " ETA value(s) recomputed";
        if (!timed->speed.empty()) label += ", " + std::to_string(timed->speed.size()) + " speed value(s) recomputed";
    }
    return label;
}

}  // namespace

bool edit_route_points(editor::Editor& editor, const route_risk::RouteSelector& selector, const Order& order,
                       const std::optional<Changes>& changes, TextRef expected_text, bool acknowledge_script_risk) {
    // 1-5: staleness, selector, request shape and final count.
    if (!expected_text.matches(editor.text())) fail("Stale plan: the mission text changed since the plan was prepared");
    const route_risk::RouteSelector valid = route_risk::_validate_selector(selector);
    // A named local because `requested` is a reference and must have something to bind to when no
    // changes are given.
    const Changes no_changes;
    const Changes& requested = changes ? *changes : no_changes;
    // The order describes the tail only, so the two fixed points are added: an order of three
    // items gives five points, an empty one gives two.
    const std::int64_t final_count = 2 + static_cast<std::int64_t>(order.size());
    if (final_count < MIN_POINTS || final_count > MAX_POINTS) fail("Final route must hold 2..500 points");
    // 6-9: the strict contract, the selection, the route shape and its size.
    const editor::GroupRef ref = route_risk::group_ref(valid);
    const SpecMap specs = spec_map(details::describe_route(editor, ref));
    const editor::GroupInfo group = editor.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
    const route_risk::RouteTables tables = route_risk::_route_tables(editor, group);
    // Passed to the shape check and then to the assessment. Its references and scripts are read
    // only after both have run.
    route_risk::detail::Found found;
    route_risk::_check_route_shape(editor, *tables.route, *tables.points, &found);
    const RouteRead r{*editor.document(), editor.text(),  *group.node,
                      *tables.route,      *tables.points, static_cast<std::int64_t>(tables.points->size())};
    if (r.n < 2) fail("The route must already hold at least two points");
    // Applies to the current route, apart from the limit on the final count above. A route of 501
    // points is refused even if the request would shorten it.
    if (r.n > MAX_POINTS) fail("Routes above 500 points are read-only");
    // 10-11: the plan, the changes and the no-op test.
    const Plan plan = _plan(order, r.n);
    const ParsedChanges parsed = _parse_changes(requested, plan, specs);
    // Comes before the assessment and the timing gate, so a request that changes nothing returns
    // false instead of being refused for the state of the route.
    if (_is_noop(plan, parsed, r)) return false;
    // 12-13: the assessment and the timing gate.
    route_risk::_assess(editor, group, found);
    const std::optional<route_timing::RouteTiming> timing = _timing_gate(r);
    // 14: the references.
    std::vector<Patch> outside;
    std::map<std::int64_t, std::vector<Patch>> inside;
    for (const route_risk::detail::Ref& reference : found.refs) {
        // A reference held by a deleted point disappears with that point, so its target no longer
        // matters.
        if (reference.holder && plan.deleted.contains(*reference.holder)) continue;
        const std::string kind(route_risk::to_text(reference.kind));
        const std::optional<std::int64_t> target = reference.literal->as_int64();
        if (!target || *target < 1 || *target > r.n) {
            fail("Waypoint reference " + kind + " targets an index outside 1.." + num(r.n) + "; structural route editing is refused");
        }
        // The holder of this reference stays, and its target would no longer exist. There is no
        // number it could be given.
        if (plan.deleted.contains(*target)) fail("Waypoint reference " + kind + " targets a deleted route point; structural route editing is refused");
        const std::int64_t renumbered = plan.new_number.at(*target);
        if (renumbered == *target) continue;
        Patch patch{r.document.start(reference.literal), r.document.end(reference.literal),
                    text::from_ascii(num(renumbered))};
        // References in retained tail points must be changed in the copied text, because the
        // region replaces the original. Those held by points 1 and 2, or with no holding point,
        // are patched directly. With n = 5 and the order {5, 3}, a reference to 5 becomes 3 and
        // one to 3 becomes 4.
        if (reference.holder && *reference.holder >= 3) {
            inside[*reference.holder].push_back(std::move(patch));
        } else {
            outside.push_back(std::move(patch));
        }
    }
    // 15: a timed route is recomputed.
    std::optional<route_timing::TimingWrites> timed;
    if (timing) {
        timed = _timed_edit(*timing, plan, parsed);
        // Points 1 and 2 lie outside the rebuilt region, so their new times and speeds are patched
        // into the document in place.
        for (std::int64_t position : {1, 2}) {
            if (auto it = timed->eta.find(position); it != timed->eta.end()) {
                const lua::LuaNumber* literal = r.number(position, U"ETA");
                outside.push_back(lua::node_patch(r.document, literal, it->second));
            }
            if (auto it = timed->speed.find(position); it != timed->speed.end()) {
                const lua::LuaNumber* literal = r.number(position, U"speed");
                outside.push_back(lua::node_patch(r.document, literal, it->second));
            }
        }
        // Writes the same text to start_time as to point 1's ETA, which preserves the equality
        // _timing_gate required.
        if (auto first = timed->eta.find(1); first != timed->eta.end()) {
            const Node* start = group.node->value(U"start_time");
            outside.push_back(lua::node_patch(r.document, start, first->second));
        }
    }
    // 16: scripts need the caller's acknowledgement.
    if (!found.scripts.empty() && !acknowledge_script_risk) {
        // Raised after the reference and timing checks, so the caller is not asked to accept the
        // script risk for an edit those checks would refuse.
        throw route_risk::RouteAcknowledgementRequired(route_risk::_risk(found));
    }
    // 17-19: the layout, the rebuilt region and the patches outside it.
    const Layout layout = _layout(r);
    Rebuilt region = _rebuild_region(r, plan, parsed, layout, inside, timed ? &*timed : nullptr);
    for (const Patch& patch : outside) {
        // Both ranges are half-open, so touching is allowed. For a region of 500..900, a patch at
        // 495..500 passes and one at 498..502 is refused, as the two replacements would compete
        // for the same text.
        if (patch.start < region.end && region.start < patch.end) {
            fail("Waypoint reference overlaps the rebuilt route region; structural route editing is refused");
        }
    }
    // 20: one commit.
    std::vector<Patch> patches = std::move(outside);
    patches.push_back(Patch{region.start, region.end, std::move(region.text)});
    // References, timing literals and the region were collected in no common order, so they are
    // sorted by position before the commit.
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return std::pair{a.start, a.end} < std::pair{b.start, b.end}; });
    // Counts the requested fields, including those whose value equals the stored one.
    std::size_t values = 0;
    for (const auto& [k, fields_of] : requested) values += fields_of.size();
    // The patches go in through a single call, which makes the whole edit one history step. The
    // offsets in `r` and `layout` describe the text before it, so nothing may use them afterwards.
    return editor.commit_patches(patches, _label(localization::shown_name(editor, group.name), r.n, final_count, values,
                                                  timed ? &*timed : nullptr));
}

}  // namespace quorvane::route_edit
