#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/ProxySettings.h"
#include "base/SystemProxy.h"

namespace orvek::installer {

/// Everything the engine meets outside its own process. The shipped application uses
/// `production()` and offers no way to change it; tests and the sandbox build their own.
struct Deployment {
    std::filesystem::path pgrep = "/usr/bin/pgrep";
    std::filesystem::path curl = "/usr/bin/curl";
    std::filesystem::path hdiutil = "/usr/bin/hdiutil";
    std::filesystem::path ditto = "/usr/bin/ditto";
    std::filesystem::path codesign = "/usr/bin/codesign";
    std::filesystem::path tar = "/usr/bin/tar";
    /// The system-wide Applications folder, searched for an existing OpenCode.
    std::filesystem::path systemApplications = "/Applications";
    std::string apiBase = "https://api.orvek.ru";
    std::string webHost = "orvek.ru";
    /// SHA-256 of the helper archive the wizard accepts, 64 lower-case hex digits.
    std::string helperArchiveHash =
        "d91b6032f654ee4c7f276d725a8dfd2d2ce823dc16a65baf5a3143c11d901f86";
    /// A CA bundle trusted in addition to the system's; only test deployments set it. It reaches
    /// curl as CURL_CA_BUNDLE added to the inherited environment; unset, curl inherits it as is.
    std::optional<std::filesystem::path> extraTrustedCa;
    /// "HOST:PORT" where requests to the API host really go, keeping the addresses themselves
    /// as in production (libcurl's connect-to); only the sandbox sets it.
    std::optional<std::string> apiConnectTo;
    /// The proxy settings for an address: on the Mac its System Settings (PAC and WPAD
    /// included); the sandbox gives its simulated Mac's. Proxy variables of the environment
    /// still win (see `proxyRoute`).
    std::function<base::ProxySettings(const std::string& url)> proxySettings =
        &base::systemProxySettings;
    /// A plain-HTTP address and its known answer, asked when a request fails: no answer means no
    /// network, another answer a network that wants a sign-in in the browser.
    std::string connectivityProbeUrl = "http://captive.apple.com/hotspot-detect.html";
    std::string connectivityProbeAnswer =
        "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>";

    /// Time limits in seconds. A test deployment shortens them so that a peer that never
    /// answers is waited out in seconds; the shipped ones are these.
    /// The account helper's status command.
    double helperStatusSeconds = 180;
    /// The helper's sign-in, which waits for the user in the browser.
    double helperSetupSeconds = 900;
    /// Each run of pgrep, tar, hdiutil, ditto and codesign.
    double toolSeconds = 180;
    /// A detach the system refuses (the volume still busy) is tried this many times in all, this
    /// far apart, before one forced detach; a test deployment shortens the pause.
    int detachTries = 3;
    double detachPauseSeconds = 1;
    /// A download try ends once no byte arrived for this long (curl's speed limit) instead of
    /// waiting for its cap; the wizard then continues the file while it grows, for at most
    /// `downloadSeconds` of tries in all.
    double downloadStallSeconds = 60;
    double downloadSeconds = 1800;

    /// Where a request for `url` goes: the environment's proxy variables, else `proxySettings`.
    [[nodiscard]] base::ProxyRoute proxyRoute(const std::string& url) const;
    /// What a child that goes to `url` itself is given: everything inherited, with the proxy
    /// variables set from `proxyRoute(url)` (never its arguments, where credentials would show).
    [[nodiscard]] base::Environment childEnvironment(const std::string& url) const;

    [[nodiscard]] static const Deployment& production();
};

} // namespace orvek::installer
