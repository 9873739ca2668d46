#include "app/PlatformFolderPanel.h"

#include <QtGlobal>

#ifdef Q_OS_MACOS
#include "app/MacFolderPanel.h"
#else
#include "app/QtFolderPanel.h"
#endif

namespace orvek::app {

std::shared_ptr<setup::FolderPanel> PlatformFolderPanel::create([[maybe_unused]] QWidget* window) {
#ifdef Q_OS_MACOS
    // The system's panel is application-modal and finds its own place in front.
    return std::make_shared<MacFolderPanel>();
#else
    return std::make_shared<QtFolderPanel>(window);
#endif
}

} // namespace orvek::app
