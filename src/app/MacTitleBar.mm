#include "app/MacTitleBar.h"

#include <cmath>

#import <AppKit/AppKit.h>

#include <QGuiApplication>
#include <QWidget>

namespace orvek::app {

namespace {

// The NSWindow of a top-level widget drawn by Cocoa, or nil. Only Cocoa's windows are NSViews;
// the offscreen platform has ids of its own. A top-level widget's id is Qt's content view;
// asking for it creates the NSWindow.
NSWindow* nativeWindow(const QWidget& window) {
    if (!window.isWindow() || QGuiApplication::platformName() != QLatin1String("cocoa"))
        return nil;
    NSView* view = (__bridge NSView*)reinterpret_cast<void*>(window.winId());
    return view.window;
}

} // namespace

// Only a Mac can confirm that the canvas shows under the bar with the traffic lights over it
// and that a drag on the bar still moves the window. Qt rewrites the style mask when the
// window's flags or full-screen state change, so the window calls this again after each.
int extendContentUnderTitleBar(QWidget& window) {
    NSWindow* native = nativeWindow(window);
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

bool contentRunsUnderTitleBar(const QWidget& window) {
    NSWindow* native = nativeWindow(window);
    return native != nil && (native.styleMask & NSWindowStyleMaskFullSizeContentView) != 0 &&
           native.titlebarAppearsTransparent;
}

} // namespace orvek::app
