#pragma once

#include <memory>

#include <QSize>
#include <QString>
#include <QStringList>

class QDialog;
class QMessageBox;
class QWidget;

namespace orvek::setup {
class SetupModel;
}

namespace orvek::app {

/// The screens the render mode can draw, each with the fixture state it shows.
class RenderScreens {
public:
    /// A panel is a dialog drawn on its own like an alert, but not a message box.
    enum class Content { setup, skills, alert, panel };

    /// Every screen of the table, window screens first, then the skills sheet's, then alerts and
    /// the folder panel.
    [[nodiscard]] static QStringList names();
    /// Which kind of screen `name` draws, as the table lists it; names beginning with "mcp-" that
    /// it does not list draw the busy-close alert, other unknown names the setup screen.
    [[nodiscard]] static Content contentFor(const QString& name);
    /// Puts `model` into the fixture state of `name`; unknown names leave it as it is.
    static void applyState(const QString& name, setup::SetupModel& model);
    /// The size a screen is drawn at when the command line gives none.
    [[nodiscard]] static QSize defaultSize(Content content);
    /// The alert screen `name`, built but not shown; null for an alert this build cannot draw.
    [[nodiscard]] static std::unique_ptr<QMessageBox> buildAlert(const QString& name,
                                                                 QWidget* parent);
    /// The dialog an alert or panel screen draws: an alert, or the folder panel open on sample
    /// folders of its own that go with it. Built but not shown; null when none can be drawn.
    [[nodiscard]] static std::unique_ptr<QDialog> buildDialog(const QString& name, QWidget* parent);
};

} // namespace orvek::app
