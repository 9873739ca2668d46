#pragma once

#include <memory>

#include "setup/FolderPanel.h"

class QWidget;

namespace orvek::app {

/// The folder panel the platform offers: the system's open panel on a Mac drawn by Cocoa, Qt's
/// dialog over `window` elsewhere (other systems, and the offscreen platform on a Mac).
class PlatformFolderPanel {
public:
    [[nodiscard]] static std::shared_ptr<setup::FolderPanel> create(QWidget* window);
};

} // namespace orvek::app
