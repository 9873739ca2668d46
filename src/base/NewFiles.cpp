#include "base/NewFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/FilePrimitives.h"
#include "base/Flush.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"
#include "base/Uuid.h"

namespace orvek::base {

void NewFiles::add(const std::filesystem::path& path, std::string_view bytes) {
    noLinks(path);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0)
        throw PlatformError(EEXIST, "создать файл", path);

    // Written whole under a name of our own and then moved in without replacing: a kill between
    // the open and the write must never leave an empty file under the real name, where it would
    // read as someone's and block every later attempt.
    auto& file = *m_files.emplace_back(
        std::make_unique<File>(path.parent_path() / (".orvek-" + newUuid() + ".creating"), path));
    UniqueFd fd(::open(file.temporary.path().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throwLastError("создать файл", path);
    writeAll(fd.get(), bytes, "записать файл", path);
    if (::fchmod(fd.get(), 0600) != 0)
        throwLastError("изменить права файла", path);
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0)
        throwLastError("записать файл", path);
    file.device = written.st_dev;
    flushToDrive(fd.get(), "сохранить файл на диск", path);
    if (::close(fd.release()) != 0)
        throwLastError("записать файл", path);
}

void NewFiles::addBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                        std::string_view bytes) {
    const auto path = root / relative;
    directory(path.parent_path());
    add(path, bytes);
    m_below[root].push_back(relative);
}

void NewFiles::flushFullyOncePerVolume() const {
    // One full flush empties the whole write cache of a drive; a file on another volume needs
    // its drive's own.
    std::vector<dev_t> flushed;
    for (const auto& file : m_files) {
        if (std::find(flushed.begin(), flushed.end(), file->device) != flushed.end())
            continue;
        struct stat attributes {};
        const auto opened =
            openForReading(file->temporary.path(), attributes, "сохранить файл на диск");
        flushToStableStorage(opened.get(), "сохранить файл на диск", file->target);
        flushed.push_back(file->device);
    }
}

void NewFiles::publish(Durability durability) {
    // The entries of the folders made for the files go to the drive too (a file's own folder
    // goes when the file takes its name), so that the full flush carries them before any file.
    for (const auto& [root, files] : m_below) {
        flushToDrive(root);
        detail::flushFoldersAboveToDrive(root, files);
    }
    m_below.clear();
    if (durability == Durability::stable)
        flushFullyOncePerVolume();
    for (const auto& file : m_files) {
        try {
            file->temporary.keepAs(file->target, Durability::stableWithStep);
        } catch (const PlatformError& error) {
            // Someone took the name since the check: the same failure as finding it there.
            if (error.errnoValue() == EEXIST)
                throw PlatformError(EEXIST, "создать файл", file->target);
            throw;
        }
    }
    m_files.clear();
}

} // namespace orvek::base
