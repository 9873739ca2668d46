#include "app/FocusRing.h"

#include <utility>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/Brand.h"

namespace orvek::app {

namespace {

constexpr const char* kShownProperty = "keyboardFocusRing";
constexpr const char* kOverlayName = "focusRing";

bool fromKeyboard(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

// The window, or the content of the scroll area the control sits in, so that the ring scrolls
// with the control and is clipped where the control is.
QWidget* hostOf(QWidget& control) {
    QWidget* at = &control;
    while (!at->isWindow()) {
        QWidget* parent = at->parentWidget();
        if (parent == nullptr)
            break;
        if (const auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
            area != nullptr && area->viewport() == parent)
            return at;
        at = parent;
    }
    return at;
}

} // namespace

// Follows one control's focus and tells the overlay when to draw its ring.
class FocusRingTracker : public QObject {
public:
    FocusRingTracker(QWidget& control, qreal radius, FocusRing::Shape shape)
        : QObject(&control), m_control(control), m_radius(radius), m_shape(std::move(shape)) {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_control)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn: {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Qt marks the window when a real key moved the focus; a dialog opening also says
            // "Tab" for the focus it hands its first control. Coming back to the window keeps
            // what the keyboard had shown before it left.
            if (reason != Qt::ActiveWindowFocusReason)
                m_keyboard = fromKeyboard(reason) &&
                             m_control.window()->testAttribute(Qt::WA_KeyboardFocusChange);
            update();
            break;
        }
        case QEvent::FocusOut: {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                m_keyboard = false;
            update();
            break;
        }
        case QEvent::KeyPress: {
            // Tab in a window with one control keeps the focus where it is: still the keyboard's.
            const auto key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                m_keyboard = true;
                update();
            }
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::EnabledChange:
            update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void update() {
        const bool shown =
            m_keyboard && m_control.hasFocus() && m_control.isVisible() && m_control.isEnabled();
        m_control.setProperty(kShownProperty, shown);
        if (shown) {
            FocusRing::overlayFor(m_control).ring(&m_control, m_radius, m_shape);
        } else if (auto* overlay = hostOf(m_control)->findChild<FocusRing*>(
                       QString::fromLatin1(kOverlayName), Qt::FindDirectChildrenOnly)) {
            overlay->release(&m_control);
        }
    }

    QWidget& m_control;
    qreal m_radius;
    FocusRing::Shape m_shape;
    bool m_keyboard = false;
};

void FocusRing::attach(QWidget& control, qreal radius, Shape shape) {
    if (control.property(kShownProperty).isValid())
        return;
    // The Mac style's own ring would be drawn beside the brand's.
    control.setAttribute(Qt::WA_MacShowFocusRect, false);
    control.setProperty(kShownProperty, false);
    new FocusRingTracker(control, radius, std::move(shape));
}

bool FocusRing::shownOn(const QWidget& control) {
    return control.property(kShownProperty).toBool();
}

FocusRing::FocusRing(QWidget& host) : QWidget(&host) {
    setObjectName(QString::fromLatin1(kOverlayName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host.rect());
    host.installEventFilter(this);
    hide();
}

FocusRing& FocusRing::overlayFor(QWidget& control) {
    QWidget* host = hostOf(control);
    if (auto* overlay = host->findChild<FocusRing*>(QString::fromLatin1(kOverlayName),
                                                    Qt::FindDirectChildrenOnly))
        return *overlay;
    return *new FocusRing(*host);
}

void FocusRing::ring(QWidget* control, qreal radius, Shape shape) {
    m_control = control;
    m_radius = radius;
    m_shape = std::move(shape);
    show();
    raise();
    update();
}

void FocusRing::release(const QWidget* control) {
    if (m_control != control)
        return;
    m_control = nullptr;
    hide();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!m_control || !m_control->isVisible())
        return;
    const QRectF shape = m_shape ? m_shape(*m_control) : QRectF(m_control->rect());
    const QRectF area = shape.translated(m_control->mapTo(parentWidget(), QPoint(0, 0)));
    const qreal middle = kGap + kWidth / 2;
    QPainterPath ring;
    ring.addRoundedRect(area.adjusted(-middle, -middle, middle, middle), m_radius + middle,
                        m_radius + middle);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Brand::ink(), kWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ring);
}

} // namespace orvek::app
