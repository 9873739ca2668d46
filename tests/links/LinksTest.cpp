/*
 * Checks that every file and folder the setup wizard reads or writes refuses a symbolic link at
 * any component of its path, and writes nothing through the link. Each Site pairs a path below an
 * anchor with a Prepare that sets up the disk and a Step that runs one wizard action and returns
 * its outcome string. LinkedPath plants a file, folder or dangling link at each component before
 * the step runs. SwappedPath instead runs a HookedStep whose crash-point or download hook swaps
 * the link in partway through, after the earlier checks have passed. Every case builds a fresh
 * LinkWorld, so no state carries over between link kinds or components.
 */
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Campaign.h"
#include "LinkWorld.h"
#include "McpScenarios.h"
#include "Outcome.h"
#include "base/CrashPoint.h"
#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "config/ModelPreset.h"
#include "config/PreservedConfig.h"
#include "installer/ExistingConnection.h"
#include "installer/InstallerCore.h"
#include "mcp/LocalMcp.h"
#include "promo/PromoOfferLoader.h"
#include "skills/GlobalSkills.h"
#include "skills/RoleWorkspace.h"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using base::JsonValue;
using installer::InstallerCore;

// Expected outcome when a path component is a symbolic link; every site but PromoRecord expects
// this text from its step.
constexpr const char* kLink =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";
// One of the three outcomes SwappedPath accepts once a check has already passed.
constexpr const char* kUnsupported =
    "code CONFIGURATION_UNSUPPORTED: Настройки не поддерживаются. Исходные файлы сохранены.";
// loadPromo's outcome when no offer loads; PromoRecord uses it as its refusal.
constexpr const char* kNoOffer = "no offer";
// prepareDesktop reports this when the call threw nothing but returned false, so that case fails a
// kPassed expectation instead of passing quietly.
constexpr const char* kNotFresh = "desktop data not fresh";

// Paths relative to the home folder: world.write takes them below a "home" segment, and Site and
// Swap entries give them below Anchor::home.
constexpr const char* kJsonc = ".config/opencode/opencode.jsonc";
constexpr const char* kOverlay = ".config/opencode/opencode.json";
// remoteMcpEntryWithPreset writes this marker with the same bytes as the overlay beside it.
constexpr const char* kMarker = ".config/opencode/opencode.json.orvek-preset-owned";
constexpr const char* kKey = ".config/opencode/orvek-api-key";
constexpr const char* kAgents = ".config/opencode/AGENTS.md";
constexpr const char* kState = ".config/opencode/.orvek-awareness.json";
// Undo record of the global skills install; transactionInterrupted leaves it behind so
// UndoRecordRecovered runs the recovery path.
constexpr const char* kPending = ".config/opencode/.orvek-awareness-pending.json";
constexpr const char* kSkill = ".config/opencode/skills/orvek-demo/SKILL.md";
constexpr const char* kDesktopState =
    "Library/Application Support/ai.opencode.desktop/opencode.global.dat";
constexpr const char* kDesktopMarker =
    "Library/Application Support/ai.opencode.desktop/orvek-model-preset-v1.prepared";
// The helper and its download cache; archiveCached removes the helper so that installHelper has
// only the cached archive to work from.
constexpr const char* kHelper =
    "Library/Application Support/Orvek/OpenCodeSetup/0.1.0/helper/orvek";
constexpr const char* kCachedArchive =
    "Library/Application Support/Orvek/OpenCodeSetup/0.1.0/downloads/orvek-0.1.10-arm64.tar.gz";
constexpr const char* kCachedImage =
    "Library/Application Support/Orvek/OpenCodeSetup/0.1.0/downloads/OpenCode-2.1.4-arm64.dmg";
// Default developer workspace that prepareProfile creates when no parent folder is chosen.
constexpr const char* kWorkspace = "Documents/Orvek Workspaces/developer";

// The helper's connection as it saves it, for the service of the test deployment.
constexpr const char* kConnection = R"({
  "model": "orvek/gpt-5.6-sol",
  "provider": {
    "orvek": {
      "npm": "@ai-sdk/openai-compatible",
      "options": {"baseURL": "https://api.orvek.test/v1", "apiKey": "{file:orvek-api-key}"},
      "models": {"claude-opus-5": {}}
    }
  }
}
)";

using Prepare = std::function<void(LinkWorld&)>;
using Step = std::function<std::string(LinkWorld&)>;
/// A step with a point where a test changes the disk under it.
using HookedStep = std::function<std::string(LinkWorld&, const std::function<void()>& swap)>;

// ---- The steps of the wizard, each run as its caller runs it ----

std::string applyPreset(LinkWorld& world) {
    // outcomeOf reduces the call to a string, which the tests compare with kPassed or with a
    // refusal message.
    return outcomeOf([&] { world.core().applyPreset(world.core().globalConfig()); });
}

// Folds the boolean result into the outcome: a thrown refusal passes through unchanged, and a
// clean false becomes kNotFresh.
std::string prepareDesktop(LinkWorld& world) {
    bool fresh = false;
    const auto outcome = outcomeOf(
        [&] { fresh = InstallerCore::tryPrepareFreshDesktopDefaults(world.core().desktopData()); });
    return outcome == kPassed && !fresh ? kNotFresh : outcome;
}

// Fake service answers: the "key" path gets a named key, and any other path gets a data array with
// one id per entry of InstallerCore::orvekModels.
JsonValue serviceAnswer(const std::string& path) {
    if (path == "key")
        return {{"key", {{"name", "test"}}}};
    JsonValue data = JsonValue::array();
    for (const auto& id : InstallerCore::orvekModels)
        data.push_back({{"id", id}});
    return {{"data", data}};
}

// Reuses the saved connection through a fake transport that reports each requested path to asked
// before it answers, so swap tests can act in the middle of a request.
std::string reuseWith(LinkWorld& world, const std::function<void(const std::string&)>& asked) {
    return outcomeOf([&] {
        installer::ExistingConnection::reuse(world.core(),
                                             [&](const std::string& path, const std::string&) {
                                                 asked(path);
                                                 return serviceAnswer(path);
                                             });
    });
}

// Plain reuse: the path observer does nothing.
std::string reuse(LinkWorld& world) {
    return reuseWith(world, [](const std::string&) {});
}

std::string installHelper(LinkWorld& world) {
    return outcomeOf([&] { world.core().installHelper(); });
}

// Runs install with empty options on a local copy of the core, the same shape installAfterDownload
// uses when it attaches a download observer.
std::string install(LinkWorld& world) {
    return outcomeOf([&] {
        auto core = world.core();
        core.install({});
    });
}

// Returns a step that prepares a role workspace. With parent set, the workspace goes into that
// folder under home; otherwise it goes to the default location. The returned profile is discarded,
// and only the outcome counts.
Step prepareProfile(std::string role, std::optional<std::string> parent = std::nullopt) {
    return [role, parent](LinkWorld& world) {
        return outcomeOf([&] {
            const auto chosen =
                parent ? std::optional<fs::path>(world.home() / *parent) : std::nullopt;
            (void)skills::prepareProfile(world.core(), role, chosen);
        });
    };
}

// Returns a step that installs the role's global skills from the world's package, with ws-<role>
// under home as the workspace; installGlobal("analyst") uses home/ws-analyst.
Step installGlobal(std::string role) {
    return [role](LinkWorld& world) {
        return outcomeOf([&] {
            skills::installGlobal(world.locations(), LinkWorld::package(), role,
                                  world.home() / ("ws-" + role));
        });
    };
}

// Runs the local MCP repair with a check callback that first calls duringCheck and then hands 3
// back to the repair as the check's result.
std::string repairWith(LinkWorld& world, const std::function<void()>& duringCheck) {
    return outcomeOf([&] {
        mcp::McpCancellation cancellation;
        (void)mcp::LocalMcp::repair(world.core(), cancellation,
                                    [&](const InstallerCore&, mcp::McpCancellation&) {
                                        duringCheck();
                                        return 3;
                                    });
    });
}

std::string repair(LinkWorld& world) {
    return repairWith(world, [] {});
}

// Loads the offer at the fixed test time, with a date formatter that always gives the same text.
// The loader returns an optional rather than going through outcomeOf, so an absent offer maps to
// kNoOffer.
std::string loadPromo(LinkWorld& world) {
    const auto offer = promo::loadPromoOffer(
        world.resources(), world.core().deployment(), promo::test::kNow,
        [](std::chrono::system_clock::time_point) { return std::string("15 июл. 2030 г."); });
    return offer ? kPassed : kNoOffer;
}

// ---- The states the steps meet ----

void nothing(LinkWorld&) {}

// Minimal helper settings with an empty orvek provider, enough for applyPreset to run.
void helperConfiguration(LinkWorld& world) {
    world.write(fs::path("home") / kJsonc, R"({"provider": {"orvek": {}}})");
}

// ASSERT_EQ inside a void helper only returns from that helper, which is why every test checks
// HasFatalFailure after calling prepare.
void presetApplied(LinkWorld& world) {
    helperConfiguration(world);
    ASSERT_EQ(applyPreset(world), kPassed);
}

void desktopSeeded(LinkWorld& world) {
    ASSERT_EQ(prepareDesktop(world), kPassed);
}

void savedConnection(LinkWorld& world) {
    world.write(fs::path("home") / kJsonc, kConnection);
    world.write(fs::path("home") / kKey, "sk-orvek-0123456789abcdef\n");
}

void helperOffered(LinkWorld& world) {
    world.offerHelperArchive();
}

// Installs the helper once so the archive lands in the download cache, then deletes the helper
// binary so the next installHelper has to use the cached archive.
void archiveCached(LinkWorld& world) {
    world.offerHelperArchive();
    ASSERT_EQ(installHelper(world), kPassed);
    fs::remove(world.core().helper());
}

void imageOffered(LinkWorld& world) {
    world.offerImage();
}

// Installs the app into the user's Applications folder so that install finds it there.
void foundInHome(LinkWorld& world) {
    world.offerImage();
    world.installOpenCode(world.home() / "Applications");
}

// Installs the app into the system Applications folder, the Anchor::systemApplications site.
void foundOnTheMac(LinkWorld& world) {
    world.offerImage();
    world.installOpenCode(world.systemApplications());
}

// Creates the folder that WorkspaceInChosenFolder passes as the parent.
void chosenFolder(LinkWorld& world) {
    fs::create_directories(world.home() / "Chosen");
}

void workspaceMade(LinkWorld& world) {
    ASSERT_EQ(prepareProfile("developer")(world), kPassed);
}

void skillsInstalled(LinkWorld& world) {
    ASSERT_EQ(installGlobal("developer")(world), kPassed);
}

void transactionInterrupted(LinkWorld& world) {
    // A run that stopped right after its undo record was written.
    struct Stop {};
    // The crash-point callback throws a local type at the recorded point, abandoning installGlobal
    // right after its undo record exists. Catching only Stop lets any other exception fail the
    // test.
    try {
        skills::installGlobal(world.locations(), LinkWorld::package(), "developer",
                              world.home() / "ws-developer",
                              {.crashPoints = [](base::CrashPoint point, std::string_view) {
                                  if (point == base::CrashPoint::recorded)
                                      throw Stop{};
                              }});
    } catch (const Stop&) {
    }
    // Without the pending record, UndoRecordRecovered would only be testing a plain first install.
    ASSERT_TRUE(fs::exists(world.home() / kPending));
}

void remoteMcpEntry(LinkWorld& world) {
    // The remote OAuth entry of the test deployment's service, the one the repair replaces.
    const JsonValue configuration = {
        {"mcp", {{"orvek", sandbox::remoteMcpEntry(world.core().deployment().apiBase)}}}};
    // Written as indented JSON followed by a newline.
    world.write(fs::path("home") / kJsonc, configuration.dump(2) + "\n");
}

// Adds the preset overlay and its marker with identical bytes, so the repair finds both files to
// inspect.
void remoteMcpEntryWithPreset(LinkWorld& world) {
    remoteMcpEntry(world);
    const auto preset =
        config::presetBytes(base::readObject(world.resources() / "free-provider.json"));
    world.write(fs::path("home") / kOverlay, preset);
    world.write(fs::path("home") / kMarker, preset);
}

// ---- Every path the wizard reads or writes ----

struct Site {
    const char* name;
    // Root the path hangs from; components() puts this folder at index 0.
    Anchor anchor;
    const char* path; // below the anchor
    // Sets up the disk before the step; it may fail an assertion, which the tests detect with
    // HasFatalFailure.
    Prepare prepare;
    // The wizard action under test; it returns kPassed or the message it refused with.
    Step step;
    /// What the user is told when a link stands in the path.
    const char* refusal = kLink;
    /// Components (0 the anchor) the wizard only tests for existence, following links: where
    /// the link leads nowhere usable, it finds nothing there and goes on without it.
    int existenceOnly = -1;
};

// Lets gtest print a Site by its name in failure messages instead of dumping its bytes.
void PrintTo(const Site& site, std::ostream* out) {
    *out << site.name;
}

// Names each instantiated test after its site, for example
// Links/LinkedPath.WithoutLinksTheStepSucceeds/PresetWritesOverlay.
std::string nameOf(const ::testing::TestParamInfo<Site>& info) {
    return info.param.name;
}

const std::vector<Site>& sites() {
    // A function-local static, so ValuesIn reads one table that stays put. Entries that leave out
    // the last two fields get the kLink refusal and no existence-only components.
    static const std::vector<Site> table = {
        // The model preset beside the helper's settings, its marker, and the resources it reads.
        {"PresetReadsHelperSettings", Anchor::home, kJsonc, helperConfiguration, applyPreset},
        {"PresetWritesOverlay", Anchor::home, kOverlay, helperConfiguration, applyPreset},
        {"PresetWritesMarker", Anchor::home, kMarker, helperConfiguration, applyPreset},
        {"PresetReadsFreeProvider", Anchor::resources, "free-provider.json", helperConfiguration,
         applyPreset},
        {"PresetReadsManifest", Anchor::resources, "payloads.json", helperConfiguration,
         applyPreset},
        {"PresetRecheckOverlay", Anchor::home, kOverlay, presetApplied, applyPreset},
        {"PresetRecheckMarker", Anchor::home, kMarker, presetApplied, applyPreset},
        // Desktop defaults under the home, first seeded and then found seeded.
        {"DesktopWritesState", Anchor::home, kDesktopState, nothing, prepareDesktop},
        {"DesktopWritesMarker", Anchor::home, kDesktopMarker, nothing, prepareDesktop},
        {"DesktopReadsState", Anchor::home, kDesktopState, desktopSeeded, prepareDesktop},
        {"DesktopReadsMarker", Anchor::home, kDesktopMarker, desktopSeeded, prepareDesktop},
        // The saved connection: settings patched in place, the key file read.
        {"ReusePatchesSettings", Anchor::home, kJsonc, savedConnection, reuse},
        {"ReuseReadsKey", Anchor::home, kKey, savedConnection, reuse},
        // The helper and the download cache.
        {"HelperVerified", Anchor::home, kHelper, nothing, installHelper},
        {"HelperInstalled", Anchor::home, kHelper, helperOffered, installHelper},
        {"ArchiveDownloaded", Anchor::home, kCachedArchive, helperOffered, installHelper},
        {"ArchiveFromCache", Anchor::home, kCachedArchive, archiveCached, installHelper},
        // OpenCode: found in either Applications folder, or installed into the user's.
        {"OpenCodeFoundInHome", Anchor::home, "Applications/OpenCode.app/Contents/Info.plist",
         foundInHome, install},
        {"OpenCodeFoundOnTheMac", Anchor::systemApplications, "OpenCode.app/Contents/Info.plist",
         foundOnTheMac, install, kLink, 1},
        {"OpenCodeInstalled", Anchor::home, "Applications/OpenCode.app", imageOffered, install},
        {"ImageDownloaded", Anchor::home, kCachedImage, imageOffered, install},
        // Role workspaces: made in the default places or a chosen folder, then adopted.
        {"WorkspaceMade", Anchor::home, kWorkspace, nothing, prepareProfile("developer")},
        {"VideoWorkspaceMade", Anchor::home, "Movies/Orvek Studio", nothing,
         prepareProfile("video")},
        {"WorkspaceInChosenFolder", Anchor::home, "Chosen", chosenFolder,
         prepareProfile("developer", "Chosen")},
        {"WorkspaceMarkerAdopted", Anchor::home,
         "Documents/Orvek Workspaces/developer/.orvek-profile.json", workspaceMade,
         prepareProfile("developer")},
        {"WorkspaceFileAdopted", Anchor::home, "Documents/Orvek Workspaces/developer/notes.md",
         workspaceMade, prepareProfile("developer")},
        {"ToolkitRead", Anchor::resources, "toolkit/profiles/developer/notes.md", nothing,
         prepareProfile("developer")},
        // Global skills, the global instructions and the awareness state with its undo record.
        {"SkillCreated", Anchor::home, kSkill, nothing, installGlobal("developer")},
        {"AgentsCreated", Anchor::home, kAgents, nothing, installGlobal("developer")},
        {"StateCreated", Anchor::home, kState, nothing, installGlobal("developer")},
        {"UndoRecordCreated", Anchor::home, kPending, nothing, installGlobal("developer")},
        {"SkillVerified", Anchor::home, kSkill, skillsInstalled, installGlobal("analyst")},
        {"AgentsReplaced", Anchor::home, kAgents, skillsInstalled, installGlobal("analyst")},
        {"StateReplaced", Anchor::home, kState, skillsInstalled, installGlobal("analyst")},
        {"UndoRecordRecovered", Anchor::home, kPending, transactionInterrupted,
         installGlobal("developer")},
        // The MCP entry repaired in the helper's settings, next to the wizard's overlay.
        {"McpRepairsSettings", Anchor::home, kJsonc, remoteMcpEntry, repair},
        {"McpInspectsOverlay", Anchor::home, kOverlay, remoteMcpEntryWithPreset, repair},
        {"McpInspectsMarker", Anchor::home, kMarker, remoteMcpEntryWithPreset, repair},
        // The promo record shipped in the resources: a doubtful one is simply no offer.
        {"PromoRecord", Anchor::resources, "promo.json", nothing, loadPromo, kNoOffer},
    };
    return table;
}

/// The anchor and each component below it, down to the file itself.
std::vector<fs::path> components(const LinkWorld& world, Anchor anchor, const fs::path& path) {
    // Index 0 is the anchor, and each path part appends one entry. kJsonc gives anchor,
    // anchor/.config, anchor/.config/opencode and anchor/.config/opencode/opencode.jsonc.
    std::vector<fs::path> chain = {world.anchor(anchor)};
    for (const auto& part : path)
        chain.push_back(chain.back() / part);
    return chain;
}

// Counts the entries components() returns: one for the anchor plus one per path part, for example
// 4 for .config/opencode/opencode.jsonc.
std::size_t chainLength(const fs::path& path) {
    return 1 + static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// The link kinds planted at each component: one leading to a file, one to a folder, and one to
// nothing.
constexpr LinkKind kKinds[] = {LinkKind::file, LinkKind::folder, LinkKind::dangling};

class LinkedPath : public ::testing::TestWithParam<Site> {};

// Baseline: every prepared state and step succeeds with no links present, so a refusal in the next
// test comes from the link alone.
TEST_P(LinkedPath, WithoutLinksTheStepSucceeds) {
    const auto& site = GetParam();
    LinkWorld world;
    site.prepare(world);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(site.step(world), kPassed);
}

TEST_P(LinkedPath, EveryComponentAsALinkIsRefusedAndNothingIsWrittenThroughIt) {
    const auto& site = GetParam();
    const auto count = chainLength(site.path);
    // Tries every component, the anchor included, with every link kind, each in a fresh world.
    for (std::size_t index = 0; index < count; ++index) {
        for (const auto kind : kKinds) {
            LinkWorld world;
            site.prepare(world);
            ASSERT_FALSE(HasFatalFailure());
            const auto component = components(world, site.anchor, site.path)[index];
            SCOPED_TRACE(std::string(site.name) + ": " + kindName(kind) + " at " +
                         component.lexically_relative(world.home().parent_path()).string());
            // plant replaces the component with a link of this kind. linkSide takes a snapshot of
            // both the link and what it leads to, so the test can prove the step changed neither.
            const auto target = world.plant(component, kind);
            const auto before = linkSide(component, target);

            const auto outcome = site.step(world);

            // A dangling link, or a file where a folder should be, leads to nothing at all.
            const int depth = static_cast<int>(index);
            // Only components at or above existenceOnly are merely looked up. There a dangling
            // link finds nothing, and a file link finds nothing only above the last such
            // component, where a folder was expected. For OpenCodeFoundOnTheMac (existenceOnly 1):
            // a dangling link at depth 0 or 1 passes, and a file link at depth 0 passes. A file
            // link at depth 1, a folder link anywhere, and any link at depth 2 or 3 are refused.
            const bool foundNothing = depth <= site.existenceOnly &&
                                      (kind == LinkKind::dangling ||
                                       (kind == LinkKind::file && depth < site.existenceOnly));
            EXPECT_EQ(outcome, foundNothing ? kPassed : site.refusal);
            const auto after = linkSide(component, target);
            // Nothing at the link's target may be created, changed or removed, and the link itself
            // must stay exactly as planted.
            EXPECT_EQ(changedEntries(before.target, after.target), std::vector<std::string>{});
            EXPECT_EQ(after.link, before.link);
        }
    }
}

// Runs both tests once per site, named by nameOf.
INSTANTIATE_TEST_SUITE_P(Links, LinkedPath, ::testing::ValuesIn(sites()), nameOf);

// ---- Links swapped in between a check and the use, where a test hook reaches ----

struct Swap {
    const char* name;
    Anchor anchor;
    const char* path;
    Prepare prepare;
    // Runs the action and calls swap from the hook the entry names.
    HookedStep step;
    /// The hook sits after the last check, right before the one rename onto the file's name:
    /// a link put at the name itself then is replaced, never followed.
    bool renamesOntoTheName = false;
};

// Prints a Swap by its name in failure messages.
void PrintTo(const Swap& swap, std::ostream* out) {
    *out << swap.name;
}

std::string nameOfSwap(const ::testing::TestParamInfo<Swap>& info) {
    return info.param.name;
}

// Returns a preset step whose crash-point callback swaps the link in at the given point only;
// other points pass through.
HookedStep presetAt(base::CrashPoint point) {
    return [point](LinkWorld& world, const std::function<void()>& swap) {
        return outcomeOf([&] {
            world.core().applyPreset(world.core().globalConfig(),
                                     [&](base::CrashPoint step, std::string_view) {
                                         if (step == point)
                                             swap();
                                     });
        });
    };
}

// Calls swap at every crash point. The test's swap ignores every call after the first, so the link
// appears at the first point reached.
std::string desktopBetweenStateAndMarker(LinkWorld& world, const std::function<void()>& swap) {
    return outcomeOf([&] {
        InstallerCore::prepareDesktopDefaults(world.core().desktopData(),
                                              [&](base::CrashPoint, std::string_view) { swap(); });
    });
}

// Swaps the link in while the fake service answers the models request, partway through the reuse.
std::string reuseDuringModels(LinkWorld& world, const std::function<void()>& swap) {
    return reuseWith(world, [&](const std::string& path) {
        if (path == "models")
            swap();
    });
}

// Repair with the swap run inside the check callback, before that callback returns 3.
std::string repairDuringCheck(LinkWorld& world, const std::function<void()>& swap) {
    return repairWith(world, swap);
}

// The user's own settings. userSettings writes them, and guardedWriteAt passes the same bytes to
// the guarded write alongside the new light-theme content.
constexpr const char* kUserBytes = "{\"theme\": \"dark\"}\n";

void userSettings(LinkWorld& world) {
    world.write(fs::path("home") / kJsonc, kUserBytes);
}

// Guarded write of the settings file with the swap at one crash point; the table goes through
// checked, staged, written, rechecked, backedUp and verified.
HookedStep guardedWriteAt(base::CrashPoint point) {
    return [point](LinkWorld& world, const std::function<void()>& swap) {
        return outcomeOf([&] {
            config::PreservedConfig::write(world.home() / kJsonc, kUserBytes,
                                           "{\"theme\": \"light\"}\n",
                                           [&](base::CrashPoint step, std::string_view) {
                                               if (step == point)
                                                   swap();
                                           });
        });
    };
}

// Prepares the default developer workspace and swaps at the marked crash point.
std::string workspaceBeforeMove(LinkWorld& world, const std::function<void()>& swap) {
    return outcomeOf([&] {
        (void)skills::prepareProfile(world.core(), "developer", std::nullopt,
                                     [&](base::CrashPoint point, std::string_view) {
                                         if (point == base::CrashPoint::marked)
                                             swap();
                                     });
    });
}

// Matches crash points by their describe() text, so an entry can aim at a point tied to one
// subject, such as the AGENTS.md commit, and not at every occurrence of the bare point.
HookedStep skillsAt(std::string point) {
    return [point](LinkWorld& world, const std::function<void()>& swap) {
        return outcomeOf([&] {
            skills::installGlobal(
                world.locations(), LinkWorld::package(), "developer", world.home() / "ws-developer",
                {.crashPoints = [&](base::CrashPoint step, std::string_view subject) {
                    if (base::describe(step, subject) == point)
                        swap();
                }});
        });
    };
}

// The download observer hears the end of curl's transfer before the file is checked and moved.
std::string helperAfterDownload(LinkWorld& world, const std::function<void()>& swap) {
    return outcomeOf([&] {
        auto core = world.core();
        // An empty progress value marks the end of the transfer. Only then is the link swapped in,
        // so progress updates during the download leave the disk alone.
        core.setDownloadObserver([&](const std::optional<installer::DownloadProgress>& progress) {
            if (!progress)
                swap();
        });
        core.installHelper();
    });
}

// Same hook as helperAfterDownload, placed around the full install.
std::string installAfterDownload(LinkWorld& world, const std::function<void()>& swap) {
    return outcomeOf([&] {
        auto core = world.core();
        core.setDownloadObserver([&](const std::optional<installer::DownloadProgress>& progress) {
            if (!progress)
                swap();
        });
        core.install({});
    });
}

// This local alias shadows the file-level Step type inside this function, so entries can write
// Step::checked for crash points.
const std::vector<Swap>& swaps() {
    using Step = base::CrashPoint;
    static const std::vector<Swap> table = {
        {"PresetSettingsAfterMarker", Anchor::home, kJsonc, helperConfiguration,
         presetAt(base::CrashPoint::marked)},
        {"PresetOverlayBeforeMove", Anchor::home, kOverlay, helperConfiguration,
         presetAt(base::CrashPoint::written)},
        {"DesktopMarkerAfterState", Anchor::home, kDesktopMarker, nothing,
         desktopBetweenStateAndMarker},
        {"ReuseSettingsDuringRequest", Anchor::home, kJsonc, savedConnection, reuseDuringModels},
        {"ReuseKeyDuringRequest", Anchor::home, kKey, savedConnection, reuseDuringModels},
        {"McpSettingsDuringCheck", Anchor::home, kJsonc, remoteMcpEntry, repairDuringCheck},
        {"GuardedWriteChecked", Anchor::home, kJsonc, userSettings, guardedWriteAt(Step::checked)},
        {"GuardedWriteStaged", Anchor::home, kJsonc, userSettings, guardedWriteAt(Step::staged)},
        {"GuardedWriteWritten", Anchor::home, kJsonc, userSettings, guardedWriteAt(Step::written)},
        {"GuardedWriteRechecked", Anchor::home, kJsonc, userSettings,
         guardedWriteAt(Step::rechecked)},
        {"GuardedWriteBackedUp", Anchor::home, kJsonc, userSettings,
         guardedWriteAt(Step::backedUp)},
        {"GuardedWriteVerified", Anchor::home, kJsonc, userSettings, guardedWriteAt(Step::verified),
         true},
        {"ArchiveAfterDownload", Anchor::home, kCachedArchive, helperOffered, helperAfterDownload},
        {"HelperAfterArchiveDownload", Anchor::home, kHelper, helperOffered, helperAfterDownload},
        {"ImageAfterDownload", Anchor::home, kCachedImage, imageOffered, installAfterDownload},
        {"InstalledAppAfterDownload", Anchor::home, "Applications/OpenCode.app", imageOffered,
         installAfterDownload},
        {"WorkspaceBeforeMove", Anchor::home, kWorkspace, nothing, workspaceBeforeMove},
        {"AgentsAfterUndoRecord", Anchor::home, kAgents, nothing, skillsAt("recorded")},
        {"StateAfterAgents", Anchor::home, kState, nothing, skillsAt("AGENTS.md committed")},
    };
    return table;
}

class SwappedPath : public ::testing::TestWithParam<Swap> {};

TEST_P(SwappedPath, EveryComponentSwappedForALinkIsRefusedAndNothingIsWrittenThroughIt) {
    const auto& swap = GetParam();
    // Same component chain as LinkedPath; here each link is swapped in during the step instead of
    // planted before it.
    const auto count = chainLength(swap.path);
    for (std::size_t index = 0; index < count; ++index) {
        for (const auto kind : kKinds) {
            LinkWorld world;
            swap.prepare(world);
            ASSERT_FALSE(HasFatalFailure());
            const auto component = components(world, swap.anchor, swap.path)[index];
            SCOPED_TRACE(std::string(swap.name) + ": " + kindName(kind) + " swapped in at " +
                         component.lexically_relative(world.home().parent_path()).string());
            // The link leads to a place that looks like the user's as it was before the step.
            const auto target = world.lookalike(component, kind);
            // Stays empty until the hook runs. The first call swaps and takes the snapshot, and
            // later calls return at once, so a hook reached more than once swaps only once.
            std::optional<LinkSide> before;
            const auto outcome = swap.step(world, [&] {
                if (before)
                    return;
                world.swapIn(component, target);
                before = linkSide(component, target);
            });

            // A case whose hook never fires proves nothing, so it fails and shows the outcome that
            // ended the step.
            ASSERT_TRUE(before.has_value()) << "the hook was never reached: " << outcome;
            const auto after = linkSide(component, target);
            EXPECT_EQ(changedEntries(before->target, after.target), std::vector<std::string>{});
            // Success is expected only for an entry flagged renamesOntoTheName, and only at the
            // last component, the file name itself. There the rename replaces the link, so no link
            // remains at the name, and the lookalike target must still be untouched.
            if (swap.renamesOntoTheName && index + 1 == count) {
                EXPECT_EQ(outcome, kPassed);
                EXPECT_EQ(after.link, "");
                continue;
            }
            // Past a check, the next use refuses with the platform's own error, or the guarded
            // writer's when its rename finds nothing to move.
            EXPECT_TRUE(outcome == kLink || outcome.starts_with("errno ") ||
                        outcome == kUnsupported)
                << outcome;
            // Outside that rename case, the swapped-in link itself must survive unchanged.
            EXPECT_EQ(after.link, before->link);
        }
    }
}

// Runs the swap test once per entry, named by nameOfSwap.
INSTANTIATE_TEST_SUITE_P(Links, SwappedPath, ::testing::ValuesIn(swaps()), nameOfSwap);

} // namespace
} // namespace orvek::test
