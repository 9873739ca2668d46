/*
 * Tests prepareProfile, which builds a role's workspace from the package's common files and the
 * role's profile files in a staging folder. It sets file modes, writes a .orvek-profile.json
 * marker with the files' hashes, moves the folder into place and installs the role's global
 * skills. PackageFixture supplies a two-role package in a fresh home, while ShippedToolkitTest
 * uses the shipped package with the helper installed. A later call on the same folder adopts it
 * when the marker and the set of files still match. Each refusal is checked against its exact
 * message and an unchanged snapshot of the home, and crash-point hooks let a test act between
 * staging and the move.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "Outcome.h"
#include "SkillsBench.h"
#include "Snapshot.h"
#include "TestPaths.h"
#include "base/CrashPoint.h"
#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "base/ProcessRunner.h"
#include "skills/RoleWorkspace.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// Conflict messages: kOccupied for a folder without our marker, kMismatch for a marker or package
// that differs, and kContentsChanged for a listed file that is missing or replaced.
constexpr const char* kOccupied = "code WORKSPACE_CONFLICT: Рабочая папка занята. Выберите другую "
                                  "папку; существующие файлы сохранены.";
constexpr const char* kMismatch = "code WORKSPACE_CONFLICT: Рабочая папка уже существует или пакет "
                                  "изменился. Её файлы сохранены.";
constexpr const char* kContentsChanged =
    "code WORKSPACE_CONFLICT: Состав рабочей папки изменён. Её файлы сохранены.";

// A small package of two roles in a fresh home.
struct PackageFixture {
    // The developer role gets six files counting the common README. notes.shx sits beside check.sh
    // to show that a name only resembling a script stays 0600. The video role's stale
    // opencode.jsonc must give way to generated settings.
    PackageFixture() {
        bench.package("common/README.md", "общий");
        bench.package("profiles/developer/AGENTS.md", "инструкции");
        bench.package("profiles/developer/tools/check.sh", "#!/bin/sh\n");
        bench.package("profiles/developer/tools/report.py", "print(1)\n");
        bench.package("profiles/developer/tools/notes.shx", "x");
        bench.package("profiles/developer/.opencode/skills/orvek-code/SKILL.md", "skill");
        bench.package("profiles/video/AGENTS.md", "видео");
        bench.package("profiles/video/.opencode/opencode.jsonc", "{\"stale\":true}");
    }
    // The developer role's default workspace, used when no parent is given.
    [[nodiscard]] fs::path developer() const {
        return bench.home / "Documents/Orvek Workspaces/developer";
    }
    // A given parent makes prepareProfile create a fresh folder there instead of using the
    // default.
    [[nodiscard]] fs::path prepare(const std::string& role,
                                   const std::optional<fs::path>& parent = std::nullopt) const {
        return prepareProfile(bench.core(), role, parent);
    }

    test::SkillsBench bench;
};

class RoleWorkspaceTest : public ::testing::Test, protected PackageFixture {};

TEST_F(RoleWorkspaceTest, CreatesTheWorkspaceWithModesMarkerAndGlobalSkills) {
    EXPECT_EQ(prepare("developer"), developer());

    const auto files = test::snapshot(developer());
    // The common README lands at the workspace root, next to the role's own files.
    EXPECT_EQ(files.at("README.md").content, "общий");
    EXPECT_EQ(files.at("AGENTS.md").content, "инструкции");
    EXPECT_EQ(files.at("AGENTS.md").mode, 0600u);
    // Files ending in .sh and .py get 0700, other files 0600 and folders 0700.
    EXPECT_EQ(files.at("tools/check.sh").mode, 0700u);
    EXPECT_EQ(files.at("tools/report.py").mode, 0700u);
    EXPECT_EQ(files.at("tools/notes.shx").mode, 0600u);
    EXPECT_EQ(files.at("tools").mode, 0700u);
    EXPECT_EQ(files.at(".opencode/skills/orvek-code/SKILL.md").content, "skill");
    EXPECT_EQ(test::modeOf(bench.home / "Documents/Orvek Workspaces") & 0777, 0700u);

    const auto marker = base::JsonValue::parse(files.at(".orvek-profile.json").content);
    EXPECT_EQ(marker["Profile"], "developer");
    EXPECT_EQ(marker["Version"], 1);
    // Six hashes: the five developer files plus the common README, with the marker itself not
    // counted.
    EXPECT_EQ(marker["Hashes"].size(), 6u);
    EXPECT_EQ(marker["Hashes"]["tools/check.sh"], base::hash("#!/bin/sh\n"));
    EXPECT_EQ(test::slurp(bench.global() / "skills/orvek-code/SKILL.md"), "skill");

    // Nothing of the staging folder is left beside it.
    for (const auto& entry : fs::directory_iterator(developer().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".orvek-stage-"));
}

// An edited README does not stop adoption, and the second call writes nothing into the workspace.
TEST_F(RoleWorkspaceTest, TheSecondCallAdoptsWithoutWritingIntoTheWorkspace) {
    (void)prepare("developer");
    bench.home.write("Documents/Orvek Workspaces/developer/README.md", "моя правка");
    const auto before = test::snapshot(developer(), true);
    EXPECT_EQ(prepare("developer"), developer());
    EXPECT_EQ(test::snapshot(developer(), true), before);
}

TEST_F(RoleWorkspaceTest, RefusesFoldersItCannotAdopt) {
    struct Row {
        const char* name;
        std::function<void(PackageFixture&)> arrange;
        std::string expected;
    };
    // Writes a marker value as JSON into the developer workspace; the rows remove the old marker
    // before calling it.
    const auto marker = [](PackageFixture& test, const base::JsonValue& value) {
        test.bench.home.write("Documents/Orvek Workspaces/developer/.orvek-profile.json",
                              base::json(value));
    };
    const std::vector<Row> rows = {
        {"an empty folder", [](PackageFixture& test) { fs::create_directories(test.developer()); },
         kOccupied},
        {"a file under the workspace's name",
         [](PackageFixture& test) {
             test.bench.home.write("Documents/Orvek Workspaces/developer", "файл");
         },
         kOccupied},
        {"the marker deleted",
         [](PackageFixture& test) {
             (void)test.prepare("developer");
             fs::remove(test.developer() / ".orvek-profile.json");
         },
         kOccupied},
        {"another role's marker",
         [&](PackageFixture& test) {
             (void)test.prepare("developer");
             // Each marker row copies the real marker and changes one field: the role, the version
             // number, or the version written as text.
             auto value = base::readObject(test.developer() / ".orvek-profile.json");
             value["Profile"] = "analyst";
             fs::remove(test.developer() / ".orvek-profile.json");
             marker(test, value);
         },
         kMismatch},
        {"another version",
         [&](PackageFixture& test) {
             (void)test.prepare("developer");
             auto value = base::readObject(test.developer() / ".orvek-profile.json");
             value["Version"] = 2;
             fs::remove(test.developer() / ".orvek-profile.json");
             marker(test, value);
         },
         kMismatch},
        {"the version as text",
         [&](PackageFixture& test) {
             (void)test.prepare("developer");
             auto value = base::readObject(test.developer() / ".orvek-profile.json");
             value["Version"] = "1";
             fs::remove(test.developer() / ".orvek-profile.json");
             marker(test, value);
         },
         kMismatch},
        {"a newer package",
         [](PackageFixture& test) {
             (void)test.prepare("developer");
             // Changing a package file after preparing makes the package's hashes differ from the
             // marker's.
             test.bench.package("profiles/developer/AGENTS.md", "новые инструкции");
         },
         kMismatch},
        {"a workspace file deleted",
         [](PackageFixture& test) {
             (void)test.prepare("developer");
             // Deleting a listed file, or swapping it for a folder, gives the contents message
             // instead of the mismatch one.
             fs::remove(test.developer() / "tools/check.sh");
         },
         kContentsChanged},
        {"a workspace file replaced by a folder",
         [](PackageFixture& test) {
             (void)test.prepare("developer");
             fs::remove(test.developer() / "README.md");
             fs::create_directory(test.developer() / "README.md");
         },
         kContentsChanged},
        {"a marker that is no object",
         [&](PackageFixture& test) {
             // A marker that parses but is not an object gets the general settings-file message.
             fs::create_directories(test.developer());
             test.bench.home.write("Documents/Orvek Workspaces/developer/.orvek-profile.json",
                                   "[1]");
         },
         "Неподдерживаемый файл настроек."},
        {"an unknown role", [](PackageFixture&) {}, "Неизвестное направление."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PackageFixture test;
        row.arrange(test);
        const auto before = test::snapshot(test.bench.home.path(), true);
        // Only the unknown-role row asks for a role that the package lacks.
        const std::string role =
            std::string(row.name) == "an unknown role" ? "tester" : "developer";
        EXPECT_EQ(test::outcomeOf([&] { (void)test.prepare(role); }), row.expected);
        // Every refusal, the unknown role included, leaves the home as it was.
        EXPECT_EQ(test::snapshot(test.bench.home.path(), true), before);
    }
}

TEST_F(RoleWorkspaceTest, AnotherParentGetsAFreshFolderEachTime) {
    // The default folder exists but is left alone: a parent given by the caller gets a new folder
    // on each call.
    fs::create_directories(developer());
    const auto parent = bench.home / "Проекты";
    fs::create_directories(parent);
    const auto first = prepare("developer", parent);
    const auto second = prepare("developer", parent);
    EXPECT_NE(first, second);
    for (const auto& folder : {first, second}) {
        EXPECT_EQ(folder.parent_path(), parent);
        const auto name = folder.filename().string();
        EXPECT_TRUE(name.starts_with("Orvek-developer-")) << name;
        // The name is the 16-character prefix plus 36 more characters, and from index 16 on it
        // holds no lowercase a to f.
        EXPECT_EQ(name.size(), std::string("Orvek-developer-").size() + 36) << name;
        EXPECT_EQ(name.find_first_of("abcdef", 16), std::string::npos) << name;
        EXPECT_TRUE(fs::exists(folder / ".orvek-profile.json"));
    }
    // The empty default folder stays empty.
    EXPECT_TRUE(fs::is_empty(developer()));
}

TEST_F(RoleWorkspaceTest, VideoNeedsTheHelperAndGetsGeneratedSettings) {
    // Without the helper the video role fails and creates neither its folder nor the global
    // folder.
    EXPECT_NE(test::outcomeOf([&] { (void)prepare("video"); }), test::kPassed);
    EXPECT_FALSE(fs::exists(bench.home / "Movies"));
    EXPECT_FALSE(fs::exists(bench.global()));

    bench.installHelper();
    const auto folder = prepare("video");
    EXPECT_EQ(folder, bench.home / "Movies/Orvek Studio");
    const auto settings = test::slurp(folder / ".opencode/opencode.jsonc");
    // The package's stale settings are replaced by generated ones naming the helper; substr(1)
    // drops the opening quote of the JSON string, since the literal already supplies it.
    EXPECT_EQ(settings,
              R"({"mcp":{"orvek":{"command":[")" +
                  base::json(bench.core().helper().string()).substr(1) +
                  R"(,"mcp"],"enabled":true,"environment":{"ORVEK_TOKEN_STORAGE":"file"},)"
                  R"("timeout":60000,"type":"local"}}})");
    // A further call adopts the folder that holds generated settings.
    EXPECT_EQ(prepare("video"), folder);
}

TEST_F(RoleWorkspaceTest, WithoutTheEarlierRecordNoVideoMarkerPassesForTheEarlierOne) {
    bench.installHelper();
    // The settings the core would generate; their hash goes into the marker rows below.
    const base::JsonValue settings = {{"mcp", {{"orvek", bench.core().mcpConfiguration()}}}};
    const auto generated = base::json(settings);
    struct Row {
        const char* name;
        base::JsonValue hashes;
    };
    // A marker listing only the settings, or no files at all, matches neither the current package
    // nor the earlier release's record, so the folder is refused unchanged.
    const std::vector<Row> rows = {
        {"only the generated settings", {{".opencode/opencode.jsonc", base::hash(generated)}}},
        {"no files at all", base::JsonValue::object()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the folder for each row, since the bench is shared.
        fs::remove_all(bench.home / "Movies");
        bench.home.write("Movies/Orvek Studio/.opencode/opencode.jsonc", generated);
        bench.home.write(
            "Movies/Orvek Studio/.orvek-profile.json",
            base::json({{"Hashes", row.hashes}, {"Profile", "video"}, {"Version", 1}}));
        const auto before = test::snapshot(bench.home.path(), true);
        EXPECT_EQ(test::outcomeOf([&] { (void)prepare("video"); }), kMismatch);
        EXPECT_EQ(test::snapshot(bench.home.path(), true), before);
    }
}

TEST_F(RoleWorkspaceTest, AFolderMadeJustBeforeTheMoveIsNotReplaced) {
    const auto outcome = test::outcomeOf([&] {
        (void)prepareProfile(bench.core(), "developer", std::nullopt,
                             [&](base::CrashPoint point, std::string_view) {
                                 // At the marked crash point, between staging and the move, the
                                 // hook creates the target folder, so the move finds a folder
                                 // already there.
                                 if (point == base::CrashPoint::marked)
                                     fs::create_directory(developer());
                             });
    });
    // errno 17 is EEXIST; the folder made by the hook stays empty and is the only entry left in
    // the parent, so the staging folder is gone.
    EXPECT_EQ(outcome, "errno 17 at " + developer().string());
    EXPECT_TRUE(fs::is_empty(developer()));
    for (const auto& entry : fs::directory_iterator(developer().parent_path()))
        EXPECT_EQ(entry.path(), developer());
}

TEST_F(RoleWorkspaceTest, APackageWithoutInstructionsIsRefused) {
    // Without the role's AGENTS.md the package is refused before anything is made under Documents.
    fs::remove(bench.resources() / "toolkit/profiles/developer/AGENTS.md");
    EXPECT_EQ(test::outcomeOf([&] { (void)prepare("developer"); }),
              "В пакете отсутствуют инструкции направления.");
    EXPECT_FALSE(fs::exists(bench.home / "Documents"));
}

TEST_F(RoleWorkspaceTest, ALinkInTheWorkspacePathIsRefused) {
    fs::create_directories(bench.home / "elsewhere");
    // Documents is a link to another folder; the link in the path is refused, and nothing is
    // written through it.
    fs::create_directory_symlink(bench.home / "elsewhere", bench.home / "Documents");
    EXPECT_EQ(test::outcomeOf([&] { (void)prepare("developer"); }),
              "Путь содержит символическую ссылку. Выберите обычную локальную папку.");
    EXPECT_TRUE(fs::is_empty(bench.home / "elsewhere"));
}

// The shipped package, for every role, and the video workspace of the earlier release.
class ShippedToolkitTest : public ::testing::Test {
protected:
    ShippedToolkitTest() {
        // Shipped package plus helper, since the video role needs the helper.
        bench.useShippedToolkit();
        bench.installHelper();
    }
    test::SkillsBench bench;
};

TEST_F(ShippedToolkitTest, EveryRolePreparesAndAdoptsItsWorkspace) {
    for (const auto& role : installer::InstallerCore::profileIDs) {
        SCOPED_TRACE(std::string(role));
        const auto folder = prepareProfile(bench.core(), std::string(role));
        EXPECT_TRUE(fs::exists(folder / "AGENTS.md"));
        // Each role's second call must return the same folder, that is, adopt it.
        EXPECT_EQ(prepareProfile(bench.core(), std::string(role)), folder);
    }
    const auto state = base::readObject(bench.global() / ".orvek-awareness.json");
    // The global state records all five roles.
    EXPECT_EQ(state["profiles"].size(), 5u);
    const auto agents = test::slurp(bench.global() / "AGENTS.md");
    // The video skills appear in the shared AGENTS.md section.
    for (const auto* skill : {"orvek-video-director", "orvek-video-edit", "orvek-video-generate"})
        EXPECT_NE(agents.find(skill), std::string::npos) << skill;
}

TEST_F(ShippedToolkitTest, TheEarlierVideoWorkspaceIsAdoptedAndAnEditedOneIsNot) {
    const auto folder = bench.home / "Movies/Orvek Studio";
    // Rebuilds the earlier release's video workspace: it copies the stored folder, writes the
    // current generated settings, and writes a marker with the stored earlier hashes plus the
    // settings hash.
    const auto build = [&] {
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        const auto copy = base::run(
            "/bin/cp", {"-R", ORVEK_LEGACY_VIDEO_WORKSPACE, folder.string()}, std::nullopt, 60);
        ASSERT_EQ(copy.status, 0) << copy.standardError;
        const base::JsonValue settings = {{"mcp", {{"orvek", bench.core().mcpConfiguration()}}}};
        const auto generated = base::json(settings);
        bench.home.write("Movies/Orvek Studio/.opencode/opencode.jsonc", generated);
        auto hashes = base::readObject(bench.resources() / "toolkit/video-legacy-mac-hashes.json");
        hashes[".opencode/opencode.jsonc"] = base::hash(generated);
        bench.home.write("Movies/Orvek Studio/.orvek-profile.json",
                         base::json({{"Hashes", hashes}, {"Profile", "video"}, {"Version", 1}}));
    };

    build();
    const auto before = test::snapshot(folder, true);
    // That workspace is adopted without any file changing.
    EXPECT_EQ(prepareProfile(bench.core(), "video"), folder);
    EXPECT_EQ(test::snapshot(folder, true), before);

    // A marker that no longer lists the earlier files is neither current nor earlier.
    build();
    auto marker = base::readObject(folder / ".orvek-profile.json");
    // Dropping the first listed hash leaves a marker that matches neither record.
    marker["Hashes"].erase(marker["Hashes"].begin());
    fs::remove(folder / ".orvek-profile.json");
    bench.home.write("Movies/Orvek Studio/.orvek-profile.json", base::json(marker));
    EXPECT_EQ(test::outcomeOf([&] { (void)prepareProfile(bench.core(), "video"); }), kMismatch);
}

} // namespace
} // namespace orvek::skills
