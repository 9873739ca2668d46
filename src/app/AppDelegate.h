#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "app/LaunchOptions.h"
#include "app/QtMainExecutor.h"
#include "setup/SetupModel.h"

class QWidget;

namespace orvek::mcp {
class McpPresenter;
}
namespace orvek::setup {
class McpAlertsAdapter;
class ThreadExecutor;
} // namespace orvek::setup

namespace orvek::app {

class MainWindow;
class SkillsSheetPresenter;

/// Builds the wizard once it has launched: the main window bound to the one model, its close
/// guard, the skills sheet and the MCP checks.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    /// What the delegate hands to the platform; tests and the sandbox replace them.
    struct Hooks {
        /// Shows the busy alert over `window` and returns when it is dismissed or the work ends.
        std::function<void(QWidget* window)> showBusyAlert;
    };

    AppDelegate(std::shared_ptr<setup::SetupModel> model, WindowFit fit = WindowFit::screen,
                Hooks hooks = {});
    ~AppDelegate() override;

    /// Builds everything; a second call finds the window and returns at once.
    void applicationDidFinishLaunching();
    /// Whether the main window may close: not while the setup or the skills run.
    [[nodiscard]] bool windowShouldClose();
    [[nodiscard]] static constexpr bool applicationShouldTerminateAfterLastWindowClosed() {
        return true;
    }

    [[nodiscard]] MainWindow* window() const noexcept { return m_window.get(); }
    /// Shows the skills sheet over the window; made with the window.
    [[nodiscard]] SkillsSheetPresenter* skillsPresenter() const noexcept {
        return m_skillsPresenter.get();
    }
    [[nodiscard]] const std::shared_ptr<setup::SetupModel>& model() const noexcept {
        return m_model;
    }

private:
    /// Opens the MCP checks from the window's details button.
    void connectDetails();

    std::shared_ptr<setup::SetupModel> m_model;
    WindowFit m_fit;
    Hooks m_hooks;
    // Where the busy alert closes itself from; its tasks go with it.
    QtMainExecutor m_interface;
    std::unique_ptr<MainWindow> m_window;
    // Every alert of the wizard, given to the model and used by the MCP checks; made with the
    // window they open over.
    std::shared_ptr<setup::Alerts> m_alerts;
    // After the window, so it goes first and takes its sheet with it.
    std::unique_ptr<SkillsSheetPresenter> m_skillsPresenter;
    // The MCP checks: the worker goes first, finishing a check whose completion then finds no
    // event loop to run in, before the presenter and the alerts it would have used.
    std::unique_ptr<setup::McpAlertsAdapter> m_mcpAlerts;
    std::unique_ptr<mcp::McpPresenter> m_mcpPresenter;
    std::unique_ptr<setup::ThreadExecutor> m_mcpWorker;
};

} // namespace orvek::app
