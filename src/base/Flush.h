#pragma once

#include <filesystem>
#include <vector>

namespace orvek::base {

// Every flush of the wizard goes through these, so that a publishing path cannot bypass the
// full flush (scripts/check-layers keeps fsync and F_FULLFSYNC out of every other file).

/// The cheap flush of each file written for a step, and of a folder after a rename in it: hands
/// what was written through `fd` to the drive, which on a Mac may still keep it in its cache
/// until the step's full flush. Throws PlatformError naming `operation` and `path`.
void flushToDrive(int fd, const char* operation, const std::filesystem::path& path);

/// The one full flush of a publishing step, issued before the rename that makes the step's files
/// visible: `fd` and everything handed to the drive before it reach stable storage. Throws
/// PlatformError naming `operation` and `path`.
void flushToStableStorage(int fd, const char* operation, const std::filesystem::path& path);

/// Hands the entries of `folder` (a rename, a removal or a new name in it) to the drive, to reach
/// stable storage with the next full flush; throws PlatformError.
void flushToDrive(const std::filesystem::path& folder);

/// Flushes the regular file or folder at `item` (a final link is not followed) to stable
/// storage, with everything handed to the drive before. Throws PlatformError.
void flushToStableStorage(const std::filesystem::path& item);

/// Whether a full flush that failed with `error` is retried as a plain fsync: true when the file
/// system has no full flush (network and FAT volumes refuse it), false for a real failure.
[[nodiscard]] bool fullFlushFallsBack(int error) noexcept;

namespace detail {

/// `flushToDrive` for every folder strictly between `root` and the folders holding `files`
/// (paths relative to `root`): the entries of folders just made, which a file's own folder
/// flush, as the file takes its name, does not carry.
void flushFoldersAboveToDrive(const std::filesystem::path& root,
                              const std::vector<std::filesystem::path>& files);

/// Hands every file and folder below `folder` to the drive in one walk, links not followed, so
/// that the full flush before the folder's publication carries all of its content. Throws
/// PlatformError.
void flushTreeToDrive(const std::filesystem::path& folder);

} // namespace detail

} // namespace orvek::base
