/*
 * Tests how `bundledFiles` loads the toolkit package. Several roots are merged into one map keyed
 * by each file's path below its root, and hidden files and large contents are kept. Failures are
 * checked by the exact message that `outcomeOf` returns: duplicate paths, a reserved marker at a
 * root, a missing root, an unreadable folder and any symbolic link. `ObeyingModes` drops root's
 * permission-bypass capabilities so the unreadable-folder case can also run as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <filesystem>
#include <functional>

#include "Fixtures.h"
#include "Outcome.h"
#include "SkillsBench.h"
#include "skills/ToolkitPackage.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// These messages are compared verbatim with what the failing load reports.
constexpr const char* kMissing = "Пакет направления отсутствует.";
constexpr const char* kIncomplete = "Не удалось прочитать пакет направления целиком.";
constexpr const char* kDamaged = "Повреждён пакет направления.";
constexpr const char* kLink =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";

// Only the common root and the developer profile are loaded. Files under the analyst profile must
// never appear.
const std::vector<std::string> kRoots = {"toolkit/common", "toolkit/profiles/developer"};

TEST(ToolkitPackageTest, MergesBothRootsByRelativePathWithHiddenFilesAndFullContent) {
    test::SkillsBench bench;
    // The file is 1,048,593 bytes, which checks that content over one mebibyte comes back whole.
    const auto large = test::pseudoRandomBytes(1024 * 1024 + 17, 3);
    bench.package("common/guide.md", "общее");
    bench.package("common/templates/brief.md", "бриф");
    bench.package("profiles/developer/AGENTS.md", "инструкции");
    bench.package("profiles/developer/.opencode/skills/orvek-code/SKILL.md", "навык");
    bench.package("profiles/developer/templates/review.md", "ревью");
    bench.package("profiles/developer/nested/.orvek-profile.json", "{}");
    bench.package("profiles/developer/big.bin", large);
    bench.package("profiles/analyst/AGENTS.md", "другое направление");

    const auto map = bundledFiles(bench.locations(), kRoots);

    // Keys drop the root prefix, so files from both roots share one namespace. Dot-named files and
    // folders are kept, and a marker below a root's top level is allowed.
    const PackageMap expected = {
        {"guide.md", "общее"},
        {"templates/brief.md", "бриф"},
        {"AGENTS.md", "инструкции"},
        {".opencode/skills/orvek-code/SKILL.md", "навык"},
        {"templates/review.md", "ревью"},
        {"nested/.orvek-profile.json", "{}"},
        {"big.bin", large},
    };
    EXPECT_EQ(map, expected);
}

TEST(ToolkitPackageTest, EmptyRootsAndAnEmptyListGiveNothing) {
    test::SkillsBench bench;
    fs::create_directories(bench.resources() / "toolkit/common");
    fs::create_directories(bench.resources() / "toolkit/profiles/developer/empty");
    // An empty folder contributes no entry, and an empty list of roots reads nothing.
    EXPECT_TRUE(bundledFiles(bench.locations(), kRoots).empty());
    EXPECT_TRUE(bundledFiles(bench.locations(), {}).empty());
}

TEST(ToolkitPackageTest, RefusesDamagedPackages) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;
    };
    // Rows cover three cases. A relative path present in both roots is a conflict. The same file
    // name in different folders is not. The profile marker placed directly at a root is refused.
    const std::vector<Row> rows = {
        {"the same path in both roots",
         {{"common/AGENTS.md", "a"}, {"profiles/developer/AGENTS.md", "b"}},
         kDamaged},
        {"the same name in different folders is fine",
         {{"common/a/notes.md", "a"}, {"profiles/developer/b/notes.md", "b"}},
         test::kPassed},
        {"the reserved marker at a root",
         {{"common/x.md", "a"}, {"profiles/developer/.orvek-profile.json", "{}"}},
         kDamaged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::SkillsBench bench;
        for (const auto& [path, bytes] : row.files)
            bench.package(path, bytes);
        EXPECT_EQ(test::outcomeOf([&] { (void)bundledFiles(bench.locations(), kRoots); }),
                  row.expected);
    }
}

TEST(ToolkitPackageTest, AMissingRootFailsTheLoad) {
    test::SkillsBench bench;
    bench.package("common/guide.md", "общее");
    const auto outcome = test::outcomeOf([&] { (void)bundledFiles(bench.locations(), kRoots); });
    // The load may report the missing root either as absent or as an incomplete read, so both
    // messages are accepted.
    EXPECT_TRUE(outcome == kMissing || outcome == kIncomplete) << outcome;
}

// Root reads every folder whatever its mode; for as long as this lives the calling thread
// obeys the modes like any user, so an unreadable folder is refused by the kernel itself.
class ObeyingModes {
public:
    ObeyingModes() {
#if defined(__linux__)
        // Only root needs the change. Other users are already bound by folder modes.
        if (::geteuid() != 0)
            return;
        // With a version 3 header, the kernel fills two data structs, so `m_saved` holds both
        // halves of the current capability sets.
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Both capabilities have numbers below 32, so they live in the first struct. Only their
        // effective bits are cleared, and the permitted set still allows the restore.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        // A header pid of 0 targets the calling thread only.
        m_reduced = ::syscall(SYS_capset, &m_header, reduced) == 0;
#endif
    }
    ~ObeyingModes() {
#if defined(__linux__)
        // The saved sets are restored only if the reduction took effect.
        if (m_reduced)
            (void)::syscall(SYS_capset, &m_header, m_saved);
#endif
    }
    ObeyingModes(const ObeyingModes&) = delete;
    ObeyingModes& operator=(const ObeyingModes&) = delete;

    [[nodiscard]] bool active() const {
        return ::geteuid() != 0 || m_reduced;
    }

private:
#if defined(__linux__)
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
#endif
    bool m_reduced = false;
};

TEST(ToolkitPackageTest, AFolderTheWalkCannotOpenFailsAsIncomplete) {
    test::SkillsBench bench;
    bench.package("common/guide.md", "общее");
    bench.package("profiles/developer/AGENTS.md", "инструкции");
    bench.package("profiles/developer/locked/SKILL.md", "навык");
    const auto locked = bench.resources() / "toolkit/profiles/developer/locked";
    // Mode `none` lets no one list or enter the folder.
    fs::permissions(locked, fs::perms::none);

    std::string outcome;
    {
        const ObeyingModes modes;
        if (!modes.active())
            GTEST_SKIP() << "cannot make root obey folder modes here";
        outcome = test::outcomeOf([&] { (void)bundledFiles(bench.locations(), kRoots); });
    }
    // The mode is restored so the folder can be listed and removed again.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(outcome, kIncomplete);
}

TEST(ToolkitPackageTest, RefusesLinksAnywhereEvenWhenTheyPointInside) {
    const std::vector<std::pair<const char*, std::function<void(const test::SkillsBench&)>>> rows =
        {
            {"a linked file",
             [](const test::SkillsBench& bench) {
                 // The relative target resolves to a real file in the same folder. The load must
                 // refuse it anyway.
                 fs::create_symlink("guide.md", bench.resources() / "toolkit/common/copy.md");
             }},
            {"a linked folder",
             [](const test::SkillsBench& bench) {
                 fs::create_directory_symlink("../common",
                                              bench.resources() / "toolkit/profiles/developer/c");
             }},
            {"a linked root",
             [](const test::SkillsBench& bench) {
                 // Here the root itself is a link, not something inside it.
                 fs::remove_all(bench.resources() / "toolkit/profiles/developer");
                 fs::create_directory_symlink("../common",
                                              bench.resources() / "toolkit/profiles/developer");
             }},
        };
    for (const auto& [name, link] : rows) {
        SCOPED_TRACE(name);
        test::SkillsBench bench;
        bench.package("common/guide.md", "общее");
        bench.package("profiles/developer/AGENTS.md", "инструкции");
        link(bench);
        EXPECT_EQ(test::outcomeOf([&] { (void)bundledFiles(bench.locations(), kRoots); }), kLink);
    }
}

} // namespace
} // namespace orvek::skills
