#pragma once

#include <string_view>

#include "base/Bytes.h"

namespace orvek::config {

/// OpenCode, on loading a configuration file whose "$schema" is missing, writes its schema's
/// address into the file's text: the opening brace becomes `kOpening`, everything after it
/// keeps its bytes. The files the wizard owns are still the wizard's after that, and only
/// after exactly that: any other change remains the user's.
class SchemaAnnotation {
public:
    static constexpr std::string_view kOpening =
        "{\n  \"$schema\": \"https://opencode.ai/config.json\",";

    /// `bytes` as OpenCode leaves them; `bytes` themselves when they do not open with a brace
    /// (OpenCode would not load them as an object).
    [[nodiscard]] static base::Bytes annotated(std::string_view bytes);
    /// Whether `current` holds `owned` as written or as OpenCode annotated it.
    [[nodiscard]] static bool holds(std::string_view current, std::string_view owned);
};

} // namespace orvek::config
