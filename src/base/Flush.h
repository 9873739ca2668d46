#pragma once

#include <filesystem>

namespace orvek::base {

// Every flush of the wizard goes through these two, so that a publishing path cannot bypass the
// full flush (scripts/check-layers keeps fsync and F_FULLFSYNC out of every other file).

/// The cheap flush of each file written for a step, and of a folder after a rename in it: hands
/// what was written through `fd` to the drive, which on a Mac may still keep it in its cache
/// until the step's full flush. Throws PlatformError naming `operation` and `path`.
void flushToDrive(int fd, const char* operation, const std::filesystem::path& path);

/// The one full flush of a publishing step, issued before the rename that makes the step's files
/// visible: `fd` and everything handed to the drive before it reach stable storage. Throws
/// PlatformError naming `operation` and `path`.
void flushToStableStorage(int fd, const char* operation, const std::filesystem::path& path);

/// Whether a full flush that failed with `error` is retried as a plain fsync: true when the file
/// system has no full flush (network and FAT volumes refuse it), false for a real failure.
[[nodiscard]] bool fullFlushFallsBack(int error) noexcept;

} // namespace orvek::base
