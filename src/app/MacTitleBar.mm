#include "app/MacTitleBar.h"

#include <cmath>

#import <AppKit/AppKit.h>

#include <QGuiApplication>
#include <QWidget>

namespace orvek::app {

// Only a Mac can confirm: that the canvas shows under the bar with the traffic lights over it,
// that a drag on the bar still moves the window, and that Qt keeps the style mask when it
// shows the window (it rewrites the mask only when the window's flags change).
int extendContentUnderTitleBar(QWidget& window) {
    // Only Cocoa's windows are NSViews; the offscreen platform the tests run on has ids of
    // its own.
    if (!window.isWindow() || QGuiApplication::platformName() != QLatin1String("cocoa"))
        return 0;
    // A top-level widget's id is Qt's content view; asking for it creates the NSWindow.
    auto* view = reinterpret_cast<NSView*>(window.winId());
    NSWindow* native = view.window;
    if (native == nil)
        return 0;
    // The frame stays; the content view grows over the bar's height and Qt follows it.
    native.styleMask |= NSWindowStyleMaskFullSizeContentView;
    native.titlebarAppearsTransparent = YES;
    // The brand header right beneath already names the app; the title still names the window
    // in the Window menu, Mission Control and VoiceOver.
    native.titleVisibility = NSWindowTitleHidden;
    // What the bar leaves free of the content rectangle, which now covers the whole frame.
    const NSRect content = [native contentRectForFrameRect:native.frame];
    const CGFloat covered = NSHeight(content) - NSHeight(native.contentLayoutRect);
    return covered > 0 ? static_cast<int>(std::ceil(covered)) : 0;
}

} // namespace orvek::app
