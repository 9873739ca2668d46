/*
 * Keeps an unfinished download as folder/name.sha256 so that a retry or a later run can continue
 * the same bytes. size reports how far it got, create starts an empty file, keepAs moves the file
 * to its target without replacing anything there, discard drops it, and tidy removes an empty
 * leftover and then the folder. removeStale deletes tries of the same name made for other hashes,
 * and older builds' temporaries in the cache. Removal first checks with lstat that the entry is a
 * regular file.
 */
#include "installer/PartialDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

#include "base/Hashing.h"
#include "base/NoReplaceRename.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"

namespace orvek::installer {

namespace {

// The names older builds gave their temporary downloads: an upper-case UUID and ".download".
bool isOldTemporaryName(std::string_view name) {
    constexpr std::string_view kSuffix = ".download";
    constexpr std::size_t kUuidLength = 36;
    // The name must be exactly 45 characters: a 36-character UUID followed by ".download".
    if (name.size() != kUuidLength + kSuffix.size() || !name.ends_with(kSuffix))
        return false;
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Dashes go at 8, 13, 18 and 23, the 8-4-4-4-12 layout. Every other position must be a
        // digit or an upper-case A–F, so lower-case names are left alone.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

void removePlainFile(const std::filesystem::path& path) noexcept {
    struct stat attributes {};
    // A link, folder or anything else under that name is left in place.
    if (::lstat(path.c_str(), &attributes) == 0 && S_ISREG(attributes.st_mode))
        (void)::unlink(path.c_str());
}

// The cache folder was checked for links by the caller.
void removeOldTemporaries(const std::filesystem::path& cache) noexcept {
    std::error_code error;
    for (std::filesystem::directory_iterator it(cache, error), end; !error && it != end;
         it.increment(error))
        if (isOldTemporaryName(it->path().filename().string()))
            removePlainFile(it->path());
}

} // namespace

PartialDownload::PartialDownload(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& sha256)
    : m_folder(folder), m_name(name), m_sha256(sha256), m_path(folder / (name + "." + sha256)) {}

void PartialDownload::removeStale(const std::filesystem::path& cache) const noexcept {
    // A link in place of our folder would lead the removal into someone else's.
    struct stat folder {};
    // If the folder is missing, or is a link rather than a real directory, only the cache's old
    // temporaries are cleared.
    if (::lstat(m_folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return removeOldTemporaries(cache);
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto entry = it->path().filename().string();
        // For name "app.zip", the entry "app.zip.<hash>" leaves rest as "<hash>". The min keeps
        // substr in range for entries shorter than the name plus its dot.
        const std::string_view rest =
            std::string_view(entry).substr(std::min(entry.size(), m_name.size() + 1));
        // Only another valid hash is removed; the try for the current hash is kept for
        // continuation.
        if (entry.size() > m_name.size() && entry.starts_with(m_name) &&
            entry[m_name.size()] == '.' && base::isSha256Text(rest) && rest != m_sha256)
            removePlainFile(it->path());
    }
    removeOldTemporaries(cache);
}

std::optional<std::uint64_t> PartialDownload::size() const {
    struct stat attributes {};
    // No file means nothing has arrived yet, not an error. Any other lstat failure throws.
    if (::lstat(m_path.c_str(), &attributes) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        base::throwLastError("прочитать файл", m_path);
    }
    if (!S_ISREG(attributes.st_mode)) {
        // Only our own tries write under this name; whatever else stands there holds no payload.
        if (S_ISDIR(attributes.st_mode))
            (void)::rmdir(m_path.c_str());
        else
            (void)::unlink(m_path.c_str());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(attributes.st_size);
}

void PartialDownload::create() const {
    // O_EXCL fails if anything already stands at the path, and O_NOFOLLOW refuses a link there.
    const base::UniqueFd file(
        ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file)
        base::throwLastError("создать файл", m_path);
}

void PartialDownload::discard() const noexcept {
    removePlainFile(m_path);
}

void PartialDownload::tidy() const noexcept {
    struct stat attributes {};
    // Only a zero-length file is removed, so a partial with bytes stays to be continued. rmdir
    // succeeds only once the folder is empty.
    if (::lstat(m_path.c_str(), &attributes) == 0 && S_ISREG(attributes.st_mode) &&
        attributes.st_size == 0)
        (void)::unlink(m_path.c_str());
    (void)::rmdir(m_folder.c_str());
}

void PartialDownload::keepAs(const std::filesystem::path& target) const {
    base::moveWithoutReplacing(m_path, target, base::Durability::stable);
}

} // namespace orvek::installer
