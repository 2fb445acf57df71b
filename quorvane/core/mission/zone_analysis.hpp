// The zone read model of one state, made once per revision and shared by
// its readers: the zone form and its chooser, the zone actions' reasons and
// the map's scene. The window's edit job makes it on its worker before the
// job's result comes back, so that the refresh after an edit reads it
// instead of checking every zone's geometry on the main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/zones.hpp"

namespace quorvane::zones {

// What `describe_zones` and `zone_add_reason` answer for one state.
struct ZoneRead {
    // `describe_zones`, or what it threw.
    std::vector<ZoneInfo> zones;
    std::exception_ptr error;
    // `zone_add_reason`, or what it threw.
    std::string add_reason;
    std::exception_ptr add_error;

    // The zones, or the refusal `describe_zones` threw, thrown again.
    const std::vector<ZoneInfo>& described() const;
    // The add reason, or what `zone_add_reason` threw, thrown again.
    const std::string& add() const;
};

// The read of the editor's current state: kept per revision in the editor
// (a changed state never meets an older read), made by the first caller.
// Safe to call from several threads at once while nobody changes the
// editor; one that comes while another makes it waits for that read.
std::shared_ptr<const ZoneRead> read_zones(const editor::Editor& editor);

// Makes the current state's read when it is missing (the worker's part).
void prepare_zones(const editor::Editor& editor);

namespace detail {
// How many reads this thread has made (the tests' check that the main
// thread reads a read made elsewhere).
std::uint64_t zone_reads_on_this_thread();
}  // namespace detail

}  // namespace quorvane::zones
