/*
 * Tests QtAlerts, which turns the MCP and promo adapters' alert descriptions into a QMessageBox,
 * runs it modally and reports the pressed button. It also tests the promo alert's copy and top-up
 * buttons. Running an alert blocks in its own event loop, so press() first arms a repeating timer
 * that clicks buttons by label on whatever message box is the active modal widget. In the copy
 * test, https URLs go through QDesktopServices to UrlRecorder, so opening the balance page only
 * records it.
 */
#include "app/QtAlerts.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/QtWorkspace.h"
#include "app/RenderScreens.h"
#include "mcp/McpPresenter.h"
#include "promo/PromoPresenter.h"
#include "setup/McpAlertsAdapter.h"
#include "setup/PromoAlertsAdapter.h"

namespace orvek::app {
namespace {

// The fields are the code, the informative text and the balance URL, in that order; the promo
// tests read them back as the line edit's text, the informative text and the opened URL.
const promo::VerifiedPromoOffer kOffer{"ORVEK-50", "Условия акции.", "https://orvek.ru/balance"};

// Receives the URLs the alert asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Filled by open() in the order of the calls; the top-up test expects exactly the one balance
    // URL.
    std::vector<QUrl> opened;
public slots:
    // It has to be a slot, because QDesktopServices::setUrlHandler calls it by its name, "open".
    void open(const QUrl& url) { opened.push_back(url); }
};

// Presses the alert's buttons labelled `labels`, one per showing of an alert, once each is up.
void press(std::vector<QString> labels) {
    // The labels are shared with the timer's lambda, so they persist across ticks; the front label
    // is always the next one to press.
    auto remaining = std::make_shared<std::vector<QString>>(std::move(labels));
    // Parented to the application because press() returns before any alert runs; the timer deletes
    // itself once every label has been used.
    auto* timer = new QTimer(qApp);
    // It polls every 20 ms until a box is up.
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, remaining] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before an alert shows, or while one is closing, do nothing, so no label is spent
        // on a box that is not on screen.
        if (!box || !box->isVisible())
            return;
        // If a box appears after every label is used, the timer stops without touching that box.
        if (remaining->empty()) {
            timer->deleteLater();
            return;
        }
        for (auto* button : box->buttons()) {
            // A label that is not among this box's buttons is kept, and the next tick tries again.
            if (button->text() == remaining->front()) {
                // The label is consumed before the click, so the next showing of an alert (for
                // instance the second "Копировать код") matches the next entry.
                remaining->erase(remaining->begin());
                button->click();
                break;
            }
        }
        if (remaining->empty())
            timer->deleteLater();
    });
    timer->start();
}

TEST(QtAlerts, BuildsEachMcpAlertWithItsTextsAndButtonsInOrder) {
    const auto info =
        QtAlerts::build(setup::McpAlertsAdapter::alert(mcp::McpPresenter::infoAlert()), nullptr);
    EXPECT_EQ(info->text(), "Орвек · OpenCode 0.6.0 — закрытый пилот");
    EXPECT_TRUE(info->informativeText().startsWith("По умолчанию: Opus 5.0."));
    QStringList labels;
    for (auto* button : info->buttons())
        labels << button->text();
    EXPECT_EQ(labels, (QStringList{"Закрыть", "Проверить MCP", "Подключить через CLI"}));
    // Return activates the default button, which must be "Закрыть".
    ASSERT_NE(info->defaultButton(), nullptr);
    EXPECT_EQ(info->defaultButton()->text(), "Закрыть");
    EXPECT_FALSE(info->iconPixmap().isNull()) << "the brand art is the alert's icon";

    struct Row {
        const char* screen;
        QString title;
        QString text;
    };
    const Row rows[] = {
        {"mcp-repair", "Орвек · OpenCode 0.6.0 — закрытый пилот", info->informativeText()},
        {"mcp-progress", "Проверяем MCP…",
         "Без генерации. Проверка может занять до минуты. Закрытие отменяет ожидающее изменение настроек."},
        {"mcp-result", "MCP — результат проверки",
         "ТЕСТОВОЕ СОСТОЯНИЕ. initialize и tools/list подтверждены. Инструментов: 20. Генерация не выполнялась."},
        {"mcp-error", "MCP — результат проверки",
         "ТЕСТОВОЕ СОСТОЯНИЕ. Настройки не поддерживаются. Исходные файлы сохранены. Проверьте сохранённое подключение; повторный вход не запускался."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.screen);
        // Each screen is built by name, the way the render mode draws it; mcp-repair is expected
        // to carry the same informative text as infoAlert.
        const auto alert = RenderScreens::buildAlert(QString::fromLatin1(row.screen), nullptr);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), row.title);
        EXPECT_EQ(alert->informativeText(), row.text);
    }
}

TEST(QtAlerts, RunReturnsThePressedButtonsIndex) {
    QtAlerts alerts(nullptr);
    setup::McpAlertsAdapter mcp(alerts);
    // "Подключить через CLI" is the third button in the order checked above, so run returns index
    // 2; "Закрыть" is index 0.
    press({"Подключить через CLI"});
    EXPECT_EQ(mcp.run(mcp::McpPresenter::infoAlert()), 2u);
    press({"Закрыть"});
    EXPECT_EQ(mcp.run(mcp::McpPresenter::infoAlert()), 0u);
}

TEST(QtAlerts, TheProgressAlertEndsByCancelOrByTheChecksCompletion) {
    QtAlerts alerts(nullptr);
    setup::McpAlertsAdapter mcp(alerts);
    // The completion arrives through the event loop while the alert runs.
    QTimer::singleShot(100, [&mcp] { mcp.closeProgress(); });
    mcp.runProgress(mcp::McpPresenter::progressAlert());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The second run ends by the user pressing the cancel button instead.
    press({"Отмена"});
    mcp.runProgress(mcp::McpPresenter::progressAlert());
    // A completion after the alert has gone changes nothing.
    mcp.closeProgress();
}

TEST(QtAlerts, BuildsThePromoAlertWithASelectableCodeAndTheButtonsInOrder) {
    const auto alert = QtAlerts::build(
        setup::PromoAlertsAdapter::alert(promo::PromoPresenter::alert(kOffer)), nullptr);
    EXPECT_EQ(alert->text(), "+50% к первому пополнению");
    EXPECT_EQ(alert->informativeText(), "Условия акции.");
    EXPECT_FALSE(alert->iconPixmap().isNull()) << "the brand art is the alert's icon";
    const auto* code = alert->findChild<QLineEdit*>("promoCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), "ORVEK-50");
    EXPECT_TRUE(code->isReadOnly());
    EXPECT_EQ(code->size(), QSize(360, 32));
    QStringList labels;
    for (auto* button : alert->buttons())
        labels << button->text();
    EXPECT_EQ(labels, (QStringList{"Копировать код", "Перейти к пополнению", "Сейчас не нужно"}));
    ASSERT_NE(alert->defaultButton(), nullptr);
    EXPECT_EQ(alert->defaultButton()->text(), "Копировать код");
}

// The page opens as the wizard opens it: through the desktop's workspace.
TEST(QtAlerts, CopyKeepsThePromoAlertOpenAndTopUpOpensTheBalancePage) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    // The clipboard holds another text first, so the check after show proves that the copy wrote
    // the code.
    QGuiApplication::clipboard()->setText("прежнее");
    QtAlerts alerts(nullptr);
    QtWorkspace workspace;
    setup::PromoAlertsAdapter offer(
        alerts, [&workspace](const std::string& url) { workspace.openUrl(url); });

    // Each copy leaves an alert up, so three presses are needed before show returns, and only
    // "Сейчас не нужно" ends it.
    press({"Копировать код", "Копировать код", "Сейчас не нужно"});
    promo::PromoPresenter(offer).show(kOffer);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ORVEK-50");
    // Copying and dismissing open no page.
    EXPECT_TRUE(recorder.opened.empty());

    press({"Перейти к пополнению"});
    promo::PromoPresenter(offer).show(kOffer);
    EXPECT_EQ(recorder.opened, std::vector<QUrl>{QUrl("https://orvek.ru/balance")});
    // The handler is removed because the recorder lives on this test's stack.
    QDesktopServices::unsetUrlHandler("https");
}

} // namespace
} // namespace orvek::app

#include "QtAlertsTest.moc"
