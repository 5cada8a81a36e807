#ifndef VELUMO_ANALYSIS_WHOLENUMBER_H
#define VELUMO_ANALYSIS_WHOLENUMBER_H

#include <cmath>

// Truncation toward zero that ignores rounding noise: a value within 1e-9 of
// a whole number is taken as that number first. A coefficient or mean whose
// exact value is whole (a flat block grid gives Y(0,0) = 1024) may come out of
// a double computation as 1023.9999999999998; plain truncation would then
// depend on the order of the arithmetic. Always returns +0.0, never -0.0, so
// the stored bytes of a zero do not depend on the sign of a tiny remainder.
inline double truncateWhole(double value)
{
    const double nearest = std::round(value);
    if (std::fabs(value - nearest) <= 1e-9)
        value = nearest;
    return std::trunc(value) + 0.0;
}

#endif
