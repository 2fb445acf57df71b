/*
 * Turns recovery outcomes into strings for the window. Fixed texts come from a key table, and
 * format fills their placeholders. An exception is reduced to a bounded English reason by
 * _reason_text, and _recovery_problem_text puts a Japanese reading in front of such a reason.
 * Stamps and paths get their own display forms, with a dash when there is nothing to show. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "quorvane/core/models/recovery_texts.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/settings.hpp"

namespace quorvane::recovery_texts {

namespace {

// The first `count` characters of UTF-8 text (bytes that are not UTF-8 are
// kept as they were).
std::string leading_chars(std::string_view utf8, std::size_t count) {
    // Counting happens on decoded text, so a cut never falls inside a multi-byte character; 600
    // Japanese characters pass whole although they take 1800 bytes.
    const Text text = text::text_from_bytes(utf8);
    if (text.size() <= count) return std::string(utf8);
    return text::text_to_bytes(TextView(text).substr(0, count));
}

// The digits of s[at, at + n) as a number; none when any is not a digit.
std::optional<int> digits_at(std::string_view s, std::size_t at, std::size_t n) {
    // There is no bounds check here: the caller must already know that s holds at least at + n
    // characters.
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

std::string_view recovery_text(std::string_view key) {
    for (const KeyedText& row : RECOVERY_TEXT) {
        if (row.key == key) return row.text;
    }
    throw std::out_of_range("no recovery text " + std::string(key));
}

std::string format(std::string_view key, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // One pass over the table's text: a value put in is never read again, so
    // a file name that holds "{saved}" shows as it is.
    const std::string_view pattern = recovery_text(key);
    std::string out;
    std::size_t at = 0;
    while (at < pattern.size()) {
        bool filled = false;
        if (pattern[at] == '{') {
            for (const auto& [name, value] : values) {
                // Name and closing brace must both match, so "{count}" is filled by "count" but
                // not by "cou". The skip is the name plus two braces, here 5 + 2 = 7 characters.
                if (pattern.substr(at + 1).starts_with(name) && pattern.substr(at + 1 + name.size()).starts_with('}')) {
                    out += value;
                    at += name.size() + 2;
                    filled = true;
                    break;
                }
            }
        }
        // A brace that no given value matches is copied like any other character, so an unfilled
        // placeholder stays visible in the result.
        if (!filled) out.push_back(pattern[at++]);
    }
    return out;
}

std::string _reason_text(const std::exception& error) {
    if (const auto* recovery = dynamic_cast<const recovery::RecoveryError*>(&error)) {
        return leading_chars(recovery->reason(), REASON_CHARS);
    }
    if (const auto* settings = dynamic_cast<const settings::SettingsError*>(&error)) {
        return leading_chars(settings->reason(), REASON_CHARS);
    }
    return leading_chars(error.what(), REASON_CHARS);
}

std::string _recovery_problem_text(std::string_view reason) {
    const std::string text = leading_chars(reason, REASON_CHARS);
    // The search runs on the cut text, so a needle beyond the first 600 characters does not count.
    // Rows are tried in table order, which decides when several needles occur.
    for (const ReasonReading& row : RECOVERY_REASONS) {
        if (text.find(row.needle) != std::string::npos) return std::string(row.reading) + "（原文: " + text + "）";
    }
    return "理由（原文: " + text + "）";
}

std::string _local_time(std::string_view created_utc) {
    if (created_utc.empty()) return "—";
    static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
    bool shaped = created_utc.size() == SHAPE.size();
    // This check has to come before digits_at, because it proves both the length and that every
    // position read below is a digit.
    for (std::size_t i = 0; shaped && i < SHAPE.size(); ++i) {
        shaped = SHAPE[i] == 'd' ? (created_utc[i] >= '0' && created_utc[i] <= '9') : created_utc[i] == SHAPE[i];
    }
    if (!shaped) return std::string(created_utc);
    using namespace std::chrono;
    const year_month_day date{year{*digits_at(created_utc, 0, 4)},
                              month{static_cast<unsigned>(*digits_at(created_utc, 5, 2))},
                              day{static_cast<unsigned>(*digits_at(created_utc, 8, 2))}};
    const int hour = *digits_at(created_utc, 11, 2);
    const int minute = *digits_at(created_utc, 14, 2);
    const int second = *digits_at(created_utc, 17, 2);
    // The shape alone admits dates such as 2023-02-30, which date.ok() rejects. Second 60 is let
    // through for leap seconds and carries into the next minute in the sum below.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::string(created_utc);
    const sys_seconds moment = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    const std::tm local = platform::local_calendar(system_clock::to_time_t(moment));
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return out;
}

std::string source_name(const std::filesystem::path& source_path) {
    // A path ending in a separator has an empty filename and also shows the dash.
    if (source_path.empty() || source_path.filename().empty()) return "—";
    return text::to_utf8(platform::path_text(source_path.filename()));
}

}  // namespace quorvane::recovery_texts
