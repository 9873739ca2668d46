/*
 * Checks that a presenter opens a single skills sheet over its parent window, and only when the
 * setup model is ready, not busy and offering the skills step. It reacts on the next event-loop
 * turn, never inside the model's own change. Each test changes the model through its Fixture
 * setters and then calls settle(), which delivers the queued presenter calls and the deletions
 * they caused. The sheet also waits while any wizard alert is on screen. Closing goes through the
 * model rather than straight to the window. TearDown checks that no SkillsSheet widget survives
 * the presenter and the parent.
 */
#include "app/SkillsSheetPresenter.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/QtAlerts.h"
#include "app/SkillsSheet.h"
#include "app/SkillsView.h"
#include "mcp/McpPresenter.h"
#include "setup/BusyCloseAlert.h"
#include "setup/McpAlertsAdapter.h"

namespace orvek::app {
namespace {

// The wizard's alerts, built as the one implementation shows them.
std::unique_ptr<QMessageBox> busyClose(QWidget* over) {
    // Built through QtAlerts::build, so the tests face the same message box the wizard would show.
    // The returned unique_ptr owns it, so resetting the pointer destroys the alert without hiding
    // it first.
    return QtAlerts::build(setup::BusyCloseAlert::alert(), over);
}

std::unique_ptr<QMessageBox> mcpAlert(const mcp::McpAlert& alert, QWidget* over) {
    return QtAlerts::build(setup::McpAlertsAdapter::alert(alert), over);
}

// Runs the queued changes and the deferred deletions they caused.
void settle() {
    // The order is needed: queued meta-calls run the presenter's handling first, and only then are
    // the deferred deletions they posted processed. Swapping the two would leave a hidden sheet
    // alive until the next settle.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every skills sheet that exists, wherever it is parented.
qsizetype sheetCount() {
    // Searching every widget catches a sheet even if the presenter has lost its pointer to it;
    // qobject_cast gives null for every widget that is not a SkillsSheet.
    qsizetype count = 0;
    for (auto* widget : QApplication::allWidgets())
        count += qobject_cast<SkillsSheet*>(widget) != nullptr ? 1 : 0;
    return count;
}

class SkillsSheetPresenterTest : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        parent->resize(820, 650);
        // The parent is shown before the presenter exists, so a sheet opened over it can become
        // visible and window-modal.
        parent->show();
        presenter = std::make_unique<SkillsSheetPresenter>(parent.get(), model);
    }
    void TearDown() override {
        // The presenter goes before its parent, and settle then runs pending deletions, so the
        // count below sees only widgets that are still alive.
        presenter.reset();
        parent.reset();
        settle();
        EXPECT_EQ(sheetCount(), 0) << "a sheet outlived its presenter";
    }

    // Ready and offering the skills step, as after a successful run.
    void offer() {
        // Neither setter opens anything by itself; the sheet appears only after settle runs the
        // presenter's queued handling, unless an alert is up.
        setup::SetupModel::Fixture(*model).setReady(true);
        setup::SetupModel::Fixture(*model).setShowSkills(true);
        settle();
    }

    std::unique_ptr<QWidget> parent;
    std::unique_ptr<SkillsSheetPresenter> presenter;
};

TEST_F(SkillsSheetPresenterTest, OpensOneSheetOnlyWhenReadyAndIdle) {
    struct Row {
        const char* name;
        bool ready;
        bool busy;
        bool opens;
    };
    for (const auto& row :
         {Row{"ready and idle", true, false, true}, Row{"not ready", false, false, false},
          Row{"ready but busy", true, true, false}}) {
        SCOPED_TRACE(row.name);
        // Each row has its own model and presenter, so the fixture's presenter never sees these
        // changes. The row's presenter ends with the iteration, and its sheet must be gone before
        // the next row counts.
        test::AppModelFixture fresh;
        SkillsSheetPresenter own(parent.get(), fresh.model);
        setup::SetupModel::Fixture(*fresh.model).setReady(row.ready);
        setup::SetupModel::Fixture(*fresh.model).setBusy(row.busy);
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(true);
        // Still null straight after the setters, which shows the presenter defers its work instead
        // of acting inside the model's notification.
        EXPECT_EQ(own.sheet(), nullptr) << "handled on the event loop, not inside the model";
        settle();
        EXPECT_EQ(own.sheet() != nullptr, row.opens);
        EXPECT_EQ(sheetCount(), row.opens ? 1 : 0);
        if (row.opens) {
            EXPECT_TRUE(own.sheet()->isVisible());
        }
    }
}

TEST_F(SkillsSheetPresenterTest, AShownSheetIsNeverDoubled) {
    offer();
    SkillsSheet* first = presenter->sheet();
    ASSERT_NE(first, nullptr);
    // Withdrawn and offered again before either change was handled: the sheet stays as it is.
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    setup::SetupModel::Fixture(*model).setShowSkills(true);
    settle();
    EXPECT_EQ(presenter->sheet(), first);
    EXPECT_EQ(sheetCount(), 1);
    // Offered again after the step closed: a fresh sheet, still only one.
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    settle();
    // offerSkills is the model's public way to show the step again once it has closed.
    model->offerSkills();
    settle();
    EXPECT_NE(presenter->sheet(), nullptr);
    EXPECT_EQ(sheetCount(), 1);
}

TEST_F(SkillsSheetPresenterTest, TheSheetIsAModalSizedWindowOverTheParent) {
    offer();
    SkillsSheet* sheet = presenter->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), "Навыки для OpenCode");
    EXPECT_EQ(sheet->parentWidget(), parent.get());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->windowType(), Qt::Sheet);
    EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(sheet->minimumSize(), QSize(440, 420));
    EXPECT_LT(sheet->minimumSize().width(), sheet->maximumSize().width()) << "resizable";
    EXPECT_EQ(sheet->palette().color(QPalette::Window), QColor(0xF7, 0xF8, 0xF3));
    // Worked example: with 1440x875 available, width = min(max(1392, 440), 600) = 600 and height =
    // max(min(max(795, 400), 590), 420) = 590. With 480x450 available, width = 440 and height =
    // max(min(400, 590), 420) = 420, so the height never drops below the 420 minimum.
    const QRect visible = parent->screen()->availableGeometry();
    const QSize expected(std::min(std::max(visible.width() - 48, 440), 600),
                         std::max(std::min(std::max(visible.height() - 80, 400), 590), 420));
    EXPECT_EQ(sheet->size(), expected);
    auto* view = sheet->findChild<SkillsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(&sheet->view(), view);
    EXPECT_TRUE(view->isVisible());
}

TEST_F(SkillsSheetPresenterTest, HidesTheSheetWhenTheStepEnds) {
    offer();
    QPointer<SkillsSheet> sheet = presenter->sheet();
    ASSERT_TRUE(sheet);
    // The skip button ends the step in the model; the sheet goes on the next turn.
    QTest::mouseClick(sheet->findChild<QPushButton*>("skipButton"), Qt::LeftButton);
    EXPECT_FALSE(model->showSkills());
    EXPECT_TRUE(sheet) << "not deleted under its own button";
    settle();
    EXPECT_FALSE(sheet);
    EXPECT_EQ(presenter->sheet(), nullptr);
    EXPECT_TRUE(parent->isVisible());
}

TEST_F(SkillsSheetPresenterTest, TheCloseButtonAsksTheModelAndNeverClosesDirectly) {
    struct Row {
        const char* name;
        bool skillsBusy;
    };
    for (const auto& row : {Row{"idle", false}, Row{"installing", true}}) {
        SCOPED_TRACE(row.name);
        // The installing row leaves skillsBusy set, so each row starts idle. offer() then opens a
        // new sheet after the idle row has removed the previous one.
        setup::SetupModel::Fixture(*model).setSkillsBusy(false);
        offer();
        QPointer<SkillsSheet> sheet = presenter->sheet();
        ASSERT_TRUE(sheet);
        setup::SetupModel::Fixture(*model).setSkillsBusy(row.skillsBusy);
        // close() returns false because the sheet refuses the close event and passes it on to the
        // model as a request. The model turns showSkills off only when no skills install is
        // running. The sheet disappears only once that change is handled.
        EXPECT_FALSE(sheet->close());
        EXPECT_TRUE(sheet->isVisible()) << "still up until the model has answered";
        EXPECT_EQ(model->showSkills(), row.skillsBusy);
        settle();
        EXPECT_EQ(static_cast<bool>(sheet), row.skillsBusy);
        // Escape is the same request.
        if (sheet) {
            // Key clicks reach only the active window, so the sheet must be activated before
            // Escape.
            sheet->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
            // Escape while installing is refused just like close(): showSkills stays on.
            QTest::keyClick(sheet.data(), Qt::Key_Escape);
            EXPECT_TRUE(model->showSkills());
            setup::SetupModel::Fixture(*model).setSkillsBusy(false);
            QTest::keyClick(sheet.data(), Qt::Key_Escape);
            EXPECT_FALSE(model->showSkills());
            settle();
            EXPECT_FALSE(sheet);
        }
    }
}

// Over an alert the sheet would take the keys meant for the alert: Escape would skip the step
// and leave the alert unanswered. It waits for every alert of the wizard, and for the next one
// when an alert gives way to another in the same turn.
TEST_F(SkillsSheetPresenterTest, TheSheetWaitsUntilNoAlertIsUp) {
    using Build = std::function<std::unique_ptr<QMessageBox>(QWidget*)>;
    struct Row {
        const char* name;
        Build build;
    };
    // The last row puts an alert outside the parent, so the presenter must notice top-level alerts
    // and not only the parent's children.
    const Row rows[] = {
        {"busy close", [](QWidget* over) { return busyClose(over); }},
        {"MCP information",
         [](QWidget* over) { return mcpAlert(mcp::McpPresenter::infoAlert(), over); }},
        {"MCP progress",
         [](QWidget* over) { return mcpAlert(mcp::McpPresenter::progressAlert(), over); }},
        {"an alert without a parent", [](QWidget*) { return busyClose(nullptr); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture fresh;
        SkillsSheetPresenter own(parent.get(), fresh.model);
        // The alert is up before the step is offered. When the presenter handles the offer, it
        // records this alert as awaitedAlert instead of opening the sheet.
        auto first = row.build(parent.get());
        first->show();
        setup::SetupModel::Fixture(*fresh.model).setReady(true);
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(true);
        settle();
        EXPECT_EQ(own.sheet(), nullptr);
        EXPECT_EQ(sheetCount(), 0);
        EXPECT_EQ(own.awaitedAlert(), first.get());

        // The first alert gives way to the next before the event loop turns: still waiting.
        auto second = mcpAlert(mcp::McpPresenter::resultAlert("Готово."), parent.get());
        first->buttons().front()->click();
        EXPECT_FALSE(first->isVisible());
        second->show();
        settle();
        EXPECT_EQ(own.sheet(), nullptr);
        EXPECT_EQ(own.awaitedAlert(), second.get());

        // Once the last alert is answered the sheet opens, on top and active.
        QTest::keyClick(second.get(), Qt::Key_Escape);
        EXPECT_FALSE(second->isVisible());
        settle();
        ASSERT_NE(own.sheet(), nullptr);
        EXPECT_TRUE(own.sheet()->isVisible());
        EXPECT_EQ(own.awaitedAlert(), nullptr);
        EXPECT_TRUE(fresh.model->showSkills()) << "the alert's Escape did not skip the step";
        // Ends the step so the row's sheet is removed before its model and presenter go at the end
        // of the iteration.
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(false);
        settle();
    }
}

TEST_F(SkillsSheetPresenterTest, AnAlertThatGoesAwayWithoutHidingStillLetsTheSheetOpen) {
    // Resetting destroys the alert without hiding it, so the presenter must also react to an alert
    // being destroyed.
    auto alert = busyClose(parent.get());
    alert->show();
    offer();
    EXPECT_EQ(presenter->sheet(), nullptr);
    alert.reset();
    settle();
    EXPECT_NE(presenter->sheet(), nullptr);
    EXPECT_EQ(presenter->awaitedAlert(), nullptr);

    // The step ended while the sheet waited: nothing opens once the alert goes.
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    settle();
    alert = busyClose(parent.get());
    alert->show();
    setup::SetupModel::Fixture(*model).setShowSkills(true);
    settle();
    EXPECT_EQ(presenter->awaitedAlert(), alert.get());
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    settle();
    EXPECT_EQ(presenter->awaitedAlert(), nullptr);
    alert->buttons().front()->click();
    settle();
    EXPECT_EQ(presenter->sheet(), nullptr);
    EXPECT_EQ(sheetCount(), 0);
}

TEST_F(SkillsSheetPresenterTest, AChangeArrivingAfterThePresenterOrItsWindowIsHarmless) {
    struct Row {
        const char* name;
        bool destroyPresenter;
        bool destroyParent;
    };
    for (const auto& row : {Row{"presenter gone", true, false}, Row{"window gone", false, true},
                            Row{"both gone", true, true}}) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture fresh;
        auto window = std::make_unique<QWidget>();
        window->show();
        auto own = std::make_unique<SkillsSheetPresenter>(window.get(), fresh.model);
        // The changes are queued while presenter and window exist; settle delivers them only after
        // one or both are destroyed, and they must create no sheet.
        setup::SetupModel::Fixture(*fresh.model).setReady(true);
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(true);
        // In the both-gone row the window goes first, so the presenter is destroyed after its
        // parent is already gone.
        if (row.destroyParent)
            window.reset();
        if (row.destroyPresenter)
            own.reset();
        settle();
        EXPECT_EQ(sheetCount(), 0);
        if (own) {
            EXPECT_EQ(own->sheet(), nullptr);
        }
        // Later changes reach nobody either.
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(false);
        setup::SetupModel::Fixture(*fresh.model).setShowSkills(true);
        settle();
        EXPECT_EQ(sheetCount(), 0);
    }
}

TEST_F(SkillsSheetPresenterTest, TheWindowTakesItsSheetWhenItGoes) {
    offer();
    ASSERT_NE(presenter->sheet(), nullptr);
    // Destroying the parent deletes its child sheet at once, and sheet() must report null without
    // a settle. The later model change then has no sheet to hide.
    parent.reset();
    EXPECT_EQ(presenter->sheet(), nullptr);
    EXPECT_EQ(sheetCount(), 0);
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    settle();
}

} // namespace
} // namespace orvek::app
