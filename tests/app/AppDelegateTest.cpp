/*
 * Tests drive the wizard's AppDelegate through its window, the busy-close alert, the skills sheet
 * and the MCP and promo alerts, over a model whose main run and executors the fixture steps by
 * hand. A test builds a delegate on the fixture's model, lets work advance by draining worker and
 * mainExecutor until both report nothing done, and answers modal dialogs from timers queued before
 * the call that blocks in the dialog's loop. A later fallback timer clicks an alert's first button
 * only if the alert is still up, so wrong behaviour fails an expectation instead of hanging the
 * run. Tests that swap services rebuild `model` with SetupModel::create before launch, since
 * launch hands the delegate whatever `model` holds at that moment.
 */
#include "app/AppDelegate.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "BusyCloseCases.h"
#include "app/MainWindow.h"
#include "app/QtAlerts.h"
#include "app/QtMainExecutor.h"
#include "app/SetupView.h"
#include "app/SkillsSheet.h"
#include "app/SkillsSheetPresenter.h"
#include "app/SkillsView.h"
#include "installer/InstallerCore.h"
#include "promo/VerifiedPromoOffer.h"
#include "setup/BusyCloseAlert.h"

namespace orvek::app {
namespace {

// Mixes the hand-driven model of AppModelFixture into a gtest fixture; tests read and replace its
// model, worker, mainExecutor and mcpEngines directly, and a test that launches more than once
// must reset `alerts` itself.
class AppDelegateTest : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The wizard as the process entry starts it for `arguments` without a screen to render.
    std::unique_ptr<AppDelegate> launch(const QStringList& arguments) {
        // The busy-alert hook only counts, so a refused close can be checked by how many times the
        // delegate asked for the alert.
        AppDelegate::Hooks hooks;
        hooks.showBusyAlert = [this](QWidget*) { ++alerts; };
        // The command line becomes the window's fit: no arguments fit the window to the screen,
        // while "--render" with only a screen name leaves it at 820×650.
        auto delegate = std::make_unique<AppDelegate>(
            model, LaunchOptions::parse(arguments).windowFit(), std::move(hooks));
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    QTemporaryDir folder;
    int alerts = 0;
};

TEST_F(AppDelegateTest, OpensOneTitledWindowAndASecondLaunchChangesNothing) {
    const auto delegate = launch({});
    MainWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Орвек · OpenCode для Mac");
    EXPECT_EQ(window->minimumSize(), QSize(440, 420));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(247, 248, 243));
    // A second launch call must reuse the window it already made, not open another.
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->window(), window);
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, FitsTheWindowToTheScreen) {
    const auto delegate = launch({});
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // Width is the visible width less 48, clamped to 440…820; height is the visible height less
    // 80, clamped to 400…650, then raised to the 420 minimum. For 1440×875 that gives 820×650; for
    // 800×450 it gives 752×420, because 370 is first raised to 400 and then to 420.
    const QSize expected(std::min(std::max(visible.width() - 48, 440), 820),
                         std::max(std::min(std::max(visible.height() - 80, 400), 650), 420));
    EXPECT_EQ(delegate->window()->size(), expected);
}

TEST_F(AppDelegateTest, RefusesToCloseWhileWorkRuns) {
    struct Row {
        const char* name;
        bool busy;
        bool skillsBusy;
        bool closes;
    };
    for (const auto& row :
         {Row{"setup running", true, false, false}, Row{"skills running", false, true, false},
          Row{"idle", false, false, true}}) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh model, so busy flags set in one row cannot leak into the next; the
        // row's local executors are never drained because nothing runs here.
        test::AppModelFixture fixture;
        model = fixture.model;
        alerts = 0;
        const auto delegate = launch({});
        // The busy flags are set directly, without starting any work, so the refusal depends only
        // on these two flags.
        setup::SetupModel::Fixture(*model).setBusy(row.busy);
        setup::SetupModel::Fixture(*model).setSkillsBusy(row.skillsBusy);
        // close() returns whether the window accepted it: a busy row refuses, stays visible and
        // asks for the alert exactly once.
        EXPECT_EQ(delegate->window()->close(), row.closes);
        EXPECT_EQ(delegate->window()->isVisible(), !row.closes);
        EXPECT_EQ(alerts, row.closes ? 0 : 1);
    }
}

// A warning that the work still runs is untrue once it has ended: the alert closes itself then,
// and only then.
TEST(BusyCloseAlert, ClosesItselfOnceNeitherTheSetupNorTheSkillsRun) {
    using Fixture = setup::SetupModel::Fixture;
    // Each case gives the busy flags to start with, a change to make while the alert is up, and
    // whether that change must close the alert.
    for (const auto& row : orvek::test::busyCloseCases()) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture fixture;
        Fixture(*fixture.model).setBusy(row.busy).setSkillsBusy(row.skillsBusy);
        QWidget window;
        window.show();
        // The alerts are parented on this window, so the box can be found as its child by the
        // object name "busyCloseAlert".
        fixture.model->setAlerts(std::make_shared<QtAlerts>(&window));
        QtMainExecutor interface;
        // The box counts as up only while it is visible, so a box that is hidden but not yet
        // deleted counts as closed.
        const auto alert = [&window] {
            auto* box = window.findChild<QMessageBox*>("busyCloseAlert");
            return box != nullptr && box->isVisible() ? box : nullptr;
        };
        bool shown = false;
        bool stayed = false;
        // Timers tied to the window, so none outlives this row.
        QTimer::singleShot(0, &window, [&] {
            shown = alert() != nullptr;
            Fixture model(*fixture.model);
            row.change(model);
            QTimer::singleShot(100, &window, [&] {
                if (auto* box = alert()) {
                    stayed = true;
                    box->buttons().front()->click();
                }
            });
        });
        // run blocks until its alert is gone, so by the next line both timers have fired.
        setup::BusyCloseAlert::run(*fixture.model, interface);
        EXPECT_TRUE(shown);
        // A change that leaves nothing running must close the alert before the 100 ms check; any
        // other change must leave it up.
        EXPECT_EQ(stayed, !row.closes);
        EXPECT_EQ(alert(), nullptr);
    }

    // Nothing runs: nothing to warn about.
    test::AppModelFixture idle;
    QWidget window;
    idle.model->setAlerts(std::make_shared<QtAlerts>(&window));
    QtMainExecutor interface;
    bool shown = false;
    // With nothing running, run must show nothing; the timer still dismisses any modal box, so a
    // regression fails instead of hanging.
    QTimer::singleShot(0, &window, [&] {
        shown = QApplication::activeModalWidget() != nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->buttons().front()->click();
    });
    setup::BusyCloseAlert::run(*idle.model, interface);
    // Because run returned at once, this wait is what lets the 0 ms timer fire before `shown` is
    // read.
    QTest::qWait(20);
    EXPECT_FALSE(shown);
}

// The click-through: close pressed while the run works, the run then ends. The alert goes by
// itself, the skills sheet comes only after it, and Escape then answers the sheet on top.
TEST_F(AppDelegateTest, TheBusyAlertGoesWhenTheRunEndsAndTheSheetComesAfterIt) {
    // Built without hooks, so a refused close shows the real busy alert as a child of the window.
    AppDelegate delegate(model, WindowFit::screen);
    delegate.applicationDidFinishLaunching();
    MainWindow& window = *delegate.window();
    model->setConsent(true);
    // With consent given, start leaves the model busy, and its run waits on the manual executors
    // until they are drained.
    model->start();
    ASSERT_TRUE(model->busy());

    bool alertSeen = false;
    bool sheetOverAlert = false;
    // Sampling every 5 ms while the alert is up records whether it was seen, and whether the sheet
    // ever existed while it was visible.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* alert = window.findChild<QMessageBox*>("busyCloseAlert");
        const bool up = alert != nullptr && alert->isVisible();
        alertSeen = alertSeen || up;
        sheetOverAlert = sheetOverAlert || (up && delegate.skillsPresenter()->sheet() != nullptr);
    });
    watch.start(5);
    QTimer::singleShot(50, &window, [&] {
        // Fifty milliseconds into the alert, both executors are drained until a full pass runs
        // nothing, which ends the run while the alert is still up; the loop repeats because a step
        // on one executor can queue work on the other.
        while (worker.runAll() + mainExecutor.runAll() > 0) {
        }
    });
    // Answered by hand only if it stayed: a stale alert fails the test instead of hanging it.
    bool stale = false;
    QTimer::singleShot(3000, &window, [&] {
        auto* alert = window.findChild<QMessageBox*>("busyCloseAlert");
        if (alert != nullptr && alert->isVisible()) {
            stale = true;
            alert->buttons().front()->click();
        }
    });
    // close is refused and shows the busy alert, and the timers above run while that alert is up.
    EXPECT_FALSE(window.close()) << "refused while the run worked";
    EXPECT_FALSE(stale) << "the alert still said the setup runs";
    EXPECT_TRUE(alertSeen);
    EXPECT_TRUE(model->ready());
    // QTRY_VERIFY keeps processing events until the presenter opens the sheet, once the alert has
    // gone.
    QTRY_VERIFY(delegate.skillsPresenter()->sheet() != nullptr);
    // A short wait lets `watch` sample once more before it stops, so a sheet opening late over the
    // alert is still caught.
    QTest::qWait(20);
    watch.stop();
    EXPECT_FALSE(sheetOverAlert);

    SkillsSheet* sheet = delegate.skillsPresenter()->sheet();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // Escape goes to whatever holds the focus, or to the sheet if nothing does; showSkills turning
    // false shows that the sheet answered it.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : sheet,
                    Qt::Key_Escape);
    EXPECT_FALSE(model->showSkills()) << "Escape reached the sheet, the window on top";
}

// The MCP alert opened at once after the run ended: the sheet waits for it, the alert's Escape
// closes only the alert, and the sheet then opens.
TEST_F(AppDelegateTest, AnMcpAlertOpenedRightAfterTheRunKeepsTheSheetWaiting) {
    const auto delegate = launch({});
    auto* details = delegate->window()->findChild<QPushButton*>("detailsButton");
    ASSERT_NE(details, nullptr);
    model->setConsent(true);
    model->start();
    // The run is finished before the click, so the model already wants the sheet shown when the
    // MCP alert opens.
    while (worker.runAll() + mainExecutor.runAll() > 0) {
    }
    ASSERT_TRUE(model->showSkills());

    // Starts true, so if the timer never finds a modal box the expectation below fails.
    bool sheetWhileAlert = true;
    bool waited = false;
    QTimer::singleShot(50, delegate->window(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        sheetWhileAlert = delegate->skillsPresenter()->sheet() != nullptr;
        // The presenter must name this box as the alert it holds the sheet back for.
        waited = delegate->skillsPresenter()->awaitedAlert() == box;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Answered by hand only if the keys never reached it: a failure, not a hang.
    QTimer::singleShot(3000, delegate->window(), [&] {
        if (auto* box = delegate->window()->findChild<QMessageBox*>("mcpAlert");
            box != nullptr && box->isVisible())
            box->buttons().front()->click();
    });
    // The click opens the MCP alert modally and returns once it is gone, so the 50 ms timer has
    // already inspected the alert and answered it.
    details->click();
    EXPECT_FALSE(sheetWhileAlert);
    EXPECT_TRUE(waited);
    // mcpEngines counts the fixture's engine builds, so zero means that Escape closed the alert
    // without starting a check.
    EXPECT_EQ(mcpEngines, 0) << "Escape answered the alert: no check";
    QTRY_VERIFY(delegate->skillsPresenter()->sheet() != nullptr);
    EXPECT_TRUE(model->showSkills());
}

// The sheet closes itself on success, so what it said must be read on the main screen.
TEST_F(AppDelegateTest, AfterTheSkillsTheMainScreenSaysTheyWereAdded) {
    struct Row {
        const char* name;
        std::function<bool()> clientRunning;
        const char* status;
    };
    const Row rows[] = {
        {"OpenCode closed", [] { return false; },
         "Выбранные навыки добавлены. Можно открыть OpenCode."},
        {"OpenCode running", [] { return true; },
         "Выбранные навыки добавлены. Перезапустите OpenCode, чтобы он их увидел."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture fixture;
        setup::SetupServices services = fixture.model->services();
        // Each role is given a fixed profile path under /ws, so the install does not depend on the
        // machine's real folders.
        services.profile = [](const std::string& role) {
            return std::filesystem::path("/ws") / role;
        };
        services.clientRunning = row.clientRunning;
        // The model is rebuilt on the local fixture's executors, which is why the loops below
        // drain fixture.worker and fixture.mainExecutor and not the class's.
        model = setup::SetupModel::create(services, fixture.mainExecutor, fixture.worker);
        const auto delegate = launch({});
        model->setConsent(true);
        model->start();
        while (fixture.worker.runAll() + fixture.mainExecutor.runAll() > 0) {
        }
        QTRY_VERIFY(delegate->skillsPresenter()->sheet() != nullptr);
        SkillsSheet* sheet = delegate->skillsPresenter()->sheet();
        auto* box = sheet->findChild<QAbstractButton*>("roleCheck_developer");
        auto* install = sheet->findChild<QPushButton*>("installButton");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(install, nullptr);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(install, Qt::LeftButton);
        while (fixture.worker.runAll() + fixture.mainExecutor.runAll() > 0) {
        }
        // The sheet going away marks a successful install, after which the status label must carry
        // the row's message.
        QTRY_VERIFY(delegate->skillsPresenter()->sheet() == nullptr);
        auto* status = delegate->window()->findChild<QLabel*>("statusLabel");
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), QString::fromUtf8(row.status));
    }
}

TEST_F(AppDelegateTest, OffersTheSkillsInASheetOverTheWindow) {
    const auto delegate = launch({});
    ASSERT_NE(delegate->skillsPresenter(), nullptr);
    // The setup screen stays in the window; the skills appear only in the presenter's sheet.
    EXPECT_EQ(delegate->window()->skillsScreen(), nullptr) << "the window keeps the setup screen";
    // offerSkills is made on a model that is already ready, as it would be after a finished setup.
    setup::SetupModel::Fixture(*model).setReady(true);
    model->offerSkills();
    QTRY_VERIFY(delegate->skillsPresenter()->sheet() != nullptr);
    EXPECT_EQ(delegate->skillsPresenter()->sheet()->parentWidget(), delegate->window());
}

TEST_F(AppDelegateTest, GivesTheModelAFolderPanelOfItsOwn) {
    const auto delegate = launch({});
    setup::SetupModel::Fixture(*model).setReady(true);
    setup::SetupModel::Fixture(*model).setCanChooseAlternateFolder(true);
    QString title;
    // The folder panel is modal, so this timer catches it inside the call below, reads its title
    // and cancels it.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    model->chooseAlternateFolder();
    EXPECT_EQ(title, "Другая рабочая папка");
    // A cancelled panel must leave skillsBusy false, because no retry was started.
    EXPECT_FALSE(model->skillsBusy()) << "cancelled: nothing retried";
}

TEST_F(AppDelegateTest, TheDetailsButtonOpensTheMcpInformation) {
    const auto delegate = launch({});
    auto* details = delegate->window()->findChild<QPushButton*>("detailsButton");
    ASSERT_NE(details, nullptr);
    QString title;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->text();
            // "Закрыть": nothing is checked and the alert goes.
            box->buttons().front()->click();
        }
    });
    details->click();
    EXPECT_EQ(title, "Орвек · OpenCode 0.6.0 — закрытый пилот");
    // After the click no modal widget remains, so the alert closed together with its first button.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(mcpEngines, 0) << "closed without a check: no engine built";
}

// The window's checks meet the home of the model's services, not the account's own.
TEST_F(AppDelegateTest, TheMcpChecksRunOnTheEngineOfTheModelsServices) {
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path homePath = home.path().toStdString();
    int built = 0;
    setup::SetupServices services = model->services();
    // The engine factory roots a real InstallerCore in a temporary home and counts each time it is
    // built.
    services.mcpEngine = [&] {
        ++built;
        return std::make_shared<const installer::InstallerCore>(
            homePath / "resources", homePath, homePath / ".config", installer::Deployment{});
    };
    model = setup::SetupModel::create(services, mainExecutor, worker);
    const auto delegate = launch({});
    auto* details = delegate->window()->findChild<QPushButton*>("detailsButton");
    ASSERT_NE(details, nullptr);

    QString result;
    QTimer answer;
    // A repeating timer answers two modal alerts in turn: on the information alert it presses
    // "Подключить через CLI"; on the result alert it records the informative text and presses the
    // first button.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        for (auto* button : box->buttons()) {
            const bool info = box->text() == "Орвек · OpenCode 0.6.0 — закрытый пилот" &&
                              button->text() == "Подключить через CLI";
            const bool done = box->text() == "MCP — результат проверки";
            if (done)
                result = box->informativeText();
            if (info || done) {
                button->click();
                return;
            }
        }
    });
    answer.start(20);
    details->click();
    answer.stop();

    EXPECT_EQ(built, 1);
    const auto config =
        QString::fromStdString((homePath / ".config/opencode/opencode.jsonc").string());
    // The result names the missing opencode.jsonc under the temporary .config, which proves the
    // check ran in the services' home and not the account's.
    EXPECT_EQ(
        result,
        QStringLiteral("Не удалось прочитать файл «%1»: нет такого файла или папки.").arg(config));
}

TEST_F(AppDelegateTest, WithoutAnMcpEngineTheDetailsButtonOpensNothing) {
    setup::SetupServices services = model->services();
    // With no engine factory, the details button must open nothing at all.
    services.mcpEngine = nullptr;
    model = setup::SetupModel::create(services, mainExecutor, worker);
    const auto delegate = launch({});
    auto* details = delegate->window()->findChild<QPushButton*>("detailsButton");
    ASSERT_NE(details, nullptr);
    bool opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            opened = true;
            box->buttons().front()->click();
        }
    });
    details->click();
    // No modal loop runs here, so this wait is what lets the 0 ms timer fire and look for a box.
    QTest::qWait(50);
    EXPECT_FALSE(opened);
}

TEST_F(AppDelegateTest, OffersTheCampaignOfTheModelsServices) {
    const promo::VerifiedPromoOffer offer{"ORVEK-50", "Условия акции.",
                                          "https://orvek.test/balance"};
    std::vector<std::string> formatted;
    setup::SetupServices services = model->services();
    // The offer source records the date string that the window's formatter produced and always
    // returns the fixed offer.
    services.promoOffer = [&](std::chrono::system_clock::time_point now,
                              const promo::DateFormatter& formatDate) {
        formatted.push_back(formatDate(now));
        return std::optional<promo::VerifiedPromoOffer>(offer);
    };
    std::vector<std::string> opened;
    services.openUrl = [&](const std::string& url) { opened.push_back(url); };
    model = setup::SetupModel::create(services, mainExecutor, worker);
    const auto delegate = launch({});
    // Launching alone must fetch the offer and format today's date exactly once.
    EXPECT_EQ(model->verifiedPromoOffer(), offer);
    ASSERT_EQ(formatted.size(), 1U);
    EXPECT_FALSE(formatted.front().empty()) << "the window's own date format";

    // The top-up page opens through the services, not through the desktop of its own accord.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            for (auto* button : box->buttons())
                if (button->text() == "Перейти к пополнению")
                    button->click();
    });
    // Dismissing the skills on a ready model brings up the promo alert, whose top-up button the
    // timer above presses.
    setup::SetupModel::Fixture(*model).setReady(true);
    model->dismissSkills();
    (void)mainExecutor.runAll();
    EXPECT_EQ(opened, std::vector<std::string>{offer.balance});
}

TEST_F(AppDelegateTest, RenderWithoutAFileOpensTheWindowUnfitted) {
    const auto delegate = launch({"--render", "ready"});
    ASSERT_NE(delegate->window(), nullptr);
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(delegate->window()->size(), QSize(820, 650));
    // A screen name without an output file opens a normal window and applies none of that screen's
    // fixture state.
    EXPECT_FALSE(model->ready()) << "no fixture state without both arguments";
}

} // namespace
} // namespace orvek::app
