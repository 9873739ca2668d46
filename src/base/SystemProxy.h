#pragma once

#include <string>

#include "base/ProxySettings.h"

namespace orvek::base {

/// The Mac's proxy for `url` from System Settings, a PAC file or WPAD included; direct elsewhere
/// and whenever the settings cannot be read in time (said once on the system log). Never throws.
[[nodiscard]] ProxySettings systemProxySettings(const std::string& url) noexcept;

} // namespace orvek::base
