#include "app/PromoDates.h"

#include <memory>
#include <string>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>

// Core Foundation is a C interface, so this file is plain C++. Only a Mac compiles and runs it:
// there the texts follow the user's Region settings (CFLocaleCopyCurrent) and the system's zone
// or TZ (CFTimeZoneCopyDefault), and macOS's CLDR data may join date and time differently from
// the ICU that Debian ships ("Dec 11, 2026 at 5:46 AM").

namespace orvek::app {

namespace {

struct Releaser {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};
// Owns the reference a Core Foundation "Create" or "Copy" function returned.
template <typename Ref> using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

Owned<CFStringRef> makeString(std::string_view text) {
    return Owned<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

Owned<CFLocaleRef> makeLocale(std::string_view name) {
    if (name.empty())
        return Owned<CFLocaleRef>(CFLocaleCopyCurrent());
    const Owned<CFStringRef> identifier = makeString(name.substr(0, name.find_first_of(".@")));
    if (!identifier)
        return nullptr;
    return Owned<CFLocaleRef>(CFLocaleCreate(kCFAllocatorDefault, identifier.get()));
}

// CFTimeZoneCreateWithName knows only the zone database's names (and returns NULL for others),
// so an unknown zone cannot silently pass for UTC.
Owned<CFTimeZoneRef> makeTimeZone(std::string_view name) {
    if (name.empty())
        return Owned<CFTimeZoneRef>(CFTimeZoneCopyDefault());
    const Owned<CFStringRef> identifier = makeString(name);
    if (!identifier)
        return nullptr;
    return Owned<CFTimeZoneRef>(
        CFTimeZoneCreateWithName(kCFAllocatorDefault, identifier.get(), false));
}

std::string toUtf8(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    if (capacity == kCFNotFound)
        return {};
    std::string result(static_cast<std::size_t>(capacity), '\0');
    CFIndex used = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(result.data()), capacity, &used);
    result.resize(static_cast<std::size_t>(used));
    return result;
}

} // namespace

// Whatever Core Foundation cannot create gives the UTC text: the offer is still worth showing
// with a plain date.
std::string formatPromoDate(std::chrono::system_clock::time_point when, std::string_view locale,
                            std::string_view timeZone) {
    const Owned<CFLocaleRef> cfLocale = makeLocale(locale);
    const Owned<CFTimeZoneRef> zone = makeTimeZone(timeZone);
    if (!cfLocale || !zone)
        return isoPromoDate(when);
    const Owned<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, cfLocale.get(), kCFDateFormatterMediumStyle,
                              kCFDateFormatterShortStyle));
    if (!formatter)
        return isoPromoDate(when);
    CFDateFormatterSetProperty(formatter.get(), kCFDateFormatterTimeZone, zone.get());

    const CFAbsoluteTime absolute = std::chrono::duration<double>(when.time_since_epoch()).count() -
                                    kCFAbsoluteTimeIntervalSince1970;
    const Owned<CFStringRef> text(CFDateFormatterCreateStringWithAbsoluteTime(
        kCFAllocatorDefault, formatter.get(), absolute));
    if (!text)
        return isoPromoDate(when);
    const std::string result = toUtf8(text.get());
    return result.empty() ? isoPromoDate(when) : result;
}

} // namespace orvek::app
