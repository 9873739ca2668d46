/*
 * Turns proxy configuration into curl's form and writes it into a child's environment. proxyRoute
 * prefers proxy variables already in the environment. Otherwise it converts the system settings:
 * SOCKS5 becomes socks5h, and each exception passes through curlNoProxyEntry, which drops the ones
 * curl cannot express. applyProxyRoute then clears every proxy variable and sets only the HTTPS
 * and no_proxy pairs.
 */
#include "base/ProxySettings.h"

#include <array>
#include <charconv>
#include <string_view>

namespace orvek::base {

namespace {

// A missing variable and an empty one both come back empty, so callers treat them alike.
std::string variable(const Environment& environment, const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

// curl's own order: the lower-case name first, then upper case, then the catch-all.
std::string environmentProxy(const Environment& environment) {
    // The first non-empty value wins; http_proxy is never consulted here.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        auto value = variable(environment, name);
        if (!value.empty())
            return value;
    }
    return {};
}

// no_proxy takes precedence over NO_PROXY, and an empty no_proxy counts as unset.
std::string environmentNoProxy(const Environment& environment) {
    auto value = variable(environment, "no_proxy");
    return value.empty() ? variable(environment, "NO_PROXY") : value;
}

// Accepts 0 to 255 in decimal digits only. from_chars refuses a sign or a leading space, and `last
// == end` refuses trailing bytes such as "1a". Leading zeros pass, so "010" reads as 10.
bool isOctet(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && last == end && value <= 255;
}

// "169.254/16" and "10/8" are IPv4 ranges with the missing octets left out; curl wants all four.
std::string completedRange(const std::string& exception) {
    const auto slash = exception.find('/');
    if (slash == std::string::npos)
        return {};
    const std::string_view address(exception.data(), slash);
    std::array<std::string_view, 4> octets{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = address.find('.', start);
        // Checked before storing, so a fifth part is refused rather than written past the array.
        if (count == octets.size())
            return {};
        // At the last part dot is npos, which substr takes as "to the end".
        octets[count++] = address.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!isOctet(octets[count - 1]))
            return {};
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::string completed;
    for (std::size_t index = 0; index < octets.size(); ++index) {
        completed += index < count ? std::string(octets[index]) : "0";
        if (index + 1 < octets.size())
            completed += '.';
    }
    return completed + exception.substr(slash);
}

} // namespace

std::string curlNoProxyEntry(const std::string& exception) {
    // A comma or a blank would split curl's comma-separated list, so such entries are dropped.
    if (exception.empty() || exception.find_first_of(", \t") != std::string::npos)
        return {};
    if (exception.starts_with("*."))
        return exception.substr(1);
    if (exception == "*")
        return exception;
    // Only a leading "*." or a lone "*" survive; a star anywhere else, as in "host*", is dropped.
    if (exception.find('*') != std::string::npos)
        return {};
    // A slash without a colon is taken as an IPv4 range to pad out; IPv6 ranges contain colons and
    // pass through unchanged.
    if (exception.find('/') != std::string::npos && exception.find(':') == std::string::npos)
        return completedRange(exception);
    return exception;
}

ProxyRoute proxyRoute(const ProxySettings& settings, const Environment& environment) {
    // Environment variables win outright: the system settings are not read at all and none of
    // their exceptions are merged in.
    if (auto proxy = environmentProxy(environment); !proxy.empty())
        return {std::move(proxy), environmentNoProxy(environment)};
    if (settings.url.empty())
        return {};
    ProxyRoute route;
    // Through SOCKS the proxy resolves names: the Mac itself may not know the office's hosts.
    route.proxy = settings.url.starts_with("socks5://")
                      ? "socks5h://" + settings.url.substr(std::string_view("socks5://").size())
                      : settings.url;
    // Dropped exceptions leave no empty entries, because a comma is added only before a kept one.
    for (const auto& exception : settings.exceptions) {
        const auto entry = curlNoProxyEntry(exception);
        if (entry.empty())
            continue;
        if (!route.noProxy.empty())
            route.noProxy += ',';
        route.noProxy += entry;
    }
    return route;
}

void applyProxyRoute(Environment& environment, const ProxyRoute& route) {
    // All eight are cleared first, so values inherited from the parent, http_proxy and all_proxy
    // included, never reach the child alongside the route.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        environment.erase(name);
    if (route.direct())
        return;
    for (const char* name : {"https_proxy", "HTTPS_PROXY"})
        environment.insert_or_assign(name, route.proxy);
    if (!route.noProxy.empty())
        for (const char* name : {"no_proxy", "NO_PROXY"})
            environment.insert_or_assign(name, route.noProxy);
}

} // namespace orvek::base
