/*
 * Tests for SetupModel, which runs its main service on a worker executor, posts each progress text
 * and the final outcome to a main-thread queue, and notifies observers before and after every real
 * property change. Both executors are ManualExecutor instances, so nothing runs until a test pumps
 * them, and each test can check the state between single tasks. Recorder subscribes to a model and
 * keeps each notification together with the property's value at that moment. The SetupModelTest
 * fixture builds services that send set texts, may throw at the end, and count calls to main and
 * open. One test uses a real worker thread to check which thread each step runs on.
 */
#include "setup/SetupModel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ManualExecutor.h"
#include "base/InstallerFailure.h"
#include "base/PlatformError.h"
#include "setup/ThreadExecutor.h"

namespace orvek::setup {
namespace {

using test::ManualExecutor;
using Property = SetupModel::Property;
using Progress = SetupServices::Progress;

// What the user reads, spelled out here rather than taken from the model's constants.
constexpr const char* kChecking = "Проверяем компьютер…";
// The status a successful run ends with, set by the outcome task after the last progress text.
constexpr const char* kConnected =
    "Модели: подключение проверено. MCP: отдельно в сведениях. Навыки: по вашему выбору.";
// The skills status the sheet opens with while the selection is empty.
constexpr const char* kNothingSelected =
    "Ничего не выбрано. Можно пропустить и добавить навыки позже.";
// The text the tests expect when a failure gives nothing usable to show: an empty exception
// message, an exception that is not a std::exception, or no main operation at all.
constexpr const char* kUnexpected = "Произошла непредвиденная ошибка. Повторите действие.";

// The texts of a fresh connection with the default services, in the order they are sent.
const std::vector<std::string>& freshConnectionTexts() {
    // Function-local static, built once on first use and shared by every test. Its first entry
    // equals kChecking, which start already sets, and several tests rely on that repeated text
    // causing no notification.
    static const std::vector<std::string> texts = {
        "Проверяем компьютер…",        "Скачиваем официальный OpenCode…",
        "Подготавливаем подключение…", "Завершите вход в Орвек в браузере…",
        "Проверяем подключение…",
    };
    return texts;
}

// Renders any property as a string, so notifications and expectations compare as plain text.
// Selections and folders are joined with a trailing ';' in the model's iteration order. The
// selection is a std::set, so setting {"video", "analyst"} renders as "analyst;video;".
std::string valueOf(const SetupModel& model, Property property) {
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string joined;
    switch (property) {
    case Property::busy:
        return flag(model.busy());
    case Property::ready:
        return flag(model.ready());
    case Property::failed:
        return flag(model.failed());
    case Property::consent:
        return flag(model.consent());
    case Property::status:
        return model.status();
    case Property::selection:
        for (const auto& id : model.selection())
            joined += id + ";";
        return joined;
    case Property::folders:
        for (const auto& folder : model.folders())
            joined += folder.string() + ";";
        return joined;
    case Property::showSkills:
        return flag(model.showSkills());
    case Property::skillsBusy:
        return flag(model.skillsBusy());
    case Property::skillsFailed:
        return flag(model.skillsFailed());
    case Property::skillsSucceeded:
        return flag(model.skillsSucceeded());
    case Property::skillsStatus:
        return model.skillsStatus();
    case Property::canChooseAlternateFolder:
        return flag(model.canChooseAlternateFolder());
    case Property::downloadProgress:
        // Rendered as received/expected, with "?" when the expected size is unknown and "none"
        // when there is no download, so {400, 1000} becomes "400/1000".
        if (const auto& progress = model.downloadProgress())
            return std::to_string(progress->received) + "/" +
                   (progress->expected ? std::to_string(*progress->expected) : "?");
        return "none";
    case Property::claudeInstructions:
        return flag(model.claudeInstructions());
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Property has no case here.
    return "?";
}

// One observer call: before is true for the will-change callback and false for the did-change
// callback.
struct Notification {
    bool before;
    Property property;
    std::string value; // the property's value when the observer was told

    // Defaulted equality compares all three fields, so tests can compare whole notification
    // sequences at once.
    friend bool operator==(const Notification&, const Notification&) = default;
    // Found by gtest through argument-dependent lookup, so a failed comparison prints will or did,
    // the property as its integer, and the value.
    friend void PrintTo(const Notification& n, std::ostream* out) {
        *out << (n.before ? "will " : "did ") << static_cast<int>(n.property) << " = \"" << n.value
             << '"';
    }
};

/// Records every notification of one model with the property's value at that moment.
class Recorder {
public:
    // The first callback in the braces is the will-change one and the second the did-change one.
    // Both capture this, so the Recorder has to stay where it was built.
    explicit Recorder(SetupModel& model)
        : m_subscription(model.observe({
              [this, &model](Property p) {
                  m_seen.push_back({true, p, valueOf(model, p)});
              },
              [this, &model](Property p) {
                  m_seen.push_back({false, p, valueOf(model, p)});
              },
          })) {}
    // Moves are deleted because the lambdas hold this; a moved Recorder would leave the
    // subscription writing into the old object.
    Recorder(Recorder&&) = delete;
    Recorder& operator=(Recorder&&) = delete;

    [[nodiscard]] const std::vector<Notification>& seen() const { return m_seen; }

    /// The values `property` took, in order, as observers saw them after each change.
    [[nodiscard]] std::vector<std::string> values(Property property) const {
        // Only did-change notifications count, so the result lists the values observers saw after
        // each change.
        std::vector<std::string> result;
        for (const auto& n : m_seen)
            if (!n.before && n.property == property)
                result.push_back(n.value);
        return result;
    }

private:
    // Declared before m_subscription, so members are destroyed in reverse order: the subscription
    // ends first and no callback can push into a destroyed vector.
    std::vector<Notification> m_seen;
    SetupModel::Subscription m_subscription;
};

// The fixture owns both executors and the call counters. Every model built here posts into
// mainQueue and worker, which stay idle until a test runs them.
class SetupModelTest : public ::testing::Test {
protected:
    /// Services whose `main` sends `texts` as progress and then ends with `ending`, which may
    /// throw; `open` is counted.
    SetupServices services(std::vector<std::string> texts = freshConnectionTexts(),
                           std::function<void()> ending = {}) {
        SetupServices result;
        // texts and ending are moved into the lambda, so each model's main keeps its own copies.
        result.main = [this, texts = std::move(texts),
                       ending = std::move(ending)](const Progress& progress) {
            // Counted on entry, so a run that throws later still counts as one call to main.
            ++mainCalls;
            for (const auto& text : texts)
                progress(text);
            // The ending runs after every text has been sent, so a throwing ending acts as a
            // failure that comes after the run's progress.
            if (ending)
                ending();
        };
        // Only counted. Tests check that openClient calls this only when the model allows it.
        result.open = [this] { ++openCalls; };
        return result;
    }

    // The model gets the main queue for state changes and the worker for the run. Both are fixture
    // members, so they outlive every model a test builds.
    std::shared_ptr<SetupModel> makeModel(SetupServices withServices) {
        return SetupModel::create(std::move(withServices), mainQueue, worker);
    }

    std::shared_ptr<SetupModel> startedModel(SetupServices withServices) {
        auto model = makeModel(std::move(withServices));
        // Consent comes first because start is ignored without it.
        model->setConsent(true);
        model->start();
        return model;
    }

    /// Runs the worker's tasks and then the main thread's, as the run would unfold.
    void finishRun() {
        // The worker goes first because running main is what posts tasks to the main queue. In the
        // reverse order those posted tasks would be left unrun.
        worker.runAll();
        mainQueue.runAll();
    }

    ManualExecutor mainQueue;
    ManualExecutor worker;
    int mainCalls = 0;
    int openCalls = 0;
};

TEST_F(SetupModelTest, NewModelIsIdleAndStartsNothing) {
    const auto model = makeModel(services());

    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->ready());
    EXPECT_FALSE(model->failed());
    EXPECT_FALSE(model->consent());
    EXPECT_EQ(model->status(), "");
    EXPECT_TRUE(model->selection().empty());
    EXPECT_TRUE(model->folders().empty());
    EXPECT_FALSE(model->showSkills());
    EXPECT_FALSE(model->skillsBusy());
    EXPECT_FALSE(model->skillsFailed());
    EXPECT_FALSE(model->skillsSucceeded());
    EXPECT_EQ(model->skillsStatus(), "");
    EXPECT_FALSE(model->canChooseAlternateFolder());
    EXPECT_FALSE(model->alternateParent().has_value());
    // Building a model queues nothing on either executor.
    EXPECT_EQ(worker.pending(), 0u);
    EXPECT_EQ(mainQueue.pending(), 0u);

    std::vector<std::string> ids;
    for (const auto& role : model->roles())
        ids.push_back(role.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"developer", "analyst", "designer", "manager", "video"}));
}

// runsInTotal counts calls to main over prepare and the extra start together. While running, the
// second start adds no task, so main still runs once. Without consent, neither call runs it.
TEST_F(SetupModelTest, StartIsIgnoredWithoutConsentWhileRunningAndAfterSuccess) {
    struct Case {
        const char* name;
        std::function<void(SetupModel&)> prepare;
        int runsInTotal;
    };
    const std::vector<Case> cases = {
        {"without consent", [](SetupModel&) {}, 0},
        {"while running",
         [](SetupModel& model) {
             model.setConsent(true);
             model.start();
         },
         1},
        {"after success",
         [this](SetupModel& model) {
             model.setConsent(true);
             model.start();
             finishRun();
         },
         1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        mainCalls = 0;
        const auto model = makeModel(services());
        row.prepare(*model);
        // Taken before the extra start, to show that it queues nothing on either side and leaves
        // the status unchanged.
        const auto workerTasks = worker.pending();
        const auto mainTasks = mainQueue.pending();
        const auto statusBefore = model->status();

        // Made after prepare, so only notifications from the extra start would be recorded.
        Recorder recorder(*model);
        model->start();

        EXPECT_TRUE(recorder.seen().empty());
        EXPECT_EQ(model->status(), statusBefore);
        EXPECT_EQ(worker.pending(), workerTasks);
        EXPECT_EQ(mainQueue.pending(), mainTasks);
        finishRun();
        // Both executors are drained first, so a task that the ignored start had wrongly queued
        // would show up in the count.
        EXPECT_EQ(mainCalls, row.runsInTotal);
    }
}

// The test expects start to act at once on the calling thread: busy, the checking text, and
// exactly one worker task, with main not yet called.
TEST_F(SetupModelTest, StartShowsCheckingTextAndLeavesTheRunToTheWorker) {
    const auto model = makeModel(services());
    model->setConsent(true);
    Recorder recorder(*model);

    model->start();

    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->failed());
    EXPECT_FALSE(model->ready());
    EXPECT_EQ(model->status(), kChecking);
    EXPECT_EQ(recorder.values(Property::busy), std::vector<std::string>{"true"});
    EXPECT_EQ(worker.pending(), 1u);
    EXPECT_EQ(mainQueue.pending(), 0u);
    EXPECT_EQ(mainCalls, 0);
}

TEST_F(SetupModelTest, WorkerOnlyPostsAndProgressReachesStatusInOrder) {
    const auto model = startedModel(services());
    Recorder recorder(*model);

    // The single worker task runs main to its end. Each progress text only posts a main-queue
    // task, so the observers have heard nothing yet.
    worker.runOne();

    // The worker has run `main` to its end, yet nothing the screens see has changed.
    EXPECT_EQ(mainCalls, 1);
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->ready());
    EXPECT_EQ(model->status(), kChecking);
    // One main-thread task per text, then one for the outcome.
    ASSERT_EQ(mainQueue.pending(), freshConnectionTexts().size() + 1);

    std::vector<std::string> statusAfterEachTask;
    // Runs one task at a time and records the status after each. The loop stops once runOne
    // reports that no task was left.
    while (mainQueue.runOne())
        statusAfterEachTask.push_back(model->status());

    std::vector<std::string> expected = freshConnectionTexts();
    expected.push_back(kConnected);
    EXPECT_EQ(statusAfterEachTask, expected);
    // The repeated checking text changes nothing, so observers are not told of it.
    EXPECT_EQ(recorder.values(Property::status),
              (std::vector<std::string>{
                  "Скачиваем официальный OpenCode…", "Подготавливаем подключение…",
                  "Завершите вход в Орвек в браузере…", "Проверяем подключение…", kConnected}));
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->ready());
    EXPECT_FALSE(model->failed());
    EXPECT_TRUE(model->consent());
}

// Download sizes travel like the texts: posted in order, on the main thread only, and the
// status text is never touched by them.
TEST_F(SetupModelTest, DownloadProgressIsItsOwnPropertyAndEndsWithTheRun) {
    // The same checks run for a successful and a failing run, since both must end with no download
    // progress left.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing run" : "successful run");
        // A single progress text. The ending throws only in the failing case, after the download
        // sizes have been sent.
        auto withServices = services({"Скачиваем официальный OpenCode…"}, [fails] {
            if (fails)
                throw base::InstallerFailure("Не удалось скачать компонент.");
        });
        // observeDownloads hands over the model's sink before the run, and the test keeps it here
        // so its wrapper of main can call it.
        SetupServices::DownloadSink sink;
        // The original main is copied before it is replaced, so the wrapper can still send the
        // texts and run the ending.
        const auto runMain = withServices.main;
        withServices.observeDownloads = [&sink](const SetupServices::DownloadSink& given) {
            sink = given;
        };
        // The run reports two sizes and, when it fails, stops before telling the end.
        withServices.main = [&sink, runMain, fails](const Progress& progress) {
            // An ASSERT in a void lambda only returns from this lambda, so the test still goes on
            // to the later expectations.
            ASSERT_TRUE(sink) << "the sink is given before the run";
            sink(installer::DownloadProgress{0, 1000});
            sink(installer::DownloadProgress{400, 1000});
            // Only a successful download reports its end with nullopt. A failing one stops at 400
            // of 1000.
            if (!fails)
                sink(std::nullopt);
            runMain(progress);
        };
        const auto model = makeModel(std::move(withServices));
        const Recorder recorder(*model);
        model->setConsent(true);
        model->start();
        worker.runAll();
        // Sizes sent on the worker only post main-queue tasks, so the model holds no download
        // progress yet.
        EXPECT_FALSE(model->downloadProgress().has_value())
            << "nothing lands before the main queue runs";
        mainQueue.runAll();

        // A failed run clears what its download left.
        EXPECT_EQ(recorder.values(Property::downloadProgress),
                  (std::vector<std::string>{"0/1000", "400/1000", "none"}));
        EXPECT_FALSE(model->downloadProgress().has_value());
        const auto statuses = recorder.values(Property::status);
        ASSERT_GE(statuses.size(), 2U);
        // Entry 0 is the checking text set by start. Entry 1 is the download text, so the sizes in
        // between did not change the status.
        EXPECT_EQ(statuses[1], "Скачиваем официальный OpenCode…");
    }
}

TEST_F(SetupModelTest, SuccessOffersTheSkillsStep) {
    const auto model = startedModel(services());
    finishRun();

    EXPECT_TRUE(model->ready());
    EXPECT_TRUE(model->showSkills());
    EXPECT_EQ(model->skillsStatus(), kNothingSelected);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->alternateParent().has_value());
}

// The notice about the user's CLAUDE.md is asked for on the worker after a successful run only,
// is set before the sheet opens, and trouble asking for it never fails the run.
TEST_F(SetupModelTest, TheClaudeNoticeIsFoundOutOnTheWorkerAfterSuccessOnly) {
    // One way the service can answer whether the user's instructions were set aside, with the
    // notice value the model should end with.
    struct Row {
        const char* name;
        std::function<bool()> ask; // empty: the record cannot tell
        bool expected;
    };
    const Row rows[] = {
        {"set aside", [] { return true; }, true},
        {"not set aside", [] { return false; }, false},
        {"cannot tell", nullptr, false},
        {"trouble asking", []() -> bool { throw std::runtime_error("нет доступа"); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto withServices = services();
        int asked = 0;
        // For the row that cannot tell, the service stays empty, so the model has nothing to ask
        // and asked stays 0.
        if (row.ask)
            withServices.claudeInstructionsSetAside = [&asked, ask = row.ask] {
                ++asked;
                return ask();
            };
        const auto model = startedModel(std::move(withServices));
        std::vector<std::string> order;
        const auto subscription =
            model->observe({{}, [&order, &model](Property property) {
                                if (property == Property::claudeInstructions)
                                    order.push_back("notice");
                                if (property == Property::showSkills && model->showSkills())
                                    order.push_back("sheet");
                            }});
        // Asking happens on the worker, but the answer reaches the model only through the main
        // queue, so the notice is still false here.
        worker.runAll();
        EXPECT_EQ(asked, row.ask ? 1 : 0);
        EXPECT_FALSE(model->claudeInstructions()) << "set on the main thread only";
        mainQueue.runAll();
        EXPECT_TRUE(model->ready());
        EXPECT_EQ(model->claudeInstructions(), row.expected);
        // When the notice is set, it has to come before the sheet opens. A false notice changes
        // nothing, so only the sheet shows.
        const std::vector<std::string> expected = row.expected
                                                      ? std::vector<std::string>{"notice", "sheet"}
                                                      : std::vector<std::string>{"sheet"};
        EXPECT_EQ(order, expected);
    }

    // The failing run's service always answers true and counts the asks, so asked staying 0 proves
    // a failed run never asks.
    int asked = 0;
    auto failing = services({}, [] { throw base::InstallerFailure("Сервис недоступен."); });
    failing.claudeInstructionsSetAside = [&asked] { return ++asked > 0; };
    const auto model = startedModel(std::move(failing));
    finishRun();
    EXPECT_TRUE(model->failed());
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(model->claudeInstructions());
}

TEST_F(SetupModelTest, FailureShowsOnlyItsDescription) {
    struct Case {
        const char* name;
        // An empty function models services with no main operation, and the test expects the
        // generic unexpected-error text.
        std::function<void(const Progress&)> main; // empty: the record has no run at all
        std::string expectedStatus;
    };
    const std::vector<Case> cases = {
        {"installer failure",
         [](const Progress& progress) {
             progress("Подготавливаем подключение…");
             throw base::InstallerFailure("Не удалось проверить подпись OpenCode.");
         },
         "Не удалось проверить подпись OpenCode."},
        {"installer failure with a code",
         [](const Progress&) {
             throw base::InstallerFailure("Закройте OpenCode и повторите.", "OPENCODE_RUNNING");
         },
         "Закройте OpenCode и повторите."},
        {"platform error",
         [](const Progress&) {
             // The status is built from the error number's system message, the operation and the
             // quoted path given here.
             throw base::PlatformError(ENOENT, "прочитать файл", "/Users/anna/opencode.json");
         },
         "Не удалось прочитать файл «/Users/anna/opencode.json»: нет такого файла или папки."},
        {"other standard error",
         [](const Progress&) { throw std::runtime_error("Ответ сервиса не удалось разобрать."); },
         "Ответ сервиса не удалось разобрать."},
        {"standard error without a description",
         [](const Progress&) { throw std::runtime_error(""); }, kUnexpected},
        {"not a standard exception", [](const Progress&) { throw 42; }, kUnexpected},
        {"no main operation", nullptr, kUnexpected},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SetupServices withServices = services();
        withServices.main = row.main;
        const auto model = makeModel(std::move(withServices));
        // The sheet is forced visible first, so the test can see that a failure hides it.
        SetupModel::Fixture(*model).setShowSkills(true);
        model->setConsent(true);
        model->start();

        // The model catches every exception from the run, including the int, so nothing leaves
        // either executor.
        EXPECT_NO_THROW(worker.runAll());
        EXPECT_NO_THROW(mainQueue.runAll());

        EXPECT_TRUE(model->failed());
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->ready());
        EXPECT_FALSE(model->showSkills());
        EXPECT_TRUE(model->consent());
        EXPECT_EQ(model->status(), row.expectedStatus);
    }
}

TEST_F(SetupModelTest, RetryAfterFailureStartsAgainFromTheCheckingText) {
    // The first run throws and the second succeeds, which lets one model go through failure and
    // then retry.
    int attempts = 0;
    const auto model = startedModel(services({"Подготавливаем подключение…"}, [&attempts] {
        if (++attempts == 1)
            throw base::InstallerFailure("Сервис Орвек не ответил.");
    }));
    finishRun();
    ASSERT_TRUE(model->failed());

    // Consent stays true after a failure, so a second start is accepted without giving it again.
    model->start();

    EXPECT_FALSE(model->failed());
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->status(), kChecking);
    EXPECT_EQ(worker.pending(), 1u);
    finishRun();
    // The two counted runs are the failed one and the retry.
    EXPECT_EQ(mainCalls, 2);
    EXPECT_TRUE(model->ready());
    EXPECT_FALSE(model->failed());
    EXPECT_EQ(model->status(), kConnected);
}

TEST_F(SetupModelTest, OpenClientOpensOnlyAfterSuccessAndWhenIdle) {
    int attempts = 0;
    const auto model = makeModel(services({}, [&attempts] {
        if (++attempts == 1)
            throw base::InstallerFailure("Сервис Орвек не ответил.");
    }));

    // Before any run the model is neither ready nor idle after success, so open is not called.
    model->openClient();
    EXPECT_EQ(openCalls, 0) << "before any run";

    model->setConsent(true);
    model->start();
    model->openClient();
    EXPECT_EQ(openCalls, 0) << "while running";

    finishRun();
    model->openClient();
    EXPECT_EQ(openCalls, 0) << "after a failure";

    model->start();
    finishRun();
    ASSERT_TRUE(model->ready());
    model->openClient();
    EXPECT_EQ(openCalls, 1) << "after success";
    model->openClient();
    EXPECT_EQ(openCalls, 2) << "every press opens";

    // A fixture state from the render mode: ready, but busy again.
    SetupModel::Fixture(*model).setBusy(true);
    model->openClient();
    EXPECT_EQ(openCalls, 2) << "busy after success";
}

// With open set to nullptr, the test expects openClient to do nothing rather than call an empty
// function.
TEST_F(SetupModelTest, OpenClientWithoutOpenOperationDoesNothing) {
    SetupServices withServices = services();
    withServices.open = nullptr;
    const auto model = startedModel(std::move(withServices));
    finishRun();

    EXPECT_NO_THROW(model->openClient());
}

TEST_F(SetupModelTest, OfferSkillsResetsTheSheetBeforeShowingIt) {
    const auto model = startedModel(services());
    finishRun();
    // A sheet left behind by an earlier, failed installation.
    SetupModel::Fixture(*model).setShowSkills(false);
    model->setSelection({"analyst", "video"});
    SetupModel::Fixture(*model).setCanChooseAlternateFolder(true);
    SetupModel::Fixture(*model).setSkillsFailed(true);
    SetupModel::Fixture(*model).setSkillsSucceeded(true);
    SetupModel::Fixture(*model).setSkillsStatus(
        "Папка занята. OpenCode уже готов. Повторите только навыки.");

    std::vector<std::string> stateWhenShown;
    // Captures the selection and skills status at the moment showSkills changes, which proves the
    // reset happened before the sheet became visible.
    auto subscription =
        model->observe({nullptr, [&](Property property) {
                            if (property == Property::showSkills)
                                stateWhenShown.push_back(valueOf(*model, Property::selection) +
                                                         "|" + model->skillsStatus());
                        }});
    Recorder recorder(*model);
    model->offerSkills();

    EXPECT_TRUE(model->showSkills());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->canChooseAlternateFolder());
    EXPECT_FALSE(model->skillsFailed());
    EXPECT_FALSE(model->skillsSucceeded());
    EXPECT_EQ(model->skillsStatus(), kNothingSelected);
    EXPECT_FALSE(model->alternateParent().has_value());
    // The empty selection renders as "", so the captured value is "|" followed by the
    // nothing-selected text.
    EXPECT_EQ(stateWhenShown, std::vector<std::string>{std::string("|") + kNothingSelected});
    ASSERT_FALSE(recorder.seen().empty());
    // showSkills is the last notification, so no reset lands after the sheet is shown.
    EXPECT_EQ(recorder.seen().back(), (Notification{false, Property::showSkills, "true"}));
    // The main run's state belongs to the main flow and stays as it was.
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(model->status(), kConnected);
}

TEST_F(SetupModelTest, OfferSkillsIsIgnoredBeforeSuccessAndWhileAnythingRuns) {
    struct Case {
        const char* name;
        std::function<void(SetupModel&)> prepare;
    };
    const std::vector<Case> cases = {
        {"before success", [](SetupModel&) {}},
        {"while the main run is busy",
         [](SetupModel& model) {
             // ready together with busy cannot come from a real run, so the Fixture sets both
             // directly.
             SetupModel::Fixture(model).setReady(true);
             SetupModel::Fixture(model).setBusy(true);
         }},
        {"while skills are being installed",
         [](SetupModel& model) {
             SetupModel::Fixture(model).setReady(true);
             SetupModel::Fixture(model).setSkillsBusy(true);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto model = makeModel(services());
        row.prepare(*model);
        model->setSelection({"designer"});
        SetupModel::Fixture(*model).setSkillsStatus("Добавляем выбранные навыки…");
        Recorder recorder(*model);

        model->offerSkills();

        // The ignored call must leave the earlier selection and the skills status as they were,
        // and notify no one.
        EXPECT_TRUE(recorder.seen().empty());
        EXPECT_FALSE(model->showSkills());
        EXPECT_EQ(model->selection(), std::set<std::string>{"designer"});
        EXPECT_EQ(model->skillsStatus(), "Добавляем выбранные навыки…");
    }
}

// Each row expects exactly one will/did pair carrying the old and new values. Setting the same
// value a second time must add nothing.
TEST_F(SetupModelTest, SettersNotifyAroundARealChangeOnly) {
    struct Case {
        const char* name;
        Property property;
        std::function<void(SetupModel&)> set;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"busy", Property::busy, [](SetupModel& m) { SetupModel::Fixture(m).setBusy(true); },
         "false", "true"},
        {"ready", Property::ready, [](SetupModel& m) { SetupModel::Fixture(m).setReady(true); },
         "false", "true"},
        {"failed", Property::failed, [](SetupModel& m) { SetupModel::Fixture(m).setFailed(true); },
         "false", "true"},
        {"consent", Property::consent, [](SetupModel& m) { m.setConsent(true); }, "false", "true"},
        {"status", Property::status,
         [](SetupModel& m) { SetupModel::Fixture(m).setStatus(kChecking); }, "", kChecking},
        {"selection", Property::selection,
         [](SetupModel& m) {
             // Given unsorted, but rendered sorted, since the selection is a std::set.
             m.setSelection({"video", "analyst"});
         },
         "", "analyst;video;"},
        {"folders", Property::folders,
         [](SetupModel& m) { SetupModel::Fixture(m).setFolders({"/Users/anna/Орвек"}); }, "",
         "/Users/anna/Орвек;"},
        {"showSkills", Property::showSkills,
         [](SetupModel& m) { SetupModel::Fixture(m).setShowSkills(true); }, "false", "true"},
        {"skillsBusy", Property::skillsBusy,
         [](SetupModel& m) { SetupModel::Fixture(m).setSkillsBusy(true); }, "false", "true"},
        {"skillsFailed", Property::skillsFailed,
         [](SetupModel& m) { SetupModel::Fixture(m).setSkillsFailed(true); }, "false", "true"},
        {"skillsSucceeded", Property::skillsSucceeded,
         [](SetupModel& m) { SetupModel::Fixture(m).setSkillsSucceeded(true); }, "false", "true"},
        {"skillsStatus", Property::skillsStatus,
         [](SetupModel& m) { SetupModel::Fixture(m).setSkillsStatus(kNothingSelected); }, "",
         kNothingSelected},
        {"canChooseAlternateFolder", Property::canChooseAlternateFolder,
         [](SetupModel& m) { SetupModel::Fixture(m).setCanChooseAlternateFolder(true); }, "false",
         "true"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto model = makeModel(services());
        Recorder recorder(*model);

        row.set(*model);
        EXPECT_EQ(recorder.seen(), (std::vector<Notification>{{true, row.property, row.before},
                                                              {false, row.property, row.after}}));

        row.set(*model);
        EXPECT_EQ(recorder.seen().size(), 2u) << "the same value again must not notify";
    }
}

TEST_F(SetupModelTest, ObserversMayChangeSubscriptionsWhileBeingNotified) {
    const auto model = makeModel(services());
    std::vector<std::string> calls;
    SetupModel::Subscription first, second;
    std::optional<SetupModel::Subscription> late;

    // The first observer's did-change callback cancels the second, subscribes a late one, and then
    // cancels itself, all in the middle of one notification.
    first = model->observe({[&](Property) { calls.push_back("first will"); },
                            [&](Property) {
                                calls.push_back("first did");
                                second.cancel();
                                late = model->observe({
                                    [&](Property) { calls.push_back("late will"); },
                                    [&](Property) { calls.push_back("late did"); },
                                });
                                first.cancel(); // cancels the observer that is running now
                            }});
    second = model->observe({[&](Property) { calls.push_back("second will"); },
                             [&](Property) { calls.push_back("second did"); }});

    SetupModel::Fixture(*model).setStatus("Подготавливаем подключение…");
    // The second observer heard its will-change call but not its did-change call, since it was
    // cancelled in between. The late one, added during that round, hears nothing from it.
    EXPECT_EQ(calls, (std::vector<std::string>{"first will", "second will", "first did"}));

    calls.clear();
    SetupModel::Fixture(*model).setStatus("Проверяем подключение…");
    // Only the late subscription is left to hear the next change.
    EXPECT_EQ(calls, (std::vector<std::string>{"late will", "late did"}));
}

TEST_F(SetupModelTest, CancelledOrDestroyedSubscriptionsHearNothing) {
    const auto model = makeModel(services());
    int cancelledCalls = 0;
    int destroyedCalls = 0;
    int keptCalls = 0;
    auto cancelled = model->observe({[&](Property) { ++cancelledCalls; }, nullptr});
    auto kept = model->observe({[&](Property) { ++keptCalls; }, nullptr});
    {
        // The subscription is destroyed at the end of this block, and that ends its registration,
        // so it never counts.
        auto destroyed = model->observe({[&](Property) { ++destroyedCalls; }, nullptr});
    }
    cancelled.cancel();
    // A second cancel on an ended subscription must be a no-op.
    cancelled.cancel(); // harmless twice

    SetupModel::Fixture(*model).setBusy(true);

    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(destroyedCalls, 0);
    EXPECT_EQ(keptCalls, 1);
}

TEST_F(SetupModelTest, MovingASubscriptionTransfersTheRegistration) {
    const auto model = makeModel(services());
    int movedCalls = 0;
    int replacedCalls = 0;
    SetupModel::Subscription target = model->observe({[&](Property) { ++replacedCalls; }, {}});
    {
        auto original = model->observe({[&](Property) { ++movedCalls; }, {}});
        // Move construction carries the registration over, so the observer keeps hearing after
        // original leaves scope.
        SetupModel::Subscription constructed(std::move(original));
        // Assigning over a live registration ends that one.
        target = std::move(constructed);
    }

    SetupModel::Fixture(*model).setBusy(true);

    EXPECT_EQ(movedCalls, 1);
    EXPECT_EQ(replacedCalls, 0);
    target.cancel();
    SetupModel::Fixture(*model).setBusy(false);
    // After target.cancel the moved observer stops hearing, so movedCalls stays at 1.
    EXPECT_EQ(movedCalls, 1);
}

TEST_F(SetupModelTest, SubscriptionOutlivingTheModelIsHarmless) {
    auto model = makeModel(services());
    auto cancelledLater = model->observe({[](Property) {}, {}});
    auto destroyedLater = model->observe({[](Property) {}, {}});
    const std::weak_ptr<SetupModel> watch = model;

    // The model is destroyed while both subscriptions are still live. Cancelling one later and
    // destroying the other at the end of the test must not touch the freed model.
    model.reset();

    ASSERT_TRUE(watch.expired());
    cancelledLater.cancel();
    // destroyedLater ends with the test, after the model.
}

TEST_F(SetupModelTest, PendingTasksKeepTheModelAlive) {
    auto model = startedModel(services({"Подготавливаем подключение…"}));
    const std::weak_ptr<SetupModel> watch = model;
    // Only the queued tasks still own the model now. The weak_ptr shows how long they keep it
    // alive.
    model.reset();

    EXPECT_FALSE(watch.expired()) << "held by the worker's task";
    worker.runAll();
    EXPECT_FALSE(watch.expired()) << "held by the main-thread tasks";
    // The first main task applies the one progress text. The outcome task is still queued and
    // keeps the model alive.
    mainQueue.runOne();
    ASSERT_FALSE(watch.expired()) << "held by the outcome task";
    EXPECT_EQ(watch.lock()->status(), "Подготавливаем подключение…");
    mainQueue.runAll();
    // Once the outcome task has run, the last owner is gone and the model is freed.
    EXPECT_TRUE(watch.expired());
}

TEST(SetupModelOnThreadsTest, RunsMainOnAWorkerThreadAndChangesStateOnlyOnTheMainThread) {
    // Generous bound so a lost task fails the test instead of hanging it.
    constexpr auto kTimeout = std::chrono::seconds(20);
    const auto mainThread = std::this_thread::get_id();
    std::promise<std::thread::id> mainRanOn;
    std::promise<void> workerDrained;
    ManualExecutor mainQueue;
    // A single thread, so the worker runs tasks one at a time in the order they were posted.
    ThreadExecutor worker(1);

    SetupServices withServices;
    withServices.main = [&](const Progress& progress) {
        // Records the thread main ran on, to compare it with the test's thread once the run is
        // done.
        mainRanOn.set_value(std::this_thread::get_id());
        for (const auto& text : freshConnectionTexts())
            progress(text);
    };
    const auto model = SetupModel::create(std::move(withServices), mainQueue, worker);
    std::vector<std::thread::id> notifiedOn;
    std::vector<std::string> statuses;
    // Each did-change records its thread, so the test can check that every state change ran on the
    // test's thread.
    auto subscription = model->observe({nullptr, [&](Property property) {
                                            notifiedOn.push_back(std::this_thread::get_id());
                                            if (property == Property::status)
                                                statuses.push_back(model->status());
                                        }});
    model->setConsent(true);
    model->start();
    // One worker thread runs in posting order: this task ends after the model's run and its
    // submissions to the main queue, so the queue is not touched while it is pumped below.
    worker.post([&] { workerDrained.set_value(); });
    ASSERT_EQ(workerDrained.get_future().wait_for(kTimeout), std::future_status::ready);

    // Pumps until the outcome arrives. The loop also stops if the queue runs dry first, and the
    // ASSERT below then reports it.
    while (!model->ready() && mainQueue.runOne()) {
    }

    ASSERT_TRUE(model->ready());
    EXPECT_NE(mainRanOn.get_future().get(), mainThread);
    // The first text repeats the one `start` set, so observers hear it once.
    std::vector<std::string> expected = freshConnectionTexts();
    expected.push_back(kConnected);
    EXPECT_EQ(statuses, expected);
    // Every notification, including each status change, must have arrived on the thread that pumps
    // mainQueue.
    for (const auto& id : notifiedOn)
        EXPECT_EQ(id, mainThread);
}

// The test program ships no resource folder beside it, as a broken installation would not.
TEST(SetupModelDefaults, WithoutTheApplicationsResourcesNoModelIsBuilt) {
    // Any attempt to open something fails the test, because no model should ever be built.
    class NoWorkspace final : public Workspace {
    public:
        void openApplication(const std::filesystem::path&) override { ADD_FAILURE(); }
        void openUrl(const std::string&) override { ADD_FAILURE(); }
    } workspace;
    // One queue serves as both executors, since no task is expected to run.
    test::ManualExecutor queue;
    try {
        (void)SetupModel::create(workspace, queue, queue);
        ADD_FAILURE() << "a model without resources";
    } catch (const base::InstallerFailure& failure) {
        // The message the user would see: the wizard's files are missing and the application
        // should be reinstalled.
        EXPECT_EQ(failure.message(), "Не найдены файлы мастера. Переустановите приложение.");
    }
}

} // namespace
} // namespace orvek::setup
