// A listening socket on 127.0.0.1 at a free port for the test servers: once
// started, one thread accepts, every connection is served on a thread of its own, and
// stopping shuts the open connections down and waits for their threads.
// Making one sets SIGPIPE to be ignored in the test program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <netinet/in.h>

namespace quorvane_test {

// The address 127.0.0.1:`port`.
sockaddr_in loopback_address(int port);

class LoopbackListener {
public:
    // Serves one accepted connection; `number` is 1 for the first one. The
    // listener closes the socket when the call returns.
    using Serve = std::function<void(int fd, int number)>;

    // Listens; throws std::runtime_error naming `who` when no port can be had.
    explicit LoopbackListener(const std::string& who);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Starts accepting connections and serving each with `serve`.
    void start(Serve serve);
    bool stopping() const;
    // Stops accepting, shuts the open connections down and waits for them.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
    int port_ = 0;
    std::atomic<int> connections_{0};
};

}  // namespace quorvane_test
