#pragma once

#include <filesystem>

namespace orvek::installer {

/// Where the user's and the wizard's files live for one run: the places a step reads or writes,
/// without the engine that runs the steps. A small value, copied freely; the derived folders are
/// computed from the three stored places on each access.
class Locations {
public:
    /// Stores the places as given; the engine resolves them first (standardized paths, the
    /// configuration home from the environment).
    Locations(std::filesystem::path resources, std::filesystem::path home,
              std::filesystem::path configHome);

    /// The application's resource folder: payload manifest, provider definition, toolkit.
    [[nodiscard]] const std::filesystem::path& resources() const noexcept { return m_resources; }
    /// The user's home folder.
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return m_home; }
    /// The XDG-style configuration home that holds OpenCode's global folder.
    [[nodiscard]] const std::filesystem::path& configHome() const noexcept { return m_configHome; }

    /// OpenCode's global configuration folder: `configHome`/opencode.
    [[nodiscard]] std::filesystem::path globalConfig() const;
    /// The wizard's own data folder under the home's Application Support.
    [[nodiscard]] std::filesystem::path root() const;
    /// The installed helper executable: `root`/helper/orvek.
    [[nodiscard]] std::filesystem::path helper() const;
    /// The OpenCode desktop app's own data folder under the home's Application Support.
    [[nodiscard]] std::filesystem::path desktopData() const;

private:
    std::filesystem::path m_resources;
    std::filesystem::path m_home;
    std::filesystem::path m_configHome;
};

} // namespace orvek::installer
