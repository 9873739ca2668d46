#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "Outcome.h"
#include "SandboxServer.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "base/Hashing.h"
#include "base/PlatformError.h"
#include "installer/InstallerCore.h"

namespace orvek::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInvalid = "Неверные сведения о загрузке.";
constexpr const char* kDamaged =
    "Сохранённая загрузка повреждена. Удалите её из кэша мастера и повторите.";
constexpr const char* kNoDownload = "Не удалось скачать компонент. Проверьте интернет и повторите.";
constexpr const char* kChecksum = "Контрольная сумма загрузки не совпала.";
// A transfer that broke off before any byte, where the probe finds no network either.
constexpr const char* kOffline =
    "Нет подключения к интернету: не удаётся найти ни один адрес в сети. Проверьте Wi-Fi или кабель и повторите.";
constexpr const char* kLinkMessage =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";

constexpr const char* kUrl = "https://downloads.example.com/OpenCode-2.1.4-arm64.dmg";
constexpr const char* kName = "OpenCode-2.1.4-arm64.dmg";

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A curl stand-in: records every argument, one a line, then does what the test asks with
// $out, the path given after --output.
class Download : public ::testing::Test {
protected:
    Download() : m_payload(test::pseudoRandomBytes(200'000, 7)) {
        home.write("fixture/payload", m_payload);
    }

    [[nodiscard]] InstallerCore core(double downloadSeconds = 1800) const {
        Deployment deployment;
        deployment.curl = home / "bin/curl";
        deployment.downloadSeconds = downloadSeconds;
        deployment.connectivityProbeUrl = m_probeUrl;
        deployment.proxySettings = [proxy = m_proxy](const std::string&) { return proxy; };
        return InstallerCore(home / "resources", home.path(), home / ".config", deployment);
    }
    [[nodiscard]] fs::path downloads() const { return core().root() / "downloads"; }
    [[nodiscard]] fs::path incomplete() const { return core().root() / "incomplete"; }
    /// Where the unfinished download of `kName` with the payload's hash is kept between tries.
    [[nodiscard]] fs::path unfinished() const {
        return incomplete() / (std::string(kName) + "." + payloadHash());
    }
    void leaveUnfinished(const std::string& bytes) const {
        home.write(unfinished().lexically_relative(home.path()), bytes);
    }
    [[nodiscard]] fs::path target() const { return downloads() / kName; }
    [[nodiscard]] std::string payloadHash() const { return base::hash(m_payload); }
    [[nodiscard]] const std::string& payload() const { return m_payload; }

    void standIn(const std::string& action) const {
        (void)home.script("bin/curl", "out=''\nprev=''\nfor a in \"$@\"; do\n"
                                      "  printf '%s\\n' \"$a\" >> '" +
                                          (home / "curl-args").string() +
                                          "'\n"
                                          "  if [ \"$prev\" = --output ]; then out=$a; fi\n"
                                          "  prev=$a\ndone\n" +
                                          action);
    }
    void servePayload() const {
        standIn("cat '" + (home / "fixture/payload").string() + "' > \"$out\"");
    }

    // Serves the payload from the offset curl continues at (the size of $out), as a server
    // answering a range request does; `firstPart` bytes at most when $out is empty, then exits
    // with `cutStatus`.
    void serveInParts(std::size_t firstPart, int cutStatus) const {
        const std::string payloadPath = (home / "fixture/payload").string();
        standIn("have=$(wc -c < \"$out\")\n"
                "if [ \"$have\" -eq 0 ]; then\n"
                "  head -c " +
                std::to_string(firstPart) + " '" + payloadPath + "' >> \"$out\"\n  exit " +
                std::to_string(cutStatus) +
                "\nfi\n"
                "tail -c +$((have + 1)) '" +
                payloadPath + "' >> \"$out\"");
    }

    [[nodiscard]] bool curlRan() const { return fs::exists(home / "curl-args"); }
    [[nodiscard]] int curlRuns() const {
        if (!curlRan())
            return 0;
        const auto lines = curlArguments();
        return static_cast<int>(std::count(lines.begin(), lines.end(), "-q"));
    }
    [[nodiscard]] std::vector<std::string> curlArguments() const {
        std::vector<std::string> lines;
        std::istringstream text(test::slurp(home / "curl-args"));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // The plain-HTTP address asked after a failure: as a working network answers it, as a
    // sign-in page does, or not at all.
    void probeAnswers(const char* how) {
        const std::string what(how);
        // Port 1 on loopback: nothing listens, the connection is refused at once.
        m_probeUrl = what == "none" ? "http://127.0.0.1:1/hotspot-detect.html"
                                    : m_probe->baseUrl() + "/hotspot-detect.html";
        if (what == "success")
            m_probe->respond(
                "/hotspot-detect.html", 200,
                "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>");
        else if (what == "portal")
            m_probe->redirect("/hotspot-detect.html", "http://portal.example/login");
    }

    test::TempHome home;

private:
    std::string m_payload;
    std::unique_ptr<sandbox::SandboxServer> m_probe = sandbox::SandboxServer::plainHttp();
    std::string m_probeUrl = "http://127.0.0.1:1/hotspot-detect.html";

protected:
    base::ProxySettings m_proxy;
};

// What the download observer heard, with when, in order.
struct Heard {
    std::optional<DownloadProgress> progress;
    std::chrono::steady_clock::time_point at;
};

/// `grew` hears each size the observer is told, as it is told.
std::vector<Heard> downloadWatched(InstallerCore core, const std::string& sha256,
                                   std::optional<std::uint64_t> expected, std::string& outcome,
                                   const std::function<void(std::uint64_t)>& grew = {}) {
    std::vector<Heard> heard;
    core.setDownloadObserver([&](const std::optional<DownloadProgress>& progress) {
        heard.push_back({progress, std::chrono::steady_clock::now()});
        if (progress && grew)
            grew(progress->received);
    });
    outcome = test::outcomeOf([&] { (void)core.download(kUrl, sha256, kName, expected); });
    return heard;
}

TEST_F(Download, RefusesInvalidDetailsBeforeRunningOrCreatingAnything) {
    const std::string good = payloadHash();
    struct Row {
        const char* name;
        std::string url;
        std::string sha256;
        std::string file;
    };
    std::string upper = good;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Row rows[] = {
        {"plain http", "http://downloads.example.com/a.dmg", good, kName},
        {"upper-case scheme", "HTTPS://downloads.example.com/a.dmg", good, kName},
        {"no address", "", good, kName},
        {"upper-case hash", kUrl, upper, kName},
        {"63 digits", kUrl, good.substr(1), kName},
        {"65 digits", kUrl, good + "0", kName},
        {"not hexadecimal", kUrl, good.substr(1) + "g", kName},
        {"name with a slash", kUrl, good, "../OpenCode.dmg"},
        {"name with a trailing slash", kUrl, good, "OpenCode.dmg/"},
        {"empty name", kUrl, good, ""},
        {"dot", kUrl, good, "."},
        {"dot dot", kUrl, good, ".."},
        {"name with a NUL", kUrl, good, std::string("a\0b", 3)},
    };
    servePayload();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(test::outcomeOf([&] { (void)core().download(row.url, row.sha256, row.file); }),
                  test::failureText(kInvalid));
        EXPECT_FALSE(curlRan());
        EXPECT_FALSE(fs::exists(home / "Library"));
    }
}

TEST_F(Download, RunsCurlWithExactlyTheseArguments) {
    servePayload();
    (void)core().download(kUrl, payloadHash(), kName);

    const std::vector<std::string> expected = {"-q",
                                               "--fail",
                                               "--location",
                                               "--proto",
                                               "=https",
                                               "--proto-redir",
                                               "=https",
                                               "--connect-timeout",
                                               "30",
                                               "--max-time",
                                               "1800",
                                               "--speed-limit",
                                               "1",
                                               "--speed-time",
                                               "60",
                                               "--retry",
                                               "2",
                                               "--retry-max-time",
                                               "60",
                                               "--continue-at",
                                               "-",
                                               "--write-out",
                                               "%{http_connect}",
                                               "--output",
                                               unfinished().string(),
                                               kUrl};
    EXPECT_EQ(curlArguments(), expected);
}

// curl's exit status (and the proxy's tunnel answer it writes out) names the cause; the probe
// tells a network that is down from one that wants a sign-in and from one that works.
TEST_F(Download, AFailureNamesItsCauseAndTheNextStep) {
    constexpr const char* kSignIn =
        "Сеть просит войти через браузер, как бывает в гостиницах, кафе и офисах. Откройте любой сайт в браузере, выполните вход в сеть и повторите.";
    constexpr const char* kIntercepted =
        "Защищённое соединение перехвачено: в этой сети сертификат сервера подменяется, поэтому мастер ему не доверяет. Обратитесь к администратору сети или подключитесь к другой сети и повторите.";
    constexpr const char* kProxy =
        "Прокси-сервер требует имя и пароль. Укажите их в настройках прокси (Системные настройки → Сеть) или обратитесь к администратору сети и повторите.";
    constexpr const char* kUnreachable =
        "Сервер не отвечает, хотя интернет работает: возможен временный сбой на его стороне. Подождите немного и повторите.";
    struct Row {
        const char* curl;
        const char* probe;
        std::string expected;
    };
    const Row rows[] = {
        {"exit 6", "none", test::failureText(kOffline, "NETWORK_OFFLINE")},
        {"exit 7", "none", test::failureText(kOffline, "NETWORK_OFFLINE")},
        {"exit 5", "none", test::failureText(kOffline, "NETWORK_OFFLINE")},
        {"exit 7", "success", test::failureText(kUnreachable, "SERVICE_UNREACHABLE")},
        {"exit 28", "success", test::failureText(kUnreachable, "SERVICE_UNREACHABLE")},
        {"exit 35", "success", test::failureText(kUnreachable, "SERVICE_UNREACHABLE")},
        {"exit 56", "success", test::failureText(kUnreachable, "SERVICE_UNREACHABLE")},
        {"exit 60", "success", test::failureText(kIntercepted, "TLS_INTERCEPTED")},
        {"exit 60", "portal", test::failureText(kSignIn, "NETWORK_SIGN_IN_REQUIRED")},
        {"exit 47", "portal", test::failureText(kSignIn, "NETWORK_SIGN_IN_REQUIRED")},
        {"exit 6", "portal", test::failureText(kSignIn, "NETWORK_SIGN_IN_REQUIRED")},
        {"printf 407; exit 56", "none", test::failureText(kProxy, "PROXY_AUTH_REQUIRED")},
        {"exit 22", "success", test::failureText(kNoDownload)},
        {"exit 23", "none", test::failureText(kNoDownload)},
        {"kill -9 $$", "none", test::failureText(kNoDownload)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.curl) + ", probe " + row.probe);
        standIn(row.curl);
        probeAnswers(row.probe);
        EXPECT_EQ(test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName); }),
                  row.expected);
        EXPECT_FALSE(fs::exists(target()));
    }
}

// The Mac's proxy reaches curl in the variables it reads, exceptions in curl's form, and never
// in its arguments, where its password would show in the process list.
TEST_F(Download, TheProxyReachesCurlInItsEnvironmentOnly) {
    m_proxy = {"http://office:s3cret-word@proxy.corp.example:3128", {"*.local", "169.254/16"}};
    standIn("env | grep -i _proxy= | sort > '" + (home / "curl-env").string() + "'\ncat '" +
            (home / "fixture/payload").string() + "' > \"$out\"");
    // The settings, not a proxy variable of whoever runs the tests.
    test::ScopedEnvironment clean;
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        clean.unset(name);
    (void)core().download(kUrl, payloadHash(), kName);
    EXPECT_EQ(test::slurp(home / "curl-env"),
              "HTTPS_PROXY=http://office:s3cret-word@proxy.corp.example:3128\n"
              "NO_PROXY=.local,169.254.0.0/16\n"
              "https_proxy=http://office:s3cret-word@proxy.corp.example:3128\n"
              "no_proxy=.local,169.254.0.0/16\n");
    for (const auto& argument : curlArguments())
        EXPECT_EQ(argument.find("s3cret"), std::string::npos) << argument;
}

TEST_F(Download, StoresTheVerifiedFileUnderItsName) {
    servePayload();
    const auto result = core().download(kUrl, payloadHash(), kName);
    EXPECT_EQ(result, target());
    EXPECT_EQ(test::slurp(result), payload());
    EXPECT_EQ(entries(downloads()), std::vector<std::string>{kName});
}

TEST_F(Download, ReturnsTheCachedFileWithoutRunningCurl) {
    servePayload();
    (void)core().download(kUrl, payloadHash(), kName);
    fs::remove(home / "curl-args");
    // A second run must not need the network at all.
    standIn("exit 6");

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(core().download(kUrl, payloadHash(), kName), target());
        EXPECT_FALSE(curlRan());
        EXPECT_EQ(test::slurp(target()), payload());
    }
}

TEST_F(Download, ReportsADamagedCacheOnEveryRetryAndKeepsIt) {
    servePayload();
    std::string damaged = payload();
    damaged[damaged.size() / 2] ^= 0x01;
    home.write(target().lexically_relative(home.path()), damaged);

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName); }),
                  test::failureText(kDamaged));
        EXPECT_FALSE(curlRan());
        EXPECT_EQ(test::slurp(target()), damaged);
        EXPECT_EQ(entries(downloads()), std::vector<std::string>{kName});
    }
}

TEST_F(Download, FailedTransfersKeepWhatArrivedAndDropWrongBytes) {
    const std::string payloadPath = (home / "fixture/payload").string();
    struct Row {
        const char* name;
        std::string action;
        std::string outcome;
        // What stays to be continued by the next run; absent: nothing, not even the folder.
        std::optional<std::string> kept;
    };
    const Row rows[] = {
        {"curl fails at once", "exit 22", test::failureText(kNoDownload), std::nullopt},
        {"curl fails after part of the file",
         "head -c 1000 '" + payloadPath + "' > \"$out\"\nexit 22", test::failureText(kNoDownload),
         payload().substr(0, 1000)},
        {"killed by a signal", "head -c 1000 '" + payloadPath + "' > \"$out\"\nkill -9 $$",
         test::failureText(kNoDownload), payload().substr(0, 1000)},
        {"cut before any byte", "exit 18", test::failureText(kOffline, "NETWORK_OFFLINE"),
         std::nullopt},
        {"different bytes", "printf 'not the payload' > \"$out\"", test::failureText(kChecksum),
         std::nullopt},
        {"truncated", "head -c 199999 '" + payloadPath + "' > \"$out\"",
         test::failureText(kChecksum), std::nullopt},
        {"payload with one byte more", "cat '" + payloadPath + "' > \"$out\"\nprintf x >> \"$out\"",
         test::failureText(kChecksum), std::nullopt},
        {"nothing written", "exit 0", test::failureText(kChecksum), std::nullopt},
        {"file removed", "rm \"$out\"", test::failureText(kChecksum), std::nullopt},
        {"a pipe instead of a file", "rm \"$out\"; mkfifo \"$out\"", test::failureText(kChecksum),
         std::nullopt},
        {"a folder instead of a file", "rm \"$out\"; mkdir \"$out\"", test::failureText(kChecksum),
         std::nullopt},
        {"a link to the payload", "rm \"$out\"; ln -s '" + payloadPath + "' \"$out\"",
         test::failureText(kChecksum), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standIn(row.action);
        EXPECT_EQ(test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName); }),
                  row.outcome);
        EXPECT_EQ(curlRuns(), 1);
        EXPECT_EQ(entries(downloads()), std::vector<std::string>{});
        if (row.kept) {
            EXPECT_EQ(entries(incomplete()), std::vector<std::string>{unfinished().filename()});
            EXPECT_EQ(test::slurp(unfinished()), *row.kept);
        } else {
            EXPECT_FALSE(fs::exists(incomplete()));
        }
        fs::remove_all(incomplete());
        fs::remove(home / "curl-args");
    }
}

// A transfer that broke off after it grew the file is continued at once, from where it stopped,
// with the same arguments; one that grew nothing is reported.
TEST_F(Download, ContinuesATransferThatBrokeOffAfterItGrewTheFile) {
    struct Row {
        const char* name;
        int status;
        std::size_t firstPart;
        std::string outcome;
        int runs;
    };
    const Row rows[] = {
        {"connection closed early", 18, 70'000, test::kPassed, 2},
        {"receive failure", 56, 70'000, test::kPassed, 2},
        {"stalled", 28, 70'000, test::kPassed, 2},
        {"HTTP/2 stream cut", 92, 70'000, test::kPassed, 2},
        {"HTTP/2 framing error", 16, 70'000, test::kPassed, 2},
        {"cut before any byte", 18, 0, test::failureText(kOffline, "NETWORK_OFFLINE"), 1},
        {"stalled before any byte", 28, 0, test::failureText(kOffline, "NETWORK_OFFLINE"), 1},
        {"refused by the server", 22, 70'000, test::failureText(kNoDownload), 1},
        {"disk full", 23, 70'000, test::failureText(kNoDownload), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serveInParts(row.firstPart, row.status);
        const std::optional<std::uint64_t> size = payload().size();
        const auto outcome =
            test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName, size); });
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(curlRuns(), row.runs);
        const auto lines = curlArguments();
        const auto half = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
        if (row.runs == 2) {
            // The same, but for the cap, which shrinks to end within the overall limit.
            std::vector<std::string> first(lines.begin(), half);
            std::vector<std::string> second(half, lines.end());
            ASSERT_EQ(second.at(9), "--max-time");
            EXPECT_LE(std::stoi(second.at(10)), 1800);
            second[10] = first.at(10);
            EXPECT_EQ(first, second);
        }
        if (row.outcome == test::kPassed) {
            EXPECT_EQ(test::slurp(target()), payload());
            EXPECT_FALSE(fs::exists(incomplete()));
        } else if (row.firstPart > 0) {
            EXPECT_EQ(test::slurp(unfinished()), payload().substr(0, row.firstPart));
        } else {
            EXPECT_FALSE(fs::exists(incomplete())) << "an empty file is nothing to continue";
        }
        fs::remove_all(core().root());
        fs::remove(home / "curl-args");
    }
}

// What an earlier run left decides where the next one starts: continued, hashed without any
// transfer, or restarted from zero, once.
TEST_F(Download, StartsFromWhatAnEarlierRunLeft) {
    const std::string payloadPath = (home / "fixture/payload").string();
    std::string wrongStart = payload().substr(0, 1000);
    wrongStart[10] ^= 0x01;
    std::string wrongWhole = payload();
    wrongWhole[wrongWhole.size() - 1] ^= 0x01;
    const std::string continueFrom =
        "have=$(wc -c < \"$out\")\ntail -c +$((have + 1)) '" + payloadPath + "' >> \"$out\"";
    const std::string wholeFromZero =
        "have=$(wc -c < \"$out\")\nif [ \"$have\" -ne 0 ]; then exit 33; fi\n" + continueFrom;
    struct Row {
        const char* name;
        std::string earlier;
        std::optional<std::uint64_t> size;
        std::string action;
        const char* outcome;
        int runs;
    };
    const Row rows[] = {
        {"a part is continued", payload().substr(0, 1000), payload().size(), continueFrom,
         test::kPassed, 1},
        {"a part is continued, size unknown", payload().substr(0, 1000), std::nullopt, continueFrom,
         test::kPassed, 1},
        {"the whole file is only hashed", payload(), payload().size(), "exit 6", test::kPassed, 0},
        {"whole but wrong bytes: from zero", wrongWhole, payload().size(), continueFrom,
         test::kPassed, 1},
        {"longer than the payload: from zero", payload() + "x", payload().size(), continueFrom,
         test::kPassed, 1},
        {"continued bytes that do not match: from zero", wrongStart, payload().size(), continueFrom,
         test::kPassed, 2},
        {"ranges ignored: from zero", payload().substr(0, 1000), payload().size(), wholeFromZero,
         test::kPassed, 2},
        {"ranges ignored even from zero: given up", payload().substr(0, 1000), payload().size(),
         "exit 33", kNoDownload, 2},
        {"wrong again after the restart", wrongStart, payload().size(),
         "have=$(wc -c < \"$out\")\nhead -c 1000 '" + (home / "wrong-start").string() +
             "' > \"$out\"\ntail -c +1001 '" + payloadPath + "' >> \"$out\"",
         kChecksum, 2},
    };
    home.write("wrong-start", wrongStart);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        leaveUnfinished(row.earlier);
        standIn(row.action);
        std::string outcome;
        const auto heard = downloadWatched(core(), payloadHash(), row.size, outcome);
        EXPECT_EQ(outcome, row.outcome == test::kPassed ? std::string(test::kPassed)
                                                        : test::failureText(row.outcome));
        EXPECT_EQ(curlRuns(), row.runs);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().progress, (DownloadProgress{row.earlier.size(), row.size}))
            << "the bytes already there are shown at once";
        if (row.outcome == test::kPassed) {
            EXPECT_EQ(test::slurp(target()), payload());
        } else {
            EXPECT_FALSE(fs::exists(target()));
        }
        if (row.outcome != kNoDownload) {
            EXPECT_FALSE(fs::exists(incomplete()));
        }
        fs::remove_all(core().root());
        fs::remove(home / "curl-args");
    }
}

TEST_F(Download, GivesUpOnAFileThatGrowsForeverAfterTheOverallLimit) {
    // One byte a try, and a cut: the file always grows, never ends.
    standIn("printf x >> \"$out\"\nexit 18");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::outcomeOf(
                  [&] { (void)core(2).download(kUrl, payloadHash(), kName, payload().size()); }),
              test::failureText(kNoDownload));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(curlRuns(), 2);
    EXPECT_LT(took.count(), 10.0);
    EXPECT_EQ(test::slurp(unfinished()), std::string(static_cast<std::size_t>(curlRuns()), 'x'))
        << "kept for the next run";
    const auto lines = curlArguments();
    const auto cap = std::find(lines.rbegin(), lines.rend(), "--max-time");
    ASSERT_NE(cap, lines.rend());
    EXPECT_LE(std::stoi(*(cap - 1)), 2) << "no try outlasts the overall limit";
}

TEST_F(Download, RemovesWhatNoTryWillContinue) {
    const std::string otherHash = base::hash(std::string("another release"));
    const std::string kept[] = {std::string("orvek-0.1.10-arm64.tar.gz.") + otherHash,
                                std::string(kName) + ".notes"};
    const std::string stale[] = {std::string(kName) + "." + otherHash};
    for (const auto& name : kept)
        home.write((incomplete() / name).lexically_relative(home.path()), "keep");
    for (const auto& name : stale)
        home.write((incomplete() / name).lexically_relative(home.path()), "stale");
    home.write((downloads() / "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.download")
                   .lexically_relative(home.path()),
               "old temporary");
    home.write((downloads() / "notes.download").lexically_relative(home.path()), "mine");
    servePayload();
    (void)core().download(kUrl, payloadHash(), kName);

    EXPECT_EQ(entries(incomplete()), (std::vector<std::string>{kept[1], kept[0]}));
    EXPECT_EQ(entries(downloads()), (std::vector<std::string>{kName, "notes.download"}));
}

TEST_F(Download, NeverReplacesAFileThatAppearedDuringTheDownload) {
    const std::string payloadPath = (home / "fixture/payload").string();
    const std::string targetPath = target().string();
    struct Row {
        const char* name;
        std::string action;
    };
    const Row rows[] = {
        {"a file", "printf theirs > '" + targetPath + "'"},
        {"a link", "ln -s '" + payloadPath + "' '" + targetPath + "'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standIn(row.action + "\ncat '" + payloadPath + "' > \"$out\"");
        if (std::string(row.name) == "a file") {
            try {
                (void)core().download(kUrl, payloadHash(), kName);
                ADD_FAILURE() << "expected EEXIST";
            } catch (const base::PlatformError& error) {
                EXPECT_EQ(error.errnoValue(), EEXIST) << error.what();
            }
            EXPECT_EQ(test::slurp(target()), "theirs");
        } else {
            EXPECT_EQ(test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName); }),
                      test::failureText(kLinkMessage));
            EXPECT_TRUE(fs::is_symlink(target()));
        }
        EXPECT_EQ(entries(downloads()), std::vector<std::string>{kName});
        fs::remove(target());
    }
}

TEST_F(Download, RefusesLinksInTheCachePath) {
    servePayload();
    fs::create_directories(home / "elsewhere");
    home.write("elsewhere/OpenCode.dmg", payload());
    struct Row {
        const char* name;
        fs::path link;
        fs::path destination;
    };
    const Row rows[] = {
        {"cache folder", downloads(), home / "elsewhere"},
        {"cached file", target(), home / "elsewhere/OpenCode.dmg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(row.link.parent_path());
        fs::create_symlink(row.destination, row.link);
        EXPECT_EQ(test::outcomeOf([&] { (void)core().download(kUrl, payloadHash(), kName); }),
                  test::failureText(kLinkMessage));
        EXPECT_FALSE(curlRan());
        EXPECT_EQ(entries(home / "elsewhere"), std::vector<std::string>{"OpenCode.dmg"});
        fs::remove(row.link);
    }
}

// curl writes the payload in four parts; the engine sees the file grow. Before each next part
// curl waits until the observer was told the last one (a mark per size told), for at most ten
// seconds, so the growth is seen however slowly the engine looks.
TEST_F(Download, PublishesTheGrowthOfTheUnfinishedFileAndThenItsEnd) {
    const auto told = home / "told";
    standIn("for part in 0 1 2 3; do\n"
            "  dd if='" +
            (home / "fixture/payload").string() +
            "' bs=50000 skip=$part count=1 status=none >> \"$out\"\n"
            "  tries=0\n"
            "  while [ $part -lt 3 ] && [ $tries -lt 200 ] &&\n"
            "        [ ! -e '" +
            told.string() +
            "'/$(( (part + 1) * 50000 )) ]; do\n"
            "    sleep 0.05; tries=$((tries + 1))\n"
            "  done\n"
            "done");
    for (const std::optional<std::uint64_t> expected :
         {std::optional<std::uint64_t>(200'000), std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(expected ? "with a size" : "without a size");
        fs::remove_all(core().root());
        fs::remove_all(told);
        fs::create_directories(told);
        std::string outcome;
        const auto heard =
            downloadWatched(core(), payloadHash(), expected, outcome, [&](std::uint64_t size) {
                std::ofstream(told / std::to_string(size)).flush();
            });
        EXPECT_EQ(outcome, test::kPassed);

        ASSERT_GE(heard.size(), 4U) << "the start, some growth and the end";
        EXPECT_EQ(heard.front().progress, (DownloadProgress{0, expected}));
        EXPECT_FALSE(heard.back().progress.has_value());
        std::uint64_t last = 0;
        for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
            ASSERT_TRUE(heard[i].progress.has_value()) << "the end is told once, last";
            EXPECT_GT(heard[i].progress->received, last) << "only changes are told";
            EXPECT_LE(heard[i].progress->received, 200'000U);
            EXPECT_EQ(heard[i].progress->expected, expected);
            last = heard[i].progress->received;
            if (i > 1) {
                EXPECT_GE(heard[i].at - heard[i - 1].at, std::chrono::milliseconds(250))
                    << "never looked at more often than every 250 ms";
            }
        }
        EXPECT_GE(last, 100'000U) << "growth between the parts was seen";
    }
}

TEST_F(Download, EndsTheProgressOnFailuresAndSaysNothingForTheCache) {
    struct Row {
        const char* name;
        std::string action;
        std::string expected;
    };
    const Row rows[] = {
        {"curl fails", "printf partial > \"$out\"; sleep 0.4; exit 22",
         test::failureText(kNoDownload)},
        {"wrong bytes", "printf other > \"$out\"; sleep 0.4", test::failureText(kChecksum)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(home / "curl-args");
        standIn(row.action);
        std::string outcome;
        const auto heard = downloadWatched(core(), payloadHash(), 7, outcome);
        EXPECT_EQ(outcome, row.expected);
        ASSERT_FALSE(heard.empty());
        EXPECT_FALSE(heard.back().progress.has_value());
        EXPECT_EQ(
            std::count_if(heard.begin(), heard.end(), [](const Heard& h) { return !h.progress; }),
            1);
    }

    servePayload();
    std::string outcome;
    (void)downloadWatched(core(), payloadHash(), std::nullopt, outcome);
    ASSERT_EQ(outcome, test::kPassed);
    EXPECT_TRUE(downloadWatched(core(), payloadHash(), std::nullopt, outcome).empty())
        << "a cached file downloads nothing";
    EXPECT_EQ(outcome, test::kPassed);
}

class HashFile : public ::testing::Test {
protected:
    test::TempHome home;
};

// Digests computed elsewhere (Python's hashlib), so a fault shared by the file and the
// in-memory hash (CommonCrypto's on a Mac, OpenSSL's elsewhere) cannot hide: the last file spans
// several read chunks and ends in an odd tail.
TEST_F(HashFile, KnownDigests) {
    std::string patterned(3 * 1'048'576 + 7, '\0');
    for (std::size_t i = 0; i < patterned.size(); ++i)
        patterned[i] = static_cast<char>((i * 7 + i / 1000) % 256);
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {patterned, "896d9c2bb60d06e0b58688a1a22eb5a1a890790714e1b99817be30a38477b592"},
    };
    for (const auto& [bytes, digest] : cases) {
        SCOPED_TRACE(bytes.size());
        home.write("file", bytes);
        EXPECT_EQ(base::hashFile(home / "file"), digest);
    }
}

TEST_F(HashFile, MatchesTheInMemoryHashAcrossReadBoundaries) {
    // The file is read in chunks of this size.
    constexpr std::size_t kChunk = 1'048'576;
    const std::size_t sizes[] = {1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7};
    for (const auto size : sizes) {
        SCOPED_TRACE(size);
        const auto bytes = test::pseudoRandomBytes(size, static_cast<unsigned>(size));
        home.write("payload", bytes);
        EXPECT_EQ(base::hashFile(home / "payload"), base::hash(bytes));
    }
}

TEST_F(HashFile, RefusesWhatIsNotAPlainFile) {
    home.write("file", "abc");
    fs::create_directories(home / "folder");
    fs::create_symlink(home / "file", home / "link");
    struct Row {
        const char* name;
        fs::path path;
        int error;
    };
    const Row rows[] = {
        {"missing", home / "missing", ENOENT},
        {"folder", home / "folder", EISDIR},
        {"link", home / "link", ELOOP},
        {"device", "/dev/zero", EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)base::hashFile(row.path);
            ADD_FAILURE() << "expected a platform error";
        } catch (const base::PlatformError& error) {
            EXPECT_EQ(error.errnoValue(), row.error) << error.what();
            EXPECT_EQ(error.path(), row.path);
        }
    }
}

} // namespace
} // namespace orvek::installer
