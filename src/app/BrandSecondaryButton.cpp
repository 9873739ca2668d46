/*
 * Paints the secondary push button as a rounded rectangle inset by half a pixel, so its 1-point
 * outline falls on whole pixels. The fill and outline follow the button's state, and the label is
 * centred. The focus ring goes round the same inset rectangle.
 */
#include "app/BrandSecondaryButton.h"

#include <QPainter>
#include <QPainterPath>

#include "app/Brand.h"
#include "app/FocusRing.h"

namespace orvek::app {

BrandSecondaryButton::BrandSecondaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(Brand::font(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FocusRing::attach(*this, kRadius, [](const QWidget& button) {
        return QRectF(button.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    });
}

QSize BrandSecondaryButton::sizeHint() const {
    // The preferred width pads the label by 20 on each side and the minimum by 12: a 60-pixel
    // label gives 100 and 84.
    return {fontMetrics().horizontalAdvance(text()) + 40, kHeight};
}

QSize BrandSecondaryButton::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 24, kHeight};
}

void BrandSecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Brand::panel();
    QColor outline = Brand::border();
    QColor label = Brand::ink();
    // Disabled takes priority over pressed, which also darkens the fill; hover only turns the
    // outline ink.
    if (!isEnabled()) {
        fill = Brand::canvas();
        label = Brand::muted();
    } else if (isDown()) {
        fill = Brand::border();
        outline = Brand::ink();
    } else if (underMouse()) {
        outline = Brand::ink();
    }
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(outline, 1.0));
    painter.drawPath(shape);
    painter.setPen(label);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace orvek::app
