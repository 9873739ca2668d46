#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/CrashPoint.h"
#include "installer/Locations.h"
#include "skills/AwarenessTransaction.h"
#include "skills/PackageMap.h"

namespace orvek::skills {

/// SHA-256 of the earliest "SKILL.md" of the video-editing skill, which may be upgraded in place
/// like the skill files of the releases in "toolkit/earlier-releases.json"; any other foreign or
/// edited skill file is kept and stops the installation.
inline constexpr const char* kEarlierVideoEditHash =
    "21df9f21a2a62088f62113f66476b3095356d6630c95e7febbd10377f6ac00cf";

/// What a caller may choose for `installGlobal`; the defaults are the shipped behaviour.
struct InstallGlobalOptions {
    /// The one earlier "SKILL.md" of the video-editing skill upgraded in place besides the
    /// releases' own.
    std::string_view earlierVideoEditHash = kEarlierVideoEditHash;
    /// Reached inside the awareness transaction, as `AwarenessTransaction::write` says.
    base::CrashPoints crashPoints = {};
};

/// Installs the package's global skills into OpenCode's global folder, owned by recorded hashes,
/// records `role`'s workspace (`target`, or the role's default folder) and rewrites the managed
/// section of the global "AGENTS.md" with the awareness state in one transaction. Plans
/// everything before writing: every refusal leaves the disk as it was. Throws InstallerFailure
/// or PlatformError.
void installGlobal(const installer::Locations& locations, const PackageMap& package,
                   const std::optional<std::string>& role,
                   const std::optional<std::filesystem::path>& target,
                   const InstallGlobalOptions& options = {});

} // namespace orvek::skills
