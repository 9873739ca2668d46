#include "app/BrandStyle.h"

#include <QStyleFactory>
#include <QStyleOption>

namespace orvek::app {
namespace {

QStyle* createBase() {
    if (auto* style = QStyleFactory::create(BrandStyle::baseStyleName()))
        return style;
    // A Mac build without Qt's style plugin still has Fusion, which is built in.
    return QStyleFactory::create(QStringLiteral("Fusion"));
}

// Draws with the focus taken out of `option`, so the base style adds no mark of its own (Fusion
// outlines a focused box or button in its highlight colour besides the dotted rectangle). The
// options a widget passes are its own temporaries; the flag is put back before returning.
class WithoutFocus {
public:
    explicit WithoutFocus(const QStyleOption* option)
        : m_option(const_cast<QStyleOption*>(option)),
          m_state(option != nullptr ? option->state : QStyle::State_None) {
        if (m_option != nullptr)
            m_option->state &= ~(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
    }
    ~WithoutFocus() {
        if (m_option != nullptr)
            m_option->state = m_state;
    }
    WithoutFocus(const WithoutFocus&) = delete;
    WithoutFocus& operator=(const WithoutFocus&) = delete;

private:
    QStyleOption* m_option;
    QStyle::State m_state;
};

} // namespace

BrandStyle::BrandStyle() : QProxyStyle(createBase()) {}

QString BrandStyle::baseStyleName() {
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    // Linux has no platform look the brand could sit on; Fusion draws the same everywhere.
    return QStringLiteral("Fusion");
#endif
}

void BrandStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    // The dotted rectangle Fusion draws around a focused label or inside a button.
    if (element == PE_FrameFocusRect)
        return;
    const WithoutFocus plain(option);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void BrandStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // The Mac style's blue ring around fields and buttons; the brand's ring replaces it.
    if (element == CE_FocusFrame)
        return;
    const WithoutFocus plain(option);
    QProxyStyle::drawControl(element, option, painter, widget);
}

void BrandStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    const WithoutFocus plain(option);
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace orvek::app
