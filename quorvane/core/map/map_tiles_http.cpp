// The tile request over libcurl: one keep-alive connection per calling
// thread to the tile server, a fresh connection through the system's proxy
// setting otherwise; HTTPS only, no redirects, bodies capped.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "quorvane/core/base/curl_setup.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/url.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"

// After the program's own headers (windows.h macros on Windows).
#include "quorvane/core/base/curl_transfer.hpp"

namespace quorvane::map_tiles {

#ifndef QUORVANE_PRODUCT_PAGE
#error "QUORVANE_PRODUCT_PAGE comes from the build (CMakeLists.txt)"
#endif
const std::string_view SITE = QUORVANE_PRODUCT_PAGE;
const std::string USER_AGENT = "Quorvane/" + std::string(PACKAGE_VERSION) + " (+" + std::string(SITE) + ")";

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

// One request's state, shared with libcurl's callbacks.
struct Transfer {
    explicit Transfer(bool general) : general(general) {}

    bool general;  // the general client: only a successful reply keeps its body
    std::string body;
    bool over = false;  // the body went past MAX_TILE_BYTES
    curl_transfer::HeadReader head{MAX_HEAD_BYTES};
    curl_transfer::Pump* pump = nullptr;

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        transfer->pump->saw_bytes();
        const int status = transfer->head.status();
        if (transfer->general && (status < 200 || status > 299)) return n;  // any other status: no body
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
        transfer->pump->saw_bytes();
        return transfer->head.take(std::string_view(data, size * count)) ? size * count : 0;
    }

    bool says_close() const {
        const auto found = head.headers().find("connection");
        return found != head.headers().end() && lower_ascii(found->second).find("close") != std::string::npos;
    }
};

// The calling thread's kept connection: an easy handle run on a multi handle
// whose connection cache holds at most one connection to the tile server.
struct KeptConnection {
    std::optional<curl_transfer::Handles> handles;
    bool live = false;  // the last request on it ended with the connection kept

    void forget() noexcept {
        handles.reset();
        live = false;
    }
};

thread_local KeptConnection kept;

[[noreturn]] void fail(std::errc code) { throw TileRequestError(std::make_error_code(code)); }

void configure(CURL* easy, const std::string& url, const curl_transfer::HeaderLines& headers, double timeout,
               Transfer& transfer, const std::optional<std::string>& proxy,
               const std::optional<detail::TestHooks>& hooks, curl_slist* connect_to) {
    if (curl_transfer::set_request_options(easy, url.c_str(), headers.list(), "https") ||
        curl_transfer::set_proxy(easy, proxy)) {
        fail(std::errc::io_error);
    }
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000.0));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // A connection of its own for the general client; the kept connection
    // stays in its multi handle's cache.
    if (transfer.general) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (hooks) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
        if (!hooks->ca_pem.empty()) {
            curl_blob blob{const_cast<char*>(hooks->ca_pem.data()), hooks->ca_pem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
}

// The transfer's callbacks reach the pump while it runs; on every way out
// (an easy handle that could not be added, a throw) the easy handle leaves
// the multi handle first, so no callback comes any more, and then the
// transfer forgets the pump.
class Pumping {
public:
    Pumping(curl_transfer::Handles& handles, Transfer& transfer, curl_transfer::Pump& pump)
        : handles_(handles), transfer_(transfer) {
        transfer_.pump = &pump;
    }
    ~Pumping() {
        handles_.remove();
        transfer_.pump = nullptr;
    }
    Pumping(const Pumping&) = delete;
    Pumping& operator=(const Pumping&) = delete;

private:
    curl_transfer::Handles& handles_;
    Transfer& transfer_;
};

// Runs the configured transfer on `multi` to its end: libcurl's result, a
// cancel (CURLE_ABORTED_BY_CALLBACK) or no byte for `timeout` seconds once
// connected (CURLE_OPERATION_TIMEDOUT). The cancel flag is looked at every
// curl_transfer::WAIT_SLICE, so a closing fetcher never waits on a slow
// server.
CURLcode perform(curl_transfer::Handles& handles, Transfer& transfer, double timeout,
                 const std::atomic<bool>* cancel) {
    curl_transfer::Pump pump(handles.multi(), handles.easy(), cancel,
                             std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000.0)));
    const Pumping pumping(handles, transfer, pump);
    if (!handles.add()) return CURLE_FAILED_INIT;
    const curl_transfer::Pump::Stop stop = pump.run([] { return false; });
    switch (stop) {
        case curl_transfer::Pump::Stop::cancelled: return CURLE_ABORTED_BY_CALLBACK;
        case curl_transfer::Pump::Stop::stalled: return CURLE_OPERATION_TIMEDOUT;
        case curl_transfer::Pump::Stop::failed: return CURLE_FAILED_INIT;
        case curl_transfer::Pump::Stop::ready:
        case curl_transfer::Pump::Stop::ended: break;
    }
    return pump.result();
}

std::error_code error_of(CURLcode code, const std::atomic<bool>* cancel) {
    if ((cancel != nullptr && cancel->load()) || code == CURLE_ABORTED_BY_CALLBACK) {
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
    return HttpReply{static_cast<int>(status), std::move(transfer.body), std::move(transfer.head.headers())};
}

bool finished(CURLcode code, const Transfer& transfer, const std::atomic<bool>* cancel) {
    const bool cancelled = cancel != nullptr && cancel->load();
    return code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.over && !cancelled);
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

// One request on a connection of its own, through `proxy` when there is one.
HttpReply fetch_general(const std::string& url, const curl_transfer::HeaderLines& headers, double timeout,
                        const std::atomic<bool>* cancel, const std::optional<std::string>& proxy,
                        const std::optional<detail::TestHooks>& hooks) {
    const ConnectTo connect_to(hooks);
    curl_transfer::Handles handles;
    if (!handles.valid()) fail(std::errc::not_enough_memory);
    Transfer transfer(true);
    configure(handles.easy(), url, headers, timeout, transfer, proxy, hooks, connect_to.list);
    const CURLcode code = perform(handles, transfer, timeout, cancel);
    if (!finished(code, transfer, cancel)) throw TileRequestError(error_of(code, cancel));
    return reply_of(handles.easy(), transfer);
}

// At most two attempts on the thread's kept connection, straight to the tile
// server: a kept connection that fails (the server may have closed it
// meanwhile) is replaced once; a new one that fails is reported at once.
HttpReply fetch_kept(const std::string& url, const curl_transfer::HeaderLines& headers, double timeout,
                     const std::atomic<bool>* cancel, const std::optional<detail::TestHooks>& hooks) {
    const ConnectTo connect_to(hooks);
    for (int attempt = 1;; ++attempt) {
        const bool was_kept = kept.handles && kept.live;
        if (!kept.handles) {
            kept.handles.emplace();
            if (!kept.handles->valid()) {
                kept.forget();
                fail(std::errc::not_enough_memory);
            }
            curl_multi_setopt(kept.handles->multi(), CURLMOPT_MAXCONNECTS, 1L);
        } else {
            curl_easy_reset(kept.handles->easy());
        }
        CURL* const easy = kept.handles->easy();
        Transfer transfer(false);
        configure(easy, url, headers, timeout, transfer, std::nullopt, hooks, connect_to.list);
        const CURLcode code = perform(*kept.handles, transfer, timeout, cancel);
        if (finished(code, transfer, cancel)) {
            HttpReply reply = reply_of(easy, transfer);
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
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &new_connections);
        kept.forget();
        const bool on_kept = was_kept && new_connections == 0;
        const bool cancelled = cancel != nullptr && cancel->load();
        if (cancelled || !on_kept || attempt >= 2) throw TileRequestError(error_of(code, cancel));
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && lower_ascii(text.substr(0, head.size())) == head;
}

}  // namespace

namespace detail {

bool uses_general_client(std::string_view address, const std::optional<std::string>& proxy) {
    const std::optional<url::UrlParts> parts = url::split(address);
    if (!parts || lower_ascii(parts->scheme) != "https" || !parts->has_authority) return true;
    return lower_ascii(parts->authority) != HOST || proxy.has_value();
}

bool uses_general_client(std::string_view url) {
    return uses_general_client(url, platform::https_proxy_for(url));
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
    const curl_transfer::HeaderLines lines(headers);
    // One reading of the system's proxy setting decides the path and, on the
    // general one, the proxy libcurl uses.
    const std::optional<std::string> proxy = platform::https_proxy_for(url);
    if (detail::uses_general_client(url, proxy)) return fetch_general(url, lines, timeout, cancel, proxy, hooks);
    return fetch_kept(url, lines, timeout, cancel, hooks);
}

}  // namespace quorvane::map_tiles
