#include "SimulatedMac.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "SimulatedApp.h"
#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/Json.h"
#include "base/ProcessRunner.h"
#include "installer/InstallerCore.h"

namespace orvek::sandbox {

namespace fs = std::filesystem;
using installer::InstallerCore;
using nlohmann::json;

namespace {

// The file names in these two routes come back as the cached and unfinished file names below, so
// they change together.
constexpr const char* kImageRoute = "/downloads/OpenCode-2.1.4-arm64.dmg";
constexpr const char* kArchiveRoute = "/downloads/orvek-0.1.10-arm64.tar.gz";

// Creates missing parent folders and truncates. The stream is checked only after close, so a
// failed final flush also throws.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A nonzero exit or death by signal becomes std::runtime_error carrying the tool's standard error,
// which is how the constructor fails as its header says.
void runOrThrow(const fs::path& program, const std::vector<std::string>& arguments) {
    const auto result = base::run(program, arguments, std::nullopt, 120);
    if (result.signaled || result.status != 0)
        throw std::runtime_error(program.string() + " failed: " + result.standardError);
}

// The same bytes on every run, with nothing for gzip to find.
std::string opaqueBytes(std::size_t count) {
    // A fixed seed gives the same image, and so the same hash, on every run. Only the low byte of
    // each 64-bit draw is kept, so 2 MiB takes 2,097,152 draws.
    std::mt19937_64 generator(20261211);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

} // namespace

SimulatedMac::SimulatedMac(const fs::path& home, const fs::path& machine, const Programs& programs)
    : m_programs(programs), m_home(home), m_machine(machine) {
    fs::create_directories(m_home);
    fs::create_directories(systemApplications());
    fs::create_directories(m_machine / "certificates");
    // The authority writes its files first, because the server is built from what writeTo returns;
    // the server needs its certificates before anything is served.
    m_server = std::make_unique<SandboxServer>(m_authority.writeTo(m_machine / "certificates"));
    // The probe is a second, plain HTTP server, apart from the HTTPS service, so the connectivity
    // check can be redirected or cut off on its own.
    m_probe = SandboxServer::plainHttp();
    // The known address answers as Apple's does for a working network, which the wizard expects.
    m_probe->respond(kProbeRoute, 200, installer::Deployment::production().connectivityProbeAnswer,
                     "text/html");

    // The official image as the publisher ships it.
    const auto staging = m_machine / "build/OpenCode.app";
    // The staged app gets an XML property list; installOpenCode writes a binary one, so both
    // formats meet the wizard.
    writeApp(staging, infoPlist(openCodeInfo(), PlistFormat::xml));
    // Resources that do not compress, so the image has a size a slow download can be watched at.
    writeFile(staging / "Contents/Resources/app.asar", opaqueBytes(2 * 1024 * 1024));
    // Signing comes before packing so the image carries the signed app, and the hash is taken only
    // once the image is final.
    signApp(m_programs.standIns, staging, kTeam);
    packImage(staging, imagePath());
    // This hash goes into the manifest and also names the unfinished download in
    // leaveUnfinishedImage.
    m_imageHash = base::hashFile(imagePath());

    // The helper archive holds one executable, the stand-in.
    const auto helperFolder = m_machine / "build/helper";
    fs::create_directories(helperFolder);
    // overwrite_existing lets a machine folder that already holds a copy from an earlier
    // construction be reused.
    fs::copy_file(m_programs.helper, helperFolder / "orvek", fs::copy_options::overwrite_existing);
    // The result is mode 0755: the owner has everything, and group and others can read and run it.
    fs::permissions(helperFolder / "orvek", fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
    // With -C the archive holds the bare name "orvek" and no folder path, which is where the
    // unpacked helper is expected.
    runOrThrow("/usr/bin/tar",
               {"-C", helperFolder.string(), "-czf", archivePath().string(), "orvek"});
    // The archive hash is pinned through deployment(). The helper hash is of the unpacked
    // executable and goes into the manifest as binarySha256.
    m_archiveHash = base::hashFile(archivePath());
    m_helperHash = base::hashFile(helperFolder / "orvek");

    m_server->serveFile(kImageRoute, imagePath());
    m_server->serveFile(kArchiveRoute, archivePath());
    m_server->serveMcp("/mcp", McpService{});
    m_server->serveChat(kChatRoute, ChatService{kAnswer});
    // The default key check answers 200 with a null limit.
    answerKey(200, R"({"object":"key","label":"OpenCode","limit":null})");
    // Needs m_server to exist: it sets the sign-in answer and the Authorization rule on the key,
    // models and chat routes.
    useKey(kKey);
    std::vector<std::string> ids;
    // The catalogue starts with every model the installer knows, so the default run sees nothing
    // missing.
    for (const auto id : InstallerCore::orvekModels)
        ids.emplace_back(id);
    answerModels(ids);

    fs::create_directories(resources());
    fs::copy_file(m_programs.resources / "free-provider.json", resources() / "free-provider.json");
    fs::copy(m_programs.resources / "toolkit", resources() / "toolkit",
             fs::copy_options::recursive);
    // Must follow the hashes and the server's start, because the manifest needs both hashes and
    // the server's base URL.
    writeManifest();
    // An empty behaviour writes the default helper.json, which points the helper's sign-in at this
    // service.
    configureHelper(json::object());
}

installer::Deployment SimulatedMac::deployment() const {
    // Starts from the production values and overrides only what the sandbox stands in for.
    installer::Deployment deployment = installer::Deployment::production();
    deployment.pgrep = m_programs.standIns / "pgrep";
    deployment.curl = m_programs.standIns / "curl";
    deployment.tar = "/usr/bin/tar";
    deployment.hdiutil = m_programs.standIns / "hdiutil";
    deployment.ditto = m_programs.standIns / "ditto";
    deployment.codesign = m_programs.standIns / "codesign";
    deployment.systemApplications = systemApplications();
    deployment.apiBase = std::string("https://") + kApiHost;
    deployment.helperArchiveHash = m_archiveHash;
    deployment.extraTrustedCa = m_machine / "certificates/ca.pem";
    // The API host name stays in the URL while its connections go to the loopback port, so the
    // certificate for kApiHost still matches.
    deployment.apiConnectTo = "127.0.0.1:" + std::to_string(m_server->port());
    if (m_stallSeconds)
        deployment.downloadStallSeconds = *m_stallSeconds;
    // The lambda captures a copy of m_proxy as it is now and ignores its argument, so a later
    // setProxy does not change a Deployment already taken.
    deployment.proxySettings = [proxy = m_proxy](const std::string&) { return proxy; };
    deployment.connectivityProbeUrl = m_probe->baseUrl() + kProbeRoute;
    // This replaces the authority set a few lines up, so the Mac trusts only the foreign one while
    // the server keeps presenting certificates from m_authority.
    if (m_foreignCertificates)
        deployment.extraTrustedCa = m_machine / "foreign/ca.pem";
    if (m_apiDown)
        deployment.apiConnectTo = "127.0.0.1:1";
    // Offline also covers the probe and swaps curl for the script goOffline wrote, so no request
    // of the wizard's own has a route.
    if (m_offline) {
        // Loopback's port 1: nothing listens there, the connection is refused at once.
        deployment.apiConnectTo = "127.0.0.1:1";
        deployment.connectivityProbeUrl = std::string("http://127.0.0.1:1") + kProbeRoute;
        deployment.curl = m_machine / "offline/curl";
    }
    // Applied last, so each recording wrapper stands in front of the tool chosen above; each
    // wrapper keeps the tool's file name, for example "curl" for the offline script.
    if (m_recording)
        for (auto* tool : {&deployment.pgrep, &deployment.curl, &deployment.tar,
                           &deployment.hdiutil, &deployment.ditto, &deployment.codesign})
            *tool = m_machine / "recording" / tool->filename();
    return deployment;
}

void SimulatedMac::requireProxyCredentials() {
    // The settings get url() and not urlWithCredentials(), so the wizard must supply the user name
    // and password itself.
    m_ownProxy.emplace(Tinyproxy::Credentials{"office", "sandbox-pass"});
    m_proxy.url = m_ownProxy->url();
}

void SimulatedMac::requireSignIn() {
    interceptTls();
    // The sign-in network also presents its own certificate, so TLS fails as well as the probe
    // being redirected.
    m_probe->redirect(kProbeRoute, "http://portal.example/login");
}

void SimulatedMac::interceptTls() {
    // The Mac trusts another authority than the one that signed what the connections meet.
    fs::create_directories(m_machine / "foreign");
    (void)TestCertificateAuthority().writeTo(m_machine / "foreign");
    m_foreignCertificates = true;
}

void SimulatedMac::goOffline() {
    // A namespace without a network needs privileges a user may lack; then the user namespace
    // that maps them to root, where the system allows it; where neither is, a closed port stands
    // in (Offline.NoNetworkIsToldAsNoNetwork says so among the tests).
    const auto curl = "'" + (m_programs.standIns / "curl").string() + "'";
    writeFile(
        m_machine / "offline/curl",
        "#!/bin/sh\n"
        "for option in -n -rn; do\n"
        "  if /usr/bin/unshare $option /bin/true 2>/dev/null; then\n"
        "    exec /usr/bin/unshare $option " +
            curl +
            " \"$@\"\n"
            "  fi\n"
            "done\n"
            "echo 'orvek-sandbox: no network namespace allowed here; a closed port stands in' >&2\n"
            "exec " +
            curl + " --connect-to ::127.0.0.1:1 \"$@\"\n");
    // Mode 0700: only the owner runs the script.
    fs::permissions(m_machine / "offline/curl", fs::perms::owner_all);
    m_offline = true;
}

void SimulatedMac::useKey(const std::string& key) {
    m_key = key;
    // The browser sign-in hands the helper its key; the key check and the catalogue want it back.
    m_server->respond("/sign-in", 200, json{{"key", m_key}}.dump());
    for (const char* path : {"/v1/key", "/v1/models", kChatRoute})
        m_server->requireHeader(path, "Authorization", "Bearer " + m_key);
}

void SimulatedMac::recordArguments() {
    // The tool paths are taken before m_recording is set, so each wrapper execs the real tool (or
    // the offline script) and not itself, which would loop forever.
    const auto tools = deployment();
    m_recording = true;
    const auto folder = m_machine / "recording";
    fs::create_directories(folder);
    // Each wrapper appends its own name and arguments, one program a line, then becomes the tool.
    for (const auto& tool :
         {tools.pgrep, tools.curl, tools.tar, tools.hdiutil, tools.ditto, tools.codesign}) {
        const auto wrapper = folder / tool.filename();
        // For a call "tar -xzf a" this appends the line "/usr/bin/tar -xzf a" to the log, then
        // replaces itself with the tool, keeping the arguments.
        writeFile(wrapper, "#!/bin/sh\n{ printf '%s' '" + tool.string() +
                               "'; for argument; do printf ' %s' \"$argument\"; done; echo; } >>'" +
                               argumentsLog().string() + "'\nexec '" + tool.string() +
                               "' \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
    }
    configureHelper(json::object());
}

void SimulatedMac::writeManifest() const {
    // The manifest tool also receives m_archiveHash as a pin, so its manifest matches what
    // deployment() expects.
    if (m_programs.payloadsTool) {
        // The release's own tool, pinned to the archive this Mac serves as the app pins its own.
        runOrThrow(*m_programs.payloadsTool,
                   {"--image", imagePath().string(), "--image-url",
                    m_server->baseUrl() + kImageRoute, "--team", kTeam, "--archive",
                    archivePath().string(), "--archive-url", m_server->baseUrl() + kArchiveRoute,
                    "--output", (resources() / "payloads.json").string(),
                    "--archive-pin-for-testing", m_archiveHash});
        return;
    }
    // Without the tool, the manifest is written by hand. Sizes are decimal strings of the byte
    // counts, and the helper entry carries both the archive's hash and the executable's.
    const json manifest = {{"desktopTeamID", kTeam},
                           {"arm64",
                            {{"url", m_server->baseUrl() + kImageRoute},
                             {"sha256", m_imageHash},
                             {"size", std::to_string(fs::file_size(imagePath()))}}},
                           {"cli-arm64",
                            {{"url", m_server->baseUrl() + kArchiveRoute},
                             {"sha256", m_archiveHash},
                             {"binarySha256", m_helperHash},
                             {"size", std::to_string(fs::file_size(archivePath()))}}}};
    writeFile(resources() / "payloads.json", manifest.dump(2) + "\n");
}

void SimulatedMac::installOpenCode(const fs::path& applications, const std::string& version) const {
    auto info = openCodeInfo();
    // Both version keys get the same value, so any check that reads either one sees the version
    // asked for.
    info["CFBundleShortVersionString"] = version;
    info["CFBundleVersion"] = version;
    const auto app = applications / "OpenCode.app";
    writeApp(app, infoPlist(info, PlistFormat::binary));
    signApp(m_programs.standIns, app, kTeam);
}

fs::path SimulatedMac::cacheFolder() const {
    return m_home / "Library/Application Support/Orvek/OpenCodeSetup/0.1.0/downloads";
}

void SimulatedMac::cacheDownloads() const {
    fs::create_directories(cacheFolder());
    // skip_existing keeps files already cached, so a damaged or partial copy is not quietly
    // replaced.
    fs::copy_file(imagePath(), cacheFolder() / "OpenCode-2.1.4-arm64.dmg",
                  fs::copy_options::skip_existing);
    fs::copy_file(archivePath(), cacheFolder() / "orvek-0.1.10-arm64.tar.gz",
                  fs::copy_options::skip_existing);
}

void SimulatedMac::serveSlowly(double seconds) const {
    for (const auto& [route, path] :
         {std::pair{kImageRoute, imagePath()}, std::pair{kArchiveRoute, archivePath()}}) {
        // The file size divided by the wanted seconds gives bytes per second. A 3,000,000-byte
        // file over 2 seconds gives 1,500,000. Seconds under 0.1 count as 0.1, and the pace never
        // drops below 1.
        const auto pace = static_cast<double>(fs::file_size(path)) / std::max(seconds, 0.1);
        m_server->serveFile(route, path, std::max<std::size_t>(static_cast<std::size_t>(pace), 1));
    }
}

void SimulatedMac::serveImageOver(Link link) const {
    m_server->serveFileOver(kImageRoute, imagePath(), link);
}

void SimulatedMac::leaveUnfinishedImage(std::size_t bytes) const {
    // Beside the cache, under the cache's name and the image's hash.
    const auto unfinished =
        cacheFolder().parent_path() / "incomplete" / ("OpenCode-2.1.4-arm64.dmg." + m_imageHash);
    // substr stops at the end, so a count above the image size leaves the whole image.
    writeFile(unfinished, base::readWhole(imagePath()).substr(0, bytes));
}

std::uint64_t SimulatedMac::imageSize() const {
    return fs::file_size(imagePath());
}

int SimulatedMac::imageRequests() const {
    return m_server->requestCount(kImageRoute);
}

std::uint64_t SimulatedMac::imageBytesServed() const {
    return m_server->bytesServed(kImageRoute);
}

void SimulatedMac::damageCachedImage() const {
    // Makes sure a cached copy exists first. Appending "interrupted" then changes both its size
    // and its hash.
    cacheDownloads();
    std::ofstream(cacheFolder() / "OpenCode-2.1.4-arm64.dmg", std::ios::binary | std::ios::app)
        << "interrupted";
}

void SimulatedMac::saveConnection() const {
    writeFile(m_home / ".orvek-sandbox/configured", "");
    json models = json::object();
    // Written as i + 2 < size rather than i < size - 2, so a list shorter than two cannot wrap
    // around. With five models, indices 0 to 2 are kept and the last two are left out.
    for (std::size_t i = 0; i + 2 < InstallerCore::orvekModels.size(); ++i)
        models[std::string(InstallerCore::orvekModels[i])] = {
            {"name", std::string(InstallerCore::orvekModels[i])}};
    const json configuration = {
        {"$schema", "https://opencode.ai/config.json"},
        {"model", "orvek/claude-sonnet-4"},
        {"theme", "tokyonight"},
        {"provider",
         {{"orvek",
           {{"npm", "@ai-sdk/openai-compatible"},
            {"name", "Orvek"},
            {"options",
             {{"baseURL", std::string("https://") + kApiHost + "/v1"},
              {"apiKey", "{file:orvek-api-key}"}}},
            {"models", models}}}}},
        {"agent", {{"review", {{"description", "Reviews my pull requests"}}}}}};
    writeFile(openCodeConfig() / "opencode.jsonc", configuration.dump(2) + "\n");
    // The key file holds the key current at the time of the call, so a useKey made afterwards
    // leaves it stale on purpose.
    writeFile(openCodeConfig() / "orvek-api-key", m_key + "\n");
}

void SimulatedMac::configureHelper(const json& behaviour) const {
    // The helper signs in at the loopback service, so the key is nowhere on disk before.
    json settings = {{"apiBase", std::string("https://") + kApiHost},
                     {"signIn",
                      {{"url", std::string("https://") + kApiHost + "/sign-in"},
                       {"trustedCa", (m_machine / "certificates/ca.pem").string()},
                       {"connectTo", "127.0.0.1:" + std::to_string(m_server->port())}}},
                     {"signInSeconds", 0.3}};
    if (m_recording)
        settings["argumentsLog"] = argumentsLog().string();
    // Only top-level keys are merged: a key in behaviour replaces the whole default value, nested
    // objects included.
    for (const auto& [name, value] : behaviour.items())
        settings[name] = value;
    // The whole file is rewritten on every call, so settings from an earlier call survive only if
    // they are passed again.
    writeFile(m_home / ".orvek-sandbox/helper.json", settings.dump(2) + "\n");
}

void SimulatedMac::answerKey(int status, const std::string& body) {
    m_server->respond("/v1/key", status, body);
}

void SimulatedMac::answerModels(const std::vector<std::string>& ids) {
    // An empty ids list answers with an empty data array, not with an error.
    json data = json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "orvek"}});
    m_server->respond("/v1/models", 200, json{{"object", "list"}, {"data", data}}.dump());
}

SimulatedMac::~SimulatedMac() {
    (void)closeOpenCode();
}

bool SimulatedMac::closeOpenCode() const {
    const auto record = m_home / ".orvek-sandbox/opencode.pid";
    pid_t pid = -1;
    {
        std::ifstream in(record);
        // A missing, unreadable or non-positive pid counts as nothing running.
        if (!(in >> pid) || pid <= 0)
            return false;
    }
    std::error_code ignored;
    // The record is removed before the signal, so a second call finds nothing and returns false.
    fs::remove(record, ignored);
    if (::kill(pid, SIGTERM) != 0)
        return false;
#if defined(__linux__)
    // An ended process may linger unreaped, but it no longer has an executable to be seen by.
    const auto executable = "/proc/" + std::to_string(pid) + "/exe";
    const auto running = [&executable] {
        std::error_code error;
        // A running process's exe link resolves to a path; after exit it fails or is empty, even
        // while the process is not yet reaped.
        return !fs::read_symlink(executable, error).empty() && !error;
    };
#else
    // Without /proc an unreaped process still answers; launchd reaps orphans at once.
    const auto running = [pid] { return ::kill(pid, 0) == 0; };
#endif
    // Waits at most 100 times 20 ms, about 2 seconds, and reports true even if the process is
    // still there by then.
    for (int attempt = 0; attempt < 100 && running(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

} // namespace orvek::sandbox
