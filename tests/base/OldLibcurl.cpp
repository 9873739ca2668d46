// Preloaded in front of the system's libcurl, this stands in for libcurl 7.84 (macOS 13.0): it
// reports that version, refuses the protocol-name options that release lacked, and fails any
// transfer started without the https-only bitmask, so a client that skips the limit is seen.
#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <set>

namespace {

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The handles whose transfers were limited to https; the shim's only state.
struct Limited {
    std::mutex lock;
    std::set<CURL*> handles;
};

Limited& limited() {
    static Limited instance;
    return instance;
}

} // namespace

extern "C" {

// The signature is libcurl's own, whose implementation starts its list after the enum the same
// way; the enum travels as an int on every ABI we build for, which clang's -Wvarargs cannot know.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = next<Setopt>("curl_easy_setopt");
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) {
        result = CURLE_UNKNOWN_OPTION;
    } else if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(arguments, long);
        result = real(handle, option, value);
        if (option == CURLOPT_PROTOCOLS && result == CURLE_OK && value == CURLPROTO_HTTPS) {
            const std::lock_guard guard(limited().lock);
            limited().handles.insert(handle);
        }
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = real(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
    using Perform = CURLcode (*)(CURL*);
    static const auto real = next<Perform>("curl_easy_perform");
    {
        const std::lock_guard guard(limited().lock);
        if (limited().handles.count(handle) == 0)
            return CURLE_UNSUPPORTED_PROTOCOL;
    }
    return real(handle);
}

void curl_easy_cleanup(CURL* handle) {
    using Cleanup = void (*)(CURL*);
    static const auto real = next<Cleanup>("curl_easy_cleanup");
    {
        const std::lock_guard guard(limited().lock);
        limited().handles.erase(handle);
    }
    real(handle);
}

curl_version_info_data* curl_version_info(CURLversion age) {
    using Version = curl_version_info_data* (*)(CURLversion);
    static const auto real = next<Version>("curl_version_info");
    static curl_version_info_data old = [age] {
        curl_version_info_data copy = *real(age);
        copy.version = "7.84.0";
        copy.version_num = 0x075400;
        return copy;
    }();
    return &old;
}
}
