#pragma once

#include <filesystem>
#include <optional>

#include "ScenarioRun.h"

namespace orvek::sandbox {

/// Opens the wizard's real window bound to a setup model whose default services run on the
/// scenario's simulated Mac, so the whole main run can be clicked through. With `screens`, no
/// window appears: the run starts by itself and every state it passes through is drawn into a
/// numbered PNG in that folder (offscreen when there is no display). With `walk`, the window's
/// own buttons are pressed through the run, the skills sheet, "Открыть OpenCode" and both MCP
/// checks, each MCP result printed as "mcp: …". Returns the exit status.
int runScenarioWindow(const Scenario& scenario, const SimulatedMac::Programs& programs,
                      const RunOptions& options,
                      const std::optional<std::filesystem::path>& screens, bool walk, int argc,
                      char** argv);

} // namespace orvek::sandbox
