#include "setup/BusyCloseAlert.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BusyCloseCases.h"
#include "ManualExecutor.h"
#include "setup/Alerts.h"
#include "setup/SetupModel.h"

namespace orvek::setup {
namespace {

using test::ManualExecutor;

// Runs the progress alert as the window system would: while it is up the test changes the
// model and the interface thread's queue turns; an unclosed alert is then dismissed by hand.
class ScriptedAlerts final : public Alerts {
public:
    std::size_t run(const Alert&) override {
        ADD_FAILURE() << "the busy alert runs until the work ends";
        return 0;
    }
    void runProgress(const Alert& alert) override {
        shown.push_back(alert);
        up = true;
        if (whileUp)
            whileUp();
        up = false;
    }
    void closeProgress() override { closedWhileUp.push_back(up); }
    void copyToClipboard(const std::string&) override { ADD_FAILURE() << "nothing to copy"; }

    std::function<void()> whileUp;
    std::vector<Alert> shown;
    bool up = false;
    std::vector<bool> closedWhileUp;
};

struct BusyModel {
    BusyModel(bool busy, bool skillsBusy) {
        SetupServices services;
        services.main = [](const SetupServices::Progress&) {};
        model = SetupModel::create(services, mainQueue, worker);
        SetupModel::Fixture(*model).setBusy(busy).setSkillsBusy(skillsBusy);
        model->setAlerts(alerts);
    }

    ManualExecutor mainQueue;
    ManualExecutor worker;
    ManualExecutor interface;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<SetupModel> model;
};

// A warning that the work still runs is untrue once it has ended: the alert is closed then, and
// only then, from the interface thread's queue rather than inside the model's change.
TEST(BusyCloseAlert, ClosesOnceNeitherTheSetupNorTheSkillsRun) {
    using Fixture = SetupModel::Fixture;
    for (const auto& row : test::busyCloseCases()) {
        SCOPED_TRACE(row.name);
        BusyModel fixture(row.busy, row.skillsBusy);
        std::size_t queuedInsideTheChange = 0;
        fixture.alerts->whileUp = [&] {
            Fixture model(*fixture.model);
            row.change(model);
            queuedInsideTheChange = fixture.interface.pending();
            EXPECT_TRUE(fixture.alerts->closedWhileUp.empty()) << "not from inside the change";
            fixture.interface.runAll();
        };
        BusyCloseAlert::run(*fixture.model, fixture.interface);
        ASSERT_EQ(fixture.alerts->shown.size(), 1U);
        EXPECT_EQ(fixture.alerts->shown.front(), BusyCloseAlert::alert());
        EXPECT_EQ(queuedInsideTheChange, row.closes ? 1U : 0U);
        EXPECT_EQ(fixture.alerts->closedWhileUp,
                  row.closes ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

TEST(BusyCloseAlert, ShowsNothingWhenNothingRunsOrNoAlertsAreGiven) {
    BusyModel idle(false, false);
    BusyCloseAlert::run(*idle.model, idle.interface);
    EXPECT_TRUE(idle.alerts->shown.empty());

    BusyModel without(true, false);
    without.model->setAlerts(nullptr);
    BusyCloseAlert::run(*without.model, without.interface);
    EXPECT_TRUE(without.alerts->shown.empty());
}

// The user dismissed the alert before the queue turned: the close it queued touches nothing,
// not even a later alert.
TEST(BusyCloseAlert, ACloseQueuedAfterTheAlertWentDoesNothing) {
    BusyModel fixture(true, false);
    fixture.alerts->whileUp = [&] { SetupModel::Fixture(*fixture.model).setBusy(false); };
    BusyCloseAlert::run(*fixture.model, fixture.interface);
    ASSERT_EQ(fixture.interface.pending(), 1U);
    fixture.interface.runAll();
    EXPECT_TRUE(fixture.alerts->closedWhileUp.empty());
}

} // namespace
} // namespace orvek::setup
