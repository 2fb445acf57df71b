/*
 * Forges small ZIP archives field by field and checks what the mission archive reader accepts,
 * refuses and keeps, and what the writer puts out. Reader tests pass forged bytes to from_bytes,
 * or to load through a temporary directory, and compare whole refusal messages, which pins down
 * both the check that answered and its place in the order. Writer tests send members through
 * write_miz and look at the result through the reader and through the raw ZIP records. Hooks
 * installed by some load tests must be gone before another test loads a file.
 */
#include "quorvane/core/lua/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include "support/testdata.hpp"
#include <unicode/ucnv.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <system_error>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/lua/zip.hpp"
#include "support/zip_forge.hpp"
#include "support/zip_records.hpp"

namespace fs = std::filesystem;
namespace forge = quorvane::forge;
namespace zip = quorvane::zip;
using namespace quorvane::archive;
using quorvane::Text;
using namespace std::string_literals;

namespace {

// These 13 bytes matter to the limit rows below: a mission limit of 12 refuses them, and together
// with the 15 bytes of "attachment data" they make 28, over a total limit of 20.
const std::string MISSION_LUA = "mission = {}\n";

using forge::entry;

// The exact lower-case name makes the archive loadable; tests that need other mission contents
// pass their own data.
forge::Entry mission_entry(std::string data = MISSION_LUA) { return entry("mission", std::move(data)); }

// An archive of the mission and one attachment `a.txt`, changed by `edit`.
std::string with_attachment(const std::function<void(forge::Entry&)>& edit, std::string data = "attachment data") {
    // The edit runs before the build, so a changed field ends up in the forged bytes. Index 1 is
    // the attachment, which leaves the mission intact and makes 'a.txt' the member that messages
    // name.
    forge::Archive a;
    a.entries = {mission_entry(), entry("a.txt", std::move(data))};
    edit(a.entries[1]);
    return forge::build(a);
}

// Takes the same two members as with_attachment but hands over the whole archive, so a test can
// set end-record fields, add a prefix or trailing bytes, or reorder the records.
std::string archive_with(const std::function<void(forge::Archive&)>& edit) {
    forge::Archive a;
    a.entries = {mission_entry(), entry("a.txt", "attachment data")};
    edit(a);
    return forge::build(a);
}

// Turns a refusal into its message so that tests can compare strings. An exception of another type
// passes through and fails the test instead of being mistaken for a refusal.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const ArchiveError& e) {
        return e.what();
    }
    // Returned when the call went through, so that a missing refusal shows up as a readable
    // mismatch against the expected message.
    return "<no ArchiveError>";
}

// Reads forged bytes purely for their refusal; the archive is dropped at once if they load.
std::string refusal_of(const std::string& bytes, const ArchiveLimits& limits = DEFAULT_LIMITS) {
    return refusal([&] { MissionArchive::from_bytes(bytes, limits); });
}

// Edits a copy, so DEFAULT_LIMITS stays as it is and a row names just the limit it changes.
ArchiveLimits limits_with(const std::function<void(ArchiveLimits&)>& edit) {
    ArchiveLimits l = DEFAULT_LIMITS;
    edit(l);
    return l;
}

// A deflate stream of exactly `target` bytes that inflates to `size` bytes:
// a stored block of n bytes followed by deflated zeros, n chosen to fit.
std::string deflate_of_exact_size(std::size_t size, std::size_t target, std::string& data) {
    // The 5 bytes are the header of a stored block: one for the block bits, two for the length and
    // two for its complement. The subtraction is unsigned, so the target must exceed the deflated
    // size of the zeros by at least 13, the header and the 8 taken off next.
    const std::size_t guess = target - 5 - forge::deflate(std::string(size, '\0'), 9).size();
    // Taking n zeros away can change the deflated size of the rest a little, so the first guess
    // may miss the target; lengths up to 8 on either side are tried until the sum is exact.
    for (std::size_t n = guess - 8; n <= guess + 8; ++n) {
        // Deflated apart from the stored block, this is a complete stream of its own. It can be
        // appended directly because a stored block ends on a byte boundary, and it supplies the
        // final block.
        const std::string zeros = forge::deflate(std::string(size - n, '\0'), 9);
        if (5 + n + zeros.size() != target) continue;
        std::string stream;
        stream.push_back('\0');  // not final, stored
        // The length goes in as two bytes, low byte first, so n has to stay below 65536.
        stream.push_back(static_cast<char>(n & 0xFF));
        stream.push_back(static_cast<char>(n >> 8));
        // Inflaters check this one's complement against the length and reject the block when the
        // two do not match.
        stream.push_back(static_cast<char>(~n & 0xFF));
        stream.push_back(static_cast<char>((~n >> 8) & 0xFF));
        stream += std::string(n, 'a');
        stream += zeros;
        // Hands back exactly what the stream inflates to, so the forged entry's size and CRC can
        // be worked out from real contents.
        data = std::string(n, 'a') + std::string(size - n, '\0');
        return stream;
    }
    // A size that cannot be hit stops the test; returning a nearby size would move the ratio to
    // the wrong side of the limit.
    throw std::runtime_error("no stream of that size");
}

using quorvane_test::TempDir;

// ---------------------------------------------------------------------------
// Member names

TEST(ArchiveNames, RefusedNames) {
    // Names paired with the full message, which also fixes the escaping used in quoted names.
    // Device names count in either letter case, in any tested folder, and by the part before the
    // first dot, so "nul.tar.gz" is refused as "nul"; a superscript one counts as a port digit. A
    // name of 1025 characters is one too long, and its message leaves the name out.
    const std::vector<std::pair<Text, std::string>> cases = {
        {U"", "empty member name"},
        {Text(1025, U'a'), "member name too long"},
        {U"a\x01.txt", "control character in member name 'a\\x01.txt'"},
        {U"a\x7f", "control character in member name 'a\\x7f'"},
        {U"l10n\\x", "backslash in member name 'l10n\\\\x'"},
        {U"C:x", "drive or stream separator in member name 'C:x'"},
        {U"a:stream", "drive or stream separator in member name 'a:stream'"},
        {U"a<b", "platform-unsafe character in member name 'a<b'"},
        {U"a>b", "platform-unsafe character in member name 'a>b'"},
        {U"a|b", "platform-unsafe character in member name 'a|b'"},
        {U"a?b", "platform-unsafe character in member name 'a?b'"},
        {U"a*b", "platform-unsafe character in member name 'a*b'"},
        {U"a\"b", "platform-unsafe character in member name 'a\"b'"},
        {U"/abs", "absolute member name '/abs'"},
        {U"/", "absolute member name '/'"},
        {U"a//b", "unsafe path segment in member name 'a//b'"},
        {U"a/../b", "unsafe path segment in member name 'a/../b'"},
        {U"a/./b", "unsafe path segment in member name 'a/./b'"},
        {U"..", "unsafe path segment in member name '..'"},
        {U"a//", "unsafe path segment in member name 'a//'"},
        {U"a./b", "platform-unsafe path segment in member name 'a./b'"},
        {U"a /b", "platform-unsafe path segment in member name 'a /b'"},
        {U"b.", "platform-unsafe path segment in member name 'b.'"},
        {U"CON", "reserved device name in member path 'CON'"},
        {U"aux.lua", "reserved device name in member path 'aux.lua'"},
        {U"LPT\u00B9.txt", "reserved device name in member path 'LPT\u00B9.txt'"},
        {U"l10n/con.txt", "reserved device name in member path 'l10n/con.txt'"},
        {U"Com3", "reserved device name in member path 'Com3'"},
        {U"conin$", "reserved device name in member path 'conin$'"},
        {U"x/ConOut$.log", "reserved device name in member path 'x/ConOut$.log'"},
        {U"nul.tar.gz", "reserved device name in member path 'nul.tar.gz'"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(message);
        // The limits argument is left out, so the default name length of 1024 applies.
        EXPECT_EQ(refusal([&] { validate_member_name(name); }), message);
    }
    // The quoted form switches to double quotes for a single quote.
    EXPECT_EQ(refusal([] { validate_member_name(U"it's/prn"); }), "reserved device name in member path \"it's/prn\"");
}

// Near misses of the refusals above: "com0", "lpt10", "com4x" and "console" resemble device names
// but are none, a leading dot is allowed where a trailing one is not, and a single slash at the
// end marks a directory.
TEST(ArchiveNames, AcceptedNames) {
    for (const Text& name : {Text(U"mission"), Text(U"l10n/"), Text(U"l10n/DEFAULT/dictionary"), Text(U"console"),
                             Text(U"com0"), Text(U"lpt10"), Text(U"com4x"), Text(U".hidden"), Text(U"a.b.c"),
                             Text(U"\u00e9t\u00e9.ogg"), Text(1024, U'a')}) {
        EXPECT_NO_THROW(validate_member_name(name));
    }
    ArchiveLimits shorter = DEFAULT_LIMITS;
    // The limit is inclusive: with 3, "abc" passes and "abcd" is refused.
    shorter.max_name_length = 3;
    EXPECT_NO_THROW(validate_member_name(U"abc", shorter));
    EXPECT_EQ(refusal([&] { validate_member_name(U"abcd", shorter); }), "member name too long");
}

TEST(ArchiveNames, TextualNames) {
    // Letter case does not matter here, as "MISSION" shows, and dictionary and mapResource count
    // under more than one language folder.
    for (const Text& name : {Text(U"mission"), Text(U"options"), Text(U"theatre"), Text(U"warehouses"),
                             Text(U"l10n/DEFAULT/dictionary"), Text(U"l10n/RU/mapResource"), Text(U"MISSION")}) {
        EXPECT_TRUE(is_textual_member_name(name));
    }
    // A textual name must match as a whole: an added extension, the bare folder, or "dictionary"
    // used as a folder name does not count.
    for (const Text& name : {Text(U"mission.lua"), Text(U"l10n/"), Text(U"dictionary/x"), Text(U"a.txt")}) {
        EXPECT_FALSE(is_textual_member_name(name));
    }
}

// Checks the upper half of the code page in both directions against ICU, byte by byte, so a wrong
// or swapped entry is caught even if decoding and encoding agree with each other.
TEST(ArchiveNames, CodePage437MatchesIcu) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("ibm-437", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        const char* src = &byte;
        // ICU functions return without doing anything when the code they are given already holds a
        // failure, so it is reset for each byte.
        err = U_ZERO_ERROR;
        // The call moves src past the byte it read, which is why src is set up anew on each pass.
        const UChar32 expected = ucnv_getNextUChar(conv, &src, src + 1, &err);
        ASSERT_TRUE(U_SUCCESS(err));
        if (b == 0xE6) {
            // IBM's table has the Greek mu here; ZIP tools use the micro sign.
            EXPECT_EQ(expected, 0x03BC);
            EXPECT_EQ(cp437_decode(0xE6), U'\u00B5');
            EXPECT_EQ(cp437_encode(U'\u00B5'), 0xE6);
            continue;
        }
        EXPECT_EQ(cp437_decode(static_cast<unsigned char>(b)), static_cast<char32_t>(expected)) << b;
        // The reverse direction matters to the writer, which turns names that were read as code
        // page 437 back into their bytes.
        EXPECT_EQ(cp437_encode(static_cast<char32_t>(expected)), static_cast<unsigned char>(b));
    }
    ucnv_close(conv);
    // The loop starts at 0x80; this covers a byte of the ASCII half, which decodes to itself.
    EXPECT_EQ(cp437_decode('a'), U'a');
    // The euro sign has no byte in this code page. The empty result tells the caller that another
    // encoding is needed, and NameEncodings below shows the writer switching to UTF-8.
    EXPECT_EQ(cp437_encode(U'\u20ac'), std::nullopt);
}

// ---------------------------------------------------------------------------
// The reader's refusals, in the order of its tests

struct Refusal {
    // Shown when a row fails, because several rows expect the same message.
    const char* label;
    // A function and not a string, so an archive is forged when its row runs and not while the
    // table is being set up.
    std::function<std::string()> bytes;
    std::string message;
    // Rows that are not about a limit leave this out and run with the defaults.
    ArchiveLimits limits = DEFAULT_LIMITS;
};

// Nearly all rows start from a valid archive and damage one thing. Where the damage would trip
// several checks, the expected message tells which of them must come first, so moving a check in
// the reader can change the result of a row.
TEST(ArchiveReader, RefusalTable) {
    // Overwrites bytes in a copy without changing its length, so the offsets stored elsewhere in
    // the archive still hold.
    const auto patch = [](std::string bytes, std::size_t at, std::string_view with) {
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    // Filled in by the next call and captured by reference in the ratio row, so both variables
    // have to outlive the table.
    std::string ratio_data;
    // At 1310 compressed bytes the limit of 200 would allow 262000 bytes; 262144 is just above
    // that. One compressed byte more allows 262200, which the Boundaries test uses for the passing
    // side.
    const std::string ratio_stream = deflate_of_exact_size(262144, 1310, ratio_data);

    const std::vector<Refusal> cases = {
        // The end record.
        {"too large", [] { return archive_with([](auto&) {}); }, "archive exceeds 100 physical bytes",
         limits_with([](auto& l) { l.max_archive_bytes = 100; })},
        {"no end record", [] { return "just some bytes that are no archive at all"s; }, "missing ZIP end record"},
        {"empty", [] { return ""s; }, "missing ZIP end record"},
        {"end record cut short",
         [] {
             // Without a comment the end record is the last 22 bytes of the file. Dropping one
             // byte leaves 21, so no complete record can be found.
             const std::string b = archive_with([](auto&) {});
             return b.substr(0, b.size() - 1);
         },
         "missing ZIP end record"},
        {"disk number", [] { return archive_with([](auto& a) { a.disk_number = 1; }); },
         "multi-disk ZIP archives are unsupported"},
        {"directory disk", [] { return archive_with([](auto& a) { a.directory_disk = 2; }); },
         "multi-disk ZIP archives are unsupported"},
        {"records on disk", [] { return archive_with([](auto& a) { a.entries_on_disk = 1; }); },
         "multi-disk ZIP archives are unsupported"},
        {"ZIP64 count",
         [] {
             // Both counts are set together. If they differed, the multi-disk check would answer
             // first, as in the row above.
             return archive_with([](auto& a) {
                 a.entries_on_disk = 0xFFFF;
                 a.entries_total = 0xFFFF;
             });
         },
         "archive-level ZIP64 is unsupported"},
        {"ZIP64 size", [] { return archive_with([](auto& a) { a.directory_size = 0xFFFFFFFF; }); },
         "archive-level ZIP64 is unsupported"},
        {"ZIP64 offset", [] { return archive_with([](auto& a) { a.directory_offset = 0xFFFFFFFF; }); },
         "archive-level ZIP64 is unsupported"},
        {"too many entries", [] { return archive_with([](auto&) {}); }, "archive has more than 1 entries",
         limits_with([](auto& l) { l.max_entries = 1; })},
        {"trailing data", [] { return archive_with([](auto& a) { a.trailing = "x"; }); },
         "ZIP trailing data or invalid comment size"},
        {"comment length too long",
         [] {
             // The record promises four comment bytes and three follow, so the end of the comment
             // does not meet the end of the file.
             return archive_with([](auto& a) {
                 a.comment = "abc";
                 a.comment_length = 4;
             });
         },
         "ZIP trailing data or invalid comment size"},
        {"prefix not counted in offsets",
         [] {
             // The stub moves everything by 23 bytes while the stored offsets ignore it, so
             // directory offset plus size no longer ends at the end record. A later row counts the
             // stub in the offsets and gets a different refusal.
             return archive_with([](auto& a) {
                 a.prefix = "MZ self-extracting stub";
                 a.offsets_include_prefix = false;
             });
         },
         "unsupported or inconsistent central-directory location"},
        {"gap before end record", [] { return archive_with([](auto& a) { a.between = "gap"; }); },
         "unsupported or inconsistent central-directory location"},
        // The walk of the central directory.
        {"garbage in the directory",
         [] {
             // The declared size includes the garbage, 46 * 2 + 7 + 5 + 50 = 154, so the directory
             // still ends at the end record. The location check passes and the walk of the records
             // meets the garbage. Fifty bytes would hold a full 46-byte record header, so it is
             // not for lack of room that they are refused.
             return archive_with([](auto& a) {
                 a.between = std::string(50, 'g');
                 a.directory_size = static_cast<std::uint32_t>(
                     46 * 2 + 7 + 5 + 50);  // both records and the garbage
             });
         },
         "invalid central-directory record"},
        {"short garbage in the directory",
         [] {
             // Here the signature is right but just 4 bytes are left, fewer than the 46 of a
             // record's fixed part. The declared size, 46 * 2 + 7 + 5 + 4 = 108, again gets past
             // the location check.
             return archive_with([](auto& a) {
                 a.between = "PK\x01\x02"s;
                 a.directory_size = 46 * 2 + 7 + 5 + 4;
             });
         },
         "invalid central-directory record"},
        {"record runs past the directory",
         [&] {
             // The comment length of the last record grows by one.
             const std::string b = archive_with([](auto&) {});
             // Counts back from the end of the file: 22 bytes of end record, then the last central
             // record with its 46 fixed bytes and the 5 of "a.txt".
             const std::size_t last = b.size() - 22 - (46 + 5);
             // The comment length lies 32 bytes into a central record, low byte first. With 1
             // there and no comment byte present, the record ends one byte past the directory.
             return patch(b, last + 32, "\x01\x00"s);
         },
         "central-directory size or entry limit exceeded"},
        {"more records than the limit",
         [] {
             // The end record claims one entry and so passes the check of the declared count. The
             // walk has to keep its own count to notice the second record.
             return archive_with([](auto& a) {
                 a.entries_on_disk = 1;
                 a.entries_total = 1;
             });
         },
         "central-directory size or entry limit exceeded", limits_with([](auto& l) { l.max_entries = 1; })},
        {"count differs", [] { return archive_with([](auto& a) { a.entries_on_disk = a.entries_total = 3; }); },
         "inconsistent central-directory entry count"},
        // The fields of the records.
        {"version needed", [] { return with_attachment([](auto& e) { e.extract_version = 64; }); },
         "not a readable ZIP archive: unsupported version needed to extract (6.4)"},
        {"UTF-8 flag on a code page 437 name",
         [] {
             // Byte 0x82 is an e with an acute accent in code page 437 but cannot start a UTF-8
             // sequence. With bit 11 set the name is refused; it is not read in the other encoding
             // instead.
             return with_attachment([](auto& e) {
                 e.name = "\x82.txt";
                 e.flags = 0x0800;
             });
         },
         "not a readable ZIP archive: member name flagged as UTF-8 is not valid UTF-8"},
        {"extra runs past its area", [] { return with_attachment([](auto& e) { e.extra = "\x0a\x00\x09\x00\x01"s; }); },
         "not a readable ZIP archive: corrupt extra field 0x000a (size 9)"},
        {"ZIP64 field lacks a size",
         [] {
             // The largest 32-bit value refers the reader to the ZIP64 field for the real size,
             // and that field is empty here.
             return with_attachment([](auto& e) {
                 e.file_size = 0xFFFFFFFF;
                 e.extra = forge::zip64_field({});
             });
         },
         "not a readable ZIP archive: ZIP64 extra field lacks the uncompressed size"},
        {"self-extracting stub",
         [] { return archive_with([](auto& a) { a.prefix = "MZ self-extracting stub"; }); },
         "ZIP prefixes or invalid first-member offset are unsupported"},
        // The record checks.
        {"unsafe name", [] { return with_attachment([](auto& e) { e.name = "a/../b"; }); },
         "unsafe path segment in member name 'a/../b'"},
        {"NUL in a name", [] { return with_attachment([](auto& e) { e.name = "a.txt\0.lua"s; }); },
         "control character in member name 'a.txt\\x00.lua'"},
        {"case alias",
         [] {
             // The names differ in letter case alone and would collide on a file system that
             // ignores case. The message names the later one.
             forge::Archive a;
             a.entries = {mission_entry(), entry("Readme.txt", "x"), entry("README.txt", "x")};
             return forge::build(a);
         },
         "case-aliased member name 'README.txt'"},
        {"case alias of a textual name",
         [] {
             // A second spelling of the mission is refused as an alias; it neither replaces the
             // real mission nor passes as an attachment.
             forge::Archive a;
             a.entries = {mission_entry(), entry("Mission", "x")};
             return forge::build(a);
         },
         "case-aliased member name 'Mission'"},
        {"duplicate dictionary",
         [] {
             // The two copies are identical, which an ordinary attachment may be (see
             // IdenticalCopiesAreKept). Textual members are refused even then, since there must be
             // one dictionary per language.
             forge::Archive a;
             a.entries = {mission_entry(), entry("l10n/DEFAULT/dictionary", "d"),
                          entry("l10n/DEFAULT/dictionary", "d")};
             return forge::build(a);
         },
         "duplicate textual member name 'l10n/DEFAULT/dictionary' is refused"},
        {"duplicate with other flags",
         [] {
             // Name and data agree and just the flag bits differ. The reader refuses this from the
             // records, although the constructor accepts members that differ in flag_bits alone.
             forge::Archive a;
             a.entries = {mission_entry(), entry("a.txt", "d"), entry("a.txt", "d")};
             a.entries[2].flags = 2;
             return forge::build(a);
         },
         "duplicate member name 'a.txt' has differing copies"},
        {"encrypted", [] { return with_attachment([](auto& e) { e.flags = 1; }); }, "encrypted member 'a.txt'"},
        {"strongly encrypted", [] { return with_attachment([](auto& e) { e.flags = 0x40; }); },
         "encrypted member 'a.txt'"},
        {"bzip2", [] { return with_attachment([](auto& e) { e.method = 12; e.compressed = "x"; }); },
         "unsupported compression method 12 for 'a.txt'"},
        {"symbolic link", [] { return with_attachment([](auto& e) { e.external_attr = 0xA1FF0000; }); },
         "special filesystem member 'a.txt'"},
        {"device", [] { return with_attachment([](auto& e) { e.external_attr = 0x21A40000; }); },
         "special filesystem member 'a.txt'"},
        {"reparse point", [] { return with_attachment([](auto& e) { e.external_attr = 0x400; }); },
         "reparse-point member 'a.txt'"},
        {"DOS directory attribute", [] { return with_attachment([](auto& e) { e.external_attr = 0x10; }); },
         "directory metadata without directory name 'a.txt'"},
        {"Unix directory type", [] { return with_attachment([](auto& e) { e.external_attr = 0x41ED0000; }); },
         "directory metadata without directory name 'a.txt'"},
        {"directory with a payload", [] { return with_attachment([](auto& e) { e.name = "l10n/"; }); },
         "directory member has a payload 'l10n/'"},
        {"extra with a short tail", [] { return with_attachment([](auto& e) { e.extra = forge::ntfs_field() + "\x01\x02"s; }); },
         "truncated ZIP extra-field header"},
        {"Unicode path version",
         [] { return with_attachment([](auto& e) { e.extra = forge::unicode_path_field("a.txt", 2); }); },
         "unsupported Unicode path extra field"},
        {"Unicode path too short",
         [] { return with_attachment([](auto& e) { e.extra = forge::extra_field(0x7075, "\x01\x00\x00\x00"s); }); },
         "unsupported Unicode path extra field"},
        {"Unicode path not UTF-8",
         [] { return with_attachment([](auto& e) { e.extra = forge::unicode_path_field("a\xff.txt"); }); },
         "invalid Unicode path extra field"},
        {"Unicode path unsafe",
         [] { return with_attachment([](auto& e) { e.extra = forge::unicode_path_field("../a.txt"); }); },
         "unsafe path segment in member name '../a.txt'"},
        {"Unicode path aliases",
         [] { return with_attachment([](auto& e) { e.extra = forge::unicode_path_field("mission"); }); },
         "Unicode path extra field aliases another member name"},
        {"stored sizes differ",
         [] {
             // A stored member is its own data, so both sizes must be equal; here they are 3 and
             // 15.
             return with_attachment([](auto& e) {
                 e.method = 0;
                 e.compressed_size = 3;
             });
         },
         "inconsistent stored size for 'a.txt'"},
        {"total size", [] { return archive_with([](auto&) {}); }, "total expanded size exceeds 20 bytes",
         limits_with([](auto& l) { l.max_total_bytes = 20; })},
        {"total size from ZIP64",
         [] {
             // The size is taken from the ZIP64 field, 16 short of the 64-bit maximum plus one.
             // Adding the mission's 13 bytes still does not wrap, and the sum is far over the
             // default total of 268435456.
             return with_attachment([](auto& e) {
                 e.file_size = 0xFFFFFFFF;
                 e.extra = forge::zip64_field({0xFFFFFFFFFFFFFFF0ull});
             });
         },
         "total expanded size exceeds 268435456 bytes"},
        {"payload without compressed bytes",
         [] {
             // The record declares 15 bytes of contents from no compressed bytes, which no deflate
             // stream can give.
             return with_attachment([](auto& e) {
                 e.compressed = "";
             });
         },
         "inconsistent sizes for 'a.txt'"},
        {"ratio above 200",
         [&] {
             // Stream and data belong together, so nothing but the ratio is wrong with this
             // member.
             return with_attachment([&](auto& e) {
                 e.data = ratio_data;
                 e.compressed = ratio_stream;
             });
         },
         "excessive compression ratio for 'a.txt'"},
        {"mission too large", [] { return archive_with([](auto&) {}); }, "'mission' member exceeds 12 bytes",
         limits_with([](auto& l) { l.max_mission_bytes = 12; })},
        {"no mission",
         [] {
             // Neither a name with an extension nor one inside a folder stands in for the member
             // named exactly "mission".
             forge::Archive a;
             a.entries = {entry("Mission.lua", "x"), entry("missions/mission.txt", "x")};
             return forge::build(a);
         },
         "archive has no 'mission' member"},
        {"no members", [] { return forge::build(forge::Archive{}); }, "archive has no 'mission' member"},
        // The members.
        {"no local header there",
         [] {
             // The offset points just past the mission's compressed data: 30 bytes of fixed local
             // header, 7 of the name, then the stream. "JUNK" sits there where a header signature
             // is expected.
             return archive_with([](auto& a) {
                 a.entries[0].after_data = "JUNK";
                 a.entries[1].header_offset =
                     static_cast<std::uint32_t>(30 + 7 + forge::deflate(MISSION_LUA).size());
             });
         },
         "cannot read member 'a.txt': bad magic number for local file header"},
        {"local name differs", [] { return with_attachment([](auto& e) { e.local_name = "b.txt"; }); },
         "cannot read member 'a.txt': member name in the central directory and the local header differ"},
        {"local name bit 11 differs",
         [] {
             // The name bytes are the same in both headers, but without bit 11 the local ones read
             // as code page 437 and spell a different name.
             return with_attachment([](auto& e) {
                 e.name = "\xc3\xa9.txt";
                 e.flags = 0x0800;
                 e.local_flags = 0;
             });
         },
         "cannot read member '\u00e9.txt': member name in the central directory and the local header differ"},
        {"data runs into the next header",
         [] {
             // The third member provides a local header right after the attachment's data. Both
             // headers of the attachment declare one byte too many, so they agree with each other
             // and the overlap is what remains to be found.
             forge::Archive a;
             a.entries = {mission_entry(), entry("a.txt", "attachment"), entry("b.txt", "b")};
             a.entries[1].compressed_size = static_cast<std::uint32_t>(forge::deflate("attachment").size() + 1);
             a.entries[1].local_compressed_size = a.entries[1].compressed_size;
             return forge::build(a);
         },
         "cannot read member 'a.txt': overlapped entries (possible ZIP bomb)"},
        {"last data runs into the directory",
         [] {
             // The same extra byte on the last member, where the central directory follows instead
             // of another local header.
             return with_attachment([](auto& e) {
                 e.compressed_size = static_cast<std::uint32_t>(forge::deflate(e.data).size() + 1);
                 e.local_compressed_size = e.compressed_size;
             });
         },
         "cannot read member 'a.txt': overlapped entries (possible ZIP bomb)"},
        {"two records, one local header",
         [] { return archive_with([](auto& a) { a.central_order = std::vector<std::size_t>{0, 1, 1}; }); },
         "cannot read member 'a.txt': local header already used by another central record"},
        {"patched data", [] { return with_attachment([](auto& e) { e.flags = 0x20; }); },
         "cannot read member 'a.txt': compressed patched data (flag bit 5) is unsupported"},
        {"local flags differ", [] { return with_attachment([](auto& e) { e.local_flags = 2; }); },
         "local and central metadata disagree for 'a.txt'"},
        {"local method differs", [] { return with_attachment([](auto& e) { e.local_method = 0; }); },
         "local and central metadata disagree for 'a.txt'"},
        {"local CRC differs", [] { return with_attachment([](auto& e) { e.local_crc = 1; }); },
         "local and central CRC disagree"},
        {"local size differs", [] { return with_attachment([](auto& e) { e.local_file_size = 99; }); },
         "local and central sizes disagree"},
        {"local compressed size differs", [] { return with_attachment([](auto& e) { e.local_compressed_size = 1; }); },
         "local and central sizes disagree"},
        {"local extra has another field",
         [] { return with_attachment([](auto& e) { e.local_extra = forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s); }); },
         "different local and central ZIP extras cannot be preserved"},
        {"two NTFS fields",
         [] { return with_attachment([](auto& e) { e.local_extra = forge::ntfs_field(1) + forge::ntfs_field(2); }); },
         "different local and central ZIP extras cannot be preserved"},
        {"NTFS field of another shape",
         [] {
             // A local NTFS time field on its own is accepted, but just in its usual shape. Byte 8
             // comes after the 4-byte field header and 4 reserved bytes, and holds the attribute
             // tag.
             return with_attachment([](auto& e) {
                 std::string ntfs = forge::ntfs_field(1);
                 ntfs[8] = 2;  // attribute tag 2
                 e.local_extra = ntfs;
             });
         },
         "different local and central ZIP extras cannot be preserved"},
        {"NTFS beside a ZIP64 field",
         [] {
             // KeepsEveryAttribute shows that an NTFS field alone, or a ZIP64 field beside
             // otherwise equal extras, is accepted. This combination is not.
             return with_attachment([](auto& e) { e.local_extra = forge::zip64_field({15, 0}) + forge::ntfs_field(1); });
         },
         "different local and central ZIP extras cannot be preserved"},
        {"local extra with a short tail", [] { return with_attachment([](auto& e) { e.local_extra = "\x01\x02"s; }); },
         "truncated ZIP extra-field header"},
        {"local extra payload past its area",
         [] { return with_attachment([](auto& e) { e.local_extra = "\x0a\x00\x20\x00\x01\x02"s; }); },
         "truncated ZIP extra-field payload"},
        {"larger than declared",
         [] {
             // Both headers declare 5 bytes so that they agree. The stream goes on to 15, and the
             // reader has to stop it at the declared size.
             return with_attachment([](auto& e) {
                 e.file_size = 5;
                 e.local_file_size = 5;
             });
         },
         "member 'a.txt' is larger than declared"},
        {"trailing compressed data",
         [] { return with_attachment([](auto& e) { e.compressed = forge::deflate(e.data) + "xx"; }); },
         "trailing compressed data in 'a.txt'"},
        {"incomplete deflate stream",
         [] {
             // Without its last byte the stream never reaches the end of its final block, even if
             // much of the data could be decoded.
             return with_attachment([](auto& e) {
                 const std::string full = forge::deflate(e.data);
                 e.compressed = full.substr(0, full.size() - 1);
             });
         },
         "incomplete deflate stream for 'a.txt'"},
        {"empty member without a deflate stream",
         [] { return with_attachment([](auto& e) { e.compressed = ""; }, ""); },
         "incomplete deflate stream for 'a.txt'"},
        {"decoder fault", [] { return with_attachment([](auto& e) { e.compressed = "\xff\xff\xff"s; }); },
         "cannot read member 'a.txt': invalid deflate data: invalid block type"},
        {"shorter than declared",
         [] {
             // The stream ends properly after 15 bytes, so the decoder has nothing to report. The
             // comparison with the declared 100 finds the shortfall.
             return with_attachment([](auto& e) {
                 e.file_size = 100;
                 e.local_file_size = 100;
             });
         },
         "member 'a.txt' is truncated"},
        {"CRC mismatch",
         [] {
             // The same wrong value goes into both headers; otherwise the check that they agree
             // would answer before the data is summed.
             return with_attachment([](auto& e) {
                 e.crc = 0x12345678;
                 e.local_crc = 0x12345678;
             });
         },
         "CRC mismatch for member 'a.txt'"},
        // The construction checks.
        {"copies differ in data",
         [] {
             // Both payloads are three bytes long, so the sizes do not tell the copies apart.
             forge::Archive a;
             a.entries = {mission_entry(), entry("a.txt", "one"), entry("a.txt", "two")};
             return forge::build(a);
         },
         "duplicate member name 'a.txt' has differing copies"},
        {"copies differ in date",
         [] {
             // Same name and same bytes, but another date: copies have to agree in their metadata
             // as well as in their data.
             forge::Archive a;
             a.entries = {mission_entry(), entry("a.txt", "one"), entry("a.txt", "one")};
             a.entries[2].dos_date = forge::dos_date(2020, 1, 1);
             return forge::build(a);
         },
         "duplicate member name 'a.txt' has differing copies"},
        {"mission not UTF-8",
         [] {
             // The text "mission = '" takes up 11 bytes, so the bad byte is at offset 11.
             forge::Archive a;
             a.entries = {mission_entry("mission = '\xff'")};
             return forge::build(a);
         },
         "'mission' member is not valid UTF-8: invalid byte 0xff at offset 11"},
        {"mission with an encoded surrogate",
         [] {
             // These three bytes would encode U+D800. Surrogates are not allowed in UTF-8, and the
             // offset is that of the sequence's first byte, after the 5 bytes of "m = '".
             forge::Archive a;
             a.entries = {mission_entry("m = '\xed\xa0\x80'")};
             return forge::build(a);
         },
         "'mission' member is not valid UTF-8: invalid byte 0xed at offset 5"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        // Archives are forged here, row by row. Comparing the whole message keeps wording, quoting
        // and numbers fixed together.
        EXPECT_EQ(refusal_of(c.bytes(), c.limits), c.message);
    }
}

// An ArchiveError that wraps a lower-level fault carries that exception along, so a caller can
// still get at the ZIP error. A refusal made by the archive code itself has no cause.
TEST(ArchiveReader, FaultsKeepTheirCause) {
    const std::string bytes = with_attachment([](auto& e) { e.compressed = "\xff\xff\xff"s; });
    try {
        MissionArchive::from_bytes(bytes);
        FAIL();
    } catch (const ArchiveError& e) {
        ASSERT_TRUE(e.cause());
        // The cause is rethrown to test its type, since an exception pointer cannot be examined
        // directly.
        EXPECT_THROW(std::rethrow_exception(e.cause()), zip::ZipError);
    }
    try {
        // Having no end record is a refusal of the reader's own, so there is nothing to carry
        // along.
        MissionArchive::from_bytes("no zip");
        FAIL();
    } catch (const ArchiveError& e) {
        EXPECT_FALSE(e.cause());
    }
    // Not a value error.
    static_assert(!std::is_base_of_v<quorvane::ValueError, ArchiveError>);
}

// ---------------------------------------------------------------------------
// What the reader accepts

TEST(ArchiveReader, KeepsEveryAttribute) {
    // Five members, each for different attributes: the mission for header fields, a code page 437
    // name, a directory, a member with ZIP64 sizes, and one whose sizes follow its data.
    forge::Archive a;
    // The byte order mark is kept as the first character of the mission text. Dropping it would
    // change the file when it is written again.
    forge::Entry m = mission_entry("\xEF\xBB\xBFmission = {}");
    // Bit 11 marks the name as UTF-8 and bit 1 is a compression option; both are expected back
    // unchanged in flag_bits.
    m.flags = 0x0802;
    m.create_version = 63;
    m.create_system = 0;
    // 0x0314 is read as 0x14, which is version 2.0.
    m.extract_version = 0x0314;  // the high byte is not kept
    m.dos_date = forge::dos_date(2024, 2, 29);
    m.dos_time = forge::dos_time(23, 59, 58);
    m.comment = "entry comment";
    m.internal_attr = 1;
    m.external_attr = 0x20;
    m.local_extra = forge::ntfs_field(12345);  // the central record has none
    forge::Entry cp437 = entry("\x82t\x82.txt", "cp437", 0);
    cp437.create_system = 3;
    // The upper half, 0x81A4, is the Unix mode of a regular file with permissions 0644, so the
    // special-file check lets it pass.
    cp437.external_attr = 0x81A40000;
    cp437.dos_date = 0;  // 1980-00-00
    forge::Entry dir = entry("l10n/", "");
    // Both ways of marking a directory are set: Unix type 0x41ED in the upper half and the DOS bit
    // 0x10 in the lower. They are accepted because the name ends in a slash.
    dir.external_attr = 0x41ED0010;
    forge::Entry zip64 = entry("z.bin", "zip64 data", 0);
    zip64.file_size = 0xFFFFFFFF;
    // Just the uncompressed size is masked in the central record, so the field holds a single
    // value, the 10 bytes of "zip64 data".
    zip64.extra = forge::zip64_field({10}) + forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s);
    // The local header lists both sizes and puts the field after the other one instead of before
    // it. The extras therefore match only once the ZIP64 fields are taken out of each.
    zip64.local_extra = forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s) + forge::zip64_field({10, 10});
    zip64.local_file_size = 0xFFFFFFFF;
    forge::Entry described = entry("described.txt", "with a data descriptor");
    // Bit 3 says that CRC and sizes come after the data, so the local header need not hold them
    // and the reader has to rely on the central record.
    described.flags = 0x0008;
    described.data_descriptor = true;
    a.entries = {m, cp437, dir, zip64, described};
    a.comment = "archive comment";

    const auto archive = MissionArchive::from_bytes(forge::build(a));
    ASSERT_EQ(archive->members().size(), 5u);
    EXPECT_EQ(archive->comment(), "archive comment");
    EXPECT_EQ(archive->mission_text(), U"\uFEFFmission = {}");
    // An archive made from bytes has no file behind it. Asking whether the source changed
    // therefore gives no answer, which is different from false.
    EXPECT_FALSE(archive->source_path());
    EXPECT_FALSE(archive->fingerprint());
    EXPECT_EQ(archive->source_changed(), std::nullopt);

    const ArchiveMember& mm = archive->mission_member();
    // Refers to the element in members() itself and not to a copy, so it is valid as long as the
    // archive is.
    EXPECT_EQ(&mm, &archive->members()[0]);
    EXPECT_EQ(mm.name, U"mission");
    EXPECT_EQ(mm.compress_type, 8);
    EXPECT_EQ(mm.date_time, (DateTime{2024, 2, 29, 23, 59, 58}));
    EXPECT_EQ(mm.external_attr, 0x20u);
    EXPECT_EQ(mm.comment, "entry comment");
    EXPECT_EQ(mm.create_version, 63);
    EXPECT_EQ(mm.extract_version, 0x14);
    EXPECT_EQ(mm.internal_attr, 1);
    // The NTFS field was in the local header alone. It stays out of the central extra and is kept
    // in local_extra, so the writer can put each back where it was.
    EXPECT_EQ(mm.extra, "");
    EXPECT_EQ(mm.local_extra, forge::ntfs_field(12345));
    EXPECT_EQ(mm.local_header_extra(), forge::ntfs_field(12345));
    EXPECT_EQ(mm.flag_bits, 0x0802);

    const ArchiveMember& c = archive->members()[1];
    EXPECT_EQ(c.name, U"\u00e9t\u00e9.txt");
    EXPECT_EQ(c.flag_bits, 0);
    EXPECT_EQ(c.compress_type, 0);
    EXPECT_EQ(c.create_system, 3);
    // A zero DOS date has month and day 0. It is kept as it stands, since correcting it would
    // change the bytes on rewriting.
    EXPECT_EQ(c.date_time, (DateTime{1980, 0, 0, 0, 0, 0}));

    const ArchiveMember& d = archive->members()[2];
    EXPECT_TRUE(d.is_dir());
    EXPECT_EQ(d.data, "");

    const ArchiveMember& z = archive->members()[3];
    EXPECT_EQ(z.data, "zip64 data");
    // The ZIP64 field is dropped after use; its sizes describe this one file layout and not the
    // member.
    EXPECT_EQ(z.extra, forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s));
    EXPECT_EQ(z.local_extra, std::nullopt);  // equal once ZIP64 fields are gone

    EXPECT_EQ(archive->members()[4].data, "with a data descriptor");
    EXPECT_EQ(archive->members()[4].flag_bits, 0x0008);

    EXPECT_EQ(archive->member(U"l10n/"), &archive->members()[2]);
    // Lookup needs the exact spelling, even though aliases are compared without regard to case.
    EXPECT_EQ(archive->member(U"MISSION"), nullptr);
    EXPECT_EQ(archive->member_names(),
              (std::vector<Text>{U"mission", U"\u00e9t\u00e9.txt", U"l10n/", U"z.bin", U"described.txt"}));
    // Everything but the mission is opaque, the directory included: five members less one.
    EXPECT_EQ(archive->opaque_members().size(), 4u);
}

TEST(ArchiveReader, IdenticalCopiesAreKept) {
    forge::Archive a;
    // The copies stand on both sides of the mission, which shows that order and repeats are kept
    // and not merged.
    a.entries = {entry("a.ogg", "sound"), mission_entry(), entry("a.ogg", "sound")};
    const auto archive = MissionArchive::from_bytes(forge::build(a));
    ASSERT_EQ(archive->members().size(), 3u);
    // For a repeated name the lookup gives the first copy.
    EXPECT_EQ(archive->member(U"a.ogg"), &archive->members()[0]);
    EXPECT_EQ(archive->members()[0], archive->members()[2]);
    EXPECT_EQ(archive->opaque_members().size(), 2u);
    EXPECT_EQ(archive->member_names(), (std::vector<Text>{U"a.ogg", U"mission", U"a.ogg"}));
}

TEST(ArchiveReader, Boundaries) {
    {
        SCOPED_TRACE("ratio of 199.97 passes");
        std::string data;
        // One byte longer than the refused stream: 1311 * 200 = 262200, which is more than 262144,
        // so the ratio stays below 200.
        const std::string stream = deflate_of_exact_size(262144, 1311, data);
        EXPECT_NO_THROW(MissionArchive::from_bytes(with_attachment([&](auto& e) {
            e.data = data;
            e.compressed = stream;
        })));
    }
    {
        SCOPED_TRACE("members below 256 KiB are never ratio-tested");
        // One byte below the size at which the ratio is tested. Zeros deflate far better than 200
        // to 1, so this archive would be refused if the test applied.
        const std::string bytes = with_attachment([](auto&) {}, std::string(262143, '\0'));
        EXPECT_NO_THROW(MissionArchive::from_bytes(bytes));
    }
    {
        SCOPED_TRACE("a mission of exactly the limit loads, one byte more does not");
        // The 12 bytes taken off are the 11 of "mission = '" and the closing quote, which brings
        // the text to exactly 16777216 bytes.
        std::string lua = "mission = '" + std::string(16777216 - 12, 'x') + "'";
        ASSERT_EQ(lua.size(), 16777216u);
        forge::Archive a;
        a.entries = {entry("mission", lua, 0)};
        EXPECT_EQ(MissionArchive::from_bytes(forge::build(a))->mission_text().size(), 16777216u);
        // The data stays as it was and just the declared sizes grow. Both change because a stored
        // member with unequal sizes would get another refusal.
        a.entries[0].compressed_size = a.entries[0].file_size = 16777217;
        EXPECT_EQ(refusal_of(forge::build(a)), "'mission' member exceeds 16777216 bytes");
    }
    {
        SCOPED_TRACE("4096 records load, 4097 do not");
        forge::Archive a;
        a.entries.push_back(mission_entry());
        // The mission and f1 to f4095 together make 4096 records. Empty stored members need no
        // deflate stream.
        for (int i = 1; i < 4096; ++i) a.entries.push_back(entry("f" + std::to_string(i), "", 0));
        EXPECT_EQ(MissionArchive::from_bytes(forge::build(a))->members().size(), 4096u);
        a.entries.push_back(entry("f4096", "", 0));
        EXPECT_EQ(refusal_of(forge::build(a)), "archive has more than 4096 entries");
    }
    {
        SCOPED_TRACE("an empty deflated member holds an empty deflate stream");
        // Two bytes make the shortest deflate stream, a final block that holds nothing but its end
        // mark. An empty deflated member needs it; with no bytes at all it is refused, as in the
        // table above.
        const std::string bytes = with_attachment([](auto& e) { e.compressed = "\x03\x00"s; }, "");
        EXPECT_EQ(MissionArchive::from_bytes(bytes)->member(U"a.txt")->data, "");
    }
}

// The constructor repeats the checks on names and copies, so members put together in code are held
// to the same rules as members read from a file.
TEST(ArchiveReader, ConstructionChecksRunOnMembersMadeInCode) {
    ArchiveMember mission{.name = U"mission", .data = "mission = {}"};
    ArchiveMember a{.name = U"a.txt", .data = "one"};
    ArchiveMember b = a;
    b.flag_bits = 0x0800;  // flags alone do not make copies differ
    EXPECT_NO_THROW(MissionArchive({mission, a, b}));
    b.data = "two";
    EXPECT_EQ(refusal([&] { MissionArchive({mission, a, b}); }), "duplicate member name 'a.txt' has differing copies");
    ArchiveMember alias{.name = U"A.TXT", .data = "one"};
    EXPECT_EQ(refusal([&] { MissionArchive({mission, a, alias}); }), "case-aliased member name 'A.TXT'");
    // The mission is required here too; an archive object without one cannot be constructed.
    EXPECT_EQ(refusal([&] { MissionArchive({a}); }), "archive has no 'mission' member");
    EXPECT_EQ(refusal([&] { MissionArchive({mission, mission}); }), "duplicate textual member name 'mission' is refused");
}

TEST(ArchiveReader, AnAsciiMissionTextIsTheMembersOwnBytes) {
    // Held by a shared_ptr (as read), the archive lends an ASCII mission's
    // bytes to its text, which keeps the archive alive; other missions, and
    // an archive on the stack, give a decoded copy. The text is the same.
    const auto views = [](const quorvane::CompactText& text, const MissionArchive& archive) {
        return archive.lends_mission_bytes(text);
    };
    // The second mission has an accented letter that takes two bytes in UTF-8, so its bytes cannot
    // serve directly as one code point each.
    for (const std::string& mission : {"mission = { a = 'x' }\n"s, "mission = { a = '\xC3\xA9' }\n"s}) {
        const bool ascii = mission.find('\xC3') == std::string::npos;
        auto archive = MissionArchive::from_bytes(quorvane::archive::build_miz_bytes(
            quorvane::CompactText::from_bytes(mission)));
        // Watches whether the archive is still alive without keeping it alive.
        const std::weak_ptr<const MissionArchive> watch = archive;
        quorvane::CompactText text = archive->mission_text();
        EXPECT_EQ(views(text, *archive), ascii) << mission;
        EXPECT_EQ(text.to_bytes(), mission);
        // No shared_ptr owns this one, so a text could not extend its life and has to get a copy.
        const MissionArchive on_stack(archive->members());
        EXPECT_FALSE(views(on_stack.mission_text(), on_stack));
        EXPECT_EQ(on_stack.mission_text(), text);
        // Drops the test's own reference. The archive now survives just if the text holds it,
        // which is the ASCII case.
        archive.reset();
        EXPECT_EQ(watch.expired(), !ascii) << mission;
        EXPECT_EQ(text.to_bytes(), mission);
        // Replacing the text lets go of the last owner, so a lending archive is freed now and not
        // kept for good.
        text = quorvane::CompactText();
        EXPECT_TRUE(watch.expired());
    }
}

// ---------------------------------------------------------------------------
// Loading files

TEST(ArchiveLoad, LoadsWithFingerprint) {
    TempDir dir;
    const std::string bytes = archive_with([](auto&) {});
    const fs::path path = dir.write("m.miz", bytes);
    const auto archive = MissionArchive::load(path);
    // The expected values come from a separate stat call, so the fingerprint is not tested merely
    // against itself.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_TRUE(archive->fingerprint());
    const SourceFingerprint& fp = *archive->fingerprint();
    EXPECT_EQ(fp.path, path);
    EXPECT_TRUE(fp.path.is_absolute());
    EXPECT_EQ(fp.size, bytes.size());
    // Seconds and nanoseconds are joined into one count, in 64 bits because the product would not
    // fit in 32.
    EXPECT_EQ(fp.mtime_ns, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(fp, compute_fingerprint(path));
    EXPECT_EQ(archive->source_path(), path);
    EXPECT_EQ(archive->mission_text(), U"mission = {}\n");
    EXPECT_EQ(archive->source_changed(), false);
    // The hashing pass stays within the widest limit.
    EXPECT_NO_THROW(MissionArchive::load(path, limits_with([](auto& l) { l.max_archive_bytes = UINT64_MAX; })));

    // Same size and time, other bytes: only the hash tells.
    std::string changed = bytes;
    // Flips one bit of the last byte. The result need not be a valid archive, since source_changed
    // compares fingerprints and does not parse the file.
    changed[changed.size() - 1] ^= 1;
    dir.write("m.miz", changed);
    // Rewriting the file gave it a new modification time. The old times are put back, or the time
    // would give the change away before the hash is needed.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(archive->source_changed(), true);
    fs::remove(path);
    // A source that is gone counts as changed; the failure to read it does not come out as an
    // exception.
    EXPECT_EQ(archive->source_changed(), true);
}

TEST(ArchiveLoad, FingerprintOfKnownBytes) {
    TempDir dir;
    const fs::path path = dir.write("abc", "abc");
    const SourceFingerprint fp = compute_fingerprint(path);
    // The published SHA-256 test value for "abc", in lower-case hex.
    EXPECT_EQ(fp.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fp.size, 3u);
    // Called directly, the operating system's error comes through as it is. MissionArchive::load
    // wraps such errors in an ArchiveError that names the path.
    EXPECT_THROW(compute_fingerprint(dir.path() / "missing"), std::system_error);
}

TEST(ArchiveLoad, Refusals) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.miz";
    try {
        MissionArchive::load(missing);
        FAIL();
    } catch (const ArchiveError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + missing.string() + "': No such file or directory");
        ASSERT_TRUE(e.cause());
        try {
            std::rethrow_exception(e.cause());
        } catch (const std::system_error& os) {
            // The error code is still there in the cause, so callers can test for a missing file
            // without parsing the message.
            EXPECT_EQ(os.code(), std::errc::no_such_file_or_directory);
        }
    }
    EXPECT_EQ(refusal([&] { MissionArchive::load(dir.path()); }), "'" + dir.path().string() + "' is not a regular file");
    const fs::path fifo = dir.path() / "pipe";
    // Opening a pipe for reading normally blocks until someone opens it for writing. No one does
    // here, so a load that waited would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { MissionArchive::load(fifo); }), "'" + fifo.string() + "' is not a regular file");

    const fs::path good = dir.write("good.miz", archive_with([](auto&) {}));
    // This limit concerns the size of the file itself, not of the unpacked members.
    EXPECT_EQ(refusal([&] { MissionArchive::load(good, limits_with([](auto& l) { l.max_archive_bytes = 10; })); }),
              "archive exceeds 10 physical bytes");
    const fs::path bad = dir.write("bad.miz", archive_with([](auto& a) { a.trailing = "x"; }));
    EXPECT_EQ(refusal([&] { MissionArchive::load(bad); }), "ZIP trailing data or invalid comment size");
}

// Makes opening and reading fail in turn and checks that both come out as the same kind of error,
// with the path in the message and the system error as its cause.
TEST(ArchiveLoad, OperatingSystemFaultsNameThePath) {
    namespace platform = quorvane::platform;
    TempDir dir;
    const fs::path path = dir.write("m.miz", archive_with([](auto&) {}));
    const std::vector<std::pair<platform::Operation, int>> cases = {
        {platform::Operation::open_read, EACCES},
        {platform::Operation::read, EIO},
    };
    for (const auto& [operation, err] : cases) {
        SCOPED_TRACE(err);
        // The hook answers with an error number to make the operation fail or with 0 to let it
        // run. It lasts for one pass of the loop, so the faults do not add up.
        platform::ScopedFaultHook hook(
            [operation = operation, err = err](platform::Operation op, const fs::path&) { return op == operation ? err : 0; });
        try {
            MissionArchive::load(path);
            FAIL() << "no error";
        } catch (const ArchiveError& e) {
            // The text of the error is taken from the library and not written out here, as its
            // wording depends on the platform.
            EXPECT_EQ(std::string(e.what()), "cannot read '" + path.string() + "': " + std::generic_category().message(err));
            ASSERT_TRUE(e.cause());
            try {
                std::rethrow_exception(e.cause());
            } catch (const std::system_error& os) {
                EXPECT_EQ(os.code().value(), err);
            }
        }
    }
}

TEST(ArchiveLoad, AppendedWhileLoading) {
    TempDir dir;
    const fs::path path = dir.write("m.miz", archive_with([](auto&) {}));
    // Runs once the file has been hashed and adds four bytes, so the file that was hashed and the
    // file at the end of the load are no longer the same.
    detail::set_after_hash_hook([&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; });
    const std::string message = refusal([&] { MissionArchive::load(path); });
    // The hook refers to this test's local path and must be removed before the path goes away. The
    // message is stored first, so the hook is cleared before any expectation is tested.
    detail::set_after_hash_hook({});
    EXPECT_EQ(message, "source archive changed while being loaded");
    // Bytes in memory have no source file to compare, so this way in is not affected.
    EXPECT_NO_THROW(MissionArchive::from_bytes(archive_with([](auto&) {})));
}

TEST(ArchiveLoad, QuotedPathInMessages) {
    TempDir dir;
    // The name has a single quote and a tab: the first switches the message to double quotes, the
    // second appears as the two characters \t.
    const fs::path odd = dir.path() / "it's\tmissing.miz";
    EXPECT_EQ(refusal([&] { MissionArchive::load(odd); }),
              "cannot read \"" + dir.path().string() + "/it's\\tmissing.miz\": No such file or directory");
}

// ---------------------------------------------------------------------------
// The writer

using quorvane_test::central_records;

// Bad input has to be refused before the first byte is written. Each row is written to a file that
// already holds data, and that data must come out unchanged.
TEST(ArchiveWriter, PreChecksLeaveTheFileUnchanged) {
    const ArchiveMember a{.name = U"a.txt", .data = "a"};
    // Gives a list with one edited copy of the attachment, so a row shows just the field that is
    // wrong.
    const auto with = [&](const std::function<void(ArchiveMember&)>& edit) {
        ArchiveMember m = a;
        edit(m);
        return std::vector<ArchiveMember>{m};
    };
    struct Case {
        const char* label;
        Text mission;
        std::vector<ArchiveMember> members;
        std::string comment;
        std::string message;
    };
    // One more than the 4096 members that an archive may have.
    std::vector<ArchiveMember> many(4097, ArchiveMember{.name = U"x"});
    // The names must differ, or the repeats could be refused before the count is.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = U"f" + quorvane::text::from_ascii(std::to_string(i));
    // Exactly 4096, which would be allowed, but none of them is the mission. The writer adds one,
    // and that makes 4097.
    std::vector<ArchiveMember> full(many.begin(), many.begin() + 4096);
    const std::vector<Case> cases = {
        {"mission too large", Text(16777217, U'x'), {}, "", "edited mission exceeds the mission size limit"},
        {"too many members", U"m", many, "", "too many members to write"},
        {"too many with the appended mission", U"m", full, "", "too many members to write"},
        {"comment", U"m", {}, std::string(65536, 'c'), "ZIP comment exceeds 65535 bytes"},
        {"unsafe name", U"m", with([](auto& m) { m.name = U"../a"; }), "", "unsafe path segment in member name '../a'"},
        {"method", U"m", with([](auto& m) { m.compress_type = 12; }), "", "unsupported compression method for 'a.txt'"},
        {"directory with data", U"m", with([](auto& m) { m.name = U"l10n/"; }), "",
         "directory member has a payload 'l10n/'"},
        {"long extra", U"m", with([](auto& m) { m.extra = std::string(65536, '\0'); }), "",
         "ZIP entry metadata exceeds 65535 bytes"},
        {"long local extra", U"m", with([](auto& m) { m.local_extra = std::string(65536, '\0'); }), "",
         "ZIP entry metadata exceeds 65535 bytes"},
        {"long comment", U"m", with([](auto& m) { m.comment = std::string(65536, 'c'); }), "",
         "ZIP entry metadata exceeds 65535 bytes"},
        {"extra framing", U"m", with([](auto& m) { m.extra = "\x01\x02\x03"s; }), "",
         "truncated ZIP extra-field header"},
        {"local extra framing", U"m", with([](auto& m) { m.local_extra = "\x0a\x00\x09\x00"s; }), "",
         "truncated ZIP extra-field payload"},
        {"Unicode path alias", U"m", with([](auto& m) { m.local_extra = forge::unicode_path_field("b.txt"); }), "",
         "Unicode path extra field aliases another member name"},
        {"case alias", U"m", {a, ArchiveMember{.name = U"A.txt", .data = "a"}}, "", "case-aliased member name 'A.txt'"},
        {"textual duplicate", U"m",
         {ArchiveMember{.name = U"options", .data = "o"}, ArchiveMember{.name = U"options", .data = "o"}}, "",
         "duplicate textual member name 'options' is refused"},
        {"differing copies", U"m", {a, ArchiveMember{.name = U"a.txt", .data = "b"}}, "",
         "duplicate member name 'a.txt' has differing copies"},
        {"symbolic link", U"m", with([](auto& m) { m.external_attr = 0xA1FF0000; }), "", "special filesystem member 'a.txt'"},
        {"reparse point", U"m", with([](auto& m) { m.external_attr = 0x400; }), "", "reparse-point member 'a.txt'"},
        {"directory attribute", U"m", with([](auto& m) { m.external_attr = 0x10; }), "",
         "directory metadata without directory name 'a.txt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryFile file("keep");
        // The position is after "keep", so a write that came too early would show as extra bytes
        // at the end.
        file.seek(4);
        EXPECT_EQ(refusal([&] { write_miz(file, c.mission, c.members, c.comment); }), c.message);
        EXPECT_EQ(file.bytes(), "keep");
    }
    {
        SCOPED_TRACE("total size, the encoded mission included");
        std::vector<ArchiveMember> big(1);
        big[0].name = U"a.bin";
        // 268435446 bytes and the 11 of "mission = 1" make 268435457, one over the limit. Counting
        // the members alone would let this pass.
        big[0].data.resize(268435456 - 10);
        MemoryFile file;
        EXPECT_EQ(refusal([&] { write_miz(file, U"mission = 1", big); }), "total expanded output exceeds the size limit");
        EXPECT_EQ(file.bytes(), "");
    }
    MemoryFile file;
    // A lone surrogate has no UTF-8 form. That is an error in the value handed over, so it is
    // reported as a ValueError and not as an archive refusal; the same goes for the name below.
    EXPECT_THROW(write_miz(file, U"bad \xDC82"), quorvane::ValueError);
    EXPECT_THROW(write_miz(file, U"m", std::vector<ArchiveMember>{ArchiveMember{.name = U"\xD800.txt"}}),
                 quorvane::ValueError);
    EXPECT_EQ(file.bytes(), "");
}

TEST(ArchiveWriter, RoundTripKeepsEveryAttribute) {
    forge::Archive a;
    forge::Entry m = mission_entry("mission = 'old'");
    m.flags = 0x0002;
    m.external_attr = 0;
    // Present in the local header alone, to show that the writer keeps the two extras apart.
    m.local_extra = forge::ntfs_field(99);
    forge::Entry cp437 = entry("\x82t\x82.txt", "cp437 name", 0);
    cp437.create_system = 3;
    cp437.create_version = 30;
    cp437.external_attr = 0x81A40000;
    cp437.dos_date = 0;
    forge::Entry utf8 = entry("\xc3\xbc.txt", "utf-8 name");
    utf8.flags = 0x0800;
    utf8.comment = "comment";
    // The empty ZIP64 field must be gone after writing, while the time field beside it has to
    // stay.
    utf8.extra = forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s) + forge::zip64_field({});
    forge::Entry dir = entry("l10n/", "", 0);
    dir.external_attr = 0x10;
    a.entries = {m, cp437, utf8, dir, entry("sound.ogg", "ogg"), entry("sound.ogg", "ogg")};
    // Both copies get the same time, since copies that differ in date are refused on reading.
    a.entries[4].dos_time = a.entries[5].dos_time = forge::dos_time(12, 30, 44);
    a.comment = "archive comment";
    const auto loaded = MissionArchive::from_bytes(forge::build(a));

    MemoryFile file;
    // Members and comment are passed on as loaded; the new text takes the place of the mission
    // member's old data.
    write_miz(file, U"mission = 'new \u00e9'", loaded->members(), loaded->comment());
    const std::string written = file.bytes();
    const auto again = MissionArchive::from_bytes(written);
    EXPECT_EQ(again->mission_text(), U"mission = 'new \u00e9'");
    EXPECT_EQ(again->comment(), "archive comment");
    ASSERT_EQ(again->members().size(), loaded->members().size());
    // Starts at 1 because the mission at 0 has new data and is compared separately.
    for (std::size_t i = 1; i < loaded->members().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again->members()[i], loaded->members()[i]);
    }
    ArchiveMember expected_mission = loaded->members()[0];
    expected_mission.data = "mission = 'new \xc3\xa9'";
    // Everything but the data must be as loaded. flag_bits takes no part in this comparison: the
    // loaded mission had 0x0002 and its rewritten record has 0.
    EXPECT_EQ(again->members()[0], expected_mission);
    EXPECT_EQ(again->members()[0].local_extra, forge::ntfs_field(99));

    const auto records = central_records(written);
    // The compression option bit is not carried over, because the data has been compressed anew.
    // The raw records are examined here since the member comparison would not show it.
    EXPECT_EQ(records[0].flags, 0);
    EXPECT_EQ(records[0].external_attr, 0u);
    // A name read as code page 437 goes back to the same bytes, without the UTF-8 flag.
    EXPECT_EQ(records[1].name, "\x82t\x82.txt");
    EXPECT_EQ(records[1].flags, 0);
    EXPECT_EQ(records[1].method, 0);
    EXPECT_EQ(records[2].name, "\xc3\xbc.txt");
    EXPECT_EQ(records[2].flags, 0x0800);
    EXPECT_EQ(records[2].method, 8);
    EXPECT_EQ(records[2].extra, forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s));
    // Each copy is written with a local header of its own. The reader refuses two central records
    // that share one.
    EXPECT_NE(records[4].local_header_offset, records[5].local_header_offset);
}

// Large members are compressed side by side: each comes back whole, in its
// place, by its own method, among small ones.
TEST(ArchiveWriter, LargeMembersComeBackInTheirPlaces) {
    std::vector<std::pair<Text, std::string>> pairs;
    // A fixed seed gives the same data in every run, so a failure can be repeated.
    std::uint32_t seed = 5;
    for (int k = 0; k < 9; ++k) {
        std::string data;
        // Members 0, 3 and 6 have 100 to 106 bytes, the others from 110000 up to 390000, so small
        // ones lie between large ones.
        const std::size_t size = k % 3 == 0 ? 100 + k : 70000 + 40000 * k;
        for (std::size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Odd members get arbitrary bytes that hardly compress; even ones use the eight
            // letters a to h and compress well.
            data.push_back(static_cast<char>(k % 2 ? seed >> 24 : 'a' + (seed >> 29)));
        }
        pairs.emplace_back(U"member" + Text(1, static_cast<char32_t>(U'0' + k)) + U".bin", std::move(data));
    }
    Text mission = U"mission = { ";
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        for (const char c : std::to_string(seed % 100000)) mission.push_back(static_cast<char32_t>(c));
        mission += U", ";
    }
    mission += U"}";
    const auto built = MissionArchive::from_bytes(build_miz_bytes(mission, pairs));
    std::vector<ArchiveMember> members = built->members();
    // Members 2 and 4 are large and are now to be stored, while the one between them is still
    // deflated.
    members[2].compress_type = 0;
    members[4].compress_type = 0;
    // The mission was appended last and moves to the front, which shifts every other member by
    // one. The stored ones are therefore looked up at 3 and 5 further down, not at 2 and 4.
    std::rotate(members.begin(), members.end() - 1, members.end());  // the mission first
    MemoryFile file;
    write_miz(file, mission, members);
    const auto again = MissionArchive::from_bytes(file.bytes());
    ASSERT_EQ(again->members().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again->members()[i], members[i]);
    }
    const auto records = central_records(file.bytes());
    EXPECT_EQ(records[3].method, 0);
    EXPECT_EQ(records[4].method, 8);
    EXPECT_EQ(records[5].method, 0);
    EXPECT_LT(records[0].compressed_size, records[0].file_size);
}

TEST(ArchiveWriter, NameEncodings) {
    struct Case {
        Text name;
        // Empty means that the member was made in code; a value means the flags it was read with.
        // The writer chooses the name's encoding from this.
        std::optional<std::uint16_t> flags;
        std::string bytes;
        // In these rows nothing but bit 11 can be set on writing: 0x0802 goes in and 0x0800 comes
        // out.
        std::uint16_t written_flags;
    };
    const std::vector<Case> cases = {
        {U"\u00e9.txt", std::nullopt, "\xc3\xa9.txt", 0x0800},  // made in code, not ASCII
        {U"plain.txt", std::nullopt, "plain.txt", 0},
        {U"\u00e9.txt", 0, "\x82.txt", 0},                      // read as code page 437
        {U"\u20ac.txt", 0, "\xe2\x82\xac.txt", 0x0800},         // no code page 437 byte
        {U"plain.txt", 0x0800, "plain.txt", 0x0800},
        {U"\u00e9.txt", 0x0802, "\xc3\xa9.txt", 0x0800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        ArchiveMember m{.name = c.name, .data = "x"};
        m.flag_bits = c.flags;
        MemoryFile file;
        write_miz(file, U"m", std::vector<ArchiveMember>{m});
        const auto records = central_records(file.bytes());
        // The member and the mission that the writer appends after it.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].name, c.bytes);
        EXPECT_EQ(records[0].flags, c.written_flags);
        zip::MemorySource src(file.bytes());
        // The first member's local header is at offset 0. Its name and flags must equal those in
        // the central record, or the reader would refuse the archive.
        const auto local = zip::read_local_header(src, 0);
        EXPECT_EQ(local.name, c.bytes);
        EXPECT_EQ(local.flags, c.written_flags);
        // Whichever encoding was chosen, reading must give back the same code points.
        EXPECT_EQ(MissionArchive::from_bytes(file.bytes())->members()[0].name, c.name);
    }
}

TEST(ArchiveWriter, AppendsMissionAndBuildsBytes) {
    const std::vector<std::pair<Text, std::string>> pairs = {{U"options", "options = {}"},
                                                             {U"stored.bin", "data"}};
    const std::string bytes = build_miz_bytes(U"mission = {}", pairs, "c");
    const auto archive = MissionArchive::from_bytes(bytes);
    ASSERT_EQ(archive->members().size(), 3u);
    // The pairs keep their order and the mission, which is not among them, comes last.
    EXPECT_EQ(archive->member_names(), (std::vector<Text>{U"options", U"stored.bin", U"mission"}));
    const ArchiveMember& m = archive->members()[2];
    EXPECT_EQ(m.compress_type, 8);
    // The earliest date a ZIP entry can normally hold. With a fixed date the output does not
    // depend on when it was built.
    EXPECT_EQ(m.date_time, (DateTime{1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(m.external_attr, 0u);
    EXPECT_EQ(m.create_version, 20);
    EXPECT_EQ(m.extract_version, 20);
    EXPECT_EQ(m.data, "mission = {}");
    EXPECT_EQ(archive->comment(), "c");
    EXPECT_EQ(archive->members()[0].flag_bits, 0);

    // Stored stays stored, and a date survives (seconds in steps of two).
    ArchiveMember stored{.name = U"s.bin", .data = "stored", .compress_type = 0,
                         .date_time = {2107, 12, 31, 23, 59, 58}};
    MemoryFile file;
    write_miz(file, U"m", std::vector<ArchiveMember>{stored});
    const auto read = MissionArchive::from_bytes(file.bytes());
    // The date uses the last year the format can hold, 1980 + 127 = 2107, and an even second,
    // because odd ones cannot be stored.
    EXPECT_EQ(read->members()[0], stored);
}

TEST(ArchiveWriter, WritesFromTheCurrentPosition) {
    MemoryFile file("prefix");
    // Moves to the end of the existing text; the archive is to follow it, not overwrite it.
    file.seek(6);
    write_miz(file, U"mission = {}");
    EXPECT_EQ(file.bytes().substr(0, 6), "prefix");
    // Offsets count from where the archive starts, not from the start of the file. Cut off at 6,
    // the archive loads by itself, whereas a prefix would be refused.
    EXPECT_EQ(MissionArchive::from_bytes(std::string_view(file.bytes()).substr(6))->mission_text(), U"mission = {}");
    // The writer reads the archive back for checking, so it must return to the end for a caller
    // who goes on writing.
    EXPECT_EQ(file.tell(), file.bytes().size());
}

TEST(ArchiveWriter, PlatformFileAndOperatingSystemFaults) {
    TempDir dir;
    quorvane::platform::TemporaryFile created = quorvane::platform::create_temporary(dir.path());
    const fs::path path = created.path;
    {
        // The adapter uses the handle that belongs to the temporary file, so flush and close come
        // after the write and before the file is loaded by path.
        PlatformFile file(created.file);
        write_miz(file, U"mission = {}", std::vector<ArchiveMember>{ArchiveMember{.name = U"a", .data = "a"}});
        file.flush();
        created.file.close();
    }
    EXPECT_EQ(MissionArchive::load(path)->member(U"a")->data, "a");
    quorvane::platform::File handle = quorvane::platform::open_read(path);
    PlatformFile read_only(handle);
    // The handle was opened for reading, so the first write fails. The system error reaches the
    // caller as it is, not as an ArchiveError.
    EXPECT_THROW(write_miz(read_only, U"mission = {}"), std::system_error);
}

// A mission text held in pieces (an edited one) is compressed piece by piece
// instead of encoded whole: what is read back is the text, whatever the
// widths of its code points and wherever they fall against the pieces, and
// a stored mission member still gets the text's bytes.
TEST(ArchiveWriter, TextsHeldInPiecesComeBackWhole) {
    using quorvane::CompactText;
    std::string base;
    std::uint32_t seed = 9;
    // 600000 bytes are more than two pieces of 262144, so there are two inner boundaries at which
    // a character can fall.
    while (base.size() < 600000) {
        seed = seed * 1664525u + 1013904223u;
        base += "[" + std::to_string(seed % 100000) + "] = 'x', ";
    }
    const CompactText whole = CompactText::from_bytes(base);
    struct Case {
        const char* label;
        // Positions refer to the text before any insert. Two characters at 262143 land on both
        // sides of the first boundary and push an insert at 524287 on to 524289.
        std::vector<std::pair<std::size_t, Text>> inserts;  // at, code points
    };
    // The pieces the writer compresses are 262144 code points long.
    const std::vector<Case> cases = {
        {"ascii", {{1000, U"-- a note\n"}, {400000, U"x"}}},
        {"latin-1 across a piece's end", {{262143, U"\u00e9\u00e9"}, {524287, U"\u00b0"}}},
        {"two bytes wide", {{262140, U"\u0436\u0436\u0436\u0436\u0436\u0436"}, {10, U"\u3042"}}},
        {"four bytes wide", {{262143, U"\U0001F600"}, {300000, U"\u00e9"}}},
    };
    for (const Case& c : cases) {
        // The deflated and the stored member take different ways through the writer, and both must
        // give the same text.
        for (const int method : {8, 0}) {
            SCOPED_TRACE(std::string(c.label) + (method == 8 ? ", deflated" : ", stored"));
            std::vector<CompactText::Piece> ordered;
            std::size_t from = 0;
            std::vector<std::pair<std::size_t, Text>> sorted = c.inserts;
            // The pieces are laid out from front to back, so the inserts have to be in ascending
            // order; one row lists 262140 before 10.
            std::sort(sorted.begin(), sorted.end());
            for (const auto& [at, inserted] : sorted) {
                // The untouched stretch since the last insert, given as start and length. It
                // refers to the base text, so the result really is held in pieces.
                ordered.emplace_back(whole, from, at - from);
                ordered.emplace_back(quorvane::TextView(inserted));
                from = at;
            }
            // The rest after the last insert; without it the text would end there.
            ordered.emplace_back(whole, from, whole.size() - from);
            const CompactText text = CompactText::concat(ordered);
            // (A text of four bytes per code point is always held in one block.)
            ASSERT_EQ(text.contiguous_data() == nullptr, text.width() < 4);
            Text expected = whole.to_text();
            // Inserts from the back, so the positions of the earlier ones do not move. This gives
            // the expected text without using the concatenation under test.
            for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) expected.insert(it->first, it->second);
            ASSERT_EQ(text, expected);

            const std::vector<ArchiveMember> members{
                ArchiveMember{.name = U"a.txt", .data = "a"},
                ArchiveMember{.name = U"mission", .compress_type = method},
            };
            MemoryFile file;
            write_miz(file, text, members);
            const auto back = MissionArchive::from_bytes(file.bytes());
            EXPECT_EQ(back->mission_text(), text);
            EXPECT_EQ(back->mission_member().data, text.to_bytes());
            EXPECT_EQ(back->members()[0], members[0]);
            EXPECT_EQ(central_records(file.bytes())[1].method, method);
        }
    }
}

// The pieces of such a text are compressed on several threads, each stream
// into a room made for it beforehand; a piece that does not compress to fit
// there (bytes with little to repeat) is compressed again on the calling
// thread. Either way the member's stream is the pieces' streams as a
// DeflatePiece makes each (primed with the 32768 code points before it, fed
// 16384 at a time), one after the other, and reads back as the text.
TEST(ArchiveWriter, PiecesThatOverflowTheirRoomsGiveTheSameStream) {
    using quorvane::CompactText;
    // Has to equal the piece length used by the writer, because the expected stream below is cut
    // at the same places.
    constexpr std::size_t PIECE = 262144;
    std::string base;
    std::uint32_t seed = 77;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Twelve pieces, every third one of random printable bytes; the last short.
    for (std::size_t k = 0; k < 12; ++k) {
        // The last stretch is shorter by 150000, so the final piece is not a full one; the base
        // comes to 12 * 262144 - 150000 = 2995728 bytes.
        const std::size_t stop = (k + 1) * PIECE - (k == 11 ? 150000 : 0);
        if (k % 3 == 1) {
            while (base.size() < stop) base += static_cast<char>(33 + (next() >> 24) % 90);
        } else {
            while (base.size() < stop) base += "[" + std::to_string(next() % 100) + "] = 'x', ";
            // Cuts the last phrase off at the boundary, so that repetitive and random stretches
            // each fill exactly one piece before any insert moves them.
            base.resize(stop);
        }
    }
    const CompactText whole = CompactText::from_bytes(base);
    // One insert, ASCII or wider; and ASCII inserts every 7001 code points,
    // so that the runs end anywhere against the pieces and the stretches
    // they are fed in (an ASCII run is fed from where it lies).
    std::vector<std::pair<const char*, CompactText>> texts;
    for (const Text& inserted : {Text(U"zz"), Text(U"\u00e9\u3042")}) {
        texts.emplace_back(inserted[0] == U'z' ? "ascii" : "wider",
                           CompactText::concat({CompactText::Piece(whole, 0, 5000), quorvane::TextView(inserted),
                                                CompactText::Piece(whole, 5000, whole.size() - 5000)}));
    }
    const Text note = U"-- n\n";
    std::vector<CompactText::Piece> runs;
    // 2995728 / 7001 gives 428 stretches, each followed by a 5-character note, so the text has 856
    // runs. The last stretch is shorter, hence the minimum.
    for (std::size_t at = 0; at < whole.size(); at += 7001) {
        runs.emplace_back(whole, at, std::min<std::size_t>(7001, whole.size() - at));
        runs.emplace_back(quorvane::TextView(note));
    }
    texts.emplace_back("ascii in many runs", CompactText::concat(runs));
    ASSERT_GT(texts.back().second.pieces(), 100u);
    for (const auto& [label, text] : texts) {
        SCOPED_TRACE(label);
        // Rounds up, so a part at the end counts as a piece of its own.
        const std::size_t pieces = (text.size() + PIECE - 1) / PIECE;
        std::string expected;
        for (std::size_t k = 0; k < pieces; ++k) {
            const std::size_t from = k * PIECE;
            const std::size_t to = std::min(text.size(), from + PIECE);
            // The first piece has nothing before it; the later ones are primed with 32768 code
            // points, the greatest distance that deflate can refer back to.
            const std::size_t primed = std::min<std::size_t>(from, 32768);
            std::string bytes;
            text.to_bytes(from - primed, primed, bytes);
            // The flag marks the last piece. The others leave the stream open, so that their
            // outputs can be joined into one.
            zip::DeflatePiece piece(bytes, k + 1 == pieces);
            // The feed length is part of the expectation, since compressed output may depend on
            // how the input is divided.
            for (std::size_t at = from; at < to; at += 16384) {
                text.to_bytes(at, std::min<std::size_t>(16384, to - at), bytes);
                piece.feed(bytes);
            }
            expected += piece.finish();
        }
        MemoryFile file;
        write_miz(file, text, std::vector<ArchiveMember>{ArchiveMember{.name = U"mission", .compress_type = 8}});
        const auto record = central_records(file.bytes()).at(0);
        zip::MemorySource src(file.bytes());
        // The offset of the data is read from the local header, whose name and extra field can
        // vary in length.
        const std::uint64_t data_at = zip::read_local_header(src, record.local_header_offset).data_offset;
        EXPECT_EQ(record.compressed_size, expected.size());
        // Compared as a plain condition, so a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(file.bytes().substr(data_at, record.compressed_size) == expected);
        EXPECT_EQ(MissionArchive::from_bytes(file.bytes())->mission_text(), text);
    }
}

// Loading with the mission member's bytes handed over: the same archive as
// `load` but for that member's bytes, which the sink gets in order and the
// archive does not keep; the member is checked as `load` checks it.
TEST(ArchiveLoad, MissionBytesPassedNotKept) {
    TempDir dir;
    std::string mission = "mission = { ";
    // Makes the mission several hundred kilobytes long, enough to be handed over in more than one
    // part.
    for (int i = 0; i < 100000; ++i) mission += std::to_string(i) + ", ";
    mission += "}\n";
    const std::string bytes = archive_with([&](forge::Archive& a) {
        a.entries[0] = mission_entry(mission);
        a.entries.push_back(entry("b.txt", "bee", 0));
    });
    const fs::path path = dir.write("m.miz", bytes);
    std::string passed;
    std::size_t calls = 0;
    // Appends in the order of the calls, so the comparison with the mission also shows that the
    // parts come in sequence and without gaps.
    const auto sink = [&](std::string_view b) {
        passed += b;
        ++calls;
    };
    const auto loaded = MissionArchive::load_passing_mission(path, sink);
    const auto whole = MissionArchive::load(path);
    EXPECT_EQ(passed, mission);
    EXPECT_GT(calls, 1u);
    // The member is still listed with its attributes, but its bytes were passed on and not kept.
    EXPECT_TRUE(loaded->mission_member().data.empty());
    EXPECT_EQ(loaded->opaque_members().size(), 2u);
    for (std::size_t i = 0; i < loaded->members().size(); ++i) {
        ArchiveMember m = loaded->members()[i];
        // Puts the bytes back into a copy, so that one comparison covers the remaining attributes
        // of the mission and the whole of the other members.
        if (m.name == U"mission") m.data = mission;
        EXPECT_EQ(m, whole->members()[i]);
    }
    EXPECT_EQ(loaded->fingerprint(), whole->fingerprint());

    // A mission member whose bytes do not match its CRC is refused as by
    // `load`, and so is one cut short.
    const fs::path bad_crc = dir.write("crc.miz", archive_with([&](forge::Archive& a) {
        a.entries[0] = mission_entry(mission);
        // Both headers get the same wrong value, so the fault cannot show before the contents have
        // been read and summed.
        a.entries[0].crc = 1234;
        a.entries[0].local_crc = 1234;
    }));
    const fs::path short_member = dir.write("short.miz", archive_with([&](forge::Archive& a) {
        a.entries[0] = mission_entry(mission);
        // Declares ten bytes more than the stream gives, again in both headers.
        a.entries[0].file_size = static_cast<std::uint32_t>(mission.size() + 10);
        a.entries[0].local_file_size = static_cast<std::uint32_t>(mission.size() + 10);
    }));
    for (const fs::path& p : {bad_crc, short_member}) {
        SCOPED_TRACE(p.filename().string());
        // The expected message comes from load itself, so the two ways of loading cannot drift
        // apart in what they report.
        const std::string expected = refusal([&] { MissionArchive::load(p); });
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(refusal([&] { MissionArchive::load_passing_mission(p, [](std::string_view) {}); }), expected);
    }
}

// A file whose read-back serves altered bytes, as a faulty disk might.
class TamperedFile final : public WritableFile {
public:
    // The function gets the complete written file and may change bytes or cut the file short.
    explicit TamperedFile(std::function<void(std::string&)> tamper) : tamper_(std::move(tamper)) {}
    std::uint64_t tell() override { return inner_.tell(); }
    void seek(std::uint64_t position) override { inner_.seek(position); }
    void write(std::string_view bytes) override { inner_.write(bytes); }
    // Changes the contents once, just before the first read. This relies on the writer reading
    // only after it has written the whole archive, so the change hits the read-back and not the
    // writing.
    std::size_t read(char* dst, std::size_t n) override {
        if (!tampered_) {
            // The replacement file has a position of its own, so the old one is noted here and set
            // again below; otherwise the read would return bytes from the wrong place.
            const std::uint64_t at = inner_.tell();
            std::string bytes = inner_.bytes();
            tamper_(bytes);
            inner_ = MemoryFile(std::move(bytes));
            inner_.seek(at);
            tampered_ = true;
        }
        return inner_.read(dst, n);
    }

private:
    std::function<void(std::string&)> tamper_;
    MemoryFile inner_;
    // Keeps later reads from applying the change again; flipping the same bit twice would undo it.
    bool tampered_ = false;
};

TEST(ArchiveWriter, ReadBackRefusals) {
    ArchiveMember a{.name = U"a.txt", .data = "aaaa", .compress_type = 0};
    // With flags given, the name follows the encoding rule for members that were read. It is plain
    // ASCII, so bit 11 stays clear and setting it in the file is a difference.
    a.flag_bits = 0;
    // Makes the local extra differ from the central one, so the read-back has to look at the local
    // header itself.
    a.local_extra = forge::ntfs_field(1);
    const std::vector<ArchiveMember> members{a};
    // Layout: local header of a.txt at 0 (30 + 5 name + 36 extra + 4 data).
    const std::vector<std::pair<std::function<void(std::string&)>, std::string>> cases = {
        {[](std::string& b) { b[b.size() - 22] = 'X'; },
         "written archive is unreadable: no end of central directory record"},
        {[](std::string& b) { b.resize(b.size() - 30); }, "written archive is unreadable: no end of central directory record"},
        {[](std::string& b) { b[b.find("PK\x01\x02"s) + 46] = 'b'; },
         "written archive entries differ from the intended members"},
        {[](std::string& b) { b[0] = 'X'; }, "written archive has an invalid local header"},
        {[](std::string& b) { b[30] = 'A'; }, "written ZIP name bytes differ from the member's name encoding"},
        {[](std::string& b) { b[6] = 0x00; b[7] = 0x08; }, "written ZIP name bytes differ from the member's name encoding"},
        {[](std::string& b) { b[35 + 10] ^= 1; }, "written ZIP headers differ from the intended metadata"},
    };
    // Without an archive comment the end record starts 22 bytes before the end of the file. Bytes
    // 0, 6, 30 and 35 of the file are the first local header's signature, flags, name and extra
    // field.
    for (const auto& [tamper, message] : cases) {
        SCOPED_TRACE(message);
        // A new file for each case, since the change is made once per object.
        TamperedFile file(tamper);
        EXPECT_EQ(refusal([&] { write_miz(file, U"mission = {}", members); }), message);
    }
}

// ---------------------------------------------------------------------------
// Real missions

TEST(ArchiveRealData, EveryMissionLoadsOrIsRefusedAndRoundTrips) {
    // The missions that the safety contract refuses, with the reason.
    const std::map<std::string, std::string> refused = {
        {"rsr-cau-crlf.miz", "'mission' member exceeds 16777216 bytes"},
        {"rsr-syria.miz", "'mission' member exceeds 16777216 bytes"},
        // Written by Info-ZIP: its local timestamp fields carry more times
        // than the central ones.
        {"pretense-syr-nonme.miz", "different local and central ZIP extras cannot be preserved"},
    };
    const std::vector<fs::path> files = quorvane_test::real_mission_files();
    // The real missions may not be present on every machine; without them the test is skipped and
    // does not fail.
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t loaded = 0;
    for (const fs::path& path : files) {
        const std::string file = path.filename().string();
        SCOPED_TRACE(file);
        const auto expected = refused.find(file);
        if (expected != refused.end()) {
            // A listed mission must be refused for exactly the recorded reason. If it starts to
            // load, this fails and the table has to be brought up to date.
            EXPECT_EQ(refusal([&] { MissionArchive::load(path); }), expected->second);
            continue;
        }
        const auto archive = MissionArchive::load(path);
        ++loaded;
        MemoryFile out;
        // Writes everything back unedited, so any difference afterwards comes from reading or
        // writing.
        write_miz(out, archive->mission_text(), archive->members(), archive->comment());
        const auto again = MissionArchive::from_bytes(out.bytes());
        EXPECT_EQ(again->comment(), archive->comment());
        EXPECT_EQ(again->mission_text(), archive->mission_text());
        ASSERT_EQ(again->members().size(), archive->members().size());
        for (std::size_t i = 0; i < archive->members().size(); ++i) {
            EXPECT_EQ(again->members()[i], archive->members()[i]) << i;
        }
    }
    // Guards against a nearly empty directory, with which the loop would pass after testing next
    // to nothing.
    EXPECT_GE(loaded, 15u);
}

}  // namespace
