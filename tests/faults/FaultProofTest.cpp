// Every file-system call of every writing operation failed in turn. For each operation the
// driver runs once to count the calls its thread makes, then once per call number with that
// call failing (ENOSPC, EIO, EACCES) and, for a write, once with the write cut short. After each
// run every file of the home holds its old or its new state, nothing stays behind under a
// temporary name, and the user is shown a Russian sentence, never success, unless the run
// tolerated the failure and finished exactly as an undisturbed one.
//
// By default a sample of call numbers with EIO alone is run; ORVEK_FAULTS_FULL=1 runs all.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Fixtures.h"
#include "McpScenarios.h"
#include "SimulatedMac.h"
#include "Snapshot.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "base/FilePrimitives.h"
#include "base/ProcessEnvironment.h"
#include "base/ProcessRunner.h"
#include "base/TempFolder.h"
#include "config/ProductLists.h"
#include "installer/InstallerCore.h"

namespace orvek::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Files = std::map<std::string, SnapshotEntry>;

const fs::path kDriver = ORVEK_FAULT_DRIVER;
const fs::path kFiuRun = "/usr/bin/fiu-run";

// The helper stand-in's own state and record of its calls are no user files.
const std::regex kNotCompared("^\\.orvek-sandbox(/.*)?$");
// Backups stay for good beside the files they keep (guarded writes, replaced global skills).
const std::regex kBackup("^(.*)\\.(orvek-backup|backup)-<uuid>$");
const std::regex
    kUuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");

// The home's files by path, with the random part of generated names (stagings) made the same
// in every run; backups apart, by the path of the file each keeps.
Files filesOf(const fs::path& home, std::multimap<std::string, std::string>* backups = nullptr) {
    Files files;
    for (auto& [path, entry] : snapshot(home)) {
        if (std::regex_match(path, kNotCompared))
            continue;
        auto name = std::regex_replace(path, kUuid, "<uuid>");
        std::smatch backup;
        if (std::regex_match(name, backup, kBackup)) {
            if (backups != nullptr)
                backups->emplace(backup[1].str(), entry.content);
            continue;
        }
        files.emplace(std::move(name), std::move(entry));
    }
    return files;
}

std::string describe(const std::optional<SnapshotEntry>& entry) {
    if (!entry)
        return "absent";
    std::ostringstream out;
    PrintTo(*entry, &out);
    return out.str();
}

// A finished Russian sentence: a capital Cyrillic letter first, a full stop last.
bool russianSentence(const std::string& text) {
    if (text.size() < 4 || text.back() != '.')
        return false;
    const auto first = static_cast<unsigned char>(text[0]);
    const auto second = static_cast<unsigned char>(text[1]);
    const bool capital = (first == 0xD0 && ((second >= 0x90 && second <= 0xAF) || second == 0x81));
    return capital && text.find("filesystem error") == std::string::npos;
}

struct Machine {
    TempHome& scratch;
    sandbox::SimulatedMac& mac;
    installer::InstallerCore& core;
};

// One writing operation: how its home is prepared and which extra arguments it takes.
struct FaultPath {
    const char* operation;
    std::function<std::vector<std::string>(const Machine&)> prepare;
    /// Whether a failure may leave the awareness undo record, which the next run's recovery
    /// must then turn into both old or both new files.
    bool undoRecord = false;
    /// Temporary folders of the wizard's own that it removes ignoring errors: they may stay
    /// when the failed call was one of that removal's.
    const char* cleanup = nullptr;
    /// Unfinished downloads a failure leaves on purpose for the next run, which must then end
    /// exactly as an undisturbed run does.
    const char* resumable = nullptr;
};

// Names the path in gtest's messages instead of dumping its bytes.
void PrintTo(const FaultPath& path, std::ostream* out) {
    *out << path.operation;
}

// The calls a removal of a folder makes (the standard library opens each folder it walks with
// openat).
bool removing(const std::string& point) {
    return (point.starts_with("posix/io/dir/") && point != "posix/io/dir/rename") ||
           point == "posix/stdio/remove" || point == "orvek/fs/rmdir" ||
           point == "orvek/fs/unlinkat" || point == "orvek/fs/openat";
}

constexpr const char* kStagings =
    "^Library/Application Support/Orvek/OpenCodeSetup/0\\.1\\.0/(helper-stage|mount)-<uuid>(/.*)?$";

// The folder of unfinished downloads, removed ignoring errors once empty, with or without the
// stagings of the helper's installation.
constexpr const char* kUnfinishedFolder =
    "^Library/Application Support/Orvek/OpenCodeSetup/0\\.1\\.0/incomplete$";
constexpr const char* kStagingsAndUnfinishedFolder =
    "^Library/Application Support/Orvek/OpenCodeSetup/0\\.1\\.0/"
    "((helper-stage|mount)-<uuid>(/.*)?|incomplete)$";

constexpr const char* kUnfinished =
    "^Library/Application Support/Orvek/OpenCodeSetup/0\\.1\\.0/incomplete(/[^/]+\\.[0-9a-f]{64})?$";

constexpr const char* kPending = ".config/opencode/.orvek-awareness-pending.json";
constexpr const char* kAgents = ".config/opencode/AGENTS.md";
constexpr const char* kState = ".config/opencode/.orvek-awareness.json";

constexpr const char* kUserAgents = "# Мои правила\n\nОтвечай коротко.\n";

const std::vector<FaultPath>& faultPaths() {
    static const std::vector<FaultPath> kPaths = {
        {"preserved-write",
         [](const Machine& m) -> std::vector<std::string> {
             m.mac.saveConnection();
             const auto target = m.mac.openCodeConfig() / "opencode.jsonc";
             const auto expected = base::readWhole(target);
             auto updated = json::parse(expected);
             updated["theme"] = "orvek";
             m.scratch.write("inputs/expected", expected);
             m.scratch.write("inputs/updated", updated.dump(2) + "\n");
             return {"target=" + target.string(),
                     "expected=" + (m.scratch / "inputs/expected").string(),
                     "updated=" + (m.scratch / "inputs/updated").string()};
         }},
        {"model-preset",
         [](const Machine& m) -> std::vector<std::string> {
             m.core.installHelper();
             m.mac.saveConnection();
             return {};
         }},
        {"desktop-defaults", [](const Machine&) -> std::vector<std::string> { return {}; }},
        {"download", [](const Machine&) -> std::vector<std::string> { return {}; }, false,
         kUnfinishedFolder, kUnfinished},
        {"helper-install", [](const Machine&) -> std::vector<std::string> { return {}; }, false,
         kStagingsAndUnfinishedFolder, kUnfinished},
        {"install",
         [](const Machine& m) -> std::vector<std::string> {
             m.mac.cacheDownloads();
             return {};
         },
         false, kStagings},
        {"workspace", [](const Machine&) -> std::vector<std::string> { return {}; }, true},
        {"global-skills",
         [](const Machine& m) -> std::vector<std::string> {
             base::directory(m.core.globalConfig());
             base::create(m.core.globalConfig() / "AGENTS.md", kUserAgents);
             return {};
         },
         true},
        {"awareness",
         [](const Machine& m) -> std::vector<std::string> {
             base::directory(m.core.globalConfig());
             base::create(m.core.globalConfig() / "AGENTS.md", kUserAgents);
             return {};
         },
         true},
        {"mcp-repair",
         [](const Machine& m) -> std::vector<std::string> {
             m.core.installHelper();
             m.mac.saveConnection();
             const auto settings = m.mac.openCodeConfig() / "opencode.jsonc";
             auto configuration = json::parse(base::readWhole(settings));
             configuration["mcp"] = {
                 {"orvek", sandbox::remoteMcpEntry(std::string("https://") +
                                                   sandbox::SimulatedMac::kApiHost)}};
             fs::remove(settings);
             base::create(settings, configuration.dump(2) + "\n");
             return {};
         }},
    };
    return kPaths;
}

// The write points of libfiu's wrappers, whose calls can also be cut short.
bool isWrite(const std::string& point) {
    return point == "posix/io/rw/write" || point == "posix/io/rw/pwrite" ||
           point == "posix/io/rw/writev" || point == "posix/io/rw/pwritev";
}

struct DriverRun {
    std::string plan;
    std::size_t call = 0;
    std::string point;
};

class FaultProof : public ::testing::TestWithParam<FaultPath> {
protected:
    FaultProof()
        : mac(scratch / "home", scratch / "machine",
              {fs::path(ORVEK_SANDBOX_STAND_INS), ORVEK_SANDBOX_HELPER, ORVEK_RESOURCES_DIR}),
          core(mac.resources(), mac.home(), std::nullopt, mac.deployment(),
               std::make_shared<AmpleSpace>()) {
        environment = base::currentEnvironment();
        environment.erase("XDG_CONFIG_HOME");
        for (const char* name : config::overrideVariables)
            environment.erase(name);
        environment.insert_or_assign("HOME", mac.home().string());
        environment.insert_or_assign("TMPDIR", (scratch / "tmp").string());
    }

    // Puts the home back as it was prepared, with an empty temporary folder.
    void restore() {
        base::removeTree(mac.home());
        base::removeTree(scratch / "tmp");
        fs::create_directory(scratch / "tmp");
        const auto copied =
            base::run("/bin/cp", {"-a", (scratch / "pristine").string(), mac.home().string()},
                      std::nullopt, 60);
        ASSERT_EQ(copied.status, 0) << copied.standardError;
    }

    base::ProcessResult drive(const std::string& plan, const std::string& operation = "") {
        std::vector<std::string> arguments = {"-x", "-f", ""};
        arguments.insert(arguments.end(),
                         {kDriver.string(), plan,
                          operation.empty() ? GetParam().operation : operation,
                          "home=" + mac.home().string(), "resources=" + mac.resources().string()});
        const auto deployment = mac.deployment();
        arguments.insert(
            arguments.end(),
            {"pgrep=" + deployment.pgrep.string(), "curl=" + deployment.curl.string(),
             "hdiutil=" + deployment.hdiutil.string(), "ditto=" + deployment.ditto.string(),
             "codesign=" + deployment.codesign.string(), "tar=" + deployment.tar.string(),
             "systemApplications=" + deployment.systemApplications.string(),
             "apiBase=" + deployment.apiBase, "webHost=" + deployment.webHost,
             "helperArchiveHash=" + deployment.helperArchiveHash,
             "extraTrustedCa=" + deployment.extraTrustedCa->string(),
             "apiConnectTo=" + *deployment.apiConnectTo});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return base::run(kFiuRun, arguments, environment, 300);
    }

    // Each file of `now` as it was before the operation or as an undisturbed run left it;
    // `except` may be anything.
    void oldOrNew(const Files& now, const char* except, const std::optional<std::regex>& leftover,
                  std::vector<std::string>& faults) {
        std::set<std::string> paths;
        for (const Files* files : std::initializer_list<const Files*>{&before, &after, &now})
            for (const auto& [path, entry] : *files)
                paths.insert(path);
        paths.erase(except);
        for (const auto& path : paths) {
            const auto state = stateIn(now, path);
            if (state == stateIn(before, path) || state == stateIn(after, path))
                continue;
            if (leftover && !stateIn(after, path) && std::regex_match(path, *leftover)) {
                cleanupLeftovers.insert(path);
                continue;
            }
            faults.push_back(path + " is neither old nor new: " + describe(state));
        }
    }

    // Each backup holds a whole version of the file it keeps.
    void wholeBackups(const std::multimap<std::string, std::string>& backups,
                      std::vector<std::string>& faults) const {
        for (const auto& [path, bytes] : backups) {
            const auto old = stateIn(before, path);
            const auto updated = stateIn(after, path);
            if (!(old && old->content == bytes) && !(updated && updated->content == bytes))
                faults.push_back("a backup of " + path + " holds neither version");
        }
    }

    static std::optional<SnapshotEntry> stateIn(const Files& files, const std::string& path) {
        const auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    }

    // What is wrong after a run with one call failed or cut short; empty when nothing is.
    std::vector<std::string> check(const base::ProcessResult& result, bool& tolerated,
                                   bool& recovered) {
        std::vector<std::string> faults;
        const std::string outcome = result.standardOutput.substr(
            0, result.standardOutput.empty() ? 0 : result.standardOutput.size() - 1);
        if (result.signaled || (result.status != 0 && result.status != 1))
            faults.push_back("ended with status " + std::to_string(result.status) +
                             (result.signaled ? " (signal)" : "") + ": " + result.standardError);
        std::multimap<std::string, std::string> backups;
        const auto now = filesOf(mac.home(), &backups);
        const auto struckAt = result.standardError.find("struck: ");
        const auto struck =
            struckAt == std::string::npos
                ? std::string()
                : result.standardError.substr(
                      struckAt + 8, result.standardError.find('\n', struckAt) - struckAt - 8);
        // The calls come in the same order in every run, so the planned one is always reached.
        if (struck.empty())
            faults.push_back("the planned call was never reached");
        std::optional<std::regex> leftover;
        if (GetParam().cleanup != nullptr && removing(struck))
            leftover.emplace(GetParam().cleanup);
        if (outcome == "ok") {
            tolerated = true;
            auto compared = now;
            if (leftover)
                std::erase_if(compared, [&leftover](const auto& item) {
                    return std::regex_match(item.first, *leftover);
                });
            if (compared != after)
                faults.push_back("success was reported but the home is not as after success");
        } else if (!russianSentence(outcome)) {
            faults.push_back("not a Russian sentence: " + outcome);
        }
        const bool pending = GetParam().undoRecord && now.contains(kPending);
        // An unfinished download stands where neither state has anything; the next run shows
        // what it is worth.
        auto judged = now;
        bool unfinished = false;
        if (GetParam().resumable != nullptr) {
            const std::regex resumable(GetParam().resumable);
            std::erase_if(judged, [&](const auto& item) {
                if (after.contains(item.first) || !std::regex_match(item.first, resumable))
                    return false;
                // The folder alone holds nothing to continue.
                unfinished = unfinished || !item.first.ends_with("/incomplete");
                return true;
            });
        }
        oldOrNew(judged, pending ? kPending : "", leftover, faults);
        wholeBackups(backups, faults);
        if (!fs::is_empty(scratch / "tmp"))
            faults.push_back("the temporary folder is not empty");

        if (unfinished) {
            recovered = true;
            const auto again = drive("count=" + (scratch / "resume-calls").string());
            if (again.standardOutput != "ok\n")
                faults.push_back("the next run did not continue: " + again.standardOutput);
            else if (filesOf(mac.home()) != after)
                faults.push_back("the next run did not end as an undisturbed run");
        }
        if (pending) {
            // Documented to stay after a failure: the next run finishes or undoes the pair.
            recovered = true;
            const auto recovery =
                drive("count=" + (scratch / "recovery-calls").string(), "awareness-recovery");
            backups.clear();
            const auto later = filesOf(mac.home(), &backups);
            const auto pair = [](const Files& side) {
                return std::pair(stateIn(side, kAgents), stateIn(side, kState));
            };
            if (recovery.standardOutput != "ok\n")
                faults.push_back("the recovery failed: " + recovery.standardOutput);
            else if (later.contains(kPending))
                faults.push_back("the recovery left the undo record");
            else if (pair(later) != pair(before) && pair(later) != pair(after))
                faults.push_back("the recovery left AGENTS.md and the state mixed");
            oldOrNew(later, "", std::nullopt, faults);
            wholeBackups(backups, faults);
        }
        return faults;
    }

    TempHome scratch;
    sandbox::SimulatedMac mac;
    installer::InstallerCore core;
    base::Environment environment;
    std::vector<std::string> extra;
    Files before;
    Files after;
    std::set<std::string> cleanupLeftovers;
};

TEST_P(FaultProof, EveryCallFailedLeavesOldOrNewAndSaysSo) {
    const bool full = std::getenv("ORVEK_FAULTS_FULL") != nullptr &&
                      std::string(std::getenv("ORVEK_FAULTS_FULL")) == "1";
    const auto started = std::chrono::steady_clock::now();
    extra = GetParam().prepare({scratch, mac, core});
    const auto copied = base::run(
        "/bin/cp", {"-a", mac.home().string(), (scratch / "pristine").string()}, std::nullopt, 60);
    ASSERT_EQ(copied.status, 0) << copied.standardError;
    restore();
    before = filesOf(mac.home());

    const auto counted = drive("count=" + (scratch / "calls").string());
    ASSERT_EQ(counted.standardOutput, "ok\n") << counted.standardError;
    after = filesOf(mac.home());
    ASSERT_NE(before, after) << "the operation wrote nothing";
    ASSERT_TRUE(fs::is_empty(scratch / "tmp"));
    std::vector<std::string> calls;
    {
        std::istringstream lines(base::readWhole(scratch / "calls"));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
    }
    ASSERT_FALSE(calls.empty());

    // The sample: about twenty call numbers spread over the whole operation, first and last
    // included, and each new folder's first change of mode (a folder made but not set up once
    // stayed behind), with EIO; every number with all three errors in the full run.
    std::set<std::size_t> numbers;
    const std::size_t step = full ? 1 : std::max<std::size_t>(1, calls.size() / 20);
    for (std::size_t n = 1; n <= calls.size(); n += step)
        numbers.insert(n);
    numbers.insert(calls.size());
    for (std::size_t n = 2; n <= calls.size(); ++n)
        if (calls[n - 2] == "orvek/fs/mkdir" && calls[n - 1] == "orvek/fs/chmod")
            numbers.insert(n);
    const std::vector<int> errors =
        full ? std::vector<int>{ENOSPC, EIO, EACCES} : std::vector<int>{EIO};

    std::vector<DriverRun> runs;
    for (const auto n : numbers) {
        for (const int error : errors)
            runs.push_back(
                {"fail=" + std::to_string(n) + "," + std::to_string(error), n, calls[n - 1]});
        if (isWrite(calls[n - 1]))
            runs.push_back({"short=" + std::to_string(n), n, calls[n - 1]});
    }

    std::size_t failed = 0;
    std::size_t recoveries = 0;
    std::vector<std::string> toleratedRuns;
    for (const auto& run : runs) {
        restore();
        const auto result = drive(run.plan);
        bool tolerated = false;
        bool recovered = false;
        const auto faults = check(result, tolerated, recovered);
        recoveries += recovered ? 1 : 0;
        if (tolerated)
            toleratedRuns.push_back(run.plan + " " + run.point);
        if (!faults.empty()) {
            ++failed;
            std::string text;
            for (const auto& fault : faults)
                text += "\n  " + fault;
            ADD_FAILURE() << run.plan << " at " << run.point
                          << " (outcome: " << result.standardOutput << ")" << text;
        }
    }

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::cout << "[faults] " << GetParam().operation << ": calls " << calls.size() << ", runs "
              << runs.size() << ", failing runs " << failed << ", tolerated "
              << toleratedRuns.size() << ", recovered " << recoveries << ", " << seconds << " s\n";
    for (const auto& run : toleratedRuns)
        std::cout << "[faults]   tolerated " << run << "\n";
    for (const auto& path : cleanupLeftovers)
        std::cout << "[faults]   left by a failed cleanup: " << path << "\n";
    std::map<std::string, int> perPoint;
    for (const auto& call : calls)
        ++perPoint[call];
    std::cout << "[faults]   calls by point:";
    for (const auto& [point, count] : perPoint)
        std::cout << " " << point << "=" << count;
    std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultProof, ::testing::ValuesIn(faultPaths()),
                         [](const ::testing::TestParamInfo<FaultPath>& info) {
                             std::string name = info.param.operation;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace orvek::test
