/*
 * Changes only the display text of a file system source. Folders read «Папка» in the type column,
 * and modification dates use Russia's short format. Every other role, column, invalid index or
 * non-file-system source passes through unchanged.
 */
#include "app/FolderListModel.h"

#include <QFileSystemModel>
#include <QLocale>

namespace orvek::app {

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == kTypeColumn && files->isDir(source))
        return QStringLiteral("Папка");
    if (index.column() == kModifiedColumn)
        return QLocale(QLocale::Russian, QLocale::Russia)
            .toString(files->lastModified(source), QLocale::ShortFormat);
    return QIdentityProxyModel::data(index, role);
}

} // namespace orvek::app
