/*
 * Builds the sandbox's catalogue of scenarios. Each Scenario pairs a preparation of the simulated
 * Mac with the status text the main run must end on. Some scenarios also carry a check that
 * returns an empty string on success or a sentence naming the failure. Main-run scenarios cover a
 * fresh Mac, installed copies, saved connections and network failures. Download scenarios serve
 * the image over a breaking link and limit the requests and bytes it may cost. Skills scenarios
 * choose roles after a connected run and inspect the workspaces and the global AGENTS.md.
 * scenarios() builds the whole list once, in the order main, download, skills, and hands out a
 * reference to it.
 */
#include "Scenarios.h"

#include <nlohmann/json.hpp>

#include "base/Base64.h"
#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "installer/InstallerCore.h"
#include "installer/NetworkFailure.h"
#include "setup/SetupModel.h"
#include "skills/RoleWorkspace.h"

namespace orvek::sandbox {

namespace {

using nlohmann::json;

// Copies orvekModels in order, dropping every entry equal to `missing`. If `missing` matches no
// id, all ids come back, so the catalogue it feeds would still be complete.
std::vector<std::string> modelsWithout(std::string_view missing) {
    std::vector<std::string> ids;
    for (const auto id : installer::InstallerCore::orvekModels)
        if (id != missing)
            ids.emplace_back(id);
    return ids;
}

namespace fs = std::filesystem;

// An installer core over the simulated Mac's resources, home and deployment, with std::nullopt as
// the third argument. Skills scenarios call prepareProfile through it before the wizard starts, so
// the Mac already holds what an earlier run would have left.
installer::InstallerCore engine(const SimulatedMac& mac) {
    return installer::InstallerCore(mac.resources(), mac.home(), std::nullopt, mac.deployment());
}

// A missing file reads as an empty string, so checks can compare contents without testing for
// existence first. An empty file and an absent one therefore look the same to them.
std::string contentOf(const fs::path& path) {
    return fs::exists(path) ? base::readWhole(path) : std::string();
}

// Parent folders are created first, and any existing file is removed before base::create. The
// result then holds only `text`, whatever create does with a path that already exists.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    if (fs::exists(path))
        fs::remove(path);
    base::create(path, text);
}

// The user's own file in what would be the developer's workspace.
const fs::path kUserNote = "Documents/Orvek Workspaces/developer/мои заметки.md";
// The note's exact content; the occupied-folder check compares against it to show the wizard left
// the user's file untouched.
constexpr const char* kUserNoteText = "Это моя папка, не трогать.\n";
// User text placed before the wizard's section in the global AGENTS.md. The check requires the
// file to still start with it.
constexpr const char* kBefore = "# Мои правила\nОтвечай кратко.\n\n";
// User text placed after the section; the check requires the file to still end with it.
constexpr const char* kAfter = "\n\n## Ещё\nПиши тесты.\n";

// Every skills scenario expects the main run to end connected and then chooses `roles` in a skills
// step. That step must report expectedSkillsStatus, and be ready unless expectSkillsReady is
// false. alternateParent names a folder under home to choose when the default one is refused;
// empty means none is offered.
Scenario skillsScenario(std::string name, std::string summary,
                        std::function<void(SimulatedMac&)> prepare, std::vector<std::string> roles,
                        std::string expectedSkillsStatus,
                        std::function<std::string(SimulatedMac&)> check,
                        bool expectSkillsReady = true, std::string alternateParent = {}) {
    Scenario scenario;
    scenario.name = std::move(name);
    scenario.summary = std::move(summary);
    scenario.prepare = std::move(prepare);
    scenario.expectedStatus = setup::SetupModel::kConnectedText;
    scenario.roles = std::move(roles);
    scenario.alternateParent = std::move(alternateParent);
    scenario.expectSkillsReady = expectSkillsReady;
    scenario.expectedSkillsStatus = std::move(expectedSkillsStatus);
    scenario.checkSkills = std::move(check);
    return scenario;
}

// retry is appended straight after the edited-skill refusal sentence, so that scenario's expected
// status is the two texts joined with no separator.
std::vector<Scenario> skillsScenarios() {
    const std::string ready = setup::SetupModel::kSkillsReadyText;
    const std::string retry = setup::SetupModel::kSkillsRetryText;
    return {
        skillsScenario(
            "skills-all-roles", "after the run all five roles are chosen: five workspaces",
            [](SimulatedMac&) {}, {"developer", "analyst", "designer", "manager", "video"}, ready,
            [](SimulatedMac& mac) -> std::string {
                // Each of the five roles must leave its .orvek-profile.json marker. Four live
                // under Documents/Orvek Workspaces, while video lives under Movies/Orvek Studio.
                for (const auto* folder :
                     {"Documents/Orvek Workspaces/developer", "Documents/Orvek Workspaces/analyst",
                      "Documents/Orvek Workspaces/designer", "Documents/Orvek Workspaces/manager",
                      "Movies/Orvek Studio"})
                    if (!fs::exists(mac.home() / folder / ".orvek-profile.json"))
                        return std::string("no workspace ") + folder;
                // The global AGENTS.md must list the video role with its full path, for example "-
                // video: <home>/Movies/Orvek Studio".
                const auto agents = contentOf(mac.openCodeConfig() / "AGENTS.md");
                if (agents.find("- video: " + (mac.home() / "Movies/Orvek Studio").string()) ==
                    std::string::npos)
                    return "the section does not list the video workspace";
                return {};
            }),
        skillsScenario(
            "skills-occupied-folder",
            "the developer's folder holds the user's files: refused, then another parent chosen",
            [](SimulatedMac& mac) {
                // A user file in the developer's default folder makes that folder occupied.
                // "Проекты" is created as the alternate parent that the run chooses after the
                // refusal.
                writeText(mac.home() / kUserNote, kUserNoteText);
                fs::create_directories(mac.home() / "Проекты");
            },
            {"developer"}, ready,
            [](SimulatedMac& mac) -> std::string {
                if (contentOf(mac.home() / kUserNote) != kUserNoteText)
                    return "the user's note changed";
                // A marker in the user's folder would mean the wizard took it over as a workspace.
                if (fs::exists(mac.home() / kUserNote.parent_path() / ".orvek-profile.json"))
                    return "the user's folder got a marker";
                // The workspace built under the chosen parent is named with the prefix
                // "Orvek-developer-". The first such folder that contains AGENTS.md passes the
                // check.
                for (const auto& entry : fs::directory_iterator(mac.home() / "Проекты"))
                    if (entry.path().filename().string().starts_with("Orvek-developer-") &&
                        fs::exists(entry.path() / "AGENTS.md"))
                        return {};
                return "no workspace under the chosen folder";
            },
            true, "Проекты"),
        skillsScenario(
            "skills-adopted-workspace",
            "a workspace the wizard built before, with the user's edits: adopted as it is",
            [](SimulatedMac& mac) {
                (void)skills::prepareProfile(engine(mac), "developer");
                // A previous prepareProfile built the developer workspace. A line is then appended
                // to its AGENTS.md, and the check requires that line still to be the file's
                // ending.
                const auto agents = mac.home() / "Documents/Orvek Workspaces/developer/AGENTS.md";
                writeText(agents, contentOf(agents) + "\nМоя правка.\n");
            },
            {"developer"}, ready,
            [](SimulatedMac& mac) -> std::string {
                const auto agents = mac.home() / "Documents/Orvek Workspaces/developer/AGENTS.md";
                if (!contentOf(agents).ends_with("\nМоя правка.\n"))
                    return "the user's edit is gone";
                return {};
            }),
        skillsScenario(
            "skills-edited-skill",
            "a global skill the wizard installed was edited by the user: refused, all kept",
            [](SimulatedMac& mac) {
                (void)skills::prepareProfile(engine(mac), "developer");
                // Appends a line to the first SKILL.md found under the global skills folder and
                // stops. Its path is saved in home/.edited-skill so the check can reread the same
                // file.
                for (const auto& entry :
                     fs::recursive_directory_iterator(mac.openCodeConfig() / "skills"))
                    if (entry.path().filename() == "SKILL.md") {
                        writeText(entry.path(), contentOf(entry.path()) + "\nМоё уточнение.\n");
                        writeText(mac.home() / ".edited-skill", entry.path().string());
                        break;
                    }
            },
            {"analyst"},
            std::string("Ранее установленный глобальный навык изменён. Файлы сохранены.") + retry,
            [](SimulatedMac& mac) -> std::string {
                // If no SKILL.md was found, the path is empty and reads as empty content. The
                // check then reports the skill as changed.
                const fs::path edited = contentOf(mac.home() / ".edited-skill");
                if (!contentOf(edited).ends_with("\nМоё уточнение.\n"))
                    return "the edited skill changed";
                // The skills step must refuse before creating anything, so the analyst's folder
                // must not exist; this scenario expects the step not ready.
                if (fs::exists(mac.home() / "Documents/Orvek Workspaces/analyst"))
                    return "the analyst's workspace was created anyway";
                return {};
            },
            false),
        skillsScenario(
            "skills-user-instructions",
            "the global AGENTS.md has the user's text before and after the section: both kept",
            [](SimulatedMac& mac) {
                (void)skills::prepareProfile(engine(mac), "developer");
                const auto agents = mac.openCodeConfig() / "AGENTS.md";
                // Wraps the section that prepareProfile wrote between kBefore and kAfter,
                // imitating a user who edited around it.
                writeText(agents, kBefore + contentOf(agents) + kAfter);
            },
            {"analyst"}, ready,
            [](SimulatedMac& mac) -> std::string {
                const auto agents = contentOf(mac.openCodeConfig() / "AGENTS.md");
                if (!agents.starts_with(kBefore) || !agents.ends_with(kAfter))
                    return "the user's text around the section changed";
                if (agents.find("- analyst: ") == std::string::npos)
                    return "the section does not list the analyst";
                return {};
            }),
        skillsScenario(
            "skills-interrupted",
            "an earlier run died between the two files: rolled back, then installed again",
            [](SimulatedMac& mac) {
                (void)skills::prepareProfile(engine(mac), "developer");
                // The instructions were committed, the state was not, when the power went.
                const auto agents = mac.openCodeConfig() / "AGENTS.md";
                // Fakes a commit of two files that was cut off halfway, using the state file and a
                // pending undo record next to it.
                const auto state = mac.openCodeConfig() / ".orvek-awareness.json";
                const auto oldAgents = contentOf(agents);
                const auto oldState = contentOf(state);
                // The new contents differ from the old by a trailing newline, and the new state by
                // a trailing space. This makes the old and new versions distinguishable.
                const auto newAgents = oldAgents + "\n";
                // The record keeps the old and new contents of both files, base64-encoded, under
                // these four keys.
                const base::JsonValue record = {{"oldAgents", base::base64Encode(oldAgents)},
                                                {"oldState", base::base64Encode(oldState)},
                                                {"newAgents", base::base64Encode(newAgents)},
                                                {"newState", base::base64Encode(oldState + " ")}};
                writeText(mac.openCodeConfig() / ".orvek-awareness-pending.json",
                          base::json(record));
                // Only AGENTS.md is written with its new content. The state file stays old and the
                // pending record stays, as if power went between the two files.
                writeText(agents, newAgents);
            },
            {"analyst"}, ready,
            [](SimulatedMac& mac) -> std::string {
                // After the run the pending record must be gone. Both the developer from the
                // earlier run and the newly chosen analyst must be listed.
                if (fs::exists(mac.openCodeConfig() / ".orvek-awareness-pending.json"))
                    return "the undo record is still there";
                const auto agents = contentOf(mac.openCodeConfig() / "AGENTS.md");
                if (agents.find("- analyst: ") == std::string::npos ||
                    agents.find("- developer: ") == std::string::npos)
                    return "the section does not list both roles";
                return {};
            }),
    };
}

// The sentence the main screen shows for a run that met `cause`.
std::string failureText(installer::NetworkCause cause) {
    // Uses installer::networkFailure's own message for the cause, so the expected text follows
    // whatever the installer shows.
    return installer::networkFailure(cause).message();
}

// A scenario of the main run alone, with no skills step after it.
Scenario mainScenario(std::string name, std::string summary,
                      std::function<void(SimulatedMac&)> prepare, bool expectReady,
                      std::string expectedStatus, std::function<void(SimulatedMac&)> beforeRetry) {
    // Builds a scenario of the main run alone. expectReady and expectedStatus describe how the run
    // must end. beforeRetry is stored as given; the callers here pass an empty function except for
    // opened-during-sign-in, which closes OpenCode.
    Scenario scenario;
    scenario.name = std::move(name);
    scenario.summary = std::move(summary);
    scenario.prepare = std::move(prepare);
    scenario.expectReady = expectReady;
    scenario.expectedStatus = std::move(expectedStatus);
    scenario.beforeRetry = std::move(beforeRetry);
    return scenario;
}

// The image over a link that breaks; the run must end ready, within the image requests and the
// bytes sent for it that `check` allows.
Scenario downloadScenario(std::string name, std::string summary,
                          std::function<void(SimulatedMac&)> prepare, int requests,
                          double mostBytesPerImageSize) {
    // A download scenario always expects the run to end ready and connected, so only the image's
    // cost can fail it.
    auto scenario = mainScenario(std::move(name), std::move(summary), std::move(prepare), true,
                                 setup::SetupModel::kConnectedText, {});
    // The request count must match exactly. Served bytes may reach at most mostBytesPerImageSize
    // times the image size; with 1.05 and a 1000-byte image, up to 1050 bytes.
    scenario.checkRun = [requests, mostBytesPerImageSize](SimulatedMac& mac) -> std::string {
        // Converted to double so the ratio in the failure message keeps its fraction.
        const auto served = static_cast<double>(mac.imageBytesServed());
        const auto size = static_cast<double>(mac.imageSize());
        if (mac.imageRequests() != requests)
            return "the image was asked for " + std::to_string(mac.imageRequests()) +
                   " times, not " + std::to_string(requests);
        if (served > mostBytesPerImageSize * size)
            return "the image cost " + std::to_string(served / size) + " times its size";
        return {};
    };
    return scenario;
}

std::vector<Scenario> downloadScenarios() {
    return {
        downloadScenario(
            "download-cut",
            "the image's connection is cut after every 40% of it: continued where it broke",
            [](SimulatedMac& mac) {
                // Each connection is cut after 2/5 of the image. For a 1000-byte image the parts
                // are 0–400, 400–800 and 800–1000, which gives three requests and about one image
                // size in bytes.
                mac.serveImageOver(Link{static_cast<std::size_t>(mac.imageSize() * 2 / 5)});
            },
            3, 1.05),
        downloadScenario(
            "download-no-range",
            "half the image left by an earlier run, a server that ignores ranges: "
            "one restart from zero",
            [](SimulatedMac& mac) {
                // Half the image is left on disk as an earlier run's leftover. The link's second
                // field makes the server ignore ranges.
                mac.leaveUnfinishedImage(mac.imageSize() / 2);
                // Two requests and twice the image size are allowed, which leaves room for the one
                // restart from zero that the summary describes.
                mac.serveImageOver(Link{0, true});
            },
            2, 2.0),
        downloadScenario(
            "download-stall",
            "the image stops arriving after 60% of it: the try ends after the stall time (3 s "
            "here) and the next continues",
            [](SimulatedMac& mac) {
                // Shortens the stall time to the 3 s named in the summary, so the stalled try ends
                // quickly.
                mac.shortenStalls(3);
                // Each response stalls after this many bytes; the second needs fewer.
                mac.serveImageOver(Link{0, false, mac.imageSize() * 3 / 5});
            },
            2, 1.05),
    };
}

} // namespace

const std::vector<Scenario>& scenarios() {
    // ready and checkFailed are only read while kScenarios is first initialised.
    const std::string ready = setup::SetupModel::kConnectedText;
    const std::string checkFailed =
        "Сохранённый ключ или сервис не прошёл проверку. Настройки сохранены; повторный вход не запускался.";
    // Function-local static, built on the first call only; later calls get the same list.
    static const std::vector<Scenario> kScenarios = {
        mainScenario(
            "fresh",
            "a Mac that has never seen OpenCode: download, install, browser sign-in, preset",
            [](SimulatedMac&) {}, true, ready, {}),
        mainScenario("installed",
                     "OpenCode 2.1.4 already in the user's Applications folder: no image download",
                     [](SimulatedMac& mac) { mac.installOpenCode(mac.home() / "Applications"); },
                     true, ready, {}),
        mainScenario("saved",
                     "a saved, confirmed connection: checked with the service and patched in place",
                     [](SimulatedMac& mac) {
                         // Cached downloads plus a saved connection: the run checks that
                         // connection with the service and patches the settings in place.
                         mac.cacheDownloads();
                         mac.saveConnection();
                     },
                     true, ready, {}),
        mainScenario(
            "revoked",
            "the helper reports its saved access revoked: nothing changed, no new sign-in",
            [](SimulatedMac& mac) {
                mac.saveConnection();
                // The helper is told to report revoked access. The run must fail with its own
                // sentence and must not start a new sign-in.
                mac.configureHelper({{"status", "revoked"}});
            },
            false,
            "Не удалось проверить сохранённый доступ. Настройки сохранены; повторный вход не запускался.",
            {}),
        mainScenario("key-refused", "the service refuses the saved key: settings kept",
                     [](SimulatedMac& mac) {
                         mac.saveConnection();
                         mac.answerKey(401, R"({"error":{"code":"invalid_api_key"}})");
                     },
                     false, checkFailed, {}),
        mainScenario("redirect",
                     "the service answers the key check with a redirect, which is not followed",
                     [](SimulatedMac& mac) {
                         mac.saveConnection();
                         // The key check is answered with a redirect. It must end in checkFailed,
                         // showing the redirect was not followed to the other host.
                         mac.server().redirect("/v1/key", "https://example.com/v1/key");
                     },
                     false, checkFailed, {}),
        mainScenario("catalogue-incomplete", "the service's catalogue lacks one model of the set",
                     [](SimulatedMac& mac) {
                         mac.saveConnection();
                         // The catalogue lacks gpt-6.1-sol, one model of the orvekModels set.
                         mac.answerModels(modelsWithout("gpt-6.1-sol"));
                     },
                     false, "В каталоге недоступен выбранный набор моделей. Настройки сохранены.",
                     {}),
        mainScenario(
            "locked", "another sign-in holds the helper's lock: failure with a support code",
            [](SimulatedMac& mac) {
                // The helper's setup reports OPERATION_LOCKED. The expected text includes the
                // support code and the stage line helper-setup:exit=75.
                mac.configureHelper({{"setup", "OPERATION_LOCKED"}});
            },
            false,
            "Подключение не завершено. Настройки сохранены. Передайте поддержке код ниже.\nКод: OPERATION_LOCKED\nЭтап: helper-setup:exit=75",
            {}),
        mainScenario(
            "opened-during-sign-in",
            "OpenCode opened during the sign-in: asked to close it; the retry reuses the connection",
            [](SimulatedMac& mac) {
                // The helper opens OpenCode during the sign-in. The retry's preparation closes it,
                // and the run must still end ready.
                mac.configureHelper({{"openOpenCodeDuringSignIn", true}});
            },
            true, ready, [](SimulatedMac& mac) { (void)mac.closeOpenCode(); }),
        mainScenario(
            "two-installations", "OpenCode in both the user's and the Mac's Applications folders",
            [](SimulatedMac& mac) {
                mac.installOpenCode(mac.home() / "Applications");
                // One copy in the user's Applications and one in the Mac's. Any second
                // installation must stop the run.
                mac.installOpenCode(mac.systemApplications());
            },
            false, "Найдено несколько установок OpenCode. Оставьте одну совместимую версию.", {}),
        mainScenario(
            "version-2.1.3", "OpenCode 2.1.3 installed: the wizard needs 2.1.4 and changes nothing",
            [](SimulatedMac& mac) { mac.installOpenCode(mac.home() / "Applications", "2.1.3"); },
            false, "Найдена несовместимая версия OpenCode. Нужна версия 2.1.4.", {}),
        mainScenario(
            "damaged-cache", "the cached OpenCode image is damaged: kept, the user is told",
            [](SimulatedMac& mac) { mac.damageCachedImage(); }, false,
            "Сохранённая загрузка повреждена. Удалите её из кэша мастера и повторите.", {}),
        mainScenario(
            "unconfirmed-settings",
            "OpenCode settings present but the helper confirms nothing: kept, no sign-in",
            [](SimulatedMac& mac) {
                mac.saveConnection();
                // Removing the sandbox's configured marker leaves saved settings with no
                // confirmation behind them.
                std::filesystem::remove(mac.home() / ".orvek-sandbox/configured");
            },
            false,
            "Найдены существующие настройки без подтверждённого статуса. Они сохранены; требуется отдельная проверка доступа.",
            {}),
        // The networks people have: the download is the first request of a run, so it is the
        // one that meets them and must name the cause.
        mainScenario("proxy-auth",
                     "the Mac's proxy (a real tinyproxy) wants a user name and password: told so",
                     [](SimulatedMac& mac) { mac.requireProxyCredentials(); }, false,
                     failureText(installer::NetworkCause::proxyCredentials), {}),
        mainScenario("captive-portal",
                     "the network wants a sign-in in the browser (hotel Wi-Fi): told so",
                     [](SimulatedMac& mac) { mac.requireSignIn(); }, false,
                     failureText(installer::NetworkCause::signInRequired), {}),
        mainScenario(
            "tls-intercepted",
            "the network replaces every certificate (with --cached: at the saved key's check): told so",
            [](SimulatedMac& mac) {
                mac.saveConnection();
                // With a saved connection, the key check also goes through the intercepting
                // network.
                mac.interceptTls();
            },
            false, failureText(installer::NetworkCause::tlsIntercepted), {}),
        mainScenario("service-down",
                     "a saved connection, but the service's API does not answer: told so, key kept",
                     [](SimulatedMac& mac) {
                         mac.cacheDownloads();
                         mac.saveConnection();
                         // Downloads are cached and the connection saved, so the stopped API is
                         // what the run meets.
                         mac.stopApi();
                     },
                     false, failureText(installer::NetworkCause::serviceUnreachable), {}),
        mainScenario(
            "offline",
            "no network (curl in a namespace with no route; with --cached: at the key's check): told so",
            [](SimulatedMac& mac) {
                mac.saveConnection();
                mac.goOffline();
            },
            false, failureText(installer::NetworkCause::offline), {}),
    };
    // kAll copies the main scenarios, then appends the download and skills scenarios, in that
    // order. It is built once like kScenarios.
    static const std::vector<Scenario> kAll = [] {
        auto all = kScenarios;
        for (auto& scenario : downloadScenarios())
            all.push_back(std::move(scenario));
        for (auto& scenario : skillsScenarios())
            all.push_back(std::move(scenario));
        return all;
    }();
    return kAll;
}

} // namespace orvek::sandbox
