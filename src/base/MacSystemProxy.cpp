#include "base/SystemProxy.h"

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <os/log.h>

#include <optional>
#include <string>
#include <vector>

namespace orvek::base {

namespace {

// A PAC file that does not answer by then leaves the request direct rather than hung.
constexpr CFTimeInterval kPacSeconds = 5;

// A run loop mode of our own, so that only the PAC source runs while we wait for it.
const CFStringRef kPacMode = CFSTR("ru.orvek.setup.pac");

template <typename Ref> class Owned {
public:
    explicit Owned(Ref ref = nullptr) noexcept : m_ref(ref) {}
    ~Owned() {
        if (m_ref != nullptr)
            CFRelease(m_ref);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    [[nodiscard]] Ref get() const noexcept { return m_ref; }
    void reset(Ref ref) noexcept {
        if (m_ref != nullptr)
            CFRelease(m_ref);
        m_ref = ref;
    }
    explicit operator bool() const noexcept { return m_ref != nullptr; }

private:
    Ref m_ref;
};

std::string text(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    const auto string = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(string);
    const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(string, buffer.data(), capacity, kCFStringEncodingUTF8))
        return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::optional<int> number(CFTypeRef value) {
    int result = 0;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &result))
        return std::nullopt;
    return result;
}

// The exceptions of the active settings, for the children that go to other hosts than the one
// resolved; "ExcludeSimpleHostnames" has no curl form beyond the names already listed.
std::vector<std::string> exceptions(CFDictionaryRef settings) {
    std::vector<std::string> result;
    const auto list = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID())
        return result;
    const auto array = static_cast<CFArrayRef>(list);
    for (CFIndex index = 0; index < CFArrayGetCount(array); ++index)
        if (auto entry = text(CFArrayGetValueAtIndex(array, index)); !entry.empty())
            result.push_back(std::move(entry));
    return result;
}

struct PacResult {
    bool done = false;
    Owned<CFArrayRef>* proxies = nullptr;
};

void pacFinished(void* client, CFArrayRef proxies, CFErrorRef /*error*/) {
    auto& result = *static_cast<PacResult*>(client);
    result.done = true;
    if (proxies != nullptr)
        result.proxies->reset(static_cast<CFArrayRef>(CFRetain(proxies)));
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the PAC script (by address or inline) on this worker's run loop, in our own mode and
// for at most kPacSeconds; absent on failure or timeout.
std::optional<CFArrayRef> runPac(CFDictionaryRef entry, CFURLRef target, Owned<CFArrayRef>& out) {
    PacResult result{false, &out};
    CFStreamClientContext context{0, &result, nullptr, nullptr, nullptr};
    Owned<CFRunLoopSourceRef> source;
    const auto type = CFDictionaryGetValue(entry, kCFProxyTypeKey);
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) {
        const auto pac = CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey);
        if (pac == nullptr || CFGetTypeID(pac) != CFURLGetTypeID())
            return std::nullopt;
        // The returned source is ours to release (a Create-rule result).
        source.reset(CFNetworkExecuteProxyAutoConfigurationURL(static_cast<CFURLRef>(pac), target,
                                                               pacFinished, &context));
    } else {
        const auto script = CFDictionaryGetValue(entry, kCFProxyAutoConfigurationJavaScriptKey);
        if (script == nullptr || CFGetTypeID(script) != CFStringGetTypeID())
            return std::nullopt;
        source.reset(CFNetworkExecuteProxyAutoConfigurationScript(static_cast<CFStringRef>(script),
                                                                  target, pacFinished, &context));
    }
    if (!source)
        return std::nullopt;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.get(), kPacMode);
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kPacSeconds;
    while (!result.done) {
        const CFTimeInterval left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0)
            break;
        (void)CFRunLoopRunInMode(kPacMode, left, false);
    }
    // Removed before `result` leaves scope, so a late answer can never reach it.
    CFRunLoopRemoveSource(loop, source.get(), kPacMode);
    CFRunLoopSourceInvalidate(source.get());
    if (!result.done) {
        os_log_error(OS_LOG_DEFAULT, "Orvek setup: the proxy auto-configuration did not answer "
                                     "within 5 s; going direct");
        return std::nullopt;
    }
    if (!out) {
        os_log_error(OS_LOG_DEFAULT,
                     "Orvek setup: the proxy auto-configuration failed; going direct");
        return std::nullopt;
    }
    return out.get();
}

// The first entry curl can use: HTTP and HTTPS proxies both become an HTTP CONNECT proxy (curl
// speaks TLS to the server through the tunnel), SOCKS becomes SOCKS5; a direct entry ends it.
std::optional<std::string> usable(CFDictionaryRef entry) {
    const auto type = CFDictionaryGetValue(entry, kCFProxyTypeKey);
    if (type == nullptr || CFEqual(type, kCFProxyTypeNone))
        return std::string();
    std::string scheme;
    if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS))
        scheme = "http://";
    else if (CFEqual(type, kCFProxyTypeSOCKS))
        scheme = "socks5://";
    else
        return std::nullopt;
    const auto host = text(CFDictionaryGetValue(entry, kCFProxyHostNameKey));
    const auto port = number(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
    if (host.empty() || !port || *port <= 0 || *port > 65535)
        return std::nullopt;
    // An IPv6 literal needs brackets in a URL.
    const auto shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + shown + ":" + std::to_string(*port);
}

std::optional<std::string> choose(CFArrayRef proxies, CFURLRef target, int depth) {
    for (CFIndex index = 0; index < CFArrayGetCount(proxies); ++index) {
        const auto value = CFArrayGetValueAtIndex(proxies, index);
        if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID())
            continue;
        const auto entry = static_cast<CFDictionaryRef>(value);
        const auto type = CFDictionaryGetValue(entry, kCFProxyTypeKey);
        if (type != nullptr && (CFEqual(type, kCFProxyTypeAutoConfigurationURL) ||
                                CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript))) {
            // A PAC answer never names another PAC file; once deep is enough.
            if (depth > 0)
                continue;
            Owned<CFArrayRef> answered;
            const auto list = runPac(entry, target, answered);
            if (!list)
                return std::string();
            if (auto chosen = choose(*list, target, depth + 1))
                return chosen;
            continue;
        }
        if (auto chosen = usable(entry))
            return chosen;
    }
    return std::nullopt;
}

} // namespace

ProxySettings systemProxySettings(const std::string& url) noexcept {
    try {
        const Owned<CFDictionaryRef> settings(SCDynamicStoreCopyProxies(nullptr));
        if (!settings)
            return {};
        const Owned<CFURLRef> target(
            CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(url.data()),
                                 static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
        if (!target)
            return {};
        const Owned<CFArrayRef> proxies(CFNetworkCopyProxiesForURL(target.get(), settings.get()));
        if (!proxies)
            return {};
        ProxySettings result;
        result.url = choose(proxies.get(), target.get(), 0).value_or(std::string());
        if (!result.url.empty())
            result.exceptions = exceptions(settings.get());
        return result;
    } catch (...) {
        os_log_error(OS_LOG_DEFAULT, "Orvek setup: the proxy settings could not be read; going "
                                     "direct");
        return {};
    }
}

} // namespace orvek::base
