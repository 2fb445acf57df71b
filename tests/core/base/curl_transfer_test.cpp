// The pieces of the libcurl requests that have rules of their own: the
// header-line reader (interim heads, names, the cap) and the proxy address
// split from its user name and password.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane/core/base/curl_setup.hpp"

#include "quorvane/core/base/curl_transfer.hpp"

namespace ct = quorvane::curl_transfer;

namespace {

// The owner of a transfer's handles puts the easy handle on the multi
// handle once, takes it off once, and cleans both up also while it is on
// (the leak checker sees any handle left).
TEST(CurlTransfer, HandlesAreAddedOnceAndCleanedUpTogether) {
    quorvane::curl_setup::initialise();
    ct::Handles taken_off;
    ASSERT_TRUE(taken_off.valid());
    ASSERT_NE(taken_off.multi(), nullptr);
    ASSERT_NE(taken_off.easy(), nullptr);
    EXPECT_TRUE(taken_off.add());
    EXPECT_TRUE(taken_off.add());  // already on: nothing more
    taken_off.remove();
    taken_off.remove();
    // Off again: the multi handle takes it anew.
    EXPECT_EQ(curl_multi_add_handle(taken_off.multi(), taken_off.easy()), CURLM_OK);
    EXPECT_EQ(curl_multi_remove_handle(taken_off.multi(), taken_off.easy()), CURLM_OK);
    ct::Handles left_on;
    EXPECT_TRUE(left_on.add());
}

TEST(CurlTransfer, TheHeadReaderKeepsTheFinalHead) {
    ct::HeadReader reader(1000);
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n"}) EXPECT_TRUE(reader.take(line));
    EXPECT_EQ(reader.status(), 100);
    EXPECT_FALSE(reader.complete());
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Type:  image/png \r\n", "ETag: \"a\"\r\n",
                             "etag: \"b\"\r\n", "no colon here\r\n", "Cache-Control: max-age=60, public\r\n"}) {
        EXPECT_TRUE(reader.take(line));
    }
    EXPECT_FALSE(reader.complete());
    EXPECT_TRUE(reader.take("\r\n"));
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(reader.status(), 200);
    const ct::HeadReader::Headers expected = {
        {"content-type", "image/png"}, {"etag", "\"b\""}, {"cache-control", "max-age=60, public"}};
    EXPECT_EQ(reader.headers(), expected);
}

TEST(CurlTransfer, TheHeadReaderReadsStatusLines) {
    struct Case {
        const char* line;
        int status;
    };
    for (const Case& c : {Case{"HTTP/2 304\r\n", 304}, Case{"HTTP/1.0 404 Not Found\n", 404},
                          Case{"HTTP/1.1 20 Short\r\n", 0}, Case{"HTTP/1.1\r\n", 0}}) {
        ct::HeadReader reader(1000);
        EXPECT_TRUE(reader.take(c.line));
        EXPECT_EQ(reader.status(), c.status) << c.line;
        EXPECT_TRUE(reader.take("\r\n"));
        EXPECT_EQ(reader.complete(), c.status >= 200) << c.line;
    }
}

TEST(CurlTransfer, TheHeadReaderRefusesHeadsPastItsCap) {
    // The cap counts every head, interim ones included.
    ct::HeadReader exact(19);
    EXPECT_TRUE(exact.take("HTTP/1.1 200 OK\r\n"));  // 17 bytes
    EXPECT_TRUE(exact.take("\r\n"));                 // 19: at the cap
    EXPECT_FALSE(exact.take("\r\n"));                // 21: past it
}

TEST(CurlTransfer, AProxyAddressLosesItsCredentials) {
    struct Case {
        const char* proxy;
        const char* address;
        std::optional<std::string> user;
        std::optional<std::string> password;
    };
    for (const Case& c : {
             Case{"http://proxy.corp:3128", "http://proxy.corp:3128", std::nullopt, std::nullopt},
             Case{"proxy.corp:3128", "proxy.corp:3128", std::nullopt, std::nullopt},
             Case{"http://alice:s3cret@proxy.corp:3128", "http://proxy.corp:3128", "alice", "s3cret"},
             Case{"http://alice@proxy.corp:3128/", "http://proxy.corp:3128/", "alice", std::nullopt},
             Case{"alice:pw@proxy.corp:3128", "proxy.corp:3128", "alice", "pw"},
             Case{"http://d%5Calice:p%40ss%3Aw@proxy.corp", "http://proxy.corp", "d\\alice", "p@ss:w"},
             Case{"http://a:b@c@proxy.corp", "http://proxy.corp", "a", "b@c"},
             Case{"http://a:%zz@proxy.corp", "http://proxy.corp", "a", "%zz"},
             // The last '@' ends the user part: a password may hold '/', '?'
             // or '#' unescaped, and a proxy address has no path.
             Case{"http://user:pa/ss@proxy:3128", "http://proxy:3128", "user", "pa/ss"},
             Case{"http://u:p?w#d@proxy/", "http://proxy/", "u", "p?w#d"},
             Case{"u:a@b/c@proxy", "proxy", "u", "a@b/c"},
             Case{"http://proxy.corp/p@th", "http://th", "proxy.corp/p", std::nullopt},
             Case{"http://@proxy", "http://proxy", "", std::nullopt},
         }) {
        const ct::ProxyParts parts = ct::split_proxy(c.proxy);
        EXPECT_EQ(parts.address, c.address) << c.proxy;
        EXPECT_EQ(parts.user, c.user) << c.proxy;
        EXPECT_EQ(parts.password, c.password) << c.proxy;
    }
}

TEST(CurlTransfer, AnErrorTextNeverShowsTheProxysCredentials) {
    struct Case {
        const char* text;
        std::optional<std::string> proxy;
        const char* shown;
    };
    for (const Case& c : {
             Case{"Unsupported proxy syntax in 'http://u:pa/ss@proxy:3128'", "http://u:pa/ss@proxy:3128",
                  "Unsupported proxy syntax in '(proxy)'"},
             Case{"Unsupported proxy syntax in 'http://[::1': Bad IPv6 address", "http://u:s3cret@[::1",
                  "Unsupported proxy syntax in '(proxy)': Bad IPv6 address"},
             Case{"Could not resolve proxy: proxy.corp", "http://u:s3cret@proxy.corp:3128",
                  "Could not resolve proxy: proxy.corp"},
             Case{"Unsupported proxy syntax in 'u:s3cret'", "u:s3cret", "Unsupported proxy syntax in '(proxy)'"},
             // A credential that shows in another shape: a fixed text.
             Case{"bad proxy 'proxy.corp' as user p%40ss", "http://user:p%40ss@proxy.corp",
                  "the proxy address could not be used"},
             Case{"bad proxy 'proxy.corp' as user p@ss", "http://user:p%40ss@proxy.corp",
                  "the proxy address could not be used"},
             Case{"Failed to connect to proxy.corp port 3128", std::nullopt, "Failed to connect to proxy.corp port 3128"},
         }) {
        EXPECT_EQ(ct::without_proxy(c.text, c.proxy), c.shown) << c.text;
    }
}

}  // namespace
