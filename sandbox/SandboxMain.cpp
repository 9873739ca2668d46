// orvek-sandbox: runs the wizard's real main run on a simulated Mac and prints what the user
// would read in the status line, one text per line, then "ready" or "failed".

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "McpScenarioRun.h"
#include "McpScenarios.h"
#include "OpenCodePeer.h"
#include "OpenCodeRun.h"
#include "ScenarioRun.h"
#if defined(ORVEK_SANDBOX_WINDOW)
#include "ScenarioWindow.h"
#endif
#include "Scenarios.h"

namespace {

namespace fs = std::filesystem;
using namespace orvek;

// Exit status for a malformed command line or an unknown scenario name, kept apart from 1, which a
// scenario that throws or a build without the window returns.
constexpr int kUsage = 2;

// Prints the synopsis of all subcommands to standard error and returns kUsage, so each parser can
// end with "return usage();".
int usage() {
    std::cerr << "usage: orvek-sandbox list\n"
                 "       orvek-sandbox run --scenario NAME [--home DIR] [--keep] [--cached] "
                 "[--slow] [--cpu] [--roles ROLE,ROLE…]\n"
                 "             [--proxy URL] [--proxy-exceptions HOST,HOST…]\n"
                 "             [--resources DIR] [--payloads-tool PROGRAM] [--key-file FILE] "
                 "[--record-arguments]\n"
                 "       orvek-sandbox gui --scenario NAME [--home DIR] [--keep] [--cached] "
                 "[--slow] [--screens DIR | --walk] [--roles ROLE,ROLE…]\n"
                 "             [--proxy URL] [--proxy-exceptions HOST,HOST…]\n"
                 "       orvek-sandbox mcp --scenario NAME [--home DIR] [--keep] [--key-file FILE] "
                 "[--record-arguments]\n"
                 "             [--proxy URL] [--proxy-exceptions HOST,HOST…]\n"
                 "       orvek-sandbox opencode [--scenario NAME] [--home DIR] [--keep] [--cached] "
                 "[--roles ROLE,ROLE…]\n"
                 "             [--in FOLDER] [--requests FILE] [--service-down] "
                 "[--opencode PROGRAM] -- ARGUMENTS…\n";
    return kUsage;
}

sandbox::SimulatedMac::Programs programs() {
    return {fs::path(ORVEK_SANDBOX_SOURCE_DIR) / "stand-ins", ORVEK_SANDBOX_HELPER,
            ORVEK_RESOURCES_DIR};
}

// The account key from a file outside the simulated Mac, so it is never on a command line;
// the line break a text file ends with is not part of it.
std::optional<std::string> keyFrom(const std::string& path) {
    // Read in binary mode, so a carriage return stays in the text and is stripped together with
    // the newline below.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Strips every trailing CR and LF, so "KEY\r\n" gives "KEY". A file of nothing but line breaks
    // ends empty and is refused.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    if (key.empty())
        return std::nullopt;
    return key;
}

// Splits at commas and drops empty items: "a,,b," gives {"a", "b"}, and "" gives nothing.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The "<=" lets an item that starts at the very end be tried. With "a," start reaches 2, which
    // equals the size, so substr yields "", find returns npos and the loop ends.
    while (start <= list.size()) {
        const auto end = list.find(',', start);
        // With no comma left, a length of npos makes substr take the rest of the string.
        auto item = list.substr(start, end == std::string::npos ? end : end - start);
        if (!item.empty())
            items.push_back(std::move(item));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

// The options "run" and "mcp" share; false when `args[i]` is none of them.
bool sharedOption(const std::vector<std::string>& args, std::size_t& i,
                  sandbox::RunOptions& options) {
    // An option that needs a value but comes last falls through to `return false`, so the caller
    // prints usage instead of reading past the end. Each branch that takes a value advances i onto
    // it.
    if (args[i] == "--home" && i + 1 < args.size())
        options.home = args[++i];
    else if (args[i] == "--keep")
        options.keep = true;
    else if (args[i] == "--record-arguments")
        options.recordArguments = true;
    // The simulated Mac's proxy settings, as System Settings would hold them.
    else if (args[i] == "--proxy" && i + 1 < args.size())
        options.proxy.url = args[++i];
    else if (args[i] == "--proxy-exceptions" && i + 1 < args.size())
        options.proxy.exceptions = splitList(args[++i]);
    else if (args[i] == "--key-file" && i + 1 < args.size()) {
        // A later --key-file replaces an earlier one; an unreadable one also clears any key read
        // before it.
        options.key = keyFrom(args[++i]);
        // An unreadable or empty key file is refused like an unknown option.
        return options.key.has_value();
    } else
        return false;
    return true;
}

// The MCP alerts on the simulated Mac: "mcp --scenario NAME [--home DIR] [--keep]".
int runMcp(const std::vector<std::string>& args) {
    std::optional<std::string> name;
    sandbox::RunOptions options;
    // Parsing starts at index 1, past the subcommand word, and any unknown argument ends in usage.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--scenario" && i + 1 < args.size())
            name = args[++i];
        else if (!sharedOption(args, i, options))
            return usage();
    }
    if (!name)
        return usage();
    // The name is looked up among the MCP scenarios only. An exception from the run is printed and
    // becomes exit status 1.
    for (const auto& scenario : sandbox::mcpScenarios()) {
        if (scenario.name == *name) {
            try {
                return sandbox::runMcpScenario(scenario, programs(), options);
            } catch (const std::exception& error) {
                std::cerr << "orvek-sandbox: " << error.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "orvek-sandbox: unknown MCP scenario " << *name << " (see orvek-sandbox list)\n";
    return kUsage;
}

// The real OpenCode on the simulated Mac: "opencode [--scenario NAME] … -- ARGUMENTS…".
int runOpenCode(const std::vector<std::string>& args) {
    sandbox::OpenCodeOptions options;
    // The binary pinned for the checkout is the default, and --opencode replaces it.
    options.binary = sandbox::OpenCodePeer::pinnedBinary(ORVEK_SANDBOX_CHECKOUT);
    std::size_t i = 1;
    // Options are read only up to "--"; everything after it belongs to OpenCode.
    for (; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--scenario" && i + 1 < args.size())
            options.scenario = args[++i];
        else if (sharedOption(args, i, options.run))
            continue;
        else if (args[i] == "--cached")
            options.run.cached = true;
        else if (args[i] == "--roles" && i + 1 < args.size())
            options.run.roles = splitList(args[++i]);
        else if (args[i] == "--in" && i + 1 < args.size())
            options.folder = fs::path(args[++i]);
        else if (args[i] == "--requests" && i + 1 < args.size())
            options.requests = fs::absolute(args[++i]);
        else if (args[i] == "--service-down")
            options.serviceDown = true;
        else if (args[i] == "--opencode" && i + 1 < args.size())
            options.binary = fs::absolute(args[++i]);
        else
            return usage();
    }
    // Reaching the end means "--" was missing. A scenario or a home folder is needed to have a
    // machine to run in.
    if (i == args.size() || (!options.scenario && !options.run.home))
        return usage();
    // i stands on "--", so +1 starts at the first OpenCode argument; "opencode --scenario X --"
    // passes an empty list.
    options.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    try {
        return sandbox::runOpenCode(options, programs());
    } catch (const std::exception& error) {
        std::cerr << "orvek-sandbox: " << error.what() << "\n";
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // argv[0] is dropped, so args[0] is the subcommand.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // "list" must stand alone; "list" followed by anything else falls through to usage.
    if (args.size() == 1 && args[0] == "list") {
        for (const auto& scenario : sandbox::scenarios())
            std::cout << scenario.name << "\t" << scenario.summary << "\n";
        for (const auto& scenario : sandbox::mcpScenarios())
            std::cout << scenario.name << "\t" << scenario.summary << " (orvek-sandbox mcp)\n";
        return 0;
    }
    if (!args.empty() && args[0] == "mcp")
        return runMcp(args);
    if (!args.empty() && args[0] == "opencode")
        return runOpenCode(args);
    if (args.empty() || (args[0] != "run" && args[0] != "gui"))
        return usage();
    // "run" and "gui" share one parser. `window` admits --cpu only for run, and --screens and
    // --walk only for gui; outside their mode they fall through to usage.
    const bool window = args[0] == "gui";

    std::optional<std::string> name;
    sandbox::RunOptions options;
    std::optional<fs::path> screens;
    bool walk = false;
    // A copy of the defaults, so --resources and --payloads-tool change only this run.
    auto machinePrograms = programs();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--scenario" && i + 1 < args.size())
            name = args[++i];
        else if (sharedOption(args, i, options))
            continue;
        else if (args[i] == "--cached")
            options.cached = true;
        else if (args[i] == "--slow")
            options.slow = true;
        else if (args[i] == "--roles" && i + 1 < args.size())
            options.roles = splitList(args[++i]);
        else if (args[i] == "--cpu" && !window)
            options.measureCpu = true;
        else if (args[i] == "--screens" && window && !walk && i + 1 < args.size())
            screens = fs::path(args[++i]);
        else if (args[i] == "--walk" && window && !screens)
            walk = true;
        // The wizard's resources from elsewhere, an installed application's for one.
        else if (args[i] == "--resources" && i + 1 < args.size())
            machinePrograms.resources = fs::absolute(args[++i]);
        // The release's manifest tool makes the manifest from what the service serves.
        else if (args[i] == "--payloads-tool" && i + 1 < args.size())
            machinePrograms.payloadsTool = fs::absolute(args[++i]);
        else
            return usage();
    }
    if (!name)
        return usage();
    // The name is searched among the regular scenarios only, so an MCP scenario's name ends in
    // "unknown scenario".
    for (const auto& scenario : sandbox::scenarios()) {
        if (scenario.name == *name) {
            try {
                if (!window)
                    return sandbox::runScenario(scenario, machinePrograms, options);
#if defined(ORVEK_SANDBOX_WINDOW)
                // The window also gets the untouched argc and argv, along with the parsed options.
                return sandbox::runScenarioWindow(scenario, machinePrograms, options, screens, walk,
                                                  argc, argv);
#else
                // A build without the window still parses the gui options and finds the scenario
                // before ending with status 1.
                std::cerr << "orvek-sandbox: built without the application window\n";
                return 1;
#endif
            } catch (const std::exception& error) {
                std::cerr << "orvek-sandbox: " << error.what() << "\n";
                return 1;
            }
        }
    }
    std::cerr << "orvek-sandbox: unknown scenario " << *name << " (see orvek-sandbox list)\n";
    return kUsage;
}
