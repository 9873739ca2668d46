#include "base/HttpsClient.h"

#include <chrono>
#include <ios>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SandboxServer.h"
#include "TempHome.h"
#include "TestCertificateAuthority.h"
#include "TestPaths.h"
#include "Tinyproxy.h"
#include "base/ProcessEnvironment.h"
#include "base/ProcessRunner.h"

namespace orvek::base {
namespace {

constexpr std::size_t kCap = 2097152;

// One request by the probe child with libcurl 7.84's stand-in preloaded in front of the real one
// (the sanitizer's runtime, when shared, must still come first).
std::string underOldLibcurl(const char* mode, const std::string& url,
                            const std::filesystem::path& ca) {
    std::vector<std::string> arguments;
    auto environment = currentEnvironment();
    std::string preload = ORVEK_OLD_LIBCURL;
#if defined(ORVEK_SANITIZER_RUNTIME)
    preload = std::string(ORVEK_SANITIZER_RUNTIME) + " " + preload;
#endif
    environment.insert_or_assign("LD_PRELOAD", preload);
    const auto result = run(ORVEK_HTTPS_PROBE, {mode, url, ca.string()}, environment, 60);
    EXPECT_EQ(result.status, 0) << result.standardError;
    auto output = result.standardOutput;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// A loopback HTTPS server with a certificate from a throwaway authority the requests trust.
class HttpsClientTest : public ::testing::Test {
protected:
    [[nodiscard]] HttpsRequest request(const std::string& path) const {
        HttpsRequest request;
        request.url = server.baseUrl() + path;
        request.trustedCa = files.caCertificate;
        request.limits.idleSeconds = 5;
        request.limits.totalSeconds = 10;
        return request;
    }

    // What the client must refuse before anything is sent: a server it does not trust, plain
    // HTTP (to `plain`, serving "/x") and a header that would split the request.
    [[nodiscard]] std::vector<HttpsRequest>
    refusedRequests(const sandbox::SandboxServer& plain) const {
        auto untrusted = request("/x");
        untrusted.trustedCa.reset();
        auto cleartext = request("/x");
        cleartext.url = plain.baseUrl() + "/x";
        auto split = request("/x");
        split.headers = {"X-Test: a\r\nCookie: b"};
        return {untrusted, cleartext, split};
    }

    test::TempHome home;
    sandbox::CertificateFiles files = sandbox::TestCertificateAuthority().writeTo(home.path());
    sandbox::SandboxServer server{files};
};

// Without a length the server could stream forever; the client's own count is the only bound.
TEST_F(HttpsClientTest, AChunkedBodyIsCappedByTheClientsOwnCount) {
    server.respondChunked("/exact", std::string(kCap, 'a'));
    server.respondChunked("/over", std::string(kCap + 1, 'a'));
    EXPECT_EQ(httpsGet(request("/exact")).body.size(), kCap);
    EXPECT_THROW((void)httpsGet(request("/over")), HttpsError);
}

TEST_F(HttpsClientTest, AnAnnouncedLengthOverTheCapIsRefused) {
    server.respond("/big", 200, std::string(kCap + 1, 'a'));
    server.respond("/fits", 200, std::string(kCap, 'a'));
    EXPECT_THROW((void)httpsGet(request("/big")), HttpsError);
    EXPECT_EQ(httpsGet(request("/fits")).body.size(), kCap);
}

TEST_F(HttpsClientTest, ARedirectIsTheAnswerNeverFollowed) {
    server.redirect("/moved", "/target");
    server.respond("/target", 200, "{}");
    EXPECT_EQ(httpsGet(request("/moved")).status, 302);
    EXPECT_EQ(server.requestCount("/target"), 0);
}

TEST_F(HttpsClientTest, SendsOnlyTheCallersHeaders) {
    server.respond("/h", 200, "{}");
    auto withKey = request("/h");
    withKey.headers = {"Authorization: Bearer sk-test-12345678"};
    EXPECT_EQ(httpsGet(withKey).status, 200);
    EXPECT_EQ(server.lastHeader("/h", "authorization"), "Bearer sk-test-12345678");
    EXPECT_EQ(server.lastHeaderNames("/h"),
              (std::vector<std::string>{"accept", "authorization", "host"}));
}

TEST_F(HttpsClientTest, RefusedBeforeAnythingIsSent) {
    server.respond("/x", 200, "{}");
    const auto plain = sandbox::SandboxServer::plainHttp();
    plain->respond("/x", 200, "{}");

    for (const auto& refused : refusedRequests(*plain))
        EXPECT_THROW((void)httpsGet(refused), HttpsError) << refused.url;
    EXPECT_EQ(plain->requestCount("/x"), 0);
    EXPECT_EQ(server.requestCount("/x"), 0) << "only the TLS handshake reached the server";
}

// macOS 13.0 ships libcurl 7.84, without the protocol names: the same request must then go out
// with the bitmask options, or every check of the wizard would fail.
TEST(HttpsProtocolOptions, NamesOnlyFromTheReleaseThatAddedThem) {
    struct Row {
        unsigned version;
        ProtocolOptions expected;
    };
    const Row rows[] = {
        {0x074D00, ProtocolOptions::bitmask}, // 7.77.0, macOS 12.0
        {0x075400, ProtocolOptions::bitmask}, // 7.84.0, macOS 13.0
        {0x0754FF, ProtocolOptions::bitmask}, {0x075500, ProtocolOptions::names},
        {0x075801, ProtocolOptions::names},   {0x080701, ProtocolOptions::names},
    };
    for (const auto& row : rows)
        EXPECT_EQ(protocolOptionsFor(row.version), row.expected) << std::hex << row.version;
}

// Either way of restricting the protocol answers, refuses and never follows alike.
TEST_F(HttpsClientTest, BothProtocolOptionsKeepTheSameRefusals) {
    server.respond("/x", 200, "{}");
    server.redirect("/moved", "/target");
    server.respond("/target", 200, "{}");
    const auto plain = sandbox::SandboxServer::plainHttp();
    plain->respond("/x", 200, "{}");

    const auto refusals = refusedRequests(*plain);
    for (const auto options : {ProtocolOptions::names, ProtocolOptions::bitmask}) {
        SCOPED_TRACE(options == ProtocolOptions::names ? "names" : "bitmask");
        EXPECT_EQ(httpsGetForTesting(request("/x"), options).status, 200);
        EXPECT_EQ(httpsGetForTesting(request("/moved"), options).status, 302);
        for (const auto& refused : refusals)
            EXPECT_THROW((void)httpsGetForTesting(refused, options), HttpsError) << refused.url;
    }
    EXPECT_EQ(server.requestCount("/x"), 2) << "only the two accepted requests";
    EXPECT_EQ(server.requestCount("/target"), 0);
    EXPECT_EQ(plain->requestCount("/x"), 0);

    // Against a libcurl that refuses the names (and fails a transfer left without the bitmask),
    // the running version must choose the bitmask, the bitmask path must set it, and the names
    // path must really send the names: swapping the two paths, or dropping either, fails a row.
    const auto url = server.baseUrl() + "/x";
    EXPECT_EQ(underOldLibcurl("running", url, files.caCertificate), "status 200");
    EXPECT_EQ(underOldLibcurl("bitmask", url, files.caCertificate), "status 200");
    EXPECT_EQ(underOldLibcurl("names", url, files.caCertificate), "refused 48")
        << "CURLE_UNKNOWN_OPTION, as libcurl 7.84 answers the names";
    EXPECT_EQ(server.requestCount("/x"), 4);
}

// Catches a client without its low-speed limit: a server that goes quiet after the connection is
// up would then hold the request for the whole total limit (8 s here) instead of the idle one.
TEST_F(HttpsClientTest, ATransferThatStallsEndsAtTheIdleLimit) {
    server.stall("/slow");
    auto slow = request("/slow");
    slow.limits.idleSeconds = 1;
    slow.limits.totalSeconds = 8;
    const auto start = std::chrono::steady_clock::now();
    try {
        (void)httpsGet(slow);
        ADD_FAILURE() << "a stalled transfer answered";
    } catch (const HttpsError& error) {
        EXPECT_EQ(error.curlCode(), 28) << "CURLE_OPERATION_TIMEDOUT";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace orvek::base

namespace orvek::base {
namespace {

TEST_F(HttpsClientTest, APostSendsItsBodyAndReturnsTheAnswersHeaders) {
    server.serveMcp("/post", sandbox::McpService{});
    auto post = request("/post");
    post.headers = {"Content-Type: application/json", "Accept: application/json"};
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
    const auto response = httpsPost(post, body);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("MCP-SESSION-ID"), "sbx-session-1");
    EXPECT_EQ(response.header("mcp-session-id"), "sbx-session-1");
    EXPECT_EQ(response.header("X-Absent"), std::nullopt);
    const auto received = server.received("/post");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].method, "initialize");
    EXPECT_EQ(received[0].body, body);
    EXPECT_EQ(received[0].header("expect"), std::nullopt);
}

TEST_F(HttpsClientTest, AnOversizedBodyCanBeKeptAsAnAnswer) {
    server.respond("/big", 200, std::string(kCap + 1, 'a'));
    server.respondChunked("/chunked", std::string(kCap + 1, 'a'));
    server.respond("/fits", 200, std::string(kCap, 'a'));
    for (const char* path : {"/big", "/chunked", "/fits"}) {
        SCOPED_TRACE(path);
        auto keep = request(path);
        keep.keepOversized = true;
        const auto response = httpsPost(keep, "{}");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.oversized, std::string(path) != "/fits");
        EXPECT_LE(response.body.size(), kCap);
    }
}

} // namespace
} // namespace orvek::base

namespace orvek::base {
namespace {

// Through a real proxy (Debian's tinyproxy): the request tunnels through it when routed there,
// skips it when its host is an exception, and a proxy that wants credentials is told apart by
// its answer to the tunnel request.
TEST_F(HttpsClientTest, ARouteThroughAProxyTunnelsOrBypassesIt) {
    server.respond("/x", 200, "{}");
    const sandbox::Tinyproxy open;
    const sandbox::Tinyproxy guarded(sandbox::Tinyproxy::Credentials{"alice", "s3cret-pass"});
    const auto tunnel = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1";
    struct Row {
        const char* name;
        ProxyRoute route;
        const sandbox::Tinyproxy& proxy;
        long connectStatus; // 0: answered
        std::size_t tunnels;
    };
    const Row rows[] = {
        {"through the proxy", {open.url(), ""}, open, 0, 1},
        {"an exception", {open.url(), "localhost,127.0.0.1"}, open, 0, 0},
        {"a suffix exception", {open.url(), ".example,127.0.0.0/8"}, open, 0, 0},
        {"an exception of another host", {open.url(), ".example"}, open, 0, 1},
        {"credentials wanted", {guarded.url(), ""}, guarded, 407, 1},
        {"credentials given", {guarded.urlWithCredentials(), ""}, guarded, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = row.proxy.requests().size();
        auto routed = request("/x");
        routed.proxy = row.route;
        try {
            EXPECT_EQ(httpsGet(routed).status, 200);
            EXPECT_EQ(row.connectStatus, 0);
        } catch (const HttpsError& error) {
            EXPECT_EQ(error.connectStatus(), row.connectStatus);
            EXPECT_NE(row.connectStatus, 0) << error.curlCode();
        }
        const auto after = row.proxy.requests();
        ASSERT_EQ(after.size(), before + row.tunnels);
        if (row.tunnels > 0) {
            EXPECT_EQ(after.back(), tunnel);
        }
    }
}

} // namespace
} // namespace orvek::base
