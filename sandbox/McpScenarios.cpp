/*
 * Builds, once, the fixed list of MCP scenarios for the sandbox. Each entry pairs a preparation of
 * the simulated Mac's OpenCode settings with the presenter choice to press, a flag, the text the
 * alert is expected to show, and a check run afterwards that returns an empty string on success or
 * a message. Most preparations end with rememberSettings, which snapshots opencode.jsonc so that
 * keptAsTheyWere can later prove that nothing was written. The snapshot must come after every
 * other write in the preparation, or the comparison would report the scenario's own edits as
 * changes.
 */
#include "McpScenarios.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "config/ServiceEndpoints.h"
#include "installer/InstallerCore.h"
#include "mcp/LocalMcp.h"
#include "mcp/McpHealth.h"

namespace orvek::sandbox {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Choice = mcp::McpPresenter::Choice;

// The service's base under its production host name, which the remote entry's URL and OAuth client
// id are built on.
const std::string kApiBase = std::string("https://") + SimulatedMac::kApiHost;
const std::string kRemoteNote = std::string(mcp::McpPresenter::kRemoteNote);

// An installer core over the simulated Mac's resources, home and deployment, used to find the
// helper's path, the deployment's API base, and whether the local entry is in place.
installer::InstallerCore engine(const SimulatedMac& mac) {
    return installer::InstallerCore(mac.resources(), mac.home(), std::nullopt, mac.deployment());
}

fs::path settings(const SimulatedMac& mac) {
    return mac.openCodeConfig() / "opencode.jsonc";
}

// The saved connection's settings with `orvek` under "mcp", pretty-printed as OpenCode does.
void saveWithMcp(SimulatedMac& mac, const json& orvek) {
    // The saved connection writes the settings file first; its JSON is then read back, given the
    // entry, and written anew with two-space indentation and a trailing newline.
    mac.saveConnection();
    auto configuration = json::parse(base::readWhole(settings(mac)));
    // Assigning a one-member object replaces any other entries already under "mcp".
    configuration["mcp"] = {{"orvek", orvek}};
    fs::remove(settings(mac));
    base::create(settings(mac), configuration.dump(2) + "\n");
}

// The settings as the scenario left them, to compare after the alerts.
void rememberSettings(SimulatedMac& mac) {
    // An earlier scenario on the same home (--home) may have remembered its own.
    fs::remove(mac.home() / ".orvek-sandbox/settings-before");
    // The snapshot lives in the simulated home, beside the settings it describes.
    base::create(mac.home() / ".orvek-sandbox/settings-before", base::readWhole(settings(mac)));
}

// The comparison is byte for byte, so a reformatting with no change of content still counts as a
// change.
std::string keptAsTheyWere(SimulatedMac& mac) {
    if (base::readWhole(settings(mac)) !=
        base::readWhole(mac.home() / ".orvek-sandbox/settings-before"))
        return "opencode.jsonc changed";
    return {};
}

} // namespace

const std::vector<McpScenario>& mcpScenarios() {
    // The confirmation expected when the service's endpoint is probed: the presenter's prefix,
    // then 2, then its suffix.
    const std::string confirmed = std::string(mcp::McpHealth::kConfirmedPrefix) + "2" +
                                  std::string(mcp::McpHealth::kConfirmedSuffix);
    // Static, so the list is built on the first call only and every later call returns the same
    // vector.
    static const std::vector<McpScenario> kScenarios = {
        {"mcp-remote", "no local MCP entry: the service's endpoint is probed without credentials",
         [](SimulatedMac& mac) {
             // The connection is saved with no "mcp" entry, so the check falls back to the remote
             // endpoint.
             mac.saveConnection();
             rememberSettings(mac);
         },
         Choice::check, false, confirmed + "\n" + kRemoteNote, keptAsTheyWere},
        {"mcp-remote-sign-in", "the service's endpoint asks for sign-in: said so, nothing changed",
         [](SimulatedMac& mac) {
             mac.saveConnection();
             McpAnswer signIn;
             signIn.status = 401;
             // Answers the endpoint's "initialize" with status 401, which the presenter is
             // expected to report as sign-in required.
             mac.server().serveMcp("/mcp", McpService{false, true, {{"initialize", signIn}}});
             rememberSettings(mac);
         },
         Choice::check, false, std::string(mcp::McpHealth::kSignInRequired) + "\n" + kRemoteNote,
         keptAsTheyWere},
        {"mcp-local", "the local entry is configured: proven through the helper, nothing written",
         [](SimulatedMac& mac) {
             // Written as the wizard itself writes it: the canonical entry, inserted in place.
             mac.saveConnection();
             // The helper's path and the deployment's API base feed the same patch the wizard
             // applies to the settings text.
             const auto core = engine(mac);
             const auto patched =
                 mcp::LocalMcp::patch(base::readWhole(settings(mac)), core.helper().string(),
                                      config::ServiceEndpoints(core.deployment().apiBase));
             fs::remove(settings(mac));
             base::create(settings(mac), patched);
             rememberSettings(mac);
         },
         Choice::check, false, std::string(mcp::McpPresenter::kSavedConfirmedPrefix) + "2.",
         keptAsTheyWere},
        {"mcp-repair",
         "the remote OAuth entry is converted to the local one after the helper answered",
         [](SimulatedMac& mac) { saveWithMcp(mac, remoteMcpEntry(kApiBase)); }, Choice::connect,
         false, std::string(mcp::McpPresenter::kRepairedPrefix) + "2.",
         [](SimulatedMac& mac) -> std::string {
             // Passes only when the repair left the local entry configured for this home.
             if (!mcp::LocalMcp::configured(engine(mac)))
                 return "the local entry is not in place";
             return {};
         }},
        {"mcp-repair-cancel", "the user cancels while the helper is checked: nothing written",
         [](SimulatedMac& mac) {
             saveWithMcp(mac, remoteMcpEntry(kApiBase));
             // The helper holds its MCP answer until the user acts, so the cancel lands while the
             // check is still running.
             mac.configureHelper({{"mcp", "wait-for-user"}});
             rememberSettings(mac);
         },
         Choice::connect, true, "", keptAsTheyWere},
        {"mcp-repair-broken-helper",
         "the helper's MCP server answers with an error: the user is told, nothing written",
         [](SimulatedMac& mac) {
             saveWithMcp(mac, remoteMcpEntry(kApiBase));
             // The helper's MCP server fails, so the repair must stop before writing and show the
             // unsupported-settings text.
             mac.configureHelper({{"mcp", "error"}});
             rememberSettings(mac);
         },
         Choice::connect, false, "Настройки не поддерживаются. Исходные файлы сохранены.",
         keptAsTheyWere},
        // The same two buttons on a home an earlier run left (--home), prepared by nothing but
        // that run: what a user meets coming back after OpenCode has used the settings.
        {"mcp-check-as-left",
         "on the home of an earlier run (--home): its local entry proven, nothing written",
         rememberSettings, Choice::check, false,
         std::string(mcp::McpPresenter::kSavedConfirmedPrefix) + "2.", keptAsTheyWere},
        {"mcp-repair-as-left",
         "on the home of an earlier run (--home): the local entry written after the helper "
         "answered",
         [](SimulatedMac&) {}, Choice::connect, false,
         std::string(mcp::McpPresenter::kRepairedPrefix) + "2.",
         [](SimulatedMac& mac) -> std::string {
             // As in mcp-repair, but on settings an earlier run left, with nothing prepared here.
             if (!mcp::LocalMcp::configured(engine(mac)))
                 return "the local entry is not in place";
             return {};
         }},
    };
    // Returns the same static list on every call.
    return kScenarios;
}

json remoteMcpEntry(std::string_view apiBase) {
    const std::string base(apiBase);
    return {{"type", "remote"},
            {"url", base + "/mcp"},
            {"enabled", true},
            {"oauth",
             {{"clientId", base + "/.well-known/oauth-client/orvek-cli-mcp.json"},
              {"scope", "mcp:tools offline_access"},
              {"redirectUri", "http://127.0.0.1:19876/mcp/oauth/callback"}}}};
}

} // namespace orvek::sandbox
