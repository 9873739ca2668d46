/*
 * Tests the folder panel that asks the user for a working folder. It checks the QFileDialog built
 * from a FolderPanelRequest, that every visible text is Russian once Qt's Russian translation is
 * installed, which panel PlatformFolderPanel picks on each platform, and what chooseFolder returns
 * on accept, cancel and the keyboard. chooseFolder runs the dialog modally, so answerDialog queues
 * a zero-delay timer that acts on the active modal file dialog once that loop starts, and can
 * record the dialog's parent. shownTexts walks the dialog's widgets, list cells and actions to
 * collect every string a user meets.
 */
#include "app/QtFolderPanel.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/PlatformFolderPanel.h"
#include "app/QtRussianTranslation.h"
#include "setup/SetupModel.h"

namespace orvek::app {
namespace {

using setup::SetupModel;

// The request is title, message and confirm label, in that order; the build test reads them back
// as the window title, the message label and the Accept label.
setup::FolderPanelRequest alternateFolderRequest() {
    return {SetupModel::kAlternateFolderTitle, SetupModel::kAlternateFolderMessage,
            SetupModel::kAlternateFolderConfirm};
}

TEST(QtFolderPanel, BuildsAModalDialogForOneFolderThatShowsTheWholeRequest) {
    QWidget window;
    const auto dialog = QtFolderPanel::buildDialog(alternateFolderRequest(), &window);
    ASSERT_NE(dialog, nullptr);
    // The dialog is a child of the given window, so it opens over it.
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowTitle(), "Другая рабочая папка");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Создать новую папку");
    EXPECT_EQ(dialog->labelText(QFileDialog::Reject), "Отмена");
    // Directory mode together with ShowDirsOnly means only folders can be chosen and shown.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog))
        << "the system's panel would drop the message";
    EXPECT_TRUE(dialog->isModal());

    // The message is a line of its own above the folders.
    dialog->show();
    const auto* message = dialog->findChild<QLabel*>("folderPanelMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(
        message->text(),
        "В выбранной папке будет создана новая папка Орвека. Существующие файлы останутся на месте.");
    EXPECT_TRUE(message->isVisible());
    const auto* lookIn = dialog->findChild<QWidget*>("lookInCombo");
    ASSERT_NE(lookIn, nullptr);
    EXPECT_TRUE(lookIn->isVisible());
    const auto* fileType = dialog->findChild<QWidget*>("fileTypeCombo");
    ASSERT_NE(fileType, nullptr);
    EXPECT_FALSE(fileType->isVisible()) << "a folder has no file type to choose";
    // The message's bottom edge, in dialog coordinates, must not lie below the top of the look-in
    // combo. For example, a bottom at y 40 with the combo at y 48 passes.
    EXPECT_LE(message->mapTo(dialog.get(), QPoint(0, message->height())).y(),
              lookIn->mapTo(dialog.get(), QPoint()).y());
    dialog->hide();
}

// Every text of the dialog a user reads or hears, each with where it was found: labels, buttons,
// the column headers, tooltips, accessible names and the actions of its context menu. The folder
// combo's entries are paths, not words, and stay out.
std::vector<std::pair<QString, QString>> shownTexts(QFileDialog& dialog) {
    std::vector<std::pair<QString, QString>> texts;
    const auto add = [&texts](const QObject& owner, const char* what, const QString& text) {
        // Empty texts are skipped. Each kept text is tagged "objectName kind", and the test's
        // seen() matches it by that suffix.
        if (!text.isEmpty())
            texts.emplace_back(owner.objectName() + QStringLiteral(" ") + QLatin1String(what),
                               text);
    };
    for (const auto* widget : dialog.findChildren<QWidget*>()) {
        // Widgets the dialog keeps hidden, such as the file type combo of a folder dialog, are
        // skipped because no one sees them.
        if (!widget->isVisibleTo(&dialog))
            continue;
        add(*widget, "tooltip", widget->toolTip());
        add(*widget, "accessible name", widget->accessibleName());
        add(*widget, "accessible description", widget->accessibleDescription());
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            add(*label, "label", label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            add(*button, "button", button->text());
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
            add(*edit, "placeholder", edit->placeholderText());
        if (const auto* header = qobject_cast<const QHeaderView*>(widget)) {
            // Hidden columns are left out, since their titles are never shown.
            for (int section = 0; section < header->count(); ++section) {
                if (!header->isSectionHidden(section))
                    add(*header, "header",
                        header->model()
                            ->headerData(section, header->orientation(), Qt::DisplayRole)
                            .toString());
            }
        }
    }
    // The list's cells beside the names, which are the user's own.
    if (const auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const auto* model = list->model();
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            // Column 0 is skipped; the walk takes every other cell of each row under the shown
            // folder.
            for (int column = 1; column < model->columnCount(list->rootIndex()); ++column)
                add(*list, "cell", model->index(row, column, list->rootIndex()).data().toString());
        }
    }
    // Actions are collected whether visible or not, because context menu actions only appear when
    // the menu opens.
    for (const auto* action : dialog.findChildren<QAction*>()) {
        add(*action, "action", action->text());
        add(*action, "action tip", action->toolTip());
    }
    return texts;
}

TEST(QtFolderPanel, ShowsNoEnglishWithQtsRussianTextsInstalled) {
    // Without the catalogue Qt falls back to its English texts, so the test stops at once and says
    // where the catalogue was looked for.
    const QtRussianTranslation translation;
    ASSERT_TRUE(translation.isInstalled())
        << QtRussianTranslation::kCatalogue << " is in none of "
        << QtRussianTranslation::folders().join(QStringLiteral(", ")).toStdString()
        << "; scripts/bootstrap installs it with Debian's qt6-translations-l10n";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A single subfolder gives the list exactly one row whose cells can be walked.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Проекты")));
    const auto dialog = QtFolderPanel::buildDialog(alternateFolderRequest(), nullptr, home.path());
    dialog->show();
    // The folder is read on a thread of Qt's own.
    const auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    // The row count reaches 1 once the folder has been read, and the wait lasts up to 5 s.
    ASSERT_TRUE(
        QTest::qWaitFor([list] { return list->model()->rowCount(list->rootIndex()) == 1; }, 5000));

    const auto texts = shownTexts(*dialog);
    // Qt's English labels were these, among others: the walk must reach each kind of them.
    const auto seen = [&texts](const char* where) {
        return std::any_of(texts.begin(), texts.end(), [where](const auto& text) {
            return text.first.endsWith(QStringLiteral(" ") + QLatin1String(where));
        });
    };
    // Each kind of text must be found at least once; otherwise a walk that found nothing would
    // pass the Latin check below.
    for (const char* where : {"label", "button", "header", "tooltip", "action", "cell"})
        EXPECT_TRUE(seen(where)) << "no " << where << " walked";
    // A single Latin letter anywhere in a text fails it, and the failure names where the text was
    // found.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const auto& [where, text] : texts) {
        EXPECT_FALSE(latin.match(text).hasMatch())
            << where.toStdString() << ": \"" << text.toStdString() << '"';
    }
    dialog->hide();
}

// The tests run offscreen on every system, the Mac included: there the system's panel would
// wait for a person, so Qt's dialog stands in.
TEST(PlatformFolderPanel, IsQtsDialogOverTheWindowUnlessCocoaDrawsIt) {
    QWidget window;
    const auto panel = PlatformFolderPanel::create(&window);
    const bool cocoa = QGuiApplication::platformName() == QLatin1String("cocoa");
    // On cocoa the panel must not be a QtFolderPanel; on any other platform, offscreen included,
    // it must be one.
    EXPECT_EQ(dynamic_cast<QtFolderPanel*>(panel.get()) != nullptr, !cocoa)
        << QGuiApplication::platformName().toStdString();
}

// Answers the next modal file dialog with `answer` once it is up.
void answerDialog(std::function<void(QFileDialog&)> answer, QWidget** parentSeen = nullptr) {
    // A zero-delay timer fires only when an event loop runs, which here is chooseFolder's modal
    // loop, so the dialog is already up.
    QTimer::singleShot(0, [answer = std::move(answer), parentSeen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT inside the lambda only returns from the lambda itself.
        ASSERT_NE(dialog, nullptr);
        if (parentSeen)
            *parentSeen = dialog->parentWidget();
        answer(*dialog);
    });
}

TEST(QtFolderPanel, ReturnsTheChosenFolderOrNothingWhenCancelled) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Проекты")));
    const QString chosen = home.filePath(QStringLiteral("Проекты"));
    QWidget window;
    window.show();
    QtFolderPanel panel(&window);

    QWidget* parentSeen = nullptr;
    answerDialog(
        [&](QFileDialog& dialog) {
            // The directory is set before accepting, so the panel's result is the folder now
            // shown.
            dialog.setDirectory(chosen);
            static_cast<QDialog&>(dialog).accept();
        },
        &parentSeen);
    const auto folder = panel.chooseFolder(alternateFolderRequest());
    ASSERT_TRUE(folder.has_value());
    // The result is compared as a filesystem path, so the Cyrillic name must survive the
    // conversion; the file name check tests that directly.
    EXPECT_EQ(*folder, QFileInfo(chosen).filesystemAbsoluteFilePath());
    EXPECT_EQ(folder->filename(), std::filesystem::path(u8"Проекты"));
    // With no modal window in front, the dialog's parent is the panel's own window.
    EXPECT_EQ(parentSeen, &window);

    answerDialog([](QFileDialog& dialog) { dialog.reject(); });
    // A rejected dialog gives no folder.
    EXPECT_FALSE(panel.chooseFolder(alternateFolderRequest()).has_value());
}

// The panel's keyboard walk: Return chooses the folder on show, Escape leaves it, from
// wherever the focus is when it opens.
TEST(QtFolderPanel, ReturnChoosesTheFolderShownAndEscapeCancels) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString shown = home.filePath(QStringLiteral("Проекты"));
    ASSERT_TRUE(QDir().mkpath(shown));
    QWidget window;
    window.show();
    QtFolderPanel panel(&window);

    answerDialog([shown](QFileDialog& dialog) {
        dialog.setDirectory(shown);
        QWidget* focus = QApplication::focusWidget();
        // The key goes to whichever widget has focus when the dialog opens, or to the dialog if
        // nothing has it, as a real keypress would.
        QTest::keyClick(focus != nullptr ? focus : &dialog, Qt::Key_Return);
    });
    const auto folder = panel.chooseFolder(alternateFolderRequest());
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, QFileInfo(shown).filesystemAbsoluteFilePath());

    answerDialog([](QFileDialog& dialog) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(panel.chooseFolder(alternateFolderRequest()).has_value());
}

TEST(QtFolderPanel, OpensOverTheModalWindowInFront) {
    QWidget window;
    window.show();
    // A window-modal sheet over the window becomes the active modal widget.
    QWidget sheet(&window, Qt::Sheet);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &sheet);
    QtFolderPanel panel(&window);
    QWidget* parentSeen = nullptr;
    answerDialog([](QFileDialog& dialog) { dialog.reject(); }, &parentSeen);
    EXPECT_FALSE(panel.chooseFolder(alternateFolderRequest()).has_value());
    // The panel parents its dialog to the sheet in front, not to the window it was made with.
    EXPECT_EQ(parentSeen, &sheet);
}

} // namespace
} // namespace orvek::app
