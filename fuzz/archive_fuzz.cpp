// Fuzz target of the mission archive reader: MissionArchive::from_bytes
// over arbitrary bytes. Every input either loads or is refused with an
// ArchiveError; an archive that loads must come back unchanged through
// write_miz and a second load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quorvane/core/lua/archive.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const MissionArchive> archive;
    try {
        archive = MissionArchive::from_bytes(bytes);
    } catch (const ArchiveError&) {
        return 0;
    }
    if (archive->member(MISSION_MEMBER_NAME) != &archive->mission_member()) fail("mission member lookup");
    for (const ArchiveMember& m : archive->members()) {
        if (archive->member(m.name) == nullptr) fail("member lookup");
    }

    MemoryFile file;
    try {
        write_miz(file, archive->mission_text(), archive->members(), archive->comment());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("a loaded archive cannot be written");
    }
    std::shared_ptr<const MissionArchive> again;
    try {
        again = MissionArchive::from_bytes(file.bytes());
    } catch (const ArchiveError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fail("a written archive cannot be loaded");
    }
    if (again->mission_text() != archive->mission_text()) fail("mission text");
    if (again->comment() != archive->comment()) fail("comment");
    if (again->members() != archive->members()) fail("members");
    return 0;
}
