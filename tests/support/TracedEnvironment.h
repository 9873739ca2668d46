#pragma once

#include "base/ProcessRunner.h"

namespace orvek::test {

/// `environment` for a child that runs under strace: LeakSanitizer stops a sanitized program
/// with a fatal error under ptrace, so its check is turned off there, the rest of ASAN_OPTIONS
/// kept. The other tests still look for leaks.
[[nodiscard]] base::Environment tracedEnvironment(base::Environment environment);

} // namespace orvek::test
