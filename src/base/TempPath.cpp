/*
 * Owns a path until it is published: the destructor removes its tree unless keepAs moved it away.
 */
#include "base/TempPath.h"

#include <utility>

#include "base/NoReplaceRename.h"
#include "base/TempFolder.h"

namespace orvek::base {

TempPath::TempPath(std::filesystem::path path) : m_path(std::move(path)) {}

TempPath::~TempPath() {
    if (!m_kept)
        removeTree(m_path);
}

void TempPath::keepAs(const std::filesystem::path& target, Durability durability) {
    moveWithoutReplacing(m_path, target, durability);
    // Set only after the move succeeds, so a failed move still removes.
    m_kept = true;
}

} // namespace orvek::base
