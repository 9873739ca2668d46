#include "base/VolumeCapacity.h"

#import <Foundation/Foundation.h>

namespace orvek::base {

std::optional<std::uint64_t> importantUsageCapacity(const std::filesystem::path& path) {
    @autoreleasepool {
        NSURL* url = [NSURL fileURLWithFileSystemRepresentation:path.c_str()
                                                    isDirectory:YES
                                                  relativeToURL:nil];
        NSNumber* capacity = nil;
        if (url == nil ||
            ![url getResourceValue:&capacity
                            forKey:NSURLVolumeAvailableCapacityForImportantUsageKey
                             error:nil] ||
            capacity == nil || capacity.longLongValue < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(capacity.longLongValue);
    }
}

} // namespace orvek::base
