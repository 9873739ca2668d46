#pragma once

#include <filesystem>
#include <string_view>

#include "base/CrashPoint.h"
#include "base/InstallerFailure.h"
#include "base/PlatformError.h"

namespace orvek::config {

/// The one way an existing user file is replaced: only while it still holds exactly the bytes
/// the caller based its change on, through a flushed copy with the file's own attributes that
/// is renamed over it in one step. A backup of the replaced bytes stays beside the file.
namespace PreservedConfig {

/// The failure of a write whose target changed under it: "CONFIGURATION_CHANGED".
[[nodiscard]] base::InstallerFailure changed();

/// Throws InstallerFailure "CONFIGURATION_UNSUPPORTED" or "CONFIGURATION_CHANGED", the link
/// and size failures of the file primitives, or base::PlatformError. Reaches, in order, the crash
/// points checked (the target holds `expected`), staged (the staged copy exists, still with the
/// old bytes), written (it holds `updated`, flushed), rechecked (the target still holds
/// `expected`), backedUp (the backup copy exists), verified (target and backup both hold
/// `expected`) and renamed (the staged copy replaced the target).
void write(const std::filesystem::path& target, std::string_view expected, std::string_view updated,
           const base::CrashPoints& points = {});

} // namespace PreservedConfig

} // namespace orvek::config
