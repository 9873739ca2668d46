#pragma once

#include <filesystem>

#include "base/Durability.h"

namespace orvek::base {

/// Moves `from` to `to` in one step, never replacing what is at `to` (PlatformError EEXIST when
/// something already holds the name), then hands the folder of `to` to the drive. For
/// `Durability::stable`, `from` and every file and folder inside it are flushed to stable
/// storage before the move; `Durability::stableWithStep` is for an item its caller has flushed
/// already, or whose step flushes it with others before they become visible. Throws
/// PlatformError.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          Durability durability);

} // namespace orvek::base
