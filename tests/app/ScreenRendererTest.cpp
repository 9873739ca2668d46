/*
 * Tests ScreenRenderer writing a screen to a PNG. The image must have exactly the requested size
 * and replace any file already there. A failure must give a status code and a one-line message and
 * leave no file behind. The picture must reflect the model state at the moment of the call, and
 * the vertical scroll bar must show when the screen is drawn smaller than its content. The fixture
 * mixes in AppModelFixture for model and keeps a fresh QTemporaryDir per test, so file listings
 * start empty.
 */
#include "app/ScreenRenderer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/MainWindow.h"
#include "app/SetupView.h"
#include "app/SkillsView.h"

namespace orvek::app {
namespace {

class ScreenRendererTest : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder;
};

TEST_F(ScreenRendererTest, DrawsTheSetupScreenAtTheSizeAsked) {
    // 300x200 is far below the other sizes, yet the image must still come out at exactly that size
    // rather than at some minimum.
    for (const QSize size : {QSize(820, 650), QSize(700, 620), QSize(300, 200)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const auto outcome = ScreenRenderer::renderSetupScreen(model, size, file("screen.png"));
        ASSERT_TRUE(outcome.succeeded()) << outcome.message.toStdString();
        const QImage image(file("screen.png"), "PNG");
        EXPECT_EQ(image.size(), size);
    }
}

TEST_F(ScreenRendererTest, ReplacesAnExistingFile) {
    QFile old(file("screen.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 100000 bytes that are not a PNG: any leftover tail or append would leave a file QImage
    // cannot read at the expected size.
    old.write(QByteArray(100000, 'x'));
    old.close();
    ASSERT_TRUE(
        ScreenRenderer::renderSetupScreen(model, {500, 420}, file("screen.png")).succeeded());
    EXPECT_EQ(QImage(file("screen.png"), "PNG").size(), QSize(500, 420));
    // Only the target file remains, so no temporary or backup copy survives the replacement.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"screen.png"});
}

TEST_F(ScreenRendererTest, ReportsWhatCouldNotBeDoneWithoutWritingAnything) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("taken"));
    struct Row {
        const char* name;
        QString path;
        QSize size;
        int status;
    };
    // The first three fail on the path and report kNotWritten. A 100000x100000 image fails
    // earlier, as kNoBitmap.
    const Row rows[] = {
        {"no file named", QString(), {820, 650}, ScreenRenderer::kNotWritten},
        {"missing folder", file("absent/screen.png"), {820, 650}, ScreenRenderer::kNotWritten},
        {"a folder in the way", file("taken"), {820, 650}, ScreenRenderer::kNotWritten},
        {"no bitmap that large", file("huge.png"), {100000, 100000}, ScreenRenderer::kNoBitmap},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = ScreenRenderer::renderSetupScreen(model, row.size, row.path);
        EXPECT_EQ(outcome.status, row.status);
        EXPECT_FALSE(outcome.message.isEmpty());
        EXPECT_FALSE(outcome.message.contains('\n')) << "one line for the terminal";
    }
    // None of the failing calls left a file, including the oversized huge.png.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(ScreenRendererTest, DrawsTheModelsCurrentState) {
    // The ready flag is flipped on the same model between the two renders without rebuilding the
    // window. Different images show that render draws the current state.
    setup::SetupModel::Fixture(*model).setReady(true);
    MainWindow window(model);
    window.show();
    ASSERT_TRUE(ScreenRenderer::render(window.setupView(), {820, 650}, file("a.png")).succeeded());
    setup::SetupModel::Fixture(*model).setReady(false);
    ASSERT_TRUE(ScreenRenderer::render(window.setupView(), {820, 650}, file("b.png")).succeeded());
    EXPECT_NE(QImage(file("a.png")), QImage(file("b.png")));
}

TEST_F(ScreenRendererTest, DrawsTheScrollBarOfAScreenDrawnSmallerThanItsContent) {
    for (const bool skills : {false, true}) {
        SCOPED_TRACE(skills ? "skills screen" : "setup screen");
        MainWindow window(model);
        QAbstractScrollArea* view = &window.setupView();
        if (skills)
            view = &window.showSkillsScreen();
        window.show();
        ASSERT_TRUE(ScreenRenderer::render(*view, {820, 650}, file("wide.png")).succeeded());
        // At 820x650 everything fits, so no bar shows.
        EXPECT_FALSE(view->verticalScrollBar()->isVisible());
        // Shrunk from a size at which everything fitted: the bar shows in the same frame.
        ASSERT_TRUE(ScreenRenderer::render(*view, {440, 420}, file("small.png")).succeeded());
        // The shrink happens within one render call, and the bar must already be visible when it
        // returns.
        EXPECT_TRUE(view->verticalScrollBar()->isVisible());
        EXPECT_EQ(QImage(file("small.png")).size(), QSize(440, 420));
    }
}

} // namespace
} // namespace orvek::app
