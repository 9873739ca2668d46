#pragma once

class QWidget;

namespace orvek::app {

/// Lets the top-level `window`'s own background run under a transparent title bar on macOS and
/// returns how many points at its top the bar covers, which the content must leave clear. On
/// other platforms the title bar stays the system's, nothing changes and the answer is 0.
/// Idempotent: called again after the system rebuilt the window's style (leaving full screen),
/// it puts the transparent bar back.
[[nodiscard]] int extendContentUnderTitleBar(QWidget& window);

/// Whether the top-level `window`'s content runs under a transparent title bar now; false off a
/// Mac's own window system.
[[nodiscard]] bool contentRunsUnderTitleBar(const QWidget& window);

} // namespace orvek::app
