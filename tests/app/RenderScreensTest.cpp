/*
 * Checks RenderScreens from outside: the content kind each screen name maps to, the model state
 * applyState leaves on a new AppModelFixture, and the alert and folder dialog it builds.
 * shownState flattens every model field a screen can show into one string, so two states can be
 * compared as text. stateAfter applies one name to a fresh fixture and flattens the result. One
 * test reads the screens script and the gallery page from the source tree and checks that each
 * lists exactly the names RenderScreens::names() gives, once each.
 */
#include "app/RenderScreens.h"
#include "TestPaths.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "setup/BusyCloseAlert.h"

namespace orvek::app {
namespace {

using Content = RenderScreens::Content;

// The rows cover fallbacks as well as known names. A name like no-such-screen gives setup.
// Unlisted names starting with skills- or mcp- still give skills and alert, as skills-unlisted and
// mcp-anything show. Yet skills-autoclose and skills-continue give setup, so the prefix alone does
// not decide.
TEST(RenderScreens, ChoosesTheContentByName) {
    const std::pair<const char*, Content> rows[] = {
        {"welcome", Content::setup},          {"ready", Content::setup},
        {"skills-autoclose", Content::setup}, {"skills-continue", Content::setup},
        {"no-such-screen", Content::setup},   {"skills", Content::skills},
        {"skills-busy", Content::skills},     {"skills-error", Content::skills},
        {"close-busy", Content::alert},       {"mcp-info", Content::alert},
        {"mcp-anything", Content::alert},     {"promo-fixture", Content::alert},
        {"folder-panel", Content::panel},     {"skills-unlisted", Content::skills},
    };
    for (const auto& [name, content] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RenderScreens::contentFor(QString::fromLatin1(name)), content);
    }
    EXPECT_EQ(RenderScreens::defaultSize(Content::setup), QSize(820, 650));
    EXPECT_EQ(RenderScreens::defaultSize(Content::skills), QSize(600, 620));
}

// Everything of the model a screen can show, as text, to tell two fixture states apart.
std::string shownState(const setup::SetupModel& model) {
    // Bools stream as 0 or 1 with no separator. The fixed order makes each character position one
    // flag, so two states that differ in a single flag differ in that one digit.
    std::ostringstream text;
    text << model.consent() << model.busy() << model.ready() << model.failed() << model.showSkills()
         << model.skillsBusy() << model.skillsFailed() << model.skillsSucceeded()
         << model.canChooseAlternateFolder() << model.claudeInstructions()
         << " status: " << model.status() << " skills: " << model.skillsStatus() << " selected:";
    // selection() compares equal to a std::set in a later test, so roles come out sorted and the
    // text does not depend on the order they were chosen.
    for (const auto& role : model.selection())
        text << ' ' << role;
    // A missing total prints as 0, so an unknown size and a known size of zero flatten to the same
    // text.
    if (const auto& progress = model.downloadProgress())
        text << " received: " << progress->received << " of " << progress->expected.value_or(0);
    return text.str();
}

// Each call builds its own fixture, so a name is measured from the freshly built model and never
// on top of the previous screen's state.
std::string stateAfter(const QString& name) {
    test::AppModelFixture fixture;
    RenderScreens::applyState(name, *fixture.model);
    return shownState(*fixture.model);
}

TEST(RenderScreens, EveryScreenDrawsAStateOfItsOwn) {
    test::AppModelFixture untouched;
    // An unknown name and welcome both leave the model exactly as the fixture built it, so
    // applyState changes nothing for either.
    EXPECT_EQ(stateAfter(QStringLiteral("no-such-screen")), shownState(*untouched.model));
    EXPECT_EQ(stateAfter(QStringLiteral("welcome")), shownState(*untouched.model));

    // A copied fixture would draw the same picture under two names.
    std::map<std::string, QString> seen;
    for (const auto& name : RenderScreens::names()) {
        const auto content = RenderScreens::contentFor(name);
        // Alert and panel screens are skipped; only window screens are compared by model state.
        if (content == Content::alert || content == Content::panel)
            continue;
        SCOPED_TRACE(name.toStdString());
        // The content kind is prefixed to the key, so a setup screen and a skills screen with
        // equal model states do not count as duplicates.
        const auto state = std::to_string(static_cast<int>(content)) + " " + stateAfter(name);
        // When the key already exists, emplace returns the existing entry with added false, so
        // earlier names the screen this one copies.
        const auto [earlier, added] = seen.emplace(state, name);
        EXPECT_TRUE(added) << "the same as " << earlier->second.toStdString() << ": " << state;

        // The main run is in one state at a time, and only the first screen lacks the consent.
        test::AppModelFixture fixture;
        RenderScreens::applyState(name, *fixture.model);
        const auto& model = *fixture.model;
        const auto count = [](std::initializer_list<bool> flags) {
            return std::count(flags.begin(), flags.end(), true);
        };
        // At most one, so a state with none of the three, such as welcome, passes.
        EXPECT_LE(count({model.busy(), model.ready(), model.failed()}), 1);
        EXPECT_LE(count({model.skillsBusy(), model.skillsFailed(), model.skillsSucceeded()}), 1);
        // Consent is set for every window screen except welcome, which must show it unticked.
        EXPECT_EQ(model.consent(), name != QLatin1String("welcome"));
    }
}

// The path is relative to ORVEK_SOURCE_DIR. A missing or unreadable file gives an empty string, so
// the regex checks below fail with their own messages instead.
QString sourceText(const QString& relative) {
    QFile file(QString::fromUtf8(ORVEK_SOURCE_DIR) + QStringLiteral("/") + relative);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Sorting lets two lists compare regardless of order. Duplicates are kept, so a name listed twice
// makes the joined strings differ, which is how the "once" in the test name is enforced.
std::string sortedNames(QStringList names) {
    names.sort();
    return names.join(' ').toStdString();
}

// An unknown name draws the empty setup screen without a word, so a gallery entry the table
// lacks would show the wrong picture.
TEST(RenderScreens, TheGalleryAndItsScriptShowEveryScreenOnce) {
    const auto expected = sortedNames(RenderScreens::names());

    const auto script = sourceText(QStringLiteral("scripts/screens"));
    // The line must begin with screens=( and the capture runs to the first closing parenthesis.
    // The names inside are split on any run of whitespace, so one name per line or several per
    // line both match.
    const auto list = QRegularExpression(QStringLiteral(R"(\nscreens=\(([^)]*)\))")).match(script);
    ASSERT_TRUE(list.hasMatch()) << "no screens=( ... ) in scripts/screens";
    EXPECT_EQ(sortedNames(list.captured(1).split(QRegularExpression(QStringLiteral("\\s+")),
                                                 Qt::SkipEmptyParts)),
              expected);

    // Each picture of the gallery in docs/support-tools.md as
    // ![NAME](screens/NAME.png)<br>Caption (`NAME`).
    const QRegularExpression picture(
        QStringLiteral(R"(!\[([^\]]*)\]\(screens/([^)]*)\.png\)<br>[^|`]*\(`([^`]*)`\))"));
    QStringList shown;
    // Capture 1 is the alt text, 2 the file stem under screens/, and 3 the name in backticks after
    // the caption. The caption may not contain | or a backtick. All three captures must name the
    // same screen, and the PNG must exist under docs/screens.
    auto pictures = picture.globalMatch(sourceText(QStringLiteral("docs/support-tools.md")));
    while (pictures.hasNext()) {
        const auto match = pictures.next();
        const QString name = match.captured(2);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(match.captured(1).toStdString(), name.toStdString());
        EXPECT_EQ(match.captured(3).toStdString(), name.toStdString());
        EXPECT_TRUE(QFile::exists(QString::fromUtf8(ORVEK_SOURCE_DIR) +
                                  QStringLiteral("/docs/screens/") + name + ".png"));
        shown << name;
    }
    // Both directions are covered: a gallery entry the table lacks and a table name missing from
    // the gallery each make the sorted strings differ.
    EXPECT_EQ(sortedNames(shown), expected);
}

// Every skills screen starts from a consented, ready, not busy main run, and differs only in the
// skills fields listed per row.
TEST(RenderScreens, SkillsScreensStartFromTheReadyModelWithNothingSelected) {
    struct Row {
        const char* name;
        std::set<std::string> selection;
        bool busy;
        bool failed;
        bool succeeded;
        bool alternate;
        std::string status;
    };
    const Row rows[] = {
        {"skills",
         {},
         false,
         false,
         false,
         false,
         "Ничего не выбрано. Можно пропустить и добавить навыки позже."},
        {"skills-error",
         {"developer"},
         false,
         true,
         false,
         true,
         "Рабочая папка занята. Файлы сохранены. Выберите другую папку или продолжите без оставшихся навыков."},
        {"skills-ready",
         {"developer"},
         false,
         false,
         true,
         false,
         "Выбранные навыки готовы. Уже добавленные файлы сохранены."},
        {"skills-all",
         {"analyst", "designer", "developer", "manager", "video"},
         false,
         false,
         false,
         false,
         "Ничего не выбрано. Можно пропустить и добавить навыки позже."},
        {"skills-busy", {}, true, false, false, false, "Добавляем выбранные навыки…"},
        {"skills-claude",
         {},
         false,
         false,
         false,
         false,
         "Ничего не выбрано. Можно пропустить и добавить навыки позже."},
        // A name the table does not list still draws the skills screen in its first state.
        {"skills-unlisted",
         {},
         false,
         false,
         false,
         false,
         "Ничего не выбрано. Можно пропустить и добавить навыки позже."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture fixture;
        RenderScreens::applyState(QString::fromLatin1(row.name), *fixture.model);
        const auto& model = *fixture.model;
        EXPECT_TRUE(model.consent());
        EXPECT_TRUE(model.ready());
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.selection(), row.selection);
        EXPECT_EQ(model.skillsBusy(), row.busy);
        EXPECT_EQ(model.skillsFailed(), row.failed);
        EXPECT_EQ(model.skillsSucceeded(), row.succeeded);
        EXPECT_EQ(model.canChooseAlternateFolder(), row.alternate);
        EXPECT_EQ(model.skillsStatus(), row.status);
        // Only skills-claude turns on the Claude instructions; every other row expects them off.
        EXPECT_EQ(model.claudeInstructions(), std::string(row.name) == "skills-claude");
    }
}

// close-busy and an mcp- name outside the table both build the same busy-close alert, with its
// title, text and a non-null icon pixmap.
TEST(RenderScreens, CloseBusyAndUnknownMcpNamesDrawTheBusyAlert) {
    for (const char* name : {"close-busy", "mcp-something-new"}) {
        SCOPED_TRACE(name);
        const auto alert = RenderScreens::buildAlert(QString::fromLatin1(name), nullptr);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), setup::BusyCloseAlert::kTitle);
        EXPECT_EQ(alert->informativeText(), setup::BusyCloseAlert::kText);
        EXPECT_FALSE(alert->iconPixmap().isNull()) << "the brand art is the alert's icon";
    }
    // A name outside the alert group builds nothing at all.
    EXPECT_EQ(RenderScreens::buildAlert(QStringLiteral("welcome"), nullptr), nullptr);
}

// The picture must show neither the drawer's own folders nor leave the sample ones behind.
TEST(RenderScreens, TheFolderPanelOpensOnSampleFoldersThatGoWithIt) {
    // Declared outside the block so the path outlives the dialog, whose destruction at the closing
    // brace must also remove the sample folders.
    QString folder;
    {
        const auto dialog = RenderScreens::buildDialog(QStringLiteral("folder-panel"), nullptr);
        auto* panel = qobject_cast<QFileDialog*>(dialog.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), "Другая рабочая папка");
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Создать новую папку");
        folder = panel->directory().absolutePath();
        // The panel must not open anywhere under the real home folder.
        EXPECT_FALSE(folder.startsWith(QDir::homePath())) << folder.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{"Документы", "Загрузки", "Проекты"}));
        // The sidebar holds only the sample folder, so no real place on the machine appears in the
        // picture.
        EXPECT_EQ(panel->sidebarUrls(), QList<QUrl>{QUrl::fromLocalFile(folder)});
        // Listed before it is drawn, so the picture never shows an empty folder.
        const auto* model = panel->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        // Three rows are the three sample folders, already loaded by the file system model when
        // the dialog is returned.
        EXPECT_EQ(model->rowCount(model->index(folder)), 3);
    }
    // Guards the next check: an empty path would make the exists check pass trivially.
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the sample folders outlived their picture";

    // buildDialog covers the alert names too: close-busy gives a QMessageBox, and a window screen
    // name gives nothing.
    const auto alert = RenderScreens::buildDialog(QStringLiteral("close-busy"), nullptr);
    EXPECT_NE(qobject_cast<QMessageBox*>(alert.get()), nullptr);
    EXPECT_EQ(RenderScreens::buildDialog(QStringLiteral("welcome"), nullptr), nullptr);
}

} // namespace
} // namespace orvek::app
