#include "base/NoReplaceRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc before 2.28 has no wrapper for renameat2; the system call itself is older.
#if defined(__linux__) &&                                                                          \
    !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28)))
#define ORVEK_RENAMEAT2_SYSCALL 1
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "base/FilePrimitives.h"
#include "base/Flush.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"

namespace orvek::base {

namespace {

// A file that took the name meanwhile is someone else's, so the move must fail, not replace it.
void renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
    const int result = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL);
#elif defined(ORVEK_RENAMEAT2_SYSCALL)
    const int result = static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#elif defined(__linux__)
    const int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
#error "No atomic rename without replacement on this platform"
#endif
    if (result != 0)
        throwLastError("переместить файл", to);
}

} // namespace

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          Durability durability) {
    if (durability == Durability::stable) {
        struct stat attributes {};
        const auto item = openForReading(from, attributes, "сохранить файл на диск");
        // A folder's files are its content: each is handed to the drive first, so that the one
        // full flush below carries all of them before the new name makes them visible.
        if (S_ISDIR(attributes.st_mode))
            detail::flushTreeToDrive(from);
        flushToStableStorage(item.get(), "сохранить файл на диск", from);
    }
    renameWithoutReplacing(from, to);
    // Handed to the drive only: the next step's full flush, before its own rename, carries the
    // new name to stable storage, so the names still appear in the order they were given.
    flushToDrive(to.parent_path());
}

} // namespace orvek::base
