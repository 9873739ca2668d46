// Keyboard focus is marked by the brand's ring and by nothing else: a screen reached without a
// key press shows no mark at all, Tab brings the ring round the control it reaches, and a click
// takes it away again.

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/Brand.h"
#include "app/BrandStyle.h"
#include "app/FocusRing.h"
#include "app/MainWindow.h"
#include "app/RenderScreens.h"
#include "app/SkillsSheet.h"

namespace orvek::app {
namespace {

bool activate(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

QImage drawn(QWidget& window) {
    QApplication::processEvents();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect placeOf(const QWidget& widget) {
    return {widget.mapTo(widget.window(), QPoint(0, 0)), widget.size()};
}

bool nearInk(QRgb pixel) {
    const QColor ink = Brand::ink();
    return qAbs(qRed(pixel) - ink.red()) + qAbs(qGreen(pixel) - ink.green()) +
               qAbs(qBlue(pixel) - ink.blue()) <
           90;
}

// The pixels just outside `control` (within the ring's reach) that turned to ink from `before`
// to `after`.
int ringPixels(const QImage& before, const QImage& after, const QRect& control) {
    const int reach = static_cast<int>(FocusRing::kReach) + 1;
    const QRect band = control.adjusted(-reach, -reach, reach, reach).intersected(after.rect());
    int count = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (!control.contains(x, y) && nearInk(after.pixel(x, y)) &&
                !nearInk(before.pixel(x, y)))
                ++count;
    return count;
}

// One screen as its user meets it: the window (or the sheet) on screen and active, the focus
// where the window put it.
struct Screen {
    explicit Screen(const char* name) {
        const QString screen = QString::fromLatin1(name);
        RenderScreens::applyState(screen, *fixture.model);
        if (RenderScreens::contentFor(screen) == RenderScreens::Content::skills) {
            setup::SetupModel::Fixture(*fixture.model).setShowSkills(true);
            parent.show();
            window = std::make_unique<SkillsSheet>(fixture.model, &parent);
        } else {
            window = std::make_unique<MainWindow>(fixture.model);
        }
        active = activate(*window);
    }

    test::AppModelFixture fixture;
    QWidget parent;
    std::unique_ptr<QWidget> window;
    bool active = false;
};

// The application's own style, as the wizard runs with it, for the length of a test.
class FocusRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = QApplication::style()->name();
        QApplication::setStyle(new BrandStyle);
    }
    void TearDown() override { QApplication::setStyle(m_previous); }

private:
    QString m_previous;
};

TEST_F(FocusRingTest, AScreenReachedWithoutAKeyShowsNoFocusMark) {
    // The focus sits on the first control, as the window opening put it there; taking it away
    // must change no pixel.
    for (const char* name : {"welcome", "ready", "failure", "skills", "skills-error"}) {
        SCOPED_TRACE(name);
        Screen screen(name);
        ASSERT_TRUE(screen.active);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "the window gives its first control the focus";
        EXPECT_FALSE(FocusRing::shownOn(*focused));
        const QImage withFocus = drawn(*screen.window);
        focused->clearFocus();
        EXPECT_TRUE(withFocus == drawn(*screen.window))
            << "a focus mark on " << focused->metaObject()->className();
    }
}

TEST_F(FocusRingTest, AnAlertOpeningOnItsDefaultButtonShowsNoFocusMark) {
    for (const char* name : {"mcp-info", "close-busy", "promo-fixture"}) {
        SCOPED_TRACE(name);
        const auto alert = RenderScreens::buildAlert(QString::fromLatin1(name), nullptr);
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(activate(*alert));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, alert->defaultButton());
        EXPECT_FALSE(FocusRing::shownOn(*focused));
        const QImage withFocus = drawn(*alert);
        focused->clearFocus();
        EXPECT_TRUE(withFocus == drawn(*alert));
        alert->hide();
    }
}

TEST_F(FocusRingTest, TabRingsTheControlItReachesAndAClickTakesTheRingAway) {
    Screen screen("welcome");
    ASSERT_TRUE(screen.active);
    QWidget* consent = QApplication::focusWidget();
    ASSERT_NE(consent, nullptr);
    consent->clearFocus();
    const QImage unfocused = drawn(*screen.window);

    consent->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(consent, Qt::Key_Tab);
    QWidget* reached = QApplication::focusWidget();
    ASSERT_NE(reached, nullptr);
    ASSERT_NE(reached, consent);
    EXPECT_TRUE(FocusRing::shownOn(*reached));
    EXPECT_GT(ringPixels(unfocused, drawn(*screen.window), placeOf(*reached)), 40)
        << "an ink ring just outside the control";

    QTest::keyClick(reached, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), consent);
    EXPECT_TRUE(FocusRing::shownOn(*consent));
    EXPECT_FALSE(FocusRing::shownOn(*reached)) << "the ring follows the focus";
    EXPECT_GT(ringPixels(unfocused, drawn(*screen.window), placeOf(*consent)), 20);

    // A click moves the focus without the keyboard: no ring, and no other mark either.
    QTest::keyClick(consent, Qt::Key_Tab);
    ASSERT_TRUE(FocusRing::shownOn(*reached));
    QTest::mouseClick(consent, Qt::LeftButton, {}, QPoint(10, consent->height() / 2));
    ASSERT_EQ(QApplication::focusWidget(), consent);
    EXPECT_FALSE(FocusRing::shownOn(*consent));
    EXPECT_FALSE(FocusRing::shownOn(*reached));
    const QImage clicked = drawn(*screen.window);
    consent->clearFocus();
    EXPECT_TRUE(clicked == drawn(*screen.window));
}

TEST_F(FocusRingTest, TabRingsThePromoCodeAndTheAlertsButtons) {
    const auto alert = RenderScreens::buildAlert(QStringLiteral("promo-fixture"), nullptr);
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(activate(*alert));
    auto* button = alert->defaultButton();
    button->clearFocus();
    const QImage unfocused = drawn(*alert);
    button->setFocus();
    // From the rightmost button Tab comes round to the code, then to the buttons left to right.
    QTest::keyClick(button, Qt::Key_Tab);
    auto* code = alert->findChild<QLineEdit*>(QStringLiteral("promoCode"));
    ASSERT_EQ(QApplication::focusWidget(), code);
    EXPECT_TRUE(FocusRing::shownOn(*code));
    EXPECT_GT(ringPixels(unfocused, drawn(*alert), placeOf(*code)), 40);
    QTest::keyClick(code, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(FocusRing::shownOn(*next));
    EXPECT_GT(ringPixels(unfocused, drawn(*alert), placeOf(*next)), 40);
    alert->hide();
}

// A control drawn by the style itself (a plain check box): Fusion marks its keyboard focus with
// a dotted rectangle, the brand's style with nothing.
TEST(FocusRing, TheBrandsStyleDrawsNoDottedRectangle) {
    const auto draw = [](QStyle* style) {
        QWidget window;
        window.setStyle(style);
        auto* first = new QCheckBox(QStringLiteral("Разработка"), &window);
        auto* box = new QCheckBox(QStringLiteral("Аналитика"), &window);
        first->setStyle(style);
        box->setStyle(style);
        first->move(10, 10);
        box->move(10, 50);
        window.resize(220, 90);
        EXPECT_TRUE(activate(window));
        first->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(first, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), box);
        const QImage focused = drawn(window);
        box->clearFocus();
        return focused != drawn(window);
    };
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(draw(fusion.get())) << "Fusion marks the focus, so the check means something";
    BrandStyle brand;
    EXPECT_FALSE(draw(&brand));
}

} // namespace
} // namespace orvek::app
