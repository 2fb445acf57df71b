// URLs taken apart, written back and merged with a relative path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/base/url.hpp"

namespace url_test {

using namespace quorvane;

// Each text is split, compared part by part and joined again. A missing port, userinfo, query or
// fragment is an unset optional, not an empty string.
TEST(Url, SplitsIntoItsParts) {
    struct Case {
        std::string text;
        std::string scheme, authority, host, path;
        std::optional<int> port;
        std::optional<std::string> userinfo, query, fragment;
    };
    const std::vector<Case> cases = {
        {"https://tile.example/1/2/3.png", "https", "tile.example", "tile.example", "/1/2/3.png", {}, {}, {}, {}},
        {"HTTPS://User:pw@Host:8443/a?b=1#c", "HTTPS", "User:pw@Host:8443", "Host", "/a", 8443, "User:pw", "b=1", "c"},
        {"http://[::1]:80/x", "http", "[::1]:80", "::1", "/x", 80, {}, {}, {}},
        {"https://a@b@host", "https", "a@b@host", "host", "", {}, "a@b", {}, {}},
        {"https://host:/p", "https", "host:", "host", "/p", {}, {}, {}, {}},
        {"relative/path?q", "", "", "", "relative/path", {}, {}, "q", {}},
        {"1abc:rest", "", "", "", "1abc:rest", {}, {}, {}, {}},
        {"//host/p", "", "host", "host", "/p", {}, {}, {}, {}},
        {"//host:81?q", "", "host:81", "host", "", 81, {}, "q", {}},
        {"1a://host/p", "", "", "", "1a://host/p", {}, {}, {}, {}},
        {"a/b://host/p", "", "", "", "a/b://host/p", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<url::UrlParts> parts = url::split(c.text);
        ASSERT_TRUE(parts) << c.text;
        EXPECT_EQ(parts->scheme, c.scheme) << c.text;
        // No row has an authority that is present but empty, so non-empty text can stand for
        // presence here.
        EXPECT_EQ(parts->has_authority, !c.authority.empty()) << c.text;
        EXPECT_EQ(parts->authority, c.authority) << c.text;
        EXPECT_EQ(parts->host, c.host) << c.text;
        EXPECT_EQ(parts->port, c.port) << c.text;
        EXPECT_EQ(parts->userinfo, c.userinfo) << c.text;
        EXPECT_EQ(parts->path, c.path) << c.text;
        EXPECT_EQ(parts->query, c.query) << c.text;
        EXPECT_EQ(parts->fragment, c.fragment) << c.text;
        // The text must come back unchanged, including the upper-case HTTPS and the bare colon of
        // "host:", which has no port value.
        EXPECT_EQ(url::join(*parts), c.text) << c.text;
    }
    // Refused are an unclosed bracket, text between the bracket and the path, a port above 65535,
    // a non-digit in the port and a stray bracket in the host.
    for (const char* bad : {"https://[::1/x", "https://[::1]x/", "https://host:65536/", "https://host:8o/",
                            "https://ho]st/"}) {
        EXPECT_FALSE(url::split(bad)) << bad;
    }
}

TEST(Url, ResolvesARelativePath) {
    EXPECT_EQ(url::resolve_relative_path("https://h/a/b/update.json?x#y", "pkg.zip"), "https://h/a/b/pkg.zip");
    EXPECT_EQ(url::resolve_relative_path("https://h", "pkg.zip"), "https://h/pkg.zip");
    // The base loses its last segment, leaving /a/b/, and the two .. steps then remove b and a.
    EXPECT_EQ(url::resolve_relative_path("https://h/a/b/c", "../../d"), "https://h/d");
    EXPECT_FALSE(url::resolve_relative_path("/a/b", "c"));
    // A closing dot segment goes but its slash stays, hence /c/ and not /c.
    EXPECT_EQ(url::remove_dot_segments("/a/./b/../../c/."), "/c/");
}

}  // namespace url_test
