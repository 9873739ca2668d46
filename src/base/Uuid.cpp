/*
 * Builds a random version 4 UUID as 36 upper-case hexadecimal characters with dashes, from 16
 * bytes of the platform's random generator. A generator failure is thrown as PlatformError with
 * EAGAIN.
 */
#include "base/Uuid.h"

#include <array>
#include <cerrno>
#include <cstddef>

#if defined(__APPLE__)
#include <CommonCrypto/CommonCryptoError.h>
#include <CommonCrypto/CommonRandom.h>
#else
#include <openssl/rand.h>
#endif

#include "base/PlatformError.h"

namespace orvek::base {

std::string newUuid() {
    std::array<unsigned char, 16> bytes{};
    // The system's generator on a Mac, so the bundle needs no OpenSSL; OpenSSL's elsewhere.
#if defined(__APPLE__)
    if (CCRandomGenerateBytes(bytes.data(), bytes.size()) != kCCSuccess)
        throw PlatformError(EAGAIN, "получить случайные числа", {});
#else
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw PlatformError(EAGAIN, "получить случайные числа", {});
#endif
    // The top nibble of byte 6 becomes 4, the version; the top two bits of byte 8 become 10, the
    // variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace orvek::base
