/*
 * Builds, checks and writes a release's payload manifest. make rejects a malformed address or team
 * before reading any file. It then measures the image and the helper archive, requires the
 * archive's hash to equal the pinned one, and hashes the single helper binary taken from the
 * archive. check reads a folder's manifest with the installer's own PayloadManifest reader and
 * applies the engine's rules through its accessors. write stages the manifest beside the output,
 * runs check on it, compares the read-back manifest with the object, and only then renames. Every
 * failure ends as a ReleaseRefusal whose text is built by fill.
 */
#include "ReleaseManifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/FilePrimitives.h"
#include "base/Hashing.h"
#include "base/InstallerFailure.h"
#include "base/Json.h"
#include "base/NoReplaceRename.h"
#include "base/Pieces.h"
#include "base/PlatformError.h"
#include "base/ProcessRunner.h"
#include "base/TempFolder.h"
#include "base/Uuid.h"
#include "installer/Deployment.h"
#include "installer/PayloadManifest.h"
#include "installer/PayloadRules.h"

namespace orvek::tools {

namespace fs = std::filesystem;
using base::JsonValue;
using installer::PayloadManifest;
using installer::PayloadRules::helperEntry;
using installer::PayloadRules::isDownloadUrl;
using installer::PayloadRules::isTeamIdentifier;

namespace {

constexpr const char* kManifestName = PayloadManifest::kFileName;
constexpr std::string_view kImageKey = PayloadManifest::kImageKey;
constexpr std::string_view kHelperKey = PayloadManifest::kHelperArchiveKey;
// Each tar run, whether it lists or extracts, is given 180 seconds.
constexpr double kTarTimeoutSeconds = 180;

// Fills each "{}" of `text` with the next value, so every message stays one sentence in one place.
std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
    // Surplus values are dropped, and once the values run out the rest of the text is copied
    // unchanged: fill("{} of {}", {"a"}) gives "a of {}".
    std::string result;
    auto value = values.begin();
    while (true) {
        const auto slot = text.find("{}");
        // Checking value before touching it keeps *value++ from reading past the list.
        if (slot == std::string_view::npos || value == values.end()) {
            result += text;
            return result;
        }
        result += text.substr(0, slot);
        result += *value++;
        text.remove_prefix(slot + 2);
    }
}

// Marked noreturn so that a function returning a reference can end with refuse and need no return
// value after it.
[[noreturn]] void refuse(std::string_view text, std::initializer_list<std::string_view> values) {
    throw ReleaseRefusal(fill(text, values));
}

struct MeasuredFile {
    std::string sha256;
    std::uint64_t size = 0;
};

// Hashed the way the engine hashes what it downloads; `what` names the artefact in a refusal.
MeasuredFile measure(const fs::path& path, std::string_view what) {
    // The file is opened once, the checks use that descriptor's stat, and the hash is read through
    // the same descriptor, so they all describe one opened file.
    try {
        struct stat attributes {};
        const auto descriptor = base::openForReading(path, attributes);
        if (!S_ISREG(attributes.st_mode))
            refuse("Не обычный файл ({}): {}", {what, path.string()});
        if (attributes.st_size == 0)
            refuse("Пустой файл ({}): {}", {what, path.string()});
        // The size written beside the hash is that of the very bytes hashed.
        auto digest = base::hashOpenFile(descriptor.get(), path);
        return {std::move(digest.sha256), digest.size};
    } catch (const ReleaseRefusal&) {
        // Rethrown as it is, so a refusal from the checks above is not wrapped again as a read
        // failure.
        throw;
    } catch (const std::exception& error) {
        refuse("Не удаётся прочитать {} {}: {}", {what, path.string(), error.what()});
    }
}

// "a\nb\n" gives "a, b". Blank pieces are skipped, and an empty listing gives a fixed placeholder
// word.
std::string listingLines(std::string_view listing) {
    std::string lines;
    for (const auto line : base::Pieces(listing, '\n'))
        if (!line.empty())
            lines += (lines.empty() ? "" : ", ") + std::string(line);
    return lines.empty() ? "ничего" : lines;
}

// The helper's hash comes from the one entry of the archive, extracted alone into a folder of
// our own; nothing else in the archive is ever unpacked.
std::string helperHash(const fs::path& archive) {
    const auto& tar = installer::Deployment::production().tar;
    const auto listing =
        base::run(tar, {"-tzf", archive.string()}, std::nullopt, kTarTimeoutSeconds);
    // Tar ended by a signal or with a nonzero status refuses, quoting its stderr.
    if (listing.signaled || listing.status != 0)
        refuse("tar не смог прочитать архив подключения {}: {}",
               {archive.string(), listing.standardError});
    // helperEntry decides from the listing alone. When it yields nothing, the refusal lists every
    // entry so the engineer sees what the archive holds.
    const auto entry = helperEntry(listing.standardOutput);
    if (!entry)
        refuse("Архив подключения {} должен содержать ровно один файл «orvek», а в нём: {}.",
               {archive.string(), listingLines(listing.standardOutput)});

    // Only the entry that helperEntry named is passed to tar, and it is extracted into a newly
    // made, uniquely named folder.
    const auto staging = base::TempFolder::unique("orvek-payloads-");
    const auto extraction = base::run(
        tar, {"-xzf", archive.string(), "-C", staging.path().string(), std::string(*entry)},
        std::nullopt, kTarTimeoutSeconds);
    if (extraction.signaled || extraction.status != 0)
        refuse("tar не смог извлечь «orvek» из архива подключения {}: {}",
               {archive.string(), extraction.standardError});
    // The engine refuses a link or a folder under the helper's name; so does the release.
    const auto helper = staging / "orvek";
    struct stat attributes {};
    // lstat keeps an entry that is a link from being followed, so only a regular file is hashed.
    if (::lstat(helper.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        refuse("«orvek» в архиве подключения {} не является обычным файлом.", {archive.string()});
    return base::hashFile(helper);
}

// The size goes out as decimal text: 1048576 becomes "1048576".
JsonValue payload(const std::string& url, const MeasuredFile& file) {
    // Every value a string: the engine counts an entry with any other value as missing.
    return {{"url", url}, {"sha256", file.sha256}, {"size", std::to_string(file.size)}};
}

// Turns a missing entry into a refusal, so callers get a reference to an entry that is there.
const PayloadManifest::Entry& entryOf(const std::optional<PayloadManifest::Entry>& entry,
                                      std::string_view key) {
    if (!entry)
        refuse(
            "В манифесте нет записи «{}» из одних строк: приложение сочтёт компонент отсутствующим.",
            {key});
    return *entry;
}

const std::string& valueOf(const std::optional<std::string>& value, std::string_view key,
                           std::string_view name) {
    if (!value)
        refuse("В записи «{}» манифеста нет «{}».", {key, name});
    return *value;
}

// Shaped as the engine downloads by; a "size" the engine could not read is refused too, since
// the release means it to be shown.
void checkPayload(const PayloadManifest::Entry& entry, std::string_view key) {
    // The URL must pass isDownloadUrl, and sha256 must pass isSha256Text.
    if (!isDownloadUrl(valueOf(entry.url, key, "url")))
        refuse("Адрес в записи «{}» манифеста должен начинаться с https://.", {key});
    if (!base::isSha256Text(valueOf(entry.sha256, key, "sha256")))
        refuse(
            "«sha256» в записи «{}» манифеста должен состоять из 64 строчных шестнадцатеричных цифр.",
            {key});
    // A missing size is allowed. A present one must be readable through byteCount.
    if (entry.size && !entry.byteCount())
        refuse(
            "«size» в записи «{}» манифеста должен быть положительным числом в десятичных цифрах.",
            {key});
}

} // namespace

namespace ReleaseManifest {

// The addresses and the team are checked before any file is read, so a bad argument refuses
// without hashing anything.
JsonValue make(const ReleaseArtefacts& artefacts, const std::string& pinnedArchiveHash) {
    if (!isDownloadUrl(artefacts.imageUrl))
        refuse("Адрес образа OpenCode должен начинаться с https://: {}", {artefacts.imageUrl});
    if (!isDownloadUrl(artefacts.archiveUrl))
        refuse("Адрес архива подключения должен начинаться с https://: {}", {artefacts.archiveUrl});
    if (!isTeamIdentifier(artefacts.team))
        refuse(
            "Идентификатор команды OpenCode должен состоять ровно из 10 символов A–Z и 0–9: «{}».",
            {artefacts.team});

    const auto image = measure(artefacts.image, "образ OpenCode");
    const auto archive = measure(artefacts.archive, "архив подключения");
    // An exact text comparison, so the pinned hash must be written in the same form that the
    // hashing produces.
    if (archive.sha256 != pinnedArchiveHash)
        refuse(
            "SHA-256 архива подключения {} равен {}, а приложение принимает только {}: с таким выпуском каждая установка закончится ошибкой. Соберите приложение с хешем этого архива или возьмите архив, закреплённый в приложении.",
            {artefacts.archive.string(), archive.sha256, pinnedArchiveHash});

    // The helper entry gets binarySha256 on top of the url, sha256 and size that the image entry
    // also has.
    auto helper = payload(artefacts.archiveUrl, archive);
    helper["binarySha256"] = helperHash(artefacts.archive);
    return {{"desktopTeamID", artefacts.team},
            {std::string(kImageKey), payload(artefacts.imageUrl, image)},
            {std::string(kHelperKey), helper}};
}

// Calls the reader's accessors in the order team, image entry, helper entry, pin and binary hash,
// and turns each one's failure into a refusal naming that field.
void check(const fs::path& resources, const std::string& pinnedArchiveHash) {
    std::optional<PayloadManifest> read;
    try {
        // Held in an optional because a failed read leaves nothing to bind the reference to.
        read = PayloadManifest::read(resources);
    } catch (const std::exception& error) {
        refuse("Приложение не прочтёт манифест: {}", {error.what()});
    }
    const auto& manifest = *read;

    try {
        (void)manifest.desktopTeamID();
    } catch (const base::InstallerFailure&) {
        refuse("«desktopTeamID» манифеста должен быть строкой ровно из 10 символов A–Z и 0–9.", {});
    }

    checkPayload(entryOf(manifest.imageEntry(), kImageKey), kImageKey);
    // The helper entry is bound to a name because the pin's refusal quotes its sha256, which
    // checkPayload has already required.
    const auto& helper = entryOf(manifest.helperArchiveEntry(), kHelperKey);
    checkPayload(helper, kHelperKey);
    // The entry is complete by now: only the engine's pin can still refuse it.
    try {
        (void)manifest.helperArchive(pinnedArchiveHash);
    } catch (const base::InstallerFailure&) {
        refuse(
            "«sha256» архива подключения в манифесте ({}) не тот, что закреплён в приложении ({}): приложение откажется его устанавливать.",
            {*helper.sha256, pinnedArchiveHash});
    }
    try {
        (void)manifest.helperBinarySha256();
    } catch (const std::exception& error) {
        refuse("«binarySha256» в записи «{}» манифеста не принят приложением: {}",
               {kHelperKey, error.what()});
    }
}

// The reader finds the manifest by its fixed name inside a folder, so the bytes are copied under
// that name into a fresh folder first.
void checkFile(const fs::path& file, const std::string& pinnedArchiveHash) {
    base::Bytes bytes;
    try {
        bytes = base::readWhole(file);
    } catch (const std::exception& error) {
        refuse("Не удаётся прочитать манифест {}: {}", {file.string(), error.what()});
    }
    // The engine reads the manifest by its name from a resource folder: this one is ours alone.
    const auto resources = base::TempFolder::unique("orvek-payloads-");
    base::create(resources / kManifestName, bytes);
    check(resources.path(), pinnedArchiveHash);
}

void write(const JsonValue& manifest, const fs::path& output, const std::string& pinnedArchiveHash,
           const base::CrashPoints& points) {
    // Made absolute so that a bare name such as "payloads.json" still has a parent folder to check
    // and to stage in.
    const auto target = fs::absolute(output);
    std::error_code error;
    // symlink_status makes a dangling link at the target count as existing.
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found)
        refuse("{} уже существует: удалите его или выберите другое имя.", {target.string()});
    if (!fs::is_directory(target.parent_path(), error))
        refuse("Папки {} нет.", {target.parent_path().string()});

    try {
        // Staged beside the target, so that the finished file gets its name in one rename.
        const base::TempFolder staging(target.parent_path() /
                                       (".orvek-payloads-" + base::newUuid()));
        const auto staged = staging / kManifestName;
        base::create(staged, base::json(manifest));
        check(staging.path(), pinnedArchiveHash);
        // check alone does not prove the engine reads what was meant, so the read-back manifest
        // must equal the object parsed directly.
        if (PayloadManifest::read(staging.path()) != PayloadManifest::fromObject(manifest))
            refuse("Приложение прочло манифест не таким, каким он был записан.", {});
        // Reached after every check and before the rename, so a test stopping here finds nothing
        // under the target's name.
        base::reach(points, base::CrashPoint::written);
        // Fails with EEXIST when a file has appeared at the target since the existence check
        // above.
        base::moveWithoutReplacing(staged, target, base::Durability::stable);
    } catch (const ReleaseRefusal&) {
        throw;
    } catch (const base::PlatformError& failure) {
        // The same sentence as the existence check above, since the outcome for the engineer is
        // the same.
        if (failure.errnoValue() == EEXIST)
            refuse("{} уже существует: удалите его или выберите другое имя.", {target.string()});
        refuse("Не удаётся записать манифест {}: {}", {target.string(), failure.what()});
    } catch (const std::exception& failure) {
        refuse("Не удаётся записать манифест {}: {}", {target.string(), failure.what()});
    }
}

} // namespace ReleaseManifest

} // namespace orvek::tools
