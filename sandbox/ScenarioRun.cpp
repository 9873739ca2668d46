/*
 * Builds a simulated Mac for one scenario and drives the setup model's real main run on it without
 * a window, printing each status text and the outcome. `ScenarioMachine` makes the folders, points
 * the process environment at the simulated home, prepares the `SimulatedMac` and builds the
 * installer engine on it. `runScenario` then wires the default services to an `EventLoop` and a
 * `ThreadExecutor`, runs once, optionally retries after `beforeRetry`, and installs skills when
 * the run is ready and roles are set. The exit status is 0 only when the main outcome, `checkRun`
 * and the skills check all match the scenario.
 */
#include "ScenarioRun.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <utility>

#include "EventLoop.h"
#include "base/FilePrimitives.h"
#include "config/ProductLists.h"
#include "installer/InstallerCore.h"
#include "setup/DefaultServices.h"
#include "setup/SetupModel.h"
#include "setup/ThreadExecutor.h"

namespace orvek::sandbox {

namespace fs = std::filesystem;

namespace {

// CPU time of the calling thread alone, in milliseconds: 2 s and 500000000 ns give 2500. The
// worker and the main thread each measure only their own time with it.
double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Every folder of the account's own that a child or a library finds through the environment
// goes: each then falls back to its place under the simulated HOME. The search path is a Mac's
// own, since the account's may lead into its home (~/.cargo/bin…) and the stand-ins search it.
// A window's libraries get their places here too: Qt's runtime folder inside the machine, not
// one it would make under /tmp, and no session bus, which libdbus would otherwise start for the
// account (dbus-launch, a daemon that outlives the run) or find at the account's own address.
void enterHome(const fs::path& home, const fs::path& machine) {
    // The runtime folder is created before XDG_RUNTIME_DIR names it, so Qt finds an existing
    // folder there.
    const auto runtime = machine / "runtime";
    base::directory(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
    // With these unset, each library falls back to its default place under the new HOME.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "CURL_HOME"})
        ::unsetenv(name);
    // Each variable listed in `config::overrideVariables` goes as well, so none of the account's
    // values reach the run.
    for (const char* name : config::overrideVariables)
        ::unsetenv(name);
}

} // namespace

// Steps run in a fixed order: folders, environment, the simulated Mac, the options applied to it,
// the scenario's preparation, and only then the engine.
ScenarioMachine::ScenarioMachine(const Scenario& scenario, const SimulatedMac::Programs& programs,
                                 const RunOptions& options)
    : m_machineFolder(base::TempFolder::unique("orvek-sandbox-mac-")), m_keep(options.keep) {
    // Kept from the start, so a scenario that fails to prepare still leaves its folders to look at.
    if (m_keep)
        (void)m_machineFolder.take();
    // A given home is created if missing and resolved to an absolute, symlink-free path; it is not
    // a TempFolder, so it is never removed.
    if (options.home) {
        fs::create_directories(*options.home);
        m_home = fs::canonical(*options.home);
    } else {
        // Only a throwaway home is owned here, and removed afterwards unless kept.
        m_homeFolder.emplace(base::TempFolder::unique("orvek-sandbox-home-"));
        if (m_keep)
            (void)m_homeFolder->take();
        m_home = m_homeFolder->path();
    }
    // The environment changes before the simulated Mac is built, so every child it starts already
    // sees the simulated HOME.
    enterHome(m_home, m_machineFolder.path());
    m_mac = std::make_unique<SimulatedMac>(m_home, m_machineFolder.path(), programs);
    if (options.key)
        m_mac->useKey(*options.key);
    if (options.recordArguments) {
        m_mac->recordArguments();
        // The watch lives as long as the machine and writes next to "arguments.log".
        m_watch.emplace(m_machineFolder.path() / "processes.log");
    }
    if (options.cached)
        m_mac->cacheDownloads();
    // The value 3 gives the roughly three seconds per payload that `RunOptions::slow` describes.
    if (options.slow)
        m_mac->serveSlowly(3);
    m_mac->setProxy(options.proxy);
    scenario.prepare(*m_mac);
    // Built from the Mac's resources and deployment as the scenario's preparation left them.
    m_core = std::make_shared<installer::InstallerCore>(m_mac->resources(), m_home, std::nullopt,
                                                        m_mac->deployment());
}

// Kept folders were already taken at construction; this only says where they are.
ScenarioMachine::~ScenarioMachine() {
    if (m_keep)
        std::cerr << "home: " << m_home.string() << "\nmachine: " << m_machineFolder.path().string()
                  << "\n";
}

void ReportingWorkspace::openApplication(const fs::path& app) {
    std::cerr << "open application: " << app.string() << "\n";
}

void ReportingWorkspace::openUrl(const std::string& url) {
    std::cerr << "open url: " << url << "\n";
}

// A prefix match: an empty `expectedStatus` accepts any status.
bool endedAsExpected(const Scenario& scenario, bool ready, const std::string& status) {
    return ready == scenario.expectReady && status.starts_with(scenario.expectedStatus);
}

bool skillsEndedAsExpected(const Scenario& scenario, SimulatedMac& mac, bool succeeded,
                           const std::string& status) {
    // The disk check below runs only once the outcome itself matched.
    if (succeeded != scenario.expectSkillsReady ||
        !status.starts_with(scenario.expectedSkillsStatus)) {
        std::cerr << "orvek-sandbox: the skills step did not end as " << scenario.name
                  << " expects\n";
        return false;
    }
    if (scenario.checkSkills) {
        if (const auto problem = scenario.checkSkills(mac); !problem.empty()) {
            std::cerr << "orvek-sandbox: " << scenario.name << ": " << problem << "\n";
            return false;
        }
    }
    return true;
}

int runScenario(const Scenario& scenario, const SimulatedMac::Programs& programs,
                const RunOptions& options) {
    ScenarioMachine machine(scenario, programs, options);
    ReportingWorkspace workspace;
    auto services = setup::defaultServices(machine.core(), workspace);
    double workerCpu = 0;
    // The wrapper adds the worker's CPU time even when a run throws, then rethrows; `workerCpu` is
    // read only after the loop has returned.
    services.main = [run = std::move(services.main),
                     &workerCpu](const setup::SetupServices::Progress& progress) {
        const double before = threadCpuMilliseconds();
        try {
            run(progress);
        } catch (...) {
            workerCpu += threadCpuMilliseconds() - before;
            throw;
        }
        workerCpu += threadCpuMilliseconds() - before;
    };

    EventLoop mainLoop;
    setup::ThreadExecutor workers;
    auto model = setup::SetupModel::create(std::move(services), mainLoop, workers);
    // The skills sheet the ready run opens: the roles ticked there, none when it is skipped.
    const auto& roles = options.roles ? *options.roles : scenario.roles;
    auto subscription = model->observe(
        {{}, [&model, &roles, slow = options.slow](setup::SetupModel::Property property) {
             if (property == setup::SetupModel::Property::status)
                 std::cout << model->status() << std::endl;
             // Download lines appear only in slow mode; an unknown length prints as "?", e.g.
             // "download: 1024 of ? bytes", and no progress at all prints "done".
             if (property == setup::SetupModel::Property::downloadProgress && slow) {
                 if (const auto& download = model->downloadProgress())
                     std::cout << "download: " << download->received << " of "
                               << (download->expected ? std::to_string(*download->expected)
                                                      : std::string("?"))
                               << " bytes" << std::endl;
                 else
                     std::cout << "download: done" << std::endl;
             }
             if (property == setup::SetupModel::Property::claudeInstructions &&
                 model->claudeInstructions())
                 std::cout << "skills notice: " << setup::SetupModel::kClaudeInstructionsText
                           << std::endl;
             // Without roles no skills step runs, so its status is not printed.
             if (property == setup::SetupModel::Property::skillsStatus && !roles.empty())
                 std::cout << "skills: " << model->skillsStatus() << std::endl;
         }});

    // Main-thread time is counted across both runs but stops before the skills step.
    const double mainBefore = threadCpuMilliseconds();
    const auto runOnce = [&]() {
        model->start();
        // `runUntil` gives false when twenty minutes pass with the model still busy.
        return mainLoop.runUntil([&model] { return !model->busy(); }, std::chrono::minutes(20));
    };
    // Consent is given before the first start, as the user ticks it before pressing the button.
    model->setConsent(true);
    bool finished = runOnce();
    // The retry happens whatever the first outcome, provided the first run finished and the
    // scenario has a `beforeRetry` step.
    if (finished && scenario.beforeRetry) {
        std::cout << (model->ready() ? "ready" : "failed") << "\nretry" << std::endl;
        scenario.beforeRetry(machine.mac());
        finished = runOnce();
    }
    const double mainCpu = threadCpuMilliseconds() - mainBefore;
    // A timeout returns 1 before any check or CPU report.
    if (!finished) {
        std::cout << "timeout" << std::endl;
        return 1;
    }
    std::cout << (model->ready() ? "ready" : "failed") << std::endl;
    bool runChecked = true;
    if (scenario.checkRun) {
        if (const auto problem = scenario.checkRun(machine.mac()); !problem.empty()) {
            std::cerr << "orvek-sandbox: " << scenario.name << ": " << problem << "\n";
            runChecked = false;
        }
    }
    // The run's own outcome; a successful skills step then says its own on the main screen.
    const std::string mainStatus = model->status();

    bool skillsExpected = true;
    // The skills step runs only after a ready run with at least one role.
    if (model->ready() && !roles.empty()) {
        const auto installed = [&model] { return !model->skillsBusy(); };
        model->setSelection(std::set<std::string>(roles.begin(), roles.end()));
        model->installSkills();
        bool done = mainLoop.runUntil(installed, std::chrono::minutes(5));
        // At most one retry in the alternate folder, and only when the model offers one and the
        // scenario names a parent under the home.
        if (done && model->skillsFailed() && model->canChooseAlternateFolder() &&
            !scenario.alternateParent.empty()) {
            std::cout << "skills: another folder: " << scenario.alternateParent << std::endl;
            model->retryInAlternateFolder(machine.mac().home() / scenario.alternateParent);
            done = mainLoop.runUntil(installed, std::chrono::minutes(5));
        }
        if (!done) {
            std::cout << "timeout" << std::endl;
            return 1;
        }
        std::cout << (model->skillsSucceeded() ? "skills ready" : "skills failed") << std::endl;
        // Roles from the command line are the user's own choice: only the scenario's are checked.
        if (!options.roles)
            skillsExpected = skillsEndedAsExpected(scenario, machine.mac(),
                                                   model->skillsSucceeded(), model->skillsStatus());
    }
    // The CPU report is the sum of both threads, then each part.
    if (options.measureCpu)
        std::cerr << "wizard cpu: " << workerCpu + mainCpu << " ms (worker " << workerCpu
                  << " ms, main " << mainCpu << " ms)\n";
    // Judged on the status saved before the skills step, not on the model's current one.
    const bool expected = endedAsExpected(scenario, model->ready(), mainStatus);
    if (!expected)
        std::cerr << "orvek-sandbox: the run did not end as " << scenario.name << " expects\n";
    // Any one failed check gives exit status 1.
    return expected && runChecked && skillsExpected ? 0 : 1;
}

} // namespace orvek::sandbox
