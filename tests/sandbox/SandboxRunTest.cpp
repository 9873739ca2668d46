// Every scenario of the simulated Mac, run through the sandbox's command line as a user would
// watch it: the real setup model, the default services, the stand-in tools and helper, and the
// loopback service.

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempHome.h"
#include "TestPaths.h"
#include "Tinyproxy.h"
#include "base/ProcessRunner.h"
#include "installer/InstallerCore.h"
#include "installer/NetworkFailure.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using installer::InstallerCore;

// The status lines of a run, each ending in its newline; lines() joins them into a row's expected
// output in the order the run prints them.
constexpr const char* kChecking = "Проверяем компьютер…\n";
constexpr const char* kDownloading = "Скачиваем официальный OpenCode…\n";
constexpr const char* kPreparing = "Подготавливаем подключение…\n";
constexpr const char* kSignIn = "Завершите вход в Орвек в браузере…\n";
constexpr const char* kConfirming = "Проверяем подключение…\n";
constexpr const char* kSaved = "Проверяем сохранённое подключение без повторного входа…\n";
// The final "ready" line is the success marker that the other tests below test for with ends_with.
constexpr const char* kReady =
    "Модели: подключение проверено. MCP: отдельно в сведениях. Навыки: по вашему выбору.\nready\n";
// The failure end shared by "key-refused" and "redirect" after the saved-connection check.
constexpr const char* kCheckFailed =
    "Сохранённый ключ или сервис не прошёл проверку. Настройки сохранены; повторный вход не запускался.\nfailed\n";

// One scenario and the exact standard output its run must print.
struct Row {
    const char* scenario;
    std::string expected;
};

// gtest prints a failing parameter through this, so a failure shows the scenario name rather than
// the whole expected text.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.scenario;
}

// Concatenates the parts with no separator; each part carries its own line endings.
std::string lines(std::initializer_list<const char*> parts) {
    std::string text;
    for (const char* part : parts)
        text += part;
    return text;
}

// A failed run's last lines: the message, then "failed".
std::string failedWith(installer::NetworkCause cause) {
    // The expected text takes the message from the installer's own networkFailure, so a reworded
    // message is checked without changing this file.
    return installer::networkFailure(cause).message() + "\nfailed\n";
}

const std::vector<Row>& rows() {
    // These statics are built once, on the first call, and live until the program ends. That keeps
    // the c_str() pointers passed to lines() below valid while kRows is built.
    static const std::string kProxyAuth = failedWith(installer::NetworkCause::proxyCredentials);
    static const std::string kPortal = failedWith(installer::NetworkCause::signInRequired);
    static const std::string kIntercepted = failedWith(installer::NetworkCause::tlsIntercepted);
    static const std::string kOffline = failedWith(installer::NetworkCause::offline);
    // Unlike the other network causes, the service-down case adds a line saying the saved key was
    // not changed before "failed".
    static const std::string kServiceDown =
        installer::networkFailure(installer::NetworkCause::serviceUnreachable).message() +
        "\nСохранённый ключ не менялся, настройки сохранены; повторный вход не запускался.\nfailed\n";
    // Returned by reference and shared by the parameterised suite, the slow-download test (which
    // uses the first row, "fresh", as its baseline) and the list test. "opened-during-sign-in"
    // runs twice: a "retry" line separates a failed attempt from a second one that skips the
    // download and reuses the saved connection.
    static const std::vector<Row> kRows = {
        {"fresh", lines({kChecking, kDownloading, kPreparing, kSignIn, kConfirming, kReady})},
        {"installed", lines({kChecking, kPreparing, kSignIn, kConfirming, kReady})},
        // Each also checks what the image cost: the requests and the bytes sent for it.
        {"download-cut",
         lines({kChecking, kDownloading, kPreparing, kSignIn, kConfirming, kReady})},
        {"download-no-range",
         lines({kChecking, kDownloading, kPreparing, kSignIn, kConfirming, kReady})},
        {"download-stall",
         lines({kChecking, kDownloading, kPreparing, kSignIn, kConfirming, kReady})},
        {"saved", lines({kChecking, kDownloading, kPreparing, kSaved, kReady})},
        {"revoked",
         lines(
             {kChecking, kDownloading, kPreparing,
              "Не удалось проверить сохранённый доступ. Настройки сохранены; повторный вход не запускался.\nfailed\n"})},
        {"key-refused", lines({kChecking, kDownloading, kPreparing, kSaved, kCheckFailed})},
        {"redirect", lines({kChecking, kDownloading, kPreparing, kSaved, kCheckFailed})},
        {"catalogue-incomplete",
         lines({kChecking, kDownloading, kPreparing, kSaved,
                "В каталоге недоступен выбранный набор моделей. Настройки сохранены.\nfailed\n"})},
        {"locked",
         lines({kChecking, kDownloading, kPreparing, kSignIn,
                "Подключение не завершено. Настройки сохранены. Передайте поддержке код ниже.\n",
                "Код: OPERATION_LOCKED\nЭтап: helper-setup:exit=75\nfailed\n"})},
        {"opened-during-sign-in", lines({kChecking, kDownloading, kPreparing, kSignIn, kConfirming,
                                         "Закройте OpenCode и повторите действие.\nfailed\nretry\n",
                                         kChecking, kPreparing, kSaved, kReady})},
        {"two-installations",
         lines(
             {kChecking,
              "Найдено несколько установок OpenCode. Оставьте одну совместимую версию.\nfailed\n"})},
        {"version-2.1.3",
         lines(
             {kChecking, "Найдена несовместимая версия OpenCode. Нужна версия 2.1.4.\nfailed\n"})},
        {"damaged-cache",
         lines(
             {kChecking, kDownloading,
              "Сохранённая загрузка повреждена. Удалите её из кэша мастера и повторите.\nfailed\n"})},
        {"unconfirmed-settings",
         lines(
             {kChecking, kDownloading, kPreparing,
              "Найдены существующие настройки без подтверждённого статуса. Они сохранены; требуется отдельная проверка доступа.\nfailed\n"})},
        {"proxy-auth", lines({kChecking, kDownloading, kProxyAuth.c_str()})},
        {"captive-portal", lines({kChecking, kDownloading, kPortal.c_str()})},
        {"tls-intercepted", lines({kChecking, kDownloading, kIntercepted.c_str()})},
        {"offline", lines({kChecking, kDownloading, kOffline.c_str()})},
        {"service-down",
         lines({kChecking, kDownloading, kPreparing, kSaved, kServiceDown.c_str()})},
    };
    return kRows;
}

// Same runner as the MCP tests: the sandbox binary, no environment override and a limit of 300.
base::ProcessResult sandbox(const std::vector<std::string>& arguments) {
    return base::run(ORVEK_SANDBOX, arguments, std::nullopt, 300);
}

// Each Row from rows() becomes one test case of this fixture.
class SandboxScenario : public ::testing::TestWithParam<Row> {};

TEST_P(SandboxScenario, EndsAsTheUserShouldSeeIt) {
    // Each scenario gets an empty home, so files from one run cannot affect the next.
    const test::TempHome home;
    const auto result =
        sandbox({"run", "--scenario", GetParam().scenario, "--home", home.path().string()});
    // A scenario that ends in "failed" still exits 0; the status only reports whether the sandbox
    // itself worked.
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, GetParam().expected);

    // The settings the helper saved are only ever patched by a successful check, with a backup.
    const auto config = home / ".config/opencode";
    // A run counts as a reuse when it printed the saved-connection check and ended ready. "saved"
    // is one; "key-refused" prints the check but ends failed, so it is still held to the no-backup
    // rule.
    const bool reused = GetParam().expected.find(kSaved) != std::string::npos &&
                        GetParam().expected.ends_with("ready\n");
    // Scenarios that stop before the settings file exists have nothing to check. Reuses are left
    // out because a successful check makes a backup when it patches.
    if (fs::exists(config / "opencode.jsonc") && !reused) {
        for (const auto& entry : fs::directory_iterator(config))
            EXPECT_EQ(entry.path().filename().string().find("orvek-backup"), std::string::npos);
    }
}

// gtest test names allow only letters, digits and underscores, so every other character becomes an
// underscore: "version-2.1.3" becomes "version_2_1_3".
INSTANTIATE_TEST_SUITE_P(AllScenarios, SandboxScenario, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.scenario;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The skills step after a ready run: what the sheet's status line says, in order, and that the
// scenario's own look at the disk (the user's files kept byte for byte) passed.
struct SkillsRow {
    // The texts the sheet's status line showed, in order, each taken from a line starting "skills:
    // ".
    const char* scenario;
    std::vector<std::string> skills;
};

void PrintTo(const SkillsRow& row, std::ostream* out) {
    *out << row.scenario;
}

// The sheet's first status, before any role is picked; every row starts with it.
constexpr const char* kNothingChosen =
    "Ничего не выбрано. Можно пропустить и добавить навыки позже.";
constexpr const char* kAdding = "Добавляем выбранные навыки…";
constexpr const char* kSkillsReady =
    "Выбранные навыки готовы. Уже добавленные файлы сохранены. Перезапустите OpenCode.";

// "skills-occupied-folder" fails once, picks another folder and then succeeds.
// "skills-edited-skill" stops at its failure message.
const std::vector<SkillsRow>& skillsRows() {
    static const std::vector<SkillsRow> kRows = {
        {"skills-all-roles", {kNothingChosen, kAdding, kSkillsReady}},
        {"skills-occupied-folder",
         {kNothingChosen, kAdding,
          "Рабочая папка занята. Выберите другую папку; существующие файлы сохранены. OpenCode уже готов. Повторите только навыки.",
          "another folder: Проекты", kAdding, kSkillsReady}},
        {"skills-adopted-workspace", {kNothingChosen, kAdding, kSkillsReady}},
        {"skills-edited-skill",
         {kNothingChosen, kAdding,
          "Ранее установленный глобальный навык изменён. Файлы сохранены. OpenCode уже готов. Повторите только навыки."}},
        {"skills-user-instructions", {kNothingChosen, kAdding, kSkillsReady}},
        {"skills-interrupted", {kNothingChosen, kAdding, kSkillsReady}},
    };
    return kRows;
}

class SandboxSkills : public ::testing::TestWithParam<SkillsRow> {};

TEST_P(SandboxSkills, EndsAsTheUserShouldSeeIt) {
    const test::TempHome home;
    // --cached is passed to every skills scenario.
    const auto result = sandbox(
        {"run", "--scenario", GetParam().scenario, "--home", home.path().string(), "--cached"});
    EXPECT_EQ(result.status, 0) << result.standardError;
    std::vector<std::string> skills;
    // Only lines with the "skills: " prefix are kept, without the prefix; all other output is
    // ignored here.
    std::istringstream out(result.standardOutput);
    for (std::string line; std::getline(out, line);)
        if (line.starts_with("skills: "))
            skills.push_back(line.substr(std::string_view("skills: ").size()));
    EXPECT_EQ(skills, GetParam().skills);
    // The skills step runs only after the main run reached ready, so that line must appear first.
    EXPECT_NE(result.standardOutput.find("\nready\n"), std::string::npos);
    // The last expected text decides the final line: a row ending in kSkillsReady must end "skills
    // ready", any other row "skills failed". For example, "skills-edited-skill" expects failure.
    const bool succeeded = GetParam().skills.back() == kSkillsReady;
    EXPECT_TRUE(
        result.standardOutput.ends_with(succeeded ? "\nskills ready\n" : "\nskills failed\n"))
        << result.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(SkillsScenarios, SandboxSkills, ::testing::ValuesIn(skillsRows()),
                         [](const ::testing::TestParamInfo<SkillsRow>& info) {
                             std::string name = info.param.scenario;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Roles from the command line continue any ready run into the skills step.
TEST(SandboxRun, RolesFromTheCommandLineAreInstalledInTableOrder) {
    const test::TempHome home;
    // The roles are given as "video,developer" to a fresh run with --cached, which goes straight
    // from ready into the skills step.
    const auto result = sandbox({"run", "--scenario", "fresh", "--home", home.path().string(),
                                 "--cached", "--roles", "video,developer"});
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_TRUE(result.standardOutput.ends_with("skills ready\n")) << result.standardOutput;
    // Each requested role leaves its own files in its own place. A role not requested, such as
    // analyst, leaves no folder.
    EXPECT_TRUE(fs::exists(home / "Movies/Orvek Studio/.opencode/opencode.jsonc"));
    EXPECT_TRUE(fs::exists(home / "Documents/Orvek Workspaces/developer/AGENTS.md"));
    EXPECT_FALSE(fs::exists(home / "Documents/Orvek Workspaces/analyst"));
}

// A slow service: the window's bar follows both downloads from the growth of their files (sizes
// from the manifest), each ends before the next status, and the status texts are the usual ones.
TEST(SandboxRun, ASlowDownloadShowsItsProgressBesideTheUnchangedTexts) {
    // No --home here; only the printed lines are examined.
    const auto result = sandbox({"run", "--scenario", "fresh", "--slow"});
    ASSERT_EQ(result.status, 0) << result.standardError;

    std::string statuses;
    // Progress lines are grouped per download. The list starts with one empty group, and each
    // "download: done" opens a new one, so two downloads leave three groups, the last one empty
    // (dropped below).
    std::vector<std::vector<std::pair<std::uint64_t, std::string>>> downloads(1);
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line == "download: done") {
            downloads.emplace_back();
            continue;
        }
        std::uint64_t received = 0;
        // The total is kept as text because it may be "?". %31s leaves room in the 32-byte buffer
        // for the terminator.
        char expected[32] = {};
        // sscanf returns 2 only when both the received count and the total were parsed; any other
        // line falls through to the statuses.
        if (std::sscanf(line.c_str(), "download: %" SCNu64 " of %31s bytes", &received, expected) ==
            2) {
            downloads.back().emplace_back(received, expected);
            continue;
        }
        // Everything that is not a progress line is a status, rebuilt with its newline so it
        // compares against the full-speed "fresh" row.
        statuses += line + "\n";
    }
    EXPECT_EQ(statuses, rows().front().expected) << "the same texts as a run at full speed";
    // Removes the empty group opened by the last "download: done".
    downloads.pop_back();
    ASSERT_EQ(downloads.size(), 2U) << result.standardOutput << "the image, then the helper";
    for (const auto& download : downloads) {
        // At least three progress lines per download: the first must report 0 bytes, and the later
        // ones must show growth.
        ASSERT_GE(download.size(), 3U) << result.standardOutput;
        EXPECT_EQ(download.front().first, 0U);
        const auto& size = download.front().second;
        EXPECT_NE(size, "?") << "the manifest gives each payload's size";
        // Each later line must be strictly larger than the one before, give the same total and
        // never pass that total.
        for (std::size_t i = 1; i < download.size(); ++i) {
            EXPECT_GT(download[i].first, download[i - 1].first);
            EXPECT_EQ(download[i].second, size);
            EXPECT_LE(download[i].first, std::stoull(size));
        }
    }
}

// The saved connection is patched in place: the default model and the two missing models change,
// every other byte stays, and the key file is never touched.
TEST(SandboxRun, ReusePatchesTheSavedSettingsInPlace) {
    const test::TempHome home;
    // The "saved" scenario reuses the stored connection, so a successful check patches the
    // settings and leaves a backup of the original.
    ASSERT_EQ(sandbox({"run", "--scenario", "saved", "--home", home.path().string()}).status, 0);
    const auto config = home / ".config/opencode";
    const auto patched = test::slurp(config / "opencode.jsonc");
    // The backup is found by its name prefix; if more than one matches, the last one listed is
    // used.
    fs::path backup;
    for (const auto& entry : fs::directory_iterator(config))
        if (entry.path().filename().string().starts_with("opencode.jsonc.orvek-backup-"))
            backup = entry.path();
    ASSERT_FALSE(backup.empty());
    auto expected = test::slurp(backup);
    // The expected file is the backup with the old default model replaced. 23 is the length of the
    // quoted old name: quote, orvek, solidus, claude-sonnet-4 and quote (1+5+1+15+1). The new name
    // is written with the solidus escaped.
    expected.replace(expected.find("\"orvek/claude-sonnet-4\""), 23, R"("orvek\/claude-opus-5")");
    // This pattern ends the last model entry: its "}", a newline, six spaces, then the brace
    // closing the models object, followed by the provider's "name".
    const auto close = expected.find("}\n      },\n      \"name\": \"Orvek\"");
    ASSERT_NE(close, std::string::npos);
    // close + 2 + 6 skips "}\n" and the six spaces, landing just before the brace that closes the
    // models object. The two missing models are appended there in compact form, each preceded by a
    // comma.
    expected.insert(
        close + 2 + 6,
        R"(,"gpt-6-astra":{"name":"gpt-6-astra"},"gpt-6.1-sol":{"name":"gpt-6.1-sol"})");
    EXPECT_EQ(patched, expected);
    // The key file must still hold exactly the sandbox's key and its newline.
    EXPECT_EQ(test::slurp(config / "orvek-api-key"), "sk-orvek-sandbox-7Hq2vXw9\n");
    // A reuse writes no preset file; only a fresh run creates opencode.json.
    EXPECT_FALSE(fs::exists(config / "opencode.json"));
}

// Every request of a main run follows the simulated Mac's proxy settings into a real proxy
// (Debian's tinyproxy): the two downloads (curl), the key check and the catalogue (libcurl), the
// helper's sign-in and the MCP probe, each one tunnel; with the hosts listed as exceptions, not
// one of them.
TEST(SandboxRun, EveryRequestFollowsTheMacsProxySettings) {
    // One proxy serves every row. Its request log only grows, so each row counts just the lines
    // added during its own run.
    const sandbox::Tinyproxy proxy;
    struct Row {
        const char* command;
        const char* scenario;
        const char* exceptions;
        std::size_t tunnels;
        const char* last;
    };
    // tunnels is the number of CONNECT requests each row must add. Rows with host exceptions must
    // add none, including the one that spells the loopback range the way the Mac does.
    const Row rows[] = {
        {"run", "saved", "", 2, "ready\n"},     // key, catalogue (the downloads are cached)
        {"run", "fresh", "", 3, "ready\n"},     // image, archive, the helper's sign-in
        {"mcp", "mcp-remote", "", 4, "done\n"}, // the helper archive, the probe's three requests
        {"run", "saved", "*.orvek.test,127.0.0.1", 0, "ready\n"},
        {"run", "fresh", "*.orvek.test,127.0.0/24", 0, "ready\n"}, // the Mac's range spelling
        {"mcp", "mcp-remote", "*.orvek.test,127.0.0.1", 0, "done\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.scenario + " " + row.exceptions);
        const test::TempHome home;
        const auto before = proxy.requests().size();
        std::vector<std::string> arguments = {row.command, "--scenario",         row.scenario,
                                              "--home",    home.path().string(), "--proxy",
                                              proxy.url()};
        // An empty exception list leaves the option out entirely instead of passing an empty
        // value.
        if (row.exceptions[0] != '\0')
            arguments.insert(arguments.end(), {"--proxy-exceptions", row.exceptions});
        const auto result = sandbox(arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        EXPECT_TRUE(result.standardOutput.ends_with(row.last)) << result.standardOutput;
        const auto requests = proxy.requests();
        // Exactly the expected number of new tunnels: an extra one means some request took the
        // proxy when it should not have, and a missing one means a request went around the proxy.
        ASSERT_EQ(requests.size() - before, row.tunnels);
        // Every new request must be a CONNECT to the loopback service.
        for (auto line = requests.begin() + static_cast<std::ptrdiff_t>(before);
             line != requests.end(); ++line)
            EXPECT_TRUE(line->starts_with("CONNECT 127.0.0.1:")) << *line;
    }
}

TEST(SandboxRun, AFreshRunLeavesTheHelpersSettingsAndTheWizardsPreset) {
    const test::TempHome home;
    ASSERT_EQ(sandbox({"run", "--scenario", "fresh", "--home", home.path().string()}).status, 0);
    const auto config = home / ".config/opencode";
    // The preset the run wrote must match, byte for byte, the copy stored alongside it under the
    // preset-owned name.
    EXPECT_EQ(test::slurp(config / "opencode.json"),
              test::slurp(config / "opencode.json.orvek-preset-owned"));
    // The helper's settings, the application bundle and the application's global data file must
    // all exist after a fresh run.
    EXPECT_TRUE(fs::exists(config / "opencode.jsonc"));
    EXPECT_TRUE(fs::exists(home / "Applications/OpenCode.app/Contents/Info.plist"));
    EXPECT_TRUE(
        fs::exists(home / "Library/Application Support/ai.opencode.desktop/opencode.global.dat"));
}

#if defined(ORVEK_SANDBOX_WINDOW)
// Width and height from a PNG's header chunk.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes) {
    // Reads four bytes at the offset as a big-endian number; bytes.at throws if the file is too
    // short.
    const auto number = [&bytes](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    };
    // Bytes 1 to 3 of a PNG signature spell "PNG". Width and height follow the signature and the
    // header chunk's length and type, at offsets 16 and 20.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    return {number(16), number(20)};
}

// The real window, drawn at each state a fresh run passes through, without any display.
TEST(SandboxRun, TheWindowCanBeWatchedThroughAWholeRun) {
    const test::TempHome screens;
    // A minimal PATH and Qt's offscreen platform let the window draw with no display; --screens
    // names the folder for the pictures.
    const auto result = base::run(
        ORVEK_SANDBOX, {"gui", "--scenario", "fresh", "--screens", screens.path().string()},
        base::Environment{{"PATH", "/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "offscreen"}}, 300);
    ASSERT_EQ(result.status, 0) << result.standardError;
    EXPECT_TRUE(result.standardOutput.ends_with("ready\n"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(screens.path()))
        names.push_back(entry.path().filename().string());
    // Sorted names follow the numeric prefixes, so the first must be the welcome screen and the
    // last a ready screen.
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "01-welcome.png");
    EXPECT_TRUE(names.back().ends_with("-ready.png"));
    // Every saved screen must be 820 by 650 pixels.
    for (const auto& name : names)
        EXPECT_EQ(pngSize(test::slurp(screens / name)), std::make_pair(820u, 650u)) << name;
}
#endif

TEST(SandboxRun, ListsScenariosAndRefusesUnknownOnes) {
    const auto list = sandbox({"list"});
    EXPECT_EQ(list.status, 0);
    std::string expected;
    // Every scenario in both tables must be listed with a trailing tab, so a name that is only a
    // prefix of another does not pass.
    for (const auto& row : rows())
        EXPECT_NE(list.standardOutput.find(std::string(row.scenario) + "\t"), std::string::npos)
            << row.scenario;
    for (const auto& row : skillsRows())
        EXPECT_NE(list.standardOutput.find(std::string(row.scenario) + "\t"), std::string::npos)
            << row.scenario;
    // Exit status 2 for an unknown scenario, for no arguments at all and for a run with no
    // --scenario.
    EXPECT_EQ(sandbox({"run", "--scenario", "nope"}).status, 2);
    EXPECT_EQ(sandbox({}).status, 2);
    EXPECT_EQ(sandbox({"run"}).status, 2);
}

} // namespace
} // namespace orvek
