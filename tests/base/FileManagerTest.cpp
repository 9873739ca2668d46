#include "base/FileManager.h"

#include <cerrno>

#include <gtest/gtest.h>

#if defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
#endif

#include "TempHome.h"
#include "base/PlatformError.h"

namespace orvek::base {
namespace {

// The preflight's figure for the volume it installs on: some bytes for a real folder, the
// system's reason in Russian for one that is not there.
TEST(FileManagerCapacity, CountsTheFolderVolumeOrSaysWhyNot) {
    const test::TempHome home;
    const auto manager = FileManager::defaultManager();
    const auto available = manager->availableCapacity(home.path());
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0U);

    try {
        (void)manager->availableCapacity(home / "missing");
        ADD_FAILURE() << "a missing folder had a volume";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errnoValue(), ENOENT);
        EXPECT_EQ(error.operation(), "прочитать сведения о диске");
        EXPECT_EQ(error.path(), home / "missing");
    }
}

#if defined(__APPLE__)
// APFS keeps purgeable space apart from its free blocks; the figure for an install the user
// asked for counts both, so it is never much below what statfs calls free. The slack covers
// what other processes on the machine write between the two readings.
TEST(FileManagerCapacity, OnTheMacCountsPurgeableSpaceAsStatfsCannot) {
    const test::TempHome home;
    struct statfs volume {};
    ASSERT_EQ(::statfs(home.path().c_str(), &volume), 0);
    const auto statfsFree = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_bsize;
    const auto available = FileManager::defaultManager()->availableCapacity(home.path());
    ASSERT_TRUE(available.has_value());
    constexpr std::uint64_t kSlack = 512ULL * 1024 * 1024;
    EXPECT_GE(*available + kSlack, statfsFree);
}
#endif

} // namespace
} // namespace orvek::base
