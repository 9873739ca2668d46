#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/TempFolder.h"

namespace orvek::base {

/// A folder built complete out of sight and then published under its name in one step, never
/// replacing what stands there: the folder is whole or absent, even after a power cut. Each file
/// is only handed to the drive as it is added; the one full flush before the move makes all of
/// them stable at once, which costs the same for five files or five hundred. An unpublished
/// folder goes with its owner.
class StagingFolder {
public:
    /// Creates the empty folder at `path`, a new name beside the target. Throws PlatformError.
    explicit StagingFolder(std::filesystem::path path);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_folder.path(); }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return m_folder / relative;
    }

    /// Writes a new file at `relative` with mode 0600, making the folders above it. Throws
    /// PlatformError or the InstallerFailure of `noLinks`.
    void add(const std::filesystem::path& relative, std::string_view bytes);

    /// Flushes the folder to stable storage and moves it to `target` (PlatformError EEXIST when
    /// something stands there); from then on it is no longer removed. Throws PlatformError or the
    /// InstallerFailure of `noLinks`.
    void publishAs(const std::filesystem::path& target);

private:
    TempFolder m_folder;
    std::vector<std::filesystem::path> m_files;
};

} // namespace orvek::base
