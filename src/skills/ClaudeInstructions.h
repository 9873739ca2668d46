#pragma once

#include <filesystem>

namespace orvek::skills {

/// OpenCode reads only the first global instructions file it finds: its own "AGENTS.md" in the
/// global folder, or else "~/.claude/CLAUDE.md". The skills step creates the first, so a
/// person's CLAUDE.md would stop reaching OpenCode without a word; this tells when to say so.
class ClaudeInstructions {
public:
    /// True when `home`/.claude/CLAUDE.md is a file with text in it and the global "AGENTS.md"
    /// is absent or holds nothing but the wizard's managed section, so it is the wizard's file
    /// that sets CLAUDE.md aside. False on any trouble reading: this only decides a notice.
    [[nodiscard]] static bool setAsideBySkills(const std::filesystem::path& home,
                                               const std::filesystem::path& globalFolder) noexcept;
};

} // namespace orvek::skills
