/*
 * These tests drive a SetupModel through its skills sheet on two ManualExecutor queues, so each
 * test decides when worker jobs and main-queue callbacks run. The fixture builds SetupServices
 * whose profile and alternateProfile lambdas log every role to `calls`, and throw the failure that
 * `failing` holds for that role. readyModel gives consent, starts the model and drains both
 * queues, so the model is ready before any skill is touched. Each test then sets a selection,
 * calls installSkills, calls run(), and compares calls, folders, status texts and sheet flags,
 * with two small fakes standing in for the folder panel and alerts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ManualExecutor.h"
#include "base/InstallerFailure.h"
#include "setup/SetupModel.h"

namespace orvek::setup {
namespace {

namespace fs = std::filesystem;
using test::ManualExecutor;

// Expected sheet texts, compared verbatim with skillsStatus().
constexpr const char* kNothingSelected =
    "Ничего не выбрано. Можно пропустить и добавить навыки позже.";
constexpr const char* kAdding = "Добавляем выбранные навыки…";
constexpr const char* kReady =
    "Выбранные навыки готовы. Уже добавленные файлы сохранены. Перезапустите OpenCode.";
// The leading space matters because this text is appended to a failure message, as in
// std::string(kOccupied) + kRetry.
constexpr const char* kRetry = " OpenCode уже готов. Повторите только навыки.";
// Serves both as the thrown failure's message and as the start of the expected status, so the test
// shows the message reaches the sheet unchanged.
constexpr const char* kOccupied =
    "Рабочая папка занята. Выберите другую папку; существующие файлы сохранены.";

// Answers the folder panel with a fixed folder and remembers what it was asked.
class AnsweringPanel final : public FolderPanel {
public:
    // The same answer is returned for every request; std::nullopt behaves like a cancelled panel.
    explicit AnsweringPanel(std::optional<fs::path> answer) : m_answer(std::move(answer)) {}
    std::optional<fs::path> chooseFolder(const FolderPanelRequest& request) override {
        requests.push_back(request);
        return m_answer;
    }
    // Public so tests can count how often the panel opened and read its title, message and confirm
    // text.
    std::vector<FolderPanelRequest> requests;

private:
    std::optional<fs::path> m_answer;
};

// Records the code of each offer shown and leaves it at once, as Escape does.
class RecordingPromo final : public Alerts {
public:
    // Records the field text only when the alert has a field, where the offer code is expected.
    // Returning alert.escape reports the escape choice back to the model.
    std::size_t run(const Alert& alert) override {
        if (alert.field)
            shown.push_back(alert.field->text);
        return alert.escape;
    }
    // The promo path is expected to use only run(), so a progress alert or a clipboard copy fails
    // the test.
    void runProgress(const Alert&) override { ADD_FAILURE() << "no progress alert here"; }
    void closeProgress() override {}
    void copyToClipboard(const std::string&) override { ADD_FAILURE() << "nothing copied"; }
    std::vector<std::string> shown;
};

class SkillsFlowTest : public ::testing::Test {
protected:
    // Roles in `failing` fail with their failure; the others return "/ws/<role>" (under the
    // parent for the alternate operation). Every call is logged.
    SetupServices services(bool withAlternate = true) {
        SetupServices result;
        // The main run does nothing, so start() reaches ready once the queues are drained.
        result.main = [](const SetupServices::Progress&) {};
        // For example, "developer" is logged and yields "/ws/developer" unless `failing` has an
        // entry for it.
        result.profile = [this](const std::string& role) {
            calls.push_back(role);
            if (const auto failure = failing.find(role); failure != failing.end())
                throw failure->second;
            return fs::path("/ws") / role;
        };
        // With withAlternate false the operation stays empty, and the table test below shows that
        // a conflict then offers no other folder.
        if (withAlternate)
            result.alternateProfile = [this](const std::string& role, const fs::path& parent) {
                // Logs "role@parent" and returns parent / role, so analyst under "/elsewhere" logs
                // "analyst@/elsewhere" and yields "/elsewhere/analyst".
                calls.push_back(role + "@" + parent.string());
                if (const auto failure = failing.find(role); failure != failing.end())
                    throw failure->second;
                return parent / role;
            };
        return result;
    }

    std::shared_ptr<SetupModel> readyModel(SetupServices withServices) {
        auto model = SetupModel::create(std::move(withServices), mainQueue, worker);
        model->setConsent(true);
        model->start();
        // Leaves the model after start() with both queues drained, ready for skills.
        run();
        return model;
    }
    void run() {
        // Worker jobs run before main-queue tasks, so a result the worker hands to the main queue
        // is delivered within the same call.
        worker.runAll();
        mainQueue.runAll();
    }

    ManualExecutor mainQueue;
    ManualExecutor worker;
    // Call log for every profile operation in call order; tests compare it as a whole.
    std::vector<std::string> calls;
    // Maps a role to the failure its operation throws; clearing it lets a later retry succeed.
    std::map<std::string, base::InstallerFailure> failing;
};

TEST_F(SkillsFlowTest, InstallsInTableOrderAndClosesTheSheet) {
    const auto model = readyModel(services());
    ASSERT_TRUE(model->showSkills());
    model->setSelection({"video", "developer", "nobody"});

    model->installSkills();
    EXPECT_TRUE(model->skillsBusy());
    EXPECT_EQ(model->skillsStatus(), kAdding);
    // A second press while it runs starts nothing more.
    model->installSkills();
    // Only the first press queued a job; the second was ignored while busy, and the dismiss below
    // is ignored too.
    EXPECT_EQ(worker.pending(), 1u);
    model->dismissSkills();
    EXPECT_TRUE(model->showSkills());
    run();

    // Roles are prepared in table order, not selection order, and "nobody" produces no call.
    EXPECT_EQ(calls, (std::vector<std::string>{"developer", "video"}));
    EXPECT_FALSE(model->skillsBusy());
    EXPECT_TRUE(model->skillsSucceeded());
    EXPECT_FALSE(model->skillsFailed());
    EXPECT_EQ(model->skillsStatus(), kReady);
    EXPECT_FALSE(model->showSkills());
    // Folders keep the order in which the roles were prepared.
    EXPECT_EQ(model->folders(), (std::vector<fs::path>{"/ws/developer", "/ws/video"}));

    // The same roles again add no folder twice.
    model->offerSkills();
    model->setSelection({"developer"});
    model->installSkills();
    run();
    EXPECT_EQ(model->folders(), (std::vector<fs::path>{"/ws/developer", "/ws/video"}));
}

// The sheet closes itself on success, so the main screen's status is what tells of it; a running
// OpenCode sees new skills only after a restart, and when that is unknown the hint stays.
TEST_F(SkillsFlowTest, AfterSuccessTheMainStatusSaysSoWithTheRestartHintWhenNeeded) {
    constexpr const char* kAdded = "Выбранные навыки добавлены. Можно открыть OpenCode.";
    constexpr const char* kRestart =
        "Выбранные навыки добавлены. Перезапустите OpenCode, чтобы он их увидел.";
    struct Row {
        const char* name;
        // An empty function means the services get no clientRunning check at all.
        std::function<bool()> clientRunning;
        const char* status;
    };
    const Row rows[] = {
        {"OpenCode closed", [] { return false; }, kAdded},
        {"OpenCode running", [] { return true; }, kRestart},
        {"no way to tell", nullptr, kRestart},
        {"the check fails", []() -> bool { throw base::InstallerFailure("pgrep не запустился."); },
         kRestart},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto withCheck = services();
        int asked = 0;
        if (row.clientRunning)
            withCheck.clientRunning = [&asked, check = row.clientRunning] {
                ++asked;
                return check();
            };
        const auto model = readyModel(std::move(withCheck));
        model->setSelection({"developer"});
        model->installSkills();
        run();
        EXPECT_FALSE(model->showSkills());
        EXPECT_EQ(model->status(), row.status);
        EXPECT_EQ(model->skillsStatus(), kReady) << "the sheet's own text stays as it was";
        EXPECT_EQ(asked, row.clientRunning ? 1 : 0);
    }

    // A failed step leaves the main status alone and asks nothing.
    failing.emplace("developer", base::InstallerFailure("Сбой."));
    auto withCheck = services();
    int asked = 0;
    withCheck.clientRunning = [&asked] {
        ++asked;
        return false;
    };
    const auto model = readyModel(std::move(withCheck));
    model->setSelection({"developer"});
    model->installSkills();
    run();
    EXPECT_TRUE(model->skillsFailed());
    EXPECT_EQ(model->status(), SetupModel::kConnectedText);
    EXPECT_EQ(asked, 0);
}

TEST_F(SkillsFlowTest, NothingHappensWithoutSelectionOrBeforeTheRunIsReady) {
    const auto model = readyModel(services());
    // An empty selection only sets the nothing-selected text, with no job queued.
    model->installSkills();
    EXPECT_FALSE(model->skillsBusy());
    EXPECT_EQ(model->skillsStatus(), kNothingSelected);
    // A selection of unknown roles queues nothing either.
    model->setSelection({"nobody"});
    model->installSkills();
    EXPECT_FALSE(model->skillsBusy());
    EXPECT_EQ(worker.pending(), 0u);

    // Created but never started, so installing must not reach the profile operation.
    const auto idle = SetupModel::create(services(), mainQueue, worker);
    idle->setSelection({"developer"});
    idle->installSkills();
    EXPECT_FALSE(idle->skillsBusy());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SkillsFlowTest, AConflictKeepsTheRemainingRolesAndOffersAnotherFolder) {
    // The conflict code together with alternateProfile is what enables the other-folder offer.
    failing.emplace("analyst", base::InstallerFailure(kOccupied, "WORKSPACE_CONFLICT"));
    const auto model = readyModel(services());
    model->setSelection({"developer", "analyst", "manager"});
    model->installSkills();
    run();

    // Preparation stops at the first failure, so "manager" is never tried.
    EXPECT_EQ(calls, (std::vector<std::string>{"developer", "analyst"}));
    EXPECT_TRUE(model->showSkills());
    EXPECT_TRUE(model->skillsFailed());
    EXPECT_FALSE(model->skillsSucceeded());
    EXPECT_TRUE(model->canChooseAlternateFolder());
    // The selection shrinks to the failed role and the roles not yet tried; the prepared developer
    // role is dropped.
    EXPECT_EQ(model->selection(), (std::set<std::string>{"analyst", "manager"}));
    EXPECT_EQ(model->folders(), std::vector<fs::path>{"/ws/developer"});
    EXPECT_EQ(model->skillsStatus(), std::string(kOccupied) + kRetry);
    EXPECT_EQ(
        model->status(),
        "Модели: подключение проверено. MCP: отдельно в сведениях. Навыки: по вашему выбору.");

    // The user picks another parent: the remaining roles are prepared under it.
    failing.clear();
    // The panel's answer becomes the parent passed to alternateProfile for each remaining role.
    const auto panel = std::make_shared<AnsweringPanel>(fs::path("/Users/anna/Проекты"));
    model->setFolderPanel(panel);
    model->chooseAlternateFolder();
    ASSERT_EQ(panel->requests.size(), 1u);
    EXPECT_EQ(panel->requests[0].title, "Другая рабочая папка");
    EXPECT_EQ(panel->requests[0].message,
              "В выбранной папке будет создана новая папка Орвека. Существующие файлы останутся "
              "на месте.");
    EXPECT_EQ(panel->requests[0].confirm, "Создать новую папку");
    // The parent is stored before the retry runs; run() below then prepares the remaining roles.
    EXPECT_EQ(model->alternateParent(), fs::path("/Users/anna/Проекты"));
    run();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"developer", "analyst", "analyst@/Users/anna/Проекты",
                                        "manager@/Users/anna/Проекты"}));
    EXPECT_TRUE(model->skillsSucceeded());
    EXPECT_EQ(model->folders(),
              (std::vector<fs::path>{"/ws/developer", "/Users/anna/Проекты/analyst",
                                     "/Users/anna/Проекты/manager"}));

    // A new offer forgets the chosen parent.
    model->offerSkills();
    // Reopening the sheet clears the stored parent, so a later conflict asks again.
    EXPECT_FALSE(model->alternateParent().has_value());
}

TEST_F(SkillsFlowTest, OnlyAConflictWithAnAlternateOperationOffersAnotherFolder) {
    struct Row {
        const char* name;
        std::optional<std::string> code;
        bool withAlternate;
        bool offered;
    };
    const std::vector<Row> rows = {
        {"conflict", "WORKSPACE_CONFLICT", true, true},
        {"conflict without the alternate operation", "WORKSPACE_CONFLICT", false, false},
        {"another code", "CONFIGURATION_UNSUPPORTED", true, false},
        {"no code", std::nullopt, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        failing.clear();
        // Every row uses the same message, so the status check below shows the code changes only
        // the offer, not the text.
        failing.emplace("developer", base::InstallerFailure("Сбой.", row.code));
        const auto model = readyModel(services(row.withAlternate));
        model->setSelection({"developer"});
        model->installSkills();
        run();
        EXPECT_TRUE(model->skillsFailed());
        EXPECT_EQ(model->canChooseAlternateFolder(), row.offered);
        EXPECT_EQ(model->skillsStatus(), std::string("Сбой.") + kRetry);

        // Cancelling the panel, or a panel never given, changes nothing.
        const auto panel = std::make_shared<AnsweringPanel>(std::nullopt);
        model->setFolderPanel(panel);
        model->chooseAlternateFolder();
        // The panel opens only when the offer is available; a cancelled answer queues no work.
        EXPECT_EQ(panel->requests.size(), row.offered ? 1u : 0u);
        EXPECT_EQ(worker.pending(), 0u);
        // Setting a parent directly is also ignored unless the offer is available.
        model->retryInAlternateFolder("/elsewhere");
        EXPECT_EQ(model->alternateParent().has_value(), row.offered);
        run();
    }
}

TEST_F(SkillsFlowTest, OtherErrorsAreDescribedLikeTheMainRun) {
    SetupServices broken = services();
    // Throws a plain exception with an empty message, so no InstallerFailure text is available and
    // the generic one is used.
    broken.profile = [](const std::string&) -> fs::path { throw std::runtime_error(""); };
    const auto model = readyModel(broken);
    model->setSelection({"designer"});
    model->installSkills();
    run();
    EXPECT_EQ(model->skillsStatus(),
              std::string("Произошла непредвиденная ошибка. Повторите действие.") + kRetry);
    // A failed skills step leaves the main run ready and not failed.
    EXPECT_TRUE(model->ready());
    EXPECT_FALSE(model->failed());
}

TEST_F(SkillsFlowTest, ClosingTheSheetPresentsAHeldOfferOnce) {
    const auto promo = std::make_shared<RecordingPromo>();
    const auto model = readyModel(services());
    model->setAlerts(promo);
    // With no offer held, closing the sheet shows nothing and leaves promoShown false.
    model->dismissSkills();
    run();
    EXPECT_TRUE(promo->shown.empty());
    EXPECT_FALSE(model->promoShown());

    model->setVerifiedPromoOffer(promo::VerifiedPromoOffer{"CODE-1", "Условия.", "https://x"});
    model->offerSkills();
    model->setSelection({"manager"});
    model->installSkills();
    // Not while the skills install: the sheet stays and nothing is shown.
    model->dismissSkills();
    // Only the main queue runs, so the install is still pending and the ignored dismiss shows
    // nothing.
    mainQueue.runAll();
    EXPECT_TRUE(promo->shown.empty());
    // The finished install closes the sheet itself, and only then is the held offer shown.
    run();
    EXPECT_FALSE(model->showSkills());
    EXPECT_EQ(promo->shown, std::vector<std::string>{"CODE-1"});
    EXPECT_TRUE(model->promoShown());

    // A second close of the sheet shows nothing, because the offer was already shown.
    model->offerSkills();
    model->dismissSkills();
    run();
    EXPECT_EQ(promo->shown, std::vector<std::string>{"CODE-1"});
}

TEST_F(SkillsFlowTest, NoOfferBeforeTheRunIsReady) {
    const auto promo = std::make_shared<RecordingPromo>();
    // Never started, so even with alerts and an offer set, closing the sheet must show nothing.
    const auto model = SetupModel::create(services(), mainQueue, worker);
    model->setAlerts(promo);
    model->setVerifiedPromoOffer(promo::VerifiedPromoOffer{"CODE-1", "Условия.", "https://x"});
    model->dismissSkills();
    run();
    EXPECT_TRUE(promo->shown.empty());
    EXPECT_FALSE(model->promoShown());
}

} // namespace
} // namespace orvek::setup
