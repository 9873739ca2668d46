#include "OpenCodePeer.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "base/TempFolder.h"

namespace orvek::sandbox {

namespace fs = std::filesystem;

fs::path OpenCodePeer::pinnedBinary(const fs::path& checkout) {
    return checkout / "third_party/node_modules/opencode-linux-x64/bin/opencode";
}

OpenCodePeer::OpenCodePeer(SimulatedMac& mac, fs::path binary)
    : m_mac(mac), m_binary(std::move(binary)),
      m_proxy(SimulatedMac::kApiHost, mac.server().port()) {
    if (::access(m_binary.c_str(), X_OK) != 0)
        throw std::runtime_error("OpenCode is not installed at " + m_binary.string() +
                                 "; scripts/bootstrap installs the pinned version");
}

base::ProcessResult OpenCodePeer::run(const std::vector<std::string>& arguments,
                                      const fs::path& folder, double timeoutSeconds) const {
    const auto home = m_mac.home();
    const auto proxy = m_proxy.address();
    // The whole environment: the simulated home and its standard folders, the proxy for both
    // spellings Bun reads, the authority, and OpenCode's own switches for what it would fetch
    // at start (its update check and the public model catalogue).
    const base::Environment environment = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"TMPDIR", (home / ".cache/tmp").string()},
        {"HTTPS_PROXY", proxy},
        {"HTTP_PROXY", proxy},
        {"https_proxy", proxy},
        {"http_proxy", proxy},
        {"NODE_EXTRA_CA_CERTS", m_mac.deployment().extraTrustedCa->string()},
        {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
        {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
        {"NO_COLOR", "1"},
        {"TERM", "dumb"},
    };
    fs::create_directories(home / ".cache/tmp");
    // OpenCode's runtime loses what it wrote to a pipe beyond 64 KiB when it exits, so its
    // output goes to a file. The runner has no working folder of its own; the shell sets it.
    const auto scratch = base::TempFolder::unique("orvek-opencode-");
    const auto output = scratch / "stdout";
    std::vector<std::string> command = {
        "-c",
        R"(out=$1; cd "$2" || exit 127; shift 2; exec "$@" >"$out")",
        "sh",
        output.string(),
        folder.string(),
        m_binary.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = base::run("/bin/sh", command, environment, timeoutSeconds);
    std::ifstream in(output, std::ios::binary);
    result.standardOutput.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

} // namespace orvek::sandbox
