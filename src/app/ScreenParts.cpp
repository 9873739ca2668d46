/*
 * Factory helpers that create and style the widgets the wizard's screens share. Each returns a new
 * widget owned by the given parent, colours it from the brand palette, and leaves layout to the
 * caller.
 */
#include "app/ScreenParts.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QScrollArea>

#include "app/Brand.h"

namespace orvek::app {

// The content and the viewport both get the canvas colour and fill their background, so no other
// colour shows around the content's edges.
QWidget* ScreenParts::canvas(QScrollArea& area, const char* name) {
    auto* content = new QWidget(&area);
    content->setObjectName(QString::fromLatin1(name));
    content->setAutoFillBackground(true);
    QPalette canvas = content->palette();
    canvas.setColor(QPalette::Window, Brand::canvas());
    content->setPalette(canvas);
    area.viewport()->setPalette(canvas);
    area.viewport()->setAutoFillBackground(true);
    return content;
}

QLabel* ScreenParts::label(const QString& name, const QFont& font, const QColor& color,
                           QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

// Only the window-text role changes; the label's other palette colours stay as they were.
void ScreenParts::setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QFont ScreenParts::eyebrowFont() {
    QFont font = Brand::font(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

QFrame* ScreenParts::card(const char* name, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QString::fromLatin1(name));
    // The selector names this frame by its object name, so the style does not spread to frames
    // inside the card, such as a divider.
    card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                       " border-radius: 16px; }")
            .arg(card->objectName(), Brand::panel().name(), Brand::border().name()));
    return card;
}

QFrame* ScreenParts::divider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(Brand::border().name()));
    return divider;
}

QProgressBar* ScreenParts::progressBar(const char* name, const QString& accessibleName,
                                       QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setAccessibleName(accessibleName);
    // A range of 0 to 0 makes Qt draw a moving busy bar rather than a share filled.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                       " QProgressBar::chunk { background: %2; border-radius: 3px; }")
            .arg(Brand::border().name(), Brand::ink().name()));
    return bar;
}

} // namespace orvek::app
