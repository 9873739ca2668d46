#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonValue.h"
#include "config/ProductLists.h"

namespace orvek::installer {

/// The release's payload manifest "payloads.json", decoded whole in one pass. Each value a step
/// needs is kept either as its typed value or as absent; its accessor returns the value or throws
/// the refusal of the step that needs it, so a broken entry fails only the step that uses it.
class PayloadManifest {
public:
    static constexpr const char* kFileName = "payloads.json";
    /// The OpenCode image's entry: the processor architecture itself.
    static constexpr std::string_view kImageKey = config::architecture;
    static constexpr std::string_view kHelperArchiveKey = "cli-arm64";

    /// A download entry as written: an object whose values are all strings, each field absent
    /// when not given. Values of any other type make the whole entry count as missing.
    struct Entry {
        std::optional<std::string> url;
        std::optional<std::string> sha256;
        std::optional<std::string> binarySha256;
        std::optional<std::string> size;

        /// "size" as a positive byte count in decimal digits; anything else is no size at all,
        /// the download only shows less.
        [[nodiscard]] std::optional<std::uint64_t> byteCount() const;
        bool operator==(const Entry&) const = default;
    };

    /// What a step downloads: the address, the SHA-256 the file must have and, when the entry
    /// gives a readable one, its size.
    struct Download {
        std::string url;
        std::string sha256;
        std::optional<std::uint64_t> size;
        bool operator==(const Download&) const = default;
    };

    /// Reads `resources`/"payloads.json" with `read` (1 MiB, no links) and decodes it; platform
    /// and JSON errors pass through, a top value that is not an object throws InstallerFailure
    /// "Неподдерживаемый файл настроек.".
    [[nodiscard]] static PayloadManifest read(const std::filesystem::path& resources);
    /// The manifest of a decoded top-level object; keys it does not use are ignored.
    [[nodiscard]] static PayloadManifest fromObject(const base::JsonValue& object);

    /// The OpenCode publisher's signing team; throws InstallerFailure "Отсутствует проверенный
    /// издатель OpenCode." unless a string of ten A–Z and 0–9.
    [[nodiscard]] const std::string& desktopTeamID() const;
    /// The OpenCode image for this Mac; throws InstallerFailure "Отсутствует компонент для этого
    /// Mac." without an entry of strings holding "url" and "sha256".
    [[nodiscard]] Download image() const;
    /// The helper archive; throws InstallerFailure "Отсутствует компонент подключения." without an
    /// entry of strings holding "url" and "sha256", or when that hash is not `pinnedArchiveHash`.
    [[nodiscard]] Download helperArchive(std::string_view pinnedArchiveHash) const;
    /// The SHA-256 of the helper executable; throws InstallerFailure "Отсутствует проверенная
    /// контрольная сумма подключения." unless 64 lower-case hexadecimal digits.
    [[nodiscard]] const std::string& helperBinarySha256() const;

    /// The entries as written, for the release's stricter checks; absent unless all strings.
    [[nodiscard]] const std::optional<Entry>& imageEntry() const noexcept { return m_image; }
    [[nodiscard]] const std::optional<Entry>& helperArchiveEntry() const noexcept {
        return m_helperArchive;
    }

    bool operator==(const PayloadManifest&) const = default;

private:
    PayloadManifest() = default;

    std::optional<std::string> m_desktopTeamID; // only a well-formed team
    std::optional<Entry> m_image;
    std::optional<Entry> m_helperArchive;
};

} // namespace orvek::installer
