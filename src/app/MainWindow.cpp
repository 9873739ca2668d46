#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Brand.h"
#include "app/MacTitleBar.h"
#include "app/SetupView.h"
#include "app/SkillsView.h"

namespace orvek::app {

MainWindow::MainWindow(std::shared_ptr<setup::SetupModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Brand::canvas());
    setPalette(palette);
    setAutoFillBackground(true);

    // The bar's strip stays plain canvas, with no control under it, even when the screen
    // scrolls; the room below it keeps the content sizes.
    m_titleBarInset = extendContentUnderTitleBar(*this);
    setMinimumSize(kMinimumWidth, kMinimumHeight + m_titleBarInset);
    resize(kWidth, kHeight + m_titleBarInset);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, m_titleBarInset, 0, 0);
    m_view = new SetupView(m_model, this);
    layout->addWidget(m_view);
}

void MainWindow::centerOnScreen() {
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

SkillsView& MainWindow::showSkillsScreen() {
    if (m_skills == nullptr) {
        m_skills = new SkillsView(m_model, this);
        layout()->addWidget(m_skills);
        m_view->hide();
    }
    return *m_skills;
}

void MainWindow::setCloseGuard(std::function<bool()> guard) {
    m_closeGuard = std::move(guard);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Leaving full screen, Qt gives the window its style mask back without the transparent
    // bar; once the change has settled the bar is made transparent again. The room at the top
    // stays what it was: the bar's height does not change.
    if (event->type() == QEvent::WindowStateChange && isWindow())
        QTimer::singleShot(0, this, [this] {
            if (!isFullScreen())
                (void)extendContentUnderTitleBar(*this);
        });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace orvek::app
