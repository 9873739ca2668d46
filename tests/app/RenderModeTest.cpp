/*
 * Tests the render mode, which draws one named screen of the setup application into a PNG. End to
 * end, it runs the built program without a display for every screen RenderScreens lists. In
 * process, it uses RenderModeStart, which builds a RenderMode with hooks that record the exit
 * status, the message and the delays of deferred work. Each screen's expected size comes from its
 * content kind unless resizedScreens() gives it size arguments of its own. The failure paths
 * expect status 1, a message and no output file.
 */
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "TestPaths.h"
#include "app/MainWindow.h"
#include "app/RenderMode.h"
#include "app/RenderScreens.h"
#include "app/SetupView.h"
#include "app/SkillsView.h"
#include "setup/SetupModel.h"

namespace orvek::app {
namespace {

struct RunResult {
    // -1 is left when the run timed out or did not exit normally, since runApplication then
    // returns a default RunResult.
    int status = -1;
    QString errors;
};

/// Runs the application as a user would, on a machine without a display.
RunResult runApplication(const QString& program, const QStringList& arguments) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removing these leaves the program to choose its platform itself, as it would on a machine
    // without a display, rather than inherit the test's own settings.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Each run gets a minute; a hung process is killed and reaped so that no child outlives the
    // test.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

QString setupProgram() {
    // The built program's path comes from the compile-time macro ORVEK_SETUP_PROGRAM.
    return QString::fromUtf8(ORVEK_SETUP_PROGRAM);
}

struct ScreenRow {
    QString screen;
    QStringList size;
    QSize expected; // empty: the alert's own size
};

// Names the row in ctest's listing and in failures, instead of its bytes.
void PrintTo(const ScreenRow& row, std::ostream* out) {
    *out << row.screen.toStdString();
}

// Screens drawn at a size of their own rather than their default one.
const std::vector<ScreenRow>& resizedScreens() {
    // Each row gives the whole expected size. For example, skills-autoclose with --width 640
    // expects 640x650, not the 620 height of a plain skills screen.
    static const std::vector<ScreenRow> rows{
        {"ready-long", {"--height", "480"}, {820, 480}},
        {"skills-autoclose", {"--width", "640"}, {640, 650}},
        {"skills-continue", {"--width", "wide"}, {820, 650}},
        {"skills-ready", {"--height", "590"}, {600, 590}},
        {"skills-all", {"--width", "440", "--height", "420"}, {440, 420}},
        {"skills-busy", {"--width", "700"}, {700, 620}},
    };
    return rows;
}

// Every screen the render mode knows, and an MCP name it does not (drawn as the busy alert).
std::vector<ScreenRow> everyScreen() {
    std::vector<ScreenRow> rows;
    // The unlisted MCP name checks that the program still draws something for a name it does not
    // list.
    for (const auto& name : RenderScreens::names() + QStringList{"mcp-unlisted"}) {
        const auto content = RenderScreens::contentFor(name);
        ScreenRow row{name, {}, {}};
        // Setup screens expect 820x650 and skills screens 600x620. Any other content keeps an
        // empty size, so only that a PNG was written is checked.
        if (content == RenderScreens::Content::setup)
            row.expected = QSize(820, 650);
        else if (content == RenderScreens::Content::skills)
            row.expected = QSize(600, 620);
        // A matching resized row replaces the computed row entirely, size arguments included.
        for (const auto& resized : resizedScreens()) {
            if (resized.screen == name)
                row = resized;
        }
        rows.push_back(row);
    }
    return rows;
}

class RenderModeScreens : public ::testing::TestWithParam<ScreenRow> {};

TEST_P(RenderModeScreens, DrawsTheScreenIntoAPngOfTheRequestedSize) {
    const auto& row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString output = folder.filePath(QStringLiteral("screen.png"));
    // The arguments are the screen, then the output path, then any size options of the row.
    const auto result =
        runApplication(setupProgram(), QStringList{"--render", row.screen, output} + row.size);
    ASSERT_EQ(result.status, 0) << result.errors.toStdString();
    const QImage image(output, "PNG");
    ASSERT_FALSE(image.isNull());
    if (!row.expected.isEmpty()) {
        EXPECT_EQ(image.size(), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, RenderModeScreens, ::testing::ValuesIn(everyScreen()),
                         [](const auto& info) {
                             QString name = info.param.screen;
                             return name.remove('-').toStdString();
                         });

// A resized row naming a screen that is not listed would never be run, so each name must be one
// the render mode draws.
TEST(RenderMode, EveryResizedScreenIsOneItDraws) {
    const auto names = RenderScreens::names();
    for (const auto& row : resizedScreens())
        EXPECT_TRUE(names.contains(row.screen)) << row.screen.toStdString();
}

TEST(RenderMode, AFileThatCannotBeWrittenEndsWithOneLineAndNoFile) {
    // One window screen and one alert screen, since the two are drawn along different paths.
    for (const char* screen : {"welcome", "close-busy"}) {
        SCOPED_TRACE(screen);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // The absent folder is never created, so the write must fail.
        const QString output = folder.filePath(QStringLiteral("absent/screen.png"));
        const auto result =
            runApplication(setupProgram(), {"--render", QString::fromLatin1(screen), output});
        EXPECT_EQ(result.status, 1) << "-1 would mean a crash or a hang";
        EXPECT_TRUE(result.errors.contains(QStringLiteral("Не удалось записать снимок экрана")))
            << result.errors.toStdString();
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST(RenderMode, StopsBeforeAnyWindowWhenTheResourcesAreMissing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Copied alone into an empty folder, the program runs without its resources.
    const QString program = folder.filePath(QStringLiteral("orvek-setup"));
    ASSERT_TRUE(QFile::copy(setupProgram(), program));
    const QString output = folder.filePath(QStringLiteral("screen.png"));
    const auto result = runApplication(program, {"--render", "welcome", output});
    EXPECT_EQ(result.status, 1);
    // The last line is ours; the platform may print its own notes before it.
    EXPECT_EQ(result.errors.trimmed().split('\n').last().toStdString(),
              setup::SetupModel::kMissingResourcesText);
    EXPECT_FALSE(QFile::exists(output));
}

// The render mode as the process entry starts it for `arguments`, with the process's end and
// the delayed drawing recorded.
class RenderModeStart : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    std::unique_ptr<RenderMode> start(const QStringList& arguments) {
        RenderMode::Hooks hooks;
        // The status and message are stored instead of ending the process, so the test can read
        // them.
        hooks.finish = [this](int status, const QString& message) {
            finished = status;
            finishMessage = message;
        };
        // Each delay is recorded, and the task still runs on a timer, so the drawing really
        // happens.
        hooks.later = [this](int delayMs, std::function<void()> task) {
            scheduled.push_back(delayMs);
            QTimer::singleShot(delayMs, qApp, std::move(task));
        };
        const auto options = LaunchOptions::parse(arguments);
        // options.render is dereferenced without a check, and every argument list passed to
        // start() begins with --render.
        auto renderMode =
            std::make_unique<RenderMode>(model, *options.render, options, std::move(hooks));
        renderMode->start();
        return renderMode;
    }

    QString file(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder;
    std::optional<int> finished;
    QString finishMessage;
    // The delays of the work the render mode left for later, in the order it asked.
    std::vector<int> scheduled;
};

TEST_F(RenderModeStart, RendersAWindowScreenAfterItHasLaidOut) {
    const auto renderMode = start({"--render", "ready", file("ready.png"), "--width", "700"});
    ASSERT_NE(renderMode->window(), nullptr);
    EXPECT_TRUE(model->ready());
    EXPECT_FALSE(finished) << "the render waits for the layout";
    // Exactly one deferred step, of RenderMode::kDelayMs, is asked for at start.
    EXPECT_EQ(scheduled, std::vector<int>{RenderMode::kDelayMs});
    // QTRY polls while running the event loop, so the deferred drawing can happen, for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 5000);
    EXPECT_EQ(*finished, 0) << finishMessage.toStdString();
    // --width 700 sets the width, and the setup screen keeps its default height of 650.
    EXPECT_EQ(QImage(file("ready.png")).size(), QSize(700, 650));
}

TEST_F(RenderModeStart, RendersASkillsScreenInTheWindowInsteadOfTheSetupScreen) {
    const auto renderMode =
        start({"--render", "skills-busy", file("skills.png"), "--width", "700"});
    ASSERT_NE(renderMode->window(), nullptr);
    ASSERT_NE(renderMode->window()->skillsScreen(), nullptr);
    EXPECT_TRUE(renderMode->window()->skillsScreen()->isVisible());
    EXPECT_FALSE(renderMode->window()->setupView().isVisible());
    EXPECT_TRUE(model->skillsBusy());
    QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 5000);
    EXPECT_EQ(*finished, 0) << finishMessage.toStdString();
    EXPECT_EQ(QImage(file("skills.png")).size(), QSize(700, 620));
}

TEST_F(RenderModeStart, RendersAnAlertScreenWithoutAWindow) {
    const auto renderMode = start({"--render", "close-busy", file("alert.png")});
    // Alert screens make no window and finish within start() itself, with no deferred step.
    EXPECT_EQ(renderMode->window(), nullptr);
    ASSERT_EQ(finished, 0) << finishMessage.toStdString();
    EXPECT_FALSE(QImage(file("alert.png")).isNull());
}

TEST_F(RenderModeStart, EndsWithAMessageWhenTheScreenCannotBeDrawnOrWritten) {
    struct Row {
        const char* name;
        QStringList arguments;
        int status;
    };
    const Row rows[] = {
        {"alert into a missing folder", {"--render", "close-busy", file("no/a.png")}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The result is cleared between rows, so each row's status is its own.
        finished.reset();
        const auto renderMode = start(row.arguments);
        EXPECT_EQ(renderMode->window(), nullptr);
        EXPECT_EQ(finished, row.status);
        EXPECT_FALSE(finishMessage.isEmpty());
    }
}

} // namespace
} // namespace orvek::app
