#include "installer/InstallerCore.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/PathPresence.h"
#include "base/PlatformError.h"
#include "base/ProcessRunner.h"
#include "installer/NetworkFailure.h"
#include "installer/PartialDownload.h"
#include "installer/PayloadRules.h"

namespace orvek::installer {

using base::InstallerFailure;

namespace {

constexpr const char* kInvalidMessage = "Неверные сведения о загрузке.";
constexpr const char* kDamagedMessage =
    "Сохранённая загрузка повреждена. Удалите её из кэша мастера и повторите.";
constexpr const char* kDownloadMessage =
    "Не удалось скачать компонент. Проверьте интернет и повторите.";
constexpr const char* kChecksumMessage = "Контрольная сумма загрузки не совпала.";

// How often a running download's size is looked at and, when it changed, published.
constexpr std::chrono::milliseconds kProgressInterval{250};

// Each try's own cap (curl's --max-time); the runner stops curl itself only this much later.
constexpr double kTryCapSeconds = 1800;
constexpr double kRunnerMarginSeconds = 100;
// Before a try continues one that brought less than a MiB, so that a link that breaks at once
// is not hammered; after more, at once.
constexpr auto kResumePause = std::chrono::seconds(1);
constexpr std::uint64_t kQuickResumeBytes = 1'048'576;

// curl's exit when the server answered a range request with the whole file.
constexpr int kRangeIgnored = 33;
// curl's exit for an HTTP error status under --fail.
constexpr int kRequestRefused = 22;

// curl's exits for a transfer that broke off once it had begun: the connection closed early
// (18) or failed (56), no byte for the stall time or the try's cap (28), an HTTP/2 stream cut
// (16, 92). A try that grew the file before is continued.
bool brokeOff(const base::ProcessResult& result) {
    if (result.signaled)
        return false;
    switch (result.status) {
    case 16:
    case 18:
    case 28:
    case 56:
    case 92:
        return true;
    default:
        return false;
    }
}

std::string wholeSeconds(double seconds) {
    return std::to_string(std::max<long long>(1, std::llround(std::ceil(seconds))));
}

// "-q" first, as curl requires, so that the user's ~/.curlrc changes nothing. The stall time
// also bounds curl's own retries, which would throw away the try's bytes: they only repeat what
// failed before any data could flow (a connection refused, a busy server).
std::vector<std::string> curlArguments(const Deployment& deployment, double capSeconds,
                                       const std::filesystem::path& output,
                                       const std::string& url) {
    const auto stall = wholeSeconds(deployment.downloadStallSeconds);
    return {"-q",
            "--fail",
            "--location",
            "--proto",
            "=https",
            "--proto-redir",
            "=https",
            "--connect-timeout",
            "30",
            "--max-time",
            wholeSeconds(capSeconds),
            "--speed-limit",
            "1",
            "--speed-time",
            stall,
            "--retry",
            "2",
            "--retry-max-time",
            stall,
            "--continue-at",
            "-",
            "--write-out",
            "%{http_connect}",
            "--output",
            output.string(),
            url};
}

// The name must stay one entry of the cache folder: no separators, no way up or in place.
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Everything inherited, with the proxy for `url` in the variables curl reads (never in its
// arguments, where the proxy's credentials would show in the process list); a test deployment's
// extra authority reaches curl as CURL_CA_BUNDLE.
base::Environment curlEnvironment(const Deployment& deployment, const std::string& url) {
    auto environment = deployment.childEnvironment(url);
    if (deployment.extraTrustedCa)
        environment.insert_or_assign("CURL_CA_BUNDLE", deployment.extraTrustedCa->string());
    return environment;
}

// curl's exit status names the failure with libcurl's numbers; "--write-out %{http_connect}"
// adds the proxy's answer to the tunnel request. A cause the network explains is told as such;
// anything else keeps the general sentence.
InstallerFailure downloadFailure(const Deployment& deployment, const base::ProcessResult& result) {
    long connectStatus = 0;
    try {
        connectStatus = std::stol(result.standardOutput);
    } catch (const std::exception&) {
        connectStatus = 0;
    }
    if (result.signaled)
        return InstallerFailure(kDownloadMessage);
    if (const auto cause = diagnoseNetwork(deployment, result.status, connectStatus))
        return networkFailure(*cause);
    return InstallerFailure(kDownloadMessage);
}

// Publishes the growth of curl's unfinished file to the observer: the bytes already there at
// once (a continued download starts where it stopped), then each new size, and the end (an empty
// value) on every way out, so a progress bar never outlives the download it shows.
class DownloadWatch {
public:
    DownloadWatch(const InstallerCore::DownloadObserver& observer, std::filesystem::path file,
                  std::optional<std::uint64_t> expected, std::uint64_t already)
        : m_observer(observer), m_file(std::move(file)), m_expected(expected) {
        show(already);
    }
    ~DownloadWatch() { finish(); }
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;

    // A file not there yet, or not readable, shows what was published last; the download itself
    // reports its own failures.
    void look() {
        struct stat attributes {};
        if (::lstat(m_file.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
            return;
        show(static_cast<std::uint64_t>(attributes.st_size));
    }

    void show(std::uint64_t received) {
        if (!m_observer || m_finished || received == m_last)
            return;
        m_last = received;
        m_observer(DownloadProgress{received, m_expected});
    }

    void finish() noexcept {
        if (!m_observer || m_finished)
            return;
        m_finished = true;
        try {
            m_observer(std::nullopt);
        } catch (...) {
        }
    }

private:
    const InstallerCore::DownloadObserver& m_observer;
    std::filesystem::path m_file;
    std::optional<std::uint64_t> m_expected;
    std::optional<std::uint64_t> m_last;
    bool m_finished = false;
};

} // namespace

std::filesystem::path InstallerCore::download(const std::string& url, const std::string& sha256,
                                              const std::string& name,
                                              std::optional<std::uint64_t> expectedSize) const {
    if (!PayloadRules::isDownloadUrl(url) || !base::isSha256Text(sha256) || !validName(name))
        throw InstallerFailure(kInvalidMessage);

    const auto folder = root() / "downloads";
    base::directory(folder);
    const auto target = folder / name;
    base::noLinks(target);

    // Unfinished files stay between runs, beside the cache rather than in it.
    const auto unfinished = root() / "incomplete";
    const PartialDownload partial(unfinished, name, sha256);
    partial.removeStale(folder);
    // Whatever the way out, an empty file or folder is no unfinished download.
    const struct Tidy {
        const PartialDownload& partial;
        ~Tidy() { partial.tidy(); }
    } tidy{partial};

    // A cached file was verified when it was stored; a different hash now means it changed on
    // disk, and the user decides what to do with it.
    if (base::presentOrFail(target)) {
        if (base::hashFile(target) != sha256)
            throw InstallerFailure(kDamagedMessage);
        return target;
    }

    base::directory(unfinished);
    base::noLinks(unfinished);

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(deployment().downloadSeconds));
    DownloadWatch watch(m_downloadObserver, partial.path(), expectedSize,
                        partial.size().value_or(0));
    const base::Heartbeat heartbeat{kProgressInterval, [&watch] { watch.look(); }};
    // Asked once for all tries: on a Mac the proxy may come from a PAC script.
    const auto environment = curlEnvironment(deployment(), url);
    // One restart from zero for bytes that cannot be continued: a file longer than the payload,
    // a server that ignores ranges, or continued bytes that do not make the payload.
    bool restarted = false;
    bool continued = false;
    const auto restartFromZero = [&] {
        if (restarted)
            return false;
        restarted = true;
        continued = false;
        partial.discard();
        watch.show(0);
        return true;
    };

    for (;;) {
        auto before = partial.size();
        if (before && *before > 0)
            continued = true;
        if (expectedSize && before && *before > *expectedSize) {
            if (restartFromZero())
                continue;
            partial.discard();
            throw InstallerFailure(kChecksumMessage);
        }
        // A file already at the payload's size needs no network, only its hash.
        if (!expectedSize || before != expectedSize) {
            if (!before) {
                partial.create();
                before = 0;
            }
            const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (remaining <= 0)
                throw InstallerFailure(kDownloadMessage);
            const double cap = std::min(kTryCapSeconds, remaining);
            const auto result =
                base::run(deployment().curl, curlArguments(deployment(), cap, partial.path(), url),
                          environment, cap + kRunnerMarginSeconds, heartbeat);
            const auto after = partial.size();
            const bool grew = after && *after > *before;
            if (!result.signaled && result.status == kRangeIgnored && restartFromZero())
                continue;
            if (result.signaled || result.status != 0) {
                if (brokeOff(result) && grew && Clock::now() < deadline) {
                    if (*after - *before < kQuickResumeBytes)
                        std::this_thread::sleep_for(kResumePause);
                    continue;
                }
                // Asked to continue a file that was already whole, the server says nothing is
                // left (416), which curl reports as a refused request: the hash decides.
                if (!result.signaled && result.status == kRequestRefused && !grew && *before > 0 &&
                    base::hashFile(partial.path()) == sha256)
                    break;
                throw downloadFailure(deployment(), result);
            }
            // curl may leave nothing, or something other than a file; neither is the payload.
            if (!after)
                throw InstallerFailure(kChecksumMessage);
            // A server that closed early without saying so left a short file: continue it.
            if (expectedSize && *after < *expectedSize && grew && Clock::now() < deadline)
                continue;
        }

        // hashFile opens without following links, so a swap after this check is refused too.
        base::noLinks(partial.path());
        if (base::hashFile(partial.path()) == sha256)
            break;
        if (continued && restartFromZero())
            continue;
        partial.discard();
        throw InstallerFailure(kChecksumMessage);
    }
    watch.finish();

    base::noLinks(target);
    partial.keepAs(target);
    return target;
}

} // namespace orvek::installer
