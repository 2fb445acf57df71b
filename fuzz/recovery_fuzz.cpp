// Fuzz target of the recovery copies: the reader of one copy's bytes (the
// listing's manifest check and the full check of a restore) and the listing
// of a folder of copies, with odd names, folders and links among them.
//
// Each run gets a fresh recovery folder beside an original mission written
// once per process (the demo mission), and a valid copy of an edit of it,
// written once by the store itself. The first byte picks the mode:
//   0: the rest is the bytes of one copy;
//   1: the rest changes the valid copy: pairs of a 16-bit offset (big-endian,
//      modulo the copy's size) and a byte XORed in there;
//   2: the rest describes a folder: items of a kind byte, a name length byte,
//      the name (a slash or NUL becomes "_"), a content length byte and the
//      content; the kind says what the entry is (a file of the content, the
//      valid copy, a link to a file, to a folder or to nothing, a folder, a
//      pipe), and whether the name gets the copy suffix;
//   3: as 2, with the recovery folder itself a link to the folder that holds
//      the entries.
// Listing never raises; every entry lies in the folder; a trusted entry has
// its fingerprint; entries come newest first. Restoring a listed copy either
// gives an editor or is refused with a RecoveryError; the untouched valid copy
// restores the edit exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/recovery.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'797'000'000));
}

struct Fixture {
    fs::path root;
    fs::path original;
    fs::path program;
    std::string copy;         // the bytes of a valid copy of the edit below
    std::string copy_name;    // its file name
    CompactText edited_text;  // the mission text of that edit
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        out.root = fs::temp_directory_path() / ("quorvane-fuzz-recovery-" + std::to_string(::getpid()));
        fs::remove_all(out.root);
        fs::create_directories(out.root / "missions");
        out.program = out.root / "program";
        fs::create_directories(out.program);
        out.original = out.root / "missions" / "demo.miz";
        write_bytes(out.original, demo::create_demo_bytes());
        editor::Editor editor = editor::Editor::open(out.original);
        std::string mission = editor.text().to_bytes();
        const std::size_t at = mission.find("Red ground lead");
        if (at == std::string::npos) fail("demo mission without its lead vehicle");
        mission.replace(at, 15, "Red ground head");
        editor::MemberChanges changes;
        changes.emplace_back(Text(U"mission"), text::from_utf8(mission));
        if (!editor.commit_members(std::move(changes), "Edit")) fail("demo edit not recorded");
        out.edited_text = editor.text();
        recovery::RecoveryDocument document(out.original);
        document.capture(editor);
        const recovery::RecoveryStore store(out.root / "made", out.program, fixed_now);
        const std::optional<recovery::RecoveryEntry> entry = store.write(document);
        if (!entry) fail("no valid copy written");
        out.copy = read_bytes(entry->path);
        out.copy_name = entry->path.filename().string();
        std::atexit([] { std::error_code ignored; fs::remove_all(fixture().root, ignored); });
        return out;
    }();
    return f;
}

std::string safe_name(std::string_view raw) {
    std::string name(raw);
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

// Lists the folder, checks what the listing promises, and restores each copy.
std::size_t list_and_restore(const recovery::RecoveryStore& store, bool untouched) {
    const std::vector<recovery::RecoveryEntry> entries = store.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const recovery::RecoveryEntry& entry = entries[i];
        check(entry.path.parent_path() == store.folder(), "an entry outside its folder");
        check(entry.path.filename().string().ends_with(recovery::SUFFIX), "an entry without the copy suffix");
        if (entry.problem.empty()) {
            check(entry.source_sha256.size() == 64, "a trusted entry without its fingerprint");
        } else {
            check(entry.source_sha256.empty() && entry.created_utc.empty(), "a distrusted entry with manifest data");
        }
        if (i > 0) check(entries[i - 1].created_utc >= entry.created_utc, "entries not newest first");
        try {
            editor::Editor restored = recovery::load_recovery(entry);
            check(entry.problem.empty(), "a distrusted copy restored");
            check(restored.can_undo(), "a restore without its undo step");
            if (untouched) check(restored.text() == fixture().edited_text, "the valid copy restores another text");
        } catch (const recovery::RecoveryError&) {
            check(!untouched, "the valid copy refused");
        }
    }
    return entries.size();
}

void one_copy(std::string_view bytes, bool untouched) {
    const Fixture& f = fixture();
    const fs::path folder = f.root / "recovery";
    fs::remove_all(folder);
    fs::create_directories(folder);
    write_bytes(folder / f.copy_name, bytes);
    check(list_and_restore(recovery::RecoveryStore(folder, f.program, fixed_now), untouched) == 1,
          "a copy is not listed");
}

void folder_of(std::string_view rest, bool linked) {
    const Fixture& f = fixture();
    const fs::path folder = f.root / "recovery";
    const fs::path held = f.root / "held";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(held, ignored);
    fs::remove_all(f.root / "elsewhere", ignored);
    fs::create_directories(f.root / "elsewhere");
    write_bytes(f.root / "elsewhere" / "file", "not a copy");
    const fs::path entries = linked ? held : folder;
    fs::create_directories(entries);
    if (linked) fs::create_directory_symlink(held, folder);
    std::size_t named = 0;  // entries whose names end with the copy suffix
    std::size_t at = 0;
    for (int item = 0; item < 16 && at + 2 <= rest.size(); ++item) {
        const auto kind = static_cast<std::uint8_t>(rest[at]);
        const std::size_t name_size = static_cast<std::uint8_t>(rest[at + 1]) % 64;
        at += 2;
        std::string name = safe_name(rest.substr(at, std::min(name_size, rest.size() - at)));
        at = std::min(rest.size(), at + name_size);
        std::size_t content_size = at < rest.size() ? static_cast<std::uint8_t>(rest[at]) : 0;
        at = std::min(rest.size(), at + 1);
        const std::string_view content = rest.substr(at, std::min(content_size, rest.size() - at));
        at = std::min(rest.size(), at + content_size);
        if (kind & 0x80) name += recovery::SUFFIX;
        const fs::path path = entries / name;
        if (fs::exists(fs::symlink_status(path))) continue;
        switch (kind % 7) {
            case 0: write_bytes(path, content); break;
            case 1: write_bytes(path, f.copy); break;
            case 2: fs::create_symlink(f.root / "elsewhere" / "file", path, ignored); break;
            case 3: fs::create_directory_symlink(f.root / "elsewhere", path, ignored); break;
            case 4: fs::create_symlink(f.root / "nowhere", path, ignored); break;
            case 5: fs::create_directory(path, ignored); break;
            default: ::mkfifo(path.c_str(), 0600); break;
        }
        if (name.ends_with(recovery::SUFFIX) && fs::exists(fs::symlink_status(path))) ++named;
    }
    // Every entry named like a copy is listed, whatever it is, through a
    // linked folder too.
    check(list_and_restore(recovery::RecoveryStore(folder, f.program, fixed_now), false) == named,
          "the listing misses entries named like copies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: one_copy(rest, false); break;
        case 1: {
            std::string copy = fixture().copy;
            bool changed = false;
            for (std::size_t i = 0; i + 3 <= rest.size(); i += 3) {
                const std::size_t offset =
                    ((static_cast<std::uint8_t>(rest[i]) << 8) | static_cast<std::uint8_t>(rest[i + 1])) % copy.size();
                const auto mask = static_cast<char>(rest[i + 2]);
                copy[offset] = static_cast<char>(copy[offset] ^ mask);
                changed = changed || mask != 0;
            }
            one_copy(copy, !changed && copy == fixture().copy);
            break;
        }
        case 2: folder_of(rest, false); break;
        default: folder_of(rest, true); break;
    }
    return 0;
}
