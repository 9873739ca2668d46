#include "app/QtPromoAlerts.h"

#include <utility>

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "app/Brand.h"
#include "app/BrandAlert.h"
#include "app/FocusRing.h"
#include "promo/PromoPresenter.h"

namespace orvek::app {
namespace {

// What a button does beyond its label: above all that copying keeps the alert open.
QString descriptionOf(const std::string& label) {
    using promo::PromoPresenter;
    if (label == PromoPresenter::kCopyButton)
        return QStringLiteral("Копирует промокод в буфер обмена; предложение остаётся открытым.");
    if (label == PromoPresenter::kTopUpButton)
        return QStringLiteral("Открывает страницу пополнения баланса Орвека в браузере.");
    if (label == PromoPresenter::kNotNowButton)
        return QStringLiteral("Закрывает предложение; промокод не копируется.");
    return {};
}

// The grid column of the informative text, which the icon's column and spacer precede.
int textColumnOf(const QMessageBox& box, QGridLayout& grid) {
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    const int index = text != nullptr ? grid.indexOf(text) : -1;
    if (index < 0)
        return grid.columnCount() - 1;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid.getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return column;
}

constexpr int kCodeRadius = 8;

} // namespace

QtPromoAlerts::QtPromoAlerts(QWidget* parent, UrlOpener opener)
    : m_parent(parent), m_opener(std::move(opener)) {}

std::unique_ptr<QMessageBox> QtPromoAlerts::build(const promo::PromoAlert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("promoAlert"));
    box->setIcon(QMessageBox::Information);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.informativeText));

    BrandAlert::apply(*box);

    // The code is there to be selected and copied, never edited.
    auto* code = new QLineEdit(QString::fromStdString(alert.code));
    code->setObjectName(QStringLiteral("promoCode"));
    code->setReadOnly(true);
    code->setFixedSize(promo::PromoPresenter::kCodeFieldWidth,
                       promo::PromoPresenter::kCodeFieldHeight);
    code->setFont(Brand::font(14, QFont::DemiBold));
    code->setAccessibleName(QStringLiteral("Промокод"));
    code->setAccessibleDescription(QStringLiteral(
        "Только для чтения: код можно выделить и скопировать или нажать «Копировать код»."));
    code->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: %1;"
                                       " border: 1px solid %2; border-radius: %3px;"
                                       " padding: 0 10px; }")
                            .arg(Brand::ink().name(), Brand::border().name())
                            .arg(kCodeRadius));
    FocusRing::attach(*code, kCodeRadius);
    // QMessageBox has no accessory view: the field goes into its grid under the texts, in the
    // texts' column as an accessory sits on a Mac, after everything that rebuilds that grid.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int row = grid->rowCount();
        grid->addWidget(code, row - 1, textColumnOf(*box, *grid), 1, 1, Qt::AlignLeft);
        // The buttons move one row down, below the field.
        if (auto* buttons = box->findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"))) {
            grid->removeWidget(buttons);
            grid->addWidget(buttons, row, 0, 1, grid->columnCount());
        }
    }

    // Added last, into the button box that now sits below the field.
    QStringList labels;
    for (const auto& label : alert.buttons)
        labels << QString::fromStdString(label);
    const auto buttons = BrandAlert::addButtons(*box, labels);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->setAccessibleDescription(descriptionOf(alert.buttons[i]));
        // Escape and the close box leave without acting; never the copy, which stays.
        if (alert.buttons[i] == promo::PromoPresenter::kNotNowButton)
            box->setEscapeButton(buttons[i]);
    }
    return box;
}

std::size_t QtPromoAlerts::run(const promo::PromoAlert& alert) {
    const auto box = build(alert, m_parent);
    box->exec();
    // QMessageBox lists its buttons in the order they were added.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (auto* clicked = box->clickedButton();
            clicked && clicked->text() == QString::fromStdString(alert.buttons[i]))
            return i;
    }
    return alert.buttons.size();
}

void QtPromoAlerts::copyToClipboard(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(QString::fromStdString(text));
}

void QtPromoAlerts::openUrl(const std::string& url) {
    if (m_opener) {
        m_opener(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void QtPromoAlerts::show(const promo::VerifiedPromoOffer& offer) {
    promo::PromoPresenter(*this).show(offer);
}

} // namespace orvek::app
