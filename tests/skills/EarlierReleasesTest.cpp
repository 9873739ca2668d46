/*
 * Tests how the skills step moves an installation from an earlier toolkit release to the shipped
 * one, using a SkillsBench home. ToolkitUpgradeTest lays the earlier package over the shipped one,
 * prepares every role, then switches back to the shipped package. It checks that workspaces are
 * adopted unchanged, that changed global skills are replaced with exactly one backup, and that the
 * state file records the new hashes; a skill the user edited is refused instead. EarlierRecordTest
 * builds a small package and shows that only a well-formed earlier-releases.json for the right
 * role lets a changed skill be replaced.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Outcome.h"
#include "SkillsBench.h"
#include "Snapshot.h"
#include "TestPaths.h"
#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "base/ProcessRunner.h"
#include "skills/RoleWorkspace.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// Outcome when an installed global skill is not the text the wizard recorded.
constexpr const char* kExists =
    "Глобальный навык изменён или уже существует. Пользовательские файлы сохранены.";
constexpr const char* kMismatch = "code WORKSPACE_CONFLICT: Рабочая папка уже существует или пакет "
                                  "изменился. Её файлы сохранены.";
// Where skill files sit inside a role's package.
constexpr std::string_view kSkillsPrefix = ".opencode/skills/";

std::vector<std::string> roles() {
    return {std::begin(installer::InstallerCore::profileIDs),
            std::end(installer::InstallerCore::profileIDs)};
}

// The files found under `folder`, by relative path.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    // Only regular files are kept; other snapshot entries are skipped.
    std::map<std::string, std::string> files;
    for (const auto& [relative, entry] : test::snapshot(folder))
        if (entry.kind == test::SnapshotEntry::Kind::file)
            files.emplace(relative, entry.content);
    return files;
}

// The backups left beside `file`.
std::vector<fs::path> backupsOf(const fs::path& file) {
    std::vector<fs::path> backups;
    // For SKILL.md this matches any sibling whose name starts with "SKILL.md.backup-".
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".backup-"))
            backups.push_back(entry.path());
    return backups;
}

// The toolkit the application ships, and the release before it: the shipped package with the
// earlier text of every file that has changed since (tests/data/toolkit-earlier).
class ToolkitUpgradeTest : public ::testing::Test {
protected:
    // The helper is installed and the earlier package put in place before the earlier files are
    // read, so each test starts in the earlier release.
    ToolkitUpgradeTest() {
        bench.installHelper();
        useEarlierRelease();
        for (const auto& [relative, bytes] : filesUnder(ORVEK_TOOLKIT_EARLIER))
            earlier.emplace(relative, bytes);
    }

    void useEarlierRelease() const {
        // The shipped toolkit comes first and the earlier files are copied over it, so files
        // unchanged since keep their shipped bytes.
        bench.useShippedToolkit();
        const auto copy = base::run("/bin/cp",
                                    {"-R", std::string(ORVEK_TOOLKIT_EARLIER) + "/.",
                                     (bench.resources() / "toolkit").string()},
                                    std::nullopt, 60);
        // An assertion failure here returns from this helper only; the caller carries on.
        ASSERT_EQ(copy.status, 0) << copy.standardError;
    }

    // Catalogue name → (earlier bytes, shipped bytes) of every global skill file whose text
    // changed, and the role whose package holds it.
    struct Changed {
        std::string before;
        std::string after;
        std::string role;
    };
    // For "profiles/analyst/.opencode/skills/x/SKILL.md", the slash searched from index 9 ends
    // "analyst", giving role "analyst" and catalogue name "skills/x/SKILL.md". Files under common/
    // count as the developer role's.
    [[nodiscard]] std::map<std::string, Changed> changedSkills() const {
        std::map<std::string, Changed> changed;
        for (const auto& [relative, before] : earlier) {
            std::string role = "developer";
            std::string inPackage = relative;
            if (relative.starts_with("profiles/")) {
                const auto slash = relative.find('/', 9);
                role = relative.substr(9, slash - 9);
                inPackage = relative.substr(slash + 1);
            } else {
                inPackage = relative.substr(std::string_view("common/").size());
            }
            if (!inPackage.starts_with(kSkillsPrefix))
                continue;
            // The shipped text is read from the resources folder, because the bench's own copy
            // holds the earlier text.
            const auto after = test::slurp(fs::path(ORVEK_RESOURCES_DIR) / "toolkit" / relative);
            if (after != before)
                changed.emplace(inPackage.substr(std::string_view(".opencode/").size()),
                                Changed{before, after, role});
        }
        return changed;
    }

    test::SkillsBench bench;
    std::map<std::string, std::string> earlier;
};

TEST_F(ToolkitUpgradeTest, AnUntouchedEarlierInstallationIsUpgradedOnTheNextRun) {
    const auto changed = changedSkills();
    ASSERT_FALSE(changed.empty()) << "the fixture holds no earlier skill text";

    // The first run uses the earlier release and installs a workspace for each role.
    std::map<std::string, fs::path> folders;
    for (const auto& role : roles())
        folders[role] = prepareProfile(bench.core(), role);
    std::map<std::string, std::map<std::string, test::SnapshotEntry>> workspaces;
    for (const auto& [role, folder] : folders)
        workspaces[role] = test::snapshot(folder, true);

    bench.useShippedToolkit();
    for (const auto& role : roles()) {
        SCOPED_TRACE(role);
        // The same folder comes back, and its files are left as they are.
        EXPECT_EQ(prepareProfile(bench.core(), role), folders[role]);
        // Adopted, not rewritten: the workspace's files are the person's from now on.
        EXPECT_EQ(test::snapshot(folders[role], true), workspaces[role]);
    }

    for (const auto& [name, text] : changed) {
        SCOPED_TRACE(name);
        // Each changed global skill now holds the shipped text, and one backup holds the earlier
        // text.
        const auto installed = bench.global() / name;
        EXPECT_EQ(test::slurp(installed), text.after);
        const auto backups = backupsOf(installed);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(test::slurp(backups.front()), text.before);
    }
    // The state file records the shipped text's hash for each replaced skill.
    const auto state = base::readObject(bench.global() / ".orvek-awareness.json");
    for (const auto& [name, text] : changed)
        EXPECT_EQ(state["hashes"][name], base::hash(text.after)) << name;

    // And the run after that finds everything as it left it.
    const auto after = test::snapshot(bench.home.path());
    for (const auto& role : roles())
        EXPECT_EQ(prepareProfile(bench.core(), role), folders[role]);
    // A third run leaves the whole home byte for byte as the second left it.
    EXPECT_EQ(test::snapshot(bench.home.path()), after);
}

TEST_F(ToolkitUpgradeTest, AnEditedSkillOfTheEarlierReleaseIsKept) {
    const auto changed = changedSkills();
    ASSERT_FALSE(changed.empty());
    for (const auto& role : roles())
        (void)prepareProfile(bench.core(), role);

    for (const auto& [name, text] : changed) {
        SCOPED_TRACE(name);
        // The earlier package is put back so the edit below is made against the earlier release.
        useEarlierRelease();
        const auto installed = bench.global() / name;
        const auto original = test::slurp(installed);
        fs::remove(installed);
        // The installed skill gets a note appended, as a user's edit would add one.
        bench.home.write(fs::relative(installed, bench.home.path()), original + "\nМоя заметка.\n");

        bench.useShippedToolkit();
        const auto before = test::snapshot(bench.home.path(), true);
        const auto& role = text.role;
        // With the shipped package, the role's run refuses the edited skill and changes nothing in
        // the home.
        EXPECT_EQ(test::outcomeOf([&] { (void)prepareProfile(bench.core(), role); }), kExists);
        EXPECT_EQ(test::snapshot(bench.home.path(), true), before);

        // Restores the earlier text so later skills in the loop do not meet this edit.
        fs::remove(installed);
        bench.home.write(fs::relative(installed, bench.home.path()), original);
    }
}

// A small package whose one skill and workspace changed since the release recorded for it.
class EarlierRecordTest : public ::testing::Test {
protected:
    // The workspace is prepared with the first release, then the package moves on, so both the
    // skill and the workspace instructions differ from what was installed.
    EarlierRecordTest() {
        bench.package("common/README.md", "общий");
        release("инструкции", "навык");
        folder = prepareProfile(bench.core(), "developer");
        release("инструкции 2", "навык 2");
    }

    void release(std::string_view instructions, std::string_view skill) const {
        bench.package("profiles/developer/AGENTS.md", instructions);
        bench.package("profiles/developer/.opencode/skills/orvek-code/SKILL.md", skill);
    }

    // The record of the first release, as the release tooling writes it.
    [[nodiscard]] base::JsonValue record() const {
        // The skill's hashes by catalogue name, and for the developer role the hash of every
        // workspace file by path, including the README that comes from common/.
        return {{"skills", {{"skills/orvek-code/SKILL.md", {base::hash("навык")}}}},
                {"workspaces",
                 {{"developer",
                   {{{"AGENTS.md", base::hash("инструкции")},
                     {"README.md", base::hash("общий")},
                     {".opencode/skills/orvek-code/SKILL.md", base::hash("навык")}}}}}}};
    }

    test::SkillsBench bench;
    fs::path folder;
};

TEST_F(EarlierRecordTest, OnlyAWellFormedRecordOfTheReleaseLetsItBeReplaced) {
    const auto skill = [&] { return test::slurp(bench.global() / "skills/orvek-code/SKILL.md"); };
    struct Case {
        const char* name;
        std::optional<std::string> record;
        const char* outcome;
    };
    // Variants: the workspace filed under another role, no workspaces at all, and an extra value
    // of another form in the skill's hash list.
    auto otherRole = record();
    otherRole["workspaces"]["analyst"] = otherRole["workspaces"]["developer"];
    otherRole["workspaces"].erase("developer");
    auto skillOnly = record();
    skillOnly["workspaces"] = base::JsonValue::object();
    auto badHash = record();
    badHash["skills"]["skills/orvek-code/SKILL.md"].push_back("ABC");
    const Case cases[] = {
        {"no record", std::nullopt, kMismatch},
        {"not JSON", "{", kMismatch},
        {"another shape", R"({"skills":[],"workspaces":{}})", kMismatch},
        {"a hash of another form", base::json(badHash), kMismatch},
        {"another role's workspace", base::json(otherRole), kMismatch},
        {"the skill but not the workspace", base::json(skillOnly), kMismatch},
        {"the release", base::json(record()), test::kPassed},
    };
    for (const auto& [name, text, outcome] : cases) {
        SCOPED_TRACE(name);
        // Each case starts with no record in the bench's toolkit and then writes its own.
        fs::remove(bench.resources() / "toolkit/earlier-releases.json");
        if (text)
            bench.package("earlier-releases.json", *text);
        const auto before = test::snapshot(bench.home / ".config", true);
        EXPECT_EQ(test::outcomeOf([&] { (void)prepareProfile(bench.core(), "developer"); }),
                  outcome);
        // Every refused case leaves the whole .config tree as it was.
        if (std::string_view(outcome) != test::kPassed) {
            EXPECT_EQ(test::snapshot(bench.home / ".config", true), before);
        }
    }
    // After the passing case, the global skill has the new text while the workspace keeps the
    // instructions of the first release.
    EXPECT_EQ(skill(), "навык 2");
    EXPECT_EQ(test::slurp(folder / "AGENTS.md"), "инструкции");
}

TEST_F(EarlierRecordTest, ASkillTheCatalogueDoesNotOwnIsNotReplaced) {
    bench.package("earlier-releases.json", base::json(record()));
    // The earlier text, put back by someone after the wizard had recorded another.
    auto state = base::readObject(bench.global() / ".orvek-awareness.json");
    // The state now records another text's hash, so the installed skill, though it matches the
    // release record, is not what the wizard recorded.
    state["hashes"]["skills/orvek-code/SKILL.md"] = base::hash("чужой");
    fs::remove(bench.global() / ".orvek-awareness.json");
    bench.home.write(".config/opencode/.orvek-awareness.json", base::json(state));
    const auto before = test::snapshot(bench.home / ".config", true);
    // The skill is refused as existing, and nothing under .config changes.
    EXPECT_EQ(test::outcomeOf([&] { (void)prepareProfile(bench.core(), "developer"); }), kExists);
    EXPECT_EQ(test::snapshot(bench.home / ".config", true), before);
}

} // namespace
} // namespace orvek::skills
