#pragma once

#include <string>

#include "base/ChildProcess.h"

namespace orvek::test {

/// A real X server of its own (Xvfb) on a free display, for tests that need a window to meet
/// what a desktop gives it; stopped with the object. Throws std::runtime_error, saying what to
/// install, when Xvfb cannot start or names no display within ten seconds.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// The value for DISPLAY, ":N".
    [[nodiscard]] const std::string& name() const noexcept { return m_name; }
    /// The server's socket, which a client reaches by this path or by the same name in the
    /// abstract namespace.
    [[nodiscard]] std::string socketPath() const;

private:
    base::ChildProcess m_server;
    std::string m_name;
};

} // namespace orvek::test
