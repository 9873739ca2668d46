/*
 * Paints the primary push button itself rather than leaving it to the style. paintEvent picks a
 * fill from the enabled, pressed and hover states, fills a rounded rectangle inset by one pixel,
 * outlines it in ink only when enabled, and centres the label. The constructor attaches the
 * keyboard focus ring to the same inset rectangle, so the ring and the body line up.
 */
#include "app/BrandButton.h"

#include <QPainter>
#include <QPainterPath>

#include "app/Brand.h"
#include "app/FocusRing.h"

namespace orvek::app {

BrandButton::BrandButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(Brand::font(14, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FocusRing::attach(*this, kRadius, [](const QWidget& button) {
        return QRectF(button.rect()).adjusted(1, 1, -1, -1);
    });
}

QSize BrandButton::sizeHint() const {
    // A 100-pixel label asks for 156 by 46, which is 28 pixels of padding on each side.
    return {fontMetrics().horizontalAdvance(text()) + 56, kHeight};
}

QSize BrandButton::minimumSizeHint() const {
    return {120, kHeight};
}

void BrandButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = Brand::lime();
    QColor label = Brand::ink();
    // Disabled takes priority over pressed, and pressed over hover.
    if (!isEnabled()) {
        fill = Brand::border();
        label = Brand::muted();
    } else if (isDown()) {
        fill = fill.darker(112);
    } else if (underMouse()) {
        fill = fill.darker(104);
    }
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(shape, fill);
    if (isEnabled()) {
        painter.setPen(QPen(Brand::ink(), 1.0));
        painter.drawPath(shape);
    }
    painter.setPen(label);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace orvek::app
