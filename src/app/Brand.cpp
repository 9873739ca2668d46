/*
 * Gives the wizard its look from files in the bundled resources. resourceFile resolves a name
 * against the bundled resource folder. Font registration, the art and the appearance all build on
 * it: the appearance sets the style, a light scheme, the brand palette and the default font for
 * the whole application.
 */
#include "app/Brand.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QString>
#include <QStyleHints>

#include "app/BrandStyle.h"
#include "setup/DefaultServices.h"

namespace orvek::app {
namespace {

// Returns an empty path when there are no bundled resources, so the art comes out as a null pixmap
// and registerFont skips each face.
QString resourceFile(const QString& name) {
    const auto resources = setup::bundledResources();
    if (!resources)
        return {};
    return QString::fromStdString((*resources / name.toStdString()).string());
}

} // namespace

// Takes each channel from its byte; for example 0xB9FF00 gives red 185, green 255 and blue 0.
QColor Brand::color(std::uint32_t rgb) {
    return QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFFu),
                           static_cast<int>((rgb >> 8) & 0xFFu), static_cast<int>(rgb & 0xFFu));
}

QFont Brand::font(qreal points, QFont::Weight weight) {
    QFont font(QString::fromLatin1(kFontFamily));
    // Without the brand font the nearest sans face stands in.
    font.setStyleHint(QFont::SansSerif);
    // Points become a rounded pixel size, so 13.4 draws at 13 pixels.
    font.setPixelSize(qRound(points));
    font.setWeight(weight);
    return font;
}

QPixmap Brand::art(qreal devicePixelRatio) {
    const QString base = QString::fromLatin1(kArtResource);
    // A dense screen first tries the @2x file at ratio 2, so it keeps the 1x logical size. If that
    // file is missing, it falls back to the plain one.
    if (devicePixelRatio > 1.0) {
        QPixmap sharp(resourceFile(base + QStringLiteral("@2x.png")));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return QPixmap(resourceFile(base + QStringLiteral(".png")));
}

void Brand::registerFont() {
    for (const auto& face : kFontFaces) {
        const QString path =
            resourceFile(QString::fromLatin1(face.resource) + QStringLiteral(".ttf"));
        if (!path.isEmpty())
            QFontDatabase::addApplicationFont(path);
    }
}

void Brand::applyAppearance(QApplication& application) {
    // QApplication takes ownership of the style object.
    QApplication::setStyle(new BrandStyle);
    // The window is designed for a light look; a dark system theme must not invert it. Older
    // Qt leaves that to the bundle's NSRequiresAquaSystemAppearance.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
#endif
    QPalette palette;
    palette.setColor(QPalette::Window, canvas());
    palette.setColor(QPalette::WindowText, ink());
    palette.setColor(QPalette::Base, panel());
    palette.setColor(QPalette::AlternateBase, canvas());
    palette.setColor(QPalette::Text, ink());
    palette.setColor(QPalette::Button, panel());
    palette.setColor(QPalette::ButtonText, ink());
    palette.setColor(QPalette::Highlight, lime());
    palette.setColor(QPalette::HighlightedText, ink());
    palette.setColor(QPalette::ToolTipBase, panel());
    palette.setColor(QPalette::ToolTipText, ink());
    palette.setColor(QPalette::PlaceholderText, muted());
    // Only the text roles get a greyed disabled colour; the other roles keep their active colours.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted());
    palette.setColor(QPalette::Disabled, QPalette::Text, muted());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted());
    application.setPalette(palette);
    application.setFont(font(13));
}

} // namespace orvek::app
