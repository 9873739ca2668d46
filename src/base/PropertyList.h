#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/Bytes.h"

namespace orvek::base {

/// The string values at the top of a property list, by key, in UTF-8: what a bundle's
/// Info.plist is read for. XML and binary lists alike; values of other types are left out, and
/// a list whose top is not a dictionary gives none. Throws PlistError, naming `path`, when the
/// bytes are no property list.
[[nodiscard]] std::map<std::string, std::string>
propertyListStrings(const Bytes& bytes, const std::filesystem::path& path);

} // namespace orvek::base
