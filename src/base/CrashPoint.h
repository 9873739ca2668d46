#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvek::base {

/// The named points of the publishing operations where tests and the kill proofs stop or kill
/// the process, to see what a crash there leaves on disk. Each operation reaches its own in the
/// order it documents; a guarded replacement reaches the first seven in the order declared.
enum class CrashPoint {
    checked,   // a guarded replacement found the target holding the expected bytes
    staged,    // a staged item exists under a name of its own, not yet finished
    written,   // a staged item holds its new bytes, not yet under its name
    rechecked, // the target was read again and still holds the expected bytes
    backedUp,  // the backup of the replaced bytes exists
    verified,  // target and backup both hold the expected bytes
    renamed,   // the staged copy replaced the target
    recorded,  // a transaction's undo record is on disk
    committed, // one file of a pair holds its new bytes
    marked,    // an ownership marker is written, the item it marks not yet in place
    moved,     // a staged folder is in place under its name
};

/// The point's name as tests and reports print it: "checked", "backedUp", …
[[nodiscard]] const char* crashPointName(CrashPoint point);

/// The point with the file it concerns, as printed: "AGENTS.md checked", or "recorded" when
/// `subject` is empty.
[[nodiscard]] std::string describe(CrashPoint point, std::string_view subject);

/// Called by a publishing operation at each of its crash points; `subject` names the file the
/// point concerns, empty when the operation has one item. Empty in normal runs.
using CrashPoints = std::function<void(CrashPoint point, std::string_view subject)>;

/// Tells `points`, when set, that `point` is reached.
void reach(const CrashPoints& points, CrashPoint point, std::string_view subject = {});

} // namespace orvek::base
