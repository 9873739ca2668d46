#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Fixtures.h"
#include "Outcome.h"
#include "SandboxProxy.h"
#include "SandboxServer.h"
#include "TempHome.h"
#include "TestCertificateAuthority.h"
#include "base/Hashing.h"
#include "base/PlatformError.h"
#include "base/ProcessRunner.h"
#include "installer/InstallerCore.h"

namespace orvek::sandbox {
namespace {

namespace fs = std::filesystem;
using base::InstallerFailure;
using installer::Deployment;
using installer::InstallerCore;

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kNoDownload = "Не удалось скачать компонент. Проверьте интернет и повторите.";
constexpr const char* kChecksum = "Контрольная сумма загрузки не совпала.";
constexpr const char* kPath = "/downloads/OpenCode-2.1.4-arm64.dmg";
constexpr const char* kName = "OpenCode-2.1.4-arm64.dmg";

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode(const fs::path& path) {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        return 0;
    return attributes.st_mode & 07777;
}

// The real curl against a real HTTPS server on 127.0.0.1, trusting a CA made for this test.
class SandboxDownload : public ::testing::Test {
protected:
    SandboxDownload()
        : m_files(writeCertificates()), server(m_files),
          m_payload(test::pseudoRandomBytes(3 * 1'048'576 + 1, 11)) {
        home.write("served/payload", m_payload);
        server.serveFile(kPath, home / "served/payload");
    }

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kCurl)) << "these tests run the real curl (Debian package curl)";
    }

    [[nodiscard]] InstallerCore core(bool trustTestAuthority = true,
                                     double stallSeconds = 60) const {
        Deployment deployment;
        deployment.curl = kCurl;
        // Asked after a failure; answering as a working network does, on loopback.
        deployment.connectivityProbeUrl = m_probe->baseUrl() + "/hotspot-detect.html";
        deployment.proxySettings = nullptr;
        if (trustTestAuthority)
            deployment.extraTrustedCa = m_files.caCertificate;
        deployment.downloadStallSeconds = stallSeconds;
        return InstallerCore(home / "resources", home.path(), home / ".config", deployment);
    }
    [[nodiscard]] fs::path unfinished() const {
        return core().root() / "incomplete" / (std::string(kName) + "." + payloadHash());
    }
    [[nodiscard]] fs::path downloads() const { return core().root() / "downloads"; }
    [[nodiscard]] const std::string& payload() const { return m_payload; }
    [[nodiscard]] std::string payloadHash() const { return base::hash(m_payload); }

    test::TempHome home;
    std::unique_ptr<SandboxServer> m_probe = [] {
        auto probe = SandboxServer::plainHttp();
        probe->respond("/hotspot-detect.html", 200,
                       "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>",
                       "text/html");
        return probe;
    }();

private:
    CertificateFiles writeCertificates() const {
        fs::create_directories(home / "tls");
        return TestCertificateAuthority().writeTo(home / "tls");
    }

    CertificateFiles m_files;

protected:
    // Declared after the files it serves from and stopped before the home goes away.
    SandboxServer server;

private:
    std::string m_payload;
};

TEST_F(SandboxDownload, StoresTheVerifiedFileAndServesRetriesFromTheCache) {
    const auto url = server.baseUrl() + kPath;
    const auto target = core().download(url, payloadHash(), kName);
    EXPECT_EQ(target, downloads() / kName);
    EXPECT_EQ(test::slurp(target), payload());
    EXPECT_EQ(entries(downloads()), std::vector<std::string>{kName});
    EXPECT_EQ(server.requestCount(kPath), 1);

    EXPECT_EQ(core().download(url, payloadHash(), kName), target);
    EXPECT_EQ(server.requestCount(kPath), 1) << "a verified cached file needs no network";
}

TEST_F(SandboxDownload, FollowsRedirectsThatStayOnHttps) {
    server.redirect("/latest/absolute", server.baseUrl() + kPath);
    server.redirect("/latest/relative", kPath);
    server.redirect("/latest/twice", "/latest/absolute");
    struct Row {
        const char* name;
        const char* path;
    };
    const Row rows[] = {
        {"absolute https address", "/latest/absolute"},
        {"path on the same server", "/latest/relative"},
        {"two redirects in a row", "/latest/twice"},
    };
    int expectedPayloadRequests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string(row.name) + ".dmg";
        const auto target = core().download(server.baseUrl() + row.path, payloadHash(), name);
        EXPECT_EQ(target, downloads() / name);
        EXPECT_EQ(test::slurp(target), payload());
        EXPECT_EQ(server.requestCount(row.path), 1);
        EXPECT_EQ(server.requestCount(kPath), ++expectedPayloadRequests);
    }
    EXPECT_EQ(entries(downloads()).size(), std::size(rows)) << "no temporary file left behind";
}

TEST_F(SandboxDownload, ReportsEveryRefusedOrFailedTransfer) {
    // The plain server holds the right bytes: only curl's https-only protocol options keep them
    // out.
    const auto plain = SandboxServer::plainHttp();
    plain->serveFile(kPath, home / "served/payload");
    server.redirect("/to-plain-http", plain->baseUrl() + kPath);
    server.fail("/missing", 404);
    server.serveFile("/withdrawn", home / "served/payload");
    server.fail("/withdrawn", 410);
    home.write("served/other", test::pseudoRandomBytes(payload().size(), 12));
    server.serveFile("/wrong-bytes", home / "served/other");

    struct Row {
        const char* name;
        const char* path;
        bool trustTestAuthority;
        const char* message;
        int requestsArriving;
        const char* code = nullptr;
    };
    const Row rows[] = {
        {"server answers 404", "/missing", true, kNoDownload, 1},
        {"nothing registered", "/nothing-here", true, kNoDownload, 1},
        {"status set over a served file", "/withdrawn", true, kNoDownload, 1},
        {"redirect to plain http", "/to-plain-http", true, kNoDownload, 1},
        {"other bytes than the hash", "/wrong-bytes", true, kChecksum, 1},
        // The handshake fails before curl sends a request; on a working network that is a
        // connection someone else's certificate answered.
        {"server's authority not trusted", kPath, false,
         "Защищённое соединение перехвачено: в этой сети сертификат сервера подменяется, поэтому мастер ему не доверяет. Обратитесь к администратору сети или подключитесь к другой сети и повторите.",
         0, "TLS_INTERCEPTED"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            (void)core(row.trustTestAuthority)
                .download(server.baseUrl() + row.path, payloadHash(), kName);
            ADD_FAILURE() << "expected: " << row.message;
        } catch (const InstallerFailure& failure) {
            EXPECT_EQ(failure.message(), row.message);
            EXPECT_EQ(failure.code(),
                      row.code ? std::optional<std::string>(row.code) : std::nullopt);
        }
        EXPECT_EQ(server.requestCount(row.path), row.requestsArriving);
        EXPECT_EQ(entries(downloads()), std::vector<std::string>{})
            << "neither a target nor a temporary file stays";
    }
    EXPECT_EQ(plain->requestCount(kPath), 0);
}

// Links that break: each response cut after a part of the file, a server that answers a range
// with the whole file, or both. The wizard continues what arrived and restarts from zero at most
// once, so the bytes the server sent stay close to the file's own size.
TEST_F(SandboxDownload, ContinuesCutTransfersAndRestartsOnceWhereRangesAreIgnored) {
    constexpr std::size_t kMiB = 1'048'576;
    const std::uint64_t size = payload().size();
    struct Row {
        const char* name;
        Link link;
        std::optional<std::uint64_t> announcedSize;
        // Bytes of the file left from an earlier run.
        std::size_t earlier;
        const char* outcome;
        int requests;
        double mostBytesPerFileSize;
    };
    const Row rows[] = {
        {"cut every MiB, size known", {kMiB, false, 0}, size, 0, test::kPassed, 4, 1.05},
        {"cut every MiB, size unknown", {kMiB, false, 0}, std::nullopt, 0, test::kPassed, 4, 1.05},
        {"good link continues an earlier run", {}, size, kMiB, test::kPassed, 1, 0.7},
        // The server says there is nothing after the end (416): the file is only hashed.
        {"whole file left, size unknown", {}, std::nullopt, payload().size(), test::kPassed, 1, 0},
        // The range request is answered with the whole file: one restart, from zero.
        {"ranges ignored after an earlier run", {0, true, 0}, size, kMiB, test::kPassed, 2, 2.0},
        // Cut, continued, whole file again: restarted; cut again, whole file again: given up.
        {"cut and ranges ignored", {kMiB, true, 0}, size, 0, kNoDownload, 4, 4.0},
    };
    int route = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = "/links/" + std::to_string(++route);
        server.serveFileOver(path, home / "served/payload", row.link);
        fs::remove_all(core().root());
        if (row.earlier > 0)
            home.write(unfinished().lexically_relative(home.path()),
                       payload().substr(0, row.earlier));

        const auto outcome = test::outcomeOf([&] {
            (void)core().download(server.baseUrl() + path, payloadHash(), kName, row.announcedSize);
        });
        EXPECT_EQ(outcome, row.outcome == test::kPassed ? std::string(test::kPassed)
                                                        : test::failureText(row.outcome));
        EXPECT_EQ(server.requestCount(path), row.requests);
        EXPECT_LE(static_cast<double>(server.bytesServed(path)),
                  row.mostBytesPerFileSize * static_cast<double>(size));
        if (row.outcome == test::kPassed) {
            EXPECT_EQ(test::slurp(downloads() / kName), payload());
            EXPECT_FALSE(fs::exists(unfinished())) << "the finished file moved to the cache";
        } else {
            EXPECT_EQ(entries(downloads()), std::vector<std::string>{});
        }
    }
}

// A server that stops sending mid-file holds the connection far longer than the stall time;
// the try ends after the stall time and the next one continues the file.
TEST_F(SandboxDownload, ATransferThatStallsEndsAfterTheStallTimeAndIsContinued) {
    constexpr double kStallSeconds = 2;
    const std::string path = "/links/stalling";
    const std::uint64_t size = payload().size();
    server.serveFileOver(path, home / "served/payload", Link{0, false, 2 * 1'048'576});

    const auto start = std::chrono::steady_clock::now();
    (void)core(true, kStallSeconds).download(server.baseUrl() + path, payloadHash(), kName, size);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(test::slurp(downloads() / kName), payload());
    EXPECT_EQ(server.requestCount(path), 2);
    EXPECT_LE(static_cast<double>(server.bytesServed(path)), 1.05 * static_cast<double>(size));
    EXPECT_GE(took.count(), kStallSeconds);
    EXPECT_LT(took.count(), 30.0) << "the held connection (" << Link::kHoldLimit.count()
                                  << " s) was waited out";
}

// The files curl and the server read, checked with OpenSSL itself rather than through curl.
TEST(TestCertificateAuthority, WritesOwnerOnlyFilesForAServerOnLoopback) {
    const test::TempHome home;
    const TestCertificateAuthority authority;
    const auto files = authority.writeTo(home.path());
    EXPECT_EQ(files.caCertificate, home / "ca.pem");
    EXPECT_EQ(files.serverCertificate, home / "server.pem");
    EXPECT_EQ(files.serverKey, home / "server-key.pem");
    for (const auto& path : {files.caCertificate, files.serverCertificate, files.serverKey}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(mode(path), 0600U);
    }
    EXPECT_EQ(test::slurp(files.caCertificate), authority.caCertificatePem());
    EXPECT_EQ(test::slurp(files.serverCertificate), authority.serverCertificatePem());
    EXPECT_EQ(test::slurp(files.serverKey), authority.serverKeyPem());
    EXPECT_TRUE(authority.serverKeyPem().starts_with("-----BEGIN PRIVATE KEY-----\n"));

    const auto read = [](const std::string& pem) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
        return std::unique_ptr<X509, decltype(&X509_free)>(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    };
    const auto ca = read(authority.caCertificatePem());
    const auto server = read(authority.serverCertificatePem());
    ASSERT_TRUE(ca && server);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);

    const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                        &X509_STORE_free);
    ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
    const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(
        X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr), 1);
    ASSERT_EQ(X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER), 1);
    EXPECT_EQ(X509_verify_cert(context.get()), 1)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));

    struct Row {
        const char* name;
        bool matches;
    };
    for (const Row& row :
         {Row{"localhost", true}, Row{"api.orvek.test", true}, Row{"example.com", false}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(X509_check_host(server.get(), row.name, 0, 0, nullptr) == 1, row.matches);
    }
    for (const Row& row : {Row{"127.0.0.1", true}, Row{"127.0.0.2", false}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(X509_check_ip_asc(server.get(), row.name, 0) == 1, row.matches);
    }
}

TEST(TestCertificateAuthority, NeverReplacesExistingFiles) {
    const test::TempHome home;
    home.write("server-key.pem", "someone else's key");
    EXPECT_THROW((void)TestCertificateAuthority().writeTo(home.path()), base::PlatformError);
    EXPECT_EQ(test::slurp(home / "server-key.pem"), "someone else's key");
}

TEST(TestCertificateAuthority, MakesADifferentAuthorityEachTime) {
    EXPECT_NE(TestCertificateAuthority().caCertificatePem(),
              TestCertificateAuthority().caCertificatePem());
}

// The real curl asking for the sandbox's API host, routed to the loopback server.
class SandboxServerRoutes : public ::testing::Test {
protected:
    SandboxServerRoutes()
        : m_files(writeCertificates()), server(std::make_unique<SandboxServer>(m_files)) {}

    void SetUp() override { ASSERT_TRUE(fs::exists(kCurl)); }

    // Body, then a line with the status and the content type.
    [[nodiscard]] base::ProcessResult get(const std::string& path,
                                          const std::vector<std::string>& extra = {},
                                          double seconds = 20) const {
        return getAt(server->port(), path, extra, seconds);
    }

    // The same at a port read beforehand, for a client thread that must not touch `server`
    // while the test thread ends it.
    [[nodiscard]] base::ProcessResult getAt(int port, const std::string& path,
                                            const std::vector<std::string>& extra = {},
                                            double seconds = 20) const {
        std::vector<std::string> arguments = {"-sS",
                                              "--cacert",
                                              m_files.caCertificate.string(),
                                              "--connect-to",
                                              "::127.0.0.1:" + std::to_string(port),
                                              "-w",
                                              "\\n%{http_code} %{content_type}",
                                              "--max-time",
                                              std::to_string(seconds)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(std::string("https://api.orvek.test") + path);
        return base::run(kCurl, arguments, std::nullopt, seconds + 10);
    }

    [[nodiscard]] const fs::path& authority() const { return m_files.caCertificate; }

    test::TempHome home;

private:
    CertificateFiles writeCertificates() const {
        fs::create_directories(home / "tls");
        return TestCertificateAuthority().writeTo(home / "tls");
    }

    CertificateFiles m_files;

protected:
    std::unique_ptr<SandboxServer> server;
};

TEST_F(SandboxServerRoutes, RespondsWithTheGivenStatusBodyAndType) {
    server->respond("/v1/models", 200, R"({"data":[]})");
    server->respond("/v1/key", 200, "first");
    server->respond("/v1/key", 201, "created", "text/plain");
    server->respond("/v1/empty", 200, "");
    struct Row {
        const char* path;
        const char* output;
    };
    const Row rows[] = {
        {"/v1/models", "{\"data\":[]}\n200 application/json"},
        {"/v1/key", "created\n201 text/plain"},
        {"/v1/empty", "\n200 application/json"},
        {"/v1/unregistered", "\n404 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto result = get(row.path);
        EXPECT_EQ(result.status, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, row.output);
        EXPECT_EQ(server->requestCount(row.path), 1);
    }
}

TEST_F(SandboxServerRoutes, RemembersTheHeadersOfTheLatestRequest) {
    server->respond("/v1/key", 200, "{}");
    EXPECT_EQ(server->lastHeader("/v1/key", "Authorization"), std::nullopt) << "no request yet";
    EXPECT_EQ(server->lastHeaderNames("/v1/key"), std::vector<std::string>{});

    ASSERT_EQ(get("/v1/key", {"-H", "Authorization: Bearer first", "-H", "X-Note: a"}).status, 0);
    ASSERT_EQ(get("/v1/key", {"-H", "Authorization: Bearer second", "-A", ""}).status, 0);
    EXPECT_EQ(server->lastHeader("/v1/key", "Authorization"), "Bearer second");
    EXPECT_EQ(server->lastHeader("/v1/key", "AUTHORIZATION"), "Bearer second");
    EXPECT_EQ(server->lastHeader("/v1/key", "X-Note"), std::nullopt) << "only the latest request";
    EXPECT_EQ(server->lastHeader("/v1/key", "Host"), "api.orvek.test");
    EXPECT_EQ(server->lastHeaderNames("/v1/key"),
              (std::vector<std::string>{"accept", "authorization", "host"}));
}

TEST_F(SandboxServerRoutes, AStalledRequestEndsWithTheServer) {
    server->stall("/v1/models");
    const auto timedOut = get("/v1/models", {}, 1);
    EXPECT_EQ(timedOut.status, 28) << "curl's time-out: nothing was answered";

    base::ProcessResult waiting;
    std::thread client([&, port = server->port()] { waiting = getAt(port, "/v1/models"); });
    // Waits for the request itself; the deadline only keeps a lost request from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->requestCount("/v1/models") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->requestCount("/v1/models"), 2);

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    // Half the stall limit: room for a loaded sanitizer run, while a server that waited for its
    // stalled request would take the whole limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, SandboxServer::kStallLimit / 2);
    client.join();
    EXPECT_NE(waiting.standardOutput.find("503"), std::string::npos) << waiting.standardError;
}

// The OpenAI-compatible endpoint OpenCode's provider calls: the key required, one JSON reply or
// a stream of server-sent events as the request asks, every request kept.
TEST_F(SandboxServerRoutes, AnswersPromptsAsOneReplyOrAsAStream) {
    server->serveChat("/v1/chat/completions", ChatService{"Ответ."});
    server->requireHeader("/v1/chat/completions", "Authorization", "Bearer key-1");
    const std::string plain = R"({"model":"m","messages":[{"role":"user","content":"Привет"}]})";
    const std::string streamed =
        R"({"model":"m","stream":true,"messages":[{"role":"user","content":"Привет"}]})";
    const auto post = [&](const std::string& body, bool withKey) {
        std::vector<std::string> extra = {
            "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
        if (withKey)
            extra.insert(extra.end(), {"-H", "Authorization: Bearer key-1"});
        return get("/v1/chat/completions", extra);
    };

    const auto refused = post(plain, false);
    EXPECT_TRUE(refused.standardOutput.ends_with("\n401 application/json"))
        << refused.standardOutput;

    const auto reply = post(plain, true);
    ASSERT_TRUE(reply.standardOutput.ends_with("\n200 application/json")) << reply.standardOutput;
    const auto answer =
        nlohmann::json::parse(reply.standardOutput.substr(0, reply.standardOutput.rfind('\n')));
    EXPECT_EQ(answer["choices"][0]["message"]["content"], "Ответ.");
    EXPECT_EQ(answer["model"], "m");

    const auto stream = post(streamed, true);
    EXPECT_TRUE(stream.standardOutput.ends_with("data: [DONE]\n\n\n200 text/event-stream"))
        << stream.standardOutput;
    EXPECT_NE(stream.standardOutput.find(R"("delta":{"content":"Ответ.","role":"assistant"})"),
              std::string::npos)
        << stream.standardOutput;

    EXPECT_EQ(post(R"({"model":"m"})", true).standardOutput,
              "{\"error\":{\"message\":\"messages "
              "are required\"}}\n400 application/json");
    const auto received = server->received("/v1/chat/completions");
    ASSERT_EQ(received.size(), 4U);
    EXPECT_EQ(received[0].header("authorization"), std::nullopt);
    EXPECT_EQ(received[2].body, streamed);
    EXPECT_EQ(received[2].header("authorization"), "Bearer key-1");
}

// The real curl through the proxy: the service's production name reaches the loopback service,
// every other address and every plain request is refused and noted.
TEST_F(SandboxServerRoutes, TheProxyTunnelsOnlyToTheService) {
    server->respond("/v1/models", 200, R"({"data":[]})");
    auto proxy = std::make_unique<SandboxProxy>("api.orvek.test", server->port());
    const auto through = [&](const std::string& url) {
        return base::run(kCurl,
                         {"-sS", "--proxy", proxy->address(), "--cacert", authority().string(),
                          "-w", "\n%{http_code}", "--max-time", "20", url},
                         std::nullopt, 30);
    };

    const auto tunnelled = through("https://api.orvek.test/v1/models");
    EXPECT_EQ(tunnelled.status, 0) << tunnelled.standardError;
    EXPECT_EQ(tunnelled.standardOutput, "{\"data\":[]}\n200");

    EXPECT_NE(through("https://registry.npmjs.org/").status, 0);
    EXPECT_NE(through("https://api.orvek.test:8443/v1/models").status, 0);
    const auto plain = through("http://api.orvek.test/v1/models");
    EXPECT_EQ(plain.standardOutput, "\n403");
    proxy->refuseService();
    EXPECT_NE(through("https://api.orvek.test/v1/models").status, 0);

    EXPECT_EQ(proxy->tunnels(), 1);
    EXPECT_EQ(proxy->refused(),
              (std::vector<std::string>{"CONNECT registry.npmjs.org:443 HTTP/1.1",
                                        "CONNECT api.orvek.test:8443 HTTP/1.1",
                                        "GET http://api.orvek.test/v1/models HTTP/1.1",
                                        "CONNECT api.orvek.test:443 HTTP/1.1"}));
    EXPECT_EQ(server->requestCount("/v1/models"), 1);
    // Ends with no tunnel and no client left hanging.
    proxy.reset();
}

} // namespace
} // namespace orvek::sandbox
