/*
 * Tests three free functions that turn proxy configuration into what curl and child processes
 * read. curlNoProxyEntry rewrites one System Settings exception into curl's no_proxy form, or into
 * an empty string when curl could not read it. proxyRoute combines a ProxySettings with an
 * Environment into a ProxyRoute, and environment variables take precedence over the settings.
 * applyProxyRoute then writes that route into a child's Environment.
 */
#include "base/ProxySettings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvek::base {
namespace {

// System Settings spells its exceptions its own way; curl reads only suffixes, addresses and
// complete CIDR ranges, so anything else would silently send those hosts through the proxy.
TEST(ProxySettings, ExceptionsTakeCurlsForm) {
    // An empty curl value means the entry is dropped instead of being passed to curl.
    struct Row {
        const char* system;
        const char* curl;
    };
    const std::vector<Row> rows = {
        {"*.local", ".local"},
        {"*.corp.example.com", ".corp.example.com"},
        {"169.254/16", "169.254.0.0/16"},
        {"10/8", "10.0.0.0/8"},
        {"192.168.1/24", "192.168.1.0/24"},
        {"192.168.1.0/24", "192.168.1.0/24"},
        {"fd00::/8", "fd00::/8"},
        {"localhost", "localhost"},
        {"127.0.0.1", "127.0.0.1"},
        {"*", "*"},
        {"", ""},
        {"a.*.example.com", ""},
        {"300.1/16", ""},
        {"1.2.3.4.5/8", ""},
        {"a,b", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(curlNoProxyEntry(row.system), row.curl) << row.system;
}

TEST(ProxySettings, TheEnvironmentWinsOverTheSettings) {
    // With no proxy variables set, this route is used: the exceptions are converted one by one and
    // joined with commas.
    const ProxySettings settings{"http://proxy.corp:3128", {"*.local", "169.254/16"}};
    struct Row {
        const char* name;
        Environment environment;
        ProxyRoute expected;
    };
    // Lower-case names win over upper-case ones. An environment no_proxy replaces the converted
    // exceptions, and all_proxy alone gives no exceptions. Empty variables are skipped, and
    // http_proxy is not consulted.
    const std::vector<Row> rows = {
        {"settings", {}, {"http://proxy.corp:3128", ".local,169.254.0.0/16"}},
        {"lower case first",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}, {"no_proxy", "x"}},
         {"http://a:1", "x"}},
        {"upper case", {{"HTTPS_PROXY", "http://b:2"}, {"NO_PROXY", "y"}}, {"http://b:2", "y"}},
        {"catch-all", {{"all_proxy", "socks5h://c:3"}}, {"socks5h://c:3", ""}},
        {"empty variables count as unset",
         {{"https_proxy", ""}},
         {"http://proxy.corp:3128", ".local,169.254.0.0/16"}},
        {"plain http's variable is not for https",
         {{"http_proxy", "http://d:4"}},
         {"http://proxy.corp:3128", ".local,169.254.0.0/16"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(proxyRoute(settings, row.environment), row.expected) << row.name;
}

TEST(ProxySettings, SocksResolvesNamesThroughTheProxy) {
    // A plain socks5 scheme becomes socks5h, and empty settings with an empty environment give a
    // direct route.
    EXPECT_EQ(proxyRoute({"socks5://s:1080", {}}, {}).proxy, "socks5h://s:1080");
    EXPECT_TRUE(proxyRoute({}, {}).direct());
}

// A child must see exactly the route: both spellings of each variable, and no stale proxy
// variable left from the wizard's own environment on a direct route.
TEST(ProxySettings, TheRouteReachesAChildsEnvironment) {
    Environment environment = {
        {"PATH", "/usr/bin"}, {"http_proxy", "http://old:1"}, {"ALL_PROXY", "http://old:2"}};
    // The stale http_proxy and ALL_PROXY are removed. Both spellings of https_proxy and no_proxy
    // are written, and PATH is left alone.
    applyProxyRoute(environment, {"http://u:p@proxy:3128", ".local"});
    EXPECT_EQ(environment, (Environment{{"PATH", "/usr/bin"},
                                        {"https_proxy", "http://u:p@proxy:3128"},
                                        {"HTTPS_PROXY", "http://u:p@proxy:3128"},
                                        {"no_proxy", ".local"},
                                        {"NO_PROXY", ".local"}}));
    // An empty route strips the variables the previous call wrote, so only PATH remains.
    applyProxyRoute(environment, {});
    EXPECT_EQ(environment, (Environment{{"PATH", "/usr/bin"}}));
}

} // namespace
} // namespace orvek::base
