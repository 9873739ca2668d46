/*
 * Runs the render mode. It puts the model into a named screen's fixture state, then either draws a
 * dialog at once or shows the main window and draws its setup or skills view after a delay. Either
 * way it ends through the finish hook with the renderer's status and message. The default hooks
 * post both the exit and the delayed task to the application's event loop.
 */
#include "app/RenderMode.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "app/Brand.h"
#include "app/MainWindow.h"
#include "app/RenderScreens.h"
#include "app/ScreenRenderer.h"
#include "app/SetupView.h"
#include "app/SkillsView.h"
#include "setup/SetupModel.h"

namespace orvek::app {
namespace {

// Default finish hook; only a non-empty message reaches stderr.
void finishProcess(int status, const QString& message) {
    if (!message.isEmpty())
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    // Queued, so it also works before the event loop has started.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [status] { QCoreApplication::exit(status); });
}

void runLater(int delayMs, std::function<void()> task) {
    QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(task));
}

QString unavailableScreen(const QString& screen) {
    return QStringLiteral("Экран %1 в этой сборке не рисуется.").arg(screen);
}

} // namespace

// Any hook left empty falls back to its default, so a render always has a way to wait and a way to
// end.
RenderMode::RenderMode(std::shared_ptr<setup::SetupModel> model, LaunchOptions::Render screen,
                       const LaunchOptions& options, Hooks hooks)
    : m_model(std::move(model)), m_screen(std::move(screen)), m_options(options),
      m_hooks(std::move(hooks)) {
    if (!m_hooks.finish)
        m_hooks.finish = &finishProcess;
    if (!m_hooks.later)
        m_hooks.later = &runLater;
}

RenderMode::~RenderMode() = default;

void RenderMode::start() {
    // The fixture state goes first, so the dialog or window built below already shows it.
    RenderScreens::applyState(m_screen.screen, *m_model);
    Brand::registerFont();
    switch (RenderScreens::contentFor(m_screen.screen)) {
    case RenderScreens::Content::alert:
    case RenderScreens::Content::panel:
        renderDialog();
        return;
    case RenderScreens::Content::setup:
    case RenderScreens::Content::skills:
        showWindow();
        return;
    }
}

// Dialogs are drawn at once and on their own, without the window.
void RenderMode::renderDialog() {
    // Built without a parent, as a top-level of its own. Null comes from a promo offer that fails
    // verification or sample folders that could not be made, and ends with kNoBitmap.
    const auto dialog = RenderScreens::buildDialog(m_screen.screen, nullptr);
    if (!dialog) {
        m_hooks.finish(ScreenRenderer::kNoBitmap, unavailableScreen(m_screen.screen));
        return;
    }
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    // Non-modal, so show() returns at once; adjustSize after show settles the dialog on the size
    // its laid-out content asks for, and that size is drawn.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->adjustSize();
    const auto outcome = ScreenRenderer::render(*dialog, dialog->size(), m_screen.output);
    dialog->hide();
    m_hooks.finish(outcome.status, outcome.message);
}

void RenderMode::showWindow() {
    m_window = std::make_unique<MainWindow>(m_model);
    // The skills step is drawn in the window itself rather than in a sheet.
    if (RenderScreens::contentFor(m_screen.screen) == RenderScreens::Content::skills)
        m_window->showSkillsScreen();
    m_window->centerOnScreen();
    // Shown without taking the focus from whatever the user is doing.
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->show();
    m_window->raise();
    // A render mode gone before the delay has nothing left to draw.
    m_hooks.later(kDelayMs, [self = QPointer<RenderMode>(this)] {
        if (self)
            self->renderWindow();
    });
}

void RenderMode::renderWindow() {
    SkillsView* skills = m_window->skillsScreen();
    // The command line's size if it gives one, else the default for what the window actually
    // holds: 600×620 for the skills screen, 820×650 for the setup view.
    const QSize size = m_options.sizeOr(RenderScreens::defaultSize(
        skills != nullptr ? RenderScreens::Content::skills : RenderScreens::Content::setup));
    QWidget& view = skills != nullptr ? static_cast<QWidget&>(*skills) : m_window->setupView();
    const auto outcome = ScreenRenderer::render(view, size, m_screen.output);
    m_hooks.finish(outcome.status, outcome.message);
}

} // namespace orvek::app
