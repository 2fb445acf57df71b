/*
 * Serves files below a root directory over HTTP on the loopback address, one connection at a time
 * on a background thread, with rules per path that replace or distort the answer. The constructor
 * opens the port and starts the thread; run accepts a connection, serve answers one request on it,
 * and run then closes it and calls the callback. Rules, recorded paths and the callback are shared
 * under mutex_ and copied out before use, so the lock is not held while sending or calling back.
 * The accept and send loops watch ending(), which becomes true on stop or when the lifetime is
 * over.
 */
#include "tools/update/test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <algorithm>

namespace quorvane_tools {

namespace {

using Clock = std::chrono::steady_clock;

// A code not listed still gets a word, since serve also uses this text as the body of a status
// answer.
const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// How long a client may take no byte before the server gives up on it.
constexpr std::chrono::seconds STALL_LIMIT{10};

// Each header line in more must end with its own CRLF, because the last CRLF added here closes the
// head.
std::string head(int status, std::uint64_t length, const std::string& more = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n" + more + "\r\n";
}

// The request's path without query, or nothing when no request line came
// within five seconds.
std::optional<std::string> read_request_path(int fd) {
    std::string request;
    // The deadline covers the whole request, not each read, so a client sending single bytes
    // cannot extend it.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop, where the remaining time is
        // computed again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto line_end = request.find("\r\n");
    const std::string line = request.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    // The target lies between the first two spaces: "GET /a.json?x=1 HTTP/1.1" gives "/a.json"
    // once the query is cut off.
    std::string target = line.substr(first + 1, second - first - 1);
    if (const auto q = target.find('?'); q != std::string::npos) target.erase(q);
    return target;
}

// The served file of a request path: only plain names below the root.
std::optional<std::filesystem::path> file_of(const std::filesystem::path& root, const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::filesystem::path file = root;
    std::size_t start = 1;
    // The comparison includes the end of the path so that a trailing slash yields an empty last
    // segment and is refused: for "/a/" the second round starts at 3, the size of the path.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Percent escapes are not decoded, so a segment containing one is refused instead of being
        // looked up literally.
        if (segment.empty() || segment == "." || segment == ".." || segment.find('%') != std::string::npos) {
            return std::nullopt;
        }
        file /= segment;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    struct stat st {};
    // lstat does not follow a link in the last position, so such a link is refused just like a
    // directory.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file;
}

}  // namespace

// The end time is read from options_, since the parameter has been moved from by then. This needs
// options_ to be declared before end_.
TestServer::TestServer(ServerOptions options)
    : options_(std::move(options)), end_(Clock::now() + options_.lifetime) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("test server: no socket");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options_.port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
        // The error text is taken before close, which may change errno. The socket is closed here
        // because the destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        ::close(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1: " + reason);
    }
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the listener and port it may use are set.
    thread_ = std::thread([this] { run(); });
}

// The thread polls the listener, so it must have ended before the socket is closed.
TestServer::~TestServer() {
    stop();
    wait();
    ::close(listener_);
}

// The URL ends with a slash, so a file name is appended without one.
std::string TestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Returns a copy, because the server thread may add a path at any time.
std::vector<std::string> TestServer::paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
}

// Applies from the next lookup; an answer already under way keeps its own copy of the rule.
void TestServer::set_rule(const std::string& path, ServerRule rule) {
    const std::lock_guard lock(mutex_);
    options_.rules[path] = std::move(rule);
}

// The callback runs on the server thread after the connection is closed, without the lock held, so
// it may call set_rule or paths.
void TestServer::on_request(std::function<void(std::size_t)> callback) {
    const std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

// Only sets the flag. An idle server notices it within one poll of 50 ms, but a request still
// being read can take up to five seconds.
void TestServer::stop() { stopping_ = true; }

// Without a stop this blocks until the lifetime is over. It must not be called from the callback,
// which runs on the thread being joined.
void TestServer::wait() {
    if (thread_.joinable()) thread_.join();
}

bool TestServer::ending() const { return stopping_ || Clock::now() >= end_; }

// Sends everything, or gives up quietly when the client closes, takes no
// byte for STALL_LIMIT, or the server is ending; never blocks for longer
// than one poll of 50 ms.
bool TestServer::send_all(int fd, const char* data, std::size_t size) const {
    auto progress = Clock::now();
    while (size > 0) {
        if (ending() || Clock::now() - progress > STALL_LIMIT) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        // MSG_NOSIGNAL turns a closed connection into an error, where SIGPIPE would by default end
        // the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        // Any bytes taken restart the stall limit, so a slow client is served as long as it keeps
        // reading.
        progress = Clock::now();
    }
    return true;
}

// The body's bytes, in the rule's pieces with its pauses.
bool TestServer::send_body(int fd, const std::string& bytes, const ServerRule& rule) const {
    if (rule.piece_bytes == 0) return send_all(fd, bytes.data(), bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += rule.piece_bytes) {
        // The pause comes between pieces, not before the first: 100 bytes in pieces of 40 go out
        // as 40, 40 and 20 with two pauses.
        if (at > 0) {
            const auto until = Clock::now() + rule.pause;
            while (Clock::now() < until) {
                if (ending()) return false;
                // Short sleeps let a long pause end soon after a stop.
                std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
            }
        }
        if (!send_all(fd, bytes.data() + at, std::min(rule.piece_bytes, bytes.size() - at))) return false;
    }
    return true;
}

void TestServer::run() {
    while (!ending()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Counts accepted connections, including those that never send a request and so add
        // nothing to paths_.
        const std::size_t count = ++requests_;
        serve(connection);
        ::close(connection);
        std::function<void(std::size_t)> callback;
        {
            const std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) callback(count);
    }
    stopping_ = true;
}

// A redirect wins over a status, and a status over the file. The path is recorded before the
// answer is chosen, so requests that end in 404 are listed too.
void TestServer::serve(int connection) {
    const std::optional<std::string> path = read_request_path(connection);
    if (!path) return;
    ServerRule rule;
    {
        const std::lock_guard lock(mutex_);
        paths_.push_back(*path);
        if (const auto it = options_.rules.find(*path); it != options_.rules.end()) rule = it->second;
    }
    if (rule.redirect) {
        send_text(connection, head(302, 0, "Location: " + *rule.redirect + "\r\n"));
        return;
    }
    if (rule.status) {
        const std::string body = std::string(reason_of(*rule.status)) + "\n";
        send_text(connection, head(*rule.status, body.size()) + body);
        return;
    }
    const std::optional<std::filesystem::path> file = file_of(options_.root, *path);
    if (!file) {
        send_text(connection, head(404, 10) + "Not Found\n");
        return;
    }
    std::ifstream in(*file, std::ios::binary);
    const std::uint64_t size = std::filesystem::file_size(*file);
    // The announced length includes the missing bytes, which are never sent, so the client sees
    // the connection close early. A file of 1000 bytes with 50 extra and 200 missing announces
    // 1250 and sends 1050.
    if (!send_text(connection, head(200, size + rule.extra_bytes + rule.missing_bytes,
                                    "Content-Type: application/octet-stream\r\n"))) {
        return;
    }
    std::string buffer(65536, '\0');
    // Reading in blocks keeps a large file out of memory and allows a check for the end between
    // blocks.
    while (in && !ending()) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0 || !send_body(connection, std::string(buffer.data(), n), rule)) return;
    }
    const std::string filler(65536, 'x');
    for (std::uint64_t left = rule.extra_bytes; left > 0 && !ending();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
        if (!send_all(connection, filler.data(), n)) return;
        left -= n;
    }
}

}  // namespace quorvane_tools
