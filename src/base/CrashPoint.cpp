/*
 * Turns crash points into the names tests and reports print, and passes a reached point to a test
 * hook only when one is set.
 */
#include "base/CrashPoint.h"

namespace orvek::base {

const char* crashPointName(CrashPoint point) {
    switch (point) {
    case CrashPoint::checked:
        return "checked";
    case CrashPoint::staged:
        return "staged";
    case CrashPoint::written:
        return "written";
    case CrashPoint::rechecked:
        return "rechecked";
    case CrashPoint::backedUp:
        return "backedUp";
    case CrashPoint::verified:
        return "verified";
    case CrashPoint::renamed:
        return "renamed";
    case CrashPoint::recorded:
        return "recorded";
    case CrashPoint::committed:
        return "committed";
    case CrashPoint::marked:
        return "marked";
    case CrashPoint::moved:
        return "moved";
    }
    // Reached only for a value outside the declared enumerators, since each of the eleven has its
    // own case above.
    return "?";
}

std::string describe(CrashPoint point, std::string_view subject) {
    if (subject.empty())
        return crashPointName(point);
    return std::string(subject) + " " + crashPointName(point);
}

// An empty hook, as in normal runs, makes this a no-op, so operations can call it at every point
// unconditionally.
void reach(const CrashPoints& points, CrashPoint point, std::string_view subject) {
    if (points)
        points(point, subject);
}

} // namespace orvek::base
