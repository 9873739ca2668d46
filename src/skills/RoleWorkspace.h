#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/CrashPoint.h"
#include "installer/InstallerCore.h"
#include "installer/Locations.h"

namespace orvek::skills {

/// Where a role's workspace lives when the user chose no other parent: "Movies/Orvek Studio"
/// for video, "Documents/Orvek Workspaces/<role>" for the others.
[[nodiscard]] std::filesystem::path defaultWorkspaceFolder(const installer::Locations& locations,
                                                           const std::string& role);

/// Gives the user a ready workspace for `role`: built complete in a staging folder and moved
/// into place in one step, or adopted when the wizard built it before; never modified. Under
/// `alternateParent` every call makes a fresh uniquely named folder. Also installs the role's
/// global skills. Returns the workspace folder; throws InstallerFailure ("WORKSPACE_CONFLICT"
/// for a folder that is not the wizard's to adopt) or PlatformError.
/// Takes the engine, not only its places: the video role's settings need the verified helper
/// and its `mcpConfiguration`. A new workspace reaches the crash points staged (the empty
/// staging folder exists), written with each file's relative path once it is in the staging
/// folder ("AGENTS.md written"), marked (the marker is written) and moved (the workspace is in
/// place).
[[nodiscard]] std::filesystem::path
prepareProfile(const installer::InstallerCore& core, const std::string& role,
               const std::optional<std::filesystem::path>& alternateParent = std::nullopt,
               const base::CrashPoints& points = {});

} // namespace orvek::skills
