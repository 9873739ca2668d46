/*
 * Checks that the fixture's promo offer and balance page, built for a fixed moment, pass
 * promo::verifyPromoOffer on the production web host. The fixture is taken at kNow. Its fields are
 * pinned, and then the offer is verified at that same moment.
 */
#include "app/PromoFixture.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "installer/Deployment.h"
#include "promo/PromoVerification.h"

namespace orvek::app {
namespace {

using Clock = std::chrono::system_clock;

// Noon UTC, 15 June 2030.
const Clock::time_point kNow =
    std::chrono::sys_days(std::chrono::year(2030) / 6 / 15) + std::chrono::hours(12);

TEST(PromoFixture, PassesTheVerificationOnTheProductionWebHost) {
    const auto& webHost = installer::Deployment::production().webHost;
    const auto balance = fixtureBalancePage(webHost);
    EXPECT_EQ(balance, "https://orvek.ru/fixture-not-production");
    const auto dto = fixturePromoOffer(kNow);
    EXPECT_EQ(dto.code, "SAMPLE-ONLY-CODE");
    // The offer opens a minute before kNow and closes an hour after it, at 11:59 and 13:00 UTC, so
    // verifying at kNow falls inside its window.
    EXPECT_EQ(dto.startsAt, kNow - std::chrono::seconds(60));
    EXPECT_EQ(dto.expiresAt, kNow + std::chrono::seconds(3600));
    EXPECT_EQ(dto.maxTopUpAmount, std::nullopt);

    // The formatter returns the same word for any time, so the whole constraints text can be
    // compared, ending in "до завтра".
    const auto offer = promo::verifyPromoOffer(dto, balance, webHost, kNow,
                                               [](Clock::time_point) { return "завтра"; });
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(
        offer->constraints,
        "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Минимум: 100 ₽. Максимальный бонус: 500 ₽. Действует до завтра. Можно закрыть окно и продолжить работу с OpenCode.");
    EXPECT_EQ(offer->balance, balance);
}

} // namespace
} // namespace orvek::app
