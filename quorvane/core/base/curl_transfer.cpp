#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "quorvane/core/base/text.hpp"

// After the program's own headers (windows.h macros on Windows).
#include "quorvane/core/base/curl_transfer.hpp"

namespace quorvane::curl_transfer {

namespace {

template <class Value>
std::optional<OptionFailure> set(CURL* easy, CURLoption option, Value value, const char* name) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) return OptionFailure{code, name};
    return std::nullopt;
}

// Where the user part of a proxy address starts and where its '@' is: it
// ends at the last '@', since a password may hold an unescaped '/', '?' or
// '#' and a proxy address has no path that could hold one. (So the address
// is not read as url::split reads a URL, which ends the authority at the
// first of those, and takes "user:password@host" without a scheme for a
// scheme "user".)
std::optional<std::pair<std::size_t, std::size_t>> user_span(std::string_view proxy) {
    const std::size_t scheme = proxy.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t at = proxy.rfind('@');
    if (at == std::string_view::npos || at < start) return std::nullopt;
    return std::pair{start, at};
}

}  // namespace

std::optional<OptionFailure> set_request_options(CURL* easy, const char* url, curl_slist* headers,
                                                 const char* protocols) {
    std::optional<OptionFailure> failure;
    const auto put = [&](std::optional<OptionFailure> result) {
        if (!failure && result) failure = result;
    };
    put(set(easy, CURLOPT_URL, url, "CURLOPT_URL"));
    put(set(easy, CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET"));
    put(set(easy, CURLOPT_HTTPHEADER, headers, "CURLOPT_HTTPHEADER"));
    put(set(easy, CURLOPT_PROTOCOLS_STR, protocols, "CURLOPT_PROTOCOLS_STR"));
    put(set(easy, CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION"));
    put(set(easy, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL"));
    put(set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED), "CURLOPT_NETRC"));
    put(set(easy, CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER"));
    put(set(easy, CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST"));
#ifdef _WIN32
    // The system's own certificate store, for the server and for an HTTPS
    // proxy alike.
    put(set(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA), "CURLOPT_SSL_OPTIONS"));
    put(set(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA), "CURLOPT_PROXY_SSL_OPTIONS"));
#endif
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name lookup under way is left to end on its own instead of being
    // waited for when the transfer is removed: a cancel never waits on a slow
    // resolver.
    put(set(easy, CURLOPT_QUICK_EXIT, 1L, "CURLOPT_QUICK_EXIT"));
#endif
    put(set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS"));
    return failure;
}

ProxyParts split_proxy(std::string_view proxy) {
    const auto span = user_span(proxy);
    if (!span) return ProxyParts{std::string(proxy), std::nullopt, std::nullopt};
    const auto [start, at] = *span;
    const std::string_view user_part = proxy.substr(start, at - start);
    ProxyParts parts;
    parts.address = std::string(proxy.substr(0, start)) + std::string(proxy.substr(at + 1));
    const std::size_t colon = user_part.find(':');
    parts.user = text::percent_decode(user_part.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = text::percent_decode(user_part.substr(colon + 1));
    return parts;
}

std::string without_proxy(std::string text, const std::optional<std::string>& proxy) {
    if (!proxy || proxy->empty()) return text;
    const ProxyParts parts = split_proxy(*proxy);
    for (const std::string& shown : {*proxy, parts.address}) {
        if (shown.empty()) continue;
        for (std::size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at + 7)) {
            text.replace(at, shown.size(), "(proxy)");
        }
    }
    // Whatever else libcurl made of a malformed address: nothing of it when
    // the password would still show.
    std::vector<std::string> secrets;
    if (parts.password) {
        secrets.push_back(*parts.password);
        // And as written, before its "%XX" were decoded.
        const auto [start, at] = *user_span(*proxy);
        const std::size_t colon = proxy->find(':', start);
        secrets.push_back(proxy->substr(colon + 1, at - colon - 1));
    }
    for (const std::string& secret : secrets) {
        if (!secret.empty() && text.find(secret) != std::string::npos) return "the proxy address could not be used";
    }
    return text;
}

std::optional<OptionFailure> set_proxy(CURL* easy, const std::optional<std::string>& proxy) {
    if (!proxy) {
        // An empty proxy turns off every proxy, the environment's too.
        if (auto failure = set(easy, CURLOPT_PROXY, "", "CURLOPT_PROXY")) return failure;
        return set(easy, CURLOPT_NOPROXY, "*", "CURLOPT_NOPROXY");
    }
    const ProxyParts parts = split_proxy(*proxy);
    if (auto failure = set(easy, CURLOPT_PROXY, parts.address.c_str(), "CURLOPT_PROXY")) return failure;
    // An empty list keeps the environment's no_proxy out: the caller decided.
    if (auto failure = set(easy, CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY")) return failure;
    if (parts.user) {
        if (auto failure = set(easy, CURLOPT_PROXYUSERNAME, parts.user->c_str(), "CURLOPT_PROXYUSERNAME")) {
            return failure;
        }
    }
    if (parts.password) {
        if (auto failure = set(easy, CURLOPT_PROXYPASSWORD, parts.password->c_str(), "CURLOPT_PROXYPASSWORD")) {
            return failure;
        }
    }
    return std::nullopt;
}

Handles::Handles() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}

Handles::~Handles() {
    remove();
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

bool Handles::add() {
    if (!added_ && valid()) added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    return added_;
}

void Handles::remove() noexcept {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
}

HeaderLines::~HeaderLines() { curl_slist_free_all(list_); }

void HeaderLines::add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list_ = grown;
}

bool HeadReader::take(std::string_view line) {
    bytes_ += line.size();
    if (bytes_ > max_bytes_) return false;
    if (line.starts_with("HTTP/")) {
        // A new response head (after an interim one).
        headers_.clear();
        complete_ = false;
        status_ = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            std::size_t digits = 0;
            for (std::size_t i = space + 1; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
                status = status * 10 + (line[i] - '0');
                ++digits;
            }
            if (digits == 3) status_ = status;
        }
        return true;
    }
    if (line == "\r\n" || line == "\n") {
        if (status_ >= 200) complete_ = true;
        return true;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    headers_[text::lower_ascii(text::trim_blanks(line.substr(0, colon)))] =
        std::string(text::trim_blanks(line.substr(colon + 1)));
    return true;
}

bool Pump::connected() const {
    curl_off_t pretransfer = 0;
    long request_bytes = 0;
    return (curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) ||
           (curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK && request_bytes > 0);
}

Pump::Stop Pump::run(const std::function<bool()>& ready) {
    last_byte_ = Clock::now();
    while (!ready() && !ended_) {
        if (cancel_ != nullptr && cancel_->load()) return Stop::cancelled;
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return Stop::failed;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                ended_ = true;
                result_ = message->data.result;
            }
        }
        if (ready() || ended_) break;
        if (deadline_ && Clock::now() >= *deadline_) return Stop::stalled;
        if (!connected()) {
            last_byte_ = Clock::now();
        } else if (Clock::now() - last_byte_ >= stall_) {
            return Stop::stalled;
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(WAIT_SLICE.count()), nullptr);
    }
    return ready() ? Stop::ready : Stop::ended;
}

}  // namespace quorvane::curl_transfer
