#pragma once

#include "setup/Alert.h"
#include "setup/Executor.h"

namespace orvek::setup {

class SetupModel;

/// The alert shown instead of closing the window while the setup or the skills installation
/// runs.
class BusyCloseAlert {
public:
    /// The alert, not yet shown: its one button only acknowledges.
    [[nodiscard]] static Alert alert();
    /// Shows the alert through the model's alerts and returns once it is dismissed, or once
    /// neither the setup nor the skills of `model` run any more, when it closes itself as no
    /// longer true. Nothing runs, or the model has no alerts: returns at once. `interface` runs
    /// tasks on the interface thread's event loop.
    static void run(SetupModel& model, Executor& interface);

    static constexpr const char* kId = "busyCloseAlert";
    static constexpr const char* kTitle = "Настройка ещё выполняется";
    static constexpr const char* kText =
        "Дождитесь завершения текущего этапа. Вход в браузере ограничен по времени.";
    /// Cyrillic «О» and «К».
    static constexpr const char* kButton = "ОК";
};

} // namespace orvek::setup
