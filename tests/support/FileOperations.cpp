#include "FileOperations.h"

#include <cctype>
#include <sstream>

#include "TempHome.h"
#include "TracedEnvironment.h"
#include "base/ProcessEnvironment.h"

namespace orvek::test {

namespace {

// The call's name without the variants of one kind: renameat2 is a rename, unlinkat an unlink.
std::string kindOf(const std::string& call) {
    if (call.starts_with("rename"))
        return "rename";
    if (call.starts_with("unlink"))
        return "unlink";
    return call;
}

// strace -y writes a descriptor as 3</path>; a rename's new name and a removed name are the
// call's last quoted argument, relative to the descriptor before it when there is one.
std::filesystem::path pathOf(const std::string& line) {
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    const auto arguments = line.substr(open + 1, close - open - 1);
    const auto lastQuote = arguments.rfind('"');
    if (lastQuote == std::string::npos) {
        const auto from = arguments.find('<');
        const auto to = arguments.find('>', from);
        return arguments.substr(from + 1, to - from - 1);
    }
    const auto firstQuote = arguments.rfind('"', lastQuote - 1);
    const std::filesystem::path name = arguments.substr(firstQuote + 1, lastQuote - firstQuote - 1);
    if (name.is_absolute())
        return name;
    const auto folderEnd = arguments.rfind('>', firstQuote);
    const auto folderStart = arguments.rfind('<', folderEnd);
    if (folderEnd == std::string::npos || folderStart == std::string::npos)
        return name;
    return std::filesystem::path(arguments.substr(folderStart + 1, folderEnd - folderStart - 1)) /
           name;
}

} // namespace

TracedRun traceFileOperations(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              const std::filesystem::path& trace) {
    std::vector<std::string> traced = {
        "-f",
        "-qq",
        "-y",
        "-e",
        "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
        "-e",
        "status=successful",
        "-o",
        trace.string(),
        program.string()};
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    TracedRun run;
    run.result =
        base::run("/usr/bin/strace", traced, tracedEnvironment(base::currentEnvironment()), 120);
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        // With -f each line starts with the thread's id, padded with spaces.
        const auto call = line.find_first_not_of("0123456789 ");
        line.erase(0, std::isdigit(static_cast<unsigned char>(line[0])) != 0 ? call : 0);
        if (line.starts_with("+++") || line.find('(') == std::string::npos)
            continue;
        run.operations.push_back({kindOf(line.substr(0, line.find('('))), pathOf(line)});
    }
    std::filesystem::remove(trace);
    return run;
}

void PrintTo(const FileOperation& operation, std::ostream* out) {
    *out << operation.call << " " << operation.path.string();
}

std::string describe(const std::vector<FileOperation>& operations) {
    std::string text;
    for (const auto& operation : operations)
        text += operation.call + " " + operation.path.string() + "\n";
    return text;
}

} // namespace orvek::test
