/*
 * Runs the MCP dialog. An info alert offers check or connect, the chosen work runs through the
 * background submitter, and its text comes back through the interface submitter, which closes the
 * progress alert so the result can be shown. A shared Presentation links these steps because the
 * worker may finish after show has returned. The cancellation that show sets makes a late
 * completion drop its text.
 */
#include "mcp/McpPresenter.h"

#include <exception>
#include <utility>

#include "config/ConfigReader.h"
#include "mcp/LocalMcp.h"
#include "mcp/McpEndpoint.h"
#include "mcp/McpHealth.h"

namespace orvek::mcp {

namespace {

// What one `show` call shares with its worker and the worker's completion, which may arrive
// after `show` has returned.
struct Presentation {
    McpCancellation cancellation;
    bool done = false;
    std::string result;
};

} // namespace

McpPresenter::McpPresenter(McpAlerts& alerts, Submit background, Submit interface,
                           EngineFactory engine)
    : m_alerts(alerts), m_background(std::move(background)), m_interface(std::move(interface)),
      m_engine(std::move(engine)) {}

McpAlert McpPresenter::infoAlert() {
    return {std::string(kInfoTitle),
            std::string(kInfoModels) + "\n\n" + std::string(kInfoChecks) + "\n\n" +
                std::string(kInfoBuild),
            {std::string(kCloseButton), std::string(kCheckButton), std::string(kConnectButton)}};
}

McpAlert McpPresenter::progressAlert() {
    return {std::string(kProgressTitle), std::string(kProgressText), {std::string(kCancelButton)}};
}

McpAlert McpPresenter::resultAlert(const std::string& text) {
    return {std::string(kResultTitle), text, {std::string(kCloseButton)}};
}

std::string McpPresenter::work(Choice choice, const installer::InstallerCore& core,
                               McpCancellation& cancellation) {
    try {
        // Connect repairs and reports the tool count. Check probes the helper when the saved entry
        // is configured, and otherwise asks the remote endpoint.
        if (choice == Choice::connect)
            return std::string(kRepairedPrefix) +
                   std::to_string(LocalMcp::repair(core, cancellation)) + ".";
        if (LocalMcp::configured(core))
            return std::string(kSavedConfirmedPrefix) +
                   std::to_string(LocalMcp::probeConfigured(core, cancellation)) + ".";
        return McpHealth::probe(McpEndpoint::of(core.deployment())) + "\n" +
               std::string(kRemoteNote);
    } catch (const std::exception& error) {
        // InstallerFailure, PlatformError and JsonError all describe themselves in Russian.
        return error.what();
    } catch (...) {
        // Exceptions not derived from std::exception get ConfigReader's generic failure message.
        return config::ConfigReader::failure().message();
    }
}

void McpPresenter::show() {
    const auto pressed = m_alerts.run(infoAlert());
    // Any other button, including close, ends here without work; button indices match Choice's
    // values.
    if (pressed != static_cast<std::size_t>(Choice::check) &&
        pressed != static_cast<std::size_t>(Choice::connect))
        return;
    const auto choice = static_cast<Choice>(pressed);
    // Shared ownership keeps this state, and the core, alive for the worker and the completion
    // after show returns.
    const auto presentation = std::make_shared<Presentation>();
    std::shared_ptr<const installer::InstallerCore> core = m_engine();

    // alerts is captured by reference, so the McpAlerts object must outlive any pending
    // completion.
    m_background([presentation, core, choice, interface = m_interface, &alerts = m_alerts] {
        auto text = work(choice, *core, presentation->cancellation);
        interface([presentation, text = std::move(text), &alerts]() mutable {
            // The user gave up: nothing is shown, and `show` has returned already.
            if (presentation->cancellation.cancelled())
                return;
            presentation->done = true;
            presentation->result = std::move(text);
            alerts.closeProgress();
        });
    });

    m_alerts.runProgress(progressAlert());
    // runProgress returns either after the completion closed it (done is true) or when the user
    // cancelled. In the second case the cancellation is what tells the running work and the
    // completion to give up.
    if (!presentation->done) {
        presentation->cancellation.cancel();
        return;
    }
    (void)m_alerts.run(resultAlert(presentation->result));
}

} // namespace orvek::mcp
