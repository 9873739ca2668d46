#pragma once

#include <stdexcept>
#include <string>

/// The helper's configuration folder as the overlay and connection tests lay it out: the files'
/// places, the wizard's preset for a small free provider, and a user's own helper configuration.
namespace orvek::test::preset {

inline constexpr const char* kUnsupported =
    "Настройки не поддерживаются. Исходные файлы сохранены.";
inline constexpr const char* kUnsupportedCode = "CONFIGURATION_UNSUPPORTED";

inline constexpr const char* kJsonc = ".config/opencode/opencode.jsonc";
inline constexpr const char* kOverlay = ".config/opencode/opencode.json";
inline constexpr const char* kMarker = ".config/opencode/opencode.json.orvek-preset-owned";

inline constexpr const char* kFreeProvider =
    "{\"models\": {\"big-pickle\": {}}, \"name\": \"Free\"}\n";
// The wizard's overlay for kFreeProvider, written out by hand.
inline constexpr const char* kPreset =
    R"({"enabled_providers":["orvek","opencode-free"],"provider":{"opencode-free":{"models":{"big-pickle":{}},"name":"Free"}}})";

// The helper's configuration as a user might have it: indented, with members the wizard ignores.
inline constexpr const char* kConfiguration = R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "orvek/gpt-5.6-sol",
  "provider": {
    "orvek": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Orvek",
      "options": {
        "baseURL": "https://api.orvek.test/v1",
        "apiKey": "{file:orvek-api-key}"
      },
      "models": {"claude-opus-5": {"name": "Claude Opus 5"}, "gpt-5.6-sol": {}}
    }
  },
  "share": "disabled"
}
)";

/// `text` with its first `from` replaced by `to`; throws when the fixture lacks `from`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("fixture text lacks: " + from);
    return text.replace(at, from.size(), to);
}

/// `text` after OpenCode's first load: its schema's address where the opening brace was.
inline std::string annotated(const std::string& text) {
    return "{\n  \"$schema\": \"https://opencode.ai/config.json\"," + text.substr(1);
}

} // namespace orvek::test::preset
