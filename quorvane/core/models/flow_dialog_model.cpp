/*
 * Turns a deletion preview into the text lines of the delete dialogs and reads or formats the
 * small values those dialogs exchange. preview_lines joins the results of refusal_lines and
 * reference_lines, and takes their being empty as the sign that the ok line may appear.
 * follow_lines stands apart and is not part of that result. Fixed wording comes from CRUD_TEXT
 * through the crud helper, which throws on an unknown key, so a key used here must exist in that
 * table.
 */
#include "quorvane/core/models/flow_dialog_model.hpp"

#include <limits>
#include <map>

#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/models/gui_readings.hpp"

namespace quorvane::flow_dialog {

namespace {

std::string crud(std::string_view key, const TextParams& params = {}) { return text_of(CRUD_TEXT, key, params); }

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool blank_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view location_label(crud::Location location) {
    for (const auto& [known, label] : CRUD_LOCATION_LABELS)
        if (known == location) return label;
    // The recursion ends after one step because `other` has a row in the table; removing that row
    // would make it endless.
    return location_label(crud::Location::other);
}

std::vector<std::string> refusal_lines(const crud::DeletePreview& preview) {
    std::vector<std::string> lines;
    // The heading must not appear alone, since preview_lines treats any line as a reason to leave
    // out its ok line.
    if (preview.refusals.empty()) return lines;
    lines.push_back(crud("refusal_heading"));
    for (const std::string& refusal : preview.refusals) lines.push_back("・" + gui::_crud_refusal_text(refusal));
    return lines;
}

std::vector<std::string> follow_lines(const crud::DeletePreview& preview) {
    // Tested before moves_group_position because its text already names both the group position
    // and route point 1; with both flags set, only this text is given.
    if (preview.moves_first_point) {
        std::vector<std::string> lines = {crud("unit_remove_moves_point")};
        if (preview.rewritten_times > 0 || preview.rewritten_speeds > 0)
            lines.push_back(crud("unit_remove_rewrites_times", {{"times", std::to_string(preview.rewritten_times)},
                                                                {"speeds", std::to_string(preview.rewritten_speeds)}}));
        return lines;
    }
    if (preview.moves_group_position) return {crud("unit_remove_moves_group")};
    return {};
}

std::vector<std::string> reference_lines(const crud::DeletePreview& preview) {
    std::vector<std::string> lines;
    if (!preview.id_references.empty()) {
        lines.push_back(crud("id_heading"));
        for (const crud::ReferenceCount& reference : preview.id_references)
            lines.push_back("・" + std::string(location_label(reference.location)) + ": " +
                            std::to_string(reference.count) + " 件");
    }
    // Sums counts per kind, so two blocking references of one kind with counts 2 and 3 give a
    // single line with 5. The map also fixes the line order, independent of the order in the
    // preview.
    std::map<std::string, std::uint64_t> blocking;
    std::uint64_t informational = 0;
    for (const name_refs::NameReference& reference : preview.name_references) {
        if (name_refs::is_blocking(reference))
            blocking[std::string(name_refs::to_text(reference.kind))] += reference.count;
        else
            informational += reference.count;
    }
    // Unresolved names and unscanned members need the heading too, even when no blocking reference
    // was found.
    if (!blocking.empty() || preview.unresolved_names > 0 || !preview.unscanned.empty()) {
        lines.push_back(crud("name_heading"));
        for (const auto& [kind, count] : blocking)
            lines.push_back("・" + std::string(gui::reference_kind_label(std::string_view(kind))) + ": " +
                            std::to_string(count) + " 件");
        if (preview.unresolved_names > 0)
            lines.push_back(crud("name_unresolved", {{"count", std::to_string(preview.unresolved_names)}}));
        if (!preview.unscanned.empty())
            lines.push_back(crud("name_unscanned", {{"count", std::to_string(preview.unscanned.size())}}));
    }
    if (informational > 0) lines.push_back(crud("informational", {{"count", std::to_string(informational)}}));
    return lines;
}

std::vector<std::string> preview_lines(const crud::DeletePreview& preview, std::string_view ok_line) {
    std::vector<std::string> lines = refusal_lines(preview);
    for (std::string& line : reference_lines(preview)) lines.push_back(std::move(line));
    // Any earlier line suppresses ok_line, including the informational one. A preview that has no
    // lines but is not deletable yields an empty list, so callers cannot read emptiness as
    // permission.
    if (lines.empty() && preview.deletable()) lines.emplace_back(ok_line);
    return lines;
}

std::string delete_names(std::span<const std::string> names) {
    std::string joined;
    // Ten names give eight joined ones and a remainder of 2 in the text added below.
    for (std::size_t i = 0; i < names.size() && i < DELETE_NAMES_SHOWN; ++i) joined += (i ? "、" : "") + names[i];
    std::string line = crud("delete_names", {{"names", joined}});
    if (names.size() > DELETE_NAMES_SHOWN)
        line += crud("delete_more", {{"count", std::to_string(names.size() - DELETE_NAMES_SHOWN)}});
    return line;
}

// Only ASCII blanks are trimmed and one sign is accepted, so " +3 " gives 3, while "12a", a lone
// "-" and full-width digits give 0. Negative and very large results are returned as they are; the
// caller has to apply the allowed range.
std::int64_t unit_add_count(std::string_view text) {
    while (!text.empty() && blank_ascii(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank_ascii(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    std::int64_t value = 0;
    for (const char c : text) {
        // Stays ahead of the size guard so that every character is checked, even after the value
        // has stopped growing. "99999999999" stops at 9999999999, whereas a letter at its end
        // would still give 0.
        if (c < '0' || c > '9') return 0;
        // Far beyond the largest count: keep it out of range without overflow.
        if (value < std::numeric_limits<std::int32_t>::max()) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string _plain(const std::optional<decimal::Decimal>& value) {
    if (!value) return {};
    return value->to_plain();
}

// The separator goes before each line but the first, so there is no trailing line feed and no
// lines give an empty text.
std::string joined_lines(std::span<const std::string> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace quorvane::flow_dialog
