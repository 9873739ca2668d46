/*
 * For one role, builds a new workspace or adopts an existing one, and installs the global skills
 * either way. `prepareProfile` checks the role, gathers the package from the common and role
 * roots, adds the video role's generated settings and hashes every file. It then goes to
 * `createWorkspace` when the folder is absent, or to `adoptWorkspace` when the folder holds the
 * profile marker. The marker written at creation holds those hashes, the role and a version.
 * Adoption compares the marker with today's hashes, the video legacy record and earlier releases'
 * workspaces.
 */
#include "skills/RoleWorkspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "base/PathPresence.h"
#include "base/PlatformError.h"
#include "base/StagingFolder.h"
#include "base/Uuid.h"
#include "skills/EarlierReleases.h"
#include "skills/GlobalSkills.h"
#include "skills/ToolkitPackage.h"

namespace orvek::skills {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownRoleMessage = "Неизвестное направление.";
constexpr const char* kNoInstructionsMessage = "В пакете отсутствуют инструкции направления.";
constexpr const char* kOccupiedMessage =
    "Рабочая папка занята. Выберите другую папку; существующие файлы сохранены.";
constexpr const char* kMismatchMessage =
    "Рабочая папка уже существует или пакет изменился. Её файлы сохранены.";
constexpr const char* kContentsChangedMessage = "Состав рабочей папки изменён. Её файлы сохранены.";
constexpr const char* kConflictCode = "WORKSPACE_CONFLICT";
constexpr const char* kProjectSettings = ".opencode/opencode.jsonc";
constexpr const char* kLegacyHashes = "toolkit/video-legacy-mac-hashes.json";
constexpr int kMarkerVersion = 1;

using HashMap = std::map<std::string, std::string>;

// The extension alone decides which files get owner-only read, write and execute rights.
bool executable(const fs::path& path) {
    const auto extension = path.extension();
    return extension == ".sh" || extension == ".py";
}

// Keys are the package's relative paths, so a marker's hashes compare path by path with a later
// package.
HashMap hashesOf(const PackageMap& package) {
    HashMap hashes;
    for (const auto& [path, bytes] : package)
        hashes.emplace(path, base::hash(bytes));
    return hashes;
}

// The hashes of the video workspace an earlier release built; any trouble reading them only
// means that no earlier workspace can be recognised.
HashMap legacyHashes(const installer::Locations& locations) {
    try {
        const auto path = locations.resources() / kLegacyHashes;
        if (auto hashes = base::stringMap(base::readObject(path)))
            return *hashes;
    } catch (const std::exception&) {
    }
    return {};
}

fs::path createWorkspace(const installer::Locations& locations, const std::string& role,
                         const fs::path& folder, const PackageMap& package, const HashMap& hashes,
                         const base::CrashPoints& points) {
    // Global skills are installed before the staging folder is made, so a refusal there leaves no
    // staging folder behind.
    installGlobal(locations, package, role, folder);

    const auto parent = folder.parent_path();
    // The staging folder sits in the workspace's own parent, so publishing moves it within one
    // folder.
    base::directory(parent);
    // Built out of sight and moved into place in one step: the workspace is complete or absent.
    base::StagingFolder staging(parent / (".orvek-stage-" + base::newUuid()));
    base::reach(points, base::CrashPoint::staged);
    for (const auto& [relative, bytes] : package) {
        staging.add(relative, bytes);
        const auto destination = staging / relative;
        if (executable(destination) && ::chmod(destination.c_str(), 0700) != 0)
            throw base::PlatformError(errno, "изменить права файла", destination);
        base::reach(points, base::CrashPoint::written, relative);
    }
    const base::JsonValue marker = {
        {"Hashes", hashes}, {"Profile", role}, {"Version", kMarkerVersion}};
    // This name cannot clash with a package file, because `loadRoot` refuses a package file of
    // that name.
    staging.add(kProfileMarkerName, base::json(marker));
    base::reach(points, base::CrashPoint::marked);

    staging.publishAs(folder);
    base::reach(points, base::CrashPoint::moved);
    return folder;
}

fs::path adoptWorkspace(const installer::Locations& locations, const std::string& role,
                        const fs::path& folder, const PackageMap& package, const HashMap& hashes) {
    const auto marker = base::readObject(folder / kProfileMarkerName);

    auto legacy = role == "video" ? legacyHashes(locations) : HashMap();
    // Only a real record of the earlier workspace may match; the generated settings are
    // compared in their current form, as they would be written today.
    if (!legacy.empty() && package.contains(kProjectSettings))
        legacy[kProjectSettings] = base::hash(package.at(kProjectSettings));

    const auto hashesMember = marker.find("Hashes");
    const auto stored =
        hashesMember == marker.end() ? std::nullopt : base::stringMap(*hashesMember);
    const bool legacyMatch = role == "video" && !legacy.empty() && stored && *stored == legacy;

    // A workspace an earlier release built is adopted like today's: its files stay as they are,
    // the newer skills go to the global folder.
    bool earlierMatch = false;
    if (stored) {
        const auto earlier = EarlierReleases::load(locations);
        // `built` is copied, so adding the settings entry leaves `earlier` untouched. Any one
        // matching workspace is enough.
        for (auto built : earlier.workspacesOf(role)) {
            if (package.contains(kProjectSettings))
                built[kProjectSettings] = base::hash(package.at(kProjectSettings));
            earlierMatch = earlierMatch || *stored == built;
        }
    }

    const auto version = marker.find("Version");
    const auto profile = marker.find("Profile");
    // Each of the three hash alternatives needs `stored`, so the loop below always has a value to
    // read.
    const bool ours = version != marker.end() && version->is_number_integer() &&
                      *version == kMarkerVersion && profile != marker.end() &&
                      profile->is_string() && *profile == role &&
                      ((stored && *stored == hashes) || legacyMatch || earlierMatch);
    if (!ours)
        throw base::InstallerFailure(kMismatchMessage, kConflictCode);

    // Edited files are the user's business; missing ones mean the folder is no longer ours.
    for (const auto& [relative, hash] : *stored) {
        const auto path = folder / relative;
        base::noLinks(path);
        struct stat attributes {};
        // `lstat` does not follow a link, so a link, folder or missing entry at a listed path
        // counts as not ours.
        if (::lstat(path.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
            throw base::InstallerFailure(kContentsChangedMessage, kConflictCode);
    }
    // The workspace's own files are left as they are; only the global skills and the recorded
    // profile change.
    installGlobal(locations, package, role, folder);
    return folder;
}

fs::path workspaceFolder(const installer::Locations& locations, const std::string& role,
                         const std::optional<fs::path>& alternateParent) {
    // A fresh UUID gives each call a new name, which leads to `createWorkspace` unless a folder of
    // that name already exists.
    if (alternateParent)
        return *alternateParent / ("Orvek-" + role + "-" + base::newUuid());
    return defaultWorkspaceFolder(locations, role);
}

} // namespace

fs::path defaultWorkspaceFolder(const installer::Locations& locations, const std::string& role) {
    if (role == "video")
        return locations.home() / "Movies" / "Orvek Studio";
    return locations.home() / "Documents" / "Orvek Workspaces" / role;
}

fs::path prepareProfile(const installer::InstallerCore& core, const std::string& role,
                        const std::optional<fs::path>& alternateParent,
                        const base::CrashPoints& points) {
    const auto& roles = installer::InstallerCore::profileIDs;
    // An unknown role is refused before any file is read.
    if (std::find(std::begin(roles), std::end(roles), role) == std::end(roles))
        throw base::InstallerFailure(kUnknownRoleMessage);
    const auto& locations = core.locations();
    const auto folder = workspaceFolder(locations, role, alternateParent);

    auto package = bundledFiles(locations, {"toolkit/common", "toolkit/profiles/" + role});
    if (package.empty() || !package.contains("AGENTS.md"))
        throw base::InstallerFailure(kNoInstructionsMessage);
    if (role == "video") {
        // The helper is verified before its configuration is written into the package, as
        // `{"mcp":{"orvek":…}}`. The settings file is therefore hashed with the other files and
        // recorded in the marker.
        core.verifyHelper();
        const base::JsonValue settings = {{"mcp", {{"orvek", core.mcpConfiguration()}}}};
        package[kProjectSettings] = base::json(settings);
    }
    base::noLinks(folder);
    const auto hashes = hashesOf(package);

    if (!base::presentOrFail(folder))
        return createWorkspace(locations, role, folder, package, hashes, points);
    // A file under the workspace's name occupies it just as a folder of the user's does.
    struct stat attributes {};
    // `lstat`, so a link at the workspace's name is examined itself rather than followed.
    if (::lstat(folder.c_str(), &attributes) != 0)
        throw base::PlatformError(errno, "прочитать папку", folder);
    // A plain file, or a folder without the marker, is someone else's and is never adopted.
    if (!S_ISDIR(attributes.st_mode) || !base::presentOrFail(folder / kProfileMarkerName))
        throw base::InstallerFailure(kOccupiedMessage, kConflictCode);
    return adoptWorkspace(locations, role, folder, package, hashes);
}

} // namespace orvek::skills
