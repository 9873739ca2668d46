#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "promo/PromoAlerts.h"
#include "setup/Alerts.h"

namespace orvek::setup {

/// The promo offer's alert presented through the wizard's one set of alerts, with the code in
/// the alert's field; the offer keeps its own port, which knows nothing of the wizard.
class PromoAlertsAdapter final : public promo::PromoAlerts {
public:
    /// Opens a web page: the model's services hand over theirs.
    using UrlOpener = std::function<void(const std::string& url)>;

    /// `alerts` outlives the adapter; without `opener` the top-up page opens nowhere.
    PromoAlertsAdapter(Alerts& alerts, UrlOpener opener);

    /// `alert` as the wizard shows it: each button described, "Сейчас не нужно" leaving it.
    [[nodiscard]] static Alert alert(const promo::PromoAlert& alert);

    std::size_t run(const promo::PromoAlert& alert) override;
    void copyToClipboard(const std::string& text) override;
    void openUrl(const std::string& url) override;

    /// The identities of the alert and of its code's field in the window system.
    static constexpr const char* kId = "promoAlert";
    static constexpr const char* kCodeId = "promoCode";

private:
    Alerts& m_alerts;
    UrlOpener m_opener;
};

} // namespace orvek::setup
