// A loopback HTTP server for update tests: it serves the files of one folder
// on 127.0.0.1, can answer chosen paths with a status, a redirect or a body
// longer than the file, counts the requests it gets, and stops by itself
// when its lifetime is over. One request per connection (no keep-alive),
// handled one after the other on one thread; a client that stops reading
// never holds it past stop() or its lifetime. POSIX only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane_tools {

// What one path answers instead of its file.
struct ServerRule {
    std::optional<int> status;          // answer this status with a short text body
    std::optional<std::string> redirect;  // answer 302 with this Location
    std::uint64_t extra_bytes = 0;      // send this many bytes ("x") after the file's bytes
    std::uint64_t missing_bytes = 0;    // declare this many bytes more than are sent, then close
    std::size_t piece_bytes = 0;        // with `pause`: send the body in pieces of this many bytes
    std::chrono::milliseconds pause{0};  // silence before each piece after the first
};

struct ServerOptions {
    std::filesystem::path root;                    // the folder whose files are served
    std::map<std::string, ServerRule> rules;       // by request path ("/update.json")
    std::chrono::milliseconds lifetime{std::chrono::seconds(120)};
    std::uint16_t port = 0;                        // 0: any free port
};

class TestServer {
public:
    // Binds 127.0.0.1 and starts serving at once; raises std::runtime_error
    // when the port cannot be had.
    explicit TestServer(ServerOptions options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string base_url() const;

    // Requests received so far (every accepted connection counts, a request
    // line or not), and the paths of those that had one.
    std::size_t requests() const { return requests_.load(); }
    std::vector<std::string> paths() const;

    // Changes the rule of one path while serving.
    void set_rule(const std::string& path, ServerRule rule);

    // Stops serving (also done by the destructor and when the lifetime ends).
    void stop();
    // Waits until the server has stopped.
    void wait();

    // Called after each request with the running count (from the server's
    // thread).
    void on_request(std::function<void(std::size_t)> callback);

private:
    void run();
    void serve(int connection);
    // Whether to stop: stop() was called or the lifetime is over.
    bool ending() const;
    bool send_all(int connection, const char* data, std::size_t size) const;
    bool send_text(int connection, const std::string& text) const { return send_all(connection, text.data(), text.size()); }
    bool send_body(int connection, const std::string& bytes, const ServerRule& rule) const;

    ServerOptions options_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point end_;
    std::atomic<std::size_t> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    std::function<void(std::size_t)> callback_;
    std::thread thread_;
};

}  // namespace quorvane_tools
