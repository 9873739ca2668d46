#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileOperations.h"
#include "SkillsBench.h"
#include "TempHome.h"
#include "TestPaths.h"
#include "base/Base64.h"
#include "base/Json.h"
#include "skills/AwarenessTransaction.h"
#include "skills/RoleWorkspace.h"

// strace and the split of fsync (full) from fdatasync (handed to the drive) are Linux's.
#if defined(__linux__)

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;
using test::FileOperation;

const fs::path kChild = ORVEK_SKILLS_CHILD;
constexpr const char* kPending = AwarenessTransaction::kPendingName;

// Operations with names a reader can compare: the folder itself as ".", a new file written under
// a name of its own as "<new file>", a staging folder as "<staging>", anything else by its name.
std::vector<FileOperation> labelled(const std::vector<FileOperation>& operations,
                                    const fs::path& folder) {
    std::vector<FileOperation> result;
    for (const auto& operation : operations) {
        const auto name = operation.path.filename().string();
        fs::path label = name;
        if (operation.path == folder)
            label = ".";
        else if (name.starts_with(".orvek-stage-"))
            label = "<staging>";
        else if (name.starts_with(".orvek-") && name.ends_with(".creating"))
            label = "<new file>";
        result.push_back({operation.call, label});
    }
    return result;
}

class AwarenessFlushOrderTest : public ::testing::Test {
protected:
    [[nodiscard]] std::vector<FileOperation> traced(const char* command) const {
        const auto run = test::traceFileOperations(
            kChild, {command, home.path().string(), "-", "0"}, scratch / "trace");
        EXPECT_EQ(run.result.status, 0) << run.result.standardError;
        return labelled(run.operations, home.path());
    }

    // An undo record as the transaction writes it, for the states a crash leaves.
    void record(const std::optional<std::string>& oldAgents, const std::string& newAgents) const {
        base::JsonValue value = {{"newAgents", base::base64Encode(newAgents)},
                                 {"newState", base::base64Encode("S1")}};
        if (oldAgents) {
            value["oldAgents"] = base::base64Encode(*oldAgents);
            value["oldState"] = base::base64Encode("S0");
        }
        home.write(kPending, base::json(value));
    }

    test::TempHome home;
    test::TempHome scratch;
};

// A record that takes its name before its bytes are fully flushed is, after a power cut, a
// named but empty record that stops every later run at recovery.
TEST_F(AwarenessFlushOrderTest, TheRecordIsFullyFlushedBeforeItTakesItsName) {
    const auto operations = traced("awareness");
    const auto named =
        std::find(operations.begin(), operations.end(), FileOperation{"rename", kPending});
    ASSERT_NE(named, operations.end()) << test::describe(operations);
    ASSERT_NE(named, operations.begin());
    EXPECT_EQ(*(named - 1), (FileOperation{"fsync", "<new file>"})) << test::describe(operations);
}

// The record may go only once what it protects is on stable storage: the files' bytes, then the
// folder's entries (their new names, or a rolled-back file's removal) with a full flush each.
// The record's own removal is then handed to the drive, or a power cut could bring it back over
// a pair it no longer describes. Every way the transaction ends does the same.
TEST_F(AwarenessFlushOrderTest, WhatTheRecordProtectsIsFullyFlushedBeforeItGoes) {
    const std::vector<FileOperation> released = {{"fsync", "AGENTS.md"},
                                                 {"fsync", ".orvek-awareness.json"},
                                                 {"fsync", "."},
                                                 {"unlink", kPending},
                                                 {"fdatasync", "."}};
    const std::vector<FileOperation> createdRolledBack = {{"unlink", "AGENTS.md"},
                                                          {"fdatasync", "."},
                                                          {"fsync", "."},
                                                          {"unlink", kPending},
                                                          {"fdatasync", "."}};
    struct Row {
        const char* name;
        const char* command;
        std::optional<std::string> agentsNow;
        std::optional<std::string> stateNow;
        bool recorded;
        std::optional<std::string> oldAgents;
        std::vector<FileOperation> ending;
    };
    const std::vector<Row> rows = {
        {"write creating both files", "awareness", std::nullopt, std::nullopt, false, std::nullopt,
         released},
        {"write replacing both files", "awareness", "старые", "S0", false, std::nullopt, released},
        {"recovery finishing the pair", "recovery", "A1", "S1", true, "A0", released},
        {"recovery rewriting the old instructions", "recovery", "A1", "S0", true, "A0", released},
        {"recovery removing the created instructions", "recovery", "A1", std::nullopt, true,
         std::nullopt, createdRolledBack},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(home.path()))
            fs::remove(entry.path());
        if (row.agentsNow)
            home.write("AGENTS.md", *row.agentsNow);
        if (row.stateNow)
            home.write(".orvek-awareness.json", *row.stateNow);
        if (row.recorded)
            record(row.oldAgents, "A1");

        const auto operations = traced(row.command);
        ASSERT_GE(operations.size(), row.ending.size()) << test::describe(operations);
        const std::vector<FileOperation> ending(operations.end() - std::ssize(row.ending),
                                                operations.end());
        EXPECT_EQ(ending, row.ending) << test::describe(operations);
        EXPECT_FALSE(fs::exists(home / kPending));
    }
}

// A workspace moved into place before its staging folder is fully flushed can, after a power
// cut, stand there with its files' contents lost: the flush before the move must be the full
// one, not merely one more flush handed to the drive.
TEST(WorkspaceFlushOrder, TheStagingFolderIsFullyFlushedBeforeTheMove) {
    test::SkillsBench bench;
    bench.useShippedToolkit();
    bench.installHelper();
    const auto run = test::traceFileOperations(
        kChild, {"workspace", bench.home.path().string(), "developer", "0"}, bench.home / "trace");
    ASSERT_EQ(run.result.status, 0) << run.result.standardError;
    const auto workspace = defaultWorkspaceFolder(bench.locations(), "developer");
    const auto operations = labelled(run.operations, workspace.parent_path());
    const auto moved = std::find_if(
        run.operations.begin(), run.operations.end(), [&](const FileOperation& operation) {
            return operation.call == "rename" && operation.path == workspace;
        });
    ASSERT_NE(moved, run.operations.end()) << test::describe(operations);
    ASSERT_NE(moved, run.operations.begin());
    EXPECT_EQ(operations[static_cast<std::size_t>(moved - run.operations.begin() - 1)],
              (FileOperation{"fsync", "<staging>"}))
        << test::describe(operations);
}

} // namespace
} // namespace orvek::skills

#endif
