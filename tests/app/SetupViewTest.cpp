/*
 * Tests SetupView inside a shown MainWindow bound to the AppModelFixture model. The checks cover
 * the texts, icon, panels and buttons each model state shows; how the consent box, Return key and
 * the primary, skills, details and close buttons act on the model; the download bar and caption;
 * the compact form; and scrolling. Widgets are found by object name, so a renamed widget fails the
 * lookup with its name reported. States are set through SetupModel::Fixture, except consent, which
 * uses the public setConsent. The fixture's worker and mainExecutor are run by hand to finish a
 * setup run.
 */
#include "app/SetupView.h"

#include <functional>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "app/CatPortrait.h"
#include "app/MainWindow.h"
#include "app/SymbolIcon.h"

namespace orvek::app {
namespace {

class SetupViewTest : public ::testing::Test, protected test::AppModelFixture {
protected:
    void SetUp() override {
        // The window is shown before the view is fetched, so visibility checks in the tests
        // reflect real layout.
        window = std::make_unique<MainWindow>(model);
        window->show();
        view = &window->setupView();
    }

    // EXPECT_NE rather than ASSERT_NE, since ASSERT cannot return a value from a non-void helper.
    // A missing name is reported and nullptr is handed back to the caller.
    template <typename T> T* child(const char* name) const {
        auto* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    // The colour is read from the label's WindowText palette role, which is where the status
    // colour is expected.
    QColor colorOf(const char* name) const {
        return child<QLabel>(name)->palette().color(QPalette::WindowText);
    }

    std::unique_ptr<MainWindow> window;
    SetupView* view = nullptr;
};

// One row per model state. set changes the model after the window is shown, and the rest is what
// the view must then show. consentShown is the check box's visibility, primaryEnabled the primary
// button's state, and othersEnabled applies to both the details and close buttons.
struct StateRow {
    const char* name;
    std::function<void(setup::SetupModel&)> set;
    const char* eyebrow;
    const char* title;
    const char* subtitle;
    bool note;
    const char* heading; // empty: no status panel
    const char* symbol;
    bool progress;
    bool consentShown;
    const char* primary;
    bool primaryEnabled;
    bool skillsShown;
    bool othersEnabled;
};

const char* const kNotReadySubtitle = "Настроим OpenCode для работы с моделями Орвека.";
const char* const kReadySubtitle =
    "Модели подключены. MCP проверяется отдельно; навыки можно добавить сейчас или позже.";

TEST(SetupView, ShowsWhatEachStateSaysAndAllows) {
    const StateRow rows[] = {
        {"welcome without consent", [](setup::SetupModel&) {}, "OPENCODE + Орвек",
         "Орвек для\nваших задач.", kNotReadySubtitle, true, "", "", false, true,
         "Установить и подключить", false, false, true},
        {"welcome with consent", [](setup::SetupModel& m) { m.setConsent(true); },
         "OPENCODE + Орвек", "Орвек для\nваших задач.", kNotReadySubtitle, true, "", "", false,
         true, "Установить и подключить", true, false, true},
        {"busy",
         [](setup::SetupModel& m) {
             // Consent goes through the public setter; busy and status can only be forced through
             // the Fixture.
             m.setConsent(true);
             setup::SetupModel::Fixture(m).setBusy(true);
             setup::SetupModel::Fixture(m).setStatus("Скачиваем официальный OpenCode…");
         },
         "OPENCODE + Орвек", "Готовим ваше рабочее место", kNotReadySubtitle, false,
         "Настройка выполняется", "clock", true, false, "Настройка выполняется…", false, false,
         false},
        {"busy in the browser",
         [](setup::SetupModel& m) {
             // Busy without consent, with only the status text changed from the row above. The
             // expected title changes with it, so the title follows the status wording, not just
             // the flags.
             setup::SetupModel::Fixture(m).setBusy(true);
             setup::SetupModel::Fixture(m).setStatus("Завершите вход в Орвек в браузере…");
         },
         "OPENCODE + Орвек", "Завершите вход в браузере", kNotReadySubtitle, false,
         "Настройка выполняется", "clock", true, false, "Настройка выполняется…", false, false,
         false},
        {"failed",
         [](setup::SetupModel& m) {
             m.setConsent(true);
             setup::SetupModel::Fixture(m).setFailed(true);
             setup::SetupModel::Fixture(m).setStatus("Закройте OpenCode и повторите действие.");
         },
         "OPENCODE + Орвек", "Продолжим, когда всё готово", kNotReadySubtitle, false,
         "Подключение не завершено", "exclamationmark.circle", false, true, "Повторить подключение",
         true, false, true},
        {"failed after the consent was withdrawn",
         [](setup::SetupModel& m) {
             // The same failure without consent leaves the retry button disabled.
             setup::SetupModel::Fixture(m).setFailed(true);
             setup::SetupModel::Fixture(m).setStatus("Закройте OpenCode и повторите действие.");
         },
         "OPENCODE + Орвек", "Продолжим, когда всё готово", kNotReadySubtitle, false,
         "Подключение не завершено", "exclamationmark.circle", false, true, "Повторить подключение",
         false, false, true},
        {"ready without consent",
         [](setup::SetupModel& m) {
             // Ready without consent: the primary button is still enabled and the skills button
             // appears.
             setup::SetupModel::Fixture(m).setReady(true);
             setup::SetupModel::Fixture(m).setStatus(
                 "Подключение проверено. Откройте рабочую папку в OpenCode.");
         },
         "ВСЁ ДЛЯ ПЕРВОГО ШАГА", "Орвек подключён", kReadySubtitle, false,
         "Основная настройка готова", "checkmark.circle", false, false, "Открыть OpenCode", true,
         true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture and window per row, so no row inherits the previous row's state.
        test::AppModelFixture fresh;
        MainWindow window(fresh.model);
        window.show();
        // The state is applied after the window is shown, so the view must follow model changes,
        // not just its initial state.
        row.set(*fresh.model);
        const auto find = [&](const char* name) {
            auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
            EXPECT_NE(widget, nullptr) << name;
            return widget;
        };
        const auto label = [&](const char* name) { return qobject_cast<QLabel*>(find(name)); };
        const auto pushButton = [&](const char* name) {
            return qobject_cast<QPushButton*>(find(name));
        };
        EXPECT_EQ(label("eyebrowLabel")->text(), QString::fromUtf8(row.eyebrow));
        EXPECT_EQ(label("titleLabel")->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(label("subtitleLabel")->text(), QString::fromUtf8(row.subtitle));
        EXPECT_EQ(label("noteLabel")->isVisible(), row.note);
        // An empty heading in the row means the status panel must be hidden.
        const bool panel = *row.heading != '\0';
        EXPECT_EQ(find("statusPanel")->isVisible(), panel);
        if (panel) {
            EXPECT_EQ(label("statusHeading")->text(), QString::fromUtf8(row.heading));
            EXPECT_EQ(qobject_cast<SymbolIcon*>(find("statusIcon"))->symbol(),
                      QString::fromLatin1(row.symbol));
            // The status label shows the model's status text unchanged.
            EXPECT_EQ(label("statusLabel")->text().toStdString(), fresh.model->status());
        }
        EXPECT_EQ(find("progressIndicator")->isVisible(), row.progress);
        EXPECT_EQ(find("consentCheck")->isVisible(), row.consentShown);
        EXPECT_EQ(pushButton("primaryButton")->text(), QString::fromUtf8(row.primary));
        EXPECT_EQ(pushButton("primaryButton")->isEnabled(), row.primaryEnabled);
        EXPECT_EQ(pushButton("skillsButton")->isVisible(), row.skillsShown);
        EXPECT_EQ(pushButton("detailsButton")->isEnabled(), row.othersEnabled);
        EXPECT_EQ(pushButton("closeButton")->isEnabled(), row.othersEnabled);
    }
}

TEST_F(SetupViewTest, TheNoteNamesTheDefaultModel) {
    EXPECT_EQ(
        text("noteLabel"),
        "По умолчанию — Opus 5. Подготовим набор из семи моделей; переключение доступно в OpenCode.");
    EXPECT_EQ(child<QLabel>("consentExplanation")->text(),
              "В браузере: управление API-ключами, чтение баланса, доступ к MCP.");
    EXPECT_EQ(child<QCheckBox>("consentCheck")->text(), "Подключить мой аккаунт Орвека");
    EXPECT_EQ(child<CatPortrait>("catPortrait")->accessibleName(), "Кот Орвека с розовой лапкой");
}

TEST_F(SetupViewTest, TheFailureIsInTheErrorColourAndProgressInInk) {
    // Failed and busy are never set together here: the failure is cleared before busy is set, so
    // each colour belongs to one state alone.
    setup::SetupModel::Fixture(*model).setFailed(true);
    setup::SetupModel::Fixture(*model).setStatus("Сбой.");
    // The error colour and the ink colour below are exact RGB values, so any palette change must
    // update both tests.
    EXPECT_EQ(colorOf("statusLabel"), QColor(165, 45, 40));
    setup::SetupModel::Fixture(*model).setFailed(false);
    setup::SetupModel::Fixture(*model).setBusy(true);
    EXPECT_EQ(colorOf("statusLabel"), QColor(20, 22, 19));
}

TEST_F(SetupViewTest, TheConsentBoxAndTheModelFollowEachOther) {
    auto* consent = child<QCheckBox>("consentCheck");
    // A real click on the box must reach the model, and the model's change must in turn untick the
    // box and disable the primary button.
    QTest::mouseClick(consent, Qt::LeftButton);
    EXPECT_TRUE(model->consent());
    EXPECT_TRUE(button("primaryButton")->isEnabled());
    model->setConsent(false);
    EXPECT_FALSE(consent->isChecked());
    EXPECT_FALSE(button("primaryButton")->isEnabled());
}

TEST_F(SetupViewTest, ReturnStartsTheSetupOnlyWithConsent) {
    // Keyboard shortcuts reach only the active window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    view->setFocus();
    // Without consent, Return on the view starts nothing.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_FALSE(model->busy());
    model->setConsent(true);
    // Sent to the focused check box rather than the view: once consent is given, Return there
    // starts the run and sets the checking status text.
    QTest::keyClick(child<QCheckBox>("consentCheck"), Qt::Key_Return);
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->status(), setup::SetupModel::kCheckingText);
}

TEST_F(SetupViewTest, OnceReadyThePrimaryButtonOpensOpenCodeWhateverTheConsent) {
    model->setConsent(true);
    QTest::mouseClick(button("primaryButton"), Qt::LeftButton);
    // Worker tasks run first, then the main-thread tasks they posted, which is the order that
    // carries the run to ready.
    worker.runAll();
    mainExecutor.runAll();
    ASSERT_TRUE(model->ready());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    model->setConsent(false);
    // Withdrawing consent after the run is ready no longer disables the button, because it now
    // opens OpenCode.
    EXPECT_TRUE(button("primaryButton")->isEnabled());
    QTest::mouseClick(button("primaryButton"), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    // Enter, like a click, opens OpenCode, counted by the fixture's opened; the status stays at
    // the connected text.
    QTest::keyClick(view, Qt::Key_Enter);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(model->status(), setup::SetupModel::kConnectedText);
}

TEST_F(SetupViewTest, TheSkillsButtonReopensTheSkillsStep) {
    setup::SetupModel::Fixture(*model).setReady(true);
    setup::SetupModel::Fixture(*model).setShowSkills(false);
    // With skills hidden while ready, the button turns showSkills back on.
    QTest::mouseClick(button("skillsButton"), Qt::LeftButton);
    EXPECT_TRUE(model->showSkills());
}

TEST_F(SetupViewTest, TheDetailsButtonRunsItsAction) {
    int shown = 0;
    view->setDetailsAction([&] { ++shown; });
    QTest::mouseClick(button("detailsButton"), Qt::LeftButton);
    EXPECT_EQ(shown, 1);
    // While busy the details button is disabled, so the second click does not run the action.
    setup::SetupModel::Fixture(*model).setBusy(true);
    QTest::mouseClick(button("detailsButton"), Qt::LeftButton);
    EXPECT_EQ(shown, 1);
}

TEST_F(SetupViewTest, TheCloseButtonAsksTheWindowWhichAsksItsGuard) {
    bool allow = false;
    int asked = 0;
    window->setCloseGuard([&] {
        ++asked;
        return allow;
    });
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    // The guard was asked once and answered false, so the window stays open; the next click closes
    // it.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    allow = true;
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

// The bar under the status fills by share when the size is known, otherwise keeps moving with
// the megabytes so far beneath it; the status text stays as the run set it.
TEST_F(SetupViewTest, ShowsDownloadProgressUnderTheUnchangedStatus) {
    model->setConsent(true);
    setup::SetupModel::Fixture(*model).setBusy(true);
    setup::SetupModel::Fixture(*model).setStatus("Скачиваем официальный OpenCode…");
    auto* bar = child<QProgressBar>("progressIndicator");
    auto* caption = child<QLabel>("downloadCaption");
    EXPECT_FALSE(caption->isVisible());
    // A maximum of 0 puts the QProgressBar in its busy, indeterminate mode.
    EXPECT_EQ(bar->maximum(), 0) << "busy without a download: the bar just moves";

    struct Row {
        installer::DownloadProgress progress;
        int maximum;
        int value;
        const char* caption;
    };
    // The value is per mille and truncated: 48.6 of 121.4 MB is 400.3, giving 400, and 4.2 of 9.0
    // MB is 466.7, giving 466. Received bytes past the total clamp to 1000, with the caption
    // capped at the total. Megabytes are 1000000 bytes. Amounts under 10 show one decimal with a
    // comma; larger ones are rounded whole, so 48.6 shows 49. An unknown total gives an
    // indeterminate bar and a received-only caption.
    const Row rows[] = {
        {{48'600'000, 121'400'000}, 1000, 400, "49 из 121 МБ"},
        {{4'200'000, 9'000'000}, 1000, 466, "4,2 из 9,0 МБ"},
        {{0, 121'400'000}, 1000, 0, "0,0 из 121 МБ"},
        {{130'000'000, 121'400'000}, 1000, 1000, "121 из 121 МБ"},
        {{4'200'000, std::nullopt}, 0, -1, "Получено 4,2 МБ"},
        {{250'000'000, std::nullopt}, 0, -1, "Получено 250 МБ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        setup::SetupModel::Fixture(*model).setDownloadProgress(row.progress);
        EXPECT_EQ(text("statusLabel"), "Скачиваем официальный OpenCode…");
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->maximum(), row.maximum);
        if (row.maximum > 0) {
            // The value is checked only for a determinate bar; in busy mode it carries no meaning.
            EXPECT_EQ(bar->value(), row.value);
        }
        EXPECT_TRUE(caption->isVisible());
        EXPECT_EQ(caption->text(), QString::fromUtf8(row.caption));
        // The bar's accessible description repeats the caption, so screen readers hear the same
        // figures.
        EXPECT_EQ(bar->accessibleDescription(), caption->text());
    }

    // Clearing the progress hides the caption and returns the bar to its moving mode.
    setup::SetupModel::Fixture(*model).setDownloadProgress(std::nullopt);
    EXPECT_FALSE(caption->isVisible());
    EXPECT_EQ(bar->maximum(), 0);
    // A run that ended leaves no bar, whatever a late size said.
    setup::SetupModel::Fixture(*model).setDownloadProgress(installer::DownloadProgress{1, 2});
    setup::SetupModel::Fixture(*model).setBusy(false);
    setup::SetupModel::Fixture(*model).setFailed(true);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(caption->isVisible());
}

TEST_F(SetupViewTest, UsesTheCompactFormWhenRoomIsShort) {
    struct Row {
        QSize size;
        bool compact;
    };
    for (const auto& row : {Row{{820, 650}, false}, Row{{650, 550}, false}, Row{{649, 650}, true},
                            Row{{820, 549}, true}, Row{{440, 420}, true}}) {
        SCOPED_TRACE(
            QStringLiteral("%1x%2").arg(row.size.width()).arg(row.size.height()).toStdString());
        window->resize(row.size);
        // The view fills the resized window exactly, so the thresholds below are the view's own
        // size.
        EXPECT_EQ(view->size(), row.size);
        EXPECT_EQ(view->isCompact(), row.compact);
        // Compact is chosen when the width is below 650 or the height below 550: 649x650 and
        // 820x549 are each one point short. The title font then drops from 38 to 27 pixels.
        EXPECT_EQ(child<QLabel>("titleLabel")->font().pixelSize(), row.compact ? 27 : 38);
    }
}

TEST_F(SetupViewTest, ScrollsWhenTheWindowIsSmallerThanItsContent) {
    setup::SetupModel::Fixture(*model).setFailed(true);
    std::string status;
    // Six copies of a long sentence make a failure status too tall for 440x420.
    for (int i = 0; i < 6; ++i)
        status += "Не удалось получить данные подключения. Существующие настройки сохранены. ";
    setup::SetupModel::Fixture(*model).setStatus(status);
    window->resize(440, 420);
    // Posted layout requests are delivered at once, so sizes and scroll ranges are settled before
    // they are read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The content keeps at least the window's width, which the ScreenFit cut-off check relies on
    // to avoid sideways scrolling.
    EXPECT_GE(view->minimumWidth(), 440);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    window->resize(820, 650);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    setup::SetupModel::Fixture(*model).setFailed(false);
    setup::SetupModel::Fixture(*model).setStatus({});
    // Clearing the failure and status needs another layout pass before the range shrinks back to
    // 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
}

} // namespace
} // namespace orvek::app
