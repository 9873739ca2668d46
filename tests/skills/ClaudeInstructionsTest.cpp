/*
 * Tests ClaudeInstructions::setAsideBySkills, which answers true only when a non-empty
 * ~/.claude/CLAUDE.md sits beside an OpenCode AGENTS.md that is missing, empty, or holds nothing
 * but the wizard's awareness section surrounded by blank lines. Odd files in either place must
 * yield false without throwing.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TempHome.h"
#include "skills/AwarenessSection.h"
#include "skills/ClaudeInstructions.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;

// When the skills step would be the one to keep a person's CLAUDE.md from OpenCode, and only then.
TEST(ClaudeInstructionsTest, ToldOnlyWhenTheWizardsFileSetsClaudeAside) {
    // The exact section the wizard would write for one role.
    const std::string section =
        awarenessSection("/Users/anna/.config/opencode", {}, {{"analyst", "/a"}});
    struct Row {
        const char* name;
        std::optional<std::string> claude;
        std::optional<std::string> agents;
        bool expected;
    };
    // A user's own text on either side of the section, or a file without a section, means the file
    // is the user's own, so the answer is false.
    const Row rows[] = {
        {"no CLAUDE.md", std::nullopt, std::nullopt, false},
        {"an empty CLAUDE.md", "", std::nullopt, false},
        {"CLAUDE.md and no AGENTS.md yet", "Отвечай кратко.\n", std::nullopt, true},
        {"CLAUDE.md and the wizard's section alone", "Отвечай кратко.\n", section, true},
        {"the section between blank lines", "Отвечай кратко.\n", "\n" + section + "\n\n", true},
        {"an empty AGENTS.md", "Отвечай кратко.\n", "", true},
        {"the user's own text before the section", "Отвечай кратко.\n", "Мои правила.\n" + section,
         false},
        {"the user's own text after the section", "Отвечай кратко.\n", section + "\nМои правила.",
         false},
        {"the user's own AGENTS.md without a section", "Отвечай кратко.\n", "Мои правила.\n",
         false},
        {"a section without its end", "Отвечай кратко.\n",
         section.substr(0, section.size() - std::string(kAwarenessEnd).size()), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh home for each row, so files from one row never reach the next.
        test::TempHome home;
        const auto global = home / ".config/opencode";
        fs::create_directories(global);
        if (row.claude)
            home.write(".claude/CLAUDE.md", *row.claude);
        if (row.agents)
            home.write(".config/opencode/AGENTS.md", *row.agents);
        EXPECT_EQ(ClaudeInstructions::setAsideBySkills(home.path(), global), row.expected);
    }
}

// Whatever stands in place of the files, the answer is only a notice: never an exception.
TEST(ClaudeInstructionsTest, OddFilesAreNoReasonToTell) {
    test::TempHome home;
    const auto global = home / ".config/opencode";
    // CLAUDE.md is a folder here.
    fs::create_directories(home / ".claude/CLAUDE.md");
    EXPECT_FALSE(ClaudeInstructions::setAsideBySkills(home.path(), global));

    fs::remove(home / ".claude/CLAUDE.md");
    home.write(".claude/CLAUDE.md", "Отвечай кратко.\n");
    // An AGENTS.md too large to be the wizard's, and one that is a folder.
    home.write(".config/opencode/AGENTS.md", std::string(2 << 20, 'x'));
    EXPECT_FALSE(ClaudeInstructions::setAsideBySkills(home.path(), global));
    fs::remove(global / "AGENTS.md");
    // AGENTS.md is a folder here.
    fs::create_directories(global / "AGENTS.md");
    EXPECT_FALSE(ClaudeInstructions::setAsideBySkills(home.path(), global));
}

} // namespace
} // namespace orvek::skills
