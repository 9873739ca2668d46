/*
 * Finds the resources folder shipped with the running executable and builds the SetupServices
 * record whose callbacks drive one shared InstallerCore. The install, connect, skills, client and
 * open callbacks all capture that same `core`. The MCP check and the promo offer instead capture
 * copies of its resources, home and deployment, so they work without touching `core`. `open` and
 * `openUrl` reach `workspace` by reference.
 */
#include "setup/DefaultServices.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "base/InstallerFailure.h"
#include "installer/InstallerCore.h"
#include "installer/PayloadManifest.h"
#include "promo/PromoOfferLoader.h"
#include "skills/ClaudeInstructions.h"
#include "skills/RoleWorkspace.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace orvek::setup {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> executablePath() {
#if defined(__APPLE__)
    // With a size of zero the first call only reports the buffer size it needs.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return std::nullopt;
    // The reported size counts the terminating NUL, so the path is cut at the first NUL.
    buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
    std::error_code error;
    // Resolves symlinks and relative parts, so the parent folder checked below is the real one.
    auto resolved = fs::canonical(buffer, error);
    return error ? std::nullopt : std::optional<fs::path>(resolved);
#else
    std::error_code error;
    // On Linux this link names the running executable; where it does not exist the result is
    // absent.
    auto resolved = fs::read_symlink("/proc/self/exe", error);
    return error ? std::nullopt : std::optional<fs::path>(resolved);
#endif
}

} // namespace

// The bundle layout is tried first; a build tree is the fallback.
std::optional<fs::path> bundledResources() {
    const auto executable = executablePath();
    if (!executable)
        return std::nullopt;
    const auto folder = executable->parent_path();
    std::error_code error;
    // A bundle is what ships: without the release's manifest nothing could ever be installed
    // from it, so its resources count as missing. A build tree carries no release values.
    if (folder.filename() == "MacOS" &&
        fs::is_directory(folder.parent_path() / "Resources", error)) {
        const auto resources = folder.parent_path() / "Resources";
        if (!fs::is_regular_file(resources / installer::PayloadManifest::kFileName, error))
            return std::nullopt;
        return resources;
    }
    // A build tree's folder is accepted without any manifest.
    if (fs::is_directory(folder / "resources", error))
        return folder / "resources";
    return std::nullopt;
}

SetupServices defaultServices(std::shared_ptr<installer::InstallerCore> core,
                              Workspace& workspace) {
    SetupServices services;
    // Both steps report through the same `progress`; if `install` throws, `connect` is never
    // reached.
    services.main = [core](const SetupServices::Progress& progress) {
        core->install(progress);
        core->connect(progress);
    };
    services.observeDownloads = [core](const SetupServices::DownloadSink& sink) {
        core->setDownloadObserver(sink);
    };
    services.profile = [core](const std::string& role) {
        return skills::prepareProfile(*core, role);
    };
    services.alternateProfile = [core](const std::string& role, const fs::path& parent) {
        return skills::prepareProfile(*core, role, parent);
    };
    services.claudeInstructionsSetAside = [core] {
        return skills::ClaudeInstructions::setAsideBySkills(core->home(), core->globalConfig());
    };
    // Only an InstallerFailure from `ensureClosed` counts as running; any other exception reaches
    // the caller.
    services.clientRunning = [core] {
        try {
            core->ensureClosed();
            return false;
        } catch (const base::InstallerFailure&) {
            return true;
        }
    };
    // Opens nothing when `core` has no installed application.
    services.open = [core, &workspace] {
        if (const auto& app = core->installedApp())
            workspace.openApplication(*app);
    };
    // A fresh engine for each check, since the main run may be using `core` on its worker; it
    // meets the same home, configuration home, resources and service as `core` does.
    services.mcpEngine = [resources = core->resources(), home = core->home(),
                          configHome = core->configHome(), deployment = core->deployment()] {
        return std::make_shared<const installer::InstallerCore>(resources, home, configHome,
                                                                deployment);
    };
    services.promoOffer = [resources = core->resources(), deployment = core->deployment()](
                              std::chrono::system_clock::time_point now,
                              const promo::DateFormatter& formatDate) {
        return promo::loadPromoOffer(resources, deployment, now, formatDate);
    };
    // `workspace` is held by reference, hence it must outlive the record.
    services.openUrl = [&workspace](const std::string& url) { workspace.openUrl(url); };
    return services;
}

} // namespace orvek::setup
