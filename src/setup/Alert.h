#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvek::setup {

/// One button of an alert: its label, and what it does when the label alone does not say it
/// (read out by assistive technologies; may be empty).
struct AlertButton {
    std::string label;
    std::string description;

    friend bool operator==(const AlertButton&, const AlertButton&) = default;
};

/// A one-line field under an alert's texts whose text the user can select and copy but never
/// edit, as a Mac alert's accessory view.
struct AlertField {
    /// The identity the window system gives the field, by which tests and tools find it.
    std::string id;
    std::string text;
    /// What assistive technologies call the field and say it is for.
    std::string accessibleName;
    std::string accessibleDescription;
    /// Its size in points.
    int width = 0;
    int height = 0;

    friend bool operator==(const AlertField&, const AlertField&) = default;
};

/// One modal alert of the wizard as the window system shows it: a title, an informative text,
/// an optional field, and buttons in this order, the first being the default one.
struct Alert {
    /// The identity the window system gives the alert, by which tests and tools find it.
    std::string id;
    std::string title;
    std::string informativeText;
    std::vector<AlertButton> buttons;
    /// The button Escape and the close box press: the one that leaves without acting.
    std::size_t escape = 0;
    std::optional<AlertField> field;
    /// The platform's informational style; its icon shows only when the brand art is missing.
    bool informational = true;

    friend bool operator==(const Alert&, const Alert&) = default;
};

} // namespace orvek::setup
