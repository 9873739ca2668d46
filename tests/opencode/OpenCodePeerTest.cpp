// The real OpenCode, the pinned command-line build, as a peer of the wizard on the simulated Mac:
// it loads every file the wizard wrote, answers a prompt through the loopback service, and
// rewrites some of those files on the way ("$schema"); the wizard must come back to them as if
// nothing had happened. Everything runs through the sandbox's command line.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CanaryHome.h"
#include "Snapshot.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "base/ProcessRunner.h"
#include "config/ProductLists.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kAnswer = "Орвек на связи: ответ модели из песочницы.";
constexpr const char* kKey = "sk-orvek-sandbox-7Hq2vXw9";
constexpr const char* kSaved = "Проверяем сохранённое подключение без повторного входа…\n";
constexpr const char* kAllRoles = "developer,analyst,designer,manager,video";
const std::vector<std::string> kRoles = {"developer", "analyst", "designer", "manager", "video"};

// Long enough for a loaded sanitizer run; OpenCode answers in seconds.
constexpr double kSeconds = 600;

std::string describe(const base::ProcessResult& result) {
    return "exit " + std::to_string(result.status) + "\n--- stdout\n" + result.standardOutput +
           "\n--- stderr\n" + result.standardError;
}

fs::path workspace(const fs::path& home, const std::string& role) {
    return role == "video" ? home / "Movies/Orvek Studio"
                           : home / "Documents/Orvek Workspaces" / role;
}

// Whether process `pid` runs with `home` as its HOME; false once it has gone.
bool runsIn(const std::string& pid, const fs::path& home) {
    std::ifstream file("/proc/" + pid + "/environ", std::ios::binary);
    const std::string wanted = "HOME=" + home.string();
    std::string entry;
    while (std::getline(file, entry, '\0'))
        if (entry == wanted)
            return true;
    return false;
}

// No OpenCode and no helper the wizard installed is left running on `home`, asked of the real
// pgrep. Every test runs the same OpenCode, and ctest runs tests side by side: an OpenCode counts
// only when it runs on this home; the helper's path names the home already.
void expectNothingLeft(const fs::path& home) {
    const std::pair<std::string, bool> patterns[] = {
        {ORVEK_OPENCODE, true}, {(home / "Library/Application Support/Orvek").string(), false}};
    for (const auto& [pattern, onThisHome] : patterns) {
        const auto found = base::run("/usr/bin/pgrep", {"-f", pattern}, std::nullopt, 30);
        EXPECT_TRUE(found.status == 0 || found.status == 1) << found.standardError;
        std::istringstream pids(found.standardOutput);
        for (std::string pid; std::getline(pids, pid);)
            EXPECT_TRUE(onThisHome && !runsIn(pid, home))
                << pattern << " still runs on " << home << ": " << pid;
    }
}

class OpenCodePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(ORVEK_OPENCODE))
            << "the pinned OpenCode is missing at " << ORVEK_OPENCODE
            << "; scripts/bootstrap installs it";
    }
    void TearDown() override {
        expectNothingLeft(home.path());
        canary.expectUntouched();
    }

    // The sandbox's command line, with the canary as HOME.
    base::ProcessResult sandbox(const std::vector<std::string>& arguments) const {
        return base::run(ORVEK_SANDBOX, arguments, canary.environment(), kSeconds);
    }

    // The wizard's main run, and the skills step when roles are given.
    void wizard(const std::string& scenario, const std::string& roles = {}) {
        std::vector<std::string> arguments = {"run",    "--scenario",         scenario,
                                              "--home", home.path().string(), "--cached"};
        if (!roles.empty())
            arguments.insert(arguments.end(), {"--roles", roles});
        const auto result = sandbox(arguments);
        ASSERT_EQ(result.status, 0) << describe(result);
        const auto& output = result.standardOutput;
        EXPECT_NE(output.find("\nready\n"), std::string::npos) << output;
        if (!roles.empty()) {
            EXPECT_TRUE(output.ends_with("\nskills ready\n")) << output;
        }
    }

    // The MCP alerts of one scenario on this home.
    void mcp(const std::string& scenario) {
        const auto result =
            sandbox({"mcp", "--scenario", scenario, "--home", home.path().string()});
        EXPECT_EQ(result.status, 0) << describe(result);
    }

    // `opencode ARGUMENTS` in `folder` (the home when empty) on this home as the wizard left it.
    base::ProcessResult opencode(const std::vector<std::string>& arguments,
                                 const fs::path& folder = {},
                                 const std::vector<std::string>& options = {}) {
        std::vector<std::string> command = {"opencode", "--home", home.path().string()};
        if (!folder.empty())
            command.insert(command.end(), {"--in", folder.string()});
        command.insert(command.end(), options.begin(), options.end());
        command.emplace_back("--");
        command.insert(command.end(), arguments.begin(), arguments.end());
        return sandbox(command);
    }

    json resolvedConfiguration() {
        const auto result = opencode({"debug", "config"});
        EXPECT_EQ(result.status, 0) << describe(result);
        auto value = json::parse(result.standardOutput, nullptr, false);
        EXPECT_TRUE(value.is_object()) << describe(result);
        return value;
    }

    // The names of the skills found in files that `debug skill` lists in `folder`.
    std::set<std::string> listedSkills(const fs::path& folder = {}) {
        const auto result = opencode({"debug", "skill"}, folder);
        EXPECT_EQ(result.status, 0) << describe(result);
        std::set<std::string> names;
        const auto value = json::parse(result.standardOutput, nullptr, false);
        if (value.is_array())
            for (const auto& skill : value)
                // OpenCode's own built-in skill is no file of anyone's.
                if (skill.is_object() && skill.value("location", "") != "<built-in>" &&
                    skill.contains("name") && skill["name"].is_string())
                    names.insert(skill["name"].get<std::string>());
        EXPECT_FALSE(names.empty()) << describe(result);
        return names;
    }

    // The names of the skills installed under `folder` (one folder with a SKILL.md each).
    static std::set<std::string> installedSkills(const fs::path& folder) {
        std::set<std::string> names;
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (fs::is_regular_file(entry.path() / "SKILL.md"))
                    names.insert(entry.path().filename().string());
        return names;
    }

    // The first prompt in `folder`: OpenCode's output and what the service received.
    std::pair<base::ProcessResult, json> prompt(const fs::path& folder) {
        const auto requests = home / ".orvek-sandbox/requests.json";
        auto result = opencode({"run", "Привет! Ответь одной строкой."}, folder,
                               {"--requests", requests.string()});
        return {std::move(result), json::parse(test::slurp(requests), nullptr, false)};
    }

    // Every text of the system messages of the requests, joined.
    static std::string systemPrompt(const json& requests) {
        std::string text;
        for (const auto& request : requests)
            for (const auto& message : request["body"].value("messages", json::array()))
                if (message.value("role", "") == "system") {
                    if (message["content"].is_string())
                        text += message["content"].get<std::string>() + "\n";
                    else if (message["content"].is_array())
                        for (const auto& part : message["content"])
                            text += part.value("text", "") + "\n";
                }
        return text;
    }

    // The prompt reaches the service with the account key and the wizard's default model, and
    // OpenCode prints the service's answer.
    json expectAnswered(const fs::path& folder) {
        auto [result, requests] = prompt(folder);
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_NE(result.standardOutput.find(kAnswer), std::string::npos) << describe(result);
        EXPECT_TRUE(requests.is_array() && !requests.empty()) << requests.dump(2);
        for (const auto& request : requests) {
            EXPECT_EQ(request["authorization"], std::string("Bearer ") + kKey);
            EXPECT_EQ(request["body"].value("model", ""), config::defaultOrvekModel);
        }
        return requests;
    }

    test::TempHome home;
    // The sandbox starts with the canary as HOME and must move into the simulated home before it
    // reads or writes anything there.
    test::CanaryHome canary;
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    const auto last = text.find_last_not_of(" \n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// A fresh run with all five roles: OpenCode resolves the settings, lists the skills, connects
// the video workspace's MCP entry and answers in a workspace, reading both instruction files.
// Then the wizard runs again, MCP repair and check included, on the files OpenCode rewrote.
TEST_F(OpenCodePeer, AFreshRunWithEveryRoleServesOpenCodeAndRunsAgainAfterIt) {
    wizard("fresh", kAllRoles);
    const auto config = home / ".config/opencode";
    const auto presetBefore = test::slurp(config / "opencode.json");

    const auto resolved = resolvedConfiguration();
    EXPECT_EQ(resolved.value("model", ""), "orvek/" + std::string(config::defaultOrvekModel));
    EXPECT_EQ(resolved["enabled_providers"], json({"orvek", "opencode-free"}));
    ASSERT_TRUE(resolved["provider"].is_object());
    EXPECT_TRUE(resolved["provider"].contains("orvek"));
    EXPECT_TRUE(resolved["provider"].contains("opencode-free"));
    // Shown masked: OpenCode resolved the file reference to a value.
    EXPECT_EQ(resolved["provider"]["orvek"]["options"].value("apiKey", ""), "***");

    const auto global = installedSkills(config / "skills");
    ASSERT_FALSE(global.empty());
    EXPECT_EQ(listedSkills(), global);
    for (const auto& role : kRoles) {
        SCOPED_TRACE(role);
        const auto project = installedSkills(workspace(home.path(), role) / ".opencode/skills");
        EXPECT_FALSE(project.empty());
        auto expected = global;
        expected.insert(project.begin(), project.end());
        EXPECT_EQ(listedSkills(workspace(home.path(), role)), expected);
        // OpenCode keeps one of two skills with the same name; both copies must be the same.
        for (const auto& name : project) {
            const auto relative = fs::path(name) / "SKILL.md";
            EXPECT_EQ(test::slurp(workspace(home.path(), role) / ".opencode/skills" / relative),
                      test::slurp(config / "skills" / relative))
                << name;
        }
    }

    const auto listed = opencode({"mcp", "list"}, workspace(home.path(), "video"));
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.standardOutput.find("orvek"), std::string::npos) << describe(listed);
    EXPECT_NE(listed.standardOutput.find("connected"), std::string::npos) << describe(listed);

    const auto requests = expectAnswered(workspace(home.path(), "developer"));
    const auto system = systemPrompt(requests);
    EXPECT_NE(system.find(trimmed(test::slurp(config / "AGENTS.md"))), std::string::npos) << system;
    EXPECT_NE(system.find(trimmed(test::slurp(workspace(home.path(), "developer") / "AGENTS.md"))),
              std::string::npos)
        << system;

    // OpenCode has written its schema into the preset by now: the wizard still knows it.
    EXPECT_NE(test::slurp(config / "opencode.json"), presetBefore);
    wizard("fresh", kAllRoles);
    mcp("mcp-repair-as-left");
    const auto repaired = opencode({"mcp", "list"});
    EXPECT_NE(repaired.standardOutput.find("connected"), std::string::npos) << describe(repaired);
    mcp("mcp-check-as-left");
    wizard("fresh", kAllRoles);
}

// A saved connection reused: OpenCode answers with the key from its file, and the wizard reuses
// the connection again after OpenCode has loaded it.
TEST_F(OpenCodePeer, ASavedConnectionAnswersAndIsReusedAgain) {
    wizard("saved");
    const auto resolved = resolvedConfiguration();
    EXPECT_EQ(resolved.value("model", ""), "orvek/" + std::string(config::defaultOrvekModel));
    (void)expectAnswered({});

    const auto again =
        sandbox({"run", "--scenario", "fresh", "--home", home.path().string(), "--cached"});
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_NE(again.standardOutput.find(kSaved), std::string::npos) << again.standardOutput;
}

// The user's own text around the wizard's section of the global instructions reaches OpenCode.
TEST_F(OpenCodePeer, TheUsersOwnInstructionsReachOpenCodeBesideTheSection) {
    wizard("skills-user-instructions", "analyst");
    const auto requests = expectAnswered(workspace(home.path(), "analyst"));
    EXPECT_NE(
        systemPrompt(requests).find(trimmed(test::slurp(home / ".config/opencode/AGENTS.md"))),
        std::string::npos);
    wizard("fresh", "analyst,developer");
}

// OpenCode reads only the first global instructions file it finds: a person's own
// ~/.claude/CLAUDE.md reaches it until the skills step creates ~/.config/opencode/AGENTS.md, and
// no longer afterwards, which the skills step says before it does so.
TEST_F(OpenCodePeer, ClaudeInstructionsReachOpenCodeOnlyUntilTheSkillsStepWritesItsOwn) {
    const std::string claude = "Отвечай как штурман дальнего плавания: коротко и по делу.";
    home.write(".claude/CLAUDE.md", claude + "\n");
    const std::string notice = std::string("skills notice: ") +
                               "OpenCode читает только один общий файл инструкций: с навыками это "
                               "~/.config/opencode/AGENTS.md, и ваш ~/.claude/CLAUDE.md перестанет "
                               "учитываться. Перенесите нужное из него в AGENTS.md, вне раздела "
                               "Орвека.\n";

    const auto first =
        sandbox({"run", "--scenario", "fresh", "--home", home.path().string(), "--cached"});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_NE(first.standardOutput.find(notice), std::string::npos) << first.standardOutput;
    ASSERT_FALSE(fs::exists(home / ".config/opencode/AGENTS.md"));
    EXPECT_NE(systemPrompt(expectAnswered({})).find(claude), std::string::npos);

    wizard("fresh", "developer");
    const auto agents = trimmed(test::slurp(home / ".config/opencode/AGENTS.md"));
    const auto system = systemPrompt(expectAnswered({}));
    EXPECT_EQ(system.find(claude), std::string::npos) << system;
    EXPECT_NE(system.find(agents), std::string::npos) << system;

    // Once the user's own text stands beside the section, the choice is theirs: no notice.
    home.write(".config/opencode/AGENTS.md", test::slurp(home / ".config/opencode/AGENTS.md") +
                                                 "\nМои правила: " + claude + "\n");
    const auto later =
        sandbox({"run", "--scenario", "fresh", "--home", home.path().string(), "--cached"});
    EXPECT_EQ(later.status, 0) << describe(later);
    EXPECT_EQ(later.standardOutput.find("skills notice"), std::string::npos)
        << later.standardOutput;
    EXPECT_NE(systemPrompt(expectAnswered({})).find(claude), std::string::npos);
}

// Before repair OpenCode lists the service's remote OAuth entry without a configuration error;
// after it, the local entry connects, and the check confirms it after OpenCode loaded it.
TEST_F(OpenCodePeer, TheRepairedMcpEntryConnects) {
    mcp("mcp-repair-cancel");
    const auto remote = opencode({"mcp", "list"});
    EXPECT_EQ(remote.status, 0) << describe(remote);
    EXPECT_NE(remote.standardOutput.find("orvek"), std::string::npos) << describe(remote);

    mcp("mcp-repair-as-left");
    const auto local = opencode({"mcp", "list"});
    EXPECT_EQ(local.status, 0) << describe(local);
    EXPECT_NE(local.standardOutput.find("connected"), std::string::npos) << describe(local);
    mcp("mcp-check-as-left");
}

// Without its key, or without the service, the prompt fails with OpenCode's own message in
// bounded time, and no process stays behind (checked on tear-down).
TEST_F(OpenCodePeer, APromptFailsClearlyWithoutTheKeyOrTheService) {
    wizard("fresh");
    fs::remove(home / ".config/opencode/orvek-api-key");
    auto [withoutKey, requests] = prompt({});
    EXPECT_EQ(withoutKey.standardOutput.find(kAnswer), std::string::npos) << describe(withoutKey);
    EXPECT_NE(withoutKey.status, 0) << describe(withoutKey);

    test::TempHome other;
    const auto fresh = sandbox({"opencode", "--scenario", "fresh", "--home", other.path().string(),
                                "--cached", "--service-down", "--", "run", "Привет"});
    EXPECT_NE(fresh.status, 0) << describe(fresh);
    EXPECT_EQ(fresh.standardOutput.find(kAnswer), std::string::npos) << describe(fresh);
    EXPECT_NE(fresh.standardError.find("the proxy refused CONNECT api.orvek.test:443"),
              std::string::npos)
        << describe(fresh);
    expectNothingLeft(other.path());
}

TEST_F(OpenCodePeer, AMissingOpenCodeIsNamed) {
    wizard("fresh");
    const auto result = opencode({"debug", "config"}, {}, {"--opencode", "/nonexistent/opencode"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.standardError.find("OpenCode is not installed at /nonexistent/opencode; "
                                        "scripts/bootstrap installs the pinned version"),
              std::string::npos)
        << describe(result);
}

} // namespace
} // namespace orvek
