// A loopback HTTP proxy for the tests of the proxy setting: it reads each
// CONNECT request's head, keeps it, and either answers "200 Connection
// established" and relays the bytes to a fixed loopback port (a test server)
// or refuses with a status and closes. It listens on 127.0.0.1 only and
// never connects anywhere but 127.0.0.1.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane_test {

// One request head as the proxy read it.
struct ProxyRequest {
    std::string request_line;                    // "CONNECT host:443 HTTP/1.1"
    std::map<std::string, std::string> headers;  // names in lower case
};

class ConnectProxy {
public:
    // Relays every accepted tunnel to 127.0.0.1:`target_port`; with no port
    // (0) every request is refused with `status`.
    explicit ConnectProxy(int target_port, int status = 502);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    int connections() const;
    std::vector<ProxyRequest> requests() const;
    // Stops accepting and ends every tunnel.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvane_test
