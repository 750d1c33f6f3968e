#include "base/numbers.h"

#include <cmath>
#include <limits>

namespace kobalune {

namespace {

// Every bound is compared as a double that is exactly representable: 2^31,
// 2^32, 2^63 and 2^64 are; INT64_MAX and UINT64_MAX are not (they round up to
// the next power of two), so the upper checks use the power of two with >=.
template<typename Integer>
Integer saturate(double value, double exclusive_upper_bound)
{
    if (std::isnan(value))
        return 0;
    if (value >= exclusive_upper_bound)
        return std::numeric_limits<Integer>::max();
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::lowest());
    if (value <= lowest)
        return std::numeric_limits<Integer>::lowest();
    // Now strictly inside the range, where the cast truncates toward zero as wanted.
    return static_cast<Integer>(value);
}

} // namespace

double round_half_away(double value)
{
    // std::round rounds halves away from zero and keeps NaN and infinities.
    return std::round(value);
}

int32_t saturating_i32(double value)
{
    return saturate<int32_t>(value, 2147483648.0);
}

int64_t saturating_i64(double value)
{
    return saturate<int64_t>(value, 9223372036854775808.0);
}

uint32_t saturating_u32(double value)
{
    return saturate<uint32_t>(value, 4294967296.0);
}

uint64_t saturating_u64(double value)
{
    return saturate<uint64_t>(value, 18446744073709551616.0);
}

int32_t round_to_i32(double value)
{
    return saturating_i32(round_half_away(value));
}

uint32_t round_to_u32(double value)
{
    return saturating_u32(round_half_away(value));
}

} // namespace kobalune
