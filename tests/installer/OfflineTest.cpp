// No network at all, as a person meets it with Wi-Fi off: the wizard's requests and the real
// curl run inside a network namespace with nothing up, so nothing can leave this machine.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "TempHome.h"
#include "base/Json.h"
#include "base/ProcessEnvironment.h"
#include "base/ProcessRunner.h"
#include "installer/ExistingConnection.h"
#include "installer/InstallerCore.h"
#include "installer/NetworkFailure.h"

namespace orvek::installer {
namespace {

constexpr const char* kInside = "ORVEK_INSIDE_NETWORK_NAMESPACE";

// Inside the namespace, with the shipped addresses, curl and probe: every one fails to resolve.
TEST(Offline, InsideANamespaceWithoutARoute) {
    if (std::getenv(kInside) == nullptr)
        GTEST_SKIP() << "run inside its namespace by Offline.NoNetworkIsToldAsNoNetwork";
    const test::TempHome home;
    const Deployment deployment;
    const auto offline = networkFailure(NetworkCause::offline);
    const InstallerCore core(home / "resources", home.path(), home / ".config", deployment);
    EXPECT_EQ(test::outcomeOf([&] {
                  (void)core.download("https://downloads.orvek.ru/OpenCode-2.1.4-arm64.dmg",
                                      std::string(64, 'a'), "OpenCode-2.1.4-arm64.dmg");
              }),
              test::failureText(offline.message(), *offline.code()));
    const auto saved = test::outcomeOf(
        [&] { (void)ExistingConnection::get(deployment, "key", "sk-orvek-0123456789"); });
    EXPECT_TRUE(saved.starts_with(test::failureText(offline.message(), *offline.code()))) << saved;
}

TEST(Offline, NoNetworkIsToldAsNoNetwork) {
    // As root a plain network namespace; otherwise one inside a user namespace, where allowed.
    std::vector<std::string> unshare;
    for (const auto& option : {std::string("-n"), std::string("-rn")})
        if (base::run("/usr/bin/unshare", {option, "/bin/true"}, std::nullopt, 30).status == 0) {
            unshare = {option};
            break;
        }
    if (unshare.empty())
        GTEST_SKIP() << "NOT TESTED: this machine refuses every network namespace (unshare -n and "
                        "unshare -rn), so the no-network case cannot be shown here";
    auto environment = base::currentEnvironment();
    environment.insert_or_assign(kInside, "1");
    // This test program itself, by its real path: unshare would read /proc/self as its own.
    char self[4096] = {};
    const auto length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    unshare.insert(unshare.end(), {std::string(self, static_cast<std::size_t>(length)),
                                   "--gtest_filter=Offline.InsideANamespaceWithoutARoute"});
    const auto result = base::run("/usr/bin/unshare", unshare, environment, 120);
    EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
    EXPECT_NE(result.standardOutput.find("[  PASSED  ] 1 test"), std::string::npos)
        << result.standardOutput;
}

} // namespace
} // namespace orvek::installer
