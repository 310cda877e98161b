#pragma once
// Table for table-driven float-to-half conversion with rounding: one entry per unbiased float exponent
// e = -127..128 at index e + 127. Bits 0-15 hold twice the half-precision base pattern, bits 16-23 one
// less than the mantissa shift.
#include <cstdint>
#include <limits>

constexpr int kFloatToHalfTableSize = 256;

const uint32_t* GetFloatToHalfTable();
uint32_t FloatToHalfTableEntry(int exponent);

// A float of any value as an int: NaN gives 0 and values past int's range its ends (a plain conversion of
// those is undefined, and stored floats can hold anything).
inline int32_t SaturateToInt(float value)
{
    if (value != value)
        return 0;
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}
