#include "VirtualDisplay.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvek::test {
namespace {

constexpr const char* kServer = "/usr/bin/Xvfb";
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

// The display number Xvfb writes to `fd` once it listens, read up to its newline.
std::string readDisplayNumber(int fd) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("Xvfb named no display within ten seconds");
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c = 0;
        const auto got = ::read(fd, &c, 1);
        if (got <= 0)
            throw std::runtime_error("Xvfb ended before it named a display");
        if (c == '\n')
            break;
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            throw std::runtime_error("Xvfb named no display number");
        number += c;
    }
    if (number.empty())
        throw std::runtime_error("Xvfb named no display number");
    return number;
}

base::ChildProcess startServer() {
    if (::access(kServer, X_OK) != 0)
        throw std::runtime_error(
            "no X server for the window's tests: install xvfb (scripts/bootstrap does)");
    // -displayfd: the server picks a free display and names it on its standard output.
    return base::ChildProcess::start(
        kServer, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"},
        std::nullopt);
}

} // namespace

VirtualDisplay::VirtualDisplay() : m_server(startServer()) {
    m_name = std::string(":").append(readDisplayNumber(m_server.standardOutput().get()));
}

VirtualDisplay::~VirtualDisplay() {
    // A moment to remove its socket and lock file, which a kill would leave behind.
    ::kill(m_server.pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    try {
        while (!m_server.exited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (const std::exception&) {
    }
    // Whatever still runs, the child's own destructor stops.
}

std::string VirtualDisplay::socketPath() const {
    return "/tmp/.X11-unix/X" + m_name.substr(1);
}

} // namespace orvek::test
