#include "installer/InstallerCore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "base/PathPresence.h"
#include "base/PlatformError.h"
#include "base/ProcessRunner.h"
#include "base/PropertyList.h"
#include "base/TempPath.h"
#include "base/Uuid.h"
#include "installer/PayloadManifest.h"

namespace orvek::installer {

using base::Bytes;
using base::InstallerFailure;

namespace {

constexpr const char* kChecking = "Проверяем компьютер…";
constexpr const char* kDownloading = "Скачиваем официальный OpenCode…";
constexpr const char* kPreparing = "Подготавливаем подключение…";
constexpr const char* kSeveral =
    "Найдено несколько установок OpenCode. Оставьте одну совместимую версию.";
constexpr const char* kOpenImage = "Не удалось открыть образ OpenCode.";
constexpr const char* kCopy = "Не удалось скопировать OpenCode.";
constexpr const char* kAppeared = "OpenCode уже появился в папке. Повторите проверку.";
constexpr const char* kIncompatible = "Найдена несовместимая версия OpenCode. Нужна версия 2.1.4.";
constexpr const char* kSignature = "Подпись OpenCode не прошла проверку.";

constexpr const char* kImageName = "OpenCode-2.1.4-arm64.dmg";
constexpr std::string_view kVersion = "2.1.4";
constexpr std::string_view kBundleIdentifier = "ai.opencode.desktop";
// The leading "=" makes codesign take the argument as the requirement itself, not a file name.
constexpr const char* kRequirementPrefix =
    "=anchor apple generic and certificate leaf[subject.OU] = \"";
// Whether the top of a bundle's Info.plist holds `key` with exactly `expected`.
bool hasString(const std::map<std::string, std::string>& info, const char* key,
               std::string_view expected) {
    const auto found = info.find(key);
    return found != info.end() && found->second == expected;
}

// The folder the image is attached at. Removed with rmdir only: if the detach failed, the image
// is still mounted there and its content must not be walked, let alone deleted.
class MountPoint {
public:
    explicit MountPoint(std::filesystem::path path) : m_path(std::move(path)) {
        // Made but not set up (its mode): no destructor will run, so it goes here.
        try {
            base::directory(m_path);
        } catch (...) {
            ::rmdir(m_path.c_str());
            throw;
        }
    }
    ~MountPoint() { ::rmdir(m_path.c_str()); }
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

// Detaches on every way out once the attach was tried: a half-finished attach may still have
// mounted something. Nothing about the detach can change the outcome of the install, but a volume
// left mounted would keep its mount point, one more with every retry: a refused detach ("Resource
// busy", often Spotlight or Finder still reading the image) is tried again, then forced.
class Attachment {
public:
    Attachment(const Deployment& deployment, std::filesystem::path mountPoint)
        : m_deployment(deployment), m_mountPoint(std::move(mountPoint)) {}
    ~Attachment() {
        for (int attempt = 0; attempt < m_deployment.detachTries; ++attempt) {
            if (attempt > 0)
                pause();
            if (detached({"detach", m_mountPoint.string()}))
                return;
        }
        pause();
        (void)detached({"detach", "-force", m_mountPoint.string()});
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    [[nodiscard]] bool detached(const std::vector<std::string>& arguments) const noexcept {
        try {
            const auto result =
                base::run(m_deployment.hdiutil, arguments, std::nullopt, m_deployment.toolSeconds);
            return !result.signaled && result.status == 0;
        } catch (...) {
            return false;
        }
    }
    void pause() const {
        std::this_thread::sleep_for(std::chrono::duration<double>(m_deployment.detachPauseSeconds));
    }

    const Deployment& m_deployment;
    std::filesystem::path m_mountPoint;
};

// Downloads the official image, checks the application on it and in its copy, and moves the copy
// to `target` without ever replacing what the user put there meanwhile.
void installOfficial(const InstallerCore& core, const std::filesystem::path& target) {
    const auto payload = PayloadManifest::read(core.resources()).image();
    const auto image = core.download(payload.url, payload.sha256, kImageName, payload.size);

    const auto& deployment = core.deployment();
    const MountPoint mountPoint(core.root() / ("mount-" + base::newUuid()));
    const Attachment attachment(deployment, mountPoint.path());
    base::require(deployment.hdiutil,
                  {"attach", "-nobrowse", "-readonly", "-mountpoint", mountPoint.path().string(),
                   image.string()},
                  kOpenImage, deployment.toolSeconds);
    const auto mounted = mountPoint.path() / "OpenCode.app";
    core.verifyApp(mounted);
    core.ensureClosed();

    const auto folder = target.parent_path();
    base::directory(folder);
    base::TempPath copy(folder / (".orvek-install-" + base::newUuid() + ".app"));
    base::require(deployment.ditto, {mounted.string(), copy.path().string()}, kCopy,
                  deployment.toolSeconds);
    core.verifyApp(copy.path());

    base::noLinks(target);
    if (base::presentOrFail(target))
        throw InstallerFailure(kAppeared);
    try {
        copy.keepAs(target);
    } catch (const base::PlatformError& error) {
        // Lost the race after the check above: the same situation, and the user's item stays.
        if (error.errnoValue() == EEXIST)
            throw InstallerFailure(kAppeared);
        throw;
    }
}

} // namespace

void InstallerCore::install(const std::function<void(const std::string&)>& progress) {
    const auto report = [&progress](const char* text) {
        if (progress)
            progress(text);
    };

    report(kChecking);
    preflight();

    // Each run decides afresh; an application remembered from an earlier run may be gone.
    m_installedApp.reset();
    const auto target = home() / "Applications/OpenCode.app";
    std::vector<std::filesystem::path> found;
    for (const auto& candidate : {target, m_deployment.systemApplications / "OpenCode.app"}) {
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored))
            found.push_back(candidate);
    }
    if (found.size() > 1)
        throw InstallerFailure(kSeveral);
    // A found but unacceptable application is reported, never installed over.
    if (found.size() == 1) {
        verifyApp(found.front());
        m_installedApp = found.front();
    }

    (void)tryPrepareFreshDesktopDefaults(desktopData());

    if (!m_installedApp) {
        report(kDownloading);
        installOfficial(*this, target);
        m_installedApp = target;
    }

    report(kPreparing);
    installHelper();
}

void InstallerCore::verifyApp(const std::filesystem::path& app) const {
    base::noLinks(app);
    const auto infoPath = app / "Contents/Info.plist";
    const auto info = base::propertyListStrings(base::read(infoPath), infoPath);
    if (!hasString(info, "CFBundleShortVersionString", kVersion) ||
        !hasString(info, "CFBundleIdentifier", kBundleIdentifier))
        throw InstallerFailure(kIncompatible);

    const auto team = PayloadManifest::read(resources()).desktopTeamID();

    const std::string requirement = kRequirementPrefix + team + "\"";
    base::require(m_deployment.codesign,
                  {"--verify", "--deep", "--strict", "-R", requirement, app.string()}, kSignature,
                  m_deployment.toolSeconds);
}

} // namespace orvek::installer
