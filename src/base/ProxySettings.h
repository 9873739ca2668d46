#pragma once

#include <string>
#include <vector>

#include "base/ProcessRunner.h"

namespace orvek::base {

/// A proxy as the system's network settings state it for one address: where to go, and the
/// hosts that go direct, in the system's own spelling ("*.local", "169.254/16").
struct ProxySettings {
    /// "http://[user:password@]host:port" for an HTTP (CONNECT) proxy, "socks5://host:port" for
    /// SOCKS; empty for a direct connection.
    std::string url;
    std::vector<std::string> exceptions;
};

/// The same in the form curl and libcurl take, from the proxy variables or from the settings.
struct ProxyRoute {
    /// Empty: direct. Never empty of scheme: "http://", "socks5h://" and the like.
    std::string proxy;
    /// curl's no_proxy list: comma-separated host suffixes, addresses and CIDR ranges.
    std::string noProxy;

    [[nodiscard]] bool direct() const noexcept { return proxy.empty(); }
    friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

/// The proxy variables a child reads (https_proxy, HTTPS_PROXY, no_proxy, NO_PROXY), all four
/// set from the route; a direct route removes every proxy variable instead.
void applyProxyRoute(Environment& environment, const ProxyRoute& route);

/// One exception of the system's list in curl's form: "*.local" → ".local", "169.254/16" →
/// "169.254.0.0/16"; empty for an entry curl cannot express.
[[nodiscard]] std::string curlNoProxyEntry(const std::string& exception);

/// The route for a request: proxy variables already in `environment` win (as curl itself would
/// take them); otherwise the settings, with a SOCKS proxy resolving names through the proxy.
[[nodiscard]] ProxyRoute proxyRoute(const ProxySettings& settings, const Environment& environment);

} // namespace orvek::base
