/*
 * Writes offer end times as text: a fixed UTC fallback, and a formatter that hands each time to
 * formatPromoDate with empty locale and zone names.
 */
#include "app/PromoDates.h"

namespace orvek::app {

namespace {

// `value` in decimal, zero-padded to `width` digits.
std::string padded(long long value, std::size_t width) {
    // Pads the magnitude only, then puts the sign back in front: -5 at width 4 gives "-0005".
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

} // namespace

std::string isoPromoDate(std::chrono::system_clock::time_point when) {
    // Flooring to minutes first drops the seconds, so 02:46:59 prints as 02:46.
    const auto minutes = std::chrono::floor<std::chrono::minutes>(when);
    const auto days = std::chrono::floor<std::chrono::days>(minutes);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{minutes - days};
    return padded(static_cast<int>(date.year()), 4) + "-" +
           padded(static_cast<unsigned>(date.month()), 2) + "-" +
           padded(static_cast<unsigned>(date.day()), 2) + " " + padded(time.hours().count(), 2) +
           ":" + padded(time.minutes().count(), 2) + " UTC";
}

promo::DateFormatter promoDateFormatter() {
    return [](std::chrono::system_clock::time_point when) { return formatPromoDate(when, {}, {}); };
}

} // namespace orvek::app
