#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/Bytes.h"
#include "base/JsonValue.h"

/// The wizard's model preset as it lies in OpenCode's global configuration folder: an overlay
/// "opencode.json" beside the helper's "opencode.jsonc", owned through a marker that holds it as
/// written. Whoever reads or changes that folder first proves the overlay is still only ours.
namespace orvek::config::PresetOverlay {

inline constexpr const char* kOverlayName = "opencode.json";
inline constexpr const char* kMarkerName = "opencode.json.orvek-preset-owned";
/// The resource that defines the preset's free provider.
inline constexpr const char* kFreeProviderName = "free-provider.json";

/// Accepts an absent overlay or one that is exactly the wizard's preset, made from the free
/// provider in `resources`, with or without `mcpEntry` as its MCP server (then the helper's
/// file must not define that server too); OpenCode's schema annotation is allowed. Throws
/// CONFIGURATION_UNSUPPORTED otherwise, or passes the reader's and the file primitives' errors.
void validateOverlay(const std::filesystem::path& folder, const std::filesystem::path& resources,
                     const base::JsonValue& mcpEntry);

/// The bytes of those of the overlay and its marker in `folder` that exist, by file name.
[[nodiscard]] std::map<std::string, base::Bytes>
overlaySnapshot(const std::filesystem::path& folder);

} // namespace orvek::config::PresetOverlay
