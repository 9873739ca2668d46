#pragma once

#include <QString>

class QColor;
class QFont;
class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QWidget;

namespace orvek::app {

/// The pieces the wizard's screens are built from, so the setup and the skills screen set them
/// up alike.
class ScreenParts {
public:
    /// The content `area` scrolls, on the brand's canvas from edge to edge, named `name`.
    [[nodiscard]] static QWidget* canvas(QScrollArea& area, const char* name);
    /// A wrapping label named `name` that never reads its text as markup: screens show paths
    /// and engine messages in them.
    [[nodiscard]] static QLabel* label(const QString& name, const QFont& font, const QColor& color,
                                       QWidget* parent);
    static void setTextColor(QLabel* label, const QColor& color);
    /// The small spaced capitals above a screen's title.
    [[nodiscard]] static QFont eyebrowFont();
    /// A white card with the brand's border and round corners, named `name`.
    [[nodiscard]] static QFrame* card(const char* name, QWidget* parent);
    /// A line one point high in the border colour.
    [[nodiscard]] static QFrame* divider(QWidget* parent);
    /// A thin bar that keeps moving until it is given a range.
    [[nodiscard]] static QProgressBar* progressBar(const char* name, const QString& accessibleName,
                                                   QWidget* parent);
};

} // namespace orvek::app
