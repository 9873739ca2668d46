/*
 * Runs a named scenario's wizard on a home, then starts the real OpenCode on that same home and
 * passes its output through. runOpenCode picks or creates the home, runs the scenario, then builds
 * a second machine from an empty "as-left" scenario so that the service and the helper are set up
 * anew without touching the files. Prompt requests the service received can then be written out as
 * JSON.
 */
#include "OpenCodeRun.h"

#include <fstream>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "OpenCodePeer.h"
#include "base/TempFolder.h"

namespace orvek::sandbox {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A linear search over scenarios(); an unknown name throws rather than falling back to a default.
const Scenario& scenarioNamed(const std::string& name) {
    for (const auto& scenario : scenarios())
        if (scenario.name == name)
            return scenario;
    throw std::runtime_error("unknown scenario " + name + " (see orvek-sandbox list)");
}

void writeRequests(const SandboxServer& server, const fs::path& path) {
    json requests = json::array();
    // A missing header becomes "", and a body that is not JSON becomes a discarded value instead
    // of throwing.
    for (const auto& request : server.received(SimulatedMac::kChatRoute))
        requests.push_back({{"authorization", request.header("authorization").value_or("")},
                            {"body", json::parse(request.body, nullptr, false)}});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << requests.dump(2) << "\n";
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int runOpenCode(const OpenCodeOptions& options, const SimulatedMac::Programs& programs) {
    std::optional<base::TempFolder> throwaway;
    RunOptions run = options.run;
    if (!run.home) {
        if (!options.scenario)
            throw std::runtime_error("without --scenario, --home names the home of an earlier run");
        // With no --home, a temporary home is made; with --keep it is taken so that it stays for a
        // later --home run.
        throwaway.emplace(base::TempFolder::unique("orvek-sandbox-home-"));
        if (run.keep)
            (void)throwaway->take();
        run.home = throwaway->path();
    }
    if (options.scenario) {
        if (const int status = runScenario(scenarioNamed(*options.scenario), programs, run);
            status != 0) {
            std::cerr << "orvek-sandbox: the wizard's run did not end as expected; OpenCode was "
                         "not started\n";
            return status;
        }
    }

    // The Mac around the home as the run left it: the service and the helper's settings anew.
    Scenario asLeft;
    asLeft.name = "as-left";
    asLeft.prepare = [](SimulatedMac&) {};
    RunOptions again;
    again.home = run.home;
    again.keep = run.keep;
    // Only the home and keep carry over; the empty prepare leaves the files as the wizard left
    // them.
    ScenarioMachine machine(asLeft, programs, again);
    OpenCodePeer peer(machine.mac(), options.binary);
    if (options.serviceDown)
        peer.proxy().refuseService();
    const auto home = machine.mac().home();
    // An absent folder means the home; "proj" becomes home/proj, and an absolute path is used as
    // given.
    const auto folder = !options.folder                 ? home
                        : options.folder->is_absolute() ? *options.folder
                                                        : home / *options.folder;

    const auto result = peer.run(options.arguments, folder);
    std::cout << result.standardOutput << std::flush;
    std::cerr << result.standardError;
    for (const auto& line : peer.proxy().refused())
        std::cerr << "orvek-sandbox: the proxy refused " << line << "\n";
    if (options.requests)
        writeRequests(machine.mac().server(), *options.requests);
    // A signal is reported the shell's way, so signal 9 gives 137.
    return result.signaled ? 128 + result.status : result.status;
}

} // namespace orvek::sandbox
