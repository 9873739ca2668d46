#include "base/SystemProxy.h"

namespace orvek::base {

// Away from the Mac there are no system proxy settings to read: the proxy variables, which
// every route takes first, are the only way to name one.
ProxySettings systemProxySettings(const std::string& /*url*/) noexcept {
    return {};
}

} // namespace orvek::base
