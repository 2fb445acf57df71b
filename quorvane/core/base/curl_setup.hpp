// libcurl and its TLS library are set up once per process: every client of
// the core (update checks, map tiles) calls this before its first handle.
#pragma once

namespace quorvane::curl_setup {

// Sets libcurl up on the first call, under a lock; later calls do nothing.
void initialise();

}  // namespace quorvane::curl_setup
