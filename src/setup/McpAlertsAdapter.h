#pragma once

#include <cstddef>

#include "mcp/McpAlerts.h"
#include "setup/Alerts.h"

namespace orvek::setup {

/// The MCP checks' alerts presented through the wizard's one set of alerts; the checks keep
/// their own port, which knows nothing of the wizard.
class McpAlertsAdapter final : public mcp::McpAlerts {
public:
    /// `alerts` outlives the adapter.
    explicit McpAlertsAdapter(Alerts& alerts) : m_alerts(alerts) {}

    /// `alert` as the wizard shows it: each button described, the first one also leaving it.
    [[nodiscard]] static Alert alert(const mcp::McpAlert& alert);

    std::size_t run(const mcp::McpAlert& alert) override;
    void runProgress(const mcp::McpAlert& alert) override;
    void closeProgress() override;

    /// The identity of every MCP alert in the window system.
    static constexpr const char* kId = "mcpAlert";

private:
    Alerts& m_alerts;
};

} // namespace orvek::setup
