#include "app/PromoDates.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace orvek::app {

namespace {

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
using OwnedDateFormat = std::unique_ptr<UDateFormat, DateFormatCloser>;

// The locale of the time category as the C library resolves it: LC_ALL, then LC_TIME, then LANG,
// unset meaning "C"; a Mac's counterpart is the Region setting that CFLocaleCopyCurrent reads.
// Taken from the environment rather than through setlocale, which reports "C" for a locale the
// machine has not generated (ICU carries its own CLDR data and formats it all the same), or
// through ICU's default locale or QLocale::system()'s name, which follow LC_MESSAGES. The codeset
// and modifier mean nothing to ICU: "ru_RU.UTF-8" is "ru_RU".
std::string_view currentTimeLocale() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

std::string localeName(std::string_view locale) {
    if (locale.empty())
        locale = currentTimeLocale();
    const std::string name(locale.substr(0, locale.find_first_of(".@")));
    return name.empty() || name == "C" || name == "POSIX" ? "en_US_POSIX" : name;
}

// ICU takes an unknown zone for GMT without an error and would show UTC's time as local:
// only the zones of its database are accepted.
bool isKnownZone(const std::u16string& zone) {
    std::u16string canonical(64, u'\0');
    UBool isSystemZone = 0;
    UErrorCode status = U_ZERO_ERROR;
    ucal_getCanonicalTimeZoneID(zone.data(), static_cast<int32_t>(zone.size()), canonical.data(),
                                static_cast<int32_t>(canonical.size()), &isSystemZone, &status);
    return U_SUCCESS(status) && isSystemZone != 0;
}

std::string toUtf8(const std::u16string& text) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), length, &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
    return U_SUCCESS(status) ? result : std::string();
}

} // namespace

// Every ICU failure (no data for the formatter, an unknown zone, a failed conversion) gives the
// UTC text rather than an exception: the offer is still worth showing with a plain date.
std::string formatPromoDate(std::chrono::system_clock::time_point when, std::string_view locale,
                            std::string_view timeZone) {
    // Zone names are ASCII; an empty one leaves ICU its default zone, TZ or the system's.
    const std::u16string zone(timeZone.begin(), timeZone.end());
    if (!zone.empty() && !isKnownZone(zone))
        return isoPromoDate(when);

    UErrorCode status = U_ZERO_ERROR;
    const OwnedDateFormat format(udat_open(UDAT_SHORT, UDAT_MEDIUM, localeName(locale).c_str(),
                                           zone.empty() ? nullptr : zone.data(),
                                           static_cast<int32_t>(zone.size()), nullptr, 0, &status));
    if (U_FAILURE(status) || !format)
        return isoPromoDate(when);

    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::u16string text(64, u'\0');
    status = U_ZERO_ERROR;
    int32_t length = udat_format(format.get(), static_cast<UDate>(milliseconds), text.data(),
                                 static_cast<int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = udat_format(format.get(), static_cast<UDate>(milliseconds), text.data(), length,
                             nullptr, &status);
    }
    if (U_FAILURE(status))
        return isoPromoDate(when);
    text.resize(static_cast<std::size_t>(length));
    const std::string result = toUtf8(text);
    return result.empty() ? isoPromoDate(when) : result;
}

} // namespace orvek::app
