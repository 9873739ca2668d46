#pragma once

#include <vector>

#include <QStringList>

class QAbstractButton;
class QMessageBox;
class QPushButton;

namespace orvek::app {

/// The look every alert of the wizard shares: the brand art as its icon (when the resources
/// hold it), the canvas colour, the brand font and lime default button.
class BrandAlert {
public:
    /// Styles `box` once its texts and buttons are set.
    static void apply(QMessageBox& box);
    /// Gives a button added after `apply` the same font, keyboard behaviour and focus ring.
    static void prepareButton(QAbstractButton& button);
    /// Adds `labels` as the Mac lays out an alert's buttons: the first is the default and sits at
    /// the right, the others to its left in the order given, so [A, B, C] read C, B, A. Tab walks
    /// them as they read. Returns the buttons in the order of `labels`.
    static std::vector<QPushButton*> addButtons(QMessageBox& box, const QStringList& labels);
};

} // namespace orvek::app
