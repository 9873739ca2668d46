#include "skills/GlobalSkills.h"

#include <map>

#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "base/NewFiles.h"
#include "base/PathPresence.h"
#include "base/Pieces.h"
#include "base/Uuid.h"
#include "config/PreservedConfig.h"
#include "skills/AwarenessSection.h"
#include "skills/EarlierReleases.h"
#include "skills/RoleWorkspace.h"

namespace orvek::skills {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateDamagedMessage =
    "Каталог глобальных навыков повреждён. Файлы сохранены.";
constexpr const char* kCatalogueDamagedMessage = "Повреждён каталог глобальных навыков.";
constexpr const char* kExistsMessage =
    "Глобальный навык изменён или уже существует. Пользовательские файлы сохранены.";
constexpr const char* kOwnedChangedMessage =
    "Ранее установленный глобальный навык изменён. Файлы сохранены.";
constexpr const char* kVideoEditSkill = "skills/orvek-video-edit/SKILL.md";

// What the state file says, with the bytes it had, for the transaction's undo record.
struct AwarenessState {
    std::optional<base::Bytes> bytes;
    SkillCatalogue hashes;
    ProfileFolders profiles;
    std::optional<std::string> section;
};

std::optional<std::map<std::string, std::string>> textObject(const base::JsonValue& state,
                                                             const char* key) {
    const auto member = state.find(key);
    return member == state.end() ? std::nullopt : base::stringMap(*member);
}

AwarenessState loadState(const fs::path& path) {
    AwarenessState state;
    if (!base::presentOrFail(path))
        return state;
    state.bytes = base::read(path);
    const auto value = base::decodeObject(*state.bytes, path);
    auto hashes = textObject(value, "hashes");
    auto profiles = textObject(value, "profiles");
    const auto section = value.find("section");
    if (!hashes || !profiles || section == value.end() || !section->is_string())
        throw base::InstallerFailure(kStateDamagedMessage);
    state.hashes = std::move(*hashes);
    state.profiles = std::move(*profiles);
    state.section = section->get<std::string>();
    return state;
}

// Catalogue names come from a file on disk; they must stay inside the global skills folder.
bool validCatalogueName(const std::string& name) {
    if (!name.starts_with("skills/") || name.find('\\') != std::string::npos)
        return false;
    for (const auto piece : base::Pieces(name, '/'))
        if (piece == "..")
            return false;
    return true;
}

} // namespace

void installGlobal(const installer::Locations& locations, const PackageMap& package,
                   const std::optional<std::string>& role, const std::optional<fs::path>& target,
                   const InstallGlobalOptions& options) {
    const auto global = locations.globalConfig();
    const auto statePath = global / AwarenessTransaction::kStateName;
    const auto agentsPath = global / AwarenessTransaction::kAgentsName;
    base::noLinks(global);
    base::noLinks(statePath);
    base::noLinks(agentsPath);
    AwarenessTransaction::recovery(global);

    // ---- Planning: nothing is written until every check has passed.
    auto state = loadState(statePath);
    for (const auto& [name, hash] : state.hashes)
        if (!validCatalogueName(name))
            throw base::InstallerFailure(kCatalogueDamagedMessage);
    if (role)
        state.profiles[*role] =
            (target ? *target : defaultWorkspaceFolder(locations, *role)).string();

    const auto earlier = EarlierReleases::load(locations);
    std::map<std::string, const base::Bytes*> creations;
    std::map<std::string, base::Bytes> replacements;
    const std::string_view prefix = kSkillsPrefix;
    for (const auto& [path, bytes] : package) {
        if (!path.starts_with(prefix))
            continue;
        const auto name = path.substr(std::string_view(".opencode/").size());
        const auto destination = global / name;
        base::noLinks(destination);
        const auto packageHash = base::hash(bytes);
        if (!base::presentOrFail(destination)) {
            creations.emplace(name, &bytes);
        } else if (const auto existingHash = base::hashFile(destination);
                   existingHash != packageHash) {
            // Hashed in pieces: whatever a person put under a package name, only a version the
            // wizard itself shipped is ever read whole, and those are small. It is replaced only
            // while the catalogue says the wizard put it there and nobody changed it since.
            const auto recorded = state.hashes.find(name);
            const bool shipped =
                (name == kVideoEditSkill && existingHash == options.earlierVideoEditHash) ||
                earlier.knownSkill(name, existingHash);
            const bool upgradable =
                shipped && recorded != state.hashes.end() && recorded->second == existingHash;
            if (!upgradable)
                throw base::InstallerFailure(kExistsMessage);
            auto existing = base::read(destination);
            if (base::hash(existing) != existingHash)
                throw base::InstallerFailure(kExistsMessage);
            replacements.emplace(name, std::move(existing));
        }
        state.hashes[name] = packageHash;
    }

    for (const auto& [name, hash] : state.hashes) {
        if (creations.contains(name) || replacements.contains(name))
            continue;
        const auto owned = global / name;
        base::noLinks(owned);
        if (base::hashFile(owned) != hash)
            throw base::InstallerFailure(kOwnedChangedMessage);
    }

    const auto oldAgents = base::readIfPresent(agentsPath);
    const auto placed = placeSection(oldAgents, state.section,
                                     awarenessSection(global, state.hashes, state.profiles));
    const auto newState = awarenessState(state.hashes, state.profiles, placed.section);
    const AwarenessTransaction::Change change{oldAgents, state.bytes, placed.agents, newState};
    AwarenessTransaction::check(change);

    // ---- Writing. The new skill files and the backups are published as one set: each handed to
    // the drive as it is written, then one full flush before the first takes its name.
    base::directory(global);
    base::NewFiles files;
    for (const auto& [name, bytes] : creations)
        files.addBelow(global, name, *bytes);
    for (const auto& [name, existing] : replacements) {
        // The earlier version stays beside the new one, so nothing of it is lost.
        auto backup = global / name;
        backup += ".backup-" + base::newUuid();
        files.add(backup, existing);
    }
    files.publish();
    for (const auto& [name, existing] : replacements)
        config::PreservedConfig::write(global / name, existing, package.at(".opencode/" + name));
    AwarenessTransaction::write(global, change, options.crashPoints);
}

} // namespace orvek::skills
