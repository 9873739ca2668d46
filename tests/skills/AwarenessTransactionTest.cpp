/*
 * Tests AwarenessTransaction's write and recovery on a temporary home that holds the instructions
 * file, the state file and the pending undo record. Each test sets the files with `put` and, where
 * a crash is simulated, writes the record directly with `record`. It then checks the files' bytes,
 * whether the record remains, and the outcome text returned by test::outcomeOf. Refusals are
 * checked by comparing folder snapshots taken before and after, so any stray write fails the test.
 * Crash-point callbacks passed to `write` let a test act at the moment the record is written or a
 * file is committed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "Outcome.h"
#include "Snapshot.h"
#include "TempHome.h"
#include "base/Base64.h"
#include "base/CrashPoint.h"
#include "base/FilePrimitives.h"
#include "base/Json.h"
#include "skills/AwarenessTransaction.h"

namespace orvek::skills {
namespace {

namespace fs = std::filesystem;
using AwarenessTransaction::Change;

// Expected outcome when a change exceeds the size limit; the limit test shows it comes before
// anything is written.
constexpr const char* kTooLarge = "Файл настроек слишком большой.";

// Bytes whose Base64 is all "/" but for the last group: the serialiser writes each "/" as "\/",
// so the record carrying them is nearly twice the size of their Base64.
std::string slashHeavy(std::size_t size, char last = '\xff') {
    // Three 0xff bytes encode as "////", and the serialiser writes that as eight characters, so
    // each three bytes of file take about eight bytes of record instead of four.
    std::string bytes(size, '\xff');
    // Old files keep the default last byte and new ones get '\xfe', so old and new texts of equal
    // size still differ and the write has something to change.
    bytes.back() = last;
    return bytes;
}

// The bound a record was held to when Base64 was counted as 4/3 of the file: four files of the
// settings limit and 4096 bytes of room.
constexpr std::size_t kFourThirdsEstimate = 4 * ((base::kReadLimit + 2) / 3 * 4) + 4096;

// Expected outcome whenever the files or the record are in a state the transaction will not
// settle; in every such row the files are left as they were.
constexpr const char* kUnsupported =
    "code CONFIGURATION_UNSUPPORTED: Настройки не поддерживаются. Исходные файлы сохранены.";

// Each test gets a fresh TempHome; the three path helpers name the files the transaction works on.
class AwarenessTransactionTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path agents() const { return home / "AGENTS.md"; }
    [[nodiscard]] fs::path state() const { return home / ".orvek-awareness.json"; }
    [[nodiscard]] fs::path pending() const { return home / ".orvek-awareness-pending.json"; }

    // An undo record as `write` leaves it, for the files' states a crash may leave behind.
    void record(const Change& change) const {
        // New fields are always present; an old field is written only when the Change has one, and
        // its absence is how a record says the file did not exist before.
        base::JsonValue value = {{"newAgents", base::base64Encode(change.newAgents)},
                                 {"newState", base::base64Encode(change.newState)}};
        if (change.oldAgents)
            value["oldAgents"] = base::base64Encode(*change.oldAgents);
        if (change.oldState)
            value["oldState"] = base::base64Encode(*change.oldState);
        home.write(pending().filename(), base::json(value));
    }
    // With no bytes the file is removed, so a row can describe an absent file; removing a missing
    // path is not an error.
    void put(const fs::path& path, const std::optional<std::string>& bytes) const {
        if (bytes)
            home.write(path.filename(), *bytes);
        else
            fs::remove(path);
    }

    test::TempHome home;
};

TEST_F(AwarenessTransactionTest, WriteCommitsBothFilesAndLeavesNoRecord) {
    // Creating both files, replacing both, and rewriting identical bytes, each run on top of what
    // the previous one left.
    const std::vector<Change> changes = {
        {std::nullopt, std::nullopt, "новые инструкции", "{\"s\":1}"},
        {"старые", "{\"s\":1}", "новые", "{\"s\":2}"},
        {"те же", "{\"s\":2}", "те же", "{\"s\":2}"},
    };
    for (const auto& change : changes) {
        // Files are set to the change's old side first; the third change's old side equals what
        // the second one wrote.
        put(agents(), change.oldAgents);
        put(state(), change.oldState);
        AwarenessTransaction::write(home.path(), change);
        EXPECT_EQ(test::slurp(agents()), change.newAgents);
        EXPECT_EQ(test::slurp(state()), change.newState);
        EXPECT_FALSE(fs::exists(pending()));
        // Only the permission bits are compared: the instructions end up 0600 whether created or
        // replaced.
        EXPECT_EQ(test::modeOf(agents()) & 0777, 0600u);
    }
}

TEST_F(AwarenessTransactionTest, WriteRefusesWhileAnotherRecordIsPending) {
    // A leftover record that write must not overwrite or settle.
    record({std::nullopt, std::nullopt, "a", "b"});
    const auto before = test::snapshot(home.path());
    EXPECT_NE(test::outcomeOf([&] {
                  // Only a refusal is required here, not a particular message.
                  AwarenessTransaction::write(home.path(), {std::nullopt, std::nullopt, "x", "y"});
              }),
              test::kPassed);
    EXPECT_EQ(test::snapshot(home.path()), before);
}

TEST_F(AwarenessTransactionTest, WriteStopsWhenTheInstructionsChangedAndKeepsTheRecord) {
    // The instructions hold text other than the change's old side, as after a user's edit.
    put(agents(), "правка пользователя");
    EXPECT_EQ(test::outcomeOf([&] {
                  AwarenessTransaction::write(home.path(), {"старые", std::nullopt, "новые", "{}"});
              }),
              kUnsupported);
    // The edit is kept, no state file is created, and the record stays, so recovery will meet the
    // same conflict.
    EXPECT_EQ(test::slurp(agents()), "правка пользователя");
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_TRUE(fs::exists(pending()));
}

// A file put back by another program between the commits and the final check makes the pair
// roll back; the caller hears of it instead of reading a success.
TEST_F(AwarenessTransactionTest, WriteFailsWhenAnotherProgramUndidItsWork) {
    // A change that creates both files from nothing.
    const Change change{std::nullopt, std::nullopt, "новые инструкции", "{\"s\":1}"};
    EXPECT_EQ(test::outcomeOf([&] {
                  AwarenessTransaction::write(
                      home.path(), change, [&](base::CrashPoint point, std::string_view subject) {
                          // Acts only after the state file's commit; every other crash point
                          // passes through untouched.
                          if (point == base::CrashPoint::committed &&
                              subject == ".orvek-awareness.json")
                              fs::remove(state());
                      });
              }),
              kUnsupported);
    // The roll-back removes the instructions it created as well, and the record goes with it.
    EXPECT_FALSE(fs::exists(agents()));
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_FALSE(fs::exists(pending()));
}

// Every state a crash can leave: the recorded change, what the two files hold now, and what
// recovery must make of it.
TEST_F(AwarenessTransactionTest, RecoveryFinishesOrRollsBack) {
    const std::optional<std::string> none;
    struct Row {
        const char* name;
        Change change;
        std::optional<std::string> agentsNow;
        std::optional<std::string> stateNow;
        std::optional<std::string> agentsAfter;
        std::optional<std::string> stateAfter;
        // Rows that settle need not say so: by default they expect success and the record removed.
        std::string outcome = test::kPassed;
        bool recordStays = false;
    };
    // The state file decides the pair. In "instructions new, state old", S0 equals the old state,
    // so AGENTS.md is rewritten from A1 back to A0. Contents matching neither side, or a new state
    // beside old instructions, are refused and keep the record.
    const std::vector<Row> rows = {
        {"both new", {"A0", "S0", "A1", "S1"}, "A1", "S1", "A1", "S1"},
        {"both old", {"A0", "S0", "A1", "S1"}, "A0", "S0", "A0", "S0"},
        {"instructions new, state old", {"A0", "S0", "A1", "S1"}, "A1", "S0", "A0", "S0"},
        {"created instructions, no state yet", {none, none, "A1", "S1"}, "A1", none, none, none},
        {"nothing created yet", {none, none, "A1", "S1"}, none, none, none, none},
        {"instructions unchanged by the change", {"A", "S0", "A", "S1"}, "A", "S0", "A", "S0"},
        {"instructions edited since",
         {"A0", "S0", "A1", "S1"},
         "A2",
         "S0",
         "A2",
         "S0",
         kUnsupported,
         true},
        {"state neither old nor new",
         {"A0", "S0", "A1", "S1"},
         "A1",
         "S2",
         "A1",
         "S2",
         kUnsupported,
         true},
        {"state new, instructions old",
         {"A0", "S0", "A1", "S1"},
         "A0",
         "S1",
         "A0",
         "S1",
         kUnsupported,
         true},
        {"instructions deleted since",
         {"A0", "S0", "A1", "S1"},
         none,
         "S0",
         none,
         "S0",
         kUnsupported,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Record first, then the files, so each row's files replace the previous row's.
        record(row.change);
        put(agents(), row.agentsNow);
        put(state(), row.stateNow);
        EXPECT_EQ(test::outcomeOf([&] { AwarenessTransaction::recovery(home.path()); }),
                  row.outcome);
        // An absent file is compared as nullopt, matching rows that expect it gone.
        EXPECT_EQ(fs::exists(agents()) ? std::optional(test::slurp(agents())) : none,
                  row.agentsAfter);
        EXPECT_EQ(fs::exists(state()) ? std::optional(test::slurp(state())) : none, row.stateAfter);
        EXPECT_EQ(fs::exists(pending()), row.recordStays);
        // Clears the record a refused row keeps, so the next row starts with only its own.
        fs::remove(pending());
    }
}

// Four files at the settings limit, each built to make its Base64 all slashes, give the largest
// record there can be: it is written, read back and settled. One byte more in the instructions
// is refused before anything is written.
TEST_F(AwarenessTransactionTest, ASlashHeavyRecordAtTheSettingsLimitIsWrittenAndReadBack) {
    struct Row {
        const char* name;
        std::size_t newAgentsSize;
        std::string outcome;
    };
    // At the limit the write passes; one byte more in the new instructions is refused with
    // kTooLarge.
    const std::vector<Row> rows = {
        {"every file at the limit", base::kReadLimit, test::kPassed},
        {"the new instructions one byte over", base::kReadLimit + 1, kTooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Change change{slashHeavy(base::kReadLimit), slashHeavy(base::kReadLimit),
                            slashHeavy(row.newAgentsSize, '\xfe'),
                            slashHeavy(base::kReadLimit, '\xfe')};
        put(agents(), change.oldAgents);
        put(state(), change.oldState);
        const auto before = test::snapshot(home.path());
        // The record is gone by the end, so its size is taken from inside the callback while it
        // still exists.
        std::uintmax_t recorded = 0;
        EXPECT_EQ(test::outcomeOf([&] {
                      AwarenessTransaction::write(home.path(), change,
                                                  [&](base::CrashPoint point, std::string_view) {
                                                      if (point == base::CrashPoint::recorded)
                                                          recorded = fs::file_size(pending());
                                                  });
                  }),
                  row.outcome);
        // Either way no record remains: it is removed on success and never written on refusal.
        EXPECT_FALSE(fs::exists(pending()));
        if (row.outcome == test::kPassed) {
            // For a limit of 300 bytes the estimate is 4 × 400 + 4096 = 5696, while slash-heavy
            // files need about 4 × 800 in escaped Base64, so exceeding it shows the escaping was
            // counted.
            EXPECT_GT(recorded, kFourThirdsEstimate) << "the record is not near its limit";
            // Compared whole but not printed: a failure would otherwise show megabytes.
            EXPECT_TRUE(test::slurp(agents()) == change.newAgents)
                << "AGENTS.md is not the new one";
            EXPECT_TRUE(test::slurp(state()) == change.newState) << "the state is not the new one";
        } else {
            // Refused before anything is written: the whole folder is unchanged.
            EXPECT_EQ(test::snapshot(home.path()), before);
        }
    }
}

// A record written by releases that bounded it by the 4/3 estimate may be larger than that
// bound; the next run reads it back and settles the pair as usual, instead of stopping there.
TEST_F(AwarenessTransactionTest, RecoverySettlesASlashHeavyRecordOfEarlierReleases) {
    const Change change{slashHeavy(base::kReadLimit), slashHeavy(base::kReadLimit),
                        slashHeavy(base::kReadLimit, '\xfe'), slashHeavy(base::kReadLimit, '\xfe')};
    struct Row {
        const char* name;
        std::string agentsNow;
        std::string stateNow;
    };
    const std::vector<Row> rows = {
        {"both committed", change.newAgents, change.newState},
        {"instructions committed, state old", change.newAgents, *change.oldState},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written by the fixture rather than by write, so no size bound applies; the assertion
        // confirms the record is larger than the old estimate.
        record(change);
        ASSERT_GT(fs::file_size(pending()), kFourThirdsEstimate);
        put(agents(), row.agentsNow);
        put(state(), row.stateNow);
        EXPECT_EQ(test::outcomeOf([&] { AwarenessTransaction::recovery(home.path()); }),
                  test::kPassed);
        EXPECT_FALSE(fs::exists(pending()));
        EXPECT_TRUE(test::slurp(state()) == row.stateNow) << "the state changed";
        // The instructions follow the state: a new state keeps the new instructions, an old state
        // brings the old ones back.
        EXPECT_TRUE(test::slurp(agents()) ==
                    (row.stateNow == change.newState ? change.newAgents : *change.oldAgents))
            << "AGENTS.md does not match the state";
    }
}

TEST_F(AwarenessTransactionTest, RecoveryRefusesRecordsItCannotRead) {
    struct Row {
        const char* name;
        std::string record;
        std::string outcome;
    };
    // Malformed JSON, a non-object, a missing or non-text new state, and Base64 with a space or
    // with padding before its end, each with the outcome it must produce.
    const std::vector<Row> rows = {
        {"not JSON", "{", "json"},
        {"not an object", "[]", "Неподдерживаемый файл настроек."},
        {"no new state", R"({"newAgents":"QQ=="})", kUnsupported},
        {"new state not text", R"({"newAgents":"QQ==","newState":1})", kUnsupported},
        {"not Base64", R"({"newAgents":"Q Q==","newState":"QQ=="})", kUnsupported},
        {"padding inside Base64", R"({"newAgents":"QQ==QUFB","newState":"QQ=="})", kUnsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        home.write(pending().filename(), row.record);
        // AGENTS.md is present so a refusal that touched it would show in the snapshot.
        put(agents(), "A");
        const auto before = test::snapshot(home.path());
        EXPECT_EQ(test::outcomeOf([&] { AwarenessTransaction::recovery(home.path()); }),
                  row.outcome);
        // A record that cannot be read is left in place and nothing else changes.
        EXPECT_EQ(test::snapshot(home.path()), before);
    }
}

TEST_F(AwarenessTransactionTest, RecoveryWithoutARecordDoesNothing) {
    put(agents(), "A");
    const auto before = test::snapshot(home.path());
    // Called without outcomeOf, so any exception fails the test.
    AwarenessTransaction::recovery(home.path());
    EXPECT_EQ(test::snapshot(home.path()), before);
}

} // namespace
} // namespace orvek::skills
