#pragma once

#include "setup/FolderPanel.h"

namespace orvek::app {

/// The folder panel as the system's open panel, run modally in front of every window. Built on
/// macOS only (MacFolderPanel.mm); elsewhere QtFolderPanel stands in.
class MacFolderPanel final : public setup::FolderPanel {
public:
    [[nodiscard]] std::optional<std::filesystem::path>
    chooseFolder(const setup::FolderPanelRequest& request) override;
};

} // namespace orvek::app
