#include "installer/NetworkFailure.h"

#include <algorithm>
#include <string_view>

#include "base/HttpsClient.h"

namespace orvek::installer {

namespace {

enum class ProbeAnswer { expected, other, none, proxyCredentials };

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The probe goes the way the failed request went, the proxy included: an office network that
// only lets the proxy out is not "offline".
ProbeAnswer probe(const Deployment& deployment) {
    base::HttpsRequest request;
    request.url = deployment.connectivityProbeUrl;
    request.limits.idleSeconds = 5;
    request.limits.totalSeconds = 10;
    request.limits.maxBody = 65536;
    request.proxy = deployment.proxyRoute(request.url);
    try {
        const auto response = base::plainHttpProbe(request);
        return response.status == 200 &&
                       trimmed(response.body) == trimmed(deployment.connectivityProbeAnswer)
                   ? ProbeAnswer::expected
                   : ProbeAnswer::other;
    } catch (const base::HttpsError& error) {
        return error.connectStatus() == 407 ? ProbeAnswer::proxyCredentials : ProbeAnswer::none;
    }
}

// libcurl's codes (curl's exit status is the same number) that mean the connection itself
// failed, before any answer of the server: resolving, connecting, TLS, a cut or a timeout.
constexpr int kNetworkCodes[] = {
    5,  // proxy name not resolved
    6,  // host name not resolved
    7,  // no connection to the host or the proxy
    16, // HTTP/2 framing broke
    18, // the transfer was cut short
    28, // a time limit passed
    35, // the TLS handshake failed
    47, // redirected in circles, as a sign-in page may do
    51, // the certificate's name does not match (older releases)
    52, // an empty reply
    55, // sending failed
    56, // receiving failed, a refused proxy tunnel included
    60, // the certificate is not trusted
    83, // the certificate's issuer check failed
    97, // the proxy handshake failed
};

bool untrustedCertificate(int code) {
    return code == 51 || code == 60 || code == 83;
}

} // namespace

std::optional<NetworkCause> diagnoseNetwork(const Deployment& deployment, int curlCode,
                                            long connectStatus) {
    if (connectStatus == 407)
        return NetworkCause::proxyCredentials;
    if (std::find(std::begin(kNetworkCodes), std::end(kNetworkCodes), curlCode) ==
        std::end(kNetworkCodes))
        return std::nullopt;
    switch (probe(deployment)) {
    case ProbeAnswer::proxyCredentials:
        return NetworkCause::proxyCredentials;
    case ProbeAnswer::none:
        return NetworkCause::offline;
    case ProbeAnswer::other:
        return NetworkCause::signInRequired;
    case ProbeAnswer::expected:
        break;
    }
    return untrustedCertificate(curlCode) ? NetworkCause::tlsIntercepted
                                          : NetworkCause::serviceUnreachable;
}

base::InstallerFailure networkFailure(NetworkCause cause) {
    switch (cause) {
    case NetworkCause::offline:
        return base::InstallerFailure(
            "Нет подключения к интернету: не удаётся найти ни один адрес в сети. Проверьте Wi-Fi или кабель и повторите.",
            "NETWORK_OFFLINE");
    case NetworkCause::signInRequired:
        return base::InstallerFailure(
            "Сеть просит войти через браузер, как бывает в гостиницах, кафе и офисах. Откройте любой сайт в браузере, выполните вход в сеть и повторите.",
            "NETWORK_SIGN_IN_REQUIRED");
    case NetworkCause::tlsIntercepted:
        return base::InstallerFailure(
            "Защищённое соединение перехвачено: в этой сети сертификат сервера подменяется, поэтому мастер ему не доверяет. Обратитесь к администратору сети или подключитесь к другой сети и повторите.",
            "TLS_INTERCEPTED");
    case NetworkCause::proxyCredentials:
        return base::InstallerFailure(
            "Прокси-сервер требует имя и пароль. Укажите их в настройках прокси (Системные настройки → Сеть) или обратитесь к администратору сети и повторите.",
            "PROXY_AUTH_REQUIRED");
    case NetworkCause::serviceUnreachable:
        break;
    }
    return base::InstallerFailure(
        "Сервер не отвечает, хотя интернет работает: возможен временный сбой на его стороне. Подождите немного и повторите.",
        "SERVICE_UNREACHABLE");
}

} // namespace orvek::installer
