#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Durability.h"
#include "base/TempPath.h"

namespace orvek::base {

/// New files that a step makes visible together, never replacing what stands under their names.
/// Each is written whole under a name of its own beside its target and handed to the drive as it
/// is added; one full flush then makes all of them stable before the first takes its name, so a
/// power cut never leaves a name leading to bytes that were not on disk. Whatever was not placed
/// goes when the owner does.
class NewFiles {
public:
    NewFiles() = default;
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;

    /// Writes `bytes` with mode 0600 to be placed at `path` later. Throws PlatformError (EEXIST
    /// when something stands under `path` already) or the InstallerFailure of `noLinks`.
    void add(const std::filesystem::path& path, std::string_view bytes);

    /// `add` for a file `relative` to `root`, making the folders between them; their entries and
    /// `root`'s are handed to the drive at `publish`, before the full flush.
    void addBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                  std::string_view bytes);

    /// Each file moved to its name in the order added. For `Durability::stable` one full flush
    /// for every volume the files are on comes first; `Durability::stableWithStep` is for files
    /// inside a staging folder that nobody sees until its own publication flushes it. Throws
    /// PlatformError (EEXIST when a name was taken meanwhile); the files placed before a failure
    /// stay.
    void publish(Durability durability = Durability::stable);

private:
    // The full flush of `Durability::stable`, before the first file takes its name.
    void flushFullyOncePerVolume() const;

    struct File {
        File(std::filesystem::path temporaryPath, std::filesystem::path targetPath)
            : temporary(std::move(temporaryPath)), target(std::move(targetPath)) {}
        TempPath temporary;
        std::filesystem::path target;
        dev_t device = 0;
    };

    std::vector<std::unique_ptr<File>> m_files;
    // The folders made for files added below a root, by root.
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> m_below;
};

} // namespace orvek::base
