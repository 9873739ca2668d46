/*
 * Tests three operations of ExistingConnection: patch edits configuration text in place, reuse
 * checks and reuses a saved connection, and get makes one authenticated request. patch sets the
 * default model and adds missing model entries. reuse checks the environment, the running process,
 * the key file and the configuration shape, asks a local HTTPS service about the key and the
 * catalogue, then writes the patched text. get sorts failing answers into check failures, JSON
 * errors and network messages. The fixture builds a temporary home with certificates, a loopback
 * TLS server, a logging pgrep script and a plain-HTTP probe server, and rebuilds the Deployment
 * from these on every call. Tests compare outcome texts, request counts and file bytes before and
 * after each call.
 */
#include "installer/ExistingConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "PresetFixture.h"
#include "SandboxServer.h"
#include "ScopedEnvironment.h"
#include "Snapshot.h"
#include "TempHome.h"
#include "TestCertificateAuthority.h"
#include "Tinyproxy.h"
#include "base/Json.h"
#include "base/JsonError.h"
#include "installer/InstallerCore.h"

namespace orvek::installer {
namespace {

namespace fs = std::filesystem;
using base::JsonValue;
using namespace test::preset;
using installer::Deployment;
using installer::InstallerCore;

// Expected message for a rejected key or an unexpected service answer; failureText pairs it with
// kCheckFailedCode.
constexpr const char* kCheckFailed =
    "Сохранённый ключ или сервис не прошёл проверку. Настройки сохранены; повторный вход не запускался.";
constexpr const char* kCheckFailedCode = "EXISTING_CONNECTION_CHECK_FAILED";
// Expected with no code when the catalogue lacks a required id or its list is malformed.
constexpr const char* kModelsMissing =
    "В каталоге недоступен выбранный набор моделей. Настройки сохранены.";
// Paired with kChangedCode when the configuration file differs from what reuse first read.
constexpr const char* kChanged = "Настройки изменились во время проверки.";
constexpr const char* kChangedCode = "CONFIGURATION_CHANGED";
// A message, not a code: it is expected with no code whenever pgrep reports the process as
// running.
constexpr const char* kCloseOpenCode = "Закройте OpenCode и повторите действие.";

// Relative to the temporary home, in the same folder as the configuration, so the configuration's
// relative `{file:orvek-api-key}` reference names it.
constexpr const char* kKey = ".config/opencode/orvek-api-key";

// The fixture stores this with a trailing line break; reuse must send it trimmed, as "Bearer "
// followed by exactly these bytes.
constexpr const char* kKeyText = "sk-orvek-0123456789abcdef";

// kConfiguration after the patch: the default model and the five missing entries, sorted.
constexpr const char* kPatched = R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "orvek\/claude-opus-5",
  "provider": {
    "orvek": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Orvek",
      "options": {
        "baseURL": "https://api.orvek.test/v1",
        "apiKey": "{file:orvek-api-key}"
      },
      "models": {"claude-opus-5": {"name": "Claude Opus 5"}, "gpt-5.6-sol": {},"claude-opus-5.5":{"name":"claude-opus-5.5"},"claude-sonnet-5":{"name":"claude-sonnet-5"},"claude-sonnet-5.5":{"name":"claude-sonnet-5.5"},"gpt-6-astra":{"name":"gpt-6-astra"},"gpt-6.1-sol":{"name":"gpt-6.1-sol"}}
    }
  },
  "share": "disabled"
}
)";

// Builds a models-list body with one entry per id, in the given order. Tests splice extra entries
// in by replacing the text `"data":[`, which relies on dump() writing no space after the colon.
std::string catalogue(const std::vector<std::string>& ids) {
    JsonValue data = JsonValue::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "orvek"}});
    return JsonValue{{"object", "list"}, {"data", data}}.dump();
}

// A mutable copy of InstallerCore::orvekModels, so one test can erase an id; the default catalogue
// offers every id.
std::vector<std::string> everyModel() {
    return {InstallerCore::orvekModels.begin(), InstallerCore::orvekModels.end()};
}

// directory_iterator order is unspecified, so the names are sorted to make before/after listings
// comparable; an extra backup or stage file shows up as a difference.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A home with the helper's saved connection and a loopback HTTPS service under the
// production-shaped API host that accepts the key and offers every model.
class ExistingConnectionTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: home comes first, so writeCertificates can write
    // into it; then m_files; and server is built last from those files.
    ExistingConnectionTest() : m_files(writeCertificates()), server(m_files) {
        // core() passes home/resources as the resources folder, so the provider file must be there
        // before any reuse.
        home.write("resources/free-provider.json", kFreeProvider);
        // Default exit status 1 means the process is not running; rows that start it call
        // pgrepAnswers(0) themselves.
        pgrepAnswers(1);
        home.write(kJsonc, kConfiguration);
        home.write(kKey, std::string(kKeyText) + "\n");
        // A 200 answer holding an object lets the key check pass; tests override this route to
        // make it fail.
        server.respond("/v1/key", 200, R"({"key":{"name":"test"}})");
        server.respond("/v1/models", 200, catalogue(everyModel()));
    }

    // A pgrep that notes each call and answers 1 (no OpenCode) or 0 (running).
    void pgrepAnswers(int status) const {
        (void)home.script("bin/pgrep", "echo \"$@\" >> '" + (home / "pgrep.log").string() +
                                           "'\nexit " + std::to_string(status));
    }

    // Rebuilt on every call, so later changes to the probe URL, the connect address or the trust
    // flag reach the next request. The connection goes to apiConnectTo while apiBase keeps the
    // host name in the request; the Host header check relies on this. proxySettings is null, so no
    // proxy is used unless a test sets one.
    [[nodiscard]] Deployment deployment(bool trustTestAuthority = true) const {
        Deployment deployment;
        deployment.pgrep = home / "bin/pgrep";
        deployment.apiBase = "https://api.orvek.test";
        // serviceDown replaces the server's port with loopback port 1, where nothing listens.
        deployment.apiConnectTo =
            m_apiConnectTo.value_or("127.0.0.1:" + std::to_string(server.port()));
        deployment.connectivityProbeUrl = m_probeUrl;
        deployment.proxySettings = nullptr;
        // Without the test authority the server's certificate is untrusted, which the network
        // tests use to stand for an intercepted connection or a sign-in page.
        if (trustTestAuthority)
            deployment.extraTrustedCa = m_files.caCertificate;
        return deployment;
    }
    // Paths are resources folder, home and config folder, in that order; a fresh core picks up the
    // current deployment.
    [[nodiscard]] InstallerCore core() const {
        return InstallerCore(home / "resources", home.path(), home / ".config", deployment());
    }
    [[nodiscard]] fs::path folder() const { return home / ".config/opencode"; }

    // Uses the library's own fetch; the overload below injects fetchChanging to edit files between
    // reuse's reads and its write.
    void reuse() const { ExistingConnection::reuse(core()); }
    void reuse(const ExistingConnection::Fetch& fetch) const {
        ExistingConnection::reuse(core(), fetch);
    }
    // `get` on this deployment that first runs `during` for one request path.
    [[nodiscard]] ExistingConnection::Fetch fetchChanging(const std::string& when,
                                                          std::function<void()> during) const {
        // Captures this, so the returned function must not outlive the fixture. `when` is compared
        // to the path exactly ("key" or "models"), and `during` runs before the real request, as
        // if another program had acted while reuse waited.
        return [this, when, during](const std::string& path, const std::string& key) {
            if (path == when)
                during();
            return ExistingConnection::get(deployment(), path, key);
        };
    }

    // The plain-HTTP address asked after a failure: as a working network answers it, as a
    // sign-in page does, or not at all (nothing listens on loopback's port 1).
    void probeAnswers(const std::string& how) {
        // Rebuilt per row; the probe server itself keeps running, and only its route and the URL
        // change.
        m_probeUrl = how == "none" ? "http://127.0.0.1:1/hotspot-detect.html"
                                   : m_probe->baseUrl() + "/hotspot-detect.html";
        // Any other answer than "success" installs a redirect, standing for a sign-in page.
        if (how == "success")
            m_probe->respond(
                "/hotspot-detect.html", 200,
                "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>");
        else
            m_probe->redirect("/hotspot-detect.html", "http://portal.example/login");
    }
    // Requests to the service go to a port where nothing listens, or back to the service.
    void serviceDown(bool down = true) {
        // nullopt falls back to the server's real port in deployment().
        m_apiConnectTo = down ? std::optional<std::string>("127.0.0.1:1") : std::nullopt;
    }

    // The sum of both service routes; tests compare it before and after to prove a refusal sent
    // nothing.
    [[nodiscard]] int requests() const {
        return server.requestCount("/v1/key") + server.requestCount("/v1/models");
    }

    // Declared before m_files and server, so it exists while they are built.
    test::TempHome home;

private:
    // Runs during member initialisation, before the constructor body; it must create the tls
    // folder first because the home is still empty at that point.
    [[nodiscard]] sandbox::CertificateFiles writeCertificates() const {
        fs::create_directories(home / "tls");
        return sandbox::TestCertificateAuthority().writeTo(home / "tls");
    }

    sandbox::CertificateFiles m_files;
    // One plain-HTTP server per fixture; it has no route until probeAnswers installs one.
    std::unique_ptr<sandbox::SandboxServer> m_probe = sandbox::SandboxServer::plainHttp();
    std::string m_probeUrl = m_probe->baseUrl() + "/hotspot-detect.html";
    // Empty means requests go to the TLS server's own port.
    std::optional<std::string> m_apiConnectTo;

protected:
    // Declared after the files it serves from and stopped before the home goes away.
    sandbox::SandboxServer server;
};

// ---- patch ----

TEST(ExistingConnectionPatch, RewritesTheModelAndInsertsMissingEntriesInPlace) {
    // One input with its expected output; the loop also feeds the output back in to show that a
    // second patch changes nothing.
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    };
    // All seven ids of kPatched's list with empty objects, in sorted order; rows remove or respell
    // one id to make patch add or skip it.
    const std::string full =
        R"("claude-opus-5": {}, "claude-opus-5.5": {}, "claude-sonnet-5": {}, "claude-sonnet-5.5": {}, "gpt-5.6-sol": {}, "gpt-6-astra": {}, "gpt-6.1-sol": {})";
    // Rows cover the main cases. The model value is replaced in place and keeps its spacing and
    // tab. Its slash is written as \/. Missing ids are added after the last member in sorted
    // order, each as a compact entry whose name is its id, with a leading comma unless the object
    // is empty. Existing members, such as a and b, stay where they are.
    const Row rows[] = {
        {"members a and b, two ids missing",
         "{\"model\" :\t\"anthropic/claude\",\n \"provider\": {\"orvek\": {\"models\": {\n"
         "   \"a\": {}, \"claude-opus-5.5\": {}, \"claude-sonnet-5\": {}, \"claude-sonnet-5.5\": {},"
         " \"gpt-5.6-sol\": {}, \"gpt-6.1-sol\": {},\n   \"b\": {\"name\": \"B\"}\n }}}}\n",
         "{\"model\" :\t\"orvek\\/claude-opus-5\",\n \"provider\": {\"orvek\": {\"models\": {\n"
         "   \"a\": {}, \"claude-opus-5.5\": {}, \"claude-sonnet-5\": {}, \"claude-sonnet-5.5\": {},"
         " \"gpt-5.6-sol\": {}, \"gpt-6.1-sol\": {},\n   \"b\": {\"name\": \"B\"}\n "
         ",\"claude-opus-5\":{\"name\":\"claude-opus-5\"},\"gpt-6-astra\":{\"name\":\"gpt-6-astra\"}"
         "}}}}\n"},
        {"empty models, no comma", R"({"model": "x", "provider": {"orvek": {"models": { }}}})",
         R"({"model": "orvek\/claude-opus-5", "provider": {"orvek": {"models": { "claude-opus-5":{"name":"claude-opus-5"},"claude-opus-5.5":{"name":"claude-opus-5.5"},"claude-sonnet-5":{"name":"claude-sonnet-5"},"claude-sonnet-5.5":{"name":"claude-sonnet-5.5"},"gpt-5.6-sol":{"name":"gpt-5.6-sol"},"gpt-6-astra":{"name":"gpt-6-astra"},"gpt-6.1-sol":{"name":"gpt-6.1-sol"}}}}})"},
        {"model after the models",
         R"({"provider":{"orvek":{"models":{)" + replaced(full, R"("gpt-6-astra": {}, )", "") +
             R"(}}},"model":"orvek/claude-opus-5"})",
         R"({"provider":{"orvek":{"models":{)" + replaced(full, R"("gpt-6-astra": {}, )", "") +
             R"(,"gpt-6-astra":{"name":"gpt-6-astra"}}}},"model":"orvek\/claude-opus-5"})"},
        {"complete set, model already in the serialiser's form",
         R"({"model":"orvek\/claude-opus-5","provider":{"orvek":{"models":{)" + full + "}}}}",
         R"({"model":"orvek\/claude-opus-5","provider":{"orvek":{"models":{)" + full + "}}}}"},
        {"an escaped member name counts as the id it spells",
         R"({"model":"m","provider":{"orvek":{"models":{)" +
             replaced(full, R"("gpt-6-astra")", R"("gpt\u002d6-astra")") + "}}}}",
         R"({"model":"orvek\/claude-opus-5","provider":{"orvek":{"models":{)" +
             replaced(full, R"("gpt-6-astra")", R"("gpt\u002d6-astra")") + "}}}}"},
    };
    // SCOPED_TRACE labels any failure with the row's name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExistingConnection::patch(row.input), row.expected);
        // Patching the expected text must return it unchanged: once applied, patch finds nothing
        // to do.
        EXPECT_EQ(ExistingConnection::patch(row.expected), row.expected) << "converges";
    }
}

// Each row is valid JSON that lacks a string model or an object at provider.orvek.models; a
// trailing comma is also reported as unsupported.
TEST(ExistingConnectionPatch, RefusesFilesWithoutTheParts) {
    struct Row {
        const char* name;
        const char* input;
    };
    const Row rows[] = {
        {"no model", R"({"provider":{"orvek":{"models":{}}}})"},
        {"model not text", R"({"model":null,"provider":{"orvek":{"models":{}}}})"},
        {"no provider", R"({"model":"m"})"},
        {"models of another provider", R"({"model":"m","provider":{"other":{"models":{}}}})"},
        {"models an array", R"({"model":"m","provider":{"orvek":{"models":[]}}})"},
        {"orvek not an object", R"({"model":"m","provider":{"orvek":"yes"}})"},
        {"trailing comma", R"({"model":"m","provider":{"orvek":{"models":{},}}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(test::outcomeOf([&] { (void)ExistingConnection::patch(row.input); }),
                  test::failureText(kUnsupported, kUnsupportedCode));
    }
    // Text that is not JSON at all propagates as JsonError instead of becoming the unsupported
    // failure.
    EXPECT_THROW((void)ExistingConnection::patch(R"({"model":tru})"), base::JsonError);
}

// ---- reuse: refusals before anything is sent ----

TEST_F(ExistingConnectionTest, ReusesTheSavedConnectionAndConvergesOnTheSecondRun) {
    // The first run rewrites the configuration, leaves the key file byte for byte, and sends the
    // stored key as a bearer token once to each route.
    reuse();
    EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
    EXPECT_EQ(test::slurp(home / kKey), std::string(kKeyText) + "\n");
    EXPECT_EQ(server.requestCount("/v1/key"), 1);
    EXPECT_EQ(server.requestCount("/v1/models"), 1);
    EXPECT_EQ(server.lastHeader("/v1/models", "Authorization"), std::string("Bearer ") + kKeyText);
    // The listing and write time are recorded after the first run, so the second run can be shown
    // to write and add nothing.
    const auto afterFirst = folderNames(folder());
    const auto written = fs::last_write_time(home / kJsonc);

    // The second run still asks the service (the models count reaches 2) but finds nothing to
    // patch, so the file's time and the folder listing stay the same.
    reuse();
    EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
    EXPECT_EQ(fs::last_write_time(home / kJsonc), written) << "nothing to change, nothing written";
    EXPECT_EQ(folderNames(folder()), afterFirst) << "no second backup";
    EXPECT_EQ(server.requestCount("/v1/models"), 2);
}

// Each variable set to a non-empty path is refused before pgrep runs (its log is never created),
// before any request, and with the configuration untouched.
TEST_F(ExistingConnectionTest, OverrideVariablesRefuseBeforeAnythingIsChecked) {
    for (const char* name : {"OPENCODE_CONFIG_DIR", "OPENCODE_CONFIG", "OPENCODE_CONFIG_CONTENT",
                             "ORVEK_CLI_STATE_DIR", "ORVEK_API_URL"}) {
        SCOPED_TRACE(name);
        // A new environment object per name, ended with each iteration, so only one variable is
        // set per row.
        test::ScopedEnvironment environment;
        environment.set(name, "/somewhere/else");
        EXPECT_EQ(test::outcomeOf([&] { reuse(); }),
                  test::failureText(kUnsupported, kUnsupportedCode));
        EXPECT_FALSE(fs::exists(home / "pgrep.log")) << "refused before looking for OpenCode";
        EXPECT_EQ(requests(), 0);
        EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
    }

    // All five variables are set at once but empty, and reuse proceeds and patches as usual.
    test::ScopedEnvironment environment;
    for (const char* name : {"OPENCODE_CONFIG_DIR", "OPENCODE_CONFIG", "OPENCODE_CONFIG_CONTENT",
                             "ORVEK_CLI_STATE_DIR", "ORVEK_API_URL"})
        environment.set(name, "");
    reuse();
    EXPECT_EQ(test::slurp(home / kJsonc), kPatched) << "empty variables are no overrides";
}

// Exit status 0 makes pgrep report the process as running, which ends reuse before the key route
// is asked.
TEST_F(ExistingConnectionTest, RunningOpenCodeStopsReuseBeforeAnyRequest) {
    pgrepAnswers(0);
    EXPECT_EQ(test::outcomeOf([&] { reuse(); }), test::failureText(kCloseOpenCode, std::nullopt));
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
}

// Rows show the rules: whitespace around the key, including no-break spaces and line separators,
// is trimmed. The key itself must be 8 to 4,096 bytes of printable ASCII with no inner whitespace.
// The whole file may hold at most 8,192 bytes.
TEST_F(ExistingConnectionTest, KeyFileRules) {
    struct Row {
        const char* name;
        std::string bytes;
        std::optional<std::string> key; // the key sent, or absent when refused
    };
    // The trimmed key is only 100 bytes, but the file totals 8,193, so it is refused: the size
    // limit applies to the raw file, not the key.
    const std::string padded = std::string(100, 'k') + std::string(8193 - 100, ' ');
    const Row rows[] = {
        {"8 printable bytes and a line break", "abcdefgh\n", "abcdefgh"},
        {"Unicode spaces and line breaks around", " \t\r\n\xC2\xA0k3y-ABC~!\xE2\x80\xA8\n",
         "k3y-ABC~!"},
        {"4,096 bytes in a file of 8,192", std::string(4096, 'x') + std::string(4096, '\n'),
         std::string(4096, 'x')},
        {"file of 8,193 bytes, short key", padded, std::nullopt},
        {"file of 8,193 bytes", std::string(8193, 'k'), std::nullopt},
        {"4,097 bytes", std::string(4097, 'x'), std::nullopt},
        {"7 bytes", "abcdefg\n", std::nullopt},
        {"inner space", "abcd efgh", std::nullopt},
        {"inner no-break space",
         "abcd\xC2\xA0"
         "efgh",
         std::nullopt},
        {"non-ASCII letter", "abcdefgh\xC3\xA9", std::nullopt},
        {"invalid UTF-8", "abcdefgh\xFF", std::nullopt},
        {"control byte", std::string("abcd\0efgh", 9), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rewritten each row, since accepted rows leave the configuration patched.
        home.write(kJsonc, kConfiguration);
        home.write(kKey, row.bytes);
        // Taken per row, since the server's count grows across the accepted rows.
        const int before = server.requestCount("/v1/key");
        if (row.key) {
            reuse();
            EXPECT_EQ(server.lastHeader("/v1/key", "Authorization"), "Bearer " + *row.key);
            EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
        } else {
            EXPECT_EQ(test::outcomeOf([&] { reuse(); }),
                      test::failureText(kUnsupported, kUnsupportedCode));
            EXPECT_EQ(server.requestCount("/v1/key"), before);
            EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
        }
    }
}

// Accepted rows name the same key file by another spelling, or list orvek among enabled providers.
// Every other change to the key reference, package, base URL, provider lists, model, models or
// comments is refused before any request.
TEST_F(ExistingConnectionTest, ConfigurationShapeRules) {
    // Holds the same key as the real file, so the "another key file" row is refused for its path,
    // not for its contents.
    home.write(".config/opencode/other-key", std::string(kKeyText) + "\n");
    const std::string keyReference = R"("apiKey": "{file:orvek-api-key}")";
    const std::string share = R"("share": "disabled")";
    const std::string models =
        R"("models": {"claude-opus-5": {"name": "Claude Opus 5"}, "gpt-5.6-sol": {}})";
    struct Row {
        const char* name;
        std::string configuration;
        bool accepted;
    };
    const Row rows[] = {
        {"absolute key path",
         replaced(kConfiguration, keyReference,
                  R"("apiKey": "{file:)" + (folder() / "orvek-api-key").string() + R"(}")"),
         true},
        {"key path through dot segments",
         replaced(kConfiguration, keyReference, R"("apiKey": "{file:./sub/../orvek-api-key}")"),
         true},
        {"orvek enabled among others",
         replaced(kConfiguration, share,
                  share +
                      R"(, "enabled_providers": ["openai", "orvek"], "disabled_providers": ["x"])"),
         true},
        {"another key file",
         replaced(kConfiguration, keyReference, R"("apiKey": "{file:other-key}")"), false},
        {"the key itself",
         replaced(kConfiguration, keyReference, R"("apiKey": "sk-orvek-1234567")"), false},
        {"environment reference",
         replaced(kConfiguration, keyReference, R"("apiKey": "{env:ORVEK_KEY}")"), false},
        {"key file as a folder path",
         replaced(kConfiguration, keyReference, R"("apiKey": "{file:orvek-api-key/}")"), false},
        {"other package", replaced(kConfiguration, "@ai-sdk/openai-compatible", "@ai-sdk/openai"),
         false},
        {"base with a trailing slash",
         replaced(kConfiguration, "https://api.orvek.test/v1", "https://api.orvek.test/v1/"),
         false},
        {"another host's base",
         replaced(kConfiguration, "https://api.orvek.test/v1", "https://api.orvek.ru/v1"), false},
        {"plain http base",
         replaced(kConfiguration, "https://api.orvek.test/v1", "http://api.orvek.test/v1"), false},
        {"empty enabled list",
         replaced(kConfiguration, share, share + R"(, "enabled_providers": [])"), false},
        {"orvek not enabled",
         replaced(kConfiguration, share, share + R"(, "enabled_providers": ["openai"])"), false},
        {"enabled list with a number",
         replaced(kConfiguration, share, share + R"(, "enabled_providers": ["orvek", 1])"), false},
        {"enabled as text",
         replaced(kConfiguration, share, share + R"(, "enabled_providers": "orvek")"), false},
        {"orvek disabled",
         replaced(kConfiguration, share, share + R"(, "disabled_providers": ["orvek"])"), false},
        {"no model", replaced(kConfiguration, R"("model": "orvek/gpt-5.6-sol",)", ""), false},
        {"model a number",
         replaced(kConfiguration, R"("model": "orvek/gpt-5.6-sol")", R"("model": 5)"), false},
        {"models an array", replaced(kConfiguration, models, R"("models": [])"), false},
        {"no models", replaced(kConfiguration, ",\n      " + models, ""), false},
        {"a comment", replaced(kConfiguration, share, share + " // set by hand"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        home.write(kJsonc, row.configuration);
        const int before = requests();
        if (row.accepted) {
            reuse();
            // The expected text is patch of the row's own text, because patch keeps each row's
            // spelling outside the parts it edits.
            EXPECT_EQ(test::slurp(home / kJsonc), ExistingConnection::patch(row.configuration));
        } else {
            EXPECT_EQ(test::outcomeOf([&] { reuse(); }),
                      test::failureText(kUnsupported, kUnsupportedCode));
            // Shape checks come before the service is asked, so a refused row adds no requests and
            // leaves the file as written.
            EXPECT_EQ(requests(), before) << "nothing sent";
            EXPECT_EQ(test::slurp(home / kJsonc), row.configuration);
        }
    }
}

// ---- reuse: the service's answers ----

TEST_F(ExistingConnectionTest, CatalogueMustOfferEveryModel) {
    // Drops the fourth id; any missing id must be enough to fail.
    auto withoutOne = everyModel();
    withoutOne.erase(withoutOne.begin() + 3);
    struct Row {
        const char* name;
        std::string body;
        bool accepted;
    };
    // A non-object entry fails the whole catalogue, while object entries without a string id are
    // skipped and the rest still counts.
    const Row rows[] = {
        {"one id lacking", catalogue(withoutOne), false},
        {"data not an array", R"({"data":{"id":"claude-opus-5"}})", false},
        {"no data", R"({"object":"list"})", false},
        {"an entry that is no object",
         replaced(catalogue(everyModel()), R"("data":[)", R"("data":["claude-opus-5",)"), false},
        {"entries without a text id are ignored",
         replaced(catalogue(everyModel()), R"("data":[)", R"("data":[{"id":5},{"name":"x"},)"),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        home.write(kJsonc, kConfiguration);
        // Replaces the route per row, so each row answers with only its own body.
        server.respond("/v1/models", 200, row.body);
        if (row.accepted) {
            reuse();
            EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
        } else {
            EXPECT_EQ(test::outcomeOf([&] { reuse(); }),
                      test::failureText(kModelsMissing, std::nullopt));
            EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
        }
    }
}

// A 401 on the key route gives the check failure and stops reuse before the catalogue is asked.
TEST_F(ExistingConnectionTest, ARefusedKeyStopsBeforeTheCatalogue) {
    server.respond("/v1/key", 401, R"({"error":{"message":"invalid api key"}})");
    EXPECT_EQ(test::outcomeOf([&] { reuse(); }), test::failureText(kCheckFailed, kCheckFailedCode));
    EXPECT_EQ(server.requestCount("/v1/models"), 0);
    EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
}

// With nothing left to patch the guarded write is skipped; an edit made while the service was
// asked is still reported as a change and kept.
TEST_F(ExistingConnectionTest, EditOfAnUpToDateConfigurationIsAChange) {
    // The file starts already patched, so reuse has nothing to write; the edit during the models
    // request must still be found.
    home.write(kJsonc, kPatched);
    const std::string edited = replaced(kPatched, "disabled", "manual");
    ASSERT_NE(edited, kPatched);
    // The edit only changes the share value, so the text differs but keeps the shape reuse
    // accepts.
    const auto fetch = fetchChanging("models", [&] { home.write(kJsonc, edited); });
    EXPECT_EQ(test::outcomeOf([&] { reuse(fetch); }), test::failureText(kChanged, kChangedCode));
    EXPECT_EQ(test::slurp(home / kJsonc), edited);
}

// Each row changes one thing while a request is in flight. A new overlay or marker, or any change
// to the key file's bytes (even dropping its line break), is unsupported. A configuration edit is
// a change and is kept. A started process asks the user to close it.
TEST_F(ExistingConnectionTest, ChangesDuringTheRequestsStopTheWrite) {
    struct Row {
        const char* name;
        const char* when;
        std::function<void()> change;
        const char* message;
        const char* code;
        std::optional<std::string> configurationAfter; // absent: kConfiguration
    };
    const std::string edited = replaced(kConfiguration, "disabled", "manual");
    const Row rows[] = {
        {"overlay appears during the catalogue request", "models",
         [&] { home.write(kOverlay, R"({"model":"mine"})"); }, kUnsupported, kUnsupportedCode,
         std::nullopt},
        {"marker appears during the key request", "key", [&] { home.write(kMarker, kPreset); },
         kUnsupported, kUnsupportedCode, std::nullopt},
        {"key file changed", "models", [&] { home.write(kKey, "sk-orvek-another-key\n"); },
         kUnsupported, kUnsupportedCode, std::nullopt},
        {"key file reformatted", "key", [&] { home.write(kKey, kKeyText); }, kUnsupported,
         kUnsupportedCode, std::nullopt},
        // Found before anything is staged: the user's edit is a change, not an unsupported file.
        {"configuration edited", "models", [&] { home.write(kJsonc, edited); }, kChanged,
         kChangedCode, edited},
        {"OpenCode started", "models", [&] { pgrepAnswers(0); }, kCloseOpenCode, nullptr,
         std::nullopt},
    };
    // Each row resets the state an earlier row may have changed: the overlay and marker, pgrep's
    // answer, the configuration and the key file.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* path : {kOverlay, kMarker})
            fs::remove(home / path);
        pgrepAnswers(1);
        home.write(kJsonc, kConfiguration);
        home.write(kKey, std::string(kKeyText) + "\n");
        const auto fetch = fetchChanging(row.when, row.change);
        // A null code in the row becomes std::nullopt, matching failures that carry no code.
        EXPECT_EQ(test::outcomeOf([&] { reuse(fetch); }),
                  test::failureText(row.message, row.code ? std::optional<std::string>(row.code)
                                                          : std::nullopt));
        EXPECT_EQ(test::slurp(home / kJsonc), row.configurationAfter.value_or(kConfiguration));
        // No file whose name contains the backup or stage marker may be left in the folder after
        // any row.
        for (const auto& name : folderNames(folder()))
            EXPECT_TRUE(name.find("orvek-backup") == std::string::npos &&
                        name.find("orvek-stage") == std::string::npos)
                << name;
    }
}

// ---- get ----

TEST_F(ExistingConnectionTest, GetSendsOnlyTheKeyToTheApiHost) {
    // Asks the key route with the given key and returns the parsed body.
    const auto answer = ExistingConnection::get(deployment(), "key", kKeyText);
    EXPECT_EQ(answer, JsonValue::parse(R"({"key":{"name":"test"}})"));
    EXPECT_EQ(server.lastHeader("/v1/key", "authorization"), std::string("Bearer ") + kKeyText);
    // The Host is the API host name even though the connection went to loopback.
    EXPECT_EQ(server.lastHeader("/v1/key", "Host"), "api.orvek.test");
    // No cookies, user agent, compression or anything else beyond what HTTP needs.
    EXPECT_EQ(server.lastHeaderNames("/v1/key"),
              (std::vector<std::string>{"accept", "authorization", "host"}));
}

// Rows show which answers count: only status 200 with a JSON object and no error member passes,
// whatever the content type. A redirect is refused, not followed. Bodies up to 2 MiB are read.
// Empty or non-object bodies fail the check, while text that is not valid JSON, or that has bytes
// after the object, throws JsonError.
TEST_F(ExistingConnectionTest, GetFailsTheCheckForEveryUnexpectedAnswer) {
    // Eight bytes of JSON around the padding.
    const std::string limit(2'097'152 - 8, 'x');
    enum class Outcome { accepted, checkFailed, jsonError };
    struct Row {
        const char* name;
        std::function<void()> route;
        Outcome outcome;
    };
    const Row rows[] = {
        {"JSON object as plain text", [&] { server.respond("/v1/key", 200, "{}", "text/plain"); },
         Outcome::accepted},
        {"body of exactly 2 MiB",
         [&] { server.respond("/v1/key", 200, R"({"p":")" + limit + R"("})"); }, Outcome::accepted},
        {"body of 2 MiB and one byte",
         [&] { server.respond("/v1/key", 200, R"({"p":")" + limit + R"(x"})"); },
         Outcome::checkFailed},
        {"redirect to the catalogue",
         [&] { server.redirect("/v1/key", "https://api.orvek.test/v1/models"); },
         Outcome::checkFailed},
        {"status 201", [&] { server.respond("/v1/key", 201, "{}"); }, Outcome::checkFailed},
        {"status 404", [&] { server.fail("/v1/key", 404); }, Outcome::checkFailed},
        {"error member",
         [&] { server.respond("/v1/key", 200, R"({"error":{"message":"invalid key"}})"); },
         Outcome::checkFailed},
        {"error member set to null", [&] { server.respond("/v1/key", 200, R"({"error":null})"); },
         Outcome::checkFailed},
        {"array", [&] { server.respond("/v1/key", 200, "[]"); }, Outcome::checkFailed},
        {"empty body", [&] { server.respond("/v1/key", 200, ""); }, Outcome::checkFailed},
        {"not JSON", [&] { server.respond("/v1/key", 200, "<html>ok</html>"); },
         Outcome::jsonError},
        {"NUL after the object", [&] { server.respond("/v1/key", 200, std::string("{}\0x", 4)); },
         Outcome::jsonError},
        {"text after the object", [&] { server.respond("/v1/key", 200, "{} {}"); },
         Outcome::jsonError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Installs this row's answer for the key route, replacing the previous row's.
        row.route();
        switch (row.outcome) {
        case Outcome::accepted:
            // Only the type is checked here; the body differs per row.
            EXPECT_TRUE(ExistingConnection::get(deployment(), "key", kKeyText).is_object());
            break;
        case Outcome::checkFailed:
            EXPECT_EQ(test::outcomeOf(
                          [&] { (void)ExistingConnection::get(deployment(), "key", kKeyText); }),
                      test::failureText(kCheckFailed, kCheckFailedCode));
            break;
        case Outcome::jsonError:
            EXPECT_THROW((void)ExistingConnection::get(deployment(), "key", kKeyText),
                         base::JsonError);
            break;
        }
    }
    // The redirect points at the models route, so a zero count there shows it was not followed.
    EXPECT_EQ(server.requestCount("/v1/models"), 0) << "the redirect was not followed";
}

// A network failure is told as one, never as the key's: the person keeps the key and the
// settings and knows what to do next. Catches a client that reports every transfer error as a
// refused key.
TEST_F(ExistingConnectionTest, ANetworkFailureNamesTheNetworkAndKeepsTheKey) {
    // Appended after a line break to every network message, telling the user the key and settings
    // were kept.
    constexpr const char* kKept =
        "\nСохранённый ключ не менялся, настройки сохранены; повторный вход не запускался.";
    struct Row {
        const char* name;
        bool trusted;
        bool down;
        const char* probe;
        std::string message;
        const char* code;
    };
    // trusted and down decide how the service fails, and the probe decides which message follows.
    // Port 1 with no probe answer means offline; port 1 with a working probe means the service is
    // down. An untrusted certificate with a probe redirect means a sign-in page; the same with a
    // successful probe means interception.
    const std::vector<Row> rows = {
        {"no network", true, true, "none",
         "Нет подключения к интернету: не удаётся найти ни один адрес в сети. Проверьте Wi-Fi или кабель и повторите.",
         "NETWORK_OFFLINE"},
        {"sign-in page", false, false, "portal",
         "Сеть просит войти через браузер, как бывает в гостиницах, кафе и офисах. Откройте любой сайт в браузере, выполните вход в сеть и повторите.",
         "NETWORK_SIGN_IN_REQUIRED"},
        {"intercepted", false, false, "success",
         "Защищённое соединение перехвачено: в этой сети сертификат сервера подменяется, поэтому мастер ему не доверяет. Обратитесь к администратору сети или подключитесь к другой сети и повторите.",
         "TLS_INTERCEPTED"},
        {"service down", true, true, "success",
         "Сервер не отвечает, хотя интернет работает: возможен временный сбой на его стороне. Подождите немного и повторите.",
         "SERVICE_UNREACHABLE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets the probe route and connect address anew; deployment reads both at call
        // time.
        probeAnswers(row.probe);
        serviceDown(row.down);
        EXPECT_EQ(test::outcomeOf([&] {
                      (void)ExistingConnection::get(deployment(row.trusted), "key", kKeyText);
                  }),
                  test::failureText(row.message + kKept, row.code));
        // No row reaches the server: port 1 refuses the connection, and an untrusted certificate
        // ends the handshake before any request.
        EXPECT_EQ(server.requestCount("/v1/key"), 0);
    }
}

// Behind the Mac's proxy (a real tinyproxy) the check goes through it; a proxy that wants a
// user name and password is named as such, not as the key's fault.
TEST_F(ExistingConnectionTest, TheChecksGoThroughTheMacsProxy) {
    // A second proxy that requires credentials; asking through it without them must name the
    // proxy, not the key.
    const sandbox::Tinyproxy open;
    const sandbox::Tinyproxy guarded(sandbox::Tinyproxy::Credentials{"office", "pass-1234"});
    auto through = [this](const sandbox::Tinyproxy& proxy) {
        auto deployment = this->deployment();
        // The callback ignores its argument and returns the proxy URL with a bypass pattern the
        // API host does not match, so the request goes through the proxy.
        deployment.proxySettings = [url = proxy.url()](const std::string&) {
            return base::ProxySettings{url, {"*.local"}};
        };
        return deployment;
    };
    EXPECT_TRUE(ExistingConnection::get(through(open), "key", kKeyText).is_object());
    // Exactly one request passed through the open proxy.
    EXPECT_EQ(open.requests().size(), 1U);
    EXPECT_EQ(
        test::outcomeOf([&] { (void)ExistingConnection::get(through(guarded), "key", kKeyText); }),
        test::failureText(
            "Прокси-сервер требует имя и пароль. Укажите их в настройках прокси (Системные настройки → Сеть) или обратитесь к администратору сети и повторите.\nСохранённый ключ не менялся, настройки сохранены; повторный вход не запускался.",
            "PROXY_AUTH_REQUIRED"));
    // The guarded proxy stops the request, so the server counts only the one from the open proxy.
    EXPECT_EQ(server.requestCount("/v1/key"), 1) << "only the request through the open proxy";
}

TEST_F(ExistingConnectionTest, ReuseKeepsTheKeyWhenTheNetworkFails) {
    probeAnswers("none");
    serviceDown();
    // A full snapshot of the configuration folder, so even a backup or stage file left by the
    // failure would show.
    const auto before = test::snapshot(folder());
    // Only the code is searched for, as the full text is covered by the network failure test.
    EXPECT_NE(test::outcomeOf([&] { reuse(); }).find("NETWORK_OFFLINE"), std::string::npos);
    EXPECT_EQ(test::snapshot(folder()), before);
}

TEST_F(ExistingConnectionTest, GetGivesUpOnAStalledService) {
    probeAnswers("success");
    server.stall("/v1/models");
    // The second value is the two-second client limit the comment below relies on; the third
    // equals the 2,097,152-byte body size accepted earlier.
    const base::HttpsLimits limits{1, 2, 2'097'152};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        test::outcomeOf(
            [&] { (void)ExistingConnection::get(deployment(), "models", kKeyText, limits); }),
        test::failureText(
            "Сервер не отвечает, хотя интернет работает: возможен временный сбой на его стороне. Подождите немного и повторите.\nСохранённый ключ не менялся, настройки сохранены; повторный вход не запускался.",
            "SERVICE_UNREACHABLE"));
    // The server answers a stall itself after its limit; ending well before it shows the client's
    // two seconds did, with room for a loaded sanitizer run.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              sandbox::SandboxServer::kStallLimit - std::chrono::seconds(2));
    // One request shows the client waited on the stall and did not retry.
    EXPECT_EQ(server.requestCount("/v1/models"), 1);
}

// ---- overlay ----

TEST_F(ExistingConnectionTest, ReuseLeavesTheWizardsOverlayAsItIs) {
    // Overlay and marker both hold kPreset; reuse accepts this and patches the configuration.
    home.write(kOverlay, kPreset);
    home.write(kMarker, kPreset);
    // Only the configuration is written; the overlay and marker must stay byte for byte.
    reuse();
    EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
    EXPECT_EQ(test::slurp(home / kOverlay), kPreset);
    EXPECT_EQ(test::slurp(home / kMarker), kPreset);
}

// Once OpenCode has loaded the preset, the saved connection is reused as before.
TEST_F(ExistingConnectionTest, ReuseAcceptsThePresetOpenCodeAnnotated) {
    // The overlay now differs from the marker by the annotation, and reuse still accepts it and
    // leaves both files as they are.
    home.write(kOverlay, annotated(kPreset));
    home.write(kMarker, kPreset);
    reuse();
    EXPECT_EQ(test::slurp(home / kJsonc), kPatched);
    EXPECT_EQ(test::slurp(home / kOverlay), annotated(kPreset));
    EXPECT_EQ(test::slurp(home / kMarker), kPreset);
}

// An overlay that does not match the preset is refused before any request, and the configuration
// is not touched.
TEST_F(ExistingConnectionTest, ReuseRefusesAForeignOverlayBeforeAnyRequest) {
    home.write(kOverlay, R"({"model":"mine"})");
    EXPECT_EQ(test::outcomeOf([&] { reuse(); }), test::failureText(kUnsupported, kUnsupportedCode));
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(test::slurp(home / kJsonc), kConfiguration);
}

} // namespace
} // namespace orvek::installer
