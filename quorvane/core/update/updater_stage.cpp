// Staging and the bundle check.
#include "quorvane/core/update/updater_stage.hpp"

#include "quorvane/core/update/updater_internal.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>

#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_update.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/base/version.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace quorvane::updater {

namespace {

// UpdateError takes an English detail first and one of these Japanese texts second. Several
// unrelated checks share a text, so only the detail tells which check refused.
constexpr const char* MANIFEST_MESSAGE = "MANIFEST.json がないか、読み取れません。";
constexpr const char* NOT_EXPECTED = "更新ファイルの中身が想定と違います。";
constexpr const char* UNSAFE_PATH = "更新ファイルに不正なパスが含まれています。";
constexpr const char* MISMATCH = "更新ファイルの中身が MANIFEST.json と一致しません。";

std::string q(std::string_view text) { return quoted::quote_text(text); }

// Used only to compare names; the names kept for writing and for messages stay in their own case.
// It covers letters beyond ASCII, unlike the text::lower_ascii used for digests.
std::string lower(std::string_view text) { return text::to_utf8(unicode::simple_lower(text::from_utf8(text))); }

std::string join(const std::vector<std::string>& parts, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out.push_back('/');
        out += parts[i];
    }
    return out;
}

fs::path path_of(const std::vector<std::string>& parts, std::size_t from = 0) {
    fs::path out;
    for (std::size_t i = from; i < parts.size(); ++i) out /= detail::path_from_utf8(parts[i]);
    return out;
}

// Strict UTF-8 JSON without a byte-order mark: an object or nothing; a text
// nested too deeply is nothing too.
std::optional<nlohmann::json> parse_object(std::string_view bytes) {
    // Both tests run on the raw bytes before the parser sees them, so the refusal does not rest on
    // how the parser treats a mark or bad UTF-8.
    if (bytes.starts_with("\xEF\xBB\xBF") || zip::invalid_utf8_offset(bytes)) return std::nullopt;
    json_text::Read read = json_text::parse_bounded(bytes);
    if (!read.value || !read.value->is_object()) return std::nullopt;
    return std::move(read.value);
}

// --- ZIP reading -----------------------------------------------------------

// A member the package reader finds damaged.
class DamagedMember : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

namespace detail {

std::string path_utf8(const fs::path& path) { return text::to_utf8(platform::path_text(path)); }

// The char8_t string tells std::filesystem that the text is UTF-8. A plain std::string would be
// read in the platform's narrow encoding, which on Windows need not be UTF-8.
fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::vector<zip::CentralRecord> read_central_directory(zip::ByteSource& source) {
    const std::uint64_t size = source.size();
    // A ZIP is found from its end: the end record may be followed by a comment of varying length,
    // so a span of the tail is searched, or the whole source when it is shorter. A position found
    // in the tail needs tail_start added to be a position in the source.
    const std::uint64_t tail_start = size > zip::END_SEARCH_SPAN ? size - zip::END_SEARCH_SPAN : 0;
    const std::string tail = zip::read_exact(source, tail_start, size - tail_start);
    const std::optional<std::size_t> found = zip::find_end_signature(tail);
    // The signature alone is not enough: the fixed part of the record must also fit in the tail
    // before it is parsed.
    if (!found || *found + zip::END_RECORD_SIZE > tail.size()) throw zip::ZipError("File is not a zip file");
    const zip::EndRecord end = zip::parse_end_record(std::string_view(tail).substr(*found), tail_start + *found);
    // In a ZIP end record these all-ones values mean that the real number stands in a ZIP64
    // record. The entry count has 16 bits, the offset and the size 32.
    if (end.entries_total == 0xFFFF || end.directory_offset == 0xFFFFFFFF || end.directory_size == 0xFFFFFFFF) {
        throw zip::ZipError("ZIP64 archives are not read");
    }
    if (end.disk_number != 0 || end.directory_disk != 0 || end.entries_on_disk != end.entries_total) {
        throw zip::ZipError("archives on several disks are not read");
    }
    // The sum is made in 64 bits because two 32-bit fields can pass the 32-bit range: offset
    // 0xFFFFFFF0 with size 0x20 gives 0x100000010 here, where a 32-bit sum would wrap to 0x10 and
    // pass the test.
    if (static_cast<std::uint64_t>(end.directory_offset) + end.directory_size > end.offset) {
        throw zip::ZipError("the central directory lies beyond its end record");
    }
    std::vector<zip::CentralRecord> records;
    std::uint64_t at = end.directory_offset;
    const std::uint64_t stop = static_cast<std::uint64_t>(end.directory_offset) + end.directory_size;
    // One record more than the list may hold is enough to refuse it.
    while (at < stop && records.size() <= MAX_ZIP_MEMBERS) {
        // Each record is read in two steps, because its length depends on fields in its fixed
        // header. The header must fit before `stop`, and then the whole record with its variable
        // parts must fit too, so no read runs from the directory into the end record.
        if (stop - at < zip::CENTRAL_HEADER_SIZE) throw zip::ZipError("truncated central directory");
        const std::string head = zip::read_exact(source, at, zip::CENTRAL_HEADER_SIZE);
        const std::uint64_t length = zip::central_record_length(head);
        if (at + length > stop) throw zip::ZipError("truncated central directory");
        records.push_back(zip::parse_central_record(zip::read_exact(source, at, length)));
        at += length;
    }
    return records;
}

}  // namespace detail

namespace {

// Without the UTF-8 flag a ZIP name is in code page 437, one character per byte. The name checks
// and the paths written later use this decoded form, while unpack_member compares the raw bytes.
Text member_name(const zip::CentralRecord& record) {
    if ((record.flags & zip::FLAG_UTF8) != 0) return text::from_utf8(record.name);
    Text out;
    for (const char c : record.name) out.push_back(archive::cp437_decode(static_cast<unsigned char>(c)));
    return out;
}

// The file type bits of a Unix mode, in octal. An archive carries that mode in the upper 16 bits
// of a member's external attributes.
constexpr std::uint32_t TYPE_MASK = 0170000;
constexpr std::uint32_t TYPE_LINK = 0120000;
constexpr std::uint32_t TYPE_FILE = 0100000;
constexpr std::uint32_t TYPE_FOLDER = 0040000;

}  // namespace

namespace detail {

// Works on the directory records alone and writes nothing. For version 1.2.0 the name
// "Quorvane-1.2.0-win64/lib/a.dll" yields the parts {lib, a.dll}, and the index `i` leads stage
// back to the record. The top folder's own entry is accepted and ends with no parts, so users of
// the list must expect that.
CheckedPackage checked_members(const std::vector<zip::CentralRecord>& records, const std::string& version) {
    if (records.empty() || records.size() > MAX_ZIP_MEMBERS) {
        throw UpdateError("package has no members or too many", NOT_EXPECTED);
    }
    const std::string top = "Quorvane-" + version + "-win64";
    CheckedPackage out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const zip::CentralRecord& record = records[i];
        const std::string name = text::to_utf8(member_name(record));
        // A final slash marks a folder. Exactly one is taken off before the path check, which
        // would refuse the empty part after it; a name ending in "//" therefore still fails.
        const bool folder = name.ends_with('/');
        const std::optional<std::vector<std::string>> parts =
            _safe_relative(folder ? std::string_view(name).substr(0, name.size() - 1) : std::string_view(name));
        if (!parts) throw UpdateError("unsafe member name in package: " + q(name), UNSAFE_PATH);
        // _safe_relative returns at least one part, so index 0 exists. A file whose only part is
        // the top name is refused, because that name has to be a folder.
        if ((*parts)[0] != top || (!folder && parts->size() == 1)) {
            throw UpdateError("member outside " + top + "/: " + q(name), NOT_EXPECTED);
        }
        const std::uint32_t mode = record.external_attr >> 16;
        // Zero means that no Unix mode was recorded, and it is accepted. Otherwise the type must
        // be a file or a folder: 0100644 masks to 0100000 and passes, 0120777 masks to 0120000 and
        // is refused, and 0644 without type bits masks to 0 and is refused as well.
        if (mode != 0) {
            const std::uint32_t type = mode & TYPE_MASK;
            if (type == TYPE_LINK || (type != TYPE_FILE && type != TYPE_FOLDER)) {
                throw UpdateError("link or special member in package: " + q(name), "更新ファイルにリンクが含まれています。");
            }
        }
        if ((record.flags & zip::FLAG_ENCRYPTED) != 0) {
            throw UpdateError("encrypted member in package: " + q(name), NOT_EXPECTED);
        }
        // The key is the joined parts, without a folder's final slash, so a file "lib" clashes
        // with a folder "lib/" just as "Lib/A.dll" clashes with "lib/a.dll". On a file system that
        // ignores case either pair would land on one path.
        if (!seen.insert(lower(join(*parts))).second) {
            throw UpdateError("duplicate member in package: " + q(name), NOT_EXPECTED);
        }
        // These are declared sizes, which is enough for a limit because unpack_member refuses to
        // write more than a member declares.
        out.total += record.file_size;
        if (out.total > MAX_UNPACKED_BYTES) throw UpdateError("package unpacks to too much data", NOT_EXPECTED);
        out.members.push_back(CheckedMember{i, name, std::vector<std::string>(parts->begin() + 1, parts->end()), folder});
    }
    return out;
}

}  // namespace detail

namespace {

// Copies one member's bytes into `out`, never more than it declares, and
// checks its CRC-32.
void unpack_member(zip::ByteSource& source, const zip::CentralRecord& record, platform::File& out) {
    const zip::LocalHeader local = zip::read_local_header(source, record.local_header_offset);
    // The path checks ran on the central record's name, so the local header has to carry the same
    // bytes. The data offset comes from the local header, whose variable fields may differ in
    // length from the central ones.
    if (local.name != record.name) throw DamagedMember("file name in directory and header differ: " + q(local.name));
    if (record.method != zip::METHOD_STORED && record.method != zip::METHOD_DEFLATED) {
        throw DamagedMember("unsupported compression method " + std::to_string(record.method));
    }
    if (local.data_offset + record.compressed_size > source.size()) throw DamagedMember("member data is truncated");
    const bool deflated = record.method == zip::METHOD_DEFLATED;
    z_stream stream{};
    // Negative window bits select raw deflate, the form in which ZIP stores data, with no zlib
    // header or checksum; 15 allows the full 32 KiB window.
    if (deflated && inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("zlib cannot start");
    // Frees the inflate state on each way out, the many throws below included. It is built only
    // after inflateInit2 has succeeded, and `on` keeps it from touching the stream of a stored
    // member, which was never initialised.
    struct End {
        z_stream* s;
        bool on;
        ~End() {
            if (on) inflateEnd(s);
        }
    } end{&stream, deflated};

    std::string input(zip::READ_CHUNK, '\0');
    std::string output(UNPACK_CHUNK, '\0');
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    std::uint32_t crc = 0;
    bool finished = !deflated && record.compressed_size == 0;
    // The size test comes before the write, so the file never grows beyond the declared size: with
    // 10 bytes declared and 8 written, a piece of 4 throws and the file stays at 8. The CRC runs
    // over the unpacked bytes, as ZIP defines it.
    const auto emit = [&](const char* data, std::size_t n) {
        if (n == 0) return;
        if (written + n > record.file_size) throw DamagedMember("member is larger than it declares: " + q(record.name));
        written += n;
        crc = zip::crc32(std::string_view(data, n), crc);
        out.write_all(std::string_view(data, n));
    };
    while (read < record.compressed_size) {
        // A read may return fewer bytes than asked for, so progress is counted by `got`; zero
        // bytes before the member's end means that the source is too short.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), record.compressed_size - read));
        const std::size_t got = source.read_at(local.data_offset + read, input.data(), want);
        if (got == 0) throw DamagedMember("member data is truncated");
        read += got;
        if (!deflated) {
            for (std::size_t at = 0; at < got; at += UNPACK_CHUNK) emit(input.data() + at, std::min(UNPACK_CHUNK, got - at));
            continue;
        }
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(got);
        while (stream.avail_in > 0 && !finished) {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            // Each call has input left and an empty output buffer, so any status but these two
            // ends the member, Z_BUF_ERROR and Z_NEED_DICT included. zlib may leave `msg` null,
            // hence the fallback text.
            if (status != Z_OK && status != Z_STREAM_END) {
                throw DamagedMember("Error -3 while decompressing data: " + std::string(stream.msg != nullptr ? stream.msg : "invalid data"));
            }
            emit(output.data(), output.size() - stream.avail_out);
            if (status == Z_STREAM_END) finished = true;
        }
        // The deflate stream has to end exactly where the directory says the data ends. With 100
        // compressed bytes declared and a stream that ends after 90, the last 10 cause the
        // refusal, whether they are in this chunk or still unread.
        if (finished && (stream.avail_in > 0 || read < record.compressed_size)) {
            throw DamagedMember("data after the end of the compressed member");
        }
    }
    if (deflated && !finished) throw DamagedMember("compressed member ends early");
    // emit catches only members that are too long; this catches the short ones. It also covers a
    // stored member whose two sizes disagree: 5 bytes stored with 8 declared ends with `written`
    // at 5.
    if (written != record.file_size) throw DamagedMember("member is shorter than it declares: " + q(record.name));
    if (crc != record.crc) throw DamagedMember("Bad CRC-32 for file " + q(record.name));
}

// The staged marker's members.
nlohmann::json stage_marker(const std::string& version) {
    return nlohmann::json{{"schema", 1},
                          {"kind", "stage"},
                          {"version", version},
                          {"created_utc", format_utc(Clock::now())},
                          {"pid", platform::process_id()}};
}

[[noreturn]] void refuse_manifest(const std::string& detail) { throw UpdateError(detail, MANIFEST_MESSAGE); }

// Lists every entry below `folder` without following links; a link (or a
// reparse point) refuses.
void walk(const fs::path& folder, const std::string& prefix, std::vector<std::string>& files) {
    // Paths are built with "/" on every platform so that they compare equal to those in
    // MANIFEST.json. Folders are not listed themselves, so an empty one does not count as an extra
    // file.
    for (const platform::DirectoryEntry& entry : platform::list_directory(folder)) {
        const std::string name = detail::path_utf8(entry.name);
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // An entry that could not be examined stops the walk, since leaving it out would hide it
        // from the comparison in verify_bundle.
        if (!entry.status) throw platform::OSError(EIO, folder / entry.name);
        // Tested before the kind, so the walk never goes down through a link, which could lead out
        // of the folder or round in a circle.
        if (entry.status->is_link_or_reparse()) {
            throw UpdateError("link in staged bundle: " + relative, NOT_EXPECTED);
        }
        if (entry.status->kind == platform::FileKind::directory) {
            walk(folder / entry.name, relative, files);
        } else {
            files.push_back(relative);
        }
    }
}

std::string first_three(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i > 0) out += ", ";
        out += q(items[i]);
    }
    return out + "]";
}

}  // namespace

// ---------------------------------------------------------------------------

bool running_packaged() { return PACKAGED; }

std::optional<fs::path> install_folder() {
    if (!running_packaged()) return std::nullopt;
    return platform::real_path(platform::program_folder());
}

std::string apply_support() { return apply_support(install_folder(), running_packaged()); }

// An empty result means that the program can replace itself; any other text is the reason to show
// the user. The checks go from those that only read to the one that writes, and a standard
// exception nobody expected becomes the message about the folder.
std::string apply_support(const std::optional<fs::path>& folder, bool packaged) {
    try {
        if (!packaged) return "ソースから起動しているため、自動では入れ替えません。配布ページから新しい版を取得してください。";
        const std::optional<platform::FileStatus> exe =
            folder ? platform::examine(*folder / std::string(EXE_NAME)) : std::nullopt;
        if (!exe || exe->kind != platform::FileKind::regular) {
            return "実行ファイル（Quorvane.exe）のフォルダーを確認できないため、自動では入れ替えません。";
        }
        try {
            // Only the form of the manifest matters here; the installed files are not hashed.
            read_bundle_manifest(*folder);
        } catch (const UpdateError&) {
            return "このフォルダーには配布 ZIP の MANIFEST.json がないため、自動では入れ替えません。配布ページから ZIP "
                   "を取得して展開してください。";
        }
        fs::path probe;
        try {
            // Creating a folder for real is the test of write access; permissions read beforehand
            // would not account for everything that can stop a write. The probe is removed at
            // once.
            probe = platform::create_new_folder(*folder, PROBE_PREFIX);
        } catch (const std::exception&) {
            return "このフォルダーに書き込めないため、自動では入れ替えません。書き込めるフォルダーに展開して使ってください。";
        }
        platform::remove_tree_quietly(probe);
        return "";
    } catch (const std::exception&) {
        return "実行ファイル（Quorvane.exe）のフォルダーを確認できないため、自動では入れ替えません。";
    }
}

std::optional<std::vector<std::string>> detail::_safe_relative(std::string_view name) {
    const Text text = text::from_utf8(name);
    // The limit counts code points, not bytes: 400 characters of three bytes each make 1200 bytes
    // and still pass.
    if (text.empty() || text.size() > 400 || text[0] == U'/') return std::nullopt;
    for (const char32_t c : text) {
        // Both signs are ordinary characters in a ZIP name, but on Windows a backslash separates
        // folders and a colon can introduce a drive or a file's alternate stream.
        if (c == U'\\' || c == U':' || c < 32 || text::is_escaped_byte(c)) return std::nullopt;
    }
    // Windows opens a device for these names whatever the extension, and
    // ignores blanks between the name and its extension ("nul .txt"); the
    // ports 0 and the superscript digits 1 to 3 count as ports too.
    static const std::set<std::string> DEVICES = {
        "aux",  "con",  "nul",  "prn",  "conin$", "conout$", "com0", "com1", "com2", "com3", "com4",
        "com5", "com6", "com7", "com8", "com9",   "com\u00b9", "com\u00b2", "com\u00b3", "lpt0", "lpt1", "lpt2",
        "lpt3", "lpt4", "lpt5", "lpt6", "lpt7",   "lpt8", "lpt9", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3"};
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // Splitting the bytes rather than the decoded text is sound, because in UTF-8 the byte of
        // "/" never occurs inside a longer character.
        const auto slash = name.find('/', start);
        const std::string part(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        // Windows drops spaces and dots at the end of a name, so "a." would open the same file as
        // "a" although the duplicate check sees two names.
        if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') return std::nullopt;
        // "nul .tar.gz" gives the stem "nul " and, without its blank, "nul", which is refused;
        // "nullable.txt" keeps the stem "nullable" and passes. A name such as ".config" has an
        // empty stem and passes too.
        std::string stem = part.substr(0, part.find('.'));
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
        if (DEVICES.contains(lower(stem))) return std::nullopt;
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

BundleManifest read_bundle_manifest(const fs::path& folder) {
    const fs::path path = folder / std::string(BUNDLE_MANIFEST);
    platform::CappedRead read;
    try {
        const std::optional<platform::FileStatus> status = platform::examine(path);
        if (!status || status->kind != platform::FileKind::regular) refuse_manifest("MANIFEST.json missing or too large");
        read = platform::read_capped(path, MAX_BUNDLE_MANIFEST_BYTES);
    } catch (const platform::OSError&) {
        refuse_manifest("MANIFEST.json unreadable");
    }
    if (read.status != platform::CappedStatus::ok) refuse_manifest("MANIFEST.json missing or too large");
    return detail::parse_bundle_manifest(read.bytes);
}

namespace detail {

BundleManifest parse_bundle_manifest(std::string_view bytes) {
    const std::optional<nlohmann::json> document = parse_object(bytes);
    if (!document) {
        // Parsed again only to tell JSON of another kind from no JSON.
        if (!bytes.starts_with("\xEF\xBB\xBF") && !zip::invalid_utf8_offset(bytes)) {
            const json_text::Read any = json_text::parse_bounded(bytes);
            if (any.value) refuse_manifest("MANIFEST.json has an unknown format");
        }
        refuse_manifest("MANIFEST.json unreadable");
    }
    const auto algorithm = document->find("algorithm");
    const auto files = document->find("files");
    // A JSON value that is not a string compares unequal to the text, so a wrong type for the
    // algorithm is refused here without raising a type error.
    if (algorithm == document->end() || *algorithm != "SHA-256" || files == document->end() || !files->is_array()) {
        refuse_manifest("MANIFEST.json has an unknown format");
    }
    if (files->size() > MAX_ZIP_MEMBERS) refuse_manifest("MANIFEST.json lists too many files");
    BundleManifest out;
    std::set<std::string> seen;
    for (const nlohmann::json& entry : *files) {
        if (!entry.is_object()) refuse_manifest("MANIFEST.json entry is not an object");
        const auto path_value = entry.find("path");
        const auto size_value = entry.find("size");
        const auto digest_value = entry.find("sha256");
        const bool has_path = path_value != entry.end() && path_value->is_string();
        const std::string entry_path = has_path ? path_value->get<std::string>() : std::string();
        // The order matters: each test guards the next, since reading a JSON value as the wrong
        // type throws. The insertion comes last, so only an entry that is otherwise usable claims
        // its name. A size written as 5.0 is a floating-point number and is refused. The manifest
        // may not list itself; verify_bundle adds it on its own.
        const bool usable =
            has_path && _safe_relative(entry_path) && size_value != entry.end() &&
            (size_value->is_number_unsigned() || (size_value->is_number_integer() && size_value->get<std::int64_t>() >= 0)) &&
            digest_value != entry.end() && digest_value->is_string() &&
            detail::is_sha256_hex(digest_value->get_ref<const std::string&>()) && entry_path != BUNDLE_MANIFEST &&
            seen.insert(lower(entry_path)).second;
        if (!usable) {
            refuse_manifest("MANIFEST.json has an unusable entry: " +
                            (has_path ? q(entry_path) : path_value == entry.end() ? std::string("None") : path_value->dump()));
        }
        const std::uint64_t size = size_value->get<std::uint64_t>();
        // BundleFile keeps the size signed, and 9223372036854775808, one above the largest value,
        // would turn negative in the cast below.
        if (size > static_cast<std::uint64_t>(INT64_MAX)) refuse_manifest("MANIFEST.json has an unusable entry: " + q(entry_path));
        // The manifest may give the digest in either case, while first_unlike_listed compares
        // exact text, so one case is settled here.
        out.emplace_back(entry_path, BundleFile{static_cast<std::int64_t>(size), text::lower_ascii(digest_value->get_ref<const std::string&>())});
    }
    if (std::none_of(out.begin(), out.end(), [](const auto& e) { return e.first == EXE_NAME; })) {
        refuse_manifest("MANIFEST.json does not list Quorvane.exe");
    }
    return out;
}

}  // namespace detail

// Compares names first and contents second, so nothing is hashed when a file is missing or extra.
// One reading of the manifest serves both steps and is what the caller gets.
BundleManifest verify_bundle(const fs::path& folder) {
    BundleManifest manifest = read_bundle_manifest(folder);
    std::vector<std::string> found;
    walk(folder, "", found);
    std::set<std::string> expected{std::string(BUNDLE_MANIFEST)};
    for (const auto& [path, file] : manifest) expected.insert(path);
    const std::set<std::string> present(found.begin(), found.end());
    std::vector<std::string> extra, missing;
    // std::set_difference needs sorted input, which the sets provide. If x.dll is present but only
    // lib/a.dll is expected, x.dll becomes extra and lib/a.dll missing.
    std::set_difference(present.begin(), present.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), present.begin(), present.end(), std::back_inserter(missing));
    if (!extra.empty() || !missing.empty()) {
        throw UpdateError("staged files differ from MANIFEST.json (extra " + first_three(extra) + ", missing " +
                              first_three(missing) + ")",
                          MISMATCH);
    }
    if (const std::optional<std::string> unlike = detail::first_unlike_listed(folder, manifest)) {
        throw UpdateError("staged file differs from MANIFEST.json: " + *unlike, MISMATCH);
    }
    return manifest;
}

std::optional<std::string> detail::first_unlike_listed(const fs::path& folder, const BundleManifest& manifest) {
    std::string buffer(HASH_CHUNK, '\0');
    for (const auto& [path, file] : manifest) {
        // The dereference relies on paths that have passed _safe_relative, as
        // parse_bundle_manifest ensures. A manifest put together in another way must keep to that
        // rule.
        const fs::path full = folder / path_of(*detail::_safe_relative(path));
        const std::optional<platform::FileStatus> status = platform::examine(full);
        // The cheap tests come first: a file of the wrong kind or size is reported without being
        // read.
        bool same = status && status->kind == platform::FileKind::regular &&
                    status->size == static_cast<std::uint64_t>(file.size);
        if (same) {
            platform::File in = platform::open_read(full);
            digest::Sha256 sha256;
            while (const std::size_t n = in.read(buffer.data(), buffer.size())) sha256.update(std::string_view(buffer.data(), n));
            same = digest::to_hex(sha256.finish()) == file.sha256;
        }
        if (!same) return path;
    }
    return std::nullopt;
}

StagedUpdate stage(const fs::path& zip_path, const Release& release, const fs::path& folder) {
    return detail::stage(zip_path, release, folder, [](const fs::path& path) { return platform::free_space(path); });
}

StagedUpdate detail::stage(const fs::path& zip_path, const Release& release, const fs::path& folder,
                           const FreeSpace& free_space) {
    // Both live outside the try block because unpack_member still reads through them after the
    // directory has been loaded.
    platform::File package_file;
    std::optional<zip::FileSource> source;
    std::vector<zip::CentralRecord> records;
    try {
        package_file = platform::open_read(zip_path);
        source.emplace(package_file, package_file.status().size);
        records = detail::read_central_directory(*source);
    } catch (const platform::OSError& e) {
        throw UpdateError(std::string("package is not a ZIP: ") + e.what(), "更新ファイルを開けません。");
    } catch (const zip::ZipError& e) {
        throw UpdateError(std::string("package is not a ZIP: ") + e.what(), "更新ファイルを開けません。");
    }
    // Runs before any folder is created, so a package refused here leaves nothing on the disk.
    const detail::CheckedPackage package = detail::checked_members(records, release.version);

    const std::uint64_t free = free_space(folder);
    // One share is for the unpacking below; the helper later copies the new entries once more. For
    // 300 MB declared this asks for 600 MB plus the margin, and exactly that much free space is
    // enough.
    const std::uint64_t need = 2 * package.total + SPACE_MARGIN;
    if (free < need) {
        throw UpdateError("not enough free space: " + std::to_string(free) + " < " + std::to_string(need),
                          "空き容量が足りません（約 " + format_size(static_cast<std::int64_t>(need)) + " 必要）。");
    }

    const fs::path root = platform::create_new_folder(folder, STAGE_PREFIX, 4);
    // The inner try turns known faults into UpdateErrors, and the outer one removes the staging
    // folder whatever was thrown. UpdateErrors from the checks pass through the inner one
    // unchanged, as does the fault of a zlib that cannot start.
    try {
        try {
            detail::_hide(root);
            // Written before anything is unpacked, so a folder left behind by a process that ended
            // during the unpacking already carries its version, time and process id.
            detail::_write_json(root / std::string(STAGE_MARKER), stage_marker(release.version));
            const fs::path app = root / "app";
            platform::create_folders_owner_only(app);
            const fs::path real_app = platform::real_path(app);
            for (const detail::CheckedMember& member : package.members) {
                if (member.parts.empty()) continue;  // the top folder's own entry
                const fs::path target = app / path_of(member.parts);
                // A second guard behind _safe_relative, on resolved paths: the target has to lie
                // strictly below the app folder. `real_app` is resolved too, since otherwise a
                // link higher up in the path would make the two differ.
                if (!platform::lies_inside(platform::real_path(target), real_app) || platform::real_path(target) == real_app) {
                    throw UpdateError("member escapes staging: " + q(member.name), UNSAFE_PATH);
                }
                if (member.folder) {
                    platform::create_folders_owner_only(target);
                    continue;
                }
                // A package need not list the folders of its files, or may list them later, so
                // they are made here as well.
                platform::create_folders_owner_only(target.parent_path());
                platform::File out = platform::create_exclusive(target);
                unpack_member(*source, records[member.record], out);
                out.close();
            }
            // Reads the files back from the disk, so it judges what was really written, and it
            // also refuses members that the manifest does not list.
            verify_bundle(app);
#ifndef _WIN32
            // Only the bytes are unpacked; the program file still has to run
            // as the helper here.
            fs::permissions(app / std::string(EXE_NAME), fs::perms::owner_exec, fs::perm_options::add);
#endif
            // From here on the folder belongs to the caller, who gets rid of it through
            // discard_stage.
            return StagedUpdate{root, app, release.version};
        } catch (const DamagedMember& e) {
            throw UpdateError(std::string("package is damaged: ") + e.what(), "更新ファイルが壊れています。");
        } catch (const zip::ZipError& e) {
            throw UpdateError(std::string("package is damaged: ") + e.what(), "更新ファイルが壊れています。");
        } catch (const platform::OSError& e) {
            throw UpdateError(std::string("staging failed: ") + e.what(), "更新ファイルを展開できませんでした。");
        } catch (const fs::filesystem_error& e) {
            throw UpdateError(std::string("staging failed: ") + e.what(), "更新ファイルを展開できませんでした。");
        }
    } catch (...) {
        platform::remove_tree_quietly(root);
        throw;
    }
}

void discard_stage(const std::optional<StagedUpdate>& staged) noexcept {
    // Removing `root` is enough, as the app folder and the marker lie inside it.
    if (staged) platform::remove_tree_quietly(staged->root);
}

void detail::_write_json(const fs::path& path, const nlohmann::json& document) {
    // The strict handler throws on text that is not valid UTF-8. This happens before the temporary
    // file exists, so such a document leaves no trace on the disk.
    std::string text = document.dump(1, ' ', false, nlohmann::json::error_handler_t::strict);
    text.push_back('\n');
    // The temporary file sits in the destination's own folder because a rename is atomic only
    // within one volume.
    platform::TemporaryFile temporary = platform::create_temporary(path.parent_path(), JSON_TEMPORARY_PREFIX, JSON_TEMPORARY_SUFFIX);
    try {
        temporary.file.write_all(text);
        // The contents are flushed before the rename; otherwise a power cut could leave the final
        // name on a file whose data never reached the disk. The file is closed first too, since
        // Windows commonly refuses to rename an open one.
        temporary.file.sync();
        temporary.file.close();
        platform::replace(temporary.path, path);
    } catch (...) {
        // A fault while removing the temporary file is swallowed, so the `throw` below passes on
        // the first one, which tells what went wrong.
        try {
            platform::remove(temporary.path);
        } catch (...) {
        }
        throw;
    }
    // Outside the try because the temporary name is gone by now. If this raises, the new document
    // is already in place.
    platform::sync_folder(path.parent_path());
}

std::optional<nlohmann::json> detail::_read_json(const fs::path& path, std::uint64_t limit) {
    // A missing file, a damaged one and a failed read all give the same empty result, so callers
    // cannot tell them apart.
    try {
        const std::optional<platform::FileStatus> status = platform::examine(path);
        if (!status || status->kind != platform::FileKind::regular) return std::nullopt;
        const platform::CappedRead read = platform::read_capped(path, limit);
        if (read.status != platform::CappedStatus::ok) return std::nullopt;
        return parse_object(read.bytes);
    } catch (...) {
        return std::nullopt;
    }
}

void detail::_hide(const fs::path& path, bool hidden) noexcept { platform::set_hidden(path, hidden); }

}  // namespace quorvane::updater
