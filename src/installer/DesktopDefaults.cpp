/*
 * Seeds the desktop app's data folder with preset model defaults, but only while the folder still
 * looks unused, and otherwise checks an earlier seeding. Writes the defaults file, then a marker
 * file holding the same bytes, and later runs use that pair to recognise the state. Every case
 * that is not fresh throws with the DESKTOP_NOT_FRESH code, which tryPrepareFreshDesktopDefaults
 * turns into false.
 */
#include "installer/InstallerCore.h"

#include "base/FilePrimitives.h"
#include "base/Flush.h"
#include "base/PathPresence.h"
#include "config/DesktopDefaults.h"

namespace orvek::installer {

using base::InstallerFailure;

namespace {

constexpr const char* kNotFresh = "DESKTOP_NOT_FRESH";
constexpr const char* kAlreadyUsed =
    "В OpenCode уже есть настройки. Они сохранены; требуется отдельная проверка профиля.";
constexpr const char* kStateDiffers =
    "Существующие настройки моделей сохранены: требуется отдельная проверка профиля OpenCode.";
constexpr const char* kMarkerLost =
    "Профиль OpenCode изменён. Автоматическое восстановление отключено.";
constexpr const char* kMarkerDiffers = "Настройки моделей изменены.";

} // namespace

void InstallerCore::prepareDesktopDefaults(const std::filesystem::path& folder,
                                           const base::CrashPoints& points) {
    base::noLinks(folder);
    const auto content = config::desktopDefaultsContent();
    const auto dat = folder / "opencode.global.dat";
    const auto marker = folder / "orvek-model-preset-v1.prepared";
    base::noLinks(dat);
    base::noLinks(marker);
    // Any of the drafts database files means the app has already run in this folder.
    const bool used = base::present(folder / "drafts.sqlite") ||
                      base::present(folder / "drafts.sqlite-wal") ||
                      base::present(folder / "drafts.sqlite-shm");

    if (!base::present(dat)) {
        if (used || base::present(marker))
            throw InstallerFailure(kAlreadyUsed, kNotFresh);
        base::directory(folder);
        base::create(dat, content);
        // Taken before the marker is written, so the cleanup below can tell this file from one
        // that replaced it.
        const auto ours = base::identityOf(dat);
        try {
            base::reach(points, base::CrashPoint::committed, dat.filename().string());
            // The marker goes after the defaults file, so a marker never exists without a defaults
            // file.
            base::create(marker, content);
            base::flushToDrive(folder);
        } catch (...) {
            // Without its marker the state could not be recognised later; go back to fresh, but
            // never by removing a file that took the name since.
            if (ours)
                base::removeIfStill(dat, *ours);
            throw;
        }
        return;
    }

    // A defaults file that differs by any byte, even one this code wrote, is left alone and
    // reported.
    if (base::read(dat) != content)
        throw InstallerFailure(kStateDiffers, kNotFresh);
    if (!base::present(marker)) {
        // Matching defaults with no marker are accepted only once the drafts files show the app
        // has used them.
        if (used)
            return;
        throw InstallerFailure(kMarkerLost, kNotFresh);
    }
    if (base::read(marker) != content)
        throw InstallerFailure(kMarkerDiffers, kNotFresh);
}

bool InstallerCore::tryPrepareFreshDesktopDefaults(const std::filesystem::path& folder) {
    try {
        prepareDesktopDefaults(folder);
        return true;
    } catch (const InstallerFailure& failure) {
        // Only the not-fresh code becomes false; every other failure still propagates.
        if (failure.code() == kNotFresh)
            return false;
        throw;
    }
}

} // namespace orvek::installer
