#include "app/MainWindow.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "ManualExecutor.h"
#include "app/MacTitleBar.h"
#include "app/SetupView.h"
#include "base/InstallerFailure.h"

namespace orvek::app {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup::SetupServices services;
        services.main = [this](const setup::SetupServices::Progress& progress) {
            progress("Подготавливаем подключение…");
            if (failRun)
                throw base::InstallerFailure("Закройте OpenCode и повторите действие.");
        };
        services.open = [this] { ++opened; };
        model = setup::SetupModel::create(services, mainExecutor, worker);
        window = std::make_unique<MainWindow>(model);
        consent = window->findChild<QCheckBox*>("consentCheck");
        primary = window->findChild<QPushButton*>("primaryButton");
        status = window->findChild<QLabel*>("statusLabel");
        ASSERT_TRUE(consent && primary && status);
    }

    void finishRun() {
        worker.runAll();
        mainExecutor.runAll();
    }

    test::ManualExecutor mainExecutor;
    test::ManualExecutor worker;
    bool failRun = false;
    int opened = 0;
    std::shared_ptr<setup::SetupModel> model;
    std::unique_ptr<MainWindow> window;
    QCheckBox* consent = nullptr;
    QPushButton* primary = nullptr;
    QLabel* status = nullptr;
};

TEST_F(MainWindowTest, PrimaryButtonNeedsConsent) {
    EXPECT_EQ(window->windowTitle(), "Орвек · OpenCode для Mac");
    EXPECT_EQ(primary->text(), "Установить и подключить");
    EXPECT_FALSE(primary->isEnabled());
    QTest::mouseClick(consent, Qt::LeftButton);
    EXPECT_TRUE(model->consent());
    EXPECT_TRUE(primary->isEnabled());
}

TEST_F(MainWindowTest, FollowsTheRunToSuccessAndOpensOpenCode) {
    consent->setChecked(true);
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(primary->text(), "Настройка выполняется…");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(status->text(), "Проверяем компьютер…");

    finishRun();
    EXPECT_EQ(primary->text(), "Открыть OpenCode");
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(status->text().toStdString(), setup::SetupModel::kConnectedText);
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST_F(MainWindowTest, ShowsTheFailureAndOffersRetry) {
    failRun = true;
    consent->setChecked(true);
    QTest::mouseClick(primary, Qt::LeftButton);
    finishRun();
    EXPECT_EQ(status->text(), "Закройте OpenCode и повторите действие.");
    EXPECT_EQ(primary->text(), "Повторить подключение");
    EXPECT_TRUE(primary->isEnabled());
}

// Off a Mac's own window system the title bar is the system's: nothing runs under it, so the
// screen fills the window from its top edge at the sizes the window opens and shrinks to.
TEST_F(MainWindowTest, OffTheMacTheScreenFillsTheWindowBelowTheSystemTitleBar) {
    QWidget plain;
    plain.resize(300, 200);
    EXPECT_EQ(extendContentUnderTitleBar(plain), 0);
    EXPECT_FALSE(plain.testAttribute(Qt::WA_WState_Created)) << "no native window made for it";
    EXPECT_EQ(plain.size(), QSize(300, 200));

    EXPECT_EQ(window->titleBarInset(), 0);
    EXPECT_EQ(window->size(), QSize(820, 650));
    EXPECT_EQ(window->minimumSize(), QSize(440, 420));
    window->show();
    for (const QSize size : {QSize(820, 650), QSize(440, 420)}) {
        window->resize(size);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(window->setupView().geometry(), QRect(QPoint(0, 0), size));
    }
}

// Leaving full screen, Qt rebuilds the window's style and with it the title bar; the bar must
// be transparent again afterwards, over the same room. Offscreen nothing runs under the bar,
// before or after; under Cocoa (the Mac workflow runs this with QT_QPA_PLATFORM=cocoa) the
// content runs under it both times.
TEST_F(MainWindowTest, TheTitleBarStaysTransparentAcrossFullScreen) {
    const bool cocoa = QGuiApplication::platformName() == QLatin1String("cocoa");
    // AppKit animates full screen in and out; the window's state flips before it settles.
    const auto settle = [cocoa] { QTest::qWait(cocoa ? 3000 : 0); };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(contentRunsUnderTitleBar(*window), cocoa);
    const int inset = window->titleBarInset();
    EXPECT_EQ(inset > 0, cocoa);

    window->showFullScreen();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen(); }, 10'000));
    window->showNormal();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isFullScreen(); }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return contentRunsUnderTitleBar(*window) == cocoa; }, 5'000))
        << "the bar was not made transparent again";
    EXPECT_EQ(window->titleBarInset(), inset);
    EXPECT_EQ(window->layout()->contentsMargins().top(), inset);
}

} // namespace
} // namespace orvek::app
