#include "base/Flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/PlatformError.h"

namespace orvek::base {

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

bool fullFlushFallsBack(int error) noexcept {
    // ENOTSUP and EOPNOTSUPP are distinct values on macOS; EINVAL and ENOTTY are how other file
    // systems answer a command they do not know.
    return error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL || error == ENOTTY;
}

} // namespace orvek::base
