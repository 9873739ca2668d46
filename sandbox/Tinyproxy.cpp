/*
 * Runs a private tinyproxy as a child process on a free loopback port, with its configuration and
 * log kept in a temporary folder. The constructor picks the port, writes the configuration (adding
 * BasicAuth when credentials are given), starts the proxy in the foreground and polls until it
 * accepts connections. The destructor stops the child. requests() reads back the request lines the
 * proxy logged.
 */
#include "Tinyproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Loopback.h"
#include "base/UniqueFd.h"

namespace orvek::sandbox {

namespace {

constexpr const char* kProgram = "/usr/bin/tinyproxy";

// A port the kernel just handed out and took back; tinyproxy takes a number, not a socket.
int freePort() {
    const base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("tinyproxy: no free loopback port");
    // The port the kernel assigned to the bound socket, turned back into host byte order.
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    // A connect succeeds only once the proxy is listening, which is what the startup loop waits
    // for.
    const base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopbackAddress(port);
    return socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof(address)) == 0;
}

} // namespace

Tinyproxy::Tinyproxy(std::optional<Credentials> credentials)
    : m_folder(base::TempFolder::unique("orvek-tinyproxy-")), m_credentials(std::move(credentials)),
      m_port(freePort()) {
    // Checked after the port is chosen but before anything is written or started, so a missing
    // program fails with a clear message.
    if (::access(kProgram, X_OK) != 0)
        throw std::runtime_error("tinyproxy is not installed: run scripts/bootstrap");
    std::ofstream config(m_folder / "tinyproxy.conf");
    // LogLevel Connect makes tinyproxy log each request line, which requests() depends on.
    config << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
           << "LogFile \"" << (m_folder / "tinyproxy.log").string() << "\"\nLogLevel Connect\n";
    if (m_credentials)
        config << "BasicAuth " << m_credentials->user << " " << m_credentials->password << "\n";
    config.close();
    if (!config)
        throw std::runtime_error("tinyproxy: cannot write its configuration");
    // -d: in the foreground, so it is our child and goes with this object.
    m_child =
        base::ChildProcess::start(kProgram, {"-d", "-c", (m_folder / "tinyproxy.conf").string()},
                                  std::nullopt, base::ChildOptions{false, true, std::nullopt});
    // Polls every 20 ms for up to 10 seconds, about 500 tries, before giving up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(m_port)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("tinyproxy did not start listening");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Tinyproxy::~Tinyproxy() {
    if (m_child)
        m_child->stop();
}

std::string Tinyproxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string Tinyproxy::urlWithCredentials() const {
    if (!m_credentials)
        return url();
    return "http://" + m_credentials->user + ":" + m_credentials->password +
           "@127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> Tinyproxy::requests() const {
    std::ifstream log(m_folder / "tinyproxy.log");
    std::vector<std::string> lines;
    // For a log line ending "Request (file descriptor 7): CONNECT host:443 HTTP/1.1", the text
    // after the first "): " that follows the marker is kept, giving "CONNECT host:443 HTTP/1.1".
    constexpr std::string_view kMark = "): ";
    for (std::string line; std::getline(log, line);) {
        if (line.find("Request (file descriptor") == std::string::npos)
            continue;
        const auto mark = line.find(kMark, line.find("Request (file descriptor"));
        lines.push_back(line.substr(mark + kMark.size()));
    }
    return lines;
}

} // namespace orvek::sandbox
