/*
 * Accepts loopback connections on one polling thread and hands each socket to a thread of its own.
 * The acceptor and the connection threads share the set of open sockets and the thread list under
 * one mutex. The constructor already listens, so the port is known before start. Stopping ends the
 * acceptor first, then wakes and joins the connection threads, and closes the listening socket
 * last.
 */
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane_test {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

struct LoopbackListener::State {
    Serve serve;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::set<int> open;

    void run(int fd, int number) {
        serve(fd, number);
        const std::lock_guard<std::mutex> guard(mutex);
        // Erasing and closing under the mutex keeps stop from shutting down a descriptor number
        // already closed and reused.
        if (open.erase(fd) > 0) ::close(fd);
    }
};

LoopbackListener::LoopbackListener(const std::string& who) : state_(std::make_unique<State>()) {
    // A peer that drops its connection must not end the test program (the
    // TLS library writes without MSG_NOSIGNAL).
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sockaddr_in address = loopback_address(0);
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 16) != 0) {
        ::close(state_->listener);
        throw std::runtime_error(who + ": cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

void LoopbackListener::start(Serve serve) {
    // Stored before the acceptor exists, because the connection threads read it without the lock.
    state_->serve = std::move(serve);
    State* state = state_.get();
    state_->acceptor = std::thread([this, state] {
        while (!state->stopping.load()) {
            pollfd p{state->listener, POLLIN, 0};
            // The 50 ms timeout bounds how long an idle acceptor takes to notice stopping.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int number = ++connections_;
            const std::lock_guard<std::mutex> guard(state->mutex);
            // A connection accepted after stopping began has been counted but is closed unserved.
            if (state->stopping.load()) {
                ::close(fd);
                break;
            }
            state->open.insert(fd);
            state->threads.emplace_back([state, fd, number] { state->run(fd, number); });
        }
    });
}

LoopbackListener::~LoopbackListener() { stop(); }

bool LoopbackListener::stopping() const { return state_->stopping.load(); }

void LoopbackListener::stop() {
    if (state_->stopping.exchange(true)) return;
    // Once the acceptor is joined, no thread can be added to the list swapped out below.
    if (state_->acceptor.joinable()) state_->acceptor.join();
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> guard(state_->mutex);
        for (const int fd : state_->open) ::shutdown(fd, SHUT_RDWR);
        threads.swap(state_->threads);
    }
    // Joined with the mutex released, since each run needs it to finish.
    for (std::thread& t : threads) t.join();
    ::close(state_->listener);
}

}  // namespace quorvane_test
