/*
 * Turns core messages into Japanese display text by searching ordered substring tables, and
 * assembles the rename question from the name scans an error carries. A reading function that
 * finds a needle returns at once; on a miss, the chained ones pass the untouched message to the
 * next table, so the original is quoted and cut at most once. The exception overloads take what()
 * and join the same path. Nothing is kept between calls.
 */
#include "quorvane/core/models/gui_readings.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::gui {

namespace {

// The label of a kind without one of its own.
constexpr std::string_view OTHER_PLACES = "その他の場所";

// The first `count` characters of UTF-8 text (bytes that are not UTF-8 are
// kept as they were).
std::string first_chars(std::string_view utf8, std::size_t count) {
    // Decoding first makes the limit count characters, so a multi-byte character is not split at
    // the cut. A text that fits goes back as its original bytes, without the round trip.
    const Text text = text::text_from_bytes(utf8);
    if (text.size() <= count) return std::string(utf8);
    return text::text_to_bytes(TextView(text).substr(0, count));
}

// The pointer leads into the table passed in, so the table must outlive it; the callers pass
// constants that live as long as the program.
template <std::size_t N>
const RefusalReading* known(std::string_view message, const std::array<RefusalReading, N>& table) {
    // Table order decides, not the place in the message. "Linked or relative-coordinate trigger
    // zones are read-only" also contains the last zone needle, "read-only", and gets its specific
    // reading because that entry stands earlier. Keep broad needles last.
    for (const RefusalReading& entry : table) {
        if (message.find(entry.needle) != std::string_view::npos) return &entry;
    }
    return nullptr;
}

std::string reading(const RefusalReading& entry, std::string_view message) {
    return std::string(entry.reading) + "（原文: " + first_chars(message, ORIGINAL_CHARS) + "）";
}

}  // namespace

std::string_view reference_kind_label(name_refs::ReferenceKind kind) {
    for (const auto& [known, label] : REFERENCE_KIND_LABELS) {
        if (known == kind) return label;
    }
    return OTHER_PLACES;
}

std::string_view reference_kind_label(std::string_view kind) {
    const std::optional<name_refs::ReferenceKind> known = name_refs::reference_kind_from_text(kind);
    return known ? reference_kind_label(*known) : OTHER_PLACES;
}

std::string _refusal_text(std::string_view message) {
    if (const RefusalReading* entry = known(message, detail::CORE_REFUSALS)) return reading(*entry, message);
    return std::string(message);
}

std::string _crud_refusal_text(std::string_view message) {
    if (const RefusalReading* entry = known(message, CRUD_REFUSALS)) return reading(*entry, message);
    return _refusal_text(message);
}

std::string _zone_reason_text(std::string_view reason) {
    if (const RefusalReading* entry = known(reason, ZONE_REASONS)) return reading(*entry, reason);
    return _crud_refusal_text(reason);
}

// Does not hand over to the other tables: "Localized group names require" is a needle in the group
// and unit table too, but there its reading speaks of adding units, not of copying.
std::string group_reason_text(std::string_view reason) {
    if (const RefusalReading* entry = known(reason, GROUP_REASONS)) return reading(*entry, reason);
    return std::string(reason);
}

std::string _refusal_text(const std::exception& error) { return _refusal_text(std::string_view(error.what())); }
std::string _crud_refusal_text(const std::exception& error) {
    return _crud_refusal_text(std::string_view(error.what()));
}
std::string _zone_reason_text(const std::exception& error) { return _zone_reason_text(std::string_view(error.what())); }

std::string _reference_question(const editor::NameReferenceError& error, TextView old_name, TextView new_name) {
    std::vector<std::string> sections;
    const std::vector<Text>* unscanned = nullptr;
    std::uint64_t informational = 0;
    const struct {
        const char* key;
        const char* lead;
        TextView name;
    } sides[] = {{"old", "現在の名前「", old_name}, {"new", "新しい名前「", new_name}};
    for (const auto& side : sides) {
        const auto it = error.scans.find(side.key);
        // A side that was not scanned adds no section, so the question works with either scan
        // alone.
        if (it == error.scans.end()) continue;
        const name_refs::NameReferenceScan& scan = it->second;
        std::string lines;
        // The breakdown's map is ordered by kind, which is the code-point order
        // of the kinds' texts.
        for (const auto& [kind, strengths] : scan.breakdown()) {
            // Strengths are merged into one figure per kind: 2 of one strength and 3 of another
            // show as 5.
            std::uint64_t count = 0;
            for (const auto& [strength, n] : strengths) count += n;
            if (!lines.empty()) lines += '\n';
            lines += "・" + std::string(reference_kind_label(kind)) + ": " + std::to_string(count) + " 件";
        }
        if (!lines.empty()) {
            sections.push_back(side.lead + text::text_to_bytes(side.name.substr(0, 60)) +
                               "」 が使われている場所（名前の宣言以外）:\n" + lines);
        }
        // The first non-empty list, old before new, supplies the count. The two are not added, so
        // a member that both scans failed on counts once. The pointer stays valid because the
        // scans belong to the caller's error.
        if (unscanned == nullptr && !scan.unscanned.empty()) unscanned = &scan.unscanned;
        for (const name_refs::NameReference& reference : scan.informational()) informational += reference.count;
    }
    if (unscanned != nullptr) {
        sections.push_back("読み取れなかったファイル: " + std::to_string(unscanned->size()) +
                           " 件（参照の有無を確認できません）");
    }
    std::string notes =
        "スクリプト・トリガー・ファイルの内容は自動では変更されません。\n"
        "変更後、スクリプトが参照する名前と一致しなくなる可能性があります。\n"
        "名前の前方一致だけで選ばれるスクリプト（例: 「Blue training」で「Blue training flight」を選ぶ）は検出できません。";
    if (informational > 0) {
        notes += "\nこのほか " + std::to_string(informational) +
                 " 件の出現（通常の文章や名前の表示用コピー）は、変更を妨げません。";
    }
    sections.push_back(std::move(notes));
    sections.push_back("この名前で変更しますか？（既定は「いいえ」）");
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += sections[i];
    }
    return out;
}

}  // namespace quorvane::gui
