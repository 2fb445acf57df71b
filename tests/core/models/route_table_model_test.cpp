// The route table without a window: its texts and refusal reading, the rows
// read from a mission, the drafts and the session's commit outcomes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/models/route_table_model.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_table_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_table;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::routes::mission;
using quorvane_test::routes::point;
using quorvane_test::routes::points;

// Table keys and list positions are mixed in one selector, leading to the first plane group of
// blue's first country. Later tests select the group by its integer ID instead.
const editor::Selector PATH = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};

TEST(RouteTableTexts, TablesAndLookup) {
    // The size is pinned, so adding or removing a text means changing this number as well.
    EXPECT_EQ(TEXT().size(), 76u);
    // Without values the marks stay in the text as they are, and a value that has no mark, such as
    // "extra" below, is ignored.
    EXPECT_EQ(route_table::text("count", "en"), "Points: {total} / max {maximum} (fixed 2 + tail {tail})");
    EXPECT_EQ(route_table::text("count", "ja", {{"total", "5"}, {"maximum", "500"}, {"tail", "3"}, {"extra", "x"}}),
              "経路点: 5 / 最大 500（固定 2 + 末尾 3）");
    EXPECT_EQ(refusal<ValueError>([] { route_table::text("count", "de"); }), "language must be one of ('ja', 'en')");
    EXPECT_EQ(refusal<ValueError>([] { explain_rejection("x", "fr"); }), "language must be one of ('ja', 'en')");
    EXPECT_EQ(risk_line({route_risk::RiskKind::trigger_script, 2}, "en"), "・Trigger DO SCRIPT / DO SCRIPT FILE × 2");
    // This kind has no Japanese label and falls back to its hyphenated identifier, while the next
    // one is translated.
    EXPECT_EQ(risk_label(route_risk::RiskKind::group_stop_last_waypoint, "ja"), "group-stop-last-waypoint");
    EXPECT_EQ(risk_label(route_risk::RiskKind::cross_group_last_waypoint, "ja"), "他グループの護衛・追従の最終航路点");
    EXPECT_EQ(timing_cause("late_without_start_time", "en"), "late activation is set but the first point has no locked time");
    // An unknown code and a missing code both fall back to the general cause, so a new code from
    // the core still gives a readable sentence.
    EXPECT_EQ(timing_cause("abc", "ja"), "保存済みの ETA が純正エディターの規則と一致しない");
    EXPECT_EQ(timing_cause(std::nullopt, "en"), "the stored ETAs do not match the official editor's rule");
}

TEST(RouteTableTexts, ExplainRejection) {
    struct Case {
        std::string detail;
        std::string language;
        std::string key;
        std::string text;
    };
    // The bracketed code at the end of an ETA refusal selects the cause: [speed_mismatch] has its
    // own sentence, while no code or the unknown [abc] gives the general one. Number refusals keep
    // their "New point 0: x:" prefix and translate just the known tail. Details that fit no
    // pattern get core.unknown, whose text does not quote them, so similar wordings can part ways:
    // "ETA must be a number" is a route shape problem, but "point must be a table" is unknown.
    const std::vector<Case> cases = {
        {"Point 4: nonzero ETA requires unsupported timing recalculation [speed_mismatch]", "en", "core.eta",
         "Original point 4 has a nonzero ETA, and the stored speed of an unlocked-speed point does not match the official "
         "editor's rounded speed, so this route cannot be changed."},
        {"Point 4: nonzero ETA requires unsupported timing recalculation", "en", "core.eta",
         "Original point 4 has a nonzero ETA, and the stored ETAs do not match the official editor's rule, so this route "
         "cannot be changed."},
        {"Point 4: ETA_locked=true requires unsupported timing synchronization [abc]", "ja", "core.eta_locked",
         "元の経路点 4 は ETA_locked=true で、保存済みの ETA が純正エディターの規則と一致しないため、この経路は変更できません。"},
        {"New point 0: x: application range is -10000000 to 10000000", "ja", "core.number",
         "数値を確認してください — New point 0: x: 入力範囲は -10000000 to 10000000"},
        {"New point 0: x: application range is -10000000 to 10000000", "en", "core.number",
         "Check the number — New point 0: x: application range is -10000000 to 10000000"},
        {"Point 3: Speed (m/s): enter a finite decimal number", "ja", "core.number",
         "数値を確認してください — Point 3: Speed (m/s): 有限の 10 進数を入力してください"},
        {"routeRelativeTOT must be a boolean", "en", "core.relative_tot",
         "routeRelativeTOT is enabled. Relative timing synchronization is unsupported."},
        {"Point 3: ETA must be a number", "en", "core.route_shape",
         "The selected route has an unsupported shape (Point 3: ETA must be a number)."},
        {"Routes above 500 points are read-only", "en", "core.count", "The final route must hold 2 to 500 points."},
        {"Final route must hold 2..500 points", "ja", "core.count", "最終的な経路点数は 2 〜 500 点でなければなりません。"},
        {"group.DTC synchronization: only an absent or empty table is supported", "en", "core.dtc",
         "DTC (data cartridge) synchronization data is present (group.DTC synchronization). Keeping DTC consistent is "
         "unsupported, so the change was refused."},
        {"Unverified waypoint/index-like reference field 'wptNext'; structural route editing is refused", "en",
         "core.reference", "Field 'wptNext' in the mission may reference waypoints. References are not rewired, so the change was refused."},
        {"order[0]: original index 2 is not a tail point (3..5)", "en", "core.unknown",
         "The change was refused (reason shown in the original message only)."},
        {"Waypoint reference point-switch-waypoint targets a deleted route point; structural route editing is refused", "en",
         "core.unknown", "The change was refused (reason shown in the original message only)."},
        {"Point 3: point must be a table", "en", "core.unknown", "The change was refused (reason shown in the original message only)."},
        {"Stale plan: the mission text changed since the plan was prepared", "en", "core.stale",
         "The mission text changed, so this draft cannot be applied."},
        {"New point 2: alt_type must be BARO or RADIO", "en", "core.alt_type",
         "New point 2: altitude reference must be BARO or RADIO."},
        {"selector: group ID must be a positive exact int", "en", "core.selector",
         "The selected group is outside structural editing support."},
    };
    for (const Case& c : cases) {
        // The key names the explanation that was chosen and is the same in both languages; the
        // sentence depends on the language.
        const auto [key, explanation] = explain_rejection(c.detail, c.language);
        EXPECT_EQ(key, c.key) << c.detail;
        EXPECT_EQ(explanation, c.text) << c.detail;
    }
    // Named groups are cut to 300 characters, the refusal to 1200.
    const std::string long_detail(5000, 'x');
    // The 5000 characters after the colon are cut to 299 plus an ellipsis, 300 in total, before
    // they are put into the sentence.
    const auto [key, explanation] = explain_rejection("Timed route would not verify after the edit: " + long_detail, "en");
    EXPECT_EQ(key, "core.timed_verify");
    EXPECT_NE(explanation.find("(" + std::string(299, 'x') + "…)"), std::string::npos);
    // The same rule applies with the larger limit: 1199 characters and the ellipsis make 1200.
    EXPECT_EQ(form_dialog::_bounded(long_detail, MAX_DETAIL_CHARS), std::string(1199, 'x') + "…");
}

TEST(RouteTableDrafts, Operations) {
    std::vector<RoutePointInfo> rows;
    // Point k has x = k * 1000. Points 1 and 2 become the fixed part, so tail rows 0, 1 and 2
    // start as o3, o4 and o5, and the positions used below count from the first tail row.
    for (int k = 1; k <= 5; ++k) rows.push_back({k, std::to_string(k * 1000), "0", "2000", "200", "BARO"});
    RouteDraft draft(rows);
    EXPECT_EQ(draft.fixed.size(), 2u);
    EXPECT_EQ(draft.original_tail, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(draft.total(), 5);
    EXPECT_FALSE(draft.is_changed());
    const auto code = [](auto&& f) {
        try {
            f();
        } catch (const DraftError& e) {
            return std::string(e.what());
        }
        return std::string("<none>");
    };
    // One position outside the tail refuses the whole deletion: row 0 was valid, yet it is still
    // there for the moves below.
    EXPECT_EQ(code([&] { draft.delete_({0, -1}); }), "fixed");
    EXPECT_EQ(code([&] { draft.delete_({}); }), "none_selected");
    EXPECT_EQ(code([&] { draft.move({}, 1); }), "none_selected");
    EXPECT_EQ(code([&] { draft.set_field(0, "heading", "1"); }), "none_selected");
    // A row already at the top stays, and the returned positions tell where the selected rows are
    // now, so the selection can follow them.
    EXPECT_EQ(draft.move({0}, -1), (std::vector<std::int64_t>{0}));
    // A block that touches the top stays as a whole; row 1 does not swap places with row 0 inside
    // the selection.
    EXPECT_EQ(draft.move({0, 1}, -1), (std::vector<std::int64_t>{0, 1}));
    // A step other than one row up or down is not carried out and returns no positions.
    EXPECT_EQ(draft.move({0}, 2), (std::vector<std::int64_t>{}));
    // Row 0 steps down past o4 while o5 is held at the end, giving o4, o3, o5.
    EXPECT_EQ(draft.move({0, 2}, 1), (std::vector<std::int64_t>{1, 2}));  // the bottom row stays
    EXPECT_EQ(draft.rows[0].key, "o4");
    // Both selected rows step up by one, giving o3, o5, o4.
    EXPECT_EQ(draft.move({1, 2}, -1), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(draft.rows[0].key, "o3");
    EXPECT_TRUE(draft.is_changed());
    EXPECT_EQ(draft.rows[1].key, "o5");  // the block moved up past o4
    // Moving o4 back up restores o3, o4, o5. The draft then counts as unchanged because its state
    // is compared with the original, not because moves are counted.
    EXPECT_EQ(draft.move({2}, -1), (std::vector<std::int64_t>{1}));
    EXPECT_FALSE(draft.is_changed());

    const std::map<std::string, std::string> values = {{"x", "1"}, {"y", "2"}, {"alt", "3"}, {"speed", " 4 "}};
    // A value of blanks counts as missing. The error names y, the first field without a value,
    // although alt and speed are absent too.
    EXPECT_EQ(code([&] { draft.add({{"x", "1"}, {"y", " "}}, "BARO"); }), "new_required");
    try {
        draft.add({{"x", "1"}, {"y", " "}}, "BARO");
    } catch (const DraftError& e) {
        EXPECT_EQ(e.message("en"), "Enter the new point's y explicitly (there is no default).");
    }
    // The altitude reference has no default: a missing one is refused just like one that is
    // neither BARO nor RADIO.
    EXPECT_EQ(code([&] { draft.add(values, std::nullopt); }), "new_alt_type");
    EXPECT_EQ(code([&] { draft.add(values, "AGL"); }), "new_alt_type");
    // The result refers to the row held by the draft, so it is read here, before the deletion
    // below removes that row.
    DraftRow& added = draft.add(values, "RADIO");
    EXPECT_EQ(added.key, "n1");
    EXPECT_TRUE(added.is_new());
    // Typed text is kept exactly, blanks included; nothing is trimmed when the row is added.
    EXPECT_EQ(added.values.at("speed"), " 4 ");
    // Row 3 is n1, behind the three original tail rows. The result is the number of rows removed.
    EXPECT_EQ(draft.delete_({3}), 1u);
    EXPECT_EQ(draft.add(values, "BARO").key, "n2");  // a serial is never reused

    // Changed fields are found by comparing text, so 4000.0 counts as a change of the stored 4000
    // although the number is the same.
    draft.set_field(1, "x", "4000.0");
    EXPECT_EQ(draft.rows[1].changed_fields(), (std::map<std::string, std::string>{{"x", "4000.0"}}));
    // The lookup gives the row's current position together with the row, and an unknown key gives
    // an empty result.
    ASSERT_EQ(draft.row_by_key("o4")->first, 1u);
    EXPECT_FALSE(draft.row_by_key("o9"));
    // A position listed twice is removed once. Without that, the second 0 would take o4 as well,
    // since it moves up into the place of o3.
    EXPECT_EQ(draft.delete_({0, 0}), 1u);
    // The request leaves out the two fixed points. Kept points appear by their original index and
    // added ones as whole NewPoint values, so the order is 4, 5 and the new point.
    const auto [order, changes] = draft.to_request();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::get<std::int64_t>(order[0]), 4);
    EXPECT_EQ(std::get<std::int64_t>(order[1]), 5);
    EXPECT_EQ(std::get<route_edit::NewPoint>(order[2]), (route_edit::NewPoint{"1", "2", "3", " 4 ", "BARO"}));
    // Changes are keyed by the original index 4, not by the row's present position 0.
    EXPECT_EQ(changes, (route_edit::Changes{{4, {{"x", "4000.0"}}}}));

    // The point limit.
    std::vector<RoutePointInfo> many;
    // Two fixed points and 498 tail points fill the route exactly, so the limit counts the whole
    // route and not the tail alone.
    for (int k = 1; k <= 500; ++k) many.push_back({k, "0", "0", "0", "1", std::nullopt});
    RouteDraft full(many);
    EXPECT_EQ(code([&] { full.add(values, "BARO"); }), "limit");
    EXPECT_EQ(DraftError(DraftCode::limit).message("en"), "A route holds at most 500 points. Nothing was added or truncated.");
}

TEST(RouteTableRows, DescribeRoutePoints) {
    std::string four = point(4, "2200.0");
    const std::string alt_type = "[\"alt_type\"] = \"BARO\", ";
    // This relies on the exact wording of the point fixture: if the phrase is not found, erase
    // gets npos and throws, so the test cannot silently go on with alt_type still in place.
    four.erase(four.find(alt_type), alt_type.size());
    // The text of points() already ends with a separator, while point() does not, hence the comma
    // added between points 3 and 4.
    const std::string text = mission(points(2) + point(3, "2.2e3") + ", " + four);
    const editor::Editor ed = make_editor(text);
    const std::vector<RoutePointInfo> rows = describe_route_points(ed, PATH);
    ASSERT_EQ(rows.size(), 4u);
    // The row shows the decimal's own digits and exponent: 2.2e3 becomes 2.2E+3 and is not
    // expanded to 2200, and 2200.0 keeps its final zero.
    EXPECT_EQ(rows[2].x, "2.2E+3");
    EXPECT_EQ(rows[3].x, "2200.0");
    EXPECT_EQ(rows[2].alt_type, std::optional<std::string>("BARO"));
    // A missing altitude reference stays empty instead of being filled with a default.
    EXPECT_FALSE(rows[3].alt_type);
    EXPECT_EQ(rows[0].index, 1);
    // 501 is one above the limit, and the single point below is one under the minimum of two.
    EXPECT_EQ(refusal([] { describe_route_points(make_editor(mission(points(501))), PATH); }),
              "Routes above 500 points are read-only");
    EXPECT_EQ(refusal([] { describe_route_points(make_editor(mission(points(1))), PATH); }),
              "The route must already hold at least two points");
    // The fourth entry is a number where a point table is expected, so the whole route is refused
    // instead of skipping that entry.
    EXPECT_EQ(refusal([] { describe_route_points(make_editor(mission(points(3) + "[4] = 1")), PATH); }),
              "Linked or unknown route points are read-only");
}

// A trigger action that runs a script. Added to a mission, it makes a route change need an
// acknowledgement, reported as trigger-script x1.
const std::string SCRIPT = R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script" } } } },)~";

TEST(RouteTableSession, CommitOutcomes) {
    editor::Editor ed = make_editor(mission(points(2) + point(3, "2000") + ", " + point(4, "2200")));
    // The session is const, yet commit can close it: the open or closed state changes even through
    // a const session.
    const RouteSession fresh = make_session(ed, PATH, "Edited");
    EXPECT_EQ(fresh.group_name(), "Edited");
    EXPECT_EQ(fresh.points().size(), 4u);
    EXPECT_EQ(fresh.expected_text(), ed.text());
    const RouteDraft untouched(fresh.points());
    const auto [order0, changes0] = untouched.to_request();
    // A request that changes nothing still ends the session, so the second commit of the same
    // request reports closed.
    EXPECT_EQ(fresh.commit(order0, changes0).status, CommitStatus::noop);
    EXPECT_EQ(fresh.commit(order0, changes0).status, CommitStatus::closed);

    RouteSession typed = make_session(ed, PATH, "Edited");
    RouteDraft draft(typed.points());
    draft.set_field(1, "x", "2200.0");
    EXPECT_TRUE(draft.is_changed());
    const auto [order1, changes1] = draft.to_request();
    // The draft compares text and reports a change, but the commit sees 2200.0 and 2200 as the
    // same number and writes nothing.
    EXPECT_EQ(typed.commit(order1, changes1).status, CommitStatus::noop);

    RouteSession rejected = make_session(ed, PATH, "Edited");
    // Point 2 belongs to the fixed part, and with four points just 3 and 4 may be listed in the
    // order.
    const RouteCommitResult refused = rejected.commit({std::int64_t{2}}, {});
    EXPECT_EQ(refused.status, CommitStatus::rejected);
    EXPECT_EQ(refused.detail, "order[0]: original index 2 is not a tail point (3..4)");
    // A rejection leaves the session open for a corrected request. This one drops point 3 and is
    // applied, which then closes the session.
    EXPECT_EQ(rejected.commit({std::int64_t{4}}, {}).status, CommitStatus::applied);
    EXPECT_EQ(rejected.commit({std::int64_t{4}}, {}).status, CommitStatus::closed);
    // The text changed since `typed2` was made... it is stale.
    RouteSession stale = make_session(ed, PATH, "Edited");
    // Undo brings back the text from before the edit, which no longer equals the text this session
    // was made from. The order {3} would fit its three-point route, so the stale text is what
    // stops the commit.
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(stale.commit({std::int64_t{3}}, {}).status, CommitStatus::stale);

    RouteSession revoked = make_session(ed, PATH, "Edited");
    // Revoking ends the session without touching the mission.
    revoked.revoke();
    EXPECT_EQ(revoked.commit({}, {}).status, CommitStatus::closed);
    EXPECT_EQ(ed.text(), revoked.expected_text());

    int guarded = 0;
    // The guard can answer in place of the commit by returning a status; here it returns busy and
    // counts its calls.
    RouteSession busy = make_session(ed, PATH, "Edited", [&] {
        ++guarded;
        return std::optional<CommitStatus>(CommitStatus::busy);
    });
    // Redo changes the text after the session was made, so a text check that ran first would
    // report stale instead of busy.
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(busy.commit({}, {}).status, CommitStatus::busy);  // the guard speaks before the text is looked at
    EXPECT_EQ(guarded, 1);
}

TEST(RouteTableSession, AcknowledgementAndReentry) {
    editor::Editor ed = make_editor(mission(points(4), "", SCRIPT));
    const RouteSession session = make_session(ed, std::int64_t{1}, "Edited");
    // Listing 4 before 3 swaps the two tail points, a real change that keeps all four points.
    const RouteCommitResult first = session.commit({std::int64_t{4}, std::int64_t{3}}, {});
    EXPECT_EQ(first.status, CommitStatus::needs_acknowledge);
    EXPECT_EQ(first.detail, "Script-bearing content requires acknowledge_script_risk=True (trigger-script x1)");
    ASSERT_TRUE(first.risk);
    EXPECT_TRUE(first.risk->needs_acknowledgement);
    // Asking for the acknowledgement writes nothing, so there is nothing to undo yet.
    EXPECT_FALSE(ed.can_undo());
    // The session stayed open after asking, so the same request can be sent again with the third
    // argument set to true.
    EXPECT_EQ(session.commit({std::int64_t{4}, std::int64_t{3}}, {}, true).status, CommitStatus::applied);
    EXPECT_TRUE(ed.can_undo());
    EXPECT_EQ(session.commit({std::int64_t{4}, std::int64_t{3}}, {}, true).status, CommitStatus::closed);

    // A commit from inside a running commit is refused; a second session
    // wrapping the first keeps its own lifetime.
    std::optional<RouteSession> inner;
    RouteCommitResult nested;
    // The commit function calls the session it belongs to. It captures the optional by reference,
    // which works because inner is filled by the time a commit runs.
    inner.emplace("G", std::int64_t{1}, std::vector<RoutePointInfo>{}, Text(), [&](const route_edit::Order&,
                                                                                  const route_edit::Changes&, bool) {
        nested = inner->commit({}, {});
        return RouteCommitResult{CommitStatus::rejected, "no", {}};
    });
    EXPECT_EQ(inner->commit({}, {}).status, CommitStatus::rejected);
    // The inner call reports closed while the outer one is still running, and the rejected result
    // then leaves the session usable again.
    EXPECT_EQ(nested.status, CommitStatus::closed);
    // The wrapping session is built from the public parts of the first one and calls the same
    // commit function.
    const RouteSession outer(inner->group_name(), inner->selector(), inner->points(), inner->expected_text(),
                             inner->commit_fn());
    // Equality does not include the lifetime: revoking one of two equal sessions below leaves the
    // other able to commit.
    EXPECT_EQ(outer, *inner);
    outer.revoke();
    EXPECT_EQ(outer.commit({}, {}).status, CommitStatus::closed);
    EXPECT_EQ(inner->commit({}, {}).status, CommitStatus::rejected);
}

// The window wraps the real session's commit in the acknowledgement memory:
// a script risk acknowledged once for the same document and original file is
// not asked again by the next table.
TEST(RouteTableSession, AcknowledgementMemoryGuardsTheRealCommit) {
    editor::Editor ed = make_editor(mission(points(5), "", SCRIPT));
    settings::RouteAcknowledgements memory;
    archive::SourceFingerprint file;
    file.path = "/m.miz";
    file.sha256 = std::string(64, 'a');
    file.size = 10;
    // The guard reads this through a lambda that captures it by reference, so changing it later is
    // seen without building the fingerprint or the memory again.
    std::optional<archive::SourceFingerprint> current = file;
    // The session is rebuilt with the same fields, and its commit function goes through the memory
    // first. The editor's address stands for the document and the fingerprint for the original
    // file.
    const auto guarded = [&](const RouteSession& session) {
        return RouteSession(session.group_name(), session.selector(), session.points(), session.expected_text(),
                            memory.guard<RouteCommitResult, route_edit::Order, route_edit::Changes>(
                                &ed, [&] { return current; }, session.commit_fn()));
    };
    // This exchanges the first two tail points. Applying it twice restores the first order, so the
    // second session's commit is again a real change and not a noop.
    const route_edit::Order swap = {std::int64_t{4}, std::int64_t{3}, std::int64_t{5}};

    const RouteSession first = guarded(make_session(ed, std::int64_t{1}, "Edited"));
    // Nothing is remembered yet, so the guard passes the question on with its risk report.
    const RouteCommitResult asked = first.commit(swap, {});
    EXPECT_EQ(asked.status, CommitStatus::needs_acknowledge);
    ASSERT_TRUE(asked.risk);
    EXPECT_FALSE(ed.can_undo());
    EXPECT_EQ(first.commit(swap, {}, true).status, CommitStatus::applied);
    // The acknowledged commit is what fills the memory. The lookup needs the document, the
    // original file and the summary of the risk.
    EXPECT_TRUE(memory.remembered(&ed, current, settings::route_risk_summary(asked.risk)));
    EXPECT_EQ(settings::route_risk_summary(asked.risk).scripts,
              (settings::RiskEntries{{"trigger-script", 1}}));

    // The same risk again: applied at once, nobody asked.
    const RouteSession second = guarded(make_session(ed, std::int64_t{1}, "Edited"));
    // No acknowledgement is passed here; the remembered one stands in for it.
    EXPECT_EQ(second.commit(swap, {}).status, CommitStatus::applied);
    // Two applied edits make two history entries; the commit that stopped to ask left none.
    EXPECT_EQ(ed.history().size(), 2u);

    // Another original file: asked again.
    current->sha256 = std::string(64, 'b');
    // Path and size are the same as before and just the hash differs, which is enough for the
    // earlier acknowledgement not to count.
    const RouteSession third = guarded(make_session(ed, std::int64_t{1}, "Edited"));
    EXPECT_EQ(third.commit(swap, {}).status, CommitStatus::needs_acknowledge);
}

}  // namespace

}  // namespace route_table_model_test
