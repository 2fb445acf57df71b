// The system's proxy setting for HTTPS requests: the environment's variables
// in our reading, close to libcurl's (precedence, empty values, no_proxy),
// the host of an address, and the rules of the Windows Internet Options proxy list and
// bypass list, which are plain text and tested here on every system.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_internal.hpp"
#include "support/scoped_env.hpp"

namespace platform = quorvane::platform;
namespace detail = quorvane::platform::detail;
using quorvane_test::NoProxyVariables;
using quorvane_test::ScopedVariable;

namespace {

constexpr const char* TILE_URL = "https://tile.example.org/1/0/0.png";

TEST(PlatformProxy, TheEnvironmentTable) {
    struct Variable {
        const char* name;
        const char* value;
    };
    struct Case {
        const char* what;
        std::vector<Variable> set;
        std::optional<std::string> proxy;
    };
    const std::string lower = "http://lower:3128";
    const std::string upper = "http://upper:3128";
    const std::vector<Case> cases = {
        {"no variables", {}, std::nullopt},
        {"https_proxy", {{"https_proxy", "http://lower:3128"}}, lower},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://upper:3128"}}, upper},
        {"both: the lower-case one", {{"HTTPS_PROXY", "http://upper:3128"}, {"https_proxy", "http://lower:3128"}}, lower},
        {"an empty one counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:3128"}}, upper},
        {"only empty values", {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""}}, std::nullopt},
        {"all_proxy after the HTTPS ones", {{"all_proxy", "http://all:1"}}, "http://all:1"},
        {"ALL_PROXY", {{"ALL_PROXY", "http://ALL:1"}}, "http://ALL:1"},
        {"HTTPS_PROXY before all_proxy", {{"all_proxy", "http://all:1"}, {"HTTPS_PROXY", "http://upper:3128"}}, upper},
        {"http_proxy is not for HTTPS", {{"http_proxy", "http://plain:1"}, {"HTTP_PROXY", "http://plain:1"}},
         std::nullopt},
        {"no_proxy names the host", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "tile.example.org"}},
         std::nullopt},
        {"no_proxy names its domain", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "example.org"}}, std::nullopt},
        {"no_proxy with a leading dot", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "x.test, .example.org"}},
         std::nullopt},
        {"no_proxy of another domain", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "le.org,other.org"}}, lower},
        {"no_proxy *", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "*"}}, std::nullopt},
        {"NO_PROXY when no_proxy is empty", {{"https_proxy", "http://lower:3128"}, {"no_proxy", ""}, {"NO_PROXY", "*"}},
         std::nullopt},
        {"no_proxy before NO_PROXY", {{"https_proxy", "http://lower:3128"}, {"no_proxy", "x.test"}, {"NO_PROXY", "*"}},
         lower},
        {"an empty no_proxy", {{"HTTPS_PROXY", "http://upper:3128"}, {"no_proxy", ""}, {"NO_PROXY", ""}}, upper},
        {"credentials pass through", {{"https_proxy", "http://u:p%40ss@proxy:8080"}}, "http://u:p%40ss@proxy:8080"},
    };
    for (const Case& c : cases) {
        const NoProxyVariables clean;
        std::vector<std::unique_ptr<ScopedVariable>> set;
        for (const Variable& v : c.set) set.push_back(std::make_unique<ScopedVariable>(v.name, v.value));
        EXPECT_EQ(platform::https_proxy_for(TILE_URL), c.proxy) << c.what;
    }
}

TEST(PlatformProxy, VariablesAreRestored) {
    const NoProxyVariables clean;
    {
        const ScopedVariable set("https_proxy", "http://lower:3128");
        EXPECT_TRUE(platform::https_proxy_for(TILE_URL));
    }
    EXPECT_EQ(platform::environment_variable("https_proxy"), std::nullopt);
    EXPECT_FALSE(platform::https_proxy_for(TILE_URL));
}

TEST(PlatformProxy, TheHostOfAnAddress) {
    struct Case {
        const char* url;
        const char* host;
    };
    for (const Case& c : {Case{"https://tile.example.org/1/0/0.png", "tile.example.org"},
                          Case{"https://Tile.Example.org:8443/x", "Tile.Example.org"},
                          Case{"https://user:pw@host.test/a@b", "host.test"}, Case{"https://[::1]:8443/", "::1"},
                          Case{"https://host.test?q=1", "host.test"}, Case{"https://host.test#f", "host.test"},
                          Case{"host.test:1", "host.test"}, Case{"https://", ""}, Case{"https://[::1", ""}}) {
        EXPECT_EQ(detail::url_host(c.url), c.host) << c.url;
    }
}

TEST(PlatformProxy, NoProxyListTable) {
    struct Case {
        const char* list;
        const char* host;
        bool direct;
    };
    for (const Case& c : {
             Case{"*", "anything.test", true},
             Case{"*", "", true},
             Case{" *", "anything.test", false},  // only the whole list "*" is the wildcard
             Case{"example.org", "example.org", true},
             Case{"example.org", "EXAMPLE.ORG", true},
             Case{"example.org", "tile.example.org", true},
             Case{"example.org", "nonexample.org", false},
             Case{".example.org", "example.org", true},
             Case{"example.org.", "tile.example.org.", true},
             Case{"a.test,  example.org ,b.test", "tile.example.org", true},
             Case{"a.test,,,example.org", "tile.example.org", true},
             Case{"a.test example.org", "tile.example.org", false},  // a blank, then no comma: the list ends
             Case{"tile.example.org", "example.org", false},
             Case{"", "example.org", false},
             Case{"127.0.0.1", "127.0.0.1", true},
             Case{"127.0.0.0/8", "127.1.2.3", true},
             Case{"10.0.0.0/8", "11.0.0.1", false},
             Case{"192.168.1.0/24", "192.168.1.77", true},
             Case{"0.0.0.0/0", "8.8.8.8", true},
             Case{"10.0.0.0/33", "10.0.0.1", false},
             Case{"example.org", "10.0.0.1", false},
             Case{"::1", "::1", true},
         }) {
        EXPECT_EQ(detail::no_proxy_matches(c.list, c.host), c.direct) << c.list << " / " << c.host;
    }
}

TEST(PlatformProxy, InternetOptionsTable) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* host;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {"", "", "tile.example.org", std::nullopt},
        {"proxy.corp:8080", "", "tile.example.org", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:443", "", "tile.example.org", "http://secure:443"},
        {"HTTPS=secure:443 ftp=f:21", "", "tile.example.org", "http://secure:443"},
        {"http=web:80;ftp=f:21", "", "tile.example.org", std::nullopt},  // no entry for HTTPS
        {"socks=s:1080", "", "tile.example.org", std::nullopt},
        {"https=https://secure:443", "", "tile.example.org", "https://secure:443"},
        {"https=", "", "tile.example.org", std::nullopt},
        {"proxy.corp:8080", "<local>", "intranet", std::nullopt},
        {"proxy.corp:8080", "<local>", "tile.example.org", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "*.example.org;10.*", "tile.example.org", std::nullopt},
        {"proxy.corp:8080", "*.EXAMPLE.org", "Tile.Example.Org", std::nullopt},
        {"proxy.corp:8080", "*.example.org", "example.org", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "10.*", "10.1.2.3", std::nullopt},
        {"proxy.corp:8080", "tile.example.*", "tile.example.org", std::nullopt},
        {"proxy.corp:8080", "other.test; <local>", "tile.example.org", "http://proxy.corp:8080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::internet_options_proxy(c.proxy, c.bypass, c.host), c.chosen)
            << c.proxy << " / " << c.bypass << " / " << c.host;
    }
}

}  // namespace
