// The network and file side of updates: the libcurl client with its address
// rules, the fetch of update.json, the download, and the process
// environment.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <mutex>

#include "quorvane/core/base/curl_setup.hpp"
#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_update.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/url.hpp"
#include "quorvane/core/update/updater.hpp"
#include "quorvane/core/update/updater_internal.hpp"

// After the program's own headers: on Windows libcurl brings in windows.h,
// whose macros would take the place of names those headers declare.
#include "quorvane/core/base/curl_transfer.hpp"

namespace quorvane::updater {

namespace {

// How many redirects one request follows before it fails.
constexpr int MAX_REDIRECTS = 5;
// Most bytes of response heads one request takes (redirects and interim
// answers included); more fails the request rather than reading on forever.
constexpr std::size_t MAX_HEAD_BYTES = 262144;

// download names its folder with this prefix and discard_download deletes only folders that carry
// it, so both must keep using the same constant.
constexpr std::string_view DOWNLOAD_FOLDER_PREFIX = "Quorvane-update-";
// Shown for a package that is too long or too short. Its text says the file was deleted, which
// holds because download's outer handler removes the whole folder before the error leaves.
constexpr const char* SIZE_MESSAGE = "更新ファイルの大きさが一致しません。ファイルは削除しました。";

using text::lower_ascii;

// One file name and nothing else: not empty, not "." or "..", no folder
// separator of any system, no drive or stream colon, no control character.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Plain char may be signed: without the cast a UTF-8 lead byte such as 0xE6 would be
        // negative, count as below 0x20, and every Japanese name would be refused.
        const auto u = static_cast<unsigned char>(c);
        // Both separators are refused on every system, so "a\b.zip" fails on POSIX too, where the
        // path type alone would take it as one name.
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
    }
    // Second opinion from the system's own path type: the name must have no root and must equal
    // its own last component.
    const fs::path path = detail::path_from_utf8(name);
    return !path.has_root_path() && path.has_filename() && path.filename() == path;
}


// libcurl gives an IPv6 host with its brackets, while the comparison below needs it bare: "[::1]"
// becomes "::1". A host without a full pair comes back unchanged.
std::string strip_brackets(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// The checked URL must name, for libcurl too, the scheme, host and port we
// checked; a text that the two readers take apart differently is refused.
void check_same_reading(const std::string& address) {
    // Starts from "not the same": an address that either reader cannot parse, or a handle that
    // could not be made, ends in refuse_url just like a mismatch.
    const std::optional<url::UrlParts> ours = url::split(address);
    CURLU* handle = curl_url();
    bool same = false;
    if (ours && handle != nullptr && curl_url_set(handle, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        // Null at first, so that curl_free below is harmless for a part that libcurl did not fill
        // in.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        const bool parts = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                           curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK;
        // Asked without a default-port flag, so an address that names no port answers
        // CURLUE_NO_PORT. That has its own code because it is a valid outcome and not a failed
        // reading.
        const CURLUcode port_code = curl_url_get(handle, CURLUPART_PORT, &port, 0);
        // The strings are compared only when both reads succeeded; otherwise scheme or host could
        // still be null. An explicit port 8443 must come back as "8443", and an absent one must be
        // absent for both readers.
        if (parts) {
            same = lower_ascii(scheme) == lower_ascii(ours->scheme) &&
                   lower_ascii(strip_brackets(host)) == lower_ascii(ours->host) &&
                   (ours->port ? port_code == CURLUE_OK && std::to_string(*ours->port) == port
                               : port_code == CURLUE_NO_PORT);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    if (!same) detail::refuse_url(address);
}

// Turns the optional failure of the curl_transfer setters into the same TransportError that
// detail::require_option raises; no value means that the options were set.
void require(const std::optional<curl_transfer::OptionFailure>& failure) {
    if (failure) detail::require_option(failure->code, failure->option);
}

// One GET through a multi handle, so that the body is read in pieces as the
// caller asks for them and every wait can look at the cancel flag.
class CurlResponse final : public Response {
public:
    // The order in the body matters: wait_ is set before configure reads it, pump_ exists before a
    // callback can use it, and the transfer joins the multi handle only once it is configured. The
    // cancel flag is borrowed and must outlive the response.
    CurlResponse(const std::string& address, const Headers& headers, std::chrono::seconds timeout,
                 const std::atomic<bool>* cancel, bool loopback, Deadline deadline)
        : url_(address), cancel_(cancel), deadline_(deadline), headers_(headers) {
        if (!handles_.valid()) cannot_start();
        // raise_transfer_error takes an empty first character to mean that libcurl wrote no text
        // of its own, so the buffer must not start with stray bytes.
        error_[0] = '\0';
        wait_ = timeout;
        pump_.emplace(handles_.multi(), handles_.easy(), cancel_,
                      std::chrono::duration_cast<std::chrono::milliseconds>(timeout), deadline);
        configure(address, loopback);
        if (!handles_.add()) cannot_start();
    }

    // Sends the request and waits for the response's head.
    void start() {
        // The wait may also end because the transfer ended, so the head can still be incomplete
        // afterwards. Body bytes that came along with the head stay in body_ for the first read.
        pump([this] { return head_.complete(); });
        // libcurl writes this value through a pointer to long; an int here would be overrun where
        // long is wider.
        long code = 0;
        curl_easy_getinfo(handles_.easy(), CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        if (!head_.complete() && status_ == 0) {
            throw TransportError(TransportError::Kind::other, "CurlError", "the response ended before its head");
        }
        // The string belongs to the easy handle, so it is copied: open still needs the address
        // after it has destroyed this response.
        const char* redirect = nullptr;
        if (curl_easy_getinfo(handles_.easy(), CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
            redirect_ = redirect;
        }
    }

    int status() const override { return status_; }
    // The address this one request was made for. Since open makes a new response for each hop, the
    // caller sees the last address reached and not the first.
    const std::string& url() const override { return url_; }
    const std::optional<std::string>& redirect() const { return redirect_; }

    // Hands out what is buffered and goes to the network only when that is used up. With 100 bytes
    // buffered and size 40, three calls give 40, 40 and 20. It returns 0 once the transfer has
    // ended without error and nothing is left, so a caller must not pass size 0 and take the
    // answer for the end.
    std::size_t read(char* buffer, std::size_t size) override {
        if (offset_ == body_.size()) {
            // Emptying the buffer here, before more arrives, keeps it from growing to the size of
            // the whole download.
            body_.clear();
            offset_ = 0;
            pump([this] { return !body_.empty(); });
        }
        const std::size_t n = std::min(size, body_.size() - offset_);
        std::memcpy(buffer, body_.data() + offset_, n);
        offset_ += n;
        return n;
    }

private:
    [[noreturn]] static void cannot_start() {
        throw TransportError(TransportError::Kind::other, "CurlError", "cannot start a transfer");
    }

    void configure(const std::string& address, bool loopback) {
        CURL* const easy = handles_.easy();
        require(curl_transfer::set_request_options(easy, address.c_str(), headers_.list(), "http,https"));
        // The connection has a time-out of its own; every wait after it is
        // bounded by the pump.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(wait_.count()));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
        // libcurl keeps this raw pointer, so the object must stay at one address while the
        // transfer lives; open holds it in a unique_ptr and passes on only the pointer.
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        // A loopback test source is reached directly; anything else through
        // the system's proxy setting.
        if (!loopback) proxy_ = platform::https_proxy_for(address);
        // Called for a loopback source as well, with no proxy value, so that the choice is made
        // here in either case.
        require(curl_transfer::set_proxy(easy, proxy_));
    }

    // Runs inside pump. libcurl takes any return value other than the number of bytes it passed as
    // a write error and ends the transfer.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* response = static_cast<CurlResponse*>(self);
        response->pump_->saw_bytes();
        response->body_.append(data, size * count);
        return size * count;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* response = static_cast<CurlResponse*>(self);
        // Header bytes count as activity too, so a slow head does not stall while it still
        // arrives.
        response->pump_->saw_bytes();
        // Past the cap the transfer ends as a write error.
        return response->head_.take(std::string_view(data, size * count)) ? size * count : 0;
    }

    // Runs the transfer until `ready` holds or it ends; a failed transfer
    // raises. This is one wait on the network: once connected, it times out
    // when no byte has come for `wait_` (while connecting, the connection's
    // own time-out counts).
    void pump(const std::function<bool()>& ready) {
        // Only ready and ended return normally; every other outcome raises.
        switch (pump_->run(ready)) {
            case curl_transfer::Pump::Stop::cancelled: throw UpdateCancelled();
            case curl_transfer::Pump::Stop::failed:
                throw TransportError(TransportError::Kind::other, "CurlError", "the transfer failed");
            case curl_transfer::Pump::Stop::stalled:
                // The pump reports an idle connection and a passed deadline alike; the clock tells
                // them apart for the message. Both have the kind timeout.
                if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
                    throw TransportError(TransportError::Kind::timeout, "Timeout", "the deadline passed");
                }
                throw TransportError(TransportError::Kind::timeout, "Timeout",
                                     "no byte for " + std::to_string(wait_.count()) + " s");
            case curl_transfer::Pump::Stop::ready: return;
            case curl_transfer::Pump::Stop::ended:
                // A clean end returns although ready may not hold. start then checks the head
                // itself, and read finds the buffer empty and returns 0.
                if (pump_->result() != CURLE_OK) raise_transfer_error();
                return;
        }
    }

    [[noreturn]] void raise_transfer_error() const {
        const CURLcode result = pump_->result();
        // libcurl may quote the proxy address, which can hold credentials.
        const std::string reason = curl_transfer::without_proxy(
            error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(result)), proxy_);
        if (result == CURLE_OPERATION_TIMEDOUT) throw TransportError(TransportError::Kind::timeout, "Timeout", reason);
        if (result == CURLE_PEER_FAILED_VERIFICATION) {
            throw TransportError(TransportError::Kind::certificate, "CertificateError", reason);
        }
        // Kept as a kind of its own because download treats a body shorter than declared as a
        // wrong package size instead of a network fault.
        if (result == CURLE_PARTIAL_FILE) {
            throw TransportError(TransportError::Kind::short_body, "CurlError " + std::to_string(static_cast<int>(result)),
                                 reason);
        }
        throw TransportError(TransportError::Kind::other, "CurlError " + std::to_string(static_cast<int>(result)),
                             reason);
    }

    std::string url_;
    // Kept after configuration so that raise_transfer_error can take it out of libcurl's messages;
    // stays empty for a loopback source.
    std::optional<std::string> proxy_;
    const std::atomic<bool>* cancel_;
    Deadline deadline_;
    std::chrono::seconds wait_{0};
    curl_transfer::HeaderLines headers_;
    std::optional<curl_transfer::Pump> pump_;
    curl_transfer::HeadReader head_{MAX_HEAD_BYTES};
    int status_ = 0;
    std::optional<std::string> redirect_;
    // Bytes received and not yet all handed out; offset_ marks where the unread part begins and
    // never exceeds the size.
    std::string body_;
    std::size_t offset_ = 0;
    char error_[CURL_ERROR_SIZE];
    // Last, so that the transfer is cleaned up before the header lines and
    // the error buffer it points to.
    curl_transfer::Handles handles_;
};

// Follows redirects itself, one CurlResponse per hop, so that each new address passes the same
// checks as the first before anything is sent to it. Callers get only a 2xx response; any other
// end is an exception.
class CurlOpener final : public Opener {
public:
    explicit CurlOpener(bool loopback) : loopback_(loopback) { curl_setup::initialise(); }

    std::unique_ptr<Response> open(const std::string& address, const Headers& headers, std::chrono::seconds timeout,
                                   const std::atomic<bool>* cancel, Deadline deadline) override {
        std::string current = check_url(address, loopback_);
        // hop counts the redirects already followed. With a limit of 5, the sixth redirect fails,
        // after six requests in all. The stall time-out starts afresh with each hop, while the
        // deadline is one moment shared by all of them.
        for (int hop = 0;; ++hop) {
            check_same_reading(current);
            auto response = std::make_unique<CurlResponse>(current, headers, timeout, cancel, loopback_, deadline);
            response->start();
            const int status = response->status();
            // A 3xx answer without a target, such as 304, is not followed and ends as an
            // HttpStatusError below.
            if (status >= 300 && status < 400 && response->redirect()) {
                const std::string next = *response->redirect();
                // Frees the old transfer before the next one starts; next is a copy and outlives
                // it.
                response.reset();
                if (hop >= MAX_REDIRECTS) {
                    throw TransportError(TransportError::Kind::other, "HTTPError",
                                         "more than " + std::to_string(MAX_REDIRECTS) + " redirects");
                }
                check_url(next, loopback_);
                if (loopback_ && !is_loopback_url(next)) {
                    throw UpdateError("refused redirect away from the test source: " + next,
                                      "試験用の更新元から別の場所への転送には従いません。");
                }
                current = next;
                continue;
            }
            if (status < 200 || status > 299) throw HttpStatusError(status);
            return response;
        }
    }

private:
    bool loopback_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The client and its faults

void detail::require_option(int code, std::string_view option) {
    // Lets callers pass each result straight in, without a test of their own.
    if (code == CURLE_OK) return;
    throw TransportError(TransportError::Kind::other, "CurlError " + std::to_string(code),
                         "cannot set " + std::string(option) + ": " + curl_easy_strerror(static_cast<CURLcode>(code)));
}

HttpStatusError::HttpStatusError(int code) : std::runtime_error("HTTP " + std::to_string(code)), code_(code) {}

// The reason becomes what(), while the kind name is a separate label that raise_request_failure
// puts in front of it.
TransportError::TransportError(Kind kind, std::string kind_name, const std::string& reason)
    : std::runtime_error(reason), kind_(kind), kind_name_(std::move(kind_name)) {}

std::unique_ptr<Opener> build_opener(const UpdateSource& source) {
    return std::make_unique<CurlOpener>(source.loopback_http);
}

// Call it from a catch block with the current exception: it rethrows that to sort it by type and
// always leaves by throwing. The caller's Japanese phrase opens both texts, so it must read on
// into "できませんでした". Handlers are tried in order, so the specific types must stay above
// std::exception.
void raise_request_failure(std::string_view what_text, std::exception_ptr error) {
    const std::string what(what_text);
    const std::string unreachable = what + "できませんでした。通信環境を確認してください。";
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError&) {
        // Already has its detail and its message for the user, so it passes unchanged.
        throw;
    } catch (const HttpStatusError& e) {
        const std::string code = std::to_string(e.code());
        throw UpdateError(what + ": HTTP " + code, what + "できませんでした（HTTP " + code + "）。");
    } catch (const TransportError& e) {
        switch (e.kind()) {
            case TransportError::Kind::certificate:
                throw UpdateError(what + ": certificate verification failed: " + e.what(),
                                  what + "できませんでした（更新元の証明書を確認できません）。");
            case TransportError::Kind::timeout:
                throw UpdateError(what + ": timed out", what + "できませんでした（時間切れ）。通信環境を確認してください。");
            // These two leave the switch for the general text below, which keeps the kind name and
            // the reason.
            case TransportError::Kind::short_body:
            case TransportError::Kind::other:
                break;
        }
        throw UpdateError(what + ": " + e.kind_name() + ": " + e.what(), unreachable);
    } catch (const platform::OSError& e) {
        throw UpdateError(what + ": OSError: " + e.what(), unreachable);
    } catch (const std::bad_alloc& e) {
        throw UpdateError(what + ": MemoryError: " + e.what(), unreachable);
    } catch (const std::exception& e) {
        throw UpdateError(what + ": Error: " + e.what(), unreachable);
    } catch (...) {
        throw UpdateError(what + ": Error: unknown fault", unreachable);
    }
}

// ---------------------------------------------------------------------------
// Check

Release fetch_manifest(const UpdateSource& source, Opener* opener, const std::atomic<bool>* cancel,
                       std::chrono::milliseconds deadline) {
    check_url(source.manifest_url, source.loopback_http);
    // One moment fixed before the request, covering redirects, head and body together; the stall
    // time-out alone would let a server that sends a byte now and then go on without end.
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Comes before the opener is made, so a source refused here costs no request.
    detail::require_trusted_key(source);
    // Owns the opener only when the caller gave none; it is declared out here so that it outlives
    // the response used below.
    std::unique_ptr<Opener> own;
    if (opener == nullptr) {
        own = build_opener(source);
        opener = own.get();
    }
    std::string raw;
    try {
        const Headers headers = {{"User-Agent", USER_AGENT}, {"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
        const std::unique_ptr<Response> response = opener->open(source.manifest_url, headers, MANIFEST_TIMEOUT, cancel, until);
        // Checked again because a caller's own opener may have followed redirects by other rules.
        check_url(response->url(), source.loopback_http);
        char buffer[65536];
        // Reads at most one byte past the limit. A text of exactly MAX_MANIFEST_BYTES asks for one
        // more byte, gets 0 and is accepted; if that byte comes, the loop stops and the size test
        // refuses the text.
        while (raw.size() <= MAX_MANIFEST_BYTES) {
            const std::size_t n = response->read(buffer, std::min(sizeof buffer, MAX_MANIFEST_BYTES + 1 - raw.size()));
            if (n == 0) break;
            raw.append(buffer, n);
        }
    } catch (...) {
        raise_request_failure("更新情報を取得", std::current_exception());
    }
    if (raw.size() > MAX_MANIFEST_BYTES) throw UpdateError("update.json is too large", "更新情報の形式が正しくありません。");
    // The raw bytes pass through open_update first; parse_manifest sees only what that returns.
    return parse_manifest(open_update(raw, source), source);
}

CheckResult check(const UpdateSource& source, std::string_view current, Opener* opener,
                  const std::atomic<bool>* cancel) {
    return CheckResult{std::string(current), fetch_manifest(source, opener, cancel)};
}

CheckResult check() { return check(resolve_source()); }

// ---------------------------------------------------------------------------
// Download

fs::path download(const Release& release, const UpdateSource& source, const Progress& progress,
                  const std::atomic<bool>* cancel, const std::optional<fs::path>& folder, Opener* opener) {
    // The name goes into a path: only one plain file name, whatever the
    // release says.
    if (!is_plain_file_name(release.name)) {
        // The name is quoted because it is outside text and may hold control characters, which is
        // one reason it is refused.
        throw UpdateError("package name is not a file name: " + quoted::quote_text(release.name),
                          "更新情報のファイルの場所が不正です。");
    }
    std::unique_ptr<Opener> own;
    if (opener == nullptr) {
        own = build_opener(source);
        opener = own.get();
    }
    check_url(release.url, source.loopback_http);
    fs::path temporary;
    try {
        // A new folder for each download, so cleaning up after a failure can remove all of it
        // without touching other files.
        temporary = platform::create_new_folder(folder ? *folder : platform::temporary_folder(), DOWNLOAD_FOLDER_PREFIX);
    } catch (...) {
        raise_request_failure("更新ファイルを取得", std::current_exception());
    }
    const fs::path file = temporary / release.name;
    try {
        std::int64_t received = 0;
        std::string digest;
        try {
            const Headers headers = {{"User-Agent", USER_AGENT}, {"Accept", "application/zip, application/octet-stream"}};
            // Passes no deadline, unlike fetch_manifest; with the built-in opener each wait is
            // still bounded by DOWNLOAD_TIMEOUT.
            const std::unique_ptr<Response> response = opener->open(release.url, headers, DOWNLOAD_TIMEOUT, cancel);
            check_url(response->url(), source.loopback_http);
            // Made only after the response is accepted, and fails if the name exists. It lives
            // inside the inner block so that it is gone before the outer handler removes the
            // folder, as Windows may refuse to delete an open file.
            platform::File out = platform::create_exclusive(file);
            digest::Sha256 sha256;
            std::string chunk(CHUNK, '\0');
            bool cut_short = false;
            for (;;) {
                // Looked at before each piece, so a cancel also works with an opener that ignores
                // the flag.
                if (cancel != nullptr && cancel->load()) throw UpdateCancelled();
                std::size_t n = 0;
                try {
                    n = response->read(chunk.data(), chunk.size());
                } catch (const TransportError& e) {
                    // A body that ends before its declared length is a
                    // package of the wrong size, not a network fault.
                    if (e.kind() != TransportError::Kind::short_body) throw;
                    // n is still 0 here, so the loop ends as at a normal end of the body, and the
                    // size tests below decide.
                    cut_short = true;
                }
                if (n == 0) break;
                received += static_cast<std::int64_t>(n);
                // Tested before the write, so the file never grows past the promised size: with
                // size 1000 and 900 received, a piece of 200 makes 1100 and is refused unwritten.
                if (received > release.size) {
                    throw UpdateError("package is larger than the manifest says", SIZE_MESSAGE);
                }
                const std::string_view piece(chunk.data(), n);
                sha256.update(piece);
                out.write_all(piece);
                if (progress) progress(received, release.size);
            }
            out.sync();
            out.close();
            // What came is all of it, yet the response declared more: more
            // than the manifest's size when the size has come in full.
            if (cut_short && received == release.size) {
                // Example: the manifest says 1000 and the response declares 1200 but stops after
                // 1000. The count matches, yet the package offered was larger. Had it stopped
                // after 800, the size test below would report it.
                throw UpdateError("package is larger than the manifest says", SIZE_MESSAGE);
            }
            digest = digest::to_hex(sha256.finish());
        } catch (...) {
            raise_request_failure("更新ファイルを取得", std::current_exception());
        }
        // Only a package that is too short gets here; a longer one has already been refused in the
        // loop.
        if (received != release.size) {
            throw UpdateError("package size " + std::to_string(received) + " differs from " + std::to_string(release.size),
                              SIZE_MESSAGE);
        }
        // Compared as text, so the release must hold its digest in the same letter case that
        // to_hex writes.
        if (digest != release.sha256) {
            throw UpdateError("package SHA-256 does not match the manifest",
                              "更新ファイルの SHA-256 が一致しません。ファイルは削除しました。");
        }
        // On success the folder stays and passes to the caller, who can hand this path to
        // discard_download.
        return file;
    } catch (...) {
        // Covers every failure after the folder was made, a cancel included, so no partial package
        // stays behind.
        platform::remove_tree_quietly(temporary);
        throw;
    }
}

void discard_download(const std::optional<fs::path>& path) noexcept {
    if (!path) return;
    try {
        // Takes the path that download returned: the file's parent is the folder made for it.
        const fs::path folder = path->parent_path();
        // Only a download folder of our own making, never through a link.
        if (!folder.filename().string().starts_with(DOWNLOAD_FOLDER_PREFIX)) return;
        const std::optional<platform::FileStatus> status = platform::examine(folder);
        // A folder that is already gone, or a link that carries the name, is left alone.
        if (!status || status->kind != platform::FileKind::directory) return;
        platform::remove_tree_quietly(folder);
    } catch (...) {
        // Never raises.
    }
}

// ---------------------------------------------------------------------------
// The environment

Environment process_environment() {
    // Holds no state: each call looks the variable up again, so a later change to the environment
    // is seen.
    return [](std::string_view name) -> std::optional<std::string> {
        const std::optional<fs::path> value = platform::environment_variable(name);
        // An unset variable gives no value, which callers can tell apart from one that is set.
        if (!value) return std::nullopt;
        return detail::path_utf8(*value);
    };
}

}  // namespace quorvane::updater
