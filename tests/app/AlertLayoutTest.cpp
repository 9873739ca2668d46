// The alerts are laid out as a Mac lays out its own: the first (default) button at the right,
// the others to its left in the order given, the promo's code in the column of the texts.

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/QtAlerts.h"
#include "app/RenderScreens.h"
#include "setup/BusyCloseAlert.h"

namespace orvek::app {
namespace {

struct Row {
    const char* screen;
    QStringList given; // the buttons in the order the alert gives them; the first is the default
};

const Row kRows[] = {
    {"close-busy", {"ОК"}},
    {"mcp-info", {"Закрыть", "Проверить MCP", "Подключить через CLI"}},
    {"mcp-repair", {"Закрыть", "Проверить MCP", "Подключить через CLI"}},
    {"mcp-progress", {"Отмена"}},
    {"mcp-result", {"Закрыть"}},
    {"mcp-error", {"Закрыть"}},
    {"mcp-unknown", {"ОК"}},
    {"promo-fixture", {"Копировать код", "Перейти к пополнению", "Сейчас не нужно"}},
};

QRect placeOf(const QWidget& widget) {
    return {widget.mapTo(widget.window(), QPoint(0, 0)), widget.size()};
}

std::unique_ptr<QMessageBox> shown(const char* screen) {
    auto alert = RenderScreens::buildAlert(QString::fromLatin1(screen), nullptr);
    if (alert) {
        alert->show();
        QApplication::processEvents();
    }
    return alert;
}

TEST(AlertLayout, EveryAlertPutsItsDefaultAtTheRightAndTheOthersToItsLeftInOrder) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.screen);
        const auto alert = shown(row.screen);
        ASSERT_NE(alert, nullptr);
        auto buttons = alert->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return placeOf(*a).left() > placeOf(*b).left();
        });
        QStringList rightToLeft;
        for (const auto* button : buttons)
            rightToLeft << button->text();
        EXPECT_EQ(rightToLeft.join(" | ").toStdString(), row.given.join(" | ").toStdString());
        ASSERT_FALSE(buttons.isEmpty());
        EXPECT_EQ(alert->defaultButton(), buttons.front()) << "the default is the rightmost";
        // One line of buttons, none overlapping, right-aligned under the texts.
        for (qsizetype i = 1; i < buttons.size(); ++i) {
            EXPECT_EQ(placeOf(*buttons[i]).top(), placeOf(*buttons[0]).top());
            EXPECT_LT(placeOf(*buttons[i]).right(), placeOf(*buttons[i - 1]).left());
        }
        const auto* text = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(text, nullptr);
        EXPECT_GE(placeOf(*buttons.front()).right(), placeOf(*text).right() - 1);
        alert->hide();
    }
}

TEST(AlertLayout, EveryAlertScreenIsInTheTable) {
    for (const auto& name : RenderScreens::names()) {
        if (RenderScreens::contentFor(name) != RenderScreens::Content::alert)
            continue;
        const bool listed = std::any_of(std::begin(kRows), std::end(kRows), [&](const Row& row) {
            return name == QLatin1String(row.screen);
        });
        EXPECT_TRUE(listed) << name.toStdString();
    }
}

TEST(AlertLayout, TheBusyAlertsButtonReadsOkInCyrillic) {
    const auto alert = QtAlerts::build(setup::BusyCloseAlert::alert(), nullptr);
    ASSERT_EQ(alert->buttons().size(), 1);
    // «О» U+041E and «К» U+041A, as a Russian Mac names the button; never Latin "OK".
    EXPECT_EQ(alert->buttons().front()->text(), QString::fromUtf16(u"\u041E\u041A"));
    EXPECT_EQ(alert->defaultButton(), alert->buttons().front());
    EXPECT_EQ(alert->escapeButton(), alert->buttons().front());
}

TEST(AlertLayout, ThePromoCodeStartsWhereTheTextsStart) {
    const auto alert = shown("promo-fixture");
    ASSERT_NE(alert, nullptr);
    const auto* code = alert->findChild<QLineEdit*>(QStringLiteral("promoCode"));
    const auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto* text = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    const auto* icon = alert->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    ASSERT_NE(code, nullptr);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(placeOf(*code).left(), placeOf(*text).left());
    EXPECT_EQ(placeOf(*code).left(), placeOf(*title).left());
    EXPECT_GT(placeOf(*code).left(), placeOf(*icon).right()) << "clear of the icon's column";
    EXPECT_EQ(code->size(), QSize(360, 32));
    // Under the texts and above the buttons.
    EXPECT_GT(placeOf(*code).top(), placeOf(*text).bottom());
    for (const auto* button : alert->buttons())
        EXPECT_GT(placeOf(*button).top(), placeOf(*code).bottom());
    alert->hide();
}

} // namespace
} // namespace orvek::app
