#include "CanaryHome.h"

#include <string_view>

#include <gtest/gtest.h>

// The POSIX process environment, which is read entry by entry below.
extern char** environ;

namespace orvek::test {

CanaryHome::CanaryHome() {
    m_home.write(".curlrc", "proxy = \"http://192.0.2.1:9\"\n");
    m_home.write(".config/curlrc", "proxy = \"http://192.0.2.1:9\"\n");
    m_home.write(".config/opencode/opencode.json", "{\"model\": \"canary/canary\"}\n");
    m_home.write(".config/opencode/opencode.jsonc", "{\"model\": \"canary/canary\"}\n");
    m_home.write(".config/fontconfig/fonts.conf", "<fontconfig/>\n");
    m_home.write(".cache/canary", "canary\n");
    m_home.write(".local/share/canary", "canary\n");
    m_home.write(".claude/CLAUDE.md", "Канарейка.\n");
    m_before = snapshot(m_home.path(), true);
}

void CanaryHome::expectUntouched() const {
    EXPECT_EQ(snapshot(m_home.path(), true), m_before) << "written: " << m_home.path();
}

base::Environment CanaryHome::environment() const {
    base::Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // Each entry is split at the first '=', so values may contain more of them. Entries
        // without '=' are skipped. If a name repeats, `emplace` keeps the first value.
        if (equals != std::string_view::npos)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    const auto& canary = m_home.path();
    environment["HOME"] = canary.string();
    environment["XDG_CONFIG_HOME"] = (canary / ".config").string();
    environment["XDG_CACHE_HOME"] = (canary / ".cache").string();
    environment["XDG_DATA_HOME"] = (canary / ".local/share").string();
    // The state folder is removed rather than redirected, so the program falls back to its
    // default, which is derived from the canary HOME.
    environment.erase("XDG_STATE_HOME");
    environment["CURL_HOME"] = canary.string();
    return environment;
}

} // namespace orvek::test
