#include "skills/ClaudeInstructions.h"

#include <string>
#include <string_view>
#include <system_error>

#include "base/FilePrimitives.h"
#include "skills/AwarenessSection.h"

namespace orvek::skills {

namespace {

namespace fs = std::filesystem;

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether `agents` is the managed section alone, give or take blank lines around it.
bool onlyTheSection(std::string_view agents) {
    const auto begin = agents.find(kAwarenessBegin);
    if (begin == std::string_view::npos)
        return blank(agents);
    const auto end = agents.find(kAwarenessEnd, begin);
    if (end == std::string_view::npos)
        return false;
    const auto after = end + std::string_view(kAwarenessEnd).size();
    return blank(agents.substr(0, begin)) && blank(agents.substr(after));
}

} // namespace

bool ClaudeInstructions::setAsideBySkills(const fs::path& home,
                                          const fs::path& globalFolder) noexcept {
    try {
        std::error_code error;
        // OpenCode follows a link here like any reader would; a folder or nothing is no text.
        const auto claude = home / ".claude" / "CLAUDE.md";
        if (!fs::is_regular_file(claude, error) || fs::file_size(claude, error) == 0 || error)
            return false;
        const auto agents = base::readIfPresent(globalFolder / "AGENTS.md");
        return !agents || onlyTheSection(*agents);
    } catch (...) {
        // Too large, unreadable or anything else: the user's own file, or nothing to tell.
        return false;
    }
}

} // namespace orvek::skills
