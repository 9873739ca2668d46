#pragma once

class QWidget;

namespace orvek::app {

/// Lets the top-level `window`'s own background run under a transparent title bar on macOS and
/// returns how many points at its top the bar covers, which the content must leave clear. On
/// other platforms the title bar stays the system's, nothing changes and the answer is 0.
[[nodiscard]] int extendContentUnderTitleBar(QWidget& window);

} // namespace orvek::app
