/*
 * Tests installGlobal, which copies a role package's .opencode/skills files into the global
 * opencode folder. It records their hashes, the role-to-workspace map and the managed AGENTS.md
 * section in .orvek-awareness.json, then places that section in AGENTS.md. Most tests build a
 * SkillsBench home, install one role, then a second role or a repeat, and compare the state, the
 * files or a snapshot of the home. Each refusal is checked both by the message outcomeOf returns
 * and by a snapshot taken beforehand, so a refused run must leave every file unchanged. Two groups
 * probe limits: an AGENTS.md right at the read limit, and a 3 GiB sparse file hashed inside a
 * forked child whose peak memory is measured.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "Outcome.h"
#include "SkillsBench.h"
#include "Snapshot.h"
#include "base/CrashPoint.h"
#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "skills/AwarenessSection.h"
#include "skills/AwarenessTransaction.h"
#include "skills/GlobalSkills.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// Refusal messages, compared with what outcomeOf returns either by prefix or as the whole text, so
// they must match the installer's wording byte for byte.
constexpr const char* kStateDamaged = "Каталог глобальных навыков повреждён. Файлы сохранены.";
constexpr const char* kCatalogueDamaged = "Повреждён каталог глобальных навыков.";
constexpr const char* kExists =
    "Глобальный навык изменён или уже существует. Пользовательские файлы сохранены.";
constexpr const char* kOwnedChanged =
    "Ранее установленный глобальный навык изменён. Файлы сохранены.";

// Only the two .opencode/skills/ entries reach the global folder, with .opencode/ stripped to give
// skills/orvek-code/...; AGENTS.md and templates/brief.md stay out, as the first test checks for
// templates.
const PackageMap kDeveloper = {
    {"AGENTS.md", "dev"},
    {"templates/brief.md", "brief"},
    {".opencode/skills/orvek-code/SKILL.md", "code skill"},
    {".opencode/skills/orvek-code/checklist.md", "checklist"},
};
// A second role whose one skill, orvek-data, does not overlap the developer's, so after both
// installs the state holds three hashes.
const PackageMap kAnalyst = {
    {"AGENTS.md", "analyst"},
    {".opencode/skills/orvek-data/SKILL.md", "data skill"},
};

// Reader of the recorded state for tests outside the fixture; it reads the same file as
// GlobalSkillsTest::state.
base::JsonValue state(const test::SkillsBench& bench) {
    return base::readObject(bench.global() / ".orvek-awareness.json");
}

class GlobalSkillsTest : public ::testing::Test {
protected:
    // Installs into ws-<role> under the home, which is the path the profiles map is then expected
    // to record.
    void install(const PackageMap& package, const std::string& role) {
        installGlobal(bench.locations(), package, role, bench.home / ("ws-" + role));
    }
    [[nodiscard]] base::JsonValue state() const {
        return base::readObject(bench.global() / ".orvek-awareness.json");
    }
    [[nodiscard]] std::string skill(const std::string& name) const {
        return test::slurp(bench.global() / name);
    }

    test::SkillsBench bench;
};

TEST_F(GlobalSkillsTest, FirstRunInstallsTheSkillsAndRecordsThemWithTheSection) {
    install(kDeveloper, "developer");

    EXPECT_EQ(skill("skills/orvek-code/SKILL.md"), "code skill");
    EXPECT_EQ(skill("skills/orvek-code/checklist.md"), "checklist");
    EXPECT_FALSE(fs::exists(bench.global() / "templates"));
    // Skill files get 0600 and skill folders 0700; only the permission bits are compared.
    EXPECT_EQ(test::modeOf(bench.global() / "skills/orvek-code/SKILL.md") & 0777, 0600u);
    EXPECT_EQ(test::modeOf(bench.global() / "skills/orvek-code") & 0777, 0700u);

    const auto recorded = state();
    // Hashes are keyed by the path under the global folder, not by the package path.
    EXPECT_EQ(recorded["hashes"],
              base::JsonValue({{"skills/orvek-code/SKILL.md", base::hash("code skill")},
                               {"skills/orvek-code/checklist.md", base::hash("checklist")}}));
    EXPECT_EQ(recorded["profiles"],
              base::JsonValue({{"developer", (bench.home / "ws-developer").string()}}));
    const auto agents = test::slurp(bench.global() / "AGENTS.md");
    // With no AGENTS.md of the user's beforehand, the whole file is exactly the recorded section.
    EXPECT_EQ(agents, recorded["section"].get<std::string>());
    EXPECT_NE(agents.find("Установленные навыки: orvek-code.\n"), std::string::npos);
    // A successful run removes its undo record.
    EXPECT_FALSE(fs::exists(bench.global() / ".orvek-awareness-pending.json"));
}

TEST_F(GlobalSkillsTest, ASecondRoleAddsItsSkillsAndKeepsTheFirst) {
    bench.home.write(".config/opencode/AGENTS.md", "Мои правила.");
    install(kDeveloper, "developer");
    install(kAnalyst, "analyst");

    const auto recorded = state();
    EXPECT_EQ(recorded["hashes"].size(), 3u);
    EXPECT_EQ(recorded["profiles"].size(), 2u);
    const auto agents = test::slurp(bench.global() / "AGENTS.md");
    // The user's text stays first and gains a newline before the section's begin marker.
    EXPECT_TRUE(agents.starts_with("Мои правила.\n<!-- ORVEK GLOBAL AWARENESS BEGIN -->"));
    EXPECT_NE(agents.find("Установленные навыки: orvek-code, orvek-data.\n"), std::string::npos);

    // Unchanged skills and roles: both files come out byte for byte the same.
    const auto before = test::snapshot(bench.global());
    // Repeating a role whose skills and workspace are unchanged must write nothing a snapshot
    // could see.
    install(kAnalyst, "analyst");
    EXPECT_EQ(test::snapshot(bench.global()), before);
}

TEST_F(GlobalSkillsTest, WithoutATargetTheRolesDefaultFolderIsRecorded) {
    // With no target each role's default folder is recorded: Movies/Orvek Studio for video and
    // Documents/Orvek Workspaces/analyst for analyst.
    installGlobal(bench.locations(), kAnalyst, std::string("video"), std::nullopt);
    installGlobal(bench.locations(), kAnalyst, std::string("analyst"), std::nullopt);
    EXPECT_EQ(state()["profiles"],
              base::JsonValue(
                  {{"video", (bench.home / "Movies/Orvek Studio").string()},
                   {"analyst", (bench.home / "Documents/Orvek Workspaces/analyst").string()}}));
}

TEST_F(GlobalSkillsTest, RefusalsLeaveEveryFileAsItWas) {
    struct Row {
        const char* name;
        std::function<void(const test::SkillsBench&)> arrange;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"an owned skill edited by the user",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/skills/orvek-code/checklist.md", "моя правка");
         },
         kOwnedChanged},
        {"a foreign skill where the package puts one",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/skills/orvek-data/SKILL.md", "чужой навык");
         },
         kExists},
        {"an owned skill deleted",
         [](const test::SkillsBench& bench) {
             // The recorded skill file is gone, so reading it fails with errno 2 and the message
             // goes on with the path; hence the prefix match below.
             fs::remove(bench.global() / "skills/orvek-code/SKILL.md");
         },
         "errno 2 at "},
        {"the section edited",
         [](const test::SkillsBench& bench) {
             auto text = test::slurp(bench.global() / "AGENTS.md");
             // Replaces the 10 bytes that five Cyrillic letters take in UTF-8 with a Latin
             // spelling, so the section in the file no longer equals the recorded one.
             text.replace(text.find("Орвек"), 10, "Orvek");
             bench.home.write(".config/opencode/AGENTS.md", text);
         },
         "Управляемый раздел инструкций изменён. Файл сохранён."},
        {"the section removed",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/AGENTS.md", "Только мои правила.\n");
         },
         "Управляемый раздел инструкций удалён. Файл сохранён."},
        {"instructions not UTF-8",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/AGENTS.md", "\xfe\xff");
         },
         "Инструкции должны быть в UTF-8."},
        {"state not an object",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/.orvek-awareness.json", "[]");
         },
         "Неподдерживаемый файл настроек."},
        {"state without profiles",
         [](const test::SkillsBench& bench) {
             // Each damaged-state row breaks one field: profiles missing, a hash given as a
             // number, or a null section.
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{},"section":""})");
         },
         kStateDamaged},
        {"state with a number hash",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{"skills/a":1},"profiles":{},"section":""})");
         },
         kStateDamaged},
        {"state with a section that is no text",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{},"profiles":{},"section":null})");
         },
         kStateDamaged},
        {"catalogue name climbing out",
         [](const test::SkillsBench& bench) {
             // Catalogue keys must stay under skills/ with forward slashes; a .. step, a backslash
             // or another top folder all give the catalogue message.
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{"skills/../x":"h"},"profiles":{},"section":""})");
         },
         kCatalogueDamaged},
        {"catalogue name with a backslash",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{"skills\\x":"h"},"profiles":{},"section":""})");
         },
         kCatalogueDamaged},
        {"catalogue name outside skills",
         [](const test::SkillsBench& bench) {
             bench.home.write(".config/opencode/.orvek-awareness.json",
                              R"({"hashes":{"agents/x":"h"},"profiles":{},"section":""})");
         },
         kCatalogueDamaged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh bench for each row, since every arrangement damages its home.
        test::SkillsBench bench;
        // The developer install makes the state, section and owned skills that the arrangement
        // then damages.
        installGlobal(bench.locations(), kDeveloper, std::string("developer"), bench.home / "ws");
        row.arrange(bench);
        // Taken after the damage, so the check below demands that the refused analyst run changed
        // nothing, the damage included.
        const auto before = test::snapshot(bench.home.path(), true);
        const auto outcome = test::outcomeOf([&] {
            installGlobal(bench.locations(), kAnalyst, std::string("analyst"), bench.home / "a");
        });
        // Prefix match, so the errno row can carry its path after the text.
        EXPECT_TRUE(outcome.starts_with(row.expected)) << outcome;
        EXPECT_EQ(test::snapshot(bench.home.path(), true), before);
    }
}

TEST_F(GlobalSkillsTest, AFileIdenticalToThePackageIsAdopted) {
    // A file already holding exactly the package bytes is taken as owned: its hash enters the
    // state instead of causing a refusal.
    bench.home.write(".config/opencode/skills/orvek-data/SKILL.md", "data skill");
    install(kAnalyst, "analyst");
    EXPECT_EQ(state()["hashes"]["skills/orvek-data/SKILL.md"], base::hash("data skill"));
}

TEST_F(GlobalSkillsTest, TheEarlierVideoEditSkillIsUpgradedWithABackup) {
    const std::string earlier = "earlier video edit skill";
    const PackageMap video = {{".opencode/skills/orvek-video-edit/SKILL.md", "new edit skill"}};
    // Runs the video install, naming the one earlier edit-skill hash that may be replaced.
    const auto upgrade = [&](std::string_view known) {
        installGlobal(bench.locations(), video, std::string("video"), bench.home / "v",
                      {.earlierVideoEditHash = known});
    };
    // The earlier release recorded the skill it installed, with the section it wrote.
    const SkillCatalogue catalogue = {{"skills/orvek-video-edit/SKILL.md", base::hash(earlier)}};
    // Rebuilds the state and section an earlier release would leave: the earlier skill recorded,
    // with no roles.
    const auto section = awarenessSection(bench.global(), catalogue, {});
    bench.home.write(".config/opencode/skills/orvek-video-edit/SKILL.md", earlier);
    bench.home.write(".config/opencode/AGENTS.md", section);
    bench.home.write(".config/opencode/.orvek-awareness.json",
                     awarenessState(catalogue, {}, section));

    // Only the one known earlier content may be replaced.
    EXPECT_EQ(test::outcomeOf([&] { upgrade(kEarlierVideoEditHash); }), kExists);
    // With a hash matching both the file on disk and the state, the skill is replaced and the
    // earlier bytes are kept in a backup beside it.
    upgrade(base::hash(earlier));

    EXPECT_EQ(skill("skills/orvek-video-edit/SKILL.md"), "new edit skill");
    std::vector<std::string> backups;
    // Collects every SKILL.md.backup-* file; exactly one, holding the earlier text, must exist.
    for (const auto& entry : fs::directory_iterator(bench.global() / "skills/orvek-video-edit"))
        if (entry.path().filename().string().starts_with("SKILL.md.backup-"))
            backups.push_back(test::slurp(entry.path()));
    EXPECT_EQ(backups, std::vector<std::string>{earlier});
    // The state now records the new content, so a later run sees the skill as owned.
    EXPECT_EQ(state()["hashes"]["skills/orvek-video-edit/SKILL.md"], base::hash("new edit skill"));
}

TEST_F(GlobalSkillsTest, TheEarlierVideoEditSkillIsKeptUnlessTheStateRecordsIt) {
    const std::string earlier = "earlier video edit skill";
    const PackageMap video = {{".opencode/skills/orvek-video-edit/SKILL.md", "new edit skill"}};
    struct Row {
        const char* name;
        SkillCatalogue catalogue;
    };
    // Both rows pass the matching earlier hash, yet the state records either other content or
    // nothing for the skill; either way the file counts as the user's, and the run refuses with no
    // change.
    const std::vector<Row> rows = {
        {"the state records other content",
         {{"skills/orvek-video-edit/SKILL.md", base::hash("other edit skill")}}},
        {"the state does not record the skill", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::SkillsBench bench;
        const auto section = awarenessSection(bench.global(), row.catalogue, {});
        bench.home.write(".config/opencode/skills/orvek-video-edit/SKILL.md", earlier);
        bench.home.write(".config/opencode/AGENTS.md", section);
        bench.home.write(".config/opencode/.orvek-awareness.json",
                         awarenessState(row.catalogue, {}, section));
        const auto before = test::snapshot(bench.home.path(), true);
        EXPECT_EQ(test::outcomeOf([&] {
                      installGlobal(bench.locations(), video, std::string("video"),
                                    bench.home / "v",
                                    {.earlierVideoEditHash = base::hash(earlier)});
                  }),
                  kExists);
        EXPECT_EQ(test::snapshot(bench.home.path(), true), before);
    }
}

// The undo record holds the old and the new "AGENTS.md" in Base64, well over a settings file's
// limit, and is read back with a limit of its own. An "AGENTS.md" that would grow past what
// the next run can read is refused before anything is written.
TEST(GlobalSkillsLargeInstructions, AnInstructionsFileUpToTheLimitInstallsRecoversAndStays) {
    // Text of exactly size bytes ending in a newline; for example, size 1000 gives 999 letters and
    // a newline.
    const auto userText = [](std::size_t size) { return std::string(size - 1, 'a') + "\n"; };
    const auto workspace = [](const test::SkillsBench& bench) { return bench.home / "ws"; };
    // How much the first section adds to a file of the user's.
    const auto growth = [&](const test::SkillsBench& bench) {
        // Rebuilds the catalogue the developer install records by stripping .opencode/ from each
        // skill path, so this section equals the one installGlobal writes.
        SkillCatalogue catalogue;
        for (const auto& [path, bytes] : kDeveloper)
            if (path.starts_with(".opencode/skills/"))
                catalogue.emplace(path.substr(std::string_view(".opencode/").size()),
                                  base::hash(bytes));
        const auto section =
            awarenessSection(bench.global(), catalogue, {{"developer", workspace(bench).string()}});
        // The bytes the section adds to a 1000-byte user file; the sizes below assume the same
        // growth for any file that ends in a newline.
        return placeSection(userText(1000), std::nullopt, section).agents.size() - 1000;
    };

    {
        SCOPED_TRACE("the new file exactly at the limit");
        test::SkillsBench bench;
        // Chosen so that AGENTS.md after the install is exactly base::kReadLimit bytes.
        const auto size = base::kReadLimit - growth(bench);
        bench.home.write(".config/opencode/AGENTS.md", userText(size));
        // Stopped after the instructions were committed: the record stays for the next run.
        const auto stop = [](base::CrashPoint point, std::string_view subject) {
            // Throws once AGENTS.md is committed, leaving the new instructions in place and the
            // undo record behind.
            if (point == base::CrashPoint::committed && subject == "AGENTS.md")
                throw std::runtime_error("stopped");
        };
        EXPECT_THROW(installGlobal(bench.locations(), kDeveloper, std::string("developer"),
                                   workspace(bench), {.crashPoints = stop}),
                     std::runtime_error);
        ASSERT_TRUE(fs::exists(bench.global() / ".orvek-awareness-pending.json"));
        // The record holds both files in Base64, so it exceeds the settings limit, yet recovery
        // must still read it.
        EXPECT_GT(fs::file_size(bench.global() / ".orvek-awareness-pending.json"),
                  base::kReadLimit);

        // Recovery puts back the user's file byte for byte from the record.
        AwarenessTransaction::recovery(bench.global());
        EXPECT_EQ(test::slurp(bench.global() / "AGENTS.md"), userText(size));
        installGlobal(bench.locations(), kDeveloper, std::string("developer"), workspace(bench));
        // A clean run then writes the file exactly at the limit.
        EXPECT_EQ(fs::file_size(bench.global() / "AGENTS.md"), base::kReadLimit);
        // A further run must read that file at the limit, keep the two developer skill hashes and
        // leave no record.
        installGlobal(bench.locations(), kDeveloper, std::string("developer"), workspace(bench));
        EXPECT_FALSE(fs::exists(bench.global() / ".orvek-awareness-pending.json"));
        EXPECT_EQ(state(bench)["hashes"].size(), 2u);
    }
    {
        SCOPED_TRACE("the new file a byte over the limit");
        test::SkillsBench bench;
        // One byte more makes the new file exceed the limit; the run refuses before writing, so
        // the snapshot below is unchanged.
        const auto size = base::kReadLimit - growth(bench) + 1;
        bench.home.write(".config/opencode/AGENTS.md", userText(size));
        const auto before = test::snapshot(bench.home.path(), true);
        EXPECT_EQ(test::outcomeOf([&] {
                      installGlobal(bench.locations(), kDeveloper, std::string("developer"),
                                    workspace(bench));
                  }),
                  "Файл настроек слишком большой.");
        EXPECT_EQ(test::snapshot(bench.home.path(), true), before);
    }
}

// What a child running `installGlobal` said and the most memory it held.
struct ChildRun {
    // The text the child wrote to the pipe.
    std::string outcome;
    // ru_maxrss of the child alone, as reported by wait4.
    long peakKilobytes = 0;
};

// Runs step in a forked child so its peak memory is measured apart from the test process. The
// child sends its outcome through a pipe and exits 0 only if the whole text was written. The
// parent reads to end of file, then reaps the child with wait4 to get its rusage. A failed pipe, a
// failed fork or an abnormal end throws.
ChildRun inChild(const std::function<void()>& step) {
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    const auto child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    // The child closes the read end, runs the step and leaves with _exit, which skips exit
    // handlers and the stdio buffers copied from the parent.
    if (child == 0) {
        ::close(ends[0]);
        const auto outcome = test::outcomeOf(step);
        const auto written = ::write(ends[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    ChildRun run;
    char buffer[4096];
    // End of file comes only once the child has exited and the parent's own write end is closed,
    // which is why that close comes first.
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        run.outcome.append(buffer, static_cast<std::size_t>(count));
    ::close(ends[0]);
    int status = 0;
    struct rusage usage {};
    // A child killed by a signal, or one exiting 1 after a short write, is an error, not an
    // outcome.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("the install child did not end normally");
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

// Whatever size a person's file under a skill's name has, it is hashed in pieces: a child whose
// install read the 3 GiB file whole would peak at 3 GiB. The file is sparse, so it costs no disk.
TEST(GlobalSkillsLargeFile, AHugeFileUnderASkillsNameIsRefusedInLittleMemory) {
    // 3 << 30 bytes, that is 3 GiB.
    constexpr off_t kHuge = off_t{3} << 30;
    // 512 * 1024 kilobytes, that is 512 MiB, well below the 3 GiB that reading the file whole
    // would take.
    constexpr long kPeakLimitKilobytes = 512 * 1024;
    struct Row {
        const char* name;
        const char* file;
        std::string expected;
    };
    const Row rows[] = {
        {"an owned skill of the role prepared before", "skills/orvek-code/checklist.md",
         kOwnedChanged},
        {"where the package puts a skill", "skills/orvek-data/SKILL.md", kExists},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::SkillsBench bench;
        installGlobal(bench.locations(), kDeveloper, std::string("developer"), bench.home / "ws");
        const auto huge = bench.global() / row.file;
        fs::create_directories(huge.parent_path());
        {
            // Creates the file empty, then resize_file extends it to 3 GiB without writing data,
            // so it is sparse.
            std::ofstream(huge, std::ios::app).flush();
            fs::resize_file(huge, static_cast<std::uintmax_t>(kHuge));
        }
        // Kept to check that the refused run left the instructions and the state as they were.
        const auto agents = test::slurp(bench.global() / "AGENTS.md");
        const auto recorded = test::slurp(bench.global() / ".orvek-awareness.json");

        const auto run = inChild([&] {
            installGlobal(bench.locations(), kAnalyst, std::string("analyst"), bench.home / "a");
        });

        EXPECT_EQ(run.outcome, row.expected);
        EXPECT_LT(run.peakKilobytes, kPeakLimitKilobytes);
        EXPECT_EQ(fs::file_size(huge), static_cast<std::uintmax_t>(kHuge));
        EXPECT_EQ(test::slurp(bench.global() / "AGENTS.md"), agents);
        EXPECT_EQ(test::slurp(bench.global() / ".orvek-awareness.json"), recorded);
        EXPECT_FALSE(fs::exists(bench.global() / ".orvek-awareness-pending.json"));
        // Where an owned skill was changed, the analyst's new skill folder must not have been
        // created either.
        if (row.expected == kOwnedChanged) {
            EXPECT_FALSE(fs::exists(bench.global() / "skills/orvek-data"));
        }
        std::cout << "peak memory of the install beside a " << (kHuge >> 30)
                  << " GiB file: " << run.peakKilobytes / 1024 << " MiB\n";
    }
}

} // namespace
} // namespace orvek::skills
