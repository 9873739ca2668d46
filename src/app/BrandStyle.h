#pragma once

#include <QProxyStyle>

namespace orvek::app {

/// The application's style: the platform's own where it has one that fits the brand (the Mac's),
/// Fusion elsewhere, with every focus mark of the style taken away (dotted rectangles, highlighted
/// outlines, the Mac's blue ring); the brand draws its own ring, only for the keyboard (FocusRing).
class BrandStyle : public QProxyStyle {
    Q_OBJECT

public:
    BrandStyle();

    /// The name of the style drawn beneath the brand on this platform.
    [[nodiscard]] static QString baseStyleName();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace orvek::app
