#pragma once

// Math.min and Math.max as the page's engine has them: a NaN on either side
// gives NaN (std::min and std::max give one side or the other), so that a
// character with a broken rectangle ends up where the page's would.

#include <cmath>
#include <limits>

namespace kobalune::characters {

inline double js_min(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return b < a ? b : a;
}

inline double js_max(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return b > a ? b : a;
}

} // namespace kobalune::characters
