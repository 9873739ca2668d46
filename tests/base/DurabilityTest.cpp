#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileOperations.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "TracedEnvironment.h"
#include "base/ProcessEnvironment.h"
#include "base/ProcessRunner.h"

namespace orvek::base {
namespace {

const std::filesystem::path kChild = ORVEK_PUBLISH_CHILD;
const std::filesystem::path kFiuRun = "/usr/bin/fiu-run";

// The publishing child under fiu-run with the failure point `point` enabled for every call.
ProcessResult runFailing(const char* point, const char* mode, const std::filesystem::path& target) {
    std::vector<std::string> arguments = {"-x", "-c", std::string("enable name=") + point};
    auto environment = currentEnvironment();
#if defined(ORVEK_SANITIZER_RUNTIME)
    // The sanitizer's runtime must be loaded before fiu's wrappers.
    arguments.insert(arguments.end(), {"/bin/sh", "-c", "LD_PRELOAD=\"$0 $LD_PRELOAD\" exec \"$@\"",
                                       ORVEK_SANITIZER_RUNTIME});
#endif
#if defined(ORVEK_ASAN)
    // fiu's own preload library keeps a string for good, which is no leak of ours.
    environment.insert_or_assign("ASAN_OPTIONS", "detect_leaks=0");
#endif
    arguments.insert(arguments.end(), {kChild.string(), mode, target.string()});
    return run(kFiuRun, arguments, environment, 60);
}

// A name that leads to a file before its bytes are on disk is what a power cut turns into an
// empty file. With every full flush (fsync) or every cheap one (fdatasync) failing, in libfiu's
// POSIX wrappers, nothing may be published unflushed. A kept temporary is flushed fully before
// its move, so only the flush of its folder afterwards meets the failing cheap flush: the name
// then leads to the whole file, and the failure is still reported.
TEST(Durability, NothingIsPublishedWhenItCannotBeFlushed) {
#if !defined(__linux__)
    GTEST_SKIP() << "fiu-run preloads its POSIX wrappers, which only Linux builds here";
#endif
    struct Row {
        const char* point;
        const char* mode;
        bool published;
    };
    const std::vector<Row> rows = {
        {"posix/io/sync/fsync", "create", false},
        {"posix/io/sync/fsync", "keep", false},
        {"posix/io/sync/fdatasync", "create", false},
        {"posix/io/sync/fdatasync", "keep", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.point) + " " + row.mode);
        test::TempHome home;
        const auto target = home / "published.json";

        const auto failing = runFailing(row.point, row.mode, target);
        EXPECT_EQ(failing.status, 1) << failing.standardError;
        EXPECT_NE(failing.standardError.find("сохранить"), std::string::npos)
            << failing.standardError;
        if (row.published) {
            EXPECT_EQ(test::slurp(target), "{\"published\":true}");
            std::filesystem::remove(target);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
        EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "the temporary stayed behind";

        const auto working = run(kChild, {row.mode, target.string()}, std::nullopt, 60);
        EXPECT_EQ(working.status, 0) << working.standardError;
        EXPECT_EQ(test::slurp(target), "{\"published\":true}");
    }
}

#if defined(__linux__)
// The order a power cut depends on, seen in the system calls themselves: the full flush (fsync)
// comes before the rename that gives the file its name, and the folder is flushed after it.
TEST(Durability, TheFullFlushComesBeforeTheName) {
    for (const char* mode : {"create", "keep"}) {
        SCOPED_TRACE(mode);
        test::TempHome home;
        const auto trace = home / "trace";
        const auto target = home / "folder/published.json";
        std::filesystem::create_directory(home / "folder");
        const auto traced = run("/usr/bin/strace",
                                {"-qq", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                 "-o", trace.string(), kChild.string(), mode, target.string()},
                                test::tracedEnvironment(currentEnvironment()), 60);
        ASSERT_EQ(traced.status, 0) << traced.standardError;
        std::vector<std::string> calls;
        std::istringstream lines(test::slurp(trace));
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("+++"))
                calls.push_back(line.substr(0, line.find('(')));
        const auto at = [&calls](const char* call) {
            return std::find(calls.begin(), calls.end(), call) - calls.begin();
        };
        const auto rename = std::min({at("rename"), at("renameat"), at("renameat2")});
        ASSERT_LT(rename, std::ssize(calls)) << "no rename";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync"), 1);
        EXPECT_LT(at("fsync"), rename);
        EXPECT_EQ(calls.back(), "fdatasync") << "the folder is flushed after the rename";
    }
}

// A copied application published by its folder's flush alone could, after a power cut, stand
// under its name with files inside it empty. Every file and folder of it is handed to the drive
// before the full flush, and that comes right before the rename that publishes it.
TEST(Durability, EveryFileOfAPublishedFolderIsFlushedBeforeItsName) {
    test::TempHome home;
    test::TempHome scratch;
    const auto target = home / "OpenCode.app";
    const auto temporary = home / ".publish-child.app";
    const auto traced =
        test::traceFileOperations(kChild, {"bundle", target.string()}, scratch / "trace");
    ASSERT_EQ(traced.result.status, 0) << traced.result.standardError;
    const auto& operations = traced.operations;
    const auto published =
        std::find(operations.begin(), operations.end(), test::FileOperation{"rename", target});
    ASSERT_NE(published, operations.end()) << test::describe(operations);
    ASSERT_NE(published, operations.begin());
    EXPECT_EQ(*(published - 1), (test::FileOperation{"fsync", temporary}))
        << test::describe(operations);

    std::size_t items = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        if (entry.is_symlink())
            continue;
        ++items;
        const auto inside = temporary / std::filesystem::relative(entry.path(), target);
        SCOPED_TRACE(inside.string());
        const bool flushed = std::find(operations.begin(), published,
                                       test::FileOperation{"fdatasync", inside}) != published;
        EXPECT_TRUE(flushed) << "not handed to the drive before the rename:\n"
                             << test::describe(operations);
    }
    EXPECT_EQ(items, 9u) << "the bundle is not the one the child writes";
}
#endif

// A new file is written whole under a name of its own first: with every write failing, neither
// the name nor a half-made file stays behind.
TEST(Durability, NothingIsLeftWhenTheBytesCannotBeWritten) {
#if !defined(__linux__)
    GTEST_SKIP() << "fiu-run preloads its POSIX wrappers, which only Linux builds here";
#endif
    test::TempHome home;
    const auto target = home / "published.json";
    const auto failing = runFailing("posix/io/rw/write", "create", target);
    EXPECT_NE(failing.status, 0);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "the temporary stayed behind";
}

} // namespace
} // namespace orvek::base
