// The tile request over libcurl: one keep-alive connection per calling
// thread to the tile server, a fresh connection through the system's proxy
// setting otherwise; HTTPS only, no redirects, bodies capped.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "quorvane/core/base/curl_setup.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"

// After the program's own headers (windows.h macros on Windows).
#include <curl/curl.h>

namespace quorvane::map_tiles {

namespace {

// Most bytes of response heads one request takes; more ends the request.
constexpr std::size_t MAX_HEAD_BYTES = 262144;

std::mutex hooks_mutex;
std::optional<detail::TestHooks> test_hooks;

std::optional<detail::TestHooks> current_hooks() {
    const std::lock_guard<std::mutex> guard(hooks_mutex);
    return test_hooks;
}

using text::lower_ascii;

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// One request's state, shared with libcurl's callbacks.
struct Transfer {
    const std::atomic<bool>* cancel = nullptr;
    std::string body;
    bool over = false;  // the body went past MAX_TILE_BYTES
    Headers headers;
    std::size_t head_bytes = 0;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        const std::size_t room = MAX_TILE_BYTES + 1 - transfer->body.size();
        transfer->body.append(data, std::min(n, room));
        if (transfer->body.size() > MAX_TILE_BYTES) {
            transfer->over = true;
            return 0;  // ends the transfer; its connection is not reused
        }
        return n;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        transfer->head_bytes += line.size();
        if (transfer->head_bytes > MAX_HEAD_BYTES) return 0;
        if (line.starts_with("HTTP/")) {
            transfer->headers.clear();  // a new response head (after an interim one)
            return line.size();
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return line.size();
        transfer->headers[lower_ascii(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
        return line.size();
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto* transfer = static_cast<const Transfer*>(self);
        return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
    }

    bool cancelled() const { return cancel != nullptr && cancel->load(); }

    bool says_close() const {
        const auto found = headers.find("connection");
        return found != headers.end() && lower_ascii(found->second).find("close") != std::string::npos;
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    explicit HeaderList(const Headers& headers) {
        for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    ~HeaderList() { curl_slist_free_all(list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
};

// The calling thread's kept connection: an easy handle whose connection
// cache holds at most one connection to the tile server.
struct KeptConnection {
    CURL* easy = nullptr;
    bool live = false;  // the last request on it ended with the connection kept

    void forget() noexcept {
        if (easy != nullptr) curl_easy_cleanup(easy);
        easy = nullptr;
        live = false;
    }
    ~KeptConnection() { forget(); }
};

thread_local KeptConnection kept;

void configure(CURL* easy, const std::string& url, const HeaderList& headers, double timeout, Transfer& transfer,
               bool general, const std::optional<detail::TestHooks>& hooks, curl_slist* connect_to) {
    const long timeout_ms = static_cast<long>(timeout * 1000.0);
    const long timeout_s = std::max(1L, static_cast<long>(timeout));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // No byte for `timeout` seconds ends the request as timed out.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout_s);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    if (general) {
        // A connection of its own, through the system's proxy setting (the
        // proxy variables of the environment, which libcurl reads).
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    } else {
        // The kept connection goes straight to the tile server.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    }
    if (hooks) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
        if (!hooks->ca_pem.empty()) {
            curl_blob blob{const_cast<char*>(hooks->ca_pem.data()), hooks->ca_pem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
}

std::error_code error_of(CURLcode code, const Transfer& transfer) {
    if (transfer.cancelled() || code == CURLE_ABORTED_BY_CALLBACK) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    switch (code) {
        case CURLE_COULDNT_CONNECT: return std::make_error_code(std::errc::connection_refused);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return std::make_error_code(std::errc::host_unreachable);
        case CURLE_OPERATION_TIMEDOUT: return std::make_error_code(std::errc::timed_out);
        case CURLE_OUT_OF_MEMORY: return std::make_error_code(std::errc::not_enough_memory);
        default: return std::make_error_code(std::errc::io_error);
    }
}

HttpReply reply_of(CURL* easy, Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return HttpReply{static_cast<int>(status), std::move(transfer.body), std::move(transfer.headers)};
}

bool finished(CURLcode code, const Transfer& transfer) {
    return code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.over && !transfer.cancelled());
}

struct ConnectTo {
    curl_slist* list = nullptr;
    explicit ConnectTo(const std::optional<detail::TestHooks>& hooks) {
        if (hooks) list = curl_slist_append(list, ("::127.0.0.1:" + std::to_string(hooks->loopback_port)).c_str());
    }
    ~ConnectTo() { curl_slist_free_all(list); }
    ConnectTo(const ConnectTo&) = delete;
    ConnectTo& operator=(const ConnectTo&) = delete;
};

// One request on a connection of its own.
HttpReply fetch_general(const std::string& url, const HeaderList& headers, double timeout,
                        const std::atomic<bool>* cancel, const std::optional<detail::TestHooks>& hooks) {
    const ConnectTo connect_to(hooks);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) throw TileRequestError(std::make_error_code(std::errc::not_enough_memory));
    Transfer transfer;
    transfer.cancel = cancel;
    configure(easy, url, headers, timeout, transfer, true, hooks, connect_to.list);
    const CURLcode code = curl_easy_perform(easy);
    if (!finished(code, transfer)) {
        curl_easy_cleanup(easy);
        throw TileRequestError(error_of(code, transfer));
    }
    HttpReply reply = reply_of(easy, transfer);
    curl_easy_cleanup(easy);
    return reply;
}

// At most two attempts on the thread's kept connection: a kept connection
// that fails (the server may have closed it meanwhile) is replaced once; a
// new one that fails is reported at once.
HttpReply fetch_kept(const std::string& url, const HeaderList& headers, double timeout,
                     const std::atomic<bool>* cancel, const std::optional<detail::TestHooks>& hooks) {
    const ConnectTo connect_to(hooks);
    for (int attempt = 1;; ++attempt) {
        const bool was_kept = kept.easy != nullptr && kept.live;
        if (kept.easy == nullptr) {
            kept.easy = curl_easy_init();
            if (kept.easy == nullptr) throw TileRequestError(std::make_error_code(std::errc::not_enough_memory));
        } else {
            curl_easy_reset(kept.easy);
        }
        Transfer transfer;
        transfer.cancel = cancel;
        configure(kept.easy, url, headers, timeout, transfer, false, hooks, connect_to.list);
        const CURLcode code = curl_easy_perform(kept.easy);
        if (finished(code, transfer)) {
            HttpReply reply = reply_of(kept.easy, transfer);
            if (transfer.over || transfer.says_close()) {
                kept.forget();
            } else {
                kept.live = true;
            }
            return reply;
        }
        // Whether the failure came on the kept connection itself: libcurl
        // may already have replaced a connection it found closed.
        long new_connections = 0;
        curl_easy_getinfo(kept.easy, CURLINFO_NUM_CONNECTS, &new_connections);
        kept.forget();
        const bool on_kept = was_kept && new_connections == 0;
        if (transfer.cancelled() || !on_kept || attempt >= 2) throw TileRequestError(error_of(code, transfer));
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && lower_ascii(text.substr(0, head.size())) == head;
}

}  // namespace

namespace detail {

std::optional<std::string> https_proxy() {
    for (const std::string_view name : {"https_proxy", "HTTPS_PROXY"}) {
        const std::optional<fs::path> value = platform::environment_variable(name);
        if (value && !value->empty()) return value->string();
    }
    return std::nullopt;
}

bool uses_general_client(std::string_view url) {
    if (!starts_with_ignoring_case(url, "https://")) return true;
    const std::string_view rest = url.substr(8);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return lower_ascii(authority) != HOST || https_proxy().has_value();
}

void set_test_hooks(std::optional<TestHooks> hooks) {
    const std::lock_guard<std::mutex> guard(hooks_mutex);
    test_hooks = std::move(hooks);
}

void forget_connection() { kept.forget(); }

}  // namespace detail

HttpReply http_fetch(const std::string& url, const Headers& headers, double timeout, const std::atomic<bool>* cancel) {
    if (!starts_with_ignoring_case(url, "https://")) refuse<ValueError>("tile address is not HTTPS: " + url);
    // A validator read back from the cache could otherwise add lines of its
    // own to the request.
    for (const auto& [name, value] : headers) {
        if (name.empty() || name.find_first_of(":\r\n", 0) != std::string::npos ||
            value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            refuse<ValueError>("invalid tile request header: " + name);
        }
    }
    curl_setup::initialise();
    const std::optional<detail::TestHooks> hooks = current_hooks();
    const HeaderList list(headers);
    if (detail::uses_general_client(url)) return fetch_general(url, list, timeout, cancel, hooks);
    return fetch_kept(url, list, timeout, cancel, hooks);
}

}  // namespace quorvane::map_tiles
