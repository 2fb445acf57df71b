/*
 * Builds a client context and one connection that is not connected to any peer, then reads the
 * settings back from them, so the report shows what the library took on and not what was asked
 * for. The order counts: the verify mode and the trust store are set on the context before the
 * connection is made from it. Failures to build either object or to load the trust paths throw,
 * while a host name that is not taken only leaves its flag false.
 */
#include "quorvane/core/base/tls_runtime.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <stdexcept>

namespace quorvane::tls_runtime {

TlsRuntime inspect_default_client() {
    TlsRuntime result;
    result.version = OpenSSL_version(OPENSSL_VERSION);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) throw std::runtime_error("the TLS library could not make a client context");
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
        throw std::runtime_error("the TLS library could not read the system's trust store");
    // The host name is checked per connection; a connection of this context
    // carries the name it was asked for into the verification.
    std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), &SSL_free);
    if (!connection) throw std::runtime_error("the TLS library could not make a connection");
    // A failure here is kept for the report and does not throw. The name only fills the
    // verification parameters; nothing is looked up or sent.
    const bool host_set = SSL_set1_host(connection.get(), "tile.openstreetmap.org") == 1;
    const X509_VERIFY_PARAM* parameters = SSL_get0_param(connection.get());
    result.checks_host_name = host_set && parameters != nullptr && X509_VERIFY_PARAM_get0_host(
                                                                     const_cast<X509_VERIFY_PARAM*>(parameters), 0) != nullptr;
    result.verifies_peer = (SSL_get_verify_mode(connection.get()) & SSL_VERIFY_PEER) != 0;

    // The store and its object list belong to the context, so neither is freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    if (store != nullptr) {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
        const int count = objects == nullptr ? 0 : sk_X509_OBJECT_num(objects);
        // A store can hold revocation lists beside certificates, so the type of each object is
        // tested before it counts.
        for (int at = 0; at < count; ++at)
            if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, at)) == X509_LU_X509) ++result.root_certificates;
    }
    return result;
}

}  // namespace quorvane::tls_runtime
