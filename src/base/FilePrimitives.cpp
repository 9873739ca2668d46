/*
 * Reads, creates and inspects the installer's files while refusing symbolic links. noLinks walks a
 * tidied path from the full name toward the root and lets only the system's /tmp and /var links
 * pass; read and directory call it before touching anything. read limits a settings file's size,
 * checks that the opened file is the one lstat saw, and reads one byte past the limit to notice
 * growth. The JSON readers decode what read returns, and writeAll and readFull retry interrupted
 * calls for every caller.
 */
#include "base/FilePrimitives.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <array>
#include <cerrno>

#include "base/InstallerFailure.h"
#include "base/Json.h"
#include "base/JsonError.h"
#include "base/NewFiles.h"
#include "base/PathPresence.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"

namespace orvek::base {

namespace {

constexpr const char* kLinkMessage =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";
constexpr const char* kTooLargeMessage = "Файл настроек слишком большой.";

// The path as a string with repeated and trailing separators removed. Dot components stay:
// resolving ".." by text could step over a link that the walk must see.
std::string tidy(const std::filesystem::path& path) {
    std::string result;
    // For "/a//b/" the doubled slash collapses and the trailing one is dropped, giving "/a/b"; a
    // lone "/" keeps its slash because trimming stops at one character.
    for (const char c : path.string()) {
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// macOS keeps /tmp and /var as links into /private; those two are part of the system.
bool isSystemLink(const std::string& path) {
    // Any other name is left for noLinks to refuse like every link.
    if (path != "/tmp" && path != "/var")
        return false;
    std::array<char, 64> target{};
    // At most 63 bytes are read and readlink adds no terminator, so the string is built from the
    // returned length; a longer target cannot equal either accepted form.
    const auto length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return false;
    const std::string destination(target.data(), static_cast<std::size_t>(length));
    return destination == "private" + path || destination == "/private" + path;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void noLinks(const std::filesystem::path& path) {
    std::string current = tidy(path);
    // The full path is checked first, then each parent: "/home/u/x" tests "/home/u/x", "/home/u"
    // and "/home", never "/" itself.
    while (!current.empty() && current != "/") {
        struct stat attributes {};
        // Components that do not exist yet, or cannot be examined, are not links.
        if (::lstat(current.c_str(), &attributes) == 0 && S_ISLNK(attributes.st_mode) &&
            !isSystemLink(current))
            throw InstallerFailure(kLinkMessage);
        const auto slash = current.rfind('/');
        // A relative path ends the walk after its first component, since nothing above it appears
        // in the text.
        if (slash == std::string::npos)
            return;
        current.resize(slash == 0 ? 1 : slash);
    }
}

UniqueFd openForReading(const std::filesystem::path& path, struct stat& attributes,
                        const char* operation) {
    // O_NOFOLLOW refuses a final link, and O_NONBLOCK keeps open from waiting on a pipe with no
    // writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file)
        throwLastError(operation, path);
    if (::fstat(file.get(), &attributes) != 0)
        throwLastError(operation, path);
    return file;
}

InstallerFailure tooLarge() {
    return InstallerFailure(kTooLargeMessage);
}

Bytes read(const std::filesystem::path& path) {
    return read(path, kReadLimit);
}

Bytes read(const std::filesystem::path& path, std::size_t limit) {
    noLinks(path);
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        throwLastError("прочитать файл", path);
    if (S_ISDIR(attributes.st_mode))
        throw PlatformError(EISDIR, "прочитать файл", path);
    // Pipes, sockets and devices have no size that bounds what a read returns.
    if (!S_ISREG(attributes.st_mode) || attributes.st_size < 0 ||
        static_cast<std::size_t>(attributes.st_size) > limit)
        throw InstallerFailure(kTooLargeMessage);

    // Comparing device and inode catches an item swapped in after the lstat check, and the size is
    // checked again on what was actually opened.
    struct stat opened {};
    const auto file = openForReading(path, opened);
    if (!sameFile(opened, attributes) || !S_ISREG(opened.st_mode) ||
        static_cast<std::size_t>(opened.st_size) > limit)
        throw InstallerFailure(kTooLargeMessage);

    // One byte past the limit tells a file that grew while it was read.
    Bytes bytes(limit + 1, '\0');
    const auto total = readFull(file.get(), bytes.data(), bytes.size(), "прочитать файл", path);
    // With the 1 MiB default the buffer holds 1,048,577 bytes; filling it means the file grew past
    // the limit after the size checks.
    if (total > limit)
        throw InstallerFailure(kTooLargeMessage);
    bytes.resize(total);
    return bytes;
}

std::optional<Bytes> readIfPresent(const std::filesystem::path& path) {
    // Only a false answer from presentOrFail yields absent; everything else goes through read and
    // its checks.
    if (!presentOrFail(path))
        return std::nullopt;
    return read(path);
}

Bytes readWhole(const std::filesystem::path& path) {
    struct stat attributes {};
    // Unlike read, there is no link walk and no size limit; only the final component is kept from
    // being a link.
    const auto file = openForReading(path, attributes);
    if (S_ISDIR(attributes.st_mode))
        throw PlatformError(EISDIR, "прочитать файл", path);
    if (!S_ISREG(attributes.st_mode))
        throw PlatformError(EINVAL, "прочитать файл", path);
    Bytes bytes;
    // Sized by what is there, but read to the end: a file that grows meanwhile is read whole.
    std::array<char, 64 * 1024> buffer{};
    bytes.reserve(static_cast<std::size_t>(attributes.st_size));
    for (;;) {
        const auto count =
            readFull(file.get(), buffer.data(), buffer.size(), "прочитать файл", path);
        bytes.append(buffer.data(), count);
        // readFull comes back short only at end of stream, so a 128 KiB file takes two full chunks
        // and an empty third read before returning.
        if (count < buffer.size())
            return bytes;
    }
}

JsonValue readObject(const std::filesystem::path& path) {
    return decodeObject(read(path), path);
}

JsonValue readObject(const std::filesystem::path& path, std::size_t limit) {
    return decodeObject(read(path, limit), path);
}

JsonValue decodeObject(std::string_view bytes, const std::filesystem::path& path) {
    // Builds the JsonError naming the file and the failing byte offset; it is handed to
    // decodeJson.
    const auto refuse = [&path](std::size_t offset) {
        return JsonError("Файл «" + path.string() + "» содержит некорректный JSON (байт " +
                             std::to_string(offset) + ").",
                         offset);
    };
    const auto value = decodeJson(bytes, refuse);
    // Valid JSON that is an array or a scalar still fails, as an unsupported settings file.
    if (!value.is_object())
        throw InstallerFailure("Неподдерживаемый файл настроек.");
    return value;
}

void create(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    NewFiles file;
    file.add(path, bytes);
    file.publish(durability);
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) noexcept {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(attributes.st_dev),
                        static_cast<std::uint64_t>(attributes.st_ino)};
}

void removeIfStill(const std::filesystem::path& path, const FileIdentity& identity) noexcept {
    // An absent identity never equals the given one, so a vanished path is left alone; the unlink
    // result is ignored.
    if (identityOf(path) == identity)
        ::unlink(path.c_str());
}

void directory(const std::filesystem::path& path) {
    // Refuses foreign links among existing components before any folder is created.
    noLinks(path);
    std::filesystem::path current;
    for (const auto& component : path) {
        current /= component;
        if (current == current.root_path())
            continue;
        if (::mkdir(current.c_str(), 0700) == 0) {
            // The process umask may have taken bits away; the folder is the owner's only.
            if (::chmod(current.c_str(), 0700) != 0)
                throwLastError("изменить права папки", current);
            continue;
        }
        // errno is saved before lstat can overwrite it, so a missing item reports mkdir's own
        // error.
        const int error = errno;
        struct stat attributes {};
        if (::lstat(current.c_str(), &attributes) != 0)
            throw PlatformError(error, "создать папку", current);
        if (S_ISLNK(attributes.st_mode)) {
            // Only the system's own links are walked through; noLinks refuses any other.
            noLinks(current);
            continue;
        }
        if (!S_ISDIR(attributes.st_mode))
            throw PlatformError(ENOTDIR, "создать папку", current);
    }
    // Checked again once every component exists, covering links that appeared while the folders
    // were made.
    noLinks(path);
}

bool lockedAgainstChange(const std::filesystem::path& path) {
#if defined(__APPLE__)
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0)
        throwLastError("прочитать свойства файла", path);
    return (attributes.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND)) != 0;
#elif defined(__linux__)
    struct stat attributes {};
    const auto file = openForReading(path, attributes, "прочитать свойства файла");
    int flags = 0;
    // On Linux the flags come from an ioctl on an opened file, so a missing file throws from
    // openForReading.
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        // These errors mean the file system has no such flags, so the file counts as unlocked.
        if (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL)
            return false;
        throwLastError("прочитать свойства файла", path);
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)path;
    return false;
#endif
}

void writeAll(int fd, std::string_view bytes, const char* operation,
              const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            // An interrupted write is retried from the same offset; a partial write advances the
            // count and loops for the rest.
            if (errno == EINTR)
                continue;
            throwLastError(operation, path);
        }
        written += static_cast<std::size_t>(count);
    }
}

std::size_t readFull(int fd, char* buffer, std::size_t size, const char* operation,
                     const std::filesystem::path& path) {
    std::size_t total = 0;
    while (total < size) {
        const auto count = ::read(fd, buffer + total, size - total);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwLastError(operation, path);
        }
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    return total;
}

} // namespace orvek::base
