#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/CrashPoint.h"

namespace orvek::skills {

/// The global "AGENTS.md" and the awareness state change together: an undo record written
/// first lets the next run finish or roll back a pair that a crash left half-committed.
namespace AwarenessTransaction {

inline constexpr const char* kAgentsName = "AGENTS.md";
inline constexpr const char* kStateName = ".orvek-awareness.json";
inline constexpr const char* kPendingName = ".orvek-awareness-pending.json";

/// Both files' bytes before (absent: no such file) and after the transaction.
struct Change {
    std::optional<base::Bytes> oldAgents;
    std::optional<base::Bytes> oldState;
    base::Bytes newAgents;
    base::Bytes newState;
};

/// Throws "Файл настроек слишком большой." when a file of `change` is larger than a settings
/// file may be or its undo record larger than the next run reads back, so that callers can
/// refuse before they write anything; `write` checks it too, before the record is created.
void check(const Change& change);

/// Finishes or undoes an interrupted transaction in `folder`; without an undo record it does
/// nothing. Throws InstallerFailure "CONFIGURATION_UNSUPPORTED" when the files are in neither
/// recorded version, and passes the file primitives' failures through.
void recovery(const std::filesystem::path& folder);

/// Commits both files or throws; a failure leaves the undo record for the next `recovery`. The
/// record goes only after both files and their folder are fully flushed. Reaches the crash point
/// recorded (the undo record is on disk), then for each file its name with the guarded write's
/// own points ("AGENTS.md checked", …) and committed ("AGENTS.md committed").
void write(const std::filesystem::path& folder, const Change& change,
           const base::CrashPoints& points = {});

} // namespace AwarenessTransaction

} // namespace orvek::skills
