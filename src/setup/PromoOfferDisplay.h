#pragma once

#include "promo/VerifiedPromoOffer.h"

namespace orvek::setup {

/// Where the model shows the promo offer once the skills step closes; the application
/// implements it with the window system.
class PromoOfferDisplay {
public:
    virtual ~PromoOfferDisplay() = default;
    /// Runs the alert on the interface thread until the user leaves it.
    virtual void show(const promo::VerifiedPromoOffer& offer) = 0;
};

} // namespace orvek::setup
