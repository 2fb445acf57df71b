/*
 * Keeps the unsaved texts of an open mission in a two-member ZIP copy, lists such copies and turns
 * one back into an editor. A write takes what RecoveryDocument::capture collected, so capture has
 * to run first; it builds the texts JSON and a manifest with their size and SHA-256 in memory,
 * then puts the archive in place through a temporary file. Listing unpacks the manifest alone,
 * while loading unpacks both members, checks the texts against the manifest and the original
 * against its recorded fingerprint, and only then commits the texts to the opened original.
 * Refusals travel as RecoveryError.
 */
#include "quorvane/core/local/recovery.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace quorvane::recovery {

namespace {

// ---------------------------------------------------------------------------
// Refusal texts

constexpr std::string_view NO_ORIGINAL = "This document has no original file to identify its recovery by.";
constexpr std::string_view NO_FINGERPRINT = "The original file has no recorded fingerprint.";
constexpr std::string_view NOT_UTF8 = "The text cannot be stored as UTF-8.";
constexpr std::string_view PAYLOAD_TOO_LARGE = "The unsaved edits exceed the recovery size limit.";
constexpr std::string_view COPY_TOO_LARGE = "The recovery file would exceed the size limit.";
constexpr std::string_view FOLDER_NOT_CREATED = "The recovery folder cannot be created.";
constexpr std::string_view FOLDER_NOT_WRITABLE = "The recovery folder is not writable.";
constexpr std::string_view FOLDER_LINK_MISSING = "The recovery folder is a link to a folder that does not exist.";
constexpr std::string_view FOLDER_NOT_LISTABLE =
    "The recovery folder cannot be listed; a copy written there would not be offered.";
constexpr std::string_view NOT_WRITTEN = "The recovery data could not be written; the previous copy was kept.";
constexpr std::string_view IN_PROJECT = "Recovery data must not be stored inside the project folder.";
constexpr std::string_view NEXT_TO_ORIGINAL = "Recovery data must not be stored next to the original mission.";

constexpr std::string_view NOT_REGULAR = "The file is not a regular recovery file.";
constexpr std::string_view FILE_TOO_LARGE = "The recovery file exceeds the size limit.";
constexpr std::string_view UNEXPECTED = "The recovery file has unexpected contents.";
constexpr std::string_view UNSUPPORTED_METHOD = "The recovery file uses an unsupported compression method.";
constexpr std::string_view DAMAGED = "The recovery file is damaged or unreadable.";

constexpr std::string_view MANIFEST_NOT_JSON = "The recovery manifest is not valid JSON.";
constexpr std::string_view NOT_OURS = "This file is not a Quorvane recovery file.";
constexpr std::string_view BAD_SCHEMA = "The recovery file uses an unsupported schema version.";
constexpr std::string_view MANIFEST_MALFORMED = "The recovery manifest is incomplete or malformed.";

constexpr std::string_view TEXTS_NOT_TEXT = "The recovery data is corrupted: it is not valid text.";
constexpr std::string_view TEXTS_LAYOUT = "The recovery data has an unexpected layout.";
constexpr std::string_view TEXTS_MISMATCH = "The recovery data does not match its manifest.";
constexpr std::string_view TEXTS_NOT_EDITABLE = "The recovery data names a member that is not editable.";
constexpr std::string_view CHECKSUM = "The recovery data is corrupted: its checksum does not match.";

constexpr std::string_view BAD_ENTRY = "The entry does not name a recovery file of its folder.";
constexpr std::string_view ORIGINAL_MOVED = "The original mission is no longer at the recorded location.";
constexpr std::string_view ORIGINAL_UNOPENABLE = "The original mission can no longer be opened.";
constexpr std::string_view ORIGINAL_CHANGED =
    "The original mission changed after this recovery was written; nothing was restored.";
// Unlike the other texts this is a prefix: load_recovery appends the editor's own reason after the
// space.
constexpr std::string_view EDITS_DO_NOT_APPLY = "The recovered edits do not apply to the original: ";

constexpr std::string_view DISCARD_NOT_REGULAR = "The recovery entry is not a regular file; nothing was deleted.";
constexpr std::string_view DISCARD_FAILED = "The recovery file could not be deleted; nothing else was changed.";

// Being noreturn, it lets callers use a value right after the check that refuses its absence, and
// lets a catch block end in it without a return.
[[noreturn]] void refuse_with(std::string_view reason) { refuse<RecoveryError>(std::string(reason)); }

// ---------------------------------------------------------------------------
// Paths

fs::path path_of_utf8(const std::string& utf8) {
#ifdef _WIN32
    // A narrow string would be read in the active code page on Windows; through u8string the bytes
    // are taken as UTF-8.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return fs::path(utf8);
#endif
}

// The real path in the platform's case, or the lexical absolute path when the
// system cannot resolve it (a loop, a folder that may not be searched).
fs::path real_comparable(const fs::path& path) {
    // Both branches end in normcase, so check_folder and path_identity can compare or hash the
    // result without folding case themselves.
    try {
        return platform::normcase(platform::real_path(path));
    } catch (const platform::OSError&) {
        return platform::normcase(platform::absolute_path(path));
    }
}

// The UTF-8 text of a path, or none when its name is not text.
std::optional<std::string> utf8_of_path(const fs::path& path) {
    const Text text = platform::path_text(path);
    // A surrogate has no UTF-8 form. One anywhere in the path gives none, and write then refuses
    // instead of recording a path that would not lead back to the mission.
    if (std::any_of(text.begin(), text.end(), text::is_surrogate)) return std::nullopt;
    return text::to_utf8(text);
}

// A plain file: a regular file looked at without following links, and not a
// reparse point.
bool is_plain(const std::optional<platform::FileStatus>& status) {
    // An empty status counts as not plain too, so a caller that must tell an absent file from one
    // of the wrong kind tests the optional first, as write does before it replaces the target.
    return status && status->kind == platform::FileKind::regular && !status->is_link_or_reparse();
}

// Used for clean-up, where a second failure must not take the place of the refusal the caller is
// about to report.
void remove_silently(const fs::path& path) {
    try {
        platform::remove(path);
    } catch (const platform::OSError&) {
        // Never made, or already gone.
    }
}

// Upper-case digits fail as well as a wrong length. The digests are later compared as plain
// strings, where a different case would count as a different value.
bool is_lower_hex(std::string_view s, std::size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A link at the folder's end that leads nowhere: creating the folder finds
// the link in its place and makes nothing.
bool missing_behind_link(const fs::path& folder) {
    try {
        const std::optional<platform::FileStatus> self = platform::examine(folder);
        // The link itself is there, but following it finds nothing. write asks this only after the
        // temporary file could not be made, to pick the more exact refusal; if the link cannot be
        // examined, the general one stands.
        return self && self->is_link_or_reparse() && !platform::examine_following(folder);
    } catch (const platform::OSError&) {
        return false;
    }
}

// Whether the folder, listed as the store lists it, shows `name`. A folder
// that may be written but not read (write and search rights only) takes
// copies that no listing shows.
bool listed_in_folder(const fs::path& folder, const fs::path& name) {
    try {
        const std::vector<platform::DirectoryEntry> listed =
            platform::list_directory(folder, platform::FolderLink::followed);
        return std::any_of(listed.begin(), listed.end(),
                           [&](const platform::DirectoryEntry& item) { return item.name == name; });
    } catch (const platform::OSError&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Times

std::string stamp_of(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds toward the past where a cast would round toward zero: half a second before the
    // epoch becomes second -1, day -1 and 86399 seconds into that day, so 23:59:59 and not a
    // negative time.
    const auto seconds_now = floor<seconds>(when);
    const auto day = floor<days>(seconds_now);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{seconds_now - day};
    char out[32];
    // Every field is padded to a fixed width, so for four-digit years comparing two stamps as
    // strings compares the moments. The sort in entries() relies on that.
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out;
}

// The DOS date and time of a moment in local time (years before 1980 are
// written as 1980).
std::pair<std::uint16_t, std::uint16_t> dos_stamp(std::chrono::system_clock::time_point when) {
    const std::tm local = platform::local_calendar(std::chrono::system_clock::to_time_t(when));
    // The year has seven bits counted from 1980, so 2107 (1980 + 127) is the last that fits. Only
    // the year is clamped; month and day stay. For 15 March 2000 the date is 20 << 9 | 3 << 5 | 15
    // = 10351.
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are stored in steps of two, in five bits. A leap second of 60 is taken as 59 and
    // stored as 29. 13:45:58 gives 13 << 11 | 45 << 5 | 29 = 28093.
    const auto time =
        static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
    return {date, time};
}

// ---------------------------------------------------------------------------
// The written form

// Appends the UTF-8 bytes of a text as the body of a JSON string: characters
// outside ASCII as they are; quotes, backslashes and control characters
// escaped. Only ASCII bytes need escapes, so the UTF-8 bytes are escaped one
// by one.
void append_json_utf8(std::string& out, std::string_view utf8) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    // `run` is where the bytes not yet copied begin. For a"b the quote at index 1 flushes a, sets
    // run to 2 and writes the escape; the append after the loop adds b. Plain stretches are thus
    // copied in one piece.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Without the cast a byte of 0x80 or more could be negative where char is signed, fall
        // below 0x20 and be escaped as a control character, which would break up multi-byte
        // characters.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(utf8, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
        }
    }
    // When the last byte was escaped, run equals the size and this appends nothing; that position
    // is still valid for append.
    out.append(utf8, run, std::string_view::npos);
    out.push_back('"');
}

// The UTF-8 bytes of a text that must be stored, or the UTF-8 refusal.
std::string stored_bytes(const CompactText& text) {
    if (!text.utf8_size().encodable) refuse_with(NOT_UTF8);
    return text.to_bytes();
}
std::string stored_name_bytes(TextView name) {
    if (!text::utf8_size(name).encodable) refuse_with(NOT_UTF8);
    return text::to_utf8(name);
}

// `texts.json`: {"mission":…,"members":{…}} with the members by sorted name.
std::string texts_json(const RecoveryDocument& document) {
    const std::vector<Text> names = document.edited_members();
    // A lower bound of the finished size, found before any text is copied out: escapes, quotes and
    // punctuation only add to it, and a name has at least one UTF-8 byte per unit of its Text. A
    // document that is plainly too large is refused without building the string.
    std::uint64_t raw = 0;
    {
        const CompactText::Utf8Size size = document.text().utf8_size();
        if (!size.encodable) refuse_with(NOT_UTF8);
        raw += size.bytes;
    }
    for (const Text& name : names) {
        const CompactText::Utf8Size size = document.member_text(name).utf8_size();
        if (!size.encodable || !text::utf8_size(name).encodable) refuse_with(NOT_UTF8);
        raw += size.bytes + name.size();
    }
    if (raw > MAX_PAYLOAD_BYTES) refuse_with(PAYLOAD_TOO_LARGE);

    std::string out = "{\"mission\":";
    append_json_utf8(out, stored_bytes(document.text()));
    out += ",\"members\":{";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json_utf8(out, stored_name_bytes(names[i]));
        out.push_back(':');
        append_json_utf8(out, stored_bytes(document.member_text(names[i])));
        // Escaping can enlarge a text that passed the first sum, a control character from one byte
        // to six. Checking after each member stops the growth early.
        if (out.size() > MAX_PAYLOAD_BYTES) refuse_with(PAYLOAD_TOO_LARGE);
    }
    out += "}}";
    if (out.size() > MAX_PAYLOAD_BYTES) refuse_with(PAYLOAD_TOO_LARGE);
    return out;
}

std::string hex_sha256(std::string_view bytes) {
    digest::Sha256 hash;
    hash.update(bytes);
    return digest::to_hex(hash.finish());
}

// The result carries its own quotes, since manifest_json adds none around it.
std::string json_string_ascii(std::string_view utf8) {
    std::string out;
    json_text::append_string(out, text::from_utf8(utf8));
    return out;
}

// `manifest.json`: keys sorted at every level, one space of indent per level,
// ASCII only, no final line break.
std::string manifest_json(const std::string& created_utc, const std::string& payload, std::uint64_t members,
                          const std::string& session, const std::string& source_path,
                          const std::string& source_identity, const archive::SourceFingerprint& fingerprint) {
    // check_manifest reads these fields back by name, so a key renamed or dropped here has to
    // change there too. The counts go out as bare integers because is_count refuses numbers in
    // quotes. The payload's size and hash describe the texts before compression, which is what
    // load_recovery compares after unpacking.
    std::string out = "{\n";
    out += " \"created_utc\": " + json_string_ascii(created_utc) + ",\n";
    out += " \"format\": " + json_string_ascii(FORMAT) + ",\n";
    out += " \"payload\": {\n";
    out += "  \"bytes\": " + std::to_string(payload.size()) + ",\n";
    out += "  \"members\": " + std::to_string(members) + ",\n";
    out += "  \"sha256\": " + json_string_ascii(hex_sha256(payload)) + "\n";
    out += " },\n";
    out += " \"schema\": " + std::to_string(SCHEMA) + ",\n";
    out += " \"session\": " + json_string_ascii(session) + ",\n";
    out += " \"source\": {\n";
    out += "  \"path\": " + json_string_ascii(source_path) + ",\n";
    out += "  \"path_sha256\": " + json_string_ascii(source_identity) + ",\n";
    out += "  \"sha256\": " + json_string_ascii(fingerprint.sha256) + ",\n";
    out += "  \"size\": " + std::to_string(fingerprint.size) + "\n";
    out += " }\n";
    out += "}";
    return out;
}

// Collects the archive in memory, so that write can weigh the finished copy against the size limit
// before it touches the folder.
class StringSink final : public zip::Sink {
public:
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Packs the manifest and the texts as the two entries that read_copy insists on; a third entry, or
// another name, would make the copy unreadable to it. Both get the same time stamp, and an error
// of the ZIP writer is left to write, which turns it into a refusal.
std::string pack(const std::string& manifest, const std::string& texts, std::chrono::system_clock::time_point when) {
    const auto [date, time] = dos_stamp(when);
    StringSink sink;
    zip::Writer writer(sink);
    for (const auto& [name, data] : {std::pair<std::string_view, const std::string*>{MANIFEST_NAME, &manifest},
                                     std::pair<std::string_view, const std::string*>{TEXTS_NAME, &texts}}) {
        zip::EntrySpec spec;
        spec.name = std::string(name);
        spec.method = zip::METHOD_DEFLATED;
        spec.dos_date = date;
        spec.dos_time = time;
        writer.add(spec, *data);
    }
    writer.finish({});
    // bytes() returns a reference, so the move is needed to hand the buffer over without copying
    // the archive; the sink ends here and is not read again.
    return std::move(sink.bytes());
}

// ---------------------------------------------------------------------------
// Reading a copy

// The signature of the ZIP64 end-of-central-directory locator (PK 06 07).
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

// One member to read and the most bytes it may unpack to. The name has to be MANIFEST_NAME or
// TEXTS_NAME: read_copy looks it up without testing the result, having shown by then that both are
// present.
struct Requested {
    std::string_view name;
    std::uint64_t limit = 0;
};

// The end record must close the file exactly (no comment, nothing after it),
// with no ZIP64 locator before it, one disk and exactly two entries. Looked
// at before anything else of the archive is parsed.
zip::EndRecord check_end_record(zip::ByteSource& source) {
    const std::uint64_t size = source.size();
    const std::uint64_t span = std::min<std::uint64_t>(size, zip::END_SEARCH_SPAN);
    const std::string tail = zip::read_exact(source, size - span, span);
    const std::optional<std::size_t> at = zip::find_end_signature(tail);
    // The signature has to sit exactly one record length before the end. The record is 22 bytes
    // long in the format, so in a file of 1000 bytes it must start at 978; a comment or trailing
    // bytes move it away from there.
    if (!at || *at + zip::END_RECORD_SIZE != tail.size()) refuse_with(UNEXPECTED);
    // The locator is 20 bytes long and stands directly before the end record. The first test also
    // keeps the subtraction from wrapping when fewer than 20 bytes come before the record.
    if (*at >= 20 && zip::get32(tail, *at - 20) == ZIP64_LOCATOR_SIGNATURE) refuse_with(UNEXPECTED);
    // `*at` counts from the start of the tail; adding size - span makes it an offset in the file,
    // which read_copy needs to see where the directory must have ended.
    const zip::EndRecord end = zip::parse_end_record(std::string_view(tail).substr(*at), size - span + *at);
    if (end.disk_number != 0 || end.directory_disk != 0 || end.entries_on_disk != 2 || end.entries_total != 2 ||
        end.comment_length != 0) {
        refuse_with(UNEXPECTED);
    }
    return end;
}

// Reads the requested members of the copy at `path`, in order, under the
// file, archive and member checks.
std::vector<std::string> read_copy(const fs::path& path, const std::vector<Requested>& requested) {
    std::optional<platform::FileStatus> status;
    try {
        status = platform::examine(path);
    } catch (const platform::OSError&) {
        // Its name is past the system's length limit, or a folder on the way
        // may not be searched: nothing is known of the file but that it
        // cannot be read.
        refuse_with(DAMAGED);
    }
    if (!is_plain(status)) refuse_with(NOT_REGULAR);
    if (status->size > MAX_RECOVERY_BYTES) refuse_with(FILE_TOO_LARGE);
    // Whatever goes wrong from here on in opening, parsing or unpacking ends as a RecoveryError,
    // except a lack of memory, so callers need not know the errors of the ZIP and platform layers.
    try {
        platform::File file = platform::open_read(path);
        // The entry may have been swapped since it was examined.
        const platform::FileStatus opened = file.status();
        if (opened.kind != platform::FileKind::regular) refuse_with(NOT_REGULAR);
        if (opened.size > MAX_RECOVERY_BYTES) refuse_with(FILE_TOO_LARGE);
        // The source is bounded by the size of the opened file, not by the one examined earlier,
        // so offsets are measured against the file that is really being read.
        zip::FileSource source(file, opened.size);

        const zip::EndRecord end = check_end_record(source);
        // The directory must end no later than the end record begins. The sum is taken in 64 bits
        // because both fields have 32 bits in the format: 0xFFFFFFF0 + 0x20 would otherwise wrap
        // to 0x10 and pass.
        if (std::uint64_t{end.directory_offset} + end.directory_size > end.offset) refuse_with(DAMAGED);
        const std::string directory = zip::read_exact(source, end.directory_offset, end.directory_size);
        std::vector<zip::CentralRecord> records;
        zip::walk_central_directory(directory, [&](std::string_view bytes) {
            // The two entries named by the end record are only its claim; this counts the records
            // really found and stops at a third.
            if (records.size() == 2) refuse_with(UNEXPECTED);
            records.push_back(zip::parse_central_record(bytes));
        });
        std::vector<std::string> names;
        for (const zip::CentralRecord& record : records) names.push_back(record.name);
        // Sorting makes the order within the archive irrelevant. The comparison needs
        // MANIFEST_NAME to sort before TEXTS_NAME, and it also catches a missing, foreign or
        // doubled name, so that the lookup below always finds its record.
        std::sort(names.begin(), names.end());
        if (names != std::vector<std::string>{std::string(MANIFEST_NAME), std::string(TEXTS_NAME)}) {
            refuse_with(UNEXPECTED);
        }

        std::vector<std::string> out;
        for (const Requested& want : requested) {
            const zip::CentralRecord& record = *std::find_if(
                records.begin(), records.end(), [&](const zip::CentralRecord& r) { return r.name == want.name; });
            if (record.method != zip::METHOD_STORED && record.method != zip::METHOD_DEFLATED) {
                refuse_with(UNSUPPORTED_METHOD);
            }
            const std::string too_large =
                "The recovery file member " + std::string(want.name) + " exceeds the size limit.";
            // The declared size is held against the limit before anything is unpacked, and the
            // real size again afterwards, so a large declared size costs no memory for its data.
            if (record.file_size > want.limit) refuse<RecoveryError>(too_large);
            if ((record.flags & (zip::FLAG_ENCRYPTED | zip::FLAG_STRONG_ENCRYPTION)) != 0) refuse_with(DAMAGED);
            const zip::LocalHeader local = zip::read_local_header(source, record.local_header_offset);
            // The name stands both in the directory and before the data. If they differ, the
            // offset leads to some other member's data.
            if (local.name != record.name) refuse_with(DAMAGED);
            zip::MemberData data =
                zip::read_member_data(source, local.data_offset, record.compressed_size, record.file_size, record.method);
            if (data.data.size() > want.limit) refuse<RecoveryError>(too_large);
            // The unpacked data has to agree with the directory in length and CRC. This finds
            // damage to a member by itself; whether the texts belong to this manifest is settled
            // by the SHA-256 in load_recovery.
            if (data.status != zip::DataStatus::ok || data.data.size() != record.file_size ||
                zip::crc32(data.data) != record.crc) {
                refuse_with(DAMAGED);
            }
            out.push_back(std::move(data.data));
        }
        return out;
    } catch (const RecoveryError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Passed on by its own handler, because as a std::exception it would otherwise reach the
        // next one and be reported as damage.
        throw;
    } catch (const std::exception&) {
        refuse_with(DAMAGED);
    }
}

// Strict UTF-8 (no byte-order mark) and JSON within the nesting bound.
std::optional<nlohmann::json> parse_strict(std::string_view bytes) {
    // Bad encoding and bad JSON both come back as an empty optional; each caller puts its own
    // refusal to it, one for the manifest and one for the texts.
    if (bytes.starts_with("\xEF\xBB\xBF") || text::invalid_utf8_offset(bytes)) return std::nullopt;
    json_text::Read read = json_text::parse_bounded(bytes);
    return std::move(read.value);
}

// Accepts whole numbers from 0 up, whether the library holds them as signed or unsigned. -1 fails,
// and so does 2.0, which the library holds as a floating-point value.
bool is_count(const nlohmann::json* value) {
    return value != nullptr && value->is_number_integer() && (value->is_number_unsigned() || value->get<std::int64_t>() >= 0);
}

// Call only after is_count has accepted the value: a negative number would turn into a huge one
// here, -1 into 2^64 - 1.
std::uint64_t count_of(const nlohmann::json& value) {
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

// Gives a null pointer both for a missing key and for a value that is no object, which the checks
// below accept as input. The pointer leads into the parsed document and is good only as long as
// that lives.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

bool is_hex_text(const nlohmann::json* value, std::size_t length) {
    return value != nullptr && value->is_string() && is_lower_hex(value->get_ref<const std::string&>(), length);
}

// The manifest's values after check_manifest has accepted them, copied out so that they outlive
// the parsed JSON.
struct Manifest {
    std::string created_utc;
    std::string session;
    std::string source_path;
    std::string source_identity;
    std::string source_sha256;
    std::uint64_t source_size = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t payload_members = 0;
    std::string payload_sha256;
};

Manifest check_manifest(std::string_view bytes) {
    const std::optional<nlohmann::json> parsed = parse_strict(bytes);
    if (!parsed) refuse_with(MANIFEST_NOT_JSON);
    const nlohmann::json& root = *parsed;
    const nlohmann::json* format = field(root, "format");
    // The format is judged before the schema, and the schema before the other fields. A foreign
    // file is thus called foreign, and a copy with another schema is called unsupported and not
    // malformed, even when its fields differ.
    if (!root.is_object() || format == nullptr || !format->is_string() ||
        format->get_ref<const std::string&>() != FORMAT) {
        refuse_with(NOT_OURS);
    }
    const nlohmann::json* schema = field(root, "schema");
    if (!is_count(schema) || count_of(*schema) != static_cast<std::uint64_t>(SCHEMA)) refuse_with(BAD_SCHEMA);

    const nlohmann::json* source = field(root, "source");
    const nlohmann::json* payload = field(root, "payload");
    const nlohmann::json* session = field(root, "session");
    const nlohmann::json* created = field(root, "created_utc");
    if (source == nullptr || !source->is_object() || payload == nullptr || !payload->is_object()) {
        refuse_with(MANIFEST_MALFORMED);
    }
    const nlohmann::json* path = field(*source, "path");
    const nlohmann::json* size = field(*source, "size");
    const nlohmann::json* bytes_count = field(*payload, "bytes");
    const nlohmann::json* members = field(*payload, "members");
    // The order within the chain matters: each pointer is tested for null and type before its
    // value is read. The creation time need only be a string, so nothing later may count on its
    // form; the payload size is limited here, before load_recovery compares it.
    const bool sound = is_hex_text(session, 32) && path != nullptr && path->is_string() &&
                       !path->get_ref<const std::string&>().empty() && is_hex_text(field(*source, "path_sha256"), 64) &&
                       is_hex_text(field(*source, "sha256"), 64) && is_hex_text(field(*payload, "sha256"), 64) &&
                       is_count(size) && is_count(bytes_count) && is_count(members) &&
                       count_of(*bytes_count) <= MAX_PAYLOAD_BYTES && created != nullptr && created->is_string();
    if (!sound) refuse_with(MANIFEST_MALFORMED);

    Manifest out;
    out.created_utc = created->get<std::string>();
    out.session = session->get<std::string>();
    out.source_path = path->get<std::string>();
    // These repeated lookups need no null test, as `sound` has shown that the fields exist and are
    // hexadecimal strings.
    out.source_identity = field(*source, "path_sha256")->get<std::string>();
    out.source_sha256 = field(*source, "sha256")->get<std::string>();
    out.source_size = count_of(*size);
    out.payload_bytes = count_of(*bytes_count);
    out.payload_members = count_of(*members);
    out.payload_sha256 = field(*payload, "sha256")->get<std::string>();
    return out;
}

// The recovered texts: the mission text, then each member by sorted name.
editor::MemberChanges check_texts(std::string_view bytes, std::uint64_t declared_members) {
    std::optional<nlohmann::json> parsed = parse_strict(bytes);
    if (!parsed) refuse_with(TEXTS_NOT_TEXT);
    const nlohmann::json& root = *parsed;
    // A size of two together with both keys leaves no room for a further key.
    if (!root.is_object() || root.size() != 2 || !root.contains("mission") || !root.contains("members")) {
        refuse_with(TEXTS_LAYOUT);
    }
    const nlohmann::json& mission = root.at("mission");
    const nlohmann::json& members = root.at("members");
    // The member count from the manifest is compared here because the hash covers the texts alone
    // and would not notice a manifest that counts differently.
    if (!mission.is_string() || !members.is_object() || members.size() != declared_members) refuse_with(TEXTS_MISMATCH);
    for (const auto& [name, text] : members.items()) {
        // The mission text has its own key, so a member of that name would be a second text beside
        // it. The whole loop runs before any change is built.
        if (!text.is_string() || name == "mission") refuse_with(TEXTS_NOT_EDITABLE);
    }
    editor::MemberChanges out;
    out.emplace_back(Text(archive::MISSION_MEMBER_NAME), CompactText::from_bytes(mission.get_ref<const std::string&>()));
    for (const auto& [name, text] : members.items()) {
        out.emplace_back(text::from_utf8(name), CompactText::from_bytes(text.get_ref<const std::string&>()));
    }
    return out;
}

// The entry's path, made absolute, must lie directly in its folder and name a
// copy.
fs::path checked_entry_path(const RecoveryEntry& entry) {
    // load_recovery and discard_recovery both call this before they touch the file, since an entry
    // comes from the caller.
    if (entry.path.empty() || entry.folder.empty()) refuse_with(BAD_ENTRY);
    const fs::path path = platform::absolute_path(entry.path);
    const fs::path folder = platform::absolute_path(entry.folder);
    const std::string name = path.filename().string();
    // Only a direct child passes: in the folder /r a copy at /r/a is accepted and one at /r/sub/a
    // is not. Both sides are folded with normcase, so a different case alone does not refuse an
    // entry where the platform ignores case.
    if (platform::normcase(path.parent_path()) != platform::normcase(folder) || !name.ends_with(SUFFIX)) {
        refuse_with(BAD_ENTRY);
    }
    return path;
}

// The entry keeps its folder and path though nothing else is known, so that a copy which cannot be
// read can still be handed to discard_recovery.
RecoveryEntry problem_entry(const fs::path& folder, const fs::path& path, std::string problem) {
    RecoveryEntry out;
    out.folder = folder;
    out.path = path;
    out.problem = std::move(problem);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The recovery document

void RecoveryDocument::capture(const editor::Editor& editor) {
    // The members are gathered in a local map first, so an exception while reading them leaves the
    // previous capture as it was.
    std::map<Text, CompactText> members;
    for (const Text& name : editor.edited_members()) members.emplace(name, editor.member_text(name));
    fingerprint_ = editor.source_fingerprint();
    dirty_ = editor.dirty();
    text_ = editor.text();
    members_ = std::move(members);
}

// A released document is no longer dirty: a write after this removes the stored copy instead of
// refreshing it.
void RecoveryDocument::release() {
    dirty_ = false;
    members_.clear();
}

std::vector<Text> RecoveryDocument::edited_members() const {
    std::vector<Text> out;
    out.reserve(members_.size());
    for (const auto& [name, text] : members_) out.push_back(name);
    return out;
}

// The reference points into the captured map and ends with the next capture or release.
const CompactText& RecoveryDocument::member_text(TextView name) const {
    const auto it = members_.find(Text(name));
    if (it == members_.end()) refuse<RecoveryError>("The member " + text::to_utf8(name) + " was not captured.");
    return it->second;
}

// Made at first use and then kept, so that repeated writes of one document reach the same file and
// each replaces the one before. check_manifest expects the 32 lower-case digits of this form.
const std::string& RecoveryDocument::session() {
    if (session_.empty()) session_ = platform::uuid4_hex();
    return session_;
}

// ---------------------------------------------------------------------------
// Folders and names

fs::path default_recovery_folder() { return settings::default_data_folder() / FOLDER_NAME; }

// Hashes the resolved path, so different spellings of one file share an identity. It stands in the
// copy's file name and in the manifest, and load_recovery computes it anew: if a link on the way
// now leads elsewhere, the two differ.
std::string path_identity(const fs::path& path) {
    return hex_sha256(text::text_to_bytes(platform::path_text(real_comparable(path))));
}

RecoveryStore::RecoveryStore(const std::optional<fs::path>& folder, std::optional<fs::path> root, UtcClock clock)
    : folder_(folder ? platform::absolute_path(*folder) : default_recovery_folder()),
      is_default_(!folder),
      root_(std::move(root)),
      clock_(clock ? std::move(clock) : UtcClock([] { return std::chrono::system_clock::now(); })) {}

fs::path RecoveryStore::path_for(const fs::path& source_path, std::string_view session) const {
    // The name is the 64 digits of the path's hash, a hyphen, the session and the suffix. Two
    // sessions working on one mission therefore keep separate copies.
    return folder_ / (path_identity(source_path) + "-" + std::string(session) + std::string(SUFFIX));
}

void RecoveryStore::check_folder(const fs::path& source_path) const {
    const fs::path store = real_comparable(folder_);
    if (platform::lies_inside(store, real_comparable(root_ ? *root_ : settings::project_root()))) {
        refuse_with(IN_PROJECT);
    }
    const fs::path original = real_comparable(platform::absolute_path(source_path).parent_path());
    // The default folder is refused only as the mission's own folder or a direct child of it; a
    // chosen folder is refused at any depth below. With a mission in /home/u, a store at
    // /home/u/data/recovery is accepted as the default and refused when chosen.
    const bool near = is_default_ ? (store == original || store.parent_path() == original)
                                  : platform::lies_inside(store, original);
    if (near) refuse_with(NEXT_TO_ORIGINAL);
}

// ---------------------------------------------------------------------------
// Writing

std::optional<RecoveryEntry> RecoveryStore::write(RecoveryDocument& document) const {
    if (document.source_path().empty()) refuse_with(NO_ORIGINAL);
    const fs::path target = path_for(document.source_path(), document.session());
    // Comes before the branch for unchanged documents as well, so that in a refused folder nothing
    // is removed either.
    check_folder(document.source_path());

    // Without unsaved edits there is nothing to recover, so this session's own copy goes away;
    // copies of other sessions stay. The result is empty whether or not a file was there or could
    // be removed.
    if (!document.dirty()) {
        try {
            if (is_plain(platform::examine(target))) remove_silently(target);
        } catch (const platform::OSError&) {
            // Cannot be examined: left alone.
        }
        return std::nullopt;
    }
    // Without a fingerprint load_recovery could not tell whether the original is still the file
    // these edits were made on.
    if (!document.source_fingerprint()) refuse_with(NO_FINGERPRINT);
    const archive::SourceFingerprint& fingerprint = *document.source_fingerprint();

    // Everything that can be refused for its size or encoding is built in memory before the folder
    // is created, so such a refusal leaves the disk as it was.
    const std::string texts = texts_json(document);
    const std::optional<std::string> source_text = utf8_of_path(document.source_path());
    if (!source_text) refuse_with(NOT_UTF8);
    // Read once, so that the manifest and the time stamps inside the archive name the same moment.
    const auto now = clock_();
    const std::string created = stamp_of(now);
    const std::uint64_t member_count = document.edited_members().size();
    const std::string manifest = manifest_json(created, texts, member_count, document.session(), *source_text,
                                               path_identity(document.source_path()), fingerprint);
    std::string bytes;
    try {
        bytes = pack(manifest, texts, now);
    } catch (const zip::ZipError&) {
        refuse_with(COPY_TOO_LARGE);
    }
    // The same limit that read_copy applies, so a finished copy is not one the reader would turn
    // away for its size.
    if (bytes.size() > MAX_RECOVERY_BYTES) refuse_with(COPY_TOO_LARGE);

    try {
        platform::create_folders_owner_only(folder_);
    } catch (const platform::OSError&) {
        refuse_with(FOLDER_NOT_CREATED);
    }
    platform::TemporaryFile temporary;
    try {
        // Made in the target's own folder, so that putting it in place does not cross file
        // systems. The prefix and suffix are what stale_temporary looks for, should the process
        // end before the clean-up.
        temporary = platform::create_temporary(folder_, TEMPORARY_PREFIX, TEMPORARY_SUFFIX);
    } catch (const platform::OSError&) {
        refuse_with(missing_behind_link(folder_) ? FOLDER_LINK_MISSING : FOLDER_NOT_WRITABLE);
    }
    try {
        // A copy that the listing would not find is never written: the
        // temporary file must show in the folder as the listing reads it.
        if (!listed_in_folder(folder_, temporary.path.filename())) refuse_with(FOLDER_NOT_LISTABLE);
        temporary.file.write_all(bytes);
        // Data goes to disk and the handle is closed before the replace. Otherwise a power loss
        // could leave an incomplete file where the previous copy stood, and Windows may refuse to
        // move a file that is still open.
        temporary.file.sync();
        temporary.file.close();
        // Only our own plain file is ever replaced: a link, a folder or
        // anything else in its place stays as it is.
        const std::optional<platform::FileStatus> existing = platform::examine(target);
        // Thrown only to reach the handler below, which removes the temporary file and refuses in
        // the same way as for a failed write.
        if (existing && !is_plain(existing)) throw platform::OSError(EEXIST, target);
        platform::replace(temporary.path, target);
    } catch (const platform::OSError&) {
        temporary.file = platform::File();  // closed before removal (needed on Windows)
        remove_silently(temporary.path);
        refuse_with(NOT_WRITTEN);
    } catch (...) {
        // Also reached by the refusal for a folder that cannot be listed; the temporary file goes
        // away whatever the exception is, and the exception goes on unchanged.
        temporary.file = platform::File();
        remove_silently(temporary.path);
        throw;
    }

    // Filled with the same values entries() would read back from the manifest, so the caller need
    // not list the folder to learn of the new copy.
    RecoveryEntry entry;
    entry.folder = folder_;
    entry.path = target;
    entry.source_path = document.source_path();
    entry.source_sha256 = fingerprint.sha256;
    entry.source_size = fingerprint.size;
    entry.created_utc = created;
    entry.member_count = member_count;
    entry.session = document.session();
    return entry;
}

// ---------------------------------------------------------------------------
// Listing

namespace {

// A temporary file of a write that never finished: named exactly as a write
// names it, a plain file (a link is never followed nor removed), and last
// written at least STALE_TEMPORARY_AGE before `now` (a time ahead of the
// clock is never stale).
bool stale_temporary(const platform::DirectoryEntry& item, std::chrono::system_clock::time_point now) {
    const std::string name = item.name.string();
    constexpr std::size_t digits = 32;
    if (name.size() != TEMPORARY_PREFIX.size() + digits + TEMPORARY_SUFFIX.size() ||
        !name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) {
        return false;
    }
    const std::string_view hex = std::string_view(name).substr(TEMPORARY_PREFIX.size(), digits);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    // Besides refusing links, this makes sure that a status is there before its time is read
    // below.
    if (!is_plain(item.status)) return false;
    // The file time is in nanoseconds while the system clock may tick more coarsely, hence the
    // explicit cast.
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(item.status->mtime_ns)));
    // The age keeps away from a write that is still running, perhaps in another process, whose
    // temporary file bears the same kind of name.
    return now - written >= STALE_TEMPORARY_AGE;
}

}  // namespace

std::vector<RecoveryEntry> RecoveryStore::entries() const {
    std::vector<platform::DirectoryEntry> listed;
    try {
        // A folder behind a link is listed as a write reaches it: through
        // the link.
        listed = platform::list_directory(folder_, platform::FolderLink::followed);
    } catch (const platform::OSError&) {
        // A folder that does not exist yet simply has no copies; one that cannot be read gives the
        // same empty list.
        return {};
    }
    std::vector<fs::path> names;
    const auto now = clock_();
    for (const platform::DirectoryEntry& item : listed) {
        // The suffix is tested first, so a file named like a copy is never removed by listing,
        // however old or damaged. Only leftovers of unfinished writes are deleted, which makes
        // this const method change the folder.
        if (item.name.string().ends_with(SUFFIX)) {
            names.push_back(item.name);
        } else if (stale_temporary(item, now)) {
            remove_silently(folder_ / item.name);
        }
    }
    std::sort(names.begin(), names.end());

    std::vector<RecoveryEntry> out;
    for (const fs::path& name : names) {
        const fs::path path = folder_ / name;
        try {
            // Asks for the manifest alone, so listing does not unpack the texts. Damage inside
            // them therefore shows only when the copy is loaded.
            const std::vector<std::string> members = read_copy(path, {{MANIFEST_NAME, MAX_MANIFEST_BYTES}});
            const Manifest manifest = check_manifest(members.front());
            RecoveryEntry entry;
            entry.folder = folder_;
            entry.path = path;
            entry.source_path = path_of_utf8(manifest.source_path);
            entry.source_sha256 = manifest.source_sha256;
            entry.source_size = manifest.source_size;
            entry.created_utc = manifest.created_utc;
            entry.member_count = manifest.payload_members;
            entry.session = manifest.session;
            out.push_back(std::move(entry));
        } catch (const RecoveryError& e) {
            // One unreadable copy becomes an entry with its reason and does not hide the others.
            out.push_back(problem_entry(folder_, path, e.reason()));
        } catch (const std::exception&) {
            out.push_back(problem_entry(folder_, path, std::string(DAMAGED)));
        }
    }
    // Newest first, by comparing the stamps as strings. Problem entries have an empty stamp and so
    // come after those with one; equal stamps are ordered by path, descending, to keep the list
    // the same from call to call.
    std::sort(out.begin(), out.end(), [](const RecoveryEntry& a, const RecoveryEntry& b) {
        if (a.created_utc != b.created_utc) return a.created_utc > b.created_utc;
        return a.path.native() > b.path.native();
    });
    return out;
}

// ---------------------------------------------------------------------------
// Loading and discarding

editor::Editor load_recovery(const RecoveryEntry& entry) {
    const fs::path path = checked_entry_path(entry);
    const std::vector<std::string> members =
        read_copy(path, {{MANIFEST_NAME, MAX_MANIFEST_BYTES}, {TEXTS_NAME, MAX_PAYLOAD_BYTES}});
    const Manifest manifest = check_manifest(members[0]);
    const std::string& texts = members[1];
    // Both values are taken from the bytes as unpacked and compared before the texts are parsed,
    // so JSON that does not belong to this manifest is not interpreted at all.
    if (texts.size() != manifest.payload_bytes || hex_sha256(texts) != manifest.payload_sha256) refuse_with(CHECKSUM);
    editor::MemberChanges changes = check_texts(texts, manifest.payload_members);

    const fs::path original = path_of_utf8(manifest.source_path);
    std::optional<platform::FileStatus> found;
    try {
        // Links are followed here, unlike for the copies: the mission may rightly be reached
        // through one. A failure to examine it is treated like an absent file.
        found = platform::examine_following(original);
    } catch (const platform::OSError&) {
        found.reset();
    }
    // The file being there is not enough: its resolved path must still hash to the recorded
    // identity, or the edits would go to whatever now answers to the old path.
    if (path_identity(original) != manifest.source_identity || !found || found->kind != platform::FileKind::regular) {
        refuse_with(ORIGINAL_MOVED);
    }
    std::optional<editor::Editor> opened;
    try {
        opened.emplace(editor::Editor::open(original));
    } catch (const archive::ArchiveError&) {
        refuse_with(ORIGINAL_UNOPENABLE);
    } catch (const ValueError&) {
        refuse_with(ORIGINAL_UNOPENABLE);
    } catch (const std::system_error&) {
        refuse_with(ORIGINAL_UNOPENABLE);
    }
    // Taken from the editor that was just opened, so what is compared is the source it loaded and
    // not a separate reading of the file.
    const std::optional<archive::SourceFingerprint> fingerprint = opened->source_fingerprint();
    if (!fingerprint || fingerprint->sha256 != manifest.source_sha256 || fingerprint->size != manifest.source_size) {
        refuse_with(ORIGINAL_CHANGED);
    }
    try {
        // The changes go into the opened editor in memory. The copy stays in its folder until it
        // is discarded or replaced by a later write of its session.
        opened->commit_recovered(std::move(changes), RECOVERED_LABEL);
    } catch (const ValueError& e) {
        refuse<RecoveryError>(std::string(EDITS_DO_NOT_APPLY) + e.what());
    }
    return std::move(*opened);
}

// True means that this call deleted the file; false means that it was already gone.
bool discard_recovery(const RecoveryEntry& entry) {
    const fs::path path = checked_entry_path(entry);
    std::optional<platform::FileStatus> status;
    try {
        status = platform::examine(path);
    } catch (const platform::OSError&) {
        // Not known to be a file of any kind: it is left as it is.
        refuse_with(DISCARD_FAILED);
    }
    if (!status) return false;
    if (!is_plain(status)) refuse_with(DISCARD_NOT_REGULAR);
    try {
        platform::remove(path);
    } catch (const platform::OSError& e) {
        // The file may vanish between the examination and the removal. That counts as already
        // gone, not as a failure.
        if (e.errnum() == ENOENT) return false;
        refuse_with(DISCARD_FAILED);
    }
    return true;
}

// A null store stands for one with the default folder, the default project root and the system
// clock, made for this call alone.
std::optional<RecoveryEntry> write_recovery(RecoveryDocument& document, const RecoveryStore* store) {
    if (store != nullptr) return store->write(document);
    return RecoveryStore().write(document);
}

std::vector<RecoveryEntry> list_recoveries(const RecoveryStore* store) {
    if (store != nullptr) return store->entries();
    return RecoveryStore().entries();
}

}  // namespace quorvane::recovery
