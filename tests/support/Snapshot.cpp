/*
 * Records a folder tree as a map from each item's path relative to the folder to its kind,
 * permission bits, file contents or link target, and optionally its write time, so a test can
 * compare the tree before and after a run. snapshot walks the tree and hands each item's own
 * status, not its target's, to entryOf. PrintTo is how GoogleTest shows one entry in a failure.
 * modeOf reads a single item's permission bits with lstat.
 */
#include "Snapshot.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "TempHome.h"

namespace orvek::test {

namespace fs = std::filesystem;

namespace {

// Only a regular file gets its bytes and, when asked, its write time. A link keeps its target's
// text. A folder or any other kind keeps only its mode.
SnapshotEntry entryOf(const fs::path& path, const fs::file_status& status, bool times) {
    SnapshotEntry entry;
    // fs::perms::mask is 07777, so the type bits never reach mode.
    entry.mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
    switch (status.type()) {
    case fs::file_type::regular:
        entry.kind = SnapshotEntry::Kind::file;
        entry.content = slurp(path);
        // Without times, a rewrite that leaves the bytes unchanged compares equal.
        if (times)
            entry.written = fs::last_write_time(path);
        break;
    case fs::file_type::directory:
        entry.kind = SnapshotEntry::Kind::folder;
        break;
    case fs::file_type::symlink:
        entry.kind = SnapshotEntry::Kind::link;
        entry.content = fs::read_symlink(path).string();
        break;
    default:
        entry.kind = SnapshotEntry::Kind::other;
        break;
    }
    return entry;
}

} // namespace

std::map<std::string, SnapshotEntry> snapshot(const fs::path& folder, bool times) {
    std::map<std::string, SnapshotEntry> entries;
    const auto status = fs::symlink_status(folder);
    // A root that is a link is recorded as the single entry "."; walking it would list the
    // target's items instead.
    if (fs::is_symlink(status)) {
        entries["."] = entryOf(folder, status, times);
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // A key is relative, so "root/a/b" becomes "a/b"; the std::map keeps keys sorted, so two
        // snapshots of one tree line up entry by entry.
        entries[entry.path().lexically_relative(folder).string()] =
            entryOf(entry.path(), entry.symlink_status(), times);
    }
    return entries;
}

void PrintTo(const SnapshotEntry& entry, std::ostream* out) {
    // Indexed by kind's integer value, in the order file, folder, link, other.
    static constexpr const char* kinds[] = {"file", "folder", "link", "other"};
    *out << kinds[static_cast<int>(entry.kind)] << " " << std::oct << entry.mode << std::dec;
    // Bundles hold binaries; the start of the bytes and their size are enough to tell them apart.
    constexpr std::size_t shown = 60;
    // A 200-byte file prints its first 60 bytes followed by "(200 bytes)"; a file of 60 bytes or
    // fewer prints whole with no size.
    if (!entry.content.empty())
        *out << " " << ::testing::PrintToString(entry.content.substr(0, shown))
             << (entry.content.size() > shown
                     ? " (" + std::to_string(entry.content.size()) + " bytes)"
                     : std::string());
    if (entry.written)
        // In nanoseconds: libc++'s file clock counts in __int128, which streams cannot print.
        *out << " written "
             << std::chrono::duration_cast<std::chrono::nanoseconds>(
                    entry.written->time_since_epoch())
                    .count();
}

// lstat reports a link's own mode. A failed call is recorded as a test failure, and the zeroed
// attributes then make the result 0.
unsigned modeOf(const fs::path& path) {
    struct stat attributes {};
    EXPECT_EQ(::lstat(path.c_str(), &attributes), 0) << path;
    return attributes.st_mode & 07777;
}

} // namespace orvek::test
