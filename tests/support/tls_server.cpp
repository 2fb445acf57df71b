/*
 * Makes a certificate authority and a leaf in memory and runs a small HTTP/1.1 server over TLS
 * with the leaf. The constructor loads the leaf and its key into one SSL_CTX and only then starts
 * the listener, whose callback passes a socket and a connection number to serve. There requests
 * are read, recorded under a mutex and answered with what the handler returns. On the way down the
 * listener stops before the context is freed.
 */
#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/loopback_listener.hpp"

namespace quorvane_test {

namespace {

// ERR_get_error takes the oldest entry off this thread's OpenSSL error queue. With a null buffer
// ERR_error_string formats into static storage, so the text is copied into the message at once.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test TLS server: " + what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher the key is written unencrypted, so the server's constructor can read it back
    // without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// Builds an extension from OpenSSL's configuration syntax. The context names issuer and subject
// because "hash" is computed from the subject's public key and "keyid" is taken from the issuer's
// key identifier; both must be in place before the call.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) fail("extension");
    // X509_add_ext stores a copy (-1 appends it), so ext is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The result has no issuer, extensions or signature yet; the caller adds them, and frees the
// certificate.
X509* new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until a day from now, so a slightly slow clock does not find it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// An unlisted status still gets a phrase: 500 goes out as "500 Status".
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 304: return "Not Modified";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

TestCertificates TestCertificates::make(const std::vector<std::string>& dns_names) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
    if (ca_key == nullptr || leaf_key == nullptr) fail("key");
    X509* ca = new_certificate(ca_key, "Quorvane test authority", 1);
    // Issuer and subject are the same name, which with its own key's signature makes this a
    // self-signed root.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    if (X509_sign(ca, ca_key, EVP_sha256()) == 0) fail("sign authority");
    X509* leaf = new_certificate(leaf_key, dns_names.empty() ? "localhost" : dns_names.front(), 2);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    std::string alt;
    // {"a.test", "b.test"} becomes "DNS:a.test,DNS:b.test"; an empty list leaves the extension
    // out.
    for (const std::string& name : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + name;
    add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
    add_extension(leaf, ca, NID_authority_key_identifier, "keyid");
    if (!alt.empty()) add_extension(leaf, ca, NID_subject_alt_name, alt);
    // Signing comes last because the signature covers the issuer and extensions set above.
    // X509_sign returns the signature's size, so 0 means failure.
    if (X509_sign(leaf, ca_key, EVP_sha256()) == 0) fail("sign leaf");
    TestCertificates out{pem_of(ca), pem_of(leaf), pem_of(leaf_key)};
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
    return out;
}

// Shared by the owner and the connection callbacks. The handler and ctx are set before the
// listener starts and not reassigned afterwards, so they are read without a lock; requests grows
// while connections run and needs the mutex.
struct TlsTestServer::State {
    Handler handler;
    SSL_CTX* ctx = nullptr;
    mutable std::mutex mutex;
    std::vector<SeenRequest> requests;
    // Last, so that it stops before the members its connections use go.
    LoopbackListener listener{"test TLS server"};

    bool stopping() const { return listener.stopping(); }
    void serve(int fd, int number);
};

TlsTestServer::TlsTestServer(const TestCertificates& certificates, Handler handler)
    : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->ctx = SSL_CTX_new(TLS_server_method());
    if (state_->ctx == nullptr) fail("context");
    BIO* cert_bio = BIO_new_mem_buf(certificates.leaf_pem.data(), static_cast<int>(certificates.leaf_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(certificates.key_pem.data(), static_cast<int>(certificates.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(state_->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(state_->ctx, key) != 1) {
        fail("certificate");
    }
    // The context holds its own references to both, so these are dropped.
    X509_free(cert);
    EVP_PKEY_free(key);

    // The callback captures the heap-allocated State, whose address does not change while the
    // server exists.
    State* state = state_.get();
    state_->listener.start([state](int fd, int number) { state->serve(fd, number); });
}

void TlsTestServer::State::serve(int fd, int number) {
    // A read that gets nothing for 10 seconds fails, which ends the connection instead of holding
    // serve on a silent client.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        // Kept across requests, since one read may bring the end of one request together with the
        // start of the next.
        std::string buffer;
        bool open_connection = true;
        while (open_connection && !stopping()) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    open_connection = false;
                    break;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            if (!open_connection) break;
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            SeenRequest request;
            request.connection = number;
            std::size_t line_end = head.find("\r\n");
            const std::string first = head.substr(0, line_end);
            const std::size_t s1 = first.find(' ');
            const std::size_t s2 = first.find(' ', s1 + 1);
            request.method = first.substr(0, s1);
            // For "GET /a/1 HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
            // from index 4.
            request.target = first.substr(s1 + 1, s2 - s1 - 1);
            // The head was cut before its final line break, so the last header line is the one
            // where find gives npos. line_end moves on before the colon check, so skipping a line
            // cannot loop for ever.
            while (line_end != std::string::npos) {
                const std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                          : line_end - start);
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ') ++value;
                request.headers[lower(line.substr(0, colon))] = line.substr(value);
            }
            {
                // Recorded before the handler runs, so requests() already shows a request whose
                // reply is delayed or withheld. The lock ends with this block, which lets the
                // handler call requests() itself.
                const std::lock_guard<std::mutex> guard(mutex);
                requests.push_back(request);
            }
            const TestReply reply = handler(request);
            if (reply.delay.count() > 0) {
                const auto until = std::chrono::steady_clock::now() + reply.delay;
                // Waits in 10 ms steps so that stopping need not sit out a long delay.
                while (!stopping() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (reply.hang_up) break;
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
            bool has_length = false;
            for (const auto& [name, value] : reply.headers) {
                out += name + ": " + value + "\r\n";
                if (lower(name) == "content-length") has_length = true;
                // Only clears the flag: the reply is still written in full, and the loop ends at
                // its next test.
                if (lower(name) == "connection" && lower(value) == "close") open_connection = false;
            }
            // On a connection kept open the client needs the length to find the body's end. A
            // Content-Length from the handler is used instead, even if it differs from the body; a
            // 304 carries no body.
            if (!has_length && reply.status != 304) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            out += "\r\n";
            if (reply.status != 304) out += reply.body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                // The cap keeps the length within SSL_write's int: 150000 bytes go out as 65536,
                // 65536 and 18928.
                const int n = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 65536)));
                if (n <= 0) {
                    open_connection = false;
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            if (reply.close_after) open_connection = false;
        }
    }
    // SSL_set_fd leaves the descriptor with its owner, so this does not close fd.
    SSL_free(ssl);
}

// Returns a copy made under the lock, so callers can walk it while connections add more.
std::vector<SeenRequest> TlsTestServer::requests() const {
    const std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->requests;
}

int TlsTestServer::port() const { return state_->listener.port(); }

int TlsTestServer::connections() const { return state_->listener.connections(); }

void TlsTestServer::stop() { state_->listener.stop(); }

TlsTestServer::~TlsTestServer() {
    // Comes before freeing the context, because serve creates its SSL objects from it.
    stop();
    SSL_CTX_free(state_->ctx);
}

// The system picks the port at bind and getsockname reads it back. After close nothing holds the
// port, so it stays unused only until another socket is given it.
int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace quorvane_test
