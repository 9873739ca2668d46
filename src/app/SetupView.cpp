/*
 * Draws the wizard's main setup screen from a shared model and redraws it whenever the model
 * reports a change. build creates the header, the title beside the cat, a card with the idle note
 * or run status and the consent, then the primary and secondary buttons. refresh derives every
 * text, colour, visibility and enabled state from the model's busy, ready, failed, consent, status
 * and download values. Button clicks go back to the model, except Details, which calls an action
 * the owner sets, and Close, which asks the window to close. resizeEvent swaps between a wide and
 * a compact form by the view's own size.
 */
#include "app/SetupView.h"

#include <algorithm>
#include <cstdint>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/Brand.h"
#include "app/BrandButton.h"
#include "app/BrandCheckBox.h"
#include "app/BrandHeader.h"
#include "app/BrandSecondaryButton.h"
#include "app/CatPortrait.h"
#include "app/ScreenParts.h"
#include "app/SymbolIcon.h"

namespace orvek::app {
namespace {

// The form turns compact when either side falls short: 700×500 is compact because 500 is under
// 550.
constexpr int kCompactWidth = 650;
constexpr int kCompactHeight = 550;

// What the primary button will do, for those who only hear its label.
QString primaryDescription(bool busy, bool ready, bool failed, bool consent) {
    // Checked in order: busy, then ready, then missing consent, then failed. A failed run without
    // consent therefore describes the consent it needs, not the retry.
    if (busy)
        return QStringLiteral("Станет доступна, когда текущий этап завершится.");
    if (ready)
        return QStringLiteral("Открывает приложение OpenCode.");
    if (!consent)
        return QStringLiteral("Станет доступна, когда отмечено «Подключить мой аккаунт Орвека».");
    if (failed)
        return QStringLiteral("Запускает установку и подключение ещё раз.");
    return QStringLiteral(
        "Проверяет Mac, устанавливает OpenCode и подключает аккаунт Орвека через вход в браузере.");
}

QFont titleFont(int points) {
    QFont font = Brand::font(points, QFont::Bold);
    // Negative spacing draws the title's letters slightly closer together.
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    return font;
}

// Fine enough that a large image visibly moves with each look at its size.
constexpr int kProgressSteps = 1000;

// Megabytes of 10^6 bytes, as the Finder counts them, written the Russian way ("4,2").
QString megabytes(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes) / 1e6;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // One decimal under 10 MB and none above it, so 4.2 gives "4,2" and 48.6 gives "49".
    return russian.toString(value, 'f', value < 10 ? 1 : 0);
}

} // namespace

SetupView::SetupView(std::shared_ptr<setup::SetupModel> model, QWidget* parent)
    : BrandScrollArea(parent), m_model(std::move(model)) {
    setObjectName(QStringLiteral("setupView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // Everything refresh touches is built before the model is observed.
    build();

    // Return presses the primary button wherever the focus is in the window.
    pressOnReturn(m_primary);

    // The model tells before and after each change; the screen redraws from the new values.
    m_subscription = m_model->observe({{}, [this](setup::SetupModel::Property) { refresh(); }});
    // The observer fires only on changes, so the first texts and states are filled in here.
    refresh();
}

void SetupView::build() {
    auto* content = ScreenParts::canvas(*this, "setupContent");
    m_outer = new QVBoxLayout(content);
    m_outer->setSpacing(0);
    m_outer->addWidget(new BrandHeader(content));
    // The content sits in the middle of the room left under the header.
    m_outer->addSpacing(16);
    // Equal stretches above the hero and below the buttons keep the block centred vertically.
    m_outer->addStretch(1);
    m_outer->addLayout(buildHero(content));
    m_outer->addSpacing(20);
    m_outer->addWidget(buildCard(content));
    m_outer->addSpacing(18);
    buildActions(content);
    m_outer->addStretch(1);
    connectActions();
    setWidget(content);
    // Starts in the wide form; the first resize below the thresholds switches it.
    applyForm(false);
}

// What this screen is about, beside the cat.
QLayout* SetupView::buildHero(QWidget* content) {
    auto* hero = new QHBoxLayout;
    hero->setSpacing(20);
    auto* text = new QVBoxLayout;
    text->setSpacing(10);
    m_eyebrow =
        ScreenParts::label("eyebrowLabel", ScreenParts::eyebrowFont(), Brand::muted(), content);
    m_title = ScreenParts::label("titleLabel", titleFont(38), Brand::ink(), content);
    m_subtitle = ScreenParts::label("subtitleLabel", Brand::font(15), Brand::muted(), content);
    text->addStretch();
    text->addWidget(m_eyebrow);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    text->addStretch();
    hero->addLayout(text, 1);
    m_cat = new CatPortrait(200, content);
    hero->addWidget(m_cat, 0, Qt::AlignVCenter);
    return hero;
}

// The card: the note or the run's status, then the consent.
QWidget* SetupView::buildCard(QWidget* content) {
    auto* card = ScreenParts::card("setupCard", content);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 18, 20, 18);
    cardLayout->setSpacing(14);

    m_note = ScreenParts::label("noteLabel", Brand::font(14), Brand::muted(), card);
    m_note->setText(QStringLiteral(
        "По умолчанию — Opus 5. Подготовим набор из семи моделей; переключение доступно в OpenCode."));
    cardLayout->addWidget(m_note);
    cardLayout->addWidget(buildStatusPanel(card));

    m_divider = ScreenParts::divider(card);
    m_divider->setObjectName(QStringLiteral("cardDivider"));
    cardLayout->addWidget(m_divider);
    cardLayout->addWidget(buildConsent(card));
    return card;
}

QWidget* SetupView::buildStatusPanel(QWidget* card) {
    m_statusPanel = new QWidget(card);
    m_statusPanel->setObjectName(QStringLiteral("statusPanel"));
    auto* statusLayout = new QVBoxLayout(m_statusPanel);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    m_statusIcon = new SymbolIcon(m_statusPanel);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusHeading = ScreenParts::label("statusHeading", Brand::font(14, QFont::DemiBold),
                                         Brand::ink(), m_statusPanel);
    headingRow->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    headingRow->addWidget(m_statusHeading, 1);
    statusLayout->addLayout(headingRow);
    m_status = ScreenParts::label("statusLabel", Brand::font(14), Brand::ink(), m_statusPanel);
    // Selectable so a user can copy an error message from the status.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setContentsMargins(28, 0, 0, 0);
    statusLayout->addWidget(m_status);
    m_progress = ScreenParts::progressBar("progressIndicator", QStringLiteral("Ход настройки"),
                                          m_statusPanel);
    statusLayout->addSpacing(2);
    statusLayout->addWidget(m_progress);
    m_downloadCaption =
        ScreenParts::label("downloadCaption", Brand::font(12), Brand::muted(), m_statusPanel);
    m_downloadCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // One short line; wrapping would make the whole screen ask its height for each width.
    m_downloadCaption->setWordWrap(false);
    statusLayout->addWidget(m_downloadCaption);
    return m_statusPanel;
}

QWidget* SetupView::buildConsent(QWidget* card) {
    m_consentBlock = new QWidget(card);
    auto* consentLayout = new QVBoxLayout(m_consentBlock);
    consentLayout->setContentsMargins(0, 0, 0, 0);
    consentLayout->setSpacing(2);
    m_consent = new BrandCheckBox(QStringLiteral("Подключить мой аккаунт Орвека"), m_consentBlock);
    m_consent->setObjectName(QStringLiteral("consentCheck"));
    m_consent->setAccessibleDescription(
        QStringLiteral("В браузере: управление API-ключами, чтение баланса, доступ к MCP."));
    consentLayout->addWidget(m_consent);
    auto* explanation =
        ScreenParts::label("consentExplanation", Brand::font(13), Brand::muted(), m_consentBlock);
    explanation->setText(
        QStringLiteral("В браузере: управление API-ключами, чтение баланса, доступ к MCP."));
    // Indented by the check box's label indent, so the explanation sits under the label text
    // rather than under the box.
    explanation->setContentsMargins(BrandCheckBox::kLabelIndent, 0, 0, 0);
    consentLayout->addWidget(explanation);
    return m_consentBlock;
}

// The primary button, then the row of secondary ones.
void SetupView::buildActions(QWidget* content) {
    m_primary = new BrandButton(QString(), content);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_outer->addWidget(m_primary);
    m_outer->addSpacing(12);

    auto* secondary = new QHBoxLayout;
    secondary->setSpacing(10);
    m_skills = new BrandSecondaryButton(QStringLiteral("Навыки"), content);
    m_skills->setObjectName(QStringLiteral("skillsButton"));
    m_skills->setAccessibleDescription(
        QStringLiteral("Открывает необязательный шаг: навыки OpenCode для ваших рабочих ролей."));
    m_details = new BrandSecondaryButton(QStringLiteral("Сведения и MCP"), content);
    m_details->setObjectName(QStringLiteral("detailsButton"));
    m_details->setAccessibleDescription(QStringLiteral(
        "Открывает сведения о сборке и моделях; оттуда можно проверить MCP или подключить его через CLI."));
    m_close = new BrandSecondaryButton(QStringLiteral("Закрыть"), content);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAccessibleDescription(QStringLiteral("Закрывает окно настройки."));
    secondary->addWidget(m_skills);
    secondary->addWidget(m_details);
    secondary->addStretch();
    secondary->addWidget(m_close);
    m_outer->addLayout(secondary);
}

void SetupView::connectActions() {
    // A click updates the model; refresh then sets the box back under a signal blocker, so the
    // model's own update does not loop back here.
    connect(m_consent, &QCheckBox::toggled, this, [this](bool on) { m_model->setConsent(on); });
    connect(m_primary, &QPushButton::clicked, this, &SetupView::primaryAction);
    connect(m_skills, &QPushButton::clicked, this, [this] { m_model->offerSkills(); });
    connect(m_details, &QPushButton::clicked, this, [this] {
        // Nothing happens until the owner sets an action with setDetailsAction.
        if (m_detailsAction)
            m_detailsAction();
    });
    // Asks the window to close, so the window's own close rule decides.
    connect(m_close, &QPushButton::clicked, this, [this] { window()->close(); });
}

void SetupView::setDetailsAction(std::function<void()> action) {
    m_detailsAction = std::move(action);
}

void SetupView::primaryAction() {
    // Ready opens the client; idle and failed both start the run, so the same button serves as a
    // retry.
    if (m_model->ready())
        m_model->openClient();
    else
        m_model->start();
}

void SetupView::resizeEvent(QResizeEvent* event) {
    BrandScrollArea::resizeEvent(event);
    // The room the window gives, not the viewport's: a scroll bar coming and going must not
    // flip the form back and forth.
    const QSize room = size();
    const bool compact = room.width() < kCompactWidth || room.height() < kCompactHeight;
    // Only a change of form re-applies it, so an ordinary resize does not reset fonts and sizes.
    if (compact != m_compact)
        applyForm(compact);
}

void SetupView::applyForm(bool compact) {
    m_compact = compact;
    const int padding = compact ? 20 : 28;
    // Slightly less room on top, under the header: margins of 20, 14, 20, 20 in the compact form
    // and 28, 22, 28, 28 in the wide one.
    m_outer->setContentsMargins(padding, padding - 6, padding, padding);
    m_title->setFont(titleFont(compact ? 27 : 38));
    m_cat->setSide(compact ? 132 : 200);
}

void SetupView::refresh() {
    const auto& model = *m_model;
    const bool busy = model.busy();
    const bool ready = model.ready();
    const bool failed = model.failed();
    const QString status = QString::fromStdString(model.status());

    m_eyebrow->setText(ready ? QStringLiteral("ВСЁ ДЛЯ ПЕРВОГО ШАГА")
                             : QStringLiteral("OPENCODE + Орвек"));
    // Failure wins over ready. A busy status mentioning the browser, as in the sign-in step's
    // "…вход в Орвек в браузере…", gets the sign-in title.
    if (failed)
        m_title->setText(QStringLiteral("Продолжим, когда всё готово"));
    else if (ready)
        m_title->setText(QStringLiteral("Орвек подключён"));
    else if (busy && status.contains(QStringLiteral("браузер")))
        m_title->setText(QStringLiteral("Завершите вход в браузере"));
    else if (busy)
        m_title->setText(QStringLiteral("Готовим ваше рабочее место"));
    else
        m_title->setText(QStringLiteral("Орвек для\nваших задач."));
    m_subtitle->setText(
        ready
            ? QStringLiteral(
                  "Модели подключены. MCP проверяется отдельно; навыки можно добавить сейчас или позже.")
            : QStringLiteral("Настроим OpenCode для работы с моделями Орвека."));

    // Idle means nothing has run yet: the note shows in place of the status panel.
    const bool idle = !busy && !failed && !ready;
    m_note->setVisible(idle);
    m_statusPanel->setVisible(!idle);
    if (failed) {
        m_statusHeading->setText(QStringLiteral("Подключение не завершено"));
        m_statusIcon->setSymbol(QStringLiteral("exclamationmark.circle"), Brand::error());
        ScreenParts::setTextColor(m_statusHeading, Brand::error());
    } else if (ready) {
        m_statusHeading->setText(QStringLiteral("Основная настройка готова"));
        m_statusIcon->setSymbol(QStringLiteral("checkmark.circle"), Brand::ink());
        ScreenParts::setTextColor(m_statusHeading, Brand::ink());
    } else {
        m_statusHeading->setText(QStringLiteral("Настройка выполняется"));
        m_statusIcon->setSymbol(QStringLiteral("clock"), Brand::ink());
        ScreenParts::setTextColor(m_statusHeading, Brand::ink());
    }
    m_status->setText(status);
    ScreenParts::setTextColor(m_status, failed ? Brand::error() : Brand::ink());
    m_progress->setVisible(busy);
    // Outside a run the download is treated as absent, so the caption hides and the bar goes back
    // to a busy range.
    showDownload(busy ? model.downloadProgress() : std::nullopt);

    // The consent and its divider only show while a run can still be started or retried.
    const bool offerConsent = !ready && !busy;
    m_consentBlock->setVisible(offerConsent);
    m_divider->setVisible(offerConsent);
    {
        const QSignalBlocker quiet(m_consent);
        m_consent->setChecked(model.consent());
    }
    m_consent->setEnabled(!busy);

    if (busy)
        m_primary->setText(QStringLiteral("Настройка выполняется…"));
    else if (ready)
        m_primary->setText(QStringLiteral("Открыть OpenCode"));
    else if (failed)
        m_primary->setText(QStringLiteral("Повторить подключение"));
    else
        m_primary->setText(QStringLiteral("Установить и подключить"));
    // Enabled once ready, or when idle or failed with consent given; always disabled while busy.
    m_primary->setEnabled(!busy && (ready || model.consent()));
    m_primary->setAccessibleDescription(primaryDescription(busy, ready, failed, model.consent()));

    m_skills->setVisible(ready);
    // Details and Close are disabled during a run, so a run cannot be left from these buttons.
    m_details->setEnabled(!busy);
    m_close->setEnabled(!busy);
}

// The bar fills by the received share when the size is known and otherwise keeps moving, with
// the megabytes so far written beneath it; the status text above it never changes for this.
void SetupView::showDownload(const std::optional<installer::DownloadProgress>& download) {
    m_downloadCaption->setVisible(download.has_value());
    if (!download) {
        m_progress->setRange(0, 0);
        m_downloadCaption->clear();
        return;
    }
    if (download->expected) {
        const auto expected = *download->expected;
        // Clamped so the bar never passes its end and the caption never shows more received than
        // expected. With 48,600,000 of 121,400,000 bytes the value is 400 of 1000 and the caption
        // reads "49 из 121 МБ".
        const auto shown = std::min(download->received, expected);
        m_progress->setRange(0, kProgressSteps);
        m_progress->setValue(static_cast<int>(shown * kProgressSteps / expected));
        m_downloadCaption->setText(
            QStringLiteral("%1 из %2 МБ").arg(megabytes(shown), megabytes(expected)));
    } else {
        m_progress->setRange(0, 0);
        m_downloadCaption->setText(
            QStringLiteral("Получено %1 МБ").arg(megabytes(download->received)));
    }
    // Screen readers get the same words as the caption.
    m_progress->setAccessibleDescription(m_downloadCaption->text());
}

} // namespace orvek::app
