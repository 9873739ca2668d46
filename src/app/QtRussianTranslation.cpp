#include "app/QtRussianTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace orvek::app {

QStringList QtRussianTranslation::folders() {
    // A bundle carries its own copy: the folder Qt names inside a deployed bundle is not shipped.
    return {
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QtRussianTranslation::QtRussianTranslation() {
    const QString name = QString::fromLatin1(kCatalogue);
    for (const auto& folder : folders()) {
        const QString path = QDir(folder).filePath(name);
        // Only the exact file: QTranslator would otherwise try shortened names of its own.
        if (!QFileInfo(path).isFile() || !m_translator.load(path))
            continue;
        m_installed = QCoreApplication::installTranslator(&m_translator);
        if (m_installed)
            m_file = path;
        return;
    }
}

QtRussianTranslation::~QtRussianTranslation() {
    if (m_installed)
        QCoreApplication::removeTranslator(&m_translator);
}

} // namespace orvek::app
