/*
 * Builds a sample offer and a top-up page that the render mode draws the promo alert from.
 */
#include "app/PromoFixture.h"

namespace orvek::app {

promo::PromoOfferDTO fixturePromoOffer(std::chrono::system_clock::time_point now) {
    promo::PromoOfferDTO dto;
    dto.code = "SAMPLE-ONLY-CODE";
    dto.enabled = true;
    // Windowed around `now`, so the offer is live at that moment: started 60 s earlier, ends 3600
    // s later.
    dto.startsAt = now - std::chrono::seconds(60);
    dto.expiresAt = now + std::chrono::seconds(3600);
    dto.redemptionEligibility = "FIRST_REAL_TOP_UP";
    dto.bonusType = "PERCENT";
    dto.bonusValue = 50;
    dto.maxRedemptionsPerUser = 1;
    dto.minTopUpAmount = promo::Decimal::parse("100");
    dto.maxBonusAmount = promo::Decimal::parse("500");
    return dto;
}

std::string fixtureBalancePage(std::string_view webHost) {
    std::string page("https://");
    page.append(webHost).append("/fixture-not-production");
    return page;
}

} // namespace orvek::app
