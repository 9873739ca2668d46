#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/Locations.h"

namespace orvek::skills {

/// What earlier releases of the toolkit placed, as recorded in the package's
/// "toolkit/earlier-releases.json": an installation that still holds exactly those files was
/// made by the wizard and nobody has changed it since, so a newer toolkit may take its place.
struct EarlierReleases {
    using HashMap = std::map<std::string, std::string>;

    /// Catalogue name of a global skill file → the hashes it had in earlier releases.
    std::map<std::string, std::set<std::string>> skills;
    /// Role → the workspaces earlier releases built for it, each as relative path → hash,
    /// without the generated project settings.
    std::map<std::string, std::vector<HashMap>> workspaces;

    [[nodiscard]] bool knownSkill(const std::string& name, const std::string& hash) const;
    [[nodiscard]] const std::vector<HashMap>& workspacesOf(const std::string& role) const;

    /// The record in the resources folder of `locations`. A missing or unreadable record, or one of
    /// another shape, only means that no earlier release can be recognised: the result is empty.
    [[nodiscard]] static EarlierReleases load(const installer::Locations& locations);
};

} // namespace orvek::skills
