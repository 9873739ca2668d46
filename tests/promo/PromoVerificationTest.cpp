#include "promo/PromoVerification.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Campaign.h"
#include "installer/Deployment.h"

namespace orvek::promo {
namespace {

using test::Clock;
using test::issuedCampaign;
using test::kBalance;
using test::kFormattedDate;
using test::kNow;
using test::kWebHost;

// The alert's whole text for the issued campaign, as the user reads it.
constexpr std::string_view kIssuedTerms =
    "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Минимум: 100 ₽. Максимальный бонус: 500 ₽. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode.";

// Remembers every instant it was asked to write and answers with the same fixed text.
struct RecordingFormatter {
    std::vector<Clock::time_point> asked;

    DateFormatter formatter() {
        return [this](Clock::time_point instant) {
            asked.push_back(instant);
            return std::string(kFormattedDate);
        };
    }
};

struct Inputs {
    PromoOfferDTO dto = issuedCampaign();
    std::string balance{kBalance};
    Clock::time_point now = kNow;
};

std::optional<VerifiedPromoOffer> verify(const Inputs& inputs, RecordingFormatter& formatter) {
    return verifyPromoOffer(inputs.dto, inputs.balance, kWebHost, inputs.now,
                            formatter.formatter());
}

std::optional<Decimal> amount(const char* number) {
    auto decimal = Decimal::parse(number);
    EXPECT_TRUE(decimal.has_value()) << number;
    return decimal;
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.append(unit);
    return text;
}

TEST(PromoVerification, OffersTheIssuedCampaignWithItsTermsSpeltOut) {
    RecordingFormatter formatter;
    const auto offer = verify(Inputs{}, formatter);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->code, "ORVEK-START-50");
    EXPECT_EQ(offer->constraints, kIssuedTerms);
    // No maximum top-up: the minimum runs straight into the bonus and then the end date.
    EXPECT_NE(
        offer->constraints.find(
            " Минимум: 100 ₽. Максимальный бонус: 500 ₽. Действует до "),
        std::string::npos);
    EXPECT_EQ(offer->balance, kBalance);
    // The end date, exactly as the record gives it, is what the application formats.
    EXPECT_EQ(formatter.asked, std::vector<Clock::time_point>{issuedCampaign().expiresAt});
}

struct RuleRow {
    const char* name;
    std::function<void(Inputs&)> change;
    bool offered;
};

TEST(PromoVerification, ShowsNothingUnlessEveryRuleHolds) {
    const auto tick = Clock::duration(1);
    const RuleRow rows[] = {
        {"as issued", [](Inputs&) {}, true},
        // The campaign the texts describe, and no other.
        {"switched off", [](Inputs& in) { in.dto.enabled = false; }, false},
        {"eligibility in lower case",
         [](Inputs& in) { in.dto.redemptionEligibility = "first_real_top_up"; }, false},
        {"another eligibility", [](Inputs& in) { in.dto.redemptionEligibility = "ANY_TOP_UP"; },
         false},
        {"empty eligibility", [](Inputs& in) { in.dto.redemptionEligibility.clear(); }, false},
        {"bonus kind in lower case", [](Inputs& in) { in.dto.bonusType = "percent"; }, false},
        {"fixed bonus", [](Inputs& in) { in.dto.bonusType = "FIXED"; }, false},
        {"bonus 49", [](Inputs& in) { in.dto.bonusValue = 49; }, false},
        {"bonus 51", [](Inputs& in) { in.dto.bonusValue = 51; }, false},
        {"bonus -50", [](Inputs& in) { in.dto.bonusValue = -50; }, false},
        {"two redemptions", [](Inputs& in) { in.dto.maxRedemptionsPerUser = 2; }, false},
        {"no redemptions", [](Inputs& in) { in.dto.maxRedemptionsPerUser = 0; }, false},
        // Running now, and only now.
        {"now exactly at the start", [](Inputs& in) { in.now = in.dto.startsAt; }, true},
        {"a tick before the start", [tick](Inputs& in) { in.now = in.dto.startsAt - tick; }, false},
        {"a tick before the end", [tick](Inputs& in) { in.now = in.dto.expiresAt - tick; }, true},
        {"now exactly at the end", [](Inputs& in) { in.now = in.dto.expiresAt; }, false},
        {"after the end", [](Inputs& in) { in.now = in.dto.expiresAt + std::chrono::hours(1); },
         false},
        {"starts as it ends",
         [](Inputs& in) {
             in.dto.startsAt = in.now;
             in.dto.expiresAt = in.now;
         },
         false},
        {"ends before it starts",
         [](Inputs& in) {
             in.dto.startsAt = in.now + std::chrono::hours(1);
             in.dto.expiresAt = in.now - std::chrono::hours(1);
         },
         false},
        // The top-up page: https on exactly the web host, nothing that could redirect it.
        {"http", [](Inputs& in) { in.balance = "http://orvek.ru/balance"; }, false},
        {"port 443", [](Inputs& in) { in.balance = "https://orvek.ru:443/balance"; }, false},
        {"port 8443", [](Inputs& in) { in.balance = "https://orvek.ru:8443/balance"; }, false},
        {"user", [](Inputs& in) { in.balance = "https://user@orvek.ru/balance"; }, false},
        {"user and password",
         [](Inputs& in) { in.balance = "https://user:secret@orvek.ru/balance"; }, false},
        {"password only", [](Inputs& in) { in.balance = "https://:secret@orvek.ru/balance"; },
         false},
        {"empty user information", [](Inputs& in) { in.balance = "https://@orvek.ru/balance"; },
         false},
        {"subdomain", [](Inputs& in) { in.balance = "https://www.orvek.ru/balance"; }, false},
        {"host in capitals", [](Inputs& in) { in.balance = "https://ORVEK.RU/balance"; }, false},
        {"host with a final dot", [](Inputs& in) { in.balance = "https://orvek.ru./balance"; },
         false},
        {"host as a prefix", [](Inputs& in) { in.balance = "https://orvek.ru.example.com/"; },
         false},
        {"host in the path", [](Inputs& in) { in.balance = "https://example.com/orvek.ru"; },
         false},
        {"no scheme", [](Inputs& in) { in.balance = "orvek.ru/balance"; }, false},
        {"not a URL", [](Inputs& in) { in.balance = "https://orvek.ru/top up"; }, false},
        {"empty", [](Inputs& in) { in.balance.clear(); }, false},
        {"scheme in capitals", [](Inputs& in) { in.balance = "HTTPS://orvek.ru/balance"; }, true},
        {"query and fragment",
         [](Inputs& in) { in.balance = "https://orvek.ru/balance?from=wizard#top-up"; }, true},
        // Amounts: no negative minimum, no zero or negative limits, no maximum below the minimum.
        {"minimum 0", [](Inputs& in) { in.dto.minTopUpAmount = amount("0"); }, true},
        {"minimum 0.00", [](Inputs& in) { in.dto.minTopUpAmount = amount("0.00"); }, true},
        {"minimum -1", [](Inputs& in) { in.dto.minTopUpAmount = amount("-1"); }, false},
        {"minimum -0.01", [](Inputs& in) { in.dto.minTopUpAmount = amount("-0.01"); }, false},
        {"maximum 0", [](Inputs& in) { in.dto.maxTopUpAmount = amount("0"); }, false},
        {"maximum -5", [](Inputs& in) { in.dto.maxTopUpAmount = amount("-5"); }, false},
        {"maximum 0.01 without minimum",
         [](Inputs& in) {
             in.dto.minTopUpAmount.reset();
             in.dto.maxTopUpAmount = amount("0.01");
         },
         true},
        {"maximum bonus 0", [](Inputs& in) { in.dto.maxBonusAmount = amount("0"); }, false},
        {"maximum bonus 0.00", [](Inputs& in) { in.dto.maxBonusAmount = amount("0.00"); }, false},
        {"maximum bonus -500", [](Inputs& in) { in.dto.maxBonusAmount = amount("-500"); }, false},
        {"minimum and maximum both 1000",
         [](Inputs& in) {
             in.dto.minTopUpAmount = amount("1000");
             in.dto.maxTopUpAmount = amount("1000");
         },
         true},
        {"maximum 1000.00 equals minimum 1000",
         [](Inputs& in) {
             in.dto.minTopUpAmount = amount("1000");
             in.dto.maxTopUpAmount = amount("1000.00");
         },
         true},
        {"maximum 999 below minimum 1000",
         [](Inputs& in) {
             in.dto.minTopUpAmount = amount("1000");
             in.dto.maxTopUpAmount = amount("999");
         },
         false},
        {"maximum a cent below the minimum",
         [](Inputs& in) {
             in.dto.minTopUpAmount = amount("1000.01");
             in.dto.maxTopUpAmount = amount("1000");
         },
         false},
        {"maximum below the minimum where doubles see them equal",
         [](Inputs& in) {
             in.dto.minTopUpAmount = amount("9007199254740993");
             in.dto.maxTopUpAmount = amount("9007199254740992");
         },
         false},
        {"no amounts at all",
         [](Inputs& in) {
             in.dto.minTopUpAmount.reset();
             in.dto.maxBonusAmount.reset();
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Inputs inputs;
        row.change(inputs);
        RecordingFormatter formatter;
        const auto offer = verify(inputs, formatter);
        EXPECT_EQ(offer.has_value(), row.offered);
        // A refused campaign has no date to show.
        EXPECT_EQ(formatter.asked.size(), row.offered ? 1U : 0U);
    }
}

struct CodeRow {
    const char* name;
    std::string code;
    bool offered;
};

TEST(PromoVerification, CountsTheCodeInUserPerceivedCharactersAndRefusesBlanks) {
    const std::string accent = "e\xCC\x81";                            // e, combining acute
    const std::string twoMarks = "a\xCC\x81\xCC\xA7";                  // a, acute, cedilla
    const std::string hangul = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"; // jamo L V T
    const std::string flag = "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA";       // two regional indicators
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA7"; // man, joiner, woman, joiner, girl
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up, skin tone
    const std::string cyrillic = "\xD0\x96";                      // Ж, two bytes
    const CodeRow rows[] = {
        {"one character", "A", true},
        {"128 letters", repeated("A", 128), true},
        {"129 letters", repeated("A", 129), false},
        {"128 two-byte letters", repeated(cyrillic, 128), true},
        {"129 two-byte letters", repeated(cyrillic, 129), false},
        {"128 letters with an accent", repeated(accent, 128), true},
        {"129 letters with an accent", repeated(accent, 129), false},
        {"128 letters with two marks", repeated(twoMarks, 128), true},
        {"129 letters with two marks", repeated(twoMarks, 129), false},
        {"128 jamo syllables", repeated(hangul, 128), true},
        {"129 jamo syllables", repeated(hangul, 129), false},
        {"128 flags", repeated(flag, 128), true},
        {"129 flags", repeated(flag, 129), false},
        {"128 families", repeated(family, 128), true},
        {"129 families", repeated(family, 129), false},
        {"128 toned thumbs", repeated(thumb, 128), true},
        {"129 toned thumbs", repeated(thumb, 129), false},
        {"127 letters and a family", repeated("A", 127) + family, true},
        {"128 letters and a family", repeated("A", 128) + family, false},
        // A mark that follows the 128th letter belongs to it.
        {"128 letters, the last accented", repeated("A", 128) + "\xCC\x81", true},
        {"empty", "", false},
        {"inner space", "ORVEK START", false},
        {"leading space", " ORVEK", false},
        {"tab", "ORVEK\t50", false},
        {"trailing line feed", "ORVEK-50\n", false},
        {"carriage return", "ORVEK-50\r", false},
        {"vertical tab", "ORVEK\v50", false},
        {"form feed", "ORVEK\f50", false},
        {"no-break space",
         "ORVEK\xC2\xA0"
         "50",
         false},
        {"ideographic space",
         "ORVEK\xE3\x80\x80"
         "50",
         false},
        {"em space",
         "ORVEK\xE2\x80\x83"
         "50",
         false},
        {"next line",
         "ORVEK\xC2\x85"
         "50",
         false},
        {"line separator",
         "ORVEK\xE2\x80\xA8"
         "50",
         false},
        {"paragraph separator",
         "ORVEK\xE2\x80\xA9"
         "50",
         false},
        {"escape",
         "ORVEK\x1B"
         "50",
         false},
        {"delete",
         "ORVEK\x7F"
         "50",
         false},
        {"NUL",
         std::string("ORVEK\0"
                     "50",
                     8),
         false},
        {"invalid UTF-8", "ORVEK\xFF", false},
        {"truncated UTF-8", "ORVEK\xD0", false},
        {"overlong slash", "ORVEK\xC0\xAF", false},
        {"encoded surrogate", "ORVEK\xED\xA0\x80", false},
        {"Cyrillic", "ОРВЕК-СТАРТ", true},
        // Bidirectional controls make the copied code differ from the one shown.
        {"left-to-right embedding",
         "ORVEK\xE2\x80\xAA"
         "50",
         false},
        {"right-to-left embedding",
         "ORVEK\xE2\x80\xAB"
         "50",
         false},
        {"pop directional formatting",
         "ORVEK\xE2\x80\xAC"
         "50",
         false},
        {"left-to-right override",
         "ORVEK\xE2\x80\xAD"
         "50",
         false},
        {"right-to-left override",
         "\xE2\x80\xAE"
         "05-KEVRO",
         false},
        {"left-to-right isolate",
         "ORVEK\xE2\x81\xA6"
         "50",
         false},
        {"right-to-left isolate",
         "ORVEK\xE2\x81\xA7"
         "50",
         false},
        {"first strong isolate",
         "ORVEK\xE2\x81\xA8"
         "50",
         false},
        {"pop directional isolate",
         "ORVEK\xE2\x81\xA9"
         "50",
         false},
        // Their neighbours in the same blocks join emoji or choose their form, and stay.
        {"zero-width joiner alone",
         "ORVEK\xE2\x80\x8D"
         "50",
         true},
        {"zero-width non-joiner",
         "ORVEK\xE2\x80\x8C"
         "50",
         true},
        {"word joiner",
         "ORVEK\xE2\x81\xA0"
         "50",
         true},
        {"emoji presentation selector", "ORVEK\xE2\x9D\xA4\xEF\xB8\x8F", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Inputs inputs;
        inputs.dto.code = row.code;
        RecordingFormatter formatter;
        const auto offer = verify(inputs, formatter);
        ASSERT_EQ(offer.has_value(), row.offered);
        if (offer) {
            EXPECT_EQ(offer->code, row.code);
        }
    }
}

// Every character with Unicode's Bidi_Control property, as PropList.txt lists it (unchanged since
// Unicode 6.3), with the name it has there.
struct BidiControlRow {
    const char* name;
    char32_t scalar;
};
constexpr BidiControlRow kBidiControls[] = {
    {"ARABIC LETTER MARK", 0x061C},      {"LEFT-TO-RIGHT MARK", 0x200E},
    {"RIGHT-TO-LEFT MARK", 0x200F},      {"LEFT-TO-RIGHT EMBEDDING", 0x202A},
    {"RIGHT-TO-LEFT EMBEDDING", 0x202B}, {"POP DIRECTIONAL FORMATTING", 0x202C},
    {"LEFT-TO-RIGHT OVERRIDE", 0x202D},  {"RIGHT-TO-LEFT OVERRIDE", 0x202E},
    {"LEFT-TO-RIGHT ISOLATE", 0x2066},   {"RIGHT-TO-LEFT ISOLATE", 0x2067},
    {"FIRST STRONG ISOLATE", 0x2068},    {"POP DIRECTIONAL ISOLATE", 0x2069},
};

std::string utf8(char32_t scalar) {
    std::string bytes;
    if (scalar < 0x80) {
        bytes += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        bytes += static_cast<char>(0xC0 | (scalar >> 6));
        bytes += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        bytes += static_cast<char>(0xE0 | (scalar >> 12));
        bytes += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (scalar >> 18));
        bytes += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return bytes;
}

// A code holding any Bidi_Control character shows in the alert otherwise than it is copied, the
// marks (LRM, RLM, ALM) as much as the embeddings and isolates. Other invisible format characters
// the property leaves out (joiners, the Syriac abbreviation mark, the Egyptian hieroglyph
// controls) stay accepted: the rule is the property, not a list of ranges around it.
TEST(PromoVerification, RefusesEveryBidiControlCharacter) {
    for (const auto& row : kBidiControls) {
        SCOPED_TRACE(row.name);
        for (const auto& code : {utf8(row.scalar) + "ORVEK50", "ORVEK" + utf8(row.scalar) + "50",
                                 "ORVEK50" + utf8(row.scalar)}) {
            Inputs inputs;
            inputs.dto.code = code;
            RecordingFormatter formatter;
            EXPECT_FALSE(verify(inputs, formatter).has_value());
        }
    }
    const BidiControlRow neighbours[] = {
        {"ZERO WIDTH NON-JOINER", 0x200C}, {"ZERO WIDTH JOINER", 0x200D},
        {"WORD JOINER", 0x2060},           {"SYRIAC ABBREVIATION MARK", 0x070F},
        {"KAITHI NUMBER SIGN", 0x110BD},   {"EGYPTIAN HIEROGLYPH VERTICAL JOINER", 0x13430},
    };
    for (const auto& row : neighbours) {
        SCOPED_TRACE(row.name);
        Inputs inputs;
        inputs.dto.code = "ORVEK" + utf8(row.scalar) + "50";
        RecordingFormatter formatter;
        EXPECT_TRUE(verify(inputs, formatter).has_value());
    }
}

struct TermsRow {
    const char* name;
    const char* minimum;
    const char* maximum;
    const char* maximumBonus;
    const char* terms;
};

TEST(PromoVerification, SpellsOutEachAmountAsWritten) {
    const TermsRow rows[] = {
        {"minimum and bonus cap", "100", nullptr, "500",
         "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Минимум: 100 ₽. Максимальный бонус: 500 ₽. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode."},
        {"all three, with kopecks", "100.50", "15000.00", "7500.5",
         "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Минимум: 100.50 ₽. Максимум пополнения: 15000.00 ₽. Максимальный бонус: 7500.5 ₽. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode."},
        {"maximum only, written with an exponent", nullptr, "1.5e4", nullptr,
         "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Максимум пополнения: 15000 ₽. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode."},
        {"minimum zero", "0", nullptr, nullptr,
         "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Минимум: 0 ₽. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode."},
        {"no amounts", nullptr, nullptr, nullptr,
         "Бонус +50% к сумме только первого пополнения. Один раз на пользователя; это не скидка. Право проверяет сервер по истории платежей, включая организации. Действует до 15 июл. 2030 г., 15:00. Можно закрыть окно и продолжить работу с OpenCode."},
    };
    const auto optionalAmount = [](const char* number) {
        return number == nullptr ? std::nullopt : amount(number);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Inputs inputs;
        inputs.dto.minTopUpAmount = optionalAmount(row.minimum);
        inputs.dto.maxTopUpAmount = optionalAmount(row.maximum);
        inputs.dto.maxBonusAmount = optionalAmount(row.maximumBonus);
        RecordingFormatter formatter;
        const auto offer = verify(inputs, formatter);
        ASSERT_TRUE(offer.has_value());
        EXPECT_EQ(offer->constraints, row.terms);
    }
}

} // namespace
} // namespace orvek::promo
