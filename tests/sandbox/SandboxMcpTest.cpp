// The MCP alerts on the simulated Mac, run through the sandbox's command line: the real
// presenter with its default checks, the helper stand-in installed by the engine, and the
// loopback service's MCP endpoint.

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempHome.h"
#include "TestPaths.h"
#include "base/ProcessRunner.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;

// The opening alert, with its three buttons. Every scenario's expected output starts with it,
// followed by the line naming the button that was pressed.
constexpr const char* kInfo =
    "alert: Орвек · OpenCode 0.6.0 — закрытый пилот\n"
    "По умолчанию: Opus 5.0. Также доступны GPT 5.6 Sol, Sonnet 5, Opus 5.5, Sonnet 5.5, Astra и Sol 6.1.\n\n"
    "Модели, MCP и навыки проверяются отдельно. «Подключить через CLI» использует сохранённый доступ, проверяет initialize и tools/list и лишь затем изменяет MCP. Повторный вход и платная генерация не запускаются. Неизвестные настройки сохраняются без изменений.\n\n"
    "Предварительная сборка macOS без нотариального заверения Apple.\n"
    "buttons: [Закрыть] [Проверить MCP] [Подключить через CLI]\n";
// This progress alert follows either action button. Its single button is the one the cancel
// scenario presses, and no result alert comes after it.
constexpr const char* kProgress =
    "alert: Проверяем MCP…\n"
    "Без генерации. Проверка может занять до минуты. Закрытие отменяет ожидающее изменение настроек.\n"
    "buttons: [Отмена]\n";
// Both remote-endpoint scenarios end their result text with this note, whether the probe was
// confirmed or the server asked for sign-in.
constexpr const char* kRemoteNote =
    "Проверка remote endpoint без OAuth-токена не подтверждает сохранённый доступ OpenCode.\n";

// Wraps a result text in the result alert's header, its single close button, the line showing that
// button pressed and the final "done". The expected string is then the whole standard output, byte
// for byte.
std::string result(const std::string& text) {
    return std::string("alert: MCP — результат проверки\n") + text +
           "buttons: [Закрыть]\npressed: Закрыть\ndone\n";
}

// Runs the sandbox binary with no environment override and a limit of 300 passed to base::run.
base::ProcessResult sandbox(const std::vector<std::string>& arguments) {
    return base::run(ORVEK_SANDBOX, arguments, std::nullopt, 300);
}

TEST(SandboxMcp, EveryScenarioEndsAsTheUserShouldSeeIt) {
    // The two prefixes differ only in which button follows the opening alert; both then show the
    // progress alert.
    const std::string check = std::string(kInfo) + "pressed: Проверить MCP\n" + kProgress;
    const std::string connect = std::string(kInfo) + "pressed: Подключить через CLI\n" + kProgress;
    struct Row {
        const char* scenario;
        std::string expected;
    };
    // Each row is a separate sandbox process. Its exit status must be 0 and its output must match
    // the row exactly, so any changed wording in an alert fails here.
    for (
        const Row& row : {
            Row{"mcp-remote",
                check +
                    result(
                        std::string(
                            "MCP: initialize и tools/list подтверждены. Доступно инструментов: 2. Генерация не выполнялась.\n") +
                        kRemoteNote)},
            Row{"mcp-remote-sign-in",
                check +
                    result(
                        std::string(
                            "MCP: сервер требует вход. Проверка выполнена без OAuth-токена: она не определяет действительность сохранённой авторизации OpenCode.\n") +
                        kRemoteNote)},
            Row{"mcp-local",
                check +
                    result(
                        "Сохранённое подключение через CLI: initialize и tools/list подтверждены. Инструментов: 2.\n")},
            Row{"mcp-repair",
                connect +
                    result("Подключение через CLI проверено и сохранено. Инструментов: 2.\n")},
            Row{"mcp-repair-cancel", connect + "pressed: Отмена\ncancelled\n"},
            Row{"mcp-repair-broken-helper",
                connect + result("Настройки не поддерживаются. Исходные файлы сохранены.\n")},
        }) {
        // The six rows share one test, so the trace names the scenario in every failure from this
        // loop.
        SCOPED_TRACE(row.scenario);
        const auto run = sandbox({"mcp", "--scenario", row.scenario});
        // Standard error is printed only when the status check fails.
        EXPECT_EQ(run.status, 0) << run.standardError;
        EXPECT_EQ(run.standardOutput, row.expected);
    }
}

// Cancelling leaves the settings as they were and no helper process behind.
TEST(SandboxMcp, ACancelledRepairLeavesNothingBehind) {
    // A home of its own lets the test inspect, after the run, the files the cancelled repair left.
    test::TempHome home;
    const auto run =
        sandbox({"mcp", "--scenario", "mcp-repair-cancel", "--home", home.path().string()});
    ASSERT_EQ(run.status, 0) << run.standardError;
    // The sandbox keeps a copy of the settings from before the repair. Equality shows that
    // cancelling applied nothing, not even part of the change.
    EXPECT_EQ(test::slurp(home / ".config/opencode/opencode.jsonc"),
              test::slurp(home / ".orvek-sandbox/settings-before"));
    std::ifstream in(home / ".orvek-sandbox/mcp.pid");
    pid_t pid = 0;
    // The pid file must parse as a number. Signal 0 sends nothing and only tests whether the
    // process exists. Failing with ESRCH means no process with that pid is left, and errno is read
    // only when kill failed.
    ASSERT_TRUE(in >> pid);
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    // No file in the settings folder may have "orvek-backup" in its name, so cancelling made no
    // backup.
    for (const auto& entry : fs::directory_iterator(home / ".config/opencode"))
        EXPECT_EQ(entry.path().filename().string().find("orvek-backup"), std::string::npos);
}

TEST(SandboxMcp, TheListNamesTheMcpScenariosAndUnknownOnesAreRefused) {
    const auto list = sandbox({"list"});
    // The trailing tab keeps a name from matching only as a prefix: "mcp-repair\t" is not found
    // inside "mcp-repair-cancel\t".
    for (const char* name : {"mcp-remote\t", "mcp-local\t", "mcp-repair\t", "mcp-repair-cancel\t"})
        EXPECT_NE(list.standardOutput.find(name), std::string::npos) << name;
    // Exit status 2 covers a scenario that is not an MCP one ("fresh" belongs to the run command)
    // and a missing --scenario.
    EXPECT_EQ(sandbox({"mcp", "--scenario", "fresh"}).status, 2);
    EXPECT_EQ(sandbox({"mcp"}).status, 2);
}

} // namespace
} // namespace orvek
