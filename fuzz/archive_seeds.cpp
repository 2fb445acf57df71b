// Writes the seed corpus of the archive fuzz target: small archives forged
// byte by byte, both acceptable and refused ones.
//
//   clang++ -std=c++20 -I. -Itests fuzz/archive_seeds.cpp tests/support/zip_forge.cpp -lz -o /tmp/archive_seeds
//   /tmp/archive_seeds fuzz/seeds/archive
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/zip_forge.hpp"

namespace forge = quorvane::forge;
using namespace std::string_literals;

namespace {

using forge::entry;

// The edits in main address these entries by position: 0 is the mission, 1 the dictionary, 2 the
// attachment. Changing the order here changes what each seed tests.
forge::Archive base() {
    forge::Archive a;
    a.entries = {entry("mission", "mission = { [\"version\"] = 21 }\n"),
                 entry("l10n/DEFAULT/dictionary", "dictionary = {}\n", 0), entry("a.txt", "attachment")};
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: archive_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // Each name becomes a file name and each function changes one fresh copy of base(), so the
    // seeds do not build on each other.
    const std::vector<std::pair<const char*, std::function<void(forge::Archive&)>>> seeds = {
        {"plain", [](auto&) {}},
        {"comment", [](auto& a) { a.comment = "archive comment"; }},
        {"cp437-name", [](auto& a) { a.entries[2].name = "\x82t\x82.txt"; }},
        {"utf8-name",
         [](auto& a) {
             a.entries[2].name = "\xc3\xa9t\xc3\xa9.txt";
             // Bit 11 of the ZIP flags marks the name as UTF-8. The cp437-name seed spells the
             // same name in the older code page without the flag.
             a.entries[2].flags = 0x0800;
         }},
        {"ntfs-local", [](auto& a) { a.entries[0].local_extra = forge::ntfs_field(1, 2, 3); }},
        {"zip64-fields",
         [](auto& a) {
             auto& e = a.entries[1];
             // All ones in a 32-bit size field tells the reader to take the real size from the
             // ZIP64 extra field.
             e.file_size = 0xFFFFFFFF;
             e.compressed_size = 0xFFFFFFFF;
             // The same length serves as both sizes, which is right only while the entry is stored
             // without compression.
             e.extra = forge::zip64_field({e.data.size(), e.data.size()});
             e.local_extra = forge::zip64_field({e.data.size(), e.data.size()});
         }},
        {"data-descriptor",
         [](auto& a) {
             // Bit 3 announces that the checksum and sizes follow the data; the next line adds
             // that record.
             a.entries[2].flags = 0x0008;
             a.entries[2].data_descriptor = true;
         }},
        {"directory",
         [](auto& a) {
             auto d = entry("l10n/", "", 0);
             // The upper half, 0x41ED, is the Unix mode of a directory with rights 755, and 0x10
             // is the DOS directory bit.
             d.external_attr = 0x41ED0010;
             a.entries.insert(a.entries.begin() + 1, d);
         }},
        {"duplicates", [](auto& a) { a.entries.push_back(a.entries[2]); }},
        {"unicode-path", [](auto& a) { a.entries[2].extra = forge::unicode_path_field("a.txt"); }},
        {"empty-deflate", [](auto& a) { a.entries[2].data = ""; }},
        {"dates",
         [](auto& a) {
             // Zero means month 0 and day 0, which is no calendar date; the other entry gets a
             // leap day.
             a.entries[0].dos_date = 0;
             a.entries[2].dos_date = forge::dos_date(2024, 2, 29);
             // DOS time counts seconds in steps of two, so 58 is the last value of a minute.
             a.entries[2].dos_time = forge::dos_time(23, 59, 58);
         }},
        {"prefix", [](auto& a) { a.prefix = "MZ stub"; }},
        {"trailing", [](auto& a) { a.trailing = "tail"; }},
        {"bad-crc",
         [](auto& a) {
             // Both headers carry the same wrong checksum, so they agree with each other and only
             // the data contradicts them.
             a.entries[2].crc = 1;
             a.entries[2].local_crc = 1;
         }},
        {"lying-size",
         [](auto& a) {
             // The attachment has 10 bytes, but both headers claim 3.
             a.entries[2].file_size = 3;
             a.entries[2].local_file_size = 3;
         }},
        {"overlap", [](auto& a) { a.central_order = std::vector<std::size_t>{0, 1, 2, 2}; }},
        {"encrypted", [](auto& a) { a.entries[2].flags = 1; }},
        {"symlink", [](auto& a) { a.entries[2].external_attr = 0xA1FF0000; }},
        {"extras-differ", [](auto& a) { a.entries[2].local_extra = forge::extra_field(0x5455, "\x01\x02\x03\x04\x05"s); }},
    };
    for (const auto& [name, edit] : seeds) {
        forge::Archive a = base();
        edit(a);
        // Binary mode keeps the bytes from being translated, and the temporary stream closes the
        // file at the end of the statement.
        std::ofstream(folder / (std::string(name) + ".zip"), std::ios::binary) << forge::build(a);
    }
    return 0;
}
