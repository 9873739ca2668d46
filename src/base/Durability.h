#pragma once

namespace orvek::base {

/// What a publishing verb promises about an item's bytes once its name appears.
enum class Durability {
    /// Whole on stable storage before the name appears: a power cut leaves the old state or the
    /// whole new item, never an empty file under the new name.
    stable,
    /// Only handed to the drive: the step the item belongs to makes it stable together with the
    /// others before anyone looks (a staging folder's publication, a set's one full flush).
    stableWithStep,
};

} // namespace orvek::base
