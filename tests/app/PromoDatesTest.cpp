#include "app/PromoDates.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/PromoFixture.h"
#include "installer/Deployment.h"
#include "promo/PromoPresenter.h"
#include "promo/PromoVerification.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;

// 2026-12-11 02:46:37 UTC: still 10 December in New York, already morning in Moscow.
constexpr std::chrono::sys_seconds kWinter{1796957197s};
// 2026-07-01 02:46:37 UTC, when New York keeps summer time.
constexpr std::chrono::sys_seconds kSummer{1782873997s};

// Puts the locale variables of the C library in place for one test and restores them after.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* all, const char* time, const char* lang) {
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", all}, {"LC_TIME", time}, {"LANG", lang}}) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~LocaleEnvironment() {
        for (const auto& [name, value] : m_saved)
            set(name, value ? value->c_str() : nullptr);
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    static void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// The expected texts are ICU 72's (CLDR 42, with U+202F, the narrow no-break space, before "г."
// and before AM and PM), which is what a Mac in that region shows up to CLDR's revisions: macOS
// may join date and time with " at " in English and use other spaces. There only the date and
// the clock are compared, with every space plain.
#if defined(__APPLE__)
std::string withPlainSpaces(std::string text) {
    for (const std::string_view space : {"\u202f", "\u00a0"}) {
        for (auto at = text.find(space); at != std::string::npos; at = text.find(space, at))
            text.replace(at, space.size(), " ");
    }
    return text;
}
#endif

struct FormatCase {
    const char* name;
    const char* locale;
    const char* zone;
    std::chrono::sys_seconds when;
    std::string date;
    std::string time;
};

TEST(PromoDates, WritesTheMediumDateAndShortTimeOfTheLocaleInTheZone) {
    const FormatCase cases[] = {
        {"Russian in Moscow", "ru_RU", "Europe/Moscow", kWinter, "11 дек. 2026\u202fг.", "05:46"},
        {"Russian in New York, the day before", "ru_RU", "America/New_York", kWinter,
         "10 дек. 2026\u202fг.", "21:46"},
        {"Russian in UTC", "ru_RU", "UTC", kWinter, "11 дек. 2026\u202fг.", "02:46"},
        {"Russian in New York's summer time", "ru_RU", "America/New_York", kSummer,
         "30 июн. 2026\u202fг.", "22:46"},
        {"Russian as POSIX names it", "ru_RU.UTF-8", "Europe/Moscow", kWinter,
         "11 дек. 2026\u202fг.", "05:46"},
        {"English in Moscow", "en_US", "Europe/Moscow", kWinter, "Dec 11, 2026", "5:46\u202fAM"},
        {"English in New York, the day before", "en_US", "America/New_York", kWinter,
         "Dec 10, 2026", "9:46\u202fPM"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string text = formatPromoDate(row.when, row.locale, row.zone);
#if defined(__APPLE__)
        EXPECT_EQ(withPlainSpaces(text).rfind(withPlainSpaces(row.date), 0), 0u) << text;
        EXPECT_NE(text.find(row.time.substr(0, row.time.find_first_not_of("0123456789:"))),
                  std::string::npos)
            << text;
#else
        EXPECT_EQ(text, row.date + ", " + row.time);
#endif
    }
}

TEST(PromoDates, AnUnknownZoneGivesTheUtcTextRatherThanAWrongClock) {
    EXPECT_EQ(formatPromoDate(kWinter, "ru_RU", "Mars/Olympus"), "2026-12-11 02:46 UTC");
    EXPECT_EQ(isoPromoDate(kWinter + 59s), "2026-12-11 02:47 UTC");
    EXPECT_EQ(isoPromoDate(std::chrono::sys_days{std::chrono::year{1999} / 1 / 2} + 3h + 4min),
              "1999-01-02 03:04 UTC");
}

#if !defined(__APPLE__)
// The current locale is that of the time category, taken from the environment, so a Russian
// LANG gives Russian dates even where the machine has not generated the ru_RU locale (setlocale
// then falls back to "C").
TEST(PromoDates, TakesTheCurrentLocaleFromTheTimeCategoryOfTheEnvironment) {
    const struct {
        const char* name;
        const char* all;
        const char* time;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"LANG alone", nullptr, nullptr, "ru_RU.UTF-8", "11 дек. 2026\u202fг., 02:46"},
        {"LC_TIME before LANG", nullptr, "ru_RU.UTF-8", "en_US.UTF-8",
         "11 дек. 2026\u202fг., 02:46"},
        {"LC_ALL before LC_TIME", "en_US.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8",
         "Dec 11, 2026, 2:46\u202fAM"},
        {"an empty LC_ALL is unset", "", "", "ru_RU.UTF-8", "11 дек. 2026\u202fг., 02:46"},
        {"the C locale", nullptr, nullptr, "C.UTF-8", "Dec 11, 2026, 2:46\u202fAM"},
        {"nothing set", nullptr, nullptr, nullptr, "Dec 11, 2026, 2:46\u202fAM"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const LocaleEnvironment environment(row.all, row.time, row.lang);
        EXPECT_EQ(formatPromoDate(kWinter, {}, "UTC"), row.expected);
    }
}
#endif

TEST(PromoDates, ThePromoTextGivesTheOffersEndInTheCurrentLocaleAfterValidUntil) {
    const LocaleEnvironment environment(nullptr, nullptr, "ru_RU.UTF-8");
    const auto webHost = installer::Deployment::production().webHost;
    const auto offer =
        promo::verifyPromoOffer(fixturePromoOffer(kWinter), fixtureBalancePage(webHost), webHost,
                                kWinter, promoDateFormatter());
    ASSERT_TRUE(offer);
    const std::string text = promo::PromoPresenter::alert(*offer).informativeText;

    // The fixture's offer ends an hour after its start, in the user's own zone.
    const std::string date = formatPromoDate(kWinter + 1h, {}, {});
    EXPECT_NE(text.find(" Действует до " + date + ". Можно закрыть окно"), std::string::npos)
        << text;
#if !defined(__APPLE__)
    // Whatever the machine's zone, 03:46 UTC falls on 10 or 11 December.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(" Действует до 1[01] дек\\. 2026\u202fг\\., \\d\\d:\\d\\d\\. Можно ")))
        << text;
#endif
}

} // namespace
} // namespace orvek::app
