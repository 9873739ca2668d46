#include "app/SkillsSheetPresenter.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/QtAlerts.h"
#include "app/SkillsSheet.h"

namespace orvek::app {

SkillsSheetPresenter::SkillsSheetPresenter(QWidget* parentWindow,
                                           std::shared_ptr<setup::SetupModel> model)
    : m_parent(parentWindow), m_model(std::move(model)) {
    m_subscription = m_model->observe({{}, [this](setup::SetupModel::Property property) {
                                           if (property == setup::SetupModel::Property::showSkills)
                                               queueShowSkillsChanged();
                                       }});
}

void SkillsSheetPresenter::queueShowSkillsChanged() {
    // Queued on this object, so it is dropped if the presenter goes first; the guard covers
    // the rest of the way.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<SkillsSheetPresenter>(this)] {
            if (!self.isNull())
                self->showSkillsChanged();
        },
        Qt::QueuedConnection);
}

SkillsSheetPresenter::~SkillsSheetPresenter() {
    m_subscription.cancel();
    withdraw();
}

SkillsSheet* SkillsSheetPresenter::sheet() const noexcept {
    return m_sheet.data();
}

QWidget* SkillsSheetPresenter::awaitedAlert() const noexcept {
    return m_awaitedAlert.data();
}

void SkillsSheetPresenter::showSkillsChanged() {
    if (m_parent.isNull())
        return;
    // The flag as it is now: a change undone before it was handled shows nothing.
    if (m_model->showSkills())
        present();
    else
        withdraw();
}

void SkillsSheetPresenter::present() {
    if (!m_model->ready() || m_model->busy() || !m_sheet.isNull())
        return;
    // Over an alert the sheet would take the keys meant for it: Escape would skip the step.
    if (QWidget* alert = QtAlerts::shownAlert()) {
        awaitAlert(alert);
        return;
    }
    stopAwaiting();
    const QScreen* screen = m_parent->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect visible = screen->availableGeometry();

    m_sheet = new SkillsSheet(m_model, m_parent);
    m_sheet->resize(std::min(std::max(visible.width() - 48, 440), 600),
                    std::min(std::max(visible.height() - 80, 400), 590));
    m_sheet->show();
    m_sheet->raise();
    m_sheet->activateWindow();
}

void SkillsSheetPresenter::awaitAlert(QWidget* alert) {
    if (m_awaitedAlert == alert)
        return;
    stopAwaiting();
    m_awaitedAlert = alert;
    alert->installEventFilter(this);
    m_alertGone = connect(alert, &QObject::destroyed, this, [this] {
        stopAwaiting();
        queueShowSkillsChanged();
    });
}

void SkillsSheetPresenter::stopAwaiting() {
    if (!m_awaitedAlert.isNull())
        m_awaitedAlert->removeEventFilter(this);
    disconnect(m_alertGone);
    m_awaitedAlert = nullptr;
}

bool SkillsSheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    // Asked again later, not now: the alert may give way to the next one in the same turn,
    // which the sheet then waits for in its turn.
    if (watched == m_awaitedAlert && event->type() == QEvent::Hide) {
        stopAwaiting();
        queueShowSkillsChanged();
    }
    return QObject::eventFilter(watched, event);
}

void SkillsSheetPresenter::withdraw() {
    stopAwaiting();
    if (m_sheet.isNull())
        return;
    m_sheet->hide();
    // Later, as the sheet may be the very widget whose button led here.
    m_sheet->deleteLater();
    m_sheet = nullptr;
}

} // namespace orvek::app
