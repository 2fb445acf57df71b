/*
 * Plays an HTTP proxy on the loopback for tests. The listener hands each accepted client to
 * State::serve, which reads the request head, records it and then either refuses or connects to
 * the target port and lets relay copy bytes both ways until one side ends. The recorded requests
 * are shared with the test's thread and guarded by the mutex. Waits last at most 50 ms at a time,
 * so that the stop flag is noticed soon.
 */
#include "support/connect_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "support/loopback_listener.hpp"

namespace quorvane_test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Spaces and tabs only, as HTTP pads a header value: a stray CR or LF in a
// line stays in what the proxy records (text::trim_blanks would drop it).
std::string trim(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    // A value of blanks alone ends here, as substr from npos would throw.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct ConnectProxy::State {
    int target_port = 0;
    int status = 502;
    mutable std::mutex mutex;
    std::vector<ProxyRequest> requests;
    // Last, so that it stops before the members its tunnels use go.
    LoopbackListener listener{"test proxy"};

    bool stopping() const { return listener.stopping(); }

    // Reads the head (at most 64 KiB) with the stop flag looked at between
    // waits; false when the peer left or the proxy stops first.
    bool read_head(int fd, std::string& head) {
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            // The size is checked before each read, so the head can reach 65536 + 4096 = 69632
            // bytes. It may also hold bytes that follow the blank line.
            if (stopping() || head.size() > 65536) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    void serve(int client) {
        std::string head;
        if (read_head(client, head)) {
            ProxyRequest request;
            std::size_t line_end = head.find("\r\n");
            request.request_line = head.substr(0, line_end);
            // Starts past the request line's CRLF and stops at the empty line. Splitting at the
            // first colon keeps later ones in the value: "Host: a:443" is stored as "host" with
            // "a:443". A repeated name keeps its last value.
            for (std::size_t at = line_end + 2; at < head.size();) {
                const std::size_t end = head.find("\r\n", at);
                if (end == std::string::npos || end == at) break;
                const std::string line = head.substr(at, end - at);
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos) request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
                at = end + 2;
            }
            {
                // Recorded before any reply is sent, so a client that has its answer finds its
                // request in requests().
                const std::lock_guard<std::mutex> guard(mutex);
                requests.push_back(request);
            }
            // A target that cannot be reached is refused with the same status as having no target
            // port.
            const int upstream = target_port > 0 ? connect_loopback(target_port) : -1;
            if (upstream < 0) {
                const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                          " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send_all(client, reply.data(), reply.size());
            } else {
                const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
                // Bytes the client sent right behind its head were read along with it and belong
                // to the tunnel; without this they would be lost to the target.
                const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
                if (send_all(client, reply.data(), reply.size()) && send_all(upstream, rest.data(), rest.size())) {
                    relay(client, upstream);
                }
                ::close(upstream);
            }
        }
        ::shutdown(client, SHUT_RDWR);
    }

    void relay(int a, int b) {
        char buffer[16384];
        while (!stopping()) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors go on to recv as well, which then reports the end; if they
                // were skipped, poll would return at once each time and the loop would spin.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
            }
        }
    }
};

ConnectProxy::ConnectProxy(int target_port, int status) : state_(std::make_unique<State>()) {
    state_->target_port = target_port;
    state_->status = status;
    // The state lives on the heap, so this pointer stays good while the listener runs. Port and
    // status are set before the start, as a client may arrive immediately after it.
    State* state = state_.get();
    state_->listener.start([state](int client, int) { state->serve(client); });
}

ConnectProxy::~ConnectProxy() { stop(); }

int ConnectProxy::port() const { return state_->listener.port(); }

int ConnectProxy::connections() const { return state_->listener.connections(); }

std::vector<ProxyRequest> ConnectProxy::requests() const {
    const std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->requests;
}

void ConnectProxy::stop() { state_->listener.stop(); }

}  // namespace quorvane_test
