// A loopback HTTPS test server for the tile requests: a throw-away
// certificate authority and a leaf certificate made at start, one thread per
// connection, replies chosen by the test, and counts of the connections and
// requests it saw. It listens on 127.0.0.1 only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane_test {

// A certificate authority and a leaf certificate it signed for the given
// DNS names, made afresh (EC P-256).
struct TestCertificates {
    std::string ca_pem;    // the authority's certificate, PEM
    std::string leaf_pem;  // the leaf's certificate, PEM
    std::string key_pem;   // the leaf's private key, PEM

    static TestCertificates make(const std::vector<std::string>& dns_names);
};

// One request as the server read it.
struct SeenRequest {
    int connection = 0;  // 1 for the first connection accepted, ...
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
};

// What the server does with a request.
struct TestReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hang_up = false;       // close the connection without a reply
    bool close_after = false;   // reply, then close the connection (no header says so)
    std::chrono::milliseconds delay{0};  // wait before replying
};

class TlsTestServer {
public:
    using Handler = std::function<TestReply(const SeenRequest&)>;

    // Starts listening on 127.0.0.1 at a free port.
    TlsTestServer(const TestCertificates& certificates, Handler handler);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    int port() const;
    int connections() const;
    std::vector<SeenRequest> requests() const;
    // Stops accepting and closes every connection.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A loopback port on which nothing listens (it was bound and released).
int closed_loopback_port();

}  // namespace quorvane_test
