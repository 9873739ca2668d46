// The application's own operations on the simulated Mac: install then connect on one engine,
// and opening exactly the OpenCode that engine verified.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigurationOverrides.h"
#include "ScopedEnvironment.h"
#include "SimulatedMac.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "installer/InstallerCore.h"
#include "setup/DefaultServices.h"

namespace orvek::setup {
namespace {

namespace fs = std::filesystem;

// Records requests instead of opening anything, so tests can see which application path the
// services would open.
class RecordingWorkspace final : public Workspace {
public:
    void openApplication(const fs::path& app) override { applications.push_back(app); }
    void openUrl(const std::string& url) override { urls.push_back(url); }
    std::vector<fs::path> applications;
    std::vector<std::string> urls;
};

class DefaultServices : public ::testing::Test {
protected:
    DefaultServices()
        : mac(temp / "home", temp / "machine",
              {fs::path(ORVEK_SANDBOX_STAND_INS), ORVEK_SANDBOX_HELPER, ORVEK_RESOURCES_DIR}) {
        // The helper, a child of the engine, finds the user's settings through these.
        environment.set("HOME", mac.home().string());
        // Clears the override variables the wizard refuses to run under; ScopedEnvironment
        // restores them afterwards.
        test::clearConfigurationOverrides(environment);
    }

    // Each call builds a new engine and keeps it in core, so the test and the returned services
    // share one engine.
    SetupServices services() {
        core = std::make_shared<installer::InstallerCore>(mac.resources(), mac.home(), std::nullopt,
                                                          mac.deployment());
        return defaultServices(core, workspace);
    }

    /// Runs `main`; returns the progress texts and the failure's description, if any, last.
    static std::vector<std::string> runMain(const SetupServices& record) {
        std::vector<std::string> texts;
        // A failure's message is appended after any progress texts, so back() is either the last
        // step or the error.
        try {
            record.main([&texts](const std::string& text) { texts.push_back(text); });
        } catch (const std::exception& error) {
            texts.emplace_back(error.what());
        }
        return texts;
    }

    // The simulated helper leaves this calls file once it has been run.
    [[nodiscard]] bool helperRan() const { return fs::exists(mac.home() / ".orvek-sandbox/calls"); }

    test::TempHome temp;
    test::ScopedEnvironment environment;
    sandbox::SimulatedMac mac;
    RecordingWorkspace workspace;
    std::shared_ptr<installer::InstallerCore> core;
};

TEST_F(DefaultServices, OpensTheCopyTheWizardInstalledAndNothingBefore) {
    const auto record = services();
    // Opening before main has installed anything must open nothing.
    record.open();
    EXPECT_TRUE(workspace.applications.empty());

    const auto texts = runMain(record);
    ASSERT_FALSE(texts.empty());
    // The last progress text is the connection check, so installation succeeded and the helper was
    // reached.
    EXPECT_EQ(texts.back(), "Проверяем подключение…");
    record.open();
    EXPECT_EQ(workspace.applications,
              std::vector<fs::path>{mac.home() / "Applications/OpenCode.app"});
}

// A copy already in the system Applications folder is the one opened, and no second copy goes into
// the home folder.
TEST_F(DefaultServices, OpensTheCopyItFoundOnTheMac) {
    mac.installOpenCode(mac.systemApplications());
    const auto record = services();
    const auto texts = runMain(record);
    ASSERT_EQ(texts.back(), "Проверяем подключение…");
    record.open();
    EXPECT_EQ(workspace.applications,
              std::vector<fs::path>{mac.systemApplications() / "OpenCode.app"});
    EXPECT_FALSE(fs::exists(mac.home() / "Applications/OpenCode.app"));
}

// An incompatible 2.1.3 in the home folder stops main with the version message, before the helper
// is ever asked.
TEST_F(DefaultServices, AFailedInstallNeverAsksTheHelper) {
    mac.installOpenCode(mac.home() / "Applications", "2.1.3");
    const auto record = services();
    const auto texts = runMain(record);
    EXPECT_EQ(texts.back(), "Найдена несовместимая версия OpenCode. Нужна версия 2.1.4.");
    EXPECT_FALSE(helperRan());
    record.open();
    EXPECT_TRUE(workspace.applications.empty());
}

// Both profile operations prepare on the record's engine: the default folder, or a fresh one
// inside the parent the user chose.
TEST_F(DefaultServices, PreparesProfilesInTheDefaultOrTheChosenFolder) {
    const auto record = services();
    ASSERT_TRUE(record.profile && record.alternateProfile);
    // The default profile goes in the Documents workspaces folder and is given an AGENTS.md.
    EXPECT_EQ(record.profile("manager"), mac.home() / "Documents/Orvek Workspaces/manager");
    EXPECT_TRUE(fs::exists(mac.home() / "Documents/Orvek Workspaces/manager/AGENTS.md"));

    fs::create_directories(mac.home() / "Work");
    // The alternate profile is a new folder directly inside the chosen parent and is marked by
    // .orvek-profile.json.
    const auto chosen = record.alternateProfile("manager", mac.home() / "Work");
    EXPECT_EQ(chosen.parent_path(), mac.home() / "Work");
    EXPECT_TRUE(fs::exists(chosen / ".orvek-profile.json"));
}

} // namespace
} // namespace orvek::setup
