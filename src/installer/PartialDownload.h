#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvek::installer {

/// The unfinished download of one payload, kept between tries and between runs so that the next
/// try continues it. It lives outside the cache folder, which holds verified files only, under a
/// name made of the cache name and the expected hash: bytes of another release are never
/// continued.
class PartialDownload {
public:
    /// `folder` holds the unfinished downloads; `name` and `sha256` are already validated.
    PartialDownload(const std::filesystem::path& folder, const std::string& name,
                    const std::string& sha256);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

    /// Removes what no try will ever continue: this payload's unfinished files of other hashes,
    /// and the temporary downloads ("UUID.download") older builds left in `cache`. Only plain
    /// files go; errors are ignored, since a leftover costs disk space, not correctness.
    void removeStale(const std::filesystem::path& cache) const noexcept;

    /// The bytes so far; absent when there is no file. Anything but a plain file under the name
    /// holds no payload: it is removed and counts as absent. Other errors throw PlatformError.
    [[nodiscard]] std::optional<std::uint64_t> size() const;

    /// Creates the empty file (mode 0600) the first try appends to; throws PlatformError.
    void create() const;

    /// Removes the file, ignoring errors: the next try starts from zero.
    void discard() const noexcept;

    /// Removes the file when it holds nothing to continue, then the folder when it is empty, so
    /// a download that got nothing or finished leaves no trace here. Errors are ignored.
    void tidy() const noexcept;

    /// Moves the verified file to `target` without replacing anything there, durably; throws
    /// PlatformError (EEXIST when the name is taken).
    void keepAs(const std::filesystem::path& target) const;

private:
    std::filesystem::path m_folder;
    std::string m_name;
    std::string m_sha256;
    std::filesystem::path m_path;
};

} // namespace orvek::installer
