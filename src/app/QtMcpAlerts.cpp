#include "app/QtMcpAlerts.h"

#include <QAbstractButton>
#include <QPushButton>

#include "app/BrandAlert.h"
#include "mcp/McpPresenter.h"

namespace orvek::app {
namespace {

// What a button does when its label alone does not say it; "Закрыть" needs no words.
QString descriptionOf(const std::string& label) {
    using mcp::McpPresenter;
    if (label == McpPresenter::kCheckButton)
        return QStringLiteral(
            "Проверяет доступность MCP без генерации; настройки OpenCode не меняются.");
    if (label == McpPresenter::kConnectButton)
        return QStringLiteral(
            "Проверяет сохранённый доступ через CLI и только после успешной проверки переключает MCP в настройках OpenCode на локальное подключение.");
    if (label == McpPresenter::kCancelButton)
        return QStringLiteral("Прекращает проверку; ожидающее изменение настроек не вносится.");
    return {};
}

} // namespace

QtMcpAlerts::QtMcpAlerts(QWidget* parent) : m_parent(parent) {}

std::unique_ptr<QMessageBox> QtMcpAlerts::build(const mcp::McpAlert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(QStringLiteral("mcpAlert"));
    box->setIcon(QMessageBox::Information);
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    QStringList labels;
    for (const auto& label : alert.buttons)
        labels << QString::fromStdString(label);
    const auto buttons = BrandAlert::addButtons(*box, labels);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setAccessibleDescription(descriptionOf(alert.buttons[i]));
    // The first button of each of these alerts leaves without acting ("Закрыть", "Отмена"), so
    // it is both the default and what Escape and the close box press.
    if (!buttons.empty())
        box->setEscapeButton(buttons.front());
    BrandAlert::apply(*box);
    return box;
}

std::size_t QtMcpAlerts::run(const mcp::McpAlert& alert) {
    const auto box = build(alert, m_parent);
    box->exec();
    // The box lists its buttons by role, not in the alert's order: the label tells which.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (auto* clicked = box->clickedButton();
            clicked && clicked->text() == QString::fromStdString(alert.buttons[i]))
            return i;
    }
    return alert.buttons.size();
}

void QtMcpAlerts::runProgress(const mcp::McpAlert& alert) {
    const auto box = build(alert, m_parent);
    m_progress = box.get();
    // exec spins the event loop, so the check's completion arrives while the alert is up.
    box->exec();
    m_progress = nullptr;
}

void QtMcpAlerts::closeProgress() {
    if (!m_progress)
        return;
    m_progress->done(QMessageBox::Cancel);
    m_progress->hide();
}

} // namespace orvek::app
