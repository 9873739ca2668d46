/*
 * Holds the table of every screen the render mode can draw and answers questions about a screen by
 * its name. Each entry pairs a name with its kind and either a fixture lambda that edits the model
 * or a builder for its dialog. applyState lays a common base under window and skills screens
 * before the entry's own lambda, so the lambda's values win. Names the table lacks fall back by
 * prefix: "mcp-" to an alert, "skills" to the skills screen, anything else to the setup screen.
 * The folder panel is built around temporary sample folders whose lifetime is tied to the dialog.
 */
#include "app/RenderScreens.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "app/PromoDates.h"
#include "app/PromoFixture.h"
#include "app/QtAlerts.h"
#include "app/QtFolderPanel.h"
#include "installer/Deployment.h"
#include "mcp/McpPresenter.h"
#include "promo/PromoPresenter.h"
#include "promo/PromoVerification.h"
#include "setup/BusyCloseAlert.h"
#include "setup/McpAlertsAdapter.h"
#include "setup/PromoAlertsAdapter.h"
#include "setup/SetupModel.h"

namespace orvek::app {
namespace {

using setup::SetupModel;

// The folder panel's picture opens on these rather than on the home of whoever draws it, so it
// shows no private names and the same folders every time. Removed with the dialog.
class SampleFolders final : public QObject {
public:
    // An invalid temporary folder leaves m_complete false, so folderPanel gives up and returns
    // null.
    SampleFolders() {
        if (!m_root.isValid())
            return;
        // One fixed moment, half a minute past, so the drawn minute never varies.
        const auto sinceThen =
            std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                std::chrono::system_clock::now() - kModified);
        // The fixed moment is measured against the system clock, then carried onto the file clock
        // as a distance from now, since the two clocks need not share an epoch.
        const auto modified = std::filesystem::file_time_type::clock::now() - sinceThen;
        m_complete = true;
        for (const char* name : {"Документы", "Загрузки", "Проекты"}) {
            const QString path = QDir(home()).filePath(QString::fromUtf8(name));
            // One failed mkpath makes the set incomplete, and the rest are still attempted.
            m_complete = m_complete && QDir().mkpath(path);
            // A timestamp that cannot be set is ignored: the folder still exists, only its drawn
            // date may differ.
            std::error_code ignored;
            std::filesystem::last_write_time(QFileInfo(path).filesystemFilePath(), modified,
                                             ignored);
        }
    }

    [[nodiscard]] bool isComplete() const { return m_complete; }
    // The sample home sits inside the temporary root, so it goes when the root does.
    [[nodiscard]] QString home() const { return m_root.filePath(QStringLiteral("Пользователь")); }

private:
    static constexpr auto kModified =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'796'040'030));
    QTemporaryDir m_root;
    bool m_complete = false;
};

// Returns once the dialog's model has read `folder` (on a thread of Qt's own), so the picture
// shows the list a user sees a moment after the panel opens, never an empty one.
void waitForListing(QFileDialog& dialog, const QString& folder) {
    // Without a file-system model among the dialog's children there is nothing to wait for.
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (model == nullptr)
        return;
    QEventLoop loop;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop,
                     [&loop, folder](const QString& path) {
                         // Compared as QDir, so the loaded path matches the folder even when it is
                         // spelled differently.
                         if (QDir(path) == QDir(folder))
                             loop.quit();
                     });
    // Caps the wait at five seconds, so a listing that never arrives cannot hang the render; the
    // timer and the connection both die with the loop.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // The model sorts the rows it has read on a zero timer.
    QCoreApplication::processEvents();
}

std::unique_ptr<QDialog> folderPanel(QWidget* parent) {
    auto folders = std::make_unique<SampleFolders>();
    // Returning here deletes the partly made folders through the unique pointer.
    if (!folders->isComplete())
        return nullptr;
    auto dialog = QtFolderPanel::buildDialog({SetupModel::kAlternateFolderTitle,
                                              SetupModel::kAlternateFolderMessage,
                                              SetupModel::kAlternateFolderConfirm},
                                             parent, folders->home());
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setSidebarUrls({QUrl::fromLocalFile(folders->home())});
    // Roomy enough for every column and the sidebar's name, as after a user widens it.
    dialog->setMinimumSize(680, 440);
    // The splitter and tree view are looked up by object name; if either is absent, that
    // adjustment is simply skipped.
    if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({170, 510});
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        list->header()->resizeSection(0, 190);
    waitForListing(*dialog, folders->home());
    // The location would spell out the temporary folder's path, which differs on every run.
    if (auto* location = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        location != nullptr && location->count() > 0)
        location->setItemText(location->currentIndex(), QDir(folders->home()).dirName());
    // From here the dialog owns the sample folders, so they are deleted, and the temporary tree
    // with them, when the dialog is.
    folders.release()->setParent(dialog.get());
    return dialog;
}

// Concatenates `fragment` `times` times; zero or a negative count gives an empty string.
std::string repeated(const char* fragment, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += fragment;
    return text;
}

// The promo alert for the fixture campaign, verified like a real one at this moment.
std::unique_ptr<QMessageBox> promoFixture(QWidget* parent) {
    // The same moment feeds both the fixture offer and its verification, so the fixture is checked
    // as current.
    const auto now = std::chrono::system_clock::now();
    const auto webHost = installer::Deployment::production().webHost;
    const auto offer = promo::verifyPromoOffer(fixturePromoOffer(now), fixtureBalancePage(webHost),
                                               webHost, now, promoDateFormatter());
    // A fixture that fails verification draws nothing; buildAlert then returns null and the render
    // ends with no bitmap.
    if (!offer)
        return nullptr;
    // The verified offer goes through the promo presenter, then the setup adapter, into the same
    // message box builder the other alerts use.
    return QtAlerts::build(setup::PromoAlertsAdapter::alert(promo::PromoPresenter::alert(*offer)),
                           parent);
}

std::unique_ptr<QMessageBox> busyClose(QWidget* parent) {
    return QtAlerts::build(setup::BusyCloseAlert::alert(), parent);
}

using Content = RenderScreens::Content;
using State = std::function<void(SetupModel&, SetupModel::Fixture&)>;
using AlertBuilder = std::function<std::unique_ptr<QMessageBox>(QWidget*)>;

// One screen the render mode draws: its kind, and the state or the dialog it shows.
struct Screen {
    // Looked up by exact, case-sensitive match with the requested name.
    const char* name;
    Content content;
    // Edits the model and its fixture; empty for alerts, the panel and screens that keep the base
    // state.
    State state;
    // Builds the dialog for alert screens; empty for every other kind.
    AlertBuilder alert;
};

// A screen drawn in the main window's setup view.
Screen window(const char* name, State state) {
    return {name, Content::setup, std::move(state), {}};
}

// Drawn over the ready model with nothing selected.
Screen skills(const char* name, State state) {
    return {name, Content::skills, std::move(state), {}};
}

Screen alert(const char* name, AlertBuilder build) {
    return {name, Content::alert, {}, std::move(build)};
}

// An alert screen whose dialog shows a fixed McpAlert; the alert is copied into the lambda so the
// table's entry keeps it.
Screen mcpAlert(const char* name, mcp::McpAlert shown) {
    return alert(name, [shown = std::move(shown)](QWidget* parent) {
        return QtAlerts::build(setup::McpAlertsAdapter::alert(shown), parent);
    });
}

// The fixture's setters chain, so each helper sets one flag and the status in one step.
void busyWith(SetupModel::Fixture& fixture, const char* status) {
    fixture.setBusy(true).setStatus(status);
}

void failedWith(SetupModel::Fixture& fixture, std::string status) {
    fixture.setFailed(true).setStatus(std::move(status));
}

void readyWith(SetupModel::Fixture& fixture, std::string status) {
    fixture.setReady(true).setStatus(std::move(status));
}

// Every screen in the order of the gallery: window screens, the skills sheet's, then alerts and
// the folder panel. Every window screen but "welcome" has the consent ticked.
const std::vector<Screen>& screens() {
    // Built once on first use and kept for the process, so pointers from find stay valid.
    static const std::vector<Screen> table{
        window("welcome", {}),
        window("installing",
               [](SetupModel&, SetupModel::Fixture& f) {
                   busyWith(f, "Скачиваем официальный OpenCode…");
               }),
        window("installing-progress",
               [](SetupModel&, SetupModel::Fixture& f) {
                   busyWith(f, "Скачиваем официальный OpenCode…");
                   // 48.6 MB of 121.4 MB received, which the setup view shows as about 40% of the
                   // bar.
                   f.setDownloadProgress(installer::DownloadProgress{48'600'000, 121'400'000});
               }),
        window("auth",
               [](SetupModel&, SetupModel::Fixture& f) {
                   busyWith(f, "Завершите вход в Орвек в браузере…");
               }),
        window(
            "waitclient",
            [](SetupModel&, SetupModel::Fixture& f) {
                failedWith(
                    f,
                    "Закройте OpenCode и повторите подключение. Открытые проекты и настройки будут сохранены.");
            }),
        window(
            "cancel",
            [](SetupModel&, SetupModel::Fixture& f) {
                failedWith(
                    f,
                    "Подключение отменено. Настройки сохранены. Вы можете повторить подключение.");
            }),
        window("ready",
               [](SetupModel&, SetupModel::Fixture& f) {
                   readyWith(f, "Подключение проверено. Откройте рабочую папку в OpenCode.");
               }),
        window("failure",
               [](SetupModel&, SetupModel::Fixture& f) {
                   failedWith(
                       f,
                       "Не удалось завершить подключение. Проверьте интернет и повторите попытку.");
               }),
        window(
            "failure-long",
            [](SetupModel&, SetupModel::Fixture& f) {
                failedWith(
                    f,
                    repeated(
                        "Не удалось получить данные подключения. Существующие настройки сохранены. Повторите проверку позже. ",
                        6));
            }),
        window(
            "ready-long",
            [](SetupModel&, SetupModel::Fixture& f) {
                readyWith(
                    f,
                    repeated(
                        "Модели подключены. MCP проверяется отдельно в сведениях. Навыки добавляются по вашему выбору. ",
                        6));
            }),
        window("skills-autoclose",
               [](SetupModel&, SetupModel::Fixture& f) {
                   readyWith(f, "Выбранные навыки добавлены. Можно открыть OpenCode.");
               }),
        window("skills-continue",
               [](SetupModel&, SetupModel::Fixture& f) {
                   readyWith(
                       f,
                       "Модели готовы. Некоторые навыки не добавлены; их можно настроить позже.");
               }),
        skills("skills", {}),
        skills(
            "skills-error",
            [](SetupModel& m, SetupModel::Fixture& f) {
                m.setSelection({"developer"});
                f.setSkillsFailed(true).setCanChooseAlternateFolder(true);
                // The earlier failure is replaced by the later one, as in a real second
                // attempt.
                f.setSkillsStatus(
                    "Существующий навык изменён. Файл сохранён. Повторите только навыки.");
                f.setSkillsStatus(
                    "Рабочая папка занята. Файлы сохранены. Выберите другую папку или продолжите без оставшихся навыков.");
            }),
        skills("skills-ready",
               [](SetupModel& m, SetupModel::Fixture& f) {
                   m.setSelection({"developer"});
                   f.setSkillsSucceeded(true).setSkillsStatus(
                       "Выбранные навыки готовы. Уже добавленные файлы сохранены.");
               }),
        skills("skills-all",
               [](SetupModel& m, SetupModel::Fixture&) {
                   std::set<std::string> all;
                   // Selects the id of every role the model offers.
                   for (const auto& role : m.roles())
                       all.insert(role.id);
                   m.setSelection(std::move(all));
               }),
        skills("skills-busy",
               [](SetupModel&, SetupModel::Fixture& f) {
                   // Overrides the base status laid by applySkillsBase.
                   f.setSkillsBusy(true).setSkillsStatus("Добавляем выбранные навыки…");
               }),
        skills("skills-claude",
               [](SetupModel&, SetupModel::Fixture& f) { f.setClaudeInstructions(true); }),
        alert("close-busy", &busyClose),
        mcpAlert("mcp-info", mcp::McpPresenter::infoAlert()),
        mcpAlert("mcp-repair", mcp::McpPresenter::infoAlert()),
        mcpAlert("mcp-progress", mcp::McpPresenter::progressAlert()),
        mcpAlert(
            "mcp-result",
            mcp::McpPresenter::resultAlert(
                "ТЕСТОВОЕ СОСТОЯНИЕ. initialize и tools/list подтверждены. Инструментов: 20. Генерация не выполнялась.")),
        mcpAlert(
            "mcp-error",
            mcp::McpPresenter::resultAlert(
                "ТЕСТОВОЕ СОСТОЯНИЕ. Настройки не поддерживаются. Исходные файлы сохранены. Проверьте сохранённое подключение; повторный вход не запускался.")),
        alert("promo-fixture", &promoFixture),
        {"folder-panel", Content::panel, {}, {}},
    };
    return table;
}

// Linear search; the first entry whose name matches wins.
const Screen* find(const QString& name) {
    for (const auto& screen : screens()) {
        if (name == QLatin1String(screen.name))
            return &screen;
    }
    return nullptr;
}

// Names beginning with this that the table does not list draw the busy-close alert.
bool isUnlistedMcp(const QString& name) {
    return name.startsWith(QLatin1String("mcp-"));
}

// Names beginning with this that the table does not list draw the skills screen in its first
// state (the table lists its two "skills-" window screens, so they are never unlisted).
bool isUnlistedSkills(const QString& name) {
    return name.startsWith(QLatin1String("skills"));
}

// The state every skills screen starts from: the ready model with nothing selected.
void applySkillsBase(SetupModel& model, SetupModel::Fixture& fixture) {
    // Consent is ticked and the model marked ready, since the skills step follows a finished
    // setup.
    model.setConsent(true);
    fixture.setReady(true).setSkillsStatus(
        "Ничего не выбрано. Можно пропустить и добавить навыки позже.");
}

} // namespace

QStringList RenderScreens::names() {
    QStringList all;
    for (const auto& screen : screens())
        all << QString::fromLatin1(screen.name);
    return all;
}

RenderScreens::Content RenderScreens::contentFor(const QString& name) {
    // The table comes first, so the prefix rules below only see names it lacks: "mcp-other" gives
    // alert, "skills-x" skills, "foo" setup.
    if (const Screen* screen = find(name))
        return screen->content;
    if (isUnlistedMcp(name))
        return Content::alert;
    return isUnlistedSkills(name) ? Content::skills : Content::setup;
}

void RenderScreens::applyState(const QString& name, SetupModel& model) {
    // The fixture edits the model it wraps; it exists only for this call.
    const Screen* screen = find(name);
    SetupModel::Fixture fixture(model);
    // Only an unlisted "skills" name gets a state, the skills base; every other unknown name
    // leaves the model as it was.
    if (screen == nullptr) {
        if (isUnlistedSkills(name))
            applySkillsBase(model, fixture);
        return;
    }
    // The base goes down before the entry's own state, so a lambda such as skills-busy replaces
    // the base's status. Alert and panel screens get neither the base nor consent.
    if (screen->content == Content::skills) {
        applySkillsBase(model, fixture);
    } else if (screen->content == Content::setup && name != QLatin1String("welcome")) {
        model.setConsent(true);
    }
    if (screen->state)
        screen->state(model, fixture);
}

QSize RenderScreens::defaultSize(Content content) {
    // Skills screens are drawn narrower and taller than the setup view.
    return content == Content::skills ? QSize(600, 620) : QSize(820, 650);
}

std::unique_ptr<QMessageBox> RenderScreens::buildAlert(const QString& name, QWidget* parent) {
    // A listed screen without a builder, such as a window screen, gives null.
    if (const Screen* screen = find(name))
        return screen->alert ? screen->alert(parent) : nullptr;
    // Matches contentFor, which calls these names alerts.
    if (isUnlistedMcp(name))
        return busyClose(parent);
    return nullptr;
}

std::unique_ptr<QDialog> RenderScreens::buildDialog(const QString& name, QWidget* parent) {
    // Panels go to the folder panel; every other name goes to buildAlert, so window screens get
    // null here.
    if (contentFor(name) == Content::panel)
        return folderPanel(parent);
    return buildAlert(name, parent);
}

} // namespace orvek::app
