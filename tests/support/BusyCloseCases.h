#pragma once

#include <functional>
#include <vector>

#include "setup/SetupModel.h"

namespace orvek::test {

// The changes that may end the work behind the busy-close alert, and whether each ends it:
// shared by the model's test with fake alerts and the window's test with the Qt alerts.
struct BusyCloseCase {
    const char* name;
    bool busy;
    bool skillsBusy;
    std::function<void(setup::SetupModel::Fixture&)> change;
    bool closes;
};

inline std::vector<BusyCloseCase> busyCloseCases() {
    using Fixture = setup::SetupModel::Fixture;
    return {
        {"the setup ends", true, false, [](Fixture& f) { f.setBusy(false); }, true},
        {"the skills end", false, true, [](Fixture& f) { f.setSkillsBusy(false); }, true},
        {"the setup ends while the skills run", true, true, [](Fixture& f) { f.setBusy(false); },
         false},
        {"the status changes", true, false, [](Fixture& f) { f.setStatus("Проверяем…"); }, false},
    };
}

} // namespace orvek::test
