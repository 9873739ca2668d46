#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "promo/PromoVerification.h"

namespace orvek::app {

/// Writes `when` in the platform's medium date style and short time style, "11 дек. 2026 г.,
/// 05:46" in Russian: CFDateFormatter on a Mac, ICU's date formatter elsewhere, both from
/// CLDR's patterns. `locale` ("ru_RU", also as POSIX writes it, "ru_RU.UTF-8") and `timeZone`
/// ("Europe/Moscow") name the ones to use; an empty name stands for the user's current one.
/// When the platform cannot format (an unknown zone, for one) the text is isoPromoDate's.
/// Throws only std::bad_alloc.
[[nodiscard]] std::string formatPromoDate(std::chrono::system_clock::time_point when,
                                          std::string_view locale, std::string_view timeZone);

/// `when` in UTC as "2026-12-11 02:46 UTC": the date the user can still read when no localized
/// formatter is available. Throws only std::bad_alloc.
[[nodiscard]] std::string isoPromoDate(std::chrono::system_clock::time_point when);

/// The offer's end as formatPromoDate writes it in the user's current locale and time zone.
[[nodiscard]] promo::DateFormatter promoDateFormatter();

} // namespace orvek::app
