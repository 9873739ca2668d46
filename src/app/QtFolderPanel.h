#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "setup/FolderPanel.h"

class QFileDialog;

namespace orvek::app {

/// The folder panel as a modal file dialog over the window in front, where the system offers no
/// panel of its own (a Mac uses MacFolderPanel). Qt's own dialog rather than a desktop's,
/// because only it can show the request's message above the folders; its texts are Russian
/// once QtRussianTranslation is installed.
class QtFolderPanel final : public setup::FolderPanel {
public:
    /// `window` owns the dialog unless a modal window is in front of it.
    explicit QtFolderPanel(QWidget* window = nullptr);

    [[nodiscard]] std::optional<std::filesystem::path>
    chooseFolder(const setup::FolderPanelRequest& request) override;

    /// The dialog `chooseFolder` runs, configured for `request` but not shown, open on `folder`
    /// (the home folder when empty).
    [[nodiscard]] static std::unique_ptr<QFileDialog>
    buildDialog(const setup::FolderPanelRequest& request, QWidget* parent,
                const QString& folder = {});

private:
    QPointer<QWidget> m_window;
};

} // namespace orvek::app
