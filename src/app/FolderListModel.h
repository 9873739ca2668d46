#pragma once

#include <QIdentityProxyModel>

namespace orvek::app {

/// The folder dialog's list with its type and date columns in Russian whatever the system's
/// language, as the rest of the wizard: Qt's catalogue has no Russian for a folder's type in
/// Qt 6, and its dates follow the system's locale.
class FolderListModel final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    /// The columns of Qt's file system model.
    static constexpr int kTypeColumn = 2;
    static constexpr int kModifiedColumn = 3;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
};

} // namespace orvek::app
