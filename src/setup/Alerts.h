#pragma once

#include <cstddef>
#include <string>

#include "setup/Alert.h"

namespace orvek::setup {

/// The window system's modal alerts and the pasteboard their buttons write to, all on the
/// interface thread. The application implements it once for every alert of the wizard; tests
/// press the buttons.
class Alerts {
public:
    virtual ~Alerts() = default;

    /// Runs `alert` modally until the user leaves it; returns the index of the pressed button
    /// in `alert.buttons`, or `alert.buttons.size()` when it was closed without one.
    [[nodiscard]] virtual std::size_t run(const Alert& alert) = 0;

    /// Runs `alert` modally, spinning the interface thread's event loop (tasks posted to it run
    /// meanwhile), until the user presses a button or one of those tasks calls `closeProgress`.
    virtual void runProgress(const Alert& alert) = 0;

    /// Ends the innermost modal run of `runProgress` and hides its window; nothing when none
    /// runs. Called on the interface thread.
    virtual void closeProgress() = 0;

    /// Replaces whatever the clipboard holds with `text` as plain text.
    virtual void copyToClipboard(const std::string& text) = 0;
};

} // namespace orvek::setup
