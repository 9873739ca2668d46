/*
 * Builds the installer engine's context by resolving the resource, home and configuration-home
 * paths into one Locations value, choosing the file manager and storing the deployment. The home
 * comes from the argument or, if absent, from the file manager, so m_fm must be initialized before
 * m_locations.
 */
#include "installer/InstallerCore.h"

#include <cstdlib>
#include <utility>

namespace orvek::installer {

namespace {

// Dot components resolved lexically, links left alone, no trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // A trailing separator survives lexically_normal as an empty filename: "/a/b/" stays "/a/b/"
    // and becomes "/a/b", while "/" has no relative path and is kept as it is.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

Locations resolved(const std::filesystem::path& resources, const std::filesystem::path& home,
                   const std::optional<std::filesystem::path>& configHome) {
    if (configHome)
        return {standardized(resources), standardized(home), *configHome};
    // Only a set, absolute value counts; an empty or relative XDG_CONFIG_HOME falls through to
    // home/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return {standardized(resources), standardized(home), xdg};
    // Built from the argument as passed; a relative XDG_CONFIG_HOME is refused before anything
    // is installed, not here.
    return {standardized(resources), standardized(home), home / ".config"};
}

} // namespace

// An explicit configHome is stored without standardizing it, unlike resources and home.
InstallerCore::InstallerCore(const std::filesystem::path& resources,
                             const std::optional<std::filesystem::path>& home,
                             const std::optional<std::filesystem::path>& configHome,
                             Deployment deployment,
                             std::shared_ptr<const base::FileManager> fileManager)
    : m_fm(fileManager ? std::move(fileManager) : base::FileManager::defaultManager()),
      m_locations(
          resolved(resources, home ? *home : m_fm->homeDirectoryForCurrentUser(), configHome)),
      m_deployment(std::move(deployment)) {}

} // namespace orvek::installer
