#include "setup/PromoAlertsAdapter.h"

#include <utility>

#include "promo/PromoPresenter.h"

namespace orvek::setup {
namespace {

// What a button does beyond its label: above all that copying keeps the alert open.
std::string descriptionOf(const std::string& label) {
    using promo::PromoPresenter;
    if (label == PromoPresenter::kCopyButton)
        return "Копирует промокод в буфер обмена; предложение остаётся открытым.";
    if (label == PromoPresenter::kTopUpButton)
        return "Открывает страницу пополнения баланса Орвека в браузере.";
    if (label == PromoPresenter::kNotNowButton)
        return "Закрывает предложение; промокод не копируется.";
    return {};
}

} // namespace

PromoAlertsAdapter::PromoAlertsAdapter(Alerts& alerts, UrlOpener opener)
    : m_alerts(alerts), m_opener(std::move(opener)) {}

Alert PromoAlertsAdapter::alert(const promo::PromoAlert& alert) {
    using promo::PromoPresenter;
    Alert shown;
    shown.id = kId;
    shown.title = alert.title;
    shown.informativeText = alert.informativeText;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        shown.buttons.push_back({alert.buttons[i], descriptionOf(alert.buttons[i])});
        // Escape and the close box leave without acting; never the copy, which stays.
        if (alert.buttons[i] == PromoPresenter::kNotNowButton)
            shown.escape = i;
    }
    // The code is there to be selected and copied, never edited.
    shown.field = AlertField{
        kCodeId,
        alert.code,
        "Промокод",
        "Только для чтения: код можно выделить и скопировать или нажать «Копировать код».",
        PromoPresenter::kCodeFieldWidth,
        PromoPresenter::kCodeFieldHeight};
    return shown;
}

std::size_t PromoAlertsAdapter::run(const promo::PromoAlert& alert) {
    return m_alerts.run(PromoAlertsAdapter::alert(alert));
}

void PromoAlertsAdapter::copyToClipboard(const std::string& text) {
    m_alerts.copyToClipboard(text);
}

void PromoAlertsAdapter::openUrl(const std::string& url) {
    if (m_opener)
        m_opener(url);
}

} // namespace orvek::setup
