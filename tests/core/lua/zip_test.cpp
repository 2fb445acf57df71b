/*
 * Checks reading, decoding and writing of ZIP data on archives and streams built in memory. The
 * reading tests let the forge build an archive whose header fields can be set to bad values, then
 * parse its bytes. The data tests pass deflate streams to the code through a MemorySource, and the
 * writer tests collect the output in a StringSink and parse it with the readers tested further up.
 * CRCs and inflated bytes are compared with the forge's own, so a mistake shared by reader and
 * writer still shows. Broken structure surfaces as an exception, while cut, overlong or trailing
 * member data comes back as a DataStatus.
 */
#include "quorvane/core/lua/zip.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/zip_forge.hpp"
#include "support/zip_records.hpp"

namespace zip = quorvane::zip;
namespace forge = quorvane::forge;
using namespace std::string_literals;

namespace {

// Gathers what the writer sends, call after call, so that a test can parse the finished archive
// from `out`.
class StringSink : public zip::Sink {
public:
    void write(std::string_view bytes) override { out.append(bytes); }
    std::string out;
};

using quorvane_test::central_records;

// `count` bytes that compress somewhat: every `every`-th a random byte, the
// others one of the first letters (fewer the larger `shift`), from `seed`.
std::string varied_bytes(int count, std::uint32_t seed, int every, int shift) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Unsigned 32-bit arithmetic wraps, so a seed gives the same bytes on each run. The shift
        // sets how many top bits choose the letter: 29 leaves three, 'a' to 'h'; 28 leaves four,
        // 'a' to 'p'. With `every` 1 the remainder is 0 at each index, so all bytes are random and
        // the shift has no effect.
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<char>(i % every == 0 ? seed >> 24 : 'a' + (seed >> shift)));
    }
    return out;
}

TEST(ZipExtra, SplitsAndRefusesBadFraming) {
    using Kind = zip::ExtraFieldError::Kind;
    struct Case {
        std::string area;
        std::size_t fields;
        // Set when the area must be refused; `fields` is then not looked at.
        std::optional<Kind> fault;
    };
    // An extra field is a two-byte id and a two-byte length, low byte first, then the payload. The
    // fourth area ends in three bytes, one short of that header; the last states five payload
    // bytes and holds two. The s suffix keeps the zero bytes, at which a plain literal would end.
    const std::vector<Case> cases = {
        {"", 0, std::nullopt},
        {forge::ntfs_field() + forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"), 2, std::nullopt},
        {forge::extra_field(0x9999, ""), 1, std::nullopt},
        {forge::ntfs_field() + "\x01\x00\x02"s, 0, Kind::truncated_header},
        {"\x0a\x00\x05\x00\x01\x02"s, 0, Kind::truncated_payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.area));
        if (c.fault) {
            try {
                zip::split_extra(c.area);
                // FAIL returns from the test, so a split that does not throw also skips the areas
                // after it.
                FAIL() << "no error";
            } catch (const zip::ExtraFieldError& e) {
                EXPECT_EQ(e.kind(), *c.fault);
            }
        } else {
            EXPECT_EQ(zip::split_extra(c.area).size(), c.fields);
        }
    }
}

TEST(ZipExtra, StripZip64KeepsEveryOtherFieldInOrder) {
    const std::string a = forge::extra_field(0x5455, "abc");
    const std::string b = forge::ntfs_field(7);
    const std::string z = forge::zip64_field({1, 2});
    // ZIP64 fields go wherever they stand, here at the front and between two others, and the rest
    // is joined byte for byte.
    EXPECT_EQ(zip::strip_zip64(z + a + z + b), a + b);
    EXPECT_EQ(zip::strip_zip64(a + b), a + b);
    EXPECT_EQ(zip::strip_zip64(""), "");
}

TEST(ZipUtf8, FirstInvalidOffset) {
    // The offset is that of the sequence's first byte, not of the byte where it breaks: in the bad
    // continuation case the parenthesis at 2 is wrong, yet 1 is expected. A leading byte order
    // mark is valid.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"mission", std::nullopt},
        {"\xEF\xBB\xBFmission", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"\xF0\x9F\x98\x80", std::nullopt},
        {"a\xFF", 1},
        {"\xC0\x80", 0},              // overlong
        {"ab\xED\xA0\x80", 2},        // surrogate
        {"ab\xE2\x82", 2},            // truncated at the end
        {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
        {"x\xC3(", 1},                // bad continuation
        {"\x82.txt", 0},              // a lone code page 437 byte
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(zip::invalid_utf8_offset(bytes), expected);
    }
}

TEST(ZipCrc, KnownValue) {
    // The well-known check value of this CRC-32 for the nine digits, so the test leans on no other
    // CRC code.
    EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(zip::crc32(""), 0u);
}

TEST(ZipEndRecord, LastSignatureWins) {
    // Each signature with its four dots takes eight bytes, so the two start at 0 and 8; a search
    // that stopped at the first would give 0.
    const std::string tail = "PK\x05\x06....PK\x05\x06...."s;
    EXPECT_EQ(zip::find_end_signature(tail), 8u);
    EXPECT_EQ(zip::find_end_signature("PK\x05"), std::nullopt);
    EXPECT_EQ(zip::find_end_signature(""), std::nullopt);
}

TEST(ZipCentral, ReadsEveryField) {
    forge::Entry e;
    e.name = "l10n/DEFAULT/dictionary";
    e.data = "hello";
    // The UTF-8 bit 0x0800 and one bit besides, so the flags have to come through whole.
    e.flags = 0x0802;
    e.create_version = 45;
    e.create_system = 3;
    // The record splits these two bytes: the low one, 0x14, is version 20 (2.0), and the high one,
    // 0x01, is kept apart in extract_version_high.
    e.extract_version = 0x0114;
    e.internal_attr = 1;
    e.external_attr = 0x81A40000;
    e.extra = forge::ntfs_field(5);
    e.comment = "c";
    // A leap day and the last even second of a day: DOS time counts seconds in steps of two, so 59
    // could not come back.
    e.dos_date = forge::dos_date(2024, 2, 29);
    e.dos_time = forge::dos_time(23, 59, 58);
    forge::Archive a;
    a.entries = {e};
    const auto records = central_records(forge::build(a));
    ASSERT_EQ(records.size(), 1u);
    const zip::CentralRecord& r = records[0];
    EXPECT_EQ(r.create_version, 45);
    EXPECT_EQ(r.create_system, 3);
    EXPECT_EQ(r.extract_version, 0x14);
    EXPECT_EQ(r.extract_version_high, 0x01);
    EXPECT_EQ(r.flags, 0x0802);
    // The entry sets no method, so this is the forge's default, deflate.
    EXPECT_EQ(r.method, 8);
    EXPECT_EQ(r.dos_date, e.dos_date);
    EXPECT_EQ(r.dos_time, e.dos_time);
    // The CRC and the file size belong to the data before compression.
    EXPECT_EQ(r.crc, forge::crc32("hello"));
    EXPECT_EQ(r.file_size, 5u);
    EXPECT_EQ(r.internal_attr, 1);
    EXPECT_EQ(r.external_attr, 0x81A40000u);
    EXPECT_EQ(r.local_header_offset, 0u);
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.extra, e.extra);
    EXPECT_EQ(r.comment, "c");
    EXPECT_FALSE(r.zip64);
}

TEST(ZipCentral, Zip64FieldsSupplyMarkedValuesInOrder) {
    forge::Entry e;
    e.name = "a";
    e.data = "abc";
    e.method = 0;
    // 0xFFFFFFFF in a 32-bit field says that the value is in the ZIP64 field. That field holds
    // just the marked values, in a fixed order: here 3 goes to the size and 0 to the offset. The
    // compressed size is not marked, so it keeps its own 3 (the data is stored) and must not use
    // up a value.
    e.file_size = 0xFFFFFFFF;
    e.header_offset = 0xFFFFFFFF;
    e.extra = forge::zip64_field({3, 0});  // original size, then the offset
    forge::Archive a;
    a.entries = {e};
    const auto records = central_records(forge::build(a));
    EXPECT_EQ(records[0].file_size, 3u);
    EXPECT_EQ(records[0].compressed_size, 3u);
    EXPECT_EQ(records[0].local_header_offset, 0u);
    EXPECT_TRUE(records[0].zip64);
}

TEST(ZipCentral, UnreadableRecords) {
    // Gives each case a fresh readable entry, so that the change made to it is what gets it
    // refused.
    const auto base = [] {
        forge::Entry e;
        e.name = "a";
        e.data = "abc";
        return e;
    };
    std::vector<std::pair<std::string, forge::Entry>> cases;
    {
        auto e = base();
        // Versions are written as tens and units: 64 means 6.4.
        e.extract_version = 64;
        cases.emplace_back("version needed above 6.3", e);
    }
    {
        auto e = base();
        e.flags = 0x0800;
        e.name = "\x82.txt";
        cases.emplace_back("name flagged UTF-8 is not", e);
    }
    {
        auto e = base();
        // The field states 0x20, or 32, payload bytes, and one follows.
        e.extra = "\x0a\x00\x20\x00\x00"s;
        cases.emplace_back("extra payload runs past the area", e);
    }
    {
        auto e = base();
        e.compressed_size = 0xFFFFFFFF;
        // The field is present but empty, so the marked size finds no value in it.
        e.extra = forge::zip64_field({});
        cases.emplace_back("ZIP64 field lacks the compressed size", e);
    }
    {
        auto e = base();
        e.file_size = 0xFFFFFFFF;
        cases.emplace_back("marked size without a ZIP64 field", e);
    }
    for (const auto& [label, entry] : cases) {
        SCOPED_TRACE(label);
        forge::Archive a;
        a.entries = {entry};
        EXPECT_THROW(central_records(forge::build(a)), zip::ZipError);
    }
    // A short tail of fewer than four bytes is left to the caller.
    auto e = base();
    // split_extra refuses three leftover bytes as a truncated header; reading the directory keeps
    // them in `extra` unchanged.
    e.extra = "\x01\x02\x03"s;
    forge::Archive a;
    a.entries = {e};
    EXPECT_EQ(central_records(forge::build(a))[0].extra, "\x01\x02\x03"s);
}

TEST(ZipLocal, ReadsHeaderAndRefusesBadOnes) {
    forge::Entry e;
    e.name = "abc";
    e.data = "payload";
    // The local header has an extra area of its own, which need not equal the central one.
    e.local_extra = forge::ntfs_field(1);
    forge::Archive a;
    a.entries = {e};
    const std::string bytes = forge::build(a);
    zip::MemorySource src(bytes);
    const zip::LocalHeader h = zip::read_local_header(src, 0);
    EXPECT_EQ(h.name, "abc");
    EXPECT_EQ(h.extra, *e.local_extra);
    EXPECT_EQ(h.crc, forge::crc32("payload"));
    // The data follows the 30 fixed header bytes, the 3 of the name and the 36 of the NTFS field,
    // so it starts at 69.
    EXPECT_EQ(h.data_offset, 30u + 3 + 36);
    EXPECT_THROW(zip::read_local_header(src, 1), zip::ZipError);               // no signature
    // Ten bytes remain here, too few for the 30 fixed ones.
    EXPECT_THROW(zip::read_local_header(src, bytes.size() - 10), zip::ZipError);  // truncated
}

TEST(ZipData, StatusesOfMemberData) {
    const std::string text(5000, 'x');
    const std::string deflated = forge::deflate(text);
    // Every compressed byte is taken in while the first 1 MiB output window
    // fills; the rest of the output is still pending in the decoder.
    const std::string past_window((1 << 20) + 1, 'a');
    const std::string past_window_deflated = forge::deflate(past_window, 1);
    struct Case {
        const char* label;
        std::string stored;   // the bytes the source holds
        // May exceed the length of `stored`; the reader then meets the end of the source first.
        std::uint64_t compressed_size;
        // The size the record claims for the decoded data; output stops at one byte more.
        std::uint64_t declared;
        std::uint16_t method;
        zip::DataStatus status;
        // Not compared for truncated and incomplete data.
        std::size_t size;  // bytes returned
    };
    // A source that ends before the stated compressed size is truncated; one that holds it all,
    // but whose deflate stream never reaches its end, is incomplete. So zero compressed bytes are
    // incomplete, while the two-byte empty stream is ok. Output over the declared size stops at
    // the byte that proves the excess: 5 for a declared 4, 101 for 100. Input left after the
    // stream's end is trailing.
    const std::vector<Case> cases = {
        {"stored", "abc", 3, 3, 0, zip::DataStatus::ok, 3},
        {"deflated", deflated, deflated.size(), 5000, 8, zip::DataStatus::ok, 5000},
        {"empty deflate stream", "\x03\x00"s, 2, 0, 8, zip::DataStatus::ok, 0},
        {"output pending after the last input", past_window_deflated, past_window_deflated.size(),
         past_window.size(), 8, zip::DataStatus::ok, past_window.size()},
        {"stored shorter source", "abc", 5, 5, 0, zip::DataStatus::truncated, 3},
        {"deflated shorter source", deflated.substr(0, 3), deflated.size(), 5000, 8,
         zip::DataStatus::truncated, 0},
        {"stored larger", "abcdef", 6, 4, 0, zip::DataStatus::larger, 5},
        {"deflated larger", deflated, deflated.size(), 100, 8, zip::DataStatus::larger, 101},
        {"trailing input", deflated + "zz", deflated.size() + 2, 5000, 8, zip::DataStatus::trailing, 5000},
        {"cut stream", deflated.substr(0, deflated.size() - 2), deflated.size() - 2, 5000, 8,
         zip::DataStatus::incomplete, 0},
        {"no compressed bytes", "", 0, 0, 8, zip::DataStatus::incomplete, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zip::MemorySource src(c.stored);
        const zip::MemberData d = zip::read_member_data(src, 0, c.compressed_size, c.declared, c.method);
        EXPECT_EQ(d.status, c.status);
        // How much was decoded before the input ran out is left open for these two; they have to
        // keep to the upper bound below.
        if (c.status != zip::DataStatus::incomplete && c.status != zip::DataStatus::truncated) {
            EXPECT_EQ(d.data.size(), c.size);
        }
        EXPECT_LE(d.data.size(), c.declared + 1);

        // Streamed, the same status and, where the data counts, the same
        // bytes, none of them kept.
        std::string streamed;
        // Reads the same source again from offset 0. The callback may run several times, hence the
        // append.
        const zip::DataStatus status = zip::stream_member_data(
            src, 0, c.compressed_size, c.declared, c.method, [&](std::string_view bytes) { streamed += bytes; });
        EXPECT_EQ(status, c.status);
        if (c.status != zip::DataStatus::incomplete && c.status != zip::DataStatus::truncated) {
            EXPECT_EQ(streamed, d.data);
        }
        EXPECT_LE(streamed.size(), c.declared + 1);
    }
}

// A stream made piece by piece, each piece primed with the bytes before it,
// is one deflate stream of all the bytes, with their CRC; a piece is as
// good as the whole stream at catching repeats across its start.
TEST(ZipData, PiecesMakeOneStream) {
    const std::string varied = varied_bytes(200000, 3, 5, 29);
    // The same 20000 bytes twice: the second copy lies in the second piece.
    const std::string repeated = varied.substr(0, 20000) + varied.substr(0, 20000);
    struct Case {
        const char* label;
        std::string data;
        std::vector<std::size_t> cuts;  // where pieces begin, after the first
    };
    // In the fourth case the cuts at 0 and twice at 100 give empty pieces at the front and in the
    // middle, and the cut at 200000 makes the closing piece empty too. Without any data there is
    // still one piece, so a stream is still made.
    const std::vector<Case> cases = {
        {"one piece", varied, {}},
        {"empty", "", {}},
        {"several", varied, {1, 70000, 70001, 150000}},
        {"empty pieces between", varied, {0, 100, 100, 199999, 200000}},
        {"repeat across a cut", repeated, {20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::size_t> starts = {0};
        starts.insert(starts.end(), c.cuts.begin(), c.cuts.end());
        std::string stream;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::size_t from = starts[k];
            const std::size_t to = k + 1 < starts.size() ? starts[k + 1] : c.data.size();
            // Only the last piece may close the stream: closed earlier, it would end there for a
            // decoder, and the later pieces would be trailing input.
            zip::DeflatePiece piece(std::string_view(c.data).substr(0, from), k + 1 == starts.size());
            // Fed in uneven bites.
            for (std::size_t at = from; at < to; at += 7777) {
                piece.feed(std::string_view(c.data).substr(at, std::min<std::size_t>(7777, to - at)));
            }
            stream += piece.finish();
            EXPECT_EQ(piece.size(), to - from);
            // Joining needs the length of the second part, since the first CRC has to be advanced
            // over that many bytes. The pieces must be joined in stream order.
            crc = k == 0 ? piece.crc() : zip::crc32_combine(crc, piece.crc(), piece.size());
            size += piece.size();
        }
        EXPECT_EQ(size, c.data.size());
        EXPECT_EQ(crc, forge::crc32(c.data));
        EXPECT_EQ(forge::inflate(stream, c.data.size() + 1), c.data);
        zip::MemorySource src(stream);
        // The code's own reader must agree: status ok means that the stream is complete and
        // nothing trails it.
        const zip::MemberData d = zip::read_member_data(src, 0, stream.size(), c.data.size(), 8);
        EXPECT_EQ(d.status, zip::DataStatus::ok);
        EXPECT_EQ(d.data, c.data);
    }
    // The second copy costs next to nothing: the primed piece refers back.
    zip::DeflatePiece first(std::string_view(), false);
    first.feed(std::string_view(repeated).substr(0, 20000));
    const std::size_t first_size = first.finish().size();
    zip::DeflatePiece second(std::string_view(repeated).substr(0, 20000), true);
    second.feed(std::string_view(repeated).substr(20000));
    // The first copy lies 20000 bytes back, inside deflate's window of 32768, so back references
    // can stand for nearly all of the second.
    EXPECT_LT(second.finish().size(), first_size / 10);
}

// An encoder used for piece after piece makes each the stream a new
// DeflatePiece makes of it, into a room that holds it, whatever pieces it
// made or gave up before; a room that cannot hold the stream gives the piece
// up. The noise is a stream of several calls' rooms, with the ends of the
// calls inside its closing flush.
TEST(ZipData, PieceEncoderMakesWhatADeflatePieceMakes) {
    const std::string varied = varied_bytes(200000, 3, 5, 29);
    // With `every` 1 each byte is random, so deflate can hardly shrink it and the stream is about
    // as long as the data.
    const std::string noise = varied_bytes(150000, 11, 1, 24);
    const std::string text = std::string(30000, 'a') + varied.substr(0, 90000);
    struct Case {
        const char* label;
        // A reference, so the strings above must outlive the cases.
        const std::string& data;
        std::size_t from;
        std::size_t to;
        bool last;
    };
    const std::vector<Case> cases = {
        {"first piece", varied, 0, 70000, false},
        {"primed middle piece", varied, 70000, 150000, false},
        {"noise, last", noise, 0, noise.size(), true},
        {"primed by noise", noise, 100000, noise.size(), false},
        {"empty last", text, text.size(), text.size(), true},
        {"primed last", text, 40000, text.size(), true},
    };
    // One encoder serves all cases and rooms. The last room of each case is too small, so the next
    // case starts right after a piece was given up.
    zip::PieceEncoder encoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string_view before = std::string_view(c.data).substr(0, c.from);
        const std::string_view bytes = std::string_view(c.data).substr(c.from, c.to - c.from);
        zip::DeflatePiece piece(before, c.last);
        for (std::size_t at = 0; at < bytes.size(); at += 16384) piece.feed(bytes.substr(at, 16384));
        const std::string expected = piece.finish();
        // Also keeps `expected.size() - 1` below from wrapping round to a huge room.
        ASSERT_FALSE(expected.empty());
        for (const std::size_t room_size : {expected.size() + 200000, expected.size() + 1, expected.size() - 1}) {
            SCOPED_TRACE(room_size);
            std::string room(room_size, '\0');
            encoder.start(before, c.last, std::span(room.data(), room.size()));
            bool fit = true;
            // The call stands left of && so that it is made even after an earlier one failed; the
            // other way round, feeding would stop at the first refusal. The same holds for finish.
            for (std::size_t at = 0; at < bytes.size(); at += 16384) fit = encoder.feed(bytes.substr(at, 16384)) && fit;
            fit = encoder.finish() && fit;
            if (room_size < expected.size()) {
                EXPECT_FALSE(fit);
                continue;
            }
            ASSERT_TRUE(fit);
            // The stream is the first written() bytes; the rest of the room is not part of it.
            EXPECT_EQ(room.substr(0, encoder.written()), expected);
            EXPECT_EQ(encoder.crc(), piece.crc());
            EXPECT_EQ(encoder.size(), piece.size());
        }
    }
}

// What the writer prepares is what a stream decoder (zlib's, not the one the
// writer uses) and the CRC of the test forge read back.
TEST(ZipData, PreparedPayloadsInflateToTheirData) {
    const std::string varied = varied_bytes(300000, 1, 7, 28);
    for (const std::string& data : {std::string(), "x"s, std::string(70000, 'q'), varied}) {
        SCOPED_TRACE(data.size());
        const zip::Prepared deflated = zip::prepare(data, zip::METHOD_DEFLATED);
        EXPECT_EQ(deflated.crc, forge::crc32(data));
        EXPECT_EQ(forge::inflate(deflated.deflated, data.size() + 1), data);
        const zip::Prepared stored = zip::prepare(data, zip::METHOD_STORED);
        EXPECT_EQ(stored.crc, forge::crc32(data));
        // With the stored method no second copy of the data is made, but the CRC is still worked
        // out.
        EXPECT_TRUE(stored.deflated.empty());
    }
    EXPECT_EQ(forge::inflate(zip::deflate_raw(varied, 1), varied.size()), varied);
    // Level 12 lies beyond zlib's highest, 9, yet zlib must be able to decode the result.
    EXPECT_EQ(forge::inflate(zip::deflate_raw(varied, 12), varied.size()), varied);
}

TEST(ZipData, BombNeverGrowsBeyondOneExtraByte) {
    const std::string zeros(8 << 20, '\0');  // 8 MiB of zeros, about 8 KiB deflated
    const std::string bomb = forge::deflate(zeros, 9);
    zip::MemorySource src(bomb);
    // 1000 bytes are declared and 8 MiB would come out; decoding stops at byte 1001, which is
    // enough to prove the excess.
    const zip::MemberData d = zip::read_member_data(src, 0, bomb.size(), 1000, 8);
    EXPECT_EQ(d.status, zip::DataStatus::larger);
    EXPECT_EQ(d.data.size(), 1001u);
    // Bounds the memory taken, not just the bytes returned.
    EXPECT_LT(d.data.capacity(), 4096u);
    std::size_t streamed = 0;
    EXPECT_EQ(zip::stream_member_data(src, 0, bomb.size(), 1000, 8, [&](std::string_view b) { streamed += b.size(); }),
              zip::DataStatus::larger);
    EXPECT_EQ(streamed, 1001u);
}

// A declared size at the top of the range (a ZIP64 record may state any)
// leaves no "one byte more" to hold: the data is decoded all the same.
TEST(ZipData, LargestDeclaredSizeDecodes) {
    const std::string data = "mission = { 1, 2, 3 }";
    // Adding 1 to this wraps to 0 in 64 bits. As a limit on the output, 0 would let nothing
    // through and turn these 21 bytes into `larger`.
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    for (const std::uint16_t method : {std::uint16_t{8}, std::uint16_t{0}}) {
        SCOPED_TRACE(method == 8 ? "deflated" : "stored");
        const std::string stream = method == 8 ? forge::deflate(data) : data;
        zip::MemorySource src(stream);
        const zip::MemberData d = zip::read_member_data(src, 0, stream.size(), LARGEST, method);
        EXPECT_EQ(d.status, zip::DataStatus::ok);
        EXPECT_EQ(d.data, data);
        std::string streamed;
        EXPECT_EQ(zip::stream_member_data(src, 0, stream.size(), LARGEST, method,
                                          [&](std::string_view b) { streamed += b; }),
                  zip::DataStatus::ok);
        EXPECT_EQ(streamed, data);
    }
}

// A few bytes that state a compressed size far beyond them are read as cut,
// without a buffer of the stated size (the peak resident size stays put).
TEST(ZipData, StatedSizeBeyondTheSourceTakesNoMemory) {
    const std::string start = forge::deflate(std::string(5000, 'a')).substr(0, 3);
    zip::MemorySource src(start);
    const auto peak_kib = [] {
        rusage usage{};
        // ru_maxrss is a high-water mark, counted in KiB on Linux, so a rise during the call still
        // shows after the memory is freed.
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peak_kib();
    // States 200 MiB for a source of three bytes. A buffer of that size, once filled, would lift
    // the peak far past the 64 MiB (64 << 10 KiB) allowed below.
    const zip::MemberData d = zip::read_member_data(src, 0, 200u << 20, 5000, 8);
    EXPECT_EQ(d.status, zip::DataStatus::truncated);
    EXPECT_LT(peak_kib() - before, 64L << 10);
}

TEST(ZipData, GarbageIsADecoderFault) {
    const std::string garbage = "\xff\xff\xff\xff\xff"s;
    zip::MemorySource src(garbage);
    // Bytes that are no deflate stream throw, whereas cut or overlong data comes back as a status.
    // Reading whole and streaming must agree on this.
    EXPECT_THROW(zip::read_member_data(src, 0, garbage.size(), 10, 8), zip::ZipError);
    EXPECT_THROW(zip::stream_member_data(src, 0, garbage.size(), 10, 8, [](std::string_view) {}), zip::ZipError);
}

TEST(ZipWriter, WritesEveryFieldAsGiven) {
    StringSink sink;
    zip::Writer w(sink);
    zip::EntrySpec a;
    // Not UTF-8, and not flagged as such: the writer has to pass the bytes on unconverted.
    a.name = "\x82t\xe9.txt";
    a.flags = 0;
    a.method = 0;
    // In DOS packing 0x0021 is 1 January 1980 (month 1 from bit 5, day 1 below it, years counted
    // from 1980), and 0x1234 is 02:17:40.
    a.dos_date = 0x0021;
    a.dos_time = 0x1234;
    a.create_version = 63;
    a.create_system = 11;
    a.extract_version = 45;
    a.internal_attr = 1;
    a.external_attr = 0x20;
    const std::string local_extra = forge::ntfs_field(9);
    a.local_extra = local_extra;
    // Differs from the local area, which shows that each header gets its own.
    a.central_extra = "";
    a.comment = "entry comment";
    w.add(a, "stored data");
    // Leaves the method at its default; the size check further down shows that this one
    // compresses.
    zip::EntrySpec b;
    b.name = "mission";
    b.flags = zip::FLAG_UTF8;
    w.add(b, std::string(10000, 'm'));
    // The central directory and the end record are complete only after this call, so parsing has
    // to wait for it.
    w.finish("archive comment");

    const std::string& bytes = sink.out;
    const auto records = central_records(bytes);
    ASSERT_EQ(records.size(), 2u);
    const auto& r = records[0];
    EXPECT_EQ(r.name, a.name);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.method, 0);
    EXPECT_EQ(r.dos_date, 0x0021);
    EXPECT_EQ(r.dos_time, 0x1234);
    EXPECT_EQ(r.create_version, 63);
    EXPECT_EQ(r.create_system, 11);
    EXPECT_EQ(r.extract_version, 45);
    EXPECT_EQ(r.extract_version_high, 0);
    EXPECT_EQ(r.disk_start, 0);
    EXPECT_EQ(r.internal_attr, 1);
    EXPECT_EQ(r.external_attr, 0x20u);
    EXPECT_EQ(r.extra, "");
    EXPECT_EQ(r.comment, "entry comment");
    EXPECT_EQ(r.crc, forge::crc32("stored data"));

    zip::MemorySource src(bytes);
    const zip::LocalHeader la = zip::read_local_header(src, r.local_header_offset);
    EXPECT_EQ(la.extra, local_extra);
    EXPECT_EQ(la.extract_version, 45);
    EXPECT_EQ(la.crc, r.crc);
    // The sizes and the CRC stand in the local header itself and equal the central ones.
    EXPECT_EQ(la.compressed_size, r.compressed_size);
    EXPECT_EQ(la.file_size, r.file_size);

    const auto& m = records[1];
    EXPECT_EQ(m.flags, zip::FLAG_UTF8);
    EXPECT_LT(m.compressed_size, 10000u);
    const zip::LocalHeader lm = zip::read_local_header(src, m.local_header_offset);
    // Takes a reader's path: the central record gives the local header, and that one gives the
    // offset of the data.
    const auto data = zip::read_member_data(src, lm.data_offset, m.compressed_size, m.file_size, m.method);
    EXPECT_EQ(data.status, zip::DataStatus::ok);
    EXPECT_EQ(data.data, std::string(10000, 'm'));

    // The archive comment contains no signature, so the last one found is the end record's.
    const auto end_at = *zip::find_end_signature(bytes);
    const auto end = zip::parse_end_record(std::string_view(bytes).substr(end_at), end_at);
    EXPECT_EQ(end.entries_total, 2);
    EXPECT_EQ(end.entries_on_disk, 2);
    // The directory ends exactly where the end record begins.
    EXPECT_EQ(end.directory_offset + end.directory_size, end_at);
    // The end record takes 22 bytes before its comment.
    EXPECT_EQ(bytes.substr(end_at + 22), "archive comment");
}

TEST(ZipWriter, RefusesWhatItCannotWrite) {
    StringSink sink;
    zip::Writer w(sink);
    zip::EntrySpec bad_method;
    bad_method.name = "a";
    bad_method.method = 12;
    EXPECT_THROW(w.add(bad_method, "x"), zip::ZipError);
    zip::EntrySpec long_name;
    // Name and comment lengths are 16-bit fields that can state 65535 at most; 65536 is the first
    // length refused.
    long_name.name = std::string(65536, 'a');
    EXPECT_THROW(w.add(long_name, "x"), zip::ZipError);
    EXPECT_THROW(w.finish(std::string(65536, 'c')), zip::ZipError);
    // Each refusal comes before any output, so the failed calls leave no partial record behind.
    EXPECT_TRUE(sink.out.empty());
}

}  // namespace
