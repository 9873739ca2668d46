#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "base/ProxySettings.h"

namespace orvek::base {

/// How long a request may wait and how much it may bring back.
struct HttpsLimits {
    /// Longest pause without any bytes moving, connection set-up included.
    double idleSeconds = 15;
    /// Longest the whole transfer may take.
    double totalSeconds = 30;
    /// Largest body accepted, in bytes, whether or not the server announces a length.
    std::size_t maxBody = 2097152;
};

/// One GET over HTTPS. Nothing is stored between requests (no cookies, cache or credentials),
/// no redirect is ever followed, the server's certificate and name are always checked, and only
/// the headers given here are sent beyond the client's own minimum.
struct HttpsRequest {
    /// An "https://" address; any other scheme is refused before anything is sent.
    std::string url;
    /// Whole header lines such as "Authorization: Bearer …"; no line break inside.
    std::vector<std::string> headers;
    HttpsLimits limits;
    /// A CA bundle to trust instead of the system's; only tests and the sandbox set it.
    std::optional<std::filesystem::path> trustedCa;
    /// "HOST:PORT" where the connection really goes, the address itself kept as given (the
    /// certificate is checked against the address's host); only the sandbox sets it.
    std::optional<std::string> connectTo;
    /// The proxy for this request and the hosts that bypass it; absent, libcurl reads the proxy
    /// variables of the environment itself.
    std::optional<ProxyRoute> proxy;
    /// A body over `limits.maxBody` ends the transfer as a response marked `oversized` (with the
    /// body cut at the limit) instead of failing; for callers that judge such a body themselves.
    bool keepOversized = false;
};

/// The answer to a request that completed: any status, a redirect included, with its body.
struct HttpsResponse {
    long status = 0;
    Bytes body;
    /// Only with `keepOversized`: the server sent more than `maxBody` bytes; `body` is cut short.
    bool oversized = false;
    /// The header lines of the final response, names as sent, values without surrounding spaces.
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the first header named `name` (any case); absent when there is none.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

/// No complete answer: the transfer failed, a limit was hit, or the answer came from another
/// address than the one asked. The description is a finished Russian sentence; the cause, for
/// a caller that tells the person more, is libcurl's result and the proxy's answer to CONNECT.
class HttpsError : public std::runtime_error {
public:
    explicit HttpsError(int curlCode = 0, long connectStatus = 0);

    /// libcurl's CURLcode (the same numbers as curl's exit status); 0 when refused before any
    /// transfer began.
    [[nodiscard]] int curlCode() const noexcept { return m_curlCode; }
    /// The proxy's status for the CONNECT tunnel (407: it wants credentials); 0 without one.
    [[nodiscard]] long connectStatus() const noexcept { return m_connectStatus; }

private:
    int m_curlCode;
    long m_connectStatus;
};

/// How a transfer is held to https, for redirects too: by the protocol names libcurl 7.85 added,
/// or by the older bitmask that newer releases deprecate but still honour.
enum class ProtocolOptions { names, bitmask };

/// The way a libcurl of this version (0xXXYYZZ, as in `curl_version_info`) takes.
[[nodiscard]] ProtocolOptions protocolOptionsFor(unsigned versionNumber) noexcept;

/// Sends the request and waits for the whole answer; throws HttpsError.
[[nodiscard]] HttpsResponse httpsGet(const HttpsRequest& request);

/// The same as a POST of `body`, sent exactly as given and announced by length; throws
/// HttpsError.
[[nodiscard]] HttpsResponse httpsPost(const HttpsRequest& request, std::string_view body);

/// A GET over plain HTTP, for the one address whose known answer tells a working network from
/// one that wants a sign-in: "http://" only, otherwise as `httpsGet`; throws HttpsError.
[[nodiscard]] HttpsResponse plainHttpProbe(const HttpsRequest& request);

/// `httpsGet` with the protocol options given instead of those of the running libcurl; throws
/// HttpsError, also for `names` where the headers built against predate them.
[[nodiscard]] HttpsResponse httpsGetForTesting(const HttpsRequest& request,
                                               ProtocolOptions options);

} // namespace orvek::base
