#include "setup/BusyCloseAlert.h"

#include <memory>

#include "setup/Alerts.h"
#include "setup/SetupModel.h"

namespace orvek::setup {

Alert BusyCloseAlert::alert() {
    // Its one button only acknowledges: Return, Escape and the close box all press it. Named as
    // a Russian Mac names it, not by the toolkit's untranslated default.
    Alert shown;
    shown.id = kId;
    shown.title = kTitle;
    shown.informativeText = kText;
    shown.buttons = {{kButton, "Закрывает сообщение; окно настройки остаётся открытым."}};
    shown.informational = false;
    return shown;
}

void BusyCloseAlert::run(SetupModel& model, Executor& interface) {
    const auto alerts = model.alerts();
    if (!alerts || (!model.busy() && !model.skillsBusy()))
        return;
    // Cleared once the alert has gone, so a close queued too late does nothing.
    const auto up = std::make_shared<bool>(true);
    using Property = SetupModel::Property;
    const auto subscription =
        model.observe({{}, [&model, &interface, alerts, up](Property property) {
                           if (property != Property::busy && property != Property::skillsBusy)
                               return;
                           if (model.busy() || model.skillsBusy())
                               return;
                           // Closed from the event loop, not from inside the model's change.
                           interface.post([alerts, up] {
                               if (*up)
                                   alerts->closeProgress();
                           });
                       }});
    alerts->runProgress(alert());
    *up = false;
}

} // namespace orvek::setup
