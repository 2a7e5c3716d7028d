// Coefficients and reset of the half-band decimator.
#include "core/HalfBandFilter.h"

namespace ka
{

HalfBandFilter::HalfBandFilter()
{
    a1_.a = 0.0798664f;
    a2_.a = 0.5453537f;
    b1_.a = 0.2838293f;
    b2_.a = 0.8344119f;
}

void HalfBandFilter::clear()
{
    a1_.clear();
    a2_.clear();
    b1_.clear();
    b2_.clear();
    lastA_ = lastB_ = delayedB_ = 0.0f;
}

} // namespace ka
