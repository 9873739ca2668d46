// Every weight the screens draw text in is a face the application ships, so no bold is ever
// synthesised from the regular face.

#include <memory>
#include <set>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QWidget>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/Brand.h"
#include "app/MainWindow.h"
#include "app/RenderScreens.h"
#include "app/SkillsView.h"

namespace orvek::app {
namespace {

// The brand's family name as Qt reports it; every check below compares drawn families against it.
const QString kFamily = QString::fromLatin1(Brand::kFontFamily);

class BrandFontTest : public ::testing::Test {
protected:
    // Registered once for the whole suite, before any font lookup, so the family is in
    // QFontDatabase.
    static void SetUpTestSuite() { Brand::registerFont(); }

    // Why `font` would not be drawn from a face of its own weight; empty when it would.
    static std::string synthesised(const QFont& font) {
        const QFontInfo drawn(font);
        if (drawn.family() != kFamily)
            return "drawn in " + drawn.family().toStdString();
        if (!QFontDatabase::styles(kFamily).contains(drawn.styleName()))
            return "no face named " + drawn.styleName().toStdString();
        if (QFontDatabase::weight(kFamily, drawn.styleName()) != font.weight())
            return "weight " + std::to_string(font.weight()) + " drawn from the face " +
                   drawn.styleName().toStdString();
        return {};
    }

    // Every font a widget of `window` draws in, with where it is used.
    static void expectRealFaces(QWidget& window) {
        // Shown and processed first, so that isVisible reflects real layout and hidden widgets are
        // skipped.
        window.show();
        QApplication::processEvents();
        std::set<std::string> seen;
        for (const auto* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->font().family() != kFamily)
                continue;
            const auto why = synthesised(widget->font());
            // Each distinct reason fails only once, so one wrong font shared by many widgets gives
            // one failure instead of dozens.
            if (!why.empty() && seen.insert(why).second)
                ADD_FAILURE() << widget->metaObject()->className() << " "
                              << widget->objectName().toStdString() << ": " << why;
        }
    }
};

TEST_F(BrandFontTest, EveryWeightOfTheBrandHasAFaceOfItsOwn) {
    ASSERT_TRUE(QFontDatabase::families().contains(kFamily)) << "the resources carry Onest";
    struct Row {
        QFont::Weight weight;
        const char* style;
    };
    // Each brand weight must resolve to the face with the matching style name.
    const Row rows[] = {
        {QFont::Normal, "Regular"},
        {QFont::Medium, "Medium"},
        {QFont::DemiBold, "SemiBold"},
        {QFont::Bold, "Bold"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.style);
        const QFont font = Brand::font(14, row.weight);
        EXPECT_EQ(synthesised(font), "");
        EXPECT_EQ(QFontInfo(font).styleName().toStdString(), row.style);
    }
}

TEST_F(BrandFontTest, EveryScreenAndAlertDrawsInRealFaces) {
    for (const auto& name : RenderScreens::names()) {
        SCOPED_TRACE(name.toStdString());
        test::AppModelFixture fixture;
        // The screen's state is applied to a fresh model before the screen's own widget is built
        // over it: MainWindow, SkillsView, or a dialog for alerts and panels.
        RenderScreens::applyState(name, *fixture.model);
        switch (RenderScreens::contentFor(name)) {
        case RenderScreens::Content::setup: {
            MainWindow window(fixture.model);
            expectRealFaces(window);
            break;
        }
        case RenderScreens::Content::skills: {
            SkillsView view(fixture.model);
            expectRealFaces(view);
            break;
        }
        case RenderScreens::Content::alert:
        case RenderScreens::Content::panel: {
            const auto dialog = RenderScreens::buildDialog(name, nullptr);
            ASSERT_NE(dialog, nullptr);
            expectRealFaces(*dialog);
            dialog->hide();
            break;
        }
        }
    }
}

} // namespace
} // namespace orvek::app
