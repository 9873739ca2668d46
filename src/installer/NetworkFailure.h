#pragma once

#include <optional>
#include <string>

#include "base/InstallerFailure.h"
#include "installer/Deployment.h"

namespace orvek::installer {

/// Why a request over the network failed, as far as the person can act on it.
enum class NetworkCause {
    /// No network at all: names do not resolve and the probe gets no answer either.
    offline,
    /// The network answers the probe with something else: a sign-in page (captive portal).
    signInRequired,
    /// The network works, but the server's certificate is not one the system trusts.
    tlsIntercepted,
    /// The proxy answered the tunnel request with 407.
    proxyCredentials,
    /// The network works, but the server does not answer.
    serviceUnreachable,
};

/// Tells the causes apart for a failed transfer of `url` from libcurl's (or curl's exit) code and
/// the proxy's CONNECT status; absent for a failure that is not the network's (a refusal by the
/// server, a full disk). Asks the deployment's probe address when the code alone cannot tell.
[[nodiscard]] std::optional<NetworkCause> diagnoseNetwork(const Deployment& deployment,
                                                          int curlCode, long connectStatus);

/// The finished Russian sentence naming the cause and the next step, with its code.
[[nodiscard]] base::InstallerFailure networkFailure(NetworkCause cause);

} // namespace orvek::installer
