// Internals of the tile module shared by its sources and its tests: the HTTP
// date reader, the tile record's JSON form, the cache paths, the choice of
// the request path and the test hooks of the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/map/map_tiles.hpp"

namespace quorvane::map_tiles::detail {

// Seconds since the epoch of an HTTP date (IMF-fixdate, the obsolete RFC 850
// and asctime forms; a numeric or named zone), or nothing.
std::optional<double> parse_http_date(std::string_view text);

// The record as the cache writes it: a JSON object, non-ASCII escaped.
std::string record_json(const TileRecord& record);
// The record of a JSON text: nothing when it is not a JSON object (or too
// deeply nested).
std::optional<TileRecord> parse_record(std::string_view json);

// `{folder}/{z}/{x}`, and the tile's PNG and record paths in it.
fs::path column_folder(const fs::path& folder, const TileKey& key);
fs::path png_path(const fs::path& folder, const TileKey& key);
fs::path record_path(const fs::path& folder, const TileKey& key);

// True when a request for `url` goes through the general client (a fresh
// connection through the system's proxy setting) rather than the thread's
// keep-alive connection: the host is not HOST or the system's proxy setting
// names a proxy for it (`proxy`: platform::https_proxy_for, read now when
// not given).
bool uses_general_client(std::string_view url);
bool uses_general_client(std::string_view url, const std::optional<std::string>& proxy);

// For tests only: every tile request connects to 127.0.0.1 at `port` instead
// of the address's host (the name checked against the certificate stays the
// address's), and trusts the certificates of `ca_pem` in place of the
// system's store. Nothing in the program sets these.
struct TestHooks {
    int loopback_port = 0;
    std::string ca_pem;
};
// Installs the hooks (nothing: the program's own behaviour). Install them
// while no request runs.
void set_test_hooks(std::optional<TestHooks> hooks);

// The calling thread's keep-alive connection is closed and forgotten.
void forget_connection();

}  // namespace quorvane::map_tiles::detail
