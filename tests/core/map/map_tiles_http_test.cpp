// The tile request against a loopback HTTPS server: one kept connection per
// thread, a kept connection the server closed replaced once, "Connection:
// close", bodies over 1 MiB, certificates that are not trusted, statuses
// passed through without following redirects, and no server at all. Only
// 127.0.0.1 is ever contacted: the test hooks send every request there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"
#include "support/connect_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/tls_server.hpp"

namespace tiles = quorvane::map_tiles;
using quorvane_test::SeenRequest;
using quorvane_test::TestCertificates;
using quorvane_test::TestReply;
using quorvane_test::TlsTestServer;

namespace {

const TestCertificates& certificates() {
    static const TestCertificates made = TestCertificates::make({std::string(tiles::HOST), "other.test"});
    return made;
}

// Sends every tile request of the test to `port` on 127.0.0.1, trusting the
// test authority; forgets the thread's kept connection before and after.
class Loopback {
public:
    explicit Loopback(int port, const std::string& ca_pem = certificates().ca_pem) {
        tiles::detail::forget_connection();
        tiles::detail::set_test_hooks(tiles::detail::TestHooks{port, ca_pem});
    }
    ~Loopback() {
        tiles::detail::forget_connection();
        tiles::detail::set_test_hooks(std::nullopt);
    }
};

TestReply png_reply(const std::string& body = "PNG") {
    TestReply reply;
    reply.headers = {{"Content-Type", "image/png"}, {"ETag", "\"e1\""}, {"Cache-Control", "max-age=60"}};
    reply.body = body;
    return reply;
}

void expect_request_failure(const std::function<void()>& request) {
    try {
        request();
        ADD_FAILURE() << "the request did not fail";
    } catch (const tiles::TileRequestError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("tile request failed")) << e.what();
    }
}

TEST(MapTilesHttp, TilesOfOneThreadShareOneConnection) {
    TlsTestServer server(certificates(), [](const SeenRequest&) { return png_reply(); });
    const Loopback loopback(server.port());
    for (int i = 0; i < 5; ++i) {
        const tiles::HttpReply reply = tiles::http_fetch(tiles::tile_url({5, 3, i}), {{"If-None-Match", "\"e0\""}});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "PNG");
        EXPECT_EQ(reply.headers.at("etag"), "\"e1\"");
        EXPECT_EQ(reply.headers.at("cache-control"), "max-age=60");
    }
    EXPECT_EQ(server.connections(), 1);
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].target, "/5/3/4.png");
    EXPECT_EQ(seen[4].method, "GET");
    EXPECT_EQ(seen[4].headers.at("host"), tiles::HOST);
    EXPECT_EQ(seen[4].headers.at("user-agent"), tiles::USER_AGENT);
    EXPECT_EQ(seen[4].headers.at("if-none-match"), "\"e0\"");
    EXPECT_FALSE(seen[4].headers.contains("cache-control"));
    EXPECT_FALSE(seen[4].headers.contains("pragma"));
}

TEST(MapTilesHttp, AKeptConnectionTheServerClosedIsReplacedOnce) {
    // The server answers the first request, then drops that connection; and
    // hangs up on the first request of the second connection too, so that a
    // kept connection that fails, and then a new one that fails, are seen.
    struct Case {
        const char* what;
        bool second_connection_hangs_up;
        bool succeeds;
        int connections;
    };
    for (const Case c : {Case{"retried on a new connection", false, true, 2},
                         Case{"a new connection that fails is reported", true, false, 2}}) {
        TlsTestServer server(certificates(), [&](const SeenRequest& request) {
            if (request.connection == 1) {
                TestReply reply = png_reply();
                reply.close_after = true;
                return reply;
            }
            TestReply reply = png_reply("SECOND");
            reply.hang_up = c.second_connection_hangs_up;
            return reply;
        });
        const Loopback loopback(server.port());
        EXPECT_EQ(tiles::http_fetch(tiles::tile_url({1, 0, 0}), {}).body, "PNG");
        if (c.succeeds) {
            EXPECT_EQ(tiles::http_fetch(tiles::tile_url({1, 0, 1}), {}).body, "SECOND") << c.what;
        } else {
            expect_request_failure([] { tiles::http_fetch(tiles::tile_url({1, 0, 1}), {}); });
        }
        EXPECT_EQ(server.connections(), c.connections) << c.what;
    }
}

TEST(MapTilesHttp, ANewConnectionThatFailsIsNotRetried) {
    TlsTestServer server(certificates(), [](const SeenRequest&) {
        TestReply reply;
        reply.hang_up = true;
        return reply;
    });
    const Loopback loopback(server.port());
    expect_request_failure([] { tiles::http_fetch(tiles::tile_url({2, 1, 1}), {}); });
    EXPECT_EQ(server.connections(), 1);
}

TEST(MapTilesHttp, ConnectionCloseAndLongBodiesDropTheConnection) {
    struct Case {
        const char* what;
        TestReply first;
        std::size_t first_body;
    };
    TestReply closing = png_reply();
    closing.headers.emplace_back("Connection", "close");
    const TestReply long_body = png_reply(std::string(tiles::MAX_TILE_BYTES + 5000, 'x'));
    const TestReply exact_body = png_reply(std::string(tiles::MAX_TILE_BYTES, 'x'));
    for (const Case& c : {Case{"Connection: close", closing, 3}, Case{"over 1 MiB", long_body, tiles::MAX_TILE_BYTES + 1}}) {
        int calls = 0;
        TlsTestServer server(certificates(), [&](const SeenRequest&) { return ++calls == 1 ? c.first : png_reply(); });
        const Loopback loopback(server.port());
        const tiles::HttpReply first = tiles::http_fetch(tiles::tile_url({3, 1, 1}), {});
        EXPECT_EQ(first.status, 200) << c.what;
        EXPECT_EQ(first.body.size(), c.first_body) << c.what;
        EXPECT_EQ(tiles::http_fetch(tiles::tile_url({3, 1, 2}), {}).body, "PNG") << c.what;
        EXPECT_EQ(server.connections(), 2) << c.what;
    }
    // A body of exactly 1 MiB is whole, and its connection is kept.
    TlsTestServer server(certificates(), [&](const SeenRequest&) { return exact_body; });
    const Loopback loopback(server.port());
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({3, 1, 1}), {}).body.size(), tiles::MAX_TILE_BYTES);
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({3, 1, 1}), {}).body.size(), tiles::MAX_TILE_BYTES);
    EXPECT_EQ(server.connections(), 1);
}

TEST(MapTilesHttp, StatusesPassThroughAndRedirectsAreNotFollowed) {
    TlsTestServer server(certificates(), [](const SeenRequest& request) {
        TestReply reply;
        if (request.target == "/0/0/0.png") return png_reply();
        if (request.target == "/1/0/0.png") {
            reply.status = 304;
            reply.headers = {{"Cache-Control", "max-age=9"}};
        } else if (request.target == "/1/0/1.png") {
            reply.status = 404;
            reply.body = "not here";
        } else {
            reply.status = 301;
            reply.headers = {{"Location", "https://tile.openstreetmap.org/0/0/0.png"}};
        }
        return reply;
    });
    const Loopback loopback(server.port());
    struct Case {
        tiles::TileKey key;
        int status;
        std::string body;
    };
    for (const Case& c : {Case{{0, 0, 0}, 200, "PNG"}, Case{{1, 0, 0}, 304, ""}, Case{{1, 0, 1}, 404, "not here"},
                          Case{{1, 1, 1}, 301, ""}}) {
        const tiles::HttpReply reply = tiles::http_fetch(tiles::tile_url(c.key), {});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(server.requests().size(), 4u);  // the redirect was not followed
    EXPECT_EQ(server.connections(), 1);
}

TEST(MapTilesHttp, AnUntrustedCertificateIsRefused) {
    TlsTestServer server(certificates(), [](const SeenRequest&) { return png_reply(); });
    const TestCertificates stranger = TestCertificates::make({std::string(tiles::HOST)});
    const Loopback loopback(server.port(), stranger.ca_pem);
    expect_request_failure([] { tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}); });
    EXPECT_TRUE(server.requests().empty());
}

TEST(MapTilesHttp, ACertificateForAnotherNameIsRefused) {
    const TestCertificates elsewhere = TestCertificates::make({"elsewhere.test"});
    TlsTestServer server(elsewhere, [](const SeenRequest&) { return png_reply(); });
    const Loopback loopback(server.port(), elsewhere.ca_pem);
    expect_request_failure([] { tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}); });
    EXPECT_TRUE(server.requests().empty());
}

TEST(MapTilesHttp, NoServerIsAFailureToReach) {
    const Loopback loopback(quorvane_test::closed_loopback_port());
    try {
        tiles::http_fetch(tiles::tile_url({0, 0, 0}), {});
        ADD_FAILURE() << "no failure";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::connection_refused);
    }
}

TEST(MapTilesHttp, OnlyHttpsAddressesAreAsked) {
    TlsTestServer server(certificates(), [](const SeenRequest&) { return png_reply(); });
    const Loopback loopback(server.port());
    EXPECT_THROW(tiles::http_fetch("http://tile.openstreetmap.org/0/0/0.png", {}), quorvane::ValueError);
    EXPECT_THROW(tiles::http_fetch("ftp://tile.openstreetmap.org/0/0/0.png", {}), quorvane::ValueError);
    // Header values that would add lines of their own to the request.
    for (const std::string& value : {std::string("\"a\"\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        EXPECT_THROW(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {{"If-None-Match", value}}), quorvane::ValueError);
    }
    EXPECT_THROW(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {{"A:B", "1"}}), quorvane::ValueError);
    EXPECT_EQ(server.connections(), 0);
}

using quorvane_test::NoProxyVariables;
using ScopedEnv = quorvane_test::ScopedVariable;


TEST(MapTilesHttp, OtherHostsAndProxiesTakeAConnectionOfTheirOwn) {
    const NoProxyVariables no_proxies;
    const ScopedEnv no_lower("https_proxy", "");
    const ScopedEnv no_upper("HTTPS_PROXY", "");
    EXPECT_FALSE(tiles::detail::uses_general_client("https://tile.openstreetmap.org/1/0/0.png"));
    EXPECT_FALSE(tiles::detail::uses_general_client("HTTPS://TILE.openstreetmap.org/1/0/0.png"));
    EXPECT_TRUE(tiles::detail::uses_general_client("https://other.test/1/0/0.png"));
    EXPECT_TRUE(tiles::detail::uses_general_client("https://tile.openstreetmap.org:8443/1/0/0.png"));
    EXPECT_TRUE(tiles::detail::uses_general_client("https://user@tile.openstreetmap.org/1/0/0.png"));
    {
        const ScopedEnv proxy("https_proxy", "http://127.0.0.1:3128");
        EXPECT_TRUE(tiles::detail::uses_general_client("https://tile.openstreetmap.org/1/0/0.png"));
    }
    {
        const ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:3128");
        EXPECT_TRUE(tiles::detail::uses_general_client("https://tile.openstreetmap.org/1/0/0.png"));
        // A proxy the setting does not use for the tile server.
        const ScopedEnv bypass("no_proxy", ".openstreetmap.org");
        EXPECT_FALSE(tiles::detail::uses_general_client("https://tile.openstreetmap.org/1/0/0.png"));
        EXPECT_TRUE(tiles::detail::uses_general_client("https://other.test/1/0/0.png"));
    }

    TlsTestServer server(certificates(), [](const SeenRequest&) { return png_reply(); });
    const Loopback loopback(server.port());
    // Another host: each request a connection of its own.
    EXPECT_EQ(tiles::http_fetch("https://other.test/a.png", {}).body, "PNG");
    EXPECT_EQ(tiles::http_fetch("https://other.test/b.png", {}).body, "PNG");
    EXPECT_EQ(server.connections(), 2);
    // With an HTTPS proxy set, the tile host's requests go to the proxy too
    // (here a loopback port where nothing listens).
    const std::string proxy = "http://127.0.0.1:" + std::to_string(quorvane_test::closed_loopback_port());
    const ScopedEnv set_proxy("https_proxy", proxy.c_str());
    EXPECT_THROW(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}), tiles::TileRequestError);
    EXPECT_EQ(server.connections(), 2);
}

TEST(MapTilesHttp, TheSystemsProxyCarriesTheTileRequestsWithItsCredentials) {
    const NoProxyVariables no_proxies;
    TlsTestServer server(certificates(), [](const SeenRequest&) { return png_reply(); });
    quorvane_test::ConnectProxy proxy(server.port());
    const Loopback loopback(server.port());
    const ScopedEnv set_proxy("https_proxy", "http://tiles%20user:p%40ss@127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}).body, "PNG");
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({1, 0, 0}), {}).body, "PNG");
    // Each request a tunnel of its own, with the user name and password
    // decoded from the address.
    const std::vector<quorvane_test::ProxyRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const quorvane_test::ProxyRequest& request : seen) {
        EXPECT_TRUE(request.request_line.starts_with("CONNECT ")) << request.request_line;
        EXPECT_EQ(request.headers.count("proxy-authorization") ? request.headers.at("proxy-authorization") : "",
                  "Basic dGlsZXMgdXNlcjpwQHNz");  // "tiles user:p@ss"
    }
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 2u);

    // The setting's no_proxy sends the tile server's requests straight to
    // it, on the kept connection.
    const ScopedEnv bypass("no_proxy", std::string(tiles::HOST));
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}).body, "PNG");
    EXPECT_EQ(tiles::http_fetch(tiles::tile_url({1, 0, 0}), {}).body, "PNG");
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(server.connections(), 3);
}

TEST(MapTilesHttp, TheGeneralClientKeepsOnlyASuccessfulBody) {
    const NoProxyVariables no_proxies;
    TlsTestServer server(certificates(), [](const SeenRequest& request) {
        TestReply reply;
        if (request.target == "/ok.png") return png_reply();
        reply.status = request.target == "/same.png" ? 304 : 404;
        reply.headers = {{"ETag", "\"e2\""}};
        reply.body = "not here";
        return reply;
    });
    const Loopback loopback(server.port());
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    for (const Case& c : {Case{"/ok.png", 200, "PNG"}, Case{"/gone.png", 404, ""}, Case{"/same.png", 304, ""}}) {
        const tiles::HttpReply reply = tiles::http_fetch("https://other.test" + c.target, {});
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.headers.at("etag"), c.status == 200 ? "\"e1\"" : "\"e2\"") << c.target;
    }
    EXPECT_EQ(server.connections(), 3);
}

TEST(MapTilesHttp, ARequestInFlightIsAbortedByItsCancelFlag) {
    TlsTestServer server(certificates(), [](const SeenRequest&) {
        TestReply reply = png_reply();
        reply.delay = std::chrono::milliseconds(8000);
        return reply;
    });
    const Loopback loopback(server.port());
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}, tiles::TIMEOUT, &cancel);
        ADD_FAILURE() << "not aborted";
    } catch (const tiles::TileRequestError& e) {
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    server.stop();
}

TEST(MapTilesHttp, ACancelEndsTheWaitOnASilentServerAtOnce) {
    // A closing fetcher joins its workers: their requests must not wait for
    // the next sign of the transfer to look at the flag. A wait that only
    // looks at the flag at libcurl's progress calls (about once a second on a
    // silent transfer) ends 0 to 1 s after the cancel; cancels spread over a
    // second show it in at least three of the eight rounds as a wait of 600 ms
    // or more, while one slow round on a loaded machine is forgiven.
    TlsTestServer server(certificates(), [](const SeenRequest&) {
        TestReply reply = png_reply();
        reply.delay = std::chrono::milliseconds(8000);
        return reply;
    });
    const Loopback loopback(server.port());
    int slow = 0;
    for (int round = 0; round < 8; ++round) {
        std::atomic<bool> cancel{false};
        std::atomic<std::int64_t> cancelled_at{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + 125 * round));
            cancelled_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
            cancel.store(true);
        });
        EXPECT_THROW(tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}, tiles::TIMEOUT, &cancel), tiles::TileRequestError);
        const auto ended = std::chrono::steady_clock::now().time_since_epoch();
        canceller.join();
        const auto waited = ended - std::chrono::steady_clock::duration(cancelled_at.load());
        if (waited >= std::chrono::milliseconds(600)) {
            ++slow;
            std::cerr << "round " << round << " ended "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                      << " ms after its cancel\n";
        }
    }
    EXPECT_LE(slow, 1);
    server.stop();
}

TEST(MapTilesHttp, AServerThatFallsSilentTimesOut) {
    TlsTestServer server(certificates(), [](const SeenRequest&) {
        TestReply reply = png_reply();
        reply.delay = std::chrono::milliseconds(8000);
        return reply;
    });
    const Loopback loopback(server.port());
    const auto start = std::chrono::steady_clock::now();
    try {
        tiles::http_fetch(tiles::tile_url({0, 0, 0}), {}, 1.0);
        ADD_FAILURE() << "no time-out";
    } catch (const tiles::TileRequestError& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out);
    }
    // A second of silence after the handshake, with room for a loaded
    // machine, and well before the reply would have come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    server.stop();
}

}  // namespace
