/*
 * Checks that validateOverlay accepts an overlay and its ownership marker only when the overlay is
 * the preset's exact bytes (optionally annotated, and optionally carrying the MCP entry for the
 * helper), and that overlaySnapshot reports just the files present. Each row writes or removes
 * both files and rewrites the user's configuration before both calls, so no row sees another's
 * files.
 */
#include "config/PresetOverlay.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "PresetFixture.h"
#include "TempHome.h"
#include "base/Json.h"

namespace orvek::config {
namespace {

namespace fs = std::filesystem;
using base::JsonValue;
using namespace test::preset;

// The wizard's local MCP entry for a helper at `helper`.
JsonValue mcpEntry(const std::string& helper) {
    // The JSON value the validator is handed as the wizard's entry; the test's hand-written
    // withMcp text spells out the same members in sorted key order.
    return {{"type", "local"},
            {"command", {helper, "mcp"}},
            {"enabled", true},
            {"environment", {{"ORVEK_TOKEN_STORAGE", "file"}}},
            {"timeout", 60000}};
}

TEST(PresetOverlay, ValidateAcceptsOnlyTheWizardsOwn) {
    const test::TempHome home;
    home.write("resources/free-provider.json", kFreeProvider);
    const auto folder = home / ".config/opencode";
    const auto resources = home / "resources";
    const auto helperPath = (home / "helper/orvek").string();
    const auto entry = mcpEntry(helperPath);

    // The path is spliced into raw JSON text, so each slash is written as \/ here. Searching again
    // from at + 2 skips the backslash and slash just inserted: "/h/o" becomes "\/h/o", and the
    // next search, starting at 2, finds the slash at 3.
    auto helper = helperPath;
    for (std::size_t at = helper.find('/'); at != std::string::npos; at = helper.find('/', at + 2))
        helper.replace(at, 1, "\\/");
    // The preset with an "orvek" MCP server added; it is accepted only while the user's
    // configuration defines no server of that name and its "mcp" is an object or absent.
    const std::string withMcp =
        R"({"enabled_providers":["orvek","opencode-free"],"mcp":{"orvek":{"command":[")" + helper +
        R"(","mcp"],"enabled":true,"environment":{"ORVEK_TOKEN_STORAGE":"file"},"timeout":60000,"type":"local"}},"provider":{"opencode-free":{"models":{"big-pickle":{}},"name":"Free"}}})";
    const std::string share = R"("share": "disabled")";
    struct Row {
        const char* name;
        std::optional<std::string> overlay;
        std::optional<std::string> marker;
        std::string configuration;
        bool accepted;
    };
    // The marker must match the written overlay byte for byte, except that an annotated overlay is
    // accepted against the plain marker. An annotated marker, a different annotation or any later
    // edit is refused.
    const Row rows[] = {
        {"no overlay", std::nullopt, std::nullopt, kConfiguration, true},
        {"marker left alone", std::nullopt, kPreset, kConfiguration, true},
        {"the preset", kPreset, kPreset, kConfiguration, true},
        {"preset with MCP, none in the configuration", withMcp, withMcp, kConfiguration, true},
        {"preset with MCP, other servers configured", withMcp, withMcp,
         replaced(kConfiguration, share, share + R"(, "mcp": {"files": {"type": "local"}})"), true},
        {"preset with MCP, configuration defines it too", withMcp, withMcp,
         replaced(kConfiguration, share, share + R"(, "mcp": {"orvek": {"type": "remote"}})"),
         false},
        {"preset with MCP, configuration's mcp no object", withMcp, withMcp,
         replaced(kConfiguration, share, share + R"(, "mcp": "off")"), false},
        {"marker missing", kPreset, std::nullopt, kConfiguration, false},
        {"marker different", kPreset, std::string(kPreset) + "\n", kConfiguration, false},
        {"the user's file", R"({"model":"mine"})", R"({"model":"mine"})", kConfiguration, false},
        {"preset edited by hand", std::string(kPreset) + " ", std::string(kPreset) + " ",
         kConfiguration, false},
        {"the preset as OpenCode annotated it", annotated(kPreset), kPreset, kConfiguration, true},
        {"preset with MCP as OpenCode annotated it", annotated(withMcp), withMcp, kConfiguration,
         true},
        {"annotated preset with MCP, configuration defines it too", annotated(withMcp), withMcp,
         replaced(kConfiguration, share, share + R"(, "mcp": {"orvek": {"type": "remote"}})"),
         false},
        {"marker annotated too", annotated(kPreset), annotated(kPreset), kConfiguration, false},
        {"annotated otherwise", replaced(annotated(kPreset), "\n  ", "\n"), kPreset, kConfiguration,
         false},
        {"annotated, then edited", annotated(kPreset) + " ", kPreset, kConfiguration, false},
        // OpenCode writes the line only where the brace was; anywhere else a person put it there.
        {"schema line after the first member",
         replaced(kPreset, R"("opencode-free"],)",
                  R"("opencode-free"],)"
                  "\n  \"$schema\": \"https://opencode.ai/config.json\","),
         kPreset, kConfiguration, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a file a row leaves out keeps the previous row's overlay or marker from
        // deciding this row.
        for (const auto& [path, bytes] : {std::pair{kOverlay, row.overlay}, {kMarker, row.marker}})
            if (bytes)
                home.write(path, *bytes);
            else
                fs::remove(home / path);
        home.write(kJsonc, row.configuration);

        // Only the files a row writes may appear in the snapshot, keyed by their names in the
        // folder.
        std::map<std::string, std::string> expected;
        if (row.overlay)
            expected["opencode.json"] = *row.overlay;
        if (row.marker)
            expected["opencode.json.orvek-preset-owned"] = *row.marker;
        EXPECT_EQ(PresetOverlay::overlaySnapshot(folder), expected);

        // Rejected rows must all fail with the same unsupported text and code, whatever the cause.
        if (row.accepted)
            EXPECT_NO_THROW(PresetOverlay::validateOverlay(folder, resources, entry));
        else
            EXPECT_EQ(
                test::outcomeOf([&] { PresetOverlay::validateOverlay(folder, resources, entry); }),
                test::failureText(kUnsupported, kUnsupportedCode));
    }
}

} // namespace
} // namespace orvek::config
