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
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/MainWindow.h"
#include "app/SetupView.h"
#include "app/SkillsSheet.h"
#include "app/SkillsSheetPresenter.h"
#include "app/SkillsView.h"
#include "installer/InstallerCore.h"
#include "promo/VerifiedPromoOffer.h"

namespace orvek::app {
namespace {

class AppDelegateTest : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The wizard as the process entry starts it for `arguments` without a screen to render.
    std::unique_ptr<AppDelegate> launch(const QStringList& arguments) {
        AppDelegate::Hooks hooks;
        hooks.showBusyAlert = [this](QWidget*) { ++alerts; };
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
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->window(), window);
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, FitsTheWindowToTheScreen) {
    const auto delegate = launch({});
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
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
        test::AppModelFixture fixture;
        model = fixture.model;
        alerts = 0;
        const auto delegate = launch({});
        setup::SetupModel::Fixture(*model).setBusy(row.busy);
        setup::SetupModel::Fixture(*model).setSkillsBusy(row.skillsBusy);
        EXPECT_EQ(delegate->window()->close(), row.closes);
        EXPECT_EQ(delegate->window()->isVisible(), !row.closes);
        EXPECT_EQ(alerts, row.closes ? 0 : 1);
    }
}

TEST_F(AppDelegateTest, OffersTheSkillsInASheetOverTheWindow) {
    const auto delegate = launch({});
    ASSERT_NE(delegate->skillsPresenter(), nullptr);
    EXPECT_EQ(delegate->window()->skillsScreen(), nullptr) << "the window keeps the setup screen";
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
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    model->chooseAlternateFolder();
    EXPECT_EQ(title, "Другая рабочая папка");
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
    EXPECT_EQ(
        result,
        QStringLiteral("Не удалось прочитать файл «%1»: нет такого файла или папки.").arg(config));
}

TEST_F(AppDelegateTest, WithoutAnMcpEngineTheDetailsButtonOpensNothing) {
    setup::SetupServices services = model->services();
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
    QTest::qWait(50);
    EXPECT_FALSE(opened);
}

TEST_F(AppDelegateTest, OffersTheCampaignOfTheModelsServices) {
    const promo::VerifiedPromoOffer offer{"ORVEK-50", "Условия акции.",
                                          "https://orvek.test/balance"};
    std::vector<std::string> formatted;
    setup::SetupServices services = model->services();
    services.promoOffer = [&](std::chrono::system_clock::time_point now,
                              const promo::DateFormatter& formatDate) {
        formatted.push_back(formatDate(now));
        return std::optional<promo::VerifiedPromoOffer>(offer);
    };
    std::vector<std::string> opened;
    services.openUrl = [&](const std::string& url) { opened.push_back(url); };
    model = setup::SetupModel::create(services, mainExecutor, worker);
    const auto delegate = launch({});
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
    EXPECT_FALSE(model->ready()) << "no fixture state without both arguments";
}

} // namespace
} // namespace orvek::app
