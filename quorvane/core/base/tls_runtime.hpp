// What the online map's HTTPS client stands on: the TLS library's version
// and the trust a default client context of that library sets up.
#pragma once

#include <cstddef>
#include <string>

namespace quorvane::tls_runtime {

struct TlsRuntime {
    // The TLS library's version text, such as "OpenSSL 3.0.15 3 Sep 2024".
    std::string version;
    // A default client context verifies the peer's certificate and checks
    // the host name it was asked for.
    bool verifies_peer = false;
    bool checks_host_name = false;
    // The trusted root certificates read from the system store.
    std::size_t root_certificates = 0;
};

// Builds a default client context (the system's trust store, peer
// verification, a host name to check) and reports what it holds. Raises
// std::runtime_error when the library cannot make one.
TlsRuntime inspect_default_client();

}  // namespace quorvane::tls_runtime
