/*
 * Reads the top-level string pairs of a property list with Core Foundation's parser, which takes
 * both XML and binary forms. The input is wrapped without copying and parsed into an immutable
 * tree. Each string key and value is then converted to UTF-8. CF objects are released through
 * CfHandle on every exit path, throws included.
 */
#include "base/PropertyList.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>

#include "base/PlistError.h"

namespace orvek::base {

namespace {

struct CfRelease {
    void operator()(CFTypeRef object) const noexcept { CFRelease(object); }
};
// CF reference types are pointers, so the handle owns the pointee type and calls CFRelease on it.
template <typename T> using CfHandle = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// A CFString as UTF-8, or nothing when the system cannot convert it.
bool toUtf8(CFStringRef text, std::string& out) {
    const CFIndex length = CFStringGetLength(text);
    // An upper bound in bytes for the whole string, or kCFNotFound when that bound cannot be
    // stated; the extra byte in the buffer is slack beyond it.
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    if (capacity == kCFNotFound)
        return false;
    std::string buffer(static_cast<std::size_t>(capacity) + 1, '\0');
    CFIndex used = 0;
    // With no loss byte the conversion stops at the first character it cannot encode, so a count
    // short of the full length means failure; `used` holds the bytes actually written.
    if (CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(buffer.data()), capacity, &used) != length)
        return false;
    out.assign(buffer.data(), static_cast<std::size_t>(used));
    return true;
}

} // namespace

// On the Mac, Core Foundation's own reader, the one the system reads bundles with: no library
// to carry in the bundle.
std::map<std::string, std::string> propertyListStrings(const Bytes& bytes,
                                                       const std::filesystem::path& path) {
    // CFIndex is signed, so a size beyond its maximum cannot be passed and is refused.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max()))
        throw PlistError(path);
    // kCFAllocatorNull as the deallocator makes the CFData borrow `bytes` without copying or
    // freeing them.
    const CfHandle<CFDataRef> data(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
        static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    if (!data)
        throw PlistError(path);
    const CfHandle<CFPropertyListRef> root(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!root)
        throw PlistError(path);

    std::map<std::string, std::string> strings;
    // A list whose top is not a dictionary yields an empty map.
    if (CFGetTypeID(root.get()) != CFDictionaryGetTypeID())
        return strings;
    const auto dictionary = static_cast<CFDictionaryRef>(root.get());
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    // Keys and values come back in matching order into the two arrays, both sized from the count
    // just read.
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        const auto key = static_cast<CFTypeRef>(keys[static_cast<std::size_t>(i)]);
        const auto value = static_cast<CFTypeRef>(values[static_cast<std::size_t>(i)]);
        // Pairs whose key or value is not a string are skipped, as are pairs that fail to convert
        // to UTF-8.
        if (CFGetTypeID(key) != CFStringGetTypeID() || CFGetTypeID(value) != CFStringGetTypeID())
            continue;
        std::string name;
        std::string text;
        if (toUtf8(static_cast<CFStringRef>(key), name) &&
            toUtf8(static_cast<CFStringRef>(value), text))
            strings.emplace(std::move(name), std::move(text));
    }
    return strings;
}

} // namespace orvek::base
