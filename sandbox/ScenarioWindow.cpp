#include "ScenarioWindow.h"

#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/Brand.h"
#include "app/MainWindow.h"
#include "app/OffscreenNotices.h"
#include "app/QtMainExecutor.h"
#include "app/ScreenRenderer.h"
#include "app/SkillsSheet.h"
#include "app/SkillsSheetPresenter.h"
#include "mcp/McpPresenter.h"
#include "setup/DefaultServices.h"
#include "setup/SetupModel.h"
#include "setup/ThreadExecutor.h"

namespace orvek::sandbox {

namespace fs = std::filesystem;
using setup::SetupModel;

namespace {

// Draws the model's state after each burst of changes has settled, one numbered file each,
// skipping states that look the same as the last one drawn.
class ScreenRecorder {
public:
    ScreenRecorder(std::shared_ptr<SetupModel> model, fs::path folder)
        : m_model(std::move(model)), m_folder(std::move(folder)) {
        fs::create_directories(m_folder);
    }

    void changed() {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, [this] { draw(); });
    }

    void draw() {
        m_pending = false;
        std::ostringstream key;
        key << m_model->busy() << m_model->ready() << m_model->failed() << m_model->consent()
            << m_model->status();
        if (key.str() == m_last)
            return;
        m_last = key.str();
        std::ostringstream name;
        name << std::setw(2) << std::setfill('0') << ++m_count << "-" << stateName() << ".png";
        const auto path = m_folder / name.str();
        const auto outcome = app::ScreenRenderer::renderSetupScreen(
            m_model, QSize(app::MainWindow::kWidth, app::MainWindow::kHeight),
            QString::fromStdString(path.string()));
        if (!outcome.succeeded())
            std::cerr << outcome.message.toStdString() << "\n";
    }

private:
    [[nodiscard]] const char* stateName() const {
        if (m_model->ready())
            return "ready";
        if (m_model->failed())
            return "failed";
        if (m_model->busy())
            return "running";
        return m_model->consent() ? "consent" : "welcome";
    }

    std::shared_ptr<SetupModel> m_model;
    fs::path m_folder;
    bool m_pending = false;
    int m_count = 0;
    std::string m_last;
};

// Spins the event loop until `done` holds; false when `limitMs` passed first.
bool spinUntil(const std::function<bool()>& done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QAbstractButton* buttonNamed(QWidget& root, const QString& name) {
    return root.findChild<QAbstractButton*>(name);
}

// Presses the window's own buttons as a user would, offscreen: the run (and the scenario's
// retry), the roles in the skills sheet, "Открыть OpenCode", then both MCP checks through the
// details button, answering each alert and printing every result as "mcp: …".
class WindowWalk {
public:
    WindowWalk(app::AppDelegate& delegate, const Scenario& scenario, ScenarioMachine& machine,
               std::vector<std::string> roles)
        : m_delegate(delegate), m_model(delegate.model()), m_scenario(scenario), m_machine(machine),
          m_roles(std::move(roles)) {
        QObject::connect(&m_answer, &QTimer::timeout, [this] { answer(); });
        m_answer.start(20);
    }

    /// Whether every step got as far as the scenario lets it.
    bool walk() {
        auto& window = *m_delegate.window();
        auto* consent = buttonNamed(window, QStringLiteral("consentCheck"));
        auto* primary = buttonNamed(window, QStringLiteral("primaryButton"));
        auto* details = buttonNamed(window, QStringLiteral("detailsButton"));
        if (consent == nullptr || primary == nullptr || details == nullptr)
            return false;
        if (!consent->isChecked())
            consent->click();
        if (!runOnce(*primary))
            return false;
        // The user does what the scenario says (closes OpenCode…) and presses the button again.
        if (m_model->failed() && m_scenario.beforeRetry) {
            m_scenario.beforeRetry(m_machine.mac());
            if (!runOnce(*primary))
                return false;
        }
        // The run's own outcome; a successful skills step then says its own on the main screen.
        m_mainStatus = m_model->status();
        if (m_model->ready() && !installRoles())
            return false;
        if (m_model->ready())
            primary->click(); // "Открыть OpenCode"
        for (const auto choice :
             {mcp::McpPresenter::kCheckButton, mcp::McpPresenter::kConnectButton}) {
            m_choice = QString::fromUtf8(choice.data(), static_cast<qsizetype>(choice.size()));
            m_result.reset();
            details->click();
            if (!m_result)
                return false;
            std::cout << "mcp: " << m_result->toStdString() << std::endl;
        }
        return true;
    }

    /// The status the main run ended with, before any skills step; empty before the run.
    [[nodiscard]] const std::string& mainStatus() const noexcept { return m_mainStatus; }

private:
    bool runOnce(QAbstractButton& primary) {
        primary.click();
        return spinUntil([this] { return !m_model->busy(); }, 20 * 60 * 1000);
    }

    bool installRoles() {
        const auto* presenter = m_delegate.skillsPresenter();
        // The sheet comes up through a queued call after the run has settled; a walk that went on
        // without it would meet it later, above the MCP alerts.
        if ((!m_roles.empty() || m_model->showSkills()) &&
            !spinUntil([presenter] { return presenter->sheet() != nullptr; }, 5000))
            return false;
        if (!m_roles.empty()) {
            auto& sheet = *presenter->sheet();
            for (const auto& role : m_roles)
                if (auto* box = buttonNamed(sheet, QStringLiteral("roleCheck_") +
                                                       QString::fromStdString(role)))
                    box->click();
            if (auto* install = buttonNamed(sheet, QStringLiteral("installButton")))
                install->click();
            const auto installed = [this] { return !m_model->skillsBusy(); };
            if (!spinUntil(installed, 5 * 60 * 1000))
                return false;
            if (m_model->skillsFailed() && m_model->canChooseAlternateFolder() &&
                !m_scenario.alternateParent.empty()) {
                m_model->retryInAlternateFolder(m_machine.mac().home() /
                                                m_scenario.alternateParent);
                if (!spinUntil(installed, 5 * 60 * 1000))
                    return false;
            }
            std::cout << (m_model->skillsSucceeded() ? "skills ready" : "skills failed")
                      << std::endl;
        }
        // What the sheet still shows is skipped; the promo offer, if any, comes next.
        if (auto* sheet = presenter->sheet())
            if (auto* skip = buttonNamed(*sheet, QStringLiteral("skipButton")))
                skip->click();
        return true;
    }

    // The alerts run their own loops; this answers from inside them. It looks for the alert
    // among the open windows, not only at the modal one on top, which may be another window.
    void answer() {
        for (auto* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box != nullptr && box->isVisible() && answer(*box))
                return;
        }
    }

    bool answer(QMessageBox& box) {
        const auto title = box.text().toStdString();
        const bool info = title == mcp::McpPresenter::kInfoTitle;
        const bool result = title == mcp::McpPresenter::kResultTitle;
        if (!info && !result)
            return false;
        if (result)
            m_result = box.informativeText();
        const auto close = mcp::McpPresenter::kCloseButton;
        const QString wanted =
            info ? m_choice : QString::fromUtf8(close.data(), static_cast<qsizetype>(close.size()));
        for (auto* button : box.buttons())
            if (button->text() == wanted) {
                button->click();
                return true;
            }
        return false;
    }

    app::AppDelegate& m_delegate;
    std::shared_ptr<SetupModel> m_model;
    const Scenario& m_scenario;
    ScenarioMachine& m_machine;
    std::vector<std::string> m_roles;
    QTimer m_answer;
    QString m_choice;
    std::optional<QString> m_result;
    std::string m_mainStatus;
};

} // namespace

int runScenarioWindow(const Scenario& scenario, const SimulatedMac::Programs& programs,
                      const RunOptions& options, const std::optional<fs::path>& screens, bool walk,
                      int argc, char** argv) {
    if ((screens || walk) && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    app::silenceOffscreenNotices();

    ScenarioMachine machine(scenario, programs, options);
    QApplication application(argc, argv);
    app::Brand::applyAppearance(application);
    app::Brand::registerFont();

    // Destroyed in reverse: the workers finish before the model and the engine go.
    ReportingWorkspace workspace;
    app::QtMainExecutor mainExecutor;
    setup::ThreadExecutor workers;
    auto model = SetupModel::create(setup::defaultServices(machine.core(), workspace), mainExecutor,
                                    workers);

    std::unique_ptr<ScreenRecorder> recorder;
    // Each drawing closes a window of its own; only the end of the run ends the program.
    QApplication::setQuitOnLastWindowClosed(!screens);
    if (screens)
        recorder = std::make_unique<ScreenRecorder>(model, fs::absolute(*screens));
    bool retried = false;
    // Judged once the whole completion has been applied, not in the middle of it.
    const auto finishedRun = [&] {
        if (model->busy() || !(model->ready() || model->failed()))
            return;
        // The user does what the scenario says (closes OpenCode…) and may press the button again.
        if (model->failed() && scenario.beforeRetry && !retried && !walk) {
            retried = true;
            scenario.beforeRetry(machine.mac());
            if (recorder)
                QTimer::singleShot(0, [&] { model->start(); });
            return;
        }
        if (recorder)
            QTimer::singleShot(0, [] { QApplication::quit(); });
    };
    auto subscription = model->observe({{}, [&](SetupModel::Property property) {
                                            if (property == SetupModel::Property::status)
                                                std::cout << model->status() << std::endl;
                                            if (recorder)
                                                recorder->changed();
                                            if (property == SetupModel::Property::busy)
                                                QTimer::singleShot(0, finishedRun);
                                        }});

    std::unique_ptr<app::AppDelegate> delegate;
    if (recorder) {
        recorder->draw();
        QTimer::singleShot(0, [&] {
            model->setConsent(true);
            model->start();
        });
    } else {
        delegate = std::make_unique<app::AppDelegate>(model);
        delegate->applicationDidFinishLaunching();
    }
    if (walk) {
        WindowWalk walker(*delegate, scenario, machine,
                          options.roles ? *options.roles : scenario.roles);
        const bool walked = walker.walk();
        std::cout << (model->ready() ? "ready" : "failed") << std::endl;
        if (!walked)
            std::cerr << "orvek-sandbox: the walk through the window stopped short\n";
        return walked && endedAsExpected(scenario, model->ready(), walker.mainStatus()) ? 0 : 1;
    }
    const int status = QApplication::exec();
    if (recorder) {
        std::cout << (model->ready() ? "ready" : "failed") << std::endl;
        std::cerr << "screens: " << fs::absolute(*screens).string() << "\n";
        return endedAsExpected(scenario, model->ready(), model->status()) ? 0 : 1;
    }
    return status;
}

} // namespace orvek::sandbox
