#include "quorvane/core/mission/zone_analysis.hpp"

#include <mutex>

namespace quorvane::zones {

namespace {

thread_local std::uint64_t reads_here = 0;

// The slot's holder: made empty under the editor's analysis lock, filled
// once under its own, so that a long read never holds the other slots.
struct ZoneSlot {
    std::once_flag once;
    std::shared_ptr<const ZoneRead> read;
};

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
    const auto slot = std::static_pointer_cast<ZoneSlot>(editor.analysis(
        editor::Editor::AnalysisSlot::zones, [] { return std::static_pointer_cast<void>(std::make_shared<ZoneSlot>()); }));
    std::call_once(slot->once, [&] { slot->read = make_read(editor); });
    return slot->read;
}

void prepare_zones(const editor::Editor& editor) { read_zones(editor); }

std::uint64_t detail::zone_reads_on_this_thread() { return reads_here; }

}  // namespace quorvane::zones
