/*
 * Builds the zone read by running the zone list and the add reason in separate guards, so a throw
 * in one does not lose the other, and hands it out through the editor's analysis slot. Readers go
 * through the accessors, which throw a stored exception again.
 */
#include "quorvane/core/mission/zone_analysis.hpp"

#include "quorvane/core/editor/editor_analysis.hpp"

namespace quorvane::zones {

namespace {

// Kept per thread, so the count tells which thread did the work; a call served from the kept read
// does not raise it.
thread_local std::uint64_t reads_here = 0;

std::shared_ptr<const ZoneRead> make_read(const editor::Editor& editor) {
    ++reads_here;
    auto read = std::make_shared<ZoneRead>();
    try {
        read->zones = describe_zones(editor);
    } catch (...) {
        read->zones.clear();
        read->error = std::current_exception();
    }
    try {
        read->add_reason = zone_add_reason(editor);
    } catch (...) {
        read->add_error = std::current_exception();
    }
    return read;
}

}  // namespace

const std::vector<ZoneInfo>& ZoneRead::described() const {
    if (error) std::rethrow_exception(error);
    return zones;
}

const std::string& ZoneRead::add() const {
    if (add_error) std::rethrow_exception(add_error);
    return add_reason;
}

std::shared_ptr<const ZoneRead> read_zones(const editor::Editor& editor) {
    return editor::once_analysis<ZoneRead>(editor, editor::Editor::AnalysisSlot::zones,
                                           [&] { return make_read(editor); });
}

void prepare_zones(const editor::Editor& editor) { read_zones(editor); }

std::uint64_t detail::zone_reads_on_this_thread() { return reads_here; }

}  // namespace quorvane::zones
