#include "base/FileManager.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#else
#include <sys/statvfs.h>
#endif
#include <vector>

#include "base/PlatformError.h"
#if defined(__APPLE__)
#include "base/VolumeCapacity.h"
#endif

namespace orvek::base {

std::filesystem::path FileManager::homeDirectoryForCurrentUser() const {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    return "/";
}

std::optional<std::uint64_t>
FileManager::availableCapacity(const std::filesystem::path& path) const {
#if defined(__APPLE__)
    // APFS counts purgeable space apart from free blocks; refusing a Mac that has the room
    // would be wrong, so the system's figure for an install the user asked for comes first.
    if (const auto important = importantUsageCapacity(path))
        return important;
    // Else blocks available to unprivileged users. macOS's statvfs narrows the block counts to
    // 32 bits, too few for today's volumes; statfs keeps 64.
    struct statfs volume {};
    if (::statfs(path.c_str(), &volume) != 0)
        throwLastError("прочитать сведения о диске", path);
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_bsize;
#else
    // Blocks available to unprivileged users.
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0)
        throwLastError("прочитать сведения о диске", path);
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
#endif
}

std::shared_ptr<const FileManager> FileManager::defaultManager() {
    static const auto kManager = std::make_shared<const FileManager>();
    return kManager;
}

} // namespace orvek::base
