#pragma once

// Rounding and conversions with defined results for every input: a NaN or an
// out-of-range double never reaches a plain cast.

#include <cstdint>

namespace kobalune {

/// Rounds half away from zero (2.5 -> 3, -2.5 -> -3). NaN and infinities are returned unchanged.
double round_half_away(double value);

/// Saturating conversions: NaN -> 0, values beyond the range -> the nearest limit,
/// fractions are truncated toward zero.
int32_t saturating_i32(double value);
int64_t saturating_i64(double value);
uint32_t saturating_u32(double value);
uint64_t saturating_u64(double value);

/// round_half_away followed by the saturating conversion.
int32_t round_to_i32(double value);
uint32_t round_to_u32(double value);

} // namespace kobalune
