#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "Snapshot.h"
#include "TempHome.h"
#include "base/ProcessRunner.h"

namespace orvek::test {

/// Stands in for the account's own home as HOME names it, for tests that start the sandbox: it
/// holds settings of a person's own (OpenCode's, curl's, fontconfig's, CLAUDE.md), so a run that
/// took it for the simulated Mac's home would read or change them, and `expectUntouched` tells.
/// Its .curlrc would send curl through an address beyond loopback.
class CanaryHome {
public:
    CanaryHome();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_home.path(); }
    /// Fails the test when anything below the canary was added, removed or changed.
    void expectUntouched() const;
    /// This process's environment with HOME, curl's home and the XDG folders in the canary.
    [[nodiscard]] base::Environment environment() const;

private:
    TempHome m_home;
    std::map<std::string, SnapshotEntry> m_before;
};

} // namespace orvek::test
