#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

namespace orvek::sandbox {

/// An HTTP proxy on 127.0.0.1 at a free port through which programs we did not write (OpenCode)
/// reach the simulated service under its production name: a CONNECT to `host`:443 is tunnelled
/// to the loopback service, every other request is refused and noted. Nothing passes to any
/// other address, so whatever such a program tries to fetch stays on this machine.
class SandboxProxy {
public:
    /// Throws std::runtime_error when no port can be bound.
    SandboxProxy(std::string host, int servicePort);
    /// Stops accepting, ends every tunnel and joins their threads.
    ~SandboxProxy();
    SandboxProxy(const SandboxProxy&) = delete;
    SandboxProxy& operator=(const SandboxProxy&) = delete;

    /// "http://127.0.0.1:PORT", as proxy variables name a proxy.
    [[nodiscard]] std::string address() const;
    /// From now on the service's host is refused too, as if the service were down.
    void refuseService() noexcept { m_serviceDown = true; }
    /// Each refused request's first line ("CONNECT registry.npmjs.org:443 HTTP/1.1"), in
    /// arrival order.
    [[nodiscard]] std::vector<std::string> refused() const;
    /// How many tunnels to the service were opened.
    [[nodiscard]] int tunnels() const;

private:
    void acceptLoop();
    void serve(base::UniqueFd client);
    void relay(int client, int service) const;

    std::string m_target;
    int m_servicePort;
    base::UniqueFd m_listener;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_serviceDown{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_refused;
    int m_tunnels = 0;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace orvek::sandbox
