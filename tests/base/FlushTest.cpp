#include "base/Flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempHome.h"
#include "base/PlatformError.h"
#include "base/UniqueFd.h"

namespace orvek::base {
namespace {

namespace fs = std::filesystem;

using FlushFunction = void (*)(int, const char*, const fs::path&);

// Both flushes on the descriptors the engine hands them: files it wrote, files it reopened for
// reading only (a temporary before its move), folders after a rename in them, and a descriptor
// that is no longer open, whose error passes through as the other file primitives' do.
TEST(Flush, FlushesFilesAndFoldersAndPassesPlatformErrorsThrough) {
    test::TempHome home;
    home.write("written.json", "{}");
    struct Row {
        const char* name;
        std::function<int()> open; // a descriptor the test then owns, unless `error` is set
        int error;                 // 0 when the flush succeeds
    };
    const std::vector<Row> rows = {
        {"a file open for writing",
         [&] { return ::open((home / "written.json").c_str(), O_WRONLY | O_CLOEXEC); }, 0},
        {"a file open for reading only",
         [&] { return ::open((home / "written.json").c_str(), O_RDONLY | O_CLOEXEC); }, 0},
        {"a folder",
         [&] { return ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, 0},
        {"a closed descriptor",
         [&] {
             // Opened and closed again: nothing opens another descriptor before the flush.
             const int fd = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ::close(fd);
             return fd;
         },
         EBADF},
    };
    const std::vector<std::pair<const char*, FlushFunction>> flushes = {
        {"flushToDrive", &flushToDrive}, {"flushToStableStorage", &flushToStableStorage}};
    for (const auto& row : rows) {
        for (const auto& [flushName, flush] : flushes) {
            SCOPED_TRACE(std::string(row.name) + ", " + flushName);
            const int fd = row.open();
            ASSERT_GE(fd, 0);
            const UniqueFd owned(row.error == 0 ? fd : -1);
            try {
                flush(fd, "сохранить файл на диск", home / "written.json");
                EXPECT_EQ(row.error, 0) << "no error reported";
            } catch (const PlatformError& error) {
                EXPECT_EQ(error.errnoValue(), row.error);
                EXPECT_EQ(std::string(error.what()),
                          "Не удалось сохранить файл на диск «" + (home / "written.json").string() +
                              "»: " + PlatformError::reason(row.error) + ".");
            }
        }
    }
}

// A volume without a full flush (network shares, FAT) still gets the plain flush; a drive that
// failed the flush must not be passed off as flushed.
TEST(Flush, OnlyAVolumeWithoutFullFlushFallsBackToThePlainOne) {
    struct Row {
        const char* name;
        int error;
        bool fallsBack;
    };
    const std::vector<Row> rows = {
        {"ENOTSUP", ENOTSUP, true}, {"EOPNOTSUPP", EOPNOTSUPP, true},
        {"EINVAL", EINVAL, true},   {"ENOTTY", ENOTTY, true},
        {"EIO", EIO, false},        {"ENOSPC", ENOSPC, false},
        {"EDQUOT", EDQUOT, false},  {"EBADF", EBADF, false},
        {"EINTR", EINTR, false},    {"EROFS", EROFS, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fullFlushFallsBack(row.error), row.fallsBack);
    }
}

} // namespace
} // namespace orvek::base
