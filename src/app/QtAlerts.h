#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QMessageBox>
#include <QPointer>

#include "setup/Alerts.h"

class QWidget;

namespace orvek::app {

/// Every alert of the wizard as a message box with the brand's look, and the clipboard its
/// buttons write to; what each alert says and does stays below, in the libraries that show it.
class QtAlerts final : public setup::Alerts {
public:
    /// Alerts open over `parent` (may be null).
    explicit QtAlerts(QWidget* parent);

    /// The alert, built but not shown, with the brand art and the light look.
    [[nodiscard]] static std::unique_ptr<QMessageBox> build(const setup::Alert& alert,
                                                            QWidget* parent);
    /// The alert on screen, if any. Every alert is a dialog window, and so is the folder panel,
    /// which takes the keys as an alert does.
    [[nodiscard]] static QWidget* shownAlert();

    std::size_t run(const setup::Alert& alert) override;
    void runProgress(const setup::Alert& alert) override;
    void closeProgress() override;
    void copyToClipboard(const std::string& text) override;

private:
    QPointer<QWidget> m_parent;
    // The innermost progress alert while it runs, so a task on the event loop can end it.
    QPointer<QMessageBox> m_progress;
};

} // namespace orvek::app
