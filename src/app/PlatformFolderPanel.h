#pragma once

#include <memory>

#include "setup/FolderPanel.h"

class QWidget;

namespace orvek::app {

/// The folder panel the platform offers: the system's open panel on a Mac, Qt's dialog over
/// `window` elsewhere.
class PlatformFolderPanel {
public:
    [[nodiscard]] static std::shared_ptr<setup::FolderPanel> create(QWidget* window);
};

} // namespace orvek::app
