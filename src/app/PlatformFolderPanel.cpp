#include "app/PlatformFolderPanel.h"

#include <QGuiApplication>
#include <QtGlobal>

#ifdef Q_OS_MACOS
#include "app/MacFolderPanel.h"
#endif
#include "app/QtFolderPanel.h"

namespace orvek::app {

std::shared_ptr<setup::FolderPanel> PlatformFolderPanel::create(QWidget* window) {
#ifdef Q_OS_MACOS
    // The system's panel is application-modal and finds its own place in front. It needs the
    // Cocoa platform: under the offscreen one (tests, render mode) it would wait for a person.
    if (QGuiApplication::platformName() == QLatin1String("cocoa"))
        return std::make_shared<MacFolderPanel>();
#endif
    return std::make_shared<QtFolderPanel>(window);
}

} // namespace orvek::app
