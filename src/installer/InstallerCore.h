#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/CrashPoint.h"
#include "base/FileManager.h"
#include "base/InstallerFailure.h"
#include "base/JsonValue.h"
#include "config/ProductLists.h"
#include "installer/Deployment.h"
#include "installer/DownloadProgress.h"
#include "installer/Locations.h"

namespace orvek::installer {

/// The installer engine: the run's context (where everything lives, the deployment, the
/// application found or installed) and its steps. One instance serves the steps of a run, from
/// one worker at a time. The steps touch the disk only through the base library's primitives.
/// A caller that only needs places takes `locations()` instead of the engine.
///
/// Where each group of steps is defined:
///   construction: InstallerCore.cpp; the folders: Locations.cpp
///   preflight, ensureClosed: Preflight.cpp
///   download: Download.cpp
///   install, verifyApp: Install.cpp
///   installHelper, verifyHelper, helperBinaryHash: HelperInstall.cpp
///   mcpConfiguration, applyPreset: ModelPreset.cpp
///   connect: Connect.cpp (reuse of a saved connection: ExistingConnection.cpp)
///   prepareDesktopDefaults, tryPrepareFreshDesktopDefaults: DesktopDefaults.cpp
class InstallerCore {
public:
    /// Never fails. `home` defaults to the current user's home folder; without `configHome`
    /// the configuration home is an absolute $XDG_CONFIG_HOME, or `home`/.config.
    explicit InstallerCore(const std::filesystem::path& resources,
                           const std::optional<std::filesystem::path>& home = std::nullopt,
                           const std::optional<std::filesystem::path>& configHome = std::nullopt,
                           Deployment deployment = Deployment::production(),
                           std::shared_ptr<const base::FileManager> fileManager = nullptr);

    /// The places of this run, for callers that need no step of the engine.
    [[nodiscard]] const Locations& locations() const noexcept { return m_locations; }
    [[nodiscard]] const std::filesystem::path& resources() const noexcept {
        return m_locations.resources();
    }
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return m_locations.home(); }
    [[nodiscard]] const std::filesystem::path& configHome() const noexcept {
        return m_locations.configHome();
    }
    /// The file manager the steps ask about the user's home and the disk.
    [[nodiscard]] const base::FileManager& fm() const noexcept { return *m_fm; }
    [[nodiscard]] const Deployment& deployment() const noexcept { return m_deployment; }

    /// Where OpenCode was found or installed and verified; absent until then.
    [[nodiscard]] const std::optional<std::filesystem::path>& installedApp() const noexcept {
        return m_installedApp;
    }
    void setInstalledApp(std::optional<std::filesystem::path> app) {
        m_installedApp = std::move(app);
    }

    // Derived folders, computed on each access (see Locations).
    [[nodiscard]] std::filesystem::path globalConfig() const { return m_locations.globalConfig(); }
    [[nodiscard]] std::filesystem::path root() const { return m_locations.root(); }
    [[nodiscard]] std::filesystem::path helper() const { return m_locations.helper(); }
    [[nodiscard]] std::filesystem::path desktopData() const { return m_locations.desktopData(); }

    // The product lists, by the one name the code above the configuration floor uses; they are
    // defined in config/ProductLists.h because that floor needs them too.
    static constexpr const auto& profileIDs = config::profileIDs;
    static constexpr const auto& orvekModels = config::orvekModels;
    static constexpr const auto& defaultOrvekModel = config::defaultOrvekModel;
    static constexpr const auto& freeModels = config::freeModels;
    static constexpr const auto& architecture = config::architecture;

    // ---- Preflight and downloads ----

    /// Refuses configuration overrides in the environment, creates `root`, needs 1.5 GB free on
    /// its volume and OpenCode not running. Throws InstallerFailure (no code) or passes
    /// platform and runner errors through.
    void preflight() const;
    /// Fails with the close-OpenCode message unless pgrep finds no process named "OpenCode".
    void ensureClosed() const;
    /// Returns the cached file `root`/downloads/`name` once its SHA-256 is `sha256`, fetching it
    /// with curl when it is not cached yet; never leaves an unverified file under that name.
    /// What arrived is kept under `root`/incomplete and continued by the next try or run.
    /// While curl runs, the download observer hears how far it got, from the size of the
    /// unfinished file, at most every 250 ms; `expectedSize` is the payload's size, when known.
    [[nodiscard]] std::filesystem::path
    download(const std::string& url, const std::string& sha256, const std::string& name,
             std::optional<std::uint64_t> expectedSize = std::nullopt) const;

    /// Told, on the downloading thread, each new size of a running download, and nothing
    /// (an empty value) once it ended either way.
    using DownloadObserver = std::function<void(const std::optional<DownloadProgress>&)>;
    /// Replaces the observer; set it on the thread that runs the steps, between runs.
    void setDownloadObserver(DownloadObserver observer) {
        m_downloadObserver = std::move(observer);
    }

    // ---- OpenCode and the helper ----
    // Each step reads the release's PayloadManifest from `resources` afresh when it needs it.

    /// Finds OpenCode 2.1.4 or installs the official build into the user's Applications folder,
    /// prepares fresh desktop defaults, then installs the helper. Sets `installedApp`.
    void install(const std::function<void(const std::string&)>& progress);
    /// Refuses anything but OpenCode 2.1.4 of "ai.opencode.desktop" signed by the manifest's team.
    void verifyApp(const std::filesystem::path& app) const;

    /// Installs the pinned helper at `helper`, or verifies the one already there.
    void installHelper() const;
    /// Refuses a helper whose SHA-256 is not the manifest's executable hash.
    void verifyHelper() const;
    /// The manifest's SHA-256 of the helper executable.
    [[nodiscard]] std::string helperBinaryHash() const;

    // ---- Model preset ----

    /// The local MCP server entry OpenCode's configuration should hold under "mcp"."orvek".
    [[nodiscard]] base::JsonValue mcpConfiguration() const;
    /// The same entry for a helper at `helperPath`, for checks that meet another helper's path.
    [[nodiscard]] static base::JsonValue mcpConfiguration(const std::string& helperPath);
    /// Publishes the wizard's model preset "opencode.json" beside the helper's "opencode.jsonc"
    /// in `folder` once, with an ownership marker; later runs only re-verify it. Reaches the
    /// crash points marked (the marker holds the preset; the helper's file is read again next)
    /// and written (the preset waits whole under a temporary name, about to be moved into place).
    void applyPreset(const std::filesystem::path& folder,
                     const base::CrashPoints& points = {}) const;

    // ---- Connection ----

    /// Connects the user's account through the helper: reuses a confirmed saved connection
    /// without a new sign-in, or runs the helper's browser sign-in on a machine without
    /// OpenCode settings and then writes the model preset. Anything unclear stops with
    /// everything kept.
    void connect(const std::function<void(const std::string&)>& progress);

    // ---- Desktop defaults ----

    /// Seeds a fresh OpenCode desktop data folder with the service's models shown and the free
    /// ones hidden, or accepts one seeded before; throws InstallerFailure "DESKTOP_NOT_FRESH"
    /// for any other state, which it leaves untouched. Reaches the crash point committed
    /// ("opencode.global.dat committed") between the state and its marker.
    static void prepareDesktopDefaults(const std::filesystem::path& folder,
                                       const base::CrashPoints& points = {});
    /// true when seeded or already seeded, false for "DESKTOP_NOT_FRESH"; other failures pass.
    [[nodiscard]] static bool tryPrepareFreshDesktopDefaults(const std::filesystem::path& folder);

private:
    std::shared_ptr<const base::FileManager> m_fm; // before m_locations: it may find the home
    Locations m_locations;
    Deployment m_deployment;
    std::optional<std::filesystem::path> m_installedApp;
    DownloadObserver m_downloadObserver;
};

} // namespace orvek::installer
