/*
 * Stores the three resolved places and derives the wizard's folders from them by appending fixed
 * relative parts. Nothing touches the disk, and each derived path is rebuilt on every call.
 */
#include "installer/Locations.h"

#include <utility>

namespace orvek::installer {

Locations::Locations(std::filesystem::path resources, std::filesystem::path home,
                     std::filesystem::path configHome)
    : m_resources(std::move(resources)), m_home(std::move(home)),
      m_configHome(std::move(configHome)) {}

std::filesystem::path Locations::globalConfig() const {
    return m_configHome / "opencode";
}

std::filesystem::path Locations::root() const {
    return m_home / "Library/Application Support/Orvek/OpenCodeSetup/0.1.0";
}

std::filesystem::path Locations::helper() const {
    // Built on root(), so the helper moves with root's versioned folder.
    return root() / "helper/orvek";
}

std::filesystem::path Locations::desktopData() const {
    return m_home / "Library/Application Support/ai.opencode.desktop";
}

} // namespace orvek::installer
