// The rules of the update source and its manifest, and the small rules of
// the window; the network and the files are in updater_client.cpp.
#include "quorvane/core/update/updater.hpp"

#include "quorvane/core/update/updater_internal.hpp"

#include <cstdio>
#include <ctime>

#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/url.hpp"
#include "quorvane/core/update/update_signature.hpp"

// The production signing key and the download server are given when the
// program is built (CMake: QUORVANE_UPDATE_PUBLIC_KEY, QUORVANE_UPDATE_SERVER).
#ifndef QUORVANE_UPDATE_PUBLIC_KEY
#define QUORVANE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QUORVANE_UPDATE_SERVER
#define QUORVANE_UPDATE_SERVER "https://quorvane.invalid"
#endif

namespace quorvane::updater {

// The server macro must expand to a string literal, because the compiler joins it to the path
// beside it; the path brings its own leading slash, so the server is written without one at its
// end.
const std::string_view DEFAULT_MANIFEST_URL = QUORVANE_UPDATE_SERVER "/updates/quorvane/update.json";
const std::string_view PAGE_URL = QUORVANE_UPDATE_SERVER "/quorvane/";
const std::array<std::pair<std::string_view, std::string_view>, 1> PRODUCTION_KEYS = {
    std::pair<std::string_view, std::string_view>{PRODUCTION_KEY_ID, QUORVANE_UPDATE_PUBLIC_KEY}};

namespace {

using text::lower_ascii;

constexpr const char* GENERAL_MESSAGE = "更新情報の形式が正しくありません。";

// Compares against fixed characters instead of calling std::isspace, so the locale plays no part,
// and bytes of multi-byte UTF-8 characters, negative where char is signed, are simply not white
// space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Versions, addresses and keys lose C's white space at either end, form feeds
// and vertical tabs too (text::trim_blanks keeps those).
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    // The result is a view into the caller's text and must not outlive it; callers that keep it
    // copy it into a std::string.
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to 6 digits at `pos`.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& pos) {
    // Counts as far as a seventh digit so that too long a number is refused as a whole: "1234567"
    // stops with n = 7 and gives no value, instead of reading as 123456 with a stray 7. Leading
    // zeros are accepted, so "007" reads as 7.
    std::size_t n = 0;
    std::int64_t value = 0;
    while (pos + n < s.size() && is_digit(s[pos + n]) && n < 7) {
        value = value * 10 + (s[pos + n] - '0');
        ++n;
    }
    if (n == 0 || n > 6) return std::nullopt;
    // `pos` moves only on success; after a refusal it still points at the first character that was
    // tried.
    pos += n;
    return value;
}

// A JSON value as a detail writes it: texts in the quoted form, no value as
// None, truth values as True and False, numbers as written.
std::string literal(const nlohmann::json* value) {
    if (value == nullptr || value->is_null()) return "None";
    if (value->is_string()) return quoted::quote_text(value->get_ref<const std::string&>());
    if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
    // Compact and ASCII only; the replace handler keeps dump from throwing on invalid UTF-8, which
    // would put a JSON exception in place of the UpdateError being built.
    return value->dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Returns nullptr for a missing member, which is distinct from a member holding JSON null. The
// pointer refers into `object` and is valid only while that stays alive and unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

using update_signature::text_member;

using detail::refuse_url;

// Steps 1 to 3 of check_url: the text, its parts, no credentials.
url::UrlParts checked_form(std::string_view url) {
    // Decoded first so that the limit of 2048 counts characters, not UTF-8 bytes. The loop below
    // then refuses spaces, tabs, line breaks and the other characters up to 32.
    const Text text = text::from_utf8(url);
    if (text.empty() || text.size() > 2048) refuse_url(url);
    for (const char32_t c : text) {
        if (c <= 32) refuse_url(url);
    }
    std::optional<url::UrlParts> parts = url::split(url);
    // refuse_url always throws, so `parts` holds a value from here on.
    if (!parts) refuse_url(url);
    // This detail leaves the URL out, and the credentials with it. The refusals in check_url and
    // resolve_source do write the URL, and they run only after this test has passed.
    if (parts->userinfo) {
        throw UpdateError("refused update URL with credentials", "更新元の URL に資格情報を含めることはできません。");
    }
    return std::move(*parts);
}

bool is_loopback(const url::UrlParts& parts) {
    const std::string host = lower_ascii(parts.host);
    return lower_ascii(parts.scheme) == "http" && parts.has_authority && (host == "127.0.0.1" || host == "localhost") &&
           parts.port.has_value();
}

// CR LF and lone CR become LF; control characters but TAB and LF go; at most
// MAX_NOTES_CHARS characters stay.
std::string clean_notes(std::string_view notes) {
    // Works on whole characters, so the cut at the limit cannot split a multi-byte UTF-8 sequence.
    const Text text = text::from_utf8(notes);
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'\r') {
            // Steps over the LF of a CR LF pair so that it yields one line feed: "a\r\nb" becomes
            // "a\nb", not "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            c = U'\n';
        }
        // CR is 13 and would fall in this range, so it has to be turned into LF before this test.
        // TAB (9) and LF (10) lie between the two ranges and stay.
        if ((c <= 8 || (c >= 11 && c <= 31) || c == 127)) continue;
        out.push_back(c);
        // Tested after the push, so only kept characters count towards the limit; dropped control
        // characters and the second half of a CR LF do not.
        if (out.size() == MAX_NOTES_CHARS) break;
    }
    return text::to_utf8(out);
}

}  // namespace

namespace detail {

void refuse_url(std::string_view url) {
    throw UpdateError("refused update URL: " + quoted::quote_text(url), "更新元の URL が正しくありません。");
}


// Accepts both letter cases; parse_manifest lowers the digits when it fills Release::sha256.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// open_update calls this before it looks at the envelope, so a source without keys is reported as
// such and not as a bad signature.
void require_trusted_key(const UpdateSource& source) {
    if (source.trusted_keys.empty()) throw UpdateError("no trusted update signing key in this build", std::string(NO_KEY_MESSAGE));
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Errors and records

UpdateError::UpdateError(const std::string& detail) : std::runtime_error(detail), message_(detail) {}

// Leaves restored_ and backup_ without a value, which is how a handler tells an ordinary refusal
// from a failed replacement of files; the constructor below sets both.
UpdateError::UpdateError(const std::string& detail, std::string message)
    : std::runtime_error(detail), message_(std::move(message)) {}

UpdateError::UpdateError(const std::string& detail, std::string message, bool restored, fs::path backup)
    : std::runtime_error(detail), message_(std::move(message)), restored_(restored), backup_(std::move(backup)) {}

UpdateCancelled::UpdateCancelled() : UpdateError("download cancelled", "取得を取り消しました。") {}

bool CheckResult::newer() const { return is_newer(release.version, current); }

// ---------------------------------------------------------------------------
// Versions, addresses, keys and the source

std::optional<VersionKey> version_key(std::string_view text) {
    const std::string_view s = trim(text);
    std::size_t pos = 0;
    // Stage 3 is the default, so a final version sorts above its own pre-releases: "1.2.3rc4"
    // gives {1, 2, 3, 2, 4}, which is less than {1, 2, 3, 3, 0} for "1.2.3".
    VersionKey key{0, 0, 0, 3, 0};
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::optional<std::int64_t> value = digits(s, pos);
        if (!value) return std::nullopt;
        key[part] = *value;
    }
    if (pos == s.size()) return key;
    // `rest` has at least one character because the end of the text was handled just above, so
    // rest[0] can be read.
    const std::string_view rest = s.substr(pos);
    if (rest.starts_with("rc")) {
        key[3] = 2;
        pos += 2;
    } else if (rest[0] == 'a' || rest[0] == 'b') {
        key[3] = rest[0] == 'a' ? 0 : 1;
        pos += 1;
    } else {
        return std::nullopt;
    }
    const std::optional<std::int64_t> n = digits(s, pos);
    // A stage needs its number and nothing may follow it: "1.2.3rc" and "1.2.3rc4x" both give no
    // value.
    if (!n || pos != s.size()) return std::nullopt;
    key[4] = *n;
    return key;
}

std::optional<VersionKey> version_key(const nlohmann::json& value) {
    // The type is tested first because get_ref throws on a value that is not a string; callers can
    // pass any JSON value and get no value back.
    if (!value.is_string()) return std::nullopt;
    return version_key(value.get_ref<const std::string&>());
}

bool is_newer(std::string_view candidate, std::string_view current) {
    const std::optional<VersionKey> a = version_key(candidate);
    const std::optional<VersionKey> b = version_key(current);
    // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.9. If either text
    // cannot be read the answer is false, and no update is offered.
    return a && b && *a > *b;
}

std::string check_url(std::string_view url, bool loopback_http) {
    const url::UrlParts parts = checked_form(url);
    // An https address passes whatever `loopback_http` says; the flag only adds the plain http
    // loopback form. The text is returned exactly as given, without normalising.
    if (lower_ascii(parts.scheme) == "https" && parts.has_authority && !parts.host.empty()) return std::string(url);
    if (loopback_http && is_loopback(parts)) return std::string(url);
    throw UpdateError("refused non-https update URL: " + std::string(url), "https 以外の更新元には接続しません。");
}

bool is_loopback_url(std::string_view url) {
    // Never refuses with an UpdateError: an address that cannot be split is simply not a loopback
    // one. The length and character rules of checked_form are not applied here.
    const std::optional<url::UrlParts> parts = url::split(url);
    return parts && !parts->userinfo && is_loopback(*parts);
}

std::vector<std::pair<std::string, std::string>> production_keys() {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [id, key] : PRODUCTION_KEYS) {
        // Entries without a key text are left out, so an empty result means that there is no
        // production key, which is what require_trusted_key tests for.
        if (!key.empty()) keys.emplace_back(id, key);
    }
    return keys;
}

std::pair<std::string, std::string> parse_test_key(std::string_view text) {
    const std::string_view whole = trim(text);
    const auto eq = whole.find('=');
    // Without an "=" `eq` is npos and substr takes the whole text, so this line is valid before
    // the test below. The split is at the first "=", which leaves the "=" padding of the base64
    // text in the value.
    const std::string_view id = trim(whole.substr(0, eq));
    if (eq == std::string_view::npos || !id.starts_with(TEST_KEY_PREFIX) || !update_signature::is_key_id(id)) {
        throw UpdateError("QUORVANE_UPDATE_TEST_KEY: key id must start with test-",
                          "試験用の署名鍵（QUORVANE_UPDATE_TEST_KEY）は test- で始まる key_id=公開鍵 の形で指定してください。");
    }
    const std::string_view value = trim(whole.substr(eq + 1));
    const std::optional<std::string> key = update_signature::decode_base64_strict(value);
    if (!key || key->size() != 32) {
        throw UpdateError("QUORVANE_UPDATE_TEST_KEY: public key is not 32 bytes of base64",
                          "試験用の署名鍵（QUORVANE_UPDATE_TEST_KEY）の公開鍵の形式が正しくありません。");
    }
    // The decoded bytes serve only to check the length; the base64 text is returned, the form
    // UpdateSource::trusted_keys holds.
    return {std::string(id), std::string(value)};
}

UpdateSource resolve_source(const Environment& environment) {
    const std::optional<std::string> value = environment(URL_ENVIRONMENT);
    const std::string override_url(value ? trim(*value) : std::string_view{});
    // A variable that is unset, empty or only white space selects the default source. The test key
    // variable is not read on this path, so it cannot add a key to the default source.
    if (override_url.empty()) return UpdateSource{std::string(DEFAULT_MANIFEST_URL), false, production_keys()};

    const bool loopback = is_loopback(checked_form(override_url));
    // Gives a plain http address elsewhere the "not https" refusal. An https address passes this
    // call and is then refused below, since an override may only name a loopback source.
    check_url(override_url, loopback);
    if (!loopback) {
        throw UpdateError("QUORVANE_UPDATE_URL is not a loopback test source: " + override_url,
                          "試験用の取得元（QUORVANE_UPDATE_URL）は http://127.0.0.1:<ポート>/ か "
                          "http://localhost:<ポート>/ だけです。");
    }
    std::vector<std::pair<std::string, std::string>> keys = production_keys();
    const std::optional<std::string> test_key = environment(TEST_KEY_ENVIRONMENT);
    if (test_key && !trim(*test_key).empty()) keys.push_back(parse_test_key(*test_key));
    return UpdateSource{override_url, true, std::move(keys)};
}

// ---------------------------------------------------------------------------
// The envelope and the manifest

nlohmann::json open_update(std::string_view raw, const UpdateSource& source) {
    detail::require_trusted_key(source);
    const update_signature::TrustedKeys keys(source.trusted_keys.begin(), source.trusted_keys.end());
    try {
        return update_signature::open_envelope(raw, keys, PRODUCT);
    } catch (const update_signature::SignatureError& e) {
        // The text of a SignatureError goes to the window unchanged and to the log with a prefix,
        // so whatever it says is shown to the user.
        throw UpdateError(std::string("update.json refused: ") + e.what(), e.what());
    } catch (const update_signature::JsonDepthError&) {
        throw UpdateError("update.json is nested too deeply", "更新情報（update.json）の形式が不正です。");
    }
}

std::string expected_package_name(std::string_view version) {
    return "Quorvane-" + std::string(version) + "-win64.zip";
}

Release parse_manifest(const nlohmann::json& manifest, const UpdateSource& source) {
    if (!manifest.is_object()) throw UpdateError("manifest is not an object", GENERAL_MESSAGE);

    const std::string* product = text_member(manifest, "product");
    if (product == nullptr || *product != PRODUCT) {
        throw UpdateError("manifest is for another product: " + literal(member(manifest, "product")),
                          "更新情報が別の製品のものです。更新しません。");
    }

    const nlohmann::json* version_value = member(manifest, "version");
    // Also covers a version that is not a string, so the get_ref below cannot throw.
    if (version_value == nullptr || !version_key(*version_value)) {
        throw UpdateError("manifest version cannot be read: " + literal(version_value), "更新情報の版を読み取れません。");
    }
    const std::string version(trim(version_value->get_ref<const std::string&>()));

    const nlohmann::json* notes_value = member(manifest, "notes");
    // Missing and null notes are both allowed and become empty text; any other type that is not a
    // string refuses the whole manifest.
    if (notes_value != nullptr && !notes_value->is_null() && !notes_value->is_string()) {
        throw UpdateError("manifest notes is not text", GENERAL_MESSAGE);
    }
    const std::string notes =
        notes_value != nullptr && notes_value->is_string() ? clean_notes(notes_value->get_ref<const std::string&>()) : "";

    const nlohmann::json* portable = member(manifest, std::string(ARTIFACT_KEY).c_str());
    if (portable == nullptr || !portable->is_object()) {
        throw UpdateError("manifest has no portable package", "この版の更新ファイルが登録されていません。");
    }

    // The version has passed version_key and is trimmed, so it holds only digits, dots and a stage
    // mark. The name built from it can therefore contain no slash or other path part.
    const std::string name = expected_package_name(version);
    const std::string* given_name = text_member(*portable, "name");
    if (given_name == nullptr || *given_name != name) {
        throw UpdateError("package name " + literal(member(*portable, "name")) + " does not match version " + version,
                          "更新情報の版とファイル名が一致しません。更新しません。");
    }

    const std::string* path = text_member(*portable, "path");
    if (path == nullptr || *path != "files/" + name) {
        throw UpdateError("package path " + literal(member(*portable, "path")) + " is not files/" + name,
                          "更新情報のファイルの場所が不正です。");
    }

    const std::string* sha256 = text_member(*portable, "sha256");
    if (sha256 == nullptr || !detail::is_sha256_hex(*sha256)) {
        throw UpdateError("manifest has no usable SHA-256", "更新ファイルの SHA-256 が無いため、更新しません。");
    }

    const nlohmann::json* size_value = member(*portable, "size");
    std::int64_t size = 0;
    // Numbers the JSON library holds as unsigned are compared before the cast, so a huge value
    // such as 18446744073709551615 becomes 0 and not a negative number. Fractions, texts and a
    // missing size leave 0 too, and the range test below refuses them all; exactly
    // MAX_PACKAGE_BYTES is accepted.
    if (size_value != nullptr && size_value->is_number_unsigned()) {
        const auto value = size_value->get<std::uint64_t>();
        size = value <= static_cast<std::uint64_t>(MAX_PACKAGE_BYTES) ? static_cast<std::int64_t>(value) : 0;
    } else if (size_value != nullptr && size_value->is_number_integer()) {
        size = size_value->get<std::int64_t>();
    }
    if (size < 1 || size > MAX_PACKAGE_BYTES) {
        throw UpdateError("package size is not usable: " + literal(size_value), GENERAL_MESSAGE);
    }

    std::string package_url;
    try {
        package_url = update_signature::file_url(source.manifest_url, *path);
    } catch (const update_signature::SignatureError& e) {
        throw UpdateError("package path refused: " + quoted::quote_text(*path), e.what());
    }
    // Called for its exception only: the joined address must meet the same rule as any other, with
    // plain http allowed just for a loopback source.
    check_url(package_url, source.loopback_http);

    const std::optional<url::UrlParts> parts = url::split(package_url);
    // check_url has already split this same text, so `parts` holds a value.
    const std::string& url_path = parts->path;
    // Compares the last path segment after percent-decoding. With no slash rfind gives npos, and
    // npos + 1 wraps to 0, which takes the whole path.
    if (text::percent_decode(url_path.substr(url_path.rfind('/') + 1)) != name) {
        throw UpdateError("package URL does not end with the package name", GENERAL_MESSAGE);
    }

    return Release{version, notes, name, package_url, lower_ascii(*sha256), size};
}

// ---------------------------------------------------------------------------
// Small rules of the window

std::string notes_excerpt(std::string_view notes, std::size_t lines) {
    while (!notes.empty() && notes.front() == '\n') notes.remove_prefix(1);
    while (!notes.empty() && notes.back() == '\n') notes.remove_suffix(1);
    if (notes.empty()) return {};
    // The rows are views into `notes`; blank rows between others are kept and count towards
    // `lines`.
    std::vector<std::string_view> rows;
    for (std::size_t start = 0;;) {
        const auto end = notes.find('\n', start);
        rows.push_back(notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const bool cut = rows.size() > lines;
    if (cut) rows.resize(lines);
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(rows[i]);
    }
    // With lines = 2, "a\nb\nc" becomes "a\nb\n…", one row more than asked for. With lines = 0
    // there are no rows, so the mark stands alone without a line feed.
    if (cut) out += (rows.empty() ? "" : "\n") + std::string("…");
    return out;
}

std::string format_size(std::int64_t size) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size) / 1048576.0);
    return buffer;
}

std::string format_utc(Clock::time_point moment) {
    // floor rounds towards the past, also before 1970, so the time of day below is never negative.
    // Fractions of a second are dropped, so a moment read back with parse_utc may be up to a
    // second earlier.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return buffer;
}

std::optional<Clock::time_point> parse_utc(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ, every field its full width.
    static constexpr std::string_view FORM = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != FORM.size()) return std::nullopt;
    for (std::size_t i = 0; i < FORM.size(); ++i) {
        // In FORM a "d" stands for any digit and every other character must match itself. After
        // this loop `number` can subtract '0' without checking.
        if (FORM[i] == 'd' ? !is_digit(text[i]) : text[i] != FORM[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) value = value * 10 + (text[at + i] - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    const int hours = number(11, 2);
    const int minutes = number(14, 2);
    const int seconds = number(17, 2);
    // The digits alone do not make a date: ok() refuses 2023-02-30, and year 0000, hour 24 and a
    // leap second written as 60 are refused here too.
    if (number(0, 4) < 1 || !date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    return Clock::time_point(std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hours) +
                             std::chrono::minutes(minutes) + std::chrono::seconds(seconds));
}

bool startup_check_due(bool enabled, const std::optional<std::string>& last_check_utc, Clock::time_point now) {
    if (!enabled) return false;
    const std::optional<Clock::time_point> stamp = last_check_utc ? parse_utc(*last_check_utc) : std::nullopt;
    // A missing or unreadable stamp means a check is due. So does one more than an hour ahead of
    // `now`; otherwise a clock that was once set far forward would hold off checks until that time
    // came.
    if (!stamp || *stamp > now + CLOCK_TOLERANCE) return true;
    // A stamp up to an hour ahead gives a negative difference and is not due; exactly 24 hours is.
    return now - *stamp >= CHECK_INTERVAL;
}

bool should_notify(const CheckResult& result, bool manual, const std::optional<std::string>& skipped_version) {
    if (!result.newer()) return false;
    if (manual) return true;
    // Compares the version texts, not their keys, so skipping 1.2.3 silences that release alone
    // and 1.2.4 is offered again. A manual check has already returned above and ignores the skip.
    return !skipped_version || result.release.version != *skipped_version;
}

}  // namespace quorvane::updater
