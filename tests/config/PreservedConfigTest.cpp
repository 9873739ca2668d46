/*
 * Tests PreservedConfig::write, which replaces a config file only while it still holds the
 * expected bytes. It does so by staging a sibling copy, keeping a backup of the old file and
 * renaming the staged copy over the target. Each test captures FileState snapshots and sorted
 * folder listings before and after a write, so any change to bytes, mode, owner, group or mtime,
 * and any leftover sibling, shows up. Interference mid-write comes through the optional callback,
 * which write calls with each Step in order; the callback edits, removes, moves or throws at a
 * chosen step. Refusals are compared as rendered text or as a PlatformError errno. Root-only rows
 * chown files to kNobody and run the body as that user.
 */
#include "config/PreservedConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "RunAsNobody.h"
#include "TempHome.h"
#include "base/CrashPoint.h"
#include "base/InstallerFailure.h"
#include "base/PlatformError.h"
#include "base/ProcessRunner.h"

namespace orvek::config {
namespace {

namespace fs = std::filesystem;
using base::InstallerFailure;
using base::PlatformError;
using Step = base::CrashPoint;

// Expected refusal text and code. They are compared verbatim through test::failureText, so any
// change to the library's wording must be repeated here.
constexpr const char* kUnsupported = "Настройки не поддерживаются. Исходные файлы сохранены.";
constexpr const char* kUnsupportedCode = "CONFIGURATION_UNSUPPORTED";
// Only an edit that lands right after staging gives this code; later edits give kUnsupported
// instead (see LaterChangesBeforeTheCommitAreRefused).
constexpr const char* kChanged = "Настройки изменились во время проверки.";
constexpr const char* kChangedCode = "CONFIGURATION_CHANGED";
// Compared with no code (std::nullopt), like kTooLarge.
constexpr const char* kLinkMessage =
    "Путь содержит символическую ссылку. Выберите обычную локальную папку.";
// Reported both for a file over 1'048'576 bytes and for a FIFO, which has no size.
constexpr const char* kTooLarge = "Файл настроек слишком большой.";
constexpr uid_t kNobody = test::kNobody;
// A name in the user namespace, so an unprivileged test can set it wherever the file system
// supports user attributes.
constexpr const char* kTestAttribute = "user.orvek-test";

// regex_match must cover the whole name. Each sibling is the target's name, then ".orvek-stage-"
// or ".orvek-backup-", then an uppercase UUID in version-4 form, with nothing after it.
const std::regex kUuidName(
    R"(opencode\.json\.orvek-(stage|backup)-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})");

// Kept in the steps' declared order. FailureAtAnyStep compares the steps it reached with a prefix
// of this array, and expects the count to be the step's underlying value plus one.
constexpr std::array kAllSteps{Step::checked,  Step::staged,   Step::written, Step::rechecked,
                               Step::backedUp, Step::verified, Step::renamed};

// Decides which rows can chown files to another user or switch users; other rows are skipped or
// noted.
bool isRoot() {
    return ::geteuid() == 0;
}

// What a user could notice about a file without opening an editor.
struct FileState {
    // Read only for regular files; for links, pipes and folders it stays empty.
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Seconds and nanoseconds are kept apart so that a copy which rounds times to whole seconds
    // compares unequal.
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;

    // Defaulted equality compares every field, so a single EXPECT_EQ of two states catches a
    // change in any of them.
    bool operator==(const FileState&) const = default;
};

// Lets gtest print a FileState on failure. Bytes appear only as a count, so a 1 MiB file does not
// flood the log, and the mode is printed in octal.
void PrintTo(const FileState& state, std::ostream* out) {
    *out << "{" << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec
         << ", " << state.owner << ":" << state.group << ", mtime " << state.mtimeSeconds << "."
         << state.mtimeNanoseconds << "}";
}

// Uses lstat so a symlink is described itself rather than what it points to. Bytes are read only
// for a regular file, so a FIFO is never opened and cannot block the test.
FileState stateOf(const fs::path& path) {
    struct stat attributes {};
    // EXPECT rather than ASSERT: a missing path is recorded, and a zeroed state is still returned.
    EXPECT_EQ(::lstat(path.c_str(), &attributes), 0) << path;
    FileState state;
    if (S_ISREG(attributes.st_mode))
        state.bytes = test::slurp(path);
    // st_mode includes the file-type bits, so a file turned into a folder or pipe also breaks
    // equality.
    state.mode = attributes.st_mode;
    state.owner = attributes.st_uid;
    state.group = attributes.st_gid;
#if defined(__APPLE__)
    // macOS and Linux name the nanosecond timestamp fields differently.
    state.mtimeSeconds = attributes.st_mtimespec.tv_sec;
    state.mtimeNanoseconds = attributes.st_mtimespec.tv_nsec;
#else
    state.mtimeSeconds = attributes.st_mtim.tv_sec;
    state.mtimeNanoseconds = attributes.st_mtim.tv_nsec;
#endif
    return state;
}

// A past time with a fraction, so that a copy which drops or rounds times shows.
void agePath(const fs::path& path) {
    // The first entry sets the access time and the second the modification time, e.g. mtime
    // 1'100'000'000.987654321, both with a nonzero fraction. AT_SYMLINK_NOFOLLOW ages a link
    // itself, not its destination.
    const std::array<struct timespec, 2> times{
        {{1'000'000'000, 123'456'789}, {1'100'000'000, 987'654'321}}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sorted, so comparisons with a literal vector of names do not depend on directory order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Matches by prefix, e.g. "opencode.json." + "orvek-backup-"; the UUID that follows varies on each
// write.
std::vector<fs::path> siblingsWith(const fs::path& target, const std::string& infix) {
    std::vector<fs::path> found;
    const auto prefix = target.filename().string() + "." + infix;
    for (const auto& name : namesIn(target.parent_path()))
        if (name.starts_with(prefix))
            found.push_back(target.parent_path() / name);
    return found;
}

// getxattr returns a negative length for a missing attribute or when attributes are unsupported.
// That gives nullopt, which never equals an expected value.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    std::array<char, 256> value{};
#if defined(__APPLE__)
    // The macOS variant takes extra position and options arguments.
    const auto length = ::getxattr(path.c_str(), name, value.data(), value.size(), 0, 0);
#else
    const auto length = ::getxattr(path.c_str(), name, value.data(), value.size());
#endif
    if (length < 0)
        return std::nullopt;
    return std::string(value.data(), static_cast<std::size_t>(length));
}

// False when the file system has no user attributes.
bool setAttribute(const fs::path& path, const char* name, const std::string& value) {
#if defined(__APPLE__)
    const int result = ::setxattr(path.c_str(), name, value.data(), value.size(), 0, 0);
#else
    const int result = ::setxattr(path.c_str(), name, value.data(), value.size(), 0);
#endif
    // A call that fails for any reason other than missing support is recorded as a failure, yet it
    // still returns false, so callers skip the attribute checks.
    if (result == 0)
        return true;
    EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << std::strerror(errno);
    return false;
}

// Compares the text test::outcomeOf renders for the body with the unsupported message and its
// code.
template <typename Body> void expectUnsupported(Body body) {
    EXPECT_EQ(test::outcomeOf(body), test::failureText(kUnsupported, kUnsupportedCode));
}

// Returns the caught error so callers can also check its message. If the body returns normally, a
// failure is recorded and nullopt is returned; other exception types propagate.
template <typename Body>
std::optional<base::PlatformError> expectPlatformError(int number, Body body) {
    try {
        body();
        ADD_FAILURE() << "expected a platform error " << number;
    } catch (const base::PlatformError& error) {
        EXPECT_EQ(error.errnoValue(), number) << error.what();
        return error;
    }
    return std::nullopt;
}

// Each test gets its own TempHome, with the target at home/opencode/opencode.json.
class PreservedConfigWrite : public ::testing::Test {
protected:
    test::TempHome home;
    const fs::path folder = home / "opencode";
    const fs::path target = folder / "opencode.json";

    void SetUp() override { fs::create_directories(folder); }

    // Each row of a table starts from an empty folder.
    void resetFolder() const {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    // home.write takes a path relative to home, hence lexically_relative. chmod runs afterwards so
    // the mode does not depend on the umask.
    void writeTarget(std::string_view bytes, mode_t mode = 0600) const {
        home.write(target.lexically_relative(home.path()), bytes);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    }
};

TEST_F(PreservedConfigWrite, ReplacesKeepingModeOwnerTimesAndAttributes) {
    struct Row {
        const char* name;
        mode_t mode;
    };
    // Modes across owner, group and other bits. Under umask 077, a mode taken from file creation
    // rather than from the target would lose the group and other bits.
    const Row rows[] = {
        {"private", 0600},        {"group-readable", 0640}, {"executable", 0700},
        {"group-writable", 0664}, {"world-readable", 0644},
    };
    // A tight umask shows any mode that comes from file creation rather than from the target.
    const mode_t previousMask = ::umask(077);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetFolder();
        const std::string old = "{\"model\":\"old\"}\n";
        const std::string updated = "{\"model\":\"new\",\"x\":1}";
        writeTarget(old, row.mode);
        // The group is carried too: give the file one that creation would not choose.
        if (isRoot()) {
            // Root stays the owner, but the group becomes kNobody, which a newly created file
            // would not get.
            ASSERT_EQ(::chown(target.c_str(), 0, kNobody), 0);
        }
        // Set before agePath, so the times captured in `before` are the final ones.
        const bool attributes = setAttribute(target, kTestAttribute, "kept");
        agePath(target);
        const auto before = stateOf(target);

        // Passes the bytes the target holds now as the expected ones, so the write goes ahead.
        PreservedConfig::write(target, old, updated);

        const auto after = stateOf(target);
        EXPECT_EQ(after.bytes, updated);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
        // The staged copy was renamed into place, so none remains.
        EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());

        const auto backups = siblingsWith(target, "orvek-backup-");
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_TRUE(std::regex_match(backups[0].filename().string(), kUuidName))
            << backups[0].filename();
        // Exactly the target and one backup.
        EXPECT_EQ(namesIn(folder).size(), 2U);
        // The backup is a full copy of the replaced file, times included.
        EXPECT_EQ(stateOf(backups[0]), before);

        // Checked only where the file system accepted a user attribute.
        if (attributes) {
            EXPECT_EQ(attribute(target, kTestAttribute), "kept");
            EXPECT_EQ(attribute(backups[0], kTestAttribute), "kept");
        } else {
            std::printf("note: no user extended attributes here; attribute copy not checked\n");
        }
    }
    ::umask(previousMask);
}

#if defined(__linux__)
// The ACL blob is written raw through setxattr and must come back unchanged on both the target and
// the backup.
TEST_F(PreservedConfigWrite, CarriesTheAccessList) {
    // A POSIX ACL in the kernel's xattr form: owner rw, user 65534 r, group r, mask r, other -.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const Entry entries[] = {
        {0x01, 6, kNone}, {0x02, 4, kNobody}, {0x04, 4, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone},
    };
    std::string acl(4, '\0');
    acl[0] = 2;
    // Each entry adds sizeof(Entry) bytes, copied straight from the struct after the 4-byte
    // header.
    for (const auto& entry : entries)
        acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);

    writeTarget("old", 0600);
    // Skipped where the file system rejects ACLs.
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no POSIX access lists on this file system: " << std::strerror(errno);
    const auto before = stateOf(target);
    // Setting the ACL turned the group bits of 0600 into those of its mask, giving 0640. The write
    // must keep that mode as well.
    ASSERT_EQ(before.mode & 07777, 0640U);

    PreservedConfig::write(target, "old", "new");

    EXPECT_EQ(stateOf(target).mode, before.mode);
    EXPECT_EQ(attribute(target, "system.posix_acl_access"), acl);
    const auto backups = siblingsWith(target, "orvek-backup-");
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(attribute(backups[0], "system.posix_acl_access"), acl);
}
#endif

// Exactly 1'048'576 bytes is still accepted, both as the old and the new content. One byte more is
// refused in the tests further down.
TEST_F(PreservedConfigWrite, ReplacesAtTheSizeLimits) {
    struct Row {
        const char* name;
        std::string old;
        std::string updated;
    };
    const Row rows[] = {
        {"empty to some", "", "{}"},
        {"some to empty", "{\"a\":1}", ""},
        {"one mebibyte each", std::string(1'048'576, 'a'), std::string(1'048'576, 'b')},
        {"small to one mebibyte", "{}", std::string(1'048'576, ' ')},
        {"one mebibyte to small", std::string(1'048'576, 'c'), "{}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetFolder();
        writeTarget(row.old);

        // Every row starts from a fresh folder, so each leaves exactly one backup.
        PreservedConfig::write(target, row.old, row.updated);

        EXPECT_EQ(test::slurp(target), row.updated);
        const auto backups = siblingsWith(target, "orvek-backup-");
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(test::slurp(backups[0]), row.old);
        EXPECT_EQ(namesIn(folder).size(), 2U);
    }
}

// Backup names carry random UUIDs, so their order in a listing is arbitrary. Contents are sorted
// before comparing.
TEST_F(PreservedConfigWrite, EachReplacementAddsItsOwnBackup) {
    writeTarget("first");
    PreservedConfig::write(target, "first", "second");
    PreservedConfig::write(target, "second", "third");

    EXPECT_EQ(test::slurp(target), "third");
    const auto backups = siblingsWith(target, "orvek-backup-");
    ASSERT_EQ(backups.size(), 2U);
    std::vector<std::string> kept{test::slurp(backups[0]), test::slurp(backups[1])};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());
}

// Equal expected and new bytes leave the file untouched: no staging, no backup, same mtime.
TEST_F(PreservedConfigWrite, SameBytesWriteNothing) {
    // Re-verifying a file needs no right to change it, so even a read-only one passes.
    for (const mode_t mode : {0600, 0444}) {
        SCOPED_TRACE(mode);
        resetFolder();
        writeTarget("{\"same\":true}", mode);
        agePath(target);
        const auto before = stateOf(target);

        PreservedConfig::write(target, "{\"same\":true}", "{\"same\":true}");

        EXPECT_EQ(stateOf(target), before);
        // Even the 0444 file passes with no sibling created.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
    }
}

// Each row must be refused with nothing changed and no sibling created.
TEST_F(PreservedConfigWrite, RefusesWhatItMustNotReplace) {
    struct Row {
        const char* name;
        std::string file;
        std::string expected;
        std::string updated;
        mode_t mode;
        std::optional<uid_t> owner;
    };
    const std::string current = "{\"a\":1}";
    // The first row asks for a no-op, but the file differs, so the equality check still refuses
    // it. Row 0466 shows that write bits for group and others do not stand in for the owner's.
    const Row rows[] = {
        {"same bytes asked, file differs", "{\"a\":2}", current, current, 0600, std::nullopt},
        {"one byte differs", "{\"a\":2}", current, "{}", 0600, std::nullopt},
        {"file is shorter", "{\"a\"", current, "{}", 0600, std::nullopt},
        {"file is longer", current + "\n", current, "{}", 0600, std::nullopt},
        {"file is empty", "", current, "{}", 0600, std::nullopt},
        {"read-only for everyone", current, current, "{}", 0444, std::nullopt},
        {"owner may only read", current, current, "{}", 0400, std::nullopt},
        {"writable by others but not the owner", current, current, "{}", 0466, std::nullopt},
        {"owned by another user", current, current, "{}", 0644, kNobody},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows owned by another user need root to chown; elsewhere they are noted and skipped.
        if (row.owner && !isRoot()) {
            std::printf("note: not root, \"%s\" skipped\n", row.name);
            continue;
        }
        resetFolder();
        writeTarget(row.file, row.mode);
        if (row.owner) {
            // Both the owner and the group go to the other user.
            ASSERT_EQ(::chown(target.c_str(), *row.owner, *row.owner), 0);
        }
        agePath(target);
        const auto before = stateOf(target);

        expectUnsupported([&] { PreservedConfig::write(target, row.expected, row.updated); });

        EXPECT_EQ(stateOf(target), before);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
    }
}

// An immutable or append-only file can be neither replaced nor removed, and a staged copy would
// carry the flag and stay behind for good: refused before anything is staged.
TEST_F(PreservedConfigWrite, RefusesImmutableAndAppendOnlyFiles) {
    // chattr needs root and a file system with such flags; otherwise the test is skipped.
    const std::string current = "{\"a\":1}";
    for (const char* flag : {"i", "a"}) {
        SCOPED_TRACE(flag);
        resetFolder();
        writeTarget(current);
        const auto set = base::run("/usr/bin/chattr", {std::string("+") + flag, target.string()},
                                   std::nullopt, 30);
        if (set.status != 0)
            GTEST_SKIP() << "no file flags here: " << set.standardError;
        const auto before = stateOf(target);

        expectUnsupported([&] { PreservedConfig::write(target, current, "{}"); });

        EXPECT_EQ(stateOf(target), before);
        // The flag is cleared afterwards, since an immutable or append-only file could not be
        // removed by the next resetFolder.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
        (void)base::run("/usr/bin/chattr", {std::string("-") + flag, target.string()}, std::nullopt,
                        30);
    }
}

// A folder at the target path is a PlatformError with errno EISDIR, and its message embeds the
// path between guillemets.
TEST_F(PreservedConfigWrite, RefusesTargetsThatAreNotFiles) {
    fs::create_directory(target);
    const auto error =
        expectPlatformError(EISDIR, [&] { PreservedConfig::write(target, "", "x"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Не удалось прочитать файл «" + target.string() + "»: это папка, а не файл.");
    // The folder is left empty: nothing was staged inside it.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});

    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    // A pipe has no size, so reading it is refused before anything could block on it.
    EXPECT_EQ(test::outcomeOf([&] { PreservedConfig::write(target, "", "x"); }),
              test::failureText(kTooLarge, std::nullopt));
    // symlink_status is used so the check sees the pipe itself.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target)));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
}

// Every link is refused with the link message, and nothing changes in the real folder, in home or
// in the target folder.
TEST_F(PreservedConfigWrite, RefusesLinkedPathsBeforeReading) {
    const auto real = home / "real";
    fs::create_directories(real);
    home.write("real/opencode.json", "{}");
    struct Row {
        const char* name;
        fs::path link;
        fs::path destination;
        fs::path target;
    };
    const Row rows[] = {
        {"linked folder", home / "linked", real, home / "linked/opencode.json"},
        {"linked file", target, real / "opencode.json", target},
        // Were the file read first, this would be "no such file".
        {"dangling link", target, home / "nowhere.json", target},
        {"link to a pipe", target, real / "pipe", target},
    };
    // Created once before the loop for the "link to a pipe" row.
    ASSERT_EQ(::mkfifo((real / "pipe").c_str(), 0600), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row makes its own link and removes it at the end, so rows do not see each other's
        // links.
        fs::create_symlink(row.destination, row.link);
        const auto realBefore = stateOf(real / "opencode.json");
        const auto homeBefore = namesIn(home.path());
        const auto folderBefore = namesIn(folder);

        EXPECT_EQ(test::outcomeOf([&] { PreservedConfig::write(row.target, "{}", "{\"b\":2}"); }),
                  test::failureText(kLinkMessage, std::nullopt));

        EXPECT_EQ(stateOf(real / "opencode.json"), realBefore);
        // Nothing was staged next to the real file either.
        EXPECT_EQ(namesIn(real), (std::vector<std::string>{"opencode.json", "pipe"}));
        EXPECT_EQ(namesIn(home.path()), homeBefore);
        EXPECT_EQ(namesIn(folder), folderBefore);
        fs::remove(row.link);
    }
}

// A missing target is reported as the platform's ENOENT with the path in its message, and nothing
// is staged.
TEST_F(PreservedConfigWrite, MissingTargetIsThePlatformError) {
    const auto error =
        expectPlatformError(ENOENT, [&] { PreservedConfig::write(target, "", "x"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "Не удалось прочитать файл «" + target.string() + "»: нет такого файла или папки.");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PreservedConfigWrite, RefusesContentItCouldNotReadBack) {
    writeTarget("{}");
    agePath(target);
    const auto before = stateOf(target);
    // 1'048'577 bytes is one over the limit, so the new content is refused before any write.
    expectUnsupported([&] { PreservedConfig::write(target, "{}", std::string(1'048'577, ' ')); });
    EXPECT_EQ(stateOf(target), before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
}

// Each row fails for its size, with the too-large text rather than the unsupported one.
TEST_F(PreservedConfigWrite, TooLargeTargetIsRefusedBeforeAnythingElse) {
    const std::string large(1'048'577, 'x');
    struct Row {
        const char* name;
        mode_t mode;
        std::optional<uid_t> owner;
    };
    // Each row would also be refused for its attributes; the size decides first.
    const Row rows[] = {{"writable", 0600, std::nullopt},
                        {"read-only", 0444, std::nullopt},
                        {"another user's", 0644, kNobody}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Skipped without a note when not root.
        if (row.owner && !isRoot())
            continue;
        resetFolder();
        writeTarget(large, row.mode);
        if (row.owner) {
            ASSERT_EQ(::chown(target.c_str(), *row.owner, *row.owner), 0);
        }
        agePath(target);
        const auto before = stateOf(target);

        EXPECT_EQ(test::outcomeOf([&] { PreservedConfig::write(target, large, "{}"); }),
                  test::failureText(kTooLarge, std::nullopt));

        EXPECT_EQ(stateOf(target), before);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
    }
}

// Edits at Step::written fail with the changed code. The other program's bytes stay, and the
// staged copy is removed.
TEST_F(PreservedConfigWrite, AnotherProgramsEditAfterStagingIsKept) {
    struct Row {
        const char* name;
        std::function<void()> edit;
    };
    // Editors save either in place or by renaming a new file over the old one.
    const Row rows[] = {
        {"rewritten in place",
         [this] { home.write(target.lexically_relative(home.path()), "theirs"); }},
        {"replaced by rename",
         [this] {
             // Rename puts a different file at the target path, as editors that save by rename do.
             home.write("theirs.tmp", "theirs");
             fs::rename(home / "theirs.tmp", target);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeTarget("ours");

        // The callback's second argument is ignored here.
        EXPECT_EQ(test::outcomeOf([&] {
                      PreservedConfig::write(target, "ours", "new",
                                             [&](Step step, std::string_view) {
                                                 if (step == Step::written)
                                                     row.edit();
                                             });
                  }),
                  test::failureText(kChanged, kChangedCode));

        EXPECT_EQ(test::slurp(target), "theirs");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
    }
}

// For each early step the write fails with ENOENT and the folder stays empty: nothing is restored
// and no staged copy remains.
TEST_F(PreservedConfigWrite, ATargetThatVanishesIsNotBroughtBack) {
    // The user deleted the file while the new bytes were being staged: it stays deleted.
    for (const Step when : {Step::checked, Step::staged, Step::written}) {
        // crashPointName labels the step in the failure trace.
        SCOPED_TRACE(base::crashPointName(when));
        resetFolder();
        writeTarget("ours");
        expectPlatformError(ENOENT, [&] {
            PreservedConfig::write(target, "ours", "new", [&](Step step, std::string_view) {
                if (step == when)
                    fs::remove(target);
            });
        });
        EXPECT_TRUE(namesIn(folder).empty());
    }
}

TEST_F(PreservedConfigWrite, AFolderMovedAsideKeepsNoStagedFile) {
    // The user moved the whole folder away mid-write: the write fails, and the staged copy is
    // removed from where the folder went, not looked for at the old path.
    const auto moved = folder.parent_path() / (folder.filename().string() + "-moved");
    for (const Step when : {Step::staged, Step::written}) {
        SCOPED_TRACE(base::crashPointName(when));
        resetFolder();
        // Removes the folder moved aside in the previous round, so the next rename has a free
        // destination.
        fs::remove_all(moved);
        writeTarget("ours");
        // Any exception is accepted; the checks are on what is left behind.
        EXPECT_ANY_THROW(
            PreservedConfig::write(target, "ours", "new", [&](Step step, std::string_view) {
                if (step == when)
                    fs::rename(folder, moved);
            }));
        // Only the original file, with its old bytes, is in the moved folder: the staged copy was
        // removed from there.
        EXPECT_EQ(namesIn(moved), std::vector<std::string>{target.filename().string()});
        EXPECT_EQ(test::slurp(moved / target.filename()), "ours");
    }
    fs::remove_all(moved);
}

// Edits after the recheck are refused as unsupported. The staged copy is gone, and one backup
// remains.
TEST_F(PreservedConfigWrite, LaterChangesBeforeTheCommitAreRefused) {
    struct Row {
        Step step;
        // What the backup holds afterwards: it is made from whatever the target held.
        std::string backup;
    };
    // The backup is taken after the recheck, so an edit at rechecked ends up in it; an edit at
    // backedUp comes after it.
    const Row rows[] = {{Step::rechecked, "theirs"}, {Step::backedUp, "ours"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(base::crashPointName(row.step));
        resetFolder();
        writeTarget("ours");

        expectUnsupported([&] {
            PreservedConfig::write(target, "ours", "new", [&](Step step, std::string_view) {
                if (step == row.step)
                    home.write(target.lexically_relative(home.path()), "theirs");
            });
        });

        EXPECT_EQ(test::slurp(target), "theirs");
        EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());
        const auto backups = siblingsWith(target, "orvek-backup-");
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_EQ(test::slurp(backups[0]), row.backup);
        // The target and that one backup only.
        EXPECT_EQ(namesIn(folder).size(), 2U);
    }
}

// Replacing the target with a folder at Step::verified makes the rename fail. That folder stays
// empty and the backup keeps the old bytes.
TEST_F(PreservedConfigWrite, FailedRenameIsRefusedAndKeepsTheBackup) {
    writeTarget("ours");
    // A folder in the target's place cannot be replaced by a file.
    expectUnsupported([&] {
        PreservedConfig::write(target, "ours", "new", [&](Step step, std::string_view) {
            if (step == Step::verified) {
                fs::remove(target);
                fs::create_directory(target);
            }
        });
    });

    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());
    const auto backups = siblingsWith(target, "orvek-backup-");
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(test::slurp(backups[0]), "ours");
}

// The write has already renamed when the edit lands, yet it still reports unsupported. The other
// program's bytes stay, and the backup holds "ours".
TEST_F(PreservedConfigWrite, ChangeRightAfterTheCommitIsReported) {
    writeTarget("ours");
    expectUnsupported([&] {
        PreservedConfig::write(target, "ours", "new", [&](Step step, std::string_view) {
            if (step == Step::renamed)
                home.write(target.lexically_relative(home.path()), "theirs");
        });
    });

    EXPECT_EQ(test::slurp(target), "theirs");
    EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());
    const auto backups = siblingsWith(target, "orvek-backup-");
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(test::slurp(backups[0]), "ours");
}

// The callback throws at each step in turn. The runtime_error propagates unchanged, and cleanup
// still runs.
TEST_F(PreservedConfigWrite, FailureAtAnyStepLeavesNoStagedFile) {
    for (const Step failing : kAllSteps) {
        SCOPED_TRACE(base::crashPointName(failing));
        resetFolder();
        writeTarget("ours", 0640);
        std::vector<Step> reached;

        EXPECT_THROW(PreservedConfig::write(target, "ours", "new",
                                            [&](Step step, std::string_view) {
                                                reached.push_back(step);
                                                if (step == failing)
                                                    throw std::runtime_error("stop");
                                            }),
                     std::runtime_error);

        // Steps come in their declared order, each once.
        ASSERT_EQ(reached.size(), static_cast<std::size_t>(failing) + 1);
        EXPECT_TRUE(std::equal(reached.begin(), reached.end(), kAllSteps.begin()));
        // Only a throw at renamed comes after the rename, so only then does the target hold the
        // new bytes.
        EXPECT_EQ(test::slurp(target), failing == Step::renamed ? "new" : "ours");
        EXPECT_EQ(stateOf(target).mode & 07777, 0640U);
        EXPECT_TRUE(siblingsWith(target, "orvek-stage-").empty());
        const auto backups = siblingsWith(target, "orvek-backup-");
        // Relies on Step ordering: a backup exists once backedUp has been reached.
        EXPECT_EQ(backups.size(), failing >= Step::backedUp ? 1U : 0U);
        for (const auto& backup : backups)
            EXPECT_EQ(test::slurp(backup), "ours");
        // The folder holds only the target and any backups.
        EXPECT_EQ(namesIn(folder).size(), 1 + backups.size());
    }
}

// Runs `body` as user 65534 in a child when we are root, so that folder permissions bind;
// `realOnly` keeps root as the effective user. Returns what the body threw, or "ok".
std::string outcomeAs(bool dropPrivileges, bool realOnly, const std::function<void()>& body) {
    // Renders the outcome as text. Handlers are tried in order, so an exception matched by an
    // earlier handler never reaches the generic std::exception case.
    const auto describe = [&]() -> std::string {
        try {
            body();
            return "ok";
        } catch (const base::PlatformError& error) {
            return "errno " + std::to_string(error.errnoValue()) + ": " + error.what();
        } catch (const InstallerFailure& failure) {
            // A failure without a code renders as ": message". The unsupported refusal gives its
            // code, a colon, then the message, as the rows in OwnerMustBeTheRealUser expect.
            return failure.code().value_or("") + ": " + failure.message();
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    };
    // Without dropping privileges, the body runs in this process.
    return dropPrivileges ? test::runAsNobody(describe, realOnly) : describe();
}

// Staging needs to create a file in the folder, so a 0500 folder gives EACCES at creation and the
// target stays unchanged.
TEST_F(PreservedConfigWrite, ReadOnlyFolderIsThePlatformError) {
    writeTarget("ours");
    if (isRoot()) {
        // Root writes anywhere: the write runs as an ordinary user who owns file and folder.
        ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const auto before = stateOf(target);

    const auto outcome =
        outcomeAs(isRoot(), false, [&] { PreservedConfig::write(target, "ours", "new"); });

    // The staged name ends in a random UUID, so only its start and the message's end are matched.
    const auto prefix = "errno " + std::to_string(EACCES) + ": Не удалось создать файл «" +
                        (folder / "opencode.json.orvek-stage-").string();
    EXPECT_TRUE(outcome.starts_with(prefix)) << outcome;
    EXPECT_TRUE(outcome.ends_with("»: нет доступа.")) << outcome;
    EXPECT_EQ(stateOf(target), before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"opencode.json"});
}

TEST_F(PreservedConfigWrite, OwnerMustBeTheRealUser) {
    if (!isRoot())
        GTEST_SKIP() << "needs root to run as two users at once";
    // Lets the other user reach the folder under home.
    ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
    // Real user 65534, effective user root: the file must belong to the one who started us.
    struct Row {
        const char* name;
        uid_t owner;
        std::string outcome;
        const char* bytes;
    };
    const Row rows[] = {
        {"the real user's file", kNobody, "ok", "new"},
        {"the effective user's file", 0, std::string(kUnsupportedCode) + ": " + kUnsupported,
         "ours"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetFolder();
        writeTarget("ours", 0640);
        // The group is kNobody in both rows; only the owner varies.
        ASSERT_EQ(::chown(target.c_str(), row.owner, kNobody), 0);
        const auto before = stateOf(target);

        // realOnly: the real user becomes kNobody while the effective user stays root. A
        // root-owned file is refused even though root could write it.
        const auto outcome =
            outcomeAs(true, true, [&] { PreservedConfig::write(target, "ours", "new"); });

        EXPECT_EQ(outcome, row.outcome);
        const auto after = stateOf(target);
        EXPECT_EQ(after.bytes, row.bytes);
        // Mode, owner and group are unchanged whether or not the write went ahead.
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.group, before.group);
    }
}

} // namespace
} // namespace orvek::config
