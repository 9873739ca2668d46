#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/TempFolder.h"

namespace orvek::sandbox {

/// Debian's tinyproxy on a loopback port of its own, with a configuration and a log in a
/// temporary folder, stopped with this object; never the system's service.
class Tinyproxy {
public:
    struct Credentials {
        std::string user;
        std::string password;
    };

    /// Starts it and waits until it accepts connections; with `credentials`, it answers 407 to
    /// every request without them. Throws std::runtime_error when it cannot start.
    explicit Tinyproxy(std::optional<Credentials> credentials = std::nullopt);
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    /// "http://127.0.0.1:PORT", and the same with "user:password@" when it has credentials.
    [[nodiscard]] std::string url() const;
    [[nodiscard]] std::string urlWithCredentials() const;
    /// Every request line it received so far ("CONNECT 127.0.0.1:4433 HTTP/1.1"), in order.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    base::TempFolder m_folder;
    std::optional<Credentials> m_credentials;
    int m_port = 0;
    std::optional<base::ChildProcess> m_child;
};

} // namespace orvek::sandbox
