#include "base/StagingFolder.h"

#include <utility>

#include "base/FilePrimitives.h"
#include "base/Flush.h"
#include "base/NoReplaceRename.h"

namespace orvek::base {

StagingFolder::StagingFolder(std::filesystem::path path) : m_folder(std::move(path)) {}

void StagingFolder::add(const std::filesystem::path& relative, std::string_view bytes) {
    const auto destination = m_folder / relative;
    directory(destination.parent_path());
    create(destination, bytes, Durability::stableWithStep);
    m_files.push_back(relative);
}

void StagingFolder::publishAs(const std::filesystem::path& target) {
    // A file's own folder was flushed as the file took its name; the folders above it hold only
    // the entries of folders, handed to the drive here before the one full flush.
    detail::flushFoldersAboveToDrive(m_folder.path(), m_files);
    flushToStableStorage(m_folder.path());
    noLinks(target);
    noLinks(target.parent_path());
    moveWithoutReplacing(m_folder.path(), target, Durability::stableWithStep);
    (void)m_folder.take();
}

} // namespace orvek::base
