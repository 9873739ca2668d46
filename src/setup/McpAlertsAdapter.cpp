#include "setup/McpAlertsAdapter.h"

#include "mcp/McpPresenter.h"

namespace orvek::setup {
namespace {

// What a button does when its label alone does not say it; "Закрыть" needs no words.
std::string descriptionOf(const std::string& label) {
    using mcp::McpPresenter;
    if (label == McpPresenter::kCheckButton)
        return "Проверяет доступность MCP без генерации; настройки OpenCode не меняются.";
    if (label == McpPresenter::kConnectButton)
        return "Проверяет сохранённый доступ через CLI и только после успешной проверки переключает MCP в настройках OpenCode на локальное подключение.";
    if (label == McpPresenter::kCancelButton)
        return "Прекращает проверку; ожидающее изменение настроек не вносится.";
    return {};
}

} // namespace

Alert McpAlertsAdapter::alert(const mcp::McpAlert& alert) {
    Alert shown;
    shown.id = kId;
    shown.title = alert.title;
    shown.informativeText = alert.informativeText;
    for (const auto& label : alert.buttons)
        shown.buttons.push_back({label, descriptionOf(label)});
    // The first button of each of these alerts leaves without acting ("Закрыть", "Отмена"), so
    // it is both the default and what Escape and the close box press.
    shown.escape = 0;
    return shown;
}

std::size_t McpAlertsAdapter::run(const mcp::McpAlert& alert) {
    return m_alerts.run(McpAlertsAdapter::alert(alert));
}

void McpAlertsAdapter::runProgress(const mcp::McpAlert& alert) {
    m_alerts.runProgress(McpAlertsAdapter::alert(alert));
}

void McpAlertsAdapter::closeProgress() {
    m_alerts.closeProgress();
}

} // namespace orvek::setup
