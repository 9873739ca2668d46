/*
 * Checks that killing a skills step at any point leaves a state the next run can finish. Each test
 * first runs the child process once to the end. That run lists the step's crash points and gives
 * the reference result. Then a fresh bench is killed at each point in turn and checked: after
 * recovery, the awareness pair must be all old or all new; a workspace must be either absent or
 * complete. Rerunning the step must then reach the reference result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Outcome.h"
#include "SkillsBench.h"
#include "Snapshot.h"
#include "TestPaths.h"
#include "base/Json.h"
#include "base/ProcessRunner.h"
#include "skills/AwarenessTransaction.h"
#include "skills/GlobalSkills.h"
#include "skills/RoleWorkspace.h"
#include "skills/ToolkitPackage.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// What the instructions file and the state hold; absent when the file does not exist.
struct Pair {
    // `nullopt` marks a missing file, which is different from an empty one.
    std::optional<std::string> agents;
    std::optional<std::string> state;
    bool operator==(const Pair&) const = default;
};

// Both files name the home folder; each run has its own, so it is written as "HOME" here.
Pair pairIn(const test::SkillsBench& bench) {
    const auto content = [&](const fs::path& path) -> std::optional<std::string> {
        if (!fs::exists(path))
            return std::nullopt;
        auto text = test::slurp(path);
        // The state file is JSON, so the path may appear there in escaped form. Both the raw and
        // the escaped spelling are replaced.
        for (auto home : {bench.home.path().string(), base::json(bench.home.path().string())}) {
            // When the JSON form is a quoted string, only its body is searched. For example,
            // `"/tmp/h"` becomes `/tmp/h`.
            home = home.front() == '"' ? home.substr(1, home.size() - 2) : home;
            for (auto at = text.find(home); at != std::string::npos; at = text.find(home, at))
                text.replace(at, home.size(), "HOME");
        }
        return text;
    };
    return {content(bench.global() / "AGENTS.md"),
            content(bench.global() / ".orvek-awareness.json")};
}

base::ProcessResult runChild(const std::string& command, const test::SkillsBench& bench,
                             const std::string& role, long killAt) {
    return base::run(ORVEK_SKILLS_CHILD,
                     {command, bench.home.path().string(), role, std::to_string(killAt)},
                     std::nullopt, 120);
}

// With a kill point of 0, the child runs to the end and prints one crash point per line. The
// number of lines is how many kill runs follow.
std::vector<std::string> points(const std::string& command, const test::SkillsBench& bench,
                                const std::string& role) {
    const auto result = runChild(command, bench, role, 0);
    EXPECT_EQ(result.status, 0) << result.standardError;
    std::vector<std::string> lines;
    std::istringstream in(result.standardOutput);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The analyst's files differ from the developer's, so installing the analyst changes the pair
// whatever was there before.
void writePackage(const test::SkillsBench& bench) {
    bench.package("common/README.md", "общий");
    bench.package("profiles/developer/AGENTS.md", "разработка");
    bench.package("profiles/developer/.opencode/skills/orvek-code/SKILL.md", "code");
    bench.package("profiles/developer/.opencode/skills/orvek-code/check.sh", "#!/bin/sh\n");
    bench.package("profiles/analyst/AGENTS.md", "аналитика");
    bench.package("profiles/analyst/.opencode/skills/orvek-data/SKILL.md", "data");
}

// Kills the installation of the analyst's skills at every point of the transaction, for each
// starting state of the instructions file, and checks that the pair is never half-committed.
TEST(SkillsCrashTest, AKilledAwarenessTransactionLeavesBothFilesOldOrBothNew) {
    struct Row {
        const char* name;
        std::function<void(const test::SkillsBench&)> arrange;
    };
    const std::vector<Row> rows = {
        {"no instructions file", [](const test::SkillsBench&) {}},
        {"a user file without a section",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/AGENTS.md", "Мои правила.\nБез раздела.");
         }},
        {"a file with the wizard's section",
         [](const test::SkillsBench& bench) {
             // Installs the developer globally, then wraps the wizard's section in user text above
             // and below it. The analyst install must then replace that section while keeping the
             // user text.
             bench.home.write(".config/opencode/AGENTS.md", "Сверху.\n");
             const auto package =
                 bundledFiles(bench.locations(), {"toolkit/common", "toolkit/profiles/developer"});
             installGlobal(bench.locations(), package, std::string("developer"),
                           bench.home / "ws-developer");
             bench.home.write(".config/opencode/AGENTS.md",
                              test::slurp(bench.global() / "AGENTS.md") + "\nСнизу.\n");
         }},
    };
    int kills = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // What a run that is never interrupted leaves: the new pair.
        test::SkillsBench reference;
        writePackage(reference);
        row.arrange(reference);
        const auto old = pairIn(reference);
        const auto steps = points("global", reference, "analyst");
        ASSERT_GE(steps.size(), 3u);
        const auto fresh = pairIn(reference);
        // If the pair did not change, the later check `after == old || after == fresh` would pass
        // without testing anything.
        ASSERT_NE(fresh, old);

        // `killAt` runs from 1 through the number of points, so every reported point is killed
        // once. Each kill gets its own bench, built the same way as the reference.
        for (long killAt = 1; killAt <= static_cast<long>(steps.size()); ++killAt) {
            SCOPED_TRACE("killed at " + steps[killAt - 1]);
            test::SkillsBench bench;
            writePackage(bench);
            row.arrange(bench);
            const auto result = runChild("global", bench, "analyst", killAt);
            // A signaled exit shows the child reached the kill point rather than ending on its
            // own.
            ASSERT_TRUE(result.signaled) << result.standardError;
            ++kills;

            // Recovery settles any pending transaction first. Only then are the files compared,
            // and the pending file must be gone.
            AwarenessTransaction::recovery(bench.global());
            const auto after = pairIn(bench);
            EXPECT_TRUE(after == old || after == fresh);
            EXPECT_FALSE(fs::exists(bench.global() / ".orvek-awareness-pending.json"));

            const auto package =
                bundledFiles(bench.locations(), {"toolkit/common", "toolkit/profiles/analyst"});
            // A normal install after the crash must arrive at exactly the reference pair.
            installGlobal(bench.locations(), package, std::string("analyst"),
                          bench.home / "ws-analyst");
            EXPECT_EQ(pairIn(bench), fresh);
        }
    }
    // Records the total number of kills across all rows in the test report.
    RecordProperty("kills", kills);
}

TEST(SkillsCrashTest, AKilledWorkspaceCreationLeavesNoWorkspaceOrAWholeOne) {
    test::SkillsBench reference;
    writePackage(reference);
    const auto steps = points("workspace", reference, "developer");
    const auto folder = reference.home / "Documents/Orvek Workspaces/developer";
    // A snapshot of the completed workspace from the uninterrupted run. Every killed run is
    // compared with it.
    const auto whole = test::snapshot(folder);
    ASSERT_FALSE(whole.empty());

    int kills = 0;
    for (long killAt = 1; killAt <= static_cast<long>(steps.size()); ++killAt) {
        SCOPED_TRACE("killed at " + steps[killAt - 1]);
        test::SkillsBench bench;
        writePackage(bench);
        const auto result = runChild("workspace", bench, "developer", killAt);
        ASSERT_TRUE(result.signaled) << result.standardError;
        ++kills;

        const auto workspace = bench.home / "Documents/Orvek Workspaces/developer";
        // A partial workspace must never be visible. If the folder exists at all, it must already
        // match the whole one.
        if (fs::exists(workspace)) {
            EXPECT_EQ(test::snapshot(workspace), whole);
        }
        // Preparing the profile again after the kill must succeed and produce the whole workspace.
        EXPECT_EQ(test::outcomeOf([&] { (void)prepareProfile(bench.core(), "developer"); }),
                  test::kPassed);
        EXPECT_EQ(test::snapshot(workspace), whole);
    }
    RecordProperty("kills", kills);
}

} // namespace
} // namespace orvek::skills
