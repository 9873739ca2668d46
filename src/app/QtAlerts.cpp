#include "app/QtAlerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/Brand.h"
#include "app/BrandAlert.h"
#include "app/FocusRing.h"

namespace orvek::app {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The grid column of the informative text, which the icon's column and spacer precede.
int textColumnOf(const QMessageBox& box, QGridLayout& grid) {
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    const int index = text != nullptr ? grid.indexOf(text) : -1;
    if (index < 0)
        return grid.columnCount() - 1;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid.getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return column;
}

constexpr int kFieldRadius = 8;

// The field under the texts; the box must be styled already, as styling rebuilds its grid.
void addField(QMessageBox& box, const setup::AlertField& field) {
    auto* edit = new QLineEdit(qt(field.text));
    edit->setObjectName(qt(field.id));
    edit->setReadOnly(true);
    edit->setFixedSize(field.width, field.height);
    edit->setFont(Brand::font(14, QFont::DemiBold));
    edit->setAccessibleName(qt(field.accessibleName));
    edit->setAccessibleDescription(qt(field.accessibleDescription));
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: %1;"
                                       " border: 1px solid %2; border-radius: %3px;"
                                       " padding: 0 10px; }")
                            .arg(Brand::ink().name(), Brand::border().name())
                            .arg(kFieldRadius));
    FocusRing::attach(*edit, kFieldRadius);
    // QMessageBox has no accessory view: the field goes into its grid under the texts, in the
    // texts' column as an accessory sits on a Mac.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(edit, row - 1, textColumnOf(box, *grid), 1, 1, Qt::AlignLeft);
        // The buttons move one row down, below the field.
        if (auto* buttons = box.findChild<QWidget*>(QStringLiteral("qt_msgbox_buttonbox"))) {
            grid->removeWidget(buttons);
            grid->addWidget(buttons, row, 0, 1, grid->columnCount());
        }
    }
}

} // namespace

QtAlerts::QtAlerts(QWidget* parent) : m_parent(parent) {}

std::unique_ptr<QMessageBox> QtAlerts::build(const setup::Alert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setObjectName(qt(alert.id));
    if (alert.informational)
        box->setIcon(QMessageBox::Information);
    box->setText(qt(alert.title));
    box->setInformativeText(qt(alert.informativeText));
    BrandAlert::apply(*box);
    if (alert.field)
        addField(*box, *alert.field);
    // Added last, into the button box that sits below any field.
    QStringList labels;
    for (const auto& button : alert.buttons)
        labels << qt(button.label);
    const auto buttons = BrandAlert::addButtons(*box, labels);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setAccessibleDescription(qt(alert.buttons[i].description));
    if (alert.escape < buttons.size())
        box->setEscapeButton(buttons[alert.escape]);
    return box;
}

QWidget* QtAlerts::shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QDialog*>(window) != nullptr)
            return window;
    return nullptr;
}

std::size_t QtAlerts::run(const setup::Alert& alert) {
    const auto box = build(alert, m_parent);
    box->exec();
    // The box lists its buttons by role, not in the alert's order: the label tells which.
    const auto* clicked = box->clickedButton();
    if (clicked == nullptr)
        return alert.buttons.size();
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (clicked->text() == qt(alert.buttons[i].label))
            return i;
    return alert.buttons.size();
}

void QtAlerts::runProgress(const setup::Alert& alert) {
    const auto box = build(alert, m_parent);
    const QPointer<QMessageBox> outer = m_progress;
    m_progress = box.get();
    // exec spins the event loop, so the task that ends the alert runs while it is up.
    box->exec();
    m_progress = outer;
}

void QtAlerts::closeProgress() {
    if (!m_progress)
        return;
    m_progress->done(QMessageBox::Cancel);
    m_progress->hide();
}

void QtAlerts::copyToClipboard(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(qt(text));
}

} // namespace orvek::app
