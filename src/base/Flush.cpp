#include "base/Flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "base/FilePrimitives.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"

namespace orvek::base {

namespace {

// A folder opened only so that its entries can be flushed.
UniqueFd openFolderToFlush(const std::filesystem::path& folder) {
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        throwLastError("сохранить папку на диск", folder);
    return opened;
}

} // namespace

// On a Mac fsync only hands the bytes to the drive, whose cache may still lose or reorder them;
// F_FULLFSYNC then empties that whole cache, so after cheap per-file flushes one full flush on
// any descriptor of the volume makes all of them stable. On Linux fdatasync already reaches
// stable storage for a file's bytes; fsync, the full flush, writes the inode and folder entries
// too, and being the only caller of fsync lets a test count the full flushes under strace.

void flushToDrive(int fd, const char* operation, const std::filesystem::path& path) {
#if defined(__APPLE__)
    const int result = ::fsync(fd);
#else
    const int result = ::fdatasync(fd);
#endif
    if (result != 0)
        throwLastError(operation, path);
}

void flushToStableStorage(int fd, const char* operation, const std::filesystem::path& path) {
#if defined(__APPLE__)
    // Only a real Mac shows which volumes refuse F_FULLFSYNC and how (SMB, FAT, some drives).
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return;
    if (!fullFlushFallsBack(errno))
        throwLastError(operation, path);
#endif
    if (::fsync(fd) != 0)
        throwLastError(operation, path);
}

void flushToDrive(const std::filesystem::path& folder) {
    flushToDrive(openFolderToFlush(folder).get(), "сохранить папку на диск", folder);
}

void flushToStableStorage(const std::filesystem::path& item) {
    struct stat attributes {};
    if (::lstat(item.c_str(), &attributes) == 0 && S_ISDIR(attributes.st_mode)) {
        flushToStableStorage(openFolderToFlush(item).get(), "сохранить папку на диск", item);
        return;
    }
    const auto file = openForReading(item, attributes, "сохранить файл на диск");
    if (!S_ISREG(attributes.st_mode))
        throw PlatformError(EINVAL, "сохранить файл на диск", item);
    flushToStableStorage(file.get(), "сохранить файл на диск", item);
}

void detail::flushFoldersAboveToDrive(const std::filesystem::path& root,
                                      const std::vector<std::filesystem::path>& files) {
    std::set<std::filesystem::path> folders;
    for (const auto& file : files)
        for (auto folder = file.parent_path().parent_path(); !folder.empty();
             folder = folder.parent_path())
            folders.insert(folder);
    for (const auto& folder : folders)
        flushToDrive(root / folder);
}

void detail::flushTreeToDrive(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator();
         entries.increment(error)) {
        const auto& path = entries->path();
        const auto type = entries->symlink_status(error).type();
        if (error)
            break;
        if (type == std::filesystem::file_type::directory) {
            flushToDrive(path);
        } else if (type == std::filesystem::file_type::regular) {
            struct stat attributes {};
            const auto file = openForReading(path, attributes, "сохранить файл на диск");
            flushToDrive(file.get(), "сохранить файл на диск", path);
        }
    }
    if (error)
        throw PlatformError(error.value(), "сохранить папку на диск", folder);
}

bool fullFlushFallsBack(int error) noexcept {
    // ENOTSUP and EOPNOTSUPP are distinct values on macOS; EINVAL and ENOTTY are how other file
    // systems answer a command they do not know.
    return error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == ENOTTY;
}

} // namespace orvek::base
