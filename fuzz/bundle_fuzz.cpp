// Fuzz target of the update package checks: a bundle's MANIFEST.json
// read from arbitrary bytes, and a package's central directory and member
// checks over arbitrary bytes taken as a ZIP.
//
// The first byte picks the mode: even, the rest is MANIFEST.json; odd, the
// rest is the package. Every input either passes or is refused with an
// UpdateError (a ZipError for a package that is no ZIP); what passes holds
// only what the rules allow.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/update/updater_internal.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;

namespace {

std::string lower(std::string_view s) { return text::to_utf8(unicode::simple_lower(text::from_utf8(s))); }

void check_manifest(std::string_view bytes) {
    updater::BundleManifest manifest;
    try {
        manifest = updater::detail::parse_bundle_manifest(bytes);
    } catch (const updater::UpdateError&) {
        return;
    }
    bool exe = false;
    std::set<std::string> seen;
    if (manifest.size() > updater::MAX_ZIP_MEMBERS) fail("too many entries");
    for (const auto& [path, file] : manifest) {
        if (!updater::detail::_safe_relative(path)) fail("unsafe path");
        if (path == updater::BUNDLE_MANIFEST) fail("the list lists itself");
        if (!seen.insert(lower(path)).second) fail("duplicate path");
        if (file.size < 0 || file.sha256.size() != 64) fail("entry");
        for (const char c : file.sha256) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) fail("digest case");
        }
        exe = exe || path == updater::EXE_NAME;
    }
    if (!exe) fail("no program file");
}

void check_package(std::string_view bytes) {
    zip::MemorySource source(bytes);
    std::vector<zip::CentralRecord> records;
    try {
        records = updater::detail::read_central_directory(source);
    } catch (const zip::ZipError&) {
        return;
    }
    updater::detail::CheckedPackage package;
    try {
        package = updater::detail::checked_members(records, "0.5.0");
    } catch (const updater::UpdateError&) {
        return;
    }
    if (package.members.empty() || package.members.size() > updater::MAX_ZIP_MEMBERS) fail("member count");
    if (package.total > updater::MAX_UNPACKED_BYTES) fail("total");
    std::set<std::string> seen;
    for (const auto& m : package.members) {
        if (m.record >= records.size()) fail("record index");
        std::string joined;
        for (const std::string& part : m.parts) joined += "/" + part;
        if (!m.parts.empty() && !updater::detail::_safe_relative(joined.substr(1))) fail("unsafe parts");
        if (m.parts.empty() && !m.folder) fail("a file at the top");
        if (!seen.insert(lower(joined)).second) fail("duplicate member");
        const std::uint32_t type = (records[m.record].external_attr >> 16) & 0170000;
        if (type == 0120000) fail("link");
        if ((records[m.record].flags & 1) != 0) fail("encrypted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        check_manifest(rest);
    } else {
        check_package(rest);
    }
    return 0;
}
