#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvek::base {

/// On a Mac, the bytes the volume holding `path` can give to something the user asked for: free
/// space plus what the system would purge for it (iCloud copies, caches), the figure the Finder
/// and the App Store count. Absent when the system does not say.
[[nodiscard]] std::optional<std::uint64_t>
importantUsageCapacity(const std::filesystem::path& path);

} // namespace orvek::base
