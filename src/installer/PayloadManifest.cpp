/*
 * Turns a decoded payloads.json object into a PayloadManifest in one pass. Each needed value is
 * kept typed or absent, and nothing is refused while decoding. fromObject keeps the team only when
 * well formed, and each entry only when it is an object of strings. Each accessor then turns an
 * absent or incomplete value into the InstallerFailure of the step that asks for it.
 */
#include "installer/PayloadManifest.h"

#include <charconv>
#include <map>
#include <system_error>
#include <utility>

#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/InstallerFailure.h"
#include "base/Json.h"
#include "installer/PayloadRules.h"

namespace orvek::installer {

using base::InstallerFailure;
using base::JsonValue;

namespace {

constexpr const char* kNoPublisher = "Отсутствует проверенный издатель OpenCode.";
constexpr const char* kNoComponent = "Отсутствует компонент для этого Mac.";
constexpr const char* kNoHelperArchive = "Отсутствует компонент подключения.";
constexpr const char* kNoBinaryHash = "Отсутствует проверенная контрольная сумма подключения.";

std::optional<std::string> field(const std::map<std::string, std::string>& strings,
                                 const char* name) {
    const auto found = strings.find(name);
    if (found == strings.end())
        return std::nullopt;
    return found->second;
}

// An entry is absent when its key is missing or when stringMap rejects the value, so one
// non-string field drops the whole entry. Fields missing from an accepted entry stay absent one by
// one.
std::optional<PayloadManifest::Entry> entryAt(const JsonValue& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    const auto strings = base::stringMap(*found);
    if (!strings)
        return std::nullopt;
    return PayloadManifest::Entry{field(*strings, "url"), field(*strings, "sha256"),
                                  field(*strings, "binarySha256"), field(*strings, "size")};
}

// Both fields a download needs, or nothing.
std::optional<PayloadManifest::Download>
downloadOf(const std::optional<PayloadManifest::Entry>& entry) {
    if (!entry || !entry->url || !entry->sha256)
        return std::nullopt;
    // The size goes through byteCount, so an unreadable size only leaves the download without one.
    return PayloadManifest::Download{*entry->url, *entry->sha256, entry->byteCount()};
}

} // namespace

std::optional<std::uint64_t> PayloadManifest::Entry::byteCount() const {
    if (!size)
        return std::nullopt;
    const std::string& text = *size;
    // Digits and nothing else; a number too large for 64 bits counts as no size.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars reports result_out_of_range past 2^64−1, for example on twenty nines. The zero
    // test drops "0" and "000", while "007" gives 7.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

PayloadManifest PayloadManifest::read(const std::filesystem::path& resources) {
    return fromObject(base::readObject(resources / kFileName));
}

PayloadManifest PayloadManifest::fromObject(const JsonValue& object) {
    PayloadManifest manifest;
    const auto team = object.find("desktopTeamID");
    // A team of the wrong type or shape leaves the field absent instead of failing here;
    // desktopTeamID throws later.
    if (team != object.end() && team->is_string() &&
        PayloadRules::isTeamIdentifier(team->get_ref<const std::string&>()))
        manifest.m_desktopTeamID = team->get<std::string>();
    manifest.m_image = entryAt(object, kImageKey);
    manifest.m_helperArchive = entryAt(object, kHelperArchiveKey);
    return manifest;
}

const std::string& PayloadManifest::desktopTeamID() const {
    if (!m_desktopTeamID)
        throw InstallerFailure(kNoPublisher);
    return *m_desktopTeamID;
}

PayloadManifest::Download PayloadManifest::image() const {
    auto download = downloadOf(m_image);
    if (!download)
        throw InstallerFailure(kNoComponent);
    return std::move(*download);
}

PayloadManifest::Download PayloadManifest::helperArchive(std::string_view pinnedArchiveHash) const {
    // The comparison is exact, so a hash that differs only in letter case is refused as well.
    auto download = downloadOf(m_helperArchive);
    // The archive hash is fixed by the program, so a manifest cannot swap in another build.
    if (!download || download->sha256 != pinnedArchiveHash)
        throw InstallerFailure(kNoHelperArchive);
    return std::move(*download);
}

const std::string& PayloadManifest::helperBinarySha256() const {
    // An absent archive entry, an absent field and malformed text all give the same failure; only
    // the format is checked.
    if (!m_helperArchive || !m_helperArchive->binarySha256 ||
        !base::isSha256Text(*m_helperArchive->binarySha256))
        throw InstallerFailure(kNoBinaryHash);
    return *m_helperArchive->binarySha256;
}

} // namespace orvek::installer
