// The route table's rows, drafts and session.
#include "quorvane/core/models/route_table_model.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::route_table {

// The enum value is used as the array index, so COMMIT_STATUS_TEXTS must keep the order of the
// enumerators.
std::string_view to_text(CommitStatus status) { return COMMIT_STATUS_TEXTS[static_cast<std::size_t>(status)]; }

// Indexes by enum value as well: a new code needs its text at the same place in DRAFT_CODE_TEXTS.
std::string_view to_text(DraftCode code) { return DRAFT_CODE_TEXTS[static_cast<std::size_t>(code)]; }

std::string DraftError::message(std::string_view language) const {
    form_dialog::TextParams filled = params;
    // Set on a copy for every code, whether or not its text uses it, and it replaces a parameter
    // of the same name.
    filled["maximum"] = std::to_string(MAX_POINTS);
    return text("draft." + std::string(to_text(code)), language, filled);
}

namespace {

// Refusals raised while the rows are read leave as EditorError; make_session calls the reading
// outside its try block, so they reach its caller and no session is created.
[[noreturn]] void fail(const std::string& message) { refuse<editor::EditorError>(message); }

}  // namespace

std::vector<RoutePointInfo> describe_route_points(const editor::Editor& editor,
                                                  const route_risk::RouteSelector& selector) {
    const editor::GroupRef ref = route_risk::group_ref(selector);
    const editor::GroupInfo group = editor.select_groups(std::span<const editor::GroupRef>(&ref, 1)).front();
    // The strict route contract (its refusals pass through).
    details::describe_route(editor, group);
    const route_risk::RouteTables tables = route_risk::_route_tables(editor, group);
    route_risk::_check_route_shape(editor, *tables.route, *tables.points);
    // Exactly 500 points still pass. The count is tested before any row is built.
    if (static_cast<std::int64_t>(tables.points->size()) > MAX_POINTS) fail("Routes above 500 points are read-only");
    const std::vector<fields::FieldSpec> specs = details::route_point_readouts(editor, group);
    if (specs.empty()) fail("An existing route.points table is required");
    // Readouts arrive one per field and are regrouped by point. The ordered map also sorts the
    // points by index, which the consecutive check at the end relies on.
    std::map<std::int64_t, std::map<std::string, std::string>> values;
    for (const fields::FieldSpec& spec : specs) {
        const std::size_t size = spec.path.size();
        // The last two path parts are the point index and the field name, so a path ending in 3,
        // "alt" fills values[3]["alt"]. Each path must have at least two parts, with an integer in
        // the second last.
        values[*spec.path[size - 2].as_int64()][text::to_utf8(spec.path[size - 1].text())] = spec.value;
    }
    std::vector<RoutePointInfo> out;
    for (const auto& [index, fields_of] : values) {
        for (std::string_view field : FIELDS) {
            // Checked for each point before the at() calls below, which would otherwise throw
            // std::out_of_range instead of a refusal.
            if (!fields_of.contains(std::string(field))) fail("Every route point requires existing numeric x, y, alt and speed");
        }
        RoutePointInfo info{index, fields_of.at("x"), fields_of.at("y"), fields_of.at("alt"), fields_of.at("speed"), {}};
        const lua::Node* point = tables.points->value(index);
        const auto* table = point ? point->as<lua::LuaTable>() : nullptr;
        const lua::Node* alt_type = table ? table->value(U"alt_type") : nullptr;
        // Only a string value is taken; a missing or differently typed alt_type leaves the field
        // empty and does not refuse the route.
        if (const auto* string = alt_type ? alt_type->as<lua::LuaString>() : nullptr) {
            info.alt_type = text::to_utf8(string->value);
        }
        out.push_back(std::move(info));
    }
    if (out.size() < 2) fail("The route must already hold at least two points");
    // Indices 1, 2, 4 fail at i = 2, where 3 is expected. RouteDraft depends on this when it
    // treats the first two entries as points 1 and 2.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].index != static_cast<std::int64_t>(i) + 1) fail("Route point indices must be consecutive from 1");
    }
    return out;
}

// --- the session ------------------------------------------------------------------

RouteSession::RouteSession(std::string group_name, route_risk::RouteSelector selector,
                           std::vector<RoutePointInfo> points, CompactText expected_text, CommitFn operation)
    : group_name_(std::move(group_name)),
      selector_(std::move(selector)),
      points_(std::move(points)),
      expected_text_(std::move(expected_text)),
      operation_(std::move(operation)),
      lifetime_(std::make_shared<detail::SessionLifetime>()) {}

RouteCommitResult RouteSession::commit(const route_edit::Order& order, const route_edit::Changes& changes,
                                       bool acknowledge) const {
    detail::SessionLifetime& life = *lifetime_;
    // Tested once on entry, so a revoke during a running commit does not interrupt it but closes
    // later ones.
    if (life.revoked || life.finished || life.committing) return RouteCommitResult{CommitStatus::closed, {}, {}};
    // The destructor clears the flag on return and on an exception alike; without it a throwing
    // operation would leave the session answering closed for good.
    struct Committing {
        detail::SessionLifetime& life;
        explicit Committing(detail::SessionLifetime& l) : life(l) { life.committing = true; }
        ~Committing() { life.committing = false; }
    } committing(life);
    RouteCommitResult result = operation_(order, changes, acknowledge);
    // Rejected, stale, needs_acknowledge and the guard's statuses leave the session open, so the
    // user can correct the draft or acknowledge and apply again.
    if (result.status == CommitStatus::applied || result.status == CommitStatus::noop) life.finished = true;
    return result;
}

CommitFn RouteSession::commit_fn() const {
    // The copy shares this session's lifetime and operation.
    return [session = *this](const route_edit::Order& order, const route_edit::Changes& changes, bool acknowledge) {
        return session.commit(order, changes, acknowledge);
    };
}

bool RouteSession::operator==(const RouteSession& other) const {
    // operation_ is left out because std::function offers no comparison between two callables.
    return group_name_ == other.group_name_ && selector_ == other.selector_ && points_ == other.points_ &&
           expected_text_ == other.expected_text_;
}

RouteSession make_session(editor::Editor& editor, const route_risk::RouteSelector& selector, std::string group_name,
                          Guard guard) {
    std::vector<RoutePointInfo> points = describe_route_points(editor, selector);
    CompactText expected = editor.text();
    editor::Editor* target = &editor;
    // Selector and expected text are captured by copy, so they outlive the arguments and the move
    // into the session below. The editor is captured only as a pointer.
    CommitFn operation = [target, selector, expected, guard = std::move(guard)](
                             const route_edit::Order& order, const route_edit::Changes& changes, bool acknowledge) {
        // The guard runs first, so its status wins over stale and the editor is not touched when
        // it answers.
        if (guard) {
            if (std::optional<CommitStatus> status = guard()) return RouteCommitResult{*status, {}, {}};
        }
        // Any change to the mission text since the rows were read makes them outdated, even one
        // outside this route.
        if (target->text() != expected) return RouteCommitResult{CommitStatus::stale, {}, {}};
        try {
            // An empty map is passed as no changes at all; a pure reorder, insertion or deletion
            // takes this way.
            const std::optional<route_edit::Changes> given =
                changes.empty() ? std::nullopt : std::optional<route_edit::Changes>(changes);
            const bool applied = route_edit::edit_route_points(*target, selector, order, given, expected, acknowledge);
            return RouteCommitResult{applied ? CommitStatus::applied : CommitStatus::noop, {}, {}};
        } catch (const route_risk::RouteAcknowledgementRequired& e) {
            return RouteCommitResult{CommitStatus::needs_acknowledge, e.what(), e.risk};
        } catch (const editor::EditorError& e) {
            return RouteCommitResult{CommitStatus::rejected, e.what(), {}};
        }
    };
    return RouteSession(std::move(group_name), selector, std::move(points), std::move(expected), std::move(operation));
}

// --- drafts --------------------------------------------------------------------------

std::map<std::string, std::string> DraftRow::changed_fields() const {
    std::map<std::string, std::string> out;
    if (!original) return out;
    for (std::string_view field : FIELDS) {
        const std::string name(field);
        const auto value = values.find(name);
        const auto before = original->find(name);
        if (value == values.end()) continue;
        // Compares text, not numbers: "2200" against a stored "2200.0" counts as a change. A field
        // missing from the original counts too.
        if (before == original->end() || before->second != value->second) out[name] = value->second;
    }
    return out;
}

RouteDraft::RouteDraft(const std::vector<RoutePointInfo>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const RoutePointInfo& point = points[i];
        // The split goes by place in the list, so points must arrive in route order, as
        // describe_route_points returns them. The first editable row is point 3 with key "o3".
        if (static_cast<std::int64_t>(i) < FIXED_POINTS) {
            fixed.push_back(point);
            continue;
        }
        DraftRow row;
        row.key = "o" + std::to_string(point.index);
        row.origin = point.index;
        row.values = {{"x", point.x}, {"y", point.y}, {"alt", point.alt}, {"speed", point.speed}};
        row.alt_type = point.alt_type;
        // Snapshot taken before any edit; changed_fields compares against it, so typing the old
        // text back removes the change.
        row.original = row.values;
        original_tail.push_back(point.index);
        rows.push_back(std::move(row));
    }
}

std::optional<std::pair<std::size_t, DraftRow*>> RouteDraft::row_by_key(std::string_view key) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The pointer refers into rows: add and delete_ can invalidate it, and after a move it may
        // point at a different row.
        if (rows[i].key == key) return std::pair{i, &rows[i]};
    }
    return std::nullopt;
}

void RouteDraft::set_field(std::int64_t position, std::string_view name, std::string value) {
    const bool known = std::find(FIELDS.begin(), FIELDS.end(), name) != FIELDS.end();
    // An unknown field name gives the same refusal as a bad position. The value itself is stored
    // unchecked.
    if (!known || position < 0 || position >= static_cast<std::int64_t>(rows.size())) {
        throw DraftError(DraftCode::none_selected);
    }
    rows[static_cast<std::size_t>(position)].values[std::string(name)] = std::move(value);
}

DraftRow& RouteDraft::add(const std::map<std::string, std::string>& values, std::optional<std::string> alt_type) {
    // With 499 points one more is accepted, with 500 none. All checks come before the first
    // change, so a refused add leaves rows and serial as they were.
    if (total() + 1 > MAX_POINTS) throw DraftError(DraftCode::limit);
    for (std::string_view field : FIELDS) {
        const auto it = values.find(std::string(field));
        if (it == values.end() || unicode::is_blank(text::from_utf8(it->second))) {
            throw DraftError(DraftCode::new_required, {{"field", std::string(field)}});
        }
    }
    if (!alt_type || (*alt_type != "BARO" && *alt_type != "RADIO")) throw DraftError(DraftCode::new_alt_type);
    // The serial only grows, so the key of a deleted new row is not given out again in this draft.
    ++serial_;
    DraftRow row;
    row.key = "n" + std::to_string(serial_);
    for (std::string_view field : FIELDS) row.values[std::string(field)] = values.at(std::string(field));
    row.alt_type = std::move(alt_type);
    rows.push_back(std::move(row));
    // The reference holds only until rows next grows or shrinks.
    return rows.back();
}

std::vector<std::int64_t> RouteDraft::checked_positions(const std::vector<std::int64_t>& positions) const {
    // The set drops duplicates and sorts ascending; delete_ and move both build on that order.
    // Every position is verified before either of them changes a row.
    const std::set<std::int64_t> distinct(positions.begin(), positions.end());
    if (distinct.empty()) throw DraftError(DraftCode::none_selected);
    for (std::int64_t position : distinct) {
        if (position < 0 || position >= static_cast<std::int64_t>(rows.size())) throw DraftError(DraftCode::fixed);
    }
    return {distinct.begin(), distinct.end()};
}

std::size_t RouteDraft::delete_(const std::vector<std::int64_t>& positions) {
    const std::vector<std::int64_t> sorted = checked_positions(positions);
    // Erasing from the back keeps the remaining positions valid: deleting 0 and 2 from A B C D
    // removes C, then A, and leaves B D.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) rows.erase(rows.begin() + *it);
    return sorted.size();
}

std::vector<std::int64_t> RouteDraft::move(const std::vector<std::int64_t>& positions, int delta) {
    std::vector<std::int64_t> selected = checked_positions(positions);
    if (delta != -1 && delta != 1) return {};
    std::set<std::int64_t> current(selected.begin(), selected.end());
    bool moved = false;
    std::vector<std::int64_t> order = selected;
    // The row nearest the direction of travel must go first to free its place. Moving 1 and 2 of A
    // B C D down swaps C with D, then B with D, giving A D B C and the selection 2, 3.
    if (delta > 0) std::reverse(order.begin(), order.end());
    for (std::int64_t position : order) {
        const std::int64_t target = position + delta;
        // A row at the edge, or one blocked by a selected row that could not move, stays put.
        // Moving 0 and 1 up therefore changes nothing, while moving 0 and 2 up gives 0 and 1.
        if (target < 0 || target >= static_cast<std::int64_t>(rows.size()) || current.contains(target)) continue;
        std::swap(rows[static_cast<std::size_t>(position)], rows[static_cast<std::size_t>(target)]);
        // Kept up to date during the loop, because the next row's test needs the current places,
        // and it becomes the returned selection.
        current.erase(position);
        current.insert(target);
        moved = true;
    }
    if (!moved) return selected;
    return {current.begin(), current.end()};
}

bool RouteDraft::is_changed() const {
    // Comparing origins in order reveals additions, deletions and moves at once; a new row has no
    // origin and so cannot equal an old one. Moving a row away and back counts as unchanged.
    std::vector<std::optional<std::int64_t>> origins;
    for (const DraftRow& row : rows) origins.push_back(row.origin);
    std::vector<std::optional<std::int64_t>> before(original_tail.begin(), original_tail.end());
    if (origins != before) return true;
    return std::any_of(rows.begin(), rows.end(), [](const DraftRow& row) { return !row.changed_fields().empty(); });
}

std::pair<route_edit::Order, route_edit::Changes> RouteDraft::to_request() const {
    // Tested again because rows is a public member and may have grown without add.
    if (total() > MAX_POINTS) throw DraftError(DraftCode::limit);
    route_edit::Order order;
    route_edit::Changes changes;
    for (const DraftRow& row : rows) {
        if (row.is_new()) {
            order.emplace_back(route_edit::NewPoint{row.values.at("x"), row.values.at("y"), row.values.at("alt"),
                                                    row.values.at("speed"), row.alt_type.value_or("")});
            continue;
        }
        // Order names existing points by their original number, and a deleted point is simply
        // absent from it. Rows o4 with a new alt, n1 and o3 give the order 4, new point, 3 and
        // changes only under 4.
        order.emplace_back(*row.origin);
        std::map<std::string, std::string> changed = row.changed_fields();
        // Keyed by the original number, not the new position, so an edit stays with its point when
        // the row moves.
        if (!changed.empty()) changes[*row.origin] = std::move(changed);
    }
    return {std::move(order), std::move(changes)};
}

}  // namespace quorvane::route_table
