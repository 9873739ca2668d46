#include "installer/ExistingConnection.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/FilePrimitives.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/JsonError.h"
#include "config/ConfigReader.h"
#include "config/PreservedConfig.h"
#include "config/PresetOverlay.h"
#include "config/ProductLists.h"
#include "config/SavedConnection.h"
#include "config/ServiceEndpoints.h"
#include "installer/NetworkFailure.h"

namespace orvek::installer::ExistingConnection {

using base::Bytes;
using base::InstallerFailure;
using base::JsonValue;

namespace {

namespace PresetOverlay = config::PresetOverlay;

constexpr const char* kConfigurationName = "opencode.jsonc";
constexpr const char* kKeyName = "orvek-api-key";

InstallerFailure checkFailed() {
    return InstallerFailure(
        "Сохранённый ключ или сервис не прошёл проверку. Настройки сохранены; повторный вход не запускался.",
        "EXISTING_CONNECTION_CHECK_FAILED");
}

InstallerFailure modelsMissing() {
    return InstallerFailure("В каталоге недоступен выбранный набор моделей. Настройки сохранены.");
}

// The network is named as the cause, never the key: the person keeps both and retries.
[[noreturn]] void networkFailed(NetworkCause cause) {
    const auto failure = networkFailure(cause);
    throw InstallerFailure(
        failure.message() + "\n" +
            "Сохранённый ключ не менялся, настройки сохранены; повторный вход не запускался.",
        failure.code());
}

[[noreturn]] void unsupported() {
    throw config::ConfigReader::failure();
}

// `get`'s redirect policy. The client never follows a redirect, so a 3xx answer arrives as the
// response itself; it is refused here by name, before the status check would refuse it anyway.
struct ExistingNoRedirect {
    [[nodiscard]] static bool redirected(const base::HttpsResponse& response) {
        return response.status >= 300 && response.status < 400;
    }
};

} // namespace

void reuse(const InstallerCore& core, const Fetch& fetch) {
    for (const char* name : config::overrideVariables) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            unsupported();
    }
    core.ensureClosed();

    const auto folder = core.globalConfig();
    const auto configurationPath = folder / kConfigurationName;
    const auto keyPath = folder / kKeyName;
    const auto configuration = base::read(configurationPath);
    const auto keyBytes = base::read(keyPath);
    const auto parsed = config::ConfigReader::parse(configuration);
    const auto key = config::SavedConnection::checkedKey(
        parsed.dictionary, keyBytes, config::ServiceEndpoints(core.deployment().apiBase), folder);
    const auto patched = patch(configuration);

    const auto mcpEntry = core.mcpConfiguration();
    PresetOverlay::validateOverlay(folder, core.resources(), mcpEntry);
    const auto before = PresetOverlay::overlaySnapshot(folder);
    (void)fetch("key", key);
    if (!config::SavedConnection::offersEveryModel(fetch("models", key)))
        throw modelsMissing();

    // The network wait is long enough for the user to change things; nothing is written then.
    core.ensureClosed();
    PresetOverlay::validateOverlay(folder, core.resources(), mcpEntry);
    if (base::read(keyPath) != keyBytes || PresetOverlay::overlaySnapshot(folder) != before)
        unsupported();
    // An edit of the settings themselves is a change, not an unsupported file, even when the
    // patch has nothing to write and the guarded write below is skipped.
    if (base::read(configurationPath) != configuration)
        throw config::PreservedConfig::changed();

    if (patched != configuration)
        config::PreservedConfig::write(configurationPath, configuration, patched);
    if (base::read(keyPath) != keyBytes || base::read(configurationPath) != patched ||
        PresetOverlay::overlaySnapshot(folder) != before)
        unsupported();
}

void reuse(const InstallerCore& core) {
    reuse(core, [&core](const std::string& path, const std::string& key) {
        return get(core.deployment(), path, key);
    });
}

JsonValue get(const Deployment& deployment, const std::string& path, const std::string& key,
              const base::HttpsLimits& limits) {
    base::HttpsRequest request;
    request.url = config::ServiceEndpoints(deployment.apiBase).modelBase() + "/" + path;
    // The key is printable ASCII by now, so it cannot end the header line early.
    request.headers = {"Authorization: Bearer " + key};
    request.limits = limits;
    request.trustedCa = deployment.extraTrustedCa;
    request.connectTo = deployment.apiConnectTo;
    request.proxy = deployment.proxyRoute(request.url);

    base::HttpsResponse response;
    try {
        response = base::httpsGet(request);
    } catch (const base::HttpsError& error) {
        if (const auto cause = diagnoseNetwork(deployment, error.curlCode(), error.connectStatus()))
            networkFailed(*cause);
        throw checkFailed();
    }
    if (ExistingNoRedirect::redirected(response) || response.status != 200 || response.body.empty())
        throw checkFailed();

    auto value = base::decodeJson(response.body, [](std::size_t offset) {
        return base::JsonError("Ответ сервиса содержит некорректный JSON (байт " +
                                   std::to_string(offset) + ").",
                               offset);
    });
    if (!value.is_object() || value.contains("error"))
        throw checkFailed();
    return value;
}

} // namespace orvek::installer::ExistingConnection
