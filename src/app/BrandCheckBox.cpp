/*
 * Paints a check box as a rounded 20-pixel square at the left, with the label starting at x = 32.
 * boxIn places the square both for painting and for the focus ring, so the two stay in step.
 * hitButton makes the whole widget clickable, label included.
 */
#include "app/BrandCheckBox.h"

#include <QPainter>
#include <QPainterPath>

#include "app/Brand.h"
#include "app/FocusRing.h"

namespace orvek::app {

BrandCheckBox::BrandCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(Brand::font(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Round the box, as the Mac rings a check box, whether it is ticked or not.
    FocusRing::attach(*this, kRadius, [](const QWidget& box) { return boxIn(box.rect()); });
}

QRectF BrandCheckBox::boxIn(const QRect& bounds) {
    // The box sits 1.5 in from the left and is centred vertically: in a 30-tall widget its top is
    // at (30 - 20) / 2 = 5.
    return {1.5, bounds.top() + (bounds.height() - kBox) / 2.0, kBox, kBox};
}

QSize BrandCheckBox::sizeHint() const {
    // The height is the taller of the box and a text line, plus 4.
    return {kLabelIndent + fontMetrics().horizontalAdvance(text()) + 4,
            std::max(kBox + 4, fontMetrics().height() + 4)};
}

QSize BrandCheckBox::minimumSizeHint() const {
    return sizeHint();
}

bool BrandCheckBox::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void BrandCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxIn(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    const bool on = isChecked();
    painter.fillPath(shape, on ? Brand::lime() : Brand::panel());
    QColor outline = isEnabled() ? Brand::ink() : Brand::border();
    // Only an unticked, enabled box that is not under the mouse gets the muted outline; hovering
    // turns it ink.
    if (!on && isEnabled() && !underMouse())
        outline = Brand::muted();
    painter.setPen(QPen(outline, 1.5));
    painter.drawPath(shape);
    if (on) {
        QPainterPath tick;
        // The tick's points are fixed offsets from the box's edges, sized for the 20-pixel box.
        tick.moveTo(box.left() + 5.0, box.center().y() + 0.5);
        tick.lineTo(box.left() + 8.6, box.bottom() - 5.5);
        tick.lineTo(box.right() - 4.5, box.top() + 5.5);
        painter.setPen(QPen(Brand::ink(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tick);
    }
    painter.setPen(isEnabled() ? Brand::ink() : Brand::muted());
    painter.setFont(font());
    const QRect label(kLabelIndent, 0, width() - kLabelIndent, height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace orvek::app
