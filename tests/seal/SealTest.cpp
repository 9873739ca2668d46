// Every sandbox command stays on its simulated Mac: run inside a network namespace with only
// loopback up, under strace, with HOME at a canary folder, it leaves the canary as it was, never
// names a path under the account's home from the password database, and never tries to reach
// an address beyond loopback, a name server or a local service other than nscd. The window runs
// both offscreen and on a real X server of its own, whose socket is the one service it may
// reach; there it must neither start nor find a session bus, nor make Qt's runtime folder
// outside the simulated Mac.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "CanaryHome.h"
#include "McpScenarios.h"
#include "Scenarios.h"
#include "Snapshot.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "TracedEnvironment.h"
#include "VirtualDisplay.h"
#include "base/ProcessRunner.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 600;

// The home of the account running the test, as the password database has it.
fs::path accountHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

// Qt's fallback runtime folder for the account, "runtime-<user>" in the temporary folder; empty
// when the password database does not name the account.
fs::path accountRuntimeFolder() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr
               ? fs::temp_directory_path() / (std::string("runtime-") + entry->pw_name)
               : fs::path();
}

// The canary's environment, without the leak check, drawn offscreen or on `display`. No session
// bus and no runtime folder are given: the sandbox must bring its own, or libdbus starts a bus
// (dbus-launch) and Qt makes its runtime folder under /tmp.
base::Environment canaryEnvironment(const test::CanaryHome& canary,
                                    const test::VirtualDisplay* display) {
    auto environment = test::tracedEnvironment(canary.environment());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY",
                             "WAYLAND_DISPLAY", "XAUTHORITY"})
        environment.erase(name);
    environment["QT_QPA_PLATFORM"] = display != nullptr ? "xcb" : "offscreen";
    if (display != nullptr) {
        environment["DISPLAY"] = display->name();
        // libxkbcommon-x11 copies the server's counted, unterminated atom names with strndup,
        // which is sound C; AddressSanitizer's strict string checks would demand a terminator.
        if (const auto options = environment.find("ASAN_OPTIONS"); options != environment.end())
            options->second += ":strict_string_checks=0";
    }
    return environment;
}

// Brings loopback up in a network namespace of its own, enters `folder` and runs the rest
// under strace, which follows every child and writes the trace to the log.
constexpr const char* kSealScript =
    "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up || exit 97; cd \"$2\" || exit 98; log=$1; "
    "shift 2; exec strace -f -qq -s 4096 -y -o \"$log\" -e trace=%file,%network \"$@\"";

base::ProcessResult sealedRun(const std::vector<std::string>& arguments,
                              const test::CanaryHome& canary, const fs::path& folder,
                              const fs::path& log, const test::VirtualDisplay* display) {
    std::vector<std::string> command = {"-n",         "--",   "/bin/sh",    "-c",
                                        kSealScript,  "seal", log.string(), folder.string(),
                                        ORVEK_SANDBOX};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return base::run("/usr/bin/unshare", command, canaryEnvironment(canary, display), kSeconds);
}

std::string describe(const base::ProcessResult& result) {
    return "exit " + std::to_string(result.status) + "\n--- stdout\n" + result.standardOutput +
           "\n--- stderr\n" + result.standardError;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether the trace line names `folder` or something under it: a quoted path, or a descriptor's
// path that -y shows in angle brackets.
bool names(const std::string& line, const fs::path& folder) {
    const std::string path = folder.string();
    for (const char* opening : {"\"", "<"}) {
        const std::string needle = opening + path;
        for (auto at = line.find(needle); at != std::string::npos; at = line.find(needle, at + 1)) {
            const auto next = at + needle.size();
            if (next < line.size() && (line[next] == '/' || line[next] == '"' || line[next] == '>'))
                return true;
        }
    }
    return false;
}

// Every quoted value that follows `key` in the line, e.g. the X of inet_addr("X").
std::vector<std::string> valuesAfter(const std::string& line, std::string_view key) {
    std::vector<std::string> values;
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        const auto start = at + key.size();
        const auto end = line.find('"', start);
        if (end == std::string::npos)
            break;
        values.push_back(line.substr(start, end - start));
    }
    return values;
}

// Why the trace line is a session bus started for the account or Qt's runtime folder made
// outside the simulated Mac (`runtime`, from accountRuntimeFolder); empty when neither.
std::string desktopBeyondTheMac(const std::string& line, const fs::path& runtime) {
    for (const char* program : {"dbus-launch", "dbus-daemon"})
        if (line.find(std::string(" execve(\"")) != std::string::npos &&
            line.find(program) != std::string::npos)
            return std::string("a session bus started (") + program + ")";
    if (!runtime.empty() && names(line, runtime))
        return "Qt's runtime folder outside the simulated Mac";
    return {};
}

// Whether the trace line looks a host name up in the files, as every lookup of a name does
// first where no nscd runs.
bool looksUpAName(const std::string& line) {
    return names(line, "/etc/hosts") || names(line, "/etc/resolv.conf");
}

// Why the trace line is an attempt to reach beyond loopback or a name server; empty when not.
// `display` is the X server's socket, which the window on a display may reach by path or by
// its name in the abstract namespace.
std::string reachBeyondLoopback(const std::string& line, const std::string& display = {}) {
    // The system call's name follows the pid strace puts first.
    std::string_view call(line);
    call.remove_prefix(std::min(call.find_first_not_of("0123456789"), call.size()));
    call.remove_prefix(std::min(call.find_first_not_of(' '), call.size()));
    if (!call.starts_with("connect(") && !call.starts_with("sendto(") &&
        !call.starts_with("sendmsg(") && !call.starts_with("sendmmsg("))
        return {};
    if (line.find("htons(53)") != std::string::npos)
        return "a name server";
    // tar and Qt ask for user and group names; nscd, where it runs, answers them locally.
    for (const auto& path : valuesAfter(line, "sun_path=\""))
        if (path != "/var/run/nscd/socket" && (display.empty() || path != display))
            return "a local service " + path;
    for (const auto& name : valuesAfter(line, "sun_path=@\""))
        if (display.empty() || name != display)
            return "a local service @" + name;
    for (const auto& address : valuesAfter(line, "inet_addr(\""))
        if (!address.starts_with("127."))
            return "IPv4 " + address;
    for (const auto& address : valuesAfter(line, "inet_pton(AF_INET6, \""))
        if (address != "::1" && !address.starts_with("::ffff:127."))
            return "IPv6 " + address;
    return {};
}

struct Command {
    std::string name;
    /// Sandbox command lines run one after the other, each sealed on its own; "home" names the
    /// same folder in each.
    std::vector<std::vector<std::string>> steps;
    /// Lines the output of the last step must hold, each whole.
    std::vector<std::string> outputLines;
    /// Whether the window is drawn on a real X server rather than offscreen.
    bool onDisplay = false;
};

void PrintTo(const Command& command, std::ostream* out) {
    *out << command.name;
}

std::string testName(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<Command> commands() {
    std::vector<Command> all;
    for (const auto& scenario : sandbox::scenarios())
        all.push_back({"run " + scenario.name, {{"run", "--scenario", scenario.name}}, {}});
    for (const auto& scenario : sandbox::mcpScenarios()) {
        Command command{"mcp " + scenario.name, {{"mcp", "--scenario", scenario.name}}, {}};
        // These meet the home an earlier run left; the check, once the repair has run there.
        if (scenario.name.ends_with("-as-left")) {
            command.steps = {{"run", "--scenario", "fresh", "--home", "home"}};
            if (scenario.name != "mcp-repair-as-left")
                command.steps.push_back(
                    {"mcp", "--scenario", "mcp-repair-as-left", "--home", "home"});
            command.steps.push_back({"mcp", "--scenario", scenario.name, "--home", "home"});
        }
        all.push_back(std::move(command));
    }
#if defined(ORVEK_SANDBOX_WINDOW)
    all.push_back(
        {"gui screens fresh", {{"gui", "--scenario", "fresh", "--screens", "screens"}}, {"ready"}});
    // The window's own buttons: the run, a role in the skills sheet, "Открыть OpenCode" and both
    // MCP checks, the repair among them, on a fresh Mac and on a saved connection. Each walk runs
    // offscreen and again on a real X server, where Qt also meets the desktop's session bus and
    // its runtime folder, which offscreen it never asks for.
    const Command walks[] = {
        {"gui walk fresh",
         {{"gui", "--scenario", "fresh", "--walk", "--roles", "developer"}},
         {"skills ready", "ready"}},
        {"gui walk saved", {{"gui", "--scenario", "saved", "--walk"}}, {"ready"}},
    };
    for (const auto& walk : walks) {
        all.push_back(walk);
        auto onDisplay = walk;
        onDisplay.name += " on X";
        onDisplay.onDisplay = true;
        all.push_back(std::move(onDisplay));
    }
#endif
    return all;
}

class Seal : public ::testing::TestWithParam<Command> {};

TEST(SealTools, NetworkNamespacesAndStraceAreAvailable) {
    const auto result = base::run(
        "/usr/bin/unshare",
        {"-n", "--", "/bin/sh", "-c",
         "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up && strace -qq -o /dev/null /bin/true"},
        std::nullopt, 60);
    EXPECT_EQ(result.status, 0)
        << "the seal needs a network namespace with loopback (unshare -n, ip) and strace; "
           "without them nothing here is proven\n"
        << describe(result);
}

// The reading of strace's lines the seal rests on, with lines as strace 6.1 writes them.
TEST(SealTrace, JudgesTheLinesItReads) {
    struct Row {
        const char* line;
        bool namesRoot;
        bool reaches;
    };
    const Row rows[] = {
        {R"(41 openat(AT_FDCWD, "/root/.curlrc", O_RDONLY) = -1 ENOENT (No such file or directory))",
         true, false},
        {R"(41 newfstatat(AT_FDCWD, "/root", {st_mode=S_IFDIR|0700, st_size=4096, ...}, 0) = 0)",
         true, false},
        {R"(41 openat(3</root/.config>, "opencode.json", O_RDONLY) = 4</root/.config/x>)", true,
         false},
        {R"(41 openat(AT_FDCWD, "/rootfs/x", O_RDONLY) = -1 ENOENT (No such file or directory))",
         false, false},
        {R"(41 openat(AT_FDCWD, "/tmp/root/x", O_RDONLY) = -1 ENOENT (No such file or directory))",
         false, false},
        {R"(41 connect(5<TCP:[1234]>, {sa_family=AF_INET, sin_port=htons(40123), sin_addr=inet_addr("127.0.0.1")}, 16) = 0)",
         false, false},
        {R"(41 connect(5<TCP:[1234]>, {sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr("192.0.2.1")}, 16) = -1 ENETUNREACH (Network is unreachable))",
         false, true},
        {R"(41 connect(5<UDP:[1234]>, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("127.0.0.53")}, 16) = 0)",
         false, true},
        {R"(41 sendto(5<UDP:[1234]>, "x", 1, MSG_NOSIGNAL, {sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "2001:db8::1", &sin6_addr), sin6_scope_id=0}, 28) = -1 ENETUNREACH (Network is unreachable))",
         false, true},
        {R"(41 connect(5<TCPv6:[1234]>, {sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "::1", &sin6_addr), sin6_scope_id=0}, 28) = 0)",
         false, false},
        {R"(41 sendmsg(5<UDP:[1234]>, {msg_name={sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("10.0.0.2")}, msg_namelen=16}, 0) = 1)",
         false, true},
        {R"(41 connect(4<socket:[340972]>, {sa_family=AF_UNIX, sun_path="/var/run/nscd/socket"}, 110) = -1 ENOENT (No such file or directory))",
         false, false},
        {R"(41 connect(4<socket:[340972]>, {sa_family=AF_UNIX, sun_path="/run/user/0/bus"}, 110) = 0)",
         false, true},
        {R"(41 connect(4<socket:[340972]>, {sa_family=AF_UNIX, sun_path=@"/tmp/.X11-unix/X0"}, 20) = 0)",
         false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(names(row.line, "/root"), row.namesRoot);
        EXPECT_EQ(!reachBeyondLoopback(row.line).empty(), row.reaches);
    }

    // On a display its own X server is the one service the window may reach, by path or by
    // the same name in the abstract namespace; another display is still beyond the Mac.
    struct DisplayRow {
        const char* line;
        bool reaches;
    };
    const DisplayRow displayRows[] = {
        {R"(41 connect(5<socket:[1]>, {sa_family=AF_UNIX, sun_path="/tmp/.X11-unix/X57"}, 110) = 0)",
         false},
        {R"(41 connect(5<socket:[1]>, {sa_family=AF_UNIX, sun_path=@"/tmp/.X11-unix/X57"}, 21) = -1 ECONNREFUSED (Connection refused))",
         false},
        {R"(41 connect(5<socket:[1]>, {sa_family=AF_UNIX, sun_path="/tmp/.X11-unix/X0"}, 110) = 0)",
         true},
        {R"(41 connect(5<socket:[1]>, {sa_family=AF_UNIX, sun_path=@"/tmp/.X11-unix/X570"}, 22) = 0)",
         true},
        {R"(41 connect(5<socket:[1]>, {sa_family=AF_UNIX, sun_path="/run/user/0/bus"}, 110) = 0)",
         true},
    };
    for (const auto& row : displayRows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(!reachBeyondLoopback(row.line, "/tmp/.X11-unix/X57").empty(), row.reaches);
    }

    // A session bus started for the account, and Qt's runtime folder of the account's own.
    const fs::path runtimeFolder = accountRuntimeFolder();
    ASSERT_FALSE(runtimeFolder.empty());
    const std::string runtime = runtimeFolder.string();
    struct DesktopRow {
        std::string line;
        bool beyond;
    };
    const DesktopRow desktopRows[] = {
        {R"(41 execve("/usr/bin/dbus-launch", ["dbus-launch", "--autolaunch=0123", "--binary-syntax", "--close-stderr"], 0x1 /* 9 vars */) = -1 ENOENT (No such file or directory))",
         true},
        {R"(41 execve("/usr/bin/dbus-daemon", ["dbus-daemon", "--fork", "--session"], 0x1 /* 9 vars */) = 0)",
         true},
        {"41 mkdir(\"" + runtime + "\", 0700) = 0", true},
        {"41 newfstatat(AT_FDCWD, \"" + runtime + "/x\", 0x1, 0) = -1 ENOENT", true},
        {"41 mkdir(\"" + runtime + "-other\", 0700) = 0", false},
        {R"(41 mkdir("/tmp/orvek-sandbox-mac-x/runtime", 0700) = 0)", false},
        {R"(41 openat(AT_FDCWD, "/usr/lib/x86_64-linux-gnu/libdbus-1.so.3", O_RDONLY|O_CLOEXEC) = 3)",
         false},
    };
    for (const auto& row : desktopRows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(!desktopBeyondTheMac(row.line, runtimeFolder).empty(), row.beyond);
    }
    EXPECT_TRUE(
        looksUpAName(R"(41 openat(AT_FDCWD, "/etc/hosts", O_RDONLY|O_CLOEXEC) = 5</etc/hosts>)"));
    EXPECT_TRUE(looksUpAName(
        R"(41 openat(AT_FDCWD, "/etc/resolv.conf", O_RDONLY|O_CLOEXEC) = 5</etc/resolv.conf>)"));
    EXPECT_FALSE(looksUpAName(
        R"(41 openat(AT_FDCWD, "/etc/nsswitch.conf", O_RDONLY|O_CLOEXEC) = 5</etc/nsswitch.conf>)"));
}

TEST_P(Seal, StaysOnTheSimulatedMac) {
    const auto& command = GetParam();
    const fs::path account = accountHome();
    ASSERT_FALSE(account.empty());
    const fs::path runtime = accountRuntimeFolder();
    ASSERT_FALSE(runtime.empty());
    ASSERT_NE(account, fs::path("/")) << "an account without a home of its own proves nothing";
    const test::CanaryHome canary;
    const test::TempHome work;
    for (const auto& folder : {canary.path(), work.path()})
        ASSERT_FALSE(names("\"" + folder.string() + "\"", account))
            << folder << " lies in the account's home";

    // Started here, not skipped when missing: the walk on a display is part of the seal.
    std::optional<test::VirtualDisplay> display;
    if (command.onDisplay)
        display.emplace();
    const std::string displaySocket = display ? display->socketPath() : std::string();

    std::vector<std::string> problems;
    for (std::size_t step = 0; step < command.steps.size(); ++step) {
        const auto& arguments = command.steps[step];
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto log = work / ("trace-" + std::to_string(step) + ".log");
        const auto result =
            sealedRun(arguments, canary, work.path(), log, display ? &*display : nullptr);
        ASSERT_EQ(result.status, 0) << describe(result);
        const auto trace = linesOf(test::slurp(log));
        ASSERT_FALSE(trace.empty());
        for (const auto& line : trace) {
            if (names(line, account))
                problems.push_back("the account's home: " + line);
            if (names(line, canary.path()))
                problems.push_back("the canary: " + line);
            if (looksUpAName(line))
                problems.push_back("a name lookup: " + line);
            if (const auto reach = reachBeyondLoopback(line, displaySocket); !reach.empty())
                problems.push_back(reach + ": " + line);
            if (const auto desktop = desktopBeyondTheMac(line, runtime); !desktop.empty())
                problems.push_back(desktop + ": " + line);
        }
        if (step + 1 < command.steps.size())
            continue;
        const auto output = linesOf(result.standardOutput);
        for (const auto& line : command.outputLines)
            EXPECT_NE(std::find(output.begin(), output.end(), line), output.end())
                << line << "\n"
                << describe(result);
        if (std::find(arguments.begin(), arguments.end(), "--walk") != arguments.end()) {
            const auto mcp = std::count_if(output.begin(), output.end(), [](const auto& line) {
                return line.starts_with("mcp: ");
            });
            EXPECT_EQ(mcp, 2) << "both MCP checks answered\n" << describe(result);
        }
    }
    canary.expectUntouched();
    // The first few say enough; a leak usually repeats on many lines.
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < std::min(problems.size(), kShown); ++i)
        ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size()
                                  << " trace lines reach beyond the simulated Mac";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, Seal, ::testing::ValuesIn(commands()),
                         [](const ::testing::TestParamInfo<Command>& info) {
                             return testName(info.param.name);
                         });

} // namespace
} // namespace orvek
