/*
 * Runs a loopback HTTP proxy. One thread accepts connections and starts a thread for each. `serve`
 * reads the request head and joins it to a fresh connection to the loopback service port only when
 * the request is a CONNECT to the configured host on port 443 and the service is not marked down.
 * `relay` then copies bytes both ways until either side closes. Any other request, or a connect
 * that fails, gets a 403 and its first line is noted under `m_mutex`. Every loop checks
 * `m_stopping` at least every 100 ms, which lets the destructor join the acceptor first and then
 * each connection thread.
 */
#include "SandboxProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Loopback.h"

namespace orvek::sandbox {

namespace {

// How often the loops look whether the proxy is being destroyed.
constexpr int kPollMilliseconds = 100;
// A request head longer than this is no CONNECT a client of ours sends.
constexpr std::size_t kHeadLimit = 16 * 1024;

#if defined(__linux__)
// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in the
// process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Set on each socket as SO_NOSIGPIPE instead (see `prepared`).
constexpr int kSendFlags = 0;
#endif

#if !defined(__linux__)
// macOS has no SOCK_CLOEXEC, accept4 or MSG_NOSIGNAL: the same settings come just after the
// descriptor is made. A child started by another thread in between could inherit it, which only
// keeps a test connection open longer.
base::UniqueFd prepared(int fd) {
    // Ownership is taken even of -1. If either setting fails, the descriptor is closed, so the
    // caller sees an empty socket, just as when socket or accept itself failed.
    base::UniqueFd socket(fd);
    const int on = 1;
    if (socket && (::fcntl(socket.get(), F_SETFD, FD_CLOEXEC) != 0 ||
                   ::setsockopt(socket.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0))
        socket.reset();
    return socket;
}
#endif

base::UniqueFd newSocket() {
#if defined(__linux__)
    return base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
    return prepared(::socket(AF_INET, SOCK_STREAM, 0));
#endif
}

base::UniqueFd acceptClient(int listener) {
#if defined(__linux__)
    return base::UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
#else
    return prepared(::accept(listener, nullptr, nullptr));
#endif
}

// Loops because send may take fewer bytes than asked. EINTR is retried, while zero or any other
// error gives false.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

SandboxProxy::SandboxProxy(std::string host, int servicePort)
    : m_target(std::move(host) + ":443"), m_servicePort(servicePort), m_listener(newSocket()) {
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one it chose.
    auto address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (!m_listener ||
        ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 64) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("sandbox proxy: no port on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // Started last, once the listener and port it relies on are ready.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

SandboxProxy::~SandboxProxy() {
    // Each loop sees this within kPollMilliseconds and returns.
    m_stopping = true;
    // Joined before the connection threads, so no thread is added to `m_connections` while they
    // are being joined.
    m_acceptor.join();
    // The acceptor is gone, so the list no longer grows.
    for (auto& connection : m_connections)
        connection.join();
}

std::string SandboxProxy::address() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> SandboxProxy::refused() const {
    const std::lock_guard lock(m_mutex);
    return m_refused;
}

int SandboxProxy::tunnels() const {
    const std::lock_guard lock(m_mutex);
    return m_tunnels;
}

void SandboxProxy::acceptLoop() {
    while (!m_stopping) {
        pollfd waiting{m_listener.get(), POLLIN, 0};
        // A timeout and an interrupted poll alike just go round to check `m_stopping` again.
        if (::poll(&waiting, 1, kPollMilliseconds) <= 0)
            continue;
        base::UniqueFd client = acceptClient(m_listener.get());
        if (!client)
            continue;
        const std::lock_guard lock(m_mutex);
        // The descriptor is released into the capture and wrapped again inside the new thread,
        // which then owns it and closes it when `serve` returns.
        m_connections.emplace_back([this, fd = client.release()] { serve(base::UniqueFd(fd)); });
    }
}

void SandboxProxy::serve(base::UniqueFd client) {
    std::string head;
    // Reads until the blank line that ends the head. Stopping, a head past kHeadLimit or a closed
    // client drops the connection with no reply and no note.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (m_stopping || head.size() > kHeadLimit)
            return;
        pollfd waiting{client.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kPollMilliseconds) <= 0)
            continue;
        char buffer[4096];
        const auto count = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(count));
    }
    const auto requestLine = head.substr(0, head.find("\r\n"));
    // An exact match on the whole line, so a different host, port or HTTP version is refused.
    // After refuseService even the matching line is refused.
    const bool wanted = requestLine == "CONNECT " + m_target + " HTTP/1.1" && !m_serviceDown;

    base::UniqueFd service;
    if (wanted) {
        service = newSocket();
        const auto address = loopbackAddress(m_servicePort);
        if (service && ::connect(service.get(), reinterpret_cast<const sockaddr*>(&address),
                                 sizeof address) != 0)
            service.reset();
    }
    // A refused request and a service that cannot be reached both end here, and neither counts as
    // a tunnel.
    if (!service) {
        {
            const std::lock_guard lock(m_mutex);
            m_refused.push_back(requestLine);
        }
        (void)sendAll(client.get(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n");
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the 200 is sent, so a client that hangs up right then still counts as a
        // tunnel.
        ++m_tunnels;
    }
    if (!sendAll(client.get(), "HTTP/1.1 200 Connection Established\r\n\r\n"))
        return;
    // Bytes a client sent right behind its request head belong to the tunnel already.
    const auto early = head.substr(head.find("\r\n\r\n") + 4);
    if (!early.empty() && !sendAll(service.get(), early))
        return;
    // When relay returns, both descriptors close as their owners leave scope.
    relay(client.get(), service.get());
}

void SandboxProxy::relay(int client, int service) const {
    pollfd ends[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
    while (!m_stopping) {
        if (::poll(ends, 2, kPollMilliseconds) < 0 && errno != EINTR)
            return;
        for (int side = 0; side < 2; ++side) {
            if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[16 * 1024];
            const auto count = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
            // Either end closing ends the tunnel; TLS needs no half-closed connections here.
            if (count <= 0 || !sendAll(ends[1 - side].fd,
                                       std::string_view(buffer, static_cast<std::size_t>(count))))
                return;
        }
    }
}

} // namespace orvek::sandbox
