#pragma once

#include <functional>

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace orvek::app {

/// The brand's mark of keyboard focus: a rounded ink ring just outside a control, shown while the
/// control holds a focus that Tab, Backtab or a shortcut gave it. A click or the program moving
/// the focus (a window opening on its default button) shows none. The ring is drawn by an
/// overlay over the control's surroundings, so it may reach outside the control's own rectangle.
class FocusRing : public QWidget {
    Q_OBJECT

public:
    /// The part of a control the ring goes round, in the control's coordinates.
    using Shape = std::function<QRectF(const QWidget& control)>;

    /// Rings `control` (its `shape`, by default its whole rectangle, with corners of `radius`)
    /// whenever the keyboard gives it the focus. A second call for the same control changes
    /// nothing.
    static void attach(QWidget& control, qreal radius, Shape shape = {});
    /// Whether `control` shows the ring now.
    [[nodiscard]] static bool shownOn(const QWidget& control);

    /// The space between the control's edge and the ring, and the ring's width.
    static constexpr qreal kGap = 2.0;
    static constexpr qreal kWidth = 2.0;
    /// How far outside the shape the ring reaches.
    static constexpr qreal kReach = kGap + kWidth;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusRing(QWidget& host);

    friend class FocusRingTracker;
    // The overlay of the widget that `control`'s ring is drawn on, created on first use.
    static FocusRing& overlayFor(QWidget& control);
    void ring(QWidget* control, qreal radius, Shape shape);
    void release(const QWidget* control);

    QPointer<QWidget> m_control;
    qreal m_radius = 0;
    Shape m_shape;
};

} // namespace orvek::app
