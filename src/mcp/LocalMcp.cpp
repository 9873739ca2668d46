/*
 * Checks, probes and writes the "orvek" MCP entry in opencode.jsonc in OpenCode's global
 * configuration folder. patch edits the file's bytes by the parser's ranges: it inserts the mcp
 * member when there is none, returns an identical entry unchanged, replaces only the OAuth remote
 * entry and refuses anything else. configured judges by the overlay's entry when one exists, and
 * otherwise by whether patch would change nothing. probeCommand drives the helper over stdio
 * through initialize, initialized and tools/list. probeConfigured and repair snapshot the file and
 * the overlay, run the check, then compare and refuse when anything moved.
 */
#include "mcp/LocalMcp.h"

#include <cstdlib>
#include <exception>
#include <string>

#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "base/PathPresence.h"
#include "config/ConfigReader.h"
#include "config/PreservedConfig.h"
#include "config/PresetOverlay.h"
#include "config/ProductLists.h"
#include "installer/HelperCommand.h"
#include "mcp/McpResponse.h"
#include "mcp/McpStdioExchange.h"

namespace orvek::mcp::LocalMcp {

namespace {

using base::Bytes;
using base::JsonValue;
using installer::InstallerCore;
namespace PresetOverlay = config::PresetOverlay;
namespace HelperCommand = installer::HelperCommand;

constexpr const char* kConfigurationName = "opencode.jsonc";

// Written to the helper exactly as they are, one per line.
constexpr std::string_view kInitializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"orvek-setup-health","version":"0.5.0-pilot"}}})";
constexpr std::string_view kInitializedLine =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view kToolsLine =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})";

// Every refusal here throws ConfigReader's failure, so an unsupported environment, file or answer
// all look the same to callers.
[[noreturn]] void unsupported() {
    throw config::ConfigReader::failure();
}

bool setAndNonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Any variable in config::overrideVariables set to a non-empty value refuses; a variable set to
// the empty string counts as unset.
void refuseOverrides() {
    for (const char* name : config::overrideVariables)
        if (setAndNonEmpty(name))
            unsupported();
}

// Returns null for a non-object, so callers can chain lookups through values of any type without
// checking first.
const JsonValue* member(const JsonValue& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The size must equal the list's length and each name must be present. So an entry with the four
// remote keys plus any extra key fails.
bool hasExactly(const JsonValue& object, std::initializer_list<const char*> names) {
    if (!object.is_object() || object.size() != names.size())
        return false;
    for (const char* name : names)
        if (!object.contains(name))
            return false;
    return true;
}

bool isText(const JsonValue* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The entry OpenCode writes when it signs in to the service's MCP with OAuth itself: the only
// existing value the local entry may replace.
bool isRemoteEntry(const JsonValue& entry, const config::ServiceEndpoints& endpoints) {
    if (!hasExactly(entry, {"type", "url", "enabled", "oauth"}))
        return false;
    // hasExactly has just proved that both keys exist, so these pointers are non-null when
    // dereferenced below.
    const auto* enabled = member(entry, "enabled");
    const auto* oauth = member(entry, "oauth");
    // Every value must match the deployment's endpoints and the fixed OAuth scope and redirect
    // exactly, and enabled must be true. An entry with enabled false is not replaced.
    return isText(member(entry, "type"), "remote") &&
           isText(member(entry, "url"), endpoints.mcp()) && enabled->is_boolean() &&
           enabled->get<bool>() && hasExactly(*oauth, {"clientId", "scope", "redirectUri"}) &&
           isText(member(*oauth, "clientId"), endpoints.oauthClient()) &&
           isText(member(*oauth, "scope"), config::ServiceEndpoints::kOAuthScope) &&
           isText(member(*oauth, "redirectUri"), config::ServiceEndpoints::kOAuthRedirect);
}

config::ServiceEndpoints endpointsOf(const InstallerCore& core) {
    return config::ServiceEndpoints(core.deployment().apiBase);
}

int checkHelper(const InstallerCore& core, McpCancellation& cancellation,
                std::chrono::milliseconds timeout) {
    environmentCheck();
    if (cancellation.cancelled())
        unsupported();
    core.verifyHelper();
    // The helper's MCP server talks to the service itself, through the Mac's proxy.
    auto environment = core.deployment().childEnvironment(core.deployment().apiBase);
    // Set after the child environment is built, so it overrides any value of the same name already
    // in it.
    environment.insert_or_assign(std::string(HelperCommand::kTokenStorageVariable),
                                 std::string(HelperCommand::kTokenStorage));
    return probeCommand(core.helper(), HelperCommand::mcpArguments(), environment, core.home(),
                        cancellation, timeout);
}

} // namespace

base::InstallerFailure timedOut() {
    return base::InstallerFailure(std::string(kTimedOut));
}

base::InstallerFailure changed() {
    return base::InstallerFailure(std::string(kChanged), "CONFIGURATION_CHANGED");
}

void environmentCheck() {
    refuseOverrides();
    // A relative XDG_CONFIG_HOME is refused; an empty one counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
        xdg != nullptr && xdg[0] != '\0' && xdg[0] != '/')
        unsupported();
}

JsonValue localEntry(const std::string& helperPath) {
    return InstallerCore::mcpConfiguration(helperPath);
}

Bytes patch(std::string_view data, const std::string& helperPath,
            const config::ServiceEndpoints& endpoints) {
    if (!helperPath.starts_with('/'))
        unsupported();
    // parse gives both the decoded dictionary and a node tree with byte ranges. The edits below
    // splice bytes into a copy of data, so every byte outside the edited range stays as the user
    // wrote it.
    const auto parsed = config::ConfigReader::parse(data);
    const auto entry = localEntry(helperPath);
    const auto entryBytes = base::json(entry);
    const auto& root = parsed.node;

    if (!parsed.dictionary.contains("mcp")) {
        // wrapped serializes as {"mcp":{"orvek":…}}. Dropping its first and last byte leaves
        // "mcp":{…}, which is inserted one byte before the root range's upper bound, inside the
        // root object.
        const auto wrapped = base::json(JsonValue::object({{"mcp", {{"orvek", entry}}}}));
        // The member without the braces around it, after a comma when members precede it.
        Bytes inserted = root.fields && !root.fields->empty() ? Bytes(",") : Bytes();
        inserted.append(wrapped, 1, wrapped.size() - 2);
        Bytes result(data);
        result.insert(static_cast<std::size_t>(root.range.upperBound - 1), inserted);
        return result;
    }

    const auto mcpNode = root.fields->find("mcp");
    // An mcp member that exists but is empty or has no fields is refused, not filled in.
    if (mcpNode == root.fields->end() || !mcpNode->second.fields || mcpNode->second.fields->empty())
        unsupported();
    const auto orvekNode = mcpNode->second.fields->find("orvek");
    const auto* mcp = member(parsed.dictionary, "mcp");
    const auto* orvek = mcp == nullptr ? nullptr : member(*mcp, "orvek");
    // An mcp object without an orvek member is refused as well; only the case with no mcp member
    // inserts. The ranged node and the decoded value must both show the entry, and the entry must
    // be an object.
    if (orvekNode == mcpNode->second.fields->end() || orvek == nullptr || !orvek->is_object())
        unsupported();

    const auto& range = orvekNode->second.range;
    const auto start = static_cast<std::size_t>(range.lowerBound);
    const auto length = static_cast<std::size_t>(range.upperBound - range.lowerBound);
    // Byte equality with the serialized entry returns the input unchanged. configured relies on
    // this: patch(data) == data means the entry is already in place.
    if (data.substr(start, length) == entryBytes)
        return Bytes(data);
    // Only the remote OAuth entry may be overwritten; any other value is refused, never replaced.
    if (!isRemoteEntry(*orvek, endpoints))
        unsupported();
    Bytes result(data);
    result.replace(start, length, entryBytes);
    return result;
}

Bytes patch(std::string_view data, const std::string& helperPath) {
    // Uses the production endpoints, so the remote entry is recognized only for the production API
    // base.
    return patch(data, helperPath,
                 config::ServiceEndpoints(installer::Deployment::production().apiBase));
}

bool configured(const InstallerCore& core) noexcept {
    // Any exception, including an override, a failed overlay validation or an unreadable file,
    // reads as not configured.
    try {
        environmentCheck();
        const auto folder = core.globalConfig();
        PresetOverlay::validateOverlay(folder, core.resources(), core.mcpConfiguration());
        const auto overlayPath = folder / PresetOverlay::kOverlayName;
        // An overlay whose mcp object holds orvek decides alone by comparing serialized forms, and
        // opencode.jsonc is not read. Without that member, the check falls through to the file.
        if (base::present(overlayPath)) {
            const auto overlay = base::readObject(overlayPath);
            const auto* mcp = member(overlay, "mcp");
            if (mcp != nullptr && mcp->is_object() && mcp->contains("orvek"))
                return base::json((*mcp)["orvek"]) == base::json(core.mcpConfiguration());
        }
        const auto data = base::read(folder / kConfigurationName);
        return patch(data, core.helper().string(), endpointsOf(core)) == data;
    } catch (...) {
        return false;
    }
}

int probe(const InstallerCore& core, McpCancellation& cancellation) {
    return checkHelper(core, cancellation, kTimeout);
}

int probeForTesting(const InstallerCore& core, McpCancellation& cancellation,
                    std::chrono::milliseconds timeout) {
    return checkHelper(core, cancellation, timeout);
}

int probeCommand(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const base::Environment& environment,
                 const std::optional<std::filesystem::path>& workingDirectory,
                 const McpCancellation& cancellation, std::chrono::milliseconds timeout) {
    // The deadline is fixed once here as now plus timeout, and both result calls below share it.
    McpStdioExchange exchange(executable, arguments, environment, workingDirectory,
                              McpStdioExchange::Clock::now() + timeout);
    exchange.send(kInitializeLine);
    // Waits for the answer with id 1. Its result must carry a string protocolVersion and an object
    // capabilities, otherwise the helper is refused.
    const auto initialized = exchange.result(1, cancellation);
    const auto* version = member(initialized, "protocolVersion");
    const auto* capabilities = member(initialized, "capabilities");
    if (version == nullptr || !version->is_string() || capabilities == nullptr ||
        !capabilities->is_object())
        unsupported();
    // The notification has no id and no reply is awaited. tools/list follows at once, and its
    // answer with id 2 gives the count.
    exchange.send(kInitializedLine);
    exchange.send(kToolsLine);
    const auto count = McpResponse::toolCount(exchange.result(2, cancellation));
    if (!count)
        throw base::InstallerFailure(std::string(kNoTools));
    return static_cast<int>(*count);
}

int probeConfigured(const InstallerCore& core, McpCancellation& cancellation, const Check& check) {
    const auto folder = core.globalConfig();
    const auto path = folder / kConfigurationName;
    // The file bytes and the overlay snapshot are taken before the check. A write during the probe
    // then throws changed, even one that leaves the configuration valid.
    const auto first = base::read(path);
    const auto before = PresetOverlay::overlaySnapshot(folder);
    if (!configured(core))
        unsupported();
    const int count = check(core, cancellation);
    if (cancellation.cancelled() || base::read(path) != first ||
        PresetOverlay::overlaySnapshot(folder) != before || !configured(core))
        throw changed();
    return count;
}

namespace {

// `repair`, calling `written` (when set) right after its write.
int repairLocal(const InstallerCore& core, McpCancellation& cancellation, const Check& check,
                const std::function<void()>& written) {
    refuseOverrides();
    if (cancellation.cancelled())
        unsupported();
    const auto folder = core.globalConfig();
    const auto mcpEntry = core.mcpConfiguration();
    PresetOverlay::validateOverlay(folder, core.resources(), mcpEntry);
    // An overlay with any mcp member is refused outright. configured would then judge an orvek
    // entry there by the overlay, not by this file.
    if (const auto overlayPath = folder / PresetOverlay::kOverlayName; base::present(overlayPath))
        if (base::readObject(overlayPath).contains("mcp"))
            unsupported();

    const auto before = PresetOverlay::overlaySnapshot(folder);
    const auto path = folder / kConfigurationName;
    const auto expected = base::read(path);
    // The patch and any refusal it raises come before check is called, so an unsupported file
    // fails before the helper is probed.
    const auto patched = patch(expected, core.helper().string(), endpointsOf(core));

    const int count = check(core, cancellation);
    // Past this point the change is no longer the user's to cancel.
    if (cancellation.cancelled())
        unsupported();
    // Right before the write, OpenCode must be closed and the overlay must be valid and unchanged
    // since the first snapshot.
    core.ensureClosed();
    PresetOverlay::validateOverlay(folder, core.resources(), mcpEntry);
    if (PresetOverlay::overlaySnapshot(folder) != before)
        unsupported();

    // Receives the bytes read before the check together with the patched bytes.
    config::PreservedConfig::write(path, expected, patched);
    if (written)
        written();
    // The file is read back after the write: content other than the patch, or an overlay changed
    // since the snapshot, is refused although the write took place.
    if (base::read(path) != patched || PresetOverlay::overlaySnapshot(folder) != before)
        unsupported();
    return count;
}

} // namespace

int repair(const InstallerCore& core, McpCancellation& cancellation, const Check& check) {
    // No callback here; the written hook lets tests act between the write and the read-back.
    return repairLocal(core, cancellation, check, {});
}

int repairForTesting(const InstallerCore& core, McpCancellation& cancellation, const Check& check,
                     const std::function<void()>& written) {
    return repairLocal(core, cancellation, check, written);
}

} // namespace orvek::mcp::LocalMcp
