#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/ProcessRunner.h"

namespace orvek::test {

/// One system call that decides what a power cut leaves: "fsync" (the full flush), "fdatasync"
/// (handed to the drive), "rename" or "unlink". `path` is the flushed item, a rename's new name
/// or the removed name.
struct FileOperation {
    std::string call;
    std::filesystem::path path;
    bool operator==(const FileOperation&) const = default;
};

/// How GoogleTest shows an operation in a failure: "fsync AGENTS.md".
void PrintTo(const FileOperation& operation, std::ostream* out);

struct TracedRun {
    base::ProcessResult result;
    std::vector<FileOperation> operations;
};

/// Runs `program` under strace (Linux only) and returns its flushes, renames and removals in the
/// order they were made; the trace is written to `trace` and removed afterwards.
[[nodiscard]] TracedRun traceFileOperations(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            const std::filesystem::path& trace);

/// Prints operations one a line, for a failure message.
[[nodiscard]] std::string describe(const std::vector<FileOperation>& operations);

} // namespace orvek::test
