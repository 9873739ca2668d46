#pragma once

#include <memory>

#include <QMessageBox>

#include "setup/SetupModel.h"

namespace orvek::app {

/// The alert shown instead of closing while the setup or the skills installation runs.
class BusyCloseAlert {
public:
    /// A modal alert with the brand art as its icon, in the light appearance; not yet shown.
    [[nodiscard]] static std::unique_ptr<QMessageBox> create(QWidget* parent);
    /// Shows the alert over `parent` and returns once it is dismissed, or once neither the
    /// setup nor the skills of `model` run any more, when it closes itself as no longer true.
    static void run(QWidget* parent, setup::SetupModel& model);

    static constexpr const char* kTitle = "Настройка ещё выполняется";
    static constexpr const char* kText =
        "Дождитесь завершения текущего этапа. Вход в браузере ограничен по времени.";
    /// Cyrillic «О» and «К».
    static constexpr const char* kButton = "ОК";
};

} // namespace orvek::app
