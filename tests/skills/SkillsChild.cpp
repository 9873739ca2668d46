// Runs one skills step in its own process and kills itself with SIGKILL at the N-th point the
// step reports, so the crash tests see exactly what a crash there leaves on disk. With N = 0 it
// runs to the end and prints every point it passed, one a line.
//
//   orvek-skills-child global HOME ROLE N     installs the role's global skills
//   orvek-skills-child workspace HOME ROLE N  prepares the role's workspace
//   orvek-skills-child awareness FOLDER - N   changes FOLDER's AGENTS.md and awareness state
//                                             together, from what they hold now
//   orvek-skills-child recovery FOLDER - N    settles FOLDER's pending awareness transaction
//
// HOME holds "resources" with the toolkit package; the configuration home is HOME/.config.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "base/CrashPoint.h"
#include "base/FilePrimitives.h"
#include "installer/InstallerCore.h"
#include "skills/AwarenessTransaction.h"
#include "skills/GlobalSkills.h"
#include "skills/RoleWorkspace.h"
#include "skills/ToolkitPackage.h"

namespace {

namespace fs = std::filesystem;
using namespace orvek;

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: orvek-skills-child global|workspace|awareness|recovery HOME ROLE N\n";
        return 2;
    }
    const std::string command = argv[1];
    const fs::path home = argv[2];
    const std::string role = argv[3];
    const long killAt = std::stol(argv[4]);
    long reached = 0;
    const base::CrashPoints points = [&](base::CrashPoint point, std::string_view subject) {
        if (++reached == killAt)
            ::raise(SIGKILL);
        if (killAt == 0)
            std::cout << base::describe(point, subject) << "\n";
    };

    try {
        using namespace skills::AwarenessTransaction;
        if (command == "awareness") {
            const Change change{base::readIfPresent(home / kAgentsName),
                                base::readIfPresent(home / kStateName), "новые инструкции\n",
                                "{\"s\":2}"};
            write(home, change, points);
            return 0;
        }
        if (command == "recovery") {
            recovery(home);
            return 0;
        }
        const installer::InstallerCore core(home / "resources", home, home / ".config");
        if (command == "global") {
            const auto package = skills::bundledFiles(
                core.locations(), {"toolkit/common", "toolkit/profiles/" + role});
            skills::installGlobal(core.locations(), package, role, home / ("ws-" + role),
                                  {.crashPoints = points});
        } else if (command == "workspace") {
            (void)skills::prepareProfile(core, role, std::nullopt, points);
        } else {
            std::cerr << "unknown command " << command << "\n";
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
