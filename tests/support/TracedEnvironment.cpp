/*
 * Returns the environment with detect_leaks=0 added to ASAN_OPTIONS, joined after any existing
 * options with a colon.
 */
#include "TracedEnvironment.h"

namespace orvek::test {

base::Environment tracedEnvironment(base::Environment environment) {
    auto& asan = environment["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    return environment;
}

} // namespace orvek::test
