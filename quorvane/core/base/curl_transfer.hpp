// What every libcurl request of the program shares (the update client and the
// tile requests): the multi and easy handles of a transfer, the options of a
// checked GET, the proxy from the system's setting, the header-line reader
// and the wait loop that runs a transfer on a multi handle in short slices,
// so that a cancel flag or a silent server ends it within a fraction of a
// second. The callers keep their own rules: caps, retries, redirects and what
// a failure means.
//
// Include it after the program's other headers: on Windows libcurl's header
// brings in windows.h, whose macros would take the place of names those
// headers declare.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace quorvane::curl_transfer {

// How long one wait of the loop lasts before it looks at the cancel flag and
// the clock again.
inline constexpr std::chrono::milliseconds WAIT_SLICE{100};

// An option that could not be set: libcurl's result and the option's name.
struct OptionFailure {
    CURLcode code = CURLE_OK;
    const char* option = "";
};

// The options of a GET of `url` with the header lines `headers` over only the
// `protocols` (libcurl's list, "https" or "http,https"): no redirect followed
// (the caller decides), no signals, no .netrc, the server's certificate and
// host name checked against the system's trust store, a proxy's CONNECT
// answer kept out of the header callback, and a name lookup under way not
// waited for when the transfer is removed (libcurl 7.87 and later; an older
// one waits it out, so a cancel may then take as long as the lookup). The
// first option that could not be set, or nothing.
std::optional<OptionFailure> set_request_options(CURL* easy, const char* url, curl_slist* headers,
                                                 const char* protocols);

// The proxy of a request: `proxy` as platform::https_proxy_for gives it, or
// no value for no proxy at all (the environment's variables are then ignored
// too, as they are with a proxy: the caller's answer is the only one). A user
// name and password in the proxy address are handed to libcurl apart from
// it, so that no text libcurl makes of the address carries them. The first
// option that could not be set, or nothing.
std::optional<OptionFailure> set_proxy(CURL* easy, const std::optional<std::string>& proxy);

// A proxy address split into the address without its user part and the user
// name and password (percent-decoded), when it has them. The user part ends
// at the address's last '@'.
struct ProxyParts {
    std::string address;
    std::optional<std::string> user;
    std::optional<std::string> password;
};
ProxyParts split_proxy(std::string_view proxy);

// `text` (an error text of libcurl) with the proxy address `proxy`, whole or
// without its user part, shown as "(proxy)"; a fixed text when its password
// would still show.
std::string without_proxy(std::string text, const std::optional<std::string>& proxy);

// A multi handle with the one easy handle it runs, made together and
// cleaned up together: the easy handle is taken off the multi handle first
// when it is on it. `valid` is false when libcurl could not make one of them.
class Handles {
public:
    Handles();
    ~Handles();
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    bool valid() const { return multi_ != nullptr && easy_ != nullptr; }
    CURLM* multi() const { return multi_; }
    CURL* easy() const { return easy_; }
    // Puts the easy handle on the multi handle (true when it is on it) and
    // takes it off again; each does nothing when already done.
    bool add();
    void remove() noexcept;

private:
    CURLM* multi_;
    CURL* easy_;
    bool added_ = false;
};

// The request's header lines for libcurl, freed with the object.
class HeaderLines {
public:
    HeaderLines() = default;
    template <class Pairs>
    explicit HeaderLines(const Pairs& headers) {
        for (const auto& [name, value] : headers) add(name + ": " + value);
    }
    ~HeaderLines();
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;

    void add(const std::string& line);
    curl_slist* list() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Reads the header lines of a response as libcurl hands them over, one by
// one: the status line starts a new head (so an interim 1xx head is
// forgotten), "name: value" lines are kept with the name in lower case and
// both trimmed (of repeated names the last wins), and the blank line ends the
// head. More than `max_bytes` of heads in all is refused.
class HeadReader {
public:
    using Headers = std::map<std::string, std::string>;

    explicit HeadReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Takes one line (with its line end); false when the heads went past the
    // cap, and the caller ends the transfer.
    bool take(std::string_view line);
    // The status of the latest status line; 0 before one.
    int status() const { return status_; }
    // Whether a final head (status 200 or more) has ended.
    bool complete() const { return complete_; }
    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }

private:
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    int status_ = 0;
    bool complete_ = false;
    Headers headers_;
};

// Runs the transfer of an easy handle that the caller added to a multi
// handle, in waits of at most WAIT_SLICE. Before each step it looks at the
// cancel flag; once the connection (with its TLS handshake) is made, no byte
// for `stall` ends the wait (while connecting, the connection's own time-out
// counts). The callbacks of the transfer call `saw_bytes` for every piece
// that comes. A deadline, when given, ends every wait once it has passed,
// however the bytes come.
class Pump {
public:
    enum class Stop {
        ready,      // `ready` held
        ended,      // the transfer ended first: see `result`
        cancelled,  // the cancel flag was set
        stalled,    // no byte for `stall` once connected, or the deadline passed
        failed,     // the multi handle failed
    };

    Pump(CURLM* multi, CURL* easy, const std::atomic<bool>* cancel, std::chrono::milliseconds stall,
         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
        : multi_(multi), easy_(easy), cancel_(cancel), stall_(stall), deadline_(deadline) {}

    // Runs until `ready` holds or the transfer stops; called again, it goes
    // on where it stopped.
    Stop run(const std::function<bool()>& ready);
    // A byte came.
    void saw_bytes() { last_byte_ = Clock::now(); }
    // Whether the transfer has ended, and libcurl's result when it has.
    bool ended() const { return ended_; }
    CURLcode result() const { return result_; }

private:
    using Clock = std::chrono::steady_clock;

    bool connected() const;

    CURLM* multi_;
    CURL* easy_;
    const std::atomic<bool>* cancel_;
    std::chrono::milliseconds stall_;
    std::optional<Clock::time_point> deadline_;
    Clock::time_point last_byte_ = Clock::now();
    bool ended_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace quorvane::curl_transfer
