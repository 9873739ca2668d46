#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "SkillsBench.h"
#include "TestPaths.h"
#include "TracedEnvironment.h"
#include "base/ProcessEnvironment.h"
#include "base/ProcessRunner.h"
#include "installer/InstallerCore.h"
#include "skills/RoleWorkspace.h"

// strace and the split of fsync (full) from fdatasync (cheap) are Linux's; on a Mac the full flush
// is F_FULLFSYNC, whose count only fs_usage on a real Mac could show.
#if defined(__linux__)

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

const fs::path kStrace = "/usr/bin/strace";

// The full flushes of preparing one role, however many files: one for each step that makes
// something visible by a rename (the new global skill files as one set, the awareness undo
// record, AGENTS.md, the awareness state, and the workspace moved out of its staging folder),
// and three before the undo record goes (AGENTS.md, the state, then their folder).
constexpr int kPublishingStepsPerRole = 5 + 3;

struct Flushes {
    long full = 0;
    long cheap = 0;
};

// The flushes of one real process, counted by strace: the full flush is the only caller of
// fsync, the cheap one of fdatasync.
Flushes flushesOf(const test::SkillsBench& bench, const std::string& role) {
    const auto trace = bench.home / ("trace-" + role);
    const auto result =
        base::run(kStrace,
                  {"-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", trace.string(),
                   ORVEK_SKILLS_CHILD, "workspace", bench.home.path().string(), role, "0"},
                  test::tracedEnvironment(base::currentEnvironment()), 120);
    EXPECT_EQ(result.status, 0) << result.standardError;
    Flushes flushes;
    std::istringstream lines(test::slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        flushes.full += line.find(" fsync(") != std::string::npos || line.starts_with("fsync(");
        flushes.cheap += line.find("fdatasync(") != std::string::npos;
    }
    fs::remove(trace);
    return flushes;
}

long filesUnder(const fs::path& folder) {
    return std::count_if(fs::recursive_directory_iterator(folder),
                         fs::recursive_directory_iterator(),
                         [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
}

// Five roles prepared one after the other from the shipped package, as the skills sheet does:
// the full flushes, which empty a Mac drive's whole cache, follow the publishing steps, while
// every file written is flushed cheaply.
TEST(FullFlushCount, FiveRolesFlushFullyOncePerPublishingStepNotPerFile) {
    test::SkillsBench bench;
    bench.useShippedToolkit();
    bench.installHelper();
    long full = 0;
    long files = 0;
    for (const auto role : installer::InstallerCore::profileIDs) {
        SCOPED_TRACE(role);
        const auto flushes = flushesOf(bench, std::string(role));
        const auto workspace = defaultWorkspaceFolder(bench.locations(), std::string(role));
        ASSERT_TRUE(fs::is_directory(workspace));
        const auto written = filesUnder(workspace);
        EXPECT_GE(flushes.full, 1);
        EXPECT_LE(flushes.full, kPublishingStepsPerRole);
        EXPECT_GE(flushes.cheap, written) << "a file of the workspace was not flushed";
        full += flushes.full;
        files += written;
        std::cout << "[flushes] " << role << ": full " << flushes.full << ", cheap "
                  << flushes.cheap << ", workspace files " << written << "\n";
    }
    EXPECT_LE(full, kPublishingStepsPerRole * std::ssize(installer::InstallerCore::profileIDs));
    EXPECT_GT(files + filesUnder(bench.global() / "skills"), full) << "no saving to show";
}

} // namespace
} // namespace orvek::skills

#endif
