// The support tool as support runs it: a real process against real servers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "McpPeers.h"
#include "SandboxServer.h"
#include "TempHome.h"
#include "TestCertificateAuthority.h"
#include "TestPaths.h"
#include "base/ProcessRunner.h"
#include "mcp/LocalMcp.h"
#include "mcp/McpHealth.h"

namespace orvek::mcp {
namespace {

// Runs the built check tool with the given arguments, no input and a limit of 120 passed to
// base::run; every test looks only at the exit status and standard output.
base::ProcessResult check(const std::vector<std::string>& arguments) {
    return base::run(ORVEK_MCP_CHECK, arguments, std::nullopt, 120);
}

TEST(McpCheckTool, ProbesAnEndpointAndPrintsTheResultLine) {
    test::TempHome home;
    const auto files = sandbox::TestCertificateAuthority().writeTo(home.path());
    sandbox::SandboxServer server(files);
    server.serveMcp("/mcp", sandbox::McpService{});
    // /signed answers initialize with status 403, which the tool reports as sign-in required with
    // exit status 1.
    sandbox::McpAnswer forbidden;
    forbidden.status = 403;
    server.serveMcp("/signed", sandbox::McpService{false, true, {{"initialize", forbidden}}});

    // The --cacert option works before or after the URL. A confirmed probe exits 0 and prints 2
    // between the confirmed prefix and suffix.
    const auto confirmed = check({server.baseUrl() + "/mcp", "--cacert", files.caCertificate});
    EXPECT_EQ(confirmed.status, 0);
    EXPECT_EQ(confirmed.standardOutput, std::string(McpHealth::kConfirmedPrefix) + "2" +
                                            std::string(McpHealth::kConfirmedSuffix) + "\n");

    const auto signIn = check({"--cacert", files.caCertificate, server.baseUrl() + "/signed"});
    EXPECT_EQ(signIn.status, 1);
    EXPECT_EQ(signIn.standardOutput, std::string(McpHealth::kSignInRequired) + "\n");

    // Without the test authority the certificate is not trusted: no answer at all.
    const auto untrusted = check({server.baseUrl() + "/mcp"});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_EQ(untrusted.standardOutput, std::string(McpHealth::kUnavailable) + "\n");
}

TEST(McpCheckTool, RunsTheLocalExchangeAgainstAnyStdioServer) {
    // An empty answer from missing() is required before any peer server is started.
    ASSERT_EQ(test::McpPeerPaths::missing(), "");
    const auto sdk = check({"--stdio", "--", "node", test::McpPeerPaths::sdkServer().string(),
                            test::McpPeerPaths::modules().string(), "stdio"});
    EXPECT_EQ(sdk.status, 0);
    // The SDK server reports exactly 3 tools; for the second server only the line's prefix is
    // fixed.
    EXPECT_EQ(sdk.standardOutput, "tools: 3\n");

    const auto everything = check({"--stdio", "--", test::McpPeerPaths::node().string(),
                                   test::McpPeerPaths::everythingServer().string(), "stdio"});
    EXPECT_EQ(everything.status, 0);
    EXPECT_TRUE(everything.standardOutput.starts_with("tools: ")) << everything.standardOutput;

    // Closes its output unanswered while still reading, so the request is always written.
    const auto silent = check({"--stdio", "--", "/bin/sh", "-c", "exec >&-; cat >/dev/null"});
    // A server that shuts its output exits 1 and prints the failure line with the
    // unsupported-settings text.
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.standardOutput,
              "failed: Настройки не поддерживаются. Исходные файлы сохранены.\n");
}

TEST(McpCheckTool, AWrongCommandLineIsAUsageError) {
    // Missing arguments, a second URL, an unknown option and a command that cannot be started must
    // all exit 2 with nothing on standard output.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--stdio"},
                                               {"--stdio", "node"},
                                               {"--stdio", "--"},
                                               {"https://a/mcp", "https://b/mcp"},
                                               {"--cacert"},
                                               {"--verbose"},
                                               {"--stdio", "--", "no-such-command-here"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = check(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standardOutput, "");
    }
}

} // namespace
} // namespace orvek::mcp
