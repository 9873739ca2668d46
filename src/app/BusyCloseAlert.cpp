#include "app/BusyCloseAlert.h"

#include <QPushButton>

#include "app/BrandAlert.h"

namespace orvek::app {

std::unique_ptr<QMessageBox> BusyCloseAlert::create(QWidget* parent) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setObjectName(QStringLiteral("busyCloseAlert"));
    alert->setText(QString::fromUtf8(kTitle));
    alert->setInformativeText(QString::fromUtf8(kText));
    // Its one button only acknowledges: Return, Escape and the close box all press it. Named as a
    // Russian Mac names it, not by Qt's untranslated default.
    auto* ok = BrandAlert::addButtons(*alert, {QString::fromUtf8(kButton)}).front();
    alert->setEscapeButton(ok);
    ok->setAccessibleDescription(
        QStringLiteral("Закрывает сообщение; окно настройки остаётся открытым."));
    BrandAlert::apply(*alert);
    return alert;
}

void BusyCloseAlert::run(QWidget* parent, setup::SetupModel& model) {
    if (!model.busy() && !model.skillsBusy())
        return;
    const auto alert = create(parent);
    using Property = setup::SetupModel::Property;
    const auto subscription =
        model.observe({{}, [&model, box = alert.get()](Property property) {
                           if (property != Property::busy && property != Property::skillsBusy)
                               return;
                           if (model.busy() || model.skillsBusy())
                               return;
                           // Closed from the event loop, not from inside the model's change;
                           // dropped if the alert has gone by then.
                           QMetaObject::invokeMethod(
                               box, [box] { box->done(QMessageBox::Ok); }, Qt::QueuedConnection);
                       }});
    alert->exec();
}

} // namespace orvek::app
