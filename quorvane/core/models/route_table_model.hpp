// The route table without the window toolkit: its bilingual texts and the
// reading of the route edit's English refusals, the rows read from the open
// mission, the local drafts of the tail, and the session whose commit sends
// one request to the structural route edit.
//
// The window reads the route as text rows (`describe_route_points`) and
// captures a session (`make_session`) before the table opens; from then on
// all editing happens in `RouteDraft`, which turns into exactly the request
// `edit_route_points` takes, and each explicit Apply calls the session's
// commit once. Points 1 and 2 are shown but never part of a draft or a
// request. Everything here runs on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::route_table {

// --- texts ---------------------------------------------------------------------

// "ja" and "en"; a language's index selects the column of every text pair.
inline constexpr std::array<std::string_view, 2> LANGUAGES = {"ja", "en"};
// The length to which a refusal is cut before it is read or shown.
inline constexpr std::size_t MAX_DETAIL_CHARS = 1200;

// Every text the route table shows (76 keys), in Japanese and English.
const form_dialog::TextTable& TEXT();

// The text of a key in a language; with params, its placeholders are filled
// by name (extra params are ignored); without, it is returned as stored.
// Refuses a language other than "ja" and "en" with ValueError "language must
// be one of ('ja', 'en')".
std::string text(std::string_view message_id, std::string_view language, const form_dialog::TextParams& params = {});

// The label of a script or reference kind in a language (the kind's own text
// for a kind without one), and the acknowledgement line of one pair:
// "・", the label, " × " and the count.
std::string risk_label(route_risk::RiskKind kind, std::string_view language);
std::string risk_line(const route_risk::KindCount& pair, std::string_view language);

// The clause that explains a reason code of the ETA rule (the `general` one
// for an unknown code or none).
std::string timing_cause(std::optional<std::string_view> reason, std::string_view language);

// The explanation of an English refusal of the route edit: the chosen TEXT
// key and its text in the language (`core.unknown` when no pattern matches).
// Never refuses except for a bad language.
std::pair<std::string, std::string> explain_rejection(std::string_view detail, std::string_view language);

// --- rows, drafts and the session ---------------------------------------------------

// The editable fields of a row, in this order.
inline constexpr std::array<std::string_view, 4> FIELDS = {"x", "y", "alt", "speed"};
inline constexpr std::array<std::string_view, 2> ALT_TYPES = {"BARO", "RADIO"};
inline constexpr std::int64_t FIXED_POINTS = 2;
inline constexpr std::int64_t MAX_POINTS = route_edit::MAX_POINTS;

// One existing route point: its number and the exact decimal of each stored
// number in the scientific-string form ("2.2E+3", "2200.0", "1E-7"), and its
// `alt_type` text when it has one.
struct RoutePointInfo {
    std::int64_t index = 0;
    std::string x;
    std::string y;
    std::string alt;
    std::string speed;
    std::optional<std::string> alt_type;

    bool operator==(const RoutePointInfo&) const = default;
};

// Every point of one route as rows, or a refusal (EditorError): the table
// never offers a route that the edit would refuse on its shape alone.
std::vector<RoutePointInfo> describe_route_points(const editor::Editor& editor,
                                                  const route_risk::RouteSelector& selector);

// What one Apply came to.
enum class CommitStatus { applied, noop, rejected, stale, closed, busy, needs_acknowledge };
inline constexpr std::array<std::string_view, 7> COMMIT_STATUS_TEXTS = {
    "applied", "noop", "rejected", "stale", "closed", "busy", "needs_acknowledge"};
std::string_view to_text(CommitStatus status);

struct RouteCommitResult {
    CommitStatus status = CommitStatus::noop;
    std::string detail;  // the core's English refusal, else empty
    std::optional<route_risk::RouteRisk> risk;  // for needs_acknowledge

    bool operator==(const RouteCommitResult&) const = default;
};

// A commit operation: (order, changes, acknowledge) -> result.
using CommitFn = std::function<RouteCommitResult(const route_edit::Order&, const route_edit::Changes&, bool)>;
// Called before every commit: nothing, or the status that ends it
// ("closed" or "busy").
using Guard = std::function<std::optional<CommitStatus>()>;

namespace detail {
// The lifetime of one session record, shared with its commit.
struct SessionLifetime {
    bool revoked = false;
    bool committing = false;
    bool finished = false;
};
}  // namespace detail

// One opened route table's right to change the mission. `commit` is always
// the guarded one: after "applied" or "noop", after `revoke`, or from inside
// a running commit it answers "closed" without calling the operation.
class RouteSession {
public:
    // Wraps `operation` with this session's own lifetime.
    RouteSession(std::string group_name, route_risk::RouteSelector selector, std::vector<RoutePointInfo> points,
                 CompactText expected_text, CommitFn operation);

    const std::string& group_name() const { return group_name_; }
    const route_risk::RouteSelector& selector() const { return selector_; }
    const std::vector<RoutePointInfo>& points() const { return points_; }
    const CompactText& expected_text() const { return expected_text_; }

    // Must be called on the main thread; runs synchronously. An unexpected
    // error of the core passes through and the session stays usable.
    RouteCommitResult commit(const route_edit::Order& order, const route_edit::Changes& changes,
                             bool acknowledge = false) const;
    // The guarded commit as a callable (what another session may wrap).
    CommitFn commit_fn() const;
    void revoke() const { lifetime_->revoked = true; }

    // By the five fields; the lifetime takes no part.
    bool operator==(const RouteSession& other) const;

private:
    std::string group_name_;
    route_risk::RouteSelector selector_;
    std::vector<RoutePointInfo> points_;
    CompactText expected_text_;
    CommitFn operation_;
    std::shared_ptr<detail::SessionLifetime> lifetime_;
};

// Reads the rows and captures the current mission text; the session's
// operation checks the guard and the text, then calls `edit_route_points`
// once. The editor must outlive the session.
RouteSession make_session(editor::Editor& editor, const route_risk::RouteSelector& selector, std::string group_name,
                          Guard guard = {});

// Draft refusals.
enum class DraftCode { none_selected, fixed, limit, new_required, new_alt_type };
inline constexpr std::array<std::string_view, 5> DRAFT_CODE_TEXTS = {"none_selected", "fixed", "limit", "new_required",
                                                                     "new_alt_type"};
std::string_view to_text(DraftCode code);

// A refusal of a draft operation; its plain message is the code.
class DraftError : public quorvane::ValueError {
public:
    explicit DraftError(DraftCode code_, form_dialog::TextParams params_ = {})
        : ValueError(std::string(to_text(code_))), code(code_), params(std::move(params_)) {}
    // "draft.{code}" in the language, with {maximum} = 500 and the params.
    std::string message(std::string_view language) const;

    DraftCode code;
    form_dialog::TextParams params;
};

// One row of the tail.
struct DraftRow {
    std::string key;                    // "o{n}" for an existing point, "n{serial}" for a new one
    std::optional<std::int64_t> origin;  // the existing point's number
    std::map<std::string, std::string> values;            // each of FIELDS -> its text
    std::optional<std::string> alt_type;
    std::optional<std::map<std::string, std::string>> original;  // existing points only

    bool is_new() const { return !origin; }
    // The fields whose text differs from `original` (empty for a new row).
    std::map<std::string, std::string> changed_fields() const;
};

// The drafts of one route's tail. Positions count the rows from 0; the
// fixed points have none.
class RouteDraft {
public:
    explicit RouteDraft(const std::vector<RoutePointInfo>& points);

    std::vector<RoutePointInfo> fixed;
    std::vector<std::int64_t> original_tail;
    std::vector<DraftRow> rows;

    // The points of the final route: 2 plus the rows.
    std::int64_t total() const { return FIXED_POINTS + static_cast<std::int64_t>(rows.size()); }
    // (position, row) of the first row with the key, or nothing.
    std::optional<std::pair<std::size_t, DraftRow*>> row_by_key(std::string_view key);
    void set_field(std::int64_t position, std::string_view name, std::string value);
    DraftRow& add(const std::map<std::string, std::string>& values, std::optional<std::string> alt_type);
    std::size_t delete_(const std::vector<std::int64_t>& positions);
    std::vector<std::int64_t> move(const std::vector<std::int64_t>& positions, int delta);
    bool is_changed() const;
    std::pair<route_edit::Order, route_edit::Changes> to_request() const;

private:
    std::int64_t serial_ = 0;
    std::vector<std::int64_t> checked_positions(const std::vector<std::int64_t>& positions) const;
};

}  // namespace quorvane::route_table
