#include "app/AppDelegate.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QScreen>

#include "app/Brand.h"
#include "app/MainWindow.h"
#include "app/PlatformFolderPanel.h"
#include "app/PromoDates.h"
#include "app/QtAlerts.h"
#include "app/SetupView.h"
#include "app/SkillsSheetPresenter.h"
#include "mcp/McpPresenter.h"
#include "setup/BusyCloseAlert.h"
#include "setup/McpAlertsAdapter.h"
#include "setup/ThreadExecutor.h"

namespace orvek::app {

AppDelegate::AppDelegate(std::shared_ptr<setup::SetupModel> model, WindowFit fit, Hooks hooks)
    : m_model(std::move(model)), m_fit(fit), m_hooks(std::move(hooks)) {
    if (!m_hooks.showBusyAlert)
        m_hooks.showBusyAlert = [this](QWidget*) {
            setup::BusyCloseAlert::run(*m_model, m_interface);
        };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (m_window)
        return;
    Brand::registerFont();

    m_window = std::make_unique<MainWindow>(m_model);
    m_window->setCloseGuard([this] { return windowShouldClose(); });
    m_skillsPresenter = std::make_unique<SkillsSheetPresenter>(m_window.get(), m_model);
    m_model->setFolderPanel(PlatformFolderPanel::create(m_window.get()));
    // Every alert opens over the window, the model's and the MCP checks' alike.
    m_alerts = std::make_shared<QtAlerts>(m_window.get());
    m_model->setAlerts(m_alerts);
    connectDetails();
    // A campaign the release ships is offered once the skills step closes; none: no offer.
    if (const auto& promoOffer = m_model->services().promoOffer;
        !m_model->verifiedPromoOffer() && promoOffer)
        m_model->setVerifiedPromoOffer(
            promoOffer(std::chrono::system_clock::now(), promoDateFormatter()));
    if (m_fit == WindowFit::screen) {
        if (const auto* screen = QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            // The content's height is fitted; a Mac's title bar lies over the window's top.
            m_window->resize(std::min(std::max(visible.width() - 48, 440), MainWindow::kWidth),
                             std::min(std::max(visible.height() - 80, 400), MainWindow::kHeight) +
                                 m_window->titleBarInset());
        }
    }
    m_window->centerOnScreen();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::connectDetails() {
    // The checks run where the model's services run, never on a machine of their own choosing.
    const auto& engine = m_model->services().mcpEngine;
    if (!engine)
        return;
    m_mcpAlerts = std::make_unique<setup::McpAlertsAdapter>(*m_alerts);
    // One check at a time, each on this worker; its completion comes back through the event loop.
    m_mcpWorker = std::make_unique<setup::ThreadExecutor>(1);
    m_mcpPresenter = std::make_unique<mcp::McpPresenter>(
        *m_mcpAlerts,
        [worker = m_mcpWorker.get()](std::function<void()> task) { worker->post(std::move(task)); },
        [](std::function<void()> task) {
            QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
        },
        engine);
    m_window->setupView().setDetailsAction([this] { m_mcpPresenter->show(); });
}

bool AppDelegate::windowShouldClose() {
    if (!m_model->busy() && !m_model->skillsBusy())
        return true;
    m_hooks.showBusyAlert(m_window.get());
    return false;
}

} // namespace orvek::app
