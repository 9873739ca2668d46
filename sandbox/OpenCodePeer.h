#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "SandboxProxy.h"
#include "SimulatedMac.h"
#include "base/ProcessRunner.h"

namespace orvek::sandbox {

/// The real OpenCode, the command-line build pinned in third_party/ (the desktop app's own
/// configuration loader), run on a simulated Mac: the simulated home is its whole world, the
/// loopback service answers under its production name through `SandboxProxy`, the throwaway
/// authority is trusted, and nothing of this machine's settings reaches it.
class OpenCodePeer {
public:
    /// Where scripts/bootstrap installs the pinned version under a checkout.
    [[nodiscard]] static std::filesystem::path pinnedBinary(const std::filesystem::path& checkout);

    /// Throws std::runtime_error when `binary` is no executable file, saying how to get one.
    OpenCodePeer(SimulatedMac& mac, std::filesystem::path binary);

    /// `opencode ARGUMENTS` in `folder`, within `timeoutSeconds`; the whole process group is
    /// ended on every way out (as `base::run` does). Throws as `base::run` does.
    [[nodiscard]] base::ProcessResult run(const std::vector<std::string>& arguments,
                                          const std::filesystem::path& folder,
                                          double timeoutSeconds = 120) const;

    [[nodiscard]] SandboxProxy& proxy() noexcept { return m_proxy; }

private:
    SimulatedMac& m_mac;
    std::filesystem::path m_binary;
    SandboxProxy m_proxy;
};

} // namespace orvek::sandbox
