#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScenarioRun.h"
#include "SimulatedMac.h"

namespace orvek::sandbox {

/// How to run the real OpenCode on a simulated Mac from the command line.
struct OpenCodeOptions {
    /// The scenario whose wizard run comes first; without one, OpenCode meets the home
    /// (`run.home`, then required) as an earlier run left it.
    std::optional<std::string> scenario;
    /// The home, the roles and the other options of the wizard's run.
    RunOptions run;
    /// The folder OpenCode starts in, relative to the home unless absolute; the home when absent.
    std::optional<std::filesystem::path> folder;
    /// Where to write every prompt request the service received, as a JSON array of objects
    /// with the request's "authorization" header and its "body".
    std::optional<std::filesystem::path> requests;
    /// The proxy refuses the service as well, as if it were down.
    bool serviceDown = false;
    std::filesystem::path binary;
    /// OpenCode's own arguments.
    std::vector<std::string> arguments;
};

/// Runs the scenario's wizard (when one is named), then `opencode ARGUMENTS` with its output
/// passed through. Returns OpenCode's exit status, or the wizard's when that run failed.
int runOpenCode(const OpenCodeOptions& options, const SimulatedMac::Programs& programs);

} // namespace orvek::sandbox
