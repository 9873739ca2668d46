/*
 * Checks NewFiles, which writes each added file under a name of its own and gives it its final
 * name only at publish. Each test works in a fresh TempHome and compares the folder's whole
 * contents, read by namesIn, before and after. Publish must leave exactly the final names, with
 * their bytes and mode 0600. A set that is never published must leave nothing. A final name that
 * is already taken must never be replaced, whether it exists at add or appears before publish.
 */
#include "base/NewFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TempHome.h"
#include "base/FilePrimitives.h"
#include "base/PlatformError.h"

namespace orvek::base {
namespace {

namespace fs = std::filesystem;

// Every name under `folder`, files and folders, relative to it.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    // The recursive walk lists folders as well as files, so "skills" and "skills/one" appear among
    // the names.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

TEST(NewFiles, PublishGivesEveryFileItsNameWholeAndLeavesNothingElse) {
    // The same checks run for both durability modes, so each mode must give the same files.
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "publish with the step" : "publish");
        test::TempHome home;
        fs::create_directories(home / "skills/one");
        NewFiles files;
        files.add(home / "skills/one/SKILL.md", "первый");
        files.add(home / "two.md", "");
        // Four entries: the two folders and the two files, which are still under their own names
        // because the final names are checked as absent next.
        EXPECT_EQ(namesIn(home.path()).size(), 4U) << "written under names of their own";
        EXPECT_FALSE(fs::exists(home / "two.md")) << "visible before the set is published";
        files.publish(staged ? Durability::stableWithStep : Durability::stable);

        EXPECT_EQ(namesIn(home.path()),
                  (std::set<std::string>{"skills", "skills/one", "skills/one/SKILL.md", "two.md"}));
        EXPECT_EQ(test::slurp(home / "skills/one/SKILL.md"), "первый");
        EXPECT_EQ(test::slurp(home / "two.md"), "");
        struct stat attributes {};
        ASSERT_EQ(::stat((home / "two.md").c_str(), &attributes), 0);
        // Masking with 07777 keeps the permission and special bits and drops the file type, so the
        // mode compares exactly to 0600.
        EXPECT_EQ(attributes.st_mode & 07777, 0600U);
    }
}

TEST(NewFiles, NothingIsLeftWhenTheSetIsNeverPublished) {
    test::TempHome home;
    {
        NewFiles files;
        files.add(home / "a.md", "a");
        files.add(home / "b.md", "b");
    }
    // The set goes out of scope without publish, and every name it created must go with it.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// A name someone took is never replaced: at `add` the set fails at once; at `publish` the files
// before it keep their names, and the rest go with the set.
TEST(NewFiles, ANameTakenIsNeverReplaced) {
    test::TempHome home;
    home.write("taken.md", "theirs");
    NewFiles early;
    try {
        early.add(home / "taken.md", "ours");
        ADD_FAILURE() << "added over an existing file";
    } catch (const PlatformError& error) {
        // The failure comes at add, before publish is ever called, and it carries EEXIST from the
        // create.
        EXPECT_EQ(error.errnoValue(), EEXIST);
        EXPECT_EQ(error.operation(), "создать файл");
    }

    {
        NewFiles files;
        files.add(home / "first.md", "1");
        files.add(home / "late.md", "ours");
        files.add(home / "third.md", "3");
        // The file appears between add and publish, so the name is free at add and taken only when
        // publish reaches it.
        home.write("late.md", "theirs");
        try {
            files.publish();
            ADD_FAILURE() << "published over a file that appeared meanwhile";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.errnoValue(), EEXIST);
            EXPECT_EQ(error.path(), home / "late.md");
        }
    }
    // first.md was published before the failure and keeps its name, third.md and the files under
    // their own names are gone, and late.md still holds the other content.
    EXPECT_EQ(namesIn(home.path()), (std::set<std::string>{"first.md", "late.md", "taken.md"}));
    EXPECT_EQ(test::slurp(home / "late.md"), "theirs");
    EXPECT_EQ(test::slurp(home / "taken.md"), "theirs");
}

} // namespace
} // namespace orvek::base
