#pragma once

#include <memory>

#include "ManualExecutor.h"
#include "installer/InstallerCore.h"
#include "setup/SetupModel.h"

namespace orvek::app::test {

/// A model whose main run and executors the test drives by hand, counting how often OpenCode
/// was opened and an MCP engine built.
struct AppModelFixture {
    AppModelFixture() {
        setup::SetupServices services;
        services.main = [](const setup::SetupServices::Progress& progress) {
            progress("Подготавливаем подключение…");
        };
        services.open = [this] { ++opened; };
        // Counted, never used: a test that presses a check gives an engine of its own.
        services.mcpEngine = [this] {
            ++mcpEngines;
            return std::shared_ptr<const installer::InstallerCore>();
        };
        model = setup::SetupModel::create(services, mainExecutor, worker);
    }

    orvek::test::ManualExecutor mainExecutor;
    orvek::test::ManualExecutor worker;
    int opened = 0;
    int mcpEngines = 0;
    std::shared_ptr<setup::SetupModel> model;
};

} // namespace orvek::app::test
