#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/DownloadProgress.h"
#include "promo/PromoVerification.h"
#include "promo/VerifiedPromoOffer.h"

namespace orvek::installer {
class InstallerCore;
}

namespace orvek::setup {

/// The operations the setup model runs; the model itself installs nothing.
struct SetupServices {
    using Progress = std::function<void(const std::string& text)>;

    /// Each new size of a running download, and an empty value once it ended.
    using DownloadSink = std::function<void(const std::optional<installer::DownloadProgress>&)>;

    /// The whole install-and-connect run, on a worker; calls progress with each status text.
    std::function<void(const Progress& progress)> main;
    /// Called on the worker just before `main`, with where to report downloads during that run;
    /// without it no download progress is shown.
    std::function<void(const DownloadSink& sink)> observeDownloads;
    /// Prepares the workspace of one role and returns its folder.
    std::function<std::filesystem::path(const std::string& role)> profile;
    /// Opens the installed OpenCode application.
    std::function<void()> open;
    /// Whether OpenCode runs now, asked on the worker after the skills were added: a running
    /// OpenCode sees them only after a restart. Without it, or when it throws, it may be running.
    std::function<bool()> clientRunning;
    /// Prepares a role's workspace under a parent folder the user chose; empty when not offered.
    std::function<std::filesystem::path(const std::string& role,
                                        const std::filesystem::path& parent)>
        alternateProfile;
    /// Whether the skills step would keep the user's own global instructions from OpenCode
    /// (see ClaudeInstructions); asked on the worker after a successful run. Without it, never.
    std::function<bool()> claudeInstructionsSetAside;
    /// Builds the engine of one MCP check, on the home, resources and service of the main run;
    /// without it the window offers no MCP checks.
    std::function<std::shared_ptr<const installer::InstallerCore>()> mcpEngine;
    /// The campaign the resources ship, verified at `now`; absent when there is none or it does
    /// not verify. Without it no offer is made.
    std::function<std::optional<promo::VerifiedPromoOffer>(
        std::chrono::system_clock::time_point now, const promo::DateFormatter& formatDate)>
        promoOffer;
    /// Opens a web page in the user's browser: the promo offer's top-up page.
    std::function<void(const std::string& url)> openUrl;
};

} // namespace orvek::setup
