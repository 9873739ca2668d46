/*
 * Checks that OpenCode's global folder holds either no overlay or exactly the one the wizard
 * wrote, and captures the overlay and marker bytes. validateOverlay first requires the overlay to
 * parse strictly, then requires the marker to match it as written or as annotated, then compares
 * the marker with the preset built from the free provider, first bare and then with the MCP entry.
 */
#include "config/PresetOverlay.h"

#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "base/PathPresence.h"
#include "config/ConfigReader.h"
#include "config/ModelPreset.h"
#include "config/SchemaAnnotation.h"

namespace orvek::config::PresetOverlay {

namespace {

constexpr const char* kConfigurationName = "opencode.jsonc";

[[noreturn]] void unsupported() {
    throw ConfigReader::failure();
}

} // namespace

void validateOverlay(const std::filesystem::path& folder, const std::filesystem::path& resources,
                     const base::JsonValue& mcpEntry) {
    const auto overlayPath = folder / kOverlayName;
    if (!base::present(overlayPath))
        return;
    const auto overlay = base::read(overlayPath);
    (void)ConfigReader::parse(overlay);
    const auto markerPath = folder / kMarkerName;
    if (!base::present(markerPath))
        unsupported();
    // The marker holds the overlay as written; OpenCode may since have annotated the overlay.
    const auto written = base::read(markerPath);
    if (!SchemaAnnotation::holds(overlay, written))
        unsupported();

    const auto freeProvider = base::readObject(resources / kFreeProviderName);
    // The bare preset defines no MCP server, so the helper's file is not read at all.
    if (written == presetBytes(freeProvider))
        return;
    auto withMcp = presetDocument(freeProvider);
    withMcp["mcp"] = base::JsonValue::object({{"orvek", mcpEntry}});
    if (written != base::json(withMcp))
        unsupported();
    // Two definitions of the same MCP server would leave OpenCode to pick one silently.
    const auto configuration =
        ConfigReader::parse(base::read(folder / kConfigurationName)).dictionary;
    // An "mcp" member that is not an object is refused too; an absent member passes.
    if (const auto mcp = configuration.find("mcp");
        mcp != configuration.end() && (!mcp->is_object() || mcp->contains("orvek")))
        unsupported();
}

std::map<std::string, base::Bytes> overlaySnapshot(const std::filesystem::path& folder) {
    std::map<std::string, base::Bytes> snapshot;
    for (const char* name : {kOverlayName, kMarkerName}) {
        const auto path = folder / name;
        // Links are refused even at names that turn out to be absent.
        base::noLinks(path);
        if (base::present(path))
            snapshot.emplace(name, base::read(path));
    }
    return snapshot;
}

} // namespace orvek::config::PresetOverlay
