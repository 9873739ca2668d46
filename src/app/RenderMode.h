#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "app/LaunchOptions.h"

namespace orvek::setup {
class SetupModel;
}

namespace orvek::app {

class MainWindow;

/// The developer's render mode, run beside the wizard rather than inside it: puts the model into
/// a screen's fixture state, draws that screen or alert into a PNG file and ends the process.
class RenderMode final : public QObject {
    Q_OBJECT

public:
    /// What the render mode hands to the platform; tests replace them.
    struct Hooks {
        /// Ends the process with `status`; `message` is empty on success. By default prints the
        /// message as one line on stderr and leaves the event loop.
        std::function<void(int status, const QString& message)> finish;
        /// Runs `task` from the event loop once `delayMs` have passed; by default a single-shot
        /// timer.
        std::function<void(int delayMs, std::function<void()> task)> later;
    };

    /// `screen` names the screen and the file; `options` may give its size.
    RenderMode(std::shared_ptr<setup::SetupModel> model, LaunchOptions::Render screen,
               const LaunchOptions& options, Hooks hooks = {});
    ~RenderMode() override;

    /// Draws an alert at once, or shows the window screen and draws it once it has laid out.
    void start();

    /// The window a window screen is drawn in; null for alerts and before `start`.
    [[nodiscard]] MainWindow* window() const noexcept { return m_window.get(); }

    /// How long a shown window screen waits before it is drawn, so it has laid out.
    static constexpr int kDelayMs = 1000;

private:
    void renderDialog();
    void showWindow();
    void renderWindow();

    std::shared_ptr<setup::SetupModel> m_model;
    LaunchOptions::Render m_screen;
    LaunchOptions m_options;
    Hooks m_hooks;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace orvek::app
