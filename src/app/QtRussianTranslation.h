#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace orvek::app {

/// Qt's own texts in Russian (the file dialog's columns, tooltips and menus, the standard
/// buttons, the text fields' menus), installed on the application while this lives, whatever
/// language the system speaks: the wizard speaks only Russian. Make it after the application.
class QtRussianTranslation {
public:
    /// The catalogue's file, as Qt's translations package names it.
    static constexpr const char* kCatalogue = "qtbase_ru.qm";

    QtRussianTranslation();
    ~QtRussianTranslation();
    QtRussianTranslation(const QtRussianTranslation&) = delete;
    QtRussianTranslation& operator=(const QtRussianTranslation&) = delete;

    /// Whether the catalogue was found and installed; Qt's texts stay English otherwise.
    [[nodiscard]] bool isInstalled() const noexcept { return m_installed; }
    /// The file installed; empty when none was found.
    [[nodiscard]] const QString& file() const noexcept { return m_file; }
    /// Where the catalogue is looked for, in order: the bundle's resources, then Qt's own
    /// translations folder.
    [[nodiscard]] static QStringList folders();

private:
    QTranslator m_translator;
    QString m_file;
    bool m_installed = false;
};

} // namespace orvek::app
