// The central records of an archive in memory, read by the project's own
// record parser: for tests that check what a writer or the forger put there.
#pragma once

#include <string_view>
#include <vector>

#include "quorvane/core/lua/zip.hpp"

namespace quorvane_test {

inline std::vector<quorvane::zip::CentralRecord> central_records(std::string_view bytes) {
    namespace zip = quorvane::zip;
    const auto at = *zip::find_end_signature(bytes);
    const zip::EndRecord end = zip::parse_end_record(bytes.substr(at), at);
    std::string_view dir = bytes.substr(end.directory_offset, end.directory_size);
    std::vector<zip::CentralRecord> out;
    while (!dir.empty()) {
        const auto len = zip::central_record_length(dir);
        out.push_back(zip::parse_central_record(dir.substr(0, len)));
        dir.remove_prefix(len);
    }
    return out;
}

}  // namespace quorvane_test
