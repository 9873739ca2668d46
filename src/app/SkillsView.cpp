/*
 * Builds and keeps current the sheet for the optional skills step: a header and intro, a card with
 * one check box per model role, a status line with icon, progress bar and failure panel, and the
 * skip and install buttons. Every widget is made once in build(); from then on refresh() rewrites
 * texts, visibility and enablement from the model on each property change, so the view keeps
 * nothing but widget pointers and its role-to-box list. Ticking a box goes through toggleRole into
 * the model's selection, and refresh writes that selection back to the boxes with their signals
 * blocked, so the round trip does not loop. The buttons forward to the model's install, dismiss
 * and alternate-folder calls.
 */
#include "app/SkillsView.h"

#include <algorithm>
#include <set>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/Brand.h"
#include "app/BrandButton.h"
#include "app/BrandCheckBox.h"
#include "app/BrandHeader.h"
#include "app/BrandSecondaryButton.h"
#include "app/ScreenParts.h"
#include "app/SymbolIcon.h"

namespace orvek::app {

SkillsView::SkillsView(std::shared_ptr<setup::SetupModel> model, QWidget* parent)
    : BrandScrollArea(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("skillsView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // Must come before pressOnReturn and the first refresh, both of which use widgets that build
    // creates.
    build();

    // Return installs the selection wherever the focus is in the sheet.
    pressOnReturn(m_install);

    // Any property change, not only a skills one, triggers a full refresh; the direct call below
    // fills the widgets before the first change arrives.
    m_subscription = m_model->observe({{}, [this](setup::SetupModel::Property) { refresh(); }});
    refresh();
}

void SkillsView::build() {
    auto* content = ScreenParts::canvas(*this, "skillsContent");
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(24, 14, 24, 18);
    outer->setSpacing(0);
    outer->addWidget(new BrandHeader(content));
    outer->addSpacing(10);
    // Unlike the other builders, this one adds its widgets straight into the outer layout rather
    // than returning one block for the caller to add.
    buildIntro(content, *outer);
    outer->addWidget(buildRoles(content));
    outer->addSpacing(12);
    outer->addLayout(buildStatus(content));
    // The actions stay at the bottom of whatever room is left.
    outer->addStretch(1);
    // Keeps at least 12 points between the status and the actions even when the stretch above gets
    // no room.
    outer->addSpacing(12);
    outer->addLayout(buildActions(content));
    setWidget(content);
}

// What the step offers, and the notice for someone whose own instructions it would set aside.
void SkillsView::buildIntro(QWidget* content, QVBoxLayout& outer) {
    auto* eyebrow =
        ScreenParts::label("eyebrowLabel", ScreenParts::eyebrowFont(), Brand::muted(), content);
    eyebrow->setText(QStringLiteral("НЕОБЯЗАТЕЛЬНЫЙ ШАГ"));
    outer.addWidget(eyebrow);
    outer.addSpacing(8);

    QFont titleFont = Brand::font(27, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    auto* title = ScreenParts::label("titleLabel", titleFont, Brand::ink(), content);
    title->setText(QStringLiteral("Что пригодится в работе?"));
    outer.addWidget(title);
    outer.addSpacing(8);

    auto* intro = ScreenParts::label("introLabel", Brand::font(14), Brand::muted(), content);
    intro->setText(QStringLiteral(
        "OpenCode уже готов. Выберите навыки для всех проектов. Ничего не выбрано заранее — этот шаг можно пропустить."));
    outer.addWidget(intro);
    outer.addSpacing(14);

    // Hidden, it takes no room.
    m_claude = ScreenParts::label("claudeNoticeLabel", Brand::font(13), Brand::ink(), content);
    m_claude->setText(QString::fromUtf8(setup::SetupModel::kClaudeInstructionsText));
    // The bottom margin stands in for the spacing other blocks get from the outer layout, so the
    // gap goes away with the label when it is hidden.
    m_claude->setContentsMargins(0, 0, 0, 14);
    outer.addWidget(m_claude);
}

// The run's status, with a mark once it has an outcome; hidden parts take no room.
QLayout* SkillsView::buildStatus(QWidget* content) {
    auto* statusBlock = new QVBoxLayout;
    statusBlock->setSpacing(8);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_statusIcon = new SymbolIcon(content);
    m_statusIcon->setObjectName(QStringLiteral("skillsStatusIcon"));
    m_status = ScreenParts::label("skillsStatusLabel", Brand::font(13), Brand::muted(), content);
    // The text can be selected with the mouse, so a status or failure message can be copied.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_status, 1);
    statusBlock->addLayout(statusRow);

    m_progress = ScreenParts::progressBar("skillsProgress", QStringLiteral("Ход установки навыков"),
                                          content);
    statusBlock->addWidget(m_progress);
    statusBlock->addWidget(buildFailure(content));
    return statusBlock;
}

// After a failure: what the user may do, and another folder when the first was taken.
QWidget* SkillsView::buildFailure(QWidget* content) {
    m_failure = new QWidget(content);
    m_failure->setObjectName(QStringLiteral("failurePanel"));
    auto* failureLayout = new QVBoxLayout(m_failure);
    failureLayout->setContentsMargins(28, 0, 0, 0);
    failureLayout->setSpacing(8);
    auto* hint = ScreenParts::label("failureHintLabel", Brand::font(13), Brand::ink(), m_failure);
    hint->setText(QStringLiteral(
        "Повторите установку или продолжите без оставшихся навыков. Уже добавленные файлы сохранены."));
    failureLayout->addWidget(hint);
    m_alternate =
        new BrandSecondaryButton(QStringLiteral("Выбрать другую рабочую папку…"), m_failure);
    m_alternate->setObjectName(QStringLiteral("alternateFolderButton"));
    m_alternate->setAccessibleDescription(QStringLiteral(
        "Открывает выбор папки, в которой будет создана новая рабочая папка Орвека; существующие файлы останутся на месте."));
    failureLayout->addWidget(m_alternate, 0, Qt::AlignLeft);
    // The connection has this view as its context, so it is dropped when the view is destroyed.
    connect(m_alternate, &QPushButton::clicked, this, [this] { m_model->chooseAlternateFolder(); });
    return m_failure;
}

QLayout* SkillsView::buildActions(QWidget* content) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // Both buttons start without text; refresh gives them their labels and descriptions according
    // to whether a run is busy or has failed.
    m_skip = new BrandSecondaryButton(QString(), content);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_install = new BrandButton(QString(), content);
    m_install->setObjectName(QStringLiteral("installButton"));
    actions->addWidget(m_skip, 0, Qt::AlignVCenter);
    // The install button takes the row's stretch, while skip keeps its natural width.
    actions->addWidget(m_install, 1);
    connect(m_install, &QPushButton::clicked, this, [this] { m_model->installSkills(); });
    connect(m_skip, &QPushButton::clicked, this, [this] { m_model->dismissSkills(); });
    return actions;
}

QWidget* SkillsView::buildRoles(QWidget* parent) {
    auto* card = ScreenParts::card("rolesCard", parent);
    // One line a role: the box with its title, then what the role covers, which wraps when
    // the sheet is narrow.
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(18, 2, 18, 2);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);

    // Rows are made once here from the model's roles; refresh only updates the boxes that exist.
    const auto& roles = m_model->roles();
    int row = 0;
    for (const auto& role : roles) {
        const QString id = QString::fromStdString(role.id);
        // A divider goes before every role but the first and spans both columns; with three roles
        // the boxes land on rows 0, 2 and 4 and the dividers on rows 1 and 3.
        if (row > 0)
            grid->addWidget(ScreenParts::divider(card), row++, 0, 1, 2);

        auto* box = new BrandCheckBox(QString::fromStdString(role.title), card);
        box->setObjectName(QStringLiteral("roleCheck_") + id);
        box->setAccessibleDescription(QString::fromStdString(role.summary));
        auto* summary = ScreenParts::label(QStringLiteral("roleSummary_") + id, Brand::font(13),
                                           Brand::muted(), card);
        summary->setText(QString::fromStdString(role.summary));
        // Lines up the caption's first line with the title beside it.
        summary->setContentsMargins(0, 10, 0, 8);
        box->setFixedHeight(box->sizeHint().height() + 12);
        // A click on the caption ticks the box too, as one on the title does.
        summary->setBuddy(box);
        summary->setCursor(Qt::PointingHandCursor);
        summary->installEventFilter(this);
        grid->addWidget(box, row, 0, Qt::AlignTop);
        grid->addWidget(summary, row, 1, Qt::AlignTop);
        ++row;

        connect(box, &QCheckBox::toggled, this,
                [this, id = role.id](bool on) { toggleRole(id, on); });
        m_roles.push_back({role.id, box});
    }
    return card;
}

bool SkillsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* label = qobject_cast<QLabel*>(watched);
        // This cast is valid only because the event type was checked above as a mouse release.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* box = label != nullptr ? qobject_cast<QCheckBox*>(label->buddy()) : nullptr;
        // The position is in the label's own coordinates; a press dragged off the caption before
        // release does not tick the box.
        if (box != nullptr && mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint())) {
            // Does nothing while the box is disabled.
            box->click();
            // Consumed, so the caption does not handle the release as well.
            return true;
        }
    }
    return BrandScrollArea::eventFilter(watched, event);
}

void SkillsView::toggleRole(const std::string& id, bool on) {
    // The whole set is copied, changed and handed back; inserting an id already present or erasing
    // one that is absent leaves the set as it was, but setSelection is still called.
    auto selection = m_model->selection();
    if (on)
        selection.insert(id);
    else
        selection.erase(id);
    m_model->setSelection(std::move(selection));
}

void SkillsView::refresh() {
    const auto& model = *m_model;
    const bool busy = model.skillsBusy();
    const bool failed = model.skillsFailed();

    for (const auto& role : m_roles) {
        {
            // Without the blocker, setChecked would emit toggled, call toggleRole and
            // setSelection, and re-enter refresh through the subscription.
            const QSignalBlocker quiet(role.box);
            role.box->setChecked(model.selection().contains(role.id));
        }
        role.box->setEnabled(!busy);
    }

    // Only ids that have a box are counted; a selected id with no matching role adds nothing.
    const auto ticked = std::count_if(m_roles.begin(), m_roles.end(), [&model](const auto& role) {
        return model.selection().contains(role.id);
    });

    m_claude->setVisible(model.claudeInstructions());
    // "Nothing selected" is true only until a box is ticked; the other texts tell of a run.
    if (ticked > 0 && model.skillsStatus() == setup::SetupModel::kNothingSelectedText)
        m_status->setText(
            QStringLiteral(
                "Отмечено ролей: %1. Нажмите «Установить выбранные», чтобы добавить их навыки.")
                .arg(ticked));
    else
        m_status->setText(QString::fromStdString(model.skillsStatus()));
    // Red while the run has failed, muted in every other state.
    ScreenParts::setTextColor(m_status, failed ? Brand::error() : Brand::muted());
    // Failure takes precedence over success, and success over busy; with no run and no outcome the
    // symbol is cleared.
    if (failed)
        m_statusIcon->setSymbol(QStringLiteral("exclamationmark.circle"), Brand::error());
    else if (model.skillsSucceeded())
        m_statusIcon->setSymbol(QStringLiteral("checkmark.circle"), Brand::ink());
    else if (busy)
        m_statusIcon->setSymbol(QStringLiteral("clock"), Brand::muted());
    else
        m_statusIcon->setSymbol(QString(), Brand::muted());
    // With an empty symbol the icon is hidden, so the status text starts at the row's edge with no
    // gap.
    m_statusIcon->setVisible(!m_statusIcon->symbol().isEmpty());
    m_progress->setVisible(busy);

    m_failure->setVisible(failed);
    m_alternate->setVisible(failed && model.canChooseAlternateFolder());

    // The install button's label and description follow the run's state: busy, failed, or idle.
    if (busy) {
        m_install->setText(QStringLiteral("Добавляем навыки…"));
        m_install->setAccessibleDescription(
            QStringLiteral("Навыки устанавливаются; дождитесь окончания."));
    } else if (failed) {
        m_install->setText(QStringLiteral("Повторить навыки"));
        m_install->setAccessibleDescription(QStringLiteral(
            "Повторяет установку для отмеченных ролей, навыки которых ещё не добавлены."));
    } else {
        m_install->setText(QStringLiteral("Установить выбранные"));
        m_install->setAccessibleDescription(QStringLiteral(
            "Создаёт рабочую папку для каждой отмеченной роли и добавляет её навыки во все проекты OpenCode."));
    }
    // This overrides the description set just above whenever nothing is ticked and no run is busy,
    // a failed run included, so it must come after those branches.
    if (!busy && ticked == 0)
        m_install->setAccessibleDescription(
            QStringLiteral("Станет доступна, когда отмечена хотя бы одна роль."));
    // With nothing ticked a press would do nothing and say nothing.
    m_install->setEnabled(!busy && ticked > 0);

    // After a failure the skip button is labelled to continue rather than skip, because the files
    // already added are kept.
    m_skip->setText(failed ? QStringLiteral("Продолжить") : QStringLiteral("Пропустить"));
    m_skip->setAccessibleDescription(
        failed
            ? QStringLiteral(
                  "Закрывает этот шаг без оставшихся навыков; уже добавленные файлы сохраняются.")
            : QStringLiteral(
                  "Закрывает этот шаг без установки; навыки можно добавить позже кнопкой «Навыки»."));
    // Disabled while busy, so the step cannot be dismissed in the middle of a run.
    m_skip->setEnabled(!busy);
}

} // namespace orvek::app
